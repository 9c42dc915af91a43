// Applying preferences, CPU time of one apply on the GUI thread, while the
// audio device runs.
//
// Ours (Apply): the application object with its audio object on the null
// device (paced, 64-frame blocks asked for) applies a store in which every
// registered key is valid (all but "Browser.Dir.Root", whose change asks the
// user): the sinks told, the merge, the audio and loading settings, every
// key of the table (the string table loaded again, the tempo ranges and the
// mixer's gains set), the listeners told, the controls connected, the
// store marked not valid.
// Peer (Copy): copying the same store, the least any apply does with it.
// Targets: an apply under 5 ms and within 5x the copy (CPU time); meanwhile
// the engine's blocks keep their pace: no block starts more than two block
// periods after the one before (a late block is an xrun on a real device).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "libs/ab/Interface/LockedAudioDevice.h"
#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Thread.h"
#include "libs/uia/AsyncEvent.h"

namespace {

constexpr double kTargetMilliseconds = 5.0;
constexpr double kTargetRatio = 5.0;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Audio thread: the gap between engine blocks, atomics only.
class BlockPace : public SorvaneEngineCallback {
public:
    void onEngineBlock(int32_t rate, int32_t frames) override
    {
        const int64_t now = nowNs();
        const int64_t last = m_last.exchange(now, std::memory_order_relaxed);
        if (rate <= 0 || frames <= 0) return;
        m_frames.store(frames, std::memory_order_relaxed);
        const int64_t period = int64_t(frames) * 1000000000 / rate;
        m_blocks.fetch_add(1, std::memory_order_relaxed);
        if (last > 0 && now - last > 2 * period) m_late.fetch_add(1, std::memory_order_relaxed);
    }
    void reset()
    {
        m_late.store(0);
        m_blocks.store(0);
        m_last.store(0);
    }
    int64_t late() const { return m_late.load(); }
    int64_t blocks() const { return m_blocks.load(); }
    int32_t frames() const { return m_frames.load(); }

private:
    std::atomic<int64_t> m_last{0}, m_late{0}, m_blocks{0};
    std::atomic<int32_t> m_frames{0};
};

struct Shell {
    std::unique_ptr<SorvaneAppLinux> app = std::make_unique<SorvaneAppLinux>();
    SettingsStore given;
    BlockPace pace;
    bool running = false;
    uint32_t deviceFrames = 0;

    Shell()
    {
        app->audioSettings().setDriverName(u"Null");
        app->audioSettings().setDeviceName(u"Null audio device");
        app->createAudio();
        running = app->getAudio()->openAudioDevice();
        if (!running) std::fprintf(stderr, "the null device did not open\n");
        // 64-frame device blocks: the engine's 128-frame blocks come every
        // other device block, evenly.
        Hcy::AB::LockedAudioDevice& device = app->getAudio()->interface().currentDevice();
        uint32_t frames = 64;
        device.stop();
        if (!device.setBlockSize(frames) || frames != 64) std::fprintf(stderr, "the block size is %u\n", frames);
        device.start();
        deviceFrames = frames;
        app->addEngineCallback(&pace);
        given.validateAll();
        given.removeEntry("Browser.Dir.Root");
    }
    ~Shell()
    {
        app->removeEngineCallback(&pace);
        if (SorvaneAudio* audio = app->getAudio()) audio->stopInterface();
    }
};

Shell* g_shell = nullptr;

void report(benchmark::State& state)
{
    state.counters["late_blocks"] = double(g_shell->pace.late());
    state.counters["blocks"] = double(g_shell->pace.blocks());
}

void Apply(benchmark::State& state)
{
    g_shell->pace.reset();
    for (auto _ : state) benchmark::DoNotOptimize(g_shell->app->applyPreferences(g_shell->given, false));
    report(state);
}

void Copy(benchmark::State& state)
{
    g_shell->pace.reset();
    for (auto _ : state) {
        SettingsStore copy(g_shell->given);
        benchmark::DoNotOptimize(copy);
    }
    report(state);
}

BENCHMARK(Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(Apply)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sorvane-prefs-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_directories(dir / "machine");
    Hcy::GP::initThreadFlagSlot();
    Hcy::GP::setUserStoreFolder((dir / "user").string());
    Hcy::GP::setMachineStoreFolder((dir / "machine").string(), true);
    Hcy::GP::Registry::open("Sorvane Preferences Bench", "Sorvane Preferences Bench 2");
    initSettingsRegistry();
    if (!Hcy::UIA::createAsyncEventWindow()) return 1;
    int result = 0;
    {
        Shell shell;
        g_shell = &shell;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "Apply");
        std::printf("  Applying every key while the null device runs %u-frame blocks (engine blocks of %d):\n",
                    shell.deviceFrames, shell.pace.frames());
        reporter.ratio("apply with every key valid, milliseconds", reporter.seconds("Apply", Timing::Cpu) * 1000.0,
                       Target::below(kTargetMilliseconds), Timing::Cpu, " ms");
        reporter.timeRatio("apply / copy of the same store", "Apply", "Copy", Target::below(kTargetRatio), Timing::Cpu);
        reporter.ratio("engine blocks late by over two periods while applying",
                       shell.running ? reporter.counterIfRan("Apply", "late_blocks") : std::nan(""), Target::atMost(0),
                       Timing::None, "",
                       "of " + std::to_string(int64_t(reporter.counterIfRan("Apply", "blocks"))) + " blocks; " +
                           std::to_string(int64_t(reporter.counterIfRan("Copy", "late_blocks"))) +
                           " late while copying");
        result = reporter.allMet() ? 0 : 2;
        g_shell = nullptr;
    }
    benchmark::Shutdown();
    Hcy::UIA::destroyAsyncEventWindow();
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
    std::filesystem::remove_all(dir);
    return result;
}
