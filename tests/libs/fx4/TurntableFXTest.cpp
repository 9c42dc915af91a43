/*
 * Runs the turntable effect on a simulated beat transport and checks its brake, spin-up, rewind
 * and rock, both in the audio and in the state the engine reports. make configures and activates
 * an effect, useMusic feeds an input that can be computed again for a given frame, and warmUp
 * passes the ten beats before buttons act; a test then presses buttons, advances the transport and
 * reads the engine. The transport keeps the output by absolute frame, so beat.left[n] can be held
 * against music(n - lag). Tests that process audio open an audio float mode scope first.
 */
#include "libs/fx4/TurntableFX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fxcore/TurntableFXImpl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"

// The turntable's wet signal passes a 5 Hz DC blocker, so a time code
// cannot name the frame it plays: the tests feed tones whose level steps
// irregularly every 1,000 frames (no two bars alike) and compare the output
// with the input at the lag the engine reports, and read the engine's
// speeds and positions directly.

namespace {

using namespace Hcy::FX4;
using Hcy::FXCORE::TurntableFXImpl;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;

// Defaults give a wet single-form effect at the fastest brake, so a test names just the settings
// it is about.
struct Settings {
    float rate = kRate;
    float speed = 1.0f; // B.SPD
    float rockRate = 1.0f;
    float amount = 0.5f;
    float dryWet = 1.0f;
    bool group = false;
};

// Settings go in before activate, so the effect starts from them with no control changing
// afterwards. The speed goes to knobs 0 and 1 alike, because group mode takes the brake's pace
// from knob 0 and the single form from knob 1.
std::unique_ptr<TurntableFX> make(const Settings& s = {})
{
    auto fx = std::make_unique<TurntableFX>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(s.group);
    const float knobs[] = {s.speed, s.speed, s.rockRate, s.amount, s.dryWet};
    for (int32_t k = 0; k < 5; ++k) fx->setKnob(k, knobs[k]);
    // Button 3, labelled RST, is left out; the others start released, so a later 1 is a fresh
    // press.
    for (int32_t b : {0, 1, 2, 4}) fx->setButton(b, 0);
    fx->activate();
    return fx;
}

// Two tones whose level glides every 1,000 frames to a new level, a hash
// of the step (smooth, so that an interpolated read matches it).
double levelOf(double step) { return 0.2 + 0.6 * std::fabs(std::fmod(std::sin(step * 12.9898) * 43758.5453, 1.0)); }
// A pure function of the frame number, so a test can compute the expected sample for a lag without
// keeping the input. The level lies between 0.2 and 0.8 and the two tone weights add up to 1, so
// samples stay within 0.8 of zero.
float music(int64_t n, float rate)
{
    const double step = std::floor(double(n) / 1000.0);
    const double f = double(n) / 1000.0 - step;
    const double level = levelOf(step) + (levelOf(step + 1.0) - levelOf(step)) * f;
    const double t = double(n) / double(rate);
    return float(level * (0.6 * std::sin(2.0 * M_PI * 310.7 * t) + 0.4 * std::sin(2.0 * M_PI * 523.1 * t)));
}

void useMusic(BeatTransport& beat)
{
    const float rate = beat.sampleRate();
    // The rate is captured by value, so the stored function does not depend on this call's locals.
    beat.setInput([rate](int64_t n, float& l, float& r) { l = r = music(n, rate); });
}

// Past the ten beats in which no button acts.
void warmUp(TurntableFX& fx, BeatTransport& beat)
{
    // At 120 BPM and 44.1 kHz this is 220,500 frames plus 64, which puts the end just past the
    // tenth beat.
    beat.run(fx, int64_t(std::ceil(10.0 * beat.sampleRate() / beat.beatsPerSecond())) + 64);
    ASSERT_TRUE(fx.engine().ready());
}

// Root mean square over frames from up to but not including to; the range must not be empty, since
// its length is the divisor.
double rms(const std::vector<float>& v, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t n = from; n < to; ++n) sum += double(v[size_t(n)]) * v[size_t(n)];
    return std::sqrt(sum / double(to - from));
}

} // namespace

