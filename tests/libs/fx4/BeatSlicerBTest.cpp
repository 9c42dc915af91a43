#include "libs/fx4/BeatSlicerB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/BeatSlicer.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/SliceEngine.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/SlicerRig.h"

// The slicer is heard through BeatTransport's input: the right channel holds
// one DC level per input sixteenth, the left a time code naming the input
// frame. Runs start at beat 8 (a multiple of two bars), so that slice k has
// the level of marker k, and three quarters into each output sixteenth the
// output is that one slice at full level (tests/support/SlicerRig.h).

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;
using namespace TestSupport::Slicer;

constexpr float kRate = 44100.0f;
constexpr double kStart = 8.0; // the beat the runs start at
constexpr double kFirstBeat = 7.5; // where the transport starts: past the 156 ms hold before beat 8

// The 25 rows (5 x style + pattern): the slices of steps 0-15 | 16-31.
const char* const kRows[25] = {
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 | 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31",
    "0 1 2 3 4 5 6 7 0 1 2 3 4 5 6 7 | 16 17 18 19 20 21 22 23 16 17 18 19 20 21 22 23",
    "0 1 2 3 0 1 2 3 0 1 2 3 0 1 2 3 | 16 17 18 19 16 17 18 19 16 17 18 19 16 17 18 19",
    "0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 | 16 17 16 17 16 17 16 17 16 17 16 17 16 17 16 17",
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 | 16 16 16 16 16 16 16 16 16 16 16 16 16 16 16 16",
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 | 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31",
    "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 | 16 17 18 19 20 21 22 23 24 25 16 17 18 19 20 21",
    "0 1 2 3 4 5 0 1 2 3 4 5 6 7 8 9 | 16 17 18 19 20 21 16 17 18 19 20 21 22 23 24 25",
    "0 1 2 3 0 1 2 3 4 5 0 1 2 3 4 5 | 16 17 18 19 18 19 18 19 20 21 16 17 18 19 20 21",
    "0 1 2 0 1 2 0 2 4 5 6 4 5 6 7 8 | 16 17 18 16 17 18 16 17 20 21 22 20 21 22 20 21",
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 | 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31",
    "0 1 2 3 0 1 2 3 8 9 10 11 8 9 10 11 | 16 17 18 19 16 17 18 19 24 25 26 27 24 25 26 27",
    "0 1 2 3 2 3 2 3 8 9 10 11 10 11 10 11 | 16 17 18 19 18 19 18 19 24 25 26 27 26 27 26 27",
    "0 1 2 3 2 3 2 3 2 3 2 3 2 3 2 3 | 16 17 18 19 18 19 18 19 18 19 18 19 18 19 18 19",
    "0 0 1 1 2 2 3 3 4 4 5 5 6 6 7 7 | 8 8 9 9 10 10 11 11 12 12 13 13 14 14 15 15",
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 | 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31",
    "0 1 0 0 4 5 0 1 8 9 0 1 12 13 14 15 | 16 17 16 19 20 21 16 17 24 25 16 17 28 29 30 31",
    "0 1 0 2 4 0 6 7 0 9 0 11 12 0 14 15 | 16 17 16 19 20 16 22 23 16 25 16 27 28 16 30 31",
    "0 1 4 5 6 4 0 0 4 5 6 7 0 0 12 13 | 14 15 12 13 14 12 16 17 28 29 29 29 28 29 29 29",
    "0 1 0 1 4 5 6 4 0 1 4 5 6 7 4 5 | 6 7 0 0 20 21 22 20 21 22 0 1 28 29 30 31",
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 | 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31",
    "0 1 2 3 4 5 0 1 2 3 4 5 12 13 14 15 | 16 17 18 19 20 21 16 17 18 19 20 21 28 29 30 31",
    "0 1 0 0 4 5 0 1 0 0 4 5 0 1 0 0 | 16 17 18 16 20 16 22 16 24 16 26 16 28 16 29 16",
    "0 1 2 4 5 6 0 1 2 4 5 6 0 1 2 4 | 5 6 0 1 2 4 5 6 0 1 2 4 5 6 0 1",
    "0 2 2 2 4 5 2 2 0 2 2 2 4 5 2 2 | 0 2 2 2 4 5 2 2 0 2 2 2 4 5 2 31",
};

