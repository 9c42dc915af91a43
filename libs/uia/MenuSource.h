#pragma once
// Where the application reads the window menu from when it builds its
// keyboard-shortcut map. The process's menu store implements it and
// registers itself; a menu is named by a handle of that store.
//
// GUI thread only.

#include <cstdint>

namespace Hcy::UIA {

// A menu of the store; 0 names no menu.
using MenuHandle = uint32_t;

enum class MenuItemKind : int32_t { Ordinary = 0, SubMenu = 1, Separator = 2 };

struct MenuItemInfo {
    MenuItemKind kind = MenuItemKind::Ordinary;
    // The item's key code (the shortcut shown beside its text), 0 for none.
    uint32_t dataWord = 0;
    MenuHandle subMenu = 0; // with MenuItemKind::SubMenu
    int32_t commandId = 0;
};

class MenuSource {
public:
    virtual ~MenuSource() = default;
    // Items of the menu; 0 for an unknown handle.
    virtual int32_t itemCount(MenuHandle menu) const = 0;
    // The item at a 0-based position; false for an unknown menu or a
    // position out of range.
    virtual bool itemInfo(MenuHandle menu, int32_t position, MenuItemInfo& out) const = 0;
};

// The store registers itself (null takes it away); without a source every
// menu is empty.
void setMenuSource(const MenuSource* source);
const MenuSource* menuSource();

} // namespace Hcy::UIA
