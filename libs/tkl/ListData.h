#pragma once
// The table model behind the generic list: rows of typed cells (EditValue),
// a title and an editor kind per column, and a sort of the rows by sort
// keys. The list control that owns it implements the two notifications and
// maps the list's operations onto it.
//
// Rows are held by shared reference, so a row outlives its removal while
// someone still holds it.
//
// Sorting is stable: rows that compare equal under every key keep their
// order, so a list re-sorted after an edit does not jump under the user.
// Values compare with EditValue's less-than (numbers by value whatever
// their kinds, texts in the user's collation ignoring case).
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/EditValue.h"
#include "libs/tkl/ListSortKey.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::TKL::DETAIL {

class ListData {
public:
    // Editor kinds of a column or cell; other values: no editor.
    enum EditorKind : uint32_t { EditorNone = 0, EditorText = 2, EditorValue = 3 };

    struct Cell {
        EditValue value;
        int32_t editorKind = 0;
    };

    class Row {
    public:
        explicit Row(uint32_t columns) : m_cells(columns) {}

        // An empty text for a column the row does not have.
        const EditValue& getCellValue(uint32_t column) const;
        int32_t getCellEditorKind(uint32_t column) const;
        // Nothing for a column the row does not have.
        void setCellValue(uint32_t column, const EditValue& value, int32_t kind);
        void setCellText(uint32_t column, const GP::String& text, int32_t kind);
        uint32_t cellCount() const { return uint32_t(m_cells.size()); }
        void setCellCount(uint32_t columns) { m_cells.resize(columns); }

        int32_t icon1 = -1;
        int32_t icon2 = -1;
        uint8_t selected = 0;
        uint8_t enabled = 1;

    private:
        std::vector<Cell> m_cells;
    };
    using RowRef = std::shared_ptr<Row>;

    ListData() = default;
    virtual ~ListData() = default;
    ListData(const ListData&) = delete;
    ListData& operator=(const ListData&) = delete;

    // Called after every sort.
    virtual void onSorted() = 0;
    // Called before every sort, with flag 1.
    virtual void onBeforeSort(int32_t flag) = 0;

    // Null at or beyond the row count.
    RowRef getRow(uint32_t index) const { return index < m_rows.size() ? m_rows[index] : nullptr; }
    // An empty title (no editor) for a column beyond the count.
    const GP::String& getColumnTitle(uint32_t column) const;
    uint32_t getEditorKind(uint32_t column) const;
    uint32_t getRowCount() const { return uint32_t(m_rows.size()); }
    uint32_t getColumnCount() const { return m_columnCount; }

    // ---- the owner's filling ----
    // Every row gets (or loses) cells to match.
    void setColumnCount(uint32_t columns);
    void setColumnTitle(uint32_t column, const GP::String& title);
    void setEditorKind(uint32_t column, uint32_t kind);
    // A new row of empty cells, at the end or before `index` (at the end
    // when index is beyond the count).
    RowRef appendRow();
    RowRef insertRow(uint32_t index);
    // False for an index beyond the count.
    bool removeRow(uint32_t index);
    void removeAllRows() { m_rows.clear(); }

    // Stable sort by the keys, most significant first (direction 1
    // descending, any other ascending); keys naming no column are skipped.
    // onBeforeSort(1) before, onSorted() after, also for no keys.
    void sort(const std::vector<SortKey>& sortKeys);

    // Kept for the owner.
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t flag = 1;

private:
    std::vector<RowRef> m_rows;
    uint32_t m_columnCount = 0;
    std::vector<GP::String> m_columnTitles;
    std::vector<uint32_t> m_editorKinds;
};

} // namespace Hcy::TKL::DETAIL
