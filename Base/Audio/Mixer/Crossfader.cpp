/*
 * Either setter stores its value and recomputes both gains at once, so they match the current
 * position and curve.
 */
#include "Base/Audio/Mixer/Crossfader.h"

#include "Base/Audio/Mixer/LevelMappingTable.h"

void Crossfader::setPosition(float position)
{
    m_position = position;
    recompute();
}

void Crossfader::setCurve(float curve)
{
    m_curve = curve;
    recompute();
}

void Crossfader::recompute()
{
    const float p = m_position;
    // Curve 1 makes h 0.49: position 0.005 then looks up 0.005 / 0.01 = 0.5 for side B.
    const float h = m_curve * 0.49f;
    const XFade0Table& fade = XFade0Table::instance();
    if (p < 0.5f) {
        m_gainA = 1.0f;
        // The lookup gives 0 for a u outside [0, 1].
        m_gainB = p < 0.5f - h ? fade.lookup(p / (0.5f - h)) : 1.0f;
    } else {
        m_gainB = 1.0f;
        m_gainA = p > 0.5f + h ? fade.lookup((1.0f - p) / (1.0f - (0.5f + h))) : 1.0f;
    }
}
