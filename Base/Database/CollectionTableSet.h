#pragma once
// The fixed set of attribute tables one collection keeps beside its entries
// (every ContentCollection owns exactly one; nothing else reaches the
// tables). It decides which attribute of a track goes into which table and
// in what form, indexes and un-indexes tracks, evaluates search expressions
// on the tables, and filters and sorts the rows of a list.
//
// Three numberings select tables and are not to be confused:
//   - the table index k (0..49), the tables in declaration order
//     (indexedTable): 23 text tables (0..22), 17 integer (23..39), 5 float
//     (40..44), 3 bool (45..47) and 2 date-time tables (48, 49);
//   - the list column id, the browser's column numbering held in a list's
//     sort order (sortRows);
//   - the search field number, the first word of a search-expression node
//     (searchNode).
// Beside them sit the key table (audio ids as text, case-sensitive, only
// while key indexing is on) and three plain tables (file names, entry kinds,
// cue lists) that nothing stores into. Every table is keyed by location id.
//
// The set has no lock of its own: each table takes its own lock per
// operation, so searches and sorts on one thread run beside indexing on
// another. Indexing one track is not atomic across tables; a reader may see
// the track in some tables and not yet in others.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Base/Database/DatabaseTable.h"
#include "Base/Database/QueryFlag.h"

class IAppBase;
class ContentEntryTrack;
class ContentList;
class SearchExpression;

using CollectionTextTable = DatabaseTableIndexedMap<Hcy::GP::String, lesscasecmp>;
using CollectionKeyTable = DatabaseTableIndexedMap<Hcy::GP::String>;
using CollectionIntegerTable = DatabaseTableIndexedMap<int32_t>;
using CollectionFloatTable = DatabaseTableIndexedMap<float>;
using CollectionBoolTable = DatabaseTableIndexedMap<bool>;

// One indexed table of the set, whatever its value type; empty for an index
// outside 0..49.
class CollectionIndexedTable {
public:
    enum Kind : int32_t { None, Text, Integer, Float, Bool, DateTime };

    CollectionIndexedTable() = default;
    CollectionIndexedTable(Kind kind, void* table) : m_kind(kind), m_table(table) {}

    Kind kind() const { return m_kind; }
    explicit operator bool() const { return m_table != nullptr; }
    // The table as its own type; null when it is of another kind.
    CollectionTextTable* text() const { return m_kind == Text ? static_cast<CollectionTextTable*>(m_table) : nullptr; }
    CollectionIntegerTable* integer() const
    {
        return m_kind == Integer ? static_cast<CollectionIntegerTable*>(m_table) : nullptr;
    }
    CollectionFloatTable* floating() const
    {
        return m_kind == Float ? static_cast<CollectionFloatTable*>(m_table) : nullptr;
    }
    CollectionBoolTable* boolean() const { return m_kind == Bool ? static_cast<CollectionBoolTable*>(m_table) : nullptr; }

    // countValues of the table; 0 for the empty reference.
    int32_t countValues() const;
    // The table's changed flag, cleared in the same atomic step; false for
    // the empty reference.
    bool takeChanged() const;
    // Whether the table holds a value for the id.
    bool contains(uint32_t id) const;

private:
    Kind m_kind = None;
    void* m_table = nullptr;
};

class CollectionTableSet {
public:
    static constexpr int32_t kIndexedTables = 50;
    static constexpr int32_t kTextTables = 23;    // k 0..22
    static constexpr int32_t kFirstInteger = 23;  // k 23..39
    static constexpr int32_t kFirstFloat = 40;    // k 40..44
    static constexpr int32_t kFirstBool = 45;     // k 45..47
    static constexpr int32_t kFirstDateTime = 48; // k 48, 49

