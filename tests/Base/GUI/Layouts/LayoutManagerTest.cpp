// The layout manager: the built-in document, the layouts in the settings
// (the current texts and the older basE91 form), the preferences'
// operations with what their observers hear, selection with the decks'
// state, and the layout properties it keeps in step.

#include "Base/GUI/Layouts/LayoutManager.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Base91Codec.h"
#include "Base/Utils/Log.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// Writes every callback as text into one list, so a single comparison checks the kind, the
// arguments and the order across different callbacks. Tests clear the list between steps.
class Recorder : public LayoutMgrSink {
public:
    void layoutChanged(int32_t id, const String& name) override
    {
        events.push_back("changed " + std::to_string(id) + " " + Hcy::GP::toUtf8(name));
    }
    void userLayoutCountChanged(int32_t count) override { events.push_back("count " + std::to_string(count)); }
    void layoutAdded(int32_t id) override { events.push_back("added " + std::to_string(id)); }
    void layoutsReloaded() override { events.push_back("reloaded"); }
    std::vector<std::string> events;
};

// Counts placements and ignores where they go. The count runs on over several passes, so a test
// that wants one pass sets it to 0 first.
class NullTarget : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot&, int32_t, int32_t, int32_t, int32_t, bool) override { ++placed; }
    void finishPlacement() override {}
    int placed = 0;
};

// Deck state the test can set by hand. Decks are indexed 0 to 3 and pairs 0 to 1, with deck A at 0
// and pair A/B at 0; the indexes are not checked. Turning haveFlavor off makes deckFlavor fail and
// leave its output alone, while deckSize succeeds in every case.
class Decks : public LayoutDeckControls {
public:
    bool deckFlavor(int32_t deck, int32_t& flavor) const override
    {
        if (!haveFlavor) return false;
        flavor = flavors[deck];
        return true;
    }
    bool deckSize(int32_t pair, int32_t& size) const override
    {
        size = sizes[pair];
        return true;
    }
    void allowLargeDeckSizes(int32_t pair, bool allow) override { allowed[pair] = allow; }
    bool haveFlavor = true;
    int32_t flavors[4] = {0, 0, 0, 0};
    int32_t sizes[2] = {0, 0};
    // Starts as true, so a false proves that the manager called allowLargeDeckSizes, whereas a
    // true may also mean that no call came.
    bool allowed[2] = {true, true};
};

// A missing key and an empty list both come back as an empty vector, so a size check cannot tell
// them apart.
std::vector<String> list(const SettingsStore& store, const char* key)
{
    SettingValue value;
    std::vector<String> out;
    if (store.getValue(key, value)) value.getStringList(out);
    return out;
}

// Gives an empty string for a missing key as well as for an empty text.
String text(const SettingsStore& store, const char* key)
{
    SettingValue value;
    return store.getValue(key, value) ? value.text() : String();
}

// Returns -99 for a missing key, a value none of the tests store. A check that a version is not 1
// therefore also passes when no version was written.
int32_t number(const SettingsStore& store, const char* key)
{
    SettingValue value;
    return store.getValue(key, value) ? value.intValue() : -99;
}

// basE91 of the bytes, as text.
String base91(const std::string& bytes)
{
    std::vector<uint8_t> in(bytes.begin(), bytes.end());
    Hcy::GP::MemoryStorage input;
    input.attach(Hcy::GP::StorageModeRead, in.data(), uint32_t(in.size()));
    Hcy::GP::MemoryStorage output;
    // The output starts at 64 bytes and has to grow with the input, which reaches more than 10 MB
    // in one test.
    output.allocateGrowing(Hcy::GP::StorageModeReadWrite, 64, 1.5f);
    Base91Codec codec;
    const uint32_t count = codec.encode(input, output);
    // Only the count that encode returns marks the end of the text, since the storage may be
    // larger than what was written. basE91 is plain ASCII, so each byte becomes one character.
    return W(std::string(reinterpret_cast<const char*>(output.data()), count));
}

// The manager is given pointers to target and decks. Both are members of the fixture and TearDown
// destroys the manager before they go. A test that creates a second manager has to hand over the
// target again, as the new one knows nothing of the first one's helpers.
class LayoutManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    void SetUp() override
    {
        initSettingsRegistry();
        manager = LayoutManager::create(Hcy::GP::FileName(W("/root/Sorvane Layouts.xml")),
                                        Hcy::GP::FileName(W("/root/Sorvane LayoutFactories.xml")));
        manager->setPanelFormManager(&target);
        manager->setDeckControls(&decks);
    }
    void TearDown() override { LayoutManager::destroyInstance(); }
    LayoutManager* manager = nullptr;
    NullTarget target;
    Decks decks;
};

// Base names without the deck letter. The test adds " A" to " D", so "Deck Small" stands for "Deck
// Small A" up to "Deck Small D", and the 17 names give 68 cells to look up.
const char* const kTemplates[] = {"Deck Full",
                                  "Deck Full Sample",
                                  "Deck Full Direct Thru",
                                  "Deck Full Live Input",
                                  "Deck Advanced Area",
                                  "Deck Sample Advanced Area",
                                  "Deck Dummy Advanced Area",
                                  "Deck Essential",
                                  "Deck Full Essential Sample",
                                  "Deck Small",
                                  "Deck Small Sample",
                                  "Deck Small Direct Thru",
                                  "Deck Small Live Input",
                                  "Deck Micro",
                                  "Deck Micro Sample",
                                  "Deck Micro Direct Thru",
                                  "Deck Micro Live Input"};

} // namespace

