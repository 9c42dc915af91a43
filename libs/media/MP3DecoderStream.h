#pragma once
// The media library's MP3 decoder: MPEG-1, 2 and 2.5 Layer III over the
// attached storage, decoded frame by frame with libmpg123 into float blocks.
//
//     MP3DecoderStream decoder;
//     decoder.attachStorage(&file, true, false);   // the caller's storage
//     if (decoder.open()) decoder.decode(block);   // then seek, decode, ...
//
// The decoder finds the frames itself and hands libmpg123 one whole frame
// per decode, so every frame it finds yields its samples (1152 per MPEG-1
// frame, 576 otherwise) and frame positions are plain arithmetic:
//   - open skips an ID3v2 tag and scans the whole file once, keeping the
//     file offset of every frame (the seek index); the format comes from the
//     first five frames, the bitrate is the rounded average of the frames
//     after them (0 for five frames or fewer); an encoder's tag frame
//     (Xing, Info, VBRI) among the first eight frames found starts the
//     stream, the frames found before it being junk that passed for frames;
//   - seek(frame) starts decoding early enough that libmpg123 holds the
//     main data of the last three frames up to the target's (read from
//     their side information, walking back over the frames before), at
//     least four frames before the target's frame and where libmpg123's
//     synthesis ring stands as in a straight decode, and drops the samples
//     up to the target, so that the samples after a seek equal a straight
//     decode's bit for bit; a frame past the index extends it, and a frame
//     past the end fails with the position kept;
//   - frames are searched for byte by byte, at most 0xA0000 bytes per
//     search. A header is taken as the stream's start only where it opens a
//     run of four frames, each where the one before it ends and all agreeing
//     in sync, version, layer and sample rate (a run cut short by the end of
//     the file or a closing tag, "TAG", "ID3", "APETAGEX", "LYRICS", counts
//     from two frames on) and whose own side information is that of a
//     playable frame (playableSideInformation below: junk before a stream
//     may chain false headers one frame apart, and their frames played
//     as silence before the music); from then on a header must agree with
//     that pattern, and one found only after skipping bytes (garbage,
//     damage) must open such a run again, so that sync patterns in garbage
//     are not taken for frames. A header right where the last frame ended is taken
//     unless it stands in another frame's place: a single frame of the
//     other channel mode between two of one mode, or one followed by
//     garbage where a frame as long as the last one would have been
//     followed by a run (a damaged or overwritten header plays as noise);
//   - the channel mode is not part of the pattern: a stream that switches
//     between stereo and mono frames is played whole. The format's channels
//     come from the first frames, and an opened stream delivers that count
//     for every frame: a mono frame on both channels of a stereo stream, a
//     stereo frame mixed down ((left + right) / 2) in a mono stream. Every
//     frame counts in the length and in seeks.
//
// Threads: one thread at a time (the loader or refresh thread of its
// wrapper), except abort(), which any thread may call to stop a running
// scan. Never on the audio thread: decode reads the storage.

#include "libs/media/AudioDecoderStream.h"
#include "libs/media/MP3FrameHeader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct mpg123_handle_struct;

namespace Hcy::MEDIA {

// Whether a Layer III frame's side information (the bytes after its header
// and CRC) could come from an encoder: every granule's big_values within
// the 288 pairs of its 576 lines, no window switching with the normal block
// type, and the main-data bits its granules claim within the bytes they
// may use (main_data_begin bytes of the frames before and `mainBytes`, the
// frame's own after its side information). Every real frame passes, the
// encoder's silent tag frame included; random bytes pass for about one
// stereo MPEG-1 frame of 128 kbit/s in 150 (one of 320 kbit/s in 25), and
// for one in four of the single granule of a mono MPEG-2 frame.
bool playableSideInformation(uint32_t header, const unsigned char* side, uint32_t mainBytes);

class MP3DecoderStream : public AudioDecoderStream {
public:
    MP3DecoderStream();
    ~MP3DecoderStream() override;

    // Creates the libmpg123 decoder and sets the format record to its
    // defaults (not known, 44100 Hz, 2 channels, 16 bits, 705600 bit/s,
    // 1024 frames per packet, not seekable); clears the index and all frame
    // state. False when the decoder cannot be created. With `attached` set,
    // every frame found is indexed and the first frame must open a run (see
    // above); with it clear the decoder takes every frame whose header
    // parses (a stream without an index, which neither opens nor seeks).
    bool attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns) override;
    void detachStorage() override;
    // Needs a seekable stream. True when decoding now continues at `frame`.
    bool seek(uint32_t frame) override;

    // Needs the attach flag. Scans the whole file (see above); false when no
    // frame is found, the decoder refuses the stream's start, or abort()
    // stopped the scan.
    bool open() override;
    // Without a prior open the decoder initialises itself from the first
    // frames it reads. A frame libmpg123 cannot decode ends the decode (the
    // next one continues after it); four frames in a row without samples
    // before any with samples end it too.
    uint32_t decode(Hcy::AB::AudioBlock& block) override;

