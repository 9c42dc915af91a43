#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the undefined pass-through lanes of the unmasked AVX-512
// intrinsics for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::atomic<int32_t> g_widestStep{16};

// A pixel's red and blue, and its alpha and green, each pair in the two
// 32-bit halves of a 64-bit word: room for the products of the blend below.
inline uint64_t lanesRB(uint32_t p) { return uint64_t(p & 0xFFu) | (uint64_t(p & 0xFF0000u) << 16); }
inline uint64_t lanesAG(uint32_t p) { return uint64_t((p >> 8) & 0xFFu) | (uint64_t((p >> 8) & 0xFF0000u) << 16); }

// a + floor((b - a) x w / 65536) per lane, written as the non-negative
// floor((a x (65536 - w) + b x w) / 65536), which is the same number; no
// lane's sum reaches 2^24, so the lanes never carry into each other.
inline uint64_t blend(uint64_t a, uint64_t b, uint64_t w)
{
    return ((a * (65536 - w) + b * w) >> 16) & 0x000000FF000000FFull;
}

inline uint32_t compose(uint64_t rb, uint64_t ag)
{
    return uint32_t(rb & 0xFF) | uint32_t((rb >> 16) & 0xFF0000) | uint32_t(ag & 0xFF) << 8 |
           uint32_t((ag >> 32) & 0xFF) << 24;
}

inline uint32_t bilinear(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint64_t fx, uint64_t fy)
{
    const uint64_t rb = blend(blend(lanesRB(p00), lanesRB(p10), fx), blend(lanesRB(p01), lanesRB(p11), fx), fy);
    const uint64_t ag = blend(blend(lanesAG(p00), lanesAG(p10), fx), blend(lanesAG(p01), lanesAG(p11), fx), fy);
    return compose(rb, ag);
}

// A 16.16 step per destination pixel. A tiny scale gives steps beyond what
// a float converts to an integer; past 2^40 one step crosses any picture
// anyway, and the products below stay within 64 bits.
int64_t fixedStep(float step)
{
    constexpr float kLimit = 1099511627776.0f; // 2^40
    if (std::isnan(step)) return 0;
    return int64_t(std::clamp(step, -kLimit, kLimit));
}

struct Span {
    int64_t from, to; // [from, to); empty when from >= to
};

// The first column x of [0, count] where base + x x step >= threshold, for
// a step above 0 (count when there is none): estimated through the step's
// reciprocal, then put right exactly (a row costs no integer division).
int64_t firstAtLeast(int64_t base, int64_t step, double inverse, int64_t threshold, int64_t count)
{
    // Truncated rather than rounded up (std::ceil is a library call without
    // SSE4.1): at most one column short, which the loops below put right.
    const double estimate = double(threshold - base) * inverse;
    int64_t x = estimate <= 0.0 ? 0 : estimate >= double(count) ? count : int64_t(estimate);
    while (x > 0 && base + (x - 1) * step >= threshold) --x;
    while (x < count && base + x * step < threshold) ++x;
    return x;
}

// The columns x of [0, count) where lo <= base + x x step < hi: one run, as
// the coordinate is linear along a row. `inverse` is 1 / |step|.
Span spanWhere(int64_t base, int64_t step, double inverse, int64_t lo, int64_t hi, int64_t count)
{
    if (step == 0) return base < lo || base >= hi ? Span{0, 0} : Span{0, count};
    // Falling: lo <= f < hi is 1 - hi <= -f < 1 - lo, and -f rises.
    if (step < 0) return spanWhere(-base, -step, inverse, 1 - hi, 1 - lo, count);
    return Span{firstAtLeast(base, step, inverse, lo, count), firstAtLeast(base, step, inverse, hi, count)};
}

Span intersect(Span a, Span b) { return Span{std::max(a.from, b.from), std::min(a.to, b.to)}; }

#if defined(__SSE2__)

// floor(d x w / 65536) in 16-bit lanes, d within -255..255 and w the 16-bit
// fraction. The signed multiply reads a fraction of 32768 or more as
// w - 65536, which takes d too much off; the fraction's top bit (the
// arithmetic shift `high`) puts it back. Exactly the scalar blend.
inline __m128i scaleByFraction(__m128i d, __m128i w, __m128i high)
{
    return _mm_add_epi16(_mm_mulhi_epi16(d, w), _mm_and_si128(d, high));
}

