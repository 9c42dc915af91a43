/*
 * Checks which tooltip text a form gives for a point, and how the text lines that fill the table
 * are parsed. The fixture loads the string tables, builds the table on the harness's forms and
 * installs it; most tests then make a form with a chosen id, place widgets on it and send it the
 * toolkit's request. Entries are keyed by form id and widget id, with widget 0 standing for the
 * form itself, and they name a string whose first line is the title. The hosting and reset tests
 * call the table directly and count what its listener hears. The parser test at the end needs none
 * of this set-up.
 */
#include "Base/GUI/Panels/TooltipEntries.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "Base/Utils/StringTables.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "tests/support/PanelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using Hcy::GP::String;

namespace {

// A form with a form id of its own and the dynamic text it is told to give.
class TestForm : public TooltipFormBase {
public:
    // The default size keeps both test points inside the form, so a request at kOffWidget misses
    // the widget but not the form.
    TestForm(int32_t id, int32_t width = 400, int32_t height = 300)
    {
        setFormId(id);
        setSize(Hcy::TKL::Size{width, height});
    }
    // The key becomes the control's id, the half of the table key that the form id does not
    // supply. The form takes ownership; the returned pointer is only for further set-up.
    Hcy::TKL::Control* addWidget(int32_t key, Hcy::UIA::Rect rect)
    {
        auto label = std::make_unique<Hcy::TKL::LabelControl>();
        label->setId(key);
        label->setRect(rect);
        return addControl(std::move(label));
    }
    bool getDynamicTooltip(String& text) override
    {
        // Counted before the null check, so a request that gets no text is counted too.
        ++dynamicAsked;
        if (!dynamicText) return false;
        text = dynamicText;
        return true;
    }
    const char16_t* dynamicText = nullptr;
    int dynamicAsked = 0;
};

// Keeps hits and reported misses apart, so a test can tell a search that reported a miss from one
// that stayed silent.
class CountingSink : public TooltipSink {
public:
    void onTooltip(const String& t, const String&) override
    {
        ++found;
        lastTitle = t;
    }
    void onNoTooltip() override { ++nothing; }
    int found = 0;
    int nothing = 0;
    String lastTitle;
};

constexpr Hcy::UIA::Rect kWidgetRect{10, 10, 60, 40};
constexpr Hcy::UIA::Point kOnWidget{20, 20};
constexpr Hcy::UIA::Point kOffWidget{200, 200};

class TooltipTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(rig.start()) << rig.why;
        StringTable::loadDefaultTables(nullptr);
        table.build(nullptr, &rig.forms);
        // The tests never hand a form the table, so a form's event handler has to reach it through
        // this installed pointer.
        TooltipTable::install(&table);
    }
    void TearDown() override
    {
        // The table is a member of the fixture and dies with it after each test, so the installed
        // pointer must be dropped first.
        TooltipTable::install(nullptr);
        // The string tables are shared by the whole process; texts one test loads must not reach
        // the next.
        StringTable::clear();
    }

    // What the form answers the toolkit's request at the point: the text,
    // or nothing (empty) when it did not answer.
    String ask(TooltipFormBase& form, Hcy::UIA::Point point)
    {
        Hcy::TKL::TooltipRequest request;
        request.x = point.x;
        request.y = point.y;
        // Set going in so that the check below proves the form cleared it when it answered.
        request.needsResolving = true;
        if (!form.handleEvent(Hcy::TKL::EventTooltipRequest, &request)) return String();
        EXPECT_FALSE(request.needsResolving) << "an answer of the table is shown as it is";
        return request.text;
    }
    static String titleOf(const String& text) { return text.substr(0, text.find(u'\n')); }

    // Declared before the table so that it is destroyed after it: the table was built on the rig's
    // forms.
    PanelRig::PanelHarness rig;
    TooltipTable table;
};

TEST_F(TooltipTableTest, BuiltInEntriesAreTheListedCountsAndEveryIdHasAText)
{
    std::vector<TooltipEntryLine> lines;
    int32_t bad = -1;
    ASSERT_TRUE(parseTooltipEntries(builtInTooltipEntries(), lines, &bad)) << "line " << bad;
    size_t additions = 0;
    std::set<std::string> ids;
    // A line for a range of forms counts once per widget here but takes one key per form in the
    // table. Forms 785 to 788 with two widgets, say, are 2 additions and 8 keys, which is how 269
    // additions fill 1012 entries.
    for (const TooltipEntryLine& line : lines)
        for (const auto& widget : line.widgets) {
            ++additions;
            ids.insert(widget.second);
        }
    EXPECT_EQ(additions, 269u);
    EXPECT_EQ(table.size(), 1012u) << "no two additions share a key";
    EXPECT_EQ(ids.size(), 200u);
    for (const std::string& id : ids) EXPECT_TRUE(StringTable::contains(id.c_str())) << id;

    // Our resource 217 holds exactly the texts the entries name.
    StringTable::clear();
    StringTable::setModule(nullptr);
    ASSERT_TRUE(StringTable::load(StringTable::kTooltips));
    // Only this one resource is loaded after the clear, so the size counts its texts alone.
    EXPECT_EQ(StringTable::size(), 200u);
}

