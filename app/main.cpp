// Sorvane: starts the libraries built so far in module order, runs one pass
// of the GUI thread's event loop and shuts everything down in reverse order.
// It grows into the application as the shell is built.

#include "Base/App/ApplicationJobs.h"
#include "Base/App/CdAudioModule.h"
#include "Base/App/FileTypeTable.h"
#include "Base/App/IAppBase.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Timecode/SineTable.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/StringTables.h"
#include "libs/ab/Interface/Init_AB.h"
#include "libs/gp/CrashLog.h"
#include "libs/gp/Init_GP.h"
#include "libs/media/Init_MEDIA.h"
#include "libs/qsa/Init_QSA.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/xml/Init_XML.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// What start-up has started so far, stopped in reverse order however main
// is left: at the end of the run, or when start-up gives up halfway.
class StartedParts {
public:
    StartedParts() = default;
    StartedParts(const StartedParts&) = delete;
    StartedParts& operator=(const StartedParts&) = delete;
    ~StartedParts()
    {
        while (!m_stops.empty()) {
            m_stops.back()();
            m_stops.pop_back();
        }
    }
    void stopsWith(void (*stop)()) { m_stops.push_back(stop); }

private:
    std::vector<void (*)()> m_stops;
};

} // namespace

int main(int, char**)
{
    StartedParts started;
    // The GUI thread's event queue comes first: device and volume
    // notifications of the base library are delivered through it (creating
    // it registers the base library's channel to the GUI thread).
    if (!Hcy::UIA::createAsyncEventWindow()) {
        std::fprintf(stderr, "Sorvane: the GUI event queue could not be created\n");
        return 1;
    }
    started.stopsWith(Hcy::UIA::destroyAsyncEventWindow);
    if (!Hcy::GP::initGPLibrary(Hcy::GP::makeFourCC('S', 'O', 'R', 'V'), u"Sorvane")) {
        std::fprintf(stderr, "Sorvane: the base library could not be started\n");
        return 1;
    }
    started.stopsWith(Hcy::GP::exitGPLibrary);
    // The version the build wrote into the program's resources.
    Hcy::GP::String version;
    Hcy::UIA::readModuleVersion(nullptr, version);
    const Hcy::GP::String programName = u"Sorvane " + version;
    // The first crash of the run leaves a report in the data folder's
    // "Crashlogs" and tells the user where it is.
    Hcy::GP::installCrashLog(programName.c_str(), Hcy::GP::CrashDumpSmall);
    // The layers below the application reach it only through these hooks.
    registerApplicationHooks();
    // The audio types after the base library's own: the stream factory
    // chooses readers by them.
    FileTypeTable::registerTypes();
    started.stopsWith(FileTypeTable::unregisterTypes);
    // Without libavcodec's AAC and WMA decoders those files do not open.
    startMediaDecoders();
    started.stopsWith(stopMediaDecoders);
    // The CD reader thread, and the drive slots as the collection's CD
    // reader; its stop releases both slots.
    if (!CdAudioModule::start()) std::fprintf(stderr, "Sorvane: the CD reader thread could not be started\n");
    started.stopsWith(CdAudioModule::stop);
    // The timecode decoders' sine table lives as long as the audio module;
    // no decoder outlives it.
    SineTable::build();
    started.stopsWith(SineTable::release);
    // The audio bridge before the device library, as the module order has
    // it; the bridge starts the DSP library.
    if (!Hcy::AB::initAudioBridgeLibrary()) {
        std::fprintf(stderr, "Sorvane: the audio bridge library could not be started\n");
        return 1;
    }
    started.stopsWith(Hcy::AB::exitAudioBridgeLibrary);
    Hcy::QSA::initAudioDeviceLibrary();
    started.stopsWith(Hcy::QSA::exitAudioDeviceLibrary);
    initXMLLibrary(kXMLInterfaceVersion, kXMLLibraryVersion);
    started.stopsWith(exitXMLLibrary);
    Hcy::MEDIA::initMediaLibrary(Hcy::MEDIA::kMediaInterfaceVersion, Hcy::MEDIA::kMediaLibraryVersion);
    started.stopsWith(Hcy::MEDIA::exitMediaLibrary);
    StringTable::loadDefaultTables(nullptr);
    started.stopsWith(StringTable::clear);
    GlobalConfig::instance();
    started.stopsWith(GlobalConfig::destroy);
    buildFileNameCharSets();
    initSettingsRegistry();

    startDeferredDeletion();
    started.stopsWith(stopDeferredDeletion);
    // The volumes with their serials, the CD drives and the portable
    // player; every volume change rescans them.
    startVolumeList();
    started.stopsWith(stopVolumeList);
    auto jobs = std::make_unique<ASyncJobThread>();
    // The collection's job scheduler and the background thread that runs
    // it; no job starts before start-up is over.
    auto backgroundJobs = std::make_unique<ApplicationJobs>(getAppBase());
    backgroundJobs->startRunning(nullptr);

    Hcy::UIA::processPendingEvents();
    std::printf("%s: %zu texts, %zu settings keys\n", Hcy::GP::toUtf8(programName).c_str(), StringTable::size(),
                SettingsKeyRegistry::instance().size());

    // Queued tag writes are completed, the rest of the queue dropped.
    backgroundJobs->shutDown(nullptr);
    backgroundJobs.reset();
    jobs->stop();
    jobs.reset();
    return 0;
}
