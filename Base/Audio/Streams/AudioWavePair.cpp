/*
 * Holds a block of stereo float samples, one array per channel, and copies, mixes, scales,
 * resamples and converts it to interleaved PCM bytes. The samples live either in one owned heap
 * block split between the two channels or in two caller arrays that are merely borrowed. The
 * length in use is kept apart from the room available, so a block can shrink and grow back without
 * touching the heap. The mixing and PCM calls cut their range to the frames in use, while copyFrom
 * refuses a count that does not fit. Nothing here locks, so the caller must keep a resize apart
 * from other uses of the same block.
 */
#include "Base/Audio/Streams/AudioWavePair.h"

#include "Base/Audio/Streams/ScaleFreqData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Counts both channels: a 24-bit sample takes 3 bytes, so a frame takes 6. toPcm derives its
// returned size from this.
uint32_t pcmBytesPerFrame(PcmFormat format)
{
    switch (format) {
    case PcmFormat::Signed8:
    case PcmFormat::Unsigned8: return 2;
    case PcmFormat::Signed16:
    case PcmFormat::Unsigned16: return 4;
    case PcmFormat::Signed24: return 6;
    case PcmFormat::Signed32:
    case PcmFormat::Float32:
    case PcmFormat::None: return 8;
    }
    return 0;
}

AudioWavePair::~AudioWavePair() { freeStorage(); }

// Leaves the channel pointers and m_frames alone, so each caller that keeps the object in use must
// set those itself. For borrowed arrays m_storage is null and nothing is deleted.
void AudioWavePair::freeStorage()
{
    if (m_storage) ::operator delete(m_storage);
    m_storage = nullptr;
    m_capacity = 0;
    m_room = 0;
}

// Growing always allocates anew and loses the old samples; the new ones are uninitialised, so the
// caller must fill or clear them. On failure the block is left empty, not at its former size.
bool AudioWavePair::resize(uint32_t frames)
{
    if (frames == m_frames) return true;
    if (frames == 0) {
        release();
        return true;
    }
    // Shrinking keeps the storage, the samples and m_room, so setFrameCount can later restore the
    // longer length.
    if (frames < m_frames) {
        m_frames = frames;
        return true;
    }
    // Caller storage is never freed here, only forgotten.
    m_external = false;
    m_left = m_right = nullptr;
    m_frames = 0;
    freeStorage();

    // Rounding to a multiple of 4 frames keeps the right channel 16-byte aligned behind the left.
    // The 4 extra floats are the slack for aligning the start: 5 frames round to 8, which makes 20
    // floats.
    const uint64_t rounded = (uint64_t(frames) + 3) & ~uint64_t(3);
    const uint64_t floats = 2 * rounded + 4;
    // The capacity is counted in 32 bits: a larger buffer is refused like
    // one the heap refuses, before any byte count could wrap.
    if (floats > std::numeric_limits<uint32_t>::max()) return false;
    void* memory = ::operator new(size_t(floats) * sizeof(float), std::nothrow);
    if (!memory) return false;

    m_storage = static_cast<float*>(memory);
    m_capacity = uint32_t(floats);
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
    // Moves up to the next 16-byte boundary, at most 15 bytes on, which the 16 bytes of slack
    // cover. m_storage keeps the unmoved address because that is the one to delete.
    const uintptr_t aligned = (address + 15) & ~uintptr_t(15);
    m_left = reinterpret_cast<float*>(aligned);
    m_right = m_left + rounded;
    m_frames = frames;
    m_room = uint32_t(rounded);
    return true;
}

// Never allocates. After resize(5) the room is 8, so 8 is accepted and 9 refused with the length
// unchanged. Frames regained this way hold whatever was left in them.
bool AudioWavePair::setFrameCount(uint32_t frames)
{
    if (frames > m_room) return false;
    m_frames = frames;
    return true;
}

// The rate is stored first and stays even when the allocation fails.
bool AudioWavePair::setRateAndResize(uint32_t frames, int32_t rate)
{
    m_sampleRate = rate;
    return resize(frames);
}

// The arrays must outlive their use here and must not lie in this object's own storage, which is
// freed first. Freeing also zeroes m_room, so it has to come before the new values are set.
void AudioWavePair::attach(float* left, float* right, uint32_t frames, int32_t rate)
{
    freeStorage();
    m_left = left;
    m_right = right;
    m_frames = frames;
    m_room = frames;
    m_sampleRate = rate;
    m_external = true;
}

// The sample rate survives; the pointers, length and room do not.
void AudioWavePair::release()
{
    if (!m_external) freeStorage();
    m_external = false;
    m_left = m_right = nullptr;
    m_frames = 0;
    m_room = 0;
}

void AudioWavePair::clear(uint32_t frames)
{
    const uint32_t n = frames < m_frames ? frames : m_frames;
    if (n == 0) return;
    std::memset(m_left, 0, size_t(n) * sizeof(float));
    std::memset(m_right, 0, size_t(n) * sizeof(float));
}

