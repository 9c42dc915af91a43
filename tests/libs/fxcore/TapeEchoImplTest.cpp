#include "libs/fxcore/TapeEchoImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EchoRig.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using TestSupport::StereoSignal;

constexpr float kRate = 44100.0f;

// Single form, on, all wet, no feedback, the tone control at its middle;
// the first half second (glides from rest, the playback filter opening)
// already run.
struct TapeRig {
    explicit TapeRig(float rate = kRate, float speed = 1.0f) : rate(rate)
    {
        echo = std::make_unique<TapeEchoImpl>();
        echo->setSampleRate(rate);
        echo->setSpeedKnob(speed);
        echo->setOn(1);
        echo->setDryWetKnob(1.0f);
        echo->setFeedbackKnob(0.0f);
        echo->setFilterKnob(0.5f);
        // As an effect unit selects it: activation alone starts the motor
        // at rest at the chosen speed.
        echo->activate();
        StereoSignal settle(size_t(rate / 2));
        run(settle);
    }
    void run(StereoSignal& signal, size_t from, size_t to, uint32_t block = 128)
    {
        TestSupport::runInBlocks(*echo, signal, from, to, block);
    }
    void run(StereoSignal& signal) { run(signal, 0, signal.size()); }
    std::unique_ptr<TapeEchoImpl> echo;
    float rate;
};

// The first frame in [from, to) above 1 % of the largest there.
size_t onset(const std::vector<float>& samples, size_t from, size_t to)
{
    const float threshold = 0.01f * TestSupport::largestIn(samples, from, to);
    for (size_t i = from; i < to; ++i)
        if (std::fabs(samples[i]) > threshold) return i;
    return to;
}

// The strongest of a few candidate frequencies in samples[from, to).
double strongestOf(const std::vector<float>& samples, size_t from, size_t to, std::initializer_list<double> hz,
                   double rate)
{
    double best = 0.0, level = -1.0;
    for (double f : hz) {
        const double a = TestSupport::sineAmplitude(samples.data(), from, to, f, rate);
        if (a > level) level = a, best = f;
    }
    return best;
}

} // namespace

TEST(TapeEchoImpl, SpeedSetsTheTransitTimeFrom240To60Milliseconds)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    const struct {
        float speed;
        double hz, tapeSpeed, milliseconds;
    } cases[] = {{0.0f, 4.1666665, 0.25, 240.0}, {0.5f, 8.333333, 0.5, 120.0}, {1.0f, 16.666666, 1.0, 60.0}};
    for (float rate : {44100.0f, 48000.0f}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, SPEED " << c.speed);
            TapeRig rig(rate, c.speed);
            EXPECT_NEAR(rig.echo->speedHz(), c.hz, 1e-5);
            EXPECT_NEAR(rig.echo->tapeSpeedTarget(), c.tapeSpeed, 1e-6);
            EXPECT_NEAR(rig.echo->tapeSpeed(), c.tapeSpeed, 1e-6);
            EXPECT_NEAR(rig.echo->delayFactor(), 1.0 / c.tapeSpeed, 1e-5);
            const size_t transit = size_t(std::lround(c.milliseconds * rate / 1000.0));
            const size_t start = 1000;
            StereoSignal signal(start + transit + 3000);
            signal.left[start] = 0.01f;
            signal.right[start] = -0.01f;
            rig.run(signal);
            // The echo sets in after the transit time, one frame of the
            // saturator's pipeline and one of the tape's (at the slowest
            // speed the playback low-pass moves its peak a frame on).
            for (const std::vector<float>* channel : {&signal.left, &signal.right}) {
                EXPECT_EQ(onset(*channel, start + 100, signal.size()), start + transit + 2);
                const size_t peak = TestSupport::loudestIn(*channel, start + 100, signal.size());
                EXPECT_GE(peak, start + transit + 2);
                EXPECT_LE(peak, start + transit + 3);
            }
            EXPECT_LT(signal.right[start + transit + 2], 0.0f);
            EXPECT_GT(signal.left[start + transit + 2], 0.0f);
        }
    }
}

