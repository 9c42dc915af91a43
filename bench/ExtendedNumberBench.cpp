// extendedToDouble, the AIFF sample rate's 80-bit extended number to a
// double, over 10 million random 10-byte values, beside the same bytes put
// into the compiler's own 80-bit long double (the x87 format) and converted
// by the hardware. Both read the bytes in file order, both are out-of-line
// calls, both fold every result into one checksum.
//
// The values are normal extended numbers (integer bit set) of either sign
// with exponents across a double's whole normal range, where the two must
// agree bit for bit; the run first counts the values where they do not.
// Target: extendedToDouble within 2x the long double conversion's time (CPU
// time, medians of the repetitions).
#include "bench/BenchSupport.h"
#include "Base/Audio/Streams/AIFFNumbers.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr size_t kValues = 10'000'000;
constexpr double kTarget = 2.0;

static_assert(std::numeric_limits<long double>::digits == 64 && std::endian::native == std::endian::little,
              "the peer needs the x87 80-bit long double");

const std::vector<uint8_t>& values()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out(kValues * kExtendedBytes);
        std::mt19937_64 random(9148);
        std::uniform_int_distribution<uint32_t> exponent(16383 - 1022, 16383 + 1023);
        for (size_t i = 0; i < kValues; ++i) {
            uint8_t* p = out.data() + i * kExtendedBytes;
            const uint32_t word = exponent(random) | ((random() & 1) ? 0x8000u : 0u);
            const uint64_t significand = random() | (uint64_t(1) << 63);
            p[0] = uint8_t(word >> 8);
            p[1] = uint8_t(word);
            for (int b = 0; b < 8; ++b) p[2 + b] = uint8_t(significand >> (56 - 8 * b));
        }
        return out;
    }();
    return bytes;
}

// The x87 layout in memory: the significand, then sign and exponent, both
// little-endian; the conversion to double is the hardware's one rounding.
[[gnu::noinline]] double viaLongDouble(const uint8_t* bytes)
{
    uint64_t significand;
    std::memcpy(&significand, bytes + 2, 8);
    significand = __builtin_bswap64(significand);
    const uint16_t word = uint16_t((bytes[0] << 8) | bytes[1]);
    long double value;
    std::memcpy(&value, &significand, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&value) + 8, &word, 2);
    return double(value);
}

template <double (*Convert)(const uint8_t*)>
void convertAll(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = values();
    for (auto _ : state) {
        uint64_t checksum = 0;
        for (size_t i = 0; i < kValues; ++i) checksum ^= std::bit_cast<uint64_t>(Convert(bytes.data() + i * kExtendedBytes));
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kValues));
}

void ExtendedToDouble(benchmark::State& state) { convertAll<extendedToDouble>(state); }
void LongDouble(benchmark::State& state) { convertAll<viaLongDouble>(state); }

BENCHMARK(ExtendedToDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(LongDouble)->Unit(benchmark::kMillisecond);

size_t mismatches()
{
    const std::vector<uint8_t>& bytes = values();
    size_t count = 0;
    for (size_t i = 0; i < kValues; ++i) {
        const uint8_t* p = bytes.data() + i * kExtendedBytes;
        if (std::bit_cast<uint64_t>(extendedToDouble(p)) != std::bit_cast<uint64_t>(viaLongDouble(p))) ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    const size_t differ = mismatches();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "ExtendedToDouble");
    std::printf("  %zu random normal 80-bit values (CPU time):\n", kValues);
    reporter.ratio("extendedToDouble results differing bit for bit from the long double conversion", double(differ),
                   Target::atMost(0.0), Timing::None, "");
    const double ours = reporter.cpuSeconds("ExtendedToDouble"), peer = reporter.cpuSeconds("LongDouble");
    reporter.ratio("extendedToDouble / the compiler's 80-bit long double conversion of the same bytes",
                   differ == 0 ? RatioReporter::quotient(ours, peer) : std::nan(""), Target::atMost(kTarget),
                   Timing::Cpu, "x", RatioReporter::perItemPair(ours, peer, double(kValues), "value"));
    benchmark::Shutdown();
    return differ != 0 ? 1 : reporter.allMet() ? 0 : 2;
}
