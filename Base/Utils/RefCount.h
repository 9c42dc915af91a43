#pragma once
// Intrusive reference count with deferred deletion.
//
// The last release never runs the destructor on the releasing thread: it
// hands the object to the deferred-deletion thread, which deletes it a few
// milliseconds later at idle priority. So the audio thread, or a thread that
// holds a lock, may drop the last reference safely.
//
// A new object has the count 0; its creator takes the first reference with
// addRef(true). A non-forced addRef on an object whose count is 0 or less is
// refused (logged, returns 0): the object is queued for deletion or gone.

#include <atomic>
#include <cstdint>

class RefCount {
public:
    RefCount() = default;
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;
    virtual ~RefCount() = default;

    // Any thread, lock-free. force: increments whatever the count; else only
    // while the count is at least 1, returning 0 (and logging the check
    // failure) when it is not.
    virtual int32_t addRef(bool force);
    // Any thread, the audio thread included (no allocation, no lock): one
    // atomic decrement and, on reaching exactly 0, one lock-free push of the
    // object itself (the list link lives in the object). Returns the new
    // count; a count going below 0 queues nothing, and an object is never
    // queued twice.
    virtual int32_t release();

    int32_t getRefCount() const { return m_count.load(std::memory_order_acquire); }

    class DelectObjectsThread;

private:
    friend void deleteQueuedObjects(bool);
    std::atomic<int32_t> m_count{0};
    std::atomic<bool> m_queued{false};
    RefCount* m_nextQueued = nullptr;
};

// Deletes everything queued for deletion (newest first per pass, until the
// list stays empty); sleeps 10 ms first when sleepFirst. Runs after each
// pause of the deferred-deletion thread, and once on the stopping thread.
void deleteQueuedObjects(bool sleepFirst);
// The pause of the deferred-deletion thread between two passes.
constexpr int32_t kDeferredDeletionPeriodMs = 10;
// Starts the deferred-deletion thread (idle priority, one pass every
// `periodMs`). Nothing when it already runs.
void startDeferredDeletion(int32_t periodMs = kDeferredDeletionPeriodMs);
// Stops the thread, waking it from its pause at once, and deletes everything
// queued so far on the calling thread. Objects queued afterwards are not
// deleted until the next start.
void stopDeferredDeletion();
bool isDeferredDeletionRunning();

// Scoped counted pointer: takes a forced reference on construction from a raw
// pointer and releases it on destruction.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* p) : m_p(p) { if (m_p) m_p->addRef(true); }
    RefPtr(const RefPtr& o) : m_p(o.m_p) { if (m_p) m_p->addRef(true); }
    RefPtr(RefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~RefPtr() { if (m_p) m_p->release(); }
    RefPtr& operator=(RefPtr o) noexcept { T* t = m_p; m_p = o.m_p; o.m_p = t; return *this; }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset() { RefPtr().swap(*this); }
    void swap(RefPtr& o) noexcept { T* t = m_p; m_p = o.m_p; o.m_p = t; }

private:
    T* m_p = nullptr;
};
