/*
 * Lets a mapping entry drive and show one owner's value of a mapped command. setAssignment
 * resolves that value once; input then goes from applyDeviceValue through the base class's
 * decoding and interaction, and deliverValue, reached from writeTarget, sets it. computeOutput
 * goes the other way and turns the current value into one for an output element. With no value
 * bound, reads give a default ControlValue and nothing is set.
 */
#include "Base/Controls/MappedControlAccessor.h"

#include "Base/Controls/MappedControl.h"
#include "libs/gp/BinaryStream.h"

MappedControlAccessor::MappedControlAccessor(MappedControl* command, int32_t isOutput, int32_t serial)
    : ControlAccessorBase(command, isOutput, serial), m_command(command)
{
}

// The copy takes over the value already resolved, so it needs no lookup of its own and drives the
// same owner.
MappedControlAccessor::MappedControlAccessor(const MappedControlAccessor& other, int32_t serial)
    : ControlAccessorBase(other, serial), m_command(other.m_command), m_owner(other.owner()), m_value(other.value())
{
}

bool MappedControlAccessor::setAssignment(Controllable* owner)
{
    MappedControlValue* value = m_command->valueFor(owner);
    // The owner is stored even when the lookup found nothing, so owner() can be set while value()
    // is null; the null also replaces an earlier binding, which ends writes to the old owner.
    m_owner.store(owner, std::memory_order_release);
    m_value.store(value, std::memory_order_release);
    return value != nullptr;
}

ControlValue MappedControlAccessor::boundValue() const
{
    const MappedControlValue* v = value();
    return v ? v->currentValue() : ControlValue{};
}

bool MappedControlAccessor::writeChunk(Hcy::GP::Stream&) const { return true; }

void MappedControlAccessor::writeControlId(Hcy::GP::Stream& stream) const { stream.writeString(m_command->name()); }

// The device's input thread: no allocation, no lock.
bool MappedControlAccessor::applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh,
                                             int32_t, int32_t valueMode, bool deadZone)
{
    Input in;
    if (!decodeInput(value, rangeLow, rangeHigh, valueMode, in)) return false;
    // An owner that is not connected, or has gone, hears nothing.
    const MappedControlValue* v = this->value();
    if (!v || !v->isActive()) return false;
    interact(modifiers, 0, in, deadZone);
    return true;
}

bool MappedControlAccessor::computeOutput(ControlValueCell* modifiers, int32_t, bool force, ControlValue& out)
{
    MappedControlValue* v = value();
    if (!v) return false;
    // force skips only the test for a change; the modifier conditions and the active state must
    // still hold. The Output bit is read here, not cleared.
    const bool changed = v->testChanged(ControlChange::Output);
    if (!changed && !force) return false;
    if (!modifierConditionsMatch(modifiers) || !active()) return false;
    return outputFor(v->currentValue(), changed, out);
}

// The writes use the owner's value resolved when the owner was set, the
// same as the command's set for the owner without its lookup per message.
bool MappedControlAccessor::deliverValue(const ControlValue& value, AccessorWrite how)
{
    // An intercepted value counts as delivered and is not set on the owner, bound or not.
    if (interceptValue(value)) return true;
    MappedControlValue* v = this->value();
    if (!v) return false;
    if (how != AccessorWrite::Wrapped) return v->setValue(value, true, true); // the set clamps
    ControlValue wrapped;
    // A failed wrap leaves the value as it was, since && then skips the set.
    return ControlValue::wrap(value, m_command->minValue(), m_command->maxValue(), wrapped) &&
           v->setValue(wrapped, true, true);
}

ControlValue MappedControlAccessor::readTarget(const ControlValueCell*, int32_t) const { return boundValue(); }

void MappedControlAccessor::writeTarget(ControlValueCell*, int32_t, const ControlValue& value, AccessorWrite how)
{
    deliverValue(value, how);
}

// Goes past interceptValue, unlike writeTarget.
void MappedControlAccessor::writeTargetPlain(int32_t, const ControlValue& value)
{
    if (MappedControlValue* v = this->value()) v->setValue(value, true, true);
}

void MappedControlAccessor::writeTargetNormalised(int32_t, float n)
{
    if (MappedControlValue* v = value()) v->setNormalized(n, true);
}

void MappedControlAccessor::resetTarget(int32_t)
{
    if (MappedControlValue* v = value()) v->resetToDefault(true);
}

// With no value bound every key is refused.
bool MappedControlAccessor::targetAllows(int32_t key, int32_t) const
{
    const MappedControlValue* v = value();
    return v && v->isValueAllowed(key);
}
