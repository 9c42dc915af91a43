/*
 * Checks how crash reports are named, written and announced. Paths, messages and the alternate
 * signal stack are tested in the test process itself, while real crashes happen in child processes
 * started by EXPECT_EXIT, so the installed handler and the recorded crash state stay out of the
 * parent. A child sets the report folder first and then installs the handler, since installation
 * fixes the report paths, and only then raises a signal. The parent judges the outcome from the
 * exit status, the report files left in the temporary folder and the child's standard error. Where
 * a child has to go on after a signal, it turns off the re-raise and ends with an exit code of its
 * own.
 */
#include "libs/gp/CrashLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

using namespace Hcy::GP;
namespace fs = std::filesystem;

namespace {

// Only regular files count, so a folder that carries a report's name is left out. Sorting makes
// the result independent of the directory's own order.
std::vector<fs::path> reportsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list, so a missing report
    // shows up as a failed size check and not as an exception.
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".hcycrash") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Sends the child's standard error into a file the parent reads afterwards.
void redirectStderr(const fs::path& file)
{
    // Once dup2 has put the file on descriptor 2, that descriptor keeps it open and the first one
    // can be closed. Output then bypasses the capture of EXPECT_EXIT, which is why tests that
    // redirect pass an empty pattern and read the file instead.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

// Being volatile, it must be read on each call, so the compiler cannot treat the recursion as
// endless and remove it.
volatile bool g_keepRecursing = true;

// Each level must really use up stack. Without inlining, and with a volatile array of 1024 bytes
// per call, the depth cannot be folded away.
__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (!g_keepRecursing) return frame[0];
    // The addition after the call needs this frame again, which prevents a tail call that would
    // turn the recursion into a loop on one frame.
    return overflowStack(depth + 1) + frame[0];
}

TEST(CrashLogTest, BaseNameReplacesForbiddenCharacters)
{
    // Slashes and colons become underscores one for one, while spaces and dots stay. The time
    // comes first, followed by " - " and the program name.
    EXPECT_EQ(crashBaseName("16/12/2025 04:07:00", "Sorvane 2.1.2"), "16_12_2025 04_07_00 - Sorvane 2.1.2");
    EXPECT_EQ(crashBaseName("a\\b/c:d*e?f\"g<h>i|j", "x"), "a_b_c_d_e_f_g_h_i_j - x");
}

TEST(CrashLogTest, NothingIsWrittenBeforeInstallation)
{
    // This holds because the tests call installCrashLog only inside the child processes, so the
    // state of the test process is not changed by them.
    ASSERT_EQ(crashState(), CrashNotInstalled);
    // Called directly without a handler installed, the filter declines the signal and leaves the
    // state as it was.
    EXPECT_FALSE(crashFilter(SIGSEGV, nullptr));
    EXPECT_EQ(crashState(), CrashNotInstalled);
    EXPECT_STREQ(crashSignalName(SIGBUS), "SIGBUS");
    // A signal without a name of its own in the table gets the general word.
    EXPECT_STREQ(crashSignalName(SIGTERM), "signal");
}

TEST(CrashLogTest, PreparedPathsAndMessages)
{
    TestSupport::TempDir dir;
    const fs::path folder = dir / "Crashlogs";
    setCrashLogFolder(folder.string());
    prepareCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
    // The folder did not exist before, so preparing the log is what creates it, ahead of any
    // crash.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(crashLogFolder(), folder.string());
    const std::string small = crashSmallDumpPath();
    const std::string base = fs::path(small).filename().string();
    EXPECT_EQ(fs::path(small).parent_path(), folder);
    EXPECT_NE(base.find(" - Sorvane 2.1.2-mini.hcycrash"), std::string::npos);
    // The slash is not in this list because a file name taken from a path cannot contain one.
    EXPECT_EQ(base.find_first_of("\\:*?\"<>|"), std::string::npos);
    // 14 is the length of "-mini.hcycrash". With it removed, both paths must share the same
    // beginning, including the time.
    EXPECT_EQ(crashFullDumpPath(), small.substr(0, small.size() - 14) + "-full.hcycrash");
    EXPECT_EQ(crashMessage(), "Sorvane 2.1.2 has encountered a major problem and has been terminated.\n\n"
                              "A crashlog file has been created at the following location:\n\n" +
                                  small +
                                  "\n\nPlease provide this crashlog to the Halcyra technical support.\n\n"
                                  "Thank you for your cooperation!");
    // The failure text names the folder, as there is no report file to point to.
    EXPECT_NE(crashFailureMessage().find("could not be written"), std::string::npos);
    EXPECT_NE(crashFailureMessage().find(folder.string()), std::string::npos);
    // With only the full report selected the message names it.
    prepareCrashLog(u"Sorvane 2.1.2", CrashDumpFull);
    EXPECT_NE(crashMessage().find(crashFullDumpPath()), std::string::npos);

    // The program name is cut to 4095 units, never after half a pair.
    std::u16string longName(5000, u'n');
    // Of 5000 units 4095 remain. The test compares the path only as text and opens no file with
    // such a long name.
    prepareCrashLog(longName.c_str(), CrashDumpSmall);
    EXPECT_NE(crashSmallDumpPath().find(" - " + std::string(4095, 'n') + "-mini.hcycrash"), std::string::npos);
    // The pair takes units 4095 and 4096, so a cut after 4095 units would split it. The whole pair
    // is dropped and 4094 letters remain.
    std::u16string pair = std::u16string(4094, u'n') + u"\U0001F3B5" + u"rest";
    prepareCrashLog(pair.c_str(), CrashDumpSmall);
    EXPECT_NE(crashSmallDumpPath().find(" - " + std::string(4094, 'n') + "-mini.hcycrash"), std::string::npos);
    setCrashLogFolder("");
}

