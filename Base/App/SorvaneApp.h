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

#include "Base/App/IAppBase.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Controls/ControlSettingsBridge.h"
#include "Base/Settings/AudioSettings.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/tkl/App.h"
#include "libs/uia/AsyncEvent.h"

namespace Audio::DeviceControlling {
class ControlCenter;
}
namespace AppMixerDeck {
class ChannelRequests;
}
class AppControls;
class ApplicationJobs;
class ASyncJobThread;
class MixRecording;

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
    int32_t focusedDeckIndex() const override;
    Scheduler* getScheduler() override;
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> getControlCenter() override { return m_controlCenter; }

    // ---- state the start-up and the shell's other parts use ----
    AudioSettings& audioSettings() { return m_audioSettings; }
    float autoCrossfadeTime() const { return m_autoCrossfadeTime; }
    bool playingDeckLock() const { return m_playingDeckLock; }
    const Hcy::GP::String& collectionFileName() const { return m_collectionFileName; }
    const Hcy::GP::String& recordingFilePrefix() const { return m_recordingFilePrefix; }
    bool liveMode() const { return m_liveMode; }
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

private:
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
    Hcy::UIA::TimerNode* m_tick = nullptr;
    bool m_running = false;
};
