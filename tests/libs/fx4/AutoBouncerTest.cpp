#include "libs/fx4/AutoBouncer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/BounceMappings.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"

// As for the Bouncer, the output is read back through the input's time
// code: a run of output at rate 1 has a constant offset (frame - source),
// 0 while it is the live input or a capture played as it is recorded, and
// for a repeat the distance from its capture to its bounce. At D/W 1 the
// repeats are 0.92 of the capture and no input is mixed in.

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;
constexpr int64_t kFade = 309; // 7 ms at 44.1 kHz
constexpr double kWet = 0.92;  // the wet level at D/W 1

double lookAhead(float rate, double bps) { return std::rint(rate * 0.007) * bps / rate; }

struct Settings {
    float pattern = 0.5f; // pattern 2
    float bend = 0.5f;
    float transp = 0.5f;
    float dryWet = 1.0f;
    int32_t alt = 0;
    int32_t x2 = 0;
    int32_t on = 0;
};

std::unique_ptr<AutoBouncer> makeAutoBouncer(const Settings& s = {}, float rate = kRate)
{
    auto fx = std::make_unique<AutoBouncer>();
    fx->setSampleRate(rate);
    fx->setGroupMode(false);
    fx->setKnob(1, s.pattern);
    fx->setKnob(2, s.bend);
    fx->setKnob(3, s.transp);
    fx->setKnob(4, s.dryWet);
    fx->setButton(1, s.alt);
    fx->setButton(2, s.x2);
    fx->setButton(4, s.on);
    fx->activate();
    return fx;
}

// Switches on at the next eighth boundary the effect sees (at once: the
// window is open); returns the frame.
int64_t switchOnAtBoundary(FX4Effect& fx, BeatTransport& beat, int32_t button = 4)
{
    const auto moves = beat.gridMoves(beat.frame() + 1, beat.frame() + int64_t(beat.sampleRate()) * 8,
                                      lookAhead(beat.sampleRate(), beat.beatsPerSecond()), 2);
    beat.runTo(fx, moves.at(0));
    const int64_t on = beat.frame();
    fx.setButton(button, 1);
    return on;
}

struct Change {
    int64_t frame;
    double from;
    double to;
};
std::vector<Change> changes(const BeatTransport& beat, int64_t from, int64_t to)
{
    std::vector<Change> found;
    const auto runs = beat.plateaus(from, to, kWet);
    for (size_t i = 1; i < runs.size(); ++i)
        if (runs[i].begin - runs[i - 1].end < 2 * kFade) found.push_back({runs[i - 1].end, runs[i - 1].offset, runs[i].offset});
    return found;
}

// Captures: the output turning into the live input, which it reaches when
// the crossfade to the new layer ends, 308 samples after the capture's.
std::vector<int64_t> captures(const BeatTransport& beat, int64_t from, int64_t to)
{
    std::vector<int64_t> frames;
    for (const auto& p : beat.plateaus(from, to, kWet, 32))
        if (std::fabs(p.offset) < 2.0 && p.begin > from + 1) frames.push_back(p.begin - (kFade - 1));
    return frames;
}

// The offsets of the repeats of the capture made at `capture`, in order,
// until the next capture.
std::vector<double> repeatsOf(const BeatTransport& beat, int64_t capture, int64_t to)
{
    std::vector<double> offsets;
    for (const auto& p : beat.plateaus(capture + kFade, to, kWet, 32)) {
        if (std::fabs(p.offset) < 2.0 && !offsets.empty()) break;
        if (p.offset > 50.0) offsets.push_back(p.offset);
    }
    return offsets;
}

// The bounces of a sequence as the algorithm defines them, in double
// precision: the frames after its capture at which the phase passes 1.
std::vector<double> modelBounces(double startRate, double endRate, float shape, double progressPerFrame, double frames)
{
    std::vector<double> bounces;
    double phase = 0.0;
    for (int64_t t = 1; t < int64_t(frames); ++t) {
        const double p = std::min(double(t) * progressPerFrame, 1.0);
        const double z = BounceMappings::curve(float(p), shape * 0.5f);
        const double rate = std::clamp(startRate + (endRate - startRate) * z, 0.1, 142.0);
        phase += rate / kRate;
        if (phase >= 1.0) {
            phase -= 1.0;
            bounces.push_back(double(t));
        }
    }
    return bounces;
}

