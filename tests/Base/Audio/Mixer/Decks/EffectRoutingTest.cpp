// The mixer deck's effect controls on a real mixer deck with its real
// channels, driven through the engine's control table as the application
// drives it: a value is set, and the handlers run at the update pass of the
// control's list (the engine list once per block, the GUI list per tick).
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Controls/Control.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeEffects.h"

#include <gtest/gtest.h>

#include <functional>

namespace EffectRoutingTests {

// The factory in place less the phaser's model.
class WithoutPhaser final : public Hcy::FX4::FX4EffectFactory {
public:
    explicit WithoutPhaser(const Hcy::FX4::FX4EffectFactory* all) : m_all(all) {}
    const Hcy::FX4::FX4EffectStaticProperties* getStaticProperties(int32_t index) const override
    {
        return index == 4 || !m_all ? nullptr : m_all->getStaticProperties(index);
    }

private:
    const Hcy::FX4::FX4EffectFactory* m_all;
};

using DecksTest::F;
using DecksTest::I;

constexpr int32_t kLimiter = 7, kFilterMode = 30, kEqMode = 31, kEffectLfoReset = 323, kEffectRouting = 325,
                  kFxStorePreset = 326, kFourFxUnits = 327, kFxRestorePreset = 328, kEffectSelect = 329,
                  kFxPanelMode = 335, kEffectParamReset = 346, kDeckEffectOn = 348, kDryWetGroup = 360,
                  kFxButtonChecker = 399;
constexpr int32_t kEffectUnitOn[] = {321, 322, 338, 339};
// The selection: positions 1, 2 and 3.
constexpr int32_t kDelay = 13, kReverb = 19, kGater = 17, kTapeDelay = 34;
constexpr int32_t kSlotSelect[] = {330, 331, 332};
constexpr int32_t kSlotAmount[] = {350, 351, 352};
constexpr int32_t kSlotOn[] = {353, 354, 355};
// Single panel: knob j on 339 + j, button j on 343 + j (j = 1..4).
constexpr int32_t kSingleControls[] = {340, 341, 342, 343, 344, 345, 346, 347};

class EffectRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        fx.buildCatalogue();
        savedSelection = fx.selection();
        // The delay names all four of its buttons 1..4, the reverb buttons
        // 2..4 only. Applied as the application applies settings: the
        // selectors range over the list.
        SettingsStore store;
        store.setValue(EffectsManager::kSelectionKey, SettingValue(std::vector<int32_t>{kDelay, kReverb, kGater}),
                       true);
        fx.readSettings(store);
        passes(2);
    }
    void TearDown() override
    {
        fx.setSelection(savedSelection);
        for (int32_t type : {kDelay, kReverb})
            for (uint32_t j = 0; j < EffectsManager::kDefaults; ++j) {
                fx.setDefaultKnob(type, j, 0.0f);
                fx.setDefaultButton(type, j, 0);
            }
    }

    Control& control(int32_t id) { return *rig.engine.getControls()->control(id); }
    ControlValue value(int32_t id, int32_t channel) { return control(id).currentValue(channel); }
    void set(int32_t id, int32_t channel, const ControlValue& v) { control(id).setValue(channel, v, true); }
    // Engine blocks and GUI ticks, so that handler writes reach their own
    // handlers too.
    void passes(int n)
    {
        for (int i = 0; i < n; ++i) {
            rig.block();
            rig.engine.getControls()->updateControls(ControlManager::kUIList);
        }
    }
    // The unit on "Send FX In" and the one inserted on the channels.
    FXUnit& sendUnit(uint32_t id) { return *rig.deck().sendReturn().findEffect(id); }
    FXUnit& insertUnit(uint32_t id) { return *fx.findUnit(id); }
    // Every slot of the unit takes its newest effect, as the render would.
    static void takeOver(FXUnit& unit)
    {
        AudioWavePair scratch;
        ASSERT_TRUE(scratch.resize(128));
        scratch.clear(128);
        Hcy::FX4::FX4ProcessBlock block;
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) unit.slot(s).process(scratch, block);
    }
    // The selects and the button check run, and the unit that answers the
    // slot texts (the manager's first of the kind, the channels' insert)
    // takes its new effects between them.
    void settle(int32_t u)
    {
        passes(2);
        takeOver(insertUnit(uint32_t(u + 1)));
        passes(2);
    }
    // The render would run the channel's insert of that unit.
    bool insertRuns(int32_t channel, uint32_t unit)
    {
        for (const MixerStream::EffectSlot& slot : rig.channel(channel).fxStream().effects())
            if (slot.tag == unit) return slot.enabled();
        return false;
    }

    EffectsManager& fx = EffectsManager::instance();
    std::vector<int32_t> savedSelection;
    DecksTest::Rig rig;
};

