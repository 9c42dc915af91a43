/*
 * Puts a track deck in a plain channel and drives it against a fake player that records the deck's
 * requests and reports whatever length, position and loop state a test gives it. Settings go in
 * through the controls of the channel, the deck or the player, control passes carry them on, and
 * updateBlock() runs the deck's end-of-track and warning step. Results are read back from the
 * controls and from the player's counters. googletest builds a new fixture for each test, so
 * counts start afresh there, but inside one test they add up.
 */
#include "Base/Audio/Mixer/Decks/TrackDeck.h"

#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace TrackDeckTests {

using namespace DecksTest;

// A track deck in a plain channel (the preview kind: a track deck only),
// registered, with the end-of-track request of the channel recorded.
class TrackDecks : public ::testing::Test {
protected:
    // A failed assertion in here makes googletest skip the test body, so no test runs on a channel
    // that was not registered.
    void SetUp() override
    {
        ASSERT_TRUE(channel.registerControls(&controls.manager));
        // Stands in for whatever would load the next track: it counts requests and loads nothing.
        // Tests run a control pass after updateBlock() before they read the count.
        channel.connect(kDeckLoadNextTrack, [this](MappedControlValue&) { ++nextTrackRequests; }, 0);
        controls.prepare();
        controls.pass();
    }
    TrackDeck& deck() { return *channel.getTrackDeck(); }
    FakePlayer& player() { return playerOf(deck()); }
    // A loaded track of `length` seconds at `position`, auto-load on.
    void atEnd(double length, double position)
    {
        // Marks the player as having a stream without going through load(), so no key, collection
        // or tempo is set. The installing and loop fields keep their values, and auto-load goes to
        // the channel, not the deck.
        player().stream = true;
        player().length = length;
        player().position = position;
        channel.setControlValue(kDeckAutoLoadNextTrack, I(1));
    }

    // Declared before the channel and so destroyed after it: the manager that the channel is
    // registered with outlives the channel.
    Controls controls;
    MixerDeckChannel channel{u"Preview", nullptr, false, fakePlayers()};
    int nextTrackRequests = 0;
};

TEST_F(TrackDecks, PlayerFollowsTheDeckAndTheDeckIsItsSink)
{
    EXPECT_EQ(deck().path(), "Preview::Deck");
    FakePlayer& p = player();
    // The casts name the base whose address is expected. With several bases the parts of one deck
    // can lie at different addresses, so both sides must be pointers to the same base.
    EXPECT_EQ(p.master(), static_cast<SyncUnit*>(static_cast<Transport*>(&deck())));
    EXPECT_EQ(p.linkedTransport(), static_cast<Transport*>(&deck()));
    EXPECT_EQ(p.channel(), &channel);
    ASSERT_EQ(p.sinks.size(), 1u);
    EXPECT_EQ(p.sinks[0], static_cast<TrackPlayerSink*>(&deck()));
    EXPECT_EQ(p.parent(), static_cast<Controllable*>(&deck()));
}

TEST_F(TrackDecks, RegistrationFailsWithoutASetOrWhenThePlayerFails)
{
    TrackDeck plain(u"X", nullptr, nullptr, fakePlayers());
    EXPECT_FALSE(plain.registerControls(nullptr));
    // Set only after the first attempt, so that the first refusal comes from the null manager
    // alone and the second from the player alone. The channel below then shows that the failure is
    // passed up to the channel's own result.
    playerOf(plain).failRegistration = true;
    EXPECT_FALSE(plain.registerControls(&controls.manager));
    MixerDeckChannel failing(u"Channel Z", nullptr, true, fakePlayers());
    playerOf(*failing.getTrackDeck()).failRegistration = true;
    EXPECT_FALSE(failing.registerControls(&controls.manager));
}