    // Every table with its default value; key indexing off. The engine
    // leads to the main collection manager (engineCollectionMgr).
    explicit CollectionTableSet(IAppBase* engine);
    ~CollectionTableSet();
    CollectionTableSet(const CollectionTableSet&) = delete;
    CollectionTableSet& operator=(const CollectionTableSet&) = delete;

    // Stores the track's values into every table, one table after the
    // other. Tables 38 and 47 take their flags from the main collection's
    // copy of the track (looked up through the engine's manager) when it has
    // one, else from the track itself. The key table gets the audio id's
    // text only while key indexing is on and the id is not all zero.
    void indexEntry(const ContentEntryTrack& track);
    // Removes the id from the text, integer, float and date-time tables.
    // The key table, the file-name table and the bool tables keep it (so a
    // key search still finds a removed id).
    void removeEntry(uint32_t id);
    // Empties the text, integer, float and date-time tables and the
    // entry-kind and cue-list tables; a cleared table holds not even its
    // default value. The key, file-name and bool tables stay as they are,
    // and so does key indexing.
    void reset();

    // Around the indexing of many tracks at once (a collection file read):
    // the text tables order their new values once, at the end
    // (DatabaseTableIndexedMap::beginBulk); nothing else changes.
    void beginBulkIndexing();
    void endBulkIndexing();
    // What indexEntry takes from the main collection's copy of a track.
    struct Reference {
        bool played = false;
        bool bpmUnlocked = true;
    };
    // On the thread that may look the main collection up (its owner).
    Reference referenceOf(const ContentEntryTrack& track) const;
    // indexEntry for many tracks at once, each with its reference (both
    // vectors of one length), the tables shared out among up to `threads`
    // threads (the caller's one of them): each table takes the tracks in
    // the order given, as indexEntry of each in turn would. With endBulk
    // each text table then orders its values and the bulk indexing ends.
    // The tracks are only read meanwhile; nothing else may change them or
    // the tables.
    void indexEntries(const std::vector<const ContentEntryTrack*>& tracks, const std::vector<Reference>& references,
                      int32_t threads, bool endBulk);

    // The indexed table number k; the empty reference outside 0..49.
    CollectionIndexedTable indexedTable(int32_t k);
    // Text table k (0..22); null for any other k.
    CollectionTextTable* textTable(int32_t k);
    const CollectionTextTable* textTable(int32_t k) const;
    CollectionKeyTable& keyTable() { return m_keys; }
    DatabaseTable<Hcy::GP::FileName>& fileNameTable() { return m_fileNames; }

    void setKeyIndexing(bool on) { m_keyIndexing.store(on, std::memory_order_release); }
    bool isKeyIndexing() const { return m_keyIndexing.load(std::memory_order_acquire); }

