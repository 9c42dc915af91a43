#include "Base/Audio/Streams/ScaleFreqData.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace {

// Weight polynomials of the interpolator, lane k = 0 .. 3. The newest four
// samples take ((((P5 u + P4) u + P3) u + P2) u + P1) u + P0, the older four
// u (((((Q5 u + Q4) u + Q3) u + Q2) u + Q1)).
alignas(16) constexpr float kP5[4] = {0.0209644325f, -0.14338401f, 0.372034907f, -0.618311226f};
alignas(16) constexpr float kP4[4] = {-0.0291231107f, 0.333310604f, -0.955683768f, 1.57484603f};
alignas(16) constexpr float kP3[4] = {-0.0316423029f, -0.0795627534f, 0.190996706f, -0.0835108012f};
alignas(16) constexpr float kP2[4] = {0.0673809201f, -0.2948502f, 1.18140459f, -1.87302399f};
alignas(16) constexpr float kP1[4] = {-0.027579939f, 0.184486359f, -0.788752437f, 0.0f};
alignas(16) constexpr float kP0[4] = {0.0f, 0.0f, 0.0f, 1.0f};
alignas(16) constexpr float kQ5[4] = {0.618311226f, -0.372034907f, 0.14338401f, -0.0209644325f};
alignas(16) constexpr float kQ4[4] = {-1.51671004f, 0.904490769f, -0.383609444f, 0.0756990463f};
alignas(16) constexpr float kQ3[4] = {-0.0327611081f, -0.0886107683f, 0.180160433f, -0.061509572f};
alignas(16) constexpr float kQ2[4] = {1.14240754f, -0.259358764f, 0.0324850604f, 0.00735966209f};
alignas(16) constexpr float kQ1[4] = {0.788752437f, -0.184486359f, 0.027579939f, -0.000584707654f};

constexpr float kPhaseScale = 1.0f / 65536.0f;

inline uint32_t saturate(uint64_t v)
{
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(v);
}

struct Weights {
    __m128 newer;
    __m128 older;
};

// The weights at u, which every lane of x holds.
inline Weights weightsAt(__m128 x)
{
    __m128 w = _mm_load_ps(kP5);
    w = _mm_add_ps(_mm_mul_ps(w, x), _mm_load_ps(kP4));
    w = _mm_add_ps(_mm_mul_ps(w, x), _mm_load_ps(kP3));
    w = _mm_add_ps(_mm_mul_ps(w, x), _mm_load_ps(kP2));
    w = _mm_add_ps(_mm_mul_ps(w, x), _mm_load_ps(kP1));
    w = _mm_add_ps(_mm_mul_ps(w, x), _mm_load_ps(kP0));
    __m128 v = _mm_load_ps(kQ5);
    v = _mm_add_ps(_mm_mul_ps(v, x), _mm_load_ps(kQ4));
    v = _mm_add_ps(_mm_mul_ps(v, x), _mm_load_ps(kQ3));
    v = _mm_add_ps(_mm_mul_ps(v, x), _mm_load_ps(kQ2));
    v = _mm_add_ps(_mm_mul_ps(v, x), _mm_load_ps(kQ1));
    v = _mm_mul_ps(v, x);
    return {w, v};
}

inline Weights weightsAt(float u) { return weightsAt(_mm_set1_ps(u)); }

// One sample enters as the newest; the oldest of the eight drops out.
// newer = (x0 x1 x2 x3), older = (x4 x5 x6 x7), lane 0 first.
inline void shiftIn(__m128& newer, __m128& older, float sample)
{
    const __m128i n = _mm_castps_si128(newer);
    older = _mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(_mm_castps_si128(older), 4), _mm_srli_si128(n, 12)));
    newer = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(n, 4)), _mm_set_ss(sample));
}

} // namespace

void ScaleFreqData::reset()
{
    m_step = kUnity;
    clearHistory();
}

void ScaleFreqData::clearHistory()
{
    m_phase = 0;
    std::memset(m_history, 0, sizeof m_history);
}

void ScaleFreqData::setStep(uint32_t step)
{
    m_step = step < 1 ? 1 : step > kMaxStep ? kMaxStep : step;
}

