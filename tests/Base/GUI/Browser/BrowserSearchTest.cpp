// The search field on the program's own form over a real collection: the
// expression it builds and hands to the browser, the history, the live
// search once per tick, Enter moving the search to the collection, syntax
// errors and bad texts.

#include "Base/GUI/Browser/BrowserSearch.h"
#include "Base/Controls/EngineHooks.h"

#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Events.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace TrackListTest;

// A browser form base that remembers the collection node was asked for.
class Browser : public BrowserFormBase {
public:
    using BrowserFormBase::BrowserFormBase;
    // Counts the call and reports success without any tree; the Enter test reads the count.
    bool selectCollectionNode() override
    {
        ++collectionSelected;
        return true;
    }
    int32_t collectionSelected = 0;
};

// A search form wired to a browser base and a track list of four rows. Row 0 is by "Blue Note", 1
// by "Red", 2 by "Blue" and 3 by "Green"; the row numbers expected below come from this order.
class SearchTest : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        addTracks({{"One", "Blue Note"}, {"Two", "Red"}, {"Three", "Blue"}, {"Four", "Green"}});
        show();
        // The browser needs its list page and current list before the search is attached, because
        // a search filters that list through the browser.
        browser.setListPage(control.get());
        browser.setCurrentList(collection, 0);
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        search = std::make_unique<BrowserSearch>();
        ASSERT_TRUE(toolkit->load(*search, 28));
        search->attach(&engine, &browser);
        search->activate();
        ASSERT_NE(search->textField(), nullptr);
    }
    void TearDown() override
    {
        // The search holds a pointer to the browser and the engine, so it goes first. The browser
        // quits before the base class takes the collection down.
        search.reset();
        toolkit.reset();
        browser.onQuit();
        CollectionOnDisk::TearDown();
    }
    // The rows the list page shows once the mapping is applied (bounded).
    std::vector<uint32_t> shownRows()
    {
        // The filtered rows are not ready at once, so applyMapping() is asked again every
        // millisecond. After 20 seconds the loop gives up and the rows are returned as they stand:
        // a search that never ends shows up as a failed comparison and not as a hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!browser.applyMapping() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Without a mapping the page shows the whole list, so the rows are simply counted up: 0,
        // 1, 2, 3 for the four tracks.
        if (!control->mappingInUse()) {
            std::vector<uint32_t> all(size_t(control->getRowCount()));
            for (size_t i = 0; i < all.size(); ++i) all[i] = uint32_t(i);
            return all;
        }
        return control->rowMapping();
    }
    // Imitates a keystroke: the field already holds the new text when the change event arrives.
    // The search itself waits for the next onTick().
    void typeIntoField(const String& text)
    {
        search->textField()->setTextString(text);
        search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventTextChanged, nullptr);
    }
    // Imitates a finished entry, with the text both in the field and in the event. Unlike
    // typeIntoField() it searches within the call, without a tick, and files the search in the
    // history.
    void commit(const String& text)
    {
        Hcy::TKL::TextCommitEvent event;
        event.text = text;
        search->textField()->setTextString(text);
        search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventValueChanged, &event);
    }

    Browser browser{&engine};
    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<BrowserSearch> search;
};

TEST(SearchAttributes, TheTableOffersTheTokensLabelsAndKinds)
{
    // The order is part of the check: a row's index is its field number, the value that
    // expressionText() and chooseAttribute() take. Row 3 is $BPM, so expressionText(3, "x") gives
    // "$BPM = x".
    const struct {
        const char16_t* token;
        const char16_t* label;
        bool numeric;
    } rows[] = {{u"$ALL", u"All", false},          {u"$ARTIST", u"Artist", false},
                {u"$BITRATE", u"Bitrate", true},   {u"$BPM", u"BPM", true},
                {u"$CATALOG_NO", u"Catalog No.", false}, {u"$COMMENT", u"Comment", false},
                {u"$COMMENT2", u"Comment2", false}, {u"$FILE", u"File", false},
                {u"$GENRE", u"Genre", false},      {u"$LYRICS", u"Key Lyrics", false},
                {u"$LABEL", u"Label", false},      {u"$MIX", u"Mix", false},
                {u"$PRODUCER", u"Producer", false}, {u"$RELEASE", u"Release", false},
                {u"$REMIXER", u"Remixer", false},  {u"$TITLE", u"Title", false},
                {u"$TRACKTYPE", u"Track Type", false}, {u"$ID", u"ID", false}};
    ASSERT_EQ(std::size(rows), size_t(kSearchFieldCount));
    for (int32_t i = 0; i < kSearchFieldCount; ++i) {
        EXPECT_EQ(String(SearchFieldTable[i].key), String(rows[i].token)) << i;
        EXPECT_EQ(String(SearchFieldTable[i].label), String(rows[i].label)) << i;
        EXPECT_EQ(SearchFieldTable[i].number, i);
        EXPECT_EQ(SearchFieldTable[i].numeric, rows[i].numeric) << i;
        EXPECT_EQ(BrowserSearch::expressionText(i, u"x"), String(rows[i].token) + u" = x");
    }
    EXPECT_EQ(BrowserSearch::expressionText(1, String()), String()) << "an empty text is no expression";
    // Under SearchAll a text that is already an expression passes unchanged. Under a named field
    // even a text that starts with $ is taken as the value, so "$x" becomes "$TITLE = $x".
    EXPECT_EQ(BrowserSearch::expressionText(SearchAll, u"$ARTIST = Blue"), String(u"$ARTIST = Blue"));
    EXPECT_EQ(BrowserSearch::expressionText(SearchTitle, u"$x"), String(u"$TITLE = $x"));
}

