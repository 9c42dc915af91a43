// The beat mangler and the turntable as the program plays them: chosen by
// type from the program's factory into an effect unit's slot (their
// catalogue entries "Beatmangler 2" and "Turntable FX"), given the slot's
// knob and button values, and handed each block's beat phase and tempo as
// the mixer hands them to every effect (MixerEffectTiming).
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/GuiThreadJobs.h"

namespace {

using TestSupport::BeatTransport;

class FXUnitBeatTurntableEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::FX4::initEffectFactory();
        unit.setFormat(44100.0f, 128);
        unit.setOn(true);
    }

    // Whole blocks through the unit, timed by the transport, up to `frame`.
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

    Hcy::GP::String text(bool value, uint32_t knob)
    {
        Hcy::GP::String out;
        if (value) unit.slotValueText(0, knob, out);
        else unit.slotKnobName(0, knob, out);
        return out;
    }

    Hcy::GP::AudioFloatModeScope audioMode;
    TestSupport::GuiThreadJobs gui;
    FXUnit unit{MixerEffect::FX2};
    BeatTransport beat{44100.0f, 120.0};
};

} // namespace

TEST_F(FXUnitBeatTurntableEffectsTest, TheBeatManglerLoopsABeatOfTheMixersBar)
{
    unit.setMode(0);
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::BeatMangler2Type));
    const float knobs[] = {0.0f, 0.5f, 0.0f, 0.5f, 1.0f}; // "1/4", no rotation, no gate, all wet
    for (uint32_t k = 0; k < 5; ++k) unit.setSlotKnob(0, k, knobs[k]);
    unit.setSlotButton(0, 2, 1); // WRP
    runTo(1280); // the render side takes the effect over
    EXPECT_EQ(unit.slot(0).currentType(), Hcy::FX4::BeatMangler2Type);
    EXPECT_EQ(text(false, 1), Hcy::GP::String(u"LEN"));
    EXPECT_EQ(text(true, 1), Hcy::GP::String(u"1/4"));
    EXPECT_EQ(text(true, 3), Hcy::GP::String(u"OFF"));

    // ON 600 frames after the effect's eighth boundary before beat 2 (its
    // grid runs 8 ms ahead of the beat).
    runTo(2 * 22050 - 353 + 600);
    unit.setSlotButton(0, 4, 1);
    const int64_t first = 8; // the sixteenth at beat 2
    runTo(int64_t((first + 34) * 5512.5));
    for (int64_t i = 16; i < 32; ++i) {
        const int64_t middle = int64_t((double(first + i) + 0.5) * 5512.5);
        const int64_t played = beat.sixteenthAt(int64_t(std::floor(beat.sourceAt(middle) + 0.5)));
        EXPECT_EQ(played, first + i % 4) << i;
    }
}

TEST_F(FXUnitBeatTurntableEffectsTest, TheTurntableInGroupFormBrakesToAStandstill)
{
    unit.setMode(1);
    ASSERT_TRUE(unit.selectEffect(0, Hcy::FX4::TurntableFXType));
    unit.setSlotKnob(0, 0, 1.0f); // stops in 5,000 frames
    beat.setInput([](int64_t n, float& l, float& r) { l = r = 0.5f * std::sin(float(n) * 0.05f); });
    runTo(221000); // ten beats in which no button acts
    EXPECT_EQ(text(false, 0), Hcy::GP::String(u"TTFX"));
    unit.setSlotButton(0, 0, 1);
    const int64_t press = beat.frame();
    runTo(press + 44100);
    double before = 0.0, after = 0.0;
    for (int64_t n = press; n < press + 2000; ++n) before += double(beat.left[size_t(n)]) * beat.left[size_t(n)];
    for (int64_t n = press + 40000; n < press + 42000; ++n) after += double(beat.left[size_t(n)]) * beat.left[size_t(n)];
    EXPECT_GT(std::sqrt(before / 2000.0), 0.2);
    EXPECT_LT(std::sqrt(after / 2000.0), 0.01);
}
