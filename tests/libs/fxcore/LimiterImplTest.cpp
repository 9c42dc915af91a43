#include "libs/fxcore/LimiterImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SineLevel.h"

namespace {

using Hcy::FXCORE::LimiterImpl;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames), right(frames) {}
    size_t frames() const { return left.size(); }
};

// Runs the whole signal through in blocks of `block` frames.
void run(LimiterImpl& limiter, Stereo& s, uint32_t block = 128)
{
    for (size_t at = 0; at < s.frames(); at += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, s.frames() - at));
        limiter.process(s.left.data() + at, s.right.data() + at, n);
    }
}

// MXCSR without its sticky exception flags.
uint32_t controlWord() { return Hcy::GP::currentFloatMode() & ~0x3Fu; }

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The limiter's arithmetic in double, the direct way: the window maximum
// by scanning the last N peaks, the half-sine average as an N-tap filter.
class ReferenceLimiter {
public:
    explicit ReferenceLimiter(double rate)
        : m_n(size_t(std::nearbyint(rate * LimiterImpl::kWindowSeconds))),
          m_c10(std::log(2.0) / std::max(0.01 * rate, 1.0)),
          m_ca(std::log(2.0) / std::max(double(LimiterImpl::kDefaultAttack) * rate, 1.0)),
          m_cr(std::log(2.0) / std::max(double(LimiterImpl::kDefaultRelease) * rate, 1.0)),
          m_peaks(m_n + 1, 1.0), m_maxima(m_n, 0.0), m_delay(2 * m_n, 0.0)
    {
        const double s = std::sin(M_PI / (2.0 * double(m_n)));
        for (size_t j = 0; j < m_n; ++j) m_weights.push_back(s * std::sin(M_PI * (double(j) + 0.5) / double(m_n)));
    }

    // One frame in place; returns M and R of the frame.
    void frame(double& l, double& r, double* maximum = nullptr, double* smoothed = nullptr)
    {
        m_gain += (1.0 - m_gain) * m_c10;
        const double vl = l * m_gain, vr = r * m_gain;
        const double p = std::max(std::fabs(vl), std::fabs(vr));
        const double d = p - m_envelope;
        m_envelope += d * (d > 0 ? m_ca : m_cr);
        const double q = 1.0 / std::max(m_envelope, 1.0);
        const size_t slot = m_frame % m_n;
        const double outL = m_delay[2 * slot], outR = m_delay[2 * slot + 1];
        m_delay[2 * slot] = vl * q;
        m_delay[2 * slot + 1] = vr * q;
        // M covers N + 1 frames: the one leaving the delay line as well.
        m_peaks[m_frame % (m_n + 1)] = p * q;
        double m = 1.0;
        for (double peak : m_peaks) m = std::max(m, peak);
        m_maxima[slot] = m;
        double sum = 0.0;
        for (size_t j = 0; j < m_n; ++j) sum += m_maxima[(m_frame + m_n - j) % m_n] * m_weights[j];
        l = outL / sum;
        r = outR / sum;
        if (maximum) *maximum = m;
        if (smoothed) *smoothed = sum;
        ++m_frame;
    }

private:
    size_t m_n;
    double m_c10, m_ca, m_cr;
    std::vector<double> m_peaks, m_maxima, m_delay, m_weights;
    double m_gain = 1.0, m_envelope = 0.0;
    size_t m_frame = 0;
};

// Loud, quiet and silent stretches of noise whose level changes every few
// milliseconds, so that the window maximum keeps moving.
Stereo restlessNoise(size_t frames, uint32_t seed)
{
    Stereo s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 4.0f);
    std::uniform_int_distribution<int> stretch(20, 600);
    float amplitude = 1.0f;
    for (size_t i = 0, next = 0; i < frames; ++i) {
        if (i == next) {
            amplitude = level(random);
            next = i + size_t(stretch(random));
        }
        s.left[i] = amplitude * unit(random);
        s.right[i] = amplitude * unit(random);
    }
    return s;
}

class Limiter : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_audioMode;
};

