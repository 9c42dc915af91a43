/*
 * Keeps an ordered list of rows, each holding a location id and a selected flag; the entry behind
 * a row is looked up in the collection manager when it is needed. Beside the rows runs an index
 * from id to row numbers, built on first use and then carried along by the edits, which shift rows
 * one at a time through a common helper. Row edits also keep the anchor and the entry and track
 * counts in step before they raise the change level. Searches hand in a bit set of passing ids and
 * get rows back, by walking the rows or through a cached id-to-row map. Copies are made either row
 * by row through the normal insert or as a whole snapshot, both starting from an unfilled list of
 * the same kind.
 */
#include "Base/Database/ContentList.h"

#include <algorithm>
#include <bit>

#include <algorithm>
#include <cstdio>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/EditValue.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

// ---- kinds ---------------------------------------------------------------------

const char16_t* contentListKindName(int32_t kind)
{
    switch (kind) {
    case ContentListTypePlain: return u"LIST";
    case ContentListTypeHistory: return u"PROTOCOL";
    case ContentListTypeDynamic: return u"DYNAMIC";
    default: return u"???";
    }
}

int32_t parseContentListKind(const String& text)
{
    if (text == u"PROTOCOL") return ContentListTypeHistory;
    if (text == u"DYNAMIC") return ContentListTypeDynamic;
    return ContentListTypePlain;
}

// ---- ListViewState -----------------------------------------------------------------

void ListViewState::assign(const ListViewState& source)
{
    anchor = source.anchor;
    viewPositionA = source.viewPositionA;
    viewPositionB = source.viewPositionB;
    if (&source != this) sortOrder = source.sortOrder;
    filterText = source.filterText;
    filterExpression.assign(source.filterExpression);
    filterField = source.filterField;
    if (&source != this) selection = source.selection;
}

// Takes the filter and sort order from the list, but the selection from the row flags, so the
// vector has one element per row as the list stands now. The anchor is not captured.
void ListViewState::capture(int32_t positionA, int32_t positionB, const ContentList& list)
{
    viewPositionA = positionA;
    viewPositionB = positionB;
    const ListViewState& view = list.getViewState();
    sortOrder = view.sortOrder;
    filterText = list.getFilterText();
    filterExpression.assign(list.getFilterExpression());
    filterField = view.filterField;
    const int32_t rows = list.rowCount();
    selection.assign(size_t(std::max(rows, 0)), false);
    for (int32_t row = 0; row < rows; ++row) selection[size_t(row)] = list.isSelected(row);
}

// Selection is put back by row number, not by id, so it fits only while the rows are in the
// captured order. When the lengths differ, the shorter one decides, and rows past the captured
// ones keep their flag. setSelected also moves the list's anchor to each row it selects.
void ListViewState::restore(ContentList& list) const
{
    const int32_t rows = list.rowCount();
    for (size_t i = 0; i < selection.size() && int64_t(i) < rows; ++i) list.setSelected(int32_t(i), selection[i]);
    list.setFilter(filterText, filterField, filterExpression);
    list.setSortOrder(sortOrder);
    list.setViewPositions(viewPositionA, viewPositionB);
}

// ---- ListRowSet ---------------------------------------------------------------------

bool ListRowSet::contains(int32_t row) const { return std::binary_search(begin(), end(), row); }

// A lone row lives in m_single and m_rows stays empty; from two rows on, m_rows holds them all,
// ascending and without repeats. Most look-ups depend on that order, since they search by halving.
// Inserting a row already held changes nothing.
void ListRowSet::insert(int32_t row)
{
    if (m_rows.empty()) {
        if (row == m_single) return;
        m_rows = row < m_single ? std::vector<int32_t>{row, m_single} : std::vector<int32_t>{m_single, row};
        return;
    }
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end() || *at != row) m_rows.insert(at, row);
}

// The last row cannot be erased, because the set has no empty state; unindexRow drops the whole
// set from the index instead.
void ListRowSet::erase(int32_t row)
{
    if (m_rows.empty()) return;
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end() || *at != row) return;
    m_rows.erase(at);
    // Back to the single form: m_rows must not be left with one element, and the swap also gives
    // its memory back.
    if (m_rows.size() == 1) {
        m_single = m_rows.front();
        std::vector<int32_t>().swap(m_rows);
    }
}

// Renumbers one row and restores the order by swapping neighbours. With rows 2, 5, 9, replace(2,
// 7) first gives 7, 5, 9 and then 5, 7, 9. The new number must not be held yet, or it would appear
// twice. A row that is not held is ignored.
void ListRowSet::replace(int32_t from, int32_t to)
{
    if (m_rows.empty()) {
        if (m_single == from) m_single = to;
        return;
    }
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), from);
    if (at == m_rows.end() || *at != from) return;
    *at = to;
    // Keep the rows ascending: the changed row moves to its place.
    while (at != m_rows.begin() && *(at - 1) > *at) {
        std::iter_swap(at - 1, at);
        --at;
    }
    while (at + 1 != m_rows.end() && *(at + 1) < *at) {
        std::iter_swap(at, at + 1);
        ++at;
    }
}

