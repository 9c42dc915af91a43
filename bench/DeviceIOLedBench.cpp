// Built-in controller modes at work on the GUI tick.
//
// LED tick: four devices with 200 LEDs each, 50 of them blinking at period
// 1 (so every blinking LED takes a step, and sends, on every tick: 200
// sends per tick in all). Peer: the same 200 plain sendOutput calls of the
// same devices. Two kinds of device: MIDI controller models (the descriptor
// base: each value encoded as a note and routed through the device
// manager's MIDI output), on which the target is judged (within 2x), and a
// device whose sendOutput only writes a ring, where the tick's own cost
// shows whole (reported). A tick that allocates fails the case.
//
// Group switch: enabling and disabling a group of 500 single-slot accessor
// entries beside setting the same 500 accessors active and inactive
// directly, and a group of 5000 beside it (linear: 10x). Reported.
//
// CPU time, µs per iteration.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIODynamicOutput.h"
#include "Base/DeviceIO/DeviceIOFixedMapping.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_MIDIBase.h"
#include "libs/ab/MidiEvent.h"
#include "bench/BenchSupport.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// One tick over all devices sends kDevices * kBlinking = 200 values, the number the send checks
// multiply by. kLeds must stay a multiple of kBlinking for the blinking LEDs to be spread evenly.
constexpr int kDevices = 4;
constexpr int kLeds = 200;
constexpr int kBlinking = 50;
constexpr int kEntries = 500;

// Sends into a fixed ring, as a device's send queue would take them.
class BenchDevice : public DeviceIOBase {
public:
    explicit BenchDevice(ControlManager* c) : DeviceIOBase(c, u"Bench") {}
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override
    {
        // Field by field: a whole-record copy through the stack stalls on
        // the partly written value.
        Item& item = ring[count++ & 255];
        item.element = &element;
        item.value.type = value.type;
        item.value.payload = value.payload;
        item.value.flag = value.flag;
    }
    struct Item {
        DeviceIOControl* element;
        ControlValue value;
    };
    Item ring[256];
    // Total sends since construction, warm-up included. ringSent() adds these up, and callers
    // compare two readings.
    uint64_t count = 0;
};

// 200 LED notes on MIDI channel 1 and 2.
class MidiPads : public DeviceIO_MIDIBase {
public:
    explicit MidiPads(ControlManager* c, const Hcy::GP::String& type) : DeviceIO_MIDIBase(c, type)
    {
        // The LED number is split into channel and note, since a note number ends at 127: LED 150
        // becomes channel index 1, note 22. The ids run from 1 to 200.
        for (int i = 0; i < kLeds; ++i)
            addOutControl(DeviceIOMidiControl(uintptr_t(i + 1), u"Led " + Hcy::GP::toWideString(std::to_string(i)), 0x10,
                                              MidiMessageEntry(createMidiMessageNote(uint8_t(i / 128), uint8_t(i % 128)))));
        // Comes after the loop because the controls must all be declared before elements are built
        // from them.
        buildControls();
    }
};

// Joins one device to the blinking logic in the same way for both kinds of device, so that their
// ticks differ only in what sendOutput costs. The device is not owned and must outlive this
// object.
struct LedDevice {
    DeviceIOBase* device;
    DeviceIODynamicOutputManager leds{1};
    std::vector<DeviceIOControl*> elements;

