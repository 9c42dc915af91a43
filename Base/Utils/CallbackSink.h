#pragma once
// The observer list of the system. Sinks may be added and removed from any
// thread at any time, also while a notification runs: requests are queued on
// a lock-free stack and applied by the notifying thread at the start of its
// next pass, oldest first.
//
//     CallbackSink m_listeners{true};                 // notified from several threads
//     m_listeners.addSink(listener);                   // any thread, never waits
//     m_listeners.notify([&](void* s) { static_cast<IListener*>(s)->changed(); });
//     m_listeners.removeSink(listener);                // returns once it is not called any more
//
// removeSink guarantees that, once it returns, the sink is not being called
// and never will be: when a pass is running on another thread it waits for
// that pass to end (never for a later pass, so it cannot hang when no pass
// follows); on the notifying thread itself (from inside a callback) it takes
// the sink out of the running pass at once. A sink added during a pass is
// first called by the next pass.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Utils/PreAllocatedAtomicStack.h"

namespace Hcy::GP {
class CriticalSection;
}

class CallbackSink {
public:
    // A queued request.
    struct AddRemoveSink {
        void* sink = nullptr;
        uint8_t add = 0;                       // 1 add, 0 remove
        std::atomic<uint8_t>* done = nullptr;  // set to 1 once applied, or null
    };

    // withLock: passes are serialised by a lock (lists notified from more
    // than one thread).
    explicit CallbackSink(bool withLock = false);
    ~CallbackSink(); // queued requests are dropped
    CallbackSink(const CallbackSink&) = delete;
    CallbackSink& operator=(const CallbackSink&) = delete;

    // Any thread, the audio thread included: queues the request and returns
    // (allocates only when the request pool is exhausted).
    void addSink(void* sink);
    // Not on the audio thread (may wait for a running pass to end).
    void removeSink(void* sink);
    // Queues a request as it is (its done byte is set when applied).
    void queueRequest(const AddRemoveSink& request);

    // Applies the queued requests oldest first: an add appends the sink
    // unless present, a remove erases it. Notifying thread only.
    void applyPendingChanges();

    // A whole notification pass: lock, mark, apply the queued requests, call
    // `callSink(void*)` for every sink in order, unmark, unlock.
    template <class CallSink>
    void notify(CallSink&& callSink)
    {
        beginNotification();
        struct End {
            CallbackSink* list;
            ~End() { list->endNotification(); }
        } end{this};
        for (size_t i = 0; i < m_sinks.size(); ++i)
            if (void* sink = m_sinks[i]) callSink(sink);
    }

    // The two halves of a pass for owners that walk sinks() themselves
    // (entries removed during the pass read null).
    void beginNotification();
    void endNotification();
    const std::vector<void*>& sinks() const { return m_sinks; }

    bool isNotifying() const { return (m_passSequence.load(std::memory_order_acquire) & 1u) != 0; }
    bool hasLock() const { return m_lock != nullptr; }
    // Sinks in the list as of the last pass (notifying thread).
    size_t sinkCount() const;
    bool contains(const void* sink) const;
    // Nodes of the request pool (it starts with 16 and doubles when needed).
    int32_t requestPoolSize() const { return m_requests.total(); }

private:
    std::unique_ptr<Hcy::GP::CriticalSection> m_lock;
    Hcy::GP::PreAllocatedAtomicStack<AddRemoveSink> m_requests;
    std::vector<void*> m_sinks;
    // Odd while a pass runs; every pass adds 2.
    std::atomic<uint32_t> m_passSequence{0};
    std::atomic<uint32_t> m_waiters{0};
    std::atomic<uint32_t> m_notifyingThread{0};
    int32_t m_depth = 0; // nested passes on the notifying thread
    bool m_hasNulls = false;
};