TEST_F(TrackDecks, LoadUnloadsFirstPublishesTheTempoAndRefusesWhatItCannotLoad)
{
    // 126.5 is exact in float as well as in double, so the reported tempo can be compared as a
    // double without rounding getting in the way.
    Collection collection(126.5f);
    const MediaReference reference(collection.track);
    // Starts at 1 so that the 2 expected after the load is a change made by the load.
    deck().setControlValue(kDeckLoadLoopPlayState, I(1));
    ASSERT_TRUE(deck().load(reference, nullptr));
    EXPECT_EQ(player().unloads, 1); // the unload before every load
    EXPECT_EQ(player().loads, 1);
    EXPECT_EQ(player().loadedFrom, collection.manager.get());
    EXPECT_EQ(player().loadedKey, collection.track->getLocationId());
    EXPECT_EQ(deck().getLoadedKey(), collection.track->getLocationId());
    EXPECT_EQ(deck().getCollectionHandle().get(), collection.manager.get());
    EXPECT_TRUE(deck().hasContent());
    EXPECT_DOUBLE_EQ(deck().getReportedValue(), 126.5);
    EXPECT_FLOAT_EQ(valueOf(deck(), kDeckBaseBpm).payload.f, 126.5f);
    EXPECT_TRUE(valueOf(deck(), kDeckLoadLoopPlayState).equalsInt(2));

    // An empty reference: refused after the unload, the deck stays empty.
    const MediaReference empty;
    EXPECT_FALSE(deck().canLoad(empty));
    EXPECT_FALSE(deck().load(empty, nullptr));
    EXPECT_EQ(player().unloads, 2);
    EXPECT_EQ(deck().getLoadedKey(), 0u);
    EXPECT_FALSE(deck().getCollectionHandle());

    // An entry outside any collection has no manager.
    SmartPtr<ContentEntry> loose;
    ASSERT_TRUE(createContentEntryOfKind(loose, nullptr, ContentEntryTypeTrack, nullptr, Hcy::GP::FileName()));
    EXPECT_FALSE(deck().load(MediaReference(loose), nullptr));
    // Still the single load from the start: neither the empty reference nor the loose entry got as
    // far as the player's load.
    EXPECT_EQ(player().loads, 1);

    // A player that cannot open the track.
    player().loadResult = 1;
    // Any tempo other than the collection's 126.5 serves here; a failed load that still published
    // its tempo would overwrite the 90.
    deck().setReportedValue(90.0);
    EXPECT_FALSE(deck().load(reference, nullptr));
    EXPECT_DOUBLE_EQ(deck().getReportedValue(), 90.0);

    // Unloading a sample slot's key is not for this deck.
    player().loadResult = 0;
    ASSERT_TRUE(deck().load(reference, nullptr));
    // Taken afresh because the loads above have raised the count. The channel then plays the part
    // of a foreign key, whereas a null key, as in the other tests, does unload the deck.
    const int unloads = player().unloads;
    deck().unload(&channel);
    EXPECT_EQ(player().unloads, unloads);
    EXPECT_TRUE(deck().hasContent());
}

TEST_F(TrackDecks, AfterLoadPlaysOnLoadAndArmsSyncOnAMovingDeck)
{
    deck().afterLoad();
    EXPECT_FALSE(valueOf(deck(), kDeckPlay).toBool());
    deck().setPlayOnLoad(true);
    deck().afterLoad();
    EXPECT_TRUE(valueOf(deck(), kDeckPlay).toBool());
    EXPECT_EQ(player().syncOrArms, 0);
    deck().setSyncEnabled(true);
    // The count expected below is a total over both setters and afterLoad(), so arming twice on
    // the way would show as well.
    deck().setSpeed(1.0);
    deck().afterLoad();
    EXPECT_EQ(player().syncOrArms, 1);
}

TEST_F(TrackDecks, StopAtEndClearsPlayOnUnload)
{
    deck().setControlValue(kDeckPlay, I(1));
    deck().unload(nullptr);
    // Play outlasts an unload while stop-at-end is off, which proves that the cleared value
    // further down comes from the flag and not from unloading as such.
    EXPECT_TRUE(valueOf(deck(), kDeckPlay).toBool());
    deck().setStopAtEnd(true);
    deck().unload(nullptr);
    EXPECT_FALSE(valueOf(deck(), kDeckPlay).toBool());
}

