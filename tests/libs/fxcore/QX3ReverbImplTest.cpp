#include "libs/fxcore/QX3ReverbImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "libs/fxcore/Conversions.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ReverbDecay.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using Q = QX3ReverbImpl;

constexpr float kRate = 44100.0f;

double hz(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }
double gainDb(float gain) { return 20.0 * std::log10(double(gain)); }

// Single form, on, with the knobs given, activated.
std::unique_ptr<Q> make(float size, float lowPass, float highPass, float dryWet, float rate = kRate)
{
    auto q = std::make_unique<Q>();
    q->setSampleRate(rate);
    q->setGroupMode(false);
    q->setSizeKnob(size);
    q->setLowPassKnob(lowPass);
    q->setHighPassKnob(highPass);
    q->setDryWetKnob(dryWet);
    q->setOn(1);
    q->activate();
    return q;
}

void run(Q& q, std::vector<float>& left, std::vector<float>& right, size_t block = 128)
{
    for (size_t i = 0; i < left.size(); i += block)
        q.process(left.data() + i, right.data() + i, int32_t(std::min(block, left.size() - i)));
}

// The allpass delays of a size as the model rounds them.
struct StageDelays {
    int32_t left[3], right[3];
};
StageDelays stageDelays(const Q& q)
{
    const auto& d = q.delays();
    auto r = [](float v) { return int32_t(std::nearbyint(v)); };
    return {{r(d.target(0, Q::LeftStage1)), r(d.target(0, Q::LeftStage2)), r(d.target(1, Q::LeftStage3))},
            {r(d.target(0, Q::RightStage1)), r(d.target(0, Q::RightStage2)), r(d.target(1, Q::RightStage3))}};
}

} // namespace