bool sameAsInput(const BeatTransport& beat, int64_t from, int64_t to)
{
    for (int64_t n = from; n < to; ++n) {
        float l, r;
        beat.inputAt(n, l, r);
        if (beat.left[size_t(n)] != l || beat.right[size_t(n)] != r) {
            ADD_FAILURE() << "frame " << n << ": " << beat.left[size_t(n)] << " for " << l;
            return false;
        }
    }
    return true;
}

class AutoBouncerTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(AutoBouncerTest, EveryBuildOffersItUnderType36WithItsLabelsAndPatternText)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectFactory& factory = effectFactoryOfBuild(build);
        ASSERT_EQ(factory.getStaticProperties(AutoBouncerType), &AutoBouncer::staticProperties()) << build;
        std::unique_ptr<FX4Effect> fx(factory.getStaticProperties(AutoBouncerType)->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), 36);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
    }

    AutoBouncer fx;
    const char* knobs[] = {"ABOUNCE", "PATTERN", "BEND", "TRANSP", "D/W"};
    const char* buttons[] = {"ON", "ALT", "x2", "RST", "ON"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    EXPECT_STREQ(fx.getKnobName(5), "");
    EXPECT_STREQ(fx.getButtonName(-1), "");

    const auto text = [&](int32_t knob) {
        char t[FX4Effect::kValueTextSize];
        std::memset(t, 'z', sizeof t);
        fx.getValueText(knob, t, sizeof t);
        return std::string(t);
    };
    const struct {
        float value;
        const char* text;
    } patterns[] = {{0.1f, "0"}, {0.9f, "4"}, {0.125f, "0"}, {0.375f, "2"}, {0.5f, "2"}, {1.7f, "4"}, {-1.0f, "0"}};
    for (const auto& p : patterns) {
        fx.knobValues[1].store(p.value);
        EXPECT_EQ(text(1), p.text) << p.value;
    }
    // The text follows the value given, also in the group form.
    fx.setGroupMode(true);
    fx.knobValues[1].store(0.75f);
    EXPECT_EQ(text(1), "3");
    for (int32_t knob : {0, 2, 3, 4}) {
        fx.knobValues[knob].store(0.375f);
        EXPECT_EQ(text(knob), "38") << knob;
    }
    char small[1] = {'z'};
    fx.getValueText(1, small, 1);
    EXPECT_EQ(small[0], '\0');
}

TEST_F(AutoBouncerTest, TheResetButtonChangesNothing)
{
    auto plain = makeAutoBouncer({.pattern = 1.0f, .bend = 0.2f, .transp = 0.8f});
    auto pressed = makeAutoBouncer({.pattern = 1.0f, .bend = 0.2f, .transp = 0.8f});
    BeatTransport a(kRate, 127.0), b(kRate, 127.0);
    a.runSeconds(*plain, 0.3);
    b.runSeconds(*pressed, 0.3);
    switchOnAtBoundary(*plain, a);
    switchOnAtBoundary(*pressed, b);
    for (int i = 0; i < 20; ++i) {
        pressed->setButton(3, 1 - i % 2);
        a.runSeconds(*plain, 0.1);
        b.runSeconds(*pressed, 0.1);
    }
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
}

