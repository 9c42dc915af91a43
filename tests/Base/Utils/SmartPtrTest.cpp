/*
 * Follows the reference count of RefCount objects through the operations of SmartPtr, on one
 * thread except where the deletion thread is started. Objects report their destruction to a
 * Tracker, so a test can tell "count reached 0 and queued" from "deleted". A creator takes a
 * forced first reference, hands the object to pointers, releases its own reference, and the object
 * dies only when deleteQueuedObjects or the deletion thread works through the queue. A tracker
 * must therefore outlive the deletion of its objects.
 */
#include "Base/Utils/SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr const char* kRefusedLine = "ERROR: RTCheck failed: Base/Utils/RefCount.cpp (149) ! "
                                     "RefCount: Creating a new pointer for an already deleted object";

// Atomic because the destructor may run on the deletion thread while the test thread polls.
struct Tracker {
    std::atomic<int> deletions{0};
    std::atomic<uint32_t> deletingThread{0};
};

class Entry : public RefCount {
public:
    explicit Entry(Tracker& t) : m_tracker(t) {}
    // The thread id is stored before the count goes up, so a test that has seen the new count
    // reads the id belonging to that deletion.
    ~Entry() override
    {
        m_tracker.deletingThread.store(Hcy::GP::currentThreadId());
        m_tracker.deletions.fetch_add(1);
    }

private:
    Tracker& m_tracker;
};

// Adds nothing to Entry; it gives the conversion test a derived type.
class Track : public Entry {
public:
    using Entry::Entry;
};

// A new object with its creator's forced reference (count 1).
Entry* created(Tracker& t)
{
    auto* e = new Entry(t);
    // Forced, because an ordinary reference to an object with count 0 is refused. The caller has
    // to release this reference itself.
    e->addRef(true);
    return e;
}

class SmartPtrTest : public ::testing::Test {
protected:
    // Stops the thread first, so that whatever is still queued is deleted here and does not reach
    // into the next test. It runs after tests that never started the thread too.
    void TearDown() override
    {
        stopDeferredDeletion();
        deleteQueuedObjects(false);
    }
};

TEST_F(SmartPtrTest, CreationSequenceCountsZeroOneTwoOne)
{
    Tracker tracker;
    auto* entry = new Entry(tracker);
    EXPECT_EQ(entry->getRefCount(), 0);
    entry->addRef(true);
    EXPECT_EQ(entry->getRefCount(), 1);
    SmartPtr<Entry> held;
    held = entry;
    EXPECT_EQ(held.get(), entry);
    EXPECT_EQ(entry->getRefCount(), 2);
    entry->release();
    EXPECT_EQ(entry->getRefCount(), 1);
    EXPECT_EQ(held.get(), entry); // held by the pointer alone

    held.reset();
    EXPECT_FALSE(held);
    EXPECT_EQ(tracker.deletions.load(), 0); // queued, not deleted in place
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}

// An object whose count is 0 cannot be held: new before its forced first
// reference, queued for deletion, or reached through a pointer whose object
// lost its last count elsewhere. Each refusal leaves exactly one line.
TEST_F(SmartPtrTest, ObjectWithCountZeroIsStoredAsNullWithOneLogLine)
{
    TestSupport::LogCapture log;
    Tracker tracker;

    auto* fresh = new Entry(tracker);
    SmartPtr<Entry> a;
    a = fresh;
    EXPECT_FALSE(a);
    EXPECT_EQ(fresh->getRefCount(), 0);
    EXPECT_EQ(log.count("RTCheck failed: "), 1u);
    EXPECT_EQ(log.lines().back(), kRefusedLine);

    auto* dying = created(tracker);
    dying->release(); // count 0: queued for deletion
    // The object still exists here: no deletion thread runs in this test and the queue is not
    // emptied until the end.
    SmartPtr<Entry> b(dying);
    EXPECT_FALSE(b);
    EXPECT_EQ(log.count("RTCheck failed: "), 2u);

    auto* lost = created(tracker);
    // Count 2 from here: creator and source. The two releases below take it to 0 and queue the
    // object, while source still points to it.
    SmartPtr<Entry> source(lost);
    lost->release();
    lost->release(); // a stray release elsewhere: count 0 while still pointed to
    SmartPtr<Entry> c;
    c.assign(source);
    EXPECT_FALSE(c);
    SmartPtr<Entry> d(source);
    EXPECT_FALSE(d);
    EXPECT_EQ(log.count("RTCheck failed: "), 4u);
    for (const auto& line : log.lines()) EXPECT_EQ(line, kRefusedLine);
    // Goes from 0 to -1. Queuing happens on reaching 0, so the object is not queued again and is
    // deleted once.
    source.reset(); // count -1: queues nothing a second time

    delete fresh; // never referenced, never queued
    deleteQueuedObjects(false);
    // One deletion each for fresh, dying and lost.
    EXPECT_EQ(tracker.deletions.load(), 3);
}

