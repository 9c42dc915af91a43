/*
 * Keeps a list's column titles, editor kinds and rows of cells in memory, and sorts the rows by
 * several columns. The column count ties them together: setting it resizes titles, kinds and
 * existing rows alike, and rows added later are built with it, so it has to be set before titles,
 * kinds or cells are filled in. Reads outside the range give an empty value or a "none" kind, and
 * writes there are dropped.
 */
#include "libs/tkl/ListData.h"

#include <algorithm>

namespace Hcy::TKL::DETAIL {

namespace {

// Static, so the reference handed out for a column out of range stays valid after the call.
const EditValue& emptyValue()
{
    static const EditValue empty;
    return empty;
}

const GP::String& emptyText()
{
    static const GP::String empty;
    return empty;
}

} // namespace

const EditValue& ListData::Row::getCellValue(uint32_t column) const
{
    return column < m_cells.size() ? m_cells[column].value : emptyValue();
}

int32_t ListData::Row::getCellEditorKind(uint32_t column) const
{
    return column < m_cells.size() ? m_cells[column].editorKind : 0;
}

void ListData::Row::setCellValue(uint32_t column, const EditValue& value, int32_t kind)
{
    if (column >= m_cells.size()) return;
    m_cells[column].value = value;
    m_cells[column].editorKind = kind;
}

void ListData::Row::setCellText(uint32_t column, const GP::String& text, int32_t kind)
{
    if (column >= m_cells.size()) return;
    m_cells[column].value.setString(text);
    m_cells[column].editorKind = kind;
}

const GP::String& ListData::getColumnTitle(uint32_t column) const
{
    return column < m_columnTitles.size() ? m_columnTitles[column] : emptyText();
}

uint32_t ListData::getEditorKind(uint32_t column) const
{
    return column < m_editorKinds.size() ? m_editorKinds[column] : EditorNone;
}

void ListData::setColumnCount(uint32_t columns)
{
    m_columnCount = columns;
    m_columnTitles.resize(columns);
    // Kept columns hold on to their kind and only added ones start at EditorNone; shrinking
    // discards the tail for good.
    m_editorKinds.resize(columns, EditorNone);
    for (const RowRef& row : m_rows) row->setCellCount(columns);
}

void ListData::setColumnTitle(uint32_t column, const GP::String& title)
{
    if (column < m_columnTitles.size()) m_columnTitles[column] = title;
}

void ListData::setEditorKind(uint32_t column, uint32_t kind)
{
    if (column < m_editorKinds.size()) m_editorKinds[column] = kind;
}

ListData::RowRef ListData::appendRow()
{
    m_rows.push_back(std::make_shared<Row>(m_columnCount));
    return m_rows.back();
}

ListData::RowRef ListData::insertRow(uint32_t index)
{
    // An index at or past the end appends: with 3 rows, 3 and 9 both give the new row index 3.
    if (index >= m_rows.size()) return appendRow();
    return *m_rows.insert(m_rows.begin() + index, std::make_shared<Row>(m_columnCount));
}

bool ListData::removeRow(uint32_t index)
{
    if (index >= m_rows.size()) return false;
    m_rows.erase(m_rows.begin() + index);
    return true;
}

void ListData::sort(const std::vector<SortKey>& sortKeys)
{
    // Runs while the rows still have their old order; it and onSorted are called even when no
    // usable key is left.
    onBeforeSort(1);
    std::vector<SortKey> keys;
    for (const SortKey& key : sortKeys)
        if (key.position >= 0 && uint32_t(key.position) < m_columnCount) keys.push_back(key);
    if (!keys.empty()) {
        // Stable: equal rows keep their order across re-sorts.
        std::stable_sort(m_rows.begin(), m_rows.end(), [&keys](const RowRef& a, const RowRef& b) {
            // The first key whose values differ decides. With rows (1, 5) and (1, 3) and both keys
            // ascending, the first ties and the second puts (1, 3) ahead.
            for (const SortKey& key : keys) {
                const EditValue& va = a->getCellValue(uint32_t(key.position));
                const EditValue& vb = b->getCellValue(uint32_t(key.position));
                // Descending swaps the two tests instead of negating the result, so equal values
                // still fall through to the next key, as the strict ordering of stable_sort needs.
                if (key.direction == SortKey::Descending) {
                    if (vb < va) return true;
                    if (va < vb) return false;
                } else {
                    if (va < vb) return true;
                    if (vb < va) return false;
                }
            }
            return false;
        });
    }
    onSorted();
}

} // namespace Hcy::TKL::DETAIL
