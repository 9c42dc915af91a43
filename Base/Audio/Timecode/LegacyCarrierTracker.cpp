#include "Base/Audio/Timecode/LegacyCarrierTracker.h"

#include <cmath>
#include <numbers>

namespace {

// Frequencies of the one-pole smoothers (MIDI notes 60, 80 and 30).
constexpr float kDcSlowHz = 261.63f;
constexpr float kDcFastHz = 830.61f;
constexpr float kDcFastAboveHz = 600.0f;
constexpr float kPowerHz = 830.61f;
constexpr float kFrequencyHz = 46.25f;
constexpr float kLevelHz = 0.2f;
constexpr float kNormalisingHz = 830.61f;
// The loop filter: proportional gain 1778.30 Hz per unit of phase error
// with a zero at 0.354819 x 1000 rad/s.
constexpr float kLoopGain = 1778.30f;
constexpr float kLoopZero = 0.354819f * 1000.0f;
// The band-pass's state-variable form stays stable only while its step w
// (2 pi f / rate) is below about 1.236; at 44.1 kHz the switch point of
// 9000 Hz already lies beyond that, and the filter would run away.
constexpr float kMaxBandPassStep = 1.2f;

} // namespace

LegacyCarrierTracker::LegacyCarrierTracker()
{
    SineTable::build();
    m_sine = SineTable::entries();
    setRate(44100.0f);
}

float LegacyCarrierTracker::onePole(float hz, float rate)
{
    const float c = 2.0f * std::numbers::pi_v<float> * hz / rate;
    return c < 1.0f ? c : 1.0f;
}

void LegacyCarrierTracker::setRate(float sampleRate)
{
    m_sampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    m_samplePeriod = 1.0f / m_sampleRate;
    m_cDcSlow = m_vinyl ? onePole(kDcSlowHz, m_sampleRate) : 0.0f;
    m_cDcFast = m_vinyl ? onePole(kDcFastHz, m_sampleRate) : 0.0f;
    m_cPower = onePole(kPowerHz, m_sampleRate);
    m_cFrequency = onePole(kFrequencyHz, m_sampleRate);
    m_cLevel = onePole(kLevelHz, m_sampleRate);
    m_cNormalising = onePole(kNormalisingHz, m_sampleRate);
    m_frequencyLimit = m_sampleRate / 2.0f;
    m_phaseScale = 256.0f / m_sampleRate;
    m_ki = kLoopZero * kLoopGain / m_sampleRate;
    m_kp = (kLoopZero / m_sampleRate + 1.0f) * kLoopGain;
}

void LegacyCarrierTracker::setVinyl(bool vinyl)
{
    m_vinyl = vinyl;
    if (vinyl) {
        m_cDcSlow = onePole(kDcSlowHz, m_sampleRate);
        m_cDcFast = onePole(kDcFastHz, m_sampleRate);
    } else {
        m_cDcSlow = m_cDcFast = 0.0f;
        m_dcL = m_dcR = 0.0f;
    }
}

void LegacyCarrierTracker::reset()
{
    m_inputL = m_inputR = 0.0f;
    m_dcL = m_dcR = 0.0f;
    m_power = 0.0f;
    m_smoothedFrequency = 0.0f;
    m_gainL = m_gainR = m_gainN = 1.0f;
    m_powerL = m_powerR = m_powerN = 0.0f;
    m_leftMissing = m_rightMissing = m_tracking = false;
    m_lastOctant = 1;
    m_lastStepForward = true;
    m_octantRun = 0;
    m_phase = 0.0f;
    m_bandL = m_bandLowL = m_bandR = m_bandLowR = 0.0f;
    m_sumL = m_sumR = 0.0f;
    m_integrator = m_loopFrequency = 0.0f;
    m_leftNegative = m_rightPositive = false;
    m_countL = m_countR = 0;
    for (float& u : m_u) u = 0.0f;
    m_useSmoothed = false;
    m_lastFrequency = 0.0f;
}

void LegacyCarrierTracker::negateFrequencies()
{
    m_smoothedFrequency = -m_smoothedFrequency;
    m_loopFrequency = -m_loopFrequency;
    m_integrator = -m_integrator;
    m_lastFrequency = -m_lastFrequency;
}

