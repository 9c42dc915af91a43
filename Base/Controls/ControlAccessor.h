#pragma once
// Accessors: the entries of a controller, keyboard or widget mapping. An
// accessor binds one element (a button, fader, encoder, jog wheel or LED)
// to one channel of an engine control (ControlAccessor) or to one owner's
// value of a mapped command (MappedControlAccessor). Its type says what the
// element sends, its interaction mode how an incoming value changes the
// target, and its output settings how the target's value is shown on an
// output element.
//
// Threads: the input and output operations (prepareInput, processInput,
// applyDeviceValue, computeOutput) run on whichever thread delivers the
// device's messages (the audio thread for MIDI): they never allocate or
// lock. The device serialises them with its own lock against changes of the
// settings, which happen on the GUI thread. What an input leaves behind for
// later (the last value, the saved deck setting, the countdowns) is kept in
// relaxed atomics, because the GUI tick's auto-repeat and countdowns read
// it while input continues.

#include "Base/Controls/ControlInterface.h"
#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>

namespace Hcy::GP {
class Stream;
}
class Control;
class ControlManager;

// What an element sends (stored as a 32-bit integer).
enum AccessorType : int32_t {
    AccessorButton = 0,
    AccessorFader = 1,   // fader or knob: positions in the element's range
    AccessorEncoder = 2, // relative steps, decoded by the element's value mode
    AccessorSpeed = 4,   // a speed; Direct mode writes the raw value
    AccessorLED = 65535, // an output element
    // 5 .. 16: the widget types of GUI accessors. 3 and every other value
    // are not valid.
};

// How a write reaches the target.
enum class AccessorWrite { Set, Clamped, Wrapped };

// One modifier or control condition of an accessor.
struct AccessorCondition {
    int32_t controlId = 0;     // 0 none; 2548..2555 modifier 1..8; else an engine control
    int32_t channel = 0;       // -1: the device's target deck
    int32_t value = 0;         // the integer the control or modifier must hold
    int32_t suspended = 0;     // while set the condition counts as met
    int32_t keepSuspended = 0; // while zero, a change of the condition clears both flags
};

// The key/value fields of one entry of an old mapping (upper-case keys).
using LegacyFields = std::map<Hcy::GP::String, Hcy::GP::String>;

// One device value waiting for the audio thread: the arguments of an
// accessor's applyDeviceValue, copied whole into a queue node (it owns
// nothing; the modifiers belong to the device and outlive the queue).
struct SProcessInternalData {
    ControlValueCell* modifiers = nullptr;
    float value = 0.0f;
    float rangeLow = 0.0f;
    float rangeHigh = 0.0f;
    int32_t deckSetting = 0;
    int32_t valueMode = 0;
    bool deadZone = false;
};