TEST(TapeEchoImpl, TapeLengthFollowsTheRateAndStartsSilentAtTheTargetSpeed)
{
    TapeEchoImpl fresh;
    EXPECT_EQ(fresh.tapeLength(), 1u) << "the real tape comes with the rate";
    const struct {
        float rate;
        uint32_t frames;
    } cases[] = {{22050.0f, 32768}, {44100.0f, 65536}, {48000.0f, 65536}, {88200.0f, 131072}, {96000.0f, 131072},
                 {192000.0f, 262144}};
    TapeEchoImpl echo;
    echo.setSpeedKnob(0.5f);
    for (const auto& c : cases) {
        echo.setSampleRate(c.rate);
        EXPECT_EQ(echo.tapeLength(), c.frames) << c.rate;
        EXPECT_NEAR(echo.headDistance(), 0.06f * c.rate, 1e-3f);
        bool silent = true;
        for (uint32_t i = 0; i < echo.tapeLength(); ++i) {
            const TapeEchoImpl::TapeFrame& f = echo.tape()[i];
            silent = silent && f.left == 0.0f && f.right == 0.0f && f.speed == echo.tapeSpeedTarget();
        }
        EXPECT_TRUE(silent) << c.rate;
    }
    // Rates that are no rates change nothing.
    echo.setSampleRate(0.0f);
    echo.setSampleRate(-44100.0f);
    echo.setSampleRate(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(echo.sampleRate(), 192000.0f);
}

TEST(TapeEchoImpl, LevelsAndLimiterAreFixedByConstruction)
{
    TapeEchoImpl echo;
    echo.setSampleRate(kRate);
    EXPECT_NEAR(echo.outputScale(), 2.5119f, 1e-3f); // 8 dB
    EXPECT_NEAR(echo.driveScale(), 18.549f, 1e-2f);  // 256 x 0.182 / 2.5119
    EXPECT_NEAR(echo.limiterThreshold(), 0.9999f, 2e-5f);
    EXPECT_LT(echo.limiterThreshold(), 1.0f);
    EXPECT_FLOAT_EQ(echo.limiterKnee(), 0.7f * echo.limiterThreshold());
    EXPECT_EQ(echo.limiterHoldTicks(), 34); // 0.1 s of 128-frame ticks
    EXPECT_FLOAT_EQ(echo.limiterReleaseFactor(), 1.0f + 1.0f / kRate);
    // The curve's operating point: 0.581 of 256 entries, 148.736.
    EXPECT_EQ(echo.curve().operatingIndex(), 149);
    EXPECT_NEAR(echo.curve().operatingFraction(), -0.264f, 1e-4f);
    // The speed object runs free on the exponential curve 4.1666665 x 4^x.
    EXPECT_FALSE(echo.speedObject().synced());
    EXPECT_EQ(echo.speedObject().curve(), Hcy::DSP::SyncHelper::CurveExponential);
    EXPECT_EQ(echo.speedObject().sampleRate(), double(kRate));
}

TEST(TapeEchoImpl, MotorFollowsFastWithAcclAndSlowlyWithout)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    const struct {
        int32_t accel;
        float rate, rise, fall;
    } laws[] = {{1, 90.06f, 34.0f, 18.0f}, {0, 0.1427f, 0.0539f, 0.0285f}};
    for (const auto& law : laws) {
        TapeEchoImpl echo;
        echo.setAccel(law.accel);
        EXPECT_NEAR(echo.motorRate(), law.rate, law.rate * 2e-3f) << law.accel;
        EXPECT_NEAR(echo.riseLimit(), law.rise, law.rise * 2e-3f) << law.accel;
        EXPECT_NEAR(echo.fallLimit(), law.fall, law.fall * 2e-3f) << law.accel;
    }

    // ACCL on: 0.5 -> 1 within tens of milliseconds, never faster than 34
    // per second.
    {
        TapeRig rig(kRate, 0.5f);
        rig.echo->setAccel(1);
        rig.echo->setSpeedKnob(1.0f);
        StereoSignal signal(size_t(0.05 * kRate));
        float previous = rig.echo->tapeSpeed(), fastest = 0.0f;
        for (size_t i = 0; i < signal.size(); ++i) {
            rig.run(signal, i, i + 1, 1);
            fastest = std::max(fastest, rig.echo->tapeSpeed() - previous);
            previous = rig.echo->tapeSpeed();
            if (i + 1 == size_t(0.01 * kRate)) {
                EXPECT_LT(previous, 0.9f) << "not at once";
            }
        }
        EXPECT_NEAR(rig.echo->tapeSpeed(), 1.0f, 0.01f);
        EXPECT_LE(fastest, 34.0f * 1.002f / kRate);
    }
    // ACCL off: 0.25 -> 1 rises at 0.0539 per second at most, 1 -> 0.25
    // falls at 0.0285.
    {
        TapeRig rig(kRate, 0.0f);
        rig.echo->setSpeedKnob(1.0f);
        StereoSignal second{size_t(kRate)};
        rig.run(second);
        EXPECT_NEAR(rig.echo->tapeSpeed() - 0.25f, 0.0539f, 0.0539f * 3e-3f);
        for (int s = 1; s < 5; ++s) rig.run(second);
        EXPECT_NEAR(rig.echo->tapeSpeed() - 0.25f, 5.0f * 0.0539f, 5.0f * 0.0539f * 3e-3f);
        // Past the limit's reach the motor closes in by 0.1427 per second of
        // the distance left: well on the way after 14 s, there after 40.
        for (int s = 5; s < 14; ++s) rig.run(second);
        EXPECT_GT(rig.echo->tapeSpeed(), 0.8f);
        EXPECT_LT(rig.echo->tapeSpeed(), 0.9f);
        for (int s = 14; s < 40; ++s) rig.run(second);
        EXPECT_NEAR(rig.echo->tapeSpeed(), 1.0f, 0.01f);
    }
    {
        TapeRig rig(kRate, 1.0f);
        rig.echo->setSpeedKnob(0.0f);
        StereoSignal second{size_t(kRate)};
        rig.run(second);
        // Float steps of 6.5e-7 on a speed near 1 round to whole units of 6e-8:
        // the fall comes out a little above its limit.
        EXPECT_NEAR(1.0f - rig.echo->tapeSpeed(), 0.0285f, 0.0285f * 0.02f);
    }
}

