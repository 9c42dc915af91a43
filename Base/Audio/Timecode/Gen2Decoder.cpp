/*
 * Decodes a stereo timecode signal sample by sample into a playing speed and an absolute position.
 * In process a phase-locked loop follows the carrier and yields the speed, while the slope peaks
 * of the code drive one bit clock per channel, whose bits go to the position decoder. The smoothed
 * speed of one sample sets the filter cut-offs, thresholds and bit clocks of the next, so the
 * chain is one feedback loop and its order matters. init must run before process does anything;
 * enable then starts the way from Waiting through Calibrating to Calibrated.
 */
#include "Base/Audio/Timecode/Gen2Decoder.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using namespace TimecodeFilters;

namespace {

// A NaN fails both comparisons and comes out unchanged, so callers must keep it out beforehand.
inline float clampf(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }

// Whether a speed-following cut-off moved enough to design its filter
// again: by more than 0.01 %, far below what a response could show, so a
// steady speed's last-bit jitter does not redesign four filters a sample.
inline bool cutoffMoved(float& last, float now)
{
    // With last at -1, as designForRate leaves it, the right side is negative and the test fails,
    // so the first sample always designs the filter. At 1000 Hz a change of more than 0.1 Hz is
    // needed.
    if (std::fabs(now - last) <= 1e-4f * last) return false;
    last = now;
    return true;
}

// 1 / sqrt of each lane, correctly rounded as the scalar forms are.
inline Lanes inverseRoot(Lanes x)
{
#if defined(__SSE__)
    // A true division and square root, since the reciprocal root instruction gives only an
    // estimate and would differ from the scalar branch.
    return Lanes(_mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(__m128(x))));
#else
    return Lanes{1.0f / std::sqrt(x[0]), 1.0f / std::sqrt(x[1]), 1.0f / std::sqrt(x[2]), 1.0f / std::sqrt(x[3])};
#endif
}

inline int8_t scopeByte(float x, float scale)
{
    // Only the positive end needs care: 1.0 times 128 does not fit a signed byte, while -128 does.
    const float v = clampf(x, -1.0f, 1.0f) * scale;
    // Full scale of the code buffers is 128: stored as 127, not wrapped to -128.
    return int8_t(v > 127.0f ? 127.0f : v);
}

} // namespace

// ---- speed smoother --------------------------------------------------------

void Gen2Decoder::SpeedSmoother::design(float rate)
{
    first.design(100.0, rate);
    second.design(100.0, rate);
}

// The limits are written back into both stages rather than applied to the result, so the smoother
// cannot store a speed beyond the limit and then take time to come back from it. selectMedium sets
// the limit.
float Gen2Decoder::SpeedSmoother::step(float x)
{
    first.step(x);
    first.y1 = clampf(first.y1, -limit, limit);
    second.step(first.y1);
    second.y1 = clampf(second.y1, -limit, limit);
    return second.y1;
}

// ---- phase-locked loop -----------------------------------------------------

void Gen2Decoder::PhaseLockedLoop::design(float rate)
{
    samplePeriod = 1.0f / rate;
    for (int32_t p = 0; p < 2; ++p) {
        smoothA[p].design(500.0, rate);
        smoothB[p].design(500.0, rate);
    }
}

// Both values are set because the next step advances the phase by the frequency but rebuilds the
// frequency from the integrator. Setting one alone would last a single sample at most. The phase
// and the output smoothers stay as they are.
void Gen2Decoder::PhaseLockedLoop::restart(int32_t pair, float hz)
{
    frequency[pair] = hz;
    integrator[pair] = hz;
}

// Starts both pairs at the carrier's nominal frequency, with the smoothers filled to match so that
// the speed read from them does not ramp up from zero. nominal must have been set by selectMedium
// before.
void Gen2Decoder::PhaseLockedLoop::reset()
{
    for (int32_t p = 0; p < 2; ++p) {
        phase[p] = 0.0f;
        restart(p, nominal);
        smoothA[p].fill(nominal);
        smoothB[p].fill(nominal);
    }
}

// Advances both oscillators, carrier pair 0 and code pair 1, multiplies each pair by its
// oscillator's two sines a quarter cycle apart, and uses the sum as phase error. The error
// corrects the frequency directly and through the integrator: an error of 0.01 moves the
// integrator by 4 Hz and adds 10 Hz on top for this sample.
void Gen2Decoder::PhaseLockedLoop::step(float carrierL, float carrierR, float codeL, float codeR)
{
    float ph[2];
    for (int32_t p = 0; p < 2; ++p) {
        // At most 17000 Hz: a step is below one cycle at any rate above 17 kHz.
        float x = phase[p] + frequency[p] * samplePeriod;
        if (x >= 1.0f) x -= 1.0f;
        else if (x < 0.0f) x += 1.0f;
        // Catches a NaN, a step of more than a cycle, and a tiny negative phase that rounds to
        // exactly 1 when 1 is added.
        if (!(x >= 0.0f && x < 1.0f)) x = 0.0f;
        phase[p] = ph[p] = x;
    }
    // The four lanes' sines in one vector step. The phase lies in [0, 1):
    // the quarter-cycle lanes' angles need one wrap at most.
    const Lanes turns = {ph[0], ph[0], ph[1], ph[1]};
    // Shifts the left lanes by half a cycle and the right ones by a quarter, then wraps to [-0.5,
    // 0.5): a phase of 0.9 gives 0.65 in a right lane and becomes -0.35.
    Lanes t = turns - Lanes{0.5f, 0.25f, 0.5f, 0.25f};
    t = select(t >= 0.5f, t - 1.0f, t);
    const Lanes w = sineHalfTurn4(t) * Lanes{carrierL, carrierR, codeL, codeR};
    const float errors[2] = {w[0] + w[1], w[2] + w[3]};
    for (int32_t p = 0; p < 2; ++p) {
        const float error = errors[p];
        float f = frequency[p];
        // Anti-windup: the integrator stops pushing against the limit.
        if (!(std::fabs(f) >= kLoopLimitHz && error * f >= 0.0f)) integrator[p] += 400.0f * error;
        // The proportional part acts on this sample only; just the integrator remembers. The limit
        // holds in both directions, since a negative frequency means backward play.
        f = clampf(integrator[p] + 1000.0f * error, -kLoopLimitHz, kLoopLimitHz);
        frequency[p] = f;
        // The smoothers lie outside the loop: the phase advances by the unsmoothed frequency, so
        // their delay does not slow the locking.
        smoothB[p].step(smoothA[p].step(f));
    }
}

