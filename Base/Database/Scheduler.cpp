#include "Base/Database/Scheduler.h"

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackAnalyzer.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/Thread.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace {

// A preempting job must outrank the running one by more than this.
constexpr int32_t kPreemptMargin = 40;
// Kind 3 queues the analysis it finds missing just above the update's own
// default priority.
constexpr int32_t kMissingAnalysisPriority = 51;
// How often the waiting calls look at the worker again.
constexpr uint32_t kWaitStepMs = 10;

struct KindInfo {
    const char16_t* text;
    int32_t defaultPriority; // -1: none
    bool analysis;
};

constexpr KindInfo kKinds[] = {
    {u"Verifying", 250, false},        {u"Updating", 50, false},      {u"Analyzing", 50, true},
    {u"Reading Tag", 100, false},      {u"Writing Tag", 100, false},  {u"Analyzing", 1, true},
    {u"Analyzing", -1, true},          {u"Detecting Gain", -1, true}, {u"Determining Time", 220, false},
    {u"Detecting BPM", 221, true},
};

const KindInfo* infoOf(JobKind kind)
{
    const int32_t k = int32_t(kind);
    return k >= 1 && k <= 10 ? &kKinds[k - 1] : nullptr;
}

// The job index's key: kind (signed), entry id, manager address (unsigned),
// in that order.
using JobKey = std::tuple<int32_t, uint32_t, uintptr_t>;

JobKey keyOf(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind)
{
    return {int32_t(kind), entryId, reinterpret_cast<uintptr_t>(manager)};
}

void logJob(int32_t level, const char16_t* format, const String& description)
{
    writeLog(level, formatText(String(format), description));
}

namespace bi = boost::intrusive;
using NormalHook = bi::set_member_hook<bi::link_mode<bi::normal_link>>;
using ListHook = bi::list_member_hook<bi::link_mode<bi::normal_link>>;

} // namespace

// A queued job: one record linked into both the index and the priority
// queue, so that queueing a job costs one allocation and taking it none.
struct Scheduler::QueueNode : SchedulerJob {
    NormalHook byKey;
    ListHook inPriority;
};

namespace {

struct KeyOfNode {
    using type = JobKey;
    type operator()(const SchedulerJob& job) const { return keyOf(job.manager.get(), job.entryId, job.kind); }
};

} // namespace

struct Scheduler::Queue {
    // At most one job per (kind, entry id, manager).
    bi::set<QueueNode, bi::member_hook<QueueNode, NormalHook, &QueueNode::byKey>, bi::key_of_value<KeyOfNode>> index;
    // The priority queue, an ordered multiset of the jobs by descending
    // priority: the jobs of one priority in the order they were linked, so
    // that equal priorities run first in, first out. Grouping them keeps the
    // ordered part as small as the number of priorities in use (a few), where
    // one tree over all jobs cost a second walk through the whole queue for
    // every job queued.
    using SamePriority = bi::list<QueueNode, bi::member_hook<QueueNode, ListHook, &QueueNode::inPriority>,
                                  bi::constant_time_size<false>>;
    std::map<int32_t, SamePriority, std::greater<int32_t>> byPriority;
    std::optional<SchedulerJob> current;
    ContentCollectionMgr::CommitHandle openHandle;

    void clear()
    {
        for (auto& [priority, jobs] : byPriority) jobs.clear();
        byPriority.clear();
        index.clear_and_dispose([](QueueNode* node) { delete node; });
    }
    ~Queue() { clear(); }
};

// ---- kinds ------------------------------------------------------------------------

bool Scheduler::isAnalysisJobKind(JobKind kind)
{
    const KindInfo* info = infoOf(kind);
    return info && info->analysis;
}

int32_t Scheduler::defaultPriority(JobKind kind)
{
    const KindInfo* info = infoOf(kind);
    return info ? info->defaultPriority : -1;
}

const char16_t* Scheduler::stateText(JobKind kind)
{
    const KindInfo* info = infoOf(kind);
    return info ? info->text : u"";
}