int32_t LegacyCarrierTracker::octant(float x, float y)
{
    const bool big = std::fabs(x) > std::fabs(y);
    if (y > 0.0f) {
        if (x > 0.0f) return big ? 1 : 2;
        return big ? 4 : 3;
    }
    if (x <= 0.0f) return big ? 5 : 6;
    return big ? 8 : 7;
}

// The mean of a half cycle's demodulated samples: their sum over the half
// cycle's length, or over their count where the length is not known yet
// or the count is far from it (the loop still settling).
float LegacyCarrierTracker::halfMean(float sum, int32_t count, float halfCyclesPerSample)
{
    if (count <= 0) return 0.0f;
    const float length = halfCyclesPerSample > 0.0f ? 1.0f / halfCyclesPerSample : 0.0f;
    if (length < 0.5f * float(count) || length > 2.0f * float(count)) return sum / float(count);
    return sum / length;
}

void LegacyCarrierTracker::startTracking(int32_t octant)
{
    m_tracking = true;
    // The integrator carries the loop's frequency from sample to sample;
    // the frequency alone would be overwritten by the next update.
    m_loopFrequency = m_integrator = m_lastFrequency;
    if (octant > 0) {
        m_octantRun = 0;
        // The reference starts where the pair is: the loop settles with its
        // phase opposite the pair's angle.
        m_phase = float(((12 - octant) % 8) * 32);
    }
    m_sumL = m_sumR = 0.0f;
    m_countL = m_countR = 0;
}

