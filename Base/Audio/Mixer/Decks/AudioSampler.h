#pragma once
// The loop recorder's input history: a graph node ("Audio Sampler") that the
// selected source is wired into and that keeps the last seconds of it in two
// rings, left and right. The recorder copies the frames of a pass out of it
// with readDelayed, counted back from the newest frame, so that a pass can
// start on a beat that has already gone by (its pre-roll) or leave frames
// that belong to the next pass (its carry).
//
// Capacity: ceil(historySeconds x rate x 1.5) + 64 frames. With the
// recorder's 32 seconds that is 48 seconds, 32 beats at the lowest tempo of
// 40 BPM, plus the 64 frames a pass writes beyond the loop.
//
// Threads: setFormat while blocks are suspended (it allocates); afterRender
// and readDelayed on the audio thread, after the render pass that mixed the
// source into the node (no allocation, no lock).

#include <cstdint>
#include <vector>

#include "Base/Audio/Mixer/MixerStream.h"

class AudioSampler : public BufferedMixerStream {
public:
    static constexpr const char16_t* kName = u"Audio Sampler";
    static constexpr uint32_t kExtraFrames = 64;

    // readDelayed's answers.
    enum ReadResult : int32_t { ReadOk = 0, ReadNoDestination = 1, ReadTooLarge = 2 };

    explicit AudioSampler(uint32_t historySeconds);

    // The rings' capacity at that rate (frames).
    static uint32_t capacityFor(uint32_t historySeconds, uint32_t sampleRate);

    // The node's buffer, then both rings when the capacity changes (write
    // index 0, all silent); a ring the heap refuses has capacity 0.
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override;
    // Audio thread: the block just mixed into the node, appended to both
    // rings (wrapping at the capacity).
    void afterRender() override;
    // Audio thread: the `count` frames that end `delay` frames before the
    // newest one into left and right (unwrapped). Nothing for 0 frames;
    // ReadNoDestination without both destinations; ReadTooLarge when count +
    // delay exceeds the capacity (nothing written).
    int32_t readDelayed(uint32_t count, float* left, float* right, uint32_t delay) const;

    uint32_t capacity() const { return m_capacity; }
    uint32_t historySeconds() const { return m_historySeconds; }
    // The ring position the next frame goes to.
    uint32_t writeIndex() const { return m_writeIndex; }

private:
    // Appends n frames of both channels.
    void append(const float* left, const float* right, uint32_t n);

    const uint32_t m_historySeconds;
    uint32_t m_capacity = 0;
    uint32_t m_writeIndex = 0;
    std::vector<float> m_left;
    std::vector<float> m_right;
};
