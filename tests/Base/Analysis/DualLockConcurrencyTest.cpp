#include "Base/Analysis/DualLock.h"

#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// While an ordinary thread holds both halves the audio thread's try fails
// (and its guard leaves nothing); afterwards it succeeds. The audio thread
// never waits nor allocates on the way.
TEST(DualLockConcurrency, BothHalvesHeldMakeTheAudioTryFail)
{
    Hcy::GP::initThreadFlagSlot();
    DualLock lock;
    std::atomic<int> phase{0};
    std::thread gui([&] {
        lock.lockBoth();
        phase.store(1);
        while (phase.load() != 2) std::this_thread::yield();
        lock.unlockBoth();
        phase.store(3);
    });
    while (phase.load() != 1) std::this_thread::yield();
    bool whileHeld = true;
    bool afterwards = false;
    {
        TestSupport::AllocationCounter audio;
        Hcy::GP::markAudioThread();
        {
            DualLockTryGuard guard(lock);
            whileHeld = guard.acquired();
        }
        phase.store(2);
        while (phase.load() != 3) std::this_thread::yield();
        {
            DualLockTryGuard guard(lock);
            afterwards = guard.acquired();
        }
        Hcy::GP::unmarkAudioThread();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    gui.join();
    EXPECT_FALSE(whileHeld);
    EXPECT_TRUE(afterwards);
}

// Two ordinary threads serialise on the control half: the second guard
// waits until the first is destroyed.
TEST(DualLockConcurrency, OrdinaryThreadsSerialiseOnTheControlHalf)
{
    DualLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<bool> firstIn{false};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            SpinLockGuard guard(lock);
            const int now = inside.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            firstIn.store(true);
            std::this_thread::yield();
            inside.fetch_sub(1);
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_TRUE(firstIn.load());
    EXPECT_EQ(most.load(), 1);
}
