// The test programs' main reports a hang before ctest's timeout: the case
// that runs, the stacks of the program's threads and of its child programs,
// then it aborts. Run on a program that hangs on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"


namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1; // waitpid's; -1 when it did not end in time
    std::chrono::steady_clock::duration took{};
    std::string output;
};

// Starts the program with `filter` and the timeout; the caller waits.
pid_t start(const std::string& filter, const std::string& timeout, const std::string& outPath)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SORVANE_TEST_TIMEOUT=", 0) != 0) env.push_back(*e);
    if (!timeout.empty()) env.push_back("SORVANE_TEST_TIMEOUT=" + timeout);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SORVANE_HANGING_TEST_PROGRAM, filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Outcome finish(pid_t pid, const std::string& outPath, std::chrono::steady_clock::time_point started)
{
    Outcome run;
    const auto until = started + 120s;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.status = status;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    run.took = std::chrono::steady_clock::now() - started;
    if (run.status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::ifstream in(outPath);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

} // namespace

// Each hang names where it stood: in a case's body (the case's name, the
// function it waits in, the child program it started with that one's
// stacks), or after a case, in its suite's teardown. The report comes
// before the timeout (ctest would kill the program at it), and the program
// ends by abort, a failure.
TEST(TestMainHangReport, AHungProgramPrintsTheCaseAndTheStacksBeforeItsTimeoutAndAborts)
{
    if (::access("/usr/bin/gdb", X_OK) != 0) GTEST_SKIP() << "gdb is not installed (scripts/setup installs it)";
    struct Case {
        const char* filter;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"HangOnPurpose.*",
         {"[  HUNG    ] HangOnPurpose.WaitsInItsBody still runs after 10 s (its timeout is 20 s)",
          "--- the test program's threads (pid ", "sitInAWaitThatNeverEndsOnPurpose",
          "--- a child program still running (pid ", ": sleep 600", "nanosleep",
          "[  HUNG    ] HangOnPurpose.WaitsInItsBody did not end: the test program aborts"}},
        {"HangInTeardown.*",
         {"[  HUNG    ] (after HangInTeardown.EndsItsBody, in the teardown of its suite or program) still runs",
          "sitInAWaitThatNeverEndsOnPurpose", "TearDownTestSuite"}},
    };
    TestSupport::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (size_t i = 0; i < cases.size(); ++i)
        pids.push_back(start(cases[i].filter, "20", (dir.path() / std::to_string(i)).string()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].filter);
        ASSERT_GT(pids[i], 0);
        const Outcome run = finish(pids[i], (dir.path() / std::to_string(i)).string(), started);
        ASSERT_NE(run.status, -1) << "the hung program did not end within 120 s:\n" << run.output;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.output;
        EXPECT_LT(run.took, 20s) << "the report came after the timeout";
        EXPECT_GE(run.took, 10s) << "the report came before the timeout's margin";
        for (const std::string& text : cases[i].said) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\nin:\n" << run.output;
        // The child program the hung case started is ended with the report
        // (gone, or a zombie left to its new parent), not left running.
        const std::string childLine = "--- a child program still running (pid ";
        if (const size_t at = run.output.find(childLine); at != std::string::npos) {
            const pid_t child = pid_t(std::atoi(run.output.c_str() + at + childLine.size()));
            ASSERT_GT(child, 0);
            EXPECT_TRUE(TestSupport::eventually([&] {
                std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
                std::string text;
                std::getline(stat, text);
                const size_t close = text.rfind(')');
                return !stat || close == std::string::npos || text.compare(close, 3, ") Z") == 0;
            })) << "the hung case's child program (pid " << child << ") still runs";
            EXPECT_NE(run.output.find("--- a child program ended (SIGKILL) (pid " + std::to_string(child) + ")"),
                      std::string::npos)
                << run.output;
            ::kill(child, SIGKILL);
        }
    }
}

// A program that ends in time is not touched; one run without the timeout
// (outside ctest) has no timer at all.
TEST(TestMainHangReport, AProgramThatEndsInTimeEndsAsUsual)
{
    TestSupport::TempDir dir;
    for (const char* timeout : {"20", ""}) {
        SCOPED_TRACE(timeout);
        const auto started = std::chrono::steady_clock::now();
        const std::string out = (dir.path() / "out").string();
        const Outcome run = finish(start("HangOnPurpose.PassesFirst:EndsInTime.*", timeout, out), out, started);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
        EXPECT_EQ(run.output.find("HUNG"), std::string::npos) << run.output;
    }
}
