/*
 * Turns a knob position into a note division and its label, and a tempo into a sample count. Label
 * and row share one lookup, so they cannot disagree. Line length depends on the sample rate alone,
 * so a tempo change never calls for a reallocation.
 */
#include "libs/fxcore/TempoDelay.h"

#include <cmath>
#include <cstdio>

namespace Hcy::FXCORE {

const char* const kDelayDivisionLabels[kDelayDivisions] = {"4/4", "3/8", "1/4", "3/16", "1/8", "1/16", "1/32"};

int32_t delayDivisionIndex(float knob)
{
    // Rounds to the nearest row: knob 0.4 gives floor(2.9) = 2, the "1/4".
    const float row = std::floor(6.0f * knob + 0.5f);
    if (!(row > 0.0f)) return 0; // NaN too
    // Tested before the cast, because converting an out-of-range float to int32_t is undefined.
    if (row >= float(kLastDelayDivision)) return kLastDelayDivision;
    return int32_t(row);
}

void delayDivisionText(float knob, char* text, size_t size)
{
    if (size == 0) return;
    std::snprintf(text, size, "%s", kDelayDivisionLabels[delayDivisionIndex(knob)]);
}

float usableBeatsPerSecond(float beatsPerSecond)
{
    // The comparison is false for NaN; infinity would make every delay 0.
    if (!(beatsPerSecond >= 0.01f) || !std::isfinite(beatsPerSecond)) return 0.01f;
    return beatsPerSecond;
}

float samplesPer32nd(float rate, float beatsPerSecond)
{
    // The tempo floor keeps the divisor below near 0.08 or more, never zero.
    const double bps = usableBeatsPerSecond(beatsPerSecond);
    return float(std::floor(double(rate) / (bps * 8.0) + 0.5));
}

uint32_t tempoDelayLineLog2(float rate)
{
    if (rate <= 48000.0f) return 18;
    if (rate <= 96000.0f) return 19;
    return 20;
}

StereoDelayLines::StereoDelayLines(uint32_t log2Length)
    : m_left(std::make_unique<DelayLine>(log2Length)), m_right(std::make_unique<DelayLine>(log2Length))
{
}

bool StereoDelayLines::resize(uint32_t log2Length)
{
    // Checking the left line is enough: both are always built with the same length.
    if ((1u << log2Length) == m_left->length()) return false;
    // Both new lines first, so that a refusal leaves the pair as it was.
    auto left = std::make_unique<DelayLine>(log2Length);
    auto right = std::make_unique<DelayLine>(log2Length);
    m_left = std::move(left);
    m_right = std::move(right);
    return true;
}

} // namespace Hcy::FXCORE
