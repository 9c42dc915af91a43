/*
 * Keeps a table of rows under a fixed set of columns, and lays it out, draws, scrolls, selects,
 * sorts and edits it. A mouse event goes through listHitTest() to a row and column, becomes a
 * selection, band, column resize, sort or cell edit, and is told to listeners in a
 * ListEventRecord. Changes that affect sizes call layout() and then invalidate(), which drops the
 * kept picture of the rows; scrolling calls repaint(), which keeps it. One text editor, a separate
 * control on the form, serves whichever cell is being edited. The range anchor, edited row and
 * drop target are plain row numbers, so they have to be cleared when their row goes.
 */
#include "libs/tkl/ListControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/TextItem.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

bool validColumn(int32_t column) { return column >= 0 && column < ListControl::kColumns; }

// Limits a coordinate to half the int32 range, so that two limited values can still be added
// without overflow.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// text() and sortKey() return references, so a cell that was never stored needs a string that
// outlives the call.
const GP::String& emptyString()
{
    static const GP::String empty;
    return empty;
}

constexpr uint32_t kShift = UIA::ModifierShift;
constexpr uint32_t kCtrl = UIA::ModifierCtrl;

enum Pointer : int32_t { PointerNormal = 0, PointerHeader = 1, PointerResize = 2, PointerBand = 3 };

} // namespace

// A row's cells reach only as far as the highest column ever set, so a valid column can lie beyond
// them; it then reads as empty.
const GP::String& ListControl::Row::text(int32_t column) const
{
    return column >= 0 && size_t(column) < cells.size() ? cells[size_t(column)] : emptyString();
}

const GP::String& ListControl::Row::sortKey(int32_t column) const
{
    return column >= 0 && size_t(column) < sortKeys.size() ? sortKeys[size_t(column)] : emptyString();
}

// The column table gets all kColumns entries at once, so validColumn() is the only check an index
// needs before m_columns is used.
ListControl::ListControl() : m_columns(size_t(kColumns))
{
    setTypeName(registeredTypeName());
    copyLookFrom();
}

ListControl::~ListControl()
{
    releaseIcons();
    releaseTextPanel(m_header);
    releaseTextPanel(m_cell);
}

// ---- rows -------------------------------------------------------------------------

int32_t ListControl::addRow()
{
    m_rows.emplace_back();
    layout();
    invalidate();
    return int32_t(m_rows.size()) - 1;
}

// A negative count is taken as 0. Row numbers that would point past the new end are dropped before
// the rows are cut, and selected rows that are cut go without a deselection event.
void ListControl::setRowCount(int32_t count)
{
    const size_t n = size_t(std::max(0, count));
    if (m_rangeAnchor >= 0 && size_t(m_rangeAnchor) >= n) m_rangeAnchor = -1;
    // Done while the row still exists, because closing the editor commits its text into the cell.
    if (m_editRow >= 0 && size_t(m_editRow) >= n) endCellEdit(false);
    if (m_dropTarget >= 0 && size_t(m_dropTarget) >= n) m_dropTarget = -1;
    if (m_dragOver >= 0 && size_t(m_dragOver) >= n) m_dragOver = -1;
    m_rows.resize(n);
    layout();
    invalidate();
}

void ListControl::clear() { setRowCount(0); }

// The pointer goes into m_rows and is good only until rows are added, removed or sorted.
ListControl::Row* ListControl::getRow(int32_t index)
{
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

const ListControl::Row* ListControl::getRow(int32_t index) const
{
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

// Null and empty text both clear the cell. The cells grow just far enough: setting column 3 of an
// empty row makes four entries.
bool ListControl::setCellText(int32_t row, int32_t column, const char16_t* text, const char16_t* sortKey)
{
    Row* r = getRow(row);
    if (!r || !validColumn(column)) return false;
    const size_t c = size_t(column);
    if (text && *text) {
        if (r->cells.size() <= c) r->cells.resize(c + 1);
        r->cells[c] = text;
    } else if (c < r->cells.size()) {
        r->cells[c].clear();
    }
    // Without a new key the old one is cleared, so a cell never sorts by a key that belonged to
    // its former text.
    if (sortKey && *sortKey) {
        if (r->sortKeys.size() <= c) r->sortKeys.resize(c + 1);
        r->sortKeys[c] = sortKey;
    } else if (c < r->sortKeys.size()) {
        r->sortKeys[c].clear();
    }
    // An editor open on this very cell would otherwise go on showing the old text and write it
    // back on commit.
    if (row == m_editRow && column == m_editColumn) {
        if (TextEditControl* e = editor()) e->setTextString(r->text(column));
    }
    invalidate();
    return true;
}

GP::String ListControl::getCellText(int32_t row, int32_t column) const
{
    const Row* r = getRow(row);
    return r && validColumn(column) ? r->text(column) : GP::String();
}

bool ListControl::setRowData(int32_t row, int32_t data)
{
    Row* r = getRow(row);
    if (!r) return false;
    r->data = data;
    return true;
}

// Data values need not be unique: the lowest matching row is returned, or -1 when none matches.
int32_t ListControl::findRowByData(int32_t data) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].data == data) return int32_t(i);
    return -1;
}

void ListControl::setRowMarked(int32_t row, bool marked)
{
    if (Row* r = getRow(row)) {
        r->marked = marked;
        invalidate();
    }
}

void ListControl::setRowIcons(int32_t row, int32_t frameA, int32_t frameB)
{
    if (Row* r = getRow(row)) {
        r->iconA = frameA;
        r->iconB = frameB;
        invalidate();
    }
}

// ---- selection --------------------------------------------------------------------

void ListControl::selectRow(int32_t row, bool select, bool notify, int32_t value)
{
    // With SelectNone the call does nothing, for deselecting as well as for selecting.
    if (!getRow(row) || m_selectionMode == SelectNone) return;
    // The nested calls pass false for select, so they skip this block and the recursion goes one
    // level deep.
    if (select && m_selectionMode != SelectMultiple) {
        // Only another row goes: the row itself keeps its flag (and its
        // order) when it is selected again.
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (int32_t(i) != row && m_rows[i].selected) selectRow(int32_t(i), false, notify);
    }
    Row& r = m_rows[size_t(row)];
    if (r.selected != select) {
        // The flag, anchor and order are all set before the listeners run, so a listener that asks
        // the list sees the new state.
        r.selected = select;
        ListEventRecord record;
        record.row = row;
        if (select) {
            m_rangeAnchor = row;
            // The order grows with each selection: choosing row 5 and then row 2 gives them orders
            // 1 and 2. Order 0 marks a row that is not selected.
            r.selectionOrder = ++m_selectionCounter;
            record.value = value;
        } else {
            if (m_rangeAnchor == row) m_rangeAnchor = -1;
            r.selectionOrder = 0;
        }
        if (notify) notifyListeners(select ? EventRowSelected : EventRowDeselected, &record);
    }
    invalidate();
}

// Works in every selection mode. A row's flag is cleared before its event is sent, and the counter
// restarts so that the next row selected gets order 1.
void ListControl::clearSelection(bool notify)
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (!r.selected) continue;
        r.selected = false;
        r.selectionOrder = 0;
        if (notify) {
            ListEventRecord record;
            record.row = int32_t(i);
            notifyListeners(EventRowDeselected, &record);
        }
    }
    m_rangeAnchor = -1;
    m_selectionCounter = 0;
    invalidate();
}

int32_t ListControl::getSelectedRow() const
{
    // In any mode but SelectSingle the answer is -1, even when exactly one row is selected;
    // getSelectedRows() serves the other modes.
    if (m_selectionMode != SelectSingle) return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].selected) return int32_t(i);
    return -1;
}

