/*
 * Answers a transport's speed, position and skipping queries from its current control, falling
 * back to 0 or false without one. Each function tests and calls through one local copy of the
 * control pointer, so a switch on another thread cannot make it null in between. Position, offset
 * and skipping also follow the links, so a chain must end and never loop back.
 */
#include "Base/Audio/Mixer/Transport.h"

#include <algorithm>

#include "Base/Audio/Mixer/TransportControl.h"

void Transport::setSpeed(double speed)
{
    m_speed.store(std::clamp(speed, -kSpeedLimit, kSpeedLimit), std::memory_order_relaxed);
}

void Transport::setTempoSpeed(double tempoSpeed)
{
    m_tempoSpeed.store(std::clamp(tempoSpeed, -kSpeedLimit, kSpeedLimit), std::memory_order_relaxed);
}

double Transport::ownTempoSpeed() const
{
    const TransportControl* control = transportControl();
    return control ? control->tempoSpeed() : 0.0;
}

bool Transport::getControlFlag() const
{
    const TransportControl* control = transportControl();
    return control && control->active();
}

double Transport::getControlSpeed() const
{
    const TransportControl* control = transportControl();
    return control ? control->speed() + m_bendOffset : 0.0;
}

double Transport::averageSpeed() const
{
    const TransportControl* control = transportControl();
    return control ? control->averageSpeed() + m_bendOffset : 0.0;
}

double Transport::getControlPosition() const
{
    // A link wins outright: this transport's own control and enabled flag are ignored, and the
    // last transport in the chain decides.
    if (m_linked) return m_linked->getControlPosition();
    const TransportControl* control = transportControl();
    if (!m_controlEnabled || !control) return 0.0;
    return control->hasAbsolutePosition() ? control->position() : 0.0;
}

double Transport::positionOffsetSum() const
{
    // The render asks every block, and most chains hold no control with an
    // offset (internal play, a constant): one walk finds that.
    for (const Transport* t = this; t; t = t->m_linked) {
        const TransportControl* control = t->transportControl();
        // The sum starts again at this transport, not at t, so no offset is left out.
        if (control && control->mayOffsetPosition()) return offsetSumFromEnd();
    }
    return 0.0;
}

double Transport::offsetSumFromEnd() const
{
    const TransportControl* control = transportControl();
    // The far end is added first: 0.5 there and 0.25 here give (0.0 + 0.5) + 0.25 = 0.75.
    return (m_linked ? m_linked->offsetSumFromEnd() : 0.0) + (control ? control->positionOffset() : 0.0);
}

bool Transport::skipping() const
{
    for (const Transport* t = this; t; t = t->m_linked)
        if (const TransportControl* control = t->transportControl(); control && control->skipping()) return true;
    return false;
}