TEST(TapeEchoImpl, EchoesAlreadyOnTheTapeBendWhenTheSpeedChanges)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // 1 kHz recorded at half speed; then the input stops and the tape runs
    // at full speed (ACCL on): what is between the heads plays back at
    // about twice its pitch while the head distance settles.
    TapeRig rig(kRate, 0.5f);
    rig.echo->setAccel(1);
    StereoSignal signal(size_t(0.6 * kRate));
    const size_t change = size_t(0.4 * kRate);
    TestSupport::fillSine(signal.left.data(), change, 0.05, 1000.0, kRate);
    rig.run(signal, 0, change);
    EXPECT_EQ(strongestOf(signal.left, change - 2000, change, {500.0, 1000.0, 1500.0, 2000.0}, kRate), 1000.0);
    rig.echo->setSpeedKnob(1.0f);
    rig.run(signal, change, signal.size());
    const size_t from = change + size_t(0.01 * kRate), to = change + size_t(0.04 * kRate);
    EXPECT_EQ(strongestOf(signal.left, from, to, {500.0, 1000.0, 1500.0, 2000.0, 2500.0}, kRate), 2000.0);
}

TEST(TapeEchoImpl, RecordSignalIsHeldToTheCurvesEnds)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    TapeEchoImpl echo;
    echo.setSampleRate(kRate);
    const float scale = echo.outputScale();
    const std::unique_ptr<double[]> curve = TapeEcho::RE201::curve();
    const double m = curve[148] + 0.736 * (curve[149] - curve[148]);
    // Table units count from the operating point 149 - 0.264: the record
    // signal reaches the curve's first entry at -148.736 and its last at
    // 106.264, and stays there beyond.
    const struct {
        float record;
        double curveValue;
    } cases[] = {
        {-1e9f, curve[0]},   {-500.0f, curve[0]},    {-148.736f, curve[0]}, {0.0f, m},
        {0.264f, curve[149]}, {106.264f, curve[255]}, {300.0f, curve[255]}, {1e30f, curve[255]},
        {std::numeric_limits<float>::infinity(), curve[255]},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(echo.saturate(c.record, scale), (c.curveValue - m) * scale, 2e-5) << c.record;
    }
    EXPECT_TRUE(std::isfinite(echo.saturate(std::numeric_limits<float>::quiet_NaN(), scale)));
    float previous = echo.saturate(-200.0f, scale);
    for (float record = -200.0f; record <= 200.0f; record += 0.01f) {
        const float s = echo.saturate(record, scale);
        ASSERT_GE(s, previous) << record;
        previous = s;
    }

    // Ten times full scale with full feedback: the tape never holds more
    // than the curve's ends, shaped by the record equalisation.
    TapeRig rig;
    rig.echo->setFeedbackKnob(1.0f);
    StereoSignal signal(size_t(3 * kRate));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (size_t i = 0; i < size_t(kRate); ++i) signal.left[i] = signal.right[i] = noise(random);
    float largest = 0.0f;
    for (size_t at = 0; at < signal.size(); at += 4096) {
        rig.run(signal, at, std::min(signal.size(), at + 4096));
        for (uint32_t i = 0; i < rig.echo->tapeLength(); ++i)
            largest = std::max({largest, std::fabs(rig.echo->tape()[i].left), std::fabs(rig.echo->tape()[i].right)});
    }
    const float ends = float(std::max(std::fabs(curve[0] - m), std::fabs(curve[255] - m))) * scale;
    EXPECT_GT(largest, 0.8f * ends);
    EXPECT_LT(largest, 2.0f * ends);
    EXPECT_LE(TestSupport::largestIn(signal.left, 0, signal.size()), rig.echo->limiterThreshold() * 1.000001f);
    EXPECT_EQ(TestSupport::firstAbnormal(signal.left), signal.size());
}

