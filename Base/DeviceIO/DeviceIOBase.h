#pragma once
// A controller device (MIDI or HID controller, keyboard mapping, device of
// the hardware service) as its mapping sees it: its elements, the accessor
// bridge that binds its mapping entries to them, the deck it is assigned
// to, the input and output port it selected among the ports the manager
// found for its transport (remembered by name, so that a port that comes
// back is selected again), its comment and version text, the flag that
// says its configuration changed since it was last saved, and the flag that
// blocks its input (while a value edit has the keyboard focus, say). Each
// transport's device class derives from it and sends outputs.
//
// Other names callers use for the same operations (one function each):
//   setDeckIndex  -> setDeckAssignment
//   reset         -> clearControls
//   setInPort     -> selectInPort
//   findControl   -> findElement       addControl  -> addElement
//   controlCount  -> elementCount(direction)
//   writeControlDescriptions / readControlDescriptions -> the "DDCI"/"DDCO"
//   parts of writeDeviceData / readDeviceData
//   accessorSet   -> bridge            sendControlValue -> sendOutput
//   sendOutput (an output message) -> sendMessage
//   tick          -> tickCountdowns
//
// Threads: the deck assignment, the port id and the flags are single atomic
// words; input threads read them while the GUI thread changes them. The
// element list is guarded by the device's lock; elements live as long as
// the device (or until clearControls). Ports, comment, version and the
// device data are the GUI thread's.

#include "Base/DeviceIO/DeviceIOPort.h"
#include "Base/Utils/ControlValue.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Hcy::GP {
class Stream;
}
class ControlManager;
class DeviceIOControlBridge;
class DeviceIOManager;
struct DeviceIOControl;
struct DeviceIOMessage;

class DeviceIOBase {
public:
    // Deck assignments: which deck the entries on the device target follow.
    enum DeckAssignment : int32_t { FocusDeck = 0, DeckA = 1, DeckB = 2, DeckC = 3, DeckD = 4 };
    static constexpr int32_t kDecks = 4;
    static constexpr int32_t kNoPort = -1;
    // Results of readDeviceData.
    enum ReadResult : int32_t { ReadComplete = 0, ReadPartly = 1, ReadRefused = 2 };

    // The bridge is created with the device, on the engine's control table.
    // The transport kind and the two keys decide which ports the manager
    // offers the device (DeviceIOManager::collectPorts).
    explicit DeviceIOBase(ControlManager* controls = nullptr, const Hcy::GP::String& typeName = {},
                          int32_t transportKind = DeviceIOPort::Keyboard, int32_t key1 = 0, int32_t key2 = 0);
    virtual ~DeviceIOBase();
    DeviceIOBase(const DeviceIOBase&) = delete;
    DeviceIOBase& operator=(const DeviceIOBase&) = delete;

    // The registered name of the device's type.
    const Hcy::GP::String& typeName() const { return m_typeName; }
    int32_t transportKind() const { return m_transportKind; }
    DeviceIOControlBridge& bridge() { return *m_bridge; }
    const DeviceIOControlBridge& bridge() const { return *m_bridge; }
    DeviceIOManager* manager() const { return m_manager; }

