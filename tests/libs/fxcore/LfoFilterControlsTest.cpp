// The LFO-driven filters' engines ("Filter:92 LFO" and "Filter LFO"): the
// cutoff note along the LFO cycle in the group and single forms, with and
// without "UP", the resonance values, the control periods, the open filter
// passing the input, and what "UP" pressed mid-cycle does to the cutoff.
#include "libs/fxcore/LfoFilterControls.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "libs/fxcore/LadderFilterLFOImpl.h"
#include "libs/fxcore/XoneFilterLFOImpl.h"
#include "libs/gp/FloatMode.h"

namespace {

using Hcy::FXCORE::LadderFilterLFOImpl;
using Hcy::FXCORE::LfoFilterControls;
using Hcy::FXCORE::XoneFilterLFOImpl;

struct Setting {
    std::array<float, 5> knobs{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};   // -, -, "RES", "SHAPE", "D/RNG"
    std::array<float, 5> buttons{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}; // "ON", -, "UP", -, "ON"
    bool group = false;
};

template <class Engine>
void apply(Engine& e, const Setting& s, float rate = 44100.0f, float phase = 0.0f)
{
    e.reset(rate);
    e.setMode(s.group ? 1.0f : 0.0f);
    for (int32_t k = 2; k < 5; ++k) e.setKnob(k, s.knobs[size_t(k)]);
    for (int32_t b : {0, 2, 4}) e.setButton(b, s.buttons[size_t(b)]);
    e.setLfoPhase(phase);
    e.prepare();
}

// `frames` samples at a fixed LFO phase; the input is a quiet sine.
template <class Engine>
void hold(Engine& e, float phase, int frames)
{
    e.setLfoPhase(phase);
    for (int n = 0; n < frames; ++n) {
        float l = 0.01f * std::sin(float(n) * 0.1f), r = l;
        e.step(l, r);
    }
}

template <class Engine>
class LfoFilterEngines : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};
using Engines = ::testing::Types<XoneFilterLFOImpl, LadderFilterLFOImpl>;
TYPED_TEST_SUITE(LfoFilterEngines, Engines);

constexpr bool isLadder(const XoneFilterLFOImpl*) { return false; }
constexpr bool isLadder(const LadderFilterLFOImpl*) { return true; }

} // namespace

TYPED_TEST(LfoFilterEngines, TheCutoffNoteAlongTheCycle)
{
    struct Case {
        bool group;
        float shape;
        float up;
        float phase;
        float note;
    };
    // Group form: depth 92 x 0.78 = 71.76, a triangle, open at the cycle
    // start and down to 57.24 (about 223 Hz) mid-cycle. Single form, range
    // 1, shape 1: a falling sawtooth 129 -> 37, rising with "UP".
    for (const Case& c : {Case{true, 0.0f, 0.0f, 0.0f, 129.0f}, Case{true, 0.0f, 0.0f, 0.25f, 93.12f},
                          Case{true, 0.0f, 0.0f, 0.5f, 57.24f}, Case{true, 0.0f, 0.0f, 0.75f, 93.12f},
                          Case{true, 0.0f, 1.0f, 0.5f, 57.24f}, // "UP" does not count in group form
                          Case{false, 1.0f, 0.0f, 0.0f, 129.0f}, Case{false, 1.0f, 0.0f, 0.5f, 83.0f},
                          Case{false, 1.0f, 0.0f, 0.999f, 37.092f}, Case{false, 1.0f, 1.0f, 0.0f, 37.0f},
                          Case{false, 1.0f, 1.0f, 0.5f, 83.0f}, Case{false, 1.0f, 1.0f, 0.999f, 128.908f},
                          Case{false, 0.0f, 1.0f, 0.25f, 83.0f}, Case{false, 0.0f, 1.0f, 0.125f, 60.0f}}) {
        TypeParam e;
        Setting s;
        s.group = c.group;
        s.knobs[3] = c.shape;
        s.buttons = {1.0f, 0.0f, c.up, 0.0f, 1.0f};
        apply(e, s, 44100.0f, c.phase);
        hold(e, c.phase, 2205); // the ladder's smoothing settles within 50 ms
        EXPECT_NEAR(e.note(), c.note, 0.01f) << c.group << " " << c.shape << " " << c.up << " " << c.phase;
        if (c.group) {
            EXPECT_NEAR(e.controls().depth(), 71.76f, 1e-4f);
        }
    }
    TypeParam e;
    Setting s;
    s.group = true;
    s.buttons[0] = 1.0f;
    apply(e, s, 44100.0f, 0.5f);
    hold(e, 0.5f, 2205);
    EXPECT_NEAR(e.cutoffHz(), 223.0f, 2.0f);
}

