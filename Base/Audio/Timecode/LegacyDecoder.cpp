/*
 * Turns blocks of the input pair into a speed and, where codes can be read, a position. Each
 * sample runs through the carrier tracker; a cycle it completes goes to the time decoder, and the
 * code that comes back is checked against the selected medium before it becomes milliseconds. The
 * length of the decoder's run decides when the medium is detected anew, when calibration ends and
 * when the zone is updated. init leaves the state Off, and only Waiting leads on to Calibrating,
 * so enable(true) has to follow it before calibration can begin.
 */
#include "Base/Audio/Timecode/LegacyDecoder.h"

#include "Base/Audio/Timecode/TimecodeFilters.h"

#include <cmath>

LegacyDecoder::LegacyDecoder()
    : m_tracker(std::make_unique<LegacyCarrierTracker>()), m_dust(std::make_unique<DustDetector>())
{
    // Stepped once per 128 samples, not per sample, so its rate is about 344.5 Hz at 44.1 kHz.
    m_validSmoother.setRate(m_sampleRate / kValidBlock);
    m_slowSpeedSmoother.setRate(m_sampleRate);
}

// The index is used unchecked, so it must lie within legacyMedia().
void LegacyDecoder::selectMedium(int32_t index)
{
    m_mediumIndex = index;
    // Codes per second always follow the medium: a jump onto a record of
    // another rate would otherwise count its codes at the old one.
    m_codesPerSecond = legacyMedia()[size_t(index)].codesPerSecond * m_speedFactor;
}

void LegacyDecoder::init(float sampleRate)
{
    m_sampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    m_samplePeriod = 1.0f / m_sampleRate;
    m_tracker->setRate(m_sampleRate);
    m_validSmoother.reset(3.0);
    m_validSmoother.setRate(m_sampleRate / kValidBlock);
    m_slowSpeedSmoother.reset(3.0);
    m_slowSpeedSmoother.setRate(m_sampleRate);
    m_dust->setRate(m_sampleRate);
    m_state = Off;
    m_code = -1;
    selectMedium(0);
    m_calibratedLevelL = m_calibratedLevelR = 1.0f;
    m_positionMs = 0.0;
    m_timeDecoder.restart(m_timeDecoder.checkLength());
    m_timeDecoder.setErrorWindow(1);
}

void LegacyDecoder::enable(bool on)
{
    m_calibratedEvent = false;
    m_state = on ? Waiting : Off;
    if (on) {
        m_positionMs = 0.0;
        m_zone = 0;
        selectMedium(0);
        m_positionValid = false;
        m_code = -1;
        m_timeDecoder.startSearch(true);
        m_timeDecoder.restart(kCalibrationCheckLength);
        m_tracker->reset();
        m_stableSpeed.reset();
        m_validSmoother.clear();
    }
    m_calibratedLevelL = m_calibratedLevelR = 1.0f;
}

void LegacyDecoder::swapChannels()
{
    m_flags ^= ChannelsSwapped;
    // The loop keeps its speed and only changes sign, so it need not pull through zero to follow
    // the exchanged pair.
    m_tracker->negateFrequencies();
}

void LegacyDecoder::setPolarityInverted(bool on)
{
    if (on) m_flags |= PolarityInverted;
    else m_flags &= ~PolarityInverted;
}

void LegacyDecoder::forceCalibrated()
{
    if (m_state != Calibrating) return;
    m_timeDecoder.startSearch(false);
    m_flags |= CalibrationFailed;
    m_state = Calibrated;
    // Index 0 is also what enable selects before any detection, so here it keeps DC removal on
    // whatever its entry says; calibrate leaves the setting alone in that case.
    m_tracker->setVinyl(m_mediumIndex == 0 || medium().vinyl);
    m_calibratedLevelL = m_tracker->gainLeft();
    m_calibratedLevelR = m_tracker->gainRight();
}