TEST(CrashLogTest, DefaultFolderIsInTheDocuments)
{
    TestSupport::TempDir home;
    // An empty optional means the variable was not set, which is different from being set to an
    // empty text. Both are saved because the environment belongs to the whole process and later
    // tests share it.
    std::optional<std::string> oldHome, oldConfig;
    if (const char* h = std::getenv("HOME")) oldHome = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) oldConfig = c;
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setCrashLogFolder("");
    prepareCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
    // The program name is a folder level of its own, so the logs of different programs stay apart.
    const fs::path expected = home / "Documents" / "Halcyra" / "Sorvane 2.1.2" / "Crashlogs";
    EXPECT_EQ(crashLogFolder(), expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
    if (oldConfig) ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(CrashLogTest, NestedGuardGivesBackTheOuterStack)
{
    // The alternate signal stack is a setting of each thread, so a fresh thread keeps the test
    // away from the stack of the main thread.
    std::thread worker([] {
        // Calling sigaltstack with a null first argument only asks for the current setting, and
        // each of these holds the answer at one point of the nesting.
        stack_t none, outerStack, afterInner, afterOuter;
        ::sigaltstack(nullptr, &none);
        {
            CrashGuard outer;
            ::sigaltstack(nullptr, &outerStack);
            EXPECT_FALSE(outerStack.ss_flags & SS_DISABLE);
            {
                // Its destructor runs at the end of this block, while the outer guard is still
                // alive, and must not switch the alternate stack off.
                CrashGuard inner;
            }
            ::sigaltstack(nullptr, &afterInner);
            EXPECT_FALSE(afterInner.ss_flags & SS_DISABLE);
            // Being enabled is not enough: the address and size must be those of the outer guard's
            // stack again.
            EXPECT_EQ(afterInner.ss_sp, outerStack.ss_sp);
            EXPECT_EQ(afterInner.ss_size, outerStack.ss_size);
        }
        ::sigaltstack(nullptr, &afterOuter);
        // Compared with the state at the start instead of with "disabled", since a thread may
        // already have an alternate stack before the first guard.
        EXPECT_EQ(afterOuter.ss_flags & SS_DISABLE, none.ss_flags & SS_DISABLE);
    });
    worker.join();
}

TEST(CrashLogDeathTest, SegmentationFaultWritesOneReportAndEndsTheProcess)
{
    TestSupport::TempDir dir;
    // The re-raise is left on here, so after the report and the message the child still dies by
    // the original signal and its parent sees SIGSEGV, not an exit code. The volatile pointer
    // keeps the compiler from dropping the faulting store.
    EXPECT_EXIT(
        {
            setCrashLogFolder(dir.str());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            *static_cast<volatile int*>(nullptr) = 1;
        },
        testing::KilledBySignal(SIGSEGV),
        "Sorvane 2.1.2 has encountered a major problem and has been terminated.*"
        "Sorvane 2.1.2-mini.hcycrash\n\nPlease provide this crashlog");
    // A child ended by a signal runs no destructors, so its copy of the temporary folder object
    // deletes nothing and the report is still there.
    auto files = reportsIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename().string().find(" - Sorvane 2.1.2-mini.hcycrash"), std::string::npos);
    const std::string report = TestSupport::TempDir::read(files[0]);
    EXPECT_NE(report.find("Program: Sorvane 2.1.2\n"), std::string::npos);
    EXPECT_NE(report.find("Signal: SIGSEGV (11)\n"), std::string::npos);
    // The fault address is the null pointer that was written through, so it is known exactly.
    EXPECT_NE(report.find("Address: 0x0000000000000000\n"), std::string::npos);
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
    // A frame of this program, named by its file.
    EXPECT_NE(report.find(fs::read_symlink("/proc/self/exe").filename().string()), std::string::npos);
    EXPECT_NE(report.find("Memory map:\n"), std::string::npos);
    // Linux gives this label to the main thread's stack in a process's memory map, so finding it
    // shows that real map lines follow the heading.
    EXPECT_NE(report.find("[stack]"), std::string::npos);
}

