#pragma once
// A log sink that keeps every entry it is given.
#include <vector>

#include "Base/Utils/Log.h"

namespace TestSupport {

class RecordingLogSink : public LogSink {
public:
    std::vector<LogEntry> entries;
    void onLogEntry(const LogEntry& e) override { entries.push_back(e); }
};

} // namespace TestSupport
