// The manager with threads that are not its owner: commits handed in from
// several threads while the owner pumps and others look entries up, the
// pause handshake with a list query, and a pump that meets a busy lock.

#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "libs/xml/Init_XML.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/TempDir.h"

using namespace CollectionTest;
using namespace std::chrono_literals;

namespace {

class CountingSink : public ContentCollectionMgrSink {
public:
    void onEntriesChanged(const std::set<uint32_t>& ids) override { changed += int32_t(ids.size()); }
    int32_t changed = 0; // owner thread only
};

class ManagerConcurrencyTest : public ManagerFixture {};

TEST_F(ManagerConcurrencyTest, ForeignCommitsAndLookupsBesideTheOwnersPump)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20;
    CountingSink sink;
    manager->addSink(&sink);
    manager->setCollectionListEnabled(true);

    // The tracks are made here: registering their files is not under test.
    std::vector<std::vector<SmartPtr<ContentEntryTrack>>> tracks(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            tracks[t].push_back(trackAt(&engine, "/m/" + std::to_string(t) + "/" + std::to_string(i) + ".mp3", "x"));

    std::atomic<int> finished{0};
    std::vector<std::thread> committers;
    for (int t = 0; t < kThreads; ++t) {
        committers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const SmartPtr<ContentEntryTrack>& track = tracks[t][size_t(i)];
                ASSERT_TRUE(manager->commitChange(track, 0));
                // Applied when the commit returns: a lookup finds a copy.
                SmartPtr<ContentEntry> copy = manager->lookupEntry(track->getLocationId());
                ASSERT_TRUE(copy);
                EXPECT_EQ(copy->asTrack()->getTitle(), u"x");
                // The copy goes back changed, in a commit of its own.
                copy->asTrack()->setArtist(W("Artist " + std::to_string(t)));
                ASSERT_TRUE(manager->commitChange(copy, 0));
            }
            ++finished;
        });
    }
    while (finished.load() < kThreads) {
        manager->processCommits();
        std::this_thread::sleep_for(1ms);
    }
    for (std::thread& thread : committers) thread.join();
    manager->processCommits();

    EXPECT_EQ(manager->countEntries(), kThreads * kPerThread);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t)
        for (const SmartPtr<ContentEntryTrack>& track : tracks[t])
            EXPECT_EQ(manager->lookupEntry(track->getLocationId())->asTrack()->getArtist(),
                      W("Artist " + std::to_string(t)));
    EXPECT_EQ(sink.changed, 2 * kThreads * kPerThread);
    manager->removeSink(&sink);
}

// What the owner sees while it indexes an entry: indexing asks the engine
// for its main collection, and the test's engine looks at the query then.
std::atomic<ContentCollectionMgr*> g_pausedManager{nullptr};
std::atomic<bool> g_queryInStep{false};
std::atomic<int> g_writes{0};
std::atomic<int> g_writesBesideTheQuery{0};

SmartPtr<ContentCollectionMgr> checkQueryWhileIndexing(IAppBase*)
{
    if (ContentCollectionMgr* manager = g_pausedManager.load()) {
        ++g_writes;
        if (g_queryInStep.load() || !manager->isQueryParked()) ++g_writesBesideTheQuery;
    }
    return nullptr;
}

