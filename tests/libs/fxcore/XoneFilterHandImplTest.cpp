/*
 * Checks the Xone hand filter against an independent design. Small builders fill a Controls value,
 * apply() hands it to a filter, and settle() with kXoneLaws works out the cutoffs, weights, modes
 * and routing the design wants for the same knobs. Some tests read the filter's targets straight
 * after the setters; others activate it, process audio and compare with a double-precision
 * reference, with the input, or with a second filter bit for bit. Control values move on a clock
 * of 128 frames, so several tests depend on how many frames have already gone in.
 */
#include "libs/fxcore/XoneFilterHandImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HandFilterDesign.h"
#include "libs/fxcore/LadderFilterHandImpl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using namespace HandFilterDesign;
using Xone = XoneFilterHandImpl;

// gtest builds a new fixture for each test, so the float mode is entered before a test body starts
// and left after it ends. Tests that process audio need this fixture rather than a plain TEST,
// since the long noise test checks both the mode and the absence of subnormal output.
class XoneFilterHand : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_audioMode;
};

// Relies on a default Controls being in the single-knob form, which other tests read back through
// c.single; just the one knob is changed.
Controls singleKnob(float x)
{
    Controls c;
    c.knob[0] = x;
    return c;
}

// Knob 0 and button 0 belong to the single-knob form and keep their defaults here; this form is
// switched on and off by button 4 instead.
Controls fullForm(float main, float resonance, bool split, bool bandReject = false, float second = 0.4f,
                  float wet = 1.0f, bool on = true)
{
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

// The main knob that puts the split form's low-pass (first filter) or
// high-pass (second filter) at hz.
float splitKnobFor(double hz, bool highPass)
{
    // MIDI pitch as a real number: 440 Hz is 69 and each octave adds 12, so 880 Hz is 81.
    const double pitch = 69 + 12 * std::log2(hz / 440);
    // Inverts the low-pass half of the knob, where 0 is pitch 30 and 0.475 is pitch 134. For 300
    // Hz the pitch is about 62.37, so 32.37 / 104 / 2 * 0.95 gives a knob of about 0.148.
    if (!highPass) return float((pitch - 30) / 104 / 2 * 0.95);
    // The high-pass half runs from pitch 30 at knob 0.525 to pitch 126 at knob 1. For 2000 Hz the
    // pitch is about 95.21, q is about 0.840 and the knob about 0.848.
    const double q = ((pitch - 30) / 96 + 1) / 2;
    return float(1 - 0.95 * (1 - q));
}

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames) : left(frames), right(frames) {}
};

// The same seed gives the same samples, so two calls or a copy can feed two filters identically.
// Left and right take turns drawing from one generator and therefore differ, which shows up
// channels that get mixed up.
Stereo noise(size_t frames, float amplitude, uint32_t seed)
{
    Stereo s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-amplitude, amplitude);
    for (size_t i = 0; i < frames; ++i) s.left[i] = unit(random), s.right[i] = unit(random);
    return s;
}

// Stricter than ==: it tells +0 from -0, and it accepts two NaNs with equal bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Set up as the host does it and settled: the ramps snap at the first frame.
std::unique_ptr<Xone> settled(const Controls& c, float rate = 44100)
{
    auto m = std::make_unique<Xone>();
    m->setSampleRate(rate);
    apply(*m, c);
    m->activate();
    float l = 0, r = 0;
    // This one silent frame also moves the 128-frame control clock on by one, so a test that needs
    // a whole period must feed 127 more.
    m->process(&l, &r, 1);
    return m;
}

} // namespace

