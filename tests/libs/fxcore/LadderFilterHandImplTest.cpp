/*
 * Checks the hand-controlled ladder filter against the double-precision design in
 * HandFilterDesign. One test feeds random values straight to the loop solver and measures what its
 * answer leaves of the loop equation. The others drive a whole filter: knob settings become target
 * values, which activation takes over at once and later changes reach by ramps that start on
 * 128-frame ticks. Targets are compared with settle(), measured levels and single samples with the
 * reference loops. The remaining tests pin frame-exact ramp timing, output that does not depend on
 * block size, bounded output under loud input, and processing without allocation.
 */
#include "libs/fxcore/LadderFilterHandImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HandFilterDesign.h"
#include "libs/fxcore/Conversions.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using namespace HandFilterDesign;
using Ladder = LadderFilterHandImpl;

// Holds the audio float mode for the length of each test that uses the fixture, so the filter and
// the comparisons run under the same mode. The loud noise test checks at its end that the mode is
// still in force.
class LadderFilterHand : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_audioMode;
};

// The defaults of Controls already choose the single form with its button on, so the knob position
// is all that has to be set.
Controls singleKnob(float x)
{
    Controls c;
    c.knob[0] = x;
    return c;
}

// Full form; split (button 1 on) or separate with band-reject as given.
Controls fullForm(float main, float resonance, bool split, bool bandReject = false, float second = 0.4f,
                  float wet = 1.0f, bool on = true)
{
    // In the split form the design ignores both bandReject and second: band-reject needs the
    // separate form, and the second knob sets an edge only there.
    Controls c;
    c.single = false;
    c.knob[1] = main;
    c.knob[2] = resonance;
    c.knob[3] = second;
    c.knob[4] = wet;
    c.button[1] = split;
    c.button[2] = bandReject;
    c.button[4] = on;
    return c;
}

// The main knob that puts the split form's low-pass (first ladder) or
// high-pass (second ladder) at hz.
float splitKnobFor(double hz, bool highPass)
{
    // Inverts the split law of settle(). For 1000 Hz the pitch is 83.21: the low-pass needs q =
    // 53.21 / 206 = 0.258 and knob 0.245, the high-pass q = 0.783 and knob 0.793. The result holds
    // only for pitches the law can reach, 30 to 133 for the low-pass and 25 to 128 for the
    // high-pass; nothing is clamped here.
    const double pitch = 69 + 12 * std::log2(hz / 440);
    if (!highPass) return float((pitch - 30) / 103 / 2 * 0.95); // q = (s + 1) / 2, knob = 0.95 q
    const double q = ((pitch - 25) / 103 + 1) / 2;
    return float(1 - 0.95 * (1 - q));
}

// Two equally long channels, zero-filled at construction. The filter works in place, so a test
// that needs the input afterwards copies the struct before processing.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames) : left(frames), right(frames) {}
};

// The seed fixes the whole signal, so two calls with the same arguments give the same samples.
// Left and right draw in turn from one generator and therefore differ.
Stereo noise(size_t frames, float amplitude, uint32_t seed)
{
    Stereo s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-amplitude, amplitude);
    for (size_t i = 0; i < frames; ++i) s.left[i] = unit(random), s.right[i] = unit(random);
    return s;
}

