#pragma once
// Counts heap allocations (operator new, every form) and releases (operator
// delete) made by one thread while it is armed, so that a test can prove that
// a code path allocates nothing:
//
//     TestSupport::AllocationCounter counter;   // armed for this thread
//     stack.push(item);
//     EXPECT_EQ(counter.allocations(), 0u);
//
// Other threads are not counted. Arming on another thread (say the audio
// thread of a device under test) is done with the static functions from that
// thread: AllocationCounter::armThisThread() ... disarmThisThread().
// Plain malloc/free calls are not seen.

#include <cstddef>
#include <cstdint>

namespace TestSupport {

struct AllocationCounts {
    uint64_t allocations = 0;
    uint64_t deallocations = 0;
    uint64_t bytes = 0;
};

class AllocationCounter {
public:
    // Arms counting for the calling thread, starting from zero.
    AllocationCounter();
    // Disarms (restoring an outer counter's counts when nested).
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    uint64_t allocations() const;
    uint64_t deallocations() const;
    uint64_t bytes() const;
    AllocationCounts counts() const;
    // Starts again from zero.
    void reset();

    // Arms or disarms the calling thread directly; disarm returns what was
    // counted since the arm.
    static void armThisThread();
    static AllocationCounts disarmThisThread();
    static bool isArmedOnThisThread();
    // What the calling thread counted so far while armed.
    static AllocationCounts currentCounts();

private:
    AllocationCounts m_outer;
    bool m_outerArmed = false;
};

} // namespace TestSupport
