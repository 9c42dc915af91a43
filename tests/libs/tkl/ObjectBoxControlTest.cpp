// The object box: which objects a typed text offers and which is the best
// (start matches, substring matching, several terms, quoted phrases, case,
// the provider's own order, a preset list), and the box at work in a form:
// typing opens the drop-down with the best row selected, Up and Down move
// it, Esc keeps the text without a commit, Enter commits, a chosen entry
// becomes the text, and the drop-down is fitted into the window's area.

#include "libs/tkl/ObjectBoxControl.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ObjectBoxTests {

using Hcy::TKL::ObjectBoxControl;
using Texts = std::vector<std::u16string>;

Texts offered(const ObjectBoxControl& box)
{
    Texts out;
    for (int32_t object : box.matches()) out.push_back(box.objectProvider()->getObjectText(object));
    return out;
}

std::u16string best(const ObjectBoxControl& box)
{
    const int32_t object = box.bestObject();
    return object < 0 ? u"<none>" : std::u16string(box.objectProvider()->getObjectText(object));
}

std::vector<Hcy::GP::String> objects(const Texts& texts) { return {texts.begin(), texts.end()}; }

TEST(ObjectBoxMatching, TypedTextsOfferTheirObjectsWithTheBestFirstInRank)
{
    struct Case {
        const char16_t* typed;
        bool substring;
        Texts offered;
        std::u16string best;
    };
    const Case cases[] = {
        // Start matches, alphabetical ignoring case; the best is the first.
        {u"alp", false, {u"Alpha", u"alphabet"}, u"Alpha"},
        // Inside the texts as well; ranked after the start matches.
        {u"alp", true, {u"Alpha", u"alphabet", u"Beta alpha"}, u"Alpha"},
        // A term shorter than the minimum is looked for at the start only.
        {u"a", true, {u"Alpha", u"alphabet"}, u"Alpha"},
        {u"eta", false, {}, u"<none>"},
        {u"eta", true, {u"Beta alpha"}, u"Beta alpha"},
        // Several terms are looked for inside the texts whatever the setting.
        {u"eta alp", false, {u"Beta alpha"}, u"Beta alpha"},
        {u"eta alp", true, {u"Beta alpha"}, u"Beta alpha"},
        // A quoted phrase is one term with its space: only inside the texts.
        {u"'eta alp'", true, {u"Beta alpha"}, u"Beta alpha"},
        {u"'eta alp'", false, {}, u"<none>"},
        {u"\"eta alp\"", true, {u"Beta alpha"}, u"Beta alpha"},
        {u"ALPHA", false, {u"Alpha", u"alphabet"}, u"Alpha"},
        {u"", true, {}, u"<none>"},
        {u"   ", true, {}, u"<none>"},
        {u"x", true, {}, u"<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)));
        ObjectBoxControl box;
        box.setObjectList(objects({u"Beta alpha", u"alphabet", u"Alpha"}), false);
        box.setSubstringMatching(c.substring);
        box.setTextString(c.typed);
        box.computeMatches();
        EXPECT_EQ(offered(box), c.offered);
        EXPECT_EQ(best(box), c.best);
    }
}

TEST(ObjectBoxMatching, AnExactMatchIsBestThenTheFirstStartMatchThenTheFirstInside)
{
    ObjectBoxControl box;
    box.setSubstringMatching(true);
    box.setObjectList(objects({u"Mix alp", u"alpine", u"ALP", u"Alpaca", u"alp"}), false);
    box.setTextString(u"alp");
    box.computeMatches();
    // "ALP" and "alp" are both exact and equal when case is ignored: the
    // first in the provider's order stays the best and stays first.
    EXPECT_EQ(best(box), u"ALP");
    EXPECT_EQ(offered(box), (Texts{u"ALP", u"alp", u"Alpaca", u"alpine", u"Mix alp"}));

    box.setObjectList(objects({u"Mix alp", u"Remix alp", u"alpine", u"Alpaca"}), false);
    box.computeMatches();
    EXPECT_EQ(best(box), u"Alpaca");
    box.setObjectList(objects({u"Remix alp", u"Mix alp"}), false);
    box.computeMatches();
    EXPECT_EQ(best(box), u"Mix alp");
}

TEST(ObjectBoxMatching, WithSeveralTermsTheTextWhereTheLowestTermComesFirstIsBest)
{
    ObjectBoxControl box;
    // "x alp eta": alp comes first (term 1); "eta alp": eta at 0 (term 0);
    // "Beta alpha": eta first at 1 (term 0, not at the start).
    box.setObjectList(objects({u"x alp eta", u"Beta alpha", u"eta alp"}), false);
    box.setTextString(u"eta alp");
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"Beta alpha", u"eta alp", u"x alp eta"}));
    EXPECT_EQ(best(box), u"eta alp");
    // Without a text starting with a term, the first in the collation of
    // those where term 0 comes first.
    box.setObjectList(objects({u"x alp eta", u"Zeta alp", u"Beta alpha"}), false);
    box.computeMatches();
    EXPECT_EQ(best(box), u"Beta alpha");
    box.setObjectList(objects({u"x alp eta"}), false);
    box.computeMatches();
    EXPECT_EQ(best(box), u"x alp eta");
}