TEST_F(SearchTest, AnArtistSearchFiltersTheListAndAnEmptyOneShowsAll)
{
    // Sets the attribute only; the text to search for comes with applySearchText().
    search->setSearchText(String(), SearchArtist);
    ASSERT_TRUE(search->applySearchText(u"Blue", true, true));
    // "Blue" finds "Blue Note" as well as "Blue": the artist has to contain the text, not equal
    // it.
    EXPECT_EQ(shownRows(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(search->indicator()->mode(), 1);
    // The history keeps the whole expression with its text in capitals, so "Blue" is filed as
    // "$ARTIST = BLUE".
    EXPECT_EQ(search->history().entries().front(), String(u"$ARTIST = BLUE"));
    ASSERT_TRUE(search->applySearchText(String(), false, true));
    EXPECT_EQ(shownRows().size(), 4u);
    EXPECT_EQ(search->indicator()->mode(), 0);
}

TEST_F(SearchTest, AnExpressionTypedWholeFiltersByItsField)
{
    // No attribute is chosen in this test; the token inside the typed text picks the field.
    commit(u"$ARTIST = Blue");
    EXPECT_EQ(shownRows(), (std::vector<uint32_t>{0, 2}));
    commit(u"$TITLE = Two");
    EXPECT_EQ(shownRows(), (std::vector<uint32_t>{1}));
}

TEST_F(SearchTest, TheMenuBuildsTheExpressionOfTheChosenAttribute)
{
    search->buildAttributeMenu();
    Hcy::TKL::PopupMenu* menu = search->attributeMenu();
    ASSERT_EQ(menu->itemCount(), 18u) << "the title and 17 rows";
    EXPECT_EQ(menu->item(0)->text, String(u"Search in:"));
    EXPECT_TRUE(menu->item(0)->inactive);
    // The title takes position 0, so an item stands one place after its field number: BPM is item
    // 4 and carries 3. A choice therefore has to go through getItemData() and not through the
    // position.
    EXPECT_EQ(menu->getItemData(4), 3);
    EXPECT_EQ(menu->item(4)->text, String(u"BPM"));
    search->textField()->setTextString(u"128");
    // Choosing an attribute also searches at once for what the field holds. The history gets the
    // full "$BPM = 128", while the list's filter text stays the bare "128".
    search->chooseAttribute(menu->getItemData(4));
    EXPECT_EQ(search->currentAttribute(), SearchBpm);
    EXPECT_EQ(search->history().entries().front(), String(u"$BPM = 128"));
    EXPECT_EQ(collection->getFilterText(), String(u"128"));
    search->chooseAttribute(-1);
    EXPECT_EQ(search->currentAttribute(), SearchBpm) << "the title changes nothing";
}

TEST_F(SearchTest, TheHistoryKeepsTheLast20DistinctSearchesNewestFirst)
{
    // One search more than the history holds, so exactly the first, "word1", has to drop out.
    for (int32_t i = 1; i <= 21; ++i) commit(u"word" + W(std::to_string(i)));
    // A reference to the live entries, so the checks after the next commit see the changed
    // history.
    const std::vector<String>& h = search->history().entries();
    ASSERT_EQ(h.size(), 20u);
    EXPECT_EQ(h.front(), String(u"$ALL = WORD21"));
    EXPECT_EQ(h.back(), String(u"$ALL = WORD2")) << "the first went";
    commit(u"word10");
    EXPECT_EQ(h.size(), 20u);
    EXPECT_EQ(h.front(), String(u"$ALL = WORD10")) << "a repeat moves to the front";
    EXPECT_EQ(std::count(h.begin(), h.end(), String(u"$ALL = WORD10")), 1);
}

TEST_F(SearchTest, TypingSearchesOncePerTickAndFilesNothing)
{
    // The checks compare with this count, so searches already run while the form was set up do not
    // matter.
    const int32_t before = search->searchesRun();
    typeIntoField(u"B");
    typeIntoField(u"Bl");
    search->onTick();
    EXPECT_EQ(search->searchesRun(), before + 1) << "two keystrokes in one tick: one search";
    search->onTick();
    EXPECT_EQ(search->searchesRun(), before + 1) << "nothing changed";
    typeIntoField(u"Blu");
    search->onTick();
    EXPECT_EQ(search->searchesRun(), before + 2);
    EXPECT_TRUE(search->history().entries().empty());
    EXPECT_EQ(search->currentText(), String(u"Blu"));
}

TEST_F(SearchTest, EnterMovesTheSearchToTheCollection)
{
    commit(u"Blue");
    // The event that ends an edit carries the key that ended it. Enter keeps the text and its
    // filter while the collection node is selected; Escape, sent further down through the same
    // event, clears both.
    Hcy::UIA::KeyEvent enter;
    enter.keyCode = Hcy::TKL::TextEditControl::KeyEnter;
    Hcy::TKL::TouchEvent end;
    end.sourceType = Hcy::UIA::EventKeyDown;
    end.input = &enter;
    search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventEditingFinished, &end);
    EXPECT_EQ(browser.collectionSelected, 1);
    EXPECT_EQ(search->currentText(), String(u"Blue"));
    EXPECT_EQ(collection->getFilterText(), String(u"Blue"));
    Hcy::UIA::KeyEvent escape;
    escape.keyCode = Hcy::TKL::TextEditControl::KeyEsc;
    end.input = &escape;
    search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventEditingFinished, &end);
    EXPECT_EQ(search->currentText(), String());
    EXPECT_EQ(collection->getFilterText(), String());
}