TEST(TapeEchoImpl, LimiterHoldsTheWetPartBelowTheThresholdThenReleasesAfterATenthOfASecond)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    TapeRig rig(kRate, 0.0f); // echoes 240 ms later: out of the way
    rig.echo->setDryWetKnob(0.5f); // dry 1, dry into wet 1, wet 0.75
    StereoSignal settle(4410);
    rig.run(settle);
    const size_t burst = size_t(0.02 * kRate);
    StereoSignal signal(size_t(0.2 * kRate));
    TestSupport::fillSine(signal.left.data(), burst, 2.0, 1000.0, kRate);
    const std::vector<float> input = signal.left;
    std::vector<float> gain(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        rig.run(signal, i, i + 1, 1);
        gain[i] = rig.echo->limiterGain();
    }
    size_t lastLoud = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const float wet = signal.left[i] - input[i];
        ASSERT_LE(std::fabs(wet), rig.echo->limiterThreshold() * 1.000001f) << i;
        if (std::fabs(wet) > rig.echo->limiterKnee()) lastLoud = i;
    }
    ASSERT_GT(lastLoud, burst / 2);
    ASSERT_LT(gain[lastLoud], 0.8f);
    // Held for 34 ticks of 128 frames at least, released by the 35th.
    const size_t hold = 34 * 128;
    for (size_t i = lastLoud; i <= lastLoud + hold; ++i) ASSERT_EQ(gain[i], gain[lastLoud]) << i - lastLoud;
    const size_t released = lastLoud + hold + 128 + 1;
    EXPECT_GT(gain[released], gain[lastLoud]);
    // Then one e-fold per second: 1 + 1/rate per frame.
    const size_t span = 2000;
    EXPECT_NEAR(gain[released + span] / gain[released], std::pow(1.0 + 1.0 / kRate, double(span)), 1e-4);
    EXPECT_FLOAT_EQ(gain[released + 1] / gain[released], 1.0f + 1.0f / kRate);
}