TEST(TurntableFX, NamesTypeAndFactory)
{
    TurntableFX fx;
    // The sixth entry asks for an index past the last control, which must give an empty name.
    const char* knobs[] = {"TTFX", "B.SPD", "R.SPD", "AMNT", "D/W", ""};
    const char* buttons[] = {"ON", "REW", "RCK", "RST", "BRK", ""};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]);
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]);
    }
    fx.knobValues[2] = 0.42f;
    char text[FX4Effect::kValueTextSize];
    fx.getValueText(2, text, sizeof text);
    EXPECT_STREQ(text, "42");
    // Comparing addresses shows that the builds share one properties object, not equal copies.
    for (int32_t build = 0; build < 3; ++build) {
        const FX4EffectStaticProperties* properties = effectFactoryOfBuild(build).getStaticProperties(TurntableFXType);
        ASSERT_EQ(properties, &TurntableFX::staticProperties()) << build;
        std::unique_ptr<FX4Effect> made(properties->createInstance());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->typeIndex(), 16);
    }
    // The expected values fit the nearest of seven even steps: 0.2 times 6 is 1.2, step 1, and 0.8
    // times 6 is 4.8, step 5. Positions outside 0 to 1 are held to the ends, and NaN gives the
    // slowest.
    const float cycles[][2] = {{0.0f, 0.5f}, {0.2f, 0.666667f}, {0.34f, 1.0f}, {0.5f, 1.33333f}, {0.66f, 2.0f},
                               {0.8f, 2.66667f}, {1.0f, 4.0f}, {3.0f, 4.0f}, {-1.0f, 0.5f}, {NAN, 0.5f}};
    for (const auto& c : cycles) EXPECT_FLOAT_EQ(TurntableFXImpl::rockCyclesPerBeat(c[0]), c[1]) << c[0];
}

// The three lengths fit 5,000 + 200,000 * (1 - knob)^2: at 0.5 that is 5,000 + 50,000 = 55,000
// frames.
TEST(TurntableFX, TheBrakeStopsTheRecordInItsLength)
{
    struct Case {
        bool group;
        float knob;
        int32_t frames;
    };
    // B.SPD 1: 5,000 frames; 0: 205,000; 0.5: 55,000. Group mode brakes
    // with "ON" at knob 0's pace.
    for (const Case c : {Case{true, 1.0f, 5000}, Case{true, 0.0f, 205000}, Case{false, 0.5f, 55000}}) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.speed = c.knob, .group = c.group});
        // Blocks of 40 frames divide all three brake lengths, so the checks below fall on block
        // ends.
        BeatTransport beat(kRate, 120.0, 0.0, 40);
        beat.setInput([](int64_t n, float& l, float& r) { l = r = 0.5f * std::sin(float(n) * 0.05f); });
        warmUp(*fx, beat);
        fx->setButton(c.group ? 0 : 4, 1);
        EXPECT_EQ(fx->engine().brakeLength(), c.frames);
        const int64_t press = beat.frame();
        beat.run(*fx, c.frames - 40);
        // A linear stop has 40 / frames of its speed left here, 0.008 for 5,000 frames. The bound
        // of 30 / frames leaves some tolerance, yet catches a brake that stops early.
        EXPECT_GT(fx->engine().brakeSpeed(), 30.0 / c.frames) << c.frames;
        beat.run(*fx, 40);
        EXPECT_LT(fx->engine().brakeSpeed(), 1e-9) << c.frames;
        // Stood still: the held sample is taken out as DC.
        beat.run(*fx, 44100);
        EXPECT_LT(rms(beat.left, beat.frame() - 4410, beat.frame()), 0.01) << c.frames;
        // Guards the silence check above: the record must still be heard while it slows down.
        EXPECT_GT(rms(beat.left, press, press + 4000), 0.2) << c.frames;
    }
}

