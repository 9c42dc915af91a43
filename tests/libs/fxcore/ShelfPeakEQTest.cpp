/*
 * Checks three EQ models (Neo4, Club, Clone92) against a design worked out in double precision. A
 * knob position goes through a model's band law to frequency, width and gain, then through the
 * cookbook formulas for each section of its chain, and the product is compared with the level of
 * sines sent through the real EQ. Further tests cover what the design leaves open: the glide of an
 * active band against the jump of an inactive one, rate changes, independence from block sizes,
 * and real-time behaviour. The order of setSampleRate, activate and the knob calls matters
 * throughout, since it decides whether a change jumps or glides.
 */
#include "libs/fxcore/ShelfPeakEQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "libs/fxcore/ClubEQImpl.h"
#include "libs/fxcore/Clone92EQImpl.h"
#include "libs/fxcore/Neo4EQImpl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using TestSupport::sineAmplitude;
using TestSupport::toDb;

// The three models behind one face, so that tables of cases cover them all.
// setKnob(band, x) goes through each model's own band setter.
class AnyEq {
public:
    // The models are owned as std::unique_ptr<AnyEq>, so deleting them through this base needs a
    // virtual destructor.
    virtual ~AnyEq() = default;
    virtual void setSampleRate(float rate) = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void setKnob(int band, float x) = 0;
    virtual void setBand(int band, float hz, float width, float g, float d) = 0;
    virtual void process(float* left, float* right, uint32_t frames) = 0;
    virtual const EqBandState& band(int band) const = 0;
    virtual uint32_t dirtyMask() const = 0;
    virtual int sections() const = 0;
    virtual EqChainSection chainSection(int section) const = 0;
    virtual BiquadCoefficients sectionCoefficients(int section) const = 0;
};

// Forwards each call to the model it holds by value. Only setKnob has to know the model, because
// the band setters differ in number and name.
template <class Impl>
class EqOf final : public AnyEq {
public:
    void setSampleRate(float rate) override { eq.setSampleRate(rate); }
    void activate() override { eq.activate(); }
    void deactivate() override { eq.deactivate(); }
    void setKnob(int band, float x) override
    {
        // The branch not taken is discarded at compile time, so a model needs only the setters
        // named in its own branch. The band indexes the array unchecked and must be below 4 for
        // Clone92 and below 3 for the others.
        if constexpr (std::is_same_v<Impl, Clone92EQImpl>) {
            void (Clone92EQImpl::*setters[])(float) = {&Clone92EQImpl::setLow, &Clone92EQImpl::setLowMid,
                                                       &Clone92EQImpl::setHighMid, &Clone92EQImpl::setHigh};
            (eq.*setters[band])(x);
        } else {
            void (Impl::*setters[])(float) = {&Impl::setLow, &Impl::setMid, &Impl::setHigh};
            (eq.*setters[band])(x);
        }
    }
    void setBand(int band, float hz, float width, float g, float d) override { eq.setBand(band, hz, width, g, d); }
    void process(float* left, float* right, uint32_t frames) override { eq.process(left, right, frames); }
    const EqBandState& band(int band) const override { return eq.band(band); }
    uint32_t dirtyMask() const override { return eq.dirtyMask(); }
    int sections() const override { return Impl::kSections; }
    EqChainSection chainSection(int section) const override { return eq.chainSection(section); }
    BiquadCoefficients sectionCoefficients(int section) const override { return eq.sectionCoefficients(section); }

    Impl eq;
};

// The models as this test reads them: band laws in double and the chain of
// sections from input to output.
struct Law {
    // A band's gain in dB is d * 20 log10(g), per section. Neo4's mid at x = 0 has g = 3.5 * 0.015
    // = 0.0525 and d = 0.5: -12.8 dB for each of its two peaks, -25.6 dB together.
    double hz, width, g, d;
};
// Ties a real model to its design. The band of a chain entry is the index passed to law and into
// the knob list; a Pass entry carries -1 and must not be looked up.
struct ModelDesign {
    const char* name;
    std::function<std::unique_ptr<AnyEq>()> make;
    int bands;
    std::vector<EqChainSection> chain;
    Law (*law)(int band, double x);
};

