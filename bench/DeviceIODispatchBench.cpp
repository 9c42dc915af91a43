// Controller input through the device-I/O manager.
//
// MIDI CC: one control change through the manager's audio-thread input
// (the try-lock of its subscriptions, the message, the device's decoding
// of the CC into one of its 200 bound elements, the bridge's input) beside
// the same element's value given to DeviceIOBase::dispatchInput directly.
// ns per event, CPU time; the manager's path may cost at most 1.5 times the
// direct one. The p99 of single events, timed one by one on the steady
// clock over 100,000 events, must stay under 5 us (wall).
//
// Keys: one key press and release through the manager's keyboard messages
// to a "Generic Keyboard" device with 200 mapped combinations (name built,
// element found by name, bridge input) beside dispatchInput of the same
// element directly. ns per key, CPU time; reported.

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#include "bench/BenchSupport.h"
#include "libs/ab/MidiEvent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

constexpr int kElements = 200;
constexpr int32_t kPort = 1;

// Decodes a CC's controller number and channel into one of its elements.
class CcDevice : public DeviceIOBase {
public:
    // The base is told the MIDI port kind, the same kind Rig subscribes the device to.
    explicit CcDevice(ControlManager* c) : DeviceIOBase(c, u"Bench", DeviceIOPort::Midi) {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& message) override
    {
        // The high nibble is the message kind, 0xB0 for a control change, and the low nibble is
        // the channel. Other messages are turned down before data1 is used as a controller number.
        if ((message.status & 0xF0) != 0xB0) return false;
        // Each channel covers 128 controllers, so 0xB1 with controller 22 gives 1 * 128 + 22 =
        // element 150. The last of the 200 elements is 0xB1 with controller 71; controller 72
        // gives 200 and is refused by the bounds check below.
        const size_t index = size_t(message.status & 0x0F) * 128 + message.data1;
        if (index >= elements.size()) return false;
        // The raw 0 to 127 data byte goes on as an integer, which fits the I(0) to I(127) range
        // the elements are created with.
        return dispatchInput(elements[index], ControlValue::fromInt(message.data2));
    }
    // Pointers to elements handed to the device by addElement. The position in this list is the
    // decoding key, so they must be pushed in the order cc() numbers them.
    std::vector<DeviceIOControl*> elements;
};

// Gives distinct names for i below 260: the letter runs through 26 values, then the digit goes up.
// For example 27 gives "EB1" and 199 gives "ER7". From 260 on the digit would leave '0' to '9'.
std::u16string elementName(int i) { return u"E" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'0' + i / 26)); }

// Both devices, their elements and the controls they drive, shared by all the benchmarks here. The
// controls are declared before the manager because it is built with their address, and so they are
// also destroyed after it.
struct Rig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    CcDevice* device = nullptr;
    DeviceIO_GenericKeyboard* keyboard = nullptr;
    std::vector<uint32_t> keyWords;
    std::vector<DeviceIOControl*> keyElements;

    Rig()
    {
        // Control ids 300 to 499. The accessors of the CC elements and of the keys are both made
        // with 300 plus their index, so these ids and the ones below must stay in step.
        for (int i = 0; i < kElements; ++i)
            controls.addControl(1, u"Control " + elementName(i), 300 + i, 4, 4, F(0), F(1), F(0));
        // The factories are registered before the devices are asked for by name. The static_casts
        // below are unchecked and rely on each name's factory making exactly that type.
        manager.registerFactory(u"Bench", [](ControlManager* c) { return std::make_unique<CcDevice>(c); });
        manager.registerFactory(DeviceIOManager::kGenericKeyboard,
                                [](ControlManager* c) { return std::make_unique<DeviceIO_GenericKeyboard>(c); });
        manager.rescanPorts(DeviceIOPort::Keyboard);
        device = static_cast<CcDevice*>(manager.findOrCreateDevice(u"Bench", true));
        DeviceIOPort port;
        port.kind = DeviceIOPort::Midi;
        port.portId = kPort;
        // kPort is also written into each event by cc(), so the events arrive on the port this
        // subscription names.
        manager.subscribeInput(device, port);
        for (int i = 0; i < kElements; ++i) {
            DeviceIOControl* element = device->addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Input, elementName(i), DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob,
                I(0), I(127), true));
            // Element i drives control 300 + i, so every element has an accessor of its own and
            // both CC paths end in the same bridge work.
            device->bridge().bindAccessor(device->bridge().addAccessor(0, 300 + i), element);
            device->elements.push_back(element);
        }
        keyboard = static_cast<DeviceIO_GenericKeyboard*>(manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard));
        // 200 combinations: the letters and digits with four modifier sets.
        const char16_t keys[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        const uint32_t modifiers[] = {0, 1u << 29, (1u << 29) | (1u << 28), 1u << 30, (1u << 30) | (1u << 28), 1u << 28};
        // Each full modifier set gives 36 keys, so five sets make 180 and the sixth adds the last
        // 20, A to T. The limit of 36 also leaves out the terminating zero of keys.
        for (uint32_t m : modifiers) {
            for (int k = 0; k < 36 && int(keyWords.size()) < kElements; ++k) {
                // The character sits in the low bits and the modifiers in bits 28 to 30, so the
                // two combine without overlapping.
                const uint32_t word = keys[k] | m;
                Hcy::GP::String name;
                // The name is built from the key and the modifiers taken back out of the word.
                // Elements are found by this name, so it must be formed just as for a key message.
                DeviceIO_GenericKeyboard::keyName(name, int32_t(keys[k]), DeviceIOManager::modifiersOf(word));
                keyboard->addUnknownControl(DeviceIOControl::Input, name, 0);
                DeviceIOControl* element = keyboard->findElement(DeviceIOControl::Input, name);
                // keyWords.size() is still this key's index here. Pushing the word first would
                // shift every accessor by one control.
                keyboard->bridge().bindAccessor(keyboard->bridge().addAccessor(0, 300 + int(keyWords.size())), element);
                // keyWords and keyElements grow together, so one index means the same key in
                // managerKeys and directKeys.
                keyWords.push_back(word);
                keyElements.push_back(element);
            }
        }
        // Input is switched on only after all elements are bound.
        manager.setInputActive(true);
        device->setDeckAssignment(DeviceIOBase::DeckA);
        keyboard->setDeckAssignment(DeviceIOBase::DeckA);
    }
};

