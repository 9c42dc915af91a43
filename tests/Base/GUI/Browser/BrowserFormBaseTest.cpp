// The browser's row mapping of a filtered list: made at once without a
// filter, on the idle thread with one, never applied before it is whole.

#include "Base/GUI/Browser/BrowserFormBase.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    if (control->rowMapping() != std::vector<uint32_t>{3}) ASSERT_TRUE(tickUntilApplied());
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

} // namespace