// Built on the first call and kept for the whole run, so references to entries stay valid. The
// order matters: the gain table picks models by index, and the glide test takes entry 0 as Neo4.
const std::vector<ModelDesign>& models()
{
    using K = EqSectionKind;
    static const std::vector<ModelDesign> all = {
        {"Neo4", [] { return std::make_unique<EqOf<Neo4EQImpl>>(); }, 3,
         {{K::LowShelf, 0}, {K::Peak, 1}, {K::Peak, 1}, {K::HighShelf, 2}},
         [](int band, double x) -> Law {
             const double x2 = x * x;
             // The small constant keeps g above zero, so its logarithm stays finite with the knob
             // fully down: 4 * 0.001 = 0.004, which is -47.96 dB. At x = 1, 4.004 gives 12.05 dB.
             if (band == 0) return {60 + 120 * x2, 1.2 + 0.6 * x2, 4 * (x2 + 0.001), 1};
             if (band == 1) return {1200, 3.2 + 2.4 * x2, 3.5 * (x2 + 0.015), 0.5};
             return {18000 - 14000 * x2, 2.4 - 0.6 * x2, 3.6 * (x2 + 0.003), 1};
         }},
        {"Club", [] { return std::make_unique<EqOf<ClubEQImpl>>(); }, 3,
         {{K::Peak, 0}, {K::LowShelf, 0}, {K::Peak, 1}, {K::Peak, 2}, {K::HighShelf, 2}, {K::Pass, -1}},
         [](int band, double x) -> Law {
             const double x2 = x * x;
             const double hz[] = {64, 1900, 12750};
             // The outer bands scale their decibels by two thirds: at x = 0 every band has g =
             // 0.06, or -24.44 dB, which stays so in the middle and becomes -16.29 dB outside.
             return {hz[band], 2.4 * (1 + x2), 4 * (x2 + 0.015), band == 1 ? 1.0 : 0.666667};
         }},
        {"Clone92", [] { return std::make_unique<EqOf<Clone92EQImpl>>(); }, 4,
         {{K::LowShelf, 0}, {K::Peak, 1}, {K::Peak, 2}, {K::HighShelf, 3}},
         [](int band, double x) -> Law {
             // This model's laws are linear in x, not in its square: at x = 0.5 the low shelf has
             // g = 1.999 * 0.501, about 1.0015, or 0.01 dB.
             if (band == 0) return {50 + 150 * x, 1, 1.999 * (x + 0.001), 1};
             if (band == 1) return {350, 2.4 - 1.6 * x, 1.982 * (x + 0.018), 1};
             if (band == 2) return {1850, 2.4 - 1.6 * x, 1.982 * (x + 0.018), 1};
             return {10000 - 8000 * x, 1, 1.998 * (x + 0.002), 1};
         }},
    };
    return all;
}

// What a section formula needs: omega in radians per sample, the width as the law gives it, and
// the gain in dB with d already applied.
struct BandValues {
    double omega, width, gain;
};

BandValues bandValues(const Law& law, double rate)
{
    // At 44100 Hz this holds the frequency between about 1.8 and 20727 Hz. The upper end keeps
    // omega below pi, so its sine stays positive in the section formulas.
    const double hz = std::clamp(law.hz, 4.07e-5 * rate, 0.47 * rate);
    // 6.28319 is the design's 2 pi.
    return {6.28319 * hz / rate, law.width, 20.0 / std::log(10.0) * law.d * std::log(law.g)};
}

