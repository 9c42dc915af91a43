#include "Base/Analysis/BpmDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Base/Analysis/PhaseHistogram.h"
#include "Base/Analysis/TransientList.h"

namespace BpmDetectionTest {

TransientList listOf(const std::vector<double>& times)
{
    TransientList list;
    list.resize(int32_t(times.size()));
    for (size_t i = 0; i < times.size(); ++i) list[int32_t(i)] = times[i];
    return list;
}

// Onsets of a low band at a tempo: kicks on every beat from `phase` on for
// `seconds` (four to the bar), optionally with a pick-up kick on the swung
// off-beat after the last beat of every bar, Gaussian timing jitter, dropped
// kicks and stray onsets between them.
struct Pattern {
    double bpm = 120.0;
    double phase = 0.0;
    double seconds = 60.0;
    double swing = 0.0;     // > 0: the pick-up kick this far (in beats) after beat 4
    double jitter = 0.0;    // standard deviation, ms
    double missing = 0.0;   // share of kicks dropped
    double extra = 0.0;     // stray onsets per beat
    unsigned seed = 1;
};

TransientList onsets(const Pattern& p)
{
    std::mt19937 random(p.seed);
    std::normal_distribution<double> jitter(0.0, p.jitter > 0.0 ? p.jitter : 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double period = 60000.0 / p.bpm;
    std::vector<double> times;
    for (int beat = 0; p.phase + beat * period < p.seconds * 1000.0; ++beat) {
        const double at = p.phase + beat * period;
        auto add = [&](double t) {
            if (p.missing > 0.0 && unit(random) < p.missing) return;
            times.push_back(t + (p.jitter > 0.0 ? jitter(random) : 0.0));
        };
        add(at);
        if (p.swing > 0.0 && beat % 4 == 3) add(at + p.swing * period);
        if (p.extra > 0.0 && unit(random) < p.extra) times.push_back(at + unit(random) * period);
    }
    std::sort(times.begin(), times.end());
    while (!times.empty() && times.front() < 0.0) times.erase(times.begin());
    return listOf(times);
}

// The default range of the settings for the tests that search it; the
// process-wide value is put back afterwards.
class DefaultRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_minimum = bpmRangeMinimum();
        m_maximum = bpmRangeMaximum();
        setBpmRange(80.0, 190.0);
    }
    void TearDown() override { setBpmRange(m_minimum, m_maximum); }

private:
    double m_minimum = 0.0, m_maximum = 0.0;
};

std::vector<double> keysOf(const BpmCandidateTable& table)
{
    std::vector<double> keys;
    for (const auto& [bpm, candidate] : table) keys.push_back(bpm);
    return keys;
}

TEST(BpmDetection, RangeBeforeSettingsAndRounding)
{
    // Nothing in this test binary sets the range before the fixtures do.
    EXPECT_EQ(bpmRangeMinimum(), 40.0);
    EXPECT_EQ(bpmRangeMaximum(), 300.0);
    EXPECT_EQ(roundToDecimals(127.99951, 3), 128.0);
    EXPECT_DOUBLE_EQ(roundToDecimals(127.99949, 3), 127.999);
    EXPECT_DOUBLE_EQ(roundToDecimals(-1.2345, 2), -1.23);
    EXPECT_EQ(roundToDecimals(1234.5, -2), 1200.0);
}

TEST(BpmDetection, ScanTriesTheTemposOfTheRangeStep)
{
    const TransientList list = onsets({});
    struct Case {
        double low, high, step;
        std::vector<double> tried;
    } cases[] = {
        // The coarse scan of the default range: n = 11.
        {80.0, 190.0, 10.0, {80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190}},
        // A refine search of 120 +- 1.
        {119.0, 121.0, 1.0, {119, 120, 121}},
        // 2.5 steps round to 2 (ties to even), spread over the range.
        {100.0, 125.0, 10.0, {100, 112.5, 125}},
        // 3.5 steps round to 4.
        {100.0, 135.0, 10.0, {100, 108.75, 117.5, 126.25, 135}},
        // Narrower than half a step: nothing.
        {100.0, 104.0, 10.0, {}},
    };
    for (const Case& c : cases) {
        BpmCandidateTable table;
        BpmScanResult result;
        scanBpmRange(list, 0, -1, c.low, c.high, c.step, 8, result, &table);
        EXPECT_EQ(keysOf(table), c.tried) << c.low << ".." << c.high;
        if (c.tried.empty()) {
            EXPECT_EQ(result.bestScore, 0.0);
        }
    }
}

