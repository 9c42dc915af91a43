#pragma once
// The menu bar drawn in the main window. X11 has no menus of its own: the
// strip at the top of the window shows the top-level menus of the
// application's menu bar (the process's menu store, libs/uia/Menu.h), and a
// press on a title opens that menu below it as the toolkit's popup menu
// (libs/tkl/PopupMenu.h) in popup windows of its own, drawn in the default
// menu style the application set at start-up. Before a menu opens, the main
// window runs its menu-update sequence (WindowImpl::updateMenu) over it and
// its submenus, so the application greys and checks items first; each open
// shows the store as it is then: texts without their mnemonic marks (the
// key name kept as the entry's second text), separators, greyed items
// inactive (drawn in the menu style's disabled colour, not lit under the
// pointer nor by the keys; a click on one leaves the menu as it is),
// checked items with a mark, submenus opening beside their item. Choosing
// an enabled item closes the menus and hands its command id to the window's
// host.
//
// The mouse: a press on a title opens its menu and the menus hold the
// pointer; moving to an item and releasing there chooses it (the release of
// the opening press on its title chooses nothing), as does a click on it. A
// press on another title opens that one, on the open title closes it, and
// anywhere else closes the menus. The keys while a menu is open: Up and
// Down move between the items, Right goes into a submenu or on to the next
// title, Left back out or to the previous title, Enter chooses, Escape
// closes.
//
// The strip's looks come from form 10010 of the main window's resources
// (label 1 a title, label 2 the title whose menu is open).
//
// GUI thread.

#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/MenuSource.h"
#include "libs/uia/Window.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::UIA {
struct KeyEvent;
}

class FrameWindow;

// A text of the menu store as shown: the first "&" of a pair of marks
// dropped ("&&" shows one "&"), and split at the tab into the text and the
// key name.
void splitMenuText(const Hcy::GP::String& stored, Hcy::GP::String& text, Hcy::GP::String& keyName);

// A copy of a label (its whole record) for another place.
std::unique_ptr<Hcy::TKL::LabelControl> copyLabel(const Hcy::TKL::LabelControl& look);

class MenuBarStrip : public Hcy::TKL::Form, private Hcy::TKL::ControlListener {
public:
    static constexpr int32_t kFormId = 10010;
    // Title controls get ids from here on.
    static constexpr int32_t kFirstTitleId = 100;
    // The open menu's control in the strip: made at run time.
    static constexpr int32_t kMenuControlId = -10010;

    explicit MenuBarStrip(FrameWindow& window);
    ~MenuBarStrip() override;

    // Loads the strip's form (the resource manager set first) and keeps its
    // two looks. False when the form is missing or lacks them.
    bool load();
    // The titles of the menu bar's items, left to right; none for 0.
    void setMenu(Hcy::UIA::MenuHandle bar);
    Hcy::UIA::MenuHandle menu() const { return m_bar; }
    int32_t titleCount() const { return int32_t(m_titles.size()); }
    // In the strip's (the window's) coordinates.
    Hcy::UIA::Rect titleRect(int32_t index) const;
    Hcy::GP::String titleText(int32_t index) const;
    // The title under the point; -1 for none.
    int32_t titleAt(Hcy::UIA::Point point) const;

    // Opens the menu of the title (closing one that is open) below it, after
    // the window's menu update. False for a title without a menu or when
    // the menu cannot be shown.
    bool openMenu(int32_t index);
    // Closes the open menus: hidden at once, deleted by
    // collectClosedPopups, since the close may come from inside the menus'
    // own event handling.
    void closeMenu();
    // Deletes the menus closed before; the window calls it on its tick.
    void collectClosedPopups();
    int32_t openIndex() const { return m_openIndex; }
    // The open title's menu (the root of its tree); null while none is
    // open.
    Hcy::TKL::PopupMenu* openPopup() const;
    // The store's command of a menu entry: the entry's data.
    static int32_t commandOf(const Hcy::TKL::PopupMenu& menu, int32_t index) { return menu.getItemData(index); }
    // Closes the menus and hands the command to the window's host.
    void choose(int32_t commandId);
    // A key while a menu is open; true when it was the menu's.
    bool handleKey(const Hcy::UIA::KeyEvent& key);

    bool dispatchMouseEvent(int32_t type, void* event) override;

    FrameWindow& window() { return m_window; }

private:
    class TitleMenu;
    // One open title's menus: the root (a control of the strip) and the
    // submenus it borrows.
    struct Tree {
        TitleMenu* root = nullptr;
        std::vector<std::unique_ptr<Hcy::TKL::PopupMenu>> submenus;
    };
    void showTitleLook(int32_t index, bool open);
    // The popup menu of a store menu and, below it, of its submenus.
    void fill(Hcy::TKL::PopupMenu& popup, Hcy::UIA::MenuHandle menu, Tree& tree);
    // The store menu and its submenus after the window's menu update.
    void updateMenus(Hcy::UIA::MenuHandle menu);
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    // The menu of the open tree the keys act on: the deepest one with a
    // highlighted entry, else the root.
    Hcy::TKL::PopupMenu* keyMenu() const;
    // A title's rectangle on the screen.
    Hcy::UIA::Rect titleOnScreen(int32_t index) const;

    FrameWindow& m_window;
    std::unique_ptr<Hcy::TKL::LabelControl> m_titleLook;
    std::unique_ptr<Hcy::TKL::LabelControl> m_openTitleLook;
    std::vector<Hcy::TKL::LabelControl*> m_titles;
    Hcy::UIA::MenuHandle m_bar = 0;
    int32_t m_openIndex = -1;
    std::unique_ptr<Tree> m_tree;
    std::vector<std::unique_ptr<Tree>> m_closed;
    // The closed root controls, out of the strip until collected.
    std::vector<std::unique_ptr<Hcy::TKL::Control>> m_closedRoots;
    int32_t m_chosenCommand = 0;
};