void ListRowSet::merge(const ListRowSet& other)
{
    for (int32_t row : other) insert(row);
}

// ---- ContentList ----------------------------------------------------------------

ContentList::ContentList(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag)
    : m_manager(manager), m_engine(engine), m_creationFlag(creationFlag)
{
}

ContentList::~ContentList()
{
    // The base clear: a derived list's own state is gone by now.
    ContentList::clear();
    m_manager.reset();
}

String ContentList::getKindName() const { return String(contentListKindName(getKind())); }

void ContentList::getCellValue(int32_t row, int32_t column, Hcy::TKL::EditValue& value) const
{
    SmartPtr<ContentEntry> entry = getEntry(row);
    cellValueOfEntry(entry.get(), row, column, value);
}

// Tests for a missing entry come first, as the type is asked of the entry itself. Columns 0 and 24
// are blank and column 1 is the row counted from 1; these need no track attribute, yet they too
// show the "not a track" text for other entries.
void ContentList::cellValueOfEntry(const ContentEntry* entry, int32_t row, int32_t column,
                                   Hcy::TKL::EditValue& value) const
{
    if (!entry) {
        value.setString(u"entry not found");
        return;
    }
    const auto* track = entry->isType(ContentEntryTypeTrack) ? static_cast<const ContentEntryTrack*>(entry) : nullptr;
    if (!track) {
        value.setString(u"entry not a track");
        return;
    }
    switch (column) {
    case 0:
    case 24: value.setString(String()); return;
    case 1: value.setInt(row + 1); return;
    default: track->getPropertyText(column, value); return;
    }
}

// ---- index ----------------------------------------------------------------------

std::unordered_map<uint32_t, ListRowSet>& ContentList::positions() const
{
    // Look-ups that are const can therefore write the index. Rows are visited in ascending order,
    // so each insert into an id's set lands at its end.
    if (m_positionsPending) {
        m_positionsPending = false;
        m_positions.clear();
        m_positions.reserve(m_entries.size());
        for (size_t row = 0; row < m_entries.size(); ++row) {
            auto found = m_positions.find(m_entries[row].locationId);
            if (found == m_positions.end()) m_positions.emplace(m_entries[row].locationId, ListRowSet(int32_t(row)));
            else found->second.insert(int32_t(row));
        }
    }
    return m_positions;
}

// While the index is pending there is nothing to keep up: the next look-up rebuilds it from
// m_entries, which then already holds the change. The same holds for unindexRow and shiftEntry.
void ContentList::indexRow(uint32_t id, int32_t row)
{
    if (m_positionsPending) return;
    auto& index = positions();
    auto found = index.find(id);
    if (found == index.end()) index.emplace(id, ListRowSet(row));
    else found->second.insert(row);
}

void ContentList::unindexRow(uint32_t id, int32_t row)
{
    if (m_positionsPending) return;
    auto& index = positions();
    auto found = index.find(id);
    if (found == index.end()) return;
    // An id with one row left loses its index entry altogether, so that a found id always has at
    // least one row. findRowsOfEntry relies on this to answer null for an id not in the list.
    if (found->second.size() > 1) found->second.erase(row);
    else index.erase(found);
}

// Copies the whole record, selection included, and renumbers the row in the index. The record at
// `from` stays behind until the caller overwrites or cuts it off. The target row must have been
// moved away or unindexed before, so a run of shifts starts at the end next to the gap.
void ContentList::shiftEntry(int32_t from, int32_t to)
{
    const ListEntryRecord record = m_entries[size_t(from)];
    m_entries[size_t(to)] = record;
    if (m_positionsPending) return;
    auto& index = positions();
    auto found = index.find(record.locationId);
    if (found != index.end()) found->second.replace(from, to);
}

const ListRowSet* ContentList::findRowsOfEntry(uint32_t locationId) const
{
    const auto& index = positions();
    auto found = index.find(locationId);
    return found == index.end() ? nullptr : &found->second;
}

// The lowest row when the entry is listed several times, and -1 for a null entry or one not in the
// list.
int32_t ContentList::firstPositionOf(const SmartPtr<ContentEntry>& entry) const
{
    if (!entry) return -1;
    const ListRowSet* rows = findRowsOfEntry(entry->getLocationId());
    return rows ? rows->lowest() : -1;
}

int32_t ContentList::countSelected() const
{
    return int32_t(std::count_if(m_entries.begin(), m_entries.end(), [](const ListEntryRecord& r) { return r.selected; }));
}