void LegacyDecoder::setFortyFive(bool on)
{
    m_speedFactor = on ? kFortyFiveFactor : 1.0f;
    // The cached rate must follow the factor: 2000 codes per second become 2700 at 45 rpm.
    m_codesPerSecond = medium().codesPerSecond * m_speedFactor;
}

void LegacyDecoder::calibrate()
{
    m_state = Calibrated;
    m_timeDecoder.restart(kCalibrationCheckLength);
    m_codesPerSecond = medium().codesPerSecond * m_speedFactor;
    if (m_mediumIndex != 0) m_tracker->setVinyl(medium().vinyl);
    m_calibratedLevelL = m_tracker->gainLeft();
    m_calibratedLevelR = m_tracker->gainRight();
    m_calibratedEvent = true;
}

bool LegacyDecoder::process(const float* left, const float* right, int32_t count, double& outPositionMs,
                            float& outSpeed)
{
    outSpeed = 0.0f;
    // Both outputs are set before the early return, so an empty block reports speed 0 and no
    // position.
    outPositionMs = -1.0;
    if (count <= 0) return false;
    const bool swapped = (m_flags & ChannelsSwapped) != 0;
    const float polarity = (m_flags & PolarityInverted) ? -1.0f : 1.0f;

    m_dust->beginBlock();
    if (m_dust->enabled())
        for (int32_t i = 0; i < count; ++i) m_dust->process(swapped ? right[i] : left[i], swapped ? left[i] : right[i]);

    bool result = false;
    bool present = false;
    // Sum of signed Hz over the samples since the last accepted position; it becomes milliseconds
    // after the loop.
    double distance = 0.0;
    double frequencySum = 0.0;
    const float msPerSample = 1000.0f * m_samplePeriod;
    for (int32_t i = 0; i < count; ++i) {
        float l = (swapped ? right[i] : left[i]) * polarity;
        float r = (swapped ? left[i] : right[i]) * polarity;
        if (!TimecodeFilters::usableSample(l) || !TimecodeFilters::usableSample(r)) {
            // Nothing learnt from the signal survives a sample that is no
            // number, or one whose square is none: every filter would carry
            // it for ever.
            m_tracker->reset();
            l = r = 0.0f;
        }

        // 1. The carrier.
        const LegacyCarrierTracker::Step step = m_tracker->step(l, r);
        present = step.present;
        const float y = step.frequency;

        // 2. The stable speed, sampled every 28 ms at normal speed (more
        // often faster, at most every 70 ms).
        const float slow = float(m_slowSpeedSmoother.step(y));
        m_stableMs += msPerSample;
        // The frequency is signed, so reverse play clamps to 0.4 and samples about every 70 ms;
        // the upper clamp of 3.0 gives 9.375 ms.
        float normalised = y / m_codesPerSecond;
        normalised = normalised < 0.4f ? 0.4f : normalised > 3.0f ? 3.0f : normalised;
        if (m_stableMs > 28.125f / normalised) {
            m_stableMs = 0.0f;
            m_stableSpeed.add(slow / m_codesPerSecond);
            float mean, min, max;
            if (m_stableSpeed.query(mean, min, max)) m_stableSpeedValue = mean;
        }

        // 3. Distance since the last position.
        distance += y;
        frequencySum += y;
        if (!present) m_positionValid = false;

        // 4. A completed carrier cycle carries one code.
        if (step.cycleCompleted) {
            if (m_state == Waiting) {
                m_state = Calibrating;
                m_timeDecoder.restart(kCalibrationCheckLength);
            }
            const bool forward = y >= 0.0f;
            const int32_t p = m_timeDecoder.push(step.amplitudes, forward);
            m_positionValid = p != -1;
            m_code = p;
            if (p != -1) {
                // A code outside the medium is rejected until the run reaches 200, so a few
                // misread codes cannot switch media. The switch itself yields no position: that
                // comes with the next code the new medium holds.
                if (!medium().holds(m_timeDecoder.family().id, p, forward)) {
                    m_positionValid = false;
                    if (m_timeDecoder.run() > kDetectAfterRun) {
                        selectMedium(detectMedium(legacyMedia(), m_timeDecoder.family().id, p));
                        m_positionValid = true;
                    }
                } else {
                    result = true;
                    // Negative within the lead-in. At 2000 codes per second, a code 1000 past
                    // zeroCode gives 500 ms.
                    m_positionMs = double(p - medium().zeroCode) * 1000.0 / m_codesPerSecond;
                    distance = 0.0;
                }
            }
            if (m_state == Calibrating) {
                const float speed = std::fabs(slow) / m_codesPerSecond;
                if (speed < kMinSearchSpeed || speed > kMaxSearchSpeed) m_timeDecoder.startSearch(true);
            }
        }

        // 5. Calibration, and the share of samples with a valid position.
        if (m_state == Calibrating) {
            // Losing the signal returns to Waiting, and the next completed cycle restarts the
            // decoder's check.
            if (!present) m_state = Waiting;
            else if (m_positionValid && m_timeDecoder.run() > kCalibrateAfterRun) calibrate();
        }
        if (m_positionValid && present) m_validSum += 1.0f;
        // Sum and count are members, so the 128-sample window runs on across input blocks of any
        // size. 96 valid samples give 0.75 before smoothing.
        if (++m_validCount == kValidBlock) {
            // The smoother's step response overshoots by a tenth: the
            // quality shown stays on its scale.
            const float ratio = float(m_validSmoother.step(m_validSum / float(kValidBlock)));
            m_validRatio = ratio < 0.0f ? 0.0f : ratio > 1.0f ? 1.0f : ratio;
            m_validSum = 0.0f;
            m_validCount = 0;
        }
    }

    if (!present) m_dust->clearLevel();
    // With a short run or no code the zone keeps its last value.
    if (m_timeDecoder.run() > kZoneAfterRun && m_code != -1) {
        const TimecodeMedium& m = medium();
        m_zone = m_code < m.zone1Start ? 0 : m_code < m.zone2Start ? 1 : 2;
    }
    outSpeed = float(frequencySum / (double(m_codesPerSecond) * count));
    if (result) {
        // Carries the position from the last accepted code to the block's end. 441 samples at 2000
        // Hz and 44.1 kHz sum to 882000: 20 cycles, or 10 ms at 2000 codes per second.
        m_positionMs += distance / m_sampleRate / m_codesPerSecond * 1000.0;
        outPositionMs = m_positionMs;
    }

    int32_t missing = (m_tracker->leftMissing() ? LeftMissing : 0) | (m_tracker->rightMissing() ? RightMissing : 0);
    // The tracker saw the exchanged pair, so its left is the physical right; the bits are crossed
    // back.
    if (swapped) missing = (missing & LeftMissing ? RightMissing : 0) | (missing & RightMissing ? LeftMissing : 0);
    m_flags = (m_flags & ~(LeftMissing | RightMissing)) | missing;
    return result;
}

int32_t LegacyDecoder::statusBits() const { return m_flags & (CalibrationFailed | LeftMissing | RightMissing); }

bool LegacyDecoder::lowInput() const
{
    // The tracker's powers are mean squares, so the rms limit is squared to 0.00015625, which
    // saves a root.
    constexpr float low = kLowInputRms * kLowInputRms;
    return m_tracker->tracking() && (m_tracker->powerLeft() < low || m_tracker->powerRight() < low);
}

float LegacyDecoder::scopeGainLeft() const
{
    float g = m_tracker->gainLeft();
    // The calibrated level is itself a gain. Gain rises as the signal fades, so the cap keeps a
    // quiet input from being blown up: calibrated at 4, a live gain of 20 is cut to 10 and
    // returned as 5.
    if (m_state == Calibrated && g > 2.5f * m_calibratedLevelL) g = 2.5f * m_calibratedLevelL;
    return g * 0.5f;
}

float LegacyDecoder::scopeGainRight() const
{
    float g = m_tracker->gainRight();
    if (m_state == Calibrated && g > 2.5f * m_calibratedLevelR) g = 2.5f * m_calibratedLevelR;
    return g * 0.5f;
}
