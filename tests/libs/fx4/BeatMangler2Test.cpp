#include "libs/fx4/BeatMangler2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fxcore/BeatMangler2Impl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"

// The beat mangler is heard through the time code of the input (left): an
// output sample read back as code names the input frame it plays, so the
// sixteenth of that frame names the captured slice a step plays. The
// transport puts beat 0 at frame 0; the effect reads the grid 8 ms ahead,
// so its boundaries come 8 ms before the transport's.

namespace {

using namespace Hcy::FX4;
using Hcy::FXCORE::BeatMangler2Impl;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;
constexpr int64_t kWarmUp = 6880; // 156 ms

struct Settings {
    float rate = kRate;
    float length = 0.0f; // "4/4"
    float rotation = 0.0f;
    float gate = 0.5f; // off
    float dryWet = 1.0f;
    int32_t reverse = 0;
    int32_t wrap = 1;
};

std::unique_ptr<BeatMangler2> make(const Settings& s = {})
{
    auto fx = std::make_unique<BeatMangler2>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(false);
    const float knobs[] = {0.0f, s.length, s.rotation, s.gate, s.dryWet};
    for (int32_t k = 0; k < 5; ++k) {
        fx->knobValues[k] = knobs[k];
        fx->setKnob(k, knobs[k]);
    }
    fx->setButton(1, s.reverse);
    fx->setButton(2, s.wrap);
    fx->setButton(4, 0);
    fx->activate();
    return fx;
}

// The frames of the transport's eighth boundaries.
int64_t eighthFrame(const BeatTransport& beat, int64_t eighth)
{
    return int64_t(std::llround(double(eighth) * 0.5 * double(beat.sampleRate()) / beat.beatsPerSecond()));
}

// Runs past the warm-up to `delay` frames (rounded to the block) after the
// effect's next eighth boundary after `fromEighth` and presses ON. Returns
// the transport sixteenth of that boundary.
int64_t pressAfter(BeatMangler2& fx, BeatTransport& beat, int64_t eighth, int64_t delay, int32_t button = 4)
{
    const int64_t lead = int64_t(std::llround(0.008 * beat.sampleRate()));
    beat.runTo(fx, eighthFrame(beat, eighth) - lead + delay);
    fx.setButton(button, 1);
    return eighth * 2;
}

// The transport sixteenth that the output plays in the middle of transport
// sixteenth `sixteenth`.
int64_t playedSixteenth(const BeatTransport& beat, int64_t sixteenth)
{
    const double frames = double(beat.sampleRate()) / beat.beatsPerSecond() / 4.0;
    const int64_t middle = int64_t((double(sixteenth) + 0.5) * frames);
    return beat.sixteenthAt(int64_t(std::floor(beat.sourceAt(middle) + 0.5)));
}

} // namespace

TEST(BeatMangler2, GateTableVerbatim)
{
    struct Row {
        float knob;
        float open, closed, level;
        bool fills;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, true},      {0.05f, 0.111f, 0.0f, 0.556f, true}, {0.25f, 0.556f, 0.0f, 1.0f, true},
        {0.44f, 0.978f, 0.778f, 1.0f, true}, {0.45f, 1.0f, 1.0f, 1.0f, true},      {0.5f, 1.0f, 1.0f, 1.0f, true},
        {0.55f, 1.0f, 1.0f, 1.0f, true},     {0.6f, 0.937f, 0.0f, 1.0f, false},    {0.75f, 0.698f, 0.0f, 1.0f, false},
        {1.0f, 0.125f, 0.0f, 1.0f, false},
        // Outside 0..1: the end rows.
        {1.5f, 0.125f, 0.0f, 1.0f, false},   {-0.5f, 0.0f, 0.0f, 0.0f, true},
    };
    for (const Row& r : rows) {
        BeatMangler2Impl engine;
        engine.reset(kRate);
        engine.setMode(0.0f);
        engine.setKnob(1, 0.0f);
        engine.setKnob(3, r.knob);
        engine.prepare();
        const BeatMangler2Impl::Gate& g = engine.gate();
        EXPECT_NEAR(g.openFraction, r.open, 0.001) << r.knob;
        EXPECT_NEAR(g.floor, r.closed, 0.001) << r.knob;
        EXPECT_NEAR(g.floor + g.depth, r.level, 0.001) << r.knob;
        if (r.open < 1.0f) {
            EXPECT_EQ(g.dryFill == 1.0f, r.fills) << r.knob;
        }
        // Each pass of the bar loop (176,400 frames at the placeholder tempo
        // of one beat per second) stays open for its fraction.
        EXPECT_NEAR(g.openLength, r.open * 176400.0f, 176.4f) << r.knob;
    }
}