TEST_F(ManagerConcurrencyTest, TheOwnerWritesOnlyWhileARunningQueryIsParked)
{
    CollectionEngineHooks hooks;
    hooks.getCollectionMgr = &checkQueryWhileIndexing;
    setCollectionEngineHooks(hooks);
    g_pausedManager = manager.get();
    g_writes = 0;
    g_writesBesideTheQuery = 0;

    std::atomic<bool> stop{false}, registered{false};
    QueryFlag abort{0};
    std::thread query([&] {
        manager->registerQuery(&abort);
        registered = true;
        // As a real query does, it ends its run once aborted: the aborter
        // waits until no query is in the middle of a read, and this one
        // parks only while paused.
        while (!stop.load() && abort.load() == 0) {
            // A step of the query: it reads the tables.
            g_queryInStep = true;
            manager->getCollection()->countValues(1);
            std::this_thread::sleep_for(1ms);
            g_queryInStep = false;
            manager->parkWhilePaused();
        }
        manager->deregisterQuery();
    });
    while (!registered.load()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(manager->isQueryParked());

    for (int i = 0; i < 5; ++i) {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/" + std::to_string(i) + ".mp3", "x");
        ASSERT_TRUE(manager->commitChange(t, 0));
        EXPECT_TRUE(manager->containsEntry(t->getLocationId()));
    }
    EXPECT_EQ(g_writes.load(), 5);
    EXPECT_EQ(g_writesBesideTheQuery.load(), 0);
    EXPECT_EQ(abort.load(), 0);
    // A removal aborts it instead.
    manager->removeEntry(manager->getCollection()->entriesInOrder().front()->getLocationId());
    EXPECT_EQ(abort.load(), 1);
    stop = true;
    query.join();
    g_pausedManager = nullptr;
    EXPECT_TRUE(manager->isQueryParked());
    // Without a registered query the owner does not wait.
    manager->pauseRunningQuery();
    manager->resumeRunningQuery();
}

TEST_F(ManagerConcurrencyTest, APumpMeetingABusyListLockReturnsAndTriesAgainLater)
{
    manager->createList(0, u"Busy", false, String());
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        manager->forEachRegisteredList([&](const String&, ContentList&) {
            holding = true;
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
    });
    while (!holding.load()) std::this_thread::sleep_for(1ms);

    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    std::atomic<bool> done{false};
    std::thread committer([&] {
        manager->commitChange(t, 0);
        done = true;
    });
    // While the lock is held elsewhere every pump returns at once.
    const auto until = std::chrono::steady_clock::now() + 80ms;
    while (std::chrono::steady_clock::now() < until) {
        manager->processCommits();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(manager->containsEntry(t->getLocationId()));

    // With a list query running it does not even ask the query to pause:
    // the query would stop for nothing (and here, where it never parks,
    // the pump would wait until it goes).
    std::atomic<bool> queryGone{false};
    std::thread query([&] {
        manager->registerQuery(nullptr);
        while (!queryGone.load()) std::this_thread::sleep_for(1ms);
        manager->deregisterQuery();
    });
    while (manager->isQueryParked()) std::this_thread::sleep_for(1ms);
    // Should the pump wait after all, the query goes after 30 s and lets it
    // return, so the test fails rather than hangs. A pump that returns at
    // once takes far less, however loaded the machine.
    auto rescue = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3000 && !queryGone.load(); ++i) std::this_thread::sleep_for(10ms);
        queryGone = true;
    });
    const auto before = std::chrono::steady_clock::now();
    manager->processCommits();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    queryGone = true;
    rescue.wait();
    query.join();
    EXPECT_FALSE(done.load());

    release = true;
    holder.join();
    while (!done.load()) {
        manager->processCommits();
        std::this_thread::sleep_for(2ms);
    }
    committer.join();
    EXPECT_TRUE(manager->containsEntry(t->getLocationId()));
}

TEST_F(ManagerConcurrencyTest, StatisticsOffTheOwnerThreadAreTheCachedBlock)
{
    SmartPtr<ContentList> list = manager->createList(0, u"Stats", false, String());
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    t->setPlayTime(60);
    list->insertEntry(t, -1, true, false, nullptr, 0);
    ListStatistics foreign;
    std::thread reader([&] { foreign = list->getStatistics(); });
    reader.join();
    EXPECT_EQ(foreign.entryCount, 1);
    EXPECT_EQ(foreign.totalPlayTime, 0);
    EXPECT_EQ(foreign.playTimeValid, 0);
    EXPECT_EQ(list->getStatistics().totalPlayTime, 60);
}


