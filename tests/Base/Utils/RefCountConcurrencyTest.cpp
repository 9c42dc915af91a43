/*
 * Stress tests for a reference count whose last release queues the object for deletion instead of
 * deleting it in place. Threads take and drop references while the deletion thread runs or is
 * being stopped, and counters raised by the test object's destructor show how many objects died
 * and whether a worker thread ran the delete. Both tests share these counters, so each resets what
 * it reads before it starts.
 */
#include "Base/Utils/RefCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libs/gp/Thread.h"

namespace {

std::atomic<int> g_deleted{0};
std::atomic<int> g_deletedOnWorker{0};
thread_local bool t_isWorker = false;

class Shared : public RefCount {
public:
    int payload = 42;
    ~Shared() override
    {
        EXPECT_EQ(payload, 42); // deleted once, never twice
        payload = 0;
        // Raised before g_deleted, so a reader that sees the full g_deleted count also sees each
        // worker-side deletion.
        if (t_isWorker) g_deletedOnWorker++;
        g_deleted++;
    }
};

} // namespace

TEST(RefCountConcurrency, SharedObjectsAreDeletedExactlyOnceOnTheDeletionThread)
{
    constexpr int kObjects = 200;
    constexpr int kThreads = 6;
    g_deleted = 0;
    g_deletedOnWorker = 0;
    startDeferredDeletion();

    std::vector<Shared*> objs;
    for (int i = 0; i < kObjects; ++i) {
        objs.push_back(new Shared);
        objs.back()->addRef(true); // the creator's reference
    }
    // Each worker takes one reference per object up front, then works with
    // temporary references and drops its own; the last drop may be anyone's.
    for (auto* o : objs)
        for (int t = 0; t < kThreads; ++t) o->addRef(true);

    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            t_isWorker = true;
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 20; ++round)
                for (int i = (t * 7) % kObjects, n = 0; n < kObjects; ++n, i = (i + 1) % kObjects) {
                    // The worker still holds its own reference, so a temporary one brings the
                    // count to at least 2.
                    ASSERT_GE(objs[i]->addRef(false), 2);
                    EXPECT_EQ(objs[i]->payload, 42);
                    objs[i]->release();
                }
            for (auto* o : objs) o->release();
        });
    }
    go = true;
    for (auto* o : objs) o->release(); // the creator lets go while they work
    for (auto& w : workers) w.join();

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting before the stop lets the deletion thread do the work; the time limit turns a lost
    // object into a failed count, not a hang.
    while (g_deleted.load() < kObjects && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopDeferredDeletion();
    EXPECT_EQ(g_deleted.load(), kObjects);
    EXPECT_EQ(g_deletedOnWorker.load(), 0);
}

TEST(RefCountConcurrency, ReleasesRacingAStopAreAllDeleted)
{
    g_deleted = 0;
    startDeferredDeletion();
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                auto* o = new Shared;
                o->addRef(true);
                o->release();
            }
        });
    }
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopDeferredDeletion();
    });
    for (auto& t : threads) t.join();
    stopper.join();
    // Whatever was queued after the stop waits for the next start's stop.
    startDeferredDeletion();
    stopDeferredDeletion();
    EXPECT_EQ(g_deleted.load(), 4 * kPerThread);
}
