// Throughput of the wave pair's block resampler (the 8-tap polynomial of
// deck playback), stereo, in 128-frame engine blocks, at steps 1.1 and 0.5
// input frames per output frame, beside libsamplerate (SRC_SINC_FASTEST,
// SRC_LINEAR) and libsoxr converting the same input at the same ratio in
// 512-frame input blocks. Rates are output frames per second of the
// benchmark thread's CPU time.
//
// Speed is compared at matched quality, as the sample-rate converter's
// benchmark does: a converter's quality is its signal-to-noise ratio on
// sines at half scale, the lower of a 1 kHz and a 10 kHz tone; the matched
// peer is libsoxr at its least precision (15 bits and up) whose quality is
// at least ours. Target: at least as fast as the matched peer. The other
// peers are reported with their qualities.
//
// At step 1.0 the resampler copies its input (there is nothing between the
// input frames to work out): that case is timed beside a bare memcpy of the
// same frames, the work it does, not beside the converters.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/ScaleFreqData.h"
#include "bench/BenchSupport.h"
#include "bench/SineFit.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kAmplitude = 0.5;
constexpr double kTones[] = {1000.0, 10000.0};
constexpr uint32_t kEngineBlock = 128; // output frames per call, as the deck renders
constexpr uint32_t kInputBlock = 512;  // input frames per call of the peers
constexpr size_t kInputFrames = 44100; // one second of input per iteration

struct Step {
    const char* name;
    uint32_t fixed; // 16.16 input frames per output frame
};
const Step kSteps[] = {{"1.0", 65536}, {"1.1", 72089}, {"0.5", 32768}};