TEST(ObjectBoxMatching, TermsSplitAtSpacesAndQuotes)
{
    struct Case {
        const char16_t* text;
        Texts terms;
    };
    const Case cases[] = {
        {u"ab cd", {u"ab", u"cd"}},
        {u"  ab   cd  ", {u"ab", u"cd"}},
        {u"\"ab cd\" ef", {u"ab cd", u"ef"}},
        // A quote ends the word running into it; either kind closes.
        {u"ab\"cd ef'gh", {u"ab", u"cd ef", u"gh"}},
        // The whole text in one pair of the same quote.
        {u"'ab \"cd'", {u"ab \"cd"}},
        // An unclosed phrase and what follows it are dropped.
        {u"ab \"cd ef", {u"ab"}},
        {u"''", {}},
        {u"' '", {u" "}},
        {u"'", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const std::vector<Hcy::GP::String> terms = ObjectBoxControl::splitTerms(c.text);
        EXPECT_EQ(Texts(terms.begin(), terms.end()), c.terms);
    }
}

TEST(ObjectBoxMatching, CaseSensitivityPrefixesAndFinding)
{
    EXPECT_EQ(ObjectBoxControl::commonPrefixLength(u"Alpha", u"ALPs", false), 3);
    EXPECT_EQ(ObjectBoxControl::commonPrefixLength(u"Alpha", u"ALPs", true), 1);
    EXPECT_EQ(ObjectBoxControl::commonPrefixLength(u"", u"a", false), 0);
    EXPECT_EQ(ObjectBoxControl::findTerm(u"Beta alpha", u"ALP", false), 5);
    EXPECT_EQ(ObjectBoxControl::findTerm(u"Beta alpha", u"ALP", true), -1);
    EXPECT_EQ(ObjectBoxControl::findTerm(u"ab", u"abc", false), -1);

    ObjectBoxControl box;
    box.setObjectList(objects({u"Beta alpha", u"alphabet", u"Alpha"}), false);
    box.setCaseSensitive(true);
    box.setTextString(u"alp");
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"alphabet"}));
    box.setSubstringMatching(true);
    box.setTextString(u"Alp");
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"Alpha"}));
}

TEST(ObjectBoxMatching, ASortedProviderKeepsItsOwnOrder)
{
    ObjectBoxControl box;
    box.setObjectList(objects({u"alpha 2", u"Alpha 1", u"beta"}), true);
    box.setTextString(u"alp");
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"alpha 2", u"Alpha 1"}));
    EXPECT_EQ(box.bestMatch(), 1);
    box.listProvider().setSorted(false);
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"Alpha 1", u"alpha 2"}));
    EXPECT_EQ(box.bestMatch(), 0);
}

TEST(ObjectBoxMatching, APresetListIsShownOnceAsItIs)
{
    ObjectBoxControl box;
    box.setObjectList(objects({u"a", u"b", u"c"}), false);
    // Indices outside the provider are left out.
    box.setPresetList({2, 7, 0, -1});
    box.computeMatches();
    EXPECT_EQ(offered(box), (Texts{u"c", u"a"}));
    EXPECT_EQ(box.bestMatch(), 0);
    EXPECT_TRUE(box.presetShown());
    EXPECT_TRUE(box.presetList().empty());
    box.computeMatches();
    EXPECT_TRUE(box.matches().empty());
    EXPECT_FALSE(box.presetShown());
    // Only presets outside the provider: nothing, and no best row.
    box.setPresetList({9});
    box.computeMatches();
    EXPECT_TRUE(box.matches().empty());
    EXPECT_EQ(box.bestMatch(), -1);
}