void ScaleFreqData::setStepFromRatio(double ratio)
{
    const double fixed = ratio * 65536.0;
    // Written so that NaN takes the first branch.
    if (!(fixed >= 1.0)) m_step = 1;
    else if (fixed >= double(kMaxStep)) m_step = kMaxStep;
    else m_step = uint32_t(fixed);
}

uint32_t ScaleFreqData::inputFramesFor(uint32_t outputFrames) const
{
    // Every output step adds `step` to the phase and carries whole frames
    // out of it: after n steps the carries sum to (phase + n step) >> 16.
    return saturate((uint64_t(m_phase) + uint64_t(outputFrames) * m_step) >> 16);
}

uint32_t ScaleFreqData::outputFramesFor(uint32_t inputFrames) const
{
    // The first n >= 1 with (phase + n step) >> 16 >= a, less one when the
    // carries overshoot a. (phase + n step) >> 16 >= a  <=>  n step >= a 65536 - phase.
    const uint64_t need = uint64_t(inputFrames) << 16;
    uint64_t n = 1;
    if (need > m_phase) {
        const uint64_t rest = need - m_phase;
        n = (rest + m_step - 1) / m_step;
        if (n < 1) n = 1;
    }
    const uint64_t carried = (uint64_t(m_phase) + n * m_step) >> 16;
    if (carried > inputFrames) --n;
    return saturate(n);
}

void ScaleFreqData::weights(float u, float out[8])
{
    const Weights w = weightsAt(u);
    _mm_storeu_ps(out, w.newer);
    _mm_storeu_ps(out + 4, w.older);
}

