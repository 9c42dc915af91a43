#include "libs/fxcore/ReverseGrainsImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"

// The engine is driven as the effect drives it: reset, knobs and buttons,
// prepare at one beat per second, then 128-frame blocks at the tempo. The
// input is a ramp (frame n of the recording holds n x 1e-6), so an output
// sample names the recorded frame it was read from.

namespace {

using Hcy::FXCORE::ReverseGrainsImpl;

constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f; // 120 BPM
constexpr float kStep = 1e-6f;

struct Knobs {
    float speed = 1.0f, grain = 0.5f, pitch = 1.0f, dryWet = 1.0f;
    int32_t forward = 0, invert = 0;
    bool group = false;
};

struct Rig {
    std::unique_ptr<ReverseGrainsImpl> fx = std::make_unique<ReverseGrainsImpl>();
    int64_t frame = 0;          // frames processed
    int64_t recordFrom = 0;     // the frame that went to ring index 0 at the last stop
    std::vector<float> out;     // left output of every frame
    std::function<float(int64_t)> input = [](int64_t n) { return float(n) * kStep; };

    explicit Rig(const Knobs& k, float rate = kRate)
    {
        fx->reset(rate);
        fx->setMode(k.group ? 1.0f : 0.0f);
        const float knobs[] = {k.speed, k.speed, k.grain, k.pitch, k.dryWet};
        for (int32_t i = 0; i < 5; ++i) fx->setKnob(i, knobs[i]);
        fx->setButton(1, float(k.forward));
        fx->setButton(2, float(k.invert));
        fx->setButton(0, 0.0f);
        fx->setButton(4, 0.0f);
        fx->setTempoInput(1.0f);
        fx->prepare();
    }
    // Runs `frames` frames in blocks of `block` at `tempo`; `each` after
    // every block.
    void run(int64_t frames, uint32_t block = 128, float tempo = kTempo,
             const std::function<void()>& each = {})
    {
        std::vector<float> l(block), r(block);
        while (frames > 0) {
            const uint32_t n = uint32_t(std::min<int64_t>(block, frames));
            for (uint32_t i = 0; i < n; ++i) l[i] = r[i] = input(frame + i);
            fx->processBlock(l.data(), r.data(), n, tempo);
            out.insert(out.end(), l.begin(), l.begin() + n);
            frame += n;
            frames -= n;
            if (each) each();
        }
    }
    // Past the startup with "ON" off (the stop step restarts the recording
    // at ring index 0), then `recorded` frames recorded.
    void startupThenRecord(int64_t recorded)
    {
        run(88200 - (frame % 128));
        while (!fx->ready()) run(1);
        recordFrom = frame - fx->writeIndex();
        run(recorded - fx->writeIndex());
    }
    void on(bool v) { fx->setButton(4, v ? 1.0f : 0.0f); }
};

} // namespace

TEST(ReverseGrainsImpl, TheLoopIsAPowerOfTwoOfSixteenthsThatFitsTheRecording)
{
    Rig rig({});
    rig.run(128);
    EXPECT_EQ(rig.fx->sixteenth(), 5512);
    const struct {
        int32_t recorded, loop;
    } cases[] = {{262143, 32 * 5512}, {44100, 44096}, {20000, 11024}, {5000, 2756}};
    for (const auto& c : cases) {
        EXPECT_EQ(rig.fx->computeLoop(c.recorded), c.loop) << c.recorded;
        EXPECT_EQ(rig.fx->halfPeriod(), c.loop / 2) << c.recorded;
    }
    // n = 46 rounds up to 64 sixteenths, 45 down to 32 (u = 0.41589 is the
    // turning point); powers of two are exact.
    EXPECT_EQ(ReverseGrainsImpl::nearestPowerOfTwo(46), 64);
    EXPECT_EQ(ReverseGrainsImpl::nearestPowerOfTwo(45), 32);
    EXPECT_EQ(ReverseGrainsImpl::nearestPowerOfTwo(7), 8);
    EXPECT_EQ(ReverseGrainsImpl::nearestPowerOfTwo(1), 1);
    for (int32_t n = 1; n < 1 << 20; n = n * 3 / 2 + 1) {
        const float exact = float(std::log2(double(n)));
        EXPECT_NEAR(ReverseGrainsImpl::approxLog2(n), exact, 0.0095f) << n;
        if ((n & (n - 1)) == 0) {
            EXPECT_EQ(ReverseGrainsImpl::approxLog2(n), exact) << n;
        }
    }
}