// The rows come out in ascending index order, not in the order they were selected; that order is
// in each row's selectionOrder.
void ListControl::getSelectedRows(std::vector<int32_t>& out) const
{
    out.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].selected) out.push_back(int32_t(i));
}

std::vector<int32_t> ListControl::getSelectedRows() const
{
    std::vector<int32_t> out;
    getSelectedRows(out);
    return out;
}

void ListControl::scrollToRow(int32_t row, bool centre)
{
    if (!getRow(row)) return;
    // The sizes and the offset used below have to be current, as rows may have been added since
    // the last layout.
    layout();
    const int64_t step = rowHeight();
    const int64_t height = rowsArea().height();
    const int64_t top = int64_t(row) * step;
    // The offset gets more negative as the list scrolls down, so -offset is the first content line
    // in view. With 20-pixel rows, a height of 100 and offset 0, row 7 spans 140 to 160 and the
    // offset becomes 100 - 160 = -60, which puts it last in view. Centring gives 50 - 140 = -90,
    // with the row's top edge at the middle.
    int64_t offset = offsetY();
    if (centre) {
        offset = height / 2 - top;
    } else if (top < -offset) {
        offset = -top;
    } else if (top + step > -offset + height) {
        offset = height - (top + step);
    }
    scrollTo(offsetX(), clamp32(offset));
    repaint();
}

// ---- columns and look -------------------------------------------------------------

void ListControl::setColumn(int32_t index, int32_t width, const GP::String& title)
{
    if (!validColumn(index)) return;
    // Every negative width is stored as -1, the mark of a hidden column. A width of 0 is not
    // hidden: the column still takes up its gap.
    m_columns[size_t(index)].width = width < 0 ? -1 : width;
    m_columns[size_t(index)].title = title;
    layout();
    invalidate();
}

void ListControl::setColumnWidth(int32_t index, int32_t width)
{
    if (!validColumn(index)) return;
    m_columns[size_t(index)].width = width < 0 ? -1 : width;
    layout();
    invalidate();
}

void ListControl::setColumnMinimumWidth(int32_t index, int32_t width)
{
    // The minimum is applied while a column is dragged in onMouseMove(); setColumnWidth() does not
    // look at it.
    if (validColumn(index)) m_columns[size_t(index)].minimumWidth = std::max(0, width);
}

void ListControl::setColumnEditable(int32_t index, bool editable)
{
    if (validColumn(index)) m_columns[size_t(index)].editable = editable;
}

void ListControl::setColumnSortDirection(int32_t index, int32_t direction)
{
    if (validColumn(index)) m_columns[size_t(index)].sortDirection = direction < 0 ? -1 : 1;
}

GP::String ListControl::shortenedTitle(int32_t index) const
{
    if (!validColumn(index)) return {};
    const Column& column = m_columns[size_t(index)];
    // The title is fitted to the column's full width, without regard to the header's margins.
    return shortened(m_header, column.title, column.width);
}

void ListControl::setHeaderColour(uint32_t argb)
{
    if (m_header.setColour(argb)) invalidate();
}

void ListControl::setHeaderHidden(bool hidden)
{
    if (m_headerHidden == hidden) return;
    m_headerHidden = hidden;
    layout();
    invalidate();
}

void ListControl::setIconPictures(uint32_t a, uint32_t b)
{
    if (a == m_iconIdA && b == m_iconIdB) return;
    // Has to come before the new ids are stored, since the pictures are released by their old ids.
    releaseIcons();
    m_iconIdA = a;
    m_iconIdB = b;
    // Without a form only the ids are kept, and setForm() acquires the pictures later. The layout
    // follows because icon height feeds rowHeight().
    if (form()) {
        if (m_iconIdA) m_iconA = acquirePicture(m_iconIdA);
        if (m_iconIdB) m_iconB = acquirePicture(m_iconIdB);
    }
    layout();
    invalidate();
}

// Lays out again only when the value changes. The field is passed by reference, so the new value
// is in place before layout() reads it.
void ListControl::setLayoutValue(int32_t& field, int32_t value)
{
    if (field == value) return;
    field = value;
    layout();
    invalidate();
}

uint32_t ListControl::trackColour() const { return panel(VerticalTrack).colour(); }

// ---- sorting ------------------------------------------------------------------------

int32_t ListControl::compareRows(const Row& a, const Row& b, int32_t column)
{
    // Sort keys count only when both rows have one. Keys "010" and "009" put the text "9" before
    // "10"; if one row lacks a key, both are compared by their texts, so that a key is never
    // matched against a text.
    const GP::String& keyA = a.sortKey(column);
    const GP::String& keyB = b.sortKey(column);
    const bool keys = !keyA.empty() && !keyB.empty();
    const GP::String& x = keys ? keyA : a.text(column);
    const GP::String& y = keys ? keyB : b.text(column);
    return GP::compareStringsLocale(x.c_str(), y.c_str(), false);
}

