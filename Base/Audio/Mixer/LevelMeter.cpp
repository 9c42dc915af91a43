#include "Base/Audio/Mixer/LevelMeter.h"

#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <cmath>

void LevelMeter::update(float x, float timeScale)
{
    // NaN fails the first test and reads as silence.
    x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    if (x >= 1.0f) m_clipHold = kClipHold;
    if (x > m_level) {
        m_level = x;
    } else {
        if (timeScale != m_lastTimeScale) {
            m_decayFactor = std::pow(m_coefficient, timeScale);
            m_lastTimeScale = timeScale;
        }
        m_level *= m_decayFactor;
    }
    if (m_clipHold > 0.0f) {
        m_clipHold -= timeScale;
        if (m_clipHold < 0.0f) m_clipHold = 0.0f;
    }
}

float LevelMeter::displayValue() const { return LevelTable::instance().lookup(m_level); }