TEST_F(AutoBouncerTest, PatternTwoCapturesEverySecondAndBendSweepsTheRepeatsAlongTheCurve)
{
    // 120 beats per minute: 8 sixteenths are a second, and the progress goes
    // from 0 to 1 in that time.
    const struct {
        float bend;
        int32_t x2;
        double start, end; // repeats per second
        float shape;
    } cases[] = {
        {0.0f, 0, 0.75, 48.0, 1.0f},
        {0.0f, 1, 1.5, 96.0, 1.0f},
        {1.0f, 0, 48.0, 0.75, 0.66f},
    };
    for (const auto& c : cases) {
        auto fx = makeAutoBouncer({.bend = c.bend, .x2 = c.x2});
        BeatTransport beat(kRate, 120.0, 0.2);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAtBoundary(*fx, beat);
        beat.runSeconds(*fx, 4.2);
        const auto caps = captures(beat, on, beat.frame());
        ASSERT_GE(caps.size(), 4u) << c.bend << " x2 " << c.x2;
        EXPECT_NEAR(double(caps[0]), double(on), 1.0);
        for (size_t i = 1; i < caps.size(); ++i) EXPECT_NEAR(double(caps[i] - caps[i - 1]), 44100.0, 128.0) << i;

        // Each repeat heard is one of the model's, and each of the model's
        // that plays long enough to be seen is heard.
        const auto model = modelBounces(c.start, c.end, c.shape, 1.0 / 44100.0, 44100.0);
        for (size_t i = 0; i + 1 < caps.size(); ++i) {
            const double length = double(caps[i + 1] - caps[i]);
            const auto offsets = repeatsOf(beat, caps[i], caps[i + 1]);
            size_t visible = 0;
            for (size_t k = 0; k < model.size(); ++k) {
                const double next = k + 1 < model.size() ? model[k + 1] : length;
                if (std::min(next, length) - model[k] > kFade + 100) ++visible;
            }
            EXPECT_GE(offsets.size(), visible) << c.bend << " x2 " << c.x2 << " sequence " << i;
            EXPECT_LE(offsets.size(), model.size()) << c.bend << " x2 " << c.x2 << " sequence " << i;
            size_t m = 0;
            for (double offset : offsets) {
                // The phase adds up in 32-bit floats: within 0.1 %.
                while (m < model.size() && std::fabs(model[m] - offset) > 8.0 + model[m] * 1e-3) ++m;
                ASSERT_LT(m, model.size()) << "a repeat at " << offset << " frames the model does not make; " << c.bend
                                           << " x2 " << c.x2 << " sequence " << i;
            }
        }
        if (c.start < c.end) {
            // Accelerating: the last repeats come at nearly the end rate.
            const auto offsets = repeatsOf(beat, caps[0], caps[1]);
            ASSERT_GE(offsets.size(), 3u);
            EXPECT_NEAR(offsets.back() - offsets[offsets.size() - 2], kRate / c.end, kRate / c.end * 0.05);
            EXPECT_GT(offsets[0], kRate / c.end * 5.0);
        }
    }
}

TEST_F(AutoBouncerTest, TheCentreOfBendRepeatsSixTimesASecondAtAnyTempo)
{
    for (double bpm : {90.0, 140.0}) {
        for (int32_t x2 : {0, 1}) {
            auto fx = makeAutoBouncer({.pattern = 0.0f, .bend = 0.51f, .x2 = x2});
            BeatTransport beat(kRate, bpm);
            beat.runSeconds(*fx, 0.4);
            const int64_t on = switchOnAtBoundary(*fx, beat);
            beat.runSeconds(*fx, 2.5);
            const auto offsets = repeatsOf(beat, on, beat.frame());
            const double period = kRate / (x2 ? 12.0 : 6.0);
            ASSERT_GE(offsets.size(), 10u) << bpm << " x2 " << x2;
            EXPECT_NEAR(offsets[0], period, 2.0) << bpm;
            for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], period, 2.0) << bpm << " " << i;
        }
    }
}

