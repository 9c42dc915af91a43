/*
 * Drives a three-band kill EQ and checks its gains, its glides and the sound it makes. The
 * fixture's helpers push whole signals through the effect in place, in blocks of at most 128
 * frames, and measure what comes out. A knob or button sets a target gain at once, while the
 * current gain moves there over 128 processed frames, so a test has to run frames before it reads
 * a settled value. Filter state and gains carry over from one helper call to the next within a
 * test.
 */
#include "libs/fx4/Classic4PolEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/SystemInfo.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FX4;
using TestSupport::sineAmplitude;
using TestSupport::toDb;

// A new effect is built for each test, at 44.1 kHz. The float mode scope is declared before the
// effect, so it is in force from the effect's construction until after its destruction.
class ClassicEq : public ::testing::Test {
protected:
    ClassicEq() { eq.setSampleRate(44100.0f); }

    // Overwrites both vectors with the output. The loop is bounded by the left length, so right
    // must be at least as long. The last block takes the remainder: 300 frames run as 128, 128 and
    // 44.
    void run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t at = 0; at < left.size(); at += 128) {
            FX4ProcessBlock block;
            block.left = left.data() + at;
            block.right = right.data() + at;
            block.frames = uint32_t(std::min<size_t>(128, left.size() - at));
            eq.process(block);
        }
    }
    // Frames without looking at them (the gain glides).
    void skip(uint32_t frames)
    {
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        run(l, r);
    }
    // The level in dB at which a sine of hz comes out, settled.
    double gainDb(double hz)
    {
        // One second is rendered and the second half measured, which leaves the filters and a
        // 128-frame glide 22050 frames to settle. Dividing by the input amplitude makes 0 dB mean
        // unchanged.
        const size_t frames = 44100, from = 22050;
        std::vector<float> left(frames), right(frames);
        TestSupport::fillSine(left.data(), frames, 0.25, hz, 44100.0);
        right = left;
        run(left, right);
        return toDb(sineAmplitude(left.data(), from, frames, hz, 44100.0) / 0.25);
    }
    // The settled output of a constant input of 0.25, over 0.25.
    double dcGain()
    {
        // A constant is a signal at 0 Hz, so the last sample of a settled second gives the gain
        // below both splits.
        std::vector<float> left(44100, 0.25f), right(44100, 0.25f);
        run(left, right);
        return left.back() / 0.25;
    }

    Hcy::GP::AudioFloatModeScope m_audioMode;
    Classic4PolEQ eq;
};

} // namespace

TEST_F(ClassicEq, EveryFactoryBuildMakesItForType22)
{
    for (int32_t build = 0; build < 3; ++build) {
        const FX4EffectStaticProperties* properties = effectFactoryOfBuild(build).getStaticProperties(Classic4PolEQType);
        // This has to be an ASSERT, because the next line dereferences the pointer.
        ASSERT_EQ(properties, &Classic4PolEQ::staticProperties()) << build;
        std::unique_ptr<FX4Effect> effect(properties->createInstance());
        ASSERT_NE(dynamic_cast<Classic4PolEQ*>(effect.get()), nullptr);
        EXPECT_EQ(effect->typeIndex(), 22);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(effect.get()) % 16, 0u);
    }
    eq.activate();
    EXPECT_TRUE(eq.isActive());
    eq.deactivate();
    EXPECT_FALSE(eq.isActive());
    EXPECT_STREQ(eq.getKnobName(1), "");
    EXPECT_STREQ(eq.getButtonName(1), "");
}

