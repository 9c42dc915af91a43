// Searches typed in bursts while the GUI tick applies mappings: every
// mapping shown is the whole one of the filter it was made for.

#include "Base/GUI/Browser/BrowserFormBase.h"

#include "libs/gp/Thread.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace {

using namespace TrackListTest;

// The mapping thread runs at normal priority here, as every idle thread of
// a test does (at idle priority busy loops on every processor starved it
// and the bursts waited minutes for it); its idle priority is checked with
// the form's own tests.
using ListMappingBursts = CollectionOnDisk;

TEST_F(ListMappingBursts, EveryShownMappingIsCompleteForItsFilter)
{
    const char* artists[] = {"Alpha", "Beta", "Gamma", "Delta"};
    std::vector<TrackTags> all;
    for (int i = 0; i < 400; ++i) all.push_back({"t" + std::to_string(i), artists[i % 4]});
    addTracks(all);
    show();
    BrowserFormBase form(&engine);
    form.setListPage(control.get());
    form.setCurrentList(collection, 0);

    auto expected = [&](int which) {
        std::vector<uint32_t> rows;
        for (uint32_t r = 0; r < 400; ++r)
            if (int(r % 4) == which) rows.push_back(r);
        return rows;
    };
    int current = -1;
    int applied = 0;
    for (int search = 0; search < 1000; ++search) {
        current = (search * 7 + search / 3) % 4;
        form.applySearch(Hcy::GP::W(artists[current]));
        // A burst: most searches are overtaken by the next one; every few
        // the tick runs until the current one is shown.
        bool shown = false;
        if (form.applyMapping()) {
            ++applied;
            shown = true;
            EXPECT_EQ(control->rowMapping(), expected(current)) << search;
        }
        if (search % 50 == 49) {
            // Bounded by time, not by turns. (A mapping that was quick
            // enough is shown already, above: there is no other to wait
            // for.)
            if (!shown) {
                ASSERT_TRUE(TestSupport::eventually([&] { return form.applyMapping(); }, std::chrono::seconds(60)))
                    << "search " << search << ": filtering " << form.isFiltering() << ", mapping ready "
                    << form.isMappingReady();
                ++applied;
            }
            ASSERT_EQ(control->rowMapping(), expected(current)) << search;
        }
    }
    EXPECT_GE(applied, 20);
    form.onQuit();
}

} // namespace
