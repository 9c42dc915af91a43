// Sorvane: starts the libraries built so far in module order, runs one pass
// of the GUI thread's event loop and shuts everything down in reverse order.
// It grows into the application as the shell is built.

#include "Base/App/FileTypeTable.h"
#include "Base/App/IAppBase.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/StringTables.h"
#include "libs/ab/Interface/Init_AB.h"
#include "libs/gp/CrashLog.h"
#include "libs/gp/Init_GP.h"
#include "libs/qsa/Init_QSA.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/xml/Init_XML.h"

#include <cstdio>
#include <memory>

int main(int, char**)
{
    // The GUI thread's event queue comes first: device and volume
    // notifications of the base library are delivered through it (creating
    // it registers the base library's channel to the GUI thread).
    if (!Hcy::UIA::createAsyncEventWindow()) {
        std::fprintf(stderr, "Sorvane: the GUI event queue could not be created\n");
        return 1;
    }
    if (!Hcy::GP::initGPLibrary(Hcy::GP::makeFourCC('S', 'O', 'R', 'V'), u"Sorvane")) {
        std::fprintf(stderr, "Sorvane: the base library could not be started\n");
        Hcy::UIA::destroyAsyncEventWindow();
        return 1;
    }
    // The first crash of the run leaves a report in the data folder's
    // "Crashlogs" and tells the user where it is.
    Hcy::GP::installCrashLog(u"Sorvane 2.1.2", Hcy::GP::CrashDumpSmall);
    // The layers below the application reach it only through these hooks.
    registerApplicationHooks();
    // The audio types after the base library's own: the stream factory
    // chooses readers by them.
    FileTypeTable::registerTypes();
    // Without libavcodec's AAC and WMA decoders those files do not open.
    startMediaDecoders();
    // The audio bridge before the device library, as the module order has
    // it; the bridge starts the DSP library.
    if (!Hcy::AB::initAudioBridgeLibrary()) {
        std::fprintf(stderr, "Sorvane: the audio bridge library could not be started\n");
        stopMediaDecoders();
        FileTypeTable::unregisterTypes();
        Hcy::GP::exitGPLibrary();
        Hcy::UIA::destroyAsyncEventWindow();
        return 1;
    }
    Hcy::QSA::initAudioDeviceLibrary();
    initXMLLibrary(kXMLInterfaceVersion, kXMLLibraryVersion);
    StringTable::loadDefaultTables(nullptr);
    GlobalConfig::instance();
    buildFileNameCharSets();
    initSettingsRegistry();

    startDeferredDeletion();
    auto jobs = std::make_unique<ASyncJobThread>();

    Hcy::UIA::processPendingEvents();
    std::printf("Sorvane 2.1.2: %zu texts, %zu settings keys\n", StringTable::size(), SettingsKeyRegistry::instance().size());

    jobs->stop();
    jobs.reset();
    stopDeferredDeletion();

    GlobalConfig::destroy();
    StringTable::clear();
    exitXMLLibrary();
    Hcy::QSA::exitAudioDeviceLibrary();
    Hcy::AB::exitAudioBridgeLibrary();
    stopMediaDecoders();
    FileTypeTable::unregisterTypes();
    Hcy::GP::exitGPLibrary();
    Hcy::UIA::destroyAsyncEventWindow();
    return 0;
}