TEST_F(TooltipTableTest, LookupAnswersTheWidgetThenTheFormsOwnEntry)
{
    struct Case {
        int32_t formId;
        int32_t widget; // 0: the point is on no widget
        const char16_t* title; // null: no answer
    };
    // Form 10 has an entry of its own, so its unlisted widget 77 still gets EDIT DIALOG; form 108
    // has none, so widget 99 gets nothing. Id 7674 lies just past the run 7670 to 7673 tested
    // below.
    std::vector<Case> cases = {
        {108, 14, u"PREFERENCES BUTTON"}, {108, 0, nullptr},          {108, 99, nullptr},
        {10, 0, u"EDIT DIALOG"},          {10, 77, u"EDIT DIALOG"},   {7674, 3001, nullptr},
        {707, 4, nullptr},                {705, 4, u"FX LED"},        {706, 103, u"DRY/WET"},
        {131, 9, u"DELETE/UNDO/REDO"},    {131, 144, u"PROGRESS"},    {55, 2, u"BROWSER TREE"},
    };
    // Walks each run of four ids to its last member, for example 665 to 668, so a range that stops
    // one short fails.
    for (int32_t deck = 0; deck < 4; ++deck) {
        cases.push_back({665 + deck, 3001, u"PHASE METER"});
        cases.push_back({7670 + deck, 3001, u"PHASE METER"});
        cases.push_back({785 + deck, 4, u"FX LED"});
    }
    for (int32_t slot = 0; slot < 16; ++slot) {
        cases.push_back({7240 + slot, 302, u"SAMPLE PLAY"});
        cases.push_back({7240 + slot, 303, u"SAMPLE PLAY"});
    }
    for (const Case& c : cases) {
        TestForm form(c.formId);
        // Id 0 is the form's own key, so no control is made for it and the point is put on empty
        // form area instead.
        if (c.widget != 0) form.addWidget(c.widget, kWidgetRect);
        const String answer = ask(form, c.widget != 0 ? kOnWidget : kOffWidget);
        if (!c.title) {
            EXPECT_TRUE(answer.empty()) << c.formId << "/" << c.widget;
        } else {
            EXPECT_EQ(titleOf(answer), String(c.title)) << c.formId << "/" << c.widget;
        }
    }
}

TEST_F(TooltipTableTest, TextsSplitAtTheFirstLineBreakOnly)
{
    TestForm form(10);
    const String answer = ask(form, kOffWidget);
    ASSERT_EQ(titleOf(answer), u"EDIT DIALOG");
    const String text = answer.substr(answer.find(u'\n') + 1);
    // Seven breaks left after the title's own mean a body of eight lines; the next two checks pin
    // its first and last.
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 7);
    EXPECT_EQ(text.substr(0, text.find(u'\n')), u"EDIT TRACK ATTRIBUTE");
    EXPECT_EQ(text.substr(text.rfind(u'\n') + 1), u"Abort editing by clicking Cancel.");

    TestForm header(108);
    header.addWidget(14, kWidgetRect);
    EXPECT_EQ(ask(header, kOnWidget), u"PREFERENCES BUTTON\nOpens the Sorvane Preferences menu.");

    // A stored text without a line break keeps the caller's title, and the
    // form shows the text alone.
    ASSERT_TRUE(StringTable::loadFromBytes(
        "<STRINGTABLE VERSION=\"1\"><TABLE><STRING ID=\"IDS_TEST_PLAIN\"><p>Just a text.</p></STRING>"
        "</TABLE></STRINGTABLE>",
        std::strlen("<STRINGTABLE VERSION=\"1\"><TABLE><STRING ID=\"IDS_TEST_PLAIN\"><p>Just a text.</p></STRING>"
                    "</TABLE></STRINGTABLE>")));
    TooltipAnswer plain{u"caller's", u""};
    ASSERT_TRUE(TooltipTable::resolveText("IDS_TEST_PLAIN", plain));
    EXPECT_EQ(plain.title, u"caller's");
    EXPECT_EQ(plain.text, u"Just a text.");
    // Widget 0 makes this the form's own entry, so a point on no widget finds it.
    table.add(950, 0, "IDS_TEST_PLAIN", false);
    TestForm plainForm(950);
    EXPECT_EQ(ask(plainForm, kOffWidget), u"Just a text.") << "no leading line break without a title";

    // A failed lookup must leave both fields as the caller set them.
    TooltipAnswer untouched{u"t", u"x"};
    EXPECT_FALSE(TooltipTable::resolveText("IDS_NOT_IN_ANY_TABLE", untouched));
    EXPECT_EQ(untouched.title, u"t");
    EXPECT_EQ(untouched.text, u"x");
}

