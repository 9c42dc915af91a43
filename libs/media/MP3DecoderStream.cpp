#include "libs/media/MP3DecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/Storage.h"
#include "libs/media/SampleBound.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

namespace Hcy::MEDIA {

namespace {

// A search that has read this many bytes without taking a frame gives up.
constexpr uint32_t kSearchLimit = 0xA0000;
// Bytes read from the storage at a time; the scan of a long file reads it
// through once, in these steps.
constexpr uint32_t kWindowBytes = 64 * 1024;
// open initialises the decoder from at most this many bytes of the first
// frames.
constexpr uint32_t kStartReadBytes = 4096;
// Frames decoded before the target frame after a seek at least; more where
// the bit reservoir reaches further back (see preRollStart).
constexpr uint32_t kPreRollFrames = 4;
// Frames up to the target that must decode whole after a seek (see
// preRollStart).
constexpr uint32_t kWholeFrames = 3;
// A seek looks for its start at most this many frames back: 511 bytes of
// reservoir are spent within 32 frames of 16 bytes of main data and more.
constexpr uint32_t kMaxReservoirFrames = 32;
// The format comes from the first frames; the average bitrate from the rest.
constexpr uint32_t kFormatFrames = 5;
// A tag frame found among the first this many frames of the scan starts the
// stream (see open): a short first track joined to a second one is longer
// than this, and a run of junk taken for frames hardly ever is.
constexpr uint32_t kTagFrameReach = 8;
// Frames without samples tolerated before the first with samples.
constexpr uint32_t kSamplelessFrames = 4;

// Half the smallest power of two not below `bytes`: the decoder takes a
// power-of-two start that never runs past the bytes read.
uint32_t initialisationBytes(uint32_t bytes)
{
    uint32_t power = 1;
    while (power < bytes) power <<= 1;
    return power / 2;
}

// Frames in a row, each where the one before it ends and all of one stream
// kind, before a header is taken as the stream's (at the start, and again
// after damage). Garbage holds sync patterns everywhere, and now and then
// two or three of them one frame apart; four in a row it hardly holds.
constexpr uint32_t kLockRun = 4;

bool agrees(uint32_t candidate, uint32_t pattern)
{
    return (candidate & kMP3LockMask) == pattern;
}

// Reads the side information big-endian, bit by bit.
class SideInfoBits {
public:
    SideInfoBits(const unsigned char* bytes, uint32_t count) : m_bytes(bytes), m_bits(count * 8) {}
    uint32_t take(uint32_t bits)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bits; ++i, ++m_at)
            value = value << 1 | (m_at < m_bits ? (m_bytes[m_at >> 3] >> (7 - (m_at & 7))) & 1u : 0u);
        return value;
    }

private:
    const unsigned char* m_bytes;
    uint32_t m_bits;
    uint32_t m_at = 0;
};

} // namespace

bool playableSideInformation(uint32_t header, const unsigned char* side, uint32_t mainBytes)
{
    // ISO/IEC 11172-3 2.4.1.7 and 13818-3 2.4.1.7. MPEG-1: main_data_begin
    // (9 bits), private bits (5 mono, 3 stereo), scfsi (4 per channel), two
    // granules; MPEG-2 and 2.5: main_data_begin (8), private bits (1, 2),
    // one granule. Per granule and channel: part2_3_length (12),
    // big_values (9), global_gain (8), scalefac_compress (4; 9 in MPEG-2),
    // window_switching_flag (1) and its fields, then preflag (MPEG-1 only),
    // scalefac_scale and count1table_select (1 each).
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const uint32_t channels = isMonoMP3Header(header) ? 1 : 2;
    const uint32_t granules = mpeg1 ? 2 : 1;
    SideInfoBits bits(side, mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17));
    const uint32_t mainDataBegin = bits.take(mpeg1 ? 9 : 8);
    bits.take(mpeg1 ? (channels == 1 ? 5 : 3) : channels);
    if (mpeg1) bits.take(4 * channels);
    uint32_t claimed = 0;
    for (uint32_t g = 0; g < granules; ++g)
        for (uint32_t c = 0; c < channels; ++c) {
            claimed += bits.take(12);
            // 576 lines a granule, two per big value.
            if (bits.take(9) > 288) return false;
            bits.take(8);
            bits.take(mpeg1 ? 4 : 9);
            if (bits.take(1)) {
                // Window switching with the normal block type is forbidden.
                if (bits.take(2) == 0) return false;
                bits.take(1 + 10 + 9);
            } else {
                bits.take(15 + 4 + 3);
            }
            bits.take(mpeg1 ? 3 : 2);
        }
    // A granule's main data begins main_data_begin bytes before this
    // frame's own and ends within it: the bits claimed must fit there.
    return claimed <= (mainDataBegin + mainBytes) * 8;
}

