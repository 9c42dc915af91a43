#include "libs/media/OggVorbisDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/Storage.h"
#include "libs/media/SampleBound.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Hcy::MEDIA {

namespace {

// vorbisfile reads through these; the data source is the storage.
size_t readStorage(void* buffer, size_t size, size_t count, void* source)
{
    auto* storage = static_cast<Hcy::GP::IStorage*>(source);
    if (size == 0 || count == 0) return 0;
    const size_t wanted = std::min<size_t>(size * count, 0x7FFFFFFF);
    return storage->read(buffer, uint32_t(wanted)) / size;
}

int seekStorage(void* source, ogg_int64_t offset, int whence)
{
    auto* storage = static_cast<Hcy::GP::IStorage*>(source);
    // A storage refuses relative seeks after a short read; taken from the
    // position, every seek is absolute or from the end and recovers it.
    switch (whence) {
    case SEEK_SET: storage->seek64(offset, Hcy::GP::SeekFromStart); break;
    case SEEK_CUR: {
        const int64_t position = storage->getPosition64();
        if (position < 0) return -1;
        storage->seek64(position + offset, Hcy::GP::SeekFromStart);
        break;
    }
    case SEEK_END: storage->seek64(offset, Hcy::GP::SeekFromEnd); break;
    default: return -1;
    }
    return storage->hasFailed() ? -1 : 0;
}

int closeStorage(void*)
{
    // The storage belongs to whoever attached it.
    return 0;
}

long tellStorage(void* source)
{
    return long(static_cast<Hcy::GP::IStorage*>(source)->getPosition64());
}

constexpr ov_callbacks kCallbacks = {readStorage, seekStorage, closeStorage, tellStorage};

// The page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, initial 0,
// over the page with its checksum field zero. Eight bytes a step through
// eight tables: the whole file is checked at every open.
uint32_t pageChecksum(const unsigned char* page, size_t length)
{
    static const std::array<std::array<uint32_t, 256>, 8> tables = [] {
        std::array<std::array<uint32_t, 256>, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][i] = r;
        }
        for (size_t n = 1; n < 8; ++n)
            for (uint32_t i = 0; i < 256; ++i) t[n][i] = (t[n - 1][i] << 8) ^ t[0][t[n - 1][i] >> 24];
        return t;
    }();
    auto bytes = [](uint32_t crc, const unsigned char* p, size_t n) {
        for (; n >= 8; n -= 8, p += 8) {
            const uint32_t high = crc ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            crc = tables[7][high >> 24] ^ tables[6][(high >> 16) & 0xFF] ^ tables[5][(high >> 8) & 0xFF] ^
                  tables[4][high & 0xFF] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]];
        }
        for (; n > 0; --n, ++p) crc = (crc << 8) ^ tables[0][((crc >> 24) ^ *p) & 0xFF];
        return crc;
    };
    static constexpr unsigned char kZero[4] = {0, 0, 0, 0};
    uint32_t crc = bytes(0, page, 22);
    crc = bytes(crc, kZero, 4);
    return bytes(crc, page + 26, length - 26);
}

