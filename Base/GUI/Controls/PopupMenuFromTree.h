#pragma once
// Nested popup menus from a flat list of named entries: each entry's name is
// a path whose parts are separated by one character; every part but the
// last names a sub-menu, the last is the item's text, and the entry's number
// becomes the item's command id (the controller-mapping pages offer the
// mappable commands, "Deck.Play" and the like, this way).
//
// Level by level, each menu's sub-menus of a level come before its items of
// the same level; a sub-menu is made once, where the first entry that needs
// it stands; a sub-menu's own entry carries command id -1, so choosing it
// does nothing. With sorting asked for, the items of a level and the
// sub-menu entries are ordered by their paths (code unit by code unit).
//
// Entries with an empty part (an empty path, "A..B", ".A", "A.") are left
// out, and so are entries more than kMaxDepth separators deep.
//
// GUI thread only.

#include "libs/gp/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::TKL {
class PopupMenu;
}

struct PopupMenuPathEntry {
    Hcy::GP::String path;
    int32_t commandId = -1;
};

// Menus hold their sub-menus without owning them: `subMenus` owns the ones
// made here and must live as long as `menu` shows them. Both are emptied
// first.
constexpr int32_t kPopupMenuMaxDepth = 100;
void buildPopupMenuFromTree(Hcy::TKL::PopupMenu& menu, std::vector<std::unique_ptr<Hcy::TKL::PopupMenu>>& subMenus,
                            const std::vector<PopupMenuPathEntry>& entries, char16_t separator, bool sortItems,
                            bool sortSubMenus);
