#pragma once
// The application's background work: the background thread and the
// collection's job scheduler, whose worker step the application's listener
// runs on every pass of that thread (every 50 ms). The application creates
// it during its initialisation and keeps it for the whole run; its
// getScheduler answers scheduler().
//
// Lifecycle: made with the scheduler not running, so that no job starts
// while the program is still starting; startRunning after start-up;
// shutDown when the user quits, while the background thread still runs
// (tag writes of priority 255 are completed, all other work is dropped);
// the destructor stops the thread and lets the scheduler go.

#include <memory>

#include "Base/Utils/BackgroundThread.h"
#include "Base/Utils/RefCount.h"

class ContentEntryTrackAnalyzer;
class IAppBase;
class ProgressIndicator;
class Scheduler;

class ApplicationJobs : public BackgroundThreadSink {
public:
    // Tag writes are queued at this priority; at shut-down they alone are
    // completed.
    static constexpr int32_t kShutDownFlushPriority = 255;

    // GUI thread. Creates the scheduler for `app` and the track analyzer of
    // its analysis jobs, and starts the background thread with this
    // listener.
    explicit ApplicationJobs(IAppBase* app);
    // GUI thread. Stops the background thread (waiting for a running step),
    // then clears and releases the scheduler.
    ~ApplicationJobs() override;
    ApplicationJobs(const ApplicationJobs&) = delete;
    ApplicationJobs& operator=(const ApplicationJobs&) = delete;

    Scheduler* scheduler() const { return m_scheduler.get(); }
    ContentEntryTrackAnalyzer* analyzer() const { return m_analyzer.get(); }
    BackgroundThread* thread() const { return m_thread.get(); }

    // After start-up: the worker reports to the main window's indicator
    // (may be null) and jobs start.
    void startRunning(ProgressIndicator* indicator);
    // Collection switch, around the application's replacement of its
    // manager: before it the running job stops (and is queued again), after
    // it the old manager's jobs are dropped.
    void beforeCollectionSwitch();
    void afterCollectionSwitch();
    // Shut-down, in the application's progress task: the worker reports to
    // `dialog` meanwhile, the queued tag writes are completed and the rest
    // dropped, then running is switched off, the previous indicator comes
    // back and the queue is cleared.
    void shutDown(ProgressIndicator* dialog);
    // The same in the two halves the flush dialog runs: on its worker
    // thread the indicator in use is blanked (empty text, position 0) and
    // set aside, the worker reports to `dialog`, the tag writes are
    // completed, running is switched off and the indicator comes back;
    // once the dialog has gone (GUI thread) the queue is cleared.
    void flushForShutDown(ProgressIndicator* dialog);
    // The owner thread, while a flush waits on another: applies what the
    // running step handed in (see Scheduler::pumpOpenCommit).
    void pumpOpenCommit();
    void finishShutDown();

    // BackgroundThreadSink, on the background thread: one worker step.
    void process(BackgroundThread* thread) override;
    // The scheduler is flushed and cleared by shutDown before the thread
    // stops; a stop that comes without it (start-up given up halfway) only
    // keeps further steps from starting jobs.
    void onStop(BackgroundThread* thread) override;
    // Passes go on while the scheduler holds jobs; an empty or stopped
    // queue lets the thread sleep until a job is queued or running starts.
    bool hasPendingWork() override;

private:
    RefPtr<Scheduler> m_scheduler;
    std::unique_ptr<ContentEntryTrackAnalyzer> m_analyzer;
    RefPtr<BackgroundThread> m_thread;
};