TEST_F(LayoutManagerTest, TheBuiltInDocumentHoldsItsTemplatesAttributesAndEveryNamedCell)
{
    ASSERT_TRUE(manager->hasReference());
    const Layout& builtIn = manager->reference();
    EXPECT_EQ(Hcy::GP::toUtf8(builtIn.name), "default layout");
    EXPECT_FALSE(builtIn.factory);
    // The templates, instantiated once per deck.
    for (const char* name : kTemplates)
        for (const char* deck : {" A", " B", " C", " D"})
            EXPECT_NE(builtIn.root.findByName(W(std::string(name) + deck)), nullptr) << name << deck;
    const std::vector<std::pair<const char*, int32_t>> attributes = {
        {"Browser Preview Player", 1}, {"Deck Label Down Left", 0}, {"Deck Label Down Mid", 1},
        {"Deck Label Dwon Right", 2}, {"Deck Label Mid Left", 0},   {"Deck Label Mid Mid", 1},
        {"Deck Label Mid Right", 2},  {"Deck Label Up Left", 0},    {"Deck Label Up Mid", 1},
        {"Deck Label Up Right", 2},   {"Show Browser Cover Art", 1}, {"Show Browser Info", 1},
        {"Show Browser Preview Player", 1}, {"Show Browser Search", 1}, {"Show Browser Shortcuts", 1},
        {"Show Browser Status Bar", 1}, {"Show Browser Tree", 0},  {"Show Info Window", 1},
        {"Show Info Window Mode", 0}};
    // The equal count together with the lookup of each listed name makes this an exact match: an
    // attribute added to the document fails here until it is listed too.
    EXPECT_EQ(builtIn.attributes.size(), attributes.size());
    for (const auto& [name, value] : attributes) {
        ASSERT_TRUE(builtIn.attributes.count(W(name))) << name;
        EXPECT_EQ(builtIn.getAttribute(W(name)), value) << name;
    }
    // Every cell a property names exists in the tree.
    for (const auto& [id, property] : builtIn.properties())
        for (const String& cell : property->cellNames())
            EXPECT_NE(builtIn.root.findByName(cell), nullptr) << id << " " << Hcy::GP::toUtf8(cell);
    // The outline's cells and sizes.
    const LayoutSlot& root = builtIn.root;
    EXPECT_EQ(Hcy::GP::toUtf8(root.name), "Main GUI Slot");
    EXPECT_EQ(root.formId, 117);
    EXPECT_EQ(root.kind, LayoutSlot::kHorizontal);
    const LayoutSlot* normal = root.findByName(u"Main GUI Slot Normal");
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getMinimumSize().width, 1018);
    // A missing cell gives -1, which fails the comparisons below with a readable number instead of
    // reading through a null pointer.
    const auto heightOf = [&](const char* name) {
        const LayoutSlot* s = root.findByName(W(name));
        return s ? s->getMinimumSize().height : -1;
    };
    EXPECT_EQ(heightOf("Header Area"), 33);
    EXPECT_EQ(heightOf("Master Area"), 83);
    EXPECT_EQ(heightOf("Crossfader"), 44);
    EXPECT_GE(heightOf("Browser"), 65);
    EXPECT_EQ(root.findByName(u"Master Area")->level, 3);
    EXPECT_EQ(root.findByName(u"Crossfader")->level, 2);
    EXPECT_EQ(root.findByName(u"Crossfader")->formId, 620);
    EXPECT_EQ(root.findByName(u"Browser")->formId, 56);
    EXPECT_FALSE(root.findByName(u"Main GUI Slot Max Browser")->visible);
    EXPECT_EQ(root.findByName(u"Deck Micro Cover A")->formId, 765);
    EXPECT_EQ(root.findByName(u"Deck Micro A")->formId, -1);
    {
        // updateSizes changes the tree, and the reference is const, so it runs on a copy. What it
        // computes from the cells must equal what the size getters report.
        LayoutSlot tree = builtIn.root;
        tree.updateSizes();
        EXPECT_EQ(tree.computedMinimum(), tree.getMinimumSize());
        EXPECT_EQ(tree.computedMaximum(), tree.getMaximumSize());
    }
    // The window's first size holds it: 1024 wide.
    EXPECT_EQ(builtIn.getMinimumSize().width, 1024);
    EXPECT_LE(builtIn.getMinimumSize().height, 590);

    // What the properties read from it, and applying those values changes
    // no cell: the document and the table agree.
    Layout layout = builtIn;
    // A fresh set holds 0 for each property, so the non-zero values expected below can only come
    // from the layout's cells and attributes.
    LayoutPropertySet read;
    read.readAllFrom(layout);
    const std::vector<std::pair<int32_t, int32_t>> readValues = {
        {1, 1}, {2, 0}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {19, 0}, {22, 0}, {25, 1},
        {26, 1}, {27, 1}, {28, 1}, {29, 0}, {50, 0}, {51, 1}, {52, 1}, {53, 1}, {54, 1}, {55, 1}};
    for (const auto& [id, value] : readValues) EXPECT_EQ(read.getValue(id), value) << id;
    // Name and visibility are kept in traversal order rather than in a map, so two cells with the
    // same name are still compared one by one.
    std::vector<std::pair<std::string, bool>> before;
    layout.root.forEach([&](const LayoutSlot& s) { before.emplace_back(Hcy::GP::toUtf8(s.name), s.visible); });
    // If reading and applying disagreed for one property, writing a layout's own values back to it
    // would show or hide cells that nobody had touched.
    read.applyAllTo(layout);
    std::vector<std::pair<std::string, bool>> after;
    layout.root.forEach([&](const LayoutSlot& s) { after.emplace_back(Hcy::GP::toUtf8(s.name), s.visible); });
    EXPECT_EQ(before, after);
}