// Refuses its buffers while `refuse` is set.
class RefusedLimiter : public LimiterImpl {
public:
    bool refuse = true;

protected:
    void* allocateBuffers(size_t bytes) override { return refuse ? nullptr : LimiterImpl::allocateBuffers(bytes); }
};

} // namespace

TEST_F(Limiter, WindowIsTwoMillisecondsRoundedToEvenInABufferOfThePowerOfTwoAbove)
{
    const struct {
        float rate;
        uint32_t n, l;
    } cases[] = {{32000, 64, 128}, {44100, 88, 128}, {48000, 96, 128},  {88200, 176, 256},
                 {96000, 192, 256}, {192000, 383, 512}, {8000, 16, 32}, {100, 1, 2}};
    for (const auto& c : cases) {
        LimiterImpl limiter;
        limiter.setSampleRate(c.rate);
        EXPECT_EQ(limiter.windowLength(), c.n) << c.rate;
        EXPECT_EQ(limiter.bufferLength(), c.l) << c.rate;
        EXPECT_FLOAT_EQ(limiter.releaseFactor(), float(std::log(2.0) / (0.2 * c.rate))) << c.rate;
    }
}

TEST_F(Limiter, ASignalBelowOnePassesBitForBitNFramesLateAfterNSilentFrames)
{
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 192000.0f}) {
        LimiterImpl limiter;
        limiter.setSampleRate(rate);
        const size_t n = limiter.windowLength();
        Stereo in = restlessNoise(size_t(rate), 7);
        for (size_t i = 0; i < in.frames(); ++i) {
            in.left[i] *= 0.2499f; // peaks below 1.0
            in.right[i] *= 0.2499f;
        }
        Stereo out = in;
        run(limiter, out, 441);
        for (size_t i = 0; i < out.frames(); ++i) {
            const float expectL = i < n ? 0.0f : in.left[i - n], expectR = i < n ? 0.0f : in.right[i - n];
            ASSERT_TRUE(sameBits(out.left[i], expectL) && sameBits(out.right[i], expectR))
                << rate << " Hz, frame " << i << ": " << out.left[i] << " " << expectL;
        }
        EXPECT_EQ(controlWord(), Hcy::GP::kAudioFloatMode);
    }
}

TEST_F(Limiter, TheGainStartsFallingNFramesBeforeALoudFrameLeavesTheDelay)
{
    // A square wave at the frame rate: 0.5 up to frame T, 2.0 from there on,
    // so every frame is a peak. The first loud frame reaches the envelope
    // stage before the envelope rises, so the window maximum is 2.0.
    const float rate = 44100.0f;
    LimiterImpl limiter;
    limiter.setSampleRate(rate);
    const size_t n = limiter.windowLength(), t = 4410;
    Stereo s(t + 4 * n);
    for (size_t i = 0; i < s.frames(); ++i) s.left[i] = s.right[i] = (i % 2 ? -1.0f : 1.0f) * (i < t ? 0.5f : 2.0f);
    const Stereo in = s;
    run(limiter, s);
    auto gain = [&](size_t i) { return double(s.left[i]) / double(in.left[i - n]); };
    EXPECT_EQ(gain(t - 1), 1.0);       // untouched while the window is calm
    EXPECT_LT(gain(t), 1.0);           // the first loud frame is N frames away
    EXPECT_LT(gain(t + n / 2), 0.8);   // half-way down the half-sine
    EXPECT_GT(gain(t + n / 2), 0.55);
    EXPECT_NEAR(gain(t + n - 1), 0.5, 1e-5); // the last quiet frame out: R = 2
    EXPECT_NEAR(std::fabs(s.left[t + n]), 1.0, 1e-5); // the first loud frame: exactly at the ceiling
    for (size_t i = n; i + 1 < t + n; ++i) EXPECT_LE(gain(i + 1), gain(i)) << i; // falls, never rises
    for (size_t i = n; i < s.frames(); ++i) EXPECT_LE(std::fabs(s.left[i]), 1.0f + 1e-5f) << i;
}

