/*
 * Exercises the thread wrapper through its public calls: start, join, naming, priorities,
 * self-deletion, abort requests and identities, then the main thread object, the per-thread audio
 * flag and the performance counter. Most bodies are lambdas run by FunctionThread; they write into
 * captured locals, and the test reads the plain ones only after join. A self-deleting thread
 * cannot be joined, so it is polled against a deadline instead. The idle switch, the flag slot and
 * the main thread object belong to the whole process, so the tests that use them first check or
 * reset that state.
 */
#include "libs/gp/Thread.h"

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/IdleThreads.h"

#include "tests/support/AllocationCounter.h"

using namespace Hcy::GP;

namespace {

// A thread whose body is a function.
class FunctionThread : public Thread {
public:
    // The body receives the thread object, so a lambda can ask for its own identity. Whatever it
    // captures by reference must outlive the thread, which is why the tests join before those
    // locals go out of scope.
    explicit FunctionThread(std::function<void(FunctionThread&)> body) : m_body(std::move(body)) {}
    void run() override { m_body(*this); }

private:
    std::function<void(FunctionThread&)> m_body;
};

TEST(ThreadTest, PriorityClassesMapToTheirOsValues)
{
    // Several classes share a value (3 and 4 give 15, 6 and 7 give -1), so a class cannot be
    // recovered from its priority. Numbers outside the known classes, such as 9 and -1, fall back
    // to 0, the value of class 0.
    struct Case {
        int32_t priorityClass;
        int32_t expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, -2}, Case{3, 15}, Case{4, 15}, Case{5, -15},
                         Case{6, -1}, Case{7, -1}, Case{9, 0}, Case{-1, 0}})
        EXPECT_EQ(ThreadDefinitions::toOsPriority(c.priorityClass), c.expected) << "class " << c.priorityClass;
}

