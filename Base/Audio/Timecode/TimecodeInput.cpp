/*
 * Follows a timecode record or CD: each audio block goes through a converter and a
 * TimecodeProcessor, and the decoded speed is integrated into a position in milliseconds that
 * occasional decoded positions correct. The result is published to the host under the pair's
 * index, unless browsing takes the block to scroll and load from the track list. configure must
 * have been given a non-zero rate first; until then there is no processor, processBlock returns
 * false and the readers answer with defaults. The settings object and a few members are atomics.
 */
#include "Base/Audio/Timecode/TimecodeInput.h"

#include <algorithm>
#include <cmath>

// ---- RunningAverage ----

RunningAverage::RunningAverage(int32_t capacity) { reset(capacity); }

// Keeps a running sum, so adding costs the same at any capacity. With capacity 3 holding 1, 2, 3,
// adding 4 takes the oldest value out and gives 6 - 1 + 4 = 9.
void RunningAverage::add(double x)
{
    if (m_capacity <= 0) return;
    if (m_count < m_capacity)
        ++m_count;
    else
        m_sum -= m_ring[size_t(m_next)];
    m_ring[size_t(m_next)] = x;
    m_next = (m_next + 1) % m_capacity;
    if (--m_recountIn > 0) {
        m_sum += x;
    } else {
        // Adding and subtracting doubles leaves rounding errors in the sum, so every kRecountEvery
        // values it is rebuilt from the ring. The new value is already stored there and must not
        // be added again.
        m_sum = 0.0;
        for (int32_t i = 0; i < m_count; ++i) m_sum += m_ring[size_t(i)];
        m_recountIn = kRecountEvery;
    }
}

void RunningAverage::reset(int32_t capacity)
{
    capacity = std::max(capacity, 1);
    // Refilling at an unchanged size does not allocate, which matters because processBlock resets
    // the pitch average in mid-stream.
    if (capacity != m_capacity) m_ring.assign(size_t(capacity), 0.0);
    else std::fill(m_ring.begin(), m_ring.end(), 0.0);
    m_capacity = capacity;
    m_sum = 0.0;
    m_count = 0;
    m_next = 0;
    m_recountIn = kRecountEvery;
}

// ---- settings ----

double TimecodeSettings::leadInFromMinutes(double minutes)
{
    // Rounds to whole turns of a 33 1/3 rpm record, 1800 ms each, so the offset keeps the needle's
    // angle on the record. One minute is 33.33 turns, rounded to 33, which is about 59400 ms.
    return std::rint(minutes * 33.333332) * 1800.0001;
}

TimecodeSettings& timecodeSettings()
{
    static TimecodeSettings settings;
    return settings;
}

// ---- TimecodeInput ----

