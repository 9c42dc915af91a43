/*
 * Drives the delay with impulses, sines and noise and compares what comes back with lengths, gains
 * and levels worked out by hand. Most tests go through a rig that sets the controls, activates the
 * delay so that its glides jump to their targets, and then runs a stereo signal in place, with the
 * tempo set again as the blocks go by. A control changed after activation glides instead, in ticks
 * of 128 frames, so the tests read targets() for the goal and currents() or currentDelay() for the
 * way there. Echo times count one frame more than the delay.
 */
#include "libs/fxcore/QX3DelayImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fxcore/Conversions.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EchoRig.h"
#include "tests/support/SineLevel.h"

namespace {

using namespace Hcy::FXCORE;
using TestSupport::StereoSignal;

constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f;
// 44100 / (2 beats x 8) = 2756.25, rounded to whole frames. The expected echo times are multiples
// of this rounded figure, so "4/4" is 32 x 2756 = 88192 frames.
constexpr size_t kPer32nd = 2756;

// Single form, on, all wet, the loop filter open (16 Hz .. 14.9 kHz).
struct QX3Rig {
    // Activation comes last, so that the settings above it are in place without a glide. A test
    // that changes a control afterwards and wants it at once has to activate again.
    explicit QX3Rig(float rate = kRate)
    {
        delay = std::make_unique<QX3DelayImpl>();
        delay->setSampleRate(rate);
        delay->setGroupMode(false);
        delay->setOn(1);
        delay->setDryWet(1.0f);
        delay->setFilter(0.5f);
        delay->setTempo(tempo);
        delay->activate();
    }
    void run(StereoSignal& signal, size_t from, size_t to, uint32_t block = 128)
    {
        // The tempo is read from the member at the time of the call, so a test changes rig.tempo
        // between two runs and the delay gets it with the next block.
        TestSupport::runInBlocks(*delay, signal, from, to, block, [&](size_t) { delay->setTempo(tempo); });
    }
    std::unique_ptr<QX3DelayImpl> delay;
    float tempo = kTempo;
};

// The size goes along with the buffer, and the text has to come back terminated, since it is
// turned into a string from the bare pointer.
std::string valueText(const QX3DelayImpl& delay)
{
    char text[16];
    delay.getValueText(text, sizeof text);
    return text;
}

} // namespace

TEST(QX3DelayImpl, DivisionsEchoAtTheirLengthPlusOneFrame)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The knob picks one of seven divisions by rate x 6: 1/6 is index 1, "3/8", and 0.5 is index
    // 3, "3/16".
    const struct {
        float rate;
        const char* label;
        size_t thirtySeconds;
    } cases[] = {{0.0f, "4/4", 32}, {1.0f / 6.0f, "3/8", 12}, {0.5f, "3/16", 6}, {1.0f, "1/32", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QX3Rig rig;
        rig.delay->setRate(c.rate);
        rig.delay->setFeedback(0.5f);
        // The rig has already been activated with its own rate, so without this second call the
        // delay would glide to the division and the first echo would miss its frame.
        rig.delay->activate();
        EXPECT_EQ(valueText(*rig.delay), c.label);
        const size_t time = c.thirtySeconds * kPer32nd;
        const size_t start = 700;
        // Long enough for the impulse and two echoes with half a delay to spare on both sides. For
        // "1/32" the echoes are due at 700 + 2757 = 3457 and at 6214.
        StereoSignal signal(start + 3 * (time + 1));
        signal.left[start] = 1.0f;
        signal.right[start] = 0.5f;
        rig.run(signal, 0, signal.size());
        // The first echo lands on its frame; the repeat has passed the
        // 14.9 kHz low-pass twice, which moves its peak up to one frame on.
        for (size_t k = 1; k <= 2; ++k) {
            // Each pass takes the delay plus one frame, so the extra frame adds up with k.
            const size_t expected = start + k * (time + 1);
            // Searching half a delay to either side keeps the neighbouring echoes out of the
            // window.
            const size_t half = time / 2;
            for (const std::vector<float>* channel : {&signal.left, &signal.right}) {
                const size_t loudest = TestSupport::loudestIn(*channel, expected - half, expected + half);
                EXPECT_GE(loudest, expected) << k;
                EXPECT_LE(loudest, expected + k - 1) << k;
            }
        }
        // FEEDB 0.5 shapes to 0.5 (1.5 - 0.25) = 0.625.
        EXPECT_NEAR(rig.delay->targets().feedbackGain, 0.625f * 0.999981f, 1e-6f);
    }
}

