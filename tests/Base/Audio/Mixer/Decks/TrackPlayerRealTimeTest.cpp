// A minute of four collection-linked players on 16-bit WAV files, under the
// allocation counter on the audio thread: key lock in both of the engine's
// modes and backwards, synchronised starts, phase lock, stored loops that
// engage themselves, and cue, hotcue, tap and tempo write-backs, while a
// fifth player loads and unloads on a load thread, a refresh thread decodes
// ahead and the test's own thread (the GUI thread, owner of the collection)
// drains the write-backs and commits them.

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/LockedCountMap.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "libs/gp/FileType.h"
#include "tests/support/TempDir.h"

namespace TrackPlayerRealTimeTest {

using namespace CuesTest;
using namespace MappedCommand;

class PlayersRealTime : public CollectionTest::ManagerFixture {
protected:
    static constexpr uint32_t kBlock = 128;
    static constexpr int kPlayers = 5;

    void SetUp() override
    {
        CollectionTest::ManagerFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        Hcy::UIA::createAsyncEventWindow();
        gui = std::make_unique<InvokeInGuiThread>();
        std::shared_ptr<MemoryAudioStream> clicks = makeClickTrack(120.0, 30.0, 0.0);
        for (int i = 0; i < kPlayers; ++i) {
            // A file of each player's own: an entry of its own.
            const std::string path = dir.path().string() + "/clicks" + std::to_string(i) + ".wav";
            ASSERT_TRUE(writeWav(path, *clicks));
            layers[i] = std::make_unique<UnifiedMacroLayer>(u"Channel A", DeckChannelParts::trackPlayers(&jobs));
            players[i] = static_cast<TrackPlayerWithDB*>(layers[i]->getTrackDeck()->getPlayer().get());
            players[i]->setDeckMask(DeckChannelParts::deckBit(i));
            layers[i]->registerControls(&controls.manager);
            SmartPtr<ContentEntryTrack> t = CollectionTest::trackAt(&engine, path);
            t->setAttr24Float(120.0f);
            t->setCues({cueRecord(ContentEntryTrackCue::TypeGrid, 0.0),
                        cueRecord(ContentEntryTrackCue::TypeLoop, 8000.0 + 1000.0 * i, 2000.0)});
            ASSERT_TRUE(manager->commitChange(t, 0));
            ids[i] = t->getLocationId();
        }
        controls.prepare();
        controls.pass();
        for (int i = 0; i < kPlayers; ++i) {
            layers[i]->setFormat(kBlock, 44100);
            players[i]->setFormat(kBlock, 44100);
            players[i]->setSyncEnabled(false);
            players[i]->ownControl().setSpeed(1.0);
        }
        for (int i = 0; i < 4; ++i) ASSERT_EQ(players[i]->load(manager, ids[i]), 0);
        Hcy::UIA::processPendingEvents();
    }
    void TearDown() override
    {
        for (int i = 0; i < kPlayers; ++i) players[i]->unload();
        Hcy::UIA::processPendingEvents();
        for (auto& layer : layers) layer.reset();
        Hcy::UIA::processPendingEvents();
        gui.reset();
        Hcy::UIA::destroyAsyncEventWindow();
        CollectionTest::ManagerFixture::TearDown();
    }

    // Mapped input on one player (the block's pass runs its handler).
    void send(int i, int32_t id, const ControlValue& v) { players[i]->setControlValue(id, v); }

    // One engine block of every player.
    void block(uint32_t n)
    {
        const uint32_t second = n * kBlock / 44100;
        const uint32_t inSecond = n % 345;
        if (inSecond == 0) {
            // Key lock on the first two, the second one backwards now and
            // then; a synchronised start on the third; phase lock on the
            // fourth; write-backs on all four.
            send(0, kDeckTimeStretchOn, I(1));
            send(1, kDeckTimeStretchMatch, I(second % 4 != 3 ? 1 : 0));
            players[1]->ownControl().setSpeed(second % 5 == 4 ? -1.0 : 1.1);
            players[2]->ownControl().setSpeed(second % 3 == 0 ? 0.0 : 1.0);
            players[3]->setPhaseSync(true);
            send(second % 4, kDeckCueStore, I(1));
            send((second + 1) % 4, kDeckBaseBpm, ControlValue::fromFloat(118.0f + float(second % 5)));
            send((second + 2) % 4, kDeckStoreCueAsHotcue, I(int32_t(second % 8)));
            send((second + 3) % 4, kDeckDeleteHotcue, I(int32_t((second + 4) % 8)));
            send(0, kDeckCueLoopActive, I(1));
        }
        // Armed while stopped: the start in the next second waits for the
        // master's beat.
        if (inSecond == 2 && second % 3 == 0) send(2, kDeckSyncroStart, I(1));
        if (inSecond == 4) {
            send(2, kDeckSyncroStart, I(0));
            send(second % 4, kDeckCueStore, I(0));
        }
        if (inSecond % 40 == 5) {
            send(3, kDeckBeatTap, I(1));
        }
        if (inSecond % 40 == 7) send(3, kDeckBeatTap, I(0));
        controls.pass();
        for (int i = 0; i < kPlayers; ++i) {
            players[i]->update();
            players[i]->processBlock();
            players[i]->afterRender();
        }
    }

