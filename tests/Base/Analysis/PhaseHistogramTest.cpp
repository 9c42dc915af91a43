#include "Base/Analysis/PhaseHistogram.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base/Analysis/TransientList.h"

namespace PhaseHistogramTest {

TransientList listOf(const std::vector<double>& times)
{
    TransientList list;
    list.resize(int32_t(times.size()));
    for (size_t i = 0; i < times.size(); ++i) list[int32_t(i)] = times[i];
    return list;
}

TEST(PhaseHistogram, InterpolatesCircularlyAndDerivesPeakMeanAndVariance)
{
    PhaseHistogram h(4);
    EXPECT_EQ(h.peakIndex(), -1);
    EXPECT_EQ(h.variance(), 0.0);
    h.add(0, 0.0);
    h.add(0, 0.0);
    EXPECT_EQ(h.peakIndex(), 0);
    EXPECT_EQ(h.mean(), 0.5);
    EXPECT_EQ(h.variance(), 0.75); // (1.5^2 + 3 x 0.5^2) / 4
    // The last bin's neighbour is the first.
    h.add(3, 0.25);
    EXPECT_EQ(h.bin(3), 0.75);
    EXPECT_EQ(h.bin(0), 2.25);
    EXPECT_EQ(h.sum(), 3.0);
    // The first of equal maxima.
    PhaseHistogram tie(4);
    tie.add(1, 0.5);
    EXPECT_EQ(tie.peakIndex(), 1);
    EXPECT_EQ(tie.peakValue(), 0.5);
}

TEST(PhaseHistogram, AccumulatesTheRangeOfTheList)
{
    const TransientList list = listOf({0.0, 250.0, 1000.0, 1125.0, 2000.0});
    struct Case {
        int32_t start, length;
        double sum;
    } cases[] = {
        {0, -1, 5.0}, {1, 2, 2.0}, {3, 10, 2.0}, {-4, 1, 1.0}, {5, -1, 0.0}, {9, 3, 0.0}, {2, 0, 0.0},
    };
    for (const Case& c : cases) {
        PhaseHistogram h(8);
        accumulatePhases(1000.0, 0.0, list, c.start, c.length, h);
        EXPECT_EQ(h.sum(), c.sum) << c.start << "+" << c.length;
    }
    // Period 1000, 8 bins: 0, 1000, 2000 in bin 0; 250 in bin 2; 1125 in 1.
    PhaseHistogram h(8);
    accumulatePhases(1000.0, 0.0, list, 0, -1, h);
    EXPECT_EQ(h.bin(0), 3.0);
    EXPECT_EQ(h.bin(1), 1.0);
    EXPECT_EQ(h.bin(2), 1.0);
}

TEST(PhaseHistogram, ScoreTakesTheTighterHistogramAndItsPhase)
{
    PhaseHistogram out(8);
    double offset = -1.0;
    // Onsets on a bin of the plain histogram: it wins, offset at the onsets.
    const TransientList onBin = listOf({250.0, 1250.0, 2250.0});
    const double plain = phaseScore(onBin, 0, -1, 1000.0, out, offset);
    EXPECT_GT(plain, 0.0);
    EXPECT_EQ(offset, 250.0);
    EXPECT_EQ(out.peakIndex(), 2);
    // Onsets on a bin boundary of the plain histogram pile up in one bin of
    // the shifted one; the offset is still the onsets' phase.
    const TransientList onEdge = listOf({62.5, 1062.5, 2062.5});
    EXPECT_EQ(phaseScore(onEdge, 0, -1, 1000.0, out, offset), plain);
    EXPECT_EQ(offset, 62.5);
    EXPECT_EQ(out.peakIndex(), 1);
    // Just before the end of the period: the shifted bin 0 wraps back.
    const TransientList atEnd = listOf({937.5, 1937.5});
    phaseScore(atEnd, 0, -1, 1000.0, out, offset);
    EXPECT_EQ(offset, 937.5);
    // A window without onsets scores 0, has no peak, offset 0.
    EXPECT_EQ(phaseScore(onBin, 3, 5, 1000.0, out, offset), 0.0);
    EXPECT_EQ(out.peakIndex(), -1);
    EXPECT_EQ(offset, 0.0);
}

} // namespace PhaseHistogramTest
