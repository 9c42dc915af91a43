// The beat repeaters as the program plays them: chosen by type from the
// program's factory into an effect unit's slot, given the slot's knob and
// button values, and handed each block's beat phase and tempo as the mixer
// hands them to every effect (MixerEffectTiming).
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/GuiThreadJobs.h"

namespace {

using TestSupport::BeatTransport;

class FXUnitBeatEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::FX4::initEffectFactory();
        unit.setFormat(44100.0f, 128);
        unit.setMode(0);
        unit.setOn(true);
    }

    // Whole blocks through the unit, timed by the transport.
    void run(double seconds)
    {
        beat.runWith(
            [&](Hcy::FX4::FX4ProcessBlock& block) {
                AudioWavePair buffer;
                buffer.attach(block.left, block.right, block.frames, 44100);
                unit.process(buffer, MixerEffectTiming{block.beatPhase, block.tempo});
            },
            int64_t(seconds * 44100.0));
    }

    Hcy::GP::AudioFloatModeScope audioMode;
    TestSupport::GuiThreadJobs gui;
    FXUnit unit{MixerEffect::FX1};
    BeatTransport beat{44100.0f, 120.0};
};

} // namespace

TEST_F(FXUnitBeatEffectsTest, TheBouncerRepeatsEveryEighthOfTheMixersBeat)
{
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::BouncerType));
    const float knobs[] = {0.0f, 0.5f, 1.0f, 0.5f, 1.0f}; // SPEED centre, open, no TRANSP, all wet
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    run(0.5);
    EXPECT_EQ(unit.slotEffect(0), Hcy::FX4::BouncerType);
    Hcy::GP::String name;
    unit.slotKnobName(0, 0, name);
    EXPECT_EQ(name, Hcy::GP::String(u"BOUNCER"));

    unit.setSlotButton(0, 4, 1);
    const int64_t on = beat.frame();
    run(2.0);
    std::vector<double> offsets;
    for (const auto& p : beat.plateaus(on, beat.frame()))
        if (p.offset > 50.0) offsets.push_back(p.offset);
    ASSERT_GE(offsets.size(), 5u);
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], 11025.0, 12.0) << i;
}

TEST_F(FXUnitBeatEffectsTest, TheAutoBouncerCapturesOnItsPatternAndNamesIt)
{
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::AutoBouncerType));
    const float knobs[] = {0.0f, 0.5f, 0.5f, 0.5f, 1.0f}; // pattern 2, six repeats a second
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    run(0.5);
    Hcy::GP::String text;
    unit.slotValueText(0, 1, text);
    EXPECT_EQ(text, Hcy::GP::String(u"2"));

    unit.setSlotButton(0, 4, 1);
    const int64_t on = beat.frame();
    run(3.2);
    // Live after each capture, then repeats 7350 frames apart; a capture a
    // second, 8 sixteenths at 120 beats per minute, on the grid (the first
    // step, begun by the switch-on, may be short).
    std::vector<int64_t> captures;
    for (const auto& p : beat.plateaus(on, beat.frame(), 0.92))
        if (std::fabs(p.offset) < 2.0 && p.begin > on + 1) captures.push_back(p.begin - 308);
    ASSERT_GE(captures.size(), 4u);
    EXPECT_LE(captures[1] - captures[0], 44100 + 128);
    EXPECT_GE(captures[1] - captures[0], 44100 - 4410 - 128);
    for (size_t i = 2; i < captures.size(); ++i) EXPECT_NEAR(double(captures[i] - captures[i - 1]), 44100.0, 128.0) << i;
    std::vector<double> offsets;
    for (const auto& p : beat.plateaus(captures[1], captures[2], 0.92))
        if (p.offset > 50.0) offsets.push_back(p.offset);
    ASSERT_GE(offsets.size(), 4u);
    for (size_t i = 0; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i], 7350.0 * double(i + 1), 3.0) << i;
}
