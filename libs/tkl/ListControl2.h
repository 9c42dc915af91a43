#pragma once
// The generic list, type "List2": the default list (ListControlDefImpl.h)
// over a table the control owns (ListData.h). The owner fills the table
// through ListData's mutators (columns, titles, editor kinds, rows and
// their cells) and calls cellsChanged() after changing rows or cells
// behind the list's back; the list maps its questions onto the table,
// writes committed cell edits back into it (text editor: the text; value
// editor: the typed value) and sorts it when the sort keys change.
//
// A sort, and anything else that ends a running edit through cancelEdit,
// ends it quietly: while the list itself ends the edit, its listeners do
// not hear the editor's value (100001) or the end of the edit (100110),
// and the table keeps the cell as it was.
//
// Its record is the default list's.
//
// GUI thread only.

#include "libs/tkl/ListControlDefImpl.h"
#include "libs/tkl/ListData.h"

#include <cstdint>

namespace Hcy::TKL {

class ListControl2 : public DETAIL::ListControlDefImpl, public DETAIL::ListData {
public:
    ListControl2();
    ~ListControl2() override;

    static const char* registeredTypeName() { return "List2"; }
    static Control* create() { return new ListControl2; }

    // The owner changed rows or cells directly in the table: the selection
    // mirror, the measured widths and the overrides of vanished rows are
    // brought up to date and the list repaints.
    void cellsChanged();
    bool commitGuard() const { return m_commitGuard; }

    // ---- the list's questions, answered from the table --------------------------
    void cancelEdit(bool notify) override;
    int32_t getColumnCount() override { return int32_t(ListData::getColumnCount()); }
    int32_t getRowCount() override { return int32_t(ListData::getRowCount()); }
    bool canEditCell(int32_t row, int32_t column) override;
    bool notify(int32_t event, DETAIL::ListNotification& record) override;
    void storeRowSelected(int32_t row, bool selected) override;
    bool isRowSelected(int32_t row) override;
    void onSortKeysChanged(const std::vector<DETAIL::SortKey>& keys) override;
    GP::String getColumnTitle(int32_t key) override;
    void getCellValue(int32_t row, int32_t key, EditValue& value) override;
    int32_t getEditorKind(int32_t key) override;
    int32_t getRowIcon1(int32_t row) override;
    int32_t getRowIcon2(int32_t row) override;
    void setSortableFlag(bool flag) override;
    bool isRowEnabled(int32_t row) override;
    bool setRowIcon1(int32_t row, int32_t index) override;
    bool setRowIcon2(int32_t row, int32_t index) override;

    // ---- the table's notifications ------------------------------------------------
    void onBeforeSort(int32_t flag) override;
    void onSorted() override;

protected:
    int32_t measureCellText(int32_t row, int32_t key, const Font& font) override;

private:
    bool m_commitGuard = false;
};

} // namespace Hcy::TKL
