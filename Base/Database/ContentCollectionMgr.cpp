#include "Base/Database/ContentCollectionMgr.h"

#include "Base/Utils/LockedCountMap.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/LockedCountMap.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DateTime.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;
using Hcy::GP::ThreadId;

namespace {

// The source file the manager's check failures name, and their lines;
// callers match them.
constexpr const char* kCheckSource = "..\\Base\\Database\\ContentCollectionMgr";
constexpr int32_t kForeignCommitRefusedLine = 1040;
constexpr int32_t kForeignListCommitRefusedLine = 1531;

constexpr int32_t kReservedCommits = 16;
// How often a thread waiting for its commits looks at its counter.
constexpr uint32_t kCommitPollMs = 20;

// The calling thread's identity, read from the system once per thread: the
// owner test runs for every row a list resolves.
const ThreadId& callingThread()
{
    thread_local const ThreadId self = ThreadId::current();
    return self;
}

} // namespace

// ---- creation ---------------------------------------------------------------------

SmartPtr<ContentCollectionMgr> ContentCollectionMgr::create(IAppBase* context, bool acceptForeignCommits,
                                                            ThreadId owner)
{
    RefPtr<ContentCollectionMgr> made(new ContentCollectionMgr(context, acceptForeignCommits, owner));
    return SmartPtr<ContentCollectionMgr>(made.get());
}

ContentCollectionMgr::ContentCollectionMgr(IAppBase* context, bool acceptForeignCommits, ThreadId owner)
    : m_context(context),
      m_acceptForeignCommits(acceptForeignCommits),
      m_rootNode(nullptr, PlaylistTreeNode::Folder, u"$ROOT")
{
    setOwnerThread(owner.handle ? owner : callingThread());
    m_entryCommits.reserve(kReservedCommits);
    m_entryCommits.setGrowthMode(decltype(m_entryCommits)::GrowDouble);
    m_listCommits.reserve(kReservedCommits);
    m_listCommits.setGrowthMode(decltype(m_listCommits)::GrowDouble);
    // The forced first reference lives only until the counted member holds
    // the new collection.
    RefPtr<ContentCollection> made(new ContentCollection(context, this));
    m_collection = made.get();
}

