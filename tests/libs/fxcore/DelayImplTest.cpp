#include "libs/fxcore/DelayImpl.h"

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
// 2 beats per second: 2756 samples per 1/32 note.
constexpr float kTempo = 2.0f;
constexpr size_t kPer32nd = 2756;

// A delay in the single form, switched on and activated, all wet.
struct DelayRig {
    explicit DelayRig(float rate = kRate)
    {
        delay = std::make_unique<DelayImpl>();
        delay->setSampleRate(rate);
        delay->setGroupMode(false);
        delay->setOn(1);
        delay->setDryWet(1.0f);
        delay->setTempo(tempo);
        delay->activate();
    }
    void run(StereoSignal& signal, size_t from, size_t to, uint32_t block = 128)
    {
        TestSupport::runInBlocks(*delay, signal, from, to, block, [&](size_t) { delay->setTempo(tempo); });
    }
    std::unique_ptr<DelayImpl> delay;
    float tempo = kTempo;
};

std::string valueText(const DelayImpl& delay)
{
    char text[16];
    delay.getValueText(text, sizeof text);
    return text;
}

// Root of the energy within `radius` frames of `at`.
double levelAround(const std::vector<float>& samples, size_t at, size_t radius)
{
    return std::sqrt(TestSupport::energyIn(samples, at - radius, at + radius + 1));
}

// The one-pole pair's magnitude at hz (both filters, one pass), from the
// prewarped analogue prototype the bilinear transform maps exactly.
double passGain(double hz, double lowPassHz, double highPassHz, double rate)
{
    const double t = std::tan(M_PI * hz / rate);
    const double lp = std::tan(M_PI * lowPassHz / rate);
    const double hp = std::tan(M_PI * highPassHz / rate);
    const double low = 1.0 / std::sqrt(1.0 + (t / lp) * (t / lp));
    const double high = (t / hp) / std::sqrt(1.0 + (t / hp) * (t / hp));
    return low * high;
}

} // namespace

TEST(DelayImpl, EachDivisionEchoesAtItsLengthPlusOneFrameAndRepeatsAtTheSameSpacing)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    const struct {
        float rate;
        const char* label;
        size_t thirtySeconds;
    } cases[] = {
        {0.0f, "4/4", 32},         {1.0f / 6.0f, "3/8", 12}, {2.0f / 6.0f, "1/4", 8}, {3.0f / 6.0f, "3/16", 6},
        {4.0f / 6.0f, "1/8", 4}, {5.0f / 6.0f, "1/16", 2}, {1.0f, "1/32", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DelayRig rig;
        rig.delay->setRate(c.rate);
        rig.delay->setFeedback(0.5f);
        rig.delay->activate();
        EXPECT_EQ(valueText(*rig.delay), c.label);
        const size_t time = c.thirtySeconds * kPer32nd;
        const size_t start = 1000;
        // Room for the search window around the third echo (half a delay).
        StereoSignal signal(start + 3 * (time + 1) + time / 2 + 1000);
        signal.left[start] = 1.0f;
        signal.right[start] = -0.5f;
        rig.run(signal, 0, signal.size());

        EXPECT_LT(TestSupport::largestIn(signal.left, 0, start + time), 1e-6f) << "nothing before the first echo";
        double previous = 0.0;
        for (size_t k = 1; k <= 3; ++k) {
            const size_t expected = start + k * (time + 1);
            const size_t half = time / 2;
            EXPECT_EQ(TestSupport::loudestIn(signal.left, expected - half, expected + half), expected) << "echo " << k;
            EXPECT_EQ(TestSupport::loudestIn(signal.right, expected - half, expected + half), expected) << "echo " << k;
            EXPECT_LT(signal.right[expected], 0.0f);
            // Each repeat is the previous one times the loop gain: FEEDB 0.5
            // shapes to 0.4444, of which the loop takes 0.91.
            const double level = levelAround(signal.left, expected, 40);
            if (k > 1) {
                EXPECT_NEAR(level / previous, 0.91 * 0.444222, 0.004) << "echo " << k;
            }
            previous = level;
        }
    }
}

