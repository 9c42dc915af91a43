// The main window's view controls: what is registered (walked against the
// control table), the layout links in creation order, the reactions of the
// window to its controls, to "EQ Mode", to the layout list and to the
// mixer's show properties.

#include "Base/GUI/Frame/FrameViewControls.h"

#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlAccessorManager.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ControlValue viewInt(int32_t v) { return ControlValue::fromInt(v); }

// The decks' state the layout manager reads as it selects, from the table.
class TableDecks : public LayoutDeckControls {
public:
    // Keeps just the reference and looks the control up at each question. In this fixture the
    // object exists before Deck Flavor and Deck Size do, as those are registered only when the
    // view is made.
    explicit TableDecks(ControlManager& controls) : m_controls(controls) {}
    bool deckFlavor(int32_t deck, int32_t& flavor) const override
    {
        // An unregistered control yields 0 and false, so the caller can tell a missing control
        // from a real value of 0.
        const Control* c = m_controls.control(FrameViewControls::kDeckFlavor);
        flavor = c ? c->currentValue(deck).toInt() : 0;
        return c != nullptr;
    }
    bool deckSize(int32_t pair, int32_t& size) const override
    {
        // The channel is a pair of decks here, not a deck: 0 for A and B, 1 for C and D.
        const Control* c = m_controls.control(FrameViewControls::kDeckSize);
        size = c ? c->currentValue(pair).toInt() : 0;
        return c != nullptr;
    }
    void allowLargeDeckSizes(int32_t, bool) override {}

private:
    ControlManager& m_controls;
};

// Gives each test a control table with four engine controls and a layout manager with three user
// layouts, but no view: a test calls make() once its hooks are ready. After that, set() changes a
// control and runs the ticks, so the settled state can be read straight away with get() and
// property().
class FrameViewControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    void SetUp() override
    {
        initSettingsRegistry();
        // The engine controls the view reads and writes, registered before
        // the window as the engine does.
        const int32_t ui = ControlManager::kUIList;
        controls.addControl(ui, u"EQ Mode", FrameViewControls::kEqMode, 1, 6, viewInt(0), viewInt(3), viewInt(2));
        controls.addControl(ui, u"4 FX Units", FrameViewControls::kFourFxUnits, 1, 3, viewInt(0), viewInt(1),
                            viewInt(0));
        controls.addControl(ui, u"FX Panel Mode", FrameViewControls::kEngineFxPanelMode, 4, 3, viewInt(0), viewInt(1),
                            viewInt(0));
        controls.addControl(ui, u"Playback Mode Int/Rel/Abs", FrameViewControls::kPlaybackMode, 4, 6, viewInt(0),
                            viewInt(2), viewInt(0));
        // The view's controls start at this index, because controlAt is walked in the order of
        // registration.
        engineControls = controls.controlCount();
        manager = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        // Given before the layouts are loaded, as the manager asks for the decks' state when it
        // selects one. It is the address of a fixture member, so TearDown destroys the instance
        // while that member still exists.
        manager->setDeckControls(&decks);
        SettingsStore store;
        // An empty store still leaves one user layout, the default one from which the two copies
        // below are made.
        manager->loadFromSettings(store);
        // Saved before the copies are made, so oneLayout holds a single user layout and a later
        // reload from it shrinks the list.
        manager->saveToSettings(oneLayout);
        // Three user layouts.
        ASSERT_TRUE(manager->duplicateLayout(0, 1));
        ASSERT_TRUE(manager->duplicateLayout(0, 2));
        ASSERT_EQ(manager->countUserLayouts(), 3);
    }
    void TearDown() override
    {
        // The view goes first, since it works on the manager. The tooltips switch is static, so a
        // test that left it off would change the tests after it.
        view.reset();
        LayoutManager::destroyInstance();
        PanelFormManager::setTooltipsSwitchedOn(true);
    }
    void make(FrameViewControls::Hooks hooks = {}, int32_t decks = 4)
    {
        // The new view is built before the assignment destroys the old one. A test that wants a
        // second view therefore resets the first, or both would exist for a moment.
        view = std::make_unique<FrameViewControls>(controls, std::move(hooks), decks);
        tick();
    }
    // The application's tick (change callbacks), then the window's (the
    // sinks of event flag 1).
    void tick()
    {
        // A reaction may set another control, whose own reaction then waits for a later pass: the
        // advanced panel switch changes the deck size, which in turn reaches the layout property.
        // Four passes let such chains settle, and the fixed count ends the loop even if two
        // controls kept answering each other.
        for (int i = 0; i < 4; ++i) {
            controls.updateControls(ControlManager::kUIList);
            view->deliverSinkChanges();
        }
    }
    void set(int32_t id, int32_t channel, int32_t value)
    {
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_NE(controls.control(id), nullptr) << id;
        controls.control(id)->setValue(channel, viewInt(value), true);
        tick();
    }
    int32_t get(int32_t id, int32_t channel = 0) const { return controls.control(id)->currentValue(channel).toInt(); }
    int32_t property(int32_t id) const { return manager->getPropertyValue(id); }

    ControlManager controls;
    size_t engineControls = 0;
    // Bound to controls, which must stay declared above it so that it is constructed earlier and
    // destroyed later.
    TableDecks decks{controls};
    // Not owned here: the instance goes with LayoutManager::destroyInstance.
    LayoutManager* manager = nullptr;
    std::unique_ptr<FrameViewControls> view;
    // The settings of one user layout and one factory layout.
    SettingsStore oneLayout;
};

