// The browser's context menus: the entries of each node kind's tree and
// list menu in order, and the browser command each entry sets in the real
// control table.

#include "Base/GUI/Browser/BrowserContextMenus.h"

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "libs/tkl/PopupMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BrowserContextMenus::Item;
using Hcy::GP::String;

// The menu's entries as text: "-" for a separator, a sub-menu's entries in
// brackets after its parent.
std::vector<std::string> texts(const std::vector<Item>& items)
{
    std::vector<std::string> out;
    for (const Item& item : items) {
        // A separator has no text to compare, so it becomes "-" and skips the sub-menu handling.
        if (item.isSeparator()) {
            out.push_back("-");
            continue;
        }
        std::string text = Hcy::GP::toUtf8(String(item.text));
        if (!item.subMenu.empty()) {
            text += " [";
            // Each sub-entry is followed by ";", the last one included, so the expected texts end
            // in ";]".
            for (const Item& sub : item.subMenu) text += Hcy::GP::toUtf8(String(sub.text)) + ";";
            text += "]";
        }
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> menu(int32_t kind, bool tree, int32_t decks = 4)
{
    std::vector<Item> items;
    // The function returns a value, which rules out ASSERT_TRUE here; after a failure the texts of
    // whatever was filled in are still returned, and the message names the kind.
    EXPECT_TRUE(BrowserContextMenus::menuItems(kind, tree, decks, items)) << kind;
    return texts(items);
}

TEST(BrowserContextMenus, TreeMenusListTheirEntriesInOrder)
{
    using V = std::vector<std::string>;
    // The comparison is exact, so the two separators in a row before "Clear Collection" are part
    // of the expected menu.
    EXPECT_EQ(menu(1, true), (V{"Save Collection", "-", "Check Consistency", "-", "Import Music Folders", "-",
                                "Import another Collection", "Export the Collection", "Save as Webpage", "-",
                                "Reset Played-State", "Analyze (Async)", "Restore AutoGain (Async)", "-", "-",
                                "Clear Collection"}));
    EXPECT_EQ(menu(12, true), (V{"Create Playlist", "Create Dynamic Playlist", "Create Folder", "-", "Import Playlist",
                                 "Import Playlist Directory"}));
    EXPECT_EQ(menu(13, true).back(), "Delete Folder");
    const V playlist = menu(14, true);
    EXPECT_EQ(playlist, (V{"Rename", "-", "Consolidate", "Remove Duplicates from Playlist", "-", "Export Playlist",
                           "Save as Webpage", "-", "Clear Playlist", "Delete Playlist", "-",
                           "Select as Preparation List", "-", "Reset Played-State", "Analyze (Async)",
                           "Restore AutoGain (Async)"}));
    // Whole texts are compared, so "Delete Playlist" does not count as "Delete"; the plain entry
    // belongs to the list menu of the same kind.
    EXPECT_EQ(std::count(playlist.begin(), playlist.end(), "Delete"), 0);
    EXPECT_EQ(menu(16, true), (V{"Delete", "-", "Import to Collection", "Import to Playlists", "-", "Save as Webpage"}));
    EXPECT_EQ(menu(22, true), menu(22, false)) << "the history's list menu is its tree menu";
    EXPECT_EQ(menu(29, true), (V{"Refresh", "Disconnect", "Cancel Downloads"}));
}

TEST(BrowserContextMenus, ListMenusFollowTheKindAndTheDeckCount)
{
    using V = std::vector<std::string>;
    const V playlist = menu(14, false);
    // Takes the last five entries, which requires the menu to have at least that many.
    const V tail(playlist.end() - 5, playlist.end());
    EXPECT_EQ(tail, (V{"Delete", "Delete from Collection", "-", "Append to Preparation List",
                       "Add as Next to Preparation List"}));
    const V explorer = menu(15, false);
    EXPECT_EQ(std::count(explorer.begin(), explorer.end(), "Check Consistency"), 0);
    EXPECT_EQ(std::count(explorer.begin(), explorer.end(), "Delete"), 0);
    EXPECT_NE(std::find(explorer.begin(), explorer.end(),
                        "Import to Collection... [as Tracks;as Looped Samples;as One-Shot-Samples;]"),
              explorer.end());
    // With two decks the load entries stop after B: C is absent while B is still there exactly
    // once.
    const V two = menu(1, false, 2);
    EXPECT_EQ(std::count(two.begin(), two.end(), "Load Track in Deck C"), 0);
    EXPECT_EQ(std::count(two.begin(), two.end(), "Load Track in Deck B"), 1);
    const V four = menu(20, false, 4);
    EXPECT_EQ(four, (V{"Load Track in Deck A", "Load Track in Deck B", "Load Track in Deck C", "Load Track in Deck D",
                       "-", "Show In Explorer", "-", "Delete"}));
    // The menu begins with an entry and a separator, so the first sample deck is at index 2.
    EXPECT_EQ(menu(11, false)[2], "Load to Sample Deck A [Slot 1;Slot 2;Slot 3;Slot 4;]");
}

TEST(BrowserContextMenus, PairsWithoutAMenuHaveNone)
{
    std::vector<Item> items;
    // Kinds 11 and 20 are here although they have list menus; 17 and 31 appear in both loops and
    // so have no menu of either form.
    for (int32_t kind : {2, 3, 11, 20, 17, 18, 19, 25, 26, 30, 31})
        EXPECT_FALSE(BrowserContextMenus::menuItems(kind, true, 4, items)) << "tree " << kind;
    // Kinds 12, 13 and 29 have a tree menu but no list menu.
    for (int32_t kind : {12, 13, 21, 23, 24, 29, 17, 31})
        EXPECT_FALSE(BrowserContextMenus::menuItems(kind, false, 4, items)) << "list " << kind;
}

// What choosing an entry sets, in a real control table.
class MenuCommands : public ::testing::Test, public BrowserCommandHost {
protected:
    void SetUp() override
    {
        BrowserCommands::registerBrowserControls(controls);
        // The sample slots' load command, which the application's table
        // holds beside the browser's.
        controls.addControl(0, u"Load From List", 244, 16, 1, ControlValue::fromInt(0), ControlValue::fromInt(1),
                            ControlValue::fromInt(0));
        // The host is set on the class, not on one form, and the fixture itself is that host.
        BrowserFormBase::setCommandHost(this);
    }
    // The host pointer is shared beyond this test, so it is cleared before the fixture is
    // destroyed; otherwise it would be left dangling.
    void TearDown() override { BrowserFormBase::setCommandHost(nullptr); }
    // Handing out the fixture's own table lets the tests read back the controls that the form's
    // commands set.
    ControlManager* browserControls() override { return &controls; }
    void postBrowserCommand(int32_t) override {}
    bool loadFromListAccessor(int32_t, const SmartPtr<ContentList>&, const std::vector<int32_t>*, int32_t) override
    {
        // The loading calls report failure and do nothing, since these tests look at control
        // values alone.
        return false;
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return false; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>&) override { return false; }
    SmartPtr<ContentList> recordingsList() override { return nullptr; }
    // The control must already be registered, because the lookup's result is used without a check.
    int32_t value(int32_t id, int32_t channel = 0) { return controls.control(id)->currentValue(channel).toInt(); }

    ControlManager controls;
    BrowserFormBase form;
};

TEST_F(MenuCommands, ChoosingAnEntrySetsItsBrowserCommandOnItsChannel)
{
    struct Case {
        // The same entry number can lead to different commands from a tree and from a list: 5565
        // sets 3343 from the tree and 3217 from the list.
        bool tree;
        int32_t number, command, channel;
    };
    const Case cases[] = {
        {false, 5589 + 1, 244, 6},  // "Slot 3" of "Load to Sample Deck B"
        {true, 5565, 3343, 0},      // "Import to Collection" from the tree
        {false, 5565, 3217, 0},     // and from the list
        {false, 5581, 3076, 1},     // "Load Track in Deck B"
        {true, 5563, 3077, 0},      // "Check Consistency" of the whole collection
        {false, 5563, 3078, 0},     // of the list
        {true, 5561, 3224, 0},      // "Clear Collection" has only the list form
        {false, 5630, 3232, 0},     // "Disable BPM Lock"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_TRUE(form.runMenuCommand(c.tree, c.number));
        EXPECT_EQ(value(c.command, c.channel), 1);
        // The table is shared by all cases, so the control goes back to 0 and no later case can
        // pass on a leftover 1.
        controls.control(c.command)->setValue(c.channel, ControlValue::fromInt(0), true);
    }
}

TEST_F(MenuCommands, EntriesWithoutACommandAndSubMenuParentsDoNothing)
{
    // The -1 in this list is the number that sub-menu parents carry, so choosing a parent runs
    // nothing.
    for (int32_t number : {5620, 5621, 5622, 5624, -1, 0, 9999}) EXPECT_FALSE(form.runMenuCommand(false, number));
    Hcy::TKL::PopupMenu menu;
    ASSERT_TRUE(form.buildContextMenu(11, false, menu));
    // The sample-deck parents carry -1, not the numbers of "Load Track in
    // Deck A" to "D".
    for (int32_t i = 2; i <= 5; ++i) {
        EXPECT_EQ(menu.getItemData(i), -1);
        ASSERT_NE(menu.item(i)->subMenu, nullptr);
        EXPECT_EQ(menu.item(i)->subMenu->itemCount(), 4u);
    }
    // Item 3 is the second sample deck, B, and index 2 its third slot; 5590 is the number the
    // command cases run as 5589 + 1.
    EXPECT_EQ(menu.item(3)->subMenu->getItemData(2), 5590);
    EXPECT_TRUE(menu.item(1)->isSeparator());
    Hcy::TKL::PopupMenu none;
    // A kind without a list menu makes the builder return false, as menuItems does for it.
    EXPECT_FALSE(form.buildContextMenu(21, false, none));
}

TEST_F(MenuCommands, AChosenEntryOfATreeMenuRunsItsTreeForm)
{
    Hcy::TKL::PopupMenu menu;
    ASSERT_TRUE(form.buildContextMenu(14, true, menu));
    // "Delete Playlist" is the tenth entry.
    ASSERT_EQ(menu.getItemData(9), 5606);
    EXPECT_TRUE(form.onMenuEvent(BrowserContextMenus::kTreeMenuId, Hcy::TKL::PopupMenu::kEventChosen, &menu, 9));
    EXPECT_EQ(value(BrowserCommands::kTreeDeletePlaylist), 1);
    // A close event of a known menu counts as handled although its index is -1 and nothing was
    // chosen.
    EXPECT_TRUE(form.onMenuEvent(BrowserContextMenus::kListMenuId, Hcy::TKL::PopupMenu::kEventClosed, &menu, -1));
    // The same valid entry is refused when the menu id is neither the tree's nor the list's.
    EXPECT_FALSE(form.onMenuEvent(7, Hcy::TKL::PopupMenu::kEventChosen, &menu, 9));
}

} // namespace
