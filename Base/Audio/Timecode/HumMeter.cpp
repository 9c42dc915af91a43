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
        const double f = b < 2 ? 50.0 : 60.0;
        // Pre-warped so that the bilinear resonator peaks at f itself.
        const double fw = 2.0 * rate * std::atan(f / (2.0 * rate));
        const double w = 2.0 * std::numbers::pi * fw / rate;
        const double alpha = std::sin(w) / (2.0 * kQ);
        const double norm = 1.0 / (1.0 + alpha);
        Resonator& r = m_bands[b].filter;
        r.b0 = float(kQ * alpha * norm);
        r.b2 = float(-kQ * alpha * norm);
        r.a1 = float(-2.0 * std::cos(w) * norm);
        r.a2 = float((1.0 - alpha) * norm);
    }
    m_k = float(std::exp(-6.0 * std::numbers::pi / rate));
}

void HumMeter::clear()
{
    for (Band& b : m_bands) {
        b.filter.x1 = b.filter.x2 = b.filter.y1 = b.filter.y2 = 0.0f;
        b.envelope = b.timer = b.hum = 0.0f;
    }
    m_humL.store(0.0f, std::memory_order_relaxed);
    m_humR.store(0.0f, std::memory_order_relaxed);
}

void HumMeter::process(const float* left, const float* right, int32_t count)
{
    if (!m_ready) return;
    const float k = m_k, k1 = 1.0f - m_k;
    for (int32_t i = 0; i < count; ++i) {
        // Limited upwards only, as the level is: a loud peak must not ring
        // the resonators into a reading.
        // A sample that is no number would ring in the resonators for ever.
        float l = std::isfinite(left[i]) ? left[i] : 0.0f;
        float r = std::isfinite(right[i]) ? right[i] : 0.0f;
        if (l > kInputLimit) l = kInputLimit;
        if (r > kInputLimit) r = kInputLimit;
        for (int32_t b = 0; b < 4; ++b) {
            Band& band = m_bands[b];
            const float y = band.filter.step((b & 1) ? r : l);
            band.envelope = std::fabs(y) * k1 + band.envelope * k;
            band.timer = band.envelope > kEnvelopeThreshold ? band.timer + m_samplePeriod : 0.0f;
            const float target = band.timer > kHoldSeconds ? band.envelope : 0.0f;
            band.hum = target * k1 + band.hum * k;
        }
    }
    auto toLevel = [](float a, float b) {
        const float hum = a > b ? a : b;
        const float db = 20.0f * std::log10(hum > 1e-10f ? hum : 1e-10f);
        const float level = (db + 18.0f) / 10.0f;
        return level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
    };
    m_humL.store(toLevel(m_bands[0].hum, m_bands[2].hum), std::memory_order_relaxed);
    m_humR.store(toLevel(m_bands[1].hum, m_bands[3].hum), std::memory_order_relaxed);
}