// One section's response at w (radians per sample) by the cookbook formulas
// in double.
std::complex<double> sectionResponse(EqSectionKind kind, const BandValues& v, double w)
{
    // These values are the identity. A Pass section changes none of them and returns a response of
    // exactly 1.
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    // A is the square root of the linear gain, because numerator and denominator each contribute
    // one factor of A: at a peak's centre the response is A * A, so 12 dB gives A = 1.995 and a
    // gain of 3.98.
    const double A = std::pow(10.0, v.gain / 40.0), k = std::cos(v.omega), s = std::sin(v.omega);
    if (kind == EqSectionKind::Peak) {
        // Near the top of the range omega / s grows quickly, and the cap on the argument keeps
        // sinh at or below about 2.3.
        const double alpha = s * std::sinh(std::min(std::log(2.0) / 2.0 * v.width * v.omega / s, 1.5708));
        b0 = 1 + alpha * A, b1 = -2 * k, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * k, a2 = 1 - alpha / A;
    } else if (kind != EqSectionKind::Pass) {
        // The width stands where the cookbook has one over the shelf slope. From 1 upwards the
        // root's argument is at least 2; every shelf law above stays in that range. At width 1,
        // beta is s * sqrt(2 * A).
        const double beta = s * std::sqrt(A) * std::sqrt((A + 1 / A) * (v.width - 1) + 2);
        if (kind == EqSectionKind::LowShelf) {
            // At zero frequency these coefficients sum to a ratio of A * A, the full shelf gain,
            // and at half the sample rate the ratio is 1.
            b0 = A * ((A + 1) - (A - 1) * k + beta), b1 = 2 * A * ((A - 1) - (A + 1) * k);
            b2 = A * ((A + 1) - (A - 1) * k - beta);
            a0 = (A + 1) + (A - 1) * k + beta, a1 = -2 * ((A - 1) + (A + 1) * k), a2 = (A + 1) + (A - 1) * k - beta;
        } else {
            // The low shelf with the sign of each cosine term and of b1 and a1 turned round, which
            // moves the full gain from zero frequency to half the sample rate.
            b0 = A * ((A + 1) + (A - 1) * k + beta), b1 = -2 * A * ((A - 1) + (A + 1) * k);
            b2 = A * ((A + 1) + (A - 1) * k - beta);
            a0 = (A + 1) - (A - 1) * k + beta, a1 = 2 * ((A - 1) - (A + 1) * k), a2 = (A + 1) - (A - 1) * k - beta;
        }
    }
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

// The design's gain of a whole model in dB at hz, knobs xs.
double designDb(const ModelDesign& m, const std::vector<double>& xs, double rate, double hz)
{
    std::complex<double> h = 1.0;
    // Multiplying the complex responses adds up the sections' decibels, and a band listed twice
    // counts twice. Pass is skipped before the lookup because its band of -1 would index in front
    // of xs.
    for (const EqChainSection& s : m.chain)
        if (s.kind != EqSectionKind::Pass)
            h *= sectionResponse(s.kind, bandValues(m.law(s.band, xs[s.band]), rate), 2.0 * M_PI * hz / rate);
    return toDb(std::abs(h));
}

// Measured gain in dB at each frequency: sines of amplitude 0.25, left and
// right at two frequencies at once, settled for 0.25 s and fitted over the
// next 0.2 s. The EQ is set to its rate before each pair, which clears it.
std::vector<double> measuredDb(AnyEq& eq, float rate, const std::vector<double>& hz)
{
    // At 44100 Hz this is 11025 frames to settle and 8820 to measure. Processing runs over all
    // 19845, so the last block has only 5 frames.
    const size_t settle = size_t(rate / 4), frames = settle + size_t(rate / 5);
    std::vector<double> db(hz.size());
    std::vector<float> left(frames), right(frames);
    for (size_t pair = 0; pair < hz.size(); pair += 2) {
        // With an odd number of frequencies the last one is sent through both channels, and both
        // results land in the same entry.
        const size_t other = std::min(pair + 1, hz.size() - 1);
        // Also ends any glide, so the bands stand at the targets the caller set before and the
        // measurement sees a fixed filter.
        eq.setSampleRate(rate);
        TestSupport::fillSine(left.data(), frames, 0.25, hz[pair], rate);
        TestSupport::fillSine(right.data(), frames, 0.25, hz[other], rate);
        for (size_t at = 0; at < frames; at += 128) {
            const uint32_t n = uint32_t(std::min<size_t>(128, frames - at));
            eq.process(left.data() + at, right.data() + at, n);
        }
        db[pair] = toDb(sineAmplitude(left.data(), settle, frames, hz[pair], rate) / 0.25);
        db[other] = toDb(sineAmplitude(right.data(), settle, frames, hz[other], rate) / 0.25);
    }
    return db;
}

// Thirty points evenly spaced on a logarithmic scale from 20 Hz to 20 kHz, each about 1.27 times
// the one before.
std::vector<double> thirtyFrequencies()
{
    std::vector<double> hz;
    for (int i = 0; i < 30; ++i) hz.push_back(20.0 * std::pow(1000.0, i / 29.0));
    return hz;
}

// Being a member, the float mode lasts from before the test body until after it, so the expected
// values and the EQ are computed under the same mode.
class MixerEqModels : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_audioMode;
};

} // namespace

