#pragma once
// The collection's background work: one kind of work (JobKind) for one
// entry of one manager, queued by the entries, the managers, the browser and
// the application, and run one job at a time by workerFunc, which the
// application's background listener calls every 50 ms on the background
// thread. The application owns the one scheduler of the run and hands it out
// through IAppBase::getScheduler (CollectionEngine.h reaches it from this
// library).
//
// Jobs of one kind for one manager that run one after another share one
// open commit of that manager; every worker step ends it, so a job's changes
// reach the collection at the latest when the step it ran in ends.
//
// Locks, always taken in this order: the worker lock (held for a whole
// worker step), the queue lock (job index and priority queue), the
// current-job lock (the running job, the flags' decisions and the open
// commit's manager). The progress lock is taken alone or inside the
// current-job lock. Waiting calls (removeJob and removeJobsOfKind with wait,
// clear, flush) must not come from the background thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/ReadWriteLock.h"
#include "libs/gp/String.h"

class IAppBase;
class ContentEntry;
class ContentCollectionMgr;
class ContentEntryTrack;
class ContentEntryTrackAnalyzer;
class ProgressIndicator;

// The kinds of work. A job of a kind not listed has no description and does
// nothing.
enum class JobKind : int32_t {
    Verify = 1,                 // "Verifying": the track's file check, committed
    Update = 2,                 // "Updating": file facts and tags again when stale
    UpdateAndCheckAnalysis = 3, // "Analyzing": as Update, then analysis when data is missing
    ReadTag = 4,                // "Reading Tag"
    WriteTag = 5,               // "Writing Tag"
    Analyze = 6,                // "Analyzing": full analysis with BPM detection
    AnalyzeQuiet = 7,           // "Analyzing": as Analyze, quiet about missing transients
    DetectGain = 8,             // "Detecting Gain"
    DetermineTime = 9,          // "Determining Time": nothing to do
    DetectBpm = 10,             // "Detecting BPM"
};

// One job as the worker takes it: the manager is null when it was already
// going when the job was made (such a job resolves no entry).
struct SchedulerJob {
    SmartPtr<ContentCollectionMgr> manager;
    uint32_t entryId = 0;
    JobKind kind = JobKind::Verify;
    int32_t priority = 0; // larger runs sooner
};

class Scheduler : public RefCount, public IAppBaseSink {
public:
    // Jobs of the analysis kinds (3, 6, 7, 8, 10) are what the progress
    // display counts.
    static bool isAnalysisJobKind(JobKind kind);
    // The kind's default priority; -1 for kinds without one (7, 8 and kinds
    // outside 1..10), whose negative priorities are used as given.
    static int32_t defaultPriority(JobKind kind);
    // "Verifying" ... "Detecting BPM"; empty for kinds outside 1..10.
    static const char16_t* stateText(JobKind kind);
    // The progress suffix of the worker's status text: empty when nothing
    // remains, else " (<done + 1>/<done + remaining>" with, after 5 jobs,
    // ", estimating time left", after 10 ", time left: <duration>" estimated
    // from the time since `startCounter` (a performance-counter value), and
    // ")".
    static Hcy::GP::String formatProgress(uint32_t done, uint32_t remaining, int64_t startCounter);

    // Registers itself as an observer of the application's settings rounds
    // (none while `app` is null or keeps no list). Not running, no
    // indicator.
    explicit Scheduler(IAppBase* app);
    // Unregisters, clears (waiting for a running worker step) and lets the
    // open commit's manager go.
    ~Scheduler() override;