TEST(TurntableFX, ReleasedAtAStandstillItSpinsUpAndRejoinsWholeBarsBehind)
{
    // The lag after the spin-up is a whole number of bars; where a bar's lag
    // would not fit the ring (sized by the rate), of beats; where a beat's
    // would not either, what the spin-up lost. A lag beyond the ring would
    // read newer audio than meant: a lag that is no whole number of bars.
    struct Case {
        float rate;
        double bpm;
        float speed;
        int unit; // 4 bars, 1 beats, 0 none
    };
    const Case cases[] = {{44100.0f, 120.0, 1.0f, 4}, {44100.0f, 120.0, 0.0f, 4}, {44100.0f, 50.0, 0.0f, 4},
                          {44100.0f, 30.0, 0.0f, 1},  {44100.0f, 6.0, 0.5f, 0},   {96000.0f, 100.0, 0.0f, 4},
                          {96000.0f, 60.0, 0.0f, 4},  {48000.0f, 140.0, 0.3f, 4}};
    for (const Case& c : cases) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.rate = c.rate, .speed = c.speed});
        BeatTransport beat(c.rate, c.bpm, 0.0, 40);
        useMusic(beat);
        warmUp(*fx, beat);
        const TurntableFXImpl& e = fx->engine();
        const int32_t n = e.brakeLength();
        fx->setButton(4, 1);
        // The extra 2,000 frames make sure the record stands still before the release, so the
        // spin-up starts from zero.
        beat.run(*fx, n + 2000);
        ASSERT_LT(e.brakeSpeed(), 1e-9);
        fx->setButton(4, 0);
        // The spin-up takes as long as the brake. Full speed is reached here while the fade is
        // still 1, so the lag is read before the crossfade to the live input begins.
        beat.run(*fx, n);
        const std::string which = std::to_string(c.rate) + " " + std::to_string(c.bpm);
        EXPECT_GE(e.spinUpSpeed(), 1.0 - 1e-9) << which;
        EXPECT_DOUBLE_EQ(e.spinUpFade(), 1.0) << which;
        const double lag = e.spinUpLag();
        const double beatFrames = double(c.rate) * 60.0 / c.bpm;
        // With unit 0 the expected lag comes from the ramp: rising evenly from 0 to 1 over n
        // frames plays about n / 2 of them. For n = 55,000 that is 55,000 - 27,500 + 4 = 27,504
        // frames.
        if (c.unit) {
            const double unit = beatFrames * c.unit;
            const double units = std::round(lag / unit);
            EXPECT_GE(units, 1.0) << which;
            EXPECT_NEAR(lag, units * unit, 1.0) << which;
        } else {
            // Four frames behind at the start, and what the spin-up lost.
            EXPECT_NEAR(lag, double(n) - std::round(0.5 * n) + 4.0, 1.0) << which;
        }
        // What plays is the input at that lag (the DC blocker shifts the
        // tones' phase a little), over the last frames, in which the lag
        // moves by less than half a frame.
        const int64_t end = beat.frame();
        // On a linear ramp the speed is short by k / n at k frames before the end, so the lag
        // still grows by k^2 / (2n) over them. Taking k as the square root of n makes that half a
        // frame: 70 frames for n = 5,000.
        const int64_t span = std::min<int64_t>(600, int64_t(std::sqrt(double(n))));
        double best = 1e9;
        // The lag need not be a whole number of frames, so five shifts around it are tried. Each
        // is judged by its worst sample, so one shift has to fit the whole span.
        for (int64_t shift = int64_t(lag) - 2; shift <= int64_t(lag) + 2; ++shift) {
            double worst = 0.0;
            for (int64_t t = end - span; t < end; ++t)
                worst = std::max(worst, double(std::fabs(beat.left[size_t(t)] - music(t - shift, c.rate))));
            best = std::min(best, worst);
        }
        EXPECT_LT(best, 0.05) << which;
        // Then 200 frames of crossfade to the live input.
        beat.run(*fx, 240);
        EXPECT_LT(e.spinUpFade(), 1e-6) << which;
    }
}