TYPED_TEST(LfoFilterEngines, OnOffOrNoRangeLeavesTheInputUnchanged)
{
    for (const int way : {0, 1, 2}) {
        TypeParam e;
        Setting s;
        s.group = way == 2;
        s.buttons[0] = 1.0f;
        s.knobs[2] = 0.8f;
        apply(e, s, 44100.0f, 0.3f);
        if (way == 0) e.setButton(4, 0.0f);
        else if (way == 1) e.setKnob(4, 0.0f);
        else e.setButton(0, 0.0f);
        hold(e, 0.3f, 2205); // past the ramp
        float worst = 0.0f;
        for (int n = 0; n < 4410; ++n) {
            e.setLfoPhase(float(n % 441) / 441.0f);
            const float x = 0.5f * std::sin(float(n) * 0.07f) + 0.2f * std::sin(float(n) * 1.3f);
            float l = x, r = -x;
            e.step(l, r);
            worst = std::max({worst, std::fabs(l - x), std::fabs(r + x)});
        }
        EXPECT_LT(worst, 1e-4f) << way;
        EXPECT_FLOAT_EQ(e.note(), 129.0f);
        EXPECT_NEAR(e.mix(), 1.0f, 1e-4f);
    }
}

TYPED_TEST(LfoFilterEngines, ControlPeriodsAndATooLowRate)
{
    const bool ladder = isLadder(static_cast<TypeParam*>(nullptr));
    struct Case {
        float rate;
        int32_t xone, ladder;
    };
    // 44100 x 4.5/44100 is 4.4999... in float: 4. Below 4410 (4900) Hz the
    // period would round to 0: it counts as 1.
    for (const Case& c : {Case{44100.0f, 5, 4}, Case{48000.0f, 5, 5}, Case{96000.0f, 11, 10}, Case{3000.0f, 1, 1}}) {
        TypeParam e;
        apply(e, Setting{}, c.rate);
        EXPECT_EQ(e.controls().ramps().period(), ladder ? c.ladder : c.xone) << c.rate;
        for (int n = 0; n < 512; ++n) {
            e.setLfoPhase(float(n) / 512.0f);
            float l = 0.5f * std::sin(float(n) * 0.3f), r = l;
            e.step(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << c.rate;
        }
    }
}

TEST(XoneFilterLFOImpl, ResonanceGivesTheDamping)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    for (const auto& [res, k] : {std::pair{0.0f, 3.98f}, std::pair{0.5f, 1.355f}, std::pair{0.9f, 0.515f},
                                 std::pair{1.0f, 0.48f}}) {
        XoneFilterLFOImpl e;
        Setting s;
        s.knobs[2] = 0.0f;
        apply(e, s);
        EXPECT_NEAR(e.damping(), 3.98f, 1e-5f);
        e.setKnob(2, res); // glides within 5 ms
        hold(e, 0.2f, 441);
        EXPECT_NEAR(e.damping(), k, 1e-5f) << res;
    }
}

