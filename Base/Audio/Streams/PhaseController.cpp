#include "Base/Audio/Streams/PhaseController.h"

float PhaseController::process(float x)
{
    float d = x - m_last;
    // A phase jump of more than half a beat (a seek, a new master) is not
    // a speed difference: only half a beat of it counts.
    if (d > 0.5f) d = 0.5f;
    else if (d < -0.5f) d = -0.5f;
    m_second = (d - m_first) * kSecondSmoothing + (1.0f - kSecondSmoothing) * m_second;
    m_first = (1.0f - kSmoothing) * m_first + kSmoothing * d;
    m_last = x;
    return kWeightSecond * m_second + kWeightFirst * m_first + kWeightError * x;
}
