// The browser's row mapping of a filtered list: made at once without a
// filter, on the idle thread with one, never applied before it is whole.

#include "Base/GUI/Browser/BrowserFormBase.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/IdleThreads.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <sched.h>

namespace {

using namespace TrackListTest;

class ListMapping : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        addTracks({{"a1", "Alpha"}, {"b1", "Beta"}, {"a2", "Alpha"}, {"c1", "Gamma"}, {"a3", "Alpha"}});
        show();
        form.setListPage(control.get());
        form.setCurrentList(collection, 0);
    }
    void TearDown() override
    {
        form.onQuit();
        CollectionOnDisk::TearDown();
    }
    // Ticks until a mapping was applied (bounded).
    bool tickUntilApplied()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (form.applyMapping()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // A reader on a thread of the test that holds the collection's tables
    // (inside its first entry) until `released` is ready; returns once it
    // holds them.
    std::thread holdTables(std::shared_future<void> released)
    {
        std::promise<void> holding;
        std::thread reader([this, &holding, released] {
            bool first = true;
            manager->readEntries(std::vector<uint32_t>{tracks[0]->getLocationId()}, [&](size_t, const ContentEntry*) {
                if (!first) return;
                first = false;
                holding.set_value();
                released.wait();
            });
        });
        holding.get_future().wait();
        return reader;
    }
    BrowserFormBase form{&engine};
};

TEST_F(ListMapping, WithoutAFilterTheMappingIsMadeAtOnce)
{
    EXPECT_FALSE(form.applySearch(String()));
    EXPECT_FALSE(form.hasMappingThread());
    EXPECT_FALSE(form.isFiltering());
    EXPECT_TRUE(form.isMappingReady());
    ASSERT_TRUE(form.applyMapping());
    EXPECT_FALSE(control->mappingInUse()) << "the list page gets no mapping";
    EXPECT_EQ(control->getRowCount(), 5);
    EXPECT_FALSE(form.applyMapping()) << "applied once";
}

TEST_F(ListMapping, AFilterIsMappedOnTheThreadAndShowsOnlyItsRows)
{
    EXPECT_TRUE(form.applySearch(u"alpha"));
    EXPECT_TRUE(form.hasMappingThread());
    ASSERT_TRUE(tickUntilApplied());
    EXPECT_TRUE(control->mappingInUse());
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{0, 2, 4}));
    Hcy::TKL::EditValue title;
    control->getCellValue(1, SorvaneListControl::ColTitle, title);
    EXPECT_EQ(title.text(), String(u"a2"));

    EXPECT_TRUE(form.applySearch(u"nothing-matches-this"));
    ASSERT_TRUE(tickUntilApplied());
    EXPECT_EQ(control->getRowCount(), 0) << "an empty result shows no rows although the list has entries";
    EXPECT_EQ(collection->rowCount(), 5);
}

TEST_F(ListMapping, ANewSearchAbortsTheOldOneWhoseResultIsNeverShown)
{
    form.applySearch(u"beta");
    form.applySearch(u"gamma");
    EXPECT_FALSE(form.applyMapping() && control->rowMapping() == std::vector<uint32_t>{1})
        << "the first search's rows were shown";
    if (control->rowMapping() != std::vector<uint32_t>{3}) { ASSERT_TRUE(tickUntilApplied()); }
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{3}));
}

TEST_F(ListMapping, ASortOrderAloneIsMappedInThatOrder)
{
    ASSERT_TRUE(manager->setListSortOrder(collection->getPath(), {ListSortKey{SorvaneListControl::ColTitle, 1}}));
    EXPECT_TRUE(form.startListMapping());
    ASSERT_TRUE(tickUntilApplied());
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{3, 1, 4, 2, 0}));
    EXPECT_EQ(control->sortColumn(), SorvaneListControl::ColTitle);
    EXPECT_EQ(control->sortDirection(), 1);
}

// The threads of this process by their kernel ids.
std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(pid_t(std::stoi(task.path().filename().string())));
    return ids;
}