TEST_F(Limiter, ASteadySineOfPeakTwoLeavesWithPeaksOfOneWithinTheEnvelopesRipple)
{
    for (double hz : {100.0, 1000.0, 5000.0}) {
        const double rate = 48000;
        LimiterImpl limiter;
        limiter.setSampleRate(float(rate));
        Stereo s{size_t(rate)};
        TestSupport::fillSine(s.left.data(), s.frames(), 2.0, hz, rate);
        TestSupport::fillSine(s.right.data(), s.frames(), 1.0, hz, rate); // follows the louder channel
        run(limiter, s);
        float peakL = 0, peakR = 0;
        for (size_t i = s.frames() / 2; i < s.frames(); ++i) {
            peakL = std::max(peakL, std::fabs(s.left[i]));
            peakR = std::max(peakR, std::fabs(s.right[i]));
        }
        EXPECT_LE(peakL, 1.0005f) << hz;
        EXPECT_GE(peakL, 0.99f) << hz;
        EXPECT_NEAR(peakR, peakL / 2, 1e-4) << hz; // both channels get the same gain
        const double level = TestSupport::sineAmplitude(s.left.data(), s.frames() / 2, s.frames(), hz, rate);
        EXPECT_NEAR(level, 1.0, 0.01) << hz;
    }
}

TEST_F(Limiter, AfterALoudPassageTheGainRecoversWithTheReleaseHalfLife)
{
    // DC of 4.0 for half a second, then 0.25: the envelope falls towards
    // 0.25 halving its distance every release time, and while it is above
    // 1.0 the output is 0.25 / envelope, N frames late.
    const struct {
        float knob;
        double seconds;
    } cases[] = {{0.0f, 0.2}, {0.5f, 0.0875}, {1.0f, 0.05}};
    for (const auto& c : cases) {
        const double rate = 44100;
        LimiterImpl limiter;
        limiter.setSampleRate(float(rate));
        limiter.setReleaseFromKnob(c.knob);
        EXPECT_FLOAT_EQ(limiter.release(), float(c.seconds));
        const size_t loud = size_t(rate / 2), n = limiter.windowLength();
        Stereo s(loud + size_t(rate));
        for (size_t i = 0; i < s.frames(); ++i) s.left[i] = s.right[i] = i < loud ? 4.0f : 0.25f;
        run(limiter, s);
        auto envelopeAt = [&](double seconds) { return 0.25 / double(s.left[loud + n + size_t(seconds * rate)]); };
        const double t1 = 2.0 * double(n) / rate + 0.002;
        const double e1 = envelopeAt(t1), e2 = envelopeAt(t1 + c.seconds);
        ASSERT_GT(e2, 1.0) << c.knob;
        EXPECT_NEAR((e2 - 0.25) / (e1 - 0.25), 0.5, 0.002) << c.knob;
    }
}

TEST_F(Limiter, OutputFollowsTheDirectFormOfTheDesignInDoubleWithinOneTenThousandth)
{
    for (double rate : {44100.0, 96000.0}) {
        LimiterImpl limiter;
        limiter.setSampleRate(float(rate));
        ReferenceLimiter reference(rate);
        Stereo s = restlessNoise(size_t(rate * 5), 3);
        std::vector<double> expectL(s.frames()), expectR(s.frames());
        for (size_t i = 0; i < s.frames(); ++i) {
            double l = s.left[i], r = s.right[i];
            reference.frame(l, r);
            expectL[i] = l;
            expectR[i] = r;
        }
        run(limiter, s, 441);
        double largest = 0;
        for (size_t i = limiter.windowLength(); i < s.frames(); ++i)
            largest = std::max({largest, std::fabs(s.left[i] - expectL[i]), std::fabs(s.right[i] - expectR[i])});
        EXPECT_LT(largest, 1e-4) << rate;
    }
}

