// The engine's per-block update (updateBlock without the mixer render):
// four decks playing, synced to a master deck, the external clock followed,
// the crossfade timer, played time, master selection, the listeners and the
// engine list's update pass with the sync step. The engine runs inside the
// engine audio host on a pumped null device whose bridge clock plays at
// 124.5 BPM, so the external clock reads the real host transport. Each
// engine block is timed on its own (inside the host's block) for the mean and
// the 99th percentile, against the budget of 1 % of a 128-frame block at
// 44.1 kHz (29 us), wall time of each block.
//
// Baseline in the same run: the engine list's update pass alone over the same
// control table (the dispatch every engine block pays whatever it does),
// its sync handler reduced to marking itself again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Settings/AudioSettings.h"
#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace EngineTest;

constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;
constexpr double kBudgetUs = kBlockMs * 1000.0 * 0.01;

// The engine as the application's engine half: every engine block of the
// host runs updateBlock, timed.
class HostedEngine : public TestEngine {
public:
    HostedEngine() : TestEngine(std::make_unique<FakeMixerDeck>()) { times.reserve(1 << 22); }
    void processAudioBlock() override
    {
        if (!audio) return;
        const auto start = std::chrono::steady_clock::now();
        updateBlock(int32_t(audio->blockSize()), audio->blockMilliseconds());
        if (timing && times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    bool timing = false;
    std::vector<double> times;
};

struct Listener : SorvaneEngineCallback {
    void onEngineBlock(int32_t rate, int32_t frames) override { sum += uint64_t(rate + frames); }
    uint64_t sum = 0;
};

// Four decks synced to a master deck, the clock external, inside a host on a
// pumped null device of 128-frame blocks.
struct SyncedEngine {
    SyncedEngine()
    {
        HostTest::openTestStores(dir.path(), "Sorvane Engine Bench");
        settings.setDeviceName(u"Null audio device");
        settings.setSampleRate(44100);
        settings.setDeviceEntry(0, 0);
        settings.setDeviceEntry(1, 1);
        engine.settings = &settings;
        registerEngineControls(engine);
        auto interface = std::make_unique<HostTest::NullHostInterface>(&engine, HostTest::pumpedDevice(128));
        nullInterface = interface.get();
        audio = std::make_unique<SorvaneAudio>(&engine, std::move(interface));
        engine.audio = audio.get();
        ok = audio->startInterface() && audio->openAudioDevice();
        audio->interface().clock().setTempo(124.5f);
        audio->interface().clock().setPlaying(true);
        for (int32_t d = 0; d < 4; ++d) {
            engine.deck().deck(d).play(124.0 + 0.5 * d, 0.05 * d);
            engine.deck().deck(d).transportRef.setSyncEnabled(true);
            setc(engine, kStartedTimestamp, d, F(float(d)));
            setc(engine, kDeckPlay, d, I(1));
        }
        setc(engine, kClockIntExt, 0, I(kClockExternal));
        for (Listener& l : listeners) engine.addEngineCallback(&l);
        for (int i = 0; i < 16 && ok; ++i) ok = pump();
    }
    ~SyncedEngine()
    {
        engine.audio = nullptr;
        audio.reset();
        HostTest::closeTestStores();
    }
    bool pump() { return nullInterface->nullDevice() && nullInterface->nullDevice()->pumpBlock(); }

    TestSupport::TempDir dir;
    AudioSettings settings;
    HostedEngine engine;
    HostTest::NullHostInterface* nullInterface = nullptr;
    std::unique_ptr<SorvaneAudio> audio;
    Listener listeners[2];
    bool ok = false;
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
    if (!s.ok) {
        state.SkipWithError("the null device did not open");
        return;
    }
    s.engine.timing = true;
    for (auto _ : state)
        if (!s.pump()) state.SkipWithError("a device block failed");
    s.engine.timing = false;
    if (s.engine.masterTransport() == nullptr) state.SkipWithError("no master deck was chosen");
    if (s.engine.clockIntegrator() == 0.0) state.SkipWithError("the external clock was not followed");
    benchmark::DoNotOptimize(s.listeners[0].sum);
    record(state, s.engine.times);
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
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_EngineUpdateBlock");
    const double mean = reporter.counter("BM_EngineUpdateBlock", "mean_us");
    const double p99 = reporter.counter("BM_EngineUpdateBlock", "p99_us");
    const double passMean = reporter.counter("BM_ControlPassOnly", "mean_us");
    std::printf("updateBlock, four decks synced to a master, external clock: mean %.3f us, p99 %.3f us, max %.3f us\n",
                mean, p99, reporter.counter("BM_EngineUpdateBlock", "max_us"));
    std::printf("engine list pass alone (baseline): mean %.3f us, p99 %.3f us\n", passMean,
                reporter.counter("BM_ControlPassOnly", "p99_us"));
    reporter.ratio("updateBlock / the bare control pass (means of the blocks)", RatioReporter::quotient(mean, passMean),
                   Target::reported(), Timing::Wall);
    reporter.ratio("updateBlock p99 (1 % of a 128-frame block at 44.1 kHz is the budget)", p99 > 0 ? p99 : std::nan(""),
                   Target::below(kBudgetUs), Timing::Wall, " us");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