TEST(DelayImpl, SpreadMovesLeftLaterAndRightEarlierByTheDryWetOffset)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // "1/4": left 8/32; with spread the right takes the next longer
    // division, 12/32. The offset is round(0.002 x rate x d (1 - d)).
    const struct {
        int32_t spread;
        float dryWet;
        size_t left, right;
    } cases[] = {
        {1, 0.5f, 8 * kPer32nd + 22, 12 * kPer32nd - 22},
        {1, 1.0f, 8 * kPer32nd, 12 * kPer32nd},
        {0, 0.5f, 8 * kPer32nd + 22, 8 * kPer32nd - 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << ", D/W " << c.dryWet);
        DelayRig rig;
        rig.delay->setRate(2.0f / 6.0f);
        rig.delay->setSpread(c.spread);
        rig.delay->setDryWet(c.dryWet);
        rig.delay->activate();
        EXPECT_EQ(rig.delay->spreadActive(), c.spread != 0);
        const size_t start = 500;
        StereoSignal signal(start + 12 * kPer32nd + 2000);
        signal.left[start] = signal.right[start] = 1.0f;
        rig.run(signal, 0, signal.size());
        // The dry impulse stays where it was; the echoes come after it.
        EXPECT_EQ(TestSupport::loudestIn(signal.left, start + 100, signal.size()), start + c.left + 1);
        EXPECT_EQ(TestSupport::loudestIn(signal.right, start + 100, signal.size()), start + c.right + 1);
    }
    DelayImpl delay;
    delay.setGroupMode(false);
    delay.setOn(1);
    delay.activate();
    for (float d : {0.0f, 1.0f}) {
        delay.setDryWet(d);
        EXPECT_EQ(delay.targets().spreadOffset, 0.0f) << d;
    }
    delay.setDryWet(0.5f);
    EXPECT_EQ(delay.targets().spreadOffset, 22.0f);
}

TEST(DelayImpl, RateGlidesThroughTheDivisionsOver50msCrossfadingNeighbouringRows)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.delay->setRate(0.0f);
    rig.delay->activate();
    const size_t change = 128 * 800; // the line holds more than "4/4" of sine by then
    StereoSignal signal(change + 128 * 40);
    TestSupport::fillSine(signal.left.data(), signal.size(), 0.5, 440.0, kRate);
    TestSupport::fillSine(signal.right.data(), signal.size(), 0.5, 440.0, kRate);
    rig.run(signal, 0, change);
    EXPECT_EQ(rig.delay->currents().divisionIndex, 0.0f);

    rig.delay->setRate(1.0f);
    EXPECT_EQ(valueText(*rig.delay), "1/32");
    std::vector<float> indices;
    for (size_t at = change; at < signal.size(); at += 128) {
        rig.run(signal, at, at + 128);
        indices.push_back(rig.delay->currents().divisionIndex);
    }
    // The glide starts at the first tick after the change (the first frame
    // of this block: the model ticked at its first frame) and lands on "1/32"
    // exactly 17 ticks (2176 frames, 50 ms) later.
    for (size_t b = 1; b < 16; ++b) EXPECT_GT(indices[b], indices[b - 1]) << b;
    EXPECT_LT(indices[15], 6.0f);
    EXPECT_NEAR(indices[16], 6.0f, 1e-3f);
    EXPECT_EQ(indices[17], 6.0f);
    EXPECT_EQ(indices.back(), 6.0f);
    // Crossfading rows keeps the wet sine continuous: no step larger than
    // the sine's own slope and the fade's, where switching rows at once
    // would jump by up to the whole peak-to-peak.
    float largestStep = 0.0f;
    for (size_t i = change + 1; i < change + 17 * 128 + 256; ++i)
        largestStep = std::max(largestStep, std::fabs(signal.left[i] - signal.left[i - 1]));
    EXPECT_LT(largestStep, 0.05f);
}