// ---- octant tracker --------------------------------------------------------

void Gen2Decoder::OctantTracker::design(float lowPassHz, float rate)
{
    samplePeriod = 1.0f / rate;
    filterX.design(lowPassHz, rate, Pass::Low);
    filterY.design(lowPassHz, rate, Pass::Low);
}

void Gen2Decoder::OctantTracker::reset()
{
    filterX.clear();
    filterY.clear();
    timeInOctant = 0.0f;
    octant = 1;
    lastStep = 1;
    run = 0;
}

// Numbers the eighths of a turn 1 to 8, counter-clockwise from the positive x axis: (1, 0.2) is 1,
// (0.2, 1) is 2 and (1, -0.2) is 8. Zeros fall to the lower half, so (1, 0) is 8 and (0, 0) is 6.
int32_t Gen2Decoder::OctantTracker::octantOf(float x, float y)
{
    const bool big = std::fabs(x) > std::fabs(y);
    if (y > 0.0f) {
        if (x > 0.0f) return big ? 1 : 2;
        return big ? 4 : 3;
    }
    if (x <= 0.0f) return big ? 5 : 6;
    return big ? 8 : 7;
}

// Returns the signed number of octants turned without a reversal, a jump or a long stop; eight
// make one cycle of the pair. The speed only serves to judge how long a stay in one octant may
// last.
int32_t Gen2Decoder::OctantTracker::count(float x, float y, float speed)
{
    const int32_t o = octantOf(x, y);
    if (o == octant) {
        timeInOctant += samplePeriod;
        // Held in one octant far longer than the speed allows: not turning.
        if (std::fabs(speed) * timeInOctant > 2.5f * octantTime) run = 0;
        return run;
    }
    // Wraps the difference the short way round: from octant 8 to 1 it is -7 and becomes 1, from 1
    // to 8 it is 7 and becomes -1. More than two octants in one sample, or a change of direction,
    // starts the run again at 0.
    int32_t s = o - octant;
    if (s > 3) s -= 8;
    if (s < -4) s += 8;
    if (s < -2 || s > 2 || (s > 0) != (lastStep > 0)) run = 0;
    else run += s;
    // Kept even when the run was just cleared, so the next step the same way counts.
    lastStep = s;
    octant = o;
    timeInOctant = 0.0f;
    return run;
}

// ---- peak picker and bit clock ---------------------------------------------

void Gen2Decoder::PeakPicker::reset()
{
    for (Entry& e : ring) e = Entry{};
    newest = 0;
    now = 0;
    live = 0;
}

// Holds each peak back for the delay, so that a rival arriving shortly after it can still be
// weighed against it. It must be called every sample, with or without a peak, because the call is
// what advances the time.
bool Gen2Decoder::PeakPicker::step(bool peak, float peakValue, int32_t spacing, float& reported)
{
    if (peak) {
        newest = (newest + 1) & (kPickerRing - 1);
        // live counts the peaks still undecided. Overwriting an undecided entry loses one and adds
        // one, so the count must stay as it is.
        if (ring[newest].discarded) ++live;
        ring[newest] = Entry{peakValue, now - 1, false}; // the peak was the previous sample
    }
    const int64_t due = now - delay;
    ++now;
    // Comes after the time has advanced: leaving earlier would stop the clock whenever no peak is
    // waiting.
    if (live == 0) return false;
    for (int32_t back = 0; back < kPickerRing; ++back) {
        const int32_t j = (newest - back) & (kPickerRing - 1);
        Entry& e = ring[j];
        if (e.discarded || e.at != due) continue;
        e.discarded = true; // handled
        --live;
        // The next newer peak still kept, if any.
        for (int32_t k = 1; k <= back; ++k) {
            // The ring is in order of time, so walking forward from the due entry meets the
            // nearest newer peak first, and only that one is compared. If it lies beyond the
            // spacing, the due peak stands alone and is reported.
            Entry& n = ring[(j + k) & (kPickerRing - 1)];
            if (n.discarded) continue;
            if (n.at - e.at > spacing) break;
            if (e.value > n.value) {
                n.discarded = true;
                --live;
                break;
            }
            // The due peak loses and is dropped without a report; the newer one is decided when
            // its own delay is over.
            return false;
        }
        reported = e.value;
        return true;
    }
    return false;
}

// Counts code periods, not samples, and gives at most one bit per call. Peaks only pull the phase
// and supply the value, so a bit also falls due in a period that has no peak of its own.
bool Gen2Decoder::BitClock::step(float increment, bool peak, float peakValue, float& bitPeak)
{
    phase += increment;
    sincePeak += increment;
    if (peak) {
        sincePeak = 0.0f;
        // The old value has to move to the fallback before the new one overwrites it, since the
        // bit below may need either.
        fallbackPeak = newestPeak;
        newestPeak = peakValue;
        pull();
    }
    if (phase <= 1.0f) return false;
    // A peak reported just now may belong to the next period: the one before
    // it then carries this period's bit.
    bitPeak = sincePeak >= 0.3f ? newestPeak : fallbackPeak;
    // The remainder is kept so the clock does not drift: 1.02 goes on at 0.02. From 1.5 on the
    // phase starts again at 0, so no leftover large enough to bring the next bit far too early is
    // carried on.
    phase = phase < 1.5f ? phase - 1.0f : 0.0f;
    return true;
}

