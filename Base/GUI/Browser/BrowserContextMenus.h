#pragma once
// The browser's context menus: what a right click on the tree (tree menus)
// or on the track list (list menus) offers for the kind of the node shown,
// in order, and the browser command each entry sets. Choosing an entry sets
// its browser command to 1 on its channel, as a controller button would,
// so menus, controllers and keyboard mappings share one path.
//
// Entries carry a menu command number (5555 and up) as their data; an
// entry that only opens a sub-menu carries -1.

#include <cstdint>
#include <vector>

namespace BrowserContextMenus {

// Control ids of the menus (what their events carry).
constexpr int32_t kTreeMenuId = 1;
constexpr int32_t kListMenuId = 2;

// A menu command and what it sets: the browser command of the list form
// and of the tree form (0 where a form has none: the other is used) and the
// channel.
struct MenuCommand {
    int32_t number;
    const char16_t* text;
    int32_t listCommand;
    int32_t treeCommand;
    int32_t channel;
};

// The command of a number; null for one that sets nothing.
const MenuCommand* findCommand(int32_t number);
// The browser command and channel a number sets from a tree or a list menu;
// false when it sets none.
bool commandOf(int32_t number, bool fromTree, int32_t& command, int32_t& channel);

// One entry; a separator has the command 0 and no text.
struct Item {
    int32_t command = 0;
    const char16_t* text = nullptr;
    std::vector<Item> subMenu;
    bool isSeparator() const { return text == nullptr; }
};

// The entries of the menu of the node kind (tree or list), with the deck
// entries for the given number of decks; false when the pair has no menu.
bool menuItems(int32_t nodeKind, bool tree, int32_t decks, std::vector<Item>& items);
// "Import to Collection..." with its sub-menu of the three import forms.
Item importSubMenu();

} // namespace BrowserContextMenus
