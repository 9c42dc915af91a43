#include "Base/Audio/Timecode/HumMeter.h"

#include "Base/Audio/Timecode/TimecodeFilters.h"

#include <cmath>
#include <numbers>

void HumMeter::setRate(float sampleRate)
{
    m_ready = sampleRate >= 1000.0f;
    m_sampleRate = sampleRate;
    m_samplePeriod = m_ready ? 1.0f / sampleRate : 0.0f;
    clear();
    if (!m_ready) return;
    const double rate = sampleRate;
    for (int32_t b = 0; b < 4; ++b) {
        const double f = b < 2 ? 50.0 : 60.0; // lanes: left 50, right 50, left 60, right 60
        // Pre-warped so that the bilinear resonator peaks at f itself.
        const double fw = 2.0 * rate * std::atan(f / (2.0 * rate));
        const double w = 2.0 * std::numbers::pi * fw / rate;
        const double alpha = std::sin(w) / (2.0 * kQ);
        const double norm = 1.0 / (1.0 + alpha);
        m_b0[b] = float(kQ * alpha * norm);
        m_b2[b] = float(-kQ * alpha * norm);
        m_a1[b] = float(-2.0 * std::cos(w) * norm);
        m_a2[b] = float((1.0 - alpha) * norm);
    }
    m_k = float(std::exp(-6.0 * std::numbers::pi / rate));
}

void HumMeter::clear()
{
    for (int32_t b = 0; b < 4; ++b) m_x1[b] = m_x2[b] = m_y1[b] = m_y2[b] = m_envelope[b] = m_timer[b] = m_hum[b] = 0.0f;
    m_humL.store(0.0f, std::memory_order_relaxed);
    m_humR.store(0.0f, std::memory_order_relaxed);
}

void HumMeter::process(const float* left, const float* right, int32_t count)
{
    using namespace TimecodeFilters;
    if (!m_ready) return;
    const float k = m_k, k1 = 1.0f - m_k;
    // The states stay in registers for the block: through memory each
    // sample's recursion would wait on a store and a load.
    const Lanes b0 = loadLanes(m_b0), b2 = loadLanes(m_b2), a1 = loadLanes(m_a1), a2 = loadLanes(m_a2);
    Lanes x1 = loadLanes(m_x1), x2 = loadLanes(m_x2), y1 = loadLanes(m_y1), y2 = loadLanes(m_y2);
    Lanes envelope = loadLanes(m_envelope), timer = loadLanes(m_timer), hum = loadLanes(m_hum);
    const LaneMask magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const Lanes zero = {};
    for (int32_t i = 0; i < count; ++i) {
        // A sample that is no number, or one large enough to overflow them,
        // would ring in the resonators for ever.
        float l = usableSample(left[i]) ? left[i] : 0.0f;
        float r = usableSample(right[i]) ? right[i] : 0.0f;
        // Limited upwards only: a loud peak must not ring the resonators
        // into a reading.
        if (l > kInputLimit) l = kInputLimit;
        if (r > kInputLimit) r = kInputLimit;
        const Lanes in = {l, r, l, r};
        const Lanes y = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        envelope = Lanes(LaneMask(y) & magnitude) * k1 + envelope * k;
        timer = select(envelope > kEnvelopeThreshold, timer + m_samplePeriod, zero);
        const Lanes target = select(timer > kHoldSeconds, envelope, zero);
        hum = target * k1 + hum * k;
    }
    storeLanes(x1, m_x1);
    storeLanes(x2, m_x2);
    storeLanes(y1, m_y1);
    storeLanes(y2, m_y2);
    storeLanes(envelope, m_envelope);
    storeLanes(timer, m_timer);
    storeLanes(hum, m_hum);
    auto toLevel = [](float a, float b) {
        const float hum = a > b ? a : b;
        const float db = 20.0f * std::log10(hum > 1e-10f ? hum : 1e-10f);
        const float level = (db + 18.0f) / 10.0f;
        return level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    };
    m_humL.store(toLevel(m_hum[0], m_hum[2]), std::memory_order_relaxed);
    m_humR.store(toLevel(m_hum[1], m_hum[3]), std::memory_order_relaxed);
}