TEST(QX3DelayImpl, FreeRateGlidesTheTimeOverOneSecondAndTheEchoesGlideInPitch)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    QX3Rig rig;
    rig.delay->setRate(0.5f); // "3/16": 16536 frames; free: 0.13 s, 5733 frames
    rig.delay->activate();
    // 6 x 2756 = 16536 frames for "3/16".
    const float division = 6.0f * kPer32nd;
    // The free time follows 2 (1 - rate)^4 + 0.005 s, which for 0.5 is 2/16 + 0.005 = 0.13 s.
    const float free = 0.13f * kRate;
    EXPECT_NEAR(rig.delay->targets().freeTime, free, 0.01f);
    // A steady 1 kHz sine long enough to fill both delays.
    const size_t change = 128 * 200;
    constexpr size_t kGlide = 345 * 128; // round(44100 / 128) ticks: 1.0014 s
    StereoSignal signal(change + 2 * kGlide + 128 * 20);
    TestSupport::fillSine(signal.left.data(), signal.size(), 0.25, 1000.0, kRate);
    rig.run(signal, 0, change);
    EXPECT_EQ(rig.delay->currentDelay(), division);

    rig.delay->setFreeRate(1);
    std::vector<float> delays;
    // Runs one block, and so one tick, at a time: entry n holds the delay after n + 1 ticks. Two
    // blocks more than the glide are run, to see it come to rest.
    for (size_t at = change; at < change + kGlide + 256; at += 128) {
        rig.run(signal, at, at + 128);
        delays.push_back(rig.delay->currentDelay());
    }
    // 173 of 345 ticks are done, which is the middle of a straight line between the two times.
    EXPECT_NEAR(delays[172], 0.5f * (division + free), 0.01f * division);
    // One tick before the end the delay must still be on its way.
    EXPECT_GT(delays[343], free + 1.0f);
    EXPECT_NEAR(delays[344], free, 2.0f); // float steps of 1/44160 add up to a frame or so
    // The small error of the summed steps may not remain: the tick after the last step sets the
    // target exactly.
    EXPECT_EQ(delays[345], free);
    for (size_t b = 1; b < 345; ++b) EXPECT_LT(delays[b], delays[b - 1]) << b;
    // While the delay shrinks by 10803 frames over 44160, the line is read
    // 1.2446 times as fast: the echo of 1 kHz sounds at 1244.6 Hz.
    const double up = 1000.0 * (1.0 + (division - free) / double(kGlide));
    // Both ends of the glide are left out, so that the echo has a steady pitch over the whole
    // stretch measured.
    const size_t from = change + 8000, to = change + 36000;
    EXPECT_GT(TestSupport::sineAmplitude(signal.left.data(), from, to, up, kRate), 0.2);
    // The unshifted tone must be gone, which a crossfade between two fixed taps would not achieve.
    EXPECT_LT(TestSupport::sineAmplitude(signal.left.data(), from, to, 1000.0, kRate), 0.01);

    // Released, it glides back as long: the echo sounds below 1 kHz.
    rig.delay->setFreeRate(0);
    // The loop above ended here, two blocks after the glide, so the way back starts from the exact
    // free time.
    const size_t back = change + kGlide + 256;
    rig.run(signal, back, back + kGlide);
    // The delay now grows by the same 10803 frames, so the line is read 0.755 times as fast and
    // the tone sounds near 755 Hz.
    const double down = 1000.0 * (1.0 - (division - free) / double(kGlide));
    EXPECT_GT(TestSupport::sineAmplitude(signal.left.data(), back + 8000, back + 36000, down, kRate), 0.2);
    // The blocks left over give the delay time to land exactly on the division.
    rig.run(signal, back + kGlide, signal.size());
    EXPECT_EQ(rig.delay->currentDelay(), division);
}

