#include "libs/media/OggVorbisDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/Storage.h"
#include "libs/media/SampleBound.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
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
    if (ov_open_callbacks(m_storage, m_file.get(), m_leadIn.data(), long(kLeadInBytes), kCallbacks) != 0) {
        // vorbisfile cleared its state; the next try reads the lead-in anew.
        m_leadInFill = 0;
        return false;
    }
    m_opened = true;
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
    return ov_pcm_seek(m_file.get(), ogg_int64_t(frame)) == 0;
}

} // namespace Hcy::MEDIA