TEST_F(Limiter, TheRecursiveAverageStaysOnTheDirectSumOverTenMinutesOfRandomPeaks)
{
    // M and R of every frame, one frame per call; the direct sum of the
    // model's own maxima in double every 4th frame and at every frame of
    // the last second.
    const double rate = 44100;
    LimiterImpl limiter;
    limiter.setSampleRate(float(rate));
    const size_t n = limiter.windowLength(), frames = size_t(600 * rate);
    std::vector<double> weights(n);
    const double s = std::sin(M_PI / (2.0 * double(n)));
    for (size_t j = 0; j < n; ++j) weights[j] = s * std::sin(M_PI * (double(j) + 0.5) / double(n));
    std::vector<double> maxima(n, 0.0);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), level(0.0f, 3.0f);
    float amplitude = 1.0f;
    double largest = 0, highest = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (i % 97 == 0) amplitude = level(random);
        float l = amplitude * unit(random), r = amplitude * unit(random);
        limiter.process(&l, &r, 1);
        maxima[i % n] = limiter.windowMaximum();
        highest = std::max(highest, maxima[i % n]);
        if (i >= n && (i % 4 == 0 || i + size_t(rate) > frames)) {
            double sum = 0;
            for (size_t j = 0; j < n; ++j) sum += maxima[(i + n - j) % n] * weights[j];
            largest = std::max(largest, std::fabs(double(limiter.smoothedMaximum()) - sum));
        }
    }
    EXPECT_GT(highest, 1.5); // the peaks did reach the look-ahead stage
    EXPECT_LT(largest, 1e-5);
}

TEST_F(Limiter, InputAttenuationJumpsWhileInactiveAndGlidesWithTenMillisecondsHalfLifeWhileActive)
{
    const double rate = 44100;
    LimiterImpl limiter;
    limiter.setSampleRate(float(rate));
    limiter.setInputAttenuationDb(6.0f);
    const float target = float(std::pow(10.0, -6.0 / 20.0));
    EXPECT_EQ(limiter.inputGain(), target);
    Stereo s(2000);
    TestSupport::fillSine(s.left.data(), s.frames(), 0.5, 440, rate);
    const Stereo in = s;
    run(limiter, s);
    const size_t n = limiter.windowLength();
    for (size_t i = n; i < s.frames(); ++i) ASSERT_FLOAT_EQ(s.left[i], in.left[i - n] * target) << i;

    limiter.activate();
    limiter.setInputAttenuationDb(0.0f);
    EXPECT_EQ(limiter.inputGain(), target); // no jump while active
    const size_t frames = size_t(rate * 0.01);
    Stereo more(frames);
    run(limiter, more);
    const double c10 = std::log(2.0) / (0.01 * rate);
    const double expected = 1.0 + (double(target) - 1.0) * std::pow(1.0 - c10, double(frames));
    EXPECT_NEAR(limiter.inputGain(), expected, 1e-5);
    EXPECT_NEAR(limiter.inputGain(), 1.0 - (1.0 - target) / 2, 1e-3); // half-way after 10 ms
}

TEST_F(Limiter, AttackAndReleaseSettersRecomputeTheirFactorsAtTheCurrentRate)
{
    LimiterImpl limiter;
    limiter.setSampleRate(96000);
    limiter.setAttack(0.001f);
    limiter.setRelease(0.5f);
    EXPECT_FLOAT_EQ(limiter.attackFactor(), float(std::log(2.0) / 96.0));
    EXPECT_FLOAT_EQ(limiter.releaseFactor(), float(std::log(2.0) / 48000.0));
    limiter.setAttack(0.0f); // shorter than a frame: one frame
    EXPECT_FLOAT_EQ(limiter.attackFactor(), float(std::log(2.0)));
}

TEST_F(Limiter, WithoutBuffersBlocksPassUnchangedUntilASampleRateIsTaken)
{
    RefusedLimiter limiter;
    Stereo in = restlessNoise(1000, 5);
    Stereo s = in;
    run(limiter, s); // before any rate
    EXPECT_EQ(s.left, in.left);
    limiter.setSampleRate(44100);
    EXPECT_FALSE(limiter.hasBuffers());
    run(limiter, s);
    EXPECT_EQ(s.left, in.left);
    EXPECT_EQ(s.right, in.right);

    limiter.refuse = false;
    limiter.setSampleRate(44100);
    ASSERT_TRUE(limiter.hasBuffers());
    run(limiter, s);
    for (size_t i = 0; i < 88; ++i) EXPECT_EQ(s.left[i], 0.0f);
    EXPECT_NE(s.left, in.left);

    limiter.refuse = true; // a rate change that fails drops the old buffers too
    limiter.setSampleRate(48000);
    EXPECT_FALSE(limiter.hasBuffers());
    s = in;
    run(limiter, s);
    EXPECT_EQ(s.left, in.left);

    for (float rate : {0.0f, -44100.0f, NAN, INFINITY, 1e30f}) {
        LimiterImpl bad;
        bad.setSampleRate(rate);
        EXPECT_FALSE(bad.hasBuffers()) << rate;
        s = in;
        run(bad, s);
        EXPECT_EQ(s.left, in.left) << rate;
    }
}