TEST(QX3DelayImpl, FreeRateSpansTwoSecondsToFiveMillisecondsAndSaysSo)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The text doesn't show the time: at rate 0.25 the delay lasts 0.638 s, while the text says
    // 0.76. Its values agree with 1 - 0.97 x rate.
    const struct {
        float rate;
        float seconds;
        const char* text;
    } cases[] = {{0.0f, 2.005f, "1.00"}, {0.25f, 2.0f * 0.75f * 0.75f * 0.75f * 0.75f + 0.005f, "0.76"}, {1.0f, 0.005f, "0.03"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        QX3Rig rig;
        rig.delay->setFreeRate(1);
        rig.delay->setRate(c.rate);
        // Snaps the delay to the free time, so that currentDelay() can be compared at once.
        rig.delay->activate();
        EXPECT_EQ(valueText(*rig.delay), c.text);
        EXPECT_NEAR(rig.delay->currentDelay(), c.seconds * kRate, 0.01f);
        // An impulse comes back after the free time (+1 frame), between the
        // two frames around a half-sample time.
        const size_t start = 300;
        StereoSignal signal(start + size_t(c.seconds * kRate) + 2000);
        signal.left[start] = 1.0f;
        rig.run(signal, 0, signal.size());
        // The search starts 100 frames after the impulse, well before the shortest echo, which
        // comes 221.5 frames after it.
        const double echo = double(TestSupport::loudestIn(signal.left, start + 100, signal.size()));
        // 0.005 s is 220.5 frames, so the echo is split evenly between two frames and either may
        // be the louder one. Hence the tolerance of half a frame.
        EXPECT_NEAR(echo, start + c.seconds * kRate + 1.0, 0.5 + 1e-9);
    }
    // Without free rate the text is the division again.
    QX3DelayImpl delay;
    delay.setGroupMode(false);
    delay.setRate(0.0f);
    EXPECT_EQ(valueText(delay), "4/4");
}

TEST(QX3DelayImpl, TheSaturatorBoundsTheLoopAtFullFeedback)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // y - y |y| / 1024 within +-512, flat beyond: odd, rising, at most 256,
    // and nearly linear at full scale.
    const struct {
        // Worked through for 256: 256 - 65536 / 1024 = 192. At 512 the curve reaches 256 with
        // slope 0, so the flat part joins without a kink.
        float in, out;
    } cases[] = {{0.0f, 0.0f},         {1.0f, 1.0f - 1.0f / 1024.0f}, {-1.0f, -1.0f + 1.0f / 1024.0f},
                 {256.0f, 192.0f},     {512.0f, 256.0f},              {-512.0f, -256.0f},
                 {1e9f, 256.0f},       {-1e30f, -256.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(QX3DelayImpl::saturate(c.in), c.out) << c.in;
    float previous = QX3DelayImpl::saturate(-600.0f);
    // The range runs past both corners at +-512, so the joints are covered. Equal neighbours are
    // allowed because the ends are flat.
    for (float y = -600.0f; y <= 600.0f; y += 0.25f) {
        const float s = QX3DelayImpl::saturate(y);
        ASSERT_GE(s, previous) << y;
        previous = s;
    }

    QX3Rig rig;
    rig.delay->setFeedback(1.0f);
    // The shortest division gives the most passes: ten seconds hold about 160 round trips of 2757
    // frames.
    rig.delay->setRate(1.0f);
    rig.delay->activate();
    // Even with the knob at its end the gain stays just below 1, so the loop loses a little on
    // each pass.
    EXPECT_FLOAT_EQ(rig.delay->targets().feedbackGain, 0.999981f);
    // A very loud second of noise, then ten seconds of ringing.
    StereoSignal signal(size_t(11 * kRate));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1000.0f, 1000.0f);
    // Noise far above full scale drives the loop into the flat part of the curve, where the output
    // can't exceed 256.
    for (size_t i = 0; i < size_t(kRate); ++i) signal.left[i] = signal.right[i] = noise(random);
    rig.run(signal, 0, signal.size());
    EXPECT_LE(TestSupport::largestIn(signal.left, 0, signal.size()), 256.0f);
    EXPECT_LE(TestSupport::largestIn(signal.right, 0, signal.size()), 256.0f);
    EXPECT_GT(TestSupport::largestIn(signal.left, size_t(10 * kRate), signal.size()), 1.0f) << "still ringing";
    // firstAbnormal() gives the signal's size when it finds nothing.
    EXPECT_EQ(TestSupport::firstAbnormal(signal.left), signal.size());
}

