#pragma once
// An ordered list of collection entries: a playlist, the play history, a
// dynamic list, or one of the manager's own lists such as "$COLLECTION".
// Every list belongs to one ContentCollectionMgr and sits in its playlist
// tree under a path. A list never holds entry objects: each row holds the
// entry's location id and a selected flag, and a row becomes an entry by
// asking the manager (ContentCollectionMgr::lookupEntry).
//
// Beside the rows the list keeps an index from location id to the rows where
// the id stands (exact after every change), a cursor, the viewer's state and
// cached totals. The index makes "is it in the list, and where" logarithmic.
//
// A list has no lock of its own. The live list of a manager is used on the
// manager's owner thread; other threads work on copies. updateStatistics
// checks the owner thread itself.

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

class IAppBase;
class ContentEntry;
struct ListSnapshotArrays;
class ProgressIndicator;
namespace Hcy::GP {
class FileName;
class FileTypeGroup;
}
namespace Hcy::TKL {
class EditValue;
}

// The kinds of list, as getKind answers and the collection file names them.
enum EContentListTypes : int32_t {
    ContentListTypePlain = 0,   // "LIST"
    ContentListTypeHistory = 1, // "PROTOCOL"
    ContentListTypeDynamic = 2, // "DYNAMIC"
};

// The word written for a kind: "LIST", "PROTOCOL", "DYNAMIC"; "???" for any
// other number.
const char16_t* contentListKindName(int32_t kind);
// The kind of a word, compared exactly: "PROTOCOL" 1, "DYNAMIC" 2; "SET",
// "LIST" and every other word (or none) 0.
int32_t parseContentListKind(const Hcy::GP::String& text);

struct ListEntryRecord {
    uint32_t locationId = 0;
    uint8_t selected = 0;
};

// One key of a list's sort order: a list column id (the browser's column
// numbering, CollectionTableSet::sortRows) and a direction word, 0
// ascending, any other value descending.
struct ListSortKey {
    int32_t column = 0;
    int32_t direction = 0;
};
using ListSortOrder = std::vector<ListSortKey>;

// What the viewer keeps in the list.
struct ListViewState {
    int32_t anchor = -1; // the row of the last selection, -1 none
    int32_t viewPositionA = 0;
    int32_t viewPositionB = 0;
    ListSortOrder sortOrder;
    Hcy::GP::String filterText;
    SearchExpression filterExpression; // the match-all node until set
    int32_t filterField = 0;           // row of the search-field table, 0 "$ALL" .. 17 "$ID"

    // A snapshot's selection (capture): bit i set exactly when row i was
    // selected. The list's own state leaves it empty.
    std::vector<bool> selection;

    ListViewState() = default;
    ListViewState(const ListViewState&) = delete;
    ListViewState& operator=(const ListViewState&) = delete;
    // Copies every field, the filter expression deeply.
    void assign(const ListViewState& source);
    // A snapshot of the list as the viewer leaves it: the viewer's two
    // positions, the list's sort order, a deep copy of its filter (text,
    // field, expression) and one selection bit per row.
    void capture(int32_t positionA, int32_t positionB, const class ContentList& list);
    // The snapshot into a list rebuilt meanwhile: each bit selects or
    // deselects its row (bits past the list's rows are ignored), then the
    // filter, the sort order and the view positions.
    void restore(class ContentList& list) const;
};

// Totals the browser shows. The counts follow every insert and remove; the
// play-time and file-size totals are recomputed on demand
// (ContentList::updateStatistics) once a track came or went, or a commit
// changed an entry of the manager (a track's length or size read later):
// the same tracks always give the same totals.
struct ListStatistics {
    int32_t entryCount = 0;
    int32_t trackCount = 0;
    int32_t totalPlayTime = 0; // seconds, of tracks whose play time is 0 or more
    uint8_t playTimeValid = 1;
    int64_t totalFileSize = 0; // bytes, of tracks whose file size is 0 or more
    uint8_t fileSizeValid = 1;
    int32_t unknownPlayTimeCount = 0; // tracks whose play time is below 0
};

// The rows at which one location id stands, ascending and never empty. Most
// ids stand once in a list, so one row is held without an allocation.
class ListRowSet {
public:
    explicit ListRowSet(int32_t row) : m_single(row) {}