// Stricter than ==: it tells +0 from -0, and it accepts two NaNs if their bits agree.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(LadderSolve, TheClosedFormLeavesTheLoopEquationBelowOneHundredThousandthOnEveryBranch)
{
    // Random states: inputs to +-8 (+18 dBFS), memories' share S to +-4,
    // feedback to 3.28 and G to 0.75, so the drive reaches the linear part
    // of sat, both knees (with F on either side of zero) and both flats.
    std::mt19937 random(5);
    // G up to 0.75 gives G^4 up to 0.316, so with k at 3.28 the loop gain k G^4 reaches about
    // 1.04.
    std::uniform_real_distribution<double> xs(-8, 8), ss(-4, 4), ks(0, 3.28), gs(0, 0.75);
    int linear = 0, knee = 0, flat = 0, kneeNegativeF = 0;
    double largest = 0;
    for (int i = 0; i < 2000000; ++i) {
        const float x = float(xs(random)), s = float(ss(random)), k = float(ks(random)), G = float(gs(random));
        const float G4 = G * G * G * G, loop = k * G4;
        // The solver takes the memories' share already multiplied by k, and the inverse of 1 +
        // loop ready made, so the arguments must agree with each other.
        const float u = solveLadderInput(x, k * s, loop, 1.0f / (1.0f + loop));
        ASSERT_TRUE(std::isfinite(u));
        // Puts the float result back into u = x - sat(k (G^4 u + s)) in double, with the design's
        // own sat. What remains is the solver's error, whichever branch it took.
        const double v = double(k) * (double(G4) * u + double(s));
        const double residual = std::fabs(u - (double(x) - sat(v)));
        largest = std::max(largest, residual);
        const double a = std::fabs(v);
        if (a <= 0.5) ++linear;
        else if (a >= 1.5) ++flat;
        else {
            ++knee;
            // Mirroring by the sign of v lets one formula serve both knees. The expression below
            // reaches zero or less once the mirrored k s is at least 1.5 + 1 / loop, so at least
            // about 2.46 with the largest loop gain drawn here.
            const double t = (v > 0 ? 1 : -1) * double(k) * s - 0.5; // the (mirrored) knee's F
            if (1 - (t - 1) * loop <= 0) ++kneeNegativeF;
        }
    }
    EXPECT_LT(largest, 1e-5);
    // Without these counts the error bound could pass although a branch was hardly visited, for
    // instance after a change to the ranges above.
    EXPECT_GT(linear, 1000);
    EXPECT_GT(knee, 1000);
    EXPECT_GT(flat, 1000);
    EXPECT_GT(kneeNegativeF, 100);
}

TEST_F(LadderFilterHand, ControlLawsGiveTheDesignsCutoffsResonanceRoutingAndWeights)
{
    std::vector<std::pair<std::string, Controls>> cases;
    for (int i = 0; i <= 80; ++i) cases.push_back({"single " + std::to_string(i / 80.0), singleKnob(float(i / 80.0))});
    // The positions lie on both sides of the dry middle, inside it and at the ends. The second
    // knob's values fall below, near and above the main knob's, so both the open and the
    // close-edged band occur.
    for (float x : {0.0f, 0.2f, 0.47f, 0.5f, 0.53f, 0.8f, 1.0f})
        for (float rho : {0.0f, 0.5f, 1.0f}) {
            cases.push_back({"split", fullForm(x, rho, true)});
            for (float second : {0.0f, 0.3f, 0.5f, 0.52f, 0.56f, 1.0f}) {
                cases.push_back({"band-pass", fullForm(x, rho, false, false, second)});
                // At 0.6 wet the weight is (2 - 0.6) x 0.6 = 0.84, which leaves 0.16 dry, so a
                // linear mix law would fail here.
                cases.push_back({"band-reject", fullForm(x, rho, false, true, second, 0.6f)});
            }
        }
    cases.push_back({"off", fullForm(0.3f, 1.0f, true, false, 0.4f, 1.0f, false)});
    cases.push_back({"half wet", fullForm(0.3f, 1.0f, false, false, 0.1f, 0.5f)});
    Controls singleOff = singleKnob(0.2f);
    singleOff.button[0] = false;
    cases.push_back({"single off", singleOff});

    for (const auto& [name, c] : cases) {
        // A new filter for each case keeps one case's settings out of the next. Targets follow
        // from the setters alone, so neither a sample rate nor activation is needed.
        Ladder m;
        apply(m, c);
        const Settled s = settle(kLadderLaws, c);
        // For the single knob the main value printed here is just the default; the position stands
        // in the case name.
        const std::string what = name + " main " + std::to_string(c.knob[1]) + " second " + std::to_string(c.knob[3]);
        EXPECT_NEAR(m.target(Ladder::FirstCutoff), s.firstHz, 1e-4 * s.firstHz) << what;
        EXPECT_NEAR(m.target(Ladder::SecondCutoff), s.secondHz, 1e-4 * s.secondHz) << what;
        EXPECT_NEAR(m.target(Ladder::Resonance), s.r, 1e-6) << what;
        EXPECT_EQ(m.target(Ladder::Routing), s.routing) << what;
        EXPECT_NEAR(m.target(Ladder::Dry), s.dry, 1e-5) << what;
        EXPECT_NEAR(m.target(Ladder::SecondWeight), s.secondWeight, 1e-5) << what;
        EXPECT_NEAR(m.target(Ladder::FirstWeight), s.firstWeight, 1e-5) << what;
        EXPECT_EQ(int(m.ladder(0).mode), int(s.firstMode)) << what;
        EXPECT_EQ(int(m.ladder(1).mode), int(s.secondMode)) << what;
    }
}

