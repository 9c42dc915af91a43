// What the analysis pass of a track costs besides decoding: the waveform
// overview (WaveformDataGenerator, 1024 columns of 64 bins) and the loudness
// (LoudnessAnalyzer, ReplayGain filters) of 30 seconds of stereo 44.1 kHz
// audio fed in 512-frame blocks, against the least any pass over the same
// samples does (peak and sum of squares of both channels). Prints stereo
// frames per second, how many times faster than real time, and each one's
// cost as a multiple of the baseline's.

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Analysis/LoudnessAnalyzer.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "bench/BenchSupport.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = kRate * 30;
constexpr int32_t kBlock = 512;

struct Track {
    Track() : left(kFrames), right(kFrames)
    {
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (int32_t i = 0; i < kFrames; ++i) {
            const float beat = (i % 22050) < 2000 ? std::sin(float(i) * 0.01f) * 0.6f : 0.0f;
            left[size_t(i)] = beat + noise(random);
            right[size_t(i)] = beat + noise(random);
        }
    }
    std::vector<float> left, right;
};

const Track& track()
{
    static const Track t;
    return t;
}

void BM_PeakScan(benchmark::State& state)
{
    const Track& t = track();
    for (auto _ : state) {
        float peak = 0.0f;
        double energy = 0.0;
        for (int32_t at = 0; at < kFrames; at += kBlock) {
            const int32_t n = std::min(kBlock, kFrames - at);
            for (int32_t i = at; i < at + n; ++i) {
                peak = std::max(peak, std::max(std::fabs(t.left[size_t(i)]), std::fabs(t.right[size_t(i)])));
                energy += double(t.left[size_t(i)]) * t.left[size_t(i)] + double(t.right[size_t(i)]) * t.right[size_t(i)];
            }
        }
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(energy);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_WaveformOverview(benchmark::State& state)
{
    const Track& t = track();
    for (auto _ : state) {
        WaveformDataGenerator generator(float(kRate), double(kFrames) / kRate);
        for (int32_t at = 0; at < kFrames; at += kBlock)
            generator.addSamples(t.left.data() + at, t.right.data() + at, std::min(kBlock, kFrames - at));
        generator.finish();
        StripeData out;
        generator.getStripeData(out);
        benchmark::DoNotOptimize(out.row(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Loudness(benchmark::State& state)
{
    const Track& t = track();
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        LoudnessAnalyzer analyzer;
        analyzer.setup(kRate, 2);
        for (int32_t at = 0; at < kFrames; at += kBlock) {
            const int32_t n = std::min(kBlock, kFrames - at);
            // The caller's step: float samples to the 16-bit scale.
            for (int32_t i = 0; i < n; ++i) {
                left[size_t(i)] = t.left[size_t(at + i)] * 32767.0f;
                right[size_t(i)] = t.right[size_t(at + i)] * 32767.0f;
            }
            const float* channels[2] = {left.data(), right.data()};
            analyzer.process(channels, n, 2);
        }
        benchmark::DoNotOptimize(analyzer.gain());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

BENCHMARK(BM_PeakScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveformOverview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loudness)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_PeakScan");
    const double baseline = reporter.counter("BM_PeakScan", "items_per_second");
    std::printf("Stereo frames per CPU second at 44.1 kHz: peak-and-energy scan %.0fx real time\n", baseline / kRate);
    for (const char* name : {"BM_WaveformOverview", "BM_Loudness"}) {
        const double rate = reporter.counter(name, "items_per_second");
        reporter.ratio(std::string(name + 3) + " / a peak-and-energy scan of the same samples",
                       RatioReporter::quotient(baseline, rate), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::format(rate / kRate) + "x real time");
    }
    benchmark::Shutdown();
    return 0;
}
