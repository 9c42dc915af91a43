// What the engine audio host costs per device block, beside a bare copy of
// the same channel data.
//
// The host runs on a pumped null device of 12 inputs and 12 outputs at
// 44100 Hz (B = 128), every input assigned, the CPU meter and the input
// level controls registered, with an engine that renders nothing: what is
// measured is all the host does around the render (CPU meter, float mode,
// MIDI, transport, input meters, gathering the inputs into engine blocks,
// spreading the outputs back, clearing idle ports), on the device's own
// buffers as the bridge binds them.
// - Host/<mode>/<frames>: processBlock of one device block, mode 0 the
//   internal mixer (6 outputs through the channel map), 1 the external
//   mixer (12 outputs, each added into its device channel).
// - HostLiveInput/<mode>/<frames>: the same with input that changes every
//   block, as a live device's does: every metered peak is measured.
// - CopyInOut/<frames>: the peer, the same channel data moved bare: the 12
//   device inputs copied into the engine's kind of buffers (six stereo
//   pairs) and 12 engine channels copied to the 12 device outputs.
// - CopyInOutPeaks/<frames>: the live input's peer, the same copies and the
//   peaks of the eight metered inputs measured, as the live host must, the
//   fastest plain way: each metered input copied and measured in one
//   vectorised pass (four samples a step), its peaks checked to be those of
//   an in-order scan.
// - Copy/<frames>: the 12 input channels copied straight to the 12 outputs
//   (half the data; printed beside).
// The summary prints microseconds per block and the ratios for 64, 200 and
// 1024 frames, on the benchmark thread's CPU time. Target: at 64 frames the
// host within 2x the bare copy in and out.

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/IAppBaseAudio.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/AudioSettings.h"
#include "bench/BenchSupport.h"
#include "libs/ab/AudioBlock.h"
#include "libs/ab/AudioBlockList.h"
#include "libs/ab/Interface/IInstrument.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/NullDriver.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"

namespace {

constexpr uint32_t kChannels = 12;

class IdleApp : public IAppBaseAudio {
public:
    IdleApp() { HostTest::registerMeterControls(controls); }
    ControlManager* getControls() override { return &controls; }
    AudioSettings* getAudioSettings() override { return &settings; }
    void processAudioBlock() override { ++renders; }

    ControlManager controls;
    AudioSettings settings;
    uint64_t renders = 0;
};

// The program's interface on a pumped null device of 12 inputs and 12
// outputs at 44100 Hz, with a signal in the input buffers: silence would
// let the copies run on zero pages only.
class BenchInterface : public HostTest::NullHostInterface {
public:
    BenchInterface(IAppBaseAudio* app, uint32_t frames) : NullHostInterface(app, deviceConfig(frames)) {}
    Hcy::QSA::NullAudioDevice* device() { return nullDevice(); }

private:
    static Hcy::QSA::NullDeviceConfig deviceConfig(uint32_t frames)
    {
        Hcy::QSA::NullDeviceConfig c = HostTest::pumpedDevice(frames, 44100, kChannels);
        c.generator = [](uint32_t channel, uint64_t first, float* samples, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) samples[i] = float((first + i + channel) % 97) * 0.01f - 0.48f;
        };
        return c;
    }
};

