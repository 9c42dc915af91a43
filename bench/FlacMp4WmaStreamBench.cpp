// Decoding FLAC, AAC (M4A) and WMA files through our readers' readBlock
// against the bare library loops on the same files in the same run: libFLAC's
// stream decoder over its own file I/O with a write callback that only takes
// the frame, and libavformat + libavcodec reading and decoding every packet
// of the file as it comes. One iteration opens the file, decodes all of it
// (thirty seconds of a stereo 44.1 kHz tone) and closes it; the files stay in
// the page cache, so this measures the code, not the disk. Rates are frames
// per second of the benchmark thread's CPU time, shown as times real time;
// the target is at least 0.8x the bare loop.
//
// Also measured: the time our readers take to open (and close) a one-hour
// file of each kind: FLAC written by libFLAC with a seek point every ten
// seconds (as the flac tool writes it), AAC and WMA muxed from thirty seconds
// of encoded packets repeated 120 times.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <FLAC/stream_decoder.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Base/Audio/Streams/FLACAudioStream.h"
#include "Base/Audio/Streams/MP4AudioStream.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Streams/WMAAudioStreamLinux.h"
#include "bench/BenchSupport.h"
#include "bench/StreamReadBench.h"
#include "libs/gp/String.h"
#include "tests/support/EncodedAudio.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint64_t kFrames = 30ull * kRate;
constexpr uint32_t kHourRepeats = 120; // x 30 s

struct Files {
    std::string folder;
    std::string flac, m4a, wma;
    std::string flacHour, m4aHour, wmaHour;
};

int32_t flacTone(uint64_t frame, uint32_t channel)
{
    // One period of 441 Hz is exactly 100 frames: a table keeps an hour's
    // worth of samples cheap to make.
    static const std::vector<int32_t> period = [] {
        std::vector<int32_t> p(100);
        const TestSupport::FloatSignal tone = TestSupport::tone(441.0, 0.5);
        for (uint32_t i = 0; i < 100; ++i) p[i] = int32_t(tone(i, 0) * 32767.0f);
        return p;
    }();
    const int32_t v = period[frame % 100];
    return channel ? -v : v;
}

const Files& files()
{
    static Files f = [] {
        Files out;
        const std::string tmpl = BenchSupport::makeScratchFolder();
        out.folder = tmpl;
        out.flac = tmpl + "/tone.flac";
        out.m4a = tmpl + "/tone.m4a";
        out.wma = tmpl + "/tone.wma";
        out.flacHour = tmpl + "/hour.flac";
        out.m4aHour = tmpl + "/hour.m4a";
        out.wmaHour = tmpl + "/hour.wma";

        TestSupport::FlacFile flac;
        flac.frames = kFrames;
        TestSupport::FlacFile flacHour = flac;
        flacHour.frames = kFrames * kHourRepeats;
        flacHour.compression = 0;
        flacHour.seekPointEvery = 10ull * kRate;
        TestSupport::EncodedFile m4a;
        m4a.frames = kFrames;
        TestSupport::EncodedFile wma = m4a;
        wma.format = "asf";
        wma.codec = "wmav2";
        const TestSupport::FloatSignal tone = TestSupport::tone(440.0, 0.5);
        bool ok = TestSupport::writeFlac(out.flac, flac, &flacTone) && TestSupport::writeFlac(out.flacHour, flacHour, &flacTone)
                  && TestSupport::writeEncoded(out.m4a, m4a, tone) && TestSupport::writeEncoded(out.wma, wma, tone);
        m4a.repeat = wma.repeat = kHourRepeats;
        ok = ok && TestSupport::writeEncoded(out.m4aHour, m4a, tone) && TestSupport::writeEncoded(out.wmaHour, wma, tone);
        if (!ok) {
            std::fprintf(stderr, "the benchmark's files could not be made in %s\n", tmpl.c_str());
            std::abort();
        }
        return out;
    }();
    return f;
}

void BM_Flac_FLACAudioStream(benchmark::State& s) { BenchSupport::readWholeStream<FLACAudioStream>(s, files().flac); }
void BM_Aac_MP4AudioStream(benchmark::State& s) { BenchSupport::readWholeStream<MP4AudioStream>(s, files().m4a); }
void BM_Wma_WMAAudioStreamLinux(benchmark::State& s) { BenchSupport::readWholeStream<WMAAudioStreamLinux>(s, files().wma); }