TEST(DelayImpl, FeedbackShapesAndTheInputBacksOffAsItGrows)
{
    const struct {
        float knob, shaped, feedbackGain, inputGain;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},
        {0.5f, 0.444222f, 0.404242f, 0.555778f}, // (0.5 (1.666 - 0.333))^2
        {1.0f, 1.0f, 0.91f, 0.5f},
        {-1.0f, 1.0f, 0.91f, 0.5f},
    };
    DelayImpl delay;
    delay.setGroupMode(false);
    delay.setOn(1);
    delay.activate();
    for (const auto& c : cases) {
        delay.setFeedback(c.knob);
        EXPECT_NEAR(delay.shapedFeedback(), c.shaped, 1e-5f) << c.knob;
        EXPECT_NEAR(delay.targets().feedbackGain, c.feedbackGain, 1e-5f) << c.knob;
        EXPECT_NEAR(delay.targets().inputGain, c.inputGain, 1e-5f) << c.knob;
    }
    // At a shaped feedback of 0.5 the input gain is 0.5; just above, the
    // law turns over to 1 - 0.5 (2 fb - 1)^2 and the input comes back.
    float below = 0.0f, above = 1.0f;
    for (int step = 0; step < 60; ++step) {
        const float middle = 0.5f * (below + above);
        delay.setFeedback(middle);
        (delay.shapedFeedback() <= 0.5f ? below : above) = middle;
    }
    delay.setFeedback(below);
    EXPECT_NEAR(delay.shapedFeedback(), 0.5f, 1e-6f);
    EXPECT_NEAR(delay.targets().inputGain, 0.5f, 1e-5f);
    delay.setFeedback(above);
    EXPECT_GT(delay.shapedFeedback(), 0.5f);
    EXPECT_NEAR(delay.targets().inputGain, 1.0f, 1e-5f);
    // Off, nothing enters.
    delay.setOn(0);
    EXPECT_EQ(delay.targets().inputGain, 0.0f);
}

TEST(DelayImpl, FilterKnobNarrowsTheLoopBandAndBoostsItsFeedback)
{
    const struct {
        float knob, highPassHz, lowPassHz, boost;
    } cases[] = {
        {0.0f, 2.5747f, 21707.0f, 0.0f},  // pitches -20 and 136.5
        {0.5f, 155.56f, 10666.0f, 0.0675f}, // 51 and 124.2
        {1.0f, 359.46f, 4921.0f, 0.18f},  // 65.5 and 110.8
    };
    DelayImpl delay;
    delay.setSampleRate(kRate);
    delay.setGroupMode(false);
    delay.setOn(1);
    delay.activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        delay.setFilter(c.knob);
        EXPECT_NEAR(delay.highPassHz(), c.highPassHz, c.highPassHz * 0.002f);
        EXPECT_NEAR(delay.lowPassHz(), c.lowPassHz, c.lowPassHz * 0.002f);
        EXPECT_NEAR(delay.filterBoost(), c.boost, 1e-6f);
        EXPECT_NEAR(delay.targets().lowPassG, std::tan(M_PI * delay.lowPassHz() / kRate), 1e-3);
        EXPECT_NEAR(delay.targets().highPassG, std::tan(M_PI * delay.highPassHz() / kRate), 1e-7);
        // The narrower band lets in more input (0.33 per unit of FILTER).
        EXPECT_NEAR(delay.targets().inputGain, 1.0f + 0.33f * c.knob, 1e-6f);
        EXPECT_NEAR(delay.targets().feedbackGain, c.boost, 1e-6f);
    }
    // The low-pass never reaches past 0.494 of the rate.
    delay.setSampleRate(22050.0f);
    delay.setFilter(0.0f);
    EXPECT_NEAR(delay.lowPassHz(), 0.494f * 22050.0f, 0.01f);
}