TEST(ObjectBoxMatching, WithoutObjectsNothingMatchesAndThePresetsGo)
{
    ObjectBoxControl box;
    box.setTextString(u"a");
    box.setPresetList({0});
    box.computeMatches();
    EXPECT_TRUE(box.matches().empty());
    EXPECT_TRUE(box.presetList().empty());
    EXPECT_EQ(box.bestObject(), -1);
    box.setObjectList({}, false);
    box.setPresetList({0});
    box.computeMatches();
    EXPECT_TRUE(box.matches().empty());
    EXPECT_TRUE(box.presetList().empty());
}

// ---- the box at work in a window's form ------------------------------------------------

constexpr uint32_t kGlyphs = 302; // 6 x 12 cells
constexpr uint32_t kFont = 7;
constexpr int32_t kAreaWidth = 200, kAreaHeight = 120;

// A window's form manager without a window.
class BoxWindow : public Hcy::TKL::FormManager {
public:
    Hcy::TKL::ResourceManager* resources = nullptr;
    Hcy::TKL::ResourceManager* getResourceManager() const override { return resources; }
};

class ObjectBoxAtWork : public ToolkitResources::ModuleFixture, public Hcy::TKL::ControlListener {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        window.resources = &manager;
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{kAreaWidth, kAreaHeight});
        form->updateBackground();
        window.addForm(form.get(), 0, 0, kAreaWidth, kAreaHeight, true);
        auto made = std::make_unique<ObjectBoxControl>();
        made->setId(4);
        made->setRect(Hcy::UIA::Rect{10, 10, 110, 30});
        box = static_cast<ObjectBoxControl*>(form->addControl(std::move(made)));
        box->setFont(kFont);
        box->dropDown().setFont(kFont);
        box->setObjectList(objects({u"Beta alpha", u"alphabet", u"Alpha"}), false);
        box->addListener(this);
    }
    void TearDown() override
    {
        if (box) {
            box->removeListener(this);
            box->closeDropDown();
        }
        window.removeAllForms();
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        heard.push_back(type);
        if (type == Hcy::TKL::EventValueChanged && event) {
            committed.push_back(static_cast<Hcy::TKL::TextCommitEvent*>(event)->text);
            bestAtCommit = box->bestObject();
        }
        return false;
    }
    int count(int32_t type) const { return int(std::count(heard.begin(), heard.end(), type)); }
    void startEditing()
    {
        box->setTextString(u"");
        ASSERT_TRUE(box->beginEdit(Hcy::UIA::Point{11, 11}));
        heard.clear();
    }
    bool key(uint32_t code)
    {
        Hcy::UIA::KeyEvent event;
        event.keyCode = code;
        event.firstPress = true;
        return box->handleEvent(Hcy::UIA::EventKeyDown, &event);
    }
    void type(const char16_t* units)
    {
        for (const char16_t* u = units; *u; ++u) {
            char16_t event[2] = {*u, 0};
            box->handleEvent(Hcy::UIA::EventChar, event);
        }
    }
    void mouse(int32_t action, int32_t x, int32_t y)
    {
        Hcy::UIA::MouseEvent event;
        event.x = x, event.y = y, event.action = action;
        box->handleEvent(Hcy::UIA::EventMouse, &event);
    }
    // The captions the drop-down's list shows, and its selected row.
    Texts shown() const
    {
        Texts out;
        Hcy::TKL::DETAIL::ListControlBase* list = box->dropDownList();
        if (!list) return out;
        for (int32_t row = 0; row < list->getRowCount(); ++row) {
            const Hcy::TKL::DETAIL::MenuEntry* entry = box->dropDown().entryAt({row});
            out.push_back(entry ? Hcy::TKL::DETAIL::menuEntryCaption(*entry) : u"<none>");
        }
        return out;
    }
    int32_t selectedRow() const
    {
        Hcy::TKL::DETAIL::ListControlBase* list = box->dropDownList();
        if (!list) return -2;
        for (int32_t row = 0; row < list->getRowCount(); ++row)
            if (list->isRowSelected(row)) return row;
        return -1;
    }
    // The drop-down's rectangle in the window.
    Hcy::UIA::Rect dropDownRect() const { return box->dropDown().getRect(); }

    Hcy::TKL::ResourceManager manager;
    BoxWindow window;
    std::unique_ptr<Hcy::TKL::Form> form;
    ObjectBoxControl* box = nullptr;
    std::vector<int32_t> heard;
    Texts committed;
    int32_t bestAtCommit = -2;
};

