/*
 * Checks the counter by making known heap calls and waits on a marked thread and comparing them
 * with what was counted. Two tests are driven by tables: each row holds a small function and the
 * kind it should be counted as, and countsOf() marks the thread only around that function, so that
 * allocations made by the expectations stay out of the result. The other tests place the mark
 * themselves, to cover a separate thread, an unmarked neighbour, nesting and the text of a
 * verdict. Direct heap calls go through volatile function pointers.
 */
#include "tests/support/AllocationCounter.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libs/ab/MidiEvent.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/ReadWriteLock.h"
#include "libs/gp/RegularAllocator.h"
#include "libs/gp/Thread.h"

using Hcy::AB::createEventRecord;
using Hcy::AB::freeEventRecord;
using Hcy::AB::MidiSysExEvent;
using Hcy::GP::BlockingWait;
using TestSupport::AllocationCounter;
using TestSupport::AllocationCounts;
using TestSupport::HeapCall;

namespace {

// Called through pointers the compiler cannot see through, so that it does
// not drop an allocation paired with its release.
void* (*volatile mallocFn)(size_t) = &malloc;
void* (*volatile callocFn)(size_t, size_t) = &calloc;
void* (*volatile reallocFn)(void*, size_t) = &realloc;
void* (*volatile reallocarrayFn)(void*, size_t, size_t) = &reallocarray;
int (*volatile posixMemalignFn)(void**, size_t, size_t) = &posix_memalign;
void* (*volatile alignedAllocFn)(size_t, size_t) = &aligned_alloc;
void* (*volatile memalignFn)(size_t, size_t) = &memalign;
void* (*volatile vallocFn)(size_t) = &valloc;
void* (*volatile pvallocFn)(size_t) = &pvalloc;
void (*volatile freeFn)(void*) = &free;
char* (*volatile strdupFn)(const char*) = &strdup;
// Both operators are overloaded: the pointer's type picks the plain form here and the
// std::align_val_t form further down.
void* (*volatile operatorNewFn)(size_t) = &::operator new;
void (*volatile operatorDeleteFn)(void*) = &::operator delete;
void* (*volatile alignedNewFn)(size_t, std::align_val_t) = &::operator new;
void (*volatile alignedDeleteFn)(void*, std::align_val_t) = &::operator delete;

// What `run` does on this thread, marked for the call.
AllocationCounts countsOf(const std::function<void()>& run)
{
    // The caller has already built the std::function, so only the call itself is charged. The
    // counts are taken while the thread is still marked, before the destructor ends this counter.
    AllocationCounter counter;
    run();
    return counter.counts();
}

struct HeapCase {
    const char* name;
    std::function<void()> run;
    // Both kinds must be seen at least once; a case may make further calls.
    HeapCall allocation;
    HeapCall release;
};

// Every entry point of the heap, called by the test or by a library, is
// seen on the marked thread, and counted as what it is.
TEST(AllocationCounterTest, SeesEveryAllocatorOnTheMarkedThread)
{
    // Each row releases what it allocates, because the loop expects equal totals. In the realloc
    // row the first call gets a null pointer and only allocates, the second counts as an
    // allocation and a release, and free() releases the final block: 2 allocations and 2 releases.
    const HeapCase cases[] = {
        {"malloc", [] { freeFn(mallocFn(24)); }, HeapCall::Malloc, HeapCall::Free},
        {"calloc", [] { freeFn(callocFn(3, 8)); }, HeapCall::Calloc, HeapCall::Free},
        {"realloc", [] { freeFn(reallocFn(reallocFn(nullptr, 8), 4096)); }, HeapCall::Realloc, HeapCall::Free},
        {"reallocarray", [] { freeFn(reallocarrayFn(nullptr, 4, 8)); }, HeapCall::Realloc, HeapCall::Free},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             // A failure returns from this lambda only, so the checks in the loop below still run.
             ASSERT_EQ(posixMemalignFn(&p, 64, 100), 0);
             freeFn(p);
         },
         HeapCall::PosixMemalign, HeapCall::Free},
        {"aligned_alloc", [] { freeFn(alignedAllocFn(64, 128)); }, HeapCall::AlignedAlloc, HeapCall::Free},
        {"memalign", [] { freeFn(memalignFn(32, 40)); }, HeapCall::Memalign, HeapCall::Free},
        {"valloc", [] { freeFn(vallocFn(10)); }, HeapCall::Memalign, HeapCall::Free},
        {"pvalloc", [] { freeFn(pvallocFn(10)); }, HeapCall::Memalign, HeapCall::Free},
        {"operator new", [] { operatorDeleteFn(operatorNewFn(16)); }, HeapCall::OperatorNew, HeapCall::OperatorDelete},
        {"aligned operator new",
         [] { alignedDeleteFn(alignedNewFn(16, std::align_val_t(128)), std::align_val_t(128)); },
         HeapCall::OperatorNew, HeapCall::OperatorDelete},
        {"a string", [] { std::string(100, 'x').swap(*std::make_unique<std::string>()); }, HeapCall::OperatorNew,
         HeapCall::OperatorDelete},
        // The C library's own calls reach the counter too.
        {"strdup", [] { freeFn(strdupFn("copied by the C library")); }, HeapCall::Malloc, HeapCall::Free},
        // Our code paths that reach the C allocator directly.
        {"createEventRecord", [] { freeEventRecord(createEventRecord(16)); }, HeapCall::Malloc, HeapCall::Free},
        {"alignedOperatorNew", [] { Hcy::GP::alignedOperatorDelete(Hcy::GP::alignedOperatorNew(48)); },
         HeapCall::PosixMemalign, HeapCall::Free},
    };
    for (const HeapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AllocationCounts counts = countsOf(c.run);
        EXPECT_FALSE(AllocationCounter::realTimeSafe(counts));
        // At least one, not exactly one: the realloc row calls realloc twice, and the string row
        // allocates both a string object and the 100 characters.
        EXPECT_GE(counts.calls(c.allocation), 1u) << counts.describe();
        EXPECT_GE(counts.calls(c.release), 1u) << counts.describe();
        EXPECT_EQ(counts.allocations, counts.deallocations) << counts.describe();
        EXPECT_GT(counts.bytes, 0u);
        EXPECT_EQ(counts.blockingWaits, 0u);
    }
}