namespace {

mpg123_handle* createDecoder()
{
    // The library's global set-up; a no-op in current versions, required in
    // older ones.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return nullptr;
    // Float output; the info frame decoded as the audio frame it also is
    // and no gapless trimming, so that every frame yields all its samples;
    // no read-ahead, so a frame is decoded as soon as it is fed whole.
    const long flags = MPG123_FORCE_FLOAT | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD | MPG123_QUIET;
    bool ok = mpg123_param(handle, MPG123_FLAGS, flags, 0.0) == MPG123_OK;
    ok = ok && mpg123_format_none(handle) == MPG123_OK;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; ok && i < count; ++i)
        ok = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
    if (!ok || mpg123_open_feed(handle) != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

MP3DecoderStream::MP3DecoderStream() : m_window(kWindowBytes) {}

MP3DecoderStream::~MP3DecoderStream()
{
    detachStorage();
    releaseDecoder();
}

bool MP3DecoderStream::attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns)
{
    releaseDecoder();
    AudioStream::attachStorage(storage, attached, owns);
    m_decoder = createDecoder();
    AudioFormat defaults;
    defaults.known = false;
    defaults.sampleRate = 44100;
    defaults.totalFrames = 0;
    defaults.channels = 2;
    defaults.bitsPerSample = 16;
    defaults.bitrate = 705600;
    defaults.variableBitrate = false;
    defaults.framesPerPacket = 1024;
    defaults.packetCount = 0;
    defaults.seekable = false;
    setFormat(defaults);
    m_seekIndex.clear();
    m_initialised = false;
    m_initialisationLength = 0;
    m_startFill = 0;
    m_currentFrame = 0;
    m_scanFrames = 0;
    m_locked = false;
    m_lockedPattern = 0;
    m_lastHeader = 0;
    m_skip = 0;
    m_windowStart = 0;
    m_windowFill = m_windowPos = 0;
    clearFrameState();
    return m_decoder != nullptr;
}

void MP3DecoderStream::detachStorage()
{
    if (m_attached || m_storage) AudioStream::detachStorage();
    releaseDecoder();
    m_windowStart = 0;
    m_windowFill = m_windowPos = 0;
    clearFrameState();
}

void MP3DecoderStream::releaseDecoder()
{
    if (m_decoder) mpg123_delete(m_decoder);
    m_decoder = nullptr;
    m_samples = nullptr;
}

void MP3DecoderStream::clearFrameState()
{
    m_frameState = FrameState::Search;
    m_payloadLength = 0;
    m_payloadRead = 0;
    m_samples = nullptr;
    m_samplesAvailable = 0;
    m_readOffset = 0;
}

// ---- the storage through a window -----------------------------------------

bool MP3DecoderStream::refillWindow()
{
    m_windowStart += m_windowPos;
    m_windowPos = 0;
    m_windowFill = 0;
    if (!m_storage) return false;
    // Always an absolute seek: it also recovers the storage after a short
    // read at the end, so a file that grows is read on.
    m_storage->seek64(m_windowStart, Hcy::GP::SeekFromStart);
    if (m_storage->hasFailed()) return false;
    m_windowFill = m_storage->read(m_window.data(), kWindowBytes);
    return m_windowFill > 0;
}

inline int MP3DecoderStream::nextByte()
{
    if (m_windowPos == m_windowFill && !refillWindow()) return -1;
    return m_window[m_windowPos++];
}

uint32_t MP3DecoderStream::readBytes(unsigned char* out, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        if (m_windowPos == m_windowFill && !refillWindow()) break;
        const uint32_t n = std::min(count - done, m_windowFill - m_windowPos);
        std::memcpy(out + done, m_window.data() + m_windowPos, n);
        m_windowPos += n;
        done += n;
    }
    return done;
}

