/*
 * These tests hold the timecode filter blocks and their tangent helpers against closed-form
 * mathematics. The first designs a filter by the exact route, by the fast route where there is one
 * and in a four-lane form, drives each with a sine and compares the measured gain with the
 * analogue formula. The second checks the tangents those cut-offs rest on, and the third feeds
 * noise to cut-offs around and above half the rate. A filter carries state from step to step, so
 * each is designed before its first step and fed samples in order.
 */
#include "Base/Audio/Timecode/TimecodeFilters.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeFilters;
using TimecodeFilterBlocks = TimecodeTest::AudioModeTest;

// The analogue Butterworth magnitude at the frequency the bilinear
// transform maps f to, for a cut-off pre-warped the same way.
double analogueGain(double f, double fc, double rate, int order, Pass pass)
{
    // The bilinear transform squeezes the whole analogue axis below half the rate, so both
    // frequencies go through the same tangent before they are compared. At f = fc the ratio is 1
    // and the gain 1 / sqrt(2) = 0.707 for either pass and any order.
    const double fa = std::tan(std::numbers::pi * f / rate);
    const double fca = std::tan(std::numbers::pi * fc / rate);
    const double ratio = pass == Pass::Low ? fa / fca : fca / fa;
    return 1.0 / std::sqrt(1.0 + std::pow(ratio, 2 * order));
}

// Measured gain of a filter step on a sine: rms out over rms in after
// the filter settled.
template <typename Step>
double measuredGain(double f, double rate, Step step)
{
    // At 44100 Hz this is 8820 samples to settle and 8820 to measure. The lowest sine used is 50
    // Hz (200 Hz x 0.25), which still fits ten cycles into the window, so a partial cycle cannot
    // skew the ratio.
    const int32_t settle = int32_t(rate * 0.2), measure = int32_t(rate * 0.2);
    double in2 = 0.0, out2 = 0.0;
    for (int32_t i = 0; i < settle + measure; ++i) {
        const float x = float(std::sin(2.0 * std::numbers::pi * f * i / rate));
        const float y = step(x);
        if (i >= settle) {
            in2 += double(x) * x;
            out2 += double(y) * y;
        }
    }
    return std::sqrt(out2 / in2);
}

TEST_F(TimecodeFilterBlocks, EachBlockMatchesItsAnalogueResponse)
{
    struct Case {
        const char* what;
        int order;
        Pass pass;
        double fc;
        double rate;
    };
    const Case cases[] = {
        {"one-pole low-pass", 1, Pass::Low, 200.0, 44100.0},
        {"one-pole low-pass near Nyquist", 1, Pass::Low, 15000.0, 44100.0},
        {"second-order low-pass", 2, Pass::Low, 800.0, 44100.0},
        {"second-order high-pass", 2, Pass::High, 2500.0, 48000.0},
        {"fourth-order low-pass", 4, Pass::Low, 1100.0, 96000.0},
    };
    for (const Case& c : cases) {
        for (double ratio : {0.25, 0.5, 1.0, 2.0, 4.0}) {
            const double f = c.fc * ratio;
            // Near half the rate the warped frequency runs towards infinity. For the 15000 Hz case
            // the limit is 19845 Hz, so 30000 and 60000 Hz are left out and 3750, 7500 and 15000
            // Hz remain.
            if (f >= c.rate * 0.45) continue;
            SCOPED_TRACE(testing::Message() << c.what << " at " << f << " Hz");
            const double expected = analogueGain(f, c.fc, c.rate, c.order, c.pass);
            // An rms ratio is not negative, so -1 in `fast` marks a filter without a fast design;
            // the one-pole branch leaves it so and its check is skipped.
            double exact = 0.0, fast = -1.0, lanes = -1.0;
            if (c.order == 1) {
                OnePole p;
                p.design(c.fc, c.rate);
                exact = measuredGain(f, c.rate, [&](float x) { return p.step(x); });
                FourLaneOnePole four;
                // Lane 2 is measured between lanes cut at 10 Hz. Mixed-up lanes would show at
                // once: a 200 Hz sine passes a 10 Hz one-pole at about 0.05 instead of 0.707.
                const float cuts[4] = {float(c.fc), 10.0f, float(c.fc), 10.0f};
                four.design(cuts, float(c.rate));
                lanes = measuredGain(f, c.rate, [&](float x) {
                    alignas(16) float in[4] = {x, x, x, x}, out[4];
                    four.step(in, out);
                    return out[2];
                });
            } else if (c.order == 2) {
                Butterworth2 b, t;
                b.design(c.fc, c.rate, c.pass);
                t.designFast(float(c.fc), float(c.rate), c.pass);
                exact = measuredGain(f, c.rate, [&](float x) { return b.step(x); });
                fast = measuredGain(f, c.rate, [&](float x) { return t.step(x); });
                FourLaneBiquad four;
                // Every lane its own cut-off; lane 1 is the one measured.
                const float cuts[4] = {float(c.fc) * 0.5f, float(c.fc), float(c.fc) * 2.0f, 100.0f};
                four.designFast(cuts, float(c.rate), c.pass);
                lanes = measuredGain(f, c.rate, [&](float x) {
                    alignas(16) float in[4] = {x, x, x, x}, out[4];
                    four.step(in, out);
                    return out[1];
                });
            } else {
                Butterworth4Low b, t;
                b.design(c.fc, c.rate);
                t.designFast(float(c.fc), float(c.rate));
                exact = measuredGain(f, c.rate, [&](float x) { return b.step(x); });
                fast = measuredGain(f, c.rate, [&](float x) { return t.step(x); });
                FourLaneLow4 four;
                const float cuts[4] = {float(c.fc), float(c.fc), 50.0f, 5000.0f};
                four.designFast(cuts, float(c.rate));
                lanes = measuredGain(f, c.rate, [&](float x) {
                    alignas(16) float in[4] = {x, x, x, x}, out[4];
                    four.step(in, out);
                    return out[0];
                });
            }
            // 2 % of the gain, or 0.002 absolute deep in the stop band.
            const double tolerance = std::max(0.02 * expected, 0.002);
            // The relative limit rules while the gain is above 0.1. The fourth-order filter at
            // four times its cut-off has a gain near 0.0038, where 2 % would be far too tight and
            // 0.002 applies.
            EXPECT_NEAR(exact, expected, tolerance);
            if (fast >= 0.0) {
                EXPECT_NEAR(fast, expected, tolerance); // table tangent
            }
            EXPECT_NEAR(lanes, expected, tolerance);
        }
    }
}