// The distance within which two peaks compete, 0.4 of a code period in samples. With 2000 codes
// per second at 44100 Hz and speed 1 it is 8.82, rounded to 9; at speed 2 it is 4.
int32_t Gen2Decoder::pickerSpacing(float rate, float codesPerSecond, float a)
{
    // At a standstill the quotient is 0.4 x rate x 1e20: far beyond an int.
    // Any spacing past a second of samples already means "no peak is near".
    double s = 0.4 * double(rate) / (double(codesPerSecond) * (double(a) + 1e-20));
    // Written as a negated comparison so that a NaN is replaced too. After this the value fits an
    // int.
    if (!(s < double(rate))) s = double(rate);
    const int32_t n = int32_t(std::rint(s));
    return n < 1 ? 1 : n;
}

// ---- the decoder -----------------------------------------------------------

Gen2Decoder::Gen2Decoder(int32_t id) : m_id(id)
{
    for (auto& buffer : m_scope)
        for (auto& b : buffer) b.store(0, std::memory_order_relaxed);
    // The medium has to be chosen first, since designForRate ends by selecting the current medium
    // again at the final rate.
    selectMedium(0);
    designForRate();
}

// Sets everything that depends on the medium and designs the two filters whose cut-offs do.
// process also calls it in mid-block when the code proves to belong to another medium, so it
// leaves the loop's phase and frequency and the smoothed speed alone.
void Gen2Decoder::selectMedium(int32_t index)
{
    const TimecodeMedium& m = gen2Media()[size_t(index)];
    m_mediumIndex.store(index, std::memory_order_relaxed);
    m_vinylFilters = m.vinyl;
    m_carrierHz = m.carrierHz;
    m_codesPerSecond = m.codesPerSecond;
    // The speed at which this carrier reaches the highest frequency allowed; faster readings count
    // as implausible.
    m_maxSpeed = kMaxCarrierSpeedHz / m_carrierHz;
    m_speedSmoother.limit = m_maxSpeed;
    m_loop.nominal = m_carrierHz;
    m_carrierTracker.octantTime = 1.0f / (8.0f * m_carrierHz);
    // The code tracker uses the carrier's octant time as well, because process gives it the code
    // loop's frequency divided by the carrier's.
    m_codeTracker.octantTime = 1.0f / (8.0f * m_carrierHz);
    // Lanes 0 and 1 serve slow play, lanes 2 and 3 speeds above 0.3; process picks between them.
    const float input[4] = {m_vinylFilters ? 250.0f : 50.0f, m_vinylFilters ? 250.0f : 50.0f,
                            m_vinylFilters ? 800.0f : 50.0f, m_vinylFilters ? 800.0f : 50.0f};
    m_inputHighPass.design(input, m_sampleRate, Pass::High);
    // The first two lanes are the slow meters behind the gains, the last two the faster ones that
    // decide whether a signal is present.
    const float meters[4] = {m_vinylFilters ? 10.0f : 50.0f, m_vinylFilters ? 10.0f : 50.0f,
                             m_vinylFilters ? 50.0f : 150.0f, m_vinylFilters ? 50.0f : 150.0f};
    m_levelMeters.design(meters, m_sampleRate);
}

void Gen2Decoder::setMedium(int32_t index)
{
    // selectMedium indexes the table without a check, so a bad index is ignored here.
    if (index < 0 || index > 3) return;
    selectMedium(index);
}

void Gen2Decoder::designForRate()
{
    for (float& c : m_cutoffs) c = -1.0f; // designed afresh at the next sample
    m_speedSmoother.design(m_sampleRate);
    m_loop.design(m_sampleRate);
    m_carrierTracker.design(200.0f, m_sampleRate);
    m_codeTracker.design(2000.0f, m_sampleRate);
    const float octantCuts[4] = {200.0f, 200.0f, 2000.0f, 2000.0f};
    m_octantFilters.design(octantCuts, m_sampleRate, Pass::Low);
    m_peakThreshold.design(10.0, m_sampleRate);
    // 0.3 ms in samples: 13 at 44100 Hz. It is part of the lag between a code passing and its bit
    // being known.
    const int32_t delay = int32_t(std::rint(0.0003 * double(m_sampleRate)));
    for (PeakPicker& p : m_pickers) p.delay = delay;
    const float gains[4] = {200.0f, 200.0f, 200.0f, 200.0f};
    m_appliedGain.design(gains, m_sampleRate);
    const float amplitude[4] = {120.0f, 120.0f, 120.0f, 120.0f};
    m_amplitude.design(amplitude, m_sampleRate);
    m_dust.setRate(m_sampleRate);
    m_validSmoother.reset(3.0);
    // This smoother is stepped once per kValidBlock samples, so its rate is that much lower than
    // the sample rate.
    m_validSmoother.setRate(double(m_sampleRate) / kValidBlock);
    m_slowSpeedSmoother.reset(3.0);
    m_slowSpeedSmoother.setRate(m_sampleRate);
    // The medium's filters depend on the rate too and have to be designed again.
    selectMedium(mediumIndex());
}

