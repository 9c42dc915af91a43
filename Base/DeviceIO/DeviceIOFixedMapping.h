#pragma once
// Built-in bindings of a controller model. A model whose mapping is part of
// its code (hasFixedMapping() == 1) declares its bindings here instead of
// loading a mapping file: for each element of the hardware an *entry* says
// what the element does, either through accessors this manager creates in
// the device's bridge, or through a function of the model.
//
// Entries are collected in numbered *groups* (a shift layer, the controls of
// the deck focused on one side, an alternative function of a button row);
// a group is what the model switches on and off. All entries of a group
// have the same number of *slots*, each one alternative of the entry (one
// accessor, or one slot index passed to the model's function); the slot
// bits select which alternatives are live. Exactly the accessors of the
// selected slots of enabled entries apply input to the engine; the others
// keep receiving values without applying them.
//
// The manager also records which group *owns* each element (per
// direction), routes input to the owning group's functions and to the
// bridge, and computes each output element's value from its owning group.
// Output values leave through one callback, which the models bind to their
// DeviceIODynamicOutputManager::onOutput.
//
// Accessor operations, as the bridge's accessors name them:
//   the enabled flag of an accessor     -> ControlAccessorBase::setActive
//   an accessor's channel (setChannel)  -> ControlAccessorBase::setAssignment,
//                                          for a command the owner
//                                          MappedControlAccessor::setAssignment
//   the target's value                  -> ControlAccessorBase::boundValue
//   the accessor set (DeviceAccessorSet)-> DeviceIOControlBridge
// Other names the controller models use for the same operations (one
// function each):
//   setDevice                           -> attach
//   setOutputFunction                   -> setOutputCallback
//   DeviceIOFixedMappingGroups::setGroupActive -> setGroupEnabled
//   selectGroup                         -> switchGroups
//   setAllAlternatives                  -> setGroupSlots
//   dispatchInput                       -> handleInput
//   updateOutputs                       -> refreshOutputs
//   addInputEntry / addOutputEntry / addInputOutputEntries -> addFunctionEntry
//   bindElement / bindControl / bindControls / bindControlInOut
//                                       -> addAccessorEntry (the list forms
//                                          return what a result list gets)
//   an alternative / ControlTarget      -> a slot / DeviceIOFixedMappingTarget
//
// Threads: the manager holds no lock and never waits. Declarations, group
// and slot switches and the outputs run on the GUI thread; handleInput runs
// on the device's input thread (the audio thread for MIDI) and allocates
// nothing: the bridge's input only try-locks (a busy bridge drops the
// value). What a switch changes while input flows (the entries' enabled
// flags and slot bits, the owner records, the accessors' active flags) is
// atomic; the maps themselves change only while declaring, which the
// models do when the device is attached, before its input is connected.
// An input function must not switch groups itself (a switch sends outputs,
// which allocates): it leaves the switch to the model's output tick.

#include "Base/Controls/ControlAccessor.h"
#include "Base/Utils/ControlValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class ControlAccessorBase;
class ControlInterface;
class DeviceIOControlBridge;
struct DeviceIOControl;

// The engine target of one accessor.
struct DeviceIOFixedMappingTarget {
    int32_t id = 0;       // an engine control id, or a mapped command id
    int32_t channel = 0;  // the control's channel (deck or unit index)
    int32_t argument = 0; // non-zero: a command target; its owner, counted
                          // from 1 in the command's connection order

    bool isCommand() const { return argument != 0; }
    static DeviceIOFixedMappingTarget control(int32_t id, int32_t channel) { return {id, channel, 0}; }
    static DeviceIOFixedMappingTarget command(int32_t id, int32_t argument) { return {id, id, argument}; }
};

using DeviceIOFixedAccessorList = std::vector<ControlAccessorBase*>;
using DeviceIOFixedTargetList = std::vector<DeviceIOFixedMappingTarget>;

class DeviceIOFixedMappingEntryBase {
public:
    // An accessor entry: one slot per accessor (not owned: the bridge owns
    // them). A function entry: no accessors, the given slot count. Only
    // slot 0 is selected; the entry is enabled and its accessors updated.
    explicit DeviceIOFixedMappingEntryBase(DeviceIOFixedAccessorList accessors, int32_t slotCount = -1);
    virtual ~DeviceIOFixedMappingEntryBase() = default;
    DeviceIOFixedMappingEntryBase(const DeviceIOFixedMappingEntryBase&) = default;
    DeviceIOFixedMappingEntryBase& operator=(const DeviceIOFixedMappingEntryBase&) = default;