String Scheduler::formatProgress(uint32_t done, uint32_t remaining, int64_t startCounter)
{
    if (remaining == 0) return String();
    String out = formatText(String(u" (%1%/%2%"), FormatArgument(uint32_t(done + 1)),
                            FormatArgument(uint32_t(done + remaining)));
    if (done > 5 && done <= 10) {
        out += u", estimating time left";
    } else if (done > 10) {
        const uint64_t ticks = uint64_t(Hcy::GP::performanceCounterDelta(startCounter, Hcy::GP::queryPerformanceCounter()));
        const uint64_t elapsed = ticks / uint64_t(Hcy::GP::queryPerformanceFrequency());
        const double share = double(done) / double(uint64_t(done) + remaining);
        const double left = double(elapsed) / share * (1.0 - share);
        out += formatText(String(u", time left: %1%"), Hcy::GP::formatDuration(uint32_t(left)));
    }
    out += u")";
    return out;
}

// ---- life --------------------------------------------------------------------------

Scheduler::Scheduler(IAppBase* app) : m_app(app), m_queue(std::make_unique<Queue>())
{
    if (CallbackSink* sinks = engineAppBaseSinks(m_app)) sinks->addSink(static_cast<IAppBaseSink*>(this));
}

Scheduler::~Scheduler()
{
    if (CallbackSink* sinks = engineAppBaseSinks(m_app)) sinks->removeSink(static_cast<IAppBaseSink*>(this));
    clear();
    CriticalSectionGuard current(m_currentLock);
    m_openManager.reset();
}

void Scheduler::setProgressSink(ProgressIndicator* indicator)
{
    CriticalSectionGuard progress(m_progressLock);
    m_progress = indicator;
}

ProgressIndicator* Scheduler::getProgressSink()
{
    CriticalSectionGuard progress(m_progressLock);
    return m_progress;
}

void Scheduler::setRunning(bool running)
{
    CriticalSectionGuard progress(m_progressLock);
    m_running.store(running, std::memory_order_release);
}

bool Scheduler::isRunning() { return m_running.load(std::memory_order_acquire); }

// ---- the queue ---------------------------------------------------------------------

void Scheduler::linkByPriority(QueueNode& job) { m_queue->byPriority[job.priority].push_back(job); }

void Scheduler::unlinkByPriority(QueueNode& job)
{
    auto bucket = m_queue->byPriority.find(job.priority);
    bucket->second.erase(bucket->second.iterator_to(job));
    if (bucket->second.empty()) m_queue->byPriority.erase(bucket);
}

void Scheduler::eraseQueued(QueueNode& job)
{
    if (isAnalysisJobKind(job.kind)) m_analysisCount.fetch_sub(1, std::memory_order_acq_rel);
    unlinkByPriority(job);
    m_queue->index.erase(m_queue->index.iterator_to(job));
    delete &job;
}

bool Scheduler::addJob(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind,
                       int32_t priority, bool preempt)
{
    if (priority < 0) {
        const int32_t fallback = defaultPriority(kind);
        if (fallback >= 0) priority = fallback;
    }
    {
        CriticalSectionGuard current(m_currentLock);
        const std::optional<SchedulerJob>& running = m_queue->current;
        if (running && running->kind == kind && running->entryId == entryId &&
            running->manager.get() == manager.get())
            return true;
    }
    RWLockBase::WriteLockSection write(m_queueLock);
    // Only a live manager is held; a going one leaves the job without.
    SmartPtr<ContentCollectionMgr> held(manager);
    decltype(m_queue->index)::insert_commit_data place;
    auto [found, isNew] = m_queue->index.insert_check(keyOf(held.get(), entryId, kind), place);
    if (isNew) {
        auto* job = new QueueNode;
        job->manager = std::move(held);
        job->entryId = entryId;
        job->kind = kind;
        job->priority = priority;
        m_queue->index.insert_commit(*job, place);
        linkByPriority(*job);
        if (isAnalysisJobKind(kind)) m_analysisCount.fetch_add(1, std::memory_order_acq_rel);
    } else if (found->priority < priority) {
        QueueNode& job = *found;
        unlinkByPriority(job);
        job.priority = priority;
        linkByPriority(job);
    }
    if (preempt) {
        CriticalSectionGuard current(m_currentLock);
        if (m_queue->current && int64_t(priority) - m_queue->current->priority > kPreemptMargin) {
            m_drop.store(0, std::memory_order_release);
            m_abort.store(1, std::memory_order_release);
        }
    }
    return true;
}