// Stereo input at half scale, planar and interleaved, with room for the few
// frames the resampler's last block may look ahead: one tone, or (tone 0)
// both quality tones together, the timed input.
struct Input {
    explicit Input(double tone)
        : left(kInputFrames + 1024), right(kInputFrames + 1024), interleaved(2 * (kInputFrames + 1024))
    {
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = double(i) / kRate;
            double v = 0.0;
            if (tone > 0) v = kAmplitude * std::sin(2.0 * M_PI * tone * t);
            else
                for (double f : kTones) v += 0.5 * kAmplitude * std::sin(2.0 * M_PI * f * t);
            left[i] = float(v);
            right[i] = -left[i];
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    std::vector<float> left, right, interleaved;
};

const Input& timedInput()
{
    static const Input in(0.0);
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

// What the resampler does at step 1.0: the input frames copied into the
// block, 128 at a time.
struct Copy {
    AudioWavePair block;
    explicit Copy(uint32_t) { block.resize(kEngineBlock); }
    int64_t run(const Input& in, std::vector<float>*)
    {
        int64_t produced = 0;
        for (size_t at = 0; at < kInputFrames; at += kEngineBlock) {
            std::memcpy(block.left(), in.left.data() + at, kEngineBlock * sizeof(float));
            std::memcpy(block.right(), in.right.data() + at, kEngineBlock * sizeof(float));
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

// libsoxr in its "quick" mode (bits 0) or at a precision of `bits`.
struct Soxr {
    soxr_t state;
    std::vector<float> out;
    Soxr(uint32_t step, double bits) : out(2 * 4 * kInputBlock)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(bits > 0 ? SOXR_16_BITQ : SOXR_QQ, 0);
        if (bits > 0) quality.precision = bits;
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        state = soxr_create(kRate, kRate * 65536.0 / step, 2, &error, &io, &quality, &runtime);
    }
    ~Soxr() { soxr_delete(state); }
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
        for (size_t at = 0; at < kInputFrames; at += kInputBlock) {
            size_t done = 0, made = 0;
            soxr_process(state, in.interleaved.data() + 2 * at, kInputBlock, &done, out.data(), out.size() / 2, &made);
            if (keep)
                for (size_t i = 0; i < made; ++i) keep->push_back(out[2 * i]);
            benchmark::DoNotOptimize(out.data());
            produced += int64_t(made);
        }
        return produced;
    }
};

// The quality of a resampler at a step: the lower signal-to-noise ratio of
// the tones; each tone's is printed when `name` is given.
template <class Resampler, class... Args>
double qualityOf(const char* name, const Step& step, Args... args)
{
    double worst = std::numeric_limits<double>::infinity();
    if (name) std::printf("  %-28s", name);
    for (double tone : kTones) {
        Resampler r(step.fixed, args...);
        std::vector<float> out;
        r.run(Input(tone), &out);
        // The output plays the input's time at `step` input frames per frame.
        const double snr = out.size() > 100 ? BenchSupport::sineSnr(out, kRate * 65536.0 / step.fixed, tone) : -999.0;
        if (name) std::printf("  %5.0f Hz %6.1f dB", tone, snr);
        worst = std::min(worst, snr);
    }
    if (name) std::printf("\n");
    return worst;
}

double g_matchedBits[3] = {15, 15, 15};

template <class Resampler, class... Args>
void throughput(benchmark::State& state, Args... args)
{
    const Input& in = timedInput();
    Resampler r(kSteps[state.range(0)].fixed, args...);
    int64_t frames = 0;
    for (auto _ : state) frames += r.run(in, nullptr);
    state.SetItemsProcessed(frames);
}

void BM_WavePair(benchmark::State& s) { throughput<Ours>(s); }
void BM_Memcpy(benchmark::State& s) { throughput<Copy>(s); }
void BM_SrcSincFastest(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_SINC_FASTEST)); }
void BM_SrcLinear(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_LINEAR)); }
void BM_SoxrQuick(benchmark::State& s) { throughput<Soxr>(s, 0.0); }
void BM_SoxrMatched(benchmark::State& s) { throughput<Soxr>(s, g_matchedBits[s.range(0)]); }
BENCHMARK(BM_WavePair)->DenseRange(0, 2);
BENCHMARK(BM_Memcpy)->Arg(0);
BENCHMARK(BM_SrcSincFastest)->DenseRange(1, 2);
BENCHMARK(BM_SrcLinear)->DenseRange(1, 2);
BENCHMARK(BM_SoxrQuick)->DenseRange(1, 2);
BENCHMARK(BM_SoxrMatched)->DenseRange(1, 2);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;

    struct Quality {
        double ours, sinc, linear, quick, matched;
    } q[3] = {};
    std::printf("Quality: signal-to-noise ratio of sines at half scale; a resampler's quality is the lower one\n");
    for (int i = 1; i < 3; ++i) {
        const Step& step = kSteps[i];
        std::printf(" step %s\n", step.name);
        q[i].ours = qualityOf<Ours>("ours (8-point polynomial)", step);
        q[i].sinc = qualityOf<LibSamplerate>("SRC_SINC_FASTEST", step, int(SRC_SINC_FASTEST));
        q[i].linear = qualityOf<LibSamplerate>("SRC_LINEAR", step, int(SRC_LINEAR));
        q[i].quick = qualityOf<Soxr>("soxr quick", step, 0.0);
        for (double bits = 15; bits <= 28; bits += 0.5) {
            q[i].matched = qualityOf<Soxr>(nullptr, step, bits);
            g_matchedBits[i] = bits;
            if (q[i].matched >= q[i].ours) break;
        }
        const std::string matched = "soxr " + RatioReporter::format(g_matchedBits[i]) + " bits (matched)";
        qualityOf<Soxr>(matched.c_str(), step, g_matchedBits[i]);
    }
    std::fflush(stdout);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_WavePair/1");
    std::printf("Output frames per CPU second, ours / peer (SNR in dB beside):\n");
    for (int i = 1; i < 3; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter.counter("BM_WavePair" + arg, "items_per_second");
        auto line = [&](const std::string& peerName, const std::string& peerCase, double peerSnr, Target target) {
            const double peer = reporter.counter(peerCase + arg, "items_per_second");
            char detail[160];
            std::snprintf(detail, sizeof detail, "ours %.1f M/s at %.1f dB, peer %.1f M/s at %.1f dB", ours / 1e6,
                          q[i].ours, peer / 1e6, peerSnr);
            reporter.ratio(std::string("step ") + kSteps[i].name + " speed / " + peerName,
                           RatioReporter::quotient(ours, peer), target, Timing::Cpu, "x", detail);
        };
        line("soxr at " + RatioReporter::format(g_matchedBits[i]) + " bits (matched)", "BM_SoxrMatched", q[i].matched,
             Target::atLeast(1.0));
        line("soxr quick", "BM_SoxrQuick", q[i].quick, Target::reported());
        line("SRC_SINC_FASTEST", "BM_SrcSincFastest", q[i].sinc, Target::reported());
        line("SRC_LINEAR", "BM_SrcLinear", q[i].linear, Target::reported());
    }
    const double copying = reporter.counter("BM_WavePair/0", "items_per_second");
    const double memcpyRate = reporter.counter("BM_Memcpy/0", "items_per_second");
    reporter.ratio("step 1.0 (a copy, no resampling) speed / bare memcpy of the same frames",
                   RatioReporter::quotient(copying, memcpyRate), Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