TEST(DelayImpl, EchoesPassTheLoopFiltersTwice)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // The first echo of a one-second sine: the input gain times both filters
    // twice. At FILTER 1 a sine at the low-pass corner comes back 6 dB down,
    // one at the high-pass corner likewise; at FILTER 0 a 1 kHz sine comes
    // back whole. "4/4" (2 s) keeps the repeats that FILTER's feedback boost
    // brings out of the measured stretch.
    const struct {
        float filter, hz;
    } cases[] = {{1.0f, 4921.0f}, {1.0f, 359.5f}, {1.0f, 1300.0f}, {0.0f, 1000.0f}, {0.0f, 40.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "FILTER " << c.filter << " at " << c.hz << " Hz");
        DelayRig rig;
        rig.delay->setRate(0.0f);
        rig.delay->setFilter(c.filter);
        rig.delay->activate();
        const size_t time = 32 * kPer32nd;
        StereoSignal signal(time + 44100);
        TestSupport::fillSine(signal.left.data(), 44100, 0.25, c.hz, kRate);
        rig.run(signal, 0, signal.size());
        const double pass = passGain(c.hz, rig.delay->lowPassHz(), rig.delay->highPassHz(), kRate);
        const double expected = 0.25 * rig.delay->targets().inputGain * pass * pass;
        const double measured = TestSupport::sineAmplitude(signal.left.data(), time + 10000, time + 40000, c.hz, kRate);
        EXPECT_NEAR(TestSupport::toDb(measured / expected), 0.0, 0.02);
    }
}

TEST(DelayImpl, GroupFormDrivesFeedbackAndMixFromOneKnobAndResetsTheRest)
{
    DelayImpl delay;
    delay.activate();
    ASSERT_TRUE(delay.groupForm());
    const struct {
        float knob, feedback, dryWet;
    } cases[] = {{0.0f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.25f}, {0.75f, 0.5f, 0.5f}, {1.0f, 1.0f, 0.5f}};
    for (const auto& c : cases) {
        delay.setGroupKnob(c.knob);
        EXPECT_FLOAT_EQ(delay.feedbackKnob(), c.feedback) << c.knob;
        EXPECT_FLOAT_EQ(delay.dryWetKnob(), c.dryWet) << c.knob;
    }
    // Button 0 switches the group form on and off.
    delay.setGroupKnob(0.0f);
    delay.setGroupOn(1);
    EXPECT_EQ(delay.targets().inputGain, 1.0f);
    delay.setGroupOn(0);
    EXPECT_EQ(delay.targets().inputGain, 0.0f);

    // The single form leaves knob 0 alone; entering the group form again
    // puts RATE on "3/16", FILTER at 0 and releases freeze and spread.
    delay.setGroupMode(false);
    delay.setGroupKnob(1.0f);
    EXPECT_FLOAT_EQ(delay.feedbackKnob(), 0.0f);
    delay.setOn(1);
    delay.setRate(1.0f);
    delay.setFilter(1.0f);
    delay.setSpread(1);
    delay.setFreeze(1);
    EXPECT_TRUE(delay.spreadActive());
    EXPECT_TRUE(delay.freezePending());
    delay.setGroupMode(true);
    EXPECT_FLOAT_EQ(delay.rateKnob(), 0.5f);
    EXPECT_EQ(delay.targets().divisionIndex, 3.0f);
    EXPECT_EQ(delay.filterKnob(), 0.0f);
    EXPECT_FALSE(delay.spreadActive());
    EXPECT_FALSE(delay.frozen());
    EXPECT_EQ(delay.targets().freezeLevel, 0.0f);
}

TEST(DelayImpl, ValueTextNamesTheDivisionOfKnobZeroOrRate)
{
    const struct {
        bool group;
        float knob;
        const char* text;
    } cases[] = {
        {true, 0.0f, "4/4"},   {true, 0.08f, "4/4"},    {true, 0.09f, "3/8"}, {true, 0.5f, "3/16"},
        {true, 1.0f, "1/32"},  {false, 0.25f, "1/4"},   {false, 0.74f, "1/8"}, {false, 0.92f, "1/32"},
        {false, -3.0f, "4/4"}, {false, 7.0f, "1/32"},
    };
    for (const auto& c : cases) {
        DelayImpl delay;
        delay.setGroupMode(c.group);
        if (c.group) {
            delay.setGroupKnob(c.knob);
        } else {
            delay.setRate(c.knob);
        }
        EXPECT_EQ(valueText(delay), c.text) << c.knob;
    }
    // A short buffer gets a cut, terminated text.
    DelayImpl delay;
    delay.setGroupKnob(0.5f);
    char text[3] = {'x', 'x', 'x'};
    delay.getValueText(text, sizeof text);
    EXPECT_STREQ(text, "3/");
}