TEST_F(Limiter, LoudNoiseInAnyBlockSizeGivesTheSameNormalNumbersAndAllocatesNothing)
{
    const Stereo in = restlessNoise(128 * 10000, 9);
    std::vector<Stereo> outs;
    for (uint32_t block : {32u, 128u, 441u}) {
        LimiterImpl limiter;
        limiter.setSampleRate(44100);
        limiter.activate();
        Stereo s = in;
        TestSupport::AllocationCounter audio;
        run(limiter, s, block);
        EXPECT_TRUE(audio.realTimeSafe()) << block;
        outs.push_back(std::move(s));
    }
    for (size_t i = 0; i < in.frames(); ++i) {
        for (float v : {outs[0].left[i], outs[0].right[i]}) {
            ASSERT_TRUE(std::isfinite(v)) << i;
            ASSERT_TRUE(v == 0.0f || std::fabs(v) >= 1.17549435e-38f) << i;
            ASSERT_LE(std::fabs(v), 1.0005f) << i;
        }
        ASSERT_TRUE(sameBits(outs[0].left[i], outs[1].left[i]) && sameBits(outs[0].left[i], outs[2].left[i])) << i;
        ASSERT_TRUE(sameBits(outs[0].right[i], outs[1].right[i]) && sameBits(outs[0].right[i], outs[2].right[i]))
            << i;
    }
    EXPECT_EQ(controlWord(), Hcy::GP::kAudioFloatMode);
}

// A look-ahead limiter never lets a sample past its ceiling: lone clicks
// (where one frame's peak towers over its window), loud noise and square
// waves (full-scale steps), all at +24 dBFS, at the common rates. The peak
// that leaves the delay line counts in every term of the average that
// divides it.
TEST_F(Limiter, NothingLeavesAboveTheCeilingAtPlus24dBFS)
{
    const float loud = std::pow(10.0f, 24.0f / 20.0f);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        const size_t frames = size_t(rate) * 2;
        const struct {
            const char* name;
            Stereo signal;
        } cases[] = {
            {"clicks", [&] {
                 Stereo s(frames);
                 for (size_t i = 0; i < frames; ++i) {
                     // Clicks of either sign at irregular distances, some
                     // closer than the window, over a quiet bed.
                     const float bed = 0.01f * unit(random);
                     s.left[i] = s.right[i] = bed;
                     if (i % 997 == 0 || i % 1999 == 17) s.left[i] = (i % 3 ? loud : -loud);
                     if (i % 1499 == 5) s.right[i] = loud;
                 }
                 return s;
             }()},
            {"noise", [&] {
                 Stereo s(frames);
                 for (size_t i = 0; i < frames; ++i) {
                     s.left[i] = loud * unit(random);
                     s.right[i] = loud * unit(random);
                 }
                 return s;
             }()},
            {"square", [&] {
                 Stereo s(frames);
                 for (size_t i = 0; i < frames; ++i) {
                     // 100 Hz, and a burst every half second.
                     const float level = (i / size_t(rate / 4)) % 2 ? loud : 0.5f;
                     s.left[i] = (i / size_t(rate / 200)) % 2 ? level : -level;
                     s.right[i] = -s.left[i];
                 }
                 return s;
             }()},
        };
        for (const auto& c : cases) {
            LimiterImpl limiter;
            limiter.setSampleRate(rate);
            limiter.activate();
            Stereo out = c.signal;
            run(limiter, out);
            float peak = 0.0f;
            size_t at = 0;
            for (size_t i = 0; i < frames; ++i) {
                const float p = std::max(std::fabs(out.left[i]), std::fabs(out.right[i]));
                if (p > peak) peak = p, at = i;
            }
            EXPECT_LE(peak, 1.0f) << c.name << " at " << rate << " Hz, frame " << at;
            // And it limits rather than silences.
            EXPECT_GT(peak, 0.5f) << c.name << " at " << rate << " Hz";
        }
    }
}

