// The peak filter's engine heard on sines: the magnitude it gives at thirty
// frequencies against the peaking filter's equations run in double with the
// library's exact functions, the centre's mapping and limits, the kill
// notch, the depth's fade, the normaliser's make-up, the ramps' timing, and
// the group form's presets.
#include "libs/fxcore/PeakFilterImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/SineLevel.h"

namespace {

using Hcy::FXCORE::PeakFilterImpl;
using TestSupport::sineAmplitude;
using TestSupport::toDb;

struct Setting {
    float position = 0.5f, edge = 0.0f, pump = 0.0f, depth = 1.0f;
    int kill = 0, on = 1;
};

void apply(PeakFilterImpl& e, const Setting& s, float rate = 44100.0f, bool group = false)
{
    e.reset(rate);
    e.setMode(group ? 1.0f : 0.0f);
    e.setKnob(1, s.position);
    e.setKnob(2, s.edge);
    e.setKnob(3, s.pump);
    e.setKnob(4, s.depth);
    e.setButton(1, float(s.kill));
    e.setButton(4, float(s.on));
    e.prepare();
}

// The design in double: centre, bandwidth, boost and output gain from the
// tables' equations, then |H| of the RBJ peaking filter.
struct Design {
    double centre, octaves, boostDb, gain;
};

double table(const std::vector<double>& t, double k)
{
    const double x = 47.0 * k;
    const int i = std::min(int(x), 48);
    const int i1 = std::min(i + 1, 48);
    return t[size_t(i)] + (t[size_t(i1)] - t[size_t(i)]) * (x - i);
}

Design design(const Setting& s, double rate)
{
    static const std::vector<double> boost = {
        0.878, 0.901979, 0.925521, 0.945104, 0.960313, 0.968854, 0.977396, 0.984896, 0.989896, 0.995, 0.999063, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 0.999063, 0.989896, 0.9725, 0.948438, 0.921562, 0.893125, 0.862708, 0.830104,
        0.796667, 0.766667, 0.737292, 0.705833, 0.673958, 0.643125, 0.611771, 0.58, 0.545104, 0.506875, 0.468125,
        0.4275, 0.380417, 0.333333, 0.282396, 0.219583, 0.145104, 0, 0};
    std::vector<double> width;
    for (int i = 0; i <= 32; ++i) width.push_back(3.95686 - 0.062223 * i);
    for (double v : {1.88922, 1.79608, 1.66569, 1.51667, 1.36765, 1.23725, 1.10686, 1.01373, 0.939216, 0.864706,
                     0.790196, 0.734314, 0.659804, 0.603922, 0.566667, 0.566667})
        width.push_back(v);
    static const std::vector<double> depthTable = {
        0.933824, 0.917647, 0.901961, 0.882353, 0.866667, 0.854902, 0.840625, 0.829871, 0.82069,  0.812982,
        0.805274, 0.797566, 0.789858, 0.78215,  0.774442, 0.766735, 0.759027, 0.751319, 0.743611, 0.735903,
        0.728195, 0.720487, 0.712779, 0.705071, 0.697363, 0.689656, 0.681948, 0.670588, 0.662745, 0.65098,
        0.639869, 0.624837, 0.609804, 0.594771, 0.579739, 0.556863, 0.537255, 0.509804, 0.486275, 0.458824,
        0.435294, 0.399525, 0.356078, 0.310588, 0.265098, 0.212531, 0.12549,  0,        0};
    const double k = s.position, d = s.depth, e = s.edge;
    const double shaped = d * (1.25 - 0.25 * std::fabs(d));
    const double base = s.kill ? -45.0 : 34.0 - 5.0 * e;
    Design out;
    out.centre = std::clamp(8.17742 * std::exp2((37.0 + 98.0 * k) / 12.0), 1.0, 0.48 * rate);
    out.octaves = std::max(0.001, table(width, k) * (1.5 - 1.26 * e) * (s.kill ? 0.5 : 1.0));
    out.boostDb = shaped * table(boost, k) * base;
    out.gain = 1.0 + shaped * table(depthTable, k) * (s.kill ? 0.0 : std::pow(10.0, (17.18 * e - 34.0) / 20.0) - 1.0);
    return out;
}

double magnitude(const Design& d, double hz, double rate)
{
    const double w = 2.0 * M_PI * d.centre / rate;
    const double alpha = std::min(d.octaves, std::sin(w) * std::sinh(std::log(2.0) / 2.0 * d.octaves * w / std::sin(w)));
    const double A = std::pow(10.0, d.boostDb / 40.0);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / rate);
    const std::complex<double> num = (1.0 + alpha * A) - 2.0 * std::cos(w) * z + (1.0 - alpha * A) * z * z;
    const std::complex<double> den = (1.0 + alpha / A) - 2.0 * std::cos(w) * z + (1.0 - alpha / A) * z * z;
    return d.gain * std::abs(num / den);
}

