// The broadcast's encoder and its audio-thread step.
//
// Encode: a minute of 48 kHz stereo at a managed 128 kbit/s through the
// Ogg Vorbis encoder stream into memory, in the 4096-frame blocks the
// recorder thread hands on (the write cache, the property check, the page
// writes), against a bare libvorbisenc loop over the same blocks with the
// same settings writing its pages into memory (peer). The same work and the
// same quality: both make the same Vorbis stream, whose byte counts are
// printed side by side. Target: at most 1.1x the peer's CPU time (the
// thread's own: the machine is shared), also printed as times real time.
// Push: one 512-frame engine block into the broadcast recorder (audio
// thread), at the engine's rate and converted from 48 kHz to 44.1 kHz.
#include "Base/Audio/Recording/StorageAudioRecorder.h"
#include "libs/ab/AudioBlock.h"
#include "libs/gp/Storage.h"
#include "libs/media/OggVorbisEncoderStream.h"

#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "bench/BenchSupport.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBitrate = 128000;
constexpr uint32_t kMinute = kRate * 60;
// The loops take whole blocks only: 703 of them, 2,879,488 of the minute's 2,880,000 frames. Both
// encoders leave out the same last 512, so their input is equal.
constexpr uint32_t kBlock = 4096;

// A minute of music-like audio: two tones, their sum moving between the
// channels, and a little noise, so the encoder has real work.
struct Minute {
    Minute() : left(kMinute), right(kMinute)
    {
        // A fixed seed gives the same noise in every run, so the byte counts can be compared
        // between runs.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
        for (uint32_t i = 0; i < kMinute; ++i) {
            const double t = double(i) / kRate;
            const double a = 0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1318.5 * t);
            // A four-second cycle: after 1 s pan is 1 and both tones are on the left, after 3 s it
            // is 0 and they are on the right. The peak stays within 0.52, so nothing clips.
            const double pan = 0.5 + 0.5 * std::sin(2 * M_PI * 0.25 * t);
            left[i] = float(a * pan) + noise(random);
            right[i] = float(a * (1.0 - pan)) + noise(random);
        }
    }
    std::vector<float> left, right;
};

// Made on the first call, which each case makes before its timed loop, so the synthesis is not
// measured.
const Minute& minute()
{
    static const Minute m;
    return m;
}

// Memory that takes every byte.
class MemorySink : public Hcy::GP::IStorage {
public:
    MemorySink()
    {
        m_mode = Hcy::GP::StorageModeWrite;
        m_state = Hcy::GP::StorageGood;
        // The stream comes to about 960,000 bytes (128,000 / 8 x 60), so 2 MiB spares it any
        // regrowth; the peer reserves the same.
        bytes.reserve(2 * 1024 * 1024);
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* data, uint32_t count) override
    {
        bytes.append(static_cast<const char*>(data), count);
        return count;
    }
    // Every write appends, so the position is the size and a seek changes nothing.
    int64_t getPosition64() override { return int64_t(bytes.size()); }
    void seek64(int64_t, int) override {}
    std::string bytes;
};

// CPU time of the calling thread in seconds.
double threadSeconds()
{
    // Time spent waiting or in other threads does not count. Only the difference between two
    // readings on the same thread means anything.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Stream sizes from the last pass of each case, for main to print side by side; one stays 0 when
// its case did not run.
size_t g_encoderBytes = 0;
size_t g_bareBytes = 0;

void BM_EncoderStreamMinute(benchmark::State& state)
{
    const Minute& m = minute();
    Hcy::AB::AudioBlock block(2);
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        MemorySink sink;
        Hcy::MEDIA::OggVorbisEncoderStream encoder;
        Hcy::MEDIA::AudioFormat format = encoder.format();
        format.sampleRate = kRate;
        format.bitrate = kBitrate;
        encoder.setFormat(format);
        encoder.attachStorage(&sink, true, false);
        for (uint32_t at = 0; at + kBlock <= kMinute; at += kBlock) {
            // The casts are there because the channel array holds writable pointers. The samples
            // are shared with later passes and with the peer, so nothing may write through them.
            float* channels[2] = {const_cast<float*>(m.left.data() + at), const_cast<float*>(m.right.data() + at)};
            block.bindBuffers(2, kBlock, channels, false);
            encoder.encode(block);
        }
        encoder.detachStorage();
        g_encoderBytes = sink.bytes.size();
        benchmark::DoNotOptimize(sink.bytes.data());
        cpu += threadSeconds() - start;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMinute);
}

