// The lo-fi engine: the clock and grid its knobs give, the dither (the same
// on both channels with opposite signs, from the LCG), the hold instants of
// the two channels with and without spread, the group form's mapping, the
// 2 Hz high-pass on a constant input, and the dry/wet crossfade.
#include "libs/fxcore/LoFiHandImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "libs/gp/FloatMode.h"

namespace {

using Hcy::FXCORE::LoFiHandImpl;

struct Setting {
    float rate = 0.5f, smooth = 0.0f, bits = 0.0f, dryWet = 1.0f;
    int spread = 0, on = 1;
};

void apply(LoFiHandImpl& e, const Setting& s, bool group = false, float groupKnob = 0.0f)
{
    e.reset(44100.0f);
    e.setMode(group ? 1.0f : 0.0f);
    if (group) {
        e.setKnob(0, groupKnob);
        e.setButton(0, float(s.on));
    } else {
        e.setKnob(1, s.rate);
        e.setKnob(2, s.smooth);
        e.setKnob(3, s.bits);
        e.setKnob(4, s.dryWet);
        e.setButton(1, float(s.spread));
        e.setButton(4, float(s.on));
    }
    e.prepare();
}

class LoFiHandImplTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(LoFiHandImplTest, RateAndBitKnobsGiveTheirClockAndGrid)
{
    const struct {
        float rate, hz, increment, boost, enable;
    } rates[] = {{0.0f, 32100.0f, 0.7279f, 1.0f, 0.0f}, {0.5f, 1787.0f, 0.0405f, 1.0f, 1.0f}, {1.0f, 99.5f, 0.002256f, 1.903f, 1.0f}};
    for (const auto& c : rates) {
        LoFiHandImpl e;
        apply(e, {.rate = c.rate});
        EXPECT_NEAR(e.clockHz(), c.hz, c.hz * 2e-3) << c.rate;
        EXPECT_NEAR(e.clockIncrement(), c.increment, c.increment * 3e-3) << c.rate;
        EXPECT_NEAR(e.boost(), c.boost, 2e-3f) << c.rate;
        EXPECT_EQ(e.ramps().value(LoFiHandImpl::RateEnable), c.enable) << c.rate;
    }
    const struct {
        float bits, q, level;
    } grids[] = {{0.0f, 2048.0f, 1.0f}, {0.5f, 40.9f, 1.0f}, {0.8f, 3.89f, 0.75f}, {1.0f, 0.81f, 0.25f}};
    for (const auto& c : grids) {
        LoFiHandImpl e;
        apply(e, {.bits = c.bits});
        EXPECT_NEAR(e.quantiserScale(), c.q, c.q * 3e-3) << c.bits;
        EXPECT_NEAR(e.levelGain(), c.level, 1e-5f) << c.bits;
        // Mid-rise: every level an odd multiple of 1 / (2 Q).
        for (float x : {-0.93f, -0.2f, 0.0f, 0.013f, 0.5f, 0.999f}) {
            const double k = double(e.quantise(x)) * 2.0 * e.quantiserScale();
            EXPECT_NEAR(k, std::round(k), 2e-3) << c.bits << " " << x;
            EXPECT_EQ(int64_t(std::round(k)) % 2 != 0, true) << c.bits << " " << x;
            EXPECT_LE(std::fabs(e.quantise(x) - x), 0.5f / e.quantiserScale() + 1e-6f);
        }
    }
    LoFiHandImpl e;
    apply(e, {});
    EXPECT_NEAR(e.release(), 0.0039294f, 1e-7f);
    // 1e30 through the grid: rounded in float, no integer overflow.
    EXPECT_TRUE(std::isfinite(e.quantise(1e30f)));
    EXPECT_NEAR(e.quantise(1e30f) / 1e30f, 1.0f, 1e-6f);
}

// Identical input on both sides: the crushed channels differ by exactly
// twice the dither, which comes from the LCG's sequence.
TEST_F(LoFiHandImplTest, DitherIsEqualAndOppositeFromTheGenerator)
{
    LoFiHandImpl e;
    apply(e, {.rate = 0.0f, .bits = 0.6f});
    e.setKnob(1, 0.0f);
    uint32_t state = 0;
    state = state * 1103515245u + 12345u; // prepare's frame
    float envelope = e.envelope();
    int nonZero = 0;
    for (int n = 0; n < 2000; ++n) {
        const float x = 0.3f * std::sin(float(n) * 0.05f);
        float l = x, r = x;
        e.process(&l, &r, 1);
        state = state * 1103515245u + 12345u;
        const float noise = float(int32_t(state)) * 4.6567e-10f;
        const float u = std::fabs(x);
        envelope += (u > envelope ? 0.693147f : e.release()) * (u - envelope) + 1e-18f;
        const float D = envelope * noise * 0.25f / e.quantiserScale();
        ASSERT_NEAR(e.lastDither(), D, 1e-6f * std::fabs(D) + 1e-12f) << n;
        nonZero += e.lastDither() != 0.0f;
    }
    EXPECT_GT(nonZero, 1900);
}

// With spread the right channel takes its held values half a clock period
// after the left; without, at the same frames.
TEST_F(LoFiHandImplTest, SpreadMovesTheRightHoldHalfAPeriod)
{
    for (const int spread : {0, 1}) {
        LoFiHandImpl e;
        apply(e, {.rate = 0.5f, .spread = spread});
        std::vector<int> changesL, changesR;
        float lastL = 0.0f, lastR = 0.0f;
        for (int n = 0; n < 4000; ++n) {
            const float x = 0.2f + float(n) * 1e-4f; // rising: every new hold differs
            float l = x, r = x;
            e.process(&l, &r, 1);
            // The high-pass output moves every frame; the stairs show in its
            // jumps.
            if (n > 2 && std::fabs(l - lastL) > 1e-3f) changesL.push_back(n);
            if (n > 2 && std::fabs(r - lastR) > 1e-3f) changesR.push_back(n);
            lastL = l;
            lastR = r;
        }
        ASSERT_GT(changesL.size(), 50u);
        ASSERT_EQ(changesL.size(), changesR.size());
        const double period = 1.0 / e.clockIncrement();
        for (size_t i = 5; i < changesL.size() - 5; ++i) {
            const double apart = double(changesR[i]) - double(changesL[i]);
            const double expected = spread ? period / 2.0 : 0.0;
            ASSERT_NEAR(std::fabs(apart), expected, 1.01) << spread << " hold " << i;
        }
    }
}

TEST_F(LoFiHandImplTest, GroupFormMapsOneKnob)
{
    EXPECT_NEAR(LoFiHandImpl::groupRate(0.0f), 0.0f, 1e-7f);
    EXPECT_NEAR(LoFiHandImpl::groupRate(1.0f / 1.9f), 0.5f, 1e-6f);
    EXPECT_NEAR(LoFiHandImpl::groupRate(1.0f), 0.095f, 1e-6f);
    EXPECT_EQ(LoFiHandImpl::groupBits(0.5f), 0.5f);
    EXPECT_EQ(LoFiHandImpl::groupBits(1.0f), 0.8f);
    LoFiHandImpl e;
    apply(e, {}, true, 1.0f / 1.9f);
    EXPECT_NEAR(e.ramps().value(LoFiHandImpl::Rate), 0.5f, 1e-6f);
    EXPECT_NEAR(e.ramps().value(LoFiHandImpl::Bits), 1.0f / 1.9f, 1e-6f);
    EXPECT_EQ(e.ramps().value(LoFiHandImpl::Smoothing), 0.0f);
    EXPECT_EQ(e.ramps().value(LoFiHandImpl::DryWet), 1.0f);
    EXPECT_EQ(e.spreadOffset(), 5.0f);
    EXPECT_EQ(e.storedKnob(1), 1.0f / 1.9f);
}

// A constant input is pulled to 0 by the 2 Hz high-pass; D/W 0.5 gives
// half the input and half the processed signal.
TEST_F(LoFiHandImplTest, HighPassRemovesAConstantAndDryWetCrossfades)
{
    LoFiHandImpl e;
    apply(e, {.rate = 0.3f, .bits = 0.2f});
    std::vector<float> l(88200, 0.5f), r(88200, 0.5f);
    e.process(l.data(), r.data(), uint32_t(l.size()));
    EXPECT_GT(l[10], 0.3f);
    EXPECT_LT(std::fabs(l.back()), 0.005f);
    EXPECT_LT(std::fabs(r.back()), 0.005f);

    LoFiHandImpl full, half;
    apply(full, {.rate = 0.4f, .bits = 0.5f, .dryWet = 1.0f});
    apply(half, {.rate = 0.4f, .bits = 0.5f, .dryWet = 0.5f});
    for (int n = 0; n < 4000; ++n) {
        const float x = 0.4f * std::sin(float(n) * 0.013f);
        float fl = x, fr = x, hl = x, hr = x;
        full.process(&fl, &fr, 1);
        half.process(&hl, &hr, 1);
        ASSERT_NEAR(hl, 0.5f * x + 0.5f * fl, 1e-6f) << n;
    }
}
