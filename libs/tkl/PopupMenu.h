#pragma once
// The popup menu of a menu button: entries of a text, a shortcut text and a
// command id (the entry's data).

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

namespace Hcy::TKL {

class PopupMenu {
public:
    struct Item {
        GP::String text;
        GP::String shortcut;
        int32_t id = 0;
    };

    void clear() { m_items.clear(); }
    void addItem(const GP::String& text, const GP::String& shortcut, int32_t id)
    {
        m_items.push_back(Item{text, shortcut, id});
    }
    size_t itemCount() const { return m_items.size(); }
    // The entry's command id; -1 for an index out of range.
    int32_t getItemData(int32_t index) const
    {
        return index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)].id : -1;
    }
    const std::vector<Item>& items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

} // namespace Hcy::TKL