    // Each accessor i acts exactly when slot bit i and the entry are on.
    void updateAccessors();
    // Slot bit := on; the accessors follow while the entry is enabled. A
    // slot beyond the entry's is ignored.
    void setSlot(int32_t slot, bool on);
    // Exclusive: only this slot; otherwise every slot but this one.
    void selectSlot(int32_t slot, bool exclusive);
    void setEnabled(bool on);

    bool isEnabled() const { return m_enabled; }
    int32_t slotCount() const { return int32_t(m_slots.size()); }
    bool isSlotSelected(int32_t slot) const;
    const DeviceIOFixedAccessorList& accessors() const { return m_accessors; }
    bool isAccessorEntry() const { return !m_accessors.empty(); }

protected:
    DeviceIOFixedAccessorList m_accessors;
    // Relaxed atomics: the input thread reads them while a group or slot
    // switch on the GUI thread writes them.
    RelaxedAtomic<bool> m_enabled{true};
    std::vector<RelaxedAtomic<bool>> m_slots;
};

class DeviceIOFixedMappingEntryIn : public DeviceIOFixedMappingEntryBase {
public:
    using Function = std::function<void(int32_t slot, DeviceIOControl* control, const ControlValue& value)>;

    explicit DeviceIOFixedMappingEntryIn(DeviceIOFixedAccessorList accessors);
    DeviceIOFixedMappingEntryIn(Function function, int32_t slotCount);

    // An enabled function entry calls its function once per selected slot,
    // in ascending order. Input thread: allocates nothing itself.
    void handleInput(DeviceIOControl* control, const ControlValue& value) const;
    bool isFunctionEntry() const { return bool(m_function); }

private:
    Function m_function;
};

class DeviceIOFixedMappingEntryOut : public DeviceIOFixedMappingEntryBase {
public:
    using Function = std::function<void(int32_t slot, DeviceIOControl* control, ControlValue& value, int32_t& mode)>;

    DeviceIOFixedMappingEntryOut(DeviceIOFixedAccessorList accessors, int32_t mode);
    DeviceIOFixedMappingEntryOut(Function function, int32_t slotCount, int32_t mode);

    // The value of the selected slots: each slot's value (accessor: the
    // target's value rescaled into the element's range; function: what it
    // gives) must equal the first's, with the same mode, or `consistent`
    // turns false; value and mode keep the last slot's. False when no slot
    // gave a value (value and mode untouched).
    bool computeOutput(DeviceIOControl* control, ControlValue& value, bool& consistent, int32_t& mode) const;
    bool isFunctionEntry() const { return bool(m_function); }
    // 0 or more: a blink mode of the dynamic output; -1 a plain value; -2,
    // -3 a colour of a multi-colour LED.
    int32_t mode() const { return m_mode; }

private:
    Function m_function;
    int32_t m_mode;
};

class DeviceIOFixedMappingGroup {
public:
    explicit DeviceIOFixedMappingGroup(int32_t id) : m_id(id) {}

    int32_t id() const { return m_id; }
    // The group's state is its first input entry's (its first output
    // entry's without inputs). A group without entries reports disabled,
    // no slots.
    bool isEnabled() const;
    int32_t slotCount() const;
    bool isSlotSelected(int32_t slot) const;
    void setEnabled(bool on);
    void setSlot(int32_t slot, bool on);

    DeviceIOFixedMappingEntryIn* findInEntry(DeviceIOControl* control);
    DeviceIOFixedMappingEntryOut* findOutEntry(DeviceIOControl* control);
    // False for a null control, a control that has an entry of the
    // direction already, or a slot count other than the group's. The copy
    // takes the group's enabled flag and slot bits (a first entry: disabled,
    // slot 0).
    bool addInEntry(DeviceIOControl* control, const DeviceIOFixedMappingEntryIn& entry);
    bool addOutEntry(DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry);

