/*
 * Checks that the clock advances at least as far as a sleep lasts and that its seconds agree with
 * its milliseconds.
 */
#include "libs/uia/MillisecondClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace MillisecondClockTests {

TEST(MillisecondClock, CountsWholeMillisecondsForwardAndSecondsAreAThousandth)
{
    const int64_t before = Hcy::UIA::MillisecondClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t after = Hcy::UIA::MillisecondClock::now();
    EXPECT_GE(after - before, 30);
    EXPECT_LT(after - before, 5000);
    const double seconds = Hcy::UIA::MillisecondClock::nowSeconds();
    // Two millisecond readings enclose the seconds, so time passing between calls cannot fail the
    // test.
    EXPECT_GE(seconds, double(after) * 0.001);
    EXPECT_LE(seconds, double(Hcy::UIA::MillisecondClock::now()) * 0.001);
}

} // namespace MillisecondClockTests
