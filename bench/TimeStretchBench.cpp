// Key lock for one stereo deck: 44.1 kHz, 128-frame blocks, speed 1.06
// (stretch 1 / 1.06, resample ratio 1.0). Each case renders one second of
// output per iteration through the time-stretch module: mode 0 (resampling
// only), mode 1 (SoundTouch) and mode 4 with Rubber Band's finer (R3) and
// faster (R2) engines. Beside them the same libraries fed directly with the
// same input in the same chunk sizes and read the same way (SoundTouch a
// block at a time; Rubber Band a whole step at a time, buffered and handed
// out a block at a time, as the module does), producing the same 128 frames
// a block: the module's overhead over its library, its time over the
// library's (CPU time; target: at most 1.1; below 1 is noise, the module
// doing strictly more than the library alone).
//
// Prints audio seconds per CPU second (x real time) for each, the ratios to
// mode 0 and Rubber Band / SoundTouch; then, for a live deck (139-frame
// blocks at 48 kHz), each block's own time (median, p99, max) with
// SoundTouch and both Rubber Band engines, and which engine mode 4 should
// use on a live deck: the finer one only while its longest block stays
// within a fifth of half a 256-frame period. The throughput cases and these
// run mode 4's steps in the block that begins them (the whole work on the
// timed thread). Last, the live deck with the faster engine paced as a
// device paces it (a block every 139 frames' time), its steps in the block
// against on the module's step helper: each block's wall and CPU time on
// the audio thread (the helper's work is off it) and whether the two gave
// the same samples.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/TimeStretchingModule.h"
#include "Base/Utils/JobThread.h"
#include "bench/BenchSupport.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 128;
constexpr uint32_t kBlocksPerIteration = kRate / kBlock; // about one second
constexpr double kSpeed = 1.06;
constexpr double kStretch = 1.0 / kSpeed;
constexpr uint32_t kSourceFrames = kRate * 8;

// Eight seconds of a chord, read round and round.
struct Source : TimeStretchSource {
    Source() : left(kSourceFrames), right(kSourceFrames)
    {
        for (uint32_t i = 0; i < kSourceFrames; ++i) {
            const double t = double(i) / kRate;
            left[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 331.0 * t));
            right[i] = float(0.3 * std::sin(2 * M_PI * 277.0 * t) + 0.2 * std::sin(2 * M_PI * 440.0 * t));
        }
    }
    // n frames into two planar buffers.
    void copy(float* l, float* r, uint32_t n)
    {
        for (uint32_t k = 0; k < n; ++k) {
            l[k] = left[next];
            r[k] = right[next];
            if (++next == kSourceFrames) next = 0;
        }
    }
    void readFrames(AudioWavePair& buffer, uint32_t frames) override
    {
        copy(buffer.left(), buffer.right(), std::min(frames, buffer.frames()));
    }
    bool isReadingReverse() const override { return false; }
    double wrapLoop(double position, double delta) const override { return position + delta; }

    std::vector<float> left, right;
    uint32_t next = 0;
};

enum Case : int64_t { Plain = 0, Touch = 1, Finer = 2, Faster = 3 };

// Renders 200 blocks past the start-up, then about a second of blocks per
// iteration; items are the output frames.
template <class Block>
void timeBlocks(benchmark::State& state, Block block)
{
    for (uint32_t b = 0; b < 200; ++b) block();
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocksPerIteration; ++b) block();
        frames += int64_t(kBlocksPerIteration) * kBlock;
    }
    state.SetItemsProcessed(frames);
}

