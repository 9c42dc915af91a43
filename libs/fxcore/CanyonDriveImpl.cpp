/*
 * Runs a stereo overdrive whose delayed output feeds back into its input filters. The setters turn
 * knob values into targets and coefficients, ramps carry the targets in on control ticks, and the
 * sample loop reads both. reset comes first, since it stores the rate and wipes the settings;
 * prepare then fixes the rate-dependent coefficients and jumps the ramps. In each frame the signal
 * passes the state-variable filters, four SIMD lanes of saturation, the path mix and the delay
 * line, whose read returns on the next frame. A finiteness check follows each processed block.
 */
#include "libs/fxcore/CanyonDriveImpl.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr float kPi = 3.14159265f;
// The input level (-80 dBFS) below which the feedback loop closes: well
// under any music, well above the states' 1e-18 offsets times the drive.
constexpr float kOpenLevel = 1e-4f;

// Knots at drive 0, 0.5 and 1; the repeated last entry gives a slope of zero, so a drive above 1
// holds the end values.
constexpr float kTableA[4] = {0.0f, 0.66f, 1.0f, 1.0f};
constexpr float kTableB[4] = {0.0f, 0.5f, 0.5f, 0.5f};
constexpr float kSvfK[11] = {2.0f,    1.71821f, 1.49608f, 1.32611f, 1.20093f, 1.11331f,
                             1.05621f, 1.02277f, 1.00637f, 1.00072f, 1.0f};
constexpr float kSvfU[11] = {0.0f,    0.28179f, 0.50392f, 0.67389f, 0.79907f, 0.88669f,
                             0.94379f, 0.97723f, 0.99363f, 0.99928f, 1.0f};

} // namespace

CanyonDriveImpl::DriveValues CanyonDriveImpl::driveValues(float drive)
{
    const float p = 2.0f * drive;
    // Rounding p - 0.4999 acts as a floor that still takes a whole p to its own knot: drive 0.5
    // gives p = 1, 0.5001 rounds to 1 and the fraction is 0. Drive 0.3 gives p = 0.6, i = 0, A =
    // 0.396, B = 0.3 and a gain of about 2739.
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
    // 0.166096 is log2(10) / 20, so the half takes the square root of the emphasis gain: -40 dB
    // gives ceilings of 0.1 and 10. The floor keeps clip() from dividing 0 by 0 on a zero sample.
    v.c1 = std::fmax(exp2c(0.5f * 0.166096f * v.emphasisDb), 2e-20f);
    v.c2 = std::fmax(exp2c(-0.5f * 0.166096f * v.emphasisDb), 2e-20f);
    return v;
}

void CanyonDriveImpl::reset(float rate)
{
    // Knobs, buttons and mode return to zero with the rest, so settings have to be sent again
    // after a reset.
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
    // The corner stays below half the rate, where the tangent would run to infinity; r = 0 also
    // ends at this cap.
    const float corner = std::fmin(std::fmax(1200.0f / r, 0.0f), std::fmin(m.fs, 0.494f * m.fs));
    shelf.W = onePole(tanOf(corner));
    // The shelf adds K times the low-passed signal, so lows gain r * r while highs stay at 1.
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
    // Each factor is half the emphasis in dB, because setShelf squares it. At -40 dB, down is 0.1
    // and up is 10: pre1 gets a 12000 Hz corner with K = -0.99, post1 a 120 Hz corner with K = 99,
    // so the pair roughly cancels for signals too small to clip.
    const float up = exp2q(-0.0830482f * v.emphasisDb), down = exp2q(0.0830482f * v.emphasisDb);
    setShelf(m.pre1, down);
    setShelf(m.post1, up);
    setShelf(m.pre2, up);
    setShelf(m.post2, down);
    // Comes last because the output gain is built from the driveLevelDb stored above.
    setFeedback();
}