TEST_F(LadderFilterHand, TheSingleKnobsMiddleIsDryAndItsEndsAreTheLowestLowPassAndHighestHighPass)
{
    // Steps through the flat middle of the knob, 0.475 to 0.525. There min(0.5 - |d|, 0.475) stays
    // at 0.475, and times 1.0526316 that is 0.5, so every step must give the same position.
    for (int i = 0; i <= 50; ++i) {
        const float x = 0.475f + 0.001f * float(i);
        Ladder m;
        m.setCutoffKnob(x);
        EXPECT_EQ(m.controls().position(), 0.5f) << x;
        EXPECT_EQ(m.target(Ladder::Dry), 1.0f) << x;
        // Once the ramp has settled, the dry input exactly.
        m.setSampleRate(44100);
        m.activate();
        Stereo s = noise(1024, 1.0f, 3);
        const Stereo in = s;
        m.process(s.left.data(), s.right.data(), 1024);
        for (size_t f = 0; f < 1024; ++f) ASSERT_EQ(s.left[f], in.left[f]) << x << " " << f;
    }
    // The low-pass fades in between 0.475 and 0.4655, the high-pass between
    // 0.525 and 0.5345.
    const struct {
        // Knob 0.47025 x 1.0526316 gives position 0.495, half of the 0.01 wide fade zone, so the
        // weight is 0.005 x 100 = 0.5. Knob 0.4655 gives 0.49 and weight 1; 0.46 lies beyond the
        // zone, where the weight stays at 1. The high side mirrors this.
        float knob;
        float low, high;
    } fades[] = {{0.4655f, 1, 0}, {0.47025f, 0.5f, 0}, {0.46f, 1, 0}, {0.5345f, 0, 1}, {0.52975f, 0, 0.5f}};
    for (const auto& f : fades) {
        Ladder m;
        m.setCutoffKnob(f.knob);
        EXPECT_NEAR(m.target(Ladder::FirstWeight), f.low, 2e-4) << f.knob;
        EXPECT_NEAR(m.target(Ladder::SecondWeight), f.high, 2e-4) << f.knob;
    }

    Ladder bottom, top;
    bottom.setCutoffKnob(0.0f);
    top.setCutoffKnob(1.0f);
    EXPECT_NEAR(bottom.target(Ladder::FirstCutoff), 46.25, 0.01); // pitch 30
    EXPECT_EQ(int(bottom.ladder(0).mode), int(HandFilterMode::LowPass));
    EXPECT_EQ(bottom.target(Ladder::FirstWeight), 1.0f);
    EXPECT_EQ(bottom.target(Ladder::Dry), 0.0f);
    EXPECT_NEAR(top.target(Ladder::SecondCutoff), 13289.75, 0.5); // pitch 128
    EXPECT_EQ(int(top.ladder(1).mode), int(HandFilterMode::HighPass));
    EXPECT_EQ(top.target(Ladder::SecondWeight), 1.0f);
}

