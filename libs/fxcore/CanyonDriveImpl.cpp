#include "libs/fxcore/CanyonDriveImpl.h"

#include <algorithm>
#include <cmath>

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr float kPi = 3.14159265f;

constexpr float kTableA[4] = {0.0f, 0.66f, 1.0f, 1.0f};
constexpr float kTableB[4] = {0.0f, 0.5f, 0.5f, 0.5f};
constexpr float kSvfK[11] = {2.0f,    1.71821f, 1.49608f, 1.32611f, 1.20093f, 1.11331f,
                             1.05621f, 1.02277f, 1.00637f, 1.00072f, 1.0f};
constexpr float kSvfU[11] = {0.0f,    0.28179f, 0.50392f, 0.67389f, 0.79907f, 0.88669f,
                             0.94379f, 0.97723f, 0.99363f, 0.99928f, 1.0f};

float clip(float x, float ceiling) { return ceiling * x / (ceiling + std::fabs(x)); }

} // namespace

CanyonDriveImpl::DriveValues CanyonDriveImpl::driveValues(float drive)
{
    const float p = 2.0f * drive;
    const float held = std::fmin(std::fmax(roundEven(p - 0.4999f), 0.0f), 3.0f); // NaN-safe
    const int32_t i = int32_t(held);
    const int32_t i1 = std::min(i + 1, 3);
    const float fraction = p - float(i);
    const float A = kTableA[i] + (kTableA[i1] - kTableA[i]) * fraction;
    const float B = kTableB[i] + (kTableB[i1] - kTableB[i]) * fraction;
    const float x = 2.0f * A - 1.0f;
    DriveValues v;
    v.s = 0.5f + x * (0.2f + 0.3f * std::fabs(x));
    v.mix = (2.0f - v.s) * v.s;
    v.gain = 40.0f + 99960.0f * B * B * B;
    const float h = std::fmin(2.0f * v.s, 1.0f);
    v.emphasisDb = -28.0f * h - 12.0f;
    v.lowPassHz = 9000.0f - 5244.0f * h;
    v.levelDb = 9.0f * (1.5f * v.s) * (2.0f - 1.5f * v.s) - 16.0f - 12.0f * B;
    v.c1 = std::fmax(exp2c(0.5f * 0.166096f * v.emphasisDb), 2e-20f);
    v.c2 = std::fmax(exp2c(-0.5f * 0.166096f * v.emphasisDb), 2e-20f);
    return v;
}

void CanyonDriveImpl::reset(float rate)
{
    m = Core();
    m.fs = rate;
    for (float* line : m_lines) std::fill(line, line + kLineFrames, 0.0f);
}

float CanyonDriveImpl::tanOf(float hz) const
{
    const float w = kPi * hz / m.fs;
    return sinP(w) / cosP(w);
}

void CanyonDriveImpl::setShelf(Shelf& shelf, float r) const
{
    const float corner = std::fmin(std::fmax(1200.0f / r, 0.0f), std::fmin(m.fs, 0.494f * m.fs));
    shelf.W = onePole(tanOf(corner));
    shelf.K = r * r - 1.0f;
}

void CanyonDriveImpl::setDrive()
{
    const float drive = m.mode == 1 ? m.knobs[0] : m.knobs[1];
    const DriveValues v = driveValues(drive);
    m.targets[PathMix] = v.mix;
    m.targets[DriveGain] = v.gain;
    m.targets[LowPass] = v.lowPassHz;
    m.driveLevelDb = v.levelDb;
    m.c1 = v.c1;
    m.c2 = v.c2;
    const float up = exp2q(-0.0830482f * v.emphasisDb), down = exp2q(0.0830482f * v.emphasisDb);
    setShelf(m.pre1, down);
    setShelf(m.post1, up);
    setShelf(m.pre2, up);
    setShelf(m.post2, down);
    setFeedback();
}

void CanyonDriveImpl::setFeedback()
{
    const bool group = m.mode == 1;
    const float feedback = group ? 0.0f : m.knobs[2];
    m.sign = !group && m.buttons[2] > 0.0f ? -1.0f : 1.0f;
    const float amount = 0.8f * feedback * feedback * feedback * m.sign;
    m.targets[LoopGain] = 0.3f * amount;
    const float feedbackLevelDb = -6.0f * std::fabs(amount) - 6.0f;
    m.targets[OutputGain] = exp2c(0.166096f * (m.driveLevelDb + feedbackLevelDb));
    const float depth = group ? 0.5f : m.knobs[4];
    const float on = group ? m.buttons[0] : m.buttons[4];
    m.targets[Wet] = depth * on;
    const float tone = group ? 0.66f : m.knobs[3];
    m.toneDelay = 1e-5f + 0.02899f * tone * tone;
}

