#pragma once
// A controller device (MIDI or HID controller, keyboard mapping, device of
// the hardware service) as its mapping sees it: its elements, the accessor
// bridge that binds its mapping entries to them, the deck setting that
// resolves entries assigned to the device's target deck, its input port,
// the flag that says its mapping changed since it was last saved, and the
// flag that blocks its input (while a value edit has the keyboard focus,
// say). Each transport's device class derives from it and sends outputs.
//
// Threads: the deck setting, the port and the flags are single atomic
// words; input threads read them while the GUI thread changes them. The
// element list is guarded by the device's lock; elements live as long as
// the device.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ControlManager;
class DeviceIOControlBridge;
struct DeviceIOControl;
struct DeviceIOMessage;
struct DeviceIOPort;

class DeviceIOBase {
public:
    // Deck settings: which deck the entries on the device target follow.
    enum DeckSetting : int32_t { FocusDeck = 0, DeckA = 1, DeckB = 2, DeckC = 3, DeckD = 4 };
    static constexpr int32_t kNoPort = -1;

    // The bridge is created with the device, on the engine's control table.
    explicit DeviceIOBase(ControlManager* controls = nullptr, const Hcy::GP::String& typeName = {});
    virtual ~DeviceIOBase();
    DeviceIOBase(const DeviceIOBase&) = delete;
    DeviceIOBase& operator=(const DeviceIOBase&) = delete;

    // The registered name of the device's type.
    const Hcy::GP::String& typeName() const { return m_typeName; }
    DeviceIOControlBridge& bridge() { return *m_bridge; }
    const DeviceIOControlBridge& bridge() const { return *m_bridge; }

    int32_t deckSetting() const { return m_deckSetting.load(std::memory_order_relaxed); }
    void setDeckSetting(int32_t setting) { m_deckSetting.store(setting, std::memory_order_relaxed); }

    // The mapping-changed notification: called after every change of the
    // device's entries or their bindings; marks the mapping modified.
    virtual void mappingChanged() { m_modified.store(true, std::memory_order_release); }
    bool isMappingModified() const { return m_modified.load(std::memory_order_acquire); }
    // After the mapping was saved.
    void clearMappingModified() { m_modified.store(false, std::memory_order_release); }

    bool isInputBlocked() const { return m_inputBlocked.load(std::memory_order_acquire); }
    void setInputBlocked(bool on) { m_inputBlocked.store(on, std::memory_order_release); }

    // The port the device takes its input from, or kNoPort.
    int32_t inputPort() const { return m_inputPort.load(std::memory_order_acquire); }
    bool hasInputPort() const { return inputPort() != kNoPort; }
    virtual void setInputPort(int32_t portId) { m_inputPort.store(portId, std::memory_order_release); }

    // ---- elements ----
    // Takes an element into the device's list (device types fill it as they
    // learn their hardware); returns it.
    DeviceIOControl* addElement(std::unique_ptr<DeviceIOControl> element);
    // Under the device's lock; null when there is none of that direction
    // and name.
    DeviceIOControl* findElement(int32_t direction, const Hcy::GP::String& name) const;
    size_t elementCount() const;
    // Creates an element for an imported mapping. The base cannot (false);
    // device types that make elements on demand (generic MIDI, keyboard)
    // override it.
    virtual bool createElement(int32_t direction, const Hcy::GP::String& name, int32_t valueMode);
    // Sends a value to an output element (GUI thread, from the output step).
    virtual void sendOutput(DeviceIOControl& element, const ControlValue& value) = 0;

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
    // GUI thread, every GUI tick before the outputs are updated.
    void tickCountdowns();

private:
    Hcy::GP::String m_typeName;
    std::unique_ptr<DeviceIOControlBridge> m_bridge;
    std::atomic<int32_t> m_deckSetting{FocusDeck};
    std::atomic<int32_t> m_inputPort{kNoPort};
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_inputBlocked{false};
    mutable Hcy::GP::CriticalSection m_lock;
    std::vector<std::unique_ptr<DeviceIOControl>> m_elements;
};