// One expected control. Empty labels or channelNames mean that the test checks none, not that the
// control must have none.
struct ControlRow {
    int32_t id;
    const char* name;
    uint32_t channels;
    int32_t kind, minimum, maximum, preset;
    std::vector<std::string> labels;
    std::vector<std::string> channelNames;
};

const std::vector<ControlRow>& viewControlRows()
{
    // The rows stand in registration order, as the test pairs row i with the i-th control after
    // the engine's. Select Layout ends at 2 because the fixture has three user layouts, ids 0 to
    // 2.
    static const std::vector<ControlRow> rows = {
        {4208, "Select Layout", 1, 6, 0, 2, 0, {"default layout", "Copy 1 of default layout", "Copy 2 of default layout"}, {}},
        {4209, "Only Browser Toggle", 1, 2, 0, 1, 0, {"Browser Default", "Browser Only"}, {}},
        {4211, "Tool Tips Toggle", 1, 2, 0, 1, 1, {}, {}},
        {4210, "Fullscreen", 1, 2, 0, 1, 0, {}, {}},
        {4232, "Preferences Visible", 1, 2, 0, 1, 0, {}, {}},
        {4233, "Master Panel View", 1, 3, 0, 1, 0, {}, {}},
        {4230, "Master Panel left", 1, 3, 0, 1, 0, {"Effect 1", "Master Clock"}, {}},
        {4231, "Master Panel right", 1, 3, 0, 1, 0, {"Effect 2", "Recorder"}, {}},
        {3463, "Browser with Micro Decks", 1, 2, 0, 1, 1, {"Off", "On"}, {}},
        {2288, "Deck Mode", 4, 6, 0, 1, 0, {"Internal Playback", "Scratch Control"}, {}},
        {2299, "Show Advanced Panel", 2, 2, 0, 1, 0, {"Hide", "Show"}, {"Deck A&B", "Deck C&D"}},
        {2298, "Select Advanced Panel", 4, 3, 0, 2, 1, {"Move", "Cue", "Grid"}, {}},
        {2300, "Deck Size", 2, 6, 0, 4, 1, {"Micro", "Small", "Essential", "Full", "Advanced"}, {"Deck A&B", "Deck C&D"}},
        {2302, "Deck Flavor", 4, 6, 0, 2, 0, {"Track Deck", "Sample Deck", "Live Input"}, {"Deck A", "Deck B", "Deck C", "Deck D"}},
        {2305, "Platter / Scope Style", 4, 6, 0, 3, 0, {"Off", "Minimized", "Platter", "Scope"}, {"Deck A", "Deck B", "Deck C", "Deck D"}},
        {2295, "Direct Thru Software State", 4, 3, 0, 1, 0, {}, {}},
        {2296, "Direct Thru Hardware State", 4, 3, 0, 2, 2, {}, {}},
        {2304, "Device Direct Thru Possible", 1, 3, 0, 1, 0, {}, {}},
        {2301, "FX Panel Mode", 4, 6, 0, 1, 0, {"Group", "Single"}, {"FX Unit 1", "FX Unit 2", "FX Unit 3", "FX Unit 4"}},
    };
    return rows;
}

