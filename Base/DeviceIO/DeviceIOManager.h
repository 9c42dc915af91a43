#pragma once
// The device-I/O manager: the controller devices and the ports it knows, the
// registered device types, the per-block and per-tick steps that reach every
// device's accessor bridge, and the automatic configuration of supported
// controllers (DeviceIOAutoConfig).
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
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOPort.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Hcy::AB {
struct MidiEvent;
}
class ControlInterface;
class ControlManager;
class DeviceIOAutoConfig;
class DeviceIOBase;
struct DeviceIOMessage;

class DeviceIOManager {
public:
    using DeviceFactory = std::function<std::unique_ptr<DeviceIOBase>(ControlManager* controls)>;

    // Becomes where the application's device-I/O flag goes (EngineHooks.h)
    // while it exists. The automatic configuration starts disabled.
    // `inputActivity` is called on the input's thread for every controller
    // input taken in (the application points it at the audio object's
    // activity indicator, "Midi Activity LED"); it must neither allocate nor
    // wait.
    explicit DeviceIOManager(ControlManager* controls, std::function<void()> inputActivity = {});
    ~DeviceIOManager();
    DeviceIOManager(const DeviceIOManager&) = delete;
    DeviceIOManager& operator=(const DeviceIOManager&) = delete;

    // ---- device types and devices (GUI thread) ----
    void registerDeviceType(const Hcy::GP::String& typeName, DeviceFactory factory);
    // A new device of a registered type, with its bridge; null for an
    // unknown type.
    DeviceIOBase* findOrCreateDevice(const Hcy::GP::String& typeName);
    // Deletes the device; false when it is not one of the manager's.
    bool removeDevice(DeviceIOBase* device);
    // At exit: every device deleted, newest first (a device's ports and
    // threads go with it).
    void shutDownDevices();
    // The list in creation order. Read it on the GUI thread, or between
    // lock and unlock.
    const std::vector<DeviceIOBase*>& devices() const { return m_deviceList; }
    // Devices of the type; with connectedOnly those that have an input port.
    int32_t countDevicesNamed(const Hcy::GP::String& typeName, bool connectedOnly) const;
    // Both halves of the manager's lock, around work on the device list.
    void lock() { m_lock.lockBoth(); }
    void unlock() { m_lock.unlockBoth(); }

    // ---- ports (any thread) ----
    // A port arrived or went; the automatic configuration hears of it.
    void addPort(const DeviceIOPort& port);
    void removePort(int32_t portId);
    // The known ports with the key, in arrival order; false when none.
    bool collectPorts(int32_t kind, int32_t id1, int32_t id2, std::vector<DeviceIOPort>& out) const;
    // Whether some device has the port as its input port.
    bool isPortInUse(int32_t portId) const;
    DeviceIOAutoConfig& autoConfig() { return *m_autoConfig; }

    // ---- input subscriptions (GUI thread) ----
    // The device hears the port's input from now on (once per call: a
    // device listening twice hears it twice).
    void subscribeInput(DeviceIOBase* device, const DeviceIOPort& port);
    // One subscription of the pair ends; false when there was none.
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

    // ---- the steps ----
    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_release); }
    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // Audio thread, once per engine block: when enabled, every device's
    // refreshMapping with the blocks counted since the last one that ran.
    // No allocation, never waits.
    void processEngineBlock();
    // GUI tick, first: every device's countdowns.
    void tickCountdowns();
    // GUI tick, then: every device's outputs; afterwards the controls whose
    // outputs were sent have their output change bit cleared.
    void applyModifierChanges(const std::vector<DeviceIOControlBridge::ConditionSource>* changed = nullptr);
    int32_t pendingBlocks() const { return m_blocks.load(std::memory_order_relaxed); }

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

    // ---- the flag byte (a value edit holds the keyboard) ----
    void setDeviceIOFlag(uint8_t flag) { m_flag.store(flag, std::memory_order_release); }
    uint8_t deviceIOFlag() const { return m_flag.load(std::memory_order_acquire); }

private:
    struct Subscription {
        DeviceIOPort port;
        DeviceIOBase* device = nullptr;
    };

    ControlManager* m_controls;
    std::function<void()> m_inputActivity;
    mutable Hcy::GP::CriticalSection m_inputLock;
    std::array<std::vector<Subscription>, DeviceIOPort::kKinds> m_subscriptions;
    DualLock m_lock;
    std::map<Hcy::GP::String, DeviceFactory> m_types;
    std::vector<std::unique_ptr<DeviceIOBase>> m_devices;
    std::vector<DeviceIOBase*> m_deviceList;
    mutable Hcy::GP::CriticalSection m_portLock;
    std::vector<DeviceIOPort> m_ports;
    std::unique_ptr<DeviceIOAutoConfig> m_autoConfig;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_inputActive{false};
    std::atomic<int32_t> m_blocks{0};
    std::atomic<uint8_t> m_flag{0};
    // Reused every tick, so the output step does not allocate once grown.
    std::vector<ControlInterface*> m_sent;
};
