#include "libs/fxcore/TransposeImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"

// The engine is driven as the effect drives it: reset, knobs and buttons,
// prepare at one beat per second, then blocks at the tempo. A ramp input
// (frame n holds n x 1e-6) lets the tests read back which frame the ring
// holds where.

namespace {

using Hcy::FXCORE::TransposeImpl;

constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f; // 120 BPM

struct Knobs {
    float key = 0.5f, grain = 0.5f, stretch = 0.0f, dryWet = 1.0f;
    int32_t twoBars = 0, grainFromKnob = 0, on = 1;
    bool group = false;
};

struct Rig {
    std::unique_ptr<TransposeImpl> fx = std::make_unique<TransposeImpl>();
    int64_t frame = 0;
    std::vector<float> out;
    std::function<float(int64_t)> input = [](int64_t n) { return float(n) * 1e-6f; };

    explicit Rig(const Knobs& k, float rate = kRate)
    {
        fx->reset(rate);
        fx->setMode(k.group ? 1.0f : 0.0f);
        const float knobs[] = {k.key, k.key, k.grain, k.stretch, k.dryWet};
        for (int32_t i = 0; i < 5; ++i) fx->setKnob(i, knobs[i]);
        fx->setButton(1, float(k.twoBars));
        fx->setButton(2, float(k.grainFromKnob));
        fx->setButton(0, float(k.on));
        fx->setButton(4, float(k.on));
        fx->setTempoInput(1.0f);
        fx->prepare();
    }
    void run(int64_t frames, uint32_t block = 128, float tempo = kTempo)
    {
        std::vector<float> l(block), r(block);
        while (frames > 0) {
            const uint32_t n = uint32_t(std::min<int64_t>(block, frames));
            for (uint32_t i = 0; i < n; ++i) l[i] = r[i] = input(frame + i);
            fx->processBlock(l.data(), r.data(), n, tempo);
            out.insert(out.end(), l.begin(), l.begin() + n);
            frame += n;
            frames -= n;
        }
    }
};

// The strongest frequency of x (Hz), by a plain DFT over its bins.
double peakHz(const std::vector<float>& x, float rate)
{
    const size_t n = x.size();
    double best = 0.0;
    size_t bestBin = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        std::complex<double> sum = 0.0;
        const double w = -2.0 * M_PI * double(k) / double(n);
        for (size_t i = 0; i < n; ++i) sum += double(x[i]) * std::polar(1.0, w * double(i));
        if (std::abs(sum) > best) {
            best = std::abs(sum);
            bestBin = k;
        }
    }
    return double(bestBin) * double(rate) / double(n);
}

} // namespace

TEST(TransposeImpl, TheKeyMapsToQuarterSemitonesWithADeadZone)
{
    const struct {
        float key, semitones, ratio, ratioTolerance, grainMs;
    } cases[] = {
        {0.5f, 0.0f, 1.0f, 0.0f, 80.0f},           {0.5f + 0.0234375f, 0.0f, 1.0f, 0.0f, 80.0f - 35.0f * 0.046875f},
        {0.5f - 0.0234375f, 0.0f, 1.0f, 0.0f, 80.0f + 66.0f * 0.046875f},
        {1.0f, 12.0f, 2.000001f, 2e-6f, 45.0f},     {0.75f, 6.0f, 1.414f, 1e-4f, 62.5f},
        {0.25f, -12.0f, 0.5f, 1e-6f, 113.0f},       {0.0f, -60.0f, 0.03125f, 1e-7f, 146.0f},
        {3.0f, 12.0f, 2.000001f, 2e-6f, 45.0f},     {-3.0f, -60.0f, 0.03125f, 1e-7f, 146.0f},
    };
    for (const auto& c : cases) {
        const TransposeImpl::KeyMapping k = TransposeImpl::keyMapping(c.key);
        EXPECT_EQ(k.semitones, c.semitones) << c.key;
        EXPECT_NEAR(k.ratio, c.ratio, c.ratioTolerance) << c.key;
        EXPECT_NEAR(k.grainMs, c.grainMs, 1e-4f) << c.key;
    }
    // Between the table points: quarter semitones, within a quarter of the
    // interpolated value, and the cubic exponential within 0.1 % of 2^x.
    for (float key = 0.0f; key <= 1.0f; key += 0.001f) {
        const TransposeImpl::KeyMapping k = TransposeImpl::keyMapping(key);
        EXPECT_EQ(k.semitones * 4.0f, std::round(k.semitones * 4.0f)) << key;
        EXPECT_NEAR(k.ratio, std::exp2(k.semitones / 12.0), 1e-3 * std::exp2(k.semitones / 12.0)) << key;
    }
    // Between 0.75 (+6) and 1 (+12) the table moves half a semitone a step.
    EXPECT_EQ(TransposeImpl::keyMapping(0.75f + 1.0f / 96.0f).semitones, 6.25f);
}

