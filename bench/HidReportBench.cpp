// HID reports through the HID device base.
//
// 10,000 reports of 64 bytes (report id and 63 payload bytes: 160 buttons
// and 40 knobs, 200 elements each bound to an engine control), replayed the
// way a controller sends them (a few fields change per report):
// - "Hid/Base": every report through DeviceIO_HIDBase::handleInput (change
//   mask, the model's field decoding, each changed field dispatched into the
//   mapping);
// - "Baseline/Memcmp": a bare memcmp of each report against its predecessor
//   (the peer; it does none of the dispatching);
// - "Baseline/MemcmpAndDispatch": the plain way to do the same work: each
//   report compared byte by byte with its predecessor and each changed
//   field's value given to DeviceIOBase::dispatchInput directly.
// us per report, CPU time. The p99 of single reports, timed one by one on
// the steady clock, through the base and through the plain way, is
// reported beside (wall).

#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIO_HIDBase.h"
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kReports = 10000;
constexpr int kPayload = 63;
constexpr int kButtonBytes = 20; // 160 buttons
constexpr int kKnobs = 40;       // bytes 20..59
constexpr int kElements = kButtonBytes * 8 + kKnobs;

ControlValue F(float v) { return ControlValue::fromFloat(v); }

class BenchModel : public DeviceIO_HIDBase {
public:
    explicit BenchModel(ControlManager* c) : DeviceIO_HIDBase(c, u"Bench HID", 0x1209, 0x5DB0)
    {
        for (int i = 0; i < kElements; ++i)
            elements[size_t(i)] = addElement(std::make_unique<DeviceIOControl>(
                DeviceIOControl::Input, u"E" + Hcy::GP::toWideString(std::to_string(i)),
                DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob, ControlValue::fromInt(0),
                ControlValue::fromInt(i < kButtonBytes * 8 ? 1 : 255), true));
    }
    bool attach(DeviceIOManager* m, bool keep, int32_t option) override
    {
        return attachHid(m, keep, option, kPayload, 0, 0x1209, 0x5DB0);
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    std::array<DeviceIOControl*, kElements> elements{};

protected:
    // A model decodes a byte's fields only where its mask byte says
    // something changed.
    void processInputReport(const uint8_t* payload, const uint8_t*, const uint8_t* mask, int32_t, int32_t,
                            bool) override
    {
        for (int byte = 0; byte < kButtonBytes; ++byte) {
            if (!mask[byte]) continue;
            for (int bit = 0; bit < 8; ++bit) inputBit(elements[size_t(byte * 8 + bit)], byte, bit, payload, mask);
        }
        for (int k = 0; k < kKnobs; ++k) {
            const int byte = kButtonBytes + k;
            if (mask[byte]) inputByte(elements[size_t(kButtonBytes * 8 + k)], byte, payload, mask, false);
        }
    }
};

struct Rig {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    BenchModel* model = nullptr;
    DeviceIOPort port;
    std::vector<std::array<uint8_t, kPayload + 1>> reports;

    Rig()
    {
        for (int i = 0; i < kElements; ++i)
            controls.addControl(1, u"Control " + Hcy::GP::toWideString(std::to_string(i)), 300 + i, 4, 4, F(0), F(1),
                                F(0));
        manager.registerFactory(u"Bench HID", [](ControlManager* c) { return std::make_unique<BenchModel>(c); });
        port.kind = DeviceIOPort::Hid;
        port.id1 = 0x1209;
        port.id2 = 0x5DB0;
        port.name = u"/dev/hidraw0";
        port.portId = manager.addPort(port);
        model = static_cast<BenchModel*>(manager.findOrCreateDevice(u"Bench HID"));
        for (int i = 0; i < kElements; ++i)
            model->bridge().bindAccessor(model->bridge().addAccessor(0, 300 + i), model->elements[size_t(i)]);
        manager.setInputActive(true);
        model->setDeckAssignment(DeviceIOBase::DeckA);
        // A session: each report presses or releases a button or turns a
        // knob or two.
        std::mt19937 rng(64u);
        std::array<uint8_t, kPayload + 1> now{};
        for (int n = 0; n < kReports; ++n) {
            const uint32_t what = rng() % 4;
            if (what == 0) now[size_t(1 + rng() % kButtonBytes)] ^= uint8_t(1u << (rng() % 8));
            else now[size_t(1 + kButtonBytes + rng() % kKnobs)] = uint8_t(rng());
            if (what == 3) now[size_t(1 + kButtonBytes + rng() % kKnobs)] = uint8_t(rng());
            reports.push_back(now);
        }
    }

