#include "libs/tkl/ListControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/TextItem.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

bool validColumn(int32_t column) { return column >= 0 && column < ListControl::kColumns; }

} // namespace

ListControl::ListControl() { setTypeName(registeredTypeName()); }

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
    invalidate();
    return int32_t(m_rows.size()) - 1;
}

void ListControl::setRowCount(int32_t count)
{
    const size_t n = size_t(std::max(0, count));
    if (m_rangeAnchor >= 0 && size_t(m_rangeAnchor) >= n) m_rangeAnchor = -1;
    m_rows.resize(n);
    invalidate();
}

void ListControl::clear()
{
    m_rows.clear();
    m_rangeAnchor = -1;
    invalidate();
}

ListControl::Row* ListControl::getRow(int32_t index)
{
    return index >= 0 && size_t(index) < m_rows.size() ? &m_rows[size_t(index)] : nullptr;
}

bool ListControl::setCellText(int32_t row, int32_t column, const char16_t* text, const char16_t* sortKey)
{
    Row* r = getRow(row);
    if (!r || !validColumn(column)) return false;
    r->cells[size_t(column)] = text ? GP::String(text) : GP::String();
    r->sortKeys[size_t(column)] = sortKey ? std::optional<GP::String>(GP::String(sortKey)) : std::nullopt;
    invalidate();
    return true;
}

GP::String ListControl::getCellText(int32_t row, int32_t column) const
{
    if (row < 0 || size_t(row) >= m_rows.size() || !validColumn(column)) return {};
    return m_rows[size_t(row)].cells[size_t(column)];
}

bool ListControl::setRowData(int32_t row, int32_t data)
{
    Row* r = getRow(row);
    if (!r) return false;
    r->data = data;
    return true;
}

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

void ListControl::selectRow(int32_t row)
{
    Row* r = getRow(row);
    if (!r || m_selectionMode == 0) return;
    if (m_selectionMode == 1) clearSelection();
    r->selected = true;
    r->selectionOrder = ++m_selectionCounter;
    m_rangeAnchor = row;
    invalidate();
}

void ListControl::clearSelection()
{
    for (Row& r : m_rows) r.selected = false;
    invalidate();
}

int32_t ListControl::getSelectedRow() const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].selected) return int32_t(i);
    return -1;
}

std::vector<int32_t> ListControl::getSelectedRows() const
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].selected) out.push_back(int32_t(i));
    return out;
}

// ---- columns and look -------------------------------------------------------------

void ListControl::setColumn(int32_t index, int32_t width, const GP::String& title)
{
    if (!validColumn(index)) return;
    m_columns[size_t(index)].width = width < 0 ? -1 : width;
    m_columns[size_t(index)].title = title;
    invalidate();
}

GP::String ListControl::shortenedTitle(int32_t index) const
{
    if (!validColumn(index)) return {};
    const Column& column = m_columns[size_t(index)];
    return shortened(m_header, column.title, column.width);
}

void ListControl::setHeaderColour(uint32_t argb)
{
    if (m_header.setColour(argb)) invalidate();
}

// ---- geometry ---------------------------------------------------------------------

int32_t ListControl::getRowWidth() const
{
    int32_t width = 0;
    for (const Column& c : m_columns)
        if (c.width >= 0) width += c.width + m_columnGap;
    return width;
}

int32_t ListControl::getIconHeight() const
{
    int32_t height = 0;
    for (const UIA::Picture* icon : {m_iconA, m_iconB})
        if (icon) height = std::max(height, icon->getFrameHeight());
    return height;
}

int32_t ListControl::getIconWidth() const
{
    int32_t width = 0;
    for (const UIA::Picture* icon : {m_iconA, m_iconB})
        if (icon) width += icon->getFrameWidth() + m_iconGap;
    return width;
}

int32_t ListControl::rowHeight() const
{
    return std::max(m_cell.preferredTextHeight(), getIconHeight()) + m_rowGap;
}

