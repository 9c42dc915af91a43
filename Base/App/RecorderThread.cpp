#include "Base/App/RecorderThread.h"

#include <pthread.h>

#include <system_error>

RecorderThread::RecorderThread(std::chrono::milliseconds interval) : m_interval(interval) {}

RecorderThread::~RecorderThread()
{
    stop();
}

void RecorderThread::addRecorder(std::function<bool()> process)
{
    if (!isRunning() && process) m_steps.push_back(std::move(process));
}

bool RecorderThread::start()
{
    if (isRunning()) return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopRequested = false;
    }
    m_finished.store(false, std::memory_order_release);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RecorderThread::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

void RecorderThread::stop(const std::function<void()>& whileWaiting)
{
    if (!isRunning()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    while (whileWaiting && !m_finished.load(std::memory_order_acquire)) {
        whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_thread.join();
}

void RecorderThread::run()
{
    ::pthread_setname_np(::pthread_self(), kThreadName);
    std::unique_lock<std::mutex> lock(m_lock);
    // The first pass comes one interval after the start, as every later one
    // while a recorder runs; with none running the wait has no end but a
    // wake or the stop.
    bool busy = true;
    for (;;) {
        const auto woken = [this] { return m_stopRequested || m_wakeRequested; };
        if (busy)
            m_wake.wait_for(lock, m_interval, woken);
        else
            m_wake.wait(lock, woken);
        if (m_stopRequested) break;
        // A wake that comes during the pass is kept for the next wait.
        m_wakeRequested = false;
        lock.unlock();
        busy = false;
        for (const auto& step : m_steps)
            if (step()) busy = true;
        m_passes.fetch_add(1, std::memory_order_acq_rel);
        lock.lock();
    }
    m_finished.store(true, std::memory_order_release);
}