TEST_F(EffectRouting, AtStartEachDeckHasItsOwnUnitInsertedAndTheSendUnitsRest)
{
    for (int32_t u = 0; u < 4; ++u) {
        EXPECT_TRUE(rig.deck().isEffectInsertRouting(u)) << "the routing control's default, \"Insert\"";
        EXPECT_FALSE(sendUnit(uint32_t(u + 1)).allSlotsEnabled());
        for (int32_t d = 0; d < 4; ++d) {
            EXPECT_EQ(rig.deck().isEffectAssigned(u, d), u == d);
            EXPECT_EQ(insertRuns(d, uint32_t(u + 1)), u == d) << "unit " << u + 1 << " deck " << d;
        }
        EXPECT_FALSE(rig.channel(MixerDeck::kPreviewIndex).isEffectInserted(u + 1));
        EXPECT_EQ(value(kDeckEffectOn, u).toInt(), 1);
    }
}

TEST_F(EffectRouting, InsertOnTheAssignedDecksOnlyAndSendTakesTheUnitOffEveryDeck)
{
    set(kEffectUnitOn[1], 1, I(0));
    set(kEffectUnitOn[1], 0, I(1));
    set(kEffectUnitOn[1], 2, I(1));
    passes(2);
    const bool expected[] = {true, false, true, false};
    for (int32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(rig.channel(d).isEffectInserted(2), expected[d]) << d;
        EXPECT_EQ(insertRuns(d, 2), expected[d]) << d;
    }
    EXPECT_FALSE(rig.channel(MixerDeck::kPreviewIndex).isEffectInserted(2));
    EXPECT_FALSE(sendUnit(2).allSlotsEnabled());

    set(kEffectRouting, 1, I(0)); // "Send"
    passes(1);
    EXPECT_FALSE(rig.deck().isEffectInsertRouting(1));
    for (int32_t d = 0; d <= MixerDeck::kPreviewIndex; ++d) EXPECT_FALSE(rig.channel(d).isEffectInserted(2)) << d;
    EXPECT_TRUE(sendUnit(2).allSlotsEnabled());
    EXPECT_TRUE(rig.deck().isEffectAssigned(1, 0)) << "the assignment stays for the way back";
    EXPECT_TRUE(rig.channel(0).isEffectInserted(1)) << "other units keep their routing";

    set(kEffectRouting, 1, I(1));
    passes(1);
    EXPECT_TRUE(rig.channel(0).isEffectInserted(2));
    EXPECT_TRUE(rig.channel(2).isEffectInserted(2));
    EXPECT_FALSE(sendUnit(2).allSlotsEnabled());
}

TEST_F(EffectRouting, DeckEffectOnFollowsTheDecksOwnUnitBothWays)
{
    // Unit 3 is deck C's own: deck C's switch follows it, deck A's does not.
    set(kEffectUnitOn[0], 0, I(0));
    passes(2);
    EXPECT_EQ(value(kDeckEffectOn, 0).toInt(), 0);
    set(kEffectUnitOn[2], 0, I(1));
    passes(2);
    EXPECT_EQ(value(kDeckEffectOn, 0).toInt(), 0) << "unit 3 is not deck A's own";
    EXPECT_TRUE(rig.channel(0).isEffectInserted(3));
    set(kEffectUnitOn[2], 2, I(0));
    passes(2);
    EXPECT_EQ(value(kDeckEffectOn, 2).toInt(), 0);
    set(kEffectUnitOn[2], 2, I(1));
    passes(2);
    EXPECT_EQ(value(kDeckEffectOn, 2).toInt(), 1);

    // And back: deck B's switch moves unit 2 on deck B, and so its insert.
    set(kDeckEffectOn, 1, I(0));
    passes(2);
    EXPECT_EQ(value(kEffectUnitOn[1], 1).toInt(), 0);
    EXPECT_FALSE(rig.channel(1).isEffectInserted(2));
    set(kDeckEffectOn, 1, I(1));
    passes(2);
    EXPECT_EQ(value(kEffectUnitOn[1], 1).toInt(), 1);
    EXPECT_TRUE(rig.channel(1).isEffectInserted(2));
}