std::vector<int32_t> rowSlices(int32_t row)
{
    std::vector<int32_t> slices;
    for (const char* p = kRows[row]; *p;) {
        char* end;
        const long v = std::strtol(p, &end, 10);
        if (end == p) {
            ++p; // the bar separator
            continue;
        }
        slices.push_back(int32_t(v));
        p = end;
    }
    return slices;
}

// The slice pattern row `row` plays at step t (0..63) of a run: during the
// first pass a slice not recorded yet is the one being recorded.
int32_t expectedSlice(int32_t row, int64_t t, bool twoBars)
{
    const int32_t step = int32_t(t % 32);
    const int32_t slice = rowSlices(row).at(size_t(step & (twoBars ? 31 : 15)));
    return t < 32 ? std::min(slice, step) : slice;
}

// Checks the sixteenths [from, to) of a run against a row; returns the
// number of mismatches (each reported).
int checkSlices(const BeatTransport& beat, int32_t row, int64_t from, int64_t to, bool twoBars,
                const std::string& what)
{
    int bad = 0;
    for (int64_t t = from; t < to; ++t) {
        const int64_t n = probeFrame(beat, kStart, t);
        const int32_t slice = expectedSlice(row, t, twoBars);
        const int64_t source = sliceOfSource(beat, n, kStart);
        const float level = beat.right[size_t(n)];
        if (source != slice || std::fabs(level - BeatTransport::markerOf(slice)) > 1e-5f) {
            ADD_FAILURE() << what << " row " << row << " sixteenth " << t << ": slice " << slice << " expected, "
                          << "played " << source << " at level " << level;
            ++bad;
        }
    }
    return bad;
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

class BeatSlicerBTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(BeatSlicerBTest, EveryBuildOffersBothSlicersUnderTheirTypes)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectFactory& factory = effectFactoryOfBuild(build);
        EXPECT_EQ(factory.getStaticProperties(BeatSlicerBType), &BeatSlicerB::staticProperties()) << build;
        EXPECT_EQ(factory.getStaticProperties(BeatSlicerType), &BeatSlicer::staticProperties()) << build;
        for (int32_t type : {30, 31}) {
            std::unique_ptr<FX4Effect> fx(factory.getStaticProperties(type)->createInstance());
            ASSERT_NE(fx, nullptr);
            EXPECT_EQ(fx->typeIndex(), type);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
        }
    }
}

