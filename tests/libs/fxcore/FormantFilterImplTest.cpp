// The formant filter's engine: formant frequencies at the vowel positions
// and their sections' pole angles, the whole response on sines against the
// filter bank and shelf run in double, the size and sharp laws, the limiter
// that never amplifies, the dry path one sample late, and the ramp time.
#include "libs/fxcore/FormantFilterImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/SineLevel.h"

namespace {

using Hcy::FXCORE::FormantFilterImpl;
using TestSupport::toDb;

// Tests fill this with designated initialisers, which must follow the declaration order: talk,
// size, sharp, depth, typ, on. Fields left out keep these defaults: first vowel, frequencies
// unscaled, full sharp and full depth.
struct Setting {
    float talk = 0.0f, size = 0.5f, sharp = 1.0f, depth = 1.0f;
    int typ = 0, on = 1;
};

// Sets up an engine from scratch, so one engine can be reused for several settings. The mode goes
// in before the knobs, and prepare comes last so that the ramps already stand at their targets;
// the tests read ramp values and sections right after this, without processing a sample.
void apply(FormantFilterImpl& e, const Setting& s, float rate = 44100.0f, bool group = false)
{
    e.reset(rate);
    e.setMode(group ? 1.0f : 0.0f);
    e.setKnob(1, s.talk);
    e.setKnob(2, s.size);
    e.setKnob(3, s.sharp);
    e.setKnob(4, s.depth);
    e.setButton(1, float(s.typ));
    e.setButton(4, float(s.on));
    e.prepare();
}

// The design in double: the tables, the formants' sum and the wet shelf
// (the shelf's exp2 value as the engine's quadratic form gives it).
struct Reference {
    // Per formant: centre frequency in Hz, resonance below 1, and linear gain.
    double f[3], r[3], g[3];
};

Reference reference(const Setting& s)
{
    // Each table holds two sets of 15 entries, a set being five vowel positions of three formants
    // each. Entry 15 * typ + 3 * position + formant is the one wanted.
    static const double freq[30] = {233, 326, 1914, 317, 451, 2270, 726, 1190, 2383, 429, 1920, 2987, 370, 2578, 4731,
                                    247, 698, 2055, 165, 830, 2082, 632, 1095, 2463, 695, 1760, 2470, 165, 2160, 3235};
    static const double res[30] = {0.9039, 0.9233, 0.9785, 0.9039, 0.9233, 0.9339, 0.9436, 0.9613, 0.9132, 0.9573,
                                   0.9573, 0.9556, 0.9436, 0.9706, 0.9666, 0.9039, 0.9233, 0.9785, 0.9039, 0.9233,
                                   0.9344, 0.9436, 0.9613, 0.9132, 0.9573, 0.9573, 0.9556, 0.9436, 0.973,  0.975};
    static const double level[30] = {-9.45,  -26.94, -30.72, -13.26, -11.34, -19.71, -3.78,  -5.22, -7.68, -7.14,
                                     -2.88,  -8.52,  -10.48, -7.04,  -9.05,  -18.57, -14.85, -11.34, -18.54, -8.25,
                                     -5.37,  -11.77, -3.22,  -4.6,   -7.9,   -3.25,  -2.2,   -15.66, -4,     -5};
    // The last 1.5 is repeated so that the upper neighbour exists at size 1. Size 0.25 gives sp =
    // 0.5 and a scale halfway between 0.666 and 1, 0.833.
    const double sizes[4] = {0.666, 1.0, 1.5, 1.5};
    // Talk 0..1 spans the five positions. Talk 0.125 gives p = 0.5, halfway between the first two
    // vowels: (233 + 317) / 2 = 275 Hz for the first formant.
    const double p = 4.0 * s.talk;
    const int i = int(p);
    const double frac = p - i;
    const double sp = 2.0 * s.size;
    const int si = std::min(int(sp), 3);
    const double scale = sizes[si] + (sizes[std::min(si + 1, 3)] - sizes[si]) * (sp - si);
    // A parabola that rises fast and flattens at the top: sharp 0, 0.5 and 1 give 0, 0.75 and 1.
    const double h = (2.0 - s.sharp) * s.sharp;
    Reference out;
    for (int j = 0; j < 3; ++j) {
        // At talk 1 the position is 4 and the upper neighbour lies outside the set, in the other
        // set or past the table. The fraction is then 0, so its value has no weight; the clamp
        // only keeps the read in bounds.
        const int r0 = std::min(15 * s.typ + 3 * i + j, 29), r1 = std::min(r0 + 3, 29);
        const auto at = [&](const double* t) { return t[r0] + (t[r1] - t[r0]) * frac; };
        out.f[j] = at(freq) * scale;
        out.r[j] = at(res) * (0.9 + 0.1 * h);
        // With talk 0 and sharp 1 the first formant gets -9.45 + 22 = 12.55 dB, a gain of about
        // 4.24.
        out.g[j] = std::pow(10.0, (at(level) + 6.0 * h - 6.0 + 22.0) / 20.0);
    }
    return out;
}

// Magnitude of the wet path at one frequency. The three sections run in parallel, so their complex
// responses are added before the magnitude is taken; adding magnitudes would miss the cancellation
// between formants.
double response(const Reference& d, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> sum = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double f = std::clamp(d.f[j], rate / 24576.0, 8.0 * rate / 17.0);
        const double w = 2.0 * M_PI * f / rate;
        // This makes Q = 1 / (2 (1 - r)), so a resonance nearer 1 narrows the band while the peak
        // stays at the formant's gain.
        const double alpha = (1.0 - d.r[j]) * std::sin(w);
        const double a0 = 1.0 + alpha;
        sum += d.g[j] * (alpha / a0) * (1.0 - z1 * z1) / (1.0 - 2.0 * std::cos(w) / a0 * z1 + (1.0 - alpha) / a0 * z1 * z1);
    }
    const double g3 = 1.226747;
    const double W = std::tan(M_PI * (300.0 / g3) / rate);
    // A one-pole low-pass, 1 at DC and 0 at Nyquist. The shelf therefore lifts DC by g3 squared,
    // about 1.505 or 3.55 dB, and leaves the top unchanged.
    const std::complex<double> lowPass = W * (1.0 + z1) / ((W + 1.0) + (W - 1.0) * z1);
    return std::abs(sum * (1.0 + (g3 * g3 - 1.0) * lowPass));
}

