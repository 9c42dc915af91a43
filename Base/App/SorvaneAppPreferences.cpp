// Applying preferences to the running program, and the default settings:
// what the application's own objects do with each key (AppPreferenceTargets)
// and with each step of a restore (AppDefaultsHost).

#include "Base/App/SorvaneApp.h"
#include "Base/GUI/Browser/BrowserStdTree.h"

#include <cmath>
#include <utility>

#include "Base/App/AppControls.h"
#include "Base/App/AppPreferenceTargets.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"
#include "Base/App/DefaultSettingsRestore.h"
#include "Base/App/EngineSettings.h"
#include "Base/App/MainMenu.h"
#include "Base/App/MixRecording.h"
#include "Base/App/RecordingFileNaming.h"
#include "Base/App/RegistryValues.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/App/TrackNotifications.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/SettingsBridge.h"
#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/StringTableMessage.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Registry.h"
#include "libs/uia/Net/ProxySettings.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

AppPreferenceTargets::AppPreferenceTargets(SorvaneApp& app) : m_app(app), m_listeners(std::make_unique<CallbackSink>(true)) {}

AppPreferenceTargets::~AppPreferenceTargets() = default;

void AppPreferenceTargets::tellSinksBeforeMerge(SettingsStore& given)
{
    if (CallbackSink* sinks = m_app.getAppBaseSinks())
        sinks->notify([&given](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(given); });
}

void AppPreferenceTargets::readAudioAndLoadingSettings(SettingsStore& appStore)
{
    m_app.applyAudioSettings(appStore);
    m_app.applyLoadingSettings(appStore);
}

void AppPreferenceTargets::switchMixerModeWhenChanged()
{
    AudioSettings& audio = m_app.audioSettings();
    if (!audio.isChanged()) return;
    SorvaneAudio* device = m_app.getAudio();
    const String open = device ? String(device->interface().currentDevice().deviceName()) : String();
    if (audio.deviceName().empty() || audio.deviceName() != open) m_app.setExternalMixing(audio.mixerExternal());
}

