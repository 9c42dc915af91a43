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
#include <string>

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

    // Deck-pair codes of the default mappings a new unit gets: the first
    // unit the first code's file, the second unit the second's.
    static void setDefaultMappingPairs(int32_t first, int32_t second);
    static int32_t firstPairCode() { return s_firstPair.load(std::memory_order_relaxed); }
    static int32_t secondPairCode() { return s_secondPair.load(std::memory_order_relaxed); }
    // A value of "DeviceIO.PlextonTarn.DefaultMapping" (0: pairs 0 and 1, 1:
    // pairs 2 and 3, others change nothing), ".1st" or ".2nd" applied as
    // the settings handler applies them, in that order.
    static void applyDefaultMappingSetting(const std::string& key, int32_t value);
    // The mapping file of a pair code: 0 "AB", 1 "CD", 2 "AC", 3 "BD", 4
    // "CDSmp"; null for any other code.
    static const char16_t* defaultMappingFile(int32_t code);
    static constexpr const char16_t* kPresetsFile = u"Plexton Tarn - Presets.qsi";
    // The folder of the default mappings and presets: the automatic
    // configuration folder, then "Halcyra/Plexton Tarn/Atlas". Empty while
    // the program's folders are unknown.
    static Hcy::GP::String defaultMappingFolder();
    // Another folder in its place (tests of the installation's files; a
    // folder text ending in "/"); empty: the program's.
    static void setDefaultMappingFolder(const Hcy::GP::String& folder);
    // Knob calibration steps of the preference page and what each sends.
    enum ECalibrationMode : int32_t { KnobsLeft = 0, KnobsRight = 1, KnobsCentre = 2, CalibrationFinish = 3 };
    static int32_t calibrationDeviceValue(ECalibrationMode mode);
    // Sends the step to every connected unit; false when none was reached.
    static bool calibrate(DeviceIOManager& manager, ECalibrationMode mode);
    // Gives the first two units each other's input port (when both have
    // one and there are at least two units and two ports). Always true.
    static bool swapUnits(DeviceIOManager& manager);

    explicit Tarn(ControlManager* controls);
    ~Tarn() override;
    // Whether the unit object exists (a job posted for it may outlive it).
    static bool isLive(const Tarn* unit);

    // The default mapping of a new unit by how many units there are (the
    // first pair code for the first, the second for the second, none for
    // more), and for the first one the presets question.
    void importDefaults();
    // Imports the pair code's file into this device, keeping its input port;
    // on failure says so ("IDS_IMPORT_QRV_FAILED"), except for a code
    // outside the table, which fails silently.
    bool importDefaultMapping(int32_t code);
    // Asks (when `ask`) whether the unit's effect presets should replace
    // the user's; on yes merges the presets file into the settings. False
    // (with "IDS_IMPORT_EXTENDED_SETTINGS_QRV_FAILED") when the file could
    // not be read; the settings stay as they were.
    bool importPresets(bool ask);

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
    static std::atomic<int32_t> s_firstPair;
    static std::atomic<int32_t> s_secondPair;

    ControlManager* m_controls;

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
