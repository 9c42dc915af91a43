/*
 * Turns a signal function, which gives a sample for a frame and a channel, into an audio file on
 * disk. FLAC goes straight through libFLAC from integer samples; the other formats start from
 * float samples. For those, one of two encoders first collects all packets and the stream's
 * parameters in a Muxer, and only then is the container opened and written. That order lets a
 * failed encode leave the path untouched and lets the same packets be written several times over.
 * Both encoders stamp packets in units of one frame at the file's rate, which the writing step
 * relies on.
 */
#include "tests/support/EncodedAudio.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#ifdef TESTSUPPORT_HAVE_VO_AACENC
#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace TestSupport {

// The value depends only on the frame number, with no running phase, so encoders may ask for
// frames in blocks of any size. Channel 1 is the negative of the others, so a swapped or downmixed
// channel shows: a stereo pair sums to zero.
FloatSignal tone(double hz, double amplitude, uint32_t rate)
{
    const double step = 2.0 * M_PI * hz / double(rate);
    return [=](uint64_t frame, uint32_t channel) {
        const float v = float(amplitude * std::sin(step * double(frame)));
        return channel == 1 ? -v : v;
    };
}

// Clamping comes first because a value outside the range would wrap in the cast. The scale is
// 32767 on both sides, so 1.0 gives 32767, -1.0 gives -32767, and -32768 is not produced.
int16_t pcm16(float sample)
{
    return int16_t(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

// Returns true only if every stage succeeded, the final flush included. The signal must already
// give integers that fit file.bits, since they are passed on unscaled.
bool writeFlac(const std::string& path, const FlacFile& file, const IntegerSignal& signal)
{
    std::unique_ptr<FLAC__StreamEncoder, void (*)(FLAC__StreamEncoder*)> encoder(FLAC__stream_encoder_new(),
                                                                                  &FLAC__stream_encoder_delete);
    if (!encoder) return false;
    FLAC__StreamEncoder* e = encoder.get();
    FLAC__stream_encoder_set_channels(e, file.channels);
    FLAC__stream_encoder_set_bits_per_sample(e, file.bits);
    FLAC__stream_encoder_set_sample_rate(e, file.rate);
    FLAC__stream_encoder_set_compression_level(e, file.compression);
    FLAC__stream_encoder_set_blocksize(e, file.blockSize);
    FLAC__stream_encoder_set_total_samples_estimate(e, file.frames);
    FLAC__StreamMetadata* seekTable = nullptr;
    // The table starts as a template of evenly spaced sample numbers; libFLAC fills in the byte
    // offsets while it encodes. Sorting with true also removes duplicate points. A spacing of 0
    // means no seek table.
    if (file.seekPointEvery) {
        seekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
        if (!seekTable
            || !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(seekTable, uint32_t(file.seekPointEvery),
                                                                                          file.frames)
            || !FLAC__metadata_object_seektable_template_sort(seekTable, true)
            || !FLAC__stream_encoder_set_metadata(e, &seekTable, 1))
            return false;
    }
    // All settings and the metadata have to be in place before this call, as libFLAC refuses
    // changes once the encoder is initialised.
    bool ok = FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    constexpr uint64_t kChunk = 8192;
    std::vector<FLAC__int32> interleaved(kChunk * file.channels);
    // The last chunk may be short: 10000 frames go in as 8192 and then 1808. The count passed on
    // is frames per channel, not values in the buffer.
    for (uint64_t done = 0; ok && done < file.frames; done += kChunk) {
        const uint64_t n = std::min(kChunk, file.frames - done);
        for (uint64_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < file.channels; ++c) interleaved[i * file.channels + c] = signal(done + i, c);
        ok = FLAC__stream_encoder_process_interleaved(e, interleaved.data(), uint32_t(n));
    }
    // Finish stands left of && so that it runs even after a failed chunk. The encoder keeps using
    // the seek table until then, so the table is deleted only afterwards.
    ok = FLAC__stream_encoder_finish(e) && ok;
    if (seekTable) FLAC__metadata_object_delete(seekTable);
    return ok;
}

namespace {

// Owns every libav object of one writeEncoded call, so each early return there and in the encoders
// releases them. Members start null, and the libav free functions used here accept null.
struct Muxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<AVPacket*> packets;
    ~Muxer()
    {
        for (AVPacket*& p : packets) av_packet_free(&p);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            // avformat_free_context does not close the output, so it is closed first. pb is still
            // null when the call ended before the file was opened.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
    // Keeps every packet the encoder hands out.
    bool drain()
    {
        for (;;) {
            const int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame, EOF that it is empty after the flush.
            // Both are normal ends of a drain; other negative results are errors.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return false;
            // The clone holds its own reference to the data, so packet can be reused for the next
            // receive.
            packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
    }
};

} // namespace

namespace {

// The signal through one of libavcodec's encoders, into m.packets and the
// stream's parameters.
bool encodeWithLibav(Muxer& m, AVStream* stream, const EncodedFile& file, const FloatSignal& signal)
{
    const AVCodec* encoder = avcodec_find_encoder_by_name(file.codec);
    if (!encoder) return false;
    m.codec = avcodec_alloc_context3(encoder);
    m.frame = av_frame_alloc();
    if (!m.codec || !m.frame) return false;
    m.codec->sample_rate = int(file.rate);
    av_channel_layout_default(&m.codec->ch_layout, int(file.channels));
    // Planar floats where the encoder takes them, else planar 16-bit (ALAC).
    m.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // FLTP wins wherever it stands in the list: it replaces an S16P chosen earlier, and S16P is
    // taken only while nothing is chosen. An encoder offering neither is refused, since the sample
    // loop below writes only these two layouts.
    if (encoder->sample_fmts) {
        m.codec->sample_fmt = AV_SAMPLE_FMT_NONE;
        for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLTP || (*f == AV_SAMPLE_FMT_S16P && m.codec->sample_fmt == AV_SAMPLE_FMT_NONE))
                m.codec->sample_fmt = *f;
        if (m.codec->sample_fmt == AV_SAMPLE_FMT_NONE) return false;
    }
    m.codec->bit_rate = file.bitrate;
    m.codec->time_base = AVRational{1, int(file.rate)};
    // Containers such as MP4 keep the codec's setup data in their header instead of in the
    // packets. The flag must be set before the encoder opens; the parameters are copied after
    // opening, when that data exists.
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::string(file.codec) == "aac" && !file.aacNoiseSubstitution) av_dict_set(&options, "aac_pns", "0", 0);
    const int opened = avcodec_open2(m.codec, encoder, &options);
    av_dict_free(&options);
    if (opened < 0 || avcodec_parameters_from_context(stream->codecpar, m.codec) < 0) return false;

    // Encoders without a short last frame get it padded with silence.
    const uint32_t frameSize = m.codec->frame_size > 0 ? uint32_t(m.codec->frame_size) : 1024;
    const bool shortLast = encoder->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    // With 2500 frames and a frame size of 1024 the last turn has n = 452. An encoder that takes a
    // short last frame gets 452 samples, another gets 1024 with the last 572 silent.
    for (uint64_t done = 0; done < file.frames; done += frameSize) {
        const uint32_t n = uint32_t(std::min<uint64_t>(frameSize, file.frames - done));
        // av_frame_unref below resets all fields of the frame, so size, format, rate and layout
        // are set again on each turn, before the buffer is allocated from them.
        m.frame->nb_samples = int(shortLast ? n : frameSize);
        m.frame->format = m.codec->sample_fmt;
        m.frame->sample_rate = m.codec->sample_rate;
        if (av_channel_layout_copy(&m.frame->ch_layout, &m.codec->ch_layout) < 0 || av_frame_get_buffer(m.frame, 0) < 0)
            return false;
        for (uint32_t c = 0; c < file.channels; ++c) {
            for (int i = 0; i < m.frame->nb_samples; ++i) {
                const float v = uint32_t(i) < n ? signal(done + uint64_t(i), c) : 0.0f;
                if (m.codec->sample_fmt == AV_SAMPLE_FMT_FLTP) reinterpret_cast<float*>(m.frame->data[c])[i] = v;
                else reinterpret_cast<int16_t*>(m.frame->data[c])[i] = pcm16(v);
            }
        }
        m.frame->pts = int64_t(done);
        const int sent = avcodec_send_frame(m.codec, m.frame);
        av_frame_unref(m.frame);
        if (sent < 0 || !m.drain()) return false;
    }
    // A null frame starts the flush; the drain then collects the packets the encoder was still
    // holding back.
    return avcodec_send_frame(m.codec, nullptr) >= 0 && m.drain();
}

#ifdef TESTSUPPORT_HAVE_VO_AACENC
// The signal through the VisualOn AAC encoder (AAC-LC, raw frames), into
// m.packets and the stream's parameters. The encoder delays its output by
// 1600 frames (measured: a click at frame n decodes at n + 1600); the first
// packet is stamped that far before 0, so the MP4 muxer writes the edit
// list that hides the delay, as it does for libavcodec's encoder.
bool encodeWithVoAac(Muxer& m, AVStream* stream, const EncodedFile& file, const FloatSignal& signal)
{
    constexpr uint32_t kFrame = 1024;
    constexpr int64_t kDelay = 1600;
    // The position in this table is the sampling frequency index written into the
    // AudioSpecificConfig below, so the order must stay.
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    uint32_t rateIndex = 0;
    while (rateIndex < 12 && kRates[rateIndex] != file.rate) ++rateIndex;
    if (rateIndex == 12 || file.channels < 1 || file.channels > 2) return false;

    VO_AUDIO_CODECAPI api{};
    VO_MEM_OPERATOR memory{};
    memory.Alloc = cmnMemAlloc;
    memory.Copy = cmnMemCopy;
    memory.Free = cmnMemFree;
    memory.Set = cmnMemSet;
    memory.Check = cmnMemCheck;
    VO_CODEC_INIT_USERDATA user{};
    user.memflag = VO_IMF_USERMEMOPERATOR;
    user.memData = &memory;
    VO_HANDLE handle = nullptr;
    if (voGetAACEncAPI(&api) != VO_ERR_NONE || api.Init(&handle, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE) return false;
    // Uninitialises the encoder on every return from here on. It refers to api, which is declared
    // earlier and therefore outlives it.
    struct Closer {
        VO_AUDIO_CODECAPI& api;
        VO_HANDLE handle;
        ~Closer() { api.Uninit(handle); }
    } closer{api, handle};
    // The final 0 turns ADTS headers off. Raw frames do not carry their rate or channel count,
    // hence the extradata built at the end.
    AACENC_PARAM parameters{int(file.rate), int(file.bitrate), short(file.channels), 0};
    if (api.SetParam(handle, VO_PID_AAC_ENCPARAM, &parameters) != VO_ERR_NONE) return false;

    // Interleaved 16-bit frames in; the delay and the last frame's rest
    // are flushed with silence.
    std::vector<int16_t> pcm(kFrame * file.channels);
    std::vector<uint8_t> out(8192);
    int64_t pts = -kDelay;
    // Running kDelay frames past the end pushes the last real samples out of the encoder. For 1024
    // frames the limit is 2624, so three blocks go in, the last two silent.
    for (uint64_t done = 0; done < file.frames + kDelay; done += kFrame) {
        for (uint32_t i = 0; i < kFrame; ++i)
            for (uint32_t c = 0; c < file.channels; ++c)
                pcm[i * file.channels + c] = done + i < file.frames ? pcm16(signal(done + i, c)) : int16_t(0);
        VO_CODECBUFFER input{};
        input.Buffer = reinterpret_cast<VO_PBYTE>(pcm.data());
        input.Length = VO_U32(pcm.size() * sizeof(int16_t));
        if (api.SetInputData(handle, &input) != VO_ERR_NONE) return false;
        VO_CODECBUFFER output{};
        output.Buffer = out.data();
        output.Length = VO_U32(out.size());
        VO_AUDIO_OUTPUTINFO info{};
        if (api.GetOutputData(handle, &output, &info) != VO_ERR_NONE) continue;
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, int(output.Length)) < 0) {
            av_packet_free(&packet);
            return false;
        }
        std::copy_n(out.data(), output.Length, packet->data);
        packet->pts = packet->dts = pts;
        packet->duration = kFrame;
        // The time advances only when a packet was made, so the stamps follow each other without
        // gaps: -1600, -576, 448 and so on.
        pts += kFrame;
        m.packets.push_back(packet);
    }

    // AudioSpecificConfig: AAC-LC (2), the rate's index, the channels.
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = int(file.rate);
    par->bit_rate = file.bitrate;
    par->frame_size = int(kFrame);
    par->initial_padding = int(kDelay);
    av_channel_layout_default(&par->ch_layout, int(file.channels));
    // Allocated with libav's allocator because the codec parameters own it and free it with the
    // stream. The zeroed padding is there for readers that run past the two bytes.
    par->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    par->extradata_size = 2;
    // Five bits of object type, four of rate index and four of channels span both bytes. 48000 Hz
    // stereo has index 3: 0x10 | 1 gives 0x11, then 0x80 | 0x10 gives 0x90.
    par->extradata[0] = uint8_t(2 << 3 | rateIndex >> 1);
    par->extradata[1] = uint8_t((rateIndex & 1) << 7 | file.channels << 3);
    return true;
}
#endif

} // namespace

