/*
 * Turns one channel of 16-, 24- or 32-bit integer samples into 32-bit floats and back, or copies
 * floats. select() looks at both formats once and stores a pointer to one of the functions below,
 * so a call goes straight to the right loop without testing formats again. Each conversion has a
 * packed form for two one-channel sides and a strided form that steps over the other channels of
 * an interleaved buffer. A pair without a conversion gets a function that does nothing, so the
 * stored pointer is never null.
 */
#include "libs/qsa/SampleConverter.h"

#include <cstring>

#include <emmintrin.h>

namespace Hcy::QSA {

namespace {

// Powers of two, so this multiplication adds no rounding: -32768 gives -1.0 and 32767 gives
// 32767/32768, just below +1.
constexpr float kInt16ToFloat = 1.0f / 32768.0f;      // 2^-15
constexpr float kInt32ToFloat = 1.0f / 2147483648.0f; // 2^-31
// Not 32768, so that +1.0 still fits 16 bits; -1.0 gives -32767. The way to float and back can
// lose a step: 16384 becomes 0.5, then 16383.5, cut to 16383.
constexpr float kFloatToInt16 = 32767.0f;
// 2^31 - 256: full scale maps to 0x7FFFFF00, whose upper three bytes are the
// 24-bit maximum 0x7FFFFF, and the product never leaves the int32 range.
constexpr float kFloatToInt32 = 2147483392.0f;

// -1 .. +1, NaN as 0.
inline float limitUnit(float x)
{
    // NaN is unequal to itself. Both comparisons below are false for it, so without this line it
    // would pass through to an integer cast that has no defined result.
    if (!(x == x)) return 0.0f;
    return x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
}

inline __m128 limitUnit(__m128 x)
{
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // NaN lanes become 0
    // Needs the NaN lanes cleared first: _mm_max_ps returns its second operand when one is NaN,
    // which would turn NaN into -1 instead of 0.
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

// The offset counts elements of T, which equals frames only in a one-channel buffer. 24-bit
// samples have no type of their own, so their callers take bytes at offset 0 and multiply by 3
// themselves.
template <class T>
T* at(const ChannelBuffer& b, uint32_t offset)
{
    return static_cast<T*>(b.samples) + offset;
}

// Leaves the destination as it was; it does not write silence. Its address also serves as the mark
// that isEmpty() tests for.
void convertNothing(const ChannelBuffer&, uint32_t, const ChannelBuffer&, uint32_t, uint32_t) {}

// Like the other packed conversions, ignores both strides and relies on select() to choose it only
// for one channel on each side.
void int16ToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const int16_t* in = at<int16_t>(s, so);
    float* out = at<float>(d, dO);
    uint32_t i = 0;
    const __m128 scale = _mm_set1_ps(kInt16ToFloat);
    // Unaligned loads and stores allow any offset. Of 20 frames, two rounds take 16 and the scalar
    // loop below takes the last 4 with the same arithmetic.
    for (; i + 8 <= frames; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Sign-extend by placing each sample in the upper half of a 32-bit lane.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
    for (; i < frames; ++i) out[i] = float(in[i]) * kInt16ToFloat;
}

void int24ToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // Three bytes per frame: offset 5 starts at byte 15.
    const uint8_t* in = at<uint8_t>(s, 0) + size_t(so) * 3;
    float* out = at<float>(d, dO);
    for (uint32_t i = 0; i < frames; ++i, in += 3) {
        // Low byte 0, then the three bytes: the sign lands in bit 31.
        const int32_t v = int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24);
        // The value is 256 times the 24-bit sample, hence the 2^31 scale. Bytes 00 00 40 make
        // 0x40000000, which is 0.5. The low eight bits are zero, so a float holds it exactly.
        out[i] = float(v) * kInt32ToFloat;
    }
}

// A float has 24 significant bits, so large samples are rounded: 0x7FFFFFFF comes out as exactly
// 1.0.
void int32ToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const int32_t* in = at<int32_t>(s, so);
    float* out = at<float>(d, dO);
    uint32_t i = 0;
    const __m128 scale = _mm_set1_ps(kInt32ToFloat);
    for (; i + 4 <= frames; i += 4)
        _mm_storeu_ps(out + i,
                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))), scale));
    for (; i < frames; ++i) out[i] = float(in[i]) * kInt32ToFloat;
}

void floatToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // memmove allows source and destination to overlap. Samples pass unchanged, including NaN and
    // values beyond -1 .. +1.
    std::memmove(at<float>(d, dO), at<float>(s, so), size_t(frames) * sizeof(float));
}

