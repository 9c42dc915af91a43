/*
 * Turns irregular input into one speed per engine block. feed either stores a speed or moves the
 * model's target, and restarts the one-second clock; blockValue then fetches the speed, through
 * computeSpeed in the modes that use the model, and applies the timeout. The format must be
 * current before a block is timed, so both paths through blockValue refresh it.
 */
#include "Base/Controls/ScratchSpeedTracker.h"

#include "Base/Controls/Controllable.h"
#include "Base/Controls/EngineHooks.h"

#include <cmath>

ScratchSpeedTracker::ScratchSpeedTracker(int32_t deck)
{
    updateFormat();
    setDeck(deck);
}

ScratchSpeedTracker::ScratchSpeedTracker(Controllable* controllable)
{
    updateFormat();
    setControllable(controllable);
}

void ScratchSpeedTracker::setDeck(int32_t deck)
{
    if (Controllable* channel = engineDeckChannel(deck)) m_controllable = channel;
}

void ScratchSpeedTracker::setControllable(Controllable* controllable)
{
    if (controllable) m_controllable = controllable;
}

void ScratchSpeedTracker::setMode(int32_t mode)
{
    m_mode = mode;
    m_model.jumpNext();
}

void ScratchSpeedTracker::feed(float x)
{
    m_elapsed = 0.0f;
    m_resting = false;
    switch (m_mode) {
    case FollowPositions: m_model.addDelta(0.01f * x, false); break;
    case FollowWhileHeld: m_model.addDelta(x, true); break;
    case FeedSpeed: m_value = x; break;
    default: break;
    }
}

void ScratchSpeedTracker::updateFormat()
{
    EngineAudioFormat format;
    // No audio object, or one without a usable format: keep the last one.
    if (!engineAudioFormat(format) || format.sampleRate == 0 || format.blockSize <= 0) return;
    if (format.sampleRate == m_rate && format.blockSize == m_blockSize) return;
    m_rate = format.sampleRate;
    m_blockSize = format.blockSize;
    m_blockSeconds = float(m_blockSize) / float(m_rate);
    m_model.setFormat(float(m_rate), uint32_t(m_blockSize));
}

float ScratchSpeedTracker::blockValue()
{
    if (m_mode != FeedSpeed)
        m_value = computeSpeed();
    else
        updateFormat();
    if (m_value == 0.0f) {
        m_elapsed = 0.0f;
        return 0.0f;
    }
    // With 128 frames at 44100 Hz a block adds about 2.9 ms, so a held speed is returned for 345
    // blocks and the next call gives 0.
    if (m_elapsed >= 1.0f) {
        m_value = 0.0f;
        m_model.jumpNext();
        return 0.0f;
    }
    m_elapsed += m_blockSeconds;
    return m_value;
}

bool ScratchSpeedTracker::commandOn(int32_t command) const
{
    // A missing controllable or a command without a value counts as off, so mode 2 then sees the
    // deck as not engaged.
    if (!m_controllable) return false;
    const std::optional<ControlValue> value = m_controllable->controlValue(command);
    return value && value->toBool();
}

float ScratchSpeedTracker::computeSpeed()
{
    updateFormat();
    switch (m_mode) {
    case FollowPositions:
        if (m_model.mode() != ValueSmoother::Follow) m_model.setModeFollow();
        break;
    case FollowWhileHeld: {
        const bool engaged = commandOn(kScratchOnCommand);
        const bool held = commandOn(kJogTouchCommand);
        if (!engaged)
            m_model.jumpNext();
        else if (held) {
            if (m_model.mode() != ValueSmoother::Follow) m_model.setModeFollow();
        } else if (m_model.mode() != ValueSmoother::Slew) {
            m_model.setMode(ValueSmoother::Slew);
        }
        break;
    }
    default:
        return 0.0f;
    }
    // The model advances even while resting, so its decay runs out behind the 0 that is returned.
    const float x = m_model.process(0.0f);
    // Once a stopped jog's speed has decayed to nothing (its travel done),
    // it rests until the next step: a fast jog's decay swings back through
    // 0 and out again, which wrote a second 0 after a stretch of reverse.
    if (m_resting) return 0.0f;
    // A speed of 0.004 is reported as 0, but it starts the rest only when the target is reached;
    // with travel left, a later block may exceed the threshold again.
    if (std::fabs(x) > 0.005f) return x;
    if (m_model.position() == m_model.target()) m_resting = true;
    return 0.0f;
}