void ListControl::sortByColumn(int32_t column)
{
    if (!validColumn(column)) return;
    // The edited cell would move under its editor.
    endCellEdit(true);
    // Rows before m_firstSortableRow keep their places. The clamp lets a negative value sort every
    // row and a value past the end sort none.
    const size_t first = size_t(std::clamp<int64_t>(m_firstSortableRow, 0, int64_t(m_rows.size())));
    const int32_t direction = m_columns[size_t(column)].sortDirection < 0 ? -1 : 1;
    // A stable sort keeps equal rows in their order, as neighbour exchanges
    // that swap only strictly misordered pairs would, without their
    // quadratic cost. It sorts small entries (each row's key and text for
    // the column); the rows move once, to their places.
    struct Entry {
        const char16_t* key; // null: none
        const char16_t* text;
        size_t index;
    };
    // The entries point into the rows' own strings, so no row may be moved or changed until the
    // sort is done.
    std::vector<Entry> entries;
    entries.reserve(m_rows.size() - first);
    for (size_t i = first; i < m_rows.size(); ++i) {
        const GP::String& key = m_rows[i].sortKey(column);
        entries.push_back(Entry{key.empty() ? nullptr : key.c_str(), m_rows[i].text(column).c_str(), i});
    }
    // Same choice of key or text as in compareRows(). Multiplying by the direction flips the sign
    // for a descending sort; equal rows give 0, which is not less, so they keep their order in
    // both directions.
    std::stable_sort(entries.begin(), entries.end(), [direction](const Entry& a, const Entry& b) {
        const bool keys = a.key && b.key;
        return GP::compareStringsLocale(keys ? a.key : a.text, keys ? b.key : b.text, false) * direction < 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    // The fixed rows go first, unchanged, and the sorted ones follow. Whole rows are moved, so
    // selection, marks, icons and data travel with the text.
    for (size_t i = 0; i < first; ++i) sorted.push_back(std::move(m_rows[i]));
    for (const Entry& e : entries) sorted.push_back(std::move(m_rows[e.index]));
    m_rows = std::move(sorted);
    invalidate();
}

// ---- geometry ---------------------------------------------------------------------

int32_t ListControl::getRowWidth() const
{
    // A gap is counted after every shown column, the last one included: widths 100 and 50 with a
    // gap of 2 give 104. A hidden column adds neither width nor gap.
    int64_t width = 0;
    for (const Column& c : m_columns)
        if (c.width >= 0) width += int64_t(c.width) + m_columnGap;
    return clamp32(width);
}

int32_t ListControl::getIconHeight() const
{
    int32_t height = 0;
    for (const UIA::Picture* icon : {m_iconA, m_iconB})
        if (icon) height = std::max(height, icon->getFrameHeight());
    return height;
}

// Each loaded picture adds its frame width and a gap, so two 16-pixel icons with a gap of 2 take
// 36 pixels. The space is reserved in column 0 of every row, whether or not the row shows an icon.
int32_t ListControl::getIconWidth() const
{
    int32_t width = 0;
    for (const UIA::Picture* icon : {m_iconA, m_iconB})
        if (icon) width += icon->getFrameWidth() + m_iconGap;
    return width;
}

int32_t ListControl::rowHeight() const
{
    // This is the distance from one row's top to the next, gap included: text 14 high, icons 16
    // high and a gap of 1 give 17. The header uses the same step, and painting subtracts the gap
    // again.
    const int64_t step = int64_t(std::max(m_cell.preferredTextHeight(), getIconHeight())) + m_rowGap;
    // A negative gap must not make rows overlap backwards or divide by 0.
    return int32_t(std::clamp<int64_t>(step, 1, INT32_MAX / 4));
}

UIA::Rect ListControl::rowsArea() const
{
    UIA::Rect area = viewport();
    // In a view shorter than the header the rows area becomes empty instead of getting a top below
    // its bottom.
    area.top = std::min(area.bottom, area.top + headerStep());
    return area;
}

// The result is a position on the form with the scroll offset already in it, so it can lie left of
// the view. With the view at 10, an offset of -30 and column 0 being 100 wide with a gap of 2,
// column 1 starts at 82.
int32_t ListControl::columnLeft(int32_t column) const
{
    int64_t x = int64_t(viewport().left) + offsetX();
    for (int32_t c = 0; c < column; ++c)
        if (m_columns[size_t(c)].width >= 0) x += int64_t(m_columns[size_t(c)].width) + m_columnGap;
    return clamp32(x);
}

// The rectangle leaves out the gaps to the right and below, and is not cut to the view. The row is
// not checked: a row past the end gives the place it would have.
UIA::Rect ListControl::getCellRect(int32_t row, int32_t column) const
{
    if (!validColumn(column)) return {};
    const int64_t step = rowHeight();
    const int32_t x = columnLeft(column);
    const int64_t y = int64_t(viewport().top) + offsetY() + int64_t(row) * step + headerStep();
    return UIA::Rect{x, clamp32(y), clamp32(int64_t(x) + std::max(0, m_columns[size_t(column)].width)),
                     clamp32(y + step - m_rowGap)};
}

int32_t ListControl::columnSeparatorAt(UIA::Point point) const
{
    const UIA::Rect& view = viewport();
    if (m_headerHidden || point.y < view.top || point.y >= view.top + rowHeight()) return -1;
    if (point.x < view.left || point.x >= view.right) return -1;
    // For a column ending at 100 with a gap of 2, the grip covers x from 99 to 103. Where the
    // grips of narrow columns overlap, the leftmost column wins.
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        const int64_t right = int64_t(columnLeft(c)) + column.width;
        // From one pixel left of the right edge to one pixel right of the
        // next column's start.
        if (point.x >= right - 1 && point.x <= right + m_columnGap + 1) return c;
    }
    return -1;
}

int32_t ListControl::headerColumnAt(UIA::Point point) const
{
    const UIA::Rect& view = viewport();
    if (m_headerHidden || point.y < view.top || point.y >= view.top + rowHeight()) return -1;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        const int64_t left = columnLeft(c);
        // The gap belongs to the column on its left, so the header has no dead spots between
        // columns. listHitTest() treats cells differently: there a point in the gap has no column.
        if (point.x >= left && point.x < left + column.width + m_columnGap) return c;
    }
    return -1;
}

// The outputs are reset first, so they hold defined values on every return. A header hit returns
// -1 with inHeader set. A row can also be returned with column -1, when the point is in a column
// gap or to the right of the last column.
int32_t ListControl::listHitTest(UIA::Point point, int32_t& column, bool& onIcon, bool& inHeader) const
{
    column = -1;
    onIcon = false;
    inHeader = false;
    const UIA::Rect& view = viewport();
    if (!view.contains(point)) return -1;
    const int64_t step = rowHeight();
    if (!m_headerHidden && point.y < view.top + step) {
        inHeader = true;
        column = headerColumnAt(point);
        return -1;
    }
    const int64_t top = int64_t(view.top) + headerStep() + offsetY();
    // Division rounds toward zero, so without this test a point just above the first row would
    // count as row 0.
    if (point.y < top) return -1;
    // With a step of 20, a point 45 lines below the top is in row 2. The gap under a row counts as
    // part of that row.
    const int64_t row = (point.y - top) / step;
    if (row >= int64_t(m_rows.size())) return -1;
    const int64_t rowLeft = int64_t(view.left) + offsetX();
    // The icon strip is tested as a whole, gaps included, even for a row that shows no icon.
    onIcon = m_columns[0].width > 0 && point.x >= rowLeft && point.x < rowLeft + getIconWidth();
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& col = m_columns[size_t(c)];
        if (col.width <= 0) continue;
        const int64_t left = columnLeft(c);
        if (point.x >= left && point.x < left + col.width) {
            column = c;
            break;
        }
    }
    return int32_t(row);
}

UIA::Point ListControl::toContent(UIA::Point point) const
{
    const UIA::Rect area = rowsArea();
    return UIA::Point{clamp32(int64_t(point.x) - area.left - offsetX()), clamp32(int64_t(point.y) - area.top - offsetY())};
}

UIA::Point ListControl::fromContent(UIA::Point point) const
{
    const UIA::Rect area = rowsArea();
    return UIA::Point{clamp32(int64_t(point.x) + area.left + offsetX()), clamp32(int64_t(point.y) + area.top + offsetY())};
}

