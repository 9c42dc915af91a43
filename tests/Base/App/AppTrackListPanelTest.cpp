// The program's track-list panel: the collection's list under a search
// field; a search shows "Please wait while filtering..." in place of the
// rows until the tick applies the finished mapping.

#include "Base/App/AppTrackListPanel.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include "Base/GUI/Controls/TextEditControlEx.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace TrackListTest;

// An empty subclass of the on-disk collection fixture, there so that the panel tests run under a
// suite name of their own.
class TrackListPanel : public CollectionOnDisk {};

TEST(TrackListPanelPlace, ReadsFourNumbersOnly)
{
    AppTrackListPanel::Place place;
    EXPECT_TRUE(AppTrackListPanel::readPlace("0,10,900,420", place));
    EXPECT_EQ(place.width, 900);
    EXPECT_EQ(place.y, 10);
    // Each text breaks one rule: no numbers, three, five, a negative width, a height of 10,
    // letters, a width of 99999. So readPlace judges the size as well as the count.
    for (const char* bad : {"", "0,0,900", "0,0,900,420,1", "0,0,-5,400", "0,0,900,10", "a,b,c,d", "0,0,99999,400"})
        EXPECT_FALSE(AppTrackListPanel::readPlace(bad, place)) << bad;
    EXPECT_FALSE(AppTrackListPanel::readPlace(nullptr, place));
}

TEST_F(TrackListPanel, ASearchShowsTheFilteringMessageUntilItsRowsAreApplied)
{
    addTracks({{"a1", "Alpha"}, {"b1", "Beta"}, {"a2", "Alpha"}});
    AppTrackListPanel panel(&engine, nullptr, AppTrackListPanel::Place{0, 0, 600, 300});
    ASSERT_NE(panel.list(), nullptr);
    EXPECT_EQ(panel.list()->getRowCount(), 3) << "the collection's rows at once";
    auto* search = static_cast<TextEditControlEx*>(panel.findControl(AppTrackListPanel::KeySearch));
    auto* message = static_cast<Hcy::TKL::LabelControl*>(panel.findControl(AppTrackListPanel::KeyMessage));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isVisible());

    search->setText(u"alpha");
    // The test hands the panel the change event itself, so the search does not depend on setText
    // raising one.
    panel.onControlEvent(AppTrackListPanel::KeySearch, Hcy::TKL::EventValueChanged, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_FALSE(panel.list()->isVisible()) << "the message shows in place of the rows";
    // One deadline of 20 s covers both waits in this test. A filter that never finishes then fails
    // the expectations after the loop instead of hanging the run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (message->isVisible() && std::chrono::steady_clock::now() < end) {
        panel.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(message->isVisible());
    EXPECT_TRUE(panel.list()->isVisible());
    // The mapping holds the row numbers that are left, in order: of Alpha, Beta, Alpha at 0, 1, 2
    // the lower-case search keeps 0 and 2.
    EXPECT_EQ(panel.list()->rowMapping(), (std::vector<uint32_t>{0, 2}));

    // A header click sorts through the same mapping.
    panel.list()->onSortKeysChanged(
        {Hcy::TKL::DETAIL::SortKey{panel.list()->positionOfKey(SorvaneListControl::ColTitle), 0}});
    // If the message is not showing after the click, the loop ends at once and the sort column is
    // checked directly.
    while (message->isVisible() && std::chrono::steady_clock::now() < end) {
        panel.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(panel.list()->sortColumn(), SorvaneListControl::ColTitle);
}

} // namespace
