// The main of every test program: GoogleTest's, except that a run in which
// every test that ran was skipped (a suite that needs a device or a right
// the machine does not have) exits with 77, which ctest reports as skipped
// rather than passed. Threads that ask for idle priority run at normal
// priority in every test program (see tests/support/IdleThreads.h).
//
// A program that hangs says where before ctest kills it: ctest passes each
// suite's timeout in SORVANE_TEST_TIMEOUT (cmake/TestSuites.cmake), and
// shortly before it runs out a timer prints the test case that runs and the
// stacks of every thread of this program and of its child programs still
// running (the program under test, a JACK server, Xvfb), through gdb, and
// aborts, so that ctest records a failure with that output rather than a
// silent timeout.
#include <gtest/gtest.h>

#include "libs/gp/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(SORVANE_ADDRESS_SANITIZER)
// The AddressSanitizer build runs the mutation tests: damaged files whose
// size fields the readers must not believe. An allocation a forged size
// asks for would pass on a kernel that over-commits; above 1 GiB (far above
// anything the tests' small files need) it fails the test instead.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024";
}
#endif

extern char** environ;

namespace {

// Everything the timer's signal handler uses is made before it can fire:
// the handler only writes, forks, executes and waits (all safe in a signal
// handler), since the thread it interrupts may hold any lock, malloc's too.
namespace HangReport {

// The name of the case that runs, in one of two buffers: a case's start
// writes the one not shown, then shows it, so the handler never reads a
// name half written.
char names[2][512] = {"(before the first test)", ""};
std::atomic<int> shown{0};

char header[256];
char pidText[16], budgetText[16];
const char* shellArguments[7];

// Lists this program's descendants (without the shell itself and what it
// starts) and prints each one's threads' stacks, this program's first; the
// whole within the budget, so that it ends before ctest kills the program.
// Then it ends them: the abort that follows runs no destructor, and a
// program under test that hung (a window thread in a deadlock) would
// otherwise run on, orphaned, after the test program.
const char* const kScript =
    "exec 1>&2\n"
    "p=$1; end=$(( $(date +%s) + $2 ))\n"
    "if [ ! -x /usr/bin/gdb ]; then echo '(gdb is not installed: no stacks)'; exit 0; fi\n"
    "stacks() {\n"
    "  left=$(( end - $(date +%s) ))\n"
    "  if [ $left -lt 1 ]; then echo \"(no time left for the stacks of pid $1)\"; return; fi\n"
    "  [ -n \"$2\" ] && [ $left -gt $2 ] && left=$2\n"
    "  timeout -k 2 $left /usr/bin/gdb -batch -nx -p $1 -ex 'thread apply all bt' 2>/dev/null"
    " || echo \"(gdb could not read the stacks of pid $1)\"\n"
    "}\n"
    "descendants() {\n"
    "  for c in $(cat /proc/$1/task/*/children 2>/dev/null); do\n"
    "    [ \"$c\" = \"$$\" ] && continue\n"
    "    echo $c; descendants $c\n"
    "  done\n"
    "}\n"
    "kids=$(descendants $p)\n"
    "echo \"--- the test program's threads (pid $p)\"\n"
    "stacks $p $(( $2 * 2 / 3 ))\n"
    "for c in $kids; do\n"
    "  [ -d /proc/$c ] || continue\n"
    "  echo \"--- a child program still running (pid $c): $(tr '\\0' ' ' < /proc/$c/cmdline)\"\n"
    "  stacks $c\n"
    "done\n"
    "for c in $kids; do\n"
    "  [ -d /proc/$c ] || continue\n"
    "  echo \"--- a child program ended (SIGKILL) (pid $c)\"; kill -9 $c 2>/dev/null\n"
    "done\n";

void say(const char* text)
{
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(2, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

// The process's own id as text, in the handler: a test's forked child
// (a death test) has the handler but not the parent's id.
void writePid(char* out, size_t size)
{
    char digits[16];
    size_t n = 0;
    for (unsigned long v = (unsigned long)::getpid(); n < sizeof digits && (v || n == 0); v /= 10)
        digits[n++] = char('0' + v % 10);
    size_t i = 0;
    for (; i < n && i + 1 < size; ++i) out[i] = digits[n - 1 - i];
    out[i] = '\0';
}

void onTimeout(int)
{
    writePid(pidText, sizeof pidText);
    const char* running = names[shown.load()];
    say("\n[  HUNG    ] ");
    say(running);
    say(header);
    // gdb runs as a child of this program: let it attach where ptrace is
    // limited to a process's ancestors.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t child = ::_Fork();
    if (child == 0) {
        ::execve("/bin/sh", const_cast<char* const*>(shellArguments), environ);
        ::_exit(127);
    }
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    say("[  HUNG    ] ");
    say(running);
    say(" did not end: the test program aborts\n");
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

class RunningCase : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override
    {
        show(test.test_suite_name(), ".", test.name());
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        show("(after ", test.test_suite_name(), ".", test.name(), ", in the teardown of its suite or program)");
    }
    template <class... Parts>
    static void show(const Parts*... parts)
    {
        const int next = 1 - shown.load();
        names[next][0] = '\0';
        (std::strncat(names[next], parts, sizeof names[next] - std::strlen(names[next]) - 1), ...);
        shown.store(next);
    }
};

// Arms the timer when ctest told the suite's timeout: it fires a margin
// before, the margin being what gdb needs (half the timeout when short).
void armFromEnvironment()
{
    const char* text = std::getenv("SORVANE_TEST_TIMEOUT");
    if (!text || !*text) return;
    char* end = nullptr;
    const double timeout = std::strtod(text, &end);
    if (end == text || !(timeout > 0)) return;
    const double margin = timeout / 2 < 30 ? timeout / 2 : 30;
    const double firesAfter = timeout - margin;
    const int budget = int(margin * 0.8) > 1 ? int(margin * 0.8) : 1;

    std::snprintf(header, sizeof header,
                  " still runs after %.0f s (its timeout is %.0f s): the stacks of this program's threads and of"
                  " its child programs follow\n",
                  firesAfter, timeout);
    std::snprintf(budgetText, sizeof budgetText, "%d", budget);
    // sh -c SCRIPT NAME PID BUDGET: the script's $1 and $2.
    shellArguments[0] = "sh";
    shellArguments[1] = "-c";
    shellArguments[2] = kScript;
    shellArguments[3] = "sh";
    shellArguments[4] = pidText;
    shellArguments[5] = budgetText;
    shellArguments[6] = nullptr;

    testing::UnitTest::GetInstance()->listeners().Append(new RunningCase);

    struct sigaction action {};
    action.sa_handler = onTimeout;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
    itimerspec when{};
    when.it_value.tv_sec = time_t(firesAfter);
    when.it_value.tv_nsec = long((firesAfter - double(time_t(firesAfter))) * 1e9);
    ::timer_settime(timer, 0, &when, nullptr);
}

} // namespace HangReport

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    HangReport::armFromEnvironment();
    Hcy::GP::setIdlePriorityRunsNormal(true);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) return 77;
    return failed;
}
