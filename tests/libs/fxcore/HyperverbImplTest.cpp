#include "libs/fxcore/HyperverbImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "libs/fxcore/Conversions.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ReverbDecay.h"

namespace {

using namespace Hcy::FXCORE;
using H = HyperverbImpl;

constexpr float kRate = 44100.0f;

double hz(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

std::unique_ptr<H> make(float size, float lowPass, float highPass, float dryWet, float rate = kRate)
{
    auto h = std::make_unique<H>();
    h->setSampleRate(rate);
    h->setGroupMode(false);
    h->setSize(size);
    h->setLowPass(lowPass);
    h->setHighPass(highPass);
    h->setDryWet(dryWet);
    h->setOn(1);
    h->activate();
    return h;
}

void run(H& h, std::vector<float>& left, std::vector<float>& right, size_t block = 128)
{
    for (size_t i = 0; i < left.size(); i += block)
        h.process(left.data() + i, right.data() + i, int32_t(std::min(block, left.size() - i)));
}

// The impulse response of one channel (impulse in, that channel out).
std::vector<float> impulseResponse(H& h, int channel, size_t length)
{
    std::vector<float> l(length, 0.0f), r(length, 0.0f);
    (channel == 0 ? l : r)[0] = 1.0f;
    run(h, l, r);
    return channel == 0 ? l : r;
}

double t30(const std::vector<float>& response, double rate)
{
    std::vector<double> energy(response.size());
    for (size_t n = 0; n < response.size(); ++n) energy[n] = double(response[n]) * response[n];
    return TestSupport::decayTime(TestSupport::energyDecayCurve(energy), rate);
}

// The size law in double.
struct SizeLaw {
    double decaySeconds, baseA, baseB, depth, inputScale, k;
};
SizeLaw sizeLaw(double x, double rate)
{
    const double a = (0.69 * x + 0.31) * x, e = (2.0 - x) * x, s = (0.2 - a) * 5.0;
    double g = 30.0 - 16.0 * a, soft = 1.0;
    if (a < 0.2) g += 12.0 * s * s, soft = 1.0 - 0.4 * s * s;
    return {1.0 / hz(-96.0 * a),
            rate * hz(-g) * 0.014954345,
            rate * hz(-(g - 2.0 * e - 1.0)) * 0.014954345,
            e + 0.3,
            0.9 - 0.4 * a * a,
            -(std::max(a, 1e-4) / 24.0 + 0.5) * soft};
}

} // namespace

TEST(Hyperverb, SizeSetsDecayTimeBaseDelaysModulationAndAllpassCoefficient)
{
    for (float size : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        auto h = make(size, 1.0f, 0.0f, 1.0f);
        const SizeLaw law = sizeLaw(size, kRate);
        const auto& ramp = h->ramp();
        EXPECT_NEAR(1.0 / (ramp.target(H::Levels, H::DecayRate) * kRate), law.decaySeconds, law.decaySeconds * 1e-3)
            << size;
        EXPECT_NEAR(ramp.target(H::Delays, H::BaseA), law.baseA, law.baseA * 5e-4) << size;
        EXPECT_NEAR(ramp.target(H::Delays, H::BaseB), law.baseB, law.baseB * 5e-4) << size;
        EXPECT_NEAR(ramp.target(H::Delays, H::DepthFactor), law.depth, 1e-6) << size;
        EXPECT_NEAR(ramp.target(H::Delays, H::InputScale), law.inputScale, 1e-6) << size;
        EXPECT_NEAR(ramp.target(H::Filters, H::AllpassK), law.k, 1e-6) << size;
    }
    // The figures a user would quote.
    auto smallest = make(0.0f, 1.0f, 0.0f, 1.0f);
    auto largest = make(1.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(1.0 / (smallest->ramp().target(H::Levels, H::DecayRate) * kRate), 0.122, 0.001);
    EXPECT_NEAR(1.0 / (largest->ramp().target(H::Levels, H::DecayRate) * kRate), 31.3, 0.05);
    EXPECT_NEAR(smallest->ramp().target(H::Delays, H::BaseA) / kRate * 1000.0, 10.8, 0.05);
    EXPECT_NEAR(smallest->ramp().target(H::Delays, H::BaseB) / kRate * 1000.0, 11.4, 0.05);
    EXPECT_NEAR(largest->ramp().target(H::Delays, H::BaseA) / kRate * 1000.0, 54.5, 0.05);
    EXPECT_NEAR(largest->ramp().target(H::Delays, H::BaseB) / kRate * 1000.0, 64.8, 0.05);
    EXPECT_NEAR(smallest->ramp().target(H::Filters, H::AllpassK), -0.3, 1e-4);
    EXPECT_NEAR(largest->ramp().target(H::Filters, H::AllpassK), -0.5417, 1e-4);

    // At size 1 the loop line reads about 81.6 ms back (plus up to 1.3 ms
    // of modulation), a loop gain of about -0.16 dB per pass.
    double longest = 0, shortest = 1e9;
    for (size_t i = 0; i < 30000; ++i) { // a whole cycle of the LFO
        float l = 0.0f, r = 0.0f;
        largest->process(&l, &r, 1);
        longest = std::max(longest, double(largest->readPosition(6)));
        shortest = std::min(shortest, double(largest->readPosition(6)));
    }
    EXPECT_NEAR(shortest / kRate * 1000.0, 81.6, 0.1);
    EXPECT_NEAR((longest - shortest) / kRate * 1000.0, 1.3, 0.02);
    const double lossDb = -60.0 * shortest * largest->ramp().target(H::Levels, H::DecayRate);
    EXPECT_NEAR(lossDb, -0.16, 0.01);
}

TEST(Hyperverb, ReadPositionsSwingOnAParabolicSineEachLineAnEighthOfACycleFromTheNext)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // position = base x factor + D (1 + (8 - 16 |p|) p), D = (e + 0.3) 0.5
    // ms, p the 1.5151515 Hz phase plus the line's offset, wrapped to
    // -0.5 .. 0.5.
    const double offsets[8] = {0.0, 0.125, 0.5, 0.625, 0.25, 0.375, 0.75, 0.875};
    for (float size : {0.3f, 1.0f}) {
        auto h = make(size, 1.0f, 0.0f, 1.0f);
        const SizeLaw law = sizeLaw(size, kRate);
        const double depth = law.depth * kRate * 0.0005;
        EXPECT_LE(depth / kRate, 0.00065 + 1e-9);
        float l = 0.0f, r = 0.0f;
        double phase = 0.0;
        for (int n = 0; n < 2 * 44100; ++n) {
            h->process(&l, &r, 1);
            phase += 1.5151515 / kRate;
            if (phase >= 0.5) phase -= 1.0;
            if (n % 97) continue;
            for (int line = 0; line < 8; ++line) {
                double p = phase + offsets[line];
                if (p >= 0.5) p -= 1.0;
                const double base = (line % 2 ? law.baseB : law.baseA) * H::kLineFactors[line];
                const double expected = base + depth * (1.0 + (8.0 - 16.0 * std::fabs(p)) * p);
                ASSERT_NEAR(h->readPosition(line), expected, 0.05 + base * 5e-4)
                    << "size " << size << " line " << line << " sample " << n;
            }
        }
    }
}

TEST(Hyperverb, DecayHoldsTheLoopGainOverTheWholeLoop)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The gain per pass holds the decay time over line 6 (7) alone; the
    // signal also passes lines 0, 4 and 2 (1, 5, 3), on average their
    // delay each, so the expected T60 is the nominal one times the whole
    // loop over line 6: about 2.5 times.
    const float sizes[] = {0.25f, 0.5f, 0.75f};
    for (int channel = 0; channel < 2; ++channel) {
        double ratios[3];
        for (int k = 0; k < 3; ++k) {
            auto h = make(sizes[k], 1.0f, 0.0f, 1.0f);
            const SizeLaw law = sizeLaw(sizes[k], kRate);
            const double base = channel == 0 ? law.baseA : law.baseB;
            const double depth = law.depth * kRate * 0.0005; // the mean swing
            const double line6 = base * H::kLineFactors[6] + depth;
            // Each tap is used a sample after its read; one more sample in
            // the high shelf and one before the third allpass.
            const double loop = line6 + base * (H::kLineFactors[0] + H::kLineFactors[4] + 1.0) + 3.0 * depth + 6.0;
            const double expected = law.decaySeconds * loop / line6;
            const double measured = t30(impulseResponse(*h, channel, size_t((expected * 1.2 + 0.3) * kRate)), kRate);
            ratios[k] = measured / expected;
            EXPECT_NEAR(ratios[k], 1.0, 0.2) << "channel " << channel << " size " << sizes[k] << ": T30 " << measured
                                             << " s, expected " << expected << " s";
        }
        const double mean = (ratios[0] + ratios[1] + ratios[2]) / 3.0;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ratios[k], mean, 0.1 * mean) << "size " << sizes[k];
    }
}