bool Scheduler::addJobForEntry(const SmartPtr<ContentEntry>& entry, JobKind kind, int32_t priority, bool preempt)
{
    if (!entry) return false;
    // A manager that is already going queues a job that resolves nothing.
    return addJob(entry->getManager(), entry->getLocationId(), kind, priority, preempt);
}

bool Scheduler::hasJob(const SmartPtr<ContentEntry>& entry, JobKind kind)
{
    if (!entry) return false;
    SmartPtr<ContentCollectionMgr> manager = entry->getManager();
    RWLockBase::ReadLockSection read(m_queueLock);
    return m_queue->index.count(keyOf(manager.get(), entry->getLocationId(), kind)) != 0;
}

size_t Scheduler::queuedCount()
{
    RWLockBase::ReadLockSection read(m_queueLock);
    return m_queue->index.size();
}

bool Scheduler::currentJob(SchedulerJob& out)
{
    CriticalSectionGuard current(m_currentLock);
    if (!m_queue->current) return false;
    out = *m_queue->current;
    return true;
}

bool Scheduler::popNextJob(SchedulerJob& out)
{
    RWLockBase::WriteLockSection write(m_queueLock);
    if (!isRunning() || m_queue->index.empty()) return false;
    for (auto& [priority, jobs] : m_queue->byPriority)
        for (QueueNode& job : jobs) {
            if (!mayRunNow(job)) continue;
            // The record goes: its reference moves on with the job.
            out.manager = std::move(job.manager);
            out.entryId = job.entryId;
            out.kind = job.kind;
            out.priority = job.priority;
            eraseQueued(job);
            return true;
        }
    return false;
}

bool Scheduler::mayRunNow(const SchedulerJob& job)
{
    switch (job.kind) {
    case JobKind::Update:
    case JobKind::UpdateAndCheckAnalysis:
    case JobKind::ReadTag:
        // The file being recorded is not read until the recording ends.
        return engineEntryNotRecording(m_app, job.entryId);
    case JobKind::WriteTag:
        // Nobody may be reading the file while its tags are rewritten.
        return !engineEntryInUse(m_app, job.entryId);
    default: return true;
    }
}

// ---- removing jobs -------------------------------------------------------------------

bool Scheduler::runningJobMatches(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind,
                                  bool matchKindOnly)
{
    const std::optional<SchedulerJob>& running = m_queue->current;
    if (!running || running->kind != kind) return false;
    return matchKindOnly || (running->manager.get() == manager && running->entryId == entryId);
}

void Scheduler::dropRunningJob(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind,
                               bool matchKindOnly, bool wait)
{
    {
        CriticalSectionGuard current(m_currentLock);
        if (!runningJobMatches(manager, entryId, kind, matchKindOnly)) return;
        m_drop.store(1, std::memory_order_release);
        m_abort.store(1, std::memory_order_release);
    }
    if (wait) waitForWorkerStep();
}

void Scheduler::removeJob(const SmartPtr<ContentEntry>& entry, JobKind kind, bool wait)
{
    if (!entry) return;
    SmartPtr<ContentCollectionMgr> manager = entry->getManager();
    const uint32_t id = entry->getLocationId();
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        auto found = m_queue->index.find(keyOf(manager.get(), id, kind));
        if (found != m_queue->index.end()) eraseQueued(*found);
    }
    dropRunningJob(manager.get(), id, kind, false, wait);
}

void Scheduler::removeJobsOfKind(JobKind kind, bool wait)
{
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        auto it = m_queue->index.lower_bound(JobKey(int32_t(kind), 0, 0));
        while (it != m_queue->index.end() && it->kind == kind) eraseQueued(*it++);
    }
    dropRunningJob(nullptr, 0, kind, true, wait);
}

