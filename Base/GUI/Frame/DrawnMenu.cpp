/*
 * Shows a window's menu bar as toolkit labels and its menus as toolkit popups, both built from
 * menu handles. setMenu lays out the titles; a press or key then reaches openMenu, which updates
 * the handles, fills a tree of popups and shows its root. The chosen item's command waits in
 * m_chosenCommand until the popup reports that it closed, and goes to the window after closeMenu.
 * Closed popups are set aside, since closing can happen inside their own event handling, and
 * collectClosedPopups frees them later. load comes before setMenu, which makes no titles without
 * the label it takes.
 */
#include "Base/GUI/Frame/DrawnMenu.h"

#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/gp/BinaryStream.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/Menu.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowImpl.h"

#include <algorithm>

namespace {

constexpr uint32_t kEscapeKey = 1;
constexpr uint32_t kEnterKey = 5;
constexpr uint32_t kUpKey = 14;
constexpr uint32_t kDownKey = 15;
constexpr uint32_t kLeftKey = 16;
constexpr uint32_t kRightKey = 17;

// The next entry from `from` in the direction that keys may highlight:
// neither separators nor greyed items; -1 when there is none.
int32_t nextSelectable(const Hcy::TKL::PopupMenu& menu, int32_t from, int32_t step)
{
    const int32_t count = int32_t(menu.itemCount());
    if (count == 0) return -1;
    int32_t index = from;
    for (int32_t tries = 0; tries < count; ++tries) {
        // A negative start enters at the first entry going down, at the last going up. Adding
        // count keeps the remainder from going negative: of 4 entries, 0 with step -1 gives (0 - 1
        // + 4) % 4 = 3. The starting entry is tried last, so a lone selectable entry finds itself
        // again.
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
        if (!menu.item(index)->inactive) return index;
    }
    return -1;
}

int32_t textWidth(const Hcy::TKL::LabelControl& label, const Hcy::GP::String& text)
{
    const Hcy::TKL::Font* font = label.textPanel().currentFont().get();
    // Without a font the width is a guess of 7 per code unit, so "File" counts as 28.
    return font ? font->measureText(text) : int32_t(text.size()) * 7;
}

// The control leaves the form even when this fails: ownership passes to `out` only after the cast
// succeeds, and a control of another type is destroyed on return. A missing control casts to null
// and fails the same way.
Hcy::TKL::LabelControl* takeLook(Hcy::TKL::Form& form, int32_t id, std::unique_ptr<Hcy::TKL::LabelControl>& out)
{
    std::unique_ptr<Hcy::TKL::Control> control = form.removeControl(id);
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(control.get());
    if (!label) return nullptr;
    control.release();
    out.reset(label);
    return label;
}

// The form owns the copy; the returned pointer only borrows it, and is null when the look could
// not be copied.
Hcy::TKL::LabelControl* place(Hcy::TKL::Form& form, const Hcy::TKL::LabelControl& look, int32_t id,
                              const Hcy::UIA::Rect& rect, const Hcy::GP::String& text)
{
    std::unique_ptr<Hcy::TKL::LabelControl> copy = copyLabel(look);
    if (!copy) return nullptr;
    copy->setId(id);
    copy->setRect(rect);
    copy->setTextString(text);
    copy->setVisible(true);
    return static_cast<Hcy::TKL::LabelControl*>(form.addControl(std::move(copy)));
}

} // namespace

// "&Open\tCtrl+O" gives "Open" and "Ctrl+O"; without a tab the key name stays empty. A lone "&"
// right before the tab is dropped, as pairs are sought only ahead of it. Both outputs are cleared
// first, so neither may be the same string as `stored`.
void splitMenuText(const Hcy::GP::String& stored, Hcy::GP::String& text, Hcy::GP::String& keyName)
{
    text.clear();
    keyName.clear();
    const size_t tab = stored.find(u'\t');
    const size_t end = tab == Hcy::GP::String::npos ? stored.size() : tab;
    for (size_t i = 0; i < end; ++i) {
        if (stored[i] == u'&') {
            // "&&" is a shown "&"; a single one only marks the mnemonic.
            if (i + 1 < end && stored[i + 1] == u'&') {
                text += u'&';
                ++i;
            }
            continue;
        }
        text += stored[i];
    }
    if (tab != Hcy::GP::String::npos) keyName.assign(stored, tab + 1, Hcy::GP::String::npos);
}

