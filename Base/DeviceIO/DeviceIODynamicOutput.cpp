/*
 * Keeps controller LEDs at steady values or in two-phase blink patterns and passes what they show
 * to a send callback. A value with a mode number enters at onOutput, which either stores it in the
 * element's output or resets that output and puts it in the running set; tick counts the running
 * outputs down and sends those that took a step. Outputs change only stored LED values, which
 * collectOutputs copies into a list for sending. The manager owns the outputs, and the running set
 * holds bare pointers to them. Register outputs and modes first: a value with an unknown mode is
 * dropped.
 */
#include "Base/DeviceIO/DeviceIODynamicOutput.h"

#include "Base/DeviceIO/DeviceIOControl.h"

#include <algorithm>
#include <utility>

using Hcy::GP::CriticalSectionGuard;

namespace {
ControlValue noValue() { return ControlValue(); }

// Field by field: a whole-record copy through the stack stalled on the
// partly written value (a third of the LED tick's time).
void appendValue(std::vector<DeviceIOLedValue>& list, const DeviceIOLED& led)
{
    DeviceIOLedValue& v = list.emplace_back();
    const ControlValue& value = led.value();
    v.control = led.control();
    v.value.type = value.type;
    v.value.payload = value.payload;
    v.value.flag = value.flag;
}
} // namespace

// ---- LEDs ----------------------------------------------------------------------------------

DeviceIOLED::DeviceIOLED(DeviceIOControl* control) : m_control(control), m_value(minimum()) {}

// Without an element both ends of the range are the integer 0, so on and off give the same value.
// The constructor can already call this because m_control is declared before m_value and is
// therefore set first.
ControlValue DeviceIOLED::minimum() const { return m_control ? m_control->rangeLow : ControlValue::fromInt(0); }
ControlValue DeviceIOLED::maximum() const { return m_control ? m_control->rangeHigh : ControlValue::fromInt(0); }

void DeviceIOLED::setOn(bool on) { m_value = on ? maximum() : minimum(); }

DeviceIOLEDMultiColor::DeviceIOLEDMultiColor(const DeviceIOLED& colour0, const DeviceIOLED& colour1)
{
    m_leds.push_back(colour0);
    m_leds.push_back(colour1);
}

// Changes stored values only; nothing reaches the device until collectOutputs has copied them and
// the manager has sent the list.
void DeviceIOLEDMultiColor::showColor(int32_t colour, const ControlValue& value)
{
    // The colour comes from a mode number or a model's mode: one outside the
    // LED's colours shows nothing (all off) rather than indexing past them.
    for (size_t i = 0; i < m_leds.size(); ++i) {
        if (colour >= 0 && size_t(colour) == i)
            m_leds[i].setValue(value);
        else
            m_leds[i].setOn(false);
    }
}

void DeviceIOLEDMultiColor::allOff()
{
    for (DeviceIOLED& led : m_leds) led.setOn(false);
}

// ---- modes ---------------------------------------------------------------------------------

DeviceIODynamicOutputMode::DeviceIODynamicOutputMode(int32_t kind, int32_t id, int32_t period,
                                                     const DeviceIOLedModeValues& values)
    : m_kind(kind), m_id(id), m_period(period < 1 ? 1 : period)
{
    // The values are kept only when the kind matches this overload. The kind itself is stored as
    // given, so addMode can still turn the mode away by comparing kinds.
    if (kind == PlainLED) {
        m_led = values;
    } else {
        m_led.first = noValue();
        m_led.second = noValue();
    }
}

DeviceIODynamicOutputMode::DeviceIODynamicOutputMode(int32_t kind, int32_t id, int32_t period,
                                                     const DeviceIOMultiColorModeValues& values)
    : m_kind(kind), m_id(id), m_period(period < 1 ? 1 : period)
{
    // For another kind m_multi keeps its defaults, which name colour 0 twice. Such a record would
    // pass canShow, so only the kind test in addMode keeps it out.
    if (kind == MultiColorLED) m_multi = values;
}

// ---- outputs -------------------------------------------------------------------------------