// Gives all rows of one id another id. False means the old id is not in the list; equal ids count
// as done without marking a change.
bool ContentList::replaceKey(uint32_t oldId, uint32_t newId)
{
    auto& index = positions();
    auto old = index.find(oldId);
    if (old == index.end()) return false;
    if (oldId == newId) return true;
    noteCollectionChange();
    // The ids change while the rows stay put, so the map cached by collectRowsOfIdsByMap has to be
    // recognised as outdated.
    ++m_rowsVersion;
    // The ids in the rows are written first, while the old set still holds its rows; below it may
    // be moved from.
    for (int32_t row : old->second) m_entries[size_t(row)].locationId = newId;
    auto target = index.find(newId);
    // When the new id is already listed, both sets join: old rows 1 and 6 with new row 4 give 1,
    // 4, 6.
    if (target == index.end()) index.emplace(newId, std::move(old->second));
    else target->second.merge(old->second);
    // Erased by key, since the emplace above may rehash the index and invalidate the iterator
    // `old`.
    index.erase(oldId);
    return true;
}

void ContentList::collectRowIds(std::vector<uint32_t>& ids) const
{
    ids.clear();
    ids.reserve(m_entries.size());
    for (const ListEntryRecord& record : m_entries) ids.push_back(record.locationId);
}

// One walk gives both results; the selected rows come out ascending.
void ContentList::collectRowIdsAndSelection(std::vector<uint32_t>& ids, std::vector<uint32_t>& selectedRows) const
{
    const size_t count = m_entries.size();
    ids.resize(count);
    selectedRows.clear();
    const ListEntryRecord* records = m_entries.data();
    uint32_t* out = ids.data();
    for (size_t row = 0; row < count; ++row) {
        out[row] = records[row].locationId;
        if (records[row].selected) selectedRows.push_back(uint32_t(row));
    }
}

// The words are a bit set over ids: id 130 is bit 2 of word 2, and an id beyond the last word
// fails. Both output arrays need room for all rows of the list, even if few pass, because failing
// rows are written too and then overwritten. Selected rows that fail are appended to failedRows,
// which is not cleared here. Returns how many leading elements of the arrays count.
size_t ContentList::collectRowsOfIds(const uint64_t* words, size_t wordCount, uint32_t* rows, uint32_t* ids,
                                     std::vector<uint32_t>& failedRows) const
{
    const size_t count = m_entries.size();
    const ListEntryRecord* records = m_entries.data();
    size_t passing = 0;
    // Every row is written and the count moves on only for a passing one:
    // no branch to mispredict on a search that passes rows at random.
    for (size_t row = 0; row < count; ++row) {
        const uint32_t id = records[row].locationId;
        const size_t word = id >> 6;
        const size_t pass = word < wordCount ? size_t((words[word] >> (id & 63)) & 1) : 0;
        rows[passing] = uint32_t(row);
        ids[passing] = id;
        passing += pass;
        if (records[row].selected && !pass) failedRows.push_back(uint32_t(row));
    }
    return passing;
}

