#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Effects/MixerEffect.h"

#include <gtest/gtest.h>

namespace {

class NamedOnly : public MixerEffect {
public:
    using MixerEffect::MixerEffect;
    void process(AudioWavePair&, const MixerEffectTiming&) override {}
};

void fillRamp(AudioWavePair& block)
{
    for (uint32_t i = 0; i < block.frames(); ++i) {
        block.left()[i] = float(i) * 0.01f - 0.5f;
        block.right()[i] = 0.25f - float(i) * 0.003f;
    }
}

} // namespace

TEST(MixerEffect, NamesByType)
{
    const struct {
        uint32_t type;
        const char16_t* name;
    } cases[] = {{0, u"Generic"}, {1, u"FX1"}, {2, u"FX2"}, {3, u"FX3"}, {4, u"FX4"}, {5, u"EQ"},
                 {6, u"Lim."},    {7, u"Fltr"}, {8, u"Unknown"}, {9, u"Unknown"}, {0xffffffffu, u"Unknown"}};
    for (const auto& c : cases) {
        NamedOnly effect(c.type);
        EXPECT_EQ(effect.type(), c.type);
        EXPECT_EQ(effect.getName(), Hcy::GP::String(c.name)) << c.type;
    }
}

TEST(FXUnit, IsAMixerEffectOfItsKindThatPassesItsBlockThrough)
{
    FXUnit unit(MixerEffect::Filter);
    EXPECT_EQ(unit.type(), 7u);
    EXPECT_EQ(unit.getName(), Hcy::GP::String(u"Fltr"));
    EXPECT_FALSE(unit.isOn());
    EXPECT_TRUE(unit.allSlotsEnabled());
    EXPECT_EQ(unit.dryWet(), 1.0f);

    AudioWavePair block, expected;
    ASSERT_TRUE(block.resize(130));
    ASSERT_TRUE(expected.resize(130));
    fillRamp(block);
    fillRamp(expected);
    for (bool on : {false, true, false}) {
        unit.setOn(on);
        unit.process(block, MixerEffectTiming{0.25, 2.0f});
        for (uint32_t i = 0; i < 130; ++i) {
            ASSERT_EQ(block.left()[i], expected.left()[i]);
            ASSERT_EQ(block.right()[i], expected.right()[i]);
        }
    }
}

TEST(FXUnit, RoutingFlagAndSlotSetters)
{
    FXUnit unit(MixerEffect::FX3);
    unit.setAllSlots(false);
    EXPECT_FALSE(unit.allSlotsEnabled());
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) EXPECT_FALSE(unit.slotEnabled(s));
    unit.setAllSlots(true);
    EXPECT_TRUE(unit.allSlotsEnabled());
    EXPECT_FALSE(unit.slotEnabled(3)) << "no such slot";

    unit.setSlotKnob(1, 4, 0.75f);
    unit.setSlotButton(2, 0, 1);
    EXPECT_EQ(unit.slotKnob(1, 4), 0.75f);
    EXPECT_EQ(unit.slotKnob(0, 4), 0.0f) << "slots keep their own values";
    EXPECT_EQ(unit.slotButton(2, 0), 1);
    // Out of range: ignored, read as 0.
    unit.setSlotKnob(3, 0, 0.5f);
    unit.setSlotKnob(0, 5, 0.5f);
    unit.setSlotButton(3, 0, 1);
    EXPECT_EQ(unit.slotKnob(3, 0), 0.0f);
    EXPECT_EQ(unit.slotKnob(0, 5), 0.0f);
    EXPECT_EQ(unit.slotButton(3, 0), 0);

    unit.setOn(true);
    unit.setDryWet(0.25f);
    EXPECT_TRUE(unit.isOn());
    EXPECT_EQ(unit.dryWet(), 0.25f);
}

TEST(EffectsManager, UnitsTakeTheFormatWhenCreatedAndOnEveryChange)
{
    EffectsManager& manager = EffectsManager::instance();
    EXPECT_EQ(&manager, &EffectsManager::instance());
    manager.setFormat(48000, 139);
    EXPECT_EQ(manager.sampleRate(), 48000.0f);
    EXPECT_EQ(manager.blockSize(), 139u);

    const size_t before = manager.units().size();
    std::shared_ptr<FXUnit> limiter = manager.createUnit(MixerEffect::Limiter);
    ASSERT_TRUE(limiter);
    EXPECT_EQ(limiter->type(), 6u);
    EXPECT_EQ(limiter->getName(), Hcy::GP::String(u"Lim."));
    EXPECT_EQ(limiter->sampleRate(), 48000.0f);
    EXPECT_EQ(limiter->blockSize(), 139u);
    ASSERT_EQ(manager.units().size(), before + 1);
    EXPECT_EQ(manager.units().back(), limiter) << "the manager keeps the unit";
    EXPECT_EQ(manager.findUnit(MixerEffect::Limiter)->type(), 6u);
    EXPECT_EQ(manager.findUnit(42), nullptr);

    std::shared_ptr<FXUnit> eq = manager.createUnit(MixerEffect::EQ);
    manager.setFormat(44100, 128);
    for (const auto& unit : {limiter, eq}) {
        EXPECT_EQ(unit->sampleRate(), 44100.0f);
        EXPECT_EQ(unit->blockSize(), 128u);
    }
}
