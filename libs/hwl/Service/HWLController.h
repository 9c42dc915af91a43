#pragma once
// A controller proxy's conversation with the hardware service, the part
// every controller model shares: the connect handshake with its version
// check and service start, the disconnect, the dispatch of what the service
// sends to the proxy's receive port, the ping, the properties the service
// may read and set, MIDI out, and the timing log.
//
// Ports (libs/ipc): the main handler "HcyHWMainHandler", one call per
// request; the send port, name 1 of the connect reply (and name 1 + "Midi"
// for a MIDI connection); the receive port, name 2, which the client
// creates. The service is outside input: names are taken only when they
// are short names of safe characters (never paths), every count is checked
// against the bytes received, and the receive port serves one connection,
// of our own user.
//
// Threads: requests (connect, disconnect, gets and sets, MIDI out) run on
// the calling thread and block for at most the ports' limits (2000 ms):
// never on the audio thread. The receive port's thread ("IPC.Port") runs
// the dispatch and the listeners. A send that finds its port broken marks
// the connection dropped; the ports are let go by the owner's next call or
// by disconnect, never inside a send another thread may be in.

#include "libs/ab/MidiEvent.h"
#include "libs/gp/String.h"
#include "libs/hwl/Service/HWLMessage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Hcy::IPC {
class SendPort;
}

namespace Hcy::HWL2 {

class IPCReceivePort;

// What a connected controller proxy hears from the service (receive
// thread). The bodies of onPairs, onTriples and onMidiMessage take the
// entries apart into the per-entry operations.
class ControllerCallback {
public:
    virtual ~ControllerCallback() = default;
    virtual void onButtons(const MessageView&) {}
    virtual void onPairs(const MessageView& message);
    virtual void onFloatValues(const MessageView&) {}
    virtual void onIntValues(const MessageView&) {}
    virtual void onJogValues(const MessageView&) {}
    virtual void onTriples(const MessageView& message);
    virtual void onMidiEvents(uint32_t, const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>&) {}
    virtual void onMidiMessage(const MessageView& message);
    virtual void onPair(uint32_t, uint32_t) {}
    virtual void onTriple(uint32_t, uint32_t, uint32_t) {}
    virtual void onUIntProperty(uint32_t, uint32_t) {}
    virtual void onFloatProperty(uint32_t, float) {}
    virtual void onDevicePresent(bool) {}
    virtual void onControllerConnected(bool) {}
};

class SubscriptionCallback {
public:
    virtual ~SubscriptionCallback() = default;
    virtual void onDeviceAdded(const Hcy::GP::String&) {}
    virtual void onDeviceRemoved(const Hcy::GP::String&) {}
};

// The entries of a notification with a time stamp: the count word after it
// and entries of `entrySize` bytes; 0 when the count claims more than the
// message holds.
uint32_t entryCount(const MessageView& message, uint32_t entrySize);
constexpr uint32_t kEntriesOffset = 16; // id, stamp (2 words), count

class Controller {
public:
    static constexpr const char* kMainHandlerName = "HcyHWMainHandler";
    static constexpr const char* kLogChannel = "+HWL.Controller";
    static constexpr uint32_t kReceiveBytes = 32768;
    static constexpr uint32_t kConnectReplyBytes = 1032;
    static constexpr uint32_t kMaxNameUnits = 1024;
    // Last errors.
    static constexpr uint32_t kErrorVersion = code("vers"), kErrorSend = code("snfd"), kErrorComm = code("ecom");

    explicit Controller(uint32_t productId);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    uint32_t productId() const { return m_productId; }

    // 'DC' (from service version 0x10001), 'DI' and 'Du' (0x10200). kind:
    // 'prmy', or 'Midi' for a MIDI port as well.
    bool connectController(ControllerCallback* listener, uint32_t kindCode = code("prmy"));
    bool connectInstance(ControllerCallback* listener, uint32_t kindCode = code("prmy"));
    bool connectSubscription(SubscriptionCallback* listener);
    void disconnect();

    bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool isHardwareConnected() const { return m_hardwareConnected.load(std::memory_order_acquire); }
    // 1 present, 0 absent, -1 unknown.
    int32_t devicePresence() const { return m_presence.load(std::memory_order_acquire); }
    uint32_t lastError() const { return m_lastError.load(std::memory_order_acquire); }

    // The version the last connect read (one value for the process).
    static uint32_t serviceVersion();
    static void setServiceVersion(uint32_t version);

    // A request on the send port ('MS' on the MIDI port when there is one);
    // false when not connected, or when the port broke (the connection is
    // then dropped).
    bool sendMessage(Message& message);
    // Short and SysEx events as one 'MS' (MsgMidiSend1 for a single word).
    bool sendMidiEvents(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events, uint32_t port,
                        uint64_t stamp = timestampNow());
    // The words of an 'MS' for the events: 1 per short event, 2 +
    // ceil(length / 4) per SysEx, none for other kinds.
    static std::vector<uint32_t> midiWords(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events);

    // Properties the service reads and sets ('#g'/'#s' + 'I', '?', '!').
    double timingThreshold() const { return m_threshold.load(); }
    uint32_t traceMode() const { return m_traceMode.load(); }
    uint32_t spareProperty() const { return m_spare.load(); }

    // Receive thread: a message of the receive port. A reply, when one is
    // due, is pointed at by reply/replySize.
    bool handleControllerMessage(const uint8_t* bytes, uint32_t size, const void** reply, uint32_t* replySize);
    bool handleSubscriptionMessage(const uint8_t* bytes, uint32_t size);

    // Where the service is started when it does not answer: a configured
    // launcher (none by default: the service is not ours to start).
    static void setServiceStarter(std::function<bool()> starter);
    static bool startHardwareService();

    // How many times the connection was found dropped (logged once each).
    uint32_t drops() const { return m_drops.load(); }

protected:
    bool connect(uint32_t request, uint32_t kindCode, uint32_t minimumVersion);
    void log(const std::string& text) const;

private:
    struct Ports;
    std::shared_ptr<Ports> ports() const;
    void onConnectionDropped();
    void releasePorts(bool keepMidi);
    bool handlePropertyMessage(const MessageView& message, const void** reply, uint32_t* replySize);
    void logMessageTiming(uint64_t stamp, uint64_t received);

    const uint32_t m_productId;
    ControllerCallback* m_listener = nullptr;
    SubscriptionCallback* m_subscriptionListener = nullptr;
    mutable std::mutex m_portsLock; // guards the pointer only
    std::shared_ptr<Ports> m_ports;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_hardwareConnected{false};
    std::atomic<int32_t> m_presence{-1};
    std::atomic<uint32_t> m_lastError{0};
    std::atomic<bool> m_dropped{false};
    std::atomic<uint32_t> m_drops{0};
    std::atomic<double> m_threshold{0.0};
    std::atomic<uint32_t> m_traceMode{0};
    std::atomic<uint32_t> m_spare{0};
    // The receive thread's property reply.
    uint32_t m_propertyReply = 0;
    Message m_pingAnswer{code("@#"), 8};
};

} // namespace Hcy::HWL2