TEST_F(EffectRouting, FilterAndEqualiserModesLoadTheirModels)
{
    FXUnit& filter = insertUnit(7);
    FXUnit& eq = insertUnit(5);
    for (int32_t mode : {0, 1}) {
        filter.setSlotButton(0, 0, 0);
        set(kFilterMode, 0, I(mode));
        passes(1);
        EXPECT_EQ(filter.slotEffect(0), mode == 0 ? 9 : 12);
        EXPECT_EQ(filter.slotButton(0, 0), 1) << "the filter is switched on";
    }
    const int32_t models[] = {22, 21, 20, 23};
    for (int32_t mode : {0, 1, 3, 2}) {
        set(kEqMode, 0, I(mode));
        passes(1);
        EXPECT_EQ(eq.slotEffect(0), models[mode]) << mode;
    }
}

TEST_F(EffectRouting, PanelKnobsAndButtonsReachTheirSlotsOnEveryUnitOfTheId)
{
    const int32_t u = 2; // unit id 3
    const struct {
        int32_t id;
        ControlValue v;
        uint32_t slot;
        bool knob;
        uint32_t index;
    } cases[] = {
        {340, F(0.125f), 0, true, 1},  {341, F(0.25f), 0, true, 2},  {342, F(0.375f), 0, true, 3},
        {343, F(0.5f), 0, true, 4},    {344, I(1), 0, false, 1},     {345, I(1), 0, false, 2},
        {347, I(1), 0, false, 4},      {350, F(0.625f), 0, true, 0}, {351, F(0.75f), 1, true, 0},
        {352, F(0.875f), 2, true, 0},  {353, I(1), 0, false, 0},     {354, I(1), 1, false, 0},
        {355, I(1), 2, false, 0},
    };
    for (const auto& c : cases) set(c.id, u, c.v);
    set(kDryWetGroup, u, F(0.3f));
    passes(1);
    for (FXUnit* unit : {&sendUnit(3), &insertUnit(3)}) {
        for (const auto& c : cases) {
            if (c.knob)
                EXPECT_EQ(unit->slotKnob(c.slot, c.index), c.v.toDouble()) << c.id;
            else
                EXPECT_EQ(unit->slotButton(c.slot, c.index), 1) << c.id;
        }
        EXPECT_EQ(unit->dryWet(), 0.3f);
    }
    EXPECT_EQ(sendUnit(2).slotKnob(0, 1), 0.0f) << "unit 2 is another channel";
}

TEST_F(EffectRouting, UnitSwitchesLimiterLfoResetAndRestoreOption)
{
    set(kLimiter, 0, I(0));
    passes(1);
    EXPECT_FALSE(insertUnit(6).isOn());
    set(kLimiter, 0, I(1));
    passes(1);
    EXPECT_TRUE(insertUnit(6).isOn());

    set(kFourFxUnits, 0, I(1));
    passes(1);
    EXPECT_TRUE(sendUnit(3).isOn());
    EXPECT_TRUE(sendUnit(4).isOn());
    set(kFourFxUnits, 0, I(0));
    passes(1);
    EXPECT_FALSE(sendUnit(3).isOn());
    EXPECT_FALSE(insertUnit(4).isOn());
    EXPECT_TRUE(sendUnit(2).isOn()) << "units 1 and 2 stay";

    {
        // Effects of the tests' own in a unit inserted on the channels and
        // one on the send hear the reset.
        auto log = std::make_shared<TestSupport::EffectLog>();
        TestSupport::FakeEffectFactory factory(log);
        TestSupport::ScopedEffectFactory use(factory);
        FXUnit* units[] = {&insertUnit(1), &sendUnit(4)};
        for (FXUnit* unit : units) {
            ASSERT_TRUE(unit->selectEffect(0, TestSupport::kGain2Type));
            takeOver(*unit);
        }
        set(kEffectLfoReset, 0, I(1));
        rig.engine.getControls()->updateControls(ControlManager::kAudioList);
        std::vector<int32_t> reset;
        for (const auto& e : log->ofKind(TestSupport::EffectEvent::ResetLfo)) reset.push_back(e.effect);
        EXPECT_EQ(reset, std::vector<int32_t>({1, 2}));
        EXPECT_EQ(value(kEffectLfoReset, 0).toInt(), 0) << "a trigger returns to rest";
        for (FXUnit* unit : units) {
            unit->selectEffect(0, -1);
            takeOver(*unit);
        }
    }

    set(kFxRestorePreset, 0, I(0));
    passes(1);
    EXPECT_FALSE(fx.restorePresetOnSwitch());
    set(kFxRestorePreset, 0, I(1));
    passes(1);
    EXPECT_TRUE(fx.restorePresetOnSwitch());
}

