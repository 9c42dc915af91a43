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
//
// The server runs synchronously (jackd -S) unless asked otherwise: each
// cycle waits for every client's callback (up to the client timeout) before
// the next, so a client preempted on a busy machine (parallel builds, other
// tests' real-time threads) delays the cycle instead of losing it, and a test
// that follows samples from client to client sees every block. A run that
// measures a live server's timing asks for the asynchronous server the
// program meets.
//
// Jack keeps a machine-wide registry of eight servers, so the test servers
// of parallel test processes (and of other checkouts on the machine) take
// one of kSlots slots, held with a file lock while the server runs, and are
// named by it. Servers of different names run side by side (each has its own
// socket, semaphores and shared memory; a client reaches one by its name),
// so several slots let parallel runs go on at once; they leave half the
// registry to servers that are not a test's (a server killed with its test
// keeps its entry until one of its name starts again, which a slot's name
// does). The server dies with the thread that started it, so a crashed test
// leaves no server behind.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libs/qsa/JackClientOpen.h"


namespace TestSupport {

class JackTestServer {
public:
    static constexpr int kSlots = 4;
    enum class Mode { Synchronous, Asynchronous };

    explicit JackTestServer(uint32_t rate = 48000, uint32_t period = 256, Mode mode = Mode::Synchronous)
        : m_mode(mode)
    {
        takeSlot();
        start(rate, period);
    }
    ~JackTestServer()
    {
        stop();
        if (m_slot >= 0) ::close(m_slot);
    }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }
    const std::string& whyNotRunning() const { return m_why; }

    // Ends the server (the clients see it shut down) and waits for it.
    void stop()
    {
        if (m_pid <= 0) return;
        // A server that ended before it was asked to is what a test that
        // failed with "server is not running" needs to know about: how it
        // ended and its last words, before the slot's next server overwrites
        // its log.
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                        : "exited with status " + std::to_string(WEXITSTATUS(status));
            std::fprintf(stderr, "Jack test server %s ended on its own during the test (%s): %s\n", m_name.c_str(),
                         how.c_str(), lastWords(m_logPath).c_str());
            return;
        }
        ::kill(m_pid, SIGTERM);
        // A server that leaves takes its name out of Jack's registry; one
        // killed leaves it behind (see start). Leaving can wait out a cycle
        // of a slow client (up to the 5 s client timeout) on a busy machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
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
        // Named by the slot held: Jack's registry of servers has room for
        // eight, and takes back the entry of a server that died without
        // leaving (killed with its test) only when a server of the same
        // name starts; a name per process filled it for good.
        if (m_name.empty()) m_name = "sorvane-test-slot-" + std::to_string(m_slotIndex);
        ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        // A client must never start a server of its own in a test.
        ::setenv("JACK_NO_START_SERVER", "1", 1);