// The same answer as collectRowsOfIds, reached from the passing ids instead of from the rows,
// which pays when few ids pass. It needs each id to be listed at most once. False means the map
// cannot serve this list; the three output vectors are then untouched and the caller has to walk
// the rows.
bool ContentList::collectRowsOfIdsByMap(const uint64_t* words, size_t wordCount, std::vector<uint32_t>& rows,
                                        std::vector<uint32_t>& ids, std::vector<uint32_t>& failedRows) const
{
    const size_t count = m_entries.size();
    const ListEntryRecord* records = m_entries.data();
    // A refusal is remembered as well: with the version noted and the map marked unusable, later
    // calls on unchanged rows return false at once instead of testing the ids again.
    if (m_rowOfIdVersion != m_rowsVersion) {
        m_rowOfIdVersion = m_rowsVersion;
        m_rowOfIdUsable = false;
        uint32_t highest = 0;
        for (size_t row = 0; row < count; ++row) highest = std::max(highest, records[row].locationId);
        // Ids far sparser than the rows: the walk of the rows is cheaper
        // than a map mostly empty.
        if (count == 0 || size_t(highest) > 4 * count + 4096) {
            std::vector<uint32_t>().swap(m_rowOfId);
            return false;
        }
        m_rowOfId.assign(size_t(highest) + 1, kNoRow);
        bool unique = true;
        for (size_t row = 0; row < count && unique; ++row) {
            // A slot already taken means the id occurs in two rows, which a map with one row per
            // id cannot express.
            uint32_t& slot = m_rowOfId[records[row].locationId];
            unique = slot == kNoRow;
            slot = uint32_t(row);
        }
        if (!unique) {
            std::vector<uint32_t>().swap(m_rowOfId);
            return false;
        }
        m_rowOfIdUsable = true;
    }
    if (!m_rowOfIdUsable) return false;
    rows.clear();
    ids.clear();
    // The passing rows marked by row, then read out in row order.
    std::vector<uint64_t> passing((count + 63) / 64, 0);
    const size_t mapped = m_rowOfId.size();
    // Ids past the map belong to no row, so words beyond it are not read. The last word can still
    // reach past its end: a map of 70 ids takes two words, which cover 128.
    const size_t lastWord = std::min(wordCount, (mapped + 63) / 64);
    size_t hits = 0;
    for (size_t w = 0; w < lastWord; ++w)
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            const size_t id = w * 64 + size_t(std::countr_zero(bits));
            // Bits are read from the lowest up, so the rest of this word lies past the map too.
            if (id >= mapped) break;
            const uint32_t row = m_rowOfId[id];
            if (row == kNoRow) continue;
            // The hits arrive in id order; marking them by row sorts them without a sort, so the
            // result has the same row order as the walk would give.
            passing[row >> 6] |= uint64_t(1) << (row & 63);
            ++hits;
        }
    rows.reserve(hits);
    ids.reserve(hits);
    for (size_t w = 0; w < passing.size(); ++w)
        for (uint64_t bits = passing[w]; bits != 0; bits &= bits - 1) {
            const uint32_t row = uint32_t(w * 64 + size_t(std::countr_zero(bits)));
            rows.push_back(row);
            ids.push_back(records[row].locationId);
        }
    // The selected rows that fail: looked for only while a row may be
    // selected, and the walk counts them exactly.
    if (m_selectedBound > 0) {
        int64_t selected = 0;
        for (size_t row = 0; row < count; ++row) {
            if (!records[row].selected) continue;
            ++selected;
            if (!((passing[row >> 6] >> (row & 63)) & 1)) failedRows.push_back(uint32_t(row));
        }
        // Removing a selected row does not lower the bound, so it can stand too high. The exact
        // count corrects it, and once it is 0 later searches skip this walk.
        m_selectedBound = selected;
    }
    return true;
}

// ---- rows -----------------------------------------------------------------------

namespace {

// Files whose name begins with "." are hidden files: never listed.
bool isHiddenFile(const ContentEntry& entry)
{
    // Only tracks with a location id can be hidden files; anything else is listed.
    if (!entry.isType(ContentEntryTypeTrack) || entry.getLocationId() == 0) return false;
    // Answered from the registry's record, without building the FileName:
    // this runs for every row a list takes.
    return LocationRegistry::instance().isHiddenFile(entry.getLocationId());
}

} // namespace

// Decides whether an entry may become a row and brings it into the collection when it is not there
// or an update is asked for. A caller adding many entries passes its own commit; without one, each
// change gets a commit of its own.
bool ContentList::admitEntry(const SmartPtr<ContentEntry>& entry, bool updateCollection, bool unique,
                             ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags)
{
    if (!entry) return false;
    if (isHiddenFile(*entry)) return false;
    const uint32_t id = entry->getLocationId();

    if (ContentCollectionMgr* manager = m_manager.get()) {
        if (updateCollection || !manager->containsEntry(id)) {
            if (commit) {
                manager->applyChange(*commit, entry, commitFlags);
            } else {
                ContentCollectionMgr::CommitHandle own;
                manager->beginCommit(own);
                manager->applyChange(own, entry, commitFlags);
                manager->endCommit(own);
            }
        }
    }
    // Tested last, so an entry refused as a duplicate row has still been added to or updated in
    // the collection.
    return !(unique && findRowsOfEntry(id));
}

// Returns the row the entry ended up in, or -1 when it was not admitted. A row below 0 or past the
// end appends, which is how copyTo uses it.
int32_t ContentList::insertEntry(const SmartPtr<ContentEntry>& entry, int32_t row, bool updateCollection, bool unique,
                                 ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags)
{
    if (!admitEntry(entry, updateCollection, unique, commit, commitFlags)) return -1;
    const uint32_t id = entry->getLocationId();
    const int32_t count = rowCount();
    if (row < 0 || row >= count) {
        row = count;
        m_entries.push_back({id, 0});
    } else {
        // One empty record makes room at the end, then the rows from the last down to `row` move
        // up by one. The new id is indexed only after that, when no other row holds that number.
        m_entries.emplace_back();
        for (int32_t from = count - 1; from >= row; --from) shiftEntry(from, from + 1);
        m_entries[size_t(row)] = {id, 0};
    }
    // Keeps the anchor on the entry it named: with the anchor at 4, an insert at 2 moves it to 5.
    if (m_view.anchor >= row) ++m_view.anchor;
    indexRow(id, row);
    ++m_statistics.entryCount;
    if (entry->isType(ContentEntryTypeTrack)) {
        ++m_statistics.trackCount;
        tracksChanged();
    }
    raiseChangeLevel(2);
    return row;
}

