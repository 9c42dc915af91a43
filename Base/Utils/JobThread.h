#pragma once
// Job queues and the generic job thread.
//
// JobQueue: a locked double-ended queue of jobs; jobs run outside the lock,
// so a job may queue further jobs on the same queue.
// JobThread: a thread ("Generic Job Thread" unless named otherwise) that runs
// posted jobs one after another, in order, each once. ASyncJobThread is the process-wide instance.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "libs/gp/CriticalSection.h"

using JobFunction = std::function<void()>;

class JobQueue {
public:
    JobQueue() = default;
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Appends a copy of the job under the lock; any thread.
    void pushLocked(const JobFunction& job);
    // Takes jobs from the front one at a time and calls each without holding
    // the lock; empty jobs are skipped. With `all` it runs until the queue is
    // empty (jobs queued meanwhile included), else it returns after the first
    // job it called. Returns the number of jobs called.
    int runJobs(bool all);
    size_t size() const;
    // Destroys every queued job without running it.
    void clear();

private:
    mutable Hcy::GP::CriticalSection m_lock;
    std::deque<JobFunction> m_jobs;
};

class JobThread {
public:
    // Starts the thread at once (name "Generic Job Thread", normal priority).
    JobThread();
    // The same under a name of the owner's choosing (kept by the thread).
    explicit JobThread(const char* name);
    // Stops the thread if still running and destroys queued jobs unrun.
    virtual ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues the job and wakes the thread; any thread. Dropped silently once
    // the thread has been told to stop.
    void post(const JobFunction& job);
    // Clears running, wakes the thread and waits for it to end. A pass that
    // is under way runs every job it finds; jobs left afterwards never run.
    // Must not be called from a job.
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // True on the job thread itself.
    bool isCurrentThread() const;

    static constexpr const char* kThreadName = "Generic Job Thread";

private:
    class Worker;
    void body();

    Hcy::GP::Event m_wake;
    JobQueue m_jobs;
    std::atomic<bool> m_running{true};
    // The OS thread is a member rather than a base so that it never calls
    // into an object whose construction or destruction is under way.
    std::unique_ptr<Worker> m_worker;
};

// The process-wide generic job thread: created once during start-up; the
// pointer is cleared by its destructor.
class ASyncJobThread final : public JobThread {
public:
    ASyncJobThread();
    ~ASyncJobThread() override;
    static ASyncJobThread* instance();
};