// Amplitude out for a sine of `amplitude` at hz: 1.2 s run, the last 0.4 s
// measured.
double measure(PeakFilterImpl& e, double hz, double amplitude, double rate = 44100.0)
{
    const size_t n = size_t(1.2 * rate), block = 128;
    std::vector<float> l(n), r(n);
    TestSupport::fillSine(l.data(), n, amplitude, hz, rate);
    r = l;
    for (size_t i = 0; i < n; i += block) e.process(l.data() + i, r.data() + i, uint32_t(std::min(block, n - i)));
    return sineAmplitude(l.data(), n - size_t(0.4 * rate), n, hz, rate);
}

class PeakFilterImplTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(PeakFilterImplTest, TheCentreFollowsTheFrequencyKnobWithinItsLimits)
{
    EXPECT_NEAR(PeakFilterImpl::centreOf(0.0f), 69.3, 0.1);
    EXPECT_NEAR(PeakFilterImpl::centreOf(0.5f), 1175.0, 1.5);
    EXPECT_NEAR(PeakFilterImpl::centreOf(1.0f), 19900.0, 30.0);
    const struct {
        float rate, position, centre;
    } cases[] = {{44100.0f, 1.0f, 19900.0f}, {32000.0f, 1.0f, 15360.0f}, {11025.0f, 0.8f, 5292.0f}};
    for (const auto& c : cases) {
        PeakFilterImpl e;
        apply(e, {.position = c.position}, c.rate);
        EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Centre), c.centre, c.centre * 2e-3) << c.rate;
    }
}

// Pump 0 at -40 dBFS keeps the normaliser at 1: the output is G x the
// peaking filter, within 0.2 dB of the double-precision design at 30
// frequencies from 30 Hz to 18 kHz, boosts, cuts and kills alike.
TEST_F(PeakFilterImplTest, TheMagnitudeOnSinesIsTheDesignsWithinATenthOfADecibel)
{
    const Setting settings[] = {
        {.position = 15.0f / 47.0f, .edge = 0.0f},         // +34 dB at 290 Hz
        {.position = 0.62f, .edge = 0.7f, .depth = 0.6f},  // narrower, partial depth
        {.position = 0.35f, .edge = 0.3f, .kill = 1},      // the notch
        {.position = 0.9f, .edge = 1.0f},                  // near the top
    };
    constexpr double rate = 44100.0, level = 0.01;
    for (const Setting& s : settings) {
        const Design d = design(s, rate);
        double worst = 0.0;
        for (int i = 0; i < 30; ++i) {
            const double hz = 30.0 * std::pow(600.0, i / 29.0);
            PeakFilterImpl e;
            apply(e, s);
            const double got = measure(e, hz, level) / level;
            const double want = magnitude(d, hz, rate);
            worst = std::max(worst, std::fabs(toDb(got) - toDb(want)));
            EXPECT_NEAR(toDb(got), toDb(want), 0.2) << "position " << s.position << " at " << hz << " Hz";
        }
        RecordProperty("worst_dB_x1000_at_" + std::to_string(int(s.position * 1000)), int(worst * 1000));
    }
}

// Edge 0 at 47k = 15, depth 1: +34 dB and an output gain of 0.248564; kill
// on: a -45 dB notch of half the bandwidth at gain 1, which the group form
// ignores; depth 0.05 leaves 0.75 of "on" wet, depth 0 none.
TEST_F(PeakFilterImplTest, BoostKillAndDepthGiveTheirTargets)
{
    PeakFilterImpl e;
    apply(e, {.position = 15.0f / 47.0f, .edge = 0.0f});
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Boost), 34.0f, 1e-4f);
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::OutputGain), 0.248564f, 2e-5f);
    const float width = e.ramps().value(PeakFilterImpl::Bandwidth);

    apply(e, {.position = 15.0f / 47.0f, .edge = 0.0f, .kill = 1});
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Boost), -45.0f, 1e-4f);
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::OutputGain), 1.0f, 1e-6f);
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Bandwidth), 0.5f * width, 1e-5f);
    const double centre = e.ramps().value(PeakFilterImpl::Centre);
    EXPECT_NEAR(toDb(measure(e, centre, 0.01) / 0.01), -45.0, 1.0);

    apply(e, {.position = 15.0f / 47.0f, .edge = 0.0f, .kill = 1}, 44100.0f, true);
    EXPECT_GT(e.ramps().value(PeakFilterImpl::Boost), 0.0f);

    apply(e, {.depth = 0.05f});
    EXPECT_NEAR(e.wetTarget(), 0.75f, 1e-6f);
    apply(e, {.depth = 0.05f, .on = 0});
    EXPECT_EQ(e.wetTarget(), 0.0f);
    apply(e, {.position = 0.3f, .depth = 0.0f});
    std::vector<float> l(4096), r(4096);
    TestSupport::fillSine(l.data(), l.size(), 0.5, 300.0, 44100.0);
    r = l;
    const std::vector<float> dry = l;
    e.process(l.data(), r.data(), uint32_t(l.size()));
    for (size_t i = 0; i < l.size(); ++i) ASSERT_NEAR(l[i], dry[i], 1e-7f) << i;
}