void CanyonDriveImpl::setFeedback()
{
    const bool group = m.mode == 1;
    const float feedback = group ? 0.0f : m.knobs[2];
    m.sign = !group && m.buttons[2] > 0.0f ? -1.0f : 1.0f;
    // The cube gives fine control at the low end: feedback 0.5 makes amount 0.1, a loop gain of
    // 0.03 and a level of -6.6 dB. The level uses the magnitude, so inverting the loop doesn't
    // change the loudness correction.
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
    // Stored in either mode, so a knob the current mode ignores takes effect once setMode switches
    // over.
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
    // The filter tables are indexed by 7400 / fs. At 44100 Hz, x is about 0.168, giving svfU =
    // 0.0473 and svfK = 1.953 between the first two entries. From x = 10 on, the last entry is
    // used with no fraction.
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
    // ln 2 over the half-life in samples: at 44100 Hz that is about 7842 samples, a release of
    // 8.84e-5 per sample.
    m.release = 0.693147f / std::fmax(fs * exp2q(-2.49144f), 1.0f);
    // Must precede the jumps and the delay length, which read the targets and toneDelay it sets;
    // derive() in turn reads the jumped low-pass frequency.
    setDrive();
    for (int32_t k = 0; k < kRamps; ++k) m.ramps.jump(k, m.targets[k]);
    m.delayLength = std::fmin(std::fmax((m.toneDelay + m.envelope / 2560.0f) * fs, 0.0f), float(kLineFrames - 1));
    // Splits the length for readBack(): 557.34 becomes 557 and 0.34. The longest length, 19999,
    // rounds from 19998.5 to 19998 with fraction 1, so the older of the two reads is at most 19999
    // back and stays inside the line.
    m.delayWhole = int32_t(roundEven(m.delayLength - 0.5f));
    m.delayFraction = m.delayLength - float(m.delayWhole);
    derive(0x7Fu);
    float l = m.inL, r = m.inR;
    // One frame of the last input runs through copies, so its output is dropped, but filters,
    // envelope and tick counter do advance.
    run(&l, &r, 1);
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

// Wet 0.75 gives a dry gain of 0.5, while the wet factor stays at 1 before the output gain.
float CanyonDriveImpl::dryGain() const { return std::fmin(2.0f * (1.0f - m.ramps.value(Wet)), 1.0f); }
float CanyonDriveImpl::wetGain() const
{
    return std::fmin(2.0f * m.ramps.value(Wet), 1.0f) * m.ramps.value(OutputGain);
}

namespace {

// The lane-wise one-pole and biquad of ToneFilters.h in the same order of
// operations, so that every lane gives the scalar form's result bit for bit.
struct OnePoles {
    __m128 W, wMinus1, inverse, K;
};

// Lane order is left path 1, left path 2, right path 1, right path 2; both channels share the
// coefficients.
__m128 pathLanes(float p1, float p2) { return _mm_setr_ps(p1, p2, p1, p2); }

OnePoles onePoles(const OnePole& p1, const OnePole& p2, float K1 = 0.0f, float K2 = 0.0f)
{
    return {pathLanes(p1.W, p2.W), pathLanes(p1.wMinus1, p2.wMinus1), pathLanes(p1.inverse, p2.inverse),
            pathLanes(K1, K2)};
}

BiquadCoefficients4 biquads(const BiquadCoefficients& p1, const BiquadCoefficients& p2)
{
    return {pathLanes(p1.b0, p2.b0), pathLanes(p1.b1, p2.b1), pathLanes(p1.b2, p2.b2), pathLanes(p1.a1, p2.a1),
            pathLanes(p1.a2, p2.a2)};
}

struct PathCoefficients {
    OnePoles hp, pre, post;
    __m128 ceiling;
    BiquadCoefficients4 lp1, lp2;
};

struct OnePoleStep {
    __m128 v, z;
};

inline OnePoleStep step(const OnePoles& c, __m128& z, __m128 x)
{
    const __m128 v = _mm_mul_ps(_mm_sub_ps(x, _mm_mul_ps(c.wMinus1, z)), c.inverse);
    // Keeps the old z beside the new v, since both filters below need the pair after z has moved
    // on.
    const OnePoleStep s{v, z};
    z = _mm_add_ps(v, _mm_set1_ps(kAntiDenormal));
    return s;
}

inline __m128 highPass(const OnePoles& c, __m128& z, __m128 x)
{
    const OnePoleStep s = step(c, z, x);
    return _mm_sub_ps(s.v, s.z);
}

inline __m128 lowShelf(const OnePoles& c, __m128& z, __m128 x)
{
    const OnePoleStep s = step(c, z, x);
    return _mm_add_ps(x, _mm_mul_ps(c.K, _mm_mul_ps(c.W, _mm_add_ps(s.v, s.z))));
}

inline __m128 clip(__m128 x, __m128 ceiling)
{
    // Clearing the sign bit gives the magnitude. The curve has slope 1 at zero and approaches the
    // ceiling without reaching it: ceiling 0.1 and x = 1 give 0.0909.
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    return _mm_div_ps(_mm_mul_ps(ceiling, x), _mm_add_ps(ceiling, magnitude));
}

// state: x1, x2, y1, y2
inline __m128 runBiquad(const BiquadCoefficients4& c, __m128* state, __m128 x)
{
    const __m128 y = _mm_sub_ps(
        _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c.b0, x), _mm_mul_ps(c.b1, state[0])), _mm_mul_ps(c.b2, state[1])),
                   _mm_mul_ps(c.a1, state[2])),
        _mm_mul_ps(c.a2, state[3]));
    const __m128 ad = _mm_set1_ps(kAntiDenormal);
    state[1] = state[0];
    state[0] = _mm_add_ps(x, ad);
    state[3] = state[2];
    state[2] = _mm_add_ps(y, ad);
    return y;
}

} // namespace