TEST(BeatMangler2, NamesAndValueTexts)
{
    BeatMangler2 fx;
    const char* knobs[] = {"BTMNG", "LEN", "ROT", "GATE", "D/W", ""};
    const char* buttons[] = {"ON", "REV", "WRP", "RST", "ON", ""};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    EXPECT_EQ(fx.typeIndex(), 14);
    struct Text {
        int32_t knob;
        float value;
        const char* text;
    };
    const Text texts[] = {
        {1, 0.0f, "4/4"},  {1, 0.125f, "3/4"}, {1, 0.5f, "1/4"},  {1, 0.9f, "1/16"}, {1, 0.95f, "1/32"},
        {1, 1.7f, "1/32"}, {1, -0.3f, "4/4"},  {1, 0.0625f, "4/4"}, // 0.5 rounds to even
        {3, 0.25f, "50"},  {3, 0.75f, "G50"},  {3, 0.5f, "OFF"},  {3, 0.0f, " 0"},   {3, 1.0f, "G 0"},
        {3, 0.05f, "10"},  {2, 0.37f, "37"},   {4, 1.0f, "100"},  {0, 0.5f, "50"},
    };
    for (const Text& t : texts) {
        fx.knobValues[t.knob] = t.value;
        char text[FX4Effect::kValueTextSize];
        fx.getValueText(t.knob, text, sizeof text);
        EXPECT_STREQ(text, t.text) << t.knob << " " << t.value;
    }
}

TEST(BeatMangler2, EveryLengthRowPlaysItsStepPatternAfterTheCapturedBar)
{
    // Wrap on: after the bar each output sixteenth plays the row's entry,
    // rotated by the rounded rotation. Without wrap the free counter runs
    // its own cycles against the bar.
    struct Case {
        int32_t row;
        float rotation;
        int32_t wrap;
    };
    const Case cases[] = {{0, 0.0f, 1}, {1, 0.0f, 1}, {2, 0.0f, 1}, {3, 0.0f, 1}, {4, 0.0f, 1},
                          {5, 0.0f, 1}, {6, 0.0f, 1}, {7, 0.0f, 1}, {4, 0.25f, 1}, {2, 0.31f, 1},
                          {0, 1.0f, 1}, {1, 0.0f, 0}, {5, 0.0f, 0}, {3, 0.125f, 0}};
    const int8_t patterns[8][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3},
        {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7},       {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
        {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},       {0, 1, 2, 0, 1, 2, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1},
        {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    const int32_t sixteenths[8] = {16, 12, 8, 6, 4, 3, 2, 1};
    for (const Case& c : cases) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.length = float(c.row) / 8.0f, .rotation = c.rotation, .wrap = c.wrap});
        BeatTransport beat(kRate, 120.0);
        const int64_t first = pressAfter(*fx, beat, 4, 600);
        beat.runTo(*fx, int64_t((double(first) + 52.0) * 5512.5));
        const int32_t rotation = int32_t(std::nearbyint(c.rotation * 8.0f)) * 2;
        for (int64_t i = 16; i < 48; ++i) {
            const int32_t step = c.wrap ? patterns[c.row][i % 16] : int32_t(i % sixteenths[c.row]);
            const int64_t expected = first + (step + rotation) % 16;
            ASSERT_EQ(playedSixteenth(beat, first + i), expected)
                << "row " << c.row << " rotation " << c.rotation << " wrap " << c.wrap << " sixteenth " << i;
        }
        // During the captured bar a sixteenth not captured yet is replaced
        // by the newest captured one.
        if (c.wrap && c.row == 4 && rotation == 4) {
            for (int64_t i = 1; i < 4; ++i) EXPECT_EQ(playedSixteenth(beat, first + i), first + i) << i;
            EXPECT_EQ(playedSixteenth(beat, first + 4), first + 4) << "the second beat as it is captured";
        }
    }
}

