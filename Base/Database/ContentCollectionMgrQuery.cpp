// The list queries of a manager: the control blocks through which the owner
// pauses and aborts queries running on other threads, the list views the
// browser's list loader builds, and the queries that fill a list.

#include "Base/Database/ContentCollectionMgr.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/EntryAttributeOrder.h"
#include "Base/Database/IdBitSet.h"
#include "Base/Database/ThreadScratch.h"
#include "libs/gp/Thread.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace {

// How often a query looks at its pause flag, and a pauser or aborter at the
// queries' parked flags.
constexpr uint32_t kQueryPollMs = 10;
// How often a pauser or aborter looks before its first wait.
constexpr int kQuickLooks = 64;

// The play history's path: its rows are built item by item.
constexpr const char16_t* kHistoryPath = u"HISTORY";

bool isSet(const QueryFlag* flag) { return flag && flag->load() != 0; }

} // namespace

// ---- control blocks ---------------------------------------------------------------

ContentCollectionMgr::QueryControl* ContentCollectionMgr::registerQuery(QueryFlag* abortFlag)
{
    auto control = std::make_unique<QueryControl>();
    control->abortFlag = abortFlag ? abortFlag : &control->ownAbort;
    control->thread = Hcy::GP::currentThreadId();
    QueryControl* made = control.get();
    CriticalSectionGuard guard(m_queryControlLock);
    // A query that starts during a pause starts paused: the owner may be
    // writing already.
    made->pause.store(m_pauseInForce.load() ? 1 : 0);
    m_queries.push_back(std::move(control));
    m_queryCount.fetch_add(1);
    return made;
}

void ContentCollectionMgr::deregisterQuery(QueryControl* control)
{
    const uint32_t self = Hcy::GP::currentThreadId();
    CriticalSectionGuard guard(m_queryControlLock);
    for (size_t i = m_queries.size(); i-- > 0;) {
        QueryControl* q = m_queries[i].get();
        if (control ? q == control : q->thread == self) {
            m_queries.erase(m_queries.begin() + ptrdiff_t(i));
            m_queryCount.fetch_sub(1);
            return;
        }
    }
}

void ContentCollectionMgr::parkWhilePaused(QueryControl* control)
{
    if (!control) {
        const uint32_t self = Hcy::GP::currentThreadId();
        CriticalSectionGuard guard(m_queryControlLock);
        for (size_t i = m_queries.size(); i-- > 0 && !control;)
            if (m_queries[i]->thread == self) control = m_queries[i].get();
    }
    if (!control || control->pause.load() == 0) return;
    control->parked.store(1);
    while (control->pause.load() != 0) Hcy::GP::sleepMs(kQueryPollMs);
    control->parked.store(0);
}

template <class Pending>
void ContentCollectionMgr::waitForQueriesToPark(Pending pending)
{
    const auto allParked = [&] {
        CriticalSectionGuard guard(m_queryControlLock);
        for (const auto& q : m_queries)
            if (pending(*q) && q->parked.load() == 0) return false;
        return true;
    };
    // A query parks within one item, a few microseconds: it is looked at a
    // few times at once before the waits of 10 ms, which would otherwise
    // hold every owner write for 10 ms.
    for (int look = 0; look < kQuickLooks; ++look) {
        if (allParked()) return;
        std::this_thread::yield();
    }
    while (!allParked()) Hcy::GP::sleepMs(kQueryPollMs);
}

void ContentCollectionMgr::pauseRunningQuery()
{
    // Pauses nest: the pump pauses once around all the commits it applies,
    // each of which pauses and resumes on its own.
    if (m_pauseDepth++ > 0) return;
    const uint32_t self = Hcy::GP::currentThreadId();
    {
        CriticalSectionGuard guard(m_queryControlLock);
        m_pauseInForce.store(true);
        if (m_queries.empty()) return;
        for (const auto& q : m_queries)
            if (q->thread != self) q->pause.store(1);
    }
    // A query of this thread is not running while its thread pauses.
    waitForQueriesToPark([self](const QueryControl& q) { return q.thread != self; });
}

void ContentCollectionMgr::resumeRunningQuery()
{
    if (m_pauseDepth > 0 && --m_pauseDepth > 0) return;
    CriticalSectionGuard guard(m_queryControlLock);
    m_pauseInForce.store(false);
    for (const auto& q : m_queries) q->pause.store(0);
}