// Copies by writing the label to a memory stream and reading it into a new one, so the copy has
// just what write and read carry. Null when a step fails.
std::unique_ptr<Hcy::TKL::LabelControl> copyLabel(const Hcy::TKL::LabelControl& look)
{
    Hcy::GP::MemoryStream stream;
    if (!stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 1024)) return nullptr;
    if (!look.write(stream)) return nullptr;
    // Back to the start, or the read would begin behind the bytes just written.
    stream.seek(0, 0);
    auto copy = std::make_unique<Hcy::TKL::LabelControl>();
    if (!copy->read(stream)) return nullptr;
    return copy;
}

// ---- the strip ------------------------------------------------------------------

MenuBarStrip::MenuBarStrip(FrameWindow& window) : m_window(window) {}

// closeMenu only sets an open menu aside; collecting right after destroys it while the strip that
// its root refers to still exists.
MenuBarStrip::~MenuBarStrip()
{
    closeMenu();
    collectClosedPopups();
}

bool MenuBarStrip::load()
{
    if (!loadResource(kFormId)) return false;
    if (!takeLook(*this, 1, m_titleLook) || !takeLook(*this, 2, m_openTitleLook)) return false;
    // The looks stay out of the form; their copies are what it shows.
    return true;
}

// The open menu is closed first, because closeMenu swaps a label in m_titles and needs the old
// titles still there. Titles then run left to right from the look's left edge: from 4, a text of
// 30 with margins of 6 and 6 takes 42, and the next title starts at 46.
void MenuBarStrip::setMenu(Hcy::UIA::MenuHandle bar)
{
    closeMenu();
    for (Hcy::TKL::LabelControl* title : m_titles) deleteControl(title->getId());
    m_titles.clear();
    m_bar = bar;
    if (!m_titleLook) return;
    Hcy::UIA::HMenu menu(bar);
    const Hcy::UIA::Rect lookRect = m_titleLook->getRect();
    int32_t left = lookRect.left;
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        Hcy::GP::String stored, text, keyName;
        menu.getItemText(i, stored);
        splitMenuText(stored, text, keyName);
        const auto& panel = m_titleLook->textPanel();
        Hcy::TKL::LabelControl* title =
            place(*this, *m_titleLook, kFirstTitleId + i, Hcy::UIA::Rect{left, lookRect.top, left + 1, lookRect.bottom},
                  text);
        // Stops rather than skips: a title's index must stay equal to its entry's index in the
        // bar, which openMenu uses to find the submenu.
        if (!title) break;
        // Measured once the copy holds its font (it is attached now).
        const int32_t width = textWidth(*title, text) + panel.leftMargin() + panel.rightMargin();
        title->setRect(Hcy::UIA::Rect{left, lookRect.top, left + width, lookRect.bottom});
        m_titles.push_back(title);
        left += width;
    }
}

Hcy::UIA::Rect MenuBarStrip::titleRect(int32_t index) const
{
    if (index < 0 || index >= titleCount()) return {};
    return m_titles[size_t(index)]->getRect();
}

Hcy::GP::String MenuBarStrip::titleText(int32_t index) const
{
    if (index < 0 || index >= titleCount()) return {};
    return m_titles[size_t(index)]->textPanel().text();
}

int32_t MenuBarStrip::titleAt(Hcy::UIA::Point point) const
{
    for (int32_t i = 0; i < titleCount(); ++i)
        if (titleRect(i).contains(point)) return i;
    return -1;
}

