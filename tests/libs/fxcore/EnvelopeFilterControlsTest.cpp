// The envelope-driven filters' engines ("Filter:92 Pulse" and "Filter
// Pulse"): the cutoff note the amount, level and range give, the group
// form, the dry/wet of the range's first tenth, the resonance values, the
// follower's pulse mode and release half-lives measured on the running
// engine, the control periods (a rate too low for one counts as 1), and
// the open filter passing the input.
#include "libs/fxcore/EnvelopeFilterControls.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "libs/fxcore/LadderFilterEGImpl.h"
#include "libs/fxcore/XoneFilterEGImpl.h"
#include "libs/gp/FloatMode.h"

namespace {

using Hcy::FXCORE::EnvelopeFilterControls;
using Hcy::FXCORE::LadderFilterEGImpl;
using Hcy::FXCORE::XoneFilterEGImpl;

struct Setting {
    std::array<float, 5> knobs{0.0f, 0.5f, 0.0f, 0.0f, 1.0f}; // knob 0, "AMNT", "RES", "SOFT", "D/RNG"
    std::array<float, 5> buttons{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}; // "ON", "P.MD", "P.SN", "RST", "ON"
    bool group = false;
};

template <class Engine>
void apply(Engine& e, const Setting& s, float rate = 44100.0f)
{
    e.reset(rate);
    e.setMode(s.group ? 1.0f : 0.0f);
    for (int32_t k = 0; k < 5; ++k) e.setKnob(k, s.knobs[size_t(k)]);
    for (int32_t b = 0; b < 5; ++b) e.setButton(b, s.buttons[size_t(b)]);
    e.prepare();
}

// `frames` of a steady level on both channels.
template <class Engine>
void runLevel(Engine& e, float level, int frames)
{
    std::vector<float> l(size_t(frames), level), r(size_t(frames), -level);
    e.process(l.data(), r.data(), uint32_t(frames));
}

template <class Engine>
class EnvelopeFilterEngines : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};
using Engines = ::testing::Types<XoneFilterEGImpl, LadderFilterEGImpl>;
TYPED_TEST_SUITE(EnvelopeFilterEngines, Engines);

constexpr bool isLadder(const XoneFilterEGImpl*) { return false; }
constexpr bool isLadder(const LadderFilterEGImpl*) { return true; }

} // namespace

TYPED_TEST(EnvelopeFilterEngines, AmountAndLevelGiveTheCutoffNote)
{
    const bool ladder = isLadder(static_cast<TypeParam*>(nullptr));
    struct Case {
        float amount, level, note, ladderNote;
    };
    // 0.5 holds the cutoff at note -20 (2.58 Hz) whatever the level; 0
    // opens at silence (140) and closes to note 10 at full level; 1 the
    // reverse, up to 150 (about 47 kHz) or, in the ladder, 140.
    for (const Case& c : {Case{0.5f, 0.0f, -20.0f, -20.0f}, Case{0.5f, 0.5f, -20.0f, -20.0f},
                          Case{0.5f, 1.0f, -20.0f, -20.0f}, Case{0.0f, 0.0f, 140.0f, 140.0f},
                          Case{0.0f, 1.0f, 10.0f, 10.0f}, Case{1.0f, 0.0f, -20.0f, -20.0f},
                          Case{1.0f, 1.0f, 150.0f, 140.0f}}) {
        TypeParam e;
        Setting s;
        s.knobs[1] = c.amount;
        apply(e, s);
        runLevel(e, c.level, 44100);
        EXPECT_NEAR(e.note(), ladder ? c.ladderNote : c.note, 0.02f) << c.amount << " " << c.level;
        if (c.note == -20.0f) {
            EXPECT_NEAR(e.cutoffHz(), 2.58f, 0.01f);
        }
    }
}

TYPED_TEST(EnvelopeFilterEngines, GroupFormAmountNinetyPercentAndKnobZeroAsRangeAndRelease)
{
    TypeParam e;
    Setting s;
    s.group = true;
    s.knobs = {1.0f, 0.1f, 0.1f, 1.0f, 0.1f}; // the single form's knobs do not count
    s.buttons = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    apply(e, s);
    EXPECT_FLOAT_EQ(e.controls().targetOf(EnvelopeFilterControls::Offset), -20.0f);
    EXPECT_FLOAT_EQ(e.controls().targetOf(EnvelopeFilterControls::Scale), 162.0f);
    EXPECT_FALSE(e.controls().follower().pulseMode);
    EXPECT_FLOAT_EQ(e.controls().follower().threshold, 0.5f);
    // s = (2 - e) e = 0.5 at e = 1 - sqrt(0.5): note 61, about 280 Hz.
    runLevel(e, 1.0f - std::sqrt(0.5f), 44100);
    EXPECT_NEAR(e.controls().follower().s, 0.5f, 1e-3f);
    EXPECT_NEAR(e.note(), 61.0f, 0.2f);
    EXPECT_NEAR(e.cutoffHz(), 280.0f, 5.0f);
    // The resonance preset of the group form.
    const float v = isLadder(static_cast<TypeParam*>(nullptr)) ? 0.66f : 0.75f;
    const float scale = isLadder(static_cast<TypeParam*>(nullptr)) ? 0.82f : 1.0f;
    EXPECT_FLOAT_EQ(e.controls().resonance(), scale * (2.0f - v) * v);
}

