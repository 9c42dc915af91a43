// Throughput of the wave pair's block resampler (the 8-tap polynomial of
// deck playback), stereo, in 128-frame engine blocks, at steps 1.0, 1.1 and
// 0.5 input frames per output frame, side by side with libsamplerate's
// SRC_SINC_FASTEST and SRC_LINEAR converting the same input at the same
// ratio. Prints output frames per second, our rate over each peer's
// (target: at least 2x SRC_SINC_FASTEST), and each one's signal-to-noise
// ratio on a 1 kHz sine.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/ScaleFreqData.h"
#include "bench/BenchSupport.h"
#include "bench/SineFit.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kTone = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr uint32_t kEngineBlock = 128; // output frames per call, as the deck renders
constexpr uint32_t kInputBlock = 512;  // input frames per call of the peers
constexpr size_t kInputFrames = 44100; // one second of input per iteration

struct Step {
    const char* name;
    uint32_t fixed; // 16.16 input frames per output frame
};
const Step kSteps[] = {{"1.0", 65536}, {"1.1", 72089}, {"0.5", 32768}};

// A stereo 1 kHz sine at half scale, planar and interleaved, with room for
// the few frames the resampler's last block may look ahead.
struct Input {
    Input() : left(kInputFrames + 1024), right(kInputFrames + 1024), interleaved(2 * (kInputFrames + 1024))
    {
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = float(kAmplitude * std::sin(2.0 * M_PI * kTone * double(i) / kRate));
            right[i] = -left[i];
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    std::vector<float> left, right, interleaved;
};

const Input& input()
{
    static const Input in;
    return in;
}

// Each resampler takes one second of input and hands back the frames it
// produced (and, when asked, the left channel of them).
struct Ours {
    AudioWavePair block;
    ScaleFreqData left, right;
    explicit Ours(uint32_t step)
    {
        block.resize(kEngineBlock);
        left.setStep(step);
        right.setStep(step);
    }
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
        ResampleRange range;
        while (range.inputIndex < kInputFrames) {
            range.outputIndex = 0;
            range.outputCount = kEngineBlock;
            block.resample(range, in.left.data(), left, in.right.data(), right);
            if (keep) keep->insert(keep->end(), block.left(), block.left() + kEngineBlock);
            benchmark::DoNotOptimize(block.left());
            produced += kEngineBlock;
        }
        return produced;
    }
};

struct LibSamplerate {
    SRC_STATE* state;
    double ratio;
    std::vector<float> out;
    LibSamplerate(uint32_t step, int type) : ratio(65536.0 / step), out(2 * 4 * kInputBlock)
    {
        int error = 0;
        state = src_new(type, 2, &error);
    }
    ~LibSamplerate() { src_delete(state); }
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
        for (size_t at = 0; at < kInputFrames; at += kInputBlock) {
            SRC_DATA d{};
            d.data_in = in.interleaved.data() + 2 * at;
            d.input_frames = long(kInputBlock);
            d.data_out = out.data();
            d.output_frames = long(out.size() / 2);
            d.src_ratio = ratio;
            src_process(state, &d);
            if (keep)
                for (long i = 0; i < d.output_frames_gen; ++i) keep->push_back(out[size_t(2 * i)]);
            benchmark::DoNotOptimize(out.data());
            produced += d.output_frames_gen;
        }
        return produced;
    }
};

template <class Resampler, class... Args>
void throughput(benchmark::State& state, Args... args)
{
    const Input& in = input();
    Resampler r(kSteps[state.range(0)].fixed, args...);
    int64_t frames = 0;
    for (auto _ : state) frames += r.run(in, nullptr);
    state.SetItemsProcessed(frames);
}

void BM_WavePair(benchmark::State& s) { throughput<Ours>(s); }
void BM_SrcSincFastest(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_SINC_FASTEST)); }
void BM_SrcLinear(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_LINEAR)); }
BENCHMARK(BM_WavePair)->DenseRange(0, 2);
BENCHMARK(BM_SrcSincFastest)->DenseRange(0, 2);
BENCHMARK(BM_SrcLinear)->DenseRange(0, 2);

template <class Resampler, class... Args>
double snrOf(const Step& step, Args... args)
{
    Resampler r(step.fixed, args...);
    std::vector<float> out;
    r.run(input(), &out);
    // The output plays the input's time at `step` input frames per frame.
    return BenchSupport::sineSnr(out, kRate * 65536.0 / step.fixed, kTone);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_WavePair/0");
    std::printf("Stereo output frames per second, ours / peer (target: at least 2x SRC_SINC_FASTEST):\n");
    for (int i = 0; i < 3; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter.counter("BM_WavePair" + arg, "items_per_second");
        const double sinc = reporter.counter("BM_SrcSincFastest" + arg, "items_per_second");
        const double linear = reporter.counter("BM_SrcLinear" + arg, "items_per_second");
        if (ours <= 0 || sinc <= 0 || linear <= 0) continue;
        std::printf("  step %s  ours %6.1f M/s   SINC_FASTEST %6.1f M/s (%5.2fx)   LINEAR %6.1f M/s (%5.2fx)\n",
                    kSteps[i].name, ours / 1e6, sinc / 1e6, ours / sinc, linear / 1e6, ours / linear);
    }
    std::printf("\nSignal-to-noise ratio on a 1 kHz sine at half scale (dB):\n");
    for (const Step& step : kSteps)
        std::printf("  step %s  ours %5.1f   SINC_FASTEST %5.1f   LINEAR %5.1f\n", step.name, snrOf<Ours>(step),
                    snrOf<LibSamplerate>(step, int(SRC_SINC_FASTEST)), snrOf<LibSamplerate>(step, int(SRC_LINEAR)));
    benchmark::Shutdown();
    return 0;
}
