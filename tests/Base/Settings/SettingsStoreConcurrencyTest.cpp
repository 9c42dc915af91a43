#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using SettingsStoreConcurrencyTest = SettingsTest::SettingsFixture;

// Readers keep reading while the store is saved and written; every read sees
// a whole value and nothing deadlocks.
TEST_F(SettingsStoreConcurrencyTest, ReadersRunDuringSavesAndWrites)
{
    SettingsStore store;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            SettingValue v;
            while (!stop.load()) {
                ASSERT_TRUE(store.getValue("Audio.Latency", v));
                int32_t latency = v.intValue();
                ASSERT_TRUE(latency == 1792 || (latency >= 0 && latency < 1000)) << latency;
                store.usedCategories();
                ++reads;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) store.setValue("Audio.Latency", SettingValue(int32_t(i)), true);
    });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.save(fileName("c.qsi"), 0xFFFFFFFFu));
    SettingsStore copy(store);
    SettingsStore loaded;
    ASSERT_TRUE(loaded.load(fileName("c.qsi"), 0xFFFFFFFFu));
    writer.join();
    while (reads.load() < 50) std::this_thread::yield();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_TRUE(loaded.isValid("Audio.Latency"));
}

} // namespace