UIA::Rect ListControl::bandRect() const
{
    const UIA::Point a = fromContent(m_bandStart);
    const UIA::Point b = fromContent(m_bandEnd);
    // The band can be dragged in any direction, so the corners are put in order here. Right and
    // bottom are the corner points themselves, which is why paintBand() adds 1 to the width and
    // height.
    return UIA::Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void ListControl::ensurePointVisible(UIA::Point point)
{
    const UIA::Rect area = rowsArea();
    // The list moves just far enough to bring the point onto the nearest edge line. With the
    // area's bottom at 200 and the pointer at 210, dy is -11 and the content moves up 11 lines; a
    // pointer further out therefore scrolls faster.
    int32_t dx = 0, dy = 0;
    if (point.x < area.left)
        dx = area.left - point.x;
    else if (point.x >= area.right)
        dx = area.right - 1 - point.x;
    if (point.y < area.top)
        dy = area.top - point.y;
    else if (point.y >= area.bottom)
        dy = area.bottom - 1 - point.y;
    // The band's start lives in the rows' own coordinates: it moves with
    // them.
    if (dx != 0 || dy != 0) scrollTo(clamp32(int64_t(offsetX()) + dx), clamp32(int64_t(offsetY()) + dy));
}

void ListControl::getContentSize(int32_t& width, int32_t& height)
{
    width = std::max(0, getRowWidth());
    const int64_t h = int64_t(m_rows.size()) * rowHeight() + headerStep();
    // The height is computed in 64 bits and then limited, since a very long list times the row
    // step can exceed an int32.
    height = int32_t(std::min<int64_t>(h, INT32_MAX / 2));
}

// Names the base version to get past this class's own invalidate(), which would mark the kept
// picture as stale. Enough for scrolling and for the band, which is drawn over the rows; changed
// rows need invalidate().
void ListControl::repaint()
{
    // A scroll keeps the rows' picture: it is moved, not drawn again.
    Control::invalidate(0);
}

void ListControl::invalidate(uint32_t mask)
{
    // Whatever changes how rows look has to end here, or paintRowsCached() would go on showing the
    // old pixels.
    m_cacheValid = false;
    ScrollablePaneControl::invalidate(mask);
}

// ---- attachment ---------------------------------------------------------------------

void ListControl::releaseIcons()
{
    // The test is on the picture, not on the id: an id can be set while nothing has been acquired
    // for it.
    if (m_iconA) releasePicture(m_iconIdA);
    if (m_iconB) releasePicture(m_iconIdB);
    m_iconA = m_iconB = nullptr;
}

void ListControl::setForm(Form* form)
{
    // The base call comes first, as acquiring pictures and fonts depends on the form being set.
    // Pictures already held are not acquired again, so a repeated call keeps acquires and releases
    // in balance.
    ScrollablePaneControl::setForm(form);
    if (!m_iconA && m_iconIdA) m_iconA = acquirePicture(m_iconIdA);
    if (!m_iconB && m_iconIdB) m_iconB = acquirePicture(m_iconIdB);
    resolveTextPanel(m_header);
    resolveTextPanel(m_cell);
    if (form && !editor()) {
        auto made = std::make_unique<TextEditControl>();
        // The editor's id is the list's own id with kEditorIdBit set. onControlEvent() recognises
        // the editor by it, and editor() looks it up on the form by it.
        m_editorId = int32_t(uint32_t(getId()) | kEditorIdBit);
        made->setId(m_editorId);
        made->setFont(m_cell.fontId());
        // One layer above the list, so that the editor lies over the cell, unless the list is
        // already on the top layer.
        made->setLayer(std::min(layer() + 1, Control::kMaxLayer));
        // The form owns the editor from here on; m_editor is a borrowed pointer, to be used
        // through editor().
        m_editor = static_cast<TextEditControl*>(form->addControl(std::move(made)));
        // Hidden and disabled until beginCellEdit() places it on a cell. Listening to it is what
        // brings committed text back to the list.
        m_editor->setVisible(false);
        m_editor->setEnabled(false);
        m_editor->addListener(this);
    }
    layout();
}

void ListControl::detachFromForm()
{
    if (Form* f = form()) {
        // The form may have deleted the editor already (it takes its
        // controls down from the top layer): only one it still holds is
        // taken out.
        if (m_editor && f->findControl(m_editorId) == m_editor) {
            m_editor->removeListener(this);
            f->removeControl(m_editorId);
        }
        f->removeTick(this, kAutoScrollTick);
    }
    m_editor = nullptr;
    m_editRow = m_editColumn = -1;
    m_autoScrollSpeed = 0;
    // All that was acquired through the form is given back before the base class lets go of the
    // form.
    releaseIcons();
    releaseTextPanel(m_header);
    releaseTextPanel(m_cell);
    ScrollablePaneControl::detachFromForm();
}

void ListControl::setId(int32_t id)
{
    // Looked up while m_editorId still holds the old id, since editor() finds the control on the
    // form by that id.
    TextEditControl* e = editor();
    ScrollablePaneControl::setId(id);
    if (e) {
        m_editorId = int32_t(uint32_t(id) | kEditorIdBit);
        e->setId(m_editorId);
    }
}

// Asks the form for the id and compares the pointers without touching m_editor, which may already
// be deleted. A null result therefore means there is no usable editor, and callers have to check
// for it.
TextEditControl* ListControl::editor() const
{
    Form* f = form();
    if (!f || !m_editor || f->findControl(m_editorId) != m_editor) return nullptr;
    return m_editor;
}

// ---- in-place editing -----------------------------------------------------------------

bool ListControl::beginCellEdit(int32_t row, int32_t column)
{
    TextEditControl* e = editor();
    if (!e) return false;
    // An edit still open on another cell is closed first. Its text is committed, but no
    // EventCellEditEnded is sent for it.
    if (e->isVisible()) endCellEdit(false);
    if (!getRow(row) || !validColumn(column) || m_columns[size_t(column)].width <= 0) return false;
    // The editor covers just the text part of the cell, past the icons and inside the margins, so
    // the text keeps its place when editing starts.
    UIA::Rect rect = getCellRect(row, column);
    if (column == 0) rect.left += getIconWidth();
    rect.left += m_cell.leftMargin();
    rect.right -= m_cell.rightMargin();
    rect.top += m_cell.topMargin();
    rect.bottom -= m_cell.bottomMargin();
    e->setRect(rect);
    e->setTextString(m_rows[size_t(row)].text(column));
    e->setVisible(true);
    e->setEnabled(true);
    // A cell too small for its margins leaves an empty rectangle, and the editor can also refuse
    // to start; in both cases it is hidden again.
    if (rect.isEmpty() || !e->beginEdit(UIA::Point{rect.left, rect.top})) {
        e->setVisible(false);
        e->setEnabled(false);
        return false;
    }
    // Set only after the editor has started. From then on paintRow() leaves this cell's text out,
    // and the invalidate() below removes it from the kept picture.
    m_editRow = row;
    m_editColumn = column;
    invalidate();
    return true;
}

// Closes the editor, keeping what was typed. m_endingEdit stops the editor's own events, raised
// while it closes, from ending the edit a second time through here or through onControlEvent().
void ListControl::endCellEdit(bool notify, int32_t sourceType, const void* event)
{
    TextEditControl* e = editor();
    if (!e || !e->isVisible() || m_endingEdit) return;
    m_endingEdit = true;
    // What was typed is kept: the commit stores it in the cell (100001)
    // before the editor goes.
    if (e->state() != TextEditControl::Idle) e->commitEdit(sourceType, event);
    e->setVisible(false);
    // Sent after the commit, so a listener reading the cell gets the new text, and before
    // m_editRow and m_editColumn are cleared.
    if (notify) {
        ListEventRecord record;
        record.sourceType = sourceType;
        record.event = event;
        record.row = m_editRow;
        record.column = m_editColumn;
        notifyListeners(EventCellEditEnded, &record);
    }
    e->setEnabled(false);
    m_editRow = m_editColumn = -1;
    m_endingEdit = false;
    invalidate();
}

bool ListControl::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (widgetKey != m_editorId || !m_editor) return false;
    if (eventType == EventValueChanged && event && m_editRow >= 0) {
        const auto* commit = static_cast<const TextCommitEvent*>(event);
        // Copied first, because setCellText() writes back into the editor while the commit record
        // is still in use. It passes no sort key, so an edited cell sorts by its new text.
        const GP::String text = commit->text;
        setCellText(m_editRow, m_editColumn, text.c_str(), nullptr);
    } else if (eventType == EventTouchEnd) {
        // The editor ended its edit itself (Return, Esc, the keyboard
        // gone): the list only hides it.
        if (m_endingEdit) return false;
        TextEditControl* e = editor();
        if (!e || !e->isVisible()) return false;
        // Set before the editor is hidden or a listener runs, so that neither can lead into
        // endCellEdit() for the same edit.
        m_endingEdit = true;
        e->setVisible(false);
        const auto* touch = static_cast<const TouchEvent*>(event);
        ListEventRecord record;
        record.sourceType = touch ? touch->sourceType : 0;
        record.event = touch ? touch->input : nullptr;
        record.row = m_editRow;
        record.column = m_editColumn;
        notifyListeners(EventCellEditEnded, &record);
        e->setEnabled(false);
        m_editRow = m_editColumn = -1;
        m_endingEdit = false;
        invalidate();
    }
    return false;
}

// ---- input --------------------------------------------------------------------------

