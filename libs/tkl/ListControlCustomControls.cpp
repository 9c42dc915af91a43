/*
 * Draws extra pictures and controls inside list cells and turns a drawn control into a working one
 * under the pointer. setForm builds, for each index of the range, a template that paintCell draws
 * and a live instance that waits in the hosted content form. placeExtras gives the rectangles both
 * for painting and for the test in handleEvent, so a control goes live just where it is drawn.
 * Which control is live is not stored: activeControl finds it by its enabled flag, and m_activeRow
 * holds the row it stands for. detachFromForm undoes setForm and has to run before the controls
 * can be built anew.
 */
#include "libs/tkl/ListControlCustomControls.h"

#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL::DETAIL {

namespace {

int32_t held32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t frameWidth(const UIA::Picture* picture) { return picture ? std::max(picture->getFrameWidth(), 0) : 0; }

// Centred vertically in the cell, `width` wide from `left`.
UIA::Rect centred(const UIA::Rect& cell, int64_t left, int64_t width, int64_t height)
{
    // An extra taller than its cell sticks out evenly above and below: cell top 40, cell height 20
    // and height 30 give 40 + (-10) / 2 = 35.
    const int64_t top = int64_t(cell.top) + (int64_t(cell.height()) - height) / 2;
    return UIA::Rect{held32(left), held32(top), held32(left + width), held32(top + height)};
}

} // namespace

ListControlCustomControls::ListControlCustomControls(std::string typeName, uint32_t totalColumns, int32_t key)
    : ListControlCustomColumns(std::move(typeName), totalColumns, key)
{
}

ListControlCustomControls::~ListControlCustomControls() = default;

// ---- defaults ----------------------------------------------------------------------------

void ListControlCustomControls::getCellItems(int32_t, int32_t, std::vector<CellItem>&) {}
GP::String ListControlCustomControls::getColumnName(int32_t) { return {}; }
void ListControlCustomControls::getControlRange(int32_t& first, int32_t& last) { first = last = 0; }
std::vector<int32_t> ListControlCustomControls::getControlKeys() { return {}; }
std::unique_ptr<Control> ListControlCustomControls::createCellControl(int32_t, bool) { return nullptr; }
int32_t ListControlCustomControls::getControlAlignment(int32_t) { return 2; }
bool ListControlCustomControls::acceptControl(Control&, int32_t, int32_t) { return true; }
void ListControlCustomControls::onControlChanged(int32_t, void*, int32_t, int32_t) {}

void ListControlCustomControls::fillColumnMenu(PopupMenu& menu)
{
    // The walk goes over keys, not positions, so hidden columns are listed too and the menu's
    // order stays the same when columns are moved. A key without a name cannot be switched from
    // this menu.
    for (uint32_t k = 0; k < totalColumns(); ++k) {
        const GP::String name = getColumnName(int32_t(k));
        if (name.empty()) continue;
        const int32_t index = menu.appendItem(GP::toUtf8(name).c_str(), nullptr, int32_t(k));
        menu.setItemCheckState(index, isColumnVisible(int32_t(k)) ? 1u : 2u);
    }
}

int32_t ListControlCustomControls::keyOfIndex(int32_t index)
{
    // The key list may be shorter than the range; an index past its end gives -1. With m_first 10
    // and keys {3, 5}, index 11 gives 5 and index 12 gives -1.
    const int64_t at = int64_t(index) - m_first;
    return at >= 0 && at < int64_t(m_controlKeys.size()) ? m_controlKeys[size_t(at)] : -1;
}

Control* ListControlCustomControls::liveControl(int32_t index) const
{
    Form* content = hostedForm();
    return content ? content->findControl(index) : nullptr;
}

Control* ListControlCustomControls::activeControl() const
{
    // The enabled flag is the whole record of being live: handleEvent sets it, park and
    // paintRegion clear it. Enabling a live instance anywhere else would make it receive the
    // list's pointer events.
    for (int32_t index = m_first; index < m_last; ++index)
        if (Control* live = liveControl(index); live && live->isEnabled()) return live;
    return nullptr;
}

