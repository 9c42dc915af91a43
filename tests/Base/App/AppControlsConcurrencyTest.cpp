// The application's controls under load: the engine renders blocks with four
// decks playing and fires the engine-list rows ("Deck Jump To Start", the
// timecode signal, the sample decks' group play and trigger, a deck switched
// to its live input and back) while the GUI thread sets every GUI-list control of the
// application and runs its dispatch passes. The audio thread neither
// allocates, frees nor waits, and the two threads share the controls without
// races (the sanitizer build).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Base/App/AppControlTable.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "tests/Base/App/AppControlsRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using AppControlsTest::Rig;

// The value of the n-th setting of a row: int ranges walked step by step,
// float ranges in tenths (the tap timer's unbounded range within 0..1000).
ControlValue nthValue(const Control& c, int n)
{
    const ControlValue lo = c.minValue(), hi = c.maxValue();
    if (lo.type == ControlValue::Float) {
        const double a = std::max(lo.toDouble(), -1000.0), b = std::min(hi.toDouble(), 1000.0);
        return ControlValue::fromFloat(float(a + (b - a) * double(n % 11) / 10.0));
    }
    const int64_t span = int64_t(hi.toInt()) - lo.toInt() + 1;
    return ControlValue::fromInt(int32_t(lo.toInt() + (span > 0 ? n % std::min<int64_t>(span, 16) : 0)));
}

} // namespace

TEST(AppControlsConcurrency, EngineRowsOnTheAudioThreadWhileTheGuiSetsEveryControl)
{
    // The program's loop recorder, whose controls are set with the others.
    Rig rig({}, DeckChannelParts::LoopRecorderMaker{});
    DecksTest::Collection collection;
    for (int32_t deck = 0; deck < 4; ++deck) {
        auto& channel = static_cast<MixerDeckChannel&>(*rig.deck().getChannel(deck));
        ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr)) << deck;
        DecksTest::playerOf(*channel.getTrackDeck()).length = 600.0;
        channel.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
    }
    rig.enginePass();
    for (int32_t deck = 0; deck < 4; ++deck)
        ASSERT_EQ(rig.value(EngineControl::kDeckPlay, deck).toInt(), 1) << deck;

    // Every GUI-list row of the application.
    std::vector<Control*> guiRows;
    const auto& members = rig.controls().listMembers(ControlManager::kUIList);
    for (const AppControlTable::Row& row : AppControlTable::kRows) {
        Control* c = rig.controls().control(row.id);
        if (c && std::find(members.begin(), members.end(), c) != members.end()) guiRows.push_back(c);
    }
    ASSERT_GT(guiRows.size(), 100u);

    constexpr int kBlocks = 10000;
    std::atomic<bool> done{false};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        const double ms = 128.0 / 44.1;
        for (int b = 0; b < kBlocks; ++b) {
            const int32_t deck = b % 4;
            if (b % 7 == 0) rig.setInt(AppControls::kDeckJumpToStart, deck, 1);
            if (b % 5 == 0)
                rig.setInt(EngineControl::kScratchMonitorTimecodeOk, deck, (b / 5) % 2);
            if (b % 11 == 0) rig.setInt(EngineControl::kGroupPlay, deck, (b / 11) % 2);
            if (b % 13 == 0) rig.setInt(EngineControl::kGroupTrigger, deck, 1);
            if (b % 17 == 0) rig.setInt(MixerControl::kInputSelect, deck, (b / 17) % 2);
            rig.engine.updateBlock(128, ms);
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        done.store(true, std::memory_order_release);
    });
    int round = 0;
    while (!done.load(std::memory_order_acquire)) {
        for (Control* c : guiRows)
            for (uint32_t ch = 0; ch < c->channelCount(); ++ch) c->setValue(int32_t(ch), nthValue(*c, round + int(ch)), true);
        rig.guiPass();
        ++round;
    }
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_GT(round, 0);
}
