#include "libs/fxcore/BeatGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"

// The gate is driven as an effect drives it: per 128-frame block the eighths
// per second and the block's beat phase from a synthetic transport (as the
// mixer hands every effect its timing), then per frame gain() and advance().
// The transport's left channel keeps the gain of every frame. Edges are
// found where the gain crosses one half.

namespace {

using namespace Hcy::FXCORE;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;
constexpr double kEdgeFrames = 0.002 * 44100.0; // 88.2

constexpr BeatDivision kRows[] = {{0, 8, "Off"}, {1, 4, "1/4"}, {1, 8, "1/8"}, {1, 16, "1/16"}, {1, 32, "1/32"}};
enum Row { Off = 0, Quarter = 1, Eighth = 2, Sixteenth = 3, ThirtySecond = 4 };

struct GateRig {
    BeatGate gate{kRows, 5};
    BeatTransport beat;
    double jump = 0.0; // beats added to the transport's phase from now on
    float tempoOverride = 0.0f;
    bool overrideTempo = false;

    GateRig(double bpm, int32_t row, double startBeat = 0.0, float rate = kRate) : beat(rate, bpm, startBeat)
    {
        gate.setSampleRate(rate);
        gate.setDivisionIndex(row);
        gate.requestReset();
    }

    void run(int64_t frames)
    {
        beat.runWith(
            [&](Hcy::FX4::FX4ProcessBlock& block) {
                gate.setEighthsPerSecond(2.0f * (overrideTempo ? tempoOverride : block.tempo));
                gate.startBlock(BeatTransport::phaseOf(block.beatPhase + jump));
                for (uint32_t i = 0; i < block.frames; ++i) {
                    block.left[i] = gate.gain();
                    gate.advance();
                }
            },
            frames);
    }
    void runSeconds(double seconds) { run(int64_t(seconds * double(beat.sampleRate()))); }
    float at(int64_t frame) const { return beat.left[size_t(frame)]; }

    double eighthFrames() const { return double(beat.sampleRate()) / (2.0 * beat.beatsPerSecond()); }
    // The (fractional) frame of the first eighth boundary at or after `frame`.
    double nextEighth(int64_t frame) const
    {
        const double eighths = (beat.beatAt(frame) + jump) * 2.0;
        return double(frame) + (std::ceil(eighths) - eighths) * eighthFrames();
    }
    // Runs to the first block that starts `seconds` or more after the next
    // eighth boundary; returns that boundary.
    double runPastBoundary(double seconds)
    {
        const double boundary = nextEighth(beat.frame());
        while (double(beat.frame()) < boundary + seconds * double(beat.sampleRate())) run(beat.blockFrames());
        return boundary;
    }