    explicit LedDevice(DeviceIOBase* d) : device(d)
    {
        for (int i = 0; i < kLeds; ++i) {
            // Only missing outputs are added. This lets the same constructor take a BenchDevice,
            // which declares none of its own, and a MidiPads, which declares its LEDs itself.
            if (!d->element(DeviceIOControl::Output, i)) {
                const std::u16string name = u"Led " + Hcy::GP::toWideString(std::to_string(i));
                d->addElement(std::make_unique<DeviceIOControl>(DeviceIOControl::Output, name,
                                                                DeviceIOControl::SupportsButton, I(0), I(127), false));
            }
            // Fetched by output index, so elements[i] is LED i whether it was there before or was
            // added just now.
            elements.push_back(d->element(DeviceIOControl::Output, i));
            leds.addLED(elements.back());
        }
        // The callback leads to the same sendOutput that the plain-send benchmarks call directly,
        // so the ratio shows what the tick adds. It keeps the raw device pointer.
        leds.setSendCallback([d](DeviceIOControl* c, const ControlValue& v) { d->sendOutput(*c, v); });
        // The callback is in place before the first value goes in. Only these 50 LEDs are given a
        // value; the other 150 are registered but left alone.
        for (int i = 0; i < kBlinking; ++i) leds.onOutput(blinking(i), I(127), 0);
    }
    // Spreads the blinking LEDs over the whole list with a step of 200 / 50 = 4: 0, 4, 8 up to
    // 196. i must stay below kBlinking, as 50 would already index one past the end.
    DeviceIOControl* blinking(int i) const { return elements[size_t(i * (kLeds / kBlinking))]; }
};

// Declaration order matters: the controls and manager come first and the ring devices come before
// the LedDevices that point to them, so destruction runs from users to owners. The MIDI devices
// are obtained from the manager and held here only by pointer.
struct LedRig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    std::vector<std::unique_ptr<BenchDevice>> ringDevices;
    std::vector<std::unique_ptr<LedDevice>> ring;
    std::vector<std::unique_ptr<LedDevice>> midi;
    uint64_t midiSent = 0;

    LedRig()
    {
        DeviceIOManager::Outputs outputs;
        // Ends the MIDI path in a counter, so no real port is involved and midiSent tells how many
        // events came all the way through the manager. It captures this, so the rig must stay
        // where it was built.
        outputs.midi = [this](const Hcy::AB::MidiEvent&) {
            ++midiSent;
            return true;
        };
        manager.setOutputs(outputs);
        manager.rescanPorts();
        for (int i = 0; i < kDevices; ++i) {
            ringDevices.push_back(std::make_unique<BenchDevice>(&controls));
            ring.push_back(std::make_unique<LedDevice>(ringDevices.back().get()));
            // Each device needs a type name of its own, because findOrCreateDevice looks up by
            // name and would otherwise hand back the first device again.
            const Hcy::GP::String type = u"Bench Pads " + Hcy::GP::toWideString(std::to_string(i));
            // The name is captured by value, since the factory is kept by the manager after this
            // loop variable is gone.
            manager.registerFactory(type, [type](ControlManager* c) { return std::make_unique<MidiPads>(c, type); });
            DeviceIOBase* pads = manager.findOrCreateDevice(type);
            // Gives the device an output port, so that its sends are routed to the counting output
            // above. tickAll and sendAll fail their case if events do not get there.
            pads->selectOutPort(manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::Out).portId);
            midi.push_back(std::make_unique<LedDevice>(pads));
        }
        // These warm-up ticks also raise the send counters, which is why the benchmarks compare
        // differences and not totals.
        for (int i = 0; i < 4; ++i) {
            for (auto& d : ring) d->leds.tick(); // the tick lists grow to their size
            for (auto& d : midi) d->leds.tick();
        }
    }
};

LedRig& ledRig()
{
    static LedRig r;
    return r;
}

void countAllocations() { TestSupport::AllocationCounter::markThisThread(); }

void reportAllocations(benchmark::State& state)
{
    // Counting stops before the message is built, so the strings made for the error are not
    // counted themselves.
    const uint64_t made = TestSupport::AllocationCounter::unmarkThisThread().allocations;
    if (made) state.SkipWithError(("allocated " + std::to_string(made) + " times while running").c_str());
}

// sent is a reference so that the second reading sees the live counter; passed by value, the
// difference would always be zero. The ring devices have no single counter to refer to, so
// ledTickRing does its own check.
void tickAll(benchmark::State& state, std::vector<std::unique_ptr<LedDevice>>& devices, const uint64_t& sent)
{
    const uint64_t before = sent;
    countAllocations();
    for (auto _ : state)
        for (auto& d : devices) d->leds.tick();
    reportAllocations(state);
    // Ten iterations must give 10 * 4 * 50 = 2000 sends. A tick that skipped LEDs would look fast,
    // so a wrong number fails the case instead of giving a time.
    if ((sent - before) != uint64_t(state.iterations()) * kDevices * kBlinking)
        state.SkipWithError("a tick did not send every blinking LED");
}

