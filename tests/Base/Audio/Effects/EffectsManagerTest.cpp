#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/support/FakeEffects.h"

#include <gtest/gtest.h>

namespace EffectsManagerTests {

// The manager is process-wide: each test leaves catalogue and selection as
// it found them.
class EffectsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedCatalogue = fx.catalogue();
        savedSelection = fx.selection();
        fx.setCatalogue({
            {4, 104, u"Phaser", {u"Sync", u"", u"Reset", u"On"}},
            {7, 107, u"Filter LFO", {u"", u"", u"", u""}},
            {14, 114, u"Beatmangler 2", {u"Hold", u"Mangle", u"", u"On"}},
        });
        fx.setSelection({114, 104, 999});
    }
    void TearDown() override
    {
        fx.setCatalogue(savedCatalogue);
        fx.setSelection(savedSelection);
    }

    EffectsManager& fx = EffectsManager::instance();
    std::vector<EffectDescriptor> savedCatalogue;
    std::vector<int32_t> savedSelection;
};

TEST_F(EffectsManagerTest, UnitOperationsReachEveryUnitOfTheIdAndNoOther)
{
    std::shared_ptr<FXUnit> a = fx.createUnit(MixerEffect::FX2);
    std::shared_ptr<FXUnit> b = fx.createUnit(MixerEffect::FX2);
    std::shared_ptr<FXUnit> other = fx.createUnit(MixerEffect::FX3);

    fx.setSlotEffect(2, 1, 14);
    fx.setSlotKnob(2, 2, 4, 0.625f);
    fx.setSlotButton(2, 0, 3, 1);
    fx.setUnitEnabled(2, true);
    fx.setUnitDryWet(2, 0.25f);
    fx.setPanelMode(2, true);
    for (const auto& unit : {a, b}) {
        EXPECT_EQ(unit->slotEffect(1), 14);
        EXPECT_EQ(unit->slotKnob(2, 4), 0.625f);
        EXPECT_EQ(unit->slotButton(0, 3), 1);
        EXPECT_TRUE(unit->isOn());
        EXPECT_EQ(unit->dryWet(), 0.25f);
        EXPECT_EQ(unit->mode(), 1) << "the group form";
    }
    EXPECT_EQ(other->slotEffect(1), -1);
    EXPECT_EQ(other->slotKnob(2, 4), 0.0f);
    EXPECT_EQ(other->slotButton(0, 3), 0);
    EXPECT_FALSE(other->isOn());
    EXPECT_EQ(other->dryWet(), 1.0f);
    EXPECT_EQ(other->mode(), 0) << "the single form until told otherwise";

    fx.setSlotEffect(2, 1, -1);
    EXPECT_EQ(a->slotEffect(1), -1) << "-1 empties the slot";
    EXPECT_TRUE(fx.isUnitPresent(2));
    EXPECT_FALSE(fx.isUnitPresent(99));
}

TEST_F(EffectsManagerTest, LfoResetReachesTheEffectInEverySlotOfEveryUnit)
{
    auto log = std::make_shared<TestSupport::EffectLog>();
    TestSupport::FakeEffectFactory factory(log);
    TestSupport::ScopedEffectFactory use(factory);
    fx.setFormat(44100, 128);
    std::shared_ptr<FXUnit> send = fx.createUnit(MixerEffect::FX1);
    std::shared_ptr<FXUnit> filter = fx.createUnit(MixerEffect::Filter);
    AudioWavePair block;
    ASSERT_TRUE(block.resize(128));
    block.clear(128);
    for (const auto& unit : {send, filter}) {
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) ASSERT_TRUE(unit->selectEffect(s, TestSupport::kGain2Type));
        unit->setOn(true);
        unit->process(block, MixerEffectTiming{});
    }
    fx.resetLfos();
    std::vector<int32_t> reset;
    for (const TestSupport::EffectEvent& e : log->ofKind(TestSupport::EffectEvent::ResetLfo)) reset.push_back(e.effect);
    EXPECT_EQ(reset, std::vector<int32_t>({1, 2, 3, 4, 5, 6}));
    // The fakes stay with the manager's units: empty effects take their place.
    for (const auto& unit : {send, filter}) {
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) unit->selectEffect(s, -1);
        unit->process(block, MixerEffectTiming{});
        unit->setOn(false);
    }
}

