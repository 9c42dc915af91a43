#pragma once
// The per-player holder of the track's AudioStream: opens a file through the
// stream factory (or takes a stream that is already open), keeps what the
// player reads of it (rate, frames, bitrate, length) and drops it on close.
//
// Opening and installing end in the prepare step: a stream below 11025 Hz
// is not played, and the scratch block buffer is sized to one block. A
// failed open keeps the reader's "encrypted" answer until the player takes
// it.
//
// An MP3 stream's open scans the whole file under the locks; close first
// raises that decoder's abort flag, so that a scan in progress on the load
// thread ends soon instead of making close wait for all of it.
//
// Locks: openFile, setStream and close hold the open lock, the buffer lock
// and the refresh lock, taken in that order. The refresh thread only
// try-enters the refresh lock, and a player on the audio thread only
// try-enters the open lock (tryEnterOpenLock), so neither waits for a load.
//
// Threads: openFile, setStream and close run on the load thread; the
// readers are only called by the thread holding the locks; never the audio
// thread.
//
// Decoded audio: the loader keeps a table of StreamBuffers, fixed at
// construction; their rings (a track player's hold 11 MB) are made by the
// first open or install, on the load thread, so that a program with many
// players holds no decoded audio for those never loaded. Slot 0 holds the
// play position; the others are kept filled where the player expects to jump
// (1 follows the play position whenever another slot serves it, 2 the seek
// target, 3 and 4 loop start and end, 5..12 hot cues 1-8). The refresh
// thread calls refresh every 20 ms; the audio thread calls read, which
// serves jumps (setBufferPosition on slot 0) from whichever slot holds the
// target and cross-fades them over 32 frames. The main buffer's forward
// fills feed the live beat detector, whose row-0 findOnset /
// findPreviousOnset are the transient search that snapping uses.

#include "Base/Analysis/LiveBeatDetector.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/SampleArray.h"
#include "Base/Audio/Streams/StreamFactory.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

class AudioStream;
class StreamBuffer;

namespace Hcy::MEDIA {
class MP3DecoderStream;
}

class AudioStreamLoader {
public:
    static constexpr uint32_t kMinimumSampleRate = 11025;
    static constexpr uint32_t kTrackSlots = 13;
    static constexpr uint32_t kAnalysisSlots = 5;
    static constexpr uint32_t kLargeMainFrames = 1048576;
    static constexpr uint32_t kSmallMainFrames = 262144;
    static constexpr uint32_t kSlotFrames = 32768;
    static constexpr uint32_t kCrossfadeFrames = 32;
    // Slots of the buffer table.
    enum Slot : uint32_t {
        MainSlot = 0,
        FollowerSlot = 1,
        SeekTargetSlot = 2,
        LoopStartSlot = 3,
        LoopEndSlot = 4,
        FirstHotCueSlot = 5,
    };

    // A track player's loader: 13 slots and the large main buffer.
    AudioStreamLoader() : AudioStreamLoader(kTrackSlots, true) {}
    // slots 1..13 (a sample player: 13, small; the analysis deck: 5,
    // small). The main buffer is large only in a 13-slot loader that asks
    // for it. The buffers get their storage in the prepare step of the
    // first open or install (the load thread; the audio thread never sees a
    // buffer change size); a buffer the heap refuses stays without storage,
    // and that open fails.
    AudioStreamLoader(uint32_t slots, bool largeMainBuffer);
    virtual ~AudioStreamLoader();
    AudioStreamLoader(const AudioStreamLoader&) = delete;
    AudioStreamLoader& operator=(const AudioStreamLoader&) = delete;