// clear (like the destructor and the locked file operation) takes tableLock
// and then listLock on whatever thread runs it, and other threads' list
// copies do the same; the pump must never hold listLock while it waits for
// tableLock. Commits, clears, copies and lookups from several threads meet
// the owner's pump here for a while, as fast as they can: every thread
// finishes, and each commit is either applied or reported lost.
TEST_F(ManagerConcurrencyTest, ThePumpNeverWaitsForALockWhileItHoldsOne)
{
    constexpr int kCommitters = 3;
    constexpr int kRounds = 40;
    constexpr int kPerRound = 25;
    manager->setCollectionListEnabled(true);
    manager->createList(0, u"Sets\\Friday", false, String());

    std::vector<std::vector<SmartPtr<ContentEntryTrack>>> tracks(kCommitters);
    for (int t = 0; t < kCommitters; ++t)
        for (int i = 0; i < kPerRound; ++i)
            tracks[t].push_back(trackAt(&engine, "/s/" + std::to_string(t) + "/" + std::to_string(i) + ".mp3", "x"));

    // A hang is reported, not waited out.
    std::mutex watchLock;
    std::condition_variable watchWake;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watchLock);
        if (!watchWake.wait_for(lock, 60s, [&] { return finished; })) {
            std::fprintf(stderr, "the pump and the threads taking both locks are deadlocked\n");
            std::abort();
        }
    });

    std::atomic<int> committing{kCommitters};
    std::atomic<int> running{kCommitters + 2};
    std::atomic<int> applied{0}, lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCommitters; ++t) {
        threads.emplace_back([&, t] {
            // Many commits under one handle keep the queue full.
            for (int round = 0; round < kRounds; ++round) {
                ContentCollectionMgr::CommitHandle handle;
                manager->beginCommit(handle);
                for (const SmartPtr<ContentEntryTrack>& track : tracks[t]) manager->applyChange(handle, track, 0);
                if (!manager->endCommit(handle)) ++lost;
                else ++applied;
            }
            --committing;
            --running;
        });
    }
    threads.emplace_back([&] {
        while (committing.load() > 0) {
            manager->clear(true);
            manager->createList(0, u"Sets\\Friday", false, String());
            std::this_thread::yield();
        }
        --running;
    });
    threads.emplace_back([&] {
        while (committing.load() > 0) {
            SmartPtr<ContentList> copy = manager->getListByName(u"Sets\\Friday");
            SmartPtr<ContentList> locked = manager->findByKeyLocked(u"Sets\\Friday");
            manager->lookupEntry(tracks[0][0]->getLocationId());
            manager->firstListPath();
        }
        --running;
    });
    while (running.load() > 0) manager->processCommits();
    for (std::thread& thread : threads) thread.join();
    {
        std::lock_guard lock(watchLock);
        finished = true;
    }
    watchWake.notify_one();
    watchdog.join();

    EXPECT_EQ(applied.load() + lost.load(), kCommitters * kRounds);
    // What was applied since the last clear is in the collection and its
    // list.
    manager->processCommits();
    EXPECT_EQ(manager->getSharedMember()->rowCount(), manager->countEntries());
}

// The owner thread looks entries up while another thread reads the
// collection file into the manager again and again: each read makes its
// thread the owner meanwhile and empties and refills the entry map.
TEST_F(ManagerConcurrencyTest, TheOwnersLookupsNeverMeetAReadInAnotherThread)
{
    ensureXMLPlatform();
    constexpr int kTracks = 200;
    std::vector<uint32_t> ids;
    for (int i = 0; i < kTracks; ++i) {
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/" + std::to_string(i) + ".mp3", "x");
        manager->setFileOperationActive(true);
        ASSERT_TRUE(manager->commitChange(track, 0));
        manager->setFileOperationActive(false);
        ids.push_back(track->getLocationId());
    }
    TestSupport::TempDir dir;
    const FileName file(W((dir / "c.kxl").string()));
    ASSERT_EQ(manager->loadOrStoreFileLocked(file, true, false, false, nullptr), 0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        for (int i = 0; i < 150; ++i) {
            EXPECT_EQ(manager->loadOrStoreFileLocked(file, false, true, false, nullptr), 0);
            reads.fetch_add(1);
        }
        done = true;
    });
    int missing = 0, asked = 0;
    // Each id once per round: the same live entries are asked for through
    // every kind of lookup.
    for (size_t k = 0; !done.load(); k = (k + 1) % ids.size(), ++asked) {
        const uint32_t id = ids[k];
        switch (asked % 3) {
        case 0: missing += manager->lookupEntry(id) ? 0 : 1; break;
        case 1: missing += manager->lookupEntryCopy(id) ? 0 : 1; break;
        default: missing += manager->containsEntry(id) ? 0 : 1; break;
        }
        // The lock is not fair: a lookup taken again at once can keep the
        // reader from it for long on a busy machine.
        std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(reads.load(), 150);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(missing, 0) << "of " << asked;
    EXPECT_TRUE(manager->isOwnerThread());
    EXPECT_EQ(manager->countEntries(), kTracks);
}

} // namespace