TEST_F(EffectsManagerTest, SlotTextsComeFromTheSlotEffectsDescriptor)
{
    std::shared_ptr<FXUnit> unit = fx.findUnit(MixerEffect::FX4);
    if (!unit) unit = fx.createUnit(MixerEffect::FX4);
    fx.setSlotEffect(4, 0, 14);
    fx.setSlotEffect(4, 1, 7);
    fx.setSlotEffect(4, 2, 33); // no descriptor
    const struct {
        uint32_t slot, item;
        const char16_t* text;
    } cases[] = {
        {0, 0, u"Beatmangler 2"}, {0, 1, u"Hold"}, {0, 2, u"Mangle"}, {0, 3, u""}, {0, 4, u"On"}, {0, 5, u""},
        {1, 0, u"Filter LFO"},    {1, 1, u""},     {2, 0, u""},       {3, 0, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fx.getSlotText(4, c.slot, c.item), Hcy::GP::String(c.text)) << c.slot << "/" << c.item;
    EXPECT_TRUE(fx.getSlotText(98, 0, 0).empty()) << "no unit of that kind";
    fx.setSlotEffect(4, 0, -1);
    EXPECT_TRUE(fx.getSlotText(4, 0, 0).empty()) << "empty slot";
}

TEST_F(EffectsManagerTest, SelectionPositionsAndTheirEffects)
{
    EXPECT_EQ(fx.selectionPosition(114), 1u);
    EXPECT_EQ(fx.selectionPosition(104), 2u);
    EXPECT_EQ(fx.selectionPosition(107), 0u) << "in the catalogue, not selected";
    EXPECT_EQ(fx.effectOfSelection(1), 14);
    EXPECT_EQ(fx.effectOfSelection(2), 4);
    EXPECT_EQ(fx.effectOfSelection(3), -1) << "selected identity without a descriptor";
    EXPECT_EQ(fx.effectOfSelection(4), 1) << "beyond the list";
    EXPECT_EQ(fx.effectOfSelection(0), 1);

    // A new catalogue resolves the selection again.
    fx.setCatalogue({{33, 999, u"Peak Filter", {}}});
    EXPECT_EQ(fx.effectOfSelection(3), 33);
    EXPECT_EQ(fx.effectOfSelection(1), -1);

    // A shorter list drops what was beyond it.
    fx.setSelection({999});
    EXPECT_EQ(fx.selectionSize(), 1u);
    EXPECT_EQ(fx.selectionPosition(114), 0u);
    EXPECT_EQ(fx.selection(), std::vector<int32_t>{999});
}

TEST_F(EffectsManagerTest, AppliedSettingsCarryTheSelectionList)
{
    initSettingsRegistry();
    SettingsStore store;
    fx.applySettings(store);
    EXPECT_EQ(fx.selection(), (std::vector<int32_t>{114, 104, 999})) << "no stored list: kept";

    ASSERT_TRUE(store.setValue(EffectsManager::kSelectionKey, SettingValue(std::vector<int32_t>{104, 107}), true));
    fx.applySettings(store);
    EXPECT_EQ(fx.selection(), (std::vector<int32_t>{104, 107}));
    EXPECT_EQ(fx.effectOfSelection(2), 7);
}

TEST_F(EffectsManagerTest, StoredDefaultsPerEffectType)
{
    fx.setDefaultKnobValue(14, 3, 0.75f);
    fx.setDefaultButtonValue(14, 4, 1);
    EXPECT_EQ(fx.defaultKnobValue(14, 3), 0.75f);
    EXPECT_EQ(fx.defaultButtonValue(14, 4), 1);
    EXPECT_EQ(fx.defaultKnobValue(4, 3), 0.0f) << "types keep their own";
    // Unknown types and indexes read 0 and are not stored.
    for (int32_t type : {-1, EffectsManager::kMaxEffectTypes}) {
        fx.setDefaultKnobValue(type, 0, 0.5f);
        EXPECT_EQ(fx.defaultKnobValue(type, 0), 0.0f);
    }
    fx.setDefaultButtonValue(14, FXUnit::kButtons, 1);
    EXPECT_EQ(fx.defaultButtonValue(14, FXUnit::kButtons), 0);
    fx.setDefaultKnobValue(14, 3, 0.0f);
    fx.setDefaultButtonValue(14, 4, 0);

    EXPECT_TRUE(fx.restoreDefaultsOnSwitch());
    fx.setRestoreDefaultsOnSwitch(false);
    EXPECT_FALSE(fx.restoreDefaultsOnSwitch());
    fx.setRestoreDefaultsOnSwitch(true);
}

} // namespace EffectsManagerTests
