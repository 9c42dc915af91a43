/*
 * Turns a list into one level of a cascading menu and paints its check marks, arrows and dividing
 * lines. A level stores a path and a highlighted row, and looks entries up through the popup when
 * it needs them. Mouse moves change the highlight, a new highlight gives the popup a pending path,
 * and a button release asks the popup to choose. Levels find their neighbours by consecutive
 * control ids, which lets a repaint correct the highlights above it.
 */
#include "libs/tkl/MenuControl.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/PopupMenuControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cstdint>

namespace Hcy::TKL::DETAIL {

namespace {

// Compares squares, so no root or rounding is involved, and in 64 bits, as these differences and
// squares can overflow 32 bits. The limit itself counts: for distance 5, a move of (3, 4) gives 25
// >= 25 and passes, while (4, 2) gives 20 and does not.
bool farEnough(UIA::Point from, UIA::Point to, int32_t distance)
{
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    return dx * dx + dy * dy >= int64_t(distance) * distance;
}

} // namespace

// ---- the level ----------------------------------------------------------------------

template <class ListBase>
MenuControl<ListBase>::MenuControl(PopupMenuControlBase& popup, const MenuPath& path)
    : ListBase("MenuControl"), m_popup(&popup), m_path(path)
{
    this->setFocusable(true);
}

// The body runs before the members are destroyed, so the path is still intact here. The popup must
// outlive its levels.
template <class ListBase> MenuControl<ListBase>::~MenuControl() { m_popup->onLevelClosed(m_path); }

template <class ListBase> MenuPath MenuControl<ListBase>::pathOf(int32_t row) const
{
    MenuPath out = m_path;
    out.push_back(row);
    return out;
}

template <class ListBase> MenuEntry* MenuControl<ListBase>::entryAt(int32_t row) const
{
    if (row < 0) return nullptr;
    return m_popup->entryAt(pathOf(row));
}

template <class ListBase> MenuControl<ListBase>* MenuControl<ListBase>::levelBelow() const
{
    Form* parent = this->form();
    // Without the test for the largest id, adding one below would overflow.
    if (!parent || this->getId() == INT32_MAX) return nullptr;
    return dynamic_cast<MenuControl*>(parent->findControl(this->getId() + 1));
}

template <class ListBase> MenuControl<ListBase>* MenuControl<ListBase>::levelAbove() const
{
    Form* parent = this->form();
    if (!parent || this->getId() <= 0) return nullptr;
    return dynamic_cast<MenuControl*>(parent->findControl(this->getId() - 1));
}

template <class ListBase> int32_t MenuControl<ListBase>::getRowCount() { return m_popup->childCount(m_path); }

template <class ListBase> void MenuControl<ListBase>::storeRowSelected(int32_t row, bool selected)
{
    if (!selected) {
        // Only the highlighted row can clear the highlight: with row 4 highlighted, deselecting
        // row 2 leaves 4 in place, whichever order the two changes arrive in.
        if (row == m_highlighted) m_highlighted = -1;
        return;
    }
    m_highlighted = row;
    const MenuPath hovered = pathOf(row);
    m_popup->onEntryHovered(hovered);
    m_popup->setPendingPath(hovered);
}

template <class ListBase> void MenuControl<ListBase>::setHighlightedQuietly(int32_t row)
{
    if (row == m_highlighted) return;
    m_highlighted = row;
    // The list mirrors the selected rows; it reads them again.
    this->selectionStoreChanged();
}

template <class ListBase> void MenuControl<ListBase>::getCellValue(int32_t row, int32_t, EditValue& value)
{
    const MenuEntry* entry = entryAt(row);
    m_textBuffer.setText(entry && entry->getKind() != MenuEntry::KindSeparator ? menuEntryCaption(*entry)
                                                                              : GP::String());
    value.assignFrom(m_textBuffer);
}

template <class ListBase> bool MenuControl<ListBase>::isRowEnabled(int32_t row)
{
    const MenuEntry* entry = entryAt(row);
    return entry && entry->isEnabled();
}

template <class ListBase> void MenuControl<ListBase>::scrollTo(int32_t x, int32_t y, bool unclamped)
{
    // What hangs beside a row that scrolls away would point at another row.
    m_popup->closeLevelsBelow(m_path);
    ListBase::scrollTo(x, y, unclamped);
}

template <class ListBase> bool MenuControl<ListBase>::releaseMouseCapture()
{
    m_captured = 0;
    const bool released = ListBase::releaseMouseCapture();
    // Releasing the level's capture released the popup's as well; without it
    // the popup would not see the next press outside its levels.
    if (Form* inner = m_popup->hostedForm(); inner && m_popup->isOpen()) m_popup->setCaptureForm(inner);
    return released;
}

// Climbs while each parent highlights the row its child hangs under, which is the last index of
// the child's path: a level at {2, 0} needs row 0 highlighted in the level at {2}. The walk ends
// at the first parent it corrects, because that parent's invalidate starts the same walk from
// there.
template <class ListBase> void MenuControl<ListBase>::fixHighlightChain()
{
    MenuControl* level = this;
    while (level) {
        MenuControl* parent = level->levelAbove();
        if (!parent || level->m_path.empty()) return;
        const int32_t row = level->m_path.back();
        if (parent->m_highlighted != row) {
            parent->setHighlightedQuietly(row);
            parent->invalidate();
            return;
        }
        level = parent;
    }
}

template <class ListBase> void MenuControl<ListBase>::invalidate(uint32_t mask)
{
    fixHighlightChain();
    ListBase::invalidate(mask);
}

// m_lastPoint has three states: (-1, -1) before the first move, then the point of that move, then
// kTracking in both coordinates. Starting at (10, 10), a move to (13, 13) has a squared distance
// of 18 and is ignored; (13, 14) reaches 25, switches to tracking and may highlight an entry in
// the same call.
template <class ListBase> bool MenuControl<ListBase>::handleMove(void* event)
{
    const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
    const UIA::Point point{move->x, move->y};
    if (m_lastPoint.x == -1 && m_lastPoint.y == -1) {
        m_lastPoint = point;
        return true;
    }
    if (m_lastPoint.x != kTracking || m_lastPoint.y != kTracking) {
        // A short move leaves the starting point as it is, so small steps add up.
        if (!farEnough(m_lastPoint, point, kHoverDistance)) return true;
        m_lastPoint = UIA::Point{kTracking, kTracking};
    }
    if (!this->viewport().contains(point)) return true;
    const ListCell cell = this->hitTest(point);
    if (!this->isValidCell(cell.row, cell.column)) return true;
    const MenuEntry* entry = entryAt(cell.row);
    // Disabled entries can be highlighted too, since only selectability counts here; handleEvent
    // tests for enabled before choosing. The row already highlighted is skipped, so moving within
    // it does not select it again.
    if (entry && entry->isSelectable() && cell.row != m_highlighted)
        this->selectCell(cell.row, cell.column, false, false, false);
    return true;
}

template <class ListBase> bool MenuControl<ListBase>::handleEvent(int32_t type, void* event)
{
    // While the list holds a capture it took itself, hovering and choosing are suspended until
    // releaseMouseCapture clears the mark.
    if (m_captured) return ListBase::handleEvent(type, event);
    switch (type) {
    case UIA::EventMouseMove:
        if (!event || this->hasMouseCapture()) break;
        return handleMove(event);
    case EventTooltipRequest: {
        if (!event) break;
        auto* request = static_cast<TooltipRequest*>(event);
        const UIA::Point point{request->x, request->y};
        if (!this->viewport().contains(point)) break;
        const ListCell cell = this->hitTest(point);
        if (!this->isValidCell(cell.row, cell.column)) break;
        if (const MenuEntry* entry = entryAt(cell.row); entry && !entry->auxiliaryText().empty())
            request->text = entry->auxiliaryText();
        return true;
    }
    case UIA::EventMouseLeave:
        // With a level open below, the highlight stays, because it marks the entry that level
        // hangs under.
        if (!levelBelow() && m_highlighted >= 0) {
            this->setRowSelected(m_highlighted, false, true);
            this->invalidate();
        }
        return ListBase::handleEvent(type, event);
    case UIA::EventMouse: {
        if (!event) break;
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        // The release is not matched to a row: inside the viewport it counts for the highlighted
        // entry wherever it lands. If that entry is disabled, the event is consumed without a
        // choice.
        if (m_highlighted < 0 || mouse->action != UIA::MouseUp || !this->viewport().contains({mouse->x, mouse->y}))
            break;
        const MenuEntry* entry = entryAt(m_highlighted);
        if (entry && entry->isEnabled() && entry->isSelectable()) {
            // Choosing may close the cascade and delete this level: nothing
            // of it is touched afterwards.
            PopupMenuControlBase* popup = m_popup;
            popup->choose(pathOf(m_highlighted));
        }
        return true;
    }
    default: break;
    }
    // Comparing the capture before and after shows whether the list took it during this event. If
    // so, later events go straight to the list and the levels below close.
    const bool held = this->hasMouseCapture();
    const bool handled = ListBase::handleEvent(type, event);
    if (!held && this->hasMouseCapture()) {
        m_captured = 1;
        m_popup->closeLevelsBelow(m_path);
    }
    return handled;
}

// The member functions are defined in this source and the header declares this instantiation
// extern, so another list base needs its own line here to link.
template class MenuControl<ListControlDefImpl>;

// ---- the standard look ----------------------------------------------------------------

StandardMenuControl::StandardMenuControl(PopupMenuControlBase& popup, const MenuPath& path)
    : MenuControl<ListControlDefImpl>(popup, path)
{
    setMargins(1);
    setColumnSpacing(0);
    setRowSpacing(0);
    setBackgroundType(TextPanelColour);
    setBackgroundColour(0xFFFFFFFF);
    setHeaderAlignment(0, 1);
    setCellAlignment(0, 1);
    cellItem().setColour(0);
    cellItem().setHighlightColour(0);
    cellItem().setSelectionColour(0x7D7D7D7D);
    m_separatorItem.setType(TextPanelColour);
    m_separatorItem.setColour(0xFF000000);
}

StandardMenuControl::~StandardMenuControl() = default;

// The 4 leaves at least two pixels free on each side of a centred arrow. The height is made odd so
// that columns shrinking by two end in a single-pixel tip: a cell 16 high with a margin of 20
// gives 12, then 11; a cell 4 high gives 0.
int32_t StandardMenuControl::drawnArrowHeight(int32_t cellHeight, int32_t margin)
{
    int32_t n = std::min(cellHeight - 4, margin - 4);
    if (n < 1) return 0;
    if (n % 2 == 0) --n;
    return n;
}

void StandardMenuControl::setForm(Form* parent)
{
    MenuControl<ListControlDefImpl>::setForm(parent);
    if (!parent) return;
    if (m_checkPictureId != 0) m_checkPicture = acquirePicture(m_checkPictureId);
    if (m_arrowPictureId != 0) m_arrowPicture = acquirePicture(m_arrowPictureId);
    resolveTextPanel(m_separatorItem);
    m_hasCheckEntries = 0;
    m_hasSubMenus = 0;
    const int32_t rows = getRowCount();
    for (int32_t row = 0; row < rows; ++row) {
        const MenuEntry* entry = entryAt(row);
        if (!entry) continue;
        switch (entry->getKind()) {
        case MenuEntry::KindSeparator: {
            const bool pictured = (m_separatorItem.type() == TextPanelPicture ||
                                   m_separatorItem.type() == TextPanelPictureFitted) &&
                                  m_separatorItem.picture();
            setRowHeight(row, pictured ? m_separatorItem.picture()->getFrameHeight() : 1);
            break;
        }
        case MenuEntry::KindCheck: m_hasCheckEntries = 1; break;
        case MenuEntry::KindSubMenu: m_hasSubMenus = 1; break;
        default: break;
        }
    }
    SelectableTextPanelItem& cell = cellItem();
    // One check entry widens the left margin for all rows, since they share one cell item, and so
    // keeps the captions aligned. Offset 3, an existing margin of 2 and a picture 12 wide give 17.
    // Arrows do the same on the right.
    if (m_hasCheckEntries)
        cell.setLeftMargin(m_checkX + cell.leftMargin() +
                           (m_checkPicture ? m_checkPicture->getFrameWidth() : kDrawnMarkWidth));
    if (m_hasSubMenus)
        cell.setRightMargin(m_arrowX + cell.rightMargin() +
                            (m_arrowPicture ? m_arrowPicture->getFrameWidth() : kDrawnMarkWidth));
    setMinColumnWidth(0, kMinimumColumnWidth);
    invalidatePreferredWidths();
}

void StandardMenuControl::detachFromForm()
{
    if (m_checkPicture) releasePicture(m_checkPictureId);
    if (m_arrowPicture) releasePicture(m_arrowPictureId);
    m_checkPicture = nullptr;
    m_arrowPicture = nullptr;
    releaseTextPanel(m_separatorItem);
    MenuControl<ListControlDefImpl>::detachFromForm();
}

void StandardMenuControl::paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect)
{
    // The list paints first because drawn marks invert the pixels beneath them; painted later, the
    // row would cover the marks.
    MenuControl<ListControlDefImpl>::paintCell(picture, row, column, rect);
    const MenuEntry* entry = entryAt(row);
    if (!entry) return;
    switch (entry->getKind()) {
    case MenuEntry::KindSubMenu: paintArrow(picture, *entry, rect); break;
    case MenuEntry::KindSeparator: m_separatorItem.draw(picture, rect, 0, rect); break;
    case MenuEntry::KindCheck: paintCheck(picture, *entry, rect); break;
    default: break;
    }
}

