#pragma once
// A Jack server of the test's own: `jackd -d dummy` under a name unique to
// this process (so parallel test runs never share a server), made the
// process's default server through JACK_DEFAULT_SERVER, and stopped again
// at the end. The dummy backend needs no sound card and no realtime
// privileges.
//
//     TestSupport::JackTestServer server;
//     if (!server.running()) GTEST_SKIP() << server.whyNotRunning();
//
// Tests skip only when the server cannot start at all.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestSupport {

class JackTestServer {
public:
    explicit JackTestServer(uint32_t rate = 48000, uint32_t period = 256) { start(rate, period); }
    ~JackTestServer() { stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }
    const std::string& whyNotRunning() const { return m_why; }

    // Ends the server (the clients see it shut down) and waits for it.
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

    // Starts it again under the same name (after stop).
    bool restart(uint32_t rate = 48000, uint32_t period = 256)
    {
        stop();
        return start(rate, period);
    }

private:
    bool start(uint32_t rate, uint32_t period)
    {
        static std::atomic<int> serial{0};
        if (m_name.empty()) m_name = "sorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        // A client must never start a server of its own in a test.
        ::setenv("JACK_NO_START_SERVER", "1", 1);

        const std::string rateText = std::to_string(rate);
        const std::string periodText = std::to_string(period);
        std::vector<std::string> args = {"jackd", "-n", m_name, "-d", "dummy", "-r", rateText, "-p", periodText};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_why = "jackd could not be started (is jackd2 installed?)";
            return false;
        }
        m_pid = pid;
        // Ready once a client can join it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                m_why = "jackd exited at once (server " + m_name + ")";
                return false;
            }
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        m_why = "jackd did not accept clients within 15 s";
        return false;
    }

    std::string m_name;
    std::string m_why;
    pid_t m_pid = -1;
};

} // namespace TestSupport
