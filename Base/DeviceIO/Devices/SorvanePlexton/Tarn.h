#pragma once
// The maker's effects and remote controller: two mirrored halves ("Left"
// and "Right") of effect buttons and knobs, browse and size encoders,
// transport, loop and cue buttons, and a Shift and a Hotcue button that
// switch the meaning of the others. It reaches the program through the
// hardware service. Every entry of its two fixed tables (60 inputs, 44
// outputs) is a device element twice, "Norm.<entry>" for the normal layer
// and "Shift.<entry>" for the shift layer, so a mapping can give a button a
// second meaning under Shift; while Hotcue mode is on, the transport and
// loop buttons are eight hotcue buttons per side instead.
//
// The unit's LED brightness, its properties and the settings round are the
// hardware-service device base's (DeviceIO_HWLBase).
//
// Threads: input on the hardware service's receive thread (the shift and
// hotcue state and the pressed flags are atomic words the GUI thread reads
// as well); output, the tick and the options on the GUI thread.

#include "Base/DeviceIO/DeviceIO_HWLBase.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace DeviceIO::Devices::SorvanePlexton {

class Tarn : public DeviceIO_HWLBase {
public:
    static constexpr const char16_t* kTypeName = u"Sorvane.Plexton Tarn";
    static constexpr int32_t kInputEntries = 60;
    static constexpr int32_t kOutputEntries = 44;
    // The buttons and LEDs the device handles itself.
    static constexpr int32_t kShiftButton = 36;
    static constexpr int32_t kHotcueButton = 39;
    static constexpr int32_t kShiftLed = 28;
    static constexpr int32_t kHotcueLed = 29;
    // Entry types (accessor type masks).
    enum EntryType : int32_t { Button = 1, Knob = 2, Encoder = 4, Led = 8 };
    // When an entry is active: 0 only in hotcue mode, 1 only outside it, 2
    // always.
    enum HotcueMode : int32_t { OnlyHotcue = 0, OnlyNormal = 1, BothModes = 2 };

    struct ControlElementEntry {
        const char16_t* name;
        int32_t type;
        int32_t hardwareId;
        float minimum;
        float maximum;
        int32_t hotcueMode;
    };
    static const std::array<ControlElementEntry, kInputEntries>& inputEntries();
    static const std::array<ControlElementEntry, kOutputEntries>& outputEntries();

    // The process-wide options the settings give (0 hold, 1 toggle for the
    // two mode buttons), set by the application whenever settings apply.
    static void setShiftMode(int32_t mode) { s_shiftMode.store(mode, std::memory_order_relaxed); }
    static void setHotcueButtonMode(int32_t mode) { s_hotcueMode.store(mode, std::memory_order_relaxed); }
    static void setMidiDisable(bool disable) { s_midiDisable.store(disable, std::memory_order_relaxed); }
    static int32_t shiftMode() { return s_shiftMode.load(std::memory_order_relaxed); }
    static int32_t hotcueButtonMode() { return s_hotcueMode.load(std::memory_order_relaxed); }
    static bool midiDisable() { return s_midiDisable.load(std::memory_order_relaxed); }

    explicit Tarn(ControlManager* controls);

    // Makes the two layers' elements, then attaches as every hardware-service
    // device does.
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override;
    void clearControls() override;
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    // A mapping value 0..127 lights the LED of the entry whose element of the
    // current layer it is, when the entry is active in the current mode;
    // anything else is dropped.
    void sendOutput(DeviceIOControl& control, const ControlValue& value) override;
    // The MIDI-disable option reaches the unit when it changed, then the
    // base's countdowns.
    void tickCountdowns() override;
    // The MIDI-disable state on every connect, then the brightness values
    // (the base): a unit that connects after the settings were applied
    // would otherwise keep its own until the user changed a setting.
    void onInPortConnected() override;

    bool shiftOn() const { return m_shift.load(std::memory_order_acquire); }
    bool hotcueOn() const { return m_hotcue.load(std::memory_order_acquire); }
    void setShift(bool on);
    void setHotcueMode(bool on);
    // The element of an entry in a layer (0 normal, 1 shift); null out of
    // range or before the elements exist.
    DeviceIOControl* inputControl(int32_t entry, int32_t layer) const;
    DeviceIOControl* outputControl(int32_t entry, int32_t layer) const;

private:
    void createTarnControls();
    bool activeNow(int32_t hotcueMode) const;
    void sendLed(int32_t hardwareId, float value);
    void release(int32_t entry, int32_t layer);
    void applyMidiDisable();

    static std::atomic<int32_t> s_shiftMode;
    static std::atomic<int32_t> s_hotcueMode;
    static std::atomic<bool> s_midiDisable;

    std::array<std::array<DeviceIOControl*, 2>, kInputEntries> m_inputs{};
    std::array<std::array<std::atomic<bool>, 2>, kInputEntries> m_pressed{};
    std::array<std::array<DeviceIOControl*, 2>, kOutputEntries> m_outputs{};
    std::atomic<bool> m_shift{false};
    std::atomic<bool> m_hotcue{false};
    // The layer or mode changed on the receive thread: the GUI tick sends
    // the two LEDs and the mapping's outputs of the new layer.
    std::atomic<bool> m_layerChanged{false};
    bool m_midiDisableSent;
    bool m_tarnControls = false;
};

} // namespace DeviceIO::Devices::SorvanePlexton
