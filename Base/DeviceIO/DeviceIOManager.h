#pragma once
// The device-I/O manager: the controller devices and the ports it knows, the
// registered device types, the per-block and per-tick steps that reach every
// device's accessor bridge, and the automatic configuration of supported
// controllers (DeviceIOAutoConfig).
//
// Ports: one table per transport (keyboard, MIDI, HID, hardware service),
// inputs and outputs apart. Port ids come from one counter and are never
// given twice in a run; a port that comes back is a new port with a new id
// that its devices find again by name. A port is opened when its first user
// acquires it and closed when the last one releases it. MIDI has one "All
// Ports" port per direction, rebuilt (with a new id) by every MIDI rescan;
// acquiring it opens every real port of its direction.
//
// Lock order: device list -> port lock -> input lock; every change of
// devices and ports runs on the GUI thread.
//
// Threads: the device list changes on the GUI thread under both halves of
// the manager's DualLock; the engine-block step (audio thread) only tries
// its half and counts the blocks it had to skip. The port list has a lock
// of its own, because ports arrive on whichever thread notices them. The
// GUI tick's steps walk the list without a lock: the GUI thread is the one
// that changes it. The input subscriptions have a lock of their own too:
// the GUI thread changes them under it, the input threads (the audio thread
// for MIDI) only try it and drop the input while it is busy.

#include "Base/Analysis/DualLock.h"
#include "Base/Controls/Control.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIODeckState.h"
#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace Hcy::AB {
struct MidiEvent;
}
namespace Hcy::GP {
class FileName;
class Stream;
}
class SettingsStore;
class ControlInterface;
class ControlManager;
class DeviceIOAppHost;
class DeviceIOAutoConfig;
class DeviceIOBase;
class DeviceIOMidiPorts;
class SorvaneHID;
class SorvaneHWL;
class SorvaneHWLSink;
namespace Hcy::UIA {
class EventTarget;
}

// Told of devices added and removed and of ports that changed, on the thread
// that changed them (the GUI thread).
class DeviceIOManagerSink {
public:
    virtual ~DeviceIOManagerSink() = default;
    virtual void onDeviceAdded(DeviceIOBase*) {}
    // Before the device is detached and deleted.
    virtual void onDeviceRemoved(DeviceIOBase*) {}
    virtual void onPortsChanged() {}
};

class DeviceIOManager : public ControlSink {
public:
    using DeviceFactory = std::function<std::unique_ptr<DeviceIOBase>(ControlManager* controls)>;

    // A registered device type: its name (also the name stored with a
    // device's mapping), its factory, and whether it is one of the two
    // generic types (listed first by the controller preferences).
    struct FactoryEntry {
        Hcy::GP::String typeName;
        DeviceFactory factory;
        bool generic = false;
    };
    // The device types the program knows, in registration order.
    struct TypeRow {
        const char16_t* name;
        bool generic;
    };
    static const std::vector<TypeRow>& deviceTypeTable();
    static constexpr const char16_t* kGenericMidi = u"Generic MIDI";
    static constexpr const char16_t* kGenericKeyboard = u"Generic Keyboard";
    static constexpr const char16_t* kAllPortsName = u"All Ports";
    static constexpr const char16_t* kKeyboardPortName = u"Keyboard";
    // MIDI outputs whose names begin with these 22 characters are never
    // offered (a software synthesizer, no controller).
    static constexpr const char16_t* kWavetablePrefix = u"Microsoft GS Wavetable";
    static constexpr int32_t kControllerLedControl = 2711;
    // Configuration constants of the HID controllers' keys.
    static constexpr int32_t kCorvidVendorId = 0x2C1A;
    enum CorvidProduct : int32_t {
        kPlover40 = 0x0040, kPlover60 = 0x0060, kPlover80 = 0x0080, kOsprey70 = 0x0070,
        kKestrelQX1 = 0x0051, kEgretQX1 = 0x0052
    };

    // Becomes where the application's device-I/O flag goes (EngineHooks.h)
    // while it exists. The automatic configuration starts disabled.
    // `inputActivity` is called on the input's thread for every controller
    // input taken in (the application points it at the audio object's
    // activity indicator, "Midi Activity LED"); it must neither allocate nor
    // wait.
    explicit DeviceIOManager(ControlManager* controls, std::function<void()> inputActivity = {});
    ~DeviceIOManager() override;
    DeviceIOManager(const DeviceIOManager&) = delete;
    DeviceIOManager& operator=(const DeviceIOManager&) = delete;