void ContentList::reserveRows(int32_t rows)
{
    if (rows <= 0) return;
    m_entries.reserve(size_t(rows));
    // A pending index reserves its own room when it is built.
    if (!m_positionsPending) m_positions.reserve(size_t(rows));
}

// Inserts many ids with one shift of the following rows instead of one shift per id. The row must
// lie between 0 and the row count, and the ids are taken without admitEntry, so hidden files and
// duplicates are not filtered here. `tracks` is the caller's count of tracks among them.
void ContentList::placeBlock(int32_t row, const std::vector<uint32_t>& ids, int32_t tracks)
{
    const int32_t added = int32_t(ids.size());
    if (added == 0) return;
    const int32_t count = rowCount();
    m_entries.resize(m_entries.size() + ids.size());
    // From the last row down, so that no row is overwritten before it moved
    // and each id's rows stay ascending while they move.
    for (int32_t from = count - 1; from >= row; --from) shiftEntry(from, from + added);
    for (int32_t i = 0; i < added; ++i) {
        m_entries[size_t(row + i)] = {ids[size_t(i)], 0};
        indexRow(ids[size_t(i)], row + i);
    }
    if (m_view.anchor >= row) m_view.anchor += added;
    m_statistics.entryCount += added;
    if (tracks > 0) {
        m_statistics.trackCount += tracks;
        tracksChanged();
    }
    raiseChangeLevel(2);
    blockInserted(row, added);
}

// Has to run while the row is still in place, since it resolves the entry by row number.
void ContentList::countRemoval(int32_t row)
{
    --m_statistics.entryCount;
    // A row that no longer resolves only lowers the entry count.
    SmartPtr<ContentEntry> entry = getEntry(row);
    if (entry && entry->isType(ContentEntryTypeTrack)) {
        --m_statistics.trackCount;
        tracksChanged();
    }
}

bool ContentList::removeEntry(int32_t row)
{
    if (!inRange(row)) return false;
    countRemoval(row);
    // Unindexed before the shift: otherwise a following row with the same id would be renumbered
    // to a number its set still holds.
    unindexRow(m_entries[size_t(row)].locationId, row);
    const int32_t count = rowCount();
    for (int32_t from = row + 1; from < count; ++from) shiftEntry(from, from - 1);
    m_entries.pop_back();
    if (m_view.anchor == row) m_view.anchor = -1;
    else if (row < m_view.anchor) --m_view.anchor;
    raiseChangeLevel(2);
    return true;
}

// Numbers outside the list are skipped, and the call returns true even if nothing is left to
// remove.
bool ContentList::removeEntriesAt(const std::set<int32_t>& rows)
{
    // Removing rows one by one would move every following row once per
    // removed row; here each surviving row moves once, to where the
    // one-by-one removal would leave it.
    std::vector<int32_t> removed;
    removed.reserve(rows.size());
    for (auto it = rows.lower_bound(0); it != rows.end() && *it < rowCount(); ++it) removed.push_back(*it);
    if (removed.empty()) return true;

    // All removed rows are counted and unindexed before the first one moves, because their numbers
    // refer to the rows as they are now.
    for (int32_t row : removed) {
        countRemoval(row);
        unindexRow(m_entries[size_t(row)].locationId, row);
    }
    // Surviving rows close up; their index entries follow. A surviving row
    // only ever moves to a lower number than any later row of its id still
    // holds, so the index stays ascending.
    size_t next = 0;
    // Of rows 0 to 4 with 1 and 3 removed, row 2 moves to 1 and row 4 to 2; `write` ends at 3, the
    // new length.
    int32_t write = removed.front();
    for (int32_t read = removed.front(); read < rowCount(); ++read) {
        if (next < removed.size() && removed[next] == read) {
            ++next;
            continue;
        }
        shiftEntry(read, write);
        ++write;
    }
    m_entries.resize(size_t(write));

    int32_t& anchor = m_view.anchor;
    if (anchor >= 0) {
        // A removed anchor is dropped; another one moves up by the number of removed rows before
        // it. With rows 1 and 3 removed, an anchor at 4 becomes 2.
        if (std::binary_search(removed.begin(), removed.end(), anchor)) anchor = -1;
        else anchor -= int32_t(std::lower_bound(removed.begin(), removed.end(), anchor) - removed.begin());
    }
    raiseChangeLevel(2);
    return true;
}

int32_t ContentList::removeEntriesByKey(const std::set<uint32_t>& ids)
{
    std::set<int32_t> rows;
    // The row numbers are gathered before anything is removed, as the removal changes the very
    // sets found here. Ids not in the list add nothing, and the result is the number of rows
    // removed.
    for (uint32_t id : ids)
        if (const ListRowSet* found = findRowsOfEntry(id)) rows.insert(found->begin(), found->end());
    removeEntriesAt(rows);
    return int32_t(rows.size());
}

