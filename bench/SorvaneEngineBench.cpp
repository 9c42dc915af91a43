// The engine's per-block update (updateBlock without the mixer render):
// four decks playing, synced to a master deck, the external clock followed,
// the crossfade timer, played time, master selection, the listeners and the
// engine list's update pass with the sync step. Each block is timed on its
// own for the mean and the 99th percentile, against the budget of 1 % of a
// 128-frame block at 44.1 kHz (29 us).
//
// Baseline in the same run: the engine list's update pass alone over the same
// control table (the dispatch every engine block pays whatever it does),
// its sync handler reduced to marking itself again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"

namespace {

using namespace EngineTest;

constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;
constexpr double kBudgetUs = kBlockMs * 1000.0 * 0.01;

// The host clock of the external-clock follower: 124.5 BPM, its beat moving
// with the blocks.
class ExternalClockEngine : public TestEngine {
public:
    ExternalClockEngine() : TestEngine(std::make_unique<FakeMixerDeck>()) {}
    void updatePhase(float ms) override
    {
        if (fval(*this, kClockIntExt) != float(kClockExternal)) return;
        hostBeat += 124.5 * ms / 60000.0;
        followExternalClock(124.5, SyncUnit::wrapPhase(masterClock().phase() - hostBeat), 1);
    }
    double hostBeat = 0.0;
};

struct Listener : SorvaneEngineCallback {
    void onEngineBlock(int32_t rate, int32_t frames) override { sum += uint64_t(rate + frames); }
    uint64_t sum = 0;
};

struct SyncedEngine {
    SyncedEngine()
    {
        registerEngineControls(engine);
        engine.restartEngine(44100, 128, 1);
        for (int32_t d = 0; d < 4; ++d) {
            engine.deck().deck(d).play(124.0 + 0.5 * d, 0.05 * d);
            engine.deck().deck(d).transportRef.setSyncEnabled(true);
            setc(engine, kStartedTimestamp, d, F(float(d)));
            setc(engine, kDeckPlay, d, I(1));
        }
        setc(engine, kClockIntExt, 0, I(kClockExternal));
        for (Listener& l : listeners) engine.addEngineCallback(&l);
        for (int i = 0; i < 16; ++i) engine.updateBlock(128, kBlockMs);
    }
    ExternalClockEngine engine;
    Listener listeners[2];
};

void record(benchmark::State& state, std::vector<double>& times)
{
    std::sort(times.begin(), times.end());
    state.counters["mean_us"] = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    state.counters["p99_us"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.counters["max_us"] = times.back();
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_EngineUpdateBlock(benchmark::State& state)
{
    SyncedEngine s;
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.engine.updateBlock(128, kBlockMs);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (s.engine.masterTransport() == nullptr) state.SkipWithError("no master deck was chosen");
    benchmark::DoNotOptimize(s.listeners[0].sum);
    record(state, times);
}
BENCHMARK(BM_EngineUpdateBlock)->UseRealTime()->MinTime(0.5);

void BM_ControlPassOnly(benchmark::State& state)
{
    SyncedEngine s;
    Control* sync = s.engine.getControls()->control(kSyncDummy);
    sync->setCallback([sync](int32_t, const ControlValue&) { sync->markChannelChanged(0); });
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.engine.getControls()->updateControls(ControlManager::kAudioList);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    record(state, times);
}
BENCHMARK(BM_ControlPassOnly)->UseRealTime()->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    // Flush-to-zero and denormals-are-zero, as the engine runs every block.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_EngineUpdateBlock");
    const double mean = reporter.counter("BM_EngineUpdateBlock", "mean_us");
    const double p99 = reporter.counter("BM_EngineUpdateBlock", "p99_us");
    const double passMean = reporter.counter("BM_ControlPassOnly", "mean_us");
    const double rate = reporter.counter("BM_EngineUpdateBlock", "items_per_second");
    const double passRate = reporter.counter("BM_ControlPassOnly", "items_per_second");
    std::printf("updateBlock, four decks synced to a master, external clock: mean %.3f us, p99 %.3f us, max %.3f us\n",
                mean, p99, reporter.counter("BM_EngineUpdateBlock", "max_us"));
    std::printf("engine list pass alone (baseline): mean %.3f us, p99 %.3f us\n", passMean,
                reporter.counter("BM_ControlPassOnly", "p99_us"));
    if (rate > 0 && passRate > 0)
        std::printf("updateBlock takes %.2fx the time of the bare control pass\n", passRate / rate);
    if (p99 > 0)
        std::printf("p99 %.3f us against the budget of %.1f us (1 %% of a 128-frame block at 44.1 kHz): %.1f %% of it, %s\n",
                    p99, kBudgetUs, 100.0 * p99 / kBudgetUs, p99 < kBudgetUs ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
