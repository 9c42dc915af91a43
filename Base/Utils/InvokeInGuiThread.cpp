#include "Base/Utils/InvokeInGuiThread.h"

#include <atomic>

#include "Base/Utils/PreAllocatedAtomicQueue.h"

struct InvokeInGuiThread::Queue {
    Hcy::GP::PreAllocatedAtomicQueue<JobFunction> jobs;
    Queue()
    {
        jobs.setGrowthMode(Hcy::GP::PreAllocatedAtomicStack<JobFunction>::GrowDouble);
        jobs.reserve(2048);
    }
};

namespace {
std::atomic<InvokeInGuiThread*> g_instance{nullptr};
}

InvokeInGuiThread::InvokeInGuiThread() : m_jobs(std::make_unique<Queue>())
{
    g_instance.store(this, std::memory_order_release);
}

InvokeInGuiThread::~InvokeInGuiThread()
{
    InvokeInGuiThread* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    // No delivery may run while the queue goes away.
    unregisterAsync();
    m_jobs.reset(); // queued jobs are destroyed without being run
}

bool InvokeInGuiThread::invoke(const JobFunction& job)
{
    // Any thread, the audio thread included: lock-free while nodes remain.
    m_jobs->jobs.push(job);
    return postCommand(0);
}

bool InvokeInGuiThread::handleEvent(int32_t type, void*)
{
    if (type != 0) return true;
    // Run everything queued, not only the oldest job: a command lost to a
    // failed post must not leave every later job one message behind.
    JobFunction job;
    while (m_jobs->jobs.tryPop(job)) {
        try {
            if (job) job();
        } catch (...) {
            // A failing job must not keep the ones after it from running.
        }
        job = nullptr;
    }
    return true;
}

InvokeInGuiThread* InvokeInGuiThread::instance()
{
    return g_instance.load(std::memory_order_acquire);
}

bool invokeInGuiThread(const JobFunction& job)
{
    InvokeInGuiThread* target = InvokeInGuiThread::instance();
    if (!target) return false;
    return target->invoke(job);
}

bool invokeInGuiThreadWhileAlive(const std::weak_ptr<const void>& owner, const JobFunction& job)
{
    return invokeInGuiThread([owner, job] {
        if (std::shared_ptr<const void> alive = owner.lock(); alive && job) job();
    });
}