// Reads the targets right after apply(), with no activate() and no audio, because the setters
// alone must work them out. Routing and modes are discrete and must match exactly; the cutoffs get
// a relative tolerance, about 0.005 Hz at 46 Hz and 1.9 Hz at 18.8 kHz.
TEST_F(XoneFilterHand, ControlLawsGiveTheDesignsCutoffsResonanceRoutingWeightsAndModes)
{
    std::vector<std::pair<std::string, Controls>> cases;
    // Steps of 0.0125 that hit both ends and, at i = 40, the exact middle.
    for (int i = 0; i <= 80; ++i) cases.push_back({"single " + std::to_string(i / 80.0), singleKnob(float(i / 80.0))});
    for (float x : {0.0f, 0.2f, 0.45f, 0.5f, 0.55f, 0.8f, 1.0f})
        for (float rho : {0.0f, 0.5f, 1.0f}) {
            cases.push_back({"split", fullForm(x, rho, true)});
            // The second knob matters to the two band forms, so the split form above is added once
            // per main and resonance pair, outside this loop.
            for (float second : {0.0f, 0.3f, 0.5f, 0.55f, 0.6f, 1.0f}) {
                cases.push_back({"band-pass", fullForm(x, rho, false, false, second)});
                cases.push_back({"band-reject", fullForm(x, rho, false, true, second, 0.6f)});
            }
        }
    cases.push_back({"off", fullForm(0.3f, 1.0f, true, false, 0.4f, 1.0f, false)});
    Controls singleOff = singleKnob(0.2f);
    singleOff.button[0] = false;
    cases.push_back({"single off", singleOff});

    for (const auto& [name, c] : cases) {
        Xone m;
        apply(m, c);
        const Settled s = settle(kXoneLaws, c);
        // The printed knobs are those of the full form; single-knob cases carry their position in
        // the name instead.
        const std::string what = name + " main " + std::to_string(c.knob[1]) + " second " + std::to_string(c.knob[3]);
        EXPECT_NEAR(m.target(Xone::FirstCutoff), s.firstHz, 1e-4 * s.firstHz) << what;
        EXPECT_NEAR(m.target(Xone::SecondCutoff), s.secondHz, 1e-4 * s.secondHz) << what;
        EXPECT_NEAR(m.target(Xone::Resonance), s.r, 1e-6) << what;
        EXPECT_EQ(m.target(Xone::Routing), s.routing) << what;
        EXPECT_NEAR(m.target(Xone::Dry), s.dry, 1e-5) << what;
        EXPECT_NEAR(m.target(Xone::SecondWeight), s.secondWeight, 1e-5) << what;
        EXPECT_NEAR(m.target(Xone::FirstWeight), s.firstWeight, 1e-5) << what;
        EXPECT_EQ(m.target(Xone::FirstMode), float(s.firstMode)) << what;
        EXPECT_EQ(m.target(Xone::SecondMode), float(s.secondMode)) << what;
    }
}

TEST_F(XoneFilterHand, TheSingleKnobsMiddleIsDryItsFadesSpanThreeHundredthsOfQAndItsEndsArePitches30And126)
{
    // Walks the flat zone from 0.475 to 0.525, which lies between the end of the low-pass half and
    // the start of the high-pass half. Each position there must read back as exactly 0.5, and the
    // output must equal the input, so even a tiny leftover filter weight fails.
    for (int i = 0; i <= 50; ++i) {
        const float x = 0.475f + 0.001f * float(i);
        auto m = settled(singleKnob(x));
        EXPECT_EQ(m->controls().position(), 0.5f) << x;
        Stereo s = noise(1024, 1.0f, 3);
        const Stereo in = s;
        m->process(s.left.data(), s.right.data(), 1024);
        for (size_t f = 0; f < 1024; ++f) ASSERT_EQ(s.left[f], in.left[f]) << x << " " << f;
    }
    // Below the middle q is knob / 0.95, and the low-pass weight is (0.5 - q) / 0.03, held at 1.
    // Knob 0.4465 gives q = 0.47 and weight 1; 0.46075 gives q = 0.485 and weight 0.5; 0.44 lies
    // beyond the fade and stays at 1. The high-pass rows mirror this: 0.53925 gives q = 0.515 and
    // weight 0.5.
    const struct {
        float knob;
        float low, high;
    } fades[] = {{0.4465f, 1, 0}, {0.46075f, 0.5f, 0}, {0.44f, 1, 0}, {0.5535f, 0, 1}, {0.53925f, 0, 0.5f}};
    for (const auto& f : fades) {
        Xone m;
        m.setCutoffKnob(f.knob);
        EXPECT_NEAR(m.target(Xone::FirstWeight), f.low, 2e-4) << f.knob;
        EXPECT_NEAR(m.target(Xone::SecondWeight), f.high, 2e-4) << f.knob;
    }
    Xone bottom, top;
    bottom.setCutoffKnob(0.0f);
    top.setCutoffKnob(1.0f);
    // Pitch 30: 440 * 2^((30 - 69) / 12) is about 46.25 Hz. Mode 0 is low-pass and mode 1
    // high-pass.
    EXPECT_NEAR(bottom.target(Xone::FirstCutoff), 46.25, 0.01);
    EXPECT_EQ(bottom.target(Xone::FirstMode), 0.0f);
    EXPECT_EQ(bottom.target(Xone::FirstWeight), 1.0f);
    EXPECT_NEAR(top.target(Xone::SecondCutoff), 11839.8, 0.5); // pitch 126
    EXPECT_EQ(top.target(Xone::SecondMode), 1.0f);
    EXPECT_EQ(top.target(Xone::SecondWeight), 1.0f);
}