void StandardMenuControl::paintArrow(UIA::Picture& picture, const MenuEntry& entry, const UIA::Rect& rect)
{
    if (m_arrowPicture) {
        const int32_t frame = entry.isEnabled() ? ArrowFrameEnabled : ArrowFrameDisabled;
        picture.drawFrame(rect.right - m_arrowX - m_arrowPicture->getFrameWidth(), rect.top + m_arrowY,
                          *m_arrowPicture, frame);
        return;
    }
    const int32_t margin = cellItem().rightMargin();
    const int32_t n = drawnArrowHeight(rect.height(), margin);
    if (n == 0) return;
    // The arrow is a triangle of one-pixel columns pointing right. For n = 11 there are 6 columns
    // with heights 11, 9, 7, 5, 3 and 1, each starting one pixel lower; in a margin of 20 the
    // first stands 13 pixels from the right edge.
    const int32_t width = (n + 1) / 2;
    const int32_t left = rect.right - margin + (margin - width) / 2;
    const int32_t top = rect.top + (rect.height() - n) / 2;
    // Colour bits only: inverting the alpha as well would punch transparent
    // holes into an opaque row wherever the level is composed.
    for (int32_t i = 0, length = n; length >= 1; ++i, length -= 2) picture.invertRect(left + i, top + i, 1, length);
}