TEST(BeatMangler2, ThirtySecondRepeatsEveryThirtySecondAndItsRotationSlides)
{
    // "1/32" with wrap: every 32nd restarts the first 32nd of the played
    // sixteenth. Without wrap the rotation moves the repeated fragment by
    // 0.999 of a (rounded) sixteenth per unit, continuously (the float
    // smoother settles within about 0.0003 of its target, a few frames;
    // a whole sixteenth per unit would be 0.001 further).
    Hcy::GP::AudioFloatModeScope audioMode;
    {
        auto fx = make({.length = 1.0f, .wrap = 1});
        BeatTransport beat(kRate, 120.0);
        const int64_t first = pressAfter(*fx, beat, 4, 600);
        beat.runTo(*fx, int64_t((double(first) + 40.0) * 5512.5));
        for (int64_t t = 40; t < 72; ++t) {
            // The middle of a 32nd plays the first 32nd of the captured bar.
            const int64_t middle = int64_t((double(first) * 2.0 + double(t) + 0.5) * 2756.25);
            const double source = beat.sourceAt(middle);
            const double captured = double(first) * 5512.5 - 353.0;
            EXPECT_GE(source, captured) << t;
            EXPECT_LT(source, captured + 2757.0) << t;
        }
    }
    std::vector<float> outputs[3];
    const float rotations[] = {0.0f, 0.25f, 0.5f};
    int64_t first = 0;
    for (int r = 0; r < 3; ++r) {
        auto fx = make({.length = 1.0f, .rotation = rotations[r], .wrap = 0});
        BeatTransport beat(kRate, 120.0);
        first = pressAfter(*fx, beat, 4, 600);
        beat.runTo(*fx, int64_t((double(first) + 48.0) * 5512.5));
        outputs[r] = beat.left;
    }
    for (int r = 1; r < 3; ++r) {
        const double slide = std::nearbyint(5512.0 * 0.999 * 16.0 * double(rotations[r]));
        for (int64_t t = 40; t < 88; ++t) {
            const size_t middle = size_t((double(first) * 2.0 + double(t) + 0.5) * 2756.25);
            const double moved = BeatTransport::frameOfCode(outputs[r][middle]) - BeatTransport::frameOfCode(outputs[0][middle]);
            EXPECT_NEAR(moved, slide, slide * 0.0003) << rotations[r] << " " << t;
        }
    }
}

TEST(BeatMangler2, AStartInsideTheWindowContinuesTheInputAndALaterOneWaitsForTheNextEighth)
{
    struct Case {
        double bpm;
        int64_t delay; // frames after the effect's eighth boundary
        bool early;
    };
    // The window: a sixteenth at 120 BPM (5512 frames); 156 ms at 60 BPM,
    // where a sixteenth is longer.
    const Case cases[] = {{120.0, 640, true}, {120.0, 5376, true}, {120.0, 5632, false},
                          {60.0, 6784, true}, {60.0, 7040, false}};
    for (const Case& c : cases) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make();
        BeatTransport beat(kRate, c.bpm);
        const int64_t boundary = pressAfter(*fx, beat, 6, c.delay);
        const int64_t press = beat.frame();
        const double sixteenth = kRate / (c.bpm / 60.0) / 4.0;
        const int64_t first = c.early ? boundary : boundary + 2;
        beat.runTo(*fx, int64_t((double(first) + 37.0) * sixteenth));
        for (int64_t i = 16; i < 36; ++i)
            ASSERT_EQ(playedSixteenth(beat, first + i), first + i % 16) << c.bpm << " " << c.delay << " " << i;
        // Until the loop is heard (a 32nd) the output is the input; once it
        // is, an early start plays the input a frame late at most, without
        // a jump.
        for (int64_t n = press; n < press + 2600; ++n)
            ASSERT_NEAR(beat.left[size_t(n)], BeatTransport::code(n), BeatTransport::code(n) * 1e-5f) << n - press;
        if (c.early) {
            // A 32nd, the 10 ms fade-in and the dry gain's fall to nothing.
            const int64_t heard = press + int64_t(sixteenth / 2.0) + 441 + 30 * 44;
            const int64_t barEnd = int64_t((double(first) + 16.0) * sixteenth) - 400;
            for (int64_t n = heard; n < barEnd; ++n) {
                const double late = double(n) - beat.sourceAt(n);
                // The code's float resolution there is 1/64 frame.
                ASSERT_GE(late, -0.05) << n - press;
                ASSERT_LE(late, 1.05) << n - press;
            }
        }
    }
}