TEST_F(BeatSlicerBTest, LabelsAndValueTexts)
{
    BeatSlicerB fx;
    const char* knobs[] = {"SLICER", "PAT", "STYLE", "BUZZ", "D/W"};
    const char* buttons[] = {"ON", "2 BAR", "GO", "RST", "ON"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    EXPECT_STREQ(fx.getKnobName(5), "");
    EXPECT_STREQ(fx.getButtonName(-1), "");

    const struct {
        int32_t knob;
        float value;
        const char* text;
    } cases[] = {
        {0, 0.0f, "P 1"},   {0, 0.2f, "P 2"},    {0, 1.0f, "P 5"},     {1, 0.12f, "P 1"},    {1, 0.13f, "P 2"},
        {1, 0.5f, "P 3"},   {1, 0.9f, "P 5"},    {2, 0.0f, "S 1"},     {2, 0.74f, "S 4"},    {2, 1.0f, "S 5"},
        {3, 0.0f, "1.00"},  {3, 0.0005f, "4.00"}, {3, 0.1453f, "4.00"}, {3, 0.5f, "8.00"},   {3, 1.0f, "60.00"},
        {4, 0.5f, "50"},    {4, 1.0f, "100"},
    };
    char text[FX4Effect::kValueTextSize];
    for (const auto& c : cases) {
        fx.knobValues[c.knob].store(c.value);
        fx.getValueText(c.knob, text, sizeof text);
        EXPECT_STREQ(text, c.text) << "knob " << c.knob << " at " << c.value;
    }
    fx.getValueText(7, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(BeatSlicerBTest, TheResetButtonChangesNothing)
{
    auto plain = make<BeatSlicerB>(forRow(17, {.buzz = 0.6f}));
    auto pressed = make<BeatSlicerB>(forRow(17, {.buzz = 0.6f}));
    BeatTransport a(kRate, 123.0, kFirstBeat), b(kRate, 123.0, kFirstBeat);
    switchOnAt(*plain, a, kStart);
    switchOnAt(*pressed, b, kStart);
    for (int i = 0; i < 30; ++i) {
        pressed->setButton(3, i % 2);
        a.runSeconds(*plain, 0.1);
        b.runSeconds(*pressed, 0.1);
    }
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
}

TEST_F(BeatSlicerBTest, EveryPatternRowPlaysItsSlicesInTheRecordingPassAndAfter)
{
    // "S 1"/"P 1" (row 0) replays the two bars in order, "S 1"/"P 5" (row 4)
    // the first sixteenth of each bar sixteen times, and so on for all 25.
    for (int32_t row = 0; row < 25; ++row) {
        ASSERT_EQ(rowSlices(row).size(), 32u) << row;
        auto fx = make<BeatSlicerB>(forRow(row));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, probeFrame(beat, kStart, 64) + 1);
        // Step 0 of the first pass is heard while the wet signal comes in.
        if (checkSlices(beat, row, 1, 64, true, "2 BAR") > 3) return;
    }
}

TEST_F(BeatSlicerBTest, TheTwoBarsSurviveUntilReplayedAtEveryRate)
{
    // Two bars and 300 ms after the switch-on the playback ring freezes; the
    // rings are sized from the rate so that the recording is whole until
    // then. The third pass shows the freeze holding: unfrozen, the writer
    // would have come round over the slices by then. At 88 beats per minute
    // the two bars and 300 ms (5.75 s) only just fit the 5.94 s ring.
    const struct {
        float rate;
        double bpm;
        int32_t ring;
    } cases[] = {
        {44100.0f, 120.0, 1 << 18}, {48000.0f, 120.0, 1 << 18}, {96000.0f, 120.0, 1 << 19},
        {192000.0f, 120.0, 1 << 20}, {44100.0f, 88.0, 1 << 18},
    };
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>({.rate = c.rate});
        EXPECT_EQ(fx->ringFrames(), c.ring) << c.rate;
        BeatTransport beat(c.rate, c.bpm, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, probeFrame(beat, kStart, 96) + 1);
        checkSlices(beat, 0, 32, 96, true, std::to_string(int(c.rate)) + " Hz " + std::to_string(int(c.bpm)) + " BPM");
    }
}

TEST_F(BeatSlicerBTest, TwoBarOffLoopsOneBarAndChangesWaitForTheEighth)
{
    // 2 BAR off: steps 0-15 of the row, so the second bar replays the first.
    {
        auto fx = make<BeatSlicerB>(forRow(0, {.twoBars = 0}));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, probeFrame(beat, kStart, 64) + 1);
        checkSlices(beat, 0, 1, 64, false, "2 BAR off");
    }
    // A change made just after an eighth boundary (an even step) leaves the
    // step after it as it was and acts from the one after that. "S 1"/"P 2"
    // (row 1) plays 4 5 6 at steps 36-38 and 20 21 22 at steps 52-54.
    const struct {
        const char* what;
        int32_t knob; // -1: 2 BAR
        float value;
        int64_t step; // the change is made in this step
        int32_t before;
        int32_t after;
    } cases[] = {
        {"pattern to P 5 (row 4)", 1, 1.0f, 36, 5, 0},
        {"style to S 3 (row 11)", 2, 0.5f, 36, 5, 2},
        {"style to S 4 (row 16)", 2, 0.75f, 36, 5, 0},
        {"2 BAR off", -1, 0.0f, 52, 21, 6},
    };
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>(forRow(1));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, seenAt(beat, kStart + double(c.step) / 4.0) + 500);
        if (c.knob < 0) fx->setButton(1, 0);
        else fx->setKnob(c.knob, c.value);
        beat.runTo(*fx, probeFrame(beat, kStart, c.step + 3) + 1);
        EXPECT_EQ(sliceOfSource(beat, probeFrame(beat, kStart, c.step + 1), kStart), c.before) << c.what;
        EXPECT_EQ(sliceOfSource(beat, probeFrame(beat, kStart, c.step + 2), kStart), c.after) << c.what;
    }
}

