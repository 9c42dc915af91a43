/*
 * Holds the process-wide pointer to the application and the small functions through which lower
 * layers reach it without depending on it. registerApplicationHooks hands these functions out;
 * each looks up the application, or uses the engine it is given, when it is called, so registering
 * may come before the application exists. Without an application or engine they answer with a
 * neutral value such as null, false or deck 0. The volume list start and stop and the program
 * folder lookup stand beside them.
 */
#include "Base/App/IAppBase.h"

#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/DeviceManager.h"
#include "Base/Audio/Devices/SettingsBridge.h"
#include "Base/Audio/Mixer/AudioDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Database/AnalysisFileFolders.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Panels/ProductName.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/DefaultSettingsFileTable.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <atomic>
#include <climits>
#include <unistd.h>

namespace {
// Not owned. The release store in setAppBase pairs with the acquire load in getAppBase, so a
// thread that sees the pointer also sees the object as built. Loading it does not keep the object
// alive.
std::atomic<IAppBase*> g_app{nullptr};
}

IAppBase* getAppBase() { return g_app.load(std::memory_order_acquire); }

void setAppBase(IAppBase* app) { g_app.store(app, std::memory_order_release); }

bool IAppBase::getDefaultSettingsFile(Hcy::GP::FileName& out) const
{
    const DefaultSettingsFileEntry* entry = DefaultSettingsFileTable::find(getProductName());
    if (!entry) return false;
    out = Hcy::GP::FileName(Hcy::GP::String(entry->fileName));
    return true;
}

namespace {

std::shared_ptr<AudioDeviceSelector> currentDeviceSelector()
{
    IAppBase* app = getAppBase();
    if (!app) return nullptr;
    // The local shared pointer keeps the control centre alive while its bridge is fetched.
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> controller = app->getControlCenter();
    if (!controller) return nullptr;
    return controller->settingsBridge();
}

bool applicationExists() { return getAppBase() != nullptr; }

Audio::DeviceControlling::DeviceControlHost* applicationAsDeviceHost() { return getAppBase(); }

// Deck 0 is also a real answer, so a caller cannot tell it from a missing application.
int32_t applicationFocusedDeck()
{
    IAppBase* app = getAppBase();
    return app ? app->focusedDeckIndex() : 0;
}

// The collection hooks from here on work on the engine passed in, not on the global pointer, so a
// null engine must be handled in each.
SettingsStore* settingsOfEngine(IAppBase* engine) { return engine ? engine->getSettings() : nullptr; }

SmartPtr<ContentCollectionMgr> collectionMgrOfEngine(IAppBase* engine)
{
    return engine ? engine->getCollectionMgr() : nullptr;
}

const Hcy::GP::FileTypeGroup* fileTypesOfEngine(IAppBase* engine) { return engine ? engine->getFileTypes() : nullptr; }
Scheduler* schedulerOfEngine(IAppBase* engine) { return engine ? engine->getScheduler() : nullptr; }
bool entryInUseOfEngine(IAppBase* engine, uint32_t id) { return engine && engine->isEntryInUse(id); }
// The default is the reverse of the one above: with no engine an entry is neither in use nor
// recording, so both answers leave it free.
bool entryNotRecordingOfEngine(IAppBase* engine, uint32_t id) { return !engine || engine->isEntryNotRecording(id); }
CallbackSink* appBaseSinksOfEngine(IAppBase* engine) { return engine ? engine->getAppBaseSinks() : nullptr; }
// The imports report to the tree that holds them, whichever engine they
// were made for: the program has one browser tree with imports.
uint32_t browserTreeAsyncIdOfEngine(IAppBase*) { return BrowserStdTree::currentImportEventId(); }
void beforeFolderImportOfEngine(IAppBase* engine, const Hcy::GP::FileName& folder, bool recursive)
{
    if (engine) engine->beforeFolderImport(folder, recursive);
}

// Audio thread: two atomic loads and the application's answers.
bool applicationAudioFormat(EngineAudioFormat& out)
{
    IAppBase* app = getAppBase();
    const SorvaneAudio* audio = app ? app->getAudio() : nullptr;
    // On false, out is left untouched, so the caller must not read a format from it.
    if (!audio) return false;
    out.sampleRate = audio->sampleRate();
    out.blockSize = int32_t(audio->blockSize());
    return true;
}

Controllable* applicationDeckChannel(int32_t deck)
{
    IAppBase* app = getAppBase();
    return app ? app->getDeckChannel(deck) : nullptr;
}

} // namespace

void registerApplicationHooks()
{
    setAudioDeviceSelectorSource(&currentDeviceSelector);
    Audio::DeviceControlling::setDeviceControlHostSource(&applicationAsDeviceHost);
    setSliderPresetApplicationCheck(&applicationExists);
    setFocusedDeckSource(&applicationFocusedDeck);
    // The table is filled completely before it is installed in one call, so the collection is
    // never given a half-set one. A new hook has to be assigned before that call.
    CollectionEngineHooks collection;
    collection.getSettings = &settingsOfEngine;
    collection.getCollectionMgr = &collectionMgrOfEngine;
    collection.getFileTypes = &fileTypesOfEngine;
    collection.getScheduler = &schedulerOfEngine;
    collection.getProductName = &getProductName;
    collection.isEntryInUse = &entryInUseOfEngine;
    collection.isEntryNotRecording = &entryNotRecordingOfEngine;
    collection.getAppBaseSinks = &appBaseSinksOfEngine;
    collection.beforeFolderImport = &beforeFolderImportOfEngine;
    collection.getBrowserTreeAsyncId = &browserTreeAsyncIdOfEngine;
    setCollectionEngineHooks(collection);
    setEngineAudioFormatSource(&applicationAudioFormat);
    setDeckChannelSource(&applicationDeckChannel);
    registerAnalysisDeckFactory();
    setAnalysisFileStore(&AnalysisFileFolders::instance());
}

void startVolumeList()
{
    // The list gets whatever getAppBase yields at this moment, null included, so setAppBase has to
    // come first if the list is to know the application. The list must be made before it can be
    // scanned.
    initVolumeList(getAppBase());
    rescanVolumeList();
}

void stopVolumeList() { destroyVolumeList(); }

std::shared_ptr<Audio::DeviceControlling::Facade> IAppBase::getSharedFacade()
{
    // Each step is held in a shared pointer, so the centre and the device manager cannot go while
    // the next one is asked. The returned copy keeps the facade alive for the caller even if
    // another becomes active.
    const std::shared_ptr<Audio::DeviceControlling::ControlCenter> center = getControlCenter();
    const std::shared_ptr<Audio::DeviceControlling::DeviceManager> devices =
        center ? center->deviceManager() : nullptr;
    return devices ? devices->currentFacade() : nullptr;
}

void readProgramDirectory(Hcy::GP::FileName& folder)
{
    // Cleared first, so that every early return below leaves an empty name and not the caller's
    // old one.
    folder.clear();
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A result that fills the buffer may have been cut: no answer then.
    if (length <= 0 || size_t(length) >= sizeof buffer) return;
    // readlink writes no terminating zero, so the length has to be passed.
    std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // The slash is kept so that the text reads as a folder: /opt/app/bin/run has its last slash at
    // 12 and is cut to 13 characters, /opt/app/bin/. A program directly under the root gives "/".
    path.resize(slash + 1);
    folder.assign(Hcy::GP::pathFromNative(path));
}
