#pragma once
// A ring of decoded stereo float audio between the refresh thread, which
// decodes whole stream blocks ahead of (in reverse: behind) the read
// position, and the audio thread, which copies frames out of it.
//
// The valid window holds blocks first .. end - 1 (empty when equal). The
// refresh thread plans a fill (planFill), writes its blocks (writeBlock)
// and commits them (commitFill); it only ever writes beyond the window's
// end (forward) or below its start (reverse), and gives up the window's far
// end before a block overwrites its ring slot, then waits for a read that
// took the window before to end, so the part the audio thread reads is
// never written under it (the read itself never waits). Frames outside the window
// read as silence.
//
// A block decoded again inside the window (a requested range) cannot be
// given up without a gap in play, so its old frames are first copied to a
// spare block and reads are sent there while the ring slot is rewritten:
// a read sees the block wholly old or wholly new, never a mix.
//
// While filling, a two-band envelope (eight bits per 512 frames) is kept
// for the waveform display, with a list of recently filled frame ranges
// and a change counter that tells the display what to redraw.
//
// Threads and locks:
// - read, readAt, setPosition: audio thread; they try-enter the read lock
//   and skip (read answers false, output untouched) when it is busy.
// - planFill, writeBlock, commitFill, clearPlan, drainRequests: refresh
//   thread, under the fill lock.
// - setCapacity, resetDefaults, init: the load thread, under the read,
//   structure and fill locks in that order (never the audio thread).
// - requestRange: any thread, the audio thread included (a fixed pool of
//   256 request nodes, made with the ring by the first setCapacity; a
//   request finding none free is dropped and counted).
// - getFilledRanges: any thread, under the list lock.

#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "libs/gp/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class StreamBuffer;

// Told after every reset of a buffer.
class StreamBufferSink {
public:
    virtual ~StreamBufferSink() = default;
    virtual void streamBufferReset(StreamBuffer& /*buffer*/) {}
};

class StreamBuffer {
public:
    // Blocks first .. last to decode again.
    struct FrameRange {
        uint32_t first = 0;
        uint32_t last = 0;
    };
    // Frames decoded into the ring by the commit numbered `counter`.
    struct FilledRange {
        uint32_t counter = 0;
        uint32_t firstFrame = 0;
        uint32_t frameCount = 0;
    };

    static constexpr uint32_t kMaxBlockFrames = 8192;
    static constexpr uint32_t kEnvelopeFrames = 512;
    static constexpr int32_t kRequestNodes = 256;
    static constexpr float kDefaultReadAhead = 0.5f;
    static constexpr uint32_t kDefaultSampleRate = 44100;
    static constexpr uint32_t kDefaultBlockFrames = 512;
    // 2 pi x 400 / 44100: the display's low-pass at the default rate.
    static constexpr float kDefaultLowPass = 0.0569902f;

    // fullBand: band A of the envelope follows the full signal (set in this
    // system), else the signal minus its low-passed part.
    explicit StreamBuffer(bool fullBand = true);
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Ring capacity in frames: a power of two, at least 512. Nothing when
    // unchanged; else frees the storage, allocates zeroed rings and both
    // envelope arrays and resets. False (all storage freed) when the heap
    // refuses or the capacity is not a power of two of at least 512.
    bool setCapacity(uint32_t frames);
    // False when the block size is 0 or above 8192 frames or there is no
    // storage; else the defaults, then the stream's figures, position 0,
    // an empty window, forward, nothing planned, peak 1e-4.
    bool init(uint32_t sampleRate, uint32_t blockFrames, uint32_t blockCount, float readAhead);
    // Low-pass 0.0569902, 512-frame blocks, no blocks, 44100 Hz, read-ahead
    // 0.5, then reset.
    void resetDefaults();
    // Empty window, position 0, forward, nothing planned, envelope state 0,
    // filled ranges emptied (counter 0); then every sink is told.
    void reset();

    // Audio thread: no allocation, no blocking lock. n frames from the
    // position into left/right; frames the window does not hold are zero.
    // Moves the position by n (down in reverse); `count` receives the
    // frames that came from the window. True at or past the stream's end
    // (also after a reverse read went below 0); false, with nothing
    // written, when the read lock is busy.
    bool read(uint32_t n, float* left, float* right, uint32_t& count);
    // The same at position + offset, without moving the position.
    bool readAt(int32_t offset, uint32_t n, float* left, float* right, uint32_t& count);
    // Audio thread. Skipped when the read lock is busy.
    void setPosition(uint32_t frame);
    void setReverse(bool reverse) { m_reverse.store(reverse, std::memory_order_relaxed); }
    bool isReverse() const { return m_reverse.load(std::memory_order_relaxed); }
    void setReadAheadFraction(float fraction) { m_readAhead.store(fraction, std::memory_order_relaxed); }
    float readAheadFraction() const { return m_readAhead.load(std::memory_order_relaxed); }

    // The window in frames: first x block frames, end x block frames.
    std::pair<uint64_t, uint64_t> getWindow() const;
    uint32_t windowFirstBlock() const { return m_windowFirst.load(std::memory_order_acquire); }
    uint32_t windowEndBlock() const { return m_windowEnd.load(std::memory_order_acquire); }

    // Refresh thread: the fill steps.
    void planFill(uint32_t& first, uint32_t& count, uint32_t minimum, uint32_t maximum);
    void writeBlock(uint32_t block, const float* left, const float* right);
    void commitFill(uint32_t blocks);
    void clearPlan();

