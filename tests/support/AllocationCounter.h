#pragma once
// Proves that code run on the audio thread neither allocates, frees nor
// blocks. This is the one way tests say so:
//
//     TestSupport::AllocationCounter audio;    // marks this thread as the audio thread
//     engine.processBlock(buffer);
//     EXPECT_TRUE(audio.realTimeSafe());       // a failure lists what was called
//
// A thread the test does not run itself (a device's audio thread) marks itself
// from inside with markThisThread() and hands its counts back with
// unmarkThisThread(); check those with realTimeSafe(counts).
//
// What a marked thread counts, whoever calls it (our code, or any C library
// it uses: they all resolve to the same functions):
// - allocations: operator new in every form, malloc, calloc, realloc,
//   reallocarray, posix_memalign, aligned_alloc, memalign, valloc, pvalloc;
// - releases: operator delete in every form, free, and realloc of a block;
// - blocking waits: CriticalSection and EmbeddedCriticalSection enter,
//   ReadWriteLock lock and its sections, and waits on events, semaphores and
//   threads with a timeout other than 0 (the try forms are allowed).
// Other threads are not counted. Counters nest: an inner one counts from zero
// and its counts are added to the outer one's when it ends. Not seen: memory
// mapped directly (mmap), and locks taken without our lock classes
// (std::mutex, pthread). The mark is the test's own; code that asks
// Hcy::GP::isAudioThread() needs Hcy::GP::markAudioThread() as well.
//
// ThreadSanitizer builds: the sanitizer's allocator stays behind our
// functions, so everything above is counted there as well.

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "libs/gp/CriticalSection.h"

namespace TestSupport {

// The allocator entry points, counted one by one.
enum class HeapCall : uint8_t {
    OperatorNew,
    Malloc,
    Calloc,
    Realloc, // and reallocarray
    PosixMemalign,
    AlignedAlloc,
    Memalign, // and valloc, pvalloc
    OperatorDelete,
    Free,
};
constexpr int kHeapCallKinds = 9;
const char* heapCallName(HeapCall call);

struct AllocationCounts {
    uint64_t allocations = 0;   // calls that hand out (or try to hand out) memory
    uint64_t deallocations = 0; // releases of a block (a null pointer is no release)
    uint64_t bytes = 0;         // asked for by the allocations
    uint64_t blockingWaits = 0;
    uint64_t heapCalls[kHeapCallKinds] = {};
    uint64_t waits[Hcy::GP::kBlockingWaitKinds] = {};

    uint64_t calls(HeapCall call) const { return heapCalls[int(call)]; }
    uint64_t calls(Hcy::GP::BlockingWait wait) const { return waits[int(wait)]; }
    // True when nothing was allocated, freed or waited for.
    bool none() const { return allocations == 0 && deallocations == 0 && blockingWaits == 0; }
    // "2 malloc, 1 free, 48 bytes asked for, 1 wait in CriticalSection::enter",
    // or "nothing".
    std::string describe() const;
};

class AllocationCounter {
public:
    // Marks the calling thread as the audio thread, counting from zero.
    AllocationCounter();
    // Unmarks it (or hands the counts on to an outer counter).
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Passes when the thread neither allocated, freed nor blocked since the
    // mark (or the last reset); otherwise says what it did.
    testing::AssertionResult realTimeSafe() const;
    static testing::AssertionResult realTimeSafe(const AllocationCounts& counts);

    uint64_t allocations() const;
    uint64_t deallocations() const;
    uint64_t bytes() const;
    uint64_t blockingWaits() const;
    AllocationCounts counts() const;
    // Starts again from zero.
    void reset();

    // Marks or unmarks the calling thread directly; unmark returns what was
    // counted since the mark.
    static void markThisThread();
    static AllocationCounts unmarkThisThread();
    static bool isThisThreadMarked();
    // What the calling thread counted so far while marked.
    static AllocationCounts currentCounts();

private:
    AllocationCounts m_outer;
    bool m_outerMarked = false;
};

} // namespace TestSupport