TEST_F(XoneFilterHand, DampingRunsFromTheSingleKnobsNoRingingToFullResonance)
{
    const auto single = settled(singleKnob(0.2f));
    EXPECT_FLOAT_EQ(single->current(Xone::Resonance), 0.0f);
    EXPECT_FLOAT_EQ(single->filter(0).twoR, 3.98f);
    // The expected values follow 2 * (1 - (1.75 * rho - k)), with k = 0.99 for a low-pass and 0.9
    // for a high-pass. At rho = 0 that is 3.98 and 3.8, at rho = 1 it is 0.48 and 0.3. A
    // second-order section rings once this term falls below 2, so the first row is well damped and
    // the second is not.
    const struct {
        float rho;
        float low, high;
    } cases[] = {{0.0f, 3.98f, 3.8f}, {1.0f, 0.48f, 0.3f}};
    for (const auto& c : cases) {
        const auto split = settled(fullForm(0.3f, c.rho, true));
        EXPECT_NEAR(split->filter(0).twoR, c.low, 1e-6) << c.rho; // the first filter is the low-pass
        EXPECT_NEAR(split->filter(1).twoR, c.high, 1e-6) << c.rho;
    }

    // A step through the single knob's low-pass rises without overshoot;
    // at full resonance the same low-pass rings.
    auto stepPeak = [](const Controls& c, bool* monotone) {
        // The settling frame was silent, so the constant 0.5 that follows arrives as a step on a
        // filter whose controls no longer move.
        auto m = settled(c);
        std::vector<float> l(8192, 0.5f), r(8192, 0.5f);
        m->process(l.data(), r.data(), 8192);
        *monotone = true;
        // The slack of 1e-7 lets rounding wobble pass once the output has flattened out; a real
        // overshoot falls back by far more.
        for (size_t i = 1; i < l.size(); ++i) *monotone = *monotone && l[i] >= l[i - 1] - 1e-7f;
        return *std::max_element(l.begin(), l.end());
    };
    bool monotone = false;
    // Each call overwrites monotone, so its check has to come before the next call.
    EXPECT_LE(stepPeak(singleKnob(0.2f), &monotone), 0.5f + 1e-5f);
    EXPECT_TRUE(monotone);
    EXPECT_GT(stepPeak(fullForm(0.2f, 1.0f, true), &monotone), 0.6f);
    EXPECT_FALSE(monotone);
}