bool ListControl::handleEvent(int32_t type, void* event)
{
    // When the mouse capture is lost, a band or column resize ends as if the button had been
    // released.
    if (type == EventCaptureEnded) endListDrag();
    if (TextEditControl* e = editor(); e && e->isVisible()) {
        if (e->state() != TextEditControl::Idle) {
            if (type == UIA::EventMouse && event) {
                const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
                // A press on another cell, the header or empty space commits the edit before the
                // press itself is handled. A press on the edited cell leaves it open, and button
                // releases are ignored.
                if (mouse.action != UIA::MouseUp) {
                    int32_t column = -1;
                    bool onIcon = false, inHeader = false;
                    const int32_t row = listHitTest(UIA::Point{mouse.x, mouse.y}, column, onIcon, inHeader);
                    if (row != m_editRow || column != m_editColumn) endCellEdit(true, type, event);
                }
            } else if (type == UIA::EventMouseWheel) {
                // The wheel is swallowed, since scrolling would move the rows away from under the
                // editor.
                return true;
            }
        } else if (type != UIA::EventTimer) {
            // The editor is visible but no longer editing, so it is closed by the next event of
            // whatever kind, timer ticks excepted.
            endCellEdit(true, type, event);
        }
    }
    return ScrollablePaneControl::handleEvent(type, event);
}

bool ListControl::handleControlEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventTimer:
        // The speed is added to the offset, so a positive one moves toward the top of the list and
        // a negative one toward the end.
        if (m_autoScrollSpeed != 0) {
            scrollTo(offsetX(), clamp32(int64_t(offsetY()) + m_autoScrollSpeed));
            repaint();
        }
        return ScrollablePaneControl::handleControlEvent(type, event);
    case UIA::EventMouse:
        if (!event) return false;
        return onMouseButton(*static_cast<const UIA::MouseEvent*>(event), event);
    case UIA::EventMouseMove:
    case UIA::EventMouseDrag: {
        if (!event) return false;
        const auto& move = *static_cast<const UIA::MouseMoveEvent*>(event);
        return onMouseMove(UIA::Point{move.x, move.y}, move.modifiers, type, event);
    }
    case UIA::EventMouseLeave:
        // A press followed by the pointer leaving the list must not turn into a row drag when the
        // pointer comes back.
        m_rowDragArmed = false;
        setDropTarget(-1);
        setAutoScrollSpeed(0);
        return false;
    case UIA::EventDragOver:
    case UIA::EventDrop:
    case EventDragEnter:
    case UIA::EventDragLeave: return onDrag(type, event);
    default: return ScrollablePaneControl::handleControlEvent(type, event);
    }
}

bool ListControl::onMouseButton(const UIA::MouseEvent& mouse, void* event)
{
    const UIA::Point point{mouse.x, mouse.y};
    int32_t column = -1;
    bool onIcon = false, inHeader = false;
    const int32_t row = listHitTest(point, column, onIcon, inHeader);
    ListEventRecord record;
    record.sourceType = UIA::EventMouse;
    record.event = event;
    record.row = row;
    record.column = column;
    record.inHeader = inHeader;
    record.onIcon = onIcon;
    // Told for every button, and before the list itself acts on the press. It is held back during
    // a column resize or band, whose release is not a click on a row.
    if (m_resizeColumn < 0 && !m_bandActive) notifyListeners(EventListMouse, &record);
    if (mouse.button != UIA::MouseLeft) return true;

    if (mouse.action == UIA::MouseUp) {
        // endListDrag() comes first so that it runs on every release. When it returns true the
        // release ended a band or a resize, and the selection is left as it is.
        if (!endListDrag() && getRow(row) && !(mouse.modifiers & (kShift | kCtrl)) && m_selectionMode != SelectNone
            && m_rows[size_t(row)].selected) {
            // A click on a member of a selection keeps only it once the
            // button is up (a press that started a drag of them did not).
            for (size_t i = 0; i < m_rows.size(); ++i)
                if (int32_t(i) != row && m_rows[i].selected) selectRow(int32_t(i), false, true);
        }
        return true;
    }

    // A press or a double click: the list takes the keyboard focus first,
    // so an editor it opens keeps it.
    ScrollablePaneControl::handleControlEvent(UIA::EventMouse, event);
    uint32_t modifiers = mouse.modifiers;
    // Outside multiple selection Shift and Ctrl are dropped, so such a press acts like a plain
    // one.
    if (m_selectionMode != SelectMultiple) modifiers &= ~(kShift | kCtrl);
    bool consumed = false;
    if (inHeader) {
        const int32_t separator = columnSeparatorAt(point);
        // The separator is tested before sorting, so a press on a column's edge starts a resize
        // and does not sort.
        if (separator >= 0) {
            m_resizeColumn = separator;
            m_resizeStartWidth = m_columns[size_t(separator)].width;
            m_resizeStart = point;
            captureMouse();
        } else if (m_sortable && column >= 0) {
            // The click sorts in the column's direction; the next one
            // sorts the other way.
            Column& c = m_columns[size_t(column)];
            sortByColumn(column);
            c.sortDirection = c.sortDirection < 0 ? 1 : -1;
            notifyListeners(EventSorted, &record);
            invalidate();
        }
    } else if (row >= 0) {
        pressOnRow(row, column, onIcon, modifiers, mouse, event, consumed);
        if (consumed) return true;
    } else if (m_selectionMode == SelectMultiple && viewport().contains(point)) {
        // A press below the last row clears the selection unless Shift is held, in which case the
        // band adds to it. The extra event carries row -1, which tells it apart from the events
        // for single rows.
        if (!(modifiers & kShift)) {
            clearSelection(true);
            notifyListeners(EventRowDeselected, &record);
        }
        m_bandActive = true;
        // Kept in content coordinates, so the band's start stays with its rows while the list
        // scrolls. The capture keeps moves coming when the pointer leaves the list.
        m_bandStart = m_bandEnd = toContent(point);
        captureMouse();
    }
    // pressOnRow() has just armed a row drag; the second press of a double click must not start
    // one.
    if (mouse.action == UIA::MouseDoubleClick) m_rowDragArmed = false;
    repaint();
    return true;
}

void ListControl::pressOnRow(int32_t row, int32_t column, bool onIcon, uint32_t modifiers,
                             const UIA::MouseEvent& mouse, void* event, bool& consumed)
{
    const bool selected = m_rows[size_t(row)].selected;
    if (modifiers & kShift) {
        // With the anchor at row 3, Shift and a press on row 6 select rows 3 to 6. Without a valid
        // anchor the range is the pressed row alone. Rows already selected outside the range stay
        // selected.
        const int32_t anchor = getRow(m_rangeAnchor) ? m_rangeAnchor : row;
        for (int32_t r = std::min(anchor, row); r <= std::max(anchor, row); ++r) selectRow(r, true, true);
        // The range grows from where it began.
        m_rangeAnchor = anchor;
        // The loop above has just selected the pressed row, so with Ctrl added this takes that one
        // row out of the range again.
        if (modifiers & kCtrl) selectRow(row, !m_rows[size_t(row)].selected, true);
    } else if (modifiers & kCtrl) {
        selectRow(row, !selected, true);
    } else if (!selected && m_selectionMode != SelectNone) {
        clearSelection(true);
        selectRow(row, true, true);
    } else if (selected && !onIcon && (!m_rowsDraggable || mouse.action == UIA::MouseDoubleClick)) {
        // Reached by pressing a row that is already selected, away from its icons. When rows can
        // be dragged a double click is needed, because a single press may be the start of a drag.
        ListEventRecord record;
        record.sourceType = UIA::EventMouse;
        record.event = event;
        record.row = row;
        record.column = column;
        notifyListeners(EventSelectedRowPressed, &record);
        if (validColumn(column) && m_columns[size_t(column)].editable && beginCellEdit(row, column)) {
            // Leaves before a row drag is armed, and makes the caller return at once, so that
            // moving the mouse in the new editor drags no row.
            consumed = true;
            return;
        }
    }
    // Only arms the drag; the next mouse move sends EventRowDrag, so a press without movement
    // stays a click.
    if (m_rowsDraggable) m_rowDragArmed = true;
}

