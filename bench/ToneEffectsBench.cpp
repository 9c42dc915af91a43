// The hand-controlled tone effects per 128-frame stereo block at 44.1 kHz,
// on the render side as the mixer runs them (the audio float mode), each
// beside its peers in the same run, CPU time:
// - the peak filter beside a plain float RBJ peaking biquad per channel (the
//   floor: the least a swept peak can cost) and the single-band parametric
//   of swh-plugins ("singlePara", single_para_1203), set to the same centre,
//   boost and width;
// - the formant filter beside six plain band-pass biquads (three per
//   channel);
// - the drive beside swh's fast overdrive ("foverdrive", foverdrive_1196);
// - the ring modulator beside swh's ring modulator with a sine LFO at the
//   same 440 Hz ("ringmod_1i1o1l", ringmod_1188);
// - the lo-fi beside swh's decimator ("decimator", decimator_1202) at the
//   same held rate and bit depth.
// The swh plugins are mono: two instances make a stereo block, loaded through
// the LADSPA interface (ladspa.h of ladspa-sdk) from /usr/lib/ladspa.
//
// Each effect also runs with a knob moving every block (its ramps always
// busy). The target: four instances of each (one per effect unit) within
// 2 % of a 128-frame block at 48 kHz (53.3 us), so at most 13.3 us of CPU
// per instance and block; main prints the ratios and that check from the
// medians.

#include <dlfcn.h>
#include <ladspa.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/fx4/CanyonDrive.h"
#include "libs/fx4/FormantFilter.h"
#include "libs/fx4/LoFiHand.h"
#include "libs/fx4/PeakFilter.h"
#include "libs/fx4/RingModHand.h"
#include "libs/fxcore/ToneFilters.h"

namespace {

using namespace Hcy::FX4;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr int kBlocks = 1024;

struct Input {
    std::vector<float> left, right;
    Input() : left(size_t(kBlocks) * kFrames), right(left.size())
    {
        uint32_t noise = 1;
        for (size_t n = 0; n < left.size(); ++n) {
            const double t = double(n) / kRate;
            noise = noise * 1664525u + 1013904223u;
            const float hiss = float(int32_t(noise)) * 2e-11f;
            left[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 110.0 * t)) + hiss;
            right[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 165.0 * t)) - hiss;
        }
    }
};

const Input& input()
{
    static const Input in;
    return in;
}