void MP3DecoderStream::seekWindow(int64_t offset)
{
    if (offset >= m_windowStart && offset <= m_windowStart + int64_t(m_windowFill)) {
        m_windowPos = uint32_t(offset - m_windowStart);
        return;
    }
    m_windowStart = offset;
    m_windowFill = m_windowPos = 0;
}

// ---- frame search -----------------------------------------------------------

MP3DecoderStream::Following MP3DecoderStream::followingHeader(uint32_t header, int64_t next, int64_t& after,
                                                              uint32_t* value)
{
    seekWindow(next);
    unsigned char bytes[4];
    const uint32_t got = readBytes(bytes, 4);
    // The end only where the file ends: a frame that claims to run past it
    // is no frame (the length of a false header is anything).
    if (got == 0) return m_storage && next == Hcy::GP::storageSize64(*m_storage) ? Following::End : Following::Other;
    // The tags written after the last frame: ID3v1 ("TAG"), APE
    // ("APETAGEX"), Lyrics3 ("LYRICS200") and an appended ID3v2.
    if (got >= 3 && (std::memcmp(bytes, "TAG", 3) == 0 || std::memcmp(bytes, "ID3", 3) == 0)) return Following::Tag;
    if (got == 4 && (std::memcmp(bytes, "APET", 4) == 0 || std::memcmp(bytes, "LYRI", 4) == 0)) return Following::Tag;
    if (got != 4) return Following::Other;
    const uint32_t following = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    MP3FrameHeader frame;
    if (!agrees(following, header & kMP3LockMask) || !parseMP3FrameHeader(following, frame)) return Following::Other;
    after = next + frame.length;
    if (value) *value = following;
    return Following::Header;
}

bool MP3DecoderStream::fitsInPlace(uint32_t header, const MP3FrameHeader& frame, int64_t start)
{
    // A header where the last frame ended is the next frame, unless what
    // follows it shows that it took the place of another frame's header
    // (a damaged or overwritten header, whose frame would play as noise):
    int64_t after = 0;
    uint32_t next = 0;
    switch (followingHeader(header, start + frame.length, after, &next)) {
    case Following::End:
    case Following::Tag: return true;
    case Following::Header:
        // one frame of the other channel mode between two of one mode (a
        // stream switches its mode for good, not for a frame);
        return !(m_lastHeader && isMonoMP3Header(header) != isMonoMP3Header(m_lastHeader) &&
                 isMonoMP3Header(next) == isMonoMP3Header(m_lastHeader));
    case Following::Other: break;
    }
    // or garbage after it, where a frame as long as the last one (with or
    // without padding) would have been followed by a run of frames. Garbage
    // after a whole frame (junk between frames) leaves it taken.
    if (!m_lastHeader) return true;
    for (const uint32_t padding : {0u, 0x200u}) {
        MP3FrameHeader last;
        const uint32_t like = (m_lastHeader & ~0x200u) | padding;
        if (parseMP3FrameHeader(like, last) && last.length != frame.length && startsRun(like, start + last.length))
            return false;
    }
    return true;
}

bool MP3DecoderStream::startsRun(uint32_t header, int64_t next)
{
    // The frames after it must follow one another where each says, of the
    // same kind, kLockRun frames in all; a run cut short by the end of the
    // file or its closing tag counts from two frames on (a short file, the
    // last frames after damage).
    uint32_t frames = 1;
    int64_t at = next;
    while (frames < kLockRun) {
        int64_t after = 0;
        switch (followingHeader(header, at, after)) {
        case Following::Header:
            ++frames;
            at = after;
            break;
        case Following::End:
        case Following::Tag: return frames >= 2;
        case Following::Other: return false;
        }
    }
    return true;
}

bool MP3DecoderStream::playableFrameAt(uint32_t header, const MP3FrameHeader& frame, int64_t start)
{
    // The side information follows the header and, when the protection
    // bit is clear, its 16-bit CRC.
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const uint32_t crc = (header & 0x10000u) ? 0 : 2;
    const uint32_t sideInfo = mpeg1 ? (frame.mono() ? 17 : 32) : (frame.mono() ? 9 : 17);
    const uint32_t overhead = 4 + crc + sideInfo;
    if (frame.length < overhead) return false;
    unsigned char side[32];
    seekWindow(start + 4 + crc);
    if (readBytes(side, sideInfo) != sideInfo) return false;
    return playableSideInformation(header, side, frame.length - overhead);
}

