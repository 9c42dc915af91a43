/*
 * Ties controller elements to engine controls or functions in numbered groups that a model
 * switches on and off, and computes what the output elements show. An entry has selectable slots,
 * each standing for one accessor or one function argument; all entries of a group share one
 * enabled flag and one slot selection. For each element the manager records which enabled group
 * holds it, and function input and output refreshes follow that record, while accessors receive
 * input through the bridge. Attach the bridge first, then declare entries, then enable groups and
 * let input run.
 */
#include "Base/DeviceIO/DeviceIOFixedMapping.h"

#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include <cmath>
#include <utility>

// ---- entries -------------------------------------------------------------------------------

DeviceIOFixedMappingEntryBase::DeviceIOFixedMappingEntryBase(DeviceIOFixedAccessorList accessors, int32_t slotCount)
    : m_accessors(std::move(accessors))
{
    // With accessors there is one slot for each and slotCount is ignored, so the two lists can be
    // indexed together. A negative slotCount gives no slots.
    const size_t count = m_accessors.empty() ? size_t(slotCount > 0 ? slotCount : 0) : m_accessors.size();
    m_slots.assign(count, RelaxedAtomic<bool>(false));
    if (!m_slots.empty()) m_slots[0] = true;
    updateAccessors();
}

// The single place where entry state reaches the accessors: one is active only while its slot is
// selected and the entry is enabled. It has to run after each change of either, or an accessor
// would go on with the old state.
void DeviceIOFixedMappingEntryBase::updateAccessors()
{
    for (size_t i = 0; i < m_accessors.size(); ++i)
        if (m_accessors[i]) m_accessors[i]->setActive(m_slots[i] && m_enabled);
}

bool DeviceIOFixedMappingEntryBase::isSlotSelected(int32_t slot) const
{
    return slot >= 0 && slot < slotCount() && m_slots[size_t(slot)];
}

// Leaves the other slots alone, so several can be selected at once. A slot out of range is
// ignored.
void DeviceIOFixedMappingEntryBase::setSlot(int32_t slot, bool on)
{
    if (slot < 0 || slot >= slotCount()) return;
    m_slots[size_t(slot)] = on;
    // A disabled entry's accessors are all off; they take the bits when the
    // entry is enabled again.
    if (m_enabled) updateAccessors();
}

void DeviceIOFixedMappingEntryBase::selectSlot(int32_t slot, bool exclusive)
{
    // With four slots and slot 2, exclusive selects only slot 2, and otherwise slots 0, 1 and 3
    // are selected. The slot is not checked against the count: one out of range clears all slots
    // when exclusive and selects all of them when not.
    for (int32_t j = 0; j < slotCount(); ++j) m_slots[size_t(j)] = exclusive ? j == slot : j != slot;
    if (m_enabled) updateAccessors();
}

// The slot flags survive being disabled, so enabling brings back the same selection, including
// changes made in between.
void DeviceIOFixedMappingEntryBase::setEnabled(bool on)
{
    m_enabled = on;
    updateAccessors();
}

DeviceIOFixedMappingEntryIn::DeviceIOFixedMappingEntryIn(DeviceIOFixedAccessorList accessors)
    : DeviceIOFixedMappingEntryBase(std::move(accessors))
{
}

DeviceIOFixedMappingEntryIn::DeviceIOFixedMappingEntryIn(Function function, int32_t slotCount)
    : DeviceIOFixedMappingEntryBase({}, slotCount), m_function(std::move(function))
{
}

// Calls the function once for each selected slot, in slot order. An accessor entry has no function
// and does nothing here; its input arrives through the bridge.
void DeviceIOFixedMappingEntryIn::handleInput(DeviceIOControl* control, const ControlValue& value) const
{
    if (!m_function || !m_enabled) return;
    for (int32_t slot = 0; slot < slotCount(); ++slot)
        if (m_slots[size_t(slot)]) m_function(slot, control, value);
}

DeviceIOFixedMappingEntryOut::DeviceIOFixedMappingEntryOut(DeviceIOFixedAccessorList accessors, int32_t mode)
    : DeviceIOFixedMappingEntryBase(std::move(accessors)), m_mode(mode)
{
}