TEST_F(FrameViewControlsTest, TheNineteenViewControlsAreRegisteredInOrderWithTheirRangesLabelsAndChannelNames)
{
    make();
    const std::vector<ControlRow>& rows = viewControlRows();
    // Four engine controls and 19 rows make 23.
    ASSERT_EQ(controls.controlCount(), engineControls + rows.size());
    EXPECT_EQ(view->registeredCount(), 19);
    const std::vector<ControlInterface*>& gui = controls.listMembers(ControlManager::kUIList);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ControlRow& row = rows[i];
        Control* c = controls.controlAt(engineControls + i);
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(c->id(), row.id);
        EXPECT_EQ(Hcy::GP::toUtf8(c->name()), row.name);
        EXPECT_EQ(c->channelCount(), row.channels);
        EXPECT_EQ(c->kind(), row.kind);
        EXPECT_EQ(c->minValue(), viewInt(row.minimum));
        EXPECT_EQ(c->maxValue(), viewInt(row.maximum));
        EXPECT_EQ(c->defaultValue(), viewInt(row.preset));
        for (size_t k = 0; k < row.labels.size(); ++k) EXPECT_EQ(Hcy::GP::toUtf8(c->labelText(int32_t(k))), row.labels[k]);
        // The value after the last expected label must have none: with three layouts, labels 0 to
        // 2 exist and 3 does not.
        if (!row.labels.empty()) { EXPECT_FALSE(c->hasLabel(int32_t(row.labels.size()))); }
        for (size_t ch = 0; ch < row.channelNames.size(); ++ch)
            EXPECT_EQ(Hcy::GP::toUtf8(c->channelName(int32_t(ch))), row.channelNames[ch]);
        EXPECT_NE(std::find(gui.begin(), gui.end(), c), gui.end()) << "in the GUI list";
        // Only the effect units' control says its channels are not decks.
        EXPECT_EQ(c->isMultiChannel(), row.channels > 1 && row.id != 2301);
    }
}

// The deck flavour and direct-thru states belong to the mixer deck, the
// tool tips switch to the tooltips: registered before the window, they keep
// their registration and handler and only gain labels and names.
TEST_F(FrameViewControlsTest, ControlsOtherPartsRegisteredAreKeptAndOnlyDescribed)
{
    int32_t tooltipCalls = 0, flavorCalls = 0;
    Control* tips = controls.addControl(ControlManager::kUIList, u"Tool Tips Toggle", 4211, 1, 2, viewInt(0),
                                        viewInt(1), viewInt(1), [&](int32_t, const ControlValue&) { ++tooltipCalls; });
    Control* flavor = controls.addControl(ControlManager::kUIList, u"Deck Flavor", 2302, 4, 6, viewInt(0), viewInt(2),
                                          viewInt(0), [&](int32_t, const ControlValue&) { ++flavorCalls; });
    int32_t hookAsked = 0;
    FrameViewControls::Hooks hooks;
    // The view asks here for the handler of a control it registers on behalf of another part. The
    // answer is an empty callback, and the control must be registered all the same.
    hooks.ownerHandler = [&](int32_t id) {
        ++hookAsked;
        EXPECT_TRUE(id == 2295 || id == 2296) << id;
        return Control::ChangeCallback{};
    };
    make(std::move(hooks));
    // 19 less the two registered above.
    EXPECT_EQ(view->registeredCount(), 17);
    EXPECT_EQ(hookAsked, 2) << "asked only for the two it registers";
    EXPECT_EQ(controls.control(4211), tips);
    EXPECT_EQ(controls.control(2302), flavor);
    EXPECT_EQ(Hcy::GP::toUtf8(flavor->labelText(1)), "Sample Deck");
    EXPECT_EQ(Hcy::GP::toUtf8(flavor->channelName(3)), "Deck D");
    // Every control hears its first values on the first pass.
    tooltipCalls = flavorCalls = 0;
    set(4211, 0, 0);
    set(2302, 1, 2);
    // One change gives one call, though set() runs four passes.
    EXPECT_EQ(tooltipCalls, 1);
    EXPECT_EQ(flavorCalls, 1);
    // The handler above only counts, so the static switch stays on although the control is now 0.
    // A reaction of the view's own would have turned it off.
    EXPECT_TRUE(PanelFormManager::tooltipsSwitchedOn()) << "the owner's handler, not a second one";
    EXPECT_EQ(property(LP_ID_DECK_FLAVOR_B), 2) << "and the link still carries it";
}

// One expected link from a control's channel to a layout property. With both set, the property
// also writes back to the control.
struct LinkRow {
    int32_t control, channel, property;
    bool both;
};