    // Chooses the reader by the file's type, opens the file with it and
    // prepares for it. False, with no stream installed, when there is no
    // reader, the reader cannot open the file or the prepare step fails.
    bool openFile(const Hcy::GP::FileName& fileName);
    // Installs a stream that is already open (a MemoryAudioStream, say);
    // false and nothing changed for null, else the prepare step's answer.
    bool setStream(std::shared_ptr<AudioStream> stream);
    // Any thread, without a lock: a player asks before it try-enters the
    // open lock, while the load thread may be replacing the stream.
    bool hasStream() const { return m_installed.load(std::memory_order_acquire); }
    // Raises the installed MP3 decoder's abort flag (without waiting for
    // anything), then releases the stream under the locks; the position
    // goes back to 0. Any thread.
    void close();
    // The installed stream's frames from startSeconds for lengthSeconds
    // (whole frames at the stream's rate) into `out`, which takes that
    // rate: read block by block under the refresh lock, so a load or close
    // waits for the copy and the decode-ahead (which seeks before every
    // read) is not disturbed; a load or close in progress makes the copy
    // fail at once instead of waiting. False, `out` emptied, without a stream, when
    // `expected` is given and another stream is installed, for an empty
    // range or one the stream does not hold all of. Not the audio thread.
    bool copyFrames(double startSeconds, double lengthSeconds, AudioWavePair& out,
                    const AudioStream* expected = nullptr);
    // The stream's auxiliary value; -1.0 without a stream.
    float getStreamValue() const;

