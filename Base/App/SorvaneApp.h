#pragma once
// The application object: at once the toolkit application (reachable from
// other threads through its async-event registration), the engine part
// every subsystem reaches through getAppBase, and the owner of the
// application's services: the audio settings record, the job scheduler and
// its background thread, the mix recording with its recorder thread, the
// job thread and the audio-device control centre.
//
// The engine is built with the application's mixer deck (AppMixerDeck.h),
// whose load-request handler the application is.
//
// The constructor builds everything in memory: it opens no device, reads no
// settings and starts no thread but the deferred-deletion thread (idle
// priority). It registers itself as the application (setAppBase) and the
// destructor takes that back first, so getAppBase is null outside its life.
//
// The operating system's services the application needs are left to the
// platform layer (SorvaneAppLinux.h).
//
// GUI thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Base/App/AudioDeviceStart.h"
#include "Base/App/EngineBlockHooks.h"
#include "Base/App/IAppBase.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/App/LoadingOptions.h"
#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Utils/RefCount.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Controls/Control.h"
#include "Base/App/AppFrameLevels.h"
#include "Base/GUI/Frame/FrameWindowHost.h"

#include "Base/Controls/ControlSettingsBridge.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Settings/AudioSettings.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/gp/Volumes.h"
#include "libs/tkl/App.h"
#include "libs/uia/AsyncEvent.h"

namespace Audio::DeviceControlling {
class ControlCenter;
}
namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {
class CalibrationWizard;
}
namespace DeviceIO::DeviceMonitoring {
class DeviceMonitor;
struct DeviceInfo;
}
struct KnownDevice;
namespace Hcy::TKL {
class FontManager;
class Form;
class FormContainer;
class SplashDialog2;
}

class AppFrameLevels;
namespace AppMixerDeck {
class ChannelRequests;
}
enum class JobKind : int32_t;
class ContentEntryTrack;
class AppBrowserCommands;
class AppBrowserOperations;
class AppControls;
class ApplicationJobs;
class AudioFileRecorder;
class BroadcastStorageAudioRecorder;
class CruiseMode;
class ApplicationProgressTasks;
class VersionManager;
struct UserDataConverterQuestions;
class ContentList;
class ContentListAccessorBase;
class TrackPlayer;
class ASyncJobThread;
class FrameWindow;
class AppPanelEngine;
class InvokeInGuiThread;
class EngineLayoutDeckControls;
class MainMenu;
class DeviceIOManager;
class DeviceIOManagerModel;
class MixRecording;
class TrackNotifications;
class SorvanePaths;

class CallbackSink;
class RegistryValues;
class SettingsStore;
class SettingsVersion;
class ToolkitDialogs;
class AppDialogKeys;
class UserSettingsFile;
struct ApplicationCollections;

class SorvaneAudio;
class PreferencesPresenter;
class AppPreferenceTargets;

