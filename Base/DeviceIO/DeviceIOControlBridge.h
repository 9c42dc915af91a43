#pragma once
// The mapping layer of one controller device: between the device's
// elements (buttons, faders, encoders, jog wheels, LEDs) and the accessors
// that act on engine controls and mapped commands. It owns the device's
// accessors (through a ControlAccessorManagerScratch), the bindings of
// accessors to elements and the device's eight modifier values, and does
// four jobs:
//   1. input: every accessor bound to an element gets the element's value,
//      on whichever thread it arrives, never waiting for a lock;
//   2. output: once per GUI tick, every output accessor's value is computed
//      and changed values are sent to the device;
//   3. time: once per GUI tick the accessors' countdowns run (a held input
//      released, a flashed LED turned off); once per engine block the
//      real-time accessors drain their queues;
//   4. persistence: the accessors ("CMAS") and bindings ("DCBM") as chunks
//      of the device's mapping data, and the import of old key/value
//      mappings.
//
// Threads and the lock (a DualLock): every change of accessors or bindings
// takes both halves, blocking, on the GUI thread; input and the per-block
// scratch step only try their own half (the audio thread's, or the other
// threads'), so input on one kind of thread never waits for the other, and
// input arriving while a change runs is dropped. The output and countdown
// steps take no lock: they run on the GUI thread, the one that makes every
// change.

#include "Base/Analysis/DualLock.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Utils/ControlValue.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Hcy::GP {
class Stream;
}
class ControlAccessorManagerScratch;
class ControlInterface;
class ControlManager;
class DeviceIOBase;
class MappedControlAccessor;
struct DeviceIOControl;

class DeviceIOControlBridge {
public:
    // A control channel whose change makes the outputs that depend on it
    // (through a condition) be sent again.
    struct ConditionSource {
        int32_t controlId;
        int32_t channel;
    };

    DeviceIOControlBridge(DeviceIOBase* device, ControlManager* controls);
    ~DeviceIOControlBridge();
    DeviceIOControlBridge(const DeviceIOControlBridge&) = delete;
    DeviceIOControlBridge& operator=(const DeviceIOControlBridge&) = delete;

    // ---- accessors (GUI thread; both halves of the lock) ----
    // A new accessor of the engine control (its real-time variant for the
    // scratch controls); null when the table lacks it.
    ControlAccessor* addAccessor(int32_t direction, int32_t controlId);
    MappedControlAccessor* addMappedAccessor(int32_t direction, int32_t commandId);
    // A copy placed after its source.
    ControlAccessor* cloneAccessor(const ControlAccessorBase* accessor);
    // Unbinds and deletes it; false when it is not one of this bridge's.
    bool removeAccessor(ControlAccessorBase* accessor);
    void clear();

    // ---- bindings (GUI thread; both halves) ----
    // Moves the accessor to the element (null: only unbinds; true). The
    // accessor takes the type the element supports; false when it refuses
    // that type or is already bound there.
    bool bindAccessor(ControlAccessorBase* accessor, DeviceIOControl* element);
    // False when the accessor was not bound.
    bool unbindAccessor(ControlAccessorBase* accessor);
    // GUI thread; the control half only, so input goes on meanwhile.
    DeviceIOControl* findElement(const ControlAccessorBase* accessor);
    // Sets the element's value mode when accessors are bound to it.
    bool setElementValueMode(DeviceIOControl* element, int32_t mode);
    // The type an accessor of type `type` takes on an element supporting
    // `supportedTypes` (the device's element flags).
    static int32_t typeForElement(int32_t type, int32_t supportedTypes);

    // Moves accessors (and conditions) from deck channel `from` to `to`.
    void remapDecks(int32_t from, int32_t to);
    size_t accessorCount() const;
    const std::vector<ControlAccessorBase*>& accessors() const;
    ControlAccessorManagerScratch& manager() { return *m_accessors; }
    size_t bindingCount() const { return m_accessorElement.size(); }
    // Whether bindings of the accessor are saved: unbound ones always, bound
    // ones when their element is storable.
    bool isStorable(const ControlAccessorBase* accessor) const;

    // ---- input, time, output ----
    // Any input thread: false when the lock is busy (the input is dropped),
    // the element is not an input, or nothing is bound to it. No
    // allocation, never waits.
    bool handleInput(DeviceIOControl* element, const ControlValue& value);
    // Audio thread, once per engine block: the real-time accessors' step;
    // skipped when the lock is busy (their queues wait for the next block).
    void processScratch();
    // GUI thread, every GUI tick before the output step.
    void processCountdowns();
    // GUI thread, every GUI tick: sends what each bound output accessor
    // computes; the controls of what was sent are appended to `sent`. With
    // `changed`, outputs whose conditions name a listed control channel are
    // sent even when their own value did not change. No allocation while
    // `sent` has room.
    void updateOutputs(bool force, std::vector<ControlInterface*>& sent,
                       const std::vector<ConditionSource>* changed = nullptr);

    // ---- persistence (GUI thread) ----
    // The accessors' "CMAS" chunk, then "DCBM" with the bindings to storable
    // elements; the result is the accessor chunk's.
    bool writeChunk(Hcy::GP::Stream& stream);
    // 0 all restored, 1 some entries or bindings dropped, 2 not readable
    // (nothing added: the accessors and bindings held stay as they were).
    // Both chunks must lie inside parentEnd (-1: the end of the data).
    int32_t readChunk(Hcy::GP::Stream& stream, int64_t parentEnd = -1);
    // Old key/value mappings (kind 0 keyboard, 1 MIDI), one field map per
    // entry. Returns whether any entry failed (no accessor for its id, an
    // element that cannot be made or refuses the accessor); the entries
    // after a failed one are still imported. Entries without "ID" or "TYPE"
    // are skipped and fail nothing.
    bool importKeyValueMapping(const std::vector<LegacyFields>& entries, int32_t kind);

    ControlValueCell* modifiers() { return m_modifiers.data(); }
    int32_t lastFocusDeck() const { return m_lastFocusDeck; }
    DualLock& lock() { return m_lock; }

private:
    bool unbindLocked(ControlAccessorBase* accessor);
    void notifyChanged();

    DualLock m_lock;
    DeviceIOBase* m_device;
    ControlManager* m_controls;
    std::unique_ptr<ControlAccessorManagerScratch> m_accessors;
    int32_t m_lastFocusDeck = -1;
    std::array<ControlValueCell, ControlAccessorBase::kModifierCount> m_modifiers;
    std::map<DeviceIOControl*, std::vector<ControlAccessorBase*>> m_elementAccessors;
    std::map<ControlAccessorBase*, DeviceIOControl*> m_accessorElement;
};