TEST(Hyperverb, AboveTheLinesReachTheLongestReadsStayInsideAndTheDecayHolds)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // At 192 kHz and size 1 line 7 would read 18,640 - 18,890 samples back
    // in a line of 16,384: held at 16,382, its loop stays a loop of the
    // same decay time (the gain follows the held position). A wrapped read
    // would close the loop after 2,260 samples and decay 1.6 times faster.
    const float rate = 192000.0f;
    auto h = make(1.0f, 1.0f, 0.0f, 1.0f, rate);
    const SizeLaw law = sizeLaw(1.0, rate);
    std::vector<float> probe(2000, 0.0f), other(2000, 0.0f);
    for (int i = 0; i < 100; ++i) {
        run(*h, probe, other);
        for (int line = 0; line < 8; ++line) ASSERT_LE(h->readPosition(line), H::kLongestPosition) << line;
    }
    EXPECT_EQ(h->readPosition(7), H::kLongestPosition);

    h = make(1.0f, 1.0f, 0.0f, 1.0f, rate);
    const double depth = law.depth * rate * 0.0005;
    const double line7 = H::kLongestPosition;
    const double loop = line7 + law.baseB * (H::kLineFactors[1] + H::kLineFactors[5] + 1.0) + 3.0 * depth + 6.0;
    const double expected = law.decaySeconds * loop / line7;
    // T20: the level falls 40 dB within the run.
    const std::vector<float> response = impulseResponse(*h, 1, size_t(expected * 0.75 * rate));
    std::vector<double> energy(response.size());
    for (size_t n = 0; n < response.size(); ++n) energy[n] = double(response[n]) * response[n];
    const double t20 = TestSupport::decayTime(TestSupport::energyDecayCurve(energy), rate, -5.0, -25.0);
    EXPECT_NEAR(t20 / expected, 1.0, 0.2) << "T20 " << t20 << " s, expected " << expected << " s";
}