TEST_F(ObjectBoxAtWork, TypingOffersTheMatchesAndTheArrowsMoveTheBestRow)
{
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    EXPECT_TRUE(window.overlayForm().isVisible());
    EXPECT_EQ(shown(), (Texts{u"Alpha", u"alphabet"}));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(box->getText(), u"alp") << "the typed text is not replaced";
    EXPECT_TRUE(key(ObjectBoxControl::KeyDown));
    EXPECT_EQ(box->bestMatch(), 1);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(key(ObjectBoxControl::KeyDown)) << "consumed at the last row too";
    EXPECT_EQ(box->bestMatch(), 1);
    EXPECT_TRUE(key(ObjectBoxControl::KeyUp));
    EXPECT_TRUE(key(ObjectBoxControl::KeyUp));
    EXPECT_EQ(box->bestMatch(), 0);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_TRUE(key(ObjectBoxControl::KeyDown));
    // Enter closes the drop-down and commits with the best row at hand.
    EXPECT_TRUE(key(ObjectBoxControl::KeyEnter));
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_FALSE(window.overlayForm().isVisible());
    EXPECT_EQ(committed, (Texts{u"alp"}));
    EXPECT_EQ(bestAtCommit, 1) << "alphabet";
    EXPECT_EQ(box->state(), ObjectBoxControl::Idle);
    // A text without matches closes the drop-down.
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    type(u"x");
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_EQ(box->dropDown().childCount({}), 0) << "the entries go with the level";
}

TEST_F(ObjectBoxAtWork, EscKeepsTheTypedTextAndEndsTheEditWithoutACommit)
{
    box->setTextString(u"old");
    ASSERT_TRUE(box->beginEdit(Hcy::UIA::Point{11, 11}));
    heard.clear();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    EXPECT_TRUE(key(ObjectBoxControl::KeyEsc));
    EXPECT_EQ(box->getText(), u"alp");
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_EQ(box->state(), ObjectBoxControl::Idle);
    EXPECT_EQ(count(Hcy::TKL::EventValueChanged), 0);
    // The edit's end is told, so the next edit is told to begin again.
    EXPECT_EQ(count(Hcy::TKL::EventTouchEnd), 1);
    ASSERT_TRUE(box->beginEdit(Hcy::UIA::Point{11, 11}));
    EXPECT_EQ(count(Hcy::TKL::EventTouchBegin), 1);
}

TEST_F(ObjectBoxAtWork, WithoutAProviderTheBoxIsAPlainTextField)
{
    box->setObjectProvider(nullptr);
    startEditing();
    type(u"alp");
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_FALSE(window.overlayForm().isVisible());
    EXPECT_EQ(box->getText(), u"alp");
    EXPECT_TRUE(key(ObjectBoxControl::KeyEnter));
    EXPECT_EQ(committed, (Texts{u"alp"}));
    EXPECT_EQ(bestAtCommit, -1);
}

TEST_F(ObjectBoxAtWork, AChosenEntryBecomesTheBestMatchAndCommits)
{
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    // Each entry carries its row: choosing the second takes the second.
    box->dropDown().choose({1});
    EXPECT_EQ(committed, (Texts{u"alp"}));
    EXPECT_EQ(bestAtCommit, 1);
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_FALSE(window.overlayForm().isVisible());

    // Paths that name no row of the drop-down are ignored.
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    for (const Hcy::TKL::DETAIL::MenuPath& path :
         {Hcy::TKL::DETAIL::MenuPath{}, Hcy::TKL::DETAIL::MenuPath{7}, Hcy::TKL::DETAIL::MenuPath{-1},
          Hcy::TKL::DETAIL::MenuPath{1, 0}}) {
        Hcy::TKL::MenuPathEvent record;
        record.path = path;
        box->dropDown().notifyListeners(Hcy::TKL::PopupMenuControlBase::EventEntryHighlighted, &record);
        box->dropDown().notifyListeners(Hcy::TKL::PopupMenuControlBase::EventEntryChosen, &record);
        box->dropDown().choose(path);
    }
    EXPECT_EQ(box->bestMatch(), 0);
    EXPECT_TRUE(box->isDropDownOpen());
    EXPECT_EQ(count(Hcy::TKL::EventValueChanged), 0);
    // A highlight that moves in the list moves the best match.
    Hcy::TKL::MenuPathEvent record;
    record.path = {1};
    box->dropDown().notifyListeners(Hcy::TKL::PopupMenuControlBase::EventEntryHighlighted, &record);
    EXPECT_EQ(box->bestMatch(), 1);
}

