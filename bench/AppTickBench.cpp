// The application's GUI tick, CPU time per tick, every 20 ms on the GUI
// thread.
//
// Ours (FourDecks): the application object after its start on the null
// audio device (running, named as the built-in device, so "Audio LED"
// compares the names), the main and history collections, four decks
// playing, each with a refused load being counted down (re-armed every 32
// ticks), MIDI input noted, and one controller with an LED per deck's "Deck
// Play"; no audio-interface control centre. Each iteration runs 32
// ticks, so the battery read (every 32nd tick, from the machine's power
// supply folder) is in the figure with its share.
// Peer (Idle): the same application started without an audio object,
// decks stopped, no countdowns and no controller: the tick's fixed cost.
// Target: FourDecks under 200 us per tick. Before timing, 320 ticks of each
// case run under the tests' allocation counter: the ticks that do not read
// the battery must neither allocate nor wait for a lock; the battery
// tick's allocations (its file reads) are reported beside.

#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "bench/BenchSupport.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int32_t kTicksPerIteration = 32;
constexpr int32_t kCheckedTicks = 320;
constexpr double kTargetMicroseconds = 200.0;

struct Shell {
    std::unique_ptr<SorvaneAppLinux> app;
    uint64_t checkedAllocations = 0; // and frees and waits, outside the battery ticks
    uint64_t batteryAllocations = 0; // per battery tick

    explicit Shell(bool fourDecks) : app(std::make_unique<SorvaneAppLinux>())
    {
        app->setStarted(true);
        if (fourDecks) busy();
        check();
    }
    ~Shell()
    {
        if (SorvaneAudio* audio = app->getAudio()) audio->stopInterface();
    }

    void busy()
    {
        app->restartEngine(44100, 128, 0);
        // The main and history collections, whose commit queues the tick
        // pumps.
        app->createCollections();
        auto& mixer = static_cast<MixerDeck&>(*app->mixerDeck());
        for (int32_t deck = 0; deck < 4; ++deck) {
            auto& channel = static_cast<MixerDeckChannel&>(*mixer.getChannel(deck));
            channel.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
        }
        app->audioSettings().setDriverName(u"Null");
        app->audioSettings().setDeviceName(u"Null audio device");
        app->createAudio();
        if (!app->getAudio()->openAudioDevice()) std::fprintf(stderr, "the null device did not open\n");
        app->getSettings()->setValue(SorvaneApp::kBuiltInDeviceSetting, SettingValue(u"Null audio device"));
        app->getAudio()->noteInputActivity();

        app->createDeviceIOManager();
        DeviceIOManager& manager = *app->deviceIOManager();
        manager.registerFactory(u"Controller",
                                   [](ControlManager* c) { return std::make_unique<DeviceTest::TestDevice>(c); });
        auto* device = static_cast<DeviceTest::TestDevice*>(manager.findOrCreateDevice(u"Controller"));
        for (int32_t deck = 0; deck < 4; ++deck) {
            const char16_t* names[] = {u"Play A", u"Play B", u"Play C", u"Play D"};
            DeviceIOControl* led = device->element(DeviceIOControl::Output, names[deck], DeviceIOControl::SupportsButton);
            ControlAccessor* accessor = device->bridge().addAccessor(DeviceIOControl::Output, EngineControl::kDeckPlay);
            accessor->setAssignment(deck);
            device->bridge().bindAccessor(accessor, led);
        }
        fourDecks = true;
    }

    // One iteration's ticks.
    void run()
    {
        if (fourDecks)
            for (int32_t deck = 0; deck < 4; ++deck) app->armLoadRefused(deck);
        for (int32_t i = 0; i < kTicksPerIteration; ++i) app->onTick();
    }

    void check()
    {
        // The first ticks send the LEDs and read the names once.
        run();
        uint64_t battery = 0, batteryTicks = 0;
        for (int32_t i = 0; i < kCheckedTicks; ++i) {
            if (fourDecks && i % kTicksPerIteration == 0)
                for (int32_t deck = 0; deck < 4; ++deck) app->armLoadRefused(deck);
            const bool batteryTick = (app->tickCount() + 1) % 32 == 0;
            TestSupport::AllocationCounter counter;
            app->onTick();
            const TestSupport::AllocationCounts counts = counter.counts();
            if (batteryTick) {
                battery += counts.allocations;
                ++batteryTicks;
            } else {
                checkedAllocations += counts.allocations + counts.deallocations + counts.blockingWaits;
            }
        }
        batteryAllocations = batteryTicks ? battery / batteryTicks : 0;
    }

    bool fourDecks = false;
};

void report(benchmark::State& state, const Shell& shell)
{
    state.counters["ns_per_tick"] = benchmark::Counter(double(state.iterations()) * kTicksPerIteration * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checked_allocations"] = double(shell.checkedAllocations);
    state.counters["battery_allocations"] = double(shell.batteryAllocations);
}

void FourDecks(benchmark::State& state)
{
    Shell shell(true);
    for (auto _ : state) shell.run();
    report(state, shell);
}

void Idle(benchmark::State& state)
{
    Shell shell(false);
    for (auto _ : state) shell.run();
    report(state, shell);
}

BENCHMARK(Idle)->Unit(benchmark::kMicrosecond);
BENCHMARK(FourDecks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    TestSupport::TempDir dir;
    HostTest::openTestStores(dir.path(), "Sorvane Tick Bench");
    initSettingsRegistry();
    if (!Hcy::UIA::createAsyncEventWindow()) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "FourDecks");
    const double busy = reporter.counter("FourDecks", "ns_per_tick");
    const double idle = reporter.counter("Idle", "ns_per_tick");
    std::printf("  The application's GUI tick (CPU time per tick, %d ticks per iteration, the battery read among them):\n",
                kTicksPerIteration);
    std::printf("    four decks %.0f ns, idle %.0f ns; battery tick allocations %.0f (its file reads)\n", busy, idle,
                reporter.counterIfRan("FourDecks", "battery_allocations"));
    reporter.ratio("tick with four decks, microseconds", busy / 1000.0, Target::below(kTargetMicroseconds), Timing::Cpu,
                   " us");
    reporter.ratio("tick with four decks / idle tick", RatioReporter::quotient(busy, idle), Target::reported(),
                   Timing::Cpu);
    reporter.ratio("allocations, frees and lock waits of the ticks without the battery read",
                   reporter.counterIfRan("FourDecks", "checked_allocations") +
                       reporter.counterIfRan("Idle", "checked_allocations"),
                   Target::atMost(0), Timing::None, "");
    benchmark::Shutdown();
    Hcy::UIA::destroyAsyncEventWindow();
    HostTest::closeTestStores();
    return reporter.allMet() ? 0 : 2;
}
