#include "libs/fxcore/Frostverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/ReverbDecay.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using F = Frostverb;

constexpr float kRate = 44100.0f;
constexpr double kInputGain = 0.509994864;

double hz(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

std::unique_ptr<F> make(float size, float color, float icing, float dryWet, float rate = kRate)
{
    auto f = std::make_unique<F>();
    f->setSampleRate(rate);
    f->setGroupMode(false);
    f->setSizeKnob(size);
    f->setColorKnob(color);
    f->setIcingKnob(icing);
    f->setDryWetKnob(dryWet);
    f->setOn(1);
    f->activate();
    return f;
}

void run(F& f, std::vector<float>& left, std::vector<float>& right, size_t block = 128)
{
    for (size_t i = 0; i < left.size(); i += block)
        f.process(left.data() + i, right.data() + i, int32_t(std::min(block, left.size() - i)));
}

// The loudness table, read as the compensation reads it: entry
// i = round(pitch - 0.5) and the next, by pitch - i.
double table(double pitch)
{
    const int i = int(std::nearbyint(pitch - 0.5));
    return F::kWetTable[i] + (pitch - i) * (F::kWetTable[i + 1] - F::kWetTable[i]);
}

double compensation(double color, double icing)
{
    const double ci = icing * icing;
    const double va = ci > 0.8 ? 0.66 * std::pow((ci - 0.8) * 5.0, 2.0) : 0.0;
    return (va + 1.333) * table(77.0 * color + 39.0);
}

double feedback(double icing) { return (2.0 - icing) * icing * 0.66 + 0.2; }

} // namespace

TEST(Frostverb, SizeSetsTheAllpassAndLoopDelaysInWholeSamples)
{
    // A unit is (0.9 SIZE + 0.1) ms; the allpasses are 27, 8, 78, 27, 13
    // and 29 units, the loop (2 - SIZE) SIZE 98 + 12; truncated.
    const double units[7] = {27, 8, 78, 27, 13, 29, 0};
    for (float size : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f}) {
        auto f = make(size, 0.5f, 0.5f, 0.5f);
        const double scale = (0.9 * size + 0.1) * kRate * 0.001;
        for (int stage = 0; stage <= F::kStages; ++stage) {
            const double u = stage == F::kStages ? (2.0 - size) * size * 98.0 + 12.0 : units[stage];
            const double exact = u * scale;
            EXPECT_LE(f->readDelay(stage), exact + 1e-3) << size << " stage " << stage;
            EXPECT_GT(f->readDelay(stage), exact - 1.0) << size << " stage " << stage;
        }
    }
    // Size 0.5: 14.85, 4.4, 42.9, 14.85, 7.15, 15.95 ms and a loop of 47.0 ms.
    auto half = make(0.5f, 0.5f, 0.5f, 0.5f);
    const int32_t quoted[7] = {654, 194, 1891, 654, 315, 703, 2073};
    for (int stage = 0; stage <= F::kStages; ++stage) EXPECT_EQ(half->readDelay(stage), quoted[stage]) << stage;
    // At 192 kHz the largest loop (110 ms) is held to the line.
    auto fast = make(1.0f, 0.5f, 0.5f, 0.5f, 192000.0f);
    EXPECT_EQ(fast->readDelay(F::kStages), F::kLongestDelay);
    EXPECT_EQ(fast->readDelay(2), 14976); // 78 ms
}