void CanyonDriveImpl::run(float* left, float* right, uint32_t frames)
{
    if (frames == 0) return;
    // Shelves and ceilings are taken once per block, so a drive change steps them at the next
    // block; of these coefficients, just the low-passes are refreshed on ticks.
    PathCoefficients k{onePoles(m.hpW1, m.hpW2),
                       onePoles(m.pre1.W, m.pre2.W, m.pre1.K, m.pre2.K),
                       onePoles(m.post1.W, m.post2.W, m.post1.K, m.post2.K),
                       pathLanes(m.c1, m.c2),
                       biquads(m.lowA, m.fixedA),
                       biquads(m.lowB, m.fixedB)};
    // The states live in registers for the block.
    PathStates& stored = m.paths;
    __m128 hp1 = _mm_load_ps(stored.hp1.v), hp2 = _mm_load_ps(stored.hp2.v);
    __m128 pre = _mm_load_ps(stored.pre.v), post = _mm_load_ps(stored.post.v);
    __m128 lp1[4], lp2[4];
    for (int32_t j = 0; j < 4; ++j) {
        lp1[j] = _mm_load_ps(stored.lp1[j].v);
        lp2[j] = _mm_load_ps(stored.lp2[j].v);
    }
    // The controls move on control ticks only.
    float loopGain = 0.0f, driveGain = 0.0f, pathMix = 0.0f, dry = 0.0f, wet = 0.0f;
    // How far the loop is open (CanyonDriveImpl.h): it scales the loop gain.
    float loopOpen = m.loopOpen;
    const auto readControls = [&] {
        loopGain = m.ramps.value(LoopGain) * loopOpen;
        driveGain = m.ramps.value(DriveGain);
        pathMix = m.ramps.value(PathMix);
        dry = dryGain();
        wet = wetGain();
    };
    readControls();
    const float svfU = m.svfU, svfK = m.svfK, release = m.release, toneDelay = m.toneDelay, fs = m.fs;
    float envelope = m.envelope, written = m.written, fraction = m.delayFraction;
    int32_t whole = m.delayWhole, writePos = m.writePos;
    Channel l = m.left, r = m.right;
    float* const lineL = m_lines[0];
    float* const lineR = m_lines[1];
    // The feedback for the next step, the line read M and M + 1 back.
    const auto readBack = [&](const float* line) {
        // Runs after the current frame is written and before writePos moves, so whole = 0 reads
        // the newest sample. With writePos = 2 and whole = 5, at wraps to 19997 and before is
        // 19996.
        int32_t at = writePos - whole;
        if (at < 0) at += kLineFrames;
        const int32_t before = at == 0 ? kLineFrames - 1 : at - 1;
        return line[at] * (1.0f - fraction) + line[before] * fraction + kAntiDenormal;
    };
    const auto filter = [&](Channel& c, float x) {
        const float in = x + loopGain * c.feedback;
        c.band = c.band + svfU * (in - svfK * c.band - c.low) + kAntiDenormal;
        // Uses the band value updated just above; taking the old one would change the filter's
        // response.
        c.low = c.low + svfU * c.band + kAntiDenormal;
    };
    for (uint32_t i = 0; i < frames; ++i) {
        const float xl = left[i], xr = right[i];
        // One envelope follows the louder channel, so both delay lines keep the same length.
        const float e = atLeast(std::fabs(xl), std::fabs(xr));
        if (e > envelope) {
            envelope = e;
        } else {
            envelope += release * (e - envelope) + kAntiDenormal;
        }
        if (m.ramps.tick()) {
            // The length glides towards the tone delay plus the level's part,
            // held NaN-safely within the line.
            const float target = atLeast((toneDelay + envelope * (1.0f / 2560.0f)) * fs, 0.0f);
            const float length = atMost(atLeast(m.delayLength + m.ramps.step() * (target - m.delayLength), 0.0f),
                                        float(kLineFrames - 1));
            m.delayLength = length;
            whole = int32_t(roundEven(length - 0.5f));
            fraction = length - float(whole);
            if (m.ramps.active() != 0) {
                const uint32_t moved = m.ramps.advance();
                derive(moved);
                if (moved & bit(LowPass)) {
                    k.lp1 = biquads(m.lowA, m.fixedA);
                    k.lp2 = biquads(m.lowB, m.fixedB);
                }
                readControls();
            }
            // Linear steps, so that the open loop's factor is exactly 1;
            // an open loop on music, the usual case, costs one test.
            if (envelope < kOpenLevel || loopOpen < 1.0f) [[unlikely]] {
                // At 44100 Hz a tick comes every 5 samples and the step is about 0.0113, so
                // opening or closing takes about 89 ticks.
                loopOpen = envelope >= kOpenLevel ? atMost(loopOpen + m.ramps.step(), 1.0f)
                                                  : atLeast(loopOpen - m.ramps.step(), 0.0f);
                // Needed because readControls() runs on ticks with an active ramp, and there
                // before loopOpen has moved.
                loopGain = m.ramps.value(LoopGain) * loopOpen;
            }
        }
        filter(l, xl);
        filter(r, xr);
        // Path 1 takes the low-pass output, path 2 the band-pass output.
        __m128 x = _mm_setr_ps(driveGain * l.low, driveGain * l.band, driveGain * r.low, driveGain * r.band);
        // Path 1: lows cut before the low ceiling, restored after; path 2:
        // lows boosted before the high ceiling, cut after.
        x = highPass(k.hp, hp1, x);
        x = highPass(k.hp, hp2, x);
        x = lowShelf(k.pre, pre, x);
        x = clip(x, k.ceiling);
        x = lowShelf(k.post, post, x);
        x = runBiquad(k.lp2, lp2, runBiquad(k.lp1, lp1, x));
        alignas(16) float y[4];
        _mm_store_ps(y, x);
        const float mixL = y[0] + pathMix * (y[1] - y[0]);
        const float mixR = y[2] + pathMix * (y[3] - y[2]);
        lineL[writePos] = mixL;
        lineR[writePos] = mixR;
        l.feedback = readBack(lineL);
        r.feedback = readBack(lineR);
        left[i] = dry * xl + wet * mixL;
        right[i] = dry * xr + wet * mixR;
        // A non-finite sample leaves the sum non-finite for the rest of the block, which spares a
        // test per sample.
        written += mixL + mixR;
        writePos = writePos + 1 == kLineFrames ? 0 : writePos + 1;
        if (i + 1 == frames) {
            // Uses the saved inputs, as left[i] and right[i] already hold output.
            m.inL = xl;
            m.inR = xr;
        }
    }
    _mm_store_ps(stored.hp1.v, hp1);
    _mm_store_ps(stored.hp2.v, hp2);
    _mm_store_ps(stored.pre.v, pre);
    _mm_store_ps(stored.post.v, post);
    for (int32_t j = 0; j < 4; ++j) {
        _mm_store_ps(stored.lp1[j].v, lp1[j]);
        _mm_store_ps(stored.lp2[j].v, lp2[j]);
    }
    m.left = l;
    m.right = r;
    m.envelope = envelope;
    m.loopOpen = loopOpen;
    m.written = written;
    m.delayWhole = whole;
    m.delayFraction = fraction;
    m.writePos = writePos;
}

