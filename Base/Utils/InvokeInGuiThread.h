#pragma once
// Runs jobs on the GUI thread, in the order in which they were queued.
//
// invoke() may be called from any thread, the audio thread included: it
// pushes the job onto a pre-allocated lock-free queue (allocating only when
// the pool of 2048 nodes is exhausted, or for a job whose captures do not fit
// in the function object) and posts one asynchronous command to the GUI
// thread's event queue. Each command delivered on the GUI thread runs every
// job queued so far, oldest first; so a post that failed (queue full, or not
// yet created) delays its job only until the next delivered command, and no
// job ever lags one message behind.

#include <cstdint>
#include <memory>

#include "Base/Utils/JobThread.h"
#include "libs/uia/AsyncEvent.h"

class InvokeInGuiThread : public Hcy::UIA::AsyncEventTarget<> {
public:
    // Becomes the process-wide instance (see instance()).
    InvokeInGuiThread();
    // Stops delivery, then destroys queued jobs without running them.
    ~InvokeInGuiThread() override;

    // Any thread. Returns the result of the post (the job is queued either way
    // and runs with the next delivered command).
    bool invoke(const JobFunction& job);

    // GUI thread: command 0 runs every queued job, oldest first; an exception
    // thrown by a job is caught and dropped and the next job runs. Other
    // commands do nothing. Always reports the event as handled.
    bool handleEvent(int32_t type, void* event) override;

    // The instance created last and not yet destroyed, or null.
    static InvokeInGuiThread* instance();

private:
    struct Queue;
    std::unique_ptr<Queue> m_jobs;
};

// Invokes through the process-wide instance; false when there is none.
bool invokeInGuiThread(const JobFunction& job);

// The same, for a job that calls into an object which may be destroyed
// before the job runs (a worker's result for a form): the job runs only
// while the object's handle (a shared_ptr the object holds and drops when
// it goes) is still alive when its turn comes, else it is dropped unrun.
// The handle must be dropped on the GUI thread, where the jobs run, so the
// check and the call cannot race with the destruction.
bool invokeInGuiThreadWhileAlive(const std::weak_ptr<const void>& owner, const JobFunction& job);
