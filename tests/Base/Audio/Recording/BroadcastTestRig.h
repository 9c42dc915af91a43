#pragma once
// What the broadcast recorder's tests share: the GUI thread's event queue
// for the test's thread (the upstream's state changes reach the recorder
// through it), time stepped by hand on the timer service, an engine thread
// that pushes a 1 kHz tone block by block and a recorder thread that runs
// the process step every 20 ms, and plain HTTP helpers for the server's
// admin pages and a rival source.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "libs/gp/Base64.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Timer.h"
#include "tests/support/AllocationCounter.h"

namespace BroadcastTest {

// The test's thread is the GUI thread for the test's lifetime.
class GuiThread {
public:
    GuiThread() { m_ok = Hcy::UIA::createAsyncEventWindow(); }
    ~GuiThread() { Hcy::UIA::destroyAsyncEventWindow(); }
    bool ok() const { return m_ok; }

    // Delivers what other threads posted until `condition` holds (for at
    // most a minute: beside busy loops the connection to the server and
    // the encoder's start took more than 20 s).
    static bool pumpUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Hcy::UIA::processPendingEvents();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Delivers what is posted for a while.
    static void pumpFor(std::chrono::milliseconds time)
    {
        pumpUntil([] { return false; }, time);
    }
    // Moves the timer service on by `ms` (whole base ticks).
    static void advance(int32_t ms)
    {
        for (int32_t t = 0; t < ms; t += Hcy::UIA::getBaseTick()) Hcy::UIA::dispatchTimers();
    }

private:
    bool m_ok = false;
};

// Pushes a 1 kHz sine at `rate` in blocks of 512 frames, about in real
// time (faster with `pace` below 1), and runs the recorder's process step
// every 20 ms on a thread of its own; counts the audio thread's
// allocations and waits when asked.
class Engine {
public:
    Engine(BroadcastStorageAudioRecorder& recorder, uint32_t rate, double pace = 1.0, bool count = false)
        : m_recorder(recorder), m_rate(rate), m_pace(pace), m_count(count)
    {
        m_audio = std::thread([this] { audio(); });
        m_process = std::thread([this] {
            while (!m_stop.load()) {
                m_recorder.process();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Engine() { stop(); }
    void stop()
    {
        m_stop.store(true);
        if (m_audio.joinable()) m_audio.join();
        if (m_process.joinable()) m_process.join();
    }
    uint64_t blocks() const { return m_blocks.load(); }
    const TestSupport::AllocationCounts& counts() const { return m_counts; }

private:
    void audio()
    {
        AudioWavePair block;
        block.setRateAndResize(512, int32_t(m_rate));
        if (m_count) TestSupport::AllocationCounter::markThisThread();
        const auto start = std::chrono::steady_clock::now();
        uint64_t frame = 0;
        while (!m_stop.load()) {
            for (uint32_t i = 0; i < 512; ++i, ++frame) {
                const float s = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(frame) / m_rate));
                block.left()[i] = s;
                block.right()[i] = s;
            }
            m_recorder.push(block);
            m_blocks.fetch_add(1);
            const auto due = start + std::chrono::microseconds(int64_t(double(frame) * 1e6 / m_rate * m_pace));
            std::this_thread::sleep_until(due);
        }
        if (m_count) m_counts = TestSupport::AllocationCounter::unmarkThisThread();
    }

    BroadcastStorageAudioRecorder& m_recorder;
    uint32_t m_rate;
    double m_pace;
    bool m_count;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_blocks{0};
    TestSupport::AllocationCounts m_counts;
    std::thread m_audio;
    std::thread m_process;
};

inline int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or nothing comes for `quiet`.
inline std::string readAll(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(2000))
{
    std::string all;
    char buffer[8192];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(quiet.count())) != 1) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, size_t(n));
    }
    return all;
}

// A GET with Basic credentials; the whole answer.
inline std::string httpGet(uint16_t port, const std::string& path, const std::string& user,
                           const std::string& password)
{
    const int fd = connectTo(port);
    if (fd < 0) return {};
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                Hcy::GP::toBase64(user + ":" + password) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

// Another source on the mount, holding it while it lives.
class RivalSource {
public:
    RivalSource(uint16_t port, const std::string& mount, const std::string& password)
    {
        m_fd = connectTo(port);
        if (m_fd < 0) return;
        const std::string request = "SOURCE " + mount + " HTTP/1.0\r\nAuthorization: Basic " +
                                    Hcy::GP::toBase64("source:" + password) +
                                    "\r\ncontent-type: application/ogg\r\n\r\n";
        ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd ready{m_fd, POLLIN, 0};
        char buffer[512];
        if (::poll(&ready, 1, 5000) == 1) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) m_answer.assign(buffer, size_t(n));
        }
    }
    ~RivalSource()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool accepted() const { return m_answer.find("200 OK") != std::string::npos; }
    const std::string& answer() const { return m_answer; }

private:
    int m_fd = -1;
    std::string m_answer;
};

} // namespace BroadcastTest