// Swaps the label for a copy of the other look, keeping text, id and horizontal extent. Rectangle
// and text are copied out before the old label is deleted, and a pointer taken from m_titles
// earlier is stale afterwards.
void MenuBarStrip::showTitleLook(int32_t index, bool open)
{
    if (index < 0 || index >= titleCount()) return;
    Hcy::TKL::LabelControl*& slot = m_titles[size_t(index)];
    const Hcy::UIA::Rect rect = slot->getRect();
    const Hcy::GP::String text = slot->textPanel().text();
    const Hcy::TKL::LabelControl& look = open ? *m_openTitleLook : *m_titleLook;
    const Hcy::UIA::Rect lookRect = look.getRect();
    deleteControl(slot->getId());
    slot = place(*this, look, kFirstTitleId + index, Hcy::UIA::Rect{rect.left, lookRect.top, rect.right, lookRect.bottom},
                 text);
}

// ---- the open menu ---------------------------------------------------------------

// The root of an open title's menus: a press on a title while the menus hold
// the pointer is the strip's (another title opens, the open one closes); the
// release of the press that opened the menu chooses nothing over its title,
// and chooses the item the pointer was moved to.
class MenuBarStrip::TitleMenu : public Hcy::TKL::PopupMenu {
public:
    explicit TitleMenu(MenuBarStrip& strip) : Hcy::TKL::PopupMenu("PopupMenu", kMenuControlId), m_strip(strip) {}

    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventMouse && event && isOpen()) {
            const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
            const Hcy::UIA::Point point{mouse->x, mouse->y};
            int32_t title = -1;
            for (int32_t i = 0; i < m_strip.titleCount() && title < 0; ++i)
                if (m_strip.titleOnScreen(i).contains(point)) title = i;
            // A popup lying over a title keeps the event. Otherwise a release is swallowed here
            // and other actions count as a press. Both calls below set this very menu aside
            // without destroying it, so returning from here still works.
            if (title >= 0 && !menuAt(point)) {
                if (mouse->action == Hcy::UIA::MouseUp) return true;
                if (title == m_strip.openIndex())
                    m_strip.closeMenu();
                else
                    m_strip.openMenu(title);
                return true;
            }
        }
        const bool handled = Hcy::TKL::PopupMenu::handleEvent(type, event);
        // The pointer that went from the title to an item has left the
        // opening press behind: its release there chooses the item.
        if ((type == Hcy::UIA::EventMouseMove || type == Hcy::UIA::EventMouseDrag) && event && isOpen()) {
            const auto* move = static_cast<const Hcy::UIA::MouseMoveEvent*>(event);
            const Hcy::UIA::Point point{move->x, move->y};
            if (Hcy::TKL::PopupMenu* over = menuAt(point); over && over->hitTest(point) >= 0) endReleaseGuard();
        }
        return handled;
    }

private:
    MenuBarStrip& m_strip;
};

// Only the corner is converted and the size kept; the strip's coordinates are taken as the
// window's client coordinates.
Hcy::UIA::Rect MenuBarStrip::titleOnScreen(int32_t index) const
{
    const Hcy::UIA::Rect rect = titleRect(index);
    Hcy::UIA::Point corner{rect.left, rect.top};
    corner = m_window.clientToScreen(corner);
    return Hcy::UIA::Rect{corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
}

Hcy::TKL::PopupMenu* MenuBarStrip::openPopup() const { return m_tree ? m_tree->root : nullptr; }

// Each menu is updated before its items are read, so submenus are looked up in the state the
// update left, parents before children.
void MenuBarStrip::updateMenus(Hcy::UIA::MenuHandle handle)
{
    if (Hcy::UIA::DETAIL::WindowImpl* impl = m_window.getImpl()) impl->updateMenu(handle);
    Hcy::UIA::HMenu menu(handle);
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        Hcy::UIA::HMenu sub = menu.getSubMenu(i);
        if (!sub.isNull()) updateMenus(sub.handle());
    }
}

