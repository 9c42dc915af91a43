#pragma once
// Compressed audio fixtures made in the test from a signal it generates:
// MP3 through libmp3lame and Ogg Vorbis through libvorbisenc (here, inline),
// FLAC through libFLAC's stream encoder, AAC in MP4/M4A and WMA in ASF
// through libavcodec and libavformat (EncodedAudio.cpp, written to a file
// the caller names and may patch after). Nothing is downloaded. Only the
// tests of the decoders (and their benchmarks) include this; their programs
// link the encoders they use.
//
//     TestSupport::FlacFile flac;
//     flac.frames = 10000;
//     TestSupport::writeFlac(path, flac, [](uint64_t i, uint32_t c) { return int32_t(i % 100) - 50; });
//
//     TestSupport::EncodedFile m4a;            // AAC in an M4A by default
//     m4a.frames = 3 * 44100;
//     TestSupport::writeEncoded(path, m4a, TestSupport::tone(440.0, 0.5));

#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// One channel per vector, all of the same length.
struct Signal {
    uint32_t rate = 44100;
    std::vector<std::vector<float>> channels;
    uint32_t frames() const { return channels.empty() ? 0 : uint32_t(channels[0].size()); }
};

// A tone per channel (440 Hz left, 660 Hz right, 0.25 of full scale) with a
// one-sample click of 0.9 every `clickSpacing` frames from `clickSpacing`
// on, so a decoded stream shows where its frames landed.
inline Signal tonesWithClicks(uint32_t rate, uint32_t channels, uint32_t frames, uint32_t clickSpacing)
{
    Signal s;
    s.rate = rate;
    s.channels.assign(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c) {
        const double hz = c == 0 ? 440.0 : 660.0;
        for (uint32_t i = 0; i < frames; ++i) s.channels[c][i] = float(0.25 * std::sin(2.0 * M_PI * hz * i / rate));
        if (clickSpacing)
            for (uint32_t i = clickSpacing; i < frames; i += clickSpacing) s.channels[c][i] = 0.9f;
    }
    return s;
}

// Adds a little noise (±0.025, the same for a seed every run) to every
// sample below the clicks' 0.8, so an encoder spends realistic bits on the
// signal (pure tones compress to almost nothing) and the clicks stay clear.
inline void addNoise(Signal& s, uint32_t seed)
{
    for (auto& channel : s.channels)
        for (float& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            if (v < 0.8f) v += 0.05f * (float(seed >> 8) / float(1u << 24) - 0.5f);
        }
}

inline std::vector<uint32_t> clickFrames(uint32_t frames, uint32_t clickSpacing)
{
    std::vector<uint32_t> out;
    for (uint32_t i = clickSpacing; i < frames; i += clickSpacing) out.push_back(i);
    return out;
}

struct Mp3Settings {
    uint32_t kbps = 128;       // constant rate, or the VBR mean
    bool variable = false;     // LAME's VBR mode
    uint32_t id3Size = 0;      // an ID3v2 tag of this size (after its 10-byte header); 0 none
    float vbrQuality = 2.0f;   // VBR quality: 0 best .. 9 smallest (the low rates lean on the bit reservoir)
};

struct Mp3File {
    std::string bytes;
    uint32_t frames = 0;  // MPEG frames, the LAME info frame included
    uint32_t tagBytes = 0; // bytes before the first frame
};

// "ID3", version 3.0, no flags, the size as four 7-bit bytes, then zeros.
inline std::string id3v2Tag(uint32_t size)
{
    std::string tag = "ID3";
    tag += char(3);
    tag += char(0);
    tag += char(0);
    for (int shift = 21; shift >= 0; shift -= 7) tag += char((size >> shift) & 0x7F);
    tag.append(size, '\0');
    return tag;
}

// The signal through libmp3lame: MPEG-1 at 32-48 kHz, MPEG-2 at 16-24 kHz,
// MPEG-2.5 at 8-12 kHz; mono for one channel, joint stereo for two.
inline Mp3File encodeMp3(const Signal& signal, const Mp3Settings& settings)
{
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, int(signal.rate));
    lame_set_out_samplerate(lame, int(signal.rate));
    lame_set_num_channels(lame, int(signal.channels.size()));
    lame_set_mode(lame, signal.channels.size() == 1 ? MONO : JOINT_STEREO);
    if (settings.variable) {
        lame_set_VBR(lame, vbr_default);
        lame_set_VBR_quality(lame, settings.vbrQuality);
    } else {
        lame_set_VBR(lame, vbr_off);
        lame_set_brate(lame, int(settings.kbps));
    }
    lame_set_bWriteVbrTag(lame, 1);
    lame_set_quality(lame, 7);
    if (lame_init_params(lame) < 0) std::abort();

    const uint32_t frames = signal.frames();
    std::vector<unsigned char> out(frames * 5 / 4 + 7200 + 16384);
    const float* left = signal.channels[0].data();
    const float* right = signal.channels.size() > 1 ? signal.channels[1].data() : left;
    int written = 0;
    // In pieces: LAME's output buffer bound holds per call.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, 65536);
        const int got = lame_encode_buffer_ieee_float(lame, left + done, right + done, int(n), out.data() + written,
                                                      int(out.size() - written));
        if (got < 0) std::abort();
        written += got;
        done += n;
    }
    const int tail = lame_encode_flush(lame, out.data() + written, int(out.size() - written));
    if (tail < 0) std::abort();
    written += tail;
    // The info frame at the start gets its final contents.
    unsigned char tagFrame[2880];
    const size_t tagSize = lame_get_lametag_frame(lame, tagFrame, sizeof tagFrame);
    if (tagSize > 0 && tagSize <= size_t(written)) std::copy(tagFrame, tagFrame + tagSize, out.begin());

    Mp3File file;
    file.frames = uint32_t(lame_get_frameNum(lame)) + (tagSize > 0 ? 1 : 0);
    lame_close(lame);
    if (settings.id3Size) file.bytes = id3v2Tag(settings.id3Size);
    file.tagBytes = uint32_t(file.bytes.size());
    file.bytes.append(reinterpret_cast<const char*>(out.data()), size_t(written));
    return file;
}

