#pragma once
// The LEDs of a built-in controller mode. For every LED element the model
// registers a *dynamic output*: a plain LED or a multi-colour LED made of
// one LED element per colour. An output knows a list of *modes*, blink
// patterns that alternate two values (a multi-colour LED: two colours) at a
// period counted in output ticks.
//
// The model's fixed mappings (DeviceIOFixedMapping.h) give each output
// element a value and a mode number, which the model passes to onOutput: 0
// or more starts that blink mode while the value is on and stops it when
// the value is the element's minimum; -1 (and -2, -3 on a multi-colour LED:
// colours 1 and 2) shows the value as it is. The model's output tick calls
// tick, which advances every running pattern and sends the LEDs that took a
// step. Outputs of the same period that are started while another blinks
// take its phase, so they blink in step whenever they started.
//
// Other names the controller models use for the same operations (one
// function each):
//   addLedOutput        -> addLED
//   addMultiColorOutput -> addMultiColorLED
//   outputValue         -> onOutput
//   setOutputFunction   -> setSendCallback
//   an output mode      -> a mode number
//
// Threads: onOutput runs where the model produces values, tick on the GUI
// tick; the models call both under their own device lock. The manager's
// lock guards only the running set; the send callback is never called
// while it is held (a callback may call back into the manager). Neither
// allocates once the lists have grown (the running set has room for every
// registered output), but both take the lock: never on the audio thread —
// values that input produces there reach onOutput from the model's output
// tick (the fixed mappings compute outputs on the GUI thread).

#include "Base/Utils/ControlValue.h"
#include "libs/gp/CriticalSection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct DeviceIOControl;

// One LED element.
class DeviceIOLED {
public:
    explicit DeviceIOLED(DeviceIOControl* control);
    virtual ~DeviceIOLED() = default;
    DeviceIOLED(const DeviceIOLED&) = default;
    DeviceIOLED& operator=(const DeviceIOLED&) = default;

    // The element's maximum when on, else its minimum.
    void setOn(bool on);
    void setValue(const ControlValue& value) { m_value = value; }
    DeviceIOControl* control() const { return m_control; }
    const ControlValue& value() const { return m_value; }
    ControlValue minimum() const;
    ControlValue maximum() const;

private:
    DeviceIOControl* m_control;
    ControlValue m_value;
};

// One LED of several colours, one element per colour (index = colour).
class DeviceIOLEDMultiColor {
public:
    DeviceIOLEDMultiColor(const DeviceIOLED& colour0, const DeviceIOLED& colour1);
    virtual ~DeviceIOLEDMultiColor() = default;
    DeviceIOLEDMultiColor(const DeviceIOLEDMultiColor&) = default;
    DeviceIOLEDMultiColor& operator=(const DeviceIOLEDMultiColor&) = default;

    void addColor(const DeviceIOLED& led) { m_leds.push_back(led); }
    // The colour gets the value, every other its minimum. A colour the LED
    // does not have leaves all of them at their minimum (never indexed).
    void showColor(int32_t colour, const ControlValue& value);
    void allOff();
    size_t colorCount() const { return m_leds.size(); }
    const DeviceIOLED& led(size_t colour) const { return m_leds[colour]; }

private:
    std::vector<DeviceIOLED> m_leds;
};

// One value to send.
struct DeviceIOLedValue {
    DeviceIOControl* control = nullptr;
    ControlValue value;
};

// A value with type tag -1 stands for "none" in these records.
struct DeviceIOLedModeValues {
    int32_t type = 0; // 0: alternate the two values; others leave the LED alone
    ControlValue first;
    ControlValue second;
};

struct DeviceIOMultiColorModeValues {
    int32_t type = 0;
    int32_t firstColor = 0;
    ControlValue first;
    int32_t secondColor = 0;
    ControlValue second;
};

// One blink mode.
class DeviceIODynamicOutputMode {
public:
    enum Kind : int32_t { None = 0, PlainLED = 1, MultiColorLED = 2 };