TEST_F(AutoBouncerTest, TranspGlidesEachSequenceFromUnchangedToItsEndPitch)
{
    // Pattern 2 at 120 beats per minute with six repeats a second: repeat k
    // starts at progress k / 6 and plays at the ratio of its curve value.
    for (float transp : {0.0f, 1.0f}) {
        auto fx = makeAutoBouncer({.transp = transp});
        BeatTransport beat(kRate, 120.0);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAtBoundary(*fx, beat);
        beat.runSeconds(*fx, 2.2);
        const int64_t capture = on; // the switch-on's run start captures at once
        const float semitones = BounceMappings::sequenceSemitones(transp);
        // The capture's own voice plays as recorded.
        EXPECT_NEAR(beat.slope(capture + 2 * kFade, capture + 7000, kWet), 1.0, 1e-4) << transp;
        for (int k = 1; k <= 5; ++k) {
            const int64_t bounce = capture + 7350 * k - 1;
            const float z = BounceMappings::curve(float(k) / 6.0f, 0.33f);
            const double ratio = BounceMappings::sequenceRatio(semitones, z);
            EXPECT_NEAR(beat.slope(bounce + 2 * kFade, bounce + 7000, kWet), ratio, ratio * 1e-3) << transp << " repeat " << k;
        }
    }
    EXPECT_NEAR(BounceMappings::sequenceRatio(BounceMappings::sequenceSemitones(1.0f), 1.0f), 4.0000048f, 1e-6f);
}

TEST_F(AutoBouncerTest, ASwitchOffWaitsForTheNextBarLineAndThenFadesIn7Ms)
{
    auto fx = makeAutoBouncer({.pattern = 0.75f, .bend = 1.0f});
    BeatTransport beat(kRate, 120.0, 0.3);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAtBoundary(*fx, beat);
    const auto steps = beat.gridMoves(on + 1, on + 30 * 44100 / 8, lookAhead(kRate, 2.0), 4);
    // Off during step 5: step k begins at steps[k - 1].
    beat.runTo(*fx, steps[4] + 1000);
    fx->setButton(4, 0);
    beat.runTo(*fx, steps[15] + 20000);
    const int64_t bar = steps[15];
    // Repeats and captures go on up to the bar line ...
    EXPECT_GE(captures(beat, steps[4] + 1000, bar).size(), 2u);
    int64_t repeating = 0;
    for (int64_t n = steps[4] + 1000 + kFade; n < bar; ++n)
        if (beat.left[size_t(n)] != BeatTransport::code(n)) ++repeating;
    EXPECT_GT(repeating, (bar - steps[4]) * 9 / 10);
    // ... where the wet level falls and the dry rises along 7 ms, and the
    // input is left as it is.
    EXPECT_NE(beat.left[size_t(bar + kFade / 2)], BeatTransport::code(bar + kFade / 2));
    EXPECT_TRUE(sameAsInput(beat, bar + kFade, beat.frame()));

    // Switched off and on again before step 15, nothing fades at the bar.
    auto again = makeAutoBouncer({.pattern = 0.75f, .bend = 1.0f});
    BeatTransport second(kRate, 120.0, 0.3);
    second.runSeconds(*again, 0.4);
    const int64_t start = switchOnAtBoundary(*again, second);
    const auto grid = second.gridMoves(start + 1, start + 30 * 44100 / 8, lookAhead(kRate, 2.0), 4);
    second.runTo(*again, grid[4] + 1000);
    again->setButton(4, 0);
    second.runTo(*again, grid[9] + 1000);
    again->setButton(4, 1);
    second.runTo(*again, grid[15] + 3 * 44100);
    EXPECT_GE(captures(second, grid[15], second.frame()).size(), 3u);
}

TEST_F(AutoBouncerTest, ASwitchOffCancelsAStartWaitingForItsBoundary)
{
    // On too late for the window, off before the boundary, on again just
    // after it: the repeats start then. A start carried out at the boundary
    // while off would have begun a run in silence, and a run going on takes
    // no new start: the repeats would wait for its bar line, 2 s away.
    auto fx = makeAutoBouncer({.bend = 1.0f});
    BeatTransport beat(kRate, 120.0, 0.1);
    beat.runSeconds(*fx, 0.4);
    const auto moves = beat.gridMoves(beat.frame() + 1, beat.frame() + 44100, lookAhead(kRate, 2.0), 2);
    beat.runTo(*fx, moves[0] + 6000);
    fx->setButton(4, 1);
    beat.runTo(*fx, moves[1] - 2000);
    fx->setButton(4, 0);
    beat.runTo(*fx, moves[1] + 200);
    const int64_t on = beat.frame();
    fx->setButton(4, 1);
    beat.runSeconds(*fx, 0.5);
    EXPECT_TRUE(sameAsInput(beat, moves[0], on));
    const auto caps = captures(beat, on - 1000, beat.frame());
    ASSERT_FALSE(caps.empty()) << "silent";
    EXPECT_NEAR(double(caps[0]), double(on), 1.0);
}

