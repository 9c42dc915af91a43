// The Gater and the Ramp delay as the program plays them: chosen by type
// from the program's factory into an effect unit's slot, given the slot's
// knob and button values, and handed each block's beat phase and tempo as
// the mixer hands them to every effect (MixerEffectTiming).
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/GuiThreadJobs.h"

namespace {

using TestSupport::BeatTransport;

class FXUnitGateDelayEffectsTest : public ::testing::Test {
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

    Hcy::GP::String valueText(uint32_t knob)
    {
        Hcy::GP::String text;
        unit.slotValueText(0, knob, text);
        return text;
    }

    Hcy::GP::AudioFloatModeScope audioMode;
    TestSupport::GuiThreadJobs gui;
    FXUnit unit{MixerEffect::FX1};
    BeatTransport beat{44100.0f, 120.0};
};

} // namespace

TEST_F(FXUnitGateDelayEffectsTest, TheGaterOpensOnEveryEighthOfTheMixersBeat)
{
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::GaterType));
    const float knobs[] = {0.0f, 0.5f, 0.5f, 0.0f, 1.0f}; // "1/8", G 0.5, no noise, all wet
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    beat.setInput([](int64_t, float& l, float& r) { l = r = 1.0f; });
    run(0.3);
    EXPECT_EQ(unit.slotEffect(0), Hcy::FX4::GaterType);
    EXPECT_EQ(valueText(1), Hcy::GP::String(u"1/8"));
    Hcy::GP::String name;
    unit.slotKnobName(0, 0, name);
    EXPECT_EQ(name, Hcy::GP::String(u"GATER"));

    unit.setSlotButton(0, 4, 1);
    const int64_t on = beat.frame();
    run(3.0);
    // Half open 1 ms before each eighth boundary.
    std::vector<double> ups;
    for (int64_t n = on + 1; n < beat.frame(); ++n) {
        const float a = beat.left[size_t(n - 1)], b = beat.left[size_t(n)];
        if (a < 0.5f && b >= 0.5f) ups.push_back(double(n - 1) + (0.5 - a) / (double(b) - double(a)));
    }
    ASSERT_GE(ups.size(), 10u);
    for (const double x : ups) {
        const double eighths = (x + 44.1) / 11025.0;
        EXPECT_NEAR((eighths - std::round(eighths)) * 11025.0, 0.0, 1.0) << x;
    }

    unit.setSlotKnob(0, 1, 0.75f);
    EXPECT_EQ(valueText(1), Hcy::GP::String(u"1/16"));
}

TEST_F(FXUnitGateDelayEffectsTest, TheRampDelayEchoesAnEighthOfTheMixersTempoLater)
{
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::RampDelayType));
    const float knobs[] = {0.0f, 4.0f / 6.0f, 0.0f, 0.5f, 1.0f}; // "1/8", glide "1/4", open, all wet
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    const int64_t click = 44100;
    beat.setInput([](int64_t n, float& l, float& r) { l = r = n == click ? 1.0f : 0.0f; });
    run(0.3);
    EXPECT_EQ(unit.slotEffect(0), Hcy::FX4::RampDelayType);
    EXPECT_EQ(valueText(1), Hcy::GP::String(u"1/8"));
    EXPECT_EQ(valueText(2), Hcy::GP::String(u"1/4"));
    unit.setSlotButton(0, 4, 1);
    run(1.0 + 2.0 * 11024.0 / 44100.0);
    // The first echo 4 x 2756 frames after the click, the next a frame
    // later than another 11024 (the loop's output enters it a frame on).
    const auto peak = [&](int64_t from, int64_t to) {
        int64_t best = from;
        for (int64_t n = from; n < to; ++n)
            if (std::fabs(beat.left[size_t(n)]) > std::fabs(beat.left[size_t(best)])) best = n;
        return best;
    };
    EXPECT_EQ(peak(click + 100, click + 12000), click + 11024);
    EXPECT_EQ(peak(click + 12000, click + 23000), click + 2 * 11024 + 2);
    EXPECT_GT(std::fabs(beat.left[size_t(click + 11024)]), 0.5f);
}
