/*
 * Turns raw values from a device element into writes on a control, and a control's value into a
 * number for the device to show. Input passes the conditions in prepareInput, then processInput,
 * which stores the context, then applyDeviceValue, which decodes it and picks the channel, and
 * then interact, which chooses the handling for the mode. The last input and the saved context
 * also drive relative moves, takeover and the auto-repeat tick. computeOutput goes the other way.
 * Type and mode limit each other, so the methods that change either afterwards check the pair with
 * isModeValid.
 */
#include "Base/Controls/ControlAccessor.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Controls/SaturatingInt.h"
#include "Base/Utils/FormatText.h"
#include "libs/gp/CriticalSection.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Switches takeover for the whole program. An accessor also needs its own m_takeover set, and
// directMode tests both.
std::atomic<bool> g_takeoverEnabled{true};

float signOf(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

// (|x| + 1)^e - 1, the acceleration curve; without acceleration (e = 1) the
// power is skipped: pow(b, 1) is b exactly.
float accelerated(float x, float e)
{
    // The curve starts at 0 for x = 0 whatever the exponent. With e = 5, the value for an
    // acceleration setting of 1, an input of 1 gives 2^5 - 1 = 31, while e = 1 returns |x| itself.
    const float base = std::fabs(x) + 1.0f;
    return (e == 1.0f ? base : std::pow(base, e)) - 1.0f;
}

Hcy::GP::String numberText(int32_t value) { return Hcy::GP::W(std::to_string(value)); }

} // namespace

// ---- construction and settings ---------------------------------------------------------

ControlAccessorBase::ControlAccessorBase(ControlInterface* control, int32_t isOutput, int32_t serial)
    : m_control(control), m_controlTable(control->owner()), m_serial(serial), m_isOutput(isOutput)
{
    const ControlKind kind = control->kind();
    m_targetValue = control->defaultValue();
    m_sourceRangeLow = control->minValue();
    m_sourceRangeHigh = control->maxValue();
    // For these kinds a value shows as on or off. The others start with a blend, where outputFor
    // turns the position in the source range into a level between low and high.
    m_outputBlend = !(kind == 1 || kind == 2 || kind == 7);
    int32_t chosen = 0;
    // The type must be chosen before the mode, as the default mode depends on it. If there is no
    // default, the member keeps the value it was declared with.
    if (defaultAccessorType(*control, isOutput, chosen)) m_type = chosen;
    if (defaultInteractionMode(*control, isOutput, m_type, chosen)) m_mode = chosen;
    const bool continuous = kind == 0 || kind == 4 || kind == 5 || kind == 8;
    // The preset key is passed as an int, and setStepSize lets the control turn a negative key
    // into a real step. Kinds outside the continuous ones move by 1.
    setStepSize(ControlValue::fromInt(continuous ? ResolutionDefault : 1));
}

// Builds a fresh accessor for the same control first and then copies the settings over its
// defaults. The copy has its own serial and is not registered for auto-repeat, even when the
// source is.
ControlAccessorBase::ControlAccessorBase(const ControlAccessorBase& other, int32_t serial)
    : ControlAccessorBase(other.m_control, other.m_isOutput, serial)
{
    copySettings(other);
}

// The registry holds plain pointers, so an accessor has to take itself off the list before its
// memory goes.
ControlAccessorBase::~ControlAccessorBase() { setAutoRepeat(false); }

void ControlAccessorBase::copySettings(const ControlAccessorBase& other)
{
    m_controlTable = other.m_controlTable;
    m_control = other.m_control;
    m_isOutput = other.m_isOutput;
    // The control and the direction are copied above because the check inside setType uses them.
    // The type is set without choosing a mode, since the mode of the source follows right after.
    setType(other.m_type, false);
    const int32_t previous = m_mode;
    m_mode = other.m_mode;
    // isModeValid may already have put a default in place of the copied mode. The previous mode
    // returns only when no default exists for this type.
    if (!isModeValid()) m_mode = previous;
    m_savedDeckSetting = other.m_savedDeckSetting;
    m_savedValueMode = other.m_savedValueMode;
    m_savedModifiers = other.m_savedModifiers;
    m_lastValue = other.m_lastValue;
    m_invert = other.m_invert;
    m_takeover = other.m_takeover;
    m_sensitivity = other.m_sensitivity;
    m_acceleration = other.m_acceleration;
    setStepSize(other.m_stepSize);
    m_repeatCounter = other.m_repeatCounter;
    m_repeatDelay = other.m_repeatDelay;
    m_repeatInterval = other.m_repeatInterval;
    m_hasTargetValue = other.m_hasTargetValue;
    m_targetValue = other.m_targetValue;
    m_comment = other.m_comment;
    m_sourceRangeLow = other.m_sourceRangeLow;
    m_sourceRangeHigh = other.m_sourceRangeHigh;
    m_outputLow = other.m_outputLow;
    m_outputHigh = other.m_outputHigh;
    m_outputInvert = other.m_outputInvert;
    m_outputBlend = other.m_outputBlend;
    m_conditions = other.m_conditions;
}

// The base has no channel to assign and refuses; ControlAccessor overrides this with a range
// check.
bool ControlAccessorBase::setAssignment(int32_t) { return false; }

// True means that the value has been dealt with and must not reach the control. The base lets
// values through.
bool ControlAccessorBase::interceptValue(const ControlValue&) { return false; }

void ControlAccessorBase::setAutoRepeat(bool on)
{
    // Calls that do not change the state end here, so the registry is touched, and its lock taken,
    // only on a real switch.
    if (on == m_autoRepeat) return;
    if (on)
        registerAutoRepeat(this);
    else
        unregisterAutoRepeat(this);
    m_autoRepeat = on;
}

// Setting a value also switches the accessor to it: Hold and Direct then write this value instead
// of the maximum or the element's position.
void ControlAccessorBase::setTargetValue(const ControlValue& value)
{
    m_targetValue = value;
    m_hasTargetValue = true;
}

// A negative int is a resolution preset key and not a step: the control translates it into the
// step that suits its range. Other values are kept as given.
void ControlAccessorBase::setStepSize(const ControlValue& value)
{
    m_stepSize = value;
    if (value.type == ControlValue::Int && value.payload.i < 0) m_stepSize = m_control->resolutionStep(value.payload.i);
}

