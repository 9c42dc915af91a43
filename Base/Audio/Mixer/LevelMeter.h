#pragma once
// Level meters: the per-block peak of a signal with instant attack,
// exponential release and a clip hold, shown through the Level curve.
//
// Time scale, as the mixer passes it: block frames / sample rate x 50, so
// 1.0 is 20 ms of audio. The level falls to the meter's coefficient of
// itself per 20 ms: 0.86 (about -65 dB per second) or, for the slow kind,
// 0.91 (about -41 dB per second). A sample at or above full scale holds the
// clip indication for 10 units (200 ms). A level below what the curve shows
// apart from silence (under 1/259, about -48 dB) reads as 0: a falling meter
// stands at silence within about a second (slow kind: 1.2 s) of the sound.
//
// Threads: updated on the audio thread (no allocation, no lock); read by
// the GUI, which tolerates a value of the previous block. The level and the
// clip hold are the two values both threads touch: relaxed atomics, each
// read whole (the GUI needs no ordering between them).

#include <atomic>
#include <cstdint>

enum class LevelMeterKind { Normal, Slow };

class LevelMeter {
public:
    static constexpr float kCoefficient = 0.86f;
    static constexpr float kSlowCoefficient = 0.91f;
    static constexpr float kClipHold = 10.0f;

    explicit LevelMeter(LevelMeterKind kind = LevelMeterKind::Normal)
        : m_coefficient(kind == LevelMeterKind::Slow ? kSlowCoefficient : kCoefficient)
    {
    }

    // One block's peak x (clamped to [0, 1], NaN as 0) over t time-scale
    // units. Audio thread.
    void update(float x, float timeScale);
    // The Level curve at the level; 0 when the level lies outside [0, 1].
    float displayValue() const;
    bool isClipping() const { return clipHold() > 0.0f; }
    // Whether update(0, t) would change nothing: no clip hold and a level
    // of 0. Audio thread.
    bool standsAtSilence() const
    {
        return m_clipHold.load(std::memory_order_relaxed) == 0.0f && m_level.load(std::memory_order_relaxed) == 0.0f;
    }

    float coefficient() const { return m_coefficient; }
    float level() const { return m_level.load(std::memory_order_relaxed); }
    float clipHold() const { return m_clipHold.load(std::memory_order_relaxed); }

private:
    float m_coefficient;
    // Written by the audio thread only, read by the GUI.
    std::atomic<float> m_level{0.0f};
    std::atomic<float> m_clipHold{0.0f};
    float m_lastTimeScale = 0.0f;
    float m_decayFactor = 0.0f; // coefficient ^ lastTimeScale
};

// Two meters of one kind, left then right.
class StereoLevelMeter {
public:
    struct Values {
        float left;
        float right;
    };

    explicit StereoLevelMeter(LevelMeterKind kind = LevelMeterKind::Normal) : m_left(kind), m_right(kind) {}

    void update(float left, float right, float timeScale)
    {
        m_left.update(left, timeScale);
        m_right.update(right, timeScale);
    }
    Values displayValues() const { return {m_left.displayValue(), m_right.displayValue()}; }

    const LevelMeter& left() const { return m_left; }
    const LevelMeter& right() const { return m_right; }

private:
    LevelMeter m_left;
    LevelMeter m_right;
};