DeviceIOFixedMappingEntryOut::DeviceIOFixedMappingEntryOut(Function function, int32_t slotCount, int32_t mode)
    : DeviceIOFixedMappingEntryBase({}, slotCount), m_function(std::move(function)), m_mode(mode)
{
}

// value and mode go in as defaults and come out as the result of the last selected slot that had
// one. If slots give 127, 0 and 127, the result is 127 with consistent false, because the second
// differs from the first. When no slot yields a value it returns false and leaves both defaults
// untouched.
bool DeviceIOFixedMappingEntryOut::computeOutput(DeviceIOControl* control, ControlValue& value, bool& consistent,
                                                 int32_t& mode) const
{
    consistent = true;
    if (!m_enabled || m_slots.empty()) return false;
    bool computed = false;
    ControlValue firstValue;
    int32_t firstMode = 0;
    for (int32_t slot = 0; slot < slotCount(); ++slot) {
        if (!m_slots[size_t(slot)]) continue;
        // Each slot starts from what the slot before it left, so a function that does not touch
        // its arguments repeats the previous result.
        ControlValue v = value;
        int32_t m = mode;
        if (m_function) {
            m_function(slot, control, v, m);
        } else {
            // A slot without an accessor, or whose accessor has no control, is passed over and
            // does not count against consistency.
            if (size_t(slot) >= m_accessors.size() || !m_accessors[size_t(slot)]) continue;
            const ControlAccessorBase* accessor = m_accessors[size_t(slot)];
            if (!accessor->control()) continue;
            v = accessor->boundValue();
            // A command accessor without an owner has no value to show.
            if (v.type == ControlValue::None) continue;
            // Scaling comes before the comparison below, so engine values that land on the same
            // device value count as equal.
            if (control) DeviceIOFixedMappingManager::scaleControlToDeviceRange(v, accessor->control(), *control);
        }
        if (!computed) {
            firstValue = v;
            firstMode = m;
            // Compared with the first result and not the previous one, and a different mode number
            // alone is enough to make the slots inconsistent.
            computed = true;
        } else if (v.type != firstValue.type || !(v == firstValue) || m != firstMode) {
            consistent = false;
        }
        value = v;
        mode = m;
    }
    return computed;
}

// ---- groups --------------------------------------------------------------------------------

const DeviceIOFixedMappingEntryBase* DeviceIOFixedMappingGroup::stateEntry() const
{
    // Any entry can speak for the group, because adoptState gives a new entry the group's state
    // and later changes go to all entries. A group without entries reads as disabled with no
    // slots, and enabling it has no effect.
    if (!m_in.empty()) return &m_in.begin()->second;
    if (!m_out.empty()) return &m_out.begin()->second;
    return nullptr;
}

bool DeviceIOFixedMappingGroup::isEnabled() const
{
    const DeviceIOFixedMappingEntryBase* entry = stateEntry();
    return entry && entry->isEnabled();
}

int32_t DeviceIOFixedMappingGroup::slotCount() const
{
    const DeviceIOFixedMappingEntryBase* entry = stateEntry();
    return entry ? entry->slotCount() : 0;
}

bool DeviceIOFixedMappingGroup::isSlotSelected(int32_t slot) const
{
    const DeviceIOFixedMappingEntryBase* entry = stateEntry();
    return entry && entry->isSlotSelected(slot);
}

void DeviceIOFixedMappingGroup::setEnabled(bool on)
{
    for (auto& [control, entry] : m_in) entry.setEnabled(on);
    for (auto& [control, entry] : m_out) entry.setEnabled(on);
}

void DeviceIOFixedMappingGroup::setSlot(int32_t slot, bool on)
{
    for (auto& [control, entry] : m_in) entry.setSlot(slot, on);
    for (auto& [control, entry] : m_out) entry.setSlot(slot, on);
}

DeviceIOFixedMappingEntryIn* DeviceIOFixedMappingGroup::findInEntry(DeviceIOControl* control)
{
    auto it = m_in.find(control);
    return it == m_in.end() ? nullptr : &it->second;
}

DeviceIOFixedMappingEntryOut* DeviceIOFixedMappingGroup::findOutEntry(DeviceIOControl* control)
{
    auto it = m_out.find(control);
    return it == m_out.end() ? nullptr : &it->second;
}