    const std::shared_ptr<AudioStream>& stream() const { return m_stream; }
    // The MP3 decoder inside the installed (or opening) stream, or null.
    // The thread holding the locks only.
    Hcy::MEDIA::MP3DecoderStream* mp3Decoder() const { return m_mp3Decoder; }
    const Hcy::GP::FileName& fileName() const { return m_fileName; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t totalFrames() const { return m_totalFrames; }
    int32_t bitrate() const { return m_bitrate; }
    // Any thread, without a lock (the decks' end-of-track step reads it).
    float lengthMs() const { return m_lengthMs.load(std::memory_order_relaxed); }
    int32_t position() const { return m_position.load(std::memory_order_relaxed); }
    uint32_t lastSlot() const { return m_lastSlot; }
    bool isPastEnd() const { return m_pastEnd; }
    void setPastEnd(bool pastEnd) { m_pastEnd = pastEnd; }
    float readAheadFraction() const { return m_readAheadFraction; }
    const AudioWavePair& scratchBlock() const { return m_scratch; }
    // Whether the last failed open failed on encrypted audio; reading clears it.
    bool takeEncrypted();
    // Whether the decoder delivered nothing for a block before the last one
    // of the stream since it was opened: a file damaged or cut short after
    // its header announced its length (playback hears silence there; an
    // analysis must not take it for the track).
    bool hasDecodeShortfall() const { return m_decodeShortfall.load(std::memory_order_relaxed); }
    // Where the sound ended when a shortfall was found: the end of the
    // frames the stream delivered before its first empty block (a short
    // block just before it ends the sound inside that block). The total
    // frames while there is no shortfall. Any thread.
    uint32_t soundEndFrame() const { return m_soundEnd.load(std::memory_order_relaxed); }

    // The player's hold around a render on the audio thread: never waits.
    bool tryEnterOpenLock() { return m_openLock.tryEnter(); }
    // The load thread's hold while it prepares the player for a new stream
    // (waits for a render in progress). Never on the audio thread.
    void enterOpenLock() { m_openLock.enter(); }
    void leaveOpenLock() { m_openLock.leave(); }

    // Audio thread: no allocation, no blocking lock, no decoder call. n
    // frames into `out` from frame `offset` (cut to its size); `count`
    // receives the frames that came from decoded audio (the rest is
    // silence). A pending jump is served by the first slot that holds it,
    // cross-faded over 32 frames; a jump no slot holds yet plays on from the
    // old slot and stays pending. True at or past the end; false, with
    // nothing written by the busy buffer, when its read lock was busy.
    bool read(uint32_t n, AudioWavePair& out, uint32_t offset, uint32_t& count);
    // Refresh thread: one refresh step for `elapsedMs` of play. Skipped
    // while a load or close holds the refresh lock.
    void refresh(float elapsedMs);
    // Audio thread. Slot 0: a jump to the frame, carried out by the next
    // read with a cross-fade; another slot: that buffer's position.
    // Nothing when the slot already stands at the frame.
    void setBufferPosition(uint32_t frame, uint32_t slot);
    // Audio thread: moves the play position at once, without a fade.
    void setPositionNow(uint32_t frame);
    // Every buffer's direction.
    void setReverse(bool reverse);
    void setReadAheadFraction(float fraction);
    // Any thread: frames first .. last of every buffer decoded again.
    void requestRange(uint32_t firstFrame, uint32_t lastFrame);
    // Any thread: the seek-target slot (and those after it) get a larger
    // fill on the next turn.
    void wakeRefresh() { m_refreshKicked.store(true, std::memory_order_release); }
    // The first slot whose window holds frames lo .. hi (in either order);
    // 0 for a read at the start or past the stream's end; -1 when none.
    int32_t findBufferFor(int64_t lo, int64_t hi) const;

    uint32_t bufferCount() const { return m_bufferCount; }
    // The ring size of a slot's buffer in frames, whether made yet or not.
    uint32_t plannedCapacity(uint32_t slot) const;
    StreamBuffer& buffer(uint32_t slot) { return *m_buffers[slot]; }
    const StreamBuffer& buffer(uint32_t slot) const { return *m_buffers[slot]; }
    bool isJumpPending() const { return m_jumpPending.load(std::memory_order_relaxed); }
    uint32_t crossfadeRemainder() const { return m_crossfadeRemainder; }
    // The detector fed by the main buffer's forward fills. Its queries are
    // made under the open lock (the player's render holds it), so a load
    // never empties its tables under a reader.
    LiveBeatDetector& beatDetector() { return m_beatDetector; }
    const LiveBeatDetector& beatDetector() const { return m_beatDetector; }
    const SampleArray& crossfadeRamp() const { return m_ramp; }

protected:
    // The reader of a kind (the stream factory's); a test may offer others.
    virtual std::shared_ptr<AudioStream> makeReader(StreamReaderKind kind);

private:
    // Takes the installed stream's figures and checks that it can be played;
    // drops the stream when not.
    bool prepareStream();
    // Installs a stream (null drops it), remembering its MP3 decoder.
    void installStream(std::shared_ptr<AudioStream> stream);
    void dropStream() { installStream(nullptr); }
    // The inner read of n frames at the main buffer's position.
    bool readBuffers(uint32_t n, float* left, float* right, uint32_t& count);
    // One slot's part of a refresh turn; false ends the turn.
    bool refreshSlot(uint32_t slot, uint32_t& allowance);
    // Decodes the block into the scratch buffer at the stream's current
    // block, zero-filling what it did not deliver; the frames delivered.
    uint32_t decodeBlock();

    std::shared_ptr<AudioStream> m_stream;
    // Whether m_stream is set: the threads that do not hold the locks read
    // this, never the shared pointer the load thread is assigning.
    std::atomic<bool> m_installed{false};
    // Set and cleared under m_decoderLock, before the stream it points into
    // is released, so that close may raise its abort flag from any thread.
    Hcy::MEDIA::MP3DecoderStream* m_mp3Decoder = nullptr;
    Hcy::GP::CriticalSection m_decoderLock;
    Hcy::GP::FileName m_fileName;
    std::unique_ptr<StreamBuffer> m_buffers[kTrackSlots];
    uint32_t m_bufferCount = 0;
    bool m_largeMain = false;
    LiveBeatDetector m_beatDetector;
    uint32_t m_lastSlot = 0;
    SampleArray m_ramp{kCrossfadeFrames};
    bool m_pastEnd = false;
    bool m_encrypted = false;
    std::atomic<bool> m_jumpPending{false};
    std::atomic<bool> m_refreshKicked{false};
    std::atomic<bool> m_decodeShortfall{false};
    std::atomic<uint32_t> m_soundEnd{0};
    std::atomic<float> m_lengthMs{0.0f};
    float m_readAheadFraction = 0.5f;
    uint32_t m_sampleRate = 44100;
    uint32_t m_totalFrames = 0;
    int32_t m_bitrate = 0;
    uint32_t m_crossfadeRemainder = 0;
    // The pending jump's position, else the end of the last read.
    std::atomic<int32_t> m_position{0};
    Hcy::GP::CriticalSection m_openLock;
    Hcy::GP::CriticalSection m_refreshLock;
    Hcy::GP::CriticalSection m_bufferLock;
    AudioWavePair m_scratch;
    AudioWavePair m_fadeIn;
    AudioWavePair m_fadeOut;
    std::set<uint32_t> m_requestedBlocks; // the refresh thread's
    // The last block that came short, and the end of its frames (the
    // refresh thread's).
    uint32_t m_shortBlock = UINT32_MAX;
    uint64_t m_shortBlockEnd = 0;
};
