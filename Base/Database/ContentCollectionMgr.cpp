#include "Base/Database/ContentCollectionMgr.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DateTime.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;
using Hcy::GP::ThreadId;

namespace {

// The source file the manager's check failures name, and their lines;
// callers match them.
constexpr const char* kCheckSource = "..\\Base\\Database\\ContentCollectionMgr";
constexpr int32_t kForeignCommitRefusedLine = 1040;

constexpr int32_t kReservedCommits = 16;
// How often a thread waiting for its commits looks at its counter, and a
// pause request at the query.
constexpr uint32_t kCommitPollMs = 20;
constexpr uint32_t kQueryPollMs = 10;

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
      m_ownerThread(owner.handle ? owner : callingThread()),
      m_acceptForeignCommits(acceptForeignCommits),
      m_rootNode(nullptr, PlaylistTreeNode::Folder, u"$ROOT")
{
    m_entryCommits.reserve(kReservedCommits);
    m_entryCommits.setGrowthMode(decltype(m_entryCommits)::GrowDouble);
    // The forced first reference lives only until the counted member holds
    // the new collection.
    RefPtr<ContentCollection> made(new ContentCollection(context, this));
    m_collection = made.get();
}

ContentCollectionMgr::~ContentCollectionMgr()
{
    {
        CriticalSectionGuard tables(m_tableLock);
        CriticalSectionGuard lists(m_listLock);
        clear(false);
        // The collection may outlive the manager (its entries' holders reach
        // it); it must not lead them back to a deleted manager.
        if (ContentCollection* collection = m_collection.get()) collection->detachManager();
        m_collection.reset();
        m_entryCommits.releaseAll();
    }
}

bool ContentCollectionMgr::isOwnerThread() const { return m_ownerThread.equals(callingThread()); }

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
    if (!isOwnerThread()) return lookupEntryCopy(id);
    SmartPtr<ContentEntry> entry = m_collection->getEntry(id);
    if (entry) resetChangeTracking(*entry);
    return entry;
}

SmartPtr<ContentEntry> ContentCollectionMgr::lookupEntryCopy(uint32_t id)
{
    SmartPtr<ContentEntry> copy;
    {
        // The owner writes the entries under tableLock; on its own thread it
        // reads them without.
        CriticalSectionGuard tables(isOwnerThread() ? nullptr : &m_tableLock);
        SmartPtr<ContentEntry> live = m_collection->getEntry(id);
        if (live) copy = live->clone();
    }
    if (copy) resetChangeTracking(*copy);
    return copy;
}

SmartPtr<ContentEntry> ContentCollectionMgr::lookupEntryOwnerOnly(uint32_t id)
{
    return isOwnerThread() ? lookupEntry(id) : nullptr;
}

bool ContentCollectionMgr::containsEntry(uint32_t id)
{
    CriticalSectionGuard tables(isOwnerThread() ? nullptr : &m_tableLock);
    return m_collection->contains(id);
}

int32_t ContentCollectionMgr::countEntries() { return isOwnerThread() ? int32_t(m_collection->size()) : 0; }

// ---- commits ----------------------------------------------------------------------

void ContentCollectionMgr::beginCommit(CommitHandle& handle) { handle.pending.store(0, std::memory_order_release); }

bool ContentCollectionMgr::applyChange(CommitHandle& handle, const SmartPtr<ContentEntry>& entry, uint8_t flags)
{
    if (!entry) return false;
    if (isOwnerThread()) {
        handle.pending.fetch_add(1, std::memory_order_acq_rel);
        ContentEntryCommit commit{&handle.pending, entry, flags};
        applyEntryCommit(commit);
        return true;
    }
    if (!m_acceptForeignCommits) {
        RTCheck("a foreign commit on a manager that accepts none", kCheckSource, kForeignCommitRefusedLine);
        return false;
    }
    handle.pending.fetch_add(1, std::memory_order_acq_rel);
    if (!m_entryCommits.push(ContentEntryCommit{&handle.pending, entry, flags})) {
        // Only when the heap refused a node: the caller must not wait for it.
        handle.pending.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

bool ContentCollectionMgr::endCommit(CommitHandle& handle)
{
    if (isOwnerThread()) {
        notifyEntryChanges();
        notifyListChanges();
        return true;
    }
    while (handle.pending.load(std::memory_order_acquire) != 0) Hcy::GP::sleepMs(kCommitPollMs);
    return true;
}

bool ContentCollectionMgr::commitChange(const SmartPtr<ContentEntry>& entry, uint8_t flags)
{
    CommitHandle handle;
    beginCommit(handle);
    applyChange(handle, entry, flags);
    return endCommit(handle);
}

void ContentCollectionMgr::processCommits()
{
    if (!isOwnerThread() || m_entryCommits.empty()) return;
    // The order every thread keeps: tableLock before listLock (clear, the
    // destructor and file operations take both on whatever thread runs
    // them; holding listLock while waiting for tableLock could deadlock with
    // them). Neither is waited for: a busy lock means the next tick.
    // A running list query is paused first, never while a lock is held: it
    // may need one of them before it next looks at the pause request.
    pauseRunningQuery();
    bool applied = false;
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
            m_entryCommits.drainInOrder([&](ContentEntryCommit& commit) {
                applied = true;
                applyEntryCommit(commit);
            });
        } else {
            m_tableLock.leave();
        }
    }
    resumeRunningQuery();
    if (applied) notifyEntryChanges();
}

