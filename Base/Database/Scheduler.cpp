#include "Base/Database/Scheduler.h"

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/unordered_set.hpp>

#include <array>
#include <bit>
#include <functional>
#include <map>
#include <optional>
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

// The job index's key: kind, entry id, manager address.
struct JobKey {
    int32_t kind;
    uint32_t entryId;
    uintptr_t manager;
    bool operator==(const JobKey&) const = default;
};

JobKey keyOf(const ContentCollectionMgr* manager, uint32_t entryId, JobKind kind)
{
    return {int32_t(kind), entryId, reinterpret_cast<uintptr_t>(manager)};
}

struct HashJobKey {
    size_t operator()(const JobKey& k) const
    {
        // Entry ids run in sequence and managers sit apart in memory: mixed,
        // so that the low bits (the bucket) depend on all of them.
        uint64_t h = (uint64_t(k.entryId) << 32 | uint32_t(k.kind)) ^ (uint64_t(k.manager) >> 4) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return size_t(h);
    }
};

void logJob(int32_t level, const char16_t* format, const String& description)
{
    writeLog(level, formatText(String(format), description));
}

namespace bi = boost::intrusive;
using IndexHook = bi::unordered_set_member_hook<bi::link_mode<bi::normal_link>>;
using ListHook = bi::list_member_hook<bi::link_mode<bi::normal_link>>;

} // namespace

// A queued job: one record linked into both the index and the priority
// queue, so that queueing a job costs one allocation and taking it none.
struct Scheduler::QueueNode : SchedulerJob {
    IndexHook byKey;
    ListHook inPriority;
};

namespace {

struct KeyOfNode {
    using type = JobKey;
    type operator()(const SchedulerJob& job) const { return keyOf(job.manager.get(), job.entryId, job.kind); }
};

} // namespace

struct Scheduler::Queue {
    // The jobs by descending priority: the jobs of one priority in a list, in the
    // order they were linked, so that equal priorities run first in, first out.
    // The priorities the kinds use (0 to 255) each have a list of their own and
    // a bit that says whether it holds a job, so that linking a job, unlinking it
    // and finding the first one touch no tree and allocate nothing; the rare
    // priorities outside that range are kept in an ordered map.
    class PriorityLists {
    public:
        using SamePriority = bi::list<QueueNode,
                                      bi::member_hook<QueueNode, ListHook, &QueueNode::inPriority>,
                                      bi::constant_time_size<false>>;

        void link(QueueNode& job)
        {
            if (isSmall(job.priority)) {
                m_small[size_t(job.priority)].push_back(job);
                m_used[size_t(job.priority) / 64] |= uint64_t(1) << (job.priority % 64);
            } else {
                m_other[job.priority].push_back(job);
            }
        }

        void unlink(QueueNode& job)
        {
            if (isSmall(job.priority)) {
                SamePriority& jobs = m_small[size_t(job.priority)];
                jobs.erase(jobs.iterator_to(job));
                if (jobs.empty()) m_used[size_t(job.priority) / 64] &= ~(uint64_t(1) << (job.priority % 64));
            } else {
                auto bucket = m_other.find(job.priority);
                bucket->second.erase(bucket->second.iterator_to(job));
                if (bucket->second.empty()) m_other.erase(bucket);
            }
        }

        // Calls `take` with each job from the highest priority down until it
        // returns true; true when it did.
        template <class Take>
        bool findFirst(Take take)
        {
            auto it = m_other.begin();
            for (; it != m_other.end() && it->first > kSmallPriorities - 1; ++it)
                for (QueueNode& job : it->second)
                    if (take(job)) return true;
            for (int word = int(m_used.size()) - 1; word >= 0; --word) {
                for (uint64_t bits = m_used[size_t(word)]; bits != 0;) {
                    const int top = 63 - std::countl_zero(bits);
                    bits &= ~(uint64_t(1) << top);
                    for (QueueNode& job : m_small[size_t(word * 64 + top)])
                        if (take(job)) return true;
                }
            }
            for (; it != m_other.end(); ++it)
                for (QueueNode& job : it->second)
                    if (take(job)) return true;
            return false;
        }

        // The first job of the lowest priority; null when there is none.
        QueueNode* lowest()
        {
            if (!m_other.empty() && m_other.rbegin()->first < 0) return &m_other.rbegin()->second.front();
            for (size_t word = 0; word < m_used.size(); ++word)
                if (m_used[word] != 0) return &m_small[word * 64 + size_t(std::countr_zero(m_used[word]))].front();
            return m_other.empty() ? nullptr : &m_other.rbegin()->second.front();
        }