TEST(BeatMangler2, OnDoesNothingDuringTheWarmUpAndStartsWhenItEnds)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make();
    fx->setButton(4, 1);
    BeatTransport beat(kRate, 120.0);
    beat.run(*fx, kWarmUp - 256);
    EXPECT_FALSE(fx->engine().active());
    EXPECT_FALSE(fx->engine().ready());
    // The dry gain rises from 0 with its 1 ms smoother, then the output is
    // the input.
    for (int64_t n = 2000; n < beat.frame(); ++n) ASSERT_NEAR(beat.left[size_t(n)], BeatTransport::code(n), 1e-6f) << n;
    beat.run(*fx, 512);
    EXPECT_TRUE(fx->engine().ready());
    EXPECT_TRUE(fx->engine().active());
}

TEST(BeatMangler2, GroupModeRepeatsTheBarAllWetAndAModeSwitchRestartsTheCapture)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.length = 0.5f, .gate = 0.0f, .dryWet = 0.3f, .reverse = 1, .wrap = 0});
    fx->setGroupMode(true);
    fx->setKnob(0, 0.0f);
    BeatTransport beat(kRate, 120.0);
    const int64_t first = pressAfter(*fx, beat, 6, 600, 0);
    beat.runTo(*fx, int64_t((double(first) + 40.0) * 5512.5));
    for (int64_t i = 16; i < 40; ++i) ASSERT_EQ(playedSixteenth(beat, first + i), first + i % 16) << i;
    // No gate and no input: the output is the captured bar itself.
    for (int64_t i = 17; i < 40; ++i) {
        const int64_t middle = int64_t((double(first + i) + 0.5) * 5512.5);
        ASSERT_NEAR(beat.slope(middle - 2000, middle + 2000), 1.0, 1e-5) << i;
    }

    // Back to single mode, with its own ON set: the capture restarts.
    fx->setButton(4, 1);
    const int64_t again = pressAfter(*fx, beat, (first + 44) / 2, 600, 4);
    fx->setGroupMode(false);
    EXPECT_EQ(fx->engine().recordedCount(), 0);
    beat.runTo(*fx, int64_t((double(again) + 20.0) * 5512.5));
    EXPECT_EQ(fx->engine().lengthIndex(), 4);
    EXPECT_GE(fx->engine().recordedCount(), 16);
}