void sendAll(benchmark::State& state, std::vector<std::unique_ptr<LedDevice>>& devices, const uint64_t& sent)
{
    const uint64_t before = sent;
    int32_t phase = 0;
    countAllocations();
    for (auto _ : state) {
        // Flips between 127 and 0, so each LED gets a different value from the one sent in the
        // iteration before, as a blinking LED would.
        phase ^= 127;
        for (auto& d : devices)
            for (int i = 0; i < kBlinking; ++i) d->device->sendOutput(*d->blinking(i), I(phase));
    }
    reportAllocations(state);
    if ((sent - before) != uint64_t(state.iterations()) * kDevices * kBlinking)
        state.SkipWithError("not every value was sent");
}

uint64_t ringSent()
{
    uint64_t n = 0;
    for (auto& d : ledRig().ringDevices) n += d->count;
    return n;
}

// ledRig() is called for the arguments, so the rig is built and warmed before tickAll starts to
// count allocations.
void ledTickMidi(benchmark::State& state) { tickAll(state, ledRig().midi, ledRig().midiSent); }
void plainSendsMidi(benchmark::State& state) { sendAll(state, ledRig().midi, ledRig().midiSent); }
void ledTickRing(benchmark::State& state)
{
    // The rig is fetched before counting starts, so its construction is not charged to the ticks.
    LedRig& r = ledRig();
    // The ring devices count their own sends.
    const uint64_t before = ringSent();
    countAllocations();
    for (auto _ : state)
        for (auto& d : r.ring) d->leds.tick();
    reportAllocations(state);
    if (ringSent() - before != uint64_t(state.iterations()) * kDevices * kBlinking)
        state.SkipWithError("a tick did not send every blinking LED");
}
void plainSendsRing(benchmark::State& state)
{
    LedRig& r = ledRig();
    int32_t phase = 0;
    countAllocations();
    for (auto _ : state) {
        phase ^= 127;
        // Same devices, same LEDs and same order as the tick's blinking set, without the step
        // logic around the sends.
        for (auto& d : r.ring)
            for (int i = 0; i < kBlinking; ++i) d->device->sendOutput(*d->blinking(i), I(phase));
    }
    reportAllocations(state);
}

// ---- group switch ----

struct GroupRig {
    // The device is built with the address of the controls, and the mapping is attached to the
    // device's bridge, so these three members must stay in this order.
    ControlManager controls;
    BenchDevice device{&controls};
    DeviceIOFixedMappingManager fixed;
    // Pointers to the accessors made for the entries, in entry order, so that setActiveDirect can
    // reach them without going through the group.
    std::vector<ControlAccessorBase*> accessors;
    int entries;

    explicit GroupRig(int count) : entries(count)
    {
        controls.addControl(1, u"Pad", 300, 16, 2, I(0), I(1), I(0));
        // The bridge is attached before any entry is added.
        fixed.attach(&device.bridge(), false);
        for (int i = 0; i < count; ++i) {
            const std::u16string name = u"Pad " + Hcy::GP::toWideString(std::to_string(i));
            DeviceIOControl* pad = device.addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Input, name, DeviceIOControl::SupportsButton, I(0), I(127), false));
            // All entries go into group 1, the number switchGroup enables and disables. The
            // targets wrap around 16 slots, so entry 37 drives slot 5 and many pads share a slot.
            auto list = fixed.addAccessorEntry(1, pad, DeviceIOFixedMappingTarget::control(300, i % 16),
                                               int32_t(InteractionHold));
            // Each entry should add one accessor to the list. switchGroup compares the total with
            // the number of entries.
            DeviceIOFixedMappingManager::appendAccessors(accessors, list);
        }
    }
};

