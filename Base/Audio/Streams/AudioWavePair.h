#pragma once
// The two-channel float buffer of one block, with its sample rate: the unit
// of all mixer and stream arithmetic.
//
// Both channels live in one allocation of 2 x R + 4 floats, R = the frame
// count rounded up to a multiple of 4. Left starts at the allocation's first
// 16-byte boundary and right R floats later, so both are 16-byte aligned and
// four-float vector loops never split a channel; the four spare floats absorb
// the alignment. A buffer may instead borrow two channels from its caller
// (attach), which it never frees.
//
// Threads: a value used by one thread at a time. Storage is allocated and
// freed by its owner outside the audio thread (construction, format
// changes); the sample operations below marked "audio thread" never
// allocate, free or lock.

#include <cstdint>

class ScaleFreqData;

// A linear gain ramp of one channel: `steps` more frames add `step` to `value`.
struct GainRamp {
    float value = 1.0f;
    float step = 0.0f;
    int32_t steps = 0;
};

// Where a resample call reads and writes: input frames from inputIndex,
// outputCount output frames from outputIndex. Both indices move on by what
// the call consumed and produced, so consecutive calls continue the signal.
struct ResampleRange {
    uint32_t inputIndex = 0;
    uint32_t outputIndex = 0;
    uint32_t outputCount = 0;
};

// Interleaved PCM layouts of toPcm, left sample first.
enum class PcmFormat : int32_t {
    Signed8 = 0,    // 2 bytes per frame
    Unsigned8 = 1,  // 2
    Signed16 = 2,   // 4
    Unsigned16 = 3, // 4
    Signed24 = 4,   // 6, three bytes, least significant first
    Signed32 = 5,   // 8
    Float32 = 6,    // 8
    None = 7,       // writes nothing; counts 8 bytes per frame
};

// Full scale of the signed integer formats, shared by toPcm and the WAV
// reader: a sample x is written as x * scale (the positive end held at
// scale - 1) and read back as value / scale. Scaling both ways alike is what
// keeps a file written, read and written again identical to the byte.
inline constexpr float kPcm16Scale = 32768.0f;
inline constexpr float kPcm24Scale = 8388608.0f;
inline constexpr double kPcm32Scale = 2147483648.0;

// Bytes per frame of a format; 0 for a value outside the enumeration.
uint32_t pcmBytesPerFrame(PcmFormat format);

class AudioWavePair {
public:
    static constexpr int32_t kDefaultSampleRate = 44100;

    AudioWavePair() = default;
    ~AudioWavePair();
    AudioWavePair(const AudioWavePair&) = delete;
    AudioWavePair& operator=(const AudioWavePair&) = delete;

    // Frames in use. Equal count: nothing. 0: frees the storage. Fewer:
    // only the count shrinks. More: new storage (contents neither kept nor
    // zeroed), the old one freed. False, with no storage and count 0, when
    // the heap refuses or the size does not fit the capacity count.
    // Not on the audio thread.
    bool resize(uint32_t frames);
    bool setRateAndResize(uint32_t frames, int32_t rate);
    // Frames in use within the storage the buffer holds (its own, or the
    // caller's as attached): never allocates or frees, so a buffer may go
    // down to 0 frames and back up block by block. False, the count
    // unchanged, when the storage holds fewer frames. Audio thread.
    bool setFrameCount(uint32_t frames);
    // Uses the caller's channel storage (at least `frames` floats each) from
    // now on; own storage is freed first. Not on the audio thread when the
    // buffer owns storage.
    void attach(float* left, float* right, uint32_t frames, int32_t rate);
    // An attached buffer forgets the caller's pointers; an owned one frees
    // its storage. Count 0 either way.
    void release();

    // Zeroes the first min(n, frames) frames of both channels. Audio thread.
    void clear(uint32_t frames);
    // Per frame: when the ramp has steps left, value += step (before the
    // first multiply) and one step fewer; then sample x value. The ramps
    // carry on into the next block. Audio thread.
    void applyGainRamp(GainRamp& left, GainRamp& right);
    // One ramp for both channels. Audio thread.
    void applyGainRamp(GainRamp& both);

    // Copies the first `count` frames of both channels of `source`; false,
    // with nothing copied, when either buffer holds fewer. Audio thread.
    bool copyFrom(const AudioWavePair& source, uint32_t count);
    // Adds `count` frames of `source` from sourceOffset onto this buffer from
    // destinationOffset, both channels. The count is cut to the frames both
    // buffers hold from their offsets. Audio thread.
    void addFrom(const AudioWavePair& source, uint32_t sourceOffset, uint32_t destinationOffset, uint32_t count);
    // Multiplies every frame in use of both channels by the gain. Audio thread.
    void scale(float gain);
    // Adds the other buffer's samples to this one's over the frames both
    // hold. Audio thread.
    void add(const AudioWavePair& other);

    // Step of `state` for resampling a source of sourceRate, played at
    // `ratio`, into this buffer's rate: ratio x sourceRate x 65536 / rate,
    // integer part, at least 1. With reset, phase 0 and a silent history.
    void setupStep(ScaleFreqData& state, double sourceRate, double ratio, bool reset) const;
    // Writes range.outputCount frames (fewer when the buffer ends sooner)
    // from range.outputIndex, reading state.inputFramesFor(count) frames of
    // each input from range.inputIndex; returns the frames written. The
    // left state's phase and step drive both channels; the right state
    // takes the left's phase afterwards. The caller provides that many
    // input frames. Audio thread.
    uint32_t resample(ResampleRange& range, const float* leftInput, ScaleFreqData& leftState,
                      const float* rightInput, ScaleFreqData& rightState);

    // Writes frames [start, start + count) (cut to the frames in use) to
    // `out` interleaved, every sample clipped to [-1, 1] first (NaN as 0),
    // the signed 16-, 24- and 32-bit ones scaled as above and truncated;
    // returns bytes per frame x frames. Audio thread.
    uint32_t toPcm(void* out, PcmFormat format, uint32_t start, uint32_t count) const;

    int32_t sampleRate() const { return m_sampleRate; }
    void setSampleRate(int32_t rate) { m_sampleRate = rate; }
    uint32_t frames() const { return m_frames; }
    float* left() { return m_left; }
    float* right() { return m_right; }
    const float* left() const { return m_left; }
    const float* right() const { return m_right; }
    bool isExternal() const { return m_external; }
    bool hasStorage() const { return m_storage != nullptr; }
    // Floats of the own allocation (0 when attached or empty).
    uint32_t capacity() const { return m_capacity; }

private:
    void freeStorage();

    int32_t m_sampleRate = kDefaultSampleRate;
    uint32_t m_frames = 0;
    float* m_left = nullptr;
    float* m_right = nullptr;
    float* m_storage = nullptr;
    bool m_external = false;
    uint32_t m_capacity = 0;
    // Frames each channel's storage holds (own or attached).
    uint32_t m_room = 0;
};
