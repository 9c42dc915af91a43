/*
 * Keeps a collection's entries in a vector indexed by location id, and the attribute tables in
 * step with it. A store fills a slot and then indexes the track at once, or, during a bulk run,
 * notes its id so that many tracks can be indexed together when the run ends. Searches go the
 * other way: the tables yield ids, which are turned back into entries for a list. A slot may still
 * hold an entry whose reference count has reached 0, so code that keeps or hands on an entry takes
 * a fresh reference and tests it first.
 */
#include "Base/Database/ContentCollection.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <typeinfo>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DateTime.h"

using Hcy::GP::String;

namespace {

// The source file and line a failed re-key reports; callers match them.
constexpr const char* kCheckSource = "..\\Base\\Database\\ContentCollection";
constexpr int32_t kRekeyUnknownLine = 300;

void logLifetime(const void* collection, const char* what)
{
    // The longest text fits: with a 64-bit pointer and "destroyed" it has 19 + 16 + 3 + 9 + 2 = 49
    // characters and the terminator.
    char line[80];
    std::snprintf(line, sizeof line, "ContentCollection (%" PRIxPTR "h) %s !", uintptr_t(collection), what);
    writeLog(kLogDebug, std::string_view(line));
}

void stampImportedToday(ContentEntryTrack& track)
{
    Hcy::GP::DateTime today;
    Hcy::GP::DateTime::now(today);
    track.setImportDate(today.day, today.month, today.year);
}

} // namespace

ContentCollection::ContentCollection(IAppBase* engine, ContentCollectionMgr* manager)
    : m_engine(engine), m_manager(manager), m_tables(std::make_unique<CollectionTableSet>(engine))
{
    logLifetime(this, "created");
}

ContentCollection::~ContentCollection()
{
    // Must come before the tables are freed, because clear() calls into them. It also resets the
    // collection pointer of entries that other holders keep beyond this object's life.
    clear();
    m_tables.reset();
    logLifetime(this, "destroyed");
}

SmartPtr<ContentCollectionMgr> ContentCollection::getManager() const
{
    // Never a forced reference: a manager whose count reached 0 is queued
    // for deletion, and reviving it would leave the holder with a pointer
    // the deletion thread frees.
    return SmartPtr<ContentCollectionMgr>(m_manager);
}

const SmartPtr<ContentEntry>& ContentCollection::noEntry()
{
    // Callers copy the reference at once; the empty one is never assigned.
    static const SmartPtr<ContentEntry> none;
    return none;
}

// The entry must not be null, since an empty slot is counted as filled whatever arrives. Replacing
// an entry leaves the count as it is.
void ContentCollection::placeEntry(uint32_t id, SmartPtr<ContentEntry> entry)
{
    // With capacity 100, id 100 reserves max(101, 150) = 150 slots, so ids up to 149 then fit
    // without moving the vector. Growth invalidates references into m_entries.
    if (id >= m_entries.size()) {
        // Grown in steps, as the registry's ids are handed out one by one.
        if (id >= m_entries.capacity())
            m_entries.reserve(std::max<size_t>(size_t(id) + 1, m_entries.capacity() * 3 / 2));
        m_entries.resize(size_t(id) + 1);
    }
    if (!m_entries[id]) ++m_entryCount;
    m_entries[id] = std::move(entry);
}

// Moves the entry's reference out to the caller. The slot itself stays, so other ids keep their
// positions; an id without an entry gives an empty pointer and leaves the count alone.
SmartPtr<ContentEntry> ContentCollection::takeEntry(uint32_t id)
{
    if (id >= m_entries.size() || !m_entries[id]) return SmartPtr<ContentEntry>();
    --m_entryCount;
    return std::move(m_entries[id]);
}

// The visitor gets the position in `ids` and a bare pointer, null where no living entry is found.
// No reference is taken, so the pointer is meant for use within the call.
void ContentCollection::readEntries(const std::vector<uint32_t>& ids,
                                    const std::function<void(size_t, const ContentEntry*)>& visit) const
{
    // Far enough ahead that an entry has arrived when its turn comes.
    constexpr size_t kAhead = 32;
    const size_t count = ids.size();
    const size_t slots = m_entries.size();
    for (size_t i = 0; i < count; ++i) {
        // At i = 0 this requests the entry of ids[32]; the last 32 ids request nothing. The bounds
        // test is needed because the slot itself is really read, while prefetching a null pointer
        // does no harm.
        if (i + kAhead < count && ids[i + kAhead] < slots) __builtin_prefetch(m_entries[ids[i + kAhead]].get());
        const uint32_t id = ids[i];
        const ContentEntry* entry = id < slots ? m_entries[id].get() : nullptr;
        // The map's own reference counts one: none left means going.
        visit(i, entry && entry->getRefCount() > 0 ? entry : nullptr);
    }
}