    // ---- device types (GUI thread, start-up) ----
    // False (logged, the first entry kept) when the name is registered
    // already.
    bool registerFactory(const Hcy::GP::String& typeName, DeviceFactory factory, bool generic = false);
    // The rows of deviceTypeTable in its order, each with its factory from
    // `available`; rows without one (their device class is not part of this
    // program) are left out.
    void registerFactories(const std::map<Hcy::GP::String, DeviceFactory>& available);
    const std::vector<FactoryEntry>& factories() const { return m_types; }
    // The known-device rows whose type is registered go into the automatic
    // configuration's table.
    void registerKnownDevices();

    // ---- devices (GUI thread) ----
    // A new device of a registered type, attached (it collects its ports),
    // with its single candidate ports selected unless keepPorts; null for an
    // unknown type, a factory that makes none, or a device whose attach
    // fails (it is removed again without telling the sinks).
    DeviceIOBase* findOrCreateDevice(const Hcy::GP::String& typeName, bool keepPorts = false, int32_t option = 0);
    // Detaches it from its ports, deletes its elements and the device; false
    // when it is not one of the manager's. With notify the sinks hear of it
    // first.
    bool removeDevice(DeviceIOBase* device, bool notify = true);
    // Every device of the type; true when every removal succeeded.
    bool removeDevicesNamed(const Hcy::GP::String& typeName);
    // At exit: every device removed, newest first (a device's ports and
    // threads go with it).
    void shutDownDevices();
    // The list in creation order. Read it on the GUI thread, or between
    // lock and unlock.
    const std::vector<DeviceIOBase*>& devices() const { return m_deviceList; }
    // Devices of the type; with connectedOnly those that have an input port.
    int32_t countDevicesNamed(const Hcy::GP::String& typeName, bool connectedOnly) const;
    // Selection 0: the generic keyboard devices; 1: all others; 2: all;
    // anything else: none.
    int32_t countDevices(int32_t selection) const;
    static bool matchesSelection(const Hcy::GP::String& typeName, int32_t selection);
    // Both halves of the manager's lock, around work on the device list.
    void lock() { m_lock.lockBoth(); }
    void unlock() { m_lock.unlockBoth(); }
    void addSink(DeviceIOManagerSink* sink);
    void removeSink(DeviceIOManagerSink* sink);

    // ---- the controller-mapping tree (GUI thread) ----
    // "DIOM" { "DIOI" { format version 1 } "DEVS" { count, "DEVI" { type
    // name, the device's "DDAT" } ... } }, big-endian. Selections: 0 the
    // keyboard devices, 1 every other, 2 all; with a device only that one
    // (false, nothing written, when it is not listed or not of the
    // selection). True when every device wrote its data whole.
    static constexpr int32_t kMappingFormatVersion = 1;
    bool writeMappingTree(Hcy::GP::Stream& stream, int32_t selection, DeviceIOBase* device = nullptr);
    // Results as DeviceIOBase::readDeviceData: 0 read whole, 1 partly (a
    // type no device could be made of, a device that kept some of its data
    // back), 2 not a tree of this format. Devices are made as their entries
    // come (keeping the ports their data names); into a given device only
    // entries of its type are read. Sizes and counts are checked against
    // their parents; a read that fails half-way keeps the devices made.
    int32_t readMappingTree(Hcy::GP::Stream& stream, bool clearFirst, DeviceIOBase* into = nullptr);
    // Whether the last read refused a tree for its format version, newer
    // than this one (a 2 for any other reason is damage). GUI thread.
    bool lastReadWasNewer() const { return m_lastReadNewer; }
    // The tree as Base64 text on one line (the settings values
    // "DeviceIO.Config.Keyboard" and "DeviceIO.Config.Controller").
    bool writeMappingBlob(Hcy::GP::String& out, int32_t selection, DeviceIOBase* device = nullptr);
    // Empty decoded text: 0, nothing read.
    int32_t readMappingBlob(const Hcy::GP::String& text, bool clearFirst, DeviceIOBase* into = nullptr);
    // A new device of the same type with the same data; null when it could
    // not be made.
    DeviceIOBase* cloneDevice(DeviceIOBase* device);
    // Every device removed (with notification), newest first.
    void removeAllDevices() { shutDownDevices(); }