void ContentCollectionMgr::abortRunningQuery()
{
    const uint32_t self = Hcy::GP::currentThreadId();
    {
        CriticalSectionGuard guard(m_queryControlLock);
        if (m_queries.empty()) return;
        for (const auto& q : m_queries) q->abortFlag->store(1);
    }
    // The caller goes on to change what the queries read: it waits until
    // none of them is in the middle of a read.
    waitForQueriesToPark([self](const QueryControl& q) { return q.thread != self; });
}

bool ContentCollectionMgr::isQueryParked() const
{
    CriticalSectionGuard guard(m_queryControlLock);
    for (const auto& q : m_queries)
        if (q->parked.load() == 0) return false;
    return true;
}

bool ContentCollectionMgr::enterQueryLocks(QueryControl& control, bool lists)
{
    for (;;) {
        // Parked while waiting: an aborter or pauser may hold the very lock
        // this query waits for, and must not wait for the query in turn.
        control.parked.store(1);
        while (control.pause.load() != 0 && !isSet(control.abortFlag)) Hcy::GP::sleepMs(kQueryPollMs);
        if (isSet(control.abortFlag)) return false;
        m_tableLock.enter();
        if (lists) m_listLock.enter();
        // Unparked before the flags are read again (both sides store, then
        // load, sequentially consistent): a request made meanwhile is either
        // seen here or finds the query parked and is then seen next round.
        control.parked.store(0);
        if (!isSet(control.abortFlag) && control.pause.load() == 0) return true;
        leaveQueryLocks(lists);
    }
}

void ContentCollectionMgr::leaveQueryLocks(bool lists)
{
    if (lists) m_listLock.leave();
    m_tableLock.leave();
}

// ---- deselection by the owner ----------------------------------------------------------

void ContentCollectionMgr::postDeselections(std::vector<Deselection> rows)
{
    if (rows.empty()) return;
    {
        CriticalSectionGuard guard(m_deselectionLock);
        if (m_deselections.empty()) m_deselections.swap(rows);
        else m_deselections.insert(m_deselections.end(), rows.begin(), rows.end());
        m_deselectionsPending.store(true);
    }
    if (isOwnerThread()) applyDeselections();
}

void ContentCollectionMgr::applyDeselections()
{
    std::vector<Deselection> rows;
    {
        CriticalSectionGuard guard(m_deselectionLock);
        rows.swap(m_deselections);
        m_deselectionsPending.store(false);
    }
    std::vector<std::pair<String, int32_t>> changed;
    {
        CriticalSectionGuard lists(m_listLock);
        for (const Deselection& d : rows) {
            PlaylistTreeNode* node = findByKey(d.path);
            SmartPtr<ContentList> list = node ? node->list() : nullptr;
            // The rows may have moved since the query read them: only a row
            // still holding the same entry is the one it found.
            std::optional<ListEntryRecord> record = list ? list->entryRecordAt(d.row) : std::nullopt;
            if (!record || record->locationId != d.locationId || !record->selected) continue;
            list->setSelected(d.row, false);
            changed.emplace_back(d.path, d.row);
        }
    }
    for (const auto& [path, row] : changed) notifySelectionChanged(path, row, false);
}

// ---- list views ------------------------------------------------------------------------

namespace {

// A thread's arrays for a filtered view, kept between builds at their
// largest size (up to a bound): filling fresh ones the size of the list was
// a large share of a cheap search's view.
struct FilteredViewArrays {
    static constexpr size_t kMostKeptRows = size_t(4) << 20;
    std::unique_ptr<uint32_t[]> rows, ids;
    size_t size = 0;
    // What the list's map of rows by id answers.
    std::vector<uint32_t> mappedRows, mappedIds;
    bool reserve(size_t count)
    {
        if (count <= size) return true;
        rows = std::make_unique_for_overwrite<uint32_t[]>(count);
        ids = std::make_unique_for_overwrite<uint32_t[]>(count);
        size = count;
        return true;
    }
    void trim()
    {
        if (mappedRows.capacity() > kMostKeptRows) {
            std::vector<uint32_t>().swap(mappedRows);
            std::vector<uint32_t>().swap(mappedIds);
        }
        if (size <= kMostKeptRows) return;
        rows.reset();
        ids.reset();
        size = 0;
    }
};

} // namespace

