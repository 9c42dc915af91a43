// The sample deck's forms over the program's own form resources and a real
// control table: slot channels, the options shown on all slot titles of a
// deck while one is hovered, the lamp setting, the deck-size cycles, the
// slot drag, the filter widths of a deck pair, the play switches by play
// mode, and the shared tables after the forms are built again.

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/DeckExtraCatalogue.h"
#include "Base/GUI/Panels/SampleDeckForms.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "tests/support/PanelHarness.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace SampleControl;

// Drives the sample deck's forms in two ways: by control values that deliver hands on to the
// forms, and by events passed straight to handleEvent. Controls are indexed per slot (deck * 4 +
// slot, 16 channels), per deck (4) or per pair of decks (2, decks 0 and 1 sharing channel 0, decks
// 2 and 3 channel 1), so a test must pick the index that fits the control. Title and play forms
// also share static tables of widgets, through which one form's size or hover changes its
// neighbours. SlotEngine supplies what a slot holds from plain members that the tests set
// directly.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
std::string narrow(const Hcy::GP::String& text) { return Hcy::GP::toUtf8(text); }

// A slot's sample player: a track player that reads nothing.
class SlotPlayer : public TrackPlayer {
public:
    SlotPlayer() : TrackPlayer(nullptr, ReaderOption::Track) {}
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return 1; }
};

class SlotEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // The player the deck itself plays through (not a slot's).
    std::shared_ptr<TrackPlayer> panelTrackPlayer(int32_t deck) override { return deck == 1 ? deckPlayer : nullptr; }
    // Answers for one slot only, deck 1 slot 2, which is channel 6, and gives null there too until
    // a test sets slotPlayer. The deck's own player is a different object, so a form that takes
    // the wrong one can be told by its pointer.
    std::shared_ptr<TrackPlayer> panelSamplePlayer(int32_t deck, int32_t slot) override
    {
        return deck == 1 && slot == 2 ? slotPlayer : nullptr;
    }
    std::shared_ptr<TrackPlayer> deckPlayer = std::make_shared<SlotPlayer>();
    std::shared_ptr<TrackPlayer> slotPlayer;
    bool panelSampleSlot(int32_t deck, int32_t slot, SampleSlotFacts& out) override
    {
        // Reset first, so that a name or flag from an earlier call does not linger in the caller's
        // struct when the slot is empty now.
        out = SampleSlotFacts{};
        out.hasPlayer = players;
        // Keyed by slot channel: loaded[11] is deck 2, slot 3. An empty slot is still a successful
        // answer, with hasSample left as the reset put it.
        auto it = loaded.find(deck * 4 + slot);
        if (it != loaded.end()) {
            out.hasSample = true;
            out.name = it->second;
        }
        return true;
    }
    // One switch for all the slots: clearing it makes each slot report that it has no player.
    bool players = true;
    std::map<int32_t, Hcy::GP::String> loaded;
};

class SampleDeckFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        // The range starts at 0, and the initial value is 0 unless given. The channel count states
        // the scope of a control: 16 for slots, 4 for decks, 2 for deck pairs.
        auto add = [&](int32_t id, const char16_t* name, uint32_t channels, int32_t hi, int32_t initial = 0) {
            rig.engine.add(id, name, channels, 3, I(0), I(hi), I(initial));
        };
        add(kDeckFocusSelect, u"Deck Focus Select", 1, 3);
        for (int32_t id : {kKeyLock, kMonitorCue, kFxEnable, kDeckPlay, kFilterOnOff})
            add(id, u"per slot", 16, 1);
        add(kSlotPlayMode, u"Slot Play Mode", 16, 1);
        add(kShowExtendedOptions, u"Show Extended Sample Slot Options", 4, 1);
        // Carries the same name text as kSlotPlayMode but is a control of its own, with one
        // channel per deck instead of one per slot.
        add(kDeckSlotPlayMode, u"Slot Play Mode", 4, 1);
        add(kGroupPlay, u"Group Play", 4, 1);
        add(kShowAdvancedPanel, u"Show Advanced Panel", 2, 1);
        // The range 0 to 4 gives the five sizes that the double-click test cycles through and
        // excludes from.
        add(kDeckSize, u"Deck Size", 2, 4);
        for (int32_t id : {kMuteUnmute, kUnload, kSlotSizeReset}) add(id, u"per slot", 16, 1);
        rig.engine.add(kActiveLoopSizeSeconds, u"Active Loop Size In Seconds", 16, 4, ControlValue::fromFloat(0),
                       ControlValue::fromFloat(600), ControlValue::fromFloat(0));
        rig.engine.add(kFilterAmount, u"Filter Amount", 16);
        rig.engine.add(kVolume, u"Volume", 16);
    }
    // Hands changed control values to the forms. Tests call it between a change and the check of
    // the widgets, since one form's hover or a setValue reaches the other forms through the
    // control table.
    void deliver() { rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2); }
    ::Control* control(int32_t id) { return rig.engine.control(id); }
    // Visible and enabled are both needed, as the forms may hide a widget or disable it. A null
    // widget counts as not shown.
    static bool shown(Hcy::TKL::Control* w) { return w && w->isVisible() && w->isEnabled(); }

    PanelRig::PanelHarness rig;
    SlotEngine engine{rig};
};