int32_t ControlAccessorBase::resolutionPreset() const
{
    // The inverse of setStepSize: each preset is translated by the control and compared with the
    // stored step. If two presets give the same step the first one in this order is reported, and
    // a step that matches none counts as custom.
    for (int32_t key = ResolutionMin; key >= ResolutionSwitch; --key) {
        if (m_stepSize == m_control->resolutionStep(key)) return key;
    }
    return ResolutionCustom;
}

// ---- type and mode ---------------------------------------------------------------------

bool ControlAccessorBase::isModeValid()
{
    // The check can also repair: it puts the default mode into m_mode and reports success. False
    // therefore means that no default exists, and m_mode is then left untouched.
    auto replaceByDefault = [this] {
        int32_t mode = 0;
        if (!defaultInteractionMode(*m_control, m_isOutput, m_type, mode)) return false;
        m_mode = mode;
        return true;
    };
    switch (m_type) {
    case AccessorButton:
        if (m_mode == int32_t(InteractionRelative) || m_mode == int32_t(InteractionOutput)) return replaceByDefault();
        return true;
    case AccessorFader:
    case AccessorEncoder:
        // Among modes 0 to 8 a fader or encoder keeps only Direct and Relative. Numbers outside
        // that span are not judged here and stay.
        if (m_mode == int32_t(InteractionDirect) || m_mode == int32_t(InteractionRelative) || m_mode < 0 || m_mode > 8)
            return true;
        return replaceByDefault();
    case AccessorSpeed:
        // A speed element has one mode, so a request for another one succeeds but ends up as
        // Direct.
        m_mode = InteractionDirect;
        return true;
    case AccessorLED:
        if (m_mode == int32_t(InteractionOutput)) return true;
        return replaceByDefault();
    default:
        // The widget types of GUI accessors take every mode.
        return m_type >= 5 && m_type <= 16;
    }
}

bool ControlAccessorBase::setType(int32_t type, bool chooseDefaultMode)
{
    const int32_t oldType = m_type;
    m_type = type;
    // Without a default mode the present mode has to fit the new type or be replaced. If neither
    // works the old type comes back, so a false result leaves type and mode as they were.
    if (!chooseDefaultMode) {
        if (!isModeValid()) {
            m_type = oldType;
            return false;
        }
        return true;
    }
    // On this path the type is kept in any case: when the control offers no default mode for it,
    // the old mode stays and the result is still true.
    int32_t mode = 0;
    if (defaultInteractionMode(*m_control, m_isOutput, type, mode)) {
        const int32_t previous = m_mode;
        m_mode = mode;
        if (!isModeValid()) m_mode = previous;
    }
    return true;
}

// True does not promise the requested mode. A button asked for Relative gets the default mode of
// its control, if there is one, and the call succeeds; read the mode back when the exact one
// matters.
bool ControlAccessorBase::trySetInteractionMode(int32_t mode)
{
    const int32_t previous = m_mode;
    m_mode = mode;
    if (isModeValid()) return true;
    m_mode = previous;
    return false;
}

void ControlAccessorBase::applyDefaultMode()
{
    int32_t mode = 0;
    if (!defaultInteractionMode(*m_control, m_isOutput, m_type, mode)) return;
    const int32_t previous = m_mode;
    m_mode = mode;
    // The mode was just taken from the defaults, yet it must still pass the check for the type. If
    // it fails, the earlier mode returns.
    if (!isModeValid()) m_mode = previous;
}

// ---- conditions ----------------------------------------------------------------------------

void ControlAccessorBase::setCondition(int32_t index, const AccessorCondition& condition)
{
    // An accessor has two condition slots; other indexes are ignored here and in the setters
    // below.
    if (index < 0 || index > 1) return;
    m_conditions[size_t(index)] = condition;
    afterConditionChange(index);
}

void ControlAccessorBase::setConditionControl(int32_t index, int32_t controlId)
{
    if (index < 0 || index > 1) return;
    // Set the control before its channel and value: while the slot names no known control,
    // validateCondition resets channel and value to 0, so values set earlier would be lost.
    m_conditions[size_t(index)].controlId = controlId;
    afterConditionChange(index);
}

void ControlAccessorBase::setConditionChannel(int32_t index, int32_t channel)
{
    if (index < 0 || index > 1) return;
    m_conditions[size_t(index)].channel = channel;
    afterConditionChange(index);
}

void ControlAccessorBase::setConditionValue(int32_t index, int32_t value)
{
    if (index < 0 || index > 1) return;
    m_conditions[size_t(index)].value = value;
    afterConditionChange(index);
}

void ControlAccessorBase::afterConditionChange(int32_t index)
{
    AccessorCondition& c = m_conditions[size_t(index)];
    if (c.suspended == 0) {
        // An active condition is brought into range at once. For a suspended one an edit lifts the
        // suspension, unless keepSuspended holds it, and the edited fields are not checked on that
        // path.
        validateCondition(index);
    } else if (c.keepSuspended == 0) {
        c.suspended = 0;
        c.keepSuspended = 0;
    }
}

void ControlAccessorBase::validateCondition(int32_t index)
{
    if (index < 0 || index > 1) return;
    AccessorCondition& c = m_conditions[size_t(index)];
    const Control* control = c.controlId > 0 && m_controlTable ? m_controlTable->control(c.controlId) : nullptr;
    // A condition on an unknown control is emptied as a whole. conditionMatches then treats the
    // slot as unset, and it no longer blocks input.
    if (!control) {
        c.controlId = 0;
        c.channel = 0;
        c.value = 0;
        return;
    }
    const int32_t channels = int32_t(control->channelCount());
    // Channels are repaired and not refused: one too high becomes 0, and a negative one becomes
    // the device target, or 0 on a control with a single channel. On a control with 4 channels,
    // channel 7 turns into 0.
    if (c.channel >= channels)
        c.channel = 0;
    else if (c.channel < 0)
        c.channel = channels > 1 ? kDeviceTarget : 0;
    // A value outside the control's range is replaced by 0 and not by the nearest limit.
    if (c.value < control->minValue().toInt() || c.value > control->maxValue().toInt()) c.value = 0;
}

