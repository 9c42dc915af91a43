// The generic MIDI device.
//
// Decode: one control change through the device's input (its history, the
// pair lookup of the previous message's code, the single element's table,
// and the element's value into DeviceIOBase::dispatchInput with nothing
// bound) beside a bare lookup of the same message id in a sorted array of
// the device's 4,112 input ids (std::lower_bound). ns per message, CPU
// time; the device may cost at most 3 times the bare lookup.
//
// Attach: a device made with its 8,224 standard elements beside building
// the same 8,224 names with genericMidiElementName alone. ms per device,
// CPU time; reported.

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Rig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    DeviceIO_GenericMIDI* device = nullptr;
    std::vector<int32_t> ids;
    Rig()
    {
        manager.registerFactories({{DeviceIOManager::kGenericMidi, [](ControlManager* c) {
                                        return std::make_unique<DeviceIO_GenericMIDI>(c);
                                    }}});
        manager.rescanPorts();
        device = static_cast<DeviceIO_GenericMIDI*>(manager.findOrCreateDevice(DeviceIOManager::kGenericMidi));
        manager.setInputActive(true);
        for (int32_t channel = 0; channel < 16; ++channel) {
            for (int32_t n = 0; n < 128; ++n) {
                ids.push_back((0xB0 | channel) << 8 | n);
                ids.push_back((0x90 | channel) << 8 | n);
            }
            ids.push_back((0xE0 | channel) << 8);
        }
        std::sort(ids.begin(), ids.end());
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

DeviceIOMessage ccMessage(int32_t i)
{
    DeviceIOMessage m;
    m.kind = DeviceIOPort::Midi;
    m.status = uint8_t(0xB0 | (i & 0x0F));
    m.data1 = uint8_t((i * 7) & 0x7F);
    m.data2 = uint8_t(i & 0x7F);
    return m;
}

void deviceDecode(benchmark::State& state)
{
    Rig& r = rig();
    const DeviceIOPort port;
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.device->handleInput(port, ccMessage(i)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void sortedLookup(benchmark::State& state)
{
    Rig& r = rig();
    int32_t i = 0;
    for (auto _ : state) {
        const DeviceIOMessage m = ccMessage(i);
        const int32_t id = int32_t(m.status) << 8 | m.data1;
        benchmark::DoNotOptimize(std::lower_bound(r.ids.begin(), r.ids.end(), id));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void attachDevice(benchmark::State& state)
{
    ControlManager controls;
    DeviceIOManager manager{&controls};
    for (auto _ : state) {
        DeviceIO_GenericMIDI device(&controls);
        benchmark::DoNotOptimize(device.attach(&manager, true, 0));
        state.PauseTiming();
        device.clearControls();
        state.ResumeTiming();
    }
}

void namesAlone(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<Hcy::GP::String> names;
        names.reserve(8224);
        for (int direction = 0; direction < 2; ++direction)
            for (int32_t channel = 0; channel < 16; ++channel) {
                for (int32_t n = 0; n < 128; ++n) names.push_back(genericMidiElementName(channel, MidiElementKind::ControlChange, n));
                for (int32_t n = 0; n < 128; ++n) names.push_back(genericMidiElementName(channel, MidiElementKind::Note, n));
                names.push_back(genericMidiElementName(channel, MidiElementKind::PitchBend));
            }
        benchmark::DoNotOptimize(names.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("GenericMidi/DecodeCc", deviceDecode)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Baseline/SortedIdLookup", sortedLookup)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("GenericMidi/Attach8224", attachDevice)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Baseline/Names8224", namesAlone)->Unit(benchmark::kMillisecond);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "GenericMidi/DecodeCc");
    reporter.timeRatio("generic MIDI decode of a CC to its element / a sorted-array lookup of its id",
                       "GenericMidi/DecodeCc", "Baseline/SortedIdLookup", Target::atMost(3.0), Timing::Cpu);
    reporter.timeRatio("generic MIDI device attach with 8,224 elements / their names built alone",
                       "GenericMidi/Attach8224", "Baseline/Names8224", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
