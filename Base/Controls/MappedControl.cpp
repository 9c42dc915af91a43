#include "Base/Controls/MappedControl.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "libs/gp/ChangeCount.h"

using Hold = Hcy::GP::CriticalSectionGuard;

// ---- MappedControlValue -----------------------------------------------------------

MappedControlValue::MappedControlValue(MappedControl& command, Controllable* owner)
    : m_current(command.defaultValue()), m_previous(command.defaultValue()), m_command(command), m_owner(owner)
{
    if (command.kind() != 1) {
        m_mask.store(ControlChange::All, std::memory_order_relaxed);
        m_summary.store(ControlChange::All, std::memory_order_relaxed);
    }
    // (A bound that is no number would make the clamp give that bound, a
    // value unequal to itself, again on every store.)
    const uint64_t fallback = command.defaultValue().pack();
    const uint64_t low = command.m_min.loadPacked(), high = command.m_max.loadPacked();
    m_defaultInRange = ControlValue::clampPacked(fallback, low, high) == fallback &&
                       ControlValue::equalPacked(low, low) && ControlValue::equalPacked(high, high);
    m_button = command.kind() == 2 && command.minValue().equalsInt(0) && command.maxValue().equalsInt(1) &&
               command.defaultValue().equalsInt(0);
}

int32_t MappedControlValue::commandId() const { return m_command.id(); }

// Any thread; no allocation, no lock.
bool MappedControlValue::storeClamped(const ControlValue& value)
{
    // The command's range and default never change once it is made, and
    // every store is clamped to that range (or is the default, or a
    // button's 0 or 1): with the default inside the range, a value equal
    // bit for bit to the current one is one the clamp leaves as it is. The
    // displays write such values every block at rest, and the command's
    // range lies on a line of its own that an idle audio thread finds cold.
    const uint64_t packed = value.pack();
    if (m_defaultInRange && packed == m_current.loadPacked()) return false;
    const uint64_t result = ControlValue::clampPacked(packed, m_command.m_min.loadPacked(),
                                                      m_command.m_max.loadPacked());
    const uint64_t old = m_current.loadPacked();
    if (ControlValue::equalPacked(result, old))
        return false;
    m_previous.storePacked(old);
    m_current.storePacked(result);
    Hcy::GP::countChange();
    return true;
}

void MappedControlValue::forwardCurrent()
{
    Control* target = m_forwardControl.load(std::memory_order_acquire);
    const int32_t channel = m_forwardChannel.load(std::memory_order_acquire);
    if (target && channel != -1) target->setValue(channel, m_current.load(), true);
}

// Any thread; no allocation, no lock.
bool MappedControlValue::setValue(const ControlValue& value, bool mark, bool forward, bool keepPress)
{
    if (!storeClamped(value))
        return true;
    // Back to 0 while the press still waits for its dispatch: keep the press.
    if (mark && m_button && keepPress) {
        if (m_current.load().equalsInt(1))
            m_pressPending.store(1, std::memory_order_release);
        else if (m_pressPending.exchange(0, std::memory_order_acq_rel))
            m_pressMissed.store(1, std::memory_order_release);
    }
    if (mark)
        setChangedBits(ControlChange::All);
    if (m_notifyOwner.load(std::memory_order_relaxed) && isActive()) {
        if (Controllable* owner = m_owner.load(std::memory_order_acquire)) owner->notifyParent(*this);
    }
    if (forward)
        forwardCurrent();
    return true;
}

// Any thread; no allocation, no lock.
bool MappedControlValue::showUnreported(const ControlValue& value)
{
    if (!storeClamped(value))
        return false;
    const bool report = m_notifyOwner.load(std::memory_order_relaxed) && isActive() &&
                        m_owner.load(std::memory_order_acquire) != nullptr;
    forwardCurrent();
    return report;
}

bool MappedControlValue::resetToDefault(bool mark) { return setValue(m_command.defaultValue(), mark, true); }

bool MappedControlValue::setNormalized(float x, bool mark)
{
    ControlValue v;
    if (!ControlValue::fromNormalised(m_command.minValue(), m_command.maxValue(), x, v))
        return false;
    return setValue(v, mark, true);
}

bool MappedControlValue::isValueAllowed(int32_t key) const
{
    const int32_t kind = m_command.kind();
    if (kind != 3 && kind != 6)
        return true;
    return !m_excluded.contains(0, key);
}