void BM_Module(benchmark::State& state)
{
    const Case c = Case(state.range(0));
    Source source;
    JobThread jobs;
    TimeStretchingModule module(source, &jobs);
    if (c != Plain) {
        module.setRubberBandEngine(c == Finer ? RubberBandEngine::Finer : RubberBandEngine::Faster);
        module.setStepsOffAudioThread(false);
        module.setEnabled(true);
        module.postRequestedJob();
        while (!(module.isReady() && module.isEnabled())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    module.setMode(c == Plain ? TimeStretchingModule::Plain
                              : c == Touch ? TimeStretchingModule::SoundTouchMode : TimeStretchingModule::RubberBandMode);
    module.reset();
    // Mode 0 plays at the speed itself; key lock stretches and resamples back.
    module.setStretchFactor(c == Plain ? 1.0 : kStretch);
    module.setResampleRatio(c == Plain ? kSpeed : 1.0);
    AudioWavePair out;
    out.setRateAndResize(kBlock, kRate);
    timeBlocks(state, [&] {
        module.process(out);
        benchmark::DoNotOptimize(out.left());
    });
    if (c != Plain && module.lastModeRun() == TimeStretchingModule::Plain) state.SkipWithError("not stretched");
}

// SoundTouch fed as the module feeds it: 256-frame chunks (interleaved, as
// the library takes them) until a block is ready, then the block.
void BM_DirectSoundTouch(benchmark::State& state)
{
    Source source;
    soundtouch::SoundTouch touch;
    touch.setChannels(2);
    touch.setSampleRate(kRate);
    touch.setPitch(1.0);
    touch.setTempo(kSpeed);
    std::vector<float> l(256), r(256), interleaved(2 * 256), out(2 * kBlock);
    auto block = [&] {
        while (touch.numSamples() < kBlock) {
            source.copy(l.data(), r.data(), 256);
            for (uint32_t k = 0; k < 256; ++k) {
                interleaved[2 * k] = l[k];
                interleaved[2 * k + 1] = r[k];
            }
            touch.putSamples(interleaved.data(), 256);
        }
        touch.receiveSamples(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    };
    timeBlocks(state, block);
}

// Rubber Band fed and read as the module does: the input size it asks for,
// one process call, then all it made retrieved at once into a step buffer
// that hands out the blocks.
void BM_DirectRubberBand(benchmark::State& state)
{
    using RB = RubberBand::RubberBandStretcher;
    const bool finer = Case(state.range(0)) == Finer;
    Source source;
    // The options the module gives each engine.
    RB stretcher(kRate, 2, RB::OptionProcessRealTime | RB::OptionThreadingNever
                               | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster | RB::OptionTransientsMixed),
                 kStretch, 1.0);
    stretcher.setMaxProcessSize(TimeStretchingModule::kStepBufferFrames);
    std::vector<float> l(TimeStretchingModule::kStepBufferFrames), r(TimeStretchingModule::kStepBufferFrames);
    std::vector<float> stepL(TimeStretchingModule::kStepBufferFrames), stepR(TimeStretchingModule::kStepBufferFrames);
    std::vector<float> outL(kBlock), outR(kBlock);
    const float* in[2] = {l.data(), r.data()};
    float* steps[2] = {stepL.data(), stepR.data()};
    size_t buffered = 0, offset = 0;
    auto block = [&] {
        size_t filled = 0;
        while (filled < kBlock) {
            if (buffered == 0) {
                // As the module asks: at least one frame, at most its buffer.
                const size_t n = std::clamp<size_t>(stretcher.getSamplesRequired(), 1, l.size());
                source.copy(l.data(), r.data(), uint32_t(n));
                stretcher.process(in, n, false);
                const size_t ready = std::min<size_t>(size_t(std::max(0, stretcher.available())), stepL.size());
                buffered = ready > 0 ? stretcher.retrieve(steps, ready) : 0;
                offset = 0;
                continue;
            }
            const size_t k = std::min(kBlock - filled, buffered);
            std::memcpy(outL.data() + filled, stepL.data() + offset, k * sizeof(float));
            std::memcpy(outR.data() + filled, stepR.data() + offset, k * sizeof(float));
            buffered -= k;
            offset += k;
            filled += k;
        }
        benchmark::DoNotOptimize(outL.data());
    };
    timeBlocks(state, block);
}

// A live deck's view: each block's own time over ten seconds of 139-frame
// blocks at 48 kHz (the engine block of a 48 kHz device), after the start-up.
// Throughput hides how the work comes: a stretcher that does a large step
// every few blocks makes those blocks long, and a device period has to hold
// the longest block, not the mean.
struct BlockTimes {
    double median = 0.0, p99 = 0.0, max = 0.0;
};

BlockTimes liveBlockTimes(Case c)
{
    constexpr uint32_t kLiveRate = 48000;
    constexpr uint32_t kLiveBlock = 139;
    constexpr uint32_t kLiveBlocks = 10 * kLiveRate / kLiveBlock;
    Source source;
    JobThread jobs;
    TimeStretchingModule module(source, &jobs);
    module.setSampleRate(kLiveRate);
    module.setRubberBandEngine(c == Finer ? RubberBandEngine::Finer : RubberBandEngine::Faster);
    module.setStepsOffAudioThread(false);
    module.setEnabled(true);
    module.postRequestedJob();
    while (!(module.isReady() && module.isEnabled())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    module.setMode(c == Touch ? TimeStretchingModule::SoundTouchMode : TimeStretchingModule::RubberBandMode);
    module.reset();
    module.setStretchFactor(kStretch);
    module.setResampleRatio(1.0);
    AudioWavePair out;
    out.setRateAndResize(kLiveBlock, kLiveRate);
    for (uint32_t b = 0; b < 200; ++b) module.process(out);
    std::vector<double> times;
    times.reserve(kLiveBlocks);
    for (uint32_t b = 0; b < kLiveBlocks; ++b) {
        const auto start = std::chrono::steady_clock::now();
        module.process(out);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(out.left());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[size_t(double(times.size()) * 0.99)], times.back()};
}

// The paced live deck: the faster engine, blocks at the device's pace,
// steps in the block or on the helper. Each block's wall and thread CPU
// time, and a checksum of every sample, so the two runs can be compared.
struct PacedTimes {
    BlockTimes wall, cpu;
    std::vector<float> samples;
};

double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

PacedTimes pacedBlockTimes(bool helper)
{
    constexpr uint32_t kLiveRate = 48000;
    constexpr uint32_t kLiveBlock = 139;
    constexpr uint32_t kLiveBlocks = 5 * kLiveRate / kLiveBlock;
    Source source;
    JobThread jobs;
    TimeStretchingModule module(source, &jobs);
    module.setSampleRate(kLiveRate);
    module.setRubberBandEngine(RubberBandEngine::Faster);
    module.setStepsOffAudioThread(helper);
    module.setEnabled(true);
    module.postRequestedJob();
    while (!(module.isReady() && module.isEnabled())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    module.setMode(TimeStretchingModule::RubberBandMode);
    module.reset();
    module.setStretchFactor(kStretch);
    module.setResampleRatio(1.0);
    AudioWavePair out;
    out.setRateAndResize(kLiveBlock, kLiveRate);
    PacedTimes result;
    result.samples.reserve(size_t(kLiveBlocks + 200) * kLiveBlock);
    std::vector<double> wall, cpu;
    wall.reserve(kLiveBlocks);
    cpu.reserve(kLiveBlocks);
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * kLiveBlock / kLiveRate));
    auto next = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < kLiveBlocks + 200; ++b) {
        next += period;
        std::this_thread::sleep_until(next);
        const double cpu0 = threadCpuMicros();
        const auto start = std::chrono::steady_clock::now();
        module.process(out);
        const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        const double cpuTook = threadCpuMicros() - cpu0;
        if (b >= 200) {
            wall.push_back(took);
            cpu.push_back(cpuTook);
        }
        result.samples.insert(result.samples.end(), out.left(), out.left() + kLiveBlock);
    }
    const auto spread = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return BlockTimes{v[v.size() / 2], v[size_t(double(v.size()) * 0.99)], v.back()};
    };
    result.wall = spread(wall);
    result.cpu = spread(cpu);
    return result;
}

