// The main menu bar as the user sees it, item for item, and the Layouts
// submenu following the layout manager.

#include "Base/App/MainMenu.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the menu bar by reading built menus back through their handles and comparing them with
// literal tables or plain vectors. One test walks the fixed File, View and Help menus; the other
// drives a layout manager that has the menu as its sink, and after each change reads the Layouts
// submenu's texts, ids and check marks. The fixture keeps the bar's handle so the menu can be
// destroyed after the test body has ended. The selection comes from a callback, so a test can
// change it between rebuilds.
struct Item {
    int32_t kind; // 0 item, 1 submenu, 2 separator
    const char16_t* text;
    int32_t id;
};

// Compares kind, id and text by position. Submenus and separators are listed with id 0, so an
// unexpected command id on either also fails.
void expectMenu(const Hcy::UIA::HMenu& menu, const std::vector<Item>& items)
{
    // A wrong count leaves this helper at once, before the loop could ask for positions the menu
    // lacks; the calling test goes on.
    ASSERT_EQ(menu.getItemCount(), int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t position = int32_t(i);
        EXPECT_EQ(menu.getItemKind(position), items[i].kind);
        EXPECT_EQ(menu.getItemId(position), items[i].id);
        Hcy::GP::String text;
        menu.getItemText(position, text);
        // A separator's text is not compared, so the empty text in its row only fills the field.
        if (items[i].kind != 2) {
            EXPECT_EQ(text, items[i].text);
        }
    }
}

std::vector<std::u16string> texts(const Hcy::UIA::HMenu& menu)
{
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < menu.getItemCount(); ++i) {
        Hcy::GP::String text;
        menu.getItemText(i, text);
        out.push_back(text);
    }
    return out;
}

std::vector<int32_t> ids(const Hcy::UIA::HMenu& menu)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < menu.getItemCount(); ++i) out.push_back(menu.getItemId(i));
    return out;
}

// Masks out the checked bit, so other flags on an item do not affect the result.
std::vector<bool> checks(const Hcy::UIA::HMenu& menu)
{
    std::vector<bool> out;
    for (int32_t i = 0; i < menu.getItemCount(); ++i)
        out.push_back((menu.getItemFlags(i) & Hcy::UIA::MenuItemChecked) != 0);
    return out;
}

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override { initSettingsRegistry(); }
    // Runs once the test body's MainMenu is gone, which is why the bar is destroyed through the
    // handle kept in the fixture. The layout manager is a shared instance and is removed here so
    // that the next test starts without it.
    void TearDown() override
    {
        LayoutManager::destroyInstance();
        Hcy::UIA::HMenu(bar).destroy();
    }
    Hcy::UIA::MenuHandle bar = 0;
};

} // namespace

TEST_F(MainMenuTest, TheBarHoldsFileViewAndHelpExactlyAsTabled)
{
    MainMenu menu;
    bar = menu.build();
    const Hcy::UIA::HMenu top(bar);
    expectMenu(top, {{1, u"&File", 0}, {1, u"&View", 0}, {1, u"&Help", 0}});
    // Submenus are fetched by their position in the bar: 0 is File, 1 is View and 2 is Help.
    expectMenu(top.getSubMenu(0), {{0, u"&Preferences...", 30001},
                                   {0, u"&Audio Setup...", 13051},
                                   {0, u"&Controller Manager...", 13052},
                                   {2, u"", 0},
                                   {0, u"E&xit", 30002}});
    expectMenu(top.getSubMenu(1), {{1, u"&Layouts", 0}, {0, u"&Fullscreen", 13060}});
    // Equal handles prove that layoutsMenu() is the very submenu hanging in the bar, so items
    // added through it show up there.
    EXPECT_EQ(top.getSubMenu(1).getSubMenu(0).handle(), menu.layoutsMenu().handle());
    EXPECT_EQ(menu.layoutsMenu().getItemCount(), 0) << "filled once the layouts exist";
    expectMenu(top.getSubMenu(2), {{0, u"Open &Manual...", 13072},
                                   {2, u"", 0},
                                   {0, u"&Downloads", 13093},
                                   {2, u"", 0},
                                   {0, u"&Visit Sorvane 2 on the web", 13071},
                                   {0, u"&Visit Beatport on the web", 13074},
                                   {2, u"", 0},
                                   {0, u"Start Setup &Wizard", 13092},
                                   {2, u"", 0},
                                   {0, u"&About Sorvane 2...", 13073}});
}