void BM_BareVorbisEncMinute(benchmark::State& state)
{
    const Minute& m = minute();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        std::string out;
        out.reserve(2 * 1024 * 1024);
        vorbis_info info;
        vorbis_info_init(&info);
        // Equal upper, nominal and lower bitrates put the library in managed mode, which is why
        // packets go through the bitrate calls in drain.
        vorbis_encode_init(&info, 2, kRate, kBitrate, kBitrate, kBitrate);
        vorbis_comment comment;
        vorbis_comment_init(&comment);
        vorbis_comment_add_tag(&comment, "ENCODER", "bare");
        vorbis_dsp_state dsp;
        vorbis_block vb;
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &vb);
        ogg_stream_state stream;
        ogg_stream_init(&stream, 1);
        ogg_packet h1, h2, h3, packet;
        ogg_page page;
        vorbis_analysis_headerout(&dsp, &comment, &h1, &h2, &h3);
        // The three headers have to go in first and in this order. The flush loop below then
        // closes their page even if it is not full, as Ogg Vorbis wants audio to start on a new
        // page.
        ogg_stream_packetin(&stream, &h1);
        ogg_stream_packetin(&stream, &h2);
        ogg_stream_packetin(&stream, &h3);
        // A page points into the stream's own memory and holds only until the next call on the
        // stream, so it is copied at once.
        auto put = [&] {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        };
        while (ogg_stream_flush(&stream, &page)) put();
        // Takes out every block the samples so far allow. In managed mode the analysis gets no
        // packet to fill: the block goes to the bitrate engine, which hands back packets when they
        // are ready, and pageout gives a page only once enough data has gathered. It has to run
        // after each vorbis_analysis_wrote().
        auto drain = [&] {
            while (vorbis_analysis_blockout(&dsp, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                    ogg_stream_packetin(&stream, &packet);
                    while (ogg_stream_pageout(&stream, &page)) put();
                }
            }
        };
        for (uint32_t at = 0; at + kBlock <= kMinute; at += kBlock) {
            float** buffer = vorbis_analysis_buffer(&dsp, int(kBlock));
            std::memcpy(buffer[0], m.left.data() + at, kBlock * sizeof(float));
            std::memcpy(buffer[1], m.right.data() + at, kBlock * sizeof(float));
            vorbis_analysis_wrote(&dsp, int(kBlock));
            drain();
        }
        // Zero samples mean the end of the stream. The drain after it brings out the blocks held
        // back until then, and the flush writes the last, partly filled page.
        vorbis_analysis_wrote(&dsp, 0);
        drain();
        while (ogg_stream_flush(&stream, &page)) put();
        ogg_stream_clear(&stream);
        // The block and the encoder state refer to the info, so the info is cleared last.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        g_bareBytes = out.size();
        benchmark::DoNotOptimize(out.data());
        cpu += threadSeconds() - start;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMinute);
}

void BM_BroadcastPush512(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    // 48000 equals the engine's rate; 44100 makes the recorder convert, about 470.4 output frames
    // for each 512 pushed.
    const auto outputRate = uint32_t(state.range(0));
    StorageAudioRecorder recorder;
    recorder.setOutputRate(outputRate);
    recorder.prepare(kRate);
    recorder.start();
    AudioWavePair block;
    block.setRateAndResize(512, int32_t(kRate));
    std::memcpy(block.left(), minute().left.data(), 512 * sizeof(float));
    std::memcpy(block.right(), minute().right.data(), 512 * sizeof(float));
    for (auto _ : state) {
        benchmark::DoNotOptimize(recorder.push(block));
        benchmark::ClobberMemory();
    }
    recorder.stop();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_EncoderStreamMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareVorbisEncMinute)->Unit(benchmark::kMillisecond);
// The argument becomes part of the case name, as in BM_BroadcastPush512/44100; main looks the
// results up by those names.
BENCHMARK(BM_BroadcastPush512)->Arg(48000)->Arg(44100)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_EncoderStreamMinute");
    std::printf("A minute of 48 kHz stereo at 128 kbit/s into memory (CPU time of the encoding thread):\n");
    const double ours = reporter.counter("BM_EncoderStreamMinute", "cpu_s");
    const double bare = reporter.counter("BM_BareVorbisEncMinute", "cpu_s");
    char detail[160];
    std::snprintf(detail, sizeof detail, "%s; stream %zu bytes, peer %zu bytes",
                  RatioReporter::timePair(ours, bare).c_str(), g_encoderBytes, g_bareBytes);
    reporter.ratio("Ogg Vorbis encoder stream / bare libvorbisenc loop, same blocks and settings",
                   RatioReporter::quotient(ours, bare), Target::atMost(1.1), Timing::Cpu, "x", detail);
    reporter.ratio("encoder stream: times real time", RatioReporter::quotient(60.0, ours), Target::reported(),
                   Timing::Cpu, "x");
    std::printf("Push of a 512-frame block into the broadcast recorder (wall time; a block lasts %.0f us):\n",
                512.0 / kRate * 1e6);
    for (const auto& [name, label] :
         {std::pair<const char*, const char*>{"BM_BroadcastPush512/48000", "push at the engine's rate"},
          std::pair<const char*, const char*>{"BM_BroadcastPush512/44100", "push converted from 48 to 44.1 kHz"}}) {
        const double push = reporter.secondsIfRan(name, Timing::Wall);
        // The block lasts 10,667 us, so a push of 10.67 us would take 0.1 % of it.
        reporter.ratio(std::string(label) + ", share of the block", push / (512.0 / kRate) * 100.0,
                       Target::reported(), Timing::Wall, " %", RatioReporter::formatTime(push));
    }
    benchmark::Shutdown();
    // Bad arguments return 1 above, a missed target returns 2 here; the 1.1x ratio is the only
    // target set.
    return reporter.allMet() ? 0 : 2;
}
