#include "Base/Audio/Mixer/RefreshThread.h"

#include "Base/Audio/Mixer/LoadThread.h"

uint32_t ElementRefreshClock::nowMs()
{
    return uint32_t(Hcy::GP::queryPerformanceCounter() / 1000);
}

uint32_t ElementRefreshClock::take(bool force, uint32_t now)
{
    // Two takers at once: one takes the interval, the other sees it taken.
    uint32_t last = m_lastRefreshMs.load(std::memory_order_relaxed);
    uint32_t elapsed;
    do {
        elapsed = kForcedMs;
        if (!force) {
            elapsed = now - last;
            if (elapsed > kMaximumMs) elapsed = kMaximumMs;
            if (elapsed <= kMinimumMs) return 0;
        }
    } while (!m_lastRefreshMs.compare_exchange_weak(last, now, std::memory_order_relaxed));
    return elapsed;
}

uint32_t ElementRefreshClock::take(bool force) { return take(force, nowMs()); }

RefreshThread::~RefreshThread() { stop(); }

bool RefreshThread::startWith(ElementRefresher* owner)
{
    if (isRunning()) return true;
    m_owner = owner;
    m_wake.create();
    m_running.store(true, std::memory_order_release);
    if (start(kThreadName)) return true;
    m_running.store(false, std::memory_order_release);
    return false;
}

void RefreshThread::stop()
{
    // No wake-up: the thread leaves after its current 20 ms wait.
    m_running.store(false, std::memory_order_release);
    if (identity().handle) join();
}

void RefreshThread::run()
{
    while (m_running.load(std::memory_order_acquire)) {
        if (m_owner) m_owner->refreshElements(false);
        if (m_loadThread && m_loadThread->hasRequests()) m_loadThread->wake();
        m_jobs.runJobs(false);
        m_wake.waitFor(kTickMs);
    }
}
