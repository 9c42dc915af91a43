/*
 * Runs a pump on one thread and stops it from another, checking that a copy whose source never
 * runs out still ends and reports success.
 */
#include "Base/Audio/Streams/LoopFetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(WavePairPumpConcurrency, StopFromAnotherThreadEndsAnEndlessCopy)
{
    // A source that never ends: only the stop can end the copy.
    AudioWavePair piece;
    ASSERT_TRUE(piece.resize(64));
    WavePairPump pump;
    std::atomic<int> consumed{0};
    // A plain bool is enough: the copier writes it and this thread reads it only after join(),
    // which orders the two.
    bool result = false;
    std::thread copier([&] {
        result = pump.run(
            [&](const AudioWavePair*& p) {
                p = &piece;
                return true;
            },
            [&](const AudioWavePair& p) {
                consumed.fetch_add(1, std::memory_order_relaxed);
                return p.frames() == 64;
            });
    });
    while (consumed.load(std::memory_order_relaxed) < 100) std::this_thread::yield();
    pump.stop();
    copier.join();
    EXPECT_TRUE(result);
    EXPECT_FALSE(pump.isRunning());
    EXPECT_GE(consumed.load(), 100);
}