// Clears the filters, last values, pickers and bit clocks together. If some kept their history,
// the first slope after a break would span the gap and could pass for a peak.
void Gen2Decoder::resetPeakDetector()
{
    m_peakLowPass.clear();
    m_peakThreshold.clear();
    for (int32_t c = 0; c < 2; ++c) {
        m_codeLast[c] = m_peakPrev[c] = m_peakPrev2[c] = 0.0f;
        m_pickers[c].reset();
        m_clocks[c].reset();
    }
}

// Brings everything back to its first state, including the calibration, the flags and the scope.
// The decoder stays Off until enable is called.
void Gen2Decoder::init(float sampleRate)
{
    m_sampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    m_samplePeriod = 1.0f / m_sampleRate;
    m_signalThreshold = kWaitingThreshold;
    m_gainL = m_gainR = 1.0f;
    m_invRmsL = m_invRmsR = 1.0f;
    m_speedFactor = m_invSpeedFactor = 1.0f;
    m_state.store(Off, std::memory_order_relaxed);
    m_flags = 0;
    m_positionMs = 0.0;
    m_zone = 0;
    // Set before designForRate, which selects the medium by this index; reset further down then
    // takes the loop's nominal frequency from that medium.
    m_mediumIndex.store(0, std::memory_order_relaxed);
    designForRate();
    m_inputHighPass.clear();
    m_levelMeters.clear();
    m_appliedGain.clear();
    m_codeLowPass.clear();
    m_carrierHighPass.clear();
    m_bandHighPass.clear();
    m_presenceL = m_presenceR = 0.0f;
    m_validSum = 0.0f;
    m_validCount = 0;
    m_validRatio = 0.0f;
    m_stableSpeed.reset();
    m_stableSpeedValue = 0.0f;
    m_stableMs = 0.0f;
    m_dust.reset();
    reset();
    m_code = -1;
    // Undoes the false that reset has just set, so it must come after that call. The first sample
    // without signal then resets the decoder once.
    m_hadSignal = true;
    for (auto& buffer : m_scope)
        for (auto& b : buffer) b.store(0, std::memory_order_relaxed);
    m_scopeIndex = 0;
    m_initialized = true;
}

// Drops the motion and the code read so far but keeps the calibrated gains, the threshold, the
// state, the medium and the flags. A signal that returns after a gap can therefore go on without a
// new calibration.
void Gen2Decoder::reset()
{
    m_loop.reset();
    m_carrierTracker.reset();
    m_codeTracker.reset();
    m_octantFilters.clear();
    m_speedSmoother.fill(0.0f);
    m_amplitude.clear();
    m_rawSpeed = 0.0f;
    m_octantCount = 0;
    resetPeakDetector();
    // One bit stream for each channel.
    m_positionDecoder.resetStreams(2);
    m_code = -1;
    m_hadSignal = false;
    m_lowInput = false;
}

// Turning on forgets the previous calibration and medium and starts a new search. It also clears
// all flags, so swapped channels and inverted polarity have to be set after this call, not before.
// Turning off changes only the state and the running values.
void Gen2Decoder::enable(bool on)
{
    m_state.store(on ? Waiting : Off, std::memory_order_relaxed);
    m_calibratedEvent = false;
    reset();
    if (!on) return;
    m_signalThreshold = kEnabledThreshold;
    m_invRmsL = m_invRmsR = 1.0f;
    // Until calibrate has measured the level, the highest gain stands in, so the cap in process
    // hardly limits a quiet signal.
    m_calibratedGainL = m_calibratedGainR = kMaxGain;
    m_leftMissing = m_rightMissing = false;
    m_flags = 0;
    selectMedium(0);
    m_positionMs = 0.0;
    m_zone = 0;
    m_positionValid = false;
    m_positionDecoder.setCheckLength(kCalibratedCheckLength);
    m_positionDecoder.startSearch(true);
}

// Toggles the exchange, so a second call undoes it. The reset is needed because the filters and
// trackers hold the history of the other channel, and swapping also reverses the direction in
// which the pair turns.
void Gen2Decoder::swapChannels()
{
    m_flags ^= ChannelsSwapped;
    reset();
}

// Ends a calibration that finds no code. CalibrationFailed keeps process from reading bits or
// reporting a position, while the speed still comes from the carrier. In any state but Calibrating
// it does nothing.
void Gen2Decoder::forceCalibrated()
{
    if (state() != Calibrating) return;
    m_positionDecoder.startSearch(false);
    m_flags |= CalibrationFailed;
    m_state.store(Calibrated, std::memory_order_relaxed);
    // The threshold is 1.5 % of the average level, within limits: an inverse level of 100, which
    // is a level of 0.01, gives 0.00015.
    m_signalThreshold = clampf(0.015f / ((m_invRmsL + m_invRmsR) / 2.0f + 1e-10f), 2.5e-5f, 0.001f);
    m_calibratedGainL = clampf(m_invRmsL, kMinGain, kMaxGain);
    m_calibratedGainR = clampf(m_invRmsR, kMinGain, kMaxGain);
}

// The two factors belong together: one scales the code's time, the other the speed and distance
// reported. Filters, loop and bit clocks go on working with the speed relative to the medium.
void Gen2Decoder::setFortyFive(bool on)
{
    m_speedFactor = on ? kFortyFiveFactor : 1.0f;
    m_invSpeedFactor = on ? kInverseFortyFive : 1.0f;
}

void Gen2Decoder::setPolarityInverted(bool on)
{
    if (on) m_flags |= PolarityInverted;
    else m_flags &= ~PolarityInverted;
}