bool ContentCollectionMgr::buildFilteredListView(const String& path, std::vector<uint32_t>& rows, QueryFlag* abort)
{
    SearchExpression filter;
    ListSortOrder order;
    {
        CriticalSectionGuard tables(m_tableLock);
        CriticalSectionGuard lists(m_listLock);
        PlaylistTreeNode* node = findByKey(path);
        SmartPtr<ContentList> live = node ? node->list() : nullptr;
        // No list: the caller's road leaves the rows as they are.
        if (!live || live->getFilterExpression().isMatchAll()) return false;
        filter.assign(live->getFilterExpression());
        order = live->getViewState().sortOrder;
    }
    rows.clear();
    if (isSet(abort)) return true;
    // The filter's ids first (the tables guard themselves), then the
    // passing rows and their ids under the locks, straight from the list:
    // through its map of rows by id where that serves (work by the number
    // of passing ids: a cheap query over a large list stays cheap), else in
    // one walk of the rows. Either way no copy of every row's id and no
    // array the size of the list filled and walked again.
    CollectionTableSet& tables = m_collection->tables();
    IdBitSet passing;
    tables.evaluate(filter, passing);
    thread_local FilteredViewArrays arrays;
    std::vector<uint32_t> failed;
    std::vector<Deselection> deselect;
    size_t hits = 0;
    {
        CriticalSectionGuard tableGuard(m_tableLock);
        CriticalSectionGuard lists(m_listLock);
        PlaylistTreeNode* node = findByKey(path);
        SmartPtr<ContentList> live = node ? node->list() : nullptr;
        if (!live) return true;
        if (live->collectRowsOfIdsByMap(passing.words(), passing.wordCount(), arrays.mappedRows, arrays.mappedIds,
                                        failed)) {
            hits = arrays.mappedRows.size();
            arrays.reserve(hits);
            std::copy(arrays.mappedRows.begin(), arrays.mappedRows.end(), arrays.rows.get());
            std::copy(arrays.mappedIds.begin(), arrays.mappedIds.end(), arrays.ids.get());
        } else {
            arrays.reserve(size_t(live->rowCount()));
            hits = live->collectRowsOfIds(passing.words(), passing.wordCount(), arrays.rows.get(), arrays.ids.get(),
                                          failed);
        }
        for (uint32_t row : failed) {
            const std::optional<ListEntryRecord> record = live->entryRecordAt(int32_t(row));
            deselect.push_back({path, int32_t(row), record ? record->locationId : 0});
        }
    }
    if (order.empty()) {
        rows.assign(arrays.rows.get(), arrays.rows.get() + hits);
    } else {
        // The sort works on the passing rows alone: positions into their
        // ids, in row order, so that ties fall as they would among the
        // rows themselves; each position then names its row.
        std::vector<uint32_t> hitIds(arrays.ids.get(), arrays.ids.get() + hits);
        std::vector<uint32_t> positions(hits);
        for (size_t i = 0; i < hits; ++i) positions[i] = uint32_t(i);
        for (const ListSortKey& key : order) {
            if (isSet(abort)) break;
            tables.sortRows(key.column, key.direction != 0, hitIds, positions);
        }
        rows.resize(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) rows[i] = arrays.rows[positions[i]];
    }
    arrays.trim();
    if (isSet(abort)) {
        rows.clear();
        return true;
    }
    postDeselections(std::move(deselect));
    return true;
}