TEST_F(MixerEqModels, BandLawsGiveTheTabulatedGainsAndChainsTheirSectionOrder)
{
    // Gain of each band in dB at x = 0, 0.5, 1 (all of a band's sections
    // together for the Neo4 mid's two peaks, one section elsewhere).
    const struct {
        int model;
        int band;
        int sections;
        double db[3];
    } cases[] = {
        {0, 0, 1, {-47.96, 0.03, 12.05}},  {0, 1, 2, {-25.6, -0.65, 11.0}},   {0, 2, 1, {-39.33, -0.81, 11.15}},
        {1, 0, 1, {-16.29, 0.34, 8.11}},   {1, 1, 1, {-24.44, 0.51, 12.17}},  {1, 2, 1, {-16.29, 0.34, 8.11}},
        {2, 0, 1, {-53.98, 0.01, 6.02}},   {2, 1, 1, {-28.95, 0.23, 6.10}},   {2, 2, 1, {-28.95, 0.23, 6.10}},
        {2, 3, 1, {-47.97, 0.03, 6.03}},
    };
    for (const auto& c : cases) {
        const ModelDesign& m = models()[c.model];
        auto eq = m.make();
        eq->setSampleRate(44100.0f);
        const float xs[] = {0.0f, 0.5f, 1.0f};
        for (int i = 0; i < 3; ++i) {
            // The EQ was never activated, so the band lands on its target inside this call and its
            // gain can be read without processing a frame.
            eq->setKnob(c.band, xs[i]);
            // Printed to two decimals (one for some): within rounding.
            EXPECT_NEAR(c.sections * eq->band(c.band).gain, c.db[i], 0.012) << m.name << " band " << c.band << " x " << xs[i];
        }
    }
    for (const ModelDesign& m : models()) {
        auto eq = m.make();
        // An ASSERT, because the loop below indexes the design's chain by the model's section
        // count.
        ASSERT_EQ(eq->sections(), int(m.chain.size())) << m.name;
        for (int s = 0; s < eq->sections(); ++s) {
            EXPECT_EQ(eq->chainSection(s).kind, m.chain[s].kind) << m.name << " section " << s;
            if (m.chain[s].kind != EqSectionKind::Pass) {
                EXPECT_EQ(eq->chainSection(s).band, m.chain[s].band) << m.name;
            }
        }
    }
}

TEST_F(MixerEqModels, TheCascadeSoundsAsTheCookbookDesignWithinFiveHundredthsOfADecibel)
{
    const std::vector<double> hz = thirtyFrequencies();
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> knob(0.0, 1.0);
    for (const ModelDesign& m : models()) {
        std::vector<std::vector<double>> settings = {std::vector<double>(m.bands, 0.0), std::vector<double>(m.bands, 0.5),
                                                     std::vector<double>(m.bands, 1.0)};
        for (int r = 0; r < 4; ++r) {
            settings.emplace_back();
            // Rounded to float before it is stored as double, so the design is computed from
            // exactly the value the setter receives.
            for (int b = 0; b < m.bands; ++b) settings.back().push_back(float(knob(random)));
        }
        auto eq = m.make();
        for (const auto& xs : settings) {
            for (int b = 0; b < m.bands; ++b) eq->setKnob(b, float(xs[b]));
            const std::vector<double> measured = measuredDb(*eq, 44100.0f, hz);
            std::string knobs;
            for (double x : xs) knobs += std::to_string(x) + " ";
            for (size_t i = 0; i < hz.size(); ++i) {
                const double design = designDb(m, xs, 44100.0, hz[i]);
                // In deeper cuts the tolerance would ask too much: at -30 dB the gain is 0.032,
                // and 0.05 dB of it is under 0.0002.
                if (design > -30.0) {
                    EXPECT_NEAR(measured[i], design, 0.05) << m.name << " knobs " << knobs << hz[i] << " Hz";
                }
            }
        }
    }
}

TEST_F(MixerEqModels, EveryBandAtZeroDecibelsGivesTheInputOneFrameLateBitForBit)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const ModelDesign& m : models()) {
        auto eq = m.make();
        eq->setSampleRate(44100.0f);
        // A g of 1 has logarithm 0, so every section has 0 dB whatever its frequency, width or d;
        // these differ per band to show that they drop out.
        for (int b = 0; b < m.bands; ++b) eq->setBand(b, 300.0f + 2000.0f * float(b), 1.5f + float(b), 1.0f, 0.7f);
        std::vector<float> inLeft(1000), inRight(1000);
        for (size_t i = 0; i < inLeft.size(); ++i) inLeft[i] = sample(random), inRight[i] = sample(random);
        std::vector<float> left = inLeft, right = inRight;
        eq->process(left.data(), right.data(), uint32_t(left.size()));
        EXPECT_EQ(left[0], 1e-20f) << m.name;
        EXPECT_EQ(right[0], 1e-20f) << m.name;
        for (size_t i = 1; i < left.size(); ++i) {
            // Exact equality is possible although 1e-20 is added at the output: it lies far below
            // the rounding step of an ordinary sample and vanishes.
            ASSERT_EQ(left[i], inLeft[i - 1]) << m.name << " frame " << i;
            ASSERT_EQ(right[i], inRight[i - 1]) << m.name << " frame " << i;
        }
    }
}

