// The program's log file and its sinks.

#include "Base/Utils/Log.h"
#include "libs/gp/PosixIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <boost/format.hpp>

#include "Base/Utils/CallbackSink.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"

namespace {

using Hcy::GP::String;

// The filter state is read without the lock (two comparisons per filtered
// call); the file and the sinks are touched only under the log lock.
std::atomic<bool> g_open{false};
std::atomic<int32_t> g_verbosity{kLogInfo};

struct LogState {
    // Created on the first openLog, exactly once: threads opening the log at
    // the same moment must all end up on the same lock.
    Hcy::GP::CriticalSection lock{false};
    std::once_flag lockMade;
    int fd = -1;
    CallbackSink sinks{true};
};

LogState& logState()
{
    // Never destroyed: threads may log while static objects are torn down.
    static LogState* s = new LogState;
    return *s;
}

const char16_t* prefixFor(int32_t level)
{
    switch (level) {
    case kLogError: return u"ERROR: ";
    case kLogWarning: return u"WARNING: ";
    case kLogTrace: return u"TRC: ";
    case kLogDebug: return u"DBG: ";
    default: return u"";
    }
}

void appendLE(std::vector<unsigned char>& out, const char16_t* units, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>(units[i] & 0xFF));
        out.push_back(static_cast<unsigned char>(units[i] >> 8));
    }
}

void appendAsciiLE(std::vector<unsigned char>& out, const char* text)
{
    for (; *text; ++text) {
        out.push_back(static_cast<unsigned char>(*text));
        out.push_back(0);
    }
}

// Under the log lock: tells the sinks, then appends the line to the file.
void writeEntryLocked(LogState& s, int32_t level, const String& text)
{
    LogEntry entry;
    entry.text = prefixFor(level);
    entry.text += text;
    entry.level = level;

    s.sinks.notify([&](void* sink) { static_cast<LogSink*>(sink)->onLogEntry(entry); });

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d - ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::vector<unsigned char> line;
    line.reserve((entry.text.size() + 32) * 2);
    appendAsciiLE(line, stamp);
    appendLE(line, entry.text.data(), entry.text.size());
    appendAsciiLE(line, "\r\n");
    // A failed write (disk full, file removed) is ignored: the next call tries
    // again. write() hands the bytes to the OS before the call returns.
    Hcy::GP::writeAll(s.fd, line.data(), line.size());
}

void writeLogImpl(int32_t level, const String& text)
{
    if (!g_open.load(std::memory_order_acquire) || level > g_verbosity.load(std::memory_order_relaxed))
        return;
    LogState& s = logState();
    CriticalSectionGuard guard(s.lock);
    if (!g_open.load(std::memory_order_relaxed)) return; // closed meanwhile
    writeEntryLocked(s, level, text);
}

// "Www Mmm dd hh:mm:ss yyyy" in English whatever the locale.
String framingTime()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", days[local.tm_wday % 7],
                  months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return Hcy::GP::wideFromNarrow(text);
}

int32_t clampVerbosity(int32_t v)
{
    return v < 0 ? 0 : (v > 4 ? 4 : v);
}

} // namespace

void writeLog(int32_t level, const String& text)
{
    writeLogImpl(level, text);
}

void writeLog(int32_t level, std::string_view utf8)
{
    if (!g_open.load(std::memory_order_acquire) || level > g_verbosity.load(std::memory_order_relaxed))
        return;
    String text;
    text.appendUtf8(utf8.data(), int32_t(utf8.size()));
    writeLogImpl(level, text);
}

bool openLogAtPath(const std::string& path, int* error)
{
    int cause = 0;
    struct Report {
        int* to;
        const int& cause;
        ~Report()
        {
            if (to) *to = cause;
        }
    } report{error, cause};
    Hcy::GP::setLogWriter(static_cast<void (*)(int32_t, const String&)>(&writeLog));
    if (g_open.load()) return false;
    LogState& s = logState();

    int32_t verbosity = g_verbosity.load();
    Hcy::GP::Registry::readNumber("Log.Verbosity", verbosity, verbosity, 2);
    g_verbosity.store(clampVerbosity(verbosity));

    if (path.empty()) return false;
    // Existing file: appended to unchanged. New file: starts with FF FE.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        cause = errno;
        return false;
    }
    struct stat st{};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // Not a file: no cause of the system's to tell.
        cause = statted ? 0 : errno;
        ::close(fd);
        return false;
    }
    // A file cut short (a power loss, a full disk) may end inside a UTF-16
    // unit: one byte more brings what follows back onto whole units, or
    // every line after it would read as garbage. An empty one is begun like
    // a new one. A full disk fails here: the file is made, its first bytes
    // are not.
    static const unsigned char bom[2] = {0xFF, 0xFE}, pad[1] = {0};
    if (created || st.st_size == 0) {
        if (!Hcy::GP::writeAll(fd, bom, 2)) {
            cause = errno;
            ::close(fd);
            return false;
        }
    } else if (st.st_size % 2 != 0 && !Hcy::GP::writeAll(fd, pad, 1)) {
        cause = errno;
        ::close(fd);
        return false;
    }

    std::call_once(s.lockMade, [&s] { s.lock.init(); });
    {
        CriticalSectionGuard guard(s.lock);
        if (g_open.load()) { // another thread opened it meanwhile
            ::close(fd);
            return false;
        }
        s.fd = fd;
        g_open.store(true, std::memory_order_release);
        // Under the same lock, so no other thread's line comes first.
        if (kLogInfo <= g_verbosity.load()) {
            writeEntryLocked(s, kLogInfo, String());
            writeEntryLocked(s, kLogInfo, u">>> LOG OPEN, " + framingTime());
        }
    }
    return true;
}

bool openLog(const Hcy::GP::FileName& file, int* error)
{
    return openLogAtPath(Hcy::GP::pathToNative(file.fullPath()), error);
}

void closeLog()
{
    if (!g_open.load()) return;
    LogState& s = logState();
    CriticalSectionGuard guard(s.lock);
    if (!g_open.load()) return; // a concurrent close won
    // The framing lines are information lines, filtered like any other.
    if (kLogInfo <= g_verbosity.load()) {
        writeEntryLocked(s, kLogInfo, String());
        writeEntryLocked(s, kLogInfo, u"<<< LOG CLOSE, " + framingTime());
    }
    g_open.store(false, std::memory_order_release);
    ::close(s.fd);
    s.fd = -1;
}

bool isLogOpen()
{
    return g_open.load();
}

int32_t getLogVerbosity()
{
    return g_verbosity.load();
}

void addLogSink(LogSink* sink)
{
    logState().sinks.addSink(sink);
}

void removeLogSink(LogSink* sink)
{
    logState().sinks.removeSink(sink);
}

std::string formatRTCheck(const char* format, const char* file, int32_t line, const char* message)
{
    try {
        boost::format f(format ? format : "");
        // Formats without %3% are filled with the same three arguments.
        f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        f % (file ? file : "") % line % (message ? message : "");
        return f.str();
    } catch (const std::exception&) {
        return format ? format : "";
    }
}

void RTCheck(const char*, const char* file, int32_t line)
{
    writeLog(kLogError, formatRTCheck("RTCheck failed: %1% (%2%) !", file, line, nullptr));
}

void RTCheckMessage(const char* file, int32_t line, const char* message)
{
    writeLog(kLogError, formatRTCheck("RTCheck failed: %1% (%2%) ! %3%", file, line, message));
}