    // ---- controller-settings files and the old mapping texts (GUI thread) ----
    // A settings file (".qsi") holding "DeviceIO.Config.Keyboard" and
    // "DeviceIO.Config.Controller" of the devices (or of the one device):
    // a value with no device to hold is left out, the four old accessor
    // keys never go in. False when a value could not be written or the
    // file could not be saved.
    bool exportControllerSettingsFile(DeviceIOBase* device, const Hcy::GP::FileName& file);
    // The devices of such a file added to the list (or its mapping read into
    // `into`, whose mapping is cleared first). Returns `into`, or the last
    // device added; null when the file could not be read, a value in it is
    // damaged or it holds nothing to import. A failed import leaves the
    // device list (and `into`'s mapping) as it was: files travel between
    // users, and half a damaged file is worth less than the mapping the
    // user has.
    DeviceIOBase* importControllerSettingsFile(const Hcy::GP::FileName& file, DeviceIOBase* into = nullptr);
    // The old mapping texts: kind 0 "Accessor.Hotkey", 1 "Accessor.Midi",
    // each with its ".Version" key. Records are cut at ";" (empty ones
    // kept), "\s" and "\b" stand for ";" and "\" (an unknown escape
    // ends the replacement for the rest of the record), each record is
    // word pairs. Version 1 stored the controls 2392 and 2393 with another
    // type; a version above 3 is ignored with a warning. With
    // onlyIfPresent and no version key: 0, nothing done. 2 when nothing
    // could be imported (a device made for it is removed again).
    static constexpr int32_t kLegacyAccessorVersion = 3;
    int32_t importLegacyAccessors(const SettingsStore& store, int32_t kind, bool clearFirst, bool onlyIfPresent,
                                  DeviceIOBase* into = nullptr);
    // The automatic configuration from now on, and a look at the connected
    // controllers now (start-up, after importing settings, the controller
    // pages).
    void setUpdateFlag(bool on);

    // ---- ports ----
    // The MIDI system the MIDI ports come from (not owned; null: none).
    void setMidiPorts(DeviceIOMidiPorts* midi) { m_midi = midi; }
    // The same, owned by the manager from now on.
    void setMidiPorts(std::unique_ptr<DeviceIOMidiPorts> midi);
    DeviceIOMidiPorts* midiPorts() const { return m_midi; }
    // The HID devices (owned from now on; GUI thread): the manager listens
    // to its device events, its devices become the HID ports at each HID
    // rescan (named by their paths, keyed by vendor and product id), a port
    // opens and closes its device, and HID output goes through it unless
    // the outputs name a HID sender of their own. Without one, HID ports
    // come only through addPort.
    void setHid(std::unique_ptr<SorvaneHID> hid);
    SorvaneHID* hid() const { return m_hid.get(); }
    // The hardware service's client (owned from now on; GUI thread): it is
    // started, the manager hears its units come and go and their element
    // values, its present units become the hardware-service ports (named by
    // the unit, keyed 1 and the model type), and hardware-service output
    // goes through it unless the outputs name a sender of their own.
    void setHwl(std::unique_ptr<SorvaneHWL> hwl);
    SorvaneHWL* hwl() const { return m_hwl.get(); }
    // A port of a transport without a rescan of its own arrived (HID, the
    // hardware service): it is listed as an input with its id, or a new one
    // when its id is negative; returns the id. The automatic configuration
    // hears of it. Any thread.
    int32_t addPort(const DeviceIOPort& port);
    // The port went: its devices keep its name but lose the port. GUI thread.
    void removePort(int32_t portId);
    // The input ports of the transport with the keys, in table order; false
    // when none.
    bool collectPorts(int32_t kind, int32_t id1, int32_t id2, std::vector<DeviceIOPort>& out) const;
    // The same into a device's port set, with the outputs where the
    // transport has ports of its own for them and its two flags.
    bool collectPorts(int32_t kind, int32_t id1, int32_t id2, DeviceIOPortSet& out) const;
    // Whether some device has the port as its input port.
    bool isPortInUse(int32_t portId) const;
    // The ports of a transport and direction now, in table order.
    std::vector<DeviceIOPort> ports(int32_t kind, int32_t direction) const;
    // MIDI "All Ports" of a direction (a port with id -1 for other
    // transports, or before the first MIDI rescan).
    DeviceIOPort allPortsRecord(int32_t kind, int32_t direction) const;
    // Lists the ports of a transport (4: all four) again and lets every
    // device select its remembered ports again; the sinks hear of it. GUI
    // thread.
    bool rescanPorts(int32_t kind = 4);
    // Any thread: the next GUI tick rescans every transport (the MIDI
    // system's device lists changed).
    void requestRescan() { m_rescanPending.store(true, std::memory_order_release); }
    bool isRescanPending() const { return m_rescanPending.load(std::memory_order_acquire); }
    // One user more: the port opens for its first. False when the port is
    // unknown or cannot be opened (its count then stays). "All Ports" opens
    // every real port of its direction: false when one of them failed; it
    // then keeps those that opened and counts its user, so that its release
    // lets go of exactly the ports it holds.
    bool acquirePort(const DeviceIOPort& port);
    // One user less (never below 0): the port closes after its last. False
    // when it is unknown.
    bool releasePort(const DeviceIOPort& port);
    // How many users hold the port open (-1: no such port).
    int32_t portUsers(int32_t portId) const;
    // Recomputes "Controller LED" (2711): 0 when no controller device has
    // its input port, 2 when all of them have, else 1. Generic keyboard
    // devices and devices listening to "All Ports" count in neither.
    void updateConnectionStatus();
    int32_t connectionStatus() const { return m_connection.load(std::memory_order_relaxed); }
    DeviceIOAutoConfig& autoConfig() { return *m_autoConfig; }
    // The log lines of the device types and ports now. From then on each
    // MIDI port that comes or goes is logged as it does ("Controller port
    // added, MIDI in: <name> (<id>)", "Controller port removed, ...").
    void logTypesAndPorts() const;