TEST(CrashLogDeathTest, AbortIsRecordedAndStillAborts)
{
    TestSupport::TempDir dir;
    EXPECT_EXIT(
        {
            setCrashLogFolder(dir.str());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "has encountered a major problem");
    auto files = reportsIn(dir.path());
    // Abort raises its signal again if a handler returns, so a single file also shows that this
    // does not lead to a second report.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(TestSupport::TempDir::read(files[0]).find("Signal: SIGABRT (6)"), std::string::npos);
}

TEST(CrashLogDeathTest, StackOverflowInAGuardedThreadIsRecorded)
{
    TestSupport::TempDir dir;
    EXPECT_EXIT(
        {
            setCrashLogFolder(dir.str());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            std::thread worker([] {
                // A handler cannot run on a stack that is used up, so the guard must give this
                // thread an alternate one before the recursion starts. Without it the child would
                // still die by SIGSEGV, and only the missing message and report would show the
                // difference.
                CrashGuard guard;
                overflowStack(0);
            });
            worker.join();
        },
        testing::KilledBySignal(SIGSEGV), "has encountered a major problem");
    auto files = reportsIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(TestSupport::TempDir::read(files[0]).find("Signal: SIGSEGV"), std::string::npos);
}

TEST(CrashLogDeathTest, SecondCrashOfTheRunWritesAndShowsNothing)
{
    TestSupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    const fs::path logs = dir / "logs";
    // With the re-raise off, raise returns and the child goes on. It exits with 7 if the state was
    // recorded after the first signal and still is after the last one, otherwise with 8.
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder(logs.string());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            // A second installation changes nothing.
            installCrashLog(u"Other", CrashDumpFull);
            setCrashReraiseForTest(false);
            std::raise(SIGSEGV);
            const bool recorded = crashState() == CrashRecorded;
            std::raise(SIGBUS);
            // Installing again after a crash must not re-arm the handler.
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            std::raise(SIGILL);
            std::_Exit(recorded && crashState() == CrashRecorded ? 7 : 8);
        },
        testing::ExitedWithCode(7), "");
    auto files = reportsIn(logs);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = TestSupport::TempDir::read(files[0]);
    EXPECT_NE(report.find("Signal: SIGSEGV"), std::string::npos);
    EXPECT_EQ(report.find("SIGBUS"), std::string::npos);
    // The second installation asked for another name and a full report, and neither may show in
    // the result.
    EXPECT_EQ(report.find("Program: Other"), std::string::npos);
    const std::string said = TestSupport::TempDir::read(err);
    EXPECT_EQ(countOf(said, "has encountered a major problem"), 1u);
}

TEST(CrashLogDeathTest, TwoThreadsCrashingAtOnceGiveOneReportAndOneMessage)
{
    TestSupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    const fs::path logs = dir / "logs";
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder(logs.string());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            setCrashReraiseForTest(false);
            std::atomic<int> ready{0};
            auto crash = [&ready](int signalNumber) {
                // Each thread needs its own guard, because alternate stacks are not shared between
                // threads.
                CrashGuard guard;
                ++ready;
                // Both threads spin here until the other has arrived, so the two signals are
                // raised as close together as possible. A sleeping wait would spread them further
                // apart.
                while (ready.load() < 2) {
                }
                std::raise(signalNumber); // delivered to this thread
            };
            std::thread a(crash, SIGSEGV);
            std::thread b(crash, SIGBUS);
            a.join();
            b.join();
            std::_Exit(6);
        },
        testing::ExitedWithCode(6), "");
    // Either thread may win, so the test checks the number of reports and messages and not which
    // signal was recorded.
    EXPECT_EQ(reportsIn(logs).size(), 1u);
    EXPECT_EQ(countOf(TestSupport::TempDir::read(err), "has encountered a major problem"), 1u);
}

