/*
 * Runs three writing and two reading threads against one open registry kept in a temporary folder.
 * The writers share one text value and also write numbers under names of their own; the readers
 * check the shared text while this goes on, and the numbers are checked after all threads are
 * joined.
 */
#include "libs/gp/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

using namespace Hcy::GP;

namespace {

// Readers and writers of the process-wide registry on several threads: no
// value is ever read half-written and no write is lost.
TEST(RegistryConcurrencyTest, ReadersSeeWholeValuesAndWritersLoseNothing)
{
    TestSupport::TempDir dir;
    setUserStoreFolder(dir.str());
    setMachineStoreFolder((dir / "machine").string(), true);
    Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    // Written before the threads start, so a reader that finds no value has met a failure and not
    // an early start.
    ASSERT_TRUE(Registry::writeString("RootDirectory", W("/a/aaaa"), 0));

    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                Registry::writeNumber(("W" + std::to_string(t) + "." + std::to_string(i)).c_str(), i, 0);
                // The two texts differ in length as well as letters, so a mix of old and new
                // matches neither.
                Registry::writeString("RootDirectory", (i % 2) ? W("/b/bbbbbbbb") : W("/a/aaaa"), 0);
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&torn] {
            for (int i = 0; i < 40; ++i) {
                String s;
                if (!Registry::readString("RootDirectory", "", s, 2) || (s != W("/a/aaaa") && s != W("/b/bbbbbbbb")))
                    torn = true;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(torn);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 10; ++i) {
            int32_t v = -1;
            EXPECT_TRUE(Registry::readNumber(("W" + std::to_string(t) + "." + std::to_string(i)).c_str(), -1, v, 0));
            EXPECT_EQ(v, i);
        }
    Registry::close();
    setUserStoreFolder("");
    setMachineStoreFolder("");
}

} // namespace
