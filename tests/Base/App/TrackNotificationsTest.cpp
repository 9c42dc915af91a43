// What the application does about deck content on a real engine: a track
// that failed to load (named in the log, no longer present in the
// collection, the next track asked for once in cruise mode) and a track
// played past its threshold (counted, marked, dated and entered into the
// play history; sent to a real Icecast server's stream once per change).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/Base/App/TrackNotificationsRig.h"
#include "tests/Base/Audio/Recording/BroadcastTestRig.h"
#include "tests/libs/uia/Net/HTTPTestSupport.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/IcecastTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OggStreamListener.h"

using namespace TrackNotificationsTest;

TEST(TrackNotifications, AFailedLoadIsLoggedClearsPresentTellsTheObserversAndInCruiseModeLoadsNextOnce)
{
    StringTables tables;
    ASSERT_TRUE(tables.ok);
    TestSupport::GuiThreadJobs gui;
    TestSupport::LogCapture log;
    Notices n;
    SmartPtr<ContentEntryTrack> track = enterTrack(n.collections.main, u"/music/broken <1>.mp3", u"A", u"T");
    ASSERT_TRUE(track);
    const uint32_t id = track->getLocationId();

    // Reported on the load thread, handled on the GUI thread.
    std::thread([&] { n.notes->loadFailed(1, track.get()); }).join();
    EXPECT_EQ(log.count("could NOT be played"), 0u) << "not before the GUI thread runs it";
    gui.run();
    EXPECT_EQ(log.count("WARNING: The track /music/broken <1>.mp3 could NOT be played due to a missing or corrupt "
                        "file, unsupported format or DRM-protection."),
              1u);
    EXPECT_FALSE(storedTrack(n.collections.main, id)->isPresent());
    EXPECT_EQ(n.failures.decks, std::vector<int32_t>{1});
    n.rig.guiPass();
    EXPECT_EQ(n.loadNext[1], 0) << "cruise mode is off";

    // Cruise mode: that deck asks for the next track, once.
    n.rig.engine.setCruiseMode(1);
    n.notes->onTrackLoadFailed(2, SmartPtr<ContentEntry>(track.get()));
    n.rig.guiPass();
    n.rig.guiPass();
    EXPECT_EQ(n.loadNext[2], 1);
    for (int32_t deck : {0, 1, 3}) EXPECT_EQ(n.loadNext[deck], 0) << deck;

    // A deck outside the four (the preview player) asks for nothing; an
    // entry the collection no longer holds is only named in the log.
    n.notes->onTrackLoadFailed(4, SmartPtr<ContentEntry>(track.get()));
    SmartPtr<ContentEntry> loose;
    ASSERT_TRUE(createContentEntryOfKind(loose, nullptr, ContentEntryTypeTrack, nullptr,
                                         Hcy::GP::FileName(u"/elsewhere.wav")));
    loose->asTrack()->setLocation(Hcy::GP::FileName(u"/elsewhere.wav"), Hcy::GP::String());
    n.notes->onTrackLoadFailed(0, loose);
    n.rig.guiPass();
    EXPECT_EQ(n.loadNext[0], 1);
    EXPECT_EQ(n.loadNext[2], 1);
    EXPECT_EQ(log.count("/elsewhere.wav could NOT be played"), 1u);
    EXPECT_EQ(n.failures.decks, (std::vector<int32_t>{1, 2, 4, 0}));

    // Without an entry: no log line, the observers and cruise mode still.
    n.notes->onTrackLoadFailed(3, SmartPtr<ContentEntry>());
    n.rig.guiPass();
    EXPECT_EQ(n.loadNext[3], 1);
    EXPECT_EQ(log.count("could NOT be played"), 4u);
}

