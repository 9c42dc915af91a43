/*
 * Opens, places and closes the levels of a menu cascade, which live in the popup's inner form with
 * their depth as id. A path left by setPendingPath or by choosing a sub-menu entry waits on a
 * countdown; the timer branch of handleEvent runs it down, and openPending then trims the cascade
 * and adds the next level. Whatever closes the whole cascade zeroes the level count before the
 * levels are deleted, so that calls arriving meanwhile find it closed. PopupMenuControl answers
 * the questions about the tree from its own nodes, so its levels must be gone before those nodes
 * are.
 */
#include "libs/tkl/PopupMenuControl.h"

#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"

#include <algorithm>

namespace Hcy::TKL {

using DETAIL::ListControlBase;
using DETAIL::MenuEntry;
using DETAIL::MenuPath;

namespace {

UIA::Rect unite(const UIA::Rect& a, const UIA::Rect& b)
{
    return UIA::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
}

// Margins 0 and 2 are the horizontal pair, so this is the width left between them.
int32_t innerWidth(const ListControlBase& level)
{
    const auto& margins = level.outerMargins();
    return level.getRect().width() - margins[0] - margins[2];
}

int32_t barGap(const ListControlBase& level) { return level.verticalBarShown() ? level.arrowGap() : 0; }

} // namespace

// ---- the cascade ------------------------------------------------------------------------

PopupMenuControlBase::PopupMenuControlBase() : SubFormControl("PopupMenuControl", kControlId) { setFocusable(true); }

// By now the subclass part is destroyed and its tree functions can no longer be called, so a
// subclass whose levels query them must empty the cascade in its own destructor, as
// PopupMenuControl does.
PopupMenuControlBase::~PopupMenuControlBase()
{
    // The overlay form holds the popup without owning it: a popup that goes
    // while shown must leave it, or the overlay would paint a dead control.
    if (m_formManager && form() == &m_formManager->overlayForm()) m_formManager->hideTooltipControl();
    m_levelCount = 0;
    deleteLevels();
}

std::unique_ptr<Form> PopupMenuControlBase::createHostedForm() { return std::make_unique<Form>(); }

// The test against m_levelCount hides a level that is still in the inner form but already being
// closed.
ListControlBase* PopupMenuControlBase::level(int32_t index) const
{
    Form* inner = hostedForm();
    if (!inner || index < 0 || index >= m_levelCount) return nullptr;
    return dynamic_cast<ListControlBase*>(inner->findControl(index));
}

Size PopupMenuControlBase::overlaySize() const
{
    if (!m_formManager) return Size{};
    return const_cast<FormManager*>(m_formManager)->overlayForm().getSize();
}

// The record lives on the stack for this one call; a listener that needs the path later must copy
// it.
bool PopupMenuControlBase::tell(int32_t event, const MenuPath& path, Control* level)
{
    MenuPathEvent record;
    record.path = path;
    record.level = level;
    return notifyListeners(event, &record);
}

// Each call replaces the waiting path and restarts the countdown, so with a delay of 10 the
// sub-menu opens on the tenth tick after the last call. The path is not checked until openPending
// uses it.
void PopupMenuControlBase::setPendingPath(const MenuPath& path)
{
    m_pendingPath = path;
    m_countdown = m_openDelay;
}

void PopupMenuControlBase::onEntryHovered(const MenuPath& path) { tell(EventEntryHighlighted, path); }

void PopupMenuControlBase::onLevelClosed(const MenuPath& path) { tell(EventLevelDestroyed, path); }

void PopupMenuControlBase::open(UIA::Point point, FormManager& formManager)
{
    if (m_levelCount > 0) closeAll();
    m_levelCount = 0;
    m_formManager = &formManager;
    formManager.showTooltipControl(this);
    // An empty rectangle at the point makes the popup's local origin the opening point, so the
    // first level goes in at (0, 0); placeLevel then grows the rectangle around it.
    setRect(UIA::Rect{point.x, point.y, point.x, point.y});
    openLevel(UIA::Point{0, 0}, MenuPath{});
    if (Form* inner = hostedForm()) setCaptureForm(inner);
}

void PopupMenuControlBase::openLevel(UIA::Point position, const MenuPath& path)
{
    Form* inner = hostedForm();
    if (!inner) return;
    std::unique_ptr<ListControlBase> made = createLevel(path);
    if (!made) return;
    ListControlBase* level = made.get();
    tell(EventLevelCreated, path, level);
    // The id is the index the level will have in the cascade; level() and closeLevelsBelow find it
    // by that number, so the count may grow only after the id is taken.
    level->setId(m_levelCount);
    ++m_levelCount;
    inner->addControl(std::move(made));
    const Size area = overlaySize();
    level->fitToContent(area.width, area.height);
    const UIA::Rect size = level->getRect();
    placeLevel(*level, UIA::Rect{position.x, position.y, position.x + size.width(), position.y + size.height()});
}

// Takes the wanted rectangle in popup coordinates, works in those of the overlay form, where the
// window's edges are 0 and the area's size, and converts back when it sets the level.
void PopupMenuControlBase::placeLevel(ListControlBase& level, UIA::Rect r)
{
    const UIA::Rect own = getRect();
    r = r.translated(UIA::Point{own.left, own.top});
    const Size area = overlaySize();
    const int32_t id = level.getId();
    if (ListControlBase* parent = id > 0 ? this->level(id - 1) : nullptr) {
        // The distance from the place right of the parent to its mirror image on the left. With an
        // overlap of -10, inner widths of 100 and 120 and no scroll bars it is -20 + 100 + 120 =
        // 200: beside a parent spanning 300 to 420 the level moves from 410 to 210 and again
        // covers 10 pixels of the parent.
        const int32_t h = 2 * m_overlapX + innerWidth(level) + innerWidth(*parent) - barGap(level) - barGap(*parent);
        const ListControlBase* grandParent = id - 1 > 0 ? this->level(id - 2) : nullptr;
        // The direction is not stored but read from where the two levels above ended up, so it
        // needs at least two of them; the second level of a cascade always tries the right side
        // first.
        const bool parentFlipped = grandParent && parent->getRect().left < grandParent->getRect().left;
        if (parentFlipped) {
            r = r.translated(UIA::Point{-h, 0});
            // With an overlap of -10 a level reaching up to 10 pixels past the left edge stays on
            // this side and is shifted in below; one reaching further returns to the right.
            if (r.left - m_overlapX < 0) r = r.translated(UIA::Point{h, 0});
        } else if (m_overlapX + r.right >= area.width) {
            // The overlap counts here too: at -10 a level turns only when it reaches 10 pixels or
            // more past the right edge, and a smaller excess is just shifted in.
            r = r.translated(UIA::Point{-h, 0});
        }
    }
    if (r.left < 0) r = r.translated(UIA::Point{-r.left, 0});
    if (r.top < 0) r = r.translated(UIA::Point{0, -r.top});
    if (r.right > area.width) r = r.translated(UIA::Point{area.width - r.right, 0});
    if (r.bottom > area.height) r = r.translated(UIA::Point{0, area.height - r.bottom});
    level.setRect(r.translated(UIA::Point{-own.left, -own.top}));

    // The popup covers exactly its levels; they keep their place on screen.
    Form* inner = hostedForm();
    UIA::Rect all;
    bool first = true;
    for (int32_t i = 0; i < m_levelCount; ++i) {
        const ListControlBase* open = this->level(i);
        if (!open) continue;
        // The first level seeds the union, since starting from a zero rectangle would always pull
        // the origin into it.
        all = first ? open->getRect() : unite(all, open->getRect());
        first = false;
    }
    if (first || !inner) return;
    // The two moves cancel out on screen. With the popup at 200 and a new level at local -80, the
    // controls move by +80 and the popup goes to 120, so a level at local 0 still shows at 200.
    inner->moveAllControls(UIA::Point{-all.left, -all.top});
    setRect(UIA::Rect{own.left + all.left, own.top + all.top, own.left + all.right, own.top + all.bottom});
}

void PopupMenuControlBase::openPending()
{
    if (!m_pendingPath.empty()) {
        // The level holding the pending entry must stay while deeper ones go: for path {2, 1} the
        // trimmed path {2} keeps levels 0 and 1, and the entry is row 1 of level 1. This happens
        // for entries without a sub-menu as well.
        MenuPath above = m_pendingPath;
        above.pop_back();
        closeLevelsBelow(above);
    }
    if (m_pendingPath.empty() || kindOf(m_pendingPath) != MenuEntry::KindSubMenu) return;
    // A copy, because openLevel notifies listeners, and they may change the pending path while it
    // is in use.
    const MenuPath path = m_pendingPath;
    ListControlBase* parent = level(int32_t(path.size()) - 1);
    if (!parent) return;
    const int32_t row = path.back();
    const UIA::Rect cell = parent->getCellRect(row, std::max(parent->getColumnCount() - 1, 0));
    const UIA::Point delta = parent->contentDelta();
    const UIA::Rect& at = parent->getRect();
    const int32_t right = at.left + delta.x + cell.right;
    const int32_t bottom = at.top + delta.y + cell.bottom;
    openLevel(UIA::Point{right + m_overlapX, bottom + m_overlapY}, path);
    m_pendingPath.clear();
}

void PopupMenuControlBase::closeLevelsBelow(const MenuPath& path)
{
    Form* inner = hostedForm();
    // One level more than the path has steps, so an empty path still keeps the first level. The
    // cap keeps the addition from overflowing.
    const int32_t keep = int32_t(std::min<size_t>(path.size(), INT32_MAX - 1)) + 1;
    while (m_levelCount > keep) {
        // The count drops before the deletion, so a listener told of it no longer gets this level
        // from level().
        --m_levelCount;
        if (inner) inner->deleteControl(m_levelCount);
    }
}

// Goes by the controls present in the inner form rather than by m_levelCount, which callers have
// already set to zero.
void PopupMenuControlBase::deleteLevels()
{
    Form* inner = hostedForm();
    if (!inner) return;
    // The deepest first, as the cascade closes from its end: the listeners
    // hear the levels go in that order.
    while (inner->controlCount() > 0) {
        Control* deepest = nullptr;
        for (const auto& control : inner->controls())
            if (!deepest || control->getId() > deepest->getId()) deepest = control.get();
        const size_t before = inner->controlCount();
        inner->deleteControl(deepest->getId());
        // A deletion that leaves the count unchanged would repeat forever; the rest is then
        // removed in one go.
        if (inner->controlCount() == before) {
            inner->deleteAllControls();
            break;
        }
    }
}

void PopupMenuControlBase::shutDown()
{
    // The state is cleared before the popup leaves the overlay: if that raises the end of the
    // capture, handleEvent sees no open levels and does not shut down a second time.
    m_pendingPath.clear();
    m_levelCount = 0;
    m_countdown = -1;
    if (m_formManager && form() == &m_formManager->overlayForm())
        m_formManager->hideTooltipControl();
    else
        deleteLevels();
}

void PopupMenuControlBase::closeAll()
{
    if (m_levelCount == 0) return;
    shutDown();
}

void PopupMenuControlBase::choose(const MenuPath& path)
{
    MenuEntry* entry = entryAt(path);
    if (!entry) return;
    tell(EventEntryChosen, path);
    // The listeners may have cleared the menu.
    entry = entryAt(path);
    if (!entry) return;
    if (const auto& callback = entry->callback()) {
        // A copy: the callback may clear the menu and delete its entry.
        const std::function<void()> run = callback;
        run();
    }
    // The kind is asked afresh after the callback; if the entry is gone, the answer is 0 and
    // nothing more happens.
    switch (kindOf(path)) {
    case MenuEntry::KindCommand:
    case MenuEntry::KindCheck: closeAll(); break;
    case MenuEntry::KindSubMenu:
        m_pendingPath = path;
        m_countdown = 0;
        break;
    default: break;
    }
}

bool PopupMenuControlBase::pressInsideLevels(UIA::Point point) const
{
    const UIA::Rect& own = getRect();
    const UIA::Point local{point.x - own.left, point.y - own.top};
    // Each level is tested, not the popup's own rectangle, because the union of staggered levels
    // also has corners that belong to none of them.
    for (int32_t i = 0; i < m_levelCount; ++i)
        if (const ListControlBase* open = level(i); open && open->getRect().contains(local)) return true;
    return false;
}

bool PopupMenuControlBase::handleEvent(int32_t type, void* event)
{
    if (type == UIA::EventTimer) {
        // A sub-menu chosen with a release opens on the very next tick.
        if (m_countdown == 0) m_countdown = 1;
        // -1 means idle. A countdown of 0 was raised to 1 just above, so it expires on this tick.
        if (m_countdown > 0 && --m_countdown == 0) {
            openPending();
            m_countdown = -1;
        }
        return SubFormControl::handleEvent(type, event);
    }
    if (type == EventCaptureEnded && m_levelCount > 0) {
        shutDown();
        return true;
    }
    // The levels get the event first; only what they leave unhandled can close the cascade below.
    if (SubFormControl::handleEvent(type, event)) return true;
    if (type == UIA::EventMouse && event && m_levelCount > 0) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        // Letting go of a button outside the levels leaves the cascade open.
        if (mouse->action == UIA::MouseUp) return false;
        if (pressInsideLevels(UIA::Point{mouse->x, mouse->y})) return true;
        shutDown();
        // False although the cascade has just closed, so that the same press still reaches what
        // lies under it.
        return false;
    }
    return false;
}