void CanyonDriveImpl::retarget(uint32_t ramps)
{
    for (int32_t k = 0; k < kRamps; ++k)
        if (k != DelayLength && (ramps & bit(k))) m.ramps.retarget(k, m.targets[k]);
}

void CanyonDriveImpl::setMode(float mode)
{
    m.mode = int32_t(roundEven(mode));
    setDrive();
    retarget(0x7Fu);
}

void CanyonDriveImpl::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4) return;
    m.knobs[knob] = value;
    switch (knob) {
    case 0:
    case 1:
        setDrive();
        retarget(bit(PathMix) | bit(DriveGain) | bit(LowPass) | bit(LoopGain) | bit(OutputGain));
        break;
    case 2:
        setFeedback();
        retarget(bit(LoopGain) | bit(OutputGain));
        break;
    case 3:
        setFeedback(); // the tone delay; the length follows it by its glide
        break;
    case 4:
        setFeedback();
        retarget(bit(Wet));
        break;
    default: break;
    }
}

void CanyonDriveImpl::setButton(int32_t button, float value)
{
    switch (button) {
    case 0:
    case 4:
        m.buttons[button] = roundEven(value);
        setFeedback();
        retarget(bit(Wet));
        break;
    case 2:
        m.buttons[2] = roundEven(value);
        setFeedback();
        retarget(bit(LoopGain) | bit(OutputGain));
        break;
    default: break; // no button, "RST"
    }
}

void CanyonDriveImpl::prepare()
{
    const float fs = m.fs;
    m.ramps.setTiming(fs, kPeriodPerHz, kRampSeconds);
    const float x = 7400.0f / fs;
    const bool inside = x < 10.0f; // false for NaN as well
    const int32_t i = inside ? int32_t(std::fmax(x, 0.0f)) : 10;
    const float fraction = inside ? x - float(i) : 0.0f;
    const int32_t i1 = std::min(i + 1, 10);
    m.svfK = kSvfK[i] + (kSvfK[i1] - kSvfK[i]) * fraction;
    m.svfU = kSvfU[i] + (kSvfU[i1] - kSvfU[i]) * fraction;
    m.hpW1 = onePole(tanOf(std::fmin(0.494f * fs, 25.0f)));
    m.hpW2 = onePole(tanOf(std::fmin(0.494f * fs, 370.0f)));
    const float top = 8.0f * fs / 17.0f;
    const float twoPiOverFs = 2.0f * kPi / fs;
    const BiquadAngle a = biquadAngle(twoPiOverFs * std::fmin(top, 8150.0f));
    const BiquadAngle b = biquadAngle(twoPiOverFs * std::fmin(top, 10863.9f));
    m.fixedA = rbjLowPass(a, 0.7f * a.sinW);
    m.fixedB = rbjLowPass(b, 0.7f * b.sinW);
    m.release = 0.693147f / std::fmax(fs * exp2q(-2.49144f), 1.0f);
    setDrive();
    for (int32_t k = 0; k < kRamps; ++k) m.ramps.jump(k, m.targets[k]);
    m.delayLength = std::fmin(std::fmax((m.toneDelay + m.envelope / 2560.0f) * fs, 0.0f), float(kLineFrames - 1));
    m.delayWhole = int32_t(roundEven(m.delayLength - 0.5f));
    m.delayFraction = m.delayLength - float(m.delayWhole);
    derive(0x7Fu);
    float l, r;
    sampleStep(m.inL, m.inR, l, r);
    m.writePos = 0;
}

void CanyonDriveImpl::derive(uint32_t moved)
{
    if (moved & bit(LowPass)) {
        const float fs = m.fs;
        const float f = m.ramps.value(LowPass);
        const auto design = [&](float hz) {
            const BiquadAngle a = biquadAngle(2.0f * kPi * std::fmin(std::fmax(hz, 4.0690105e-05f * fs), 0.47058824f * fs) / fs);
            return rbjLowPass(a, 0.7f * a.sinW);
        };
        m.lowA = design(f);
        m.lowB = design(1.333f * f);
    }
}

float CanyonDriveImpl::dryGain() const { return std::fmin(2.0f * (1.0f - m.ramps.value(Wet)), 1.0f); }
float CanyonDriveImpl::wetGain() const
{
    return std::fmin(2.0f * m.ramps.value(Wet), 1.0f) * m.ramps.value(OutputGain);
}