ContentCollectionMgr::~ContentCollectionMgr()
{
    // No foreign commit may land in a queue after it was discarded for the
    // last time: nobody would apply it, and its caller would wait forever.
    m_closing.store(true, std::memory_order_seq_cst);
    while (m_foreignPushes.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    {
        CriticalSectionGuard tables(m_tableLock);
        CriticalSectionGuard lists(m_listLock);
        clear(false);
        // The collection may outlive the manager (its entries' holders reach
        // it); it must not lead them back to a deleted manager.
        if (ContentCollection* collection = m_collection.get()) collection->detachManager();
        m_collection.reset();
        m_entryCommits.releaseAll();
        m_listCommits.releaseAll();
    }
}

ThreadId ContentCollectionMgr::getOwnerThread() const
{
    // Sequentially consistent, as OwnerRead needs (on the common machines a
    // load costs no more so).
    ThreadId owner;
    owner.handle = m_ownerHandle.load(std::memory_order_seq_cst);
    owner.id = m_ownerId.load(std::memory_order_seq_cst);
    return owner;
}

void ContentCollectionMgr::setOwnerThread(const ThreadId& owner)
{
    // Handles of live threads are never null, so the ids decide: a reader
    // meets either the old owner or the new one.
    m_ownerId.store(owner.id, std::memory_order_seq_cst);
    m_ownerHandle.store(owner.handle, std::memory_order_seq_cst);
}

ThreadId ContentCollectionMgr::borrowOwnership()
{
    const ThreadId previous = getOwnerThread();
    setOwnerThread(callingThread());
    waitForOwnerReads();
    return previous;
}

void ContentCollectionMgr::handBackOwnership(const ThreadId& previousOwner) { setOwnerThread(previousOwner); }

ContentCollectionMgr::OwnerRead::OwnerRead(const ContentCollectionMgr& manager)
    : m_manager(manager), m_owner(manager.isOwnerThread())
{
    if (!m_owner) return;
    // Counted first, the owner read again after: a file operation changes
    // the owner before it reads the count, so one of the two sees the other
    // (every step sequentially consistent).
    m_manager.m_ownerReads.fetch_add(1, std::memory_order_seq_cst);
    m_owner = m_manager.isOwnerThread();
    if (!m_owner) m_manager.m_ownerReads.fetch_sub(1, std::memory_order_seq_cst);
}

ContentCollectionMgr::OwnerRead::~OwnerRead()
{
    if (m_owner) m_manager.m_ownerReads.fetch_sub(1, std::memory_order_seq_cst);
}

void ContentCollectionMgr::waitForOwnerReads() const
{
    // An owner read is a map look-up and perhaps one entry's copy.
    while (m_ownerReads.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

bool ContentCollectionMgr::isOwnerThread() const { return getOwnerThread().equals(callingThread()); }

void ContentCollectionMgr::addSink(ContentCollectionMgrSink* sink) { m_sinks.addSink(sink); }

void ContentCollectionMgr::removeSink(ContentCollectionMgrSink* sink) { m_sinks.removeSink(sink); }

// ---- lookups ----------------------------------------------------------------------

namespace {

void resetChangeTracking(ContentEntry& entry)
{
    entry.commitLocationId();
    entry.clearChangedAttributes();
}

} // namespace

SmartPtr<ContentEntry> ContentCollectionMgr::lookupEntry(uint32_t id)
{
    SmartPtr<ContentEntry> entry;
    {
        OwnerRead read(*this);
        if (!read.isOwner()) return lookupEntryCopy(id);
        entry = m_collection->getEntry(id);
        if (entry) resetChangeTracking(*entry);
    }
    return entry;
}

SmartPtr<ContentEntry> ContentCollectionMgr::lookupEntryCopy(uint32_t id)
{
    SmartPtr<ContentEntry> copy;
    {
        // The owner writes the entries under tableLock; on its own thread it
        // reads them without.
        OwnerRead read(*this);
        CriticalSectionGuard tables(read.isOwner() ? nullptr : &m_tableLock);
        SmartPtr<ContentEntry> live = m_collection->getEntry(id);
        if (live) copy = live->clone();
    }
    if (copy) resetChangeTracking(*copy);
    return copy;
}

void ContentCollectionMgr::readEntries(const std::vector<uint32_t>& ids,
                                       const std::function<void(size_t, const ContentEntry*)>& visit)
{
    OwnerRead read(*this);
    CriticalSectionGuard tables(read.isOwner() ? nullptr : &m_tableLock);
    m_collection->readEntries(ids, visit);
}

SmartPtr<ContentEntry> ContentCollectionMgr::lookupEntryOwnerOnly(uint32_t id)
{
    SmartPtr<ContentEntry> entry;
    {
        OwnerRead read(*this);
        if (!read.isOwner()) return nullptr;
        entry = m_collection->getEntry(id);
        if (entry) resetChangeTracking(*entry);
    }
    return entry;
}

bool ContentCollectionMgr::isStoredEntryCounted(uint32_t id, const LockedCountMap& uses)
{
    OwnerRead read(*this);
    CriticalSectionGuard tables(read.isOwner() ? nullptr : &m_tableLock);
    const SmartPtr<ContentEntry>& entry = m_collection->getEntry(id);
    if (!entry) return false;
    // Holders count the track object they hold: its address is the key.
    if (entry->getType() == ContentEntryTypeTrack)
        return uses.isInUse(static_cast<const ContentEntryTrack*>(entry.get()));
    return uses.isInUse(entry.get());
}

bool ContentCollectionMgr::containsEntry(uint32_t id)
{
    OwnerRead read(*this);
    CriticalSectionGuard tables(read.isOwner() ? nullptr : &m_tableLock);
    return m_collection->contains(id);
}

int32_t ContentCollectionMgr::countEntries()
{
    OwnerRead read(*this);
    return read.isOwner() ? int32_t(m_collection->size()) : 0;
}

// ---- commits ----------------------------------------------------------------------

void ContentCollectionMgr::beginCommit(CommitHandle& handle)
{
    handle.pending.store(0, std::memory_order_release);
    handle.lost.store(0, std::memory_order_release);
}

bool ContentCollectionMgr::beginForeignPush(CommitHandle& handle)
{
    // Counted before the closing flag is read, and the destructor sets the
    // flag before it reads the count: one of the two sees the other.
    m_foreignPushes.fetch_add(1, std::memory_order_seq_cst);
    // A manager whose count reached 0 is queued for deletion: no pump will
    // run for it again.
    if (!m_closing.load(std::memory_order_seq_cst) && getRefCount() > 0) return true;
    endForeignPush();
    handle.lost.fetch_add(1, std::memory_order_acq_rel);
    writeLog(kLogWarning, std::string_view("ContentCollectionMgr: a change handed in while the manager goes was refused"));
    return false;
}

template <class Commit>
bool ContentCollectionMgr::queueForeignCommit(CommitHandle& handle, Hcy::GP::PreAllocatedAtomicStack<Commit>& queue,
                                              Commit&& commit, const char* refusal, int32_t refusalLine)
{
    if (!m_acceptForeignCommits) {
        RTCheck(refusal, kCheckSource, refusalLine);
        handle.lost.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    if (!beginForeignPush(handle)) return false;
    handle.pending.fetch_add(1, std::memory_order_acq_rel);
    const bool queued = queue.push(std::move(commit));
    endForeignPush();
    if (!queued) {
        // Only when the heap refused a node: the caller must not wait for it.
        handle.pending.fetch_sub(1, std::memory_order_acq_rel);
        handle.lost.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

bool ContentCollectionMgr::applyChange(CommitHandle& handle, const SmartPtr<ContentEntry>& entry, uint8_t flags)
{
    if (!entry) return false;
    if (isOwnerThread()) {
        handle.pending.fetch_add(1, std::memory_order_acq_rel);
        ContentEntryCommit commit{&handle, entry, flags};
        applyEntryCommit(commit);
        return true;
    }
    return queueForeignCommit(handle, m_entryCommits, ContentEntryCommit{&handle, entry, flags},
                              "a foreign commit on a manager that accepts none", kForeignCommitRefusedLine);
}

bool ContentCollectionMgr::applyListChange(CommitHandle& handle, const SmartPtr<ContentList>& list)
{
    if (!list || list->getPath().empty()) return false;
    if (isOwnerThread()) {
        handle.pending.fetch_add(1, std::memory_order_acq_rel);
        ContentListCommit commit{&handle, list->getPath(), list};
        // The copy into the live list may hand entries in, which takes
        // tableLock: taken here first, in the order every thread keeps. A
        // running query is aborted, not paused.
        CriticalSectionGuard tables(m_tableLock);
        applyListCommit(commit);
        return true;
    }
    return queueForeignCommit(handle, m_listCommits, ContentListCommit{&handle, list->getPath(), list},
                              "a foreign list commit on a manager that accepts none", kForeignListCommitRefusedLine);
}

bool ContentCollectionMgr::endCommit(CommitHandle& handle)
{
    if (isOwnerThread()) {
        notifyEntryChanges();
        notifyListChanges();
    } else {
        // Only the handle from here on: a manager that discarded the
        // commits while it went may be gone by the time the wait ends.
        while (handle.pending.load(std::memory_order_acquire) != 0) Hcy::GP::sleepMs(kCommitPollMs);
    }
    return handle.lost.load(std::memory_order_acquire) == 0;
}

bool ContentCollectionMgr::commitChange(const SmartPtr<ContentEntry>& entry, uint8_t flags)
{
    CommitHandle handle;
    beginCommit(handle);
    const bool handedIn = applyChange(handle, entry, flags);
    return endCommit(handle) && handedIn;
}

bool ContentCollectionMgr::commitListChange(const SmartPtr<ContentList>& list)
{
    CommitHandle handle;
    beginCommit(handle);
    const bool handedIn = applyListChange(handle, list);
    return endCommit(handle) && handedIn;
}

void ContentCollectionMgr::processCommits()
{
    // The queues' heads first: the pump runs every tick, and an idle
    // collection leaves it at these loads (the owner's thread is the more
    // costly question).
    const bool deselections = m_deselectionsPending.load(std::memory_order_acquire);
    if (!deselections && m_entryCommits.empty() && m_listCommits.empty()) return;
    if (!isOwnerThread()) return;
    if (deselections) applyDeselections();
    if (m_entryCommits.empty() && m_listCommits.empty()) return;
    // The order every thread keeps: tableLock before listLock (clear, the
    // destructor and file operations take both on whatever thread runs
    // them; holding listLock while waiting for tableLock could deadlock with
    // them). Neither is waited for: a busy lock means the next tick.
    // A running list query is paused for the entry commits, never while a
    // lock is held: it may need one of them before it next looks at the
    // pause request. List commits abort it instead.
    const bool pause = !m_entryCommits.empty();
    // A running query waits for the pause: when a lock is busy already, the
    // tick ends at once rather than after making the query stop for nothing.
    if (pause && m_queryCount.load(std::memory_order_acquire) > 0 && !locksLookFree()) return;
    if (pause) pauseRunningQuery();
    bool appliedEntries = false, appliedLists = false;
    // What changed leaves the records while the locks are held: after them,
    // another thread may hold them for long (a file operation), and the
    // pump never waits.
    std::vector<uint32_t> changedEntries;
    std::set<String> changedLists;
    if (m_tableLock.tryEnter()) {
        if (m_listLock.tryEnter()) {
            struct Leave {
                Hcy::GP::CriticalSection& table;
                Hcy::GP::CriticalSection& list;
                ~Leave()
                {
                    list.leave();
                    table.leave();
                }
            } leave{m_tableLock, m_listLock};
            // Entry commits that arrived after the look above wait for the
            // next tick: they must not pause the query under the locks.
            if (pause) {
                m_entryCommits.drainInOrder([&](ContentEntryCommit& commit) {
                    appliedEntries = true;
                    applyEntryCommit(commit);
                });
            }
            m_listCommits.drainInOrder([&](ContentListCommit& commit) {
                appliedLists = true;
                applyListCommit(commit);
            });
            if (appliedEntries) changedEntries.swap(m_changedEntryIds);
            if (appliedLists) changedLists.swap(m_changedListPaths);
        } else {
            m_tableLock.leave();
        }
    }
    if (pause) resumeRunningQuery();
    notifyEntriesChanged(std::move(changedEntries));
    if (!changedLists.empty()) notifyListsChanged(changedLists);
}

bool ContentCollectionMgr::locksLookFree()
{
    if (!m_tableLock.tryEnter()) return false;
    const bool free = m_listLock.tryEnter();
    if (free) m_listLock.leave();
    m_tableLock.leave();
    return free;
}

// The change records are guarded by listLock: the owner adds to them, and
// clear, which any thread may run, empties them.

void ContentCollectionMgr::recordEntryChange(uint32_t id)
{
    m_entryChanges.fetch_add(1, std::memory_order_acq_rel);
    CriticalSectionGuard lists(m_listLock);
    m_changedEntryIds.push_back(id);
}

void ContentCollectionMgr::notifyEntryChanges()
{
    // A listener may commit again: what it changes is told next time.
    std::vector<uint32_t> changed;
    {
        CriticalSectionGuard lists(m_listLock);
        changed.swap(m_changedEntryIds);
    }
    notifyEntriesChanged(std::move(changed));
}

void ContentCollectionMgr::notifyProgress(int32_t phase, float percent)
{
    m_sinks.notify([&](void* sink) { static_cast<ContentCollectionMgrSink*>(sink)->onProgress(phase, percent); });
}

void ContentCollectionMgr::notifyListChanges()
{
    std::set<String> changed;
    {
        CriticalSectionGuard lists(m_listLock);
        changed.swap(m_changedListPaths);
    }
    if (!changed.empty()) notifyListsChanged(changed);
}

void ContentCollectionMgr::notifyEntriesChanged(std::vector<uint32_t> changed)
{
    if (changed.empty()) return;
    // The ordered set the listeners take, built once from sorted ids (each
    // node goes in at the end, with no search), rather than searched into
    // id by id as the commits come: a pump of thousands of commits paid more
    // for that than for anything else it does beside storing.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    const std::set<uint32_t> ids(changed.begin(), changed.end());
    m_sinks.notify([&](void* sink) { static_cast<ContentCollectionMgrSink*>(sink)->onEntriesChanged(ids); });
}

void ContentCollectionMgr::notifyListsChanged(const std::set<String>& paths)
{
    m_sinks.notify([&](void* sink) { static_cast<ContentCollectionMgrSink*>(sink)->onListsChanged(paths); });
}

void ContentCollectionMgr::notifySelectionChanged(const String& path, int32_t row, bool selected)
{
    m_sinks.notify([&](void* sink) {
        static_cast<ContentCollectionMgrSink*>(sink)->onListSelectionChanged(path, row, selected);
    });
}

namespace {

// Decrements the handle's pending count however a commit ends, so that its
// caller never waits for a commit that is gone.
struct CommitDone {
    ContentCollectionMgr::CommitHandle* handle;
    ~CommitDone()
    {
        if (handle) handle->pending.fetch_sub(1, std::memory_order_acq_rel);
    }
};

} // namespace

void ContentCollectionMgr::applyEntryCommit(ContentEntryCommit& commit)
{
    CommitDone done{commit.handle};

    ContentEntry& entry = *commit.entry;
    const uint32_t id = entry.getLocationId();
    const uint32_t previous = entry.getCommittedLocationId();

    if ((commit.flags & CommitOnlyIfPresent) && !m_collection->contains(previous)) return;

    const ContentCollection* ownCollection = entry.getCollection();
    if (ownCollection && ownCollection->isManagedBy(this) && previous != 0 && previous != id)
        rekeyEntry(previous, id);

    // One look into the entry map: a stored entry is never empty, and the
    // store below finds the same node warm.
    const ContentEntry* const present = m_collection->getEntry(id).get();
    const bool isNew = present == nullptr;
    if (present != &entry) {
        pauseRunningQuery();
        {
            CriticalSectionGuard tables(m_tableLock);
            m_collection->storeEntry(commit.entry, true, isNew && !isFileOperationActive() && m_optionB,
                                     !isNew && m_coverArtOnlyUpdates, (commit.flags & CommitAdopt) != 0);
            if (isNew) queueNewTrackJobs(id, commit.flags);
            if (isNew && m_collectionListEnabled.load(std::memory_order_acquire)) {
                CriticalSectionGuard lists(m_listLock);
                SmartPtr<ContentEntry> stored = m_collection->getEntry(id);
                if (m_collectionList && stored) m_collectionList->insertEntry(stored, -1, false, false, nullptr, 0);
            }
        }
        resumeRunningQuery();
    }

    if (commit.flags & CommitTouch) {
        // A write of a stored entry: other threads copy it under tableLock.
        CriticalSectionGuard tables(m_tableLock);
        SmartPtr<ContentEntry> stored = m_collection->getEntry(id);
        if (SmartPtr<ContentEntryTrack> track = stored ? stored->asTrack() : nullptr) {
            Hcy::GP::DateTime now;
            Hcy::GP::DateTime::now(now);
            track->setModifiedDate(Hcy::GP::DateTime::dateKey(now.year, now.month, now.day));
            track->setModifiedTime(now.secondsOfDay);
            // The collection's values are newer than the file's tags now.
            track->requestTagWrite();
        }
    } else if (!isNew && m_optionA && !(commit.flags & CommitNoUpkeep)) {
        CriticalSectionGuard tables(m_tableLock);
        SmartPtr<ContentEntry> stored = m_collection->getEntry(id);
        SmartPtr<ContentEntryTrack> track = stored ? stored->asTrack() : nullptr;
        if (track && !track->areTagsInSync()) track->requestTagWrite();
    }
    recordEntryChange(id);
}

void ContentCollectionMgr::queueNewTrackJobs(uint32_t id, uint8_t flags)
{
    SmartPtr<ContentEntry> stored = m_collection->getEntry(id);
    SmartPtr<ContentEntryTrack> track = stored ? stored->asTrack() : nullptr;
    if (!track) return;
    if (m_optionC && !m_optionA) track->checkFile(true);
    if ((flags & CommitTouch) || !m_optionA) return;
    // A read left pending by the last run, then the file facts of a track
    // that never had them.
    track->resumePendingTagRead();
    if (track->getModifiedDate() < 1 || track->getModifiedTime() < 1)
        track->refresh(true, m_autoAnalyze, m_newTrackJobPriority);
}

void ContentCollectionMgr::rekeyEntry(uint32_t oldId, uint32_t newId)
{
    {
        CriticalSectionGuard lists(m_listLock);
        const bool present = m_collection->contains(newId);
        // Lists made with the creation flag ("$COLLECTION") already hold a
        // row for an id the collection has: they keep the old rows, which
        // leave with the old entry.
        for (auto& [path, node] : m_listRegistry) {
            if (node->kind() != PlaylistTreeNode::List) continue;
            SmartPtr<ContentList> list = node->list();
            if (list && (list->getCreationFlag() == 0 || !present)) list->replaceKey(oldId, newId);
        }
    }
    // A write of the entry map like any other: lookups on other threads see
    // it before or after, never half done.
    CriticalSectionGuard tables(m_tableLock);
    m_collection->rekeyEntry(oldId, newId);
}

void ContentCollectionMgr::applyListCommit(ContentListCommit& commit)
{
    CommitDone done{commit.handle};
    CriticalSectionGuard lists(m_listLock);
    if (PlaylistTreeNode* node = findByKey(commit.path)) {
        // The rows a running query works through are replaced.
        abortRunningQuery();
        SmartPtr<ContentList> live = node->list();
        if (commit.list && live && live.get() != commit.list.get()) commit.list->copyTo(live, false, nullptr);
    }
    m_changedListPaths.insert(commit.path);
}

bool ContentCollectionMgr::updatePlayStateFlags(uint32_t id, uint32_t mask, bool set)
{
    if (!isOwnerThread()) return false;
    SmartPtr<ContentEntry> entry = m_collection->getEntry(id);
    SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
    if (!track) return false;
    {
        // A write of a stored entry: other threads copy it under tableLock.
        CriticalSectionGuard tables(m_tableLock);
        track->changePlayStateFlags(mask, set);
    }
    recordEntryChange(id);
    notifyEntryChanges();
    return true;
}

// ---- clearing -----------------------------------------------------------------------

int32_t ContentCollectionMgr::discardQueuedCommits()
{
    int32_t discarded = 0;
    // Lost is counted before the caller is released: it reads lost once its
    // pending count is 0. Each discarded commit takes one off its handle's
    // count, as an applied one does: setting it to 0 at the first would let
    // a caller with several queued commits return, and its handle go, while
    // the others still lead to it.
    const auto discard = [&](CommitHandle* handle) {
        ++discarded;
        if (!handle) return;
        handle->lost.fetch_add(1, std::memory_order_acq_rel);
        handle->pending.fetch_sub(1, std::memory_order_acq_rel);
    };
    m_entryCommits.drainInOrder([&](ContentEntryCommit& commit) { discard(commit.handle); });
    m_listCommits.drainInOrder([&](ContentListCommit& commit) { discard(commit.handle); });
    if (discarded > 0)
        writeLog(kLogWarning, "ContentCollectionMgr: " + std::to_string(discarded) +
                                  " queued change(s) discarded without being applied");
    return discarded;
}

bool ContentCollectionMgr::clear(bool rebuildCollectionList)
{
    abortRunningQuery();
    CriticalSectionGuard tables(m_tableLock);
    CriticalSectionGuard lists(m_listLock);
    discardQueuedCommits();
    m_changedEntryIds.clear();
    m_changedListPaths.clear();
    if (m_collection) m_collection->clear();
    m_collectionList.reset();
    m_listRegistry.clear();
    m_rootNode.clearChildren();
    const bool wasEnabled = m_collectionListEnabled.exchange(false, std::memory_order_acq_rel);
    if (rebuildCollectionList) setCollectionListEnabled(wasEnabled);
    return true;
}