// Brings a new entry into line with the group before it is stored, which is what lets stateEntry
// answer for all of them.
bool DeviceIOFixedMappingGroup::adoptState(DeviceIOFixedMappingEntryBase& entry) const
{
    const DeviceIOFixedMappingEntryBase* first = stateEntry();
    // The first entry sets the slot count for the group and starts it disabled with slot 0
    // selected, whatever state the entry came with.
    if (!first) {
        entry.setEnabled(false);
        entry.selectSlot(0, true);
        return true;
    }
    // Slots are switched by index across all entries, so the counts must agree: a two-slot entry
    // is refused by a four-slot group. The test comes before any change, so a refused entry keeps
    // its accessors as they were.
    if (entry.slotCount() != first->slotCount()) return false;
    entry.setEnabled(first->isEnabled());
    for (int32_t slot = 0; slot < first->slotCount(); ++slot) entry.setSlot(slot, first->isSlotSelected(slot));
    return true;
}

bool DeviceIOFixedMappingGroup::addInEntry(DeviceIOControl* control, const DeviceIOFixedMappingEntryIn& entry)
{
    // The first entry for a control in a group stays; a second one is refused, not merged.
    if (!control || m_in.count(control)) return false;
    // The copy has its own flags but points to the same accessors, so adopting the group's state
    // switches the real accessors on or off.
    DeviceIOFixedMappingEntryIn copy(entry);
    if (!adoptState(copy)) return false;
    m_in.emplace(control, std::move(copy));
    return true;
}

// Inputs and outputs are kept in separate maps but share one state, so an output entry also needs
// the slot count of the group's input entries.
bool DeviceIOFixedMappingGroup::addOutEntry(DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry)
{
    if (!control || m_out.count(control)) return false;
    DeviceIOFixedMappingEntryOut copy(entry);
    if (!adoptState(copy)) return false;
    m_out.emplace(control, std::move(copy));
    return true;
}

// ---- manager: declarations -----------------------------------------------------------------

namespace {

// A command's channels are its owners' values in connection order; the
// argument counts them from 1 (it is never 0: that makes a control target).
// An argument no owner has leaves the accessor unresolved, silent until the
// model binds an owner itself.
void assignCommandOwner(MappedControlAccessor& accessor, int32_t argument)
{
    MappedControl* command = accessor.command();
    if (!command || argument < 1) return;
    const auto& values = command->values();
    // Argument 1 reads values[0]. For a command with two values, argument 3 fails the size test
    // and the accessor stays without an owner.
    if (size_t(argument) > values.size() || !values[size_t(argument - 1)]) return;
    if (Controllable* owner = values[size_t(argument - 1)]->owner()) accessor.setAssignment(owner);
}

} // namespace

// bindOutputs is read each time an accessor entry is declared, so a later call does not change the
// entries already there.
bool DeviceIOFixedMappingManager::attach(DeviceIOControlBridge* accessors, bool bindOutputs)
{
    m_accessors = accessors;
    m_bindOutputs = bindOutputs;
    return true;
}

void DeviceIOFixedMappingManager::setOutputCallback(OutputCallback callback)
{
    // An empty callback is ignored and the previous one stays, so output cannot be switched off by
    // passing none.
    if (callback) m_callback = std::move(callback);
}

DeviceIOFixedMappingGroup* DeviceIOFixedMappingManager::findGroup(int32_t id)
{
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : &it->second;
}

DeviceIOFixedMappingGroup* DeviceIOFixedMappingManager::groupFor(int32_t id)
{
    // The owner records use 0 for an element that no group holds, so no group may have that id.
    if (id == 0) return nullptr;
    return &m_groups.try_emplace(id, id).first->second;
}

void DeviceIOFixedMappingManager::recordOwner(OwnerMap& owners, DeviceIOControl* control,
                                              const DeviceIOFixedMappingGroup& group)
{
    // A disabled group leaves 0 here, and updateOwners writes the id when the group is switched
    // on.
    owners[control] = group.isEnabled() ? group.id() : 0;
}