TEST_F(ClassicEq, TheSplitsTurnAt525And1050HzAndARateChangeTouchesNothingElse)
{
    // The constant is 2 x 3.1415 x 525, with pi cut to four decimals; dividing by 44100 gives
    // about 0.0748. Full pi would give 3298.67 and miss the float tolerance.
    EXPECT_FLOAT_EQ(eq.splitCoefficient(0), 3298.575f / 44100.0f);
    EXPECT_FLOAT_EQ(eq.splitCoefficient(1), 6597.15f / 44100.0f);
    eq.setKnob(1, 0.0f);
    skip(10);
    const float low = eq.currentGain(Classic4PolEQ::Low);
    // The rate changes in mid-glide on purpose: a setter that also reset the gains or finished the
    // glide would show in the checks below.
    eq.setSampleRate(48000.0f);
    EXPECT_FLOAT_EQ(eq.splitCoefficient(0), 3298.575f / 48000.0f);
    EXPECT_FLOAT_EQ(eq.splitCoefficient(1), 6597.15f / 48000.0f);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Low), low);
    // 128 frames of glide less the 10 already run.
    EXPECT_EQ(eq.glideFramesLeft(), 118);
}

TEST_F(ClassicEq, AtTheKnobsCentreTheInputPassesUnchangedAndUndelayed)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> left(20000), right(20000);
    // The channels carry different signals, noise on the left and a sine of about 70 Hz on the
    // right, so mixing or swapping them would show.
    for (size_t i = 0; i < left.size(); ++i) left[i] = sample(random), right[i] = float(0.4 * std::sin(0.01 * double(i)));
    const std::vector<float> inLeft = left, inRight = right;
    for (int32_t knob : {1, 2, 4}) eq.setKnob(knob, 0.5f);
    run(left, right);
    for (size_t i = 0; i < left.size(); ++i) {
        // Input and output are compared at the same index, so a delay of a single frame would fail
        // on the noise.
        ASSERT_NEAR(left[i], inLeft[i], 2e-6f) << i;
        ASSERT_NEAR(right[i], inRight[i], 2e-6f) << i;
    }
}

TEST_F(ClassicEq, KnobLawMinus12To0To6DecibelsPerSplitSquaredAtTheFarEnds)
{
    // The law has two slopes that meet at the centre: 24 dB per unit of knob below it and 12 dB
    // above. So 0.25 gives -6 dB and 0.75 gives +3 dB.
    const struct {
        float x;
        double dB;
    } law[] = {{0.0f, -12.0}, {0.25f, -6.0}, {0.5f, 0.0}, {0.75f, 3.0}, {1.0f, 6.0}};
    for (const auto& c : law) {
        EXPECT_NEAR(toDb(Classic4PolEQ::knobAmplitude(c.x)), c.dB, 1e-3) << c.x;
        eq.setKnob(2, c.x);
        EXPECT_FLOAT_EQ(eq.knobGain(Classic4PolEQ::Mid), 2.0f * Classic4PolEQ::knobAmplitude(c.x)) << "mid doubled";
        eq.setKnob(4, c.x);
        EXPECT_EQ(eq.knobGain(Classic4PolEQ::High), Classic4PolEQ::knobAmplitude(c.x));
    }
    // The loop leaves both knobs at 1.0. They go back to the centre so that the low knob alone
    // accounts for the levels measured next.
    eq.setKnob(2, 0.5f);
    eq.setKnob(4, 0.5f);

    eq.setKnob(1, 0.0f);
    EXPECT_NEAR(toDb(dcGain()), -24.0, 0.01) << "knob 0: -12 dB in each split";
    eq.setKnob(1, 1.0f);
    EXPECT_NEAR(toDb(dcGain()), 12.0, 0.01) << "knob 1: +6 dB in each split";
    eq.setKnob(1, 0.5f);
    // Far above both splits the high band acts alone (this filter's high
    // output keeps some band-pass there, so the squared gains are reached
    // only roughly), and it leaves DC alone.
    eq.setKnob(4, 0.0f);
    EXPECT_LT(gainDb(8000.0), -22.0);
    EXPECT_NEAR(toDb(dcGain()), 0.0, 0.01);
    eq.setKnob(4, 1.0f);
    EXPECT_NEAR(gainDb(8000.0), 12.5, 0.6);
    EXPECT_NEAR(toDb(dcGain()), 0.0, 0.01);
}