TEST_F(LayoutManagerTest, EmptySettingsGiveTheDefaultLayoutsWhichSurviveASaveAndALoad)
{
    Recorder sink;
    manager->addSink(&sink);
    SettingsStore store;
    // An empty store counts as a successful load, unlike a store whose text cannot be read,
    // although both end with the same two default layouts.
    EXPECT_TRUE(manager->loadFromSettings(store));
    EXPECT_EQ(sink.events, std::vector<std::string>{"reloaded"});
    ASSERT_EQ(manager->getLayoutCount(), 2);
    EXPECT_EQ(manager->getCurrentLayoutId(), 0);
    EXPECT_FALSE(manager->isFactoryLayoutAt(0));
    EXPECT_TRUE(manager->isFactoryLayoutAt(1));
    // Positions and ids differ. User layouts count up from id 0 and factory layouts count down
    // from -1, so position 1 here holds id -1.
    EXPECT_EQ(manager->getLayoutIdAt(1), -1);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "default layout");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(-1)), "default layout");
    EXPECT_EQ(manager->countUserLayouts(), 1);

    // A changed value, a new layout with blanks and a backslash in its name.
    manager->setPropertyValue(LP_ID_CROSSFADER, 0);
    ASSERT_TRUE(manager->duplicateLayout(0, 1));
    ASSERT_TRUE(manager->renameLayout(1, u"My layout\\1"));
    // The qualified call picks the setValue of the base class, which takes the layout whose cells
    // it should change. Layout 1 is not the current one, so the manager's setPropertyValue would
    // not reach it.
    manager->findLayoutById(1)->LayoutPropertySet::setValue(LP_ID_DECK_SIZE_AB, 3, manager->findLayoutById(1));
    ASSERT_TRUE(manager->saveToSettings(store));
    EXPECT_EQ(number(store, LayoutManager::kVersionKey), 1);
    const std::vector<String> users = list(store, LayoutManager::kUserLayoutsKey);
    ASSERT_EQ(users.size(), 2u);
    // The text is a list of tokens split at blanks, so a blank in the name is written as \w and a
    // backslash as \b. After the name come the id 1, the factory flag 0 and then pairs of property
    // id and value, the first being property 1.
    EXPECT_EQ(Hcy::GP::toUtf8(users[1]).rfind("My\\wlayout\\b1 1 0 1 ", 0), 0u) << Hcy::GP::toUtf8(users[1]);
    EXPECT_EQ(list(store, LayoutManager::kFactoryLayoutsKey).size(), 1u);

    // Read back by a manager of its own.
    LayoutManager::destroyInstance();
    manager = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
    manager->setPanelFormManager(&target);
    EXPECT_TRUE(manager->loadFromSettings(store));
    ASSERT_EQ(manager->getLayoutCount(), 3);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "My layout\\1");
    EXPECT_EQ(manager->findLayoutById(0)->getValue(LP_ID_CROSSFADER), 0);
    // The settings text holds values and no cells, so loading has to apply each value to a copy of
    // the built-in tree. Checking the value alone would miss a load that skipped that step.
    EXPECT_FALSE(manager->findLayoutById(0)->isSlotVisible(u"Crossfader")) << "the value applied to the tree";
    EXPECT_EQ(manager->findLayoutById(1)->getValue(LP_ID_DECK_SIZE_AB), 3);
    EXPECT_TRUE(manager->findLayoutById(1)->isSlotVisible(u"Deck Full Full Area A"));
    // The factory copy was never current: it still shows what the built-in
    // tree shows (the values saved with it are those of its tree).
    const Layout* factory = manager->findLayoutById(-1);
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->factory);
    for (const char* cell : {"Crossfader", "Master Area", "Mixer Separator Center", "Deck Advanced Cue A"})
        EXPECT_TRUE(factory->isSlotVisible(W(cell))) << cell;
}

