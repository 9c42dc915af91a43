// Also the per-block question the bridge asks on the audio thread, how many
// output frames a device block gives (outputFrames), in ns per call beside
// one std::ceil of the same double division in the same run (CPU time;
// target: at most twice the bare division).
//
// Throughput of the sample-rate converter (quality 2, as the bridge runs it)
// for 44100 -> 48000 and 48000 -> 44100, stereo, in 512-frame device blocks,
// beside libsamplerate (SRC_SINC_FASTEST, SRC_LINEAR) and libsoxr, each fed
// the same input in the same blocks. Rates are output frames per second of
// the benchmark thread's CPU time.
//
// Speed is compared at matched quality. Each converter's quality is its
// signal-to-noise ratio on sines at half scale, the lower of a 1 kHz and a
// 10 kHz tone: a low tone alone flatters every interpolator, cubic ones most.
// libsoxr's precision can be chosen (15 to 33 bits), so beside its "quick"
// mode it runs at the least precision whose quality is at least ours, found
// by measuring before the timing: that is the matched peer (at 15 bits it may
// still be better than ours; the figures say so). Target: at least
// as fast as the matched peer. libsamplerate has no setting near our
// quality (SINC_FASTEST is far better, LINEAR far worse): its ratios are
// reported with both qualities beside them.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include "bench/BenchSupport.h"
#include "bench/SineFit.h"
#include "libs/ab/SampleRateConverter.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr double kAmplitude = 0.5;
// The quality tones; the timed input is both together, so every converter
// works on a signal with low and high content.
constexpr double kTones[] = {1000.0, 10000.0};

struct Direction {
    double from;
    double to;
    const char* name;
};
const Direction kDirections[] = {{44100, 48000, "44100->48000"}, {48000, 44100, "48000->44100"}};

// One second of stereo input at the source rate, planar and interleaved:
// one tone, or (tone 0) the timed mix of both.
struct Input {
    Input(double rate, double tone) : left(size_t(rate)), right(size_t(rate)), interleaved(2 * size_t(rate))
    {
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = double(i) / rate;
            double v = 0.0;
            if (tone > 0) v = kAmplitude * std::sin(2.0 * M_PI * tone * t);
            else
                for (double f : kTones) v += 0.5 * kAmplitude * std::sin(2.0 * M_PI * f * t);
            left[i] = right[i] = float(v);
            interleaved[2 * i] = interleaved[2 * i + 1] = left[i];
        }
    }
    std::vector<float> left, right, interleaved;
};

const Input& timedInput(double rate)
{
    static const Input a(44100, 0), b(48000, 0);
    return rate == 44100 ? a : b;
}

// Each converter takes one second of input block by block and hands back the
// left channel of what it produced; it returns the frames it produced.
struct Ours {
    Hcy::AB::SampleRateConverter src;
    std::vector<float> outL, outR;
    Ours(double from, double to) : outL(4 * kBlock), outR(4 * kBlock) { src.setup(float(from), float(to), 2, 2); }
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
        for (size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            const int32_t m = src.outputFrames(int32_t(kBlock));
            const float* ins[] = {in.left.data() + at, in.right.data() + at};
            float* outs[] = {outL.data(), outR.data()};
            src.processBuffers(ins, int32_t(kBlock), outs, m, 2);
            if (keep) keep->insert(keep->end(), outL.begin(), outL.begin() + m);
            benchmark::DoNotOptimize(outL.data());
            produced += m;
        }
        return produced;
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
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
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
            produced += d.output_frames_gen;
        }
        return produced;
    }
};

// libsoxr in its "quick" mode (bits 0) or at a precision of `bits`.
struct Soxr {
    soxr_t state;
    std::vector<float> out;
    Soxr(double from, double to, double bits) : out(8 * kBlock)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(bits > 0 ? SOXR_16_BITQ : SOXR_QQ, 0);
        if (bits > 0) quality.precision = bits;
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        state = soxr_create(from, to, 2, &error, &io, &quality, &runtime);
    }
    ~Soxr() { soxr_delete(state); }
    int64_t run(const Input& in, std::vector<float>* keep)
    {
        int64_t produced = 0;
        for (size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
            size_t done = 0, made = 0;
            soxr_process(state, in.interleaved.data() + 2 * at, kBlock, &done, out.data(), out.size() / 2, &made);
            if (keep)
                for (size_t i = 0; i < made; ++i) keep->push_back(out[2 * i]);
            benchmark::DoNotOptimize(out.data());
            produced += int64_t(made);
        }
        return produced;
    }
};

// The quality of a converter: the lower signal-to-noise ratio of the tones.
// Each tone's ratio is printed when `name` is given.
template <class Converter, class... Args>
double qualityOf(const char* name, const Direction& d, Args... args)
{
    double worst = std::numeric_limits<double>::infinity();
    if (name) std::printf("  %-28s", name);
    for (double tone : kTones) {
        Converter c(d.from, d.to, args...);
        std::vector<float> out;
        c.run(Input(d.from, tone), &out);
        // No output (a converter that did not start) is no quality at all.
        const double snr = out.size() > 100 ? BenchSupport::sineSnr(out, d.to, tone) : -999.0;
        if (name) std::printf("  %5.0f Hz %6.1f dB", tone, snr);
        worst = std::min(worst, snr);
    }
    if (name) std::printf("\n");
    return worst;
}

// The matched soxr precision of each direction, found in main.
double g_matchedBits[2] = {16, 16};