void Scheduler::replaceManager(const SmartPtr<ContentCollectionMgr>& from, const SmartPtr<ContentCollectionMgr>& to)
{
    if (from.get() == to.get()) return;
    RWLockBase::WriteLockSection write(m_queueLock);
    CriticalSectionGuard current(m_currentLock);
    // Only a live manager is held; a going one leaves the jobs without.
    SmartPtr<ContentCollectionMgr> target(to);
    std::vector<QueueNode*> moving;
    for (QueueNode& job : m_queue->index)
        if (job.manager.get() == from.get()) moving.push_back(&job);
    for (QueueNode* job : moving) {
        unlinkByPriority(*job);
        m_queue->index.erase(m_queue->index.iterator_to(*job));
        job->manager = target;
        decltype(m_queue->index)::insert_commit_data place;
        auto [found, isNew] = m_queue->index.insert_check(keyOf(target.get(), job->entryId, job->kind), place);
        if (isNew) {
            m_queue->index.insert_commit(*job, place);
            linkByPriority(*job);
            continue;
        }
        // The target has this job already: one job remains, with the higher
        // priority of the two.
        QueueNode& kept = *found;
        if (kept.priority < job->priority) {
            unlinkByPriority(kept);
            kept.priority = job->priority;
            linkByPriority(kept);
        }
        if (isAnalysisJobKind(kept.kind)) m_analysisCount.fetch_sub(1, std::memory_order_acq_rel);
        delete job;
    }
    if (m_queue->current && m_queue->current->manager.get() == from.get()) m_queue->current->manager = target;
}

void Scheduler::removeJobsOfOtherManagers()
{
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_app);
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        for (auto it = m_queue->index.begin(); it != m_queue->index.end();) {
            QueueNode& job = *it++;
            if (job.manager.get() != main.get()) eraseQueued(job);
        }
    }
    // A step working for an old manager ends its commit with it; that
    // manager's owner (often this thread) must apply the commits first.
    while (!m_workerLock.tryEnter()) {
        SmartPtr<ContentCollectionMgr> open = openCommitManager();
        if (!open || open.get() == main.get()) return;
        open->processCommits();
        Hcy::GP::sleepMs(kWaitStepMs);
    }
    m_workerLock.leave();
}

void Scheduler::suspendCurrentJob()
{
    m_drop.store(0, std::memory_order_release);
    m_abort.store(1, std::memory_order_release);
}

void Scheduler::clear()
{
    bool running;
    {
        CriticalSectionGuard current(m_currentLock);
        running = m_queue->current.has_value();
        if (running) {
            m_drop.store(0, std::memory_order_release);
            m_abort.store(1, std::memory_order_release);
        }
    }
    if (running) waitForAbortCleared();
    RWLockBase::WriteLockSection write(m_queueLock);
    m_queue->clear();
    m_analysisCount.store(0, std::memory_order_release);
}

void Scheduler::flush(int32_t minPriority)
{
    setRunning(true);
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        // The queue runs from the highest priority down: the ones to drop
        // are at its end.
        while (!m_queue->byPriority.empty() && m_queue->byPriority.rbegin()->first < minPriority)
            eraseQueued(m_queue->byPriority.rbegin()->second.front());
        {
            CriticalSectionGuard current(m_currentLock);
            if (m_queue->current && m_queue->current->priority < minPriority) {
                m_drop.store(1, std::memory_order_release);
                m_abort.store(1, std::memory_order_release);
            }
        }
        writeLog(kLogTrace,
                 formatText(String(u"Scheduler flushes %d entries..."), FormatArgument(int64_t(m_queue->index.size()))));
    }
    for (;;) {
        if (queuedCount() == 0 && m_workerLock.tryEnter()) {
            m_workerLock.leave();
            break;
        }
        pumpOpenCommit();
        Hcy::GP::sleepMs(kWaitStepMs);
    }
    writeLog(kLogTrace, std::string_view("Scheduler flush done."));
    clear();
}

// ---- waiting for the worker -------------------------------------------------------------

