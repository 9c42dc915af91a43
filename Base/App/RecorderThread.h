#pragma once
// The application's recorder thread ("RecorderThread"): it runs each
// recorder's process step in the order they were added (the broadcast
// recorder's before the mix recorder's), in passes about every 50 ms while
// a step reports that its recorder runs, until it is stopped. With no
// recorder running it sleeps until wake() (a recorder starting) or stop():
// a program at rest takes no wake-ups here.
//
// Threads: add, start and stop on the GUI thread; wake on any thread; the
// steps on the thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RecorderThread {
public:
    static constexpr const char* kThreadName = "RecorderThread";
    static constexpr std::chrono::milliseconds kInterval{50};

    // A shorter interval serves tests.
    explicit RecorderThread(std::chrono::milliseconds interval = kInterval);
    // Stops the thread.
    ~RecorderThread();
    RecorderThread(const RecorderThread&) = delete;
    RecorderThread& operator=(const RecorderThread&) = delete;

    // Before start: one more step for every pass. The step answers whether
    // its recorder runs (passes go on every interval while one does).
    void addRecorder(std::function<bool()> process);
    // False when it runs already or cannot be started.
    bool start();
    // Wakes the thread, lets its pass end and joins it, calling `whileWaiting`
    // every millisecond meanwhile (a step may wait for work that only the
    // stopping thread does, such as the collection's commit pump). Nothing
    // when it does not run.
    void stop(const std::function<void()>& whileWaiting = {});
    // Any thread: a pass at once (right after the running one), and passes
    // every interval from then on while a step answers true. A recorder
    // that starts calls it.
    void wake();
    bool isRunning() const { return m_thread.joinable(); }
    uint64_t passCount() const { return m_passes.load(std::memory_order_acquire); }

private:
    void run();

    const std::chrono::milliseconds m_interval;
    std::vector<std::function<bool()>> m_steps;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopRequested = false; // m_lock
    bool m_wakeRequested = false; // m_lock
    std::atomic<bool> m_finished{false};
    std::atomic<uint64_t> m_passes{0};
};
