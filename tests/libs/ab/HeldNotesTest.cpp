// Which releases the engine may still need, and that each is asked for once
// per press while it waits.
#include "libs/ab/HeldNotes.h"

#include <gtest/gtest.h>

namespace {

using Hcy::AB::HeldNotes;
using Hcy::AB::MidiEvent;
using Release = HeldNotes::Release;

MidiEvent message(int32_t port, uint32_t word)
{
    MidiEvent event;
    event.port = port;
    event.setMessageWord(word);
    return event;
}

// An input thread's press: counted in, pushed (or not), as the interface
// queues it.
void queuePress(HeldNotes& held, const MidiEvent& press, bool pushed = true)
{
    held.pressQueuing(press);
    held.pressQueued(press, pushed);
}

TEST(HeldNotes, AReleaseIsNeededOncePerPressThatMayBeHeard)
{
    HeldNotes held;
    const MidiEvent down = message(3, 0x7F3C91); // channel 2, note 60
    const MidiEvent up = message(3, 0x003C81);
    const MidiEvent upAsNoteOn = message(3, 0x003C91);
    EXPECT_EQ(held.releaseQueuing(up), Release::NotNeeded);

    // The press is on the stack, not yet heard: a block may still file it,
    // so its release is needed already, however a pause is judged.
    queuePress(held, down);
    EXPECT_EQ(held.queuedPresses(down), 1u);
    EXPECT_FALSE(held.holds(up));
    EXPECT_EQ(held.releaseQueuing(up), Release::Needed);
    EXPECT_EQ(held.releaseQueuing(upAsNoteOn), Release::NotNeeded);
    // Heard: still the one release waits for it.
    held.settled(down, true);
    EXPECT_EQ(held.queuedPresses(down), 0u);
    EXPECT_TRUE(held.holds(up));
    EXPECT_TRUE(held.holds(upAsNoteOn));
    EXPECT_FALSE(held.holds(down));
    EXPECT_EQ(held.releaseQueuing(up), Release::NotNeeded);

    // A press queued behind it takes the next release for its own; one
    // that found no room does not.
    queuePress(held, down, false);
    EXPECT_EQ(held.queuedPresses(down), 0u);
    EXPECT_EQ(held.releaseQueuing(up), Release::NotNeeded);
    queuePress(held, down);
    EXPECT_EQ(held.releaseQueuing(up), Release::Needed);
    // One that found no node after all is asked for again.
    held.releaseNotQueued(up);
    EXPECT_EQ(held.releaseQueuing(up), Release::Needed);

    // The block files the first release, drops the second press as stale
    // and files the second release: nothing held, nothing on its way.
    held.settled(up, true);
    EXPECT_FALSE(held.holds(up));
    held.settled(down, false);
    held.settled(up, true);
    EXPECT_EQ(held.queuedPresses(down), 0u);
    EXPECT_EQ(held.releaseQueuing(up), Release::NotNeeded);
    // Pressed anew, and heard: needed anew.
    queuePress(held, down);
    held.settled(down, true);
    EXPECT_EQ(held.releaseQueuing(upAsNoteOn), Release::Needed);
    // A release of the held note that the block had to drop after all (no
    // room to wait) makes the next one needed.
    held.settled(upAsNoteOn, false);
    EXPECT_TRUE(held.holds(up));
    EXPECT_EQ(held.releaseQueuing(up), Release::Needed);
}

TEST(HeldNotes, ANoteIsHeldOnItsOwnPortAndChannelAndOnlyNotesAreHeld)
{
    HeldNotes held;
    for (const MidiEvent& press : {message(1, 0x7F3C90), message(-1, 0x7F4090)}) {
        queuePress(held, press);
        held.settled(press, true);
    }
    const MidiEvent control = message(1, 0x7F07B0); // a control change holds nothing
    queuePress(held, control);
    held.settled(control, true);
    const struct {
        MidiEvent event;
        bool held;
    } cases[] = {
        {message(1, 0x003C80), true},
        {message(2, 0x003C80), false}, // another port
        {message(1, 0x003C81), false}, // another channel
        {message(1, 0x003D80), false}, // another note
        {message(-1, 0x004080), true}, // the default port
        {message(1, 0x0007B0), false}, // a control change releases nothing
        {message(1, 0x7F3C90), false}, // a press is no release
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.messageWord());
        EXPECT_EQ(held.holds(c.event), c.held);
        EXPECT_EQ(held.releaseQueuing(c.event), c.held ? Release::Needed : Release::NotNeeded);
    }
    EXPECT_EQ(held.queuedPresses(control), 0u);
}

// More port ids than the table tracks: a note of another port cannot be
// judged, so its releases all count as held and are kept, until the table
// is cleared; the tracked ports are judged as before.
TEST(HeldNotes, AnUntrackedPortKeepsEveryRelease)
{
    HeldNotes held;
    for (int32_t port = 0; port < int32_t(HeldNotes::kPorts); ++port) queuePress(held, message(port, 0x7F0090));
    const MidiEvent beyond = message(int32_t(HeldNotes::kPorts), 0x000080);
    queuePress(held, message(beyond.port, 0x7F0090));
    EXPECT_TRUE(held.holds(beyond));
    EXPECT_EQ(held.releaseQueuing(beyond), Release::Untracked);
    EXPECT_EQ(held.releaseQueuing(beyond), Release::Untracked);
    EXPECT_EQ(held.releaseQueuing(message(0, 0x000080)), Release::Needed);
    EXPECT_EQ(held.releaseQueuing(message(0, 0x000180)), Release::NotNeeded);
    held.clear();
    EXPECT_FALSE(held.holds(beyond));
    EXPECT_EQ(held.releaseQueuing(beyond), Release::NotNeeded);
    EXPECT_EQ(held.releaseQueuing(message(0, 0x000080)), Release::NotNeeded);
}

} // namespace