TEST(DelayImpl, FreezeLetsTheInputInForOneDelayTimeThenLoopsItUndiminished)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.delay->setRate(2.0f / 6.0f); // "1/4": 22048 frames
    rig.delay->activate();
    const size_t time = 8 * kPer32nd;
    const size_t press = 4096;
    const size_t total = press + size_t(10.5 * kRate);
    StereoSignal signal(total);
    // A 1 kHz burst of 0.2 s that starts with the press; a 3 kHz tone once
    // the freeze holds, which must never be heard.
    TestSupport::fillSine(signal.left.data() + press, size_t(0.2 * kRate), 0.5, 1000.0, kRate);
    TestSupport::fillSine(signal.right.data() + press, size_t(0.2 * kRate), 0.5, 1000.0, kRate);
    const size_t lateTone = press + 2 * time;
    TestSupport::fillSine(signal.left.data() + lateTone, total - lateTone, 0.5, 3000.0, kRate);
    const std::vector<float> input = signal.left;

    rig.run(signal, 0, press);
    rig.delay->setFreeze(1);
    EXPECT_TRUE(rig.delay->freezePending());
    // Frame by frame around the moment it engages: one delay time after
    // the press.
    rig.run(signal, press, press + time - 1, 1);
    EXPECT_FALSE(rig.delay->frozen());
    rig.run(signal, press + time - 1, press + time + 2, 1);
    EXPECT_TRUE(rig.delay->frozen());
    EXPECT_FALSE(rig.delay->freezePending());
    rig.run(signal, press + time + 2, total);

    // The loop repeats every delay time + 1 frames at unity gain: the burst's
    // energy per loop holds within 1 % over 10 s.
    const size_t loop = time + 1;
    const size_t first = press + loop + 4096; // the first repeat, after the 50 ms glides
    const double reference = TestSupport::energyIn(signal.left, first, first + loop);
    ASSERT_GT(reference, 100.0);
    for (size_t at = first + loop; at + loop <= total; at += loop)
        EXPECT_NEAR(TestSupport::energyIn(signal.left, at, at + loop) / reference, 1.0, 0.01) << at;
    // Input and dry are muted: no trace of the 3 kHz tone.
    const double tone = TestSupport::sineAmplitude(signal.left.data(), lateTone + 4096, total, 3000.0, kRate);
    EXPECT_LT(tone, 1e-4);
    EXPECT_EQ(rig.delay->targets().inputGain, 0.0f);
    EXPECT_EQ(rig.delay->targets().dryGain, 0.0f);
    EXPECT_EQ(rig.delay->targets().wetGain, 1.0f);

    // Release: feedback and input come back through 50 ms glides.
    rig.delay->setFeedback(0.5f);
    rig.delay->setFreeze(0);
    const float feedback = rig.delay->targets().feedbackGain;
    EXPECT_NEAR(feedback, 0.404242f, 1e-5f);
    StereoSignal more(17 * 128 + 128);
    rig.run(more, 0, 8 * 128);
    const DelayImpl::Levels halfway = rig.delay->currents();
    EXPECT_GT(halfway.inputGain, 0.2f);
    EXPECT_LT(halfway.inputGain, 0.5f);
    EXPECT_GT(halfway.freezeLevel, 0.2f);
    EXPECT_LT(halfway.freezeLevel, 0.8f);
    rig.run(more, 8 * 128, more.size());
    EXPECT_EQ(rig.delay->currents().freezeLevel, 0.0f);
    EXPECT_EQ(rig.delay->currents().feedbackGain, feedback);
    EXPECT_EQ(rig.delay->currents().inputGain, rig.delay->targets().inputGain);
}