// ---- measuring and placing ------------------------------------------------------------------

void ListControlCustomControls::measureCell(int32_t row, int32_t key, int32_t& leftWidth, int32_t& totalWidth)
{
    // The left sum holds only what stands before the text, the total holds everything. A left
    // control of 20, a right one of 30 and a left picture of 16 give left 36 and total 66.
    int64_t left = 0, total = 0;
    for (size_t i = 0; i < m_cellControls.size(); ++i) {
        const CellControl& c = m_cellControls[i];
        if (!c.templateControl || keyOfIndex(m_first + int32_t(i)) != key) continue;
        const int64_t width = std::max(c.templateControl->getRect().width(), 0);
        total += width;
        if (c.alignment == 0) left += width;
    }
    std::vector<CellItem> items;
    getCellItems(row, key, items);
    for (const CellItem& item : items) {
        const int64_t width = frameWidth(item.picture);
        total += width;
        if (item.kind == ItemFromLeft) left += width;
    }
    leftWidth = held32(left);
    totalWidth = held32(total);
}

std::vector<ListControlCustomControls::Placed> ListControlCustomControls::placeExtras(int32_t row, int32_t key,
                                                                                     const UIA::Rect& cell,
                                                                                     bool withControls)
{
    std::vector<Placed> placed;
    // The two edges close in on each other: in a cell from 0 to 100, a left control of 20 gets
    // 0..20, a right one of 30 gets 70..100, and a left picture of 16 then gets 20..36. Nothing
    // stops the edges from crossing when the extras are wider than the cell.
    int64_t left = cell.left, right = cell.right;
    for (size_t i = 0; i < m_cellControls.size(); ++i) {
        const CellControl& c = m_cellControls[i];
        const int32_t index = m_first + int32_t(i);
        if (!c.templateControl || keyOfIndex(index) != key) continue;
        const UIA::Rect& own = c.templateControl->getRect();
        const int64_t width = std::max(own.width(), 0), height = std::max(own.height(), 0);
        UIA::Rect r;
        if (c.alignment == 0) {
            r = centred(cell, left, width, height);
            left += width;
        } else {
            right -= width;
            r = centred(cell, right, width, height);
        }
        // The edge has moved already, so even without the controls in the result the pictures land
        // beside the room kept for them.
        if (withControls) placed.push_back(Placed{index, {}, r});
    }
    std::vector<CellItem> items;
    getCellItems(row, key, items);
    for (const CellItem& item : items) {
        // An entry with index -1 therefore always has a picture, which the paint methods rely on
        // when they dereference it.
        if (!item.picture) continue;
        const int64_t width = frameWidth(item.picture), height = std::max(item.picture->getFrameHeight(), 0);
        UIA::Rect r;
        if (item.kind == ItemFromRight) {
            right -= width;
            r = centred(cell, right, width, height);
        } else {
            r = centred(cell, left, width, height);
            left += width;
        }
        placed.push_back(Placed{-1, item, r});
    }
    return placed;
}

int32_t ListControlCustomControls::getPreferredColumnWidth(int32_t position)
{
    const int32_t key = keyAtPosition(position);
    int64_t leftMost = 0, rightMost = 0;
    const int32_t rows = std::max(getRowCount(), 0);
    std::vector<CellItem> items;
    for (int32_t row = 0; row < rows; ++row) {
        items.clear();
        getCellItems(row, key, items);
        if (items.empty()) continue;
        int64_t left = 0, right = 0;
        for (const CellItem& item : items) (item.kind == ItemFromLeft ? left : right) += frameWidth(item.picture);
        leftMost = std::max(leftMost, left);
        rightMost = std::max(rightMost, right);
    }
    int64_t controls = 0;
    for (size_t i = 0; i < m_cellControls.size(); ++i)
        if (m_cellControls[i].templateControl && keyOfIndex(m_first + int32_t(i)) == key)
            controls += std::max(m_cellControls[i].templateControl->getRect().width(), 0);
    const int64_t base = ListControlCustomColumns::getPreferredColumnWidth(position);
    return held32(std::max(base, leftMost) + rightMost + controls);
}

