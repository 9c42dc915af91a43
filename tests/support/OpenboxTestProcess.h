#pragma once
// A window manager on a test's X server: openbox, started on the display
// and waited for until it has announced itself on the root window
// (_NET_SUPPORTING_WM_CHECK); stopped again at the end.
//
//     REQUIRE_XVFB(server);
//     REQUIRE_OPENBOX(wm, server);
//
// Tests skip only when openbox cannot start.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

namespace TestSupport {

class OpenboxTestProcess {
public:
    explicit OpenboxTestProcess(const std::string& display) : m_display(display) { start(); }
    ~OpenboxTestProcess() { stop(); }
    OpenboxTestProcess(const OpenboxTestProcess&) = delete;
    OpenboxTestProcess& operator=(const OpenboxTestProcess&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& whyNotRunning() const { return m_why; }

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

private:
    void start()
    {
        // A home of its own: the user's openbox configuration plays no part.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "HOME=", 5) != 0 &&
                std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
                environment.emplace_back(*e);
        environment.push_back("DISPLAY=" + m_display);
        environment.push_back("HOME=" + m_home.path().string());
        environment.push_back("XDG_CONFIG_HOME=" + m_home.path().string());
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        if (pid < 0) {
            m_why = "fork failed";
            return;
        }
        m_pid = pid;
        Display* connection = XOpenDisplay(m_display.c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool managing = false;
        while (connection && !managing && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &items, &after, &data) == Success &&
                data) {
                managing = items == 1;
                XFree(data);
            }
            if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The check window is set early in openbox's start, before it
        // reads its configuration; a window mapped in between may be lost.
        // Openbox answers a frame-extents request only from its main loop:
        // once it has, it is ready.
        if (managing) managing = answersRequests(connection, deadline);
        if (connection) XCloseDisplay(connection);
        if (!managing) {
            stop();
            m_why = "openbox did not start (is the openbox package installed?)";
        }
    }

    // Asks for the frame of a window that is never shown until the answer
    // comes (again every 100 ms: an early request may be dropped).
    static bool answersRequests(Display* connection, std::chrono::steady_clock::time_point deadline)
    {
        const ::Window root = DefaultRootWindow(connection);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        const ::Window probe = XCreateWindow(connection, root, 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                             CopyFromParent, CWEventMask, &attributes);
        const Atom request = XInternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(connection, "_NET_FRAME_EXTENTS", False);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = probe;
            message.xclient.message_type = request;
            message.xclient.format = 32;
            XSendEvent(connection, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &message);
            XSync(connection, False);
            for (int i = 0; i < 10 && !answered; ++i) {
                XEvent event;
                while (XCheckTypedWindowEvent(connection, probe, PropertyNotify, &event))
                    answered = answered || event.xproperty.atom == extents;
                if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                XSync(connection, False);
            }
        }
        XDestroyWindow(connection, probe);
        XSync(connection, False);
        return answered;
    }

    std::string m_display;
    TempDir m_home;
    pid_t m_pid = -1;
    std::string m_why;
};

} // namespace TestSupport

#define REQUIRE_OPENBOX(wm, server)                                                          \
    TestSupport::OpenboxTestProcess wm(server.display());                                    \
    if (!wm.running()) GTEST_SKIP() << "openbox unavailable: " << wm.whyNotRunning()