TEST(BeatMangler2, TheLoopFollowsTheTempoOnlyOnceTheBarIsCaptured)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    for (const bool afterBar : {false, true}) {
        auto fx = make({.length = 0.0f});
        BeatTransport beat(kRate, 120.0);
        const int64_t first = pressAfter(*fx, beat, 4, 600);
        beat.runTo(*fx, int64_t((double(first) + (afterBar ? 17.5 : 4.5)) * 5512.5));
        beat.setBpm(240.0);
        const int64_t from = beat.frame();
        // Within the first bar: up to its end (11.5 sixteenths at 240 BPM).
        beat.run(*fx, afterBar ? 44100 : 28000);
        EXPECT_FLOAT_EQ(fx->engine().speed(), afterBar ? 2.0f : 1.0f);
        // Slopes of the plateaus of the played loop.
        int checked = 0;
        for (int64_t n = from + 6000; n + 600 < beat.frame(); n += 1000) {
            const double slope = beat.slope(n, n + 400);
            if (std::fabs(slope - std::round(slope)) > 1e-3) continue; // a crossfade
            EXPECT_NEAR(slope, afterBar ? 2.0 : 1.0, 1e-3) << n - from;
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
}

TEST(BeatMangler2, ReversePlaysTheSixteenthBeforeEachBoundaryBackwards)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.length = 0.5f, .reverse = 1});
    BeatTransport beat(kRate, 120.0);
    const int64_t first = pressAfter(*fx, beat, 4, 600);
    beat.runTo(*fx, int64_t((double(first) + 40.0) * 5512.5));
    for (int64_t i = 16; i < 40; ++i) {
        ASSERT_EQ(playedSixteenth(beat, first + i), first + i % 4 - 1) << i;
        const int64_t middle = int64_t((double(first + i) + 0.5) * 5512.5);
        EXPECT_NEAR(beat.slope(middle - 1000, middle + 1000), -1.0, 1e-5) << i;
    }
}

TEST(BeatMangler2, OffFadesTheLoopOutWithinTenMilliseconds)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.length = 0.5f, .dryWet = 0.5f});
    BeatTransport beat(kRate, 120.0);
    const int64_t first = pressAfter(*fx, beat, 4, 600);
    beat.runTo(*fx, int64_t((double(first) + 20.3) * 5512.5));
    fx->setButton(4, 0);
    const int64_t off = beat.frame();
    beat.run(*fx, 1024);
    // 10 ms: the wet law is 0; the dry gain then reaches 1 with its 1 ms
    // half-life.
    for (int64_t n = off + 441 + 441; n < beat.frame(); ++n)
        ASSERT_NEAR(beat.left[size_t(n)], BeatTransport::code(n), BeatTransport::code(n) * 1e-3f) << n - off;
    EXPECT_FALSE(fx->engine().active());
    EXPECT_FALSE(fx->engine().playing());
}

TEST(BeatMangler2, RingsAreSizedByTheRateSoASlowBarSurvivesTheFreeze)
{
    EXPECT_EQ(BeatMangler2Impl::ringFramesFor(44100.0f), 1 << 18);
    EXPECT_EQ(BeatMangler2Impl::ringFramesFor(48000.0f), 1 << 18);
    EXPECT_EQ(BeatMangler2Impl::ringFramesFor(88200.0f), 1 << 19);
    EXPECT_EQ(BeatMangler2Impl::ringFramesFor(96000.0f), 1 << 19);
    EXPECT_EQ(BeatMangler2Impl::ringFramesFor(192000.0f), 1 << 20);
    // 100 BPM at 96 kHz: a bar (230,400 frames), a sixteenth and the half
    // second to the freeze pass 2^18 frames. The bar still repeats whole
    // after the freeze.
    struct Case {
        float rate;
        double bpm;
    };
    for (const Case c : {Case{96000.0f, 100.0}, Case{44100.0f, 45.0}, Case{192000.0f, 110.0}}) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.rate = c.rate});
        EXPECT_EQ(fx->engine().ringFrames(), BeatMangler2Impl::ringFramesFor(c.rate));
        BeatTransport beat(c.rate, c.bpm);
        // The code of a frame is exact up to 2^24 frames.
        const int64_t first = pressAfter(*fx, beat, 2, 600);
        const double sixteenth = double(c.rate) / (c.bpm / 60.0) / 4.0;
        beat.runTo(*fx, int64_t((double(first) + 36.0) * sixteenth));
        EXPECT_TRUE(fx->engine().frozen());
        for (int64_t i = 16; i < 36; ++i)
            ASSERT_EQ(playedSixteenth(beat, first + i), first + i % 16) << c.rate << " " << c.bpm << " " << i;
    }
}