class AppDeviceIOHost;
class SorvaneApp : public Hcy::UIA::AsyncEventTarget<Hcy::TKL::App>,
                   public SorvaneEngine,
                   public IAppBase,
                   public FrameWindowHost,
                   public ControlSink {
public:
    // The application's GUI tick (ms).
    static constexpr int32_t kTickMs = 20;
    // "Select Layout": the position of the current layout.
    static constexpr int32_t kSelectLayoutControl = 4208;
    // Posted to the application once the collection has been loaded.
    static constexpr int32_t kCommandCollectionLoaded = 13002;
    // Logged once the start has completed.
    static constexpr const char* kStartCompletedLine = "Start-up completed.";
    // The name dialogs are titled with, and the main window's icon.
    static constexpr const char16_t* kDisplayName = u"Sorvane";
    static constexpr uint32_t kIconId = 128;
    static constexpr const char* kLanguageValue = "Language";
    static constexpr const char* kDeviceIOMessage = "IDS_MSG_ERR_INIT_DEVICEIO_MANAGER";
    static constexpr const char* kLanguageSetting = "View.Language";
    // The layouts file and the layout-factories file in the root folder.
    static constexpr const char16_t* kLayoutsFile = u"Sorvane Layouts.xml";
    static constexpr const char16_t* kLayoutFactoriesFile = u"Sorvane LayoutFactories.xml";

    SorvaneApp();
    ~SorvaneApp() override;

    // The start-up, in order: the toolkit's resources; the program's drawn
    // dialogs, the quit signals and the application timer (every 20 ms base
    // tick; the tick's own work waits until the end); the folder table, the
    // registry values, the root checked and the log opened (startFolders);
    // the layout manager with its two files in the root folder; the GUI (the
    // display name, the main menu bar, the main window, made hidden, and the
    // splash over it); the GUI-thread invoker; the main and history
    // collections; the broadcast recorder and the window's icon; the audio
    // object with its interface started (a missing ALSA sequencer or card
    // logged); the effects manager among the settings observers; the kept
    // controls and the global controllable on the control table; the
    // settings file read and the folders set up (startSettings); the
    // cover-art, stripes and transients folders in the root and the
    // device-I/O manager (a failure shown and init false); the language of
    // the registry; the settings read take effect (applyPreferences);
    // the MP4 decoder checked (its absence logged); the
    // recorder thread; the volume changes followed; the main window shown
    // with its layouts menu filled and "Select Layout" followed; last the
    // tick is enabled. False when a step fails (the user
    // told where the step has a message). The collection itself is loaded
    // after init (runCollectionLoadStage), which completes the start.
    bool init() override;
    // Why the last init gave up, as the user was told (the last message the
    // start showed, or what failed where it shows none); empty when it did
    // not give up, or gave up because quitting was asked for meanwhile.
    const Hcy::GP::String& startRefusal() const { return m_startRefusal; }
    // Registers the program's drawn dialogs as the presenters of messages,
    // folder prompts and the base library's message boxes (init's first
    // step after the toolkit's resources).
    virtual void installDialogs();
    // The collection has been loaded (kCommandCollectionLoaded; also after
    // later loads): the factory settings copied behind the progress dialog
    // (runSettingsUpdateStage), the collection's standard lists made when
    // missing and the application's observers told. The first time only,
    // the program has started: on a first run (no settings file) the
    // default settings are restored (restoreDefaultSettings, without a
    // backup); the audio device of this start is opened
    // (AudioDeviceStart: the settings' device, or a first choice, or the
    // null device with the user told), and the splash may close. Then the
    // preferences asked for meanwhile open, the background jobs start
    // (unless the program is quitting) and the devices take keyboard input.
    void onStartupComplete();
    // The registry value "Language", when it names a language the program
    // knows (StringTable::findLanguage), becomes "View.Language" (its index)
    // in the settings store; anything else leaves the store alone.
    void applyRegistryLanguage();
    // Null before the start-up made it.
    SorvaneAudio* getAudio() override { return m_audio.get(); }
    // Null before the start-up made it and after the exit deleted it.
    SorvaneMidi* getMidi() override { return m_midi.get(); }
    // Makes the MIDI object (once; it joins the settings rounds) and starts
    // MIDI output through the audio object's interface.
    void startMidi();
    const AudioDeviceStart& deviceStart() const { return m_deviceStart; }
    // Null before the start-up made it.
    DeviceIOManager* deviceIOManager() const { return m_deviceIO.get(); }
    // The controller manager's model (the preferences page's calls); null
    // while there is no device-I/O manager.
    DeviceIOManagerModel* controllerManagerModel() const { return m_controllerModel.get(); }
    // A stored mapping text (selection 0 keyboard, 1 controllers) that this
    // version could not read: saving writes it back as read while no device
    // of its selection was made since, so a newer version's mapping
    // survives a run of an older one. Empty: none held.
    void holdUnreadMapping(int32_t selection, const Hcy::GP::String& text) { m_unreadMappings[selection & 1] = text; }
    const Hcy::GP::String& unreadMapping(int32_t selection) const { return m_unreadMappings[selection & 1]; }
    // The steps of the last init and onStartupComplete with their wall
    // times (microseconds), also written to the log at trace level.
    struct StepTime {
        const char* step;
        int64_t micros;
    };
    const std::vector<StepTime>& startupStepTimes() const { return m_stepTimes; }
    bool isTickEnabled() const { return m_tickEnabled; }
    // See "quitting and exit" below.
    void exit(bool full) override;
    // The application's event dispatcher (AppEvents.cpp), GUI thread; true
    // when the event was consumed. The application timer's event: a signal
    // to end quits (also during the start), then, once the tick is enabled,
    // onTick and the splash closes when due; it goes on to the toolkit
    // application as well. Keys (1100, 1101) go to the device-I/O manager
    // while its input is active, consumed when a device used them. Commands
    // (1200, also those other threads post): see handleCommand. 10001 goes
    // to the main window first. Everything not consumed goes on to the
    // toolkit application.
    bool handleEvent(int32_t type, void* event) override;
    // Called on every GUI tick; the platform layer looks at the
    // single-instance block.
    virtual void pollInstanceBlock() {}

    // ---- events, menu commands and the GUI tick (AppEvents.cpp, AppTick.cpp) ----
    static constexpr int32_t kCommandRadioNotPossible = 13001;
    static constexpr int32_t kCommandLoadCollection = 13003;
    static constexpr int32_t kCommandStoreCollection = 13019;
    static constexpr int32_t kCommandAudioSetup = 13051;
    static constexpr int32_t kCommandControllerManager = 13052;
    static constexpr int32_t kCommandOutputRouting = 13054;
    static constexpr int32_t kCommandFullscreen = 13060;
    static constexpr int32_t kCommandVisitProductSite = 13071;
    static constexpr int32_t kCommandOpenManual = 13072;
    static constexpr int32_t kCommandVisitBeatport = 13074;
    static constexpr int32_t kCommandDownloads = 13093;
    static constexpr int32_t kCommandSetupWizard = 13092;
    static constexpr int32_t kCommandAbout = 13073;
    static constexpr int32_t kCommandAboutBox = 30003;
    static constexpr int32_t kCommandFirstLayout = 13101;
    static constexpr int32_t kCommandLastLayout = 13110;
    static constexpr int32_t kCommandPreferences = 30001;
    // A device-check question (13501) and two commands without an effect.
    static constexpr int32_t kCommandDeviceCheck = 13501;
    static constexpr int32_t kCommandNoEffectFirst = 13502;
    static constexpr int32_t kCommandNoEffectLast = 13503;
    // A calibration button of the maker's controllers was held: the quick
    // calibration of the left (13504) or the right (13505) jog wheel.
    static constexpr int32_t kCommandCalibrationDone = 13504;
    static constexpr int32_t kCommandCalibrationFailed = 13505;
    // The preferences pages the commands above select.
    static constexpr int32_t kPageAudioSetup = 5000;
    static constexpr int32_t kPageControllerManager = 5153;
    static constexpr int32_t kPageOutputRouting = 5052;
    // Controls the commands and the tick read or write.
    static constexpr int32_t kFullscreenControl = 4210;
    static constexpr int32_t kPreferencesVisibleControl = 4232;
    static constexpr int32_t kBatteryMeterControl = 2705;
    static constexpr int32_t kMidiActivityLedControl = 2707;
    static constexpr int32_t kAudioLedControl = 2708;
    static constexpr int32_t kRecorderLedControl = 2709;
    // "Device Direct Thru Possible": 1 while the running device has an input
    // pair to play straight through, which offers the decks' thru rows.
    static constexpr int32_t kDirectThruPossibleControl = 2304;
    static constexpr int32_t kChargerConnectedControl = 2710;
    // The settings value naming the machine's built-in audio device.
    static constexpr const char* kBuiltInDeviceSetting = "Audio.DeviceName.BuiltIn.Win";
    // Ticks the controller input stays closed after scheduleControllerInput,
    // and ticks a refused load is shown.
    static constexpr int32_t kControllerInputDelayTicks = 50;
    static constexpr int32_t kLoadRefusedTicks = 100;

    // A menu command, or a command posted to the application: true when
    // consumed. 13001 shows IDS_RADIO_NOT_POSSIBLE; 13002, 13003 and 13019
    // complete the start, load and store the collection; 13051, 13052 and
    // 13054 open the preferences on their page, 30001 opens or closes them
    // (showPreferences); 13060 toggles full screen (toggleFullscreen);
    // 13073 and 30003 show the about box; 13071, 13074 and 13093 open the
    // product site, Beatport and the downloads page (their addresses are
    // string-table texts; a missing opener is said in a message); 13072
    // opens the manual in the documentation folder (a missing file is said
    // in a message), not consumed while that folder is not set; 13101-13110 select layouts 0-9; 13501 asks the control centre about a
    // new audio interface; 13502-13505 are consumed, 13504 and 13505 running
    // the calibration assistant's quick calibration of the left and the
    // right jog wheel. Others (the quit command 30002 among them) are not
    // consumed.
    bool handleCommand(int32_t command);
    // Whether a menu item can do its work now (a menu's update before it
    // opens greys the others); false when the command is not one the
    // application judges. Layouts 13101-13110: while "Select Layout" is
    // registered; 30001, 13051, 13052: while there is a preferences dialog;
    // 13072: while the documentation folder is set; 13092: never yet (there
    // is no setup wizard).
    bool commandAvailability(int32_t command, bool& available);
    // The about box (13073, 30003): the product, its version and what it
    // is, from the string tables, in the drawn message dialog.
    void showAbout();
    // "Fullscreen" toggled (13060): through its control once registered,
    // else the screen taken or given back directly (setFullscreen).
    void toggleFullscreen();
    // Whether the main window covers the screen; the platform layer knows.
    virtual bool isFullscreen() const { return false; }
    // The application timer: every base tick (kTickMs), its events reach
    // handleEvent; init starts it, exit stops it.
    void startApplicationTimer();
    void stopApplicationTimer();
    Hcy::UIA::TimerNode* applicationTimer() const { return m_tick; }
    // Init's last step: the timer's events run the tick from here on.
    void enableTick() { m_tickEnabled = true; }
    // The device-I/O manager on the engine's control table (once); false,
    // logged and the user told, when it cannot be made.
    bool createDeviceIOManager();
    // The process-wide device monitor (DeviceMonitor::instance) on the USB
    // bus in use, made once; it lives until the exit deletes it.
    void createDeviceMonitor();
    // The calibration assistant of the maker's controllers (the process-wide
    // CalibrationWizard::instance, with the application as its host), made
    // once before the device-I/O manager, so it exists before any controller
    // device can reach it; the exit deletes it after the devices have shut
    // down.
    void createCalibrationAssistant();
    // The assistant, or null.
    DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration::CalibrationWizard* calibrationAssistant() const;
    // The GUI tick (AppTick.cpp), after the application timer's event: nothing
    // before the start has completed; then, in this order: the tick counted;
    // the collections' queued commits; the single-instance block; the
    // controller-input countdown (the gate opens when it reaches 0); the
    // refused-load countdowns (one ends as soon as its deck stops, else runs
    // down, and with it the load-next request); the decks' pending loads;
    // every 32nd tick "Battery Meter" and "Charger Connected"; the audio
    // object's "Midi Activity LED" and "Audio LED"; the audio-interface
    // control's tick; "Recorder LED"; the control macros and the GUI control
    // list; the device-I/O manager's countdowns and outputs; the calibration
    // assistant's poll (a calibration button held long enough posts 13504
    // or 13505). Controls not registered are skipped. Nothing in it allocates or waits once the
    // texts it compares are cached, but for the battery's file reads.
    void onTick();
    int32_t tickCount() const { return m_tickCount; }
    int32_t inputEnableCountdown() const { return m_inputEnableCountdown; }
    // The controller-input gate opens kControllerInputDelayTicks ticks
    // from now (blockControllerInput closes it, see IAppBase).
    void scheduleControllerInput() override { m_inputEnableCountdown = kControllerInputDelayTicks; }
    // The load path's refused-load indication of a deck (0..3): armed to
    // kLoadRefusedTicks, run down by the tick, read and cleared by the GUI.
    // Decks outside 0..3 are ignored (and read 0).
    void armLoadRefused(int32_t deck);
    int32_t loadRefusedCountdown(int32_t deck) const;
    void clearLoadRefusedCountdown(int32_t deck);
    // The request to load the browser's selection into the first deck that
    // falls silent; the refused-load countdowns' end clears it.
    void setLoadNextRequest(bool on) { m_loadNextRequest = on; }
    bool loadNextRequest() const { return m_loadNextRequest; }
    // The battery's charge (0..1, 1 without a battery) and whether mains
    // power is connected; the platform layer reads the system's supply.
    virtual float getBatteryLevel(bool& onMains) const = 0;
    // Hands an address or a document path (UTF-8) to the desktop's opener,
    // without waiting for it; the platform layer starts it. False when it
    // could not be started.
    virtual bool openWithDesktop(const std::string& target) = 0;

    // ---- the preferences ----
    // Opens the preferences when "Preferences Visible" (control 4232) is 0,
    // else closes them; before the start has completed only remembers the
    // request (onStartupComplete opens them). True.
    bool showPreferences();
    // Opens the preferences (unless shown) and selects the page; before the
    // start has completed the page is remembered with the request.
    void showPreferencesPage(int32_t page);
    bool preferencesRequested() const { return m_preferencesRequested; }
    // The dialog that shows the preferences; null (the default) while there
    // is none: a request is then logged and nothing is shown. Not owned.
    void setPreferencesPresenter(PreferencesPresenter* presenter) { m_preferencesPresenter = presenter; }

    // ---- IAppBase ----
    ControlManager* getControls() override { return SorvaneEngine::getControls(); }
    AudioSettings* getAudioSettings() override { return &m_audioSettings; }
    int32_t focusedDeckIndex() const override;
    Scheduler* getScheduler() override;
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> getControlCenter() override { return m_controlCenter; }

    // ---- the track the program was started on (StartTrack.cpp) ----
    // The first file argument (empty here; the platform's application
    // answers it from the command line).
    virtual Hcy::GP::String fileArgument() const { return {}; }
    // The command line asks for a guest start ("-guest"; false here).
    virtual bool guestStartRequested() const { return false; }
    // Loads it into deck A once the start has completed and plays it when
    // the deck has it; false (logged) when there is none or it cannot load.
    bool openStartTrack();
    // `origin` names where the file came from in the log's lines.
    void playStartTrack(const Hcy::GP::String& origin = u"the program was started on");
    // A file a second start handed over (an absolute path): loaded into
    // deck A and played the same way; false (logged) when it cannot load.
    bool openHandedTrack(const Hcy::GP::String& path);
    bool openTrackInStartDeck(const Hcy::GP::String& name, const Hcy::GP::String& origin);

    // ---- the audio-device control (AudioDeviceControlHost.cpp) ----
    // Makes and starts the control centre with its facade factories
    // (after the folders, before the device-I/O manager); false, and the
    // start goes on without it, when it could not start.
    bool createAudioInterfaceFactories();
    // The audio settings and the Jack connections from the store (the
    // device names reach the centre's settings bridge).
    void applyAudioSettings(SettingsStore& store);
    // Once the start's device runs: the centre follows the device the
    // settings name and watches devices come and go.
    void enableAudioDeviceControl();
    // DeviceControlHost: the audio object as the centre reaches it.
    void stopAudioDevice() override;
    bool openAudioDevice() override;
    void suspendAudioProcessing(bool suspend) override;
    void listAudioDevices(std::vector<Hcy::GP::String>& names) override;
    void addAudioEventListener(Hcy::UIA::EventTarget* target) override;
    void removeAudioEventListener(Hcy::UIA::EventTarget* target) override;

    // ---- the main window and its menus ----
    // Builds the main menu bar (MainMenu.h) and makes it the application's
    // menu bar, which the main window shows.
    void buildMenuBar();
    // Fills the Layouts submenu from the layout manager; the item of "Select
    // Layout" is checked.
    void rebuildLayoutsMenu();
    // Makes the main window for this application with the toolkit's
    // resource manager, capturing the mouse on a button press, and builds
    // its forms; the application keeps it. First the view controls are
    // registered (ViewControls.h) and the engine the window hands its panel
    // forms is made (kept for the application's life, so it outlives every
    // form). Null (no window kept) when the window cannot be made.
    FrameWindow* createMainWindow();
    // The engine every panel form of the main window is made with; null
    // before createMainWindow.
    AppPanelEngine* panelEngine() const { return m_panelEngine.get(); }
    // Null before createMainWindow.
    FrameWindow* mainFrame() const { return m_mainWindow.get(); }
    // The main window's native handle (the parent of a device's control
    // panel); null while there is none.
    void* getMainWindow() override;
    MainMenu* mainMenu() const { return m_mainMenu.get(); }
    // The splash the application shows while it starts (Splash.h); null
    // when it cannot be made.
    virtual Hcy::TKL::SplashDialog2* createSplashDialog();
    // Shows the splash centred over the main window (the screen without
    // one); false when it cannot be shown (the start goes on without).
    bool showSplash();
    // Null once closed.
    Hcy::TKL::SplashDialog2* splash() const { return m_splash.get(); }

    // ---- dialogs and the desktop (AppDialogs.cpp) ----
    bool showFileDialog(int32_t kind, Hcy::GP::FileName& path, Hcy::GP::FileTypeGroup* filters) override;
    void exploreFolder(const Hcy::GP::FileName& folder) override;
    // A message dialog titled with the program's name: `style` is its type
    // (MessageDialog::Type); with useButtons the three captions make it a
    // custom one. With a settings key, a dialog the user asked not to show
    // again answers its Return result at once; otherwise it offers the
    // check box and a tick is stored under the key. The button pressed (a
    // MessageDialog::Result); ResultNone when it could not be shown.
    int32_t showMessage(int32_t style, const Hcy::GP::String (&buttons)[3], bool useButtons,
                        const Hcy::GP::String& text, const char* dontShowAgainKey);
    // True while a file dialog is open (quitting is refused meanwhile).
    bool fileDialogOpen() const { return m_fileDialogsOpen > 0; }
    // Start-up has completed: the splash may close.
    bool isStarted() const { return m_started; }
    void setStarted(bool started) { m_started = started; }
    // The process-wide GUI-thread invoker (InvokeInGuiThread::instance()),
    // kept for the application's life: from then on work queued on other
    // threads (a message dialog among it) reaches the GUI thread.
    InvokeInGuiThread& createInvokeInGuiThread();
    // "Select Layout" changed: the layouts menu checks its item.
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;

    // ---- FrameWindowHost ----
    SettingsStore* frameSettings() override { return getSettings(); }
    // Posted to the main window, which hands it to the application.
    void frameCommand(int32_t commandId) override { Hcy::UIA::Application::postCommand(commandId); }
    void frameQuitRequest() override { Hcy::UIA::Application::requestQuit(); }
    // Files dropped on the main window where no panel takes them: tracks
    // and folders (AppDrops.cpp) are added to the collection.
    int32_t frameDragOver(const Hcy::UIA::DragDropEvent& drag) override;
    // The Track group of the application's file types: what a folder
    // import takes.
    const Hcy::GP::FileTypeGroup* getFileTypes() override;
    bool frameDrop(const Hcy::UIA::DragDropEvent& drag) override;
    ControlManager* frameControls() override { return SorvaneEngine::getControls(); }
    // The mixer deck's readings (AppFrameLevels.h); null without a mixer deck.
    const FrameLevelSource* frameLevels() override;
    uint64_t frameEngineBlocks() override { return fullEngineBlocks(); }
    bool frameHasDisplayMode(int32_t mode) override { return hasDisplayMode(mode); }
    bool frameShowPreferences(int32_t page) override
    {
        if (page == 0) return showPreferences();
        showPreferencesPage(page);
        return true;
    }
    void frameSetFullscreen(bool on, int32_t mode) override { setFullscreen(on, mode); }
    // The track-list panel of the end-to-end tests (AppTrackListPanel.h).
    TestPanel frameTestPanel(Hcy::TKL::ResourceManager* resources) override;
    // The browser panel (AppBrowserForm.cpp).
    std::unique_ptr<Hcy::TKL::Form> frameCreateBrowserForm(Hcy::TKL::ResourceManager* resources) override;
    // The mixer deck's handlers of "Deck Flavor" and the direct-thru states,
    // "Fullscreen" through setFullscreen, and the controller devices'
    // accessor sets.
    FrameViewHooks frameViewHooks() override;

    // ---- state the start-up and the shell's other parts use ----
    AudioSettings& audioSettings() { return m_audioSettings; }
    float autoCrossfadeTime() const { return m_autoCrossfadeTime; }
    bool playingDeckLock() const { return m_playingDeckLock; }
    const Hcy::GP::String& collectionFileName() const { return m_collectionFileName; }
    const Hcy::GP::String& recordingFilePrefix() const { return m_recordingFilePrefix; }
    bool liveMode() const { return m_liveMode; }
    // While on, quitting is refused.
    void setLiveMode(bool on) { m_liveMode = on; }
    int32_t previousFocusDeck() const;
    ApplicationJobs& jobs() { return *m_jobs; }
    MixRecording& mixRecording() { return *m_mixRecording; }
    // The application's own engine controls and their handlers.
    AppControls& appControls() { return *m_appControls; }
    // Hands the controls kept across runs to the control settings bridge
    // (once, during start-up: after the control table exists, before the
    // settings file is read).
    void registerPersistentControls();
    ControlSettingsBridge& controlSettings() { return m_controlSettings; }

    // ---- the mapping editor's command categories and the form factory's
    // application control types (start-up, GUI thread) ----
    // Fills the control table's category list (CommandCategories.h); once,
    // after every control exists.
    void registerCommandCategories();
    // Registers the application's control types with the toolkit's control
    // factory (AppControlTypes.h); once, before any form is loaded.
    void registerControlTypes();

    // ---- the folder table and the long stages (progress dialogs) ----
    // Makes the process-wide folder table (SorvanePaths::instance) when
    // there is none yet; the application keeps it until it goes.
    SorvanePaths& createFolderTable();
    // Makes the process-wide job thread (ASyncJobThread::instance) when
    // there is none (the constructor makes one).
    ASyncJobThread& createJobThread();
    // An accessor walking `list` for the engine, holding one reference for
    // the caller.
    RefPtr<ContentListAccessorBase> createListAccessor(const SmartPtr<ContentList>& list);
    // The main and history collections with the list "HISTORY", made once.
    void createCollections();
    // Makes the main and history collections on the first call, reads the
    // collection file behind the progress dialog; afterwards, unless the
    // application is quitting, posts kCommandCollectionLoaded to itself.
    void runCollectionLoadStage();
    bool loadCollection() override
    {
        runCollectionLoadStage();
        return true;
    }
    // Completes the scheduler's tag writes behind the progress dialog; the
    // rest of its queue is dropped.
    void runFlushStage();
    // Copies the factory settings into the user's default settings.
    void runSettingsUpdateStage();
    // Stores the collection behind the progress dialog, the old file kept
    // as a backup; nothing until the start-up has completed.
    void storeCollection();
    // Any thread: storeCollection on the GUI thread.
    void postStoreCollection();
    ApplicationProgressTasks& progressTasks() { return *m_progressTasks; }

    // ---- folders, registry values, the settings file, the collection on
    // disk (SorvaneAppSettings.cpp) ----
    // The start's parts of them. First the folder table with its root from
    // the registry ("Run" counted), the root checked, the log opened; later
    // the settings file read when there is one (the kept controls and the
    // layouts taken from it) and the folders set up with the user asked
    // where one is missing. Each false when starting must be
    // given up (the user was told why). The collection is loaded after init
    // (runCollectionLoadStage).
    bool startFolders();
    // On a first start in this root (no log of this version there yet): an
    // earlier version's data, when one is found, is offered and copied
    // behind a progress dialog (AppMigration.cpp). False when the user
    // stopped the copy: the start ends. A copy to a folder of the user's
    // choosing makes it the root. What could not be read was left out: it
    // is logged, and the user told. A copy that completed marks the
    // conversion as run (conversionRan), so that the defaults take the
    // favourites the copy kept in "Favorites Backup".
    bool runCopyPreviousInstallation();
    // An earlier version's data was copied and converted on this start.
    bool conversionRan() const { return m_conversionRan; }
    // The questions of the copy (the application's message boxes and
    // folder chooser).
    UserDataConverterQuestions copyQuestions();
    bool startSettings();
    // See setupFolders and selectFolder (FolderPrompts.h); both drop the
    // user's answer once the program is quitting.
    bool setupFolders(bool recordings);
    bool selectFolder(const Hcy::GP::String& message, Hcy::GP::FileName& folder, bool confirm);
    void loadRegistryValues();
    bool saveRegistryValues();
    // The settings file read into (write false) or written from the store.
    bool serializeSettings(bool write, uint32_t categoryMask) override;
    // ---- preferences and default settings (SorvaneAppPreferences.cpp) ----
    // Makes the store take effect (PreferenceApplier.h: its valid keys
    // only, merged into the application's store, which is then marked not
    // valid). The start applies the settings file's store; restoring the
    // defaults applies each default file. True.
    bool applyPreferences(SettingsStore& store, bool flag);
    // The default settings files replace the settings (DefaultSettingsRestore.h;
    // with backupFirst the settings file is saved and moved to the backups
    // first); the folders are kept, the file written and the first-run
    // flags cleared. False, nothing changed, when required default files
    // are missing.
    bool restoreDefaultSettings(int32_t request, bool backupFirst);
    // restoreDefaultSettings(0, true); then, when the audio device does not
    // run and cannot be opened again, the audio setup page is asked for
    // (kCommandAudioSetup). False when the defaults were not applied.
    bool resetToDefaultSettings() override;
    // The settings file did not exist at the start, and the defaults have
    // not been restored since.
    // The settings file is there now (a guest's too).
    bool settingsFileExists() const;
    bool settingsNeedDefaults() const;
    void clearFirstRunFlags();
    // What the preference keys reach in this application (made on first use).
    AppPreferenceTargets& preferenceTargets();
    // A backup of the settings file (saved first with saveFirst; moved with
    // move), ten kept.
    bool backupSettingsFile(bool saveFirst, bool move);
    // What the subsystems hold goes into `store` before it is written, in
    // this order: "Browser.Dir.Root" (the pending root, else the root), the
    // audio settings, the audio-interface facades' values, the kept
    // controls, the obsolete keys removed, the layouts (LayoutManager::
    // saveToSettings), the listeners' settings (unless
    // the quit has written the settings already: the listeners are going
    // then), "TimeStretch.Quality". The keyboard and controller mappings
    // stay as read: the device-I/O manager has none to export. The quit's
    // own collection includes the listeners, so "Version" is stamped into
    // the file it writes.
    void writeSettingsBeforeSave(SettingsStore& store);
    // The loading settings of `store`, each only when the store holds the
    // key (a removed key leaves its effect as it was): "Loading.Security.
    // NoLoading", "Loading.Reset.Deck", "Loading.Security.
    // DuplicateWhenLoadingSameTrack", "Loading.Reset.Mixer",
    // "BackgroundThread.AutoAnalyzeOnLoad", "Mixer.CrossfadeTime" and
    // "Transport.Synchronize.Start" into the loading options;
    // "Transport.Loops.AutodetectSize" onto the global controllable's "Auto
    // Loop Detect Size" and "Loading.Advanced.AutoLoad" onto its "Auto Load
    // Next Track At End" (both spread to every owner on the control list's
    // next pass) and the option; "Loading.Advanced.CueToMarker" into the
    // players' process-wide jump to the load marker and the option; each
    // main deck's track deck stops at the end of its track (whatever the
    // store holds); "Deck.DustDetect.Show" into the process-wide dust-detection switch
    // (the timecode inputs take it on their next block). The start applies
    // the settings file's values (init). A load reads the option fields
    // again from the application's own store (readLoadingOptions). GUI thread.
    void applyLoadingSettings(SettingsStore& store);
    // The global controllable joins the engine's control table (the start's
    // controls step; the process-wide owner moves to the newest table).
    void connectGlobalControls();
    // Whether the program is quitting: a quit was decided or a signal to end
    // (SIGTERM, SIGINT, SIGHUP) arrived.
    bool isShuttingDown() const;
    // A signal to end arrived (any thread; the handler only sets the flag
    // the GUI tick reads).
    static bool quitSignalled();
    // SIGTERM, SIGINT and SIGHUP end the program as the quit command does:
    // the next GUI tick ends the message loop, and the quit writes back.
    static void installQuitSignals();

    SettingsStore* getSettings() override { return m_settings.get(); }
    bool getFileTypeFlag(int32_t index) const override;
    void setFileTypeFlag(int32_t index, bool on) override;
    // "Sorvane 2.1.2".
    static Hcy::GP::String getVersionText();
    // Whether two files hold the same bytes, read in step to the end of
    // both. A file that cannot be opened (missing, not a regular file, or an
    // item inside a container file, which the file streams do not open)
    // equals only another that cannot be opened.
    static bool filesEqual(const Hcy::GP::FileName& a, const Hcy::GP::FileName& b);
    // The log file in `folder`: "Sorvane" with the extension ".log".
    static void makeLogFileName(Hcy::GP::FileName& out, const Hcy::GP::FileName& folder);
    // The entry of the product-device table (KnownDevices.h) whose
    // hardware-id prefix starts the device's instance path
    // ("USB\VID_vvvv&PID_pppp\" and its bus place), or null.
    static const KnownDevice* findKnownDevice(const DeviceIO::DeviceMonitoring::DeviceInfo& device);
    // The main collection between its load at start and its store at quit.
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override;
    CallbackSink* getAppBaseSinks() override { return m_appSinks.get(); }
    SorvanePaths* folders() const { return m_folders.get(); }
    RegistryValues& registryValues() { return *m_registry; }
    int32_t timeStretchQuality() const { return m_timeStretchQuality; }

    // ---- quitting and exit (SorvaneAppQuit.cpp) ----
    // Three stages. requestQuit decides; quit saves and stops while the GUI
    // still exists; after the message loop exit stops every thread and
    // device the application started. The destructor saves nothing.
    //
    // Quitting may run: not forced, every application sink is asked first
    // (queryQuit; any veto ends it, before anything is asked or saved);
    // while the "LIVE" mode is on it is refused with kLiveModeQuitMessage,
    // also when forced; when nothing plays (the mixer deck's loop recorder,
    // or "Deck Play" of a deck) or when forced, quit runs and the answer is
    // true; otherwise the user is asked (Yes and No) once, and only Yes
    // quits. Before the start has completed quit is left to exit, after the
    // start's own loops have ended. The windowing layer asks through the
    // close request (EventQueryQuit), forced while setForcedQuit is on.
    using Hcy::UIA::Application::requestQuit;
    bool requestQuit(bool force);
    static constexpr const char16_t* kLiveModeQuitMessage = u"Disable \"LIVE\" mode to quit Sorvane.";
    // Set when the user agreed to a restart (a new root folder): the next
    // close request quits without asking.
    void setForcedQuit(bool on) { m_forcedQuit = on; }
    bool forcedQuit() const { return m_forcedQuit; }
    // Once, in this order: full screen left, the sinks told (onAppQuit), a
    // pending "Load into Stopped Deck" cancelled, the decks unloaded,
    // controller and keyboard input off, audio suspended, the settings
    // collected and written, the settings-version sink removed, the
    // background tasks flushed, the collection stored, the engine's list
    // accessor stopped and dropped, the background thread, scheduler and
    // analyser released, the main window's place kept and its menu closed,
    // audio suspended one level more, the history written (only when it
    // holds an entry) and released, the collection manager flushed and
    // released, the tick disabled, the registry values written (a pending
    // root first made the root). A step that fails reports itself and the
    // rest go on; settings or a collection that could not be written are
    // logged and, after a quit asked for in the GUI (requestQuit), told in a
    // message before the program ends. Nothing is written back by a start
    // that did not get as far as reading the settings, and the collection
    // only by a start that completed.
    void quit();
    bool hasQuit() const { return m_quitDone; }
    // The play history's collection between its making and the quit.
    SmartPtr<ContentCollectionMgr> getHistoryCollectionMgr();
    // exit(true), after the message loop: when the loop ended without an
    // agreed quit (a signal to end, the window destroyed under the
    // program), quit runs first, unasked. Then, in order: the job thread's
    // queue stopped; the audio device stopped, then the engine's workers;
    // the device-I/O manager's devices shut down (and the manager); the
    // audio object closed; the device control centre stopped; the mix
    // recording stopped, the recorder thread ended, the broadcast recorder
    // deleted, the mix recorder released; the tick timer stopped; the job
    // thread deleted; the analysis folders' services released; "Select
    // Layout" and the layout manager let go; the program's dialogs
    // uninstalled; the splash and the main window closed; the folder table
    // released; the toolkit's resources released and its exit. A step
    // whose object does not exist is skipped. exit(false), after a start
    // that failed, runs only the last steps, once the windows the start
    // made are closed (their forms hold the toolkit's pictures and fonts).
    //
    // Every step of quit and exit that runs is named here, in order
    // (logged at trace level).
    virtual void onShutDownStep(const char* step);
    // The platform layer takes the screen and gives it back (SorvaneAppLinux);
    // the portable application has no screen of its own.
    virtual void setFullscreen(bool on, int32_t kind) { (void)on, (void)kind; }
    // Whether the display can show full-screen mode kind (0 the desktop's
    // own resolution, which every display can).
    virtual bool hasDisplayMode(int32_t kind) const { return kind == 0; }

    // ---- the decks as the application judges them (DeckOperations.cpp) ----
    // The mixer channel of deck n (0..3, the preview's at the deck count);
    // null without a mixer deck or for an n it has no channel for. Any
    // thread; on the audio thread too: no allocation, no lock.
    MixerDeckChannel* getDeckChannel(int32_t n) override;
    // The int of "Deck Focus Select" as the control holds it now.
    int32_t getFocusDeck();
    // Whether the deck is heard: it has a track and plays, and unless the
    // mixer is external or considerMixer is false, its "Volume Fader" is not
    // 0 and the crossfader does not cut it (deck 0 at 1.0, deck 1 at 0.0;
    // the other decks are never cut by it). Audio thread too: no allocation,
    // no lock.
    bool isDeckAudible(int32_t deck, bool considerMixer);
    // The engine's external-mixer flag. Any thread.
    bool getMixerMode() { return isExternalMixing(); }
    // Puts a deck's controls back to their defaults: with resetTempo its
    // "Tempo Fader" and "Deck Reverse" unless "Beat Sync" holds the tempo;
    // with resetMixer its "Volume Fader" at 1.0 (kept in cruise mode, which
    // moves the faders itself), then key, equaliser, kills, gain, filter and
    // balance. Nothing for a deck without a mixer channel. GUI thread.
    void resetDeckControls(int32_t deck, bool resetTempo, bool resetMixer);

    // ---- cruise mode (CruiseMode.cpp) ----
    // Mode 1 switches cruise mode on and any other value off; the "Cruise
    // Mode" control's handler calls it. On: refused, with a warning in the
    // log and "Cruise Mode" set back to 0, while the browser tree has a
    // node selected whose lists cruise mode does not play, or while no deck
    // is heard; otherwise the focus deck, or else the first deck heard,
    // becomes the current deck, and "Mixer.CrossfadeTime" the fade time.
    // Off: every volume fader back at 1.0. GUI list.
    void setCruiseMode(int32_t mode) override;
    // The current cruise deck.
    int32_t getCruiseDeck() const;
    CruiseMode& cruiseMode() { return *m_cruise; }
    // "Load Next" and "Load Prev", one channel per deck.
    static constexpr int32_t kLoadNextControl = 2176;
    static constexpr int32_t kLoadPrevControl = 2177;
    // Handlers of "Load Next" and "Forced Load Next": the next entry of the
    // active list, unless the deck is loading; in cruise mode the current
    // deck fades over to its partner instead, and a partner that finds no
    // next entry ends cruise mode. GUI list.
    void onLoadNext(int32_t deck, const ControlValue& value);
    // Handler of "Load Prev": the previous entry, except for the current
    // cruise deck or a loading deck. GUI list.
    void onLoadPrev(int32_t deck, const ControlValue& value);
    // The preview player's track goes, whatever plays.
    bool unloadPreviewDeck() { return unloadDeck(previewDeck(), true); }

    // ---- the application interface's own answers (AppInterfaceOperations.cpp) ----
    // The main window's main form; null while there is no main window.
    Hcy::TKL::Form* getMainWindowElement();
    // The toolkit's font manager; null without a resource manager.
    Hcy::TKL::FontManager* getFontManager() const;
    // The engine's mixer mode: an external mixer or the program's own.
    void setMixerMode(bool external) { setExternalMixing(external); }
    bool isEngineReady() const { return true; }
    // Frames from the current beat position `beats` (at `bpm`, `rate`
    // frames a second, `frames` frames from now) to the next whole beat; -1
    // for a tempo of 0. The MIDI clock's step passes its output latency as a
    // negative `frames`. Any thread.
    static int32_t computeBeatOffset(double beats, double bpm, uint32_t rate, int32_t frames);
    // The same, wrapped into one MIDI clock tick (24 to the beat).
    static int32_t computeBeatPhaseFrames(double beats, double bpm, uint32_t rate, int32_t frames);
    // A deck in absolute timecode mode goes relative (a seek moved it off
    // the record's place); unless keepChangeMark, without the change being
    // dispatched to the mode's handlers. Any other mode is left. The
    // thread of the deck operation that calls it.
    void switchToRelativeMode(int32_t deck, bool keepChangeMark) override;
    // Opens the configured audio device again (a running one stopped
    // first); false before the start has completed or when it cannot.
    bool restartAudioDevice();
    // Milliseconds rendered through processRecordingBlock, at 44.1 kHz
    // whatever the device's rate. Any thread.
    int32_t getRenderedMilliseconds() const { return renderedMilliseconds(m_engineFrameCount.load(std::memory_order_relaxed)); }
    static int32_t renderedMilliseconds(uint32_t frames);
    // The engine's off-device render, its frames counted.
    void processRecordingBlock(AudioWavePair& buffer) override;

    // ---- loading tracks into decks and duplicating decks (DeckLoading.cpp) ----
    // Every way of putting a track on a deck ends here (GUI thread): refused
    // for no entry, the entry the recorder writes, a deck whose input goes
    // straight through or that plays its live input, and a deck that may not
    // load now (checkLoadAllowed); otherwise the deck's play state is kept
    // for cruise mode, its loop switched off, the deck unloaded and the entry
    // loaded (loadIntoDeck). flags 1: a duplicate's load. Every refusal
    // says why in a warning of the log, which the browser's status line
    // shows (sayLoadRefused).
    bool loadDeckTrack(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flags);
    // The warning of a refused load of the deck: "<reason>: the load into
    // deck X is refused." GUI thread (it writes the log).
    static void sayLoadRefused(int32_t deck, const Hcy::GP::String& reason);
    bool loadTrackChecked(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flags) override
    {
        return loadDeckTrack(deck, entry, flags);
    }
    // The load itself, without the checks (also the preview player's, the
    // deck whose index is the deck count). True when the mixer deck queued
    // it; the track's bookkeeping follows (onTrackLoaded).
    bool loadIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flags);
    // Unforced, a deck 0..3 that may not load now is not unloaded either
    // (its refusal armed). Once the unload is queued, unless the
    // application is shutting down, the deck's listeners hear of it
    // (MixerDeckSink::deckUnloaded, on this thread) and "Is Deck Loaded"
    // goes back to 0. Not on the audio thread.
    bool unloadDeck(int32_t deck, bool force);
    void unloadAllDecks();
    // False while the deck plays, the option against loading into playing
    // decks is on and cruise mode is off; a deck without a mixer channel
    // takes no track. Any thread: the audio thread's duplicates ask too.
    bool isLoadAllowed(int32_t deck);
    // isLoadAllowed, arming the deck's refusal countdown when it says no;
    // decks 4 and above always may. Any thread (the audio thread's
    // duplicates ask too): atomics only.
    bool checkLoadAllowed(int32_t deck);
    bool loadPreview(const SmartPtr<ContentEntry>& entry);
    // After a load was queued: the entry's overview and transients flags
    // refreshed and committed, and, with analysis on load, a full analysis
    // queued for a track that lacks it (priority 210 for the preview, 200
    // for a deck; kind 7 with kindFlag).
    void onTrackLoaded(const SmartPtr<ContentEntry>& entry, bool preview, bool kindFlag);
    // Load thread, after every load job of a deck: the tempo master chosen
    // again, the deck stopped, its BPM, BPM quality and BPM lock from the
    // entry, its controls reset as the loading options say, the auto gain
    // applied, and in cruise mode the play state from before the load.
    void onDeckLoaded(int32_t deck) override;
    // The next (previous) track of the active list for the deck. The next
    // one already on another deck duplicates that deck when the options say
    // so; otherwise its file is checked again first (a moved file gives it
    // a new key).
    bool loadNextEntry(int32_t deck);
    bool loadPreviousEntry(int32_t deck);
    // The entry at `position` of the collection's main list ("$COLLECTION"),
    // which becomes the active list.
    bool loadListEntry(int32_t deck, int32_t position);
    bool loadIntoSampleSlot(int32_t deck, int32_t slot, const SmartPtr<ContentEntry>& entry);
    bool isEntryOnDeck(const SmartPtr<ContentEntry>& entry);
    // False for the entry the file recorder is writing.
    bool isEntryLoadable(const SmartPtr<ContentEntry>& entry);
    SmartPtr<ContentEntry> getPreviewEntry();
    // The list "Load Next" and "Load Prev" walk; none until one is set.
    void setActiveListAccessor(const RefPtr<ContentListAccessorBase>& accessor);
    RefPtr<ContentListAccessorBase> activeListAccessor();
    // "Duplicate Deck": the source deck's track loads into the target (the
    // preview player too); a deck target then takes the source's position,
    // tempo, play state, key, loop and active cue once its load finished
    // (processDuplicates). False when refused or the load was not queued.
    bool requestDuplicate(int32_t target, int32_t source);
    // Audio thread, every engine block: completes the pending duplicates
    // whose loads have finished. No allocation, no lock, no log.
    void processDuplicates();
    int32_t pendingDuplicateSource(int32_t deck) const;
    // The loading settings as last read (every load reads them again).
    LoadingOptions loadingOptions() const;
    void readLoadingOptions();

    // ---- recording file names, the status, track notices and the small
    // forwarding operations (SorvaneAppStatus.cpp) ----
    // The mix recorder's next file (RecordingFileNaming): a new recording
    // (continuation false) named from "Recording.Prefix" and the local time,
    // or the running recording's next file with the recorded time appended.
    void makeRecordingFileName(Hcy::GP::FileName& out, bool continuation);
    // Keeps the three values and publishes them in status slot 0 (state 2
    // with the text and the value for kind 2, only the state otherwise; a
    // text over the slot's 1022 UTF-8 bytes leaves the slot as it was). A
    // null text is the empty text.
    void setStatus(int32_t kind, const char16_t* text, int32_t value);
    int32_t statusKind() const { return m_statusKind; }
    const Hcy::GP::String& statusText() const { return m_statusText; }
    int32_t statusValue() const { return m_statusValue; }
    // A deck could not load the entry's track; a track has been played on
    // the deck (TrackNotifications.h). GUI thread.
    void onTrackLoadFailed(int32_t deck, const SmartPtr<ContentEntry>& entry);
    void onTrackPlayed(int32_t deck);
    TrackNotifications& trackNotifications() { return *m_trackNotifications; }
    // "Transport.PlayedStateDelay" (seconds; 10 until the settings are
    // read): how long a track plays before the engine counts it as played.
    // Any thread, the audio thread included.
    float getPlayedStateDelay() const;
    float getPlayedTimeThreshold() override { return getPlayedStateDelay(); }
    // The engine's list accessor, whose history list is the history
    // collection's "HISTORY": made once the collections exist, let go with
    // them; null while there are none.
    RefPtr<ContentListAccessorBase> getListAccessor();
    // The device-I/O manager's switches (nothing before it exists): active
    // runs its per-block and per-tick steps; the flag says a value edit
    // holds the keyboard.
    void setDeviceIOActive(bool on);
    void setDeviceIOFlag(bool on);
    // An incoming short MIDI message for the controller devices
    // (DeviceIOManager::onMidiIn); false while there is no device-I/O
    // manager. Audio thread: no allocation, never waits.
    bool dispatchMidiInput(const Hcy::AB::MidiEvent& event) override;
    // "Multicore Support": 1 renders on processor count - 1 workers, any
    // other value on the audio thread alone.
    void switchMultiCore(int32_t value);

    // ---- the engine interface's accessors (AppEngineAccessors.cpp) ----
    // What the rest of the program reaches through the application: members
    // handed out, or the objects that own the data asked. GUI thread unless
    // said otherwise.
    //
    // The main collection's standard lists (StandardLists.h) by name; null
    // while there is no collection or it lacks the list.
    SmartPtr<ContentList> getRecordingsList();
    SmartPtr<ContentList> getLoopsList();
    SmartPtr<ContentList> getDynamicTracksList();
    SmartPtr<ContentList> getDynamicLoopsList();
    // The settings store; with collectFirst what the running subsystems hold
    // is collected into it first (writeSettingsBeforeSave). Null before the
    // store exists.
    SettingsStore* getSettings(bool collectFirst);
    // The dialog that shows the preferences; null while there is none.
    PreferencesPresenter* getPreferencesDialog() const { return m_preferencesPresenter; }
    // The mix recorder's file recorder (the application's for its whole
    // life) and the broadcast recorder (null until start-up made it and
    // after exit deleted it).
    AudioFileRecorder* getAudioRecorder();
    BroadcastStorageAudioRecorder* getBroadcastRecorder();
    // The form container the browser shows now; null until one is set. Not
    // owned.
    Hcy::TKL::FormContainer* getCurrentContainer() const { return m_currentContainer; }
    void setCurrentContainer(Hcy::TKL::FormContainer* container) { m_currentContainer = container; }
    // The modifier keys held now: Shift, Ctrl and Alt (the windowing
    // library's bits), and the Super key's bit only together with one of
    // them, so that Super alone reads 0. Any thread.
    static uint32_t getModifierKeys();
    // The engine interface's command (the audio-interface control's device
    // question among them): posted to the main window as a menu command,
    // which passes what it does not handle on to the application; dropped
    // while there is no main window. Any thread.
    void postCommand(int32_t command) override { Hcy::UIA::Application::postCommand(command); }
    // Opens a document or a web address with the desktop's opener; false
    // when it could not be started.
    bool runProgram(const Hcy::GP::String& target);
    // Previews play in the preview player, never on the first deck.
    static constexpr bool isPreviewOnFirstDeck() { return false; }
    // The cursors drags show, copied from the display's cursor table at
    // start-up in this order: arrow, no (slashed circle), hand, cross,
    // west-east size. All 0 before.
    enum class DragCursor : int32_t { Arrow, No, Hand, Cross, SizeWE };
    static constexpr int32_t kCursorSetSize = 5;
    using CursorSet = std::array<unsigned long, kCursorSetSize>;
    const CursorSet& getCursorSet() const { return m_cursorSet; }
    // Copies the display's cursors into the set (init, once the toolkit is
    // up); a cursor the display lacks stays 0.
    void copyCursorSet();

    // The audio object with its interface started; missing ALSA devices
    // logged.
    void createAudio();

    // ---- deck and track commands (DeckCommands.cpp) ----
    // The handlers of the deck, track and timecode commands; each takes the
    // control's channel (the deck, for deck controls) and the new value.
    // GUI thread (the timecode handlers run where the control changed).
    // A handler that finds no deck, no track or no collection does nothing.
    //
    // The deck's track changes go to a copy of its collection entry, which
    // is committed: the collection tells its listeners, the deck included.
    // "Misc.GridmarkerAsHotcue" decides whether a new grid marker takes a
    // hot cue.
    static constexpr const char* kGridMarkerAsHotcueSetting = "Misc.GridmarkerAsHotcue";
    static constexpr const char16_t* kGridMarkerName = u"Beat Marker";
    static constexpr const char* kEjectFailedText =
        "Could not eject CD. Please make sure no tracks from CD still loaded";
    // Jobs asked of the scheduler by "Analyze Loaded Track" run before
    // background work.
    static constexpr int32_t kAnalyzeLoadedPriority = 200;
    void onAssignTimecodeInput(int32_t deck, const ControlValue& v);
    // Requested mode v (0 absolute, 1 relative, 2 internal): a mode the deck
    // may not take falls back (absolute to relative, relative to internal)
    // by setting the control again; a mode it may take resets the deck's
    // play control (unless internal) and sends every other deck that shares
    // an input channel with it to internal.
    void onPlaybackModeChanged(int32_t deck, const ControlValue& v);
    void onCalibrate(int32_t deck);
    void onSetGridMarker(int32_t deck);
    // The grid marker at the play position, else the nearest one after it,
    // moves by 10 ms times v, never before the track's start.
    void onMoveGridMarker(int32_t deck, const ControlValue& v);
    void onDeleteGridMarker(int32_t deck);
    void onLockBpm(int32_t deck, const ControlValue& v);
    void onBpmQuality(int32_t deck, const ControlValue& v);
    void onPhaseFromMaster(int32_t deck);
    void onDetectBpm(int32_t deck);
    void onAutogrid(int32_t deck);
    void onAnalyzeLoadedTrack(int32_t deck);
    void onLoadFromList(int32_t slotChannel);
    void onDuplicateDeck(int32_t deck, const ControlValue& v);
    // The selection goes to the first deck that is not heard; pressed again
    // for the same entry while that deck is still silent, the deck is
    // unloaded and the search starts after it. With every deck heard nothing
    // loads: every refusal is shown and the first deck to fall silent takes
    // the selection (setLoadNextRequest).
    void onLoadIntoStoppedDeck();
    void onEjectCd(int32_t drive);
    void onSendMonitorState(const ControlValue& v);
    // The timecode input pairs in use and each deck's "Relative Mode
    // Allowed" and "Absolute Mode Allowed": both on exactly when the deck has
    // an input assigned and the audio set-up feeds timecode.
    void updateTimecodePermissions();
    // The changed entries' decks take BPM, BPM quality and BPM lock again
    // (the collection's notification pass), each in one step against the
    // load thread's switch of the deck's track.
    void onCollectionEntriesChanged(const std::set<uint32_t>& ids);
    // A deck has loaded its track (the mixer deck's notice, on the thread
    // that finished the load; the engine has told its own listeners): "Is
    // Deck Loaded" 1, "Started Trigger" 1 while the deck's transport plays
    // (else -1), and a relative deck whose record is locked goes absolute
    // when "Loading.Timecode.SwitchAbsolute" says so. Control values only.
    void onDeckEvent(int32_t deck);
    // Whether the audio set-up feeds timecode, read again; then
    // updateTimecodePermissions.
    void refreshTimecodeAvailability();
    bool timecodeAvailable() const { return m_timecodeAvailable.load(std::memory_order_relaxed); }
    // The timecode input assigned to the deck reads its settings again on
    // its next block.
    void markTimecodeInputForRefresh(int32_t deck);
    // "X-Fader Assign Left" for deck A only, "X-Fader Assign Right" for deck
    // B only.
    void resetCrossfaderAssignment();
    // What "Load From List" loads, and "Load Selected" while no browser form
    // owns it (AppBrowserCommands): the active list's entry at its cursor.
    // Load Next and Load Prev move the cursor; a browser load puts it on
    // the loaded row.
    SmartPtr<ContentEntry> selectedEntry();
    // The deck's last input assignment other than -1; -1 before the first.
    int32_t lastTimecodeAssignment(int32_t deck) const;
    SmartPtr<ContentEntry> lastLoadedEntry() const { return m_lastLoadedEntry; }
    int32_t lastLoadDeck() const { return m_lastLoadDeck; }

