#include "libs/fx4/Gater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"

// The Gater is heard on a synthetic transport (per 128-frame block the beat
// phase and tempo the mixer hands every effect). With a constant input of 1
// and no noise the output is the gate itself; with silent input and MTE the
// output is the noise alone. Edges are found where the output crosses one
// half.

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;
constexpr double kEdgeFrames = 0.002 * 44100.0;

struct Settings {
    float rate = kRate;
    float rateKnob = 0.5f; // "1/8"
    float shape = 0.5f;
    float noise = 0.0f;
    float dryWet = 1.0f;
    int32_t stt = 0;
    int32_t mte = 0;
    int32_t on = 1;
};

// Made and set as a slot does: rate, form, values, activate.
std::unique_ptr<Gater> makeGater(const Settings& s = {})
{
    auto fx = std::make_unique<Gater>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(false);
    fx->setKnob(1, s.rateKnob);
    fx->setKnob(2, s.shape);
    fx->setKnob(3, s.noise);
    fx->setKnob(4, s.dryWet);
    fx->setButton(1, s.stt);
    fx->setButton(2, s.mte);
    fx->setButton(4, s.on);
    fx->activate();
    return fx;
}

void constantInput(BeatTransport& beat, float level = 1.0f)
{
    beat.setInput([level](int64_t, float& l, float& r) { l = r = level; });
}
void silentInput(BeatTransport& beat) { constantInput(beat, 0.0f); }
void sineInput(BeatTransport& beat)
{
    beat.setInput([](int64_t n, float& l, float& r) {
        l = 0.5f * std::sin(float(n) * 0.031f);
        r = 0.4f * std::sin(float(n) * 0.017f);
    });
}

std::vector<double> crossings(const std::vector<float>& x, int64_t from, int64_t to, bool up)
{
    std::vector<double> found;
    for (int64_t n = std::max<int64_t>(from, 1); n < to; ++n) {
        const float a = x[size_t(n - 1)], b = x[size_t(n)];
        if (up ? (a < 0.5f && b >= 0.5f) : (a >= 0.5f && b < 0.5f))
            found.push_back(double(n - 1) + (0.5 - a) / (double(b) - double(a)));
    }
    return found;
}

// Distance of a frame from the eighth grid of a transport that starts on
// beat 0, shifted by `offset`, in frames; `step` the grid's step in frames.
double offGrid(double frame, double step, double offset)
{
    const double steps = (frame - offset) / step;
    return (steps - std::round(steps)) * step;
}

class GaterTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(GaterTest, EveryBuildOffersItUnderType17WithItsLabelsAndRateTexts)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectFactory& factory = effectFactoryOfBuild(build);
        ASSERT_EQ(factory.getStaticProperties(GaterType), &Gater::staticProperties()) << build;
        std::unique_ptr<FX4Effect> fx(factory.getStaticProperties(GaterType)->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), 17);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
    }
    Gater fx;
    const char* knobs[] = {"GATER", "RATE", "SHAPE", "NOISE", "D/W"};
    const char* buttons[] = {"ON", "STT", "MTE", "RST", "ON"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    EXPECT_STREQ(fx.getKnobName(5), "");
    EXPECT_STREQ(fx.getButtonName(-1), "");

    // Row 2 from the start; then each knob position names its row.
    char text[FX4Effect::kValueTextSize];
    fx.getValueText(1, text, sizeof text);
    EXPECT_STREQ(text, "1/8");
    EXPECT_EQ(fx.rateRow(), 2);
    const struct {
        float position;
        const char* label;
    } rows[] = {{0.0f, "Off"}, {0.12f, "Off"}, {0.2f, "1/4"}, {0.5f, "1/8"}, {0.7f, "1/16"}, {0.9f, "1/32"}, {1.0f, "1/32"}};
    for (const auto& r : rows)
        for (int32_t knob : {0, 1}) {
            fx.setKnob(knob, r.position);
            for (int32_t shown : {0, 1}) {
                fx.getValueText(shown, text, sizeof text);
                EXPECT_STREQ(text, r.label) << r.position;
            }
        }
    fx.knobValues[3].store(0.75f);
    fx.getValueText(3, text, sizeof text);
    EXPECT_STREQ(text, "75");
}