    void throughBase(size_t n)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Hid;
        m.report = reports[n].data();
        m.reportLength = kPayload + 1;
        model->handleInput(port, m);
    }
    void plainWay(size_t n)
    {
        const uint8_t* now = reports[n].data() + 1;
        const uint8_t* before = reports[n == 0 ? kReports - 1 : n - 1].data() + 1;
        if (std::memcmp(now, before, kPayload) == 0) return;
        for (int byte = 0; byte < kButtonBytes; ++byte) {
            const uint8_t changed = uint8_t(now[byte] ^ before[byte]);
            if (!changed) continue;
            for (int bit = 0; bit < 8; ++bit)
                if (changed >> bit & 1)
                    model->dispatchInput(model->elements[size_t(byte * 8 + bit)], F(now[byte] >> bit & 1 ? 1.0f : 0.0f));
        }
        for (int k = 0; k < kKnobs; ++k) {
            const int byte = kButtonBytes + k;
            if (now[byte] != before[byte]) model->dispatchInput(model->elements[size_t(kButtonBytes * 8 + k)], F(float(now[byte])));
        }
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void base(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state)
        for (size_t n = 0; n < kReports; ++n) r.throughBase(n);
    state.SetItemsProcessed(state.iterations() * kReports);
}

void memcmpOnly(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        int differing = 0;
        for (size_t n = 0; n < kReports; ++n)
            differing += std::memcmp(r.reports[n].data(), r.reports[n == 0 ? kReports - 1 : n - 1].data(), kPayload + 1) != 0;
        benchmark::DoNotOptimize(differing);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}

void plain(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state)
        for (size_t n = 0; n < kReports; ++n) r.plainWay(n);
    state.SetItemsProcessed(state.iterations() * kReports);
}

template <bool ThroughBase>
void singleReports(benchmark::State& state)
{
    Rig& r = rig();
    std::vector<double> ns(kReports);
    for (auto _ : state) {
        for (size_t n = 0; n < kReports; ++n) {
            const auto start = std::chrono::steady_clock::now();
            if (ThroughBase) r.throughBase(n);
            else r.plainWay(n);
            ns[n] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(ns.begin(), ns.begin() + ptrdiff_t(ns.size() * 99 / 100), ns.end());
        state.counters["p99ns"] = ns[ns.size() * 99 / 100];
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("Hid/Base", base)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/Memcmp", memcmpOnly)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/MemcmpAndDispatch", plain)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Hid/BaseSingleReports", singleReports<true>)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Baseline/DispatchSingleReports", singleReports<false>)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Hid/Base");
    reporter.timeRatio("64-byte HID reports through the HID base into 200 controls / a bare memcmp of each report",
                       "Hid/Base", "Baseline/Memcmp", Target::atMost(5.0), Timing::Cpu);
    reporter.timeRatio("64-byte HID reports through the HID base / compared and dispatched directly (the same work)",
                       "Hid/Base", "Baseline/MemcmpAndDispatch", Target::reported(), Timing::Cpu);
    const double base99 = reporter.counter("Hid/BaseSingleReports", "p99ns");
    const double plain99 = reporter.counter("Baseline/DispatchSingleReports", "p99ns");
    reporter.ratio("report to control change, p99 of single reports through the base, us (wall)", base99 / 1000.0,
                   Target::reported(), Timing::Wall, " us");
    reporter.ratio("report to control change p99: the base / dispatchInput directly", plain99 > 0 ? base99 / plain99 : 0.0,
                   Target::reported(), Timing::Wall);
    benchmark::Shutdown();
    return 0;
}
