/*
 * Gives the tag tests a round trip that does not depend on the code they check. A test makes a
 * one-second file, may change its tags through the edit helpers, runs the code under test, and
 * then compares what the oracle and decode functions report. Apart from the Ogg encoder, which
 * returns bytes, the helpers work on a path, so the file on disk is what links one step to the
 * next. Helpers that use ASSERT return void, and a failure there ends the helper but not the test
 * that called it.
 */
#pragma once
// Ogg Vorbis, FLAC and WMA files for the Xiph and WMA tag tests, made from
// generated tones by the tests' encoders (libvorbisenc, libFLAC, libavcodec's
// wmav2 in ASF), with PICTURE blocks put in by libFLAC's metadata chain and
// fields put in by TagLib; and the readers that check a written file: TagLib
// for the tags, and libvorbis, libFLAC (with its MD5 check) and libavcodec
// decoding every frame of the audio.

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <taglib/asfattribute.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <vorbis/codec.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TagFiles.h"
#include "tests/support/EncodedAudio.h"

namespace XiphWmaFiles {

using TagFiles::Bytes;
namespace fs = std::filesystem;

// Shared by all three encoders, so one number describes the length of each generated file.
constexpr uint32_t kFrames = 44100; // one second

inline TestSupport::Signal toneSignal()
{
    TestSupport::Signal signal = TestSupport::tonesWithClicks(44100, 2, kFrames, 0);
    TestSupport::addNoise(signal, 3);
    return signal;
}

// An Ogg Vorbis file with the comments given ("KEY=value").
inline Bytes oggAudio(const std::vector<std::string>& comments = {})
{
    TestSupport::VorbisSettings settings;
    settings.comments = comments;
    return TestSupport::encodeVorbis(toneSignal(), settings);
}

inline void writeFlacFile(const fs::path& path)
{
    TestSupport::FlacFile flac;
    flac.frames = kFrames;
    ASSERT_TRUE(TestSupport::writeFlac(path.string(), flac, [](uint64_t i, uint32_t c) {
        // Gives samples from -10000 to 9999, with a different step per channel: 3 * 97 = 291 for
        // channel 0 and 388 for channel 1. Frame 100 of channel 0 is 29100 % 20000 - 10000 = -900.
        return int32_t((i * (c + 3) * 97) % 20000) - 10000;
    }));
}

inline void writeWmaFile(const fs::path& path, const std::string& title = std::string())
{
    TestSupport::EncodedFile wma;
    wma.format = "asf";
    wma.codec = "wmav2";
    wma.frames = kFrames;
    wma.title = title;
    ASSERT_TRUE(TestSupport::writeEncoded(path.string(), wma, TestSupport::tone(440.0, 0.5)));
}

// Appends PICTURE blocks (front cover, the bytes given) with libFLAC's
// metadata chain.
inline void addFlacPictures(const fs::path& path, const std::vector<std::vector<uint8_t>>& pictures)
{
    // The chain holds the file's metadata blocks in memory. Nothing reaches the file until the
    // chain is written further down.
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    // The iterator starts on the first block, and next returns false once it stands on the last
    // one, so the empty loop moves it to the end of the list.
    while (FLAC__metadata_iterator_next(it)) {
    }
    for (const auto& bytes : pictures) {
        FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        // The final true in this and the next two calls makes libFLAC copy the data. The block
        // frees its contents later, which it could not do with a literal or with the caller's
        // vector.
        FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>("image/png"), true);
        FLAC__metadata_object_picture_set_description(block, reinterpret_cast<FLAC__byte*>(const_cast<char*>("")),
                                                      true);
        FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(bytes.data()),
                                               FLAC__uint32(bytes.size()), true);
        // The chain takes over the block, so it is not deleted here. The iterator moves on to the
        // inserted block, which keeps the pictures in the order given.
        ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, block));
    }
    // Moves the padding behind the new pictures and merges it into one block at the end. The write
    // can then use up that padding and may not have to rewrite the audio.
    FLAC__metadata_chain_sort_padding(chain);
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    // The iterator points into the chain, so it goes first.
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
}

