#include "Base/Audio/Streams/LibavAudioReader.h"

#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"

#include "Base/Audio/Streams/LibavLibrary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// The libraries' functions; loaded by the first openContainer, which is the
// only way into the calls below that use them.
const LibavCalls& av()
{
    return *loadedLibavCalls();
}

// libavformat's reads go through this buffer; 64 KiB keeps the file calls
// few without holding much per open reader.
constexpr int kIoBufferBytes = 64 * 1024;
// The longest packet until a longer one is seen: one AAC packet.
constexpr int64_t kMinimumPacketFrames = 1024;

int readFromStorage(void* opaque, uint8_t* buffer, int size)
{
    auto& file = *static_cast<Hcy::GP::FileStorage*>(opaque);
    if (size <= 0) return 0;
    const uint32_t n = file.read(buffer, uint32_t(size));
    // A short read leaves the storage failed until the next seek; the end
    // of the data is all libavformat needs to hear.
    return n > 0 ? int(n) : AVERROR_EOF;
}

int64_t seekInStorage(void* opaque, int64_t offset, int whence)
{
    auto& file = *static_cast<Hcy::GP::FileStorage*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return file.getSize();
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        const int64_t at = file.getPosition64();
        if (at < 0) return AVERROR(EIO);
        target = at + offset;
    } else if (whence == SEEK_END) {
        target = file.getSize() + offset;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    file.seek64(target, Hcy::GP::SeekFromStart);
    if (file.hasFailed()) return AVERROR(EIO);
    return target;
}

} // namespace

struct LibavAudioReader::Impl {
    Hcy::GP::FileStorage file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    // Sample formats other than planar float go through the converter,
    // made for the format and layout of the frames that need it.
    SwrContext* converter = nullptr;
    int converterFormat = -1;
    AVChannelLayout converterLayout{};
    std::vector<std::vector<float>> planes;

    uint32_t rate = 0;
    uint32_t channels = 0;
    int64_t firstStart = 0;
    // Time stamp of the track's first packet: a seek to it or before starts
    // at the beginning of the file.
    int64_t firstPacketStamp = AV_NOPTS_VALUE;
    // Where the next sample starts when it follows the last one.
    int64_t expectedStart = 0;
    bool haveExpected = false;
    // The greatest common divisor of the decoded sample lengths: the
    // decoder's frame grid.
    int64_t grid = 0;
    // The longest packet or decoded sample seen, in frames.
    int64_t packetFrames = kMinimumPacketFrames;
    // Samples that end at or before this frame are the pre-roll of a seek.
    int64_t dropBefore = std::numeric_limits<int64_t>::min();
    bool firstPending = false;
    Sample first;
    bool flushed = false; // the decoder was told that no packet follows
    bool ended = false;
    bool rangeAtStart = false;

    ~Impl() { close(); }

    void closeDecoder()
    {
        // Nothing of the libraries' is held before they are loaded.
        if (!loadedLibavCalls()) return;
        av().avcodec_free_context(&codec);
        av().swr_free(&converter);
        av().av_channel_layout_uninit(&converterLayout);
        converterFormat = -1;
        planes.clear();
        firstPending = false;
    }

    void close()
    {
        closeDecoder();
        if (loadedLibavCalls()) {
            av().av_frame_free(&frame);
            av().av_packet_free(&packet);
            // With our own I/O the demuxer leaves the I/O context to us.
            av().avformat_close_input(&format);
            if (io) av().av_freep(&io->buffer);
            av().avio_context_free(&io);
        }
        stream = nullptr;
        file.close();
        rate = channels = 0;
        firstStart = 0;
        firstPacketStamp = AV_NOPTS_VALUE;
        haveExpected = false;
        grid = 0;
        packetFrames = kMinimumPacketFrames;
        dropBefore = std::numeric_limits<int64_t>::min();
        flushed = ended = rangeAtStart = false;
    }

