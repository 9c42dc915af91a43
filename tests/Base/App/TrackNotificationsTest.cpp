// What the application does about deck content on a real engine: a track
// that failed to load (named in the log, no longer present in the
// collection, the next track asked for once in cruise mode) and a track
// played past its threshold (counted, marked, dated and entered into the
// play history; sent to a real Icecast server's stream once per change).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Base/App/TrackNotifications.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DateTime.h"
#include "libs/xml/Init_XML.h"
#include "tests/Base/App/AppControlsRig.h"
#include "tests/Base/Audio/Recording/BroadcastTestRig.h"
#include "tests/libs/uia/Net/HTTPTestSupport.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/IcecastTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OggStreamListener.h"

namespace {

using AppControlsTest::Rig;

constexpr int32_t kToday[3] = {17, 12, 2026}; // day, month, year

// A present track entered into the collection (the collection keeps this
// very object), by its file.
SmartPtr<ContentEntryTrack> enterTrack(const SmartPtr<ContentCollectionMgr>& manager, const char16_t* path,
                                       const char16_t* artist, const char16_t* title)
{
    SmartPtr<ContentEntry> made;
    if (!createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, nullptr, Hcy::GP::FileName(path)))
        return nullptr;
    SmartPtr<ContentEntryTrack> track = made->asTrack();
    track->setLocation(Hcy::GP::FileName(path), Hcy::GP::String());
    track->setArtist(artist);
    track->setTitle(title);
    track->setPresent(true);
    if (!manager->commitChange(made, ContentCollectionMgr::CommitNoUpkeep | ContentCollectionMgr::CommitAdopt))
        return nullptr;
    SmartPtr<ContentEntry> stored = manager->lookupEntry(track->getLocationId());
    return stored ? stored->asTrack() : nullptr;
}

SmartPtr<ContentEntryTrack> storedTrack(const SmartPtr<ContentCollectionMgr>& manager, uint32_t id)
{
    SmartPtr<ContentEntry> stored = manager->lookupEntry(id);
    return stored ? stored->asTrack() : nullptr;
}

struct FailureSink : IAppBaseSink {
    std::vector<int32_t> decks;
    void onDeckLoadFailed(int32_t deck) override { decks.push_back(deck); }
};

// The engine rig with the application's two collections, the play recorder
// on their history list and the notices; "Load Next" counted per deck.
struct Notices {
    explicit Notices(std::function<BroadcastStorageAudioRecorder*()> broadcast = {})
    {
        // Tracks are named through a registry of their own for the test.
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        collections = createApplicationCollections(nullptr, nullptr);
        rig.engine.collection = collections.main;
        accessor = RefPtr<ContentListAccessorBase>(new ContentListAccessorBase(nullptr));
        accessor->setHistoryList(collections.historyList);
        sinks.addSink(static_cast<IAppBaseSink*>(&failures));
        TrackNotifications::Services services;
        services.appSinks = &sinks;
        services.history = [this] { return accessor.get(); };
        services.broadcast = std::move(broadcast);
        services.clock = [](Hcy::GP::DateTime& now) { now = Hcy::GP::DateTime(kToday[0], kToday[1], kToday[2], 5, 4, 21); };
        notes = std::make_unique<TrackNotifications>(rig.engine, std::move(services));
        rig.control(TrackNotifications::kLoadNext).setExtraCallback([this](int32_t deck, const ControlValue& v) {
            if (v.toInt() == 1) ++loadNext[size_t(deck)];
        });
    }
    ~Notices()
    {
        notes.reset();
        accessor->detach();
        accessor.reset();
        rig.engine.collection.reset();
        releaseApplicationCollections(collections, nullptr);
        deleteQueuedObjects(false);
    }

    // The track on the deck, playing with its fader open; then engine
    // blocks until its play time passes the threshold, and the GUI tick.
    void play(int32_t deck, const SmartPtr<ContentEntryTrack>& track)
    {
        auto& channel = static_cast<MixerDeckChannel&>(*rig.deck().getChannel(deck));
        ASSERT_TRUE(channel.loadTrack(MediaReference(track), nullptr));
        DecksTest::playerOf(*channel.getTrackDeck()).length = 600.0;
        rig.engine.resetPlayedTime(deck);
        channel.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
        rig.setFloat(EngineControl::kVolumeFader, deck, 1.0f);
        rig.enginePass();
        rig.guiPass();
        for (int block = 0; block < 4; ++block) rig.engine.updateCrossfadeTimer(2.9f);
        rig.guiPass();
    }

    ContentListHistory& history() { return static_cast<ContentListHistory&>(*collections.historyList); }

    Rig rig;
    ApplicationCollections collections;
    RefPtr<ContentListAccessorBase> accessor;
    CallbackSink sinks{true};
    FailureSink failures;
    std::unique_ptr<TrackNotifications> notes;
    int loadNext[5] = {};
};

class StringTables {
public:
    StringTables()
    {
        ensureXMLPlatform();
        StringTable::setModule(nullptr);
        ok = StringTable::load(StringTable::kGeneralTexts);
    }
    ~StringTables() { StringTable::clear(); }
    bool ok = false;
};

} // namespace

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