bool MP3DecoderStream::isTagFrameAt(int64_t start)
{
    // "Xing" or "Info" right after the side information (LAME and most
    // encoders), "VBRI" 32 bytes after the header (Fraunhofer's). The window
    // is put back.
    const int64_t kept = windowPosition();
    seekWindow(start);
    unsigned char bytes[40];
    const uint32_t got = readBytes(bytes, sizeof bytes);
    seekWindow(kept);
    if (got < 8) return false;
    const uint32_t header = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const uint32_t crc = (header & 0x10000u) ? 0 : 2;
    const uint32_t at = 4 + crc + (mpeg1 ? (isMonoMP3Header(header) ? 17 : 32) : (isMonoMP3Header(header) ? 9 : 17));
    const auto named = [&](uint32_t offset, const char* name) {
        return offset + 4 <= got && std::memcmp(bytes + offset, name, 4) == 0;
    };
    return named(at, "Xing") || named(at, "Info") || named(36, "VBRI");
}

void MP3DecoderStream::indexFrame(int64_t offset)
{
    // Offsets only grow: a frame met again (after a seek back) is not new.
    if (!m_seekIndex.empty() && offset <= m_seekIndex.back()) return;
    m_seekIndex.push_back(offset);
    m_format.seekable = true;
    if (m_format.known) m_format.packetCount = uint32_t(m_seekIndex.size());
}

MP3DecoderStream::SearchResult MP3DecoderStream::searchFrame(uint32_t& header, MP3FrameHeader& frame)
{
    uint32_t candidate = 0;
    for (uint32_t count = 1; count <= kSearchLimit; ++count) {
        if (isAborted()) return SearchResult::Aborted;
        const int byte = nextByte();
        if (byte < 0) return SearchResult::End;
        candidate = candidate << 8 | uint32_t(byte);
        if (count < 4) continue;
        if (m_locked) {
            if (!agrees(candidate, m_lockedPattern)) continue;
        } else if ((candidate & kMP3SyncMask) != kMP3SyncMask) {
            continue;
        }
        if (!parseMP3FrameHeader(candidate, frame)) continue;
        const int64_t start = windowPosition() - 4;
        // A sync pattern turns up in any payload or garbage: a header counts
        // as the stream's start only where it opens a run of frames (see
        // startsRun; pairs and triples of false headers in garbage locked
        // the stream on noise). Once locked, a frame right where the last
        // one ended is taken as it is; one found after skipping bytes
        // (garbage, a damaged frame) must open a run the same way.
        if (m_attached && (!m_locked || count > 4)) {
            // And the frame a run opens must be one a decoder can play:
            // headers alone chained one frame apart are not rare in junk
            // before a stream (eight such frames played 0.21 s of silence
            // before the music, which put every cue and beat grid late),
            // but their side information is random, and random side
            // information is seldom that of a frame. Only the opening
            // frame is asked: a damaged frame in the run after it plays as
            // noise, and asking all four would keep a stream with damage
            // every few frames from opening at all.
            const bool ok = playableFrameAt(candidate, frame, start) && startsRun(candidate, start + frame.length);
            seekWindow(start + 4);
            if (!ok) continue;
        } else if (m_attached) {
            const bool ok = fitsInPlace(candidate, frame, start);
            seekWindow(start + 4);
            if (!ok) continue;
        }
        if (m_attached && !m_locked) {
            m_locked = true;
            m_lockedPattern = candidate & kMP3LockMask;
        }
        if (m_attached) indexFrame(start);
        header = candidate;
        m_lastHeader = candidate;
        return SearchResult::Found;
    }
    return SearchResult::Limit;
}

MP3DecoderStream::SearchResult MP3DecoderStream::scanFrame(int64_t end, MP3FrameHeader& frame)
{
    uint32_t header = 0;
    const SearchResult result = searchFrame(header, frame);
    if (result != SearchResult::Found) return result;
    const int64_t start = windowPosition() - 4;
    if (start + frame.length > end) {
        // Cut short: its samples would not decode whole.
        if (!m_seekIndex.empty() && m_seekIndex.back() == start) m_seekIndex.pop_back();
        if (m_format.known) m_format.packetCount = uint32_t(m_seekIndex.size());
        return SearchResult::End;
    }
    seekWindow(start + frame.length);
    return SearchResult::Found;
}