    size_t size() const { return m_rows.empty() ? 1 : m_rows.size(); }
    const int32_t* begin() const { return m_rows.empty() ? &m_single : m_rows.data(); }
    const int32_t* end() const { return begin() + size(); }
    int32_t lowest() const { return *begin(); }
    bool contains(int32_t row) const;

    void insert(int32_t row);
    // The last row is never erased: the id's index node goes instead.
    void erase(int32_t row);
    // The row `from` becomes `to` (not in the set).
    void replace(int32_t from, int32_t to);
    // Adds every row of `other`.
    void merge(const ListRowSet& other);

private:
    int32_t m_single;
    // All the rows once there are two or more.
    std::vector<int32_t> m_rows;
};

class ContentList : public RefCount {
public:
    // A new empty list of the manager: cursor -1, anchor -1, change level 0,
    // the default view state. Takes a counted reference to the manager.
    ContentList(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag);
    // Clears the rows (the cursor is kept) and releases the manager.
    ~ContentList() override;

    // ---- the kind ----
    virtual int32_t getKind() const { return ContentListTypePlain; }
    virtual Hcy::GP::String getKindName() const;
    // The display value of one cell: "entry not found" for a row that does
    // not resolve, "entry not a track" for a folder; column 0 and 24 an
    // empty text, column 1 the number row + 1; any other column the track's
    // own value (ContentEntryTrack::getPropertyText).
    virtual void getCellValue(int32_t row, int32_t column, Hcy::TKL::EditValue& value) const;
    // The same cell for an entry the caller has already (getCellValue looks
    // the row's entry up first): a query that holds the manager's tableLock
    // passes the stored entry, so no copy is made per cell. Null: "entry not
    // found".
    virtual void cellValueOfEntry(const ContentEntry* entry, int32_t row, int32_t column,
                                  Hcy::TKL::EditValue& value) const;
    // Whether a column's cell changes with the row and not only with the
    // entry (the row number; a history list's play records).
    virtual bool cellDependsOnRow(int32_t column) const { return column == 1; }
    virtual bool hasPlayRecords() const { return false; }

    // ---- rows ----
    // Inserts one row for the entry and returns its row, or -1:
    // - no entry, or a track file whose name begins with "." (never listed):
    //   -1, nothing changed;
    // - when the manager lacks the entry's id, or updateCollection is set,
    //   the entry is handed to the manager (applyChange with commitFlags,
    //   under `commit`, or under a commit of its own that is ended before
    //   the call goes on);
    // - unique and the id already stands in the list: -1 (after the
    //   commit);
    // - a row below 0 or at or past the end appends.
    // The rows from `row` on move one place down; an anchor at or after it
    // follows.
    virtual int32_t insertEntry(const SmartPtr<ContentEntry>& entry, int32_t row, bool updateCollection, bool unique,
                                ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags);
    // Inserts the rows of `source` (only its selected ones with
    // selectedOnly) from `row` on, in order (-1 or a row outside the list
    // appends). With expandFolders a folder entry brings the importable
    // audio files of its folder and everything below (importFolder) in its
    // place. With a sample type (not -1) each inserted track that fits a
    // loop slot is marked with it in the collection (committed, no further
    // row). Between history lists the play records come along. The row of
    // the first entry inserted, or the count of a leading folder; -1 when
    // nothing was inserted or there is no source.
    virtual int32_t insertFromList(const SmartPtr<ContentList>& source, int32_t row, bool updateCollection,
                                   bool selectedOnly, bool expandFolders, bool unique, int32_t sampleType);
    // Removes every row of each id; the number of rows removed.
    virtual int32_t removeEntriesByKey(const std::set<uint32_t>& ids);
    // Removes the rows (those out of range are ignored) with the result of
    // removing them one by one from the highest down (removeEntry), rows,
    // index, anchor and totals alike, in one pass over the rows. True.
    // Lists that keep data per row override this as well as removeEntry.
    virtual bool removeEntriesAt(const std::set<int32_t>& rows);
    // Removes one row; the following rows move up. An anchor on the row
    // becomes -1, one after it follows. False for a row out of range.
    virtual bool removeEntry(int32_t row);
    // Removes every selected row. True.
    virtual bool removeSelected();
    // Keeps the lowest row of each id and removes its other rows. True.
    virtual bool removeDuplicates();
    // Moves one row, logging "Moving Entry from %d to %d" at trace level.
    // False when either row is out of range; true at once when they are
    // equal. An anchor on `from` follows the row.
    virtual bool moveEntry(int32_t from, int32_t to);
    // Gathers the selected rows into one block, in their order, just before
    // the row that stood at `row` (after the last row for a row outside
    // 0..count-1). True.
    virtual bool moveSelectedTo(int32_t row);
    // Removes every row; totals zero (and valid), anchor -1. The cursor and
    // the rest of the view state stay. True.
    virtual bool clear();

