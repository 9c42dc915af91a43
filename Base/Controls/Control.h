#pragma once
// An engine control: a named value with an id, a kind, a range, a default and
// one value cell per channel (deck, unit or index; 1 to 16 channels).
//
// Threads: value cells are written without a lock by whichever thread sets
// them (each cell is one atomic word, so no reader sees half a value) and the
// change is recorded in the channel's atomic change mask. The change callback
// runs later, on the update pass of the list that holds the control (the
// audio thread for the audio list, the GUI thread for the UI list). Sinks are
// told on the thread that calls notifySinks (the GUI tick). Only the sink
// table and the dependents are guarded by the control's lock.

#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/ExcludedValues.h"
#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class Control;

// A listener of a control: told of the channel's current value when a change
// bit of its event flags was pending (or, for a focus sink, the focus moved).
class ControlSink {
public:
    virtual ~ControlSink() = default;
    virtual void onControlChanged(Control& control, int32_t channel, const ControlValue& value) = 0;
};

class Control : public ControlInterface {
public:
    static constexpr uint32_t kMaxChannels = 16;
    // Pending for every kind of consumer: callback, GUI, controller output, sinks.
    static constexpr uint32_t kAllChangeBits = ControlChange::All;
    // Sink channels: every channel, or the deck that has the focus.
    static constexpr int32_t kAllChannels = -1;
    static constexpr int32_t kFocusedDeck = -2;

    using ChangeCallback = std::function<void(int32_t channel, const ControlValue& value)>;
    using ValueTextFunction = std::function<Hcy::GP::String(float value)>;

    Control(ControlManager* owner, const Hcy::GP::String& name, int32_t id, uint32_t channelCount, ControlKind kind,
            ControlValue minimum, ControlValue maximum, ControlValue defaultValue, ChangeCallback callback = {});
    ~Control() override;

    int32_t id() const { return m_id; }
    void setDefaultValue(const ControlValue& v) { m_default.store(v); }
    // Changes the maximum, then tells the dependents.
    void setMaxValue(const ControlValue& v);

    // ---- ControlInterface ----
    void dispatchChanges() override;
    Hcy::GP::String describe() const override;
    uint32_t channelCount() const override { return m_channelCount; }
    void clearChangeBits(uint32_t bits) override;
    void notifySinks(uint32_t eventFlag, uint32_t changeBits) override;
    void notifyFocusSinks() override;
    // Every sink hears the current value of each channel it listens to,
    // pending or not (GUI thread; takes the lock).
    void notifyAllSinks();
    // Tells the dependents, then marks every channel changed.
    void refreshDependents() override;

    // Whether a store counts as a change for the engine's rest
    // (Hcy::GP::countChange). Every store counts but the writes of a value
    // that moves with time alone, which a resting engine either moves on
    // exactly as its full block would (the master clock's phase) or never
    // reads (the audio host's CPU meter), and the marks of a step that runs every
    // block (the sync step's own). A control whose values live
    // elsewhere (an adapter) always counts.
    enum class Counted : uint8_t { Yes, No };

    // ---- values ----
    virtual ControlValue currentValue(int32_t channel) const;
    virtual ControlValue previousValue(int32_t channel) const;
    // Refuses an excluded value (false), clamps to the range, keeps the
    // previous value, stores the new one and, with mark, flags the channel
    // changed. A value equal to the stored one returns true at once unless
    // the force flag is set. Any thread; audio thread safe: no allocation,
    // no lock.
    virtual bool setValue(int32_t channel, const ControlValue& value, bool mark);
    virtual void resetChannel(int32_t channel) { setValue(channel, defaultValue(), true); }

    void setValueClamped(int32_t channel, const ControlValue& value, Counted counted = Counted::Yes);
    // Folds a value outside the range back into it (see ControlValue::wrap),
    // marked.
    void setValueWrapped(int32_t channel, const ControlValue& value, Counted counted = Counted::Yes);
    void resetToDefault(int32_t channel, bool mark = true) { setValue(channel, defaultValue(), mark); }
    // Maps x (normally 0..1) linearly onto the range of an int or float control.
    void setValueNormalised(int32_t channel, float x);
    // The current value's position in the range (0 for bool ranges and an
    // empty range).
    float normalizedValue(int32_t channel) const;

