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

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/App/AudioDeviceStart.h"
#include "Base/App/IAppBase.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Controls/Control.h"
#include "Base/GUI/Frame/FrameWindowHost.h"

#include "Base/Controls/ControlSettingsBridge.h"
#include "Base/Settings/AudioSettings.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/tkl/App.h"
#include "libs/uia/AsyncEvent.h"

namespace Audio::DeviceControlling {
class ControlCenter;
}
namespace Hcy::TKL {
class SplashDialog2;
}

namespace AppMixerDeck {
class ChannelRequests;
}
class AppControls;
class ApplicationJobs;
class ApplicationProgressTasks;
class ContentList;
class ContentListAccessorBase;
class ASyncJobThread;
class FrameWindow;
class InvokeInGuiThread;
class MainMenu;
class DeviceIOManager;
class MixRecording;
class SorvanePaths;

class CallbackSink;
class RegistryValues;
class SettingsStore;
class SettingsVersion;
class ToolkitDialogs;
class UserSettingsFile;
struct ApplicationCollections;

class SorvaneAudio;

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
    // logged); the settings file read and the folders set up
    // (startSettings); the cover-art, stripes and transients folders in the
    // root and the device-I/O manager (a failure shown and init false); the
    // language of the registry; the recorder thread and the background jobs;
    // the main window shown with its layouts menu filled and "Select Layout"
    // followed; last the tick is enabled. False when a step fails (the user
    // told where the step has a message). The collection itself is loaded
    // after init (runCollectionLoadStage), which completes the start.
    bool init() override;
    // Registers the program's drawn dialogs as the presenters of messages,
    // folder prompts and the base library's message boxes (init's first
    // step after the toolkit's resources).
    virtual void installDialogs();
    // The collection has been loaded (kCommandCollectionLoaded; also after
    // later loads): the collection's standard lists are made when missing and
    // the application's observers hear of it. The first time only, the
    // program has started: the audio device of this start is opened
    // (AudioDeviceStart: the settings' device, or a first choice, or the
    // null device with the user told), and the splash may close.
    void onStartupComplete();
    // The registry value "Language", when it names a language the program
    // knows (StringTable::findLanguage), becomes "View.Language" (its index)
    // in the settings store; anything else leaves the store alone.
    void applyRegistryLanguage();
    // Null before the start-up made it.
    SorvaneAudio* getAudio() override { return m_audio.get(); }
    const AudioDeviceStart& deviceStart() const { return m_deviceStart; }
    // Null before the start-up made it.
    DeviceIOManager* deviceIOManager() const { return m_deviceIO.get(); }
    // The steps of the last init and onStartupComplete with their wall
    // times (microseconds), also written to the log at trace level.
    struct StepTime {
        const char* step;
        int64_t micros;
    };
    const std::vector<StepTime>& startupStepTimes() const { return m_stepTimes; }
    bool isTickEnabled() const { return m_tickEnabled; }
    // Stops the tick and the audio interface, completes the queued tag
    // writes and stops the jobs, closes the splash and the main window
    // (their forms hold the toolkit's pictures and fonts), lets the layout
    // manager go, then the toolkit application's exit.
    void exit(bool initSucceeded) override;
    // The GUI tick arrives here (timer event): pollInstanceBlock, and the
    // splash closes once it is due; everything else goes to the toolkit
    // application.
    bool handleEvent(int32_t type, void* event) override;
    // Called on every GUI tick; the platform layer looks at the
    // single-instance block.
    virtual void pollInstanceBlock() {}

    // ---- IAppBase ----
    ControlManager* getControls() override { return SorvaneEngine::getControls(); }
    AudioSettings* getAudioSettings() override { return &m_audioSettings; }
    int32_t focusedDeckIndex() const override;
    Scheduler* getScheduler() override;
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> getControlCenter() override { return m_controlCenter; }

    // ---- the main window and its menus ----
    // Builds the main menu bar (MainMenu.h) and makes it the application's
    // menu bar, which the main window shows.
    void buildMenuBar();
    // Fills the Layouts submenu from the layout manager; the item of "Select
    // Layout" is checked.
    void rebuildLayoutsMenu();
    // Makes the main window for this application with the toolkit's
    // resource manager, capturing the mouse on a button press, and builds
    // its forms; the application keeps it. Null (nothing kept) when the
    // window cannot be made.
    FrameWindow* createMainWindow();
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
    // the settings file read when there is one and the folders set up with
    // the user asked where one is missing. Each false when starting must be
    // given up (the user was told why). The collection is loaded after init
    // (runCollectionLoadStage).
    bool startFolders();
    bool startSettings();
    // The quit's part: the collection stored with its backup, the settings
    // collected and written back, the registry values written. Once, and
    // only after a start that completed.
    void storeFoldersAndSettings();
    // See setupFolders and selectFolder (FolderPrompts.h); both drop the
    // user's answer once the program is quitting.
    bool setupFolders(bool recordings);
    bool selectFolder(const Hcy::GP::String& message, Hcy::GP::FileName& folder, bool confirm);
    void loadRegistryValues();
    bool saveRegistryValues();
    // The settings file read into (write false) or written from the store.
    bool serializeSettings(bool write, uint32_t categoryMask);
    // A backup of the settings file (saved first with saveFirst; moved with
    // move), ten kept.
    bool backupSettingsFile(bool saveFirst, bool move);
    // What the subsystems hold goes into `store` before it is written:
    // "Browser.Dir.Root" (the pending root, else the root), the audio
    // settings, the obsolete keys removed, the listeners' settings (unless
    // the quit has written the settings already: the listeners are going
    // then), "TimeStretch.Quality". The quit's own collection includes the
    // listeners, so "Version" is stamped into the file it writes.
    void writeSettingsBeforeSave(SettingsStore& store);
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
    // The main collection between its load at start and its store at quit.
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override;
    CallbackSink* getAppBaseSinks() override { return m_appSinks.get(); }
    SorvanePaths* folders() const { return m_folders.get(); }
    RegistryValues& registryValues() { return *m_registry; }
    int32_t timeStretchQuality() const { return m_timeStretchQuality; }