bool ContentCollectionMgr::buildListView(const String& path, std::vector<uint32_t>& rows, QueryFlag* abort)
{
    if (path != kHistoryPath) {
        if (buildFilteredListView(path, rows, abort)) return true;
        // What the view needs of the list, read under the locks: its rows'
        // ids, its selected rows, its filter and sort order (no copy of the
        // whole list: on a live search that copy was most of the work).
        // The thread's row ids of its last view, kept with their capacity:
        // a fresh array of a large list costs its page faults every time.
        thread_local std::vector<uint32_t> idsHome;
        LentVector<uint32_t> lentIds(idsHome);
        std::vector<uint32_t>& ids = *lentIds;
        std::vector<uint32_t> selected, failed;
        SearchExpression filter;
        ListSortOrder order;
        {
            CriticalSectionGuard tables(m_tableLock);
            CriticalSectionGuard lists(m_listLock);
            PlaylistTreeNode* node = findByKey(path);
            SmartPtr<ContentList> live = node ? node->list() : nullptr;
            if (!live) return true;
            live->collectRowIdsAndSelection(ids, selected);
            filter.assign(live->getFilterExpression());
            order = live->getViewState().sortOrder;
        }
        rows.clear();
        // The tables guard themselves, table by table.
        CollectionTableSet& tables = m_collection->tables();
        if (!isSet(abort)) tables.filterRowIds(filter, ids, selected, rows, failed);
        for (const ListSortKey& key : order) {
            if (isSet(abort)) break;
            tables.sortRows(key.column, key.direction != 0, ids, rows);
        }
        if (isSet(abort)) return true;
        std::vector<Deselection> deselect;
        for (uint32_t row : failed) deselect.push_back({path, int32_t(row), ids[row]});
        postDeselections(std::move(deselect));
        return true;
    }

    rows.clear();
    QueryControl* control = registerQuery(abort);
    struct Deregister {
        ContentCollectionMgr& manager;
        QueryControl* control;
        void now()
        {
            if (control) manager.deregisterQuery(control);
            control = nullptr;
        }
        ~Deregister() { now(); }
    } deregister{*this, control};

    // The snapshot's rows and records are made in the memory of this
    // thread's last one, given back when the build ends (however it ends),
    // unless it has grown past the bound of kept memory.
    thread_local ListSnapshotArrays arraysHome;
    struct SnapshotHold {
        SmartPtr<ContentList> list;
        ListSnapshotArrays arrays;
        ~SnapshotHold()
        {
            if (!list) return;
            // Only a copy nobody else holds gives its memory away.
            if (list->getRefCount() == 1) {
                list->releaseArraysTo(arrays);
                const size_t bytes = arrays.entries.capacity() * sizeof(ListEntryRecord)
                    + arrays.records.capacity() * sizeof(PlayRecord);
                if (bytes <= LentVector<uint8_t>::kMostKeptBytes) {
                    arraysHome.entries.swap(arrays.entries);
                    arraysHome.records.swap(arrays.records);
                }
            }
        }
    } held;
    held.arrays.entries.swap(arraysHome.entries);
    held.arrays.records.swap(arraysHome.records);
    if (!enterQueryLocks(*control, true)) return true;
    {
        PlaylistTreeNode* node = findByKey(path);
        SmartPtr<ContentList> live = node ? node->list() : nullptr;
        if (live) held.list = live->snapshot(&held.arrays);
    }
    leaveQueryLocks(true);
    if (!held.list) return true;
    const SmartPtr<ContentList>& snapshot = held.list;

    const SearchExpression& filter = snapshot->getFilterExpression();
    const ListSortOrder& order = snapshot->getViewState().sortOrder;
    const int32_t count = snapshot->rowCount();
    if (filter.isMatchAll() && order.empty()) {
        rows.reserve(size_t(count));
        for (int32_t row = 0; row < count; ++row) rows.push_back(uint32_t(row));
        return true;
    }

    // Which tracks pass, asked of the collection's tables when they answer
    // as the tracks do: they hold each distinct value once, beside its
    // upper-cased copy, so one pass over them costs far less than testing
    // a dozen texts of every track played (each text a cache miss of its
    // own), and the items that fail need no lookup at all unless selected:
    // they are not even visited.
    // The tables guard themselves: nothing the owner guards is read
    // meanwhile, so the query counts as parked.
    IdBitSet passing;
    const bool byTables = !filter.isMatchAll() && m_collection->tables().evaluatesLikeTracks(filter);
    if (byTables) {
        control->parked.store(1);
        m_collection->tables().evaluate(filter, passing);
    }

    // The items are visited in the order of their location ids: every play
    // of a track is then one after the other, so the track is looked up and
    // tested once, and the lookups walk the entry map in its own order
    // rather than jumping through it (for a long history most of the time
    // went to those lookups). What each item yields does not depend on the
    // order; the rows are put back in position order below.
    // Each item as its id above its row and selection: one sort of plain
    // numbers.
    constexpr uint32_t kSelectedBit = 0x80000000u;
    // The thread's visit list of its last build, kept with its capacity.
    thread_local std::vector<uint64_t> visitHome;
    LentVector<uint64_t> lentVisit(visitHome);
    std::vector<uint64_t>& visit = *lentVisit;
    visit.reserve(size_t(count));
    for (int32_t row = 0; row < count; ++row) {
        const std::optional<ListEntryRecord> record = snapshot->entryRecordAt(row);
        if (record && (!byTables || record->selected || passing.contains(record->locationId)))
            visit.push_back(uint64_t(record->locationId) << 32 | uint32_t(row) | (record->selected ? kSelectedBit : 0));
    }
    std::sort(visit.begin(), visit.end());

    EntryAttributeOrder sorter(snapshot, order);
    if (!order.empty()) sorter.reserveRows(visit.size());
    std::vector<uint32_t> kept;
    std::vector<Deselection> deselect;
    bool aborted = false;
    // The last track looked up: held, so that it stays alive between items.
    SmartPtr<ContentEntry> entry;
    uint32_t entryId = 0;
    bool known = false, isTrack = false, matched = false;
    int32_t cachedRow = -1;
    for (const uint64_t item : visit) {
        const uint32_t id = uint32_t(item >> 32);
        const int32_t row = int32_t(uint32_t(item) & ~kSelectedBit);
        const bool selected = (uint32_t(item) & kSelectedBit) != 0;
        const bool passes = !byTables || passing.contains(id);
        // One item per hold of tableLock: a pause or abort is seen within
        // one item, and the owner's writes wait for one item at most.
        if (!enterQueryLocks(*control, false)) {
            aborted = true;
            break;
        }
        if (!known || id != entryId) {
            entry = m_collection->getEntry(id);
            entryId = id;
            known = true;
            isTrack = entry && entry->isType(ContentEntryTypeTrack);
            matched = isTrack && (filter.isMatchAll() || (byTables ? passes
                                                                   : static_cast<const ContentEntryTrack*>(entry.get())
                                                                         ->matches(&filter)));
            cachedRow = -1;
        }
        if (isTrack && matched) {
            kept.push_back(uint32_t(row));
            if (!order.empty()) {
                sorter.cacheRowLike(row, cachedRow, entry.get());
                cachedRow = row;
            }
        } else if (isTrack && selected) {
            deselect.push_back({path, row, id});
        }
        leaveQueryLocks(false);
    }
    entry.reset();
    // Nothing shared is read from here on.
    control->parked.store(1);
    if (aborted || isSet(control->abortFlag)) return true;
    if (order.empty()) {
        std::sort(kept.begin(), kept.end());
        rows = std::move(kept);
    } else {
        sorter.sortCachedRows(rows);
    }
    // Once deregistered nobody sets the flag any more: a caller whose flag
    // is set always finds no rows.
    deregister.now();
    if (isSet(abort)) {
        rows.clear();
        return true;
    }
    postDeselections(std::move(deselect));
    return true;
}

