#include "Base/Audio/Timecode/HumMeter.h"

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
    if (!m_ready) return;
    const float k = m_k, k1 = 1.0f - m_k;
    for (int32_t i = 0; i < count; ++i) {
        // A sample that is no number would ring in the resonators for ever.
        float l = std::isfinite(left[i]) ? left[i] : 0.0f;
        float r = std::isfinite(right[i]) ? right[i] : 0.0f;
        // Limited upwards only: a loud peak must not ring the resonators
        // into a reading.
        if (l > kInputLimit) l = kInputLimit;
        if (r > kInputLimit) r = kInputLimit;
        const float in[4] = {l, r, l, r};
        for (int32_t b = 0; b < 4; ++b) {
            const float y = m_b0[b] * in[b] + m_b2[b] * m_x2[b] - m_a1[b] * m_y1[b] - m_a2[b] * m_y2[b];
            m_x2[b] = m_x1[b];
            m_x1[b] = in[b];
            m_y2[b] = m_y1[b];
            m_y1[b] = y;
            const float envelope = std::fabs(y) * k1 + m_envelope[b] * k;
            m_envelope[b] = envelope;
            const float timer = envelope > kEnvelopeThreshold ? m_timer[b] + m_samplePeriod : 0.0f;
            m_timer[b] = timer;
            const float target = timer > kHoldSeconds ? envelope : 0.0f;
            m_hum[b] = target * k1 + m_hum[b] * k;
        }
    }
    auto toLevel = [](float a, float b) {
        const float hum = a > b ? a : b;
        const float db = 20.0f * std::log10(hum > 1e-10f ? hum : 1e-10f);
        const float level = (db + 18.0f) / 10.0f;
        return level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    };
    m_humL.store(toLevel(m_hum[0], m_hum[2]), std::memory_order_relaxed);
    m_humR.store(toLevel(m_hum[1], m_hum[3]), std::memory_order_relaxed);
}