TEST_F(GaterTest, EachRateGatesTheInputOnItsGridWithEdgesCompleteOnTheBoundary)
{
    const struct {
        double bpm;
        float knob;
        double stepEighths;
    } cases[] = {
        {120.0, 0.25f, 2.0}, {120.0, 0.5f, 1.0}, {120.0, 0.75f, 0.5}, {120.0, 1.0f, 0.25}, {97.0, 0.5f, 1.0}, {140.0, 0.75f, 0.5},
    };
    for (const auto& c : cases) {
        auto fx = makeGater({.rateKnob = c.knob});
        BeatTransport beat(kRate, c.bpm);
        constantInput(beat);
        beat.runSeconds(*fx, 3.0);
        const double eighth = kRate * 30.0 / c.bpm, step = eighth * c.stepEighths;
        // Activated on a beat, the grid starts on the next eighth boundary.
        const double origin = eighth;
        const auto ups = crossings(beat.left, 0, beat.frame(), true);
        const auto downs = crossings(beat.left, 0, beat.frame(), false);
        ASSERT_GE(ups.size(), size_t(3.0 * kRate / step) - 2) << c.bpm << " " << c.knob;
        for (const double x : ups)
            EXPECT_NEAR(offGrid(x, step, origin - kEdgeFrames / 2.0), 0.0, 1.0) << c.bpm << " " << c.knob;
        for (const double x : downs)
            EXPECT_NEAR(offGrid(x, step, origin + 0.5 * step - kEdgeFrames / 2.0), 1.5, 1.6) << c.bpm << " " << c.knob;
        // Fully open from the boundary (or the frame after) and shut
        // between openings.
        const int64_t boundary = int64_t(std::ceil(origin + 3.0 * step));
        EXPECT_EQ(beat.left[size_t(boundary + 2)], 1.0f);
        EXPECT_EQ(beat.left[size_t(boundary - 100)], 0.0f);
        EXPECT_EQ(beat.left[size_t(boundary + int64_t(0.75 * step))], 0.0f);
        EXPECT_EQ(beat.left, beat.right);
    }

    // "Off": the input passes unchanged.
    auto off = makeGater({.rateKnob = 0.0f, .noise = 0.0f});
    BeatTransport beat(kRate, 120.0);
    sineInput(beat);
    beat.runSeconds(*off, 1.0);
    for (int64_t n = 0; n < beat.frame(); ++n) {
        float l, r;
        beat.inputAt(n, l, r);
        ASSERT_EQ(beat.left[size_t(n)], l) << n;
        ASSERT_EQ(beat.right[size_t(n)], r) << n;
    }
}

TEST_F(GaterTest, StutterGatesInThreeSixteenthStepsWhileRateStillChoosesTheRowToComeBackTo)
{
    auto fx = makeGater({.rateKnob = 0.5f});
    BeatTransport beat(kRate, 120.0);
    constantInput(beat);
    beat.runSeconds(*fx, 1.0);
    fx->setButton(1, 1);
    EXPECT_TRUE(fx->stutter());
    beat.runSeconds(*fx, 0.5);
    fx->setKnob(1, 0.75f); // "1/16", waiting for STT to be released
    char text[FX4Effect::kValueTextSize];
    fx->getValueText(1, text, sizeof text);
    EXPECT_STREQ(text, "1/16");
    const int64_t from = beat.frame() + 20000;
    beat.runSeconds(*fx, 4.0);
    const auto ups = crossings(beat.left, from, beat.frame(), true);
    ASSERT_GE(ups.size(), 6u);
    for (size_t k = 1; k < ups.size(); ++k) EXPECT_NEAR(ups[k] - ups[k - 1], 16537.5, 1.0) << k;
    // Steps of three sixteenths start on sixteenth boundaries.
    for (const double x : ups) EXPECT_NEAR(offGrid(x, 5512.5, -kEdgeFrames / 2.0), 0.0, 1.0);
    EXPECT_EQ(fx->gate().division(), (Hcy::FXCORE::EighthsDivision{3, 2}));

    fx->setButton(1, 0);
    const int64_t released = beat.frame() + 12000;
    beat.runSeconds(*fx, 2.0);
    const auto after = crossings(beat.left, released, beat.frame(), true);
    ASSERT_GE(after.size(), 10u);
    for (size_t k = 1; k < after.size(); ++k) EXPECT_NEAR(after[k] - after[k - 1], 5512.5, 1.0) << k;
}