inline __m128i lerp(__m128i a, __m128i b, __m128i w, __m128i high)
{
    return _mm_add_epi16(a, scaleByFraction(_mm_sub_epi16(b, a), w, high));
}

// Two pixels from their top-left neighbours q and r (the neighbours right
// of and below each are the source's), channels in 16-bit lanes.
inline __m128i twoPixels(const uint32_t* q, const uint32_t* r, size_t stride, __m128i fx, __m128i fy)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)));
    const __m128i bottom = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + stride)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + stride)));
    const __m128i fxHigh = _mm_srai_epi16(fx, 15), fyHigh = _mm_srai_epi16(fy, 15);
    // Left neighbours of both pixels in the low half of each row, right ones
    // in the high half.
    const __m128i upper = lerp(_mm_unpacklo_epi8(top, zero), _mm_unpackhi_epi8(top, zero), fx, fxHigh);
    const __m128i lower = lerp(_mm_unpacklo_epi8(bottom, zero), _mm_unpackhi_epi8(bottom, zero), fx, fxHigh);
    return lerp(upper, lower, fy, fyHigh);
}

// The fractions of two neighbouring pixels, each in the four lanes of its
// channels.
inline __m128i fractionPair(int64_t first, int64_t step)
{
    const auto f0 = int16_t(uint16_t(uint64_t(first) & 0xffff));
    const auto f1 = int16_t(uint16_t(uint64_t(first + step) & 0xffff));
    return _mm_set_epi16(f1, f1, f1, f1, f0, f0, f0, f0);
}

#endif

// One pixel from its four neighbours, the same blend as the scalar one:
// both rows' horizontal blends in one register, then the vertical one.
inline uint32_t onePixel(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int64_t u, int64_t v)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_setr_epi32(int32_t(p00), int32_t(p01), int32_t(p10), int32_t(p11));
    const __m128i fx = _mm_set1_epi16(int16_t(uint16_t(uint64_t(u) & 0xffff)));
    const __m128i fy = _mm_set1_epi16(int16_t(uint16_t(uint64_t(v) & 0xffff)));
    // upper row in the low four lanes, lower row in the high four
    const __m128i rows =
        lerp(_mm_unpacklo_epi8(all, zero), _mm_unpackhi_epi8(all, zero), fx, _mm_srai_epi16(fx, 15));
    const __m128i result = lerp(rows, _mm_srli_si128(rows, 8), fy, _mm_srai_epi16(fy, 15));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(result, result)));
#else
    return bilinear(p00, p10, p01, p11, uint64_t(u & 0xffff), uint64_t(v & 0xffff));
#endif
}

// Pixels near the source's edges: a neighbour outside the source is the
// pixel the destination holds, so the edges blend into it.
void borderRun(uint32_t* out, const Hcy::UIA::Picture& source, int64_t u, int64_t v, int64_t c, int64_t s, Span span)
{
    const int64_t sw = source.width(), sh = source.height();
    u += span.from * c;
    v += span.from * s;
    for (int64_t x = span.from; x < span.to; ++x, u += c, v += s) {
        const int64_t xi = u >> 16, yi = v >> 16;
        const uint32_t current = out[x];
        const auto at = [&](int64_t px, int64_t py) {
            return px < 0 || py < 0 || px >= sw || py >= sh ? current : source.pixel(int32_t(px), int32_t(py));
        };
        out[x] = onePixel(at(xi, yi), at(xi + 1, yi), at(xi, yi + 1), at(xi + 1, yi + 1), u, v);
    }
}

#if defined(__x86_64__)

// The same blend as above, eight pixels at a time in 256-bit registers, for
// processors with AVX2 (asked at run time; the SSE2 path is the baseline).
// `high` is all ones where the fraction's top bit is set: there a + d is b.
__attribute__((target("avx2"))) inline __m256i lerp256(__m256i a, __m256i b, __m256i w, __m256i high)
{
    return _mm256_add_epi16(_mm256_blendv_epi8(a, b, high), _mm256_mulhi_epi16(_mm256_sub_epi16(b, a), w));
}

