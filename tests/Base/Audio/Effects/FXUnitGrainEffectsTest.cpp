// The reverse grain and transpose effects as the program plays them: chosen
// by type from the program's factory into an effect unit's slot (their
// catalogue entries "Reverse Grain" and "Transpose Stretch"), given the
// slot's knob and button values, and handed each block's beat phase and
// tempo as the mixer hands them to every effect (MixerEffectTiming).
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/GuiThreadJobs.h"

namespace {

using TestSupport::BeatTransport;

class FXUnitGrainEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::FX4::initEffectFactory();
        unit.setFormat(44100.0f, 128);
        unit.setOn(true);
    }

    void runTo(int64_t frame)
    {
        if (frame <= beat.frame()) return;
        beat.runWith(
            [&](Hcy::FX4::FX4ProcessBlock& block) {
                AudioWavePair buffer;
                buffer.attach(block.left, block.right, block.frames, 44100);
                unit.process(buffer, MixerEffectTiming{block.beatPhase, block.tempo});
            },
            frame - beat.frame());
    }

    Hcy::GP::String knobName(uint32_t knob)
    {
        Hcy::GP::String out;
        unit.slotKnobName(0, knob, out);
        return out;
    }

    Hcy::GP::AudioFloatModeScope audioMode;
    TestSupport::GuiThreadJobs gui;
    FXUnit unit{MixerEffect::FX3};
    BeatTransport beat{44100.0f, 120.0};
};

} // namespace

TEST_F(FXUnitGrainEffectsTest, TheReverseGrainInGroupFormPlaysTheRecordingBackwards)
{
    unit.setMode(1);
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::ReverseGrainsType));
    unit.setSlotKnob(0, 0, 1.0f); // a whole grain from grain to grain
    runTo(1280);
    EXPECT_EQ(unit.slot(0).currentType(), Hcy::FX4::ReverseGrainsType);
    EXPECT_EQ(knobName(0), Hcy::GP::String(u"REVGR"));
    // Two bars recorded (the first is the startup), then "ON".
    runTo(2 * 88200);
    unit.setSlotButton(0, 0, 1);
    const int64_t press = beat.frame();
    runTo(press + 140000);
    // Once the dry/wet smoothing has settled (about 10,000 frames) and the
    // grain length has glided to its 5100 frames (about 50,000), the time
    // code falls a frame per frame within grains, and the output plays only
    // what was recorded before the press.
    int64_t backwards = 0, total = 0;
    for (int64_t n = press + 12000; n < press + 140000; ++n) {
        if (n < press + 50000) {
            ASSERT_LT(beat.sourceAt(n), double(press) + 2.0) << n;
            continue;
        }
        const double step = beat.sourceAt(n) - beat.sourceAt(n - 1);
        ++total;
        if (std::fabs(step + 1.0) < 0.05) ++backwards;
        ASSERT_LT(beat.sourceAt(n), double(press) + 2.0) << n;
    }
    // The loop (16 sixteenths, 88,192 frames) is no multiple of the grain:
    // one crossfade in about 17, at the wrap, joins unrelated frames.
    EXPECT_GT(double(backwards) / double(total), 0.85);
}

TEST_F(FXUnitGrainEffectsTest, TheTransposeAtKeyCentreGivesTheInputAndFreezesWithStretch)
{
    unit.setMode(0);
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::TransposeType));
    const float knobs[] = {0.0f, 0.5f, 0.5f, 0.0f, 1.0f}; // key centre, all wet
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    unit.setSlotButton(0, 4, 1);
    runTo(20000);
    EXPECT_EQ(knobName(1), Hcy::GP::String(u"KEY"));
    // Ratio 1: each voice reads the frame written in the same frame, so the
    // time code comes through (times the window sum, within 0.2 %).
    for (int64_t n = 15000; n < 20000; n += 97) EXPECT_NEAR(beat.sourceAt(n), double(n), 0.002 * double(n) + 1.0) << n;
    // "STRCH" 1: the loop position stands, the same grain repeats at the
    // moment of freezing (the stretch glides in over 100 ms, 2205 frames of
    // walk, and an 80 ms grain is 3528 frames).
    unit.setSlotKnob(0, 3, 1.0f);
    const int64_t freeze = beat.frame();
    runTo(freeze + 44100);
    for (int64_t n = freeze + 10000; n < freeze + 44100; n += 101)
        EXPECT_LT(std::fabs(beat.sourceAt(n) - double(freeze)), 2205.0 + 3528.0 + 200.0) << n;
}
