/*
 * Runs one marked thread through a fixed number of allocations and releases while four unmarked
 * threads keep calling the same kinds of functions, then compares the totals exactly. A count
 * leaking in from another thread, or one lost on the way, would break an equality. The counts
 * leave the audio thread through a local variable that the test reads after joining it.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/ab/MidiEvent.h"
#include "libs/gp/RegularAllocator.h"

using TestSupport::AllocationCounter;
using TestSupport::AllocationCounts;
using TestSupport::HeapCall;

namespace {

// Volatile, so that the compiler cannot drop the malloc and free pair in the threads' loop.
void* (*volatile mallocFn)(size_t) = &malloc;
void (*volatile freeFn)(void*) = &free;

// Counts are the marked thread's alone, exactly, while other threads use
// every allocator at the same time. Also run under ThreadSanitizer, whose
// allocator then sits behind the counting functions.
TEST(AllocationCounterConcurrencyTest, CountsTheMarkedThreadExactlyWhileOthersAllocate)
{
    constexpr int kOthers = 4, kRounds = 2000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t)
        others.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                freeFn(mallocFn(64));
                delete new int(7);
                Hcy::GP::alignedOperatorDelete(Hcy::GP::alignedOperatorNew(32));
            }
        });
    AllocationCounts counts;
    std::thread audio([&] {
        AllocationCounter::markThisThread();
        for (int i = 0; i < kRounds; ++i) {
            Hcy::AB::freeEventRecord(Hcy::AB::createEventRecord(8)); // malloc, free
            Hcy::GP::alignedOperatorDelete(Hcy::GP::alignedOperatorNew(64)); // posix_memalign, free
        }
        counts = AllocationCounter::unmarkThisThread();
    });
    // Joined before the flag is set, so the other threads are told to stop only once the measured
    // rounds are over.
    audio.join();
    stop.store(true);
    for (auto& t : others) t.join();

    EXPECT_EQ(counts.calls(HeapCall::Malloc), uint64_t(kRounds));
    EXPECT_EQ(counts.calls(HeapCall::PosixMemalign), uint64_t(kRounds));
    EXPECT_EQ(counts.calls(HeapCall::Free), uint64_t(2 * kRounds));
    EXPECT_EQ(counts.calls(HeapCall::OperatorNew), 0u);
    // 2000 malloc and 2000 posix_memalign make 4000, which leaves no room for another kind.
    EXPECT_EQ(counts.allocations, uint64_t(2 * kRounds));
    EXPECT_EQ(counts.deallocations, uint64_t(2 * kRounds));
    EXPECT_EQ(counts.blockingWaits, 0u);
}

} // namespace