TEST(DelayImpl, ActivationSnapsEveryGlideAndDeactivationStartsSilent)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.delay->setRate(1.0f);
    rig.delay->setFeedback(0.9f);
    rig.delay->setFilter(0.6f);
    rig.delay->setDryWet(0.3f);
    StereoSignal signal(20000);
    signal.left[10] = 1.0f;
    rig.run(signal, 0, signal.size());
    ASSERT_GT(TestSupport::largestIn(signal.left, 15000, 20000), 1e-3f) << "the loop still rings";

    rig.delay->setRate(0.0f);
    rig.delay->setDryWet(0.8f);
    rig.delay->setFilter(0.1f);
    rig.delay->activate();
    const DelayImpl::Levels now = rig.delay->currents(), target = rig.delay->targets();
    EXPECT_EQ(now.divisionIndex, target.divisionIndex);
    EXPECT_EQ(now.dryGain, target.dryGain);
    EXPECT_EQ(now.wetGain, target.wetGain);
    EXPECT_EQ(now.lowPassG, target.lowPassG);
    EXPECT_EQ(now.inputGain, target.inputGain);
    EXPECT_EQ(now.spreadOffset, target.spreadOffset);

    rig.delay->deactivate();
    rig.delay->activate();
    StereoSignal silence(100000);
    rig.run(silence, 0, silence.size());
    EXPECT_EQ(TestSupport::largestIn(silence.left, 0, silence.size()), 0.0f);
    EXPECT_EQ(TestSupport::largestIn(silence.right, 0, silence.size()), 0.0f);
}

TEST(DelayImpl, TempoThatIsZeroNegativeOrNotANumberCountsAsAHundredthBeatPerSecond)
{
    const float slowest = std::floor(kRate / (0.01f * 8.0f) + 0.5f); // 551250
    const struct {
        float tempo, samples;
    } cases[] = {
        {2.0f, 2756.0f},
        {2.5f, 2205.0f},
        {0.0f, slowest},
        {-3.0f, slowest},
        {0.005f, slowest},
        {std::numeric_limits<float>::quiet_NaN(), slowest},
        {std::numeric_limits<float>::infinity(), slowest},
        {-std::numeric_limits<float>::infinity(), slowest},
    };
    for (const auto& c : cases) {
        DelayImpl delay;
        delay.setSampleRate(kRate);
        delay.setTempo(c.tempo);
        EXPECT_EQ(delay.targets().samplesPer32nd, c.samples) << c.tempo;
    }
    // Such a tempo reads wrapped positions of the line, never outside it.
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.tempo = 0.0f;
    rig.delay->setRate(0.0f);
    rig.delay->setFeedback(1.0f);
    StereoSignal signal(300000);
    TestSupport::fillSine(signal.left.data(), signal.size(), 0.5, 300.0, kRate);
    rig.run(signal, 0, signal.size());
    EXPECT_EQ(TestSupport::firstAbnormal(signal.left), signal.size());
}

TEST(DelayImpl, LinesHoldFourFourAtSlowTemposAtEveryRate)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // "4/4" at 80 beats per minute is 288000 frames at 96 kHz: past 2^18,
    // which a line of one length for all rates would wrap.
    const struct {
        float rate, beatsPerSecond;
        uint32_t length;
    } cases[] = {
        {44100.0f, 0.75f, 1u << 18},
        {48000.0f, 0.75f, 1u << 18},
        {88200.0f, 80.0f / 60.0f, 1u << 19},
        {96000.0f, 80.0f / 60.0f, 1u << 19},
        {192000.0f, 80.0f / 60.0f, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        DelayRig rig(c.rate);
        rig.tempo = c.beatsPerSecond;
        rig.delay->setRate(0.0f);
        rig.delay->setTempo(rig.tempo);
        rig.delay->activate();
        EXPECT_EQ(rig.delay->lineLength(), c.length);
        const size_t per32nd = size_t(std::floor(c.rate / (c.beatsPerSecond * 8.0f) + 0.5f));
        StereoSignal signal(32 * per32nd + 5000);
        signal.left[100] = 1.0f;
        rig.run(signal, 0, signal.size());
        const size_t longEcho = TestSupport::loudestIn(signal.left, 200, signal.size());
        // The same impulse through "1/32", which fits any line: the two
        // echoes lie 31/32 notes apart (the filters' smear, a frame or two
        // at high rates, is the same for both).
        DelayRig shortRig(c.rate);
        shortRig.tempo = c.beatsPerSecond;
        shortRig.delay->setRate(1.0f);
        shortRig.delay->setTempo(shortRig.tempo);
        shortRig.delay->activate();
        StereoSignal shortSignal(per32nd + 5000);
        shortSignal.left[100] = 1.0f;
        shortRig.run(shortSignal, 0, shortSignal.size());
        const size_t shortEcho = TestSupport::loudestIn(shortSignal.left, 200, shortSignal.size());
        EXPECT_EQ(int64_t(longEcho) - int64_t(shortEcho), int64_t(31 * per32nd));
    }
}