TEST_F(LadderFilterHand, ResonanceIsPointEightTwoInTheFullFormAndFallsAboveFiveKilohertzAndWithCloseEdges)
{
    // The current values and the ladder's k are read after one processed frame; activation has put
    // the ramp on its targets, so no settling time is needed.
    auto settled = [](const Controls& c) {
        auto m = std::make_unique<Ladder>();
        apply(*m, c);
        m->activate();
        float l = 0, r = 0;
        m->process(&l, &r, 1);
        return m;
    };
    const auto full = settled(fullForm(splitKnobFor(4000, false), 1.0f, true));
    EXPECT_FLOAT_EQ(full->current(Ladder::Resonance), 0.82f);
    // Below 5 kHz k is simply 4 r, here 4 x 0.82. At 12 kHz the factor is 1 - 7000 x 4.7142858e-5
    // = 0.67.
    EXPECT_FLOAT_EQ(full->ladder(0).k, 3.28f);
    const auto high = settled(fullForm(splitKnobFor(12000, false), 1.0f, true));
    EXPECT_NEAR(high->ladder(0).k, 3.28f * 0.67f, 1e-3); // a third less at 12 kHz
    const auto single = settled(singleKnob(0.2f));
    // The single form acts as a resonance knob at 0.5: 0.82 x 0.5 x (2 - 0.5) = 0.615.
    EXPECT_FLOAT_EQ(single->current(Ladder::Resonance), 0.615f);

    // Separate form with knob 3 above knob 1: the lower edge is knob 1's
    // pitch and the resonance gives up a third.
    const auto close = settled(fullForm(0.5f, 1.0f, false, false, 0.8f));
    // The scale compares 0.5 x 125 + 5 = 67.5 with 0.8 x 125 + 10 = 110. The difference is limited
    // to 5, so the factor is 1 - 0.066 x 5 = 0.67. Because of the larger base, the reduction
    // already starts when the second knob is 0.04 below the main one.
    EXPECT_EQ(close->current(Ladder::FirstCutoff), close->current(Ladder::SecondCutoff));
    EXPECT_NEAR(close->current(Ladder::FirstCutoff), hzOfPitch(0.5 * 125 + 5), 0.01);
    EXPECT_NEAR(close->current(Ladder::Resonance), 0.82 * 0.67, 1e-6);
}

TEST_F(LadderFilterHand, ALowPassWithoutResonanceIsTwelveDecibelsDownAtItsCutoffAndItsHighPassIsOneMinusItToTheFourth)
{
    const double rate = 44100, hz = 1000;
    const Controls low = fullForm(splitKnobFor(hz, false), 0.0f, true);
    const Controls high = fullForm(splitKnobFor(hz, true), 0.0f, true);
    const Settled sl = settle(kLadderLaws, low), sh = settle(kLadderLaws, high);
    // Makes sure that splitKnobFor still inverts the control law; otherwise the level checks below
    // would test another cutoff.
    ASSERT_NEAR(sl.firstHz, hz, 0.01);
    ASSERT_NEAR(sh.secondHz, hz, 0.01);
    const std::vector<double> freqs = {hz, 2 * hz, 4 * hz, 8 * hz, 250, 500};
    // Without resonance k is 0 and the saturation drops out, so the filter is linear and the
    // amplitude does not affect the gains.
    const std::vector<double> lowDb = modelDb<Ladder>(low, rate, freqs, 0.5);
    const std::vector<double> highDb = modelDb<Ladder>(high, rate, freqs, 0.5);
    // One stage: the bilinear low-pass with the prewarped g of the design.
    const LadderStage stage(hz, 0, LowPass, rate);
    for (size_t i = 0; i < freqs.size(); ++i) {
        const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freqs[i] / rate);
        // Transfer function of one stage of LadderStage::run. The high-pass taps 1, -4, 6, -4, 1
        // multiply out to (1 - h)^4, hence the second comparison.
        const std::complex<double> h = stage.G * (1.0 + z1) / (1.0 + stage.beta * z1);
        EXPECT_NEAR(lowDb[i], TestSupport::toDb(std::pow(std::abs(h), 4)), 0.05) << freqs[i];
        EXPECT_NEAR(highDb[i], TestSupport::toDb(std::pow(std::abs(1.0 - h), 4)), 0.05) << freqs[i];
    }
    // Each of the four stages is 3.01 dB down at the cutoff, because its g is prewarped to that
    // frequency.
    EXPECT_NEAR(lowDb[0], -12.04, 0.05);
    EXPECT_NEAR(highDb[0], -12.04, 0.05);
    EXPECT_NEAR(lowDb[1] - lowDb[2], 22.0, 1.0); // towards 24 dB per octave
    EXPECT_NEAR(lowDb[2] - lowDb[3], 24.0, 3.0);
    EXPECT_LT(highDb[4], -40.0); // two octaves below
}

