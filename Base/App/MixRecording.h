#pragma once
// The application's recordings: the mix recorder with the application's
// file naming, the broadcast recorder, their engine controls and the
// recorder thread (the broadcast's step before the mix recorder's), and the
// steps the application object runs around the engine:
//
//     restartEngine(rate, ...)  -> recording.prepare(rate), then the engine's restart
//     processAudioBlock()       -> engine.updateBlock(...), then
//                                  recording.push(mixerDeck.recordBufferOutput())
//                                  (both recorders)
//     audioDeviceLost()         -> recording.audioDeviceLost()
//     audioDeviceFound(ms)      -> recording.audioDeviceFound()
//     settings applied          -> recording.readSettings(store)
//     exit                      -> recording.exit()
//
// The broadcast recorder is made by createBroadcastRecorder, at its step of
// the start-up, not with the rest: making it loads the TLS trust store
// (tens of milliseconds), which an object built in memory should not pay.
// Until then the broadcast steps do nothing.
//
// Threads: push on the audio thread (no allocation, lock or system call);
// beforeFolderImport on the importing thread; the rest on the GUI thread,
// prepare with block processing suspended.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Base/App/RecorderControls.h"
#include "Base/App/RecorderThread.h"
#include "Base/App/RecordingFileNaming.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/FileName.h"

class AudioWavePair;
class ControlManager;
class IAppBase;
class SettingsStore;

class MixRecording : public IAppBaseSink {
public:
    struct Options {
        RecordingFileNaming::Clock clock;       // empty: the system's local time
        RecorderControls::ShowMessage show;     // empty: showStringTableMessage
        std::chrono::milliseconds interval = RecorderThread::kInterval;
    };

    // `context` is the application (its collection takes the files).
    explicit MixRecording(IAppBase* context);
    MixRecording(IAppBase* context, Options options);
    // exit().
    ~MixRecording() override;
    MixRecording(const MixRecording&) = delete;
    MixRecording& operator=(const MixRecording&) = delete;

    // Wiring time: registers "Audio Recorder On" and "Audio Recorder Cut".
    bool registerControls(ControlManager& controls) { return m_controls.registerControls(controls); }
    // Starts the recorder thread.
    bool startThread() { return m_thread.start(); }
    // Makes the broadcast recorder (once; later calls answer the one made)
    // before the engine and the recorder thread run.
    BroadcastStorageAudioRecorder& createBroadcastRecorder();

    // The engine restarts at this rate (before the engine's own restart):
    // both recorders; the mix recorder's answer.
    bool prepare(uint32_t sampleRate);
    // Audio thread: one engine block of the record bus, to both recorders.
    bool push(const AudioWavePair& recordBus)
    {
        if (BroadcastStorageAudioRecorder* broadcast = m_broadcastLive.load(std::memory_order_acquire))
            broadcast->push(recordBus);
        return m_recorder.push(recordBus);
    }
    // The audio device went away or came back (the application's
    // audioDeviceLost and audioDeviceFound): a running recording waits for
    // it and continues, the gap logged; when the engine restarts at another
    // rate meanwhile (prepare), it continues in a new file.
    void audioDeviceLost() { m_recorder.audioDeviceLost(); }
    void audioDeviceFound() { m_recorder.audioDeviceFound(); }
    // "Recording.Prefix", "Browser.Dir.Recordings" and "Recording.Splitsize";
    // the broadcast's "Broadcast.*" keys.
    // The first time (start-up) and whenever the folder changes, the
    // recordings a killed run left unfinished in it are repaired.
    void readSettings(SettingsStore& store) override;
    // Repairs the recordings folder's files that a killed run left with
    // header sizes short of their data (AudioFileRecorder::repairFolder);
    // the number repaired.
    int32_t repairRecordings();
    // A folder is about to be entered into the collection: when it is the
    // recordings folder, or holds it and is taken with its sub-folders, the
    // recordings are repaired first, so that their entries see every frame.
    void beforeFolderImport(const Hcy::GP::FileName& folder, bool recursive);
    // Stops a running recording (its last blocks written) and the
    // broadcast, then the thread, and frees the rings.
    void exit();
    // The application's exit takes the same way in steps, in this order,
    // so that nothing the thread drains is gone before the thread:
    // the recording and the broadcast stopped;
    void stopRecording();
    // the recorder thread ended (false when it was not running);
    bool stopThread();
    // the broadcast recorder deleted, its controls let go of it (false when
    // there was none);
    bool deleteBroadcastRecorder();
    // the mix recorder's rings freed and the file naming no longer told.
    void releaseRecorder();

    AudioFileRecorder& recorder() { return m_recorder; }
    // Null before createBroadcastRecorder.
    BroadcastStorageAudioRecorder* broadcast() { return m_broadcast.get(); }
    RecordingFileNaming& naming() { return m_naming; }
    RecorderControls& controls() { return m_controls; }
    RecorderThread& thread() { return m_thread; }

private:
    IAppBase* m_context;
    AudioFileRecorder m_recorder;
    std::unique_ptr<BroadcastStorageAudioRecorder> m_broadcast;
    // The same, for the audio and recorder threads.
    std::atomic<BroadcastStorageAudioRecorder*> m_broadcastLive{nullptr};
    RecordingFileNaming m_naming;
    RecorderControls m_controls;
    RecorderThread m_thread;
    Hcy::GP::FileName m_repairedFolder; // the folder readSettings repaired last
};
