// The tone engines' fast arithmetic against the maths library in double:
// each form within its stated accuracy over the range the engines use, the
// table forms at and between their points, the table reader's edges, and
// the exponent's hold for arguments far outside (NaN included).
#include "libs/fxcore/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/gp/FloatMode.h"

using namespace Hcy::FXCORE::FastMath;

namespace {

// The largest relative error of f against g over [from, to].
template <class F, class G>
double worstRelative(F f, G g, double from, double to, int points = 20001)
{
    double worst = 0.0;
    for (int i = 0; i < points; ++i) {
        const double x = from + (to - from) * i / (points - 1);
        worst = std::max(worst, std::fabs(double(f(float(x))) / g(x) - 1.0));
    }
    return worst;
}

template <class F, class G>
double worstAbsolute(F f, G g, double from, double to, int points = 20001)
{
    double worst = 0.0;
    for (int i = 0; i < points; ++i) {
        const double x = from + (to - from) * i / (points - 1);
        worst = std::max(worst, std::fabs(double(f(float(x))) - g(x)));
    }
    return worst;
}

class FastMathTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(FastMathTest, EachFormIsWithinItsAccuracy)
{
    const auto exp2d = [](double x) { return std::exp2(x); };
    const struct {
        const char* name;
        double worst, bound;
    } cases[] = {
        {"exp2c", worstRelative(exp2c, exp2d, -20.0, 20.0), 2e-4},
        {"exp2q", worstRelative(exp2q, exp2d, -20.0, 20.0), 3e-3},
        {"exp2T", worstRelative(exp2T, exp2d, -20.0, 20.0), 2e-6},
        {"log2T", worstAbsolute(log2T, [](double x) { return std::log2(x); }, 1e-4, 1e4), 2e-6},
        {"sqrtT", worstRelative(sqrtT, [](double x) { return std::sqrt(x); }, 1e-4, 1e4), 4e-6},
        {"sinP", worstAbsolute(sinP, [](double x) { return std::sin(x); }, 0.0, M_PI), 3e-4},
        {"cosP", worstAbsolute(cosP, [](double x) { return std::cos(x); }, 0.0, M_PI), 5e-4},
        {"tanT", worstRelative(tanT, [](double x) { return std::tan(x); }, 1e-3, 0.5), 2e-3},
        {"sinhQ", worstRelative(sinhQ, [](double x) { return std::sinh(x); }, 0.1, 3.0), 2.5e-2}, // the quadratic exp2 twice, differenced
    };
    for (const auto& c : cases) EXPECT_LT(c.worst, c.bound) << c.name;
    EXPECT_NEAR(noteHz(0.0f), 8.17742f, 1e-5f);
    EXPECT_NEAR(noteHz(69.0f), 440.0f, 0.5f);
    // Whole powers of two are exact in every exponential.
    for (int n = -20; n <= 20; ++n)
        for (auto f : {exp2c, exp2q, exp2T}) EXPECT_FLOAT_EQ(f(float(n)), std::ldexp(1.0f, n)) << n;
}

TEST_F(FastMathTest, FarOutsideArgumentsStayFiniteAndTablesAreReadAtTheirEdges)
{
    for (const float x : {1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
        for (auto f : {exp2c, exp2q, exp2T, log2T, sqrtT}) EXPECT_TRUE(std::isfinite(f(x))) << x;
    }
    EXPECT_FLOAT_EQ(log2T(0.0f), -126.0f);
    // Points 0 and 1021 of the tables are 2^-0.5 .. 2^0.5 and log2 1 .. 2.
    EXPECT_FLOAT_EQ(exp2Table()[0], float(std::sqrt(0.5)));
    EXPECT_FLOAT_EQ(exp2Table()[kTablePoints - 1], float(std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(log2Table()[kTablePoints - 1], 1.0f);
    // lookup: (N - 1) v, the index (x - 0.5) rounded; outside, the last point.
    const float t[4] = {0.0f, 10.0f, 20.0f, 40.0f};
    EXPECT_FLOAT_EQ(lookup(t, 4, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(lookup(t, 4, 0.5f), 15.0f);
    EXPECT_FLOAT_EQ(lookup(t, 4, 0.9f), 34.0f);
    EXPECT_FLOAT_EQ(lookup(t, 4, 1.0f), 40.0f);
    EXPECT_FLOAT_EQ(lookup(t, 4, 3.0f), 40.0f);
    EXPECT_FLOAT_EQ(lookup(t, 4, -1.0f), 40.0f);
}