TEST_F(FrameViewControlsTest, TheLinksAreCreatedInOrderAndThoseOfDecksCAndDOnlyWithMoreThanTwoDecks)
{
    // The first 22 rows exist with two decks as well, among them 2305 on channels 2 and 3 and all
    // four effect units. Deck Size channel 0 appears twice, one way to property 23 and both ways
    // to property 33.
    const std::vector<LinkRow> expected = {
        {2305, 0, 70, true}, {2305, 1, 71, true}, {2305, 2, 72, true}, {2305, 3, 73, true},
        {2300, 0, 23, false}, {2298, 0, 25, true}, {2298, 1, 26, true}, {4233, 0, 9, true},
        {4230, 0, 3, true}, {4231, 0, 4, true}, {2300, 0, 33, true}, {2302, 0, 39, true},
        {2302, 1, 40, true}, {2295, 0, 43, false}, {2295, 1, 44, false}, {2301, 0, 5, false},
        {2301, 1, 6, false}, {2301, 2, 7, false}, {2301, 3, 8, false}, {327, 0, 17, false},
        {327, 0, 18, false}, {4209, 0, 50, true},
        // Decks C and D.
        {2300, 1, 24, false}, {2298, 2, 27, true}, {2298, 3, 28, true}, {2300, 1, 34, true},
        {2302, 2, 41, true}, {2302, 3, 42, true}, {2295, 2, 45, false}, {2295, 3, 46, false},
    };
    // The assertions return from the lambda alone. The length is checked first, so that links[i]
    // stays in range.
    const auto walk = [&](size_t count) {
        const LayoutLinkList& links = view->links();
        ASSERT_EQ(links.size(), count);
        for (size_t i = 0; i < count; ++i) {
            const auto* link = dynamic_cast<const ControlBiLinkLayoutProperty*>(links[i].get());
            ASSERT_NE(link, nullptr);
            SCOPED_TRACE("link " + std::to_string(i));
            EXPECT_EQ(link->control()->id(), expected[i].control);
            EXPECT_EQ(link->channel(), expected[i].channel);
            EXPECT_EQ(link->property(), expected[i].property);
            EXPECT_TRUE(link->toProperty());
            EXPECT_EQ(link->toControl(), expected[i].both);
        }
    };
    make({}, 2);
    walk(22);
    view.reset();
    make();
    walk(expected.size());
    // A one-way link writes, a two-way one also reads back.
    set(2295, 3, 1);
    EXPECT_EQ(property(LP_ID_DIRECT_THRU_D), 1);
    manager->setPropertyValue(LP_ID_DIRECT_THRU_D, 0);
    EXPECT_EQ(get(2295, 3), 1);
    // The way back needs no tick: the property sets channel 2 of 2305 within the call.
    manager->setPropertyValue(LP_ID_SCRATCH_PANEL_C, 2);
    EXPECT_EQ(get(2305, 2), 2);
}

// Size 4 is advanced and 3 is full. The switch 2299 moves a pair between these two sizes only, and
// reaching size 4 turns the switch on. Each channel stands for one pair of decks and leaves the
// other alone.
TEST_F(FrameViewControlsTest, DeckSizeAndTheAdvancedPanelSwitchFollowEachOther)
{
    make();
    set(2300, 0, 4);
    EXPECT_EQ(get(2299, 0), 1) << "advanced lights the switch";
    EXPECT_EQ(get(2299, 1), 0) << "of that pair only";
    EXPECT_EQ(property(LP_ID_DECK_SIZE_AB), 4);
    set(2299, 0, 0);
    EXPECT_EQ(get(2300, 0), 3) << "switched off: full";
    EXPECT_EQ(property(LP_ID_DECK_SIZE_AB), 3);
    set(2299, 0, 1);
    EXPECT_EQ(get(2300, 0), 4) << "on again: advanced";
    set(2300, 1, 2);
    set(2299, 1, 1);
    EXPECT_EQ(get(2300, 1), 2) << "a pair neither full nor advanced keeps its size";
}

