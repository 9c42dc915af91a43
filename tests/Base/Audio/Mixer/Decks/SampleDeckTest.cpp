// The sample deck: its slots and names, its tempo, switching it on and off,
// the slot a load goes into, its deck cue kept in step with the slots', the
// loop indicator, the controller's adaptive buttons, and the three edges
// each slot is heard through.
#include "Base/Audio/Mixer/Decks/SampleDeck.h"

#include <gtest/gtest.h>

#include "Base/Audio/Mixer/Graph.h"
#include "tests/Base/Audio/Mixer/Decks/SampleDeckRig.h"

namespace SampleDeckTests {

using namespace SampleDeckTest;

TEST(SampleDeck, FourNamedSlotsFollowTheDeckWhoseTempoIs120)
{
    SampleDeckRig rig(SampleDeck::kSlots, false);
    SampleDeck& deck = *rig.deck;
    EXPECT_EQ(deck.name(), u"Sample Deck");
    EXPECT_EQ(deck.path(), "Channel A::Sample Deck");
    ASSERT_EQ(deck.slotCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        SamplePlayer& s = rig.slot(i);
        EXPECT_EQ(s.Controllable::name(), u"Sample Slot " + Hcy::GP::W(std::to_string(i)));
        EXPECT_EQ(s.index(), i);
        EXPECT_EQ(s.master(), static_cast<SyncUnit*>(static_cast<Transport*>(&deck)));
        EXPECT_EQ(s.parent(), static_cast<Controllable*>(&deck));
        EXPECT_EQ(deck.findSlot(&s), deck.getSlot(i));
        EXPECT_EQ(s.slotState(), SamplePlayer::Empty);
        // Silent while the channel shows another deck.
        EXPECT_FALSE(s.isProcessEnabled());
    }
    EXPECT_FALSE(deck.getSlot(-1));
    EXPECT_FALSE(deck.getSlot(4));
    EXPECT_FALSE(deck.findSlot(&deck));
    EXPECT_FALSE(deck.findSlot(nullptr));
    // "BPM" after registration.
    EXPECT_DOUBLE_EQ(deck.getReportedValue(), 120.0);
    EXPECT_FLOAT_EQ(float(valueOf(deck, kDeckBaseBpm).toDouble()), 120.0f);
    EXPECT_FALSE(deck.hasContent());
}

// Shown, the deck plays ("Deck Play" 1, its slots render, "Beat Sync" on);
// switched away, every slot is emptied and "Deck Play" goes to 0.
TEST(SampleDeck, SwitchingOnPlaysTheDeckAndSwitchingOffEmptiesEverySlot)
{
    SampleDeckRig rig;
    SampleDeck& deck = *rig.deck;
    EXPECT_TRUE(valueOf(deck, kDeckPlay).equalsInt(1));
    EXPECT_TRUE(valueOf(deck, kDeckTempoSyncSlave).equalsInt(1));
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(rig.slot(i).isProcessEnabled()) << i;
    ASSERT_TRUE(rig.load(rig.stored(1.0)));
    ASSERT_TRUE(SampleSlotTest::loadRamp(rig.slot(2), 9, 0.0, 500.0));
    EXPECT_TRUE(deck.hasContent());

    // Without a load thread (no mixer) the slots are emptied at once.
    rig.channel.setDeckType(MixerDeckChannel::TrackDeckType);
    EXPECT_TRUE(valueOf(deck, kDeckPlay).equalsInt(0));
    EXPECT_TRUE(valueOf(deck, kDeckTempoSyncSlave).equalsInt(0));
    EXPECT_FALSE(deck.hasContent());
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.slot(i).hasContent()) << i;
        EXPECT_FALSE(rig.slot(i).isProcessEnabled()) << i;
    }
}

