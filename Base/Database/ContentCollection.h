#pragma once
// The entries of one collection: a map from location id to the stored
// entry, and the attribute tables of those entries (CollectionTableSet).
// Every ContentCollectionMgr creates exactly one and holds it counted; the
// collection refers back to its manager without counting it, and the
// manager clears that link before it goes. Stored entries refer back to the
// collection with a plain pointer, cleared when the collection lets them go.
//
// The stored entries are the collection's own objects: entries handed in are
// copied into them, never stored themselves; only a new track that its maker
// hands over whole (storeEntry's adopt: the collection file's reader) is
// kept itself, in exactly the state its copy would have had.
//
// No lock of its own: the map changes only through the manager, on its
// owner thread or under its tableLock, and readers on other threads go
// through the manager's lookups. The tables lock themselves, so the table
// queries (value counts, searches, sorting) may run on any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class IAppBase;
class ContentCollectionMgr;
class ContentEntry;
class ContentEntryTrack;
class ContentList;
class CollectionTableSet;
class SearchExpression;

class ContentCollection : public RefCount {
public:
    // Logs "ContentCollection (<address>h) created !" at debug level.
    ContentCollection(IAppBase* engine, ContentCollectionMgr* manager);
    // Clears itself, then logs "ContentCollection (<address>h) destroyed !"
    // at debug level.
    ~ContentCollection() override;

    IAppBase* getEngine() const { return m_engine; }
    // The manager, counted; null when it is gone or being deleted (a
    // reference to an object whose count reached 0 is never taken).
    SmartPtr<ContentCollectionMgr> getManager() const;
    // Called by the manager while it goes.
    void detachManager() { m_manager = nullptr; }
    // Whether the manager is this one (nothing counted, nothing called).
    bool isManagedBy(const ContentCollectionMgr* manager) const { return manager && m_manager == manager; }

    // The stored entry of the id, or a shared empty reference.
    const SmartPtr<ContentEntry>& getEntry(uint32_t id) const
    {
        return id < m_entries.size() ? m_entries[id] : noEntry();
    }
    bool contains(uint32_t id) const { return id < m_entries.size() && m_entries[id]; }
    size_t size() const { return m_entryCount; }
    // The stored entries that are alive, in id order.
    std::vector<SmartPtr<ContentEntry>> entriesInOrder() const;
    // visit(i, entry) for each ids[i] in turn, with its stored entry (null
    // for an unknown id or one being deleted), for readers of many entries
    // at once (a whole list): the entries of the ids a few steps ahead are
    // fetched into the cache meanwhile, so their misses overlap instead of
    // following one another. Only under what keeps the map still.
    void readEntries(const std::vector<uint32_t>& ids,
                     const std::function<void(size_t, const ContentEntry*)>& visit) const;

    // Stores the source's values under its location id, creating the stored
    // entry (of the source's kind) when the id is new. A known id with
    // updateExisting false is left as it is. coverArtOnly copies only the
    // cover-art id into an existing track; otherwise everything is copied,
    // only the changed attributes when the source belongs to this
    // collection's manager and the id was stored already. A stored track is
    // then indexed (with today's import date first when stampImportDate);
    // folders are not. False only for an empty source; a kind the factory
    // does not make stores nothing.
    // With adopt, a new track that belongs to no collection and is held by
    // the caller alone becomes the stored entry itself, taking the state the
    // copy would have had (ContentEntryTrack::changedMaskOfNewCopy): the
    // same entry stored, without making and filling a second one.
    bool storeEntry(const SmartPtr<ContentEntry>& source, bool updateExisting, bool stampImportDate,
                    bool coverArtOnly, bool adopt = false);
    // Lets the entry go and removes it from the tables; false when the id is
    // not stored.
    bool removeEntry(uint32_t id);
    // Moves the entry of oldId to newId. When newId is free the entry is
    // stored under it and its values leave the tables until it is indexed
    // again under newId; when newId is taken the manager removes the entry
    // of oldId, and the one under newId stays. An unknown oldId is a check
    // failure (logged) and changes nothing.
    void rekeyEntry(uint32_t oldId, uint32_t newId);
    // Lets every entry go, resets the tables and empties the music folders.
    // True.
    bool clear();

