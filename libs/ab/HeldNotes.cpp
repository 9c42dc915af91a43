#include "libs/ab/HeldNotes.h"

namespace Hcy::AB {

uint64_t HeldNotes::keyOf(const MidiEvent& event)
{
    // The port as its 32 bits, then the channel and the note: a note held on
    // one controller is not released by the same note of another.
    return uint64_t(uint32_t(event.port)) | uint64_t(event.message[0] & 0x0F) << 32 |
           uint64_t(event.message[1] & 0x7F) << 36 | kUsed;
}

int32_t HeldNotes::find(uint64_t key) const
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if ((m_slots[i].load(std::memory_order_acquire) & ~kClaimed) == key) return int32_t(i);
    return -1;
}

void HeldNotes::note(const MidiEvent& event)
{
    const bool press = isPress(event);
    if (!press && !isRelease(event)) return;
    const uint64_t key = keyOf(event);
    const int32_t slot = find(key);
    if (!press) {
        // A claim racing with this finds the slot changed and gives up: the
        // note is released either way.
        if (slot >= 0) m_slots[slot].store(0, std::memory_order_release);
        return;
    }
    // Pressed again before its release came: still held, and a release
    // claimed meanwhile still waits in the queue for it.
    if (slot >= 0) return;
    // Only this thread fills free slots, and claims touch only used ones.
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (m_slots[i].load(std::memory_order_relaxed) == 0) {
            m_slots[i].store(key, std::memory_order_release);
            return;
        }
    }
    m_overflow.store(true, std::memory_order_release);
}

bool HeldNotes::holds(const MidiEvent& event) const
{
    if (!isRelease(event)) return false;
    return m_overflow.load(std::memory_order_acquire) || find(keyOf(event)) >= 0;
}

HeldNotes::Claim HeldNotes::claimRelease(const MidiEvent& event)
{
    if (!isRelease(event)) return Claim::NotHeld;
    if (m_overflow.load(std::memory_order_acquire)) return Claim::Granted;
    const uint64_t key = keyOf(event);
    const int32_t slot = find(key);
    if (slot < 0) return Claim::NotHeld;
    uint64_t value = key;
    if (m_slots[slot].compare_exchange_strong(value, key | kClaimed, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
        return Claim::Granted;
    // Claimed already, or let go meanwhile (the slot is free or another
    // note's).
    return value == (key | kClaimed) ? Claim::Waiting : Claim::NotHeld;
}

void HeldNotes::pressQueued(const MidiEvent& event)
{
    if (isPress(event)) dropClaim(keyOf(event));
}

void HeldNotes::unclaimRelease(const MidiEvent& event)
{
    if (isRelease(event)) dropClaim(keyOf(event));
}

void HeldNotes::dropClaim(uint64_t key)
{
    const int32_t slot = find(key);
    if (slot < 0) return;
    uint64_t value = key | kClaimed;
    m_slots[slot].compare_exchange_strong(value, key, std::memory_order_acq_rel, std::memory_order_acquire);
}

void HeldNotes::clear()
{
    for (std::atomic<uint64_t>& slot : m_slots) slot.store(0, std::memory_order_relaxed);
    m_overflow.store(false, std::memory_order_relaxed);
}

} // namespace Hcy::AB