TEST(Hyperverb, ShelvesCutTheHighsAndTheLowsOfEveryPass)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // LP x: a high shelf to (dbToGain(-6 (1 - x^2)))^2 above pitch
    // 120 - 34 (1 - x) times that gain; HP x: a low shelf to
    // dbToGain(-9 x)^2 below pitch 24 x + 40 times dbToGain(9 x). Inside
    // the loop each pass meets them: the energy of a band of the impulse
    // response is |S|^2 / (1 - |S|^2 G^2) for a shelf response S and a
    // pass gain G, the loop's combs averaged over the band.
    const struct {
        float lowPass, highPass;
    } settings[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}};
    const struct {
        double lo, hi;
    } bands[] = {{50.0, 150.0}, {9000.0, 13000.0}};
    const size_t length = size_t(kRate);
    auto flat = make(0.0f, 1.0f, 0.0f, 1.0f);
    const std::vector<float> flatResponse = impulseResponse(*flat, 0, length);
    const TestSupport::EnergySpectrum flatSpectrum(flatResponse.data(), length, kRate);
    const SizeLaw law = sizeLaw(0.0, kRate);
    const double line6 = law.baseA * H::kLineFactors[6] + law.depth * kRate * 0.0005;
    const double passGain = std::pow(10.0, -3.0 * line6 / kRate / law.decaySeconds);
    for (const auto& s : settings) {
        auto h = make(0.0f, s.lowPass, s.highPass, 1.0f);
        const std::vector<float> response = impulseResponse(*h, 0, length);
        const TestSupport::EnergySpectrum spectrum(response.data(), length, kRate);
        // The shelves in double: one-pole low-pass and high-pass by the
        // bilinear transform, g = tan(pi f / rate).
        const double cut = std::pow(10.0, -6.0 * (1.0 - s.lowPass * s.lowPass) / 20.0);
        const double highG = std::tan(M_PI * hz(120.0 - 34.0 * (1.0 - s.lowPass)) * cut / kRate);
        const double down = std::pow(10.0, -9.0 * s.highPass / 20.0), up = 1.0 / down;
        const double lowG = std::tan(M_PI * hz(24.0 * s.highPass + 40.0) * up / kRate);
        for (const auto& band : bands) {
            double expected = 0, reference = 0;
            for (double f : spectrum.frequencies(band.lo, band.hi)) {
                const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / kRate); // z^-1
                const std::complex<double> low = lowG * (1.0 + z) / ((1.0 + lowG) + (lowG - 1.0) * z);
                const std::complex<double> high = (1.0 - z) / ((1.0 + highG) + (highG - 1.0) * z);
                const double shelf =
                    std::norm((1.0 + (down * down - 1.0) * low) * (1.0 + (cut * cut - 1.0) * high));
                expected += shelf / (1.0 - shelf * passGain * passGain);
                reference += 1.0 / (1.0 - passGain * passGain);
            }
            const double expectedDb = 10.0 * std::log10(expected / reference);
            const double measuredDb =
                10.0 * std::log10(spectrum.band(band.lo, band.hi) / flatSpectrum.band(band.lo, band.hi));
            EXPECT_NEAR(measuredDb, expectedDb, 0.5)
                << "LP " << s.lowPass << " HP " << s.highPass << " band " << band.lo << "-" << band.hi << " Hz";
        }
    }
}