TEST(BeatMangler2, BlockSizeDoesNotChangeTheOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    std::vector<float> reference;
    for (const uint32_t frames : {128u, 32u, 441u}) {
        auto fx = make({.length = 0.75f, .rotation = 0.3f, .gate = 0.7f, .dryWet = 0.8f, .wrap = 0});
        BeatTransport beat(kRate, 123.0, 0.0, frames);
        const int64_t press = 56448 * 2; // a multiple of every block size
        beat.runTo(*fx, press);
        fx->setButton(4, 1);
        beat.runTo(*fx, press + 56448 * 4);
        fx->setKnob(2, 0.8f);
        beat.runTo(*fx, press + 56448 * 6);
        beat.left.resize(size_t(press + 56448 * 6));
        if (reference.empty()) reference = beat.left;
        else EXPECT_EQ(beat.left, reference) << frames;
    }
}

TEST(BeatMangler2, AnyTempoKnobOrButtonKeepsTheOutputFiniteAndNormal)
{
    // Random controls, knob values far outside 0..1 and not numbers, tempos
    // of 0, below 0, infinite and not a number: finite, never subnormal.
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make();
    std::mt19937 random(14);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float odd[] = {-1e9f, 1e9f, NAN, INFINITY, -0.5f, 1.5f};
    const float tempos[] = {2.0f, 0.0f, -3.0f, NAN, INFINITY, 1e-6f, 40.0f, 0.7f};
    std::vector<float> left(128), right(128);
    double beat = 0.0;
    uint64_t bad = 0;
    for (int block = 0; block < 6000; ++block) {
        const float tempo = tempos[(block / 300) % 8];
        for (uint32_t i = 0; i < 128; ++i) {
            left[i] = std::sin(float(block * 128 + int(i)) * 0.02f);
            right[i] = block % 1000 < 100 ? 0.0f : -left[i];
        }
        FX4ProcessBlock b{left.data(), right.data(), 128, beat - std::floor(beat), tempo};
        fx->process(b);
        beat += (std::isfinite(tempo) ? double(tempo) : 0.0) * 128.0 / kRate;
        if (!std::isfinite(beat)) beat = 0.0;
        for (uint32_t i = 0; i < 128; ++i)
            for (float y : {left[i], right[i]})
                if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL || std::fabs(y) > 4.0f) ++bad;
        switch (random() % 12) {
        case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx->setKnob(int32_t(random() % 5), odd[random() % 6]); break;
        case 2: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 3: fx->setGroupMode(random() % 3 == 0); break;
        case 4: fx->setButton(4, 1); break;
        default: break;
        }
    }
    EXPECT_EQ(bad, 0u);
}

TEST(BeatMangler2, FactoryMakesItInEveryBuild)
{
    for (int32_t build = 0; build < 3; ++build) {
        const FX4EffectStaticProperties* properties = effectFactoryOfBuild(build).getStaticProperties(BeatMangler2Type);
        ASSERT_EQ(properties, &BeatMangler2::staticProperties()) << build;
        std::unique_ptr<FX4Effect> fx(properties->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), 14);
    }
}

TEST(BeatMangler2, ReactivatedItWarmsUpAgainAndRestarts)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.length = 0.5f});
    BeatTransport beat(kRate, 120.0);
    const int64_t first = pressAfter(*fx, beat, 4, 600);
    beat.runTo(*fx, int64_t((double(first) + 20.0) * 5512.5));
    EXPECT_TRUE(fx->engine().active());
    fx->deactivate();
    EXPECT_FALSE(fx->isPrepared());
    fx->activate();
    EXPECT_FALSE(fx->engine().ready());
    EXPECT_FALSE(fx->engine().active()) << "stopped for the warm-up";
    beat.run(*fx, kWarmUp + 256);
    EXPECT_TRUE(fx->engine().active()) << "ON still set: on again";
    EXPECT_EQ(fx->engine().recordedCount(), 0) << "a new capture";
}
