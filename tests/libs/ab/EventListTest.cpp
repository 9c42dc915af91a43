/*
 * Exercises the frame-ordered event list, the stack through which other code posts events into it,
 * and the bounded stack with a pool of its own. In the list tests, nodes are taken from one
 * allocator, linked by frame, read through a cursor, and given back when the list advances or is
 * cleared. Posted nodes stay outside the list until a merge files them, optionally scaling their
 * frames. The bounded stack must be prepared before it accepts events, and hands them to a
 * callback when drained. Message words mostly serve as labels, so a comparison shows which event
 * ended up where.
 */
#include "libs/ab/EventList.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

using namespace Hcy::AB;

namespace {

struct EventListFixture : ::testing::Test {
    // A fatal assertion here keeps the test body from running on an allocator that was not set up.
    void SetUp() override { ASSERT_TRUE(initEventAllocator(allocator, 64, 64)); }
    Hcy::GP::Atomic::RegularAllocator allocator;
};

// (frame, message) of every node, in list order.
std::vector<std::pair<int32_t, uint32_t>> contents(const EventList& list)
{
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (EventNode* n = list.first(); n; n = n->next) out.emplace_back(n->event.frame, n->event.messageWord());
    return out;
}

} // namespace

TEST_F(EventListFixture, EventsLieInFrameOrderAndSameFrameKeepsArrivalOrder)
{
    EventList list(allocator);
    list.allocateEvent(10, 0x90);
    list.allocateEvent(5, 0x91);
    list.allocateEvent(10, 0x92);
    list.allocateEvent(0, 0x93);
    list.allocateEvent(10, 0x94);
    list.allocateEvent(7, 0x95);
    // The three events at frame 10 were added first, third and fifth, so 0x90, 0x92 and 0x94 must
    // keep that order although others were inserted between them.
    const std::vector<std::pair<int32_t, uint32_t>> expected = {
        {0, 0x93}, {5, 0x91}, {7, 0x95}, {10, 0x90}, {10, 0x92}, {10, 0x94}};
    EXPECT_EQ(contents(list), expected);
    EXPECT_EQ(list.count(), 6u);
    EXPECT_EQ(list.last()->event.messageWord(), 0x94u);
    // Walking forward never touches the back links, so one is checked separately.
    EXPECT_EQ(list.last()->previous->event.messageWord(), 0x92u);

    // Frame 6 falls between the existing events at 5 and 7, so the tempo node's successor must be
    // the one at 7.
    EventNode* tempo = list.allocateTempoEvent(6, 128.0f, 4, 4);
    EXPECT_EQ(tempo->event.kind, uint32_t(kMidiTempo));
    EXPECT_EQ(tempo->event.tempo(), 128.0f);
    EXPECT_EQ(tempo->event.message[1], 4);
    EXPECT_EQ(tempo->next->event.frame, 7);
}

TEST_F(EventListFixture, ReaderWalksTheListFrameByFrame)
{
    EventList list(allocator);
    EventNode* a = list.allocateEvent(2, 0x90);
    a->event.port = 3;
    a->event.time = 1234;
    list.allocateEvent(2, 0x80);
    list.allocateEvent(5, 0xB0);

    MidiEvent e;
    int32_t next = 0;
    // A null cursor starts reading at the head of the list; the same cursor must then be passed on
    // from call to call.
    EventNode* cursor = nullptr;
    std::vector<std::pair<int32_t, uint32_t>> seen;
    std::vector<int32_t> announced;
    // The call that returns false ends a frame and still sets next. At frame 2 two calls deliver
    // 0x90 and 0x80, and the third returns false with next at 5.
    for (int32_t frame = 0; frame < 8; ++frame) {
        while (list.nextEventAt(cursor, frame, e, next)) seen.emplace_back(frame, e.messageWord());
        announced.push_back(next);
    }
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{2, 0x90}, {2, 0x80}, {5, 0xB0}};
    EXPECT_EQ(seen, expected);
    // Before each frame's end the reader learns the next event's frame; after
    // the last event there is none.
    const std::vector<int32_t> nextFrames = {2, 2, 5, 5, 5, -1, -1, -1};
    EXPECT_EQ(announced, nextFrames);

    cursor = nullptr;
    ASSERT_TRUE(list.nextEventAt(cursor, 2, e, next));
    EXPECT_EQ(e.port, 3);
    EXPECT_EQ(e.time, 1234u);

    EventList empty(allocator);
    cursor = nullptr;
    EXPECT_FALSE(empty.nextEventAt(cursor, 0, e, next));
    EXPECT_EQ(next, -1);
}

