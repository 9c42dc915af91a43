#include "Base/Controls/ControlAdapter.h"

#include "Base/Controls/MappedControl.h"
#include "Base/Utils/PrefetchForWrite.h"

// ---- ControlAdapterMapping ------------------------------------------------------

Controllable* ControlAdapterMapping::ownerOf(uint32_t channel) const
{
    auto it = m_byChannel.find(channel);
    return it == m_byChannel.end() ? nullptr : it->second;
}

int32_t ControlAdapterMapping::channelOf(const Controllable* owner) const
{
    auto it = m_byOwner.find(owner);
    return it == m_byOwner.end() ? -1 : int32_t(it->second);
}

bool ControlAdapterMapping::bind(uint32_t channel, Controllable* owner)
{
    if (!owner || m_byChannel.count(channel) || m_byOwner.count(owner))
        return false;
    m_byChannel.emplace(channel, owner);
    m_byOwner.emplace(owner, channel);
    return true;
}

void ControlAdapterMapping::unbind(const Controllable* owner)
{
    auto it = m_byOwner.find(owner);
    if (it == m_byOwner.end()) return;
    m_byChannel.erase(it->second);
    m_byOwner.erase(it);
}

// ---- ControlAdapter -------------------------------------------------------------------

ControlAdapter::ControlAdapter(ControlManager* manager, const Hcy::GP::String& name, int32_t id,
                               uint32_t channelCount, ControlKind kind, ControlValue minimum, ControlValue maximum,
                               ControlValue defaultValue, MappedControl* target, ControlAdapterMapping* mapping)
    : Control(manager, name, id, channelCount, kind, minimum, maximum, defaultValue), m_mapping(mapping),
      m_target(target)
{
    m_valuesElsewhere = true;
    refreshBindings();
}

void ControlAdapter::refreshBindings()
{
    for (uint32_t ch = 0; ch < kMaxChannels; ++ch)
        m_bound[ch].store(ch < channelCount() ? lookUpBoundValue(int32_t(ch)) : nullptr, std::memory_order_release);
}

MappedControlValue* ControlAdapter::lookUpBoundValue(int32_t channel) const
{
    if (!m_target) return nullptr;
    if (m_mapping) {
        if (channel < 0) return nullptr;
        const Controllable* owner = m_mapping->ownerOf(uint32_t(channel));
        return owner ? m_target->valueFor(owner) : nullptr;
    }
    return m_target->singleValue();
}

void ControlAdapter::attach(ControlInterface* other)
{
    if (m_target)
        m_target->attach(other);
    else
        Control::attach(other);
}

ControlInterface* ControlAdapter::self() { return m_target ? static_cast<ControlInterface*>(m_target) : this; }

Hcy::GP::String ControlAdapter::describe() const { return m_name + u"(ControlAdapter)"; }

ControlValue ControlAdapter::currentValue(int32_t channel) const
{
    if (const MappedControlValue* v = boundValue(channel)) return v->currentValue();
    return defaultValue();
}

ControlValue ControlAdapter::previousValue(int32_t channel) const
{
    if (const MappedControlValue* v = boundValue(channel)) return v->previousValue();
    return defaultValue();
}

// Any thread; no allocation, no lock.
bool ControlAdapter::setValue(int32_t channel, const ControlValue& value, bool mark)
{
    MappedControlValue* bound = boundValue(channel);
    // The bound value is written below too: asked for now, its cache line
    // moves while the adapter's own channel does, instead of after it.
    if (bound) Hcy::GP::prefetchForWrite(bound);
    const bool stored = Control::setValue(channel, value, mark);
    // A bound value that forwards to this channel calls back here with the
    // same value: the comparison ends that round trip.
    if (!bound || bound->currentValue() == value)
        return stored;
    // A bound value forwarding to this very channel would only come back
    // here with the value this cell already holds: skip that round trip.
    const bool forwardsHere = bound->forwardControl() == this && bound->forwardChannel() == channel;
    bound->setValue(value, mark, !forwardsHere);
    return stored;
}

void ControlAdapter::resetChannel(int32_t channel) { Control::setValue(channel, defaultValue(), false); }