TEST_F(TooltipTableTest, MissingTextsAndDynamicEntriesFallBackToTheFormsOwnEntry)
{
    // The widget's entry exists but its string does not, so the search has to go on to the entry
    // for widget 0.
    table.add(901, 5, "IDS_NOT_IN_ANY_TABLE", false);
    table.add(901, 0, "IDS_BROWSER_INFO", false);
    // The marker takes the place of a string id and makes the table ask the form for its text.
    // Form 902 gets no entry for widget 0, form 903 does, which separates no answer from the
    // fallback.
    table.add(902, 5, TooltipTable::kDynamic, false);
    table.add(903, 5, TooltipTable::kDynamic, false);
    table.add(903, 0, "IDS_BROWSER_INFO", false);

    TestForm missing(901);
    missing.addWidget(5, kWidgetRect);
    EXPECT_EQ(titleOf(ask(missing, kOnWidget)), u"PLAYLIST STATISTICS");

    TestForm dynamic(902);
    dynamic.addWidget(5, kWidgetRect);
    dynamic.dynamicText = u"3 tracks";
    EXPECT_EQ(ask(dynamic, kOnWidget), u"3 tracks");
    dynamic.dynamicText = nullptr;
    EXPECT_TRUE(ask(dynamic, kOnWidget).empty()) << "no text and no form entry: no answer";
    EXPECT_EQ(dynamic.dynamicAsked, 2) << "asked once per request";

    TestForm fallback(903);
    fallback.addWidget(5, kWidgetRect);
    EXPECT_EQ(titleOf(ask(fallback, kOnWidget)), u"PLAYLIST STATISTICS");

    // add keeps an entry unless told to replace it.
    table.add(901, 0, "IDS_BROWSER_TREE_TREE", false);
    EXPECT_EQ(*table.find(TooltipTable::key(901, 0)), "IDS_BROWSER_INFO");
    table.add(901, 0, "IDS_BROWSER_TREE_TREE", true);
    EXPECT_EQ(*table.find(TooltipTable::key(901, 0)), "IDS_BROWSER_TREE_TREE");
    const size_t before = table.size();
    // With 0 as the fourth argument no key is added.
    table.addRange(960, 1, "IDS_BROWSER_INFO", 0, false);
    EXPECT_EQ(table.size(), before);
}

TEST_F(TooltipTableTest, HostedFormsAnswerFirstAndOnlyTheOutermostLookupReportsNothing)
{
    table.add(970, 7, "IDS_BROWSER_TREE_TREE", false);          // the tab control in the outer form
    table.add(971, 3, "IDS_BROWSER_SEARCH_SEARCH_EDIT", false); // a widget of the hosted form

    TestForm inner(971, 200, 200);
    inner.addWidget(3, Hcy::UIA::Rect{10, 10, 50, 50});
    TestForm outer(970);
    auto* tab = static_cast<Hcy::TKL::TabSubFormControl*>(
        outer.addControl(std::make_unique<Hcy::TKL::TabSubFormControl>()));
    tab->setId(7);
    tab->setRect(Hcy::UIA::Rect{100, 100, 300, 300});
    // Hosting is linked in both directions: the inner form knows its container and the tab knows
    // its page.
    inner.setFormContainer(tab);
    tab->setPage(&inner);

    CountingSink sink;
    table.addListener(&sink);
    TooltipAnswer answer;
    // Points are given in the outer form's coordinates. The tab starts at 100,100, so 115,115 is
    // 15,15 in the hosted form and lands on widget 3.
    EXPECT_TRUE(table.findTooltip(&outer, Hcy::UIA::Point{115, 115}, 1, true, answer));
    EXPECT_EQ(answer.title, u"SEARCH FIELD");
    // Emptied before each search so that a title left from the last one cannot pass the check.
    answer = TooltipAnswer{};
    // This is 150,150 in the hosted form, off its widget, and form 971 has no entry of its own.
    EXPECT_TRUE(table.findTooltip(&outer, Hcy::UIA::Point{250, 250}, 1, true, answer));
    EXPECT_EQ(answer.title, u"BROWSER TREE") << "the hosted form has nothing there: the tab's own entry";
    EXPECT_EQ(sink.found, 2);
    EXPECT_EQ(sink.nothing, 0) << "the hosted form's failed search tells nobody";
    answer = TooltipAnswer{};
    // Outside the tab, and form 970 has no entry for widget 0, so the outermost search itself
    // fails and is reported once.
    EXPECT_FALSE(table.findTooltip(&outer, Hcy::UIA::Point{20, 20}, 1, true, answer));
    EXPECT_EQ(sink.nothing, 1);
    table.removeListener(&sink);
    // Both links are undone by hand, so neither form is destroyed while the other side still
    // points to it.
    tab->setPage(nullptr);
    inner.setFormContainer(nullptr);
}