void AppPreferenceTargets::apply(const PreferenceCall& call)
{
    ControlManager* controls = m_app.getControls();
    MixerDeck* mixer = static_cast<MixerDeck*>(m_app.mixerDeck());
    const bool flag = call.number != 0.0;
    switch (call.effect) {
    case PreferenceEffect::GlobalControl: {
        const ControlValue value = call.index == MappedCommand::kGlobalTempoBendSensitivity
                                       ? ControlValue::fromFloat(float(call.number))
                                       : ControlValue::fromBool(flag);
        GlobalControllable::instance().setControlValue(call.index, value);
        break;
    }
    case PreferenceEffect::ReloadLayouts:
        if (LayoutManager* layouts = LayoutManager::instance()) layouts->loadFromSettings(*m_app.getSettings());
        break;
    case PreferenceEffect::Language: {
        // Written when it changes (once a run at least).
        if (call.text != m_writtenLanguage) {
            Hcy::GP::Registry::writeString(SorvaneApp::kLanguageValue, call.text, 2);
            m_writtenLanguage = call.text;
        }
        // The start loaded the first language's tables; another one's are
        // loaded when it is chosen.
        if (call.index != m_values.language) {
            const StringTable::LanguageRow& row = StringTable::languageRows()[call.index];
            StringTable::load(row.resourceId);
            m_values.language = call.index;
        }
        break;
    }
    case PreferenceEffect::FadeMarkers: m_app.blockHooks().setFadeMarkers(flag); break;
    case PreferenceEffect::TimecodeLeadIn: timecodeSettings().leadInMs = call.number; break;
    case PreferenceEffect::TimecodeOption: {
        TimecodeSettings& tc = timecodeSettings();
        if (call.key == "Scratch.Mode.45RpM") tc.fortyFive.store(flag);
        else if (call.key == "Transport.Scratch.RecordFlip") tc.recordFlip.store(flag);
        else if (call.key == "Transport.Scratch.VinylLoad") tc.vinylLoad.store(flag);
        else if (call.key == "Transport.Scratch.SwitchAbsolute") tc.switchAbsolute.store(flag);
        else if (call.key == "Loading.Timecode.SwitchAbsolute") tc.switchAbsoluteOnLoad.store(flag);
        else m_values.timecodeIgnore = flag;
        // The inputs take the values on their next block.
        for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair)
            if (TimecodeInput* input = m_app.getTimecodeInput(pair)) input->settingsChanged();
        break;
    }
    case PreferenceEffect::TimeStretchQuality: m_app.m_timeStretchQuality = int32_t(call.number); break;
    case PreferenceEffect::KeyLockRange: DeckStreamReader::setKeyLockRangeFlag(flag); break;
    case PreferenceEffect::ControlValue:
        if (Control* control = controls->control(call.index))
            control->setValue(0, ControlValue::fromFloat(float(call.number)), true);
        break;
    case PreferenceEffect::TempoRange:
        if (Control* control = controls->control(kTempoRangeControl))
            control->setValue(call.index, ControlValue::fromInt(int32_t(call.number)), true);
        break;
    case PreferenceEffect::ReconnectControl:
        if (Control* control = controls->control(call.index))
            m_app.controlSettings().loadControl(*m_app.getSettings(), *control);
        break;
    case PreferenceEffect::MasterMono:
        if (mixer) mixer->setMonoFlags(flag, mixer->isMonitorMono());
        break;
    case PreferenceEffect::MonitorMono:
        if (mixer) mixer->setMonoFlags(mixer->isMasterMono(), flag);
        break;
    case PreferenceEffect::RecordingSource:
        if (mixer) mixer->setRecordingSource(int32_t(call.number));
        break;
    case PreferenceEffect::MidiSendClock:
        if (SorvaneMidi* midi = m_app.getMidi()) midi->setSendClock(flag);
        break;
    case PreferenceEffect::MidiClockOffset:
        if (SorvaneMidi* midi = m_app.getMidi()) midi->setClockTimeOffsetMs(int32_t(call.number));
        break;
    case PreferenceEffect::FullscreenOnStartup: m_values.fullscreenOnStartup = flag; break;
    case PreferenceEffect::FullscreenMode: m_values.fullscreenMode = int32_t(call.number); break;
    case PreferenceEffect::Proxy:
        m_values.proxyMode = call.index;
        m_values.proxyAddress = call.text;
        m_values.proxyPort = int32_t(call.number);
        // The http entry of the process-wide proxy table the clients read.
        if (!Hcy::UIA::applyBroadcastProxySetting(call.index, call.text, int32_t(call.number)))
            writeLog(kLogWarning, "The proxy was refused: its address is too long.");
        break;
    case PreferenceEffect::MasterGain:
        if (mixer) mixer->applyHeadroom(float(call.number));
        writeLog(kLogInfo, "Master gain from the headroom: " + std::to_string(call.number));
        break;
    case PreferenceEffect::ReapplyMasterOutput:
        // The master output's handler runs again with its own value.
        if (Control* master = controls->control(kMasterOutputControl)) master->setValue(0, master->currentValue(0), true);
        break;
    case PreferenceEffect::SyncMode:
        if (mixer) mixer->setSyncMode(int32_t(call.number));
        break;
    case PreferenceEffect::BpmRangeMin:
    case PreferenceEffect::BpmRangeMax:
    case PreferenceEffect::AutoGrid:
    case PreferenceEffect::MusicFolders:
    case PreferenceEffect::ImportHierarchy:
    case PreferenceEffect::Id3Mode:
        // The tracks' mirrors of these read the merged store (the tempo
        // range reaches the BPM detection).
        ContentEntryTrack::applySettings(*m_app.getSettings());
        m_values.other[call.effect] = call.number;
        // The browser's Explorer branch shows one node per music folder.
        if (call.effect == PreferenceEffect::MusicFolders) BrowserStdTree::applySettingsToBuiltTrees(*m_app.getSettings());
        break;
    case PreferenceEffect::RecordingSplitSize:
        if (AudioFileRecorder* recorder = m_app.getAudioRecorder()) recorder->setSplitSize(int32_t(call.number));
        break;
    case PreferenceEffect::RecordingPrefix: m_app.mixRecording().naming().setPrefix(call.text); break;
    case PreferenceEffect::Font:
        // The skin's fonts take the typeface and list size at once; a size
        // no font is drawn at (0 here for a negative one) the scheme takes
        // as its default.
        if (FrameWindow* frame = m_app.mainFrame())
            frame->applyFontScheme(call.text, call.number >= 1.0 && call.number <= 65535.0 ? uint32_t(call.number) : 0u);
        break;
    case PreferenceEffect::ShowSliderValues:
        if (Control* show = controls->control(AppControls::kShowSliderValues))
            show->setValue(0,
                           show->defaultValue().type == ControlValue::Bool ? ControlValue::fromBool(flag)
                                                                           : ControlValue::fromInt(flag ? 1 : 0),
                           true);
        break;
    case PreferenceEffect::TarnOption:
        // The effects controllers read their button modes and MIDI switch
        // from here; the brightness keys are theirs to read.
        if (call.key == "DeviceIO.PlextonTarn.ModMode.Shift")
            DeviceIO::Devices::SorvanePlexton::Tarn::setShiftMode(int32_t(call.number));
        else if (call.key == "DeviceIO.PlextonTarn.ModMode.Hotcue")
            DeviceIO::Devices::SorvanePlexton::Tarn::setHotcueButtonMode(int32_t(call.number));
        else if (call.key == "DeviceIO.PlextonTarn.Midi.Disable")
            DeviceIO::Devices::SorvanePlexton::Tarn::setMidiDisable(flag);
        else
            DeviceIO::Devices::SorvanePlexton::Tarn::applyDefaultMappingSetting(call.key, int32_t(call.number));
        m_values.other[call.effect] = call.number;
        if (!call.key.empty()) m_values.keyed[call.key] = call.number;
        break;
    default:
        // Kept for the subsystems that read them when they come (the
        // browser, the analysis, the maker's controllers, the GUI).
        m_values.other[call.effect] = call.number;
        if (!call.key.empty()) m_values.keyed[call.key] = call.number;
        break;
    }
}

