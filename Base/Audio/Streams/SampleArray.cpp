/*
 * Precomputes a fade curve and multiplies it into both channels of a buffer, forwards to fade in
 * and backwards to fade out. Both fades take their length from span, so ramp and buffer limits are
 * checked in one place.
 */
#include "Base/Audio/Streams/SampleArray.h"

#include "Base/Audio/Streams/AudioWavePair.h"

#include <cmath>

SampleArray::SampleArray(uint32_t count) { setSize(count); }

void SampleArray::setSize(uint32_t count)
{
    m_values.resize(count);
    // Four values come out as about 0, 0.146, 0.5 and 0.854; a count of 0 skips the loop and its
    // division.
    for (uint32_t i = 0; i < count; ++i)
        m_values[i] = float(0.5 - 0.5 * std::cos(M_PI * double(i) / double(count)));
}

uint32_t SampleArray::span(const AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const
{
    const uint32_t n = size();
    // Tested before the unsigned subtractions below, which would otherwise wrap.
    if (rampOffset >= n || start >= buffer.frames() || !buffer.left()) return 0;
    const uint32_t ramp = n - rampOffset;
    const uint32_t room = buffer.frames() - start;
    return ramp < room ? ramp : room;
}

void SampleArray::fadeIn(AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const
{
    const uint32_t count = span(buffer, start, rampOffset);
    float* l = buffer.left() + start;
    float* r = buffer.right() + start;
    const float* ramp = m_values.data() + rampOffset;
    for (uint32_t k = 0; k < count; ++k) {
        l[k] *= ramp[k];
        r[k] *= ramp[k];
    }
}

void SampleArray::fadeOut(AudioWavePair& buffer, uint32_t start, uint32_t rampOffset) const
{
    const uint32_t count = span(buffer, start, rampOffset);
    float* l = buffer.left() + start;
    float* r = buffer.right() + start;
    // r[n - 1 - k - offset] for k = 0 .. count - 1.
    const float* ramp = m_values.data() + (size() - 1 - rampOffset);
    // With four values and offset 1 the factors are about 0.5, 0.146 and 0.
    for (uint32_t k = 0; k < count; ++k) {
        l[k] *= *(ramp - k);
        r[k] *= *(ramp - k);
    }
}