    // Any thread: asks for frames first .. last to be decoded again.
    void requestRange(uint32_t firstFrame, uint32_t lastFrame);
    // Refresh thread: moves every queued request into `blocks` (each block
    // index of each range, cut to the stream's blocks). One drain at a
    // time; a second caller returns at once.
    void drainRequests(std::set<uint32_t>& blocks);
    uint64_t droppedRequests() const { return m_droppedRequests.load(std::memory_order_relaxed); }

    void getFilledRanges(std::vector<FilledRange>& out, uint32_t& counter) const;

    void addSink(StreamBufferSink* sink) { m_sinks.addSink(sink); }
    void removeSink(StreamBufferSink* sink) { m_sinks.removeSink(sink); }

    uint32_t capacity() const { return m_capacity; }
    bool hasStorage() const { return m_left != nullptr; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t blockFrames() const { return m_blockFrames; }
    uint32_t blockCount() const { return m_blockCount; }
    uint32_t position() const { return m_position.load(std::memory_order_relaxed); }
    // Block frames x block count.
    uint64_t streamEndFrame() const { return uint64_t(m_blockFrames) * m_blockCount; }
    float peak() const { return m_peak; }
    float lowPassCoefficient() const { return m_lowPassCoefficient; }
    bool fullBand() const { return m_fullBand; }
    bool plannedReverse() const { return m_fillReverse; }
    uint32_t plannedFirst() const { return m_fillFirst; }
    uint32_t plannedCount() const { return m_fillCount; }
    // Envelope cells (capacity / 512) and the two bands' bytes: cell c holds
    // the maximum at 2c and the minimum at 2c + 1.
    uint32_t envelopeCells() const { return m_cellMask + 1; }
    const int8_t* envelopeA() const { return m_envelopeA; }
    const int8_t* envelopeB() const { return m_envelopeB; }
    // The rings themselves (capacity frames, frame f at f AND capacity - 1):
    // a display reads the frames getFilledRanges reports committed. Null
    // without storage.
    const float* ringLeft() const { return m_left; }
    const float* ringRight() const { return m_right; }
    // A display holds this while it reads the rings: no block is written
    // meanwhile (the refresh thread waits for it; the audio thread, which
    // takes the read lock, never does). Tried, never waited for: a busy
    // fill means the display reads on a later paint.
    bool tryBeginDisplayRead() { return m_fillLock.tryEnter(); }
    void endDisplayRead() { m_fillLock.leave(); }

private:
    void freeStorage();
    // Under the list lock: counts a commit and merges the range into the list.
    void addFilledRange(uint32_t firstFrame, uint32_t frameCount);
    // The copy behind read and readAt.
    void readFrom(uint32_t from, uint32_t n, float* left, float* right, uint32_t& count) const;
    // Refresh thread, after part of the window was given up: returns once a
    // read in progress (which may have taken the old window) has ended.
    void waitForReadsOfOldWindow();
    // n ring frames from frame `from` on (at most two runs).
    void copyRing(uint32_t from, uint32_t n, float* left, float* right) const;
    // The ring copy and the envelope of one block (under the fill lock).
    void storeBlock(uint32_t block, const float* left, const float* right);

    static constexpr uint32_t kNoBlock = 0xffffffffu;

    CallbackSink m_sinks{true};
    float* m_left = nullptr;
    float* m_right = nullptr;
    // The old frames of the block being rewritten inside the window, and
    // that block (kNoBlock when none): reads take its frames from here.
    float* m_spareLeft = nullptr;
    float* m_spareRight = nullptr;
    std::atomic<uint32_t> m_redirectBlock{kNoBlock};
    uint32_t m_capacity = 0;
    uint32_t m_mask = 0;
    int8_t* m_envelopeA = nullptr;
    int8_t* m_envelopeB = nullptr;
    uint32_t m_cellMask = 0;
    float m_bandAMax = 0, m_bandAMin = 0, m_bandBMax = 0, m_bandBMin = 0;
    float m_lowPass = 0;
    float m_lowPassCoefficient = kDefaultLowPass;
    const bool m_fullBand;
    uint32_t m_sampleRate = kDefaultSampleRate;
    uint32_t m_blockFrames = kDefaultBlockFrames;
    uint32_t m_blockCount = 0;
    std::atomic<uint32_t> m_windowFirst{0};
    std::atomic<uint32_t> m_windowEnd{0};
    std::atomic<uint32_t> m_position{0};
    // Odd while the audio thread reads (from before it takes the window to
    // the end of its copy), counted up by two per read.
    mutable std::atomic<uint32_t> m_readSequence{0};
    std::atomic<float> m_readAhead{kDefaultReadAhead};
    std::atomic<bool> m_reverse{false};
    bool m_fillReverse = false;
    uint32_t m_fillFirst = 0;
    uint32_t m_fillCount = 0;
    float m_peak = 1e-4f;
    mutable Hcy::GP::CriticalSection m_readLock;
    Hcy::GP::CriticalSection m_structureLock;
    Hcy::GP::CriticalSection m_fillLock;
    PreAllocatedAtomicQueue<FrameRange> m_requests;
    std::atomic<int32_t> m_draining{0};
    std::atomic<uint64_t> m_droppedRequests{0};
    mutable Hcy::GP::CriticalSection m_listLock;
    uint32_t m_changeCounter = 0;
    std::vector<FilledRange> m_filled;
    std::vector<FilledRange> m_rebuild;
};