// A refused entry leaves the control's owner record alone: rewriting it
// would hand the control to a group that holds no entry for it (or take it
// from the group that does), so its input and output would follow the wrong
// group.
bool DeviceIOFixedMappingManager::takeInEntry(int32_t groupId, DeviceIOControl* control,
                                              const DeviceIOFixedMappingEntryIn& entry)
{
    DeviceIOFixedMappingGroup* group = groupFor(groupId);
    if (!group || !group->addInEntry(control, entry)) return false;
    recordOwner(m_inOwners, control, *group);
    return true;
}

bool DeviceIOFixedMappingManager::takeOutEntry(int32_t groupId, DeviceIOControl* control,
                                               const DeviceIOFixedMappingEntryOut& entry)
{
    DeviceIOFixedMappingGroup* group = groupFor(groupId);
    if (!group || !group->addOutEntry(control, entry)) return false;
    recordOwner(m_outOwners, control, *group);
    return true;
}

// A refusal is not reported here. addAccessorsFor calls takeInEntry itself because it must remove
// its accessors when the entry is refused.
void DeviceIOFixedMappingManager::addInEntry(int32_t groupId, DeviceIOControl* control,
                                             const DeviceIOFixedMappingEntryIn& entry)
{
    takeInEntry(groupId, control, entry);
}

void DeviceIOFixedMappingManager::addOutEntry(int32_t groupId, DeviceIOControl* control,
                                              const DeviceIOFixedMappingEntryOut& entry)
{
    takeOutEntry(groupId, control, entry);
}

void DeviceIOFixedMappingManager::addFunctionEntry(int32_t groupId, DeviceIOControl* control,
                                                   DeviceIOFixedMappingEntryIn::Function function, int32_t slotCount)
{
    addInEntry(groupId, control, DeviceIOFixedMappingEntryIn(std::move(function), slotCount));
}

void DeviceIOFixedMappingManager::addFunctionEntry(int32_t groupId, DeviceIOControl* control,
                                                   DeviceIOFixedMappingEntryOut::Function function, int32_t slotCount,
                                                   int32_t mode)
{
    addOutEntry(groupId, control, DeviceIOFixedMappingEntryOut(std::move(function), slotCount, mode));
}

// The two halves are added independently, so one can be refused while the other stays in the
// group.
void DeviceIOFixedMappingManager::addFunctionEntry(int32_t groupId, DeviceIOControl* input, DeviceIOControl* output,
                                                   DeviceIOFixedMappingEntryIn::Function inFunction,
                                                   DeviceIOFixedMappingEntryOut::Function outFunction,
                                                   int32_t slotCount, int32_t mode)
{
    addFunctionEntry(groupId, input, std::move(inFunction), slotCount);
    addFunctionEntry(groupId, output, std::move(outFunction), slotCount, mode);
}

// Makes one accessor per target, sets it up, and offers the finished list as a single entry. It is
// all or nothing: after any failure no accessor made here stays in the bridge.
bool DeviceIOFixedMappingManager::addAccessorsFor(int32_t groupId, DeviceIOControl* control,
                                                  const DeviceIOFixedTargetList& targets, int32_t interactionMode,
                                                  int32_t mode)
{
    if (!m_accessors || !control) return false;
    const int32_t direction = control->direction == DeviceIOControl::Output ? 1 : 0;
    DeviceIOFixedAccessorList list;
    list.reserve(targets.size());
    for (const DeviceIOFixedMappingTarget& target : targets) {
        ControlAccessorBase* accessor = nullptr;
        if (target.isCommand())
            accessor = m_accessors->addMappedAccessor(direction, target.id);
        else
            accessor = m_accessors->addAccessor(direction, target.id);
        // If the third target fails, the accessors of the first two are removed again, since a
        // shorter list would shift the slots against the targets.
        if (!accessor) {
            discard(list);
            return false;
        }
        // The cast relies on the same isCommand test above having created this accessor through
        // addMappedAccessor.
        if (target.isCommand())
            assignCommandOwner(*static_cast<MappedControlAccessor*>(accessor), target.argument);
        else
            accessor->setAssignment(target.channel);
        // Only input accessors get the interaction mode, and a refused mode does not stop the
        // declaration.
        if (direction == 0) accessor->trySetInteractionMode(interactionMode);
        list.push_back(accessor);
        // An input accessor needs the binding to receive the element's values. Output values can
        // instead be read by computeOutput, so binding them is left to the choice made in attach.
        if (direction == 0 || m_bindOutputs) m_accessors->bindAccessor(accessor, control);
    }
    // Each target becomes a slot, so the number of targets must equal the group's slot count
    // unless this is its first entry.
    const bool taken = direction == 0
                           ? takeInEntry(groupId, control, DeviceIOFixedMappingEntryIn(list))
                           : takeOutEntry(groupId, control, DeviceIOFixedMappingEntryOut(list, mode));
    if (!taken) discard(list);
    return taken;
}