TEST_F(AutoBouncerTest, SwitchedOnBeforeTheFirstBoundaryItStartsThere)
{
    // 60 beats per minute from a quarter of a beat: the first eighth the
    // effect sees comes about 390 ms after activation, after the 156 ms of
    // the startup time. On at activation, or pressed when the startup time
    // is over: the start waits for that boundary.
    for (int64_t pressedAt : {int64_t(-1), int64_t(8000)}) {
        auto fx = makeAutoBouncer({.on = pressedAt < 0 ? 1 : 0});
        BeatTransport beat(kRate, 60.0, 0.1);
        if (pressedAt >= 0) {
            beat.runTo(*fx, pressedAt);
            fx->setButton(4, 1);
        }
        beat.runSeconds(*fx, 4.0);
        const auto moves = beat.gridMoves(1, beat.frame(), lookAhead(kRate, 1.0), 2);
        ASSERT_FALSE(moves.empty());
        const int64_t boundary = moves[0];
        EXPECT_TRUE(sameAsInput(beat, kFade, boundary)) << pressedAt;
        // Pattern 2 at 60 beats per minute: the first repeat after 1/6 s, from
        // the capture at the boundary.
        const auto offsets = repeatsOf(beat, boundary, beat.frame());
        ASSERT_FALSE(offsets.empty()) << pressedAt << ": silent";
        const auto changesAfter = changes(beat, boundary, beat.frame());
        ASSERT_FALSE(changesAfter.empty());
        EXPECT_NEAR(double(changesAfter[0].frame) - changesAfter[0].to, double(boundary), 3.0) << pressedAt;
    }
}

TEST_F(AutoBouncerTest, TheGroupFormPlaysPatternZeroWithBendOnKnobZero)
{
    // Single form values the group form must not hear: pattern 4 with ALT,
    // x2, a sweeping BEND, TRANSP down, half dry.
    auto fx = makeAutoBouncer({.pattern = 1.0f, .bend = 0.0f, .transp = 0.0f, .dryWet = 0.5f, .alt = 1, .x2 = 1});
    fx->setGroupMode(true);
    fx->setKnob(0, 0.5f); // six repeats a second
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAtBoundary(*fx, beat, 0);
    beat.runSeconds(*fx, 8.5);
    // One sequence per two bars (4 s), repeats every 7350 frames at rate 1,
    // all wet.
    const auto caps = captures(beat, on, beat.frame());
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_NEAR(double(caps[0]), double(on), 1.0);
    EXPECT_NEAR(double(caps[1] - caps[0]), 176400.0, 128.0);
    EXPECT_NEAR(double(caps[2] - caps[1]), 176400.0, 128.0);
    const auto offsets = repeatsOf(beat, on, caps[1]);
    ASSERT_GE(offsets.size(), 20u);
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], 7350.0, 2.0) << i;

    // Back in the single form: D/W 0.5 (wet 0.92 (2 - e) e with e = 0.75,
    // dry 1 - 0.5^4) while a capture plays as it is recorded.
    fx->setGroupMode(false);
    fx->setButton(4, 1);
    beat.runSeconds(*fx, 2.0);
    int live = 0;
    for (int64_t n = beat.frame() - 80000; n < beat.frame(); ++n)
        if (std::fabs(beat.left[size_t(n)] / BeatTransport::code(n) - (0.8625 + 0.9375)) < 1e-5) ++live;
    EXPECT_GT(live, 1000);
}

