// Reference counting and the deferred-deletion thread.

#include "Base/Utils/RefCount.h"

#include <algorithm>
#include <mutex>

#include "Base/Utils/Log.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

namespace {

// Where the failed non-forced addRef is reported; kept fixed so that log
// readers can recognise the line.
constexpr const char* kRefCountSource = "Base/Utils/RefCount.cpp";
constexpr int32_t kRefCountCheckLine = 149;

// The deferred-deletion list: a lock-free stack linked through the objects
// themselves, so queuing needs no allocation. Producers only push and the
// single consumer only takes the whole list at once, so there is no ABA.
std::atomic<RefCount*> g_queuedHead{nullptr};

std::mutex& holderLock()
{
    static std::mutex* m = new std::mutex; // outlives the exit clean-up below
    return *m;
}

} // namespace

class RefCount::DelectObjectsThread : public AbortReadyThread {
public:
    explicit DelectObjectsThread(int32_t periodMs) : m_periodMs(periodMs) {}

    void run() override
    {
        // The pause between passes is a wait on the wake-up event rather than
        // a sleep, so that stopping ends it at once instead of waiting out
        // the period. Releases never set the event: the audio thread may
        // release, and setting an event takes a lock. A pass that finds
        // nothing doubles the pause, up to kIdlePauses periods: an idle
        // program is not woken a hundred times a second for nothing, and
        // the first object released after a quiet spell waits at most that
        // long (0.32 s at 10 ms), the next ones a period again.
        int32_t pause = m_periodMs;
        while (!isAbortRequested()) {
            m_wakeUp.waitFor(pause);
            const bool found = g_queuedHead.load(std::memory_order_acquire) != nullptr;
            deleteQueuedObjects(false);
            pause = found ? m_periodMs : std::min(pause * 2, m_periodMs * kIdlePauses);
        }
        setFinished();
    }

    void stop()
    {
        requestAbort();
        m_wakeUp.set();
        join(); // waits for the body, closes the handle, clears the identity
    }

private:
    static constexpr int32_t kIdlePauses = 32;
    const int32_t m_periodMs;
    Hcy::GP::Event m_wakeUp;
};

namespace {

RefCount::DelectObjectsThread* g_holder = nullptr;

void stopHeldThread(bool finalPass)
{
    RefCount::DelectObjectsThread* t;
    {
        std::lock_guard<std::mutex> lock(holderLock());
        t = g_holder;
        g_holder = nullptr;
    }
    if (t) {
        t->stop();
        delete t;
    }
    if (finalPass) deleteQueuedObjects(false);
}

// At process exit a thread that is still held is stopped the same way, but
// nothing more is deleted: the objects' owners may already be gone.
struct ExitCleanup {
    ~ExitCleanup() { stopHeldThread(false); }
} g_exitCleanup;

} // namespace

int32_t RefCount::addRef(bool force)
{
    if (force) return m_count.fetch_add(1, std::memory_order_acq_rel) + 1;
    int32_t count = m_count.load(std::memory_order_acquire);
    while (count >= 1) {
        if (m_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return count + 1;
    }
    // Queued for deletion or deleted: no new pointer may be made. The audio
    // thread must not log; the refusal (result 0) still tells the caller.
    if (!Hcy::GP::isAudioThread())
        RTCheckMessage(kRefCountSource, kRefCountCheckLine,
                       "RefCount: Creating a new pointer for an already deleted object");
    return 0;
}

int32_t RefCount::release()
{
    // Any thread, the audio thread included: no allocation, no lock.
    int32_t count = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0 && !m_queued.exchange(true, std::memory_order_acq_rel)) {
        RefCount* head = g_queuedHead.load(std::memory_order_relaxed);
        do {
            m_nextQueued = head;
        } while (!g_queuedHead.compare_exchange_weak(head, this, std::memory_order_release,
                                                     std::memory_order_relaxed));
    }
    return count;
}

void deleteQueuedObjects(bool sleepFirst)
{
    if (sleepFirst) Hcy::GP::sleepMs(10);
    // Destructors may queue further objects; they are taken by the next round.
    while (g_queuedHead.load(std::memory_order_acquire) != nullptr) {
        RefCount* node = g_queuedHead.exchange(nullptr, std::memory_order_acq_rel);
        while (node) {
            RefCount* next = node->m_nextQueued;
            delete node;
            node = next;
        }
    }
}

void startDeferredDeletion(int32_t periodMs)
{
    std::lock_guard<std::mutex> lock(holderLock());
    if (g_holder) return;
    auto* t = new RefCount::DelectObjectsThread(periodMs);
    if (!t->startThread(Hcy::GP::ThreadDefinitions::ClassIdle)) {
        delete t;
        return;
    }
    g_holder = t;
}

void stopDeferredDeletion()
{
    stopHeldThread(true);
}

bool isDeferredDeletionRunning()
{
    std::lock_guard<std::mutex> lock(holderLock());
    return g_holder != nullptr;
}