    // ---- life with the manager (GUI thread) ----
    // Called once by the manager that made the device: the device collects
    // the ports of its transport and keys. keepPorts and option are for
    // device types (the mapping reader restores the ports itself); false
    // makes the manager drop the device again.
    virtual bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option);
    // The option of a device the automatic configuration made for hardware
    // that just arrived (a device type may give it its default mapping).
    static constexpr int32_t kAttachNewHardware = 1;
    // Deletes every element (unbinding the accessors bound to them). Device
    // types with buffers of their own free them too.
    virtual void clearControls();

    // ---- deck ----
    int32_t deckAssignment() const { return m_deck.load(std::memory_order_relaxed); }
    void setDeckAssignment(int32_t deck) { m_deck.store(deck, std::memory_order_relaxed); }
    // The deck index 0..3 the device acts on: the focused deck while it
    // follows the focus, its own deck otherwise; -1 for any other value.
    int32_t effectiveDeck() const;
    // False when the effective deck is the one seen last time; otherwise
    // remembers it and returns true.
    bool updateEffectiveDeck();

    // ---- configuration: changed flag, comment, version ----
    // The mapping-changed notification: called after every change of the
    // device's entries or their bindings; marks the device changed.
    virtual void mappingChanged() { markChanged(); }
    void markChanged() { m_modified.store(true, std::memory_order_release); }
    bool isMappingModified() const { return m_modified.load(std::memory_order_acquire); }
    // After the mapping was saved.
    void clearMappingModified() { m_modified.store(false, std::memory_order_release); }
    bool setComment(const Hcy::GP::String& text);
    const Hcy::GP::String& comment() const { return m_comment; }
    // "<version> / <revision>": the program version the device data was
    // made with and how often it was saved changed since.
    const Hcy::GP::String& versionText() const { return m_versionText; }
    const Hcy::GP::String& version() const { return m_version; }
    int32_t revision() const { return m_revision; }
    // The running program's version, which a new device takes.
    static Hcy::GP::String programVersion();

    bool isInputBlocked() const { return m_inputBlocked.load(std::memory_order_acquire); }
    // A device learning its last touched element forgets it first.
    void setInputBlocked(bool on)
    {
        clearLastTouchedControl();
        m_inputBlocked.store(on, std::memory_order_release);
    }
    // Learning: the element that sent input last (device types that learn
    // keep it; the base keeps none).
    virtual void clearLastTouchedControl() {}
    virtual DeviceIOControl* lastTouchedControl(int32_t) { return nullptr; }
    // Whether the device's elements carry a user-chosen encoder mode (the
    // generic MIDI device).
    virtual bool supportsEncoderModes() const { return false; }
    // Application notifications the manager passes on (a deck's loaded
    // track changed: the deck index and the collection entry, not owned and
    // valid only during the call); nothing here.
    virtual void onAppEvent(int32_t, const void*) {}
    // GUI tick: devices with fixed outputs push their LED and display state;
    // the first argument is the manager's DeviceIODeckState, the second
    // asks for everything rather than what changed.
    virtual void updateOutputs(void*, bool) {}
    // Sends pending output of a hardware-service port at once; nothing for
    // the other transports.
    virtual void flushOutputs() {}
    // Every mapping entry on deck `from` moves to deck `to`.
    void remapDeck(int32_t from, int32_t to);
    // An old key/value mapping (kind 0 keyboard, 1 MIDI) into the device's
    // mapping; the device counts as unchanged afterwards. 0 when every entry
    // was taken.
    virtual int32_t importLegacyMapping(const std::vector<std::map<Hcy::GP::String, Hcy::GP::String>>& entries,
                                        int32_t kind);

    // ---- ports (GUI thread) ----
    const DeviceIOPortSet& portSet() const { return m_ports; }
    // The selected input port's id (any thread), kNoPort when none. A port
    // id whose port is not (or no longer) among the candidates stays
    // selected without a port: inPort() is then null.
    int32_t inPortId() const { return m_inPortId.load(std::memory_order_acquire); }
    bool hasInputPort() const { return inPortId() != kNoPort; }
    const DeviceIOPort* inPort() const { return m_hasInPort ? &m_inPort : nullptr; }
    const Hcy::GP::String& inPortName() const { return m_inPortName; }
    int32_t outPortId() const { return m_outPortId; }
    const DeviceIOPort* outPort() const { return m_hasOutPort ? &m_outPort : nullptr; }
    const Hcy::GP::String& outPortName() const { return m_outPortName; }
    // Selects the candidate input port with the id (kNoPort: none). A
    // changed selection lets the manager close the old port and open the
    // new one for this device. On a transport without output ports of its
    // own the output follows. Always true.
    virtual bool selectInPort(int32_t portId);
    // Keeps the name and selects the first candidate of that name (exact);
    // false, with no port selected, when none has it.
    bool selectInPortByName(const Hcy::GP::String& name);
    bool selectOutPort(int32_t portId);
    // False at once on a transport without output ports of its own.
    bool selectOutPortByName(const Hcy::GP::String& name);
    // A single candidate of a direction is selected.
    void selectSinglePorts();
    // Collects the candidates again and selects the remembered names.
    void rescanPorts();
    // After the input port id became >= 0, and after it became negative.
    virtual void onInPortConnected() {}
    virtual void onInPortDisconnected() {}

    // ---- elements ----
    // Takes an element into the device's list (device types fill it as they
    // learn their hardware); returns it. A second element of a direction
    // and name is listed but not found by name (the first stays).
    DeviceIOControl* addElement(std::unique_ptr<DeviceIOControl> element);
    // Under the device's lock; null when there is none of that direction
    // and name.
    DeviceIOControl* findElement(int32_t direction, const Hcy::GP::String& name) const;
    size_t elementCount() const;
    size_t elementCount(int32_t direction) const;
    // The index-th element of a direction; null out of range.
    DeviceIOControl* element(int32_t direction, int32_t index) const;
    // Creates an element for a stored or imported name it does not know.
    // The base cannot (false); device types that make elements on demand
    // (generic MIDI, keyboard) override it.
    virtual bool addUnknownControl(int32_t direction, const Hcy::GP::String& name, int32_t valueMode);
    // Sends a value to an output element (GUI thread, from the output step).
    virtual void sendOutput(DeviceIOControl& element, const ControlValue& value) = 0;
    // Like element(direction, index) but only tries the device's lock: null
    // when it is busy. For input threads.
    DeviceIOControl* tryControl(int32_t direction, int32_t index) const;

    // ---- output messages (any thread but the audio thread) ----
    // An output message through the manager's routing of the device's port
    // (DeviceIOManager::sendDeviceMessage); false without a manager or
    // when the routing refused it.
    bool sendMessage(const DeviceIOMessage& message);
    // A short MIDI message of the three bytes, the data bytes masked to 7
    // bits.
    bool sendShortMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // The same with the channel (0-15) in the status's low nibble.
    bool sendChannelMessage(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2);
    // A system-exclusive message: 0xF0, the manufacturer id's bytes (bits
    // 16-23; bits 8-15 and 0-7 follow when the first is 0), the payload,
    // 0xF7. False for a negative length, a null payload with a length, or
    // when no record can be made.
    bool sendSysEx(uint32_t manufacturerId, int32_t length, const uint8_t* bytes);
    // Writes `count` 7-bit groups of the value (group i = bits 7i..7i+6)
    // to out[0], out[1], ... with lowFirst, else in the reverse order.
    static void splitSevenBitGroups(int32_t value, int32_t count, bool lowFirst, uint8_t* out);

    // 1 for device types whose mapping is built in: their device data holds
    // no element descriptions and no bindings.
    virtual int32_t hasFixedMapping() const { return 0; }

    // ---- device data ("DDAT", GUI thread) ----
    // A changed device counts one more revision first. True when every part
    // was written.
    bool writeDeviceData(Hcy::GP::Stream& stream);
    // ReadComplete, ReadPartly (stored elements the device neither knows nor
    // can make, bindings dropped) or ReadRefused (no "DDAT" here, or damaged
    // data: then nothing of the device changed). Sizes, counts and string
    // lengths are checked against what their parent holds before anything
    // is read for them. parentEnd (-1: the end of the data) bounds "DDAT".
    int32_t readDeviceData(int32_t formatVersion, Hcy::GP::Stream& stream, int64_t parentEnd = -1);

    // ---- the device's paths into its bridge ----
    // An input from the device's input thread: false when input is blocked,
    // the controller-input gate is closed (ControllerInputGate.h) or the
    // bridge did not handle it. No allocation, no waiting.
    bool dispatchInput(DeviceIOControl* element, const ControlValue& value);
    // A message of a port the device listens to (DeviceIOManager::
    // subscribeInput), on the transport's input thread (the audio thread for
    // MIDI): the device decodes it into its elements and dispatches them;
    // true when it used it. No allocation, no waiting. A device type that
    // decodes no transport's messages uses none: false.
    virtual bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message);
    // A key of the computer keyboard went down (or up), with the windowing
    // library's key code (character or key part, modifier bits) and whether
    // it is the first press rather than an auto-repeat; true when the device
    // used it. GUI thread. Devices that map no keys use none: false.
    virtual bool handleKey(bool down, uint32_t keyCode, bool firstPress);
    // Audio thread, once per engine block; the block count is not used.
    void refreshMapping(int32_t blocks);
    // GUI thread, every GUI tick before the outputs are updated; device
    // types that send on the tick do it after the countdowns.
    virtual void tickCountdowns();

