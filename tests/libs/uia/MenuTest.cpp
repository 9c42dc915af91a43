/*
 * Checks menus that live in a common store and are reached through handles. HMenu and its variants
 * only carry a handle, so the tests insert, read, search and change items through one object and
 * look at the result through another. A menu hung into another by insertPopup() belongs to that
 * tree: commands are found through it, and destroying the parent destroys it too. Menus outlive
 * their objects, so each test has to destroy the roots it creates, or they stay in the store for
 * the tests after it.
 */
#include "libs/uia/Menu.h"

#include <gtest/gtest.h>

#include "libs/uia/Events.h"

using namespace Hcy::UIA;
using Hcy::GP::String;

namespace {

// Modifier bits sit above the key in one code: kCtrl | 'O' is 0x2000004F.
constexpr uint32_t kCtrl = 0x20000000, kShift = 0x10000000;

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure the
// caller still gets a string to compare.
String textAt(const HMenu& menu, int32_t position)
{
    String text;
    EXPECT_TRUE(menu.getItemText(position, text)) << position;
    return text;
}

// File (with a Recent submenu), a separator, View.
struct SampleMenus {
    HMenuBar bar;
    HPopupMenu file, recent, view;
    SampleMenus()
    {
        // Each menu needs its handle before items go in or it is hung into another.
        bar.create();
        file.createPopup();
        recent.createPopup();
        view.createPopup();
        recent.insertItem(-1, u"First", 301, 0, kCtrl | '1');
        recent.insertItem(-1, u"Second", 302);
        file.insertItem(-1, u"Open", 101, 0, kCtrl | 'O');
        file.insertPopup(-1, u"Recent", recent);
        file.insertSeparator(-1);
        file.insertItem(-1, u"Quit", 30002, 0, kCtrl | 'Q');
        view.insertItem(-1, u"Zoom", 201, MenuItemChecked);
        view.insertItem(-1, u"Second", 302); // the same id as in Recent
        bar.insertPopup(-1, u"File", file);
        bar.insertPopup(-1, u"View", view);
    }
    // One call is enough for all four menus: File and View hang from the bar, Recent from File.
    ~SampleMenus() { bar.destroy(); }
};

} // namespace

TEST(Menu, InsertReturnsPositionOrCount)
{
    HPopupMenu menu;
    menu.createPopup();
    // A negative position appends, and the answer is then the new count. The order grows as a; b
    // a; b a separator; b a c separator; b a c separator d, which gives the ids 2, 1, 3, 0, 4. A
    // failed insert also answers 0, as BadHandlesAndPositions shows, so a 0 for position 0 is
    // confirmed by the item count.
    EXPECT_EQ(menu.insertItem(-1, u"a", 1), 1); // appended: the new count
    EXPECT_EQ(menu.insertItem(0, u"b", 2), 0);  // by position: the position
    EXPECT_EQ(menu.insertSeparator(-5), 3);
    EXPECT_EQ(menu.insertItem(2, u"c", 3), 2);
    EXPECT_EQ(menu.insertItem(4, u"d", 4), 4);  // at the end by position: the position
    ASSERT_EQ(menu.getItemCount(), 5);
    const int32_t ids[] = {2, 1, 3, 0, 4};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(menu.getItemId(i), ids[i]) << i;
    EXPECT_EQ(menu.getItemKind(3), 2);
    menu.destroy();
}

TEST(Menu, TextShowsTheKeyName)
{
    HPopupMenu menu;
    menu.createPopup();
    menu.insertItem(-1, u"Open", 101, 0, 0);
    menu.insertItem(-1, u"Save as", 102, 0, kCtrl | kShift | 'S');
    menu.insertItem(-1, u"Modifier", 103, 0, kCtrl); // a code without a key: no name
    EXPECT_EQ(textAt(menu, 0), u"Open");
    EXPECT_EQ(menu.getItemData(0), 0u);
    EXPECT_EQ(textAt(menu, 1), u"Save as\tCtrl+Shift+S");
    // The item's data is the key code as it was given, whether or not a name could be made from
    // it.
    EXPECT_EQ(menu.getItemData(1), kCtrl | kShift | 'S');
    EXPECT_EQ(textAt(menu, 2), u"Modifier");
    EXPECT_EQ(menu.getItemData(2), kCtrl);

    // A new text keeps the id and the key code.
    EXPECT_TRUE(menu.setItemText(1, u"Save copy"));
    EXPECT_EQ(textAt(menu, 1), u"Save copy");
    EXPECT_EQ(menu.getItemId(1), 102);
    EXPECT_EQ(menu.getItemData(1), kCtrl | kShift | 'S');
    menu.destroy();
}