// Without a key a load takes the first empty slot, and fails on a full
// deck; with a key it goes into that slot or fails.
TEST(SampleDeck, AKeylessLoadTakesTheFirstEmptySlotAndAKeyedOneItsSlot)
{
    SampleDeckRig rig;
    SmartPtr<ContentEntryTrack> a = rig.stored(1.0);
    SmartPtr<ContentEntryTrack> b = rig.stored(0.5);
    ASSERT_TRUE(rig.load(a, 2));
    EXPECT_EQ(rig.slot(2).sourceKey(), a->getLocationId());
    ASSERT_TRUE(rig.load(b));
    EXPECT_EQ(rig.slot(0).sourceKey(), b->getLocationId());
    ASSERT_TRUE(rig.load(b));
    EXPECT_EQ(rig.slot(1).sourceKey(), b->getLocationId());
    ASSERT_TRUE(rig.load(a));
    EXPECT_EQ(rig.slot(3).sourceKey(), a->getLocationId());
    // Full: nothing changes.
    EXPECT_FALSE(rig.load(b));
    const uint32_t keys[4] = {b->getLocationId(), b->getLocationId(), a->getLocationId(), a->getLocationId()};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.slot(i).sourceKey(), keys[i]) << i;
    // A keyed load replaces that slot's sample.
    ASSERT_TRUE(rig.load(b, 3));
    EXPECT_EQ(rig.slot(3).sourceKey(), b->getLocationId());
    // A key that is no slot of this deck, and an empty reference.
    EXPECT_FALSE(rig.deck->load(MediaReference(SmartPtr<ContentEntry>(a.get())), rig.deck.get()));
    EXPECT_FALSE(rig.deck->load(MediaReference(), nullptr));
    // Unloads: one slot by its key, then all.
    rig.deck->unload(&rig.slot(1));
    EXPECT_FALSE(rig.slot(1).hasContent());
    EXPECT_TRUE(rig.slot(0).hasContent());
    rig.deck->unload(nullptr);
    EXPECT_FALSE(rig.deck->hasContent());
}

// The deck reports running only while a slot plays.
TEST(SampleDeck, RunsOnlyWhileASlotPlays)
{
    SampleDeckRig rig;
    ASSERT_TRUE(SampleSlotTest::loadRamp(rig.slot(1), 4, 0.0, 1000.0));
    rig.run(2);
    EXPECT_FALSE(rig.deck->getControlFlag());
    EXPECT_FALSE(rig.channel.getControlFlag());
    rig.set(1, kDeckPlay, I(1));
    rig.run(2);
    EXPECT_EQ(rig.slot(1).slotState(), SamplePlayer::Playing);
    EXPECT_TRUE(rig.deck->getControlFlag());
    EXPECT_TRUE(rig.channel.getControlFlag());
    EXPECT_TRUE(valueOf(rig.channel, kDeckRunning).equalsInt(1));
    rig.set(1, kDeckPlay, I(0));
    rig.run(2);
    EXPECT_EQ(rig.slot(1).slotState(), SamplePlayer::Loaded);
    EXPECT_FALSE(rig.deck->getControlFlag());
}

// The deck's cue: on with no slot cued cues all four, on with one cued
// leaves the others; all four cued, the slots' own monitor edges go quiet
// (the channel's cue send carries them), and un-cueing one brings the
// edges of the three still cued back. The deck's cue follows the slots'.
TEST(SampleDeck, TheDeckCueCuesAllFourOnlyWhenNoneIsCuedAndAllFourCuedGoThroughTheChannel)
{
    SampleDeckRig rig;
    SampleDeck& deck = *rig.deck;
    auto cued = [&](int32_t i) { return rig.value(i, kMixerCue).equalsInt(1); };
    auto monitor = [&](int32_t i) { return rig.slot(i).monitorGain(); };

    rig.set(2, kMixerCue, I(1));
    EXPECT_TRUE(valueOf(deck, kMixerCue).equalsInt(1)); // a slot cued: the deck shows it
    deck.setControlValue(kMixerCue, I(1));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(cued(i), i == 2) << i;
    EXPECT_FLOAT_EQ(monitor(2), 1.0f);
    EXPECT_FLOAT_EQ(monitor(0), 0.0f);
    EXPECT_FLOAT_EQ(rig.channel.cueSendGain(), 0.0f);

    // None cued: the deck's cue cues all four.
    rig.set(2, kMixerCue, I(0));
    EXPECT_TRUE(valueOf(deck, kMixerCue).equalsInt(0));
    deck.setControlValue(kMixerCue, I(1));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(cued(i)) << i;
        EXPECT_FLOAT_EQ(monitor(i), 0.0f) << i;
    }
    EXPECT_TRUE(deck.everySlotCued());
    EXPECT_FLOAT_EQ(rig.channel.cueSendGain(), 1.0f);

    // One un-cued: the three still cued are heard on their own edges.
    rig.set(0, kMixerCue, I(0));
    EXPECT_FLOAT_EQ(monitor(0), 0.0f);
    for (int32_t i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(monitor(i), 1.0f) << i;
    EXPECT_FLOAT_EQ(rig.channel.cueSendGain(), 0.0f);
    EXPECT_TRUE(valueOf(deck, kMixerCue).equalsInt(1)); // some still cued

    // The deck's cue off: only a deck with every slot cued un-cues them.
    deck.setControlValue(kMixerCue, I(0));
    rig.pass();
    for (int32_t i = 1; i < 4; ++i) EXPECT_TRUE(cued(i)) << i;
    rig.set(0, kMixerCue, I(1));
    deck.setControlValue(kMixerCue, I(0));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(cued(i)) << i;
    EXPECT_TRUE(valueOf(deck, kMixerCue).equalsInt(0));
}

