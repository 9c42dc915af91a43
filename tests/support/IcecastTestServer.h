#pragma once
// An Icecast server of the test's own on 127.0.0.1: icecast2 started from a
// generated configuration (a free port, the test's passwords, one mount, no
// directory server), waited for until its port answers, and stopped by its
// process id at the end (SIGTERM, a bounded wait, then SIGKILL).
//
//     TestSupport::IcecastTestServer server("secret", "/live/stream");
//     if (!server.running()) GTEST_SKIP() << server.whyNotRunning();
//
// Run as root (CI), icecast2 refuses to start unless the configuration
// changes its owner: it then runs as nobody/nogroup, so its folder is made
// reachable and its log folder is given to nobody. Run as a user, the
// configuration names no owner. Tests skip only when the server cannot
// start at all.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

extern char** environ;

namespace TestSupport {

class IcecastTestServer {
public:
    static constexpr const char* kAdminPassword = "admin-pw";

    IcecastTestServer(std::string sourcePassword, std::string mount)
        : m_password(std::move(sourcePassword)), m_mount(std::move(mount))
    {
        m_port = freePort();
        writeConfig();
        start();
    }
    ~IcecastTestServer() { stop(); }
    IcecastTestServer(const IcecastTestServer&) = delete;
    IcecastTestServer& operator=(const IcecastTestServer&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& whyNotRunning() const { return m_why; }
    uint16_t port() const { return m_port; }
    const std::string& mount() const { return m_mount; }
    pid_t pid() const { return m_pid; }

    // Starts it again on the same port (after kill); false when it does not
    // come up. The port was a free ephemeral one when the server was made:
    // while the server was down, a connection on this busy machine may have
    // taken it as its local port for a moment, and the server, unable to
    // listen, exits at start; it is started again for up to 10 s.
    bool start()
    {
        if (m_pid > 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const Start result = startOnce();
            if (result != ExitedAtStart || std::chrono::steady_clock::now() > deadline) return result == Up;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    // SIGTERM, up to five seconds for it to end, then SIGKILL.
    void stop() { end(SIGTERM); }
    // Ends it at once (a server that dies under its sources).
    void kill() { end(SIGKILL); }

    std::string errorLog() const { return (m_dir.path() / "log" / "error.log").string(); }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static std::string findBinary()
    {
        for (const char* path : {"/usr/bin/icecast2", "/usr/local/bin/icecast2", "/usr/bin/icecast"})
            if (::access(path, X_OK) == 0) return path;
        return {};
    }

    static uint16_t freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Ready once it answers a request in HTTP: it takes connections on its
    // port before it serves them (it drops its rights and starts its
    // threads after), and a source that came then was closed without an
    // answer on a busy machine.
    bool portAnswers() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ok) {
            const std::string request = "GET /sorvane-test-probe HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        }
        if (ok) {
            char answer[5] = {};
            size_t got = 0;
            while (got < sizeof answer) {
                const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
                if (n <= 0) break;
                got += size_t(n);
            }
            ok = got == sizeof answer && std::string(answer, sizeof answer) == "HTTP/";
        }
        ::close(fd);
        return ok;
    }

    void writeConfig()
    {
        namespace fs = std::filesystem;
        const fs::path log = m_dir.path() / "log";
        fs::create_directories(log);
        fs::create_directories(m_dir.path() / "web");
        fs::create_directories(m_dir.path() / "admin");
        const bool root = ::geteuid() == 0;
        if (root) {
            // The server drops to nobody before it opens its log: the folder
            // must be reachable and the log folder its own.
            ::chmod(m_dir.path().c_str(), 0755);
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            if (nobody) ::chown(log.c_str(), nobody->pw_uid, nogroup ? nogroup->gr_gid : nobody->pw_gid);
        }
        std::ofstream out(m_dir.path() / "icecast.xml");
        out << "<icecast>\n"
               "  <location>loopback</location>\n  <admin>test@localhost</admin>\n"
               "  <limits><clients>20</clients><sources>4</sources><queue-size>1048576</queue-size>"
               "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
               "<source-timeout>10</source-timeout><burst-size>65536</burst-size></limits>\n"
               "  <authentication><source-password>"
            << m_password << "</source-password><relay-password>" << m_password
            << "</relay-password><admin-user>admin</admin-user><admin-password>" << kAdminPassword
            << "</admin-password></authentication>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <listen-socket><port>"
            << m_port << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            << "  <mount type=\"normal\"><mount-name>" << m_mount << "</mount-name></mount>\n"
            << "  <fileserve>0</fileserve>\n"
               "  <paths><basedir>"
            << m_dir.path().string() << "</basedir><logdir>" << log.string() << "</logdir><webroot>"
            << (m_dir.path() / "web").string() << "</webroot><adminroot>" << (m_dir.path() / "admin").string()
            << "</adminroot></paths>\n"
               "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>3</loglevel><logsize>10000</logsize></logging>\n"
               "  <security><chroot>0</chroot>";
        if (root) out << "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        out << "</security>\n</icecast>\n";
    }

    enum Start { Up, ExitedAtStart, Failed };
    Start startOnce()
    {
        const std::string binary = findBinary();
        if (binary.empty()) {
            m_why = "icecast2 is not installed (scripts/setup installs it)";
            return Failed;
        }
        const std::string config = (m_dir.path() / "icecast.xml").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (m_dir.path() / "stdout.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string c = "-c";
        char* argv[] = {const_cast<char*>(binary.c_str()), c.data(), const_cast<char*>(config.c_str()), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_why = "icecast2 could not be started";
            return Failed;
        }
        m_pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_why = "icecast2 exited at start: " + readFile(out) + readFile(errorLog());
                return ExitedAtStart;
            }
            if (portAnswers()) return Up;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        m_why = "icecast2 did not open its port: " + readFile(out);
        return Failed;
    }

    void end(int signal)
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    TempDir m_dir;
    std::string m_password;
    std::string m_mount;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_why;
};

} // namespace TestSupport