TYPED_TEST(EnvelopeFilterEngines, ReleaseHalfLivesMeasuredAtRangeZeroAndOne)
{
    // The follower's level halves in 80 ms at "D/RNG" 0 and 36 ms at 1
    // (55 ms at 0.5); in group form knob 0 sets the release as it sets the
    // range.
    struct Case {
        bool group;
        float range;
        double ms;
    };
    for (const Case& c : {Case{false, 0.0f, 80.0}, Case{false, 0.5f, 55.0}, Case{false, 1.0f, 36.0},
                          Case{true, 0.0f, 80.0}, Case{true, 1.0f, 36.0}}) {
        TypeParam e;
        Setting s;
        s.group = c.group;
        s.knobs[c.group ? 0 : 4] = c.range;
        s.buttons[0] = 1.0f;
        apply(e, s);
        runLevel(e, 0.8f, 4410);
        ASSERT_NEAR(e.controls().follower().e, 0.8f, 1e-4f);
        int frames = 0;
        while (e.controls().follower().e > 0.4f && frames < 44100) {
            runLevel(e, 0.0f, 1);
            ++frames;
        }
        EXPECT_NEAR(double(frames) / 44.1, c.ms, 0.1) << c.group << " " << c.range;
    }
    // The attack halves the distance in about 1 ms.
    TypeParam e;
    apply(e, Setting{});
    int frames = 0;
    while (e.controls().follower().e < 0.4f && frames < 4410) {
        runLevel(e, 0.8f, 1);
        ++frames;
    }
    EXPECT_NEAR(double(frames) / 44.1, 1.0, 0.05);
}

TYPED_TEST(EnvelopeFilterEngines, AfterLoudMaterialTheCutoffFallsBackOnControlTicksOnly)
{
    // Amount 1: note -20 + 170 s. Silence after a loud stretch: the
    // follower falls every sample, the cutoff moves once per control period.
    TypeParam e;
    Setting s;
    s.knobs[1] = 1.0f;
    s.knobs[3] = 0.5f;
    apply(e, s);
    runLevel(e, 0.9f, 8820);
    const float loud = e.note();
    EXPECT_GT(loud, 100.0f);
    const int32_t period = e.controls().ramps().period();
    int changes = 0, lastChange = -1, offGrid = 0;
    float previous = e.note();
    for (int n = 0; n < 22050; ++n) {
        runLevel(e, 0.0f, 1);
        if (e.note() == previous) continue;
        if (lastChange >= 0 && (n - lastChange) % period != 0) ++offGrid;
        lastChange = n;
        previous = e.note();
        ++changes;
    }
    EXPECT_EQ(offGrid, 0);
    EXPECT_GT(changes, 22050 / period / 2);
    EXPECT_LT(e.note(), -15.0f); // closed again after half a second
}

TYPED_TEST(EnvelopeFilterEngines, PulseModeRestartsAOneMillisecondPulseOnEverySampleAboveTheThreshold)
{
    struct Case {
        float sensitivity;     // "P.SN"
        std::vector<float> peaks; // sample values at frames 0, 10, 20, ...
        int ones;              // samples with the pulse's target 1
    };
    // 44 samples per pulse at 44.1 kHz; a second trigger 10 samples later
    // restarts it; "P.SN" raises the threshold from 0.5 to 0.8.
    for (const Case& c : {Case{0.0f, {0.6f}, 44}, Case{0.0f, {0.6f, 0.55f}, 54}, Case{0.0f, {0.45f}, 0},
                          Case{1.0f, {0.6f}, 0}, Case{1.0f, {0.9f}, 44}, Case{1.0f, {0.9f, 0.7f, 0.85f}, 64}}) {
        TypeParam e;
        Setting s;
        s.buttons[1] = 1.0f;
        s.buttons[2] = c.sensitivity;
        apply(e, s);
        ASSERT_EQ(e.controls().follower().pulseLength, 44);
        int ones = 0;
        for (int n = 0; n < 400; ++n) {
            const size_t k = size_t(n / 10);
            const float x = n % 10 == 0 && k < c.peaks.size() ? c.peaks[k] : 0.0f;
            runLevel(e, x, 1);
            ones += e.controls().follower().target == 1.0f;
        }
        EXPECT_EQ(ones, c.ones) << c.sensitivity << " " << c.peaks.size();
    }
}