TEST(TapeEchoImpl, FreezeRepeatsTheLastLoopAndSpeedBendsItsPitch)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    TapeRig rig(kRate, 0.5f); // 120 ms between the heads
    rig.echo->setAccel(1);
    rig.echo->setFeedbackKnob(0.3f);
    const size_t press = size_t(0.5 * kRate);
    const size_t total = press + size_t(10 * kRate);
    StereoSignal signal(total);
    TestSupport::fillSine(signal.left.data(), press, 0.05, 1000.0, kRate);
    // Once frozen (the 20 ms crossfade to the looping tape done) the input
    // is muted: a 3 kHz tone must never be heard.
    const size_t tone = press + size_t(0.03 * kRate);
    TestSupport::fillSine(signal.left.data() + tone, total - tone, 0.5, 3000.0, kRate);
    rig.run(signal, 0, press);
    rig.echo->setFreeze(1);
    EXPECT_TRUE(rig.echo->frozen());
    EXPECT_EQ(rig.echo->targets().feedback, 1.0f);
    EXPECT_EQ(rig.echo->targets().wet, 0.8f);
    EXPECT_EQ(rig.echo->targets().dry, 0.0f);
    rig.run(signal, press, total);

    // The loop is the head distance + 1 frames: 5293 at half speed.
    const size_t loop = 5293;
    const size_t first = press + 4 * loop;
    const double reference = TestSupport::energyIn(signal.left, first, first + loop);
    ASSERT_GT(reference, 1.0);
    for (size_t at = first + loop; at + loop <= total; at += loop)
        EXPECT_NEAR(TestSupport::energyIn(signal.left, at, at + loop) / reference, 1.0, 0.01) << at;
    EXPECT_LT(TestSupport::sineAmplitude(signal.left.data(), first, total, 3000.0, kRate), 1e-3);
    EXPECT_EQ(strongestOf(signal.left, total - 20000, total, {500.0, 1000.0, 2000.0}, kRate), 1000.0);

    // SPEED 1 while frozen: the loop now plays in half the time, an octave
    // up, and keeps going (slowly losing treble as the head distance, no
    // longer a whole number of frames, is read between frames each pass).
    rig.echo->setSpeedKnob(1.0f);
    StereoSignal after(size_t(3 * kRate));
    rig.run(after);
    EXPECT_EQ(strongestOf(after.left, after.size() - 20000, after.size(), {500.0, 1000.0, 2000.0}, kRate), 2000.0);
    const double before = TestSupport::energyIn(signal.left, total - 20000, total);
    EXPECT_GT(TestSupport::energyIn(after.left, after.size() - 20000, after.size()), 0.25 * before);

    // Released, the loop decays through the feedback again.
    rig.echo->setFreeze(0);
    EXPECT_FALSE(rig.echo->frozen());
    EXPECT_NEAR(rig.echo->targets().feedback, rig.echo->driveScale() * 0.65f * 1.4f * 0.3f, 1e-4f);
    EXPECT_EQ(rig.echo->targets().freezeLevel, 0.0f);
}