namespace {
using Host = TimecodeInputHost;
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

TimecodeInput::TimecodeInput()
{
    // Sized once here, so processBlock cuts longer blocks into parts of at most kBufferFrames and
    // never grows the buffers.
    m_buffer[0].assign(kBufferFrames, 0.0f);
    m_buffer[1].assign(kBufferFrames, 0.0f);
}

TimecodeInput::~TimecodeInput() = default;

void TimecodeInput::configure(TimecodeInputHost* host, uint32_t sampleRate, int32_t pairIndex)
{
    m_host = host;
    m_pairIndex = pairIndex;
    // An unchanged rate keeps the running processor with all it has learnt; only a new rate builds
    // a fresh one.
    if (sampleRate == m_sampleRate) return;
    m_sampleRate = sampleRate;
    // processBlock relies on a factor of 1: the converter writes n * m_oversampling frames into
    // buffers of kBufferFrames, and the processor is then told n frames.
    m_oversampling = 1;
    m_processor.reset();
    if (sampleRate == 0) return;
    m_converter.setup(float(sampleRate), float(sampleRate * uint32_t(m_oversampling)), 2, 2);
    m_processor = std::make_unique<TimecodeProcessor>(pairIndex);
    m_processor->init(float(sampleRate * uint32_t(m_oversampling)));
    m_processor->setDustDetectorEnabled(timecodeSettings().dustDetect.load(relaxed));
    // setEnabled may have been called before there was a processor, so the remembered state is
    // passed on here.
    m_processor->enable(m_enabled);
}

void TimecodeInput::setEnabled(bool on)
{
    m_enabled = on;
    if (on) {
        m_browsing.store(false, relaxed);
        m_browseEnded = m_reachedEnd = m_notLocked = m_rescue = m_browseStepped = false;
    }
    if (m_processor) m_processor->enable(on);
}

// Without a lock the processor is always put back to the normal speed, whatever was asked for;
// with a locked CD the call changes nothing. processBlock applies the setting again when a
// different medium locks.
void TimecodeInput::setFortyFive(bool on)
{
    if (!m_processor) return;
    if (!locked()) {
        m_processor->setFortyFive(false);
        return;
    }
    if (m_processor->isVinyl()) m_processor->setFortyFive(on);
}

// Needs a processor: the pointer is not checked here. A medium of family 0 counts as unknown.
bool TimecodeInput::knownMedium() const
{
    const TimecodeMedium* m = m_processor->medium();
    return m != nullptr && m->family != 0;
}

bool TimecodeInput::calibrationFailed() const
{
    return m_processor && locked() && (statusBits() & Gen2Decoder::CalibrationFailed) != 0;
}

void TimecodeInput::writeDisabled()
{
    if (!m_host) return;
    const int32_t p = m_pairIndex;
    m_host->setValue(Host::PositionOffset, p, 0.0);
    m_host->setValue(Host::Position, p, 0.0);
    m_host->setValue(Host::Pitch, p, 0.0);
    m_host->setValue(Host::PitchAvg, p, 0.0);
    m_host->resetValue(Host::PitchStable, p);
    m_host->resetValue(Host::DustWarning, p);
    m_host->resetValue(Host::PitchAvgKeyLock, p);
    m_host->resetValue(Host::Rescue, p);
    m_host->resetValue(Host::HumWarning, p);
    m_host->setValue(Host::HugeSkipping, p, 0.0);
}

// The callback runs only when there is a host, so callbacks may use m_host without checking it.
template <typename F>
void TimecodeInput::forAssignedDecks(F&& f)
{
    if (!m_host) return;
    const int32_t n = m_host->deckCount();
    for (int32_t deck = 0; deck < n; ++deck) {
        if (m_host->deckPair(deck) != m_pairIndex) continue;
        if (m_host->deckPlaybackMode(deck) == 2) continue; // internal: not following the timecode
        f(deck);
    }
}

void TimecodeInput::commandDecks(TimecodeInputHost::Command command)
{
    forAssignedDecks([&](int32_t deck) { m_host->deckCommand(deck, command); });
}

// Returns false when there is nothing to follow: no processor, a disabled pair, or a decoder still
// waiting or calibrating. Otherwise it returns true, also for a block that browsing has taken. The
// order of the steps matters: browsing and rescue use the skip found in step 6 and the state of
// the blocks before.
bool TimecodeInput::processBlock(const float* left, const float* right, int32_t count, float blockMs)
{
    // 1. Nothing to do, or a disabled pair publishes rest.
    if (!m_processor) return false;
    if (!m_enabled) {
        writeDisabled();
        return false;
    }
    const int32_t p = m_pairIndex;
    TimecodeProcessor& proc = *m_processor;
    const TimecodeSettings& settings = timecodeSettings();
    // Reading and clearing in one exchange means a change signalled during this block is picked up
    // by the next one instead of being lost.
    if (m_settingsChanged.exchange(false, std::memory_order_acq_rel)) {
        setFortyFive(settings.fortyFive.load(relaxed));
        proc.setDustDetectorEnabled(settings.dustDetect.load(relaxed));
    }

    // 2. The block, copied into the own buffers, through the processor.
    const double prevSpeed = m_decoderSpeed;
    m_decoderSpeed = 0.0;
    m_positionOffset = 0.0;
    m_decoderPosition = -1.0;
    m_decodedThisBlock = false;
    double speedSum = 0.0;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, kBufferFrames);
        const float* in[2] = {left + done, right + done};
        float* out[2] = {m_buffer[0].data(), m_buffer[1].data()};
        m_converter.processBuffers(in, n, out, n * m_oversampling, 2);
        double position = -1.0;
        float speed = 0.0f;
        // A long block may decode several positions; the last one wins.
        if (proc.process(m_buffer[0].data(), m_buffer[1].data(), n, position, speed)) {
            m_decodedThisBlock = true;
            m_decoderPosition = position;
        }
        // Weighted by length, since the last part may be shorter: 300 frames at 1.0 and 100 at 0.6
        // average to 0.9.
        speedSum += double(speed) * n;
        done += n;
    }
    if (count > 0) m_decoderSpeed = speedSum / count;
    if (m_host) m_host->setValue(Host::HumWarning, p, proc.humLevel());

    // 3. No medium to follow yet.
    const int32_t st = proc.state();
    // Only the hum level has been published so far. The integrated position, the averages and the
    // other host values stay as they were.
    if (st == TimecodeProcessor::Waiting || st == TimecodeProcessor::Calibrating) {
        m_notLocked = true;
        return false;
    }

    // 4. A new medium: the record was flipped or changed.
    if (st == TimecodeProcessor::Locked && knownMedium()) {
        const int32_t id = proc.medium()->lastCode;
        if (id != m_lastMediumId) {
            // The first medium after start finds m_lastMediumId at 0 and so does not make the
            // decks load the next track.
            if (settings.recordFlip.load(relaxed) && m_lastMediumId != 0) commandDecks(Host::ForcedLoadNext);
            setFortyFive(settings.fortyFive.load(relaxed));
            m_lastMediumId = id;
        }
    }

    // 5. Integrate the last block's speed.
    m_decoderSpeed = std::clamp(m_decoderSpeed, double(-kMaxSpeed), double(kMaxSpeed));
    // The speed decoded in this block is added by the next call; 1.0 over a 10 ms block moves the
    // position by 10 ms.
    m_integratedPosition += prevSpeed * blockMs;
    const float skippingMs = m_skippingMs.load(relaxed);
    if (skippingMs > 0.0f) m_skippingMs.store(skippingMs - blockMs, relaxed);
    double correction = 0.0;
    bool hugeSkip = false;
    const bool vinyl = proc.isVinyl();
    const bool legacyActive = proc.activeDecoder() == TimecodeProcessor::Legacy;

    // 6. A decoded position corrects the integration or is a skip.
    if (m_decodedThisBlock) {
        const double d = m_decoderPosition - m_integratedPosition;
        m_drift = float(d);
        if (vinyl && std::abs(d) < kSkipMs && legacyActive) {
            // Turns 3 % of the gap into extra speed, so the position glides instead of jumping: a
            // gap of 2 ms gives 0.06, which over a 10 ms block closes 0.6 ms.
            correction = d * 0.03;
        } else if (std::abs(d) > kSkipMs) {
            m_positionOffset = d;
            m_skippingMs.store(kSkippingShowMs, relaxed);
            if (vinyl) {
                // Within half a turn: a needle dropped whole turns away
                // plays on in the same place of the groove.
                double offset = std::fmod(d, kTurnMs);
                // fmod keeps the sign of d, so a negative rest is lifted by one turn before it is
                // folded. A skip of 2.75 turns leaves 0.75 and becomes -0.25 turn; one of -2.25
                // leaves -0.25, becomes 0.75 and then -0.25 again.
                if (offset < 0.0) offset += kTurnMs;
                if (offset > kTurnMs / 2) offset -= kTurnMs;
                m_positionOffset = offset;
            }
            // The integration jumps to the full decoded position; only the published offset is
            // folded into half a turn.
            m_integratedPosition = m_decoderPosition;
            hugeSkip = std::abs(d) > kHugeSkipMs;
        }
    }

    // 7. The second-generation decoder on vinyl: drift taken out in
    // proportion to the speed, and a sudden change of speed without a
    // decoded position counted as drift.
    if (vinyl && !legacyActive && std::abs(m_drift) < kSkipMs) {
        // The change of speed per second. From 1.0 to 0.9 over 441 frames at 44100 Hz r is -10;
        // beyond the dead band of 2 that leaves 8, and 8 x 0.017 moves the drift by -0.136 ms.
        const double r = count > 0 ? (m_decoderSpeed - prevSpeed) * double(m_sampleRate) / count : 0.0;
        if (std::abs(r) > 2.0 && !m_decodedThisBlock)
            m_drift += float((r > 0 ? 1.0 : -1.0) * (std::abs(r) - 2.0) * 0.017);
        // Scaling by the speed means a record standing still gets no correction and its pitch
        // stays at 0.
        correction = double(m_drift) * std::abs(m_decoderSpeed) * 0.01;
        // Takes off what step 8 is about to add to the position, so m_drift remains the gap still
        // to close.
        m_drift -= float(blockMs * correction);
    }

    // 8. The corrected speed; the stored one stays as decoded.
    const double pitch = m_decoderSpeed + correction;
    // Step 5 integrates the decoded speed alone, so the correction's share is added here, exactly
    // once.
    m_integratedPosition += blockMs * correction;
    if (m_rescue) m_positionOffset = 0.0;

    // 9.
    if (m_host) m_host->setValue(Host::DustWarning, p, vinyl ? proc.dustLevel() : 0.0);

    // 10. The lead-in offset moves vinyl positions earlier.
    m_positionOut = m_integratedPosition;
    if (st == TimecodeProcessor::Locked && vinyl)
        m_positionOut -= double(proc.speedFactor()) * settings.leadInMs.load(relaxed);

    // 11. Browsing takes the block while it runs.
    if (browse(blockMs, hugeSkip)) {
        if (m_host) {
            m_host->setValue(Host::PositionOffset, p, 0.0);
            m_host->setValue(Host::HumWarning, p, proc.humLevel());
        }
        return true;
    }

    // 12. Rescue at the end of play: the deck runs on by itself.
    if (knownMedium()) {
        const TimecodeMedium& m = *proc.medium();
        const int32_t code = proc.position();
        // While browsing, the needle may sit beyond the end of play without starting a rescue.
        if (code >= m.endOfPlay && !m_browsing.load(relaxed)) {
            if (!m_rescue) {
                m_rescue = true;
                m_reachedEnd = true;
            }
        } else if (m_rescue) {
            // A CD restarts near its beginning; while the decoder re-reads
            // after a jump it has no code (-1), which is no restart.
            if (m.vinyl || (code >= 0 && code < m.zeroCode + 1000)) m_rescue = false;
        }
    }

    // 13. Averages and the published values.
    m_pitchAverage.add(pitch);
    m_pitchAverageKeyLock.add(pitch);
    // A pitch more than 0.03 from its mean is taken as a real change, and the average starts over
    // instead of trailing behind. The key-lock average is not restarted and goes on smoothing.
    if (std::abs(m_pitchAverage.average() - pitch) > 0.03) m_pitchAverage.reset(kPitchAverageSize);
    if (m_host) {
        if (m_rescue) {
            // PitchStable is not written during a rescue, so the steady speed published before it
            // carries the deck on. Position is left alone as well.
            const double stable = m_host->value(Host::PitchStable, p);
            m_host->setValue(Host::Pitch, p, stable);
            m_host->setValue(Host::PitchAvg, p, stable);
            m_host->setValue(Host::PositionOffset, p, 0.0);
        } else {
            m_host->setValue(Host::PositionOffset, p, m_positionOffset);
            m_host->setValue(Host::Position, p, m_positionOut);
            m_host->setValue(Host::Pitch, p, pitch);
            m_host->setValue(Host::PitchAvg, p, m_pitchAverage.average());
            m_host->setValue(Host::PitchStable, p, proc.stableSpeed());
            m_host->setValue(Host::PitchAvgKeyLock, p, m_pitchAverageKeyLock.average());
        }
        m_host->setValue(Host::Rescue, p, m_rescue ? 1.0 : 0.0);
        // 14.
        m_host->setValue(Host::HugeSkipping, p, hugeSkip ? 1.0 : 0.0);
    }
    return true;
}

