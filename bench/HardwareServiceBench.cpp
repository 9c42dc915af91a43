// The maker's controllers through the hardware service, over real local
// sockets against the tests' service peer:
// - "Service/ButtonToControl": a button the service pushes ('sN') until the
//   engine control its element drives has changed: the client's receive
//   thread, the sinks, the device-I/O manager, the device and its mapping.
//   Timed one by one on the steady clock; the p99 (wall) beside
//   "Baseline/RoundTrip": one request and its reply over the same socket
//   pair (the service asking a client property, '#gI'). Target: within 3x.
// - "Service/MesaFullFlush": the four-deck controller's 192 LEDs sent whole
//   (flushLEDs(true)) beside "Baseline/RawLedMessage": the same bytes as one
//   raw message on a port of the same kind (CPU time, reported).

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/SorvaneHWL.h"
#include "bench/BenchSupport.h"
#include "libs/ipc/Port.h"
#include "tests/support/HardwareServicePeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Peer = TestSupport::HardwareServicePeer;
using namespace Hcy::HWL2;

// A four-deck controller's device: button 33 drives the bound control.
class UnitDevice : public DeviceIOBase {
public:
    // The element is handed to the base class as a unique_ptr, so `button` is only a borrowed
    // pointer. Its integer range of 0 to 1 matches the two values the benchmark pushes.
    explicit UnitDevice(ControlManager* c) : DeviceIOBase(c, u"Bench Unit", DeviceIOPort::HardwareService, 1, 2)
    {
        button = addElement(std::make_unique<DeviceIOControl>(DeviceIOControl::Input, u"Button",
                                                              DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob,
                                                              ControlValue::fromInt(0), ControlValue::fromInt(1), true));
    }
    // Does not look at the port or at which element the message names: every message with value
    // type 0 goes to the one button, and any other type is refused with false.
    bool handleInput(const DeviceIOPort&, const DeviceIOMessage& m) override
    {
        if (m.valueType != 0) return false;
        return dispatchInput(button, ControlValue::fromInt(m.value[0]));
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    DeviceIOControl* button = nullptr;
};

// The setup all four benchmarks share. The constructor returns early at the first step that fails
// and leaves `ready` false, so a benchmark must test `ready` before it touches `mesa`, `control`
// or `raw`.
struct Rig {
    std::filesystem::path folder;
    ControlManager controls;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<DeviceIOManager> manager;
    Controller* mesa = nullptr;
    Control* control = nullptr;
    std::unique_ptr<Hcy::IPC::ReceivePort> sink;
    std::unique_ptr<Hcy::IPC::SendPort> raw;
    // Lent to `sink` for receiving. The destructor stops and closes the port in its body, while
    // this array still exists.
    uint8_t sinkBuffer[4096] = {};
    bool ready = false;

