/*
 * Feeds series of tap times to a fresh tap counter and checks tempo, deviation and the restart
 * after a long pause; a lone tap reports 0 BPM and deviation -1.
 */
#include "Base/Analysis/TapModule.h"

#include <gtest/gtest.h>

namespace TapModuleTest {

TEST(TapModule, TempoAndDeviationFollowTheTappedIntervals)
{
    struct Case {
        std::vector<uint32_t> times;
        float bpm;
        // Sample standard deviation of the intervals as a percentage of their mean: 400 and 600 ms
        // give 141.42 / 500 = 28.284271. A single interval gives 100.
        float deviation;
    } cases[] = {
        {{1000}, 0.0f, -1.0f},
        {{1000, 1500}, 120.0f, 100.0f},
        {{1000, 1500, 2000}, 120.0f, 0.0f},
        {{1000, 1400, 2000}, 120.0f, 28.284271f},
        // A pause of more than 1.5 s starts a new series with this tap.
        {{1000, 1500, 3001}, 0.0f, -1.0f},
    };
    for (const Case& c : cases) {
        TapModule taps;
        for (uint32_t t : c.times) taps.tapAt(double(t) * 2.0, t);
        EXPECT_NEAR(taps.getBpm(), c.bpm, 1e-3) << c.times.size();
        EXPECT_NEAR(taps.deviation(), c.deviation, 1e-3) << c.times.size();
    }
    TapModule restarted;
    restarted.tapAt(10.0, 1000);
    restarted.tapAt(20.0, 1500);
    restarted.tapAt(30.0, 3001);
    EXPECT_EQ(restarted.tapCount(), 1);
    EXPECT_EQ(restarted.tapPositions(), std::vector<double>({30.0}));
    EXPECT_TRUE(restarted.isRecentAt(4501));
    EXPECT_FALSE(restarted.isRecentAt(4502));
}

} // namespace TapModuleTest