// Learns the gains and the signal threshold from the present level, once the code has been read
// long enough. The factor corrects for the speed at that moment: 1 at speed 1, 1.3 at speed 2, and
// never outside 0.7 to 1.4.
void Gen2Decoder::calibrate(float a)
{
    const float k = clampf(0.3f * a + 0.7f, 0.7f, 1.4f);
    float left = m_invRmsL * k, right = m_invRmsR * k;
    // A missing channel learns nothing: it takes the other's level.
    if (m_leftMissing) left = right;
    // At most one channel can be missing, as each test asks for a level five times below the
    // other's, so the two copies cannot undo each other.
    if (m_rightMissing) right = left;
    m_calibratedGainL = left;
    m_calibratedGainR = right;
    // Taken from the gains before they are limited, so the threshold follows the measured level.
    m_signalThreshold = clampf(0.015f / ((left + right) / 2.0f + 1e-10f), 2.5e-5f, 0.001f);
    m_calibratedGainL = clampf(m_calibratedGainL, kMinGain, kMaxGain);
    m_calibratedGainR = clampf(m_calibratedGainR, kMinGain, kMaxGain);
    m_state.store(Calibrated, std::memory_order_relaxed);
    m_positionDecoder.setCheckLength(kCalibratedCheckLength);
    m_calibratedEvent = true;
}

int32_t Gen2Decoder::statusBits() const
{
    // The missing flags belong to the decoder's channels; the status names
    // the physical ones, exchanged back while the channels are swapped.
    bool left = m_leftMissing, right = m_rightMissing;
    if (m_flags & ChannelsSwapped) std::swap(left, right);
    return (m_flags & CalibrationFailed) | (left ? LeftMissing : 0) | (right ? RightMissing : 0);
}

// The sign of the peak is the bit. v and dir are references, so a direction corrected by the left
// channel's bit already holds for the right one's. advanced is only ever set, never cleared, so it
// covers both channels' bits of one sample.
void Gen2Decoder::pushBit(int32_t stream, float peakValue, float& v, bool& dir, float a, bool& advanced)
{
    if (m_positionDecoder.push(peakValue > 0.0f ? 1 : 0, dir, stream, a)) advanced = true;
    if (m_positionDecoder.forward() != dir && medium().vinyl) {
        // The code runs the other way than the carrier said: on vinyl the
        // code is right (a single channel gives no direction at all).
        v = -v;
        dir = !dir;
        // The smoother, the loop and its output filters all have to turn round together. Any one
        // left at the old sign would pull the speed back within a few samples.
        m_speedSmoother.fill(-m_speedSmoother.output());
        const float hz = -m_rawSpeed * m_carrierHz;
        m_loop.frequency[0] = m_loop.integrator[0] = hz;
        m_loop.smoothA[0].fill(hz);
        m_loop.smoothB[0].fill(hz);
        // Negated last, since the loop's new frequency was worked out from the old sign.
        m_rawSpeed = -m_rawSpeed;
    }
}

