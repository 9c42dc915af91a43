// What the audio bridge costs per device block, beside a bare pass-through.
//
// Both cases run the same null device, pumped block by block on this thread
// (stereo in, stereo out, 48000 Hz), so the device's own work is the same:
// - Bare/<frames>: the device library's engine is a plain callback that
//   copies the input block to the output block.
// - Bridge/<frames>: the engine is the audio interface with an instrument
//   that copies its input to its output: routing and binding the device
//   channels, masks, the interface lock, MXCSR, CPU-load measurement,
//   the block's MIDI list and output clamping.
// The summary prints microseconds per block and the ratio for 64, 256 and
// 1024 frames, on the benchmark thread's CPU time.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/NullDeviceEngine.h"
#include "libs/ab/Interface/InterfaceQSA.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/NullDriver.h"

namespace {

using namespace Hcy;

QSA::NullDeviceConfig pumpedDevice(uint32_t frames)
{
    QSA::NullDeviceConfig c;
    c.clock = QSA::NullDeviceConfig::Clock::Pumped;
    c.blockSize = frames;
    c.minimumBlockSize = 16;
    c.sampleRate = 48000;
    c.inputChannels = 2;
    c.outputChannels = 2;
    return c;
}

// The bare engine: input block straight to the output block.
class BareEngine : public BenchSupport::NullDeviceEngine {
public:
    explicit BareEngine(uint32_t frames) : NullDeviceEngine(pumpedDevice(frames)) {}

    void process(QSA::AudioDevice*, AB::AudioBlock& in, uint64_t, AB::AudioBlock& out, uint64_t) override
    {
        for (uint32_t c = 0; c < out.channelCount(); ++c)
            std::memcpy(out.channel(c), in.channel(c), out.frames() * sizeof(float));
    }
};

class CopyInstrument : public AB::IInstrument {
public:
    using AB::IInstrument::IInstrument;
    void process(uint32_t frames) override
    {
        ++blocks;
        for (uint32_t b = 0; b < outputBlocks().blockCount() && b < inputBlocks().blockCount(); ++b) {
            AB::AudioBlock& out = outputBlocks().block(b);
            AB::AudioBlock& in = inputBlocks().block(b);
            for (uint32_t c = 0; c < out.channelCount(); ++c) {
                float* to = out.channel(c);
                const float* from = in.channel(c);
                if (to && from) std::memcpy(to, from, frames * sizeof(float));
            }
        }
    }
    void activate() override {}
    void channelLayoutChanged() override {}
    void sampleRateChanged(uint32_t) override {}
    uint64_t blocks = 0;
};

class BenchInterface : public AB::InterfaceQSA {
public:
    explicit BenchInterface(uint32_t frames) : InterfaceQSA(2, 2), m_frames(frames) {}
    ~BenchInterface() override
    {
        if (isOpen()) close();
    }
    QSA::NullAudioDevice* device() { return m_driver->device(); }

protected:
    void createDrivers() override
    {
        auto driver = std::make_unique<QSA::NullDriver>(this, pumpedDevice(m_frames));
        m_driver = driver.get();
        addAudioDriver(std::move(driver));
    }

private:
    uint32_t m_frames;
    QSA::NullDriver* m_driver = nullptr;
};

void fillInput(QSA::NullAudioDevice& device)
{
    // A signal in the input buffers; the null device's silence would let
    // the copies run on zero pages only.
    QSA::NullDeviceConfig c = device.config();
    c.generator = [](uint32_t channel, uint64_t first, float* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) samples[i] = float((first + i + channel) % 97) * 0.01f - 0.48f;
    };
    device.setConfig(c);
}

void Bare(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    BareEngine engine(frames);
    engine.initializeDrivers();
    QSA::NullAudioDevice& device = *engine.device();
    fillInput(device);
    device.open();
    for (uint32_t c = 0; c < 2; ++c) {
        device.setOutputChannelEnabled(c, true);
        device.setInputChannelEnabled(c, true);
    }
    if (!device.start()) state.SkipWithError("the null device did not start");
    for (auto _ : state) device.pumpBlock();
    device.stop();
    device.close();
}

void Bridge(benchmark::State& state)
{
    const uint32_t frames = uint32_t(state.range(0));
    BenchInterface bridge(frames);
    auto instrument = std::make_unique<CopyInstrument>(&bridge, 1);
    CopyInstrument* copier = instrument.get();
    bridge.setInstrument(std::move(instrument));
    if (!bridge.open()) state.SkipWithError("the interface did not open");
    QSA::NullAudioDevice& device = *bridge.device();
    fillInput(device);
    if (!bridge.selectAudioDevice(&device, false) || !bridge.setSampleRate(48000) || !bridge.currentDevice().start())
        state.SkipWithError("the null device did not start");
    for (auto _ : state) device.pumpBlock();
    if (copier->blocks < uint64_t(state.iterations())) state.SkipWithError("the bridge did not process every block");
    bridge.close();
}

BENCHMARK(Bare)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(Bridge)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::initThreadFlagSlot();
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Bridge/64");
    for (const char* frames : {"64", "256", "1024"}) {
        const std::string f = frames;
        const double bridge = reporter.cpuSeconds("Bridge/" + f), bare = reporter.cpuSeconds("Bare/" + f);
        reporter.timeRatio(f + " frames: bridge / bare pass-through on the same device", "Bridge/" + f, "Bare/" + f,
                           Target::reported(), Timing::Cpu,
                           RatioReporter::timePair(bridge, bare) + ", overhead " + RatioReporter::formatTime(bridge - bare));
    }
    benchmark::Shutdown();
    return 0;
}