// Slot order makes the result ascending by id. Its references keep the entries alive while the
// caller walks them. The entry count is an upper bound for the reserve, as dying entries are left
// out.
std::vector<SmartPtr<ContentEntry>> ContentCollection::entriesInOrder() const
{
    std::vector<SmartPtr<ContentEntry>> entries;
    entries.reserve(m_entryCount);
    for (const SmartPtr<ContentEntry>& entry : m_entries) {
        if (!entry) continue;
        SmartPtr<ContentEntry> alive(entry.get());
        if (alive) entries.push_back(std::move(alive));
    }
    return entries;
}

// False means an empty source and nothing else; true is also returned when nothing was written, as
// for a stored entry with updateExisting off. A new id either adopts the source object itself or
// gets a fresh entry filled from it; a stored id is updated in place.
bool ContentCollection::storeEntry(const SmartPtr<ContentEntry>& source, bool updateExisting, bool stampImportDate,
                                   bool coverArtOnly, bool adopt)
{
    if (!source) return false;
    noteCollectionChange();
    const uint32_t id = source->getLocationId();
    // Comes before the slot is read or written, since during a bulk run the id may still be
    // waiting from an earlier store.
    settleBeforeChange(id);
    const bool stored = contains(id);
    SmartPtr<ContentEntry> target;
    const ContentEntry& given = *source;
    // Adoption shares the caller's object, so it must belong to no collection yet and to the same
    // engine. The typeid test demands exactly ContentEntryTrack; an object of a derived class is
    // copied instead.
    if (!stored && adopt && !coverArtOnly && source->getType() == ContentEntryTypeTrack && !source->getCollection() &&
        source->getEngine() == m_engine && typeid(given) == typeid(ContentEntryTrack)) {
        SmartPtr<ContentEntryTrack> track = source->asTrack();
        track->setCollection(this);
        track->markAsNewCopy();
        placeEntry(id, source);
        if (stampImportDate) stampImportedToday(*track);
        indexOrDefer(*track);
        return true;
    }
    if (!stored) {
        SmartPtr<ContentCollection> self(this);
        if (!createContentEntryOfKind(target, m_engine, source->getType(), self, Hcy::GP::FileName())) return true;
        placeEntry(id, target);
    } else {
        if (!updateExisting) return true;
        target = m_entries[id];
        // An entry being deleted is not written to.
        if (!target) return true;
    }

    const ContentCollection* sourceCollection = source->getCollection();
    const bool sameManager = stored && sourceCollection && sourceCollection->isManagedBy(m_manager);

    SmartPtr<ContentEntryTrack> track = target->asTrack();
    if (coverArtOnly) {
        if (!track) return true;
        if (SmartPtr<ContentEntryTrack> from = source->asTrack()) track->setCoverArtId(from->getCoverArtId());
    } else {
        source->copyTo(target, sameManager);
    }
    if (track) {
        // Stamped after copyTo, so the copy cannot replace the date, and before indexing, which
        // outside a bulk run reads the track at once.
        if (stampImportDate) stampImportedToday(*track);
        indexOrDefer(*track);
    }
    return true;
}

// In a bulk run the id is noted, not the values: they are read from the entry when the waiting ids
// are indexed.
void ContentCollection::indexOrDefer(const ContentEntryTrack& track)
{
    if (!m_bulkIndexing) {
        m_tables->indexEntry(track);
        return;
    }
    const uint32_t id = track.getLocationId();
    // Grows by half the old size beyond what is needed: from 11 flags, id 11 gives 11 + 1 + 5 =
    // 17.
    if (id >= m_waiting.size()) m_waiting.resize(size_t(id) + 1 + m_waiting.size() / 2, false);
    m_waiting[id] = true;
    m_unindexed.push_back(id);
}

void ContentCollection::beginBulkIndexing()
{
    m_tables->beginBulkIndexing();
    m_bulkIndexing = true;
}

void ContentCollection::endBulkIndexing()
{
    if (!m_bulkIndexing) {
        m_tables->endBulkIndexing();
        return;
    }
    // Passing true also ends the bulk run of the tables, so their endBulkIndexing is not called on
    // this path.
    indexWaiting(true);
    m_bulkIndexing = false;
    m_waiting = std::vector<bool>();
}