void PopupMenuControlBase::setForm(Form* parent)
{
    SubFormControl::setForm(parent);
    if (Form* inner = hostedForm()) inner->setBackgroundType(TextPanelNone);
}

void PopupMenuControlBase::detachFromForm()
{
    m_levelCount = 0;
    deleteLevels();
    SubFormControl::detachFromForm();
}

// ---- the popup with its own tree --------------------------------------------------------

PopupMenuControl::PopupMenuControl() = default;

PopupMenuControl::~PopupMenuControl()
{
    // The levels ask the tree for their rows until they are gone, and the
    // tree is a base destroyed before the cascade's.
    shutDown();
    // Finds nothing when shutDown has already removed the levels; it catches those that leaving
    // the overlay form did not delete.
    deleteLevels();
}

int32_t PopupMenuControl::childCount(const MenuPath& path)
{
    const MenuDataTreeNode* node = nodeAt(path);
    return node ? node->childCount() : 0;
}

int32_t PopupMenuControl::kindOf(const MenuPath& path)
{
    const MenuEntry* entry = entryAt(path);
    return entry ? entry->getKind() : 0;
}

MenuEntry* PopupMenuControl::entryAt(const MenuPath& path)
{
    const MenuDataTreeNode* node = nodeAt(path);
    return node ? node->entry() : nullptr;
}