bool MP3DecoderStream::extendIndex(uint32_t frameIndex)
{
    if (m_seekIndex.empty() || !m_storage) return false;
    const int64_t kept = windowPosition();
    const int64_t end = Hcy::GP::storageSize64(*m_storage);
    seekWindow(m_seekIndex.back());
    // The last indexed frame is met again, taken as it was.
    const uint32_t lastHeader = m_lastHeader;
    m_lastHeader = 0;
    MP3FrameHeader frame;
    while (m_seekIndex.size() <= frameIndex && scanFrame(end, frame) == SearchResult::Found) {
    }
    m_lastHeader = lastHeader;
    seekWindow(kept);
    return m_seekIndex.size() > frameIndex;
}

bool MP3DecoderStream::readFrame()
{
    if (m_frameState == FrameState::Search) {
        uint32_t header = 0;
        MP3FrameHeader frame;
        if (searchFrame(header, frame) != SearchResult::Found) return false;
        m_frame[0] = uint8_t(header >> 24);
        m_frame[1] = uint8_t(header >> 16);
        m_frame[2] = uint8_t(header >> 8);
        m_frame[3] = uint8_t(header);
        m_payloadLength = frame.payload();
        m_payloadRead = 0;
        m_frameState = FrameState::Payload;
    }
    if (m_frameState == FrameState::Payload) {
        // A short read (the end of a file, or of what has been written of
        // it so far) keeps what it got; the next call goes on from there.
        m_payloadRead += readBytes(m_frame.data() + 4 + m_payloadRead, m_payloadLength - m_payloadRead);
        if (m_payloadRead < m_payloadLength) return false;
        m_frameState = FrameState::Complete;
        ++m_currentFrame;
    }
    return true;
}

// ---- open and seek ---------------------------------------------------------

bool MP3DecoderStream::open()
{
    if (!m_attached || !m_storage || !m_decoder) return false;
    m_seekIndex.clear();
    m_scanFrames = 0;
    m_skip = 0;
    m_lastHeader = 0;
    clearFrameState();

    // An ID3v2 tag: "ID3", version, flags, then its size as four 7-bit
    // bytes, counted after the 10-byte header.
    seekWindow(0);
    unsigned char tag[10];
    int64_t start = 0;
    if (readBytes(tag, 10) == 10 && std::memcmp(tag, "ID3", 3) == 0)
        start = 10 + (int64_t(tag[6] & 0x7F) << 21 | int64_t(tag[7] & 0x7F) << 14 | int64_t(tag[8] & 0x7F) << 7 | (tag[9] & 0x7F));
    seekWindow(start);

    const int64_t end = Hcy::GP::storageSize64(*m_storage);
    uint64_t bitrateSum = 0;
    uint32_t averaged = 0;
    uint32_t lastBitrate = 0;
    MP3FrameHeader frame;
    for (;;) {
        const SearchResult result = scanFrame(end, frame);
        if (result == SearchResult::Aborted) return false;
        if (result != SearchResult::Found) break;
        if (m_seekIndex.size() >= 2 && m_seekIndex.size() <= kTagFrameReach && isTagFrameAt(m_seekIndex.back())) {
            // An encoder writes its tag frame (Xing, Info, VBRI) as its
            // stream's first: the frames before it are junk that passed
            // for frames, and the stream and its format start here.
            m_seekIndex.erase(m_seekIndex.begin(), m_seekIndex.end() - 1);
            m_scanFrames = 0;
            bitrateSum = 0;
            averaged = 0;
        }
        ++m_scanFrames;
        if (m_scanFrames <= kFormatFrames) {
            m_format.known = true;
            m_format.sampleRate = frame.sampleRate;
            m_format.totalFrames = uint32_t(std::min<uint64_t>(uint64_t(frame.samplesPerFrame) * m_seekIndex.size(), 0xFFFFFFFFu));
            // A stream is of the kind it starts with: later frames of the
            // other kind are converted to it (see decode).
            if (m_scanFrames == 1) m_format.channels = frame.channels;
            m_format.bitsPerSample = 16;
            m_format.bitrate = frame.bitrate;
            m_format.framesPerPacket = frame.samplesPerFrame;
            m_format.packetCount = uint32_t(m_seekIndex.size());
            m_format.seekable = !m_seekIndex.empty();
        } else {
            bitrateSum += frame.bitrate;
            ++averaged;
        }
        lastBitrate = frame.bitrate;
    }
    if (m_seekIndex.empty()) return false;

    const uint64_t frames = m_seekIndex.size();
    m_format.packetCount = uint32_t(frames);
    m_format.totalFrames = uint32_t(std::min<uint64_t>(frames * m_format.framesPerPacket, 0xFFFFFFFFu));
    m_format.bitrate = averaged ? uint32_t((bitrateSum + averaged / 2) / averaged) : 0;
    // Without frames to average there is nothing to call variable: a short
    // file keeps the constant rate of its first frames.
    m_format.variableBitrate = averaged && m_format.bitrate != lastBitrate;

    seekWindow(m_seekIndex.front());
    m_startFill = readBytes(m_startBuffer.data(), kStartReadBytes);
    if (!initialiseDecoder(m_startBuffer.data(), initialisationBytes(m_startFill))) return false;
    m_initialised = true;
    seekWindow(m_seekIndex.front());
    m_currentFrame = 0;
    m_lastHeader = 0;
    clearFrameState();
    return true;
}

