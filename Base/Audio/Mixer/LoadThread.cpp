#include "Base/Audio/Mixer/LoadThread.h"

#include "Base/Audio/Mixer/RefreshThread.h"

LoadThread::LoadThread()
{
    m_requests.setGrowthMode(PreAllocatedAtomicQueue<LoadRequest>::Stack::GrowNever);
    m_requests.reserve(kRequestNodes);
}

LoadThread::~LoadThread()
{
    stop();
    m_jobs.clear();
}

bool LoadThread::startWith(LoadRequestHandler* handler)
{
    if (isRunning()) return true;
    m_handler = handler;
    // Made before the thread runs, so that a post racing the start finds
    // it; it stays open until the object goes.
    m_wake.create();
    m_running.store(true, std::memory_order_release);
    if (start(kThreadName)) return true;
    m_running.store(false, std::memory_order_release);
    return false;
}

void LoadThread::stop()
{
    m_running.store(false, std::memory_order_release);
    m_wake.set();
    if (identity().handle) join();
}

void LoadThread::post(const JobFunction& job)
{
    m_jobs.pushLocked(job);
    m_wake.set();
}

bool LoadThread::postRequest(const LoadRequest& request)
{
    if (m_requests.push(request)) {
        if (m_refreshThread) m_refreshThread->wake();
        return true;
    }
    m_droppedRequests.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void LoadThread::runRequests()
{
    LoadRequest request;
    while (m_requests.tryPop(request))
        if (m_handler) m_handler->executeLoadRequest(request);
}

void LoadThread::run()
{
    while (m_running.load(std::memory_order_acquire)) {
        // The audio thread's requests are served between jobs: a long run of
        // jobs (a stream of loads, each opening a file) does not hold back
        // the commands fired meanwhile.
        do
            runRequests();
        while (m_jobs.runJobs(false) > 0);
        if (m_refreshThread) m_refreshThread->wake();
        m_wake.wait();
    }
}