protected:
    // An element is about to be deleted (no longer listed): device types
    // that index their elements forget it. GUI thread.
    virtual void elementRemoved(const DeviceIOControl*) {}

private:
    struct StoredData;
    int32_t parseDeviceData(Hcy::GP::Stream& stream, int64_t parentEnd, StoredData& out);
    void writeControlDescriptions(Hcy::GP::Stream& stream, int32_t direction) const;
    void rebuildVersionText();
    void connectInput(bool connect);

    Hcy::GP::String m_typeName;
    const int32_t m_transportKind;
    const int32_t m_key1;
    const int32_t m_key2;
    std::unique_ptr<DeviceIOControlBridge> m_bridge;
    DeviceIOManager* m_manager = nullptr;
    std::atomic<int32_t> m_deck{FocusDeck};
    int32_t m_lastEffectiveDeck = -1;
    std::atomic<int32_t> m_inPortId{kNoPort};
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_inputBlocked{false};
    mutable Hcy::GP::CriticalSection m_lock;
    std::vector<std::unique_ptr<DeviceIOControl>> m_elements;
    // The first element of each direction and name (m_lock).
    std::map<std::pair<int32_t, Hcy::GP::String>, DeviceIOControl*> m_names;

    DeviceIOPortSet m_ports;
    DeviceIOPort m_inPort;
    bool m_hasInPort = false;
    bool m_inConnected = false;
    Hcy::GP::String m_inPortName;
    DeviceIOPort m_outPort;
    bool m_hasOutPort = false;
    int32_t m_outPortId = kNoPort;
    Hcy::GP::String m_outPortName;

    Hcy::GP::String m_comment;
    Hcy::GP::String m_version;
    int32_t m_revision = 1;
    Hcy::GP::String m_versionText;
};