TEST(TransposeImpl, GrainSizeFollowsTheKeyOrTheKnobWhenGrnIsOn)
{
    const struct {
        float knob, ms;
    } cases[] = {{0.0f, 333.0f}, {0.5f, 46.0f}, {1.0f, 5.0f}};
    for (const auto& c : cases) {
        Knobs k;
        k.grain = c.knob;
        Rig off(k);
        EXPECT_NEAR(off.fx->grainSize(), 80.0f * 44.1f, 0.01f) << "GRN off: the key's size";
        k.grainFromKnob = 1;
        Rig on(k);
        EXPECT_NEAR(on.fx->grainSize(), c.ms * 44.1f, 0.01f) << c.knob;
    }
    // Switching "GRN" glides in 100 ms.
    Knobs k;
    k.grain = 1.0f;
    Rig rig(k);
    rig.run(8000);
    rig.fx->setButton(2, 1.0f);
    rig.run(2205);
    EXPECT_NEAR(rig.fx->grainSize(), 0.5f * (80.0f + 5.0f) * 44.1f, 0.02f * 80.0f * 44.1f);
    rig.run(2210);
    EXPECT_FLOAT_EQ(rig.fx->grainSize(), 5.0f * 44.1f);
}

TEST(TransposeImpl, ControlPeriodAndRampLengthFollowTheRate)
{
    const struct {
        float rate;
        int32_t period;
        float ticks; // of a 100 ms ramp
    } cases[] = {{44100.0f, 5, 882.0f}, {48000.0f, 5, 960.0f}, {96000.0f, 11, 872.7f}, {2000.0f, 1, 200.0f}};
    for (const auto& c : cases) {
        Rig rig({}, c.rate);
        EXPECT_EQ(rig.fx->controlPeriod(), c.period) << c.rate;
        EXPECT_FLOAT_EQ(rig.fx->rampStep(), 1.0f / c.ticks) << c.rate;
    }
    // A dry/wet ramp at 44100 Hz takes 4410 frames.
    Rig rig({});
    rig.run(12000); // the startup's own ramp to wet is over
    EXPECT_EQ(rig.fx->activeRamps(), 0u);
    rig.fx->setKnob(4, 0.5f);
    int64_t frames = 0;
    while (rig.fx->activeRamps() != 0 && frames < 10000) {
        rig.run(1);
        ++frames;
    }
    EXPECT_NEAR(double(frames), 4410.0, 5.0);
    EXPECT_FLOAT_EQ(rig.fx->dryGain(), 0.75f);
    EXPECT_FLOAT_EQ(rig.fx->wetGain(), 0.75f);
}