class FormantFilterImplTest : public ::testing::Test {
protected:
    // A member, so the float mode holds for the whole test body.
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(FormantFilterImplTest, VowelPositionsTuneTheFormantsAndTheirPoles)
{
    const struct {
        float talk;
        float hz[3];
    } cases[] = {{0.0f, {233, 326, 1914}}, {0.125f, {275, 388.5f, 2092}}, {1.0f, {370, 2578, 4731}}};
    for (const auto& c : cases) {
        FormantFilterImpl e;
        apply(e, {.talk = c.talk});
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(e.ramps().value(FormantFilterImpl::Frequency + j), c.hz[j], c.hz[j] * 1e-5) << c.talk << " " << j;
            // The pole angle of the section: cos theta = -a1 / (2 sqrt a2).
            const auto& s = e.section(j);
            const double theta = std::acos(-double(s.a1) / (2.0 * std::sqrt(double(s.a2))));
            // The tolerance covers the design itself: cos theta is cos w / sqrt(1 - alpha^2), so
            // the pole sits slightly below the centre. For 233 Hz at resonance 0.9039 that is
            // about 0.46 % low.
            EXPECT_NEAR(theta * 44100.0 / (2.0 * M_PI), c.hz[j], c.hz[j] * 0.005) << c.talk << " " << j;
        }
    }
    // Size 0 and 1 scale by 0.666 and 1.5; the top is held at 8/17 of the rate.
    FormantFilterImpl e;
    apply(e, {.talk = 1.0f, .size = 0.0f});
    EXPECT_NEAR(e.frequencyScale(), 0.666f, 1e-6f);
    apply(e, {.talk = 1.0f, .size = 1.0f});
    EXPECT_NEAR(e.frequencyScale(), 1.5f, 1e-6f);
    // The scaled third formant would be 4731 * 1.5 = 7096.5 Hz, above the limit of about 5188 Hz
    // at this rate.
    apply(e, {.talk = 1.0f, .size = 1.0f}, 11025.0f);
    const auto& s = e.section(2);
    const double theta = std::acos(-double(s.a1) / (2.0 * std::sqrt(double(s.a2))));
    EXPECT_NEAR(theta * 11025.0 / (2.0 * M_PI), 8.0 * 11025.0 / 17.0, 8.0 * 11025.0 / 17.0 * 0.005);
    // Sharp 0: +16 dB and resonances x 0.9; sharp 1: +22 dB, unscaled.
    apply(e, {.sharp = 0.0f});
    EXPECT_NEAR(e.levelOffsetDb(), 16.0f, 1e-5f);
    EXPECT_NEAR(e.resonanceScale(), 0.9f, 1e-6f);
    apply(e, {.sharp = 1.0f});
    EXPECT_NEAR(e.levelOffsetDb(), 22.0f, 1e-5f);
    EXPECT_NEAR(e.resonanceScale(), 1.0f, 1e-6f);
}