    TestSupport::TempDir dir;
    LockedCountMap counts;
    JobThread jobs;
    Controls controls;
    EngineTest::EngineFixture engineFixture;
    std::unique_ptr<InvokeInGuiThread> gui;
    std::unique_ptr<UnifiedMacroLayer> layers[kPlayers];
    TrackPlayerWithDB* players[kPlayers] = {};
    uint32_t ids[kPlayers] = {};
};

TEST_F(PlayersRealTime, AMinuteOfFourPlayersWhileAFifthLoadsNeitherAllocatesNorWaits)
{
    constexpr uint32_t kMinuteBlocks = 60 * 44100 / kBlock;
    std::atomic<bool> stop{false}, audioDone{false};
    std::atomic<int> loads{0};
    std::thread refresher([&] {
        while (!stop.load()) {
            for (TrackPlayerWithDB* p : players) p->refresh(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread loader([&] {
        while (!stop.load()) {
            if (players[4]->load(manager, ids[4]) == 0) ++loads;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            players[4]->unload();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    testing::AssertionResult safe = testing::AssertionFailure();
    uint64_t loopBlocks = 0, stretchedBlocks = 0, fastModeBlocks = 0, waitedBlocks = 0;
    double loudest = 0.0;
    std::thread audio([&] {
        for (uint32_t n = 0; n < 64; ++n) block(n);
        TestSupport::AllocationCounter counter;
        auto paced = std::chrono::steady_clock::now();
        for (uint32_t n = 64; n < kMinuteBlocks; ++n) {
            // Ten times real time, so that the other threads keep up: a
            // spin, no sleep, on this thread.
            if (n % 345 == 0) {
                paced += std::chrono::milliseconds(100);
                while (std::chrono::steady_clock::now() < paced) {
                }
            }
            block(n);
            if (players[0]->reader()->isLoopActive()) ++loopBlocks;
            const int32_t mode = players[0]->reader()->mode();
            if (mode == 4) ++stretchedBlocks;
            if (mode == 1) ++fastModeBlocks;
            if (players[2]->syncroCountdown() > 0) ++waitedBlocks;
            const AudioWavePair& out = players[3]->getOutputBuffer();
            for (uint32_t i = 0; i < out.frames(); ++i) loudest = std::max(loudest, double(std::fabs(out.left()[i])));
        }
        safe = counter.realTimeSafe();
        audioDone = true;
    });
    int tick = 0;
    while (!audioDone.load()) {
        Hcy::UIA::processPendingEvents();
        for (int i = 0; i < 4; ++i) players[i]->onGuiTick();
        manager->processCommits();
        engineFixture.engine.setKeyLockMode((++tick / 500) % 2 == 0 ? 1 : 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    audio.join();
    stop = true;
    refresher.join();
    loader.join();
    engineFixture.engine.setKeyLockMode(1);
    EXPECT_TRUE(safe);
    EXPECT_GT(loads.load(), 3);
    EXPECT_GT(loopBlocks, 1000u);
    EXPECT_GT(stretchedBlocks + fastModeBlocks, 1000u);
    EXPECT_GT(waitedBlocks, 0u);
    EXPECT_GT(loudest, 0.1);
    // The write-backs reached the collection on this thread.
    for (int i = 0; i < 4; ++i) {
        players[i]->onGuiTick();
        EXPECT_GT(manager->lookupEntry(ids[i])->asTrack()->getCueCount(), 2) << i;
        EXPECT_EQ(players[i]->droppedWriteBacks(), 0u) << i;
    }
}

} // namespace TrackPlayerRealTimeTest