TEST_F(LayoutManagerTest, TheOlderFormIsConvertedOntoTheBuiltInTreeAndWrittenAsVersionOne)
{
    // Covers the three kinds of entry: Factory="0", no Factory attribute, which counts as a user
    // layout, and Factory="1". The ids 7, 3 and 9 do not survive; the layouts are found below as
    // 0, 1 and -1.
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<Doc><ListOfLayouts CurrentUsedLayout="Club">
  <LayoutEntry Name="Club" Factory="0" ID="7" Attr1="Show Browser Info,0">
    <HMainContainer Name="Old" FormID="117" Order="0"><Slot Name="Crossfader" FormID="620" Order="0" Visible="0"/></HMainContainer>
  </LayoutEntry>
  <LayoutEntry Name="Home" ID="3"><HMainContainer Name="Old" FormID="117" Order="0"/></LayoutEntry>
  <LayoutEntry Name="Shipped" Factory="1" ID="9"><HMainContainer Name="Old" FormID="117" Order="0"/></LayoutEntry>
</ListOfLayouts></Doc>)";
    SettingsStore store;
    store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(0)), true);
    store.setValue(LayoutManager::kOldUserLayoutsKey, SettingValue(base91(document)), true);
    EXPECT_TRUE(manager->loadFromSettings(store));
    ASSERT_EQ(manager->getLayoutCount(), 3);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "Club");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "Home");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(-1)), "Shipped");
    // The built-in tree with the old layout's values applied.
    const Layout* club = manager->findLayoutById(0);
    // The old document has no such cell, so finding it proves that the old tree was dropped for
    // the built-in one.
    EXPECT_NE(club->root.findByName(u"Deck Area A"), nullptr);
    // The old tree's hidden Crossfader cell is read as property 15 with the value 0, and applying
    // that hides the cell of the same name in the new tree.
    EXPECT_FALSE(club->isSlotVisible(u"Crossfader"));
    // Comes from the attribute text "Show Browser Info,0", a name and a value split by a comma.
    // The built-in layout has 1 here, so the 0 must have been carried over.
    EXPECT_EQ(club->getValue(LP_ID_SHOW_BROWSER_INFO), 0);
    EXPECT_TRUE(text(store, LayoutManager::kOldUserLayoutsKey).empty()) << "emptied once read";

    manager->saveToSettings(store);
    EXPECT_EQ(number(store, LayoutManager::kVersionKey), 1);
    EXPECT_EQ(list(store, LayoutManager::kUserLayoutsKey).size(), 2u);
    const std::string clubText = Hcy::GP::toUtf8(list(store, LayoutManager::kUserLayoutsKey)[0]);
    // Id 0 and flag 0 follow the name, then property 1 begins the pairs. The old id 7 is not
    // written back.
    EXPECT_EQ(clubText.rfind("Club 0 0 1 ", 0), 0u) << clubText;
    EXPECT_NE(clubText.find(" 15 0 "), std::string::npos) << clubText;

    // basE91 garbage: nothing parses, the defaults.
    SettingsStore garbage;
    garbage.setValue(LayoutManager::kOldUserLayoutsKey, SettingValue(u"\u00ff~~ not basE91 ]]]"), true);
    // False reports the unreadable text, yet the defaults are installed, so a manager has layouts
    // to work with after a failed load too.
    EXPECT_FALSE(manager->loadFromSettings(garbage));
    ASSERT_EQ(manager->getLayoutCount(), 2);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "default layout");
}

TEST_F(LayoutManagerTest, AnOlderDocumentWithATenMegabyteAttributeIsRefusedForTheDefaults)
{
    // Two layouts that read well; the huge value sits in an attribute
    // nobody reads, so only the size of one value can refuse the document.
    const auto document = [](const std::string& note) {
        // The note is the only part that varies, so the short and the huge document differ in
        // nothing but the length of that one attribute.
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<Doc><ListOfLayouts CurrentUsedLayout="Club">
  <LayoutEntry Name="Club" Factory="0" ID="7" Note=")" +
               note + R"("><HMainContainer Name="Old" FormID="117" Order="0"/></LayoutEntry>
  <LayoutEntry Name="Home" ID="3"><HMainContainer Name="Old" FormID="117" Order="0"/></LayoutEntry>
</ListOfLayouts></Doc>)";
    };
    const auto load = [&](const std::string& bytes) {
        // Each load gets a store of its own, because reading the older form empties its key and a
        // second load from the same store would find nothing.
        SettingsStore store;
        store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(0)), true);
        store.setValue(LayoutManager::kOldUserLayoutsKey, SettingValue(base91(bytes)), true);
        return manager->loadFromSettings(store);
    };

    // A short note: the user's layouts.
    EXPECT_TRUE(load(document("short")));
    ASSERT_EQ(manager->getLayoutCount(), 2);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "Club");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "Home");

    // 10 MB in that note: the load fails and the defaults are installed.
    const std::string huge = document(std::string(10u << 20, 'x'));
    EXPECT_FALSE(load(huge));
    // The count is 2 after the good load as well, Club and Home then, the two defaults now. Only
    // the names below tell the outcomes apart.
    ASSERT_EQ(manager->getLayoutCount(), 2);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "default layout");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(-1)), "default layout");
    EXPECT_EQ(manager->getCurrentLayoutId(), 0);
    // The same bytes handed over directly add nothing either.
    EXPECT_FALSE(manager->loadXmlDocument(huge.data(), huge.size(), 3));
    EXPECT_EQ(manager->getLayoutCount(), 2);
}