    // Adds the location ids matching one search-expression node. Unknown
    // fields add nothing. Field 0 with "<>" adds every track for which no
    // field holds "==" (the complement of field 0 with "=="), as the
    // tracks answer it themselves.
    void searchNode(const SearchExpression& node, std::set<uint32_t>& ids) const;
    void searchNode(const SearchExpression& node, IdBitSet& ids) const;
    // Fills `ids` (handed over empty) with the ids matching the chain, left
    // to right: after each node the connective of that node joins the next
    // node's result (And: intersection, Or: union); any other connective
    // ends the evaluation there.
    void evaluate(const SearchExpression& first, std::set<uint32_t>& ids) const;
    // The same as bits: what the set's own filtering and queries use, since
    // a search may match most of a collection.
    void evaluate(const SearchExpression& first, IdBitSet& ids) const;
    // `ids` becomes the matching ids, ascending: the form the collection's
    // query hands to its list. Where every hit of a search is kept, a vector
    // costs one allocation in all; the std::set above costs one per hit, and
    // at a collection's size those dwarf the search itself.
    void evaluate(const SearchExpression& first, std::vector<uint32_t>& ids) const;
    // Whether evaluate gives exactly the tracks that match the chain track
    // by track (ContentEntryTrack::matches): every connective before the
    // last node is And or Or, and no node searches the audio id while key
    // indexing is off.
    bool evaluatesLikeTracks(const SearchExpression& first) const;
    // Fills `rows` with the row numbers whose location id (rowIds[row])
    // passes the list's filter expression, in row order; rows that fail are
    // deselected in the list, or, with failedRows, the selected ones among
    // them are appended there instead and the list is left alone (a query on
    // another thread than the list's owner hands them to the owner; an
    // unselected row needs no deselection, and a narrow search fails nearly
    // every row). The match-all expression keeps every row and every
    // selection without evaluating anything.
    void filterRows(ContentList& list, const std::vector<uint32_t>& rowIds, std::vector<uint32_t>& rows,
                    std::vector<uint32_t>* failedRows = nullptr) const;
    // The same on a list's row ids, selected rows (ascending) and filter
    // copied out of it, so a query need not copy the whole list: `rows`
    // gets the passing rows in row order, `failedRows` the selected rows
    // that fail.
    void filterRowIds(const SearchExpression& filter, const std::vector<uint32_t>& rowIds,
                      const std::vector<uint32_t>& selectedRows, std::vector<uint32_t>& rows,
                      std::vector<uint32_t>& failedRows) const;
    // Reorders `rows` by the table of one list column: equal values in row
    // order (reversed when descending), rows without a value last. Columns
    // 32, 33 and 34 always sort ascending; a column without a table (0, 1,
    // 24, 28..31, above 34, negative) leaves the rows as they are.
    void sortRows(int32_t column, bool descending, const std::vector<uint32_t>& rowIds,
                  std::vector<uint32_t>& rows) const;
    // Empties `rows`, filters, then sorts by each key of the list's sort
    // order in turn (direction 0 ascending, any other descending; each sort
    // ignores the order before it, so the last key decides). The abort flag
    // is read before each step; a step that has begun finishes. failedRows
    // as filterRows.
    void filterAndSort(ContentList& list, const std::vector<uint32_t>& rowIds, std::vector<uint32_t>& rows,
                       const QueryFlag* abort = nullptr, std::vector<uint32_t>* failedRows = nullptr) const;

    // The table index a list column sorts by, -1 for none.
    static int32_t tableOfColumn(int32_t column);

private:
    struct DateTimeTables;

    // The tables in parts that index independently: each text table, the
    // integer tables, and the float, bool and key tables together.
    static constexpr int32_t kIndexParts = 18;
    void indexPart(int32_t part, const ContentEntryTrack& track, Reference reference);
    // The same for tracks [begin, end), each table's values in one run of
    // its write lock; every table sees the same sets in the same order.
    void indexRun(int32_t part, const std::vector<const ContentEntryTrack*>& tracks,
                  const std::vector<Reference>& references, size_t begin, size_t end);

    void searchText(int32_t k, const SearchExpression& node, int32_t op, IdBitSet& ids) const;
    // Field 0 with the operator: the any-field texts and, when the node
    // reads as a number, the bit rate and the BPM.
    void searchAnyField(const SearchExpression& node, int32_t op, IdBitSet& ids) const;

    IAppBase* m_engine;
    std::atomic<bool> m_keyIndexing{false};
    DatabaseTable<Hcy::GP::FileName> m_fileNames;
    DatabaseTable<EContentEntryTypes> m_kinds;
    DatabaseTable<std::vector<ContentEntryTrackCue>> m_cues;
    CollectionKeyTable m_keys;
    CollectionTextTable m_text[kTextTables];
    CollectionIntegerTable m_integer[kFirstFloat - kFirstInteger];
    CollectionFloatTable m_float[kFirstBool - kFirstFloat];
    CollectionBoolTable m_bool[kFirstDateTime - kFirstBool];
    // The time type's header is a heavy one: the date-time tables live
    // behind a pointer.
    std::unique_ptr<DateTimeTables> m_dateTimes;
};
