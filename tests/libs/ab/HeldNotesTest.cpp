// Which releases the engine still waits for, and that each is handed out
// once while it waits.
#include "libs/ab/HeldNotes.h"

#include <gtest/gtest.h>

namespace {

using Hcy::AB::HeldNotes;
using Hcy::AB::MidiEvent;
using Claim = HeldNotes::Claim;

MidiEvent message(int32_t port, uint32_t word)
{
    MidiEvent event;
    event.port = port;
    event.setMessageWord(word);
    return event;
}

TEST(HeldNotes, AHeldNotesReleaseIsClaimedOnceUntilItReachesTheEngine)
{
    HeldNotes held;
    const MidiEvent down = message(3, 0x7F3C91); // channel 2, note 60
    const MidiEvent up = message(3, 0x003C81);
    const MidiEvent upAsNoteOn = message(3, 0x003C91);
    EXPECT_EQ(held.claimRelease(up), Claim::NotHeld);
    held.note(down);
    EXPECT_TRUE(held.holds(up));
    EXPECT_TRUE(held.holds(upAsNoteOn));
    EXPECT_FALSE(held.holds(down));
    EXPECT_EQ(held.claimRelease(up), Claim::Granted);
    EXPECT_EQ(held.claimRelease(upAsNoteOn), Claim::Waiting);
    // A press the engine takes before the claimed release (it was queued
    // first) leaves the claim waiting; one queued after it takes the next
    // release for its own.
    held.note(down);
    EXPECT_EQ(held.claimRelease(up), Claim::Waiting);
    held.pressQueued(up); // a release is no press
    EXPECT_EQ(held.claimRelease(up), Claim::Waiting);
    held.pressQueued(down);
    EXPECT_EQ(held.claimRelease(up), Claim::Granted);
    // A claim given back can be had again.
    held.unclaimRelease(up);
    EXPECT_EQ(held.claimRelease(up), Claim::Granted);
    held.note(upAsNoteOn);
    EXPECT_FALSE(held.holds(up));
    EXPECT_EQ(held.claimRelease(up), Claim::NotHeld);
    // Pressed anew: a new claim.
    held.note(down);
    EXPECT_EQ(held.claimRelease(up), Claim::Granted);
}

TEST(HeldNotes, ANoteIsHeldOnItsOwnPortAndChannelAndOnlyNotesAreHeld)
{
    HeldNotes held;
    held.note(message(1, 0x7F3C90));
    held.note(message(-1, 0x7F4090));
    held.note(message(1, 0x7F07B0)); // a control change holds nothing
    const struct {
        MidiEvent event;
        bool held;
    } cases[] = {
        {message(1, 0x003C80), true},
        {message(2, 0x003C80), false},  // another port
        {message(1, 0x003C81), false},  // another channel
        {message(1, 0x003D80), false},  // another note
        {message(-1, 0x004080), true},  // the default port
        {message(1, 0x0007B0), false},  // a control change releases nothing
        {message(1, 0x7F3C90), false},  // a press is no release
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.messageWord());
        EXPECT_EQ(held.holds(c.event), c.held);
        EXPECT_EQ(held.claimRelease(c.event) == Claim::Granted, c.held);
    }
}

// More notes held than the table has slots: the notes left out cannot be
// told from notes never pressed, so every release counts as held and none
// is lost, until the table is cleared.
TEST(HeldNotes, AFullTableKeepsEveryRelease)
{
    HeldNotes held;
    for (uint32_t n = 0; n <= HeldNotes::kSlots; ++n) held.note(message(int32_t(n / 128), 0x7F0090u | (n % 128) << 8));
    const MidiEvent neverPressed = message(40, 0x000080);
    EXPECT_TRUE(held.holds(neverPressed));
    EXPECT_EQ(held.claimRelease(neverPressed), Claim::Granted);
    EXPECT_EQ(held.claimRelease(neverPressed), Claim::Granted);
    held.clear();
    EXPECT_FALSE(held.holds(neverPressed));
    EXPECT_FALSE(held.holds(message(0, 0x000080)));
}

} // namespace