void floatToInt16(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const float* in = at<float>(s, so);
    int16_t* out = at<int16_t>(d, dO);
    uint32_t i = 0;
    const __m128 scale = _mm_set1_ps(kFloatToInt16);
    for (; i + 8 <= frames; i += 8) {
        // Truncation toward zero; the limited values fit 16 bits, so the
        // saturating pack changes nothing.
        const __m128i lo = _mm_cvttps_epi32(_mm_mul_ps(limitUnit(_mm_loadu_ps(in + i)), scale));
        const __m128i hi = _mm_cvttps_epi32(_mm_mul_ps(limitUnit(_mm_loadu_ps(in + i + 4)), scale));
        // The pack puts lo in the lower four places and hi in the upper four, which keeps the
        // samples in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
    for (; i < frames; ++i) out[i] = int16_t(int32_t(limitUnit(in[i]) * kFloatToInt16));
}

void floatToInt24(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const float* in = at<float>(s, so);
    uint8_t* out = at<uint8_t>(d, 0) + size_t(dO) * 3;
    uint32_t i = 0;
    const __m128 scale = _mm_set1_ps(kFloatToInt32);
    // _mm_store_si128 faults on an address that is not a multiple of 16.
    alignas(16) int32_t v[4];
    for (; i + 4 <= frames; i += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_cvttps_epi32(_mm_mul_ps(limitUnit(_mm_loadu_ps(in + i)), scale)));
        for (int k = 0; k < 4; ++k, out += 3) {
            const uint32_t u = uint32_t(v[k]);
            // Drops the lowest byte and writes the upper three, low byte first: -1.0 becomes
            // -2147483392, or 0x80000100, and is stored as 01 00 80, the 24-bit value -8388607.
            out[0] = uint8_t(u >> 8);
            out[1] = uint8_t(u >> 16);
            out[2] = uint8_t(u >> 24);
        }
    }
    for (; i < frames; ++i, out += 3) {
        const uint32_t u = uint32_t(int32_t(limitUnit(in[i]) * kFloatToInt32));
        out[0] = uint8_t(u >> 8);
        out[1] = uint8_t(u >> 16);
        out[2] = uint8_t(u >> 24);
    }
}

// Limiting has to come before the conversion: for a product beyond the int32 range
// _mm_cvttps_epi32 gives 0x80000000, so a loud positive sample would turn into the most negative
// one.
void floatToInt32(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const float* in = at<float>(s, so);
    int32_t* out = at<int32_t>(d, dO);
    uint32_t i = 0;
    const __m128 scale = _mm_set1_ps(kFloatToInt32);
    for (; i + 4 <= frames; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_cvttps_epi32(_mm_mul_ps(limitUnit(_mm_loadu_ps(in + i)), scale)));
    for (; i < frames; ++i) out[i] = int32_t(limitUnit(in[i]) * kFloatToInt32);
}

// Interleaved buffers: one sample per frame, stride samples apart.
int32_t readInt24(const uint8_t* p) { return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24); }
// Reverses readInt24, except that the lowest byte of v is lost.
void writeInt24(uint8_t* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u >> 8);
    p[1] = uint8_t(u >> 16);
    p[2] = uint8_t(u >> 24);
}

// Read receives an index in samples, not bytes, counted from the start of the source buffer with
// offset and stride already applied.
template <class Read>
void stridedToFloat(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames, Read read)
{
    float* out = at<float>(d, 0) + size_t(dO) * d.stride;
    // With offset 10 and stride 2, frame 2 reads sample 24.
    for (uint32_t i = 0; i < frames; ++i) out[size_t(i) * d.stride] = read(size_t(so + i) * s.stride);
}

// Unlike Read above, Write receives the plain frame number and must apply the destination's offset
// and stride itself. The sample it gets is already limited, so it may scale and cast at once.
template <class Write>
void stridedFromFloat(const ChannelBuffer& s, uint32_t so, uint32_t frames, Write write)
{
    const float* in = at<float>(s, 0) + size_t(so) * s.stride;
    for (uint32_t i = 0; i < frames; ++i) write(i, limitUnit(in[size_t(i) * s.stride]));
}