SmartPtr<ContentCollectionMgr> Scheduler::openCommitManager()
{
    CriticalSectionGuard current(m_currentLock);
    return m_openManager;
}

void Scheduler::pumpOpenCommit()
{
    // processCommits does nothing unless this is the manager's owner thread.
    if (SmartPtr<ContentCollectionMgr> open = openCommitManager()) open->processCommits();
}

void Scheduler::waitForWorkerStep()
{
    while (!m_workerLock.tryEnter()) {
        pumpOpenCommit();
        Hcy::GP::sleepMs(kWaitStepMs);
    }
    m_workerLock.leave();
}

void Scheduler::waitForAbortCleared()
{
    while (m_abort.load(std::memory_order_acquire)) {
        pumpOpenCommit();
        Hcy::GP::sleepMs(kWaitStepMs);
    }
}

// ---- the worker step ------------------------------------------------------------------

void Scheduler::reportProgress(const String& text)
{
    CriticalSectionGuard progress(m_progressLock);
    if (!m_progress) return;
    m_progress->setText(text);
    m_progress->setRange(100);
    m_progress->setPosition(0);
}

String Scheduler::describeJob(const SchedulerJob& job)
{
    const KindInfo* info = infoOf(job.kind);
    if (!info) return String();
    String text(info->text);
    text += u" ";
    if (job.manager && job.manager->containsEntry(job.entryId)) {
        String name;
        LocationRegistry::instance().getLocation(job.entryId).getFileName(name, true);
        text += name;
    }
    return text;
}

void Scheduler::workerFunc(void*)
{
    CriticalSectionGuard worker(m_workerLock);
    const int64_t start = Hcy::GP::queryPerformanceCounter();
    uint32_t done = 0;
    while (!m_abort.load(std::memory_order_acquire)) {
        const uint32_t remaining = analysisCount();
        SchedulerJob job;
        if (!popNextJob(job)) break;
        {
            CriticalSectionGuard current(m_currentLock);
            m_queue->current = job;
        }
        const String description = describeJob(job);
        logJob(kLogTrace, u"Scheduler executes: %1%", description);
        reportProgress(description + formatProgress(done, remaining, start));
        executeJob(job, m_abort);
        if (isAnalysisJobKind(job.kind)) ++done;
        {
            CriticalSectionGuard current(m_currentLock);
            m_queue->current.reset();
        }
        if (m_abort.load(std::memory_order_acquire)) {
            logJob(kLogTrace, u"Scheduler aborts: %1%", description);
            if (!m_drop.load(std::memory_order_acquire)) addJob(job.manager, job.entryId, job.kind, job.priority, true);
            break;
        }
        logJob(kLogTrace, u"Scheduler completed: %1%", description);
    }
    endOpenCommit("ContentCollectionMgr::endCommit() called in workerFunc()");
    m_abort.store(0, std::memory_order_release);
    m_drop.store(0, std::memory_order_release);
    reportProgress(String());
}

void Scheduler::endOpenCommit(const char* logLine)
{
    SmartPtr<ContentCollectionMgr> open;
    {
        CriticalSectionGuard current(m_currentLock);
        if (m_openKind == 0 || !m_openManager) {
            m_openKind = 0;
            return;
        }
        open = m_openManager;
    }
    writeLog(kLogDebug, std::string_view(logLine));
    // Waits until the manager's owner has applied the commits; the manager
    // stays named meanwhile, so that a waiting caller on that owner thread
    // knows whom to pump.
    open->endCommit(m_queue->openHandle);
    CriticalSectionGuard current(m_currentLock);
    m_openKind = 0;
    m_openManager.reset();
}

void Scheduler::openCommitFor(const SchedulerJob& job)
{
    if (m_openKind == int32_t(job.kind) && m_openManager.get() == job.manager.get()) return;
    endOpenCommit("ContentCollectionMgr::endCommit() called in executeJob()");
    if (job.kind == JobKind(0) || !job.manager) return;
    writeLog(kLogDebug, std::string_view("ContentCollectionMgr::beginCommit() called in executeJob()"));
    job.manager->beginCommit(m_queue->openHandle);
    CriticalSectionGuard current(m_currentLock);
    m_openManager = job.manager;
    m_openKind = int32_t(job.kind);
}