TEST(BpmDetection, ScanKeepsTheBestTempoWithItsBracketAndSumsTheTable)
{
    const TransientList list = onsets({.bpm = 120.0, .phase = 250.0});
    BpmCandidateTable table;
    BpmScanResult result;
    scanBpmRange(list, 0, -1, 80.0, 190.0, 10.0, 8, result, &table);
    EXPECT_EQ(result.low, 110.0);
    EXPECT_EQ(result.high, 130.0);
    EXPECT_NEAR(result.offset, 250.0, 500.0 / 16);
    EXPECT_EQ(table.at(120.0).bestScore, result.bestScore);

    // A second window adds its scores; the best window is the one that
    // scored best.
    const double first = table.at(120.0).scoreSum;
    scanBpmRange(list, 10, 20, 80.0, 190.0, 10.0, 8, result, &table);
    EXPECT_GT(table.at(120.0).scoreSum, first);
    EXPECT_EQ(table.at(120.0).windowStart, 0);
    EXPECT_EQ(table.at(120.0).windowLength, -1);
}

TEST(BpmDetection, BestCandidateIsTheHighestSumAndTheLowerTempoOnATie)
{
    BpmCandidateTable table;
    EXPECT_EQ(bestCandidate(table), table.end());
    table[90.0] = {1.0, 5.0, 0, 0};
    table[120.0] = {1.0, 7.0, 0, 0};
    table[180.0] = {1.0, 7.0, 0, 0};
    EXPECT_EQ(bestCandidate(table)->first, 120.0);
    table[150.0] = {1.0, 7.0000001, 0, 0};
    EXPECT_EQ(bestCandidate(table)->first, 150.0);
}

TEST(BpmDetection, WindowSearchCoversSevenWindowsOfFiveSeconds)
{
    // 64 onsets a second apart: every window holds its centre and the five
    // onsets after it (h = 6) and starts 3 entries before the centre. Only
    // around entry 56 (7N/8) do the onsets keep a steady beat; elsewhere they
    // scatter, so the best window shows that the last window was searched.
    std::vector<double> times;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> scatter(-400.0, 400.0);
    for (int i = 0; i < 64; ++i) times.push_back(i * 1000.0 + (i >= 50 && i <= 62 ? 0.0 : scatter(random)));
    std::sort(times.begin(), times.end());
    const TransientList list = listOf(times);
    BpmCandidateTable table;
    BpmScanResult best;
    scanWindows(list, 0, 64, 2, 80.0, 190.0, 10.0, best, table);
    EXPECT_EQ(best.windowStart, 56 - 3);
    EXPECT_EQ(best.windowLength, 6);

    // Every window scored the twelve tempos of the coarse scan.
    EXPECT_EQ(table.size(), 12u);

    // An empty range searches nothing.
    BpmScanResult none;
    BpmCandidateTable empty;
    scanWindows(list, 10, 10, 2, 80.0, 190.0, 10.0, none, empty);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(none.bestScore, 0.0);
}

TEST_F(DefaultRange, OnsetsEveryHalfSecondGive120AndAGridTenMillisecondsEarly)
{
    // Phases on the grid of the finest histograms' bins (500 / 256 ms): the
    // folded onsets then sit on bin centres at 120 exactly. Elsewhere the
    // interpolated bins favour a tempo a thousandth or two off, which the
    // next case bounds.
    for (double phase : {0.0, 500.0 / 256 * 51, 500.0 / 256 * 255}) {
        const TransientList list = onsets({.bpm = 120.0, .phase = phase});
        double bpm = 0.0, offset = -1.0;
        ASSERT_TRUE(detectBpm(false, list, bpm, offset)) << phase;
        EXPECT_EQ(roundToDecimals(bpm, 3), 120.0) << phase;
        // The offset is a beat of the grid: any multiple of the period away.
        const double beats = (offset - (phase - 10.0)) / 500.0;
        EXPECT_NEAR(beats, std::round(beats), 1e-6) << phase << " " << offset;
    }
    for (double phase : {100.0, 333.0, 499.0}) {
        const TransientList list = onsets({.bpm = 120.0, .phase = phase});
        double bpm = 0.0, offset = -1.0;
        ASSERT_TRUE(detectBpm(false, list, bpm, offset)) << phase;
        EXPECT_NEAR(bpm, 120.0, 0.005) << phase;
        const double beats = (offset - (phase - 10.0)) / (60000.0 / bpm);
        EXPECT_NEAR(beats, std::round(beats), 0.01) << phase << " " << offset;
    }
}

