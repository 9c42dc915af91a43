/*
 * Keeps one display record per deck and turns engine facts into it, so that devices can be sent
 * only what differs. A refresh reads a deck into the shared facts buffer and hands it to the
 * static conversion, which sets every value through its field and so raises the changed flags.
 * Flags add up over refreshes until they are cleared, so clearing has to come after the devices
 * have read the records. Separately, atomic slots hold the devices that want everything, with one
 * flag that stands for all devices.
 */
#include "Base/DeviceIO/DeviceIODeckState.h"

#include <algorithm>
#include <cmath>

namespace {

// The time's whole minutes, seconds (modulo 60) and hundredths (modulo 100),
// each truncated. For the non-negative times here the integer remainders
// equal the truncated floating remainders exactly, at a fraction of fmod's
// cost (this runs for every deck on every deck-state tick).
void splitTime(double seconds, DeviceIODeckField<int32_t>& minutes, DeviceIODeckField<int32_t>& wholeSeconds,
               DeviceIODeckField<int32_t>& hundredths)
{
    // Needs a finite time of zero or more, which the clamp in apply ensures. For 125.5 s, whole is
    // 125, giving 2 minutes and 5 seconds, and 12550 % 100 gives 50 hundredths.
    const int64_t whole = int64_t(seconds);
    minutes.set(int32_t(whole / 60));
    wholeSeconds.set(int32_t(whole % 60));
    hundredths.set(int32_t(int64_t(seconds * 100.0) % 100));
}

double finiteOr(double value, double otherwise) { return std::isfinite(value) ? value : otherwise; }

} // namespace

DeviceIODeckRecord::DeviceIODeckRecord()
{
    // The value apply gives an unloaded deck, so a first refresh without a track leaves the number
    // as it is.
    trackNumber.value = -1;
    trackCount.value = -1;
}

bool DeviceIODeckRecord::anyChanged() const
{
    // A field added to the record must be listed here and in clearChanges; left out there, its
    // flag would stay set from construction on.
    return loaded.changed || title.changed || artist.changed || album.changed || genre.changed || bpm.changed ||
           trackNumber.changed || trackCount.changed || length.changed || elapsed.changed || elapsedMinutes.changed ||
           elapsedSeconds.changed || elapsedHundredths.changed || remaining.changed || remainingMinutes.changed ||
           remainingSeconds.changed || remainingHundredths.changed || loadedLength.changed || tempoChange.changed ||
           pitchUnavailable.changed || pitch.changed || tempo.changed;
}

void DeviceIODeckRecord::clearChanges()
{
    loaded.changed = title.changed = artist.changed = album.changed = genre.changed = false;
    bpm.changed = trackNumber.changed = trackCount.changed = length.changed = false;
    elapsed.changed = elapsedMinutes.changed = elapsedSeconds.changed = elapsedHundredths.changed = false;
    remaining.changed = remainingMinutes.changed = remainingSeconds.changed = remainingHundredths.changed = false;
    loadedLength.changed = tempoChange.changed = pitchUnavailable.changed = pitch.changed = tempo.changed = false;
}

void DeviceIODeckState::init(DeviceIOAppHost* engine)
{
    m_engine = engine;
    // Single slots can be emptied because the flag set next already covers every device.
    for (auto& slot : m_refresh) slot.store(nullptr, std::memory_order_relaxed);
    m_refreshAll.store(true, std::memory_order_release);
}

void DeviceIODeckState::shutdown()
{
    m_engine = nullptr;
    for (auto& slot : m_refresh) slot.store(nullptr, std::memory_order_relaxed);
    m_refreshAll.store(false, std::memory_order_release);
}

const DeviceIODeckRecord& DeviceIODeckState::deck(int32_t index) const
{
    return m_decks[index >= 0 && index < kDecks ? size_t(index) : 0];
}

void DeviceIODeckState::update(int32_t index)
{
    if (!m_engine || index < 0 || index >= kDecks) return;
    // On either failure the record keeps its last values and flags; it is not blanked.
    if (!m_engine->readDeck(index, m_facts) || !m_facts.hasTrackDeck) return;
    apply(m_decks[size_t(index)], m_facts);
}

void DeviceIODeckState::updateAll()
{
    for (int32_t i = 0; i < kDecks; ++i) update(i);
}

