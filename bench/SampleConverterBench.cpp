// Throughput of the device sample converters (one channel, 16-, 24- and
// 32-bit integers <-> 32-bit floats) against memcpy of the same float bytes,
// the hardware limit. Rates count the float side's bytes (4 per sample);
// the target is at least 1 GB/s of the benchmark thread's CPU time for every
// conversion.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/qsa/SampleConverter.h"

namespace {

constexpr uint32_t kSamples = 32768; // a float buffer of 128 KB: in cache, as device buffers are

struct Format {
    const char* name;
    bool sourceFloat;
    uint32_t sourceBits;
    bool destinationFloat;
    uint32_t destinationBits;
};
const Format kFormats[] = {
    {"int16->float", false, 16, true, 32}, {"int24->float", false, 24, true, 32}, {"int32->float", false, 32, true, 32},
    {"float->int16", true, 32, false, 16}, {"float->int24", true, 32, false, 24}, {"float->int32", true, 32, false, 32},
};

void BM_Convert(benchmark::State& state)
{
    const Format& f = kFormats[state.range(0)];
    // Full-scale noise-like content, with values past the range for the float side.
    std::vector<uint8_t> source(size_t(kSamples) * 4), destination(size_t(kSamples) * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < kSamples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (f.sourceFloat) {
            const float v = float(int32_t(seed)) / 1.8e9f;
            std::memcpy(source.data() + i * 4, &v, 4);
        } else {
            std::memcpy(source.data() + i * 4, &seed, 4);
        }
    }
    Hcy::QSA::SampleConverter c;
    c.select(1, false, f.sourceFloat, f.sourceBits, 1, false, f.destinationFloat, f.destinationBits);
    const Hcy::QSA::ChannelBuffer in{source.data()}, out{destination.data()};
    for (auto _ : state) {
        c(in, 0, out, 0, kSamples);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * 4);
    state.SetLabel(f.name);
}
BENCHMARK(BM_Convert)->DenseRange(0, 5);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<float> source(kSamples, 0.25f), destination(kSamples);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kSamples * sizeof(float));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * 4);
}
BENCHMARK(BM_Memcpy);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_Memcpy");
    const double copy = reporter.counter("BM_Memcpy", "bytes_per_second");
    for (int i = 0; i < 6; ++i) {
        const double rate = reporter.counter("BM_Convert/" + std::to_string(i), "bytes_per_second");
        reporter.ratio(std::string(kFormats[i].name) + ", float-side bytes", rate > 0 ? rate / 1e9 : std::nan(""),
                       Target::atLeast(1.0), Timing::Cpu, " GB/s");
        reporter.ratio(std::string(kFormats[i].name) + " speed / memcpy of the float bytes", RatioReporter::quotient(rate, copy),
                       Target::reported(), Timing::Cpu, "x");
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