bool DeviceIODynamicOutputBase::addMode(const DeviceIODynamicOutputMode& mode)
{
    const int32_t id = mode.id();
    if (id == -1) return false;
    if (id < 0 && isDirectModeId(id)) return false;
    // The first mode registered under an id stays. The default modes are added before the output
    // is reachable through the manager, so a later mode with id 0 is refused by every output.
    if (id >= 0 && findMode(id)) return false;
    if (mode.kind() != kind() || !canShow(mode)) return false;
    // This may move the stored modes, so a pointer from findMode does not outlive the next
    // addMode. A running pattern is not disturbed, because selectMode copied the values it needs.
    m_modes.push_back(mode);
    return true;
}

const DeviceIODynamicOutputMode* DeviceIODynamicOutputBase::findMode(int32_t id) const
{
    for (const DeviceIODynamicOutputMode& mode : m_modes)
        if (mode.id() == id) return &mode;
    return nullptr;
}

bool DeviceIODynamicOutputBase::acceptsMode(int32_t id) const
{
    if (id >= 0) return findMode(id) != nullptr;
    if (id == -1) return true;
    return isDirectModeId(id);
}

// Leaves the countdown and the phase as they are: reset prepares them beforehand, and syncWith may
// replace them afterwards.
void DeviceIODynamicOutputBase::selectMode(int32_t id)
{
    const DeviceIODynamicOutputMode* mode = findMode(id);
    if (!mode || mode->kind() == DeviceIODynamicOutputMode::None) return;
    m_currentMode = id;
    m_period = mode->period();
    loadModeValues(*mode);
    showPhase();
}

// The period and the loaded values stay. With the mode at -1, step returns at once, so an output
// may be reset while it is still in the running set.
void DeviceIODynamicOutputBase::reset()
{
    m_countdown = m_period;
    m_currentMode = -1;
    switchOff();
    m_phase = 0;
}

bool DeviceIODynamicOutputBase::step()
{
    if (m_currentMode < 0) return false;
    // The count is at least 1 between ticks because every period is clamped to 1 or more. Starting
    // from 0 it would turn negative and miss the test for 0.
    if (--m_countdown != 0) return false;
    m_countdown = m_period;
    // Shown before the increment, so m_phase names the phase that the next step will show, not the
    // one now lit. The phase runs 0, 1, 0, 1, with one change every m_period ticks.
    showPhase();
    ++m_phase;
    if (isPastLastPhase()) m_phase = 0;
    return true;
}

// Copies no period, so the caller has to compare periods first. If the other output has 3 ticks
// left and phase 1 next, this one also steps in 3 ticks and then shows its own second value.
void DeviceIODynamicOutputBase::syncWith(const DeviceIODynamicOutputBase& other)
{
    m_countdown = other.m_countdown;
    m_phase = other.m_phase;
}

DeviceIODynamicOutputLED::DeviceIODynamicOutputLED(const DeviceIOLED& led) : m_led(led)
{
    m_values.first = noValue();
    m_values.second = noValue();
}

void DeviceIODynamicOutputLED::collectOutputs(std::vector<DeviceIOLedValue>& list) const
{
    appendValue(list, m_led);
}

void DeviceIODynamicOutputLED::addDefaultModes(int32_t period)
{
    DeviceIOLedModeValues values;
    values.first = m_led.maximum();
    values.second = m_led.minimum();
    addMode(DeviceIODynamicOutputMode(DeviceIODynamicOutputMode::PlainLED, 0, period, values));
}

void DeviceIODynamicOutputLED::showPhase()
{
    if (m_values.type != 0) return;
    m_led.setValue(m_phase == 0 ? m_values.first : m_values.second);
}

DeviceIODynamicOutputLEDMultiColor::DeviceIODynamicOutputLEDMultiColor(const DeviceIOLEDMultiColor& leds)
    : m_leds(leds)
{
    m_values.first = noValue();
    m_values.second = noValue();
}

void DeviceIODynamicOutputLEDMultiColor::collectOutputs(std::vector<DeviceIOLedValue>& list) const
{
    for (size_t i = 0; i < m_leds.colorCount(); ++i) appendValue(list, m_leds.led(i));
}

