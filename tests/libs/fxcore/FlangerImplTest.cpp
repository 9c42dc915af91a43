// The three flanger engines: the delay, feedback, level and mix laws at the
// settings users reach for, the one-pole glides, the exact latency of the
// delayed signal, the envelope and LFO members' ranges, and the limits
// under overload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "libs/fxcore/FlangerEGImpl.h"
#include "libs/fxcore/FlangerHandImpl.h"
#include "libs/fxcore/FlangerLFOImpl.h"
#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FXCORE;

constexpr float kRate = 44100.0f;

template <class Engine>
void setUp(Engine& e, const float knobs[5], const float buttons[5], float mode = 0.0f)
{
    e.reset(kRate);
    e.setMode(mode);
    for (int32_t k = 0; k < 5; ++k) e.setKnob(k, knobs[k]);
    for (int32_t b = 0; b < 5; ++b) e.setButton(b, buttons[b]);
    e.prepare();
}

// Runs `frames` samples of l and r through an engine of either kind.
template <class Engine>
void run(Engine& e, float* l, float* r, uint32_t frames, float phase = 0.25f)
{
    if constexpr (requires { e.setLfoPhase(0.0f); }) {
        for (uint32_t i = 0; i < frames; ++i) {
            e.setLfoPhase(phase);
            e.step(l[i], r[i]);
        }
        e.endBlock();
    } else {
        e.process(l, r, frames);
    }
}

// The centre of gravity of the first echo of a small impulse, in samples
// after the impulse: Hermite interpolation reproduces a straight line, so
// the centroid of its kernel is the read position. The impulse stays at the
// envelope follower's floor, so that the envelope member's delay holds.
template <class Engine>
double echoCentroid(Engine& e, double expected, float phase = 0.25f)
{
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    l[100] = r[100] = 1e-6f;
    run(e, l.data(), r.data(), uint32_t(l.size()), phase);
    double sum = 0.0, moment = 0.0;
    for (int n = int(expected) - 6; n <= int(expected) + 6; ++n) {
        sum += l[size_t(100 + n)];
        moment += double(n) * l[size_t(100 + n)];
    }
    return moment / sum;
}