BENCHMARK(BM_Module)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectSoundTouch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectRubberBand)->Arg(Finer)->Arg(Faster)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Module/0");
    auto realTime = [&](const std::string& name) { return reporter.counter(name, "items_per_second") / kRate; };
    const double plain = realTime("BM_Module/0");
    const double touch = realTime("BM_Module/1");
    const double finer = realTime("BM_Module/2");
    const double faster = realTime("BM_Module/3");
    const double directTouch = realTime("BM_DirectSoundTouch");
    const double directFiner = realTime("BM_DirectRubberBand/2");
    const double directFaster = realTime("BM_DirectRubberBand/3");
    if (plain <= 0 || touch <= 0 || finer <= 0 || faster <= 0) return 0;
    std::printf("One stereo deck at 44.1 kHz, 128-frame blocks, speed 1.06, key lock on (x real time, audio s per CPU s):\n");
    std::printf("  mode 0 (resampling only)       %8.1fx\n", plain);
    std::printf("  mode 1 SoundTouch              %8.1fx   %.3f of mode 0\n", touch, touch / plain);
    std::printf("  mode 4 Rubber Band finer (R3)  %8.1fx   %.3f of mode 0   %.3f of SoundTouch\n", finer, finer / plain,
                finer / touch);
    std::printf("  mode 4 Rubber Band faster (R2) %8.1fx   %.3f of mode 0   %.3f of SoundTouch\n", faster, faster / plain,
                faster / touch);
    std::printf("Module overhead over the library fed directly (the module's time over the library's):\n");
    const Target overhead = Target::atMost(1.10).withNoiseFloor(1.0);
    auto line = [&](const char* what, double direct, double module) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "module %.1fx real time, library alone %.1fx", module, direct);
        reporter.ratio(what, RatioReporter::quotient(direct, module), overhead, Timing::Cpu, "x", detail);
    };
    line("mode 1 / SoundTouch fed directly", directTouch, touch);
    line("mode 4 finer (R3) / Rubber Band fed directly", directFiner, finer);
    line("mode 4 faster (R2) / Rubber Band fed directly", directFaster, faster);
    // Each live measurement three times, interleaved, the median of each figure.
    std::vector<BlockTimes> live[4];
    for (int round = 0; round < 3; ++round)
        for (Case c : {Touch, Finer, Faster}) live[c].push_back(liveBlockTimes(c));
    auto med = [](std::vector<BlockTimes> v, double BlockTimes::*field) {
        std::vector<double> x;
        for (const BlockTimes& t : v) x.push_back(t.*field);
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    const double budget = 1e6 * 256.0 / 48000.0 / 2.0;
    std::printf("One live deck, 139-frame blocks at 48 kHz, each block timed (median of 3 runs of 10 s; us):\n");
    const char* names[4] = {"", "SoundTouch", "Rubber Band finer (R3)", "Rubber Band faster (R2)"};
    for (Case c : {Touch, Finer, Faster})
        std::printf("  %-24s median %7.1f   p99 %7.1f   max %7.1f\n", names[c], med(live[c], &BlockTimes::median),
                    med(live[c], &BlockTimes::p99), med(live[c], &BlockTimes::max));
    const double finerMax = med(live[Finer], &BlockTimes::max);
    // A live deck shares the device period with three others, the mixer and
    // the recorder: a deck whose longest block takes a fifth of half a
    // 256-frame period (about 530 us) leaves the rest of it to them.
    const bool finerFits = finerMax * 5.0 <= budget;
    std::printf("Mode 4 engine for live decks: %s (the finer engine only while its longest block stays within a fifth "
                "of half a 256-frame period, %.0f us; it took %.0f us; %.1fx real time in throughput)\n",
                finerFits ? "finer (R3)" : "faster (R2)", budget / 5.0, finerMax, finer);

    // The faster engine paced as a device paces it: steps in the block
    // against on the helper, three runs each, interleaved.
    std::vector<BlockTimes> pacedWall[2], pacedCpu[2];
    bool same = true;
    for (int round = 0; round < 3; ++round) {
        PacedTimes runs[2];
        for (int helper = 0; helper < 2; ++helper) {
            runs[helper] = pacedBlockTimes(helper == 1);
            pacedWall[helper].push_back(runs[helper].wall);
            pacedCpu[helper].push_back(runs[helper].cpu);
        }
        same = same && runs[0].samples == runs[1].samples;
    }
    std::printf("The live deck, Rubber Band faster (R2), paced at 139 frames per 2.9 ms (median of 3 runs of 5 s; "
                "us; the audio thread's wall time and CPU time):\n");
    const char* pacedNames[2] = {"steps in the block", "steps on the helper"};
    for (int helper = 0; helper < 2; ++helper)
        std::printf("  %-20s wall median %6.1f p99 %6.1f max %6.1f   CPU median %6.1f p99 %6.1f max %6.1f\n",
                    pacedNames[helper], med(pacedWall[helper], &BlockTimes::median),
                    med(pacedWall[helper], &BlockTimes::p99), med(pacedWall[helper], &BlockTimes::max),
                    med(pacedCpu[helper], &BlockTimes::median), med(pacedCpu[helper], &BlockTimes::p99),
                    med(pacedCpu[helper], &BlockTimes::max));
    std::printf("  the same samples: %s\n", same ? "yes" : "NO");
    reporter.ratio("live R2 deck: block p99 with steps on the helper / in the block (CPU time)",
                   RatioReporter::quotient(med(pacedCpu[1], &BlockTimes::p99), med(pacedCpu[0], &BlockTimes::p99)),
                   Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    if (!same) return 2;
    return reporter.allMet() ? 0 : 2;
}