void ContentCollection::indexWaiting(bool endBulk)
{
    std::vector<uint32_t> ids;
    // Leaves m_unindexed empty for further stores while this batch is worked on.
    ids.swap(m_unindexed);
    // Each id waits once: a second store of it indexes the waiting first.
    std::vector<const ContentEntryTrack*> tracks;
    std::vector<CollectionTableSet::Reference> references;
    // Keeps the tracks alive while several threads read them through the bare pointers in
    // `tracks`.
    std::vector<SmartPtr<ContentEntryTrack>> held;
    tracks.reserve(ids.size());
    references.reserve(ids.size());
    held.reserve(ids.size());
    for (uint32_t id : ids) {
        m_waiting[id] = false;
        const SmartPtr<ContentEntry>& entry = getEntry(id);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        // An id whose entry has gone is left out of all three vectors, so `tracks` and
        // `references` stay equal in length.
        if (!track) continue;
        tracks.push_back(track.get());
        references.push_back(m_tables->referenceOf(*track));
        held.push_back(std::move(track));
    }
    // Few tracks are not worth a thread.
    const int32_t threads =
        tracks.size() < 2000 ? 1 : int32_t(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    // 1999 tracks use one thread; 2000 on an eight-core machine use four, and an unknown core
    // count (0) gives one. The call is made even without tracks, as endBulk must still reach the
    // text tables.
    m_tables->indexEntries(tracks, references, threads, endBulk);
}

bool ContentCollection::removeEntry(uint32_t id)
{
    if (!contains(id)) return false;
    noteCollectionChange();
    settleBeforeChange(id);
    // Holds the entry across takeEntry; it is empty for one already being deleted, which is then
    // not written to.
    SmartPtr<ContentEntry> held(m_entries[id].get());
    if (held) held->setCollection(nullptr);
    takeEntry(id);
    m_tables->removeEntry(id);
    return true;
}

// Moving 5 to a free 9 puts the same object into slot 9 and drops 5 from the tables; the object's
// own location id is not changed here. If 9 is taken, its entry stays and the manager is asked to
// remove 5.
void ContentCollection::rekeyEntry(uint32_t oldId, uint32_t newId)
{
    if (!contains(oldId)) {
        RTCheck("re-key of an entry that is not stored", kCheckSource, kRekeyUnknownLine);
        return;
    }
    if (oldId == newId) return;
    noteCollectionChange();
    settleBeforeChange(oldId);
    settleBeforeChange(newId);
    if (!contains(newId)) {
        placeEntry(newId, takeEntry(oldId));
        // The values stay in the tables only under the id that holds them:
        // left under the old id they would inflate the browser's value
        // counts and make value searches report entries that are not there.
        // The entry is indexed under the new id when it is stored.
        m_tables->removeEntry(oldId);
        return;
    }
    if (SmartPtr<ContentCollectionMgr> manager = getManager()) manager->removeEntry(oldId);
}

bool ContentCollection::clear()
{
    noteCollectionChange();
    for (const SmartPtr<ContentEntry>& entry : m_entries)
        if (ContentEntry* e = entry.get()) e->setCollection(nullptr);
    // Swapping with a temporary frees the slots' memory, which clear() would keep, and m_entries
    // is already empty while the entries are released.
    std::vector<SmartPtr<ContentEntry>>().swap(m_entries);
    m_entryCount = 0;
    // A read that failed half-way ends its bulk indexing here: what it
    // stored is gone, and later stores are indexed at once again.
    if (m_bulkIndexing) {
        m_bulkIndexing = false;
        m_unindexed.clear();
        m_waiting = std::vector<bool>();
        m_tables->endBulkIndexing();
    }
    m_tables->reset();
    m_musicFolders.clear();
    return true;
}

int32_t ContentCollection::countValues(int32_t k) const { return m_tables->indexedTable(k).countValues(); }

void ContentCollection::collectValueCounts(int32_t k, std::map<String, int32_t>& counts) const
{
    if (const CollectionTextTable* table = m_tables->textTable(k)) table->collectValueCounts(counts);
}

void ContentCollection::setKeyIndexing(bool on) { m_tables->setKeyIndexing(on); }

bool ContentCollection::takeTableChanged(int32_t k) { return m_tables->indexedTable(k).takeChanged(); }

template <class Ids>
void ContentCollection::appendEntries(const Ids& ids, ContentList& list) const
{
    for (uint32_t id : ids) {
        // Needed because the key table keeps removed ids, so a search can return an id that no
        // longer has an entry.
        if (!contains(id)) continue;
        // Entries whose count already reached 0 are being deleted: skipped.
        SmartPtr<ContentEntry> alive(m_entries[id].get());
        if (alive) list.insertEntry(alive, -1, false, false, nullptr, 0);
    }
}

// The result tells whether the table had ids for the value, even if none of them led to a living
// entry.
bool ContentCollection::addEntriesWithValue(int32_t k, const String& text, ContentList& list)
{
    const CollectionTextTable* table = m_tables->textTable(k);
    if (!table) return false;
    std::vector<uint32_t> ids;
    table->collectIdsWithValue(text, ids);
    appendEntries(ids, list);
    return !ids.empty();
}

void ContentCollection::query(const SearchExpression& expression, ContentList& list)
{
    // Only tracks are indexed, so the tables could not supply entries of other kinds; the slots
    // are walked instead. Both ways insert in ascending id order.
    if (expression.isMatchAll()) {
        for (const SmartPtr<ContentEntry>& entry : entriesInOrder()) list.insertEntry(entry, -1, false, false, nullptr, 0);
        return;
    }
    std::vector<uint32_t> ascending;
    m_tables->evaluate(expression, ascending);
    appendEntries(ascending, list);
}

void ContentCollection::filterAndSort(ContentList& list, const std::vector<uint32_t>& rowIds,
                                      std::vector<uint32_t>& rows, const QueryFlag* abort,
                                      std::vector<uint32_t>* failedRows)
{
    // Keeps the list alive for the whole filter and sort. A list already being deleted yields no
    // rows, and failedRows is left untouched.
    SmartPtr<ContentList> held(&list);
    if (!held) {
        rows.clear();
        return;
    }
    m_tables->filterAndSort(list, rowIds, rows, abort, failedRows);
}
