#pragma once
// An AudioStream whose every sample tells where it came from: frame i
// carries patternLeft(i) on the left and patternRight(i) on the right, so a
// test can check exactly which frames a reader delivered. Its faults are
// set by the test: a block at which reads start failing (0 frames), a
// block count announced beyond the blocks it really has, short blocks.
// Counts the blocks it decoded.

#include "Base/Audio/Streams/AudioStream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace TestSupport {

inline float patternLeft(uint32_t frame) { return float(frame % 65536u + 1u) / 65536.0f; }
inline float patternRight(uint32_t frame) { return -patternLeft(frame); }

class PatternAudioStream : public AudioStream {
public:
    PatternAudioStream(uint32_t blockCount, uint32_t blockFrames = 1024, uint32_t rate = 44100)
        : m_blockCount(blockCount), m_blockFrames(blockFrames), m_rate(rate), m_realBlocks(blockCount)
    {
    }

    uint32_t getSampleRate() const override { return m_rate; }
    bool open(const char16_t*) override { return true; }
    void close() override {}
    uint32_t getBlockFrames() const override { return m_blockFrames; }
    uint32_t getBlockCount() const override { return m_blockCount; }
    void seekToBlock(uint32_t block) override { m_current = block; }
    uint32_t getCurrentBlock() const override { return m_current; }
    uint32_t readBlock(float* left, float* right) override
    {
        const uint32_t block = m_current++;
        if (block >= m_realBlocks || block >= m_failFrom) return 0;
        const uint32_t frames = block == m_shortBlock ? m_shortFrames : m_blockFrames;
        for (uint32_t k = 0; k < frames; ++k) {
            const uint32_t i = block * m_blockFrames + k;
            left[k] = patternLeft(i);
            right[k] = patternRight(i);
        }
        // What a decoder leaves behind in the caller's buffer.
        std::fill(left + frames, left + m_blockFrames, 9.0f);
        std::fill(right + frames, right + m_blockFrames, 9.0f);
        m_decoded.fetch_add(1, std::memory_order_relaxed);
        return frames;
    }

    // Reads of this block and every later one deliver nothing.
    void failFrom(uint32_t block) { m_failFrom = block; }
    // Only `blocks` of the announced ones exist.
    void haveOnly(uint32_t blocks) { m_realBlocks = blocks; }
    // This block delivers `frames` frames.
    void shortBlock(uint32_t block, uint32_t frames)
    {
        m_shortBlock = block;
        m_shortFrames = frames;
    }
    uint32_t decodedBlocks() const { return m_decoded.load(std::memory_order_relaxed); }

private:
    uint32_t m_blockCount;
    uint32_t m_blockFrames;
    uint32_t m_rate;
    uint32_t m_realBlocks;
    uint32_t m_failFrom = 0xFFFFFFFFu;
    uint32_t m_shortBlock = 0xFFFFFFFFu;
    uint32_t m_shortFrames = 0;
    uint32_t m_current = 0;
    std::atomic<uint32_t> m_decoded{0};
};

} // namespace TestSupport