bool ListControl::onMouseMove(UIA::Point point, uint32_t modifiers, int32_t type, void* event)
{
    // The states are tested in order of priority: a running band, then a column resize, then an
    // armed row drag. Only when none applies does the pointer shape follow the position.
    if (m_bandActive) {
        m_bandEnd = toContent(point);
        selectRowsInBand((modifiers & kShift) != 0);
        ensurePointVisible(point);
        // Worked out again because ensurePointVisible() may have scrolled, which puts other
        // content under the same pointer position.
        m_bandEnd = toContent(point);
        repaint();
        setPointer(PointerBand);
        return true;
    }
    if (m_resizeColumn >= 0) {
        Column& c = m_columns[size_t(m_resizeColumn)];
        // Measured from where the drag began, not from the last move, so rounding or the minimum
        // width cannot make the edge drift. Starting at width 100 and x 200, a pointer at 230
        // gives 130.
        const int64_t width = int64_t(m_resizeStartWidth) + (int64_t(point.x) - m_resizeStart.x);
        c.width = clamp32(std::max<int64_t>(width, c.minimumWidth));
        ListEventRecord record;
        record.column = m_resizeColumn;
        notifyListeners(EventColumnResized, &record);
        layout();
        invalidate();
        setPointer(PointerResize);
        return true;
    }
    if (m_rowDragArmed) {
        // Cleared before the event is sent, so one press leads to a single EventRowDrag.
        m_rowDragArmed = false;
        ListEventRecord record;
        record.sourceType = type;
        record.event = event;
        notifyListeners(EventRowDrag, &record);
        return true;
    }
    const UIA::Rect& view = viewport();
    if (columnSeparatorAt(point) >= 0)
        setPointer(PointerResize);
    else if (!m_headerHidden && view.contains(point) && point.y < view.top + rowHeight())
        setPointer(PointerHeader);
    else
        setPointer(PointerNormal);
    return false;
}

void ListControl::setPointer(int32_t kind)
{
    // Moves come in quick succession, so the cursor is touched only when its kind changes.
    if (m_pointer == kind) return;
    m_pointer = kind;
    switch (kind) {
    case PointerHeader: setCursor(uint32_t(UIA::Cursor::Hand)); break;
    case PointerResize: setCursor(uint32_t(UIA::Cursor::SizeWE)); break;
    case PointerBand: setCursor(uint32_t(UIA::Cursor::Cross)); break;
    default: resetCursor(); break;
    }
}

// Works in content coordinates, where row i starts at i times the step whatever the scroll
// position. Every row is visited, because rows the band has left must be deselected; with adding
// they stay selected.
void ListControl::selectRowsInBand(bool adding)
{
    const int64_t step = rowHeight();
    const int64_t left = std::min(m_bandStart.x, m_bandEnd.x), right = std::max(m_bandStart.x, m_bandEnd.x);
    const int64_t top = std::min(m_bandStart.y, m_bandEnd.y), bottom = std::max(m_bandStart.y, m_bandEnd.y);
    const int64_t width = getRowWidth();
    const bool across = left <= width && right >= 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const int64_t rowTop = int64_t(i) * step;
        const int64_t rowBottom = rowTop + std::max<int64_t>(1, step - m_rowGap);
        // With a step of 20 and a gap of 2, a band from 35 to 50 meets row 1 (20 to 38) and row 2
        // (40 to 58), but not row 0 or row 3. The gap between rows selects nothing.
        const bool meets = across && top < rowBottom && bottom >= rowTop;
        if (meets && !m_rows[i].selected)
            selectRow(int32_t(i), true, true);
        else if (!meets && !adding && m_rows[i].selected)
            selectRow(int32_t(i), false, true);
    }
}

// True only when a band or a column resize was under way; onMouseButton() depends on that to tell
// a click from the end of a drag. An armed row drag is cleared in every case.
bool ListControl::endListDrag()
{
    m_rowDragArmed = false;
    if (m_bandActive)
        m_bandActive = false;
    else if (m_resizeColumn >= 0)
        m_resizeColumn = -1;
    else
        return false;
    // The state is cleared before the capture is given up, so an EventCaptureEnded that follows
    // finds nothing left to end.
    releaseMouseCapture();
    repaint();
    return true;
}

void ListControl::setAutoScrollSpeed(int32_t speed)
{
    // Going from 0 to 20 adds the tick, 20 to 15 changes only the speed, and 15 to 0 removes the
    // tick, so adds and removes stay paired.
    if (speed == m_autoScrollSpeed) return;
    // The tick runs only while there is something to scroll: an idle list
    // costs nothing, and the pane's own held-arrow tick is not doubled.
    if (m_autoScrollSpeed == 0) addTick(kAutoScrollTick, 0);
    if (speed == 0) removeTick(kAutoScrollTick);
    m_autoScrollSpeed = speed;
}

void ListControl::setDropTarget(int32_t row)
{
    // Row -1 means no target. The rows are drawn again only when the marked row changes, not on
    // every move of a drag.
    m_dragOver = row;
    if (m_dropTarget == row) return;
    m_dropTarget = row;
    invalidate();
}

bool ListControl::onDrag(int32_t type, void* event)
{
    auto* drag = static_cast<UIA::DragDropEvent*>(event);
    switch (type) {
    case UIA::EventDragOver: {
        if (!m_acceptsDrops || !drag) return false;
        const UIA::Point point{drag->x, drag->y};
        int32_t column = -1;
        bool onIcon = false, inHeader = false;
        m_dragOver = listHitTest(point, column, onIcon, inHeader);
        ListEventRecord record;
        record.sourceType = type;
        record.event = event;
        record.row = m_dragOver;
        record.column = column;
        // The listeners decide whether the offer is taken at this spot. If they refuse, m_dragOver
        // becomes -1 and no row is marked as the target.
        const bool accepted = notifyListeners(EventListDragOver, &record);
        if (accepted)
            drag->setResult(this, UIA::DropEffectCopy);
        else
            m_dragOver = -1;
        const UIA::Rect area = rowsArea();
        int32_t speed = 0;
        // Only an accepted offer is told when the drag leaves or ends: a
        // refused one must not leave the list scrolling on.
        if (accepted && area.contains(point)) {
            // On the area's top line the speed is 20, and it falls by one for each pixel further
            // in; near the bottom it is the same with the sign reversed. The list thus scrolls
            // faster the closer the pointer is to the edge.
            if (point.y < area.top + kAutoScrollZone)
                speed = area.top - point.y + 20;
            else if (point.y > area.bottom - kAutoScrollZone)
                speed = area.bottom - point.y - 20;
        }
        setAutoScrollSpeed(speed);
        setDropTarget(m_dragOver);
        return accepted;
    }
    case UIA::EventDrop: {
        ListEventRecord record;
        record.sourceType = type;
        record.event = event;
        // The row is the one last marked while dragging, -1 if there was none; the drop position
        // is not tested again.
        record.row = m_dropTarget;
        const bool taken = notifyListeners(EventListDrop, &record);
        setAutoScrollSpeed(0);
        return taken;
    }
    case EventDragEnter: {
        if (!m_acceptsDrops) return false;
        ListEventRecord record;
        record.sourceType = type;
        record.event = event;
        record.row = m_dragOver;
        notifyListeners(EventListDragEnter, &record);
        return true;
    }
    case UIA::EventDragLeave:
        setDropTarget(-1);
        setAutoScrollSpeed(0);
        return true;
    default: return false;
    }
}

