/*
 * Judges from a ring of recent readings whether the speed is steady. add keeps the sum and
 * extremes running and only flags when they need a recount; the next query does it.
 */
#include "Base/Audio/Timecode/StableSpeedEstimator.h"

#include <cmath>

void StableSpeedEstimator::reset()
{
    for (float& v : m_ring) v = 0.0f;
    m_write = 0;
    m_sum = 0.0f;
    m_min = 1e10f;
    m_max = 0.0f;
    m_countdown = kRecountInterval;
    m_recount = true;
}

void StableSpeedEstimator::add(float speed)
{
    if (--m_countdown <= 0) m_recount = true;
    // Written as a negation so that NaN is rejected too; it would otherwise stick in the running
    // sum.
    if (!(std::fabs(speed) >= 0.1f)) return;
    const float old = m_ring[m_write];
    m_ring[m_write] = speed;
    m_write = (m_write + 1) % kWindow;
    m_sum += speed - old;
    if (speed < m_min) m_min = speed;
    if (speed > m_max) m_max = speed;
    // An extreme leaving the window leaves the running min or max stale.
    if (old >= 0.99f * m_max || old <= 1.01f * m_min) m_recount = true;
}

bool StableSpeedEstimator::query(float& mean, float& min, float& max)
{
    if (m_recount) {
        m_sum = 0.0f;
        m_min = m_ring[0];
        m_max = m_ring[0];
        for (float v : m_ring) {
            m_sum += v;
            if (v < m_min) m_min = v;
            if (v > m_max) m_max = v;
        }
        m_countdown = kRecountInterval;
        m_recount = false;
    }
    mean = m_sum / float(kWindow);
    min = m_min < 1e-10f ? 1e-10f : m_min;
    max = m_max;
    // 1.00 to 1.01 passes both tests; 0.50 to 0.51 differs as little but fails on its ratio of
    // 1.02.
    return max - min < 0.02f && std::fabs(max / min) < 1.015f;
}