// Runs one second of constant input, long enough for the 300 Hz filter to stop ringing even at
// full resonance. The channels get different levels of opposite sign, so a shared memory or a
// swapped channel would show as well.
TEST_F(XoneFilterHand, TheLowPassHasUnityGainAtDC)
{
    for (float rho : {0.0f, 0.5f, 1.0f}) {
        auto m = settled(fullForm(splitKnobFor(300, false), rho, true));
        std::vector<float> l(44100, 0.25f), r(44100, -0.5f);
        m->process(l.data(), r.data(), 44100);
        EXPECT_NEAR(l.back(), 0.25f, 1e-5) << rho;
        EXPECT_NEAR(r.back(), -0.5f, 1e-5) << rho;
    }
}

// Measures the model and the double-precision reference at the same frequencies and compares
// levels. The list covers both filters alone, each of them while fading in, and the serial or
// mixed band forms, since the weights and the routing shape the response as much as the cutoffs
// do.
TEST_F(XoneFilterHand, EveryFormSoundsAsTheDifferenceEquationsRunInDoubleWithinFiveHundredthsOfADecibel)
{
    const struct {
        const char* name;
        Controls controls;
    } cases[] = {
        {"low-pass", fullForm(splitKnobFor(800, false), 0.0f, true)},
        {"low-pass, full resonance", fullForm(splitKnobFor(800, false), 1.0f, true)},
        {"low-pass fading to the input", fullForm(splitKnobFor(11000, false), 0.7f, true)},
        {"high-pass", fullForm(splitKnobFor(2000, true), 0.0f, true)},
        {"high-pass, full resonance", fullForm(splitKnobFor(2000, true), 1.0f, true)},
        {"single knob low", singleKnob(0.3f)},
        {"single knob high", singleKnob(0.75f)},
        {"single knob, low-pass fading in", singleKnob(0.455f)},
        {"single knob, high-pass fading in", singleKnob(0.545f)},
        {"band-pass", fullForm(0.7f, 0.5f, false, false, 0.5f)},
        {"band-reject", fullForm(0.7f, 0.5f, false, true, 0.4f)},
        {"band-pass, edges close", fullForm(0.5f, 1.0f, false, false, 0.6f)},
        {"band-reject half wet", fullForm(0.8f, 0.3f, false, true, 0.3f, 0.5f)},
    };
    // The highest frequency stays under half the 48 kHz rate, so each sine can be represented.
    const std::vector<double> freqs = {60, 150, 400, 700, 1100, 1800, 3000, 5000, 8000, 12000, 16000, 19000};
    for (const auto& c : cases) {
        const double rate = 48000;
        const Settled s = settle(kXoneLaws, c.controls);
        const std::vector<double> design = referenceDb<XoneReference>(s, rate, freqs, 0.5);
        const std::vector<double> model = modelDb<Xone>(c.controls, rate, freqs, 0.5);
        for (size_t i = 0; i < freqs.size(); ++i) {
            // A tolerance of 0.05 dB is about 0.6 % of the level. At -60 dB that would ask for
            // agreement within about six millionths, so deep stop-band points are passed over.
            if (design[i] < -60) continue;
            EXPECT_NEAR(model[i], design[i], 0.05) << c.name << " at " << freqs[i] << " Hz";
        }
    }
}

