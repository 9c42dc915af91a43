#include "Base/Database/ContentListDynamic.h"

#include <gtest/gtest.h>

#include "tests/Base/Database/ListKindsTestSupport.h"

using namespace ListKindsTest;

namespace {

class ContentListDynamicTest : public ListKindsFixture {
protected:
    SmartPtr<ContentListDynamic> dynamicOf(const SmartPtr<ContentList>& list) const
    {
        return SmartPtr<ContentListDynamic>(static_cast<ContentListDynamic*>(list.get()));
    }
    SmartPtr<ContentListDynamic> make(const String& query)
    {
        return dynamicOf(createContentList(&engine, ContentListTypeDynamic, manager, 0, query));
    }
    // The tracks (by letter) the expression lets through, in letter order.
    std::string matching(const SearchExpression& expression)
    {
        std::string out;
        for (const auto& [name, track] : tracks)
            if (track->matches(&expression)) out += name;
        return out;
    }
    void genre(char name, const char16_t* text, const char16_t* artist)
    {
        letter(name)->setGenre(text);
        letter(name)->setArtist(artist);
    }
};

// The expression `text` parses to, compared node by node.
void expectSameExpression(const SearchExpression& got, const String& text)
{
    SearchExpression expected;
    parseSearchExpression(text, expected);
    const SearchExpression* a = &got;
    const SearchExpression* b = &expected;
    for (; a && b; a = a->getNext(), b = b->getNext()) {
        EXPECT_EQ(a->getField(), b->getField()) << toUtf8(text);
        EXPECT_EQ(a->getOperator(), b->getOperator()) << toUtf8(text);
        EXPECT_EQ(a->getValueMode(), b->getValueMode()) << toUtf8(text);
        EXPECT_EQ(a->getText(), b->getText()) << toUtf8(text);
        EXPECT_EQ(a->getConnective(), b->getConnective()) << toUtf8(text);
    }
    EXPECT_EQ(a, nullptr) << toUtf8(text);
    EXPECT_EQ(b, nullptr) << toUtf8(text);
}

TEST_F(ContentListDynamicTest, ANewOneIsFilledFromTheCollectionAndHoldsItsQuery)
{
    genre('a', u"House", u"Deep Blue");
    genre('b', u"Techno", u"Deep Purple");
    genre('c', u"House", u"Shallow");
    SmartPtr<ContentListDynamic> list = make(u"$GENRE = House");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getKind(), 2);
    EXPECT_EQ(list->getKindName(), u"DYNAMIC");
    EXPECT_EQ(namesOf(list), "abc");
    EXPECT_EQ(list->getQueryText(), u"$GENRE = House");
    expectSameExpression(list->getFilterExpression(), u"$GENRE = House");
    EXPECT_EQ(matching(list->getFilterExpression()), "ac");
    EXPECT_TRUE(list->hasViewConditions());

    // The quick search narrows the stored query; clearing it restores it.
    SearchExpression typed;
    parseSearchExpression(u"deep", typed);
    EXPECT_TRUE(list->setFilter(u"deep", SearchArtist, typed));
    expectSameExpression(list->getFilterExpression(), u"$ARTIST = deep & $GENRE = House");
    EXPECT_EQ(matching(list->getFilterExpression()), "a");
    EXPECT_EQ(list->getQueryText(), u"$GENRE = House");
    EXPECT_EQ(list->getFilterText(), u"deep");
    EXPECT_EQ(list->getViewState().filterField, SearchArtist);
    EXPECT_EQ(list->getViewState().filterExpression.getText(), typed.getText());

    EXPECT_TRUE(list->setFilter(String(), SearchArtist, SearchExpression()));
    expectSameExpression(list->getFilterExpression(), u"$GENRE = House");
    EXPECT_EQ(matching(list->getFilterExpression()), "ac");

    // A field outside the search-field table adds nothing.
    EXPECT_TRUE(list->setFilter(u"deep", kSearchFieldCount, typed));
    EXPECT_EQ(matching(list->getFilterExpression()), "ac");
    EXPECT_TRUE(list->setFilter(u"deep", -1, typed));
    EXPECT_EQ(matching(list->getFilterExpression()), "ac");
}