bool MP3DecoderStream::seek(uint32_t frame)
{
    const uint32_t perFrame = m_format.framesPerPacket;
    if (!m_format.seekable || perFrame == 0 || !m_decoder) return false;
    const uint32_t target = frame / perFrame;
    if (target >= m_seekIndex.size() && !extendIndex(target)) return false;
    const uint32_t first = preRollStart(target);
    // The frame before the start, as a straight decode has met it: the
    // search takes the same frames after a seek.
    m_lastHeader = 0;
    if (first > 0) {
        seekWindow(m_seekIndex[first - 1]);
        unsigned char bytes[4];
        if (readBytes(bytes, 4) == 4)
            m_lastHeader = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    seekWindow(m_seekIndex[first]);
    m_currentFrame = first;
    resetDecoder();
    clearFrameState();
    m_skip = frame % perFrame + (target - first) * perFrame;
    return true;
}

int32_t MP3DecoderStream::mainDataReach(uint32_t index, uint32_t& mainBytes)
{
    // Header, the CRC when the protection bit is clear, then the side
    // information, which opens with main_data_begin: how many bytes before
    // this frame's header its main data starts, in the main data of the
    // frames before (9 bits in MPEG-1, 8 in MPEG-2 and 2.5).
    seekWindow(m_seekIndex[index]);
    unsigned char bytes[8];
    if (readBytes(bytes, sizeof bytes) != sizeof bytes) return -1;
    const uint32_t header = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    MP3FrameHeader parsed;
    if (!parseMP3FrameHeader(header, parsed)) return -1;
    const bool mpeg1 = ((header >> 19) & 3) == 3;
    const uint32_t crc = (header & 0x10000u) ? 0 : 2;
    const uint32_t sideInfo = mpeg1 ? (parsed.mono() ? 17 : 32) : (parsed.mono() ? 9 : 17);
    const unsigned char* side = bytes + 4 + crc;
    const uint32_t reach = mpeg1 ? (uint32_t(side[0]) << 1 | side[1] >> 7) : side[0];
    const uint32_t overhead = 4 + crc + sideInfo;
    mainBytes = parsed.length > overhead ? parsed.length - overhead : 0;
    return int32_t(reach);
}

uint32_t MP3DecoderStream::preRollStart(uint32_t target)
{
    // The target frame's samples come out exactly as in a straight decode
    // when the frames before it that its output still depends on decode
    // whole, and a frame decodes whole when libmpg123 holds the main data
    // its side information points back to (up to 511 bytes in MPEG-1, 255
    // in MPEG-2 and 2.5: seven frames and more of a low-rate VBR file).
    // After a reset libmpg123 counts as held only the main data of the
    // frames fed since (up to that cap); a frame pointing back further comes
    // out silent. Measured on LAME's files, the last three frames up to the
    // target must decode whole: with two, low-rate MPEG-2 frames still come
    // out wrong.
    //
    // Bit for bit, too: libmpg123's synthesis filter bank keeps its last 16
    // inputs in a ring that turns one step per 32 output samples (silent
    // frames included) and starts at the same place after every reset; its
    // window sums run from where the ring stands, so the same inputs at
    // another turn of it round differently in the last bit. A decode that
    // starts where a straight decode from frame 0 has the ring in the same
    // place gives the same bits: every 4th frame of 1152 samples (36
    // steps), every 8th of 576 (18 steps).
    //
    // So the start is the latest frame, at least kPreRollFrames before the
    // target, from which those frames decode whole (else the earliest looked
    // at), moved back into phase; a start earlier than that only holds
    // more. The frames are read through the window from the earliest on,
    // and the decode that follows starts inside what the window holds, so a
    // seek reads the storage once (the window is not put back where it was).
    const uint32_t steps = m_format.framesPerPacket / 32;
    const uint32_t period = steps ? 16 / std::gcd(steps, 16u) : 1;
    const int64_t reservoir = steps == 36 ? 511 : 255;
    const uint32_t earliest = target - std::min(target, kMaxReservoirFrames);
    const uint32_t latest = target - std::min(target, kPreRollFrames);
    std::array<int32_t, kMaxReservoirFrames + 1> reach{};
    std::array<uint32_t, kMaxReservoirFrames + 1> mainBytes{};
    for (uint32_t f = earliest; f <= target; ++f) reach[f - earliest] = mainDataReach(f, mainBytes[f - earliest]);
    uint32_t start = latest;
    for (;; --start) {
        // The main data held before each frame, decoding from `start`.
        int64_t held = 0;
        bool whole = true;
        for (uint32_t f = start; f <= target; ++f) {
            const int32_t back = reach[f - earliest];
            if (f + kWholeFrames > target) whole = whole && back >= 0 && back <= held;
            held = std::min(reservoir, held + int64_t(mainBytes[f - earliest]));
        }
        if (whole || start == earliest) break;
    }
    return start - start % period;
}

// ---- libmpg123 ---------------------------------------------------------------

void MP3DecoderStream::resetDecoder()
{
    // Reopening the feed drops what it holds and the decoder's state (bit
    // reservoir, filter banks); the formats and flags stay.
    if (m_decoder) mpg123_open_feed(m_decoder);
    m_samples = nullptr;
}

bool MP3DecoderStream::takeOutputFormat()
{
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_decoder, &rate, &channels, &encoding) != MPG123_OK || channels < 1 || channels > 2) return false;
    m_sampleChannels = uint32_t(channels);
    return true;
}

