#pragma once
// The broadcast: the mix encoded as Ogg Vorbis and sent to an Icecast
// server. One exists for the application's lifetime; the engine's restart
// prepares it, every engine block is pushed into it, the recorder thread
// runs its process step every 50 ms, and the switch "Broadcasting On" turns
// it on and off.
//
//     broadcast.readSettings(store);      // "Broadcast.IcecastServer.*", "Broadcast.IcecastMetadata.*"
//     broadcast.prepare(48000);           // engine restart
//     broadcast.setEnabled(true);         // connects; audio goes once the server accepts
//     broadcast.setTrackName("Title");    // a new link of the Ogg stream with that TITLE
//     broadcast.setEnabled(false);        // disconnects
//
// States: idle; connecting (the request is under way); broadcasting (the
// server accepted: the recorder runs and its encoder writes onto the
// connection); waiting to reconnect. A refusal (wrong password, mount in
// use) or a drop is logged ("Remotely disconnected from icecast-server
// <url>.", and for a refusal a line with the server's answer, which
// statusText also gives) and retried 3000 ms later, and 3000 ms after each further
// failure, while the switch is on; so is a connection that closed without
// any answer (a server that is down, or one that did not complete its
// answer within the HTTP client's 30 s). An encoder that cannot be set up for
// the rate and bitrate is an ERROR naming both: the recorder disconnects and
// the switch goes off (setSwitchedOffHandler).
//
// Bad input is refused at connect, logged: no host, a port outside
// 1..65535, a mount with spaces or control characters, rate 0. The password is never logged.
//
// Threads: the upstream's state changes come on the socket's threads and
// are handed to the GUI thread through the event queue; everything but
// push (audio thread) and process (recorder thread) runs on the GUI thread.
// A connect first closes the last connection and handles what it said:
// once the upstream's close has returned, no state of that connection comes
// any more (the HTTP client's rule), so none is taken for the new one's.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Base/Audio/Recording/StorageAudioRecorder.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/media/IceCastUpstream.h"
#include "libs/media/Metadata.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::MEDIA {
class OggVorbisEncoderStream;
}
namespace Hcy::UIA {
struct TimerNode;
}

class BroadcastStorageAudioRecorder : public StorageAudioRecorder,
                                      public Hcy::UIA::EventHook,
                                      public Hcy::UIA::AsyncEventTarget<Hcy::UIA::EventTarget>,
                                      public IAppBaseSink {
public:
    static constexpr int32_t kReconnectDelayMs = 3000;
    static constexpr int32_t kEncoderOggVorbis = 1;
    static constexpr const char* kDisconnectedText = "Remotely disconnected from icecast-server %1%.";

    BroadcastStorageAudioRecorder();
    ~BroadcastStorageAudioRecorder() override;

    // Stops, disconnects, frees the buffers, deletes the encoder.
    void unprepare() override;

    // "Broadcast.IcecastServer.Address", ".Port", ".MountPath", ".Password",
    // ".Samplerate", ".Bitrate" (a missing integer reads 0, a missing text
    // the empty text), then the metadata keys.
    void readSettings(SettingsStore& store) override;
    // "http://" and a path in the host move the path in front of the mount:
    // ("http://H/live/", 8000, "/stream") gives the stream URL
    // "H:8000/live/stream".
    void setServer(const std::string& host, int32_t port, const std::string& mount, const std::string& password,
                   int32_t sampleRate, int32_t bitrate);
    // The switch. Off disconnects; on connects unless connected or
    // connecting already. False when the connection could not be started
    // (the switch should go off).
    bool setEnabled(bool on);
    // The track on air: a new link of the Ogg stream with its ARTIST and
    // TITLE (kept for the next connection too).
    void setTrackArtist(const std::string& artist);
    void setTrackName(const std::string& name);
    // Called (GUI thread) when the recorder switched itself off.
    void setSwitchedOffHandler(std::function<void()> handler) { m_switchedOff = std::move(handler); }

    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    bool isConnecting() const { return m_connecting.load(std::memory_order_acquire); }
    bool isReconnectPending() const { return m_reconnectPending; }
    // The server's answer to the last refused connection ("401
    // Unauthorized: the server refused the source password"), logged beside
    // the disconnection line; empty until a refusal and again once a server
    // accepts the stream. GUI thread.
    const std::string& statusText() const { return m_status; }
    const std::string& streamURL() const { return m_streamURL; }
    const std::string& host() const { return m_host; }
    int32_t port() const { return m_port; }
    const std::string& mount() const { return m_mount; }
    int32_t configuredSampleRate() const { return m_sampleRate; }
    int32_t configuredBitrate() const { return m_bitrate; }
    // The encoder made for each connection: 1, Ogg Vorbis (the only kind).
    int32_t encoderKind() const { return m_encoderKind; }
    Hcy::MEDIA::IceCastUpstreamStorage& upstream() { return *m_upstream; }
    Hcy::MEDIA::OggVorbisEncoderStream* encoder() const { return m_encoder.get(); }
    const Hcy::MEDIA::Metadata& trackMetadata() const { return m_trackMetadata; }

    // The upstream's 2040, on a socket thread: queued for the GUI thread.
    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* event) override;
    // The queued state changes and the reconnect timer (GUI thread).
    bool handleEvent(int32_t type, void* event) override;
    // Handles the state changes queued so far (GUI thread). Tests call it
    // where no event loop runs.
    void processQueuedStates();

private:
    static constexpr int32_t kStateQueuedCommand = 0x4243; // posted to this target

    bool connect(const std::string& url, const std::string& password, int32_t sampleRate, int32_t bitrate,
                 bool reconnect);
    void disconnect();
    void loadMetadata();
    void onUpstreamState(int32_t state);
    void startEncoder();
    void deleteEncoder();
    void scheduleReconnect();
    void cancelReconnectTimer();
    void switchOff();

    std::string m_host;
    int32_t m_port = 0;
    std::string m_mount;
    std::string m_password; // never logged
    std::string m_streamURL;
    int32_t m_sampleRate = 0;
    int32_t m_bitrate = 0;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_connecting{false};
    std::string m_connectURL;
    std::string m_connectPassword; // never logged
    std::unique_ptr<Hcy::MEDIA::IceCastUpstreamStorage> m_upstream;
    int32_t m_encoderKind = kEncoderOggVorbis;
    Hcy::MEDIA::Metadata m_trackMetadata;
    Hcy::UIA::TimerNode* m_reconnectTimer = nullptr;
    bool m_reconnectPending = false;
    std::string m_status;
    int32_t m_reconnectDelay = kReconnectDelayMs;
    int32_t m_encoderBitrate = 0;
    std::unique_ptr<Hcy::MEDIA::OggVorbisEncoderStream> m_encoder;
    // The stream texts read from the settings ("Hcy-StreamURL" ...).
    std::map<std::string, std::string> m_streamTexts;
    std::function<void()> m_switchedOff;
    std::mutex m_queueLock;
    std::deque<int32_t> m_queuedStates; // m_queueLock
    // The id the socket's threads post to: cleared first at destruction, so
    // a thread that posts meanwhile reaches no one (the base's own id is
    // written by its unregistration).
    std::atomic<uint32_t> m_postId{0};
};