TEST_F(MixerEqModels, FrequenciesAreHeldInsideTheRatesRange)
{
    Neo4EQImpl eq;
    // The high shelf at x = 0 asks for 18000 Hz: above 0.47 x 32000.
    eq.setSampleRate(32000.0f);
    // 0.47 * 32000 = 15040, the frequency the band is held at.
    eq.setHigh(0.0f);
    EXPECT_FLOAT_EQ(eq.band(Neo4EQImpl::High).omega, float(6.28319 * 15040.0 / 32000.0));
    // No knob is touched here. The band must remember the 18000 Hz it was asked for, not the held
    // value, to come back to it at a higher rate.
    eq.setSampleRate(44100.0f);
    EXPECT_FLOAT_EQ(eq.band(Neo4EQImpl::High).omega, float(6.28319 * 18000.0 / 44100.0)) << "inside at 44100";

    const struct {
        float hz;
        double held;
    } cases[] = {{0.5f, 4.07e-5 * 44100}, {-10.0f, 4.07e-5 * 44100}, {30000.0f, 0.47 * 44100}, {1000.0f, 1000.0}};
    for (const auto& c : cases) {
        eq.setBand(Neo4EQImpl::Low, c.hz, 1.0f, 2.0f, 1.0f);
        EXPECT_NEAR(eq.band(Neo4EQImpl::Low).omega, 6.28319 * c.held / 44100.0, 1e-6) << c.hz;
    }
}

TEST_F(MixerEqModels, InactiveChangesJumpAndActiveOnesGlideFromWhereTheBandIsFor100ms)
{
    Neo4EQImpl eq;
    eq.setSampleRate(44100.0f);
    // Long enough for the longest single run below, 4400 frames. The buffers are processed in
    // place again and again, since only the band state is checked.
    std::vector<float> left(4420, 0.1f), right(4420, 0.1f);

    // Not active: at the target at once.
    eq.setMid(0.0f);
    EXPECT_EQ(eq.band(Neo4EQImpl::Mid).t, 1.0f);
    EXPECT_NEAR(2 * eq.band(Neo4EQImpl::Mid).gain, -25.6, 0.01);
    eq.process(left.data(), right.data(), 1);
    EXPECT_EQ(eq.dirtyMask(), 0u);

    eq.setMid(0.5f);
    eq.process(left.data(), right.data(), 1);
    eq.activate();
    // A copy, to keep the starting values; the reference two lines down follows the live band
    // through all later calls.
    const EqBandState before = eq.band(Neo4EQImpl::Mid);
    eq.setMid(0.0f);
    const EqBandState& mid = eq.band(Neo4EQImpl::Mid);
    EXPECT_EQ(mid.gain, before.gain) << "nothing moves before the next frame";
    EXPECT_EQ(mid.t, 0.0f);
    EXPECT_EQ(eq.dirtyMask(), 1u << Neo4EQImpl::Mid);

    // Half way through, a new setting glides 100 ms on from there.
    eq.process(left.data(), right.data(), 2205);
    // A glide lasts 100 ms, 4410 frames at this rate, so 2205 frames bring t to 0.5.
    EXPECT_NEAR(mid.t, 0.5f, 1e-4f);
    EXPECT_NEAR(mid.gain, before.gain + 0.5f * (mid.targetGain() - before.gain), 1e-3);
    EXPECT_NEAR(mid.width, before.width + 0.5f * (mid.targetWidth() - before.width), 1e-4);
    const float halfWayGain = mid.gain, halfWayWidth = mid.width;
    // Changing the target in mid-glide must restart from the present values. Starting from the old
    // origin or the old target would make the gain jump.
    eq.setMid(1.0f);
    EXPECT_EQ(mid.startGain, halfWayGain);
    EXPECT_EQ(mid.startWidth, halfWayWidth);
    EXPECT_EQ(mid.t, 0.0f);
    EXPECT_NEAR(2 * mid.targetGain(), 11.01, 0.01);
    eq.process(left.data(), right.data(), 4400);
    EXPECT_EQ(eq.dirtyMask(), 1u << Neo4EQImpl::Mid) << "still gliding after 99.8 ms";
    EXPECT_LT(mid.gain, mid.targetGain());
    // Brings the second glide to 4420 frames, ten past its end, so t has to stop at exactly 1 and
    // the band's dirty bit has to clear.
    eq.process(left.data(), right.data(), 20);
    EXPECT_EQ(eq.dirtyMask(), 0u);
    EXPECT_NEAR(mid.gain, mid.targetGain(), 1e-5);
    EXPECT_EQ(mid.t, 1.0f);

    // Inactive again: back to jumps.
    eq.deactivate();
    eq.setHigh(1.0f);
    EXPECT_EQ(eq.band(Neo4EQImpl::High).gain, eq.band(Neo4EQImpl::High).targetGain());
}