template <class Converter, class... Args>
void throughput(benchmark::State& state, Args... args)
{
    const Direction& d = kDirections[state.range(0)];
    const Input& in = timedInput(d.from);
    Converter c(d.from, d.to, args...);
    int64_t frames = 0;
    for (auto _ : state) frames += c.run(in, nullptr);
    state.SetItemsProcessed(frames);
}

void BM_Sorvane(benchmark::State& s) { throughput<Ours>(s); }
void BM_SrcSincFastest(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_SINC_FASTEST)); }
void BM_SrcLinear(benchmark::State& s) { throughput<LibSamplerate>(s, int(SRC_LINEAR)); }
void BM_SoxrQuick(benchmark::State& s) { throughput<Soxr>(s, 0.0); }
void BM_SoxrMatched(benchmark::State& s) { throughput<Soxr>(s, g_matchedBits[s.range(0)]); }
BENCHMARK(BM_Sorvane)->DenseRange(0, 1);
BENCHMARK(BM_SrcSincFastest)->DenseRange(0, 1);
BENCHMARK(BM_SrcLinear)->DenseRange(0, 1);
BENCHMARK(BM_SoxrQuick)->DenseRange(0, 1);
BENCHMARK(BM_SoxrMatched)->DenseRange(0, 1);

// Block lengths the bridge meets, walked so neither case sees one constant.
constexpr int32_t kFrameCounts[] = {64, 128, 256, 441, 480, 512, 1024, 2048};
constexpr int kCallsPerIteration = 1024;

void BM_OutputFrames(benchmark::State& state)
{
    Hcy::AB::SampleRateConverter src;
    src.setup(44100, 48000, 2, 2);
    src.advance(78, 71); // a fractional position, as in a running stream
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < kCallsPerIteration; ++i) {
            int32_t n = kFrameCounts[i & 7];
            benchmark::DoNotOptimize(n);
            sum += src.outputFrames(n);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// The peer: the ceiling of the same quotient, nothing else.
void BM_CeilOfDivision(benchmark::State& state)
{
    double position = 31800.0, modulus = 48000.0, step = 44100.0;
    benchmark::DoNotOptimize(position);
    benchmark::DoNotOptimize(modulus);
    benchmark::DoNotOptimize(step);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < kCallsPerIteration; ++i) {
            int32_t n = kFrameCounts[i & 7];
            benchmark::DoNotOptimize(n);
            sum += int32_t(std::ceil((double(n) * modulus - position) / step));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_OutputFrames);
BENCHMARK(BM_CeilOfDivision);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;

    // Quality first: it chooses the matched peer.
    struct Quality {
        double ours, sinc, linear, quick, matched;
    } q[2];
    std::printf("Quality: signal-to-noise ratio of sines at half scale; a converter's quality is the lower one\n");
    for (int i = 0; i < 2; ++i) {
        const Direction& d = kDirections[i];
        std::printf(" %s\n", d.name);
        q[i].ours = qualityOf<Ours>("ours (quality 2)", d);
        q[i].sinc = qualityOf<LibSamplerate>("SRC_SINC_FASTEST", d, int(SRC_SINC_FASTEST));
        q[i].linear = qualityOf<LibSamplerate>("SRC_LINEAR", d, int(SRC_LINEAR));
        q[i].quick = qualityOf<Soxr>("soxr quick", d, 0.0);
        // The least precision, in half bits from libsoxr's least (15) up, that
        // is at least as good.
        for (double bits = 15; bits <= 28; bits += 0.5) {
            q[i].matched = qualityOf<Soxr>(nullptr, d, bits);
            g_matchedBits[i] = bits;
            if (q[i].matched >= q[i].ours) break;
        }
        const std::string matched = "soxr " + RatioReporter::format(g_matchedBits[i]) + " bits (matched)";
        qualityOf<Soxr>(matched.c_str(), d, g_matchedBits[i]);
    }
    std::fflush(stdout);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_Sorvane/0");
    std::printf("Output frames per CPU second, ours / peer (SNR in dB beside):\n");
    for (int i = 0; i < 2; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = reporter.counter("BM_Sorvane" + arg, "items_per_second");
        auto line = [&](const char* peerName, const std::string& peerCase, double peerSnr, Target target) {
            const double peer = reporter.counter(peerCase + arg, "items_per_second");
            char detail[160];
            std::snprintf(detail, sizeof detail, "ours %.1f M/s at %.1f dB, peer %.1f M/s at %.1f dB", ours / 1e6,
                          q[i].ours, peer / 1e6, peerSnr);
            reporter.ratio(std::string(kDirections[i].name) + " speed / " + peerName, RatioReporter::quotient(ours, peer),
                           target, Timing::Cpu, "x", detail);
        };
        const std::string matched = "soxr at " + RatioReporter::format(g_matchedBits[i]) + " bits (matched)";
        line(matched.c_str(), "BM_SoxrMatched", q[i].matched, Target::atLeast(1.0));
        line("soxr quick", "BM_SoxrQuick", q[i].quick, Target::reported());
        line("SRC_SINC_FASTEST", "BM_SrcSincFastest", q[i].sinc, Target::reported());
        line("SRC_LINEAR", "BM_SrcLinear", q[i].linear, Target::reported());
    }
    {
        const double ours = reporter.cpuSeconds("BM_OutputFrames") / kCallsPerIteration * 1e9;
        const double peer = reporter.cpuSeconds("BM_CeilOfDivision") / kCallsPerIteration * 1e9;
        char detail[96];
        std::snprintf(detail, sizeof detail, "outputFrames %.2f ns, ceil of the division %.2f ns per call", ours, peer);
        reporter.ratio("outputFrames / std::ceil of the division", RatioReporter::quotient(ours, peer),
                       Target::atMost(2.0), Timing::Cpu, "x", detail);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