TEST_F(TrackDecks, EndOfTrackRequestsTheNextTrackOnlyWhenEveryConditionHolds)
{
    struct Case {
        const char* what;
        double length, position;
        bool installing, loopEngaged, insideLoop, timecode;
        int32_t autoLoad;
        bool requested;
    };
    // The first three rows fix the limit at length + 0.1 s: for 200 s, 200.1 asks and 200.09 does
    // not. The length 0 row sits at 0.1, which would meet that limit, so the zero length itself
    // must refuse. The remaining rows stand at 201, past the limit, and each breaks one condition.
    const Case cases[] = {
        {"exactly length + 0.1 s", 200.0, 200.1, false, false, false, false, 1, true},
        {"past the end", 200.0, 250.0, false, false, false, false, 1, true},
        {"just before the end", 200.0, 200.09, false, false, false, false, 1, false},
        {"length 0", 0.0, 0.1, false, false, false, false, 1, false},
        {"stream being installed", 200.0, 201.0, true, false, false, false, 1, false},
        {"loop engaged", 200.0, 201.0, false, true, false, false, 1, false},
        {"position inside the loop", 200.0, 201.0, false, false, true, false, 1, false},
        {"auto-load off", 200.0, 201.0, false, false, false, false, 0, false},
        {"timecode control", 200.0, 201.0, false, false, false, true, 1, false},
    };
    TransportControlConstOne timecode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        atEnd(c.length, c.position);
        player().installing = c.installing;
        player().loopEngaged = c.loopEngaged;
        player().insideLoop = c.insideLoop;
        // Must follow atEnd(), which turns auto-load on; set before it, the row with auto-load off
        // would be overwritten and ask for a track.
        channel.setControlValue(kDeckAutoLoadNextTrack, I(c.autoLoad));
        // A marker value: the deck puts the seek back to 0 only along with a request, so 0.7 must
        // survive in the refused cases.
        deck().setControlValue(kDeckSeek, F(0.7f));
        channel.setTransportControl(c.timecode ? &timecode : nullptr);
        nextTrackRequests = 0;
        controls.pass();
        deck().updateBlock();
        controls.pass();
        EXPECT_EQ(nextTrackRequests, c.requested ? 1 : 0);
        EXPECT_FLOAT_EQ(valueOf(deck(), kDeckSeek).payload.f, c.requested ? 0.0f : 0.7f);
    }
}

TEST_F(TrackDecks, AutoLoadIsReadFromTheParentWhenTheDeckHasNone)
{
    TrackDeck child(u"Preview", &channel, static_cast<Controllable*>(&channel), fakePlayers());
    // The qualified call runs DeckBase's registration directly, without virtual dispatch. The
    // auto-load setting then exists on the parent channel, which is also where the request is
    // counted.
    ASSERT_TRUE(child.DeckBase::registerControls(&controls.manager));
    channel.setControlValue(kDeckAutoLoadNextTrack, I(1));
    FakePlayer& p = playerOf(child);
    p.stream = true;
    p.length = 10.0;
    p.position = 10.1;
    child.updateBlock();
    controls.pass();
    EXPECT_EQ(nextTrackRequests, 1);
}

TEST_F(TrackDecks, StopAtEndClearsPlayAtTheEndEvenWithoutAutoLoad)
{
    atEnd(100.0, 100.1);
    // Undoes the auto-load that atEnd() turned on. The first block then shows that reaching the
    // end alone leaves play on, and the second that stop-at-end clears it without any request for
    // a next track.
    channel.setControlValue(kDeckAutoLoadNextTrack, I(0));
    deck().setControlValue(kDeckPlay, I(1));
    deck().updateBlock();
    EXPECT_TRUE(valueOf(deck(), kDeckPlay).toBool());
    deck().setStopAtEnd(true);
    deck().updateBlock();
    EXPECT_FALSE(valueOf(deck(), kDeckPlay).toBool());
}

TEST_F(TrackDecks, TrackEndWarningComparesTheRemainingTimeWithTheWarningTime)
{
    player().stream = true;
    player().length = 180.0;
    deck().setControlValue(kGlobalTrackEndWarningTime, F(30.0f));
    // The remaining time must be strictly below the warning time. Of 180 s, position 150 leaves
    // exactly 30 and does not warn, while 150.5 leaves 29.5 and does.
    for (auto [position, warned] : {std::pair{100.0, false}, {150.0, false}, {150.5, true}, {179.0, true}}) {
        player().position = position;
        deck().updateBlock();
        EXPECT_TRUE(valueOf(deck(), kDeckTrackEndWarning).equalsInt(warned ? 1 : 0)) << position;
    }
    deck().setControlValue(kGlobalTrackEndWarningTime, F(0.0f));
    deck().updateBlock();
    EXPECT_TRUE(valueOf(deck(), kDeckTrackEndWarning).equalsInt(0));
    // Nothing loaded: nothing to warn of.
    deck().setControlValue(kGlobalTrackEndWarningTime, F(30.0f));
    // The position is still 179 from the loop above, one second before the end, so only the
    // missing stream can keep the warning off.
    player().stream = false;
    deck().updateBlock();
    EXPECT_TRUE(valueOf(deck(), kDeckTrackEndWarning).equalsInt(0));
}