TEST_F(GaterTest, ShapeSetsTheOpenLengthAndTheRelease)
{
    const double step = 11025.0, a = kEdgeFrames / step;
    const struct {
        float knob;
        float gateLength;
        float shape;
    } cases[] = {
        {0.0f, 0.15f, 0.0f},  {0.25f, 0.325f, 0.0f}, {0.5f, 0.5f, 0.0f},    {0.625f, 0.5f, 0.5f},
        {0.75f, 0.5f, 1.0f},  {0.875f, 0.325f, 1.0f}, {1.0f, 0.15f, 1.0f},
    };
    for (const auto& c : cases) {
        auto fx = makeGater({.shape = c.knob});
        EXPECT_NEAR(fx->gate().gateLength(), c.gateLength, 1e-6f) << c.knob;
        EXPECT_NEAR(fx->gate().releaseShape(), c.shape, 1e-6f) << c.knob;
        BeatTransport beat(kRate, 120.0);
        constantInput(beat);
        beat.runSeconds(*fx, 2.0);
        // The release, from the end of the open time to nothing.
        const double release = a + c.shape * std::max(0.0, 1.0 - a - c.gateLength);
        const double halfClosed = (c.gateLength - a + release / 2.0) * step;
        const auto downs = crossings(beat.left, 100, beat.frame(), false);
        ASSERT_GE(downs.size(), 5u);
        for (const double x : downs) EXPECT_NEAR(offGrid(x, step, halfClosed), 1.5, 1.6) << c.knob;
        // With the longest release the gate is just shut when the next
        // attack begins.
        if (c.shape == 1.0f) {
            const int64_t nextAttack = int64_t(std::floor(4.0 * step - kEdgeFrames));
            EXPECT_LT(beat.left[size_t(nextAttack)], 0.01f) << c.knob;
            EXPECT_GT(beat.left[size_t(nextAttack - 500)], 0.03f) << c.knob;
        }
    }
}

TEST_F(GaterTest, TheNoiseRestartsFromItsSeedWiderOnTheRightAndFollowsItsLevelLaw)
{
    // Silent input, MTE, the gate open ("Off"): the output is the noise.
    const auto noiseOf = [](Settings s, double seconds, std::vector<float>* right = nullptr) {
        s.rateKnob = 0.0f;
        auto fx = makeGater(s);
        BeatTransport beat(s.rate, 120.0);
        silentInput(beat);
        beat.runSeconds(*fx, seconds);
        if (right) *right = beat.right;
        return beat.left;
    };

    // The first frames from a model of the generator and its filter in
    // double precision: 32-bit linear congruential noise (1103515245,
    // 12345) from seed 0, a state-variable band-pass at 65.4 Hz for RATE
    // at 0 (the low-pass share 1) and the level 0.4 x NOISE^2 x 1.5.
    {
        const std::vector<float> noise = noiseOf({.noise = 1.0f, .mte = 1}, 0.01);
        const double x = 3.14159 / 44100.0 * ((36.0 * 0.0833292 - 3.0) * 0.666667 + 1.0) * 8.0 * 8.17742;
        const double g = x + 0.333333 * x * x * x + 0.133333 * std::pow(x, 5), h = 1.0 / (g * (g + 0.36) + 1.0);
        uint32_t seed = 0;
        double z1 = 0.0, z2 = 0.0;
        for (size_t n = 0; n < 400; ++n) {
            seed = seed * 1103515245u + 12345u;
            const double white = double(int32_t(seed)) * 4.6567e-10;
            const double bp = (white - 2.0 * ((g + 0.36) * z1 + z2)) * h * g + z1;
            const double lp = g * (bp + z1) + z2;
            const double expected = (lp + z2 - 0.6 * (bp + z1) + 0.6 * (bp + z1)) * 0.4 * 1.5;
            z1 = bp;
            z2 = lp;
            ASSERT_NEAR(noise[n], expected, 1e-6 + std::fabs(expected) * 1e-4) << n;
        }
    }

    // The right channel carries the same noise 7 ms later.
    for (const float rate : {44100.0f, 96000.0f}) {
        std::vector<float> right;
        const std::vector<float> left = noiseOf({.rate = rate, .noise = 0.8f, .mte = 1}, 0.5, &right);
        const size_t delay = size_t(std::nearbyint(rate * 0.007f));
        for (size_t n = 0; n < delay; ++n) ASSERT_EQ(right[n], 0.0f) << rate;
        for (size_t n = delay; n < left.size(); ++n) ASSERT_EQ(right[n], left[n - delay]) << rate << " " << n;
    }

    // NOISE squared, and MTE raises the level from 0.25 to 0.4.
    const std::vector<float> full = noiseOf({.noise = 1.0f}, 0.5);
    const std::vector<float> half = noiseOf({.noise = 0.5f}, 0.5);
    const std::vector<float> muted = noiseOf({.noise = 1.0f, .mte = 1}, 0.5);
    double energy = 0.0;
    for (size_t n = 0; n < full.size(); ++n) {
        ASSERT_NEAR(full[n], 4.0f * half[n], 1e-6f + std::fabs(full[n]) * 1e-5f) << n;
        ASSERT_NEAR(muted[n], 1.6f * full[n], 1e-6f + std::fabs(muted[n]) * 1e-5f) << n;
        energy += double(full[n]) * full[n];
    }
    EXPECT_GT(energy, 1.0);

    // After a reset of the effect (a new sample rate, then activation) the
    // noise starts again from the same seed.
    auto fx = makeGater({.rateKnob = 0.0f, .noise = 0.7f, .mte = 1});
    BeatTransport beat(kRate, 120.0);
    silentInput(beat);
    beat.run(*fx, 128 * 100);
    fx->deactivate();
    fx->setSampleRate(kRate);
    fx->setKnob(1, 0.0f);
    fx->setKnob(3, 0.7f);
    fx->setKnob(4, 1.0f);
    fx->setButton(2, 1);
    fx->setButton(4, 1);
    fx->activate();
    const int64_t reset = beat.frame();
    beat.run(*fx, 128 * 100);
    for (int64_t n = 0; n < reset; ++n) {
        ASSERT_EQ(beat.left[size_t(reset + n)], beat.left[size_t(n)]) << n;
        ASSERT_EQ(beat.right[size_t(reset + n)], beat.right[size_t(n)]) << n;
    }
}

