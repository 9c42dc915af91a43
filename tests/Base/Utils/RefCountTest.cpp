/*
 * Tests for deferred deletion: a release that brings the count to 0 queues the object, and a
 * background thread, a stop or a direct deleteQueuedObjects call deletes it later. The objects
 * report their deletion to a Tracker, which the tests poll when the thread is running and read
 * directly when they drain the queue themselves. A Tracker is a local of its test, so its objects
 * must be deleted before the test body ends. Other tests cover the refusal of a non-forced
 * reference at count 0, and the smart pointer's counting.
 */
#include "Base/Utils/RefCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/Utils/Log.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Utils/RecordingLogSink.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace {

// Outlives the objects that point to it and records what their destructors did. The fields are
// atomic because the deletion thread writes them while the test thread reads.
struct Tracker {
    std::atomic<int> deletions{0};
    std::atomic<uint32_t> deletingThread{0};
};

// Takes over one reference to the optional child and gives it up in its destructor, which makes a
// deletion queue another one. Null means no child.
class Counted : public RefCount {
public:
    Counted(Tracker& t, RefCount* child = nullptr) : m_tracker(t), m_child(child) {}
    ~Counted() override
    {
        // Stored before deletions is raised, so a test that has seen the new count reads the id of
        // the thread that made it.
        m_tracker.deletingThread.store(Hcy::GP::currentThreadId());
        if (m_child) m_child->release(); // queues the child for a later round
        m_tracker.deletions.fetch_add(1);
    }

private:
    Tracker& m_tracker;
    RefCount* m_child;
};

// Polls every millisecond and gives up after about 3 seconds. The condition is tested before the
// clock, so one that already holds succeeds at once.
bool waitFor(const std::function<bool()>& done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using RecordingSink = TestSupport::RecordingLogSink;

class RefCountTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone, so it only keeps the thread from leaking into
    // the next test; it comes too late to delete objects that use a local Tracker.
    void TearDown() override { stopDeferredDeletion(); }
};

} // namespace