// The accessors of an abandoned or refused entry belong to no group: left
// in the bridge they would stay bound and active, applying every input of
// the element to the engine whatever group is switched on. They go again.
void DeviceIOFixedMappingManager::discard(const DeviceIOFixedAccessorList& list)
{
    for (ControlAccessorBase* accessor : list) m_accessors->removeAccessor(accessor);
}

// Returns the accessors of the entry that the group holds for the control after the attempt. If
// the control already had an entry, the new one is refused and the older accessors come back, so a
// filled list does not prove that these targets were taken.
DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* control,
                                                                        const DeviceIOFixedTargetList& targets,
                                                                        int32_t interactionMode, int32_t mode)
{
    addAccessorsFor(groupId, control, targets, interactionMode, mode);
    DeviceIOFixedMappingGroup* group = findGroup(groupId);
    if (!group || !control) return {};
    if (control->direction == DeviceIOControl::Output) {
        const DeviceIOFixedMappingEntryOut* entry = group->findOutEntry(control);
        return entry ? entry->accessors() : DeviceIOFixedAccessorList{};
    }
    const DeviceIOFixedMappingEntryIn* entry = group->findInEntry(control);
    return entry ? entry->accessors() : DeviceIOFixedAccessorList{};
}

DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                                                        const DeviceIOFixedTargetList& targets,
                                                                        int32_t interactionMode)
{
    // The mode matters only to output entries; -1 stands for a value shown as it is, without
    // blinking.
    return addAccessorEntry(groupId, input, targets, interactionMode, -1);
}

DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                                                        DeviceIOControl* output,
                                                                        const DeviceIOFixedTargetList& targets,
                                                                        int32_t interactionMode, int32_t mode)
{
    DeviceIOFixedAccessorList in = addAccessorEntry(groupId, input, targets, interactionMode, -1);
    DeviceIOFixedAccessorList out = addAccessorEntry(groupId, output, targets, interactionMode, mode);
    // Both halves have been declared by now. An empty result says only that the input side has no
    // accessors; an output entry may still be in the group.
    if (in.empty()) return {};
    // Input accessors come first in the result. With three targets and both halves newly taken, 0
    // to 2 belong to the input and 3 to 5 to the output.
    appendAccessors(in, out);
    return in;
}

// A single target makes a one-slot entry, so it fits only a new group or one whose entries have
// one slot.
DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                                                        const DeviceIOFixedMappingTarget& target,
                                                                        int32_t interactionMode)
{
    return addAccessorEntry(groupId, input, DeviceIOFixedTargetList{target}, interactionMode);
}

DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* control,
                                                                        const DeviceIOFixedMappingTarget& target,
                                                                        int32_t interactionMode, int32_t mode)
{
    return addAccessorEntry(groupId, control, DeviceIOFixedTargetList{target}, interactionMode, mode);
}

DeviceIOFixedAccessorList DeviceIOFixedMappingManager::addAccessorEntry(int32_t groupId, DeviceIOControl* input,
                                                                        DeviceIOControl* output,
                                                                        const DeviceIOFixedMappingTarget& target,
                                                                        int32_t interactionMode, int32_t mode)
{
    return addAccessorEntry(groupId, input, output, DeviceIOFixedTargetList{target}, interactionMode, mode);
}

// ---- manager: run time ---------------------------------------------------------------------