TEST(TurntableFX, RewindStopsRunsBackwardsTowardsSixteenAndReturns)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.speed = 1.0f});
    // One frame per block lets the test read the speed after every single frame.
    BeatTransport beat(kRate, 120.0, 0.0, 1);
    useMusic(beat);
    warmUp(*fx, beat);
    const TurntableFXImpl& e = fx->engine();
    fx->setButton(1, 1);
    EXPECT_FLOAT_EQ(e.rewindSpeed(), 1.0f);
    // c = 0.000301: zero after about 3,200 frames; silent while |s| < 0.01.
    int64_t zero = -1;
    // Counts the frames inside the silent band; without it the level check below could pass by
    // never running.
    int silentChecked = 0;
    for (int64_t f = 1; f <= 6000; ++f) {
        beat.run(*fx, 1);
        const float s = e.rewindSpeed();
        if (zero < 0 && s <= 0.0f) zero = f;
        if (std::fabs(s) < 0.01f) {
            EXPECT_EQ(e.rewindLevel(), 0.0f) << f;
            ++silentChecked;
        }
    }
    EXPECT_NEAR(double(zero), 3222.0, 30.0);
    EXPECT_GT(silentChecked, 10);
    // Long enough for the speed to settle just short of -16, which it approaches but does not
    // reach.
    beat.run(*fx, 300000);
    EXPECT_LT(e.rewindSpeed(), -15.9f);
    EXPECT_GT(e.rewindSpeed(), -16.0f);
    EXPECT_NEAR(e.rewindLevel(), 0.6f, 0.01f) << "0.6 beyond eight times speed";
    EXPECT_GT(rms(beat.left, beat.frame() - 4410, beat.frame()), 0.05) << "the past, backwards";

    // Released: back towards rest by 3c per frame, fading with the speed.
    const float from = e.rewindSpeed();
    fx->setButton(1, 0);
    beat.run(*fx, 1000);
    // 1,000 frames at 0.000903 each add 0.903, so from nearly -16 the speed is about -15.1 and the
    // rewind is still loud.
    EXPECT_NEAR(e.rewindSpeed(), from + 1000.0f * 3.0f * 0.000301f, 1e-3f);
    EXPECT_GT(e.rewindLevel(), 0.5f);
    beat.run(*fx, 18000);
    // By now 19,000 frames have added about 17.2 to a start near -16, which carries the speed past
    // zero.
    EXPECT_GT(e.rewindSpeed(), 0.0f);
    beat.run(*fx, 22050);
    EXPECT_LT(e.rewindLevel(), 1e-4f);
    EXPECT_LT(e.activity(), 1e-4f);
}

TEST(TurntableFX, RockRunsInTimeAndNeverReadsPastTheNewestFrame)
{
    struct Case {
        double bpm;
        float rate;
        float amount;
        double cycles; // per second
    };
    // Cycles per second are the cycles per beat times the beats per second: rate 1 at 120 BPM
    // gives 4 * 2 = 8, and rate 0.5 at 90 BPM gives 1.33333 * 1.5 = 2.
    for (const Case c : {Case{120.0, 1.0f, 0.5f, 8.0}, Case{120.0, 0.0f, 1.0f, 1.0}, Case{90.0, 0.5f, 0.0f, 2.0}}) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.rockRate = c.rate, .amount = c.amount});
        BeatTransport beat(kRate, c.bpm, 0.0, 1);
        useMusic(beat);
        warmUp(*fx, beat);
        const TurntableFXImpl& e = fx->engine();
        fx->setButton(2, 1);
        EXPECT_NEAR(e.rockRate(), c.cycles, 1e-4);
        // How far behind the anchor the rock swings, in frames; faster rocking shortens it. Amount
        // 0.5 at 8 cycles gives 7,000 / 8 = 875.
        const double reach = (3000.0 + 8000.0 * c.amount) / c.cycles;
        double lowest = 1e18;
        int turns = 0;
        bool above = false;
        for (int64_t f = 0; f < 44100; ++f) {
            beat.run(*fx, 1);
            const double p = e.rockPosition();
            ASSERT_LE(p, e.rockLatest()) << f;
            lowest = std::min(lowest, p - e.rockAnchor());
            // Counts downward crossings of the anchor, one per cycle. The loop lasts one second,
            // so the count should match the cycles per second to within one partial cycle.
            if (above && p < e.rockAnchor()) ++turns;
            above = p >= e.rockAnchor();
        }
        EXPECT_NEAR(lowest, -reach, 1.0) << c.bpm << " " << c.rate;
        EXPECT_NEAR(double(turns), c.cycles, 1.0) << c.bpm << " " << c.rate;
    }
}