// Input threads: no allocation, no lock.
bool ControlAccessorBase::conditionMatches(int32_t index, const ControlValueCell* modifiers) const
{
    if (index < 0 || index > 1) return true;
    const AccessorCondition& c = m_conditions[size_t(index)];
    // An unset slot counts as fulfilled, so an accessor without conditions responds to any input.
    if (c.controlId <= 0) return true;
    // Modifiers are compared with the device's own cells, indexed from the first modifier id.
    // Without such cells the condition cannot be judged here and passes.
    if (isModifierId(c.controlId))
        return !modifiers || modifiers[c.controlId - kFirstModifierId].load().toInt() == c.value;
    const Control* control = m_controlTable ? m_controlTable->control(c.controlId) : nullptr;
    // A control id that is no longer known does not block the input; this differs from the
    // unresolved channel below, which makes the condition fail.
    if (!control) return true;
    // A channel that no deck setting resolves (or that the control lacks)
    // has no value to compare: the condition fails rather than comparing
    // against an empty value that reads as 0.
    const int32_t channel = resolveAssignment(c.channel, m_savedDeckSetting);
    if (channel < 0 || channel >= int32_t(control->channelCount())) return false;
    return control->currentValue(channel).toInt() == c.value;
}

bool ControlAccessorBase::modifierConditionsMatch(const ControlValueCell* modifiers) const
{
    if (!modifiers) return true;
    for (int32_t i = 0; i < 2; ++i) {
        // Both slots must hold, and a suspended slot is passed over as if it were fulfilled.
        if (m_conditions[size_t(i)].suspended == 0 && !conditionMatches(i, modifiers)) return false;
    }
    return true;
}

// ---- input ---------------------------------------------------------------------------------

bool ControlAccessorBase::prepareInput(ControlValueCell* modifiers)
{
    if (!modifierConditionsMatch(modifiers)) return false;
    // The armed state carries the result of the condition check over to processInput, which takes
    // it when called with requireArmed. One successful check therefore admits one input.
    m_armed = true;
    return true;
}

// The device's input thread (the audio thread for MIDI): no allocation, no lock.
void ControlAccessorBase::processInput(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh,
                                       int32_t deckSetting, int32_t valueMode, bool deadZone, bool requireArmed)
{
    // Saved even if the input is refused below: the auto-repeat tick replays with these values,
    // and conditionMatches resolves device targets with the saved deck setting.
    m_savedModifiers = modifiers;
    m_savedDeckSetting = deckSetting;
    m_savedValueMode = valueMode;
    // armed belongs to the device's input thread (and the GUI tick's
    // repeat, which does the same): a plain take, no read-modify-write.
    if (!m_active || (requireArmed && !takeArmed())) {
        m_repeatCounter = 0;
        // A refused input still updates the last value. Otherwise the first accepted one would see
        // the whole distance travelled in between as a single move.
        m_lastValue = value;
        return;
    }
    applyDeviceValue(modifiers, value, rangeLow, rangeHigh, deckSetting, valueMode, deadZone);
    // The repeat delay counts from the latest input, so a new press starts again at 0.
    m_repeatCounter = 0;
}

// GUI tick.
void ControlAccessorBase::autoRepeatTick()
{
    // Repeating makes sense for Inc and Dec while the button is held. The last value stands for
    // that: a release leaves 0 there and ends the repeat.
    if (!m_autoRepeat || (m_mode != int32_t(InteractionInc) && m_mode != int32_t(InteractionDec)) ||
        m_lastValue == 0.0f)
        return;
    const int32_t counter = m_repeatCounter.load() + 1;
    m_repeatCounter = counter;
    // An interval below 1 repeats on every step, like 1.
    const int32_t interval = m_repeatInterval > 0 ? m_repeatInterval : 1;
    // The counter must pass the delay and also be a multiple of the interval. With a delay of 5
    // and an interval of 2 the repeats come at steps 6, 8, 10 and so on.
    if (counter <= m_repeatDelay || counter % interval != 0) return;
    ControlValueCell* modifiers = m_savedModifiers;
    // The conditions are checked again at each repeat, so changing a modifier while the button is
    // held can stop the repeat.
    prepareInput(modifiers);
    // The repeat is replayed as a full press, 1 in a range of 0 to 1. For a button that also
    // leaves 1 as the last value, so the element still counts as held.
    if (takeArmed())
        applyDeviceValue(modifiers, 1.0f, 0.0f, 1.0f, m_savedDeckSetting, m_savedValueMode, true);
}

bool ControlAccessorBase::decodeInput(float value, float rangeLow, float rangeHigh, int32_t valueMode, Input& in) const
{
    const float span = rangeHigh - rangeLow;
    // A range without width would divide by zero, and a NaN or infinite input would spread into
    // the control's value, so both are refused before anything is computed.
    if (span == 0.0f || !std::isfinite(span) || !std::isfinite(value)) return false;
    const float inverse = 1.0f / span;
    // The position now and the one before, both on a scale of 0 to 1: in a range of 0 to 127 a
    // value of 127 gives 1. in.p comes from m_lastValue, so it is valid only until interact
    // replaces that.
    in.n = (value - rangeLow) * inverse;
    in.p = (m_lastValue - rangeLow) * inverse;
    in.span = span;
    in.inverse = inverse;
    if (m_type == AccessorEncoder) {
        // Converts two encodings of signed steps. With a range of 0 to 127 the middle is 64: in
        // mode 0, 65 means +1 and 63 means -1; in mode 1, 1 means +1 and 127 means 127 - 128 = -1.
        // in.n was computed before this and keeps the raw position.
        const float middle = (span + 1.0f) * 0.5f;
        if (valueMode == 0)
            value = (value - middle) * inverse * 127.0f;
        else if (valueMode == 1)
            value = value < middle ? value * inverse * 127.0f : (value - (span + 1.0f)) * inverse * 127.0f;
    }
    in.value = value;
    return true;
}

float ControlAccessorBase::sensitivityFactor() const
{
    // The factor grows with the square of the setting: 5 gives exactly 1, 2.5 about 0.25, and 0
    // still gives 0.00025, so an element at the lowest setting does not go dead.
    const float scaled = m_sensitivity * 0.2f;
    return scaled * scaled * 0.99975f + 0.00025f;
}

