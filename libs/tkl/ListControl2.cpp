/*
 * Answers the list's virtual questions from the rows and columns of the table base, and writes
 * edits, selection flags and icons back into it. Row numbers arrive signed, so each lookup checks
 * for a negative row and then for an empty RowRef before it touches a row. Column positions from
 * the editing code become table keys through keyAtPosition first. m_commitGuard links cancelEdit
 * and notify: while it is up, the editor's events stop in notify and never reach the table.
 */
#include "libs/tkl/ListControl2.h"

#include "libs/tkl/Font.h"

namespace Hcy::TKL {

using DETAIL::ListNotification;

ListControl2::ListControl2() : ListControlDefImpl(registeredTypeName()) {}

ListControl2::~ListControl2() = default;

void ListControl2::cellsChanged()
{
    // The trims come first, so the size entries of vanished rows and columns are gone before the
    // selection is read again and the list lays out.
    trimRowHeights();
    trimColumnWidths();
    selectionStoreChanged();
    invalidatePreferredWidths();
    invalidate();
}

void ListControl2::cancelEdit(bool notify)
{
    // The old value is put back rather than false, so a cancelEdit running inside another one
    // leaves the guard up until the outer call is done.
    const bool saved = m_commitGuard;
    m_commitGuard = true;
    ListControlDefImpl::cancelEdit(notify);
    m_commitGuard = saved;
}

bool ListControl2::canEditCell(int32_t, int32_t column)
{
    // A position without a key gives a negative key and so kind 0, which lies outside the range
    // and refuses the edit.
    const int32_t kind = getEditorKind(keyAtPosition(column));
    return kind >= 2 && kind <= 6;
}

bool ListControl2::notify(int32_t event, ListNotification& record)
{
    if (m_commitGuard && (event == DETAIL::ListEditEnded || event == DETAIL::ListEditorChanged)) return false;
    if (event == DETAIL::ListEditorChanged) {
        const int32_t key = keyAtPosition(record.column);
        if (RowRef row = record.row >= 0 ? getRow(uint32_t(record.row)) : nullptr; row && key >= 0) {
            const int32_t kind = getEditorKind(key);
            // The cell's present kind is read before the write and handed back with the new
            // content.
            const int32_t cellKind = row->getCellEditorKind(uint32_t(key));
            if (kind == ListControlDefImpl::EditorText && textEditor()) {
                row->setCellText(uint32_t(key), textEditor()->getText(), cellKind);
            } else if (kind == ListControlDefImpl::EditorValue && valueEditor()) {
                row->setCellValue(uint32_t(key), valueEditor()->editValue(), cellKind);
            }
            invalidatePreferredWidths();
            invalidate();
        }
    }
    // The base passes the event on after the write, so listeners can already read the new content
    // from the table.
    return ListControlDefImpl::notify(event, record);
}

void ListControl2::storeRowSelected(int32_t row, bool selected)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    if (!r) return;
    r->selected = selected ? 1 : 0;
    // In single selection the anchor follows the selected row and keeps its column.
    if (selected && selectionMode() == SelectSingle) setAnchor(row, anchorColumn());
    invalidate();
}

bool ListControl2::isRowSelected(int32_t row)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    return r && r->selected != 0;
}

void ListControl2::onSortKeysChanged(const std::vector<DETAIL::SortKey>& keys) { sort(keys); }

GP::String ListControl2::getColumnTitle(int32_t key)
{
    return key < 0 ? GP::String() : ListData::getColumnTitle(uint32_t(key));
}

void ListControl2::getCellValue(int32_t row, int32_t key, EditValue& value)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    value = r && key >= 0 ? r->getCellValue(uint32_t(key)) : EditValue();
}

int32_t ListControl2::getEditorKind(int32_t key)
{
    return key < 0 ? 0 : int32_t(ListData::getEditorKind(uint32_t(key)));
}

int32_t ListControl2::getRowIcon1(int32_t row)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    return r ? r->icon1 : -1;
}

int32_t ListControl2::getRowIcon2(int32_t row)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    return r ? r->icon2 : -1;
}

void ListControl2::setSortableFlag(bool flag) { setSortable(flag); }

bool ListControl2::isRowEnabled(int32_t row)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    return r && r->enabled != 0;
}

bool ListControl2::setRowIcon1(int32_t row, int32_t index)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    if (!r) return false;
    r->icon1 = index;
    invalidate();
    return true;
}

bool ListControl2::setRowIcon2(int32_t row, int32_t index)
{
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    if (!r) return false;
    r->icon2 = index;
    invalidate();
    return true;
}

// The edit has to end before the rows move: the edited row is held as a number and would mean
// another row afterwards.
void ListControl2::onBeforeSort(int32_t flag) { cancelEdit(flag != 0); }

void ListControl2::onSorted()
{
    // Overrides of columns and rows that no longer exist go; the selection
    // flags moved with their rows.
    trimColumnWidths();
    trimRowHeights();
    selectionStoreChanged();
    invalidate();
}

int32_t ListControl2::measureCellText(int32_t row, int32_t key, const Font& font)
{
    // The table's own text, measured where it lies.
    RowRef r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
    // A missing row or key is measured as empty text.
    if (!r || key < 0) return font.measureText(std::u16string_view());
    const EditValue& value = r->getCellValue(uint32_t(key));
    if (value.isText()) return font.measureText(value.text());
    return font.measureText(value.toText());
}

} // namespace Hcy::TKL