TEST_F(EffectRouting, SelectControlsActOnlyInTheirPanelMode)
{
    const int32_t u = 1;
    set(kSlotSelect[1], u, I(1)); // group mode (default): slot 1
    passes(1);
    EXPECT_EQ(sendUnit(2).slotEffect(1), kDelay);
    EXPECT_EQ(insertUnit(2).slotEffect(1), kDelay);
    set(kEffectSelect, u, I(2)); // single-mode control in group mode
    passes(1);
    EXPECT_EQ(sendUnit(2).slotEffect(0), -1);

    set(kFxPanelMode, u, I(1));
    passes(2);
    EXPECT_EQ(sendUnit(2).slotEffect(0), kReverb) << "the single panel's select was marked and applied";
    EXPECT_EQ(sendUnit(2).slotEffect(1), -1) << "single mode empties slots 1 and 2";
    set(kSlotSelect[0], u, I(1));
    passes(1);
    EXPECT_EQ(sendUnit(2).slotEffect(0), kReverb) << "group-mode control in single mode";
    set(kEffectSelect, u, I(0));
    passes(1);
    EXPECT_EQ(sendUnit(2).slotEffect(0), -1) << "\"no Effect\"";
    set(kFxPanelMode, u, I(0));
    passes(2);
    EXPECT_EQ(sendUnit(2).slotEffect(0), kDelay) << "back in group mode the group's selects apply again";
    EXPECT_EQ(sendUnit(2).slotEffect(1), kDelay);
}

TEST_F(EffectRouting, PanelModeEnablesOnePanelAndSetsTheUnitsMode)
{
    const int32_t u = 3;
    const int32_t group[] = {330, 331, 332, 360, 350, 351, 352, 353, 354, 355};
    // Effects everywhere (the single panel's names all its buttons), so
    // that the button check leaves every switch available.
    set(kEffectSelect, u, I(1));
    for (int32_t k = 0; k < 3; ++k) set(kSlotSelect[k], u, I(k == 1 ? 2 : 1));
    for (int32_t single : {1, 0}) {
        set(kFxPanelMode, u, I(single));
        settle(u);
        EXPECT_EQ(control(kEffectSelect).channelEnabled(u), single == 1);
        for (int32_t id : kSingleControls) EXPECT_EQ(control(id).channelEnabled(u), single == 1) << id;
        for (int32_t id : group) EXPECT_EQ(control(id).channelEnabled(u), single == 0) << id;
        EXPECT_EQ(sendUnit(4).mode(), single == 0 ? 1 : 0);
        EXPECT_EQ(insertUnit(4).mode(), single == 0 ? 1 : 0);
        // The group form disables slots 1 and 2; the routing enables them
        // again: the inserted unit's always, the send's while not inserted.
        EXPECT_TRUE(insertUnit(4).allSlotsEnabled()) << single;
        EXPECT_EQ(sendUnit(4).allSlotsEnabled(), !rig.channel(3).isEffectInserted(4)) << single;
        EXPECT_FALSE(control(kEffectSelect).channelEnabled(0)) << "other units keep their panel";
    }
    EXPECT_TRUE(rig.channel(3).isEffectInserted(4)) << "the routing is applied again";
}

