#pragma once
// Mapped commands: a command or parameter that exists once per owning object
// ("Tempo" of each deck, "Gain" of each mixer channel) rather than once per
// fixed channel. A MappedControl holds the command's name, kind and range;
// every Controllable that connects to it gets its own MappedControlValue.
//
// Threads: values are written without a lock from any thread (each cell is
// one atomic word; the change masks are atomic); an owner writes through its
// own value, never through the owner table. Owners connect while the engine
// wires its objects, before the update passes run, and an owner is destroyed
// only while no pass runs over its commands; its entry leaves the owner
// table under the table's own lock, so owners writing meanwhile are not
// disturbed. The command's lock guards the value sinks and the dependents.

#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/ExcludedValues.h"
#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Control;
class Controllable;
class MappedControl;
class MappedControlValue;

// A listener of one owner's value: gets its context back with the value.
class MappedValueSink {
public:
    virtual ~MappedValueSink() = default;
    virtual void onMappedValueChanged(void* context, MappedControlValue& value) = 0;
};

class MappedControlValue {
public:
    using Callback = std::function<void(MappedControlValue& value)>;

    // Starts at the command's default; pending for every consumer unless the
    // command is a trigger (kind 1).
    MappedControlValue(MappedControl& command, Controllable* owner);
    MappedControlValue(const MappedControlValue&) = delete;
    MappedControlValue& operator=(const MappedControlValue&) = delete;

    // Clamps to the command's range; an equal value changes nothing. With
    // mark the value is flagged changed; the owner's parent hears of it when
    // the notify-owner flag is set; with forward the forward target's
    // channel is set too. Any thread; no allocation, no lock.
    // A button's press undone before its dispatch is kept for the callback
    // (see m_pressMissed) unless keepPress is false: a parent mirroring its
    // child's value would otherwise hear the child's press a second time.
    bool setValue(const ControlValue& value, bool mark, bool forward, bool keepPress = true);
    bool setValueForward(const ControlValue& value, bool mark) { return setValue(value, mark, true); }
    // setValue unmarked and forwarded, but the owner's parent is not told:
    // for a display whose parent the owner reaches directly. True when the
    // value changed and the parent would have been told (notify-owner flag
    // set, owner still there).
    bool showUnreported(const ControlValue& value);
    bool resetToDefault(bool mark);
    // x (normally 0..1) onto the command's int or float range, forwarded.
    bool setNormalized(float x, bool mark);
    // Kinds 3 and 6 refuse keys in the excluded set; other kinds allow all.
    bool isValueAllowed(int32_t key) const;
    // GUI thread, while any thread may ask isValueAllowed.
    void excludeValue(int32_t key) { m_excluded.add(0, key); }
    void includeValue(int32_t key) { m_excluded.remove(0, key); }

    ControlValue currentValue() const { return m_current.load(); }
    ControlValue previousValue() const { return m_previous.load(); }

    bool testChanged(uint32_t bits) const { return (m_mask.load(std::memory_order_acquire) & bits) != 0; }
    void setChangedBits(uint32_t bits);
    void clearChangedBits(uint32_t bits) { m_mask.fetch_and(~bits, std::memory_order_acq_rel); }
    void markChanged() { setChangedBits(ControlChange::All); }

    // Runs the owner's callback when the Dispatch bit is pending (update
    // pass of the command's list; audio thread safe).
    void dispatch();
    // Delivers to the sinks of eventFlag when one of changeBits is pending.
    // Caller holds the command's lock.
    void notify(uint32_t eventFlag, uint32_t changeBits);
    // Under the command's lock.
    void registerSink(MappedValueSink* sink, uint32_t eventFlags, void* context);
    void unregisterSink(MappedValueSink* sink);

