#pragma once
// The order in which the play history's rows are sorted. A history list may
// hold one track many times (one row per play), so its rows are sorted row
// by row rather than through the collection's tables, by the values the
// list shows in its cells.
//
// Each sort key's column continues, on equal values, along a fixed chain:
// Artist (3), Label (8) and Remixer (16) go on with Release Date (20),
// Genre (9) with Label, Release Date with Release (7), Release with Track
// (6). Columns 0 and 1 end the chain with "equal"; every other column ends it
// with the rows' positions. A descending key reverses its whole chain, the
// positions included. The first key whose chain does not end "equal"
// decides.
//
// The cells of every row that takes part are read once (cacheRow) and kept
// in comparable form (texts as collation keys of the list view's collation),
// so the sort neither looks entries up nor collates texts again. Not thread
// safe: one query fills and sorts it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"

class ContentEntry;

class EntryAttributeOrder {
public:
    // Three-way results, as the chain uses them.
    enum : int32_t { Before = 0, Equal = 1, After = 2 };

    // The list (held counted) supplies the cells; the sort order is copied.
    EntryAttributeOrder(const SmartPtr<ContentList>& list, const ListSortOrder& order);
    // The cells point into the order's own keys.
    EntryAttributeOrder(const EntryAttributeOrder&) = delete;
    EntryAttributeOrder& operator=(const EntryAttributeOrder&) = delete;
    ~EntryAttributeOrder();

    // The column that follows `column` on equal values; -1 "the rows are
    // equal" (columns 0 and 1), -2 "compare the positions".
    static int32_t nextColumn(int32_t column);

    // Reads the row's cells of every column the order may look at, from the
    // entry given (the caller holds what keeps it still), or from the list
    // itself without one.
    void cacheRow(int32_t row, const ContentEntry* entry);
    // The same for a row of the entry of cached row `sameAs`: the cells that
    // depend on the entry alone are copied from it.
    void cacheRowLike(int32_t row, int32_t sameAs, const ContentEntry* entry);
    void cacheRowFromList(int32_t row);
    // Room for this many rows, before they are cached.
    void reserveRows(size_t rows);

    // compareColumn: Before when a's cell is less than b's (EditValue's
    // less-than), After when b's is less, Equal otherwise. Both rows must be
    // cached.
    int32_t compareColumn(int32_t a, int32_t b, int32_t column) const;
    // compareColumn along the column's chain while the rows are equal.
    int32_t compareWithTieBreak(int32_t a, int32_t b, int32_t column) const;
    // Whether row a comes before row b under the sort keys.
    bool before(int32_t a, int32_t b) const;

    // Stable-sorts the cached rows (taken in position order, whatever order
    // they were cached in) under before() and appends them to `out`.
    void sortCachedRows(std::vector<uint32_t>& out) const;
    size_t cachedRowCount() const { return m_rows.size(); }

private:
    // One cell in comparable form, small, as a build caches thousands.
    // A number cell keeps its value (a text cell 0, as EditValue does); a
    // text cell the index of its distinct text (and of that text's
    // collation key, when the collation gives keys).
    struct Cell {
        double number = 0.0;
        uint32_t keyIndex = 0;
        bool text = false;
    };
    // The texts met so far on this thread and their collation keys.
    struct TextKeys;
    // The collation key of this order's distinct text `index`, terminated.
    const char* keyAt(uint32_t index) const;
    std::u16string_view textAt(uint32_t index) const;
    bool less(const Cell& a, const Cell& b) const;
    // before(), with each text cell's key given as its rank among the keys.
    bool beforeRanked(int32_t a, int32_t b, const std::vector<uint32_t>& ranks) const;
    // Each distinct key's place among all of them (equal keys share one),
    // by key index.
    std::vector<uint32_t> rankKeys() const;
    // The sort when every column the keys look at holds texts only or
    // numbers only (no NaN): each row becomes the ranks of its cells along
    // the keys' chains, then its position, and the rows are sorted by those
    // numbers, each comparison a few integer compares. False, `rows` left
    // as they are, when some column is mixed.
    bool sortByRankRecords(std::vector<int32_t>& rows, const std::vector<uint32_t>& keyRanks) const;
    int32_t slotOfColumn(int32_t column) const;
    const Cell& cell(int32_t row, int32_t slot) const;
    void storeCell(Cell& cell, const Hcy::TKL::EditValue& value);
    void cacheRowWith(int32_t row, const ContentEntry* entry, bool fromList, int32_t sameAs);

    SmartPtr<ContentList> m_list;
    ListSortOrder m_order;
    // Every column of the keys' chains, once each.
    std::vector<int32_t> m_columns;
    // Cached rows in caching order, and their cells slot by slot.
    std::vector<int32_t> m_rows;
    std::vector<Cell> m_cells;
    // Row -> its index in m_rows, -1 when not cached.
    std::vector<int32_t> m_slotOfRow;
    // Whether texts are kept as collation keys; the empty text's key (what a
    // number cell offers a text cell, whose less-than reads its text).
    bool m_useKeys = true;
    std::string m_emptyKey;
    // Each distinct text's collation key, made once a thread and kept for
    // the thread's next orders: the cells of a list repeat their texts (an
    // artist's tracks, dates, "1 of 12"), the texts of a collection change
    // little from one build of a view to the next, and making a key costs
    // far more than finding it again. The thread's collator made the keys,
    // and it stays the same for the thread's life.
    TextKeys* m_textKeys = nullptr;
    // This order's distinct texts, as indexes among the thread's.
    std::vector<uint32_t> m_sharedOfText;
    uint64_t m_serial = 0;
};
