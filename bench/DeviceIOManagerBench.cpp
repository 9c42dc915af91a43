// The device-I/O manager's own costs.
//
// Engine block: the manager's per-block step (the try-read of its device
// list, then every device's real-time step) with 8 devices of 200 bound
// elements each, beside the bridges' real-time steps of the same 8 devices
// called directly. Printed in ns per block, CPU time; the step may cost at
// most 1.5 times the bridges' steps.
//
// Rescan: the manager's MIDI rescan (both directions listed, the tables
// kept, every device selecting its ports again by name) with 32 ports of an
// in-process MIDI system, beside listing the same 32 ports alone. Printed
// in ms, wall time; the rescan must stay under 5 ms.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMidiPorts.h"
#include "bench/BenchSupport.h"
#include "libs/qsa/MidiSystemInProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sets two recurring jobs of the manager against bare peers that do the work underneath. One rig
// holds devices whose elements are bound to shared controls; the engine-block case and the direct
// bridge case both run on it, so the gap between them is the manager's own share. A second rig
// joins a manager to an in-process MIDI system through a small port adapter, and serves the rescan
// and plain listing cases. Each rig is built on first use and then kept. The main function
// registers the cases, runs them and looks their results up by name.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

constexpr int kDevices = 8;
constexpr int kElements = 200;
constexpr int kPorts = 32;

// Output is dropped in sendOutput, so the timings hold the work of manager and bridges but no
// device traffic.
class BenchDevice : public DeviceIOBase {
public:
    explicit BenchDevice(ControlManager* c) : DeviceIOBase(c, u"Bench", DeviceIOPort::Midi) {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
};

struct BlockRig {
    ControlManager controls;
    // Declared after the controls it points to, so it is built once they exist and destroyed
    // before they go.
    DeviceIOManager manager{&controls};
    std::vector<DeviceIOBase*> devices;

    BlockRig()
    {
        for (int i = 0; i < kElements; ++i) {
            // Letter and digit keep the names distinct: i = 27 gives "Control B1", i = 199 gives
            // "Control R7". Beyond 260 controls the digit would run past 9.
            const std::u16string name = u"Control " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                        std::u16string(1, char16_t(u'0' + i / 26));
            // True for i = 0, 8 and so on to 192, which is 25 of the 200 controls.
            if (i % 8 == 0)
                // The real-time kind the per-block step drains.
                controls.addControl(1, name, 300 + i, 4, 4, F(-16), F(16), F(0));
            else
                controls.addControl(1, name, 300 + i, 4, i % 2 ? 4 : 2, F(0), F(1), F(0));
        }
        // The factory has to be in place before the loop below asks for devices under the same
        // name.
        manager.registerFactory(u"Bench", [](ControlManager* c) { return std::make_unique<BenchDevice>(c); });
        for (int d = 0; d < kDevices; ++d) {
            DeviceIOBase* device = manager.findOrCreateDevice(u"Bench", true);
            for (int i = 0; i < kElements; ++i) {
                DeviceIOControl* element = device->addElement(std::make_unique<DeviceIOControl>(
                    DeviceIOControl::Input, u"E" + std::u16string(1, char16_t(u'0' + i % 10)) +
                                                std::u16string(1, char16_t(u'A' + i / 10)),
                    DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob, I(0), I(127), true));
                // Control ids start at 300 as above, so element i of every device is bound to
                // control i. The devices share the 200 controls, giving 1,600 bindings in all.
                device->bridge().bindAccessor(device->bridge().addAccessor(0, 300 + i), element);
            }
            devices.push_back(device);
        }
    }
};

// The library may call a benchmark function several times, to settle the iteration count and for
// repetitions. The static limits the set-up to one build and gives both engine-block cases the
// same objects.
BlockRig& blockRig()
{
    static BlockRig r;
    return r;
}

void engineBlock(benchmark::State& state)
{
    BlockRig& r = blockRig();
    for (auto _ : state) r.manager.processEngineBlock();
    // One item is one block over all eight devices, here and in the peer case, so the two rates
    // compare directly.
    state.SetItemsProcessed(state.iterations());
}

void bridgeSteps(benchmark::State& state)
{
    BlockRig& r = blockRig();
    for (auto _ : state)
        for (DeviceIOBase* device : r.devices) device->bridge().processScratch();
    state.SetItemsProcessed(state.iterations());
}

// The manager's view of an in-process MIDI system: its ports by address.
class InProcessPorts : public DeviceIOMidiPorts {
public:
    // Records the ports of both directions, each with id -1 until setPortId assigns one. The ports
    // must be plugged in before this is constructed, because find knows only those present now.
    explicit InProcessPorts(Hcy::QSA::MidiSystemInProcess& system) : m_system(system)
    {
        for (bool output : {false, true}) {
            std::vector<Hcy::QSA::MidiSystem::Port> ports;
            m_system.listPorts(output, ports);
            for (auto& p : ports) m_known.push_back(Known{p.address, -1});
        }
    }
    // Refills out with the ports of one direction, 1 being output. Each entry carries a pointer to
    // its Known record as the device handle and the id stored there, so an id set through
    // setPortId appears again in the next listing.
    void list(int32_t direction, std::vector<Entry>& out) override
    {
        out.clear();
        m_system.listPorts(direction == 1, m_ports);
        for (const auto& p : m_ports) {
            Known* k = find(p.address);
            out.push_back(Entry{k, Hcy::GP::toWideString(p.name), k->portId});
        }
    }
    void setPortId(void* device, int32_t portId) override { static_cast<Known*>(device)->portId = portId; }
    bool open(void*) override { return true; }
    void close(void*) override {}

private:
    struct Known {
        std::string address;
        int32_t portId;
    };
    Known* find(const std::string& address)
    {
        for (Known& k : m_known)
            if (k.address == address) return &k;
        return nullptr;
    }
    Hcy::QSA::MidiSystemInProcess& m_system;
    // Filled only in the constructor. The handles given out point into this vector, so growing it
    // later could leave them dangling.
    std::vector<Known> m_known;
    std::vector<Hcy::QSA::MidiSystem::Port> m_ports;
};

struct RescanRig {
    // The member order matters: the adapter refers to the system, and the manager holds plain
    // pointers to the adapter and the controls, so those must outlive it.
    Hcy::QSA::MidiSystemInProcess system;
    std::unique_ptr<InProcessPorts> ports;
    ControlManager controls;
    DeviceIOManager manager{&controls};