class FlangerImpl : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(FlangerImpl, HandDelayFeedbackLevelAndMixFollowTheirLaws)
{
    const struct {
        float pitch, feedback, minus;
        float delay, wet, dry, scale, fade;
    } cases[] = {
        {0.5f, 0.0f, 0.0f, 44.75e-6f, 0.0f, 1.2f, 0.179f, 0.0f},
        {0.5f, 1.0f, 0.0f, 44.75e-6f, 0.0f, 1.0275f, 0.179f, 0.0f},
        {1.0f, 0.0f, 0.0f, 5.35475e-3f, 0.6525f, 0.6525f, 1.0f, 1.0f},
        {0.0f, 0.0f, 0.0f, 5.35475e-3f, 0.6525f, 0.6525f, 1.0f, 1.0f},
        {1.0f, 0.0f, 1.0f, 5.35475e-3f, 0.87f, 0.0f, 1.0f, 1.0f},
        {0.51f, 0.0f, 0.0f, 0.151e-3f, -1.0f, -1.0f, 0.6038f, 0.6667f},
    };
    for (const auto& c : cases) {
        FlangerHandImpl e;
        const float knobs[5] = {0.0f, c.pitch, c.feedback, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, c.minus, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        EXPECT_NEAR(e.smoothed(FlangerHandImpl::DelayL).value, c.delay, 1e-7f) << c.pitch;
        EXPECT_FLOAT_EQ(e.smoothed(FlangerHandImpl::DelayR).value, e.smoothed(FlangerHandImpl::DelayL).value);
        EXPECT_NEAR(e.scale(0), c.scale, 1e-3f) << c.pitch;
        EXPECT_NEAR(e.fade(), c.fade, 1e-4f) << c.pitch;
        if (c.wet >= 0.0f) {
            EXPECT_NEAR(e.smoothed(FlangerHandImpl::Wet).value, c.wet, 1e-5f) << c.pitch << " " << c.feedback;
            EXPECT_NEAR(e.smoothed(FlangerHandImpl::Dry).value, c.dry, 1e-5f) << c.pitch << " " << c.feedback;
        }
        const float b = 0.26f + 0.57f * c.feedback;
        EXPECT_NEAR(e.smoothed(FlangerHandImpl::FeedbackL).value, (c.minus > 0.0f ? -b : b) * c.scale, 1e-3f);
    }
    // At the knob's centre the output is the input times the dry gain.
    FlangerHandImpl e;
    const float knobs[5] = {0.0f, 0.5f, 0.0f, 0.0f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    std::vector<float> l(256), r(256);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(float(i) * 0.1f) * 0.5f;
    const std::vector<float> in = l;
    e.process(l.data(), r.data(), 256);
    for (size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], 1.2f * in[i], 1e-6f) << i;
}

TEST_F(FlangerImpl, HandSpreadPeriodAndGlides)
{
    FlangerHandImpl e;
    const float knobs[5] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    const float buttons[5] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    EXPECT_NEAR(e.smoothed(FlangerHandImpl::DelayR).value / e.smoothed(FlangerHandImpl::DelayL).value, 1.066f, 1e-5f);
    EXPECT_EQ(e.period(), 4);
    // A rate whose period rounds to 0 counts as 1.
    FlangerHandImpl slow;
    slow.reset(2000.0f);
    slow.prepare();
    EXPECT_EQ(slow.period(), 1);
    EXPECT_NEAR(e.smoothed(FlangerHandImpl::DelayL).alpha, 0.004172f, 2e-6f);
    EXPECT_NEAR(e.smoothed(FlangerHandImpl::Wet).alpha, 0.008334f, 2e-6f);
    // A delay change covers 99 % of its way in about 100 ms.
    e.setKnob(1, 0.75f);
    const float from = 5.35475e-3f, to = 4.475e-5f + 0.00531f * 0.5f;
    std::vector<float> l(4406), r(4406);
    e.process(l.data(), r.data(), 4300);
    EXPECT_GT(std::fabs(e.smoothed(FlangerHandImpl::DelayL).value - to), 0.01f * std::fabs(from - to));
    e.process(l.data(), r.data(), 106);
    EXPECT_LE(std::fabs(e.smoothed(FlangerHandImpl::DelayL).value - to), 0.0101f * std::fabs(from - to));
}

// The delayed signal arrives fs x delay samples after the input in the
// hand-set flanger (the read offset counts the output's own sample), one
// sample more in the other two.
TEST_F(FlangerImpl, AnImpulseArrivesAtTheDelayToAHundredthOfASample)
{
    for (const float pitch : {0.8f, 0.93f, 1.0f}) {
        FlangerHandImpl e;
        const float knobs[5] = {0.0f, pitch, 0.0f, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        const double delay = kRate * double(e.smoothed(FlangerHandImpl::DelayL).value);
        EXPECT_NEAR(echoCentroid(e, delay), delay, 0.01) << pitch;
    }
    for (const float amount : {0.0f, 0.2f}) {
        FlangerEGImpl e;
        const float knobs[5] = {0.0f, amount, 0.0f, 0.5f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        const double delay = kRate * double(e.delay(0)) + 1.0;
        EXPECT_NEAR(echoCentroid(e, delay), delay, 0.01) << amount;
    }
    for (const float phase : {0.1f, 0.3f, 0.45f}) {
        FlangerLFOImpl e;
        const float knobs[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        float l = 0.0f, r = 0.0f;
        e.setLfoPhase(phase);
        e.step(l, r);
        const double delay = double(e.delaySamples(0)) + 1.0;
        EXPECT_NEAR(echoCentroid(e, delay, phase), delay, 0.01) << phase;
    }
}

TEST_F(FlangerImpl, EnvelopeDelaysFeedbackAndSpread)
{
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    {
        // Amount 1: from 44.75 us towards 74 ms on a full-scale transient.
        FlangerEGImpl e;
        const float knobs[5] = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
        setUp(e, knobs, buttons);
        EXPECT_NEAR(e.delay(0), 44.75e-6f, 1e-7f);
        std::vector<float> l(882, 1.0f), r(882, 1.0f);
        e.process(l.data(), r.data(), 882);
        EXPECT_NEAR(e.delay(0), 0.0741f, 0.0005f);
        std::vector<float> z(44100), zr(44100);
        e.process(z.data(), zr.data(), 44100);
        EXPECT_NEAR(e.delay(0), 44.75e-6f, 1e-6f) << "back after the hold and decay";
    }
    for (const float minus : {0.0f, 1.0f}) {
        // Amount 0 rests at 78.045 ms; "FB-" halves it.
        FlangerEGImpl e;
        const float knobs[5] = {0.0f, 0.0f, 1.0f, 0.5f, 1.0f};
        const float b[5] = {0.0f, 1.0f, minus, 0.0f, 1.0f};
        setUp(e, knobs, b);
        EXPECT_NEAR(e.delay(0), 0.078045f * (minus > 0.0f ? 0.5f : 1.0f), 1e-5f);
        EXPECT_NEAR(e.delay(1) - e.delay(0), 0.0001f * (minus > 0.0f ? 0.5f : 1.0f), 1e-6f) << "SPR";
        EXPECT_NEAR(e.reduction(), minus > 0.0f ? 0.501f : 0.45f, 1e-3f);
        if (minus == 0.0f) {
            EXPECT_NEAR(e.level(), 0.55f, 1e-3f);
        }
    }
    for (const float wild : {-40.0f, 60.0f, NAN}) {
        // Amounts far outside the knob's range: the read position stays
        // inside the ring and the output finite.
        FlangerEGImpl e;
        const float knobs[5] = {0.0f, wild, 1.0f, 0.5f, 1.0f};
        setUp(e, knobs, buttons);
        std::vector<float> l(20000), r(20000);
        for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(float(i) * 0.01f);
        e.process(l.data(), r.data(), uint32_t(l.size()));
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return std::isfinite(v); })) << wild;
    }
    {
        // At the amount's centre "SPR" adds nothing and "FB-" stays at the
        // shortest delay.
        FlangerEGImpl e;
        const float knobs[5] = {0.0f, 0.5f, 0.0f, 0.5f, 1.0f};
        const float b[5] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        setUp(e, knobs, b);
        EXPECT_FLOAT_EQ(e.rightOffset(), 0.0f);
        EXPECT_FLOAT_EQ(e.delay(0), FlangerEGImpl::kShortest);
    }
}

TEST_F(FlangerImpl, LfoDryWetSetsRangeMixAndClipLevel)
{
    const struct {
        float dryWet, mode;
        float rangeMs, e, clip, feedback, h, g;
    } cases[] = {
        {0.0f, 0.0f, 2.2f, 0.0f, 1.25f, -1.0f, -1.0f, -1.0f},
        {0.5f, 0.0f, 3.025f, 1.0f, 1.104f, -1.0f, -1.0f, -1.0f},
        {1.0f, 0.0f, 5.5f, 1.0f, 0.666f, -1.0f, -1.0f, -1.0f},
        {0.0f, 1.0f, 4.312f, 1.0f, 0.87624f, 0.954f, 0.273f, 0.545f},
    };
    for (const auto& c : cases) {
        FlangerLFOImpl e;
        const float knobs[5] = {0.0f, 0.0f, 1.0f, 0.3f, c.dryWet};
        const float buttons[5] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons, c.mode);
        EXPECT_NEAR(e.smoothed(FlangerLFOImpl::Range).value / kRate * 1000.0f, c.rangeMs, 1e-3f) << c.dryWet;
        EXPECT_NEAR(e.mixAmount(), c.e, 1e-6f);
        EXPECT_NEAR(e.clipLevel(), c.clip, 1e-4f);
        if (c.feedback > 0.0f) {
            EXPECT_NEAR(e.smoothed(FlangerLFOImpl::Feedback).value, c.feedback, 1e-3f);
            EXPECT_NEAR(e.reduction(), c.h, 1e-3f);
            EXPECT_NEAR(e.level(), c.g, 1e-3f);
        }
    }
    // D/W 0: the dry input, whatever the rest.
    FlangerLFOImpl e;
    const float knobs[5] = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    const float buttons[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    std::vector<float> l(2000), r(2000);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(float(i) * 0.05f);
    const std::vector<float> in = l;
    for (size_t i = 0; i < l.size(); ++i) {
        e.setLfoPhase(float(i) / 2000.0f);
        e.step(l[i], r[i]);
    }
    EXPECT_EQ(l, in);
}

// +12 dBFS noise with the feedback at its maximum for 60 s: the feedback
// written into every line stays within its clip level; no NaN, infinity
// or subnormal.
TEST_F(FlangerImpl, MaximumFeedbackUnderOverloadStaysWithinTheClipLevels)
{
    ASSERT_EQ(Hcy::GP::currentFloatMode() & 0xFFC0u, 0x9F80u);
    std::minstd_rand random(29);
    std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
    FlangerHandImpl hand;
    FlangerEGImpl eg;
    FlangerLFOImpl lfo;
    const float knobs[5] = {0.0f, 0.9f, 1.0f, 0.2f, 1.0f};
    const float buttons[5] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    setUp(hand, knobs, buttons);
    setUp(eg, knobs, buttons);
    setUp(lfo, knobs, buttons);
    const float limits[3] = {1.25897f, 1.26256f, lfo.clipLevel()};
    float excess[3] = {};
    bool clean = true;
    for (int n = 0; n < 60 * 44100; ++n) {
        const float x = noise(random), y = noise(random);
        for (int which = 0; which < 3; ++which) {
            float l = x, r = y;
            if (which == 0) {
                hand.process(&l, &r, 1);
            } else if (which == 1) {
                eg.process(&l, &r, 1);
            } else {
                lfo.setLfoPhase(float(n % 22050) / 22050.0f);
                lfo.step(l, r);
            }
            clean = clean && std::isfinite(l) && std::isfinite(r) && std::fpclassify(l) != FP_SUBNORMAL &&
                    std::fpclassify(r) != FP_SUBNORMAL;
            const float w0 = which == 0 ? hand.lastWritten(0) : which == 1 ? eg.lastWritten(0) : lfo.lastWritten(0);
            const float w1 = which == 0 ? hand.lastWritten(1) : which == 1 ? eg.lastWritten(1) : lfo.lastWritten(1);
            excess[which] = std::max({excess[which], std::fabs(w0 - x) - limits[which], std::fabs(w1 - y) - limits[which]});
        }
    }
    lfo.endBlock();
    EXPECT_TRUE(clean);
    for (int which = 0; which < 3; ++which) EXPECT_LE(excess[which], 1e-5f) << which;
    EXPECT_GT(excess[0], -0.2f) << "the feedback reached near its limit";
}

// The group forms: the hand-set flanger with feedback 1, D/W 1, "SPR" on
// and "FB-" off; the envelope flanger with feedback 1, shape 0.66, D/W
// 0.78 (shaped to 0.857) and "SPR" on.
TEST_F(FlangerImpl, GroupFormsReadTheirFixedValues)
{
    const float buttons[5] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    FlangerHandImpl hand;
    const float handKnobs[5] = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    setUp(hand, handKnobs, buttons, 1.0f);
    EXPECT_NEAR(hand.smoothed(FlangerHandImpl::DelayL).value, 5.35475e-3f, 1e-7f) << "knob 0 sets the delay";
    EXPECT_NEAR(hand.smoothed(FlangerHandImpl::DelayR).value / hand.smoothed(FlangerHandImpl::DelayL).value, 1.066f, 1e-5f);
    EXPECT_NEAR(hand.smoothed(FlangerHandImpl::FeedbackL).value, 0.83f, 1e-5f) << "positive: no FB- in the group";
    EXPECT_NEAR(hand.level(), (1.2f - 0.33f) * (1.0f - 0.14375f), 1e-5f);

    FlangerEGImpl eg;
    const float egKnobs[5] = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    setUp(eg, egKnobs, buttons, 1.0f);
    EXPECT_NEAR(eg.reduction(), 0.45f, 1e-3f);
    EXPECT_NEAR(eg.rightOffset(), 0.0001f, 1e-9f);
    EXPECT_NEAR(eg.follower().decayStep, -1.0f / ((15.0f * 0.68f + 2.0f) * 0.1f * kRate), 1e-9f);
    const float q = 0.78f * (1.45f - 0.45f * 0.78f), g = 0.55f, l = 0.5f;
    EXPECT_NEAR(eg.smoothed(FlangerEGImpl::Wet).value, q * (2.0f - q) * g * l * (2.0f - l), 2e-4f);
    EXPECT_NEAR(eg.smoothed(FlangerEGImpl::Dry).value, 1.0f + q * q * (g * (1.0f - l * l) - 1.0f), 2e-4f);
}
