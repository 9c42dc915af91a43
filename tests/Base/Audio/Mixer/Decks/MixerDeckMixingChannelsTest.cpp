// The mixer deck's mixing handlers on real deck channels: deck flavour and
// direct thru on a loaded, playing track deck (stopped and muted at once,
// unloaded by the load thread), the channel EQ and filter knobs, and the
// deck-kind handlers fired from an armed audio thread.
#include "Base/Audio/Mixer/MixerDeck.h"

#include <gtest/gtest.h>

#include <thread>

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentEntry.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace MixerDeckMixingChannelsTests {

using namespace EngineControl;
using namespace MixerControl;
using DecksTest::FakePlayer;
using DecksTest::playerOf;
using TestSupport::eventually;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The real mixer deck with the application's deck-kind controls bound to
// its handlers, and a collection to load from.
struct MixRig : DecksTest::Rig {
    MixRig()
    {
        engine.collection = ContentCollectionMgr::create(nullptr, false);
        ControlManager& c = controls();
        const int G = ControlManager::kUIList;
        auto add = [&](const char16_t* name, int32_t id, int32_t kind, ControlValue hi, ControlValue def) {
            if (Control* control = c.addControl(G, name, id, 4, kind, I(0), hi, def))
                control->setCallback(deck().tableHandler(id));
        };
        add(u"Input Select", kInputSelect, 2, I(1), I(0));
        add(u"Deck Flavor", kDeckFlavor, 6, I(2), I(0));
        add(u"Direct Thru Software State", kDirectThruSoftwareState, 3, I(1), I(0));
        add(u"Direct Thru Hardware State", kDirectThruHardwareState, 3, I(2), I(2));
        c.prepareUpdateLists();
        apply();
    }
    ControlManager& controls() { return *engine.getControls(); }
    Control& control(int32_t id) { return *controls().control(id); }
    void apply()
    {
        controls().updateControls(ControlManager::kAudioList);
        controls().updateControls(ControlManager::kUIList);
    }
    // A track stored in the collection, loaded into deck `d` and playing.
    FakePlayer& playing(int32_t d)
    {
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, engine.collection->getCollection(),
                                 Hcy::GP::FileName(u"/music/flavour.wav"));
        EXPECT_TRUE(engine.collection->commitChange(made, 0));
        SmartPtr<ContentEntry> stored = engine.collection->lookupEntry(made->getLocationId());
        EXPECT_TRUE(deck().loadIntoDeck(d, stored.get()));
        EXPECT_TRUE(eventually([&] { return !deck().isLoading(d); }));
        FakePlayer& player = playerOf(*channel(d).getTrackDeck());
        control(kDeckPlay).setValue(d, I(1), true);
        block();
        EXPECT_TRUE(player.hasStream());
        EXPECT_EQ(playOf(d), 1);
        return player;
    }
    // "Deck Play" as the track deck holds it.
    int32_t playOf(int32_t d)
    {
        return DecksTest::valueOf(*channel(d).getTrackDeck(), MappedCommand::kDeckPlay).toInt();
    }
};

TEST(MixerDeckMixingChannels, LiveFlavourOnAPlayingTrackDeckStopsUnloadsAndSwitchesToTheLiveInput)
{
    MixRig rig;
    FakePlayer& player = rig.playing(2);
    rig.control(kDeckFlavor).setValue(2, I(2), true);
    rig.apply(); // the flavour, then (marked by it) the input selection
    rig.apply();
    EXPECT_EQ(rig.playOf(2), 0);
    EXPECT_EQ(rig.channel(2).deckType(), MixerDeckChannel::LiveDeckType);
    EXPECT_FALSE(player.isProcessEnabled()); // silent from this block on
    EXPECT_TRUE(eventually([&] { return !player.hasStream(); }));
    // The other decks play on.
    EXPECT_EQ(rig.channel(1).deckType(), MixerDeckChannel::TrackDeckType);
    // Back to the track deck.
    rig.control(kDeckFlavor).setValue(2, I(0), true);
    rig.apply();
    EXPECT_EQ(rig.channel(2).deckType(), MixerDeckChannel::TrackDeckType);
    EXPECT_EQ(rig.control(kInputSelect).currentValue(2).toInt(), 0);
}