TEST_F(DefaultRange, RefineSearchesNearTheGivenTempoAndFallsBackAtFortyOrBelow)
{
    // A pattern whose best tempo over the full range is 120, but whose kicks
    // also fit 123 within a beat or two.
    const TransientList list = onsets({.bpm = 120.0, .phase = 40.0});
    double bpm = 123.0, offset = 0.0;
    ASSERT_TRUE(detectBpm(true, list, bpm, offset));
    // The search stays near the given tempo (its bracket reaches 2 BPM
    // out), not at 120.
    EXPECT_NEAR(bpm, 123.0, 2.5);
    EXPECT_GT(std::fabs(bpm - 120.0), 0.5);

    bpm = 40.0;
    ASSERT_TRUE(detectBpm(true, list, bpm, offset));
    EXPECT_NEAR(bpm, 120.0, 0.01);
    bpm = 0.0;
    ASSERT_TRUE(detectBpm(true, list, bpm, offset));
    EXPECT_NEAR(bpm, 120.0, 0.01);
}

TEST_F(DefaultRange, EmptyListsAndNoTempoFailWithTheOutsUntouched)
{
    TransientList empty;
    double bpm = 97.0, offset = 13.0;
    EXPECT_FALSE(detectBpm(false, empty, bpm, offset));
    EXPECT_FALSE(searchBpm(empty, 80.0, 190.0, 10.0, 4, bpm, offset));
    EXPECT_FALSE(refineBpmAndGrid(empty, 80.0, 190.0, 120.0, 0.0, {}, bpm, offset));
    const TransientList list = onsets({});
    EXPECT_FALSE(refineBpmAndGrid(list, 80.0, 190.0, 0.0, 0.0, {}, bpm, offset));
    EXPECT_FALSE(refineBpmAndGrid(list, 80.0, 190.0, -5.0, 0.0, {}, bpm, offset));
    EXPECT_EQ(bpm, 97.0);
    EXPECT_EQ(offset, 13.0);
}

TEST(BpmDetection, RefineTakesTheBestMultipleOrFractionInRange)
{
    // Kicks at 120: given 80 (2/3 of it), 60 or 240, the refinement finds 120.
    const TransientList list = onsets({.bpm = 120.0, .phase = 200.0, .jitter = 3.0});
    for (double given : {80.0, 60.0, 90.0}) {
        double bpm = 0.0, offset = 0.0;
        ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 190.0, given, 0.0, {}, bpm, offset)) << given;
        EXPECT_NEAR(bpm, 120.0, 1e-9) << given;
    }
    // Out of range the multiple is not tried.
    double bpm = 0.0, offset = 0.0;
    ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 110.0, 60.0, 0.0, {}, bpm, offset));
    EXPECT_NE(bpm, 120.0);
}

TEST(BpmDetection, AFarReferenceKeepsTheGivenTempoAndItsOwnPhase)
{
    // Every candidate of 100 lies more than 20 BPM from 300 except none: all
    // weights are 0, so 100 stays, with the offset from its own score.
    const TransientList list = onsets({.bpm = 100.0, .phase = 123.0});
    double bpm = 0.0, offset = 0.0;
    ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 190.0, 100.0, 1000.0, {}, bpm, offset));
    EXPECT_EQ(bpm, 100.0);
    EXPECT_NEAR(offset, 123.0 - 10.0, 1e-6);

    // A near reference pulls the choice: kicks at 120 with a reference of 62
    // make 60 (weight 0.96^2... against 0) the only candidate with weight.
    const TransientList kicks = onsets({.bpm = 120.0, .phase = 50.0});
    ASSERT_TRUE(refineBpmAndGrid(kicks, 40.0, 190.0, 120.0, 62.0, {}, bpm, offset));
    EXPECT_EQ(bpm, 60.0);
}