TEST(QX3Reverb, SizeSetsDecayTimeTankPeriodsGainsAndAllpassDelaysThroughPitches)
{
    // T60 = dbToGain(72 t + 24) ms; tank periods and allpass delays from
    // pitches w + offset, w = 24 (1 - t); tank gain -60 period / T60 dB.
    const struct {
        float size;
        double decaySeconds;
    } cases[] = {{0.0f, 0.01585}, {0.25f, 0.1259}, {0.5f, 1.0}, {0.75f, 7.943}, {1.0f, 63.10}};
    for (const auto& c : cases) {
        auto q = make(c.size, 1.0f, 0.0f, 1.0f);
        const double w = 24.0 * (1.0 - c.size);
        const double periods[2] = {1.0 / hz(w + 7.5), 1.0 / hz(w + 10.5)};
        const float gains[2] = {q->levels().target(Q::Gains, Q::LeftTankGain),
                                q->levels().target(Q::Gains, Q::RightTankGain)};
        const float modelPeriods[2] = {q->delays().target(1, Q::LeftTankPeriod),
                                       q->delays().target(1, Q::RightTankPeriod)};
        for (int side = 0; side < 2; ++side) {
            EXPECT_NEAR(modelPeriods[side], periods[side], periods[side] * 5e-4) << c.size << " side " << side;
            const double expectedDb = -60.0 * periods[side] / c.decaySeconds;
            EXPECT_NEAR(gainDb(gains[side]), expectedDb, std::fabs(expectedDb) * 0.005 + 0.002)
                << c.size << " side " << side;
        }
        const double pitches[6] = {16.5, 13.5, 10.5, 19.5, 16.5, 13.5}; // left 1-3, right 1-3
        const StageDelays d = stageDelays(*q);
        const int32_t model[6] = {d.left[0], d.left[1], d.left[2], d.right[0], d.right[1], d.right[2]};
        for (int s = 0; s < 6; ++s) EXPECT_NEAR(model[s], kRate / hz(w + pitches[s]), 1.0) << c.size << " stage " << s;
    }

    // The figures a user would quote at size 0.5.
    auto half = make(0.5f, 1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(half->delays().target(1, Q::LeftTankPeriod) * 1000.0, 39.65, 0.01);
    EXPECT_NEAR(half->delays().target(1, Q::RightTankPeriod) * 1000.0, 33.35, 0.01);
    EXPECT_NEAR(gainDb(half->levels().target(Q::Gains, Q::LeftTankGain)), -2.38, 0.01);
    EXPECT_NEAR(gainDb(half->levels().target(Q::Gains, Q::RightTankGain)), -2.00, 0.01);
    const StageDelays d = stageDelays(*half);
    const int32_t quoted[6] = {1040, 874, 1237, 1040, 1471, 1237}; // L1, R1, L2, R2, L3, R3
    const int32_t model[6] = {d.left[0], d.right[0], d.left[1], d.right[1], d.left[2], d.right[2]};
    for (int s = 0; s < 6; ++s) EXPECT_NEAR(model[s], quoted[s], 1) << "stage " << s;

    // Sizes far below the knob's range floor the loop gains at -144 dB,
    // which is silence.
    auto tiny = make(-0.5f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(tiny->levels().target(Q::Gains, Q::LeftTankGain), dbToGain(-144.0f));
    EXPECT_EQ(tiny->levels().target(Q::Gains, Q::RightTankGain), dbToGain(-144.0f));
    EXPECT_LT(tiny->levels().target(Q::Gains, Q::LeftTankGain), 1e-7f);
}

TEST(QX3Reverb, AnImpulseMeetsThreeAllpassesOfCoefficientPoint8ThenTheOtherChannelsTank)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Size 0 (tank gains near -75 dB), flat shelves (the HP shelf delays by
    // one sample), all wet: the first echo of each stage comes at its
    // rounded delay + 1, after the direct path 0.8^3.
    for (int channel = 0; channel < 2; ++channel) {
        auto q = make(0.0f, 1.0f, 0.0f, 1.0f);
        const StageDelays d = stageDelays(*q);
        const int32_t* delays = channel == 0 ? d.left : d.right;
        std::vector<float> in[2] = {std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
        in[channel][0] = 1.0f;
        run(*q, in[0], in[1]);
        const std::vector<float>& same = in[channel];
        const std::vector<float>& other = in[1 - channel];
        std::vector<float> expected(2000, 0.0f);
        expected[1] = 0.512f * Q::kInputGain;
        // Each stage's first echo: 0.36 (what the stage stores of its input)
        // times 0.8 for the two other stages' direct paths.
        for (int s = 0; s < 3; ++s) expected[size_t(delays[s] + 2)] += 0.2304f * Q::kInputGain;
        // Up to the first second echo.
        const size_t end = size_t(2 * (*std::min_element(delays, delays + 3) + 1) + 1);
        for (size_t n = 0; n < end; ++n)
            ASSERT_NEAR(same[n], expected[n], 2e-6f) << "channel " << channel << " sample " << n;
        EXPECT_GT(std::fabs(same[end]), 0.1f) << "the first stage's second echo";
        // The other channel hears nothing before the tank (at least 16.7 ms).
        for (size_t n = 0; n < 700; ++n) ASSERT_EQ(other[n], 0.0f) << "channel " << channel << " sample " << n;
    }
}

TEST(QX3Reverb, TankTapsSwingOneMillisecondAtHalfAHertzAndTheTwoSidesAThirdOfACycleApart)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // An impulse into one channel reaches the other through that channel's
    // tank: the tap at (period + (0.008 - 0.016 |p|) p) seconds, p the LFO
    // phase (0.5 Hz, in -0.5 .. 0.5; the right tap's phase 0.333 ahead).
    // The arrival moves with the phase at the moment of the impulse.
    const double times[] = {0.0, 0.5, 1.0, 1.5, 1.8};
    for (int channel = 0; channel < 2; ++channel) {
        for (double t : times) {
            auto q = make(0.0f, 1.0f, 0.0f, 1.0f);
            const size_t at = size_t(t * kRate);
            std::vector<float> in[2] = {std::vector<float>(at + 2000, 0.0f), std::vector<float>(at + 2000, 0.0f)};
            in[channel][at] = 1.0f;
            run(*q, in[0], in[1]);
            const std::vector<float>& other = in[1 - channel];
            // The centroid of the first arrival, in samples after the impulse.
            size_t first = at;
            while (first < other.size() && other[first] == 0.0f) ++first;
            ASSERT_LT(first, other.size());
            double weight = 0, moment = 0;
            for (size_t n = first; n < first + 4; ++n) {
                weight += std::fabs(double(other[n]));
                moment += std::fabs(double(other[n])) * double(n - at);
            }
            // The tap that meets the impulse is read at sample at + 1 + pos
            // (written one sample late by the HP shelf), with the LFO phase
            // of that sample; it is heard two samples later (fed on, then
            // the HP shelf again).
            const double period = 1.0 / hz(24.0 + (channel == 0 ? 7.5 : 10.5));
            double position = period * kRate;
            for (int i = 0; i < 4; ++i) {
                const double read = double(at) + 1.0 + position;
                double phase = 0.5 * (read + 1.0) / kRate + (channel == 0 ? 0.0 : 0.333);
                phase -= std::nearbyint(phase);
                position = (period + (0.008 - 0.016 * std::fabs(phase)) * phase) * kRate;
            }
            const double expected = position + 3.0;
            EXPECT_NEAR(moment / weight, expected, 1.5) << "channel " << channel << " at " << t << " s";
        }
    }
}

TEST(QX3Reverb, ShelvesHoldTheirGainsAtDcAndNyquistAndPassTheirCorners)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // LP x: 1 at DC, dbToGain(-12 (1 - x)^2) at Nyquist, the corner at
    // pitch 70 x + 60 where a first-order shelf passes sqrt((1 + G^2) / 2).
    // HP x: dbToGain(-24 x^2) at DC, 1 at Nyquist, corner at pitch 32 x + 40.
    // Measured through the reverb at size 0, whose allpasses pass every
    // frequency at unit gain once settled and whose tanks return -75 dB.
    const struct {
        float lowPass, highPass;
    } settings[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.25f, 0.75f}};
    const size_t length = size_t(2.5 * kRate), tail = 4096;
    for (const auto& s : settings) {
        const double lowAtNyquist = -12.0 * (1.0 - s.lowPass) * (1.0 - s.lowPass);
        const double highAtDc = -24.0 * s.highPass * s.highPass;
        // DC and Nyquist.
        for (int nyquist = 0; nyquist < 2; ++nyquist) {
            auto q = make(0.0f, s.lowPass, s.highPass, 1.0f);
            std::vector<float> l(length), r(length);
            for (size_t n = 0; n < length; ++n) l[n] = r[n] = nyquist && n % 2 ? -0.5f : 0.5f;
            run(*q, l, r);
            double level = 0;
            for (size_t n = length - tail; n < length; ++n) level += std::fabs(double(l[n])) + std::fabs(double(r[n]));
            level /= 2.0 * tail * 0.5;
            EXPECT_NEAR(TestSupport::toDb(level), nyquist ? lowAtNyquist : highAtDc, 0.01)
                << "LP " << s.lowPass << " HP " << s.highPass << (nyquist ? " at Nyquist" : " at DC");
        }
    }
    // The corners: LP 0.5 at pitch 95 with G = -3 dB, HP 0.5 at pitch 56
    // with H = -6 dB, each with the other shelf flat.
    const struct {
        float lowPass, highPass;
        double pitch, shelfDb;
    } corners[] = {{0.5f, 0.0f, 95.0, -3.0}, {1.0f, 0.5f, 56.0, -6.0}};
    for (const auto& c : corners) {
        auto q = make(0.0f, c.lowPass, c.highPass, 1.0f);
        std::vector<float> l(length), r(length);
        TestSupport::fillSine(l.data(), length, 0.5, hz(c.pitch), kRate);
        r = l;
        run(*q, l, r);
        const double g = std::pow(10.0, c.shelfDb / 20.0);
        const double expected = TestSupport::toDb(std::sqrt((1.0 + g * g) / 2.0));
        const double measured = TestSupport::toDb(
            TestSupport::sineAmplitude(l.data(), length - 8192, length, hz(c.pitch), kRate) / 0.5);
        EXPECT_NEAR(measured, expected, 0.02) << "corner at pitch " << c.pitch;
    }
}