void Scheduler::commitTrack(const SmartPtr<ContentEntryTrack>& track, uint8_t flags)
{
    SmartPtr<ContentCollectionMgr> open = openCommitManager();
    if (open) open->applyChange(m_queue->openHandle, track, flags);
}

bool Scheduler::executeJob(const SchedulerJob& job, const std::atomic<uint8_t>& abort)
{
    SmartPtr<ContentEntry> entry = job.manager ? job.manager->lookupEntryCopy(job.entryId) : nullptr;
    if (!entry || abort.load(std::memory_order_acquire)) return true;
    openCommitFor(job);
    // A copy whose count cannot be taken any more is skipped.
    SmartPtr<ContentEntryTrack> track = entry->asTrack();
    if (!track) return true;
    constexpr uint8_t kRefreshFlags =
        ContentCollectionMgr::CommitNoUpkeep | ContentCollectionMgr::CommitOnlyIfPresent;
    switch (job.kind) {
    case JobKind::Verify:
        // The copy is checked here and committed: the manager's own check
        // works on its owner thread only, and this is the background thread.
        track->checkFile(false);
        commitTrack(track, kRefreshFlags);
        break;
    case JobKind::Update:
    case JobKind::UpdateAndCheckAnalysis: {
        bool changed = false;
        if (!track->isVerified()) {
            track->checkFile(false);
            changed = true;
        }
        if (track->isPresent() && !track->isFileStampCurrent()) {
            track->refresh(false, false, -1);
            commitTrack(track, kRefreshFlags);
        } else if (changed) {
            commitTrack(track, kRefreshFlags);
        }
        if (job.kind == JobKind::UpdateAndCheckAnalysis && !track->hasStripeAndTransients())
            addJob(job.manager, job.entryId, JobKind::Analyze, kMissingAnalysisPriority, true);
        break;
    }
    case JobKind::ReadTag:
        if (track->readTags(false) == ContentEntryTrack::TagDone) commitTrack(track, kRefreshFlags);
        break;
    case JobKind::WriteTag:
        if (track->writeTags(false) == ContentEntryTrack::TagDone) commitTrack(track, kRefreshFlags);
        break;
    case JobKind::Analyze:
    case JobKind::AnalyzeQuiet:
        // The analyzer commits its own results.
        runAnalyzer(job, abort, job.kind == JobKind::AnalyzeQuiet, true, !track->hasPerceivedDb());
        break;
    case JobKind::DetectGain:
    case JobKind::DetectBpm:
        if (!track->hasStripeAndTransients()) {
            runAnalyzer(job, abort, false, false, false);
            // A stopped analysis stored nothing: the job ends here (and is
            // queued again unless it was dropped).
            if (abort.load(std::memory_order_acquire)) break;
            // Go on with what the analyzer committed.
            entry = job.manager->lookupEntryCopy(job.entryId);
            track = entry ? entry->asTrack() : nullptr;
            if (!track) break;
        }
        if (job.kind == JobKind::DetectBpm) {
            if (track->detectBpm(0.0f, false, false, false))
                commitTrack(track, ContentCollectionMgr::CommitOnlyIfPresent);
        } else if (track->hasAnalyzedDb()) {
            track->setPerceivedDb(track->getAnalyzedDb());
            commitTrack(track, ContentCollectionMgr::CommitOnlyIfPresent);
        }
        break;
    default: break;
    }
    return true;
}

void Scheduler::runAnalyzer(const SchedulerJob& job, const std::atomic<uint8_t>& abort, bool quiet, bool detectBpm,
                            bool forceLoudness)
{
    if (!m_analyzer) return;
    // The analysis reports to the worker's indicator while it runs.
    m_analyzer->setProgressSink(getProgressSink());
    m_analyzer->analyzeTrack(job.manager, job.entryId, &abort, quiet, detectBpm, forceLoudness);
    m_analyzer->setProgressSink(nullptr);
}