TEST_F(BeatSlicerBTest, ASwitchOnStartsAtOnceInTheEarlyWindowAndElseAtTheNextEighth)
{
    // The window after an eighth boundary is a sixteenth or 100 ms, whichever
    // is shorter (4405 frames at 120 beats per minute, 3670 at 180). With
    // "P 5" step 1 replays slice 0, so it tells where step 0 began.
    const struct {
        double bpm;
        double ms;
        bool atOnce;
    } cases[] = {{120.0, 0.0, true},  {120.0, 60.0, true},  {120.0, 95.0, true}, {120.0, 105.0, false},
                 {120.0, 200.0, false}, {180.0, 75.0, true}, {180.0, 90.0, false}};
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>(forRow(4));
        BeatTransport beat(kRate, c.bpm, kFirstBeat);
        const int64_t on = switchOnAt(*fx, beat, kStart, int64_t(c.ms * 44.1));
        const double first = c.atOnce ? kStart : kStart + 0.5;
        beat.runTo(*fx, seenAt(beat, first + 0.5) + 1);
        const int64_t step0 = seenAt(beat, first);
        const int64_t step1 = seenAt(beat, first + 0.25);
        ASSERT_LT(on, step1);
        // Late in step 1, when the wet signal has come in (50 ms and 10 ms).
        const int64_t into = int64_t(0.8 * 0.25 * 60.0 / c.bpm * kRate);
        ASSERT_GT(step1 + into, on + int64_t(0.0605 * kRate));
        EXPECT_NEAR(beat.sourceAt(step1 + into), double(step0 + into), 2.0) << c.bpm << " BPM, " << c.ms << " ms";
    }
}

TEST_F(BeatSlicerBTest, AnEarlySwitchOnPlaysItsFirstSliceInTime)
{
    // Step 0 of an early switch-on starts where the eighth boundary has got
    // to: the control ticks counted since it, in frames (N = 5 at 44.1 kHz,
    // 11 at 96 kHz). Counted as frames the ticks would put the slice about
    // 80 % of the elapsed time behind the input.
    for (float rate : {44100.0f, 96000.0f}) {
        const int32_t period = Slicing::controlPeriodFor(rate);
        auto fx = make<BeatSlicerB>({.rate = rate});
        BeatTransport beat(rate, 120.0, kFirstBeat);
        const int64_t on = switchOnAt(*fx, beat, kStart, int64_t(0.06 * rate));
        const int64_t step1 = seenAt(beat, kStart + 0.25);
        beat.runTo(*fx, step1);
        // From the end of the 50 ms delay and the 10 ms ramp to step 1.
        double worst = 0.0;
        for (int64_t n = on + int64_t(0.061 * rate); n < step1 - 2; ++n) {
            const double lag = double(n) - beat.sourceAt(n);
            EXPECT_GE(lag, -0.01) << n;
            worst = std::max(worst, lag);
        }
        EXPECT_LT(worst, double(period)) << rate;
    }
}

TEST_F(BeatSlicerBTest, UntilALateSwitchOnIsArmedOnlyTheDrySignalIsHeard)
{
    // Switched on 150 ms after an eighth boundary, the slicer starts at the
    // next one (250 ms). The dry level falls 50 ms after the switch-on; the
    // heads still point at 0 after a reset or at an earlier run's slices,
    // and none of that may be heard.
    for (bool earlierRun : {false, true}) {
        auto fx = make<BeatSlicerB>(forRow(4));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        double startBeat = kStart;
        if (earlierRun) {
            switchOnAt(*fx, beat, kStart);
            beat.runTo(*fx, seenAt(beat, kStart + 2.75));
            fx->setButton(4, 0);
            startBeat = kStart + 4.0;
        }
        const int64_t on = switchOnAt(*fx, beat, startBeat, int64_t(0.150 * kRate));
        const int64_t armed = seenAt(beat, startBeat + 0.5);
        beat.runTo(*fx, armed + 3000);
        EXPECT_TRUE(sameAsInput(beat, on, on + int64_t(0.050 * kRate))) << earlierRun;
        int loud = 0;
        for (int64_t n = on + int64_t(0.0605 * kRate); n < armed; ++n)
            if (beat.left[size_t(n)] != 0.0f || beat.right[size_t(n)] != 0.0f) ++loud;
        EXPECT_EQ(loud, 0) << "earlier run " << earlierRun;
        // Armed, step 0 records and plays the input as it comes.
        EXPECT_NEAR(beat.sourceAt(armed + 2000), double(armed + 2000), 0.01) << earlierRun;
    }
}

