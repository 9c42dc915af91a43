#include "Base/Audio/Mixer/MixerDeck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/support/AllocationCounter.h"

namespace MixerDeckConcurrency {

using namespace MixerDeckTest;
using namespace EngineControl;

// 10,000 engine blocks of the whole mixer (four playing decks, the preview,
// every input carrying signal) while another thread moves faders, mutes,
// cues, the crossfader, the monitor mix, the sources and the mixer mode:
// the block and every gain function neither allocate, free nor wait.
TEST(MixerDeckConcurrency, BlocksAreRealTimeSafeWhileControlsMove)
{
    DeckRig rig;
    MixerDeck& d = rig.deck();
    for (int32_t i = 0; i < 4; ++i) {
        rig.channel(i).node.amplitude = 0.2f;
        rig.channel(i).play(120.0 + i, 0.1 * i);
    }
    rig.preview().node.amplitude = 0.3f;
    for (int32_t k = 0; k < 6; ++k) fill(rig.in(k), 0.01f * float(k + 1), 0.02f);
    rig.set(kMasterTempoTick, 0, ControlValue::fromInt(1));
    rig.recorder().pass = 0.7f;
    rig.recorder().back = 0.3f;
    rig.recorder().externalBack = 0.5f;
    Control& xfader = rig.control(kXFader);
    Control& phase = rig.control(kMasterClockPhase);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> moves{0};
    std::thread mover([&] {
        uint32_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const int32_t deck = int32_t(n % 4);
            const float v = float(n % 101) / 100.0f;
            rig.set(kVolumeFader, deck, ControlValue::fromFloat(v));
            rig.set(kDeckMute, deck, ControlValue::fromInt(int32_t((n / 4) % 2)));
            rig.channel(deck).setMonitorCue((n / 8) % 2 != 0);
            rig.channel(deck).setCrossfaderSide(int32_t(n % 3) - 1);
            xfader.setValue(0, ControlValue::fromFloat(v), true);
            d.vars().monitorMaster = v;
            d.vars().monitorCue = 1.0f - v;
            d.vars().recordSource = int32_t(n % 6) - 1;
            rig.set(kMicrophoneSource, 0, ControlValue::fromInt(int32_t(n % 6) - 1));
            d.switchRouting((n / 16) % 2 != 0);
            ++n;
            moves.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    // The blocks start once the mover runs, so the two overlap throughout.
    while (moves.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        // The crossfader handler's work, where it runs: the audio thread's
        // control pass before the block.
        d.vars().crossfader.setPosition(float(xfader.currentValue(0).toDouble()));
        phase.setValue(0, ControlValue::fromFloat(float(block % 100) / 100.0f - 0.5f), true);
        d.updateTransports();
        d.processBlock(128, 2.9);
    }
    const TestSupport::AllocationCounts counts = audio.counts();
    stop.store(true, std::memory_order_release);
    mover.join();
    EXPECT_TRUE(audio.realTimeSafe(counts));
    EXPECT_GT(moves.load(), 0u);
    EXPECT_EQ(rig.recorder().steps, 10000u);
}

} // namespace MixerDeckConcurrency