private:
    // The audio object with its interface started; missing ALSA devices
    // logged.
    void createAudio();
    // Shown, focused, on top, laid out, the layouts menu filled and "Select
    // Layout" followed.
    void showMainWindow();
    // The analysis folders in the root (when the folder table has one) and
    // the device-I/O manager; false, the user told, when either fails.
    bool resolveFoldersAndDeviceIO();
    // The step ends: its time is kept and logged.
    void stepDone(const char* step);

    // The quit's store: the main collection behind the progress dialog,
    // the history into its dated file, then both let go.
    void storeCollectionsAtQuit();
    // GUI tick: the collections' queued commits are applied.
    void pumpCollections();

    Hcy::GP::FileName m_paths[3];
    AudioSettings m_audioSettings;
    float m_autoCrossfadeTime = 5.0f;
    bool m_playingDeckLock = false;
    bool m_options[8] = {};
    ControlSettingsBridge m_controlSettings;
    Hcy::GP::String m_collectionFileName;
    Hcy::GP::String m_recordingFilePrefix;
    bool m_liveMode = false;
    std::unique_ptr<ASyncJobThread> m_jobThread;
    std::unique_ptr<ApplicationJobs> m_jobs;
    std::unique_ptr<MixRecording> m_mixRecording;
    std::unique_ptr<AppMixerDeck::ChannelRequests> m_channelRequests;
    std::unique_ptr<AppControls> m_appControls;
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> m_controlCenter;
    std::unique_ptr<MainMenu> m_mainMenu;
    std::unique_ptr<FrameWindow> m_mainWindow;
    std::unique_ptr<Hcy::TKL::SplashDialog2> m_splash;
    std::unique_ptr<InvokeInGuiThread> m_invoker;
    bool m_started = false;
    bool m_tickEnabled = false;
    std::unique_ptr<SorvaneAudio> m_audio;
    AudioDeviceStart m_deviceStart;
    std::vector<StepTime> m_stepTimes;
    std::unique_ptr<DeviceIOManager> m_deviceIO;
    bool m_analysisFolders = false;
    int64_t m_stepStart = -1;
    Hcy::UIA::TimerNode* m_tick = nullptr;
    bool m_running = false;
    std::unique_ptr<ApplicationProgressTasks> m_progressTasks;


    std::unique_ptr<CallbackSink> m_appSinks;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<SorvanePaths> m_folders;
    std::unique_ptr<RegistryValues> m_registry;
    std::unique_ptr<SettingsVersion> m_settingsVersion;
    std::unique_ptr<UserSettingsFile> m_settingsFile;
    std::unique_ptr<ToolkitDialogs> m_dialogs;
    std::unique_ptr<ApplicationCollections> m_collections;
    bool m_filesStarted = false;
    bool m_settingsWrittenAtQuit = false;
    int32_t m_timeStretchQuality = 1;
};
