#pragma once
// Collects what the libraries write to the program's log (LibraryLog.h) for
// one test, one line per entry with the log's level prefix, and takes the
// writer away afterwards. One capture at a time.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "libs/gp/LibraryLog.h"

namespace TestSupport {

class LibraryLogCapture {
public:
    LibraryLogCapture()
    {
        std::lock_guard<std::mutex> guard(mutex());
        buffer().clear();
        Hcy::GP::setLogWriter(&write);
    }
    ~LibraryLogCapture() { Hcy::GP::setLogWriter(nullptr); }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> guard(mutex());
        return buffer();
    }
    bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }

private:
    static void write(int32_t level, const Hcy::GP::String& entry)
    {
        static const char* const prefixes[] = {"ERROR: ", "WARNING: ", "", "TRC: ", "DBG: "};
        std::lock_guard<std::mutex> guard(mutex());
        if (level >= 0 && level <= 4) buffer() += prefixes[level];
        buffer() += Hcy::GP::toUtf8(entry);
        buffer() += '\n';
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& buffer()
    {
        static std::string b;
        return b;
    }
};

} // namespace TestSupport