void DeviceIODynamicOutputLEDMultiColor::addDefaultModes(int32_t period)
{
    // Reads the LED list by unchecked index, so a colour must exist before a mode with it is
    // added. Colours 0 and 1 do, since the multi-colour LED is built from two; colour 2 needs the
    // count test below.
    auto add = [&](int32_t id, int32_t c1, bool on1, int32_t c2, bool on2) {
        DeviceIOMultiColorModeValues v;
        v.firstColor = c1;
        v.first = on1 ? m_leds.led(size_t(c1)).maximum() : m_leds.led(size_t(c1)).minimum();
        v.secondColor = c2;
        v.second = on2 ? m_leds.led(size_t(c2)).maximum() : m_leds.led(size_t(c2)).minimum();
        addMode(DeviceIODynamicOutputMode(DeviceIODynamicOutputMode::MultiColorLED, id, period, v));
    };
    add(0, 0, true, 0, false);
    add(1, 1, true, 1, false);
    add(3, 0, true, 1, true);
    if (m_leds.colorCount() >= 3) {
        add(2, 2, true, 2, false);
        add(4, 0, true, 2, true);
        add(5, 1, true, 2, true);
    }
}

void DeviceIODynamicOutputLEDMultiColor::showPhase()
{
    if (m_values.type != 0) return;
    if (m_phase == 0)
        m_leds.showColor(m_values.firstColor, m_values.first);
    else
        m_leds.showColor(m_values.secondColor, m_values.second);
}

// Other ids change nothing. On a two-colour LED -3 is still accepted, and as there is no colour 2
// it puts both colours at their minimum.
void DeviceIODynamicOutputLEDMultiColor::applyValue(int32_t id, const ControlValue& value)
{
    if (id == -1)
        m_leds.showColor(0, value);
    else if (id == -2)
        m_leds.showColor(1, value);
    else if (id == -3)
        m_leds.showColor(2, value);
}

bool DeviceIODynamicOutputLEDMultiColor::canShow(const DeviceIODynamicOutputMode& mode) const
{
    const DeviceIOMultiColorModeValues& v = mode.multiColorValues();
    // Signed and wider than a colour number, so a negative colour compares as negative instead of
    // turning into a large unsigned one.
    const int64_t colours = int64_t(m_leds.colorCount());
    return v.firstColor >= 0 && v.firstColor < colours && v.secondColor >= 0 && v.secondColor < colours;
}

// ---- manager -------------------------------------------------------------------------------

DeviceIODynamicOutputManager::DeviceIODynamicOutputManager(int32_t defaultPeriod)
    : m_lock(true), m_defaultPeriod(defaultPeriod < 1 ? 1 : defaultPeriod)
{
    m_sendList.reserve(8);
}

DeviceIODynamicOutputManager::~DeviceIODynamicOutputManager()
{
    // The running set goes first because its pointers refer to objects that m_outputs owns.
    m_running.clear();
    m_outputs.clear();
    m_send = nullptr;
}

void DeviceIODynamicOutputManager::addLED(DeviceIOControl* control)
{
    if (!control || m_outputs.count(control)) return;
    auto output = std::make_unique<DeviceIODynamicOutputLED>(DeviceIOLED(control));
    output->addDefaultModes(m_defaultPeriod);
    m_outputs.emplace(control, std::move(output));
    reserveRunning();
}

void DeviceIODynamicOutputManager::addMultiColorLED(DeviceIOControl* key, const DeviceIOLEDMultiColor& leds)
{
    if (!key || m_outputs.count(key)) return;
    auto output = std::make_unique<DeviceIODynamicOutputLEDMultiColor>(leds);
    output->addDefaultModes(m_defaultPeriod);
    m_outputs.emplace(key, std::move(output));
    reserveRunning();
}

void DeviceIODynamicOutputManager::reserveRunning()
{
    // Growing the vector moves its array, which tick walks under the same lock.
    CriticalSectionGuard hold(m_lock);
    // At least doubles the room, so registering many outputs does not reallocate each time: with
    // room for 4 and a fifth output it reserves 8.
    if (m_running.capacity() < m_outputs.size()) m_running.reserve(std::max<size_t>(m_outputs.size(), 2 * m_running.capacity()));
}

void DeviceIODynamicOutputManager::addMode(const DeviceIODynamicOutputMode& mode)
{
    for (auto& [control, output] : m_outputs)
        if (output->kind() == mode.kind()) output->addMode(mode);
}

DeviceIODynamicOutputBase* DeviceIODynamicOutputManager::findOutput(DeviceIOControl* control) const
{
    auto it = m_outputs.find(control);
    return it == m_outputs.end() ? nullptr : it->second.get();
}