    // ---- input subscriptions (GUI thread) ----
    // The device hears the port's input from now on (once per call: a
    // device listening twice hears it twice); the port is acquired for it.
    // False when the port could not be opened (the device listens anyway).
    bool subscribeInput(DeviceIOBase* device, const DeviceIOPort& port);
    // One subscription of the pair ends and the port is released; false
    // when there was none.
    bool unsubscribeInput(DeviceIOBase* device, const DeviceIOPort& port);
    size_t subscriptionCount(int32_t kind) const;

    // ---- input ----
    // A short MIDI message that came in with the engine block now rendering
    // (audio thread, once per message): while enabled, the input activity
    // is signalled and the message goes to dispatchInput on the event's
    // port. True when a device used it. No allocation, never waits.
    bool onMidiIn(const Hcy::AB::MidiEvent& event);
    // Offers the message to every device subscribed to the port of that
    // kind (a MIDI device listening to "All Ports" to every MIDI port), in
    // subscription order; true when one of them used it. Input threads: the
    // subscriptions are only tried; while the GUI thread changes them the
    // input is dropped (false).
    bool dispatchInput(int32_t kind, int32_t portId, const DeviceIOMessage& message);
    // A HID report from a device's read thread, with the port id its HID
    // layer keeps for the device (an atomic word there: -1 while the device
    // is not known); ignored while disabled or for a negative id. The
    // bytes are not kept beyond the call. No allocation, never waits.
    void onHidInput(int32_t portId, const uint8_t* report, int32_t length);
    // A value of the hardware service's controller on the port (valueType
    // 0 bool, 1 float, 2 int, 3 three ints; `value` holds that many bytes,
    // at most 12); ignored while disabled or for a negative id.
    void onHardwareServiceInput(int32_t portId, int32_t valueType, int32_t propertyId, int64_t timeStamp,
                                const void* value);
    // Inputs dropped because the subscriptions were busy (any thread).
    uint64_t droppedInputs() const { return m_dropped.load(std::memory_order_relaxed); }
    // A dropped release (note-off, note-on with velocity 0, control change
    // 0, key up, hardware-service bool off) would leave what it releases
    // held: it waits in one of these slots and goes out before the next
    // input that gets through, or on the next GUI tick. Releases dropped
    // while every slot is taken are counted here.
    static constexpr int32_t kReleaseSlots = 16;
    uint64_t lostReleases() const { return m_lostReleases.load(std::memory_order_relaxed); }
    static bool isRelease(const DeviceIOMessage& message);

