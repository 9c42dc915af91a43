#pragma once
// The mapping entry bound to a mapped command: it drives one owner's value
// of the command ("Deck Play" of deck A, "Jog Turn" of deck B) with the
// same settings and interaction modes as an entry on an engine control, and
// shows that value on output elements. The built-in mappings of
// controllers add these; they store no entry chunk of their own.
//
// Threads: as for every accessor (ControlAccessor.h). The owner is set on
// the GUI thread while the device's lock keeps input out; input threads
// read the resolved value.

#include "Base/Controls/ControlAccessor.h"

class Controllable;
class MappedControl;
class MappedControlValue;

class MappedControlAccessor : public ControlAccessorBase {
public:
    MappedControlAccessor(MappedControl* command, int32_t isOutput, int32_t serial);
    MappedControlAccessor(const MappedControlAccessor& other, int32_t serial);

    ControlValue boundValue() const override;
    bool followsFocus() const override { return false; }
    // Nothing to release: the command's owner keeps its value.
    void releaseValue(int32_t) override {}
    bool computeOutput(ControlValueCell* modifiers, int32_t deckSetting, bool force, ControlValue& out) override;
    // Stores nothing: true.
    bool writeChunk(Hcy::GP::Stream& stream) const override;
    // The command's name, where an engine-control entry writes its id.
    void writeControlId(Hcy::GP::Stream& stream) const override;
    bool applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh, int32_t deckSetting,
                          int32_t valueMode, bool deadZone) override;

    // Binds the owner; false (and silent until a connected owner is set)
    // when the owner has no value of the command.
    virtual bool setAssignment(Controllable* owner);
    using ControlAccessorBase::setAssignment;

    MappedControl* command() const { return m_command; }
    Controllable* owner() const { return m_owner.load(std::memory_order_acquire); }
    MappedControlValue* value() const { return m_value.load(std::memory_order_acquire); }
    // The one place where the interaction modes write: through
    // interceptValue, then the command's set for the owner.
    bool deliverValue(const ControlValue& value, AccessorWrite how);
    // Applies a queued value (this class's apply, never a queue's).
    void applyRecord(const SProcessInternalData& record)
    {
        MappedControlAccessor::applyDeviceValue(record.modifiers, record.value, record.rangeLow, record.rangeHigh,
                                                record.deckSetting, record.valueMode, record.deadZone);
    }

protected:
    ControlValue readTarget(const ControlValueCell* modifiers, int32_t channel) const override;
    void writeTarget(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how) override;
    void writeTargetPlain(int32_t channel, const ControlValue& value) override;
    void writeTargetNormalised(int32_t channel, float n) override;
    void resetTarget(int32_t channel) override;
    bool targetAllows(int32_t key, int32_t channel) const override;
    bool speedBeforeTargetValue() const override { return false; }

private:
    MappedControl* const m_command;
    std::atomic<Controllable*> m_owner{nullptr};
    std::atomic<MappedControlValue*> m_value{nullptr};
};