TEST(ThreadTest, StartRunsTheBodyNamedAndRefusesASecondStart)
{
    // Holds the body in its loop until the main thread has made its checks, so the second start
    // surely meets a running thread.
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    // This string and the identity below are plain objects: the body writes them and the test
    // reads them only after join, which orders the two.
    std::string osName;
    ThreadId seenIdentity;
    FunctionThread thread([&](FunctionThread& self) {
        osName = currentOsThreadName();
        seenIdentity = self.identity(); // in place before the body runs
        ran = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const std::string longName = "Generic Job Thread with a long name";
    EXPECT_FALSE(thread.isRunning());
    ASSERT_TRUE(thread.start(longName));
    // Copied now because join clears the object's identity, and the checks after it still need the
    // old values.
    const ThreadId firstIdentity = thread.identity();
    EXPECT_NE(firstIdentity.handle, nullptr);
    EXPECT_NE(firstIdentity.id, 0u);
    EXPECT_NE(firstIdentity.id, currentThreadId());

    // A second start while running changes nothing.
    EXPECT_FALSE(thread.start("other", ThreadDefinitions::PriorityIdle, 65536));
    // The refused call asked for another name and for idle priority; neither may reach the object
    // or the thread already running.
    EXPECT_EQ(thread.identity().handle, firstIdentity.handle);
    EXPECT_EQ(thread.name(), longName);
    EXPECT_EQ(thread.priority(), ThreadDefinitions::PriorityNormal);

    while (!ran) std::this_thread::yield();
    // The loop above has seen the body set its flag, and the body cannot end before release is
    // set, so the answer here does not depend on timing.
    EXPECT_TRUE(thread.isRunning());
    release = true;
    ASSERT_TRUE(thread.join());
    EXPECT_EQ(osName, longName.substr(0, 15)); // the OS keeps 15 bytes
    EXPECT_EQ(thread.name(), longName);        // the object keeps it whole
    EXPECT_TRUE(seenIdentity.equals(firstIdentity));
    // Join has cleared the handle, and that is what lets the same object start again.
    EXPECT_EQ(thread.identity().handle, nullptr);

    // Once the owner cleared the identity the thread may run again.
    release = true;
    // Reset so that the last check can only be satisfied by the second run. With release still
    // true, that body passes its loop at once.
    ran = false;
    ASSERT_TRUE(thread.start("again"));
    ASSERT_TRUE(thread.join());
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, AnEndedThreadKeepsItsHandleUntilItsOwnerJoins)
{
    // The end of the body alone does not make the object reusable: until join it counts as ended,
    // refuses a start and keeps its handle.
    FunctionThread thread([](FunctionThread&) {});
    ASSERT_TRUE(thread.start("short"));
    // Waits for the end without taking the thread over, so the handle is still there for the
    // checks and the join that follow.
    Handle::waitIfOpen(thread.identity().handle);
    EXPECT_TRUE(thread.hasEnded());
    EXPECT_FALSE(thread.start("refused"));
    // A timeout of 0 only polls. Success shows that the wait above did not use up the signal.
    EXPECT_TRUE(Handle::waitFor(thread.identity().handle, 0)); // stays signalled
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(thread.join()); // nothing left to join
}

// What a thread does after its body, as it leaves: its thread-local
// objects' destructors run then (here one that takes a while, as a thread
// descheduled on a busy machine would).
struct SlowToLeave {
    // Stays null on a thread that never sets it, and the destructor then returns without the
    // delay.
    std::atomic<bool>* left = nullptr;
    ~SlowToLeave()
    {
        if (!left) return;
        // The pause opens a wide gap between the end of the body and the thread's real exit. A
        // join that returned at the body's end would find the flag still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        left->store(true);
    }
};
thread_local SlowToLeave t_slowToLeave;

TEST(ThreadTest, JoinReturnsOnceTheThreadHasLeftTheProcess)
{
    // A program that joins its threads before it ends has none left: the
    // body's end alone is not the thread's. The joiner and the thread share
    // one CPU and the thread runs only when nothing else there wants to, so
    // the joiner wakes as soon as the body's end is signalled, as on a busy
    // machine, while the thread has still to leave.
    cpu_set_t saved;
    // Kept so that this thread can go back to its full set of CPUs after the rounds.
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU this process is allowed to use. CPU 0 may be outside the set, in a
    // container for example, and asking for it would then fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    // Done before any thread starts, because a new Linux thread inherits the CPU set of its
    // creator.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> left{false};
        FunctionThread thread([&left](FunctionThread&) {
            t_slowToLeave.left = &left;
            // Dropping to SCHED_IDLE is the body's last step: from here on the joiner gets the
            // shared CPU whenever it can run, and the thread-local destructor has to wait.
            const sched_param idle{};
            ::sched_setscheduler(0, SCHED_IDLE, &idle);
        });
        ASSERT_TRUE(thread.start("leaving"));
        EXPECT_TRUE(thread.join());
        EXPECT_TRUE(left.load()) << "join returned while the thread was still leaving (round " << round << ")";
    }
    ::sched_setaffinity(0, sizeof saved, &saved);
}

TEST(ThreadTest, NamesAreCutOnACharacterBoundary)
{
    // 14 ASCII bytes and a two-byte character: the character does not fit.
    const std::string name = "ABCDEFGHIJKLMN\xC3\xA9xyz";
    // The OS name holds 15 bytes. The 14 letters plus the two-byte character need 16, and a cut at
    // 15 would leave the lone byte C3, so the name must end after the 14th letter.
    std::string osName;
    FunctionThread thread([&](FunctionThread&) { osName = currentOsThreadName(); });
    ASSERT_TRUE(thread.start(name));
    thread.join();
    EXPECT_EQ(osName, "ABCDEFGHIJKLMN");
}

TEST(ThreadTest, AutoDeletingThreadDeletesItselfAfterItsBody)
{
    // Static because a local struct cannot capture a local variable, and because the count must
    // outlive the object it counts.
    static std::atomic<int> destroyed{0};
    struct SelfDeleting : Thread {
        std::atomic<bool>* ran;
        ~SelfDeleting() override { destroyed.fetch_add(1); }
        void run() override { ran->store(true); }
    };
    destroyed = 0;
    std::atomic<bool> ran{false};
    auto* thread = new SelfDeleting;
    // Set before start, since the body may use the pointer at once.
    thread->ran = &ran;
    thread->setAutoDelete(true);
    // From a successful start on, the test must not touch the object: it may already have deleted
    // itself.
    ASSERT_TRUE(thread->start("self-deleting"));
    // With nothing to join, the destructor's count is polled. The deadline turns a missing
    // deletion into a failed check rather than a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (destroyed.load() == 0 && std::chrono::steady_clock::now() < deadline) sleepMs(1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(destroyed.load(), 1);
}

// Calls the entry function directly on this thread: null must come back as a result and not be
// dereferenced.
TEST(ThreadTest, ThreadEntryOfNullExitsWithMinusOne) { EXPECT_EQ(threadEntry(nullptr), -1); }

TEST(ThreadTest, TimeCriticalAndIdlePrioritiesAreAppliedOrSilentlyIgnored)
{
    TestSupport::IdleThreadsAtIdle idle;
    for (int32_t priorityClass : {ThreadDefinitions::ClassTimeCritical, ThreadDefinitions::ClassIdle,
                                  ThreadDefinitions::ClassBelowNormal}) {
        // No priority expected here is -100, so a body that never stored its value shows up.
        std::atomic<int32_t> seen{-100};
        FunctionThread thread([&](FunctionThread&) { seen = currentThreadPriority(); });
        const int32_t os = ThreadDefinitions::toOsPriority(priorityClass);
        ASSERT_TRUE(thread.start("prio", os));
        thread.join();
        // The object reports the priority that was asked for, even where the OS did not grant it.
        EXPECT_EQ(thread.priority(), os);
        if (priorityClass == ThreadDefinitions::ClassTimeCritical) {
            // SCHED_FIFO needs the right to it; without it the thread still ran.
            EXPECT_TRUE(seen == os || seen == ThreadDefinitions::PriorityHighest ||
                        seen == ThreadDefinitions::PriorityNormal)
                << seen;
        } else {
            EXPECT_EQ(seen.load(), os); // lowering is always allowed
        }
    }
}

TEST(ThreadTest, TheIdleSwitchRunsIdleThreadsAtNormalPriorityAndLeavesTheOthers)
{
    // What the OS holds for a thread started at each priority, with the
    // switch off and on: only idle changes, to plain SCHED_OTHER at nice 0.
    TestSupport::IdleThreadsAtIdle idle;
    // Neither default can match an expected row (a nice value ends at 19), so a body that did not
    // run fails the comparison.
    struct Seen {
        int policy = -1;
        int nice = 100;
    };
    // First path: the priority is given to start. EXPECT is used because an ASSERT cannot stand in
    // a function that returns a value.
    const auto startedAt = [](int32_t os) {
        Seen seen;
        FunctionThread thread([&](FunctionThread&) {
            // On Linux, 0 means the calling thread for both queries, so policy and nice value are
            // this thread's own.
            seen.policy = ::sched_getscheduler(0);
            errno = 0;
            seen.nice = ::getpriority(PRIO_PROCESS, 0);
        });
        EXPECT_TRUE(thread.start("switch", os));
        thread.join();
        return seen;
    };
    // Second path: a running thread sets its own priority. It gets a std::thread of its own
    // because the test thread, once lowered, might lack the right to rise again.
    const auto setOnThisThread = [](int32_t os) {
        Seen seen;
        std::thread([&] {
            setCurrentThreadPriority(os);
            seen.policy = ::sched_getscheduler(0);
            seen.nice = ::getpriority(PRIO_PROCESS, 0);
        }).join();
        return seen;
    };
    struct Case {
        bool on;
        int32_t os;
        int policy;
        int nice; // checked for SCHED_OTHER only
    };
    // Idle goes from SCHED_IDLE to SCHED_OTHER at nice 0 when the switch is on, while lowest keeps
    // nice 10 either way. The last row turns the switch off, which leaves it as the test found it.
    const Case cases[] = {
        {false, ThreadDefinitions::PriorityIdle, SCHED_IDLE, 0},
        {true, ThreadDefinitions::PriorityIdle, SCHED_OTHER, 0},
        {true, ThreadDefinitions::PriorityLowest, SCHED_OTHER, 10},
        {true, ThreadDefinitions::PriorityBelowNormal, SCHED_OTHER, 5},
        {false, ThreadDefinitions::PriorityLowest, SCHED_OTHER, 10},
    };
    ASSERT_FALSE(idlePriorityRunsNormal()) << "the switch is off while a test asks for idle";
    for (const Case& c : cases) {
        setIdlePriorityRunsNormal(c.on);
        EXPECT_EQ(idlePriorityRunsNormal(), c.on);
        // Both threads have ended before the first comparison, and both paths must give the same
        // result.
        for (const Seen& seen : {startedAt(c.os), setOnThisThread(c.os)}) {
            EXPECT_EQ(seen.policy, c.policy) << "priority " << c.os << (c.on ? " with" : " without") << " the switch";
            if (c.policy == SCHED_OTHER) {
                EXPECT_EQ(seen.nice, c.nice) << "priority " << c.os;
            }
        }
    }
}

TEST(ThreadTest, SavedPriorityIsRestoredOnAnotherThread)
{
    // The source thread lowers itself and saves that priority; a second thread, started at the
    // normal default, restores it. Below normal can thus reach this variable only through the
    // saved value.
    std::atomic<int32_t> restored{-100};
    FunctionThread source([&](FunctionThread&) {
        setCurrentThreadPriority(ThreadDefinitions::PriorityBelowNormal);
        SavedThreadPriority saved;
        EXPECT_FALSE(saved.valid);
        saved.save();
        EXPECT_TRUE(saved.valid);
        EXPECT_EQ(saved.priority, ThreadDefinitions::PriorityBelowNormal);
        FunctionThread render([&](FunctionThread&) {
            saved.restore();
            restored = currentThreadPriority();
        });
        render.start("render");
        // Joined inside the source's body because the saved priority and the inner thread object
        // live on that stack.
        render.join();
    });
    source.start("source");
    source.join();
    EXPECT_EQ(restored.load(), ThreadDefinitions::PriorityBelowNormal);
}

TEST(ThreadTest, AbortReadyThreadStopsWhenAsked)
{
    struct Worker : AbortReadyThread {
        std::atomic<int> passes{0};
        void run() override
        {
            while (!isAbortRequested()) {
                passes.fetch_add(1);
                sleepMs(1);
            }
            // The body reports its own end, so isFinished shows that the loop was left in the
            // regular way.
            setFinished();
        }
    } worker;
    EXPECT_FALSE(worker.isAbortRequested());
    EXPECT_FALSE(worker.isFinished());
    ASSERT_TRUE(worker.startThread(ThreadDefinitions::ClassIdle));
    EXPECT_FALSE(worker.startThread(ThreadDefinitions::ClassIdle));
    // startThread takes a priority class and stores the OS priority it maps to. It takes no name,
    // so the name stays empty.
    EXPECT_EQ(worker.priority(), ThreadDefinitions::PriorityIdle);
    EXPECT_EQ(worker.name(), "");
    while (worker.passes.load() == 0) sleepMs(1);
    // At least one pass has been made by now, so the request meets a working loop and not a thread
    // that has yet to begin.
    EXPECT_TRUE(worker.abortAndJoin());
    EXPECT_TRUE(worker.isFinished());
}

TEST(ThreadTest, IdentitiesCompareByHandleWhenOneIsClearedElseById)
{
    // Two cleared identities are equal; a cleared one and a set one differ, whichever side is
    // asked.
    ThreadId a, b;
    EXPECT_TRUE(a.equals(b));
    ThreadId self = ThreadId::current();
    EXPECT_FALSE(a.equals(self));
    EXPECT_FALSE(self.equals(a));
    // Same id with an event's handle: both handles are set, so the ids decide and the two are
    // equal.
    ThreadId sameIdOtherHandle = self;
    Event e;
    sameIdOtherHandle.handle = e.handle();
    EXPECT_TRUE(self.equals(sameIdOtherHandle));
    ThreadId otherId = self;
    // The reverse case: the handle is the same but the id is one higher, and the two differ.
    otherId.id += 1;
    EXPECT_FALSE(self.equals(otherId));
    // Closing the pseudo-handle does nothing harmful.
    EXPECT_TRUE(Handle::closeIfOpen(self.handle));
    EXPECT_EQ(ThreadId::current().handle, self.handle);
    self.clear();
    EXPECT_EQ(self.handle, nullptr);
    EXPECT_EQ(self.id, 0u);
}

TEST(ThreadTest, MainThreadObjectIsCreatedOnceAndOnlyTheLibrarysIsDeleted)
{
    // Precondition: nothing in this process has made a main thread object before this test.
    ASSERT_EQ(MainThread::instance(), nullptr);
    ASSERT_TRUE(createMainThreadObject());
    MainThread* created = MainThread::instance();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->identity().id, currentThreadId());
    EXPECT_TRUE(MainThread::isCurrent());
    EXPECT_FALSE(createMainThreadObject()); // the step already ran
    // Starts as true so that only the other thread's answer can turn it false.
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = MainThread::isCurrent(); }).join();
    EXPECT_FALSE(otherIsMain);
    deleteMainThreadObject();
    EXPECT_EQ(MainThread::instance(), nullptr);

    // An object the application made itself stays the application's.
    {
        // Constructing it is enough to register it. The create call then succeeds without
        // replacing it, and the delete call only unregisters it; this object lives on the stack
        // and must not be deleted.
        MainThread own;
        EXPECT_TRUE(createMainThreadObject());
        EXPECT_EQ(MainThread::instance(), &own);
        deleteMainThreadObject();
        EXPECT_EQ(MainThread::instance(), nullptr);
    }
}