    // The analyzer of the analysis kinds; the application sets it once,
    // before switching running on. Not owned.
    void setAnalyzer(ContentEntryTrackAnalyzer* analyzer) { m_analyzer = analyzer; }
    // The indicator the worker reports to (none: null). Not owned. Any
    // thread.
    void setProgressSink(ProgressIndicator* indicator);
    ProgressIndicator* getProgressSink();
    // While not running no job starts. Any thread.
    void setRunning(bool running);
    bool isRunning();
    // Called (any thread, no lock held) whenever a job is queued or running
    // is switched on: the owner wakes the thread whose steps run the worker,
    // which otherwise sleeps while there is nothing to do. Set once, before
    // jobs come.
    void setWorkHook(std::function<void()> hook) { m_workHook = std::move(hook); }
    // Whether a worker step run now could find a job: running, and jobs
    // queued (ones that may only run later, such as a tag read of the track
    // being recorded, included). Any thread.
    bool hasPendingWork() { return isRunning() && queuedCount() != 0; }

    // Queues the job of (kind, entry id, manager), or raises the priority of
    // the one queued already (a request never lowers it; a raised job goes
    // behind those queued with its new priority). A negative priority asks
    // for the kind's default. The job running now is never queued again.
    // With preempt, a running job whose priority is more than 40 below this
    // one's stops and is queued again. Any thread; true.
    virtual bool addJob(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind,
                        int32_t priority, bool preempt);
    // addJob for the entry's owning manager and its location id; false for
    // no entry.
    bool addJobForEntry(const SmartPtr<ContentEntry>& entry, JobKind kind, int32_t priority, bool preempt);
    // Whether the entry's job of the kind is queued (a running one is not).
    bool hasJob(const SmartPtr<ContentEntry>& entry, JobKind kind);
    // Removes the entry's queued job of the kind; a running one stops without
    // being queued again (with wait, this returns once its worker step has
    // ended).
    virtual void removeJob(const SmartPtr<ContentEntry>& entry, JobKind kind, bool wait);
    // The same for every job of the kind.
    void removeJobsOfKind(JobKind kind, bool wait);
    // Every queued job and the running job of `from` now belong to `to`
    // (to none when `to` is going). A moved job meeting a queued one of the
    // same kind and entry becomes one job with the higher priority.
    void replaceManager(const SmartPtr<ContentCollectionMgr>& from, const SmartPtr<ContentCollectionMgr>& to);
    // After a collection switch: drops the queued jobs of every manager but
    // the application's current one, then helps a worker step that waits for
    // an old manager to apply its commits.
    void removeJobsOfOtherManagers();
    // The running job stops and is queued again.
    void suspendCurrentJob();
    // Stops the running job, waits until its worker step has ended and
    // empties the queue.
    void clear();
    // Runs every queued job of at least `minPriority` to completion (on the
    // background thread's steps), drops the others (a running one included),
    // then clears. Sets running.
    void flush(int32_t minPriority);

    // Returns once no worker step runs. Meanwhile the open commit's manager
    // applies its queued commits when this is its owner thread: the step's
    // endCommit waits for exactly that, so a caller on the manager's owner
    // thread would otherwise wait for ever. Not on the background thread.
    void waitForWorkerStep();

    // One worker step: runs jobs until none may run, then ends the open
    // commit. On the background thread (the argument is not used).
    void workerFunc(void* thread);
    // Tests that take the jobs themselves: holds the worker step for its
    // life, as a step does (the worker lock). Until it ends no worker step
    // of another thread runs (the background thread's, woken by a queued
    // job or the switch to running, waits for it), while the holding
    // thread may run steps (workerFunc) and take jobs (popNextJob) itself.
    // Taken once a running step has ended (meanwhile the open commit's
    // manager applies its commits, as in waitForWorkerStep).
    class HoldWorker {
    public:
        explicit HoldWorker(Scheduler& scheduler);
        ~HoldWorker();
        HoldWorker(const HoldWorker&) = delete;
        HoldWorker& operator=(const HoldWorker&) = delete;

