// The application's folders, registry values, settings file and collection
// file: read at start, written back at quit.

#include "Base/App/SorvaneApp.h"
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/App/FolderPrompts.h"
#include "Base/App/KnownDevices.h"
#include "Base/App/RegistryValues.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/CollectionFileSteps.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsFile.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileSystem.h"

#include <array>
#include <atomic>
#include <cstring>
#include <csignal>

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

constexpr uint32_t kAllCategories = 0xFFFFFFFFu;
constexpr char16_t kCollectionFileName[] = u"collection.kxl";

// Settings that older versions wrote and this one no longer reads.
constexpr const char* kObsoleteKeys[] = {"Accessor.Hotkey", "Accessor.Hotkey.Version", "Accessor.Midi",
                                         "Accessor.Midi.Version", "Transport.Pitch.Coarse"};

// Set by the signal handler, read by the GUI tick: a lock-free flag is all
// a handler may touch.
std::atomic<bool> g_quitSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onQuitSignal(int) { g_quitSignal.store(true, std::memory_order_relaxed); }

FileName fileIn(const FileName& folder, const String& name) { return FileName(folder.fullPath() + name); }

// The store's value of the key, only when the store holds the key itself: a
// key it lacks (removed, or registered after the store was made) would read
// as the registered default, which the store never had.
bool heldValue(const SettingsStore& store, const char* key, SettingValue& out)
{
    return store.holds(key) && store.getValue(key, out);
}

} // namespace

bool SorvaneApp::quitSignalled() { return g_quitSignal.load(std::memory_order_relaxed); }

bool SorvaneApp::isShuttingDown() const { return quitSignalled() || isQuitRequested(); }