        const std::string rateText = std::to_string(rate);
        const std::string periodText = std::to_string(period);
        // A client timeout well above the default: a loaded machine (parallel
        // builds and tests) must not make activations fail. Beside busy loops
        // on two cores a program's audio client still failed to open exactly
        // 5 s into its start while its MIDI client had joined: 20 s.
        std::vector<std::string> args = {"jackd", "-n", m_name, "-t", "20000"};
        if (m_mode == Mode::Synchronous) args.push_back("-S");
        for (const std::string& a : {std::string("-d"), std::string("dummy"), std::string("-r"), rateText,
                                     std::string("-p"), periodText})
            args.push_back(a);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The server's own words go to a file of the slot, so that a server
        // that will not start (the registry full, the name taken) says why.
        m_logPath = "/tmp/sorvane-jack-test-slot-" + std::to_string(m_slotIndex) + ".log";
        const std::string& logPath = m_logPath;
        // The slot's name is ours while we hold its lock, yet Jack may still
        // hold it for a server of it killed before it could leave (with a
        // crashed or timed-out test, or by stop's last resort) whose process
        // number a live process now has: the registry counts that entry as a
        // running server until that process ends. Waited for, not skipped.
        const auto nameFreeBy = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const Launch launched = launch(argv, logPath);
            if (launched == Launch::Ready) return true;
            if (launched != Launch::NameTaken) return false;
            if (std::chrono::steady_clock::now() > nameFreeBy) {
                m_why += " (for 120 s)";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    enum class Launch { Ready, Failed, NameTaken };

    Launch launch(std::vector<char*>& argv, const std::string& logPath)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            m_why = "no pipe for starting jackd";
            return Launch::Failed;
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (log < 0) log = ::open("/dev/null", O_WRONLY);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::execvp("jackd", argv.data());
            const char failed = 1;
            (void)!::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        ::close(ready[1]);
        char failed = 0;
        const bool execFailed = pid > 0 && ::read(ready[0], &failed, 1) == 1;
        ::close(ready[0]);
        if (pid < 0 || execFailed) {
            if (pid > 0) ::waitpid(pid, nullptr, 0);
            m_why = "jackd could not be started (is jackd2 installed?)";
            return Launch::Failed;
        }
        m_pid = pid;
        // Ready once a client can join it; a loaded machine may take a
        // while to get there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                const std::string words = lastWords(logPath);
                m_why = "jackd exited at once (server " + m_name + "): " + words;
                return words.find("server already active") != std::string::npos ? Launch::NameTaken
                                                                                  : Launch::Failed;
            }
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return Launch::Ready;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        m_why = "jackd did not accept clients within 60 s";
        return Launch::Failed;
    }

    // The last lines the server wrote before it ended.
    static std::string lastWords(const std::string& path)
    {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "(no log)";
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, size_t(n));
            if (text.size() > 2048) text.erase(0, text.size() - 2048);
        }
        ::close(fd);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text.empty() ? "(nothing said)" : text;
    }

    // Waits for a free slot: the first of them to be free. (Waiting on one
    // slot's lock alone kept a test waiting for minutes behind a long test
    // of another run while the other slots were free.)
    void takeSlot()
    {
        for (;;) {
            int opened = 0;
            for (int i = 0; i < kSlots; ++i) {
                const std::string path = "/tmp/sorvane-jack-test-slot-" + std::to_string(i);
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (fd < 0) continue;
                ++opened;
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    m_slot = fd;
                    m_slotIndex = i;
                    return;
                }
                ::close(fd);
            }
            if (opened == 0) return; // no slot can be had at all
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const Mode m_mode;
    std::string m_name;
    std::string m_why;
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_slot = -1;
    int m_slotIndex = 0;
};

// A plain Jack client of the test: ports it registers, a process callback
// it chooses.
class JackProbe {
public:
    JackProbe()
    {
        jack_status_t status{};
        // Tried again while the server runs: a busy machine can fail an open.
        client = Hcy::QSA::openJackClient(jack_client_open, "probe", status);
    }
    ~JackProbe()
    {
        if (client) jack_client_close(client);
    }
    // Each is a failure, not a crash, for a probe that could not join the
    // server (a busy machine can refuse an open for longer than it is tried).
    jack_port_t* input(const char* name)
    {
        return client ? jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0) : nullptr;
    }
    jack_port_t* output(const char* name)
    {
        return client ? jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0) : nullptr;
    }
    bool connect(const std::string& from, const std::string& to)
    {
        return client && jack_connect(client, from.c_str(), to.c_str()) == 0;
    }
    bool disconnect(const std::string& from, const std::string& to)
    {
        return client && jack_disconnect(client, from.c_str(), to.c_str()) == 0;
    }
    bool hasPort(const std::string& name) { return client && jack_port_by_name(client, name.c_str()) != nullptr; }

    jack_client_t* client = nullptr;
};

// What the probe hears on its two inputs, and what it plays on its output.
struct JackLoopback {
    JackProbe probe;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    jack_port_t* send = nullptr;
    std::mutex mutex;
    std::vector<float> heardLeft;
    std::vector<float> heardRight;
    std::atomic<uint32_t> lastCycle{0};
    // How many samples of each input are kept (set before start).
    size_t keep = 48000;

    // The callback uses the members: it must end before they go.
    ~JackLoopback()
    {
        if (probe.client) jack_deactivate(probe.client);
    }

    bool start()
    {
        left = probe.input("left");
        right = probe.input("right");
        send = probe.output("send");
        if (!left || !right || !send) return false;
        jack_set_process_callback(probe.client, &JackLoopback::process, this);
        return jack_activate(probe.client) == 0;
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackLoopback*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->send, n));
        for (jack_nframes_t i = 0; i < n; ++i) out[i] = 0.5f;
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->left, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->right, n));
        std::lock_guard<std::mutex> hold(self->mutex);
        if (self->heardLeft.size() < self->keep) {
            self->heardLeft.insert(self->heardLeft.end(), l, l + n);
            self->heardRight.insert(self->heardRight.end(), r, r + n);
        }
        self->lastCycle = n;
        return 0;
    }
};

} // namespace TestSupport

// Skips the test, saying why, when no server can be started.
#define REQUIRE_JACK_SERVER(server)                                                         \
    TestSupport::JackTestServer server;                                                     \
    if (!server.running()) GTEST_SKIP() << "Jack server unavailable: " << server.whyNotRunning()