TEST(Hyperverb, AtLowRatesTheHighShelfStaysStable)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // LP 1 puts the high shelf's corner at 8372 Hz, above the Nyquist
    // frequency of 11025 Hz: held below it, the loop stays a decaying loop.
    auto h = make(0.5f, 1.0f, 0.0f, 1.0f, 11025.0f);
    const std::vector<float> response = impulseResponse(*h, 0, 11025 * 6);
    TestSupport::SampleScan scan;
    scan.add(response.data(), response.size());
    EXPECT_EQ(scan.nonFinite, 0u);
    EXPECT_LT(scan.peak, 1.0);
    double late = 0;
    for (size_t n = response.size() - 11025; n < response.size(); ++n) late = std::max(late, std::fabs(double(response[n])));
    EXPECT_LT(late, 1e-3);
}

TEST(Hyperverb, DryWetOnOffAndTheGroupForm)
{
    // w < 0.5: dry 1, wet 0.9 (2 w); above: dry 2 (1 - w), wet 0.9; dry 1
    // while off.
    const struct {
        float w, wet, dry;
    } cases[] = {{0.0f, 0.0f, 1.0f}, {0.4f, 0.72f, 1.0f}, {0.5f, 0.9f, 1.0f}, {0.75f, 0.9f, 0.5f}, {1.0f, 0.9f, 0.0f}};
    for (const auto& c : cases) {
        auto h = make(0.5f, 1.0f, 0.0f, c.w);
        EXPECT_FLOAT_EQ(h->ramp().target(H::Levels, H::Wet), c.wet) << c.w;
        EXPECT_FLOAT_EQ(h->ramp().target(H::Levels, H::LeftDry), c.dry) << c.w;
        EXPECT_FLOAT_EQ(h->ramp().target(H::Levels, H::RightDry), c.dry) << c.w;
        EXPECT_EQ(h->ramp().target(H::Gates, H::InputLevel), 1.0f);
        h->setOn(0);
        EXPECT_EQ(h->ramp().target(H::Levels, H::LeftDry), 1.0f) << c.w;
        EXPECT_EQ(h->ramp().target(H::Gates, H::InputLevel), 0.0f);
    }

    // The group form (the model's start): knob 0 = 0.04 gives size 0.04
    // and D/W 0.4; entering it sets LP 0.92 and HP 0.2 and lets go of FRZ.
    H h;
    EXPECT_TRUE(h.isGroupMode());
    h.setSampleRate(kRate);
    h.setGroupMode(false);
    h.setOn(1);
    h.setFreeze(1);
    EXPECT_TRUE(h.isFreezePending());
    h.setGroupMode(true);
    EXPECT_FALSE(h.isFreezePending());
    h.setGroupKnob(0.04f);
    h.setGroupOn(1);
    EXPECT_FLOAT_EQ(h.dryWet(), 0.4f);
    EXPECT_FLOAT_EQ(h.ramp().target(H::Levels, H::Wet), 0.72f);
    EXPECT_EQ(h.ramp().target(H::Levels, H::LeftDry), 1.0f);
    auto same = make(0.04f, 0.92f, 0.2f, 0.4f);
    for (int v = 0; v < 4; ++v)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_FLOAT_EQ(h.ramp().target(v, lane), same->ramp().target(v, lane)) << v << " " << lane;
    // The group knob does nothing in the single form.
    h.setGroupMode(false);
    h.setGroupKnob(0.9f);
    EXPECT_FLOAT_EQ(h.dryWet(), 0.4f);
    EXPECT_EQ(h.ramp().target(H::Delays, H::BaseA), same->ramp().target(H::Delays, H::BaseA));
}