TEST(TransposeImpl, TheFreezeLoopsABarAndStretchSlowsTheWalk)
{
    Knobs k;
    Rig rig(k);
    rig.run(10000);
    EXPECT_TRUE(rig.fx->ready());
    EXPECT_FLOAT_EQ(rig.fx->loopLength(), 88200.0f);
    EXPECT_EQ(rig.fx->postFreezeLength(), 4410 + 176400 - 1);
    rig.fx->setButton(1, 1.0f);
    EXPECT_FLOAT_EQ(rig.fx->loopLength(), 176400.0f);
    rig.fx->setButton(1, 0.0f);

    // "STRCH" 1: the loop position stands still.
    rig.fx->setKnob(3, 1.0f);
    rig.run(200);
    EXPECT_TRUE(rig.fx->frozen());
    rig.run(4410);
    const float held = rig.fx->loopOffset();
    rig.run(10000);
    EXPECT_EQ(rig.fx->loopOffset(), held);
    // 0.5: half speed.
    rig.fx->setKnob(3, 0.5f);
    rig.run(4410);
    const float before = rig.fx->loopOffset();
    rig.run(10000);
    EXPECT_NEAR(rig.fx->loopOffset() - before, 5000.0f, 1.0f);
    // The recording stops two bars and 100 ms after the freeze.
    rig.run(180809);
    EXPECT_TRUE(rig.fx->recordingDone());

    // "ON" off ends the freeze at once and goes dry in 100 ms.
    rig.fx->setButton(4, 0.0f);
    EXPECT_FALSE(rig.fx->frozen());
    EXPECT_FALSE(rig.fx->recordingDone());
    rig.run(4300);
    EXPECT_NE(rig.fx->dryWet(), 0.0f);
    rig.run(128);
    EXPECT_EQ(rig.fx->dryWet(), 0.0f);
    EXPECT_EQ(rig.fx->dryGain(), 1.0f);
    rig.run(128);
    for (int64_t n = rig.frame - 128; n < rig.frame; ++n) EXPECT_EQ(rig.out[size_t(n)], rig.input(n)) << n;
}

TEST(TransposeImpl, FrozenMaterialIsNeverOverwrittenAtAnyTempo)
{
    // Two bars and 100 ms need more than 2^19 frames below about 89.5 BPM at
    // 96 kHz and below about 40.7 BPM at 44.1 kHz.
    const struct {
        float rate, bpm;
        int32_t ring;
    } cases[] = {{96000.0f, 60.0f, 1 << 20}, {44100.0f, 30.0f, 1 << 19}, {192000.0f, 100.0f, 1 << 21},
                 {44100.0f, 120.0f, 1 << 19}};
    for (const auto& c : cases) {
        Knobs k;
        k.stretch = 1.0f;
        k.on = 0;
        Rig rig(k, c.rate);
        EXPECT_EQ(rig.fx->ringFrames(), c.ring) << c.rate;
        const float tempo = c.bpm / 60.0f;
        rig.run(40000, 128, tempo); // past the startup
        rig.fx->setButton(4, 1.0f);
        ASSERT_TRUE(rig.fx->frozen()) << c.rate;
        const int64_t anchorFrame = rig.frame - 1; // the frame last written
        const int32_t anchor = int32_t(rig.fx->anchor());
        rig.run(int64_t(c.ring) * 2, 128, tempo);
        ASSERT_TRUE(rig.fx->recordingDone()) << c.rate;
        const int32_t length = int32_t(rig.fx->loopLength());
        // The whole loop region still holds what was recorded from the
        // anchor on.
        int64_t wrong = 0;
        for (int32_t j = 0; j < length; j += 7)
            if (rig.fx->ringSample(anchor + j, 0) != rig.input(anchorFrame + j)) ++wrong;
        EXPECT_EQ(wrong, 0) << c.rate << " " << c.bpm;
    }
}

TEST(TransposeImpl, RatioOneGivesTheInputTimesTheWindowSum)
{
    // The two windows half a grain apart sum to 1 within the polynomial's
    // ripple.
    float ripple = 0.0f;
    for (int i = 0; i <= 1000; ++i) {
        const float w = float(i) / 2000.0f;
        ripple = std::max(ripple, std::fabs(TransposeImpl::window(w) + TransposeImpl::window(w + 0.5f) - 1.0f));
    }
    EXPECT_LT(ripple, 0.002f);
    EXPECT_NEAR(TransposeImpl::window(0.0f), 0.0f, 1e-3f);
    EXPECT_NEAR(TransposeImpl::window(0.5f), 1.0f, 1e-3f);

    Rig rig({});
    rig.input = [](int64_t n) { return 0.5f * std::sin(float(n) * 0.0371f); };
    rig.run(20000);
    double worst = 0.0;
    for (int64_t n = 15000; n < 20000; ++n)
        worst = std::max(worst, std::fabs(double(rig.out[size_t(n)]) - rig.input(n)) / 0.5);
    EXPECT_LT(worst, ripple * 1.05 + 1e-6);
}