void DeviceIOFixedMappingManager::updateOwners(DeviceIOFixedMappingGroup& group)
{
    const bool enabled = group.isEnabled();
    const int32_t id = group.id();
    // The entries and the owner records are both ordered by control: one
    // walk through both, instead of a search per entry (a switch of a large
    // group is linear). Every taken entry has its record, made when it was
    // declared.
    auto walk = [&](OwnerMap& owners, const auto& entries) {
        auto owner = owners.begin();
        for (const auto& [control, entry] : entries) {
            while (owner != owners.end() && owner->first < control) ++owner;
            // (None missing: the map never changes shape while input reads it.)
            if (owner == owners.end() || owner->first != control) continue;
            RelaxedAtomic<int32_t>& cell = owner->second;
            // Switching off writes 0 without asking who holds the control, so a group that takes
            // over has to be enabled after this one is disabled, as switchGroups does.
            if (!enabled) {
                cell = 0;
                continue;
            }
            // Another group holds the control: the models disable the group
            // a layer replaces first, so this one stops here.
            const int32_t current = cell;
            // If group 7 is enabled for controls A, B and C and group 5 holds B, A passes to 7
            // while B and C keep their records.
            if (current != 0 && current != id) return false;
            cell = id;
        }
        return true;
    };
    // A clash among the inputs also leaves the output records as they were.
    if (!walk(m_inOwners, group.inEntries())) return;
    walk(m_outOwners, group.outEntries());
}

bool DeviceIOFixedMappingManager::setGroupEnabled(int32_t id, bool enabled, bool send, bool force)
{
    DeviceIOFixedMappingGroup* group = findGroup(id);
    if (!group) return false;
    // Without force an unchanged state does nothing and returns false, so nothing is sent again.
    // With force the records and outputs are renewed even then.
    if (!force && group->isEnabled() == enabled) return false;
    group->setEnabled(enabled);
    // Runs after the flags are set because it reads the group's enabled state, and before sending,
    // so that a callback finds the new owners. A group just switched off sends the minimum to its
    // output elements.
    updateOwners(*group);
    if (send && m_callback) sendGroupOutputs(*group, true, true);
    return true;
}

// first picks A over B. The losing group is switched off before the other goes on: in the reverse
// order the winner would find shared controls still held, and the loser's minimum values would be
// sent over the winner's outputs.
void DeviceIOFixedMappingManager::switchGroups(bool first, int32_t idA, int32_t idB, bool send, bool force)
{
    if (first) {
        setGroupEnabled(idB, false, send, force);
        setGroupEnabled(idA, true, send, force);
    } else {
        setGroupEnabled(idA, false, send, force);
        setGroupEnabled(idB, true, send, force);
    }
}

bool DeviceIOFixedMappingManager::setGroupSlot(int32_t id, int32_t slot, bool on, bool send, bool force)
{
    DeviceIOFixedMappingGroup* group = findGroup(id);
    if (!group || slot < 0 || slot >= group->slotCount()) return false;
    // Other slots keep their state, so moving a selection takes two calls, one to clear the old
    // slot and one to set the new.
    if (!force && group->isSlotSelected(slot) == on) return false;
    group->setSlot(slot, on);
    if (send && m_callback) sendGroupOutputs(*group, true, true);
    return true;
}

void DeviceIOFixedMappingManager::setGroupSlots(int32_t id, bool on, bool send)
{
    DeviceIOFixedMappingGroup* group = findGroup(id);
    if (!group) return;
    for (int32_t slot = 0; slot < group->slotCount(); ++slot) {
        if (group->isSlotSelected(slot) == on) continue;
        group->setSlot(slot, on);
        // Sent after every slot that changes, so selecting three more slots sends the group's
        // outputs three times, with the in-between states visible.
        if (send && m_callback) sendGroupOutputs(*group, true, true);
    }
}