TEST(ThreadTest, AudioFlagChangesOnlyItsBitAndNeedsTheSlot)
{
    // Gives up a slot an earlier test may have left, so the test starts with none.
    exitThreadFlagSlot();
    markAudioThread(); // no slot: nothing happens
    EXPECT_FALSE(isAudioThread());
    EXPECT_EQ(ThreadLocal::get(threadFlagSlot()), 0u);

    ASSERT_TRUE(initThreadFlagSlot());
    const uint32_t slot = threadFlagSlot();
    ASSERT_NE(slot, 0u);
    EXPECT_EQ(ThreadLocal::get(slot), 0u);
    // 0x81 sets two bits that are not the flag. Marking must give 0x83, so the flag is 0x02, and
    // unmarking must bring back exactly 0x81.
    ThreadLocal::set(slot, 0x81);
    {
        // Watches the mark, query and unmark calls together, and is asked before its scope ends.
        TestSupport::AllocationCounter counter;
        markAudioThread();
        EXPECT_TRUE(isAudioThread());
        EXPECT_EQ(ThreadLocal::get(slot), 0x83u);
        unmarkAudioThread();
        EXPECT_TRUE(counter.realTimeSafe());
    }
    EXPECT_EQ(ThreadLocal::get(slot), 0x81u);
    EXPECT_FALSE(isAudioThread());

    markAudioThread();
    bool otherThreadMarked = true;
    std::thread([&] { otherThreadMarked = isAudioThread(); }).join();
    EXPECT_FALSE(otherThreadMarked); // per thread

    // When every slot is taken there is none: slot 0, and the flag does nothing.
    exitThreadFlagSlot();
    std::vector<uint32_t> taken;
    // Slot 0 means that no slot was available, so it ends the loop and is never stored.
    for (uint32_t s = ThreadLocal::allocateSlot(); s != 0; s = ThreadLocal::allocateSlot()) taken.push_back(s);
    EXPECT_FALSE(taken.empty());
    EXPECT_FALSE(initThreadFlagSlot());
    EXPECT_EQ(threadFlagSlot(), 0u);
    markAudioThread();
    EXPECT_FALSE(isAudioThread());
    // Returned so that the start below, and later tests, can get a slot again.
    for (uint32_t s : taken) ThreadLocal::freeSlot(s);

    // A slot freed and allocated again starts at 0 on every thread.
    exitThreadFlagSlot();
    ASSERT_TRUE(initThreadFlagSlot());
    EXPECT_EQ(ThreadLocal::get(threadFlagSlot()), 0u);
    exitThreadFlagSlot();
}