private:
    // The handlers above on their controls (construction).
    void bindDeckCommands();
    // The deck's collection entry as a working copy of its track, with its
    // manager; false without a deck, a track or a collection.
    bool deckTrackCopy(int32_t deck, SmartPtr<ContentCollectionMgr>& manager, SmartPtr<ContentEntryTrack>& track);
    // Play position of the deck's player in milliseconds; -1 without one.
    double deckPositionMs(int32_t deck);
    // The index of the grid marker at the position, else of the nearest one
    // after it; -1 when there is none.
    static int32_t gridMarkerIndexAt(const ContentEntryTrack& track, double positionMs);
    void queueDeckJob(int32_t deck, JobKind kind, int32_t priority);
    // Runs `step` with the collection key of the track the deck's player
    // holds (0 when none), in one step against the load thread's switch of
    // that track: what the step sets for it never lands on the next track.
    // Nothing without a collection-linked player.
    void withDeckTrack(int32_t deck, const std::function<void(uint32_t key)>& step);
    // The deck's "BPM", BPM quality and "Lock BPM" from the track's entry.
    void showDeckTempo(int32_t deck, const SmartPtr<ContentEntry>& entry);
    class CollectionListener : public ContentCollectionMgrSink {
    public:
        explicit CollectionListener(SorvaneApp& app) : m_app(app) {}
        void onEntriesChanged(const std::set<uint32_t>& ids) override { m_app.onCollectionEntriesChanged(ids); }

    private:
        SorvaneApp& m_app;
    };
    CollectionListener m_collectionListener{*this};
    class DeckLoadListener : public MixerDeckSink {
    public:
        explicit DeckLoadListener(SorvaneApp& app) : m_app(app) {}
        void loadSucceeded(int32_t slot, ContentEntry*) override { m_app.onDeckEvent(slot); }

    private:
        SorvaneApp& m_app;
    };
    DeckLoadListener m_deckLoadListener{*this};
    std::atomic<bool> m_timecodeAvailable{false};
    SmartPtr<ContentEntry> m_lastLoadedEntry;
    int32_t m_lastLoadDeck = -1;
    // Written by the assignment's handler (the audio thread's control pass).
    std::array<std::atomic<int32_t>, 4> m_lastTimecodeAssignment{{-1, -1, -1, -1}};

    Hcy::TKL::FormContainer* m_currentContainer = nullptr;
    CursorSet m_cursorSet{};

    void createTrackNotifications();
    void releaseTrackNotifications();
    std::unique_ptr<TrackNotifications> m_trackNotifications;
    // The engine's list accessor on the history list (getListAccessor).
    RefPtr<ContentListAccessorBase> m_historyAccessor;
    int32_t m_statusKind = 0;
    Hcy::GP::String m_statusText;
    int32_t m_statusValue = 0;

    // Shown, focused, on top, laid out, the layouts menu filled and "Select
    // Layout" followed.
    void showMainWindow();
    // The analysis folders in the root (when the folder table has one) and
    // the device-I/O manager; false, the user told, when either fails.
    bool resolveFoldersAndDeviceIO();
    // The step ends: its time is kept and logged.
    void stepDone(const char* step);

    // quit's part of the collections: the history written when it holds an
    // entry and let go, then the main collection.
    void releaseCollectionsAtQuit();
    // Whether something plays: the mixer deck or any deck.
    bool isSomethingPlaying();
    // Asks the user, Yes and No: true for Yes.
    bool askQuitWhilePlaying();
    // exit(false): closes what a start that failed had made.
    void releaseFailedStart();
    void releaseAudioAtExit();
    void releaseRecordingAtExit();
    // GUI tick: the collections' queued commits are applied.
    void pumpCollections();

    Hcy::GP::FileName m_paths[3];
    AudioSettings m_audioSettings;
    float m_autoCrossfadeTime = 5.0f;
    // Read on the audio thread (isLoadAllowed through the duplicates).
    std::atomic<bool> m_playingDeckLock{false};
    bool m_options[8] = {};
    ControlSettingsBridge m_controlSettings;
    Hcy::GP::String m_collectionFileName;
    Hcy::GP::String m_recordingFilePrefix;
    bool m_liveMode = false;
    std::unique_ptr<ASyncJobThread> m_jobThread;
    std::unique_ptr<ApplicationJobs> m_jobs;
    std::unique_ptr<MixRecording> m_mixRecording;
    std::unique_ptr<AppMixerDeck::ChannelRequests> m_channelRequests;
    std::unique_ptr<AppFrameLevels> m_frameLevels;
    std::unique_ptr<AppControls> m_appControls;
    // The browser's commands and the host of the form that owns them.
    std::unique_ptr<AppBrowserCommands> m_browserCommands;
    std::unique_ptr<AppBrowserOperations> m_browserOperations;
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> m_controlCenter;
    std::unique_ptr<MainMenu> m_mainMenu;
    // The decks' state the layouts follow (registered with the layouts).
    std::unique_ptr<EngineLayoutDeckControls> m_layoutDecks;
    // Declared before the window: it goes after the window's forms.
    std::unique_ptr<AppPanelEngine> m_panelEngine;
    std::unique_ptr<FrameWindow> m_mainWindow;
    int32_t m_fileDialogsOpen = 0;
    std::unique_ptr<Hcy::TKL::SplashDialog2> m_splash;
    std::unique_ptr<InvokeInGuiThread> m_invoker;
    bool m_started = false;
    bool m_tickEnabled = false;
    std::unique_ptr<SorvaneAudio> m_audio;
    // Declared after the audio object: its send thread reaches the outputs
    // through it, so it goes first.
    std::unique_ptr<SorvaneMidi> m_midi;
    AudioDeviceStart m_deviceStart;
    std::vector<StepTime> m_stepTimes;
    // Declared before the device-I/O manager: the controllers reach the
    // assistant until they are gone.
    struct CalibrationAssistant;
    std::unique_ptr<CalibrationAssistant> m_calibration;
    // What the controller devices reach of the application; outlives the
    // manager below.
    std::unique_ptr<AppDeviceIOHost> m_deviceIOHost;
    std::unique_ptr<DeviceIOManager> m_deviceIO;
    std::unique_ptr<DeviceIOManagerModel> m_controllerModel;
    Hcy::GP::String m_unreadMappings[2];
    std::unique_ptr<DeviceIO::DeviceMonitoring::DeviceMonitor> m_deviceMonitor;
    bool m_analysisFolders = false;
    int64_t m_stepStart = -1;
    Hcy::UIA::TimerNode* m_tick = nullptr;
    bool m_running = false;
    std::unique_ptr<ApplicationProgressTasks> m_progressTasks;
    // The earlier versions found on this start's copy step; its copy target.
    std::shared_ptr<VersionManager> m_previousInstallation;
    Hcy::GP::FileName m_copyTarget;
    bool m_conversionRan = false;
    // The root held this version's log before this start opened it.
    bool m_rootHeldThisVersion = false;


    std::unique_ptr<CallbackSink> m_appSinks;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<SorvanePaths> m_folders;
    std::unique_ptr<RegistryValues> m_registry;
    std::unique_ptr<SettingsVersion> m_settingsVersion;
    std::unique_ptr<UserSettingsFile> m_settingsFile;
    std::unique_ptr<ToolkitDialogs> m_dialogs;
    // The dialogs take their keys through the dialog keyboard form.
    std::unique_ptr<AppDialogKeys> m_dialogKeys;
    // The application as the dialogs see it (AppDialogHost.h).
    struct DialogHostLink;
    std::unique_ptr<DialogHostLink> m_dialogHost;
    std::unique_ptr<ApplicationCollections> m_collections;
    bool m_filesStarted = false;
    bool m_settingsWrittenAtQuit = false;
    bool m_quitDone = false;
    bool m_forcedQuit = false;
    int32_t m_timeStretchQuality = 1;
    friend class AppPreferenceTargets;
    std::unique_ptr<AppPreferenceTargets> m_preferenceTargets;
    // What the start told the user last, and why it gave up.
    Hcy::GP::String m_startMessage;
    Hcy::GP::String m_startRefusal;
    bool refuseStart(const Hcy::GP::String& why);
    // Shows a message of the start (the drawn message dialog) and keeps it
    // as the reason should the start give up.
    void showStartMessage(const Hcy::GP::String& text);
    // What the quit could not write, as told to the user (empty: all was
    // written); requestQuit shows it once quit has run.
    Hcy::GP::String m_notSavedAtQuit;
    // Logged and kept for the user.
    void noteNotSaved(const Hcy::GP::String& text);

    // ---- events, menu commands and the GUI tick ----
    // The preferences shown or the page selected, when there is a dialog.
    void presentPreferences(bool show, int32_t page);
    // The address of a string-table text, opened with the desktop's opener.
    void openStringTableUrl(const char* id);
    // Opens the manual in the documentation folder; false while that folder
    // is not set.
    bool openManual();
    // "Audio LED": 0 no device running, 1 another device, 2 the built-in
    // one. The names are copied only after they changed.
    int32_t audioLedValue();
    void setTickControl(int32_t id, const ControlValue& value);
    int32_t m_tickCount = 0;
    int32_t m_inputEnableCountdown = 0;
    // Set on the GUI thread, served by the audio thread's block hook.
    std::atomic<bool> m_loadNextRequest{false};
    bool m_preferencesRequested = false;
    int32_t m_requestedPreferencesPage = -1;
    PreferencesPresenter* m_preferencesPresenter = nullptr;
    // What the Audio LED compares, with the revisions they were read at.
    const SettingsStore* m_builtInNameStore = nullptr;
    uint64_t m_builtInNameRevision = 0;
    Hcy::GP::String m_builtInDeviceName;
    uint64_t m_deviceNameRevision = 0;
    Hcy::GP::String m_runningDeviceName;
    bool m_namesRead = false;
    // The Audio LED's sources as its value was last worked out.
    struct AudioLedInputs {
        uint64_t runStates = 0;
        uint64_t deviceNames = 0;
        const SettingsStore* store = nullptr;
        uint64_t settings = 0;
        bool stopped = false;
        bool operator==(const AudioLedInputs&) const = default;
    };
    AudioLedInputs m_audioLedInputs;
    int32_t m_audioLedValue = 0;
    bool m_audioLedRead = false;

    // ---- cruise mode: steps as one of the engine's listeners ----
    // The load commands' handlers on their controls (construction).
    void bindLoadCommands();
    std::unique_ptr<CruiseMode> m_cruise;
    // Advanced by the rendering thread, read by any.
    std::atomic<uint32_t> m_engineFrameCount{0};

    // ---- loading tracks into decks and duplicating decks ----
    // Runs processDuplicates once per engine block.
    class DuplicateStep : public SorvaneEngineCallback {
    public:
        explicit DuplicateStep(SorvaneApp& app) : m_app(app) {}
        void onEngineBlock(int32_t, int32_t) override { m_app.processDuplicates(); }

    private:
        SorvaneApp& m_app;
    };
    // A deck's load counts as finished only once onDeckLoaded has set its
    // controls: the mixer deck's loading flag drops before that, and a
    // duplicate completed in between would have its tempo and play state
    // overwritten by the load's reset. Counted up where a load is queued,
    // down by a job queued behind it on the load thread.
    void setLoadPending(int32_t deck, bool on);
    bool isDeckLoadPending(int32_t deck) const;
    // A duplicate waits for the target's audio at most this many blocks
    // (then it completes anyway: late beats not at all), aiming the target
    // at the source's position again every kDuplicateReaimBlocks.
    static constexpr int32_t kDuplicateWaitLimit = 1000;
    static constexpr int32_t kDuplicateReaimBlocks = 100;
    // The collection key of the track on the deck's track deck; 0 for none.
    uint32_t loadedKey(int32_t deck);
    // The target holds decoded audio from the source's position on.
    static bool isDuplicateTargetReady(const TrackPlayer& source, const TrackPlayer& target);
    // Armed by the load path (the audio thread's duplicates too), run down
    // by the GUI tick.
    std::array<std::atomic<int32_t>, 4> m_loadRefusedCountdown{};
    std::array<std::atomic<int32_t>, 4> m_duplicateSource{{-1, -1, -1, -1}};
    std::array<std::atomic<int32_t>, 4> m_duplicateWaitBlocks{};
    std::array<std::atomic<int32_t>, 4> m_savedPlayState{};
    std::array<std::atomic<int32_t>, 5> m_loadsPending{};
    mutable std::mutex m_loadingOptionsLock;
    LoadingOptions m_loadingOptions;
    std::mutex m_accessorLock;
    RefPtr<ContentListAccessorBase> m_listAccessor;
    DuplicateStep m_duplicateStep{*this};