void DeviceIOFixedMappingManager::handleInput(DeviceIOControl* control, const ControlValue& value, bool toAccessors,
                                              bool toFunctions)
{
    // Without a bridge function entries get no input either, although they do not use it.
    if (!m_accessors) return;
    if (toFunctions) {
        // Lookups only: the maps are fixed while input runs (the models
        // declare before their input is connected).
        auto owner = m_inOwners.find(control);
        const int32_t ownerId = owner == m_inOwners.end() ? 0 : owner->second.load();
        // 0 covers both a control that was never declared and one whose group is off.
        if (ownerId != 0) {
            auto group = m_groups.find(ownerId);
            if (group != m_groups.end()) {
                auto entry = group->second.inEntries().find(control);
                // Accessor entries are left to the bridge below. The entry checks its own enabled
                // flag and slots, so none of that is tested here.
                if (entry != group->second.inEntries().end() && entry->second.isFunctionEntry())
                    entry->second.handleInput(control, value);
            }
        }
    }
    // The owner record is not consulted on this path; the active flags that the group set on its
    // accessors take its place.
    if (toAccessors) {
        // The bridge's device value: the type and payload, nothing else.
        ControlValue deviceValue;
        deviceValue.type = value.type;
        deviceValue.payload = value.payload;
        m_accessors->handleInput(control, deviceValue);
    }
}

// Callers must have checked the callback and the control, since calling an empty std::function
// throws.
void DeviceIOFixedMappingManager::computeAndSend(DeviceIOControl* control, const DeviceIOFixedMappingEntryOut& entry)
{
    // These are the defaults that computeOutput leaves alone when no slot has a value, so such an
    // element is sent its minimum together with the entry's mode.
    ControlValue value = control->rangeLow;
    bool consistent = true;
    int32_t mode = entry.mode();
    entry.computeOutput(control, value, consistent, mode);
    m_callback(control, consistent, value, mode);
}

void DeviceIOFixedMappingManager::sendEntryOutput(DeviceIOControl* control, DeviceIOFixedMappingGroup& group,
                                                  bool functionEntries, bool accessorEntries)
{
    if (!m_callback || !control) return;
    // Tested before the entry is looked up and whatever the two flags say. Mode -1 makes a dynamic
    // output stop blinking and show the minimum as a steady value.
    if (!group.isEnabled()) {
        m_callback(control, true, control->rangeLow, -1);
        return;
    }
    const DeviceIOFixedMappingEntryOut* entry = group.findOutEntry(control);
    if (!entry) return;
    if (entry->isFunctionEntry() ? !functionEntries : !accessorEntries) return;
    computeAndSend(control, *entry);
}

void DeviceIOFixedMappingManager::sendGroupOutputs(DeviceIOFixedMappingGroup& group, bool functionEntries,
                                                   bool accessorEntries)
{
    for (const auto& [control, entry] : group.outEntries())
        sendEntryOutput(control, group, functionEntries, accessorEntries);
}

// Walks the owner records instead of the groups, so an element declared in three groups is sent at
// most one value, that of the group holding it, and an element nobody holds goes to its minimum.
void DeviceIOFixedMappingManager::refreshOutputs()
{
    if (!m_callback) return;
    for (const auto& [control, ownerCell] : m_outOwners) {
        const int32_t owner = ownerCell;
        if (owner == 0) {
            m_callback(control, true, control->rangeLow, -1);
            continue;
        }
        DeviceIOFixedMappingGroup* group = findGroup(owner);
        if (!group) continue;
        if (!group->isEnabled()) {
            m_callback(control, true, control->rangeLow, -1);
            continue;
        }
        const DeviceIOFixedMappingEntryOut* entry = group->findOutEntry(control);
        if (entry) computeAndSend(control, *entry);
    }
}

// Returns 0 for an unknown control as well as for one that no group holds.
int32_t DeviceIOFixedMappingManager::inputOwner(DeviceIOControl* control) const
{
    auto it = m_inOwners.find(control);
    return it == m_inOwners.end() ? 0 : it->second.load();
}

int32_t DeviceIOFixedMappingManager::outputOwner(DeviceIOControl* control) const
{
    auto it = m_outOwners.find(control);
    return it == m_outOwners.end() ? 0 : it->second.load();
}

// ---- accessor lists ------------------------------------------------------------------------

bool DeviceIOFixedMappingManager::setInteractionMode(const DeviceIOFixedAccessorList& list, int32_t mode)
{
    bool all = true;
    // The call stands before the && so that every accessor is tried even after one has refused;
    // the other way round the rest would be skipped. An empty list gives true.
    for (ControlAccessorBase* accessor : list) all = accessor->trySetInteractionMode(mode) && all;
    return all;
}

