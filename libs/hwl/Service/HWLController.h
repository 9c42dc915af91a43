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

#include <array>
#include <atomic>
#include <initializer_list>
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

namespace Interfaces {
class LEDDisplay;
class LevelMeter;

// The LEDs of a controller proxy. A value of 0..127 is a level, held to the
// model's maximum; 128..255 is the percent form 0x80 | percent.
class LEDs {
public:
    virtual ~LEDs() = default;
    // False for an index past the LEDs or a value the LED holds already;
    // otherwise stored and marked for the next flush.
    virtual bool setLED(uint32_t index, uint8_t value) = 0;
    // Output thread: sends what changed (everything when forced) while the
    // service and the hardware are connected.
    virtual void flushLEDs(bool force) = 0;

    bool setLEDClamped(uint32_t index, uint8_t value) { return setLED(index, clampLevel(value)); }
    bool setLEDFraction(uint32_t index, float x);
    bool setLEDPercent(uint32_t index, float x);
    uint8_t maximumLevel() const { return m_maximumLevel; }
    uint8_t clampLevel(uint8_t value) const { return value <= 127 && value > m_maximumLevel ? m_maximumLevel : value; }

protected:
    uint8_t m_maximumLevel = 63;
};
} // namespace Interfaces

// The client properties the service reads and sets ('#g' / '#s' + 'I', '?'
// and '!'), and the descriptor of the model.
class ControllerBase : public Interfaces::LEDs {
public:
    using Descriptor = std::array<uint32_t, 7>;
    explicit ControllerBase(const Descriptor& descriptor) : m_descriptor(descriptor) {}
    const Descriptor& descriptor() const { return m_descriptor; }
    uint32_t ledCount() const { return m_descriptor[0]; }
    double timingThreshold() const { return m_threshold.load(); }
    uint32_t traceMode() const { return m_traceMode.load(); }
    uint32_t spareProperty() const { return m_spare.load(); }

protected:
    Descriptor m_descriptor;
    std::atomic<uint32_t> m_traceMode{0};
    std::atomic<double> m_threshold{5.0};
    std::atomic<uint32_t> m_spare{0};
};

class Controller : public ControllerBase {
public:
    static constexpr const char* kMainHandlerName = "HcyHWMainHandler";
    // The proxies' lines go to the program's log (writeLibraryLog) and to
    // the debug output only when this channel is switched on: a start
    // without a service is no news for the user's terminal.
    static constexpr const char* kLogChannel = "HWL.Controller";
    static constexpr uint32_t kReceiveBytes = 32768;
    static constexpr uint32_t kConnectReplyBytes = 1032;
    static constexpr uint32_t kMaxNameUnits = 1024;
    static constexpr uint32_t kMaxTextBytes = 512;
    // Last errors.
    static constexpr uint32_t kErrorVersion = code("vers"), kErrorSend = code("snfd"), kErrorComm = code("ecom");

    Controller(uint32_t productId, const Descriptor& descriptor = {});
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The proxies without LEDs (a subscription) take none.
    bool setLED(uint32_t, uint8_t) override { return false; }
    void flushLEDs(bool) override {}
    virtual Interfaces::LEDDisplay* getLEDDisplay() { return nullptr; }
    virtual Interfaces::LevelMeter* getLevelMeter() { return nullptr; }

    // ---- requests (the calling thread; false while not connected) ----
    virtual bool getUIntValue(uint32_t id, uint32_t& out);
    virtual bool setUIntValue(uint32_t id, uint32_t value);
    virtual bool getFloatValue(uint32_t id, float& out);
    virtual bool setFloatValue(uint32_t id, float value);
    virtual void setMode(uint32_t) {}
    virtual bool getByte(uint8_t& out)
    {
        out = 255;
        return false;
    }
    virtual void setByte(uint8_t) {}
    // A short message alone in one 'MS'.
    virtual bool sendMidiEvent(uint64_t time, uint32_t port, const Hcy::AB::MidiEvent& event);
    virtual void sendMu(uint32_t value);
    virtual bool getServiceVersion(uint32_t& out);
    virtual bool getCgR(uint32_t& out) { return getWord(code("CgR"), out); }
    virtual bool getCgF(uint32_t& out) { return getWord(code("CgF"), out); }
    virtual bool getDgD(std::string& out) { return getText(code("DgD"), out); }
    virtual bool getCgS(std::string& out) { return getText(code("CgS"), out); }
    bool getDgD(Hcy::GP::String& out);
    bool getCgS(Hcy::GP::String& out);
    virtual void sendEq0() {}
    void sendCommand(uint32_t commandCode);
    // 'DgC': whether the device is there (its presence is set from it,
    // unless the service told the presence while it was asked: then that,
    // the newer, is kept and answered).
    bool isDevicePresent();
    void queryDevices();

    uint32_t productId() const { return m_productId; }

    // 'DC' (from service version 0x10001), 'DI' and 'Du' (0x10200), with
    // the client's code ('SORV') and name; kind 'prmy', or 'Midi' for a
    // MIDI port as well. On a connected proxy connectController answers
    // true at once, the other two false, and nothing is sent.
    bool connectController(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                           ControllerCallback* listener);
    bool connectInstance(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                         ControllerCallback* listener);
    bool connectSubscription(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                             SubscriptionCallback* listener);
    void disconnect();

    bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool isHardwareConnected() const { return m_hardwareConnected.load(std::memory_order_acquire); }
    // 1 present, 0 absent, -1 unknown.
    int32_t devicePresence() const { return int32_t(uint32_t(m_presence.load(std::memory_order_acquire))); }
    uint32_t lastError() const { return m_lastError.load(std::memory_order_acquire); }

    // The version the last connect read (one value for the process).
    static uint32_t serviceVersion();
    static void setServiceVersion(uint32_t version);

    // A request on the send port ('MS' on the MIDI port when there is one);
    // false when not connected, or when the port broke (the connection is
    // then dropped).
    virtual bool sendMessage(Message& message);
    // Short and SysEx events as one 'MS' (MsgMidiSend1 for a single word).
    bool sendMidiEvents(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events, uint32_t port,
                        uint64_t stamp = timestampNow());
    // The words of an 'MS' for the events: 1 per short event, 2 +
    // ceil(length / 4) per SysEx, none for other kinds.
    static std::vector<uint32_t> midiWords(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events);

    // Receive thread: a message of the receive port. A reply, when one is
    // due, is pointed at by reply/replySize.
    bool handleControllerMessage(const uint8_t* bytes, uint32_t size, const void** reply, uint32_t* replySize);
    bool handleSubscriptionMessage(const uint8_t* bytes, uint32_t size);

    // Where the service is started when it does not answer: a configured
    // launcher (none by default: the service is not ours to start). The
    // starter answers whether it started the service now; one that is
    // running already, or was started before, is not started again (false).
    static void setServiceStarter(std::function<bool()> starter);
    static bool startHardwareService();
    // True once the service's main handler answers 'SgV' (its version is
    // stored), asking again until `milliseconds` have passed: a service that
    // was just started takes a moment to listen. Each call waits at most
    // what is left; a socket that refuses or a service that never answers
    // ends it at the limit.
    static bool waitForService(int32_t milliseconds);
    // The start's look for the service: 'SgV' (within the main handler's
    // limit and `milliseconds`), and when it does not answer, one start of
    // the service and a wait for its answer within what is left of
    // `milliseconds`. False (service version 0) when it did not answer in
    // that time: a missing, refused or silent socket is no service.
    static bool findService(int32_t milliseconds);
    // How long the service is given to answer after it was started.
    static constexpr int32_t kServiceStartWaitMs = 2000;

    // How many times the connection was found dropped (logged once each).
    uint32_t drops() const { return m_drops.load(); }

    // Whether LED output may go: connected and the hardware says so.
    bool mayFlush() const { return isConnected() && isHardwareConnected(); }

    // ---- character display ('tX', our service's text message) ----
    // A unit with a character display reports its line width in characters
    // as the property 'TXTW' (0 or no answer: no display) and, with 'TXTU'
    // non-zero, takes UTF-16 instead of 8-bit characters. One 'tX' a line:
    // the format version, the line, the encoding (0 8-bit, 1 UTF-16
    // little-endian), the byte count, then the bytes padded to a word.
    static constexpr uint32_t kTextWidthProperty = code("TXTW");
    static constexpr uint32_t kTextUtf16Property = code("TXTU");
    static constexpr uint32_t kTextMessage = code("tX");
    static constexpr uint32_t kTextFormatVersion = 1;
    static constexpr uint32_t kMaxTextLines = 8;
    static constexpr uint32_t kMaxDisplayTextBytes = 256;
    // GUI thread: the line's bytes (cut at kMaxDisplayTextBytes) for the
    // next flush. False for a line past kMaxTextLines or bytes the line
    // holds already (nothing to send).
    bool setDisplayText(uint32_t line, const uint8_t* bytes, uint32_t length, bool utf16);
    // Output thread: sends the lines that changed (every line that was ever
    // set when forced) while the service and the hardware are connected.
    void flushDisplayText(bool force);
    // The bytes a line holds (tests).
    std::vector<uint8_t> displayText(uint32_t line) const;

protected:
    bool connect(uint32_t request, uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                 uint32_t minimumVersion);
    void log(const std::string& text) const;
    bool getWord(uint32_t id, uint32_t& out);
    bool getText(uint32_t id, std::string& out);
    // A request of payload words and no reply.
    bool sendWords(uint32_t id, std::initializer_list<uint32_t> words);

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
    // The presence (low word) and how many times the service told it or the
    // connection ended (high word): an answer to 'DgC' is stored only when
    // nothing told the presence while it was asked, since a 'DN' that
    // arrives on the receive thread meanwhile is newer than the answer.
    std::atomic<uint64_t> m_presence{uint32_t(-1)};
    void notePresence(int32_t presence);
    std::atomic<uint32_t> m_lastError{0};
    std::atomic<bool> m_dropped{false};
    std::atomic<uint32_t> m_drops{0};
    // The receive thread's property reply.
    uint32_t m_propertyReply = 0;
    struct TextLine {
        std::vector<uint8_t> bytes;
        bool utf16 = false;
        bool set = false;
        bool dirty = false;
    };
    // GUI thread writes, output thread sends: never the audio thread.
    mutable std::mutex m_textLock;
    std::array<TextLine, kMaxTextLines> m_text;
    Message m_pingAnswer{code("@#"), 8};
};

} // namespace Hcy::HWL2
