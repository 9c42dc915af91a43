/*
 * Moves a control value once per block, by bounded steps or through a damped second-order
 * follower. setFormat derives the per-block constants both use. addDelta fixes a step toward the
 * target; process walks the position along it, and the follower's velocity, scaled by the gain,
 * becomes the output.
 */
#include "Base/Audio/Streams/ValueSmoother.h"

#include <cmath>

namespace {

// Values this small are denormal-prone and inaudible: they become 0.
constexpr float kFlush = 1e-12f;

inline float flushed(float v) { return std::fabs(v) < kFlush ? 0.0f : v; }

} // namespace

void ValueSmoother::setFormat(float sampleRate, uint32_t blockFrames)
{
    // The negated test also rejects a NaN rate.
    if (!(sampleRate > 0.0f) || blockFrames == 0) return;
    m_sampleRate = sampleRate;
    m_blockFrames = blockFrames;
    m_blockTime = float(blockFrames) / sampleRate;
    m_slewStep = m_blockTime * 5.5f;
    m_gain = 0.0015f / m_blockTime;
    m_scale = m_blockTime * 16.666668f;
    // Under a constant step the velocity settles at that step, so the clamp holds the settled
    // output to 8.
    m_clamp = 8.0f / m_gain;
    m_coefficient = m_blockTime * 6.283f * 10.0f;
}

void ValueSmoother::setMode(int32_t mode)
{
    if (mode == Slew) {
        m_mode = Slew;
        return;
    }
    if (m_mode == Slew) {
        m_position = m_target = m_step = m_second = 0.0f;
        m_velocity = m_output / m_gain;
    }
    m_mode = mode;
}

void ValueSmoother::addDelta(float x, bool clamp)
{
    m_target += x * 8192.0f;
    // Unclamped, this fixed step arrives after about 60 ms, or 21 blocks at the default format.
    m_step = (m_target - m_position) * m_scale;
    if (clamp) {
        if (m_step > m_clamp) m_step = m_clamp;
        else if (m_step < -m_clamp) m_step = -m_clamp;
    }
}

float ValueSmoother::process(float x)
{
    m_position += m_step;
    // Without this stop the fixed step would carry the position past the target.
    if ((m_step > 0.0f && m_position > m_target) || (m_step < 0.0f && m_position < m_target)) {
        m_position = m_target;
        m_step = 0.0f;
    }
    if (m_mode == Slew) {
        if (m_takeNext) {
            m_takeNext = false;
            m_output = x;
        } else if (x > m_output + m_slewStep) {
            m_output += m_slewStep;
        } else if (x < m_output - m_slewStep) {
            m_output -= m_slewStep;
        } else {
            m_output = x;
        }
        return m_output;
    }
    m_velocity = flushed(((m_position - m_second) * m_coefficient - m_velocity * 1.34f) * m_coefficient + m_velocity);
    m_second = flushed(m_second + m_velocity);
    m_output = m_gain * m_velocity;
    if (m_mode == FollowAdd) m_output += x;
    return m_output;
}
