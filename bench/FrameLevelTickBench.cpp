// The main window's meter tick, CPU time per tick (every 20 ms on the GUI
// thread).
//
// Ours (LevelTick): the application object's engine with four decks
// playing (no audio device: the meters read silence, so each reading gets
// a small offset that alternates from tick to tick, and every control
// changes on every tick, as when all meters move). One tick reads every
// level and clip reading of the mixer deck (four decks before and after
// the fader, monitor, master, record) and writes the 36 level controls with
// notification, then runs the two sink passes (list 1 with 4096, list 2
// with 8192) over the whole control table.
// Peer (PlainAtomics): the same 36 values moved with one relaxed atomic load
// and one relaxed atomic store each, no controls: the floor of publishing
// as many values between threads.
// Target: LevelTick under 100 us per tick. Before timing, 320 ticks run
// under the tests' allocation counter: none may allocate or free. The
// critical sections they enter are reported beside: the sink passes lock
// each mapped command's sink list (GUI-side locks the audio thread never
// takes; uncontended here).

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "Base/App/AppFrameLevels.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/GUI/Frame/FrameLevelTick.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "bench/BenchSupport.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace {

// The mixer deck's readings, each moved by the tick's offset.
struct MovingLevels : FrameLevelSource {
    const FrameLevelSource* mixer = nullptr;
    float offset = 0.0f;
    int32_t clip = 0;
    void move()
    {
        offset = offset == 0.0f ? 0.001f : 0.0f;
        clip ^= 1;
    }
    void deckLevel(int32_t deck, bool postFader, float& l, float& r) const override
    {
        mixer->deckLevel(deck, postFader, l, r);
        l += offset, r += offset;
    }
    void monitorLevel(float& l, float& r) const override { mixer->monitorLevel(l, r), l += offset, r += offset; }
    void masterLevel(float& l, float& r) const override { mixer->masterLevel(l, r), l += offset, r += offset; }
    void masterClip(int32_t& l, int32_t& r) const override { mixer->masterClip(l, r), l |= clip, r |= clip; }
    void recordLevel(float& l, float& r) const override { mixer->recordLevel(l, r), l += offset, r += offset; }
    void recordClip(int32_t& l, int32_t& r) const override { mixer->recordClip(l, r), l |= clip, r |= clip; }
};

constexpr int32_t kDecks = 4;
constexpr int32_t kValues = kDecks * 6 + 12; // the controls one tick writes
constexpr int32_t kCheckedTicks = 320;
constexpr double kTargetMicroseconds = 100.0;

struct Engine {
    std::unique_ptr<SorvaneAppLinux> app = std::make_unique<SorvaneAppLinux>();
    MixerDeck* mixer = nullptr;
    std::unique_ptr<AppFrameLevels> readings;
    MovingLevels levels;
    std::unique_ptr<FrameLevelTick> tick;
    uint64_t checked = 0;     // allocations and frees of the checked ticks
    uint64_t lockEntries = 0; // critical sections entered by them

    Engine()
    {
        app->setStarted(true);
        app->restartEngine(44100, 128, 0);
        mixer = static_cast<MixerDeck*>(app->mixerDeck());
        for (int32_t deck = 0; deck < kDecks; ++deck) {
            auto& channel = static_cast<MixerDeckChannel&>(*mixer->getChannel(deck));
            channel.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
        }
        readings = std::make_unique<AppFrameLevels>(*mixer);
        levels.mixer = readings.get();
        tick = std::make_unique<FrameLevelTick>(*app->getControls());
        for (int32_t i = 0; i < kCheckedTicks; ++i) {
            levels.move();
            TestSupport::AllocationCounter counter;
            tick->publish(levels, kDecks);
            const TestSupport::AllocationCounts counts = counter.counts();
            checked += counts.allocations + counts.deallocations;
            lockEntries += counts.blockingWaits;
        }
    }
};

Engine* engine = nullptr;

void LevelTick(benchmark::State& state)
{
    for (auto _ : state) {
        engine->levels.move();
        engine->tick->publish(engine->levels, kDecks);
    }
    state.counters["ns_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PlainAtomics(benchmark::State& state)
{
    std::array<std::atomic<float>, kValues> from{}, to{};
    for (int32_t i = 0; i < kValues; ++i) from[size_t(i)].store(float(i) / kValues, std::memory_order_relaxed);
    float offset = 0.0f;
    for (auto _ : state) {
        offset = offset == 0.0f ? 0.001f : 0.0f;
        for (int32_t i = 0; i < kValues; ++i)
            to[size_t(i)].store(from[size_t(i)].load(std::memory_order_relaxed) + offset, std::memory_order_relaxed);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(PlainAtomics);
BENCHMARK(LevelTick);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    TestSupport::TempDir dir;
    HostTest::openTestStores(dir.path(), "Sorvane Level Tick Bench");
    initSettingsRegistry();
    if (!Hcy::UIA::createAsyncEventWindow()) return 1;
    int result = 1;
    {
        Engine shell;
        engine = &shell;
        float left = 0.0f, right = 0.0f;
        shell.readings->masterLevel(left, right);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "LevelTick");
        const double ours = reporter.counter("LevelTick", "ns_per_tick");
        const double peer = reporter.counter("PlainAtomics", "ns_per_tick");
        std::printf("  The meter tick (CPU time per tick, %d values): ours %.0f ns, %d plain atomic moves %.0f ns;"
                    " master level shown %.3f / %.3f\n",
                    kValues, ours, kValues, peer, left, right);
        reporter.ratio("meter tick with four decks, microseconds", ours / 1000.0, Target::below(kTargetMicroseconds),
                       Timing::Cpu, " us");
        reporter.ratio("meter tick / plain atomic moves", RatioReporter::quotient(ours, peer), Target::reported(),
                       Timing::Cpu);
        reporter.ratio("allocations and frees of 320 ticks", double(shell.checked), Target::atMost(0), Timing::None,
                       "");
        reporter.ratio("critical sections entered per tick (the sink passes' GUI-side locks)",
                       double(shell.lockEntries) / kCheckedTicks, Target::reported(), Timing::None, "");
        result = reporter.allMet() ? 0 : 2;
        engine = nullptr;
    }
    benchmark::Shutdown();
    Hcy::UIA::destroyAsyncEventWindow();
    HostTest::closeTestStores();
    return result;
}