TEST(Menu, FlagsAndChecks)
{
    HPopupMenu menu;
    menu.createPopup();
    const uint32_t flags[] = {0, MenuItemGreyed, MenuItemChecked, MenuItemNewColumn, MenuItemDefault,
                              MenuItemGreyed | MenuItemChecked, 0xF0};
    // The flags double as the ids. 0xF0 has none of the known bits, and unknown bits are dropped,
    // so its item reads back 0.
    for (uint32_t f : flags) menu.insertItem(-1, u"item", int32_t(f), f);
    const uint32_t expected[] = {0, MenuItemGreyed, MenuItemChecked, MenuItemNewColumn, MenuItemDefault,
                                 MenuItemGreyed | MenuItemChecked, 0};
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(menu.getItemFlags(i), expected[i]) << i;
    // One default item per menu.
    menu.insertItem(-1, u"new default", 9, MenuItemDefault);
    // The new default went in at position 7, and the mark was taken from the item at 4.
    EXPECT_EQ(menu.getItemFlags(4), 0u);
    EXPECT_EQ(menu.getItemFlags(7), MenuItemDefault);
    EXPECT_TRUE(menu.checkItem(0, true));
    EXPECT_EQ(menu.getItemFlags(0), MenuItemChecked);
    EXPECT_TRUE(menu.checkItem(2, false));
    EXPECT_EQ(menu.getItemFlags(2), 0u);
    menu.destroy();
}

TEST(Menu, KindsAndSubmenus)
{
    SampleMenus m;
    // Kind 0 is a plain item, 1 an item with a submenu, 2 a separator. The last two answer 0 as
    // their id.
    EXPECT_EQ(m.file.getItemKind(0), 0);
    EXPECT_EQ(m.file.getItemKind(1), 1);
    EXPECT_EQ(m.file.getItemKind(2), 2);
    EXPECT_EQ(m.file.getItemId(1), 0);
    EXPECT_EQ(m.file.getSubMenu(1).handle(), m.recent.handle());
    EXPECT_TRUE(m.file.getSubMenu(0).isNull());
    EXPECT_EQ(textAt(m.bar, 1), u"View");
}

// Depth first: Recent (inside File) comes before View, though View is
// nearer the bar.
TEST(Menu, FindCommandSearchesSubmenusWhereTheyStand)
{
    SampleMenus m;
    HMenu found;
    int32_t position = -1;
    // The walk goes bar, File, Open, Recent, First, Second and stops there. The position counts
    // within the menu that was found, not within the one the search began in.
    ASSERT_TRUE(m.bar.findCommand(302, found, position));
    EXPECT_EQ(found.handle(), m.recent.handle());
    EXPECT_EQ(position, 1);
    ASSERT_TRUE(m.bar.findCommand(30002, found, position));
    EXPECT_EQ(found.handle(), m.file.handle());
    EXPECT_EQ(position, 3);
    // A search covers the menu it starts from and what hangs below, so from View the other 302 is
    // found.
    ASSERT_TRUE(m.view.findCommand(302, found, position));
    EXPECT_EQ(found.handle(), m.view.handle());
    EXPECT_FALSE(m.bar.findCommand(999, found, position));
    EXPECT_FALSE(m.bar.findCommand(0, found, position)); // separators and submenu items have no id
}

TEST(Menu, EnableCommandAnywhereInTheTree)
{
    SampleMenus m;
    EXPECT_TRUE(m.bar.enableCommand(301, false));
    EXPECT_EQ(m.recent.getItemFlags(0), MenuItemGreyed);
    EXPECT_TRUE(m.bar.enableCommand(301, true));
    EXPECT_EQ(m.recent.getItemFlags(0), 0u);
    EXPECT_FALSE(m.bar.enableCommand(999, false));

    // The handler of a menu update answers through the event.
    MenuUpdateEvent update;
    // The event names its item by menu and command id. Enabling and disabling touch only the grey
    // bit, so Zoom keeps its check mark through both.
    update.commandId = 201;
    update.menu = &m.view;
    update.setEnabled(false);
    EXPECT_EQ(m.view.getItemFlags(0), MenuItemGreyed | MenuItemChecked);
    update.setEnabled(true);
    EXPECT_EQ(m.view.getItemFlags(0), MenuItemChecked);
    update.menu = nullptr;
    update.setEnabled(false); // no menu: nothing
}