int32_t ListControl::columnLeft(int32_t column) const
{
    int32_t x = getRect().left;
    for (int32_t c = 0; c < column; ++c)
        if (m_columns[size_t(c)].width >= 0) x += m_columns[size_t(c)].width + m_columnGap;
    return x;
}

UIA::Rect ListControl::getCellRect(int32_t row, int32_t column) const
{
    if (!validColumn(column)) return {};
    const int32_t step = rowHeight();
    const int32_t x = columnLeft(column);
    const int32_t y = getRect().top + row * step + (m_headerHidden ? 0 : step);
    return UIA::Rect{x, y, x + std::max(0, m_columns[size_t(column)].width), y + step - m_rowGap};
}

int32_t ListControl::columnSeparatorAt(UIA::Point point) const
{
    const UIA::Rect& rect = getRect();
    if (m_headerHidden || point.y < rect.top || point.y >= rect.top + rowHeight()) return -1;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        const int32_t right = columnLeft(c) + column.width;
        // From one pixel left of the right edge to one pixel right of the
        // next column's start.
        if (point.x >= right - 1 && point.x <= right + m_columnGap + 1) return c;
    }
    return -1;
}

int32_t ListControl::headerColumnAt(UIA::Point point) const
{
    const UIA::Rect& rect = getRect();
    if (m_headerHidden || point.y < rect.top || point.y >= rect.top + rowHeight()) return -1;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        const int32_t left = columnLeft(c);
        if (point.x >= left && point.x < left + column.width + m_columnGap) return c;
    }
    return -1;
}

int32_t ListControl::listHitTest(UIA::Point point, int32_t& column, bool& onIcon, bool& inHeader) const
{
    column = -1;
    onIcon = false;
    inHeader = false;
    const UIA::Rect& rect = getRect();
    if (!rect.contains(point)) return -1;
    const int32_t step = rowHeight();
    int32_t top = rect.top;
    if (!m_headerHidden) {
        if (point.y < top + step) {
            inHeader = true;
            column = headerColumnAt(point);
            return -1;
        }
        top += step;
    }
    const int32_t row = (point.y - top) / step;
    if (row < 0 || size_t(row) >= m_rows.size()) return -1;
    const Column& first = m_columns[0];
    onIcon = first.width > 0 && point.x >= rect.left && point.x < rect.left + getIconWidth();
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& col = m_columns[size_t(c)];
        if (col.width <= 0) continue;
        const int32_t left = columnLeft(c);
        if (point.x >= left && point.x < left + col.width) {
            column = c;
            break;
        }
    }
    return row;
}

// ---- attachment ---------------------------------------------------------------------

void ListControl::releaseIcons()
{
    if (m_iconA) releasePicture(m_iconIdA);
    if (m_iconB) releasePicture(m_iconIdB);
    m_iconA = m_iconB = nullptr;
}

void ListControl::setForm(Form* form)
{
    Control::setForm(form);
    if (!m_iconA && m_iconIdA) m_iconA = acquirePicture(m_iconIdA);
    if (!m_iconB && m_iconIdB) m_iconB = acquirePicture(m_iconIdB);
    resolveTextPanel(m_header);
    resolveTextPanel(m_cell);
}

void ListControl::detachFromForm()
{
    releaseIcons();
    releaseTextPanel(m_header);
    releaseTextPanel(m_cell);
    Control::detachFromForm();
}

// ---- painting -----------------------------------------------------------------------

int32_t ListControl::textWidth(const DETAIL::TextPanelItem& panel, const GP::String& text) const
{
    const Font* font = panel.currentFont().get();
    return font ? font->measureText(text) : 8 * int32_t(text.size());
}

GP::String ListControl::shortened(const DETAIL::TextPanelItem& panel, const GP::String& text, int32_t width) const
{
    GP::String out = text;
    while (out.size() > 1 && textWidth(panel, out) > width) {
        out.pop_back();
        out.back() = u'~';
    }
    return out;
}

void ListControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    if ((m_trackColour >> 24) != 0) picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), m_trackColour);
    const int32_t step = rowHeight();
    int32_t y = rect.top;
    if (!m_headerHidden) {
        paintHeader(picture);
        y += step;
    }
    for (size_t row = 0; row < m_rows.size() && y < rect.bottom; ++row, y += step)
        paintRow(picture, rect.left, y, int32_t(row), rect);
}

void ListControl::paintHeader(UIA::Picture& picture)
{
    const int32_t top = getRect().top;
    const int32_t height = rowHeight() - m_rowGap;
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width <= 0) continue;
        const int32_t left = columnLeft(c);
        const UIA::Rect cell{left, top, left + column.width, top + height};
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
    const int32_t height = rowHeight() - m_rowGap;
    const int32_t rowWidth = getRowWidth();
    const bool highlighted = r.selected || r.marked;
    if (m_highlightUnderText) {
        if (r.marked) picture.fillRect(x, y, rowWidth, height, m_markedColour);
        if (r.selected) picture.fillRect(x, y, rowWidth, height, m_selectedColour);
    }
    for (int32_t c = 0; c < kColumns; ++c) {
        const Column& column = m_columns[size_t(c)];
        if (column.width < 0) continue;
        const int32_t left = columnLeft(c);
        if (left >= clip.right) break;
        const int32_t usable = column.width - (c == 0 ? getIconWidth() : 0);
        if (left + column.width + m_columnGap >= clip.left && usable > 0) {
            const GP::String text = shortened(m_cell, r.cells[size_t(c)], usable);
            paintCell(picture, UIA::Rect{left, y, left + column.width, y + height}, c, text, highlighted);
        }
        if (m_gridLines) picture.fillRect(left + column.width, y, m_columnGap, height, m_gridColour);
    }
    if (m_gridLines) picture.fillRect(x, y + height, rowWidth, m_rowGap, m_gridColour);
    if (m_iconA && r.iconA >= 0) picture.drawFrame(x, y, *m_iconA, r.iconA);
    if (m_iconB && r.iconB >= 0)
        picture.drawFrame(x + (m_iconA ? m_iconA->getFrameWidth() : 0) + m_iconGap, y, *m_iconB, r.iconB);
    if (!m_highlightUnderText) {
        if (r.marked) picture.fillRect(x, y, rowWidth, height, m_markedColour);
        if (r.selected) picture.fillRect(x, y, rowWidth, height, m_selectedColour);
    }
}

void ListControl::paintCell(UIA::Picture& picture, const UIA::Rect& cell, int32_t column, const GP::String& text,
                            bool highlighted)
{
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

// ---- records ------------------------------------------------------------------------

bool ListControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion) GP::reportFatalError("ListControl_TKL", 2016, "Invalid List control resource version!");
    if (version == 0) return false;
    if (version == 1) return true;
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
        m_trackColour = uint32_t(stream.readInt32());
        m_thumbColour = uint32_t(stream.readInt32());
        m_selectedColour = uint32_t(stream.readInt32());
        m_markedColour = uint32_t(stream.readInt32());
        if (version <= 7) stream.readInt32();
        m_bandColour = uint32_t(stream.readInt32());
        m_gridLines = stream.readInt8() != 0;
        m_gridColour = uint32_t(stream.readInt32());
    }
    if (version >= 7) {
        m_iconIdA = uint32_t(stream.readInt32());
        m_iconIdB = uint32_t(stream.readInt32());
    }
    if (version >= 8) m_sortable = stream.readInt8() != 0;
    if (version >= 9) m_highlightUnderText = stream.readInt8() != 0;
    return streamGood(stream);
}

bool ListControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = m_header.write(stream) && good;
    good = m_cell.write(stream) && good;
    for (int32_t v : {m_selectionMode, m_columnGap, m_rowGap, m_iconGap}) good = stream.writeInt32(v) == 4 && good;
    for (uint32_t v : {m_trackColour, m_thumbColour, m_selectedColour, m_markedColour, m_bandColour})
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