TEST_F(LadderFilterHand, EveryFormSoundsAsTheDesignRunInDoubleWithinFiveHundredthsOfADecibel)
{
    // The amplitudes choose the part of the saturation in use: the quiet resonant cases are to
    // stay near its linear part, while the case driven into the knee has the same kind of setting
    // at 0.5.
    const struct {
        const char* name;
        Controls controls;
        double amplitude;
    } cases[] = {
        {"low-pass, full resonance", fullForm(splitKnobFor(800, false), 1.0f, true), 0.02},
        {"low-pass at 8 kHz, full resonance", fullForm(splitKnobFor(8000, false), 1.0f, true), 0.02},
        {"high-pass, full resonance", fullForm(splitKnobFor(2000, true), 1.0f, true), 0.02},
        {"single knob low", singleKnob(0.3f), 0.1},
        {"single knob high", singleKnob(0.7f), 0.1},
        {"single knob, low-pass fading in", singleKnob(0.47f), 0.5},
        {"single knob, high-pass fading in", singleKnob(0.53f), 0.5},
        {"single knob at the bottom", singleKnob(0.0f), 0.5},
        {"band-pass", fullForm(0.7f, 0.5f, false, false, 0.5f), 0.1},
        {"band-reject", fullForm(0.7f, 0.5f, false, true, 0.4f), 0.1},
        {"band-pass, edges close", fullForm(0.5f, 1.0f, false, false, 0.8f), 0.02},
        {"band-pass half wet", fullForm(0.7f, 0.3f, false, false, 0.5f, 0.5f), 0.1},
        {"low-pass driven into the knee", fullForm(splitKnobFor(600, false), 1.0f, true), 0.5},
        {"off", fullForm(0.3f, 1.0f, false, true, 0.4f, 1.0f, false), 0.5},
    };
    const std::vector<double> freqs = {60, 150, 400, 700, 1100, 1800, 3000, 5000, 8000, 12000, 16000, 19000};
    for (const auto& c : cases) {
        const double rate = 48000;
        const Settled s = settle(kLadderLaws, c.controls);
        // Both sides go through the same sines and the same fit, so an error of the measurement
        // itself is common to both. The comparison covers the level at each sine's own frequency,
        // not the harmonics that saturation adds.
        const std::vector<double> design = referenceDb<LadderReference>(s, rate, freqs, c.amplitude);
        const std::vector<double> model = modelDb<Ladder>(c.controls, rate, freqs, c.amplitude);
        for (size_t i = 0; i < freqs.size(); ++i) {
            // At -60 dB a deviation of 0.05 dB is only about 6 millionths of the input amplitude,
            // so a limit in dB says little below that.
            if (design[i] < -60) continue;
            EXPECT_NEAR(model[i], design[i], 0.05) << c.name << " at " << freqs[i] << " Hz";
        }
    }
}