    // Any thread: makes every frame search fail from now on, so a running
    // open or index extension returns false soon. Never cleared.
    void abort() { m_abort.store(true, std::memory_order_relaxed); }
    bool isAborted() const { return m_abort.load(std::memory_order_relaxed); }

    // File offsets of the frames found, ascending.
    const std::vector<int64_t>& seekIndex() const { return m_seekIndex; }
    // Index of the frame the next decode reads.
    uint32_t currentFrame() const { return m_currentFrame; }
    bool isDecoderInitialised() const { return m_initialised; }
    // Bytes of the stream's start the decoder was last initialised with:
    // half the smallest power of two not below the bytes read (at most
    // 4096 read after open, 8192 collected by a decode without open).
    uint32_t initialisationLength() const { return m_initialisationLength; }

private:
    enum class FrameState : uint8_t { Search, Payload, Complete };
    enum class SearchResult : uint8_t { Found, End, Limit, Aborted };

    // Frame search and scanning.
    SearchResult searchFrame(uint32_t& header, MP3FrameHeader& frame);
    enum class Following : uint8_t { Header, End, Tag, Other };
    // What lies at `next`: a header that agrees with `header` (`after` is
    // then where its frame ends), the end of the stream, a closing tag, or
    // anything else. Moves the window.
    Following followingHeader(uint32_t header, int64_t next, int64_t& after, uint32_t* value = nullptr);
    // Whether a header right where the last frame ended is taken (see
    // above); moves the window.
    bool fitsInPlace(uint32_t header, const MP3FrameHeader& frame, int64_t start);
    // Whether the frame of `header`, ending at `next`, opens a run of
    // frames of its kind (see above).
    bool startsRun(uint32_t header, int64_t next);
    // Whether the side information of the frame at `start` is one a Layer
    // III decoder plays (see playableSideInformation); moves the window.
    bool playableFrameAt(uint32_t header, const MP3FrameHeader& frame, int64_t start);
    // Whether the frame at `start` is an encoder's tag frame (Xing, Info,
    // VBRI); keeps the window where it was.
    bool isTagFrameAt(int64_t start);
    void indexFrame(int64_t offset);
    // Searches the next frame and moves past it; a frame running past
    // `end` is dropped from the index and ends the scan (End).
    SearchResult scanFrame(int64_t end, MP3FrameHeader& frame);
    bool extendIndex(uint32_t frameIndex);
    // main_data_begin of an indexed frame (-1 when it cannot be read) and
    // the bytes of main data the frame itself carries.
    int32_t mainDataReach(uint32_t index, uint32_t& mainBytes);
    // The frame a seek to frame `target` (indexed) starts decoding at.
    uint32_t preRollStart(uint32_t target);
    bool readFrame();
    void clearFrameState();

    // libmpg123.
    void resetDecoder();
    bool initialiseDecoder(const unsigned char* bytes, uint32_t count);
    bool initialiseFromStream();
    // The channels of libmpg123's output after it announced a format.
    bool takeOutputFormat();
    // Feeds the current frame; the frames of samples it yields, or -1 when
    // libmpg123 fails on it.
    int32_t decodeFrame();
    void releaseDecoder();

    // The storage read through a window of its bytes.
    int nextByte();
    uint32_t readBytes(unsigned char* out, uint32_t count);
    bool refillWindow();
    int64_t windowPosition() const { return m_windowStart + m_windowPos; }
    void seekWindow(int64_t offset);

    mpg123_handle_struct* m_decoder = nullptr;
    bool m_initialised = false;
    uint32_t m_initialisationLength = 0;
    std::array<unsigned char, 8192> m_startBuffer{};
    uint32_t m_startFill = 0;

    FrameState m_frameState = FrameState::Search;
    // The current frame: header (file byte order) and payload.
    std::array<unsigned char, 4 + kMP3MaxPayload> m_frame{};
    uint32_t m_payloadLength = 0;
    uint32_t m_payloadRead = 0;

    std::vector<int64_t> m_seekIndex;
    uint32_t m_currentFrame = 0;
    bool m_locked = false;
    uint32_t m_lockedPattern = 0;
    // The header of the frame the search took last; 0 where none is known.
    uint32_t m_lastHeader = 0;

    // The last decoded frame (interleaved, inside libmpg123's buffer, valid
    // until the next frame is fed): frames available, frames already taken.
    const float* m_samples = nullptr;
    uint32_t m_samplesAvailable = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_sampleChannels = 2;
    uint32_t m_skip = 0;
    uint32_t m_scanFrames = 0;
    std::atomic<bool> m_abort{false};

    std::vector<unsigned char> m_window;
    int64_t m_windowStart = 0;
    uint32_t m_windowFill = 0;
    uint32_t m_windowPos = 0;
};

} // namespace Hcy::MEDIA