TEST_F(AutoBouncerTest, AltPatternsCaptureInUnevenGroupsAndAPatternChangeWaitsForTheEighth)
{
    // ALT pattern 2: sequences of 6, 6, 4, 6, 6, 4 sixteenths.
    {
        auto fx = makeAutoBouncer({.pattern = 0.5f, .bend = 1.0f, .alt = 1});
        BeatTransport beat(kRate, 120.0, 0.1);
        beat.runSeconds(*fx, 0.4);
        const int64_t on = switchOnAtBoundary(*fx, beat);
        beat.runSeconds(*fx, 4.3);
        const auto steps = beat.gridMoves(on + 1, beat.frame(), lookAhead(kRate, 2.0), 4);
        const auto caps = captures(beat, on, beat.frame());
        const int expectedSteps[] = {6, 12, 16, 22, 28, 32};
        ASSERT_GE(caps.size(), 7u);
        EXPECT_NEAR(double(caps[0]), double(on), 1.0);
        for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(double(caps[i + 1]), double(steps[size_t(expectedSteps[i] - 1)]), 3.0) << i;
    }
    // ALT pattern 3 turned to pattern 4 during step 4: step 5 still reads
    // pattern 3 (no trigger), the eighth at step 6 takes pattern 4, which
    // triggers at every step.
    auto fx = makeAutoBouncer({.pattern = 0.75f, .bend = 1.0f, .alt = 1});
    BeatTransport beat(kRate, 120.0, 0.1);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAtBoundary(*fx, beat);
    const auto steps = beat.gridMoves(on + 1, on + 44100 * 3, lookAhead(kRate, 2.0), 4);
    beat.runTo(*fx, steps[3] + 1);
    fx->setKnob(1, 1.0f);
    beat.runTo(*fx, steps[9]);
    const auto caps = captures(beat, steps[1] + 100, steps[9]);
    const auto near = [&](int64_t frame) {
        for (int64_t c : caps)
            if (std::llabs(c - frame) <= 3) return true;
        return false;
    };
    EXPECT_TRUE(near(steps[2])) << "step 3 of pattern 3";
    EXPECT_FALSE(near(steps[4])) << "step 5";
    EXPECT_TRUE(near(steps[5])) << "step 6";
    EXPECT_TRUE(near(steps[6])) << "step 7 of pattern 4";
    EXPECT_TRUE(near(steps[7])) << "step 8";
}

TEST_F(AutoBouncerTest, WithoutATempoTheProgressStandsAndTheRateHolds)
{
    auto fx = makeAutoBouncer({.pattern = 0.0f, .bend = 0.0f});
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 0.4);
    const int64_t on = switchOnAtBoundary(*fx, beat);
    beat.runTo(*fx, on + int64_t(1.5 * kRate));
    beat.setBpm(0.0);
    const int64_t stopped = beat.frame();
    beat.runSeconds(*fx, 3.0);
    std::vector<double> offsets;
    for (double o : repeatsOf(beat, on, beat.frame()))
        if (o > double(stopped - on) + 1000.0) offsets.push_back(o);
    ASSERT_GE(offsets.size(), 20u);
    const double period = offsets[1] - offsets[0];
    for (size_t i = 2; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], period, 2.0) << i;
    // Pattern 0 at 120 spends 4 s per sequence: 1.5 s in, the rate is
    // between the start and end rates.
    EXPECT_GT(period, kRate / 48.0);
    EXPECT_LT(period, kRate / 0.75);
    for (int64_t n = stopped; n < beat.frame(); ++n) ASSERT_TRUE(std::isfinite(beat.left[size_t(n)]));
}

TEST_F(AutoBouncerTest, ProcessAndSettersNeitherAllocateNorLeaveTheNormalRange)
{
    // 10,000 blocks of pattern 4 with ALT (a capture at every sixteenth),
    // controls turned between blocks, tempo stops and silence.
    auto fx = makeAutoBouncer({.pattern = 1.0f, .bend = 0.0f, .alt = 1, .x2 = 1, .on = 1});
    constexpr uint32_t kFrames = 128;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double beat = 0.0;
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        const float bps = block % 2000 < 1500 ? 2.0f + float(block / 2000) * 0.4f : 0.0f;
        const bool silent = block % 3000 > 2500;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float x = silent ? 0.0f : std::sin(float(block * kFrames + i) * 0.03f) * 0.9f;
            left[i] = x;
            right[i] = x * 0.25f;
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
        case 3: fx->setButton(4, 1); break;
        default: break;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}