void AppPreferenceTargets::prepareMappings()
{
    ++m_values.mappingPreparations;
    // The stored mappings replace the devices there are.
    if (DeviceIOManager* devices = m_app.deviceIOManager()) devices->removeAllDevices();
    m_app.holdUnreadMapping(0, String());
    m_app.holdUnreadMapping(1, String());
    m_newerMapping = false;
}

int32_t AppPreferenceTargets::importLegacyAccessors(SettingsStore& given, bool keyboard)
{
    DeviceIOManager* devices = m_app.deviceIOManager();
    return devices ? devices->importLegacyAccessors(given, keyboard ? 0 : 1, false, false, nullptr) : 2;
}

int32_t AppPreferenceTargets::readMapping(const SettingValue& mapping, bool keyboard)
{
    // Without a device-I/O manager the stored texts are written back as
    // read (writeSettingsBeforeSave); so is a text that cannot be read.
    DeviceIOManager* devices = m_app.deviceIOManager();
    if (!devices) return 0;
    const int32_t result = devices->readMappingBlob(mapping.text(), false, nullptr);
    if (result != 2) return result;
    m_app.holdUnreadMapping(keyboard ? 0 : 1, mapping.text());
    // Kept as it was, and written back at the quit; but its devices do
    // nothing now, and without a word the user would look for the fault in
    // the controller. A warning shows in the browser's status line too.
    const bool newer = devices->lastReadWasNewer();
    m_newerMapping = m_newerMapping || newer;
    writeLog(kLogWarning, std::string("The stored ") + (keyboard ? "keyboard" : "controller") + " mapping (\"" +
                              (keyboard ? "DeviceIO.Config.Keyboard" : "DeviceIO.Config.Controller") + "\") " +
                              (newer ? "is of a newer version of Sorvane" : "is damaged") +
                              " and was not read: it is kept as it was, and its " +
                              (keyboard ? "keys do" : "controllers do") + " nothing");
    return result;
}

void AppPreferenceTargets::showUnsupportedMapping()
{
    // Only a newer version's mapping is "not supported by this version"; a
    // damaged one was said in the log and the status line.
    if (std::exchange(m_newerMapping, false)) showStringTableMessage("IDS_QSI_UNSUPPORTED_VERSION");
}

void AppPreferenceTargets::tellPreferenceListeners(SettingsStore& given)
{
    m_listeners->notify([&given](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(given); });
}

void AppPreferenceTargets::connectControls(SettingsStore& appStore) { m_app.controlSettings().loadAll(appStore); }

void AppPreferenceTargets::clearAudioSettingsChanged() { m_app.audioSettings().clearChanged(); }

bool AppPreferenceTargets::rememberRoot(const String& root)
{
    const auto same = [](const String& a, const String& b) {
        String x = a, y = b;
        while (!x.empty() && x.back() == u'/') x.pop_back();
        while (!y.empty() && y.back() == u'/') y.pop_back();
        return x == y;
    };
    SorvanePaths* folders = m_app.folders();
    const FileName current = folders ? folders->path(SorvanePaths::Root) : FileName();
    const FileName& pending = m_app.registryValues().pendingRoot();
    if (same(root, current.fullPath()) || (!pending.isEmpty() && same(root, pending.fullPath()))) return false;
    String folder = root;
    if (folder.back() != u'/') folder += u'/';
    m_app.registryValues().setPendingRoot(FileName(folder));
    writeLog(kLogInfo, u"The root folder becomes " + folder + u" at the next start.");
    return true;
}

bool AppPreferenceTargets::askQuitForRoot()
{
    return showMessageDialogDefault(StringTable::lookup("IDS_ROOT_PATH_CHANGED"), MessageDialog::TypeYesNo) ==
           MessageDialog::ResultYes;
}