void CanyonDriveImpl::process(float* left, float* right, uint32_t frames)
{
    run(left, right, frames);
    clearIfNonFinite();
}

void CanyonDriveImpl::clearIfNonFinite()
{
    // Adding the states tests them together, since a NaN or infinity can't be summed away.
    const auto channelFinite = [](const Channel& c) { return std::isfinite(c.band + c.low + c.feedback); };
    const auto pathsFinite = [](const PathStates& p) {
        const auto biquadFinite = [](const Lanes* s, int32_t lane) {
            return std::isfinite(s[0].v[lane] + s[1].v[lane] + s[2].v[lane] + s[3].v[lane]);
        };
        for (int32_t lane = 0; lane < 4; ++lane) {
            if (!std::isfinite(p.hp1.v[lane]) || !std::isfinite(p.hp2.v[lane]) || !std::isfinite(p.pre.v[lane]) ||
                !std::isfinite(p.post.v[lane]) || !biquadFinite(p.lp1, lane) || !biquadFinite(p.lp2, lane))
                return false;
        }
        return true;
    };
    const bool finite = std::isfinite(m.written + m.envelope + m.inL + m.inR) && channelFinite(m.left) &&
                        channelFinite(m.right) && pathsFinite(m.paths);
    // Zeroed after the check has read it, so that each block's sum starts afresh and one bad block
    // doesn't condemn the next.
    m.written = 0.0f;
    recoverState(finite, [&] {
        // Settings, ramps and delay position stay, so the sound resumes with the same controls.
        m.left = Channel();
        m.right = Channel();
        m.paths = PathStates();
        m.envelope = 0.0f;
        m.inL = m.inR = 0.0f;
        for (float* line : m_lines) std::fill(line, line + kLineFrames, 0.0f);
    });
}

} // namespace Hcy::FXCORE
