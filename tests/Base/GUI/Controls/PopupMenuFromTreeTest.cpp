// Menus built from dotted paths: sub-menus before items and in the order
// the entries first need them, sorting, command ids (none on a sub-menu's
// own entry), and paths with empty parts or too many levels.

#include "Base/GUI/Controls/PopupMenuFromTree.h"

#include "libs/tkl/PopupMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Hcy::TKL::PopupMenu;

namespace {

// "A[Y1,X2],B[Z3],W4": each entry's text, then its id or its sub-menu.
std::string describe(const PopupMenu& menu)
{
    std::string out;
    for (size_t i = 0; i < menu.itemCount(); ++i) {
        const PopupMenu::Item& item = *menu.item(int32_t(i));
        if (i) out += ",";
        out += Hcy::GP::toUtf8(item.text);
        // An entry with a sub-menu shows no id here, so a wrong id on it would not change the
        // text; the test of sub-menu entries checks that id itself.
        if (item.subMenu)
            out += "[" + describe(*item.subMenu) + "]";
        else
            out += std::to_string(item.id);
    }
    return out;
}

// Keeps the sub-menus alive together with the menu, since describe() follows the menu's entries
// into them.
struct Built {
    PopupMenu menu;
    std::vector<std::unique_ptr<PopupMenu>> subMenus;
};

std::string build(Built& b, const std::vector<PopupMenuPathEntry>& entries, bool sortItems = false,
                  bool sortSubMenus = false)
{
    buildPopupMenuFromTree(b.menu, b.subMenus, entries, u'.', sortItems, sortSubMenus);
    return describe(b.menu);
}

} // namespace

TEST(PopupMenuFromTree, SubMenusComeFirstInTheOrderTheEntriesNeedThem)
{
    // Y stands before X so that sorting the items shows. A and B are already in order, so sorting
    // the sub-menus alone changes nothing in the second case.
    const std::vector<PopupMenuPathEntry> entries{{u"A.Y", 1}, {u"A.X", 2}, {u"B.Z", 3}, {u"W", 4}};
    struct Case {
        bool sortItems, sortSubMenus;
        const char* menu;
    };
    const Case cases[] = {
        {false, false, "A[Y1,X2],B[Z3],W4"},
        {false, true, "A[Y1,X2],B[Z3],W4"},
        {true, false, "A[X2,Y1],B[Z3],W4"},
    };
    for (const Case& c : cases) {
        Built b;
        EXPECT_EQ(build(b, entries, c.sortItems, c.sortSubMenus), c.menu) << c.sortItems << c.sortSubMenus;
    }
    // Here the sub-menus are out of order too. Deck is needed first, then Browser; Play joins the
    // Deck made earlier, but after Pitch, because sub-menus come before items. Sorting puts
    // Browser ahead of Deck.
    const std::vector<PopupMenuPathEntry> unsorted{{u"Deck.Pitch.Up", 5}, {u"Browser.Up", 6}, {u"Deck.Play", 7}};
    Built plain, sorted;
    EXPECT_EQ(build(plain, unsorted), "Deck[Pitch[Up5],Play7],Browser[Up6]");
    EXPECT_EQ(build(sorted, unsorted, true, true), "Browser[Up6],Deck[Pitch[Up5],Play7]");
}

TEST(PopupMenuFromTree, ASubMenusOwnEntryCarriesNoCommandAndChoosingItDoesNothing)
{
    Built b;
    build(b, {{u"A.Y", 1}, {u"W", 4}});
    ASSERT_EQ(b.menu.itemCount(), 2u);
    EXPECT_EQ(b.menu.item(0)->id, -1);
    EXPECT_FALSE(b.menu.choose(&b.menu, 0));
    // Asked before the successful choice below, so it shows that the refused one left no mark.
    EXPECT_FALSE(b.menu.wasChosen());
    EXPECT_TRUE(b.menu.choose(&b.menu, 1));
    EXPECT_EQ(b.menu.getItemData(1), 4);

    // Building again replaces everything.
    EXPECT_EQ(build(b, {}), "");
    EXPECT_TRUE(b.subMenus.empty());
}

TEST(PopupMenuFromTree, BadPathsAreLeftOutAndDepthIsLimited)
{
    // The lengths sit around the limit: deep has 1000 separators, hundred has 100 and is the
    // longest path accepted, tooDeep has 101 and is already left out.
    std::u16string deep = u"L";
    for (int i = 0; i < 1000; ++i) deep += u".L";
    std::u16string hundred = u"H";
    for (int i = 0; i < 100; ++i) hundred += u".H";
    std::u16string tooDeep = hundred + u".X";
    std::u16string separators(150, u'.');
    Built b;
    // No name contains a digit, so a digit in the text can only be the id of an entry that got in.
    const std::string shown = build(b, {{u"A..B", 1},
                                        {u".A", 2},
                                        {u"A.", 3},
                                        {u"", 4},
                                        {separators, 5},
                                        {Hcy::GP::String(deep), 6},
                                        {Hcy::GP::String(tooDeep), 7},
                                        {Hcy::GP::String(hundred), 8},
                                        {u"C.D", 9}});
    // Only the 100-separator path and C.D make items.
    EXPECT_EQ(shown.find("1"), std::string::npos);
    EXPECT_EQ(shown.find("6"), std::string::npos);
    EXPECT_EQ(shown.find("7"), std::string::npos);
    EXPECT_NE(shown.find("H8"), std::string::npos);
    // C.D follows all the bad paths, so finding it at the end shows that they do not stop the
    // entries after them.
    EXPECT_EQ(shown.substr(shown.size() - 5), "C[D9]") << shown;
    // The two are the sub-menus H and C. The count also rules out further top-level entries from
    // the paths with ids 2 to 5, which are not searched for above.
    EXPECT_EQ(b.menu.itemCount(), 2u) << shown;
}