// The host on a device whose input stays as it is: the stored peaks serve
// the input meters and their levels do not move (livelyInput false); or one
// whose input changes every block, as a live device's does: each port gets a
// new first sample and its stored peak is dropped, as the bridge does when
// it delivers input, so the host measures every metered peak and writes
// every level.
void runHost(benchmark::State& state, bool livelyInput)
{
    const bool external = state.range(0) != 0;
    const uint32_t frames = uint32_t(state.range(1));
    IdleApp app;
    auto owned = std::make_unique<BenchInterface>(&app, frames);
    BenchInterface* bridge = owned.get();
    SorvaneAudio audio(&app, std::move(owned));
    if (!audio.startInterface()) {
        state.SkipWithError("the interface did not open");
        return;
    }
    app.settings.setDeviceName(u"Null audio device");
    app.settings.setSampleRate(44100);
    app.settings.setMixerExternal(external);
    for (int32_t i = 0; i < int32_t(kChannels); ++i) {
        app.settings.setInputChannel(i, i);
        app.settings.setOutputChannel(i, i);
    }
    for (int32_t i = 0; i < 6; ++i) app.settings.setDeviceEntry(i, i);
    if (!audio.openAudioDevice() || !bridge->device()->pumpBlock()) {
        state.SkipWithError("the null device did not run");
        return;
    }
    // The ports stay bound to the device's buffers after the pumped block:
    // from here on the host alone runs, as the bridge would call it.
    if (!livelyInput) {
        for (auto _ : state) audio.processBlock(frames);
    } else {
        Hcy::AB::AudioBlockList& ports = bridge->instrument()->inputBlocks();
        float level = 0.8f;
        for (auto _ : state) {
            level = level == 0.8f ? 0.9f : 0.8f;
            for (uint32_t p = 0; p < ports.blockCount(); ++p) {
                Hcy::AB::AudioBlock& port = ports.block(p);
                if (float* samples = port.channel(0)) samples[0] = level;
                port.state(0).peakValid.store(false, std::memory_order_relaxed);
            }
            audio.processBlock(frames);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    if (app.renders < uint64_t(state.iterations()) * frames / 128) state.SkipWithError("blocks were not rendered");
    audio.stopAudioDevice();
}

void Host(benchmark::State& state) { runHost(state, false); }
void HostLiveInput(benchmark::State& state) { runHost(state, true); }

// The null device's buffers, 12 inputs with a signal and 12 outputs.
class DeviceBuffers {
public:
    explicit DeviceBuffers(uint32_t frames) : m_bridge(&m_app, frames)
    {
        m_bridge.initializeDrivers();
        Hcy::QSA::NullAudioDevice& device = *m_bridge.device();
        device.open();
        for (uint32_t c = 0; c < kChannels; ++c) {
            device.setOutputChannelEnabled(c, true);
            device.setInputChannelEnabled(c, true);
        }
        device.prepareBuffers();
        for (uint32_t c = 0; c < kChannels; ++c)
            for (uint32_t i = 0; i < frames; ++i) input().channel(c)[i] = float((i + c) % 97) * 0.01f - 0.48f;
    }
    ~DeviceBuffers() { m_bridge.device()->close(); }
    Hcy::AB::AudioBlock& input() { return m_bridge.device()->inputBlock(); }
    Hcy::AB::AudioBlock& output() { return m_bridge.device()->outputBlock(); }

private:
    IdleApp m_app;
    BenchInterface m_bridge;
};

void CopyInOut(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    DeviceBuffers device(frames);
    // The engine's own kind of buffers: six stereo pairs each way.
    std::array<AudioWavePair, kChannels / 2> engineIn;
    std::array<AudioWavePair, kChannels / 2> engineOut;
    for (auto* pairs : {&engineIn, &engineOut}) {
        for (AudioWavePair& pair : *pairs) {
            pair.resize(frames);
            pair.clear(frames);
        }
    }
    auto channelOf = [](std::array<AudioWavePair, kChannels / 2>& pairs, uint32_t c) {
        return c % 2 ? pairs[c / 2].right() : pairs[c / 2].left();
    };
    Hcy::AB::AudioBlock& in = device.input();
    Hcy::AB::AudioBlock& out = device.output();
    for (auto _ : state) {
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(channelOf(engineIn, c), in.channel(c), frames * sizeof(float));
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(out.channel(c), channelOf(engineOut, c), frames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

// The peaks of the metered inputs, the plain way: one in-order pass with
// std::fabs and std::max, the reference the peer's figures are checked
// against.
float inOrderPeak(const float* samples, uint32_t frames)
{
    float peak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// The fastest plain way to copy a channel and take its peak on the way: one
// pass, four samples a step, four running maxima of the absolute values (the
// sign bit masked off), the copy stored from the same registers. Without
// NaNs in the input (the benchmark's signal has none) the order of the
// maxima does not matter.
float copyWithPeak(float* to, const float* from, uint32_t frames)
{
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    uint32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        const __m128 v0 = _mm_loadu_ps(from + i), v1 = _mm_loadu_ps(from + i + 4);
        const __m128 v2 = _mm_loadu_ps(from + i + 8), v3 = _mm_loadu_ps(from + i + 12);
        _mm_storeu_ps(to + i, v0);
        _mm_storeu_ps(to + i + 4, v1);
        _mm_storeu_ps(to + i + 8, v2);
        _mm_storeu_ps(to + i + 12, v3);
        a0 = _mm_max_ps(a0, _mm_and_ps(v0, signless));
        a1 = _mm_max_ps(a1, _mm_and_ps(v1, signless));
        a2 = _mm_max_ps(a2, _mm_and_ps(v2, signless));
        a3 = _mm_max_ps(a3, _mm_and_ps(v3, signless));
    }
    for (; i + 4 <= frames; i += 4) {
        const __m128 v = _mm_loadu_ps(from + i);
        _mm_storeu_ps(to + i, v);
        a0 = _mm_max_ps(a0, _mm_and_ps(v, signless));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a0, a1), _mm_max_ps(a2, a3)));
    float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < frames; ++i) {
        to[i] = from[i];
        peak = std::max(peak, std::fabs(from[i]));
    }
    return peak;
}

// The live input's peer: the copies of CopyInOut, the eight inputs the host
// meters (the first four pairs) copied and measured in the same pass. Its
// peaks are checked against an in-order scan and against the audio block's
// own measurement (which the host uses) before it is timed.
void CopyInOutPeaks(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    DeviceBuffers device(frames);
    std::array<AudioWavePair, kChannels / 2> engineIn;
    std::array<AudioWavePair, kChannels / 2> engineOut;
    for (auto* pairs : {&engineIn, &engineOut}) {
        for (AudioWavePair& pair : *pairs) {
            pair.resize(frames);
            pair.clear(frames);
        }
    }
    auto channelOf = [](std::array<AudioWavePair, kChannels / 2>& pairs, uint32_t c) {
        return c % 2 ? pairs[c / 2].right() : pairs[c / 2].left();
    };
    Hcy::AB::AudioBlock& in = device.input();
    Hcy::AB::AudioBlock& out = device.output();
    float peaks[8] = {};
    auto pass = [&] {
        for (uint32_t c = 0; c < 8; ++c) peaks[c] = copyWithPeak(channelOf(engineIn, c), in.channel(c), frames);
        for (uint32_t c = 8; c < kChannels; ++c)
            std::memcpy(channelOf(engineIn, c), in.channel(c), frames * sizeof(float));
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(out.channel(c), channelOf(engineOut, c), frames * sizeof(float));
    };
    pass();
    for (uint32_t c = 0; c < 8; ++c) {
        const float reference = inOrderPeak(in.channel(c), frames);
        const bool copied = std::memcmp(channelOf(engineIn, c), in.channel(c), frames * sizeof(float)) == 0;
        if (peaks[c] != reference || peaks[c] != in.measurePeak(c) || !copied) {
            state.SkipWithError("the peer's peaks or copies differ from the in-order scan's");
            return;
        }
    }
    for (auto _ : state) {
        pass();
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void Copy(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    DeviceBuffers device(frames);
    Hcy::AB::AudioBlock& in = device.input();
    Hcy::AB::AudioBlock& out = device.output();
    for (auto _ : state) {
        for (uint32_t c = 0; c < kChannels; ++c) std::memcpy(out.channel(c), in.channel(c), frames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

BENCHMARK(Host)->ArgsProduct({{0, 1}, {64, 200, 1024}})->Unit(benchmark::kMicrosecond);
BENCHMARK(HostLiveInput)->ArgsProduct({{0, 1}, {64, 200, 1024}})->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyInOut)->Arg(64)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyInOutPeaks)->Arg(64)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(Copy)->Arg(64)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::initThreadFlagSlot();
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "CopyInOut/64");
    for (const char* frames : {"64", "200", "1024"}) {
        const std::string f = frames;
        for (const char* mode : {"0", "1"}) {
            const std::string mixer = mode[0] == '0' ? "internal" : "external";
            reporter.timeRatio(f + " frames, " + mixer + " mixer: host / bare copy in and out", "Host/" + std::string(mode) + "/" + f,
                               "CopyInOut/" + f, f == "64" ? Target::atMost(2.0) : Target::reported(), Timing::Cpu);
        }
    }
    std::printf("With input that changes every block (every metered peak measured, every level written):\n");
    for (const char* frames : {"64", "200", "1024"}) {
        const std::string f = frames;
        for (const char* mode : {"0", "1"}) {
            const std::string mixer = mode[0] == '0' ? "internal" : "external";
            reporter.timeRatio(f + " frames, " + mixer + " mixer, live input: host / bare copy in and out with the peaks",
                               "HostLiveInput/" + std::string(mode) + "/" + f, "CopyInOutPeaks/" + f, Target::reported(),
                               Timing::Cpu);
        }
    }
    std::printf("The bare copies: straight copy of 12 channels %s, %s, %s per block (64, 200, 1024 frames, CPU)\n",
                RatioReporter::formatTime(reporter.cpuSeconds("Copy/64")).c_str(),
                RatioReporter::formatTime(reporter.cpuSeconds("Copy/200")).c_str(),
                RatioReporter::formatTime(reporter.cpuSeconds("Copy/1024")).c_str());
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
