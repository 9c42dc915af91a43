#include "libs/fx4/RampDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/SineLevel.h"

// The Ramp delay is heard on a synthetic transport (per 128-frame block the
// tempo the mixer hands every effect). Echoes are found from clicks (where
// the echo's peak lies) and from tones (their level by a sine fit, their
// pitch by zero crossings). At D/W 1 the output is the echoes alone.

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;

struct Settings {
    float rate = kRate;
    float rateKnob = 4.0f / 6.0f; // "1/8"
    float duration = 0.0f;        // "1/4"
    float filter = 0.5f;          // open
    float dryWet = 1.0f;
    int32_t feedbackPlus = 0;
    int32_t freeze = 0;
    int32_t on = 1;
};

float knobOfRow(int32_t row) { return float(row) / 6.0f; }

// Made and set as a slot does: rate, form, values, activate.
std::unique_ptr<RampDelay> makeDelay(const Settings& s = {})
{
    auto fx = std::make_unique<RampDelay>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(false);
    fx->setKnob(1, s.rateKnob);
    fx->setKnob(2, s.duration);
    fx->setKnob(3, s.filter);
    fx->setKnob(4, s.dryWet);
    fx->setButton(1, s.feedbackPlus);
    fx->setButton(2, s.freeze);
    fx->setButton(4, s.on);
    fx->activate();
    return fx;
}

// A click of 1 at each of `frames`, silence elsewhere.
void clicks(BeatTransport& beat, std::vector<int64_t> frames)
{
    beat.setInput([frames](int64_t n, float& l, float& r) {
        l = r = 0.0f;
        for (const int64_t f : frames)
            if (n == f) l = r = 1.0f;
    });
}

// A sine of `hz` at `amplitude` in [from, to), silence elsewhere.
void tone(BeatTransport& beat, double hz, double amplitude, int64_t from = 0, int64_t to = INT64_MAX)
{
    const double rate = beat.sampleRate();
    beat.setInput([=](int64_t n, float& l, float& r) {
        l = r = (n >= from && n < to) ? float(amplitude * std::sin(2.0 * M_PI * hz * double(n) / rate)) : 0.0f;
    });
}

// The frame of the largest magnitude in [from, to).
int64_t peakIn(const std::vector<float>& x, int64_t from, int64_t to)
{
    int64_t best = from;
    for (int64_t n = from; n < to; ++n)
        if (std::fabs(x[size_t(n)]) > std::fabs(x[size_t(best)])) best = n;
    return best;
}

double level(const BeatTransport& beat, int64_t from, int64_t to, double hz)
{
    return TestSupport::sineAmplitude(beat.left.data(), size_t(from), size_t(to), hz, beat.sampleRate());
}

// Upward zero crossings per second in [from, to).
double frequency(const std::vector<float>& x, int64_t from, int64_t to, double rate)
{
    std::vector<double> ups;
    for (int64_t n = from + 1; n < to; ++n)
        if (x[size_t(n - 1)] < 0.0f && x[size_t(n)] >= 0.0f)
            ups.push_back(double(n - 1) + double(x[size_t(n - 1)]) / double(x[size_t(n - 1)] - x[size_t(n)]));
    if (ups.size() < 2) return 0.0;
    return rate * double(ups.size() - 1) / (ups.back() - ups.front());
}

int64_t thirtySecondFrames(float rate, double bpm) { return std::llround(double(rate) / (bpm / 60.0 * 8.0)); }

class RampDelayTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(RampDelayTest, EveryBuildOffersItUnderType35WithItsLabelsAndTexts)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectFactory& factory = effectFactoryOfBuild(build);
        ASSERT_EQ(factory.getStaticProperties(RampDelayType), &RampDelay::staticProperties()) << build;
        std::unique_ptr<FX4Effect> fx(factory.getStaticProperties(RampDelayType)->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), 35);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
    }
    RampDelay fx;
    const char* knobs[] = {"RMPDLY", "RATE", "DURATION", "FILTER", "D/W"};
    const char* buttons[] = {"On", "FB+", "FRZ", "RST", "ON"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    EXPECT_STREQ(fx.getKnobName(-1), "");
    EXPECT_STREQ(fx.getButtonName(5), "");

    char text[FX4Effect::kValueTextSize];
    fx.getValueText(1, text, sizeof text);
    EXPECT_STREQ(text, "4/4");
    const char* rates[] = {"4/4", "3/8", "1/4", "3/16", "1/8", "1/16", "1/32"};
    const char* durations[] = {"1/4", "2/4", "4/4", "2  bars", "4  bars", "8  bars", "16 bars"};
    for (int32_t row = 0; row < 7; ++row) {
        // Each knob shows its own row, a position rounding to it.
        fx.setKnob(0, knobOfRow(row) + 0.05f);
        fx.setKnob(1, knobOfRow(6 - row) - 0.05f);
        fx.setKnob(2, knobOfRow(row) - 0.05f);
        fx.getValueText(0, text, sizeof text);
        EXPECT_STREQ(text, rates[std::min(row, 6)]) << row;
        fx.getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, rates[6 - row]) << row;
        fx.getValueText(2, text, sizeof text);
        EXPECT_STREQ(text, durations[row]) << row;
    }
    fx.setKnob(1, 0.75f); // 4.5 rounds to 4
    fx.getValueText(1, text, sizeof text);
    EXPECT_STREQ(text, "1/8");
    char small[3];
    fx.getValueText(2, small, sizeof small);
    EXPECT_STREQ(small, "16");
    fx.knobValues[3].store(0.48f);
    fx.getValueText(3, text, sizeof text);
    EXPECT_STREQ(text, "48");
}

TEST_F(RampDelayTest, EchoesComeEveryNoteValueAtTheTrackTempo)
{
    // 1/8 at 120 beats per minute: 2756 frames per thirty-second, 11024 in
    // all; the value text names the row in effect.
    const struct {
        double bpm;
        int32_t row;
        double thirtySeconds;
    } cases[] = {
        {120.0, 4, 4.0}, {120.0, 6, 1.0}, {120.0, 3, 6.0}, {120.0, 1, 12.0}, {120.0, 0, 32.0}, {97.0, 4, 4.0}, {174.0, 5, 2.0},
    };
    for (const auto& c : cases) {
        auto fx = makeDelay({.rateKnob = knobOfRow(c.row)});
        BeatTransport beat(kRate, c.bpm);
        const int64_t click = 44100;
        const int64_t delay = int64_t(c.thirtySeconds) * thirtySecondFrames(kRate, c.bpm);
        clicks(beat, {click});
        beat.run(*fx, click + 2 * delay + 2000);
        EXPECT_NEAR(fx->delayFrames(), double(delay), 1e-3) << c.bpm << " row " << c.row;
        EXPECT_EQ(peakIn(beat.left, click + 100, click + delay + 1000), click + delay) << c.bpm << " row " << c.row;
        // The loop's output enters the ring at the next frame, so each
        // repeat comes a frame after the note value; through the low-pass
        // twice, its peak a frame later still.
        EXPECT_EQ(peakIn(beat.left, click + delay + 1000, click + 2 * delay + 1000), click + 2 * delay + 2)
            << c.bpm << " row " << c.row;
        // Nothing before the first echo.
        for (int64_t n = click; n < click + delay - 8; ++n) ASSERT_LT(std::fabs(beat.left[size_t(n)]), 1e-3f) << n;
        char text[FX4Effect::kValueTextSize];
        fx->getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, RampDelay::rateTable().label(c.row));
    }
    EXPECT_EQ(thirtySecondFrames(kRate, 120.0), 2756);
}