TEST_F(LayoutManagerTest, AStoreNotYetReadOrOfAnUnknownVersionKeepsWhatItHolds)
{
    // Saved without a load while the older text waits: it stays.
    SettingsStore waiting;
    waiting.setValue(LayoutManager::kOldUserLayoutsKey, SettingValue(u"abc"), true);
    // No load has looked at this store, so writing the manager's layouts over it would lose the
    // ones still waiting in the older form.
    manager->saveToSettings(waiting);
    EXPECT_EQ(Hcy::GP::toUtf8(text(waiting, LayoutManager::kOldUserLayoutsKey)), "abc");
    // Version 1 is what a converted store carries, so it must not appear beside a text that has
    // not been converted.
    EXPECT_NE(number(waiting, LayoutManager::kVersionKey), 1);

    TestSupport::LogCapture log;
    SettingsStore newer;
    newer.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(2)), true);
    newer.setValue(LayoutManager::kUserLayoutsKey, SettingValue(std::vector<String>{u"Future 0 0"}), true);
    manager->loadFromSettings(newer);
    EXPECT_EQ(log.count("Layout has unknown version"), 1u);
    EXPECT_EQ(manager->getLayoutCount(), 2) << "the defaults";
    // The defaults were installed only because version 2 could not be understood. Saving them
    // would replace layouts written in a form this manager does not know, so both the version and
    // the list must come through unchanged.
    manager->saveToSettings(newer);
    EXPECT_EQ(number(newer, LayoutManager::kVersionKey), 2);
    EXPECT_EQ(list(newer, LayoutManager::kUserLayoutsKey), std::vector<String>{u"Future 0 0"});
}

TEST_F(LayoutManagerTest, SettingsTextsReadWhatTheyCanAndTooFewLayoutsGiveTheDefaults)
{
    SettingsStore store;
    store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(1)), true);
    // Read from the left: name, id 5, flag 0, then the pairs 15=0, 99=5 and 31=1. Property 99 is
    // unknown and is passed over, while "junk" ends the reading, so 22=1 is never reached.
    store.setValue(LayoutManager::kUserLayoutsKey, SettingValue(std::vector<String>{u"Only 5 0 15 0 99 5 31 1 junk 22 1"}), true);
    manager->loadFromSettings(store);
    ASSERT_EQ(manager->getLayoutCount(), 2) << "one layout is too few";
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(0)), "default layout");

    // Three user entries and one factory entry give three layouts, as the entry of blanks yields
    // none. "Only" moves from id 5 to 0, the second entry gets 1 and the factory layout -1.
    store.setValue(LayoutManager::kUserLayoutsKey,
                   SettingValue(std::vector<String>{u"Only 5 0 15 0 99 5 31 1 junk 22 1", u"x\\wy\ttab 8 1", u"   "}), true);
    store.setValue(LayoutManager::kFactoryLayoutsKey, SettingValue(std::vector<String>{u"F 0 0"}), true);
    manager->loadFromSettings(store);
    ASSERT_EQ(manager->getLayoutCount(), 3);
    const Layout* only = manager->findLayoutById(0);
    EXPECT_EQ(only->getValue(LP_ID_CROSSFADER), 0);
    EXPECT_EQ(only->getValue(LP_ID_DECK_COVER), 1);
    EXPECT_EQ(only->getValue(LP_ID_DECKS_CD), 0) << "after the junk token nothing is read";
    EXPECT_TRUE(only->isSlotVisible(u"Deck Cover A"));
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "x y") << "ids renumbered, the tab ends the name";
    EXPECT_FALSE(manager->findLayoutById(1)->factory) << "the list says which kind";
    // F carries the flag 0 in its own text, and x y arrives from the user list; in both cases the
    // list decides.
    EXPECT_TRUE(manager->findLayoutById(-1)->factory);
}

