#pragma once
// The menu bar drawn in the main window. X11 has no menus of its own: the
// strip at the top of the window shows the top-level menus of the
// application's menu bar (the process's menu store, libs/uia/Menu.h), and a
// click on a title opens a popup window below it that lists the menu's
// items as the store holds them: texts without their mnemonic marks, key
// names at the right, greyed and checked items, separators; an item with a
// submenu opens that menu to its right. Before a popup opens, the main
// window runs its menu-update sequence (WindowImpl::updateMenu), so the
// application greys and checks items first. Choosing an enabled item closes
// every popup and hands its command id to the window's host.
//
// The looks come from two forms of the main window's resources: the strip
// (form 10010: label 1 a title, label 2 the title whose menu is open) and
// the popup (form 10011: label 1 an item, 2 a key name, 3 the item under the
// pointer, 4 a greyed item, 5 the check mark, 6 a separator). Each row is a
// copy of its look's label.
//
// A popup closes when an item is chosen, when its title is clicked again or
// another title is, on Escape, and when the main window is clicked.
//
// GUI thread.

#include "libs/tkl/Form.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/MenuSource.h"
#include "libs/uia/Window.h"

#include <cstdint>
#include <memory>
#include <vector>

class FrameWindow;
class MenuPopup;

// A text of the menu store as shown: the first "&" of a pair of marks
// dropped ("&&" shows one "&"), and split at the tab into the text and the
// key name.
void splitMenuText(const Hcy::GP::String& stored, Hcy::GP::String& text, Hcy::GP::String& keyName);

// A copy of a label (its whole record) for another place.
std::unique_ptr<Hcy::TKL::LabelControl> copyLabel(const Hcy::TKL::LabelControl& look);

class MenuBarStrip : public Hcy::TKL::Form {
public:
    static constexpr int32_t kFormId = 10010;
    // Title controls get ids from here on.
    static constexpr int32_t kFirstTitleId = 100;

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

    // Opens the popup of the title (closing one that is open) below it, after
    // the window's menu update. False for a title without a menu or when the
    // popup cannot be made.
    bool openMenu(int32_t index);
    // Closes every open popup: hidden at once and deleted by
    // collectClosedPopups, since the close may come from inside a popup's
    // own event handling.
    void closeMenu();
    // Deletes the popups closed before; the window calls it on its tick.
    void collectClosedPopups() { m_closed.clear(); }
    int32_t openIndex() const { return m_openIndex; }
    MenuPopup* openPopup() const { return m_popup.get(); }
    // Closes every popup and hands the command to the window's host.
    void choose(int32_t commandId);

    bool dispatchMouseEvent(int32_t type, void* event) override;

    FrameWindow& window() { return m_window; }

private:
    void showTitleLook(int32_t index, bool open);

    FrameWindow& m_window;
    std::unique_ptr<Hcy::TKL::LabelControl> m_titleLook;
    std::unique_ptr<Hcy::TKL::LabelControl> m_openTitleLook;
    std::vector<Hcy::TKL::LabelControl*> m_titles;
    Hcy::UIA::MenuHandle m_bar = 0;
    int32_t m_openIndex = -1;
    std::unique_ptr<MenuPopup> m_popup;
    std::vector<std::unique_ptr<MenuPopup>> m_closed;
};

// One open menu: a popup window without a frame showing the menu's rows.
class MenuPopup : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    static constexpr int32_t kFormId = 10011;
    // Row controls get ids from here on.
    static constexpr int32_t kFirstRowId = 100;

    struct Row {
        Hcy::UIA::MenuItemKind kind = Hcy::UIA::MenuItemKind::Ordinary;
        int32_t commandId = 0;
        Hcy::GP::String text;
        Hcy::GP::String keyName;
        bool greyed = false;
        bool checked = false;
        Hcy::UIA::MenuHandle subMenu = 0;
        Hcy::UIA::Rect rect; // in the popup
    };

    MenuPopup(MenuBarStrip& strip, Hcy::UIA::MenuHandle menu);
    ~MenuPopup() override;

    // Builds the rows from the store and shows the popup with its top-left
    // corner at the screen point. False when the form cannot be loaded or
    // the window cannot be made.
    bool open(Hcy::UIA::Point screen);

    Hcy::UIA::MenuHandle menu() const { return m_menu; }
    const std::vector<Row>& rows() const { return m_rows; }
    // The row under the point (popup coordinates); -1 for none.
    int32_t rowAt(Hcy::UIA::Point point) const;
    // The row under the pointer (highlighted); -1 for none.
    int32_t hoverRow() const { return m_hover; }
    // A click on a row: an enabled item is chosen, a submenu opens.
    void clickRow(int32_t row);
    void hover(int32_t row);
    MenuPopup* child() const { return m_child.get(); }
    void closeChild() { m_child.reset(); }

    bool handleEvent(int32_t type, void* event) override;

private:
    class RowsForm;
    bool openChild(int32_t row);

    MenuBarStrip& m_strip;
    Hcy::UIA::MenuHandle m_menu;
    std::vector<Row> m_rows;
    std::unique_ptr<RowsForm> m_form;
    std::unique_ptr<MenuPopup> m_child;
    int32_t m_hover = -1;
    int32_t m_childRow = -1;
};