bool ContentList::removeSelected()
{
    std::set<int32_t> rows;
    for (int32_t row = 0; row < rowCount(); ++row)
        if (m_entries[size_t(row)].selected) rows.insert(rows.end(), row);
    removeEntriesAt(rows);
    return true;
}

bool ContentList::removeDuplicates()
{
    std::set<int32_t> rows;
    // An id's rows are ascending, so skipping the first keeps its topmost row. The sets are never
    // empty, which makes the step past begin() valid.
    for (const auto& [id, rowsOfId] : positions())
        for (auto it = rowsOfId.begin() + 1; it != rowsOfId.end(); ++it) rows.insert(*it);
    removeEntriesAt(rows);
    return true;
}

bool ContentList::moveEntry(int32_t from, int32_t to)
{
    if (!inRange(from) || !inRange(to)) return false;
    if (from == to) return true;
    char line[64];
    std::snprintf(line, sizeof line, "Moving Entry from %d to %d", from, to);
    writeLog(kLogTrace, std::string_view(line));

    const ListEntryRecord kept = m_entries[size_t(from)];
    // Taken out of the index before the others shift, for a neighbour with the same id may move
    // onto this number: with one id in rows 2 and 3, moving row 2 to 5 renumbers 3 to 2.
    unindexRow(kept.locationId, from);
    if (from < to)
        for (int32_t row = from + 1; row <= to; ++row) shiftEntry(row, row - 1);
    else
        for (int32_t row = from - 1; row >= to; --row) shiftEntry(row, row + 1);
    m_entries[size_t(to)] = kept;
    indexRow(kept.locationId, to);
    if (m_view.anchor == from) m_view.anchor = to;
    raiseChangeLevel(2);
    return true;
}

// Gathers the selected rows before the target row, keeping their order. With A B* C D* E and
// target 4, B goes to row 3, giving A C D* B* E, then D goes to row 3, giving A C B* D* E. A
// target outside the list means its end.
bool ContentList::moveSelectedTo(int32_t target)
{
    const int32_t count = rowCount();
    if (target < 0 || target >= count) target = count;
    // A selected row at the target belongs to the block: the block goes
    // before the first row from there on that stays. Gathering before a
    // selected row would put the selected rows after it in front of it.
    while (target < count && m_entries[size_t(target)].selected) ++target;
    int32_t moved = 0;
    for (int32_t i = 0; i < count;) {
        // The gathered rows fill the `moved` places just before the target. They keep their
        // selected flag, so without this test the loop would pick them up again and never finish
        // with them.
        if (!m_entries[size_t(i)].selected || (target - moved <= i && i <= target)) {
            ++i;
            continue;
        }
        if (i < target) {
            // The rows after i close up: row i is looked at again.
            moveEntry(i, target - 1);
            ++moved;
            continue;
        }
        // From below the target the row goes directly into it, pushing the unselected row there
        // one down. The target follows that row, so the next selected row lands behind this one.
        moveEntry(i, target);
        ++target;
        ++moved;
        ++i;
    }
    return true;
}

// Drops the rows and everything derived from them, including the anchor, but leaves the filter and
// sort order as they are.
bool ContentList::clear()
{
    m_entries.clear();
    m_selectedBound = 0;
    std::vector<uint32_t>().swap(m_rowOfId);
    m_rowOfIdUsable = false;
    // The index goes with its room; the next look-up makes it again.
    std::unordered_map<uint32_t, ListRowSet>().swap(m_positions);
    m_positionsPending = true;
    m_statistics = ListStatistics();
    m_view.anchor = -1;
    raiseChangeLevel(1);
    return true;
}

// ---- view state -----------------------------------------------------------------

bool ContentList::setSortOrder(const ListSortOrder& order)
{
    if (&order != &m_view.sortOrder) m_view.sortOrder = order;
    return true;
}

// Only stores the condition; no row is hidden or moved here. setSortOrder does the same for the
// order.
bool ContentList::setFilter(const String& text, int32_t field, const SearchExpression& expression)
{
    m_view.filterText = text;
    m_view.filterExpression.assign(expression);
    m_view.filterField = field;
    return true;
}

bool ContentList::hasViewConditions() const
{
    return !m_view.filterExpression.isMatchAll() || !m_view.sortOrder.empty();
}

// ---- copies -----------------------------------------------------------------------

namespace {
// Declared ahead because the copying methods below use the factory, which is defined at the end.
SmartPtr<ContentList> makeContentList(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollectionMgr>& manager,
                                      uint8_t creationFlag, const String& queryText, bool fill);
} // namespace

