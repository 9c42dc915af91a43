// The loop recorder's step while it overdubs a 32-beat loop at 40 BPM
// (2,116,800 frames at 44.1 kHz), beside the bare work of the same frames:
// per 128-frame block, the input history's append of the block and the
// recorder's step (the block read back from the history, mixed onto the loop
// at the write position with the decay, the write position moved on and
// wrapped at the loop's end), against a plain memcpy of the block into a
// ring of the same size and a multiply-add of it onto a loop of the same
// size at the same moving position. Both start from the same loop and take
// the same input; the largest difference of the two loops afterwards is
// printed.
//
// Target: the recorder within 2x the plain loops (wall time per block, ns;
// medians of interleaved repetitions).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/Decks/AudioSampler.h"
#include "Base/Audio/Mixer/Decks/LoopRecorder.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "bench/BenchSupport.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 128;
constexpr uint32_t kBlocks = 4096;
constexpr float kDecay = 0.1f;
constexpr double kTarget = 2.0;

// The input: a slow sine, 64 blocks of it computed once and played round, so
// that neither side times the sine. Both copy each block out of it, as the
// graph hands a node its block.
constexpr uint32_t kInputBlocks = 64;

const std::vector<float>& inputTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(size_t(kInputBlocks) * kBlock);
        for (size_t i = 0; i < t.size(); ++i) t[i] = 0.25f * float(std::sin(double(i) * 2.0 * M_PI / double(t.size())));
        return t;
    }();
    return table;
}

void fillInput(float* left, float* right, uint64_t& frame)
{
    const float* block = inputTable().data() + (frame / kBlock % kInputBlocks) * kBlock;
    std::memcpy(left, block, kBlock * sizeof(float));
    for (uint32_t i = 0; i < kBlock; ++i) right[i] = -block[i];
    frame += kBlock;
}

struct Recorder {
    Recorder()
    {
        initSettingsRegistry();
        SettingsStore settings;
        settings.setValue(LoopRecorder::kOverdubDecayKey, SettingValue(kDecay * 100.0f), true);
        rec.readSettings(settings);
        rec.setSampleRate(kRate);
        rec.sampler().setFormat(kBlock, kRate);
        rec.setMasterClock(40.0f, 0.0f);
        rec.setSizeIndex(3);
        rec.setSource(3);
        // The first pass, held (Play off), then an overdub from the start.
        rec.record(true);
        rec.setPlay(false);
        while (rec.getState() != LoopRecorder::Held) block();
        rec.record(true);
        block();
    }
    void block()
    {
        AudioWavePair& work = rec.sampler().getWorkBuffer();
        fillInput(work.left(), work.right(), frame);
        rec.sampler().afterRender();
        rec.processBlock(kBlock);
    }

    LoopRecorder rec;
    uint64_t frame = 0;
};

struct Plain {
    Plain()
        : ringLeft(AudioSampler::capacityFor(LoopRecorder::kHistorySeconds, kRate)), ringRight(ringLeft.size()),
          loopLeft(ringLeft.size()), loopRight(ringLeft.size())
    {
    }
    void block()
    {
        float left[kBlock];
        float right[kBlock];
        fillInput(left, right, frame);
        const uint32_t n = std::min<uint32_t>(kBlock, uint32_t(ringLeft.size()) - ringIndex);
        std::memcpy(ringLeft.data() + ringIndex, left, n * sizeof(float));
        std::memcpy(ringRight.data() + ringIndex, right, n * sizeof(float));
        ringIndex = (ringIndex + n) % uint32_t(ringLeft.size());
        // In spans that end at the loop's end, so that the compiler
        // vectorises them.
        for (uint32_t done = 0; done < kBlock;) {
            const uint32_t span = std::min(kBlock - done, loopFrames - position);
            float* l = loopLeft.data() + position;
            float* r = loopRight.data() + position;
            for (uint32_t i = 0; i < span; ++i) {
                l[i] = keep * l[i] + left[done + i];
                r[i] = keep * r[i] + right[done + i];
            }
            done += span;
            position += span;
            if (position == loopFrames) position = 0;
        }
    }

    std::vector<float> ringLeft, ringRight, loopLeft, loopRight;
    uint32_t ringIndex = 0;
    uint32_t position = 0;
    uint32_t loopFrames = 2116800;
    float keep = 1.0f - kDecay;
    uint64_t frame = 0;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}
Plain& plain()
{
    static Plain p;
    return p;
}

void BM_LoopRecorderOverdub(benchmark::State& state)
{
    Recorder& r = recorder();
    for (auto _ : state)
        for (uint32_t b = 0; b < kBlocks; ++b) r.block();
    state.SetLabel("history append + overdub step, 32 beats at 40 BPM");
}
BENCHMARK(BM_LoopRecorderOverdub)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyAndMultiplyAdd(benchmark::State& state)
{
    Plain& p = plain();
    for (auto _ : state)
        for (uint32_t b = 0; b < kBlocks; ++b) p.block();
    state.SetLabel("memcpy into a ring + multiply-add onto the loop (baseline)");
}
BENCHMARK(BM_PlainCopyAndMultiplyAdd)->Unit(benchmark::kMicrosecond);

// The two side by side from the same start (silent loops, the same input,
// the same position), over a whole loop and a bit: the largest difference.
double largestDifference()
{
    Recorder r;
    Plain p;
    // The recorder's loop held the first pass; the plain one starts from
    // the same content.
    for (uint32_t i = 0; i < p.loopFrames; ++i) {
        p.loopLeft[i] = r.rec.loopSample(i, false);
        p.loopRight[i] = r.rec.loopSample(i, true);
    }
    p.frame = r.frame;
    p.position = uint32_t(r.rec.passFields().writePos);
    for (uint32_t b = 0; b < p.loopFrames / kBlock + 100; ++b) {
        r.block();
        p.block();
    }
    double worst = 0.0;
    for (uint32_t i = 0; i < p.loopFrames; ++i) {
        worst = std::max(worst, double(std::fabs(r.rec.loopSample(i, false) - p.loopLeft[i])));
        worst = std::max(worst, double(std::fabs(r.rec.loopSample(i, true) - p.loopRight[i])));
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_LoopRecorderOverdub");
    std::printf("Overdub of a 32-beat loop at 40 BPM, per 128-frame block at 44.1 kHz (wall time):\n");
    const double ours = reporter.seconds("BM_LoopRecorderOverdub");
    const double peer = reporter.seconds("BM_PlainCopyAndMultiplyAdd");
    char largest[64];
    std::snprintf(largest, sizeof largest, "; largest difference of the two loops %.3g", largestDifference());
    // The recorder does the plain loops' work and reads the block back out
    // of its history besides: below 1x is noise.
    reporter.ratio("loop recorder overdub / memcpy into a ring + multiply-add onto a loop",
                   RatioReporter::quotient(ours, peer), Target::atMost(kTarget).withNoiseFloor(1.0), Timing::Wall, "x",
                   RatioReporter::perItemPair(ours, peer, kBlocks, "block") + largest);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
