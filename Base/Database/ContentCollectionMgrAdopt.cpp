// Many new entries stored at once: what a form copying a large selection
// into a manager of its own needs, without a lock, a query pause and a
// look-up per entry.

#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"

using Hcy::GP::CriticalSectionGuard;

bool ContentCollectionMgr::adoptEntries(const std::vector<SmartPtr<ContentEntry>>& entries,
                                        std::vector<SmartPtr<ContentEntry>>& stored)
{
    stored.clear();
    if (!isOwnerThread()) return false;
    constexpr uint8_t kFlags = CommitNoUpkeep | CommitAdopt;
    // An entry of a collection may need re-keying there, which takes the
    // locks on its own: such a batch goes the ordinary way, one by one.
    bool loose = true;
    for (const SmartPtr<ContentEntry>& entry : entries)
        if (entry && entry->getCollection()) loose = false;
    if (!loose) {
        CommitHandle handle;
        beginCommit(handle);
        stored.reserve(entries.size());
        for (const SmartPtr<ContentEntry>& entry : entries)
            stored.push_back(entry && applyChange(handle, entry, kFlags) ? lookupEntry(entry->getLocationId())
                                                                          : SmartPtr<ContentEntry>());
        endCommit(handle);
        return true;
    }

    stored.resize(entries.size());
    std::vector<uint32_t> changed;
    changed.reserve(entries.size());
    pauseRunningQuery();
    {
        CriticalSectionGuard tables(m_tableLock);
        const bool listed = m_collectionListEnabled.load(std::memory_order_acquire);
        const bool stampNew = !isFileOperationActive() && m_optionB;
        for (size_t i = 0; i < entries.size(); ++i) {
            const SmartPtr<ContentEntry>& entry = entries[i];
            if (!entry) continue;
            const uint32_t id = entry->getLocationId();
            // What applyEntryCommit does for the entry, in the same order:
            // an id stored already (a row twice in the selection) takes the
            // entry's values rather than the entry itself.
            const ContentEntry* const present = m_collection->getEntry(id).get();
            const bool isNew = present == nullptr;
            if (present != entry.get()) {
                m_collection->storeEntry(entry, true, isNew && stampNew, !isNew && m_coverArtOnlyUpdates, true);
                if (isNew) queueNewTrackJobs(id, kFlags);
                if (isNew && listed) {
                    CriticalSectionGuard lists(m_listLock);
                    SmartPtr<ContentEntry> live = m_collection->getEntry(id);
                    if (m_collectionList && live) m_collectionList->insertEntry(live, -1, false, false, nullptr, 0);
                }
            }
            changed.push_back(id);
            // The live entry as lookupEntry hands it out: its change
            // tracking reset.
            SmartPtr<ContentEntry> live = m_collection->getEntry(id);
            if (live) {
                live->commitLocationId();
                live->clearChangedAttributes();
            }
            stored[i] = std::move(live);
        }
    }
    resumeRunningQuery();
    if (!changed.empty()) {
        CriticalSectionGuard lists(m_listLock);
        m_changedEntryIds.insert(m_changedEntryIds.end(), changed.begin(), changed.end());
    }
    return true;
}