TEST(TransposeImpl, AKeyOfOneDoublesAToneAndAQuarterHalvesIt)
{
    // (At "KEY" 1 a 1 kHz tone is the one case where the two voices meet in
    // antiphase: their starts, half a 45 ms grain apart, are 22.5 cycles of
    // the tone apart, so the 2 kHz carrier cancels and its sidebands 22 Hz
    // off stand highest. 1.1 kHz shows the doubling.)
    const struct {
        float key;
        double in, hz;
    } cases[] = {{1.0f, 1100.0, 2200.0}, {0.25f, 1000.0, 500.0}, {0.5f, 1000.0, 1000.0}, {0.75f, 1000.0, 1414.0}};
    for (const auto& c : cases) {
        Knobs k;
        k.key = c.key;
        Rig rig(k);
        const double in = c.in;
        rig.input = [in](int64_t n) { return 0.5f * float(std::sin(2.0 * M_PI * in * double(n) / 44100.0)); };
        rig.run(30000);
        const std::vector<float> tail(rig.out.end() - 4096, rig.out.end());
        EXPECT_NEAR(peakHz(tail, kRate), c.hz, 44100.0 / 4096.0) << c.key;
    }
}

TEST(TransposeImpl, BadInputKeepsTheLoopAndEveryOutputStaysFinite)
{
    Rig rig({});
    rig.run(1000);
    const float loop = rig.fx->loopLength();
    const int32_t post = rig.fx->postFreezeLength();
    for (const float bad : {0.0f, -2.0f, NAN, INFINITY}) {
        rig.run(128, 128, bad);
        EXPECT_EQ(rig.fx->loopLength(), loop) << bad;
        EXPECT_EQ(rig.fx->postFreezeLength(), post) << bad;
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(-3.0f, 3.0f);
    rig.input = [&](int64_t) { return any(random); };
    const float odd[] = {NAN, INFINITY, -1e9f, 1e9f};
    for (int i = 0; i < 600; ++i) {
        rig.fx->setKnob(i % 5, i % 7 == 0 ? odd[(i / 7) % 4] : any(random));
        rig.fx->setButton(int32_t(random() % 5), float(random() % 2));
        if (i % 37 == 0) rig.fx->setMode(float(random() % 2));
        rig.run(128, 128, i % 50 == 0 ? NAN : 0.5f + float(i % 5));
    }
    for (float v : rig.out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    }
}

TEST(TransposeImpl, BlocksOf32And128And441GiveTheSameOutput)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    std::vector<std::vector<float>> outs;
    for (const uint32_t block : {32u, 128u, 441u}) {
        Knobs k;
        k.key = 0.8f;
        Rig rig(k);
        rig.input = [](int64_t n) { return 0.5f * std::sin(float(n) * 0.05f); };
        rig.run(56448, block);
        rig.fx->setKnob(3, 0.4f); // freeze and stretch
        rig.run(2 * 56448, block);
        outs.push_back(rig.out);
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
}

TEST(TransposeImpl, GroupModeFollowsTheOneKnobAndNeverFreezes)
{
    Knobs k;
    k.group = true;
    k.stretch = 1.0f;
    k.dryWet = 0.0f;
    Rig rig(k);
    rig.fx->setKnob(0, 1.0f);
    rig.run(12000);
    EXPECT_NEAR(rig.fx->ratio(), 2.000001f, 2e-6f);
    EXPECT_NEAR(rig.fx->grainSize(), 45.0f * 44.1f, 0.01f);
    EXPECT_FALSE(rig.fx->frozen());
    EXPECT_FLOAT_EQ(rig.fx->dryWet(), 1.0f);
}
