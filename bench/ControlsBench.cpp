// The audio thread's share of the engine controls, per engine block: 2,000
// controls in the audio list, 10 % of them set, then the list's update pass
// runs every due callback. Compared with the least that could do the same
// job: a plain array of atomic values with an array of atomic dirty flags,
// set and scanned the same way. Two cases: the sets made on the audio
// thread itself, and made by another thread just before the block (the
// GUI or a controller thread) and handed over through the cells.
// Prints ns per control of each and our time over the baseline's: CPU time
// on the same thread, wall time where another thread sets the values.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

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

BENCHMARK_TEMPLATE(sameThread, Ours)->Name("SameThread/ControlManager");
BENCHMARK_TEMPLATE(sameThread, PlainAtomics)->Name("SameThread/PlainAtomics");
BENCHMARK_TEMPLATE(otherThread, Ours)->Name("OtherThread/ControlManager")->UseRealTime();
BENCHMARK_TEMPLATE(otherThread, PlainAtomics)->Name("OtherThread/PlainAtomics")->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "SameThread/ControlManager");
    std::printf("%d controls, %d %% set per block; time per control, ours / plain atomics:\n", kControls, 100 / kStride);
    for (const char* group : {"SameThread", "OtherThread"}) {
        const std::string ours = std::string(group) + "/ControlManager", plain = std::string(group) + "/PlainAtomics";
        const double oursRate = reporter.counter(ours, "items_per_second");
        const double plainRate = reporter.counter(plain, "items_per_second");
        const double oursNs = oursRate > 0 ? 1e9 / oursRate : 0.0, plainNs = plainRate > 0 ? 1e9 / plainRate : 0.0;
        reporter.ratio(std::string(group) + ": control manager / plain atomics", RatioReporter::quotient(plainRate, oursRate),
                       Target::reported(), reporter.rateClock(ours), "x",
                       "ours " + RatioReporter::format(oursNs) + " ns, plain " + RatioReporter::format(plainNs) +
                           " ns a control");
    }
    benchmark::Shutdown();
    return 0;
}