TEST(Hyperverb, ActivationAfterAKnobMovedWhileOffAppliesTheNewShelves)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Activation puts every value on its target at once, so no glide
    // tells the shelves to follow: they must still take the new setting.
    // LP 0 cuts the highs 12 dB per pass; moved to 1 while off, the next
    // activation must sound like a model made at LP 1. The host passes
    // every control again between the two (deactivation clears them).
    auto h = make(0.3f, 0.0f, 0.0f, 1.0f);
    std::vector<float> l(4096, 0.1f), r(4096, 0.1f);
    run(*h, l, r);
    h->deactivate();
    h->setSampleRate(kRate);
    h->setGroupMode(false);
    h->setSize(0.3f);
    h->setLowPass(1.0f);
    h->setHighPass(0.0f);
    h->setDryWet(1.0f);
    h->setOn(1);
    h->activate();
    auto fresh = make(0.3f, 1.0f, 0.0f, 1.0f);
    const std::vector<float> a = impulseResponse(*h, 0, 20000), b = impulseResponse(*fresh, 0, 20000);
    const double ha = TestSupport::EnergySpectrum(a.data(), a.size(), kRate).band(9000, 13000);
    const double hb = TestSupport::EnergySpectrum(b.data(), b.size(), kRate).band(9000, 13000);
    EXPECT_NEAR(10.0 * std::log10(ha / hb), 0.0, 0.5);
}

TEST(Hyperverb, SampleRateSetsTheLfoTheFreezeDelayAndTheRampLength)
{
    H h;
    h.setSampleRate(48000.0f);
    EXPECT_EQ(h.ramp().ticks(), 53); // round(48000 x 0.14 / 128)
    h.setGroupMode(false);
    h.setOn(1);
    h.setFreeze(1);
    // 125 ms at 48 kHz: pending through sample 5999, frozen at 6000.
    std::vector<float> l(5999, 0.0f), r(5999, 0.0f);
    h.process(l.data(), r.data(), 5999);
    EXPECT_TRUE(h.isFreezePending());
    float one = 0.0f, two = 0.0f;
    h.process(&one, &two, 1);
    EXPECT_FALSE(h.isFreezePending());
    EXPECT_TRUE(h.isFrozen());
    EXPECT_EQ(h.ramp().target(H::Gates, H::FreezeLevel), 0.0f);
    EXPECT_EQ(h.ramp().target(H::Gates, H::InputLevel), 0.0f);
    EXPECT_EQ(h.ramp().target(H::Levels, H::LeftDry), 0.0f);
}