    // Every forwarded change is also set into that control channel.
    void setForwardTarget(Control* control, int32_t channel);
    Control* forwardControl() const { return m_forwardControl.load(std::memory_order_acquire); }
    int32_t forwardChannel() const { return m_forwardChannel.load(std::memory_order_acquire); }
    void setCallback(Callback callback) { m_callback = std::move(callback); }
    void setNotifyOwner(bool on) { m_notifyOwner.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool notifiesOwner() const { return m_notifyOwner.load(std::memory_order_relaxed) != 0; }

    MappedControl& mappedControl() const { return m_command; }
    int32_t commandId() const;
    // The owning object; null once the owner went away.
    Controllable* owner() const { return m_owner.load(std::memory_order_acquire); }
    // False once the owner went away: the value stays in its command, but
    // nothing calls back into the owner any more.
    bool isActive() const { return m_active.load(std::memory_order_acquire) != 0; }

private:
    friend class MappedControl;
    void detachOwner();
    // The value clamped to the command's range becomes the current one (the
    // old kept as previous); false when it already was.
    bool storeClamped(const ControlValue& value);
    // The current value to the forward control's channel, when there is one.
    void forwardCurrent();

    struct SinkEntry {
        uint32_t eventFlags;
        void* context;
    };
    // Hot: everything a set reads or writes, and the mask and value a
    // dispatch takes, share this one cache line, so a set made on another
    // thread hands one line to the audio thread (before, the mask, the
    // values and the forward target lay on three). What follows is written
    // while wiring only and stays in every reader's cache.
    alignas(64) std::atomic<uint32_t> m_mask{0};
    std::atomic<uint32_t> m_summary{0};
    ControlValueCell m_current;
    ControlValueCell m_previous;
    std::atomic<Control*> m_forwardControl{nullptr};
    std::atomic<int32_t> m_forwardChannel{-1};
    std::atomic<uint8_t> m_notifyOwner{0};
    std::atomic<uint8_t> m_active{1};
    // A button (an integer 0..1 starting at 0) pressed and released again
    // before the dispatch ran: the press is kept here and played to the
    // callback ahead of the release, so a quick click (both edges within one
    // audio block) is not heard as a lone release.
    std::atomic<uint8_t> m_pressPending{0};
    std::atomic<uint8_t> m_pressMissed{0};
    bool m_button = false;
    // The command's default lies inside its range (the clamp leaves it as
    // it is), so the current value always does (see storeClamped).
    bool m_defaultInRange = false;
    MappedControl& m_command;
    std::atomic<Controllable*> m_owner;
    Callback m_callback;
    std::map<MappedValueSink*, SinkEntry> m_sinks;
    std::atomic<uint32_t> m_sinkCount{0};
    ExcludedValues m_excluded;
};

class MappedControl : public ControlInterface {
public:
    MappedControl(ControlManager* owner, int32_t id, const Hcy::GP::String& name, const Hcy::GP::String& identifier,
                  ControlKind kind, const ControlValue& minimum, const ControlValue& maximum,
                  const ControlValue& defaultValue);
    ~MappedControl() override;

    int32_t id() const { return m_id; }
    const Hcy::GP::String& identifier() const { return m_identifier; }

    // The owner's value, created on the first call; later calls replace its
    // callback and notify-owner flag. Wiring time only (GUI thread).
    MappedControlValue* addValue(Controllable* owner, MappedControlValue::Callback callback, bool notifyOwner);
    MappedControlValue* valueFor(const Controllable* owner) const;
    // The only value when exactly one owner is connected, else null.
    MappedControlValue* singleValue() const;
    // Values in connection order (detached ones included).
    const std::vector<std::shared_ptr<MappedControlValue>>& values() const { return m_valueList; }

    // The owner's value set through the owner table (not on the audio
    // thread: the table has a lock).
    bool setValueFor(const Controllable* owner, const ControlValue& value);
    bool setValueClampedFor(const Controllable* owner, const ControlValue& value);
    // Clamps to the command's range and sets the value. Any thread.
    bool setValueClamped(MappedControlValue& value, const ControlValue& newValue);
    bool setValueWrappedFor(const Controllable* owner, const ControlValue& value);
    bool resetToDefaultFor(const Controllable* owner);
    // Every owner's value, in connection order, marked and forwarded. Any
    // thread; no allocation.
    void setValueForAll(const ControlValue& value);
    void setForwardTargetFor(Control* control, int32_t channel, const Controllable* owner);

    // The owner is going away: its value leaves the owner table and turns
    // inactive (it stays in the connection-order list).
    void detachOwner(const Controllable* owner);

    // ---- ControlInterface ----
    void dispatchChanges() override;
    Hcy::GP::String describe() const override;
    uint32_t channelCount() const override { return uint32_t(m_valueList.size()); }
    void clearChangeBits(uint32_t bits) override;
    void notifySinks(uint32_t eventFlag, uint32_t changeBits) override;
    void notifyFocusSinks() override;
    void refreshDependents() override {}

private:
    friend class MappedControlValue;
    void valueMarked() { noteDispatchPending(); }
    // A value's summary took bits: the command's summary and the manager's
    // take them too. Any thread; no lock.
    void valueBitsPending(uint32_t bits)
    {
        if ((m_summary.load(std::memory_order_relaxed) & bits) != bits)
            m_summary.fetch_or(bits, std::memory_order_acq_rel);
        notePendingForSinks(bits);
    }
    Hcy::GP::CriticalSection& lock() const { return m_lock; }

    // The owner table: looked up from the GUI thread while an owner may
    // leave on another; held only around the table itself.
    mutable std::mutex m_ownerLock;
    std::map<const Controllable*, std::shared_ptr<MappedControlValue>> m_values;
    std::vector<std::shared_ptr<MappedControlValue>> m_valueList;
    // The union of the values' summaries since the last sink pass: a pass
    // over a command none of whose values changed takes no lock.
    std::atomic<uint32_t> m_summary{0};
    const int32_t m_id;
    Hcy::GP::String m_identifier;
};

// One record of the registry of mapped commands.
struct MappedControlInfo {
    int32_t list = 0;                 // 0 UI list, 1 audio list
    int32_t id = 0;                   // 0..105 in registry order
    std::string identifier;           // "MC_ID_..."
    std::string name;                 // display name
    int32_t kind = 0;
    ControlValue minimum, maximum, defaultValue;
};

using MappedControlRegistry = std::vector<MappedControlInfo>;

// The 106 mapped commands in id order. Four ranges follow the global
// configuration's counts: loop sizes, move sizes, sample slots and decks.
MappedControlRegistry buildMappedControlRegistry();