    // Frames of the decoded rate -> the track's time stamps, rounded down.
    int64_t timestampOf(int64_t frame) const
    {
        return av().av_rescale_q_rnd(frame, AVRational{1, int(rate)}, stream->time_base,
                                AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    }
    int64_t framesOf(int64_t timestamp) const
    {
        return av().av_rescale_q_rnd(timestamp, stream->time_base, AVRational{1, int(rate)},
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    int64_t startOf(const AVFrame& decoded)
    {
        const int64_t frames = decoded.nb_samples;
        grid = std::gcd(grid, frames);
        packetFrames = std::max(packetFrames, frames);
        int64_t stamp = decoded.best_effort_timestamp;
        if (stamp == AV_NOPTS_VALUE) stamp = decoded.pts;
        // Frames per tick of the time base: well below 1 for MP4, about 44
        // for ASF's milliseconds.
        const double tick = double(stream->time_base.num) * rate / double(stream->time_base.den);
        int64_t start;
        if (stamp == AV_NOPTS_VALUE) {
            start = haveExpected ? expectedStart : 0;
        } else {
            const int64_t stamped = framesOf(stamp);
            const int64_t tolerance = int64_t(std::ceil(tick)) + 1;
            if (haveExpected && std::llabs(stamped - expectedStart) <= tolerance) start = expectedStart;
            else if (tick > 1.0 && double(grid) >= 4.0 * tick)
                start = int64_t(std::llround(double(stamped) / double(grid))) * grid;
            else start = stamped;
        }
        expectedStart = start + frames;
        haveExpected = true;
        return start;
    }

    // A decoder for the track, as fresh as at open; false when it cannot be
    // made.
    bool makeCodec()
    {
        av().avcodec_free_context(&codec);
        const AVCodec* decoder = av().avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) return false;
        codec = av().avcodec_alloc_context3(decoder);
        if (!codec || av().avcodec_parameters_to_context(codec, stream->codecpar) < 0) return false;
        codec->pkt_timebase = stream->time_base;
        return av().avcodec_open2(codec, decoder, nullptr) >= 0;
    }

    // The frame's first two channels as floats; false when it cannot be
    // converted.
    bool convert(Sample& sample)
    {
        const int count = frame->ch_layout.nb_channels;
        if (count < 1 || frame->nb_samples <= 0) return false;
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
            sample.left = reinterpret_cast<const float*>(frame->extended_data[0]);
            sample.right = reinterpret_cast<const float*>(frame->extended_data[count > 1 ? 1 : 0]);
            return true;
        }
        if (!converter || converterFormat != frame->format
            || av().av_channel_layout_compare(&converterLayout, &frame->ch_layout) != 0) {
            av().swr_free(&converter);
            av().av_channel_layout_uninit(&converterLayout);
            converterFormat = -1;
            // Only the sample format changes: the same layout and the same
            // rate on both sides.
            if (av().swr_alloc_set_opts2(&converter, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                    &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0
                || av().swr_init(converter) < 0) {
                av().swr_free(&converter);
                return false;
            }
            if (av().av_channel_layout_copy(&converterLayout, &frame->ch_layout) < 0) return false;
            converterFormat = frame->format;
        }
        planes.resize(size_t(count));
        std::vector<uint8_t*> out(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
            planes[size_t(c)].resize(size_t(frame->nb_samples));
            out[size_t(c)] = reinterpret_cast<uint8_t*>(planes[size_t(c)].data());
        }
        const int done = av().swr_convert(converter, out.data(), frame->nb_samples,
                                     const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (done != frame->nb_samples) return false;
        sample.left = planes[0].data();
        sample.right = planes[count > 1 ? 1 : 0].data();
        return true;
    }

    Fetch decodeNext(Sample& sample)
    {
        if (!codec) return Fetch::End;
        for (;;) {
            if (ended) return Fetch::End;
            int result = av().avcodec_receive_frame(codec, frame);
            if (result == 0) {
                if (frame->nb_samples <= 0) continue;
                // The rate of the first sample is the stream's: later ones
                // are placed on its timeline.
                if (rate == 0) rate = uint32_t(frame->sample_rate);
                const int64_t start = startOf(*frame);
                if (start + frame->nb_samples <= dropBefore) continue;
                if (!convert(sample)) return Fetch::Failed;
                sample.start = start;
                sample.frames = uint32_t(frame->nb_samples);
                return Fetch::Sample;
            }
            if (result == AVERROR_EOF) {
                ended = true;
                return Fetch::End;
            }
            if (result != AVERROR(EAGAIN)) return Fetch::Failed;
            if (flushed) {
                ended = true;
                return Fetch::End;
            }
            result = av().av_read_frame(format, packet);
            if (result < 0) {
                // The end of the file, or a read that failed: the decoder
                // hands out what it still holds.
                flushed = true;
                av().avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index != stream->index) {
                av().av_packet_unref(packet);
                continue;
            }
            if (firstPacketStamp == AV_NOPTS_VALUE)
                firstPacketStamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (packet->duration > 0 && rate) packetFrames = std::max(packetFrames, framesOf(packet->duration));
            result = av().avcodec_send_packet(codec, packet);
            av().av_packet_unref(packet);
            if (result < 0 && result != AVERROR(EAGAIN)) return Fetch::Failed;
        }
    }
};

LibavAudioReader::LibavAudioReader() : m_impl(std::make_unique<Impl>()) {}

LibavAudioReader::~LibavAudioReader() = default;

bool LibavAudioReader::openContainer(const Hcy::GP::FileName& name, Container container)
{
    Impl& d = *m_impl;
    d.close();
    if (!libavCalls() || !d.file.open(name, Hcy::GP::StorageModeRead)) {
        d.close();
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av().av_malloc(kIoBufferBytes));
    if (buffer) d.io = av().avio_alloc_context(buffer, kIoBufferBytes, 0, &d.file, &readFromStorage, nullptr, &seekInStorage);
    if (!d.io) av().av_free(buffer);
    d.format = d.io ? av().avformat_alloc_context() : nullptr;
    d.packet = av().av_packet_alloc();
    d.frame = av().av_frame_alloc();
    if (!d.format || !d.packet || !d.frame) {
        d.close();
        return false;
    }
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The container is the reader's, not whatever the bytes look like.
    const AVInputFormat* input = av().av_find_input_format(container == Container::Mp4 ? "mov" : "asf");
    // A failed open frees the format context itself.
    if (av().avformat_open_input(&d.format, nullptr, input, nullptr) < 0) {
        d.close();
        return false;
    }
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        AVStream* s = d.format->streams[i];
        if (!d.stream && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) d.stream = s;
        else s->discard = AVDISCARD_ALL;
    }
    if (!d.stream || d.stream->time_base.num <= 0 || d.stream->time_base.den <= 0) {
        d.close();
        return false;
    }
    return true;
}

bool LibavAudioReader::openDecoder()
{
    Impl& d = *m_impl;
    if (!d.stream) return false;
    d.closeDecoder();
    if (!d.makeCodec()) {
        d.closeDecoder();
        return false;
    }
    d.rate = 0;
    d.haveExpected = false;
    d.flushed = d.ended = false;
    // The first sample tells the rate and channels the decoder delivers
    // (an AAC stream may double its rate or its channels only there), and
    // where the track's sound begins.
    Sample sample;
    Fetch fetched;
    do {
        fetched = d.decodeNext(sample);
    } while (fetched == Fetch::Failed);
    if (fetched != Fetch::Sample || d.rate == 0) {
        d.closeDecoder();
        return false;
    }
    d.channels = uint32_t(d.frame->ch_layout.nb_channels);
    d.firstStart = sample.start;
    d.first = sample;
    d.firstPending = true;
    return true;
}

void LibavAudioReader::close()
{
    m_impl->close();
}

bool LibavAudioReader::isOpen() const
{
    return m_impl->stream != nullptr;
}

uint32_t LibavAudioReader::codecTag() const
{
    return m_impl->stream ? m_impl->stream->codecpar->codec_tag : 0;
}

uint32_t LibavAudioReader::containerChannels() const
{
    return m_impl->stream ? uint32_t(std::max(0, m_impl->stream->codecpar->ch_layout.nb_channels)) : 0;
}

int64_t LibavAudioReader::bitrate() const
{
    if (!m_impl->stream) return 0;
    const int64_t track = m_impl->stream->codecpar->bit_rate;
    return track > 0 ? track : std::max<int64_t>(0, m_impl->format->bit_rate);
}

std::string LibavAudioReader::title() const
{
    if (!m_impl->format) return {};
    const AVDictionaryEntry* entry = av().av_dict_get(m_impl->format->metadata, "title", nullptr, 0);
    return entry && entry->value ? std::string(entry->value) : std::string();
}

uint32_t LibavAudioReader::sampleRate() const
{
    return m_impl->codec ? m_impl->rate : 0;
}

uint32_t LibavAudioReader::channels() const
{
    return m_impl->codec ? m_impl->channels : 0;
}

int64_t LibavAudioReader::firstSampleStart() const
{
    return m_impl->firstStart;
}

int64_t LibavAudioReader::durationFrames() const
{
    const Impl& d = *m_impl;
    if (!d.codec || d.rate == 0) return 0;
    if (d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) return d.framesOf(d.stream->duration);
    if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        return av().av_rescale_q(d.format->duration, AV_TIME_BASE_Q, AVRational{1, int(d.rate)});
    return 0;
}

int64_t LibavAudioReader::longestSampleFrames() const
{
    return m_impl->packetFrames;
}

LibavAudioReader::Fetch LibavAudioReader::next(Sample& sample)
{
    Impl& d = *m_impl;
    if (d.firstPending) {
        d.firstPending = false;
        sample = d.first;
        return Fetch::Sample;
    }
    return d.decodeNext(sample);
}

bool LibavAudioReader::setRange(int64_t frame)
{
    Impl& d = *m_impl;
    if (!d.codec) return false;
    d.firstPending = false;
    // Two packets of pre-roll: the WMA decoders spend the first packet after
    // a jump refilling their bit reservoir and deliver nothing for it, and
    // the next one's output overlaps into the target's.
    const int64_t timestamp = d.timestampOf(frame - 2 * d.packetFrames);
    d.rangeAtStart = d.firstPacketStamp == AV_NOPTS_VALUE || timestamp <= d.firstPacketStamp;
    const int index = d.stream->index;
    // Backwards: the packet at or before the pre-roll's start. A time before
    // the first packet goes to the first packet.
    if (av().av_seek_frame(d.format, index, timestamp, AVSEEK_FLAG_BACKWARD) < 0
        && av().avformat_seek_file(d.format, index, std::numeric_limits<int64_t>::min(), timestamp,
                              std::numeric_limits<int64_t>::max(), 0) < 0) {
        d.ended = true;
        return false;
    }
    // From the start the decoder must be as it was at open: a flushed AAC
    // decoder decodes the first packet otherwise than a fresh one (measured;
    // it shows where no edit list hides that packet, as in fragmented MP4).
    // Elsewhere the pre-roll makes up for the state a flush drops.
    if (d.rangeAtStart) {
        if (!d.makeCodec()) {
            d.closeDecoder();
            return false;
        }
    } else {
        av().avcodec_flush_buffers(d.codec);
    }
    d.haveExpected = false;
    d.flushed = d.ended = false;
    d.dropBefore = frame;
    return true;
}

bool LibavAudioReader::rangeAtStart() const
{
    return m_impl->rangeAtStart;
}