// ---- painting -----------------------------------------------------------------------------------

void ListControlCustomControls::paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect)
{
    const int32_t key = keyAtPosition(column);
    int32_t leftWidth = 0, totalWidth = 0;
    measureCell(row, key, leftWidth, totalWidth);
    // The text goes first and the extras are drawn over it. With a rect 100 wide, leftWidth 36 and
    // totalWidth 66, the text gets 34 from offset 36; paintCellText turns a negative width into 0.
    paintCellText(picture, row, column, rect, held32(int64_t(rect.width()) - totalWidth), leftWidth);
    for (const Placed& p : placeExtras(row, key, rect)) {
        if (p.index >= 0) {
            Control& shown = *m_cellControls[size_t(p.index - m_first)].templateControl;
            // The template stays at its own (0, 0): the picture's origin
            // moves to its place, so no cell's painting changes its
            // rectangle (which would ask the form to repaint).
            const UIA::Rect& own = shown.getRect();
            UIA::PictureClipScope scope(picture, p.rect);
            const int32_t x = picture.originX(), y = picture.originY();
            picture.setOrigin(held32(int64_t(x) + p.rect.left - own.left), held32(int64_t(y) + p.rect.top - own.top));
            shown.paint(picture);
            picture.setOrigin(x, y);
        } else {
            picture.drawFrame(p.rect.left, p.rect.top, *p.item.picture, p.item.frame);
        }
    }
}

void ListControlCustomControls::paintHeaderCell(UIA::Picture& picture, int32_t column, const UIA::Rect& rect)
{
    const int32_t key = keyAtPosition(column);
    int32_t leftWidth = 0, totalWidth = 0;
    measureCell(-1, key, leftWidth, totalWidth);
    paintHeaderText(picture, column, rect, held32(int64_t(rect.width()) - totalWidth), leftWidth);
    // The controls keep their room, but a header shows none.
    for (const Placed& p : placeExtras(-1, key, rect, false))
        picture.drawFrame(p.rect.left, p.rect.top, *p.item.picture, p.item.frame);
}

bool ListControlCustomControls::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // The row count may have shrunk since the control went live, so this comes before anything is
    // painted. The control is not moved; clearing its flags is enough for activeControl to pass
    // over it.
    if (Control* active = activeControl(); active && (m_activeRow < 0 || m_activeRow >= getRowCount())) {
        active->setVisible(false);
        active->setEnabled(false);
    }
    return ListControlCustomColumns::paintRegion(picture, region);
}

// ---- going live ---------------------------------------------------------------------------------

void ListControlCustomControls::park(Control* control)
{
    const UIA::Rect& r = control->getRect();
    control->setRect(UIA::Rect{0, 0, r.width(), r.height()});
    control->setVisible(false);
    control->setEnabled(false);
}

