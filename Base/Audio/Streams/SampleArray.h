#pragma once
// A raised-cosine fade ramp of n values, r[i] = 0.5 - 0.5 cos(pi i / n),
// rising from 0 toward 1, applied to both channels of a buffer.
//
// Threads: sized outside the audio thread; the fades run on it (no
// allocation, no lock).

#include <cstdint>
#include <vector>

class AudioWavePair;

class SampleArray {
public:
    explicit SampleArray(uint32_t count = 0);

    // Resizes and fills the ramp anew. Not on the audio thread.
    void setSize(uint32_t count);

    uint32_t size() const { return uint32_t(m_values.size()); }
    float operator[](uint32_t i) const { return m_values[i]; }

    // Frames start + k of both channels, k < n - rampOffset, times
    // r[rampOffset + k]. Stops at the end of the buffer; an offset at or
    // beyond the ramp touches nothing. Audio thread.
    void fadeIn(AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const;
    // The same with the ramp read backwards: r[n - 1 - k - rampOffset].
    void fadeOut(AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const;

private:
    // How many frames a fade from `start` with that offset may touch.
    uint32_t span(const AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const;

    std::vector<float> m_values;
};
