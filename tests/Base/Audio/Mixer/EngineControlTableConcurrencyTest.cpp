// The engine list with the whole control table registered, dispatched on an
// audio thread of its own for 10,000 engine blocks while another thread
// changes a tenth of the table's rows for every block (and runs the GUI
// list's pass, as the GUI tick does): no allocation, release or blocking
// wait on the audio thread, and every change is dispatched.
#include "Base/Audio/Mixer/EngineControlTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TurnWait.h"

namespace {

using namespace EngineTest;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A value inside the control's range that moves with the batch.
ControlValue valueFor(const Control& c, int batch)
{
    const ControlValue lo = c.minValue();
    const ControlValue hi = c.maxValue();
    if (hi.type == ControlValue::Float) {
        const double a = std::max(double(lo.payload.f), -1000.0);
        const double b = std::min(double(hi.payload.f), 1000.0);
        return ControlValue::fromFloat(float(a + (b - a) * double(batch % 5) / 4.0));
    }
    return (batch % 2) ? hi : lo;
}

TEST(EngineControlTableRealTime, TenThousandBlocksWithATenthOfTheRowsChangedEachBlock)
{
    constexpr int kBlocks = 10000;
    // How far the writer may run ahead of the audio thread: a loaded
    // machine that leaves it no core for a time slice then stalls the
    // audio thread once in kAhead blocks, not every block.
    constexpr int kAhead = 8;
    EngineFixture f;
    TestEngine& engine = f.engine;
    engine.restartEngine(44100, 128, 1);
    for (int32_t d = 0; d < 4; ++d) f.deck(d).play(120.0 + d, 0.1 * d);
    ControlManager& controls = *engine.getControls();
    ASSERT_GE(controls.controlCount(), EngineControlTable::kRowCount);

    // Every change made by the writer reaches a callback on the audio
    // thread: count them on the rows that carry none of their own.
    std::atomic<uint64_t> heard{0};
    for (const EngineControlTable::Row& row : EngineControlTable::kRows) {
        Control* c = controls.control(row.id);
        if (!c->hasCallback() && !c->hasExtraCallback() && controls.isAudioListMember(c))
            c->setExtraCallback([&heard](int32_t, const ControlValue&) { heard.fetch_add(1, std::memory_order_relaxed); });
    }

    std::atomic<int> written{0};
    std::atomic<int> processed{0};
    std::atomic<bool> writerDone{false};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        // As the program's audio thread: woken by the writer's store it runs
        // at once, not behind a busy loop's time slice (it spins only
        // briefly, so it keeps no thread from a core).
        TestSupport::takeAudioPriority();
        TestSupport::AllocationCounter::markThisThread();
        for (int b = 0; b < kBlocks; ++b) {
            // The batch for this block is in: a short spin, then a sleep
            // until the writer's store (as a driver's audio thread sleeps
            // between periods; a spin or a yield against busy loops cost a
            // time slice a block on a loaded machine). Nothing inside the
            // block waits.
            for (int spins = 0; spins < 256 && written.load(std::memory_order_acquire) < b + 1; ++spins) relax();
            for (int now = written.load(std::memory_order_acquire); now < b + 1 && !writerDone.load();
                 now = written.load(std::memory_order_acquire))
                written.wait(now, std::memory_order_acquire);
            engine.updateBlock(128, 128.0 * 1000.0 / 44100.0);
            processed.store(b + 1, std::memory_order_release);
            processed.notify_one();
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });

    uint64_t changes = 0;
    // The writer on a thread of its own at the same priority: woken when the
    // audio thread has caught up, it too runs at once (the test's main
    // thread keeps its own priority for the tests after this one).
    std::thread writer([&] {
        TestSupport::takeAudioPriority();
        for (int b = 0; b < kBlocks; ++b) {
            // Batch b is written while the audio thread runs the blocks before
            // it, up to kAhead blocks behind (a row comes again every tenth
            // batch, so each change is dispatched before its row changes again).
            for (int now = processed.load(std::memory_order_acquire); now < b - kAhead;
                 now = processed.load(std::memory_order_acquire))
                processed.wait(now, std::memory_order_acquire);
            for (size_t i = size_t(b % 10); i < EngineControlTable::kRowCount; i += 10) {
                Control* c = controls.control(EngineControlTable::kRows[i].id);
                c->setValue(int32_t(uint32_t(b / 10) % c->channelCount()), valueFor(*c, b / 10), true);
                ++changes;
            }
            controls.updateControls(ControlManager::kUIList);
            written.store(b + 1, std::memory_order_release);
            written.notify_one();
        }
        writerDone.store(true);
        written.notify_one();
    });
    writer.join();
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.deallocations, 0u);
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_EQ(processed.load(), kBlocks);
    // 15 or 16 rows a block.
    EXPECT_GE(changes, uint64_t(kBlocks) * 15);
    EXPECT_LE(changes, uint64_t(kBlocks) * 16);
    // The sync step ran in every block.
    EXPECT_EQ(f.engine.deck().transportUpdates, uint64_t(kBlocks));
    EXPECT_GT(heard.load(), uint64_t(kBlocks));
}

} // namespace
