// The device monitor's reconcile of one scan of 64 USB devices (the records
// built from the bus's entries, the scan by id, compared with the known ids)
// beside building the same 64 property maps alone, in the same run. Two
// reconciles: the steady one (every device known already: nothing changes,
// as after each notification that concerned another device) and the one of
// a start (every device arrives). CPU time of the benchmark thread; the
// figure is the reconcile's cost over the bare property maps (target: at
// most 8x: the ids, the scan by id and the walk beside the known ids cost
// a few times the maps; a scan runs once per device change, off the GUI
// and audio threads).

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/DeviceIO/DeviceMonitor.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/hwl/UsbBus.h"

namespace {

using namespace DeviceIO::DeviceMonitoring;

constexpr int kDevices = 64;

std::vector<Hcy::HWL2::UsbDeviceEntry> entries()
{
    std::vector<Hcy::HWL2::UsbDeviceEntry> out;
    for (int i = 0; i < kDevices; ++i) {
        Hcy::HWL2::UsbDeviceEntry e;
        const std::string hub = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(1 + i / 8);
        e.path = hub + "/1-" + std::to_string(1 + i / 8) + "." + std::to_string(1 + i % 8);
        e.hubPath = hub + "/";
        e.port = uint32_t(1 + i % 8);
        e.vendorId = uint16_t(0x17F0 + i % 3);
        e.productId = uint16_t(0x0800 + i);
        out.push_back(e);
    }
    return out;
}

void reconcileOnce(const std::vector<Hcy::HWL2::UsbDeviceEntry>& list, std::set<Hcy::GP::String>& known,
                   std::vector<DeviceChange>& changes)
{
    DeviceScan scan;
    for (const auto& entry : list) {
        DeviceInfo info = usbDeviceInfo(entry);
        Hcy::GP::String id = info.id;
        scan.emplace(std::move(id), std::move(info));
    }
    reconcileDevices(scan, known, changes);
}

void BM_ReconcileSteady(benchmark::State& state)
{
    const auto list = entries();
    std::set<Hcy::GP::String> known;
    std::vector<DeviceChange> changes;
    reconcileOnce(list, known, changes);
    for (auto _ : state) {
        changes.clear();
        reconcileOnce(list, known, changes);
        benchmark::DoNotOptimize(changes.data());
    }
    if (!changes.empty()) state.SkipWithError("a steady scan changed something");
}

void BM_ReconcileAllArrive(benchmark::State& state)
{
    const auto list = entries();
    for (auto _ : state) {
        std::set<Hcy::GP::String> known;
        std::vector<DeviceChange> changes;
        reconcileOnce(list, known, changes);
        benchmark::DoNotOptimize(changes.data());
    }
}

// The peer: the 64 property maps alone.
void BM_PropertyMapsAlone(benchmark::State& state)
{
    const auto list = entries();
    for (auto _ : state) {
        std::vector<DeviceProperties> maps;
        maps.reserve(list.size());
        for (const auto& entry : list) maps.push_back(usbDeviceProperties(entry.vendorId, entry.productId));
        benchmark::DoNotOptimize(maps.data());
    }
}

BENCHMARK(BM_ReconcileSteady);
BENCHMARK(BM_ReconcileAllArrive);
BENCHMARK(BM_PropertyMapsAlone);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ReconcileSteady");
    const double peer = reporter.cpuSeconds("BM_PropertyMapsAlone");
    for (const char* name : {"BM_ReconcileSteady", "BM_ReconcileAllArrive"}) {
        const double ours = reporter.cpuSeconds(name);
        char detail[128];
        std::snprintf(detail, sizeof detail, "reconcile %.1f us, property maps %.1f us for %d devices", ours * 1e6,
                      peer * 1e6, kDevices);
        reporter.ratio(std::string(name + 3) + " / property maps alone", RatioReporter::quotient(ours, peer),
                       Target::atMost(8.0), Timing::Cpu, "x", detail);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