// The deck's "Slot Play Mode" goes to all four slots; the deck's "BPM"
// and other controls it hands on reach every slot that has them.
TEST(SampleDeck, ItsPlayModeAndForwardedControlsReachEverySlot)
{
    SampleDeckRig rig;
    rig.deck->setControlValue(kSampleSlotPlayMode, I(1));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(rig.value(i, kSampleSlotPlayMode).equalsInt(1)) << i;
        EXPECT_TRUE(rig.slot(i).playsAsLoop()) << i;
    }
    rig.deck->setControlValue(kSampleSlotPlayMode, I(0));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(rig.slot(i).playsAsLoop()) << i;
    rig.deck->setControlValue(kDeckTimeStretchOn, I(1));
    rig.pass();
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(rig.slot(i).isKeyLock()) << i;
}

// "Is In Active Loop" of the deck: any slot's.
TEST(SampleDeck, IsInActiveLoopIsTheSlotsOr)
{
    SampleDeckRig rig;
    SampleDeck& deck = *rig.deck;
    rig.slot(3).setControlValue(kDeckIsInActiveLoop, I(1));
    EXPECT_TRUE(valueOf(deck, kDeckIsInActiveLoop).toBool());
    rig.slot(1).setControlValue(kDeckIsInActiveLoop, I(1));
    rig.slot(3).setControlValue(kDeckIsInActiveLoop, I(0));
    EXPECT_TRUE(valueOf(deck, kDeckIsInActiveLoop).toBool());
    rig.slot(1).setControlValue(kDeckIsInActiveLoop, I(0));
    EXPECT_FALSE(valueOf(deck, kDeckIsInActiveLoop).toBool());
    // A looping slot shows it through its own value.
    ASSERT_TRUE(SampleSlotTest::loadRamp(rig.slot(0), 1, 0.0, 1000.0));
    rig.set(0, kSampleSlotPlayMode, I(1));
    rig.run(2);
    EXPECT_TRUE(valueOf(deck, kDeckIsInActiveLoop).toBool());
}

// The adaptive buttons, on a deck of four: primary 0..3 "Play Primary" of
// that slot, 4 and up "Retrigger Play" of n & 3; secondary 0..3 "Play
// Secondary", 4 and up nothing. Read through what each asks of an empty
// slot (the mixer deck's commands) and of a playing one.
TEST(SampleDeck, AdaptiveButtonsPlayTheirSlotsOnlyOnADeckOfFour)
{
    struct Case {
        bool primary;
        int32_t index;
        int32_t slot;       // -1: none
        int32_t command;    // what the empty slot asks for
    };
    const Case cases[] = {
        {true, 0, 0, kSampleSlotLoadFromDefaultDeck}, {true, 3, 3, kSampleSlotLoadFromDefaultDeck},
        {true, 5, 1, kSampleSlotLoadFromDefaultDeck}, {true, 7, 3, kSampleSlotLoadFromDefaultDeck},
        {false, 1, 1, kDeckLoadFromList},             {false, 3, 3, kDeckLoadFromList},
        {false, 4, -1, kDeckLoadFromList},            {false, 6, -1, kDeckLoadFromList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.primary ? "primary " : "secondary ") << c.index);
        SampleDeckRig rig;
        MappedControlValue& button = *rig.deck->findValue(kUnifiedAdaptivePrimary1);
        button.setValue(I(1), false, false);
        rig.deck->adaptiveButton(c.primary, c.index, button);
        rig.pass();
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rig.asked(i, c.command), i == c.slot ? 1 : 0) << i;
            // Nothing else asked of the mixer deck.
            for (int32_t id : kMixerCommands) {
                if (id != c.command) {
                    EXPECT_EQ(rig.asked(i, id), 0) << i << " " << id;
                }
            }
        }
    }
    // A button above 3 on the primary row is "Retrigger Play": it retriggers
    // a loaded slot (and unmutes it).
    {
        SampleDeckRig rig;
        ASSERT_TRUE(SampleSlotTest::loadRamp(rig.slot(2), 1, 0.0, 500.0));
        rig.set(2, kMixerMute, I(1));
        MappedControlValue& button = *rig.deck->findValue(kUnifiedAdaptivePrimary1);
        button.setValue(I(1), false, false);
        rig.deck->adaptiveButton(true, 6, button);
        rig.pass();
        EXPECT_TRUE(rig.value(2, kSampleSlotRetrigger).equalsInt(1));
        EXPECT_TRUE(rig.value(2, kMixerMute).equalsInt(0));
        EXPECT_TRUE(rig.slot(2).isTransportRunning());
    }
    // A deck of three slots: no button does anything.
    SampleDeckRig three(3);
    MappedControlValue& button = *three.deck->findValue(kUnifiedAdaptivePrimary1);
    button.setValue(I(1), false, false);
    for (int32_t index : {0, 1, 2, 5}) {
        three.deck->adaptiveButton(true, index, button);
        three.deck->adaptiveButton(false, index, button);
    }
    three.pass();
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t id : kMixerCommands) EXPECT_EQ(three.asked(i, id), 0) << i << " " << id;
}

