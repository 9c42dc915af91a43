/*
 * Keeps the process's menus in one table keyed by handle and carries out the HMenu operations on
 * it. An HMenu holds just a handle and an operation looks the menu up anew, so an outdated handle
 * ends in a failed lookup, not in a dangling pointer. Menus nest by handle too: a submenu item
 * stores the handle of another entry in the same table, and command search, cycle check and
 * destruction follow these handles recursively. Creating a menu also registers the table as the
 * menu source, through which itemCount and itemInfo serve readers outside. Insertion has to keep
 * the nesting free of cycles, because the search and the cycle check have no other end.
 */
#include "libs/uia/Menu.h"

#include <unordered_map>
#include <vector>

#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"

namespace Hcy::UIA {

namespace {

// One entry of a menu. Submenu items and separators keep command id 0, so code that looks for an
// id has to test the kind first.
struct Item {
    MenuItemKind kind = MenuItemKind::Ordinary;
    Hcy::GP::String text;
    int32_t commandId = 0;
    uint32_t flags = 0;
    // The key code given to insertItem, kept apart from the text so that replacing the text does
    // not lose the shortcut.
    uint32_t dataWord = 0;
    MenuHandle subMenu = 0;
};

struct Menu {
    bool bar = false;
    std::vector<Item> items;
};

// The menus of the process. It is the application's menu source from the
// first menu made on.
class MenuStore final : public MenuSource {
public:
    MenuHandle create(bool bar)
    {
        // Handles are never given twice, so an old handle can never name a
        // newer menu.
        const MenuHandle handle = ++m_lastHandle;
        // operator[] adds the empty menu here. The counter is raised before use, so the first
        // handle is 1 and 0 stays free to name no menu.
        m_menus[handle].bar = bar;
        // Repeated with each new menu, so the table becomes the source again even if another one,
        // or null, was set in between.
        setMenuSource(this);
        return handle;
    }

    // The pointer survives the creation of other menus, since unordered_map does not move its
    // elements, but not the destruction of this one.
    Menu* find(MenuHandle handle)
    {
        auto it = m_menus.find(handle);
        return it == m_menus.end() ? nullptr : &it->second;
    }
    const Menu* find(MenuHandle handle) const
    {
        auto it = m_menus.find(handle);
        return it == m_menus.end() ? nullptr : &it->second;
    }
    // The pointer leads into the menu's vector: an insertion or deletion in that menu can
    // invalidate it, so use it at once and do not keep it.
    Item* item(MenuHandle handle, int32_t position)
    {
        Menu* menu = find(handle);
        if (!menu || position < 0 || position >= int32_t(menu->items.size())) return nullptr;
        return &menu->items[size_t(position)];
    }
    const Item* item(MenuHandle handle, int32_t position) const
    {
        const Menu* menu = find(handle);
        if (!menu || position < 0 || position >= int32_t(menu->items.size())) return nullptr;
        return &menu->items[size_t(position)];
    }

    // Whether `inner` is `outer` or lies somewhere in its tree.
    bool holds(MenuHandle outer, MenuHandle inner) const
    {
        // Tested before the lookup, so a menu counts as holding itself; this is how insertPopup
        // refuses a menu as its own submenu.
        if (outer == inner) return true;
        const Menu* menu = find(outer);
        if (!menu) return false;
        for (const Item& i : menu->items)
            if (i.subMenu && holds(i.subMenu, inner)) return true;
        return false;
    }

    int32_t insert(MenuHandle handle, int32_t position, Item item)
    {
        Menu* menu = find(handle);
        if (!menu) return 0;
        // With 3 items, position 3 is accepted and adds at the end, 4 is refused, and -1 appends
        // and returns 4.
        const auto count = int32_t(menu->items.size());
        if (position > count) return 0;
        // Comes after the checks, so a refused insertion leaves the menu's present default item
        // alone.
        if (item.flags & MenuItemDefault)
            for (Item& other : menu->items) other.flags &= ~MenuItemDefault;
        if (position < 0) {
            menu->items.push_back(std::move(item));
            return count + 1;
        }
        menu->items.insert(menu->items.begin() + position, std::move(item));
        return position;
    }