// Two rigs, each built when first asked for. Any count other than kEntries gets the rig of 5000,
// whatever the number, so a third size would need a static of its own.
GroupRig& groupRig(int count = kEntries)
{
    static GroupRig small(kEntries);
    if (count == kEntries) return small;
    static GroupRig large(kEntries * 10);
    return large;
}

void switchGroup(benchmark::State& state, GroupRig& r)
{
    countAllocations();
    for (auto _ : state) {
        // One iteration is an enable and a disable, so the group is off again at the end and each
        // pass starts from the same state with real work to do.
        r.fixed.setGroupEnabled(1, true, false, false);
        r.fixed.setGroupEnabled(1, false, false, false);
    }
    reportAllocations(state);
    // The ratio to the direct calls is only fair if both sides touch the same number of accessors,
    // so a different total fails the case.
    if (r.accessors.size() != size_t(r.entries)) state.SkipWithError("not every entry was declared");
}

void groupSwitch(benchmark::State& state) { switchGroup(state, groupRig()); }
// Ten times the entries: a linear switch takes ten times as long.
void groupSwitchLarge(benchmark::State& state) { switchGroup(state, groupRig(kEntries * 10)); }

// Declared ahead so that the two wrappers can stand before the body.
void setActiveDirect(benchmark::State& state, GroupRig& r);
void accessorsDirect(benchmark::State& state) { setActiveDirect(state, groupRig()); }
void accessorsDirectLarge(benchmark::State& state) { setActiveDirect(state, groupRig(kEntries * 10)); }

void setActiveDirect(benchmark::State& state, GroupRig& r)
{
    for (auto _ : state) {
        // A full pass on and then a full pass off, in the order of switchGroup's enable and
        // disable. Switching each accessor on and off in turn would touch memory in another
        // pattern.
        for (ControlAccessorBase* a : r.accessors) a->setActive(true);
        for (ControlAccessorBase* a : r.accessors) a->setActive(false);
        // Makes the compiler treat the written states as observed, so it cannot drop the stores of
        // a pass.
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("LedTick/4x200Blinking50Midi", ledTickMidi)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/PlainSends200Midi", plainSendsMidi)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LedTick/4x200Blinking50Ring", ledTickRing)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/PlainSends200Ring", plainSendsRing)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GroupSwitch/500Entries", groupSwitch)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/SetActive500", accessorsDirect)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GroupSwitch/5000Entries", groupSwitchLarge)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/SetActive5000", accessorsDirectLarge)->Unit(benchmark::kMicrosecond);
    // The benchmarks are registered by now, and a failed start ends the program with 1 before
    // anything runs.
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "LedTick/4x200Blinking50Midi");
    // The only ratio here with a limit; the others are reported without one. The names must match
    // the registered ones exactly.
    reporter.timeRatio("LED tick, 4 MIDI models x 200 LEDs, 50 blinking / the same 200 plain sendOutput calls",
                       "LedTick/4x200Blinking50Midi", "Baseline/PlainSends200Midi", Target::atMost(2.0), Timing::Cpu);
    reporter.timeRatio("LED tick, 4 ring devices x 200 LEDs, 50 blinking / the same 200 plain sendOutput calls",
                       "LedTick/4x200Blinking50Ring", "Baseline/PlainSends200Ring", Target::reported(), Timing::Cpu);
    reporter.timeRatio("enable + disable a group of 500 entries / setActive on the 500 accessors directly",
                       "GroupSwitch/500Entries", "Baseline/SetActive500", Target::reported(), Timing::Cpu);
    // Both sides are group switches, so this shows growth with size: about 10 means linear,
    // clearly more means the cost per entry rises.
    reporter.timeRatio("a group of 5000 entries / one of 500 (10 when the switch is linear)",
                       "GroupSwitch/5000Entries", "GroupSwitch/500Entries", Target::reported(), Timing::Cpu);
    reporter.timeRatio("enable + disable a group of 5000 entries / setActive on the 5000 accessors directly",
                       "GroupSwitch/5000Entries", "Baseline/SetActive5000", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