TEST(MixerDeckMixingChannels, DirectThruOnAPlayingTrackDeckStopsAndUnloadsIt)
{
    MixRig rig;
    FakePlayer& player = rig.playing(0);
    rig.control(kDirectThruSoftwareState).setValue(0, I(1), true);
    rig.apply();
    EXPECT_EQ(rig.playOf(0), 0);
    EXPECT_EQ(rig.channel(0).deckType(), MixerDeckChannel::TrackDeckType);
    EXPECT_TRUE(eventually([&] { return !player.hasStream(); }));
}

TEST(MixerDeckMixingChannels, ThePreviewIsThePreviewPlayerOnTheCueBusAndTheDecksHoldTheirSlots)
{
    MixRig rig;
    MixerDeckChannel& preview = rig.channel(MixerDeck::kPreviewIndex);
    EXPECT_EQ(DecksTest::valueOf(preview, EngineControl::kCommandMixerCue).toInt(), 1);
    EXPECT_EQ(rig.controls().controllableForChannel(2, 0), preview.getTrackDeck().get());
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.controls().controllableForChannel(1, uint32_t(i)), &rig.channel(i)) << i;
        EXPECT_EQ(rig.controls().controllableForChannel(0, uint32_t(i)), rig.channel(i).getTrackDeck().get()) << i;
    }
}

TEST(MixerDeckMixingChannels, EqAndFilterControlsReachTheChannelsUnits)
{
    MixRig rig;
    FXUnit* eq = rig.channel(1).findEffect(kChannelEqUnit);
    FXUnit* filter = rig.channel(1).findEffect(kChannelFilterUnit);
    ASSERT_NE(eq, nullptr);
    ASSERT_NE(filter, nullptr);
    const float otherLow = rig.channel(0).findEffect(kChannelEqUnit)->slotKnob(0, 1);
    const struct {
        int32_t knob, kill;
        uint32_t index;
    } bands[] = {{kEqLow, kEqLowKill, 1}, {kEqMid, kEqMidKill, 2}, {kEqMidLow, kEqMidLowKill, 3}, {kEqHigh, kEqHighKill, 4}};
    float v = 0.1f;
    for (const auto& b : bands) {
        rig.control(b.knob).setValue(1, F(v), true);
        rig.control(b.kill).setValue(1, I(1), true);
        rig.apply();
        EXPECT_FLOAT_EQ(eq->slotKnob(0, b.index), v) << b.index;
        EXPECT_EQ(eq->slotButton(0, b.index), 1) << b.index;
        // A kill written as a float does not kill.
        rig.deck().tableHandler(b.kill)(1, F(1.0f));
        EXPECT_EQ(eq->slotButton(0, b.index), 0) << b.index;
        v += 0.2f;
    }
    EXPECT_EQ(rig.channel(0).findEffect(kChannelEqUnit)->slotKnob(0, 1), otherLow); // deck A's own
    rig.control(kFilter).setValue(1, F(0.3f), true);
    rig.control(kFilterOn).setValue(1, I(1), true);
    rig.apply();
    EXPECT_FLOAT_EQ(filter->slotKnob(0, 0), 0.3f);
    EXPECT_TRUE(filter->allSlotsEnabled());
    rig.control(kFilterOn).setValue(1, I(0), true);
    rig.apply();
    EXPECT_FALSE(filter->slotEnabled(0));
}

// "Deck Flavor", "Input Select" and "Direct Thru Software State" from a
// controller run on the audio thread: switching a loaded deck's kind and
// stopping it there neither allocates, frees nor blocks; the unloads wait on
// the load thread's request queue.
TEST(MixerDeckMixingChannels, DeckKindHandlersOnTheAudioThreadNeitherAllocateNorBlock)
{
    MixRig rig;
    FakePlayer* players[4];
    for (int32_t d = 0; d < 4; ++d) players[d] = &rig.playing(d);
    const MixerDeck::ControlHandler flavour = rig.deck().tableHandler(kDeckFlavor);
    const MixerDeck::ControlHandler input = rig.deck().tableHandler(kInputSelect);
    const MixerDeck::ControlHandler thru = rig.deck().tableHandler(kDirectThruSoftwareState);

    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter armed;
        for (int32_t round = 0; round < 50; ++round) {
            const int32_t d = round % 4;
            flavour(d, I(2));
            rig.apply();
            rig.block();
            thru(d, I(1));
            thru(d, I(0));
            input(d, I(0));
            flavour(d, I(round % 3));
            rig.apply();
            rig.block();
        }
        counts = armed.counts();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    for (int32_t d = 0; d < 4; ++d) EXPECT_TRUE(eventually([&] { return !players[d]->hasStream(); })) << d;
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

} // namespace MixerDeckMixingChannelsTests
