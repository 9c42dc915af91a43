#include "libs/fxcore/LimiterImpl.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <xmmintrin.h>

#include "libs/gp/RegularAllocator.h"

namespace Hcy::FXCORE {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
// Beyond this the window (and the buffers, about 18 bytes per frame of it)
// would be larger than any audio rate needs.
constexpr uint32_t kLargestWindow = 1u << 24;

// 1 / x from the SSE estimate refined by one Newton step (about 23 bits).
inline float reciprocal(float x)
{
    const __m128 v = _mm_set_ss(x);
    const __m128 r = _mm_rcp_ss(v);
    return _mm_cvtss_f32(_mm_mul_ss(r, _mm_sub_ss(_mm_set_ss(2.0f), _mm_mul_ss(v, r))));
}

// Holds every sample of a block to -1.0 .. 1.0, four at a time: R is the
// peaks' average to float rounding (about 1e-7 of R), which could leave a
// sample that last bit over the ceiling. A separate pass on vector
// registers costs a fraction of what a clamp in the frame loop did.
inline void holdToCeiling(float* left, float* right, uint32_t frames)
{
    const __m128 ceiling = _mm_set1_ps(1.0f), floor = _mm_set1_ps(-1.0f);
    uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(left + i, _mm_max_ps(_mm_min_ps(l, ceiling), floor));
        _mm_storeu_ps(right + i, _mm_max_ps(_mm_min_ps(r, ceiling), floor));
    }
    for (; i < frames; ++i) {
        left[i] = std::clamp(left[i], -1.0f, 1.0f);
        right[i] = std::clamp(right[i], -1.0f, 1.0f);
    }
}

// Every sample of both buffers is +0.0 (the bit pattern 0: a -0.0 would
// leave the delay line as -0.0, which the rest step does not write).
inline bool allPositiveZero(const float* left, const float* right, uint32_t frames)
{
    uint32_t bits = 0;
    for (uint32_t i = 0; i < frames; ++i) bits |= std::bit_cast<uint32_t>(left[i]) | std::bit_cast<uint32_t>(right[i]);
    return bits == 0;
}

// Lane k of kLaneMask[k] is all ones, the other lanes zero.
alignas(16) constexpr uint32_t kLaneMask[4][4] = {
    {~0u, 0u, 0u, 0u}, {0u, ~0u, 0u, 0u}, {0u, 0u, ~0u, 0u}, {0u, 0u, 0u, ~0u}};