    // A period below 1 counts as 1: a phase lasts at least one tick.
    DeviceIODynamicOutputMode(int32_t kind, int32_t id, int32_t period, const DeviceIOLedModeValues& values);
    DeviceIODynamicOutputMode(int32_t kind, int32_t id, int32_t period, const DeviceIOMultiColorModeValues& values);

    int32_t kind() const { return m_kind; }
    int32_t id() const { return m_id; }
    int32_t period() const { return m_period; }
    const DeviceIOLedModeValues& ledValues() const { return m_led; }
    const DeviceIOMultiColorModeValues& multiColorValues() const { return m_multi; }

private:
    int32_t m_kind;
    int32_t m_id;
    int32_t m_period;
    DeviceIOLedModeValues m_led;
    DeviceIOMultiColorModeValues m_multi;
};

class DeviceIODynamicOutputBase {
public:
    DeviceIODynamicOutputBase() = default;
    virtual ~DeviceIODynamicOutputBase() = default;
    DeviceIODynamicOutputBase(const DeviceIODynamicOutputBase&) = delete;
    DeviceIODynamicOutputBase& operator=(const DeviceIODynamicOutputBase&) = delete;

    // Appends (element, value) of its LEDs, colour order.
    virtual void collectOutputs(std::vector<DeviceIOLedValue>& list) const = 0;
    virtual void addDefaultModes(int32_t period) = 0;
    virtual void showPhase() = 0;
    virtual void switchOff() = 0;
    virtual void loadModeValues(const DeviceIODynamicOutputMode& mode) = 0;
    virtual int32_t kind() const = 0;
    virtual bool isDirectModeId(int32_t id) const = 0;
    virtual void applyValue(int32_t id, const ControlValue& value) = 0;
    virtual bool isPastLastPhase() const { return m_phase > 1; }

    // Refuses -1, a direct id, an id that exists, a mode of another kind,
    // and a mode the output cannot show (see the multi-colour LED).
    bool addMode(const DeviceIODynamicOutputMode& mode);
    const DeviceIODynamicOutputMode* findMode(int32_t id) const;
    bool acceptsMode(int32_t id) const;
    // Runs the mode from phase 0 (shown at once); an unknown id or a kind-0
    // mode changes nothing.
    void selectMode(int32_t id);
    void reset();
    // One tick: true when the LEDs changed.
    bool step();
    int32_t currentMode() const { return m_currentMode; }
    bool hasCurrentMode() const { return m_currentMode >= 0; }
    bool samePeriod(const DeviceIODynamicOutputBase& other) const { return m_period == other.m_period; }
    void syncWith(const DeviceIODynamicOutputBase& other);
    int32_t period() const { return m_period; }
    int32_t phase() const { return m_phase; }
    int32_t countdown() const { return m_countdown; }
    size_t modeCount() const { return m_modes.size(); }
    const DeviceIODynamicOutputMode& mode(size_t index) const { return m_modes[index]; }

protected:
    virtual bool canShow(const DeviceIODynamicOutputMode&) const { return true; }

    int32_t m_period = 1;
    std::vector<DeviceIODynamicOutputMode> m_modes;
    int32_t m_currentMode = -1;
    int32_t m_phase = 0;
    int32_t m_countdown = 1;
};

class DeviceIODynamicOutputLED : public DeviceIODynamicOutputBase {
public:
    explicit DeviceIODynamicOutputLED(const DeviceIOLED& led);

    void collectOutputs(std::vector<DeviceIOLedValue>& list) const override;
    // Mode 0: the maximum against the minimum.
    void addDefaultModes(int32_t period) override;
    void showPhase() override;
    void switchOff() override { m_led.setOn(false); }
    void loadModeValues(const DeviceIODynamicOutputMode& mode) override { m_values = mode.ledValues(); }
    int32_t kind() const override { return DeviceIODynamicOutputMode::PlainLED; }
    bool isDirectModeId(int32_t id) const override { return id == -1; }
    void applyValue(int32_t, const ControlValue& value) override { m_led.setValue(value); }
    const DeviceIOLED& led() const { return m_led; }

private:
    DeviceIOLED m_led;
    DeviceIOLedModeValues m_values;
};