    // ---- view state ----
    virtual bool setSortOrder(const ListSortOrder& order);
    // Stores the filter text, a deep copy of the expression and the field.
    // True.
    virtual bool setFilter(const Hcy::GP::String& text, int32_t field, const SearchExpression& expression);
    virtual Hcy::GP::String getFilterText() const { return m_view.filterText; }
    virtual const SearchExpression& getFilterExpression() const { return m_view.filterExpression; }
    // A filter other than the match-all node, or a sort key.
    virtual bool hasViewConditions() const;

    // ---- copies ----
    // A new list of this kind (creation flag 0, no query text) holding the
    // rows (only the selected ones with selectedOnly) and the view state,
    // under this list's path. None when the copy stopped at a refused entry.
    virtual SmartPtr<ContentList> clone(bool selectedOnly) const;
    // The same with the given rows, in the vector's order.
    virtual SmartPtr<ContentList> cloneEntries(const std::vector<int32_t>& rows) const;
    // Replaces the target's rows and view state by this list's: the target
    // is cleared, takes the view state, and gets each row's entry appended
    // (unselected; with its play record where both keep them), from the
    // given rows or every row, skipping unselected ones with selectedOnly.
    // The target keeps its cursor, path and own kind's state. False when the
    // target refused an entry: copying stops there.
    virtual bool copyTo(const SmartPtr<ContentList>& target, bool selectedOnly,
                        const std::vector<int32_t>* rows) const;

    // A list of this kind with the same rows (ids and selection), view
    // state, anchor, path and per-row data (play records), made without
    // looking any entry up: what a query reads in place of the live list.
    // Its entry count is the row count; the other totals are not kept.
    // Its index of rows by id is made on first use (a query reading the
    // rows in turn never needs it), so the copy is not to be shared between
    // threads.
    // With `arrays`, the copy's rows and records are made in their memory
    // (taken, emptied), and releaseArraysTo gives it back: a build that
    // snapshots a long list again and again then reuses the memory instead
    // of touching fresh pages each time.
    SmartPtr<ContentList> snapshot(ListSnapshotArrays* arrays = nullptr) const;
    // Empties the list (as clear()), its arrays' memory going to `arrays`.
    virtual void releaseArraysTo(ListSnapshotArrays& arrays);

    // ---- importing the files of a folder ----
    // Inserts a track row for every file in `folder` (and its sub-folders
    // when recursive, down to DirectoryIterator::MaxDepth levels; a link
    // back to a folder being read is not followed) whose type is in
    // `fileTypes` (null: the engine's importable audio types), in the order
    // the folder lists them, from `row` on (-1 or a row outside the list
    // appends), each with insertEntry's rules (unique passed on; a new file
    // becomes a collection entry) under one commit of the manager. The
    // abort flag, when given, is polled after every item and stops the
    // import keeping what was inserted. The progress indicator, when given,
    // gets an unknown total and the folder of the first item and of every
    // 16th after it. The number of rows inserted; 0 for a folder that
    // cannot be read.
    //
    // nameOrder: the files come in name order instead, each folder's
    // entries by name in the user's locale without regard to case (names
    // that differ in case only by their code units), a sub-folder's files
    // at the sub-folder's place among its siblings. The folder is read
    // whole first (an abort while it is read inserts nothing), then the
    // files are inserted, the abort flag and the progress polled after each.
    int32_t importFolder(const Hcy::GP::FileName& folder, int32_t row, bool recursive,
                         const Hcy::GP::FileTypeGroup* fileTypes, bool unique, const QueryFlag* abortFlag,
                         ProgressIndicator* progress, bool nameOrder = false);

