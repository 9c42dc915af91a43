/*
 * Carries drag deltas across threads in one atomic float and turns them into a value per block.
 * push overwrites that float in mode 0 and adds to it otherwise; pull swaps it for 0, so each
 * delta is spent once, then drives the smoother unless the mode is 0.
 */
#include "Base/Controls/ScratchFilter.h"

#include <cmath>

void ScratchFilter::push(float delta)
{
    if (!std::isfinite(delta)) return;
    const int32_t mode = m_mode.load(std::memory_order_acquire);
    if (mode == 0) {
        m_pending.store(delta, std::memory_order_release);
        return;
    }
    const float scaled = delta * (mode == 2 ? 1.0f : 0.01f);
    float pending = m_pending.load(std::memory_order_relaxed);
    // A failed exchange reloads pending, so the addition is repeated on the current sum and a pull
    // in between is not undone.
    while (!m_pending.compare_exchange_weak(pending, pending + scaled, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
}

float ScratchFilter::pull(int32_t rate, int32_t frames)
{
    if (rate > 0 && frames > 0 &&
        (m_smoother.sampleRate() != float(rate) || m_smoother.blockFrames() != uint32_t(frames)))
        m_smoother.setFormat(float(rate), uint32_t(frames));
    m_rested = false;
    const int32_t mode = m_mode.load(std::memory_order_acquire);
    if (mode != m_smootherMode) {
        // A movement of the old mode is not carried into the new one; what
        // was pushed since is.
        m_smootherMode = mode;
        m_smoother.setMode(mode == 0 ? ValueSmoother::Slew
                                     : (mode == 2 ? ValueSmoother::FollowAdd : ValueSmoother::Follow));
        // A movement cut off by a mode change also counts as ended for takeRest.
        m_rested = m_moving;
        m_smoother.rest();
        m_moving = false;
    }
    const float pending = m_pending.exchange(0.0f, std::memory_order_acquire);
    if (mode == 0) return pending;
    if (pending != 0.0f) {
        m_smoother.addDelta(pending, false);
        m_moving = true;
    }
    if (!m_moving) return 0.0f;
    const float speed = m_smoother.process(0.0f);
    // Speed alone does not prove rest: it can be tiny while travel is still owed.
    if (m_smoother.position() == m_smoother.target() && std::fabs(speed) < kRestSpeed) {
        m_smoother.rest();
        m_moving = false;
        m_rested = true;
        return 0.0f;
    }
    return speed;
}
