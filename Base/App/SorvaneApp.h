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

#include "Base/App/IAppBase.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Settings/AudioSettings.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/tkl/App.h"
#include "libs/uia/AsyncEvent.h"

namespace Audio::DeviceControlling {
class ControlCenter;
}
class ApplicationJobs;
class ASyncJobThread;
class CallbackSink;
class MixRecording;
class RegistryValues;
class SettingsStore;
class SettingsVersion;
class SorvanePaths;
class ToolkitDialogs;
class UserSettingsFile;
struct ApplicationCollections;

class SorvaneApp : public Hcy::UIA::AsyncEventTarget<Hcy::TKL::App>, public SorvaneEngine, public IAppBase {
public:
    // The application's GUI tick (ms).
    static constexpr int32_t kTickMs = 20;

    SorvaneApp();
    ~SorvaneApp() override;

    // The toolkit application's init, then the GUI tick and the background
    // jobs start.
    bool init() override;
    // Stops the tick, completes the queued tag writes and stops the jobs,
    // then the toolkit application's exit.
    void exit(bool initSucceeded) override;
    // The GUI tick arrives here (timer event) and calls pollInstanceBlock;
    // everything else goes to the toolkit application.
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

    // ---- state the start-up and the shell's other parts use ----
    AudioSettings& audioSettings() { return m_audioSettings; }
    float autoCrossfadeTime() const { return m_autoCrossfadeTime; }
    bool playingDeckLock() const { return m_playingDeckLock; }
    const Hcy::GP::String& collectionFileName() const { return m_collectionFileName; }
    const Hcy::GP::String& recordingFilePrefix() const { return m_recordingFilePrefix; }
    bool liveMode() const { return m_liveMode; }
    int32_t previousFocusDeck() const { return m_previousFocusDeck; }
    ApplicationJobs& jobs() { return *m_jobs; }
    MixRecording& mixRecording() { return *m_mixRecording; }

    // ---- folders, registry values, the settings file, the collection on
    // disk (SorvaneAppSettings.cpp) ----
    // The start's part of them, in order: the folder table with its root
    // from the registry ("Run" counted), the root checked, the log opened,
    // the settings file read when there is one, the folders set up with the
    // user asked where one is missing, then the collection loaded. False
    // when starting must be given up (the user was told why).
    bool startFoldersAndSettings();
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
    // The collection's load at start and store at quit, each in one place.
    void loadCollection();
    void storeCollection();
    // GUI tick: the collections' queued commits are applied.
    void pumpCollections();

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
    Hcy::UIA::TimerNode* m_tick = nullptr;
    bool m_running = false;

    std::unique_ptr<CallbackSink> m_appSinks;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<SorvanePaths> m_folders;
    std::unique_ptr<RegistryValues> m_registry;
    std::unique_ptr<SettingsVersion> m_settingsVersion;
    std::unique_ptr<UserSettingsFile> m_settingsFile;
    std::unique_ptr<ToolkitDialogs> m_dialogs;
    std::unique_ptr<ApplicationCollections> m_collections;
    bool m_collectionMayStore = false;
    bool m_filesStarted = false;
    bool m_settingsWrittenAtQuit = false;
    int32_t m_timeStretchQuality = 1;
};