TEST_F(SmartPtrTest, AssignmentReleasesWhatWasHeldOnce)
{
    Tracker tracker;
    Entry* first = created(tracker);
    Entry* second = created(tracker);
    SmartPtr<Entry> p(first);
    SmartPtr<Entry> q(second);
    EXPECT_EQ(first->getRefCount(), 2);

    // Both objects stand at 2 before this. The assignment takes first to 1 and second to 3: its
    // creator, q and p.
    p = q;
    EXPECT_EQ(p.get(), second);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 3);

    q = nullptr;
    EXPECT_EQ(second->getRefCount(), 2);
    p.reset();
    EXPECT_EQ(second->getRefCount(), 1);
    p.reset(); // empty: nothing to release
    q.reset();
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_EQ(first->getRefCount(), 1);

    first->release();
    second->release();
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 2);
}

TEST_F(SmartPtrTest, SelfAssignmentKeepsObjectAndCount)
{
    Tracker tracker;
    Entry* entry = created(tracker);
    SmartPtr<Entry> p(entry);
    SmartPtr<Entry>& alias = p;
    p = alias;
    EXPECT_EQ(p.get(), entry);
    EXPECT_EQ(entry->getRefCount(), 2);
    // The same object again, by assign() and by raw pointer; the creator's reference is still
    // held, so a lost or extra count would show as 1 or 3.
    p.assign(p);
    p = entry;
    EXPECT_EQ(p.get(), entry);
    EXPECT_EQ(entry->getRefCount(), 2);
    // Moving a pointer into itself must not leave it empty.
    p = std::move(alias);
    EXPECT_EQ(p.get(), entry);
    EXPECT_EQ(entry->getRefCount(), 2);
    entry->release();
    // Deleted while its tracker lives (the fixture's final pass would write
    // into a tracker gone with this function).
    p.reset();
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(SmartPtrTest, ResetOnEmptyPointerDoesNothing)
{
    TestSupport::LogCapture log;
    SmartPtr<Entry> p;
    p.reset();
    p = nullptr;
    EXPECT_FALSE(p);
    EXPECT_EQ(p.get(), nullptr);
    // Storing null is not a refusal, so it must not log the line for a deleted object.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SmartPtrTest, MovesHandOverTheReferenceAndDerivedPointersConvert)
{
    Tracker tracker;
    auto* track = new Track(tracker);
    track->addRef(true);
    SmartPtr<Track> t(track);
    SmartPtr<Entry> e(t);
    // Creator, t and e. The moves below keep the count at 3, since a move passes on the reference
    // without adding one.
    EXPECT_EQ(track->getRefCount(), 3);
    SmartPtr<Entry> moved(std::move(e));
    EXPECT_FALSE(e);
    EXPECT_EQ(moved.get(), track);
    EXPECT_EQ(track->getRefCount(), 3);
    SmartPtr<Entry> target;
    target = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(track->getRefCount(), 3);
    EXPECT_TRUE(target == t.get());
    // The temporary holds a fourth reference until the end of this statement.
    EXPECT_TRUE(target == SmartPtr<Entry>(t));
    // target already holds this object, so one reference gained and one dropped leave the count at
    // 3.
    target = t;
    EXPECT_EQ(track->getRefCount(), 3);
    track->release();
    t.reset();
    target.reset();
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 1);
}

TEST_F(SmartPtrTest, LastReleaseHandsTheObjectToTheDeletionThread)
{
    startDeferredDeletion();
    Tracker tracker;
    Entry* entry = created(tracker);
    SmartPtr<Entry> p(entry);
    entry->release();
    {
        // The move leaves p empty, so last owns the single remaining reference and its destructor
        // takes the count to 0.
        SmartPtr<Entry> last(std::move(p));
    } // destruction drops the last reference
    EXPECT_EQ(tracker.deletions.load(), 0);
    // Waiting here also keeps tracker alive until the other thread has written to it.
    ASSERT_TRUE(TestSupport::eventually([&] { return tracker.deletions.load() == 1; }));
    EXPECT_NE(tracker.deletingThread.load(), Hcy::GP::currentThreadId());
}

TEST_F(SmartPtrTest, HoldingAndDroppingAllocatesNothing)
{
    Tracker tracker;
    Entry* entry = created(tracker);
    Entry* other = created(tracker);
    SmartPtr<Entry> p;
    {
        // Starts after the objects are created, so their own allocations are not counted. entry
        // then goes 1, 2, 3, 2, 1, 0 through the steps below.
        TestSupport::AllocationCounter counter;
        p = entry;
        SmartPtr<Entry> q(p);
        q = other;
        p.reset();
        entry->release(); // the last release only queues
        EXPECT_TRUE(counter.realTimeSafe());
    }
    EXPECT_EQ(tracker.deletions.load(), 0);
    // q released its reference at the end of the block, so this is the last one.
    other->release();
    deleteQueuedObjects(false);
    EXPECT_EQ(tracker.deletions.load(), 2);
}

} // namespace