TEST_F(FrameViewControlsTest, DeckModeSetsInternalPlaybackAndTheDeckModePropertyOfItsDeck)
{
    // Capturing starts before the view is made, so the count at the end covers the first pass too.
    TestSupport::LogCapture log;
    make();
    // The first pass ran the deck mode's reaction for every deck.
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(get(5129, d), 2) << d;
    // Counts on the deck mode properties having consecutive ids from A to D.
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_MODE_A + d), 0) << d;
    // Moves the playback modes off 2, the value internal playback writes, so that both a later
    // write of 2 and its absence can be seen.
    for (int32_t d = 0; d < 4; ++d) set(5129, d, 0);
    set(2288, 2, 1);
    EXPECT_EQ(get(5129, 2), 0) << "scratch control leaves the playback mode";
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_MODE_C), 1) << "deck C's mode in the layout";
    EXPECT_EQ(manager->getCurrentLayout()->getAttribute(u"Deck Mode C"), 1) << "applied to the current layout";
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_MODE_B), 0) << "of that deck only";
    set(2288, 2, 0);
    EXPECT_EQ(get(5129, 2), 2) << "internal playback";
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_MODE_C), 0);
    EXPECT_EQ(get(5129, 1), 0) << "of that deck only";
    // Selecting a layout writes every deck's mode into it.
    set(2288, 0, 1);
    // Calls the reaction directly with no tick after it, so the modes must be in the new layout by
    // the time the call returns.
    view->selectLayoutChanged(1);
    EXPECT_EQ(manager->getPropertyValue(LP_ID_DECK_MODE_A), 1);
    EXPECT_EQ(manager->getCurrentLayout()->getAttribute(u"Deck Mode A"), 1);
    EXPECT_EQ(log.count("deck-mode"), 0u) << "no deck mode goes unwritten";
}

TEST_F(FrameViewControlsTest, EqModeFxPanelModeToolTipsAndFullscreenReact)
{
    std::vector<bool> fullscreen;
    FrameViewControls::Hooks hooks;
    hooks.fullscreen = [&](bool on) { fullscreen.push_back(on); };
    make(std::move(hooks));
    // The preset 0 is reported on the first pass, so the window starts with false. The record is
    // then cleared to hold later changes only.
    EXPECT_EQ(fullscreen, std::vector<bool>{false}) << "the first pass";
    fullscreen.clear();
    // Of the four modes, 3 alone gives 1. It comes twice so that the way back from 0 is covered as
    // well.
    for (auto [mode, bands] : {std::pair{3, 1}, {2, 0}, {0, 0}, {3, 1}, {1, 0}}) {
        set(FrameViewControls::kEqMode, 0, mode);
        EXPECT_EQ(property(LP_ID_EQ_BANDS), bands) << mode;
    }
    set(2301, 2, 1);
    // One change goes two ways: to the engine's own control on the same channel and to the layout
    // property of that unit. Channel 2 is unit 3, and unit 2 on channel 1 must not move.
    EXPECT_EQ(get(FrameViewControls::kEngineFxPanelMode, 2), 1);
    EXPECT_EQ(get(FrameViewControls::kEngineFxPanelMode, 1), 0);
    EXPECT_EQ(property(LP_ID_FX_PANEL_MODE_3), 1);
    set(4211, 0, 0);
    EXPECT_FALSE(PanelFormManager::tooltipsSwitchedOn());
    set(4211, 0, 1);
    EXPECT_TRUE(PanelFormManager::tooltipsSwitchedOn());
    set(4210, 0, 1);
    set(4210, 0, 0);
    EXPECT_EQ(fullscreen, (std::vector<bool>{true, false}));
}

TEST_F(FrameViewControlsTest, TheShowPropertiesDecideTheMixerSeparators)
{
    make();
    struct Case {
        int32_t eq, filter, deckMixer, eqFilter;
    };
    // The deck mixer separators need the EQ or the filter part, the ones between EQ and filter
    // need both: 1 and 0 give 1 and 0, and so do 0 and 1. The list ends as it began, so separators
    // that went off are seen to return. No tick runs, since the reaction to a property change is
    // immediate.
    for (const Case& c : {Case{1, 1, 1, 1}, Case{1, 0, 1, 0}, Case{0, 1, 1, 0}, Case{0, 0, 0, 0}, Case{1, 1, 1, 1}}) {
        manager->setPropertyValue(LP_ID_SHOW_EQ_FADER, c.eq);
        manager->setPropertyValue(LP_ID_SHOW_FILTER_KEY_GAIN, c.filter);
        SCOPED_TRACE(std::to_string(c.eq) + " " + std::to_string(c.filter));
        EXPECT_EQ(property(LP_ID_SEPARATORS_DECK_MIXER), c.deckMixer);
        EXPECT_EQ(property(LP_ID_SEPARATORS_EQ_FILTER), c.eqFilter);
        // Depends on neither property, so it is 1 in each case.
        EXPECT_EQ(property(LP_ID_MIXER_SEPARATOR_CENTER), 1);
    }
}