    RescanRig()
    {
        // Odd numbers are outputs and i / 2 pairs the ports: 4 and 5 become "Controller 2 In" and
        // "Controller 2 Out". That makes 16 ports each way.
        for (int i = 0; i < kPorts; ++i)
            system.plug(i % 2 == 1, "Controller " + std::to_string(i / 2) + (i % 2 ? " Out" : " In"));
        ports = std::make_unique<InProcessPorts>(system);
        manager.setMidiPorts(ports.get());
        manager.registerFactory(u"Bench", [](ControlManager* c) { return std::make_unique<BenchDevice>(c); });
        // The devices below select their ports by name, so the manager lists the ports first.
        manager.rescanPorts();
        // A device on every input and output.
        for (int i = 0; i < kPorts / 2; ++i) {
            DeviceIOBase* device = manager.findOrCreateDevice(u"Bench", true);
            device->selectInPortByName(Hcy::GP::toWideString("Controller " + std::to_string(i) + " In"));
            device->selectOutPortByName(Hcy::GP::toWideString("Controller " + std::to_string(i) + " Out"));
        }
    }
};

RescanRig& rescanRig()
{
    static RescanRig r;
    return r;
}

void rescan(benchmark::State& state)
{
    RescanRig& r = rescanRig();
    // No port comes or goes between passes, so this is the cost of a rescan that finds everything
    // unchanged.
    for (auto _ : state) r.manager.rescanPorts(DeviceIOPort::Midi);
}

void listOnly(benchmark::State& state)
{
    RescanRig& r = rescanRig();
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    for (auto _ : state) {
        r.system.listPorts(false, ports);
        r.system.listPorts(true, ports);
        benchmark::DoNotOptimize(ports.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // These names are also the keys of the summary below, so a renamed case has to be renamed
    // there too.
    benchmark::RegisterBenchmark("EngineBlock/8Devices200Elements", engineBlock)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Baseline/BridgeSteps8Devices", bridgeSteps)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Rescan/32MidiPorts", rescan)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Baseline/ListPorts32", listOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "EngineBlock/8Devices200Elements");
    reporter.timeRatio("engine block, 8 devices of 200 elements / their bridges' steps called directly",
                       "EngineBlock/8Devices200Elements", "Baseline/BridgeSteps8Devices", Target::atMost(1.5),
                       Timing::Cpu);
    reporter.timeRatio("MIDI rescan of 32 ports / listing them alone", "Rescan/32MidiPorts", "Baseline/ListPorts32",
                       Target::reported(), Timing::Wall);
    reporter.ratio("MIDI rescan of 32 ports, ms (wall)", reporter.seconds("Rescan/32MidiPorts") * 1000.0,
                   Target::below(5.0), Timing::Wall, " ms");
    benchmark::Shutdown();
    return 0;
}