TEST_F(SampleDeckFormsTest, ASlotsChannelIsDeckTimesFourPlusSlot)
{
    // The last three rows are out of range (deck 4, deck -1, slot 4) and fall back to channel 0
    // instead of giving 16, -2 or 8, so the result can always index a table of 16.
    const struct {
        int32_t deck, slot, channel;
    } cases[] = {{0, 0, 0}, {0, 3, 3}, {1, 0, 4}, {2, 3, 11}, {3, 3, 15}, {4, 0, 0}, {-1, 2, 0}, {1, 4, 0}};
    for (const auto& c : cases) EXPECT_EQ(sampleSlotChannel(c.deck, c.slot), c.channel) << c.deck << "/" << c.slot;
    SampleDeckSlotTitleForm title(&engine, 2, 3, true);
    EXPECT_EQ(title.panelFormId(), 7700 + 11);
    EXPECT_EQ(title.skippedBindings(), 0);
    SampleDeckPlayForm play(&engine, 2, 3);
    EXPECT_EQ(play.panelFormId(), 7240 + 11);
    EXPECT_EQ(play.skippedBindings(), 0);
    SampleDeckTitleForm deckTitle(&engine, 1);
    EXPECT_EQ(deckTitle.panelFormId(), 7395);
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(deckTitle.findControl(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(narrow(label->textPanel().text()), "Sample Deck");
    EXPECT_EQ(label->getRect().width(), deckTitle.getSize().width - 4);
    EXPECT_FALSE(deckTitle.findControl(2)->isVisible());
}

TEST_F(SampleDeckFormsTest, HoveringOneSlotTitleShowsTheOptionsOfAllFourAndASizeChangeHidesThem)
{
    std::vector<std::unique_ptr<SampleDeckSlotTitleForm>> titles;
    for (int32_t s = 0; s < 4; ++s) titles.push_back(std::make_unique<SampleDeckSlotTitleForm>(&engine, 1, s, true));
    SampleDeckSlotTitleForm other(&engine, 2, 0, true);
    deliver();
    // Keys 6 to 8 are the options, and 9 to 11 the lamps that stand in the same title when the
    // options are away, so exactly one group may be shown. Each of the four titles is checked,
    // though only one of them receives the mouse events.
    auto check = [&](bool options, const char* when) {
        for (auto& t : titles) {
            for (int32_t key : {6, 7, 8}) EXPECT_EQ(shown(t->findControl(key)), options) << when << " option " << key;
            for (int32_t key : {9, 10, 11}) EXPECT_EQ(shown(t->findControl(key)), !options) << when << " lamp " << key;
            EXPECT_EQ(shown(t->findControl(1)), !options) << when << " upper title";
            EXPECT_FALSE(shown(t->findControl(2))) << when << " lower title (lamps on)";
            EXPECT_EQ(t->findControl(5)->isVisible(), options) << when << " play mode";
        }
        EXPECT_FALSE(shown(other.findControl(6))) << when << ": deck C keeps its own";
    };
    check(false, "at rest");
    Hcy::UIA::MouseMoveEvent at{4, 4, 0};
    titles[2]->handleEvent(Hcy::UIA::EventMouseEnter, &at);
    deliver();
    check(true, "hovered");
    titles[2]->handleEvent(Hcy::UIA::EventMouseLeave, &at);
    deliver();
    check(false, "left");
    // No leave event follows this hover, so the hiding checked at the end can come only from the
    // size change. Channel 0 of the deck size belongs to decks 0 and 1, and the titles are those
    // of deck 1.
    titles[0]->handleEvent(Hcy::UIA::EventMouseEnter, &at);
    deliver();
    control(kDeckSize)->setValue(0, I(3), true);
    deliver();
    // A second round, so that a value written while the first one was being handed out is
    // delivered as well.
    deliver();
    check(false, "after a deck size change");
}

TEST_F(SampleDeckFormsTest, ATallFirstDeckOfAPairLetsThePlayModeSwitchesOfBothDecksShow)
{
    std::vector<std::unique_ptr<SampleDeckSlotTitleForm>> titles;
    // The titles lie at deck * 4 + slot: titles[0] is slot 0 of deck A and titles[4] slot 0 of
    // deck B.
    for (int32_t d : {0, 1, 2})
        for (int32_t s = 0; s < 4; ++s) titles.push_back(std::make_unique<SampleDeckSlotTitleForm>(&engine, d, s, true));
    deliver();
    // Options are switched on for decks A and B only; deck C's stay off, which the last check
    // relies on.
    control(kShowExtendedOptions)->setValue(0, I(1), true);
    control(kShowExtendedOptions)->setValue(1, I(1), true);
    deliver();
    auto playModes = [&](int32_t deck) {
        int32_t n = 0;
        // The table is static and lists the switches of the live titles of a deck, so this counts
        // across four forms without asking any of them.
        for (Hcy::TKL::Control* w : SampleDeckSlotTitleForm::playModeSwitches(deck)) n += shown(w) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(playModes(0), 4);
    titles[0]->setSize({180, 92});
    EXPECT_EQ(playModes(0), 0) << "92 pixels are not above 92";
    EXPECT_EQ(playModes(1), 0) << "deck B follows deck A";
    // Deck A's title is still 92 high here. If deck B's 200 counted, its switches would come back.
    titles[4]->setSize({180, 200}); // deck B decides nothing
    EXPECT_EQ(playModes(1), 0);
    titles[0]->setSize({180, 93});
    EXPECT_EQ(playModes(0), 0) << "enabled again, shown at the next options change";
    // Off and on again with a delivery for each step, so the titles see two separate changes; the
    // height alone has lifted the block but not made the switches visible.
    control(kShowExtendedOptions)->setValue(0, I(0), true);
    deliver();
    control(kShowExtendedOptions)->setValue(0, I(1), true);
    deliver();
    EXPECT_EQ(playModes(0), 4);
    EXPECT_EQ(playModes(2), 0) << "deck C's options are not shown";
}

TEST_F(SampleDeckFormsTest, WithoutLampsTheLowerTitleLineShowsTheSlotsName)
{
    initSettingsRegistry();
    SettingsStore store;
    // The setting takes effect through readSettings, so it has to be in the store before that
    // call.
    store.setValue(SampleDeckSlotTitleForm::kShowLedKey, SettingValue(false), true);
    SampleDeckSlotTitleForm title(&engine, 0, 1, false);
    title.readSettings(store);
    deliver();
    for (int32_t key : {9, 10, 11}) EXPECT_FALSE(shown(title.findControl(key))) << key;
    EXPECT_FALSE(shown(title.findControl(1)));
    EXPECT_TRUE(shown(title.findControl(2)));
    // Hiding the options is the step that normally brings the lamps back. With the lamps switched
    // off it must bring back the lower title line instead.
    control(kShowExtendedOptions)->setValue(0, I(1), true);
    deliver();
    control(kShowExtendedOptions)->setValue(0, I(0), true);
    deliver();
    for (int32_t key : {9, 10, 11}) EXPECT_FALSE(shown(title.findControl(key))) << "never the lamps, " << key;
    EXPECT_TRUE(shown(title.findControl(2)));

    // Channel 1 is deck 0, slot 1. The name is set after the form was built, so it is the timer
    // event that makes the form ask for the slot and write the label.
    engine.loaded[1] = u"Loop Recorder 12:00";
    Hcy::UIA::TimerEvent tick{};
    title.handleEvent(Hcy::UIA::EventTimer, &tick);
    auto* lower = dynamic_cast<Hcy::TKL::LabelControl*>(title.findControl(2));
    EXPECT_EQ(narrow(lower->textPanel().text()), "Loop Recorder 12:00");
}

TEST_F(SampleDeckFormsTest, ADoubleClickCyclesTheDeckSizeSkippingExcludedSizes)
{
    ::Control* size = control(kDeckSize);
    Hcy::UIA::MouseEvent dbl{3, 3, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick};
    struct Case {
        bool slotForm;
        int32_t from;
        std::vector<int32_t> excluded;
        int32_t to;
    };
    // A slot title steps through 0 to 4 and wraps: from 4 with 0 and 1 excluded it lands on 2, and
    // with all others excluded it stays at 1. The deck title wraps after 2 even though 3 and 4 are
    // allowed, so 2 goes to 0, and 1 with 2 excluded also goes to 0.
    const Case cases[] = {
        {true, 4, {}, 0}, {true, 2, {}, 3}, {true, 4, {0, 1}, 2}, {true, 1, {0, 2, 3, 4}, 1},
        {false, 2, {}, 0}, {false, 0, {}, 1}, {false, 1, {2}, 0},
    };
    for (const Case& c : cases) {
        // The control outlives each case, so the exclusions of the case before have to be lifted
        // first.
        for (int32_t v = 0; v <= 4; ++v) size->includeValue(v, 1);
        for (int32_t v : c.excluded) size->excludeValue(v, 1);
        // Channel 1 is the pair of deck 3, the deck used in both branches. The focus is set back
        // to 0 so that reading 3 afterwards proves this double click moved it.
        size->setValue(1, I(c.from), false);
        control(kDeckFocusSelect)->setValue(0, I(0), false);
        if (c.slotForm) {
            SampleDeckSlotTitleForm title(&engine, 3, 0, true);
            title.handleEvent(Hcy::UIA::EventMouse, &dbl);
        } else {
            SampleDeckTitleForm title(&engine, 3);
            EXPECT_TRUE(title.handleEvent(Hcy::UIA::EventMouse, &dbl));
        }
        EXPECT_EQ(size->currentValue(1).toInt(), c.to) << (c.slotForm ? "slot" : "deck") << " from " << c.from;
        EXPECT_EQ(control(kDeckFocusSelect)->currentValue(0).toInt(), 3);
        EXPECT_EQ(size->currentValue(0).toInt(), 0) << "the other pair";
    }
}

TEST_F(SampleDeckFormsTest, DraggingALoadedSlotStartsOneDuplicateAndAnEmptyOneNothing)
{
    // Deck 2, slot 3 is channel 11, the key under which the sample is put in below.
    SampleDeckSlotTitleForm title(&engine, 2, 3, true);
    Hcy::UIA::MouseEvent press{5, 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    Hcy::UIA::MouseMoveEvent move{9, 9, 0};
    title.handleEvent(Hcy::UIA::EventMouse, &press);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 0) << "an empty slot";
    // No timer tick or rebuild lies between filling the slot and the next press, so the title must
    // look at the slot's present content when a drag is tried.
    engine.loaded[11] = u"Sample";
    title.handleEvent(Hcy::UIA::EventMouse, &press);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    // The second move belongs to the same press and must not start another drag.
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 1);
    // A sample whose file vanished: the slot holds nothing to drag.
    engine.loaded.erase(11);
    // The count is a running total, so 1 here means that the press on the emptied slot added
    // nothing.
    title.handleEvent(Hcy::UIA::EventMouse, &press);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 1);
}

TEST_F(SampleDeckFormsTest, TheFirstPlayFormsWidthDecidesTheFiltersOfTheWholeDeckPairAndPlayModePicksTheSwitch)
{
    std::vector<std::unique_ptr<SampleDeckPlayForm>> plays;
    for (int32_t d : {0, 1, 2})
        for (int32_t s = 0; s < 4; ++s) plays.push_back(std::make_unique<SampleDeckPlayForm>(&engine, d, s));
    // Crosses the limit both ways: 133 is just above 132 and shows the filters, 132 hides them,
    // and 200 must bring them back.
    for (int32_t width : {133, 132, 200}) {
        plays[0]->setSize({width, 32});
        // Channels 0 to 7 are the slots of decks A and B, all following plays[0]; channel 8 is the
        // first slot of deck C.
        for (int32_t ch = 0; ch < 8; ++ch) {
            const SampleDeckPlayForm::Filter& f = SampleDeckPlayForm::filterOf(ch);
            for (Hcy::TKL::Control* w : {f.knob, f.label, f.onOff})
                EXPECT_EQ(shown(w), width > 132) << "width " << width << " channel " << ch;
        }
        EXPECT_TRUE(shown(SampleDeckPlayForm::filterOf(8).knob)) << "deck C is another pair";
    }
    // Index 5 is deck 1, slot 1. At 100 pixels it would hide the filters if its width counted.
    plays[5]->setSize({100, 32}); // slot 1 of deck B decides nothing
    EXPECT_TRUE(shown(SampleDeckPlayForm::filterOf(0).knob));

    auto* one = plays[6].get(); // deck B, slot 2: channel 6
    // The control starts at 0, so beginning with 1 makes each round a real change. Widget 303
    // stands for mode 1 and 302 for the other, and just one of them is shown.
    for (int32_t mode : {1, 0, 1}) {
        control(kSlotPlayMode)->setValue(6, I(mode), true);
        deliver();
        EXPECT_EQ(shown(one->findControl(303)), mode == 1) << mode;
        EXPECT_EQ(shown(one->findControl(302)), mode != 1) << mode;
    }
    auto* knob = dynamic_cast<Hcy::TKL::SliderControl*>(one->findControl(7));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(narrow(knob->labelText()), "FILTER");
}

TEST_F(SampleDeckFormsTest, BuildingTheFormsThreeTimesLeavesOnlyLiveWidgetsInTheSharedTables)
{
    // Looks for the widget's form among the forms of the current round, so an entry left over from
    // an earlier round would not be found.
    auto owns = [](const std::vector<std::unique_ptr<Hcy::TKL::Form>>& forms, Hcy::TKL::Control* w) {
        for (const auto& f : forms)
            if (w->form() == f.get()) return true;
        return false;
    };
    for (int32_t round = 0; round < 3; ++round) {
        // The list dies at the end of each round, and the destructors must take their widgets out
        // of the shared tables before the next round fills them again.
        auto forms = DeckExtraCatalogue::createSampleDeckForms(&engine);
        for (int32_t d = 0; d < 4; ++d) {
            // Four slots with two titles each make 8. Entries surviving from the round before
            // would raise the count to 16.
            EXPECT_EQ(SampleDeckSlotTitleForm::playModeSwitches(d).size(), 8u) << "two titles per slot, round " << round;
            for (Hcy::TKL::Control* w : SampleDeckSlotTitleForm::playModeSwitches(d)) EXPECT_TRUE(owns(forms, w));
        }
        for (int32_t ch = 0; ch < 16; ++ch) {
            const SampleDeckPlayForm::Filter& f = SampleDeckPlayForm::filterOf(ch);
            ASSERT_NE(f.knob, nullptr);
            EXPECT_TRUE(owns(forms, f.knob) && owns(forms, f.label) && owns(forms, f.onOff));
        }
    }
    // With the last round's forms gone, the tables must be empty rather than hold pointers to
    // destroyed widgets.
    for (int32_t d = 0; d < 4; ++d) EXPECT_TRUE(SampleDeckSlotTitleForm::playModeSwitches(d).empty());
    for (int32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(SampleDeckPlayForm::filterOf(ch).knob, nullptr);

    // Has to be set before the catalogue runs, because it decides while creating the forms whether
    // a slot gets a play form.
    engine.players = false;
    auto forms = DeckExtraCatalogue::createSampleDeckForms(&engine);
    size_t plays = 0;
    for (const auto& f : forms) plays += dynamic_cast<SampleDeckPlayForm*>(f.get()) ? 1 : 0;
    EXPECT_EQ(plays, 0u) << "no play forms for slots without a player";
}

TEST_F(SampleDeckFormsTest, TheAdvancedSwitchAndPanelAndThePitchPlaceholder)
{
    SampleDeckShowAdvancedForm show(&engine, 3);
    SampleDeckAdvancedForm advanced(&engine, 3);
    SampleDeckPitchForm tall(&engine, 1, true), low(&engine, 1, false);
    EXPECT_EQ(show.skippedBindings() + advanced.skippedBindings(), 0);
    EXPECT_EQ(tall.panelFormId(), 7061);
    EXPECT_EQ(low.panelFormId(), 7261);
    auto* slider = dynamic_cast<Hcy::TKL::SliderControl*>(tall.findControl(3000));
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->inverted());
    // Presses and releases one pixel inside the widget's top left corner, handing both events
    // directly to the widget and not through its form.
    auto click = [](Hcy::TKL::Control* w) {
        Hcy::UIA::MouseEvent down{w->getRect().left + 1, w->getRect().top + 1, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        Hcy::UIA::MouseEvent up = down;
        up.action = Hcy::UIA::MouseUp;
        w->handleEvent(Hcy::UIA::EventMouse, &down);
        w->handleEvent(Hcy::UIA::EventMouse, &up);
    };
    click(show.findControl(12));
    EXPECT_EQ(control(kShowAdvancedPanel)->currentValue(1).toInt(), 1) << "deck D's pair";
    // Both forms are for deck 3, but the panel switch above is kept per pair and lands in channel
    // 1, while this one is kept per deck and lands in channel 3.
    click(advanced.findControl(5));
    EXPECT_EQ(control(kDeckSlotPlayMode)->currentValue(3).toInt(), 1);
}

TEST_F(SampleDeckFormsTest, EachSlotStripeTakesItsCellsSizeWithTheMuteSwitchAtTheRightEdge)
{
    // A stripe left at its form's size drew the sample's waveform cut off in
    // a narrower column and one thin line in a taller cell.
    for (int32_t type : {0, 1, 2, 3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        SampleDeckStripeForm stripe(&engine, nullptr, type, 6, 1);
        // One cell is narrow and tall, the other wide and low, and the same stripe takes both in
        // turn. A margin of 2 is kept: at 144 by 389 the waveform runs from 2 to 142 and ends at
        // 387.
        for (const Hcy::TKL::Size cell : {Hcy::TKL::Size{144, 389}, Hcy::TKL::Size{260, 60}}) {
            stripe.setSize(cell);
            ASSERT_EQ(stripe.getSize().width, cell.width);
            ASSERT_EQ(stripe.getSize().height, cell.height);
            const Hcy::UIA::Rect wave = stripe.waveform()->getRect();
            EXPECT_EQ(wave.left, 2);
            EXPECT_EQ(wave.right, cell.width - 2);
            EXPECT_EQ(wave.bottom, cell.height - 2);
            EXPECT_EQ(stripe.findControl(2)->getRect(), wave) << "the mute overlay covers the waveform";
            EXPECT_EQ(stripe.findControl(3)->getRect().right, cell.width - 2) << "the mute switch";
        }
    }
}

TEST_F(SampleDeckFormsTest, TheSlotStripeFollowsMuteOptionsPlayModeLoopSizeUnloadAndItsView)
{
    for (int32_t type : {0, 1, 2, 3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // A fresh stripe for each type, but on the same control table, so the steps below put
        // their values back before the next type starts. Channel 6 is deck 1, slot 2.
        SampleDeckStripeForm stripe(&engine, nullptr, type, 6, 1);
        EXPECT_EQ(stripe.panelFormId(), SampleDeckStripeForm::resourceFor(type) + 6);
        EXPECT_EQ(stripe.skippedBindings(), 0);
        ASSERT_NE(stripe.waveform(), nullptr);
        deliver();
        EXPECT_FALSE(shown(stripe.findControl(3))) << "the mute switch starts hidden";
        for (int32_t muted : {1, 0}) {
            control(kMuteUnmute)->setValue(6, I(muted), true);
            deliver();
            EXPECT_EQ(shown(stripe.findControl(2)), muted == 1);
        }
        // The options are kept per deck, so the stripe of channel 6 listens to channel 1 here.
        control(kShowExtendedOptions)->setValue(1, I(1), true);
        deliver();
        EXPECT_TRUE(shown(stripe.findControl(3)));
        control(kShowExtendedOptions)->setValue(1, I(0), true);
        deliver();
        EXPECT_FALSE(shown(stripe.findControl(3)));
        // The widgets 13 and 14 that follow the play mode are checked for type 0 alone.
        if (type == 0)
            for (int32_t mode : {1, 0}) {
                control(kSlotPlayMode)->setValue(6, I(mode), true);
                deliver();
                EXPECT_EQ(shown(stripe.findControl(13)), mode == 1);
                EXPECT_EQ(shown(stripe.findControl(14)), mode != 1);
            }
        control(kActiveLoopSizeSeconds)->setValue(6, ControlValue::fromFloat(2.5f), true);
        deliver();
        EXPECT_FLOAT_EQ(stripe.loopLength(), 2.5f);
        // The reset acts as a trigger: the stripe clears its loop length and itself returns the
        // control to 0, so the next type can set it to 1 as a change again.
        control(kSlotSizeReset)->setValue(6, I(1), true);
        deliver();
        EXPECT_FLOAT_EQ(stripe.loopLength(), 0.0f);
        EXPECT_EQ(control(kSlotSizeReset)->currentValue(6).toInt(), 0) << "reset to its default";
        // The reset cleared the stripe's length but this control was last set to 2.5, so it is put
        // back for the next type.
        control(kActiveLoopSizeSeconds)->setValue(6, ControlValue::fromFloat(0.0f), true);
        deliver();

        // A loaded slot's overview is held by its name; an unload lets it go.
        engine.loaded[6] = Hcy::GP::String(400, u'n');
        stripe.update();
        // The key is read as a zero-terminated string: of 400 one-byte letters 255 remain,
        // followed by the terminator.
        EXPECT_EQ(std::string(stripe.overviewKey().data()).size(), 255u) << "a long name is cut to the key";
        const int32_t before = stripe.redraws();
        // The slot still reports its sample at this point, so the key is cleared by the unload
        // notice itself and not by finding the slot empty.
        control(kUnload)->setValue(6, I(1), true);
        deliver();
        EXPECT_EQ(stripe.overviewKey()[0], 0);
        EXPECT_EQ(stripe.redraws(), before + 1);
        control(kUnload)->setValue(6, I(0), true);
        engine.loaded.erase(6);
        deliver();

        initSettingsRegistry();
        SettingsStore store;
        // Counted afresh, since the unload and the delivery above may have redrawn the stripe
        // already.
        const int32_t start = stripe.redraws();
        EXPECT_EQ(stripe.stripeView(), SampleDeckStripeForm::kInitialStripeView);
        store.setValue(SampleDeckStripeForm::kStripeViewKey, SettingValue(1), true);
        stripe.readSettings(store);
        EXPECT_EQ(stripe.redraws(), start + 1) << "the first read draws";
        stripe.readSettings(store);
        EXPECT_EQ(stripe.redraws(), start + 1) << "unchanged";

        Hcy::UIA::MouseMoveEvent at{3, 3, 0};
        stripe.handleEvent(Hcy::UIA::EventMouseEnter, &at);
        // Read without a delivery in between: the stripe writes the deck's options control
        // directly while handling the event.
        EXPECT_EQ(control(kShowExtendedOptions)->currentValue(1).toInt(), 1);
        stripe.handleEvent(Hcy::UIA::EventMouseLeave, &at);
        EXPECT_EQ(control(kShowExtendedOptions)->currentValue(1).toInt(), 0);
    }
}

// The ticks go on while the deck plays through a player of its own: the
// stripe shows the sample of its slot all along, taking the slot's player
// once the sample deck has made it (it took the deck's player, so a loaded
// sample's waveform never showed).
TEST_F(SampleDeckFormsTest, ASlotStripeFollowsItsSlotsPlayerNeverTheDecks)
{
    // Channel 6 is the one slot for which the engine can give a slot player, and its deck 1 is
    // also the one with a deck player, so both candidates are within reach.
    SampleDeckStripeForm stripe(&engine, nullptr, 0, 6, 1);
    stripe.update();
    EXPECT_EQ(stripe.player(), nullptr) << "no slot player yet, and not the deck's";
    engine.slotPlayer = std::make_shared<SlotPlayer>();
    for (int tick = 0; tick < 3; ++tick) stripe.update();
    EXPECT_EQ(stripe.player(), engine.slotPlayer.get());
    // Keeps the first player alive, so the second cannot be created at the same address and the
    // pointer comparisons below stay meaningful.
    const auto kept = engine.slotPlayer;
    engine.slotPlayer = std::make_shared<SlotPlayer>();
    stripe.update();
    EXPECT_EQ(stripe.player(), engine.slotPlayer.get()) << "a slot made again";
    EXPECT_NE(stripe.player(), kept.get());
}

} // namespace