TEST(QX3Reverb, DecayFollowsTheTankGainsOverTheWholeRoundTrip)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The tank gains set the loss of one round trip (left tank, right
    // tank); the signal also lingers in the six allpasses, on average their
    // delay each. The expected T60 spreads the loss over that whole trip,
    // about three times the nominal decay time; where a round trip loses
    // so much (25 dB at size 0.25) that the allpasses' own ringing (0.8 per
    // pass, 31 times the longest delay) outlasts the loop, that sets it.
    //
    // The curve bends: frequencies that stay longer in an allpass of
    // coefficient 0.8 (up to 9 times its delay) decay more slowly, and the
    // tank's modulation only partly evens them out, so T30 comes out above
    // the expectation by a share that holds across sizes.
    const float sizes[] = {0.25f, 0.5f, 0.75f};
    double ratios[3];
    for (int k = 0; k < 3; ++k) {
        auto q = make(sizes[k], 1.0f, 0.0f, 1.0f);
        const double periods = q->delays().target(1, Q::LeftTankPeriod) + q->delays().target(1, Q::RightTankPeriod);
        const StageDelays d = stageDelays(*q);
        double allpasses = 0, longest = 0;
        for (int s = 0; s < 3; ++s) {
            allpasses += d.left[s] + 1 + d.right[s] + 1;
            longest = std::max({longest, double(d.left[s] + 1), double(d.right[s] + 1)});
        }
        const double lossDb = -gainDb(q->levels().target(Q::Gains, Q::LeftTankGain)) -
                              gainDb(q->levels().target(Q::Gains, Q::RightTankGain));
        const double loop = 60.0 * (periods + (allpasses + 2.0) / kRate) / lossDb;
        const double ringing = 60.0 / (-20.0 * std::log10(0.8)) * longest / kRate;
        const double expected = std::max(loop, ringing);

        const size_t length = size_t((expected * 1.6 + 0.5) * kRate);
        std::vector<float> l(length, 0.0f), r(length, 0.0f);
        l[0] = 1.0f;
        run(*q, l, r);
        std::vector<double> energy(length);
        for (size_t n = 0; n < length; ++n) energy[n] = double(l[n]) * l[n] + double(r[n]) * r[n];
        const double t30 = TestSupport::decayTime(TestSupport::energyDecayCurve(energy), kRate);
        ratios[k] = t30 / expected;
        EXPECT_GT(ratios[k], 1.0) << "size " << sizes[k] << ": T30 " << t30 << " s, expected " << expected << " s";
        EXPECT_LT(ratios[k], 1.4) << "size " << sizes[k] << ": T30 " << t30 << " s, expected " << expected << " s";
    }
    const double mean = (ratios[0] + ratios[1] + ratios[2]) / 3.0;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ratios[k], mean, 0.1 * mean) << "size " << sizes[k];
}