    void setForce(bool on) { m_force.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool channelEnabled(int32_t channel) const;
    void setChannelEnabled(int32_t channel, bool on);
    // Moves on after every store that changes a channel's value (marked or
    // not) or its enabled state, so that a reader on another thread who
    // reads the count before the values and finds it where it was knows
    // that none of them moved. Adapters' values live in their owners and
    // are not counted here. Any thread, no lock.
    uint32_t storeCount() const { return m_stores.load(std::memory_order_acquire); }

    // ---- change bits ----
    void markChannelChanged(int32_t channel) { setChangedBits(channel, kAllChangeBits); }
    void setChangedBits(int32_t channel, uint32_t bits, Counted counted = Counted::Yes);
    bool testChanged(int32_t channel, uint32_t bits) const;
    bool testAndClearChanged(int32_t channel, uint32_t bits);
    void clearChangedBits(int32_t channel, uint32_t bits);
    uint32_t summaryMask() const { return m_summary.load(std::memory_order_relaxed); }

    // ---- sinks (any thread but the audio thread; takes the lock) ----
    // Inserts or replaces the sink's entry. Unless the channel is -1 the
    // sink's change bits are flagged on that channel (-2: the focused deck's
    // channel now), so it receives the current value at the next delivery.
    void registerSink(ControlSink* sink, uint32_t eventFlags, int32_t channel);
    void unregisterSink(ControlSink* sink);
    // Sinks registered now (a form's bindings leave none behind).
    uint32_t sinkCount() const { return m_sinkCount.load(std::memory_order_acquire); }

    // ---- excluded values (kinds 3 and 6) ----
    // Changed by the control's owner while wiring, or on the thread that sets
    // the control's values: the sets are plain containers read by setValue.
    // Channel -1: allowed only when no channel excludes the value's integer.
    bool isValueAllowed(const ControlValue& value, int32_t channel) const;
    void excludeValue(int32_t key, int32_t channel);
    void excludeValueAllChannels(int32_t key);
    void includeValue(int32_t key, int32_t channel);

    void setCallback(ChangeCallback callback) { m_callback = std::move(callback); }
    bool hasCallback() const { return bool(m_callback); }
    // A second callback beside the handler, run right after it by the same
    // rule (a trigger only for a value other than its default). It does not
    // count as a handler: kinds 1 and 5 return to their default only after
    // a handler. Set while wiring, before the update passes run.
    void setExtraCallback(ChangeCallback callback) { m_extraCallback = std::move(callback); }
    bool hasExtraCallback() const { return bool(m_extraCallback); }

    // ---- text ----
    // The owner's name for the channel, else "Global" (one channel),
    // "Preview Deck" (channel 4) or "Deck A".. by the channel.
    Hcy::GP::String channelName(int32_t channel) const;
    void setChannelNames(std::vector<Hcy::GP::String> names) { m_channelNames = std::move(names); }
    Hcy::GP::String labelText(int32_t key) const;
    bool hasLabel(int32_t key) const { return m_labels.count(key) != 0; }
    // Stores the label, then notifies (refreshDependents): widgets and
    // mappings showing the labels see the new text. Wiring time (GUI thread).
    void setLabel(int32_t key, const Hcy::GP::String& text);
    // Only controls whose default is a float have a value text: the value
    // function's text of the channel's float, else the display value
    // formatted with the label format. Empty for other controls.
    Hcy::GP::String valueText(int32_t channel) const;
    void setValueTextFunction(ValueTextFunction function) { m_valueText = std::move(function); }
    void setDisplayRange(float displayMinimum, float displayMaximum, float displayResolution,
                         const Hcy::GP::String& labelFormat);

protected:
    bool dispatchReadsOneMask() const override { return m_channelCount == 1; }
    bool validChannel(int32_t channel) const { return channel >= 0 && uint32_t(channel) < m_channelCount; }

private:
    // One channel's state, kept together so a set or a dispatch of a channel
    // touches one cache line: 32 bytes aligned, two to a line, so no channel
    // straddles two lines.
    struct alignas(32) Channel {
        ControlValueCell current;
        ControlValueCell previous;
        std::atomic<uint32_t> mask{0};
        std::atomic<uint8_t> enabled{0};
    };

    // setValue's store; an uncounted one leaves the change count alone.
    bool storeValue(int32_t channel, const ControlValue& value, bool mark, Counted counted);
    bool setValueCounted(int32_t channel, const ControlValue& value, Counted counted);

    // Any thread; no lock.
    void orChangeBits(Channel& channel, uint32_t bits)
    {
        channel.mask.fetch_or(bits, std::memory_order_acq_rel);
        // Every mask bit was added to the summary when it was set, so adding
        // the new bits keeps the summary a superset of the pending bits.
        if ((m_summary.load(std::memory_order_relaxed) & bits) != bits)
            m_summary.fetch_or(bits, std::memory_order_acq_rel);
        notePendingForSinks(bits);
        if (bits & ControlChange::Dispatch)
            noteDispatchPending();
    }

    // Hot: with channel 0 these fill one cache line, so a set of a
    // one-channel control writes this line only (the callbacks after the
    // channels are written while wiring and only read afterwards, so they
    // stay in every reader's cache).
    alignas(64) uint8_t m_channelCount;
    std::atomic<uint8_t> m_force{0};
    // Set by adapters, whose values live in the bound owners.
    bool m_valuesElsewhere = false;
    // Whether any channel excludes a value: none, the common case, skips
    // the lookup on every set.
    std::atomic<uint8_t> m_anyExcluded{0};
    std::atomic<uint32_t> m_summary{0};
    // On the line a set writes anyway: see storeCount.
    std::atomic<uint32_t> m_stores{0};
    std::array<Channel, kMaxChannels> m_channels;
    ChangeCallback m_callback;
    ChangeCallback m_extraCallback;

    // The excluded values of every channel, only for the kinds that consult
    // them; asked by setValue on any thread while the GUI changes them.
    std::unique_ptr<ExcludedValues> m_excluded;
    ValueTextFunction m_valueText;
    std::vector<Hcy::GP::String> m_channelNames;
    std::map<int32_t, Hcy::GP::String> m_labels;
    struct SinkEntry {
        uint32_t eventFlags;
        int32_t channel;
    };
    std::map<ControlSink*, SinkEntry> m_sinks;
    std::atomic<uint32_t> m_sinkCount{0};
    std::atomic<uint32_t> m_focusSinkCount{0};
    const int32_t m_id;

    friend class ControlAdapter;
};