float ControlAccessorBase::applyDeadZone(float x) const
{
    const float w = m_control->displayStep();
    // Works on a scale of -1 to 1 around the centre. With w = 0.04 an x of 0.51 gives y = 0.02 and
    // snaps to 0.5. Outside the zone the rest is stretched, so the ends still reach 0 and 1 and
    // the value does not jump at the edge. With w = 0 x comes back unchanged.
    const float y = 2.0f * x - 1.0f;
    if (y > w) return ((y - w) / (1.0f - w) + 1.0f) * 0.5f;
    if (y < -w) return ((y + w) / (1.0f - w) + 1.0f) * 0.5f;
    return 0.5f;
}

void ControlAccessorBase::interact(ControlValueCell* modifiers, int32_t channel, Input in, bool deadZone)
{
    const ControlValue lo = m_control->minValue();
    const ControlValue hi = m_control->maxValue();
    // Inversion mirrors the two positions but not in.value, which is why relativeMode negates its
    // delta itself.
    if (m_invert) {
        in.n = 1.0f - in.n;
        in.p = 1.0f - in.p;
    }
    switch (m_mode) {
    case InteractionTrigger:
        // A trigger acts on the press alone. The release writes nothing, as dispatchChanges brings
        // trigger controls back to their default.
        if (in.n != 0.0f) writeTarget(modifiers, channel, hi, AccessorWrite::Set);
        break;
    case InteractionToggle:
        // Toggling is based on the control's present value and not on a remembered state. Any
        // value other than the minimum goes to the minimum, including one in between.
        if (in.n != 0.0f)
            writeTarget(modifiers, channel, readTarget(modifiers, channel) == lo ? hi : lo, AccessorWrite::Set);
        break;
    case InteractionHold:
        // On release the default is written only if the control still holds the target value, so a
        // value that something else has set in the meantime is not undone.
        if (m_hasTargetValue) {
            if (in.n != 0.0f)
                writeTarget(modifiers, channel, m_targetValue, AccessorWrite::Set);
            else if (readTarget(modifiers, channel) == m_targetValue)
                writeTarget(modifiers, channel, m_control->defaultValue(), AccessorWrite::Set);
        } else {
            // Without a target value the control follows the button: maximum while pressed,
            // minimum when released.
            writeTarget(modifiers, channel, in.n > 0.0f ? hi : lo, AccessorWrite::Set);
        }
        break;
    case InteractionDirect:
        directMode(modifiers, channel, in, deadZone);
        break;
    case InteractionRelative:
        relativeMode(modifiers, channel, in);
        break;
    case InteractionInc:
        stepMode(modifiers, channel, in, 1);
        break;
    case InteractionDec:
        stepMode(modifiers, channel, in, -1);
        break;
    case InteractionReset:
        if (in.n != 0.0f) resetTarget(channel);
        break;
    default:
        break;
    }
    // Must come after the mode has run, because relativeMode takes its delta from the old last
    // value.
    m_lastValue = in.value;
    // Controls that must return to their default when the element goes
    // quiet (a jog that stops sending) are released by the device's timer.
    if (m_control->releaseFlag() &&
        (m_type == AccessorEncoder || (m_type == AccessorFader && m_mode == int32_t(InteractionRelative))))
        m_countdown = 2;
}

void ControlAccessorBase::directMode(ControlValueCell* modifiers, int32_t channel, const Input& in, bool deadZone)
{
    const bool speed = m_type == AccessorSpeed;
    // Speed values are written as they arrive, not as a position in the range.
    // speedBeforeTargetValue decides whether they also win over a target value that has been set.
    if (speed && speedBeforeTargetValue()) {
        writeTarget(modifiers, channel, ControlValue::fromFloat(in.value), AccessorWrite::Set);
        return;
    }
    // With a target value the element acts like a button that selects it: each nonzero position
    // writes the target, and the return to 0 changes nothing.
    if (m_hasTargetValue) {
        if (in.n != 0.0f) writeTarget(modifiers, channel, m_targetValue, AccessorWrite::Set);
        return;
    }
    if (speed) {
        writeTarget(modifiers, channel, ControlValue::fromFloat(in.value), AccessorWrite::Set);
        return;
    }
    float n = in.n;
    float p = in.p;
    if (deadZone) {
        n = applyDeadZone(n);
        p = applyDeadZone(p);
    }
    if (m_control->kind() == 5) n = 0.5f;
    if (m_type == AccessorEncoder) {
        // interact has already turned n into 1 - n. This undoes that and flips the sign, so an
        // inverted encoder moves the other way from the centre.
        if (m_invert) n = -(1.0f - n);
        const float s = sensitivityFactor();
        if (m_control->minValue().type == ControlValue::Float)
            n = signOf(n) * accelerated(n, 4.0f * m_acceleration + 1.0f) * s;
        // The scaled encoder value is an offset from the middle of the range: 0 gives 0.5, and
        // larger offsets stop at the ends.
        n = std::clamp(n + 0.5f, 0.0f, 1.0f);
    }
    if (takeoverEnabled() && m_takeover)
        softTakeover(channel, n, p);
    else
        writeTargetNormalised(channel, n);
}

// A controller whose position differs from the control moves without
// effect until it passes the control's value; from then on it follows.
void ControlAccessorBase::softTakeover(int32_t channel, float n, float p)
{
    const ControlValue lo = m_control->minValue();
    const ControlValue hi = m_control->maxValue();
    // Null modifiers make this read the control itself, which is also what writeTargetPlain writes
    // below. Both ends of the comparison thus refer to the same value.
    const ControlValue current = readTarget(nullptr, channel);
    if (hi.type == ControlValue::Int) {
        if (current.type != ControlValue::Int) return;
        int32_t q = lo.payload.i;
        int32_t previous = lo.payload.i;
        const float r = float(double(hi.payload.i) - double(lo.payload.i));
        // The rounding term is 0.5 / r, which a one-value range (r = 0)
        // cannot have: its only position is the minimum.
        if (r != 0.0f) {
            const float bias = 0.5f / r + float(lo.payload.i);
            // If either position cannot be converted there is nothing sound to compare, and the
            // control stays as it is.
            if (!toIntSaturating(double(r * n + bias), q) || !toIntSaturating(double(r * p + bias), previous)) return;
        }
        const int32_t cur = current.payload.i;
        // The control is taken over when its value lies between the last two positions, in either
        // direction: moving from 3 to 6 catches a control at 5 and sets it to 6, while one at 8
        // stays. After that the control equals the last position, so the next move catches it
        // again.
        if ((previous <= cur && cur <= q) || (q <= cur && cur <= previous))
            writeTargetPlain(channel, ControlValue::fromInt(q));
    } else if (hi.type == ControlValue::Float) {
        if (current.type != ControlValue::Float) return;
        const float range = hi.payload.f - lo.payload.f;
        const float nowAt = range * n + lo.payload.f;
        const float before = range * p + lo.payload.f;
        // Both ends are widened by half the move, so rounding in the stored value does not break
        // the contact. On a range of 0 to 1, a move from 0.4 to 0.6 catches values from 0.3 to
        // 0.7.
        const float h = std::fabs(nowAt - before) * 0.5f;
        const float cur = current.payload.f;
        if ((cur <= nowAt + h && cur >= before - h) || (cur >= nowAt - h && cur <= before + h))
            writeTargetPlain(channel, ControlValue::fromFloat(nowAt));
    }
}