public:
    // ---- start-up: the MP4 decoder, volume changes and the effects
    // manager's settings (SorvaneAppStartupSteps.cpp) ----
    // Logged once per start when MP4 and M4A files cannot be played.
    static constexpr const char* kMp4DecoderMissingLine =
        "The AAC decoder was not found: MP4 and M4A files cannot be played.";
    // Whether the MP4 reader has its AAC decoder (found when the program's
    // libraries started, MediaDecoders.h). Without it the warning above is
    // logged and the start goes on: only those files fail to open.
    bool checkMp4Decoder();
    // The effects manager joins the application's observers of settings
    // rounds (once): it repairs its stored selection when the settings file
    // is read and writes its effect defaults whenever the settings are
    // collected for writing. Before the settings file is read.
    void registerEffectsSettings();
    // The observers of the machine's volumes the application passes volume
    // changes on to (`removed` 1 for a removal, 0 for an arrival), on the
    // thread that reports the change. Adding and removing from any thread;
    // once removeVolumeListener returns the listener is not told any more.
    void addVolumeListener(Hcy::GP::VolumeManagerListener* listener);
    void removeVolumeListener(Hcy::GP::VolumeManagerListener* listener);
    void onVolumeEvent(uint32_t removed, const Hcy::GP::VolumeInfo& volume);
    // The application follows every volume change of the base library (any
    // name, every kind, any mount id) from start-up until it goes; once.
    void registerVolumeNotifications();
    void unregisterVolumeNotifications();
    bool volumeNotificationsRegistered() const { return m_volumeNotifications != nullptr; }