void SorvaneApp::installQuitSignals()
{
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    // Reads and writes under way on any thread go on rather than fail with
    // EINTR: the quit itself comes with the next tick.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool SorvaneApp::getFileTypeFlag(int32_t index) const { return m_registry->fileTypeFlag(index); }

void SorvaneApp::setFileTypeFlag(int32_t index, bool on) { m_registry->setFileTypeFlag(index, on); }

String SorvaneApp::getVersionText() { return SorvanePaths::kVersionFolder; }

bool SorvaneApp::filesEqual(const FileName& a, const FileName& b)
{
    Hcy::GP::FileStream first, second;
    const bool firstOpen = first.open(a, 1) && first.file().isGood();
    const bool secondOpen = second.open(b, 1) && second.file().isGood();
    if (!firstOpen || !secondOpen) return firstOpen == secondOpen;
    // Block by block: the same answer as byte by byte, without a call per
    // byte.
    std::array<uint8_t, 16384> left{}, right{};
    for (;;) {
        const uint32_t got = first.read(left.data(), uint32_t(left.size()));
        const uint32_t other = second.read(right.data(), got ? got : 1);
        if (got != other) return false;
        if (got == 0) return true;
        if (std::memcmp(left.data(), right.data(), got) != 0) return false;
    }
}

const KnownDevice* SorvaneApp::findKnownDevice(const DeviceIO::DeviceMonitoring::DeviceInfo& device)
{
    return KnownDevices::find(KnownDevices::instancePath(device));
}

void SorvaneApp::makeLogFileName(FileName& out, const FileName& folder)
{
    // A folder's text ends with its separator; one given without it is the
    // same folder.
    String path = folder.fullPath();
    if (!path.empty() && path.back() != u'/') path += u'/';
    out = FileName(path + u"Sorvane.log");
}

void SorvaneApp::loadRegistryValues() { m_registry->load(*m_folders); }

bool SorvaneApp::saveRegistryValues() { return m_registry->save(*m_folders); }

bool SorvaneApp::setupFolders(bool recordings)
{
    return ::setupFolders(*m_folders, *m_settings, recordings, [this] { return isShuttingDown(); });
}

bool SorvaneApp::selectFolder(const String& message, FileName& folder, bool confirm)
{
    return ::selectFolder(message, folder, confirm, [this] { return isShuttingDown(); });
}

bool SorvaneApp::serializeSettings(bool write, uint32_t categoryMask)
{
    return m_settingsFile && m_settingsFile->serializeSettings(write, categoryMask);
}

bool SorvaneApp::backupSettingsFile(bool saveFirst, bool move)
{
    return m_settingsFile && m_settingsFile->backupSettingsFile(saveFirst, move);
}

void SorvaneApp::writeSettingsBeforeSave(SettingsStore& store)
{
    // Straight into the store: a store made for collecting would hold every
    // key at its default, and merging it would reset the settings not
    // collected here. The order is the one readers of the store may rely
    // on: the listeners see everything but the time-stretch quality.
    const FileName root = m_registry->pendingRoot().isEmpty() ? m_folders->path(SorvanePaths::Root)
                                                               : m_registry->pendingRoot();
    store.setValue("Browser.Dir.Root", SettingValue(root.fullPath()), true);
    m_audioSettings.writeToStore(store);
    if (m_controlCenter) m_controlCenter->saveSettings(store);
    m_controlSettings.saveAll(store);
    // The keyboard and controller mappings: the devices the manager holds
    // (those the settings made, and those the user added). Without a
    // manager the texts the settings file brought are written back as read;
    // so is a text this version could not read, unless devices of its kind
    // were made since (an export would otherwise replace it by nothing).
    if (m_deviceIO) {
        static constexpr const char* kKeys[] = {"DeviceIO.Config.Keyboard", "DeviceIO.Config.Controller"};
        for (int32_t selection : {0, 1}) {
            Hcy::GP::String text;
            if (!m_unreadMappings[selection].empty() && m_deviceIO->countDevices(selection) == 0)
                store.setValue(kKeys[selection], SettingValue(m_unreadMappings[selection]), true);
            else if (m_deviceIO->writeMappingBlob(text, selection))
                store.setValue(kKeys[selection], SettingValue(text), true);
        }
    }
    // Keys older versions wrote.
    for (const char* key : kObsoleteKeys) store.removeEntry(key);
    // The layouts (read from the settings at start).
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->saveToSettings(store);
    // The listeners, unless the quit wrote the settings already.
    if (!m_settingsWrittenAtQuit)
        m_appSinks->notify([&store](void* sink) { static_cast<IAppBaseSink*>(sink)->writeSettings(store); });
    store.setValue("TimeStretch.Quality", SettingValue(m_timeStretchQuality), true);
    // Nothing to merge: every step wrote into the store itself. Its cached
    // readers see the change by its revision, which each write moved on.
    // The valid flags stay: the running program reads its own store through
    // them (tryGetValue), and clearing them would hide every setting from it.
}

void SorvaneApp::connectGlobalControls() { GlobalControllable::instance().init(SorvaneEngine::getControls()); }

void SorvaneApp::applyLoadingSettings(SettingsStore& store)
{
    SettingValue v;
    LoadingOptions options = loadingOptions();
    const auto flag = [&](const char* key, bool& out) {
        if (heldValue(store, key, v)) out = v.boolValue();
    };
    flag("Loading.Security.NoLoading", options.noLoadingIntoPlayingDeck);
    flag("Loading.Reset.Deck", options.resetDeck);
    flag("Loading.Security.DuplicateWhenLoadingSameTrack", options.duplicateWhenLoadingSameTrack);
    flag("Loading.Reset.Mixer", options.resetMixer);
    // The global owner spreads the value to every owner of the command (the
    // track players) on the control list's next pass.
    GlobalControllable& global = GlobalControllable::instance();
    if (heldValue(store, "Transport.Loops.AutodetectSize", v))
        global.setControlValue(MappedCommand::kGlobalLoopAutoDetectSize, ControlValue::fromInt(v.intValue()));
    if (heldValue(store, "Loading.Advanced.CueToMarker", v)) {
        TrackPlayerWithDB::setJumpToLoadMarker(v.boolValue());
        options.cueToMarker = v.boolValue();
    }
    // A main deck that plays to the end of its track stops there: its Play
    // goes dark and the deck counts as stopped again (the quit's question,
    // the refusal of loads into playing decks). A loop (a short track's
    // automatic one among them) keeps the position from ever reaching it.
    for (int32_t deck = 0; deck < deckCount(); ++deck)
        if (MixerDeckChannel* channel = getDeckChannel(deck))
            if (const std::shared_ptr<TrackDeck> track = channel->getTrackDeck()) track->setStopAtEnd(true);
    flag("BackgroundThread.AutoAnalyzeOnLoad", options.autoAnalyzeOnLoad);
    if (heldValue(store, "Mixer.CrossfadeTime", v)) options.crossfadeTime = v.floatValue();
    if (heldValue(store, "Loading.Advanced.AutoLoad", v)) {
        options.autoLoad = v.boolValue();
        global.setControlValue(MappedCommand::kDeckAutoLoadNextTrack, ControlValue::fromInt(options.autoLoad ? 1 : 0));
    }
    flag("Transport.Synchronize.Start", options.synchronizeStart);
    if (heldValue(store, "Deck.DustDetect.Show", v)) {
        timecodeSettings().dustDetect.store(v.boolValue(), std::memory_order_relaxed);
        // The inputs switch their detectors on their next block.
        for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair)
            if (TimecodeInput* input = getTimecodeInput(pair)) input->settingsChanged();
    }
    {
        std::lock_guard<std::mutex> hold(m_loadingOptionsLock);
        m_loadingOptions = options;
    }
    m_playingDeckLock.store(options.noLoadingIntoPlayingDeck, std::memory_order_relaxed);
}