void DeviceIODynamicOutputManager::sendOutputs(const DeviceIODynamicOutputBase& output)
{
    if (!m_send) return;
    // The kept list is taken out while it is in use, so a callback that
    // sends again fills a list of its own instead of this one.
    std::vector<DeviceIOLedValue> list;
    list.swap(m_sendList);
    list.clear();
    output.collectOutputs(list);
    // The list holds copies, so a callback that changes this output does not disturb the loop.
    for (const DeviceIOLedValue& v : list) m_send(v.control, v.value);
    // A nested call may have put back a list of its own meanwhile; the one with more room is kept.
    if (m_sendList.capacity() < list.capacity()) m_sendList.swap(list);
}

void DeviceIODynamicOutputManager::onOutput(DeviceIOControl* control, const ControlValue& value, int32_t mode)
{
    DeviceIODynamicOutputBase* output = findOutput(control);
    if (!output) {
        if (m_send) m_send(control, value);
        return;
    }
    if (!output->acceptsMode(mode)) return;
    if (mode < 0) {
        // A steady value ends the blinking. The output leaves the running set before the value is
        // stored, so that no later tick steps the pattern over it.
        if (isAnimated(output)) {
            stopAnimation(output);
            output->reset();
        }
        output->applyValue(mode, value);
        sendOutputs(*output);
        return;
    }
    // On means different from the element's minimum, not from zero. With a minimum of 0, both 1
    // and 127 start the same pattern, since a blink shows the values of its mode and not this one.
    const bool on = !(value == (control ? control->rangeLow : ControlValue::fromInt(0)));
    // A repeated value must not restart a pattern that is already blinking, or frequent updates
    // would hold it in its first phase.
    if (on && output->currentMode() == mode && isAnimated(output)) return;
    // Reset first, outside the lock: a running output leaves the set only
    // after its reset (stopAnimation below, or startMode keeping it).
    output->reset();
    sendOutputs(*output);
    if (on) {
        startMode(mode, output, true);
        sendOutputs(*output);
    } else {
        stopAnimation(output);
    }
}

void DeviceIODynamicOutputManager::tick()
{
    std::vector<DeviceIOLedValue> list;
    list.swap(m_tickList);
    list.clear();
    {
        CriticalSectionGuard hold(m_lock);
        for (DeviceIODynamicOutputBase* output : m_running)
            if (output->step()) output->collectOutputs(list);
    }
    if (m_send)
        for (const DeviceIOLedValue& v : list) m_send(v.control, v.value);
    // Keep the grown list for the next tick (unless a re-entered tick kept
    // one of its own meanwhile).
    if (m_tickList.capacity() < list.capacity()) m_tickList.swap(list);
}

bool DeviceIODynamicOutputManager::isAnimated(DeviceIODynamicOutputBase* output)
{
    CriticalSectionGuard hold(m_lock);
    return std::binary_search(m_running.begin(), m_running.end(), output);
}

// Only takes the output out of the set; its LEDs keep their last values unless the caller resets
// them. Nothing happens if it was not running.
void DeviceIODynamicOutputManager::stopAnimation(DeviceIODynamicOutputBase* output)
{
    CriticalSectionGuard hold(m_lock);
    auto it = std::lower_bound(m_running.begin(), m_running.end(), output);
    // lower_bound gives the place where the output would stand, which may hold a different one,
    // hence the comparison before erasing.
    if (it != m_running.end() && *it == output) m_running.erase(it);
}

void DeviceIODynamicOutputManager::startMode(int32_t mode, DeviceIODynamicOutputBase* output, bool synchronise)
{
    CriticalSectionGuard hold(m_lock);
    output->selectMode(mode);
    // Comes after selectMode, because samePeriod has to see the period of the new mode. One
    // partner is enough. The first phase is already stored, and the partner's timing applies from
    // the next step on.
    if (synchronise) {
        for (DeviceIODynamicOutputBase* other : m_running) {
            if (other != output && other->samePeriod(*output)) {
                output->syncWith(*other);
                break;
            }
        }
    }
    auto it = std::lower_bound(m_running.begin(), m_running.end(), output);
    // Inserting at this place keeps the order that the binary searches rely on. A second copy of
    // an output would be stepped twice per tick and blink at double speed.
    if (it == m_running.end() || *it != output) m_running.insert(it, output);
}

size_t DeviceIODynamicOutputManager::runningCount()
{
    CriticalSectionGuard hold(m_lock);
    return m_running.size();
}
