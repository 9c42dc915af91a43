// Searches typed in bursts while the GUI tick applies mappings: every
// mapping shown is the whole one of the filter it was made for.

#include "Base/GUI/Browser/BrowserFormBase.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "libs/gp/Thread.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace {

using namespace TrackListTest;

// What is checked is which mapping is shown, not the mapping thread's
// priority: at idle priority a machine busy on every core (CI's, the
// sanitizer build's) starved it past a minute, so it runs at normal priority
// here, as the program does when SORVANE_IDLE_THREADS asks for it.
class ListMappingBursts : public CollectionOnDisk {
protected:
    ListMappingBursts() { Hcy::GP::setIdlePriorityRunsNormal(true); }
    ~ListMappingBursts() override { Hcy::GP::setIdlePriorityRunsNormal(false); }
};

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
        const bool shown = form.applyMapping();
        if (shown) {
            ++applied;
            EXPECT_EQ(control->rowMapping(), expected(current)) << search;
        }
        if (search % 50 == 49) {
            // A mapping is applied once: when the tick above already showed
            // it (its thread was quicker), there is nothing more to wait for.
            // Bounded by time, not by turns: a busy machine delays it.
            if (!shown) {
                ASSERT_TRUE(TestSupport::eventually([&] { return form.applyMapping(); }, std::chrono::seconds(60)))
                    << search;
                ++applied;
            }
            ASSERT_EQ(control->rowMapping(), expected(current)) << search;
        }
    }
    EXPECT_GE(applied, 20);
    form.onQuit();
}

} // namespace