bool voAacEncoderAvailable()
{
#ifdef TESTSUPPORT_HAVE_VO_AACENC
    return true;
#else
    return false;
#endif
}

bool writeEncoded(const std::string& path, const EncodedFile& file, const FloatSignal& signal)
{
    Muxer m;
    if (avformat_alloc_output_context2(&m.format, nullptr, file.format, path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(m.format, nullptr);
    m.packet = av_packet_alloc();
    if (!stream || !m.packet) return false;
    const AVRational timeBase{1, int(file.rate)};
    bool encoded = false;
    // In a build without this encoder, encoded stays false and the call fails before a file is
    // created.
    if (std::string(file.codec) == "vo-aacenc") {
#ifdef TESTSUPPORT_HAVE_VO_AACENC
        encoded = encodeWithVoAac(m, stream, file, signal);
#endif
    } else {
        encoded = encodeWithLibav(m, stream, file, signal);
    }
    if (!encoded || m.packets.empty()) return false;
    stream->time_base = timeBase;
    if (!file.title.empty()) av_dict_set(&m.format->metadata, "title", file.title.c_str(), 0);

    AVDictionary* muxOptions = nullptr;
    // Makes the MP4 family of muxers move the index ahead of the audio data when the trailer is
    // written.
    if (file.indexFirst) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    bool ok = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0
              && avformat_write_header(m.format, &muxOptions) >= 0;
    av_dict_free(&muxOptions);
    // Every copy of the packets follows the one before it on the timeline.
    const int64_t span = m.packets.back()->pts + m.packets.back()->duration - m.packets.front()->pts;
    // Three 1024-frame packets starting at -1600 end at 1472, so span is 3072 and the second copy
    // starts at 1472.
    for (uint32_t copy = 0; ok && copy < file.repeat; ++copy) {
        for (const AVPacket* encoded : m.packets) {
            // Times are shifted on a fresh reference, so the stored packets keep their own stamps
            // for the next copy.
            if (av_packet_ref(m.packet, encoded) < 0) return false;
            m.packet->pts += int64_t(copy) * span;
            m.packet->dts += int64_t(copy) * span;
            // avformat_write_header may replace the stream's time base with one the container
            // prefers, so stamps are converted from the encoder's units only now.
            av_packet_rescale_ts(m.packet, timeBase, stream->time_base);
            m.packet->stream_index = stream->index;
            ok = av_write_frame(m.format, m.packet) >= 0;
            av_packet_unref(m.packet);
            if (!ok) break;
        }
    }
    ok = ok && av_write_trailer(m.format) >= 0;
    return ok;
}

} // namespace TestSupport