TEST(BpmDetection, OnsetsOnBothSidesOfTheBeatBoundaryRefineToTheBoundary)
{
    // Kicks 3 ms before or 3 ms after every multiple of 500 ms, the side
    // drawn per beat: their phases are 497 and 3, the boundary between them
    // 0 (= 500).
    std::vector<double> times;
    std::mt19937 random(11);
    for (int beat = 1; beat <= 120; ++beat) times.push_back(beat * 500.0 + (random() % 2 ? -3.0 : 3.0));
    const TransientList list = listOf(times);
    // From either side of the boundary the refined offset lands within a few
    // ms of it (half a beat away would be 250).
    auto distanceToBoundary = [](double t) {
        const double phase = std::fmod(std::fmod(t, 500.0) + 500.0, 500.0);
        return std::min(phase, 500.0 - phase);
    };
    for (double start : {0.0, 2.0, 5.0, 496.0, 499.0}) {
        const double refined = weightedGridOffset(list, 120.0, start);
        EXPECT_LE(distanceToBoundary(refined), 3.0 + 1e-9) << start << " -> " << refined;
    }
    EXPECT_LT(distanceToBoundary(weightedGridOffset(list, 120.0, 0.0)), 0.5);
    double bpm = 0.0, offset = 0.0;
    ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 190.0, 120.0, 0.0, {}, bpm, offset));
    EXPECT_EQ(bpm, 120.0);
    EXPECT_LT(distanceToBoundary(offset + 10.0), 3.0) << offset;
}

TEST(BpmDetection, WeightedOffsetCountsOnlyOnsetsWithinASixtyFourthOfABeat)
{
    // Beat 500 ms: 1/64 beat = 7.8125 ms. Onsets at phases 100 and 104 (equal
    // weights around 102) and a far one at 300 that does not count.
    const TransientList list = listOf({100.0, 604.0, 1300.0});
    EXPECT_NEAR(weightedGridOffset(list, 120.0, 102.0), 102.0, 1e-9);
    // Nothing near: the offset as given; no tempo: likewise.
    EXPECT_EQ(weightedGridOffset(list, 120.0, 200.0), 200.0);
    EXPECT_EQ(weightedGridOffset(list, 0.0, 102.0), 102.0);
    EXPECT_EQ(weightedGridOffset(TransientList(), 120.0, 102.0), 102.0);
}

TEST(BpmDetection, TappedPhaseAveragesTheTapsTwentyMillisecondsEarly)
{
    int32_t beat = -1;
    EXPECT_EQ(tappedGridPhase(120.0, {}, beat), 0.0);
    EXPECT_EQ(beat, 0);
    // Taps at 1130, 1620, 2140 against a 500 ms grid from 1130: deviations
    // 0, -10, +10 -> mean 0; phase fmod(1130 - 20, 500) = 110; beat 2.
    EXPECT_NEAR(tappedGridPhase(120.0, {1130.0, 1620.0, 2140.0}, beat), 110.0, 1e-9);
    EXPECT_EQ(beat, 2);
    // A first tap at 10 ms: 10 - 20 wraps to 490; beat 0. Beat 5 -> 1.
    EXPECT_NEAR(tappedGridPhase(120.0, {10.0}, beat), 490.0, 1e-9);
    EXPECT_EQ(beat, 0);
    tappedGridPhase(120.0, {2600.0}, beat);
    EXPECT_EQ(beat, 1);
    // A tap before the start: the beat's remainder keeps its sign.
    tappedGridPhase(120.0, {-700.0}, beat);
    EXPECT_EQ(beat, -2);
}

TEST(BpmDetection, TappedPositionsChooseTheGridPhaseWithinAQuarterBeat)
{
    // Kicks on the beat (phase 0) and weaker snares half a beat later: taps
    // near the snares move the grid there; taps near the kicks keep it.
    std::vector<double> times;
    for (int beat = 0; beat < 120; ++beat) {
        times.push_back(beat * 500.0 + 30.0);
        if (beat % 2) times.push_back(beat * 500.0 + 280.0);
    }
    const TransientList list = listOf(times);
    double bpm = 0.0, offset = 0.0;
    ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 190.0, 120.0, 0.0, {}, bpm, offset));
    EXPECT_NEAR(std::fmod(offset + 10.0, 500.0), 30.0, 1e-6);
    // Taps at 2800, 3300, 3800 (+20 ms of lag): phase 280, beat 5 % 4 = 1.
    ASSERT_TRUE(refineBpmAndGrid(list, 80.0, 190.0, 120.0, 0.0, {2800.0 + 20.0, 3300.0 + 20.0, 3800.0 + 20.0},
                                 bpm, offset));
    EXPECT_NEAR(offset, 280.0 - 10.0 + 1 * 500.0, 1e-6);
}