TEST_F(ObjectBoxAtWork, FocusLossCommitsTheTypedTextUnlessTheDropDownIsOpen)
{
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    box->keyboardControlLost();
    EXPECT_EQ(count(Hcy::TKL::EventValueChanged), 0);
    EXPECT_EQ(box->state(), ObjectBoxControl::Editing);
    type(u"x");
    ASSERT_FALSE(box->isDropDownOpen());
    box->keyboardControlLost();
    EXPECT_EQ(committed, (Texts{u"alpx"}));
}

TEST_F(ObjectBoxAtWork, AClickIntoTheBoxMatchesAgainAndAPresetListShowsOnce)
{
    box->setTextString(u"alp");
    heard.clear();
    // A click into the box starts editing and offers the text's matches.
    mouse(Hcy::UIA::MouseDown, 20, 15);
    mouse(Hcy::UIA::MouseUp, 20, 15);
    EXPECT_EQ(box->state(), ObjectBoxControl::Editing);
    ASSERT_TRUE(box->isDropDownOpen());
    EXPECT_EQ(shown(), (Texts{u"Alpha", u"alphabet"}));
    box->closeDropDown();

    // A click into the box shows the preset list as it is, once.
    box->setTextString(u"");
    box->setPresetList({2, 0});
    mouse(Hcy::UIA::MouseDown, 20, 15);
    box->setPresetList({2, 0});
    mouse(Hcy::UIA::MouseUp, 20, 15);
    // The release clears the presets before the update: nothing to show.
    EXPECT_FALSE(box->isDropDownOpen());
    EXPECT_EQ(box->state(), ObjectBoxControl::Editing);
    box->setPresetList({2, 0});
    box->updateDropDown();
    ASSERT_TRUE(box->isDropDownOpen());
    EXPECT_EQ(shown(), (Texts{u"Alpha", u"Beta alpha"}));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_TRUE(box->presetShown());
    // A typed line break changes nothing in a single-line field, and only a
    // change would match again: the presets stay.
    char16_t lineBreak[] = u"\r";
    box->handleEvent(Hcy::UIA::EventChar, lineBreak);
    EXPECT_TRUE(box->isDropDownOpen());
    EXPECT_TRUE(box->presetShown());
    // A key while the presets show matches the text again, even one the
    // field does not take (Right at the end).
    EXPECT_FALSE(key(ObjectBoxControl::KeyRight));
    EXPECT_FALSE(box->isDropDownOpen());
}

// Objects with row icons, in their own order.
class IconObjects : public Hcy::TKL::ObjectProvider {
public:
    const Hcy::GP::String& getObjectText(int32_t index) const override { return texts[size_t(index)]; }
    int32_t getObjectCount() const override { return int32_t(texts.size()); }
    bool isSorted() const override { return true; }
    int32_t getIconA(int32_t index) const override { return 10 + index; }
    int32_t getIconB(int32_t index) const override { return index == 1 ? -1 : 20 + index; }
    std::vector<Hcy::GP::String> texts{u"zeta", u"alpha", u"alpine", u"alps"};
};

// The list a factory makes: the standard menu list keeping the icons it is
// given.
class IconList : public Hcy::TKL::DETAIL::StandardMenuControl {
public:
    IconList(Hcy::TKL::PopupMenuControlBase& popup, const Hcy::TKL::DETAIL::MenuPath& path,
             std::vector<std::pair<int32_t, int32_t>>& icons)
        : StandardMenuControl(popup, path), m_icons(icons)
    {
    }
    bool setRowIcon1(int32_t row, int32_t index) override
    {
        m_icons.emplace_back(row, index);
        return true;
    }
    bool setRowIcon2(int32_t row, int32_t index) override
    {
        m_icons.emplace_back(row, 100 + index);
        return true;
    }

private:
    std::vector<std::pair<int32_t, int32_t>>& m_icons;
};

