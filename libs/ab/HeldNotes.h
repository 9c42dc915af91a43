#pragma once
// Which releases of controller notes the engine may still need, told to the
// MIDI input threads without locks while the audio thread files. Input that
// comes while no block takes it is thrown away, but never a release that a
// press the engine heard, or may still hear, waits for: the button would
// stay held. And a button hammered while nothing takes input must queue its
// release once, not once per stroke, or it would take the room the other
// buttons' releases need.
//
// One atomic word per port, channel and note holds three things:
//   queued presses  presses counted in before they went on the incoming
//                   stack and not yet settled by the audio thread (filed,
//                   or dropped); a press carried over to a later block
//                   stays counted until it is settled;
//   held            the engine was given a press and no release since;
//   release queued  a release was queued as needed since the last press
//                   went on the stack.
// The input threads count a press in before pushing it (counted out again
// when the push fails) and clear "release queued" after pushing it. A
// release is needed when "release queued" is clear and the note is held or
// has presses queued; one atomic step finds that and sets "release queued",
// and only then is the release pushed, onto nodes kept for such releases.
// Every other release (no press on its way, nothing held, or a needed one
// queued since the last press) changes nothing the engine will hold.
//
// Why no button stays held. Take the last press P of a note on the stack
// that the engine files, with no release filed after it, and the input
// thread that queued it: its user let go, so after pushing P and clearing
// "release queued" that thread read the word for its release R. R is
// pushed (after P: one thread's pushes keep their order on the stack) unless
// the word said one of two things:
//  - no press queued and not held. P was counted in before that read by
//    the same thread, so the read sees the word at or after the count-in
//    (coherence); a count of 0 there means every press counted in before
//    was counted out before, P too. The audio thread counts a press out in
//    the same atomic step that marks it held, so P was filed and a release
//    filed after it cleared "held" again: not the P we took.
//  - "release queued", set by some release R' after P's thread cleared it.
//    Every change of the word is a read-modify-write (acq_rel), so the
//    setting reads from the clearing's release sequence and synchronises
//    with it: P's push, sequenced before the clearing, happens before R''s
//    push, sequenced after the setting. R' lies after P on the stack (the
//    stack's pushes are compare-exchanges on one head), and the engine,
//    holding the note, files it: again not the P we took.
// Both rest on three things: a needed release always finds a node (the
// stack keeps room for as many as can wait, below); one note's events are
// stamped in the order they are queued, so a later block never takes a
// release before a press queued ahead of it (true of one input, whose
// reader stamps as it reads); and the audio thread settles one note's
// events in stack order and never loses a release of a held note (one that
// finds no list node waits on the carry-over stack; one it must drop all
// the same clears "release queued", so the next is needed again).
//
// How many needed releases can wait: per note, one more than the presses
// of that note pushed after the first of them (each clearing of "release
// queued" follows a pushed press), plus one per input thread caught between
// its push and its clearing. So the presses on the stack (never more than
// its general room) and the notes held or pending bound them.
//
// Ports: the first kPorts distinct port ids seen since clear() are tracked.
// A note of another port is not judged: it counts as held whenever the
// audio thread asks (no release of it is dropped as stale), and its
// releases are queued while the stack's general room lasts, without the
// guarantee above.
//
// A fixed table of atomics, allocated once: nothing here allocates, locks
// or waits.

#include <atomic>
#include <cstdint>
#include <memory>

#include "libs/ab/MidiEvent.h"

namespace Hcy::AB {

class HeldNotes {
public:
    static constexpr uint32_t kPorts = 32;

    HeldNotes();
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

    // ---- MIDI input threads -------------------------------------------------
    // A press about to go on the incoming stack: counted in first, so that
    // the audio thread cannot count it out before.
    void pressQueuing(const MidiEvent& event);
    // The same press after its push: pushed, the next release is its own;
    // not pushed, it is counted out again.
    void pressQueued(const MidiEvent& event, bool pushed);
    enum class Release {
        Needed,    // marked: queue it on the nodes kept for such releases
        NotNeeded, // the engine holds nothing it would let go of
        Untracked, // a port beyond the tracked ones: keep it, unjudged
    };
    // Judges a release about to be queued. Not a release: NotNeeded.
    Release releaseQueuing(const MidiEvent& event);
    // A needed release that found no node after all: the next is needed.
    void releaseNotQueued(const MidiEvent& event);

    // ---- audio thread ------------------------------------------------------
    // An event taken from the stacks is settled: filed into the block (the
    // engine heard it) or dropped. A press is counted out (and held when
    // filed); a filed release lets its note go; a release of a held note
    // dropped all the same makes the next one needed. Not for an event
    // carried over to a later block.
    void settled(const MidiEvent& event, bool filed);
    // Whether the event is a release of a held note (or of an untracked
    // port).
    bool holds(const MidiEvent& event) const;

    // Forgets every note and port. Not concurrent with other use.
    void clear();

    // Tests: the count of presses of the event's note on their way.
    uint32_t queuedPresses(const MidiEvent& event) const;

private:
    static constexpr uint32_t kNotesPerPort = 16 * 128;
    static constexpr uint32_t kQueuedMask = 0xFFFF;
    static constexpr uint32_t kHeld = 1u << 16;
    static constexpr uint32_t kReleaseQueued = 1u << 17;
    static constexpr uint64_t kPortUsed = uint64_t(1) << 32;

    // The note's word; null for an untracked port, or (without `add`) for
    // a port not seen yet. `untracked` tells the two apart.
    std::atomic<uint32_t>* word(const MidiEvent& event, bool add, bool& untracked);
    const std::atomic<uint32_t>* word(const MidiEvent& event, bool& untracked) const;
    int32_t portIndex(int32_t port, bool add, bool& full);
    int32_t findPort(int32_t port, bool& full) const;

    // Port ids in the order first seen (kPortUsed | the id), never removed
    // before clear(): one id has one index, whoever adds it.
    std::atomic<uint64_t> m_ports[kPorts];
    std::unique_ptr<std::atomic<uint32_t>[]> m_notes;
};

} // namespace Hcy::AB
