#pragma once
// The application object: at once the toolkit application (reachable from
// other threads through its async-event registration), the engine part
// every subsystem reaches through getAppBase, and the owner of the
// application's services: the audio settings record, the job scheduler and
// its background thread, the mix recording with its recorder thread, the
// job thread and the audio-device control centre.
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

    // The start-up, in order: the toolkit's resources; the layout manager
    // with its two files in the root folder; the GUI (the 20 ms base tick
    // before any subscription, the display name, the main menu bar, the main
    // window, made hidden, and the splash over it); the GUI-thread invoker;
    // the broadcast recorder and the window's icon; the audio object with
    // its interface started (a missing ALSA sequencer or card logged); the
    // cover-art, stripes and transients folders in the root and the
    // device-I/O manager (a failure shown and init false); the language of
    // the registry; the recorder thread; the application's timer (every base tick) and the
    // background jobs; the main window shown with its layouts menu filled
    // and "Select Layout" followed; last the tick is enabled. False, with
    // nothing shown, when the main window cannot be made.
    bool init() override;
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
    int32_t focusedDeckIndex() const override { return m_focusedDeck; }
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
    int32_t previousFocusDeck() const { return m_previousFocusDeck; }
    ApplicationJobs& jobs() { return *m_jobs; }
    MixRecording& mixRecording() { return *m_mixRecording; }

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
    // The main collection (made by the first load); null before.
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return m_collection; }
    // Reads the collection file behind the progress dialog; afterwards,
    // unless the application is quitting, posts kCommandCollectionLoaded to
    // itself.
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

    Hcy::GP::FileName m_paths[3];
    AudioSettings m_audioSettings;
    float m_autoCrossfadeTime = 5.0f;
    bool m_playingDeckLock = false;
    bool m_options[8] = {};
    Hcy::GP::String m_collectionFileName;
    Hcy::GP::String m_recordingFilePrefix;
    bool m_liveMode = false;
    int32_t m_previousFocusDeck = 0;
    int32_t m_focusedDeck = 0;
    std::unique_ptr<ASyncJobThread> m_jobThread;
    std::unique_ptr<ApplicationJobs> m_jobs;
    std::unique_ptr<MixRecording> m_mixRecording;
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
    std::unique_ptr<SorvanePaths> m_folderTable;
    std::unique_ptr<ApplicationProgressTasks> m_progressTasks;
    SmartPtr<ContentCollectionMgr> m_collection;
};