TEST_F(LayoutManagerTest, PreferenceOperationsAndWhatTheObserversHear)
{
    SettingsStore store;
    manager->loadFromSettings(store);
    Recorder sink;
    // Added after the load, so the log does not begin with "reloaded".
    manager->addSink(&sink);
    ASSERT_TRUE(manager->duplicateLayout(0, 1));
    ASSERT_TRUE(manager->duplicateLayout(0, 2));
    // A copy is announced twice, first as added and then as changed with its name, so an observer
    // that adds an entry on the first call learns the name from the second.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"added 1", "changed 1 Copy 1 of default layout", "added 2",
                                                     "changed 2 Copy 2 of default layout"}));
    EXPECT_FALSE(manager->duplicateLayout(0, 2)) << "an id in use";
    EXPECT_FALSE(manager->duplicateLayout(42, 3)) << "no such source";
    EXPECT_FALSE(manager->findLayoutById(1)->factory);
    // A free target id is needed whatever the source; the factory layout exists, but id 1 is
    // taken.
    EXPECT_FALSE(manager->duplicateLayout(-1, 1));
    ASSERT_TRUE(manager->duplicateLayout(-1, 3));
    EXPECT_FALSE(manager->findLayoutById(3)->factory) << "a copy of a factory layout is the user's";

    // Names that would not survive the settings text are refused.
    for (const char16_t* bad : {u"", u"two\nlines", u"cr\r"}) EXPECT_FALSE(manager->renameLayout(1, bad));
    EXPECT_FALSE(manager->renameLayout(77, u"x"));
    // An unknown id gives a readable text here, not an empty string.
    EXPECT_EQ(Hcy::GP::toUtf8(manager->describeLayout(77)), "Layout Not Found!");
    EXPECT_EQ(Hcy::GP::toUtf8(manager->describeLayout(2)), "Copy 2 of default layout");

    sink.events.clear();
    manager->deleteLayout(u"Copy 1 of default layout");
    // User ids stay without gaps: once id 1 is gone, the layouts 2 and 3 move down to 1 and 2.
    // Observers hear each id whose layout changed, and last the new number of user layouts, 3.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"changed 1 Copy 2 of default layout", "changed 2 Copy 3 of default layout",
                                                     "count 3"}));
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "Copy 2 of default layout");
    // Neither the current layout nor a factory layout is deleted.
    sink.events.clear();
    // Both the current layout 0 and the factory layout -1 have this name. Neither may go, so the
    // call has no effect and the count stays at three user layouts and one factory layout.
    manager->deleteLayout(u"default layout");
    EXPECT_EQ(manager->getLayoutCount(), 4);
    EXPECT_TRUE(manager->hasLayout(-1));
    EXPECT_EQ(sink.events, std::vector<std::string>{}) << "nothing found, nothing told";

    sink.events.clear();
    // The ids stay and the layouts behind them trade places, so both ids are reported with their
    // new names.
    manager->swapLayoutIds(1, 2);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"changed 1 Copy 3 of default layout", "changed 2 Copy 2 of default layout"}));
    manager->swapLayoutIds(0, -1);
    EXPECT_TRUE(manager->findLayoutById(-1)->factory) << "kinds keep their ids";
    // The recorder is a local and dies before TearDown destroys the manager, so the manager must
    // let go of it here.
    manager->removeSink(&sink);
}

TEST_F(LayoutManagerTest, SelectingResetsTheMaximisedBrowserKeepsTheDecksStateAndFitsTheDeckSizes)
{
    SettingsStore store;
    manager->loadFromSettings(store);
    ASSERT_TRUE(manager->duplicateLayout(0, 1));
    Layout* full = manager->findLayoutById(1);
    // Gives the layout that is not yet current a size of 3, so selecting it later has something to
    // fit to the decks.
    full->LayoutPropertySet::setValue(LP_ID_DECK_SIZE_AB, 3, full);
    manager->setPropertyValue(LP_ID_MAX_BROWSER, 1);
    EXPECT_TRUE(manager->getCurrentLayout()->isSlotVisible(u"Main GUI Slot Max Browser"));
    manager->setPropertyValue(LP_ID_DECK_FLAVOR_B, 2);
    manager->setPropertyValue(LP_ID_DIRECT_THRU_A, 5);

    // Unknown: false, and the browser of the current layout was reset.
    EXPECT_FALSE(manager->selectLayout(9));
    EXPECT_EQ(manager->getPropertyValue(LP_ID_MAX_BROWSER), 0);
    EXPECT_FALSE(manager->getCurrentLayout()->isSlotVisible(u"Main GUI Slot Max Browser"));
    EXPECT_EQ(manager->getCurrentLayoutId(), 0);

    // Deck A is a sample deck: the full size of pair A/B becomes the pair's
    // current size, and the large sizes are no longer offered.
    decks.flavors[0] = 1;
    decks.sizes[0] = 1;
    ASSERT_TRUE(manager->selectLayout(1));
    EXPECT_EQ(manager->getCurrentLayoutId(), 1);
    // The stored 3 is replaced in the layout itself by the 1 that deckSize reports for pair 0, and
    // the cells follow: size 1 shows "Deck Small Area A".
    EXPECT_EQ(full->getValue(LP_ID_DECK_SIZE_AB), 1);
    EXPECT_TRUE(full->isSlotVisible(u"Deck Small Area A"));
    EXPECT_FALSE(decks.allowed[0]);
    // Decks C and D keep flavor 0, so the second pair is not limited by the sample deck in the
    // first.
    EXPECT_TRUE(decks.allowed[1]);
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 1) << "the manager reads the new layout";
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_FLAVOR_B), 2) << "the decks' state stays";
    // Set to 5 above. Selecting a layout carries this state over as a plain on or off, so what
    // comes back is 1.
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DIRECT_THRU_A), 1) << "as 0 or 1";
    EXPECT_TRUE(full->isSlotVisible(u"Deck Direct Thru A"));

    // The deck state cannot be read: false, and the old layout stays
    // current with its values.
    decks.haveFlavor = false;
    // The id exists, so only the failed deckFlavor call can refuse it. The decks have to be asked
    // before the new layout becomes current, or the manager would be left between two layouts.
    EXPECT_FALSE(manager->selectLayout(0));
    EXPECT_EQ(manager->getCurrentLayoutId(), 1);
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_SIZE_AB), 1);

    // The current layout keeps the values the user chooses.
    decks.haveFlavor = true;
    manager->setPropertyValue(LP_ID_SHOW_PHASE_METER, 1);
    // A value set through the manager is stored in the current layout twice, as a property value
    // and as a named attribute, and both must agree.
    EXPECT_EQ(full->getValue(LP_ID_SHOW_PHASE_METER), 1);
    EXPECT_EQ(full->getAttribute(u"Deck Show Phase Meter"), 1);
    // A deck's mode is kept the same way, per deck.
    manager->setPropertyValue(LP_ID_DECK_MODE_C, 1);
    EXPECT_EQ(full->getAttribute(u"Deck Mode C"), 1);
    EXPECT_EQ(full->getAttribute(u"Deck Mode A"), 0);
}

