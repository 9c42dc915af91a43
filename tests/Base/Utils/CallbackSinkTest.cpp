/*
 * Drives a callback list from a single thread and checks when queued changes take effect. Outside
 * a pass, adding and removing only queue requests; the start of the next pass, or
 * applyPendingChanges, applies them in order. During a pass, an added sink waits for the next one,
 * while a removed sink is skipped at once. The helper pass() runs one notification and returns the
 * names in call order, which the tests compare with the expected list.
 */
#include "Base/Utils/CallbackSink.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/AllocationCounter.h"

namespace {

struct Listener {
    std::string name;
    std::vector<std::string>* log;
    void changed() { log->push_back(name); }
};

std::vector<std::string> pass(CallbackSink& list)
{
    std::vector<std::string> log;
    list.notify([&](void* s) {
        auto* l = static_cast<Listener*>(s);
        // The log lives on this function's stack, so each call points the listener at the current
        // one; the pointer left behind dangles once pass() returns and must not be used before the
        // next pass sets it.
        l->log = &log;
        l->changed();
    });
    return log;
}

using Names = std::vector<std::string>;

TEST(CallbackSinkTest, SinksAreCalledInTheOrderTheyWereAddedAndOnlyOnce)
{
    CallbackSink list;
    Listener a{"A", nullptr}, b{"B", nullptr};
    list.addSink(&a);
    list.addSink(&b);
    list.addSink(&a); // already queued: no second entry
    EXPECT_EQ(list.sinkCount(), 0u); // nothing applied before a pass
    EXPECT_EQ(pass(list), (Names{"A", "B"}));
    list.addSink(&a);
    EXPECT_EQ(pass(list), (Names{"A", "B"}));
    EXPECT_EQ(list.sinkCount(), 2u);
}

TEST(CallbackSinkTest, AddThenRemoveBeforeAPassCallsNobody)
{
    CallbackSink list;
    Listener a{"A", nullptr};
    list.addSink(&a);
    list.removeSink(&a);
    EXPECT_EQ(pass(list), Names{});
    EXPECT_FALSE(list.contains(&a));
}

TEST(CallbackSinkTest, RemovingAnUnknownSinkChangesNothingAndReturnsAtOnce)
{
    CallbackSink list;
    Listener a{"A", nullptr}, stranger{"X", nullptr};
    list.addSink(&a);
    pass(list);
    list.removeSink(&stranger); // no pass runs: returns at once
    EXPECT_EQ(pass(list), Names{"A"});
}

TEST(CallbackSinkTest, SeventeenQueuedRequestsGrowThePoolAndApplyInOrder)
{
    CallbackSink list;
    EXPECT_EQ(list.requestPoolSize(), 16);
    std::vector<Listener> listeners;
    for (int i = 0; i < 17; ++i) listeners.push_back({std::to_string(i), nullptr});
    // Addresses are taken only after the vector is full, because push_back may move the elements
    // and the list holds raw pointers.
    for (auto& l : listeners) list.addSink(&l);
    EXPECT_EQ(list.requestPoolSize(), 32);
    Names expected;
    for (int i = 0; i < 17; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(pass(list), expected);
}

TEST(CallbackSinkTest, SinkAddedDuringAPassIsFirstCalledByTheNextPass)
{
    CallbackSink list;
    Listener b{"B", nullptr};
    struct Adder {
        CallbackSink* list;
        Listener* toAdd;
    } adder{&list, &b};
    // The adder is not a Listener, so this test cannot use pass(), which casts every sink to one;
    // it records bare pointers instead.
    list.addSink(&adder);
    int passes = 0;
    std::vector<void*> called;
    for (; passes < 2; ++passes)
        list.notify([&](void* s) {
            called.push_back(s);
            // This runs in both passes. The second request finds b already in the list and must
            // not give it a second entry.
            if (s == &adder) list.addSink(&b);
        });
    EXPECT_EQ(called, (std::vector<void*>{&adder, &adder, &b}));
}

TEST(CallbackSinkTest, SinkRemovedFromACallbackIsNotCalledAgainEvenInThatPass)
{
    CallbackSink list(true);
    Listener a{"A", nullptr}, b{"B", nullptr}, c{"C", nullptr};
    for (Listener* l : {&a, &b, &c}) list.addSink(l);
    std::vector<std::string> log;
    list.notify([&](void* s) {
        auto* l = static_cast<Listener*>(s);
        log.push_back(l->name);
        if (l == &a) list.removeSink(&b); // on the notifying thread: must not wait
    });
    EXPECT_EQ(log, (Names{"A", "C"}));
    EXPECT_EQ(pass(list), (Names{"A", "C"}));
    EXPECT_EQ(list.sinkCount(), 2u);
}

TEST(CallbackSinkTest, AddRemovedReaddedInOnePassWindowEndsWithTheLastRequest)
{
    CallbackSink list;
    Listener a{"A", nullptr};
    list.addSink(&a);
    list.removeSink(&a);
    list.addSink(&a);
    EXPECT_EQ(pass(list), Names{"A"});
    list.removeSink(&a);
    list.addSink(&a);
    list.removeSink(&a);
    EXPECT_EQ(pass(list), Names{});
}

TEST(CallbackSinkTest, DoneByteIsSetWhenTheRequestIsApplied)
{
    CallbackSink list;
    Listener a{"A", nullptr};
    std::atomic<uint8_t> done{0};
    // The 1 asks for an addition, as the contains check below shows; the byte must outlive the
    // request, since applying it writes there.
    list.queueRequest({&a, 1, &done});
    EXPECT_EQ(done.load(), 0);
    list.applyPendingChanges();
    EXPECT_EQ(done.load(), 1);
    EXPECT_TRUE(list.contains(&a));
}

TEST(CallbackSinkTest, AddingFromTheAudioThreadDoesNotAllocate)
{
    CallbackSink list;
    // Sixteen requests just fill the initial pool; a seventeenth would make it grow, as the pool
    // test above shows.
    std::vector<Listener> listeners(16, Listener{"", nullptr});
    TestSupport::AllocationCounter counter;
    for (auto& l : listeners) list.addSink(&l);
    EXPECT_TRUE(counter.realTimeSafe());
}

TEST(CallbackSinkTest, OwnerWalkedPassSkipsEntriesRemovedDuringIt)
{
    CallbackSink list;
    Listener a{"A", nullptr}, b{"B", nullptr};
    list.addSink(&a);
    list.addSink(&b);
    list.beginNotification();
    EXPECT_TRUE(list.isNotifying());
    list.removeSink(&b);
    std::vector<void*> live;
    // A sink removed during the pass leaves a null entry, so whoever walks the list must test each
    // one. After endNotification the entry is gone and only a remains.
    for (void* s : list.sinks())
        if (s) live.push_back(s);
    list.endNotification();
    EXPECT_FALSE(list.isNotifying());
    EXPECT_EQ(live, (std::vector<void*>{&a}));
    EXPECT_EQ(list.sinks(), (std::vector<void*>{&a}));
}

} // namespace