TEST(TapeEchoImpl, DryWetAndOnShareTheMixBetweenDryAndEcho)
{
    TapeEchoImpl echo;
    echo.setSampleRate(kRate);
    echo.setOn(1);
    // On: dry and dry-into-wet a^2 with a = min(1, 2 (1 - x)), wet (2 - x) x.
    const struct {
        float knob, dry, wet;
    } cases[] = {{0.0f, 1.0f, 0.0f}, {0.25f, 1.0f, 0.4375f}, {0.5f, 1.0f, 0.75f}, {0.75f, 0.25f, 0.9375f},
                 {1.0f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        echo.setDryWetKnob(c.knob);
        EXPECT_FLOAT_EQ(echo.targets().dry, c.dry) << c.knob;
        EXPECT_FLOAT_EQ(echo.targets().dryIntoWet, c.dry) << c.knob;
        EXPECT_FLOAT_EQ(echo.targets().wet, c.wet) << c.knob;
        EXPECT_FLOAT_EQ(echo.targets().recordDrive, 3.0f * echo.driveScale()) << c.knob;
    }
    // Off: the dry signal whole, nothing recorded, the tape still plays.
    echo.setOn(0);
    EXPECT_EQ(echo.targets().dry, 1.0f);
    EXPECT_EQ(echo.targets().dryIntoWet, 0.0f);
    EXPECT_FLOAT_EQ(echo.targets().wet, 1.0f);
    EXPECT_EQ(echo.targets().recordDrive, 0.0f);
    EXPECT_TRUE(echo.inputMuted());

    Hcy::GP::AudioFloatModeScope audioMode;
    TapeRig rig;
    StereoSignal signal(size_t(0.3 * kRate));
    signal.left[100] = 0.01f;
    rig.run(signal, 0, 200);
    rig.echo->setOn(0);
    signal.left[2000] = 0.01f; // off (after the 20 ms glides): only the dry impulse
    rig.run(signal, 200, signal.size());
    const size_t transit = 2646;
    EXPECT_GT(std::fabs(signal.left[100 + transit + 2]), 1e-3f) << "the tape plays on";
    EXPECT_LT(TestSupport::largestIn(signal.left, 2000 + transit, 2000 + transit + 100), 1e-6f);
    EXPECT_EQ(signal.left[2000], 0.01f);
}

TEST(TapeEchoImpl, FilterKnobTiltsBassAgainstTreble)
{
    TapeEchoImpl echo;
    echo.setSampleRate(kRate);
    const float w = 6.283f / kRate;
    // FILT 0: bass +20 dB, treble -20 dB; 1: bass -20 dB, treble +8 dB.
    const struct {
        float knob, bassDb, trebleDb;
    } cases[] = {{0.0f, 20.0f, -20.0f}, {0.5f, 0.0f, -6.0f}, {1.0f, -20.0f, 8.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        echo.setFilterKnob(c.knob);
        const float bass = std::pow(10.0f, c.bassDb / 20.0f), treble = std::pow(10.0f, c.trebleDb / 20.0f);
        EXPECT_NEAR(echo.targets().bassGainMinus1, bass - 1.0f, 2e-3f * bass);
        EXPECT_NEAR(echo.targets().trebleGainMinus1, treble - 1.0f, 2e-3f * treble);
        EXPECT_NEAR(echo.bassCoefficient(), std::min(bass < 1.0f ? 1.0f : 1.5f, w * 146.83f * 2.0f / (bass + 1.0f)),
                    1e-5f);
        EXPECT_NEAR(echo.trebleCoefficient(), std::min({2.0f * treble, 1.5f, (treble + 1.0f) * 0.5f * w * 2793.83f}),
                    1e-4f);
    }
}

TEST(TapeEchoImpl, GroupFormUsesKnobZeroForSpeedAndFixesTheRest)
{
    TapeEchoImpl echo;
    echo.setSampleRate(kRate);
    ASSERT_FALSE(echo.groupForm());
    echo.setAccel(1);
    echo.setSpeedKnob(0.2f);
    echo.setFeedbackKnob(0.9f);
    echo.setOn(1);
    echo.setGroupKnob(1.0f); // stored only in the single form
    EXPECT_NEAR(echo.tapeSpeedTarget(), 0.25f * std::pow(4.0f, 0.2f), 1e-5f);

    echo.setGroupMode(true);
    EXPECT_NEAR(echo.tapeSpeedTarget(), 1.0f, 1e-6f);
    EXPECT_NEAR(echo.targets().feedback, echo.driveScale() * 0.91f * 0.5f, 1e-4f);
    EXPECT_NEAR(echo.motorRate(), 0.1427f, 1e-3f);
    EXPECT_FLOAT_EQ(echo.targets().wet, 0.75f);
    echo.setGroupKnob(0.5f);
    EXPECT_NEAR(echo.tapeSpeedTarget(), 0.5f, 1e-6f);
    echo.setSpeedKnob(0.0f); // knob 1 belongs to the single form
    EXPECT_NEAR(echo.tapeSpeedTarget(), 0.5f, 1e-6f);
    // Button 0 switches the input onto the tape (while ON is off), ACCL
    // and FRZ always apply.
    echo.setGroupMode(false);
    echo.setOn(0);
    echo.setGroupMode(true);
    echo.setGroupOn(1);
    EXPECT_FLOAT_EQ(echo.targets().recordDrive, 3.0f * echo.driveScale());
    echo.setGroupOn(0);
    EXPECT_EQ(echo.targets().recordDrive, 0.0f);
    echo.setAccel(1);
    EXPECT_NEAR(echo.motorRate(), 90.06f, 0.1f);

    // Back to the single form: everything from the buttons and knobs.
    echo.setGroupMode(false);
    EXPECT_NEAR(echo.tapeSpeedTarget(), 0.25f, 1e-6f);
    EXPECT_NEAR(echo.targets().feedback, echo.driveScale() * 0.91f * 0.9f, 1e-4f);
    EXPECT_NEAR(echo.motorRate(), 90.06f, 0.1f);
    EXPECT_FALSE(echo.on());
}

TEST(TapeEchoImpl, DeactivationSilencesWhateverTheHeadWillReadNext)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Recorded at full speed (60 ms between the heads); switched off; set to
    // the slowest speed (240 ms) while off; switched on again: the head now
    // rests four times as far back, where the old recording still lies
    // unless reset silenced it too.
    TapeRig rig(kRate, 1.0f);
    StereoSignal signal{size_t(kRate)};
    TestSupport::fillSine(signal.left.data(), signal.size(), 0.3, 440.0, kRate);
    rig.run(signal);
    ASSERT_GT(TestSupport::largestIn(signal.left, signal.size() - 1000, signal.size()), 0.05f);
    rig.echo->deactivate();
    rig.echo->setSpeedKnob(0.0f);
    rig.echo->reset();
    rig.echo->activate();
    StereoSignal silence{size_t(kRate)};
    rig.run(silence);
    EXPECT_EQ(TestSupport::largestIn(silence.left, 0, silence.size()), 0.0f);
    EXPECT_EQ(TestSupport::largestIn(silence.right, 0, silence.size()), 0.0f);
    EXPECT_NEAR(rig.echo->delayFactor(), 4.0f, 1e-4f);
    EXPECT_NEAR(rig.echo->tapeSpeed(), 0.25f, 1e-6f);
}

TEST(TapeEchoImpl, BlockSizeDoesNotChangeTheOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    constexpr size_t kCommon = 56448;
    StereoSignal input(4 * kCommon);
    std::mt19937 random(6);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (size_t i = 0; i < 40000; ++i) input.left[i] = noise(random);
    for (size_t i = 0; i < input.size(); ++i) input.right[i] = 0.2f * std::sin(0.02f * float(i));
    std::vector<StereoSignal> outputs;
    for (uint32_t block : {32u, 128u, 441u}) {
        TapeEchoImpl echo;
        echo.setSampleRate(kRate);
        echo.setOn(1);
        echo.setSpeedKnob(0.3f);
        echo.setFeedbackKnob(0.8f);
        echo.setDryWetKnob(0.6f);
        echo.setFilterKnob(0.4f);
        echo.activate();
        StereoSignal signal = input;
        TestSupport::runInBlocks(echo, signal, 0, signal.size(), block, [&](size_t at) {
            if (at == kCommon) echo.setSpeedKnob(0.9f);
            if (at == 2 * kCommon) echo.setAccel(1);
            if (at == 2 * kCommon) echo.setSpeedKnob(0.1f);
            if (at == 3 * kCommon) echo.setFreeze(1);
        });
        outputs.push_back(std::move(signal));
    }
    for (size_t k = 1; k < outputs.size(); ++k) {
        EXPECT_EQ(outputs[k].left, outputs[0].left) << k;
        EXPECT_EQ(outputs[k].right, outputs[0].right) << k;
    }
    EXPECT_EQ(TestSupport::firstAbnormal(outputs[0].left), outputs[0].size());
    EXPECT_EQ(TestSupport::firstAbnormal(outputs[0].right), outputs[0].size());
}

TEST(TapeEchoImpl, ProcessNeverAllocatesOver10000BlocksWhileItsControlsMove)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    TapeRig rig;
    rig.echo->setFeedbackKnob(0.9f);
    std::vector<float> left(128), right(128);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = noise(random);
        if (block % 40 == 0) rig.echo->setSpeedKnob(float(block / 40 % 11) / 10.0f);
        if (block % 500 == 0) rig.echo->setAccel(block / 500 % 2);
        if (block % 300 == 0) rig.echo->setFreeze(block / 300 % 2);
        if (block % 70 == 0) rig.echo->setFilterKnob(float(block / 70 % 5) / 4.0f);
        if (block % 2000 == 1999) rig.echo->reset();
        rig.echo->process(left.data(), right.data(), uint32_t(left.size()));
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(TestSupport::firstAbnormal(left), left.size());
}
