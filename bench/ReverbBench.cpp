// The reverb cores per 128-frame stereo block at 44.1 kHz.
//
// Reverb QX3 (QX3ReverbImpl), Hyperverb (HyperverbImpl) and Frostverb, each:
// - idle: the knobs still (size 0.7, all wet), noise in;
// - gliding: SIZE moved every block, so that its delays and gains glide
//   all the time;
// beside a textbook comb-and-allpass reverb written here: per channel
// eight feedback combs with a one-pole low-pass in the loop and four
// allpasses in series, in floats, the right channel's lengths offset. All
// process the same noise block, copied in before each pass. Before the
// timing each one's T30 (energy decay curve of an impulse) is printed, so
// that the tails compared are of the same order.
// Targets: idle and gliding at most 3x the textbook reverb's time (CPU)
// and at least 100x real time.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fxcore/Frostverb.h"
#include "libs/fxcore/HyperverbImpl.h"
#include "libs/fxcore/QX3ReverbImpl.h"

namespace {

using namespace Hcy::FXCORE;

constexpr int32_t kFrames = 128;
constexpr float kRate = 44100.0f;

struct alignas(16) Block {
    float left[kFrames];
    float right[kFrames];
};

const Block& input()
{
    static const Block block = [] {
        Block b;
        uint32_t seed = 7;
        for (int32_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            b.left[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
            seed = seed * 1664525u + 1013904223u;
            b.right[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
        }
        return b;
    }();
    return block;
}

// The models behind one face: single form, on, all wet.
struct QX3 {
    QX3ReverbImpl model;
    QX3()
    {
        model.setSampleRate(kRate);
        model.setGroupMode(false);
        model.setSizeKnob(0.7f);
        model.setLowPassKnob(0.8f);
        model.setHighPassKnob(0.2f);
        model.setDryWetKnob(1.0f);
        model.setOn(1);
        model.activate();
    }
    void setSize(float x) { model.setSizeKnob(x); }
    void process(float* l, float* r, int32_t n) { model.process(l, r, n); }
};

struct Hyper {
    HyperverbImpl model;
    Hyper()
    {
        model.setSampleRate(kRate);
        model.setGroupMode(false);
        model.setSize(0.7f);
        model.setLowPass(0.8f);
        model.setHighPass(0.2f);
        model.setDryWet(1.0f);
        model.setOn(1);
        model.activate();
    }
    void setSize(float x) { model.setSize(x); }
    void process(float* l, float* r, int32_t n) { model.process(l, r, n); }
};

struct Frost {
    Frostverb model;
    Frost()
    {
        model.setSampleRate(kRate);
        model.setGroupMode(false);
        model.setSizeKnob(0.7f);
        model.setColorKnob(0.5f);
        model.setIcingKnob(0.8f);
        model.setDryWetKnob(1.0f);
        model.setOn(1);
        model.activate();
    }
    void setSize(float x) { model.setSizeKnob(x); }
    void process(float* l, float* r, int32_t n) { model.process(l, r, n); }
};

// The textbook reverb: y = sum of eight combs (buffer read, one-pole
// low-pass of it, input plus feedback times the low-pass written back),
// then four allpasses (out = buffer - x, buffer = x + 0.5 buffer), per
// channel; lengths mutually prime, 25 to 37 ms and 5 to 13 ms.
struct Textbook {
    struct Comb {
        std::vector<float> buffer;
        size_t index = 0;
        float store = 0.0f;
        float process(float x, float feedback, float damp)
        {
            const float y = buffer[index];
            store = y * (1.0f - damp) + store * damp;
            buffer[index] = x + store * feedback;
            if (++index == buffer.size()) index = 0;
            return y;
        }
    };
    struct Allpass {
        std::vector<float> buffer;
        size_t index = 0;
        float process(float x)
        {
            const float stored = buffer[index];
            buffer[index] = x + stored * 0.5f;
            if (++index == buffer.size()) index = 0;
            return stored - x;
        }
    };
    struct Channel {
        Comb combs[8];
        Allpass allpasses[4];
    };
    Channel channels[2];
    float feedback = 0.956f, damp = 0.25f, gain = 0.015f;

    Textbook()
    {
        const size_t combs[8] = {1103, 1171, 1259, 1327, 1409, 1483, 1549, 1613};
        const size_t allpasses[4] = {223, 347, 439, 557};
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < 8; ++k) channels[c].combs[k].buffer.assign(combs[k] + 23 * size_t(c), 0.0f);
            for (int k = 0; k < 4; ++k) channels[c].allpasses[k].buffer.assign(allpasses[k] + 23 * size_t(c), 0.0f);
        }
    }
    void setSize(float x) { feedback = 0.9f + 0.08f * x; }
    void process(float* l, float* r, int32_t n)
    {
        float* io[2] = {l, r};
        for (int c = 0; c < 2; ++c) {
            Channel& ch = channels[c];
            for (int32_t i = 0; i < n; ++i) {
                const float x = io[c][i] * gain;
                float y = 0.0f;
                for (Comb& comb : ch.combs) y += comb.process(x, feedback, damp);
                for (Allpass& allpass : ch.allpasses) y = allpass.process(y);
                io[c][i] = y;
            }
        }
    }
};

template <class R>
void playBlocks(benchmark::State& state, bool glide)
{
    auto reverb = std::make_unique<R>();
    Block block;
    int64_t n = 0;
    for (auto _ : state) {
        if (glide) reverb->setSize(0.3f + 0.4f * float(n % 64) / 63.0f);
        ++n;
        std::memcpy(&block, &input(), sizeof block);
        reverb->process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

template <class R>
void BM_Idle(benchmark::State& state)
{
    playBlocks<R>(state, false);
}
template <class R>
void BM_Gliding(benchmark::State& state)
{
    playBlocks<R>(state, true);
}

BENCHMARK(BM_Idle<QX3>)->Name("QX3Reverb/idle");
BENCHMARK(BM_Gliding<QX3>)->Name("QX3Reverb/gliding");
BENCHMARK(BM_Idle<Hyper>)->Name("Hyperverb/idle");
BENCHMARK(BM_Gliding<Hyper>)->Name("Hyperverb/gliding");
BENCHMARK(BM_Idle<Frost>)->Name("Frostverb/idle");
BENCHMARK(BM_Gliding<Frost>)->Name("Frostverb/gliding");
BENCHMARK(BM_Idle<Textbook>)->Name("Textbook/idle");

// T30 of an impulse on the left channel, both outputs' energy, from the
// energy decay curve (-5 to -35 dB).
template <class R>
double decayTime()
{
    auto reverb = std::make_unique<R>();
    const size_t length = size_t(30 * kRate);
    std::vector<float> l(length, 0.0f), r(length, 0.0f);
    l[0] = 1.0f;
    for (size_t at = 0; at < length; at += kFrames)
        reverb->process(l.data() + at, r.data() + at, int32_t(std::min<size_t>(kFrames, length - at)));
    std::vector<double> curve(length);
    double remaining = 0;
    for (size_t i = length; i-- > 0;) curve[i] = remaining += double(l[i]) * l[i] + double(r[i]) * r[i];
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < length; ++i) {
        const double db = 10.0 * std::log10(curve[i] / curve[0]);
        if (db > -5.0) continue;
        if (db < -35.0) break;
        const double x = double(i) / kRate;
        n += 1, sx += x, sy += db, sxx += x * x, sxy += x * db;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    std::printf("T30 at the benchmark's settings: QX3Reverb %.2f s, Hyperverb %.2f s, Frostverb %.2f s, textbook %.2f s\n",
                decayTime<QX3>(), decayTime<Hyper>(), decayTime<Frost>(), decayTime<Textbook>());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Textbook/idle");
    const double blockSeconds = kFrames / double(kRate);
    const double textbook = reporter.counter("Textbook/idle", "items_per_second");
    if (textbook > 0)
        std::printf("Per 128-frame stereo block at 44.1 kHz, CPU time; textbook comb-and-allpass reverb %.3f us, %.0fx "
                    "real time\n",
                    1e6 * kFrames / textbook, blockSeconds * textbook / kFrames);
    for (const char* model : {"QX3Reverb", "Hyperverb", "Frostverb"}) {
        for (const char* mode : {"idle", "gliding"}) {
            const std::string name = std::string(model) + "/" + mode;
            const double rate = reporter.counter(name, "items_per_second");
            reporter.ratio(name + " / the textbook reverb", RatioReporter::quotient(textbook, rate), Target::atMost(3.0),
                           Timing::Cpu, "x", RatioReporter::formatTime(rate > 0 ? kFrames / rate : 0.0) + " per block");
            reporter.ratio(name + ": times real time", rate > 0 ? blockSeconds * rate / kFrames : std::nan(""),
                           Target::atLeast(100.0), Timing::Cpu);
        }
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
