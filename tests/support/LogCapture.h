#pragma once
// Opens the program log in a temporary folder for one test and records every
// entry that reaches it, so that a test can check which lines were logged:
//
//     TestSupport::LogCapture log;
//     ...
//     EXPECT_EQ(log.count("RTCheck failed: "), 1u);
//
// Entries are recorded on whatever thread writes them.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Utils/Log.h"
#include "tests/support/TempDir.h"

namespace TestSupport {

class LogCapture : public LogSink {
public:
    LogCapture()
    {
        m_open = openLogAtPath((m_dir / "Sorvane.log").string());
        addLogSink(this);
        // The registration is applied with the next entry; this is it.
        writeLog(kLogInfo, std::string_view("log capture start"));
        clear();
    }
    ~LogCapture() override
    {
        removeLogSink(this);
        if (m_open) closeLog();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void onLogEntry(const LogEntry& entry) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(Hcy::GP::toUtf8(entry.text));
    }

    // Every line so far, with its level prefix ("ERROR: " ...).
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    // Lines holding `text`.
    size_t count(std::string_view text) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t n = 0;
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    TempDir m_dir;
    bool m_open = false;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace TestSupport
