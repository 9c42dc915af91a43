#pragma once
// What the MP4 and WMA readers share: fixed blocks cut from the samples of a
// LibavAudioReader, and the frame-exact seek.
//
// A packet the decoder cannot take leaves the rest of its block silent, and
// the next block goes on with the next packet. Block 0 begins with the
// track's first decoded sample; every later sample goes where its time
// stamp puts it, so a lost packet leaves silence in its place rather than
// moving the rest of the track; a sample that would start late past the
// announced length has a damaged time stamp and is skipped, not let fill
// everything up to it with silence. Samples are held within kSampleBound (a
// damaged frame decodes far past full scale) and a non-finite one is 0.
//
// Where the decoded sound ends the blocks say so: the block holding the end
// delivers the frames up to it (the rest silent), and every block after it
// 0 frames, until a seek. A file cut short (a download that stopped) thus
// ends where its sound ends, not at the length its header announced. The
// sound of a whole file may end a little before that length: the ASF
// header's duration counts the encoder's last packet, which the WMA
// decoders never deliver, and is kept in milliseconds (measured on ffmpeg's
// wmav1 and wmav2 at 22.05 to 48 kHz: 1010 to 2080 frames short). An end
// within the longest packet and 5 ms of the announced length is therefore
// the file's proper end: the blocks up to that length are full, padded with
// silence.
//
// seekToBlock(n) asks the reader for the sample holding frame n x block
// frames; the next fetch skips to that frame exactly. A sample that starts
// after the target (the seek landed too far) makes the reader start again
// earlier by the distance overshot so far, added up; a seek after which
// nothing at all comes (ASF's index lands past the last packet near the
// end of a file) starts again twice as far back each time, up to 8 times;
// a sample that ends before the target is dropped and the next one fetched. Where the file has
// nothing earlier, the frames up to the late sample are silence. The WMA
// reader reports both turns at trace level:
//   "Seeked too far. Seeking backwards by %d samples." (the backoff so far)
//   "Too many samples to skip. Need new block."
//
// Threads: one thread at a time (the loader's); never the audio thread.

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/LibavAudioReader.h"

#include <cstdint>

class LibavAudioStream : public AudioStream {
public:
    ~LibavAudioStream() override;

    uint32_t getSampleRate() const override { return m_sampleRate; }
    uint32_t getBlockFrames() const override { return m_blockFrames; }
    uint32_t getBlockCount() const override { return m_blockCount; }
    // No seek when n is the current block.
    void seekToBlock(uint32_t block) override;
    uint32_t getCurrentBlock() const override { return m_currentBlock; }
    // A full block while open (silence where a packet could not be
    // decoded), short where the sound ends, 0 past it and when closed. Null
    // buffers skip the block's frames.
    uint32_t readBlock(float* left, float* right) override;
    void close() override;

    bool isOpen() const { return m_open; }

protected:
    enum class SeekLog : int32_t { Silent, Trace };

    LibavAudioStream(uint32_t closedBlockFrames, SeekLog seekLog);

    LibavAudioReader& reader() { return m_reader; }
    // Completes an open whose reader has its decoder: the stream reads from
    // block 0 in blocks of blockFrames.
    void beginReading(uint32_t blockFrames, uint32_t blockCount);

    // The reader's next sample. A test overrides it to land a seek late on
    // purpose.
    virtual LibavAudioReader::Fetch fetchSample(LibavAudioReader::Sample& sample);

private:
    // The next sample to copy from, the pending seek target reached; false
    // when none comes (silence for the rest of the block; at the end of the
    // sound m_ended is set).
    bool fetchNext();
    // Where the blocks' sound ends when the decoder ran out at `frame`
    // (frames from block 0): the announced length when the two are close.
    int64_t endOfSound(int64_t frame) const;
    // How far a whole file's sound may end from the announced length: the
    // longest packet and 5 ms.
    int64_t soundEndSlack() const;
    // The trace line of a seek that starts again earlier.
    void logBackoff() const;

    // Times a seek that found nothing starts again earlier before the
    // stream counts its target as past the end of the sound: the last
    // reaches 2^8 packets back, about 12 s of AAC or WMA at 44.1 kHz.
    static constexpr uint32_t kEndBackoffs = 8;
    void dropSample();

    LibavAudioReader m_reader;
    SeekLog m_seekLog;
    bool m_open = false;
    uint32_t m_sampleRate = 44100;
    uint32_t m_blockFrames;
    uint32_t m_blockCount = 0;
    uint32_t m_currentBlock = 0;
    // Frames of the reader's timeline where block 0 begins, and the frame
    // (from block 0) the next delivered frame stands for.
    int64_t m_origin = 0;
    int64_t m_position = 0;
    // The sample being copied: its unread frames start at m_offset.
    LibavAudioReader::Sample m_sample;
    uint32_t m_offset = 0;
    uint32_t m_unread = 0;
    // Silence owed before the current sample (a seek the file could not
    // land early enough).
    uint64_t m_gap = 0;
    // Seek target in frames from block 0, -1 when none is pending, and the
    // distance the reader has been sent back from it so far.
    int64_t m_target = -1;
    int64_t m_backoff = 0;
    // Whether a sample came since the reader's range was last set, and how
    // often this seek found nothing and started again earlier.
    bool m_sampleSinceRange = false;
    uint32_t m_endBackoffs = 0;
    // The reader has nothing more since the last open or seek; the blocks
    // hold sound up to m_soundEnd (frames from block 0).
    bool m_ended = false;
    int64_t m_soundEnd = 0;
};