// Pixels k and k + 1 of a half from their neighbours' rows: each 64-bit
// load holds a pixel's left and right neighbour.
__attribute__((target("avx2"))) inline __m256i rowPairs(const uint32_t* q0, const uint32_t* q1, const uint32_t* q4,
                                                       const uint32_t* q5)
{
    const __m128i low = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0))), reinterpret_cast<const double*>(q1)));
    const __m128i high = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q4))), reinterpret_cast<const double*>(q5)));
    // left k, right k, left k + 1, right k + 1 -> left k, left k + 1,
    // right k, right k + 1
    const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9, 10,
                                           11, 4, 5, 6, 7, 12, 13, 14, 15);
    return _mm256_shuffle_epi8(_mm256_setr_m128i(low, high), order);
}

// Pixels 0, 1 | 4, 5 (or 2, 3 | 6, 7) of eight: channels in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i fourPixels(__m256i top, __m256i bottom, __m256i fx, __m256i fy)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fxHigh = _mm256_srai_epi16(fx, 15), fyHigh = _mm256_srai_epi16(fy, 15);
    const __m256i upper = lerp256(_mm256_unpacklo_epi8(top, zero), _mm256_unpackhi_epi8(top, zero), fx, fxHigh);
    const __m256i lower =
        lerp256(_mm256_unpacklo_epi8(bottom, zero), _mm256_unpackhi_epi8(bottom, zero), fx, fxHigh);
    return lerp256(upper, lower, fy, fyHigh);
}

// Coordinates first + k x step of eight pixels. Inside the source every
// coordinate lies in 0 .. 2^31, so 32-bit lanes hold them; they wrap only
// past the run, where nothing is read.
__attribute__((target("avx2"))) inline __m256i coordinateLanes(int64_t first, int64_t step)
{
    return _mm256_add_epi32(_mm256_set1_epi32(int32_t(uint32_t(uint64_t(first)))),
                            _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(uint32_t(uint64_t(step)))),
                                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Eight pixels at a time while eight remain; the column after them.
__attribute__((target("avx2"))) int64_t insideRunAvx2(uint32_t* out, const uint32_t* pixels, int64_t sw, int64_t u,
                                                      int64_t v, int64_t c, int64_t s, int64_t from, int64_t to)
{
    int64_t x = from;
    if (to - x < 8) return x;
    __m256i U = coordinateLanes(u, c), V = coordinateLanes(v, s);
    const __m256i dU = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(8 * c)))),
                  dV = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(8 * s))));
    const __m256i width = _mm256_set1_epi32(int32_t(sw));
    // Each pixel's fractions (the low 16 bits of its coordinates) in the
    // four lanes of its channels: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i low = _mm256_set1_epi32(0xffff);
    const __m256i fu = _mm256_and_si256(U, low), fv = _mm256_and_si256(V, low);
    const __m256i fu2 = _mm256_or_si256(fu, _mm256_slli_epi32(fu, 16)), fv2 = _mm256_or_si256(fv, _mm256_slli_epi32(fv, 16));
    __m256i fxA = _mm256_unpacklo_epi32(fu2, fu2), fxB = _mm256_unpackhi_epi32(fu2, fu2);
    __m256i fyA = _mm256_unpacklo_epi32(fv2, fv2), fyB = _mm256_unpackhi_epi32(fv2, fv2);
    const __m256i du = _mm256_set1_epi16(int16_t(uint16_t(uint64_t(8 * c) & 0xffff)));
    const __m256i dv = _mm256_set1_epi16(int16_t(uint16_t(uint64_t(8 * s) & 0xffff)));
    alignas(32) int32_t at[8];
    const uint32_t* below = pixels + sw;
    for (; x + 8 <= to; x += 8) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                           _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(V, 16), width), _mm256_srli_epi32(U, 16)));
        U = _mm256_add_epi32(U, dU);
        V = _mm256_add_epi32(V, dV);
        const __m256i topA = rowPairs(pixels + at[0], pixels + at[1], pixels + at[4], pixels + at[5]);
        const __m256i topB = rowPairs(pixels + at[2], pixels + at[3], pixels + at[6], pixels + at[7]);
        const __m256i bottomA = rowPairs(below + at[0], below + at[1], below + at[4], below + at[5]);
        const __m256i bottomB = rowPairs(below + at[2], below + at[3], below + at[6], below + at[7]);
        const __m256i a = fourPixels(topA, bottomA, fxA, fyA);
        const __m256i b = fourPixels(topB, bottomB, fxB, fyB);
        // Per half: pixels 0, 1 then 2, 3 (4, 5 then 6, 7): in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(a, b));
        fxA = _mm256_add_epi16(fxA, du);
        fxB = _mm256_add_epi16(fxB, du);
        fyA = _mm256_add_epi16(fyA, dv);
        fyB = _mm256_add_epi16(fyB, dv);
    }
    return x;
}