// Null if even one wanted row cannot be copied, for example because its id no longer resolves to
// an entry. The new rows start unselected, unlike those of a snapshot.
SmartPtr<ContentList> ContentList::clone(bool selectedOnly) const
{
    SmartPtr<ContentList> copy = makeContentList(m_engine, getKind(), m_manager, 0, String(), false);
    if (!copy || !copyTo(copy, selectedOnly, nullptr)) return nullptr;
    copy->setPath(m_path);
    return copy;
}

// Hands over the row buffer for its capacity alone: the records are cleared, and this list ends up
// empty. snapshot can take the buffer up again.
void ContentList::releaseArraysTo(ListSnapshotArrays& arrays)
{
    arrays.entries.swap(m_entries);
    arrays.entries.clear();
    clear();
}

// Copies the records as they stand without resolving them, so rows whose entry is gone come along
// and the row flags survive.
SmartPtr<ContentList> ContentList::snapshot(ListSnapshotArrays* arrays) const
{
    SmartPtr<ContentList> copy = makeContentList(m_engine, getKind(), m_manager, 0, String(), false);
    if (!copy) return nullptr;
    ContentList& to = *copy;
    to.m_view.assign(m_view);
    // The rows as placeBlock would place them into the empty copy, ids and
    // selection at once, the index left for its first use.
    const int32_t count = rowCount();
    if (count > 0) {
        // The recycled buffer comes in first, so that the assignment below can reuse its capacity
        // instead of allocating.
        if (arrays) {
            to.m_entries.swap(arrays->entries);
            to.m_entries.clear();
        }
        to.m_entries = m_entries;
        to.m_selectedBound = m_selectedBound;
        to.m_positionsPending = true;
        to.m_statistics.entryCount += count;
        to.raiseChangeLevel(2);
        to.insertLeadingPlayRecords(this, count, arrays);
    }
    to.m_view.anchor = m_view.anchor;
    to.m_path = m_path;
    to.m_unstored = m_unstored;
    return copy;
}

SmartPtr<ContentList> ContentList::cloneEntries(const std::vector<int32_t>& rows) const
{
    SmartPtr<ContentList> copy = makeContentList(m_engine, getKind(), m_manager, 0, String(), false);
    if (!copy || !copyTo(copy, false, &rows)) return nullptr;
    copy->setPath(m_path);
    return copy;
}

// Clears the target and refills it through insertEntry. With `rows` given, their order decides and
// a number may occur twice. It stops at the first row that cannot be inserted and returns false,
// leaving the rows copied so far in the target.
bool ContentList::copyTo(const SmartPtr<ContentList>& target, bool selectedOnly, const std::vector<int32_t>* rows) const
{
    ContentList* to = target.get();
    // Into itself, the clear below would leave nothing to copy.
    if (!to || to == this) return false;
    to->clear();
    to->m_view.assign(m_view);
    // The rows are appended after the view state came over; each append
    // would move the anchor one place on, away from the row it names here.
    struct KeepAnchor {
        ListViewState& view;
        int32_t anchor;
        ~KeepAnchor() { view.anchor = anchor; }
    } keepAnchor{to->m_view, m_view.anchor};
    const auto copyRow = [&](int32_t row) {
        if (selectedOnly && !isSelected(row)) return true;
        const int32_t added = to->insertEntry(getEntry(row), -1, false, false, nullptr, 0);
        if (added < 0) return false;
        // Passes both row numbers, as they differ once rows are skipped or picked.
        to->copyPlayRecord(added, this, row);
        return true;
    };
    if (rows) {
        for (int32_t row : *rows)
            if (!copyRow(row)) return false;
    } else {
        for (int32_t row = 0; row < rowCount(); ++row)
            if (!copyRow(row)) return false;
    }
    return true;
}

// ---- finding rows ---------------------------------------------------------------

int32_t ContentList::findNextOfKind(int32_t from, int32_t type) const
{
    for (int32_t row = std::max(from + 1, 0); row < rowCount(); ++row) {
        SmartPtr<ContentEntry> entry = getEntry(row);
        if (entry && entry->isType(type)) return row;
    }
    return -1;
}

int32_t ContentList::findPreviousOfKind(int32_t from, int32_t type) const
{
    // A start outside the list, -1 included, means from the end: the last row is then the first
    // one tested.
    if (from < 0 || from > rowCount() - 1) from = rowCount();
    for (int32_t row = from - 1; row >= 0; --row) {
        SmartPtr<ContentEntry> entry = getEntry(row);
        if (entry && entry->isType(type)) return row;
    }
    return -1;
}

std::optional<ListEntryRecord> ContentList::entryRecordAt(int32_t row) const
{
    if (!inRange(row)) return std::nullopt;
    return m_entries[size_t(row)];
}

// Null for a row out of range, without a manager, or when the manager finds no entry for the id,
// so callers test the result.
SmartPtr<ContentEntry> ContentList::getEntry(int32_t row) const
{
    if (!inRange(row) || !m_manager) return nullptr;
    return m_manager->lookupEntry(m_entries[size_t(row)].locationId);
}

