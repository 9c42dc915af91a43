#include "Base/Utils/CallbackSink.h"
#include "tests/support/Eventually.h"
#include "tests/support/TurnWait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using TestSupport::eventually;

struct Sink {
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false}; // set once removeSink returned
    std::atomic<bool> calledAfterRemoval{false};
    void called()
    {
        if (removed.load()) calledAfterRemoval = true;
        calls.fetch_add(1);
    }
};

TEST(CallbackSinkConcurrencyTest, RemovalDuringAPassReturnsOnlyAfterThatPassAndTheSinkIsNeverCalledAgain)
{
    CallbackSink list(true);
    Sink blocker, victim;
    std::atomic<bool> blockerEntered{false}, releaseBlocker{false};
    list.addSink(&blocker);
    list.addSink(&victim);
    auto callAll = [&](void* s) {
        if (s == &blocker) {
            blockerEntered = true;
            while (!releaseBlocker) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        static_cast<Sink*>(s)->called();
    };
    std::thread notifier([&] { list.notify(callAll); });
    ASSERT_TRUE(eventually([&] { return blockerEntered.load(); }));

    std::atomic<bool> removeReturned{false};
    std::thread remover([&] {
        list.removeSink(&victim);
        victim.removed = true;
        removeReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removeReturned) << "returned while the running pass could still call the sink";
    releaseBlocker = true;
    notifier.join();
    remover.join();
    EXPECT_TRUE(removeReturned);
    // The next pass applies the removal before calling anyone.
    list.notify(callAll);
    EXPECT_FALSE(victim.calledAfterRemoval);
    EXPECT_EQ(victim.calls.load(), 1); // only the pass that was already running
    EXPECT_EQ(blocker.calls.load(), 2);
}

TEST(CallbackSinkConcurrencyTest, RemovalDoesNotHangWhenNoFurtherPassComes)
{
    CallbackSink list;
    Sink blocker, victim;
    std::atomic<bool> entered{false}, release{false};
    list.addSink(&blocker);
    list.addSink(&victim);
    // The notifying thread runs one last pass and stops.
    std::thread lastPass([&] {
        list.notify([&](void* s) {
            if (s == &blocker) {
                entered = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        list.removeSink(&victim);
        returned = true;
    });
    release = true;
    lastPass.join();
    EXPECT_TRUE(eventually([&] { return returned.load(); })) << "removeSink waited for a pass that never comes";
    remover.join();
}

// Until `count` more passes have ended. The churners sleep between passes
// (a short spin, then a futex wait): yielding in a loop, three of them kept
// the notifying threads from the cores beside busy loops, a time slice a
// pass.
void waitForPasses(const std::atomic<int>& passes, int count)
{
    const int until = passes.load() + count;
    for (int now = passes.load(); now < until; now = passes.load()) TestSupport::waitWhileEquals(passes, now);
}

TEST(CallbackSinkConcurrencyTest, SinksRemovedFromOtherThreadsAreNeverCalledAfterRemoveReturns)
{
    CallbackSink list(true);
    constexpr int kThreads = 3, kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread notifier([&] {
        while (!stop) {
            list.notify([](void* s) { static_cast<Sink*>(s)->called(); });
            passes.fetch_add(1);
            passes.notify_all();
        }
    });
    // A second notifying thread: the list has a lock.
    std::thread notifier2([&] {
        while (!stop) list.notify([](void* s) { static_cast<Sink*>(s)->called(); });
    });
    std::vector<std::thread> churners;
    std::atomic<bool> violated{false};
    for (int t = 0; t < kThreads; ++t)
        churners.emplace_back([&] {
            // Woken at the end of a pass, a churner runs at once rather than
            // behind the busy loops of a loaded machine.
            TestSupport::takeAudioPriority();
            for (int r = 0; r < kRounds; ++r) {
                auto sink = std::make_unique<Sink>();
                list.addSink(sink.get());
                waitForPasses(passes, 2);
                list.removeSink(sink.get());
                sink->removed = true;
                // Two more passes: none may call it.
                waitForPasses(passes, 2);
                if (sink->calledAfterRemoval) violated = true;
                // Destroying it now is safe: nothing can call it any more.
            }
        });
    for (auto& t : churners) t.join();
    stop = true;
    notifier.join();
    notifier2.join();
    EXPECT_FALSE(violated);
    EXPECT_EQ(list.sinkCount(), 0u);
}

} // namespace