// A load or store of one value from several threads without ordering.
template <class T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T value = T{}) : m_value(value) {}
    RelaxedAtomic(const RelaxedAtomic& other) : m_value(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return m_value.load(std::memory_order_relaxed); }
    void store(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

class ControlAccessorBase {
public:
    // The eight modifier values of a device mirror the controls
    // "Modifier #1" .. "Modifier #8": modifier n is control 2547 + n and
    // cell n - 1 of the device's array.
    static constexpr int32_t kModifierCount = 8;
    static constexpr int32_t kFirstModifierId = 2548;
    static constexpr int32_t kLastModifierId = kFirstModifierId + kModifierCount - 1;
    static constexpr int32_t kDeviceTarget = -1;
    static bool isModifierId(int32_t id) { return id >= kFirstModifierId && id <= kLastModifierId; }
    // What a stored entry may hold for its sensitivity and acceleration. The
    // program sets no sensitivity above 15 (the editor's selector ends at 5,
    // the conversion of remapped entries stops at 15), but entries of
    // remapped controls are stored on their old scale, which the load
    // divides down (30 becomes 18.8, then 15): 32 leaves room for them. An
    // acceleration is at most 1 (the editor's range). A value outside, or
    // one that is not finite, would make the first touch drive the control
    // to one end: such a field is refused as a bad assignment is.
    static constexpr float kMaxStoredSensitivity = 32.0f;
    static constexpr float kMaxStoredAcceleration = 1.0f;
    static bool isStoredSensitivity(float v) { return v >= 0.0f && v <= kMaxStoredSensitivity; }
    static bool isStoredAcceleration(float v) { return v >= 0.0f && v <= kMaxStoredAcceleration; }

    // GUI thread. The type and mode are the defaults for the control and
    // direction.
    ControlAccessorBase(ControlInterface* control, int32_t isOutput, int32_t serial);
    // An accessor with the other's settings (copySettings) and the given
    // serial: active, auto-repeat off.
    ControlAccessorBase(const ControlAccessorBase& other, int32_t serial);
    ControlAccessorBase& operator=(const ControlAccessorBase&) = delete;

    // ---- the operations each kind of target defines ----
    virtual ~ControlAccessorBase();
    // With chooseDefaultMode the type's default mode is taken when it has
    // one; without it a type the current mode does not suit is refused.
    virtual bool setType(int32_t type, bool chooseDefaultMode);
    // "M%1%=%2%" for a modifier, "%1%.%2%=%3%" for a control; else empty.
    virtual void describeCondition(int32_t index, Hcy::GP::String& text) const;
    virtual ControlValue boundValue() const = 0;
    virtual bool followsFocus() const = 0;
    virtual void releaseValue(int32_t deckSetting) = 0;
    // The value an output element shows; false when nothing is to be sent.
    virtual bool computeOutput(ControlValueCell* modifiers, int32_t deckSetting, bool force, ControlValue& out) = 0;
    virtual bool writeChunk(Hcy::GP::Stream& stream) const = 0;
    virtual void writeControlId(Hcy::GP::Stream& stream) const = 0;
    // Applies one element value by the interaction mode. False when the
    // value was not applied (an element without a span, a disabled channel,
    // a missing target, or a real-time accessor's full queue).
    virtual bool applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh,
                                  int32_t deckSetting, int32_t valueMode, bool deadZone) = 0;
    // A channel of the bound control, or kDeviceTarget; false (kept) when
    // the target has no such channel. Targets without channels refuse all.
    virtual bool setAssignment(int32_t assignment);
    // Lets a subclass consume a value before it is written: true when it did.
    virtual bool interceptValue(const ControlValue& value);

    // ---- settings (GUI thread) ----
    void copySettings(const ControlAccessorBase& other);
    // Whether a device value is applied (while off it is only stored as
    // the last value). Atomic: a controller's layer switch on the GUI
    // thread flips it while input threads read it.
    void setActive(bool on) { m_active = on; }
    bool active() const { return m_active; }
    // Registers with or leaves the auto-repeat list.
    void setAutoRepeat(bool on);
    bool autoRepeat() const { return m_autoRepeat; }
    void setInvert(bool on) { m_invert = on; }
    bool invert() const { return m_invert; }
    void setTakeover(bool on) { m_takeover = on; }
    bool takeover() const { return m_takeover; }
    void setSensitivity(float value) { m_sensitivity = value; }
    float sensitivity() const { return m_sensitivity; }
    void setAcceleration(float value) { m_acceleration = value; }
    float acceleration() const { return m_acceleration; }
    void setOutputLow(int32_t value) { m_outputLow = value; }
    int32_t outputLow() const { return m_outputLow; }
    void setOutputHigh(int32_t value) { m_outputHigh = value; }
    int32_t outputHigh() const { return m_outputHigh; }
    void setOutputInvert(bool on) { m_outputInvert = on; }
    bool outputInvert() const { return m_outputInvert; }
    void setOutputBlend(bool on) { m_outputBlend = on; }
    bool outputBlend() const { return m_outputBlend; }
    void setCountdown(int32_t ticks) { m_countdown = ticks; }
    int32_t countdown() const { return m_countdown; }
    void setComment(const Hcy::GP::String& text) { m_comment = text; }
    const Hcy::GP::String& comment() const { return m_comment; }
    void setArmed(bool on) { m_armed = on; }
    bool armed() const { return m_armed; }
    void setRepeatDelay(int32_t steps) { m_repeatDelay = steps; }
    int32_t repeatDelay() const { return m_repeatDelay; }
    void setRepeatInterval(int32_t steps) { m_repeatInterval = steps; }
    int32_t repeatInterval() const { return m_repeatInterval; }
    int32_t repeatCounter() const { return m_repeatCounter; }
    void setSourceRangeLow(const ControlValue& value) { m_sourceRangeLow = value; }
    void setSourceRangeHigh(const ControlValue& value) { m_sourceRangeHigh = value; }
    const ControlValue& sourceRangeLow() const { return m_sourceRangeLow; }
    const ControlValue& sourceRangeHigh() const { return m_sourceRangeHigh; }
    void setTargetValue(const ControlValue& value);
    bool hasTargetValue() const { return m_hasTargetValue; }
    const ControlValue& targetValue() const { return m_targetValue; }
    // A negative int is a resolution preset, replaced by the control's step.
    void setStepSize(const ControlValue& value);
    const ControlValue& stepSize() const { return m_stepSize; }
    // The preset whose step equals the step size (-1 .. -5), else 0.
    int32_t resolutionPreset() const;

    ControlInterface* control() const { return m_control; }
    ControlManager* controlTable() const { return m_controlTable; }
    int32_t serial() const { return m_serial; }
    int32_t isOutput() const { return m_isOutput; }
    int32_t type() const { return m_type; }
    int32_t mode() const { return m_mode; }
    float lastValue() const { return m_lastValue; }
    // Replaces the last device value (the one soft takeover and the
    // relative modes compare the next input with) by the value's number.
    void setCurrentValue(const ControlValue& value) { m_lastValue = float(value.toDouble()); }
    float residual() const { return m_residual; }
    int32_t savedDeckSetting() const { return m_savedDeckSetting; }
    int32_t savedValueMode() const { return m_savedValueMode; }
    ControlValueCell* savedModifiers() const { return m_savedModifiers; }

    // Stores the mode; a mode the type does not accept is refused.
    bool trySetInteractionMode(int32_t mode);
    void applyDefaultMode();
    // Whether the mode suits the type; may replace it by the type's default.
    bool isModeValid();

    // ---- conditions (index 0 or 1) ----
    void setCondition(int32_t index, const AccessorCondition& condition);
    void setConditionControl(int32_t index, int32_t controlId);
    void setConditionChannel(int32_t index, int32_t channel);
    void setConditionValue(int32_t index, int32_t value);
    const AccessorCondition& condition(int32_t index) const { return m_conditions[index & 1]; }
    int32_t conditionControl(int32_t index) const { return condition(index).controlId; }
    int32_t conditionChannel(int32_t index) const { return condition(index).channel; }
    int32_t conditionValue(int32_t index) const { return condition(index).value; }
    void validateCondition(int32_t index);
    // Input threads: no allocation, no lock.
    bool conditionMatches(int32_t index, const ControlValueCell* modifiers) const;
    bool modifierConditionsMatch(const ControlValueCell* modifiers) const;

    // ---- input (the device's input thread; audio thread safe) ----
    // Arms the accessor when its conditions hold now.
    bool prepareInput(ControlValueCell* modifiers);
    void processInput(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh, int32_t deckSetting,
                      int32_t valueMode, bool deadZone, bool requireArmed);
    // One auto-repeat step (GUI tick).
    void autoRepeatTick();

    // ---- storage ----
    // Reads one "CMAD" chunk: 0 all read, 1 read with a refused or unknown
    // value or cut short, 2 not a "CMAD" chunk of a known version. The
    // chunk must lie inside parentEnd (-1: the end of the data); the stream
    // is left at the chunk's end.
    int32_t readChunk(Hcy::GP::Stream& stream, int64_t parentEnd = -1);
    // Applies the fields of an old key/value entry: 0, or 1 when the
    // channel was refused. keepType false makes the entry a button first.
    int32_t importLegacyFields(const LegacyFields& fields, bool keepType);

    // ---- text ----
    void resolutionText(Hcy::GP::String& text) const;
    void typeText(Hcy::GP::String& text) const;
    void interactionModeText(Hcy::GP::String& text) const;

protected:
    // What one element value means, normalised to the element's range.
    struct Input {
        float value;   // the raw value, or for an encoder the decoded step
        float n;       // the new input, normalised
        float p;       // the previous input (lastValue), normalised
        float span;
        float inverse; // 1 / span
    };
    // Steps 1 and 2 of every apply: normalisation and encoder decoding.
    // False for an element range without a span (nothing may be applied:
    // it would divide by zero and carry NaN into integer writes).
    bool decodeInput(float value, float rangeLow, float rangeHigh, int32_t valueMode, Input& in) const;
    // The interaction mode on a resolved target channel, then lastValue and
    // the release countdown.
    void interact(ControlValueCell* modifiers, int32_t channel, Input in, bool deadZone);
    // The output rule by the control's kind for the target's value.
    bool outputFor(const ControlValue& current, bool changed, ControlValue& out);
    void setLastValue(float value) { m_lastValue = value; }
    bool takeArmed()
    {
        if (!m_armed) return false;
        m_armed = false;
        return true;
    }
    // Writes the "CMAD" chunk with the given assignment.
    bool writeEntryChunk(Hcy::GP::Stream& stream, int32_t assignment) const;

    // ---- the target, as each kind of accessor reaches it ----
    // The value the modes read (Toggle, Hold, Relative, Inc, Dec).
    virtual ControlValue readTarget(const ControlValueCell* modifiers, int32_t channel) const = 0;
    // The mode's writes (applyValue / deliverValue): intercepted first.
    virtual void writeTarget(ControlValueCell* modifiers, int32_t channel, const ControlValue& value,
                             AccessorWrite how) = 0;
    // Soft takeover's write: marked, never intercepted.
    virtual void writeTargetPlain(int32_t channel, const ControlValue& value) = 0;
    // Direct mode's write of a normalised position.
    virtual void writeTargetNormalised(int32_t channel, float n) = 0;
    virtual void resetTarget(int32_t channel) = 0;
    // Whether Inc and Dec may stop on the integer (kinds 3 and 6).
    virtual bool targetAllows(int32_t key, int32_t channel) const = 0;
    // Direct mode: whether a Speed element's raw write comes before the
    // target value (engine controls) or after it (mapped commands).
    virtual bool speedBeforeTargetValue() const { return true; }

    ControlInterface* m_control;
    ControlManager* m_controlTable;

private:
    float sensitivityFactor() const;
    float applyDeadZone(float x) const;
    void softTakeover(int32_t channel, float n, float p);
    void directMode(ControlValueCell* modifiers, int32_t channel, const Input& in, bool deadZone);
    void relativeMode(ControlValueCell* modifiers, int32_t channel, const Input& in);
    void stepMode(ControlValueCell* modifiers, int32_t channel, const Input& in, int32_t direction);
    void afterConditionChange(int32_t index);

    bool m_hasTargetValue = false;
    ControlValue m_targetValue;
    ControlValue m_stepSize;
    RelaxedAtomic<bool> m_armed{false};
    RelaxedAtomic<float> m_lastValue{0.0f};
    RelaxedAtomic<float> m_residual{0.0f};
    RelaxedAtomic<int32_t> m_savedDeckSetting{0};
    RelaxedAtomic<int32_t> m_savedValueMode{1};
    RelaxedAtomic<ControlValueCell*> m_savedModifiers{nullptr};
    std::array<AccessorCondition, 2> m_conditions{};
    int32_t m_serial;
    int32_t m_isOutput;
    int32_t m_type = AccessorButton;
    int32_t m_mode = InteractionTrigger;
    RelaxedAtomic<bool> m_active{true};
    bool m_autoRepeat = false;
    bool m_invert = false;
    bool m_takeover = false;
    float m_sensitivity = 5.0f;
    float m_acceleration = 0.0f;
    int32_t m_repeatDelay = 3;
    int32_t m_repeatInterval = 1;
    ControlValue m_sourceRangeLow;
    ControlValue m_sourceRangeHigh;
    int32_t m_outputLow = 0;
    int32_t m_outputHigh = 127;
    bool m_outputInvert = false;
    bool m_outputBlend = true;
    RelaxedAtomic<int32_t> m_countdown{0};
    RelaxedAtomic<int32_t> m_repeatCounter{0};
    Hcy::GP::String m_comment;
};

