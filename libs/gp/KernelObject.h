#pragma once
// The objects behind OsHandle: threads, events and semaphores, each a
// reference-counted wait target. Internal to the base library's thread layer;
// callers use Thread, Event, Semaphore and Handle::.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "libs/gp/CriticalSection.h"

namespace Hcy::GP {

class KernelObject {
public:
    enum class Kind { Event, Semaphore, Thread, CurrentThread };

    explicit KernelObject(Kind kind) : m_kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    Kind kind() const { return m_kind; }
    void addReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object with the last reference (the current-thread
    // pseudo-object is never deleted).
    void releaseReference();

    // Negative: without limit. Events and semaphores consume the signal;
    // a thread stays signalled once its body ended.
    bool wait(int32_t milliseconds);
    // Event: signals (one waiter). Thread: marks the body as ended.
    void signal();
    // Semaphore: adds count; false when the maximum would be passed.
    bool add(int64_t count, int64_t maximum);
    // True when a wait would succeed at once (does not consume).
    bool isSignalled();

    // Guarded by m_mutex; open to the thread layer's own objects.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_count = 0; // event 0/1, semaphore count, thread 1 once ended

private:
    const Kind m_kind;
    std::atomic<int32_t> m_references{1};
};

// The installed blocking-wait hook (see setBlockingWaitHook).
extern std::atomic<BlockingWaitHook> g_blockingWaitHook;

// Called by every wait that may block, before it waits.
inline void reportBlockingWait(BlockingWait what)
{
    if (BlockingWaitHook hook = g_blockingWaitHook.load(std::memory_order_relaxed)) [[unlikely]]
        hook(what);
}

} // namespace Hcy::GP