void ControlAccessorBase::relativeMode(ControlValueCell* modifiers, int32_t channel, const Input& in)
{
    float delta = 0.0f;
    if (m_type == AccessorFader) {
        // A jump of more than three quarters of the range is a step across
        // the end of the range.
        delta = in.value - m_lastValue;
        // In a range of 0 to 127 a move from 126 to 2 gives -124, below -95.25, and becomes +3. An
        // endless knob thus keeps its direction across the end.
        if (delta < -(0.75f * in.span)) delta += in.span;
        if (delta > 0.75f * in.span) delta -= in.span;
    } else if (m_type == AccessorEncoder) {
        // decodeInput has already turned an encoder's value into signed steps, so no difference to
        // the last input is needed.
        delta = in.value;
    }
    if (m_invert) delta = -delta;
    const float s = sensitivityFactor();
    const float e = 4.0f * m_acceleration + 1.0f;
    const ControlValue lo = m_control->minValue();
    const ControlValue hi = m_control->maxValue();
    const ControlValue current = readTarget(modifiers, channel);
    if (lo.type == ControlValue::Float) {
        // For floats the move becomes a fraction of the element's range and then of the control's.
        // With sensitivity 5 and no acceleration, a tenth of the element's travel moves the
        // control by a tenth of its range.
        const float d = delta * in.inverse;
        const float moved = float(current.toDouble()) +
                            (hi.payload.f - lo.payload.f) * signOf(d) * accelerated(d, e) * s;
        writeTarget(modifiers, channel, ControlValue::fromFloat(moved), AccessorWrite::Clamped);
    } else if (lo.type == ControlValue::Int) {
        // Integer steps: the fraction is carried to the next input.
        const float x = signOf(delta) * accelerated(delta, e) * s + m_residual;
        int32_t k = 0;
        if (!toIntSaturating(double(std::round(x)), k)) return;
        // Slow moves would otherwise be rounded away. Two inputs of 0.4 give first k = 0 with 0.4
        // left over, then 0.8, so k = 1 with -0.2 left over.
        m_residual = x - float(k);
        int32_t moved = 0;
        // The sum is formed in double and saturated, since a large step near the limits of int32
        // would overflow. The write below brings the result into the control's range.
        toIntSaturating(double(current.toInt()) + double(k), moved);
        writeTarget(modifiers, channel, ControlValue::fromInt(moved),
                    m_control->kind() == 6 ? AccessorWrite::Wrapped : AccessorWrite::Clamped);
    }
}

void ControlAccessorBase::stepMode(ControlValueCell* modifiers, int32_t channel, const Input& in, int32_t direction)
{
    const ControlKind kind = m_control->kind();
    // A position of 0 is the release. Steps are made on the press, so most kinds have nothing to
    // do here.
    if (in.n == 0.0f) {
        // Release: one-shot controls return to their default.
        if (kind == 5) resetTarget(channel);
        return;
    }
    // Continuous kinds move by the step size and stop at the ends of the range. For kind 5 the
    // step lasts as long as the press, because the release above resets it.
    if (kind == 4 || kind == 8 || kind == 5) {
        ControlValue v = readTarget(modifiers, channel);
        if (direction > 0)
            v += m_stepSize;
        else
            v -= m_stepSize;
        writeTarget(modifiers, channel, v, AccessorWrite::Clamped);
        return;
    }
    // The remaining kinds have no neighbouring values to step through, so Inc and Dec have no
    // effect on them.
    if (kind != 3 && kind != 6) return;
    const int32_t lo = m_control->minValue().toInt();
    const int32_t hi = m_control->maxValue().toInt();
    const int32_t start = readTarget(modifiers, channel).toInt();
    // Both directions share one loop: going down simply swaps the end where it stops and the end
    // where it continues.
    const int32_t end = direction > 0 ? hi : lo;
    const int32_t wrapTo = direction > 0 ? lo : hi;
    int32_t i = start;
    // Every value of the range is visited at most once.
    const int64_t visits = int64_t(hi) - int64_t(lo) + 2;
    // Excluded values are stepped over. On a ring of 0 to 3 at 3, Inc goes to 0, and on to 1 if 0
    // is excluded. The count is kept in 64 bits because hi - lo may not fit an int.
    for (int64_t visit = 0; visit < visits; ++visit) {
        const bool atEnd = direction > 0 ? i >= end : i <= end;
        if (atEnd) {
            if (kind == 3) break; // a list stops at its end
            i = wrapTo;           // a ring goes round
        } else {
            i += direction;
        }
        // Coming back to the start means that a ring has no other permitted value, and the control
        // then keeps its value. A list with nothing permitted ahead ends on an excluded value,
        // which Control::setValue refuses.
        if (i == start || targetAllows(i, channel)) break;
    }
    writeTarget(modifiers, channel, ControlValue::fromInt(i),
                kind == 6 ? AccessorWrite::Wrapped : AccessorWrite::Clamped);
}

// ---- output -------------------------------------------------------------------------------