TEST(XoneFilterLFOImpl, UpPressedMidCycleJumpsToTheMirroredPositionInTheNextSample)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    XoneFilterLFOImpl e;
    Setting s;
    apply(e, s, 44100.0f, 0.125f); // w 0.25
    hold(e, 0.125f, 100);
    EXPECT_NEAR(e.note(), 106.0f, 1e-3f);
    e.setButton(2, 1.0f);
    hold(e, 0.125f, 1);
    EXPECT_NEAR(e.note(), 60.0f, 1e-3f);
}

TEST(LadderFilterLFOImpl, ResonanceOneAndTheFeedbackFallingAboveFiveKilohertz)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    LadderFilterLFOImpl e;
    Setting s;
    s.knobs = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f}; // a falling sawtooth: note 129 - 92 p
    apply(e, s);
    EXPECT_NEAR(e.controls().resonance(), 0.84f, 1e-6f);
    EXPECT_NEAR(e.shapedResonance(), 0.9744f, 1e-5f);
    EXPECT_NEAR(e.fullFeedback(), 3.36f, 1e-5f);
    struct Case {
        float phase;
        float share; // of k0
    };
    // Notes 83 (about 1 kHz), 111.1 (5 kHz), 119.8 (about 8.3 kHz),
    // 126.7 (12.3 kHz) and 128 (13.3 kHz).
    for (const Case& c : {Case{0.5f, 1.0f}, Case{0.19456f, 1.0f}, Case{0.1f, -1.0f}, Case{0.025f, 0.67f},
                          Case{0.0109f, 0.67f}}) {
        hold(e, c.phase, 2205);
        const float fc = e.cutoffHz();
        const float share = c.share > 0.0f ? c.share : 1.0f - 0.33f * (fc - 5000.0f) / 7000.0f;
        EXPECT_NEAR(e.ladder().k, 3.36f * share, 2e-3f) << c.phase << " at " << fc << " Hz";
    }
}

TEST(LadderFilterLFOImpl, UpPressedMidCycleKeepsTheCutoffOnTheSweep)
{
    // Mid-cycle of a triangle at depth 92 the sweep and its mirror meet at
    // note 83: pressing "UP" there moves nothing. Flipping "up" at once
    // while only the wave was smoothed dropped the cutoff to note -9 (a few
    // hertz) for a few milliseconds.
    Hcy::GP::AudioFloatModeScope floatMode;
    for (const float phase : {0.25f, 0.75f}) {
        LadderFilterLFOImpl e;
        apply(e, Setting{}, 44100.0f, phase);
        hold(e, phase, 2205);
        ASSERT_NEAR(e.note(), 83.0f, 1e-2f);
        for (const float up : {1.0f, 0.0f}) {
            e.setButton(2, up);
            float low = 1e9f, high = -1e9f;
            for (int n = 0; n < 441; ++n) {
                hold(e, phase, 1);
                low = std::min(low, e.note());
                high = std::max(high, e.note());
            }
            EXPECT_GT(low, 82.9f) << phase << " up " << up;
            EXPECT_LT(high, 83.1f) << phase << " up " << up;
        }
    }
    // Away from the middle the cutoff glides to the mirrored position
    // (half-life 1.25 ms) without passing beyond either end.
    LadderFilterLFOImpl e;
    apply(e, Setting{}, 44100.0f, 0.125f);
    hold(e, 0.125f, 2205);
    ASSERT_NEAR(e.note(), 106.0f, 1e-2f);
    e.setButton(2, 1.0f);
    float low = 1e9f, high = -1e9f, at55 = 0.0f;
    for (int n = 0; n < 2205; ++n) {
        hold(e, 0.125f, 1);
        low = std::min(low, e.note());
        high = std::max(high, e.note());
        if (n == 54) at55 = e.note();
    }
    EXPECT_GE(low, 60.0f - 1e-2f);
    EXPECT_LE(high, 106.0f + 1e-2f);
    EXPECT_NEAR(at55, 83.0f, 1.0f); // half way after 55 samples (1.25 ms)
    EXPECT_NEAR(e.note(), 60.0f, 1e-2f);
}