TEST(QX3DelayImpl, FilterSweepsFromLowPassThroughOpenToHighPass)
{
    const double pitch12 = 440.0 * std::exp2((12.0 - 69.0) / 12.0);   // 16.35 Hz
    const double pitch130 = 440.0 * std::exp2((130.0 - 69.0) / 12.0); // 14917 Hz
    const double pitch83 = 440.0 * std::exp2((83.0 - 69.0) / 12.0);   // 987.8 Hz
    const double pitch60 = 440.0 * std::exp2((60.0 - 69.0) / 12.0);   // 261.6 Hz
    // Below the centre only the low-pass moves, above it only the high-pass. The way isn't even in
    // pitch: halfway down the low-pass is at 83, not at 71, the middle between 12 and 130.
    const struct {
        float knob;
        double highPass, lowPass;
    } cases[] = {
        {0.0f, pitch12, pitch12},    {0.25f, pitch12, pitch83}, {0.5f, pitch12, pitch130},
        {0.75f, pitch60, pitch130}, {1.0f, pitch130, pitch130},
    };
    // This delay is never activated: setFilter() has to bring the corners and the targets up to
    // date by itself.
    QX3DelayImpl delay;
    delay.setSampleRate(kRate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        delay.setFilter(c.knob);
        EXPECT_NEAR(delay.highPassHz(), c.highPass, c.highPass * 0.001);
        EXPECT_NEAR(delay.lowPassHz(), c.lowPass, c.lowPass * 0.001);
        // The filters take tan(pi f / rate) as their coefficient, which corrects the bending of
        // the frequency axis near half the rate. A plain pi f / rate would be well off at 14.9
        // kHz.
        EXPECT_NEAR(delay.targets().lowPassG, std::tan(M_PI * delay.lowPassHz() / kRate), 1e-4);
        EXPECT_NEAR(delay.targets().highPassG, std::tan(M_PI * delay.highPassHz() / kRate), 1e-7);
    }
    // Corners stay within 4.069e-5 .. 0.4706 of the rate.
    delay.setSampleRate(22050.0f);
    // The limit is 10376 Hz here, below the 14917 Hz the knob asks for.
    delay.setFilter(1.0f);
    EXPECT_NEAR(delay.lowPassHz(), 22050.0f * 0.47058824f, 0.01f);
    delay.setSampleRate(500000.0f);
    // At this rate the lower limit is 20.3 Hz and lifts the 16.35 Hz of pitch 12.
    delay.setFilter(0.0f);
    EXPECT_NEAR(delay.highPassHz(), 500000.0f * 4.0690105e-5f, 0.001f);
}

TEST(QX3DelayImpl, AFilterSetToPitchTwelveSilencesTheLoop)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // At FILTER 0 the low-pass sits at 16 Hz: a 1 kHz echo is almost gone;
    // at the centre it passes nearly whole.
    double levels[2];
    const float filters[2] = {0.0f, 0.5f};
    for (int k = 0; k < 2; ++k) {
        QX3Rig rig;
        rig.delay->setRate(1.0f);
        rig.delay->setFilter(filters[k]);
        // Snaps the filter and the division, as the rig was activated with the filter at its
        // centre.
        rig.delay->activate();
        StereoSignal signal(30000);
        TestSupport::fillSine(signal.left.data(), signal.size(), 0.25, 1000.0, kRate);
        rig.run(signal, 0, signal.size());
        // The first 10000 frames are skipped: the first echo comes after 2757, and the filters
        // need time to settle.
        levels[k] = TestSupport::sineAmplitude(signal.left.data(), 10000, 30000, 1000.0, kRate);
    }
    EXPECT_LT(levels[0], 0.25 * 0.02);
    EXPECT_NEAR(levels[1] / (0.25 * 1.165), 1.0, 0.01); // input gain 1 + 0.33 x 0.5
}