TEST_F(RampDelayTest, FeedbackAndInputLevelsWithAndWithoutFbPlus)
{
    const struct {
        int32_t feedbackPlus;
        float rateKnob;
        double input;
        double feedback;
    } cases[] = {
        {0, 4.0f / 6.0f, 0.9, 0.52},
        {1, 0.4f, 0.7, 0.9449},
        {1, 4.0f / 6.0f, 0.7 - 0.2 * std::pow((4.0 / 6.0 - 0.4) * 1.6666666, 2.0), 0.9449},
        {1, 0.75f, 0.7 - 0.2 * std::pow(0.35 * 1.6666666, 2.0), 0.9449},
    };
    for (const auto& c : cases) {
        auto fx = makeDelay({.rateKnob = c.rateKnob, .feedbackPlus = c.feedbackPlus});
        BeatTransport beat(kRate, 120.0);
        const Hcy::FXCORE::BeatDivisionTable& rates = RampDelay::rateTable();
        const int64_t start = 30000, delay = int64_t(32.0f * rates.value(rates.indexAt(c.rateKnob))) * 2756;
        tone(beat, 1000.0, 0.25, start, start + 8000);
        beat.run(*fx, start + 3 * delay + 9000);
        // The filters take off a little at 1 kHz: 1 / sqrt(1 + (tan(pi
        // 1000 / 44100) / tan(pi 14900 / 44100))^2) = 0.99925 per pass.
        const double pass = 0.99925;
        const double first = level(beat, start + delay + 1000, start + delay + 7000, 1000.0);
        const double second = level(beat, start + 2 * delay + 1000, start + 2 * delay + 7000, 1000.0);
        EXPECT_NEAR(first, 0.25 * c.input * pass, 0.002) << c.feedbackPlus << " " << c.rateKnob;
        EXPECT_NEAR(second / first, c.feedback * pass, 0.004) << c.feedbackPlus << " " << c.rateKnob;
    }
}

TEST_F(RampDelayTest, ANewRateGlidesOverTheDurationAndSpeedsTheLoopUp)
{
    // From 1/8 to 1/16 over a quarter note (8 thirty-seconds): the delay
    // loses two thirty-seconds in eight, so the loop plays 1.25 times as
    // fast while it glides, at any tempo, and at its own speed after.
    for (const double bpm : {120.0, 90.0}) {
        auto fx = makeDelay({.rateKnob = knobOfRow(4), .duration = 0.0f});
        BeatTransport beat(kRate, bpm);
        tone(beat, 1000.0, 0.2);
        beat.runSeconds(*fx, 2.0);
        const double t = double(thirtySecondFrames(kRate, bpm));
        EXPECT_NEAR(fx->delayFrames(), 4.0 * t, 1e-3);
        fx->setKnob(1, knobOfRow(5));
        const int64_t changed = beat.frame();
        // Two thirty-seconds in eight: a quarter of a frame less delay every
        // frame (taken at the control ticks, every 5 frames).
        beat.run(*fx, int64_t(4.0 * t));
        EXPECT_NEAR(fx->delayFrames(), 4.0 * t - double(beat.frame() - changed) / 4.0, 3.0) << bpm;
        beat.run(*fx, int64_t(4.0 * t) + 256);
        EXPECT_NEAR(fx->delayFrames(), 2.0 * t, 1e-3) << bpm;
        // While the read head runs through what was written before the
        // change (for 3.2 thirty-seconds) it plays the tone 1.25 times as
        // high.
        const double during = frequency(beat.left, changed + 400, changed + int64_t(3.0 * t), kRate);
        EXPECT_NEAR(during, 1250.0, 6.0) << bpm;
        // Well after it, at its own pitch again.
        beat.runSeconds(*fx, 1.5);
        const double after = frequency(beat.left, beat.frame() - 20000, beat.frame(), kRate);
        EXPECT_NEAR(after, 1000.0, 3.0) << bpm;
    }
}

