/*
 * Follows the angle of the left and right pair sample by sample and rates how much it shakes back
 * and forth. setRate designs the filters and ends in reset; process then high-passes the pair,
 * takes its angle, splits each step by direction and compares the two smoothed parts. beginBlock
 * clears only the reported maximum, so the decaying peak carries over from block to block.
 */
#include "Base/Audio/Timecode/DustDetector.h"

#include "Base/Audio/Timecode/TimecodeFilters.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

void DustDetector::FirstOrder::tune(double hz, double rate)
{
    // Limits that keep the tangent finite and the pole inside the unit
    // circle at any rate.
    const double low = rate / 24576.0, high = rate * 8.0 / 17.0;
    // At 44100 Hz the range is about 1.8 Hz to 20753 Hz.
    const double f = hz < low ? low : hz > high ? high : hz;
    const double t = std::tan(std::numbers::pi * f / rate);
    g = float(t / (1.0 + t));
    h = float(1.0 / (1.0 + t));
    p = float((1.0 - t) / (1.0 + t));
}

DustDetector::DustDetector() { setRate(44100.0f); }

void DustDetector::setRate(float sampleRate)
{
    m_rate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    m_highL.tune(kHighPassHz, m_rate);
    m_highR.tune(kHighPassHz, m_rate);
    m_up.tune(kStepLowPassHz, m_rate);
    m_down.tune(kStepLowPassHz, m_rate);
    m_jitter.tune(kStepLowPassHz, m_rate);
    m_powerL.tune(kPowerLowPassHz, m_rate);
    m_powerR.tune(kPowerLowPassHz, m_rate);
    // A time constant of about 100 ms.
    m_decay = float(1.0 - std::numbers::ln2 / (0.0692369 * m_rate));
    reset();
}

void DustDetector::reset()
{
    for (FirstOrder* f : {&m_highL, &m_highR, &m_up, &m_down, &m_powerL, &m_powerR, &m_jitter}) f->clear();
    m_lastAngle = 0.0f;
    m_peak = 0.0f;
    m_level = 0.0f;
}

float DustDetector::angle(float x, float y)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
    if (!(big > 0.0f)) return 0.0f;
    const float a = small / big, a2 = a * a;
    // Arc tangent on [0, 1] to about 1e-5 rad.
    float t = a * (0.9998660f + a2 * (-0.3302995f + a2 * (0.1801410f + a2 * (-0.0851330f + a2 * 0.0208351f))));
    t *= std::numbers::inv_pi_v<float>;
    if (ay > ax) t = 0.5f - t;
    if (x < 0.0f) t = 1.0f - t;
    return y < 0.0f ? -t : t;
}

void DustDetector::process(float left, float right)
{
    if (!TimecodeFilters::usableSample(left) || !TimecodeFilters::usableSample(right)) {
        // reset also clears the level, so it is saved around the call: one bad sample must not
        // erase the peak already found in this block.
        const float level = m_level;
        reset();
        m_level = level;
        return;
    }
    const float hL = m_highL.highPass(left), hR = m_highR.highPass(right);
    const float a = angle(hL, hR);
    float step = a - m_lastAngle;
    // Takes the short way round: from 0.9 to -0.9 the raw step is -1.8, which becomes 0.2.
    if (step > 1.0f) step -= 2.0f;
    else if (step <= -1.0f) step += 2.0f;
    m_lastAngle = a;

    const float up = m_up.lowPass(step > 0.0f ? step : 0.0f);
    const float down = m_down.lowPass(step < 0.0f ? -step : 0.0f);
    const float pL = m_powerL.lowPass(hL * hL), pR = m_powerR.lowPass(hR * hR);
    float jitter = 0.0f;
    if (pL > kQuietPower || pR > kQuietPower) {
        const float squares = up * up + down * down;
        jitter = up * down / (squares > 1e-30f ? squares : 1e-30f);
    }
    // Doubled so that equal forward and backward motion, a jitter of 0.5, gives 1.
    const float m = 2.0f * m_jitter.lowPass(jitter);
    const float decayed = m_peak * m_decay;
    m_peak = m > decayed ? m : decayed;
    if (m_peak > m_level) m_level = m_peak;
}
