#pragma once
// Measures mains hum on a timecode input pair: resonators (Q 40) at 50 and
// 60 Hz on each channel, each band's rectified output smoothed at about
// 3 Hz. A band counts only once its envelope has stayed above 0.15 for more
// than 2 s (a scratch or a loud passage is not hum); its hum envelope then
// follows, and the level maps -18 dB to 0 and -8 dB to 1.
//
// A rate below 1000 Hz leaves the meter silent. Audio thread: process
// neither allocates nor locks; the levels are relaxed atomics the GUI reads.

#include <atomic>
#include <cstdint>

class HumMeter {
public:
    static constexpr float kQ = 40.0f;
    static constexpr float kInputLimit = 0.25f;
    static constexpr float kEnvelopeThreshold = 0.15f;
    static constexpr float kHoldSeconds = 2.0f;

    // Designs the four resonators; refused (not ready) below 1000 Hz.
    void setRate(float sampleRate);
    void clear();
    // Audio thread.
    void process(const float* left, const float* right, int32_t count);

    bool ready() const { return m_ready; }
    float left() const { return m_humL.load(std::memory_order_relaxed); }
    float right() const { return m_humR.load(std::memory_order_relaxed); }
    float level() const
    {
        const float l = left(), r = right();
        return l > r ? l : r;
    }

private:
    bool m_ready = false;
    float m_sampleRate = 0.0f;
    float m_samplePeriod = 0.0f;
    float m_k = 0.0f;
    // Four bands side by side (left 50, right 50, left 60, right 60), so one
    // vector step runs them all.
    alignas(16) float m_b0[4] = {}, m_b2[4] = {}, m_a1[4] = {}, m_a2[4] = {};
    alignas(16) float m_x1[4] = {}, m_x2[4] = {}, m_y1[4] = {}, m_y2[4] = {};
    alignas(16) float m_envelope[4] = {};
    alignas(16) float m_timer[4] = {}; // seconds above the threshold
    alignas(16) float m_hum[4] = {};
    std::atomic<float> m_humL{0.0f}, m_humR{0.0f};
};