    // Where the gain crosses one half in [from, to), upwards or downwards,
    // interpolated between frames.
    std::vector<double> crossings(int64_t from, int64_t to, bool up) const
    {
        std::vector<double> found;
        for (int64_t n = std::max<int64_t>(from, 1); n < to; ++n) {
            const float a = at(n - 1), b = at(n);
            if (up ? (a < 0.5f && b >= 0.5f) : (a >= 0.5f && b < 0.5f))
                found.push_back(double(n - 1) + (0.5 - a) / (double(b) - double(a)));
        }
        return found;
    }
    // The frames at which the gain reached 1 after being below it.
    std::vector<int64_t> fullyOpen(int64_t from, int64_t to) const
    {
        std::vector<int64_t> found;
        for (int64_t n = std::max<int64_t>(from, 1); n < to; ++n)
            if (at(n - 1) < 1.0f && at(n) >= 1.0f) found.push_back(n);
        return found;
    }
};

class BeatGateTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(BeatGateTest, OpeningsStartOnTheGridWithTwoMillisecondEdges)
{
    const struct {
        double bpm;
        int32_t row;
        float gateLength;
        double startBeat;
        double openEighths; // 0: G steps
    } cases[] = {
        {120.0, Eighth, 0.5f, 0.0, 0.0},
        {120.0, Eighth, 0.5f, 0.3, 0.0},
        {120.0, Quarter, 0.5f, 0.1, 0.0},
        {120.0, Quarter, 0.9f, 0.1, 1.0}, // never open longer than an eighth
        {97.0, Sixteenth, 0.5f, 0.77, 0.0},
        {174.0, ThirtySecond, 0.3f, 0.45, 0.0},
        {131.0, Eighth, 0.15f, 0.6, 0.0},
    };
    for (const auto& c : cases) {
        GateRig rig(c.bpm, c.row, c.startBeat);
        rig.gate.setGateLength(c.gateLength);
        rig.runSeconds(4.0);
        const double stepFrames = rig.eighthFrames() * 8.0 * rig.gate.table().value(c.row);
        const double openFrames = c.openEighths > 0.0 ? c.openEighths * rig.eighthFrames() : c.gateLength * stepFrames;
        // After the reset the grid starts on the next eighth boundary.
        const double first = rig.nextEighth(0);
        // Distance of a frame from the grid shifted by `offset`, in frames.
        const auto offGrid = [&](double frame, double offset) {
            const double steps = (frame - first - offset) / stepFrames;
            return (steps - std::round(steps)) * stepFrames;
        };
        const auto ups = rig.crossings(0, rig.beat.frame(), true);
        const auto downs = rig.crossings(0, rig.beat.frame(), false);
        const auto full = rig.fullyOpen(int64_t(first) + 2, rig.beat.frame());
        const size_t count = size_t((double(rig.beat.frame()) - first) / stepFrames) - 1;
        EXPECT_GE(ups.size(), count) << c.bpm << " row " << c.row;
        EXPECT_GE(downs.size(), count) << c.bpm << " row " << c.row;
        EXPECT_GE(full.size(), count - 1) << c.bpm << " row " << c.row;
        // Half open half an edge before the boundary, fully open on it, half
        // closed the open time later.
        for (const double x : ups) EXPECT_NEAR(offGrid(x, -kEdgeFrames / 2.0), 0.0, 1.0) << c.bpm << " row " << c.row;

        // Each segment begins at the first frame past its start and counts
        // from there: the attack up to a frame late, the fully open frame up
        // to two, the release (after attack and open time) up to three.
        for (const double x : downs)
            EXPECT_NEAR(offGrid(x, openFrames - kEdgeFrames / 2.0), 1.5, 1.6) << c.bpm << " row " << c.row;
        for (const int64_t n : full) EXPECT_NEAR(offGrid(double(n), 0.0), 1.0, 1.05) << c.bpm << " row " << c.row;
        // Closed between openings, exactly.
        const double closedMiddle = first + 3.0 * stepFrames + openFrames + (stepFrames - openFrames) / 2.0;
        EXPECT_EQ(rig.at(int64_t(closedMiddle)), 0.0f) << c.bpm << " row " << c.row;
    }
}

TEST_F(BeatGateTest, EdgesTakeTwoMillisecondsOrHalfAShortStepAndNeverLessThanASample)
{
    const struct {
        float rate;
        float eighthsPerSecond;
        float period;
        float attack;
    } cases[] = {
        {44100.0f, 4.0f, 1.0f, 0.008f},      // 1/8 at 120 beats per minute
        {44100.0f, 4.0f, 2.0f, 0.004f},      // 1/4
        {96000.0f, 4.0f, 0.25f, 0.032f},     // 1/32: steps of 62.5 ms
        {44100.0f, 80.0f, 0.25f, 0.5f},      // steps of 3.1 ms: half a step
        {44100.0f, 62.5f, 0.25f, 0.5f},      // exactly 4 ms
        {400.0f, 4.0f, 1.0f, 0.01f},         // 2 ms is less than a sample
    };
    for (const auto& c : cases) {
        BeatGate gate(kRows, 5);
        gate.setSampleRate(c.rate);
        gate.setEighthsPerSecond(c.eighthsPerSecond);
        EXPECT_NEAR(gate.attackFraction(c.period), c.attack, c.attack * 1e-5) << c.rate << " " << c.eighthsPerSecond;
    }

    // Steps of 3.1 ms: the gate rises for half a step to 1 on the grid and
    // falls for the other half.
    GateRig rig(2400.0, ThirtySecond);
    rig.runSeconds(0.2);
    const double stepFrames = kRate / 80.0 / 4.0 * 1.0;
    const double first = rig.nextEighth(0);
    for (int k = 4; k < 40; ++k) {
        const int64_t peak = int64_t(std::llround(first + k * stepFrames));
        const float top = *std::max_element(&rig.beat.left[size_t(peak - 2)], &rig.beat.left[size_t(peak + 3)]);
        const int64_t middle = int64_t(std::llround(first + (k + 0.5) * stepFrames));
        const float bottom = *std::min_element(&rig.beat.left[size_t(middle - 2)], &rig.beat.left[size_t(middle + 3)]);
        EXPECT_GT(top, 0.96f) << k;
        EXPECT_LT(bottom, 0.04f) << k;
    }
}

TEST_F(BeatGateTest, TheNoGatingRowOpensTheGateAndStartsNoOpenings)
{
    // After a reset: open from the first frame.
    GateRig fromReset(120.0, Off, 0.3);
    fromReset.runSeconds(2.0);
    EXPECT_EQ(*std::min_element(fromReset.beat.left.begin(), fromReset.beat.left.end()), 1.0f);

    // Chosen while gating, late in an eighth: fully open exactly on the next
    // boundary, then for good.
    GateRig rig(120.0, Eighth, 0.0);
    rig.runSeconds(1.0);
    rig.runPastBoundary(0.2);
    rig.gate.setDivisionIndex(Off);
    const int64_t changed = rig.beat.frame();
    rig.runSeconds(3.0);
    const double boundary = rig.nextEighth(changed);
    const auto full = rig.fullyOpen(changed, rig.beat.frame());
    ASSERT_EQ(full.size(), 1u);
    EXPECT_NEAR(double(full[0]), boundary + 1.0, 1.05);
    EXPECT_EQ(*std::min_element(&rig.beat.left[size_t(full[0])], &rig.beat.left.back() + 1), 1.0f);
    EXPECT_TRUE(rig.gate.bypass());

    // And back: gating again on the grid.
    rig.gate.setDivisionIndex(Eighth);
    const int64_t back = rig.beat.frame();
    rig.runSeconds(2.0);
    const auto downs = rig.crossings(back, rig.beat.frame(), false);
    ASSERT_GE(downs.size(), 5u);
    // (The first opening may come at once, off the grid.)
    for (size_t k = 2; k < downs.size(); ++k) EXPECT_NEAR(downs[k] - downs[k - 1], 11025.0, 1.0);
}

TEST_F(BeatGateTest, ADivisionChangeLateInAnEighthIsFullyOpenExactlyOnTheNextBoundary)
{
    const struct {
        int32_t from, to;
        double secondsAfter;
        bool atOnce;
    } cases[] = {
        {Eighth, Sixteenth, 0.2, false}, // 0.8 of an eighth
        {Eighth, Quarter, 0.16, false},  // past 0.15 s
        {Quarter, Sixteenth, 0.1, false}, // past half a step of 1/16
        {Eighth, Sixteenth, 0.02, true},
        {Sixteenth, Quarter, 0.1, true},
    };
    for (const auto& c : cases) {
        GateRig rig(120.0, c.from, 0.2);
        rig.runSeconds(1.0);
        const double boundary = rig.runPastBoundary(c.secondsAfter);
        const int64_t changed = rig.beat.frame();
        rig.gate.setDivisionIndex(c.to);
        rig.run(128);
        EXPECT_EQ(rig.gate.restartPending(), !c.atOnce) << c.from << " to " << c.to << " " << c.secondsAfter;
        rig.runSeconds(2.0);
        const double stepFrames = 11025.0 * 8.0 * rig.gate.table().value(c.to);
        const double next = boundary + 11025.0;
        if (!c.atOnce) {
            // The attack started early: fully open on the boundary (the
            // older opening may still be closing into it), the new grid from
            // there.
            const auto full = rig.fullyOpen(int64_t(next) - 200, int64_t(next) + 200);
            ASSERT_EQ(full.size(), 1u) << c.from << " to " << c.to;
            EXPECT_NEAR(double(full[0]), next + 1.0, 1.05) << c.from << " to " << c.to;
            const auto ups = rig.crossings(int64_t(next) + 200, rig.beat.frame(), true);
            ASSERT_GE(ups.size(), 3u);
            for (size_t k = 0; k < ups.size(); ++k)
                EXPECT_NEAR(ups[k], next + double(k + 1) * stepFrames - kEdgeFrames / 2.0, 1.0)
                    << c.from << " to " << c.to << " " << k;
        } else {
            // A grid that starts on the boundary just passed; the gate opens
            // again at once and then on that grid.
            const double since = (double(changed) - boundary) / stepFrames;
            const double nextStep = boundary + std::ceil(since) * stepFrames;
            const auto ups = rig.crossings(int64_t(nextStep) - 200, rig.beat.frame(), true);
            ASSERT_GE(ups.size(), 3u);
            for (size_t k = 0; k < ups.size(); ++k)
                EXPECT_NEAR(ups[k], nextStep + double(k) * stepFrames - kEdgeFrames / 2.0, 1.0)
                    << c.from << " to " << c.to << " " << k;
            EXPECT_GT(rig.at(changed + int64_t(kEdgeFrames) + 2), 0.99f);
        }
        EXPECT_FLOAT_EQ(rig.gate.period(), 8.0f * rig.gate.table().value(c.to));
    }
}

TEST_F(BeatGateTest, ANewOpeningTakesOverTheTailOfTheOlderOne)
{
    // Open for a whole step, the release of one opening and the attack of
    // the next run at the same time: the gain follows the louder of the two,
    // a V down to one half instead of a gap.
    {
        GateRig rig(120.0, Eighth, 0.0);
        rig.gate.setGateLength(1.0f);
        rig.runSeconds(3.0);
        for (int k = 1; k < 11; ++k) {
            const auto from = rig.beat.left.begin() + int64_t(k * 11025 - 150);
            const float lowest = *std::min_element(from, from + 200);
            EXPECT_NEAR(lowest, 0.5f, 0.01f) << k;
        }
        EXPECT_GT(*std::min_element(rig.beat.left.begin() + 100, rig.beat.left.end()), 0.49f);
    }
    // Once the newer opening is the louder, the older one stops: a short
    // opening started during a long release ends with its own short
    // release, not with the rest of the older tail.
    {
        GateRig rig(120.0, Eighth, 0.0);
        rig.gate.setGateLength(0.15f);
        rig.gate.setReleaseShape(1.0f); // releases over 0.85 of a step
        rig.runSeconds(1.0);
        const double boundary = rig.runPastBoundary(0.05);
        ASSERT_GT(rig.at(rig.beat.frame() - 1), 0.7f); // well up the older release
        rig.gate.setReleaseShape(0.0f);
        rig.gate.requestResync(); // early in the eighth: a new opening at once
        const int64_t changed = rig.beat.frame();
        rig.runSeconds(0.3);
        // New opening: 2 ms attack, open to 0.15 of a step, 2 ms release.
        const int64_t closed = changed + int64_t(kEdgeFrames + 0.15 * 11025.0) + 6;
        for (int64_t n = closed; n < int64_t(boundary + 11025.0 - kEdgeFrames); ++n) ASSERT_EQ(rig.at(n), 0.0f) << n;
    }
}

TEST_F(BeatGateTest, TheGainNeverJumpsWhateverTheBeatTempoAndDivisionDo)
{
    // Phase jumps of the track, tempo changes within +-20 %, new divisions,
    // open lengths and release shapes and resynchronisations at random block
    // starts: the gain moves at most as fast as an edge at the fastest
    // tempo, and stays in 0..1 (but for float rounding where a block start
    // re-locks a release). Openings a few samples apart once cut a sounding
    // tail to silence, and edges of an opening that outlived a division
    // change once ran up to eight times too fast.
    for (const unsigned seed : {84u, 5u, 10u, 15u}) {
        GateRig rig(120.0, Eighth, 0.0);
        rig.runSeconds(0.5);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int64_t from = rig.beat.frame();
        for (int block = 0; block < 6000; ++block) {
            switch (random() % 40) {
            case 0: rig.jump += unit(random) - 0.5; break;
            case 1: rig.beat.setBpm(100.0 + 40.0 * unit(random)); break;
            case 2: rig.gate.setDivisionIndex(int32_t(random() % 5)); break;
            case 3: rig.gate.setGateLength(float(0.1 + 0.9 * unit(random))); break;
            case 4: rig.gate.setReleaseShape(float(unit(random))); break;
            case 5: rig.gate.requestResync(); break;
            default: break;
            }
            rig.run(128);
        }
        // An edge set at 100 beats per minute and run at 140.
        const double fastest = 1.0 / (kEdgeFrames * 100.0 / 140.0);
        double steepest = 0.0;
        for (int64_t n = from + 1; n < rig.beat.frame(); ++n) {
            ASSERT_GE(rig.at(n), 0.0f) << seed << " frame " << n;
            ASSERT_LE(rig.at(n), 1.0f + 1e-4f) << seed << " frame " << n;
            steepest = std::max(steepest, std::fabs(double(rig.at(n)) - double(rig.at(n - 1))));
        }
        EXPECT_LE(steepest, fastest * 1.02) << seed;
        EXPECT_GT(steepest, fastest * 0.5) << seed;
    }
}

TEST_F(BeatGateTest, WithoutATempoTheGateStandsOpenAndNeverLeavesTheNormalRange)
{
    // A tempo of 0 once made the edges' slopes divide by zero: infinite and
    // undefined gains that poison the mix.
    const float tempos[] = {0.0f, -2.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1e-30f, 5e-37f};
    for (const float tempo : tempos) {
        for (const int32_t row : {int32_t(Eighth), int32_t(ThirtySecond)}) {
            GateRig rig(120.0, row, 0.1);
            rig.runSeconds(0.6);
            rig.overrideTempo = true;
            rig.tempoOverride = tempo;
            const int64_t stopped = rig.beat.frame();
            rig.runSeconds(0.3);
            rig.gate.setDivisionIndex(Quarter); // waits for the tempo
            rig.gate.requestReset();
            rig.runSeconds(0.3);
            for (int64_t n = stopped; n < rig.beat.frame(); ++n) {
                const float g = rig.at(n);
                ASSERT_TRUE(std::isfinite(g)) << tempo << " frame " << n;
                ASSERT_EQ(std::fpclassify(g) == FP_SUBNORMAL, false) << tempo;
                ASSERT_GE(g, 0.0f) << tempo;
                ASSERT_LE(g, 1.0f + 1e-4f) << tempo;
                if (!(tempo > 0.0f) || !std::isfinite(tempo)) {
                    ASSERT_EQ(g, 1.0f) << tempo << " frame " << n;
                }
            }
            // The tempo comes back: gating on the quarter-note grid again.
            rig.overrideTempo = false;
            const int64_t back = rig.beat.frame();
            rig.runSeconds(2.0);
            const auto ups = rig.crossings(back + 1000, rig.beat.frame(), true);
            ASSERT_GE(ups.size(), 2u) << tempo;
            EXPECT_NEAR(ups[1] - ups[0], 22050.0, 1.0) << tempo;
            for (int64_t n = back; n < rig.beat.frame(); ++n) ASSERT_TRUE(std::isfinite(rig.at(n))) << tempo;
        }
    }
}
