// The program module's start, from its first step up to the application
// (the GUI queue, the libraries and services of steps 1 to 12, through the
// module's ordered start with its undo list), beside the same libraries and
// services started bare, in the same order, by direct calls in the same
// binary. Both run under a private Xvfb with temporary user folders; each
// iteration is timed by hand around the start alone (wall time), the
// shut-down that follows is not timed. Target: the module within 1.5 times
// the bare start (medians). The construction of the application object that
// follows in the module's case is measured apart and printed: it is the
// application's own work, which the bare start has no counterpart of.
#include "bench/BenchSupport.h"

#include "Base/App/CdAudioModule.h"
#include "Base/App/FileTypeTable.h"
#include "Base/App/IAppBase.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/App/SorvaneAppModule.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Timecode/SineTable.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/StringTables.h"
#include "libs/ab/Interface/Init_AB.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/media/Init_MEDIA.h"
#include "libs/qsa/Init_QSA.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Init_UIA.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/XvfbTestServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_created;
Clock::time_point g_appInitCalled;

class TimedApp : public SorvaneStudioAppLinux {
public:
    bool init() override
    {
        g_appInitCalled = Clock::now();
        return SorvaneStudioAppLinux::init();
    }
};

class TimedModule : public SorvaneAppModuleLinux {
public:
    SorvaneApp* createApplication() override
    {
        g_created = Clock::now();
        return new TimedApp();
    }
};

void BM_ModuleInit(benchmark::State& state)
{
    double construction = 0;
    int64_t iterations = 0;
    for (auto _ : state) {
        TimedModule module;
        module.setInstance(&Hcy::GP::programResources());
        const Clock::time_point start = Clock::now();
        if (!module.start()) {
            state.SkipWithError("the module did not start");
            module.stop();
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_created - start).count());
        construction += std::chrono::duration<double>(g_appInitCalled - g_created).count();
        ++iterations;
        module.stop();
    }
    if (iterations > 0) state.counters["construction_ms"] = construction / double(iterations) * 1e3;
}

// The same libraries and services, in the module's order, called directly.
void BM_BareLibraries(benchmark::State& state)
{
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Hcy::UIA::createAsyncEventWindow();
        Hcy::GP::initGPLibrary(Hcy::GP::makeFourCC('S', 'O', 'R', 'V'), u"Sorvane");
        Hcy::GP::Registry::open(SorvaneAppModuleLinux::kMachineKeyName, SorvaneAppModuleLinux::kUserKeyName);
        registerApplicationHooks();
        FileTypeTable::registerTypes();
        startMediaDecoders();
        CdAudioModule::start();
        SineTable::build();
        const bool display = Hcy::UIA::initUIALibrary();
        Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
        Hcy::AB::initAudioBridgeLibrary();
        Hcy::QSA::initAudioDeviceLibrary();
        initXMLLibrary(kXMLInterfaceVersion, kXMLLibraryVersion);
        Hcy::MEDIA::initMediaLibrary(Hcy::MEDIA::kMediaInterfaceVersion, Hcy::MEDIA::kMediaLibraryVersion);
        StringTable::loadDefaultTables(&Hcy::GP::programResources());
        GlobalConfig::instance();
        buildFileNameCharSets();
        initSettingsRegistry();
        startVolumeList();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!display) state.SkipWithError("no display");
        stopVolumeList();
        GlobalConfig::destroy();
        StringTable::clear();
        Hcy::MEDIA::exitMediaLibrary();
        exitXMLLibrary();
        Hcy::AB::exitAudioBridgeLibrary();
        Hcy::QSA::exitAudioDeviceLibrary();
        Hcy::TKL::exitToolkit();
        Hcy::UIA::exitUIALibrary();
        SineTable::release();
        CdAudioModule::stop();
        stopMediaDecoders();
        FileTypeTable::unregisterTypes();
        Hcy::GP::exitGPLibrary();
        Hcy::UIA::destroyAsyncEventWindow();
        if (!display) return;
    }
}

BENCHMARK(BM_ModuleInit)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareLibraries)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    TestSupport::XvfbTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb unavailable: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sorvane-modulebench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);

    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_BareLibraries");
    std::printf("  The start up to the application under Xvfb (wall time):\n");
    reporter.timeRatio("the module's ordered start / the same libraries and services started bare", "BM_ModuleInit",
                       "BM_BareLibraries", Target::atMost(1.5), Timing::Wall);
    // The application's own work, which the bare start has no counterpart of.
    reporter.ratio("then the application object's construction (median of the repetitions' means)",
                   reporter.counterIfRan("BM_ModuleInit", "construction_ms"), Target::reported(), Timing::Wall, " ms");
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return reporter.allMet() ? 0 : 2;
}