// The largest of a group of four, in every lane.
inline __m128 groupMaximum(__m128 group)
{
    const __m128 pairs = _mm_max_ps(group, _mm_shuffle_ps(group, group, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_max_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The tree's levels: the leaves (at least four), then each level holding the
// maxima of the groups of four below it, down to a single group. Sizes are
// multiples of four; entries past a level's real count stay at 1.0.
uint32_t treeLevels(uint32_t leaves, uint32_t* offsets, uint32_t* totalFloats)
{
    uint32_t size = std::max<uint32_t>(4, leaves);
    uint32_t offset = 0, levels = 0;
    for (;;) {
        offsets[levels++] = offset;
        offset += size;
        if (size == 4) break;
        size = std::max<uint32_t>(4, size / 4);
    }
    *totalFloats = offset;
    return levels;
}

// The half-sine weighted sum of the last N maxima advanced by one frame: x
// enters and oldest leaves; the smoothed maximum is returned. The full step
// and the rest step both run this one code, so that a rest step leaves the
// state bit for bit as the full step would.
inline float advanceWeightedSum(float x, float oldest, uint32_t window, float turnRe, float turnIm, float halfRe,
                                float halfIm, uint32_t& countdown, bool& negativeRestart, float& phasorRe,
                                float& phasorIm, float& sumRe, float& sumIm, float& nextRe, float& nextIm)
{
    if (--countdown == 0) {
        // Restart: the phasor turned by exactly pi since the last restart,
        // so it starts again at -1 or +1 instead of carrying the rounding of
        // N products on.
        countdown = window;
        phasorRe = negativeRestart ? -1.0f : 1.0f;
        phasorIm = 0.0f;
        negativeRestart = !negativeRestart;
        sumRe = nextRe;
        sumIm = nextIm;
        nextRe = nextIm = 0.0f;
    } else {
        const float re = phasorRe * turnRe - phasorIm * turnIm;
        phasorIm = phasorRe * turnIm + phasorIm * turnRe;
        phasorRe = re;
    }
    const float both = x + oldest;
    sumRe += both * phasorRe;
    sumIm += both * phasorIm;
    nextRe += x * phasorRe;
    nextIm += x * phasorIm;
    // Im(A conj(P) e^{i theta / 2}).
    const float cRe = phasorRe * halfRe + phasorIm * halfIm;
    const float cIm = phasorRe * halfIm - phasorIm * halfRe;
    return sumRe * cIm + sumIm * cRe;
}

} // namespace

LimiterImpl::~LimiterImpl() { freeBuffers(); }

void* LimiterImpl::allocateBuffers(size_t bytes) { return Hcy::GP::alignedOperatorNew(bytes); }

void LimiterImpl::freeBuffers()
{
    if (m_block) Hcy::GP::alignedOperatorDelete(m_block);
    m_block = nullptr;
    m_tree = m_ring = m_delay = nullptr;
    m_treeLevels = 0;
    m_cyclePeriod = 0;
    m_deferredFrames = 0;
}

void LimiterImpl::setSampleRate(float rate)
{
    freeBuffers();
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    const double window = std::nearbyint(double(rate) * kWindowSeconds); // ties to even
    if (window > double(kLargestWindow)) return;
    m_rate = rate;
    m_window = std::max<uint32_t>(1, uint32_t(window));
    m_length = std::bit_ceil(m_window + 1);

    m_gainFactor = float(kLn2 / std::max(0.01 * double(rate), 1.0));
    updateTimeConstants();
    const double theta = kPi / double(m_window);
    m_turnRe = float(std::cos(theta));
    m_turnIm = float(-std::sin(theta));
    m_windowScale = float(std::sin(theta / 2.0));
    m_halfRe = float(std::cos(theta / 2.0));
    m_halfIm = float(std::sin(theta / 2.0));

    uint32_t treeFloats = 0;
    m_treeLevels = treeLevels(m_length, m_levelOffset, &treeFloats);
    const uint32_t ringFloats = std::max<uint32_t>(4, m_length);
    const uint32_t delayFloats = 2 * m_length;
    const size_t bytes = sizeof(float) * (size_t(treeFloats) + ringFloats + delayFloats);
    void* block = allocateBuffers(bytes);
    if (!block) {
        m_treeLevels = 0;
        return;
    }
    m_block = block;
    m_tree = static_cast<float*>(block);
    m_ring = m_tree + treeFloats;
    m_delay = m_ring + ringFloats;
    // Frames of settled rest are counted modulo this (see catchUpRest); a
    // window too long for the count below 2^31 steps its rest as ever.
    const uint64_t period = 2ull * m_window * (uint64_t(m_window) + 1) * m_length;
    m_cyclePeriod = period < (1ull << 31) ? period : 0;
    resetState();
}

void LimiterImpl::updateTimeConstants()
{
    m_attackFactor = float(kLn2 / std::max(double(m_attack) * double(m_rate), 1.0));
    m_releaseFactor = float(kLn2 / std::max(double(m_release) * double(m_rate), 1.0));
}

void LimiterImpl::resetState()
{
    m_envelope = 0.0f;
    m_windowMaximum = 1.0f;
    m_smoothedMaximum = 0.0f;
    m_calmFrames = 0;
    if (!m_block) return;
    const uint32_t treeFloats = uint32_t(m_ring - m_tree);
    std::fill(m_tree, m_tree + treeFloats, 1.0f);
    std::fill(m_ring, m_delay, 0.0f);
    std::fill(m_delay, m_delay + 2 * m_length, 0.0f);
    m_treePosition = 0;
    m_ringIndex = 0;
    m_delayIndex = 0;
    m_sumRe = m_sumIm = m_nextRe = m_nextIm = 0.0f;
    m_phasorRe = 1.0f;
    m_phasorIm = 0.0f;
    m_countdown = 1;
    m_negativeRestart = false;
    m_quietFrames = 0;
    m_restRestarts = 0;
    m_deferredFrames = 0;
}

void LimiterImpl::setInputAttenuationDb(float dB)
{
    m_gainTarget = float(std::pow(10.0, -double(dB) / 20.0));
    if (m_activation <= 0) m_gain = m_gainTarget;
}

void LimiterImpl::setAttack(float seconds)
{
    m_attack = seconds;
    updateTimeConstants();
}

void LimiterImpl::setRelease(float seconds)
{
    m_release = seconds;
    updateTimeConstants();
}

void LimiterImpl::setReleaseFromKnob(float x)
{
    const float rest = 1.0f - x;
    setRelease(rest * rest * 0.15f + 0.05f);
}

bool LimiterImpl::isAtRest() const
{
    if (!m_block) return true;
    const uint32_t settled = 2 * m_length + m_window + 1;
    return m_restAllowed && m_quietFrames >= settled && m_windowMaximum == 1.0f && m_calmFrames == m_window &&
           m_gain > 0.0f && m_gainTarget > 0.0f;
}

void LimiterImpl::passSilence(uint32_t frames)
{
    if (!m_block) return;
    restStep(frames);
    ++m_restBlocks;
}

void LimiterImpl::process(float* left, float* right, uint32_t frames)
{
    if (!m_block) return;

    // The rest step needs the tree's leaves silent (N + 1 frames without a
    // peak), then the ring at M x s throughout and the delay line silent (L
    // frames more), and the look-ahead gain exactly 1 (N calm frames). A
    // positive input gain keeps a silent frame +0.0 through the envelope
    // stage.
    const bool silent = allPositiveZero(left, right, frames);
    const uint32_t settled = 2 * m_length + m_window + 1;
    if (silent && m_restAllowed && m_quietFrames >= settled && m_windowMaximum == 1.0f && m_calmFrames == m_window &&
        m_gain > 0.0f && m_gainTarget > 0.0f) {
        restStep(frames);
        ++m_restBlocks;
        return;
    }
    catchUpRest();
    m_quietFrames = silent ? std::min(m_quietFrames, 0xFFFFFFFFu - frames) + frames : 0;
    m_restRestarts = 0;

    const uint32_t window = m_window;
    const uint32_t ringMask = m_length - 1;
    const uint32_t delayMask = 2 * m_length - 1;
    const uint32_t delayBack = 2 * window;
    const uint32_t levels = m_treeLevels;
    float* levelStart[16];
    for (uint32_t level = 0; level < levels; ++level) levelStart[level] = m_tree + m_levelOffset[level];
    float* const ring = m_ring;
    float* const delay = m_delay;
    const float gainTarget = m_gainTarget, gainFactor = m_gainFactor;
    const float attackFactor = m_attackFactor, releaseFactor = m_releaseFactor;
    const float scale = m_windowScale;
    const float turnRe = m_turnRe, turnIm = m_turnIm, halfRe = m_halfRe, halfIm = m_halfIm;

    float gain = m_gain, envelope = m_envelope;
    float sumRe = m_sumRe, sumIm = m_sumIm, nextRe = m_nextRe, nextIm = m_nextIm;
    float phasorRe = m_phasorRe, phasorIm = m_phasorIm;
    float maximum = m_windowMaximum, smoothed = m_smoothedMaximum;
    uint32_t treePosition = m_treePosition, ringIndex = m_ringIndex, delayIndex = m_delayIndex;
    uint32_t countdown = m_countdown, calmFrames = m_calmFrames;
    bool negativeRestart = m_negativeRestart;

    for (uint32_t i = 0; i < frames; ++i) {
        // Envelope stage.
        gain += (gainTarget - gain) * gainFactor;
        const float vl = left[i] * gain, vr = right[i] * gain;
        const float peak = std::max(std::fabs(vl), std::fabs(vr));
        const float rise = peak - envelope;
        envelope += rise * (rise > 0.0f ? attackFactor : releaseFactor);
        // Below 1.0 the stage passes the frame untouched (exactly, not by a
        // reciprocal of 1.0 that is one rounding off).
        const float inverse = reciprocal(envelope);
        const float divide = envelope > 1.0f ? inverse : 1.0f;
        delay[delayIndex] = vl * divide;
        delay[delayIndex + 1] = vr * divide;
        const uint32_t readIndex = (delayIndex - delayBack) & delayMask;
        const float delayedLeft = delay[readIndex], delayedRight = delay[readIndex + 1];
        delayIndex = (delayIndex + 2) & delayMask;

        // The frame's peak into the max tree, the tree's maximum out. Each
        // group is loaded, given its new entry in a register and stored
        // whole, so the next frame's load of it is forwarded from the store.
        __m128 value = _mm_set1_ps(peak * divide);
        uint32_t position = treePosition;
        for (uint32_t level = 0; level < levels; ++level, position >>= 2) {
            float* group = levelStart[level] + (position & ~3u);
            const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(kLaneMask[position & 3u]));
            const __m128 updated = _mm_or_ps(_mm_and_ps(mask, value), _mm_andnot_ps(mask, _mm_load_ps(group)));
            _mm_store_ps(group, updated);
            value = groupMaximum(updated);
        }
        maximum = _mm_cvtss_f32(value);
        // N + 1 peaks: the frame that leaves the delay line now was written
        // N frames ago and must still count in M for every one of the N
        // terms of R; with N peaks the newest term missed it, and a click
        // towering over its window left up to a weight's worth (0.03 % at
        // 44.1 kHz) above the ceiling.
        treePosition = treePosition == window ? 0 : treePosition + 1;

        // The half-sine weighted sum of the last N maxima.
        const float x = maximum * scale;
        ring[ringIndex] = x;
        const float oldest = ring[(ringIndex - window) & ringMask];
        ringIndex = (ringIndex + 1) & ringMask;
        smoothed = advanceWeightedSum(x, oldest, window, turnRe, turnIm, halfRe, halfIm, countdown, negativeRestart,
                                      phasorRe, phasorIm, sumRe, sumIm, nextRe, nextIm);

        // Look-ahead stage.
        calmFrames = maximum == 1.0f ? calmFrames + (calmFrames < window) : 0;
        const float outputInverse = reciprocal(smoothed);
        const float outputGain = calmFrames >= window ? 1.0f : outputInverse;
        left[i] = delayedLeft * outputGain;
        right[i] = delayedRight * outputGain;
    }

    m_gain = gain;
    m_envelope = envelope;
    m_sumRe = sumRe;
    m_sumIm = sumIm;
    m_nextRe = nextRe;
    m_nextIm = nextIm;
    m_phasorRe = phasorRe;
    m_phasorIm = phasorIm;
    m_windowMaximum = maximum;
    m_smoothedMaximum = smoothed;
    m_treePosition = treePosition;
    m_ringIndex = ringIndex;
    m_delayIndex = delayIndex;
    m_countdown = countdown;
    m_calmFrames = calmFrames;
    m_negativeRestart = negativeRestart;
    holdToCeiling(left, right, frames);
}

void LimiterImpl::restStep(uint32_t frames)
{
    // Settled: the glides at their fixed points and the sums on their
    // cycle. What moves then (positions, sums, phasor, smoothed maximum)
    // repeats exactly every P frames and is read by nothing until the next
    // full step or observer, so a block only counts its frames; the count is
    // stepped once when they are read (see catchUpRest). An idle program's
    // limiters then cost a few additions a block.
    if (m_window > 0 && m_restRestarts >= 2 && m_cyclePeriod > 0 && glidesSettled()) {
        m_deferredFrames = uint32_t((uint64_t(m_deferredFrames) + frames) % m_cyclePeriod);
        m_skippedWindows += frames / m_window;
        ++m_settledBlocks;
        m_delayIndex = (m_delayIndex + 2 * frames) & (2 * m_length - 1);
        m_quietFrames = std::min(m_quietFrames, 0xFFFFFFFFu - frames) + frames;
        return;
    }
    catchUpRest();

    // The full step's operations on what changes; see process for each.
    // The tree's leaves get 0.0 (no peak, whatever the divisor), which they
    // hold, so M stays 1.0; the ring gets M x s, which it holds; the delay
    // line gets +0.0, which it holds, and gives +0.0, which a gain of exactly
    // 1 leaves as it is in the block, already silent.
    //
    // On the sums' cycle: with the ring holding x throughout, the sums of
    // the window since the second restart at rest are the window's before,
    // negated (each restart starts the phasor at the other sign and the
    // sums at the last window's, and negation is exact in every product and
    // sum). So N frames negate phasor and sums and flip the restart's sign;
    // the smoothed maximum, a product of two negated factors, repeats. The
    // glides depend on nothing else and take their own steps (none once
    // both are at their fixed points); only the rest
    // of the block modulo N is stepped whole.
    const uint32_t window = m_window;
    uint32_t stepped = frames;
    if (window > 0 && m_restRestarts >= 2) {
        stepped = frames % window;
        const uint32_t skipped = frames - stepped;
        skipRestWindows(skipped);
        // Settled when a step gives each its own value again (under flush to
        // zero the envelope stops where its decrement would be subnormal).
        if (!glidesSettled()) stepGlides(skipped);
        else ++m_settledBlocks;
        m_skippedWindows += skipped / window;
    }
    stepGlides(stepped);
    if (m_calmFrames < window) m_calmFrames = uint32_t(std::min<uint64_t>(uint64_t(m_calmFrames) + stepped, window));
    m_restRestarts = std::min(2u, m_restRestarts + stepRestSums(stepped));
    m_delayIndex = (m_delayIndex + 2 * frames) & (2 * m_length - 1);
    m_quietFrames = std::min(m_quietFrames, 0xFFFFFFFFu - frames) + frames;
}

// Whole windows of rest (a multiple of N frames): an odd count negates the
// sums (see restStep), the positions move on modulo their lengths.
void LimiterImpl::skipRestWindows(uint32_t frames) const
{
    if ((frames / m_window) & 1u) negateWindow();
    m_treePosition = uint32_t((uint64_t(m_treePosition) + frames) % (uint64_t(m_window) + 1));
    m_ringIndex = (m_ringIndex + frames) & (m_length - 1);
}

// The gain and envelope over `frames` frames of silence, step by step.
void LimiterImpl::stepGlides(uint32_t frames)
{
    const float gainTarget = m_gainTarget, gainFactor = m_gainFactor;
    const float attackFactor = m_attackFactor, releaseFactor = m_releaseFactor;
    float gain = m_gain, envelope = m_envelope;
    for (uint32_t i = 0; i < frames; ++i) {
        gain += (gainTarget - gain) * gainFactor;
        const float rise = 0.0f - envelope;
        envelope += rise * (rise > 0.0f ? attackFactor : releaseFactor);
    }
    m_gain = gain;
    m_envelope = envelope;
}

// The positions, sums, phasor and smoothed maximum over `frames` frames of
// rest, step by step; how many of them restarted the sums (up to 2: a
// restart leaves the countdown at N, which no other frame does).
uint32_t LimiterImpl::stepRestSums(uint32_t frames) const
{
    const uint32_t window = m_window;
    const uint32_t ringMask = m_length - 1;
    const float turnRe = m_turnRe, turnIm = m_turnIm, halfRe = m_halfRe, halfIm = m_halfIm;
    const float x = m_windowMaximum * m_windowScale;
    const float* const ring = m_ring;
    float sumRe = m_sumRe, sumIm = m_sumIm, nextRe = m_nextRe, nextIm = m_nextIm;
    float phasorRe = m_phasorRe, phasorIm = m_phasorIm;
    float smoothed = m_smoothedMaximum;
    uint32_t treePosition = m_treePosition, ringIndex = m_ringIndex;
    uint32_t countdown = m_countdown;
    bool negativeRestart = m_negativeRestart;
    uint32_t restarts = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        treePosition = treePosition == window ? 0 : treePosition + 1;
        const float oldest = ring[(ringIndex - window) & ringMask];
        ringIndex = (ringIndex + 1) & ringMask;
        smoothed = advanceWeightedSum(x, oldest, window, turnRe, turnIm, halfRe, halfIm, countdown, negativeRestart,
                                      phasorRe, phasorIm, sumRe, sumIm, nextRe, nextIm);
        restarts += countdown == window && restarts < 2;
    }
    m_sumRe = sumRe;
    m_sumIm = sumIm;
    m_nextRe = nextRe;
    m_nextIm = nextIm;
    m_phasorRe = phasorRe;
    m_phasorIm = phasorIm;
    m_smoothedMaximum = smoothed;
    m_treePosition = treePosition;
    m_ringIndex = ringIndex;
    m_countdown = countdown;
    m_negativeRestart = negativeRestart;
    return restarts;
}

