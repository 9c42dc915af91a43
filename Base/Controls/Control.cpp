#include "Base/Controls/Control.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

Control::Control(ControlManager* owner, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
                 int32_t kind, ControlValue minimum, ControlValue maximum, ControlValue defaultValue)
    : m_owner(owner), m_name(name), m_id(id),
      m_channelCount(channelCount == 0 ? 1 : (channelCount > kMaxChannels ? kMaxChannels : channelCount)),
      m_kind(kind), m_min(minimum), m_max(maximum), m_default(defaultValue)
{
    // Trigger controls (kind 1) start without pending changes.
    const uint32_t initialMask = kind == 1 ? 0 : kAllChangeBits;
    for (uint32_t ch = 0; ch < m_channelCount; ++ch) {
        m_current[ch] = m_default;
        m_previous[ch] = m_default;
        m_changeMask[ch].store(initialMask, std::memory_order_relaxed);
        m_summary.fetch_or(initialMask, std::memory_order_relaxed);
    }
}

ControlValue Control::currentValue(int32_t channel) const
{
    return validChannel(channel) ? m_current[channel] : ControlValue{};
}

ControlValue Control::previousValue(int32_t channel) const
{
    return validChannel(channel) ? m_previous[channel] : ControlValue{};
}

bool Control::setValue(int32_t channel, const ControlValue& value, bool mark)
{
    if (!validChannel(channel))
        return false;
    // A value of another type than the range becomes the maximum, as the
    // comparison of differently typed values is always false.
    const ControlValue q = value < m_max ? value : m_max;
    const ControlValue result = m_min < q ? q : m_min;
    if (result == m_current[channel] && !m_force)
        return true;
    m_previous[channel] = m_current[channel];
    m_current[channel] = result;
    if (mark)
        markChannelChanged(channel);
    return true;
}

void Control::setValueClamped(int32_t channel, const ControlValue& value)
{
    if (value < m_min)
        setValue(channel, m_min, true);
    else if (m_max < value)
        setValue(channel, m_max, true);
    else
        setValue(channel, value, true);
}

void Control::setValueNormalised(int32_t channel, float x)
{
    switch (m_max.type) {
    case ControlValue::Int: {
        const double span = double(m_max.toInt()) - double(m_min.toInt());
        double v = std::nearbyint(span * double(x) + double(m_min.toInt()));
        // A position far outside 0..1 must not overflow the conversion; the
        // control clamps the bounded value. No number at all sets nothing.
        if (std::isnan(v))
            break;
        v = std::clamp(v, double(INT32_MIN), double(INT32_MAX));
        setValue(channel, ControlValue::fromInt(int32_t(v)), true);
        break;
    }
    case ControlValue::Float: {
        const float v = (m_max.payload.f - m_min.payload.f) * x + m_min.payload.f;
        setValue(channel, ControlValue::fromFloat(v), true);
        break;
    }
    default:
        break; // bool controls have no range to scale onto
    }
}

void Control::markChannelChanged(int32_t channel)
{
    if (!validChannel(channel))
        return;
    const uint32_t mask = m_changeMask[channel].fetch_or(kAllChangeBits, std::memory_order_acq_rel) | kAllChangeBits;
    m_summary.fetch_or(mask, std::memory_order_acq_rel);
}

bool Control::testChanged(int32_t channel, uint32_t bits) const
{
    return validChannel(channel) && (m_changeMask[channel].load(std::memory_order_acquire) & bits) != 0;
}

bool Control::testAndClearChanged(int32_t channel, uint32_t bits)
{
    if (!validChannel(channel))
        return false;
    return (m_changeMask[channel].fetch_and(~bits, std::memory_order_acq_rel) & bits) != 0;
}