TEST_F(MixerEqModels, ABandCutAndRestoredUnderASineMovesNoFasterThanItsGlide)
{
    // The mid band of the active Neo4 model under a 1 kHz sine, driven to
    // x = 0 and back: every 10 ms window's level follows the band as it
    // glides (omega, P and G linear over 4410 frames).
    const double rate = 44100.0, tone = 1000.0;
    const ModelDesign& shelfModel = models()[0];
    Neo4EQImpl eq;
    eq.setSampleRate(float(rate));
    eq.activate();
    size_t at = 0;
    // The frame count in at runs on over all calls and goes to fillSine, so the tone continues
    // without a break in phase that would upset the levels.
    auto run = [&](size_t frames) {
        std::vector<float> left(frames), right(frames);
        TestSupport::fillSine(left.data(), frames, 0.5, tone, rate, at);
        TestSupport::fillSine(right.data(), frames, 0.5, tone, rate, at);
        for (size_t i = 0; i < frames; i += 128) eq.process(left.data() + i, right.data() + i, uint32_t(std::min<size_t>(128, frames - i)));
        at += frames;
        return left;
    };
    // 0.3 s to let the filters settle before the first move.
    run(13230);
    const std::vector<double> flat(3, 0.5);
    for (float x : {0.0f, 0.5f}) {
        const size_t start = at;
        eq.setMid(x);
        // Copied before any frame is processed, so the start and delta values of this glide remain
        // available while the band moves on.
        const EqBandState glide = eq.band(Neo4EQImpl::Mid);
        const std::vector<float> out = run(8820);
        // Each window holds ten whole cycles of the tone. Of the 15 windows, the first ten cover
        // the glide and the last five the band at rest.
        for (size_t w = 0; w + 441 <= 6615; w += 441) {
            // The glide position at the middle of the window: 221 / 4410 = 0.05 for the first one,
            // then held at 1 once the glide is over.
            const double t = std::min(1.0, double(w + 221) / 4410.0);
            // The design with the mid band where the glide has it.
            std::complex<double> h = 1.0;
            for (const EqChainSection& s : shelfModel.chain) {
                // The low and high bands are never set here, so the comparison relies on a new EQ
                // starting with its knobs at 0.5.
                BandValues v = bandValues(shelfModel.law(s.band, 0.5), rate);
                if (s.band == Neo4EQImpl::Mid)
                    v = {glide.startOmega + glide.deltaOmega * t, glide.startWidth + glide.deltaWidth * t,
                         glide.startGain + glide.deltaGain * t};
                h *= sectionResponse(s.kind, v, 2.0 * M_PI * tone / rate);
            }
            const double level = toDb(sineAmplitude(out.data(), w, w + 441, tone, rate) / 0.5);
            // sineAmplitude counts from the window's first sample: the
            // phase does not matter, only the frequency.
            EXPECT_NEAR(level, toDb(std::abs(h)), 0.5) << "x " << x << " window at " << w << " (frame " << start + w << ")";
        }
    }
}