    Rig()
    {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/sorvane-hwl-bench-XXXXXX";
        folder = ::mkdtemp(name);
        Hcy::IPC::setRuntimeFolder((folder / "run").string());
        // Starts at 0 in a range of 0 to 1, so the first pushed press (1) is a real change. The id
        // 300 is the one the accessor is bound to further down.
        controls.addControl(1, u"Bench Button", 300, 4, 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1),
                            ControlValue::fromFloat(0));
        control = controls.control(300);
        peer = std::make_unique<Peer>(0x10400);
        if (!peer->start()) return;
        manager = std::make_unique<DeviceIOManager>(&controls);
        manager->registerFactory(u"Bench Unit", [](ControlManager* c) { return std::make_unique<UnitDevice>(c); });
        manager->setHwl(std::make_unique<SorvaneHWL>());
        manager->setInputActive(true);
        // Nothing is pushed to client 1 until the peer has seen it connect back.
        if (!waitFor([&] { return peer->connectedBack(1); })) return;
        peer->pushTo(1, Peer::message(code("DN"), {kTrue}));
        peer->pushTo(1, Peer::message(code("CN"), {kTrue}));
        // The condition runs tick() itself on each poll, since nothing else in the rig does. The
        // timed loops never tick, so a button has to reach its control without it.
        if (!waitFor([&] {
                manager->tick();
                return !manager->ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
            }))
            return;
        // The cast holds because the factory registered above under this same name makes a
        // UnitDevice.
        auto* device = static_cast<UnitDevice*>(manager->findOrCreateDevice(u"Bench Unit"));
        if (!device) return;
        device->bridge().bindAccessor(device->bridge().addAccessor(0, 300), device->button);
        device->setDeckAssignment(DeviceIOBase::DeckA);
        std::vector<Controller*> units;
        manager->hwl()->listControllers(units);
        if (units.empty()) return;
        // Borrowed from the manager's hardware layer, so it must not be used once the manager is
        // gone.
        mesa = units[0];
        // A port of the same kind for the raw peer of the LED flush.
        sink = std::make_unique<Hcy::IPC::ReceivePort>("BenchRawLeds");
        if (!sink->create(sinkBuffer, sizeof sinkBuffer)) return;
        // Ignores the bytes and returns at once, which leaves the raw baseline with little more
        // than the cost of the message itself.
        sink->start([](uint32_t, const void**, uint32_t*) { return 0; });
        raw = std::make_unique<Hcy::IPC::SendPort>("BenchRawLeds");
        // The last step decides: `ready` becomes true only if this connection stands.
        ready = raw->connect([] {});
    }
    ~Rig()
    {
        // The manager goes first, while the peer it talks to and the controls it points at are
        // still alive.
        manager.reset();
        peer.reset();
        if (sink) {
            sink->stop();
            sink->close();
        }
        raw.reset();
        std::error_code e;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder, e);
        Hcy::IPC::setRuntimeFolder({});
    }
    // Tests the condition before the clock, so one that already holds costs no sleep. Otherwise it
    // polls about every millisecond and gives up after 10 seconds.
    template <class Condition>
    static bool waitFor(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Built on first use and kept until exit. A setup that failed is not tried again, so every
// benchmark that asks for it then skips.
Rig& rig()
{
    static Rig r;
    return r;
}

Peer::Bytes button(uint8_t value)
{
    return Peer::message(code("sN"), {0, 0, 1, 33, value});
}

void buttonToControl(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the service rig did not come up");
        return;
    }
    std::vector<double> ns;
    uint8_t value = 0;
    for (auto _ : state) {
        ns.clear();
        for (int n = 0; n < 2000; ++n) {
            // Flipping makes each push a change; a repeated value would end the wait at once.
            // After 2,000 flips the control is back at 0, where a repeated run expects it.
            value ^= 1;
            const float target = value ? 1.0f : 0.0f;
            const auto start = std::chrono::steady_clock::now();
            r.peer->pushTo(1, button(value));
            // Spins without sleeping, so no timer granularity enters the sample. The exact
            // comparison works because 0 and 1 have exact floating-point forms.
            while (r.control->currentValue(0).toDouble() != target) {
                // A press that never arrives is not dropped: it counts as a sample of about 2
                // seconds.
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) break;
            }
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
        }
        // Only the one rank is needed, so a full sort is spared. With 2,000 samples the index is
        // 2000 * 99 / 100 = 1980, the smallest of the 20 slowest; up to 19 timeouts leave it
        // unmoved.
        std::nth_element(ns.begin(), ns.begin() + ptrdiff_t(ns.size() * 99 / 100), ns.end());
        state.counters["p99ns"] = ns[ns.size() * 99 / 100];
    }
}

// Takes the same number of samples and the same rank as buttonToControl, so the two p99 values can
// be divided by each other.
void roundTrip(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the service rig did not come up");
        return;
    }
    std::vector<double> ns;
    Peer::Bytes reply;
    for (auto _ : state) {
        ns.clear();
        for (int n = 0; n < 2000; ++n) {
            const auto start = std::chrono::steady_clock::now();
            r.peer->push(Peer::message(code("#gI"), {0, 0}), &reply, 4, 1);
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
        }
        std::nth_element(ns.begin(), ns.begin() + ptrdiff_t(ns.size() * 99 / 100), ns.end());
        state.counters["p99ns"] = ns[ns.size() * 99 / 100];
    }
}

void mesaFlush(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the service rig did not come up");
        return;
    }
    for (auto _ : state) r.mesa->flushLEDs(true);
}

void rawLeds(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("the service rig did not come up");
        return;
    }
    // 4 + 4 + 192 = 200 bytes. The fill value does not matter, as the sink never reads it.
    std::vector<uint8_t> bytes(4 + 4 + 192, 0x11);
    for (auto _ : state) benchmark::DoNotOptimize(r.raw->sendMessage(bytes.data(), uint32_t(bytes.size())));
}

} // namespace

int main(int argc, char** argv)
{
    // One iteration is enough for the two latency benchmarks, as each loops 2,000 times inside it.
    // The reporter looks the results up by these names, so a renamed benchmark must be renamed
    // below too.
    benchmark::RegisterBenchmark("Service/ButtonToControl", buttonToControl)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("Baseline/RoundTrip", roundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("Service/MesaFullFlush", mesaFlush)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/RawLedMessage", rawLeds)->Unit(benchmark::kMicrosecond);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Service/ButtonToControl");
    const double button99 = reporter.counter("Service/ButtonToControl", "p99ns");
    const double trip99 = reporter.counter("Baseline/RoundTrip", "p99ns");
    reporter.ratio("a service button to its control change, p99 / one round trip's p99 over the same sockets (wall)",
                   trip99 > 0 ? button99 / trip99 : 0.0, Target::atMost(3.0), Timing::Wall);
    // The counter is in nanoseconds: 85,000 would print as 85 us.
    reporter.ratio("a service button to its control change, p99, us (wall)", button99 / 1000.0, Target::reported(),
                   Timing::Wall, " us");
    reporter.timeRatio("the four-deck controller's 192 LEDs flushed whole / the same bytes as one raw message",
                       "Service/MesaFullFlush", "Baseline/RawLedMessage", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    // A missed target shows only in the printed report; the exit code is 1 only when
    // initialization fails.
    return 0;
}