TEST_F(LadderFilterHand, TheOpenLowPassIsTransparentFromFifteenKilohertz)
{
    // Knob 0.47: the low-pass sits near 15.7 kHz and is faded in by half.
    Ladder m;
    m.setCutoffKnob(0.47f);
    m.setSampleRate(44100);
    m.activate();
    // Knob 0.47 gives position 0.4947 and so pitch 131.9, above the 130.1 of 15 kHz. From there
    // the stage's fade is 1 and it returns its input, and since dry and low-pass weight add up to
    // 1 the mix returns the input too, but for rounding. Both conditions are asserted because the
    // check below would prove nothing with the filter faded out.
    ASSERT_GT(m.target(Ladder::FirstCutoff), 15000.0f);
    ASSERT_GT(m.target(Ladder::FirstWeight), 0.4f);
    Stereo s = noise(4096, 1.0f, 8);
    const Stereo in = s;
    m.process(s.left.data(), s.right.data(), 4096);
    for (size_t i = 0; i < 4096; ++i) ASSERT_NEAR(s.left[i], in.left[i], 1e-6) << i;
}

TEST_F(LadderFilterHand, ANewOrReactivatedFilterStartsOnItsTargetsFromTheFirstFrame)
{
    // Before: every ramped value started at zero and the first tick came
    // after 128 frames, so a new channel filter gave 127 frames of silence
    // and faded in over 20 ms.
    const double rate = 44100;
    const Controls c = fullForm(splitKnobFor(1500, false), 0.5f, true);
    Ladder m;
    m.setSampleRate(float(rate));
    apply(m, c);
    m.activate();
    Stereo s(1024);
    TestSupport::fillSine(s.left.data(), 1024, 0.25, 700, rate);
    TestSupport::fillSine(s.right.data(), 1024, 0.25, 3000, rate);
    const Stereo in = s;
    m.process(s.left.data(), s.right.data(), 1024);
    // The reference has no ramps and starts with zero memories, so agreement from frame 0 shows
    // that the model did not glide in.
    LadderReference ref(settle(kLadderLaws, c), rate);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_NEAR(s.left[i], ref.frame(0, in.left[i]), 1e-4) << i;
        ASSERT_NEAR(s.right[i], ref.frame(1, in.right[i]), 1e-4) << i;
    }

    // The default filter (the dry middle of the single knob) passes its
    // first block untouched.
    Ladder fresh;
    fresh.setSampleRate(float(rate));
    fresh.activate();
    Stereo d = noise(128, 1.0f, 1);
    const Stereo dry = d;
    fresh.process(d.left.data(), d.right.data(), 128);
    EXPECT_EQ(d.left, dry.left);
    EXPECT_EQ(d.right, dry.right);

    // Knobs moved while inactive take effect at once on reactivation, and
    // the memories start silent: the output is a fresh filter's.
    m.deactivate();
    // Differs from the first setting in form, cutoffs and resonance, so a value or memory kept
    // from the first run would show in the bit comparison. The sample rate is not set again: the
    // match relies on it surviving deactivation.
    const Controls other = fullForm(0.7f, 0.2f, false, true, 0.3f);
    apply(m, other);
    m.activate();
    Ladder second;
    second.setSampleRate(float(rate));
    apply(second, other);
    second.activate();
    Stereo a = noise(2048, 0.5f, 2), b = a;
    m.process(a.left.data(), a.right.data(), 2048);
    second.process(b.left.data(), b.right.data(), 2048);
    for (size_t i = 0; i < 2048; ++i) ASSERT_TRUE(sameBits(a.left[i], b.left[i]) && sameBits(a.right[i], b.right[i])) << i;
}