    bool destroy(MenuHandle handle)
    {
        auto it = m_menus.find(handle);
        if (it == m_menus.end()) return false;
        // The items are moved out and the entry erased before the submenus go, because the
        // recursive calls erase from the same map. A submenu destroyed earlier on its own is no
        // longer found, and its call just returns false.
        std::vector<Item> items = std::move(it->second.items);
        m_menus.erase(it);
        for (const Item& i : items)
            if (i.subMenu) destroy(i.subMenu);
        return true;
    }

    bool findCommand(MenuHandle handle, int32_t commandId, MenuHandle& menu, int32_t& position) const
    {
        const Menu* m = find(handle);
        if (!m) return false;
        for (size_t i = 0; i < m->items.size(); ++i) {
            const Item& it = m->items[i];
            // Submenus are entered where they stand: with a submenu holding id 7 at position 0 and
            // an ordinary item with id 7 at position 1, the one in the submenu is found. The kind
            // test below keeps a search for id 0 from stopping at a separator.
            if (it.kind == MenuItemKind::SubMenu) {
                if (findCommand(it.subMenu, commandId, menu, position)) return true;
            } else if (it.kind == MenuItemKind::Ordinary && it.commandId == commandId) {
                menu = handle;
                position = int32_t(i);
                return true;
            }
        }
        return false;
    }

    size_t size() const { return m_menus.size(); }