TEST_F(BeatSlicerBTest, DryWetBalancesInputAndSlicesAndASwitchOffFadesIn10Ms)
{
    // "P 5" in the first pass: the wet signal is slice 0, the dry the
    // sixteenth now coming in. Wet gain d (1.8 - 0.8 |d|), dry 1 - d.
    for (float d : {0.25f, 0.5f, 1.0f}) {
        auto fx = make<BeatSlicerB>(forRow(4, {.dryWet = d}));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, probeFrame(beat, kStart, 12) + 1);
        const double wet = d * (1.8 - 0.8 * d);
        for (int64_t t = 2; t < 12; ++t) {
            const int64_t n = probeFrame(beat, kStart, t);
            const double expected = (1.0 - d) * BeatTransport::markerOf(t) + wet * BeatTransport::markerOf(0);
            EXPECT_NEAR(beat.right[size_t(n)], expected, 1e-5) << "D/W " << d << " sixteenth " << t;
        }
        const int64_t off = beat.frame();
        fx->setButton(4, 0);
        beat.runSeconds(*fx, 1.0);
        EXPECT_TRUE(sameAsInput(beat, off + int64_t(0.010 * kRate) + 1, beat.frame())) << d;
        // Half-way through the 10 ms the output lies between the two.
        const int64_t half = off + int64_t(0.005 * kRate);
        float l, r;
        beat.inputAt(half, l, r);
        EXPECT_GT(std::fabs(beat.right[size_t(half)] - r), 1e-3) << d;
    }
}

TEST_F(BeatSlicerBTest, GoCutsOffBeatSlicesToTenPercentAfterTheirFirstThirtySecondAndAThird)
{
    // Pass 2 of "P 1", every slice in order: slices off the beat play fully
    // for round(round(rate / 8 / T) x 1.333) samples, then ramp in 1 ms to
    // 10 %; the slices on a beat play fully throughout.
    const struct {
        double bpm;
        int64_t length;
    } cases[] = {{120.0, 3674}, {100.0, 4410}};
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>({.go = 1});
        EXPECT_EQ(Slicing::tempoValuesFor(kRate, float(c.bpm / 60.0)).goLength, c.length);
        BeatTransport beat(kRate, c.bpm, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        beat.runTo(*fx, seenAt(beat, kStart + 8.0 + 2.0) + 1);
        for (int32_t j = 0; j < 8; ++j) {
            const int64_t step = seenAt(beat, kStart + 8.0 + j / 4.0);
            const int64_t next = seenAt(beat, kStart + 8.0 + (j + 1) / 4.0);
            const double marker = BeatTransport::markerOf(j);
            const bool offBeat = j % 4 != 0;
            int wrong = 0;
            for (int64_t n = step + 320; n < next - 2; ++n) {
                const double gain = beat.right[size_t(n)] / marker;
                if (n < step + c.length - 2) wrong += std::fabs(gain - 1.0) > 1e-5;
                else if (!offBeat) wrong += std::fabs(gain - 1.0) > 1e-5;
                else if (n > step + c.length + 46) wrong += std::fabs(gain - 0.1) > 1e-5;
                else wrong += gain < 0.1 - 1e-5 || gain > 1.0 + 1e-5;
            }
            EXPECT_EQ(wrong, 0) << c.bpm << " BPM, slice " << j;
        }
    }
}

