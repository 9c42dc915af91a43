#pragma once
// What controls, control adapters and mapped commands share: a name, a kind,
// a range with a default, display settings, the objects attached to it (which
// order the update passes) and the dependents told when the definition
// changes. The control manager dispatches every object of its update lists
// through this interface.
//
// Threads: the range cells are atomic and may be read anywhere; the
// dependents list is guarded by the object's lock; attachments, display
// settings and resolution steps are set while controls are wired at start-up
// (GUI thread) and only read afterwards.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

class ControlManager;
class ControlInterface;

// A control's kind, 0..8, fixed at construction: it decides the allowed
// interactions, the dispatch rule and the short registration's range.
using ControlKind = int32_t;

// Change bits kept per channel (controls) or per value (mapped commands).
namespace ControlChange {
constexpr uint32_t Dispatch = 0x0001;   // the change callback is due (update pass)
constexpr uint32_t Widget = 0x0002;     // GUI widgets refresh
constexpr uint32_t Output = 0x0004;     // controller output feedback
constexpr uint32_t SinkFlag1 = 0x1000;  // sinks registered for event flag 1
constexpr uint32_t SinkFlag2 = 0x2000;  // ... event flag 2
constexpr uint32_t SinkFlag4 = 0x4000;  // ... event flag 4
constexpr uint32_t All = 0x7007;        // pending for every kind of consumer

// The change bits of a sink's event flags (1, 2, 4 -> 0x1000, 0x2000, 0x4000).
constexpr uint32_t bitsForEventFlags(uint32_t eventFlags) { return (eventFlags & 7u) << 12; }
} // namespace ControlChange

// Accessor interaction modes; bit n of a control's allowed-interactions mask
// allows mode n.
enum ControlInteraction : uint32_t {
    InteractionTrigger = 0,
    InteractionToggle = 1,
    InteractionHold = 2,
    InteractionDirect = 3,
    InteractionRelative = 4,
    InteractionInc = 5,
    InteractionDec = 6,
    InteractionReset = 7,
    InteractionOutput = 8,
};

// Accessor resolutions as keys of the resolution steps.
enum ControlResolution : int32_t {
    ResolutionCustom = 0,
    ResolutionMin = -1,
    ResolutionFine = -2,
    ResolutionDefault = -3,
    ResolutionCoarse = -4,
    ResolutionSwitch = -5,
};

// Told when an object's definition (range, labels) changed.
class ControlDefinitionSink {
public:
    virtual ~ControlDefinitionSink() = default;
    virtual void onControlDefinitionChanged(ControlInterface& object) = 0;
};

class ControlInterface {
public:
    // The allowed interactions a kind (0..8) starts with.
    static uint32_t interactionsForKind(ControlKind kind);
    // The short registration's range of a kind: kinds 0, 4, 8 float 0..1,
    // kinds 1, 2, 7 int 0..1, both with default 0. False for kinds 3, 5, 6
    // (they need an explicit range).
    static bool defaultRangeForKind(ControlKind kind, ControlValue& minimum, ControlValue& maximum,
                                    ControlValue& defaultValue);

    ControlInterface(ControlManager* owner, const Hcy::GP::String& name, ControlKind kind, const ControlValue& minimum,
                     const ControlValue& maximum, const ControlValue& defaultValue);
    virtual ~ControlInterface();
    ControlInterface(const ControlInterface&) = delete;
    ControlInterface& operator=(const ControlInterface&) = delete;