TEST_F(GaterTest, MuteLeavesOnlyTheGatedNoiseAtFullWetAndAddsItToTheWholeDrySignalAtHalf)
{
    const auto play = [](Settings s, bool silent) {
        auto fx = makeGater(s);
        BeatTransport beat(kRate, 120.0);
        if (silent) silentInput(beat);
        else sineInput(beat);
        beat.runSeconds(*fx, 1.5);
        return beat;
    };
    const BeatTransport noiseOnly = play({.noise = 0.75f, .dryWet = 1.0f, .mte = 1}, true);
    const BeatTransport full = play({.noise = 0.75f, .dryWet = 1.0f, .mte = 1}, false);
    const BeatTransport half = play({.noise = 0.75f, .dryWet = 0.5f, .mte = 1}, false);
    EXPECT_EQ(full.left, noiseOnly.left);   // not a trace of the input
    EXPECT_EQ(full.right, noiseOnly.right);
    double gated = 0.0;
    for (int64_t n = 0; n < half.frame(); ++n) {
        float l, r;
        half.inputAt(n, l, r);
        ASSERT_NEAR(half.left[size_t(n)] - l, noiseOnly.left[size_t(n)], 1e-6f) << n;
        ASSERT_NEAR(half.right[size_t(n)] - r, noiseOnly.right[size_t(n)], 1e-6f) << n;
        gated += std::fabs(noiseOnly.left[size_t(n)]);
    }
    EXPECT_GT(gated, 10.0);
    // The noise is gated: nothing between the openings.
    EXPECT_EQ(noiseOnly.left[size_t(11025 * 3 + 8000)], 0.0f);
}

TEST_F(GaterTest, SwitchedOffTheOutputIsTheInputWithinFiveMilliseconds)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        auto fx = makeGater({.rate = rate, .rateKnob = 0.75f, .noise = 0.6f, .dryWet = 0.8f});
        BeatTransport beat(rate, 120.0);
        sineInput(beat);
        beat.runSeconds(*fx, 0.7);
        fx->setButton(4, 0);
        const int64_t off = beat.frame();
        beat.runSeconds(*fx, 0.5);
        int64_t differs = -1;
        for (int64_t n = off; n < beat.frame(); ++n) {
            float l, r;
            beat.inputAt(n, l, r);
            if (beat.left[size_t(n)] != l || beat.right[size_t(n)] != r) differs = n;
        }
        // About 5 ms of ramp on a control tick of about 0.11 ms.
        EXPECT_GT(differs, off + int64_t(rate * 0.004f)) << rate;
        EXPECT_LT(differs, off + int64_t(rate * 0.0055f)) << rate;
    }
}