    const std::map<DeviceIOControl*, DeviceIOFixedMappingEntryIn>& inEntries() const { return m_in; }
    const std::map<DeviceIOControl*, DeviceIOFixedMappingEntryOut>& outEntries() const { return m_out; }

private:
    const DeviceIOFixedMappingEntryBase* stateEntry() const;
    // Step C's adoption of the group's state; false on a slot mismatch.
    bool adoptState(DeviceIOFixedMappingEntryBase& entry) const;

    int32_t m_id;
    std::map<DeviceIOControl*, DeviceIOFixedMappingEntryIn> m_in;
    std::map<DeviceIOControl*, DeviceIOFixedMappingEntryOut> m_out;
};

class DeviceIOFixedMappingManager {
public:
    using OutputCallback = std::function<void(DeviceIOControl* control, bool consistent, const ControlValue& value,
                                              int32_t mode)>;

    DeviceIOFixedMappingManager() = default;
    virtual ~DeviceIOFixedMappingManager() = default;
    DeviceIOFixedMappingManager(const DeviceIOFixedMappingManager&) = delete;
    DeviceIOFixedMappingManager& operator=(const DeviceIOFixedMappingManager&) = delete;

    // With bindOutputs false, output accessors are not bound to their
    // element, so their values reach the device only through the callback.
    bool attach(DeviceIOControlBridge* accessors, bool bindOutputs);
    DeviceIOControlBridge* accessorSet() const { return m_accessors; }
    // An empty callable is not taken.
    void setOutputCallback(OutputCallback callback);
    bool hasOutputCallback() const { return bool(m_callback); }