// Processes frame by frame across the switch and records both modes and the output, so the exact
// start, slope and end of the crossfade can be checked.
TEST_F(XoneFilterHand, BandRejectSwapsTheModesWithATwentyMillisecondCrossfade)
{
    const float rate = 44100;
    auto m = settled(fullForm(0.7f, 0.5f, false, false, 0.4f), rate);
    const int ticks = m->ramp().ticks();
    // 20 ms at 44.1 kHz is 882 frames, or 6.9 periods of 128, which rounds to 7 ticks: 896 frames,
    // about 20.3 ms.
    EXPECT_EQ(ticks, 7);
    // Fill up to a whole number of control periods (one frame went in).
    std::vector<float> l(127), r(127);
    TestSupport::fillSine(l.data(), 127, 0.5, 1000, rate, 1);
    r = l;
    m->process(l.data(), r.data(), 127);
    EXPECT_EQ(m->current(Xone::FirstMode), 1.0f); // band-pass: high-pass first
    m->setBandRejectSwitch(true);
    // Two periods more than the ramp itself, so the wait before the first tick and the landing are
    // both recorded.
    const size_t frames = 128 * size_t(ticks + 2);
    std::vector<float> first, second, out;
    for (size_t i = 0; i < frames; ++i) {
        // Carries the sine on from frame 128, where the filled buffer stopped, so the input has no
        // jump of its own that the step check below would catch.
        float x = float(0.5 * std::sin(2 * M_PI * 1000 * double(128 + i) / rate)), y = x;
        m->process(&x, &y, 1);
        first.push_back(m->current(Xone::FirstMode));
        second.push_back(m->current(Xone::SecondMode));
        out.push_back(x);
    }
    // The switch is thrown just after a whole period, so the next tick falls on the 128th recorded
    // frame, index 127. Seven periods later, at index 127 + 896 = 1023, the modes must sit exactly
    // on their new values.
    const size_t starts = 127, lands = 127 + 128 * size_t(ticks);
    EXPECT_EQ(first[starts - 1], 1.0f);
    // A straight line: the tick's own frame takes the first step.
    for (size_t i = starts; i < lands; ++i) {
        // Each frame moves the mode by 1/896: the first step, at i = 127, gives about 0.9989, and
        // the last one before landing gives 0.
        const double expected = 1.0 - double(i - starts + 1) / double(128 * ticks);
        ASSERT_NEAR(first[i], expected, 1e-4) << i;
        ASSERT_NEAR(second[i], 1.0 - expected, 1e-4) << i;
    }
    EXPECT_EQ(first[lands], 0.0f);
    EXPECT_EQ(second[lands], 1.0f);
    // The modes swapped, the damping did not: it follows a mode only when a
    // cutoff or the resonance changes.
    EXPECT_EQ(m->filter(0).mode, HandFilterMode::LowPass);
    // The filter is a low-pass by now but still has the high-pass offset 0.9, which gives 1.175.
    EXPECT_FLOAT_EQ(m->filter(0).twoR, 2 * (1 - (1.75f * 0.75f - 0.9f)));
    m->setMainKnob(0.71f);
    // The knob changes the cutoff, and its setter recomputes the damping at once, before another
    // frame is processed: the low-pass offset 0.99 gives 1.355.
    EXPECT_FLOAT_EQ(m->filter(0).twoR, 2 * (1 - (1.75f * 0.75f - 0.99f)));
    // No step in the output: the largest change between frames stays that
    // of a 1 kHz sine of the output's level.
    float largestStep = 0, level = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
        level = std::max(level, std::fabs(out[i]));
    }
    // A sine of level A changes by at most A * 2 * pi * 1000 / 44100, about 0.142 * A, per frame.
    // The factor 1.3 leaves room for the response changing during the fade, so the limit is about
    // 0.185 * A.
    EXPECT_LT(largestStep, level * 2 * M_PI * 1000 / rate * 1.3);
}

