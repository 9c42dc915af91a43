#pragma once
// The ring both recorders keep between the audio thread and the recorder
// thread: 131072 stereo frames at the recorder's rate. The audio thread
// copies every engine block in after the frames pushed so far (wrapping at
// the end); the recorder thread drains it every 50 ms in chunks of 4096
// frames, each copied out of the ring before it is handed on, so a slow
// consumer (a busy disk, a slow network) never reads frames the audio
// thread is overwriting. A consumer that fell more than the ring behind
// skips to the newest half ring; the frames skipped are counted for the
// owner's WARNING.
//
// The ring's megabyte is made when a recording starts, not when the engine
// starts: prepare only tells the ring its rate (a recorder never used holds
// no samples), the start makes the samples on its own thread before it lets
// the audio thread push, so the first block after the start is recorded,
// and the stop lets them go once the last block is drained.
//
//     // owner's prepare, blocks suspended:     prepareRing()
//     // owner's start, with running still off:  waitForPush(); makeRing(rate); resetCounters();
//     // audio thread, every block:
//     if (beginPush(running)) { writeFrames(left, right, n); endPush(); }
//     // owner's stop, running off, drained:      waitForPush(); releaseRing();
//     // recorder thread, under the owner's lock:
//     DrainResult r = drainChunks([&](const AudioWavePair& chunk) { ...; return ChunkResult::Taken; });
//
// Threads: beginPush, writeFrames and endPush on the audio thread (no
// allocation, lock or system call); drainChunks and copyOut on the recorder
// thread under the owner's lock; allocation and the counters' reset on the
// thread that starts and prepares, ordered against the audio thread by the
// push announcement.

#include <atomic>
#include <cstdint>

#include "Base/Audio/Streams/AudioWavePair.h"

class RecorderRing {
public:
    static constexpr uint32_t kRingFrames = 131072;
    static constexpr uint32_t kChunkFrames = 4096;
    // Frames pending beyond this when the recorder thread comes round may
    // already be overwritten by the audio thread: the consumer skips ahead.
    static constexpr uint64_t kOverrunFrames = kRingFrames - kChunkFrames;

    // The engine has told the recorder its rate: a recording may start.
    bool isPrepared() const { return m_prepared.load(std::memory_order_acquire); }
    // The ring's samples exist (from a start until the stop let them go).
    bool holdsRing() const { return m_ringMade.load(std::memory_order_acquire); }
    // 64-bit: 32-bit frame counts wrap after 27 hours at 44.1 kHz.
    uint64_t framesPushed() const { return m_framesPushed.load(std::memory_order_acquire); }
    uint64_t framesWritten() const { return m_framesWritten.load(std::memory_order_acquire); }
    // Chunks one drain hands on with `pending` frames in the ring: every
    // whole chunk that leaves at least one frame behind.
    static uint64_t chunksFor(uint64_t pending)
    {
        return pending > kChunkFrames ? (pending - kChunkFrames - 1) / kChunkFrames + 1 : 0;
    }

    enum class ChunkResult {
        Taken,  // the chunk is done with: the drain moves on
        Hold,   // not now: the chunk stays for the next drain
        Failed, // the consumer failed: the drain stops
    };
    struct DrainResult {
        uint64_t dropped = 0; // frames skipped because the consumer fell a ring behind
        bool failed = false;
    };

protected:
    RecorderRing() = default;
    ~RecorderRing() = default;
    RecorderRing(const RecorderRing&) = delete;
    RecorderRing& operator=(const RecorderRing&) = delete;

    // prepared := true; nothing is made.
    void prepareRing() { m_prepared.store(true, std::memory_order_release); }
    // Sizes the ring and the chunk copy for the rate (kept when they are of
    // that rate already); whether they could be allocated. Not while a
    // block is pushed (running off, after waitForPush), never on the audio
    // thread.
    bool makeRing(uint32_t rate);
    // Frees both; prepared stays. Same rule as makeRing.
    void releaseRing();
    // Frees both; prepared := false.
    void freeRing();

    // ---- audio thread: no allocation, lock or system call ----
    // Announces a block, then answers whether it may be written (running
    // and the ring made); on false the announcement is withdrawn.
    bool beginPush(const std::atomic<bool>& running);
    // Copies the block after the frames pushed so far (only the newest ring
    // of a longer one) and counts them.
    void writeFrames(const float* left, const float* right, uint32_t frames);
    void endPush() { m_pushing.store(false, std::memory_order_release); }

    // Waits until no block is between beginPush and endPush; a block
    // announced after the caller switched running off sees it off.
    void waitForPush() const;
    // Frames pushed and written := 0 (after waitForPush, running off).
    void resetCounters();
    void setFramesWritten(uint64_t frames) { m_framesWritten.store(frames, std::memory_order_release); }

    // ---- recorder thread ----
    // Copies `frames` (up to a chunk) from frame `from` out of the ring and
    // answers a view of the copy; null when the audio thread came round to
    // them meanwhile (nothing of them is whole).
    const AudioWavePair* copyOut(uint64_t from, uint32_t frames);
    // When more than the margin is pending: frames written moves to the
    // newest half ring, which the audio thread cannot reach while it is
    // taken. The frames skipped (0 when not behind).
    uint64_t skipWhenBehind();
    // Hands every whole chunk that leaves a frame pending to `take`
    // (ChunkResult take(const AudioWavePair&)), skipping ahead when behind.
    // Counted once at the start, so a busy audio thread cannot keep the
    // caller here for ever.
    template <class Take>
    DrainResult drainChunks(Take&& take);

private:
    std::atomic<bool> m_prepared{false};
    std::atomic<bool> m_ringMade{false};
    std::atomic<bool> m_pushing{false}; // a block is between beginPush and endPush
    std::atomic<uint64_t> m_framesPushed{0};
    std::atomic<uint64_t> m_framesWritten{0};
    AudioWavePair m_ring;
    AudioWavePair m_copy;  // one chunk copied out of the ring
    AudioWavePair m_piece; // the view copyOut answers
};

template <class Take>
RecorderRing::DrainResult RecorderRing::drainChunks(Take&& take)
{
    DrainResult result;
    if (!holdsRing()) return result;
    uint64_t chunks = chunksFor(framesPushed() - framesWritten());
    while (chunks > 0) {
        if (const uint64_t dropped = skipWhenBehind()) {
            result.dropped += dropped;
            chunks = chunksFor(framesPushed() - framesWritten());
            continue;
        }
        const uint64_t written = framesWritten();
        const AudioWavePair* chunk = copyOut(written, kChunkFrames);
        // Lapped while it was copied: the check above skips ahead.
        if (!chunk) continue;
        const ChunkResult taken = take(*chunk);
        if (taken == ChunkResult::Hold) break;
        if (taken == ChunkResult::Failed) {
            result.failed = true;
            break;
        }
        setFramesWritten(written + kChunkFrames);
        --chunks;
    }
    return result;
}
