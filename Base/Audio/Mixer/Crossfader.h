#pragma once
// The crossfader's two gains from its position and curve. Position 0 is
// fully side A, 1 fully side B; at the centre both sides play at full gain.
// The near side always plays at 1; the far side fades in along the XFade0
// curve over the part of its half of the travel that the curve leaves: the
// whole half at curve 0 (smooth), the last 0.01 at curve 1 (a cut).
//
// Threads: set and read on the audio thread (no allocation, no lock).

class Crossfader {
public:
    Crossfader() { recompute(); }

    void setPosition(float position);
    void setCurve(float curve);
    float getPosition() const { return m_position; }
    float getCurve() const { return m_curve; }
    float gainA() const { return m_gainA; }
    float gainB() const { return m_gainB; }

private:
    void recompute();

    float m_position = 0.5f;
    float m_curve = 0.0f;
    float m_gainA = 1.0f;
    float m_gainB = 1.0f;
};
