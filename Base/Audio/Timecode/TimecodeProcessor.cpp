/*
 * Turns blocks of one input pair into a position and a speed by feeding two decoders until one of
 * them locks. Each block passes through the hum meter, the enabled decoders and, while unlocked,
 * detect, which counts calibration time and calls lockOn when a decoder is ready. publish then
 * copies the results into the m_pub atomics, from which most readers take their values instead of
 * touching the decoders. A lock lasts until enable or init, which put both decoders back in the
 * same starting position.
 */
#include "Base/Audio/Timecode/TimecodeProcessor.h"

#include <cmath>

namespace {

inline int8_t scopeByte(float x)
{
    // A sample that is no number draws as 0: it fails both comparisons
    // below, and turning it into an integer is undefined.
    if (!(x == x)) return 0;
    // Clamping comes before the cast because a float outside the integer's range has no defined
    // conversion. The cast drops the fraction: 0.5 becomes 63.5 and is stored as 63.
    const float v = (x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x) * 127.0f;
    return int8_t(v);
}

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

TimecodeProcessor::TimecodeProcessor(int32_t id) : m_gen2(id), m_id(id)
{
    for (auto& buffer : m_legacyScope)
        for (auto& b : buffer) b.store(0, relaxed);
    publish();
}

void TimecodeProcessor::init(float sampleRate)
{
    for (auto& buffer : m_legacyScope)
        for (auto& b : buffer) b.store(0, relaxed);
    m_scopeIndex.store(0, relaxed);
    m_scopeEnabled.store(true, relaxed);
    m_gen2.setScopeEnabled(true);
    m_calibrationSamples = 0;
    m_activeDecoder.store(SecondGeneration, relaxed);
    m_legacy.init(sampleRate);
    m_gen2.init(sampleRate);
    m_humMeter.setRate(sampleRate);
    // A rate of zero or below, or one that is no number, becomes 44100 here, since detect's time
    // limits and the division in publish rest on this value.
    m_sampleRate = sampleRate > 0.0f ? uint32_t(sampleRate) : 44100u;
    m_polarityTried = false;
    m_fortyFive = false;
    m_legacy.setFortyFive(false);
    m_gen2.setFortyFive(false);
    m_legacyEnabled.store(true, relaxed);
    m_gen2Enabled.store(true, relaxed);
    m_state.store(Off, relaxed);
    publish();
}

// Either way an existing lock is dropped and the calibration count restarts, so switching on while
// locked detects the medium afresh with both decoders. The 45 rpm setting is not changed here.
void TimecodeProcessor::enable(bool on)
{
    m_calibrationSamples = 0;
    m_polarityTried = false;
    m_state.store(on ? Waiting : Off, relaxed);
    m_activeDecoder.store(SecondGeneration, relaxed);
    m_legacyEnabled.store(on, relaxed);
    m_gen2Enabled.store(on, relaxed);
    if (on) m_humMeter.clear();
    m_legacy.enable(on);
    m_gen2.enable(on);
    publish();
}

// The processor keeps its own copy because detect scales the decoders' speeds by it; publishing at
// once lets readers see the new speed factor before the next block.
void TimecodeProcessor::setFortyFive(bool on)
{
    m_fortyFive = on;
    m_legacy.setFortyFive(on);
    m_gen2.setFortyFive(on);
    publish();
}

void TimecodeProcessor::setScopeEnabled(bool on)
{
    m_scopeEnabled.store(on, relaxed);
    m_gen2.setScopeEnabled(on);
}

void TimecodeProcessor::setDustDetectorEnabled(bool on)
{
    m_legacy.setDustDetectorEnabled(on);
    m_gen2.setDustDetectorEnabled(on);
}

bool TimecodeProcessor::process(const float* left, const float* right, int32_t count, double& outPositionMs,
                                float& outSpeed)
{
    outPositionMs = -1.0;
    outSpeed = 0.0f;
    if (count <= 0) return false;
    m_humMeter.process(left, right, count);

    // Read once before the decoders run and advanced after them, so both generations are given the
    // same starting point in the scope ring for this block.
    const int32_t index = m_scopeIndex.load(relaxed);
    bool legacyResult = false, gen2Result = false;
    double legacyPosition = -1.0, gen2Position = -1.0;
    float legacySpeed = 0.0f, gen2Speed = 0.0f;
    if (m_legacyEnabled.load(relaxed)) {
        if (m_scopeEnabled.load(relaxed)) {
            // Taken before m_legacy.process, so the block is drawn with the gains as they stood
            // before it was decoded.
            float gainL = m_legacy.scopeGainLeft(), gainR = m_legacy.scopeGainRight();
            // The gains belong to the decoder's channels; the scope shows the physical ones.
            if (m_legacy.flags() & LegacyDecoder::ChannelsSwapped) std::swap(gainL, gainR);
            for (int32_t i = 0; i < count; ++i) {
                // The index names the last sample written, hence the + 1. The mask wraps because
                // kScopeSize is a power of two: from index 8190, three samples go to 8191, 0 and
                // 1, and the index becomes 1.
                const int32_t at = (index + 1 + i) & (kScopeSize - 1);
                m_legacyScope[0][at].store(scopeByte(left[i] * gainL), relaxed);
                m_legacyScope[1][at].store(scopeByte(right[i] * gainR), relaxed);
            }
        }
        legacyResult = m_legacy.process(left, right, count, legacyPosition, legacySpeed);
    }
    if (m_gen2Enabled.load(relaxed)) {
        m_gen2.setScopeIndex(index);
        gen2Result = m_gen2.process(left, right, count, gen2Position, gen2Speed);
    }
    m_scopeIndex.store((index + count) & (kScopeSize - 1), relaxed);

    // Must run after the decoders and before the active one is read below, so that the block which
    // completes a lock can already return a position.
    if (m_state.load(relaxed) != Locked) detect(count, gen2Speed, legacySpeed);

    const bool locked = m_state.load(relaxed) == Locked;
    const bool onLegacy = m_activeDecoder.load(relaxed) == Legacy;
    // Until a lock the active decoder is SecondGeneration, so the outputs come from it while the
    // return value stays false.
    outPositionMs = onLegacy ? legacyPosition : gen2Position;
    outSpeed = onLegacy ? legacySpeed : gen2Speed;
    const bool result = locked && (onLegacy ? m_legacyEnabled.load(relaxed) && legacyResult
                                            : m_gen2Enabled.load(relaxed) && gen2Result);
    publish();
    return result;
}

// Leaves m_polarityTried set, so a restarted calibration does not try the inversion again before
// the next init or enable.
void TimecodeProcessor::clearPolarity()
{
    m_legacy.setPolarityInverted(false);
    m_gen2.setPolarityInverted(false);
}

// Clears the other decoder's enable flag, so from the next block on process feeds the chosen one
// alone.
void TimecodeProcessor::lockOn(int32_t decoder)
{
    m_state.store(Locked, relaxed);
    m_activeDecoder.store(decoder, relaxed);
    m_gen2Enabled.store(decoder == SecondGeneration, relaxed);
    m_legacyEnabled.store(decoder == Legacy, relaxed);
    m_calibrationSamples = 0;
}

void TimecodeProcessor::detect(int32_t count, float gen2Speed, float legacySpeed)
{
    const int32_t m = m_gen2.state(), g = m_legacy.state();
    // Calibration starts again from nothing when either decoder lost the
    // signal: counted from 0, with the polarity as it came.
    if (m_state.load(relaxed) == Calibrating && (m == Gen2Decoder::Waiting || g == LegacyDecoder::Waiting)) {
        m_calibrationSamples = 0;
        clearPolarity();
    }
    // Both decoders must be calibrating; any other pair of states counts as waiting and sets the
    // sample count back to 0 further down.
    const int32_t state = m == Gen2Decoder::Calibrating && g == LegacyDecoder::Calibrating ? Calibrating : Waiting;
    m_state.store(state, relaxed);

    // The second generation is asked first, so it wins when both decoders report calibration in
    // the same block.
    if (m_gen2.calibratedEvent()) {
        m_gen2.clearCalibratedEvent();
        lockOn(SecondGeneration);
        return;
    }
    if (m_legacy.calibratedEvent()) {
        m_legacy.clearCalibratedEvent();
        lockOn(Legacy);
        return;
    }
    // Two calibrated decoders are enough for a lock even when no event is pending.
    if (m == Gen2Decoder::Calibrated && g == LegacyDecoder::Calibrated) {
        lockOn(SecondGeneration);
        return;
    }

    if (state != Calibrating) {
        m_calibrationSamples = 0;
        return;
    }
    // Counted in samples per channel with the current block included. At 44100 Hz the limits below
    // are 8820, 13230, 66150 and 132300 samples.
    m_calibrationSamples += uint32_t(count);
    const double rate = m_sampleRate;
    const float h = m_fortyFive ? Gen2Decoder::kFortyFiveFactor : 1.0f;
    // Speeds are ignored for the first 0.2 s. After that a legacy speed of 0.5 at 33 rpm restarts
    // the count, and as this test precedes the others, a speed that stays outside the limits never
    // reaches the polarity or forcing steps.
    if ((h * std::fabs(gen2Speed) > 2.0f || h * std::fabs(legacySpeed) < 0.64f) &&
        m_calibrationSamples > 0.2 * rate) {
        m_calibrationSamples = 0;
        clearPolarity();
    }
    // Both decoders must agree on running backwards. Counting from 0 again gives the swapped
    // channels a full calibration period before the polarity step.
    if (gen2Speed < -0.5f && legacySpeed < -0.5f && m_calibrationSamples > 0.3 * rate) {
        m_calibrationSamples = 0;
        m_gen2.swapChannels();
        m_legacy.swapChannels();
    }
    // The count runs on after the inversion, which leaves the inverted signal until 3 s to
    // calibrate. When the inversion was already used in an earlier run, nothing happens here
    // between 1.5 s and 3 s.
    if (m_calibrationSamples > 1.5 * rate && !m_polarityTried) {
        m_gen2.setPolarityInverted(true);
        m_legacy.setPolarityInverted(true);
        m_polarityTried = true;
    } else if (m_calibrationSamples > 3.0 * rate) {
        // Relative control at least: the next block locks on the
        // second-generation decoder.
        m_gen2.forceCalibrated();
        m_legacy.forceCalibrated();
    }
}

// Called wherever the processor's state changes. The stores are relaxed and separate, so a reader
// that combines two values may get them from different blocks.
void TimecodeProcessor::publish()
{
    const bool locked = m_state.load(relaxed) == Locked;
    const bool onLegacy = m_activeDecoder.load(relaxed) == Legacy;
    m_pubState.store(m_state.load(relaxed), relaxed);
    m_pubActive.store(onLegacy ? Legacy : SecondGeneration, relaxed);
    m_pubPosition.store(locked ? (onLegacy ? m_legacy.code() : m_gen2.code()) : -1, relaxed);
    m_pubMedium.store(locked ? (onLegacy ? &m_legacy.medium() : &m_gen2.medium()) : nullptr, relaxed);
    m_pubSpeedFactor.store(locked && onLegacy ? m_legacy.speedFactor() : m_gen2.speedFactor(), relaxed);
    if (locked) {
        m_pubStatus.store(onLegacy ? m_legacy.statusBits() : m_gen2.statusBits(), relaxed);
        m_pubLowInput.store(onLegacy ? m_legacy.lowInput() : m_gen2.lowInput(), relaxed);
        m_pubStableSpeed.store(onLegacy ? m_legacy.stableSpeed() : m_gen2.stableSpeed(), relaxed);
        m_pubQuality.store(onLegacy ? m_legacy.validRatio() : m_gen2.validRatio(), relaxed);
        m_pubGainL.store(onLegacy ? m_legacy.scopeGainLeft() : m_gen2.gainLeft(), relaxed);
        m_pubGainR.store(onLegacy ? m_legacy.scopeGainRight() : m_gen2.gainRight(), relaxed);
    } else {
        // With no decoder chosen yet, the status bits of both are merged and low input on either
        // one is reported.
        m_pubStatus.store(m_legacy.statusBits() | m_gen2.statusBits(), relaxed);
        m_pubLowInput.store(m_legacy.lowInput() || m_gen2.lowInput(), relaxed);
        m_pubStableSpeed.store(0.0f, relaxed);
        const double cycle = 1.5 * double(m_sampleRate);
        // Only the fraction is published: 99225 samples at 44100 Hz are 1.5 cycles of 66150 and
        // show as 0.5. A restarted calibration shows as 0.
        const double progress = double(m_calibrationSamples) / cycle;
        m_pubQuality.store(float(progress - std::floor(progress)), relaxed);
        m_pubGainL.store(-1.0f, relaxed);
        m_pubGainR.store(-1.0f, relaxed);
    }
    // While both decoders run the second generation supplies the dust level; the legacy one does
    // so once it is locked.
    m_pubDust.store(m_gen2Enabled.load(relaxed) ? m_gen2.dustLevel() : m_legacy.dustLevel(), relaxed);
    m_pubLegacyCalibrated.store(m_legacy.state() == LegacyDecoder::Calibrated, relaxed);
    m_pubGen2Calibrated.store(m_gen2.state() == Gen2Decoder::Calibrated, relaxed);
}

const TimecodeMedium* TimecodeProcessor::medium() const { return m_pubMedium.load(relaxed); }

bool TimecodeProcessor::isVinyl() const
{
    // Read once: the audio thread may unlock (null) or switch decoders
    // meanwhile. An unknown medium, the first of either table, counts as
    // vinyl.
    const TimecodeMedium* m = medium();
    // The comparison is by address, so it relies on the pointer leading into the two static
    // tables. It is needed because the legacy "Unknown Medium" has vinyl set to false and would
    // otherwise count as a CD.
    if (!m || m == &legacyMedia()[0] || m == &gen2Media()[0]) return true;
    return m->vinyl;
}

float TimecodeProcessor::humLevel() const
{
    // If the lock goes between the two reads, the medium is null and counts as vinyl, so the
    // measured level is returned.
    if (state() == Locked && !isVinyl()) return 0.0f;
    return m_humMeter.level();
}

void TimecodeProcessor::scopeGains(float& left, float& right) const
{
    left = m_pubGainL.load(relaxed);
    right = m_pubGainR.load(relaxed);
}

TimecodeProcessor::ScopeView TimecodeProcessor::scopeView() const
{
    ScopeView view;
    // legacyEnabled is also true during detection, so the lock is tested as well; the
    // second-generation buffers below are shown while detecting too. The legacy pointers lead into
    // this object, and the view must not outlive it.
    if (legacyEnabled() && state() == Locked) {
        view.legacy[0] = m_legacyScope[0];
        view.legacy[1] = m_legacyScope[1];
        view.legacyCalibrated = m_pubLegacyCalibrated.load(relaxed);
    }
    if (gen2Enabled()) {
        for (int32_t b = 0; b < 4; ++b) view.gen2[b] = m_gen2.scope(b);
        view.gen2Calibrated = m_pubGen2Calibrated.load(relaxed);
    }
    return view;
}

double TimecodeProcessor::leadInSeconds() const
{
    // Loaded once, so an unlock in between cannot turn the tested pointer null. "Vinyl Gen2 (10m)"
    // gives (20670 - 8000) / 1000 = 12.67 s.
    const TimecodeMedium* m = medium();
    return m ? m->leadInSeconds() : 0.0;
}

double TimecodeProcessor::playSeconds() const
{
    // For the same record this is (741000 - 20670) / 1000 = 720.33 s; 0 means no lock or an
    // unknown medium.
    const TimecodeMedium* m = medium();
    return m ? m->playSeconds() : 0.0;
}