TEST_F(RefCountTest, NonForcedAddRefOnNewObjectIsRefusedAndLogged)
{
    TestSupport::TempDir dir;
    ASSERT_TRUE(openLogAtPath((dir / "Sorvane.log").string()));
    RecordingSink sink;
    addLogSink(&sink);

    Tracker tracker;
    auto* obj = new Counted(tracker);
    EXPECT_EQ(obj->addRef(false), 0);
    EXPECT_EQ(obj->getRefCount(), 0);
    writeLog(kLogInfo, std::string_view("flush"));
    // The sink was registered by address and is a local, so it is taken out before it goes out of
    // scope.
    removeLogSink(&sink);
    closeLog();

    bool found = false;
    // The sink also receives other entries, such as the one written just above, so the message is
    // searched for and not expected at a fixed index.
    for (const auto& e : sink.entries) {
        std::string text = Hcy::GP::toUtf8(e.text);
        if (text.find("RTCheck failed: ") != std::string::npos) {
            found = true;
            EXPECT_EQ(e.level, kLogError);
            // Compared whole, including the 149 after the path: a change to that number in the
            // logged message has to be repeated here.
            EXPECT_EQ(text, "ERROR: RTCheck failed: Base/Utils/RefCount.cpp (149) ! "
                            "RefCount: Creating a new pointer for an already deleted object");
        }
    }
    EXPECT_TRUE(found);

    // The refusal left the object usable: a forced reference takes the count from 0 to 1, after
    // which a non-forced one is granted.
    EXPECT_EQ(obj->addRef(true), 1);
    EXPECT_EQ(obj->addRef(false), 2);
    EXPECT_EQ(obj->release(), 1);
    EXPECT_EQ(obj->release(), 0);
    stopDeferredDeletion(); // the final pass deletes it here
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(RefCountTest, LastReleaseDefersDeletionToTheDeletionThread)
{
    startDeferredDeletion();
    EXPECT_TRUE(isDeferredDeletionRunning());
    Tracker tracker;
    auto* obj = new Counted(tracker);
    obj->addRef(true);
    obj->addRef(true);
    EXPECT_EQ(obj->release(), 1);
    EXPECT_EQ(obj->release(), 0);
    // Not deleted by the release itself.
    EXPECT_EQ(tracker.deletions.load(), 0);
    ASSERT_TRUE(waitFor([&] { return tracker.deletions.load() == 1; }));
    EXPECT_NE(tracker.deletingThread.load(), Hcy::GP::currentThreadId());
}

// A thread that found nothing for a while pauses longer between passes; it
// still deletes what is released after the quiet spell, and a burst after
// that is taken a period apart again.
TEST_F(RefCountTest, AQuietDeletionThreadStillDeletesWhatIsReleasedLater)
{
    startDeferredDeletion();
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // many empty passes
    Tracker tracker;
    // The tracker counts across rounds, so round 2 waits for a total of 2. Waiting each time means
    // every release meets a queue that has already been emptied.
    for (int round = 1; round <= 3; ++round) {
        auto* obj = new Counted(tracker);
        obj->addRef(true);
        obj->release();
        ASSERT_TRUE(waitFor([&] { return tracker.deletions.load() == round; })) << round;
    }
    stopDeferredDeletion();
}

// Exit must not wait out the thread's pause: stopping wakes it. A pause of a
// half a minute makes a stop that waits for the timer impossible to miss.
TEST_F(RefCountTest, StopWakesTheDeletionThreadFromItsPause)
{
    startDeferredDeletion(30000);
    // The thread's first pass finds nothing; then it pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Tracker tracker;
    auto* obj = new Counted(tracker);
    obj->addRef(true);
    obj->release();
    const auto before = std::chrono::steady_clock::now();
    stopDeferredDeletion();
    const auto took = std::chrono::steady_clock::now() - before;
    // Ten seconds is far below the 30-second pause yet leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(isDeferredDeletionRunning());
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(RefCountTest, ReleaseBelowZeroQueuesNothingAndNoObjectIsQueuedTwice)
{
    Tracker tracker;
    auto* obj = new Counted(tracker);
    obj->addRef(true);
    EXPECT_EQ(obj->release(), 0);
    // The count goes 1, 0, -1, then 0, 1, 0 below. It reaches 0 by a release twice, but only the
    // first may queue the object. No deletion thread runs here, so the object stays alive
    // throughout.
    EXPECT_EQ(obj->release(), -1);
    // A forced reference revives the count; reaching 0 again must not queue
    // the object a second time (that would delete it twice).
    EXPECT_EQ(obj->addRef(true), 0);
    EXPECT_EQ(obj->addRef(true), 1);
    EXPECT_EQ(obj->release(), 0);
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(RefCountTest, DestructorReleasingAnotherObjectDeletesBoth)
{
    Tracker childTracker, parentTracker;
    auto* child = new Counted(childTracker);
    child->addRef(true);
    auto* parent = new Counted(parentTracker, child);
    parent->addRef(true);

    startDeferredDeletion();
    parent->release();
    // The child is queued by the parent's destructor and deleted in a later round, so once the
    // child is gone the parent's count is already final.
    ASSERT_TRUE(waitFor([&] { return childTracker.deletions.load() == 1; }));
    EXPECT_EQ(parentTracker.deletions.load(), 1);

    // Without the thread the final pass also follows the chain.
    stopDeferredDeletion();
    Tracker t2c, t2p;
    auto* c2 = new Counted(t2c);
    c2->addRef(true);
    auto* p2 = new Counted(t2p, c2);
    p2->addRef(true);
    p2->release();
    // This single call has to delete both: c2 enters the queue only while p2 is being destroyed.
    deleteQueuedObjects(false);
    EXPECT_EQ(t2p.deletions.load(), 1);
    EXPECT_EQ(t2c.deletions.load(), 1);
}

TEST_F(RefCountTest, StopDeletesEverythingStillQueuedOnTheCallingThread)
{
    // Starting and stopping first puts the releases below after a finished run, not before a first
    // start.
    startDeferredDeletion();
    stopDeferredDeletion();
    EXPECT_FALSE(isDeferredDeletionRunning());
    Tracker tracker;
    std::vector<Counted*> objs;
    for (int i = 0; i < 5; ++i) {
        objs.push_back(new Counted(tracker));
        objs.back()->addRef(true);
    }
    for (auto* o : objs) o->release();
    EXPECT_EQ(tracker.deletions.load(), 0); // nothing deletes while stopped

    startDeferredDeletion();
    stopDeferredDeletion();
    // Either the restarted thread or the stop's final pass may have deleted them; what counts is
    // that all 5 are gone when the stop returns.
    EXPECT_EQ(tracker.deletions.load(), 5);
    stopDeferredDeletion(); // a second stop is harmless
}

TEST_F(RefCountTest, LastReleaseAllocatesAndFreesNothing)
{
    Tracker tracker;
    auto* obj = new Counted(tracker);
    obj->addRef(true);
    obj->addRef(true);
    {
        TestSupport::AllocationCounter counter;
        EXPECT_EQ(obj->release(), 1);
        EXPECT_EQ(obj->release(), 0);
        EXPECT_TRUE(counter.realTimeSafe());
    }
    EXPECT_EQ(tracker.deletions.load(), 0);
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(RefCountTest, RefusedAddRefOnTheAudioThreadDoesNotLog)
{
    TestSupport::TempDir dir;
    ASSERT_TRUE(openLogAtPath((dir / "Sorvane.log").string()));
    RecordingSink sink;
    addLogSink(&sink);
    writeLog(kLogInfo, std::string_view("start")); // applies the registration

    Hcy::GP::initThreadFlagSlot();
    Tracker tracker;
    auto* obj = new Counted(tracker);
    // Taken after the "start" entry, so any growth from here on comes from the refused reference.
    size_t before = sink.entries.size();
    // Neither a valid count nor the expected 0, so the check after the join proves the call stored
    // its result.
    int32_t result = -5;
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter counter;
        result = obj->addRef(false);
        EXPECT_TRUE(counter.realTimeSafe());
        Hcy::GP::unmarkAudioThread();
    });
    audio.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sink.entries.size(), before);
    removeLogSink(&sink);
    closeLog();
    delete obj; // never referenced
}

TEST_F(RefCountTest, RefPtrHoldsOneReferencePerCopy)
{
    Tracker tracker;
    auto* obj = new Counted(tracker);
    {
        // The object's count is still 0 here, so wrapping a raw pointer must take a forced
        // reference.
        RefPtr<Counted> a(obj);
        EXPECT_EQ(obj->getRefCount(), 1);
        RefPtr<Counted> b = a;
        EXPECT_EQ(obj->getRefCount(), 2);
        // A move hands the reference over: the count stays 2 and b is left empty, so b drops
        // nothing at the end of the block.
        RefPtr<Counted> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c.get(), obj);
        EXPECT_EQ(obj->getRefCount(), 2);
        c.reset();
        EXPECT_EQ(obj->getRefCount(), 1);
    }
    // Only a still held a reference at the closing brace, and its destructor took the count from 1
    // to 0.
    EXPECT_EQ(obj->getRefCount(), 0);
    EXPECT_EQ(tracker.deletions.load(), 0); // queued, not deleted in place
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}