TEST_F(EffectRouting, GroupButtonsNeedAnEffectInTheirSlot)
{
    const int32_t u = 1;
    set(kSlotSelect[0], u, I(1)); // the delay
    for (int32_t id : kSlotOn) set(id, u, I(1));
    passes(3);
    EXPECT_TRUE(control(kSlotOn[0]).channelEnabled(u));
    EXPECT_EQ(value(kSlotOn[0], u).toInt(), 1);
    for (int32_t id : {kSlotOn[1], kSlotOn[2]}) {
        EXPECT_FALSE(control(id).channelEnabled(u)) << id;
        EXPECT_EQ(value(id, u).toInt(), 0) << id << ": forced off";
    }
    EXPECT_EQ(sendUnit(2).slotButton(1, 0), 0) << "and so is the slot";

    // Selecting an effect makes the switch available again; it stays off.
    set(kSlotSelect[1], u, I(2));
    passes(3);
    EXPECT_TRUE(control(kSlotOn[1]).channelEnabled(u));
    EXPECT_EQ(value(kSlotOn[1], u).toInt(), 0);
}

TEST_F(EffectRouting, TheButtonCheckRunsEveryPassWithoutWakingTheSinkPasses)
{
    const int32_t u = 1;
    Control& checker = control(kFxButtonChecker);
    // What its making marked, as the first sink passes take it.
    checker.clearChangedBits(0, ControlChange::All & ~ControlChange::Dispatch);
    passes(2);
    EXPECT_TRUE(checker.testChanged(0, ControlChange::Dispatch)) << "due again at the next pass";
    EXPECT_FALSE(checker.testChanged(0, ControlChange::All & ~ControlChange::Dispatch));
    // Each pass still checks: a switch turned on over an empty slot is off
    // again after the next GUI pass, as often as it is turned on.
    for (int i = 0; i < 3; ++i) {
        control(kSlotOn[2]).setValue(u, I(1), false);
        rig.engine.getControls()->updateControls(ControlManager::kUIList);
        EXPECT_EQ(value(kSlotOn[2], u).toInt(), 0) << i;
    }
}

// The check runs in every GUI pass; while nothing it reads moves (the panel
// modes, selections, the buttons themselves, the effects' names) it looks
// at no button, and every change shows on the very next pass.
TEST_F(EffectRouting, AtRestTheButtonCheckLooksAtNothingAndEveryChangeShowsOnTheNextPass)
{
    const int32_t u = 0;
    set(kFxPanelMode, u, I(1));
    set(kEffectSelect, u, I(2)); // the reverb: buttons 2, 3 and 4 named
    settle(u);
    const auto gui = [&] { rig.engine.getControls()->updateControls(ControlManager::kUIList); };
    // Passes that looked at the buttons over five passes once settled.
    const auto restingLooks = [&] {
        gui();
        gui();
        const uint32_t before = rig.deck().effectButtonPasses();
        for (int i = 0; i < 5; ++i) gui();
        return rig.deck().effectButtonPasses() - before;
    };
    EXPECT_EQ(restingLooks(), 0u) << "an effect selected, at rest";
    {
        TestSupport::AllocationCounter guiThread;
        for (int i = 0; i < 5; ++i) gui();
        EXPECT_TRUE(guiThread.realTimeSafe()) << "passes at rest";
    }
    // Button 1 ("Effect Button 2", 344) is the one the reverb leaves unnamed.
    const struct {
        const char* change;
        std::function<void()> make;
        bool settles; // the render takes a new effect over first
        bool buttonOneAvailable;
        int32_t buttonOne; // its value after the next pass
    } changes[] = {
        {"button 1 turned on unmarked", [&] { control(344).setValue(u, I(1), false); }, false, false, 0},
        {"button 3 disabled by another hand", [&] { control(346).setChannelEnabled(u, false); }, false, false, 0},
        {"the delay chosen", [&] { set(kEffectSelect, u, I(1)); }, true, true, 0},
        {"button 1 turned on unmarked, now named", [&] { control(344).setValue(u, I(1), false); }, false, true, 1},
        {"nothing selected", [&] { set(kEffectSelect, u, I(0)); }, false, false, 0},
        {"the group panel", [&] { set(kFxPanelMode, u, I(0)); }, false, false, 0},
        {"a group slot's switch turned on over its empty slot",
         [&] { control(kSlotOn[1]).setValue(u, I(1), false); }, false, false, 0},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        c.make();
        if (c.settles) settle(u);
        else gui();
        EXPECT_EQ(control(344).channelEnabled(u), c.buttonOneAvailable);
        EXPECT_EQ(value(344, u).toInt(), c.buttonOne);
        if (value(kFxPanelMode, u).toInt() == 1) {
            EXPECT_EQ(control(346).channelEnabled(u), value(kEffectSelect, u).toInt() != 0) << "button 3";
        } else {
            EXPECT_EQ(value(kSlotOn[1], u).toInt(), 0) << "forced off over the empty slot";
            EXPECT_FALSE(control(kSlotOn[1]).channelEnabled(u));
        }
        EXPECT_EQ(restingLooks(), 0u);
    }
}