TEST_F(MainMenuTest, TheLayoutsMenuFollowsTheUserLayoutsAndChecksTheSelectedOne)
{
    int32_t selected = 1;
    // The lambda captures selected by reference, so later assignments to it are what the menu
    // reads when it asks for the selection.
    MainMenu menu([&] { return selected; });
    bar = menu.build();
    const Hcy::UIA::HMenu& layouts = menu.layoutsMenu();

    menu.rebuildLayoutsMenu(nullptr);
    EXPECT_EQ(layouts.getItemCount(), 0) << "no layout manager, no items";

    LayoutManager* manager = LayoutManager::create(Hcy::GP::FileName(u"/l"), Hcy::GP::FileName(u"/f"));
    // From here on the manager's reloads, renames, deletions and copies reach the menu without a
    // direct call from the test.
    manager->addSink(&menu);
    SettingsStore store;
    store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(1)), true);
    store.setValue(LayoutManager::kUserLayoutsKey, SettingValue(std::vector<Hcy::GP::String>{}), true);
    manager->loadFromSettings(store);
    EXPECT_EQ(texts(layouts), (std::vector<std::u16string>{u"default layout"})) << "no layouts: the default one";
    // The selection is 1 but the lone default item is at position 0, so nothing is checked.
    EXPECT_EQ(checks(layouts), std::vector<bool>{false});

    // Only the leading name of an entry becomes the item's text: "Club 0 0" is shown as "Club".
    store.setValue(LayoutManager::kUserLayoutsKey,
                   SettingValue(std::vector<Hcy::GP::String>{u"Club 0 0", u"Home 1 0", u"Radio 2 0"}), true);
    store.setValue(LayoutManager::kFactoryLayoutsKey, SettingValue(std::vector<Hcy::GP::String>{u"Factory 0 1"}), true);
    manager->loadFromSettings(store); // layoutsReloaded rebuilds
    EXPECT_EQ(texts(layouts), (std::vector<std::u16string>{u"Club", u"Home", u"Radio"})) << "user layouts only";
    // An item's id is 13101 plus its position, so Home at position 1 gets 13102, and with the
    // selection at 1 it carries the check.
    EXPECT_EQ(ids(layouts), (std::vector<int32_t>{13101, 13102, 13103}));
    EXPECT_EQ(checks(layouts), (std::vector<bool>{false, true, false}));

    // A rename changes that text alone; ids and checks stay.
    manager->renameLayout(2, u"Studio");
    EXPECT_EQ(texts(layouts), (std::vector<std::u16string>{u"Club", u"Home", u"Studio"}));
    EXPECT_EQ(ids(layouts), (std::vector<int32_t>{13101, 13102, 13103}));
    EXPECT_EQ(checks(layouts), (std::vector<bool>{false, true, false}));

    // Moves the check directly; selected still holds 1, so the menu and the callback differ for
    // the moment.
    menu.checkLayout(2);
    EXPECT_EQ(checks(layouts), (std::vector<bool>{false, false, true}));

    // A removal moves the layouts behind it down: their items' commands
    // follow, so each item still selects the layout it names.
    manager->deleteLayout(u"Home");
    EXPECT_EQ(texts(layouts), (std::vector<std::u16string>{u"Club", u"Studio"}));
    // Studio moves from position 2 to 1 and its id drops from 13103 to 13102. Had it kept 13103,
    // choosing it would ask for position 2, which no longer exists.
    EXPECT_EQ(ids(layouts), (std::vector<int32_t>{13101, 13102}));
    EXPECT_EQ(checks(layouts), (std::vector<bool>{false, true})) << "the selected position stays checked";
    // With two layouts left the target position is 2, so the copy of Club lands behind Studio. The
    // rename then addresses it by that position, and it takes the freed id 13103.
    ASSERT_TRUE(manager->duplicateLayout(0, manager->countUserLayouts()));
    ASSERT_TRUE(manager->renameLayout(2, u"Late"));
    EXPECT_EQ(texts(layouts), (std::vector<std::u16string>{u"Club", u"Studio", u"Late"}));
    EXPECT_EQ(ids(layouts), (std::vector<int32_t>{13101, 13102, 13103}));

    // A rebuild brings back the ids by position and the selection's check.
    selected = 0;
    menu.rebuildLayoutsMenu(manager);
    EXPECT_EQ(ids(layouts), (std::vector<int32_t>{13101, 13102, 13103}));
    EXPECT_EQ(checks(layouts), (std::vector<bool>{true, false, false}));
    // No item has position -1, so the rebuild leaves every item unchecked.
    selected = -1;
    menu.rebuildLayoutsMenu(manager);
    EXPECT_EQ(checks(layouts), (std::vector<bool>{false, false, false}));
    // The menu is a local that dies with this body, while the manager lives until TearDown; taking
    // the sink out keeps the manager from holding a pointer to a destroyed menu.
    manager->removeSink(&menu);
}