TEST_F(LadderFilterHand, SwitchingOffInTheFullFormGlidesToTheDryInputWithinOneTwentyMillisecondRamp)
{
    const struct {
        float rate;
        // Whole 128-frame periods nearest to 20 ms: 44100 x 0.02 / 128 = 6.89 gives 7, and 48000
        // gives 7.5, rounded up to 8.
        int ticks;
    } cases[] = {{32000, 5}, {44100, 7}, {48000, 8}, {96000, 15}};
    for (const auto& c : cases) {
        Ladder m;
        m.setSampleRate(c.rate);
        apply(m, fullForm(0.6f, 0.8f, false, false, 0.3f));
        m.activate();
        EXPECT_EQ(m.ramp().ticks(), c.ticks) << c.rate;
        Stereo warm = noise(1280, 0.5f, 4);
        m.process(warm.left.data(), warm.right.data(), 1280); // a whole number of control periods
        m.setOn(false);
        // Three periods more than the ramp leave 257 frames after the landing to compare. At 44.1
        // kHz the ramp lands on frame 1023 of 1280.
        const size_t frames = 128 * size_t(c.ticks + 3);
        Stereo s = noise(frames, 0.5f, 6);
        const Stereo in = s;
        m.process(s.left.data(), s.right.data(), uint32_t(frames));
        // The ramp starts at the tick on the 128th frame and lands ticks x
        // 128 frames later.
        const size_t lands = 127 + 128 * size_t(c.ticks);
        // Until the first tick the old mix still sounds, so every one of these frames must differ
        // from the input.
        for (size_t i = 0; i < 127; ++i) ASSERT_GT(std::fabs(s.left[i] - in.left[i]), 0.0f) << c.rate << " " << i;
        const size_t midway = 127 + 64 * size_t(c.ticks);
        EXPECT_GT(std::fabs(s.left[midway] - in.left[midway]), 1e-3) << c.rate;
        // Exact equality needs the dry level at exactly 1 and both weights at exactly 0; a ramp
        // that only came close to its targets would leave a residue.
        for (size_t i = lands; i < frames; ++i) ASSERT_EQ(s.left[i], in.left[i]) << c.rate << " " << i;
    }
}

TEST_F(LadderFilterHand, ACutoffChangeDuringARampRestartsItFromTheCurrentValuesAtTheNextTick)
{
    Ladder m;
    apply(m, fullForm(0.2f, 0.5f, true));
    m.activate();
    // Taken from the filter, so the frame numbers below hold at whatever rate it starts with.
    const int ticks = m.ramp().ticks();
    float l = 0, r = 0;
    std::vector<float> values;
    auto run = [&](int frames) {
        // One frame per call, so that the ramp's value is recorded after every frame.
        for (int i = 0; i < frames; ++i) {
            m.process(&l, &r, 1);
            values.push_back(m.current(Ladder::FirstCutoff));
        }
    };
    // Two whole control periods, so the knob moves just after a tick and the next one comes 128
    // frames later, at index 256 + 127.
    run(256);
    const float start = m.current(Ladder::FirstCutoff);
    m.setMainKnob(0.4f);
    run(128 * 3); // three ticks into the ramp
    const float midway = values.back();
    m.setMainKnob(0.3f);
    const float target = m.target(Ladder::FirstCutoff);
    run(128 * (ticks + 2));
    // Up from start after the first tick; never a jump; from the restart
    // tick a straight line from where it was to the new target.
    EXPECT_EQ(values[256 + 126], start);
    EXPECT_GT(values[256 + 127], start);
    EXPECT_GT(midway, start);
    // 256 frames before the first move, 384 up to the second, then 127 in which the old ramp runs
    // on. The tick at index 767 starts the new line from the value at 766.
    const size_t restart = 256 + 384 + 127;
    const float step = (target - values[restart - 1]) / float(128 * ticks);
    for (size_t i = restart; i < restart + 128 * size_t(ticks); ++i)
        ASSERT_NEAR(values[i] - values[i - 1], step, std::fabs(step) * 1e-2 + 1e-3) << i;
    EXPECT_EQ(values[restart + 128 * size_t(ticks)], target); // lands at the tick that ends it
    EXPECT_EQ(values.back(), target);
}

