/*
 * Keeps the musical position of each audio block, either running freely from tempo and sample rate
 * or steered by incoming MIDI clock messages. Control calls such as setTempo, locate and setLoop
 * store a request and then raise a change flag; processBlock collects the flags, emits matching
 * events and then advances through advanceFreely or followMidiClock. While following, timing
 * clocks go through MidiClockTracker, which turns their spacing into a tempo and a smoothed time
 * that correct the position. fillTransportInfo reports the block start that processBlock left
 * behind, so it belongs after it. Diagnostic texts pass through a ring of slots to takeDiagnostic.
 */
#include "libs/ab/Interface/MasterClock.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "libs/ab/EventList.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/gp/DebugOutput.h"

namespace Hcy::AB {

namespace {

constexpr uint8_t kSongPosition = 0xF2;
constexpr uint8_t kTimingClock = 0xF8;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kContinue = 0xFB;
constexpr uint8_t kStop = 0xFC;

// A continue this long after the newest tick cannot be timed from the ticks
// before it: the sender paused.
constexpr uint64_t kContinueGap = 500000;

int32_t signOf(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Both halves travel in one 64-bit value, so a single store publishes a position whole. Beats take
// the upper 32 bits by way of uint32_t, which keeps negative ones intact: beats -1 with subBeat 5
// packs to 0xFFFFFFFF00000005 and unpacks to the same pair.
uint64_t pack(const MusicalPosition& p) { return uint64_t(uint32_t(p.beats)) << 32 | p.subBeat; }
MusicalPosition unpack(uint64_t v) { return MusicalPosition(int32_t(uint32_t(v >> 32)), uint32_t(v)); }

// A position as one count of units, for the diagnostics.
long unitsOf(const MusicalPosition& p) { return long(int64_t(p.beats) * MusicalPosition::kUnitsPerBeat + p.subBeat); }

} // namespace

// ---- the tick tracker -------------------------------------------------------------

MidiClockTracker::MidiClockTracker() { reset(120.0f); }

void MidiClockTracker::reset(float tempo)
{
    // A negative index marks that no tick has been recorded, so the next one only sets the
    // starting point. The given tempo stands as the estimate until an interval has been measured.
    m_last = -1;
    m_windowStart = -1;
    m_count = 0;
    m_sum = m_sumSquares = 0.0;
    m_minimum = 1000000;
    m_maximum = 0;
    m_mean = m_deviation = 0.0;
    m_tempo = tempo;
    m_deviationCounter = m_errorCounter = 0;
    m_deviationSum = m_errorSum = 0;
}

void MidiClockTracker::addInterval(int32_t index)
{
    const int64_t interval = m_ring[index].interval;
    m_sum += double(interval);
    // Squares are summed in milliseconds while the plain sum stays in microseconds; updateEstimate
    // converts between the two, and removeInterval must use the same scale to cancel what was
    // added.
    const double ms = double(interval) / 1000.0;
    m_sumSquares += ms * ms;
    m_minimum = std::min(m_minimum, interval);
    m_maximum = std::max(m_maximum, interval);
    ++m_count;
}

// Must run before m_last moves to the new record, because the renewed search counts back from
// m_last over the m_count intervals that remain.
void MidiClockTracker::removeInterval(int32_t index)
{
    const int64_t interval = m_ring[index].interval;
    m_sum -= double(interval);
    const double ms = double(interval) / 1000.0;
    m_sumSquares -= ms * ms;
    --m_count;
    if (interval != m_minimum && interval != m_maximum) return;
    // The extreme left: search the others again.
    m_minimum = 1000000;
    m_maximum = 0;
    for (uint32_t k = 0; k < m_count; ++k) {
        const int64_t v = m_ring[(m_last - int32_t(k) + kRingSize) % kRingSize].interval;
        m_minimum = std::min(m_minimum, v);
        m_maximum = std::max(m_maximum, v);
    }
}

// The window becomes the intervals of the records after `start` up to `end`.
void MidiClockTracker::rebuildWindow(int32_t start, int32_t end)
{
    m_count = 0;
    m_sum = m_sumSquares = 0.0;
    m_minimum = 1000000;
    m_maximum = 0;
    m_windowStart = start;
    for (int32_t i = (start + 1) % kRingSize;; i = (i + 1) % kRingSize) {
        addInterval(i);
        if (i == end) break;
    }
}

void MidiClockTracker::updateEstimate()
{
    if (m_count == 0) return;
    m_mean = m_sum / double(m_count);
    const double meanMs = m_mean / 1000.0;
    // Mean of the squares less the square of the mean. Intervals of 20000 and 22000 give a mean of
    // 21000, 442 - 441 = 1 and so a deviation of 1000; the tempo becomes 60000000 / (21000 * 24),
    // about 119.05. Rounding can push the difference slightly below zero, hence the test before
    // the root.
    const double variance = m_sumSquares / double(m_count) - meanMs * meanMs;
    m_deviation = variance > 0.0 ? std::sqrt(variance) * 1000.0 : 0.0;
    // Ticks stamped at one instant (a driver that delivers a burst) give a
    // mean of 0: the estimate keeps its last value instead of dividing by it.
    if (m_mean >= 1.0) m_tempo = float(60000000.0 / (m_mean * 24.0));
}

void MidiClockTracker::tick(uint64_t time, int32_t frame)
{
    if (m_last < 0) {
        m_last = 0;
        m_windowStart = 0;
        m_ring[0] = Record{time, time, 0, 0, 0, frame};
        m_count = 0;
        m_sum = m_sumSquares = 0.0;
        m_minimum = 1000000;
        m_maximum = 0;
        m_mean = m_deviation = 0.0;
        m_deviationCounter = m_errorCounter = 0;
        m_deviationSum = m_errorSum = 0;
        return;
    }
    const int32_t index = (m_last + 1) % kRingSize;
    const Record previous = m_ring[m_last];
    Record r;
    r.time = time;
    r.frame = frame;

    // 1. How far the tick lies from where the mean interval expected it; a
    // run of six deviations of one sign larger than the tempo's share of
    // the interval means the sender changed tempo.
    bool tempoChanged = false;
    if (m_mean >= 1.0) {
        const int64_t expected = int64_t(previous.smoothed) + std::llround(m_mean);
        r.deviation = expected - int64_t(time);
        r.smoothed = uint64_t(expected);
        m_deviationSum += r.deviation;
        m_deviationCounter += signOf(r.deviation);
        if (std::abs(m_deviationCounter) >= 6) {
            // The counter is a net count, early ticks less late ones, so under a steady drift it
            // has the sign of the sum and the quotient is positive either way. Six ticks 400 early
            // at 120 bpm and a mean of 20833 give 2400 / 12 = 200, above 20833 / 120 = 174, so the
            // tempo counts as changed.
            const double average = double(m_deviationSum) / (2.0 * m_deviationCounter);
            if (m_tempo > 0.0f && average > m_mean / double(m_tempo)) tempoChanged = true;
            m_deviationCounter = 0;
            m_deviationSum = 0;
        }
    } else {
        r.smoothed = time;
    }

    // 2. The smoothed time follows the ticks only when they keep erring to
    // one side by more than their own spread.
    r.error = int64_t(time) - int64_t(r.smoothed);
    m_errorSum += r.error;
    m_errorCounter += signOf(r.error);
    const int32_t run = std::abs(m_errorCounter);
    if (run >= 6) {
        // Six ticks each 600 late with a deviation of 200 average 600, above the floor of 500, so
        // the smoothed time moves by 600 and the error becomes 0. Below the threshold the sums go
        // on until the net count reaches 12 and are then dropped, so that small old errors do not
        // pile up.
        const int64_t average = std::llround(double(m_errorSum) / double(run));
        if (double(std::llabs(average)) >= std::max(2.0 * m_deviation, 500.0)) {
            r.smoothed = uint64_t(int64_t(r.smoothed) + average);
            r.error = int64_t(time) - int64_t(r.smoothed);
            m_errorSum = 0;
            m_errorCounter = 0;
        } else if (run >= 12) {
            m_errorSum = 0;
            m_errorCounter = 0;
        }
    }

    // 3. The interval joins the window; a full window lets its oldest go.
    r.interval = int64_t(time) - int64_t(previous.time);
    if (m_count >= uint32_t(kRingSize - 1)) {
        m_windowStart = (m_windowStart + 1) % kRingSize;
        removeInterval(m_windowStart);
    }
    m_ring[index] = r;
    m_last = index;
    addInterval(index);
    if (tempoChanged) {
        // Only the last six intervals speak for the new tempo.
        const uint32_t keep = std::min<uint32_t>(6, m_count);
        rebuildWindow((index - int32_t(keep) + kRingSize) % kRingSize, index);
    }

    // 4. The estimate.
    updateEstimate();
    if (tempoChanged) say("Tempo change to %ld detected!", long(std::lround(m_tempo)));

    // 5. Once per turn of the ring, the spread.
    if (index == 0 && m_count > 0)
        say("Midi Clock Jitter %f ms [%d - %d - %d] +/- %d @ %f bpm", double(m_maximum - m_minimum) / 1000.0,
            int(m_minimum), int(std::lround(m_mean)), int(m_maximum), int(std::lround(m_deviation)), double(m_tempo));
}

void MidiClockTracker::say(const char* format, ...)
{
    if (!m_say) return;
    va_list args;
    va_start(args, format);
    m_say(m_sayContext, format, args);
    va_end(args);
}

// ---- the clock ------------------------------------------------------------------------

MasterClock::MasterClock(InterfaceBase* owner, float tempo) : SyncedClock(owner, tempo)
{
    m_tracker.setSink(&MasterClock::trackerSays, this);
    m_tracker.reset(tempo);
    rateChanged();
}

void MasterClock::trackerSays(void* context, const char* format, va_list args)
{
    static_cast<MasterClock*>(context)->diagnosticList(format, args);
}

void MasterClock::refreshDiagnostics()
{
    m_diagnosticsOn.store(Hcy::GP::isDebugChannelEnabled(kDebugChannel), std::memory_order_release);
}

void MasterClock::applyIncrement()
{
    const uint32_t rate = m_owner ? m_owner->engineSampleRate() : 0;
    // Units per frame: 120 bpm at 48000 gives 10. Without an owner or a rate it is 0, which avoids
    // the division and holds the position still.
    m_increment.store(rate ? double(tempo()) * 4000.0 / double(rate) : 0.0, std::memory_order_relaxed);
}

void MasterClock::rateChanged()
{
    applyIncrement();
    setDelayCompensation(delayCompensation());
    refreshDiagnostics();
}

void MasterClock::setTempo(float beatsPerMinute)
{
    // An unchanged tempo raises no flag, so a steady MIDI clock, which calls this on each tick,
    // does not produce a tempo event every block.
    if (beatsPerMinute == tempo()) return;
    m_tempo.store(beatsPerMinute, std::memory_order_relaxed);
    raise(ChangeTempo);
    applyIncrement();
}

void MasterClock::setMeter(uint32_t beatsPerBar, uint32_t beatUnit)
{
    if (beatsPerBar == m_requestedBeatsPerBar.load() && beatUnit == m_requestedBeatUnit.load()) return;
    m_requestedBeatsPerBar.store(beatsPerBar);
    m_requestedBeatUnit.store(beatUnit);
    raise(ChangeMeter);
}

void MasterClock::setPlaying(bool playing)
{
    if (m_requestedPlaying.exchange(playing) == playing) return;
    raise(ChangePlayState);
}

void MasterClock::locate(const MusicalPosition& position)
{
    // There is no comparison with the last request: the clock may have moved since, so a second
    // jump to the same place must count. The value is stored before the flag is raised, so a block
    // that takes the flag loads the new position.
    m_requestedPosition.store(pack(position));
    raise(ChangePosition);
}

void MasterClock::setLoop(bool active, const MusicalPosition& start, const MusicalPosition& end)
{
    m_requestedLoopStart.store(pack(start));
    m_requestedLoopEnd.store(pack(end));
    m_requestedLoopActive.store(active);
    raise(ChangeLoop);
}

void MasterClock::setDelayCompensation(int32_t milliseconds)
{
    m_delayMilliseconds.store(milliseconds, std::memory_order_relaxed);
    const uint32_t rate = m_owner ? m_owner->engineSampleRate() : 0;
    m_delayFrames.store(milliseconds > 0 ? uint32_t(double(rate) * double(milliseconds) * 0.001) : 0,
                        std::memory_order_relaxed);
}

void MasterClock::diagnostic(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    diagnosticList(format, args);
    va_end(args);
}

void MasterClock::diagnosticList(const char* format, va_list args)
{
    // Formatted only while the channel is on: the audio thread spends
    // nothing on texts nobody reads.
    if (!m_diagnosticsOn.load(std::memory_order_acquire)) return;
    const uint32_t written = m_diagnosticsWritten.load(std::memory_order_relaxed);
    // A reader that fell behind loses the newest texts, never the slots
    // it is reading.
    if (written - m_diagnosticsRead.load(std::memory_order_acquire) >= kDiagnosticSlots) return;
    std::vsnprintf(m_diagnostics[written % kDiagnosticSlots], kDiagnosticLength, format, args);
    m_diagnosticsWritten.store(written + 1, std::memory_order_release);
    m_saidSomething = true;
}

bool MasterClock::takeDiagnostic(std::string& text)
{
    const uint32_t read = m_diagnosticsRead.load(std::memory_order_relaxed);
    if (read == m_diagnosticsWritten.load(std::memory_order_acquire)) return false;
    text = m_diagnostics[read % kDiagnosticSlots];
    // Released only after the copy; any earlier, the writer could reuse the slot while it is being
    // read.
    m_diagnosticsRead.store(read + 1, std::memory_order_release);
    return true;
}

bool MasterClock::processBlock(EventList& systemMessages, EventList&, EventList& blockEvents, uint32_t eventKindMask,
                               uint32_t engineFrames)
{
    m_saidSomething = false;

    // 1. A mode change takes effect at a block boundary.
    const Mode requested = requestedMode();
    if (requested != m_mode) {
        if (requested == Mode::FollowMidiClock) {
            raise(ChangePlayState | ChangePosition);
            m_requestedPosition.store(0);
            m_tracker.reset(tempo());
            m_continueIndex = m_stopIndex = -1;
            m_startOrContinue = false;
        }
        m_mode = requested;
    }

    // 2. Tempo and meter reach the engine as a tempo event.
    const uint32_t changes = takeChanges();
    if (changes & ChangeMeter) {
        m_beatsPerBar = m_requestedBeatsPerBar.load();
        m_beatUnit = m_requestedBeatUnit.load();
    }
    // The events below come from the block list's free nodes only (the
    // audio thread never reaches the heap); one that finds none is left out.
    if ((eventKindMask & 4) && (changes & (ChangeTempo | ChangeMeter)))
        blockEvents.tryAllocateTempoEvent(0, tempo(), uint8_t(m_beatsPerBar), uint8_t(m_beatUnit));
    if (changes & ChangeLoop) {
        m_loopActive = m_requestedLoopActive.load();
        m_loopStart = unpack(m_requestedLoopStart.load());
        m_loopEnd = unpack(m_requestedLoopEnd.load());
    }

    // 3. Position jumps and play state.
    if (changes & (ChangePlayState | ChangePosition)) {
        // The position goes out before the play state, so a receiver is located before it
        // continues. Both requests are taken over even when the mask lacks 8; only the events are
        // left out.
        if (changes & ChangePosition) {
            m_position = unpack(m_requestedPosition.load());
            m_carry = 0.0;
        }
        if (changes & ChangePlayState) m_playing = m_requestedPlaying.load();
        if (eventKindMask & 8) {
            if (changes & ChangePosition) {
                uint32_t remainder = 0;
                // The song position splits into two 7-bit data bytes: 300 is 44 and 2, giving
                // 0x022CF2. What is left over beyond a whole song position travels in length.
                const uint32_t song = m_position.songPosition(remainder);
                EventNode* node = blockEvents.tryAllocateEvent(
                    0, uint32_t(kSongPosition) | (song & 0x7F) << 8 | (song >> 7 & 0x7F) << 16);
                if (node) node->event.length = remainder;
            }
            if (changes & ChangePlayState) blockEvents.tryAllocateEvent(0, m_playing ? kContinue : kStop);
        }
    }

    // 4. and 5.
    m_blockFrames = engineFrames;
    if (m_mode == Mode::FollowMidiClock) followMidiClock(systemMessages, engineFrames);
    else advanceFreely(engineFrames);
    return m_saidSomething;
}

void MasterClock::advanceFreely(uint32_t frames)
{
    // m_carry keeps what rounding lost, so that no drift builds up. At 125 bpm and 44100, 64
    // frames are about 725.62 units: the first block moves 726 and carries -0.38, the next comes
    // to about 725.25 and moves 725.
    const double exact = double(frames) * increment() + m_carry;
    const int64_t units = std::llround(exact);
    m_carry = exact - double(units);
    const MusicalPosition before = m_position;
    m_position.move(units);
    // The position runs on while stopped, but the reported range keeps its last values.
    if (m_playing) {
        m_blockStart = before;
        m_blockEnd = m_position;
    }
}

void MasterClock::onContinue(uint64_t time)
{
    const MidiClockTracker::Record* newest = m_tracker.newest();
    // Ticks from before the gap would enter the window as one huge interval and spoil the mean. A
    // time earlier than the newest tick is treated alike. tempo() still holds the last tempo, so
    // the tracker starts again from there.
    if (newest && (time > newest->time + kContinueGap || time < newest->time)) {
        m_tracker.reset(tempo());
        diagnostic("No sync on start/continue, using Tempo of %ld!", long(std::lround(tempo())));
    }
    m_continueIndex = m_tracker.nextIndex();
    m_stopIndex = -1;
    m_startOrContinue = true;
}

void MasterClock::onTimingClock(uint64_t time, int32_t frame, uint32_t frames, const MusicalPosition& before)
{
    m_tracker.tick(time, frame);
    setTempo(m_tracker.tempo());
    const double step = increment();
    if (!m_playing) {
        const int32_t next = m_tracker.nextIndex();
        const bool movedPast = m_continueIndex >= 0 && (m_continueIndex < next || m_continueIndex > next + 48);
        if (m_startOrContinue && movedPast) {
            // The stored song position falls on this tick: the block began
            // that many frames' worth of units earlier.
            const double exact = double(frame) * step;
            // With frame 100 and a step of 10.0025, exact is 1000.25: the position goes back 1000
            // and m_carry becomes -0.25. followMidiClock then advances the full block from there,
            // so the stored song position lands on the tick.
            const double whole = std::floor(exact);
            m_position = m_restartPosition;
            m_position.move(-int64_t(whole));
            m_carry = whole - exact;
            m_continueIndex = -1;
            m_startOrContinue = false;
            m_playing = true;
            // The engine learns of the start as of any other change of play
            // state; without this the next block would stop again.
            m_requestedPlaying.store(true);
            raise(ChangePlayState);
        }
        return;
    }
    // The starting tick returned above without counting, so the next one is the first after the
    // song position. A count of 50 is 2 beats and 2 ticks.
    ++m_tickCounter;
    m_position = MusicalPosition(int32_t(m_tickCounter / 24), uint32_t(m_tickCounter % 24) * MusicalPosition::kUnitsPerTick);
    const uint32_t rate = m_owner ? m_owner->engineSampleRate() : 0;
    // A late tick is taken back to its smoothed time: an error of 500 at 48000 is 24 frames, so
    // frame 100 counts as 76. In a block of 512 that leaves 436 frames, which at 10 units each add
    // 4360.
    const int64_t correction = rate ? std::llround(double(m_tracker.lastError()) * double(rate) / 1000000.0) : 0;
    const int64_t corrected = int64_t(frame) - correction;
    m_position.move(std::llround(double(int64_t(frames) - corrected) * step));
    m_carry = 0.0;
    if (m_position < before) {
        const MusicalPosition calculated = m_position;
        // A tick may put the block's end behind its start; the position is then held just past the
        // start so that the reported range does not run backwards.
        m_position = before;
        m_position.add(1);
        diagnostic("Slave Sync Panic - start position %ld, calculated end position %ld", unitsOf(before),
                   unitsOf(calculated));
    }
}

void MasterClock::followMidiClock(EventList& systemMessages, uint32_t frames)
{
    const MusicalPosition before = m_position;
    bool tickMoved = false;
    bool stopped = false;
    for (EventNode* node = systemMessages.first(); node; node = node->next) {
        const MidiEvent& e = node->event;
        if (e.kind != kMidiShortMessage) continue;
        switch (e.message[0]) {
        case kSongPosition:
            // The low seven bits come first: 44 and 2 give 300. One song position step is six MIDI
            // clocks, so the tick counter becomes 1800, or 75 beats of 24.
            m_songPosition = uint32_t(e.message[1] & 0x7F) | uint32_t(e.message[2] & 0x7F) << 7;
            m_tickCounter = int64_t(m_songPosition) * 6;
            m_positionSet = true;
            m_restartPosition = MusicalPosition::fromSongPosition(m_songPosition, 0);
            break;
        case kTimingClock: {
            const bool wasPlaying = m_playing;
            onTimingClock(e.time, e.frame, frames, before);
            tickMoved = tickMoved || wasPlaying;
            break;
        }
        case kStart:
            m_songPosition = 0;
            m_restartPosition = MusicalPosition();
            m_tickCounter = 0;
            m_stopIndex = -1;
            onContinue(e.time);
            break;
        case kContinue:
            onContinue(e.time);
            break;
        case kStop:
            m_stopIndex = m_tracker.nextIndex();
            // A start still waiting for its first tick is called off too.
            m_startOrContinue = false;
            m_continueIndex = -1;
            stopped = true;
            break;
        default:
            break;
        }
    }
    // A tick received while playing has already put m_position at the block's end. Playing without
    // one, or starting in this block, advances by the tempo instead.
    if (!m_playing || tickMoved) {
        m_blockStart = before;
        m_blockEnd = m_position;
    } else {
        advanceFreely(frames);
    }
    if (stopped && m_playing) {
        m_playing = false;
        // The request is cleared along with m_playing, because the next processBlock copies it
        // back into m_playing when it takes the flag; left true, it would resume playback.
        m_requestedPlaying.store(false);
        raise(ChangePlayState);
    }
}

void MasterClock::fillTransportInfo(TransportInfo& info) const
{
    info = TransportInfo{};
    info.flags = TransportInfo::kFlagsBase | (m_playing ? TransportInfo::kFlagPlaying : 0u) |
                 (m_loopActive ? TransportInfo::kFlagLoopActive : 0u);
    // The block's start is reported, since m_position has already moved on to its end.
    info.position = m_blockStart;
    info.tempo = tempo();
    info.loopStart = m_loopStart;
    info.loopEnd = m_loopEnd;
    info.beatsPerBar = m_beatsPerBar;
    info.beatUnit = m_beatUnit;
}

} // namespace Hcy::AB