    // ---- playlist files (ContentListExport.cpp) ----
    // On the manager's owner thread (the live list) or on a copy.
    //
    // Writes an M3U playlist: one line per track row, in row order, each
    // ended by one LF, no header. A line is the full path of the track's
    // file, or with bareNames its name and extension, written as the file
    // system's own bytes (a name that is no UTF-8 included). Folder rows and
    // rows that do not resolve are skipped, and so is a name holding a CR
    // or LF, which no M3U line can carry. False when the file cannot be
    // opened or a write fails.
    bool exportM3u(const Hcy::GP::FileName& target, bool bareNames) const;
    // Appends a track row for every path line of an M3U playlist (the bytes
    // up to the first zero byte; CR and LF each end a line), under one commit
    // of the manager, the rows not unique. Empty lines, lines starting with
    // "#EXT" and URL lines (isUrlText) are skipped; a line starting with "/"
    // is absolute, any other relative to the playlist's folder ("\" is an
    // ordinary character). A line that names no file (too long a component,
    // a folder) is skipped too. The progress indicator, when given, gets the
    // number of lines as its range and, before each line is read, the
    // number of lines seen with it. With existingOnly a line whose file is
    // not there (moved, deleted, a path of another machine) is skipped as
    // well, so an import makes no track that is missing from the start.
    // False only when the playlist cannot be opened.
    bool importM3u(const Hcy::GP::FileName& playlist, ProgressIndicator* progress, bool existingOnly = false);
    // Writes the track rows as an XHTML table for the web browser: the
    // XHTML 1.0 Transitional document type, a style block and the document
    // "Track List <name>" with one column per id (the browser's list column
    // ids; ids without a header text are left out). The play-record columns
    // (0, 28, 29, 30) have cells on a history list only; with publicOnly a
    // history list leaves out the rows not played publicly. A file of that
    // name is replaced. Texts the document cannot carry (control characters,
    // unpaired surrogates) are written as U+FFFD. False when the document
    // cannot be built or the file not written.
    bool exportHtmlTrackList(const Hcy::GP::FileName& target, const std::vector<int32_t>& columns,
                             bool publicOnly) const;

    // ---- finding rows by entry type (1 track, 2 folder) ----
    // A row whose id no longer resolves has no type.
    virtual int32_t findFirstOfKind(int32_t type) const { return findNextOfKind(-1, type); }
    // The first row after `from` whose entry has the type; -1 when none.
    virtual int32_t findNextOfKind(int32_t from, int32_t type) const;
    // The last row before `from` (before the end when `from` is negative or
    // past the last row) whose entry has the type; -1 when none.
    virtual int32_t findPreviousOfKind(int32_t from, int32_t type) const;

    // ---- cursor and rows ----
    // The row at which list accessors stand. Row changes do not move it:
    // users check it against the row count.
    virtual int32_t getCursor() const { return m_cursor; }
    virtual void setCursor(int32_t row) { m_cursor = row; }
    virtual std::optional<ListEntryRecord> entryRecordAt(int32_t row) const;
    // The row's entry from the manager (live on its owner thread, a copy
    // elsewhere); none for a row out of range or an id that does not
    // resolve.
    virtual SmartPtr<ContentEntry> getEntry(int32_t row) const;

    // ---- selection ----
    virtual int32_t firstSelected() const { return nextSelected(-1); }
    // The first selected row after `row`; -1 when none or when row + 1 is
    // out of range.
    virtual int32_t nextSelected(int32_t row) const;
    virtual void clearSelection();
    // Selects every row; the anchor ends at 0 (-1 for an empty list).
    virtual void selectAll();
    // Out-of-range rows are ignored. Selecting a row makes it the anchor.
    virtual void setSelected(int32_t row, bool selected);
    virtual bool isSelected(int32_t row) const;

