// Loops copied into sample slots while the deck they come from plays: the
// audio thread moves the deck's play head (seeks, beat jumps) and its cue
// (loop in and out, loop on and off, loop sizes) block after block, the
// load thread checks copies of the deck's loop into the slots, the refresh
// thread copies the audio and the slots start in phase with the deck,
// reading where it stands. The copies read the picture the player
// publishes, never the fields the audio thread is writing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"

namespace SampleSlotCopyConcurrencyTests {

using namespace EngineHandlersTest;
using namespace MappedCommand;

TEST(SampleSlotCopyConcurrency, LoopsAreCopiedOutOfADeckWhoseCueAndPositionTheAudioThreadMoves)
{
    EngineRig rig;
    SmartPtr<ContentEntryTrack> track =
        rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid), cueAt(2000.0, ContentEntryTrackCue::TypeLoop, 1000.0)},
                       120.0, false, 20.0);
    ASSERT_TRUE(rig.load(0, track));
    rig.set(EngineControl::kDeckPlay, 0, ControlValue::fromInt(1));
    rig.blocks(4);
    TrackPlayerWithDB& source = rig.player(0);
    std::shared_ptr<TrackPlayer> sourcePtr = rig.channel(0).getTrackDeck()->getPlayer();
    const uint32_t key = track->getLocationId();

    constexpr int kRounds = 1500;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int n = 0; n < kRounds; ++n) {
            switch (n % 6) {
            case 0: source.setControlValue(kDeckCuePointSetIn, ControlValue::fromInt(1)); break;
            case 1: source.setControlValue(kDeckCuePointSetOut, ControlValue::fromInt(1)); break;
            case 2: source.setControlValue(kDeckCueBeatjump, ControlValue::fromFloat(n % 12 == 2 ? 4.0f : -2.0f)); break;
            case 3: source.setControlValue(kDeckCueLoopActive, ControlValue::fromInt((n / 6) % 2)); break;
            case 4: source.setControlValue(kDeckFastLoopMode, ControlValue::fromInt(3 + (n / 6) % 5)); break;
            default: source.seekSeconds(1.0 + double(n % 50) * 0.2, true, false); break;
            }
            rig.blocks(1);
        }
        done = true;
    });
    // The load thread: copies into every slot of channel B, each with a
    // start pending from the playing deck; and here, the GUI thread's
    // round, reading the picture too.
    std::atomic<int> copiesQueued{0};
    int round = 0;
    while (!done.load()) {
        const int index = 4 + round++ % 4;
        std::shared_ptr<SamplePlayer> slot = SampleSlotTest::slotOf(rig.deck(), index);
        // One copy at a time: the load thread's check, then the refresh
        // thread's copy, then the next.
        auto copied = std::make_shared<std::promise<void>>();
        std::future<void> ran = copied->get_future();
        rig.deck().loadThread().post([&rig, slot, sourcePtr, key, &copiesQueued, copied] {
            slot->setPendingStart(sourcePtr);
            if (rig.deck().copyDeckLoopToSampleSlot(slot, sourcePtr, key, true)) copiesQueued.fetch_add(1);
            rig.deck().refreshThread().post([copied] { copied->set_value(); });
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ran.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            const TrackPlayer::Playhead at = source.playhead();
            EXPECT_TRUE(at.positionSeconds >= -1.0 && at.positionSeconds <= 60.0);
            rig.pumpGuiThread();
        }
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    audio.join();
    rig.drainLoadThread();
    EXPECT_GT(copiesQueued.load(), 0);
    int loaded = 0;
    for (int32_t i = 4; i < 8; ++i) loaded += SampleSlotTest::slotOf(rig.deck(), i)->hasContent() ? 1 : 0;
    EXPECT_GT(loaded, 0);
}

} // namespace SampleSlotCopyConcurrencyTests