    // ---- output ----
    // Where output is handed on; each takes the message (queues or sends it)
    // without calling back into the manager and says whether it took it.
    struct Outputs {
        // A short MIDI message; the event's port -1 means every open output.
        std::function<bool(const Hcy::AB::MidiEvent&)> midi;
        // A SysEx record whose port was set the same way.
        std::function<bool(const Hcy::AB::SysExRecordShared&)> sysEx;
        // A HID report to the port's OS device.
        std::function<bool(void* osDevice, int32_t length, const uint8_t* bytes)> hidReport;
        // A value to the hardware service's controller.
        std::function<bool(void* osDevice, const DeviceIOMessage&)> hardwareService;
    };
    void setOutputs(Outputs outputs);
    // A device's output through its transport: MIDI to its output port
    // ("All Ports": every open output), HID and the hardware service
    // through the port it listens to. False for the keyboard, with no port
    // selected, for an unknown kind, or when the transport refused it.
    // Any thread but the audio thread.
    bool sendDeviceMessage(DeviceIOBase* device, const DeviceIOMessage& message);

    // ---- the engine's clock (the MIDI devices time their input by it) ----
    // The audio's 64-bit frame position of the engine block now rendering
    // and the engine's sample rate; both called on the audio thread, so
    // they must neither allocate nor wait. 0 until set.
    void setEngineClock(std::function<int64_t()> frameTime, std::function<double()> sampleRate);
    int64_t frameTime() const { return m_frameTime ? m_frameTime() : 0; }
    double sampleRate() const { return m_sampleRate ? m_sampleRate() : 0.0; }

    // ---- application notifications (GUI thread) ----
    // A deck's loaded track changed: every device's onAppEvent (deck,
    // entry), under the device list's lock. The first argument is not used.
    void onTrackLoaded(const void* unused, int32_t deck, const void* entry);

