// Throughput of the sample-rate converter (quality 2, as the bridge runs it)
// for 44100 -> 48000 and 48000 -> 44100, stereo, in 512-frame device blocks,
// side by side with libsamplerate (SRC_SINC_FASTEST and SRC_LINEAR) and
// libsoxr (quick). Prints frames per second, our rate over each peer's, and
// the signal-to-noise ratio of each on a 1 kHz sine.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include "bench/RatioReporter.h"
#include "bench/SineFit.h"
#include "libs/ab/SampleRateConverter.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr double kTone = 1000.0;
constexpr double kAmplitude = 0.5;

struct Direction {
    double from;
    double to;
};
const Direction kDirections[] = {{44100, 48000}, {48000, 44100}};

// One second of a stereo 1 kHz sine at the source rate, planar and interleaved.
struct Input {
    explicit Input(double rate) : left(size_t(rate)), right(size_t(rate)), interleaved(2 * size_t(rate))
    {
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = right[i] = float(kAmplitude * std::sin(2.0 * M_PI * kTone * double(i) / rate));
            interleaved[2 * i] = interleaved[2 * i + 1] = left[i];
        }
    }
    std::vector<float> left, right, interleaved;
};

const Input& inputAt(double rate)
{
    static const Input a(44100), b(48000);
    return rate == 44100 ? a : b;
}

// Each converter takes one second of input block by block and hands back the
// left channel of what it produced.
struct Ours {
    Hcy::AB::SampleRateConverter src;
    std::vector<float> outL, outR;
    Ours(double from, double to) : outL(4 * kBlock), outR(4 * kBlock) { src.setup(float(from), float(to), 2, 2); }
    void run(const Input& in, std::vector<float>* keep)
    {
        for (size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            const int32_t m = src.outputFrames(int32_t(kBlock));
            const float* ins[] = {in.left.data() + at, in.right.data() + at};
            float* outs[] = {outL.data(), outR.data()};
            src.processBuffers(ins, int32_t(kBlock), outs, m, 2);
            if (keep) keep->insert(keep->end(), outL.begin(), outL.begin() + m);
            benchmark::DoNotOptimize(outL.data());
        }
    }
};

struct LibSamplerate {
    SRC_STATE* state;
    double ratio;
    std::vector<float> out;
    LibSamplerate(double from, double to, int type) : ratio(to / from), out(8 * kBlock)
    {
        int error = 0;
        state = src_new(type, 2, &error);
    }
    ~LibSamplerate() { src_delete(state); }
    void run(const Input& in, std::vector<float>* keep)
    {
        for (size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            SRC_DATA d{};
            d.data_in = in.interleaved.data() + 2 * at;
            d.input_frames = kBlock;
            d.data_out = out.data();
            d.output_frames = long(out.size() / 2);
            d.src_ratio = ratio;
            d.end_of_input = 0;
            src_process(state, &d);
            if (keep)
                for (long i = 0; i < d.output_frames_gen; ++i) keep->push_back(out[size_t(2 * i)]);
            benchmark::DoNotOptimize(out.data());
        }
    }
};

struct Soxr {
    soxr_t state;
    std::vector<float> out;
    Soxr(double from, double to) : out(8 * kBlock)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
        state = soxr_create(from, to, 2, &error, &io, &quality, nullptr);
    }
    ~Soxr() { soxr_delete(state); }
    void run(const Input& in, std::vector<float>* keep)
    {
        for (size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            size_t done = 0, produced = 0;
            soxr_process(state, in.interleaved.data() + 2 * at, kBlock, &done, out.data(), out.size() / 2, &produced);
            if (keep)
                for (size_t i = 0; i < produced; ++i) keep->push_back(out[2 * i]);
            benchmark::DoNotOptimize(out.data());
        }
    }
};

template <class Converter, class... Args>
void throughput(benchmark::State& state, Args... args)
{
    const Direction d = kDirections[state.range(0)];
    const Input& in = inputAt(d.from);
    Converter c(d.from, d.to, args...);
    for (auto _ : state) c.run(in, nullptr);
    const int64_t frames = int64_t(in.left.size() / kBlock * kBlock);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void BM_Sorvane(benchmark::State& s) { throughput<Ours>(s); }
void BM_SrcSincFastest(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_SINC_FASTEST)); }
void BM_SrcLinear(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_LINEAR)); }
void BM_SoxrQuick(benchmark::State& s) { throughput<Soxr>(s); }
BENCHMARK(BM_Sorvane)->DenseRange(0, 1);
BENCHMARK(BM_SrcSincFastest)->DenseRange(0, 1);
BENCHMARK(BM_SrcLinear)->DenseRange(0, 1);
BENCHMARK(BM_SoxrQuick)->DenseRange(0, 1);

template <class Converter, class... Args>
double snrOf(const Direction& d, Args... args)
{
    Converter c(d.from, d.to, args...);
    std::vector<float> out;
    c.run(inputAt(d.from), &out);
    return BenchSupport::sineSnr(out, d.to, kTone);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* names[] = {"44100->48000", "48000->44100"};
    std::printf("\nStereo frames per second, ours / peer (target: at least 2x SRC_SINC_FASTEST):\n");
    for (int i = 0; i < 2; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter.items["BM_Sorvane" + arg];
        const double sinc = reporter.items["BM_SrcSincFastest" + arg];
        const double linear = reporter.items["BM_SrcLinear" + arg];
        const double soxr = reporter.items["BM_SoxrQuick" + arg];
        if (ours <= 0 || sinc <= 0 || linear <= 0 || soxr <= 0) continue;
        std::printf("  %s  ours %6.1f M/s   vs SINC_FASTEST %5.2fx   vs LINEAR %5.2fx   vs soxr quick %5.2fx\n", names[i],
                    ours / 1e6, ours / sinc, ours / linear, ours / soxr);
    }
    std::printf("\nSignal-to-noise ratio on a 1 kHz sine at half scale (dB):\n");
    for (int i = 0; i < 2; ++i) {
        const Direction& d = kDirections[i];
        std::printf("  %s  ours %5.1f   SINC_FASTEST %5.1f   LINEAR %5.1f   soxr quick %5.1f\n", names[i], snrOf<Ours>(d),
                    snrOf<LibSamplerate>(d, int(SRC_SINC_FASTEST)), snrOf<LibSamplerate>(d, int(SRC_LINEAR)),
                    snrOf<Soxr>(d));
    }
    benchmark::Shutdown();
    return 0;
}
