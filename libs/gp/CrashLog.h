#pragma once
// Crash logs: the first crash of a run (SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT in a guarded thread) writes one text report (signal, address,
// backtrace, memory map) into the "Crashlogs" folder, tells the user where
// it is, and lets the crash take its course (the signal is raised again with
// its default action). Everything the crash path needs is prepared at
// installation: the handler allocates nothing, formats nothing that could
// allocate, and writes with write(2) only.
//
// Guarded threads: the handlers are process-wide, but each thread needs its
// own alternate signal stack to survive a stack overflow; a thread body
// guards itself with a `CrashGuard` on its stack (installation guards the
// calling thread).

#include <csignal>
#include <cstdint>
#include <string>

namespace Hcy::GP {

enum CrashDumpKind : uint32_t {
    CrashDumpSmall = 1,  // "-mini.hcycrash": signal, address, backtrace, memory map
    CrashDumpFull = 2,   // "-full.hcycrash": the same plus every thread's status and limits
};

// Crash state: 0 not installed, 1 armed, 2 a crash has been recorded.
enum CrashState : int32_t { CrashNotInstalled = 0, CrashArmed = 1, CrashRecorded = 2 };

// Where reports go: the exact folder (created when missing at installation).
// When not set: documents folder / "Halcyra" / program name / "Crashlogs".
// Call before `installCrashLog`.
void setCrashLogFolder(const std::string& folder);

// Installs once per process (later calls change nothing); true.
bool installCrashLog(const char16_t* programName, uint32_t dumpKinds);
// Fills the prepared state (folder, paths, messages); called by install.
void prepareCrashLog(const char16_t* programName, uint32_t dumpKinds);

int32_t crashState();
// Prepared texts (UTF-8) for callers and tests.
std::string crashLogFolder();
std::string crashSmallDumpPath();
std::string crashFullDumpPath();
std::string crashMessage();        // the report was written
std::string crashFailureMessage(); // the report could not be written

// Base name "<date time> - <program>" with \ / : * ? " < > | replaced by "_".
std::string crashBaseName(const std::string& dateTime, const std::string& programName);

// Called from the signal handler: when the state changes from 1 to 2, writes
// the reports and tells the user. True when the reports were written by this
// call. A thread whose crash comes while another writes the report waits for
// it to finish first. Async-signal-safe. (Linux has no invalid-handle
// exception to pass over: a bad descriptor is an error return, not a signal.)
bool crashFilter(int signalNumber, const void* faultAddress);
// Writes the selected reports, then the message. Async-signal-safe.
bool writeCrashLogs(int signalNumber, const void* faultAddress);
// Writes one report (dump type 1 small, 2 full) to a path; false for
// another type or when the file cannot be created or written.
// Async-signal-safe.
bool writeMinidump(const char* path, int dumpType, int signalNumber, const void* faultAddress);

// Async-signal-safe name of a signal ("SIGSEGV", ...; "signal" for others).
const char* crashSignalName(int signalNumber);

// Gives the calling thread an alternate signal stack for its lifetime.
class CrashGuard {
public:
    CrashGuard();
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

private:
    void* m_stack = nullptr;
    bool m_installed = false;
    stack_t m_previous = {};
};

// Test support: when set, the handler records and returns instead of
// raising the signal again (only for signals sent with raise/kill, which do
// not repeat on return).
void setCrashReraiseForTest(bool reraise);

} // namespace Hcy::GP