    // Appends other.self() to this object's attachments (start-up only).
    virtual void attach(ControlInterface* other);
    // The object that stands for this one in attachments.
    virtual ControlInterface* self() { return this; }
    // Declares that this object is dispatched after other on every update
    // list that holds them both (it attaches other). A link that would close
    // a cycle is refused and logged, and so is a link to itself or to
    // nothing: a cycle would leave a whole update list dispatching nothing.
    // Start-up only (GUI thread); false when refused.
    bool addLink(ControlInterface* other);
    // Whether target is reached from this object through attachments (or
    // is this object).
    bool reaches(const ControlInterface* target);
    // Runs the change callbacks that are due. Audio thread for the audio
    // list: no allocation, no lock.
    virtual void dispatchChanges() = 0;
    virtual Hcy::GP::String describe() const = 0;
    virtual bool isAdapter() const { return false; }
    virtual uint32_t channelCount() const = 0;
    virtual void clearChangeBits(uint32_t bits) = 0;
    // Delivers pending changes to the sinks of `eventFlag` (GUI thread).
    virtual void notifySinks(uint32_t eventFlag, uint32_t changeBits) = 0;
    virtual void notifyFocusSinks() = 0;
    virtual void addDependent(ControlDefinitionSink* dependent);
    virtual void removeDependent(ControlDefinitionSink* dependent);
    // Calls every dependent with this object (under the lock).
    virtual void refreshDependents();

    const Hcy::GP::String& name() const { return m_name; }
    ControlKind kind() const { return m_kind; }
    ControlManager* owner() const { return m_owner; }
    ControlValue minValue() const { return m_min.load(); }
    ControlValue maxValue() const { return m_max.load(); }
    ControlValue defaultValue() const { return m_default.load(); }

    const Hcy::GP::String& labelFormat() const { return m_labelFormat; }
    float displayStep() const { return m_displayStep; }
    // The step a mapping's fader treats as its centre dead zone (kinds 4
    // and 8 with a symmetric range start at 0.04, others at 0).
    void setDisplayStep(float step) { m_displayStep = step; }
    float displayMinimum() const { return m_displayMin; }
    float displayMaximum() const { return m_displayMax; }
    float displayResolution() const { return m_displayResolution; }
    bool isMultiChannel() const { return m_multiChannel != 0; }
    // Set at construction for more than one channel; cleared where the
    // channels are units rather than decks, so mappings do not offer a deck
    // choice for them.
    void setMultiChannel(bool on) { m_multiChannel = on ? 1 : 0; }
    bool releaseFlag() const { return m_releaseFlag != 0; }
    void setReleaseFlag(bool on) { m_releaseFlag = on ? 1 : 0; }

    uint32_t allowedInteractions() const { return m_allowedInteractions; }
    void setFlag(uint32_t bit, bool on);
    bool testFlag(uint32_t bit) const { return bit < 32 && (m_allowedInteractions >> bit & 1u) != 0; }

    // The stored step of a resolution, else 1/256, 1/64, 1/16, 1/8, 1/2 for
    // the keys -1 .. -5 and 1.0 for any other key.
    ControlValue resolutionStep(int32_t key) const;
    void setResolutionStep(int32_t key, const ControlValue& step);

    const std::vector<ControlInterface*>& attachments() const { return m_attachments; }