// The three edges of every slot and their gains: the effect send with the
// volume while "FX Enable" is on, the channel directly while it is off,
// both silent while muted; the cue bus while the slot alone is cued.
TEST(SampleDeck, EachSlotIsHeardThroughTheEffectSendTheChannelAndTheCueBusByItsSwitches)
{
    SampleDeckRig rig;
    Graph<MixerStream> graph;
    BufferedMixerStream cueBus(u"Cue");
    BufferedMixerStream liveInput(u"Input");
    ASSERT_TRUE(rig.channel.attachToGraph(graph, DeckNodeInfo{&liveInput, nullptr, &cueBus}));
    MixerStream& send = rig.channel.fxStream();
    for (int32_t i = 0; i < 4; ++i) {
        SamplePlayer& s = rig.slot(i);
        ASSERT_TRUE(send.findInput(&s)) << i;
        ASSERT_TRUE(rig.channel.findInput(&s)) << i;
        ASSERT_TRUE(cueBus.findInput(&s)) << i;
    }
    SamplePlayer& s = rig.slot(1);
    auto gains = [&] {
        return std::array<float, 3>{send.findInput(&s)->gain(), rig.channel.findInput(&s)->gain(),
                                    cueBus.findInput(&s)->gain()};
    };
    struct Case {
        int32_t fxEnable;
        int32_t mute;
        float volume;
        int32_t cue;
        std::array<float, 3> expected; // send, direct, monitor
    };
    const Case cases[] = {
        {1, 0, 1.0f, 0, {1.0f, 0.0f, 0.0f}},  {1, 0, 0.5f, 0, {0.5f, 0.0f, 0.0f}},
        {0, 0, 0.5f, 0, {0.0f, 0.5f, 0.0f}},  {0, 1, 0.5f, 0, {0.0f, 0.0f, 0.0f}},
        {1, 1, 0.8f, 1, {0.0f, 0.0f, 1.0f}},  {0, 0, 0.25f, 1, {0.0f, 0.25f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fxEnable << c.mute << c.volume << c.cue);
        rig.slot(1).setControlValue(kSampleSlotFxEnable, I(c.fxEnable));
        rig.slot(1).setControlValue(kMixerMute, I(c.mute));
        rig.slot(1).setControlValue(kMixerVolume, ControlValue::fromFloat(c.volume));
        rig.slot(1).setControlValue(kMixerCue, I(c.cue));
        rig.pass();
        EXPECT_EQ(gains(), c.expected);
    }
    // Audible: not muted and above 2^-23.
    rig.set(1, kMixerMute, I(0));
    rig.set(1, kMixerVolume, ControlValue::fromFloat(1.2e-7f));
    EXPECT_TRUE(s.isAudible());
    rig.set(1, kMixerVolume, ControlValue::fromFloat(1.1e-7f));
    EXPECT_FALSE(s.isAudible());
    rig.set(1, kMixerVolume, ControlValue::fromFloat(1.0f));
    rig.set(1, kMixerMute, I(1));
    EXPECT_FALSE(s.isAudible());
}

} // namespace SampleDeckTests