TEST_F(ClassicEq, AKilledBandStaysSilentWhileItsKnobMovesAndGlidesToItOnRelease)
{
    eq.setButton(1, 1);
    // The target jumps to zero as soon as the button is set, before a frame has run.
    EXPECT_EQ(eq.targetGain(Classic4PolEQ::Low), 0.0f);
    skip(64);
    EXPECT_NEAR(eq.currentGain(Classic4PolEQ::Low), 0.5f, 1e-6f) << "half way after 64 of 128 frames";
    skip(64);
    // Compared exactly: a glide must land on its target, with no rounding residue left to leak
    // through a killed band.
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Low), 0.0f);
    // Checked as a plain ratio, since silence has no finite level in dB.
    EXPECT_NEAR(dcGain(), 0.0, 1e-4) << "no low end at all";

    eq.setKnob(1, 1.0f);
    // 300 frames is more than two full glides, so if the knob had started one under the kill, it
    // would have ended by now and shown in the gain.
    skip(300);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Low), 0.0f);
    EXPECT_EQ(eq.targetGain(Classic4PolEQ::Low), 0.0f);
    // The knob's own gain is kept apart from the target while the band is killed, which is how the
    // release knows where to go.
    EXPECT_EQ(eq.knobGain(Classic4PolEQ::Low), Classic4PolEQ::knobAmplitude(1.0f));

    eq.setButton(1, 0);
    const float knob = Classic4PolEQ::knobAmplitude(1.0f);
    EXPECT_EQ(eq.targetGain(Classic4PolEQ::Low), knob);
    skip(64);
    EXPECT_NEAR(eq.currentGain(Classic4PolEQ::Low), knob / 2.0f, 1e-6f);
    skip(64);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Low), knob);
    EXPECT_EQ(eq.glideFramesLeft(), 0);

    // The mid and high kills, likewise; the mid knob's gain is doubled.
    eq.setButton(2, 1);
    eq.setButton(4, 1);
    // Both buttons were set with no frames between them, so one run of 128 completes both glides.
    skip(128);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Mid), 0.0f);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::High), 0.0f);
    eq.setButton(2, 0);
    skip(128);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Mid), 2.0f);
}

TEST_F(ClassicEq, AChangeDuringAGlideGlides128FramesFromWhereTheGainIs)
{
    eq.deactivate(); // gains glide whether active or not
    eq.setKnob(1, 0.0f);
    const float cut = Classic4PolEQ::knobAmplitude(0.0f);
    skip(32);
    const float quarter = eq.currentGain(Classic4PolEQ::Low);
    // The cut is about 0.251, so a quarter of the way from 1 the gain is about 0.813.
    EXPECT_NEAR(quarter, 1.0f + (cut - 1.0f) / 4.0f, 1e-6f);
    eq.setKnob(1, 1.0f);
    const float lift = Classic4PolEQ::knobAmplitude(1.0f);
    // A new change starts a full 128 frames again instead of using up the 96 that were left.
    EXPECT_EQ(eq.glideFramesLeft(), 128);
    skip(64);
    // Half way from about 0.813 to 1.995 is about 1.404. Starting from the old target or from 1
    // would give another value.
    EXPECT_NEAR(eq.currentGain(Classic4PolEQ::Low), (quarter + lift) / 2.0f, 1e-5f);
    skip(64);
    EXPECT_EQ(eq.currentGain(Classic4PolEQ::Low), lift);
}

