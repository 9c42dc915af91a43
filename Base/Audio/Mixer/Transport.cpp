#include "Base/Audio/Mixer/Transport.h"

#include <algorithm>

#include "Base/Audio/Mixer/TransportControl.h"

void Transport::setSpeed(double speed) { m_speed = std::clamp(speed, -kSpeedLimit, kSpeedLimit); }

void Transport::setTempoSpeed(double tempoSpeed)
{
    m_tempoSpeed = std::clamp(tempoSpeed, -kSpeedLimit, kSpeedLimit);
}

double Transport::ownTempoSpeed() const { return m_control ? m_control->tempoSpeed() : 0.0; }

bool Transport::getControlFlag() const { return m_control && m_control->active(); }

double Transport::getControlSpeed() const { return m_control ? m_control->speed() + m_bendOffset : 0.0; }

double Transport::averageSpeed() const { return m_control ? m_control->averageSpeed() + m_bendOffset : 0.0; }

double Transport::getControlPosition() const
{
    if (m_linked) return m_linked->getControlPosition();
    if (!m_controlEnabled || !m_control) return 0.0;
    return m_control->hasAbsolutePosition() ? m_control->position() : 0.0;
}

double Transport::positionOffsetSum() const
{
    return (m_linked ? m_linked->positionOffsetSum() : 0.0) + (m_control ? m_control->positionOffset() : 0.0);
}

bool Transport::skipping() const
{
    for (const Transport* t = this; t; t = t->m_linked)
        if (t->m_control && t->m_control->skipping()) return true;
    return false;
}