// A session of loud and quiet noise with silences between, in blocks of
// several sizes and at several rates, the input attenuation changed while
// silent: a limiter that takes the rest step on settled silence gives the
// same blocks, bit for bit, as one that never does, and the same state
// after every block; the rest step is taken (silences of a second), and not
// before the last loud frame has left (the first silent blocks take the full
// step). A -0.0 input is no silence for it. Every other silent block the
// resting limiter is not handed at all while it says it is at rest, as a
// host leaves such blocks out: passSilence keeps it on the same state.
TEST_F(Limiter, SilenceTakesTheRestStepWithTheFullStepsOutputAndStateBitForBit)
{
    struct Part {
        enum Kind { Noise, Silence, Quiet, Attenuate, NegativeZero } kind;
        size_t frames;
    };
    const Part session[] = {
        {Part::Noise, 9000},     {Part::Silence, 44100}, {Part::Quiet, 5000},  {Part::Silence, 30000},
        {Part::Attenuate, 0},    {Part::Silence, 20000}, {Part::Noise, 3000},  {Part::Silence, 700},
        {Part::Noise, 200},      {Part::Silence, 44100}, {Part::NegativeZero, 4000}, {Part::Noise, 6000},
        {Part::Silence, 50000},
    };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const uint32_t block : {128u, 100u, 37u, 1024u}) {
            LimiterImpl resting, full;
            full.setRestStepAllowed(false);
            for (LimiterImpl* l : {&resting, &full}) {
                l->activate();
                l->setSampleRate(rate);
            }
            std::mt19937 random(uint32_t(rate) + block);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            size_t blocks = 0;
            bool afterSound = false;
            for (const Part& part : session) {
                if (part.kind == Part::Attenuate) {
                    resting.setInputAttenuationDb(6.0f);
                    full.setInputAttenuationDb(6.0f);
                    continue;
                }
                const uint64_t restBlocksAtStart = resting.restBlocks();
                Stereo a(part.frames);
                for (size_t i = 0; i < part.frames; ++i) {
                    const float level = part.kind == Part::Noise ? 3.0f : 0.2f;
                    if (part.kind == Part::Noise || part.kind == Part::Quiet) {
                        a.left[i] = level * unit(random);
                        a.right[i] = level * unit(random);
                    } else if (part.kind == Part::NegativeZero) {
                        a.left[i] = a.right[i] = -0.0f;
                    }
                }
                Stereo b = a;
                for (size_t at = 0; at < part.frames; at += block, ++blocks) {
                    const uint32_t n = uint32_t(std::min<size_t>(block, part.frames - at));
                    const uint64_t restBlocksBefore = resting.restBlocks();
                    if (part.kind == Part::Silence && blocks % 2 == 0 && resting.isAtRest()) {
                        resting.passSilence(n);
                    } else {
                        const bool atRest = resting.isAtRest();
                        resting.process(a.left.data() + at, a.right.data() + at, n);
                        // A silent block takes the rest step exactly when the
                        // limiter said it was at rest.
                        if (part.kind == Part::Silence) {
                            ASSERT_EQ(resting.restBlocks() > restBlocksBefore, atRest) << "block " << blocks;
                        }
                    }
                    full.process(b.left.data() + at, b.right.data() + at, n);
                    ASSERT_EQ(std::memcmp(a.left.data() + at, b.left.data() + at, n * sizeof(float)), 0)
                        << rate << " Hz, blocks of " << block << ", block " << blocks;
                    ASSERT_EQ(std::memcmp(a.right.data() + at, b.right.data() + at, n * sizeof(float)), 0);
                    ASSERT_TRUE(sameBits(resting.envelope(), full.envelope()));
                    ASSERT_TRUE(sameBits(resting.inputGain(), full.inputGain()));
                    ASSERT_TRUE(sameBits(resting.windowMaximum(), full.windowMaximum()));
                    ASSERT_TRUE(sameBits(resting.smoothedMaximum(), full.smoothedMaximum()));
                }
                const uint64_t rested = resting.restBlocks() - restBlocksAtStart;
                if (part.kind == Part::Silence) {
                    // Not before the tail has left: after sound, the first
                    // 2 L + N frames take the full step.
                    if (afterSound) {
                        EXPECT_LE(rested,
                                  (part.frames - (2 * resting.bufferLength() + resting.windowLength())) / block + 1);
                    }
                    if (part.frames >= 20000) {
                        EXPECT_GT(rested, part.frames / block / 2) << rate << " Hz, " << block;
                    }
                }
                if (part.kind == Part::NegativeZero) { EXPECT_EQ(rested, 0u); }
                afterSound = part.kind != Part::Silence;
            }
            EXPECT_EQ(full.restBlocks(), 0u);
            // The long silences advanced the sums by whole windows (where a
            // block holds one).
            if (block >= resting.windowLength()) {
                EXPECT_GT(resting.skippedWindows(), 0u) << rate << " Hz, blocks of " << block;
            }
        }
    }
}

