// Loading and saving a controller mapping as the settings hold it: one
// generic MIDI device with 1,000 bindings (control changes and notes on
// every channel, each bound to a control of its own), as Base64 text.
//
// Load: readMappingBlob of the text into a cleared manager (the Base64
// decoded, the tree read, the device made with its elements and bindings),
// beside decoding the same text and reading every word of its bytes through
// the same big-endian stream without building anything. Save:
// writeMappingBlob of that device, beside writing as many words through the
// stream into a memory storage and encoding them as Base64. Wall time in
// ms; each may cost at most 10 times its peer.

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/Storage.h"
#include "libs/xml/XmlDocument.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The case names and the summary texts in main spell out 1,000 on their own, so a change here has
// to be carried over to them. Below 2,048 each index gets its own pair of channel and number.
constexpr int kBindings = 1000;
constexpr int32_t kFirstControl = 300;

// The manager holds the address of controls, so controls is declared first: members are built in
// this order and destroyed in reverse. All four cases share one rig; text is the input of the
// load, and bytes is its decoded form, whose length sets the work of the save's baseline.
struct MappingRig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    Hcy::GP::String text;
    std::vector<uint8_t> bytes;

    MappingRig()
    {
        // The ids run from 300 to 1299, one control for each binding; odd and even indices differ
        // in one addControl argument, so the controls are not all alike.
        for (int i = 0; i < kBindings; ++i) {
            const int32_t id = kFirstControl + i;
            controls.addControl(1, u"Control " + Hcy::GP::toWideString(std::to_string(i)), id, 4, i % 2 ? 4 : 2,
                                ControlValue::fromFloat(0), ControlValue::fromFloat(1), ControlValue::fromFloat(0));
            controls.addToCategory(u"Bench", id);
        }
        // The factory is registered before findOrCreateDevice asks for a device of this name.
        manager.registerFactory(DeviceIOManager::kGenericMidi,
                                [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }, true);
        manager.rescanPorts();
        DeviceIOBase* device = manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
        for (int i = 0; i < kBindings; ++i) {
            // The channel changes fastest and the number moves on after 16 bindings: i = 37 gives
            // channel 5, number 2, and the last, i = 999, gives channel 7, number 62.
            const int32_t channel = i % 16;
            const int32_t number = (i / 16) % 128;
            // The condition groups as (i / 2048 || i % 3) ? ControlChange : Note. With 1,000
            // bindings the first part is 0, so multiples of 3 become notes and the rest control
            // changes.
            const Hcy::GP::String name = genericMidiElementName(
                channel, i / (16 * 128) || i % 3 ? MidiElementKind::ControlChange : MidiElementKind::Note, number);
            DeviceIOControl* element = device->findElement(DeviceIOControl::Input, name);
            // addUnknownControl is only tested for success, so the element it made is fetched by a
            // second lookup.
            if (!element && device->addUnknownControl(DeviceIOControl::Input, name, 1))
                element = device->findElement(DeviceIOControl::Input, name);
            ControlAccessor* accessor = device->bridge().addAccessor(DeviceIOControl::Input, kFirstControl + i);
            if (!element || !accessor || !device->bridge().bindAccessor(accessor, element)) std::abort();
        }
        // A rig with fewer bindings would make the times meaningless, so the run aborts. The text
        // written here is what load and decodeAndWalk read.
        if (device->bridge().bindingCount() != size_t(kBindings) || !manager.writeMappingBlob(text, 1)) std::abort();
        XmlValue(text).getBytes(bytes);
        std::printf("mapping of %d bindings: %zu bytes, %zu characters of Base64\n", kBindings, bytes.size(),
                    text.size());
    }
};

// Built on the first call. main makes that call before the benchmarks run, which keeps the set-up
// and its printed line out of the timings.
MappingRig& rig()
{
    static MappingRig r;
    return r;
}

void load(benchmark::State& state)
{
    MappingRig& r = rig();
    for (auto _ : state) {
        if (r.manager.readMappingBlob(r.text, true) != 0) state.SkipWithError("the mapping did not read whole");
        benchmark::DoNotOptimize(r.manager.devices().data());
    }
    // Checked after the timed loop: repeated reads must leave exactly one device, not one more for
    // each iteration.
    if (r.manager.devices().size() != 1 || r.manager.devices()[0]->bridge().bindingCount() != size_t(kBindings))
        state.SkipWithError("the mapping read is not the one written");
}

void decodeAndWalk(benchmark::State& state)
{
    MappingRig& r = rig();
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        XmlValue(r.text).getBytes(bytes);
        Hcy::GP::MemoryStream stream;
        stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
        int32_t sum = 0;
        // Whole 32-bit words only: 4,003 bytes give 1,000 reads and leave the last three bytes
        // unread. The sum gives the reads a result that DoNotOptimize keeps alive.
        for (size_t n = bytes.size() / 4; n > 0; --n) sum += stream.readInt32();
        benchmark::DoNotOptimize(sum);
    }
}

void save(benchmark::State& state)
{
    MappingRig& r = rig();
    // The device normally remains from the rig's constructor or from an earlier load; an empty
    // manager is refilled from the text before timing starts.
    if (r.manager.devices().empty() && r.manager.readMappingBlob(r.text, true) != 0) std::abort();
    for (auto _ : state) {
        Hcy::GP::String text;
        if (!r.manager.writeMappingBlob(text, 1)) state.SkipWithError("the mapping could not be written");
        benchmark::DoNotOptimize(text.data());
    }
}

void writeAndEncode(benchmark::State& state)
{
    MappingRig& r = rig();
    for (auto _ : state) {
        Hcy::GP::MemoryStream stream;
        stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 1024, 1024);
        stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
        // The values are just a counter, as only the number of words has to match the mapping's.
        for (size_t n = 0; n < r.bytes.size() / 4; ++n) stream.writeInt32(int32_t(n));
        Hcy::GP::String text;
        // After the last write the position equals the bytes written, four for each word, so
        // unused capacity is not encoded.
        encodeBase64(text, stream.memory().data(), int32_t(stream.memory().position()));
        benchmark::DoNotOptimize(text.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("Load/1000Bindings", load)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Baseline/DecodeAndWalk", decodeAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Save/1000Bindings", save)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Baseline/WriteAndEncode", writeAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!BenchSupport::initialize(argc, argv)) return 1;
    rig();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Load/1000Bindings");
    reporter.timeRatio("load a 1,000-binding mapping from its Base64 text / decode and walk its bytes",
                       "Load/1000Bindings", "Baseline/DecodeAndWalk", Target::atMost(10.0), Timing::Wall);
    reporter.timeRatio("save a 1,000-binding mapping as Base64 text / write and encode as many bytes",
                       "Save/1000Bindings", "Baseline/WriteAndEncode", Target::atMost(10.0), Timing::Wall);
    reporter.ratio("load of 1,000 bindings, ms (wall)", reporter.seconds("Load/1000Bindings") * 1000.0,
                   Target::reported(), Timing::Wall, " ms");
    benchmark::Shutdown();
    return 0;
}