void ContentCollectionMgr::notifyEntryChanges()
{
    if (m_changedEntryIds.empty()) return;
    // A listener may commit again: what it changes is told next time.
    std::set<uint32_t> changed;
    changed.swap(m_changedEntryIds);
    m_sinks.notify([&](void* sink) { static_cast<ContentCollectionMgrSink*>(sink)->onEntriesChanged(changed); });
}

void ContentCollectionMgr::notifyListChanges()
{
    if (m_changedListPaths.empty()) return;
    std::set<String> changed;
    changed.swap(m_changedListPaths);
    m_sinks.notify([&](void* sink) { static_cast<ContentCollectionMgrSink*>(sink)->onListsChanged(changed); });
}

void ContentCollectionMgr::applyEntryCommit(ContentEntryCommit& commit)
{
    struct Applied {
        std::atomic<int32_t>* pending;
        // Decremented however the commit ends, so its caller never waits for
        // a commit that is gone.
        ~Applied()
        {
            if (pending) pending->fetch_sub(1, std::memory_order_acq_rel);
        }
    } applied{commit.pending};

    ContentEntry& entry = *commit.entry;
    const uint32_t id = entry.getLocationId();
    const uint32_t previous = entry.getCommittedLocationId();

    if ((commit.flags & CommitOnlyIfPresent) && !m_collection->contains(previous)) return;

    const ContentCollection* ownCollection = entry.getCollection();
    if (ownCollection && ownCollection->isManagedBy(this) && previous != 0 && previous != id)
        rekeyEntry(previous, id);

    const bool isNew = !m_collection->contains(id);
    if (m_collection->getEntry(id).get() != &entry) {
        pauseRunningQuery();
        {
            CriticalSectionGuard tables(m_tableLock);
            m_collection->storeEntry(commit.entry, true, isNew && !isFileOperationActive() && m_optionB,
                                     !isNew && m_coverArtOnlyUpdates);
            if (isNew && m_collectionListEnabled) {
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
        }
    }
    m_changedEntryIds.insert(id);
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

// ---- removal ----------------------------------------------------------------------

bool ContentCollectionMgr::removeEntry(uint32_t id)
{
    if (!isOwnerThread()) return false;
    const std::set<uint32_t> ids{id};
    forEachRegisteredList([&](const String&, ContentList& list) {
        if (list.removeEntriesByKey(ids) > 0) m_changedListPaths.insert(list.getPath());
    });
    // The row positions a running query builds are wrong from here on.
    abortRunningQuery();
    bool removed;
    {
        CriticalSectionGuard tables(m_tableLock);
        removed = m_collection->removeEntry(id);
    }
    notifyListChanges();
    return removed;
}

// ---- clearing -----------------------------------------------------------------------

void ContentCollectionMgr::discardQueuedCommits()
{
    m_entryCommits.drainInOrder([](ContentEntryCommit& commit) {
        if (commit.pending) commit.pending->store(0, std::memory_order_release);
    });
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
    const bool wasEnabled = m_collectionListEnabled;
    m_collectionListEnabled = false;
    if (rebuildCollectionList) setCollectionListEnabled(wasEnabled);
    return true;
}

// ---- the list query ---------------------------------------------------------------

void ContentCollectionMgr::registerQuery(QueryFlag* abortFlag)
{
    CriticalSectionGuard control(m_queryControlLock);
    m_ownAbortFlag.store(0, std::memory_order_release);
    m_ownPauseFlag.store(0, std::memory_order_release);
    m_abortFlag.store(abortFlag ? abortFlag : &m_ownAbortFlag, std::memory_order_release);
    m_pauseFlag.store(&m_ownPauseFlag, std::memory_order_release);
    m_queryParked.store(0, std::memory_order_release);
}

void ContentCollectionMgr::deregisterQuery()
{
    CriticalSectionGuard control(m_queryControlLock);
    m_abortFlag.store(nullptr, std::memory_order_release);
    m_pauseFlag.store(nullptr, std::memory_order_release);
    m_queryParked.store(1, std::memory_order_release);
}

void ContentCollectionMgr::parkWhilePaused()
{
    QueryFlag* pause = m_pauseFlag.load(std::memory_order_acquire);
    if (!pause || pause->load(std::memory_order_acquire) == 0) return;
    m_queryParked.store(1, std::memory_order_release);
    while (pause->load(std::memory_order_acquire) != 0) Hcy::GP::sleepMs(kQueryPollMs);
    m_queryParked.store(0, std::memory_order_release);
}

void ContentCollectionMgr::pauseRunningQuery()
{
    // Pauses nest: the pump pauses once around all the commits it applies,
    // each of which pauses and resumes on its own.
    if (m_pauseDepth++ > 0) return;
    {
        CriticalSectionGuard control(m_queryControlLock);
        QueryFlag* pause = m_pauseFlag.load(std::memory_order_acquire);
        if (!pause) return;
        pause->store(1, std::memory_order_release);
    }
    while (m_queryParked.load(std::memory_order_acquire) == 0) Hcy::GP::sleepMs(kQueryPollMs);
}

void ContentCollectionMgr::resumeRunningQuery()
{
    if (m_pauseDepth > 0 && --m_pauseDepth > 0) return;
    CriticalSectionGuard control(m_queryControlLock);
    if (QueryFlag* pause = m_pauseFlag.load(std::memory_order_acquire)) pause->store(0, std::memory_order_release);
}

void ContentCollectionMgr::abortRunningQuery()
{
    CriticalSectionGuard control(m_queryControlLock);
    if (QueryFlag* abort = m_abortFlag.load(std::memory_order_acquire)) abort->store(1, std::memory_order_release);
}