// The entry bound to a channel of an engine control.
class ControlAccessor : public ControlAccessorBase {
public:
    ControlAccessor(int32_t isOutput, Control* control, int32_t serial);
    ControlAccessor(const ControlAccessor& other, int32_t serial);

    ControlValue boundValue() const override;
    bool followsFocus() const override { return m_assignment == kDeviceTarget; }
    void releaseValue(int32_t deckSetting) override;
    bool computeOutput(ControlValueCell* modifiers, int32_t deckSetting, bool force, ControlValue& out) override;
    bool writeChunk(Hcy::GP::Stream& stream) const override;
    void writeControlId(Hcy::GP::Stream& stream) const override;
    bool applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh, int32_t deckSetting,
                          int32_t valueMode, bool deadZone) override;
    bool setAssignment(int32_t assignment) override;

    Control* boundControl() const { return m_boundControl; }
    int32_t assignment() const { return m_assignment; }
    // "Device Target" for -1, else the control's name of the channel.
    void assignmentText(Hcy::GP::String& text) const;
    // The modifier cell when the control is a modifier and the device gave
    // its modifiers, else the control's value on the channel.
    ControlValue sourceValue(const ControlValueCell* modifiers, int32_t channel) const;
    // The one place where the interaction modes write.
    void applyValue(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how);
    // The channel of the last input's deck setting, limited to the last
    // channel (an unresolved -1 counts as the last one).
    int32_t resolvedChannel() const;
    // Applies a queued value (this class's apply, never a queue's).
    void applyRecord(const SProcessInternalData& record)
    {
        ControlAccessor::applyDeviceValue(record.modifiers, record.value, record.rangeLow, record.rangeHigh,
                                          record.deckSetting, record.valueMode, record.deadZone);
    }