TEST(Frostverb, ColourAndIcingShapeTheBandPassTheLoopAndTheWetLevel)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The input (L + R) x 0.509994864 passes two band-pass biquads of 0 dB
    // peak at pitch 77 COLOR + 39 with Q = 1 / (2 (0.9 - 0.8 ICING)), then
    // allpasses and the loop (feedback (2 - ICING) ICING 0.66 + 0.2).
    // Averaged over the loop's combs the energy spectrum of the left output
    // is (wet 0.51)^2 |BP|^4 / (1 - feedback^2), the right 1.2^2 times that;
    // wet = (1.333 + 0.66 ((ICING^2 - 0.8) 5)^2) W(pitch) at D/W 1.
    const struct {
        float color, icing;
    } settings[] = {{0.5f, 1.0f}, {0.5f, 0.5f}, {0.35f, 1.0f}, {0.8f, 0.9f}};
    for (const auto& s : settings) {
        // The largest size: combs 4 Hz apart, many in every band below.
        auto f = make(1.0f, s.color, s.icing, 1.0f);
        const double pitch = 77.0 * s.color + 39.0;
        EXPECT_FLOAT_EQ(f->colourPitch(), float(pitch));
        EXPECT_NEAR(f->bandPassHz(), hz(pitch), hz(pitch) * 2e-3);
        const double wet = compensation(s.color, s.icing);
        EXPECT_NEAR(f->wetCompensation(), wet, 1e-5);
        const double fb = feedback(s.icing);
        EXPECT_NEAR(f->ramp().target(F::Shape, F::Feedback), fb, 1e-6);

        const size_t length = size_t(20 * kRate);
        std::vector<float> l(length, 0.0f), r(length, 0.0f);
        l[0] = 1.0f;
        run(*f, l, r);
        const TestSupport::EnergySpectrum left(l.data(), length, kRate), right(r.data(), length, kRate);
        const double w0 = 2.0 * M_PI * hz(pitch) / kRate, alpha = std::sin(w0) * (0.9 - 0.8 * s.icing);
        const double centre = hz(pitch);
        const struct {
            double lo, hi;
        } bands[] = {{centre * 0.95, centre * 1.05}, {centre * 0.45, centre * 0.55}, {centre * 1.8, centre * 2.2}};
        for (const auto& band : bands) {
            double bp4 = 0;
            const std::vector<double> bins = left.frequencies(band.lo, band.hi);
            for (double hzBin : bins) {
                const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hzBin / kRate);
                const std::complex<double> h = alpha * (1.0 - z * z) /
                                               ((1.0 + alpha) - 2.0 * std::cos(w0) * z + (1.0 - alpha) * z * z);
                bp4 += std::pow(std::norm(h), 2.0);
            }
            bp4 /= double(bins.size());
            const double expected = wet * wet * kInputGain * kInputGain * bp4 / (1.0 - fb * fb);
            EXPECT_NEAR(10.0 * std::log10(left.band(band.lo, band.hi) / expected), 0.0, 0.5)
                << "COLOR " << s.color << " ICING " << s.icing << " left, " << band.lo << "-" << band.hi << " Hz";
            EXPECT_NEAR(10.0 * std::log10(right.band(band.lo, band.hi) / (1.44 * expected)), 0.0, 0.5)
                << "COLOR " << s.color << " ICING " << s.icing << " right, " << band.lo << "-" << band.hi << " Hz";
        }
    }
}

TEST(Frostverb, TheLoudnessTableIsReadBetweenItsEntries)
{
    const struct {
        int pitch;
        float value;
    } entries[] = {{0, 0.346f},      {25, 0.446987f}, {39, 0.5143f},   {73, 0.999797f}, {85, 0.999084f},
                   {86, 0.999918f},  {105, 0.99998f}, {106, 0.986776f}, {113, 0.91f},    {126, 0.83f}};
    for (const auto& e : entries) EXPECT_EQ(F::kWetTable[e.pitch], e.value) << e.pitch;
    // i = round(pitch - 0.5): at a whole pitch the entry itself, between
    // two the straight line.
    EXPECT_NEAR(F::wetTable(77.0f), F::kWetTable[77], 1e-6f);
    EXPECT_NEAR(F::wetTable(77.5f), (F::kWetTable[77] + F::kWetTable[78]) / 2.0f, 1e-6f);
    EXPECT_NEAR(F::wetTable(85.25f), 0.75f * F::kWetTable[85] + 0.25f * F::kWetTable[86], 1e-6f);
    EXPECT_NEAR(F::wetTable(116.0f), F::kWetTable[116], 1e-6f);
}