namespace {

// Four samples at a time, the rest one by one. Unaligned loads: an attached
// buffer's channels need not be 16-byte aligned (owned ones always are).
void addSamples(float* to, const float* from, uint32_t n)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), _mm_loadu_ps(from + i)));
#endif
    for (; i < n; ++i) to[i] += from[i];
}

void scaleSamples(float* samples, uint32_t n, float gain)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(samples + i, _mm_mul_ps(_mm_loadu_ps(samples + i), g));
#endif
    for (; i < n; ++i) samples[i] *= gain;
}

} // namespace

// All or nothing: a count beyond either block copies no frame. The sample rate is not taken over.
bool AudioWavePair::copyFrom(const AudioWavePair& source, uint32_t count)
{
    if (count > m_frames || count > source.m_frames) return false;
    // Copying a block onto itself is skipped, since memcpy must not be given overlapping ranges.
    if (count == 0 || source.m_left == m_left) return true;
    std::memcpy(m_left, source.m_left, size_t(count) * sizeof(float));
    std::memcpy(m_right, source.m_right, size_t(count) * sizeof(float));
    return true;
}

void AudioWavePair::addFrom(const AudioWavePair& source, uint32_t sourceOffset, uint32_t destinationOffset,
                            uint32_t count)
{
    // With both offsets inside their blocks, the unsigned subtractions below cannot wrap. For
    // example, 32 frames from offset 90 of 100 into offset 60 of 64 are cut to 10, then to 4.
    if (sourceOffset >= source.m_frames || destinationOffset >= m_frames) return;
    uint32_t n = count;
    if (n > source.m_frames - sourceOffset) n = source.m_frames - sourceOffset;
    if (n > m_frames - destinationOffset) n = m_frames - destinationOffset;
    addSamples(m_left + destinationOffset, source.m_left + sourceOffset, n);
    addSamples(m_right + destinationOffset, source.m_right + sourceOffset, n);
}

void AudioWavePair::scale(float gain)
{
    if (m_frames == 0) return;
    scaleSamples(m_left, m_frames, gain);
    scaleSamples(m_right, m_frames, gain);
}

void AudioWavePair::add(const AudioWavePair& other)
{
    const uint32_t n = m_frames < other.m_frames ? m_frames : other.m_frames;
    if (n == 0) return;
    addSamples(m_left, other.m_left, n);
    addSamples(m_right, other.m_right, n);
}

namespace {

// The gain steps before it is applied: value 0, step 0.25 and 4 steps give 0.25, 0.5, 0.75 and
// 1.0, and the rest of the block stays at 1.0. The ramp is changed in place, so one longer than
// the block continues in the next call.
void rampChannel(float* samples, uint32_t frames, GainRamp& ramp)
{
    uint32_t i = 0;
    for (; i < frames && ramp.steps != 0; ++i) {
        ramp.value += ramp.step;
        --ramp.steps;
        samples[i] *= ramp.value;
    }
    const float gain = ramp.value;
    for (; i < frames; ++i) samples[i] *= gain;
}

} // namespace

void AudioWavePair::applyGainRamp(GainRamp& left, GainRamp& right)
{
    if (!m_left) return;
    rampChannel(m_left, m_frames, left);
    rampChannel(m_right, m_frames, right);
}

void AudioWavePair::applyGainRamp(GainRamp& both)
{
    if (!m_left) return;
    // Copied before the left pass advances the ramp, so both channels get the same gains and the
    // caller's ramp moves on by one block, not two.
    GainRamp right = both;
    rampChannel(m_left, m_frames, both);
    rampChannel(m_right, m_frames, right);
}

// The divisor is this block's own rate, as the destination: a 96000 Hz source into a 48000 Hz
// block at ratio 1 gives 2.
void AudioWavePair::setupStep(ScaleFreqData& state, double sourceRate, double ratio, bool reset) const
{
    // A buffer without a rate makes the quotient infinite: the largest step.
    state.setStepFromRatio(ratio * sourceRate / double(m_sampleRate));
    if (reset) state.clearHistory();
}

// Appends at range.outputIndex and moves it on, so repeated calls fill the block piece by piece.
// With 512 frames and index 500, a request for 32 yields 12, and the next call returns 0.
// outputCount is not reduced.
uint32_t AudioWavePair::resample(ResampleRange& range, const float* leftInput, ScaleFreqData& leftState,
                                 const float* rightInput, ScaleFreqData& rightState)
{
    if (!m_left || range.outputIndex >= m_frames) return 0;
    const uint32_t room = m_frames - range.outputIndex;
    const uint32_t count = range.outputCount < room ? range.outputCount : room;
    ScaleFreqData::run(leftInput, leftState, rightInput, rightState, m_left + range.outputIndex,
                       m_right + range.outputIndex, count, range.inputIndex);
    range.outputIndex += count;
    return count;
}