TEST(QX3Reverb, DryWetAndTheGroupFormsLaw)
{
    // Single form, on: wet min(1, 2x), dry min(1, 2 (1 - x)). Group form:
    // D/W = min(10 k, 0.5) with dry held at 1, size from knob 0, LP 0.92
    // and HP 0.2.
    const struct {
        float x, wet, dry;
    } single[] = {{0.0f, 0.0f, 1.0f}, {0.25f, 0.5f, 1.0f}, {0.5f, 1.0f, 1.0f}, {0.75f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.0f}};
    for (const auto& c : single) {
        auto q = make(0.5f, 1.0f, 0.0f, c.x);
        EXPECT_FLOAT_EQ(q->levels().target(Q::Gains, Q::WetGain), c.wet) << c.x;
        EXPECT_FLOAT_EQ(q->levels().target(Q::Gains, Q::DryGain), c.dry) << c.x;
    }
    const struct {
        float k, wet;
    } group[] = {{0.0f, 0.0f}, {0.02f, 0.4f}, {0.05f, 1.0f}, {0.6f, 1.0f}};
    for (const auto& c : group) {
        Q q;
        q.setSampleRate(kRate);
        q.setGroupKnob(c.k);
        q.setGroupOn(1);
        q.setGroupMode(true);
        EXPECT_NEAR(q.levels().target(Q::Gains, Q::WetGain), c.wet, 1e-6f) << c.k;
        EXPECT_EQ(q.levels().target(Q::Gains, Q::DryGain), 1.0f) << c.k;
        EXPECT_EQ(q.levels().target(Q::Inputs, Q::LeftInput), Q::kInputGain);
        // The same size, LP and HP as the single form's knobs would give.
        auto same = make(c.k, 0.92f, 0.2f, 0.5f);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(q.levels().target(Q::Shelves, lane), same->levels().target(Q::Shelves, lane)) << lane;
            EXPECT_EQ(q.delays().target(0, lane), same->delays().target(0, lane)) << lane;
            EXPECT_EQ(q.delays().target(1, lane), same->delays().target(1, lane)) << lane;
        }
        EXPECT_EQ(q.levels().target(Q::Gains, Q::LeftTankGain), same->levels().target(Q::Gains, Q::LeftTankGain));
    }
}

