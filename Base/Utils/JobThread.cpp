/*
 * Hands jobs from any thread to one worker and runs them there in order. post() appends under the
 * queue's lock and then sets the wake event; body() drains the queue, waits on that event and
 * tests the running flag between passes. Destruction joins the worker before clearing the queue.
 */
#include "Base/Utils/JobThread.h"

#include "libs/gp/Thread.h"

// ---- JobQueue ------------------------------------------------------------

void JobQueue::pushLocked(const JobFunction& job)
{
    CriticalSectionGuard guard(m_lock);
    m_jobs.push_back(job);
}

int JobQueue::runJobs(bool all)
{
    int called = 0;
    for (;;) {
        JobFunction job;
        {
            CriticalSectionGuard guard(m_lock);
            if (m_jobs.empty()) return called;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // An empty job is dropped uncounted and the loop goes on, so runJobs(false) on an empty
        // job followed by a real one calls the second and returns 1.
        if (!job) continue;
        job();
        ++called;
        if (!all) return called;
    }
}

size_t JobQueue::size() const
{
    CriticalSectionGuard guard(m_lock);
    return m_jobs.size();
}

void JobQueue::clear()
{
    std::deque<JobFunction> dropped;
    {
        CriticalSectionGuard guard(m_lock);
        dropped.swap(m_jobs);
    }
    // Destroyed outside the lock: a job's captured state may post again.
}

// ---- JobThread -----------------------------------------------------------

class JobThread::Worker : public Hcy::GP::Thread {
public:
    explicit Worker(JobThread& owner) : m_owner(owner) {}
    void run() override { m_owner.body(); }

private:
    JobThread& m_owner;
};

JobThread::JobThread() : JobThread(kThreadName) {}

JobThread::JobThread(const char* name) : m_worker(std::make_unique<Worker>(*this))
{
    // m_worker is declared last, so the event, queue and flag that body() uses exist before the
    // thread starts.
    m_worker->start(name, Hcy::GP::ThreadDefinitions::toOsPriority(Hcy::GP::ThreadDefinitions::ClassNormal));
}

JobThread::~JobThread()
{
    stop();
    m_jobs.clear();
}

void JobThread::post(const JobFunction& job)
{
    if (!m_running.load(std::memory_order_acquire)) return;
    m_jobs.pushLocked(job);
    // Set after the push, so the woken worker finds the job.
    m_wake.set();
}

void JobThread::stop()
{
    m_running.store(false, std::memory_order_release);
    m_wake.set();
    // A thread cannot join itself, hence the test.
    if (m_worker && !isCurrentThread()) m_worker->join();
}

bool JobThread::isCurrentThread() const
{
    return m_worker && m_worker->identity().id != 0 && m_worker->identity().id == Hcy::GP::currentThreadId();
}

void JobThread::body()
{
    while (m_running.load(std::memory_order_acquire)) {
        m_jobs.runJobs(true);
        m_wake.wait();
    }
}

// ---- ASyncJobThread ------------------------------------------------------

namespace {
std::atomic<ASyncJobThread*> g_asyncJobThread{nullptr};
}

ASyncJobThread::ASyncJobThread()
{
    g_asyncJobThread.store(this, std::memory_order_release);
}

ASyncJobThread::~ASyncJobThread()
{
    ASyncJobThread* self = this;
    // Clears the pointer only while it still names this object, so a newer instance stays
    // registered.
    g_asyncJobThread.compare_exchange_strong(self, nullptr);
}

ASyncJobThread* ASyncJobThread::instance()
{
    return g_asyncJobThread.load(std::memory_order_acquire);
}
