#pragma once
// An engine control: a named value with an id, a range, a default and one
// value cell per channel (deck, unit or index). Value cells are written
// without a lock by whichever thread sets them; consumers see changes through
// the per-channel change masks when they next poll.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>

class ControlManager;

class Control {
public:
    static constexpr uint32_t kMaxChannels = 16;
    // Pending for every kind of consumer: callback, GUI, controller output, sinks.
    static constexpr uint32_t kAllChangeBits = 0x7007;

    Control(ControlManager* owner, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
            int32_t kind, ControlValue minimum, ControlValue maximum, ControlValue defaultValue);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const Hcy::GP::String& name() const { return m_name; }
    int32_t id() const { return m_id; }
    int32_t kind() const { return m_kind; }
    ControlManager* owner() const { return m_owner; }
    const ControlValue& minValue() const { return m_min; }
    const ControlValue& maxValue() const { return m_max; }
    const ControlValue& defaultValue() const { return m_default; }
    void setDefaultValue(const ControlValue& v) { m_default = v; }

    virtual uint32_t channelCount() const { return m_channelCount; }
    virtual ControlValue currentValue(int32_t channel) const;
    virtual ControlValue previousValue(int32_t channel) const;

    // Clamps to the range, keeps the previous value, stores the new one and,
    // with mark, flags the channel changed. A value equal to the stored one
    // returns early unless the force flag is set. False only when refused.
    virtual bool setValue(int32_t channel, const ControlValue& value, bool mark);
    virtual void resetChannel(int32_t channel) { setValue(channel, m_default, true); }

    void setValueClamped(int32_t channel, const ControlValue& value);
    void resetToDefault(int32_t channel, bool mark = true) { setValue(channel, m_default, mark); }
    // Maps x (normally 0..1) linearly onto the range of an int or float control.
    void setValueNormalised(int32_t channel, float x);

    void setForce(bool on) { m_force = on; }

    void markChannelChanged(int32_t channel);
    bool testChanged(int32_t channel, uint32_t bits) const;
    bool testAndClearChanged(int32_t channel, uint32_t bits);
    uint32_t summaryMask() const { return m_summary.load(std::memory_order_relaxed); }

private:
    bool validChannel(int32_t channel) const { return channel >= 0 && uint32_t(channel) < m_channelCount; }

    ControlManager* m_owner;
    Hcy::GP::String m_name;
    int32_t m_id;
    uint32_t m_channelCount;
    int32_t m_kind;
    ControlValue m_min, m_max, m_default;
    std::array<ControlValue, kMaxChannels> m_current{};
    std::array<ControlValue, kMaxChannels> m_previous{};
    std::array<std::atomic<uint32_t>, kMaxChannels> m_changeMask{};
    std::atomic<uint32_t> m_summary{0};
    bool m_force = false;
};