TEST(DelayImpl, BlockSizeDoesNotChangeTheOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Changes land at multiples of 32, 128 and 441 frames alike.
    constexpr size_t kCommon = 56448;
    StereoSignal input(4 * kCommon);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (size_t i = 0; i < input.size(); ++i) {
        input.left[i] = i < 20000 ? noise(random) : 0.0f;
        input.right[i] = 0.3f * std::sin(0.01f * float(i));
    }
    std::vector<StereoSignal> outputs;
    for (uint32_t block : {32u, 128u, 441u}) {
        DelayRig rig;
        rig.delay->setRate(0.4f);
        rig.delay->setFeedback(0.7f);
        rig.delay->setFilter(0.3f);
        rig.delay->setSpread(1);
        rig.delay->setDryWet(0.6f);
        rig.delay->activate();
        StereoSignal signal = input;
        TestSupport::runInBlocks(*rig.delay, signal, 0, signal.size(), block, [&](size_t at) {
            if (at == kCommon) rig.delay->setRate(0.9f);
            if (at == 2 * kCommon) rig.delay->setFreeze(1);
            if (at == 3 * kCommon) rig.delay->setFreeze(0);
            rig.delay->setTempo(at < 2 * kCommon ? 2.0f : 2.2f);
        });
        outputs.push_back(std::move(signal));
    }
    for (size_t k = 1; k < outputs.size(); ++k) {
        EXPECT_EQ(outputs[k].left, outputs[0].left) << k;
        EXPECT_EQ(outputs[k].right, outputs[0].right) << k;
    }
    EXPECT_EQ(TestSupport::firstAbnormal(outputs[0].left), outputs[0].size());
}

TEST(DelayImpl, FullFeedbackWithTheNarrowFilterStaysFiniteAndNormal)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.delay->setRate(1.0f);
    rig.delay->setFeedback(1.0f);
    rig.delay->setFilter(1.0f);
    rig.delay->activate();
    StereoSignal signal(size_t(30 * kRate));
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t i = 0; i < size_t(kRate); ++i) signal.left[i] = signal.right[i] = noise(random);
    rig.run(signal, 0, signal.size());
    EXPECT_EQ(TestSupport::firstAbnormal(signal.left), signal.size());
    EXPECT_EQ(TestSupport::firstAbnormal(signal.right), signal.size());
    // The band-limited loop decays (its gain stays below 1 even with the
    // boost), down to exact zeros in flush-to-zero mode.
    EXPECT_LT(TestSupport::largestIn(signal.left, signal.size() - 1000, signal.size()),
              TestSupport::largestIn(signal.left, size_t(kRate), size_t(2 * kRate)));
}

TEST(DelayImpl, ProcessNeverAllocatesOver10000BlocksWhileItsControlsMove)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayRig rig;
    rig.delay->setFeedback(0.8f);
    std::vector<float> left(128), right(128);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = noise(random);
        if (block % 40 == 0) rig.delay->setRate(float(block / 40 % 7) / 6.0f);
        if (block % 300 == 0) rig.delay->setFreeze(block / 300 % 2);
        if (block % 70 == 0) rig.delay->setFilter(float(block / 70 % 5) / 4.0f);
        rig.delay->setTempo(block % 500 < 250 ? 2.0f : 2.3f);
        rig.delay->process(left.data(), right.data(), uint32_t(left.size()));
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(TestSupport::firstAbnormal(left), left.size());
}