TEST_F(TrackDecks, AdaptivePrimaryButtonsKeepTheirHotcueWhileAnotherIsHeld)
{
    // Channel, deck and player each take a pass to hand it on.
    auto press = [&](int32_t id, int32_t v) {
        channel.setControlValue(id, I(v));
        for (int i = 0; i < 4; ++i) controls.pass();
    };
    // Drops what the player recorded earlier, because the whole list is compared below.
    player().selected.clear();
    press(kUnifiedAdaptivePrimary1, 1);
    press(kUnifiedAdaptivePrimary2, 1);
    // One bit per held button, button 1 in the lowest. Button n selects hotcue n - 1, and the
    // latest press wins. Releasing a button sends nothing while another is held; the last release
    // sends -1, hence the recorded list 0, 1, -1.
    EXPECT_EQ(deck().heldPrimaryButtons(), 0b11);
    EXPECT_TRUE(valueOf(deck(), kDeckSelectHotcue).equalsInt(1));
    const size_t sent = player().selected.size();
    press(kUnifiedAdaptivePrimary1, 0);
    EXPECT_EQ(player().selected.size(), sent); // released 1: nothing sent
    EXPECT_TRUE(valueOf(deck(), kDeckSelectHotcue).equalsInt(1));
    press(kUnifiedAdaptivePrimary2, 0);
    EXPECT_TRUE(valueOf(deck(), kDeckSelectHotcue).equalsInt(-1));
    EXPECT_EQ(player().selected, (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(deck().heldPrimaryButtons(), 0);

    press(kUnifiedAdaptiveSecondary3, 1);
    EXPECT_TRUE(valueOf(deck(), kDeckDeleteHotcue).equalsInt(2));
    press(kUnifiedAdaptiveSecondary3, 0);
    EXPECT_TRUE(valueOf(deck(), kDeckDeleteHotcue).equalsInt(-1));
}

TEST_F(TrackDecks, LoopIsOffGridWhenItMissesWholeBeatsByAMillisecondOrMore)
{
    deck().setReportedValue(120.0); // a beat of 500 ms
    player().loopEngaged = true;
    player().insideLoop = true;
    // The distance counts to the nearest whole beat on either side: 2000.5 and 1999.5 miss four
    // beats by half a millisecond and pass, 2001 and 1999 miss by a full one and do not. 750 is
    // one and a half beats, 250 ms from the nearest.
    struct Case {
        double lengthMs;
        bool off;
    } const cases[] = {{2000.0, false}, {2000.5, false}, {1999.5, false}, {2001.0, true}, {1999.0, true},
                       {750.0, true},   {500.0, false}};
    for (const Case& c : cases) {
        player().loopLengthMs = c.lengthMs;
        EXPECT_EQ(deck().isLoopOffGrid(), c.off) << c.lengthMs;
    }
    // 750 was off the grid in the table, so each false below comes from the one thing changed:
    // position outside the loop, loop not engaged, or a tempo of 0, which gives no beat to measure
    // by.
    player().loopLengthMs = 750.0;
    player().insideLoop = false;
    EXPECT_FALSE(deck().isLoopOffGrid());
    player().insideLoop = true;
    player().loopEngaged = false;
    EXPECT_FALSE(deck().isLoopOffGrid());
    player().loopEngaged = true;
    deck().setReportedValue(0.0);
    EXPECT_FALSE(deck().isLoopOffGrid());
}

TEST_F(TrackDecks, PitchInSemitonesWithinHalfToDoubleSpeed)
{
    // The value is 12 * log2(speed), so doubling gives 12, halving -12 and the twelfth root of 2
    // gives 1. Both limits are included. In the rows not shown the semitones are filler and go
    // unchecked.
    struct Case {
        double speed;
        bool shown;
        double semitones;
    } const cases[] = {{2.0, true, 12.0}, {0.5, true, -12.0}, {1.0, true, 0.0}, {2.01, false, 0.0},
                       {0.49, false, 0.0}, {std::pow(2.0, 1.0 / 12.0), true, 1.0}};
    for (const Case& c : cases) {
        deck().setSpeed(c.speed);
        // Outside the possible range of -12 to 12, so a call that returns true without writing its
        // result fails the comparison.
        double semitones = 99.0;
        EXPECT_EQ(deck().getPitchSemitones(semitones), c.shown) << c.speed;
        if (c.shown) { EXPECT_NEAR(semitones, c.semitones, 1e-9) << c.speed; }
    }
}

TEST_F(TrackDecks, SyncAndStartAreHandedToThePlayer)
{
    // Sync on while started: sync or arm; while not started but moving:
    // phase sync.
    deck().setStarted(true);
    deck().setSyncEnabled(true);
    EXPECT_EQ(player().syncOrArms, 1);
    deck().setStarted(false);
    // Sync goes off first so that switching it on again is a real change. The counters are never
    // reset here, so every later number is a running total.
    deck().setSyncEnabled(false);
    player().setSpeed(1.0);
    deck().setSyncEnabled(true);
    EXPECT_EQ(player().phaseSyncs, 1);
    // Started with sync on while the deck stands: armed.
    deck().setSpeed(0.0);
    deck().setStarted(true);
    EXPECT_EQ(player().syncOrArms, 2);
    deck().setSpeed(1.0);
    // Starting again with sync on but the deck already moving arms nothing, so the total stays at
    // 2.
    deck().setStarted(true);
    EXPECT_EQ(player().syncOrArms, 2);
    // The phase-sync indicator and the flag reach the player.
    deck().setPhaseSync(true);
    EXPECT_TRUE(player().getPhaseSync());
    deck().setFlag(false);
    EXPECT_FALSE(player().getFlag());
    deck().refresh(20);
    EXPECT_EQ(player().refreshedMs, 20u);
}

TEST_F(TrackDecks, TransportUpdateTakesThePlayersPhaseAndControlFlag)
{
    player().setPhase(0.375);
    deck().update();
    EXPECT_DOUBLE_EQ(deck().phase(), 0.375);
    EXPECT_TRUE(deck().getControlFlag() == player().getControlFlag());
    // Built without the argument that supplies players, so this deck has none. Its getters must
    // give empty results, and the last two calls only have to return without touching a player.
    TrackDeck empty(u"E", nullptr, nullptr);
    EXPECT_FALSE(empty.getPlayer());
    EXPECT_FALSE(empty.getControlFlag());
    EXPECT_FALSE(empty.hasContent());
    EXPECT_EQ(empty.getPositionSeconds(), 0.0);
    empty.updateBlock();
    empty.unload(nullptr);
}

TEST_F(TrackDecks, ForwardedControlsReachThePlayerAndItsSeekComesBack)
{
    channel.setControlValue(kDeckKey, F(0.25f));
    controls.pass();
    controls.pass();
    EXPECT_FLOAT_EQ(valueOf(player(), kDeckKey).payload.f, 0.25f);
    // The player publishes its position: deck and channel follow.
    player().setControlValue(kDeckSeek, F(0.4f));
    EXPECT_FLOAT_EQ(valueOf(deck(), kDeckSeek).payload.f, 0.4f);
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckSeek).payload.f, 0.4f);
    // A mapping's seek on the channel waits for its handler: the display
    // does not overwrite it.
    channel.setControlValue(kDeckSeek, F(0.9f));
    player().setControlValue(kDeckSeek, F(0.45f));
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckSeek).payload.f, 0.9f);
    // The waiting 0.9 now travels down through channel and deck and replaces the 0.45 that the
    // player had published meanwhile.
    controls.pass();
    controls.pass();
    EXPECT_FLOAT_EQ(valueOf(player(), kDeckSeek).payload.f, 0.9f);
}

TEST_F(TrackDecks, LoadedTrackEntryResolvesThroughTheCollection)
{
    Collection collection;
    EXPECT_FALSE(deck().getLoadedTrackEntry());
    ASSERT_TRUE(deck().load(MediaReference(collection.track), nullptr));
    // A key of 0 is also what an empty deck reports, so an entry with location id 0 could not be
    // told from nothing loaded and the lookup is left unchecked.
    if (collection.track->getLocationId() != 0) {
        const SmartPtr<ContentEntryTrack> entry = deck().getLoadedTrackEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->getLocationId(), collection.track->getLocationId());
    }
    deck().unload(nullptr);
    EXPECT_FALSE(deck().getLoadedTrackEntry());
}

} // namespace TrackDeckTests