TEST(QX3DelayImpl, InputBacksOffAtHighFeedbackByTheFreeRateAndRate)
{
    QX3DelayImpl delay;
    delay.setGroupMode(false);
    delay.setOn(1);
    delay.activate();
    // fb' = x (1.5 - 0.5 |x|); above 0.5 the input gain is
    // 1 - ((fb' - 0.5) 2)^2 (free q + 0.1) at FILTER 0.
    const struct {
        float feedback, rate;
        int32_t free;
        float inputGain;
    } cases[] = {
        {0.0f, 0.5f, 0, 1.0f},   {0.5f, 0.5f, 0, 1.0f - 0.0625f * 0.1f}, {1.0f, 0.5f, 0, 0.9f},
        {1.0f, 0.2f, 1, 0.7f},   {1.0f, 1.0f, 1, 1.0f - 0.38f},          {1.0f, 0.5f, 1, 1.0f - (0.28f * (0.2f * 1.4285715f) * (0.2f * 1.4285715f) + 0.1f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.feedback << " " << c.rate << " " << c.free);
        delay.setFeedback(c.feedback);
        delay.setRate(c.rate);
        // FR.R alone changes the gain.
        delay.setFreeRate(c.free);
        EXPECT_NEAR(delay.targets().inputGain, c.inputGain, 1e-5f);
    }
}

TEST(QX3DelayImpl, GroupFormSetsItsOwnMixAndKnobZeroSetsTheRate)
{
    QX3DelayImpl delay;
    delay.activate();
    delay.setGroupMode(false);
    delay.setOn(1);
    // Each single form value differs from the group form's own, so one that leaked through would
    // show in the checks below.
    delay.setFeedback(0.1f);
    delay.setFilter(1.0f);
    delay.setDryWet(0.9f);
    delay.setFreeRate(1);
    delay.setFreeze(1);
    delay.setGroupMode(true);
    EXPECT_FLOAT_EQ(delay.feedbackKnob(), 0.7f);
    EXPECT_FLOAT_EQ(delay.filterKnob(), 0.48f);
    EXPECT_FLOAT_EQ(delay.dryWetKnob(), 0.5f);
    // Free rate and freeze were switched on in the single form; the group form must ignore both in
    // the flags and in the targets.
    EXPECT_FALSE(delay.freeRate());
    EXPECT_EQ(delay.targets().freeAmount, 0.0f);
    EXPECT_EQ(delay.targets().freezeLevel, 0.0f);
    EXPECT_FALSE(delay.frozen());
    delay.setGroupKnob(1.0f);
    EXPECT_FLOAT_EQ(delay.rateKnob(), 1.0f);
    EXPECT_EQ(delay.targets().divisionIndex, 6.0f);
    // The free time keeps following the rate knob although free rate is off here, so switching it
    // on later finds the right target.
    EXPECT_NEAR(delay.targets().freeTime, 0.005f * 44100.0f, 0.01f);
    EXPECT_EQ(valueText(delay), "1/32");
    delay.setGroupOn(0);
    // Switching the group form off closes the input of the loop.
    EXPECT_EQ(delay.targets().inputGain, 0.0f);
}

TEST(QX3DelayImpl, TempoGlidesOverATenthOfASecond)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    QX3Rig rig;
    rig.delay->setRate(1.0f);
    StereoSignal signal(128 * 80);
    rig.run(signal, 0, 128 * 10);
    EXPECT_EQ(rig.delay->currents().samplesPer32nd, 2756.0f);
    // 44100 / (2.5 x 8) = 2205, which is a whole number, so the end can be compared exactly.
    rig.tempo = 2.5f; // 2205 samples per 1/32
    std::vector<float> values;
    for (size_t at = 128 * 10; at < signal.size(); at += 128) {
        rig.run(signal, at, at + 128);
        // Entry n is the value after n + 1 ticks. The step is 551 / 34 = 16.2, so entry 32 is
        // still about 16 above the target.
        values.push_back(rig.delay->currents().samplesPer32nd);
    }
    // round(4410 / 128) = 34 ticks.
    EXPECT_GT(values[32], 2205.0f + 1.0f);
    EXPECT_NEAR(values[33], 2205.0f, 0.5f);
    // The tick after the last step puts the value exactly on the target, without the rounding of
    // the steps.
    EXPECT_EQ(values[34], 2205.0f);
    EXPECT_EQ(values.back(), 2205.0f);
    // Bad tempi count as 0.01 beats per second.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        rig.delay->setTempo(bad);
        // 44100 / (0.01 x 8) = 551250. Only the target is read; no audio runs at this tempo.
        EXPECT_EQ(rig.delay->targets().samplesPer32nd, 551250.0f) << bad;
    }
}

