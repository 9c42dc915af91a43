// The drive's engine: its table-driven drive and feedback laws at the ends,
// the state-variable filter's constants, the tone delay and its lengthening
// by the input's level, the echoes of the feedback loop one delay apart, and
// the dry/wet law.
#include "libs/fxcore/CanyonDriveImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/SineLevel.h"

namespace {

using Hcy::FXCORE::CanyonDriveImpl;

struct Setting {
    float drive = 0.0f, feedback = 0.0f, tone = 0.0f, depth = 1.0f;
    int invert = 0, on = 1;
};

void apply(CanyonDriveImpl& e, const Setting& s, bool group = false, float rate = 44100.0f)
{
    e.reset(rate);
    e.setMode(group ? 1.0f : 0.0f);
    if (group) {
        e.setKnob(0, s.drive);
        e.setButton(0, float(s.on));
    } else {
        e.setKnob(1, s.drive);
        e.setKnob(2, s.feedback);
        e.setKnob(3, s.tone);
        e.setKnob(4, s.depth);
        e.setButton(2, float(s.invert));
        e.setButton(4, float(s.on));
    }
    e.prepare();
}

double dB(double x) { return 20.0 * std::log10(x); }

class CanyonDriveImplTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(CanyonDriveImplTest, DriveAndFeedbackLawsAtTheirEnds)
{
    const struct {
        float drive, mix, gain, c1, c2, lowPass, secondLowPass;
    } ends[] = {{0.0f, 0.0f, 40.0f, 0.501188f, 1.99526f, 9000.0f, 11997.0f},
                {1.0f, 1.0f, 12535.0f, 0.100015f, 10.0003f, 3756.0f, 5006.7f}};
    for (const auto& c : ends) {
        CanyonDriveImpl e;
        apply(e, {.drive = c.drive});
        EXPECT_NEAR(e.ramps().value(CanyonDriveImpl::PathMix), c.mix, 1e-6f);
        EXPECT_NEAR(e.ramps().value(CanyonDriveImpl::DriveGain), c.gain, 1e-2f);
        EXPECT_NEAR(e.clip1(), c.c1, c.c1 * 2e-4f);
        EXPECT_NEAR(e.clip2(), c.c2, c.c2 * 2e-4f);
        EXPECT_NEAR(e.ramps().value(CanyonDriveImpl::LowPass), c.lowPass, 1e-2f);
        EXPECT_NEAR(e.secondLowPassHz(), c.secondLowPass, 0.1f);
    }
    EXPECT_NEAR(CanyonDriveImpl::driveValues(0.5f).s, 0.59472f, 1e-5f);
    CanyonDriveImpl e;
    apply(e, {.drive = 0.0f});
    EXPECT_NEAR(dB(e.ramps().value(CanyonDriveImpl::OutputGain)), -22.0, 0.01);
    for (const int invert : {0, 1}) {
        apply(e, {.drive = 0.0f, .feedback = 1.0f, .invert = invert});
        EXPECT_NEAR(e.ramps().value(CanyonDriveImpl::LoopGain), invert ? -0.24f : 0.24f, 1e-6f);
        EXPECT_NEAR(dB(e.ramps().value(CanyonDriveImpl::OutputGain)), -26.8, 0.01);
    }
    // The group form: no feedback, not inverted, tone 0.66, D/W 0.5.
    apply(e, {.drive = 0.3f, .feedback = 1.0f, .tone = 0.0f, .invert = 1}, true);
    EXPECT_EQ(e.ramps().value(CanyonDriveImpl::LoopGain), 0.0f);
    EXPECT_NEAR(e.toneDelaySeconds(), 1e-5f + 0.02899f * 0.66f * 0.66f, 1e-9f);
    EXPECT_EQ(e.dryGain(), 1.0f);
    EXPECT_NEAR(e.wetGain(), e.ramps().value(CanyonDriveImpl::OutputGain), 1e-9f);
    EXPECT_EQ(e.storedKnob(1), 0.0f); // knob 0 drives the group drive only
    // The state-variable filter at 44.1 kHz.
    EXPECT_NEAR(e.svfK(), 1.95272f, 1e-5f);
    EXPECT_NEAR(e.svfU(), 0.047284f, 1e-6f);
}

TEST_F(CanyonDriveImplTest, ToneDelayAndItsLengtheningByTheInputLevel)
{
    CanyonDriveImpl e;
    apply(e, {.tone = 0.0f});
    EXPECT_NEAR(e.delayLength(), 0.441f, 1e-4f);
    apply(e, {.tone = 1.0f});
    EXPECT_NEAR(e.delayLength(), 1278.9f, 0.05f);
    EXPECT_NEAR(e.release(), 0.693147 / (44100.0 * 0.177989), 2e-7);
    // One full-scale sample: the envelope, and with it the target, rises
    // by 1/2560 s at once and decays with a 178 ms half-life; the length
    // follows with its glide and comes back.
    float l = 1.0f, r = 0.0f;
    e.process(&l, &r, 1);
    EXPECT_FLOAT_EQ(e.envelope(), 1.0f);
    const float rise = 44100.0f / 2560.0f;
    float most = 0.0f;
    for (int i = 1; i <= 2 * 44100; ++i) {
        l = r = 0.0f;
        e.process(&l, &r, 1);
        most = std::max(most, e.delayLength() - 1278.9f);
        if (i == int(0.178 * 44100.0)) {
            EXPECT_NEAR(e.envelope(), 0.5f, 0.01f);
        }
    }
    EXPECT_GT(most, 0.8f * rise);
    EXPECT_LT(most, rise);
    EXPECT_NEAR(e.delayLength(), 1278.9f, 0.1f);
}

// A burst with and without feedback: the outputs agree until the first
// return of the loop, one delay after the burst began, and part there.
TEST_F(CanyonDriveImplTest, TheLoopReturnsOneDelayLater)
{
    for (const int invert : {0, 1}) {
        CanyonDriveImpl plain, loop;
        apply(plain, {.drive = 0.2f, .feedback = 0.0f, .tone = 0.5f, .depth = 1.0f});
        apply(loop, {.drive = 0.2f, .feedback = 1.0f, .tone = 0.5f, .depth = 1.0f, .invert = invert});
        const int delay = int(std::nearbyint(loop.delayLength() - 0.5f));
        std::vector<float> x(6000, 0.0f);
        TestSupport::fillSine(x.data(), 400, 0.5, 700.0, 44100.0);
        std::vector<float> pl = x, pr = x, ll = x, lr = x;
        for (size_t i = 0; i < x.size(); i += 128) {
            const uint32_t n = uint32_t(std::min<size_t>(128, x.size() - i));
            plain.process(pl.data() + i, pr.data() + i, n);
            loop.process(ll.data() + i, lr.data() + i, n);
        }
        // Output gains differ (the feedback lowers the level by 4.8 dB).
        const float scale = plain.wetGain() / loop.wetGain();
        size_t first = x.size();
        for (size_t i = 0; i < x.size() && first == x.size(); ++i)
            if (std::fabs(ll[i] * scale - pl[i]) > 1e-4f) first = i;
        EXPECT_GE(first, size_t(delay)) << invert;
        // The burst starts quietly, and its level lengthens the delay a little.
        EXPECT_LE(first, size_t(delay + 20)) << invert;
    }
}

// D/W 0.5 passes dry and wet at full level, 1 the wet alone; "ON" off leaves
// the dry input within 10 ms.
TEST_F(CanyonDriveImplTest, DryWetLaw)
{
    CanyonDriveImpl half, wet;
    apply(half, {.drive = 0.4f, .depth = 0.5f});
    apply(wet, {.drive = 0.4f, .depth = 1.0f});
    EXPECT_EQ(half.dryGain(), 1.0f);
    EXPECT_NEAR(half.wetGain(), wet.wetGain(), 1e-9f);
    EXPECT_EQ(wet.dryGain(), 0.0f);
    std::vector<float> x(2000);
    TestSupport::fillSine(x.data(), x.size(), 0.3, 440.0, 44100.0);
    std::vector<float> hl = x, hr = x, wl = x, wr = x;
    half.process(hl.data(), hr.data(), 2000);
    wet.process(wl.data(), wr.data(), 2000);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(hl[i], x[i] + wl[i], 1e-5f) << i;

    CanyonDriveImpl off;
    apply(off, {.drive = 0.4f, .depth = 1.0f});
    off.setButton(4, 0.0f);
    std::vector<float> ol = x, orr = x;
    off.process(ol.data(), orr.data(), 2000);
    for (size_t i = 445; i < x.size(); ++i) ASSERT_EQ(ol[i], x[i]) << i;
}

// The channels run the same loop, each on its own input (only the level that
// lengthens the delay is shared): a signal on the left alone and the same
// signal on the right alone give mirrored outputs, bit for bit, through a
// drive that mixes both paths, the feedback and a moving drive knob.
TEST_F(CanyonDriveImplTest, TheChannelsMirrorEachOther)
{
    CanyonDriveImpl onLeft, onRight;
    const Setting s{.drive = 0.5f, .feedback = 0.8f, .tone = 0.3f, .depth = 0.7f};
    apply(onLeft, s);
    apply(onRight, s);
    std::vector<float> x(8192);
    TestSupport::fillSine(x.data(), x.size(), 0.6, 220.0, 44100.0);
    std::vector<float> silent(x.size(), 0.0f);
    std::vector<float> ll = x, lr = silent, rl = silent, rr = x;
    for (size_t i = 0; i < x.size(); i += 256) {
        const float drive = 0.2f + 0.6f * float(i % 2048) / 2048.0f;
        onLeft.setKnob(1, drive);
        onRight.setKnob(1, drive);
        onLeft.process(ll.data() + i, lr.data() + i, 256);
        onRight.process(rl.data() + i, rr.data() + i, 256);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(ll[i], rr[i]) << i;
        ASSERT_EQ(lr[i], rl[i]) << i;
    }
    EXPECT_GT(*std::max_element(ll.begin(), ll.end()), 0.05f);
}

// At high drive the loop's small-signal gain is far above 1: the states'
// anti-denormal offsets must not grow into a tone on digital silence, from
// the start or once music has stopped and its tail has died. Every setting
// of both forms; the level is the last second's peak.
TEST_F(CanyonDriveImplTest, SilenceInGivesSilenceOutAtEveryKnobSetting)
{
    constexpr float kRate = 44100.0f;
    const auto lastSecondPeak = [&](CanyonDriveImpl& e, size_t musicFrames, size_t frames) {
        std::vector<float> l(128), r(128);
        uint32_t seed = 7;
        float peak = 0.0f;
        for (size_t start = 0; start < frames; start += 128) {
            for (size_t i = 0; i < 128; ++i) {
                const size_t n = start + i;
                seed = seed * 1664525u + 1013904223u;
                const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
                const float x = n < musicFrames ? float(0.3 * std::sin(2 * M_PI * 220.0 * double(n) / kRate)) + 0.05f * noise
                                                : 0.0f;
                l[i] = x;
                r[i] = 0.7f * x;
            }
            e.process(l.data(), r.data(), 128);
            if (start + 128 > frames - size_t(kRate))
                for (size_t i = 0; i < 128; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        return peak;
    };
    const float kSilence = 3.1623e-5f; // -90 dBFS
    std::vector<std::pair<Setting, bool>> settings;
    for (float drive : {0.0f, 0.5f, 1.0f})
        for (float feedback : {0.0f, 0.2f, 1.0f})
            for (float tone : {0.0f, 0.66f, 1.0f})
                for (float depth : {0.5f, 1.0f})
                    for (int invert : {0, 1})
                        settings.push_back({{drive, feedback, tone, depth, invert, 1}, false});
    for (float drive : {0.0f, 0.5f, 0.8f, 1.0f}) settings.push_back({{.drive = drive}, true});
    for (const auto& [s, group] : settings) {
        SCOPED_TRACE(testing::Message() << (group ? "group" : "single") << " drive " << s.drive << " feedback "
                                        << s.feedback << " tone " << s.tone << " D/W " << s.depth << " FB- " << s.invert);
        CanyonDriveImpl fromStart, afterMusic;
        apply(fromStart, s, group);
        apply(afterMusic, s, group);
        EXPECT_LT(lastSecondPeak(fromStart, 0, size_t(3 * kRate)), kSilence);
        EXPECT_LT(lastSecondPeak(afterMusic, size_t(kRate / 2), size_t(5 * kRate)), kSilence);
    }
}
