#pragma once
// The notes a controller holds down as far as the engine knows: each note
// whose press (a note-on with a velocity) the engine was given and whose
// release (a note-off, or a note-on of velocity 0) it was not given yet, per
// port and channel. Input that is thrown away (it came while no block ran)
// must never take a release whose press the engine heard: the button would
// stay held. This table says which releases those are, and hands each one
// out once while it waits, so that a button hammered while nothing takes
// input queues its release once, not once per stroke. A claim is given
// back only by the release itself reaching the engine (or unclaimRelease):
// whoever keeps a claimed release must deliver it.
//
// A fixed table of atomic slots: nothing here allocates, locks or waits.
// One writer (the audio thread) presses and releases; any thread asks and
// claims. When more notes are held than the table has slots, the ones left
// out cannot be told from notes never pressed: from then on (until clear)
// every release counts as held, which keeps every release, never loses one.

#include <atomic>
#include <cstdint>

#include "libs/ab/MidiEvent.h"

namespace Hcy::AB {

class HeldNotes {
public:
    static constexpr uint32_t kSlots = 128;

    HeldNotes() { clear(); }
    HeldNotes(const HeldNotes&) = delete;
    HeldNotes& operator=(const HeldNotes&) = delete;

    static bool isPress(const MidiEvent& event)
    {
        return (event.message[0] & 0xF0) == 0x90 && event.message[2] != 0;
    }
    static bool isRelease(const MidiEvent& event)
    {
        const uint8_t type = event.message[0] & 0xF0;
        return type == 0x80 || (type == 0x90 && event.message[2] == 0);
    }

    // The engine was given the event: a press holds its note, a release lets
    // it go; other messages change nothing. Audio thread only.
    void note(const MidiEvent& event);
    // Whether the event is a release of a held note. Any thread.
    bool holds(const MidiEvent& event) const;
    enum class Claim {
        Granted, // the first claim of a held note's release: keep it
        Waiting, // the note's release was claimed already and still waits
        NotHeld, // not a release, or its note is not held
    };
    // Claims the release of a held note for the caller. Any thread.
    Claim claimRelease(const MidiEvent& event);
    // Gives a claim back when the claimed release could not be queued after
    // all, so that the next one can be. Any thread.
    void unclaimRelease(const MidiEvent& event);
    // A press queued behind its note's claimed release: the next release
    // belongs to that press and is claimed anew. Any thread.
    void pressQueued(const MidiEvent& event);
    // Forgets every note. Not concurrent with other use.
    void clear();

private:
    static uint64_t keyOf(const MidiEvent& event);
    int32_t find(uint64_t key) const;
    void dropClaim(uint64_t key);

    // 0 for a free slot; otherwise the key (port, channel and note, with
    // kUsed), and kClaimed once the release was claimed.
    static constexpr uint64_t kUsed = uint64_t(1) << 62;
    static constexpr uint64_t kClaimed = uint64_t(1) << 63;
    std::atomic<uint64_t> m_slots[kSlots];
    std::atomic<bool> m_overflow{false};
};

} // namespace Hcy::AB
