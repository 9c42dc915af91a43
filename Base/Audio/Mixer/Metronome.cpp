/*
 * Places a click in each block from tempo and phase, and remembers between blocks whether the
 * click is armed, which part of it was cut off and whether the buffer is already silent. The first
 * two are followed alike whether the click is heard or not, so one that becomes audible later is
 * still on the beat.
 */
#include "Base/Audio/Mixer/Metronome.h"

#include <cmath>

void Metronome::render(float tempo, float phase, bool heard)
{
    const uint32_t frames = m_buffer.frames();
    if (heard || !m_bufferSilent) {
        m_buffer.clear(frames);
        m_bufferSilent = true;
    }
    if (m_pendingTail > 0) {
        if (heard) {
            addClick(0, uint32_t(m_pendingTail));
            m_bufferSilent = false;
        }
        m_pendingTail = -1;
        return;
    }
    // An empty deck reports tempo 0: 60 / 0 is no position at all (and
    // turned into an integer it would be undefined), so no beat falls here.
    const double position =
        std::isfinite(tempo) && tempo >= kMinimumTempo && std::isfinite(phase)
            ? std::trunc(60.0 / double(tempo) * double(sampleRate()) * (phase < 0.0f ? double(phase) + 1.0 : double(phase))) -
                  double(kClickLength)
            : -1.0;
    // At 120 BPM, 48000 Hz and phase 0.015625 the position is 375 - 2 = 373, inside a block of
    // 512; one block on, 885 lies outside and re-arms the click.
    if (position < 0.0 || position >= double(frames)) {
        m_armed = true;
        return;
    }
    if (!m_armed) return;
    m_armed = false;
    if (!heard) {
        if (const uint32_t rest = clickCut(uint32_t(position), 0)) m_pendingTail = int32_t(rest);
        return;
    }
    m_bufferSilent = false;
    if (const uint32_t rest = addClick(uint32_t(position), 0)) m_pendingTail = int32_t(rest);
}

uint32_t Metronome::clickCut(uint32_t offset, uint32_t start) const
{
    const uint32_t frames = m_buffer.frames();
    // At offset 511 of 512 only sample 0 fits and the answer is 1. A cut at index 0 cannot occur
    // while the offset lies inside the block, which leaves 0 free to mean that the click fits.
    for (uint32_t i = start; i < kClickLength; ++i)
        if (uint64_t(offset) + (i - start) >= frames) return i;
    return 0;
}

uint32_t Metronome::addClick(uint32_t offset, uint32_t start)
{
    const uint32_t frames = m_buffer.frames();
    float* left = m_buffer.left();
    float* right = m_buffer.right();
    for (uint32_t i = start; i < kClickLength; ++i) {
        const uint64_t frame = uint64_t(offset) + (i - start);
        if (frame >= frames) return i;
        left[frame] += kClick[i];
        right[frame] += kClick[i];
    }
    return 0;
}
