#include "Base/Audio/Mixer/RefreshThread.h"

#include "Base/Audio/Mixer/LoadThread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is a plain 32-bit word");

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Returns when woken, at once when the word no longer holds expected, or on
// a signal; the caller looks again.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Never blocks: safe on the audio thread.
void futexWakeAll(std::atomic<uint32_t>& word)
{
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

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
    // An awake thread leaves after its current 20 ms wait; a sleeping one
    // is woken.
    m_running.store(false, std::memory_order_release);
    wake();
    if (identity().handle) join();
}

void RefreshThread::wake()
{
    // Pairs with the fence in sleep: either the sleeper's second look sees
    // what the caller published before this call (a job, a request, the
    // busy flag), or this load sees kAsleep and wakes it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_sleepState.load(std::memory_order_relaxed) != kAsleep) return;
    if (m_sleepState.exchange(kAwake, std::memory_order_acq_rel) == kAsleep) futexWakeAll(m_sleepState);
}

void RefreshThread::noteBusyBlock()
{
    if (m_busy.load(std::memory_order_relaxed)) return; // not taken yet: the next tick sees it
    m_busy.store(true, std::memory_order_relaxed);
    wake();
}

bool RefreshThread::nothingToDo()
{
    if (m_busy.load(std::memory_order_relaxed)) return false;
    if (m_jobs.size() > 0) return false;
    if (m_loadThread && m_loadThread->hasRequests()) return false;
    return m_owner && m_owner->elementsAtRest();
}

void RefreshThread::sleep()
{
    m_sleepState.store(kAsleep, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The second look: work published before a waker's fence is seen here,
    // or the waker saw kAsleep and the wait below returns at once.
    if (nothingToDo() && m_running.load(std::memory_order_acquire)) {
        m_sleeps.fetch_add(1, std::memory_order_relaxed);
        while (m_sleepState.load(std::memory_order_acquire) == kAsleep) futexWait(m_sleepState, kAsleep);
    }
    m_sleepState.store(kAwake, std::memory_order_relaxed);
    m_quietTicks = 0;
}

void RefreshThread::run()
{
    while (m_running.load(std::memory_order_acquire)) {
        if (m_owner) m_owner->refreshElements(false);
        if (m_loadThread && m_loadThread->hasRequests()) m_loadThread->wake();
        m_jobs.runJobs(false);
        const bool busy = m_busy.exchange(false, std::memory_order_relaxed);
        m_quietTicks = busy || !nothingToDo() ? 0 : m_quietTicks + 1;
        if (m_quietTicks >= kQuietTicksBeforeSleep) {
            // Woken, the next tick runs at once.
            sleep();
            continue;
        }
        m_wake.waitFor(kTickMs);
    }
}