bool ListControlCustomControls::handleEvent(int32_t type, void* event)
{
    const bool pointer = type >= UIA::EventMouse && type < UIA::EventKeyDown;
    Form* content = hostedForm();
    if ((pointer || type == EventCaptureEnded) && content) {
        Control* active = activeControl();
        Control* capture = content->captureControl();
        // While some other control of the content form holds the capture, the extras are left out
        // and the event goes straight to the base class.
        if (!capture || capture == active) {
            const UIA::Rect& view = viewport();
            // The content's corner in the coordinates of the event's point. With view.left 10 and
            // offsetX -40 the corner is at -30, so a point at x 60 lies at 90 in the content.
            const UIA::Point origin{held32(int64_t(view.left) + offsetX()), held32(int64_t(view.top) + offsetY())};
            UIA::Point point;
            const bool hasPoint = eventPoint(type, event, point);
            ListCell cell;
            if (hasPoint && view.contains(point)) {
                cell = hitTest(point);
                if (!isValidCell(cell.row, cell.column)) cell = ListCell{};
            }
            const UIA::Point inContent{point.x - origin.x, point.y - origin.y};
            // A live control gets the event alone: its answer is returned and the base class does
            // not see the event. The event that takes the pointer off the control is thus spent on
            // parking it, and only the next one can wake another.
            if (active) {
                bool answer = false;
                {
                    EventPointShift shift(type, event, origin);
                    answer = active->handleEvent(type, event);
                }
                // A control that is disabled by now needs no parking, and one that holds the
                // capture stays live with the pointer outside, so a drag is not cut off. Otherwise
                // the point must be over a valid cell and inside the control; the end of a capture
                // does not count as being over it.
                const bool stays = !active->isEnabled() || active->hasMouseCapture() ||
                                   (type != EventCaptureEnded && cell.row >= 0 && active->getRect().contains(inContent));
                if (!stays) park(active);
                return answer;
            }
            if (!isEditing() && type != EventCaptureEnded && cell.row >= 0) {
                const int32_t key = keyAtPosition(cell.column);
                for (const Placed& p : placeExtras(cell.row, key, getCellRect(cell.row, cell.column))) {
                    if (p.index < 0 || !p.rect.contains(inContent)) continue;
                    Control* live = liveControl(p.index);
                    if (!live) continue;
                    live->setRect(p.rect);
                    if (!acceptControl(*live, cell.row, key)) break;
                    // Set before the control is enabled and handed the event: a value change
                    // raised during that event reports this row through onControlEvent.
                    m_activeRow = cell.row;
                    live->setVisible(true);
                    live->setEnabled(true);
                    invalidate();
                    // The event that woke the control is passed on to it, so a press that arrives
                    // without an earlier move already works on the control.
                    EventPointShift shift(type, event, origin);
                    return live->handleEvent(type, event);
                }
            }
        }
    }
    return ListControlCustomColumns::handleEvent(type, event);
}

bool ListControlCustomControls::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (eventType == EventValueChanged && widgetKey >= m_first && widgetKey < m_last && liveControl(widgetKey)) {
        onControlChanged(widgetKey, event, m_activeRow, keyOfIndex(widgetKey));
        return true;
    }
    return ListControlCustomColumns::onControlEvent(widgetKey, eventType, event);
}

void ListControlCustomControls::setVisible(bool on)
{
    if (!on)
        if (Control* active = activeControl()) park(active);
    ListControlCustomColumns::setVisible(on);
}

void ListControlCustomControls::setEnabled(bool on)
{
    if (!on)
        if (Control* active = activeControl()) park(active);
    ListControlCustomColumns::setEnabled(on);
}

// ---- attach and detach ----------------------------------------------------------------------------

void ListControlCustomControls::setForm(Form* parent)
{
    ListControlCustomColumns::setForm(parent);
    // A filled list means the controls exist already, so a repeated attach does not make them
    // twice; detachFromForm empties it.
    if (!parent || !m_cellControls.empty()) return;
    getControlRange(m_first, m_last);
    if (m_last < m_first) m_last = m_first;
    m_controlKeys = getControlKeys();
    Form* content = hostedForm();
    for (int32_t index = m_first; index < m_last; ++index) {
        CellControl entry;
        entry.templateControl = createCellControl(index, true);
        entry.alignment = getControlAlignment(index);
        if (entry.templateControl) entry.templateControl->setForm(parent);
        // An entry is added even when no template was made, because slot i stands for index
        // m_first + i everywhere.
        m_cellControls.push_back(std::move(entry));
        if (!content) continue;
        if (auto live = createCellControl(index, false)) {
            live->setId(index);
            Control* added = content->addControl(std::move(live));
            if (!added) continue;
            added->setVisible(false);
            added->setEnabled(false);
            added->addListener(this);
        }
    }
    m_activeRow = -1;
}

void ListControlCustomControls::detachFromForm()
{
    for (CellControl& c : m_cellControls)
        if (c.templateControl) c.templateControl->detachFromForm();
    m_cellControls.clear();
    // The live instances are deleted before the base class detaches, while hostedForm can still be
    // asked for. The range is kept from setForm, so the same ids are used.
    if (Form* content = hostedForm())
        for (int32_t index = m_first; index < m_last; ++index) content->deleteControl(index);
    m_activeRow = -1;
    ListControlCustomColumns::detachFromForm();
}

} // namespace Hcy::TKL::DETAIL