FLAC__StreamDecoderWriteStatus takeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                         void* data)
{
    *static_cast<int64_t*>(data) += frame->header.blocksize;
    benchmark::DoNotOptimize(buffer[0][0]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void BM_Flac_BareLibFLAC(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        if (FLAC__stream_decoder_init_file(decoder, files().flac.c_str(), &takeFrame, nullptr,
                                           [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &frames)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || !FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
            state.SkipWithError("libFLAC failed");
            FLAC__stream_decoder_delete(decoder);
            return;
        }
        FLAC__stream_decoder_finish(decoder);
        FLAC__stream_decoder_delete(decoder);
    }
    state.SetItemsProcessed(frames);
}

void bareLibavcodec(benchmark::State& state, const std::string& path)
{
    int64_t frames = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("avformat_open_input failed");
            break;
        }
        AVStream* stream = format->streams[0];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, stream->codecpar);
        context->pkt_timebase = stream->time_base;
        avcodec_open2(context, codec, nullptr);
        auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                frames += frame->nb_samples;
                benchmark::DoNotOptimize(frame->data[0][0]);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            receive();
        }
        avcodec_send_packet(context, nullptr);
        receive();
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.SetItemsProcessed(frames);
}

void BM_Aac_BareLibavcodec(benchmark::State& s) { bareLibavcodec(s, files().m4a); }
void BM_Wma_BareLibavcodec(benchmark::State& s) { bareLibavcodec(s, files().wma); }

template <class Stream>
void openHour(benchmark::State& state, const std::string& path)
{
    const Hcy::GP::String wide = Hcy::GP::W(path);
    for (auto _ : state) {
        Stream stream;
        if (!stream.open(wide.c_str()) || stream.getBlockCount() < 3600u * kRate / (stream.getBlockFrames() + 1)) {
            state.SkipWithError("open failed");
            return;
        }
        stream.close();
    }
}

void BM_OpenHour_FLACAudioStream(benchmark::State& s) { openHour<FLACAudioStream>(s, files().flacHour); }
void BM_OpenHour_MP4AudioStream(benchmark::State& s) { openHour<MP4AudioStream>(s, files().m4aHour); }
void BM_OpenHour_WMAAudioStreamLinux(benchmark::State& s) { openHour<WMAAudioStreamLinux>(s, files().wmaHour); }

BENCHMARK(BM_Flac_FLACAudioStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flac_BareLibFLAC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aac_MP4AudioStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aac_BareLibavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wma_WMAAudioStreamLinux)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wma_BareLibavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHour_FLACAudioStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHour_MP4AudioStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHour_WMAAudioStreamLinux)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    startMediaDecoders();
    files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Flac_BareLibFLAC");
    std::printf("Decoding speed, ours / the bare library loop:\n");
    const struct {
        const char* what;
        const char* ours;
        const char* peer;
    } rows[] = {
        {"FLAC, FLACAudioStream speed / bare libFLAC", "BM_Flac_FLACAudioStream", "BM_Flac_BareLibFLAC"},
        {"AAC, MP4AudioStream speed / bare libavcodec", "BM_Aac_MP4AudioStream", "BM_Aac_BareLibavcodec"},
        {"WMA, WMAAudioStreamLinux speed / bare libavcodec", "BM_Wma_WMAAudioStreamLinux", "BM_Wma_BareLibavcodec"},
    };
    for (const auto& row : rows) {
        const double ours = reporter.counter(row.ours, "items_per_second");
        const double peer = reporter.counter(row.peer, "items_per_second");
        char detail[96];
        std::snprintf(detail, sizeof detail, "ours %.0fx real time, peer %.0fx", ours / kRate, peer / kRate);
        reporter.ratio(row.what, RatioReporter::quotient(ours, peer), Target::atLeast(0.8), Timing::Cpu, "x", detail);
    }
    std::printf("Open and close of a one-hour file (CPU):\n");
    for (const char* name : {"BM_OpenHour_FLACAudioStream", "BM_OpenHour_MP4AudioStream", "BM_OpenHour_WMAAudioStreamLinux"})
        std::printf("  %-32s %8.2f ms\n", name + 12, reporter.cpuSeconds(name) * 1000.0);
    stopMediaDecoders();
    std::error_code ec;
    std::filesystem::remove_all(files().folder, ec);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