TEST_F(ContentListDynamicTest, QueriesThatDoNotParseAreKept)
{
    letter('a');
    letter('b');
    SmartPtr<ContentListDynamic> list = make(String());
    EXPECT_EQ(namesOf(list), "ab");
    EXPECT_FALSE(list->hasViewConditions());
    EXPECT_TRUE(list->getFilterExpression().isMatchAll());

    // The rows are refreshed in any case; the text stays.
    letter('c');
    EXPECT_FALSE(list->setQuery(u"$NOSUCHFIELD = 1"));
    EXPECT_EQ(list->getQueryText(), u"$NOSUCHFIELD = 1");
    EXPECT_EQ(namesOf(list), "abc");

    EXPECT_TRUE(list->setQuery(u"$BPM > 120"));
    EXPECT_TRUE(list->hasViewConditions());
    // A later query starts from nothing, not from the previous one.
    EXPECT_TRUE(list->setQuery(u"x"));
    expectSameExpression(list->getFilterExpression(), u"x");

    // A sort order alone counts too.
    EXPECT_TRUE(list->setQuery(String()));
    EXPECT_FALSE(list->hasViewConditions());
    list->setSortOrder({{3, 0}});
    EXPECT_TRUE(list->hasViewConditions());

    // With an empty stored query the quick search still narrows.
    letter('a')->setArtist(u"Deep");
    EXPECT_TRUE(list->setFilter(u"deep", SearchArtist, SearchExpression()));
    EXPECT_EQ(matching(list->getFilterExpression()), "a");
}

TEST_F(ContentListDynamicTest, RefreshKeepsTheSelectionByRowNumber)
{
    letter('a');
    letter('b');
    letter('c');
    SmartPtr<ContentListDynamic> list = make(String());
    list->setSelected(0, true);
    list->setSelected(2, true);
    // New rows come in front of the selected ones: the selection stays on
    // rows 0 and 2, whatever they hold now.
    SmartPtr<ContentList> collection = manager->getSharedMember();
    collection->moveEntry(2, 0); // c a b
    letter('d');                 // c a b d
    list->refresh();
    EXPECT_EQ(namesOf(list), "cabd");
    EXPECT_TRUE(list->isSelected(0));
    EXPECT_FALSE(list->isSelected(1));
    EXPECT_TRUE(list->isSelected(2));
    EXPECT_FALSE(list->isSelected(3));

    // Without a "$COLLECTION" list in the tree there are no rows.
    manager->setCollectionListEnabled(false);
    list->refresh();
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(ContentListDynamicTest, TheManagerMakesThemAndTheirCopiesHoldNoQuery)
{
    letter('a')->setGenre(u"House");
    letter('b');
    SmartPtr<ContentList> made = manager->createList(ContentListTypeDynamic, u"Dyn\\House", false, u"$GENRE = House");
    ASSERT_TRUE(made);
    SmartPtr<ContentListDynamic> list = dynamicOf(made);
    EXPECT_EQ(namesOf(list), "ab");
    EXPECT_EQ(list->getQueryText(), u"$GENRE = House");

    list->setSelected(1, true);
    SmartPtr<ContentList> copy = list->clone(true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getKind(), ContentListTypeDynamic);
    EXPECT_EQ(namesOf(copy), "b");
    EXPECT_EQ(copy->getPath(), u"Dyn\\House");
    EXPECT_TRUE(dynamicOf(copy)->getQueryText().empty());

    // The browser's refresh: a copy refreshed and handed back as a list
    // change; the live list keeps its query.
    letter('c');
    SmartPtr<ContentListDynamic> refreshed = dynamicOf(list->clone(false));
    EXPECT_EQ(namesOf(refreshed), "ab"); // the live list's rows, until refreshed
    refreshed->refresh();
    EXPECT_EQ(namesOf(refreshed), "abc");
    EXPECT_TRUE(manager->commitListChange(refreshed));
    EXPECT_EQ(namesOf(list), "abc");
    EXPECT_EQ(list->getQueryText(), u"$GENRE = House");
}

} // namespace