// A thread that crashes while the first crash's report is being written must
// not end the process before the report and the message are complete.
TEST(CrashLogDeathTest, CrashWhileTheReportIsWrittenWaitsForIt)
{
    TestSupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    const fs::path logs = dir / "logs";
    // The re-raise stays on, and the process may be ended by either thread's signal. The check
    // therefore asks only whether a signal ended it, and an exit with 0 fails the test.
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder(logs.string());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpFull);
            std::thread second([] {
                CrashGuard guard;
                // Waiting for this state fixes the order: the other thread's crash is the one
                // recorded, so the report must name SIGSEGV.
                while (crashState() != CrashRecorded) {
                }
                std::raise(SIGBUS); // lands while the first report is written
            });
            std::thread first([] {
                CrashGuard guard;
                std::raise(SIGSEGV);
            });
            first.join();
            second.join();
            std::_Exit(0);
        },
        [](int status) { return WIFSIGNALED(status); }, "");
    auto files = reportsIn(logs);
    ASSERT_EQ(files.size(), 1u);
    const std::string report = TestSupport::TempDir::read(files[0]);
    EXPECT_NE(report.find("Signal: SIGSEGV"), std::string::npos);
    // The closing line has to be the very last bytes of the file, so a report cut off by an early
    // end of the process is noticed.
    const std::string end = "\nEnd of report\n";
    // Guards the subtraction below, which is unsigned and would wrap around for a report shorter
    // than the closing line.
    ASSERT_GE(report.size(), end.size());
    EXPECT_EQ(report.substr(report.size() - end.size()), end);
    const std::string said = TestSupport::TempDir::read(err);
    EXPECT_EQ(countOf(said, "has encountered a major problem"), 1u);
    // This is the last sentence of the message, so finding it shows that the message was written
    // to its end.
    EXPECT_NE(said.find("Thank you for your cooperation!"), std::string::npos);
}

TEST(CrashLogDeathTest, BothKindsFullFirstAndSmallWhenFullFails)
{
    TestSupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    // The blocking folder can be made only after installation, because the report path with its
    // time is not known earlier. The full report then fails and the small one takes its place.
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder(dir.str());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall | CrashDumpFull);
            // The full report cannot be created: a folder has its name.
            fs::create_directory(crashFullDumpPath());
            setCrashReraiseForTest(false);
            std::raise(SIGFPE);
            std::_Exit(5);
        },
        testing::ExitedWithCode(5), "");
    auto files = reportsIn(dir.path());
    // The folder has the report extension too, but it is not a regular file and so is not counted.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].string().find("-mini.hcycrash"), std::string::npos);
    const std::string said = TestSupport::TempDir::read(err);
    // The message must name the file that was really written, not the full report that was tried
    // first.
    EXPECT_NE(said.find(files[0].string()), std::string::npos);
    EXPECT_EQ(said.find("could not be written"), std::string::npos);
}

TEST(CrashLogDeathTest, FullReportHoldsEveryThread)
{
    TestSupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder(dir.str());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpFull);
            setCrashReraiseForTest(false);
            std::raise(SIGILL);
            std::_Exit(5);
        },
        testing::ExitedWithCode(5), "");
    auto files = reportsIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].string().find("-full.hcycrash"), std::string::npos);
    const std::string report = TestSupport::TempDir::read(files[0]);
    // The kind stands in the report itself as well as in its file name.
    EXPECT_NE(report.find("Crash report (full)"), std::string::npos);
    EXPECT_NE(report.find("Signal: SIGILL (4)"), std::string::npos);
    // The line breaks around the word make sure a heading on a line of its own is found, not the
    // same word inside other text.
    EXPECT_NE(report.find("\nThreads:\n"), std::string::npos);
    EXPECT_NE(report.find("\nLimits:\n"), std::string::npos);
    EXPECT_NE(TestSupport::TempDir::read(err).find(files[0].string()), std::string::npos);
}

TEST(CrashLogDeathTest, UnwritableFolderSaysSoInsteadOfNamingAMissingFile)
{
    TestSupport::TempDir dir;
    // No folder can be created below a regular file, whatever rights the user has, so this fails
    // for root too, which removed write permission would not ensure.
    dir.write("blocker", "a file where the folder should be");
    const fs::path err = dir / "stderr.txt";
    EXPECT_EXIT(
        {
            redirectStderr(err);
            setCrashLogFolder((dir / "blocker" / "Crashlogs").string());
            installCrashLog(u"Sorvane 2.1.2", CrashDumpSmall);
            setCrashReraiseForTest(false);
            std::raise(SIGSEGV);
            std::_Exit(crashState() == CrashRecorded ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    // Exit code 3 means the state was recorded although no file could be made: it tells that a
    // crash was taken, not that a report exists.
    const std::string said = TestSupport::TempDir::read(err);
    EXPECT_NE(said.find("A crashlog file could not be written"), std::string::npos);
    EXPECT_EQ(said.find("-mini.hcycrash"), std::string::npos);
}

} // namespace