TEST_F(RampDelayTest, ATempoChangeGlidesTheDelayWithA50MsHalfTime)
{
    auto fx = makeDelay({.rateKnob = knobOfRow(4)});
    BeatTransport beat(kRate, 120.0);
    tone(beat, 440.0, 0.2);
    beat.runSeconds(*fx, 1.5);
    EXPECT_NEAR(fx->delayFrames(), 11024.0, 1e-3);
    beat.setBpm(140.0);
    const int64_t changed = beat.frame();
    const double target = 4.0 * double(thirtySecondFrames(kRate, 140.0)); // 4 x 2362
    for (const int64_t blocks : {4, 17, 34, 69}) {
        beat.runTo(*fx, changed + blocks * 128);
        const double elapsed = double(beat.frame() - changed);
        const double expected = target + (11024.0 - target) * std::pow(0.5, elapsed / 2205.0);
        EXPECT_NEAR(fx->delayFrames(), expected, 0.004 * (11024.0 - target)) << blocks;
    }
    beat.runSeconds(*fx, 2.0);
    EXPECT_NEAR(fx->delayFrames(), target, 1e-3);
}

TEST_F(RampDelayTest, WithoutATempoTheDelayStandsAtTheLongestTheRingsHold)
{
    // A tempo of 0 counts as 0.01 beats per second: 551,250 frames per
    // thirty-second, far beyond the rings, so the delay is their longest.
    auto fx = makeDelay({.rateKnob = knobOfRow(6)});
    BeatTransport beat(kRate, 0.0);
    const int64_t click = 8000;
    clicks(beat, {click});
    beat.run(*fx, click + 262142 + 500);
    EXPECT_EQ(fx->maxDelayFrames(), 262142u);
    EXPECT_EQ(fx->delayFrames(), 262142.0);
    EXPECT_NEAR(double(peakIn(beat.left, click + 10, beat.frame())), double(click + 262142), 1.0);
}

TEST_F(RampDelayTest, TheRingsAreSizedFromTheRateSoThatAWholeBarFitsAt96kHz)
{
    // 2^18 frames hold a bar down to 88 beats per minute at 96 kHz; the
    // rings once had that size at every rate.
    const struct {
        float rate;
        uint32_t log2;
    } sizes[] = {{22050.0f, 18}, {44100.0f, 18}, {48000.0f, 18}, {88200.0f, 19}, {96000.0f, 19}, {176400.0f, 20}, {192000.0f, 20}};
    for (const auto& s : sizes) EXPECT_EQ(RampDelay::ringLog2For(s.rate), s.log2) << s.rate;
    RampDelay sized;
    for (const auto& s : sizes) {
        sized.setSampleRate(s.rate);
        EXPECT_EQ(sized.maxDelayFrames(), (1u << s.log2) - 2) << s.rate;
    }

    // A bar at 80 beats per minute and 96 kHz: 32 x 9000 frames.
    auto fx = makeDelay({.rate = 96000.0f, .rateKnob = knobOfRow(0)});
    BeatTransport beat(96000.0f, 80.0);
    const int64_t click = 96000;
    clicks(beat, {click});
    beat.run(*fx, click + 288000 + 1000);
    EXPECT_NEAR(fx->delayFrames(), 288000.0, 1e-3);
    EXPECT_NEAR(double(peakIn(beat.left, click + 10, beat.frame())), double(click + 288000), 1.0);
}

