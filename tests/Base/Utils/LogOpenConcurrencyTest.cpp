// Threads that open the log at the same moment. The log lock is made on the
// first open of the process, so the race runs in a process of its own (a
// fresh run of this program, as a death test runs), whatever other tests of
// the program opened the log before.

#include "Base/Utils/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Registry.h"
#include "tests/support/TempDir.h"

namespace {

void raceFirstOpens()
{
    ASSERT_FALSE(isLogOpen());
    TestSupport::TempDir dir;
    const std::string path = (dir / "Sorvane.log").string();
    // What an open uses besides the log lock (the sink list, the registry
    // read of the verbosity) is made before counting.
    LogSink* none = nullptr;
    removeLogSink(none);
    int32_t verbosity = 0;
    Hcy::GP::Registry::readNumber("Log.Verbosity", 2, verbosity, 2);
    const uint32_t blocksBefore = Hcy::GP::criticalSectionPoolBlocksInUse();

    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::barrier start(kThreads);
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            if (openLogAtPath(path)) ++opened;
            // Every thread writes through whichever lock it found: on two
            // locks the lines of two threads would tear.
            for (int i = 0; i < kLines; ++i)
                writeLog(kLogWarning, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(opened.load(), 1);
    // One block for the log's lock, none leaked by a second initialisation.
    EXPECT_EQ(Hcy::GP::criticalSectionPoolBlocksInUse(), blocksBefore + 1);
    closeLog();
}

} // namespace

TEST(LogOpenConcurrency, FirstOpensRacingMakeOneLockThatEveryThreadShares)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            raceFirstOpens();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
