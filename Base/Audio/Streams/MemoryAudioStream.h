#pragma once
// An AudioStream whose audio lives in memory: two float vectors (left,
// right) of equal length, in blocks of 1024 frames. Sample slots, the loop
// recorder and the mixer deck build one from audio they hold, append to it,
// and hand it to a player like a file stream. It has no file: open fails.
//
// Threads: one thread at a time (the loader threads, a loop-slot copy);
// appending and resizing allocate, so never on the audio thread.

#include "Base/Audio/Streams/AudioStream.h"

#include <cstdint>
#include <vector>

class AudioWavePair;

class MemoryAudioStream : public AudioStream {
public:
    static constexpr uint32_t kBlockFrames = 1024;

    explicit MemoryAudioStream(uint32_t sampleRate);
    ~MemoryAudioStream() override;

    uint32_t getSampleRate() const override { return m_sampleRate; }
    // The length of the left vector.
    uint32_t getTotalFrames() const override;
    bool open(const char16_t*) override { return false; }
    // Current block 0, both vectors emptied.
    void close() override;
    uint32_t getBlockFrames() const override { return kBlockFrames; }
    uint32_t getBlockCount() const override;
    void seekToBlock(uint32_t block) override { m_currentBlock = block; }
    uint32_t getCurrentBlock() const override { return m_currentBlock; }
    // min(1024, frames left from the current block) frames of each vector;
    // 0 for null buffers or a block at or past the end. The rest of the
    // buffers is 0.0.
    uint32_t readBlock(float* left, float* right) override;

    // Copies the other memory stream's audio when it has the same block
    // frames, block count and length in ms; false (nothing changed) for
    // another stream, another length or null.
    virtual bool copyFrom(const AudioStream* other);
    // Appends all frames of the pair to both vectors; false when memory
    // cannot be had (nothing appended).
    virtual bool append(const AudioWavePair& pair);
    // Appends frames first .. first + count - 1 of the other memory stream;
    // false (nothing appended) when they are not all there.
    virtual bool appendRange(const AudioStream* other, uint32_t first, uint32_t count);
    // Appends all frames of the other memory stream; false for another
    // kind of stream or when memory cannot be had.
    virtual bool appendStream(const AudioStream* other);
    // Total frames x 1000 / rate; 0 without a rate.
    virtual double lengthMs() const;
    // Sizes the pair to the total frames and copies both channels into it;
    // the frames copied (0 when empty or when the pair cannot be sized).
    virtual uint32_t copyTo(AudioWavePair& pair) const;

    // The first samples; null when empty.
    float* leftData() { return m_left.empty() ? nullptr : m_left.data(); }
    float* rightData() { return m_right.empty() ? nullptr : m_right.data(); }
    // For n > 0: both vectors hold n frames (new frames 0.0). False when
    // memory cannot be had (unchanged).
    bool resize(uint32_t frames);

private:
    // Capacity for `count` more frames in both vectors, grown
    // geometrically; false (both unchanged) when memory cannot be had.
    bool reserveMore(uint32_t count);
    bool appendFrames(const float* left, const float* right, uint32_t count);

    std::vector<float> m_left;
    std::vector<float> m_right;
    uint32_t m_sampleRate;
    uint32_t m_currentBlock = 0;
};