TEST(ReverseGrainsImpl, StartupControlRateAndSmoothingFollowTheRate)
{
    const struct {
        float rate;
        int32_t divider;
        int64_t startup; // frames until ready at 120 BPM
        int32_t sixteenth;
    } cases[] = {{44100.0f, 4, 88200, 5512}, {48000.0f, 4, 96000, 6000}, {96000.0f, 8, 192000, 12000},
                 {8000.0f, 1, 16000, 1000}};
    for (const auto& c : cases) {
        Rig rig({}, c.rate);
        EXPECT_EQ(rig.fx->controlDivider(), c.divider) << c.rate;
        rig.run(c.startup - 256);
        EXPECT_FALSE(rig.fx->ready()) << c.rate;
        int64_t frames = 0;
        while (!rig.fx->ready() && frames < 1000) {
            rig.run(1);
            ++frames;
        }
        // prepare's own frame counts as the first of the bar.
        EXPECT_EQ(rig.frame, c.startup - 1) << c.rate;
        EXPECT_EQ(rig.fx->sixteenth(), c.sixteenth) << c.rate;
    }
    Rig rig({});
    EXPECT_NEAR(rig.fx->smoothingCoefficient(), 0.0083343f, 2e-7f);
}

TEST(ReverseGrainsImpl, BackwardGrainsStepBackThroughTheLoopWithoutSeams)
{
    // GRAIN such that the grain is 2756 frames, 1/64 of the loop.
    Knobs k;
    k.grain = 1.0f - std::sqrt(2656.0f / 20000.0f);
    Rig rig(k);
    rig.startupThenRecord(200000);
    rig.on(true);
    const int32_t L = 2756;
    rig.run(60000); // the grain length glides to its target
    ASSERT_EQ(rig.fx->grainLength(), L);
    const int32_t loop = rig.fx->loopPeriod();
    ASSERT_EQ(loop, 32 * 5512);
    ASSERT_EQ(loop % L, 0);

    // Every "ON" restarts from the anchor at grain position 0.
    rig.on(true);
    const int64_t start = rig.frame;
    std::vector<int32_t> offsets{rig.fx->lastOffset()}; // the start's own grain
    int32_t seen = rig.fx->grainsStarted();
    rig.run(70 * L, 128, kTempo, [&] {
        if (rig.fx->grainsStarted() != seen) {
            seen = rig.fx->grainsStarted();
            offsets.push_back(rig.fx->lastOffset());
            EXPECT_FLOAT_EQ(rig.fx->voice(rig.fx->voiceIndex()).increment, -1.0f);
        }
    });
    ASSERT_GE(offsets.size(), 67u);
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(offsets[i], int32_t(i) * L) << i;
    // Past loop - L the walk wraps to L, which plays twice.
    EXPECT_EQ(offsets[64], L);
    EXPECT_EQ(offsets[65], L);
    EXPECT_EQ(offsets[66], 2 * L);

    // Seamless: the output walks back one recorded frame per frame, through
    // every crossfade, until the wrap.
    const float gain = ReverseGrainsImpl::fadeCurve(1.0f);
    int64_t bad = 0;
    for (int64_t n = start + 2; n < start + 63 * L; ++n) {
        const float step = (rig.out[size_t(n)] - rig.out[size_t(n - 1)]) / gain;
        if (std::fabs(step + kStep) > 2e-7f) ++bad;
    }
    EXPECT_EQ(bad, 0);
    // And it plays the most recent material first. (The dry gain stands a
    // little above 0: the float smoother stalls just short of 1.)
    const double wet = double(rig.out[size_t(start + 2)]) - double(rig.fx->dryGain()) * rig.input(start + 2);
    const double firstFrame = wet / (double(gain) * rig.fx->wetGain()) / kStep;
    EXPECT_NEAR(firstFrame, double(rig.recordFrom + 200000 - 2), 1.5);
}

