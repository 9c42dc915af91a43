#include "Base/App/SorvaneAppModule.h"

#include "Base/App/CdAudioModule.h"
#include "Base/App/FileTypeTable.h"
#include "Base/App/IAppBase.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Timecode/SineTable.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/StringTables.h"
#include "libs/ab/Interface/Init_AB.h"
#include "libs/gp/CrashLog.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Registry.h"
#include "libs/media/Init_MEDIA.h"
#include "libs/qsa/Init_QSA.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Init_UIA.h"
#include "libs/xml/Init_XML.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t kLibraryVersion = 0x70001;

void reportNoDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        std::fprintf(stderr, "Sorvane needs an X display: DISPLAY is not set.\n");
    else
        std::fprintf(stderr, "Sorvane needs an X display: \"%s\" cannot be opened.\n", display);
}

} // namespace

SorvaneAppModuleLinux::~SorvaneAppModuleLinux() { stopAll(); }

bool SorvaneAppModuleLinux::createRegistryAccess() { return Hcy::GP::Registry::open(kMachineKeyName, kUserKeyName); }

SorvaneApp* SorvaneAppModuleLinux::createApplication() { return new (std::nothrow) SorvaneStudioAppLinux(); }

void SorvaneAppModuleLinux::stopAll()
{
    while (!m_stops.empty()) {
        m_stops.back()();
        m_stops.pop_back();
    }
}

bool SorvaneAppModuleLinux::init()
{
    m_noDisplay = false;
    m_exitCode = 1;
    auto fail = [this](const char* what) {
        if (what) std::fprintf(stderr, "Sorvane: %s could not be started\n", what);
        stopAll();
        return false;
    };
    if (!Hcy::UIA::createAsyncEventWindow()) return fail("the GUI event queue");
    stopsWith(Hcy::UIA::destroyAsyncEventWindow);
    // 1
    if (!Hcy::GP::initGPLibrary(Hcy::GP::makeFourCC('S', 'O', 'R', 'V'), u"Sorvane", Hcy::GP::kGPInterfaceVersion,
                                kLibraryVersion))
        return fail("the base library");
    stopsWith(Hcy::GP::exitGPLibrary);
    createRegistryAccess();
    // The layers below the application reach it only through these hooks.
    registerApplicationHooks();
    // The audio types after the base library's own: the stream factory
    // chooses readers by them.
    FileTypeTable::registerTypes();
    stopsWith(FileTypeTable::unregisterTypes);
    // Without libavcodec's AAC and WMA decoders those files do not open.
    startMediaDecoders();
    stopsWith(stopMediaDecoders);
    // The CD reader thread, and the drive slots as the collection's CD
    // reader; its stop releases both slots.
    if (!CdAudioModule::start()) std::fprintf(stderr, "Sorvane: the CD reader thread could not be started\n");
    stopsWith(CdAudioModule::stop);
    // The timecode decoders' sine table lives as long as the audio module;
    // no decoder outlives it.
    SineTable::build();
    stopsWith(SineTable::release);
    // 2
    if (!Hcy::UIA::initUIALibrary(Hcy::UIA::kUIAInterfaceVersion, kLibraryVersion)) {
        m_noDisplay = true;
        reportNoDisplay();
        return fail(nullptr);
    }
    stopsWith(Hcy::UIA::exitUIALibrary);
    // 3
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, kLibraryVersion)) return fail("the toolkit");
    stopsWith(Hcy::TKL::exitToolkit);
    // 4, 5: the bridge starts the DSP library. Both are shut down in the
    // order they were started.
    if (!Hcy::AB::initAudioBridgeLibrary(0x3010000, kLibraryVersion)) return fail("the audio bridge library");
    stopsWith(Hcy::AB::exitAudioBridgeLibrary);
    if (!Hcy::QSA::initAudioDeviceLibrary(0x3000000, kLibraryVersion)) return fail("the audio device library");
    m_stops.back() = [] {
        Hcy::AB::exitAudioBridgeLibrary();
        Hcy::QSA::exitAudioDeviceLibrary();
    };
    // 6, 7
    initXMLLibrary(kXMLInterfaceVersion, int32_t(kLibraryVersion));
    stopsWith(exitXMLLibrary);
    Hcy::MEDIA::initMediaLibrary(Hcy::MEDIA::kMediaInterfaceVersion, int32_t(kLibraryVersion));
    stopsWith(Hcy::MEDIA::exitMediaLibrary);
    // 9
    StringTable::loadDefaultTables(getInstance());
    stopsWith(StringTable::clear);
    GlobalConfig::instance();
    stopsWith(GlobalConfig::destroy);
    buildFileNameCharSets();
    initSettingsRegistry();
    BrowserForm::registerSettingsKeys();
    // Collection entries are known by their locations' ids: without the
    // registry every track read from the collection file would lose its
    // location, and the next store would write them as one entry.
    LocationRegistry::instance().init();
    stopsWith([] { LocationRegistry::instance().shutdown(); });
    // The volumes with their serials, the CD drives and the portable
    // player; every volume change rescans them.
    startVolumeList();
    stopsWith(stopVolumeList);
    // 12: the first crash of the run leaves a report in the data folder's
    // "Crashlogs" and tells the user where it is.
    Hcy::GP::String version;
    readFileVersion(version);
    const Hcy::GP::String programName = u"Sorvane " + version;
    Hcy::GP::installCrashLog(programName.c_str(), Hcy::GP::CrashDumpSmall);
    // 13
    SorvaneApp* application = createApplication();
    if (!application) return fail("the application");
    stopsWith([this] { destroyApplication(); });
    if (!setApplication(application)) {
        // Refused (another application is installed): never installed here.
        if (getApplication() != application) {
            m_stops.pop_back();
            delete application;
            std::fprintf(stderr, "Sorvane did not start: another application is installed in the process\n");
            return false;
        }
        reportRefusedStart(*application);
        return false;
    }
    m_exitCode = 0;
    return true;
}

void SorvaneAppModuleLinux::reportRefusedStart(const SorvaneApp& application)
{
    // A second instance handed its request to the first: that is what it
    // was started for. One that could not has said why already, and its
    // request was refused.
    if (const auto* studio = dynamic_cast<const SorvaneStudioAppLinux*>(&application);
        studio && studio->isSecondInstance()) {
        m_exitCode = studio->handedToFirstInstance() ? 0 : 1;
        return;
    }
    // Quitting asked for while it started (a signal to end) is no failure.
    if (application.startRefusal().empty()) {
        m_exitCode = 0;
        return;
    }
    std::fprintf(stderr, "Sorvane did not start: %s\n", Hcy::GP::toUtf8(application.startRefusal()).c_str());
}

void SorvaneAppModuleLinux::exit(bool) { stopAll(); }
