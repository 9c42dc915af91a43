// A controller device's mapping layer at work.
//
// Output: the GUI tick's scan of a device with 200 bound output accessors
// (LEDs on switches, fader and meter values on rings), which computes what
// each element should show and sends what changed, then clears the output
// bits of what was sent. Two loads: every control changed since the last
// tick, and nothing changed. Baseline: a hand-written refresh that reads
// each control and sends its value, with no accessor in between. Printed
// in µs per tick; a tick that allocates fails the case.
//
// Input: one controller message through the device (input-blocked check,
// the bridge's try-lock and element lookup, arming, the accessor's Direct
// mode) beside the least that does the job: the value normalised and
// written straight into the control with Control::setValue. Printed in ns
// per message. CPU time; the ratios are reported.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "bench/BenchSupport.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

constexpr int kAccessors = 200;
constexpr int kMessages = 1024;

// Sends into a fixed ring, as a device's send queue would take them.
class BenchDevice : public DeviceIOBase {
public:
    explicit BenchDevice(ControlManager* c) : DeviceIOBase(c, u"Bench") {}
    void sendOutput(DeviceIOControl& element, const ControlValue& value) override
    {
        ring[count++ & 255] = {&element, value};
    }
    struct Item {
        DeviceIOControl* element;
        ControlValue value;
    };
    Item ring[256];
    uint64_t count = 0;
};

// 200 controls of four channels: half switches (LEDs), half float rings.
struct Rig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    BenchDevice* device = nullptr;
    std::vector<Control*> shown;

    Rig()
    {
        manager.registerFactory(u"Bench", [](ControlManager* c) { return std::make_unique<BenchDevice>(c); });
        device = static_cast<BenchDevice*>(manager.findOrCreateDevice(u"Bench"));
        for (int i = 0; i < kAccessors; ++i) {
            const bool lamp = i % 2 == 0;
            const std::u16string name = u"Shown " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                        std::u16string(1, char16_t(u'0' + i / 26));
            Control* c = lamp ? controls.addControl(1, name, 200 + i, 4, 2, I(0), I(1), I(0))
                              : controls.addControl(1, name, 200 + i, 4, 4, F(0), F(1), F(0));
            shown.push_back(c);
            DeviceIOControl* element = device->addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Output, name, DeviceIOControl::SupportsButton, I(0), I(127), true));
            ControlAccessor* a = device->bridge().addAccessor(1, 200 + i);
            a->setAssignment(i % 4);
            device->bridge().bindAccessor(a, element);
        }
        manager.applyModifierChanges(); // the first tick sends everything and sizes the lists
    }

    void changeAll(int tick)
    {
        for (int i = 0; i < kAccessors; ++i) {
            Control* c = shown[size_t(i)];
            if (i % 2 == 0)
                c->setValue(i % 4, I((tick + i) & 1), true);
            else
                c->setValue(i % 4, F(float((tick + i) & 63) / 63.0f), true);
        }
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

// Every allocation the benchmark's thread makes from here on is counted
// (operator new, malloc and their kin, C libraries included), so that a case
// can prove it made none while it ran.
void countAllocations() { TestSupport::AllocationCounter::markThisThread(); }

void reportAllocations(benchmark::State& state)
{
    const uint64_t made = TestSupport::AllocationCounter::unmarkThisThread().allocations;
    if (made) state.SkipWithError(("allocated " + std::to_string(made) + " times while running").c_str());
}

void outputsChanged(benchmark::State& state)
{
    Rig& r = rig();
    int tick = 0;
    countAllocations();
    for (auto _ : state) {
        state.PauseTiming();
        r.changeAll(++tick);
        state.ResumeTiming();
        r.manager.tick();
        r.manager.applyModifierChanges();
    }
    reportAllocations(state);
    benchmark::DoNotOptimize(r.device->count);
}

void outputsIdle(benchmark::State& state)
{
    Rig& r = rig();
    countAllocations();
    for (auto _ : state) {
        r.manager.tick();
        r.manager.applyModifierChanges();
    }
    reportAllocations(state);
}

// The least a refresh can do: read each shown value and send it.
void outputsBaseline(benchmark::State& state)
{
    Rig& r = rig();
    int tick = 0;
    std::vector<DeviceIOControl*> elements;
    for (int i = 0; i < kAccessors; ++i) elements.push_back(r.device->bridge().findElement(r.device->bridge().accessors()[size_t(i)]));
    countAllocations();
    for (auto _ : state) {
        state.PauseTiming();
        r.changeAll(++tick);
        state.ResumeTiming();
        for (int i = 0; i < kAccessors; ++i) {
            Control* c = r.shown[size_t(i)];
            const float x = c->normalizedValue(i % 4);
            r.device->sendOutput(*elements[size_t(i)], F(127.0f * x));
            c->clearChangedBits(i % 4, ControlChange::Output);
        }
    }
    reportAllocations(state);
}

// ---- input ----

struct InputRig {
    ControlManager controls;
    Control* fader = controls.addControl(1, u"Fader", 100, 4, 4, F(0), F(1), F(0));
    BenchDevice device{&controls};
    DeviceIOControl* knob;
    ControlValue values[kMessages];

    InputRig()
    {
        knob = device.addElement(std::make_unique<DeviceIOControl>(DeviceIOControl::Input, u"Knob",
                                                                   DeviceIOControl::SupportsFaderOrKnob, I(0),
                                                                   I(127), true));
        // A few other elements bound too, so the lookup is not trivial.
        for (int i = 0; i < 63; ++i) {
            DeviceIOControl* other = device.addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Input, u"Other", DeviceIOControl::SupportsFaderOrKnob, I(0), I(127), true));
            device.bridge().bindAccessor(device.bridge().addAccessor(0, 100), other);
        }
        ControlAccessor* a = device.bridge().addAccessor(0, 100);
        a->setType(AccessorFader, true);
        a->trySetInteractionMode(InteractionDirect);
        device.bridge().bindAccessor(a, knob);
        for (int i = 0; i < kMessages; ++i) values[i] = I(i & 127);
    }
};

InputRig& inputRig()
{
    static InputRig r;
    return r;
}

void inputBridge(benchmark::State& state)
{
    InputRig& r = inputRig();
    int i = 0;
    countAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.device.dispatchInput(r.knob, r.values[i]));
        i = (i + 1) & (kMessages - 1);
    }
    reportAllocations(state);
    state.SetItemsProcessed(state.iterations());
}

void inputDirect(benchmark::State& state)
{
    InputRig& r = inputRig();
    int i = 0;
    for (auto _ : state) {
        const float n = DeviceIOControl::valueAsFloat(r.values[i]) * (1.0f / 127.0f);
        benchmark::DoNotOptimize(r.fader->setValue(0, F(n), true));
        i = (i + 1) & (kMessages - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("Outputs/200Changed", outputsChanged)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Outputs/200Idle", outputsIdle)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/Outputs200Direct", outputsBaseline)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Input/ThroughBridge", inputBridge);
    benchmark::RegisterBenchmark("Baseline/ControlSetValue", inputDirect);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Input/ThroughBridge");
    std::printf("Output tick, 200 bound accessors: none changed %s (CPU)\n",
                RatioReporter::formatTime(reporter.cpuSeconds("Outputs/200Idle")).c_str());
    reporter.timeRatio("output tick, 200 accessors all changed / reading and sending each value directly",
                       "Outputs/200Changed", "Baseline/Outputs200Direct", Target::reported(), Timing::Cpu);
    reporter.timeRatio("one input message through the bridge / Control::setValue directly", "Input/ThroughBridge",
                       "Baseline/ControlSetValue", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