// Sixteen pixels at a time in 512-bit registers where the processor has
// AVX-512 with byte and word lanes: the same lanes as the eight-pixel step,
// four 128-bit quarters instead of two.
// Where the fraction's top bit is set, a + d is b: the mask picks b.
__attribute__((target("avx512f,avx512bw"))) inline __m512i lerp512(__m512i a, __m512i b, __m512i w, __mmask32 high)
{
    return _mm512_add_epi16(_mm512_mask_blend_epi16(high, a, b), _mm512_mulhi_epi16(_mm512_sub_epi16(b, a), w));
}

// Pixels k, k + 1 | k + 4, k + 5 (k + 8, ... in the high half): per pixel
// a 64-bit word of its left and right neighbour in one row. Each word is
// broadcast straight from memory (a load, no shuffle) and blended into its
// lane, which any vector pipe does: the shuffle pipes stay free for the
// byte shuffles of the blend below.
__attribute__((target("avx2"))) inline __m256i wordEverywhere(const uint32_t* base, int32_t index)
{
    return _mm256_set1_epi64x(*reinterpret_cast<const long long*>(base + index));
}

__attribute__((target("avx2"))) inline __m256i neighbourQuad(const uint32_t* base, const int32_t* at, int k)
{
    const __m256i low = _mm256_blend_epi32(wordEverywhere(base, at[k]), wordEverywhere(base, at[k + 1]), 0x0C);
    const __m256i high = _mm256_blend_epi32(wordEverywhere(base, at[k + 4]), wordEverywhere(base, at[k + 5]), 0xC0);
    return _mm256_blend_epi32(low, high, 0xF0);
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i neighbourWords(const uint32_t* base, const int32_t* at,
                                                                         int k)
{
    return _mm512_inserti64x4(_mm512_castsi256_si512(neighbourQuad(base, at, k)), neighbourQuad(base, at, k + 8), 1);
}

// Two pixels per 128-bit quarter from the 64-bit words holding each one's
// left and right neighbour in the upper and lower row.
__attribute__((target("avx512f,avx512bw"))) inline __m512i eightPixels(__m512i top, __m512i bottom, __m512i fx,
                                                                      __m512i fy, __m512i lefts, __m512i rights)
{
    const __mmask32 fxHigh = _mm512_movepi16_mask(fx), fyHigh = _mm512_movepi16_mask(fy);
    const __m512i upper =
        lerp512(_mm512_shuffle_epi8(top, lefts), _mm512_shuffle_epi8(top, rights), fx, fxHigh);
    const __m512i lower =
        lerp512(_mm512_shuffle_epi8(bottom, lefts), _mm512_shuffle_epi8(bottom, rights), fx, fxHigh);
    return lerp512(upper, lower, fy, fyHigh);
}

// The source index of each of sixteen pixels, `remaining` of them in the
// run: lanes past the run take the run's last pixel again (inside the
// source), and only the run is stored.
__attribute__((target("avx512f,avx512bw"))) inline void sourceIndices(int32_t* at, __m512i U, __m512i V, __m512i width,
                                                                     int64_t remaining)
{
    if (remaining < 16) {
        const __mmask16 keep = __mmask16((1u << unsigned(remaining)) - 1u);
        const __m512i last = _mm512_set1_epi32(int32_t(remaining - 1));
        U = _mm512_mask_blend_epi32(keep, _mm512_permutexvar_epi32(last, U), U);
        V = _mm512_mask_blend_epi32(keep, _mm512_permutexvar_epi32(last, V), V);
    }
    const __m512i rows = _mm512_mullo_epi32(_mm512_srli_epi32(V, 16), width);
    _mm512_store_si512(at, _mm512_add_epi32(rows, _mm512_srli_epi32(U, 16)));
}

// The lanes of a run of steps: the sixteen pixels' coordinates, their
// fractions as the blend wants them, and what each step adds.
struct TurnLanes {
    __m512i U, V, fxA, fxB, fyA, fyB;
    __m512i dU, dV, du, dv, width, lefts, rights;
    const uint32_t* pixels;
    const uint32_t* below;
};

// Sixteen pixels in order from their indices and fractions.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i sixteenPixels(const TurnLanes& l,
                                                                                      const int32_t* at)
{
    const __m512i topA = neighbourWords(l.pixels, at, 0), bottomA = neighbourWords(l.below, at, 0);
    const __m512i topB = neighbourWords(l.pixels, at, 2), bottomB = neighbourWords(l.below, at, 2);
    const __m512i a = eightPixels(topA, bottomA, l.fxA, l.fyA, l.lefts, l.rights);
    const __m512i b = eightPixels(topB, bottomB, l.fxB, l.fyB, l.lefts, l.rights);
    return _mm512_packus_epi16(a, b);
}