    // ---- declarations ----
    // Into the group (made on first use; never group 0). The owner of the
    // control becomes the group when it is enabled, else 0 — recorded only
    // when the group took the entry.
    void addInEntry(int32_t groupId, DeviceIOControl* control, const DeviceIOFixedMappingEntryIn& entry);
    void addOutEntry(int32_t groupId, DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry);
    void addFunctionEntry(int32_t groupId, DeviceIOControl* control, DeviceIOFixedMappingEntryIn::Function function,
                          int32_t slotCount);
    void addFunctionEntry(int32_t groupId, DeviceIOControl* control, DeviceIOFixedMappingEntryOut::Function function,
                          int32_t slotCount, int32_t mode);
    void addFunctionEntry(int32_t groupId, DeviceIOControl* input, DeviceIOControl* output,
                          DeviceIOFixedMappingEntryIn::Function inFunction,
                          DeviceIOFixedMappingEntryOut::Function outFunction, int32_t slotCount, int32_t mode);
    // One accessor per target in the bridge (a mapped-command accessor for
    // a command target), on the target's channel (the argument for a
    // command); an input accessor tries the interaction mode; each is bound
    // to the element (an output one only with bindOutputs). A failed
    // creation abandons the entry; the accessors of an abandoned or refused
    // entry are removed from the bridge again. Nothing without a bridge.
    // Returns the accessors of the entry the group now holds for the
    // control in its direction (empty when there is none): for an output
    // element the output entry's.
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* control,
                                               const DeviceIOFixedTargetList& targets, int32_t interactionMode,
                                               int32_t mode);
    // The input form: mode -1.
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                               const DeviceIOFixedTargetList& targets, int32_t interactionMode);
    // Both: step F for the input, then the output, with the same targets;
    // the input's accessors followed by the output's (empty when the input
    // entry is missing).
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* input, DeviceIOControl* output,
                                               const DeviceIOFixedTargetList& targets, int32_t interactionMode,
                                               int32_t mode);
    // The same with one target.
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                               const DeviceIOFixedMappingTarget& target, int32_t interactionMode);
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* control,
                                               const DeviceIOFixedMappingTarget& target, int32_t interactionMode,
                                               int32_t mode);
    DeviceIOFixedAccessorList addAccessorEntry(int32_t groupId, DeviceIOControl* input, DeviceIOControl* output,
                                               const DeviceIOFixedMappingTarget& target, int32_t interactionMode,
                                               int32_t mode);

    bool hasGroup(int32_t id) const { return m_groups.count(id) != 0; }
    DeviceIOFixedMappingGroup* findGroup(int32_t id);
    size_t groupCount() const { return m_groups.size(); }

    // ---- run time (GUI thread) ----
    // Unless forced, false when the group already is in that state. Sets
    // every entry, updates the owners (an enabled group takes no control
    // another group owns, and stops at the first such one), then with
    // `send` and a callback sends the group's outputs (a disabled group:
    // each element's minimum, mode -1). False without such a group.
    bool setGroupEnabled(int32_t id, bool enabled, bool send, bool force);
    // first: disables B, then enables A; otherwise disables A, enables B. A
    // missing group is skipped.
    void switchGroups(bool first, int32_t idA, int32_t idB, bool send, bool force);
    bool setGroupSlot(int32_t id, int32_t slot, bool on, bool send, bool force);
    void setGroupSlots(int32_t id, bool on, bool send);

    // Input thread: functions of the owning group's entry first, then the
    // bridge (which hands the value to every accessor bound to the element;
    // only the enabled ones apply it). Allocates nothing.
    void handleInput(DeviceIOControl* control, const ControlValue& value, bool toAccessors, bool toFunctions);
    void sendGroupOutputs(DeviceIOFixedMappingGroup& group, bool functionEntries, bool accessorEntries);
    void sendEntryOutput(DeviceIOControl* control, DeviceIOFixedMappingGroup& group, bool functionEntries,
                         bool accessorEntries);
    // Every output element with an owner record, from its owner (no owner
    // or a disabled one: the minimum, mode -1).
    void refreshOutputs();

    int32_t inputOwner(DeviceIOControl* control) const;
    int32_t outputOwner(DeviceIOControl* control) const;

    // ---- accessor lists ----
    // True only when every accessor accepted the mode.
    static bool setInteractionMode(const DeviceIOFixedAccessorList& list, int32_t mode);
    static void setTargetValue(const DeviceIOFixedAccessorList& list, const ControlValue& value);
    static void setActive(const DeviceIOFixedAccessorList& list, bool on);
    static void setCurrentValue(const DeviceIOFixedAccessorList& list, const ControlValue& value);
    static void setSensitivity(const DeviceIOFixedAccessorList& list, float value);
    static void appendAccessors(DeviceIOFixedAccessorList& destination, const DeviceIOFixedAccessorList& source);

    // ---- range scaling ----
    // An int or float value from low..high into the element's int or float
    // range, clamped (an int result truncated toward zero); a bool value or
    // a bool element range is left unchanged. An empty source range puts
    // the value at the element's minimum (at or below low) or maximum.
    static void scaleToDeviceRange(ControlValue& value, const ControlValue& low, const ControlValue& high,
                                   const DeviceIOControl& control);
    // The source range is the engine control's; nothing without one.
    static void scaleControlToDeviceRange(ControlValue& value, const ControlInterface* engineControl,
                                          const DeviceIOControl& control);

    // x * g(|s|): g(a) = 3.5a up to 0.2, then rising linearly to 1 at a = 1
    // (0.7 + 0.375 (a - 0.2)), then a. Continuous; the sign of s is ignored.
    static double driftCorrectionGain(double x, double s);

private:
    void recordOwner(std::map<DeviceIOControl*, RelaxedAtomic<int32_t>>& owners, DeviceIOControl* control,
                     const DeviceIOFixedMappingGroup& group);
    DeviceIOFixedMappingGroup* groupFor(int32_t id);
    bool takeInEntry(int32_t groupId, DeviceIOControl* control, const DeviceIOFixedMappingEntryIn& entry);
    bool takeOutEntry(int32_t groupId, DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry);
    void discard(const DeviceIOFixedAccessorList& list);
    // Step F; false when nothing was added.
    bool addAccessorsFor(int32_t groupId, DeviceIOControl* control, const DeviceIOFixedTargetList& targets,
                         int32_t interactionMode, int32_t mode);
    void updateOwners(DeviceIOFixedMappingGroup& group);
    void computeAndSend(DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry);

    bool m_bindOutputs = true;
    DeviceIOControlBridge* m_accessors = nullptr;
    std::map<int32_t, DeviceIOFixedMappingGroup> m_groups;
    OutputCallback m_callback;
    // Keys are added only by declarations; switches change the values,
    // which the input thread reads.
    using OwnerMap = std::map<DeviceIOControl*, RelaxedAtomic<int32_t>>;
    OwnerMap m_inOwners;
    OwnerMap m_outOwners;
};
