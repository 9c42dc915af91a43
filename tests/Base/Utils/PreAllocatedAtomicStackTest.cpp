#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/AllocationCounter.h"

namespace {

using IntStack = PreAllocatedAtomicStack<int>;
using IntQueue = PreAllocatedAtomicQueue<int>;

std::vector<int> popAll(IntStack& stack)
{
    std::vector<int> out;
    int v;
    while (stack.pop(v)) out.push_back(v);
    return out;
}

std::vector<int> popAll(IntQueue& queue)
{
    std::vector<int> out;
    int v;
    while (queue.tryPop(v)) out.push_back(v);
    return out;
}

TEST(PreAllocatedAtomicStackTest, RefusingModeDropsWhatDoesNotFit)
{
    IntStack stack;
    EXPECT_EQ(stack.growthMode(), IntStack::GrowNever);
    stack.reserve(2);
    EXPECT_TRUE(stack.push(1));
    EXPECT_TRUE(stack.push(2));
    EXPECT_FALSE(stack.push(3)); // dropped
    EXPECT_EQ(stack.total(), 2);
    int v = 0;
    ASSERT_TRUE(stack.pop(v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(stack.push(4)); // one more fits after a pop
    EXPECT_EQ(popAll(stack), (std::vector<int>{4, 1}));
}

TEST(PreAllocatedAtomicStackTest, ReserveOfZeroOrLessAddsNothing)
{
    IntStack stack;
    EXPECT_EQ(stack.reserve(0), 0);
    EXPECT_EQ(stack.reserve(-3), 0);
    EXPECT_EQ(stack.total(), 0);
    EXPECT_FALSE(stack.push(1));
    EXPECT_TRUE(stack.empty());
}

TEST(PreAllocatedAtomicStackTest, DoublingModeGrowsByTheTotal)
{
    struct Case {
        int32_t reserved;
        int32_t totalAfterGrow;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{16, 32}}) {
        IntStack stack;
        stack.setGrowthMode(IntStack::GrowDouble);
        stack.reserve(c.reserved);
        for (int i = 0; i < c.reserved; ++i) ASSERT_TRUE(stack.push(i));
        ASSERT_TRUE(stack.push(99)); // no free node: grows
        EXPECT_EQ(stack.total(), c.totalAfterGrow) << "from " << c.reserved;
        EXPECT_EQ(stack.countItems(), c.reserved + 1);
    }
}

TEST(PreAllocatedAtomicStackTest, ByOneModeAddsOneNodeAtATime)
{
    IntStack stack;
    stack.setGrowthMode(IntStack::GrowByOne);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(stack.push(i));
        EXPECT_EQ(stack.total(), i);
        EXPECT_EQ(stack.countFreeNodes(), 0);
    }
    EXPECT_TRUE(stack.grow());
    EXPECT_EQ(stack.total(), 6);

    IntStack refusing;
    EXPECT_FALSE(refusing.grow());
    EXPECT_EQ(refusing.total(), 0);
}

TEST(PreAllocatedAtomicStackTest, PopIsNewestFirstAndDrainIsPushOrder)
{
    IntStack stack;
    stack.reserve(3);
    for (int i : {1, 2, 3}) stack.push(i);
    EXPECT_EQ(popAll(stack), (std::vector<int>{3, 2, 1}));

    for (int i : {1, 2, 3}) stack.push(i);
    std::vector<int> drained;
    stack.drainInOrder([&](int& v) { drained.push_back(v); });
    EXPECT_EQ(drained, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.countFreeNodes(), 3); // every node went back to the pool

    int untouched = 42;
    EXPECT_FALSE(stack.pop(untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(PreAllocatedAtomicStackTest, ChainWalkHandsItemsNewestFirstWhenAskedAndReturnsEveryNode)
{
    // The oldest-first walk is drainInOrder (above); the newest-first walk is
    // what a queue's transfer function sees.
    IntQueue queue;
    queue.reserve(4);
    std::vector<int> handed;
    queue.setTransfer([&](const int& v) { handed.push_back(v); });
    for (int i : {1, 2, 3, 4}) queue.push(i);
    queue.refill();
    EXPECT_EQ(handed, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(queue.in().countFreeNodes(), 4);
}

TEST(PreAllocatedAtomicStackTest, LongChainIsWalkedWithoutDeepRecursion)
{
    // Far deeper than any stack frame budget would allow for a recursive walk.
    constexpr int kItems = 300000;
    IntStack stack;
    stack.reserve(kItems);
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(stack.push(i));
    int expected = 0;
    bool inOrder = true;
    stack.drainInOrder([&](int& v) { inOrder = inOrder && v == expected++; });
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kItems);
}

TEST(PreAllocatedAtomicStackTest, ThrowingCallbackLosesNoNode)
{
    IntStack stack;
    stack.reserve(5);
    for (int i = 1; i <= 5; ++i) stack.push(i);
    EXPECT_THROW(stack.drainInOrder([](int& v) {
        if (v == 2) throw std::runtime_error("job failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.countFreeNodes(), 5);
}

TEST(PreAllocatedAtomicStackTest, TransferAllDiscardsItemsAndKeepsTheNodes)
{
    IntStack stack;
    stack.reserve(3);
    for (int i : {1, 2, 3}) stack.push(i);
    stack.transferAll();
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.total(), 3);
    EXPECT_EQ(stack.countFreeNodes(), 3);
}

TEST(PreAllocatedAtomicStackTest, ReleaseAllFreesNodesAndItems)
{
    auto tracked = std::make_shared<int>(7);
    PreAllocatedAtomicStack<std::shared_ptr<int>> stack;
    stack.reserve(4);
    stack.push(tracked);
    stack.push(tracked);
    EXPECT_EQ(tracked.use_count(), 3);
    stack.releaseAll();
    EXPECT_EQ(tracked.use_count(), 1);
    EXPECT_EQ(stack.total(), 0);
    EXPECT_TRUE(stack.empty());
    EXPECT_FALSE(stack.push(tracked)); // no node left, mode refuses

    // A released pool starts afresh: the next reserve builds new nodes, none
    // of which still holds an item, and they serve as the first ones did.
    ASSERT_EQ(stack.reserve(40), 40);
    EXPECT_EQ(stack.countFreeNodes(), 40);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(stack.push(std::make_shared<int>(i)));
    EXPECT_FALSE(stack.push(tracked));
    for (int i = 39; i >= 0; --i) {
        std::shared_ptr<int> item;
        ASSERT_TRUE(stack.pop(item));
        ASSERT_EQ(*item, i);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(PreAllocatedAtomicStackTest, PoppedItemsLeaveNothingBehindInThePool)
{
    // A closure's captures must not stay alive in a free node.
    auto tracked = std::make_shared<int>(1);
    PreAllocatedAtomicStack<std::function<void()>> stack;
    stack.reserve(2);
    stack.push([tracked] {});
    EXPECT_EQ(tracked.use_count(), 2);
    std::function<void()> job;
    ASSERT_TRUE(stack.pop(job));
    job = nullptr;
    EXPECT_EQ(tracked.use_count(), 1);

    stack.push([tracked] {});
    stack.drainInOrder([](std::function<void()>& f) { f(); });
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(PreAllocatedAtomicStackTest, PushAndPopNeverAllocateWhileNodesAreFree)
{
    PreAllocatedAtomicStack<std::string> strings;
    strings.reserve(8);
    IntStack stack;
    stack.setGrowthMode(IntStack::GrowDouble);
    stack.reserve(8);
    IntQueue queue;
    queue.setGrowthMode(IntStack::GrowDouble);
    queue.reserve(8);

    TestSupport::AllocationCounter counter;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 8; ++i) {
            stack.push(i);
            queue.push(i);
        }
        int v;
        while (stack.pop(v)) {
        }
        while (queue.tryPop(v)) {
        }
        stack.push(1);
        stack.drainInOrder([](int&) {});
        strings.push(std::string("short")); // fits the string's own buffer
        std::string s;
        strings.pop(s);
    }
    EXPECT_TRUE(counter.realTimeSafe());

    // The growth that does allocate is seen by the counter: past the nodes
    // the table has built so far (the first reserve built 16).
    for (int i = 0; i < 40; ++i) stack.push(i);
    EXPECT_GT(counter.allocations(), 0u);
}

TEST(PreAllocatedAtomicQueueTest, ItemsLeaveInPushOrderAcrossAnInterleavedPop)
{
    IntQueue queue;
    queue.reserve(4);
    queue.push(1);
    queue.push(2);
    int v = 0;
    ASSERT_TRUE(queue.tryPop(v));
    EXPECT_EQ(v, 1);
    queue.push(3);
    EXPECT_EQ(popAll(queue), (std::vector<int>{2, 3}));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.pop(), 0); // empty item
}

TEST(PreAllocatedAtomicQueueTest, SecondConsumerInsideGetsNothingAndChangesNothing)
{
    PreAllocatedAtomicQueue<int> queue;
    queue.reserve(4);
    queue.push(1);
    queue.push(2);
    // The transfer runs inside the first consumer's pop: try a second pop there.
    bool secondGot = true;
    int secondItem = -1;
    queue.setTransfer([&](const int& v) {
        if (secondGot) {
            secondGot = queue.tryPop(secondItem);
            EXPECT_EQ(queue.consumers(), 1); // the first consumer is still inside
        }
        queue.out().push(v);
    });
    queue.out().setGrowthMode(IntStack::GrowDouble);
    int first = 0;
    ASSERT_TRUE(queue.tryPop(first));
    EXPECT_FALSE(secondGot);
    EXPECT_EQ(secondItem, -1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.consumers(), 0);
}

TEST(PreAllocatedAtomicQueueTest, TransferFunctionPathKeepsOrderAndReturnsNodes)
{
    IntQueue queue;
    queue.setGrowthMode(IntStack::GrowDouble);
    queue.reserve(2);
    queue.setTransfer([&](const int& v) { queue.out().push(v); });
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 5; ++i) queue.push(i);
        EXPECT_EQ(popAll(queue), (std::vector<int>{1, 2, 3, 4, 5}));
    }
    // in's nodes all came back; out grew its own once and reuses them.
    EXPECT_EQ(queue.in().countFreeNodes(), queue.in().total());
    EXPECT_EQ(queue.out().countFreeNodes(), queue.out().total());
}

TEST(PreAllocatedAtomicQueueTest, RelinkedNodesReturnToTheProducersPool)
{
    IntQueue queue;
    queue.reserve(3); // refusing mode: a lost node would show as a dropped push
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(round * 3 + i));
        EXPECT_FALSE(queue.push(-1));
        EXPECT_EQ(popAll(queue), (std::vector<int>{round * 3, round * 3 + 1, round * 3 + 2}));
    }
    EXPECT_EQ(queue.out().total(), 0);
}

TEST(PreAllocatedAtomicQueueTest, RefillWhileItemsAreStillTakenKeepsOrder)
{
    IntQueue queue;
    queue.reserve(8);
    for (int i : {1, 2, 3}) queue.push(i);
    int v = 0;
    ASSERT_TRUE(queue.tryPop(v)); // 2 and 3 now wait on the consumer's side
    EXPECT_EQ(v, 1);
    for (int i : {4, 5}) queue.push(i);
    queue.refill(); // an owner's explicit turn-over appends behind them
    queue.push(6);
    EXPECT_EQ(popAll(queue), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(queue.in().countFreeNodes(), 8);
}

// A queue ending with items everywhere a node can be (pushed and not yet
// turned over, turned over and not yet popped, handed back to the producers,
// on the transfer function's side) destroys each item once.
TEST(PreAllocatedAtomicQueueTest, DestructionDestroysEveryHeldItemOnce)
{
    auto tracked = std::make_shared<int>(0);
    {
        PreAllocatedAtomicQueue<std::shared_ptr<int>> queue;
        queue.reserve(8);
        for (int i = 0; i < 4; ++i) queue.push(tracked);
        std::shared_ptr<int> item;
        ASSERT_TRUE(queue.tryPop(item)); // three stay turned over; one node handed back
        item.reset();
        queue.push(tracked); // in again, behind the turned-over ones
        EXPECT_EQ(tracked.use_count(), 5);
    }
    EXPECT_EQ(tracked.use_count(), 1);
    {
        PreAllocatedAtomicQueue<std::shared_ptr<int>> queue;
        queue.setGrowthMode(PreAllocatedAtomicStack<int>::GrowDouble);
        queue.reserve(4);
        queue.setTransfer([&](const std::shared_ptr<int>& v) { queue.out().push(v); });
        for (int i = 0; i < 3; ++i) queue.push(tracked);
        std::shared_ptr<int> item;
        ASSERT_TRUE(queue.tryPop(item)); // two stay on out
        item.reset();
        queue.push(tracked);
        EXPECT_EQ(tracked.use_count(), 4);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

} // namespace