    // ---- music folders ----
    // The folders the collection watches, in the order added; duplicates
    // are kept (the collection file reads and writes them as they stand).
    const std::vector<Hcy::GP::FileName>& getMusicFolders() const { return m_musicFolders; }
    void addMusicFolder(const Hcy::GP::FileName& folder)
    {
        m_musicFolders.push_back(folder);
        noteCollectionChange();
    }

    // ---- the tables ----
    CollectionTableSet& tables() { return *m_tables; }
    // Around the storing of many entries at once (a collection file read,
    // on the owner thread, no reader of the tables meanwhile): the tracks
    // stored meanwhile are indexed once, at the end, their tables shared
    // out among a few threads (CollectionTableSet::indexEntries). A store,
    // removal or re-key of a track not yet indexed indexes the tracks
    // waiting first: every table ends as indexing each store at once would
    // leave it.
    void beginBulkIndexing();
    void endBulkIndexing();
    // The distinct values of indexed table k; 0 outside 0..49.
    int32_t countValues(int32_t k) const;
    // Text table k's values with their number of entries; nothing for
    // other tables.
    void collectValueCounts(int32_t k, std::map<Hcy::GP::String, int32_t>& counts) const;
    void setKeyIndexing(bool on);
    // Table k's changed flag, cleared in the same atomic step.
    bool takeTableChanged(int32_t k);
    // Appends to the list every stored entry whose value in text table k
    // equals the text (case ignored), in id order. True when the table held
    // any id with that value, stored or not; false for other tables.
    bool addEntriesWithValue(int32_t k, const Hcy::GP::String& text, ContentList& list);
    // Appends to the list, in id order, every stored entry that matches the
    // expression (every one for the match-all expression).
    void query(const SearchExpression& expression, ContentList& list);
    // CollectionTableSet::filterAndSort with the list held counted for the
    // duration; only empties `rows` when the list is being destroyed.
    void filterAndSort(ContentList& list, const std::vector<uint32_t>& rowIds, std::vector<uint32_t>& rows,
                       const QueryFlag* abort = nullptr, std::vector<uint32_t>* failedRows = nullptr);

private:
    static const SmartPtr<ContentEntry>& noEntry();
    // Stores the entry (never null) under the id, which holds none.
    void placeEntry(uint32_t id, SmartPtr<ContentEntry> entry);
    // Takes the entry of the id out; null when it held none.
    SmartPtr<ContentEntry> takeEntry(uint32_t id);
    // Indexes the track now, or at the end of the bulk indexing.
    void indexOrDefer(const ContentEntryTrack& track);
    // Indexes the tracks waiting (with endBulk, ending the bulk indexing).
    void indexWaiting(bool endBulk);
    // Before the entry with the id changes: when it waits, the tracks
    // waiting are indexed first.
    void settleBeforeChange(uint32_t id)
    {
        if (id < m_waiting.size() && m_waiting[id]) indexWaiting(false);
    }

    // Appends the stored, live entries of the ids (ascending) to the list.
    template <class Ids>
    void appendEntries(const Ids& ids, ContentList& list) const;

    IAppBase* m_engine;
    ContentCollectionMgr* m_manager;
    // The stored entries by location id, null where none: ids are dense
    // (LocationRegistry), so a lookup is one index instead of a descent
    // through a tree, whose lower levels are cache misses, and readers of
    // many entries reach each entry at once. Costs 8 bytes per id up to the
    // highest stored (a tree took some 60 a stored entry, and an index of
    // its nodes 16 more per id). A reference getEntry returns is copied at
    // once: a store may move the array.
    std::vector<SmartPtr<ContentEntry>> m_entries;
    size_t m_entryCount = 0;
    std::unique_ptr<CollectionTableSet> m_tables;
    std::vector<Hcy::GP::FileName> m_musicFolders;
    // Inside a bulk indexing: the ids of the tracks stored, in order.
    bool m_bulkIndexing = false;
    std::vector<uint32_t> m_unindexed;
    // By id: waiting in m_unindexed.
    std::vector<bool> m_waiting;
};
