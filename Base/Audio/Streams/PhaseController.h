#pragma once
// The deck-sync phase controller: turns the phase error of a deck against
// the master, once per block, into a tempo correction from the error
// itself, its smoothed change and the change of that.
//
// Threads: a value of the audio thread (no allocation, no lock).

class PhaseController {
public:
    static constexpr float kWeightError = -0.05f;
    static constexpr float kWeightFirst = -10.0f;
    static constexpr float kWeightSecond = -100.0f;
    static constexpr float kSmoothing = 0.85f;
    static constexpr float kSecondSmoothing = 1.0f;

    // d = x - last input, within [-0.5, 0.5]; second = (d - first) x b +
    // (1 - b) x second; first = (1 - a) x first + a x d; returns
    // w2 x second + w1 x first + w0 x x.
    float process(float x);
    void reset() { m_first = m_second = m_last = 0.0f; }

    float first() const { return m_first; }
    float second() const { return m_second; }
    float lastInput() const { return m_last; }

private:
    float m_first = 0.0f;
    float m_second = 0.0f;
    float m_last = 0.0f;
};