TEST_F(SearchTest, ASyntaxErrorIsLoggedWithACaretAndKeepsTheFilter)
{
    CollectionTest::VerboseLog log;
    ASSERT_TRUE(log.ready());
    // The position counts from 0 and the expression is printed after two spaces, so position 4
    // puts the caret in column 6.
    BrowserSearch::showSearchError(u"$ALL ~~ x", 4, u"bad operator");
    EXPECT_EQ(log.count("Syntax-Error in SearchExpression: bad operator"), 1u);
    EXPECT_EQ(log.count("  $ALL ~~ x"), 1u);
    EXPECT_EQ(log.count("      ^"), 1u) << "two spaces, four more, the caret";

    // A filter that works comes first, so there is one to keep when "> >" is refused.
    ASSERT_TRUE(search->applySearchText(u"Blue", false, false));
    search->setSearchText(u"Blue", SearchBpm);
    EXPECT_FALSE(search->applySearchText(u"> >", false, false));
    // Two, because the direct showSearchError() call above is counted as well. The indicator shows
    // 0 although the old filter text is kept.
    EXPECT_EQ(log.count("Syntax-Error in SearchExpression: "), 2u);
    EXPECT_EQ(search->indicator()->mode(), 0);
    EXPECT_EQ(collection->getFilterText(), String(u"Blue")) << "the previous filter stays";
}

TEST_F(SearchTest, BadTextsNeverCrashAndLeaveAFilterOrTheOldOne)
{
    for (const String& text : {String(u"\"unbalanced"), String(5000, u'q'), String(u"$"), String(u"\x07\"\"\"")}) {
        // Read anew for each text, because an accepted one changes the filter the next one starts
        // from.
        const String before = collection->getFilterText();
        if (search->applySearchText(text, true, true)) EXPECT_LE(shownRows().size(), 4u);
        else EXPECT_EQ(collection->getFilterText(), before) << "a refused text leaves the filter";
    }
    EXPECT_LE(search->history().entries().size(), BrowserSearchHistory::kSize);
}

// The flags the search hands to the device-I/O manager, in order.
std::vector<int> g_searchFlags;

TEST_F(SearchTest, TheKeyboardMappingsAreOffWhileTheFieldHasTheKeyboardAndBackWhenTheEditEnds)
{
    // The lambda captures nothing, so the flags go to a vector outside the test. That vector
    // outlives the test and is emptied before use.
    setDeviceIOFlagSink([](uint8_t flag) { g_searchFlags.push_back(flag); });
    g_searchFlags.clear();
    Hcy::TKL::FocusEvent focus;
    focus.focused = 1;
    search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventKeyboardFocus, &focus);
    EXPECT_EQ(g_searchFlags, std::vector<int>{1});
    Hcy::UIA::KeyEvent enter;
    enter.keyCode = Hcy::TKL::TextEditControl::KeyEnter;
    Hcy::TKL::TouchEvent end;
    end.sourceType = Hcy::UIA::EventKeyDown;
    end.input = &enter;
    search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventEditingFinished, &end);
    EXPECT_EQ(g_searchFlags, (std::vector<int>{1, 0})) << "Enter ends the edit: the mappings work again";
    focus.focused = 0;
    // Only the last flag is checked here: the edit has already sent its 0, and the loss of focus
    // must not turn the mappings off again.
    search->onControlEvent(BrowserSearch::KeyText, Hcy::TKL::EventKeyboardFocus, &focus);
    EXPECT_EQ(g_searchFlags.back(), 0) << "the focus gone";
    // The sink is set for the whole program, so it is taken out before other tests run.
    setDeviceIOFlagSink(nullptr);
}

} // namespace