TEST_F(MixerEqModels, ARateChangeSoundsAtOnceWithTheNewRatesCoefficientsAndSilentMemories)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (const ModelDesign& m : models()) {
        auto eq = m.make();
        eq->setSampleRate(44100.0f);
        eq->activate();
        std::vector<float> left(3000), right(3000);
        for (size_t i = 0; i < left.size(); ++i) left[i] = sample(random), right[i] = sample(random);
        eq->process(left.data(), right.data(), 1000);
        for (int b = 0; b < m.bands; ++b) eq->setKnob(b, 0.1f * float(b + 1));
        eq->process(left.data() + 1000, right.data() + 1000, 500); // mid-glide, with a tail in the memories
        eq->setSampleRate(48000.0f);
        // A rate change finishes the glide at once; 500 of its 4410 frames had run.
        EXPECT_EQ(eq->dirtyMask(), 0u) << m.name;
        for (int b = 0; b < m.bands; ++b) {
            const BandValues v = bandValues(m.law(b, 0.1 * (b + 1)), 48000.0);
            EXPECT_NEAR(eq->band(b).omega, v.omega, 1e-6) << m.name << " band " << b;
            EXPECT_NEAR(eq->band(b).gain, v.gain, 1e-3) << m.name << " band " << b;
            EXPECT_EQ(eq->band(b).t, 1.0f);
        }
        // Silent memories: silence in, nothing but the output offset out.
        std::vector<float> quiet(100, 0.0f), quietRight(100, 0.0f);
        eq->process(quiet.data(), quietRight.data(), 100);
        for (size_t i = 0; i < quiet.size(); ++i) ASSERT_EQ(quiet[i], 1e-20f) << m.name << " frame " << i;
        // And from there the sound of a new EQ set up at 48000 Hz (up to the
        // rounding of targets reached through a glide's start and delta).
        auto fresh = m.make();
        // Knobs before activate, so this EQ jumps to its settings and has no glide to finish.
        for (int b = 0; b < m.bands; ++b) fresh->setKnob(b, 0.1f * float(b + 1));
        fresh->setSampleRate(48000.0f);
        fresh->activate();
        // The first 1500 frames were overwritten in place above, so the comparison uses the input
        // that is still untouched.
        std::vector<float> l1(left.begin() + 1500, left.end()), r1(right.begin() + 1500, right.end());
        std::vector<float> l2 = l1, r2 = r1;
        eq->process(l1.data(), r1.data(), uint32_t(l1.size()));
        fresh->process(l2.data(), r2.data(), uint32_t(l2.size()));
        for (size_t i = 0; i < l1.size(); ++i) {
            ASSERT_NEAR(l1[i], l2[i], 1e-5f) << m.name << " frame " << i;
            ASSERT_NEAR(r1[i], r2[i], 1e-5f) << m.name << " frame " << i;
        }
    }
}

TEST_F(MixerEqModels, BlocksOf32And128And441FramesGiveTheSameOutput)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    const size_t frames = 30000;
    std::vector<float> inLeft(frames), inRight(frames);
    for (size_t i = 0; i < frames; ++i)
        inLeft[i] = sample(random), inRight[i] = float(0.4 * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0));
    // Changes at frames that each block pattern cuts at: a glide, a change
    // during it, a later one, then a jump while inactive.
    const struct {
        // Entries must be in ascending order of frame, since the loop below only steps forward
        // through them. Two entries may share a frame and are applied in the order listed.
        size_t frame;
        int band; // -1: deactivate
        float x;
    } moves[] = {{0, 0, 0.9f}, {1000, 1, 0.1f}, {3000, 1, 0.8f}, {9000, 2, 0.0f}, {20000, -1, 0.0f}, {20000, 0, 0.2f}};
    const std::vector<std::vector<uint32_t>> patterns = {{32}, {128}, {441}, {1, 0, 7, 300, 64}};
    for (const ModelDesign& m : models()) {
        std::vector<float> reference;
        for (const auto& pattern : patterns) {
            auto eq = m.make();
            eq->setSampleRate(44100.0f);
            eq->activate();
            std::vector<float> left = inLeft, right = inRight;
            size_t at = 0, next = 0, p = 0;
            while (at < frames) {
                for (; next < std::size(moves) && moves[next].frame == at; ++next) {
                    if (moves[next].band < 0) eq->deactivate();
                    else eq->setKnob(std::min(moves[next].band, m.bands - 1), moves[next].x);
                }
                // The pattern with a 0 also checks that an empty block changes nothing. The loop
                // still ends because p moves on; a pattern of zeros alone would never finish.
                size_t n = pattern[p++ % pattern.size()];
                // Cuts the block so that the next move falls on a block start: at frame 882 a
                // block of 441 shrinks to 118 and ends at 1000. Without this a move would be
                // stepped over and never applied.
                if (next < std::size(moves)) n = std::min(n, moves[next].frame - at);
                n = std::min(n, frames - at);
                eq->process(left.data() + at, right.data() + at, uint32_t(n));
                at += n;
            }
            // Joins both channels into one vector, so that a single comparison covers them. The
            // first pattern provides the reference, and the others must match it exactly.
            left.insert(left.end(), right.begin(), right.end());
            if (reference.empty()) reference = left;
            else EXPECT_EQ(left, reference) << m.name << " blocks of " << pattern[0];
        }
    }
}

