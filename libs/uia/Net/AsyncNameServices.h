#pragma once
// Host names resolved without blocking the caller.
//
// A worker thread ("Hcy::UIA::NameService") takes one name at a time; the
// queue holds the name being looked up and at most one waiting name, and a
// newer request replaces the waiting one. A result for which a newer request
// already waits is dropped, so a caller that asks again only ever hears of
// its last request, unless its request came while the earlier result was
// being dispatched: each result names the name it answers, so a caller can
// tell the answer it waits for from that earlier one. Each result is dispatched as EventNameResolved on this
// object's own event target, on the worker thread, with the lock held: a
// hook may call resolveAsync from inside the dispatch (the lock is
// re-entrant), which leaves the name waiting and starts it right after.
//
// The system's lookup may block for many seconds and cannot be interrupted,
// so each lookup runs on a short-lived thread of its own that the worker
// waits for. A numeric address needs no lookup: the worker answers it. Destroying the resolver abandons a lookup in flight (its result
// is dropped when it comes) and returns at once. A resolver must not be
// destroyed from inside one of its own hooks (destruction joins the worker).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/NameServices.h"

namespace Hcy::UIA {

namespace DETAIL {
struct HostLookupJob;
}

constexpr int32_t EventNameResolved = 2345; // NameResolvedEvent

struct NameResolvedEvent {
    int32_t result;               // HostLookupResult
    const SocketAddress* address; // result 0 only, valid only during the dispatch
    std::string numericHost;      // the address as numeric text; empty unless result 0
    std::string host;             // the name that was asked for
};

class AsyncNameServices : public GP::Thread, public HookableEventTarget, public NameServices {
public:
    // Starts the worker.
    AsyncNameServices();
    // Stops the worker (abandoning a lookup in flight) and joins it.
    ~AsyncNameServices() override;

    // Queues the name; always true. Any thread, the worker's hooks included.
    bool resolveAsync(const std::string& host);

    // Add and remove a hook under the lock, so that no result is being
    // dispatched to it meanwhile. Any thread but the worker's hooks may use
    // them; addHook and removeHook are for when no lookup can run.
    void addHookLocked(EventHook* hook);
    void removeHookLocked(EventHook* hook);

    // True while a name is being looked up or waits.
    bool isBusy();

    void run() override;

private:
    // Runs the lookup of m_hostName on a thread of its own; false when the
    // resolver is being destroyed meanwhile.
    bool lookUpAbandonably(int32_t& result, SocketAddress& address);

    std::atomic<bool> m_quit{false};
    bool m_busy = false;   // guarded by m_lock
    GP::Event m_wake;      // auto-reset
    GP::CriticalSection m_lock;
    std::string m_pendingHost; // guarded by m_lock
    bool m_hasPending = false;

    // The lookup in flight, reached by the destructor to abandon it.
    std::mutex m_lookupMutex;
    std::shared_ptr<DETAIL::HostLookupJob> m_lookup;
};

} // namespace Hcy::UIA