bool MP3DecoderStream::initialiseDecoder(const unsigned char* bytes, uint32_t count)
{
    if (!m_decoder || count == 0) return false;
    resetDecoder();
    bool ok = mpg123_feed(m_decoder, bytes, count) == MPG123_OK;
    // The decoder must take the start of the stream: it decodes the whole
    // frames there and then asks for more.
    for (int frames = 0; ok && frames < 16; ++frames) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t size = 0;
        const int result = mpg123_decode_frame(m_decoder, &number, &audio, &size);
        if (result == MPG123_NEED_MORE) break;
        // The output format is announced once and not again after a
        // reset while it stays the same: it is taken here too.
        ok = result == MPG123_OK || (result == MPG123_NEW_FORMAT && takeOutputFormat());
    }
    resetDecoder();
    if (ok) m_initialisationLength = count;
    return ok;
}

bool MP3DecoderStream::initialiseFromStream()
{
    // The frame just read starts the buffer; the frames after it are read
    // ahead into it and then read again by the decode.
    const uint32_t frameBytes = 4 + m_payloadLength;
    m_startFill = std::min<uint32_t>(frameBytes, uint32_t(m_startBuffer.size()));
    std::memcpy(m_startBuffer.data(), m_frame.data(), m_startFill);
    const int64_t resume = windowPosition();
    const uint32_t lastHeader = m_lastHeader;
    while (m_startFill < kStartReadBytes) {
        uint32_t header = 0;
        MP3FrameHeader frame;
        if (searchFrame(header, frame) != SearchResult::Found) break;
        if (frame.length > m_startBuffer.size() - m_startFill) break;
        const unsigned char bytes[4] = {uint8_t(header >> 24), uint8_t(header >> 16), uint8_t(header >> 8), uint8_t(header)};
        std::memcpy(m_startBuffer.data() + m_startFill, bytes, 4);
        const uint32_t got = readBytes(m_startBuffer.data() + m_startFill + 4, frame.payload());
        m_startFill += 4 + got;
        if (got < frame.payload()) break;
    }
    seekWindow(resume);
    m_lastHeader = lastHeader;
    if (!initialiseDecoder(m_startBuffer.data(), initialisationBytes(m_startFill))) return false;
    m_initialised = true;
    return true;
}