TEST_F(LayoutManagerTest, ArrangingTheCurrentLayoutPlacesItsFormsAndAMissingDocumentLeavesAnEmptyLayout)
{
    SettingsStore store;
    manager->loadFromSettings(store);
    LayoutRect rect{0, 0, 1920, 1080};
    EXPECT_TRUE(manager->arrange(rect));
    EXPECT_EQ(manager->getArrangedSize(), (LayoutSize{1920, 1080}));
    EXPECT_TRUE(manager->applyToForms());
    EXPECT_GT(target.placed, 100);
    EXPECT_TRUE(manager->rearrange());

    // A module without the document: an empty reference, the defaults
    // still installed, nothing placed.
    const Hcy::GP::ResourceEntry entry{"STAB", nullptr, 209, reinterpret_cast<const unsigned char*>(""), 0};
    const Hcy::GP::ResourceTable table{&entry, 1, false};
    LayoutManager::destroyInstance();
    manager = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName(), &table);
    EXPECT_FALSE(manager->hasReference());
    manager->setPanelFormManager(&target);
    manager->loadFromSettings(store);
    EXPECT_EQ(manager->getLayoutCount(), 2);
    // The passes above left the count over 100; only a reset shows that this one places nothing.
    target.placed = 0;
    LayoutRect any{0, 0, 800, 600};
    manager->arrange(any);
    // Having no forms to place counts as success.
    EXPECT_TRUE(manager->applyToForms());
    EXPECT_EQ(target.placed, 0);

    // The user's layouts in the settings are kept all the same.
    SettingsStore mine;
    mine.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(1)), true);
    mine.setValue(LayoutManager::kUserLayoutsKey, SettingValue(std::vector<String>{u"Club 0 0", u"Home 1 0"}), true);
    manager->loadFromSettings(mine);
    // The defaults would also be two layouts. The name "Home" at id 1 tells them apart, since the
    // defaults have only id 0 and id -1.
    ASSERT_EQ(manager->getLayoutCount(), 2);
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getLayoutName(1)), "Home");

    // A malformed or truncated document is no document.
    const std::string truncated = "<D><ListOfLayouts CurrentUsedLayout=\"x\"><LayoutEntry Name=\"x\">";
    EXPECT_FALSE(manager->loadXmlDocument(truncated.data(), truncated.size(), 3));
    // Here the huge value sits in CurrentUsedLayout and not in an attribute that goes unread.
    const std::string huge = "<D><ListOfLayouts CurrentUsedLayout=\"" + std::string(10 << 20, 'x') + "\"/></D>";
    EXPECT_FALSE(manager->loadXmlDocument(huge.data(), huge.size(), 3)) << "a 10 MB attribute";
}