TEST_F(EventListFixture, AdvanceShiftsKeptNodesAndReturnsTheRest)
{
    EventList list(allocator);
    // The low digit of each message comes from the original frame, so nodes stay recognisable
    // after the shift: 100 % 16 = 4 gives 0x94, which must turn up at frame 36.
    for (int32_t f : {0, 63, 64, 64, 100, 200}) list.allocateEvent(f, uint32_t(0x90 + f % 16));
    list.advance(64);
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{0, 0x90}, {0, 0x90}, {36, 0x94}, {136, 0x98}};
    EXPECT_EQ(contents(list), expected);
    // The former head is gone, so the first kept node must not point back to it.
    EXPECT_EQ(list.first()->previous, nullptr);
    list.advance(1000);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
}

TEST_F(EventListFixture, MergeTakesPostedEventsInArrivalOrderAndScalesPositions)
{
    EventList list(allocator);
    EventStack posted;
    list.allocateEvent(4, 0xB0);
    // These nodes share frame 4 with 0xB0, which is already listed, so the merge has to file them
    // behind it and in the order they were pushed.
    for (uint32_t i = 0; i < 3; ++i) {
        EventNode* n = list.newNode();
        n->event.frame = 4;
        n->event.setMessageWord(0x90 + i);
        posted.push(n);
    }
    list.mergeFromStack(posted, nullptr);
    EXPECT_TRUE(posted.empty());
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{4, 0xB0}, {4, 0x90}, {4, 0x91}, {4, 0x92}};
    EXPECT_EQ(contents(list), expected);

    // While resampling, device positions become engine positions (truncated).
    list.clear();
    EventPositionScaling scaling{true, 44100.0 / 48000.0};
    for (int32_t f : {100, 47999}) {
        EventNode* n = list.newNode();
        n->event.frame = f;
        posted.push(n);
    }
    list.mergeFromStack(posted, &scaling);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.first()->event.frame, 91);    // 91.875
    EXPECT_EQ(list.last()->event.frame, 44099);  // 44099.08
    // Passing a scaling that is switched off must act like passing none: frame 100 stays 100 and
    // lands between 91 and 44099.
    scaling.enabled = false;
    EventNode* n = list.newNode();
    n->event.frame = 100;
    posted.push(n);
    list.mergeFromStack(posted, &scaling);
    EXPECT_EQ(list.first()->next->event.frame, 100);
}

TEST_F(EventListFixture, NodesComeFromThePrefilledAllocatorWithoutHeapUse)
{
    EventList list(allocator);
    EventStack posted;
    // Counting starts after the fixture has filled the allocator, so only the work of the loop is
    // measured.
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block) {
        // Stepping by 37 modulo 128 gives 0, 37, 74, 111, 20 and so on, so nodes are also inserted
        // in the middle of the list.
        for (int i = 0; i < 20; ++i) list.allocateEvent((i * 37) % 128, 0x90);
        for (int i = 0; i < 20; ++i) {
            EventNode* node = list.newNode();
            node->event.frame = i;
            posted.push(node);
        }
        list.mergeFromStack(posted, nullptr);
        MidiEvent e;
        int32_t next;
        EventNode* cursor = nullptr;
        for (int32_t f = 0; f < 128; ++f)
            while (list.nextEventAt(cursor, f, e, next)) {
            }
        // Advancing returns the nodes before frame 64 and clearing returns the rest, so both ways
        // back to the allocator are used in each block.
        list.advance(64);
        list.clear();
    }
    EXPECT_TRUE(counter.realTimeSafe());
    EXPECT_EQ(allocator.chunkCount(), 1u); // every node went back
}

