// The audio thread's share of the engine controls, per engine block: 2,000
// controls in the audio list, 10 % of them set, then the list's update pass
// runs every due callback. Compared with the least that could do the same
// job: a plain array of atomic values with an array of atomic dirty flags,
// set and scanned the same way. Two cases: the sets made on the audio
// thread itself, and made by another thread just before the block (the
// GUI or a controller thread) and handed over through the cells.
// Prints ns per control of each and our time over the baseline's.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "bench/DispatchCases.h"

namespace {

constexpr int kControls = 2000;
constexpr int kStride = 10; // every 10th control changes per block: 10 %

using DispatchCases::g_consumed;
using DispatchCases::otherThread;
using DispatchCases::sameThread;

// ---- the two subjects under one interface -------------------------------------

struct Ours {
    static constexpr int kItems = kControls;
    ControlManager manager;
    std::vector<Control*> controls;
    Ours()
    {
        for (int i = 0; i < kControls; ++i) {
            controls.push_back(manager.addControl(1, u"Bench", 100 + i, 1, 3, ControlValue::fromInt(0),
                                                  ControlValue::fromInt(1 << 30), ControlValue::fromInt(0),
                                                  [](int32_t, const ControlValue& v) { g_consumed += v.payload.i; }));
        }
        manager.prepareUpdateLists();
        manager.updateControls(1);
    }
    void set(int block)
    {
        for (int i = block % kStride; i < kControls; i += kStride)
            controls[size_t(i)]->setValue(0, ControlValue::fromInt(block + i), true);
    }
    void dispatch() { manager.updateControls(1); }
};

struct PlainAtomics {
    static constexpr int kItems = kControls;
    std::vector<std::atomic<uint64_t>> values = std::vector<std::atomic<uint64_t>>(kControls);
    std::vector<std::atomic<uint32_t>> dirty = std::vector<std::atomic<uint32_t>>(kControls);
    void set(int block)
    {
        for (int i = block % kStride; i < kControls; i += kStride) {
            values[size_t(i)].store(ControlValue::fromInt(block + i).pack(), std::memory_order_release);
            dirty[size_t(i)].fetch_or(1, std::memory_order_acq_rel);
        }
    }
    void dispatch()
    {
        for (int i = 0; i < kControls; ++i) {
            if ((dirty[size_t(i)].load(std::memory_order_acquire) & 1) == 0) continue;
            dirty[size_t(i)].fetch_and(~1u, std::memory_order_acq_rel);
            g_consumed += ControlValue::unpack(values[size_t(i)].load(std::memory_order_acquire)).payload.i;
        }
    }
};

BENCHMARK_TEMPLATE(sameThread, Ours)->Name("SameThread/ControlManager")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(sameThread, PlainAtomics)->Name("SameThread/PlainAtomics")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(otherThread, Ours)->Name("OtherThread/ControlManager")->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK_TEMPLATE(otherThread, PlainAtomics)->Name("OtherThread/PlainAtomics")->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Keeps each median's rate to print the comparison after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            rates[run.run_name.function_name] = double(found->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d controls, %d %% set per block; ns per control (median), ours / plain atomics:\n", kControls,
                100 / kStride);
    for (const char* group : {"SameThread", "OtherThread"}) {
        const double ours = reporter.rates[std::string(group) + "/ControlManager"];
        const double plain = reporter.rates[std::string(group) + "/PlainAtomics"];
        if (ours <= 0 || plain <= 0) continue;
        std::printf("  %-12s ours %6.2f ns   plain atomics %6.2f ns   ratio %5.2fx\n", group, 1e9 / ours, 1e9 / plain,
                    plain / ours);
    }
    benchmark::Shutdown();
    return 0;
}