    // ---- play records: the history list keeps one per row ----
    virtual void reorderPlayRecords(const std::vector<int32_t>& rows) { (void)rows; }
    virtual void copyPlayRecord(int32_t row, const ContentList* source, int32_t sourceRow)
    {
        (void)row, (void)source, (void)sourceRow;
    }
    // For `count` rows just placed at position 0 of an empty list (a
    // snapshot's): what blockInserted(0, count) makes of them, with the
    // source's records of its first `count` rows.
    virtual void insertLeadingPlayRecords(const ContentList* source, int32_t count, ListSnapshotArrays* arrays)
    {
        (void)arrays;
        blockInserted(0, count);
        for (int32_t row = 0; row < count; ++row) copyPlayRecord(row, source, row);
    }

    // ---- index ----
    // The rows of the id, ascending; null when it has none. Valid until the
    // next change of the rows.
    const ListRowSet* findRowsOfEntry(uint32_t locationId) const;
    const ListRowSet* positionsOfRecord(const ListEntryRecord& record) const
    {
        return findRowsOfEntry(record.locationId);
    }
    // The lowest row of the entry's id; -1 when it has none (or no entry).
    int32_t firstPositionOf(const SmartPtr<ContentEntry>& entry) const;
    int32_t countSelected() const;
    // Every row of oldId now holds newId (joining newId's rows). Selection,
    // anchor and totals do not change. False when oldId has no row.
    bool replaceKey(uint32_t oldId, uint32_t newId);

    // ---- totals ----
    // On the manager's owner thread, recomputes the play-time and file-size
    // totals when a track came or went since; elsewhere nothing.
    void updateStatistics();
    // updateStatistics, then the totals.
    ListStatistics getStatistics();

    // ---- what the manager and the viewer keep here ----
    int32_t rowCount() const { return int32_t(m_entries.size()); }
    // The location ids of the rows, in row order.
    void collectRowIds(std::vector<uint32_t>& ids) const;
    // The same and, in one walk, the selected rows in ascending order.
    void collectRowIdsAndSelection(std::vector<uint32_t>& ids, std::vector<uint32_t>& selectedRows) const;
    // The rows whose ids are set in the bit words (id i is bit i % 64 of
    // word i / 64), in row order, written to rows[0..n) with their ids to
    // ids[0..n) (both at least rowCount() long; each written past n too);
    // n is returned. The selected rows whose ids are not set are appended to
    // failedRows. One walk of the rows, no copy of them.
    size_t collectRowsOfIds(const uint64_t* words, size_t wordCount, uint32_t* rows, uint32_t* ids,
                            std::vector<uint32_t>& failedRows) const;
    // The same answer (rows and ids cleared and filled, failedRows appended
    // to) through the list's map from id to row, made on the first call
    // after a change of the rows and kept until the next: the work follows
    // the number of passing ids, not of rows. False, nothing written, when
    // the map cannot serve: an id stands in two rows, or the ids are far
    // sparser than the rows (the map would be mostly empty).
    bool collectRowsOfIdsByMap(const uint64_t* words, size_t wordCount, std::vector<uint32_t>& rows,
                               std::vector<uint32_t>& ids, std::vector<uint32_t>& failedRows) const;
    const Hcy::GP::String& getPath() const { return m_path; }
    void setPath(const Hcy::GP::String& path)
    {
        m_path = path;
        m_unstored = ContentCollectionMgr::isSpecialListName(path);
    }
    uint8_t getCreationFlag() const { return m_creationFlag; }
    // At least 1 after clear, at least 2 after any row change; the list
    // never lowers it, the viewer resets it when it has caught up.
    int32_t getChangeLevel() const { return m_changeLevel; }
    void resetChangeLevel() { m_changeLevel = 0; }
    const ListViewState& getViewState() const { return m_view; }
    // Where the viewer stood, kept for it.
    void setViewPositions(int32_t a, int32_t b)
    {
        m_view.viewPositionA = a;
        m_view.viewPositionB = b;
    }
    const SmartPtr<ContentCollectionMgr>& getManager() const { return m_manager; }
    IAppBase* getEngine() const { return m_engine; }

protected:
    bool inRange(int32_t row) const { return row >= 0 && row < rowCount(); }
    // Every change of the rows comes through here: it counts as a change of
    // what a collection file holds (a list's rows are stored), unless the
    // list is one of the manager's own top-level lists, never stored.
    void raiseChangeLevel(int32_t level)
    {
        ++m_rowsVersion;
        if (!m_unstored) noteCollectionChange();
        if (m_changeLevel < level) m_changeLevel = level;
    }
    // Row `from` is copied onto row `to`, and the id's index follows.
    void shiftEntry(int32_t from, int32_t to);
    // Room for this many rows in all, so that appending them moves no row
    // and rebuilds no index.
    void reserveRows(int32_t rows);
    // A track came or went: the totals are stale.
    void tracksChanged()
    {
        m_statistics.playTimeValid = 0;
        m_statistics.fileSizeValid = 0;
    }
    // The entry-count and track-count part of removing a row.
    void countRemoval(int32_t row);
    // A block of `count` rows was placed at `row` in one step (a folder
    // import into the middle of the list); lists that keep data per row
    // insert theirs.
    virtual void blockInserted(int32_t row, int32_t count) { (void)row, (void)count; }
    void indexRow(uint32_t id, int32_t row);
    void unindexRow(uint32_t id, int32_t row);
    // The index of rows by id, made from the rows first where still pending.
    std::unordered_map<uint32_t, ListRowSet>& positions() const;

private:
    // What insertEntry does before it places a row: refuses no entry and
    // hidden files, hands the entry to the manager where it must go, and
    // refuses an id already listed when unique. True when a row is to be
    // placed.
    bool admitEntry(const SmartPtr<ContentEntry>& entry, bool updateCollection, bool unique,
                    ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags);
    // Places the ids at `row` (inside the list) in one pass: the rows from
    // there move once, by the block's size. The same rows, index, anchor and
    // totals as inserting them one by one at row, row + 1, ...
    void placeBlock(int32_t row, const std::vector<uint32_t>& ids, int32_t tracks);