// The single-knob form behaves as a split full form with its own fixed settings. Leaving it must
// not move a target, or the sound would jump before the host has sent a single full-form value.
TEST_F(XoneFilterHand, LeavingTheSingleKnobFormKeepsItsValuesUntilTheHostSendsNewOnes)
{
    Xone xone;
    LadderFilterHandImpl ladder;
    xone.setCutoffKnob(0.3f);
    ladder.setCutoffKnob(0.3f);
    // Full-form setters while in the single-knob form: stored, then
    // overwritten by the single-knob values.
    xone.setMainKnob(0.9f);
    xone.setResonanceKnob(0.7f);
    xone.setDryWetKnob(0.2f);
    xone.setSplitSwitch(false);
    xone.setBandRejectSwitch(true);
    xone.setSingleOn(false);
    // Taken before the form changes and in the same order as the second array, because the two are
    // compared index by index.
    const float targets[] = {xone.target(Xone::FirstCutoff), xone.target(Xone::SecondCutoff),
                             xone.target(Xone::Resonance), xone.target(Xone::Dry),
                             xone.target(Xone::FirstWeight), xone.target(Xone::FirstMode)};
    xone.setSingleKnobMode(false);
    const HandFilterControls& c = xone.controls();
    // The full-form slots now hold the single knob's position with no resonance, fully wet, split
    // and without band-reject. None of the values sent by the setters above survives.
    EXPECT_EQ(c.knob(1), 0.3f);
    EXPECT_EQ(c.knob(2), 0.0f);
    EXPECT_EQ(c.knob(3), 1.0f);
    EXPECT_EQ(c.knob(4), 1.0f);
    EXPECT_TRUE(c.button(1));
    EXPECT_FALSE(c.button(2));
    EXPECT_FALSE(c.button(4)); // follows button 0
    const float after[] = {xone.target(Xone::FirstCutoff), xone.target(Xone::SecondCutoff),
                           xone.target(Xone::Resonance), xone.target(Xone::Dry),
                           xone.target(Xone::FirstWeight), xone.target(Xone::FirstMode)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], targets[i]) << i;

    // The ladder keeps its full-form values apart: leaving its single-knob
    // form brings back knob 1 = 0.8, resonance 1.
    ladder.setSingleKnobMode(false);
    EXPECT_EQ(ladder.controls().knob(1), 0.8f);
    EXPECT_NEAR(ladder.target(LadderFilterHandImpl::Resonance), 0.82f, 1e-6);
}

TEST_F(XoneFilterHand, AtThirtyTwoKilohertzTheTopPitchesStayStable)
{
    // Pitch 134 (18.8 kHz) is past half the rate at 32 kHz: unheld, the
    // first filter's loop grew without bound and its output (faded out, but
    // multiplied by 0) turned into NaN.
    for (const Controls& c : {singleKnob(0.5f), singleKnob(0.6f), singleKnob(0.45f), fullForm(1.0f, 1.0f, true),
                              fullForm(1.0f, 1.0f, false, true, 1.0f)}) {
        // One second of full-scale noise at a rate whose half is 16 kHz, which gives an unstable
        // loop plenty of time to grow past the limit of 10.
        auto m = settled(c, 32000);
        Stereo s = noise(32000, 1.0f, 4);
        const Stereo in = s;
        m->process(s.left.data(), s.right.data(), 32000);
        for (size_t i = 0; i < s.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(s.left[i]) && std::fabs(s.left[i]) < 10.0f) << i;
            // In the middle position the output must be the input itself. The check on c.single
            // keeps out the full forms, whose knob 0 is merely a default.
            if (c.single && c.knob[0] == 0.5f) {
                ASSERT_EQ(s.left[i], in.left[i]) << i;
            }
        }
    }
}