void AppPreferenceTargets::forceQuit()
{
    m_app.setForcedQuit(true);
    m_app.postCommand(MainMenu::kExit);
}

void AppPreferenceTargets::setZoomDefault(float zoom)
{
    if (Control* control = m_app.getControls()->control(kDeckZoomControl)) control->setDefaultValue(ControlValue::fromFloat(zoom));
}

// ---- the default settings ----

namespace {

class AppDefaultsHost final : public DefaultsRestoreHost {
public:
    explicit AppDefaultsHost(SorvaneApp& app) : m_app(app) {}
    bool collectDefaultFiles(int32_t, std::vector<FileName>& files) override
    {
        SorvanePaths* folders = m_app.folders();
        std::string missing;
        if (folders &&
            DefaultSettingsCatalogue::collect(folders->path(SorvanePaths::FactoryDefaultSettings),
                                              m_app.audioSettings().mixerExternal(), files, missing))
            return true;
        writeLog(kLogWarning, "The default settings cannot be applied: " + (missing.empty() ? std::string("no folder") : missing) +
                                  " is missing.");
        return false;
    }
    bool backupBeforeDefaults() override { return m_app.backupSettingsFile(true, true); }
    bool settingsFileExists() override { return m_app.settingsFileExists(); }
    bool audioInterfaceConnected() override { return bool(m_app.getSharedFacade()); }
    // The current device's record (the audio-interface control's settings
    // bridge) into the live audio settings again.
    void reapplyAudioDevice() override
    {
        const std::shared_ptr<Audio::DeviceControlling::ControlCenter> center = m_app.getControlCenter();
        const std::shared_ptr<Audio::DeviceControlling::SettingsBridge> bridge = center ? center->settingsBridge() : nullptr;
        if (bridge && bridge->currentSetting()) bridge->applyDeviceSetting(bridge->currentSetting());
    }
    bool applyPreferences(SettingsStore& store) override { return m_app.applyPreferences(store, false); }
    // A previous version's data copied and converted on this start.
    bool conversionRan() override { return m_app.conversionRan(); }
    FileName rootFolder() override
    {
        SorvanePaths* folders = m_app.folders();
        return folders ? folders->path(SorvanePaths::Root) : FileName();
    }
    void resetCrossfaderAssignment() override { m_app.resetCrossfaderAssignment(); }
    void connectControls(SettingsStore& store) override { m_app.controlSettings().loadAll(store); }
    String myMusicFolder() override
    {
        FileName music;
        if (!Hcy::GP::getMyMusicFolder(music)) return {};
        return folderText(music) + u"/";
    }
    bool writeSettings() override
    {
        // Collected first, as every write-out is: "Version" is stamped.
        if (SettingsStore* store = m_app.getSettings()) m_app.writeSettingsBeforeSave(*store);
        return m_app.serializeSettings(true, 0xFFFFFFFFu);
    }
    void clearFirstRunFlags() override { m_app.clearFirstRunFlags(); }
    // The device-I/O manager holds no device type that takes settings yet:
    // there is nothing to update.
    void updateDevices() override {}
    void updateTimecodePermissions() override { m_app.updateTimecodePermissions(); }

private:
    SorvaneApp& m_app;
};

} // namespace

AppPreferenceTargets& SorvaneApp::preferenceTargets()
{
    if (!m_preferenceTargets) m_preferenceTargets = std::make_unique<AppPreferenceTargets>(*this);
    return *m_preferenceTargets;
}

bool SorvaneApp::applyPreferences(SettingsStore& store, bool flag)
{
    (void)flag;
    if (!m_settings) return false;
    return applyPreferenceStore(*m_settings, store, preferenceTargets());
}

bool SorvaneApp::restoreDefaultSettings(int32_t request, bool backupFirst)
{
    if (!m_settings) return false;
    AppDefaultsHost host(*this);
    return restoreDefaults(*m_settings, request, backupFirst, host);
}

bool SorvaneApp::resetToDefaultSettings()
{
    if (!restoreDefaultSettings(0, true)) return false;
    // A device that does not run is opened again; one that cannot be opened
    // sends the user to the audio setup.
    if (!m_audio || (!m_audio->isDeviceRunning() && !restartAudioDevice())) postCommand(kCommandAudioSetup);
    return true;
}

void SorvaneApp::clearFirstRunFlags()
{
    if (m_settingsFile) m_settingsFile->clearFirstRunFlags();
}

bool SorvaneApp::settingsFileExists() const { return m_settingsFile && Hcy::GP::fileExists(m_settingsFile->file()); }

bool SorvaneApp::settingsNeedDefaults() const { return m_settingsFile && m_settingsFile->settingsNeedDefaults(); }
