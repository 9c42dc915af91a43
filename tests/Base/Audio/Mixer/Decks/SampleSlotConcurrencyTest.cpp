// Sample slots filled from decks and from each other while blocks run: the
// audio thread fires the slot commands and the group controls block after
// block, the load thread checks the copies, the refresh thread copies the
// audio and loads the slots, and the test's thread loads and unloads slots
// meanwhile.
#include "tests/Base/Audio/Mixer/Decks/MixerDeckLoadRig.h"

#include "Base/Controls/Control.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace SampleSlotConcurrencyTests {

using MixerDeckLoadRig::SlotCommandRig;

TEST(SampleSlotConcurrency, SlotsLoadFromDecksAndSlotsWhileTheAudioThreadFiresTheirCommands)
{
    SlotCommandRig rig;
    for (int32_t d = 0; d < 4; ++d) rig.loadLoop(d, 120.0f + float(d), 250.0 * d, 400.0 + 100.0 * d);
    rig.channel(2).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
    ASSERT_TRUE(rig.passUntil([&] { return rig.channel(2).getControlFlag(); }));
    Control& group = *rig.engine.getControls()->control(EngineControl::kGroupPlay);
    Control& trigger = *rig.engine.getControls()->control(EngineControl::kGroupTrigger);

    constexpr int kRounds = 40;
    std::atomic<int> round{0};
    std::thread audio([&] {
        for (int r = 0; r < kRounds; ++r) {
            const int32_t slot = r % 16;
            if (r % 3 == 0)
                rig.slot(slot).findValue(MappedCommand::kSampleSlotLoadFromDefaultDeck)->setValue(DecksTest::I(1), true, true);
            else if (r % 3 == 1)
                rig.slot(slot).findValue(MappedCommand::kSampleSlotLoadFromDeck)->setValue(DecksTest::I(r % 4), true, true);
            else
                rig.slot(slot).findValue(MappedCommand::kSampleSlotLoadFromSlot)->setValue(DecksTest::I((slot + 5) % 16), true, true);
            group.setValue(r % 4, DecksTest::I(r % 2), true);
            trigger.setValue((r + 1) % 4, DecksTest::I(r % 2), true);
            for (int b = 0; b < 4; ++b) rig.pass();
            round.store(r + 1);
        }
    });
    // Meanwhile the slots are filled and emptied from here too: copies out
    // of them are taken or refused as each slot's content says.
    int round2 = 0;
    while (round.load() < kRounds) {
        SamplePlayer& slot = rig.slot((round2 * 7) % 16);
        if (round2++ % 2 == 0)
            SampleSlotTest::loadRamp(slot, 100u + uint32_t(round2), 50.0, 150.0);
        else
            slot.unload();
        std::this_thread::yield();
    }
    audio.join();
    rig.drain();
    rig.drainRefresh();
    int loaded = 0;
    for (int32_t s = 0; s < 16; ++s) loaded += rig.slot(s).hasContent() ? 1 : 0;
    EXPECT_GT(loaded, 0);
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

} // namespace SampleSlotConcurrencyTests
