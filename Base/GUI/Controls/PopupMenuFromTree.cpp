/*
 * Turns a flat list of separated paths into nested menus in two stages. Each usable path is first
 * cut into a Split, which records where its separators stand and points back into the caller's
 * entries. The levels are then built from the top down, and a map from path prefix to sub-menu
 * lets each level find the parents that the level before it made.
 */
#include "Base/GUI/Controls/PopupMenuFromTree.h"

#include "libs/tkl/PopupMenu.h"

#include <algorithm>
#include <map>

namespace {

// An entry with the places of its separators.
struct Split {
    const PopupMenuPathEntry* entry = nullptr;
    std::vector<size_t> separators;
    int32_t depth() const { return int32_t(separators.size()); }
    // The first n parts.
    Hcy::GP::String prefix(int32_t n) const
    {
        // For "A.B.C", with separators at 1 and 3, prefix(1) is "A", prefix(2) is "A.B" and
        // prefix(3) is the whole path.
        if (n <= 0) return {};
        if (n > depth()) return entry->path;
        return Hcy::GP::String(entry->path.substr(0, separators[size_t(n - 1)]));
    }
    Hcy::GP::String lastPart(int32_t parts) const
    {
        // The last of the first `parts` parts.
        const size_t from = parts >= 2 ? separators[size_t(parts - 2)] + 1 : 0;
        // In "A.B.C" the second part runs from 2 up to the separator at 3; the last part has none
        // after it and ends with the path.
        const size_t to = parts <= depth() ? separators[size_t(parts - 1)] : entry->path.size();
        return Hcy::GP::String(entry->path.substr(from, to - from));
    }
};

bool byPath(const Split& a, const Split& b) { return a.entry->path < b.entry->path; }

} // namespace

void buildPopupMenuFromTree(Hcy::TKL::PopupMenu& menu, std::vector<std::unique_ptr<Hcy::TKL::PopupMenu>>& subMenus,
                            const std::vector<PopupMenuPathEntry>& entries, char16_t separator, bool sortItems,
                            bool sortSubMenus)
{
    // Cleared before its sub-menus are destroyed, since it refers to them without owning them.
    menu.clear();
    subMenus.clear();
    std::vector<Split> all;
    all.reserve(entries.size());
    for (const PopupMenuPathEntry& e : entries) {
        Split split{&e, {}};
        bool usable = !e.path.empty();
        for (size_t i = 0; usable && i < e.path.size(); ++i) {
            if (e.path[i] != separator) continue;
            // An empty part names nothing a user could pick.
            const size_t start = split.separators.empty() ? 0 : split.separators.back() + 1;
            if (i == start || i + 1 == e.path.size()) usable = false;
            // Deeper than the menus go: never an item, so not worth splitting.
            if (int32_t(split.separators.size()) >= kPopupMenuMaxDepth) usable = false;
            split.separators.push_back(i);
        }
        if (usable) all.push_back(std::move(split));
    }

    // The pointers stay valid while subMenus grows: the vector moves its unique_ptrs, not the
    // menus.
    std::map<Hcy::GP::String, Hcy::TKL::PopupMenu*> made;
    const auto parentOf = [&](const Hcy::GP::String& path) -> Hcy::TKL::PopupMenu* {
        if (path.empty()) return &menu;
        auto it = made.find(path);
        return it == made.end() ? nullptr : it->second;
    };
    for (int32_t d = 0; d <= kPopupMenuMaxDepth; ++d) {
        // Both lists in the input order, whatever an earlier level sorted.
        std::vector<Split> items, deeper;
        for (const Split& s : all) {
            if (s.depth() == d)
                items.push_back(s);
            else if (s.depth() > d)
                deeper.push_back(s);
        }
        if (items.empty() && deeper.empty()) break;
        if (sortItems) std::stable_sort(items.begin(), items.end(), byPath);
        if (sortSubMenus) std::stable_sort(deeper.begin(), deeper.end(), byPath);
        for (const Split& s : deeper) {
            Hcy::TKL::PopupMenu* parent = parentOf(s.prefix(d));
            // An entry deeper than d was also deeper than d - 1, so the level before has made this
            // prefix.
            if (!parent) return;
            const Hcy::GP::String path = s.prefix(d + 1);
            // Entries with a common prefix, such as "A.B" and "A.C", share the sub-menu made for
            // the first.
            if (made.count(path)) continue;
            subMenus.push_back(std::make_unique<Hcy::TKL::PopupMenu>());
            Hcy::TKL::PopupMenu* sub = subMenus.back().get();
            const int32_t index = parent->addItem(s.lastPart(d + 1), {}, -1);
            parent->setSubMenu(index, sub);
            made.emplace(path, sub);
        }
        for (const Split& s : items) {
            Hcy::TKL::PopupMenu* parent = parentOf(s.prefix(d));
            if (!parent) return;
            // Items are not entered in the map, so an item "A" can stand beside a sub-menu "A".
            parent->addItem(s.lastPart(d + 1), {}, s.entry->commandId);
        }
    }
}