// Quiet sines (the limiter at 1): the output's level is the double-precision
// bank's and shelf's within 0.1 dB, 40 frequencies, four settings.
TEST_F(FormantFilterImplTest, TheResponseOnSinesIsTheDoublePrecisionBanksWithinATenthOfADecibel)
{
    const Setting settings[] = {
        {.talk = 0.0f}, {.talk = 0.125f, .sharp = 0.5f}, {.talk = 1.0f, .size = 0.0f, .sharp = 0.0f}, {.talk = 0.6f, .size = 1.0f, .sharp = 0.3f, .typ = 1},
    };
    constexpr double rate = 44100.0, level = 0.003;
    for (const Setting& s : settings) {
        const Reference d = reference(s);
        for (int i = 0; i < 40; ++i) {
            // Logarithmic steps from 50 Hz to 15 kHz.
            const double hz = 50.0 * std::pow(300.0, i / 39.0);
            FormantFilterImpl e;
            apply(e, s);
            const size_t n = 26460;
            std::vector<float> l(n), r(n);
            TestSupport::fillSine(l.data(), n, level, hz, rate);
            r = l;
            for (size_t k = 0; k < n; k += 128) e.process(l.data() + k, r.data() + k, uint32_t(std::min<size_t>(128, n - k)));
            ASSERT_EQ(e.limiterGain(), 1.0f);
            // Only the last 0.2 s of 0.6 s are measured, after the filters' start-up has died
            // away.
            const double got = TestSupport::sineAmplitude(l.data(), n - 8820, n, hz, rate) / level;
            EXPECT_NEAR(toDb(got), toDb(response(d, hz, rate)), 0.1) << "talk " << s.talk << " at " << hz << " Hz";
        }
    }
}

TEST_F(FormantFilterImplTest, TheLimiterNeverAmplifiesAndOffIsTheInputOneSampleLate)
{
    FormantFilterImpl loud;
    // Talk 0.5 puts the second formant at 1190 Hz with nearly 17 dB of gain, so a 0.9 sine at 1100
    // Hz drives the limiter hard.
    apply(loud, {.talk = 0.5f, .sharp = 1.0f});
    std::vector<float> l(44100), r(44100);
    TestSupport::fillSine(l.data(), l.size(), 0.9, 1100.0, 44100.0);
    r = l;
    float most = 0.0f, least = 1.0f;
    for (size_t k = 0; k < l.size(); k += 64) {
        loud.process(l.data() + k, r.data() + k, uint32_t(std::min<size_t>(64, l.size() - k)));
        most = std::max(most, loud.limiterGain());
        least = std::min(least, loud.limiterGain());
    }
    EXPECT_LE(most, 1.0f);
    EXPECT_LT(least, 0.5f); // it did limit

    for (const Setting s : {Setting{.talk = 0.3f, .depth = 0.0f}, Setting{.talk = 0.3f, .on = 0}}) {
        FormantFilterImpl off;
        apply(off, s);
        std::vector<float> x(1000), y(1000);
        TestSupport::fillSine(x.data(), x.size(), 0.5, 700.0, 44100.0);
        std::vector<float> yl = x, yr = x;
        off.process(yl.data(), yr.data(), uint32_t(yl.size()));
        EXPECT_EQ(yl[0], 0.0f);
        // Exact equality: the wet part must add nothing and the dry gain must be exactly 1, both
        // at depth 0 and when switched off.
        for (size_t i = 1; i < x.size(); ++i) ASSERT_EQ(yl[i], x[i - 1]) << i;
    }
}

// A step reaches its target after 111 ticks of 4 samples at 44.1 kHz; group
// form: size 0.5, sharp 1, the first set, knob 0 also "TALK".
TEST_F(FormantFilterImplTest, RampsTakeTenMillisecondsAndTheGroupFormHasItsPresets)
{
    FormantFilterImpl e;
    apply(e, {.talk = 0.0f});
    EXPECT_EQ(e.ramps().period(), 4);
    e.setKnob(1, 1.0f);
    float l = 0.0f, r = 0.0f;
    int samples = 0;
    // One sample per call makes the count exact, and the cap ends the loop if a ramp never
    // finishes.
    while (e.ramps().active() != 0 && samples < 100000) {
        e.process(&l, &r, 1);
        ++samples;
    }
    // Prepare's step counted one: the first tick 3 samples on, then every 4.
    EXPECT_EQ(samples, 3 + 110 * 4);

    FormantFilterImpl g;
    // Every value here differs from the group form's presets, so the checks below fail if any of
    // them leaks through.
    apply(g, {.talk = 0.2f, .size = 1.0f, .sharp = 0.0f, .depth = 0.3f, .typ = 1}, 44100.0f, true);
    g.setKnob(0, 0.0f);
    g.setButton(0, 1.0f);
    g.setMode(1.0f);
    // Targets are read, not ramp values, since no sample has been processed since the knob moved.
    EXPECT_NEAR(g.targetOf(FormantFilterImpl::Frequency + 0), 233.0f, 1e-3f);
    EXPECT_NEAR(g.frequencyScale(), 1.0f, 1e-6f);
    EXPECT_NEAR(g.levelOffsetDb(), 22.0f, 1e-5f);
    EXPECT_NEAR(g.targetOf(FormantFilterImpl::Wet), 1.0f, 1e-6f);
    // Knob 1 was given 0.2 in apply and now reads the 0 sent to knob 0.
    EXPECT_EQ(g.storedKnob(1), 0.0f);
}
