#include "libs/media/OggVorbisEncoderStream.h"

#include "libs/ab/AudioBlock.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace Hcy::MEDIA {

struct OggVorbisEncoderStream::Codec {
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
};

namespace {

// vorbis_encode_init with the format's bitrate as minimum, nominal and
// maximum: a managed constant bitrate.
int initEncoder(vorbis_info& info, const AudioFormat& format)
{
    const long bitrate = long(format.bitrate);
    return vorbis_encode_init(&info, long(format.channels), long(format.sampleRate), bitrate, bitrate, bitrate);
}

} // namespace

OggVorbisEncoderStream::OggVorbisEncoderStream()
{
    m_format.known = false;
    m_format.sampleRate = 44100;
    m_format.totalFrames = 0;
    m_format.channels = 2;
    m_format.bitsPerSample = 16;
    m_format.bitrate = 705600;
    m_format.variableBitrate = false;
    m_format.framesPerPacket = 1024;
    m_format.packetCount = 0;
    m_format.seekable = false;
    // Seeded from the system's entropy and the clock: two encoders made in
    // the same second start from different numbers.
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(),
                       uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    m_random.seed(seed);
}

OggVorbisEncoderStream::~OggVorbisEncoderStream()
{
    detachStorage();
}

bool OggVorbisEncoderStream::seek(uint32_t)
{
    return false;
}

bool OggVorbisEncoderStream::attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns)
{
    detachStorage();
    m_codec = std::make_unique<Codec>();
    if (!m_cache.open(kCacheBytes, storage, owns)) {
        m_codec.reset();
        return false;
    }
    // The cache is the storage the stream writes; it owns the storage when
    // the caller passed it on.
    m_storage = &m_cache;
    m_attached = attached;
    m_ownsStorage = false;
    m_headersWritten = false;
    return true;
}

void OggVorbisEncoderStream::detachStorage()
{
    if (!m_storage) return;
    if (m_headersWritten) finishLogicalStream();
    m_storage = nullptr;
    m_attached = false;
    m_ownsStorage = false;
    m_cache.close();
    m_codec.reset();
}

bool OggVorbisEncoderStream::open()
{
    vorbis_info probe;
    vorbis_info_init(&probe);
    const bool ok = m_format.channels > 0 && initEncoder(probe, m_format) == 0;
    vorbis_info_clear(&probe);
    return ok;
}

uint32_t OggVorbisEncoderStream::nextSerial()
{
    // Never the previous link's number: a listener's decoder tells links
    // apart by it, and would take the new one for more of the old.
    uint32_t serial;
    do {
        serial = uint32_t(m_random());
    } while (serial == m_serial || serial == 0);
    return serial;
}

void OggVorbisEncoderStream::writePage(const void* header, long headerBytes, const void* body, long bodyBytes)
{
    m_cache.write(header, uint32_t(headerBytes));
    m_cache.write(body, uint32_t(bodyBytes));
}

bool OggVorbisEncoderStream::startLogicalStream()
{
    Codec& c = *m_codec;
    vorbis_info_init(&c.info);
    if (m_format.channels == 0 || initEncoder(c.info, m_format) != 0) {
        vorbis_info_clear(&c.info);
        return false;
    }
    vorbis_comment_init(&c.comment);
    vorbis_comment_add_tag(&c.comment, "ENCODER", kEncoderName);
    std::string text;
    if (m_properties.get("Hcy-TrackArtist", text) || m_properties.get("Hcy-AlbumArtist", text))
        vorbis_comment_add_tag(&c.comment, "ARTIST", text.c_str());
    if (m_properties.get("Hcy-TrackName", text) || m_properties.get("Hcy-AlbumName", text))
        vorbis_comment_add_tag(&c.comment, "TITLE", text.c_str());
    vorbis_analysis_init(&c.dsp, &c.info);
    vorbis_block_init(&c.dsp, &c.block);
    m_serial = nextSerial();
    ogg_stream_init(&c.stream, int(m_serial));

    ogg_packet identification, comments, codebooks;
    vorbis_analysis_headerout(&c.dsp, &c.comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&c.stream, &identification);
    // The identification header must stand alone on the first page.
    while (ogg_stream_flush(&c.stream, &c.page) != 0)
        writePage(c.page.header, c.page.header_len, c.page.body, c.page.body_len);
    ogg_stream_packetin(&c.stream, &comments);
    ogg_stream_packetin(&c.stream, &codebooks);
    // The headers end on a page of their own: audio starts on a fresh one.
    while (ogg_stream_flush(&c.stream, &c.page) != 0)
        writePage(c.page.header, c.page.header_len, c.page.body, c.page.body_len);
    m_headersWritten = true;
    ++m_links;
    return true;
}

void OggVorbisEncoderStream::drain()
{
    Codec& c = *m_codec;
    while (vorbis_analysis_blockout(&c.dsp, &c.block) == 1) {
        vorbis_analysis(&c.block, nullptr);
        vorbis_bitrate_addblock(&c.block);
        while (vorbis_bitrate_flushpacket(&c.dsp, &c.packet) == 1) {
            ogg_stream_packetin(&c.stream, &c.packet);
            while (ogg_stream_pageout(&c.stream, &c.page) != 0)
                writePage(c.page.header, c.page.header_len, c.page.body, c.page.body_len);
        }
    }
}

void OggVorbisEncoderStream::finishLogicalStream()
{
    if (!m_headersWritten || !m_codec) return;
    Codec& c = *m_codec;
    // The end of the stream: the last pages carry its mark.
    vorbis_analysis_wrote(&c.dsp, 0);
    drain();
    while (ogg_stream_flush(&c.stream, &c.page) != 0)
        writePage(c.page.header, c.page.header_len, c.page.body, c.page.body_len);
    ogg_stream_clear(&c.stream);
    vorbis_block_clear(&c.block);
    vorbis_dsp_clear(&c.dsp);
    vorbis_comment_clear(&c.comment);
    vorbis_info_clear(&c.info);
    m_headersWritten = false;
}

uint32_t OggVorbisEncoderStream::encode(const Hcy::AB::ConstAudioBlock& block)
{
    if (!m_codec || !m_storage) return 0;
    // What the last block made goes out first; a connection that takes
    // less keeps the rest here, and the block is refused until it is out.
    if (!m_cache.flush()) return 0;
    if (m_properties.takeChanged()) {
        finishLogicalStream();
        if (!startLogicalStream()) return 0;
    } else if (!m_headersWritten && !startLogicalStream()) {
        return 0;
    }
    const uint32_t frames = block.frames();
    if (frames == 0) return 0;
    Codec& c = *m_codec;
    const uint32_t channels = m_format.channels;
    float** buffer = vorbis_analysis_buffer(&c.dsp, int(frames));
    const uint32_t given = std::min(block.channelCount(), channels);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        const float* source = ch < given ? block.channel(ch) : nullptr;
        if (source)
            std::memcpy(buffer[ch], source, frames * sizeof(float));
        else
            std::memset(buffer[ch], 0, frames * sizeof(float));
    }
    vorbis_analysis_wrote(&c.dsp, int(frames));
    drain();
    return frames;
}

} // namespace Hcy::MEDIA