Rig& rig()
{
    // Built on the first call, which each benchmark makes before its timed loop, so the setup is
    // not part of any measurement.
    static Rig r;
    return r;
}

// The inverse of CcDevice::handleInput: 150 becomes status 0xB1 and controller 22. The channel has
// four bits, so i must stay below 2048.
Hcy::AB::MidiEvent cc(int i, int value)
{
    Hcy::AB::MidiEvent event;
    event.port = kPort;
    event.message[0] = uint8_t(0xB0 | (i / 128));
    event.message[1] = uint8_t(i % 128);
    event.message[2] = uint8_t(value);
    return event;
}

void managerCc(benchmark::State& state)
{
    Rig& r = rig();
    int i = 0;
    for (auto _ : state) {
        // Building the event is part of the time measured here; directCc has no such step.
        benchmark::DoNotOptimize(r.manager.onMidiIn(cc(i, i & 127)));
        // 7 and 200 share no factor, so the walk visits all 200 elements before repeating one, and
        // neighbouring events do not hit neighbouring elements. directCc walks in the same order.
        i = (i + 7) % kElements;
    }
    state.SetItemsProcessed(state.iterations());
}

void directCc(benchmark::State& state)
{
    Rig& r = rig();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.device->dispatchInput(r.device->elements[size_t(i)], ControlValue::fromInt(i & 127)));
        i = (i + 7) % kElements;
    }
    state.SetItemsProcessed(state.iterations());
}

// Single events timed one by one: the p99 in ns as a counter.
void managerCcP99(benchmark::State& state)
{
    Rig& r = rig();
    // Sized before the loop, so the samples are stored without allocating between events.
    std::vector<double> ns(100000);
    for (auto _ : state) {
        for (size_t n = 0; n < ns.size(); ++n) {
            // Made before the clock is read, so a sample holds only the manager's call and the
            // cost of the clock itself.
            const Hcy::AB::MidiEvent event = cc(int(n * 7 % kElements), int(n & 127));
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(r.manager.onMidiIn(event));
            ns[n] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
        // Only the sample of rank 99,000 of 100,000 has to be in its sorted place, so a full sort
        // is not needed. The reordering does no harm, as the next iteration overwrites every slot.
        std::nth_element(ns.begin(), ns.begin() + ptrdiff_t(ns.size() * 99 / 100), ns.end());
        // Each iteration sets the counter again, so the value reported is that of the last one.
        state.counters["p99ns"] = ns[ns.size() * 99 / 100];
    }
}

void managerKeys(benchmark::State& state)
{
    Rig& r = rig();
    size_t i = 0;
    for (auto _ : state) {
        // One iteration, and so one item, is a press and its release. Each key is up again before
        // the next one goes down.
        benchmark::DoNotOptimize(r.manager.handleKey(true, r.keyWords[i], true));
        benchmark::DoNotOptimize(r.manager.handleKey(false, r.keyWords[i], false));
        i = (i + 1) % r.keyWords.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void directKeys(benchmark::State& state)
{
    Rig& r = rig();
    size_t i = 0;
    for (auto _ : state) {
        // 1 and then 0 give the element the two values of a press and release, without building or
        // looking up a name.
        benchmark::DoNotOptimize(r.keyboard->dispatchInput(r.keyElements[i], ControlValue::fromInt(1)));
        benchmark::DoNotOptimize(r.keyboard->dispatchInput(r.keyElements[i], ControlValue::fromInt(0)));
        i = (i + 1) % r.keyElements.size();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("MidiCc/Manager200Elements", managerCc)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Baseline/DispatchInputDirect", directCc)->Unit(benchmark::kNanosecond);
    // One iteration already times 100,000 events, so the count is fixed at three instead of being
    // left to the library.
    benchmark::RegisterBenchmark("MidiCc/ManagerSingleEvents", managerCcP99)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Keys/GenericKeyboard200Keys", managerKeys)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Baseline/KeyDispatchInputDirect", directKeys)->Unit(benchmark::kNanosecond);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "MidiCc/Manager200Elements");
    reporter.timeRatio("MIDI CC through the manager to a device of 200 bound elements / dispatchInput directly",
                       "MidiCc/Manager200Elements", "Baseline/DispatchInputDirect", Target::atMost(1.5), Timing::Cpu);
    // The counter is in nanoseconds and the target in microseconds: 4200 becomes 4.2. The names
    // given to the reporter must match the registered ones exactly.
    reporter.ratio("MIDI CC through the manager, p99 of single events, us (wall)",
                   reporter.counter("MidiCc/ManagerSingleEvents", "p99ns") / 1000.0, Target::below(5.0), Timing::Wall,
                   " us");
    reporter.timeRatio("key press and release through the keyboard device of 200 keys / dispatchInput directly",
                       "Keys/GenericKeyboard200Keys", "Baseline/KeyDispatchInputDirect", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