// ---- decoders -------------------------------------------------------------------------

// The frames libvorbis decodes from the whole Ogg stream; -1 when the
// stream breaks.
inline int64_t decodeOggFrames(const fs::path& path)
{
    // The whole file goes into the sync buffer at once, so the page loop needs no refill and
    // simply runs until no further page comes out.
    const Bytes bytes = TagFiles::readBytes(path);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, long(bytes.size()));
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool started = false, streamInit = false;
    int headers = 0;
    int64_t frames = 0;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamInit) {
            // The stream state needs the serial number of the first page. A later page with
            // another serial number is refused by pagein and turns the result into -1.
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamInit = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) frames = -1;
        ogg_packet packet;
        while (frames >= 0 && ogg_stream_packetout(&stream, &packet) == 1) {
            // A Vorbis stream opens with three header packets. They fill info, which the synthesis
            // setup below depends on, so no audio can be decoded before the third.
            if (headers < 3) {
                if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) frames = -1;
                ++headers;
                continue;
            }
            if (!started) {
                vorbis_synthesis_init(&dsp, &info);
                vorbis_block_init(&dsp, &block);
                started = true;
            }
            if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dsp, &block);
            float** pcm = nullptr;
            int n;
            while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                frames += n;
                // Tells libvorbis that the samples were used. Without this call pcmout would offer
                // the same ones again and the loop would not end.
                vorbis_synthesis_read(&dsp, n);
            }
        }
    }
    // Only what was set up is cleared, since a stream that breaks within its headers never gets a
    // synthesis state. The block refers to the dsp state and is cleared before it.
    if (started) {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    if (streamInit) ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    // With fewer than three headers the count would still be 0, which could pass for an empty but
    // valid stream, so that case also gives -1.
    return headers == 3 ? frames : -1;
}

// The frames libFLAC decodes, with the stream's MD5 checked; -1 on any error.
inline int64_t decodeFlacFrames(const fs::path& path)
{
    // Handed to libFLAC as the client data pointer. The callbacks have to be plain function
    // pointers, so the lambdas capture nothing and reach the counters through it.
    struct State {
        int64_t frames = 0;
        bool error = false;
    } state;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // Has to come before the init call, because the decoder accepts settings only while it is
    // uninitialised.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                          void* data) {
        // blocksize counts samples per channel, so a stereo block of 4096 adds 4096 and not 8192.
        static_cast<State*>(data)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
        static_cast<State*>(data)->error = true;
    };
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), write, nullptr, error, &state) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_delete(decoder);
        return -1;
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    // finish compares the MD5 of the decoded audio with the one in the stream header and returns
    // false if they differ, so its result has to be kept.
    const bool md5 = FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    // All three are needed: after losing sync the decoder reports to the error callback but can
    // carry on and still reach the end of the stream.
    return ok && md5 && !state.error ? state.frames : -1;
}

// The frames libavcodec decodes from the file's audio stream; -1 on error.
inline int64_t decodeWmaFrames(const fs::path& path)
{
    av_log_set_level(AV_LOG_ERROR); // not the muxer's duration guess
    AVFormatContext* format = nullptr;
    // When opening fails libavformat frees the context itself, so there is nothing to close on
    // this path.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    // Stays -1 until the decoder is open, so a file without a usable audio stream falls through to
    // the cleanup and reports an error.
    int64_t frames = -1;
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                          : -1;
    AVCodecContext* context = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        frames = 0;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // One packet can yield no frame or several, so frames are taken until the decoder asks for
        // more input.
        const auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) frames += frame->nb_samples;
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) drain();
            av_packet_unref(packet);
        }
        // A null packet switches the decoder to draining. The last drain then collects the frames
        // it was still holding back, which would otherwise be left out of the count.
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

// ---- TagLib as the oracle ---------------------------------------------------------------

using Fields = std::map<std::string, std::vector<std::string>>;