uint32_t little32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the pages of the storage keep to what vorbisfile's sample-exact
// seek relies on. Its page search takes the last page before the target
// that carries a granule position, feeds it to a fresh stream and walks
// back over earlier pages while no packet comes out; when the walk reaches
// the start of the link's audio without finding a page to start from, it
// reads a packet it never got and, depending on what the stack held, spins
// for ever. Valid Vorbis streams never get there: every page is of version
// 0 (the stream layer refuses others), a page with a granule position ends
// a packet, and the first audio page of a link starts a packet. A file
// whose checked pages of a Vorbis stream (those with a correct checksum;
// others are holes to every reader) break one of these is refused. Reads
// the whole storage once, in pieces.
bool pagesFitSeeking(Hcy::GP::IStorage& storage)
{
    constexpr size_t kHeader = 27;
    constexpr size_t kMaxPage = kHeader + 255 + 255 * 255;
    constexpr size_t kPiece = 64 * 1024;
    std::vector<unsigned char> buffer;
    buffer.reserve(kMaxPage + kPiece);
    size_t at = 0; // position in the buffer
    bool ended = false;
    storage.seek64(0, Hcy::GP::SeekFromStart);
    // Makes `count` bytes from `at` on available; false at the end.
    auto have = [&](size_t count) {
        while (buffer.size() - at < count && !ended) {
            buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(at));
            at = 0;
            const size_t old = buffer.size();
            buffer.resize(old + kPiece);
            const uint32_t got = storage.isGood() ? storage.read(buffer.data() + old, uint32_t(kPiece)) : 0;
            buffer.resize(old + got);
            ended = got < kPiece;
        }
        return buffer.size() - at >= count;
    };
    // Per logical stream: header packets still to come, and whether its
    // first audio page has been seen.
    struct Link {
        uint32_t headersLeft = 3;
        bool audio = false;
    };
    std::map<uint32_t, Link> links;
    while (have(kHeader)) {
        const unsigned char* page = buffer.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t segments = page[26];
        if (!have(kHeader + segments)) break;
        page = buffer.data() + at;
        size_t length = kHeader + segments;
        uint32_t endedPackets = 0;
        for (size_t i = 0; i < segments; ++i) {
            length += page[kHeader + i];
            if (page[kHeader + i] < 255) ++endedPackets;
        }
        if (!have(length)) break;
        page = buffer.data() + at;
        if (pageChecksum(page, length) != little32(page + 22)) {
            ++at;
            continue;
        }
        const uint8_t flags = page[5];
        const bool noGranule = little32(page + 6) == 0xFFFFFFFFu && little32(page + 10) == 0xFFFFFFFFu;
        const uint32_t serial = little32(page + 14);
        // A Vorbis stream starts with its identification packet; other
        // streams beside it (a skeleton) are never sought in.
        if (flags & 2) {
            const unsigned char* body = page + kHeader + segments;
            if (length - kHeader - segments >= 7 && std::memcmp(body, "\x01vorbis", 7) == 0) links[serial] = Link{};
            else links.erase(serial);
        }
        auto link = links.find(serial);
        if (link != links.end()) {
            if (page[4] != 0) return false;
            if (!noGranule && endedPackets == 0) return false;
            if (link->second.headersLeft > 0) {
                link->second.headersLeft -= std::min(link->second.headersLeft, endedPackets);
            } else if (!link->second.audio) {
                if (flags & 1) return false;
                link->second.audio = true;
            }
        }
        at += length;
    }
    return true;
}

} // namespace

OggVorbisDecoderStream::OggVorbisDecoderStream() = default;

OggVorbisDecoderStream::~OggVorbisDecoderStream()
{
    detachStorage();
}

bool OggVorbisDecoderStream::attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns)
{
    detachStorage();
    AudioStream::attachStorage(storage, attached, owns);
    m_file = std::make_unique<OggVorbis_File>();
    m_opened = false;
    m_failed = false;
    m_leadInFill = 0;
    m_serial = -1;
    return true;
}

void OggVorbisDecoderStream::detachStorage()
{
    if (m_opened) ov_clear(m_file.get());
    m_opened = false;
    AudioStream::detachStorage();
    m_file.reset();
    m_leadInFill = 0;
}