TEST_F(XoneFilterHand, ANewOrReactivatedFilterStartsOnItsTargetsFromTheFirstFrame)
{
    // Before: every ramped value started at zero and the first tick came
    // after 128 frames, so a new channel filter gave 127 frames of silence
    // and faded in over 20 ms.
    const double rate = 44100;
    const Controls c = fullForm(0.7f, 0.5f, false, true, 0.4f);
    // Set up by hand rather than through settled(), because that helper uses up the first frame,
    // which is the one under test here.
    Xone m;
    m.setSampleRate(float(rate));
    apply(m, c);
    m.activate();
    Stereo s(1024);
    TestSupport::fillSine(s.left.data(), 1024, 0.25, 700, rate);
    TestSupport::fillSine(s.right.data(), 1024, 0.25, 3000, rate);
    const Stereo in = s;
    m.process(s.left.data(), s.right.data(), 1024);
    // The reference has the final settings from its first frame and no ramps, so a filter that
    // glides in from zero would differ from it immediately.
    XoneReference ref(settle(kXoneLaws, c), rate);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_NEAR(s.left[i], ref.frame(0, in.left[i]), 1e-5) << i;
        ASSERT_NEAR(s.right[i], ref.frame(1, in.right[i]), 1e-5) << i;
    }

    // Without any control sent, the default settings must pass the input through unchanged, from
    // the first frame on.
    Xone fresh;
    fresh.setSampleRate(float(rate));
    fresh.activate();
    Stereo d = noise(128, 1.0f, 1);
    const Stereo dry = d;
    fresh.process(d.left.data(), d.right.data(), 128);
    EXPECT_EQ(d.left, dry.left);

    // A filter that has already sounded gets new controls while inactive. It must then match a new
    // filter with those controls bit for bit, so activate() may leave nothing of the old memories,
    // ramps or clock position behind.
    m.deactivate();
    const Controls other = fullForm(0.3f, 0.9f, true);
    apply(m, other);
    m.activate();
    Xone second;
    second.setSampleRate(float(rate));
    apply(second, other);
    second.activate();
    Stereo a = noise(2048, 0.5f, 2), b = a;
    m.process(a.left.data(), a.right.data(), 2048);
    second.process(b.left.data(), b.right.data(), 2048);
    for (size_t i = 0; i < 2048; ++i) ASSERT_TRUE(sameBits(a.left[i], b.left[i]) && sameBits(a.right[i], b.right[i])) << i;
}

// Renders the same noise and the same control changes three times with different block sizes.
// Equal bits show that the control clock counts frames rather than calls; 441 is no multiple of
// 128, so ticks also fall inside a block.
TEST_F(XoneFilterHand, LoudNoiseAtFullResonanceWithTheCutoffMovingStaysBoundedAndAnyBlockSizeGivesTheSameOutput)
{
    const size_t frames = 128 * 2000;
    const Stereo in = noise(frames, 4.0f, 12);
    const Controls forms[] = {fullForm(0.1f, 1.0f, true), fullForm(0.9f, 1.0f, true), singleKnob(0.2f),
                              fullForm(0.6f, 1.0f, false, false, 0.55f), fullForm(0.6f, 1.0f, false, true, 0.1f),
                              singleKnob(0.9f)};
    std::vector<Stereo> outs;
    for (uint32_t block : {32u, 128u, 441u}) {
        Xone m;
        m.setSampleRate(44100);
        apply(m, forms[0]);
        m.activate();
        Stereo s = in;
        size_t at = 0, change = 0;
        while (at < frames) {
            // A knob moves every 1000 frames, and after every seventh change another form is
            // applied in full. The sweep runs from 0 to 1 in 20 steps, so it drifts against the
            // forms and each form meets different knob positions.
            if (at % 1000 == 0) {
                const Controls& c = forms[(change / 7) % 6];
                if (change % 7 == 0) apply(m, c);
                const float sweep = float(change % 20) / 19.0f;
                if (c.single) m.setCutoffKnob(sweep);
                else m.setMainKnob(sweep);
                ++change;
            }
            // Stops a block at the next multiple of 1000, so the changes land on the same frame
            // for each block size. With blocks of 128 the eighth call starts at 896 and takes 104
            // frames; with 441 the third takes 118.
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
            // A sample is either exactly zero or at least the smallest normal float: no subnormal
            // may come out.
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << i;
            largest = std::max(largest, std::fabs(v));
        }
        ASSERT_TRUE(sameBits(outs[0].left[i], outs[1].left[i]) && sameBits(outs[0].left[i], outs[2].left[i])) << i;
        ASSERT_TRUE(sameBits(outs[0].right[i], outs[1].right[i]) && sameBits(outs[0].right[i], outs[2].right[i]))
            << i;
    }
    EXPECT_LT(largest, 100.0f);
    // The long render must leave the thread in the audio float mode; the low six bits are masked
    // out of the comparison.
    EXPECT_EQ(Hcy::GP::currentFloatMode() & ~0x3Fu, Hcy::GP::kAudioFloatMode);
}

