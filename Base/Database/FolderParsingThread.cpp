#include "Base/Database/FolderParsingThread.h"

#include <utility>

using Hcy::GP::CriticalSectionGuard;

FolderParsingQueue::FolderParsingQueue(FolderParser& owner) : m_owner(owner) {}

FolderParsingQueue::~FolderParsingQueue() { stop(); }

bool FolderParsingQueue::queueRequest(const FolderParsingRequest& request)
{
    m_lock.enter();
    if (m_finished && m_thread) {
        // The old thread is joined outside the lock: one the browser stopped
        // may still be parsing, and takes the lock once more before it sees
        // the flag. The flag stays set meanwhile, so it takes no request.
        std::unique_ptr<FolderParsingThread> old = std::move(m_thread);
        m_lock.leave();
        old->join();
        old.reset();
        m_lock.enter();
    }
    if (m_finished && !m_thread) m_finished = false;
    m_requests.push_back(request);
    bool started = true;
    if (!m_thread) {
        m_thread = std::make_unique<FolderParsingThread>(this, *this);
        started = m_thread->startThread(Hcy::GP::ThreadDefinitions::ClassIdle);
        if (!started) m_thread.reset();
    }
    m_lock.leave();
    return started;
}

void FolderParsingQueue::setFinished()
{
    CriticalSectionGuard guard(m_lock);
    m_finished = true;
}

void FolderParsingQueue::stop()
{
    std::unique_ptr<FolderParsingThread> thread;
    {
        CriticalSectionGuard guard(m_lock);
        m_finished = true;
        thread = std::move(m_thread);
    }
    if (thread) thread->join();
}

bool FolderParsingQueue::isFinished() const
{
    CriticalSectionGuard guard(m_lock);
    return m_finished;
}

size_t FolderParsingQueue::pendingCount() const
{
    CriticalSectionGuard guard(m_lock);
    return m_requests.size();
}

bool FolderParsingQueue::hasThread() const
{
    CriticalSectionGuard guard(m_lock);
    return m_thread != nullptr;
}

FolderParsingThread::FolderParsingThread(void* owner, FolderParsingQueue& queue) : m_owner(owner), m_queue(queue) {}

void FolderParsingThread::run()
{
    for (;;) {
        m_queue.m_lock.enter();
        // A thread that has seen the list empty never takes another request:
        // the finished flag tells the browser to start a new one.
        if (m_queue.m_requests.empty()) m_queue.m_finished = true;
        if (m_queue.m_finished) {
            m_queue.m_lock.leave();
            break;
        }
        FolderParsingRequest request = std::move(m_queue.m_requests.front());
        m_queue.m_requests.pop_front();
        m_queue.m_lock.leave();
        m_queue.m_owner.parseFolder(request.folder, request.text);
    }
    setFinished();
}