TEST(QX3DelayImpl, FreezeLoopsTheLineAtUnityGain)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    QX3Rig rig;
    rig.delay->setRate(2.0f / 6.0f); // "1/4"
    rig.delay->activate();
    const size_t time = 8 * kPer32nd;
    const size_t total = size_t(6 * kRate);
    StereoSignal signal(total);
    // The 1 kHz burst lasts 0.2 s and is what the loop should keep. The 3 kHz tone starts only
    // after two delay times, when the loop must no longer take anything in.
    TestSupport::fillSine(signal.left.data(), size_t(0.2 * kRate), 0.1, 1000.0, kRate);
    TestSupport::fillSine(signal.left.data() + 2 * time, total - 2 * time, 0.3, 3000.0, kRate);
    // Freeze is requested before the first frame, yet the burst still has to enter the line. The
    // energy check below would stop the test if the input closed at once.
    rig.delay->setFreeze(1);
    rig.run(signal, 0, total);
    EXPECT_TRUE(rig.delay->frozen());
    // Each pass of the loop loses only what its two filters (one low-pass
    // at 14.9 kHz, one high-pass at 16 Hz) take from 1 kHz: the gain is 1.
    const double t = std::tan(M_PI * 1000.0 / kRate);
    const double lp = std::tan(M_PI * rig.delay->lowPassHz() / kRate);
    const double hp = std::tan(M_PI * rig.delay->highPassHz() / kRate);
    // Power gain of a first-order low-pass times that of a first-order high-pass at 1 kHz, about
    // 0.998 per pass.
    const double perPass = 1.0 / (1.0 + (t / lp) * (t / lp)) * (t / hp) * (t / hp) / (1.0 + (t / hp) * (t / hp));
    const size_t loop = time + 1;
    // The windows are exactly one loop long, so each holds the whole burst once, wherever it falls
    // in the window.
    double previous = TestSupport::energyIn(signal.left, loop + 4096, 2 * loop + 4096);
    // The burst holds about 0.005 x 8820 = 44, so this shows that it was caught. It also keeps the
    // ratio below from dividing by nothing.
    ASSERT_GT(previous, 10.0);
    for (size_t at = 2 * loop + 4096; at + loop <= total; at += loop) {
        const double energy = TestSupport::energyIn(signal.left, at, at + loop);
        EXPECT_NEAR(energy / previous, perPass, 2e-4) << at;
        previous = energy;
    }
    // The frozen loop must not have picked up the louder tone at the input.
    EXPECT_LT(TestSupport::sineAmplitude(signal.left.data(), 2 * time + 4096, total, 3000.0, kRate), 1e-4);
    // Released, the loop decays through its feedback (0 here) and the input
    // comes back.
    rig.delay->setFreeze(0);
    EXPECT_FALSE(rig.delay->frozen());
    EXPECT_EQ(rig.delay->targets().feedbackGain, 0.0f);
    // At the filter's centre and without feedback the input gain is 1.165, so a value above 1
    // shows that the input is open again.
    EXPECT_GT(rig.delay->targets().inputGain, 1.0f);
}

TEST(QX3DelayImpl, ActivationSnapsAllThreeGlidesAndDeactivationStartsSilent)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    QX3Rig rig;
    // High feedback keeps the impulse circulating, so the line is certain to hold something when
    // it is deactivated further down.
    rig.delay->setFeedback(0.95f);
    rig.delay->setRate(0.9f);
    StereoSignal signal(20000);
    signal.left[5] = 1.0f;
    rig.run(signal, 0, signal.size());
    rig.delay->setFreeRate(1);
    rig.tempo = 3.0f;
    // Set here by hand, because no block runs before the activation that should take it up.
    rig.delay->setTempo(rig.tempo);
    rig.delay->setRate(0.2f);
    // No frame has been processed since the controls changed, so equal currents and targets can
    // only come from the activation.
    rig.delay->activate();
    const QX3DelayImpl::Levels now = rig.delay->currents(), target = rig.delay->targets();
    EXPECT_EQ(now.freeAmount, 1.0f);
    EXPECT_EQ(now.samplesPer32nd, target.samplesPer32nd);
    EXPECT_EQ(now.freeTime, target.freeTime);
    EXPECT_EQ(now.divisionIndex, target.divisionIndex);
    // Deactivating has to empty the line: with feedback at 0.95 any remainder would come round
    // again.
    rig.delay->deactivate();
    rig.delay->activate();
    // The free time at rate 0.2 is 0.824 s, about 36350 frames, so this covers four passes. The
    // comparison with 0 is exact.
    StereoSignal silence(150000);
    rig.run(silence, 0, silence.size());
    EXPECT_EQ(TestSupport::largestIn(silence.left, 0, silence.size()), 0.0f);
}