// Uses the record as a scroll wheel and returns true when it has taken the block. It starts only
// when a huge skip lands in zone 1 or 2, so a needle that plays into a zone does not trigger it,
// and it ends when a huge skip lands outside them. Turning vinylLoad off ends it without loading
// anything.
bool TimecodeInput::browse(float blockMs, bool hugeSkip)
{
    if (!timecodeSettings().vinylLoad.load(relaxed)) {
        m_browsing.store(false, relaxed);
        return false;
    }
    TimecodeProcessor& proc = *m_processor;
    int32_t zone = 0;
    if (locked()) zone = proc.activeDecoder() == TimecodeProcessor::Legacy ? proc.legacy().zone() : proc.gen2().zone();
    const bool inZone = zone == 1 || zone == 2;

    if (!m_browsing.load(relaxed)) {
        if (inZone && hugeSkip && !m_rescue) {
            m_browsing.store(true, relaxed);
            m_browseAccumulator = 0.0f;
            return true;
        }
        return false;
    }
    // A block without a zone, such as one where the lock is lost, does not end browsing unless
    // there is a huge skip too.
    if (inZone || !hugeSkip) {
        if (std::abs(m_decoderSpeed) < kBrowseStillSpeed) {
            // Stopping loads once: the flag is cleared with the load and set again only by new
            // movement.
            if (m_browseMoved) {
                m_browseIdleMs += blockMs;
                if (m_browseIdleMs > kBrowseIdleMs) {
                    m_browseAccumulator = 0.0f;
                    m_browseIdleMs = 0.0f;
                    m_browseMoved = false;
                    // Cleared so that lifting the needle out of the zone afterwards does not load
                    // a second time.
                    m_browseStepped = false;
                    commandDecks(Host::LoadSelected);
                }
            }
        } else {
            m_browseMoved = true;
            m_browseIdleMs = 0.0f;
            m_browseAccumulator += float(m_decoderSpeed * blockMs);
            int32_t step = 0;
            if (m_browseAccumulator > kBrowseStepMs) {
                // Subtracting one step keeps the remainder: 1.3 steps of travel move the list by
                // one and leave 0.3. At most one step is taken per block, and the rest waits for
                // the next.
                m_browseAccumulator -= kBrowseStepMs;
                step = 1;
            } else if (m_browseAccumulator < -kBrowseStepMs) {
                m_browseAccumulator += kBrowseStepMs;
                step = -1;
            }
            if (step != 0) {
                // The list moves once per deck that will load from it.
                forAssignedDecks([&](int32_t deck) {
                    if (m_host->deckHasContent(deck)) m_host->deckCommand(deck, Host::Unload);
                    m_host->listSelect(step);
                });
                m_browseStepped = true;
            }
        }
        if (m_host) {
            // The decks are held at rest while the record's movement scrolls the list.
            m_host->setValue(Host::Pitch, m_pairIndex, 0.0);
            m_host->setValue(Host::PitchAvg, m_pairIndex, 0.0);
            m_host->resetValue(Host::PitchStable, m_pairIndex);
            m_host->resetValue(Host::PitchAvgKeyLock, m_pairIndex);
        }
        return true;
    }
    // The needle left the zone.
    m_browseEnded = true;
    // Loads only if the list has moved since the last load.
    if (m_browseStepped) commandDecks(Host::LoadSelected);
    m_browseStepped = false;
    m_browsing.store(false, relaxed);
    return true;
}