int32_t MP3DecoderStream::decodeFrame()
{
    m_samples = nullptr;
    m_samplesAvailable = m_readOffset = 0;
    if (mpg123_feed(m_decoder, m_frame.data(), 4 + m_payloadLength) != MPG123_OK) return -1;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t size = 0;
        const int result = mpg123_decode_frame(m_decoder, &number, &audio, &size);
        if (result == MPG123_NEW_FORMAT) {
            if (!takeOutputFormat()) return -1;
            continue;
        }
        if (result == MPG123_NEED_MORE) return 0;
        if (result != MPG123_OK) return -1;
        const uint32_t frames = uint32_t(size / (sizeof(float) * m_sampleChannels));
        m_samples = reinterpret_cast<const float*>(audio);
        m_samplesAvailable = frames;
        // An opened stream keeps the channels it was opened with; without
        // an open the format follows the frames.
        if (!m_format.known) m_format.channels = m_sampleChannels;
        return int32_t(frames);
    }
}

uint32_t MP3DecoderStream::decode(Hcy::AB::AudioBlock& block)
{
    const uint32_t wanted = block.frames();
    uint32_t delivered = 0;
    uint32_t sampleless = 0;
    bool yielded = false;
    uint32_t filled = 0; // channels written to
    while (delivered < wanted) {
        if (m_readOffset >= m_samplesAvailable) {
            if (!m_decoder || !readFrame()) break;
            m_frameState = FrameState::Search;
            if (!m_initialised && !initialiseFromStream()) break;
            const int32_t frames = decodeFrame();
            if (frames < 0) {
                // libmpg123 refuses every frame after an error until it is
                // reset; the next decode goes on with the next frame.
                resetDecoder();
                break;
            }
            if (frames == 0) {
                if (!yielded && ++sampleless >= kSamplelessFrames) break;
                continue;
            }
            yielded = true;
        }
        if (m_skip > 0) {
            const uint32_t dropped = std::min(m_skip, m_samplesAvailable - m_readOffset);
            m_readOffset += dropped;
            m_skip -= dropped;
            continue;
        }
        const uint32_t stride = m_sampleChannels;
        // An opened stream delivers its own channel count whatever the
        // frame holds: a mono frame in a stereo stream plays on both sides,
        // a stereo frame in a mono stream is mixed down. Without an open
        // the frames' own count goes out, and one decode delivers frames of
        // one count only, so that the reader copies a mono channel to the
        // other side for exactly those frames.
        const uint32_t outChannels = m_format.known ? m_format.channels : stride;
        if (delivered > 0 && outChannels != m_decodedChannels) break;
        m_decodedChannels = outChannels;
        const uint32_t count = std::min(m_samplesAvailable - m_readOffset, wanted - delivered);
        const uint32_t channels = std::min(outChannels, block.channelCount());
        const float* in = m_samples + size_t(m_readOffset) * stride;
        for (uint32_t c = 0; c < channels; ++c) {
            float* out = block.channel(c);
            if (!out) continue;
            out += delivered;
            // A damaged payload decodes to samples of 20 and more.
            if (stride == 2 && outChannels == 1) {
                for (uint32_t i = 0; i < count; ++i)
                    out[i] = 0.5f * (boundSample(in[size_t(i) * 2]) + boundSample(in[size_t(i) * 2 + 1]));
            } else {
                const float* from = in + std::min(c, stride - 1);
                for (uint32_t i = 0; i < count; ++i) out[i] = boundSample(from[size_t(i) * stride]);
            }
        }
        filled = std::max(filled, channels);
        m_readOffset += count;
        delivered += count;
    }
    for (uint32_t c = 0; c < filled; ++c) block.state(c).peakValid.store(false, std::memory_order_relaxed);
    return delivered;
}

} // namespace Hcy::MEDIA