TEST(ThreadTest, PerformanceCounterIsInMicrosecondsAndMillisecondsTruncate)
{
    EXPECT_EQ(queryPerformanceFrequency(), 1000000u);
    PerfCounter counter;
    counter.sample();
    sleepMs(20);
    counter.sampleEnd();
    // The upper bound is loose on purpose: a busy machine may wake the sleeper late, but not
    // before the 20 ms are over.
    const int64_t ms = elapsedMilliseconds(counter.start, counter.end);
    EXPECT_GE(ms, 20);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(performanceCounterDelta(counter.start, counter.end), counter.end - counter.start);
    counter.clear();
    EXPECT_EQ(counter.start, 0);
    EXPECT_EQ(counter.end, 0);

    EXPECT_EQ(elapsedMilliseconds(5000, 5000), 0);
    // Arguments are microseconds: from 5000 to 1000 is -4000, hence -4 ms.
    EXPECT_EQ(elapsedMilliseconds(5000, 1000), -4);
    // Division rounds toward zero on both sides: 1999 gives 1, and -1999 gives -1, not -2.
    EXPECT_EQ(ticksToMilliseconds(1999), 1);
    EXPECT_EQ(ticksToMilliseconds(-1999), -1);
    // Counts that would overflow ticks x 1000 stay exact.
    EXPECT_EQ(ticksToMilliseconds(INT64_MAX), INT64_MAX / 1000);
    // The difference is 2^32 + 7, and only its low 32 bits are kept, which leaves 7.
    EXPECT_EQ(performanceCounterDelta32(0, (int64_t(1) << 32) + 7), 7u);
}

} // namespace