        // Forgets every job (their records are freed by the index).
        void clear()
        {
            for (SamePriority& jobs : m_small) jobs.clear();
            m_used = {};
            for (auto& [priority, jobs] : m_other) jobs.clear();
            m_other.clear();
        }

    private:
        static constexpr int32_t kSmallPriorities = 256;
        static bool isSmall(int32_t priority) { return priority >= 0 && priority < kSmallPriorities; }

        std::array<SamePriority, kSmallPriorities> m_small;
        std::array<uint64_t, kSmallPriorities / 64> m_used{};
        std::map<int32_t, SamePriority, std::greater<int32_t>> m_other;
    };

    using Index = bi::unordered_set<QueueNode, bi::member_hook<QueueNode, IndexHook, &QueueNode::byKey>,
                                    bi::key_of_value<KeyOfNode>, bi::hash<HashJobKey>, bi::power_2_buckets<true>>;
    static constexpr size_t kInitialBuckets = 64;

    Queue() : buckets(kInitialBuckets), index(Index::bucket_traits(buckets.data(), buckets.size())) {}

    // At most one job per (kind, entry id, manager), found by hashing: a
    // tree over the jobs cost a walk through a large queue's nodes for every
    // job queued. The buckets double when the jobs outnumber them.
    std::vector<Index::bucket_type> buckets;
    Index index;
    PriorityLists byPriority;
    std::optional<SchedulerJob> current;
    ContentCollectionMgr::CommitHandle openHandle;

    // Before a job joins the index.
    void makeRoom()
    {
        if (index.size() < buckets.size()) return;
        std::vector<Index::bucket_type> larger(buckets.size() * 2);
        index.rehash(Index::bucket_traits(larger.data(), larger.size()));
        buckets.swap(larger);
    }

    void clear()
    {
        byPriority.clear();
        index.clear_and_dispose([](QueueNode* node) { delete node; });
        if (buckets.size() > kInitialBuckets) {
            std::vector<Index::bucket_type> small(kInitialBuckets);
            index.rehash(Index::bucket_traits(small.data(), small.size()));
            buckets.swap(small);
        }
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
    {
        CriticalSectionGuard progress(m_progressLock);
        m_running.store(running, std::memory_order_release);
    }
    if (running && m_workHook) m_workHook();
}

bool Scheduler::isRunning() { return m_running.load(std::memory_order_acquire); }

// ---- the queue ---------------------------------------------------------------------

void Scheduler::linkByPriority(QueueNode& job) { m_queue->byPriority.link(job); }

void Scheduler::unlinkByPriority(QueueNode& job) { m_queue->byPriority.unlink(job); }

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
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        queueLocked(manager, entryId, kind, priority, preempt);
    }
    if (m_workHook) m_workHook();
    return true;
}

void Scheduler::queueLocked(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind,
                            int32_t priority, bool preempt)
{
    // Only a live manager is held; a going one leaves the job without.
    SmartPtr<ContentCollectionMgr> held(manager);
    m_queue->makeRoom();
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
    return m_queue->byPriority.findFirst([&](QueueNode& job) {
        if (!mayRunNow(job)) return false;
        // The record goes: its reference moves on with the job.
        out.manager = std::move(job.manager);
        out.entryId = job.entryId;
        out.kind = job.kind;
        out.priority = job.priority;
        eraseQueued(job);
        return true;
    });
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
        for (auto it = m_queue->index.begin(); it != m_queue->index.end();) {
            QueueNode& job = *it++;
            if (job.kind == kind) eraseQueued(job);
        }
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
    // The jobs to drop go before running is switched on: the worker, woken
    // by the switch, must not take one of them first.
    {
        RWLockBase::WriteLockSection write(m_queueLock);
        // The queue runs from the highest priority down: the ones to drop
        // are at its end.
        while (QueueNode* lowest = m_queue->byPriority.lowest()) {
            if (lowest->priority >= minPriority) break;
            eraseQueued(*lowest);
        }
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
    setRunning(true);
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

Scheduler::HoldWorker::HoldWorker(Scheduler& scheduler) : m_scheduler(scheduler)
{
    while (!m_scheduler.m_workerLock.tryEnter()) {
        m_scheduler.pumpOpenCommit();
        Hcy::GP::sleepMs(kWaitStepMs);
    }
}

Scheduler::HoldWorker::~HoldWorker() { m_scheduler.m_workerLock.leave(); }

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
