#pragma once
// The program's log: one process-wide text log, "Sorvane.log" in the root
// folder, UTF-16LE with a byte-order mark, one time-stamped line per entry.
//
// writeLog may be called from any thread (never from the audio thread: it
// takes a lock and writes a file). Entries above the verbosity, and every call
// while the log is closed, are dropped after two comparisons without a lock.
// Each accepted entry first goes to the registered LogSinks (on the calling
// thread, under the log lock), then to the file, flushed at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class FileName;
}

// Levels (kLogError ... kLogDebug), shared with the libraries below.
using Hcy::GP::LogLevel;
using enum Hcy::GP::LogLevel;

// What a sink receives: the text with the level prefix in front (no time
// stamp), and the level.
struct LogEntry {
    Hcy::GP::String text;
    int32_t level = 0;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Runs on the writing thread while the log lock is held: return quickly and
    // never wait for a thread that may itself be writing to the log.
    virtual void onLogEntry(const LogEntry& entry) = 0;
};

void writeLog(int32_t level, const Hcy::GP::String& text);
// The same for UTF-8 text.
void writeLog(int32_t level, std::string_view utf8);

// Reads "Log.Verbosity" (clamped 0-4), opens the file for appending or
// creates it with a byte-order mark, and writes the opening lines. Registers
// writeLog as the libraries' log writer (LibraryLog.h). False when
// the log is already open or the file cannot be opened, created or begun
// (its byte-order mark written); then `error`, when given, holds the
// system's cause (the errno value: ENOSPC on a full disk), 0 where there is
// none (the log open already, no path).
bool openLog(const Hcy::GP::FileName& file, int* error = nullptr);
// Opens the log at a plain path (same rules as openLog).
bool openLogAtPath(const std::string& path, int* error = nullptr);
// Writes the closing lines and closes the file; nothing when closed.
void closeLog();
bool isLogOpen();
// The highest level currently written (2 until the first openLog).
int32_t getLogVerbosity();

// Sinks add themselves when built and remove themselves before they are
// destroyed; requests from other threads are applied at the next entry. After
// removeLogSink returns the sink is never called again.
void addLogSink(LogSink* sink);
void removeLogSink(LogSink* sink);

// The application's run-time check: fills `format` (Boost format syntax) with
// the file as %1%, the line as %2% and the message as %3%.
std::string formatRTCheck(const char* format, const char* file, int32_t line, const char* message);
// Logs "RTCheck failed: <file> (<line>) !" at error level and returns; the
// caller carries on. `condition` is the failed condition's text (not logged).
void RTCheck(const char* condition, const char* file, int32_t line);
// Logs "RTCheck failed: <file> (<line>) ! <message>" at error level.
void RTCheckMessage(const char* file, int32_t line, const char* message);

// Checks a condition at the call site; logs the check failure when false and
// yields the condition.
#define SORVANE_RTCHECK(cond) \
    ((cond) ? true : (RTCheck(#cond, __FILE__, __LINE__), false))
