#include "Base/Utils/SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Entry : public RefCount {
public:
    explicit Entry(std::atomic<int>& deletions) : m_deletions(deletions) {}
    ~Entry() override { m_deletions.fetch_add(1); }

private:
    std::atomic<int>& m_deletions;
};

// Threads that assign to, copy from and reset one shared pointer at once:
// each exchanged-out object is released exactly once, so when everything is
// dropped every object is back at its creator's single reference, and the
// creators' releases delete each object exactly once.
TEST(SmartPtrConcurrencyTest, SharedPointerUnderConcurrentAssignmentNeitherLeaksNorOverReleases)
{
    constexpr int kObjects = 8;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::atomic<int> deletions{0};
    std::vector<Entry*> objects;
    std::vector<SmartPtr<Entry>> sources(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(new Entry(deletions));
        objects.back()->addRef(true);
        sources[i] = objects.back();
    }

    SmartPtr<Entry> shared;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            SmartPtr<Entry> local;
            for (int i = 0; i < kRounds; ++i) {
                switch ((i + t) % 4) {
                case 0: shared = sources[(i * 7 + t) % kObjects]; break;
                case 1: shared.assign(objects[(i + t) % kObjects]); break;
                case 2: local = shared; break;
                default: shared.reset(); break;
                }
            }
        });
    go = true;
    for (auto& th : threads) th.join();
    shared.reset();
    sources.clear();

    for (Entry* e : objects) EXPECT_EQ(e->getRefCount(), 1);
    EXPECT_EQ(deletions.load(), 0);
    for (Entry* e : objects) e->release();
    deleteQueuedObjects(false);
    EXPECT_EQ(deletions.load(), kObjects);
}

// The deferred-deletion thread deletes objects that other threads drop;
// nothing is deleted on a dropping thread while a reference remains.
TEST(SmartPtrConcurrencyTest, LastReferencesDroppedOnManyThreadsAreDeletedOnce)
{
    startDeferredDeletion();
    constexpr int kObjects = 2000;
    std::atomic<int> deletions{0};
    std::vector<SmartPtr<Entry>> a(kObjects), b(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        auto* e = new Entry(deletions);
        e->addRef(true);
        a[i] = e;
        b[i] = a[i];
        e->release();
    }
    std::thread first([&] {
        for (auto& p : a) p.reset();
    });
    std::thread second([&] {
        for (auto& p : b) p.reset();
    });
    first.join();
    second.join();
    stopDeferredDeletion();
    EXPECT_EQ(deletions.load(), kObjects);
}

} // namespace
