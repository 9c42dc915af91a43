// The delay and echo models per 128-frame stereo block at 44.1 kHz.
//
// Each model (DelayImpl, QX3DelayImpl, TapeEchoImpl), switched on, all wet,
// with feedback, is timed:
// - idle: its controls still, only the audio moving;
// - gliding: RATE (the delays) or SPEED (the tape echo, ACCL on) moved
//   every block, so that a glide is always running: the delays crossfade
//   two rows of taps with cubic reads, the tape's motor and head servo move
//   and its head reads between frames;
// beside a plain stereo feedback echo written here: an integer tap on a
// power-of-two ring and a one-pole low-pass in the loop, the least an echo
// can do. All run the same noise block, copied in before each pass.
// Before the timing each runs 4 s of the same input and the RMS of what it
// made is printed, so that the reader sees every case echoing, not idling
// on silence.
// Targets: at least 100x real time (CPU time) for every case; the ratio to
// the plain echo is reported.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fxcore/DelayImpl.h"
#include "libs/fxcore/QX3DelayImpl.h"
#include "libs/fxcore/TapeEchoImpl.h"

namespace {

using namespace Hcy::FXCORE;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr float kTempo = 2.0f;

struct alignas(16) Block {
    float left[kFrames];
    float right[kFrames];
};

const Block& input()
{
    static const Block block = [] {
        Block b;
        uint32_t seed = 7;
        for (uint32_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            b.left[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
            b.right[i] = 0.4f * std::sin(0.07f * float(i));
        }
        return b;
    }();
    return block;
}

// The plain echo: 1/8 note at 120 BPM (11024 frames), feedback 0.6
// through a one-pole low-pass at about 5 kHz, half wet.
class PlainEcho {
public:
    PlainEcho() : m_left(kLength, 0.0f), m_right(kLength, 0.0f) {}
    void process(float* left, float* right, uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t read = (m_write - kDelay) & kMask;
            m_lowLeft += kCoefficient * (m_left[read] - m_lowLeft);
            m_lowRight += kCoefficient * (m_right[read] - m_lowRight);
            m_left[m_write] = left[i] + kFeedback * m_lowLeft;
            m_right[m_write] = right[i] + kFeedback * m_lowRight;
            m_write = (m_write + 1) & kMask;
            left[i] += 0.5f * m_lowLeft;
            right[i] += 0.5f * m_lowRight;
        }
    }

private:
    static constexpr uint32_t kLength = 1u << 18;
    static constexpr uint32_t kMask = kLength - 1;
    static constexpr uint32_t kDelay = 11024;
    static constexpr float kFeedback = 0.6f;
    static constexpr float kCoefficient = 0.5f;
    std::vector<float> m_left, m_right;
    uint32_t m_write = 0;
    float m_lowLeft = 0.0f, m_lowRight = 0.0f;
};

// Each model set up alike: on, feedback, the loop filter part-way, all wet
// (the delays) or mostly wet (the tape).
std::unique_ptr<DelayImpl> makeDelay()
{
    auto d = std::make_unique<DelayImpl>();
    d->setSampleRate(kRate);
    d->setGroupMode(false);
    d->setOn(1);
    d->setRate(4.0f / 6.0f);
    d->setFeedback(0.6f);
    d->setFilter(0.3f);
    d->setDryWet(0.5f);
    d->setTempo(kTempo);
    d->activate();
    return d;
}

std::unique_ptr<QX3DelayImpl> makeQX3()
{
    auto d = std::make_unique<QX3DelayImpl>();
    d->setSampleRate(kRate);
    d->setGroupMode(false);
    d->setOn(1);
    d->setRate(4.0f / 6.0f);
    d->setFeedback(0.6f);
    d->setFilter(0.5f);
    d->setDryWet(0.5f);
    d->setTempo(kTempo);
    d->activate();
    return d;
}

std::unique_ptr<TapeEchoImpl> makeTape()
{
    auto t = std::make_unique<TapeEchoImpl>();
    t->setSampleRate(kRate);
    t->setOn(1);
    t->setSpeedKnob(0.6f);
    t->setFeedbackKnob(0.6f);
    t->setFilterKnob(0.5f);
    t->setDryWetKnob(0.5f);
    t->activate();
    return t;
}

// What a host does before a block, idle or gliding.
void beforeBlock(DelayImpl& d, bool glide, int64_t n)
{
    if (glide) d.setRate(n % 2 ? 0.4f : 0.6f);
    d.setTempo(kTempo);
}
void beforeBlock(QX3DelayImpl& d, bool glide, int64_t n)
{
    if (glide) d.setRate(n % 2 ? 0.4f : 0.6f);
    d.setTempo(kTempo);
}
void beforeBlock(TapeEchoImpl& t, bool glide, int64_t n)
{
    if (glide) {
        t.setAccel(1);
        t.setSpeedKnob(n % 2 ? 0.4f : 0.6f);
    }
}

template <class Model>
std::unique_ptr<Model> make()
{
    if constexpr (std::is_same_v<Model, DelayImpl>) return makeDelay();
    else if constexpr (std::is_same_v<Model, QX3DelayImpl>) return makeQX3();
    else return makeTape();
}

template <class Model>
void BM_Model(benchmark::State& state, bool glide)
{
    auto model = make<Model>();
    Block block;
    int64_t n = 0;
    for (auto _ : state) {
        beforeBlock(*model, glide, n++);
        std::memcpy(&block, &input(), sizeof block);
        model->process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Plain(benchmark::State& state)
{
    PlainEcho echo;
    Block block;
    for (auto _ : state) {
        std::memcpy(&block, &input(), sizeof block);
        echo.process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_DelayIdle(benchmark::State& state) { BM_Model<DelayImpl>(state, false); }
void BM_DelayGliding(benchmark::State& state) { BM_Model<DelayImpl>(state, true); }
void BM_QX3Idle(benchmark::State& state) { BM_Model<QX3DelayImpl>(state, false); }
void BM_QX3Gliding(benchmark::State& state) { BM_Model<QX3DelayImpl>(state, true); }
void BM_TapeIdle(benchmark::State& state) { BM_Model<TapeEchoImpl>(state, false); }
void BM_TapeGliding(benchmark::State& state) { BM_Model<TapeEchoImpl>(state, true); }

BENCHMARK(BM_DelayIdle)->Name("Delay/idle");
BENCHMARK(BM_DelayGliding)->Name("Delay/gliding");
BENCHMARK(BM_QX3Idle)->Name("QX3Delay/idle");
BENCHMARK(BM_QX3Gliding)->Name("QX3Delay/gliding");
BENCHMARK(BM_TapeIdle)->Name("TapeEcho/idle");
BENCHMARK(BM_TapeGliding)->Name("TapeEcho/gliding");
BENCHMARK(BM_Plain)->Name("PlainEcho");

// RMS of what a model makes from 4 s of the benchmark's block, minus the
// dry part: the echo it adds.
template <class Model>
double echoLevel(bool glide)
{
    auto model = make<Model>();
    Block block;
    double sum = 0.0;
    const int64_t blocks = int64_t(4 * kRate / kFrames);
    for (int64_t n = 0; n < blocks; ++n) {
        beforeBlock(*model, glide, n);
        std::memcpy(&block, &input(), sizeof block);
        model->process(block.left, block.right, kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double wet = block.left[i] - input().left[i];
            sum += wet * wet;
        }
    }
    return std::sqrt(sum / double(blocks * kFrames));
}

double plainLevel()
{
    PlainEcho echo;
    Block block;
    double sum = 0.0;
    const int64_t blocks = int64_t(4 * kRate / kFrames);
    for (int64_t n = 0; n < blocks; ++n) {
        std::memcpy(&block, &input(), sizeof block);
        echo.process(block.left, block.right, kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double wet = block.left[i] - input().left[i];
            sum += wet * wet;
        }
    }
    return std::sqrt(sum / double(blocks * kFrames));
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const double levels[] = {echoLevel<DelayImpl>(false),    echoLevel<DelayImpl>(true),
                             echoLevel<QX3DelayImpl>(false), echoLevel<QX3DelayImpl>(true),
                             echoLevel<TapeEchoImpl>(false), echoLevel<TapeEchoImpl>(true)};
    const double plain = plainLevel();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "PlainEcho");
    const double blockSeconds = kFrames / double(kRate);
    const double plainRate = reporter.counter("PlainEcho", "items_per_second");
    if (plainRate > 0)
        std::printf("PlainEcho: %.3f us/block, %.0fx real time (CPU), echo RMS %.3f\n", 1e6 * kFrames / plainRate,
                    blockSeconds * plainRate / kFrames, plain);
    const char* cases[] = {"Delay/idle",    "Delay/gliding",    "QX3Delay/idle",
                           "QX3Delay/gliding", "TapeEcho/idle", "TapeEcho/gliding"};
    for (int k = 0; k < 6; ++k) {
        const double rate = reporter.counter(cases[k], "items_per_second");
        char detail[64];
        std::snprintf(detail, sizeof detail, "%.3f us/block, echo RMS %.3f", rate > 0 ? 1e6 * kFrames / rate : 0.0,
                      levels[k]);
        reporter.ratio(std::string(cases[k]) + ": times real time", rate > 0 ? blockSeconds * rate / kFrames : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x", detail);
        reporter.ratio(std::string(cases[k]) + " / the plain echo", RatioReporter::quotient(plainRate, rate),
                       Target::reported(), Timing::Cpu);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
