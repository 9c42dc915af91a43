#pragma once
// Real-time accessors of jog wheels and scratch targets. They differ from
// the plain accessors in three ways:
//   - a value that arrives on the audio thread is applied at once; one that
//     arrives on any other thread (HID, keyboard, hardware service) is
//     queued on a pre-allocated lock-free stack and applied by the audio
//     thread at the next engine block;
//   - once per engine block (processScratch, audio thread) the queue is
//     drained oldest first and the speed of a ScratchSpeedTracker is
//     written to the target (a zero speed only once);
//   - every write of the interaction modes is intercepted and fed to the
//     tracker, which turns jog steps into a smooth speed.
//
// ControlAccessorScratch binds an engine control (the ids 120 and 121) and
// follows the focus deck through control 9; MappedControlAccessorScratch
// binds a mapped command (14 "Scratch (internal)", 17 "Jog Turn").
//
// Threads: the tracker is touched only on the audio thread. Changes that
// re-bind it (type, assignment, focus) only raise a flag that the audio
// thread acts on before it next uses the tracker.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "Base/Controls/ScratchSpeedTracker.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <utility>

template <class Accessor>
class ScratchAccessor : public Accessor {
public:
    // Values that may wait for one engine block; a push beyond them fails.
    static constexpr int32_t kQueueSize = 200;

    template <class... Args>
    explicit ScratchAccessor(Args&&... args) : Accessor(std::forward<Args>(args)...), m_tracker(0)
    {
        m_queue.setGrowthMode(PreAllocatedAtomicStack<SProcessInternalData>::GrowNever);
        m_queue.reserve(kQueueSize);
    }

    bool setType(int32_t type, bool chooseDefaultMode) override
    {
        const bool done = Accessor::setType(type, chooseDefaultMode);
        requestRebind();
        return done;
    }

    // Any thread: applied at once on the audio thread, else queued (false
    // when the queue is full and the value dropped). No allocation, no lock.
    bool applyDeviceValue(ControlValueCell* modifiers, float value, float rangeLow, float rangeHigh, int32_t deckSetting,
                          int32_t valueMode, bool) override
    {
        if (Hcy::GP::isAudioThread()) {
            rebindIfPending();
            return Accessor::applyDeviceValue(modifiers, value, rangeLow, rangeHigh, deckSetting, valueMode, false);
        }
        return m_queue.push(SProcessInternalData{modifiers, value, rangeLow, rangeHigh, deckSetting, valueMode, false});
    }

    // A jog step goes to the tracker instead of the target. The modes write
    // the target's value moved by the step; the tracker takes the step
    // itself, so a speed written back to the target is never fed again as
    // a position. Speeds (tracker mode 0) are taken as they are.
    bool interceptValue(const ControlValue& value) override
    {
        float x = float(value.toDouble());
        if (m_hasWriteBase && m_tracker.mode() != ScratchSpeedTracker::FeedSpeed) x -= m_writeBase;
        m_hasWriteBase = false;
        m_tracker.feed(x);
        return true;
    }

    // Audio thread, once per engine block: no allocation, no lock.
    void processScratch(ControlValueCell* modifiers)
    {
        rebindIfPending();
        m_queue.drainInOrder([this](SProcessInternalData& record) { this->applyRecord(record); });
        const float speed = m_tracker.blockValue();
        if (!this->active() || !speedTargetOpen(modifiers)) return;
        if (speed != 0.0f) {
            writeSpeed(speed);
            m_wroteZero = false;
        } else if (!m_wroteZero) {
            writeSpeed(0.0f);
            m_wroteZero = true;
        }
    }

    const ScratchSpeedTracker& tracker() const { return m_tracker; }
    bool rebindPending() const { return m_rebindPending.load(std::memory_order_acquire); }
    bool wroteZero() const { return m_wroteZero; }
    // Queued values; only meaningful while no thread pushes.
    int32_t queuedCount() const { return m_queue.countItems(); }

protected:
    // Points the tracker at the target's deck or owner and sets its mode.
    virtual void rebind() = 0;
    // Whether this block's speed may be written (active target, enabled
    // channel, conditions met).
    virtual bool speedTargetOpen(ControlValueCell* modifiers) = 0;
    virtual void writeSpeed(float speed) = 0;

    void requestRebind() { m_rebindPending.store(true, std::memory_order_release); }
    void rebindIfPending()
    {
        // A load first: the exchange's locked write only when a request is there.
        if (m_rebindPending.load(std::memory_order_acquire) &&
            m_rebindPending.exchange(false, std::memory_order_acq_rel))
            rebind();
    }
    void setTrackerModeForType()
    {
        m_tracker.setMode(this->type() == AccessorSpeed ? ScratchSpeedTracker::FeedSpeed
                                                        : ScratchSpeedTracker::FollowPositions);
    }

    void writeTarget(ControlValueCell* modifiers, int32_t channel, const ControlValue& value, AccessorWrite how) override
    {
        m_writeBase = float(this->readTarget(modifiers, channel).toDouble());
        m_hasWriteBase = true;
        Accessor::writeTarget(modifiers, channel, value, how);
        m_hasWriteBase = false;
    }

    ScratchSpeedTracker m_tracker;

private:
    PreAllocatedAtomicStack<SProcessInternalData> m_queue;
    bool m_wroteZero = true;
    std::atomic<bool> m_rebindPending{false};
    // The target's value before the write being intercepted.
    float m_writeBase = 0.0f;
    bool m_hasWriteBase = false;
};

class ControlAccessorScratch : public ScratchAccessor<ControlAccessor>, public ControlSink {
public:
    // The control whose change re-binds accessors that follow the focus.
    static constexpr int32_t kFocusControlId = 9;

    ControlAccessorScratch(int32_t isOutput, Control* control, int32_t serial);
    ControlAccessorScratch(const ControlAccessorScratch& other, int32_t serial);
    ~ControlAccessorScratch() override;

    bool setAssignment(int32_t assignment) override;
    // Control 9 changed (GUI thread): an accessor on the device's target
    // deck follows it at the next block.
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;

    Control* focusControl() const { return m_focusControl; }

protected:
    void rebind() override;
    bool speedTargetOpen(ControlValueCell* modifiers) override;
    void writeSpeed(float speed) override;

private:
    void initialise();

    Control* m_focusControl = nullptr;
};

class MappedControlAccessorScratch : public ScratchAccessor<MappedControlAccessor> {
public:
    MappedControlAccessorScratch(MappedControl* command, int32_t isOutput, int32_t serial);
    MappedControlAccessorScratch(const MappedControlAccessorScratch& other, int32_t serial);

    bool setAssignment(Controllable* owner) override;
    using MappedControlAccessor::setAssignment;

protected:
    void rebind() override;
    bool speedTargetOpen(ControlValueCell* modifiers) override;
    void writeSpeed(float speed) override;
};