bool LimiterImpl::glidesSettled() const
{
    const float nextGain = m_gain + (m_gainTarget - m_gain) * m_gainFactor;
    const float rise = 0.0f - m_envelope;
    const float nextEnvelope = m_envelope + rise * (rise > 0.0f ? m_attackFactor : m_releaseFactor);
    return nextGain == m_gain && nextEnvelope == m_envelope;
}

// One window of silence: the phasor and both sums negated, the restart's
// sign flipped (see restStep).
void LimiterImpl::negateWindow() const
{
    m_phasorRe = -m_phasorRe;
    m_phasorIm = -m_phasorIm;
    m_sumRe = -m_sumRe;
    m_sumIm = -m_sumIm;
    m_nextRe = -m_nextRe;
    m_nextIm = -m_nextIm;
    m_negativeRestart = !m_negativeRestart;
}

void LimiterImpl::catchUpRest() const
{
    if (m_deferredFrames == 0) return;
    // The counted frames of settled rest: whole windows skipped as restStep
    // skips them, the rest modulo N stepped frame by frame. The glides were
    // at their fixed points throughout and are not stepped (a setting
    // changed since applies from the next block on).
    const uint32_t frames = m_deferredFrames;
    m_deferredFrames = 0;
    const uint32_t stepped = frames % m_window;
    skipRestWindows(frames - stepped);
    stepRestSums(stepped);
}

} // namespace Hcy::FXCORE
