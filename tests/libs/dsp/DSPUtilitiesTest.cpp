/*
 * Checks four DSP helpers against numbers worked out by hand: an interpolated power-of-two table,
 * 32-byte aligned allocation, a control that is either free or tied to the tempo, and wave shaping
 * tables with a feedback bias. The SyncHelper tests set ranges first, then curve, tempo or mode,
 * then position, and later expectations build on the state left by earlier calls. The wave shaping
 * tests feed a lambda or function through CurveTable and recompute the interpolation themselves,
 * so table values, slopes and bias are checked together.
 */
#include "libs/dsp/ExpTable.h"
#include "libs/dsp/SIMDAligned.h"
#include "libs/dsp/SyncHelper.h"
#include "libs/dsp/WaveShapingTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Hcy::DSP;

TEST(ExpTable, CoversTwentyOctavesEachWayInSixtiethsOfAnOctave)
{
    const ExpTable& t = dbToGainTable();
    // Entry i holds 2^((i - 1200) / 60), so 1200 gives 1, 1260 gives 2 and 1230 gives the square
    // root of 2.
    EXPECT_EQ(t.valueAt(1200, 0.0f), 1.0f);
    EXPECT_EQ(t.valueAt(1260, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(t.valueAt(1230, 0.0f), float(std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(t.valueAt(1230.5, 0.0f), (t.entry(1230).value + t.entry(1231).value) / 2.0f);
    EXPECT_EQ(t.valueAt(0, 0.0f), float(std::exp2(-20.0)));
    EXPECT_EQ(t.valueAt(2400, 0.0f), float(std::exp2(20.0)));
    EXPECT_EQ(t.valueAt(2399.5, 0.0f), t.entry(2399).value + 0.5f * t.entry(2399).slope);
    // The ends behave differently: an index past the table holds the last value, while a negative
    // index or NaN returns the second argument.
    EXPECT_EQ(t.valueAt(5000, 0.0f), float(std::exp2(20.0)));
    EXPECT_EQ(t.valueAt(-3, 0.125f), 0.125f);
    EXPECT_EQ(t.valueAt(std::nan(""), 0.125f), 0.125f);
    EXPECT_EQ(t.valueAt(-1e12, 0.125f), 0.125f);
    // The last entry has no successor, so its slope is 0 and interpolation there stays flat.
    EXPECT_EQ(t.entry(2400).slope, 0.0f);
    EXPECT_EQ(t.entry(10).slope, t.entry(11).value - t.entry(10).value);
}

namespace {
struct Packed : SIMDAligned {
    float lanes[8];
    // One char after 32 bytes of floats keeps the members from filling whole 32-byte units, so
    // alignment can't come from the payload size.
    char odd;
};
} // namespace

TEST(SIMDAligned, EveryAllocationStartsOn32Bytes)
{
    std::vector<std::unique_ptr<Packed>> singles;
    for (int i = 0; i < 32; ++i) {
        // All 32 objects stay alive in the vector, so the allocator can't pass by handing out one
        // aligned address again and again.
        singles.emplace_back(new Packed);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(singles.back().get()) % 32, 0u);
    }
    // The array form looks up operator new[], a separate function from the one used for single
    // objects.
    std::unique_ptr<Packed[]> array(new Packed[5]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.get()) % 32, 0u);
}

namespace {
// A helper with a wide range in both modes.
SyncHelper makeHelper(float lo = 0.0f, float hi = 1000.0f)
{
    SyncHelper h;
    h.setRanges(lo, hi);
    return h;
}
} // namespace

TEST(SyncHelper, StartsWithTheDocumentedState)
{
    SyncHelper h;
    EXPECT_EQ(h.aux(), 1.0);
    EXPECT_EQ(h.value(), 1.0);
    EXPECT_EQ(h.beatsPerSecond(), 2.0);
    EXPECT_FALSE(h.synced());
    EXPECT_EQ(h.firstIndex(), 0);
    EXPECT_EQ(h.lastIndex(), 40);
    // The count is last minus first, so indices 0 to 40 give 40 steps although there are 41 note
    // lengths.
    EXPECT_EQ(h.indexCount(), 40);
    EXPECT_EQ(h.indexStep(), 1.0 / 40);
    EXPECT_EQ(h.curveParameter(), 1.0);
    EXPECT_EQ(h.tripletFactor(), double(0.6666667f));
    EXPECT_EQ(h.dottedFactor(), 1.5);
    EXPECT_EQ(h.timeInfoInterest(), 3);
    EXPECT_EQ(h.tap().capacity(), 20);
    EXPECT_EQ(h.tap().tapCount(), 0);
    EXPECT_EQ(h.tap().lastTapTime(), 0.0);
    EXPECT_EQ(h.tap().averageInterval(), 0.0);
    EXPECT_EQ(h.sampleRate(), 1.0);
}

TEST(SyncHelper, SampleRateIsKeptAndLeavesFreeValuesInHertz)
{
    // The tape echo's speed: 4.1666665 x 4^x Hz, free.
    SyncHelper h;
    h.setRanges(4.1666665f, 16.666666f);
    h.setCurve(SyncHelper::CurveExponential, 2.0);
    // The exponential curve is minimum x parameter^(2x): 4.1666665 x 2^(2 x 0.5) = 8.333333.
    h.setPosition(0.5);
    EXPECT_NEAR(h.getValue(0), 8.333333, 1e-5);
    h.setSampleRate(48000.0);
    EXPECT_EQ(h.sampleRate(), 48000.0);
    EXPECT_NEAR(h.getValue(0), 8.333333, 1e-5);
    EXPECT_NEAR(h.getValue(1), 0.5, 1e-9);
    h.setSampleRate(48000.0);
    EXPECT_EQ(h.sampleRate(), 48000.0);
}

TEST(SyncHelper, NoteLengthsByIndex)
{
    SyncHelper h = makeHelper();
    h.tempoChanged(60.0); // one beat per second: values in cycles per beat
    // The helper multiplies by 2/3 held as a float, which is off by more than the 1e-12 tolerance
    // below, so the expected thirds carry the same rounding.
    const double third = double(2.0f / 3.0f) / (2.0 / 3.0);
    const struct {
        int32_t index;
        // Three indices further on halves the rate: index 22 is 1, 25 is 0.5. In between come
        // factors of 1.5 and 2/3, as in 64 x 1.5 = 96 at index 2 and 128 x 2/3 = 85.33 at index 3.
        double cycles;
    } cases[] = {{0, 512.0 / 3 * third}, {1, 128}, {2, 96}, {3, 256.0 / 3 * third}, {4, 64}, {5, 48},
                 {19, 2}, {20, 1.5}, {21, 4.0 / 3 * third}, {22, 1}, {23, 0.75}, {24, 2.0 / 3 * third},
                 {25, 0.5}, {26, 0.375}, {27, 1.0 / 3 * third}, {28, 0.25}, {38, 3.0 / 128}, {39, 1.0 / 48 * third},
                 {40, 1.0 / 64}};
    for (const auto& c : cases) EXPECT_NEAR(h.noteValue(c.index), c.cycles, 1e-12 * c.cycles) << c.index;
    for (int32_t i = 1; i <= 40; ++i) EXPECT_LT(h.noteValue(i), h.noteValue(i - 1)) << i;
    // Limited to the mode's range.
    SyncHelper narrow = makeHelper(0.5f, 4.0f);
    EXPECT_EQ(narrow.noteValue(0), 4.0);
    EXPECT_EQ(narrow.noteValue(40), 0.5);
}

TEST(SyncHelper, SyncedValueFollowsTheTempo)
{
    SyncHelper h = makeHelper();
    h.setSynced(true);
    h.tempoChanged(120.0);
    // Without inversion the index counts down from position 1, and the extra half puts the
    // position in the middle of the index's slot. That middle is also what getValue(1) returns.
    h.setPosition(1.0 - 22.5 / 40.0); // index 22: one cycle per beat
    EXPECT_DOUBLE_EQ(h.value(), 2.0);
    EXPECT_NEAR(h.getValue(1), 1.0 - 22.5 / 40.0, 1e-12);
    h.tempoChanged(60.0);
    EXPECT_DOUBLE_EQ(h.value(), 1.0);
    h.tempoChanged(180.0);
    EXPECT_DOUBLE_EQ(h.value(), 3.0);

    // Inverted positions count the other way.
    h.setInverted(true);
    h.setPosition(25.5 / 40.0); // index 25: half a cycle per beat
    EXPECT_DOUBLE_EQ(h.value(), 1.5);
    EXPECT_NEAR(h.getValue(1), 25.5 / 40.0, 1e-12);

    // A value between two note lengths takes the nearer one.
    EXPECT_EQ(h.syncPositionOf(2.9), 22.5 / 40.0); // 3 Hz, index 22 at 180 BPM, is nearest
    // Values beyond the longest or shortest note go to the very ends of the control, not to a
    // slot's middle. The helper is still inverted here, so high values lie at 0.
    EXPECT_EQ(h.syncPositionOf(1e9), 0.0);
    EXPECT_EQ(h.syncPositionOf(0.0), 1.0);
}

TEST(SyncHelper, SwitchingToSyncLimitsTheValue)
{
    SyncHelper h = makeHelper(1.0f, 50.0f);
    h.setCurve(SyncHelper::CurveExponential, 10.0); // free maximum first: the old curve's top, 50
    EXPECT_EQ(h.freeMaximum(), 50.0);
    h.setPosition(1.0); // 1 * 10^2
    EXPECT_DOUBLE_EQ(h.value(), 100.0);
    h.setSynced(true);
    // The exponential curve isn't held to the free maximum, which is why 100 was possible. Turning
    // sync on brings the value into the synced range.
    EXPECT_EQ(h.value(), 50.0);
    h.setSynced(true); // unchanged: nothing happens
    EXPECT_EQ(h.value(), 50.0);
}

TEST(SyncHelper, FreeCurves)
{
    SyncHelper h = makeHelper(1.0f, 5.0f);
    h.setPosition(0.25);
    EXPECT_DOUBLE_EQ(h.value(), 2.0);
    EXPECT_DOUBLE_EQ(h.getValue(1), 0.25);
    h.setInverted(true);
    h.setPosition(0.25);
    // Inversion mirrors the position before the linear curve: 1 + (1 - 0.25) x 4 = 4.
    EXPECT_DOUBLE_EQ(h.value(), 4.0);
    EXPECT_DOUBLE_EQ(h.getValue(1), 0.25);

    SyncHelper r = makeHelper(100.0f, 10000.0f);
    r.setCurve(SyncHelper::CurveReciprocal, 1.0);
    EXPECT_DOUBLE_EQ(r.freeValueAt(0.0), 100.0);
    EXPECT_DOUBLE_EQ(r.freeValueAt(1.0), 10000.0);

    SyncHelper n = makeHelper(20.0f, 20000.0f);
    n.setPosition((440.0 - 20.0) / (20000.0 - 20.0));
    // Mode 2 reads the value as a MIDI note number, 69 + 12 x log2(f / 440), so 880 Hz is an
    // octave up at 81.
    EXPECT_NEAR(n.getValue(2), 69.0, 1e-9);
    n.setPosition((880.0 - 20.0) / (20000.0 - 20.0));
    EXPECT_NEAR(n.getValue(2), 81.0, 1e-9);
    EXPECT_NEAR(n.getValue(0), 880.0, 1e-9);

    // Every curve: a position gives a value that maps back to the position.
    for (int32_t curve = 0; curve <= 7; ++curve) {
        for (bool inverted : {false, true}) {
            SyncHelper c = makeHelper(20.0f, 2000.0f);
            c.setCurve(curve, curve == 2 ? 3.0 : 2.0);
            // The callback serves both ways: direction 0 turns a position into a value, 0.5 to
            // 20.25, and the other direction must undo it exactly.
            c.setCurveFunction([](double x, int32_t direction) { return direction == 0 ? 20.0 + x * x : std::sqrt(x - 20.0); });
            c.setInverted(inverted);
            for (double x : {0.1, 0.5, 0.9}) {
                c.setPosition(x);
                EXPECT_NEAR(c.getValue(1), x, 1e-9) << "curve " << curve << " inverted " << inverted;
            }
        }
    }
    SyncHelper other = makeHelper(1.0f, 2.0f);
    other.setCurve(9, 1.0);
    // A curve number outside 0 to 7 yields 0, even though that is below the range's minimum of 1.
    EXPECT_EQ(other.freeValueAt(0.5), 0.0);
}

TEST(SyncHelper, RangesIndexRangeAndAux)
{
    SyncHelper h;
    h.setRanges(-3.0f, 8.0f);
    // A negative minimum is raised to 0 in both modes.
    EXPECT_EQ(h.freeMinimum(), 0.0);
    EXPECT_EQ(h.syncMinimum(), 0.0);
    EXPECT_EQ(h.syncMaximum(), 8.0);
    h.setIndexRange(5, 5);
    EXPECT_EQ(h.indexCount(), 0);
    // An empty index range gives a step of 0 rather than a division by zero.
    EXPECT_EQ(h.indexStep(), 0.0);
    h.setIndexRange(10, 30);
    EXPECT_EQ(h.indexStep(), 0.05);
    h.setAux(3.0);
    EXPECT_EQ(h.aux(), 3.0);
}

namespace {
// A table over a curve given as a lambda.
class CurveTable : public WaveShapingTables::TableBase {
public:
    CurveTable(int32_t n, double (*f)(double)) : TableBase(n), m_f(f) {}

protected:
    std::unique_ptr<double[]> curveSamples() const override
    {
        std::unique_ptr<double[]> r(new double[size_t(size())]);
        // Dividing by size - 1 puts the last sample exactly at 1, so a table needs at least two
        // entries.
        for (int32_t k = 0; k < size(); ++k) r[k] = m_f(double(k) / (size() - 1));
        return r;
    }

private:
    double (*m_f)(double);
};

double softClip(double x) { return std::tanh(4.0 * (x - 0.5)); }
double interpolate(const WaveShapingTables::TableBase& t, double x, double bias)
{
    // Only the index is limited to the table, not the distance from it, so x outside the table
    // continues along the end entry's slope.
    const int32_t k = int32_t(std::fmax(0.0, std::fmin(double(t.size() - 1), std::floor(x))));
    // Stored values have the bias subtracted, so it is added back to get the curve itself.
    return t.table()[k].value + bias + (x - k) * t.table()[k].slope;
}
} // namespace

TEST(WaveShapingTable, WithoutBiasTheTableIsTheCurveWithSlopes)
{
    CurveTable t(64, softClip);
    t.prepare(false, 0.5f, 1.0f, 0.25f, false);
    EXPECT_EQ(t.bias(), 0.0f);
    // Scales use the table size, not size - 1: 64 x 1.0 for the input, 64 x 0.25 = 16 for feedback
    // and 64 x 0.5 = 32 for the operating index.
    EXPECT_EQ(t.inputScale(), 64.0f);
    EXPECT_EQ(t.feedbackScale(), 16.0f);
    EXPECT_EQ(t.operatingIndex(), 32);
    EXPECT_EQ(t.operatingFraction(), 0.0f);
    for (int32_t k = 0; k < 64; ++k) {
        EXPECT_FLOAT_EQ(t.table()[k].value, float(softClip(k / 63.0)));
        const int32_t next = k < 63 ? k + 1 : 63;
        // The last entry repeats the slope of the segment before it, unlike ExpTable, where it is
        // 0.
        const int32_t from = k < 63 ? k : 62;
        EXPECT_FLOAT_EQ(t.table()[k].slope, float(softClip(next / 63.0) - softClip(from / 63.0)));
    }
}

TEST(WaveShapingTable, BiasIsTheFixedPointOfTheFeedbackLoop)
{
    CurveTable t(128, softClip);
    t.prepare(true, 0.4f, 1.0f, 0.05f, true);
    const double h = 128.0 * 0.05;
    // About 51.2 - 6.4 = 44.8, the table position when the feedback term is zero.
    const double l = 128.0 * 0.4f - h;
    const double m = t.bias();
    EXPECT_NE(m, 0.0);
    // m = r(l + h m) on the interpolated curve.
    EXPECT_NEAR(interpolate(t, l + h * m, m), m, 1e-5);
    const double x = l + h * m;
    // The index is rounded to the nearest entry, so the fraction can be negative, down to -0.5.
    EXPECT_EQ(t.operatingIndex(), int32_t(x + 0.5));
    EXPECT_NEAR(t.operatingFraction(), x - int32_t(x + 0.5), 1e-5);
    EXPECT_NEAR(t.table()[10].value, softClip(10 / 127.0) - m, 1e-6);

    // A curve as steep as the feedback line has no fixed point: the search
    // ends instead of running forever.
    CurveTable steep(16, [](double x) { return x * 15.0 / 4.0; }); // slope per sample 1/4 = 1/h
    steep.prepare(true, 0.5f, 0.25f, 1.0f, true);
    EXPECT_TRUE(std::isfinite(steep.bias()));
}
