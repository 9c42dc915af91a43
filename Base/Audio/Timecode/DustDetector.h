#pragma once
// Measures dust and scratches on a timecode medium from the carrier pair.
// Clean motion turns the pair's phase one way only; a click makes it jump
// both ways at once. Per sample the phase step is split into its forward
// and backward parts, each smoothed, and their product over their squares
// (near 0 for motion in one direction, up to 0.5 when both are equal)
// feeds a peak follower with a 100 ms decay. The level is the largest peak
// of the block, 0 while both channels are quieter than -35 dB.
//
// Runs only while the user shows the dust display. Audio thread: no
// allocation, no lock.

#include <cstdint>

class DustDetector {
public:
    static constexpr double kHighPassHz = 622.26;
    static constexpr double kStepLowPassHz = 4.589;
    static constexpr double kPowerLowPassHz = 8.176;
    static constexpr float kQuietPower = 0.017783f * 0.017783f; // -35 dB

    DustDetector();

    void setRate(float sampleRate);
    void reset();
    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // Clears the block's level.
    void beginBlock() { m_level = 0.0f; }
    // One sample of the carrier pair. A sample that is no finite number,
    // or one beyond TimecodeFilters::kMaxInput, resets the filters and
    // counts as silence.
    void process(float left, float right);
    // The largest peak since beginBlock.
    float level() const { return m_level; }
    void clearLevel() { m_level = 0.0f; }

    // The pair's angle in half turns, in (-1, 1]: a polynomial arc tangent
    // folded over the octants.
    static float angle(float x, float y);

private:
    struct FirstOrder {
        float g = 0.0f; // t / (1 + t)
        float h = 0.0f; // 1 / (1 + t)
        float p = 0.0f; // (1 - t) / (1 + t)
        float x1 = 0.0f, y1 = 0.0f;
        void tune(double hz, double rate);
        float highPass(float x)
        {
            const float y = (x - x1) * h + y1 * p;
            x1 = x;
            y1 = y;
            return y;
        }
        float lowPass(float x)
        {
            const float y = g * (x + x1) + y1 * p;
            x1 = x;
            y1 = y;
            return y;
        }
        void clear() { x1 = y1 = 0.0f; }
    };

    bool m_enabled = false;
    float m_rate = 44100.0f;
    FirstOrder m_highL, m_highR, m_up, m_down, m_powerL, m_powerR, m_jitter;
    float m_lastAngle = 0.0f;
    float m_decay = 1.0f;
    float m_peak = 0.0f;
    float m_level = 0.0f;
};