bool OggVorbisDecoderStream::open()
{
    if (m_opened) return true;
    if (!m_storage || !m_file) return false;
    if (m_leadInFill < kLeadInBytes) {
        // Read on from where the last try stopped (a short read leaves the
        // storage refusing reads until it is sought).
        m_storage->seek64(m_leadInFill, Hcy::GP::SeekFromStart);
        if (!m_storage->hasFailed()) m_leadInFill += m_storage->read(m_leadIn.data() + m_leadInFill, kLeadInBytes - m_leadInFill);
        if (m_leadInFill < kLeadInBytes) return false;
    }
    // vorbisfile reads on from where the lead-in ended.
    const bool seekSafe = pagesFitSeeking(*m_storage);
    m_storage->seek64(kLeadInBytes, Hcy::GP::SeekFromStart);
    if (!seekSafe || ov_open_callbacks(m_storage, m_file.get(), m_leadIn.data(), long(kLeadInBytes), kCallbacks) != 0) {
        // vorbisfile cleared its state; the next try reads the lead-in anew.
        m_leadInFill = 0;
        return false;
    }
    // libvorbis builds a link's codebooks when decoding starts, and one it
    // cannot build (a damaged setup header: lengths that overfill the code
    // tree) fails that start with the books after it left zeroed; the next
    // start, which vorbisfile makes on the next read or seek, takes those
    // as built and divides by their dimension of 0 (SIGFPE). Each link is
    // started once here on a scratch state: a link that fails refuses the
    // file before vorbisfile ever starts it, and the books that did build
    // are kept for vorbisfile's own start.
    for (long link = 0; link < ov_streams(m_file.get()); ++link) {
        vorbis_info* info = ov_info(m_file.get(), int(link));
        vorbis_dsp_state scratch;
        // A failed start has cleared the scratch state itself.
        if (!info || vorbis_synthesis_init(&scratch, info) != 0) {
            ov_clear(m_file.get());
            m_leadInFill = 0;
            return false;
        }
        vorbis_dsp_clear(&scratch);
    }
    m_opened = true;
    m_failed = false;
    m_serial = -1;

    const vorbis_info* info = ov_info(m_file.get(), -1);
    AudioFormat record;
    record.known = true;
    record.sampleRate = info ? uint32_t(std::max<long>(info->rate, 0)) : 0;
    record.channels = info ? uint32_t(std::max(info->channels, 0)) : 0;
    // Negative when vorbisfile cannot tell (a stream it cannot seek in):
    // the length is then unknown, not four billion frames.
    const ogg_int64_t total = ov_pcm_total(m_file.get(), -1);
    record.totalFrames = total > 0 ? uint32_t(std::min<ogg_int64_t>(total, 0xFFFFFFFF)) : 0;
    record.bitsPerSample = 16;
    record.bitrate = info && info->bitrate_nominal > 0 ? uint32_t(std::min<long>(info->bitrate_nominal, 0x7FFFFFFF)) : 0;
    record.variableBitrate = info && info->bitrate_lower != info->bitrate_upper;
    record.seekable = ov_seekable(m_file.get()) != 0;
    setFormat(record);
    return true;
}

void OggVorbisDecoderStream::readComments()
{
    const vorbis_comment* comments = ov_comment(m_file.get(), -1);
    if (!comments) return;
    for (int i = 0; i < comments->comments; ++i) {
        if (!comments->user_comments[i] || comments->comment_lengths[i] < 0) continue;
        const std::string_view comment(comments->user_comments[i], size_t(comments->comment_lengths[i]));
        const size_t equals = comment.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view text = comment.substr(equals + 1);
        if (comment.starts_with("TITLE")) m_properties.set("Hcy-TrackName", text);
        else if (comment.starts_with("ARTIST")) m_properties.set("Hcy-TrackArtist", text);
    }
}

uint32_t OggVorbisDecoderStream::decode(Hcy::AB::AudioBlock& block)
{
    if (!m_opened && !open()) return 0;
    if (m_failed) return 0;
    const long serial = ov_serialnumber(m_file.get(), -1);
    if (serial != m_serial) {
        readComments();
        m_serial = serial;
    }
    const uint32_t wanted = block.frames();
    if (wanted == 0) return 0;
    float** pcm = nullptr;
    int link = 0;
    long frames = 0;
    // A hole (garbage between pages, a corrupt page, lost sync) is reported
    // once and reading goes on after it; ending the block there would look
    // like the end of the track.
    for (int holes = 0; holes < 64; ++holes) {
        frames = ov_read_float(m_file.get(), &pcm, int(std::min<uint32_t>(wanted, 0x7FFFFFFF)), &link);
        if (frames != OV_HOLE) break;
    }
    // A link that cannot start (one met only now, in a stream vorbisfile
    // could not look ahead in) must not be started again: see open().
    if (frames == OV_EBADLINK) m_failed = true;
    if (frames <= 0) return 0;
    // The link the frames came from: one read never crosses into the next
    // link, whose channel count may differ.
    const vorbis_info* info = ov_info(m_file.get(), link);
    const uint32_t streamChannels = info ? uint32_t(std::max(info->channels, 0)) : 0;
    const uint32_t channels = std::min(streamChannels, block.channelCount());
    for (uint32_t c = 0; c < channels; ++c) {
        float* out = block.channel(c);
        if (!out) continue;
        std::memcpy(out, pcm[c], size_t(frames) * sizeof(float));
        boundSamples(out, uint32_t(frames));
        block.state(c).peakValid.store(false, std::memory_order_relaxed);
    }
    m_decodedChannels = streamChannels;
    return uint32_t(frames);
}

bool OggVorbisDecoderStream::seek(uint32_t frame)
{
    if (!m_opened && !open()) return false;
    if (m_failed) return false;
    const int result = ov_pcm_seek(m_file.get(), ogg_int64_t(frame));
    if (result == OV_EBADLINK) m_failed = true;
    return result == 0;
}

} // namespace Hcy::MEDIA