TEST_F(EffectRouting, SingleButtonsNeedTheirButtonNamed)
{
    const int32_t u = 0;
    set(kFxPanelMode, u, I(1));
    set(kEffectSelect, u, I(2)); // the reverb: buttons 2, 3 and 4 named
    settle(u);
    for (int32_t id : {344, 345, 347}) set(id, u, I(1));
    passes(3);
    // "Effect Button 2" is button 1, "Effect Button 1" button 2.
    const struct {
        int32_t id;
        bool available;
    } cases[] = {{344, false}, {345, true}, {346, true}, {347, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(control(c.id).channelEnabled(u), c.available) << c.id;
        if (c.id != 346) { EXPECT_EQ(value(c.id, u).toInt(), c.available ? 1 : 0) << c.id; }
    }
    set(kEffectSelect, u, I(0));
    passes(3);
    for (const auto& c : cases) {
        EXPECT_FALSE(control(c.id).channelEnabled(u)) << c.id << ": nothing selected";
        EXPECT_EQ(value(c.id, u).toInt(), 0) << c.id;
    }
}

TEST_F(EffectRouting, StorePresetAndParamResetMoveTheStoredDefaults)
{
    const int32_t u = 0;
    set(kFxPanelMode, u, I(1));
    set(kEffectSelect, u, I(1)); // the delay
    settle(u);
    const float knobs[] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int32_t j = 1; j <= 4; ++j) set(339 + j, u, F(knobs[j - 1]));
    set(344, u, I(1));
    set(347, u, I(1));
    passes(3);
    set(kFxStorePreset, u, I(1));
    passes(1);
    for (uint32_t j = 1; j <= 4; ++j) {
        EXPECT_FLOAT_EQ(fx.defaultKnob(kDelay, j), knobs[j - 1]) << j;
        EXPECT_FLOAT_EQ(float(control(339 + int32_t(j)).defaultValue().toDouble()), knobs[j - 1]) << j;
    }
    EXPECT_EQ(fx.defaultButton(kDelay, 1), 1);
    EXPECT_EQ(fx.defaultButton(kDelay, 2), 0);
    EXPECT_EQ(fx.defaultButton(kDelay, 4), 1);
    EXPECT_EQ(control(344).defaultValue().toInt(), 1);

    // Moved away, the reset brings the stored values back.
    for (int32_t j = 1; j <= 4; ++j) set(339 + j, u, F(0.9f));
    set(344, u, I(0));
    passes(2);
    fx.setDefaultKnob(kDelay, 2, 0.55f); // stored elsewhere meanwhile
    set(kEffectParamReset, u, I(1));
    passes(2);
    EXPECT_FLOAT_EQ(float(value(340, u).toDouble()), 0.1f);
    EXPECT_FLOAT_EQ(float(value(341, u).toDouble()), 0.55f);
    EXPECT_FLOAT_EQ(float(control(341).defaultValue().toDouble()), 0.55f);
    EXPECT_EQ(value(344, u).toInt(), 1);
    EXPECT_FLOAT_EQ(sendUnit(1).slotKnob(0, 2), 0.55f) << "and the knob's handler passed it on";

    // Group mode: each selected slot's amount and on switch.
    set(kFxPanelMode, u, I(0));
    set(kSlotSelect[1], u, I(2)); // the reverb
    set(kSlotSelect[2], u, I(0));
    set(kSlotAmount[1], u, F(0.6f));
    set(kSlotOn[1], u, I(1));
    set(kSlotAmount[2], u, F(0.7f));
    passes(3);
    set(kFxStorePreset, u, I(1));
    passes(1);
    EXPECT_FLOAT_EQ(fx.defaultKnob(kReverb, 0), 0.6f);
    EXPECT_EQ(fx.defaultButton(kReverb, 0), 1);
    EXPECT_FLOAT_EQ(float(control(kSlotAmount[1]).defaultValue().toDouble()), 0.6f);
    EXPECT_EQ(control(kSlotOn[1]).defaultValue().toInt(), 1);
    EXPECT_NE(float(control(kSlotAmount[2]).defaultValue().toDouble()), 0.7f) << "an empty slot stores nothing";
}