// The estimator on the material the analysis hands it: the kicks of drum
// patterns at tempos across the default range, straight and with the usual
// faults of detected onsets. Detected onsets wander by a millisecond or more
// (the detector's envelope); that is what tells a tempo from its double,
// which folds perfectly regular onsets just as tightly. With every fault at
// once one tempo in twenty may go to its double.
TEST_F(DefaultRange, FindsTheTempoOfStraightSwungJitteredAndGappyPatterns)
{
    const double tempos[] = {80.0, 87.5, 93.0, 100.0, 105.0, 112.0, 118.0, 122.5, 126.0, 128.0,
                             133.0, 140.0, 145.0, 150.0, 160.0, 168.0, 174.0, 180.0, 186.0, 190.0};
    struct Variant {
        const char* name;
        Pattern pattern;
        int atLeast; // of 20
    } variants[] = {
        {"straight", {.jitter = 1.0}, 20},
        {"swung", {.swing = 2.0 / 3.0, .jitter = 1.0}, 20},
        {"jittered", {.jitter = 4.0}, 20},
        {"missing", {.jitter = 2.0, .missing = 0.2}, 20},
        {"extra", {.jitter = 2.0, .extra = 0.3}, 20},
        {"everything", {.swing = 2.0 / 3.0, .jitter = 3.0, .missing = 0.1, .extra = 0.2}, 19},
    };
    for (const Variant& variant : variants) {
        int right = 0;
        for (double tempo : tempos) {
            Pattern p = variant.pattern;
            p.bpm = tempo;
            p.phase = 37.0 + tempo;
            p.seed = unsigned(tempo * 10);
            const TransientList list = onsets(p);
            double bpm = 0.0, offset = 0.0;
            ASSERT_TRUE(detectBpm(false, list, bpm, offset)) << variant.name << " " << tempo;
            if (std::fabs(bpm - tempo) <= 0.5) ++right;
            else if (variant.atLeast == 20) ADD_FAILURE() << variant.name << ": " << tempo << " detected as " << bpm;
        }
        EXPECT_GE(right, variant.atLeast) << variant.name;
    }
}

} // namespace BpmDetectionTest

namespace BpmDetectionTest {

// Kicks on every beat fold into one phase at twice their tempo too; where
// that double lies in the range, the tempo a DJ counts (the slower) wins,
// while kicks that really fall on every beat of the faster tempo keep it.
TEST_F(DefaultRange, OfATempoAndItsDoubleInRangeTheOneTheKicksMarkWins)
{
    struct Case {
        double bpm;
        double jitter;
    } cases[] = {{95.0, 0.0}, {95.0, 3.0}, {82.0, 0.0}, {90.0, 2.0}, {168.0, 3.0}, {190.0, 0.0}, {180.0, 2.0}};
    for (const Case& c : cases) {
        const TransientList list = onsets({.bpm = c.bpm, .phase = 137.0, .jitter = c.jitter, .seed = 7});
        double bpm = 0.0, offset = 0.0;
        ASSERT_TRUE(detectBpm(false, list, bpm, offset)) << c.bpm;
        EXPECT_NEAR(bpm, c.bpm, 0.5) << c.bpm << " jitter " << c.jitter;
    }
}

// A click track gives the low band nothing (no bass in a click): its tempo
// is read from the high band. A low band with kicks keeps the tempo even
// where the high band's hats are many more.
TEST(BpmDetection, TheTempoOnsetsAreTheLowBandUnlessItHoldsTooFewBesideTheHighBand)
{
    TransientList markers[TransientList::kBands];
    markers[TransientList::kHigh] = onsets({.bpm = 124.0});
    EXPECT_EQ(&tempoOnsets(markers), &markers[TransientList::kHigh]);
    markers[TransientList::kLow] = listOf({1000.0, 2000.0, 3000.0});
    EXPECT_EQ(&tempoOnsets(markers), &markers[TransientList::kHigh]);
    markers[TransientList::kLow] = onsets({.bpm = 124.0, .missing = 0.5});
    EXPECT_EQ(&tempoOnsets(markers), &markers[TransientList::kLow]);
    // Both empty: the low band, which the callers refuse as empty.
    TransientList none[TransientList::kBands];
    EXPECT_EQ(&tempoOnsets(none), &none[TransientList::kLow]);
}

} // namespace BpmDetectionTest