TEST_F(BeatSlicerBTest, BuzzRetriggersTheFirstBuzzingSliceAtItsRateUnlessGoIsOn)
{
    // One click in the input, 20 frames into slice 1 of the recording, and
    // silence elsewhere: in pass 2 of "P 1" every buzz retrigger of slice 1
    // plays it again. Slices 1, 2, 3 buzz: the run keeps retriggering slice
    // 1 through step 3; slice 4 does not buzz, and slice 5 buzzes from its
    // own start, where there is no click.
    const struct {
        float buzz;
        int32_t go;
        double perBeat; // 0: no buzz, the click plays once
    } cases[] = {
        {1.0f, 0, 60.0}, {0.5f, 0, 4.0 + 56.0 * std::pow((0.5 - 0.1454) * 1.1701381, 3.0)}, {0.0011f, 0, 4.0},
        {0.001f, 0, 0.0}, {1.0f, 1, 0.0},
    };
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>({.buzz = c.buzz, .go = c.go});
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        const int64_t click = seenAt(beat, kStart + 0.25) + 20;
        beat.setInput([click](int64_t frame, float& l, float& r) {
            l = frame == click ? 1.0f : 0.0f;
            r = 0.0f;
        });
        switchOnAt(*fx, beat, kStart);
        const int64_t step33 = seenAt(beat, kStart + 8.25);
        const int64_t step36 = seenAt(beat, kStart + 9.0);
        const int64_t step38 = seenAt(beat, kStart + 9.5);
        beat.runTo(*fx, step38);
        // The head left behind by a step passes the click a frame or so
        // from the new one: clicks that close are one.
        std::vector<int64_t> clicks;
        for (int64_t n = step33; n < step36; ++n)
            if (std::fabs(beat.left[size_t(n)]) > 1e-4f && (clicks.empty() || n - clicks.back() > 3)) clicks.push_back(n);
        const std::string what = "BUZZ " + std::to_string(c.buzz) + " GO " + std::to_string(c.go);
        ASSERT_FALSE(clicks.empty()) << what;
        EXPECT_NEAR(double(clicks[0]), double(step33 + 20), 2.0) << what;
        if (c.perBeat == 0.0) {
            EXPECT_EQ(clicks.size(), 1u) << what;
        } else {
            const double period = kRate / (c.perBeat * 0.99 * 2.0);
            EXPECT_GE(clicks.size(), size_t(16538 / period)) << what;
            const double mean = double(clicks.back() - clicks.front()) / double(clicks.size() - 1);
            EXPECT_NEAR(mean, period, period * 0.003 + 0.5) << what;
            for (size_t i = 1; i < clicks.size(); ++i)
                EXPECT_NEAR(double(clicks[i] - clicks[i - 1]), period, 1.5) << what << " click " << i;
        }
        for (int64_t n = step36 + 400; n < step38; ++n)
            ASSERT_LT(std::fabs(beat.left[size_t(n)]), 1e-4f) << what << " frame " << n - step36;
    }
}

TEST_F(BeatSlicerBTest, ATempoChangeSetsThePlaybackSpeedNeverAboveOneWhileRecording)
{
    // "P 5" replays slice 0 at step 1 of each pass; the time code's slope
    // is the speed: the tempo over the tempo at the switch-on.
    const struct {
        double bpm;
        bool afterRecording;
        double speed;
    } cases[] = {{132.0, false, 1.0}, {108.0, false, 0.9}, {132.0, true, 1.1}, {108.0, true, 0.9}};
    for (const auto& c : cases) {
        auto fx = make<BeatSlicerB>(forRow(4));
        BeatTransport beat(kRate, 120.0, kFirstBeat);
        switchOnAt(*fx, beat, kStart);
        const double pass = c.afterRecording ? 8.0 : 0.0;
        beat.runTo(*fx, seenAt(beat, kStart + pass + 0.125));
        beat.setBpm(c.bpm);
        const int64_t step1 = seenAt(beat, kStart + pass + 0.25);
        beat.runTo(*fx, step1 + 4000);
        EXPECT_NEAR(beat.slope(step1 + 500, step1 + 3500), c.speed, 1e-3) << c.bpm << " " << c.afterRecording;
    }
}