    // ---- the steps ----
    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_release); }
    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // Audio thread, once per engine block: when enabled, every device's
    // refreshMapping with the blocks counted since the last one that ran.
    // No allocation, never waits.
    void processEngineBlock();
    // GUI tick, first: releases that waited for the subscriptions, a
    // requested rescan, a postponed output flush, every device's
    // countdowns, and on every second tick (the first, the third, ...) the
    // deck state: the hook below, then every device with an input port gets
    // updateOutputs (forced when its refresh was requested or its effective
    // deck changed).
    void tick();
    static constexpr int32_t kDeckStatePeriod = 2;
    // Called on every deck-state tick before the devices' outputs.
    void setDeckStateUpdate(std::function<void()> update) { m_deckStateUpdate = std::move(update); }
    // The deck snapshot the devices' updateOutputs get (their first
    // argument): refreshed from the application on every deck-state tick,
    // its changes cleared after the devices had it.
    DeviceIODeckState& deckState() { return m_deckState; }
    const DeviceIODeckState& deckState() const { return m_deckState; }
    // What the devices reach of the application (not owned; null: nothing).
    // The deck state starts again from it with a full refresh.
    void setAppHost(DeviceIOAppHost* host);
    DeviceIOAppHost* appHost() const { return m_appHost; }
    int64_t tickCount() const { return m_ticks; }
    int64_t deckStateTickCount() const { return m_deckStateTicks; }
    // The next deck-state tick forces the outputs of the device (every
    // device when null).
    void requestDeckStateRefresh(DeviceIOBase* device);
    // GUI tick, then: every device's outputs (only those of `only` when
    // given) that depend on a watched control changed since the last call,
    // or all of them with fullRefresh; afterwards the controls whose
    // outputs were sent have their output change bit cleared.
    void applyModifierChanges(bool fullRefresh = false, DeviceIOBase* only = nullptr);
    int32_t pendingBlocks() const { return m_blocks.load(std::memory_order_relaxed); }

    // ---- watched controls ----
    // The controls whose changes make outputs be sent again: registers the
    // manager as their sink, every channel (GUI thread; again after the
    // table changed). The ids are watchedControlIds.
    static const std::array<int32_t, 15>& watchedControlIds();
    void watchControls();
    // A watched control changed (any thread): one notification on a stack
    // of kModifierChangeNodes fixed nodes; dropped when none is free. No
    // allocation, no lock.
    struct SModifierChangeNotification {
        int32_t controlId = 0;
        int32_t channel = 0;
    };
    static constexpr int32_t kModifierChangeNodes = 100;
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    void noteControlChange(int32_t controlId, int32_t channel);
    uint64_t droppedControlChanges() const { return m_droppedChanges.load(std::memory_order_relaxed); }
    // The changes the last applyModifierChanges took.
    const std::vector<DeviceIOControlBridge::ConditionSource>& lastAppliedChanges() const { return m_changes; }

    // ---- output flush and events (GUI thread) ----
    // How many frames the audio object has processed since it was made; -1
    // when there is no engine or audio object.
    void setProcessedFrames(std::function<int64_t()> frames) { m_processedFrames = std::move(frames); }
    // Every device's flushOutputs, once the audio has run more than
    // kFlushAfterFrames frames; until then the flush waits for a later tick.
    static constexpr int64_t kFlushAfterFrames = 10000;
    void flushDeviceOutputs();
    bool isFlushPending() const { return m_flushPending.load(std::memory_order_acquire); }
    // Device-list events of the transports: true when handled (a rescan on
    // the next tick; 15716 first makes the open HID ports of the device in
    // `data` forget it).
    enum DeviceEvent : int32_t {
        MidiInputsChanged = 15711, MidiOutputsChanged = 15712, DevicesChanged = 15713, HidDeviceAdded = 15715,
        HidDeviceRemoved = 15716, DeviceListChanged = 15717, ServiceUnitPresent = 15815, ServiceUnitAbsent = 15816
    };
    bool handleEvent(int32_t type, void* data);

    // ---- the input switch and keyboard input (GUI thread) ----
    // Off until the application has started and its devices run, off again
    // from the quit on: every device's input is blocked, also that of a
    // device made meanwhile, so that no keyboard or controller input reaches
    // the program while it starts or while it saves and stops. On again
    // unblocks them.
    void setInputActive(bool on);
    bool isInputActive() const { return m_inputActive.load(std::memory_order_acquire); }
    // A key went down (down true) or up: offered to every device whose input
    // is not blocked, in creation order, unless the input is inactive or a
    // value edit holds the keyboard (the flag byte below); true when a
    // device used it.
    bool handleKey(bool down, uint32_t keyCode, bool firstPress);
    // Whether a device used the press of the key (its low 24 bits) and its
    // release has not come yet (GUI thread).
    bool tookKey(uint32_t keyCode) const { return m_takenKeys.count(int32_t(keyCode & 0xFFFFFF)) != 0; }
    // The same as a keyboard message on the "Keyboard" port: key code = the
    // word's low 24 bits, modifiers from bits 30 (Alt), 29 (Ctrl), 24
    // (Super), 28 (Shift). A press is sent only with its press flag (not
    // for auto-repeats); a release carries the modifiers its key was
    // pressed with. True when a device used it.
    bool onKeyDown(uint32_t keyWord, bool pressFlag);
    bool onKeyUp(uint32_t keyWord);
    static int32_t modifiersOf(uint32_t keyWord);
    int32_t keyboardPortId() const;

    // ---- the flag byte (a value edit holds the keyboard) ----
    void setDeviceIOFlag(uint8_t flag) { m_flag.store(flag, std::memory_order_release); }
    uint8_t deviceIOFlag() const { return m_flag.load(std::memory_order_acquire); }