// ---- painting -----------------------------------------------------------------------

int32_t ListControl::textWidth(const DETAIL::TextPanelItem& panel, const GP::String& text) const
{
    const Font* font = panel.currentFont().get();
    // Without a font each character is taken as 8 pixels wide, so fitting text to a column still
    // works before the font is there.
    return font ? font->measureText(text) : 8 * int32_t(text.size());
}

GP::String ListControl::shortened(const DETAIL::TextPanelItem& panel, const GP::String& text, int32_t width) const
{
    GP::String out = text;
    // Each pass drops a character and turns the new last one into a tilde: "Monday" becomes
    // "Mond~", then "Mon~". The loop stops at one character, so a very narrow column still gets
    // something to draw.
    while (out.size() > 1 && textWidth(panel, out) > width) {
        out.pop_back();
        out.back() = u'~';
    }
    return out;
}

void ListControl::paint(UIA::Picture& picture)
{
    // The rectangles and offsets below depend on the layout, so it is brought up to date before
    // any of them is read.
    layout();
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    const uint32_t background = trackColour();
    const UIA::Rect area = rowsArea();
    // An opaque list's rows area comes whole from its kept picture: the
    // background goes only around it.
    const bool kept = (background >> 24) == 0xFF && !area.isEmpty();
    if (kept) {
        const int32_t w = rect.width();
        picture.fillRect(rect.left, rect.top, w, area.top - rect.top, background);
        picture.fillRect(rect.left, area.bottom, w, rect.bottom - area.bottom, background);
        picture.fillRect(rect.left, area.top, area.left - rect.left, area.height(), background);
        picture.fillRect(area.right, area.top, rect.right - area.right, area.height(), background);
    } else if ((background >> 24) != 0) {
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), background);
    }
    ScrollablePaneControl::paint(picture);

    if (!area.isEmpty() && !(kept && paintRowsCached(picture, area))) {
        // The kept picture could not be used. The rows area was left out of the background fill
        // above, so it is filled here before the rows are drawn directly.
        if (kept) picture.fillRect(area.left, area.top, area.width(), area.height(), background);
        UIA::PictureClipScope inRows(picture, area);
        paintRows(picture, viewport().left + offsetX(), area.top + offsetY(), area);
    }
    // The header is drawn after the rows and clipped to its own strip, and the band comes last so
    // that it lies over the rows.
    if (!m_headerHidden) {
        UIA::Rect header = viewport();
        header.bottom = std::min(header.bottom, header.top + rowHeight());
        UIA::PictureClipScope inHeader(picture, header);
        paintHeader(picture);
    }
    if (m_bandActive) {
        UIA::PictureClipScope inRows(picture, area);
        paintBand(picture);
    }
}

void ListControl::paintRows(UIA::Picture& picture, int32_t rowsLeft, int32_t rowsTop, const UIA::Rect& clip)
{
    const int64_t step = rowHeight();
    // Goes straight to the first row that can be seen, so the cost depends on the height of the
    // clip and not on the number of rows. With a step of 20, the clip's top at 100 and rows
    // starting at 30, it begins at row 3, which spans 90 to 110.
    int64_t first = (int64_t(clip.top) - rowsTop) / step;
    // Negative when the rows begin below the top of the clip.
    if (first < 0) first = 0;
    for (int64_t row = first; row < int64_t(m_rows.size()); ++row) {
        const int64_t y = rowsTop + row * step;
        if (y >= clip.bottom) break;
        if (y + step <= clip.top) continue;
        paintRow(picture, rowsLeft, int32_t(y), int32_t(row), clip);
        ++m_rowsPainted;
    }
}

void ListControl::paintHeader(UIA::Picture& picture)
{
    const int32_t top = viewport().top;
    const int32_t height = rowHeight() - m_rowGap;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width <= 0) continue;
        const int32_t left = columnLeft(c);
        const UIA::Rect cell{left, top, clamp32(int64_t(left) + column.width), clamp32(int64_t(top) + height)};
        const GP::String title = shortenedTitle(c);
        {
            UIA::PictureClipScope inCell(picture, cell);
            m_header.draw(picture, cell, 0, cell);
        }
        m_header.drawText(picture, cell, title.c_str(), false, 0);
    }
}

void ListControl::paintRow(UIA::Picture& picture, int32_t x, int32_t y, int32_t row, const UIA::Rect& clip)
{
    const Row& r = m_rows[size_t(row)];
    const int32_t height = std::max(0, rowHeight() - m_rowGap);
    const int32_t rowWidth = getRowWidth();
    const bool highlighted = r.selected || r.marked;
    // The highlight goes either here, beneath the text, or over the finished row further down. The
    // marked colour is drawn first, so on a row that is both, the selected colour lies on top.
    if (m_highlightUnderText) {
        if (r.marked) picture.fillRect(x, y, rowWidth, height, m_markedColour);
        if (r.selected) picture.fillRect(x, y, rowWidth, height, m_selectedColour);
    }
    int64_t left = x;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        if (left >= clip.right) break;
        // Column 0 loses the icons' width, and text is shortened to what remains. A column with no
        // room left draws no cell.
        const int32_t usable = column.width - (c == 0 ? getIconWidth() : 0);
        // The editor shows this cell's text itself; drawing it here too would make it appear
        // twice.
        const bool edited = row == m_editRow && c == m_editColumn;
        // Cells left of the clip are skipped, but the position still has to advance past them for
        // the columns that follow.
        if (left + column.width + m_columnGap >= clip.left && usable > 0 && !edited) {
            const GP::String text = shortened(m_cell, r.text(c), usable);
            paintCell(picture, UIA::Rect{int32_t(left), y, clamp32(left + column.width), y + height}, c, text,
                      highlighted);
        }
        // The grid lines fill the gaps exactly, so they are as thick as the column and row gaps,
        // and a gap of 0 shows none.
        if (m_gridLines) picture.fillRect(clamp32(left + column.width), y, m_columnGap, height, m_gridColour);
        left += int64_t(column.width) + m_columnGap;
    }
    if (m_gridLines) picture.fillRect(x, y + height, rowWidth, m_rowGap, m_gridColour);
    if (m_iconA && r.iconA >= 0) picture.drawFrame(x, y, *m_iconA, r.iconA);
    if (m_iconB && r.iconB >= 0)
        picture.drawFrame(x + (m_iconA ? m_iconA->getFrameWidth() + m_iconGap : 0), y, *m_iconB, r.iconB);
    if (!m_highlightUnderText) {
        if (r.marked) picture.fillRect(x, y, rowWidth, height, m_markedColour);
        if (r.selected) picture.fillRect(x, y, rowWidth, height, m_selectedColour);
    }
    if (row == m_dropTarget) picture.fillRect(x, y, rowWidth, kDropBarHeight, kDropBarColour);
}

void ListControl::paintCell(UIA::Picture& picture, const UIA::Rect& cell, int32_t column, const GP::String& text,
                            bool highlighted)
{
    // The one m_cell panel serves all cells. Its type and left margin are changed for this cell
    // and put back at the end, so no return may be added in between.
    const uint32_t type = m_cell.type();
    const int32_t leftMargin = m_cell.leftMargin();
    // A highlight drawn under the text must not be covered by the cell's
    // background.
    if (highlighted && m_highlightUnderText) m_cell.setType(TextPanelNone);
    if (column == 0) m_cell.setLeftMargin(leftMargin + getIconWidth());
    {
        UIA::PictureClipScope inCell(picture, cell);
        m_cell.draw(picture, cell, 0, cell);
    }
    m_cell.drawText(picture, cell, text.c_str(), false, 0);
    m_cell.setType(type);
    m_cell.setLeftMargin(leftMargin);
}

