// The three phaser engines: the sweep, feedback, level and mix laws at the
// settings users reach for, the ramps, "SPR" and "8 PL", the envelope and
// LFO sweeps, the notches of the measured response against a
// double-precision model of the loop, and the limits under overload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "libs/fxcore/PhaserEGImpl.h"
#include "libs/fxcore/PhaserHandImpl.h"
#include "libs/fxcore/PhaserLFOImpl.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ReverbDecay.h"

namespace {

using namespace Hcy::FXCORE;

// The sample counts in the tests below are worked out at this rate: a control tick lasts 5 samples
// and a ramp of 441 ticks 2205 samples, or 50 ms.
constexpr float kRate = 44100.0f;

// Reset, single form, knobs 1..4 and buttons 1..4, prepared.
template <class Engine>
void setUp(Engine& e, const float knobs[5], const float buttons[5], float rate = kRate, float mode = 0.0f)
{
    // The order matters: rate and mode come first, then the controls, and prepare() last. The
    // tests read ramps().value() straight after this call and expect settled figures, whereas a
    // control moved after prepare() glides from tick to tick.
    e.reset(rate);
    e.setMode(mode);
    // Slot 0 belongs to the group form, slots 1 to 4 to the single form, hence five entries for
    // four knobs. The same holds for the buttons.
    for (int32_t k = 0; k < 5; ++k) e.setKnob(k, knobs[k]);
    for (int32_t b = 0; b < 5; ++b) e.setButton(b, buttons[b]);
    e.prepare();
}

// Feeds zeros, so that control ticks pass and the ramps advance without a signal. The result is
// thrown away.
void silence(PhaserHandImpl& e, int frames)
{
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    e.process(l.data(), r.data(), uint32_t(frames));
}

// GoogleTest builds a new fixture for each test, so the audio float mode is in force before the
// body starts. The overload test at the end reads that mode back and relies on it.
class PhaserImpl : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(PhaserImpl, HandSweepFeedbackAndLevelFollowTheirLaws)
{
    // The sweep is folded about the knob's centre with t = |2 pitch - 1|, so 0 and 1 share the top
    // frequency, and 0.25 and 0.75 share 766 Hz. At 0.75, t is 0.5 and the pitch number 34.4 +
    // 88.4 x 0.5 = 78.6, which is 766 Hz. The reduction h starts only above t = 0.8, so just the
    // two end positions have one: (5 x 0.2)^2 x 0.33 = 0.33.
    const struct {
        float pitch, feedback;
        float hz, u, G, h;
    } cases[] = {
        {0.5f, 0.0f, 59.5f, 0.1f, 7.0f, 0.0f},       {0.75f, 0.0f, 766.0f, 0.1f, 7.0f, 0.0f},
        {0.0f, 1.0f, 9867.0f, 0.874f, 0.5028f, 0.33f}, {1.0f, 1.0f, 9867.0f, 0.874f, 0.5028f, 0.33f},
        {0.25f, 0.5f, 766.0f, 0.6805f, 0.8712f, 0.0f},
    };
    for (const auto& c : cases) {
        PhaserHandImpl e;
        const float knobs[5] = {0.0f, c.pitch, c.feedback, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        EXPECT_NEAR(e.targetOf(PhaserHandImpl::Frequency), c.hz, c.hz * 0.003f) << c.pitch;
        EXPECT_NEAR(e.u(), c.u, 1e-4f) << c.feedback;
        EXPECT_NEAR(e.tableGain(), c.G, 1e-4f) << c.feedback;
        EXPECT_NEAR(e.reduction(), c.h, 1e-5f) << c.pitch;
        // At full feedback and an end of the sweep this is 0.5028 x 0.67 = 0.337; at the other
        // settings h is 0 and the level is the table gain itself.
        EXPECT_NEAR(e.level(), e.tableGain() * (1.0f - c.h), 1e-5f);
        // Fully mixed: wet m, dry (u - 1) m, so that settled the output is
        // m u (input + loop output).
        EXPECT_NEAR(e.ramps().value(PhaserHandImpl::Wet), e.level(), 1e-5f);
        // With feedback 0 the level m is 7 and u is 0.1, so dry is -0.9 x 7 = -6.3 against a wet
        // of 7. The two nearly cancel, which leaves 0.7 for the direct part.
        EXPECT_NEAR(e.ramps().value(PhaserHandImpl::Dry), (e.u() - 1.0f) * e.level(), 1e-5f);
    }
    // The group form's feedback 0.78.
    PhaserHandImpl e;
    // Every single form knob is at 0 here. Feedback 0 would give u = 0.1, so the 0.8365 below can
    // only come from the group form's own fixed value.
    const float knobs[5] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
    const float buttons[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    setUp(e, knobs, buttons, kRate, 1.0f);
    EXPECT_NEAR(e.u(), 0.8365f, 1e-4f);
    EXPECT_NEAR(e.tableGain(), 0.6077f, 2e-4f);
    // Buttons 1 and 2 are off in the array, yet blend and spread read fully on: the group form
    // overrides them.
    EXPECT_FLOAT_EQ(e.ramps().value(PhaserHandImpl::Blend), 1.0f);
    EXPECT_NEAR(e.spread(), 1.12f, 1e-6f);
}

TEST_F(PhaserImpl, GainTableEndsAndKnobsOutsideTheRangeReadTheLastEntry)
{
    PhaserLFOImpl lfo;
    const float knobs[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(lfo, knobs, buttons);
    // The hand engine reads 0.5028 at the same full feedback, so expected gains can't be carried
    // over from one engine to the other.
    EXPECT_NEAR(lfo.tableGain(), 0.525f, 1e-4f);
    // Feedback knobs whose u falls below 0 put the index outside the table.
    for (const float outside : {-0.3f, 2.5f, 5.0f}) {
        PhaserHandImpl e;
        const float k[5] = {0.0f, 0.5f, outside, 0.0f, 1.0f};
        setUp(e, k, buttons);
        // A knob below 0 and knobs above 1 have to give the same entry, index 10. Clamping the
        // knob to its range first would break this for -0.3, which would then read the gain of
        // feedback 0.
        EXPECT_FLOAT_EQ(e.tableGain(), PhaserHandImpl::kGains[10]) << outside;
    }
}

TEST_F(PhaserImpl, ControlPeriodAndLoopAllPassFollowTheRate)
{
    // The periods agree with rate / 8820 rounded, and at least 1: 96000 gives 10.88, so 11, and
    // 1000 gives 0.11, so 1. The coefficient is (1 - q) / (1 + q) with q = rate / 88200: 44100
    // gives 0.5 / 1.5 = 1/3, 88200 gives 0, and higher rates turn it negative.
    const struct {
        float rate;
        int32_t period;
        float l;
    } cases[] = {{44100.0f, 5, 1.0f / 3.0f}, {48000.0f, 5, 0.2952f}, {88200.0f, 10, 0.0f}, {96000.0f, 11, -0.0423f},
                 {192000.0f, 22, -0.3704f},  {1000.0f, 1, 0.9776f}, {100.0f, 1, 0.99773f}};
    for (const auto& c : cases) {
        PhaserHandImpl e;
        const float knobs[5] = {0.0f, 0.7f, 0.5f, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons, c.rate);
        EXPECT_EQ(e.ramps().period(), c.period) << c.rate;
        EXPECT_NEAR(e.loopCoefficient(), c.l, 2e-4f) << c.rate;
    }
}

TEST_F(PhaserImpl, OnOffGlidesToTheDryInputInFourHundredFortyOneTicks)
{
    PhaserHandImpl e;
    const float knobs[5] = {0.0f, 0.8f, 0.6f, 0.0f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    // Button 4 is the on/off switch. As prepare() has already run, switching it off starts a ramp
    // instead of jumping.
    e.setButton(4, 0.0f);
    std::minstd_rand random(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> l(2205), r(2205), inL(2205);
    // process() works in place, so the input has to be kept apart wherever it is compared with the
    // output afterwards.
    for (size_t i = 0; i < l.size(); ++i) inL[i] = l[i] = r[i] = noise(random);
    // 2200 samples are 440 ticks of 5, one short of the full ramp.
    e.process(l.data(), r.data(), 2200);
    EXPECT_GT(e.ramps().value(PhaserHandImpl::Wet), 0.0f) << "still gliding after 440 ticks";
    // These five samples bring the 441st tick, which ends the ramp.
    e.process(l.data() + 2200, r.data() + 2200, 5);
    EXPECT_NEAR(e.ramps().value(PhaserHandImpl::Wet), 0.0f, 1e-6f);
    EXPECT_NEAR(e.ramps().value(PhaserHandImpl::Dry), 1.0f, 1e-6f);
    std::vector<float> next(64), nextR(64), inNext(64);
    for (size_t i = 0; i < next.size(); ++i) inNext[i] = next[i] = nextR[i] = noise(random);
    e.process(next.data(), nextR.data(), 64);
    // With wet at 0 and dry at 1 the output has to be the input, whatever the loop still holds.
    for (size_t i = 0; i < next.size(); ++i) EXPECT_NEAR(next[i], inNext[i], 1e-6f) << i;
}

TEST_F(PhaserImpl, SpreadActsAtOnceAndEightPolesCrossfadeOverTheRamp)
{
    PhaserHandImpl e;
    const float knobs[5] = {0.0f, 0.7f, 0.5f, 0.0f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    silence(e, 100);
    // The frequency has settled, so this value is the base from which the expected tuning of the
    // right channel is worked out.
    const float hz = e.ramps().value(PhaserHandImpl::Frequency);
    // No process() call follows before the check: "SPR" retunes channel 1 inside setButton(). The
    // envelope engine differs, as it waits for the next tick.
    e.setButton(1, 1.0f);
    PhaserSections expected;
    // The two middle arguments bound the frequency relative to the rate, here about 1.8 Hz and
    // 20753 Hz. The last one turns Hz into radians per sample.
    expected.tune(hz * 1.12f, kRate * 4.0690105e-5f, kRate * 0.47058824f, 6.28319f / kRate);
    EXPECT_FLOAT_EQ(e.channel(1).sections.a, expected.a);
    EXPECT_FLOAT_EQ(e.channel(1).sections.a1, expected.a1);
    EXPECT_NE(e.channel(0).sections.a, expected.a);

    EXPECT_FLOAT_EQ(e.ramps().value(PhaserHandImpl::Blend), 0.0f);
    e.setButton(2, 1.0f);
    // 1100 samples are 220 of the 441 ticks, which puts the blend at 0.499.
    silence(e, 1100);
    EXPECT_NEAR(e.ramps().value(PhaserHandImpl::Blend), 0.5f, 0.01f);
    const float a = e.channel(0).sections.a;
    // A section passes a times its input without delay, so three in a row pass a^3 and four pass
    // a^4. The loop's g has to move between those two products along with the blend, or it would
    // no longer fit the chain that is heard.
    EXPECT_NEAR(e.channel(0).sections.g, a * a * a + 0.5f * (a * a * a * a - a * a * a), 0.01f);
    // Together with the 1100 samples above this makes 2205, exactly 441 ticks, so the blend must
    // be exactly 1.
    silence(e, 1105);
    EXPECT_FLOAT_EQ(e.ramps().value(PhaserHandImpl::Blend), 1.0f);
}

// White noise at -40 dBFS through "FEEDB" 0 and D/W 1: the notches of the
// averaged power ratio against the loop solved in double: H = dry + wet / (1 -
// fb L A), A three all-pass sections, L the loop all-pass.
TEST_F(PhaserImpl, NotchesOfTheNoiseResponseMatchTheLoopInDouble)
{
    // A bin is 44100 / 65536 = 0.67 Hz wide, fine enough to place notches near 60 Hz within the 2
    // % allowed below.
    constexpr size_t kSegment = 65536;
    constexpr int kSegments = 16;
    // The three positions put the all-pass frequency at about 766 Hz, 60 Hz and 9.8 kHz.
    for (const float pitch : {0.25f, 0.5f, 1.0f}) {
        PhaserHandImpl e;
        const float knobs[5] = {0.0f, pitch, 0.0f, 0.0f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        std::minstd_rand random(17);
        // The model below is linear, so the noise has to stay far below the level at which the
        // loop starts to clip.
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        std::vector<double> in(kSegment / 2 + 1), out(kSegment / 2 + 1);
        std::vector<float> l(kSegment), r(kSegment), x(kSegment);
        // The pass with s = -1 lets the loop settle and is left out of the sums.
        for (int s = -1; s < kSegments; ++s) {
            for (size_t i = 0; i < kSegment; ++i) x[i] = l[i] = r[i] = noise(random);
            e.process(l.data(), r.data(), uint32_t(kSegment));
            if (s < 0) continue; // run-in
            // Hann windows keep the leakage of the loud bins out of the notches.
            for (size_t i = 0; i < kSegment; ++i) {
                // Input and output get the same window, so its gain cancels in the ratio.
                const float w = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kSegment)));
                x[i] *= w;
                l[i] *= w;
            }
            const TestSupport::EnergySpectrum X(x.data(), kSegment, kRate), Y(l.data(), kSegment, kRate);
            for (size_t k = 1; k < in.size(); ++k) {
                const double f = double(k) * kRate / kSegment;
                // Powers are summed over the segments and divided only at the end. Averaging the
                // ratio of each segment would let bins with little input power dominate.
                in[k] += X.band(f, f);
                out[k] += Y.band(f, f);
            }
        }
        // Notches: the deepest point of each stretch 15 dB below the
        // level of m u (the response is m u (1 + (1 - u) LA) / (1 - u LA)).
        std::vector<double> db(in.size());
        for (size_t k = 1; k < in.size(); ++k) {
            // Three bins averaged: the ratio of two noise powers wavers.
            const size_t lo = k > 1 ? k - 1 : k, hi = k + 1 < in.size() ? k + 1 : k;
            double o = 0.0, i = 0.0;
            for (size_t j = lo; j <= hi; ++j) o += out[j], i += in[j];
            db[k] = 10.0 * std::log10(o / i);
        }
        const double bin = kRate / kSegment;
        // The same fold and reduction as in the first test. At pitch 1, h is 0.33 and m is 7 x
        // 0.67 = 4.69.
        const double t = std::fabs(2.0 * pitch - 1.0);
        const double h = t > 0.8 ? std::pow(5.0 * (t - 0.8), 2.0) * 0.33 : 0.0;
        const double u = 0.1, m = 7.0 * (1.0 - h);
        // Where LA = -1 the response falls to u / (1 + u) = 1/11 of m u, which is 20.8 dB down, so
        // a limit at 15 dB catches the notches with some room. At pitch 0.5 it lies at 20
        // log10(0.7) - 15 = -18.1 dB.
        const double threshold = 20.0 * std::log10(m * u) - 15.0;
        // Measurement and model go through the same search with their own step in Hz, so whatever
        // it does to a curve it does to both.
        auto notchesOf = [threshold](const std::vector<double>& level, double step) {
            std::vector<double> found;
            size_t k = 1;
            while (k + 1 < level.size()) {
                if (level[k] >= threshold || double(k) * step < 20.0 || double(k) * step > 20000.0) {
                    ++k;
                    continue;
                }
                // One notch per stretch, stretches less than 10 % apart
                // joined (the measured curve wavers around the threshold).
                size_t low = k;
                // The stretch runs on until k is 10 % past the last point below the threshold:
                // after a dip at bin 1000, another one up to bin 1099 still counts as the same
                // notch. The outer loop then goes on from the k reached here.
                for (size_t last = k; k + 1 < level.size() && double(k) < 1.1 * double(last); ++k)
                    if (level[k] < threshold) {
                        last = k;
                        if (level[k] < level[low]) low = k;
                    }
                // A parabola through the lowest point and its neighbours refines the place. Levels
                // of -30, -40 and -36 dB give d = 14 and a shift of 0.5 x 6 / 14 = 0.21 steps
                // upwards. If d isn't positive there is no minimum to fit, and the point itself is
                // taken.
                const double d = level[low - 1] - 2.0 * level[low] + level[low + 1];
                found.push_back((double(low) + (d > 0.0 ? 0.5 * (level[low - 1] - level[low + 1]) / d : 0.0)) * step);
            }
            return found;
        };
        const std::vector<double> measured = notchesOf(db, bin);

        // The model from the equations in double.
        const double f0 = std::min(8.17742 * std::exp2(0.0833292 * (34.4 + 88.4 * t)), kRate * 0.47058824);
        const double w0 = 2.0 * M_PI * f0 / kRate;
        // Coefficients of a second-order all-pass whose phase has turned by 180 degrees at f0.
        const double a = (1.0 - std::sin(w0)) / (1.0 + std::sin(w0)), a1 = -2.0 * std::cos(w0) / (1.0 + std::sin(w0));
        const double rr = kRate / 88200.0, lc = (1.0 - rr) / (1.0 + rr);
        const double wet = m, dry = (u - 1.0) * m;
        const double step = 0.25;
        // 88000 points, 0.25 Hz apart, reach up to 22 kHz. Point 0 isn't computed, and the search
        // skips anything below 20 Hz.
        std::vector<double> model(size_t(22000.0 / step));
        for (size_t k = 1; k < model.size(); ++k) {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * double(k) * step / kRate);
            const std::complex<double> A = std::pow((a + a1 * z1 + z1 * z1) / (1.0 + a1 * z1 + a * z1 * z1), 3.0);
            const std::complex<double> L = (lc + z1) / (1.0 + lc * z1);
            model[k] = 20.0 * std::log10(std::abs(dry + wet / (1.0 - u * L * A)));
        }
        const std::vector<double> expected = notchesOf(model, step);
        ASSERT_FALSE(expected.empty()) << pitch;
        // Fatal on purpose: the loop below pairs the notches by index and would read past the
        // shorter list.
        ASSERT_EQ(measured.size(), expected.size()) << pitch;
        for (size_t n = 0; n < expected.size(); ++n)
            EXPECT_NEAR(measured[n], expected[n], 0.02 * expected[n]) << "pitch " << pitch << " notch " << n;
    }
}

TEST_F(PhaserImpl, EnvelopeSweepRestsAtTheBaseAndFollowsATransient)
{
    // The base falls as the amount rises: 0 rests near 15.8 kHz and 1 at 39 Hz.
    for (const auto& [amount, rest] : {std::pair{0.5f, 4991.0f}, std::pair{0.0f, 15800.0f}, std::pair{1.0f, 39.0f}}) {
        PhaserEGImpl e;
        const float knobs[5] = {0.0f, amount, 0.5f, 0.5f, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        std::vector<float> l(4410), r(4410);
        e.process(l.data(), r.data(), 4410);
        // In silence the envelope rests on a floor of 1e-6, not on 0.
        EXPECT_FLOAT_EQ(e.envelope(), 1e-6f);
        EXPECT_NEAR(e.leftHz(), rest, rest * 0.01f) << amount;
    }
    // The shape knob trades hold for decay: the centre holds for 300 ms and falls in 50 ms, the
    // upper end holds for 10 ms and falls in 200 ms.
    const struct {
        float shape, hold, decay;
    } shapes[] = {{0.5f, 0.3f, 0.05f}, {1.0f, 0.01f, 0.2f}};
    for (const auto& s : shapes) {
        PhaserEGImpl e;
        const float knobs[5] = {0.0f, 1.0f, 0.5f, s.shape, 1.0f};
        const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        setUp(e, knobs, buttons);
        // The channels carry opposite signs, so a follower fed with their sum would see nothing
        // and the sweep would stay at its base.
        std::vector<float> l(1, 1.0f), r(1, -1.0f);
        e.process(l.data(), r.data(), 1);
        std::vector<float> hz;
        std::vector<float> zl(1), zr(1);
        // Single frames are processed so that the frequency can be read after each one. 0.6 s
        // covers the longest time read below, 0.36 s.
        for (int i = 0; i < int(kRate * 0.6f); ++i) {
            zl[0] = zr[0] = 0.0f;
            e.process(zl.data(), zr.data(), 1);
            hz.push_back(e.leftHz());
        }
        const auto at = [&](float seconds) { return hz[size_t(seconds * kRate)]; };
        // 624 Hz is 16 times the base of 39 Hz, so a full-scale transient lifts the sweep by four
        // octaves.
        EXPECT_NEAR(at(0.001f), 624.0f, 7.0f) << s.shape;
        EXPECT_NEAR(at(s.hold * 0.9f), 624.0f, 7.0f) << s.shape;
        // Halfway through the decay the frequency must have left the top without being back at the
        // base. The bounds are wide because the exact curve isn't tested here.
        EXPECT_LT(at(s.hold + s.decay * 0.5f), 500.0f) << s.shape;
        EXPECT_GT(at(s.hold + s.decay * 0.5f), 45.0f) << s.shape;
        EXPECT_NEAR(at(s.hold + s.decay + 0.01f), 39.0f, 1.0f) << s.shape;
    }
}

TEST_F(PhaserImpl, EnvelopeSpreadIsAQuarterSemitoneFromTheNextTickAndTheShelfScalesTheLows)
{
    PhaserEGImpl e;
    const float knobs[5] = {0.0f, 0.5f, 0.0f, 0.5f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    EXPECT_FLOAT_EQ(e.rightHz(), e.leftHz());
    e.setButton(1, 1.0f);
    // Unlike the hand engine, this one takes up "SPR" at a control tick, so the right channel
    // still matches the left until samples are processed.
    EXPECT_FLOAT_EQ(e.rightHz(), e.leftHz()) << "not before the tick";
    std::vector<float> l(5), r(5);
    e.process(l.data(), r.data(), 5);
    EXPECT_NEAR(e.rightHz() / e.leftHz(), std::exp2(0.25 / 12.0), 2e-4);
    // The shelf gain has the form (1 - 0.4 x^2)^2. With x = 0.2 it is 0.984^2 = 0.968 at feedback
    // 0; the 0.3793 expected at full feedback corresponds to x near 0.98.
    EXPECT_NEAR(e.shelfGain(), std::pow(1.0 - 0.4 * 0.2 * 0.2, 2.0), 1e-5);
    PhaserEGImpl full;
    const float k1[5] = {0.0f, 0.5f, 1.0f, 0.5f, 1.0f};
    setUp(full, k1, buttons);
    EXPECT_NEAR(full.shelfGain(), 0.3793f, 1e-3f);
}

TEST_F(PhaserImpl, LfoSweepSpansItsRangeFollowsTheTempoAndTheButtons)
{
    // The tempo sets the low end of the sweep and leaves its top at 5697 Hz. A negative or
    // non-finite tempo has to give the same range as 2 beats per second.
    const struct {
        float tempo, low;
    } tempos[] = {{2.0f, 350.0f}, {3.0f, 400.0f}, {-1.0f, 350.0f}, {NAN, 350.0f}, {INFINITY, 350.0f}};
    for (const auto& c : tempos) {
        for (const float up : {0.0f, 1.0f}) {
            PhaserLFOImpl e;
            const float knobs[5] = {0.0f, 0.0f, 0.5f, 0.0f, 1.0f};
            const float buttons[5] = {0.0f, 0.0f, up, 0.0f, 1.0f};
            setUp(e, knobs, buttons);
            e.setTempo(c.tempo);
            std::vector<float> hz;
            // One full cycle in 44100 steps. The phase comes from outside and is set before each
            // step().
            for (int i = 0; i < 44100; ++i) {
                e.setLfoPhase(float(i) / 44100.0f);
                float l = 0.0f, r = 0.0f;
                e.step(l, r);
                hz.push_back(e.leftHz());
            }
            hz.erase(hz.begin(), hz.begin() + 5); // the first tick takes the tempo
            EXPECT_NEAR(*std::min_element(hz.begin(), hz.end()), c.low, c.low * 0.01f) << c.tempo;
            EXPECT_NEAR(*std::max_element(hz.begin(), hz.end()), 5697.0f, 30.0f) << c.tempo;
            // "UP" off starts a cycle at the top, on at the bottom.
            EXPECT_NEAR(hz[0], up > 0.0f ? c.low : 5697.0f, up > 0.0f ? c.low * 0.01f : 30.0f) << up;
        }
    }
    PhaserLFOImpl e;
    // Knob 3 at its maximum moves the right channel half a cycle away from the left.
    const float knobs[5] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f};
    const float buttons[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    setUp(e, knobs, buttons);
    e.setTempo(2.0f);
    for (const float phase : {0.1f, 0.3f, 0.7f}) {
        // Five steps contain one control tick, so the frequencies read afterwards belong to this
        // phase.
        for (int i = 0; i < 5; ++i) {
            e.setLfoPhase(phase);
            float l = 0.0f, r = 0.0f;
            e.step(l, r);
        }
        const float right = e.rightHz();
        for (int i = 0; i < 5; ++i) {
            // Keeps the phase below 1: 0.7 becomes 0.2, while 0.1 and 0.3 become 0.6 and 0.8.
            e.setLfoPhase(phase + 0.5f - (phase > 0.5f ? 1.0f : 0.0f));
            float l = 0.0f, r = 0.0f;
            e.step(l, r);
        }
        EXPECT_NEAR(e.leftHz(), right, right * 1e-3f) << "half a cycle apart at " << phase;
    }
}

// +12 dBFS noise with the feedback at its maximum for 60 s: the sections
// never see more than the clip level, nothing turns non-finite or
// subnormal.
TEST_F(PhaserImpl, MaximumFeedbackUnderOverloadStaysWithinTheClipLevels)
{
    // The mask drops the low six bits, which in the x86 control register are exception flags that
    // change as code runs. This is checked first because the subnormal check below depends on the
    // mode.
    ASSERT_EQ(Hcy::GP::currentFloatMode() & 0xFFC0u, 0x9F80u);
    std::minstd_rand random(23);
    std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
    const float knobs[5] = {0.0f, 0.9f, 1.0f, 0.2f, 1.0f};
    const float buttons[5] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    PhaserHandImpl hand;
    PhaserEGImpl eg;
    PhaserLFOImpl lfo;
    setUp(hand, knobs, buttons);
    setUp(eg, knobs, buttons);
    setUp(lfo, knobs, buttons);
    lfo.setTempo(2.0f);
    std::vector<float> l(441), r(441);
    float peaks[3] = {};
    bool clean = true;
    // Collects the result in one flag, so that a failure is reported once and not for millions of
    // samples.
    const auto check = [&](float v) { clean = clean && std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL; };
    // 6000 blocks of 441 frames are 60 s, and each engine gets fresh noise in each block.
    for (int block = 0; block < 6000; ++block) {
        for (int which = 0; which < 3; ++which) {
            for (size_t i = 0; i < l.size(); ++i) {
                l[i] = noise(random);
                r[i] = noise(random);
            }
            if (which == 0) hand.process(l.data(), r.data(), 441);
            else if (which == 1) eg.process(l.data(), r.data(), 441);
            else
                for (size_t i = 0; i < l.size(); ++i) {
                    // The modulo is taken on whole frames, so the phase, one cycle per second,
                    // doesn't drift over the minute.
                    lfo.setLfoPhase(float((block * 441 + int(i)) % 44100) / 44100.0f);
                    lfo.step(l[i], r[i]);
                }
            for (size_t i = 0; i < l.size(); ++i) {
                check(l[i]);
                check(r[i]);
            }
            for (int c = 0; c < 2; ++c) {
                const PhaserSections& s = which == 0 ? hand.channel(c).sections
                                          : which == 1 ? eg.channel(c).sections
                                                       : lfo.channel(c).sections;
                // The first section's input is where the loop's signal enters the chain, so the
                // clip level shows there. It is sampled once per block, after the last frame.
                peaks[which] = std::max(peaks[which], std::fabs(s.i1[0]));
                for (int j = 0; j < 4; ++j) {
                    check(s.o1[j]);
                    check(s.i1[j]);
                }
            }
        }
    }
    EXPECT_TRUE(clean);
    EXPECT_LE(peaks[0], 8.0f);
    EXPECT_LE(peaks[1], 5.0f);
    EXPECT_LE(peaks[2], 8.0f);
    // The noise stays within 4, so a larger value has to come from the feedback. Without this
    // check the limits above would also hold for a loop that hardly rings.
    EXPECT_GT(peaks[0], 4.0f) << "the loop was driven into its limit";
}

// The envelope phaser's group form: feedback 0.66, shape 0.6 (hold 10 ms,
// decay 1.4 s), D/W 1, "SPR" and "8 PL" on, amount from knob 0.
TEST_F(PhaserImpl, EnvelopeGroupFormReadsItsFixedValues)
{
    PhaserEGImpl e;
    // Knob 0 carries the group amount of 0.75. Knob 1 holds 0.1, the single form's amount, which
    // mustn't show until the mode changes.
    const float knobs[5] = {0.75f, 0.1f, 0.0f, 0.0f, 0.0f};
    const float buttons[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    setUp(e, knobs, buttons, kRate, 1.0f);
    EXPECT_NEAR(e.u(), 0.889832f, 1e-5f);
    // Hold and decay are stored as steps per sample: 1/441 for 10 ms and -1/61740 for 1.4 s.
    EXPECT_NEAR(e.follower().holdRate, 1.0f / (0.01f * kRate), 1e-7f);
    EXPECT_NEAR(e.follower().decayStep, -1.0f / (1.4f * kRate), 1e-9f);
    EXPECT_FLOAT_EQ(e.ramps().value(PhaserEGImpl::Amount), 0.75f);
    EXPECT_FLOAT_EQ(e.ramps().value(PhaserEGImpl::Blend), 1.0f);
    EXPECT_NEAR(e.ramps().value(PhaserEGImpl::Wet), e.level(), 1e-6f);
    EXPECT_NEAR(e.rightHz() / e.leftHz(), std::exp2(0.25 / 12.0), 2e-4);
    // Back to the single form: its own amount glides in, "SPR" leaves.
    e.setMode(0.0f);
    // The target changes at once, while the ramp's value is still on its way from 0.75.
    EXPECT_FLOAT_EQ(e.targetOf(PhaserEGImpl::Amount), 0.1f);
    std::vector<float> l(5), r(5);
    // One control tick, which is when this engine drops the spread.
    e.process(l.data(), r.data(), 5);
    EXPECT_FLOAT_EQ(e.rightHz(), e.leftHz());
}