// A whole step at `out`: the indices of the step after it (`remaining`
// pixels from there on) written to `ahead`, the sixteen pixels of the
// indices at `at` stored, the lanes moved on by sixteen pixels.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void wholeStep(TurnLanes& l, uint32_t* out,
                                                                                const int32_t* at, int32_t* ahead,
                                                                                int64_t remaining)
{
    l.U = _mm512_add_epi32(l.U, l.dU);
    l.V = _mm512_add_epi32(l.V, l.dV);
    sourceIndices(ahead, l.U, l.V, l.width, remaining);
    // Read back from memory: one load per index, where the compiler would
    // otherwise take each lane out of the register in two steps. Written a
    // step ahead, the indices' loads no longer wait on the store.
    asm volatile("" : : "r"(at), "r"(ahead) : "memory");
    _mm512_storeu_si512(out, sixteenPixels(l, at));
    l.fxA = _mm512_add_epi16(l.fxA, l.du);
    l.fxB = _mm512_add_epi16(l.fxB, l.du);
    l.fyA = _mm512_add_epi16(l.fyA, l.dv);
    l.fyB = _mm512_add_epi16(l.fyB, l.dv);
}

// Sixteen pixels at a time, the last step as many as remain; the end of
// the run.
__attribute__((target("avx512f,avx512bw"))) int64_t insideRunAvx512(uint32_t* out, const uint32_t* pixels, int64_t sw,
                                                                   int64_t u, int64_t v, int64_t c, int64_t s,
                                                                   int64_t from, int64_t to)
{
    // An empty run reads nothing: the masked last step below would read
    // at coordinates outside the run.
    if (from >= to) return from;
    int64_t x = from;
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    TurnLanes l;
    l.U = _mm512_add_epi32(_mm512_set1_epi32(int32_t(uint32_t(uint64_t(u)))),
                           _mm512_mullo_epi32(_mm512_set1_epi32(int32_t(uint32_t(uint64_t(c)))), steps));
    l.V = _mm512_add_epi32(_mm512_set1_epi32(int32_t(uint32_t(uint64_t(v)))),
                           _mm512_mullo_epi32(_mm512_set1_epi32(int32_t(uint32_t(uint64_t(s)))), steps));
    l.dU = _mm512_set1_epi32(int32_t(uint32_t(uint64_t(16 * c))));
    l.dV = _mm512_set1_epi32(int32_t(uint32_t(uint64_t(16 * s))));
    l.width = _mm512_set1_epi32(int32_t(sw));
    // Pixels k, k + 1 | k + 4, k + 5 | ... per 128-bit quarter, k = 0 (A) or
    // 2 (B): packed together, the sixteen come out in order.
    const __m512i low = _mm512_set1_epi32(0xffff);
    const __m512i fu = _mm512_and_si512(l.U, low), fv = _mm512_and_si512(l.V, low);
    const __m512i fu2 = _mm512_or_si512(fu, _mm512_slli_epi32(fu, 16));
    const __m512i fv2 = _mm512_or_si512(fv, _mm512_slli_epi32(fv, 16));
    l.fxA = _mm512_unpacklo_epi32(fu2, fu2);
    l.fxB = _mm512_unpackhi_epi32(fu2, fu2);
    l.fyA = _mm512_unpacklo_epi32(fv2, fv2);
    l.fyB = _mm512_unpackhi_epi32(fv2, fv2);
    l.du = _mm512_set1_epi16(int16_t(uint16_t(uint64_t(16 * c) & 0xffff)));
    l.dv = _mm512_set1_epi16(int16_t(uint16_t(uint64_t(16 * s) & 0xffff)));
    // The left (bytes 0-3 and 8-11 of each quarter) and right (4-7, 12-15)
    // neighbours' channels widened to 16-bit lanes; -1 puts a zero byte.
    l.lefts = _mm512_set4_epi32(int32_t(0xFF0BFF0A), int32_t(0xFF09FF08), int32_t(0xFF03FF02), int32_t(0xFF01FF00));
    l.rights = _mm512_set4_epi32(int32_t(0xFF0FFF0E), int32_t(0xFF0DFF0C), int32_t(0xFF07FF06), int32_t(0xFF05FF04));
    l.pixels = pixels;
    l.below = pixels + sw;
    // The indices are written one step ahead, two buffers taking turns.
    alignas(64) int32_t first[16], second[16];
    sourceIndices(first, l.U, l.V, l.width, to - x);
    // Every step but the last is whole: it stores all sixteen, and the
    // indices of the step after it are always wanted. Two steps a turn of
    // the loop, so that the buffers keep their parts.
    for (; to - x > 32; x += 32) {
        wholeStep(l, out + x, first, second, to - x - 16);
        wholeStep(l, out + x + 16, second, first, to - x - 32);
    }
    const int32_t* at = first;
    if (to - x > 16) {
        wholeStep(l, out + x, first, second, to - x - 16);
        at = second;
        x += 16;
    }
    _mm512_mask_storeu_epi32(out + x, __mmask16((1u << unsigned(to - x)) - 1u), sixteenPixels(l, at));
    return to;
}

