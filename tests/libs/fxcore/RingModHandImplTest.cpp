// The ring modulator's engine: the carrier's pitch measured by FFT-free
// zero-crossing counting and by a fit, its sine polynomial against sin in
// double, the levels, the amplitude modulation that never inverts, the raw
// square carrier, the group form and the dry/wet.
#include "libs/fxcore/RingModHandImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/SineLevel.h"

namespace {

using Hcy::FXCORE::RingModHandImpl;

struct Setting {
    float pitch = 0.5f, raw = 0.0f, blend = 1.0f, mix = 1.0f;
    int on = 1;
};

void apply(RingModHandImpl& e, const Setting& s, bool group = false, float rate = 44100.0f)
{
    e.reset(rate);
    e.setMode(group ? 1.0f : 0.0f);
    if (group) {
        e.setKnob(0, s.pitch);
        e.setButton(0, float(s.on));
    } else {
        e.setKnob(1, s.pitch);
        e.setKnob(2, s.raw);
        e.setKnob(3, s.blend);
        e.setKnob(4, s.mix);
        e.setButton(4, float(s.on));
    }
    e.prepare();
}

// The output for a constant input of 0.5 on both sides: the modulator times
// the input's path (the input low-pass passes DC at 1), so the carrier.
std::vector<float> carrierOf(RingModHandImpl& e, size_t n)
{
    std::vector<float> l(n, 0.5f), r(n, 0.5f);
    for (size_t i = 0; i < n; i += 128) e.process(l.data() + i, r.data() + i, uint32_t(std::min<size_t>(128, n - i)));
    return l;
}

// The strongest frequency of x between lo and hi Hz, by a fine scan of the
// least-squares fit (a discrete Fourier transform at chosen frequencies).
double strongest(const std::vector<float>& x, size_t from, double lo, double hi, double rate)
{
    double best = lo, most = -1.0;
    for (double f = lo; f <= hi; f *= 1.0005) {
        const double a = TestSupport::sineAmplitude(x.data(), from, x.size(), f, rate);
        if (a > most) {
            most = a;
            best = f;
        }
    }
    return best;
}

class RingModHandImplTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(RingModHandImplTest, TheCarrierIsAtItsPitchAndItsSineIsWithinTwoHundredThousandths)
{
    double worst = 0.0;
    for (int i = -5000; i <= 5000; ++i) {
        const double phase = i / 10000.0;
        worst = std::max(worst, std::fabs(RingModHandImpl::carrierSine(float(phase)) - std::sin(2.0 * M_PI * phase)));
    }
    EXPECT_LT(worst, 2e-5);
    const struct {
        float pitch;
        double hz;
    } cases[] = {{0.0f, 99.7}, {0.5f, 440.0}, {0.72f, 1343.0}, {1.0f, 8371.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(RingModHandImpl::carrierHz(c.pitch), c.hz, c.hz * 2e-3) << c.pitch;
        RingModHandImpl e;
        apply(e, {.pitch = c.pitch, .blend = 1.0f});
        const std::vector<float> y = carrierOf(e, 8192);
        EXPECT_NEAR(strongest(y, 4096, c.hz * 0.97, c.hz * 1.03, 44100.0), c.hz, c.hz * 3e-3) << c.pitch;
    }
}

TEST_F(RingModHandImplTest, LevelsFollowPitchAndBlendAndAmplitudeModulationNeverInverts)
{
    const struct {
        float pitch, blend, level;
    } levels[] = {{0.3f, 0.0f, 1.4f}, {0.3f, 1.0f, 1.1f}, {1.0f, 0.0f, 1.04f}, {1.0f, 1.0f, 0.38f}};
    for (const auto& c : levels) {
        RingModHandImpl e;
        apply(e, {.pitch = c.pitch, .blend = c.blend});
        EXPECT_NEAR(e.level(), c.level, 1e-5f) << c.pitch << " " << c.blend;
    }
    // "AM-RM" 0: the modulator swings between 0 and W, never below, sine
    // or square carrier alike; "AM-RM" 1 swings both ways.
    for (const float raw : {0.0f, 1.0f}) {
        RingModHandImpl am, rm;
        apply(am, {.pitch = 0.2f, .raw = raw, .blend = 0.0f});
        apply(rm, {.pitch = 0.2f, .raw = raw, .blend = 1.0f});
        float lowest = 1.0f, highest = 0.0f, rmLowest = 1.0f;
        for (int i = 0; i < 20000; ++i) {
            float l = 0.3f, r = 0.3f;
            am.process(&l, &r, 1);
            lowest = std::min(lowest, am.modulator());
            highest = std::max(highest, am.modulator());
            rm.process(&l, &r, 1);
            rmLowest = std::min(rmLowest, rm.modulator());
        }
        EXPECT_GE(lowest, 0.0f) << raw;
        EXPECT_NEAR(highest, 1.4f * (1.0f - 0.2f * raw), 0.01f) << raw;
        EXPECT_LT(rmLowest, -0.5f) << raw;
    }

    // "PITCH" 1: input low-pass at 7 kHz, peak gain 0.49.
    RingModHandImpl top;
    apply(top, {.pitch = 1.0f});
    EXPECT_NEAR(top.ramps().value(RingModHandImpl::InputLowPass), 7000.0f, 1e-2f);
    const float q = top.ramps().value(RingModHandImpl::PeakAmount);
    EXPECT_NEAR(q * q, 0.49f, 1e-5f);
}

TEST_F(RingModHandImplTest, RawSquareGroupFormAndDryWet)
{
    // "RAW" 1 at pitch 0: a modulator at zero for half a cycle, +-0.8 x the
    // level elsewhere, its steps smoothed at 400 Hz.
    RingModHandImpl raw;
    apply(raw, {.pitch = 0.0f, .raw = 1.0f, .blend = 1.0f});
    EXPECT_NEAR(raw.ramps().value(RingModHandImpl::SquareSmoothing), 400.0f, 1e-3f);
    EXPECT_NEAR(raw.ramps().value(RingModHandImpl::Wet), 0.8f * 1.1f, 1e-5f);
    // The reference: the same phase steps, the square and its bilinear
    // one-pole at 400 Hz in double (prepare ran one step already).
    const float increment = raw.ramps().value(RingModHandImpl::Carrier) / 44100.0f;
    float phase = increment;
    const double T = std::tan(M_PI * 400.0 / 44100.0);
    double z = (0.0 - (T - 1.0) * 0.0) / (T + 1.0);
    double worst = 0.0;
    int zeros = 0;
    for (int n = 0; n < 4410; ++n) {
        float l = 0.5f, r = 0.5f;
        raw.process(&l, &r, 1);
        phase += increment;
        phase -= std::nearbyint(phase);
        const double sq = std::nearbyint(2.0 * double(phase));
        zeros += sq == 0.0;
        const double v = (sq - (T - 1.0) * z) / (T + 1.0);
        const double smoothed = (v + z) * T;
        z = v;
        worst = std::max(worst, std::fabs(double(raw.modulator()) - 0.88 * smoothed));
    }
    EXPECT_LT(worst, 2e-3);
    EXPECT_NEAR(zeros / 4410.0, 0.5, 0.01);

    // Group knob 0.5: 440 Hz, dry 0, wet 1.1; single "PITCH" keeps it.
    RingModHandImpl group;
    apply(group, {.pitch = 0.5f}, true);
    EXPECT_NEAR(group.ramps().value(RingModHandImpl::Carrier), 440.0f, 1.0f);
    EXPECT_NEAR(group.ramps().value(RingModHandImpl::Dry), 0.0f, 1e-6f);
    EXPECT_NEAR(group.ramps().value(RingModHandImpl::Wet), 1.1f, 1e-5f);
    EXPECT_EQ(group.storedKnob(1), 0.5f);

    // D/W 0.5: dry 0.75, wet shape 0.75.
    RingModHandImpl half;
    apply(half, {.pitch = 0.3f, .blend = 1.0f, .mix = 0.5f});
    EXPECT_NEAR(half.ramps().value(RingModHandImpl::Dry), 0.75f, 1e-6f);
    EXPECT_NEAR(half.ramps().value(RingModHandImpl::Wet), 0.75f * 1.1f, 1e-5f);
    // Off: the input within 10 ms.
    RingModHandImpl off;
    apply(off, {.pitch = 0.3f});
    off.setButton(4, 0.0f);
    std::vector<float> l(4410), r(4410);
    TestSupport::fillSine(l.data(), l.size(), 0.5, 300.0, 44100.0);
    r = l;
    const std::vector<float> dry = l;
    off.process(l.data(), r.data(), uint32_t(l.size()));
    for (size_t i = 1500; i < l.size(); ++i) ASSERT_NEAR(l[i], dry[i], 1e-4f) << i;
}