struct VorbisSettings {
    float quality = 0.3f;          // VBR quality; used when nominalKbps is 0
    uint32_t nominalKbps = 0;      // managed bitrate: nominal
    uint32_t minKbps = 0, maxKbps = 0; // managed bitrate: bounds (0: none)
    int serial = 1;
    std::vector<std::string> comments; // "KEY=value", as written
};

// The signal through libvorbisenc as one logical Ogg stream; two of these
// with different serial numbers, one after the other, make a chained file.
inline std::string encodeVorbis(const Signal& signal, const VorbisSettings& settings)
{
    vorbis_info info;
    vorbis_info_init(&info);
    const long channels = long(signal.channels.size());
    int ret = settings.nominalKbps
                  ? vorbis_encode_init(&info, channels, long(signal.rate), settings.maxKbps ? long(settings.maxKbps) * 1000 : -1,
                                       long(settings.nominalKbps) * 1000, settings.minKbps ? long(settings.minKbps) * 1000 : -1)
                  : vorbis_encode_init_vbr(&info, channels, long(signal.rate), settings.quality);
    if (ret != 0) std::abort();
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string& c : settings.comments) vorbis_comment_add(&comment, c.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, settings.serial);

    std::string out;
    ogg_page page;
    auto put = [&out](const ogg_page& p) {
        out.append(reinterpret_cast<const char*>(p.header), size_t(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), size_t(p.body_len));
    };
    ogg_packet header, commentPacket, codebook;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebook);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebook);
    while (ogg_stream_flush(&stream, &page)) put(page);

    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) put(page);
            }
        }
    };
    const uint32_t frames = signal.frames();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, 4096);
        float** buffer = vorbis_analysis_buffer(&dsp, int(n));
        for (long c = 0; c < channels; ++c) std::copy_n(signal.channels[c].data() + done, n, buffer[c]);
        vorbis_analysis_wrote(&dsp, int(n));
        drain();
        done += n;
    }
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page)) put(page);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// The sample of `channel` at `frame`: an integer of the file's bits, or a
// float in [-1, 1].
using IntegerSignal = std::function<int32_t(uint64_t frame, uint32_t channel)>;
using FloatSignal = std::function<float(uint64_t frame, uint32_t channel)>;

// A sine of `hz` at `amplitude` on a 44.1 kHz timeline; the second channel
// carries its negative.
FloatSignal tone(double hz, double amplitude, uint32_t rate = 44100);

// A float sample as the 16-bit integer an encoder taking 16-bit samples gets.
int16_t pcm16(float sample);

struct FlacFile {
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint32_t rate = 44100;
    uint32_t blockSize = 4096;
    uint64_t frames = 0;
    uint32_t compression = 5;
    // One seek point per this many frames; 0 writes no seek table.
    uint64_t seekPointEvery = 0;
};
bool writeFlac(const std::string& path, const FlacFile& file, const IntegerSignal& signal);

struct EncodedFile {
    const char* format = "ipod"; // libavformat muxer: "ipod" (M4A), "mp4", "asf"
    // libavcodec encoder: "aac", "wmav2", "alac"; or "vo-aacenc", the
    // VisualOn AAC-LC encoder (libvo-aacenc), a second AAC producer whose
    // packets libavformat muxes the same way.
    const char* codec = "aac";
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint64_t frames = 0;
    int64_t bitrate = 128000;
    std::string title;
    // AAC's noise substitution fills quiet bands with the decoder's own
    // random noise, which no two decodes share after a seek: off unless a
    // caller wants it.
    bool aacNoiseSubstitution = false;
    // MP4 with its index before the audio ("faststart"), so a file cut short
    // still opens.
    bool indexFirst = false;
    // The encoded packets are muxed this many times one after the other: a
    // long file without the long encode.
    uint32_t repeat = 1;
};
bool writeEncoded(const std::string& path, const EncodedFile& file, const FloatSignal& signal);
// Whether the tests were built with libvo-aacenc (scripts/setup installs
// it); without it "vo-aacenc" files fail to write.
bool voAacEncoderAvailable();

} // namespace TestSupport