    private:
        Scheduler& m_scheduler;
    };
    // Takes the job that runs next: the first in priority order that may run
    // now (a tag read, update or check of the track being recorded waits, a
    // tag write waits while the track is in use). False when none may, or
    // when not running. Worker step only (public for measurements).
    bool popNextJob(SchedulerJob& out);
    // The state text, a blank and, while the entry exists, its file's name.
    Hcy::GP::String describeJob(const SchedulerJob& job);

    // Queued jobs of the analysis kinds (the running one is not queued).
    uint32_t analysisCount() const { return m_analysisCount.load(std::memory_order_acquire); }
    // Queued jobs.
    size_t queuedCount();
    // The running job, when one runs.
    bool currentJob(SchedulerJob& out);
    // The flag the running job (and the analysis deck) polls.
    const std::atomic<uint8_t>* abortFlag() const { return &m_abort; }

    // Lets the open commit's manager apply the commits queued for it (only
    // on that manager's owner thread; elsewhere nothing). A worker step
    // waits for them whatever its manager is: a player's or a CD's as much
    // as the collection's.
    void pumpOpenCommit();

private:
    struct Queue;
    struct QueueNode;

    // Runs the job's work; always true (the track operations report their
    // own failures).
    bool executeJob(const SchedulerJob& job, const std::atomic<uint8_t>& abort);

    // Whether the job may start now (popNextJob's test).
    bool mayRunNow(const SchedulerJob& job);
    // addJob's queueing, with the queue's write lock held.
    void queueLocked(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind,
                     int32_t priority, bool preempt);
    // Erases a queued job (analysis count adjusted).
    void eraseQueued(QueueNode& job);
    // Links a queued job into the priority queue behind every job of greater
    // or equal priority; unlinks it.
    void linkByPriority(QueueNode& job);
    void unlinkByPriority(QueueNode& job);
    // Under the current-job lock: whether the running job is (manager, id,
    // kind); with matchKindOnly only its kind counts.
    bool runningJobMatches(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind, bool matchKindOnly);
    // The running job stops without being queued again, when it matches.
    void dropRunningJob(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind, bool matchKindOnly,
                        bool wait);
    // Waits as waitForWorkerStep does until the worker has cleared the abort
    // flag.
    void waitForAbortCleared();
    // The open commit's manager, counted; null when none is open.
    SmartPtr<ContentCollectionMgr> openCommitManager();
    // Ends the open commit (logged with `where`), when one is open.
    void endOpenCommit(const char* logLine);
    // Switches the open commit to the job's kind and manager.
    void openCommitFor(const SchedulerJob& job);
    // Runs the analyzer on the job's entry (nothing without an analyzer).
    void runAnalyzer(const SchedulerJob& job, const std::atomic<uint8_t>& abort, bool quiet, bool detectBpm,
                     bool forceLoudness);
    // Hands the track copy in under the open commit.
    void commitTrack(const SmartPtr<ContentEntryTrack>& track, uint8_t flags);
    void reportProgress(const Hcy::GP::String& text);

    IAppBase* m_app;
    ContentEntryTrackAnalyzer* m_analyzer = nullptr;
    std::unique_ptr<Queue> m_queue;
    ReadWriteLock m_queueLock;
    Hcy::GP::CriticalSection m_currentLock;
    Hcy::GP::CriticalSection m_progressLock;
    Hcy::GP::CriticalSection m_workerLock;
    ProgressIndicator* m_progress = nullptr;
    // Written under the progress lock; read without it by the worker, which
    // holds the queue lock then.
    std::atomic<bool> m_running{false};
    std::function<void()> m_workHook;
    std::atomic<uint32_t> m_analysisCount{0};
    // Single bytes polled without a lock; the drop flag is set before the
    // abort flag.
    std::atomic<uint8_t> m_abort{0};
    std::atomic<uint8_t> m_drop{0};
    // The open commit (its handle lives in the queue's record): the worker
    // alone changes it; others read the manager under the current-job lock.
    int32_t m_openKind = 0;
    SmartPtr<ContentCollectionMgr> m_openManager;
};