TEST_F(BeatSlicerBTest, WithoutATempoNoStepStartsAndTheSlicePlaysOnSlowly)
{
    auto fx = make<BeatSlicerB>(forRow(4));
    BeatTransport beat(kRate, 120.0, kFirstBeat);
    switchOnAt(*fx, beat, kStart);
    beat.runTo(*fx, seenAt(beat, kStart + 0.25) + 1000);
    beat.setBpm(0.0);
    const int64_t stopped = beat.frame();
    beat.runSeconds(*fx, 2.0);
    // 0.01 beats per second over the 2 at the switch-on.
    EXPECT_NEAR(beat.slope(stopped + 1000, beat.frame() - 1), 0.005, 2e-4);
    for (int64_t n = stopped; n < beat.frame(); n += 128)
        ASSERT_NEAR(beat.right[size_t(n)], BeatTransport::markerOf(0), 1e-5) << n - stopped;
    // The tempo back, the steps go on: each replays slice 0 from its start.
    beat.setBpm(120.0);
    beat.runSeconds(*fx, 1.0);
    EXPECT_LT(beat.sourceAt(beat.frame() - 1), double(seenAt(beat, kStart) + 6000));
}

TEST_F(BeatSlicerBTest, TheGroupFormPlaysStyleTwoOnKnobZeroWithoutBuzzGoOrDryWet)
{
    // Knob 0 at 0.75: "S 2"/"P 4" (row 8), 32 steps though 2 BAR is off, at
    // full level though GO is on and D/W at 0.3, no buzz though BUZZ is up.
    auto fx = make<BeatSlicerB>({.group = true, .knob0 = 0.75f, .pat = 0.0f, .style = 1.0f, .buzz = 1.0f,
                                 .dryWet = 0.3f, .twoBars = 0, .go = 1});
    BeatTransport beat(kRate, 120.0, kFirstBeat);
    switchOnAt(*fx, beat, kStart, 0, 0);
    beat.runTo(*fx, probeFrame(beat, kStart, 64) + 1);
    checkSlices(beat, 8, 1, 64, true, "group form");

    // Button 4 is the single form's: it does not switch the group form off.
    fx->setButton(4, 0);
    beat.run(*fx, 5000);
    EXPECT_NE(beat.sourceAt(beat.frame() - 1), double(beat.frame() - 1));

    // The BUZZ text follows its knob all the same.
    char text[FX4Effect::kValueTextSize];
    fx->getValueText(3, text, sizeof text);
    EXPECT_STREQ(text, "60.00");

    // Back in the single form its own values come back: ON (off) switches
    // the slicer off.
    fx->setGroupMode(false);
    const int64_t single = beat.frame();
    beat.runSeconds(*fx, 0.5);
    EXPECT_TRUE(sameAsInput(beat, single + 500, beat.frame()));
}

TEST_F(BeatSlicerBTest, OnIsHeldFor156MsAfterActivationThenApplied)
{
    // "P 5": the first repeat of slice 0 shows where step 0 started. The
    // first frame opens an early window (the grid is new); it has closed
    // when the hold ends at frame 6879, so step 0 waits for the eighth the
    // slicer sees about 7 ms before frame 11025.
    const struct {
        int64_t press;   // -1: on before activation
        int64_t release; // -1: stays on
    } cases[] = {{-1, -1}, {2560, -1}, {2560, 5120}};
    for (const auto& c : cases) {
        Settings s = forRow(4);
        s.on = c.press < 0 ? 1 : 0;
        auto fx = make<BeatSlicerB>(s);
        BeatTransport beat(kRate, 120.0);
        if (c.press >= 0) {
            beat.runTo(*fx, c.press);
            fx->setButton(4, 1);
        }
        if (c.release >= 0) {
            beat.runTo(*fx, c.release);
            fx->setButton(4, 0);
        }
        beat.runSeconds(*fx, 1.0);
        const int64_t step0 = seenAt(beat, 0.5);
        if (c.release >= 0) {
            EXPECT_TRUE(sameAsInput(beat, 0, beat.frame()));
            continue;
        }
        // The switch-on acts at the hold's end (frame 6879); 50 ms later the
        // dry signal fades out, the wet one waits for step 0.
        EXPECT_TRUE(sameAsInput(beat, 0, 6879 + 2205));
        for (int64_t n = 6879 + 2205 + 442; n < step0; ++n) ASSERT_EQ(beat.right[size_t(n)], 0.0f) << n;
        const int64_t step1 = seenAt(beat, 0.75);
        EXPECT_NEAR(beat.sourceAt(step1 + 1000), double(step0 + 1000), 2.0) << c.press;
    }
}

