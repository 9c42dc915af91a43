#include "Base/Utils/CallbackSink.h"

#include <algorithm>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

namespace {
// Requests the pool holds before it has to grow.
constexpr int32_t kReservedRequests = 16;
} // namespace

CallbackSink::CallbackSink(bool withLock)
{
    if (withLock) m_lock = std::make_unique<Hcy::GP::CriticalSection>();
    m_requests.setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<AddRemoveSink>::GrowDouble);
    m_requests.reserve(kReservedRequests);
}

CallbackSink::~CallbackSink()
{
    m_requests.releaseNodePools();
    if (m_lock) m_lock->destroy();
}

// Audio thread: allowed (no lock; allocates only when 16 requests are pending).
void CallbackSink::addSink(void* sink) { queueRequest({sink, 1, nullptr}); }

void CallbackSink::queueRequest(const AddRemoveSink& request) { m_requests.push(request); }

void CallbackSink::removeSink(void* sink)
{
    const uint32_t me = Hcy::GP::currentThreadId();
    if (isNotifying() && m_notifyingThread.load(std::memory_order_acquire) == me) {
        // Called from a callback of the running pass: take the sink out of the
        // pass at once (this thread owns the vector) and queue the removal for
        // an add that may still be pending.
        for (void*& entry : m_sinks)
            if (entry == sink) {
                entry = nullptr;
                m_hasNulls = true;
            }
        queueRequest({sink, 0, nullptr});
        return;
    }

    // Queue first, then look: a pass that starts after this point applies the
    // removal before calling anyone, so only a pass running right now can
    // still call the sink, and that one is waited for.
    queueRequest({sink, 0, nullptr});
    // The push above and the loads below are sequentially consistent, as are
    // the pass's own marks and its detach of the requests: if this load sees
    // no pass running, the next pass's detach sees the request.
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t seen = m_passSequence.load(std::memory_order_seq_cst);
    if (seen & 1u) {
        // Only the end of the running pass is waited for, never a later pass,
        // so a list that is not notified again cannot hold the caller.
        uint32_t now = seen;
        while (now == seen) {
            m_passSequence.wait(now, std::memory_order_acquire);
            now = m_passSequence.load(std::memory_order_acquire);
        }
    }
    m_waiters.fetch_sub(1, std::memory_order_seq_cst);
}

void CallbackSink::applyPendingChanges()
{
    m_requests.drainInOrder([this](AddRemoveSink& request) {
        auto found = std::find(m_sinks.begin(), m_sinks.end(), request.sink);
        if (request.add) {
            if (found == m_sinks.end()) m_sinks.push_back(request.sink);
        } else if (found != m_sinks.end()) {
            m_sinks.erase(found);
        }
        if (request.done) request.done->store(1, std::memory_order_release);
    });
}

void CallbackSink::beginNotification()
{
    if (m_lock) m_lock->enter();
    if (m_depth++ > 0) return; // a nested pass on the notifying thread
    m_notifyingThread.store(Hcy::GP::currentThreadId(), std::memory_order_release);
    m_passSequence.fetch_add(1, std::memory_order_seq_cst);
    applyPendingChanges();
}

void CallbackSink::endNotification()
{
    if (--m_depth == 0) {
        if (m_hasNulls) {
            m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), nullptr), m_sinks.end());
            m_hasNulls = false;
        }
        m_notifyingThread.store(0, std::memory_order_release);
        m_passSequence.fetch_add(1, std::memory_order_seq_cst);
        if (m_waiters.load(std::memory_order_seq_cst) != 0) m_passSequence.notify_all();
    }
    if (m_lock) m_lock->leave();
}

size_t CallbackSink::sinkCount() const
{
    return size_t(std::count_if(m_sinks.begin(), m_sinks.end(), [](void* s) { return s != nullptr; }));
}

bool CallbackSink::contains(const void* sink) const
{
    return sink && std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end();
}
