#include "libs/ab/HeldNotes.h"

namespace Hcy::AB {

HeldNotes::HeldNotes() : m_notes(std::make_unique<std::atomic<uint32_t>[]>(kPorts * kNotesPerPort)) { clear(); }

int32_t HeldNotes::findPort(int32_t port, bool& full) const
{
    const uint64_t key = kPortUsed | uint32_t(port);
    // Ids fill the table from the front and stay: the first free entry ends
    // the search.
    for (uint32_t i = 0; i < kPorts; ++i) {
        const uint64_t value = m_ports[i].load(std::memory_order_acquire);
        if (value == key) return int32_t(i);
        if (value == 0) {
            full = false;
            return -1;
        }
    }
    full = true;
    return -1;
}

int32_t HeldNotes::portIndex(int32_t port, bool add, bool& full)
{
    const int32_t found = findPort(port, full);
    if (found >= 0 || !add || full) return found;
    const uint64_t key = kPortUsed | uint32_t(port);
    for (uint32_t i = 0; i < kPorts; ++i) {
        uint64_t value = m_ports[i].load(std::memory_order_acquire);
        // Whoever takes a free entry first owns it; one who lost it to the
        // same id uses it, to another id looks further.
        if (value == 0 && m_ports[i].compare_exchange_strong(value, key, std::memory_order_acq_rel,
                                                             std::memory_order_acquire))
            return int32_t(i);
        if (value == key) return int32_t(i);
    }
    full = true;
    return -1;
}

std::atomic<uint32_t>* HeldNotes::word(const MidiEvent& event, bool add, bool& untracked)
{
    bool full = false;
    const int32_t port = portIndex(event.port, add, full);
    untracked = port < 0 && full;
    if (port < 0) return nullptr;
    return &m_notes[uint32_t(port) * kNotesPerPort + (event.message[0] & 0x0Fu) * 128 + (event.message[1] & 0x7Fu)];
}

const std::atomic<uint32_t>* HeldNotes::word(const MidiEvent& event, bool& untracked) const
{
    bool full = false;
    const int32_t port = findPort(event.port, full);
    untracked = port < 0 && full;
    if (port < 0) return nullptr;
    return &m_notes[uint32_t(port) * kNotesPerPort + (event.message[0] & 0x0Fu) * 128 + (event.message[1] & 0x7Fu)];
}

void HeldNotes::pressQueuing(const MidiEvent& event)
{
    if (!isPress(event)) return;
    bool untracked = false;
    if (std::atomic<uint32_t>* w = word(event, true, untracked)) w->fetch_add(1, std::memory_order_acq_rel);
}

void HeldNotes::pressQueued(const MidiEvent& event, bool pushed)
{
    if (!isPress(event)) return;
    bool untracked = false;
    std::atomic<uint32_t>* w = word(event, false, untracked);
    if (!w) return;
    // Cleared only once the press is on the stack: a release that sees the
    // mark set again was pushed after it (see the header).
    if (pushed) w->fetch_and(~kReleaseQueued, std::memory_order_acq_rel);
    else w->fetch_sub(1, std::memory_order_acq_rel);
}

HeldNotes::Release HeldNotes::releaseQueuing(const MidiEvent& event)
{
    if (!isRelease(event)) return Release::NotNeeded;
    bool untracked = false;
    std::atomic<uint32_t>* w = word(event, false, untracked);
    // A port never seen has had no press queued.
    if (!w) return untracked ? Release::Untracked : Release::NotNeeded;
    uint32_t value = w->load(std::memory_order_acquire);
    for (;;) {
        if ((value & kReleaseQueued) || !(value & (kHeld | kQueuedMask))) return Release::NotNeeded;
        if (w->compare_exchange_weak(value, value | kReleaseQueued, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
            return Release::Needed;
    }
}

void HeldNotes::releaseNotQueued(const MidiEvent& event)
{
    if (!isRelease(event)) return;
    bool untracked = false;
    if (std::atomic<uint32_t>* w = word(event, false, untracked))
        w->fetch_and(~kReleaseQueued, std::memory_order_acq_rel);
}

void HeldNotes::settled(const MidiEvent& event, bool filed)
{
    const bool press = isPress(event);
    if (!press && !isRelease(event)) return;
    bool untracked = false;
    std::atomic<uint32_t>* w = word(event, false, untracked);
    if (!w) return;
    if (!press) {
        if (filed) w->fetch_and(~kHeld, std::memory_order_acq_rel);
        else if (w->load(std::memory_order_relaxed) & kHeld) w->fetch_and(~kReleaseQueued, std::memory_order_acq_rel);
        return;
    }
    // Counted out and marked held in one step: an input thread that sees
    // the count down sees the note held (see the header).
    uint32_t value = w->load(std::memory_order_relaxed);
    for (;;) {
        uint32_t next = value;
        if (next & kQueuedMask) --next;
        if (filed) next |= kHeld;
        if (w->compare_exchange_weak(value, next, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    }
}

bool HeldNotes::holds(const MidiEvent& event) const
{
    if (!isRelease(event)) return false;
    bool untracked = false;
    const std::atomic<uint32_t>* w = word(event, untracked);
    // Only the audio thread changes "held": its own reads need no order.
    return w ? (w->load(std::memory_order_relaxed) & kHeld) != 0 : untracked;
}

uint32_t HeldNotes::queuedPresses(const MidiEvent& event) const
{
    bool untracked = false;
    const std::atomic<uint32_t>* w = word(event, untracked);
    return w ? w->load(std::memory_order_acquire) & kQueuedMask : 0;
}

void HeldNotes::clear()
{
    for (std::atomic<uint64_t>& port : m_ports) port.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kPorts * kNotesPerPort; ++i) m_notes[i].store(0, std::memory_order_relaxed);
}

} // namespace Hcy::AB
