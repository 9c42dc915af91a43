#pragma once
// Cuts a time range of a stream into buffers, one stream block at a time:
// the copy of a loop into a loop slot. The first piece starts at the frame
// of the start inside its block, the last one ends at the frame of the end;
// together they hold exactly the range.
//
//     LoopFetcher fetcher(stream, 1000.0f, 2000.0f);    // throws without a stream
//     WavePairPump pump;                                 // pump.stop() from any thread
//     pump.run([&](const AudioWavePair*& piece) { return fetcher.fetch(piece); },
//              [&](const AudioWavePair& piece) { return slot.append(piece); });
//
// Threads: a fetcher reads its stream on the thread that runs the copy (it
// allocates; never the audio thread). A pump's stop may come from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Audio/Streams/AudioWavePair.h"

class AudioStream;

class LoopFetcher {
public:
    // Seeks the stream to the block holding startMs. Throws
    // std::runtime_error "Empty stream." without a stream. A stream without
    // a sample rate, block frames or blocks gives a fetcher that delivers
    // nothing.
    LoopFetcher(std::shared_ptr<AudioStream> stream, float startMs, float lengthMs);

    // Sets `piece` to the next piece, or to null when the range is done
    // (or the stream ran dry); true. False only when the piece's storage
    // could not be allocated. The piece stays valid until the next fetch.
    bool fetch(const AudioWavePair*& piece);

    const std::shared_ptr<AudioWavePair>& buffer() const { return m_buffer; }
    uint32_t firstBlock() const { return m_firstBlock; }
    uint32_t frameOffset() const { return m_frameOffset; }

private:
    std::shared_ptr<AudioStream> m_stream;
    std::shared_ptr<AudioWavePair> m_buffer;
    uint32_t m_frameOffset = 0; // frames to drop from the next block read
    float m_endMs = 0.0f;
    float m_startMs = 0.0f;

    uint32_t m_blockFrames = 0;
    uint32_t m_firstBlock = 0;
    double m_blocksPerMs = 0.0; // stream blocks per millisecond
    bool m_dry = false;         // nothing to deliver: no rate, frames or blocks
};

// Runs a copy piece by piece until the source is done, a step fails or stop
// is called.
class WavePairPump {
public:
    using Fetch = std::function<bool(const AudioWavePair*& piece)>;
    using Consume = std::function<bool(const AudioWavePair& piece)>;

    // While running: fetch; a failed fetch gives false; a null or empty
    // piece ends the copy (true); a failed consume gives false. A stop ends
    // the copy after the piece in hand (true).
    bool run(const Fetch& fetch, const Consume& consume);
    // Any thread.
    void stop() { m_running.store(false, std::memory_order_relaxed); }
    bool isRunning() const { return m_running.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_running{true};
};