private:
    // onKeyUp without the flag byte's check: the release of a key a device took.
    bool releaseKey(uint32_t keyWord);
    struct Subscription {
        DeviceIOPort port;
        DeviceIOBase* device = nullptr;
    };
    // Which port is open for how many users.
    struct OpenPort {
        int32_t direction = 0;
        int32_t users = 0;
        void* osDevice = nullptr;
        // "All Ports": the real ports it holds a user of (those that opened).
        std::vector<int32_t> held;
    };
    struct PortTable {
        std::vector<DeviceIOPort> inputs;
        bool outputSupported = true;
        bool separateOutputs = false;
        std::vector<DeviceIOPort> outputs;
        std::map<int32_t, OpenPort> open;
    };

    void rescanKind(int32_t kind);
    void syncMidi(int32_t direction);
    void syncHid();
    void syncHwl();
    void deletePort(PortTable& table, std::vector<DeviceIOPort>& list, size_t index);
    bool openPort(PortTable& table, const DeviceIOPort& port);
    bool closePort(PortTable& table, const DeviceIOPort& port);
    const DeviceIOPort* findPortLocked(int32_t portId) const;

    ControlManager* m_controls;
    std::function<void()> m_inputActivity;
    mutable Hcy::GP::CriticalSection m_inputLock;
    std::array<std::vector<Subscription>, DeviceIOPort::kKinds> m_subscriptions;
    DualLock m_lock;
    std::vector<FactoryEntry> m_types;
    std::vector<std::unique_ptr<DeviceIOBase>> m_devices;
    std::vector<DeviceIOBase*> m_deviceList;
    mutable Hcy::GP::CriticalSection m_portLock;
    std::array<PortTable, DeviceIOPort::kKinds> m_tables;
    int32_t m_nextPortId = 0;
    // The ports were logged: later arrivals and removals are logged one by
    // one (GUI thread).
    mutable bool m_portsLogged = false;
    bool m_lastReadNewer = false;
    int32_t m_keyboardPortId = -1;
    DeviceIOMidiPorts* m_midi = nullptr;
    std::unique_ptr<DeviceIOMidiPorts> m_ownedMidi;
    std::unique_ptr<SorvaneHID> m_hid;
    std::unique_ptr<Hcy::UIA::EventTarget> m_hidEvents;
    std::unique_ptr<SorvaneHWL> m_hwl;
    std::unique_ptr<SorvaneHWLSink> m_hwlSink;
    mutable Hcy::GP::CriticalSection m_sinkLock;
    std::vector<DeviceIOManagerSink*> m_sinks;
    std::unique_ptr<DeviceIOAutoConfig> m_autoConfig;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_inputActive{false};
    std::atomic<bool> m_rescanPending{false};
    std::atomic<int32_t> m_blocks{0};
    std::atomic<int32_t> m_connection{0};
    std::atomic<uint8_t> m_flag{0};
    // Reused every tick, so the output step does not allocate once grown.
    std::vector<ControlInterface*> m_sent;
    std::vector<DeviceIOControlBridge::ConditionSource> m_changes;

    struct ReleaseSlot {
        // 0 free, 1 being written, 2 waiting, 3 being delivered.
        std::atomic<int32_t> state{0};
        int32_t kind = 0;
        int32_t portId = 0;
        DeviceIOMessage message;
    };
    void keepRelease(int32_t kind, int32_t portId, const DeviceIOMessage& message);
    // Input lock held.
    bool dispatchLocked(int32_t kind, int32_t portId, const DeviceIOMessage& message);
    void deliverReleasesLocked();
    void deliverWaitingReleases();
    std::array<ReleaseSlot, kReleaseSlots> m_releases;
    std::atomic<int32_t> m_waitingReleases{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_lostReleases{0};

    Hcy::GP::PreAllocatedAtomicStack<SModifierChangeNotification> m_modifierChanges;
    std::atomic<uint64_t> m_droppedChanges{0};
    std::vector<Control*> m_watched;

    Outputs m_outputs;
    std::function<int64_t()> m_frameTime;
    std::function<double()> m_sampleRate;
    std::map<int32_t, int32_t> m_heldKeys;
    // The keys whose press a device used and whose release is still due
    // (GUI thread); bounded, as a stuck key must not grow it.
    static constexpr size_t kMaxTakenKeys = 256;
    std::set<int32_t> m_takenKeys;
    std::function<void()> m_deckStateUpdate;
    std::function<int64_t()> m_processedFrames;
    std::atomic<bool> m_flushPending{false};
    int32_t m_deckCountdown = 0;
    int64_t m_ticks = 0;
    int64_t m_deckStateTicks = 0;
    // The last deck tick had no reader of the snapshot (see tick).
    bool m_deckStateSkipped = false;
    DeviceIOAppHost* m_appHost = nullptr;
    DeviceIODeckState m_deckState;
};