void DeviceIODeckState::apply(DeviceIODeckRecord& r, const DeviceIODeckFacts& facts)
{
    static const Hcy::GP::String empty;
    r.loaded.set(facts.loaded);
    r.title.set(facts.loaded ? facts.title : empty);
    r.artist.set(facts.loaded ? facts.artist : empty);
    r.album.set(facts.loaded ? facts.album : empty);
    r.genre.set(facts.loaded ? facts.genre : empty);
    r.bpm.set(facts.loaded ? float(finiteOr(facts.bpm, 0.0)) : 0.0f);
    r.trackNumber.set(facts.loaded ? facts.trackNumber : -1);
    r.trackCount.set(facts.loaded ? facts.trackCount : 0);
    // A damaged entry may give a negative playing time: no track is shorter
    // than nothing.
    const double length = facts.loaded ? std::max(0, facts.playTime) : 0.0;
    r.length.set(float(length));
    if (facts.loaded) {
        // Not set in the unloaded branch, which is how the last track's length survives while
        // length itself drops to 0.
        r.loadedLength.set(float(length));
        // Before the start it shows 0, past the end the length; a position
        // that is no number shows the start.
        const double position = finiteOr(facts.positionSeconds, 0.0);
        // With a length of 200 s, a position of 203.2 gives 200 elapsed and 0 remaining, and -1.5
        // gives 0 and 200. The clamp needs a length that is not negative.
        const double elapsed = std::clamp(position, 0.0, length);
        const double remaining = length - elapsed;
        r.elapsed.set(float(elapsed));
        splitTime(elapsed, r.elapsedMinutes, r.elapsedSeconds, r.elapsedHundredths);
        r.remaining.set(float(remaining));
        splitTime(remaining, r.remainingMinutes, r.remainingSeconds, r.remainingHundredths);
    } else {
        r.elapsed.set(0.0f);
        r.elapsedMinutes.set(0);
        r.elapsedSeconds.set(0);
        r.elapsedHundredths.set(0);
        r.remaining.set(0.0f);
        r.remainingMinutes.set(0);
        r.remainingSeconds.set(0);
        r.remainingHundredths.set(0);
    }
    // A value that is no number would differ from itself on every refresh
    // and be sent every time.
    const double speed = finiteOr(facts.speed, 0.0);
    r.tempo.set(float(speed * finiteOr(facts.reportedValue, 0.0)));
    // A speed of 1.05 gives about 5 percent. A speed that is not finite was replaced by 0 and
    // shows as -100.
    r.tempoChange.set(float((speed - 1.0) * 100.0));
    const bool pitch = facts.pitchAvailable && std::isfinite(facts.pitchSemitones);
    r.pitchUnavailable.set(!pitch);
    r.pitch.set(pitch ? float(facts.pitchSemitones) : 0.0f);
}

void DeviceIODeckState::requestRefresh(DeviceIOBase* device)
{
    if (!device) {
        m_refreshAll.store(true, std::memory_order_release);
        return;
    }
    // Looks through all slots first, so that a device already waiting does not take a second one.
    for (auto& slot : m_refresh)
        if (slot.load(std::memory_order_acquire) == device) return;
    for (auto& slot : m_refresh) {
        // Reset for each slot, since a failed exchange overwrites it with the pointer it found.
        DeviceIOBase* empty = nullptr;
        if (slot.compare_exchange_strong(empty, device, std::memory_order_acq_rel)) return;
        // Another thread has just entered the same device here, so the request is already made.
        if (empty == device) return;
    }
    // More devices waiting than slots: all of them get everything.
    m_refreshAll.store(true, std::memory_order_release);
}

bool DeviceIODeckState::isRefreshRequested(DeviceIOBase* device) const
{
    if (m_refreshAll.load(std::memory_order_acquire)) return true;
    if (!device) return false;
    for (const auto& slot : m_refresh)
        if (slot.load(std::memory_order_acquire) == device) return true;
    return false;
}

void DeviceIODeckState::forgetDevice(DeviceIOBase* device)
{
    if (!device) return;
    // Goes through every slot without stopping at a match; the pointer is only compared, never
    // followed.
    for (auto& slot : m_refresh) {
        DeviceIOBase* expected = device;
        slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
}

void DeviceIODeckState::clearChanges()
{
    m_refreshAll.store(false, std::memory_order_release);
    for (auto& slot : m_refresh) slot.store(nullptr, std::memory_order_release);
    for (DeviceIODeckRecord& record : m_decks) record.clearChanges();
}