namespace {

inline float clip(float x)
{
    // NaN fails both tests and becomes 0: it has no sample value to keep.
    return x > -1.0f ? (x < 1.0f ? x : 1.0f) : (x <= -1.0f ? -1.0f : 0.0f);
}

// Bytes are stored lowest first by shifting, so the output is little-endian on any processor and
// needs no alignment.
inline void put16(uint8_t* p, int32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void put24(uint8_t* p, int32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One sample of each channel per frame, left first; `write` stores one
// clipped sample and returns the bytes it wrote.
template <class Write>
void interleave(const float* left, const float* right, uint32_t count, uint8_t* out, Write write)
{
    for (uint32_t i = 0; i < count; ++i) {
        out += write(out, clip(left[i]));
        out += write(out, clip(right[i]));
    }
}

} // namespace

// Cuts the range to the frames held and returns the size in bytes; `out` must have room for that
// many. A start at or past the end gives 0.
uint32_t AudioWavePair::toPcm(void* out, PcmFormat format, uint32_t start, uint32_t count) const
{
    if (start >= m_frames) count = 0;
    else if (count > m_frames - start) count = m_frames - start;
    const uint32_t bytes = pcmBytesPerFrame(format) * count;
    if (count == 0) return bytes;
    const float* l = m_left + start;
    const float* r = m_right + start;
    uint8_t* o = static_cast<uint8_t*>(out);
    switch (format) {
    case PcmFormat::Signed8:
        // The cast truncates toward zero: 0.5 becomes 63, and the range is -127 to 127.
        interleave(l, r, count, o, [](uint8_t* p, float x) { *p = uint8_t(int8_t(x * 127.0f)); return 1; });
        break;
    case PcmFormat::Unsigned8:
        // Silence sits at 128: -1.0 becomes 1 and +1.0 becomes 255.
        interleave(l, r, count, o, [](uint8_t* p, float x) { *p = uint8_t(int32_t(x * 127.0f) + 128); return 1; });
        break;
    case PcmFormat::Signed16: {
        // The recorders' format, four frames per step where the processor
        // has SSE2 (every x86-64 does); the same values as the plain loop.
        uint32_t i = 0;
#if defined(__SSE2__)
        // +1.0 scales to 32768; the saturating pack holds it at 32767.
        const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(kPcm16Scale);
        auto scaled = [&](const float* p) {
            __m128 x = _mm_loadu_ps(p);
            // Must come before the clamp: _mm_max_ps returns its second operand for NaN, which
            // would turn it into -1.0 instead of silence.
            x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // NaN -> 0
            x = _mm_min_ps(_mm_max_ps(x, low), high);
            // Truncates toward zero like the int32_t cast in the plain loop, which keeps the two
            // paths equal.
            return _mm_cvttps_epi32(_mm_mul_ps(x, scale));
        };
        for (; i + 4 <= count; i += 4, o += 16) {
            // Both channels' four samples as 16-bit values, then interleaved.
            const __m128i both = _mm_packs_epi32(scaled(l + i), scaled(r + i));
            // `both` holds four left samples, then four right. Shifting by 8 bytes brings the
            // right ones down, and unpacking alternates them as L0 R0 L1 R1.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)));
        }
#endif
        // Finishes the last 0 to 3 frames, or all of them without SSE2. The left sample takes the
        // low half, so it is stored first; going through uint16_t keeps a negative left sample's
        // sign bits out of the right half.
        for (; i < count; ++i, o += 4)
            put32(o, uint32_t(uint16_t(int16_t(std::min(int32_t(clip(l[i]) * kPcm16Scale), 32767))))
                         | uint32_t(uint16_t(int16_t(std::min(int32_t(clip(r[i]) * kPcm16Scale), 32767)))) << 16);
        break;
    }
    case PcmFormat::Unsigned16:
        interleave(l, r, count, o, [](uint8_t* p, float x) { put16(p, int32_t(x * 32767.0f) + 32768); return 2; });
        break;
    case PcmFormat::Signed24:
        interleave(l, r, count, o, [](uint8_t* p, float x) { put24(p, std::min(int32_t(x * kPcm24Scale), 8388607)); return 3; });
        break;
    case PcmFormat::Signed32:
        // In double and held below 2^31: +1.0 would overflow the integer.
        interleave(l, r, count, o, [](uint8_t* p, float x) {
            put32(p, uint32_t(int32_t(std::min(double(x) * kPcm32Scale, 2147483647.0))));
            return 4;
        });
        break;
    case PcmFormat::Float32:
        // Floats are clipped to -1.0 to 1.0 as well, so peaks above full scale are not preserved.
        interleave(l, r, count, o, [](uint8_t* p, float x) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            put32(p, bits);
            return 4;
        });
        break;
    case PcmFormat::None: break;
    }
    return bytes;
}
