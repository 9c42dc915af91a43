#pragma once
// libavformat, libavcodec, libavutil and libswresample, loaded when the first
// MP4 or WMA file is read rather than when the program starts: with the
// codecs, network and picture libraries they bring along they are a fifth of
// an idle program's resident memory, and most sessions play neither format.
//
//     if (const LibavCalls* av = libavCalls()) av->avformat_open_input(...);
//
// libavCalls() loads the libraries on its first call and keeps them for the
// rest of the process; nullptr when they (or one of the functions) cannot be
// found. loadedLibavCalls() answers without loading: nullptr until then.
// LibavDecoderProbe asks libavcodec which decoders it has and lets the
// library go again afterwards, unless the readers loaded it meanwhile.
//
// Threads: any thread but the audio thread (the first call opens files).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#define SORVANE_LIBAV_CALLS(X)                                                                                       \
    X(av_channel_layout_compare)                                                                                     \
    X(av_channel_layout_copy)                                                                                        \
    X(av_channel_layout_uninit)                                                                                      \
    X(av_dict_get)                                                                                                   \
    X(av_find_input_format)                                                                                          \
    X(av_frame_alloc)                                                                                                \
    X(av_frame_free)                                                                                                 \
    X(av_free)                                                                                                       \
    X(av_freep)                                                                                                      \
    X(av_log_set_level)                                                                                              \
    X(av_malloc)                                                                                                     \
    X(av_packet_alloc)                                                                                               \
    X(av_packet_free)                                                                                                \
    X(av_packet_unref)                                                                                               \
    X(av_read_frame)                                                                                                 \
    X(av_rescale_q)                                                                                                  \
    X(av_rescale_q_rnd)                                                                                              \
    X(av_seek_frame)                                                                                                 \
    X(avcodec_alloc_context3)                                                                                        \
    X(avcodec_find_decoder)                                                                                          \
    X(avcodec_find_decoder_by_name)                                                                                  \
    X(avcodec_flush_buffers)                                                                                         \
    X(avcodec_free_context)                                                                                          \
    X(avcodec_open2)                                                                                                 \
    X(avcodec_parameters_to_context)                                                                                 \
    X(avcodec_receive_frame)                                                                                         \
    X(avcodec_send_packet)                                                                                           \
    X(avformat_alloc_context)                                                                                        \
    X(avformat_close_input)                                                                                          \
    X(avformat_open_input)                                                                                           \
    X(avformat_seek_file)                                                                                            \
    X(avio_alloc_context)                                                                                            \
    X(avio_context_free)                                                                                             \
    X(swr_alloc_set_opts2)                                                                                           \
    X(swr_convert)                                                                                                   \
    X(swr_free)                                                                                                      \
    X(swr_init)

struct LibavCalls {
#define SORVANE_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    SORVANE_LIBAV_CALLS(SORVANE_LIBAV_MEMBER)
#undef SORVANE_LIBAV_MEMBER
};

const LibavCalls* libavCalls();
const LibavCalls* loadedLibavCalls();

// Whether libavcodec has decoders of given names, loading the library for
// the questions when the readers have not; it is let go at destruction.
class LibavDecoderProbe {
public:
    LibavDecoderProbe();
    ~LibavDecoderProbe();
    LibavDecoderProbe(const LibavDecoderProbe&) = delete;
    LibavDecoderProbe& operator=(const LibavDecoderProbe&) = delete;

    bool has(const char* decoderName) const;

private:
    void* m_handle = nullptr;
    decltype(&::avcodec_find_decoder_by_name) m_find = nullptr;
};