// ---- selection ------------------------------------------------------------------

int32_t ContentList::nextSelected(int32_t row) const
{
    if (row + 1 < 0) return -1;
    for (int32_t r = row + 1; r < rowCount(); ++r)
        if (m_entries[size_t(r)].selected) return r;
    return -1;
}

void ContentList::clearSelection()
{
    // Goes through setSelected rather than writing the flags, which keeps m_selectedBound counted
    // down.
    for (int32_t row = 0; row < rowCount(); ++row)
        if (m_entries[size_t(row)].selected) setSelected(row, false);
    m_view.anchor = -1;
}

void ContentList::selectAll()
{
    for (int32_t row = 0; row < rowCount(); ++row) setSelected(row, true);
    // Set after the loop, because each setSelected call has moved the anchor on, ending at the
    // last row.
    m_view.anchor = rowCount() > 0 ? 0 : -1;
}

// The bound changes only when the flag does, so selecting a row twice counts once. Selecting moves
// the anchor to the row even if it was selected before; deselecting leaves the anchor alone.
void ContentList::setSelected(int32_t row, bool selected)
{
    if (!inRange(row)) return;
    const uint8_t was = m_entries[size_t(row)].selected;
    if (selected && !was) ++m_selectedBound;
    else if (!selected && was && m_selectedBound > 0) --m_selectedBound;
    m_entries[size_t(row)].selected = selected ? 1 : 0;
    if (selected) m_view.anchor = row;
}

bool ContentList::isSelected(int32_t row) const { return inRange(row) && m_entries[size_t(row)].selected != 0; }

// ---- totals ---------------------------------------------------------------------

void ContentList::updateStatistics()
{
    // On another thread nothing is recounted, and getStatistics returns the totals as last
    // computed.
    if (!m_manager || !m_manager->isOwnerThread()) return;
    const uint64_t changes = m_manager->entryChangeCount();
    // The totals come from the entries, so they age when an entry changes even though the rows do
    // not; the manager's change count reveals that.
    if (m_statistics.playTimeValid && m_statistics.fileSizeValid && changes == m_statisticsEntryChanges) return;
    m_statisticsEntryChanges = changes;
    m_statistics.totalPlayTime = 0;
    m_statistics.totalFileSize = 0;
    m_statistics.unknownPlayTimeCount = 0;
    for (int32_t row = 0; row < rowCount(); ++row) {
        SmartPtr<ContentEntry> entry = getEntry(row);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) continue;
        // A negative play time means unknown: 200, -1 and 100 give a total of 300 with one
        // unknown. A negative file size is left out without being counted.
        if (track->getPlayTime() >= 0) m_statistics.totalPlayTime += track->getPlayTime();
        else ++m_statistics.unknownPlayTimeCount;
        if (track->getFileSize() >= 0) m_statistics.totalFileSize += track->getFileSize();
    }
    m_statistics.playTimeValid = 1;
    m_statistics.fileSizeValid = 1;
}

ListStatistics ContentList::getStatistics()
{
    updateStatistics();
    return m_statistics;
}

// ---- factory --------------------------------------------------------------------

namespace {

// The factory. A copy's rows are replaced at once (copyTo clears them
// first), so a dynamic list made for a copy is not filled from
// "$COLLECTION" before: its empty query is what setQuery would leave.
SmartPtr<ContentList> makeContentList(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollectionMgr>& manager,
                                      uint8_t creationFlag, const String& queryText, bool fill)
{
    switch (kind) {
    case ContentListTypePlain: {
        RefPtr<ContentList> made(new ContentList(engine, manager, creationFlag));
        return SmartPtr<ContentList>(made.get());
    }
    case ContentListTypeHistory: {
        RefPtr<ContentList> made(new ContentListHistory(engine, manager, creationFlag));
        return SmartPtr<ContentList>(made.get());
    }
    case ContentListTypeDynamic: {
        RefPtr<ContentListDynamic> made(new ContentListDynamic(engine, manager, creationFlag));
        // Only dynamic lists use the query text; the other kinds ignore it, and an unknown kind
        // yields null.
        if (fill) made->setQuery(queryText);
        return SmartPtr<ContentList>(made.get());
    }
    default: return nullptr;
    }
}

} // namespace

SmartPtr<ContentList> createContentList(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollectionMgr>& manager,
                                        uint8_t creationFlag, const String& queryText)
{
    return makeContentList(engine, kind, manager, creationFlag, queryText, true);
}

// For callers that place the rows themselves: a dynamic list is returned without a query having
// been set, so it is not filled first.
SmartPtr<ContentList> createContentListForRows(IAppBase* engine, int32_t kind,
                                               const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag)
{
    return makeContentList(engine, kind, manager, creationFlag, String(), false);
}