TEST_F(XoneFilterHand, TenThousandBlocksWithTheCutoffMovingEveryBlockAllocateNothing)
{
    Xone m;
    m.setSampleRate(44100);
    apply(m, fullForm(0.3f, 1.0f, false, false, 0.2f));
    m.activate();
    Stereo s = noise(128, 1.0f, 3);
    // Created after the filter and the noise buffer, so their allocations stay out of the count
    // and just the knob moves and process() calls are measured. The buffer is reused in place, so
    // each block filters the output of the one before.
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        m.setMainKnob(float(block % 50) / 49.0f);
        m.process(s.left.data(), s.right.data(), 128);
    }
    EXPECT_TRUE(audio.realTimeSafe());
}

namespace {

// A host leaves out the silent blocks a hand filter says it rests through
// (passSilence in their place): the filter then sounds, bit for bit, as one
// handed every block, through a burst, a knob glide started on silence and
// the next burst, in blocks of 139 frames, which put the 128-frame control
// clock at another phase after every block left out. It never says it rests
// while its memories ring or a glide runs. The ladder's memories die away
// to zero within seconds of a burst; the state-variable sections of the
// Xone filter settle on a few of the smallest normal numbers, which they
// keep (and sound, at -740 dBFS) for good, so they rest only before their
// first sound: `restsAgain` tells which.
template <class Filter>
void restingMatchesTheFullRender(bool restsAgain)
{
    Filter resting, full;
    for (Filter* f : {&resting, &full}) {
        f->setSampleRate(48000.0f);
        f->activate();
        f->setSingleOn(true);
        f->setCutoffKnob(0.3f);
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    constexpr uint32_t kBlock = 139;
    std::vector<float> a(2 * kBlock), b(2 * kBlock);
    int left = 0, leftBeforeTheBurst = 0;
    bool moved = false;
    for (int block = 0; block < 3000; ++block) {
        // Two bursts of 20 blocks. The 2380 silent blocks between them last about 6.9 s at 48 kHz,
        // which gives a filter time to ring out before the knob moves at block 2400.
        const bool sound = (block >= 100 && block < 120) || (block >= 2500 && block < 2520);
        if (block == 2400) {
            // A knob moves on silence: a glide, which is no rest.
            resting.setCutoffKnob(0.7f);
            full.setCutoffKnob(0.7f);
            moved = true;
            // Asked before another frame is processed: the setter alone must end the rest, or the
            // host would leave out the block in which the glide starts.
            ASSERT_FALSE(resting.isAtRest());
        }
        // The first half of each buffer is the left channel and the second half the right one.
        // Both filters get the same samples.
        for (uint32_t i = 0; i < 2 * kBlock; ++i) a[i] = b[i] = sound ? unit(random) : 0.0f;
        if (!sound && resting.isAtRest()) {
            ASSERT_TRUE(block < 100 || block > 120) << "rested while the burst still rang";
            // The skipped block stays as the zeros written above, so the comparison below demands
            // exact zeros from the full render. Each block moves the clock's phase by 139 - 128 =
            // 11 frames, which passSilence has to account for.
            resting.passSilence(kBlock);
            ++left;
            if (block < 100) ++leftBeforeTheBurst;
        } else {
            resting.process(a.data(), a.data() + kBlock, kBlock);
        }
        full.process(b.data(), b.data() + kBlock, kBlock);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "block " << block;
    }
    EXPECT_TRUE(moved);
    EXPECT_GE(leftBeforeTheBurst, 95) << "a fresh filter rests once its first glide has settled";
    // Asked just of a filter whose memories reach zero again; for the other one, blocks skipped
    // after the burst are neither required nor forbidden.
    if (restsAgain) { EXPECT_GT(left - leftBeforeTheBurst, 1000) << "the filter came back to rest after its burst"; }
}

} // namespace

TEST_F(XoneFilterHand, BlocksLeftOutAtRestGiveTheFullRenderBitForBitForBothHandFilters)
{
    restingMatchesTheFullRender<XoneFilterHandImpl>(false);
    restingMatchesTheFullRender<LadderFilterHandImpl>(true);
}