TEST_F(ClassicEq, KnobAndButtonThreeAndZeroChangeNothing)
{
    // The twin gets the same rate and no control changes, so it shows what an untouched effect
    // does.
    Classic4PolEQ twin;
    twin.setSampleRate(44100.0f);
    for (int32_t index : {0, 3, 5, -1}) {
        eq.setKnob(index, 0.0f);
        eq.setButton(index, 1);
    }
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(eq.targetGain(b), twin.targetGain(b));
        EXPECT_EQ(eq.knobGain(b), twin.knobGain(b));
    }
    // Even a glide towards an unchanged gain would count as a reaction, so none may have begun.
    EXPECT_EQ(eq.glideFramesLeft(), 0);
    std::vector<float> left(3000), right(3000);
    TestSupport::fillSine(left.data(), left.size(), 0.5, 300.0, 44100.0);
    right = left;
    std::vector<float> l2 = left, r2 = right;
    run(left, right);
    // The twin is fed the same 128-frame cuts that run makes, ending with a block of 56 frames.
    for (size_t at = 0; at < l2.size(); at += 128) {
        FX4ProcessBlock block{l2.data() + at, r2.data() + at, uint32_t(std::min<size_t>(128, l2.size() - at))};
        twin.process(block);
    }
    EXPECT_EQ(left, l2);
}

TEST_F(ClassicEq, RaggedBlocksAndTenThousandBlocksOfMovesGiveTheSameNormalOutputWithoutAllocating)
{
    std::mt19937 random(21);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const size_t frames = 128 * 10000;
    std::vector<float> inLeft(frames), inRight(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The third second of every three is silent, so the filters' tails decay for a long time,
        // which is when subnormal values would appear.
        const bool silent = (i / 44100) % 3 == 2;
        inLeft[i] = silent ? 0.0f : 2.0f * unit(random) - 1.0f;
        inRight[i] = silent ? 0.0f : float(std::sin(0.05 * double(i)));
    }
    // A knob or kill every 128 frames, cut at the same frames by every
    // block pattern.
    struct Move {
        // For a button, a value below 0.5 means pressed; for a knob, the value is the position.
        int32_t index;
        bool button;
        float value;
    };
    std::vector<Move> moves(frames / 128);
    for (Move& m : moves) {
        const int32_t indexes[] = {1, 2, 4};
        // Braced initialisers are evaluated left to right, so the draws keep a fixed order. The
        // modulo keeps the index in range should the product round up to 3.
        m = {indexes[int(unit(random) * 3.0f) % 3], unit(random) < 0.2f, unit(random)};
    }
    std::vector<float> reference;
    // The last pattern adds up to 128 and includes an empty block, which must leave the state
    // alone.
    for (const std::vector<uint32_t>& pattern : {std::vector<uint32_t>{128}, {32}, {441}, {1, 0, 90, 37}}) {
        Classic4PolEQ effect;
        effect.setSampleRate(44100.0f);
        effect.activate();
        std::vector<float> left = inLeft, right = inRight;
        uint64_t bad = 0;
        {
            // The counter's scope covers the setters and process; the signal copies are made
            // before it opens.
            TestSupport::AllocationCounter audio;
            size_t at = 0, p = 0;
            while (at < frames) {
                if (at % 128 == 0) {
                    const Move& m = moves[at / 128];
                    if (m.button) effect.setButton(m.index, m.value < 0.5f ? 1 : 0);
                    else effect.setKnob(m.index, m.value);
                }
                // No block crosses a multiple of 128, where the next move is due. At frame 91 the
                // boundary is 128, so at most 37 frames are run.
                const size_t boundary = (at / 128 + 1) * 128;
                const uint32_t n = uint32_t(std::min<size_t>(pattern[p++ % pattern.size()], boundary - at));
                FX4ProcessBlock block{left.data() + at, right.data() + at, n};
                effect.process(block);
                at += n;
            }
            EXPECT_TRUE(audio.realTimeSafe());
        }
        // The negated test also catches NaN and infinities, since neither is zero nor classed as
        // normal.
        for (size_t i = 0; i < frames; ++i)
            for (float y : {left[i], right[i]})
                if (!(y == 0.0f || std::fpclassify(y) == FP_NORMAL) || std::fabs(y) > 100.0f) ++bad;
        EXPECT_EQ(bad, 0u) << pattern[0];
        // Right is appended to left so that one comparison covers both channels.
        left.insert(left.end(), right.begin(), right.end());
        if (reference.empty()) reference = std::move(left);
        else EXPECT_TRUE(left == reference) << "blocks of " << pattern[0];
    }
}