bool hasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// Pixels whose four neighbours all lie in the source: no bounds to test.
void insideRun(uint32_t* out, const uint32_t* pixels, int64_t sw, int64_t u, int64_t v, int64_t c, int64_t s,
               Span span)
{
    u += span.from * c;
    v += span.from * s;
    int64_t x = span.from;
    const auto at = [&](int64_t uu, int64_t vv) { return pixels + (vv >> 16) * sw + (uu >> 16); };
    [[maybe_unused]] const int32_t widest = g_widestStep.load(std::memory_order_relaxed);
#if defined(__x86_64__)
    const int64_t start = x;
    if (widest >= 16 && hasAvx512()) x = insideRunAvx512(out, pixels, sw, u, v, c, s, x, span.to);
    if (widest >= 8 && span.to - x >= 8 && hasAvx2())
        x = insideRunAvx2(out, pixels, sw, u + (x - start) * c, v + (x - start) * s, c, s, x, span.to);
    u += (x - start) * c;
    v += (x - start) * s;
#endif
#if defined(__SSE2__)
    if (widest >= 4 && span.to - x >= 4) {
        // A fraction is the low 16 bits of its coordinate, so the lanes
        // step by four pixels' movement modulo 65536, as the coordinates do.
        __m128i fx01 = fractionPair(u, c), fx23 = fractionPair(u + 2 * c, c);
        __m128i fy01 = fractionPair(v, s), fy23 = fractionPair(v + 2 * s, s);
        const __m128i du = _mm_set1_epi16(int16_t(uint16_t(uint64_t(4 * c) & 0xffff)));
        const __m128i dv = _mm_set1_epi16(int16_t(uint16_t(uint64_t(4 * s) & 0xffff)));
        const auto stride = size_t(sw);
        for (; x + 4 <= span.to; x += 4) {
            const uint32_t* q0 = at(u, v);
            const uint32_t* q1 = at(u + c, v + s);
            const uint32_t* q2 = at(u + 2 * c, v + 2 * s);
            const uint32_t* q3 = at(u + 3 * c, v + 3 * s);
            u += 4 * c;
            v += 4 * s;
            const __m128i p01 = twoPixels(q0, q1, stride, fx01, fy01);
            const __m128i p23 = twoPixels(q2, q3, stride, fx23, fy23);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(p01, p23));
            fx01 = _mm_add_epi16(fx01, du);
            fx23 = _mm_add_epi16(fx23, du);
            fy01 = _mm_add_epi16(fy01, dv);
            fy23 = _mm_add_epi16(fy23, dv);
        }
    }