void ListControl::paintBand(UIA::Picture& picture)
{
    const UIA::Rect band = bandRect();
    const int32_t w = band.width() + 1, h = band.height() + 1;
    // The sides leave out the corner pixels, and the conditions skip edges that would coincide, so
    // no pixel is painted twice; with a translucent colour that would show.
    picture.fillRect(band.left, band.top, w, 1, m_bandColour);
    if (h > 1) picture.fillRect(band.left, band.bottom, w, 1, m_bandColour);
    if (h > 2) {
        picture.fillRect(band.left, band.top + 1, 1, h - 2, m_bandColour);
        if (w > 1) picture.fillRect(band.right, band.top + 1, 1, h - 2, m_bandColour);
    }
}

// Keeps the rows area in m_cache, used as a ring of lines, so that a vertical scroll draws just
// the lines that came into view. A false result means nothing was drawn, and the caller paints the
// rows itself.
bool ListControl::paintRowsCached(UIA::Picture& picture, const UIA::Rect& area)
{
    const int32_t width = area.width(), height = area.height();
    // A list far larger than any screen draws its rows directly.
    if (int64_t(width) * height > kMaxKeptPixels) return false;
    const int32_t step = rowHeight();
    const uint32_t background = trackColour();
    const int64_t top = -int64_t(offsetY()); // the first content line in view
    // Vertical scrolling is the one change the kept picture survives. A horizontal scroll, another
    // row height, background or area makes all of it stale.
    if (!m_cacheValid || m_cacheArea != area || m_cacheOffsetX != offsetX() || m_cacheRowHeight != step
        || m_cacheBackground != background || m_cache.width() != width || m_cache.height() != height) {
        if (m_cache.width() != width || m_cache.height() != height) {
            if (!m_cache.resize(width, height, true)) return false;
        }
        m_cacheValid = false;
    }
    // The lines [from, to) of the content are drawn into the ring, where
    // line y lives at y mod height.
    auto draw = [&](int64_t from, int64_t to) {
        while (from < to) {
            const int64_t period = from >= 0 ? from / height : -((-from + height - 1) / height);
            const int64_t base = period * height;
            const int64_t end = std::min(to, base + height);
            const UIA::Rect clip{0, int32_t(from - base), width, int32_t(end - base)};
            m_cache.resetOrigin();
            m_cache.fillRect(clip.left, clip.top, clip.width(), clip.height(), background);
            {
                UIA::PictureClipScope inBand(m_cache, clip);
                paintRows(m_cache, viewport().left + offsetX() - area.left, clamp32(-base), clip);
            }
            from = end;
        }
    };
    if (!m_cacheValid) {
        draw(top, top + height);
    } else if (top != m_cacheTop) {
        const int64_t held = m_cacheTop;
        if (std::llabs(top - held) >= height)
            draw(top, top + height);
        else if (top > held)
            draw(held + height, top + height);
        else
            draw(top, held);
    }
    m_cacheValid = true;
    m_cacheArea = area;
    m_cacheOffsetX = offsetX();
    m_cacheTop = int32_t(top);
    m_cacheRowHeight = step;
    m_cacheBackground = background;

    // The ring line that holds the top of the view. The second modulo keeps it at 0 or above for a
    // negative top: -30 with a height of 100 gives 70.
    const int32_t first = int32_t(((top % height) + height) % height);
    const int32_t upper = height - first;
    // The view is put together from two parts: from the first line to the ring's end, then the
    // wrapped lines from the ring's start. For a first line of 30 and a height of 100 that is 70
    // lines and then 30.
    picture.blit(area.left, area.top, width, upper, m_cache, 0, first);
    if (first > 0) picture.blit(area.left, area.top + upper, width, first, m_cache, 0, 0);
    return true;
}

// ---- records ------------------------------------------------------------------------

bool ListControl::read(GP::Stream& stream)
{
    // The fields follow each other in the stream without tags, so the blocks below must stay in
    // this order even where a later version's field comes before an earlier one's. Fields a
    // version lacks keep their present values.
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion) GP::reportFatalError("ListControl_TKL", 2016, "Invalid List control resource version!");
    if (version == 0) return false;
    // A version 1 record holds nothing after the version number.
    if (version == 1) return true;
    // What the two text panels hold is given back before the record replaces their settings.
    releaseTextPanel(m_header);
    releaseTextPanel(m_cell);
    if (!m_header.read(stream)) return false;
    if (version <= 5) {
        // Only the font and alignments of this text item are the cells'.
        DETAIL::TextItem cells;
        if (!cells.read(stream)) return false;
        setTextFont(m_cell, cells.fontId());
        m_cell.setHorizontalAlignment(cells.horizontalAlignment());
        m_cell.setVerticalAlignment(cells.verticalAlignment());
    } else if (!m_cell.read(stream)) {
        return false;
    }
    if (version >= 3) m_selectionMode = stream.readInt32();
    if (version >= 4) {
        m_columnGap = stream.readInt32();
        m_rowGap = stream.readInt32();
    }
    if (version >= 7) m_iconGap = stream.readInt32();
    if (version >= 5) {
        const uint32_t track = uint32_t(stream.readInt32());
        const uint32_t thumb = uint32_t(stream.readInt32());
        m_selectedColour = uint32_t(stream.readInt32());
        m_markedColour = uint32_t(stream.readInt32());
        // Records of versions 5 to 7 have one more word here. It is not used, but has to be
        // consumed or every field after it would be read from the wrong place.
        if (version <= 7) stream.readInt32();
        m_bandColour = uint32_t(stream.readInt32());
        m_gridLines = stream.readInt8() != 0;
        m_gridColour = uint32_t(stream.readInt32());
        // The track and thumb colours go to the pane's panels only when this part was read without
        // failure.
        if (streamGood(stream)) {
            setTracksColour(track);
            setPanelsColour(thumb);
        }
    }
    if (version >= 7) {
        // Only the ids are taken from the record; setForm() acquires the pictures for them.
        m_iconIdA = uint32_t(stream.readInt32());
        m_iconIdB = uint32_t(stream.readInt32());
    }
    if (version >= 8) m_sortable = stream.readInt8() != 0;
    if (version >= 9) m_highlightUnderText = stream.readInt8() != 0;
    invalidate();
    return streamGood(stream);
}

// Has to write the fields in exactly the order read() takes them for kPartVersion. Each write is
// tried even after an earlier one failed, and the failure is carried along in good.
bool ListControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = m_header.write(stream) && good;
    good = m_cell.write(stream) && good;
    for (int32_t v : {m_selectionMode, m_columnGap, m_rowGap, m_iconGap}) good = stream.writeInt32(v) == 4 && good;
    // The record has one colour for all tracks and one for the thumbs, and the vertical ones are
    // taken for it.
    const uint32_t track = panel(VerticalTrack).colour();
    const uint32_t thumb = panel(VerticalThumb).colour();
    for (uint32_t v : {track, thumb, m_selectedColour, m_markedColour, m_bandColour})
        good = stream.writeInt32(int32_t(v)) == 4 && good;
    good = stream.writeInt8(int8_t(m_gridLines ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_gridColour)) == 4 && good;
    good = stream.writeInt32(int32_t(m_iconIdA)) == 4 && good;
    good = stream.writeInt32(int32_t(m_iconIdB)) == 4 && good;
    good = stream.writeInt8(int8_t(m_sortable ? 1 : 0)) == 1 && good;
    good = stream.writeInt8(int8_t(m_highlightUnderText ? 1 : 0)) == 1 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