TEST_F(TooltipTableTest, AnUnattachedOrResetTableAnswersNothingAndTellsNobody)
{
    CountingSink sink;
    table.addListener(&sink);
    TestForm form(108);
    form.addWidget(14, kWidgetRect);
    Hcy::TKL::TooltipRequest request;
    request.x = kOnWidget.x;
    request.y = kOnWidget.y;
    TooltipAnswer answer;
    EXPECT_FALSE(table.requestTooltip(nullptr, request, answer));
    EXPECT_TRUE(table.requestTooltip(&form, request, answer));
    table.reset();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.requestTooltip(&form, request, answer));
    // Holds a matching entry but was never built on any forms, and that alone keeps it from
    // answering.
    TooltipTable unattached;
    unattached.add(108, 14, "IDS_QX4_HEADER_RIGHT_SETUP", false);
    EXPECT_FALSE(unattached.requestTooltip(&form, request, answer));
    // The single hit is the request made before the reset; the null form and the emptied table
    // reported no miss either.
    EXPECT_EQ(sink.found, 1);
    EXPECT_EQ(sink.nothing, 0);
    table.removeListener(&sink);

    // Without an answer the toolkit's own tooltip of the form shows.
    form.setTooltip(u"own");
    // The request is reused, so its text is emptied to show that the form's own tooltip comes from
    // this event. The installed table was reset above and has no answer to give.
    request.text.clear();
    EXPECT_TRUE(form.handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"own");
}

TEST(TooltipEntriesTest, LinesThatDoNotReadAreRefusedWithTheirNumber)
{
    // A stated count must match the ids: 705 to 707 is three forms, not 2. Comment and blank lines
    // count towards the line number, hence 3 in the second case. One bad line refuses the whole
    // text, even after a good one.
    const struct {
        const char* text;
        int32_t badLine;
    } cases[] = {
        {"forms 705 to 707 (2 consecutive ids): 4 \"IDS_X\"", 1},
        {"# a comment\n\nform 108 1 \"IDS_X\"", 3},
        {"form 108: 1 IDS_X", 1},
        {"form 108: 1 \"IDS X\"", 1},
        {"form 70000: 1 \"IDS_X\"", 1},
        {"form 108: 70000 \"IDS_X\"", 1},
        {"form 108: 1 \"IDS_X\",", 1},
        {"form 108: 1 \"IDS_X\"\nforms 5 to 8 (one per tuba): 1 \"IDS_X\"", 2},
        {"forms 5 to 8 (0 consecutive ids): 1 \"IDS_X\"", 1},
        {"form 108: 1 \"IDS_X\" 2 \"IDS_Y\"", 1},
    };
    for (const auto& c : cases) {
        std::vector<TooltipEntryLine> lines;
        // Starts at a number no case expects, so the parser has to write it.
        int32_t bad = 0;
        EXPECT_FALSE(parseTooltipEntries(c.text, lines, &bad)) << c.text;
        EXPECT_EQ(bad, c.badLine) << c.text;
    }
    std::vector<TooltipEntryLine> lines;
    ASSERT_TRUE(parseTooltipEntries("forms 785 to 788 (one per effect unit): 4 \"IDS_A\", 5 \"IDS_B\"\n"
                                    "form 1: 0 \"IDS_C\"",
                                    lines));
    ASSERT_EQ(lines.size(), 2u);
    // Both ends of a range belong to it, so 785 to 788 gives a count of 4. A single form counts as
    // a range of one, and widget 0 is accepted as an id.
    EXPECT_EQ(lines[0].firstFormId, 785u);
    EXPECT_EQ(lines[0].formCount, 4u);
    EXPECT_EQ(lines[0].widgets.size(), 2u);
    EXPECT_EQ(lines[1].formCount, 1u);
    EXPECT_EQ(lines[1].widgets[0].first, 0u);
}

} // namespace