bool ControlAccessorBase::outputFor(const ControlValue& current, bool changed, ControlValue& out)
{
    switch (m_control->kind()) {
    case 0:
    case 3:
    case 4:
    case 6:
    case 8: {
        const float lo = float(m_sourceRangeLow.toDouble());
        const float hi = float(m_sourceRangeHigh.toDouble());
        const float cur = float(current.toDouble());
        const float span = hi - lo;
        float x;
        // A source range of one value (as a mapping file may give) has no
        // position to blend: it shows on or off like an unblended range.
        if (m_outputBlend && span != 0.0f)
            x = (cur - lo) / span;
        else
            x = (lo <= cur && cur <= hi) ? 1.0f : 0.0f;
        // NaN is handled first because std::clamp would pass it through. Values outside the source
        // range are held at its ends.
        x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
        if (m_outputInvert) x = 1.0f - x;
        // With low 0 and high 127, a position of 0.5 gives 63.5; the result stays a float and is
        // not rounded here.
        out = ControlValue::fromFloat(float(m_outputLow) + float(m_outputHigh - m_outputLow) * x);
        return true;
    }
    case 1:
        // A trigger flashes: high until the device's timer counts down.
        if (changed) m_countdown = 5;
        // While the countdown runs the level stays high even if no new change is reported, so a
        // short trigger remains visible.
        out = ControlValue::fromFloat(float(m_countdown != 0 ? m_outputHigh : m_outputLow));
        return true;
    default: {
        bool on = (current.type == ControlValue::Int && current.payload.i != 0) ||
                  (current.type == ControlValue::Float && current.payload.f != 0.0f);
        // Inversion acts on the on or off state before a level is chosen, so the low and high
        // levels themselves stay as configured.
        if (m_outputInvert) on = !on;
        out = ControlValue::fromFloat(float(on ? m_outputHigh : m_outputLow));
        return true;
    }
    }
}

// ---- text ------------------------------------------------------------------------------------

void ControlAccessorBase::describeCondition(int32_t index, Hcy::GP::String& text) const
{
    text.clear();
    if (index < 0 || index > 1) return;
    const AccessorCondition& c = m_conditions[size_t(index)];
    // Modifiers are numbered from 1 in the text, and their channel is left out: the first modifier
    // with value 3 reads "M1=3".
    if (isModifierId(c.controlId)) {
        text = formatText(u"M%1%=%2%", numberText(c.controlId - kFirstModifierId + 1), numberText(c.value));
        return;
    }
    const Control* control = c.controlId > 0 && m_controlTable ? m_controlTable->control(c.controlId) : nullptr;
    // The text was cleared at the start, so an unset or unknown condition reads as empty.
    if (!control) return;
    Hcy::GP::String channel;
    if (c.channel == kDeviceTarget)
        deviceTargetLabel(channel);
    else
        channel = control->channelName(c.channel);
    // The channel and the value are put into words by the control itself. For an on/off control
    // with its built-in names, channel 0 with value 1 reads as the control's name followed by
    // ".Deck A=on".
    text = formatText(u"%1%.%2%=%3%", control->name(), channel, control->labelText(c.value));
}

void ControlAccessorBase::resolutionText(Hcy::GP::String& text) const
{
    text.clear();
    resolutionLabel(resolutionPreset(), text);
}

void ControlAccessorBase::typeText(Hcy::GP::String& text) const
{
    text.clear();
    typeLabel(m_type, text);
}

void ControlAccessorBase::interactionModeText(Hcy::GP::String& text) const
{
    text.clear();
    interactionModeLabel(m_mode, text);
}

// This and the label functions below append to the text and do not replace it, so a caller that
// wants the label alone has to clear the text first.
void deviceTargetLabel(Hcy::GP::String& text) { text += u"Device Target"; }

void resolutionLabel(int32_t key, Hcy::GP::String& text)
{
    // Preset keys run from 0 down to -5, so the negated key is the index: -3 gives "Default".
    static const char16_t* const labels[] = {u"Custom", u"Min", u"Fine", u"Default", u"Coarse", u"Switch"};
    text += key <= 0 && key >= -5 ? labels[-key] : u"???";
}

void typeLabel(int32_t type, Hcy::GP::String& text)
{
    switch (type) {
    case AccessorButton: text += u"Button"; break;
    case AccessorFader: text += u"Fader / Knob"; break;
    case AccessorEncoder: text += u"Encoder"; break;
    case AccessorSpeed: text += u"Speed"; break;
    case AccessorLED: text += u"LED"; break;
    default: text += u"???"; break;
    }
}

void interactionModeLabel(int32_t mode, Hcy::GP::String& text)
{
    static const char16_t* const labels[] = {u"Trigger", u"Toggle", u"Hold",  u"Direct", u"Relative",
                                             u"Inc",     u"Dec",    u"Reset", u"Output"};
    text += mode >= 0 && mode <= 8 ? labels[mode] : u"???";
}

void assignmentLabel(int32_t deckSetting, Hcy::GP::String& text)
{
    // Uses the same numbering as resolveAssignment: 0 is the focused deck and 1 to 4 are decks A
    // to D.
    static const char16_t* const labels[] = {u"Focus", u"Deck A", u"Deck B", u"Deck C", u"Deck D"};
    text += deckSetting >= 0 && deckSetting <= 4 ? labels[deckSetting] : u"???";
}

// ---- defaults ------------------------------------------------------------------------------

bool defaultAccessorType(const ControlInterface& control, int32_t isOutput, int32_t& type)
{
    switch (control.kind()) {
    case 0:
        // Controls of kind 0 can only be shown, so they get an LED even when an input is asked
        // for.
        type = AccessorLED;
        return true;
    case 1:
    case 2:
    case 7:
        type = isOutput == 0 ? AccessorButton : AccessorLED;
        return true;
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        type = isOutput == 0 ? AccessorFader : AccessorLED;
        return true;
    default:
        // An unknown kind leaves the caller's type untouched, which the base constructor relies on
        // to keep its initial type.
        return false;
    }
}