TEST_F(EffectRouting, SelectEffectByTypeRemembersWhenAsked)
{
    std::vector<std::vector<int32_t>> applied;
    rig.deck().setSettingsApplier([&](SettingsStore& store) {
        SettingValue v;
        ASSERT_TRUE(store.tryGetValue(EffectsManager::kSelectionKey, v));
        std::vector<int32_t> list;
        v.getIntList(list);
        applied.push_back(list);
        fx.readSettings(store);
    });

    rig.deck().selectEffect(2, 0, kReverb, false, false);
    EXPECT_EQ(value(kEffectSelect, 2).toInt(), 2);
    rig.deck().selectEffect(2, 1, kDelay, true, false);
    EXPECT_EQ(value(kSlotSelect[1], 2).toInt(), 1);
    rig.deck().selectEffect(2, 3, kReverb, true, false);
    EXPECT_EQ(value(kSlotSelect[2], 2).toInt(), 0) << "no slot 3: nothing";

    rig.deck().selectEffect(2, 0, kTapeDelay, false, false);
    EXPECT_EQ(value(kEffectSelect, 2).toInt(), 0) << "absent: \"no Effect\"";
    EXPECT_TRUE(applied.empty());

    rig.deck().selectEffect(2, 2, kTapeDelay, true, true);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], (std::vector<int32_t>{kDelay, kReverb, kGater, kTapeDelay}));
    EXPECT_EQ(fx.selectionPosition(kTapeDelay), 4);
    EXPECT_EQ(value(kSlotSelect[2], 2).toInt(), 4);
    EXPECT_EQ(value(kSlotSelect[1], 2).toInt(), 1) << "a grown list moves no selector";
    for (int32_t id : {kEffectSelect, kSlotSelect[0], kSlotSelect[1], kSlotSelect[2]}) {
        EXPECT_EQ(control(id).maxValue().toInt(), 4) << id << ": the selectors range over the new list";
        EXPECT_EQ(control(id).labelText(2), Hcy::GP::String(u"Reverb")) << id;
        EXPECT_EQ(control(id).labelText(4), Hcy::GP::String(u"Tape Delay")) << id;
        EXPECT_EQ(control(id).labelText(0), Hcy::GP::String(u"no Effect")) << id;
    }

    rig.deck().selectEffect(1, 0, kTapeDelay, false, true);
    EXPECT_EQ(applied.size(), 1u) << "already selected: nothing to remember";
    EXPECT_EQ(value(kEffectSelect, 1).toInt(), 4);
}