private:
    // The base library's listener, registered while the application
    // follows volume changes.
    class VolumeNotifications final : public Hcy::GP::VolumeManagerListener {
    public:
        explicit VolumeNotifications(SorvaneApp& app) : m_app(app) {}
        void volumeChanged(uint32_t removed, const Hcy::GP::VolumeInfo& volume) override
        {
            m_app.onVolumeEvent(removed, volume);
        }

    private:
        SorvaneApp& m_app;
    };
    std::unique_ptr<VolumeNotifications> m_volumeNotifications;
    std::unique_ptr<CallbackSink> m_volumeListeners;
    bool m_effectsSettings = false;

public:
    // ---- the engine block's hooks, the MIDI clock output and the engine
    // restart (EngineBlockHooks.cpp) ----
    // Audio thread, once per engine block of the device: the timecode
    // inputs read (or, with timecode control off, every "Deck Scratch
    // Pitch" reset), the engine block rendered, and its record bus handed to
    // the broadcast and then the file recorder. No allocation, no lock.
    void processAudioBlock() override;
    // Audio thread: the last engine block rested and nothing counted has
    // changed since (the rest still allowed, timecode still off); then
    // restEngineBlock leaves the next one out as processAudioBlock would,
    // without asking the effects again (see the engine's rest below).
    bool engineRestHolds() override;
    void restEngineBlock() override;
    bool lastEngineBlockRested() const override { return m_rest.lastRested; }
    // Audio thread, first step of every engine block (EngineBlockHooks.h).
    void engineBlockHook(float ms) override;
    // Audio thread: the engine's external clock follow, then the MIDI clock
    // output.
    void updatePhase(float ms) override;
    // Block processing suspended: both recorders and every timecode input
    // take the new rate, then the engine restarts. Loaded decks keep their
    // tracks and positions.
    void restartEngine(uint32_t sampleRate, uint32_t blockSize, int32_t flag) override;
    // A running recording waits for the device that went and continues once
    // it is back.
    void audioDeviceLost() override;
    void audioDeviceFound(uint64_t lostMs) override;
    EngineBlockHooks& blockHooks() { return m_blockHooks; }

    // ---- the engine's rest ----
    // A block after one that rendered in full and changed nothing (its
    // input exact silence, no MIDI, no counted change during it, and the
    // engine's restAllowed) is left out while nothing counted changed
    // since and its input is calm again: only what moves with time alone
    // moves on (the listeners, the phase step, the master clock, the
    // clicks, the effects at rest, the recorders' push). Off, every block
    // renders in full: to compare the two. Any thread.
    void setEngineRestAllowed(bool on) { m_rest.allowed.store(on, std::memory_order_relaxed); }
    // Blocks left out so far, and blocks rendered in full. Any thread.
    uint64_t restedEngineBlocks() const { return m_rest.rested.load(std::memory_order_relaxed); }
    uint64_t fullEngineBlocks() const { return m_rest.full.load(std::memory_order_relaxed); }

private:
    EngineBlockHooks m_blockHooks{*this};
    struct EngineRest {
        // Audio thread: the last full block was a fixed point, and the
        // change count after it.
        bool ready = false;
        uint64_t count = 0;
        // Audio thread: the last engine block was left out.
        bool lastRested = false;
        std::atomic<bool> allowed{true};
        std::atomic<uint64_t> rested{0};
        std::atomic<uint64_t> full{0};
    };
    EngineRest m_rest;
    // The rested block's steps, once its checks held.
    void restedEngineBlock(float ms);
};