// The done-criterion of the counter: a thread the test does not run itself
// (as a device's audio thread) marks itself, and its malloc and
// posix_memalign are caught, with nothing else counted beside them.
TEST(AllocationCounterTest, CatchesMallocAndPosixMemalignOnAMarkedThread)
{
    // Written by the audio thread and read only after join(), so it needs no lock.
    AllocationCounts counts;
    std::thread audio([&] {
        AllocationCounter::markThisThread();
        MidiSysExEvent* record = createEventRecord(64);   // malloc
        void* aligned = Hcy::GP::alignedOperatorNew(256); // posix_memalign
        freeEventRecord(record);
        Hcy::GP::alignedOperatorDelete(aligned);
        // Must be called on the marked thread itself, before it ends, because it returns the
        // counts of the calling thread.
        counts = AllocationCounter::unmarkThisThread();
    });
    audio.join();
    EXPECT_EQ(counts.calls(HeapCall::Malloc), 1u);
    EXPECT_EQ(counts.calls(HeapCall::PosixMemalign), 1u);
    // Both release functions end in free(), also for the block from posix_memalign, so the two
    // releases share one kind.
    EXPECT_EQ(counts.calls(HeapCall::Free), 2u);
    EXPECT_EQ(counts.allocations, 2u);
    EXPECT_EQ(counts.deallocations, 2u);
    // The static form judges a set of counts, so the verdict can be made on this unmarked thread
    // after the audio thread has ended.
    const testing::AssertionResult verdict = AllocationCounter::realTimeSafe(counts);
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find("1 malloc"), std::string::npos) << verdict.message();
    EXPECT_NE(std::string(verdict.message()).find("1 posix_memalign"), std::string::npos) << verdict.message();
}

// The mark is not inherited: a thread started by a marked thread begins unmarked, which the check
// inside the lambda expects.
TEST(AllocationCounterTest, OnlyTheMarkedThreadIsCounted)
{
    AllocationCounter counter;
    std::thread other([] {
        EXPECT_FALSE(AllocationCounter::isThisThreadMarked());
        freeFn(mallocFn(32));
        operatorDeleteFn(operatorNewFn(32));
    });
    other.join(); // joining waits on the thread, but not through our lock classes
    // Starting the thread allocated on this thread: forget that.
    counter.reset();
    // reset() clears the counts but keeps the mark, so the thread is still being counted here.
    EXPECT_TRUE(counter.realTimeSafe());
    EXPECT_TRUE(AllocationCounter::isThisThreadMarked());
}

// The outer counter holds 1 malloc and 1 free when the inner one starts. The inner one sees 1
// malloc, 1 posix_memalign and 2 frees, so the outer one ends with 2 malloc, 1 posix_memalign and
// 3 frees.
TEST(AllocationCounterTest, NestedCounterCountsFromZeroAndAddsToTheOuter)
{
    AllocationCounter outer;
    freeFn(mallocFn(8));
    {
        AllocationCounter inner;
        EXPECT_TRUE(inner.realTimeSafe());
        freeFn(mallocFn(8));
        void* p = nullptr;
        ASSERT_EQ(posixMemalignFn(&p, 64, 8), 0);
        freeFn(p);
        EXPECT_EQ(inner.allocations(), 2u);
    }
    // Read after the inner scope has closed, since it is the inner counter's destructor that adds
    // its counts to the outer ones.
    const AllocationCounts counts = outer.counts();
    EXPECT_EQ(counts.calls(HeapCall::Malloc), 2u);
    EXPECT_EQ(counts.calls(HeapCall::PosixMemalign), 1u);
    EXPECT_EQ(counts.calls(HeapCall::Free), 3u);
    EXPECT_TRUE(AllocationCounter::isThisThreadMarked());
}

// A thread with nothing to do, so that a wait for its end can succeed without delay.
class EndAtOnce : public Hcy::GP::Thread {
public:
    void run() override {}
};