TEST_F(RampDelayTest, FreezeRepeatsTheLastDelayLengthUndecayedAndReleasedItDecays)
{
    auto fx = makeDelay({.rateKnob = knobOfRow(4)});
    BeatTransport beat(kRate, 120.0);
    const int64_t delay = 11024;
    // Tone A until shortly after the loop is frozen, then tone B, which
    // must not be heard.
    int64_t frozen = INT64_MAX - 4000;
    beat.setInput([&frozen](int64_t n, float& l, float& r) {
        const double t = double(n) / kRate;
        l = r = float(0.25 * std::sin(2.0 * M_PI * (n < frozen + 3000 ? 1000.0 : 1500.0) * t));
    });
    beat.runTo(*fx, 44100);
    fx->setButton(2, 1);
    const int64_t pressed = beat.frame();
    while (!fx->frozen() && beat.frame() < pressed + 2 * delay) beat.run(*fx, 128);
    ASSERT_TRUE(fx->frozen());
    frozen = beat.frame();
    // One delay length after FRZ (taken at the next control tick).
    EXPECT_GE(frozen, pressed + delay - 1);
    EXPECT_LE(frozen, pressed + delay + 128 + 5);
    beat.run(*fx, 8 * delay);
    // Loop after loop the same level of A, and no B: the input is out and
    // the dry signal gone.
    const auto loopLevel = [&](int k, double hz) {
        const int64_t from = frozen + 4000 + k * delay;
        return level(beat, from, from + 6000, hz);
    };
    const double first = loopLevel(1, 1000.0);
    EXPECT_GT(first, 0.3);
    for (int k = 2; k <= 7; ++k) {
        EXPECT_NEAR(loopLevel(k, 1000.0) / first, 1.0, 0.01) << k;
        EXPECT_LT(loopLevel(k, 1500.0), 1e-3) << k;
    }
    // Released: the loop decays with the normal feedback and B comes in.
    fx->setButton(2, 0);
    const int64_t released = beat.frame();
    beat.run(*fx, 5 * delay);
    EXPECT_FALSE(fx->frozen());
    const auto after = [&](int k, double hz) {
        const int64_t from = released + 4000 + k * delay;
        return level(beat, from, from + 6000, hz);
    };
    EXPECT_NEAR(after(3, 1000.0) / after(1, 1000.0), 0.52 * 0.52, 0.02);
    EXPECT_GT(after(3, 1500.0), 0.2);
}

TEST_F(RampDelayTest, SwitchedOffTheDrySignalReturnsAndTheEchoesDieAway)
{
    auto fx = makeDelay({.rateKnob = knobOfRow(4)});
    BeatTransport beat(kRate, 120.0);
    tone(beat, 1000.0, 0.25);
    beat.runSeconds(*fx, 2.0);
    fx->setButton(4, 0);
    const int64_t off = beat.frame();
    beat.run(*fx, 8 * 11024);
    // The output less the input: only echoes, each loop 0.52 of the last.
    std::vector<float> echoes(beat.left.size());
    for (size_t n = 0; n < echoes.size(); ++n) {
        float l, r;
        beat.inputAt(int64_t(n), l, r);
        echoes[n] = beat.left[n] - l;
    }
    const auto loopLevel = [&](int k) {
        const size_t from = size_t(off + 2000 + k * 11024);
        return TestSupport::sineAmplitude(echoes.data(), from, from + 8000, 1000.0, kRate);
    };
    EXPECT_GT(loopLevel(0), 0.2);
    for (int k = 1; k < 6; ++k) EXPECT_NEAR(loopLevel(k) / loopLevel(k - 1), 0.52, 0.02) << k;
}

