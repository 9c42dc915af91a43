#pragma once
// State of a tapped tempo: the tap times kept (up to a capacity) are the
// user's business; this holds the capacity and the running figures, all
// cleared at construction.

#include <cstdint>

namespace Hcy::DSP {

class TempoTap {
public:
    explicit TempoTap(int32_t capacity) : m_capacity(capacity) {}
    virtual ~TempoTap() = default;

    int32_t capacity() const { return m_capacity; }
    double lastTapTime() const { return m_lastTapTime; }
    double averageInterval() const { return m_averageInterval; }
    int32_t tapCount() const { return m_tapCount; }

    void setLastTapTime(double t) { m_lastTapTime = t; }
    void setAverageInterval(double interval) { m_averageInterval = interval; }
    void setTapCount(int32_t count) { m_tapCount = count; }
    void reset()
    {
        m_lastTapTime = 0.0;
        m_averageInterval = 0.0;
        m_tapCount = 0;
    }

private:
    int32_t m_capacity;
    double m_lastTapTime = 0.0;
    double m_averageInterval = 0.0;
    int32_t m_tapCount = 0;
};

} // namespace Hcy::DSP
