/*
 * Hands one host name at a time to a worker thread, which passes each real lookup to a second,
 * short-lived thread and waits on a job the two share. resolveAsync changes the request fields
 * under m_lock and sets m_wake; run wakes, gets a result through lookUpAbandonably, dispatches it,
 * then goes idle or starts the waiting name by calling resolveAsync itself. Three locks divide the
 * state: m_lock covers the request, m_lookupMutex the pointer to the job in flight, and the job's
 * own mutex its flags and result.
 */
#include "libs/uia/Net/AsyncNameServices.h"

#include <condition_variable>
#include <string_view>
#include <utility>

#include "libs/gp/DebugOutput.h"

namespace Hcy::UIA {

namespace DETAIL {

// One lookup, shared by the worker and the thread that runs it, so that
// whichever lets go last frees it: an abandoned lookup still has somewhere
// to write its result.
struct HostLookupJob {
    explicit HostLookupJob(std::string name) : host(std::move(name)) {}

    const std::string host;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // guarded by mutex
    bool abandoned = false; // guarded by mutex
    // Holds a failure until runLookup stores the real outcome, so a wait that ends by abandonment
    // copies out a defined value.
    int32_t result = HostLookupFailed;
    SocketAddress address;
};

} // namespace DETAIL

namespace {

constexpr const char* kResolveChannel = "UIA::AsyncNameServices::resolveAsync";
constexpr const char* kRunChannel = "UIA::AsyncNameServices::run";

void trace(const char* channel, std::string_view text)
{
    if (GP::isDebugChannelEnabled(channel)) GP::writeDebugOutputNarrow(channel, text);
}

void runLookup(DETAIL::HostLookupJob& job)
{
    // The lookup fills a local and the mutex is taken only to publish it, so the destructor can
    // mark the job abandoned while the system call still blocks.
    SocketAddress address;
    const int32_t result = NameServices::lookupHost(false, job.host, address);
    std::lock_guard<std::mutex> hold(job.mutex);
    job.result = result;
    job.address = address;
    job.finished = true;
    job.changed.notify_all();
}

// Runs one lookup, then deletes itself.
class LookupThread final : public GP::Thread {
public:
    explicit LookupThread(std::shared_ptr<DETAIL::HostLookupJob> job) : m_job(std::move(job)) {}
    void run() override { runLookup(*m_job); }

private:
    std::shared_ptr<DETAIL::HostLookupJob> m_job;
};

} // namespace

// Started from the constructor's body, when the members are initialised, because run may read them
// at once.
AsyncNameServices::AsyncNameServices() { start("Hcy::UIA::NameService", PriorityNormal); }

AsyncNameServices::~AsyncNameServices()
{
    // Set before m_lookupMutex is taken: lookUpAbandonably tests the flag under that mutex, so it
    // either sees it and starts nothing, or has already published a job for the block below to
    // abandon.
    m_quit.store(true);
    {
        std::lock_guard<std::mutex> hold(m_lookupMutex);
        if (m_lookup) {
            std::lock_guard<std::mutex> holdJob(m_lookup->mutex);
            m_lookup->abandoned = true;
            m_lookup->changed.notify_all();
        }
    }
    // Covers the worker's other waiting place, the idle wait in run.
    m_wake.set();
    join();
}

// If b and then c are asked for while a is being looked up, m_hostName stays a and m_pendingHost
// ends as c.
bool AsyncNameServices::resolveAsync(const std::string& host)
{
    GP::CriticalSectionGuard hold(m_lock);
    if (m_busy) {
        // Only the newest request matters: an older waiting one is replaced.
        m_pendingHost = host;
        m_hasPending = true;
        return true;
    }
    m_busy = true;
    m_hostName = host;
    trace(kResolveChannel, "Starting resolve worker...");
    m_wake.set();
    return true;
}

void AsyncNameServices::addHookLocked(EventHook* hook)
{
    GP::CriticalSectionGuard hold(m_lock);
    addHook(hook);
}

void AsyncNameServices::removeHookLocked(EventHook* hook)
{
    GP::CriticalSectionGuard hold(m_lock);
    removeHook(hook);
}

bool AsyncNameServices::isBusy()
{
    GP::CriticalSectionGuard hold(m_lock);
    return m_busy || m_hasPending;
}

// False means only that the resolver is going away; a name that does not resolve returns true with
// the failure in result.
bool AsyncNameServices::lookUpAbandonably(int32_t& result, SocketAddress& address)
{
    std::string host;
    {
        GP::CriticalSectionGuard hold(m_lock);
        host = m_hostName;
    }
    // An address needs no lookup and never blocks: no thread for it.
    if (parseNumericAddress(host, address)) {
        result = HostResolved;
        return !m_quit.load();
    }
    auto job = std::make_shared<DETAIL::HostLookupJob>(std::move(host));
    {
        std::lock_guard<std::mutex> hold(m_lookupMutex);
        if (m_quit.load()) return false;
        m_lookup = job;
    }
    auto* thread = new LookupThread(job);
    thread->setAutoDelete(true);
    if (!thread->start("Hcy::UIA::NameLookup", PriorityNormal)) {
        // No thread to spare: look up here, at the cost of a destruction
        // that waits for the lookup.
        delete thread;
        runLookup(*job);
    }
    bool abandoned;
    {
        std::unique_lock<std::mutex> wait(job->mutex);
        job->changed.wait(wait, [&] { return job->finished || job->abandoned; });
        abandoned = job->abandoned;
        result = job->result;
        address = job->address;
    }
    // Taken after the job's mutex is released: the destructor locks m_lookupMutex first and the
    // job second, and nesting them the other way here could deadlock.
    std::lock_guard<std::mutex> hold(m_lookupMutex);
    m_lookup.reset();
    return !abandoned;
}

void AsyncNameServices::run()
{
    while (!m_quit.load()) {
        trace(kRunChannel, "Worker idle...");
        m_wake.wait();
        if (m_quit.load()) break;
        trace(kRunChannel, "Worker processing operation...");
        bool resolving;
        {
            GP::CriticalSectionGuard hold(m_lock);
            resolving = m_busy;
        }
        if (resolving) {
            SocketAddress address;
            int32_t result = HostLookupFailed;
            if (!lookUpAbandonably(result, address)) break;
            std::string text;
            if (result == HostResolved) {
                text = numericText(address);
                if (text.empty()) result = HostLookupFailed;
            }
            GP::CriticalSectionGuard hold(m_lock);
            // A newer request already waits: this result is of no interest.
            if (!m_hasPending) {
                NameResolvedEvent event{result, result == HostResolved ? &address : nullptr,
                                        result == HostResolved ? text : std::string(), m_hostName};
                dispatchEvent(EventNameResolved, &event);
            }
        }
        GP::CriticalSectionGuard hold(m_lock);
        // Cleared before resolveAsync is called below, which would otherwise park the name again
        // instead of starting it.
        m_busy = false;
        if (m_hasPending) {
            std::string next = std::move(m_pendingHost);
            m_pendingHost.clear();
            m_hasPending = false;
            resolveAsync(next);
        }
    }
    trace(kRunChannel, "Worker quitting...");
}

} // namespace Hcy::UIA