bool defaultInteractionMode(const ControlInterface& control, int32_t isOutput, int32_t type, int32_t& mode)
{
    // Each mode has a flag bit on the control that permits it. Numbers from 32 up have no bit in a
    // 32-bit mask and count as allowed.
    auto allowed = [&control](int32_t m) { return m >= 32 || control.testFlag(uint32_t(m)); };
    if (isOutput == 1) {
        // An output has one possible pairing, an LED with the Output mode; other types get no
        // default.
        if (type != AccessorLED) return false;
        mode = InteractionOutput;
        return true;
    }
    if (isOutput != 0) return false;
    const bool button = type == AccessorButton;
    const bool led = type == AccessorLED;
    switch (control.kind()) {
    case 0:
        if (!led) return false;
        mode = InteractionOutput;
        return true;
    case 1:
        if (!button && !led) return false;
        mode = InteractionTrigger;
        return true;
    case 2:
        if (!button && !led) return false;
        // Hold is preferred where the control permits it, and Toggle is the fallback without a
        // further test.
        mode = allowed(InteractionHold) ? InteractionHold : InteractionToggle;
        return true;
    case 7:
        if (!button && !led) return false;
        mode = InteractionHold;
        return true;
    case 3:
    case 6:
        if (button || led) {
            int32_t m = InteractionDirect;
            // A button on a list first tries Inc, then Direct. If the choice is not permitted,
            // Hold follows and finally Reset, which is taken without a test so that there is a
            // result in any case.
            if (button && allowed(InteractionInc)) m = InteractionInc;
            if (!allowed(m)) m = allowed(InteractionHold) ? int32_t(InteractionHold) : int32_t(InteractionReset);
            mode = m;
            return true;
        }
        if (type == AccessorFader) {
            // A fader can select a list entry by its position; where the control forbids that, it
            // moves relative to the present entry.
            mode = allowed(InteractionDirect) ? InteractionDirect : InteractionRelative;
            return true;
        }
        if (type == AccessorEncoder) {
            mode = InteractionRelative;
            return true;
        }
        return false;
    case 4:
    case 5:
    case 8:
        if (button || led || type == AccessorFader || type == AccessorSpeed) {
            mode = InteractionDirect;
            return true;
        }
        if (type == AccessorEncoder) {
            // An encoder has no fixed position to translate into a value, so its default is to
            // move from where the control stands.
            mode = InteractionRelative;
            return true;
        }
        return false;
    default:
        return false;
    }
}

int32_t resolveAssignment(int32_t assignment, int32_t deckSetting)
{
    if (assignment != ControlAccessorBase::kDeviceTarget) return assignment;
    // Setting 0 follows the focus and settings 1 to 4 name a deck, so setting 2 gives channel 1.
    // Other settings give -1, which the caller has to check or clamp before using it as a channel.
    if (deckSetting == 0) return focusedDeckIndex();
    if (deckSetting >= 1 && deckSetting <= 4) return deckSetting - 1;
    return -1;
}

void setTakeoverEnabled(bool on) { g_takeoverEnabled.store(on, std::memory_order_relaxed); }

bool takeoverEnabled() { return g_takeoverEnabled.load(std::memory_order_relaxed); }

// ---- auto-repeat -----------------------------------------------------------------------------

namespace {

// The list does not own its accessors. The lock guards the list, while the accumulator is used
// without it, by the tick and by initAutoRepeat.
struct AutoRepeatRegistry {
    std::atomic<bool> initialised{false};
    Hcy::GP::CriticalSection lock{false};
    std::vector<ControlAccessorBase*> accessors;
    float accumulator = 0.0f;
};

AutoRepeatRegistry& autoRepeatRegistry()
{
    // Created on first use, so the registry exists no matter in which order other static objects
    // are built.
    static AutoRepeatRegistry registry;
    return registry;
}

} // namespace

void initAutoRepeat()
{
    AutoRepeatRegistry& r = autoRepeatRegistry();
    r.lock.init();
    r.accumulator = 0.0f;
    // Set last and with release: a thread that reads true also finds the lock ready for use.
    // Registrations before this point are dropped.
    r.initialised.store(true, std::memory_order_release);
}

void exitAutoRepeat()
{
    AutoRepeatRegistry& r = autoRepeatRegistry();
    // The exchange lets one call do the clean-up and turns a repeated one into a no-op. With the
    // flag already down, new registrations return before they reach the list.
    if (!r.initialised.exchange(false, std::memory_order_acq_rel)) return;
    Hcy::GP::CriticalSectionGuard hold(r.lock);
    r.accessors.clear();
}

void registerAutoRepeat(ControlAccessorBase* accessor)
{
    AutoRepeatRegistry& r = autoRepeatRegistry();
    if (!r.initialised.load(std::memory_order_acquire)) return;
    Hcy::GP::CriticalSectionGuard hold(r.lock);
    // An accessor is listed once at most; a second entry would make it repeat twice per step.
    if (std::find(r.accessors.begin(), r.accessors.end(), accessor) == r.accessors.end())
        r.accessors.push_back(accessor);
}

void unregisterAutoRepeat(ControlAccessorBase* accessor)
{
    AutoRepeatRegistry& r = autoRepeatRegistry();
    // After exitAutoRepeat the list is already empty, so an accessor destroyed later has nothing
    // to remove and must not need the lock.
    if (!r.initialised.load(std::memory_order_acquire)) return;
    Hcy::GP::CriticalSectionGuard hold(r.lock);
    auto it = std::find(r.accessors.begin(), r.accessors.end(), accessor);
    if (it != r.accessors.end()) r.accessors.erase(it);
}

void tickAutoRepeat(float elapsed)
{
    // This runs on every tick, before the checks below can return, so it depends neither on the
    // registry nor on the 100-unit steps.
    flushControlValueChecks();
    AutoRepeatRegistry& r = autoRepeatRegistry();
    if (!r.initialised.load(std::memory_order_acquire)) return;
    r.accumulator += elapsed;
    if (r.accumulator <= 100.0f) return;
    // Subtracting keeps the remainder, so the average rate is right for any tick length: ticks of
    // 40 reach 120, make one step and leave 20. One tick makes one step at most, and a long pause
    // is caught up over the following ticks.
    r.accumulator -= 100.0f;
    // The tick never waits: a busy list skips this step (its 100 are spent).
    if (!r.lock.tryEnter()) return;
    // The lock is held for the whole loop, so another thread that registers or unregisters an
    // accessor waits and the list does not change underneath it.
    for (ControlAccessorBase* accessor : r.accessors) accessor->autoRepeatTick();
    r.lock.leave();
}

// ---- ControlAccessor -------------------------------------------------------------------------