#endif
    for (; x < span.to; ++x, u += c, v += s) {
        const uint32_t* r0 = at(u, v);
        const uint32_t* r1 = r0 + sw;
        out[x] = bilinear(r0[0], r0[1], r1[0], r1[1], uint64_t(u & 0xffff), uint64_t(v & 0xffff));
    }
}

} // namespace

void setRotatePictureWidestStep(int32_t pixels) { g_widestStep.store(pixels, std::memory_order_relaxed); }

void rotatePicture(Hcy::UIA::Picture& destination, const Hcy::UIA::Picture& source, float angle, float scale)
{
    const int32_t sw = source.width(), sh = source.height();
    const int32_t dw = destination.width(), dh = destination.height();
    if (sw <= 0 || sh <= 0 || !source.hasPixels() || !destination.hasPixels() || scale == 0.0f) return;
    // A NaN or infinite turn has no pixels to show.
    if (!std::isfinite(angle) || !std::isfinite(scale)) return;
    const float k = 65536.0f / scale;
    const int64_t c = fixedStep(k * std::cos(-angle));
    const int64_t s = fixedStep(k * std::sin(-angle));
    const int64_t hw = dw >> 1, hh = dh >> 1;
    // 64-bit products: the 16.16 terms of a large picture overflow 32 bits;
    // the results are the same wherever 32 bits would have sufficed.
    const int64_t u0 = (65536 - c) * hw + hh * s + int64_t(sw - dw) * 32768;
    const int64_t v0 = hh * 65536 - hw * s - hh * c + int64_t(sh - dh) * 32768;
    const uint32_t* pixels = source.pixels();
    // Per row, the columns that reach the source at all (a neighbour inside
    // it: the source position within one pixel of its edges) and among them
    // the columns whose four neighbours are all the source's; the rest of
    // the row keeps what it holds.
    constexpr int64_t one = 65536;
    const double inverseC = c == 0 ? 0.0 : 1.0 / std::fabs(double(c));
    const double inverseS = s == 0 ? 0.0 : 1.0 / std::fabs(double(s));
    for (int32_t y = 0; y < dh; ++y) {
        uint32_t* out = destination.row(y);
        const int64_t u = u0 - y * s;
        const int64_t v = v0 + y * c;
        const Span inside = intersect(spanWhere(u, c, inverseC, 0, (sw - 1) * one, dw),
                                      spanWhere(v, s, inverseS, 0, (sh - 1) * one, dw));
        if (inside.from >= inside.to) {
            const Span touching = intersect(spanWhere(u, c, inverseC, -one, sw * one, dw),
                                            spanWhere(v, s, inverseS, -one, sh * one, dw));
            borderRun(out, source, u, v, c, s, touching);
            continue;
        }
        // The touching columns hold the inside run; the columns past it on
        // either side are the edge pixels themselves, few at any but a
        // large scale, so stepping out over them costs less than solving
        // for their ends again.
        const auto touches = [&](int64_t x) {
            const int64_t ux = u + x * c, vx = v + x * s;
            return ux >= -one && ux < sw * one && vx >= -one && vx < sh * one;
        };
        Span touching = inside;
        while (touching.from > 0 && touches(touching.from - 1)) --touching.from;
        while (touching.to < dw && touches(touching.to)) ++touching.to;
        // The edge pixels read what the destination holds: the next row's
        // edges, about where this row's lie, are fetched while this row is
        // turned, so those reads find them in the cache.
        if (y + 1 < dh) {
            const uint32_t* next = destination.row(y + 1);
            __builtin_prefetch(next + touching.from, 1);
            __builtin_prefetch(next + touching.to - 1, 1);
        }
        borderRun(out, source, u, v, c, s, Span{touching.from, inside.from});
        insideRun(out, pixels, sw, u, v, c, s, inside);
        borderRun(out, source, u, v, c, s, Span{inside.to, touching.to});
    }
}