TEST(ReverseGrainsImpl, ForwardWalksTheLoopForwardsAndInvertTurnsTheGrains)
{
    Knobs k;
    k.grain = 1.0f - std::sqrt(2656.0f / 20000.0f);
    const int32_t L = 2756, loop = 32 * 5512;
    for (const int32_t forward : {1, 0}) {
        k.forward = forward;
        k.invert = 1 - forward; // "INV" alone: forward grains, backward walk
        Rig rig(k);
        rig.startupThenRecord(200000);
        rig.on(true);
        rig.run(60000);
        ASSERT_EQ(rig.fx->grainLength(), L);
        rig.on(true);
        const int64_t start = rig.frame;
        std::vector<int32_t> offsets{rig.fx->lastOffset()}; // the start's own grain
        int32_t seen = rig.fx->grainsStarted();
        rig.run(40 * L, 128, kTempo, [&] {
            if (rig.fx->grainsStarted() != seen) {
                seen = rig.fx->grainsStarted();
                offsets.push_back(rig.fx->lastOffset());
                EXPECT_FLOAT_EQ(rig.fx->voice(rig.fx->voiceIndex()).increment, 1.0f);
            }
        });
        ASSERT_GE(offsets.size(), 30u);
        if (forward) {
            EXPECT_EQ(offsets[0], 0);
            EXPECT_EQ(offsets[1], loop - 2 * L);
            EXPECT_EQ(offsets[2], loop - 2 * L);
            for (size_t i = 3; i < 30; ++i) EXPECT_EQ(offsets[i], loop - int32_t(i) * L) << i;
            // From the fourth grain on (the third repeats the second's
            // start) the loop plays forwards, seamlessly.
            const float gain = ReverseGrainsImpl::fadeCurve(1.0f);
            int64_t bad = 0;
            for (int64_t n = start + 3 * L + 2; n < start + 29 * L; ++n) {
                const float step = (rig.out[size_t(n)] - rig.out[size_t(n - 1)]) / gain;
                if (std::fabs(step - kStep) > 2e-7f) ++bad;
            }
            EXPECT_EQ(bad, 0);
        } else {
            for (size_t i = 0; i < 30; ++i) EXPECT_EQ(offsets[i], int32_t(i) * L) << i;
        }
    }
}