void int16ToFloatStrided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // Offset 0 here, because stridedToFloat adds the source offset; adding it in both places would
    // skip frames.
    const int16_t* in = at<int16_t>(s, 0);
    stridedToFloat(s, so, d, dO, frames, [in](size_t k) { return float(in[k]) * kInt16ToFloat; });
}
void int24ToFloatStrided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const uint8_t* in = at<uint8_t>(s, 0);
    // k counts samples, so the byte position is three times as large.
    stridedToFloat(s, so, d, dO, frames, [in](size_t k) { return float(readInt24(in + k * 3)) * kInt32ToFloat; });
}
void int32ToFloatStrided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    const int32_t* in = at<int32_t>(s, 0);
    stridedToFloat(s, so, d, dO, frames, [in](size_t k) { return float(in[k]) * kInt32ToFloat; });
}
void floatToInt16Strided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    int16_t* out = at<int16_t>(d, 0) + size_t(dO) * d.stride;
    stridedFromFloat(s, so, frames, [&](uint32_t i, float x) { out[size_t(i) * d.stride] = int16_t(int32_t(x * kFloatToInt16)); });
}
void floatToInt24Strided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    // Frames times channels times three bytes: offset 4 in a stereo buffer starts at byte 24.
    uint8_t* out = at<uint8_t>(d, 0) + size_t(dO) * d.stride * 3;
    stridedFromFloat(s, so, frames,
                     [&](uint32_t i, float x) { writeInt24(out + size_t(i) * d.stride * 3, int32_t(x * kFloatToInt32)); });
}
void floatToInt32Strided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    int32_t* out = at<int32_t>(d, 0) + size_t(dO) * d.stride;
    stridedFromFloat(s, so, frames, [&](uint32_t i, float x) { out[size_t(i) * d.stride] = int32_t(x * kFloatToInt32); });
}
// Steps on both sides, each by its own stride, and does not limit the samples. It copies one by
// one, without memmove's allowance for overlap.
void floatToFloatOutStrided(const ChannelBuffer& s, uint32_t so, const ChannelBuffer& d, uint32_t dO, uint32_t frames)
{
    float* out = at<float>(d, 0) + size_t(dO) * d.stride;
    const float* in = at<float>(s, 0) + size_t(so) * s.stride;
    for (uint32_t i = 0; i < frames; ++i) out[size_t(i) * d.stride] = in[size_t(i) * s.stride];
}

} // namespace

// Gives the member its initial value, so a converter called before select() does nothing.
SampleConverter::Function SampleConverter::emptyConversion() { return &convertNothing; }

bool SampleConverter::isEmpty() const { return m_function == &convertNothing; }

void SampleConverter::select(uint32_t sourceChannels, bool sourceInterleaved, bool sourceFloat, uint32_t sourceBits,
                             uint32_t destinationChannels, bool destinationInterleaved, bool destinationFloat,
                             uint32_t destinationBits)
{
    // Set first, so that each return below without a match leaves the empty conversion and not the
    // one from an earlier call.
    m_function = &convertNothing;
    if (sourceChannels == 0 || destinationChannels == 0) return;
    // The interleaved flag counts only for a side with several channels; a one-channel side passes
    // either way.
    if ((sourceChannels != 1 && !sourceInterleaved) || (destinationChannels != 1 && !destinationInterleaved)) return;
    // A side with more than one channel steps through its buffer; plain
    // buffers on both sides take the packed paths.
    const bool strided = sourceChannels > 1 || destinationChannels > 1;
    // Other float widths, such as 64 bits, stay empty.
    if (sourceFloat && destinationFloat) {
        if (sourceBits == 32 && destinationBits == 32) m_function = strided ? &floatToFloatOutStrided : &floatToFloat;
        return;
    }
    if (!sourceFloat && destinationFloat && destinationBits == 32) {
        switch (sourceBits) {
        case 16: m_function = strided ? &int16ToFloatStrided : &int16ToFloat; break;
        case 24: m_function = strided ? &int24ToFloatStrided : &int24ToFloat; break;
        case 32: m_function = strided ? &int32ToFloatStrided : &int32ToFloat; break;
        default: break;
        }
        return;
    }
    // A pair of two integer formats matches none of the branches and stays empty.
    if (sourceFloat && sourceBits == 32 && !destinationFloat) {
        switch (destinationBits) {
        case 16: m_function = strided ? &floatToInt16Strided : &floatToInt16; break;
        case 24: m_function = strided ? &floatToInt24Strided : &floatToInt24; break;
        case 32: m_function = strided ? &floatToInt32Strided : &floatToInt32; break;
        default: break;
        }
    }
}

} // namespace Hcy::QSA