// An idle program: a limiter that never heard a sound, then silence for
// minutes (its glides settled from the start), and one that rests after a
// loud passage until its envelope has decayed to 0 (flush to zero, as on
// the audio thread), each then played noise again: whole windows are
// skipped while it rests and it gives the frame-by-frame step's blocks and
// state bit for bit, at rates whose window does and does not divide the
// block, in the host's block sizes.
TEST_F(Limiter, ALongRestSkipsWholeWindowsAndStaysBitForBitOnTheFrameByFrameStep)
{
    for (const float rate : {44100.0f, 48000.0f, 88200.0f}) {
        for (const uint32_t block : {512u, 88u, 1000u}) {
            for (const bool loudFirst : {false, true}) {
                LimiterImpl resting, full;
                full.setRestStepAllowed(false);
                for (LimiterImpl* l : {&resting, &full}) {
                    l->setSampleRate(rate);
                    l->activate();
                }
                std::mt19937 random(uint32_t(rate) + block + loudFirst);
                std::uniform_real_distribution<float> unit(-4.0f, 4.0f);
                const size_t silence = size_t(rate) * 40;
                const size_t total = (loudFirst ? 20000 : 0) + silence + 20000;
                Stereo a(total);
                for (size_t i = 0; i < total; ++i) {
                    if (loudFirst ? i < 20000 : false) a.left[i] = unit(random), a.right[i] = unit(random);
                    if (i >= total - 20000) a.left[i] = unit(random), a.right[i] = unit(random);
                }
                Stereo b = a;
                uint64_t skippedBefore = 0;
                for (size_t at = 0, n = 0; at < total; at += block, ++n) {
                    const uint32_t frames = uint32_t(std::min<size_t>(block, total - at));
                    // The loud passage's envelope has decayed to where its
                    // step (flushed to zero) leaves it before the noise
                    // returns, so the settled glides were left out too.
                    if (at + frames > total - 20000 && at <= total - 20000) {
                        ASSERT_LT(resting.envelope(), 1e-30f) << rate << " Hz, blocks of " << block;
                        ASSERT_GT(resting.settledBlocks(), 0u);
                    }
                    skippedBefore = resting.skippedWindows();
                    resting.process(a.left.data() + at, a.right.data() + at, frames);
                    full.process(b.left.data() + at, b.right.data() + at, frames);
                    ASSERT_EQ(std::memcmp(a.left.data() + at, b.left.data() + at, frames * sizeof(float)), 0)
                        << rate << " Hz, blocks of " << block << ", block " << n;
                    ASSERT_EQ(std::memcmp(a.right.data() + at, b.right.data() + at, frames * sizeof(float)), 0);
                    ASSERT_TRUE(sameBits(resting.envelope(), full.envelope())) << n;
                    ASSERT_TRUE(sameBits(resting.inputGain(), full.inputGain())) << n;
                    ASSERT_TRUE(sameBits(resting.smoothedMaximum(), full.smoothedMaximum())) << n;
                    // Late in the silence every block skips its whole windows.
                    if (at + block < total - 20000 && at > total - 20000 - size_t(rate)) {
                        ASSERT_EQ(resting.skippedWindows() - skippedBefore, frames / resting.windowLength()) << n;
                    }
                }
                EXPECT_EQ(full.skippedWindows(), 0u);
            }
        }
    }
}