void ScaleFreqData::run(const float* inLeft, ScaleFreqData& left, const float* inRight, ScaleFreqData& right,
                        float* outLeft, float* outRight, uint32_t count, uint32_t& inputIndex)
{
    __m128 newerL = _mm_load_ps(left.m_history), olderL = _mm_load_ps(left.m_history + 4);
    __m128 newerR = _mm_load_ps(right.m_history), olderR = _mm_load_ps(right.m_history + 4);
    uint32_t phase = left.m_phase;
    const uint32_t step = left.m_step;
    uint32_t in = inputIndex;
    if (step == kUnity && phase == 0) {
        // One frame per frame on the frame grid: every output is the fifth
        // newest sample (u = 1), the input four frames late. Copied as such.
        alignas(16) float history[2][8];
        _mm_store_ps(history[0], newerL);
        _mm_store_ps(history[0] + 4, olderL);
        _mm_store_ps(history[1], newerR);
        _mm_store_ps(history[1] + 4, olderR);
        const float* inputs[2] = {inLeft + in, inRight + in};
        float* outputs[2] = {outLeft, outRight};
        for (int c = 0; c < 2; ++c) {
            const float* x = inputs[c];
            float* y = outputs[c];
            const uint32_t early = count < 4 ? count : 4;
            for (uint32_t i = 0; i < early; ++i) y[i] = history[c][3 - i];
            if (count > 4) std::memcpy(y + 4, x, (count - 4) * sizeof(float));
            // The eight newest samples, newest first.
            float next[8];
            for (uint32_t k = 0; k < 8; ++k) next[k] = k < count ? x[count - 1 - k] : history[c][k - count];
            std::memcpy(c == 0 ? left.m_history : right.m_history, next, sizeof(next));
        }
        left.m_phase = 0;
        right.m_phase = 0;
        inputIndex = in + count;
        return;
    }
    // Moves the read position on by one output frame, shifting in the input
    // frames it passes; returns the phase the frame is read at.
    auto advance = [&]() {
        phase += step;
        while (phase > kFractionMask) {
            phase -= kUnity;
            shiftIn(newerL, olderL, inLeft[in]);
            shiftIn(newerR, olderR, inRight[in]);
            ++in;
        }
        return phase;
    };
    // The products of both channels of one frame, lane k = tap k plus tap
    // k + 4; the frame's sample is (lane 0 + lane 2) + (lane 1 + lane 3).
    struct Products {
        __m128 left;
        __m128 right;
    };
    auto products = [&](const Weights& w) {
        return Products{_mm_add_ps(_mm_mul_ps(w.newer, newerL), _mm_mul_ps(w.older, olderL)),
                        _mm_add_ps(_mm_mul_ps(w.newer, newerR), _mm_mul_ps(w.older, olderR))};
    };
    // The weights' positions u of the next four frames, lane j for frame j:
    // the phase plus one to four steps, fraction only, worked out ahead of
    // the input the frames consume. The fractions stay below 65536, so the
    // 32-bit integer conversion is exact, and u is the same value the
    // scalar 1 - phase / 65536 gives.
    const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(kPhaseScale);
    const int32_t stepFraction = int32_t(step & kFractionMask);
    const __m128i stepsAhead = _mm_setr_epi32(stepFraction, 2 * stepFraction, 3 * stepFraction, 4 * stepFraction);
    const __m128i fraction = _mm_set1_epi32(int32_t(kFractionMask));
    auto positionsAhead = [&]() {
        const __m128i ahead = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(int32_t(phase)), stepsAhead), fraction);
        return _mm_sub_ps(one, _mm_mul_ps(_mm_cvtepi32_ps(ahead), scale));
    };
    // A step whose fraction is a whole number of quarter frames returns to
    // the same phase every four frames: the weights of the four frames of a
    // group are worked out once per call. That holds for whole steps (1.0 is
    // key lock's usual resample ratio) and for 0.5 and 0.25, a 22.05 or
    // 11.025 kHz source on a 44.1 kHz card, 24 or 12 kHz on 48 kHz.
    const bool cycles = (stepFraction & 0x3FFF) == 0;
    // The weights of the next four frames, from their positions.
    auto weightsAhead = [&](Weights (&w)[4]) {
        const __m128 u = positionsAhead();
        w[0] = weightsAt(_mm_shuffle_ps(u, u, _MM_SHUFFLE(0, 0, 0, 0)));
        w[1] = weightsAt(_mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1)));
        w[2] = weightsAt(_mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 2, 2, 2)));
        w[3] = weightsAt(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 3, 3)));
    };
    Weights cycle[4];
    if (cycles) weightsAhead(cycle);
    uint32_t i = 0;
    // Four frames at a time: their four phases become the weights' position
    // u in one vector operation, and their products are added up across
    // lanes together (one transpose per channel for four frames in place of
    // a shuffle chain per frame), stored as four samples per channel. The
    // additions are the same, in the same order, as frame by frame.
    for (; i + 4 <= count; i += 4) {
        Weights fresh[4];
        if (!cycles) weightsAhead(fresh);
        const Weights* w = cycles ? cycle : fresh;
        Products p[4];
        for (uint32_t j = 0; j < 4; ++j) {
            advance();
            p[j] = products(w[j]);
        }
        // (a0 a1 a2 a3) ... (d0 d1 d2 d3) to (a0+a2 + a1+a3, b.., c.., d..).
        auto sums = [](__m128 a, __m128 b, __m128 c, __m128 d) {
            const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b)); // a02 b02 a13 b13
            const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d)); // c02 d02 c13 d13
            return _mm_add_ps(_mm_movelh_ps(ab, cd), _mm_movehl_ps(cd, ab));
        };
        _mm_storeu_ps(outLeft + i, sums(p[0].left, p[1].left, p[2].left, p[3].left));
        _mm_storeu_ps(outRight + i, sums(p[0].right, p[1].right, p[2].right, p[3].right));
    }
    // The last frames of a count that is not a multiple of four, one by one.
    for (uint32_t j = 0; i < count; ++i, ++j) {
        const uint32_t at = advance();
        const Products q = products(cycles ? cycle[j] : weightsAt(1.0f - float(at) * kPhaseScale));
        // (L0+L2, R0+R2, L1+L3, R1+R3), then lanes 0 and 1 plus lanes 2 and 3.
        const __m128 pairs = _mm_add_ps(_mm_unpacklo_ps(q.left, q.right), _mm_unpackhi_ps(q.left, q.right));
        const __m128 total = _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs));
        outLeft[i] = _mm_cvtss_f32(total);
        outRight[i] = _mm_cvtss_f32(_mm_shuffle_ps(total, total, 1));
    }
    _mm_store_ps(left.m_history, newerL);
    _mm_store_ps(left.m_history + 4, olderL);
    _mm_store_ps(right.m_history, newerR);
    _mm_store_ps(right.m_history + 4, olderR);
    left.m_phase = phase;
    right.m_phase = phase;
    inputIndex = in;
}
