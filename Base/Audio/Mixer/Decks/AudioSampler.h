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
// Memory: the rings of the whole history (17 MB at 44.1 kHz) are made on
// first use. Until the node's input first carries a sample other than 0.0
// every frame of the history is silent, and the frames go into a bridge of
// kBridgeSeconds. The first sound asks for the rings; a thread other than
// the audio thread (the recorder's refresh) makes them, all silent, and
// hands them over; the audio thread takes them over at its next block and
// copies the bridge into them, so that the history is the same as if the
// rings had been there from the start, as long as they arrive within the
// bridge's length of the first sound (the refresh runs every 20 ms). Reads
// meanwhile are served from the bridge; frames older than it read as
// silence, which they are.
//
// Threads: setFormat while blocks are suspended (it allocates); afterRender
// and readDelayed on the audio thread, after the render pass that mixed the
// source into the node (no allocation, no lock); makeHistory on one thread
// other than the audio thread, which setFormat excludes with a lock of its
// own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/Audio/Mixer/MixerStream.h"

class AudioSampler : public BufferedMixerStream {
public:
    static constexpr const char16_t* kName = u"Audio Sampler";
    static constexpr uint32_t kExtraFrames = 64;
    // The bridge before the rings exist: this long at the rate, plus
    // kExtraFrames (never more than the history).
    static constexpr uint32_t kBridgeSeconds = 2;

    // readDelayed's answers.
    enum ReadResult : int32_t { ReadOk = 0, ReadNoDestination = 1, ReadTooLarge = 2 };

    explicit AudioSampler(uint32_t historySeconds);
    ~AudioSampler() override;

    // The rings' capacity at that rate (frames).
    static uint32_t capacityFor(uint32_t historySeconds, uint32_t sampleRate);

    // The node's buffer and, when the capacity changes, the bridge (all
    // silent, nothing written); the rings go until the next first sound. A
    // bridge the heap refuses leaves capacity 0.
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override;
    // Audio thread: the block just mixed into the node, appended to the
    // history (wrapping at the capacity); takes over rings handed over.
    void afterRender() override;
    // Audio thread: the `count` frames that end `delay` frames before the
    // newest one into left and right (unwrapped). Nothing for 0 frames;
    // ReadNoDestination without both destinations; ReadTooLarge when count +
    // delay exceeds the capacity (nothing written).
    int32_t readDelayed(uint32_t count, float* left, float* right, uint32_t delay) const;

    // Not the audio thread: makes the rings once the first sound asked for
    // them and hands them over; true when they exist or were handed over.
    bool makeHistory();
    // The first sound asked for the rings.
    bool historyWanted() const { return m_wanted.load(std::memory_order_acquire); }
    // The audio thread took the rings over (audio thread, or while no block
    // runs).
    bool holdsHistory() const { return m_ring[0] != nullptr; }

    uint32_t capacity() const { return m_capacity; }
    uint32_t bridgeFrames() const { return m_bridgeFrames; }
    uint32_t historySeconds() const { return m_historySeconds; }
    // The ring position the next frame goes to.
    uint32_t writeIndex() const { return uint32_t(m_total % (m_capacity ? m_capacity : 1)); }

private:
    // Appends n frames of both channels to the rings, or to the bridge.
    void append(const float* left, const float* right, uint32_t n);
    // Audio thread: the rings handed over become the history, the bridge's
    // frames copied in.
    void takeRings();
    void dropRings();

    const uint32_t m_historySeconds;
    uint32_t m_capacity = 0;
    uint32_t m_bridgeFrames = 0;
    // Frames appended since setFormat.
    uint64_t m_total = 0;
    std::vector<float> m_bridgeLeft;
    std::vector<float> m_bridgeRight;
    // The rings (audio thread), capacity frames each once taken over.
    float* m_ring[2] = {nullptr, nullptr};
    // The hand-over: makeHistory fills m_made and sets m_handOver
    // (release); the audio thread takes them and clears it.
    float* m_made[2] = {nullptr, nullptr};
    std::atomic<bool> m_handOver{false};
    std::atomic<bool> m_wanted{false};
    std::atomic<bool> m_madeOnce{false};
    // Between setFormat and makeHistory (an engine restart may come while
    // the refresh thread runs); never the audio thread.
    std::mutex m_formatLock;
};