TEST_F(GaterTest, TheGroupFormPlaysWithItsOwnValuesAndResetsTheSingleFormsControls)
{
    // A Gater switched to the group form with odd single-form values plays
    // exactly like one in the single form at SHAPE 0.5, NOISE 0.5, D/W 1,
    // MTE and STT off.
    auto reference = makeGater({.rateKnob = 0.75f, .shape = 0.5f, .noise = 0.5f, .dryWet = 1.0f});
    auto group = std::make_unique<Gater>();
    group->setSampleRate(kRate);
    group->setKnob(1, 0.25f);
    group->setKnob(2, 1.0f);
    group->setKnob(3, 0.0f);
    group->setKnob(4, 0.3f);
    group->setButton(1, 1);
    group->setButton(2, 1);
    group->setButton(4, 0);
    group->setGroupMode(true);
    EXPECT_FALSE(group->stutter());
    EXPECT_EQ(group->gate().gateLength(), 0.5f);
    EXPECT_EQ(group->gate().releaseShape(), 0.0f);
    group->setKnob(0, 0.75f);
    group->setButton(0, 1);
    group->activate();

    BeatTransport a(kRate, 126.0), b(kRate, 126.0);
    sineInput(a);
    sineInput(b);
    a.runSeconds(*reference, 2.0);
    b.runSeconds(*group, 2.0);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);

    // Button 0 switches the group form; button 4 is the single form's.
    const auto gatedFrames = [&b](int64_t from) {
        int64_t count = 0;
        for (int64_t n = from; n < b.frame(); ++n) {
            float l, r;
            b.inputAt(n, l, r);
            if (b.left[size_t(n)] != l) ++count;
        }
        return count;
    };
    group->setButton(4, 0);
    int64_t from = b.frame();
    b.runSeconds(*group, 0.2);
    EXPECT_GT(gatedFrames(from), 4410);
    group->setButton(0, 0);
    b.runSeconds(*group, 0.1);
    from = b.frame();
    b.runSeconds(*group, 0.2);
    EXPECT_EQ(gatedFrames(from), 0);
}

TEST_F(GaterTest, ResetLfoOpensTheGateAgainEarlyInAnEighth)
{
    auto fx = makeGater({.rateKnob = 0.75f, .shape = 0.0f}); // "1/16", open for 0.15 of a step
    BeatTransport beat(kRate, 120.0);
    constantInput(beat);
    beat.runSeconds(*fx, 1.0);
    // 0.05 s after the eighth boundary at 1.25 s, the gate is shut.
    beat.runTo(*fx, 55125 + 2205);
    const int64_t asked = beat.frame();
    ASSERT_EQ(beat.left[size_t(asked - 1)], 0.0f);
    fx->resetLfo();
    beat.runSeconds(*fx, 0.1);
    EXPECT_EQ(beat.left[size_t(asked + int64_t(kEdgeFrames) + 4)], 1.0f);
    EXPECT_LT(beat.left[size_t(asked + 2)], 0.1f);
}

TEST_F(GaterTest, ProcessAndSettersNeitherAllocateNorLeaveTheNormalRange)
{
    // 10,000 blocks with knobs, buttons, forms, resets of the grid, tempo
    // changes (down to none) and silence between blocks: no allocation, and
    // every output sample finite and never subnormal.
    auto fx = makeGater({.rateKnob = 1.0f, .noise = 1.0f, .dryWet = 0.7f});
    constexpr uint32_t kFrames = 128;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double beat = 0.0;
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        const float bps = block % 2000 < 1500 ? 1.5f + float(block / 2000) * 0.3f : 0.0f;
        const bool silent = block % 3000 > 2500;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float x = silent ? 0.0f : std::sin(float(block * kFrames + i) * 0.05f) * 0.8f;
            left[i] = x;
            right[i] = -x * 0.5f;
        }
        FX4ProcessBlock b{left.data(), right.data(), kFrames, beat - std::floor(beat), bps};
        fx->process(b);
        beat += double(bps) * kFrames / kRate;
        for (uint32_t i = 0; i < kFrames; ++i)
            for (float y : {left[i], right[i]})
                if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL) ++bad;
        switch (random() % 12) {
        case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 2: fx->setGroupMode(random() % 4 == 0); break;
        case 3: fx->resetLfo(); break;
        default: break;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}
