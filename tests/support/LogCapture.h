#pragma once
// Opens the program log in a temporary folder for one test and keeps the
// texts of every entry written while it exists.
#include "Base/Utils/Log.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace TestSupport {

class LogCapture : public LogSink {
public:
    LogCapture()
    {
        m_opened = openLogAtPath((m_dir / "Sorvane.log").string());
        addLogSink(this);
    }
    ~LogCapture() override
    {
        removeLogSink(this);
        if (m_opened) closeLog();
    }
    void onLogEntry(const LogEntry& e) override { texts.push_back(Hcy::GP::toUtf8(e.text)); }
    size_t count(const std::string& needle) const
    {
        size_t n = 0;
        for (const auto& t : texts)
            if (t.find(needle) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> texts;

private:
    TempDir m_dir;
    bool m_opened = false;
};

} // namespace TestSupport