TEST_F(RampDelayTest, FilterDarkensOrThinsTheEchoes)
{
    // The first echo of a long tone burst, a bar later, against 0.9 of the
    // input: one-pole low-pass and high-pass with their corners where
    // FILTER puts them (both near 16 Hz at 0, the low-pass near 988 Hz at
    // 0.25, the high-pass near 262 Hz at 0.75, open at 0.5).
    const auto onePole = [](double hz, double corner, bool low) {
        const double w = std::tan(M_PI * hz / 44100.0), g = std::tan(M_PI * corner / 44100.0);
        return low ? 1.0 / std::sqrt(1.0 + (w / g) * (w / g)) : 1.0 / std::sqrt(1.0 + (g / w) * (g / w));
    };
    const struct {
        float filter;
        double hz;
        double lowCorner;
        double highCorner;
    } cases[] = {
        {0.0f, 16.35, 16.35, 16.35}, {0.0f, 160.0, 16.35, 16.35},  {0.25f, 988.0, 988.0, 16.35},
        {0.25f, 3000.0, 988.0, 16.35}, {0.75f, 262.0, 14900.0, 261.6}, {0.75f, 60.0, 14900.0, 261.6},
        {0.5f, 1000.0, 14900.0, 16.35},
    };
    for (const auto& c : cases) {
        auto fx = makeDelay({.rateKnob = knobOfRow(0), .filter = c.filter});
        BeatTransport beat(kRate, 120.0);
        const int64_t start = 10000, delay = 88192;
        tone(beat, c.hz, 0.25, start, start + 60000);
        beat.run(*fx, start + delay + 55000);
        const double echo = level(beat, start + delay + 20000, start + delay + 50000, c.hz);
        const double expected = 0.25 * 0.9 * onePole(c.hz, c.lowCorner, true) * onePole(c.hz, c.highCorner, false);
        EXPECT_NEAR(echo / expected, 1.0, 0.03) << c.filter << " at " << c.hz << " Hz";
    }
}

TEST_F(RampDelayTest, TheGroupFormPlaysKnobZeroWithItsOwnValues)
{
    // The group form: RMPDLY as the rate, "On", DURATION two bars, FILTER
    // 0.48, D/W 0.5, FB+ and FRZ off, whatever the single form holds.
    auto reference = makeDelay({.rateKnob = knobOfRow(2), .duration = 0.5f, .filter = 0.48f, .dryWet = 0.5f});
    auto group = std::make_unique<RampDelay>();
    group->setSampleRate(kRate);
    group->setKnob(1, knobOfRow(6));
    group->setKnob(2, 0.0f);
    group->setKnob(3, 0.9f);
    group->setKnob(4, 1.0f);
    group->setButton(1, 1);
    group->setButton(2, 1);
    group->setButton(4, 0);
    group->setGroupMode(true);
    group->setKnob(0, knobOfRow(2));
    group->setButton(0, 1);
    group->activate();

    BeatTransport a(kRate, 123.0), b(kRate, 123.0);
    tone(a, 700.0, 0.3, 1000, 30000);
    tone(b, 700.0, 0.3, 1000, 30000);
    a.runSeconds(*reference, 1.5);
    b.runSeconds(*group, 1.5);
    // A glide over two bars in both.
    reference->setKnob(1, knobOfRow(4));
    group->setKnob(0, knobOfRow(4));
    a.runSeconds(*reference, 1.5);
    b.runSeconds(*group, 1.5);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(reference->delayFrames(), group->delayFrames());
    EXPECT_GT(group->delayFrames(), 4.0 * 2689.0 + 100.0) << "still gliding over two bars";
}

TEST_F(RampDelayTest, ProcessAndSettersNeitherAllocateNorLeaveTheNormalRange)
{
    // 10,000 blocks with knobs, buttons and forms turned between blocks,
    // tempo changes down to none, and loud input into FB+ and a freeze: no
    // allocation, and every output sample finite and never subnormal.
    auto fx = makeDelay({.rateKnob = 1.0f, .dryWet = 0.7f, .feedbackPlus = 1});
    constexpr uint32_t kFrames = 128;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(35);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        const float bps = block % 2000 < 1500 ? 1.5f + float(block / 2000) * 0.4f : 0.0f;
        const bool silent = block % 3000 > 2500;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float x = silent ? 0.0f : std::sin(float(block * kFrames + i) * 0.05f) * 4.0f;
            left[i] = x;
            right[i] = -x * 0.5f;
        }
        FX4ProcessBlock b{left.data(), right.data(), kFrames, 0.0, bps};
        fx->process(b);
        for (uint32_t i = 0; i < kFrames; ++i)
            for (float y : {left[i], right[i]})
                if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL) ++bad;
        switch (random() % 12) {
        case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 2: fx->setGroupMode(random() % 4 == 0); break;
        default: break;
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}
