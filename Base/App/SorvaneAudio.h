#pragma once
// The application's audio object, as far as the layers below read it: the
// engine's sample rate and block size. The audio side stores them when it
// starts a device; the real-time accessors read them on the audio thread,
// so both are single atomic words (no lock, no allocation).

#include <atomic>
#include <cstdint>

class SorvaneAudio {
public:
    SorvaneAudio(uint32_t sampleRate = 44100, int32_t blockSize = 128)
        : m_sampleRate(sampleRate), m_blockSize(blockSize)
    {
    }
    SorvaneAudio(const SorvaneAudio&) = delete;
    SorvaneAudio& operator=(const SorvaneAudio&) = delete;

    // Hz.
    uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    // Frames of one engine block.
    int32_t blockSize() const { return m_blockSize.load(std::memory_order_relaxed); }
    void setFormat(uint32_t sampleRate, int32_t blockSize)
    {
        m_sampleRate.store(sampleRate, std::memory_order_relaxed);
        m_blockSize.store(blockSize, std::memory_order_relaxed);
    }

private:
    std::atomic<uint32_t> m_sampleRate;
    std::atomic<int32_t> m_blockSize;
};
