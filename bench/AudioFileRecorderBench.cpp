// The mix recorder's recorder-thread work and its audio-thread step.
//
// Drain: a minute of 48 kHz stereo written as the recorder thread writes it
// (4096-frame chunks converted to 16-bit and handed to the WAV writer, the
// file opened and its header patched), against a bare fwrite of the same
// 16-bit bytes in the same chunk size (baseline). Target: at most 2x.
// Push: one 128-frame engine block into the ring (audio thread). Target:
// under 1 microsecond. Both judged on the benchmark thread's CPU time (its
// system calls included, the kernel's later write-back not).
#include "Base/Audio/Recording/AudioFileRecorder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Base/Audio/Recording/AudioRecorderSink.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "bench/BenchSupport.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kMinute = uint64_t(kRate) * 60;
constexpr uint32_t kChunk = AudioFileRecorder::kChunkFrames;

std::string benchFolder()
{
    static const std::string folder = [] {
        const std::string f = (std::filesystem::temp_directory_path() / ("sorvane-recorder-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

struct FixedName : AudioRecorderSink {
    void nameFile(Hcy::GP::FileName& name, int32_t) override { name.assign(Hcy::GP::pathFromNative(benchFolder() + "/take.wav")); }
};

// A block of a sine at half scale.
struct Signal {
    explicit Signal(uint32_t frames)
    {
        pair.setRateAndResize(frames, int32_t(kRate));
        for (uint32_t i = 0; i < frames; ++i) {
            pair.left()[i] = 0.5f * float(std::sin(0.05 * i));
            pair.right()[i] = -pair.left()[i];
        }
    }
    AudioWavePair pair;
};

void BM_RecorderDrainMinute(benchmark::State& state)
{
    FixedName names;
    AudioFileRecorder recorder(nullptr);
    recorder.addSink(static_cast<AudioRecorderSink*>(&names));
    recorder.prepare(kRate);
    Signal block(kChunk * 16);
    for (auto _ : state) {
        recorder.startStop(true, false);
        for (uint64_t done = 0; done < kMinute; done += kChunk * 16) {
            // Filling the ring is the audio thread's, not the writer's work.
            state.PauseTiming();
            recorder.push(block.pair);
            state.ResumeTiming();
            recorder.process();
        }
        recorder.startStop(false, false);
    }
    recorder.removeSink(static_cast<AudioRecorderSink*>(&names));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kMinute));
}

void BM_FwriteMinute(benchmark::State& state)
{
    std::vector<int16_t> bytes(size_t(kChunk) * 2);
    for (uint32_t i = 0; i < kChunk; ++i) {
        bytes[2 * i] = int16_t(16383.0 * std::sin(0.05 * i));
        bytes[2 * i + 1] = int16_t(-bytes[2 * i]);
    }
    const std::string path = benchFolder() + "/bare.raw";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The same buffer as the writer's file storage.
        std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
        for (uint64_t done = 0; done + kChunk <= kMinute; done += kChunk)
            std::fwrite(bytes.data(), sizeof(int16_t), bytes.size(), f);
        std::fclose(f);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kMinute));
}

void BM_Push128(benchmark::State& state)
{
    FixedName names;
    AudioFileRecorder recorder(nullptr);
    recorder.addSink(static_cast<AudioRecorderSink*>(&names));
    recorder.prepare(kRate);
    recorder.startStop(true, false);
    Signal block(128);
    for (auto _ : state) {
        benchmark::DoNotOptimize(recorder.push(block.pair));
        benchmark::ClobberMemory();
    }
    recorder.startStop(false, false);
    recorder.removeSink(static_cast<AudioRecorderSink*>(&names));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_RecorderDrainMinute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteMinute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Push128)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_RecorderDrainMinute");
    reporter.timeRatio("a minute of 48 kHz stereo to 16-bit WAV: recorder / bare fwrite of the same bytes",
                       "BM_RecorderDrainMinute", "BM_FwriteMinute", Target::atMost(2.0), Timing::Cpu);
    const double push = reporter.cpuSeconds("BM_Push128");
    reporter.ratio("push of a 128-frame block", push > 0 ? push * 1e9 : std::nan(""), Target::below(1000.0), Timing::Cpu,
                   " ns");
    std::error_code ec;
    std::filesystem::remove_all(benchFolder(), ec);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