TEST_F(TimecodeFilterBlocks, TangentsFromTheTableAndTheRationalForm)
{
    for (double angle = 0.0; angle < std::numbers::pi * 8.0 / 17.0; angle += 0.001) {
        const double exact = std::tan(angle);
        // The table's step is 1/5215 rad: its error is the slope times half a step.
        const double tableError = (1.0 + exact * exact) * 0.5 / kTanTableScale;
        // The slope of the tangent is 1 + tan². At 1 rad that is 3.43, which gives an allowed
        // error of about 0.00033; the extra 1 % covers the curvature within half a step.
        EXPECT_NEAR(tableTan(angle), exact, tableError * 1.01) << angle;
        EXPECT_NEAR(rationalTan(float(angle)), exact, 2e-6 * std::max(1.0, exact)) << angle;
        const float angles[4] = {float(angle), float(angle) * 0.5f, 0.1f, float(angle) * 0.25f};
        float out[4];
        rationalTan4(angles, out);
        EXPECT_NEAR(out[0], exact, 2e-6 * std::max(1.0, exact));
        // Lane 1 gets half the angle, at most 0.74 rad, where the tangent stays below 1 and the
        // plain absolute limit is enough.
        EXPECT_NEAR(out[1], std::tan(angles[1]), 2e-6);
    }
    // Entry rint(angle x 5215.189) & 0x1FFF.
    EXPECT_DOUBLE_EQ(tableTan(1.0), std::tan(std::rint(5215.189) / kTanTableScale));
}

TEST_F(TimecodeFilterBlocks, CutOffsAtOrAboveHalfTheRateStayStable)
{
    // The carrier high-pass is asked for up to 18 kHz and, while the
    // signal's presence builds up, 12 kHz: at 22050 Hz both lie above half
    // the rate, where the tangent runs past pi / 2.
    for (float rate : {22050.0f, 32000.0f}) {
        // Half of 22050 is 11025, so all three cut-offs lie above it. At 32000 Hz the 12000 Hz one
        // lies below half the rate and serves as the ordinary case.
        for (float fc : {12000.0f, 18000.0f, 30000.0f}) {
            SCOPED_TRACE(testing::Message() << fc << " Hz at " << rate);
            FourLaneBiquad fast;
            const float cuts[4] = {fc, fc, fc, fc};
            fast.designFast(cuts, rate, Pass::High);
            Butterworth2 table;
            table.designFast(fc, rate, Pass::High);
            FourLaneLow4 low;
            low.designFast(cuts, rate);
            uint32_t noise = 1;
            double peak = 0.0, peakTable = 0.0, peakLow = 0.0;
            for (int32_t i = 0; i < int32_t(rate); ++i) {
                // A linear congruential generator that relies on unsigned wrap-around; with its
                // fixed seed each run gets the same noise. The upper 24 bits, less 2^23 and
                // divided by 2^23, give samples from -1 up to just below 1.
                noise = noise * 1664525u + 1013904223u;
                const float x = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
                alignas(16) float in[4] = {x, x, x, x}, out[4], outLow[4];
                fast.step(in, out);
                low.step(in, outLow);
                peak = std::max(peak, double(std::fabs(out[0])));
                peakTable = std::max(peakTable, double(std::fabs(table.step(x))));
                peakLow = std::max(peakLow, double(std::fabs(outLow[0])));
            }
            EXPECT_TRUE(std::isfinite(peak) && peak < 4.0) << peak;
            EXPECT_TRUE(std::isfinite(peakLow) && peakLow < 4.0) << peakLow;
            // The table form reads the limited cut-off, not a wrapped one
            // near 0 that would let everything through.
            EXPECT_LT(peakTable, 4.0);
            // The expected gain is worked out from the limited cut-off, not the requested one,
            // because that is what the design uses. A cut-off wrapped to near 0 would pass the
            // 1000 Hz sine at a gain near 1.
            const double limited = analogueGain(1000.0, limitCutoff(fc, rate), rate, 2, Pass::High);
            Butterworth2 t2;
            t2.designFast(fc, rate, Pass::High);
            EXPECT_NEAR(measuredGain(1000.0, rate, [&](float x) { return t2.step(x); }), limited, 0.002);
        }
    }
}

} // namespace