void StandardMenuControl::paintCheck(UIA::Picture& picture, const MenuEntry& entry, const UIA::Rect& rect)
{
    const auto* check = dynamic_cast<const CheckMenuEntry*>(&entry);
    const bool checked = check && check->isChecked();
    if (m_checkPicture) {
        int32_t frame = !checked ? CheckFrameOff : entry.isEnabled() ? CheckFrameOn : CheckFrameOnDisabled;
        // A picture with too few frames falls back to frame 0: with two frames, a checked but
        // disabled entry looks unchecked.
        if (uint32_t(frame) >= m_checkPicture->effectiveFrameCount()) frame = CheckFrameOff;
        picture.drawFrame(rect.left + m_checkX, rect.top + m_checkY, *m_checkPicture, frame);
        return;
    }
    const int32_t margin = cellItem().leftMargin();
    // The box is centred in the left margin: margin 20 and height 16 give a side of 12, placed 4
    // from the left and 2 from the top.
    const int32_t side = std::min(margin - 4, rect.height() - 4);
    if (side < 1) return;
    const int32_t left = rect.left + (margin - side) / 2;
    const int32_t top = rect.top + (rect.height() - side) / 2;
    picture.invertRect(left, top, side, 1);
    picture.invertRect(left, top + side - 1, side, 1);
    picture.invertRect(left, top, 1, side);
    picture.invertRect(left + side - 1, top, 1, side);
    // Starting 2 pixels in leaves a one-pixel gap inside the frame; a side of 12 gets a filled
    // square of 8.
    if (checked) picture.invertRect(left + 2, top + 2, side - 4, side - 4);
}

} // namespace Hcy::TKL::DETAIL