// The whole way: the deck's player refuses the file on the mixer deck's
// load thread, and the notice arrives on the GUI thread.
TEST(TrackNotifications, ALoadTheDeckRefusesOnTheLoadThreadArrivesOnTheGuiThread)
{
    StringTables tables;
    ASSERT_TRUE(tables.ok);
    TestSupport::GuiThreadJobs gui;
    TestSupport::LogCapture log;
    Notices n;
    n.rig.engine.setCruiseMode(1);
    SmartPtr<ContentEntryTrack> track = enterTrack(n.collections.main, u"/music/drm.m4a", u"A", u"T");
    ASSERT_TRUE(track);
    auto& channel = static_cast<MixerDeckChannel&>(*n.rig.deck().getChannel(1));
    DecksTest::playerOf(*channel.getTrackDeck()).loadResult = -1;
    ASSERT_TRUE(n.rig.deck().loadIntoDeck(1, track.get()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (n.failures.decks.empty() && std::chrono::steady_clock::now() < deadline) {
        gui.run();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(n.failures.decks, std::vector<int32_t>{1});
    EXPECT_EQ(log.count("WARNING: The track /music/drm.m4a could NOT be played"), 1u);
    EXPECT_FALSE(storedTrack(n.collections.main, track->getLocationId())->isPresent());
    n.rig.guiPass();
    EXPECT_EQ(n.loadNext[1], 1);
}

TEST(TrackNotifications, AQueuedFailureArrivingAfterTheNoticesWentDoesNothing)
{
    TestSupport::GuiThreadJobs gui;
    Notices n;
    SmartPtr<ContentEntryTrack> track = enterTrack(n.collections.main, u"/music/late.mp3", u"", u"");
    ASSERT_TRUE(track);
    std::thread([&] { n.notes->loadFailed(0, track.get()); }).join();
    n.notes.reset();
    gui.run();
    EXPECT_TRUE(storedTrack(n.collections.main, track->getLocationId())->isPresent());
    EXPECT_TRUE(n.failures.decks.empty());
}

TEST(TrackNotifications, APlayedTrackIsCountedMarkedDatedAndEnteredIntoTheHistoryUnlessTheCollectionLacksIt)
{
    Notices n;
    SmartPtr<ContentEntryTrack> track = enterTrack(n.collections.main, u"/music/one.wav", u"Artist", u"One");
    ASSERT_TRUE(track);
    const uint32_t id = track->getLocationId();
    track->setPlayCount(4);

    n.play(0, track);
    SmartPtr<ContentEntryTrack> stored = storedTrack(n.collections.main, id);
    EXPECT_EQ(stored->getPlayCount(), 5);
    EXPECT_TRUE(stored->getPlayStateFlags() & ContentEntryTrack::kPlayStatePlayed);
    int32_t day = 0, month = 0, year = 0;
    stored->getLastPlayed(day, month, year);
    EXPECT_EQ(day, kToday[0]);
    EXPECT_EQ(month, kToday[1]);
    EXPECT_EQ(year, kToday[2]);
    ASSERT_EQ(n.history().rowCount(), 1);
    EXPECT_EQ(n.history().playRecordAt(0).deck, 0);
    EXPECT_EQ(n.history().playRecordAt(0).playedPublic, 1);
    EXPECT_EQ(n.notes->lastPlayedDeck(), 0);

    // A track the collection does not hold (a file dropped on the deck):
    // nothing counted, nothing entered.
    DecksTest::Collection outside;
    SmartPtr<ContentEntryTrack> loose = outside.track;
    n.play(1, loose);
    EXPECT_EQ(n.notes->lastPlayedDeck(), 1);
    EXPECT_EQ(n.history().rowCount(), 1);
    EXPECT_EQ(loose->getPlayCount(), 0);
    EXPECT_FALSE(n.collections.main->containsEntry(loose->getLocationId()));

    // Two plays in a row on one deck: the earlier one stops being public.
    SmartPtr<ContentEntryTrack> two = enterTrack(n.collections.main, u"/music/two.wav", u"Artist", u"Two");
    ASSERT_TRUE(two);
    n.play(2, two);
    ASSERT_EQ(n.history().rowCount(), 2);
    n.play(2, two);
    ASSERT_EQ(n.history().rowCount(), 3);
    EXPECT_EQ(n.history().playRecordAt(1).playedPublic, 0);
    EXPECT_EQ(n.history().playRecordAt(2).playedPublic, 1);
    EXPECT_EQ(storedTrack(n.collections.main, two->getLocationId())->getPlayCount(), 2);
}

// ---- while broadcasting, against a real Icecast server ----

TEST(TrackNotifications, TheSameTrackPlayedTwiceWhileBroadcastingSendsItsArtistAndTitleOnce)
{
    constexpr const char* kPassword = "notices-source-pw";
    constexpr const char* kMount = "/live/notices";
    NetTest::CleanNetworkSettings clean;
    BroadcastTest::GuiThread gui;
    ASSERT_TRUE(gui.ok());
    TestSupport::IcecastTestServer server(kPassword, kMount);
    if (!server.running()) GTEST_SKIP() << server.whyNotRunning();

    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setServer("http://127.0.0.1/live/", server.port(), "/notices", kPassword, 44100, 128000);
    recorder.setTrackName("Before");
    BroadcastTest::Engine engine(recorder, 44100);
    Notices n([&] { return &recorder; });
    SmartPtr<ContentEntryTrack> track = enterTrack(n.collections.main, u"/music/aired.wav", u"Aired Artist",
                                                   u"Aired Title");
    ASSERT_TRUE(track);

    // Not on air yet: nothing is sent, nothing remembered.
    n.play(0, track);
    EXPECT_TRUE(n.notes->lastTitleSent().empty());

    ASSERT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(BroadcastTest::GuiThread::pumpUntil([&] { return recorder.isRunning(); }))
        << TestSupport::IcecastTestServer::readFile(server.errorLog());
    TestSupport::OggStreamListener listener(server.port(), kMount);
    ASSERT_TRUE(BroadcastTest::GuiThread::pumpUntil([&] { return listener.bytes().size() > 20000; }));

    n.play(1, track);
    EXPECT_EQ(n.notes->lastArtistSent(), u"Aired Artist");
    EXPECT_EQ(n.notes->lastTitleSent(), u"Aired Title");
    ASSERT_TRUE(BroadcastTest::GuiThread::pumpUntil([&] {
        const auto links = TestSupport::decodeOggLinks(listener.bytes());
        return !links.empty() && links.back().hasComment("TITLE=Aired Title") &&
               links.back().hasComment("ARTIST=Aired Artist") && links.back().left.size() > 22050;
    }));
    const size_t linksAfterFirst = TestSupport::decodeOggLinks(listener.bytes()).size();

    // The same track again (on another deck): the stream goes on in the
    // same link.
    n.play(2, track);
    const size_t bytesBefore = listener.bytes().size();
    ASSERT_TRUE(BroadcastTest::GuiThread::pumpUntil([&] { return listener.bytes().size() > bytesBefore + 40000; }));
    const auto links = TestSupport::decodeOggLinks(listener.bytes());
    EXPECT_EQ(links.size(), linksAfterFirst);
    EXPECT_TRUE(links.back().hasComment("TITLE=Aired Title"));
    EXPECT_EQ(storedTrack(n.collections.main, track->getLocationId())->getPlayCount(), 3);
    recorder.setEnabled(false);
    engine.stop();
}
