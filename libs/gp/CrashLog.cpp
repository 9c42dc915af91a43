#include "libs/gp/CrashLog.h"
#include "libs/gp/PosixIo.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>


#include "libs/gp/DateTime.h"
#include "libs/gp/String.h"
#include "libs/gp/SystemInfo.h"

namespace Hcy::GP {

namespace {

// ---- prepared state: everything the crash path needs, in fixed buffers ---------
constexpr size_t kWideCapacity = 4096;        // program name, in UTF-16 units
constexpr size_t kPathCapacity = 4 * 4096;    // UTF-8 paths
constexpr size_t kMessageCapacity = 4 * 4096 * 3;

std::atomic<int32_t> g_state{CrashNotInstalled};
// Set once the first crash's report and message are complete. Until then a
// thread that crashes as well waits (bounded) before it lets its own crash
// end the process, so the report is never cut short.
std::atomic<bool> g_reportDone{false};
std::atomic<long> g_writerThread{0};
constexpr int kWaitForReportMs = 10000;
uint32_t g_kinds = 0;
char16_t g_programName[kWideCapacity];
char g_programNameUtf8[kPathCapacity];
char g_folder[kPathCapacity];
char g_smallPath[kPathCapacity];
char g_fullPath[kPathCapacity];
char g_messageSmall[kMessageCapacity];
char g_messageFull[kMessageCapacity];
char g_messageFailed[kMessageCapacity];
std::atomic<bool> g_reraise{true};

std::mutex g_folderMutex;
std::string g_folderOverride;

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void* g_frames[128];

// Copies text cut to capacity - 1 and terminated (narrow, UTF-8: never cut
// inside a character).
void copyUtf8(char* dest, size_t capacity, const std::string& text)
{
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

// ---- async-signal-safe output helpers ---------------------------------------------
size_t safeLength(const char* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

bool safeWrite(int fd, const char* data, size_t length)
{
    return writeAll(fd, data, length);
}

bool safeWrite(int fd, const char* text)
{
    return safeWrite(fd, text, safeLength(text));
}

bool safeWriteHex(int fd, uintptr_t value)
{
    char buffer[2 + 2 * sizeof value + 1];
    const char digits[] = "0123456789abcdef";
    buffer[0] = '0';
    buffer[1] = 'x';
    for (size_t i = 0; i < 2 * sizeof value; ++i)
        buffer[2 + i] = digits[(value >> (4 * (2 * sizeof value - 1 - i))) & 15];
    buffer[sizeof buffer - 1] = 0;
    return safeWrite(fd, buffer);
}

bool safeWriteDecimal(int fd, long value)
{
    char buffer[24];
    size_t pos = sizeof buffer;
    buffer[--pos] = 0;
    bool negative = value < 0;
    unsigned long v = negative ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        buffer[--pos] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) buffer[--pos] = '-';
    return safeWrite(fd, buffer + pos);
}

// Copies a file (of /proc) into fd with a stack buffer.
bool copyFileInto(int fd, const char* path)
{
    int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!safeWrite(fd, buffer, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

// Every thread's stat line, listed with getdents64 (opendir would allocate).
bool writeThreads(int fd)
{
    int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(8) char buffer[4096];
    bool ok = true;
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (long pos = 0; pos < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            std::memcpy(&reclen, buffer + pos + 16, sizeof reclen);
            const char* name = buffer + pos + 19;
            if (name[0] != '.') {
                char path[64] = "/proc/self/task/";
                size_t len = safeLength(path);
                for (size_t i = 0; name[i] && len < sizeof path - 6; ++i) path[len++] = name[i];
                std::memcpy(path + len, "/stat", 6);
                ok = copyFileInto(fd, path) && ok;
            }
            pos += reclen;
        }
    }
    ::close(dir);
    return ok;
}

void crashSignalHandler(int signalNumber, siginfo_t* info, void*)
{
    crashFilter(signalNumber, info ? info->si_addr : nullptr);
    if (!g_reraise.load()) return;
    // Let the crash take its course: the handler that was there before us
    // (the default one in practice), then the signal again. It is blocked
    // while we run, so it arrives as this handler returns; a fault repeats
    // at the faulting instruction anyway.
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        if (kCrashSignals[i] != signalNumber) continue;
        struct sigaction previous = g_previous[i];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
        ::sigaction(signalNumber, &previous, nullptr);
    }
    ::raise(signalNumber);
}

void formatMessage(char* dest, const char* format, const std::string& path)
{
    std::snprintf(dest, kMessageCapacity, format, g_programNameUtf8, path.c_str());
}

bool makeFolderPath(const std::string& folder)
{
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos) slash = folder.size();
        if (slash > 0) {
            std::string prefix = folder.substr(0, slash);
            struct stat st;
            if (::stat(prefix.c_str(), &st) != 0 && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        pos = slash + 1;
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void setCrashLogFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folderOverride = folder;
}

std::string crashBaseName(const std::string& dateTime, const std::string& programName)
{
    std::string name = dateTime + " - " + programName;
    for (char& c : name)
        if (std::strchr("\\/:*?\"<>|", c) && c) c = '_';
    return name;
}

void prepareCrashLog(const char16_t* programName, uint32_t dumpKinds)
{
    g_kinds = dumpKinds;
    // Program name, cut to 4095 units without leaving half a surrogate pair.
    size_t n = 0;
    while (programName && n < kWideCapacity - 1 && programName[n]) ++n;
    if (programName && n == kWideCapacity - 1 && programName[n] && programName[n - 1] >= 0xD800 &&
        programName[n - 1] <= 0xDBFF)
        --n;
    if (programName) std::memcpy(g_programName, programName, n * sizeof(char16_t));
    g_programName[n] = 0;
    // The name becomes a folder and file name, so it is written as a path.
    const std::string name = pathToNative(String(g_programName, n));
    copyUtf8(g_programNameUtf8, kPathCapacity, name);

    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        folder = g_folderOverride;
    }
    if (folder.empty()) {
        std::string documents;
        if (getDocumentsFolderPath(documents, true)) folder = documents + "/";
        folder += name + "/Crashlogs";
    }
    makeFolderPath(folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    copyUtf8(g_folder, kPathCapacity, folder);

    DateTime now;
    DateTime::now(now);
    const std::string when = toUtf8(formatLocalDateTime(now));
    const std::string base = folder + "/" + crashBaseName(when, name);
    copyUtf8(g_fullPath, kPathCapacity, base + "-full.hcycrash");
    copyUtf8(g_smallPath, kPathCapacity, base + "-mini.hcycrash");

    const char* const kMessage =
        "%s has encountered a major problem and has been terminated.\n\nA crashlog file has been created at "
        "the following location:\n\n%s\n\nPlease provide this crashlog to the Halcyra technical support.\n\n"
        "Thank you for your cooperation!";
    const char* const kFailed =
        "%s has encountered a major problem and has been terminated.\n\nA crashlog file could not be written "
        "to the following folder:\n\n%s\n\nThank you for your cooperation!";
    formatMessage(g_messageSmall, kMessage, g_smallPath);
    formatMessage(g_messageFull, kMessage, g_fullPath);
    formatMessage(g_messageFailed, kFailed, g_folder);
}

bool installCrashLog(const char16_t* programName, uint32_t dumpKinds)
{
    int32_t expected = CrashNotInstalled;
    // Only the first call installs; a later one (also after a recorded
    // crash) changes nothing.
    if (!g_state.compare_exchange_strong(expected, CrashArmed)) return true;
    prepareCrashLog(programName, dumpKinds);
    // backtrace() loads its unwinder on first use, which allocates: do that
    // now rather than in the handler.
    ::backtrace(g_frames, 1);
    static CrashGuard installingThreadGuard;
    struct sigaction action = {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        ::sigaction(kCrashSignals[i], &action, &g_previous[i]);
    return true;
}

int32_t crashState()
{
    return g_state.load();
}

std::string crashLogFolder() { return g_folder; }
std::string crashSmallDumpPath() { return g_smallPath; }
std::string crashFullDumpPath() { return g_fullPath; }
std::string crashMessage() { return g_kinds == CrashDumpFull ? g_messageFull : g_messageSmall; }
std::string crashFailureMessage() { return g_messageFailed; }

const char* crashSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

namespace {

// Async-signal-safe: sleeps with nanosleep until the first crash's report is
// complete. The writing thread itself (a second fault inside the writer)
// never waits for itself.
void waitForFirstReport()
{
    if (g_state.load() != CrashRecorded) return;
    const long self = long(::syscall(SYS_gettid));
    for (int waited = 0; waited < kWaitForReportMs; ++waited) {
        if (g_reportDone.load() || g_writerThread.load() == self) return;
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

bool crashFilter(int signalNumber, const void* faultAddress)
{
    int32_t armed = CrashArmed;
    if (!g_state.compare_exchange_strong(armed, CrashRecorded)) {
        waitForFirstReport();
        return false;
    }
    g_writerThread.store(long(::syscall(SYS_gettid)));
    const bool written = writeCrashLogs(signalNumber, faultAddress);
    g_reportDone.store(true);
    return written;
}

bool writeCrashLogs(int signalNumber, const void* faultAddress)
{
    bool fullOk = false, smallOk = false;
    if (g_kinds & CrashDumpFull) fullOk = writeMinidump(g_fullPath, CrashDumpFull, signalNumber, faultAddress);
    if (g_kinds & CrashDumpSmall) smallOk = writeMinidump(g_smallPath, CrashDumpSmall, signalNumber, faultAddress);
    // Name the report the user should send; when it is missing, say so.
    const char* message = g_messageFailed;
    if (g_kinds == CrashDumpFull) message = fullOk ? g_messageFull : g_messageFailed;
    else if (smallOk) message = g_messageSmall;
    else if (fullOk) message = g_messageFull;
    // No message box from a signal handler: no X call is async-signal-safe,
    // so the message goes to standard error.
    safeWrite(STDERR_FILENO, "\n");
    safeWrite(STDERR_FILENO, message);
    safeWrite(STDERR_FILENO, "\n");
    const bool wantFull = g_kinds & CrashDumpFull, wantSmall = g_kinds & CrashDumpSmall;
    return (wantFull || wantSmall) && (!wantFull || fullOk) && (!wantSmall || smallOk);
}

bool writeMinidump(const char* path, int dumpType, int signalNumber, const void* faultAddress)
{
    if (dumpType != CrashDumpSmall && dumpType != CrashDumpFull) return false;
    if (!path || !path[0]) return false;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = safeWrite(fd, dumpType == CrashDumpFull ? "Crash report (full)\n" : "Crash report (small)\n");
    ok = ok && safeWrite(fd, "Program: ") && safeWrite(fd, g_programNameUtf8) && safeWrite(fd, "\n");
    ok = ok && safeWrite(fd, "Signal: ") && safeWrite(fd, crashSignalName(signalNumber)) && safeWrite(fd, " (") &&
         safeWriteDecimal(fd, signalNumber) && safeWrite(fd, ")\n");
    ok = ok && safeWrite(fd, "Address: ") && safeWriteHex(fd, uintptr_t(faultAddress)) && safeWrite(fd, "\n");
    ok = ok && safeWrite(fd, "Process: ") && safeWriteDecimal(fd, long(::getpid())) && safeWrite(fd, "\nThread: ") &&
         safeWriteDecimal(fd, long(::syscall(SYS_gettid))) && safeWrite(fd, "\n\nBacktrace:\n");
    if (ok) {
        int frames = ::backtrace(g_frames, int(sizeof g_frames / sizeof g_frames[0]));
        ::backtrace_symbols_fd(g_frames, frames, fd);
    }
    ok = ok && safeWrite(fd, "\nMemory map:\n") && copyFileInto(fd, "/proc/self/maps");
    if (ok && dumpType == CrashDumpFull) {
        ok = safeWrite(fd, "\nStatus:\n") && copyFileInto(fd, "/proc/self/status") && safeWrite(fd, "\nLimits:\n") &&
             copyFileInto(fd, "/proc/self/limits") && safeWrite(fd, "\nThreads:\n") && writeThreads(fd);
    }
    // The last line tells a complete report from one cut short.
    ok = ok && safeWrite(fd, "\nEnd of report\n");
    ok = (::fsync(fd) == 0 || errno == EINVAL) && ok;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

CrashGuard::CrashGuard()
{
    // Big enough for the handler's stack buffers and backtrace's unwinder.
    const size_t size = 256 * 1024;
    void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return;
    stack_t alt = {};
    alt.ss_sp = stack;
    alt.ss_size = size;
    if (::sigaltstack(&alt, &m_previous) != 0) {
        ::munmap(stack, size);
        return;
    }
    m_stack = stack;
    m_installed = true;
}

CrashGuard::~CrashGuard()
{
    if (!m_installed) return;
    // Give back the stack a guard further out had installed (or none).
    stack_t restore = m_previous;
    if (restore.ss_flags & SS_ONSTACK) restore.ss_flags &= ~SS_ONSTACK;
    if (restore.ss_flags & SS_DISABLE) {
        restore = {};
        restore.ss_flags = SS_DISABLE;
    }
    ::sigaltstack(&restore, nullptr);
    ::munmap(m_stack, 256 * 1024);
}

void setCrashReraiseForTest(bool reraise)
{
    g_reraise = reraise;
}

} // namespace Hcy::GP
