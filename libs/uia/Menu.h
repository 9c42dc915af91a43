#pragma once
// The window's menus: a menu bar and its popup menus, held in the process's
// menu store and named by handles (MenuSource.h). X11 has no menus of its
// own: the toolkit draws the bar from the store, and the application takes
// its keyboard shortcuts from the items' key codes (Application::setMenuBar
// walks the store, which registers itself as the menu source).
//
// An HMenu object only names a stored menu: destroying, copying or letting
// it go out of scope never destroys the menu. destroy() does, with every
// submenu in it; deleting an item destroys the item's submenu. A handle of
// a destroyed menu names nothing: every operation on it does nothing and
// answers 0 or false.
//
// Positions are 0-based; for the insert operations a negative position
// appends.
//
// GUI thread only.

#include <cstdint>
#include <string_view>

#include "libs/gp/String.h"
#include "libs/uia/MenuSource.h"

namespace Hcy::UIA {

// Item flags of insertItem, and the state getItemFlags reports.
constexpr uint32_t MenuItemGreyed = 0x1;
constexpr uint32_t MenuItemChecked = 0x2;
constexpr uint32_t MenuItemNewColumn = 0x4; // the item begins a new column
constexpr uint32_t MenuItemDefault = 0x8;   // one per menu: a new default item takes it over

class HMenu {
public:
    HMenu() = default;
    explicit HMenu(MenuHandle handle) : m_handle(handle) {}
    virtual ~HMenu() = default;

    MenuHandle handle() const { return m_handle; }
    bool isNull() const { return m_handle == 0; }

    // Creates an empty popup menu, names it and returns its handle.
    MenuHandle createPopup();
    // Destroys the stored menu with its submenus; the object names nothing
    // afterwards. False for an unknown handle.
    bool destroy();

    // Inserts a text item. A key code that has a name (keyName) is shown
    // after a tab behind the text; the item's data word keeps the key code
    // (0 for none). Returns the position, or when appending the item count
    // after the insertion; 0 for an unknown menu or a position beyond the
    // end.
    int32_t insertItem(int32_t position, std::u16string_view text, int32_t commandId, uint32_t flags = 0,
                       uint32_t keyCode = 0);
    // Inserts an item that opens `subMenu`; returns as insertItem. Refused
    // (0) for an unknown submenu and for one that would hold this menu.
    int32_t insertPopup(int32_t position, std::u16string_view text, const HMenu& subMenu);
    int32_t insertSeparator(int32_t position);
    // Deletes the item (and destroys its submenu).
    bool deleteItem(int32_t position);

    int32_t getItemCount() const;
    // The item's command id; 0 for submenu items and separators.
    int32_t getItemId(int32_t position) const;
    // MenuItemKind as a number: 0 ordinary item, 1 submenu, 2 separator.
    int32_t getItemKind(int32_t position) const;
    // The text as shown (with the key name after a tab).
    bool getItemText(int32_t position, Hcy::GP::String& out) const;
    // MenuItemGreyed | MenuItemChecked | MenuItemNewColumn | MenuItemDefault.
    uint32_t getItemFlags(int32_t position) const;
    // The item's key code.
    uint32_t getItemData(int32_t position) const;

    // Replaces the text, keeping the command id and the key code (but not
    // the key name shown before).
    bool setItemText(int32_t position, std::u16string_view text);
    bool checkItem(int32_t position, bool checked);
    // Greys (false) or enables the item at the position.
    bool enableItem(int32_t position, bool enabled);
    // The item's submenu; a null HMenu when it has none.
    HMenu getSubMenu(int32_t position) const;

    // Depth first, in position order, a submenu searched where it stands:
    // the first ordinary item with the command id, its menu and position.
    bool findCommand(int32_t commandId, HMenu& menu, int32_t& position) const;
    // Greys (false) or enables the first item with the command id anywhere
    // in this menu's tree; false when there is none.
    bool enableCommand(int32_t commandId, bool enabled);

protected:
    MenuHandle m_handle = 0;
};

class HPopupMenu : public HMenu {
public:
    using HMenu::HMenu;
};

class HMenuBar : public HMenu {
public:
    using HMenu::HMenu;
    // Creates an empty menu bar, names it and returns its handle.
    MenuHandle create();
};

// Menus in the store (for tests and leak checks).
size_t storedMenuCount();

} // namespace Hcy::UIA