TEST(Menu, ObjectsDoNotOwnTheirMenus)
{
    // Counts are compared with the number at the start, because the store is shared by the whole
    // process.
    const size_t before = storedMenuCount();
    MenuHandle handle = 0;
    {
        HPopupMenu menu;
        handle = menu.createPopup();
        menu.insertItem(-1, u"kept", 5);
        // Copies the handle, not the menu: both objects reach the same items.
        HMenu copy = menu;
        EXPECT_EQ(copy.getItemId(0), 5);
    }
    HMenu again(handle);
    EXPECT_EQ(again.getItemCount(), 1);
    EXPECT_EQ(again.getItemId(0), 5);
    EXPECT_EQ(storedMenuCount(), before + 1);
    // Destroying also clears the object's own handle. Other objects with the same handle are not
    // told.
    EXPECT_TRUE(again.destroy());
    EXPECT_TRUE(again.isNull());
    EXPECT_EQ(storedMenuCount(), before);
}

TEST(Menu, DestroyingTakesTheSubmenus)
{
    const size_t before = storedMenuCount();
    MenuHandle recent = 0;
    {
        SampleMenus m;
        recent = m.recent.handle();
        EXPECT_EQ(storedMenuCount(), before + 4);
        // Deleting the item destroys its submenu.
        EXPECT_TRUE(m.file.deleteItem(1));
        // The count falls by one for Recent. In File the separator moves up from position 2 to 1.
        EXPECT_EQ(storedMenuCount(), before + 3);
        EXPECT_EQ(m.file.getItemId(1), 0);
        EXPECT_EQ(m.file.getItemKind(1), 2);
    }
    EXPECT_EQ(storedMenuCount(), before);
    // An old handle names nothing, and handles are not given again.
    HMenu old(recent);
    EXPECT_EQ(old.getItemCount(), 0);
    HPopupMenu fresh;
    // A reused number would make an old handle reach a stranger's menu.
    EXPECT_NE(fresh.createPopup(), recent);
    fresh.destroy();
}

// Unknown handles and positions out of range: nothing happens, 0 or false.
TEST(Menu, BadHandlesAndPositions)
{
    HMenu unknown(0xFFFFFF);
    String text = u"x";
    HMenu found;
    // The 7 and the "x" are marks: a failed call must leave its output arguments as they were.
    int32_t position = 7;
    EXPECT_EQ(unknown.insertItem(-1, u"a", 1), 0);
    EXPECT_EQ(unknown.insertSeparator(0), 0);
    EXPECT_EQ(unknown.getItemCount(), 0);
    EXPECT_FALSE(unknown.deleteItem(0));
    EXPECT_FALSE(unknown.getItemText(0, text));
    EXPECT_EQ(text, u"x");
    EXPECT_FALSE(unknown.findCommand(1, found, position));
    EXPECT_EQ(position, 7);
    EXPECT_FALSE(unknown.enableCommand(1, false));
    EXPECT_FALSE(unknown.destroy());

    HPopupMenu menu;
    menu.createPopup();
    menu.insertItem(-1, u"one", 1);
    EXPECT_EQ(menu.insertItem(3, u"beyond", 2), 0);
    EXPECT_EQ(menu.getItemCount(), 1);
    // 1 is the count here. It is a valid place to insert at, but there is no item there to read or
    // change.
    for (int32_t bad : {-1, 1, 100}) {
        EXPECT_EQ(menu.getItemId(bad), 0) << bad;
        EXPECT_EQ(menu.getItemKind(bad), 0) << bad;
        EXPECT_EQ(menu.getItemFlags(bad), 0u) << bad;
        EXPECT_FALSE(menu.setItemText(bad, u"no")) << bad;
        EXPECT_FALSE(menu.checkItem(bad, true)) << bad;
        EXPECT_FALSE(menu.deleteItem(bad)) << bad;
        EXPECT_TRUE(menu.getSubMenu(bad).isNull()) << bad;
    }
    // A menu never holds itself, directly or below.
    HPopupMenu inner;
    inner.createPopup();
    // The answer 2 is the new count. Hanging menu below inner would then close a loop, and a walk
    // through the submenus would have no end.
    EXPECT_EQ(menu.insertPopup(-1, u"inner", inner), 2);
    EXPECT_EQ(inner.insertPopup(-1, u"outer", menu), 0);
    EXPECT_EQ(menu.insertPopup(-1, u"self", menu), 0);
    EXPECT_EQ(menu.insertPopup(-1, u"nothing", HMenu()), 0);
    EXPECT_EQ(inner.getItemCount(), 0);
    // Takes inner along, which hangs from it.
    menu.destroy();
}