TEST(LayoutPropertiesTest, KindsApplyAndReadAsTheirTableSays)
{
    ensureXMLPlatform();
    initSettingsRegistry();
    LayoutManager* manager = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
    // Copied before the manager is destroyed, because reference() hands out the manager's own
    // layout. From here on the test works on the copy without a manager.
    Layout layout = manager->reference();
    LayoutManager::destroyInstance();

    // 23: the shadows for 3, the advanced groups for 4, neither for 2.
    struct Shadow {
        int32_t value;
        bool shadows, groups;
    };
    // All four values go to the same layout in turn, so each step must also undo the one before: 4
    // has to hide the shadows that 3 showed, and 2 has to hide the groups that 4 showed.
    for (const Shadow& s : {Shadow{3, true, false}, Shadow{4, false, true}, Shadow{2, false, false}, Shadow{1, false, false}}) {
        layout.LayoutPropertySet::setValue(LP_ID_BOTTOM_SHADOW_AB, s.value, &layout);
        EXPECT_EQ(layout.isSlotVisible(u"Deck Bottom Shadow A"), s.shadows) << s.value;
        EXPECT_EQ(layout.isSlotVisible(u"Deck Bottom Shadow B"), s.shadows) << s.value;
        EXPECT_EQ(layout.isSlotVisible(u"Deck Advanced Group A"), s.groups) << s.value;
    }
    layout.LayoutPropertySet::setValue(LP_ID_BOTTOM_SHADOW_CD, 3, &layout);
    EXPECT_TRUE(layout.isSlotVisible(u"Deck Bottom Shadow C") && layout.isSlotVisible(u"Deck Bottom Shadow D"));
    // 33 in mode 1: "Deck Full Area A" stays for 2, 3 and 4.
    for (int32_t v : {2, 3, 4}) {
        layout.LayoutPropertySet::setValue(LP_ID_DECK_SIZE_AB, v, &layout);
        EXPECT_TRUE(layout.isSlotVisible(u"Deck Full Area A")) << v;
        EXPECT_FALSE(layout.isSlotVisible(u"Deck Micro Area A")) << v;
    }
    // The loop ended at 4, so this is checked for that size alone.
    EXPECT_FALSE(layout.isSlotVisible(u"Deck Full Essential Area A"));
    layout.LayoutPropertySet::setValue(LP_ID_DECK_SIZE_AB, 0, &layout);
    EXPECT_FALSE(layout.isSlotVisible(u"Deck Full Area A"));
    EXPECT_TRUE(layout.isSlotVisible(u"Deck Micro Area B"));
    // A toggle of single cells: all hidden keeps the value; 25 reads the
    // visible cue panel.
    LayoutPropertySet set;
    // The same set is read twice on purpose. With the cue cell hidden, no cell tells which value
    // holds, so the 1 from the first reading must remain; a fresh set would have nothing but its
    // initial 0 to keep.
    set.readAllFrom(layout);
    EXPECT_EQ(set.getValue(LP_ID_ADVANCED_PANEL_A), 1);
    layout.setSlotVisible(u"Deck Advanced Cue A", false);
    set.readAllFrom(layout);
    EXPECT_EQ(set.getValue(LP_ID_ADVANCED_PANEL_A), 1);
    // Hiding "Deck Area C" by its property.
    layout.LayoutPropertySet::setValue(LP_ID_DECKS_CD, 1, &layout);
    EXPECT_TRUE(layout.isSlotVisible(u"Deck Area C"));

    // Text: all zeros, then a text with an unknown id.
    LayoutPropertySet zeros;
    // Pairs are written in rising id order, including those that are 0. With 57 properties that is
    // 114 tokens and so 113 blanks between them, with none at the end.
    const std::string written = Hcy::GP::toUtf8(zeros.writeText());
    EXPECT_EQ(written.rfind("1 0 2 0 3 0 ", 0), 0u);
    EXPECT_EQ(written.substr(written.size() - 9), "72 0 73 0");
    EXPECT_EQ(std::count(written.begin(), written.end(), ' '), 2 * 57 - 1);
    EXPECT_NE(written.find(" 34 0 35 0 36 0 37 0 38 0 39 0 "), std::string::npos) << "the decks' modes";
    LayoutPropertySet read;
    // Starts from 1, so the 0 in the text below is seen to overwrite something and is not just the
    // initial value.
    read.setValue(LP_ID_CROSSFADER, 1, nullptr);
    // The result counts complete pairs, and the unknown 99 counts as well although its value is
    // stored nowhere: 15=0, 99=5 and 31=1 make 3.
    EXPECT_EQ(read.readText(u"15 0 99 5 31 1"), 3);
    EXPECT_EQ(read.getValue(LP_ID_CROSSFADER), 0);
    EXPECT_EQ(read.getValue(LP_ID_DECK_COVER), 1);
    EXPECT_EQ(read.getValue(99), 0);
    EXPECT_FALSE(read.hasProperty(20));
    // 31=0 is the one complete pair. The 15 at the end has no value, so it is neither counted nor
    // applied.
    EXPECT_EQ(read.readText(u"31 0 15"), 1) << "an id without a value ends the text";
}

TEST(LayoutPropertiesTest, ListenersHearChangesOnlyAndInOrder)
{
    // Both listeners write into one shared log, so the order between them can be checked and not
    // just what each one heard.
    struct Listener : LayoutPropertyChangeListener {
        explicit Listener(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
        void onLayoutPropertyChanged(LayoutProperty& p) override
        {
            log.push_back(name + " " + std::to_string(p.id()) + "=" + std::to_string(p.value()));
        }
        std::vector<std::string>& log;
        std::string name;
    };
    std::vector<std::string> log;
    Listener a(log, "a"), b(log, "b");
    LayoutPropertySet set;
    set.addListener(LP_ID_CROSSFADER, &a);
    set.addListener(LP_ID_CROSSFADER, &b);
    // The same listener may be added more than once and is then told once per entry, in the order
    // of adding: a, b, a.
    set.addListener(LP_ID_CROSSFADER, &a);
    set.addListener(20, &a); // not in the table
    Layout layout;
    // A single root cell with this name is tree enough, as properties find their cells by name.
    layout.root.name = u"Crossfader";
    layout.root.visible = true;
    // The set already holds 0, so there is no change to tell, but the cells are still brought in
    // line. That allows a value to be applied to a tree that does not show it yet.
    set.setValue(LP_ID_CROSSFADER, 0, &layout);
    EXPECT_TRUE(log.empty()) << "unchanged: nobody told";
    EXPECT_FALSE(layout.root.visible) << "yet applied";
    set.setValue(LP_ID_CROSSFADER, 1, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a 15=1", "b 15=1", "a 15=1"}));
    // One call takes out both entries of a, which is why only b appears in the log afterwards.
    set.removeListener(LP_ID_CROSSFADER, &a);
    log.clear();
    set.setValue(LP_ID_CROSSFADER, 2, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"b 15=2"});
}