TEST(TurntableFX, EngagingOneOfBrakeRewindAndRockReleasesTheOthers)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make({.speed = 0.5f});
    BeatTransport beat(kRate, 120.0, 0.0, 100);
    useMusic(beat);
    warmUp(*fx, beat);
    const TurntableFXImpl& e = fx->engine();
    fx->setButton(4, 1);
    // 10,000 of the brake's 55,000 frames, so the record is still turning when the rock takes
    // over.
    beat.run(*fx, 10000);
    const double braked = e.brakeSpeed();
    fx->setButton(2, 1);
    EXPECT_FALSE(e.braking());
    EXPECT_TRUE(e.rocking());
    EXPECT_DOUBLE_EQ(e.spinUpSpeed(), braked) << "the brake's release spins up from where it stood";
    EXPECT_DOUBLE_EQ(e.spinUpFade(), 1.0);
    beat.run(*fx, 5000);
    // Button 4 was not set back to 0 in between, so setting it to 1 again must count as a new
    // press.
    fx->setButton(4, 1);
    EXPECT_TRUE(e.braking());
    EXPECT_FALSE(e.rocking());
    beat.run(*fx, 500);
    EXPECT_NEAR(e.rockMix(), 0.5f, 0.01f) << "the rock fades out over 1,000 frames";
    beat.run(*fx, 500);
    EXPECT_EQ(e.rockMix(), 0.0f);
    beat.run(*fx, 5000);
    const double now = e.brakeSpeed();
    fx->setButton(1, 1);
    EXPECT_FALSE(e.braking());
    EXPECT_TRUE(e.rewinding());
    EXPECT_NEAR(e.rewindSpeed(), float(now), 1e-6f) << "the rewind starts at the record's speed";
    fx->setButton(4, 1);
    EXPECT_FALSE(e.rewinding());
    EXPECT_TRUE(e.braking());
}

TEST(TurntableFX, NoButtonActsDuringTheFirstTenBeats)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make();
    fx->setButton(4, 1);
    BeatTransport beat(kRate, 120.0);
    useMusic(beat);
    // 84 frames short of the tenth beat; the 256 frames run at the end cross it.
    beat.run(*fx, 220416); // ten beats are 220,500 frames
    EXPECT_FALSE(fx->engine().ready());
    EXPECT_FALSE(fx->engine().braking());
    // The wet share is full here, so a match with the input shows that the effect passes audio
    // through while it waits.
    for (int64_t n = 0; n < beat.frame(); ++n) ASSERT_NEAR(beat.left[size_t(n)], music(n, kRate), 1e-6f) << n;
    beat.run(*fx, 256);
    EXPECT_TRUE(fx->engine().braking()) << "held through the warm-up, it acts when it ends";
}

TEST(TurntableFX, DryWetZeroGivesTheInputAndTheIdleOutputIsTheInputAfterABrake)
{
    // After a brake and its spin-up have ended the effect is idle: at any
    // D/W the output is the input again (the brake's share of the activity
    // used to stay at 1, leaving the idle output at D/W 0.5 1.5 times too
    // loud).
    for (const float dryWet : {0.0f, 0.5f, 1.0f}) {
        Hcy::GP::AudioFloatModeScope audioMode;
        auto fx = make({.speed = 1.0f, .dryWet = dryWet});
        BeatTransport beat(kRate, 120.0);
        useMusic(beat);
        warmUp(*fx, beat);
        fx->setButton(4, 1);
        const int64_t press = beat.frame();
        beat.run(*fx, 30000);
        fx->setButton(4, 0);
        // The spin-up of 5,000 frames, the crossfade of 200, and a tenth of a second for what is
        // left to die away.
        beat.run(*fx, 5000 + 200 + 4410);
        const int64_t idle = beat.frame();
        beat.run(*fx, 44100);
        for (int64_t n = idle; n < beat.frame(); ++n)
            ASSERT_NEAR(beat.left[size_t(n)], music(n, kRate), 1e-4f) << dryWet << " " << n - idle;
        if (dryWet == 0.0f) {
            // With no wet share the input must come through unchanged during the brake and spin-up
            // too, not just once idle.
            for (int64_t n = press; n < idle; ++n) ASSERT_NEAR(beat.left[size_t(n)], music(n, kRate), 1e-6f) << n - press;
        } else if (dryWet == 1.0f) {
            EXPECT_LT(rms(beat.left, press + 25000, press + 30000), 0.02) << "stood still";
        }
    }
}