TEST(QX3DelayImpl, LinesHoldFourFourAtSlowTemposAtEveryRate)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // "4/4" at 80 beats per minute takes 32 x 4500 = 144000 frames at 48 kHz and 576000 at 192
    // kHz. Both fit the expected lengths, which double along with the rate.
    const struct {
        float rate;
        uint32_t length;
    } cases[] = {{48000.0f, 1u << 18}, {96000.0f, 1u << 19}, {192000.0f, 1u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        size_t echoes[2];
        const float rates[2] = {0.0f, 1.0f}; // "4/4" and "1/32"
        const size_t per32nd = size_t(std::floor(c.rate / (80.0f / 60.0f * 8.0f) + 0.5f));
        for (int k = 0; k < 2; ++k) {
            QX3Rig rig(c.rate);
            EXPECT_EQ(rig.delay->lineLength(), c.length);
            rig.tempo = 80.0f / 60.0f;
            rig.delay->setRate(rates[k]);
            // The rig was activated at its default tempo, so the new one has to be set before the
            // second activation or the delay would still be gliding.
            rig.delay->setTempo(rig.tempo);
            rig.delay->activate();
            StereoSignal signal((k == 0 ? 32 : 1) * per32nd + 5000);
            signal.left[100] = 1.0f;
            rig.run(signal, 0, signal.size());
            echoes[k] = TestSupport::loudestIn(signal.left, 200, signal.size());
        }
        // The difference between the two echoes cancels the start and the extra frame. At 48 kHz
        // it is 31 x 4500 = 139500 frames. A line too short for "4/4" would bring the first echo
        // early.
        EXPECT_EQ(int64_t(echoes[0]) - int64_t(echoes[1]), int64_t(31 * per32nd));
    }
}

TEST(QX3DelayImpl, BlockSizeDoesNotChangeTheOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The least common multiple of 32, 128 and 441, so each control change falls on the start of a
    // block at all three sizes.
    constexpr size_t kCommon = 56448;
    StereoSignal input(4 * kCommon);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (size_t i = 0; i < 30000; ++i) input.left[i] = input.right[i] = noise(random);
    std::vector<StereoSignal> outputs;
    // 441 isn't a multiple of the 128 frames of a tick, so the ticks have to be counted in frames
    // across calls. Ticks tied to the start of a block would give different glides.
    for (uint32_t block : {32u, 128u, 441u}) {
        QX3Rig rig;
        rig.delay->setRate(0.6f);
        rig.delay->setFeedback(0.8f);
        rig.delay->setDryWet(0.5f);
        rig.delay->activate();
        StereoSignal signal = input;
        TestSupport::runInBlocks(*rig.delay, signal, 0, signal.size(), block, [&](size_t at) {
            // Covers the three kinds of movement in turn: the change to free time, a new free
            // time, and the filter.
            if (at == kCommon) rig.delay->setFreeRate(1);
            if (at == 2 * kCommon) rig.delay->setRate(0.1f);
            if (at == 3 * kCommon) rig.delay->setFilter(0.8f);
            rig.delay->setTempo(2.0f);
        });
        outputs.push_back(std::move(signal));
    }
    for (size_t k = 1; k < outputs.size(); ++k) {
        // Compared sample by sample without a tolerance, against the smallest block.
        EXPECT_EQ(outputs[k].left, outputs[0].left) << k;
        EXPECT_EQ(outputs[k].right, outputs[0].right) << k;
    }
    EXPECT_EQ(TestSupport::firstAbnormal(outputs[0].left), outputs[0].size());
}

TEST(QX3DelayImpl, ProcessNeverAllocatesOver10000BlocksWhileItsControlsMove)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    QX3Rig rig;
    rig.delay->setFeedback(0.9f);
    // The buffers are made before the counter starts, so that their own memory isn't counted.
    std::vector<float> left(128), right(128);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = noise(random);
        // The control periods differ, so the changes meet in many combinations. The rate steps
        // through 0 to 1 in tenths, and free rate and freeze alternate between off and on.
        if (block % 40 == 0) rig.delay->setRate(float(block / 40 % 11) / 10.0f);
        if (block % 500 == 0) rig.delay->setFreeRate(block / 500 % 2);
        if (block % 300 == 0) rig.delay->setFreeze(block / 300 % 2);
        if (block % 70 == 0) rig.delay->setFilter(float(block / 70 % 5) / 4.0f);
        // The tempo changes every 250 blocks, much longer than its glide of about a tenth of a
        // second, so the test covers both moving and resting tempi.
        rig.delay->setTempo(block % 500 < 250 ? 2.0f : 2.3f);
        rig.delay->process(left.data(), right.data(), uint32_t(left.size()));
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(TestSupport::firstAbnormal(left), left.size());
}