ControlAccessor::ControlAccessor(int32_t isOutput, Control* control, int32_t serial)
    : ControlAccessorBase(control, isOutput, serial), m_boundControl(control)
{
}

ControlAccessor::ControlAccessor(const ControlAccessor& other, int32_t serial)
    : ControlAccessorBase(other, serial), m_boundControl(other.m_boundControl)
{
    // The base copy does not know the channel, so it is taken over here, through the setter with
    // its range check.
    setAssignment(other.m_assignment);
}

bool ControlAccessor::controlIsModifier() const { return isModifierId(m_boundControl->id()); }

ControlValue ControlAccessor::boundValue() const { return m_boundControl->currentValue(m_assignment); }

void ControlAccessor::releaseValue(int32_t deckSetting)
{
    // Marked as changed, so callbacks and displays follow the release. If no deck resolves the
    // assignment the channel is -1, which Control::setValue refuses.
    m_boundControl->resetToDefault(resolveAssignment(m_assignment, deckSetting), true);
}

bool ControlAccessor::setAssignment(int32_t assignment)
{
    // Channels come from mapping files: anything but a channel of the
    // control or the device target is refused.
    if (assignment < kDeviceTarget || assignment >= int32_t(m_boundControl->channelCount())) return false;
    m_assignment = assignment;
    return true;
}

void ControlAccessor::assignmentText(Hcy::GP::String& text) const
{
    text.clear();
    if (m_assignment == kDeviceTarget)
        deviceTargetLabel(text);
    else
        text = m_boundControl->channelName(m_assignment);
}

ControlValue ControlAccessor::sourceValue(const ControlValueCell* modifiers, int32_t channel) const
{
    // A modifier has a cell per device context beside the control's own value. When the caller
    // passes the cells they take precedence, so a device sees its own modifiers.
    if (modifiers && controlIsModifier()) return modifiers[m_boundControl->id() - kFirstModifierId].load();
    return m_boundControl->currentValue(channel);
}

int32_t ControlAccessor::resolvedChannel() const
{
    const uint32_t last = m_boundControl->channelCount() - 1;
    // As an unsigned number an unresolved -1 becomes very large, so one comparison catches it
    // together with channels that are too high; both end on the last channel.
    const uint32_t channel = uint32_t(resolveAssignment(m_assignment, savedDeckSetting()));
    return int32_t(channel > last ? last : channel);
}

void ControlAccessor::applyValue(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how)
{
    if (modifiers && controlIsModifier()) {
        // One whole store: the audio thread's scratch step and the GUI's
        // output step read the modifiers while an input thread writes them.
        modifiers[m_boundControl->id() - kFirstModifierId].store(
            how == AccessorWrite::Clamped ? ControlValue::fromInt(std::clamp(value.toInt(), 0, 7)) : value);
    }
    // Asked after the modifier cell has been written: an override that takes the value keeps it
    // from the control but not from the device's own cell.
    if (interceptValue(value)) return;
    switch (how) {
    case AccessorWrite::Set: m_boundControl->setValue(channel, value, true); break;
    case AccessorWrite::Clamped: m_boundControl->setValueClamped(channel, value); break;
    case AccessorWrite::Wrapped: m_boundControl->setValueWrapped(channel, value); break;
    }
}

// The device's input thread: no allocation, no lock.
bool ControlAccessor::applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh,
                                       int32_t deckSetting, int32_t valueMode, bool deadZone)
{
    Input in;
    // An input that cannot be decoded ends here without a trace: neither the control nor the last
    // value changes.
    if (!decodeInput(value, rangeLow, rangeHigh, valueMode, in)) return false;
    const int32_t last = int32_t(m_boundControl->channelCount()) - 1;
    // Unlike resolvedChannel, an unresolved -1 lands on channel 0 here; a channel that is too high
    // is held at the last one.
    const int32_t channel = std::clamp(resolveAssignment(m_assignment, deckSetting), 0, last);
    if (!m_boundControl->channelEnabled(channel)) {
        // A disabled channel still follows the element's position, so the first input after it is
        // enabled does not count as one large jump.
        setLastValue(in.value);
        return false;
    }
    interact(modifiers, channel, in, deadZone);
    return true;
}

bool ControlAccessor::computeOutput(ControlValueCell* modifiers, int32_t deckSetting, bool force, ControlValue& out)
{
    const int32_t channel = followsFocus() ? resolveAssignment(m_assignment, deckSetting) : m_assignment;
    // No deck resolves the channel: there is nothing to show.
    if (channel < 0 || channel >= int32_t(m_boundControl->channelCount())) return false;
    // The bit is only read here, so whoever runs the output pass has to clear it, or the same
    // change would be computed again.
    const bool changed = m_boundControl->testChanged(channel, ControlChange::Output);
    // Without a change nothing is sent unless the caller forces it, for instance to fill a display
    // from scratch.
    if (!changed && !force) return false;
    if (!modifierConditionsMatch(modifiers) || !active()) return false;
    // changed is passed on separately from force, so that a forced refresh does not make a trigger
    // flash.
    return outputFor(sourceValue(modifiers, channel), changed, out);
}

ControlValue ControlAccessor::readTarget(const ControlValueCell* modifiers, int32_t channel) const
{
    return sourceValue(modifiers, channel);
}

void ControlAccessor::writeTarget(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how)
{
    applyValue(modifiers, channel, value, how);
}

void ControlAccessor::writeTargetPlain(int32_t channel, const ControlValue& value)
{
    // Goes straight to the control, past the modifier cells and interceptValue. softTakeover
    // relies on this, as it compared against the control's own value.
    m_boundControl->setValue(channel, value, true);
}

// Like writeTargetPlain this bypasses applyValue, so Direct moves without a target value do not
// reach the modifier cells.
void ControlAccessor::writeTargetNormalised(int32_t channel, float n) { m_boundControl->setValueNormalised(channel, n); }

void ControlAccessor::resetTarget(int32_t channel) { m_boundControl->resetToDefault(channel, true); }

bool ControlAccessor::targetAllows(int32_t key, int32_t channel) const
{
    // stepMode asks this before it writes, so that Inc and Dec pass over values which the control
    // would refuse.
    return m_boundControl->isValueAllowed(ControlValue::fromInt(key), channel);
}