    SmartPtr<ContentCollectionMgr> m_manager;
    IAppBase* m_engine;
    Hcy::GP::String m_path;
    std::vector<ListEntryRecord> m_entries;
    // Location id -> its rows. Lookups by id are what the index is for, so
    // it hashes; nothing depends on visiting the ids in order.
    // Read through positions() only: every list fills it on first use, and
    // while it is pending the changes of rows leave it alone (it is made
    // from the rows as they are then). A list nobody looks an id up in
    // (the collection's own list, the standard lists of a start, each of
    // 100,000 rows in a large collection: about 5 MB apiece) never makes
    // it.
    mutable std::unordered_map<uint32_t, ListRowSet> m_positions;
    mutable bool m_positionsPending = true;
    // Raised with every change of the rows (raiseChangeLevel, replaceKey).
    uint64_t m_rowsVersion = 0;
    // At least the number of selected rows: every selection counts it up,
    // every deselection down, a walk of all rows sets it exactly (a removed
    // selected row leaves it too high, never too low).
    mutable int64_t m_selectedBound = 0;
    // The row of each id (kNoRow where none) for collectRowsOfIdsByMap, as
    // made from the rows of version m_rowOfIdVersion; unusable when an id
    // stands twice or the ids are too sparse. Made only where a filtered
    // view asks for it, 4 bytes per id.
    static constexpr uint32_t kNoRow = 0xFFFFFFFFu;
    mutable std::vector<uint32_t> m_rowOfId;
    mutable uint64_t m_rowOfIdVersion = ~uint64_t(0);
    mutable bool m_rowOfIdUsable = false;
    int32_t m_changeLevel = 0;
    // The path names one of the manager's own top-level lists.
    bool m_unstored = false;
    ListViewState m_view;
    ListStatistics m_statistics;
    // The manager's entry-change count the totals were taken at.
    uint64_t m_statisticsEntryChanges = ~uint64_t(0);
    uint8_t m_creationFlag;
    int32_t m_cursor = -1;
};

// Makes a list of the kind for the manager: kind 0 a plain ContentList,
// 1 a ContentListHistory, 2 a ContentListDynamic holding the query text
// (filled from "$COLLECTION" at once); none for any other kind. The query
// text is for dynamic lists only.
SmartPtr<ContentList> createContentList(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollectionMgr>& manager,
                                        uint8_t creationFlag, const Hcy::GP::String& queryText);
// The same for a list whose rows the caller brings (a list read from a
// file): a dynamic list gets the empty query and is not filled.
SmartPtr<ContentList> createContentListForRows(IAppBase* engine, int32_t kind,
                                               const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag);