TEST(TurntableFX, BlockSizeDoesNotChangeTheOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    std::vector<float> reference;
    for (const uint32_t frames : {128u, 32u, 441u}) {
        auto fx = make({.speed = 0.7f, .rockRate = 0.6f, .amount = 0.3f, .dryWet = 0.8f});
        BeatTransport beat(kRate, 128.0, 0.0, frames);
        useMusic(beat);
        // 56,448 is 128 * 441 and also 32 * 1,764. Button changes at its multiples therefore fall
        // on a block end, and on the same frame, for each size.
        const int64_t unit = 56448; // a multiple of every block size
        // Four units are 225,792 frames, beyond the ten beats of about 206,719 frames at 128 BPM,
        // so the brake acts at once.
        beat.runTo(*fx, unit * 4);
        fx->setButton(4, 1);
        beat.runTo(*fx, unit * 5);
        // Pressed with the brake still held, as is the rewind after it, so the takeovers are
        // compared as well.
        fx->setButton(2, 1);
        beat.runTo(*fx, unit * 6);
        fx->setButton(1, 1);
        beat.runTo(*fx, unit * 7);
        fx->setButton(1, 0);
        beat.runTo(*fx, unit * 8);
        // Equal lengths are needed because the vectors are compared whole, sample for sample and
        // without tolerance.
        beat.left.resize(size_t(unit * 8));
        if (reference.empty()) reference = beat.left;
        else EXPECT_EQ(beat.left, reference) << frames;
    }
}

TEST(TurntableFX, AnyTempoKnobOrButtonKeepsTheOutputFiniteAndNormal)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make();
    // A fixed seed repeats the same sequence of changes on each run.
    std::mt19937 random(16);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float odd[] = {-1e9f, 1e9f, NAN, INFINITY, -0.5f, 1.5f};
    // Each tempo lasts 400 blocks, so the 8,000 blocks go through the list two and a half times.
    const float tempos[] = {2.0f, 0.0f, -3.0f, NAN, INFINITY, 1e-6f, 40.0f, 0.7f};
    std::vector<float> left(128), right(128);
    uint64_t bad = 0;
    for (int block = 0; block < 8000; ++block) {
        const float tempo = tempos[(block / 400) % 8];
        for (uint32_t i = 0; i < 128; ++i) {
            left[i] = std::sin(float(block * 128 + int(i)) * 0.02f);
            // Stretches of silence let filter tails decay on the right channel, where subnormal
            // samples would show up.
            right[i] = block % 1000 < 100 ? 0.0f : -left[i];
        }
        FX4ProcessBlock b{left.data(), right.data(), 128, 0.0, tempo};
        fx->process(b);
        for (uint32_t i = 0; i < 128; ++i)
            for (float y : {left[i], right[i]})
                if (!std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL || std::fabs(y) > 4.0f) ++bad;
        // Four of the twelve outcomes change a control, so about two blocks in three run on
        // undisturbed.
        switch (random() % 12) {
        case 0: fx->setKnob(int32_t(random() % 5), unit(random)); break;
        case 1: fx->setKnob(int32_t(random() % 5), odd[random() % 6]); break;
        case 2: fx->setButton(int32_t(random() % 5), int32_t(random() % 2)); break;
        case 3: fx->setGroupMode(random() % 3 == 0); break;
        default: break;
        }
        if (block == 4000) {
            // Tempo below 0.01 counts as 0.01 beats per second.
            FX4ProcessBlock zero{left.data(), right.data(), 128, 0.0, 0.0f};
            // At 0.01 beats per second a beat is 4,410,000 frames, and the bar of four is
            // 17,640,000.
            fx->process(zero);
            EXPECT_EQ(fx->engine().barLength(), 17640000);
        }
    }
    EXPECT_EQ(bad, 0u);
}

// The ten beats count from activation, not from the transport's position, which simply runs on
// here.
TEST(TurntableFX, ReactivatedItWaitsTenBeatsAgain)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    auto fx = make();
    BeatTransport beat(kRate, 120.0);
    useMusic(beat);
    warmUp(*fx, beat);
    fx->setButton(4, 1);
    EXPECT_TRUE(fx->engine().braking());
    fx->deactivate();
    fx->activate();
    EXPECT_FALSE(fx->engine().ready());
    EXPECT_FALSE(fx->engine().braking()) << "released for the ten beats";
    beat.run(*fx, 220416);
    EXPECT_FALSE(fx->engine().braking());
    beat.run(*fx, 256);
    // The button kept its value through deactivate and activate, so the brake engages without
    // another press.
    EXPECT_TRUE(fx->engine().braking());
}