// ---- readers ----

void TimecodeInput::getStatusText(std::string& text, bool flagsOnly) const
{
    if (!m_processor) return;
    const TimecodeProcessor& proc = *m_processor;
    const int32_t st = proc.state();
    const bool isLocked = st == TimecodeProcessor::Locked;
    // With flagsOnly the flags are appended to whatever the caller's text holds; otherwise the
    // text is replaced first, and a state outside the three cases returns before any flag is
    // added.
    if (!flagsOnly) {
        switch (st) {
        case TimecodeProcessor::Waiting: text = "Waiting..."; break;
        case TimecodeProcessor::Calibrating: text = "Calibrating"; break;
        case TimecodeProcessor::Locked: text.clear(); break;
        default: text = "Off"; return;
        }
        if (isLocked) {
            const TimecodeMedium* m = proc.medium();
            if (m != nullptr && m->family != 0) {
                text += "\n";
                // The length is bounded because the name may fill its array without a terminating
                // zero.
                text.append(m->name, strnlen(m->name, sizeof m->name));
            }
            if (isFortyFive()) text += " [45]";
        }
    }
    const int32_t bits = proc.statusBits();
    if (isLocked && (bits & Gen2Decoder::CalibrationFailed)) text += "\nCalib. failed";
    // Only one input message is shown: a missing left channel comes before a missing right one,
    // and both before low input.
    if (bits & Gen2Decoder::LeftMissing) text += "\nLeft ch. missing";
    else if (bits & Gen2Decoder::RightMissing) text += "\nRight ch. missing";
    else if (proc.lowInput()) text += "\nLow input";
    if (isLocked) {
        if (m_browsing.load(relaxed)) text += "\nBrowsing";
        if (m_skippingMs.load(relaxed) > 0.0f) text += "\nSkipping";
    }
}