int32_t ContentCollectionMgr::runQuery(const SearchExpression& expression, const SmartPtr<ContentList>& result,
                                       QueryFlag* abort)
{
    if (!result) return 0;
    QueryControl* control = registerQuery(abort);
    // The collection's query does not look at the flags: a pause or abort
    // made meanwhile waits until it has finished, as it holds tableLock.
    if (enterQueryLocks(*control, true)) {
        result->clear();
        m_collection->query(expression, *result);
        leaveQueryLocks(true);
    }
    deregisterQuery(control);
    return result->rowCount();
}

bool ContentCollectionMgr::searchFieldIntoList(int32_t table, const String& text, const SmartPtr<ContentList>& list,
                                               bool keepSelection)
{
    if (!isOwnerThread() || !list) return false;
    const int32_t positionA = list->getViewState().viewPositionA;
    const int32_t positionB = list->getViewState().viewPositionB;
    std::vector<int32_t> selected;
    if (keepSelection)
        for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) selected.push_back(row);
    list->clear();
    m_collection->addEntriesWithValue(table, text, *list);
    const bool appended = list->rowCount() > 0;
    if (keepSelection) {
        list->setViewPositions(positionA, positionB);
        for (int32_t row : selected) list->setSelected(row, true);
    }
    return appended;
}