protected:
    ControlValue readTarget(const ControlValueCell* modifiers, int32_t channel) const override;
    void writeTarget(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how) override;
    void writeTargetPlain(int32_t channel, const ControlValue& value) override;
    void writeTargetNormalised(int32_t channel, float n) override;
    void resetTarget(int32_t channel) override;
    bool targetAllows(int32_t key, int32_t channel) const override;

private:
    bool controlIsModifier() const;

    Control* const m_boundControl;
    int32_t m_assignment = 0;
};

// ---- the defaults, labels and process-wide switches ----

// The type a new accessor of the control gets; false for an unknown kind.
bool defaultAccessorType(const ControlInterface& control, int32_t isOutput, int32_t& type);
// The mode a new accessor of the control and type gets; false when none.
bool defaultInteractionMode(const ControlInterface& control, int32_t isOutput, int32_t type, int32_t& mode);
// The channel an assignment stands for under the device's deck setting
// (0 the focused deck, 1..4 decks A..D); -1 when it cannot be resolved.
int32_t resolveAssignment(int32_t assignment, int32_t deckSetting);

// The labels, each appended to text.
void deviceTargetLabel(Hcy::GP::String& text);
void resolutionLabel(int32_t key, Hcy::GP::String& text);
void typeLabel(int32_t type, Hcy::GP::String& text);
void interactionModeLabel(int32_t mode, Hcy::GP::String& text);
void assignmentLabel(int32_t deckSetting, Hcy::GP::String& text);

// Soft takeover applies only while this is on (the default). The
// application turns it off while it resets controls and on again later.
void setTakeoverEnabled(bool on);
bool takeoverEnabled();

// The auto-repeat list of held Inc and Dec entries (application start and
// exit; GUI thread). Registering before init does nothing.
void initAutoRepeat();
void exitAutoRepeat();
void registerAutoRepeat(ControlAccessorBase* accessor);
void unregisterAutoRepeat(ControlAccessorBase* accessor);
// The GUI tick: each further 100 units of elapsed time run one repeat step
// on every registered accessor. Also writes the check reports of control
// value arithmetic that arose on the audio thread.
void tickAutoRepeat(float elapsed);

// Splits one entry of an old mapping into its key/value pairs (words
// separated by white space, taken in pairs; a later key replaces an
// earlier one; a last key without a value is dropped).
void readLegacyFields(const Hcy::GP::String& text, LegacyFields& fields);
// A decimal integer field of such an entry; false when it is missing or is
// not a whole 32-bit number.
bool legacyIntField(const LegacyFields& fields, const char16_t* key, int32_t& out);