void DeviceIOFixedMappingManager::setTargetValue(const DeviceIOFixedAccessorList& list, const ControlValue& value)
{
    for (ControlAccessorBase* accessor : list) accessor->setTargetValue(value);
}

// Bypasses the slot flags of the entries, so the next slot or enable change that updates the
// owning entry overwrites what is set here.
void DeviceIOFixedMappingManager::setActive(const DeviceIOFixedAccessorList& list, bool on)
{
    for (ControlAccessorBase* accessor : list) accessor->setActive(on);
}

void DeviceIOFixedMappingManager::setCurrentValue(const DeviceIOFixedAccessorList& list, const ControlValue& value)
{
    for (ControlAccessorBase* accessor : list) accessor->setCurrentValue(value);
}

void DeviceIOFixedMappingManager::setSensitivity(const DeviceIOFixedAccessorList& list, float value)
{
    for (ControlAccessorBase* accessor : list) accessor->setSensitivity(value);
}

// The two lists must be different objects, because inserting a vector's own range into itself is
// undefined. Duplicates are kept.
void DeviceIOFixedMappingManager::appendAccessors(DeviceIOFixedAccessorList& destination,
                                                  const DeviceIOFixedAccessorList& source)
{
    destination.insert(destination.end(), source.begin(), source.end());
}

// ---- scaling -------------------------------------------------------------------------------

void DeviceIOFixedMappingManager::scaleToDeviceRange(ControlValue& value, const ControlValue& low,
                                                     const ControlValue& high, const DeviceIOControl& control)
{
    // The type of rangeLow alone decides the result type. If either it or the value is not a
    // number, the value is left as it is.
    const int32_t rangeType = control.rangeLow.type;
    if (rangeType != ControlValue::Int && rangeType != ControlValue::Float) return;
    if (value.type != ControlValue::Int && value.type != ControlValue::Float) return;
    const float v = float(value.toDouble());
    const float lo = float(low.toDouble());
    const float hi = float(high.toDouble());
    float t;
    if (hi == lo)
        t = v <= lo ? 0.0f : 1.0f; // no span: either end, never a division by zero
    else
        t = (v - lo) / (hi - lo);
    // Must come before the clamps, which compare and would let NaN through because every
    // comparison with it is false.
    if (std::isnan(t)) t = 0.0f;
    const float min = float(control.rangeLow.toDouble());
    const float max = float(control.rangeHigh.toDouble());
    float r = min + t * (max - min);
    // A value beyond the engine range ends at the nearest device limit: 1.5 in 0 to 1 on 0 to 100
    // gives 150 and then 100. This relies on rangeLow not being above rangeHigh.
    if (r < min) r = min;
    if (r > max) r = max;
    if (rangeType == ControlValue::Int)
        value = ControlValue::fromInt(ControlValue::fromFloat(r).toInt());
    else
        value = ControlValue::fromFloat(r);
}

void DeviceIOFixedMappingManager::scaleControlToDeviceRange(ControlValue& value, const ControlInterface* engineControl,
                                                            const DeviceIOControl& control)
{
    // Without an engine control there is no range to scale from, so the value stays unscaled.
    if (!engineControl) return;
    scaleToDeviceRange(value, engineControl->minValue(), engineControl->maxValue(), control);
}

// Multiplies x by a gain taken from the size of s; the sign of s is ignored and that of x is kept.
// For x = 2 and s = -0.6 the gain is 0.4 * 1.25 * 0.3 + 0.7 = 0.85 and the result 1.7.
double DeviceIOFixedMappingManager::driftCorrectionGain(double x, double s)
{
    const double a = std::fabs(s);
    double g;
    // The three pieces meet without a jump: at 0.2 both lower ones give 0.7, and at 1 both upper
    // ones give 1. Changing one constant means adjusting its neighbour, or the gain would leap at
    // the border. An s of 0 gives 0.
    if (a > 1.0)
        g = a;
    else if (a > 0.2)
        g = (a - 0.2) * 1.25 * 0.3 + 0.7;
    else
        g = 3.5 * a;
    return x * g;
}