// Blocks of the input through `process(left, right, frames)`, `before`
// between blocks.
template <class Process, class Before>
void playBlocks(benchmark::State& state, Process process, Before before)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const Input& in = input();
    alignas(16) float left[kFrames];
    alignas(16) float right[kFrames];
    int block = 0;
    const auto one = [&] {
        std::copy_n(&in.left[size_t(block) * kFrames], kFrames, left);
        std::copy_n(&in.right[size_t(block) * kFrames], kFrames, right);
        before(block);
        process(left, right, kFrames);
        block = (block + 1) % kBlocks;
    };
    for (int i = 0; i < 200; ++i) one();
    for (auto _ : state) {
        one();
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

struct Knobs {
    float k[5];
    int32_t b[5];
};

template <class Effect>
std::unique_ptr<FX4Effect> make(const Knobs& s)
{
    auto fx = std::make_unique<Effect>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    for (int32_t i = 1; i < 5; ++i) fx->setKnob(i, s.k[i]);
    for (int32_t i = 1; i < 5; ++i) fx->setButton(i, s.b[i]);
    fx->activate();
    return fx;
}

void runEffect(benchmark::State& state, FX4Effect& fx, int32_t movingKnob)
{
    playBlocks(
        state,
        [&](float* l, float* r, uint32_t n) {
            FX4ProcessBlock b{l, r, n, 0.0, 2.0f};
            fx.process(b);
        },
        [&](int block) {
            if (movingKnob >= 0) fx.setKnob(movingKnob, 0.3f + 0.4f * float(block % 17) / 16.0f);
        });
}

// ---- the settings ----
const Knobs kPeak{{0, 15.0f / 47.0f, 0.3f, 0.0f, 1.0f}, {0, 0, 0, 0, 1}};
const Knobs kFormant{{0, 0.4f, 0.5f, 0.7f, 1.0f}, {0, 0, 0, 0, 1}};
const Knobs kDrive{{0, 0.6f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0, 1}};
const Knobs kRing{{0, 0.5f, 0.0f, 1.0f, 1.0f}, {0, 0, 0, 0, 1}};
const Knobs kLoFi{{0, 0.5f, 0.0f, 0.5f, 1.0f}, {0, 0, 0, 0, 1}};

#define TONE_BENCH(Name, Effect, Settings, Knob)                                                                       \
    void BM_##Name(benchmark::State& state)                                                                            \
    {                                                                                                                  \
        auto fx = make<Effect>(Settings);                                                                              \
        runEffect(state, *fx, -1);                                                                                     \
    }                                                                                                                  \
    BENCHMARK(BM_##Name);                                                                                              \
    void BM_##Name##KnobMoving(benchmark::State& state)                                                                \
    {                                                                                                                  \
        auto fx = make<Effect>(Settings);                                                                              \
        runEffect(state, *fx, Knob);                                                                                   \
    }                                                                                                                  \
    BENCHMARK(BM_##Name##KnobMoving);

TONE_BENCH(PeakFilter, PeakFilter, kPeak, 1)
TONE_BENCH(FormantFilter, FormantFilter, kFormant, 1)
TONE_BENCH(CanyonDrive, CanyonDrive, kDrive, 1)
TONE_BENCH(RingModHand, RingModHand, kRing, 1)
TONE_BENCH(LoFiHand, LoFiHand, kLoFi, 1)

// ---- plain biquads ----
using Hcy::FXCORE::BiquadState;

// The peak filter's settled centre (Hz), boost (dB) and width (octaves).
struct PeakSetting {
    float centre, boostDb, octaves;
};
PeakSetting peakSetting()
{
    PeakFilter fx;
    fx.setSampleRate(kRate);
    fx.setGroupMode(false);
    for (int32_t i = 1; i < 5; ++i) fx.setKnob(i, kPeak.k[i]);
    fx.setButton(4, 1);
    fx.activate();
    const auto& ramps = fx.engine().ramps();
    using E = Hcy::FXCORE::PeakFilterImpl;
    return {ramps.value(E::Centre), ramps.value(E::Boost), ramps.value(E::Bandwidth)};
}

void BM_PlainPeakingBiquad(benchmark::State& state)
{
    const PeakSetting p = peakSetting();
    const auto angle = Hcy::FXCORE::biquadAngle(2.0f * 3.14159265f * p.centre / kRate);
    const auto c = Hcy::FXCORE::rbjPeaking(angle, Hcy::FXCORE::rbjAlpha(angle, p.octaves, p.octaves),
                                           std::pow(10.0f, p.boostDb / 40.0f));
    BiquadState l, r;
    playBlocks(
        state,
        [&](float* left, float* right, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) {
                left[i] = l.run(c, left[i]);
                right[i] = r.run(c, right[i]);
            }
        },
        [](int) {});
}
BENCHMARK(BM_PlainPeakingBiquad);

void BM_SixPlainBandPasses(benchmark::State& state)
{
    Hcy::FXCORE::BiquadCoefficients c[3];
    const float hz[3] = {429.0f, 1920.0f, 2987.0f};
    for (int j = 0; j < 3; ++j) {
        const auto a = Hcy::FXCORE::biquadAngle(2.0f * 3.14159265f * hz[j] / kRate);
        c[j] = Hcy::FXCORE::rbjBandPass(a, 0.05f * a.sinW);
    }
    BiquadState l[3], r[3];
    playBlocks(
        state,
        [&](float* left, float* right, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) {
                const float x = left[i], y = right[i];
                left[i] = 0.5f * l[0].run(c[0], x) + 0.3f * l[1].run(c[1], x) + 0.2f * l[2].run(c[2], x);
                right[i] = 0.5f * r[0].run(c[0], y) + 0.3f * r[1].run(c[1], y) + 0.2f * r[2].run(c[2], y);
            }
        },
        [](int) {});
}
BENCHMARK(BM_SixPlainBandPasses);

// ---- the LADSPA peers ----

// One mono plugin per channel; null when the library or label is missing.
class LadspaPair {
public:
    LadspaPair(const char* file, const char* label, std::vector<float> controls) : m_controls(std::move(controls))
    {
        m_library = dlopen((std::string("/usr/lib/ladspa/") + file).c_str(), RTLD_NOW);
        if (!m_library) return;
        auto descriptorOf = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(m_library, "ladspa_descriptor"));
        for (unsigned long i = 0; descriptorOf && descriptorOf(i); ++i)
            if (std::string(descriptorOf(i)->Label) == label) m_d = descriptorOf(i);
        if (!m_d) return;
        for (LADSPA_Handle& h : m_h) {
            h = m_d->instantiate(m_d, (unsigned long)kRate);
            size_t control = 0;
            for (unsigned long p = 0; p < m_d->PortCount; ++p) {
                const LADSPA_PortDescriptor pd = m_d->PortDescriptors[p];
                if (LADSPA_IS_PORT_CONTROL(pd)) {
                    m_d->connect_port(h, p, control < m_controls.size() ? &m_controls[control] : &m_spare);
                    ++control;
                } else if (LADSPA_IS_PORT_INPUT(pd)) {
                    m_inputs.push_back({&h, p});
                } else {
                    m_outputs.push_back({&h, p});
                }
            }
            if (m_d->activate) m_d->activate(h);
        }
    }
    ~LadspaPair()
    {
        if (m_d)
            for (LADSPA_Handle h : m_h) {
                if (m_d->deactivate) m_d->deactivate(h);
                m_d->cleanup(h);
            }
        if (m_library) dlclose(m_library);
    }
    bool loaded() const { return m_d != nullptr; }
    // In place on both channels.
    void run(float* left, float* right, uint32_t n)
    {
        float* io[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            // Audio ports in order: the first input is the signal; any other
            // input (none for these plugins) would read silence.
            for (const auto& [handle, port] : m_inputs)
                if (handle == &m_h[c]) m_d->connect_port(m_h[c], port, io[c]);
            for (const auto& [handle, port] : m_outputs)
                if (handle == &m_h[c]) m_d->connect_port(m_h[c], port, m_out);
            m_d->run(m_h[c], n);
            std::copy_n(m_out, n, io[c]);
        }
    }

private:
    void* m_library = nullptr;
    const LADSPA_Descriptor* m_d = nullptr;
    LADSPA_Handle m_h[2] = {};
    std::vector<float> m_controls;
    float m_spare = 0.0f;
    std::vector<std::pair<LADSPA_Handle*, unsigned long>> m_inputs, m_outputs;
    alignas(16) float m_out[kFrames] = {};
};