TYPED_TEST(EnvelopeFilterEngines, ControlPeriodsAndATooLowRate)
{
    const bool ladder = isLadder(static_cast<TypeParam*>(nullptr));
    struct Case {
        float rate;
        int32_t xone, ladder;
    };
    // Below 4410 (11025) Hz the period would round to 0: it counts as 1.
    for (const Case& c : {Case{44100.0f, 5, 2}, Case{48000.0f, 5, 2}, Case{96000.0f, 11, 4}, Case{2000.0f, 1, 1}}) {
        TypeParam e;
        apply(e, Setting{}, c.rate);
        EXPECT_EQ(e.controls().ramps().period(), ladder ? c.ladder : c.xone) << c.rate;
        std::vector<float> l(512), r(512);
        for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(float(i) * 0.3f);
        e.process(l.data(), r.data(), 512);
        for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c.rate;
    }
}

TYPED_TEST(EnvelopeFilterEngines, OnOffOrRangeZeroPassesTheInputWithinTenMilliseconds)
{
    for (const bool byOn : {true, false}) {
        TypeParam e;
        Setting s;
        s.knobs[1] = 0.8f;
        s.knobs[2] = 0.7f;
        apply(e, s);
        std::vector<float> l(4410), r(4410);
        for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.4f * std::sin(float(i) * 0.05f);
        std::vector<float> inL = l;
        e.process(l.data(), r.data(), 4410);
        EXPECT_GT(std::fabs(l[4000] - inL[4000]), 1e-3f); // filtering
        if (byOn) e.setButton(4, 0.0f);
        else e.setKnob(4, 0.0f);
        l = inL;
        r = inL;
        e.process(l.data(), r.data(), 4410);
        float worst = 0.0f;
        for (size_t i = 500; i < l.size(); ++i) worst = std::max(worst, std::fabs(l[i] - inL[i]));
        EXPECT_LT(worst, 1e-4f) << byOn;
        EXPECT_NEAR(e.note(), 129.0f, 1e-3f);
    }
}

TEST(XoneFilterEGImpl, TheRangesFirstTenthCrossfadesAndFullResonance)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    XoneFilterEGImpl e;
    Setting s;
    s.knobs[4] = 0.05f;
    apply(e, s);
    EXPECT_FLOAT_EQ(e.wet(), 0.5f);
    EXPECT_FLOAT_EQ(e.dry(), 0.5f);
    // A twentieth of the way from 129 toward the follower's note (-20 at
    // amount 0.5).
    EXPECT_NEAR(e.note(), 129.0f - 149.0f * 0.05f, 1e-3f);

    s.knobs = {0.0f, 0.5f, 1.0f, 0.0f, 1.0f};
    apply(e, s);
    EXPECT_NEAR(e.controls().resonance(), 1.0f, 1e-6f);
    EXPECT_NEAR(e.damping(), 0.24f, 1e-6f);
    EXPECT_NEAR(e.compensation(), 0.7f, 1e-6f);
    EXPECT_NEAR(e.wetGain(), 0.7f, 1e-6f);
    // Up to 400 Hz the saturation level is 60, from 3 kHz 10.
    EXPECT_FLOAT_EQ(e.saturation(), 60.0f);
    s.knobs[1] = 0.0f; // open at silence
    apply(e, s);
    EXPECT_NEAR(e.saturation(), 10.0f, 1e-4f);
}

TEST(LadderFilterEGImpl, FullResonanceAndTheFeedbackBelowFiveKilohertz)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    LadderFilterEGImpl e;
    Setting s;
    s.knobs = {0.0f, 0.5f, 1.0f, 0.0f, 1.0f};
    apply(e, s);
    EXPECT_NEAR(e.controls().resonance(), 0.82f, 1e-6f);
    EXPECT_NEAR(e.shapedResonance(), 0.9676f, 1e-5f);
    EXPECT_NEAR(e.fullFeedback(), 3.28f, 1e-5f);
    EXPECT_NEAR(e.ladder().k, 3.28f, 1e-5f); // 2.58 Hz
    EXPECT_FLOAT_EQ(e.dryShare(), 0.0f);
    // Open at silence: the note held at 140, the dry share 1, no gain.
    s.knobs[1] = 0.0f;
    apply(e, s);
    EXPECT_FLOAT_EQ(e.note(), 140.0f);
    EXPECT_NEAR(e.dryShare(), 1.0f, 1e-6f);
    EXPECT_NEAR(e.outputGain(), 0.0f, 1e-6f);
    EXPECT_NEAR(e.ladder().k, 3.28f * 0.67f, 1e-5f);
}