TEST_F(ObjectBoxAtWork, AListFactoryMakesTheDropDownsListAndGetsEachRowsIcons)
{
    IconObjects icons;
    box->setObjectProvider(&icons);
    std::vector<std::pair<int32_t, int32_t>> given;
    int made = 0;
    box->dropDown().setListFactory([&](Hcy::TKL::PopupMenuControlBase& popup, const Hcy::TKL::DETAIL::MenuPath& path) {
        ++made;
        return std::make_unique<IconList>(popup, path, given);
    });
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    EXPECT_GE(made, 1);
    EXPECT_NE(dynamic_cast<IconList*>(box->dropDownList()), nullptr);
    // Objects 1, 2, 3 in the provider's order (it is sorted).
    EXPECT_EQ(shown(), (Texts{u"alpha", u"alpine", u"alps"}));
    using Icons = std::vector<std::pair<int32_t, int32_t>>;
    const Icons expected{{0, 11}, {0, 99}, {1, 12}, {1, 122}, {2, 13}, {2, 123}};
    ASSERT_GE(given.size(), 6u);
    EXPECT_EQ(Icons(given.end() - 6, given.end()), expected);
    box->closeDropDown();
    box->setObjectProvider(nullptr);
}

TEST_F(ObjectBoxAtWork, DetachingTheBoxClosesTheDropDown)
{
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    box->removeListener(this);
    form->deleteControl(4);
    box = nullptr;
    EXPECT_FALSE(window.overlayForm().isVisible());
    EXPECT_EQ(window.overlayForm().findControl(Hcy::TKL::PopupMenuControlBase::kControlId), nullptr);
}

// Where the drop-down goes in the window's area (200 x 120): under the box,
// moved left at the right edge, above the box near the bottom, cut when it
// fits neither way.
TEST_F(ObjectBoxAtWork, TheDropDownFitsTheWindowsArea)
{
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    const Hcy::UIA::Rect free = dropDownRect();
    EXPECT_EQ(free.left, 10);
    EXPECT_EQ(free.top, 30);
    const int32_t w = free.width(), h = free.height();
    ASSERT_GT(w, 30);
    ASSERT_GT(h, 20);
    ASSERT_LT(h, 50);
    struct Case {
        const char* name;
        Hcy::UIA::Rect box;
        Hcy::UIA::Point offset;
        int32_t flip;
        Hcy::UIA::Rect expected;
        // Cut shorter than its rows: widened by the bar that appears.
        bool bar = false;
    };
    const Case cases[] = {
        {"under the box, at the offset", {10, 10, 110, 30}, {5, 2}, 0, {15, 32, 15 + w, 32 + h}},
        {"moved left at the right edge", {190 - w / 2, 10, 200, 30}, {0, 0}, 0, {200 - w, 30, 200, 30 + h}},
        {"above the box near the bottom", {10, 100, 110, 118}, {0, 0}, 0, {10, 100 - h, 10 + w, 100}},
        {"above, with the flip offset", {10, 100, 110, 118}, {0, 0}, 3, {10, 103 - h, 10 + w, 100}, true},
        // Room for it from the box's top but not from its bottom: above.
        {"a box's height from the bottom", {10, 120 - h - 10, 110, 120 - h + 10}, {0, 0}, 0,
         {10, 120 - 2 * h - 10, 10 + w, 120 - h - 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box->setRect(c.box);
        box->setDropDownOffset(c.offset.x, c.offset.y);
        box->setFlipOffset(c.flip);
        box->updateDropDown();
        ASSERT_TRUE(box->isDropDownOpen());
        const Hcy::UIA::Rect r = dropDownRect();
        Hcy::TKL::DETAIL::ListControlBase* list = box->dropDownList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->verticalBarShown(), c.bar);
        const int32_t bar = c.bar ? list->rectOf(Hcy::TKL::DETAIL::ScrollablePane::VerticalTrack).width() : 0;
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right + bar);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        EXPECT_LE(r.right, kAreaWidth);
        EXPECT_LE(r.bottom, kAreaHeight);
        EXPECT_EQ(selectedRow(), box->bestMatch());
    }
}