std::unique_ptr<ListControlBase> PopupMenuControl::createLevel(const MenuPath& path)
{
    auto level = std::make_unique<DETAIL::StandardMenuControl>(*this, path);
    if (m_font != -1) {
        level->setCellFont(uint32_t(m_font));
        level->setHeaderFont(uint32_t(m_font));
    }
    // Either look falls back to the entries' font: with font 3, disabled -1 and highlighted 5,
    // disabled entries use 3 and highlighted ones 5. If the fallback is -1 too, the level keeps
    // its own font.
    const int32_t disabled = m_disabledFont != -1 ? m_disabledFont : m_font;
    const int32_t highlighted = m_highlightFont != -1 ? m_highlightFont : m_font;
    // The setter names are shifted against the menu's terms: the item's highlight font serves
    // disabled entries, and its selected font the highlighted one.
    if (disabled != -1) level->cellItem().setHighlightFontId(uint32_t(disabled), nullptr);
    if (highlighted != -1) level->cellItem().setSelectedFontId(uint32_t(highlighted), nullptr);
    return level;
}

bool PopupMenuControl::appendEntry(const MenuPath& path, std::unique_ptr<MenuEntry> entry)
{
    return appendEntryAt(path, std::move(entry)) != nullptr;
}

void PopupMenuControl::clear()
{
    // Must come before the nodes go, since open levels address their rows by paths into this tree.
    closeAll();
    clearChildren();
}

} // namespace Hcy::TKL
