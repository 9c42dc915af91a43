#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd, so parallel test processes never collide), one 1920 x 1080
// screen (24 bits deep unless asked otherwise; another size on request), no TCP, stopped again at
// the end. Tools such as setxkbmap, xrandr
// and xprop run against it through run().
//
//     REQUIRE_XVFB(server);
//     ASSERT_TRUE(Hcy::UIA::connectDisplayX11(server.display().c_str()));
//
// Tests skip only when Xvfb cannot start at all.
//
// The server runs with -noreset: an X server resets (forgetting keyboard
// maps, monitors and root properties) whenever its last client leaves, and
// each tool the test runs is a client that leaves.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestSupport {

class XvfbTestServer {
public:
    // With `blackRoot` the root window is black (-br) instead of the server's
    // weave: a window nothing has been drawn into yet reads back black.
    explicit XvfbTestServer(int depth = 24, bool blackRoot = false) { start(depth, blackRoot); }
    // A screen of another size (24 bits deep).
    XvfbTestServer(int width, int height) : m_size(std::to_string(width) + "x" + std::to_string(height))
    {
        start(24, false);
    }
    ~XvfbTestServer() { stop(); }
    XvfbTestServer(const XvfbTestServer&) = delete;
    XvfbTestServer& operator=(const XvfbTestServer&) = delete;

    bool running() const { return m_pid > 0; }
    // ":N".
    const std::string& display() const { return m_display; }
    const std::string& whyNotRunning() const { return m_why; }

    // Ends the server (clients see the connection break) and waits for it.
    void stop()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Runs a program against this server; its exit status (-1 when it could
    // not run). Its standard output goes to `output` when given.
    int run(const std::vector<std::string>& args, std::string* output = nullptr) const
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
        environment.push_back("DISPLAY=" + m_display);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argsCopy = args;
        std::vector<char*> argv;
        for (auto& a : argsCopy) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(out[1], 1);
            ::dup2(devnull, 2);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while (pid > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        ::close(out[0]);
        if (pid < 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (output) *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void start(int depth, bool blackRoot)
    {
        const std::string screen = m_size + "x" + std::to_string(depth);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            m_why = "no pipe for starting Xvfb";
            return;
        }
        const char* argv[] = {"Xvfb",    "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              "-noreset", blackRoot ? "-br" : nullptr, nullptr};
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            // Descriptor 3, open across exec: the server writes its number
            // there. (dup2 onto itself would keep close-on-exec.)
            if (ready[1] == 3) ::fcntl(3, F_SETFD, 0);
            else ::dup2(ready[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvp("Xvfb", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            m_why = "fork failed";
            return;
        }
        // The server writes its display number and a newline once it
        // accepts clients; end of file means it could not start.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{ready[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) break;
            char c;
            if (::read(ready[0], &c, 1) != 1) break;
            number.push_back(c);
        }
        ::close(ready[0]);
        if (number.find('\n') == std::string::npos) {
            m_pid = pid;
            stop();
            m_why = "Xvfb did not start (is the xvfb package installed?)";
            return;
        }
        number.pop_back();
        m_pid = pid;
        m_display = ":" + number;
    }

    std::string m_size = "1920x1080";
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_why;
};

} // namespace TestSupport

// Skips the test, saying why, when no server can be started.
#define REQUIRE_XVFB(server)                                                                 \
    TestSupport::XvfbTestServer server;                                                      \
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning()
// The same with a screen of another size.
#define REQUIRE_XVFB_SIZE(server, width, height)                                             \
    TestSupport::XvfbTestServer server(width, height);                                       \
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning()
// The same with a screen of another depth (16: 5-6-5 true colour).
#define REQUIRE_XVFB_DEPTH(server, depth)                                                    \
    TestSupport::XvfbTestServer server(depth);                                               \
    if (!server.running()) GTEST_SKIP() << "Xvfb unavailable: " << server.whyNotRunning()
