#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"

#include <string_view>

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/media/OggVorbisEncoderStream.h"
#include "libs/uia/Timer.h"

namespace {

constexpr const char* kStreamKeys[][2] = {
    {"Broadcast.IcecastMetadata.URL", "Hcy-StreamURL"},
    {"Broadcast.IcecastMetadata.Name", "Hcy-StreamName"},
    {"Broadcast.IcecastMetadata.Description", "Hcy-StreamDescription"},
    {"Broadcast.IcecastMetadata.Genre", "Hcy-StreamGenre"},
};

std::string readText(SettingsStore& store, std::string_view key, bool* present = nullptr)
{
    // Only a value the store holds counts: a key the store lacks reads
    // empty, whatever its registered default.
    SettingValue value;
    const bool found = store.tryGetValue(key, value);
    if (present) *present = found;
    return found ? Hcy::GP::toUtf8(value.text()) : std::string();
}

int32_t readInt(SettingsStore& store, std::string_view key)
{
    SettingValue value;
    return store.tryGetValue(key, value) ? value.intValue() : 0;
}

// A mount goes into the request line: a space would end the path there, a
// control character (CR, LF) would end the line.
bool isMountUsable(const std::string& mount)
{
    for (unsigned char c : mount)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string disconnectedText(const std::string& url)
{
    std::string text = BroadcastStorageAudioRecorder::kDisconnectedText;
    text.replace(text.find("%1%"), 3, url);
    return text;
}

} // namespace

BroadcastStorageAudioRecorder::BroadcastStorageAudioRecorder()
    : m_upstream(std::make_unique<Hcy::MEDIA::IceCastUpstreamStorage>())
{
    m_upstream->set("Hcy-StreamURL", "Unknown URL");
    m_upstream->set("Hcy-StreamName", "Sorvane LiveStream");
    m_upstream->set("Hcy-StreamDescription", "Sorvane LiveStream");
    m_upstream->set("Hcy-StreamGenre", "Unknown Genre");
    m_postId.store(getAsyncId(), std::memory_order_release);
    m_upstream->addHook(this);
}

BroadcastStorageAudioRecorder::~BroadcastStorageAudioRecorder()
{
    // No queued state may reach a half-destroyed recorder.
    m_postId.store(0, std::memory_order_release);
    unregisterAsync();
    m_enabled.store(false, std::memory_order_release);
    disconnect();
    StorageAudioRecorder::unprepare();
    deleteEncoder();
    // Joins the socket's threads: no hook call after this.
    m_upstream.reset();
}

void BroadcastStorageAudioRecorder::unprepare()
{
    stop();
    disconnect();
    StorageAudioRecorder::unprepare();
    deleteEncoder();
}

// ---- settings ----

void BroadcastStorageAudioRecorder::readSettings(SettingsStore& store)
{
    const std::string host = readText(store, "Broadcast.IcecastServer.Address");
    const int32_t port = readInt(store, "Broadcast.IcecastServer.Port");
    const std::string mount = readText(store, "Broadcast.IcecastServer.MountPath");
    const std::string password = readText(store, "Broadcast.IcecastServer.Password");
    const int32_t rate = readInt(store, "Broadcast.IcecastServer.Samplerate");
    const int32_t bitrate = readInt(store, "Broadcast.IcecastServer.Bitrate");
    setServer(host, port, mount, password, rate, bitrate);
    for (const auto& keys : kStreamKeys) {
        bool present = false;
        const std::string text = readText(store, keys[0], &present);
        if (present) m_streamTexts[keys[1]] = text;
    }
    loadMetadata();
}

void BroadcastStorageAudioRecorder::setServer(const std::string& host, int32_t port, const std::string& mount,
                                              const std::string& password, int32_t sampleRate, int32_t bitrate)
{
    m_port = port;
    m_password = password;
    m_sampleRate = sampleRate;
    m_bitrate = bitrate;
    m_mount = !mount.empty() && mount[0] == '/' ? mount.substr(1) : mount;
    m_host = host;
    if (const size_t scheme = m_host.find("http://"); scheme != std::string::npos) m_host.erase(scheme, 7);
    if (const size_t slash = m_host.find('/'); slash != std::string::npos) {
        std::string path = m_host.substr(slash + 1);
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (!path.empty()) m_mount = path + "/" + m_mount;
        m_host.erase(slash);
    }
    m_streamURL = m_host + ":" + std::to_string(port) + "/" + m_mount;
}

void BroadcastStorageAudioRecorder::loadMetadata()
{
    for (const auto& [key, text] : m_streamTexts) m_upstream->set(key, text);
}

// ---- the switch ----

bool BroadcastStorageAudioRecorder::setEnabled(bool on)
{
    m_enabled.store(on, std::memory_order_release);
    if (!on) {
        disconnect();
        return true;
    }
    if (isRunning() || isConnecting()) return true;
    loadMetadata();
    return connect(m_streamURL, m_password, m_sampleRate, m_bitrate, false);
}

void BroadcastStorageAudioRecorder::setTrackArtist(const std::string& artist)
{
    m_trackMetadata.set("Hcy-TrackArtist", artist);
    if (m_encoder) m_encoder->properties().set("Hcy-TrackArtist", artist);
}

void BroadcastStorageAudioRecorder::setTrackName(const std::string& name)
{
    m_trackMetadata.set("Hcy-TrackName", name);
    if (m_encoder) m_encoder->properties().set("Hcy-TrackName", name);
}

// ---- connection ----

bool BroadcastStorageAudioRecorder::connect(const std::string& url, const std::string& password, int32_t sampleRate,
                                            int32_t bitrate, bool reconnect)
{
    // The last connection ends first: once the close has returned nothing
    // of it comes any more, and what it said so far belongs before this one.
    m_upstream->close();
    processQueuedStates();
    cancelReconnectTimer();
    m_reconnectPending = false;
    m_connecting.store(true, std::memory_order_release);
    m_connectURL = url;
    m_connectPassword = password;
    m_encoderBitrate = bitrate;

    std::string refusal;
    if (m_host.empty())
        refusal = "no server address is set";
    else if (m_port < 1 || m_port > 65535)
        refusal = "the port " + std::to_string(m_port) + " is not one of 1 to 65535";
    else if (!isMountUsable(m_mount))
        refusal = "the mount path holds spaces or control characters";
    else if (sampleRate <= 0)
        refusal = "no sample rate is set";
    if (!refusal.empty()) {
        writeLog(kLogError, "BroadcastStorageAudioRecorder - not connecting to icecast-server " + url + ": " + refusal);
        m_connecting.store(false, std::memory_order_release);
        return false;
    }
    if (uint32_t(sampleRate) != outputRate()) setOutputRate(uint32_t(sampleRate));
    writeLog(kLogInfo, std::string(reconnect ? "BroadcastStorageAudioRecorder - re-connecting to icecast-server "
                                              : "BroadcastStorageAudioRecorder - connecting to icecast-server ") +
                            url);
    if (!m_upstream->connect(url, password, 1, 2, sampleRate)) {
        writeLog(kLogInfo, std::string_view("failed"));
        m_connecting.store(false, std::memory_order_release);
        // A reconnect whose start fails (no socket to be had) tries again
        // while the switch is on; a first connect tells the switch.
        if (reconnect && isEnabled()) scheduleReconnect();
        return false;
    }
    return true;
}

void BroadcastStorageAudioRecorder::disconnect()
{
    stop();
    m_upstream->close();
    cancelReconnectTimer();
    m_reconnectPending = false;
    stop();
    m_connecting.store(false, std::memory_order_release);
    deleteEncoder();
    // The close's own state change: nothing more of that connection.
    processQueuedStates();
}

void BroadcastStorageAudioRecorder::startEncoder()
{
    auto encoder = std::make_unique<Hcy::MEDIA::OggVorbisEncoderStream>();
    Hcy::MEDIA::AudioFormat format = encoder->format();
    format.sampleRate = outputRate();
    format.channels = 2;
    format.bitsPerSample = 16;
    format.bitrate = uint32_t(m_encoderBitrate);
    format.framesPerPacket = 1024;
    encoder->setFormat(format);
    if (!encoder->attachStorage(m_upstream.get(), true, false) || !encoder->open()) {
        // The server has accepted the stream: left so, it would carry
        // silence for as long as the switch stays on.
        writeLog(kLogError, "BroadcastStorageAudioRecorder - the Ogg Vorbis encoder cannot encode " +
                                std::to_string(format.sampleRate) + " Hz at " + std::to_string(format.bitrate) +
                                " bit/s: broadcast switched off");
        encoder.reset();
        m_enabled.store(false, std::memory_order_release);
        disconnect();
        switchOff();
        return;
    }
    // The track on air carries over to a new connection.
    std::string text;
    if (m_trackMetadata.get("Hcy-TrackArtist", text)) encoder->properties().set("Hcy-TrackArtist", text);
    if (m_trackMetadata.get("Hcy-TrackName", text)) encoder->properties().set("Hcy-TrackName", text);
    m_encoder = std::move(encoder);
    setTarget(m_encoder.get());
    if (!start()) {
        // No buffers to feed the stream from: the server would carry
        // silence for as long as the switch stays on (the ERROR is logged).
        m_enabled.store(false, std::memory_order_release);
        disconnect();
        switchOff();
        return;
    }
    m_connecting.store(false, std::memory_order_release);
}

void BroadcastStorageAudioRecorder::deleteEncoder()
{
    if (!m_encoder) return;
    // Writing is off (stop): the recorder thread no longer feeds it.
    setTarget(nullptr);
    m_encoder->detachStorage();
    m_encoder.reset();
}

void BroadcastStorageAudioRecorder::onUpstreamState(int32_t state)
{
    switch (state) {
    case Hcy::MEDIA::IceCastClosed:
        stop();
        m_connecting.store(false, std::memory_order_release);
        deleteEncoder();
        // Closed without any answer (a server that is down refuses the
        // connection): while the switch is on, that is a failure to retry
        // like any other, not the end of the broadcast.
        if (isEnabled() && !m_reconnectPending && m_upstream->state() == Hcy::MEDIA::IceCastClosed) {
            writeLog(kLogWarning, "BroadcastStorageAudioRecorder - the connection to icecast-server " + m_connectURL +
                                      " closed without an answer: trying again in " +
                                      std::to_string(m_reconnectDelay) + " ms");
            scheduleReconnect();
        }
        break;
    case Hcy::MEDIA::IceCastConnected:
        m_status.clear();
        if (isEnabled()) startEncoder();
        break;
    case Hcy::MEDIA::IceCastFailed: {
        writeLog(kLogInfo, disconnectedText(m_connectURL));
        // A refusal says why: a wrong password is no dead server, and
        // retrying it changes nothing until the user mends it.
        const std::string refusal = m_upstream->refusal();
        if (!refusal.empty()) {
            writeLog(kLogWarning, "BroadcastStorageAudioRecorder - icecast-server " + m_connectURL + " answered " + refusal);
            m_status = refusal;
        }
        cancelReconnectTimer();
        stop();
        m_connecting.store(false, std::memory_order_release);
        deleteEncoder();
        if (isEnabled()) scheduleReconnect();
        break;
    }
    default: break;
    }
}

void BroadcastStorageAudioRecorder::scheduleReconnect()
{
    cancelReconnectTimer();
    m_reconnectPending = true;
    m_reconnectTimer = startTimer(m_reconnectDelay);
}

void BroadcastStorageAudioRecorder::cancelReconnectTimer()
{
    if (!m_reconnectTimer) return;
    stopTimer(m_reconnectTimer);
    m_reconnectTimer = nullptr;
}

void BroadcastStorageAudioRecorder::switchOff()
{
    if (m_switchedOff) m_switchedOff();
}

// ---- events ----

bool BroadcastStorageAudioRecorder::onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target,
                                            int32_t type, void* event)
{
    if (type == Hcy::MEDIA::EventIceCastStateChanged) {
        const auto* change = static_cast<const Hcy::MEDIA::IceCastStateEvent*>(event);
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_queuedStates.push_back(change->newState);
        }
        // The GUI thread takes it from the queue; on the GUI thread itself
        // (a close) it waits there for the next delivery or connect.
        Hcy::UIA::postAsyncCommand(m_postId.load(std::memory_order_acquire), kStateQueuedCommand);
    }
    return EventHook::onEvent(node, target, type, event);
}

void BroadcastStorageAudioRecorder::processQueuedStates()
{
    for (;;) {
        int32_t state;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_queuedStates.empty()) return;
            state = m_queuedStates.front();
            m_queuedStates.pop_front();
        }
        onUpstreamState(state);
    }
}

bool BroadcastStorageAudioRecorder::handleEvent(int32_t type, void* event)
{
    if (type == kStateQueuedCommand) {
        processQueuedStates();
        return true;
    }
    if (type == Hcy::UIA::EventTimer) {
        const auto* timer = static_cast<const Hcy::UIA::TimerEvent*>(event);
        if (!timer || timer->handle != m_reconnectTimer) return false;
        // Once per disconnection: connect cancels the timer.
        cancelReconnectTimer();
        if (isEnabled()) connect(m_connectURL, m_connectPassword, int32_t(outputRate()), m_encoderBitrate, true);
        return true;
    }
    return false;
}
