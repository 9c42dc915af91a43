#include "libs/fxcore/TapeEchoRE201.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Hcy::FXCORE::TapeEcho::RE201;

} // namespace

TEST(TapeEchoRE201, CurvePassesEveryMeasuredRowAndRisesWithoutOvershoot)
{
    const std::unique_ptr<double[]> curve = RE201::curve();
    const struct {
        int index;
        double value;
    } rows[] = {{0, -0.99727}, {64, -0.95828}, {128, -0.44184}, {144, -0.10564}, {160, 0.24902},
                {192, 0.77353}, {224, 0.95628}, {254, 0.98974}, {255, 0.98974}};
    for (const auto& row : rows) EXPECT_NEAR(curve[row.index], row.value, 1e-12) << row.index;
    for (int i = 1; i < RE201::kEntries; ++i) {
        ASSERT_GE(curve[i], curve[i - 1]) << i;
        // Between two rows the curve stays between their values: the flat
        // top (224 .. 254) never bulges above 0.98974.
        ASSERT_LE(curve[i], 0.98974 + 1e-12) << i;
        ASSERT_GE(curve[i], -0.99727 - 1e-12) << i;
    }
    // It crosses zero near 148.7.
    int above = 0;
    while (curve[above] < 0.0) ++above;
    const double zero = above - curve[above] / (curve[above] - curve[above - 1]);
    EXPECT_NEAR(zero, 148.7, 0.2);
}

TEST(TapeEchoRE201, PreparedAtTheTapeEchosOperatingPoint)
{
    RE201 table;
    table.prepare(true, 0.581f, 1.0f, 0.0f, true);
    EXPECT_EQ(table.size(), 256);
    EXPECT_EQ(table.operatingIndex(), 149);
    EXPECT_NEAR(table.operatingFraction(), -0.264f, 1e-4f);
    // The bias is the curve at 0.581 x 256 = 148.736, read linearly: the
    // table's values count from it, so the operating point reads 0.
    const std::unique_ptr<double[]> curve = RE201::curve();
    const double m = curve[148] + 0.736 * (curve[149] - curve[148]);
    EXPECT_NEAR(table.bias(), m, 1e-6);
    EXPECT_NEAR(m, 0.0, 0.01);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(table.table()[i].value, curve[i] - m, 1e-6) << i;
        const double slope = i < 255 ? curve[i + 1] - curve[i] : curve[255] - curve[254];
        EXPECT_NEAR(table.table()[i].slope, slope, 1e-6) << i;
    }
    EXPECT_NEAR(table.table()[148].value + 0.736f * table.table()[148].slope, 0.0f, 1e-6f);
}
