#pragma once
// The recorders' engine controls, all on the GUI list:
//   2056 "Audio Recorder On" (toggle): starts (value > 0) or stops;
//   2055 "Audio Recorder Cut" (trigger): continues in a new file;
//   2057 "Broadcasting On" (toggle): switches the broadcast on or off (only
//        the control changes when there is no broadcast recorder).
// A start or cut that fails shows IDS_MSG_ERROR_START_AUDIO_RECORD, and a
// recording that ends by itself (its file could not be written) or never
// started switches "Audio Recorder On" off, so the control shows what the
// recorder does. Likewise a broadcast whose connection cannot be started,
// or that switches itself off (its encoder cannot take the rate and
// bitrate), switches "Broadcasting On" off.
//
// Threads: handlers on the GUI tick; recordingStopped on the recorder's
// calling thread (a control value is set from any thread).

#include <cstdint>
#include <functional>

#include "Base/Audio/Recording/AudioRecorderSink.h"

class AudioFileRecorder;
class BroadcastStorageAudioRecorder;
class Control;
class ControlManager;
struct ControlValue;

class RecorderControls : public AudioRecorderSink {
public:
    static constexpr int32_t kAudioRecorderOn = 2056;
    static constexpr int32_t kAudioRecorderCut = 2055;
    static constexpr int32_t kBroadcastingOn = 2057;
    static constexpr const char* kStartFailedMessage = "IDS_MSG_ERROR_START_AUDIO_RECORD";

    // Shows a message of the string tables by id; empty: showStringTableMessage.
    using ShowMessage = std::function<void(const char* id)>;

    // Listens to the recorder from now on.
    explicit RecorderControls(AudioFileRecorder& recorder, ShowMessage show = {},
                              BroadcastStorageAudioRecorder* broadcast = nullptr);
    ~RecorderControls() override;
    RecorderControls(const RecorderControls&) = delete;
    RecorderControls& operator=(const RecorderControls&) = delete;

    // The broadcast recorder, made later than the controls (null: none);
    // its switched-off news reaches "Broadcasting On" from then on.
    void setBroadcast(BroadcastStorageAudioRecorder* broadcast);

    // Registers the three controls (wiring time); false when an id is taken.
    bool registerControls(ControlManager& controls);

    void onAudioRecorderOn(const ControlValue& value);
    void onAudioRecorderCut();
    void onBroadcastingOn(const ControlValue& value);

    void recordingStopped(ContentEntryTrack* entry) override;
    // A recording started (by the control or not) and a file of it entered
    // into the collection: the started handler.
    void recordingStarted(ContentEntryTrack* entry) override;
    void entryCreated(ContentEntryTrack* entry) override;

    // Told when a recording starts or the broadcast is switched on, on the
    // thread that started it: the recorder thread, which sleeps while no
    // recorder runs, is woken with it. Wiring time.
    void setStartedHandler(std::function<void()> handler) { m_started = std::move(handler); }

private:
    void switchOff();
    void switchBroadcastOff();

    AudioFileRecorder& m_recorder;
    ShowMessage m_show;
    BroadcastStorageAudioRecorder* m_broadcast;
    Control* m_on = nullptr;
    Control* m_broadcastOn = nullptr;
    std::function<void()> m_started;
};