    int32_t itemCount(MenuHandle handle) const override
    {
        const Menu* menu = find(handle);
        return menu ? int32_t(menu->items.size()) : 0;
    }
    bool itemInfo(MenuHandle handle, int32_t position, MenuItemInfo& out) const override
    {
        // On false, out is left as the caller passed it.
        const Item* i = item(handle, position);
        if (!i) return false;
        out.kind = i->kind;
        out.dataWord = i->dataWord;
        out.subMenu = i->subMenu;
        out.commandId = i->commandId;
        return true;
    }

private:
    std::unordered_map<MenuHandle, Menu> m_menus;
    MenuHandle m_lastHandle = 0;
};

MenuStore& store()
{
    static MenuStore s;
    return s;
}

} // namespace

MenuHandle HMenu::createPopup()
{
    // Only the name changes: a menu this object named before stays in the store under its old
    // handle.
    m_handle = store().create(false);
    return m_handle;
}

MenuHandle HMenuBar::create()
{
    m_handle = store().create(true);
    return m_handle;
}

bool HMenu::destroy()
{
    // Copies of this HMenu, and a parent's item that opened the menu, keep the old handle; as
    // handles are not given twice, it finds nothing from then on.
    const bool destroyed = store().destroy(m_handle);
    m_handle = 0;
    return destroyed;
}

int32_t HMenu::insertItem(int32_t position, std::u16string_view text, int32_t commandId, uint32_t flags,
                          uint32_t keyCode)
{
    Item item;
    item.text.assign(text);
    // A key code without a name adds nothing to the text but is still stored in dataWord.
    if (keyCode != 0) {
        Hcy::GP::String name;
        if (keyName(name, keyCode)) {
            item.text.push_back(u'\t');
            item.text += name;
        }
    }
    item.commandId = commandId;
    // Bits outside the four item flags are dropped: 0x13 is stored as 0x3, greyed and checked.
    item.flags = flags & (MenuItemGreyed | MenuItemChecked | MenuItemNewColumn | MenuItemDefault);
    item.dataWord = keyCode;
    return store().insert(m_handle, position, std::move(item));
}

int32_t HMenu::insertPopup(int32_t position, std::u16string_view text, const HMenu& subMenu)
{
    // If A holds B and B holds C, inserting A into C asks holds(A, C), which walks A, B, C and
    // answers true, so the call returns 0.
    MenuStore& s = store();
    // A menu inside its own tree would make every walk through it endless,
    // and destroying it would destroy it twice.
    if (!s.find(m_handle) || !s.find(subMenu.handle()) || s.holds(subMenu.handle(), m_handle)) return 0;
    Item item;
    item.kind = MenuItemKind::SubMenu;
    item.text.assign(text);
    item.subMenu = subMenu.handle();
    return s.insert(m_handle, position, std::move(item));
}

int32_t HMenu::insertSeparator(int32_t position)
{
    Item item;
    item.kind = MenuItemKind::Separator;
    return store().insert(m_handle, position, std::move(item));
}

bool HMenu::deleteItem(int32_t position)
{
    MenuStore& s = store();
    Menu* menu = s.find(m_handle);
    if (!menu || position < 0 || position >= int32_t(menu->items.size())) return false;
    // Read before the erase, which ends the item's life. The item goes first, then the tree it
    // opened.
    const MenuHandle subMenu = menu->items[size_t(position)].subMenu;
    menu->items.erase(menu->items.begin() + position);
    if (subMenu) s.destroy(subMenu);
    return true;
}

int32_t HMenu::getItemCount() const { return store().itemCount(m_handle); }

int32_t HMenu::getItemId(int32_t position) const
{
    const Item* item = store().item(m_handle, position);
    return item && item->kind == MenuItemKind::Ordinary ? item->commandId : 0;
}

int32_t HMenu::getItemKind(int32_t position) const
{
    // A missing position gives 0, which is also the number of an ordinary item; compare with
    // getItemCount to tell them apart.
    const Item* item = store().item(m_handle, position);
    return item ? int32_t(item->kind) : 0;
}

bool HMenu::getItemText(int32_t position, Hcy::GP::String& out) const
{
    const Item* item = store().item(m_handle, position);
    if (!item) return false;
    out = item->text;
    return true;
}

uint32_t HMenu::getItemFlags(int32_t position) const
{
    const Item* item = store().item(m_handle, position);
    return item ? item->flags : 0;
}

uint32_t HMenu::getItemData(int32_t position) const
{
    const Item* item = store().item(m_handle, position);
    return item ? item->dataWord : 0;
}

bool HMenu::setItemText(int32_t position, std::u16string_view text)
{
    Item* item = store().item(m_handle, position);
    if (!item) return false;
    item->text.assign(text);
    return true;
}

bool HMenu::checkItem(int32_t position, bool checked)
{
    Item* item = store().item(m_handle, position);
    if (!item) return false;
    if (checked) item->flags |= MenuItemChecked;
    else item->flags &= ~MenuItemChecked;
    return true;
}

bool HMenu::enableItem(int32_t position, bool enabled)
{
    Item* item = store().item(m_handle, position);
    if (!item) return false;
    if (enabled) item->flags &= ~MenuItemGreyed;
    else item->flags |= MenuItemGreyed;
    return true;
}

HMenu HMenu::getSubMenu(int32_t position) const
{
    const Item* item = store().item(m_handle, position);
    return HMenu(item ? item->subMenu : 0);
}

bool HMenu::findCommand(int32_t commandId, HMenu& menu, int32_t& position) const
{
    MenuHandle found = 0;
    int32_t at = 0;
    // Both outputs are written only after a hit, so a failed search leaves the caller's values
    // unchanged.
    if (!store().findCommand(m_handle, commandId, found, at)) return false;
    menu = HMenu(found);
    position = at;
    return true;
}

bool HMenu::enableCommand(int32_t commandId, bool enabled)
{
    MenuHandle found = 0;
    int32_t at = 0;
    MenuStore& s = store();
    if (!s.findCommand(m_handle, commandId, found, at)) return false;
    // Not tested for null: findCommand has just given this menu and position, and nothing has
    // changed the store since.
    Item* item = s.item(found, at);
    if (enabled) item->flags &= ~MenuItemGreyed;
    else item->flags |= MenuItemGreyed;
    return true;
}

size_t storedMenuCount() { return store().size(); }

void MenuUpdateEvent::setEnabled(bool enabled)
{
    // Without a menu the call does nothing, and a command id not found in the menu's tree is
    // ignored as well.
    if (menu) menu->enableCommand(commandId, enabled);
}

} // namespace Hcy::UIA