// The application's settings rounds on the engine's real controls: a stored
// list naming an effect outside the catalogue is repaired and every selector
// goes to "no Effect"; a list loaded later moves every selector (and with it
// every unit) to where its effect went, and labels the selectors. An effect
// the program has no model for keeps its name on the selector while the
// unit keeps the effect it had.
TEST_F(EffectRouting, SettingsRoundsMoveTheSelectorsWithTheirEffects)
{
    set(kSlotSelect[0], 0, I(1)); // the delay
    set(kSlotSelect[1], 1, I(3)); // the gater
    set(kSlotSelect[2], 2, I(2)); // the reverb
    passes(2);
    ASSERT_EQ(insertUnit(2).slotEffect(1), kGater);

    SettingsStore store;
    store.setValue(EffectsManager::kSelectionKey, SettingValue(std::vector<int32_t>{kGater, 99, kDelay, 4}), true);
    fx.onSettingsCheck(store);
    SettingValue repaired;
    ASSERT_TRUE(store.tryGetValue(EffectsManager::kSelectionKey, repaired));
    std::vector<int32_t> list;
    repaired.getIntList(list);
    EXPECT_EQ(list, (std::vector<int32_t>{kGater, kDelay, 4}));
    for (int32_t id : {kEffectSelect, kSlotSelect[0], kSlotSelect[1], kSlotSelect[2]})
        for (int32_t u = 0; u < 4; ++u) EXPECT_EQ(value(id, u).toInt(), 0) << id << " unit " << u;

    // Back to where they were, then the repaired list is applied.
    set(kSlotSelect[0], 0, I(1));
    set(kSlotSelect[1], 1, I(3));
    set(kSlotSelect[2], 2, I(2));
    passes(2);
    fx.readSettings(store);
    EXPECT_EQ(value(kSlotSelect[0], 0).toInt(), 2) << "the delay moved from 1 to 2";
    EXPECT_EQ(value(kSlotSelect[1], 1).toInt(), 1) << "the gater moved from 3 to 1";
    EXPECT_EQ(value(kSlotSelect[2], 2).toInt(), 0) << "the reverb left the list";
    EXPECT_EQ(control(kSlotSelect[0]).maxValue().toInt(), 3);
    EXPECT_EQ(control(kSlotSelect[0]).labelText(3), Hcy::GP::String(u"Phaser"));
    passes(2);
    takeOver(insertUnit(1));
    EXPECT_EQ(insertUnit(1).slotEffect(0), kDelay) << "every unit keeps its effect";
    EXPECT_EQ(insertUnit(2).slotEffect(1), kGater);
    EXPECT_EQ(insertUnit(3).slotEffect(2), -1);

    // A factory without the phaser's model: chosen, the slot keeps its
    // effect.
    const WithoutPhaser lacking(Hcy::FX4::effectFactory());
    TestSupport::ScopedEffectFactory use(lacking);
    set(kSlotSelect[0], 0, I(3));
    passes(2);
    takeOver(insertUnit(1));
    EXPECT_EQ(insertUnit(1).slotEffect(0), 4) << "chosen";
    EXPECT_EQ(insertUnit(1).slot(0).currentType(), kDelay) << "and still the delay sounds";
}

// Every engine-list effect control changes in every block, the audio thread
// armed: the handlers allocate, free and wait for nothing.
TEST_F(EffectRouting, EngineListHandlersAllocateAndBlockNothing)
{
    struct Change {
        int32_t id;
        int32_t channel;
        bool isFloat;
    };
    std::vector<Change> changes;
    for (int32_t id : kEffectUnitOn)
        for (int32_t d = 0; d < 4; ++d) changes.push_back({id, d, false});
    for (int32_t d = 0; d < 4; ++d) changes.push_back({kDeckEffectOn, d, false});
    for (int32_t u = 0; u < 4; ++u) {
        for (int32_t id : {kEffectRouting, kFxPanelMode, 344, 345, 347, 353, 354, 355, kEffectParamReset})
            changes.push_back({id, u, false});
        for (int32_t id : {340, 341, 342, 343, 350, 351, 352, kDryWetGroup}) changes.push_back({id, u, true});
    }
    for (int32_t id : {kLimiter, kFourFxUnits, kEffectLfoReset}) changes.push_back({id, 0, false});

    auto block = [&](int n) {
        for (const Change& c : changes) {
            const ControlValue v = c.isFloat ? F(float(n % 10) * 0.1f) : I(n % 2);
            set(c.id, c.channel, v);
        }
        rig.block();
    };
    block(1); // first use of every path outside the count
    uint64_t ran = 0;
    {
        // The engine list runs on the audio thread, and code that asks for
        // it (an effect chosen there is made on the GUI thread) must know.
        ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter audio;
        for (int n = 0; n < 400; ++n) {
            block(n);
            ++ran;
        }
        EXPECT_TRUE(audio.realTimeSafe());
        Hcy::GP::unmarkAudioThread();
    }
    EXPECT_EQ(ran, 400u);
    EXPECT_TRUE(rig.deck().isEffectInsertRouting(0)) << "the last block's values were handled";
}

} // namespace EffectRoutingTests