TEST_F(LadderFilterHand, LoudNoiseAtFullResonanceWithTheCutoffMovingStaysBoundedAndAnyBlockSizeGivesTheSameOutput)
{
    // +12 dBFS noise; every 1000 frames another form or knob, the main
    // knob moving all the time; the same changes at the same frames for
    // blocks of 32, 128 and 441 frames (a block ends at each change).
    const size_t frames = 128 * 2000;
    const Stereo in = noise(frames, 4.0f, 12);
    const Controls forms[] = {fullForm(0.1f, 1.0f, true), fullForm(0.9f, 1.0f, true), singleKnob(0.2f),
                              fullForm(0.6f, 1.0f, false, false, 0.55f), fullForm(0.6f, 1.0f, false, true, 0.1f),
                              singleKnob(0.9f)};
    std::vector<Stereo> outs;
    for (uint32_t block : {32u, 128u, 441u}) {
        Ladder m;
        m.setSampleRate(44100);
        apply(m, forms[0]);
        m.activate();
        Stereo s = in;
        size_t at = 0, change = 0;
        while (at < frames) {
            if (at % 1000 == 0) {
                // Each form stays for seven changes while the sweep takes twenty to go from 0 to
                // 1. As 7 and 20 share no factor, a form meets other parts of the sweep each time
                // it returns.
                const Controls& c = forms[(change / 7) % 6];
                if (change % 7 == 0) apply(m, c);
                // Set after apply(), which would otherwise put the form's own knob value back.
                const float sweep = float(change % 20) / 19.0f;
                if (c.single) m.setCutoffKnob(sweep);
                else m.setMainKnob(sweep);
                ++change;
            }
            // Cutting at every multiple of 1000 keeps the changes on the same frames for all block
            // sizes: with 441 the blocks are 441, 441 and 118.
            const uint32_t n = uint32_t(std::min<size_t>({block, frames - at, 1000 - at % 1000}));
            m.process(s.left.data() + at, s.right.data() + at, n);
            at += n;
        }
        outs.push_back(std::move(s));
    }
    float largest = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (float v : {outs[0].left[i], outs[0].right[i]}) {
            ASSERT_TRUE(std::isfinite(v)) << i;
            // The limit is the smallest normal float, so subnormal output fails.
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << i;
            largest = std::max(largest, std::fabs(v));
        }
        // The 128-frame ticks must be counted across calls: a count restarted with each block
        // would move the ramps and change the bits.
        ASSERT_TRUE(sameBits(outs[0].left[i], outs[1].left[i]) && sameBits(outs[0].left[i], outs[2].left[i])) << i;
        ASSERT_TRUE(sameBits(outs[0].right[i], outs[1].right[i]) && sameBits(outs[0].right[i], outs[2].right[i]))
            << i;
    }
    EXPECT_LT(largest, 100.0f);
    // The low six bits are masked off, so whatever the run left there does not count.
    EXPECT_EQ(Hcy::GP::currentFloatMode() & ~0x3Fu, Hcy::GP::kAudioFloatMode);
}

TEST_F(LadderFilterHand, TenThousandBlocksWithTheCutoffMovingEveryBlockAllocateNothing)
{
    Ladder m;
    m.setSampleRate(44100);
    apply(m, fullForm(0.3f, 1.0f, false, false, 0.2f));
    m.activate();
    Stereo s = noise(128, 1.0f, 3);
    // Comes after the setup and the noise buffer, whose vectors allocate; only the knob moves and
    // the processing are to be counted.
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        // Sweeps the whole range every 50 blocks and passes the second knob's 0.2, so the
        // band-pass goes through both close and open edges. The buffer is not refilled, so each
        // block filters the output of the one before.
        m.setMainKnob(float(block % 50) / 49.0f);
        m.process(s.left.data(), s.right.data(), 128);
    }
    EXPECT_TRUE(audio.realTimeSafe());
}