// A box in a form hosted by a sub-form opens its drop-down under itself in
// the window's coordinates.
TEST_F(ObjectBoxAtWork, ABoxInASubFormOpensUnderItselfInTheWindow)
{
    auto host = std::make_unique<Hcy::TKL::SubFormControl>();
    host->setId(9);
    host->setRect(Hcy::UIA::Rect{60, 40, 180, 100});
    auto* sub = static_cast<Hcy::TKL::SubFormControl*>(form->addControl(std::move(host)));
    Hcy::TKL::Form* inner = sub->hostedForm();
    ASSERT_NE(inner, nullptr);
    auto made = std::make_unique<ObjectBoxControl>();
    made->setId(1);
    made->setRect(Hcy::UIA::Rect{5, 5, 105, 25});
    auto* nested = static_cast<ObjectBoxControl*>(inner->addControl(std::move(made)));
    nested->setFont(kFont);
    nested->dropDown().setFont(kFont);
    nested->setObjectList(objects({u"Beta alpha", u"alphabet", u"Alpha"}), false);
    ASSERT_TRUE(nested->beginEdit(Hcy::UIA::Point{6, 6}));
    for (char16_t c : std::u16string(u"alp")) {
        char16_t typed[2] = {c, 0};
        nested->handleEvent(Hcy::UIA::EventChar, typed);
    }
    ASSERT_TRUE(nested->isDropDownOpen());
    const Hcy::UIA::Rect r = nested->dropDown().getRect();
    EXPECT_EQ(r.left, 65);
    EXPECT_EQ(r.top, 65);
    nested->closeDropDown();
}

// A list longer than the room either way stays under the box, cut at the
// area's bottom, with its bar beside full-width rows and the best row in
// view.
TEST_F(ObjectBoxAtWork, ALongListIsCutAtTheBottomWithItsBestRowInView)
{
    std::vector<Hcy::GP::String> many;
    for (int i = 0; i < 40; ++i) many.push_back(Hcy::GP::String(u"alp ") + char16_t(u'A' + (39 - i) % 26) + char16_t(u'a' + i % 26));
    many.push_back(u"alp");
    box->setObjectList(many, false);
    box->setRect(Hcy::UIA::Rect{10, 10, 110, 30});
    startEditing();
    type(u"alp");
    ASSERT_TRUE(box->isDropDownOpen());
    const Hcy::UIA::Rect r = dropDownRect();
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.bottom, kAreaHeight);
    EXPECT_LE(r.right, kAreaWidth);
    Hcy::TKL::DETAIL::ListControlBase* list = box->dropDownList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->verticalBarShown());
    EXPECT_EQ(selectedRow(), box->bestMatch());
    EXPECT_EQ(box->bestObject(), 40) << "the exact match";
    // The best row (the exact match, first in the collation) is in view; so is
    // a row far down after Down keys.
    for (int i = 0; i < 30; ++i) key(ObjectBoxControl::KeyDown);
    EXPECT_EQ(box->bestMatch(), 30);
    const Hcy::UIA::Rect cell = list->getCellRect(30, 0);
    const int32_t top = cell.top + list->offsetY();
    EXPECT_GE(top, 0);
    EXPECT_LE(top + cell.height(), list->viewport().height());
}

// The record is exactly the text edit's: read from bytes written here, and
// written back to the same bytes, under the box's own type name.
TEST_F(ObjectBoxAtWork, TheRecordIsTheTextEditsRecord)
{
    FormRecords::Common c;
    c.right = 80, c.bottom = 20;
    FormRecords::Writer w;
    w.append(FormRecords::common(c)).u32(6).append(
        FormRecords::textPanel(FormRecords::panel(1, 0xFF202020), "kept", kFont, {2, 1, 2, 1}));
    w.u8(0).u8(0).u8(0).u8(0).u8(0);
    ObjectBoxControl read;
    {
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(read.read(in.stream()));
    }
    EXPECT_EQ(read.getText(), u"kept");
    EXPECT_EQ(read.textPanel().colour(), 0xFF202020u);
    EXPECT_EQ(read.typeName(), "ObjectBoxControl");
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return read.write(s); }), w.bytes);
    // A box made in code: the solid grey panel on layer 0.
    ObjectBoxControl made;
    EXPECT_EQ(made.textPanel().type(), 1u);
    EXPECT_EQ(made.textPanel().colour(), ObjectBoxControl::kPanelColour);
    EXPECT_EQ(made.layer(), 0u);
}

} // namespace ObjectBoxTests