void MappedControlValue::setChangedBits(uint32_t bits)
{
    m_mask.fetch_or(bits, std::memory_order_acq_rel);
    // Every mask bit was added to the summary when it was set, so adding the
    // new bits keeps the summary a superset of the pending bits.
    if ((m_summary.load(std::memory_order_relaxed) & bits) != bits)
        m_summary.fetch_or(bits, std::memory_order_acq_rel);
    m_command.valueBitsPending(bits);
    if (bits & ControlChange::Dispatch)
        m_command.valueMarked();
    Hcy::GP::countChange();
}

// Update pass of the command's list (audio thread for the audio list).
void MappedControlValue::dispatch()
{
    if ((m_mask.load(std::memory_order_acquire) & ControlChange::Dispatch) == 0)
        return;
    if ((m_mask.fetch_and(~ControlChange::Dispatch, std::memory_order_acq_rel) & ControlChange::Dispatch) == 0)
        return;
    const int32_t kind = m_command.kind();
    const bool active = isActive();
    if (m_button) m_pressPending.store(0, std::memory_order_release);
    if (m_button && m_pressMissed.exchange(0, std::memory_order_acq_rel) && active && m_callback) {
        // The callback hears the press it missed, then the release: the
        // cell holds 1 while it runs and goes back to 0 unless another
        // thread wrote a value of its own meanwhile.
        ControlValue released = m_current.load();
        if (released.equalsInt(0)) {
            const ControlValue pressed = ControlValue::fromInt(1);
            if (m_current.replace(released, pressed)) {
                m_callback(*this);
                ControlValue expected = pressed;
                m_current.replace(expected, released);
            }
        }
    }
    if (active && m_callback && (kind != 1 || m_current.load() != m_command.defaultValue()))
        m_callback(*this);
    // Triggers and one-shot values return to the default silently: no bit,
    // no forward, no report to the owner.
    if (kind == 1 || kind == 5) {
        const ControlValue def = m_command.defaultValue();
        ControlValue old = m_current.load();
        while (old != def && !m_current.replace(old, def)) {
        }
        if (old != def) m_previous.store(old);
    }
}

void MappedControlValue::notify(uint32_t eventFlag, uint32_t changeBits)
{
    const uint32_t wanted = eventFlag | changeBits;
    if ((m_summary.load(std::memory_order_acquire) & wanted) == 0 || m_sinkCount.load(std::memory_order_acquire) == 0)
        return;
    m_summary.fetch_and(~wanted, std::memory_order_acq_rel);
    if ((m_mask.load(std::memory_order_acquire) & changeBits) == 0)
        return;
    m_mask.fetch_and(~changeBits, std::memory_order_acq_rel);
    for (const auto& [sink, entry] : m_sinks) {
        if (entry.eventFlags & eventFlag) sink->onMappedValueChanged(entry.context, *this);
    }
}

void MappedControlValue::registerSink(MappedValueSink* sink, uint32_t eventFlags, void* context)
{
    if (!sink) return;
    Hold hold(m_command.lock());
    m_sinks[sink] = {eventFlags, context};
    m_sinkCount.store(uint32_t(m_sinks.size()), std::memory_order_release);
    // Changes made while no sink listened are still pending in this value,
    // but a sink pass may have cleared them from the command's summary.
    if (const uint32_t pending = m_summary.load(std::memory_order_acquire)) m_command.valueBitsPending(pending);
}

void MappedControlValue::unregisterSink(MappedValueSink* sink)
{
    Hold hold(m_command.lock());
    m_sinks.erase(sink);
    m_sinkCount.store(uint32_t(m_sinks.size()), std::memory_order_release);
}

void MappedControlValue::setForwardTarget(Control* control, int32_t channel)
{
    // Channel first: a reader that sees the new control sees its channel.
    m_forwardChannel.store(channel, std::memory_order_release);
    m_forwardControl.store(control, std::memory_order_release);
}

void MappedControlValue::detachOwner()
{
    m_active.store(0, std::memory_order_release);
    m_notifyOwner.store(0, std::memory_order_relaxed);
    m_owner.store(nullptr, std::memory_order_release);
}

// ---- MappedControl ------------------------------------------------------------------

MappedControl::MappedControl(ControlManager* owner, int32_t id, const Hcy::GP::String& name,
                             const Hcy::GP::String& identifier, ControlKind kind, const ControlValue& minimum,
                             const ControlValue& maximum, const ControlValue& defaultValue)
    : ControlInterface(owner, name, kind, minimum, maximum, defaultValue), m_id(id), m_identifier(identifier)
{
}

MappedControl::~MappedControl() = default;