TimecodeProcessor::ScopeView TimecodeInput::getDecoderState() const
{
    return m_processor ? m_processor->scopeView() : TimecodeProcessor::ScopeView{};
}
int32_t TimecodeInput::getDecoderStatus() const { return m_processor ? m_processor->scopeIndex() : 0; }
int32_t TimecodeInput::state() const { return m_processor ? m_processor->state() : 0; }
int32_t TimecodeInput::statusBits() const { return m_processor ? m_processor->statusBits() : 0; }
void TimecodeInput::scopeGains(float& left, float& right) const
{
    // Both gains stay at -1 when there is no processor to fill them in.
    left = right = -1.0f;
    if (m_processor) m_processor->scopeGains(left, right);
}
float TimecodeInput::dustLevel() const { return m_processor ? m_processor->dustLevel() : 0.0f; }
float TimecodeInput::qualityOrProgress() const { return m_processor ? m_processor->qualityOrProgress() : 0.0f; }
double TimecodeInput::leadInSeconds() const { return m_processor ? m_processor->leadInSeconds() : 0.0; }
double TimecodeInput::playSeconds() const { return m_processor ? m_processor->playSeconds() : 0.0; }
double TimecodeInput::getSpanAfterMarkSeconds() const { return locked() ? playSeconds() : 0.0; }
double TimecodeInput::getSpanBeforeMarkSeconds() const { return locked() ? -leadInSeconds() : 0.0; }
bool TimecodeInput::isFortyFive() const
{
    // Compared with a tolerance, because the factor is a float and need not match the constant to
    // the last bit.
    return m_processor && std::abs(m_processor->speedFactor() - Gen2Decoder::kFortyFiveFactor) < 1e-4f;
}