TEST(ReverseGrainsImpl, KnobEndsAndGroupMode)
{
    {
        Knobs k;
        k.speed = 0.0f; // 0.01 of a grain per grain
        Rig rig(k);
        EXPECT_FLOAT_EQ(rig.fx->speed(), 0.01f);
        rig.startupThenRecord(200000);
        rig.on(true);
        rig.run(60000);
        ASSERT_EQ(rig.fx->grainLength(), 5100);
        rig.on(true);
        std::vector<int32_t> offsets{rig.fx->lastOffset()}; // the start's own grain
        int32_t seen = rig.fx->grainsStarted();
        rig.run(6 * 5100, 128, kTempo, [&] {
            if (rig.fx->grainsStarted() != seen) {
                seen = rig.fx->grainsStarted();
                offsets.push_back(rig.fx->lastOffset());
            }
        });
        ASSERT_GE(offsets.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(offsets[i], int32_t(i) * 51) << i;
    }
    {
        Knobs k;
        k.grain = 1.0f;
        Rig rig(k);
        EXPECT_EQ(rig.fx->grainTarget(), 100);
        rig.fx->setKnob(2, 0.0f);
        EXPECT_EQ(rig.fx->grainTarget(), 20100);
        // 20,000 frames recorded: a loop of 11,024 frames, so the grain is
        // held to the half period.
        rig.startupThenRecord(20001);
        rig.on(true);
        EXPECT_EQ(rig.fx->loopPeriod(), 11024);
        rig.run(120000);
        EXPECT_EQ(rig.fx->grainLength(), 5512);
    }
    {
        Knobs k;
        k.group = true;
        k.grain = 1.0f;
        k.pitch = 0.0f;
        k.dryWet = 0.0f;
        Rig rig(k);
        rig.fx->setKnob(0, 0.5f);
        EXPECT_EQ(rig.fx->grainTarget(), 5100);
        EXPECT_FLOAT_EQ(rig.fx->pitch(), 1.0f);
        EXPECT_FLOAT_EQ(rig.fx->speed(), 0.01f + 0.99f * 0.5f);
        rig.startupThenRecord(100000);
        rig.fx->setButton(0, 1.0f);
        EXPECT_TRUE(rig.fx->active());
        rig.run(20000);
        EXPECT_FLOAT_EQ(rig.fx->voice(rig.fx->voiceIndex()).increment, -1.0f);
        EXPECT_NEAR(rig.fx->wetGain(), 1.0f, 1e-4f); // dry/wet 1
        EXPECT_NEAR(rig.fx->dryGain(), 0.0f, 1e-4f);
    }
}

TEST(ReverseGrainsImpl, DryWetAndTheOnOffFadeSettle)
{
    Knobs k;
    k.dryWet = 0.5f;
    Rig rig(k);
    rig.startupThenRecord(100000);
    rig.on(true);
    // The press evaluates the fade at its 500th step without counting, so
    // the fade lands on its target at the 501st frame.
    rig.run(500);
    EXPECT_GT(rig.fx->throughGain(), 0.0f);
    rig.run(1);
    EXPECT_FLOAT_EQ(rig.fx->grainGain(), 0.999939f);
    EXPECT_FLOAT_EQ(rig.fx->throughGain(), 0.0f);
    rig.run(20000);
    EXPECT_NEAR(rig.fx->wetGain(), 0.984375f, 1e-5f);
    EXPECT_NEAR(rig.fx->dryGain(), 0.984375f, 1e-5f);

    rig.on(false);
    rig.run(501);
    EXPECT_FLOAT_EQ(rig.fx->grainGain(), 0.0f);
    EXPECT_FLOAT_EQ(rig.fx->throughGain(), 0.999939f);
    rig.run(20000);
    EXPECT_NEAR(rig.fx->dryGain(), 1.0f, 1e-6f);
    EXPECT_NEAR(rig.fx->wetGain(), 0.0f, 1e-6f);
    // The output is the input.
    for (int64_t n = rig.frame - 128; n < rig.frame; ++n)
        EXPECT_NEAR(rig.out[size_t(n)], rig.input(n), 1e-6f) << n;

    // The fade curve's ends.
    EXPECT_EQ(ReverseGrainsImpl::fadeCurve(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ReverseGrainsImpl::fadeCurve(1.0f), 0.999939f);
    EXPECT_NEAR(ReverseGrainsImpl::fadeCurve(0.5f), 0.5f * (0.684692f + 0.707062f), 1e-6f);
}

TEST(ReverseGrainsImpl, AStartWithNothingRecordedWaitsForASixteenth)
{
    Rig rig({});
    rig.startupThenRecord(50000);
    // Stop and start with no frame between: nothing is recorded since the
    // stop.
    rig.on(true);
    rig.on(false);
    rig.on(true);
    EXPECT_TRUE(rig.fx->startPending());
    EXPECT_FALSE(rig.fx->active());
    const int64_t pressed = rig.frame;
    int64_t frames = 0;
    while (!rig.fx->active() && frames < 10000) {
        rig.run(1);
        ++frames;
    }
    EXPECT_EQ(frames, 5512) << "one sixteenth recorded, then the start";
    EXPECT_GT(rig.fx->loopPeriod(), 0);
    EXPECT_EQ(rig.fx->loopPeriod(), 2756);
    // Dry while waiting.
    for (int64_t n = pressed + 100; n < pressed + 5000; ++n) EXPECT_NEAR(rig.out[size_t(n)], rig.input(n), 2e-5f) << n;
    rig.run(20000);
    for (float v : rig.out) ASSERT_TRUE(std::isfinite(v));
}

TEST(ReverseGrainsImpl, BadTempoKeepsTheLoopAndEveryOutputStaysFinite)
{
    Rig rig({});
    rig.startupThenRecord(100000);
    rig.on(true);
    rig.run(1000);
    const int32_t loop = rig.fx->loopPeriod(), startup = rig.fx->startupLength();
    for (const float bad : {0.0f, -2.0f, NAN, INFINITY, -INFINITY}) {
        rig.run(256, 128, bad);
        EXPECT_EQ(rig.fx->loopPeriod(), loop) << bad;
        EXPECT_EQ(rig.fx->startupLength(), startup) << bad;
    }
    // So fast that a sixteenth is shorter than a frame.
    rig.run(256, 128, 1e9f);
    EXPECT_EQ(rig.fx->sixteenth(), 1);
    EXPECT_GT(rig.fx->loopPeriod(), 0);

    // Knobs beyond their ends and every button, at random, with noise in.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    rig.input = [&](int64_t) { return any(random); };
    const float odd[] = {NAN, INFINITY, -1e9f, 1e9f};
    for (int i = 0; i < 400; ++i) {
        rig.fx->setKnob(i % 5, i % 7 == 0 ? odd[(i / 7) % 4] : any(random));
        rig.fx->setButton(int32_t(random() % 5), float(random() % 2));
        if (i % 37 == 0) rig.fx->setMode(float(random() % 2));
        rig.run(128, 128, i % 50 == 0 ? 0.0f : 1.0f + float(i % 5));
    }
    for (float v : rig.out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    }
    for (int32_t which : {0, 1}) {
        const float p = rig.fx->voice(which).position;
        EXPECT_TRUE(std::isfinite(p));
    }
}

TEST(ReverseGrainsImpl, EveryVoicePositionReadsInsideTheRing)
{
    const struct {
        float position, read, next;
    } cases[] = {
        {1000.5f, 1000.5f, 999.5f},       {262142.5f, 262142.0f, 262141.5f}, {262143.0f, 262142.0f, 262142.0f},
        {262143.5f, 0.0f, 0.0f},          {1e9f, 0.0f, 0.0f},                {INFINITY, 0.0f, 0.0f},
        {0.0f, 262142.0f, 262143.0f},     {-1.0f, 262142.0f, 262142.0f},     {-1000.4f, 261143.0f, 261143.0f},
        {-1e9f, 0.0f, -1e9f + 262143.0f}, {-INFINITY, 0.0f, -1e9f + 262143.0f}, {NAN, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        float next = -7.0f;
        const float read = ReverseGrainsImpl::readPosition(c.position, -1.0f, next);
        EXPECT_EQ(read, c.read) << c.position;
        EXPECT_EQ(next, c.next) << c.position;
        EXPECT_TRUE(read >= 0.0f && read <= float(ReverseGrainsImpl::kLastIndex - 1)) << c.position;
    }
}

TEST(ReverseGrainsImpl, BlocksOf32And128And441GiveTheSameOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    constexpr int64_t kCommon = 56448; // 32 x 128 x 441 / gcds: a multiple of all three
    std::vector<std::vector<float>> outs;
    for (const uint32_t block : {32u, 128u, 441u}) {
        Rig rig({});
        rig.run(2 * kCommon, block); // the startup ends with "ON" off
        rig.on(true);
        rig.run(2 * kCommon, block); // the grain length settles
        rig.on(true);                // restart from the anchor
        rig.run(kCommon, block);
        outs.emplace_back(rig.out.begin() + 4 * kCommon + 6000, rig.out.end());
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
}