TEST(QX3Reverb, EachControlActsOnlyInItsFormAndAFormChangeAppliesThatFormsControls)
{
    Q q;
    q.setSampleRate(kRate);
    q.setGroupMode(false);
    q.setSizeKnob(0.3f);
    q.setLowPassKnob(0.4f);
    q.setHighPassKnob(0.6f);
    q.setDryWetKnob(0.8f);
    q.setOn(1);
    auto single = make(0.3f, 0.4f, 0.6f, 0.8f);
    auto sameTargets = [](const Q& a, const Q& b) {
        for (int v = 0; v < 3; ++v)
            for (int lane = 0; lane < 4; ++lane)
                if (a.levels().target(v, lane) != b.levels().target(v, lane)) return false;
        for (int v = 0; v < 2; ++v)
            for (int lane = 0; lane < 4; ++lane)
                if (a.delays().target(v, lane) != b.delays().target(v, lane)) return false;
        return true;
    };
    EXPECT_TRUE(sameTargets(q, *single));
    // The group knob and button do nothing in the single form.
    q.setGroupKnob(0.9f);
    q.setGroupOn(0);
    EXPECT_TRUE(sameTargets(q, *single));

    q.setGroupMode(true);
    EXPECT_FALSE(sameTargets(q, *single));
    EXPECT_FALSE(q.isOn()); // the group-on button is 0
    // The single form's controls are stored but not applied.
    auto groupTargets = std::make_unique<Q>();
    groupTargets->setSampleRate(kRate);
    groupTargets->setGroupKnob(0.9f);
    groupTargets->setGroupMode(true);
    q.setSizeKnob(0.1f);
    q.setDryWetKnob(0.1f);
    q.setFreeze(1);
    q.setOn(1);
    EXPECT_TRUE(sameTargets(q, *groupTargets));
    EXPECT_FALSE(q.isFreezePending());

    // Back to the single form: the stored knobs and buttons (freeze too).
    q.setGroupMode(false);
    EXPECT_TRUE(q.isOn());
    EXPECT_TRUE(q.isFreezePending());
    q.setFreeze(0);
    auto later = make(0.1f, 0.4f, 0.6f, 0.1f);
    EXPECT_TRUE(sameTargets(q, *later));
}

TEST(QX3Reverb, SampleRateChangeKeepsTheSettingsInTime)
{
    // A new rate re-applies size, LP and HP: delays keep their times.
    auto q = make(0.5f, 0.5f, 0.5f, 0.5f);
    const float delay44 = q->delays().target(0, Q::LeftStage1);
    const float g44 = q->levels().target(Q::Shelves, Q::LowPassG);
    q->deactivate();
    q->setSampleRate(96000.0f);
    EXPECT_NEAR(q->delays().target(0, Q::LeftStage1), delay44 * 96000.0f / kRate, 0.01f);
    EXPECT_LT(q->levels().target(Q::Shelves, Q::LowPassG), g44);
    EXPECT_EQ(q->freezeCountdown(), 12000);
    EXPECT_EQ(q->levels().ticks(), rampTicks(96000.0f, 0.025f));
    EXPECT_EQ(q->delays().ticks(), rampTicks(96000.0f, 0.06f));
}