bool SorvaneApp::startFolders()
{
    auto show = [this](const String& message) { showStartMessage(message); };
    FileName programFolder;
    getProgramDirectory(programFolder);
    m_folders->init(programFolder, m_appSinks.get());
    loadRegistryValues();
    if (!SorvaneStartup::checkRoot(*m_folders, show)) return false;
    // Read before the log is opened, which makes it.
    m_rootHeldThisVersion = Hcy::GP::fileExists(fileIn(m_folders->path(SorvanePaths::Root), u"Sorvane.log"));
    return SorvaneStartup::openLogFile(*m_folders, show);
}

bool SorvaneApp::startSettings()
{
    const FileName root = m_folders->path(SorvanePaths::Root);
    const FileName settingsFile =
        fileIn(root, String(kSettingsFileBaseName) + u"." + String(kSettingsFileExtension));
    m_settingsFile = std::make_unique<UserSettingsFile>(*m_settings, settingsFile,
                                                        m_folders->path(SorvanePaths::SettingsBackups), m_appSinks.get());
    if (getMode() == ModeGuest) {
        m_settingsFile->setReadOnly(true);
        writeLog(kLogTrace, std::string("Guest start: the settings file is read and left as it is."));
    }
    if (!m_settingsFile->settingsNeedDefaults()) serializeSettings(false, kAllCategories);
    m_controlSettings.loadAll(*m_settings);
    // The layouts come from the settings too: the write-back writes them.
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->loadFromSettings(*m_settings);
    SettingValue quality;
    if (m_settings->getValue("TimeStretch.Quality", quality)) m_timeStretchQuality = quality.intValue();
    if (!setupFolders(true)) return false;
    m_folders->readSettings(*m_settings);
    // Only a start that got this far writes anything back.
    m_filesStarted = true;
    return true;
}

SmartPtr<ContentCollectionMgr> SorvaneApp::getCollectionMgr()
{
    return m_collections ? m_collections->main : SmartPtr<ContentCollectionMgr>();
}

void SorvaneApp::pumpCollections()
{
    if (!m_collections) return;
    if (m_collections->main) m_collections->main->processCommits();
    if (m_collections->history) m_collections->history->processCommits();
}