float CanyonDriveImpl::channelStep(Channel& c, float* line, float x, float dry, float wet, float& mix)
{
    const float in = x + m.ramps.value(LoopGain) * c.feedback;
    c.band = c.band + m.svfU * (in - m.svfK * c.band - c.low) + kAntiDenormal;
    c.low = c.low + m.svfU * c.band + kAntiDenormal;
    const float G = m.ramps.value(DriveGain);
    // Path 1: lows cut before the low ceiling, restored after.
    float a = G * c.low;
    a = c.p1.hp1.highPass(m.hpW1, a);
    a = c.p1.hp2.highPass(m.hpW1, a);
    a = c.p1.pre.lowShelf(m.pre1.W, m.pre1.K, a);
    a = clip(a, m.c1);
    a = c.p1.post.lowShelf(m.post1.W, m.post1.K, a);
    a = c.p1.lp2.run(m.lowB, c.p1.lp1.run(m.lowA, a));
    // Path 2: lows boosted before the high ceiling, cut after.
    float b = G * c.band;
    b = c.p2.hp1.highPass(m.hpW2, b);
    b = c.p2.hp2.highPass(m.hpW2, b);
    b = c.p2.pre.lowShelf(m.pre2.W, m.pre2.K, b);
    b = clip(b, m.c2);
    b = c.p2.post.lowShelf(m.post2.W, m.post2.K, b);
    b = c.p2.lp2.run(m.fixedB, c.p2.lp1.run(m.fixedA, b));
    mix = a + m.ramps.value(PathMix) * (b - a);
    line[m.writePos] = mix;
    // The feedback for the next step, the line read M and M + 1 back.
    int32_t at = m.writePos - m.delayWhole;
    if (at < 0) at += kLineFrames;
    const int32_t before = at == 0 ? kLineFrames - 1 : at - 1;
    c.feedback = line[at] * (1.0f - m.delayFraction) + line[before] * m.delayFraction + kAntiDenormal;
    return dry * x + wet * mix;
}

void CanyonDriveImpl::sampleStep(float xl, float xr, float& outL, float& outR)
{
    const float e = atLeast(std::fabs(xl), std::fabs(xr));
    if (e > m.envelope) {
        m.envelope = e;
    } else {
        m.envelope += m.release * (e - m.envelope) + kAntiDenormal;
    }
    if (m.ramps.tick()) {
        // The length glides towards the tone delay plus the level's part,
        // held NaN-safely within the line.
        const float target = atLeast((m.toneDelay + m.envelope * (1.0f / 2560.0f)) * m.fs, 0.0f);
        const float length = atMost(atLeast(m.delayLength + m.ramps.step() * (target - m.delayLength), 0.0f),
                                    float(kLineFrames - 1));
        m.delayLength = length;
        m.delayWhole = int32_t(roundEven(length - 0.5f));
        m.delayFraction = length - float(m.delayWhole);
        if (m.ramps.active() != 0) derive(m.ramps.advance());
    }
    float mixL, mixR;
    const float dry = dryGain(), wet = wetGain();
    outL = channelStep(m.left, m_lines[0], xl, dry, wet, mixL);
    outR = channelStep(m.right, m_lines[1], xr, dry, wet, mixR);
    m.written += mixL + mixR;
    m.writePos = m.writePos + 1 == kLineFrames ? 0 : m.writePos + 1;
}

void CanyonDriveImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m.inL = left[i];
        m.inR = right[i];
        sampleStep(m.inL, m.inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

void CanyonDriveImpl::clearIfNonFinite()
{
    const auto channelFinite = [](const Channel& c) {
        return std::isfinite(c.band + c.low + c.feedback) && c.p1.hp1.finite() && c.p1.hp2.finite() &&
               c.p1.pre.finite() && c.p1.post.finite() && c.p1.lp1.finite() && c.p1.lp2.finite() &&
               c.p2.hp1.finite() && c.p2.hp2.finite() && c.p2.pre.finite() && c.p2.post.finite() &&
               c.p2.lp1.finite() && c.p2.lp2.finite();
    };
    const bool finite = std::isfinite(m.written + m.envelope + m.inL + m.inR) && channelFinite(m.left) &&
                        channelFinite(m.right);
    m.written = 0.0f;
    if (finite) return;
    m.left = Channel();
    m.right = Channel();
    m.envelope = 0.0f;
    m.inL = m.inR = 0.0f;
    for (float* line : m_lines) std::fill(line, line + kLineFrames, 0.0f);
}

} // namespace Hcy::FXCORE
