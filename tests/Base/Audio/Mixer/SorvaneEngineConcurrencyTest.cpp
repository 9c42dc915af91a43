// The engine's per-block work on an audio thread of its own for 10,000
// blocks (four decks synced to a master deck, the external clock followed,
// an auto crossfade, jog holds, played time and master selection), while
// another thread adds and removes engine listeners and writes the controls
// the engine reads: no allocation, release or blocking wait on the audio
// thread, every listener call complete.
#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace EngineTest;

// An application whose phase update follows a host clock of its own
// (125 BPM, its beat advancing with the blocks).
class ExternalClockEngine : public TestEngine {
public:
    ExternalClockEngine() : TestEngine(std::make_unique<FakeMixerDeck>()) {}
    void updatePhase(float ms) override
    {
        hostBeat += 125.0 * ms / 60000.0;
        followExternalClock(125.0, SyncUnit::wrapPhase(masterClock().phase() - hostBeat), 1);
    }
    double hostBeat = 0.0;
};

struct CountingCallback : SorvaneEngineCallback {
    void onEngineBlock(int32_t rate, int32_t frames) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        if (rate != 44100 || frames != 128) wrong.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> wrong{0};
};

TEST(SorvaneEngineRealTime, TenThousandBlocksWhileListenersAndControlsChange)
{
    constexpr int kBlocks = 10000;
    ExternalClockEngine engine;
    registerEngineControls(engine);
    engine.restartEngine(44100, 128, 1);
    FakeMixerDeck& mixer = engine.deck();
    for (int32_t d = 0; d < 4; ++d) {
        mixer.deck(d).play(120.0 + d, 0.1 * d);
        mixer.deck(d).transportRef.setSyncEnabled(true);
        setc(engine, kStartedTimestamp, d, F(float(d)));
        setc(engine, kDeckPlay, d, I(1));
    }
    setc(engine, kClockIntExt, 0, I(kClockExternal));
    CountingCallback resident;
    engine.addEngineCallback(&resident);

    std::atomic<bool> done{false};
    std::atomic<bool> writing{false};
    std::atomic<int> audioBlocks{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        // The blocks start once the writer runs, so the two overlap throughout.
        while (!writing.load()) std::this_thread::yield();
        TestSupport::AllocationCounter::markThisThread();
        for (int b = 0; b < kBlocks; ++b) {
            if (b % 500 == 0) engine.startAutoCrossfade(b % 1000 == 0 ? 0.2f : -0.1f, float(b % 3) / 2.0f);
            if (b % 97 == 0) engine.setJogHold(b % 4, SorvaneEngine::kJogHoldBlocks);
            engine.updateBlock(128, 128.0 * 1000.0 / 44100.0);
            audioBlocks.store(b + 1, std::memory_order_relaxed);
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        done.store(true);
    });

    CountingCallback visitors[4];
    uint64_t writes = 0;
    ControlManager& c = *engine.getControls();
    writing.store(true);
    while (!done.load()) {
        const int32_t d = int32_t(writes % 4);
        CountingCallback& v = visitors[writes % 4];
        engine.addEngineCallback(&v);
        c.control(kVolumeFader)->setValue(d, F(float(writes % 10) / 9.0f), true);
        c.control(kXFader)->setValue(0, F(float(writes % 7) / 6.0f), true);
        c.control(kMasterTempoPitchBend)->setValue(0, F(float(writes % 5) * 0.01f), true);
        c.control(kTempo)->setValue(d, F(1.0f + float(writes % 9) * 0.01f), true);
        c.control(kJogTouch)->setValue(d, I(1), true);
        c.control(kXFaderAssignLeft)->setValue(d, I(int32_t(writes % 2)), true);
        c.control(kAutoMasterMode)->setValue(0, I(writes % 50 == 0 ? 0 : 1), true);
        engine.removeEngineCallback(&v);
        ++writes;
        // A block skips the callbacks while the list is being changed. On a
        // loaded machine this thread, preempted in the middle of a change,
        // made every block skip them: now and then it waits, outside any
        // change, until a block has started and ended within the wait (the
        // first to end may have started during the change).
        if (writes % 64 == 0) {
            const int seen = audioBlocks.load(std::memory_order_relaxed);
            while (audioBlocks.load(std::memory_order_relaxed) < seen + 2 && !done.load()) std::this_thread::yield();
        }
    }
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_EQ(audioBlocks.load(), kBlocks);
    EXPECT_EQ(mixer.blocks, uint64_t(kBlocks));
    EXPECT_EQ(mixer.transportUpdates, uint64_t(kBlocks));
    EXPECT_GT(writes, 100u);
    // Skipped only while the list was being changed; never a wrong format.
    EXPECT_GT(resident.calls.load(), 0u);
    EXPECT_LE(resident.calls.load(), uint64_t(kBlocks));
    EXPECT_EQ(resident.wrong.load(), 0u);
    const float tempo = fval(engine, kMasterTempo);
    EXPECT_GE(tempo, 40.0f);
    EXPECT_LE(tempo, 300.0f);
}

} // namespace
