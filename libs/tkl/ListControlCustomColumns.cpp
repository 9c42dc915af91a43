/*
 * Lets a list's columns be hidden, reordered by dragging their headers, and saved to and restored
 * from text. A column keeps a fixed key, while its position is its index among the visible
 * columns. The records hold all columns in order, and the visible keys are rebuilt from them after
 * a change. Widths and sort keys go by position, so they must be carried along whenever positions
 * shift. A header drag starts in notify, is tracked by handleEvent and ends in moveColumn, with
 * paintRegion drawing the drop bar.
 */
#include "libs/tkl/ListControlCustomColumns.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>
#include <sstream>

namespace Hcy::TKL::DETAIL {

namespace {

// Clamps instead of wrapping, so a far scrolled coordinate stays on its own side of the view.
int32_t held32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

uint32_t ListControlCustomColumns::ColumnDrag::typeId()
{
    // Registered once, on the first call; ownDrag asks for its payload by the same id, which is
    // what makes its cast valid.
    static const uint32_t id = UIA::registerDragDataType(kDragFormatName);
    return id;
}

ListControlCustomColumns::ListControlCustomColumns(std::string typeName, uint32_t totalColumns, int32_t key)
    : ListControlDefImpl(std::move(typeName), key), m_totalColumns(totalColumns)
{
    m_records.reserve(totalColumns);
    // A hiddenWidth of 0 marks a visible column, so all columns start visible and in key order.
    for (uint32_t k = 0; k < totalColumns; ++k) m_records.push_back(ColumnRecord{k, 0});
    rebuildVisibleKeys();
}

ListControlCustomColumns::~ListControlCustomColumns() = default;

void ListControlCustomColumns::rebuildVisibleKeys()
{
    m_visibleKeys.clear();
    for (const ColumnRecord& r : m_records)
        if (r.hiddenWidth == 0) m_visibleKeys.push_back(r.key);
}

int32_t ListControlCustomColumns::keyAtPosition(int32_t position)
{
    if (position < 0 || size_t(position) >= m_visibleKeys.size()) return -1;
    return int32_t(m_visibleKeys[size_t(position)]);
}

// Gives -1 for a hidden or unknown key. A negative key needs its own test because the search
// compares it as unsigned.
int32_t ListControlCustomColumns::positionOfKey(int32_t key)
{
    const auto it = std::find(m_visibleKeys.begin(), m_visibleKeys.end(), uint32_t(key));
    return key < 0 || it == m_visibleKeys.end() ? -1 : int32_t(it - m_visibleKeys.begin());
}

// Takes the sort keys out as column keys, which survive a change of positions, and leaves the list
// with none. Call it while the visible keys still have the old order, and hand the result to
// sortKeysFromKeys after the rebuild.
std::vector<std::pair<int32_t, int32_t>> ListControlCustomColumns::sortKeysAsKeys()
{
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (const SortKey& k : sortKeys()) keys.emplace_back(keyAtPosition(k.position), k.direction);
    setSortKeys({});
    return keys;
}

// Keeps the order of the sort keys; those whose column is now hidden are dropped.
void ListControlCustomColumns::sortKeysFromKeys(const std::vector<std::pair<int32_t, int32_t>>& keys)
{
    std::vector<SortKey> positions;
    for (const auto& [key, direction] : keys) {
        const int32_t position = positionOfKey(key);
        if (position >= 0) positions.push_back(SortKey{position, direction});
    }
    setSortKeys(positions);
}

void ListControlCustomColumns::setColumnVisible(int32_t key, bool visible)
{
    if (key < 0 || uint32_t(key) >= m_totalColumns || isColumnVisible(key) == visible) return;
    // The last visible column cannot be hidden.
    if (!visible && m_visibleKeys.size() <= 1) return;
    auto record = std::find_if(m_records.begin(), m_records.end(), [&](const ColumnRecord& r) { return r.key == uint32_t(key); });
    if (record == m_records.end()) return;
    std::vector<SortKey> keys = sortKeys();
    if (visible) {
        const int32_t width = record->hiddenWidth;
        record->hiddenWidth = 0;
        rebuildVisibleKeys();
        const int32_t d = positionOfKey(key);
        // Runs from the end down so that no width is overwritten before it is copied. With widths
        // 50, 60, 70 and a column of 40 shown at position 1, position 3 takes 70, position 2 takes
        // 60, and then position 1 gets 40.
        for (int32_t p = int32_t(m_visibleKeys.size()) - 1; p > d; --p) storeColumnWidth(p, getColumnWidth(p - 1));
        storeColumnWidth(d, width);
        for (SortKey& k : keys)
            if (k.position >= d) ++k.position;
    } else {
        const int32_t i = positionOfKey(key);
        // A width of 0 would read as visible: a hidden column remembers 1 at least.
        record->hiddenWidth = std::max(getColumnWidth(i), 1);
        // Closes the gap from the left, and must run before the rebuild because it needs the old
        // count. The old last position keeps a leftover entry, hence the trim below.
        for (int32_t p = i; p + 1 < int32_t(m_visibleKeys.size()); ++p) storeColumnWidth(p, getColumnWidth(p + 1));
        rebuildVisibleKeys();
        // A hidden column cannot stay a sort key; keys to its right move down one, so hiding
        // position 1 turns a key on 3 into one on 2.
        std::erase_if(keys, [&](const SortKey& k) { return k.position == i; });
        for (SortKey& k : keys)
            if (k.position > i) --k.position;
    }
    setSortKeys(keys);
    onSortKeysChanged(keys);
    trimColumnWidths();
    layout();
    invalidate();
}

// Here `to` is a gap between columns, counted before the move: 0 is in front of the first column
// and the column count is behind the last.
void ListControlCustomColumns::moveColumn(int32_t from, int32_t to)
{
    const int32_t count = int32_t(m_visibleKeys.size());
    if (from < 0 || to < 0 || from == to || from >= count || to > count) return;
    const auto keys = sortKeysAsKeys();
    const uint32_t moved = m_visibleKeys[size_t(from)];
    const int32_t width = getColumnWidth(from);
    // Taking the column out shifts the gaps to its right by one: moving position 0 to gap 2 lands
    // it at position 1.
    if (from < to) --to;
    // The widths follow their columns.
    if (from < to)
        for (int32_t p = from; p < to; ++p) storeColumnWidth(p, getColumnWidth(p + 1));
    else
        for (int32_t p = from; p > to; --p) storeColumnWidth(p, getColumnWidth(p - 1));
    storeColumnWidth(to, width);
    // The record goes next to its new neighbour; hidden records stay
    // beside the visible ones they followed.
    const auto at = std::find_if(m_records.begin(), m_records.end(), [&](const ColumnRecord& r) { return r.key == moved; });
    const ColumnRecord record = *at;
    m_records.erase(at);
    std::vector<uint32_t> others;
    for (uint32_t k : m_visibleKeys)
        if (k != moved) others.push_back(k);
    auto indexOf = [&](uint32_t key) {
        return std::find_if(m_records.begin(), m_records.end(), [&](const ColumnRecord& r) { return r.key == key; });
    };
    if (from < to)
        m_records.insert(indexOf(others[size_t(to - 1)]) + 1, record);
    else
        m_records.insert(indexOf(others[size_t(to)]), record);
    rebuildVisibleKeys();
    sortKeysFromKeys(keys);
    if (!keys.empty()) onSortKeysChanged(sortKeys());
    layout();
    invalidate();
}

// Writes the count, then key and width for each record in order, a hidden column's width being
// negative. Key 2 at 80, key 0 hidden at 60 and key 1 at 100 give "3 2 80 0 -60 1 100 ".
std::string ListControlCustomColumns::getColumnSetup()
{
    std::string text = std::to_string(m_records.size()) + " ";
    for (const ColumnRecord& r : m_records) {
        const int64_t width = r.hiddenWidth != 0 ? -int64_t(r.hiddenWidth) : getColumnWidth(positionOfKey(int32_t(r.key)));
        text += std::to_string(r.key) + " " + std::to_string(width) + " ";
    }
    return text;
}

bool ListControlCustomColumns::setColumnSetup(const std::string& text)
{
    // Read and checked whole before anything changes: the keys index
    // tables of the subclass.
    std::istringstream in(text);
    int64_t count = 0;
    // Text without a leading number counts as an empty setup: all columns become visible in key
    // order.
    if (!(in >> count)) count = 0;
    if (count < 0 || count > int64_t(m_totalColumns)) return false;
    std::vector<std::pair<uint32_t, int64_t>> read;
    std::vector<bool> used(m_totalColumns, false);
    for (int64_t i = 0; i < count; ++i) {
        int64_t key = 0, width = 0;
        if (!(in >> key >> width)) return false;
        if (key < 0 || key >= int64_t(m_totalColumns) || used[size_t(key)]) return false;
        // INT32_MIN is refused because its negation, the remembered width, would not fit in 32
        // bits.
        if (width < INT32_MIN + 1 || width > INT32_MAX) return false;
        used[size_t(key)] = true;
        read.emplace_back(uint32_t(key), width);
    }
    size_t visible = 0;
    for (const auto& [key, width] : read)
        if (width > 0) ++visible;
    // Only a setup naming all columns can hide them all, as columns left out are added visible.
    if (visible == 0 && size_t(count) == m_totalColumns) return false;

    const auto keys = sortKeysAsKeys();
    std::vector<ColumnRecord> records;
    int32_t position = 0;
    for (const auto& [key, width] : read) {
        if (width <= 0) {
            // 0 reads as visible with nothing remembered.
            records.push_back(ColumnRecord{key, int32_t(-width)});
            if (width == 0) ++position;
        } else {
            records.push_back(ColumnRecord{key, 0});
            storeColumnWidth(position++, int32_t(width));
        }
    }
    // Columns the text does not name follow in key order: of three columns, "1 2 80" gives the
    // order 2, 0, 1.
    for (uint32_t k = 0; k < m_totalColumns; ++k)
        if (!used[k]) records.push_back(ColumnRecord{k, 0});
    m_records = std::move(records);
    rebuildVisibleKeys();
    trimColumnWidths();
    sortKeysFromKeys(keys);
    onSortKeysChanged(sortKeys());
    layout();
    invalidate();
    return true;
}

// ---- the header drag ------------------------------------------------------------------

bool ListControlCustomColumns::notify(int32_t event, ListNotification& record)
{
    // Row -1 is a header cell. Its drag is handled here and not passed on to the listeners; the
    // payload is a member, so it outlives this call.
    if (event == ListDragRequested && record.row == -1) {
        m_drag.list = this;
        m_drag.position = record.column;
        startColumnDrag(m_drag);
        return true;
    }
    return ListControlDefImpl::notify(event, record);
}

void ListControlCustomColumns::startColumnDrag(ColumnDrag& payload)
{
    UIA::startInternalDragDrop(&payload, UIA::DropEffectMove, nullptr, nullptr);
}

bool ListControlCustomColumns::canStartDrag(const UIA::MouseEvent& event)
{
    // A press that is resizing must not also start a column drag.
    if (resizeMode() != 0) return false;
    const ListCell cell = hitTest(UIA::Point{event.x, event.y});
    // A miss also reports row -1, but with column -1, so the column test tells the header from
    // empty space.
    if (cell.row == -1 && cell.column >= 0 && cell.column < getColumnCount()) return true;
    return ListControlDefImpl::canStartDrag(event);
}

ListControlCustomColumns::ColumnDrag* ListControlCustomColumns::ownDrag(void* event)
{
    if (!event) return nullptr;
    auto* drag = static_cast<UIA::DragDropEvent*>(event);
    auto* payload = static_cast<ColumnDrag*>(drag->data ? drag->getInternalObject(ColumnDrag::typeId()) : nullptr);
    // Another list's header is no column of this one.
    return payload && payload->list == this ? payload : nullptr;
}

bool ListControlCustomColumns::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventDragOver:
        if (ownDrag(event)) {
            auto& drag = *static_cast<UIA::DragDropEvent*>(event);
            auto* self = static_cast<UIA::EventTarget*>(static_cast<Control*>(this));
            drag.setResult(self, UIA::DropEffectMove);
            const UIA::Point point{drag.x, drag.y};
            const int32_t count = getColumnCount();
            // columnAt goes on counting past the last column and gives -1 left of the first, so
            // the result is clamped to a real column; -1 is kept for a list without columns.
            const int32_t column = count == 0 ? -1 : std::clamp(columnAt(toContent(point).x), 0, count - 1);
            if (column != m_dropColumn) {
                m_dropColumn = column;
                invalidate();
            }
            const UIA::Rect& rect = getRect();
            int32_t scrollX = 0;
            if (rect.contains(point)) {
                if (point.x < rect.left + kAutoScrollBand)
                    scrollX = rect.left - point.x + 20;
                else if (point.x >= rect.right - kAutoScrollBand)
                    scrollX = rect.right - point.x - 20;
                drag.acceptingTarget = self;
            }
            setAutoScroll(scrollX, 0);
            return true;
        }
        break;
    case UIA::EventDrop:
        if (ColumnDrag* payload = ownDrag(event)) {
            // The column goes in front of the one hovered over; moveColumn ignores -1 and the
            // column's own position.
            moveColumn(payload->position, m_dropColumn);
            m_dropColumn = -1;
            invalidate();
            return true;
        }
        break;
    case UIA::EventDragLeave:
        // Runs for any drag that leaves, and the base still gets the event to clear its own state.
        setAutoScroll(0, 0);
        if (m_dropColumn >= 0) {
            m_dropColumn = -1;
            invalidate();
        }
        break;
    default: break;
    }
    return ListControlDefImpl::handleEvent(type, event);
}

bool ListControlCustomColumns::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // The base paints first so that the bar lies on top of header and rows.
    const bool painted = ListControlDefImpl::paintRegion(picture, region);
    if (getColumnCount() > 0 && m_dropColumn >= 0) {
        const UIA::Rect& rect = getRect();
        // Turns the column's content position into form coordinates, in 64 bits: view left 10,
        // offset -50 and column left 210 give 168, two pixels before the column.
        const int64_t x = int64_t(viewport().left) + offsetX() + columnLeft(m_dropColumn) - 2;
        UIA::Rect bar{held32(x), rect.top, held32(x + kDropBarWidth), rect.bottom};
        if (bar.intersect(rect)) {
            UIA::PictureClipScope scope(picture, rect);
            picture.fillRect(bar.left, bar.top, bar.width(), bar.height(), kDropColour);
        }
    }
    return painted;
}

} // namespace Hcy::TKL::DETAIL