TEST(EventList, AnAllocatorThatCannotGiveANodeThrows)
{
    Hcy::GP::Atomic::RegularAllocator unusable; // never set up
    EventList list(unusable);
    EXPECT_THROW(list.allocateEvent(0, 0x90), std::bad_alloc);
    // The failed call must leave no partly linked node behind.
    EXPECT_TRUE(list.empty());
}

// The bounded stack: events come out oldest first, a full pool drops further
// pushes without growing, draining touches no heap, and every drained node
// is free again for the next round.
TEST(BoundedEventStack, DrainsInArrivalOrderAndDropsWhatExceedsItsPool)
{
    BoundedEventStack stack;
    MidiEvent event{};
    EXPECT_FALSE(stack.push(event)); // not prepared: nowhere to put it
    ASSERT_TRUE(stack.prepare(4));
    EXPECT_EQ(stack.capacity(), 4u);
    std::vector<uint32_t> drained;
    for (int round = 0; round < 2; ++round) {
        TestSupport::AllocationCounter counter;
        for (uint32_t i = 0; i < 6; ++i) {
            event.setMessageWord(0x90 + i);
            EXPECT_EQ(stack.push(event), i < 4) << i;
        }
        EXPECT_EQ(stack.inUse(), 4u);
        drained.clear();
        // Reserving before the counter is reset keeps the vector's own allocation out of the
        // measurement; otherwise push_back inside the drain could be counted.
        drained.reserve(8);
        counter.reset();
        stack.drain([&](const MidiEvent& e) { drained.push_back(e.messageWord()); });
        EXPECT_TRUE(counter.realTimeSafe());
        EXPECT_EQ(drained, (std::vector<uint32_t>{0x90, 0x91, 0x92, 0x93}));
        EXPECT_EQ(stack.inUse(), 0u);
    }
}

// Nodes kept back by a limit: pushes under the limit stop there, and the
// rest stay for pushes with a higher one, in one arrival order.
TEST(BoundedEventStack, ALimitKeepsTheLastNodesForPushesAllowedMore)
{
    BoundedEventStack stack;
    ASSERT_TRUE(stack.prepare(5));
    MidiEvent event{};
    for (uint32_t i = 0; i < 4; ++i) {
        event.setMessageWord(0xB0 + (i << 8));
        // The limit applies to nodes already in use: with 3, the pushes for i = 0 to 2 succeed and
        // i = 3 is refused although the pool of five has two nodes left.
        EXPECT_EQ(stack.push(event, 3), i < 3) << i;
    }
    event.setMessageWord(0x80);
    EXPECT_TRUE(stack.push(event));
    EXPECT_TRUE(stack.push(event, 9)); // never beyond the pool
    EXPECT_FALSE(stack.push(event, 9));
    std::vector<uint32_t> drained;
    stack.drain([&](const MidiEvent& e) { drained.push_back(e.messageWord()); });
    EXPECT_EQ(drained, (std::vector<uint32_t>{0xB0, 0x1B0, 0x2B0, 0x80, 0x80}));
}

// An event still beyond the block goes back on the stack it came from while
// that stack is drained: with the pool full, each must find the node its
// own drain freed, so that none of a full carry-over is lost.
TEST(BoundedEventStack, EveryEventOfAFullPoolCanBePushedAgainWhileDrained)
{
    BoundedEventStack stack;
    ASSERT_TRUE(stack.prepare(4));
    MidiEvent event{};
    for (uint32_t i = 0; i < 4; ++i) {
        event.setMessageWord(0x90 + i);
        ASSERT_TRUE(stack.push(event));
    }
    uint32_t refused = 0;
    // A node has to be free before the callback runs, or the first push back into the full pool
    // would be refused. Each drain must also stop at the events it began with, since every one is
    // pushed again and the loop would otherwise not end.
    for (int block = 0; block < 3; ++block)
        stack.drain([&](const MidiEvent& e) { refused += stack.push(e) ? 0 : 1; });
    EXPECT_EQ(refused, 0u);
    std::vector<uint32_t> drained;
    stack.drain([&](const MidiEvent& e) { drained.push_back(e.messageWord()); });
    // Each pass pushes the events back in the order it received them, so three passes leave the
    // arrival order unchanged.
    EXPECT_EQ(drained, (std::vector<uint32_t>{0x90, 0x91, 0x92, 0x93}));
}