TEST_F(FrameViewControlsTest, SelectLayoutSelectsAndFollowsTheLayoutList)
{
    ControlAccessorManager mapping(&controls);
    make();
    // Fetched once and used to the end: the control stays in the control table when the view is
    // replaced below.
    Control* select = controls.control(4208);
    // Two mappings fixed to layouts 2 and 1. The deletions further down leave ids 0 and 1, so the
    // first loses its target while the second keeps a valid one.
    ControlAccessor* toTwo = mapping.addNewAccessor(0, 4208);
    ControlAccessor* toOne = mapping.addNewAccessor(0, 4208);
    ASSERT_NE(toTwo, nullptr);
    toTwo->setTargetValue(viewInt(2));
    toOne->setTargetValue(viewInt(1));
    // Hooks are taken by the constructor, so handing over the mappings needs a new view.
    view.reset();
    FrameViewControls::Hooks hooks;
    // The view has to pass over the null entry in this list.
    hooks.accessorSets = [&] { return std::vector<ControlAccessorManager*>{&mapping, nullptr}; };
    make(std::move(hooks));

    // Selecting: the layout becomes current, then the clock and bands.
    set(FrameViewControls::kEqMode, 0, 3);
    // Puts both properties out of step on purpose. EQ mode 3 calls for bands of 1, so a 1 after
    // the selection must have been written by the selection.
    manager->setPropertyValue(LP_ID_EQ_BANDS, 0);
    manager->setPropertyValue(LP_ID_BIG_CLOCK_RECORDER, 0);
    set(2301, 1, 1);
    set(4208, 0, 2);
    EXPECT_EQ(manager->getCurrentLayoutId(), 2);
    EXPECT_EQ(property(LP_ID_BIG_CLOCK_RECORDER), 1);
    EXPECT_EQ(property(LP_ID_EQ_BANDS), 1);
    // Layout 2 was copied in SetUp, before this unit's mode was changed, so its 1 has to come from
    // the selection.
    EXPECT_EQ(manager->findLayoutById(2)->getValue(LP_ID_FX_PANEL_MODE_2), 1)
        << "the effect panel links wrote into the new layout";
    // A layout that does not exist puts the control back to 0.
    view->selectLayoutChanged(7);
    // 7 is outside the control's range of 0 to 2, so the reaction is called directly. No tick has
    // run since, so the value put back to 0 has not selected layout 0 yet.
    EXPECT_EQ(get(4208), 0);
    EXPECT_EQ(manager->getCurrentLayoutId(), 2) << "and the current layout stays";
    view->selectLayoutChanged(-1);
    EXPECT_EQ(manager->getCurrentLayoutId(), 2);

    // A new layout, a rename, a deletion.
    ASSERT_TRUE(manager->duplicateLayout(0, 3));
    // The range follows the list within the call, with no tick: four layouts, ids 0 to 3.
    EXPECT_EQ(select->maxValue(), viewInt(3));
    EXPECT_EQ(Hcy::GP::toUtf8(select->labelText(3)), "Copy 3 of default layout");
    ASSERT_TRUE(manager->renameLayout(1, u"Battle"));
    EXPECT_EQ(Hcy::GP::toUtf8(select->labelText(1)), "Battle");
    set(4208, 0, 0);
    manager->deleteLayout(u"Copy 3 of default layout");
    manager->deleteLayout(u"Battle");
    EXPECT_EQ(manager->countUserLayouts(), 2);
    EXPECT_EQ(select->maxValue(), viewInt(1));
    // Target 2 lies beyond the new last id 1 and falls to 0. Target 1 is still in range and stays,
    // though it now means the second copy, which moved down from id 2 when Battle was deleted.
    EXPECT_EQ(toTwo->targetValue(), viewInt(0)) << "a mapping fixed to a layout that went selects layout 0";
    EXPECT_EQ(toOne->targetValue(), viewInt(1));

    // A reload with fewer layouts lowers the value to the last one.
    set(4208, 0, 1);
    // The control stands at 1 when the list shrinks to a single layout, so value and maximum must
    // both come down to 0.
    manager->loadFromSettings(oneLayout);
    tick();
    EXPECT_EQ(manager->countUserLayouts(), 1);
    EXPECT_EQ(get(4208), 0);
    EXPECT_EQ(select->maxValue(), viewInt(0));
    EXPECT_EQ(Hcy::GP::toUtf8(select->labelText(0)), "default layout");
}

} // namespace