void runPeer(benchmark::State& state, const char* file, const char* label, std::vector<float> controls)
{
    LadspaPair pair(file, label, std::move(controls));
    if (!pair.loaded()) {
        state.SkipWithError((std::string(file) + " is not installed (swh-plugins)").c_str());
        return;
    }
    playBlocks(state, [&](float* l, float* r, uint32_t n) { pair.run(l, r, n); }, [](int) {});
}

// Gain, frequency, bandwidth: the peak filter's settled values.
void BM_SwhSinglePara(benchmark::State& state)
{
    const PeakSetting p = peakSetting();
    runPeer(state, "single_para_1203.so", "singlePara", {p.boostDb, p.centre, p.octaves});
}
BENCHMARK(BM_SwhSinglePara);
void BM_SwhFastOverdrive(benchmark::State& state) { runPeer(state, "foverdrive_1196.so", "foverdrive", {2.5f}); }
BENCHMARK(BM_SwhFastOverdrive);
// Ring modulation by a 440 Hz sine.
void BM_SwhRingmod(benchmark::State& state)
{
    runPeer(state, "ringmod_1188.so", "ringmod_1i1o1l", {2.0f, 440.0f, 1.0f, 0.0f, 0.0f, 0.0f});
}
BENCHMARK(BM_SwhRingmod);
// The lo-fi's 1787 Hz clock and 40.9 levels (about 5.4 bits).
void BM_SwhDecimator(benchmark::State& state) { runPeer(state, "decimator_1202.so", "decimator", {5.4f, 1787.0f}); }
BENCHMARK(BM_SwhDecimator);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto framesPerSecond = [&](const char* name) { return reporter.counter(name, "items_per_second"); };
    // Time ratio ours / peer from the frames each renders per CPU second.
    const auto ratio = [&](const char* ours, const char* peer) {
        reporter.ratio(std::string(ours + 3) + " / " + (peer + 3),
                       RatioReporter::quotient(framesPerSecond(peer), framesPerSecond(ours)), Target::reported(),
                       Timing::Cpu);
    };
    ratio("BM_PeakFilter", "BM_PlainPeakingBiquad");
    ratio("BM_PeakFilter", "BM_SwhSinglePara");
    ratio("BM_FormantFilter", "BM_SixPlainBandPasses");
    ratio("BM_CanyonDrive", "BM_SwhFastOverdrive");
    ratio("BM_RingModHand", "BM_SwhRingmod");
    ratio("BM_LoFiHand", "BM_SwhDecimator");
    // Four instances per 128 frames at 48 kHz within 2 % of the block.
    const double blockSeconds = 128.0 / 48000.0;
    for (const char* name : {"BM_PeakFilter", "BM_PeakFilterKnobMoving", "BM_FormantFilter", "BM_FormantFilterKnobMoving",
                             "BM_CanyonDrive", "BM_CanyonDriveKnobMoving", "BM_RingModHand", "BM_RingModHandKnobMoving",
                             "BM_LoFiHand", "BM_LoFiHandKnobMoving"}) {
        const double frames = framesPerSecond(name);
        const double four = frames > 0 ? 4.0 * 128.0 / frames : std::nan("");
        char detail[64];
        std::snprintf(detail, sizeof detail, "%.2f us per 128 frames", four * 1e6);
        reporter.ratio(std::string(name + 3) + ": four instances, share of a 48 kHz block", 100.0 * four / blockSeconds,
                       Target::below(2.0), Timing::Cpu, " %", detail);
    }
    benchmark::Shutdown();
    return 0;
}