MappedControlValue* MappedControl::addValue(Controllable* owner, MappedControlValue::Callback callback,
                                            bool notifyOwner)
{
    if (MappedControlValue* known = valueFor(owner)) {
        known->setCallback(std::move(callback));
        known->setNotifyOwner(notifyOwner);
        return known;
    }
    auto value = std::make_shared<MappedControlValue>(*this, owner);
    value->setCallback(std::move(callback));
    value->setNotifyOwner(notifyOwner);
    {
        std::lock_guard<std::mutex> hold(m_ownerLock);
        m_values.emplace(owner, value);
    }
    m_valueList.push_back(value);
    if (ControlManager* manager = this->owner()) manager->ownersChanged(this);
    // The new value starts pending (unless a trigger): the next pass calls
    // the owner with the default.
    if (value->testChanged(ControlChange::Dispatch)) noteDispatchPending();
    if (value->testChanged(ControlChange::All)) valueBitsPending(ControlChange::All);
    return value.get();
}

MappedControlValue* MappedControl::valueFor(const Controllable* owner) const
{
    // The value outlives the owner's entry (it stays in the connection-order
    // list), so the pointer stays good after the lock.
    std::lock_guard<std::mutex> hold(m_ownerLock);
    auto it = m_values.find(owner);
    return it == m_values.end() ? nullptr : it->second.get();
}

MappedControlValue* MappedControl::singleValue() const
{
    std::lock_guard<std::mutex> hold(m_ownerLock);
    return m_values.size() == 1 ? m_values.begin()->second.get() : nullptr;
}

bool MappedControl::setValueFor(const Controllable* owner, const ControlValue& value)
{
    MappedControlValue* v = valueFor(owner);
    return v ? v->setValue(value, true, true) : false;
}

bool MappedControl::setValueClampedFor(const Controllable* owner, const ControlValue& value)
{
    MappedControlValue* v = valueFor(owner);
    return v && setValueClamped(*v, value);
}

bool MappedControl::setValueClamped(MappedControlValue& v, const ControlValue& value)
{
    const ControlValue minimum = minValue();
    const ControlValue maximum = maxValue();
    if (value < minimum) return v.setValue(minimum, true, true);
    if (maximum < value) return v.setValue(maximum, true, true);
    return v.setValue(value, true, true);
}

bool MappedControl::setValueWrappedFor(const Controllable* owner, const ControlValue& value)
{
    ControlValue wrapped;
    if (!ControlValue::wrap(value, minValue(), maxValue(), wrapped))
        return false;
    return setValueFor(owner, wrapped);
}

bool MappedControl::resetToDefaultFor(const Controllable* owner)
{
    MappedControlValue* v = valueFor(owner);
    return v ? v->resetToDefault(true) : false;
}

void MappedControl::setValueForAll(const ControlValue& value)
{
    for (const auto& v : m_valueList) v->setValue(value, true, true);
}

void MappedControl::setForwardTargetFor(Control* control, int32_t channel, const Controllable* owner)
{
    if (MappedControlValue* v = valueFor(owner)) v->setForwardTarget(control, channel);
}

void MappedControl::detachOwner(const Controllable* owner)
{
    std::shared_ptr<MappedControlValue> value;
    {
        std::lock_guard<std::mutex> hold(m_ownerLock);
        auto it = m_values.find(owner);
        if (it == m_values.end()) return;
        value = it->second;
        m_values.erase(it);
    }
    value->detachOwner();
    if (ControlManager* manager = this->owner()) manager->ownersChanged(this);
}

// Audio thread for the audio list: no allocation, no lock.
void MappedControl::dispatchChanges()
{
    for (const auto& v : m_valueList) v->dispatch();
}

Hcy::GP::String MappedControl::describe() const { return m_name + u"(MappedControl)"; }

void MappedControl::clearChangeBits(uint32_t bits)
{
    for (const auto& v : m_valueList) v->clearChangedBits(bits);
}

void MappedControl::notifySinks(uint32_t eventFlag, uint32_t changeBits)
{
    // A value's bits reach this summary after its own, so a summary without
    // the change bits means no value has them (and a value delivers only
    // for those).
    if ((m_summary.load(std::memory_order_acquire) & changeBits) == 0)
        return;
    Hold hold(m_lock);
    m_summary.fetch_and(~changeBits, std::memory_order_acq_rel);
    for (const auto& v : m_valueList) v->notify(eventFlag, changeBits);
}

void MappedControl::notifyFocusSinks()
{
    // Values have no focus sinks; the lock is still taken so a caller never
    // overlaps a delivery in progress.
    Hold hold(m_lock);
}