// Submenus are filled depth first. `tree` owns every child popup while its parent gets a bare
// pointer, so the tree must outlive the popups' use; moving the unique_ptr into the list does not
// move the popup itself.
void MenuBarStrip::fill(Hcy::TKL::PopupMenu& popup, Hcy::UIA::MenuHandle handle, Tree& tree)
{
    Hcy::UIA::HMenu menu(handle);
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        if (Hcy::UIA::MenuItemKind(menu.getItemKind(i)) == Hcy::UIA::MenuItemKind::Separator) {
            popup.addSeparator();
            continue;
        }
        Hcy::GP::String stored, text, keyName;
        menu.getItemText(i, stored);
        splitMenuText(stored, text, keyName);
        const int32_t index = popup.addItem(text, keyName, menu.getItemId(i));
        const uint32_t flags = menu.getItemFlags(i);
        const bool greyed = (flags & Hcy::UIA::MenuItemGreyed) != 0;
        if (greyed) popup.setItemState(index, true);
        if (flags & Hcy::UIA::MenuItemChecked) popup.setItemCheckState(index, Hcy::TKL::PopupMenu::CheckOn);
        Hcy::UIA::HMenu sub = menu.getSubMenu(i);
        // A greyed submenu stays shut.
        if (sub.isNull() || greyed) continue;
        auto child = std::make_unique<Hcy::TKL::PopupMenu>();
        fill(*child, sub.handle(), tree);
        popup.setSubMenu(index, child.get());
        tree.submenus.push_back(std::move(child));
    }
}

// Whatever was open is closed even when this then fails, so choosing a title without a submenu
// simply shuts the old menu.
bool MenuBarStrip::openMenu(int32_t index)
{
    closeMenu();
    Hcy::UIA::HMenu bar(m_bar);
    if (index < 0 || index >= titleCount()) return false;
    Hcy::UIA::HMenu menu = bar.getSubMenu(index);
    if (menu.isNull()) return false;
    // The application greys and checks the items first.
    updateMenus(menu.handle());

    auto tree = std::make_unique<Tree>();
    auto root = std::make_unique<TitleMenu>(*this);
    root->setRect(Hcy::UIA::Rect{});
    tree->root = root.get();
    // A control of the strip: its ticks and its font come through it.
    addControl(std::move(root));
    tree->root->addListener(this);
    fill(*tree->root, menu.handle(), *tree);
    TitleMenu* popup = tree->root;
    // The tree is stored before the popup is shown, so that closeMenu can find it, both in the
    // failure branch below and in events that arrive meanwhile.
    m_tree = std::move(tree);
    m_openIndex = index;
    m_chosenCommand = 0;
    showTitleLook(index, true);
    // No tooltip over an open menu; one shown goes.
    PanelFormManager::setPopupMenuOpen(true);
    m_window.panelForms().hideTooltip();

    // Read after showTitleLook, which replaced the title's label. The menu hangs from the title's
    // left edge and the strip's bottom.
    const Hcy::UIA::Rect rect = titleRect(index);
    const Hcy::UIA::Point below = m_window.clientToScreen(Hcy::UIA::Point{rect.left, getBounds().bottom});
    if (!popup->popup(below.x, below.y, this, true, true)) {
        closeMenu();
        return false;
    }
    return true;
}

// May be called with nothing open. The title gets its normal look back before m_openIndex is
// reset, since that index says which title to change.
void MenuBarStrip::closeMenu()
{
    if (m_tree) {
        if (m_tree->root->isOpen()) m_tree->root->closeAll();
        // Out of the strip now, deleted later: this may run inside the
        // menu's own event handling.
        if (std::unique_ptr<Hcy::TKL::Control> root = removeControl(kMenuControlId))
            m_closedRoots.push_back(std::move(root));
        m_closed.push_back(std::move(m_tree));
    }
    if (m_openIndex >= 0) showTitleLook(m_openIndex, false);
    m_openIndex = -1;
    PanelFormManager::setPopupMenuOpen(false);
}

// Call this only when no closed popup's event handling is still running, as it destroys them.
void MenuBarStrip::collectClosedPopups()
{
    // The roots first: they name the submenus.
    m_closedRoots.clear();
    m_closed.clear();
}