TEST_F(BeatSlicerBTest, AQuickOffAndOnWhileFrozenRecordsTheFramesFromTheBoundary)
{
    // Frozen, then switched off 20 ms after an eighth boundary and on again
    // 20 ms later: the new step 0 starts at the boundary, before the ring
    // followed the input again. Its first 20 ms must be that input, not
    // the frozen ring's frames from 6 s before.
    auto fx = make<BeatSlicerB>(forRow(4));
    BeatTransport beat(kRate, 120.0, kFirstBeat);
    switchOnAt(*fx, beat, kStart);
    const double again = kStart + 12.0; // 6 s on: frozen since 4.3 s
    beat.runTo(*fx, seenAt(beat, again) + 882);
    fx->setButton(4, 0);
    beat.run(*fx, 882);
    fx->setButton(4, 1);
    const int64_t step0 = seenAt(beat, again);
    const int64_t step1 = seenAt(beat, again + 0.25);
    beat.runTo(*fx, step1 + 2000);
    for (int64_t n = step1 + 320; n < step1 + 2000; ++n)
        ASSERT_NEAR(beat.sourceAt(n), double(step0 + (n - step1)), 2.0) << n - step1;
}

TEST_F(BeatSlicerBTest, ProcessAndSettersNeitherAllocateNorLeaveTheNormalRange)
{
    // 10,000 blocks of each slicer with BUZZ at 60 or GO on, controls
    // turned between blocks, tempo changes and stops, and silence.
    for (int32_t type : {31, 30}) {
        std::unique_ptr<FX4Effect> fx;
        if (type == 31) fx = make<BeatSlicerB>(forRow(22, {.buzz = 1.0f, .on = 1}));
        else fx = make<BeatSlicer>(forRow(18, {.buzz = 1.0f, .go = 1, .on = 1}));
        constexpr uint32_t kFrames = 128;
        std::vector<float> left(kFrames), right(kFrames);
        std::mt19937 random(29);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        double beat = 0.0;
        uint64_t bad = 0, modeChanged = 0;
        TestSupport::AllocationCounter audio;
        for (int block = 0; block < 10000; ++block) {
            const float bps = block % 2000 < 1700 ? 1.2f + float(block / 2000) * 0.5f : 0.0f;
            const bool silent = block % 3000 > 2400;
            for (uint32_t i = 0; i < kFrames; ++i) {
                const float x = silent ? 0.0f : std::sin(float(block * kFrames + i) * 0.03f) * 0.9f;
                left[i] = x;
                right[i] = -x * 0.5f;
            }
            FX4ProcessBlock b{left.data(), right.data(), kFrames, beat - std::floor(beat), bps};
            fx->process(b);
            // The control word without its sticky exception flags.
            modeChanged += (Hcy::GP::currentFloatMode() & ~0x3Fu) != Hcy::GP::kAudioFloatMode;
            beat += double(bps) * kFrames / kRate;
            for (uint32_t i = 0; i < kFrames; ++i)
                for (float y : {left[i], right[i]})
                    if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL || std::fabs(y) > 4.0f) ++bad;
            switch (random() % 16) {
            case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
            case 1: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
            case 2: fx->setGroupMode(random() % 4 == 0); break;
            case 3: fx->setButton(4, 1); break;
            case 4: fx->setButton(0, 1); break;
            default: break;
            }
        }
        EXPECT_TRUE(audio.realTimeSafe()) << type;
        EXPECT_EQ(bad, 0u) << type;
        EXPECT_EQ(modeChanged, 0u) << type;
    }
}