    // The manager's summary of the change bits pending anywhere in its
    // table; set when the manager registers this object (start-up).
    // `own` is this object's cell in the manager's table of pending bits,
    // which lets a sink pass visit only the objects with changes.
    // `groups` are the three words (one per sink flag 1, 2, 4) of the group
    // of 64 objects this one belongs to, `groupBit` its bit in them: a pass
    // reads the words and visits only the groups with a member due, instead
    // of every cell of the table.
    void setSinkPendingCell(std::atomic<uint32_t>* cell, std::atomic<uint32_t>* own = nullptr,
                            std::atomic<uint64_t>* groups = nullptr, uint64_t groupBit = 0)
    {
        m_sinkGroupBit = groupBit;
        m_sinkGroups.store(groups, std::memory_order_release);
        m_ownSinkPending.store(own, std::memory_order_release);
        m_sinkPending.store(cell, std::memory_order_release);
    }

protected:
    // Adds bits to the manager's summary, so that its sink pass, which
    // skips a table with nothing pending, visits this object. Called after
    // the object's own summary took the bits. Any thread; no lock.
    void notePendingForSinks(uint32_t bits)
    {
        // The object's own cell first: a pass that finds the summary's bits
        // then finds this object among those holding them.
        std::atomic<uint32_t>* own = m_ownSinkPending.load(std::memory_order_acquire);
        if (own && (own->load(std::memory_order_relaxed) & bits) != bits) {
            own->fetch_or(bits, std::memory_order_acq_rel);
            // Then the group's word of each sink flag: a pass that takes the
            // word's bit (an exchange, which reads this write) finds the
            // cell's bits. Bits already in the cell have their group's bit
            // set already, or a pass is visiting the cell and takes them.
            if (std::atomic<uint64_t>* groups = m_sinkGroups.load(std::memory_order_acquire)) {
                for (uint32_t k = 0; k < 3; ++k)
                    if (bits & (ControlChange::SinkFlag1 << k)) groups[k].fetch_or(m_sinkGroupBit, std::memory_order_acq_rel);
            }
        }
        std::atomic<uint32_t>* cell = m_sinkPending.load(std::memory_order_acquire);
        if (cell && (cell->load(std::memory_order_relaxed) & bits) != bits)
            cell->fetch_or(bits, std::memory_order_acq_rel);
    }
    // Flags this object for the next pass of every update list that holds
    // it. Called after a Dispatch bit was set in a change mask (the flag is
    // stored after the mask's read-modify-write, which is what lets a pass
    // clear the flag with a plain store). Any thread; no lock.
    void noteDispatchPending()
    {
        for (size_t i = 0; i < m_dispatchFlags.size(); ++i) {
            if (!m_dispatchFlags[i]) continue;
            m_dispatchFlags[i]->store(1, std::memory_order_release);
            // After the entry's flag, always (a look first could read a
            // summary the pass is about to take, before the flag is seen):
            // a pass that takes the summary sees the flag.
            m_listSummaries[i]->store(1, std::memory_order_release);
        }
    }
    // Whether dispatchChanges reads only one change mask, and only through a
    // read-modify-write: then a pass may clear this object's flag with a
    // plain store; otherwise it must exchange it.
    virtual bool dispatchReadsOneMask() const { return false; }
    void callDependents();

    // The fields every set and dispatch reads come first, so they share the
    // object's first cache lines.
    ControlValueCell m_min, m_max, m_default;
    const ControlKind m_kind;
    // The pending flags of the update lists (0 UI, 1 audio) holding this
    // object; set by the manager when it builds its lists (start-up).
    std::array<std::atomic<uint8_t>*, 2> m_dispatchFlags{};
    // The lists' summaries, set after the flag.
    std::array<std::atomic<uint8_t>*, 2> m_listSummaries{};
    std::atomic<std::atomic<uint32_t>*> m_sinkPending{nullptr};
    std::atomic<std::atomic<uint32_t>*> m_ownSinkPending{nullptr};
    std::atomic<std::atomic<uint64_t>*> m_sinkGroups{nullptr};
    uint64_t m_sinkGroupBit = 0;
    mutable Hcy::GP::CriticalSection m_lock;
    Hcy::GP::String m_name;
    Hcy::GP::String m_labelFormat;
    float m_displayStep = 0.0f;
    std::vector<ControlInterface*> m_attachments;
    ControlManager* const m_owner;
    uint8_t m_multiChannel = 0;
    uint8_t m_releaseFlag = 0;
    float m_displayMax = 0.0f;
    float m_displayMin = 0.0f;
    float m_displayResolution = 0.01f;
    uint32_t m_allowedInteractions = 0;

private:
    friend class ControlManager;
    void setDispatchFlag(int32_t list, std::atomic<uint8_t>* flag, std::atomic<uint8_t>* summary)
    {
        m_dispatchFlags[list == 1 ? 1 : 0] = flag;
        m_listSummaries[list == 1 ? 1 : 0] = summary;
    }

    std::vector<ControlDefinitionSink*> m_dependents;
    std::map<int32_t, ControlValue> m_resolutionSteps;
};