// An idle program's limiter is read by nobody for minutes: the settled
// blocks are only counted then, and the count is stepped when the state is
// next needed. Through long silences not looked at in between (handed as
// blocks or left out with passSilence), ended by noise, by a read of the
// smoothed maximum, or by a setting changed in the silence (an attenuation
// that jumps the gain, a release that moves the envelope's fixed point),
// the resting limiter gives the frame-by-frame limiter's blocks and state
// bit for bit, at rates whose window does and does not divide the block.
TEST_F(Limiter, SettledRestReadOnlyAtItsEndStaysBitForBitOnTheFrameByFrameStep)
{
    enum class End { Noise, Read, Attenuate, Release };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const uint32_t block : {512u, 333u}) {
            for (const End end : {End::Noise, End::Read, End::Attenuate, End::Release}) {
                LimiterImpl resting, full;
                full.setRestStepAllowed(false);
                for (LimiterImpl* l : {&resting, &full}) {
                    l->setSampleRate(rate);
                    l->activate();
                    // The shortest release: the envelope reaches its floor
                    // (flushed to zero) within seconds of silence.
                    l->setRelease(0.05f);
                }
                std::mt19937 random(uint32_t(rate) + block + uint32_t(end));
                std::uniform_real_distribution<float> unit(-3.0f, 3.0f);
                auto step = [&](size_t frames, bool noise, bool leaveOut) {
                    for (size_t at = 0; at < frames; at += block) {
                        const uint32_t n = uint32_t(std::min<size_t>(block, frames - at));
                        Stereo a(n);
                        if (noise)
                            for (uint32_t i = 0; i < n; ++i) a.left[i] = unit(random), a.right[i] = unit(random);
                        Stereo b = a;
                        if (leaveOut && (at / block) % 3 == 0 && resting.isAtRest()) resting.passSilence(n);
                        else resting.process(a.left.data(), a.right.data(), n);
                        full.process(b.left.data(), b.right.data(), n);
                        ASSERT_EQ(std::memcmp(a.left.data(), b.left.data(), n * sizeof(float)), 0);
                        ASSERT_EQ(std::memcmp(a.right.data(), b.right.data(), n * sizeof(float)), 0);
                    }
                };
                const auto sameState = [&](const char* where) {
                    EXPECT_TRUE(sameBits(resting.smoothedMaximum(), full.smoothedMaximum())) << where;
                    EXPECT_TRUE(sameBits(resting.envelope(), full.envelope())) << where;
                    EXPECT_TRUE(sameBits(resting.inputGain(), full.inputGain())) << where;
                    EXPECT_TRUE(sameBits(resting.windowMaximum(), full.windowMaximum())) << where;
                };
                for (int round = 0; round < 3; ++round) {
                    step(20000, true, false);
                    const uint64_t settledBefore = resting.settledBlocks();
                    // Long enough for the envelope to decay to its floor.
                    step(size_t(rate) * 12 + 77 * size_t(round), false, round == 1);
                    ASSERT_GT(resting.settledBlocks() - settledBefore, 100u) << rate << " Hz, blocks of " << block;
                    switch (end) {
                    case End::Noise: break;
                    case End::Read: sameState("read at the end of the rest"); break;
                    case End::Attenuate:
                        resting.deactivate(), full.deactivate();
                        resting.setInputAttenuationDb(3.0f + float(round)), full.setInputAttenuationDb(3.0f + float(round));
                        resting.activate(), full.activate();
                        break;
                    case End::Release:
                        resting.setRelease(0.07f + 0.01f * float(round)), full.setRelease(0.07f + 0.01f * float(round));
                        break;
                    }
                    step(size_t(block) * 5, false, false);
                    step(3000, true, false);
                    sameState("after the noise");
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}
