/*
 * Measures the real gain of the four-lane one-pole filters with sines and checks it in decibels.
 * Each test sets coefficients, wraps a filter call in a lambda and hands it to the gain helper,
 * which feeds one frequency per lane and returns one gain per lane. The expected values are either
 * the corner's half-power figure or the bilinear transfer functions evaluated in double. The
 * lambdas hold the filter by reference, so its state carries on from sample to sample and is still
 * there after the measurement.
 */
#include "libs/fxcore/OnePole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using TestSupport::sineAmplitude;
using TestSupport::toDb;

constexpr double kRate = 44100.0;

// Runs four lanes of sines (lane k at hz[k]) through `filter` and returns
// each lane's gain in dB.
template <class Filter>
std::vector<double> laneGains(const double (&hz)[4], Filter filter)
{
    // The first half second is left out so that the filter's start-up transient does not colour
    // the result. The remaining 22050 samples hold whole cycles of the probes used here, for
    // example 50 cycles at 100 Hz.
    const size_t frames = 44100, settle = 22050;
    std::vector<float> out[4];
    for (auto& o : out) o.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The aligned load and store below require 16-byte addresses.
        alignas(16) float in[4];
        for (int k = 0; k < 4; ++k) in[k] = float(0.5 * std::sin(2.0 * M_PI * hz[k] * double(i) / kRate));
        alignas(16) float y[4];
        _mm_store_ps(y, filter(_mm_load_ps(in)));
        for (int k = 0; k < 4; ++k) out[k][i] = y[k];
    }
    std::vector<double> gains;
    for (int k = 0; k < 4; ++k) gains.push_back(toDb(sineAmplitude(out[k].data(), settle, frames, hz[k], kRate) / 0.5));
    return gains;
}

// The bilinear one-poles in double.
double lowPassDb(double g, double hz)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    // At 0 Hz z1 is 1 and this gives 2g / 2g, unity gain.
    return toDb(std::abs(g * (1.0 + z1) / ((1.0 + g) + (g - 1.0) * z1)));
}
double highPassDb(double g, double hz)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    // The numerator vanishes at 0 Hz, so probes must lie above it for a finite decibel value.
    return toDb(std::abs((1.0 - z1) / ((1.0 + g) + (g - 1.0) * z1)));
}

} // namespace

TEST(OnePole, TheLowPassIsThreeDecibelsDownAtItsCornerInEachLane)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    const double corners[4] = {40.0, 440.0, 5000.0, 16000.0};
    OnePoleCoefficients lp;
    // The setr form puts its first argument in lane 0, which keeps lane k on corners[k].
    lp.set(_mm_setr_ps(onePoleG(40.0f, 44100.0f), onePoleG(440.0f, 44100.0f), onePoleG(5000.0f, 44100.0f),
                       onePoleG(16000.0f, 44100.0f)));
    OnePolePair filter;
    const std::vector<double> gains = laneGains(corners, [&](__m128 x) { return filter.lowPass(x, lp); });
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(gains[k], -3.0103, 0.01) << corners[k];
}

TEST(OnePole, ThePairHighPassesTheLowPassOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Lanes: the high-pass corner alone, the low-pass corner, and two points
    // where both filters act.
    const float lpHz = 6000.0f, hpHz = 300.0f;
    const double probes[4] = {300.0, 6000.0, 1200.0, 100.0};
    OnePoleCoefficients lp, hp;
    lp.set(_mm_set1_ps(onePoleG(lpHz, 44100.0f)));
    hp.set(_mm_set1_ps(onePoleG(hpHz, 44100.0f)));
    OnePolePair filter;
    const std::vector<double> gains = laneGains(probes, [&](__m128 x) { return filter.process(x, lp, hp); });
    const double gl = std::tan(M_PI * lpHz / kRate), gh = std::tan(M_PI * hpHz / kRate);
    // The filters run in series, so their decibel gains add.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(gains[k], lowPassDb(gl, probes[k]) + highPassDb(gh, probes[k]), 0.01) << probes[k];
    EXPECT_NEAR(highPassDb(gh, hpHz), -3.0103, 1e-3);

    // The sines have left state behind; after a clear, silence must come out as exactly zero in
    // all four lanes, which is mask 0xF.
    filter.clear();
    const __m128 silence = filter.process(_mm_setzero_ps(), lp, hp);
    EXPECT_EQ(_mm_movemask_ps(_mm_cmpeq_ps(silence, _mm_setzero_ps())), 0xF);
}