class DeviceIODynamicOutputLEDMultiColor : public DeviceIODynamicOutputBase {
public:
    explicit DeviceIODynamicOutputLEDMultiColor(const DeviceIOLEDMultiColor& leds);

    void collectOutputs(std::vector<DeviceIOLedValue>& list) const override;
    // 0, 1: colour 0 or 1 against off; 3: colour 0 against colour 1; with
    // three colours or more also 2 (colour 2 against off), 4 (0 against 2)
    // and 5 (1 against 2).
    void addDefaultModes(int32_t period) override;
    void showPhase() override;
    void switchOff() override { m_leds.allOff(); }
    void loadModeValues(const DeviceIODynamicOutputMode& mode) override { m_values = mode.multiColorValues(); }
    int32_t kind() const override { return DeviceIODynamicOutputMode::MultiColorLED; }
    bool isDirectModeId(int32_t id) const override { return id == -1 || id == -2 || id == -3; }
    // -1, -2, -3: the value on colour 0, 1, 2.
    void applyValue(int32_t id, const ControlValue& value) override;
    const DeviceIOLEDMultiColor& leds() const { return m_leds; }

protected:
    // A mode naming a colour the LED lacks is refused: its phases would
    // index past the LEDs.
    bool canShow(const DeviceIODynamicOutputMode& mode) const override;

private:
    DeviceIOLEDMultiColor m_leds;
    DeviceIOMultiColorModeValues m_values;
};

class DeviceIODynamicOutputManager {
public:
    using SendCallback = std::function<void(DeviceIOControl* control, const ControlValue& value)>;

    // The period of the default modes (below 1: 1).
    explicit DeviceIODynamicOutputManager(int32_t defaultPeriod);
    virtual ~DeviceIODynamicOutputManager();
    DeviceIODynamicOutputManager(const DeviceIODynamicOutputManager&) = delete;
    DeviceIODynamicOutputManager& operator=(const DeviceIODynamicOutputManager&) = delete;

    void setSendCallback(SendCallback callback) { m_send = std::move(callback); }
    int32_t defaultPeriod() const { return m_defaultPeriod; }

    // ---- registration (GUI thread) ----
    // A second output for a control keeps the first.
    void addLED(DeviceIOControl* control);
    // key: the output element the fixed mappings use for the whole LED.
    void addMultiColorLED(DeviceIOControl* key, const DeviceIOLEDMultiColor& leds);
    // On every output of the mode's kind.
    void addMode(const DeviceIODynamicOutputMode& mode);
    DeviceIODynamicOutputBase* findOutput(DeviceIOControl* control) const;

    // ---- values and time ----
    // A value and mode number from the fixed mappings. Without a dynamic
    // output the value goes straight out.
    void onOutput(DeviceIOControl* control, const ControlValue& value, int32_t mode);
    // GUI tick: steps the running outputs under the lock, sends after it.
    void tick();
    void sendOutputs(const DeviceIODynamicOutputBase& output);
    bool isAnimated(DeviceIODynamicOutputBase* output);
    void stopAnimation(DeviceIODynamicOutputBase* output);
    void startMode(int32_t mode, DeviceIODynamicOutputBase* output, bool synchronise);
    size_t runningCount();

private:
    void reserveRunning();

    Hcy::GP::CriticalSection m_lock;
    std::map<DeviceIOControl*, std::unique_ptr<DeviceIODynamicOutputBase>> m_outputs;
    // The running set, ordered by address: a sorted vector with room for
    // every registered output, so that starting a mode never allocates and
    // the tick walks one contiguous array.
    std::vector<DeviceIODynamicOutputBase*> m_running;
    int32_t m_defaultPeriod;
    SendCallback m_send;
    // tick's list, kept between ticks so that a tick allocates nothing once
    // it has grown to the largest step.
    std::vector<DeviceIOLedValue> m_tickList;
    // sendOutputs' list, kept the same way.
    std::vector<DeviceIOLedValue> m_sendList;
};