TEST(Frostverb, DecayFollowsTheFeedbackOverTheLoopAndItsAllpasses)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The feedback is the loss of one pass of the loop line and stages 3 to
    // 6. The allpasses hold a frequency for 1/3 to 3 times their delay
    // (coefficient 0.5), so each frequency decays at its own pace: the
    // energy decay curve is the mean over the band-passed frequencies of
    // 10^(-6 t / T(f)), T(f) = 60 (loop + sum of the allpasses' group
    // delays at f) / (-20 log10 feedback), every frequency starting with
    // the same energy (|BP|^4 of the input). T30 of the measured curve is
    // within 10 % of T30 of that one. The plain expectation (each allpass
    // counted at its mean delay) is met by a share that holds across sizes.
    const float sizes[] = {0.25f, 0.5f, 0.75f};
    const double fb = feedback(1.0);
    const double lossDb = -20.0 * std::log10(fb);
    double ratios[3];
    for (int k = 0; k < 3; ++k) {
        auto f = make(sizes[k], 0.5f, 1.0f, 1.0f);
        double loop = f->readDelay(F::kStages) + 1.0, allpasses = 0;
        std::vector<double> stageDelays;
        for (int stage = 2; stage < F::kStages; ++stage) {
            stageDelays.push_back(f->readDelay(stage) + 1.0);
            allpasses += stageDelays.back();
        }
        const double plain = 60.0 * (loop + allpasses) / lossDb / kRate;

        // The predicted curve, over the band-pass's frequencies (weighted by
        // |BP|^4), from a table of decay times.
        const double w0 = 2.0 * M_PI * hz(77.5) / kRate, alpha = std::sin(w0) * 0.1;
        std::vector<double> times, weights;
        for (int j = 0; j < 6000; ++j) {
            const double hzAt = 300.0 + 900.0 * (j + 0.5) / 6000.0, w = 2.0 * M_PI * hzAt / kRate;
            const std::complex<double> z = std::polar(1.0, -w);
            const std::complex<double> h =
                alpha * (1.0 - z * z) / ((1.0 + alpha) - 2.0 * std::cos(w0) * z + (1.0 - alpha) * z * z);
            double dwell = loop;
            for (double d : stageDelays) dwell += d * 0.75 / (1.25 + std::cos(w * d)); // (1 - g^2) / (1 + g^2 + 2 g cos)
            times.push_back(60.0 * dwell / lossDb / kRate);
            weights.push_back(std::pow(std::norm(h), 2.0));
        }
        const double horizon = *std::max_element(times.begin(), times.end()) * 1.2;
        constexpr int kSteps = 1000;
        std::vector<double> predicted(kSteps), perStep(times.size()), left = weights;
        double total = 0;
        for (size_t j = 0; j < times.size(); ++j) {
            total += weights[j];
            perStep[j] = std::pow(10.0, -6.0 * horizon / kSteps / times[j]);
        }
        for (int i = 0; i < kSteps; ++i) {
            double e = 0;
            for (size_t j = 0; j < times.size(); ++j) e += left[j], left[j] *= perStep[j];
            predicted[size_t(i)] = 10.0 * std::log10(e / total);
        }
        const double expected = TestSupport::decayTime(predicted, kSteps / horizon);

        const size_t length = size_t((plain * 1.6 + 0.5) * kRate);
        std::vector<float> l(length, 0.0f), r(length, 0.0f);
        l[0] = 1.0f;
        run(*f, l, r);
        std::vector<double> energy(length);
        for (size_t n = 0; n < length; ++n) energy[n] = double(l[n]) * l[n] + double(r[n]) * r[n];
        const double t30 = TestSupport::decayTime(TestSupport::energyDecayCurve(energy), kRate);
        EXPECT_NEAR(t30 / expected, 1.0, 0.1) << "size " << sizes[k] << ": T30 " << t30 << " s, predicted " << expected;
        ratios[k] = t30 / plain;
    }
    const double mean = (ratios[0] + ratios[1] + ratios[2]) / 3.0;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ratios[k], mean, 0.1 * mean) << "size " << sizes[k];
}

TEST(Frostverb, TheGroupFormSetsColourFromKnobZeroWithSizePoint6AndIcingPoint96)
{
    F f;
    f.setSampleRate(kRate);
    f.setGroupKnob(0.3f);
    f.setGroupOn(1);
    f.setGroupMode(true);
    EXPECT_FLOAT_EQ(f.colourPitch(), 77.0f * 0.3f + 39.0f);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::LoopUnits), 94.32f, 1e-4f);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::TimeScale), kRate * 0.00064f, 1e-3f);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::Width), 1.0f - (0.8f * 0.96f + 0.1f), 1e-6f);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::Feedback), feedback(0.96), 1e-6);
    // D/W min(10 k, 0.5): all wet from k = 0.05, the dry signal kept.
    EXPECT_NEAR(f.ramp().target(F::Levels, F::Wet), compensation(0.3, 0.96), 1e-5);
    EXPECT_EQ(f.ramp().target(F::Levels, F::Dry), 1.0f);
    EXPECT_FLOAT_EQ(f.ramp().target(F::Levels, F::Input), 0.509994864f);
    f.setGroupKnob(0.02f);
    EXPECT_NEAR(f.ramp().target(F::Levels, F::Wet), 0.4 * compensation(0.02, 0.96), 1e-5);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::LoopUnits), 94.32f, 1e-4f); // not the size

    // The single form's knobs wait for their form.
    f.setSizeKnob(0.2f);
    f.setIcingKnob(0.1f);
    f.setFreeze(1);
    f.setOn(1);
    EXPECT_NEAR(f.ramp().target(F::Shape, F::LoopUnits), 94.32f, 1e-4f);
    EXPECT_FALSE(f.isFreezePending());
    f.setGroupMode(false);
    EXPECT_TRUE(f.isFreezePending());
    EXPECT_NEAR(f.ramp().target(F::Shape, F::LoopUnits), 1.8f * 0.2f * 98.0f + 12.0f, 1e-4f);
    EXPECT_FLOAT_EQ(f.ramp().target(F::Shape, F::Feedback), 0.99f); // about to freeze
    EXPECT_EQ(f.ramp().target(F::Levels, F::Wet), 0.0f);             // D/W knob 0
}