// A choice is only noted here; the closed event acts on it. Command 0 means nothing was chosen, so
// an item with that id just closes the menu.
bool MenuBarStrip::onControlEvent(int32_t, int32_t eventType, void* event)
{
    if (eventType == Hcy::TKL::PopupMenu::kEventChosen && event) {
        const auto* choice = static_cast<const Hcy::TKL::MenuChoiceEvent*>(event);
        if (choice->menu) m_chosenCommand = commandOf(*choice->menu, choice->index);
        return false;
    }
    if (eventType == Hcy::TKL::PopupMenu::kEventClosed) {
        const int32_t command = m_chosenCommand;
        // Cleared before the command runs, so a later close cannot repeat it.
        m_chosenCommand = 0;
        if (command != 0)
            choose(command);
        else
            closeMenu();
    }
    return false;
}

// The menu is gone before the command runs, so a command that changes the menus or opens a window
// does not meet an open one.
void MenuBarStrip::choose(int32_t commandId)
{
    closeMenu();
    m_window.menuCommand(commandId);
}

// Finds the menu that keys act on: the deepest in the chain of open submenus that has a
// highlighted entry. A submenu that is open without a highlight leaves the keys with its parent.
Hcy::TKL::PopupMenu* MenuBarStrip::keyMenu() const
{
    Hcy::TKL::PopupMenu* menu = openPopup();
    if (!menu) return nullptr;
    for (Hcy::TKL::PopupMenu* sub = menu->openSubMenu(); sub && sub->highlightedIndex() >= 0; sub = sub->openSubMenu())
        menu = sub;
    return menu;
}

bool MenuBarStrip::handleKey(const Hcy::UIA::KeyEvent& key)
{
    Hcy::TKL::PopupMenu* root = openPopup();
    if (!root || !root->isOpen()) return false;
    Hcy::TKL::PopupMenu* menu = keyMenu();
    const int32_t titles = titleCount();
    switch (key.keyCode & Hcy::UIA::KeyCodeKeyMask) {
    case kEscapeKey: closeMenu(); return true;
    case kUpKey:
    case kDownKey: {
        const int32_t step = (key.keyCode & Hcy::UIA::KeyCodeKeyMask) == kDownKey ? 1 : -1;
        // With nothing highlighted, Down lands on the first selectable entry and Up on the last.
        const int32_t next = nextSelectable(*menu, menu->highlightedIndex(), step);
        if (next >= 0) menu->highlight(next);
        return true;
    }
    case kRightKey:
    case kEnterKey: {
        // Highlighting an entry in the open submenu is what moves the keys there, because keyMenu
        // then picks it.
        if (Hcy::TKL::PopupMenu* sub = menu->openSubMenu()) {
            const int32_t first = nextSelectable(*sub, -1, 1);
            if (first >= 0) sub->highlight(first);
            return true;
        }
        if ((key.keyCode & Hcy::UIA::KeyCodeKeyMask) == kEnterKey) {
            const int32_t index = menu->highlightedIndex();
            if (index >= 0) root->choose(menu, index, Hcy::UIA::EventKeyDown, &key);
            return true;
        }
        // Wraps around: with 3 titles, Right from 2 gives (2 + 1) % 3 = 0, and Left from 0 below
        // gives (0 + 3 - 1) % 3 = 2. openMenu replaces the root, so `root` and `menu` are not used
        // after it.
        if (titles > 0) openMenu((m_openIndex + 1) % titles);
        return true;
    }
    case kLeftKey:
        if (menu != root) {
            // Dropping the highlight hands the keys back to the parent menu through keyMenu.
            menu->highlight(-1);
            return true;
        }
        if (titles > 0) openMenu((m_openIndex + titles - 1) % titles);
        return true;
    default: return false;
    }
}

// Handles left presses in the strip's own coordinates, whereas TitleMenu compares screen
// positions. A press beside the titles closes the menu and is consumed too; other events go on to
// the form.
bool MenuBarStrip::dispatchMouseEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse->action == Hcy::UIA::MouseDown && mouse->button == Hcy::UIA::MouseLeft) {
            const int32_t index = titleAt(Hcy::UIA::Point{mouse->x, mouse->y});
            if (index >= 0 && index == m_openIndex)
                closeMenu();
            else if (index >= 0)
                openMenu(index);
            else
                closeMenu();
            return true;
        }
    }
    return Form::dispatchMouseEvent(type, event);
}

