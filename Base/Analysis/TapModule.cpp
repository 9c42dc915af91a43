/*
 * Each tap that continues a series hands its distance from the previous one to addInterval, which
 * keeps running sums and refreshes tempo and deviation at once, so no list of intervals is stored.
 */
#include "Base/Analysis/TapModule.h"

#include <algorithm>
#include <cmath>

#include "libs/gp/DebugOutput.h"
#include "libs/gp/Thread.h"

TapModule::TapModule() { reset(); }

void TapModule::reset()
{
    m_tempo = 0.0f;
    m_deviation = -1.0f;
    m_tapCount = 0;
    m_intervalCount = 0;
    m_intervalSum = 0.0f;
    m_intervalSquares = 0.0f;
    m_positions.clear();
}

uint32_t TapModule::nowMs() { return uint32_t(Hcy::GP::ticksToMilliseconds(Hcy::GP::queryPerformanceCounter())); }

int32_t TapModule::tapAt(double position, uint32_t now)
{
    m_positions.push_back(position);
    if (m_tapCount == 0) {
        m_lastTap = now;
        m_tapCount = 1;
        return 1;
    }
    if (!isRecentAt(now)) {
        Hcy::GP::debugPrintf("Resetting TapModule\n");
        m_lastTap = now;
        // reset also drops the position pushed at the top, so it goes in again as the first of the
        // new series.
        reset();
        m_positions.push_back(position);
        m_lastTap = now;
        m_tapCount = 1;
        return 1;
    }
    ++m_tapCount;
    // Unsigned subtraction gives the right distance even when the clock wrapped between the two
    // taps.
    const uint32_t interval = now - m_lastTap;
    m_lastTap = now;
    addInterval(interval);
    return 1;
}

void TapModule::addInterval(uint32_t interval)
{
    const float x = float(interval);
    m_intervalSum += x;
    const int32_t n = ++m_intervalCount;
    m_intervalSquares += x * x;
    const float mean = m_intervalSum / float(n);
    if (mean > 0.0f) m_tempo = 60000.0f / mean;
    if (n >= 2) {
        // Intervals of 500 and 520 give mean 510, variance 200 and a deviation of about 2.8
        // percent; rounding can push the variance just below zero, hence the clamp before the
        // root.
        const float variance = (m_intervalSquares - m_intervalSum * m_intervalSum / float(n)) / float(n - 1);
        m_deviation = mean > 0.0f ? 100.0f * std::sqrt(std::max(variance, 0.0f)) / mean : 0.0f;
    } else {
        m_deviation = 100.0f;
    }
}

float TapModule::getBpm() const
{
    if (m_tapCount <= 1 || !(m_intervalSum > 0.0f)) return 0.0f;
    Hcy::GP::debugPrintf("%d: BPM = %1.3f\n", m_tapCount, double(m_tempo));
    return m_tempo;
}