LegacyCarrierTracker::Step LegacyCarrierTracker::step(float left, float right)
{
    Step out;
    m_inputL = left;
    m_inputR = right;

    // 1. DC removal, power, presence.
    const float cDc = std::fabs(m_smoothedFrequency) < kDcFastAboveHz ? m_cDcSlow : m_cDcFast;
    m_dcL += cDc * (left - m_dcL);
    m_dcR += cDc * (right - m_dcR);
    const float lL = left - m_dcL, lR = right - m_dcR;
    m_power += m_cPower * (lL * lL + lR * lR - m_power);
    m_smoothedFrequency += m_cFrequency * (m_loopFrequency - m_smoothedFrequency);
    out.present = m_power > kPowerThreshold;
    if (!out.present) m_tracking = false;

    // 2. Acquisition: the pair must turn 20 octants one way.
    if (out.present && !m_tracking) {
        if (m_leftMissing || m_rightMissing) {
            startTracking(0);
        } else {
            const int32_t o = octant(lL, lR);
            if (o != m_lastOctant) {
                const int32_t step = ((o - m_lastOctant + 12) & 7) - 4;
                const bool forwardStep = step > 0;
                if (step < -2 || step > 2 || forwardStep != m_lastStepForward) m_octantRun = 0;
                else m_octantRun += step > 0 ? step : -step;
                m_lastStepForward = forwardStep;
                m_lastOctant = o;
                if (m_octantRun >= kOctantRunToTrack) startTracking(o);
            }
        }
    }

    // 3. Levels and gains; the normalising level weighs the channels with
    // the gains of the sample before.
    const float weightedL = m_gainL * lL, weightedR = m_gainR * lR;
    m_powerN += m_cNormalising * (weightedL * weightedL + weightedR * weightedR + 1e-4f - m_powerN);
    m_gainN = 1.0f / std::sqrt(m_powerN > kPowerFloor ? m_powerN : kPowerFloor);
    m_powerL += m_cLevel * (lL * lL - m_powerL);
    m_powerR += m_cLevel * (lR * lR - m_powerR);
    m_gainL = 1.0f / std::sqrt(m_powerL > kPowerFloor ? m_powerL : kPowerFloor);
    m_gainR = 1.0f / std::sqrt(m_powerR > kPowerFloor ? m_powerR : kPowerFloor);
    if (m_tracking) {
        m_leftMissing = !(m_powerL > kMissingShare * m_powerR);
        m_rightMissing = !(m_powerR > kMissingShare * m_powerL);
        if (m_leftMissing) m_gainL = 0.0f;
        if (m_rightMissing) m_gainR = 0.0f;
    }

    // The band-pass runs all the time so that it has settled when the
    // speed crosses into its range.
    float w = 2.0f * std::numbers::pi_v<float> * std::fabs(m_smoothedFrequency) * m_samplePeriod;
    if (w > kMaxBandPassStep) w = kMaxBandPassStep;
    m_bandL += w * (lL - m_bandL - m_bandLowL);
    m_bandLowL += w * m_bandL;
    m_bandR += w * (lR - m_bandR - m_bandLowR);
    m_bandLowR += w * m_bandR;
    const float absFrequency = std::fabs(m_smoothedFrequency);
    if (absFrequency > kBandPassAboveHz) m_useSmoothed = true;
    else if (absFrequency < kPlainBelowHz) m_useSmoothed = false;

    if (!m_tracking) return out;

    // 4. The loop.
    m_phase += m_loopFrequency * m_phaseScale;
    m_phase -= 256.0f * std::floor(m_phase * (1.0f / 256.0f));
    if (!(m_phase >= 0.0f && m_phase < 256.0f)) m_phase = 0.0f;
    const int32_t i = int32_t(m_phase) & 255;
    const float frac = m_phase - float(int32_t(m_phase));
    const SineTableEntry& e = m_sine[i];
    const float c = e.cosine + frac * e.cosineStep;
    const float s = e.sine + frac * e.sineStep;

    const float inL = m_useSmoothed ? m_bandL : lL;
    const float inR = m_useSmoothed ? m_bandR : lR;
    const float nL = m_gainN * m_gainL * lL, nR = m_gainN * m_gainR * lR;
    const float error = nR * c + nL * s;
    m_loopFrequency = m_integrator + m_kp * error;
    m_integrator += m_ki * error;
    if (!(std::fabs(m_loopFrequency) < m_frequencyLimit)) m_loopFrequency = 0.0f;
    if (!(std::fabs(m_integrator) < m_frequencyLimit)) m_integrator = 0.0f;
    const bool oneMissing = m_leftMissing || m_rightMissing;
    if (oneMissing) {
        // One channel cannot tell the direction: the loop runs forwards.
        if (m_loopFrequency < kMissingMinimumHz) m_loopFrequency = kMissingMinimumHz;
        if (m_integrator < kMissingMinimumHz) m_integrator = kMissingMinimumHz;
    }
    const float demodL = -(inL * c), demodR = inR * s;
    m_lastFrequency = m_smoothedFrequency;
    out.frequency = m_smoothedFrequency;

    // 5. Half-cycle amplitudes: the mean of each half cycle, stored when
    // the reference crosses zero.
    const bool forward = m_smoothedFrequency >= 0.0f;
    bool completed = false;
    // A half cycle lasts rate / (2 |f|) samples, rarely a whole number: a
    // mean over the samples that happened to fall into it would jump by
    // one sample's share (an eighth at 2800 Hz and 44.1 kHz, more than the
    // 1 dB that decides a bit) as the window gains or loses the sample next
    // to the zero crossing, which adds almost nothing to the sum. The sum
    // over the half cycle's true length does not.
    const float halfCycles = 2.0f * std::fabs(m_smoothedFrequency) * m_samplePeriod;
    const bool leftNegative = c * m_loopFrequency < 0.0f;
    if (leftNegative != m_leftNegative) {
        const float mean = halfMean(m_sumL, m_countL, halfCycles);
        if (leftNegative) {
            m_u[1] = mean;
            if (m_rightMissing) m_u[3] = mean;
            if (!m_leftMissing && (forward || m_rightMissing)) completed = true;
        } else {
            m_u[0] = mean;
            if (m_rightMissing) m_u[2] = mean;
        }
        m_leftNegative = leftNegative;
        m_sumL = 0.0f;
        m_countL = 0;
    }
    const bool rightPositive = s * m_loopFrequency > 0.0f;
    if (rightPositive != m_rightPositive) {
        const float mean = halfMean(m_sumR, m_countR, halfCycles);
        if (rightPositive) {
            m_u[3] = mean;
            if (m_leftMissing) m_u[1] = mean;
            if (!m_rightMissing && (!forward || m_leftMissing)) completed = true;
        } else {
            m_u[2] = mean;
            if (m_leftMissing) m_u[0] = mean;
        }
        m_rightPositive = rightPositive;
        m_sumR = 0.0f;
        m_countR = 0;
    }
    m_sumL += demodL;
    ++m_countL;
    m_sumR += demodR;
    ++m_countR;
    if (completed) {
        out.cycleCompleted = true;
        for (int k = 0; k < 4; ++k) out.amplitudes[k] = m_u[k];
    }
    return out;
}