TEST_F(MixerEqModels, TenThousandBlocksOfMovesGiveOnlyNormalNumbersAndAllocateNothing)
{
    for (const ModelDesign& m : models()) {
        auto eq = m.make();
        eq->setSampleRate(44100.0f);
        eq->activate();
        std::mt19937 random(13);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        alignas(16) float left[128], right[128];
        // Bad samples are counted and reported after the loop, because a failing assertion would
        // itself allocate while allocations are being watched.
        uint64_t bad = 0;
        bool active = true;
        double phase = 0.0;
        {
            // Starts after the model, the generator and the buffers exist, so only the work of the
            // blocks is counted.
            TestSupport::AllocationCounter audio;
            for (int block = 0; block < 10000; ++block) {
                // Loud noise, a full-scale sine, or silence for a while.
                const int kind = (block / 50) % 3;
                for (int i = 0; i < 128; ++i, phase += 0.07) {
                    left[i] = kind == 0 ? 2.0f * unit(random) - 1.0f : kind == 1 ? float(std::sin(phase)) : 0.0f;
                    right[i] = -left[i];
                }
                // A band to an extreme or anywhere, now and then a switch
                // between gliding and jumping.
                const int band = int(unit(random) * float(m.bands)) % m.bands;
                const float pick = unit(random);
                eq->setKnob(band, pick < 0.2f ? 0.0f : pick > 0.8f ? 1.0f : unit(random));
                // True for block 0 as well, so the first block already switches to jumping; 11
                // switches follow over the run, the last at block 9970.
                if (block % 997 == 0) {
                    active ? eq->deactivate() : eq->activate();
                    active = !active;
                }
                eq->process(left, right, 128);
                for (int i = 0; i < 128; ++i)
                    for (float y : {left[i], right[i]})
                        if (!(y == 0.0f || std::fpclassify(y) == FP_NORMAL) || std::fabs(y) > 100.0f) ++bad;
            }
            EXPECT_TRUE(audio.realTimeSafe()) << m.name;
        }
        EXPECT_EQ(bad, 0u) << m.name;
    }
}

TEST(EqSections, ApproximationsHoldTheirBoundsAndZeroDecibelsIsAnExactIdentity)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    double worst = 0.0;
    // Covers exponents from -10 to 10 in steps of 0.001 and takes the error relative to the true
    // power, as the results span about 0.001 to 1024.
    for (int i = -10000; i <= 10000; ++i) {
        const float y = float(i) * 0.001f;
        worst = std::max(worst, std::fabs(fastExp2(y) / std::exp2(double(y)) - 1.0));
    }
    EXPECT_LT(worst, 1.1e-4);
    for (int n = -20; n <= 20; ++n) EXPECT_EQ(fastExp2(float(n)), float(std::exp2(n))) << n;
    // Ends at 2.953, the largest omega a band can reach: 0.47 * 6.28319.
    for (int i = 0; i <= 2953; ++i) {
        const float w = float(i) * 0.001f;
        ASSERT_NEAR(fastCos(w), std::cos(double(w)), 5e-4) << w;
        ASSERT_NEAR(fastSin(w), std::sin(double(w)), 2e-4) << w;
    }

    std::mt19937 random(17);
    std::uniform_real_distribution<float> omega(1e-4f, 2.95f), width(1.0f, 6.0f);
    for (EqSectionKind kind : {EqSectionKind::Peak, EqSectionKind::LowShelf, EqSectionKind::HighShelf})
        for (int i = 0; i < 500; ++i) {
            // At 0 dB the numerator must equal the denominator to the last bit for random
            // frequencies and widths; the bit-for-bit test of whole models above depends on it.
            const BiquadCoefficients c = eqSectionCoefficients(kind, omega(random), width(random), 0.0f);
            ASSERT_EQ(c.b0, 1.0f);
            ASSERT_EQ(c.b1, c.a1);
            ASSERT_EQ(c.b2, c.a2);
        }
}