// Returns whether outPositionMs holds a position; without one it is -1. outSpeed is the block's
// mean speed and is written either way. Before init, or with no samples, the result is false with
// speed 0.
bool Gen2Decoder::process(const float* left, const float* right, int32_t count, double& outPositionMs, float& outSpeed)
{
    outSpeed = 0.0f;
    outPositionMs = -1.0;
    if (!m_initialized || count <= 0) return false;

    // The sum of speeds since the last code that set the position, so one sample at speed 1 counts
    // as 1.
    double distance = 0.0;
    double speedSum = 0.0;
    bool result = false;
    if (m_scopeEnabled) {
        // Samples without signal write nothing and do not move the index, so the slots ahead are
        // cleared first; otherwise old traces would stay visible there.
        const int32_t n = count < kScopeSize ? count : kScopeSize;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = (m_scopeIndex + i) & (kScopeSize - 1);
            for (auto& buffer : m_scope) buffer[at].store(0, std::memory_order_relaxed);
        }
    }
    m_dust.beginBlock();

    // Read once, so a swap or a polarity change takes effect at the next block.
    const bool swapped = (m_flags & ChannelsSwapped) != 0;
    const float polarity = (m_flags & PolarityInverted) ? -1.0f : 1.0f;
    const float msPerSample = 1000.0f * m_samplePeriod;
    const bool vinylMedium = medium().vinyl;

    for (int32_t i = 0; i < count; ++i) {
        // 1. The speed from the previous sample.
        float v = m_speedSmoother.output();
        const float a = std::fabs(v);
        distance += double(v * m_invSpeedFactor);

        // 2. The pair, as the decoder sees it.
        float l = (swapped ? right[i] : left[i]) * polarity;
        float r = (swapped ? left[i] : right[i]) * polarity;
        // A sample that is no number, or one so large that its square is
        // none, would stay in every filter for ever.
        if (!usableSample(l)) l = 0.0f;
        if (!usableSample(r)) r = 0.0f;

        // 3. Input high-pass, 4. level meters, 5. gains.
        const Lanes high = m_inputHighPass.step(Lanes{l, r, l, r});
        // The higher cut-off would remove a slow carrier: at speed 0.3 a 1000 Hz tone has dropped
        // to 300 Hz, well below vinyl's 800 Hz.
        const float hl = a > 0.3f ? high[2] : high[0];
        const float hr = a > 0.3f ? high[3] : high[1];
        // The floor keeps the inverse root finite; in silence it settles at 10,000.
        const float sl = std::max(hl * hl, 1e-8f), sr = std::max(hr * hr, 1e-8f);
        const Lanes inverse = inverseRoot(m_levelMeters.step(Lanes{sl, sr, sl, sr}));
        m_invRmsL = inverse[0];
        m_invRmsR = inverse[1];
        const float fastL = inverse[2];
        const float fastR = inverse[3];
        // A signal far below the calibrated level is raised by at most twice the calibrated gain,
        // so noise is not brought up to full level.
        m_gainL = std::min(m_invRmsL, 2.0f * m_calibratedGainL);
        m_gainR = std::min(m_invRmsR, 2.0f * m_calibratedGainR);

        // 6. Presence: one dead channel must not halve the level.
        const float x = fastL > 5.0f * fastR || fastR > 5.0f * fastL ? std::min(fastL, fastR) : (fastL + fastR) * 0.5f;
        // These are inverse levels, so the smaller belongs to the louder channel. With 10 and 1000
        // the smaller gives a level of 0.1, where the mean would give only 0.002.
        const float rms = 1.0f / (x + 1e-20f);
        const bool present = rms > m_signalThreshold;
        const bool strong = rms > 2.0f * m_signalThreshold;
        m_present = present;

        // 7. Missing channels, low input.
        if (present) {
            // The larger inverse is the quieter channel: it is missing when its level is below a
            // fifth of the other's.
            m_leftMissing = 5.0f * m_invRmsR < m_invRmsL;
            m_rightMissing = 5.0f * m_invRmsL < m_invRmsR;
            m_oneChannelMoving = a > 0.2f && (m_leftMissing || m_rightMissing);
        } else {
            m_moving = false;
            m_octantCount = 0;
            m_leftMissing = m_rightMissing = false;
        }
        const int32_t state = m_state.load(std::memory_order_relaxed);
        // An inverse level above 120 is a level below about 0.008. Before calibration, 33 octants,
        // just over four carrier cycles, must prove that this is a turning carrier and not noise.
        m_lowInput = present && a > 0.2f && (m_invRmsL > 120.0f || m_invRmsR > 120.0f) &&
                     (state == Calibrated || std::abs(m_octantCount) >= 33);

        if (present) {
            // 8.1-8.4
            ++m_samplesWithSignal;
            m_hadSignal = true;
            if (a > m_maxSpeed) m_speedSmoother.step(0.0f); // damps an implausible speed
            // Rises to 1 within 10 ms but falls to 0 at once when the channel goes missing; the
            // gain smoother below softens both.
            m_presenceL = m_leftMissing ? 0.0f : std::min(1.0f, m_presenceL + 100.0f * m_samplePeriod);
            m_presenceR = m_rightMissing ? 0.0f : std::min(1.0f, m_presenceR + 100.0f * m_samplePeriod);
            const Lanes gains = m_appliedGain.step(
                Lanes{m_presenceL * m_gainL, m_presenceR * m_gainR, (m_presenceL + m_presenceR) * 0.5f, 0.0f});
            const float gL = gains[0], gR = gains[1], p = gains[2];

            // 8.5 Code low-pass.
            const float codeCut = clampf(1.1f * m_codesPerSecond * a, 25.0f, 20000.0f);
            if (cutoffMoved(m_cutoffs[0], codeCut)) {
                const float codeCuts[4] = {codeCut, codeCut, codeCut, codeCut};
                m_codeLowPass.designFast(codeCuts, m_sampleRate);
            }
            const Lanes pair = {l, r, 0.0f, 0.0f};
            const Lanes codeLow = m_codeLowPass.step(pair);

            // 8.6 Carrier high-pass; while the presence builds up it sits
            // near 12 kHz, so a fresh signal's start does not ring.
            float fc = clampf(m_carrierHz * a, 70.0f, 18000.0f);
            // With p at 0 the cut-off is 12000 Hz, with p at 1 it is the carrier's own; a 1000 Hz
            // cut-off at half presence becomes 6500 Hz.
            fc = fc + (1.0f - p) * (12000.0f - fc);
            if (cutoffMoved(m_cutoffs[1], fc)) {
                const float carrierCuts[4] = {fc, fc, fc, fc};
                m_carrierHighPass.designFast(carrierCuts, m_sampleRate, Pass::High);
            }
            const Lanes carrierHigh = m_carrierHighPass.step(pair);

            // 8.7 Scope: the physical inputs, whatever the decoder swapped.
            if (m_scopeEnabled) {
                const int32_t at = m_scopeIndex;
                const int32_t c0 = swapped ? 1 : 0, c1 = swapped ? 0 : 1;
                m_scope[c0][at].store(scopeByte(gL * carrierHigh[0] * 0.8f, 127.0f), std::memory_order_relaxed);
                m_scope[c1][at].store(scopeByte(gR * carrierHigh[1] * 0.8f, 127.0f), std::memory_order_relaxed);
                m_scope[2 + c0][at].store(scopeByte(gL * codeLow[0] * 0.3f, 128.0f), std::memory_order_relaxed);
                m_scope[2 + c1][at].store(scopeByte(gR * codeLow[1] * 0.3f, 128.0f), std::memory_order_relaxed);
                m_scopeIndex = (at + 1) & (kScopeSize - 1);
            }

            // 8.8 Band high-pass.
            const float bandCut = clampf(0.2f * m_codesPerSecond * a, 30.0f, 3.0f * m_codesPerSecond);
            if (cutoffMoved(m_cutoffs[2], bandCut)) {
                // Only the code lanes follow the speed; the carrier lanes have been through their
                // own speed-following filter and stay at 70 Hz.
                const float bandCuts[4] = {bandCut, bandCut, 70.0f, 70.0f};
                m_bandHighPass.designFast(bandCuts, m_sampleRate, Pass::High);
            }
            const Lanes band = m_bandHighPass.step(Lanes{codeLow[0], codeLow[1], carrierHigh[0], carrierHigh[1]});
            // The minus decides the bits: pushBit reads a peak's sign, so without it each bit
            // would come out inverted.
            float codeL = -band[0], codeR = -band[1];
            float carrierL = band[2], carrierR = band[3];

            // 8.9 Dust, 8.10 gains.
            if (m_dust.enabled()) m_dust.process(carrierL, carrierR);
            // The gains come after the dust measurement, whose quiet limit refers to the level
            // before gain. The carrier is also limited, so one loud click cannot throw the loop
            // far off.
            codeL *= gL;
            carrierL = clampf(carrierL * gL, -2.0f, 2.0f);
            codeR *= gR;
            carrierR = clampf(carrierR * gR, -2.0f, 2.0f);

            // 8.11 Peak detector.
            const float peakCut = clampf(0.8f * m_codesPerSecond * a, 20.0f, 10000.0f);
            if (cutoffMoved(m_cutoffs[3], peakCut)) {
                const float peakCuts[4] = {peakCut, peakCut, peakCut, peakCut};
                m_peakLowPass.designFast(peakCuts, m_sampleRate, Pass::Low);
            }
            // Scales the difference of two samples to a 44100 Hz step. At 88200 Hz neighbouring
            // samples differ by half as much, and the factor of 2 makes up for it.
            const float toStandardRate = m_sampleRate * 2.268e-5f;
            const Lanes slope = m_peakLowPass.step(
                Lanes{(codeL - m_codeLast[0]) * toStandardRate, (codeR - m_codeLast[1]) * toStandardRate, 0.0f, 0.0f});
            m_codeLast[0] = codeL;
            m_codeLast[1] = codeR;
            // A code's slope grows with both its level and the speed, so the threshold follows
            // both.
            const float threshold =
                m_peakThreshold.step((std::fabs(codeL) + std::fabs(codeR)) * 0.5f) * a * 0.065f;
            const int32_t spacing = pickerSpacing(m_sampleRate, m_codesPerSecond, a);
            bool reported[2];
            float reportedValue[2] = {0.0f, 0.0f};
            for (int32_t c = 0; c < 2; ++c) {
                // A peak is the previous value when it lies beyond the threshold and both
                // neighbours fall short of it, so it is known one sample late. The picker allows
                // for that when it records the time.
                const float prev = m_peakPrev[c], prev2 = m_peakPrev2[c], now = slope[c];
                const bool peak = (prev > threshold && prev > prev2 && now < prev) ||
                                  (prev < -threshold && prev < prev2 && now > prev);
                m_peakPrev2[c] = prev;
                m_peakPrev[c] = now;
                reported[c] = m_pickers[c].step(peak, prev, spacing, reportedValue[c]);
            }

            // 8.12 Carrier octants.
            const Lanes octantPairs = m_octantFilters.step(Lanes{carrierL, carrierR, codeL, codeR});
            // Uses the speed of the previous sample, since the loop runs only further down.
            m_octantCount = m_carrierTracker.count(octantPairs[0], octantPairs[1], m_rawSpeed);
            // More than 16 octants are over two full turns in one direction. Once set, m_moving
            // stays set until the signal is lost.
            const bool runMoving = std::abs(m_octantCount) > 16;
            m_moving = m_moving || runMoving;

            // 8.13 Fast vinyl: the pair's phase relation blurs; track their mean.
            bool slow = a <= 2.0f;
            // With both channels equal the pair no longer shows which way it turns, so further
            // down the direction is taken from the speed already known.
            if (!slow && vinylMedium) carrierL = carrierR = (carrierL + carrierR) * 0.5f;
            const bool oneMissing = m_leftMissing || m_rightMissing;
            if (oneMissing) slow = false;

            // 8.14 Loop, amplitudes, code octants, re-acquisition.
            m_loop.step(carrierL, carrierR, codeL, codeR);
            m_rawSpeed = m_loop.carrierOut() / m_carrierHz;
            const Lanes amp = m_amplitude.step(Lanes{(std::fabs(codeL) + std::fabs(codeR)) * 0.5f,
                                                     (carrierL * carrierL + carrierR * carrierR) * 0.71f, 0.0f, 0.0f});
            const int32_t codeRun = m_codeTracker.count(octantPairs[2], octantPairs[3], m_loop.codeOut() / m_carrierHz);
            float smootherInput = 0.0f;
            if (a > 0.5f && amp[1] < amp[0] && std::abs(codeRun) > 64) {
                // The loop locked onto the code tone: start it again on the carrier.
                m_carrierTracker.reset();
                // Only the carrier's lanes are cleared; the code's lanes and its own loop keep
                // running.
                m_octantFilters.clearLane(0);
                m_octantFilters.clearLane(1);
                m_speedSmoother.fill(0.0f);
                m_loop.restart(0, m_carrierHz);
            } else {
                // 8.15 One channel turns no way round: only the magnitude
                // counts. It keeps the direction the speed already has,
                // which on vinyl the code sets (pushBit): a bare magnitude
                // would turn every backward reading forward again within
                // milliseconds. Forward from a standstill.
                if (oneMissing) m_rawSpeed = v < 0.0f ? -std::fabs(m_rawSpeed) : std::fabs(m_rawSpeed);
                else if (!slow) m_rawSpeed = v > 0.0f ? std::fabs(m_rawSpeed) : -std::fabs(m_rawSpeed);
                // Otherwise the input stays 0 and the speed decays to a standstill. Once
                // calibrated, a weak signal counts only if the carrier has clearly turned or a
                // single channel is moving, so hum or noise does not creep.
                if (((strong || state != Calibrated) && (std::fabs(m_rawSpeed) > 0.1f || a > 0.1f)) || runMoving ||
                    m_oneChannelMoving)
                    smootherInput = m_rawSpeed;
            }
            // This result is the speed the next sample starts from.
            m_speedSmoother.step(smootherInput);

            // 8.16 Bit clocks: each channel's peaks also pull the other's clock.
            const float increment = m_codesPerSecond * a * m_samplePeriod;
            // The increment is in codes per sample: 2000 codes per second at speed 1 and 44100 Hz
            // give about 0.045, so a bit falls due roughly every 22 samples.
            float bitPeak[2] = {0.0f, 0.0f};
            if (reported[1]) m_clocks[0].pull();
            const bool bitL = m_clocks[0].step(increment, reported[0], reportedValue[0], bitPeak[0]);
            if (reported[0]) m_clocks[1].pull();
            const bool bitR = m_clocks[1].step(increment, reported[1], reportedValue[1], bitPeak[1]);

            // 8.17
            if (m_flags & CalibrationFailed) m_positionValid = false;
            // A copy, because the state may change from Waiting to Calibrating in this very sample
            // and the bits below must already see it. Calibration starts only with both channels
            // present.
            int32_t st = state;
            if (st == Waiting && !oneMissing) {
                st = Calibrating;
                m_state.store(st, std::memory_order_relaxed);
                m_positionDecoder.setCheckLength(kCalibrationCheckLength);
            }

            // 8.18 Bits into the position decoder.
            if ((bitL || bitR) && !(m_flags & CalibrationFailed) && st != Waiting) {
                bool dir = v > 0.0f;
                bool advanced = false;
                // The left bit goes first, and the position is read only after both, so it
                // reflects all bits of this sample.
                if (bitL) pushBit(0, bitPeak[0], v, dir, a, advanced);
                if (bitR) pushBit(1, bitPeak[1], v, dir, a, advanced);
                const int32_t position = m_positionDecoder.position();
                m_code = position;
                m_positionValid = position != -1;
                if (m_positionValid) {
                    // The newest bit is decided some two and a half codes
                    // after its step passed (code filters, peak picker,
                    // bit clock), and the step lies half a code before its
                    // code in the direction of play: the medium is now two
                    // codes beyond the code read, in the direction of play.
                    // A code taken against the direction held forwards only:
                    // read backwards it lay four codes behind.
                    m_code += dir ? kReadingLagCodes : -kReadingLagCodes;
                    const TimecodeMedium& m = medium();
                    const int32_t family = m_positionDecoder.family().id;
                    if (!m.holds(family, m_code, dir)) {
                        m_positionValid = false;
                        // Another medium is looked for only after a long run of matching codes, so
                        // a single misread code cannot switch the medium.
                        const int32_t found = m_positionDecoder.run() > kDetectAfterRun
                                                  ? detectMedium(gen2Media(), family, m_code)
                                                  : -1;
                        if (found > 0) {
                            selectMedium(found);
                            m_positionValid = true;
                        } else {
                            m_code = -1;
                        }
                        // Even when another medium was found, this bit gives no time yet; the next
                        // one is converted with the new medium's table.
                        result = false;
                    } else {
                        result = true;
                        // Only a bit that moves the decoder on sets the time anew. Between such
                        // bits the distance carries the position, so it restarts at 0 here.
                        if (advanced) {
                            m_positionMs = m.msAtCode(m_code, m_speedFactor);
                            distance = 0.0;
                        }
                    }
                } else {
                    result = false;
                }
                // At such speeds the bits are too unreliable to calibrate on, so the search begins
                // again.
                if (st == Calibrating && (a < kMinSearchSpeed || a > kMaxSearchSpeed))
                    m_positionDecoder.startSearch(true);
            }

            // 8.19 Calibration.
            if (st == Calibrating && m_positionValid && m_positionDecoder.run() > kCalibrateAfterRun) calibrate(a);
        } else {
            // 9.
            m_speedSmoother.step(0.0f);
            // Runs once per loss of signal, as reset clears the flag itself.
            if (m_hadSignal) reset();
            // Only an unfinished calibration starts over; a finished one outlasts the gap.
            if (state == Calibrating) m_state.store(Waiting, std::memory_order_relaxed);
        }

        // 10. Signal quality.
        if (present && m_positionDecoder.position() != -1) m_validSum += 1.0f;
        // The share of samples in this block that had both a signal and a known position.
        if (++m_validCount == kValidBlock) {
            // The smoother's step response overshoots by a tenth: the
            // quality shown stays on its scale.
            m_validRatio = clampf(float(m_validSmoother.step(m_validSum / float(kValidBlock))), 0.0f, 1.0f);
            m_validSum = 0.0f;
            m_validCount = 0;
        }

        // 11. Stable speed, sampled every 28 ms at normal speed.
        const float slowSpeed = float(m_slowSpeedSmoother.step(v));
        m_stableMs += msPerSample;
        // At speed 2 a value is taken about every 14 ms. Slow and backward play both use the lower
        // limit of 0.4, about 70 ms.
        if (m_stableMs > 28.125f / clampf(v, 0.4f, 3.0f)) {
            m_stableMs = 0.0f;
            m_stableSpeed.add(slowSpeed);
            float mean, min, max;
            if (m_stableSpeed.query(mean, min, max)) m_stableSpeedValue = mean * m_invSpeedFactor;
        }

        // 12.
        speedSum += double(m_invSpeedFactor * v);
    }

    const int32_t p = m_positionDecoder.position();
    // The zone comes from the code as read, without the lag added to m_code, and keeps its last
    // value while no code is known.
    if (m_positionValid && p != -1) m_zone = medium().zoneAt(p);
    if (result) {
        // Adds the way played since the last code: 441 samples at speed 1 and 44100 Hz are 10 ms.
        m_positionMs += distance * 1000.0 / m_sampleRate;
        outPositionMs = m_positionMs;
    }
    float mean = float(speedSum / count);
    // A mean below 1 % is reported as a clean stop.
    if (std::fabs(mean) < 0.01f) mean = 0.0f;
    outSpeed = mean;
    const int32_t missing = (m_leftMissing ? LeftMissing : 0) | (m_rightMissing ? RightMissing : 0);
    m_flags = (m_flags & ~(LeftMissing | RightMissing)) | missing;
    return result;
}