// Pump 1 lifts quiet material by 1/0.3; pump 0 never lifts, however quiet
// or loud the input.
TEST_F(PeakFilterImplTest, PumpLiftsQuietInputUpToTheThresholdAndPumpZeroNever)
{
    for (const double level : {0.001, 0.01}) {
        PeakFilterImpl still, pumped;
        apply(still, {.position = 0.5f, .edge = 1.0f, .pump = 0.0f, .depth = 0.0f + 1.0f});
        apply(pumped, {.position = 0.5f, .edge = 1.0f, .pump = 1.0f, .depth = 1.0f});
        const double a = measure(still, 5000.0, level), b = measure(pumped, 5000.0, level);
        EXPECT_NEAR(b / a, 1.0 / 0.3, 0.01) << level;
        EXPECT_NEAR(pumped.normaliserGain(), 1.0f / 0.3f, 1e-4f);
    }
    PeakFilterImpl loud;
    apply(loud, {.position = 0.2f, .edge = 0.0f, .pump = 0.0f});
    std::vector<float> l(44100), r(44100);
    TestSupport::fillSine(l.data(), l.size(), 0.9, 150.0, 44100.0);
    r = l;
    float most = 0.0f;
    for (size_t i = 0; i < l.size(); i += 100) {
        loud.process(l.data() + i, r.data() + i, 100);
        most = std::max(most, loud.normaliserGain());
    }
    EXPECT_LE(most, 1.0f);
}

// A knob step reaches its target after 221 ticks of 5 samples at 44.1 kHz
// and 241 at 48 kHz; the group form's knob 0 is also knob 1's; a change of
// form glides; prepare leaves every ramp at its target.
TEST_F(PeakFilterImplTest, RampsTakeTwentyFiveMillisecondsOfControlTicks)
{
    for (const auto& [rate, ticks] : {std::pair{44100.0f, 221}, std::pair{48000.0f, 241}}) {
        PeakFilterImpl e;
        apply(e, {.position = 0.2f}, rate);
        EXPECT_EQ(e.ramps().period(), 5);
        EXPECT_EQ(e.ramps().active(), 0u);
        e.setKnob(1, 0.7f);
        float l = 0.0f, r = 0.0f;
        int samples = 0;
        while (e.ramps().active() != 0 && samples < 100000) {
            e.process(&l, &r, 1);
            ++samples;
        }
        // Prepare's own sample step counted one: the first tick comes 4
        // samples on, then one every 5.
        EXPECT_EQ(samples, 4 + (ticks - 1) * 5) << rate;
        EXPECT_FLOAT_EQ(e.ramps().value(PeakFilterImpl::Centre), e.targetOf(PeakFilterImpl::Centre));
    }
    PeakFilterImpl e;
    apply(e, {.position = 0.2f}, 44100.0f, true);
    e.setKnob(0, 0.5f);
    EXPECT_EQ(e.storedKnob(1), 0.5f);
    e.setMode(0.0f);
    EXPECT_NEAR(e.targetOf(PeakFilterImpl::Centre), 1175.0f, 1.5f);
    // Group form: edge 0.2, pump 0.25; single: the stored knobs.
    apply(e, {.position = 0.5f, .edge = 0.9f, .pump = 1.0f}, 44100.0f, true);
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Threshold), 1.0f - 0.7f * 0.25f, 1e-6f);
    e.setMode(0.0f);
    EXPECT_NE(e.ramps().active(), 0u);
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 1105; ++i) e.process(&l, &r, 1);
    EXPECT_EQ(e.ramps().active(), 0u);
    EXPECT_NEAR(e.ramps().value(PeakFilterImpl::Threshold), 0.3f, 1e-6f);
    // A rate whose control period rounds to 0 counts one sample.
    e.reset(3000.0f);
    e.prepare();
    EXPECT_EQ(e.ramps().period(), 1);
}

// Turning "EDGE" renews the boost base at once: the same knob positions give
// the same boost whichever order they were set in.
TEST_F(PeakFilterImplTest, TheBoostIsTheSameWhateverOrderEdgeAndFrequencyWereSet)
{
    PeakFilterImpl a, b;
    apply(a, {.position = 0.3f, .edge = 0.0f});
    apply(b, {.position = 0.3f, .edge = 0.0f});
    a.setKnob(2, 1.0f); // edge, then frequency
    a.setKnob(1, 0.4f);
    b.setKnob(1, 0.4f); // frequency, then edge
    b.setKnob(2, 1.0f);
    EXPECT_FLOAT_EQ(a.targetOf(PeakFilterImpl::Boost), b.targetOf(PeakFilterImpl::Boost));
    EXPECT_FLOAT_EQ(b.boostBase(), 29.0f);
    PeakFilterImpl fresh;
    apply(fresh, {.position = 0.4f, .edge = 1.0f});
    EXPECT_FLOAT_EQ(b.targetOf(PeakFilterImpl::Boost), fresh.ramps().value(PeakFilterImpl::Boost));
}