// A search's mapping runs at idle priority, not at the GUI thread's: seen
// from outside while it waits for the collection's tables, which a reader
// on a thread of the test holds.
TEST_F(ListMapping, TheMappingThreadRunsAtIdlePriority)
{
    TestSupport::IdleThreadsAtIdle idle;
    std::promise<void> release;
    std::thread reader = holdTables(release.get_future().share());
    const std::set<pid_t> before = threadIds();

    EXPECT_TRUE(form.applySearch(u"alpha"));
    ASSERT_TRUE(form.hasMappingThread());
    std::set<pid_t> added;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (added.empty() && std::chrono::steady_clock::now() < end) {
        for (pid_t id : threadIds())
            if (!before.count(id)) added.insert(id);
        if (added.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(added.size(), 1u) << "the mapping thread, waiting for the tables";
    const pid_t mapping = *added.begin();
    EXPECT_EQ(sched_getscheduler(mapping), SCHED_IDLE);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the GUI thread keeps its class";
    EXPECT_FALSE(form.applyMapping()) << "nothing to show while it waits";

    release.set_value();
    reader.join();
    ASSERT_TRUE(tickUntilApplied());
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{0, 2, 4}));
}

// A run held on the collection's tables (a reader of the test holds them)
// while the GUI stops it or the collection aborts it: either way the list's
// rows must still reach the page; the filtering flag never stays raised
// with no run going on.
class HeldMapping : public ListMapping {
protected:
    void SetUp() override
    {
        ListMapping::SetUp();
        s_thread.store(nullptr);
        BrowserFormBase::s_mappingStartedHook = [](BrowserFormBase&,
                                                   BrowserFormBase::UpdateContentListMappingThread& thread) {
            s_thread.store(&thread);
        };
        reader = holdTables(released);
    }
    void TearDown() override
    {
        BrowserFormBase::s_mappingStartedHook = nullptr;
        release();
        if (reader.joinable()) reader.join();
        if (releaser.joinable()) releaser.join();
        ListMapping::TearDown();
    }
    void release()
    {
        if (!releasedOnce.exchange(true)) releaseTables.set_value();
    }
    // Lets the tables go once `condition` holds for the held run (bounded).
    template <class Condition>
    void releaseWhen(Condition condition)
    {
        releaser = std::thread([this, condition] {
            BrowserFormBase::UpdateContentListMappingThread* thread = s_thread.load();
            TestSupport::eventually([&] { return thread && condition(*thread); }, std::chrono::seconds(20));
            release();
        });
    }

    static inline std::atomic<BrowserFormBase::UpdateContentListMappingThread*> s_thread{nullptr};
    std::promise<void> releaseTables;
    std::shared_future<void> released = releaseTables.get_future().share();
    std::atomic<bool> releasedOnce{false};
    std::thread reader, releaser;
};

TEST_F(HeldMapping, AListSetAgainDuringItsRunIsMappedAfterwards)
{
    EXPECT_TRUE(form.applySearch(u"alpha"));
    ASSERT_NE(s_thread.load(), nullptr);
    // The stop waits for the run, which waits for the tables: they go once
    // the stop was asked, so the run ends aborted.
    releaseWhen([](const BrowserFormBase::UpdateContentListMappingThread& t) { return t.isAbortRequested(); });
    form.setCurrentList(collection, 0);
    EXPECT_FALSE(form.hasMappingThread());
    EXPECT_FALSE(form.isFiltering()) << "no run goes on, yet the form says it filters";
    EXPECT_TRUE(form.isMappingPending()) << "the list's rows never reached the page";
    EXPECT_TRUE(form.resumeMapping());
    EXPECT_FALSE(form.resumeMapping()) << "started once";
    ASSERT_TRUE(tickUntilApplied());
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_FALSE(form.isMappingPending());
    EXPECT_FALSE(form.resumeMapping()) << "nothing to resume once applied";
}

TEST_F(HeldMapping, ARunTheCollectionAbortsMapsTheListAgain)
{
    EXPECT_TRUE(form.applySearch(u"alpha"));
    BrowserFormBase::UpdateContentListMappingThread* thread = s_thread.load();
    ASSERT_NE(thread, nullptr);
    // As the collection does when it replaces the rows a query works on:
    // the run's abort byte raised from outside, not by the form's stop.
    thread->abortByte()->store(1);
    release();
    ASSERT_TRUE(tickUntilApplied()) << "the aborted run's list never got its rows";
    EXPECT_EQ(control->rowMapping(), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_FALSE(form.isFiltering());
}

} // namespace
