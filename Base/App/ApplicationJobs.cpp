/*
 * Lets a background thread work through the scheduler's jobs and ties both to the application's
 * start, collection switches and quitting. Queued work wakes the thread, each pass runs one worker
 * step through process, and hasPendingWork tells the thread whether to go on.
 */
#include "Base/App/ApplicationJobs.h"

#include "Base/Database/ContentEntryTrackAnalyzer.h"
#include "Base/Database/Scheduler.h"
#include "Base/Utils/ProgressIndicator.h"

ApplicationJobs::ApplicationJobs(IAppBase* app)
    : m_scheduler(new Scheduler(app)), m_analyzer(std::make_unique<ContentEntryTrackAnalyzer>(app))
{
    m_scheduler->setAnalyzer(m_analyzer.get());
    m_thread = RefPtr<BackgroundThread>(new BackgroundThread(nullptr));
    // The hook holds its own reference to the thread and not `this`, so it stays valid for as long
    // as the scheduler keeps it.
    m_scheduler->setWorkHook([thread = m_thread] { thread->wake(); });
    m_thread->addSink(this);
}

ApplicationJobs::~ApplicationJobs()
{
    // Stopping waits for the running pass, whose step may wait for this
    // thread to apply its commits: no job starts any more, and the step
    // running now is seen to its end first.
    m_scheduler->setRunning(false);
    m_scheduler->clear();
    m_scheduler->waitForWorkerStep();
    m_thread->stop();
    m_thread->removeSink(this);
    m_scheduler->clear();
    // Members are destroyed in reverse order, the analyzer before the scheduler reference, so the
    // scheduler's raw pointer to it is withdrawn first.
    m_scheduler->setAnalyzer(nullptr);
}

void ApplicationJobs::startRunning(ProgressIndicator* indicator)
{
    m_scheduler->setProgressSink(indicator);
    m_scheduler->setRunning(true);
}

void ApplicationJobs::beforeCollectionSwitch() { m_scheduler->suspendCurrentJob(); }

void ApplicationJobs::afterCollectionSwitch() { m_scheduler->removeJobsOfOtherManagers(); }

void ApplicationJobs::shutDown(ProgressIndicator* dialog)
{
    flushForShutDown(dialog);
    finishShutDown();
}

void ApplicationJobs::flushForShutDown(ProgressIndicator* dialog)
{
    ProgressIndicator* previous = m_scheduler->getProgressSink();
    if (previous) {
        previous->setText(Hcy::GP::String());
        previous->setPosition(0);
    }
    m_scheduler->setProgressSink(dialog);
    m_scheduler->flush(kShutDownFlushPriority);
    m_scheduler->setRunning(false);
    // Put back even when null, so that the scheduler keeps no pointer to a dialog about to go.
    m_scheduler->setProgressSink(previous);
}

void ApplicationJobs::pumpOpenCommit() { m_scheduler->pumpOpenCommit(); }

void ApplicationJobs::finishShutDown() { m_scheduler->clear(); }

void ApplicationJobs::process(BackgroundThread* thread) { m_scheduler->workerFunc(thread); }

void ApplicationJobs::onStop(BackgroundThread*) { m_scheduler->setRunning(false); }

bool ApplicationJobs::hasPendingWork() { return m_scheduler->hasPendingWork(); }