TEST(Frostverb, FreezeHoldsTheTailAndReleaseReturnsTheIcingFeedbackAndTheInput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto f = make(1.0f, 0.5f, 0.6f, 1.0f);
    const float icingFeedback = float(feedback(0.6));
    std::vector<float> l(size_t(kRate), 0.0f), r(size_t(kRate), 0.0f);
    for (size_t n = 0; n < l.size(); ++n) l[n] = r[n] = 0.3f * std::sin(0.1f * float(n)) * float(n % 300 < 20);
    run(*f, l, r);
    // FRZ: the feedback rises to 0.99 at once, the input closes after
    // 125 ms.
    f->setFreeze(1);
    EXPECT_FLOAT_EQ(f->ramp().target(F::Shape, F::Feedback), 0.99f);
    EXPECT_FLOAT_EQ(f->ramp().target(F::Levels, F::Input), 0.509994864f);
    std::vector<float> silenceL(size_t(kRate) / 2, 0.0f), silenceR(size_t(kRate) / 2, 0.0f);
    run(*f, silenceL, silenceR);
    EXPECT_TRUE(f->isFrozen());
    EXPECT_EQ(f->ramp().current(F::Levels, F::Input), 0.0f);
    EXPECT_FLOAT_EQ(f->ramp().current(F::Shape, F::Feedback), 0.99f);
    EXPECT_EQ(f->ramp().current(F::Levels, F::Dry), 0.0f);

    // Held: ten seconds later the tail has lost little (0.99 per pass of
    // about a quarter second).
    auto level = [&](size_t seconds) {
        double sum = 0;
        size_t count = 0;
        for (size_t s = 0; s < seconds; ++s) {
            std::vector<float> bl(size_t(kRate), 0.0f), br(size_t(kRate), 0.0f);
            run(*f, bl, br);
            if (s + 1 == seconds)
                for (size_t n = 0; n < bl.size(); ++n) sum += double(bl[n]) * bl[n] + double(br[n]) * br[n], ++count;
        }
        return std::sqrt(sum / double(count));
    };
    const double first = level(1), tenth = level(9);
    EXPECT_GT(TestSupport::toDb(tenth / first), -6.0);
    EXPECT_LT(TestSupport::toDb(tenth / first), 0.5);

    // Released: back to the icing's feedback and the open input over 25 ms
    // (9 ticks of 128 samples after the next tick).
    f->setFreeze(0);
    EXPECT_FALSE(f->isFrozen());
    EXPECT_FLOAT_EQ(f->ramp().target(F::Shape, F::Feedback), icingFeedback);
    std::vector<float> one(128 + 576, 0.0f), two(128 + 576, 0.0f);
    run(*f, one, two);
    const float halfway = f->ramp().current(F::Shape, F::Feedback);
    EXPECT_LT(halfway, 0.99f);
    EXPECT_GT(halfway, icingFeedback);
    std::vector<float> rest(1152, 0.0f), rest2(1152, 0.0f);
    run(*f, rest, rest2);
    EXPECT_EQ(f->ramp().current(F::Shape, F::Feedback), icingFeedback);
    EXPECT_FLOAT_EQ(f->ramp().current(F::Levels, F::Input), 0.509994864f);
    EXPECT_EQ(f->ramp().current(F::Levels, F::Dry), 0.0f); // D/W 1
}