// Copies the fields into plain UTF-8 strings. Repeated names keep their values in order, and a
// null comment gives an empty map.
inline Fields fieldsOf(const TagLib::Ogg::XiphComment* comment)
{
    Fields out;
    if (!comment) return out;
    for (const auto& [name, values] : comment->fieldListMap())
        for (const TagLib::String& v : values) out[name.to8Bit(true)].push_back(v.to8Bit(true));
    return out;
}

// The comment belongs to the local file object, so the fields are copied out before it closes. An
// empty map can mean an unreadable file or one without comments, and valid tells the two apart.
inline Fields oracleOgg(const fs::path& path, bool* valid = nullptr)
{
    TagLib::Vorbis::File file(path.c_str());
    if (valid) *valid = file.isValid();
    return fieldsOf(file.isValid() ? file.tag() : nullptr);
}

inline Fields oracleFlac(const fs::path& path, bool* valid = nullptr)
{
    TagLib::FLAC::File file(path.c_str());
    if (valid) *valid = file.isValid();
    // false asks TagLib not to create a comment block, so a FLAC file without one gives null and
    // thus an empty map.
    return fieldsOf(file.isValid() ? file.xiphComment(false) : nullptr);
}

// Edits the file's comment with TagLib and saves it.
template <class File, class Edit>
inline void editComment(const fs::path& path, Edit edit)
{
    File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    // A FLAC file can carry several kinds of tags, so its Xiph comment is asked for by name and
    // created if absent. The branch has to be if constexpr because the Vorbis file class has no
    // xiphComment and would not compile with a plain if.
    if constexpr (std::is_same_v<File, TagLib::FLAC::File>) edit(*file.xiphComment(true));
    else edit(*file.tag());
    ASSERT_TRUE(file.save());
}

// The WMA header as TagLib reads it: the content description's texts under
// their names, every attribute as its text (numbers in decimal, bytes as
// their count) and the raw bytes of BINARY ones.
struct WmaOracle {
    bool valid = false;
    std::string title, author, description;
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, Bytes> binary;
    // TagLib's type number by attribute name. When a name occurs more than once, the last
    // attribute's type remains.
    std::map<std::string, int> types;
};

inline WmaOracle oracleWma(const fs::path& path)
{
    WmaOracle out;
    TagLib::ASF::File file(path.c_str());
    out.valid = file.isValid();
    // Returns before the tag is touched, leaving the other members empty.
    if (!out.valid) return out;
    out.title = file.tag()->title().to8Bit(true);
    out.author = file.tag()->artist().to8Bit(true);
    out.description = file.tag()->comment().to8Bit(true);
    for (const auto& [name, list] : file.tag()->attributeListMap()) {
        const std::string n = name.to8Bit(true);
        for (const TagLib::ASF::Attribute& a : list) {
            out.types[n] = a.type();
            switch (a.type()) {
            case TagLib::ASF::Attribute::UnicodeType: out.values[n].push_back(a.toString().to8Bit(true)); break;
            case TagLib::ASF::Attribute::DWordType: out.values[n].push_back(std::to_string(a.toUInt())); break;
            case TagLib::ASF::Attribute::QWordType: out.values[n].push_back(std::to_string(a.toULongLong())); break;
            default: {
                // Takes every type other than the three above. Ten bytes give the text "10" in
                // values. For a repeated name values gets one count per attribute, while binary
                // keeps only the bytes of the last.
                const TagLib::ByteVector v = a.toByteVector();
                out.values[n].push_back(std::to_string(v.size()));
                out.binary[n].assign(v.data(), v.size());
            }
            }
        }
    }
    return out;
}

template <class Edit>
inline void editWma(const fs::path& path, Edit edit)
{
    TagLib::ASF::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    // The edit changes the tag in memory and the save below stores it. The reference is valid only
    // during the call, because the tag belongs to the local file object.
    edit(*file.tag());
    ASSERT_TRUE(file.save());
}

} // namespace XiphWmaFiles
