/*
 * Exercises a live deck without a track player, first by its controls alone and then wired into a
 * mixer graph, and checks how a media reference holds a collection record. The control tests
 * compare the deck before and after registration, since a control value can be read only once the
 * deck is attached to a control set. The graph test renders block by block, so the order of
 * attaching, sorting, setting the format and processing matters. The reference tests watch the
 * record's count, down to a record whose count is 0.
 */
#include "Base/Audio/Mixer/Decks/DeckBase.h"

#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <gtest/gtest.h>

namespace DeckBaseTests {

using namespace DecksTest;

TEST(DeckBase, RegistrationNeedsAControlSetAndUnattachedDecksReadNothingAndIgnoreWrites)
{
    Controls controls;
    LiveDeck deck(u"Channel A", nullptr, nullptr);
    EXPECT_EQ(deck.path(), "Channel A::Live Deck");
    EXPECT_FALSE(deck.registerControls(nullptr));
    EXPECT_EQ(deck.manager(), nullptr);
    // Unattached: nothing to read, a write changes nothing.
    EXPECT_FALSE(deck.setControlValue(kDeckBaseBpm, F(99.0f)));
    EXPECT_FALSE(deck.controlValue(kDeckBaseBpm).has_value());
    deck.setReportedValue(124.0);
    // The reported value is kept in the deck itself, so it reads back although the BPM control
    // still has no value.
    EXPECT_DOUBLE_EQ(deck.getReportedValue(), 124.0);
    EXPECT_FALSE(deck.controlValue(kDeckBaseBpm).has_value());

    EXPECT_TRUE(deck.registerControls(&controls.manager));
    EXPECT_EQ(deck.manager(), &controls.manager);
    EXPECT_FALSE(deck.flagged());
    EXPECT_FALSE(deck.isLoopOffGrid());
    // The deck's transport runs on the constant control until the channel
    // gives it another.
    EXPECT_EQ(deck.transportControl(), &deck.constantControl());
    EXPECT_DOUBLE_EQ(deck.getControlSpeed(), 1.0);
}

TEST(DeckBase, BpmFollowsEveryReportedValue)
{
    Controls controls;
    LiveDeck deck(u"Channel B", nullptr, nullptr);
    ASSERT_TRUE(deck.registerControls(&controls.manager));
    deck.connect(kDeckBaseBpm, 0);
    for (double bpm : {120.0, 87.5, 174.0, 0.0, 300.0}) {
        deck.setReportedValue(bpm);
        EXPECT_FLOAT_EQ(valueOf(deck, kDeckBaseBpm).payload.f, float(bpm)) << bpm;
    }
}

TEST(LiveDeck, RefusesEveryLoadAndHasNoContent)
{
    Collection collection;
    LiveDeck deck(u"Channel C", nullptr, nullptr);
    const MediaReference reference(collection.track);
    // The reference holds a real record, so the refusals below come from the deck and not from an
    // empty argument.
    EXPECT_FALSE(reference.isEmpty());
    EXPECT_FALSE(deck.canLoad(reference));
    EXPECT_FALSE(deck.load(reference, nullptr));
    EXPECT_FALSE(deck.hasContent());
    deck.unload(nullptr);
    deck.setSyncEnabled(true);
    deck.setStarted(true);
    deck.refresh(20);
    EXPECT_FALSE(deck.hasContent());
}

TEST(LiveDeck, WiredInputIsSilentUntilActiveAndNeverRewired)
{
    AudioMixer mixer;
    MixerTest::Stream input(0.25f, u"Audio In 1");
    BufferedMixerStream channel(u"Channel A");
    LiveDeck deck(u"Channel A", nullptr, nullptr);

    // With either end missing the attach is refused as a whole: the channel's input count stays 0,
    // so no half-made wiring remains.
    EXPECT_FALSE(deck.attachToGraph(mixer, {nullptr, &channel, nullptr}));
    EXPECT_FALSE(deck.attachToGraph(mixer, {&input, nullptr, nullptr}));
    EXPECT_EQ(channel.inputCount(), 0u);
    ASSERT_TRUE(deck.attachToGraph(mixer, {&input, &channel, nullptr}));
    ASSERT_TRUE(mixer.sort());
    mixer.setFormat(44100, 128);
    // Taken after wiring and compared at the end: switching the deck on and off must change the
    // level without adding or removing an edge.
    const uint32_t edges = channel.inputCount();

    // Renders one block and reads its last frame, 127 of 0 to 127, where a ramp inside the block
    // has got furthest.
    auto level = [&] {
        mixer.process(120.0f, 0.0f);
        return channel.getOutputBuffer().left()[127];
    };
    for (int b = 0; b < 4; ++b) EXPECT_EQ(level(), 0.0f) << "inactive block " << b;

    deck.setActive(true);
    // The edge rises from silence: whole from the next block on.
    level();
    EXPECT_FLOAT_EQ(level(), 0.25f);
    EXPECT_FLOAT_EQ(level(), 0.25f);

    deck.setActive(false);
    // This block may still be fading out, so its level is dropped; the next one must be exactly 0.
    level();
    EXPECT_EQ(level(), 0.0f);
    EXPECT_EQ(channel.inputCount(), edges);
    EXPECT_TRUE(mixer.isOrderValid());
}

TEST(MediaReference, HoldsOnlyALiveRecordAndReleasesItOnce)
{
    Collection collection;
    // Measured first, so the checks are relative and hold however many references the collection
    // keeps itself.
    const int32_t before = collection.track->getRefCount();
    {
        const MediaReference reference(collection.track);
        EXPECT_EQ(reference.record().get(), collection.track.get());
        // The reference's own, while the argument's went with the call.
        EXPECT_EQ(collection.track->getRefCount(), before + 1);
    }
    EXPECT_EQ(collection.track->getRefCount(), before);

    const MediaReference none{SmartPtr<ContentEntry>()};
    EXPECT_TRUE(none.isEmpty());
}

TEST(MediaReference, ARecordBeingDestroyedLeavesItEmpty)
{
    // A count of 0: queued for deletion (or never handed out). No
    // reference can be taken; the track deck then refuses the load.
    ContentEntry* dying = createContentEntry(nullptr, ContentEntryTypeTrack, nullptr, Hcy::GP::FileName());
    ASSERT_NE(dying, nullptr);
    const MediaReference reference{SmartPtr<ContentEntry>(dying)};
    EXPECT_TRUE(reference.isEmpty());
    EXPECT_EQ(dying->getRefCount(), 0);
    TrackDeck deck(u"Channel A", nullptr, nullptr, fakePlayers());
    EXPECT_FALSE(deck.canLoad(reference));
    // The empty reference took no count, so the record still belongs to this test, which has to
    // delete it.
    delete dying;
}

} // namespace DeckBaseTests