// A short sequence of calls and the one kind of wait it may add, if any.
struct WaitCase {
    const char* name;
    std::function<void()> run;
    int expected; // -1: no wait may be counted, else the BlockingWait counted once
};

// Every call that may wait for another thread is counted once, as what it
// is (a read-write lock's inner locks are part of its own count); the try
// forms are not counted.
TEST(AllocationCounterTest, CountsEachBlockingWaitOnceAndNoTryForm)
{
    // The objects are made before any case runs, so their construction is not counted.
    Hcy::GP::CriticalSection section;
    Hcy::GP::EmbeddedCriticalSection embedded;
    embedded.init();
    Hcy::GP::ReadWriteLock rw;
    Hcy::GP::Event event;
    // It has to start with at least two units: the poll and the wait each take one before the
    // release case gives one back.
    Hcy::GP::Semaphore semaphore(10);
    EndAtOnce ended;
    // Stops the test if the thread did not start, because the loop below polls until it has ended.
    // With the thread already ended, the "thread wait" case need not use up its timeout.
    ASSERT_TRUE(ended.start("ended"));
    while (!ended.hasEnded()) Hcy::GP::sleepMs(1);

    // The cases share these objects and no other thread helps them, so each must be able to finish
    // alone. Locks are released within their case, and the event is set before every wait on it;
    // otherwise the wait without limit would hang.
    const WaitCase cases[] = {
        {"tryEnter", [&] { ASSERT_TRUE(section.tryEnter()); section.leave(); }, -1},
        {"enter", [&] { section.enter(); section.leave(); }, int(BlockingWait::CriticalSectionEnter)},
        {"embedded tryEnter", [&] { ASSERT_TRUE(embedded.tryEnter()); embedded.leave(); }, -1},
        {"embedded enter", [&] { embedded.enter(); embedded.leave(); }, int(BlockingWait::CriticalSectionEnter)},
        {"read section", [&] { RWLockBase::ReadLockSection read(rw); }, int(BlockingWait::ReadWriteLockRead)},
        {"write section", [&] { RWLockBase::WriteLockSection write(rw); }, int(BlockingWait::ReadWriteLockWrite)},
        {"event poll", [&] { event.set(); EXPECT_TRUE(event.waitFor(0)); }, -1},
        {"event wait", [&] { event.set(); EXPECT_TRUE(event.waitFor(1000)); }, int(BlockingWait::EventWait)},
        {"event wait without limit", [&] { event.set(); event.wait(); }, int(BlockingWait::EventWait)},
        {"event set", [&] { event.set(); }, -1},
        {"semaphore poll", [&] { EXPECT_TRUE(semaphore.waitFor(0)); }, -1},
        {"semaphore wait", [&] { semaphore.wait(); }, int(BlockingWait::SemaphoreWait)},
        {"semaphore release", [&] { EXPECT_TRUE(semaphore.release()); }, -1},
        {"thread wait",
         [&] { EXPECT_TRUE(Hcy::GP::Handle::waitFor(ended.identity().handle, 1000)); },
         int(BlockingWait::ThreadWait)},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AllocationCounts counts = countsOf(c.run);
        if (c.expected < 0) {
            EXPECT_EQ(counts.blockingWaits, 0u) << counts.describe();
        } else {
            // A total of 1 together with 1 for the expected kind rules out a second count under
            // another kind. If a read section also reported an inner CriticalSection enter, the
            // total would be 2.
            EXPECT_EQ(counts.blockingWaits, 1u) << counts.describe();
            EXPECT_EQ(counts.calls(BlockingWait(c.expected)), 1u) << counts.describe();
        }
    }
    (void)event.waitFor(0);
    // Joined after the loop, because the "thread wait" case still uses this thread's handle.
    ended.join();
}

// The order of steps matters: the verdict is built first and the counts are read afterwards, so an
// allocation charged for the message would raise them above 1.
TEST(AllocationCounterTest, VerdictNamesWhatTheThreadDidAndItsOwnTextIsNotCounted)
{
    // Made before the counter, so that nothing its constructor does can appear in the expected
    // text.
    Hcy::GP::CriticalSection section;
    AllocationCounter counter;
    freeFn(mallocFn(10));
    // enter() is the one wait in the message; leave() adds none, even though nobody else holds the
    // lock.
    section.enter();
    section.leave();
    const testing::AssertionResult verdict = counter.realTimeSafe();
    // Building the verdict's text allocated; that is not charged to the thread.
    const AllocationCounts after = counter.counts();
    EXPECT_EQ(after.allocations, 1u);
    EXPECT_EQ(after.deallocations, 1u);
    EXPECT_FALSE(verdict);
    // The whole text is compared: heap calls by kind, then the 10 bytes from mallocFn(10), then
    // the waits. A change to the wording or order of the message must be repeated here.
    EXPECT_STREQ(verdict.message(), "the marked thread called 1 malloc, 1 free, 10 bytes asked for, "
                                    "1 wait in CriticalSection::enter");
    // Drops the heap calls and the wait alike, so a new verdict on the same counter passes.
    counter.reset();
    EXPECT_TRUE(counter.realTimeSafe());
}

} // namespace
