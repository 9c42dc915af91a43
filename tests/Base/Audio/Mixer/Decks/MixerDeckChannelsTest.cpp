// The channels as the mixer deck builds, wires and runs them: made by the
// decks' parts, rendered in the mixer deck's graph, updated by its blocks.
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"

#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"

#include <gtest/gtest.h>

namespace MixerDeckChannelsTests {

using DecksTest::FakePlayer;
using DecksTest::playerOf;
using DecksTest::Rig;
namespace MC = MappedCommand;

ControlValue Int(int32_t v) { return ControlValue::fromInt(v); }

TEST(MixerDeckChannels, ThePartsBuildTheFourDeckChannelsAndThePreview)
{
    Rig rig;
    const char16_t* names[] = {u"Channel A", u"Channel B", u"Channel C", u"Channel D"};
    for (int32_t i = 0; i < MixerDeck::kChannelCount; ++i) {
        MixerDeckChannel& c = rig.channel(i);
        EXPECT_EQ(c.controllable().name(), names[i]);
        ASSERT_EQ(c.decks().size(), 3u);
        // The sample deck: four slots, following the channel as the other
        // decks do.
        ASSERT_TRUE(c.getSampleDeck());
        EXPECT_EQ(c.getDeckByType(2), c.decks()[2]);
        EXPECT_EQ(c.getSampleDeck()->name(), u"Sample Deck");
        EXPECT_EQ(c.getSampleDeck()->slotCount(), 4);
        EXPECT_EQ(c.getSampleDeck()->master(), static_cast<SyncUnit*>(static_cast<Transport*>(&c)));
        EXPECT_EQ(c.getSampleDeck()->linkedTransport(), static_cast<Transport*>(&c));
        EXPECT_EQ(c.getTrackDeck()->getPlayer()->deckMask(), 16u << i);
        EXPECT_FALSE(c.getTrackDeck()->playOnLoad());
        // Registered by the mixer deck's first start.
        EXPECT_TRUE(c.isConnected(MC::kDeckPlay));
        EXPECT_TRUE(c.getTrackDeck()->isConnected(MC::kDeckPlay));
    }
    MixerDeckChannel& preview = rig.channel(MixerDeck::kPreviewIndex);
    EXPECT_EQ(preview.controllable().name(), u"Preview");
    EXPECT_EQ(preview.decks().size(), 1u);
    EXPECT_EQ(preview.controllable().parent(), nullptr);
    EXPECT_TRUE(preview.getTrackDeck()->playOnLoad());
    EXPECT_TRUE(preview.getTrackDeck()->stopAtEnd());
    EXPECT_EQ(preview.getTrackDeck()->getPlayer()->deckMask(), 256u);
    EXPECT_EQ(rig.deck().getChannelPlayer(0), rig.channel(0).getTrackDeck()->getPlayer());
}

TEST(MixerDeckChannels, TheGraphRunsTheChannelsAndTheLiveInputFollowsTheDeckKind)
{
    Rig rig;
    MixerDeckChannel& a = rig.channel(0);
    FakePlayer& player = playerOf(*a.getTrackDeck());
    player.level = 0.0f;
    // The live input of deck A carries a constant.
    AudioWavePair& input = rig.audio->inputBuffer(0);
    auto feed = [&] {
        for (uint32_t i = 0; i < input.frames(); ++i) input.left()[i] = input.right()[i] = 0.25f;
    };
    auto level = [&] {
        feed();
        rig.block();
        return a.fxStream().getOutputBuffer().left()[127];
    };
    EXPECT_NE(a.fxStream().findInput(&rig.deck().input(0)), nullptr);
    EXPECT_NE(a.fxStream().findInput(&player), nullptr);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(level(), 0.0f);
    a.setDeckType(MixerDeckChannel::LiveDeckType);
    level();
    EXPECT_FLOAT_EQ(level(), 0.25f);
    a.setDeckType(MixerDeckChannel::TrackDeckType);
    level();
    EXPECT_EQ(level(), 0.0f);

    // The channel's own block runs in the render: "Running" follows play.
    a.setControlValue(MC::kDeckPlay, Int(1));
    for (int b = 0; b < 4; ++b) rig.block();
    EXPECT_TRUE(a.controlValue(MC::kDeckRunning)->equalsInt(1));
    EXPECT_TRUE(a.internalControl().running());
}

TEST(MixerDeckChannels, SwitchingAwayFromATrackHandsTheUnloadToTheMixerDecksLoadThread)
{
    Rig rig;
    MixerDeckChannel& b = rig.channel(1);
    DecksTest::Collection collection;
    ASSERT_TRUE(b.loadTrack(MediaReference(collection.track), nullptr));
    FakePlayer& player = playerOf(*b.getTrackDeck());
    b.setDeckType(MixerDeckChannel::LiveDeckType);
    EXPECT_FALSE(player.isProcessEnabled());
    // The refresh thread's tick wakes the load thread within about 20 ms.
    for (int i = 0; i < 1000 && rig.unloads.done.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(rig.unloads.done.load(), 1);
    EXPECT_FALSE(player.hasStream());
}

} // namespace MixerDeckChannelsTests
