#include "Base/Audio/Mixer/LevelMeter.h"

#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <cmath>

void LevelMeter::update(float x, float timeScale)
{
    // NaN fails the first test and reads as silence.
    x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    // The only writer: plain loads of its own values, one store each.
    float hold = m_clipHold.load(std::memory_order_relaxed);
    if (x >= 1.0f) hold = kClipHold;
    float level = m_level.load(std::memory_order_relaxed);
    if (x > level) {
        level = x;
    } else {
        if (timeScale != m_lastTimeScale) {
            m_decayFactor = std::pow(m_coefficient, timeScale);
            m_lastTimeScale = timeScale;
        }
        level *= m_decayFactor;
    }
    // A level the meter shows as silence (the Level curve's first entry)
    // is silence: the decay would otherwise creep on through every
    // smaller float for many seconds, a meter that looks still but never
    // stands.
    if (uint32_t(level * float(LevelTable::kEntries - 1)) == 0) level = 0.0f;
    if (hold > 0.0f) {
        hold -= timeScale;
        if (hold < 0.0f) hold = 0.0f;
    }
    m_level.store(level, std::memory_order_relaxed);
    m_clipHold.store(hold, std::memory_order_relaxed);
}

float LevelMeter::displayValue() const { return LevelTable::instance().lookup(level()); }
