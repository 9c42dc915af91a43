#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"
#include "tests/support/Eventually.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

// Runs a check on the thread that writes a log entry, i.e. in the middle of
// a save or load that logs while it holds the store's lock.
class CallbackSink : public LogSink {
public:
    std::function<void()> onEntry;
    void onLogEntry(const LogEntry&) override
    {
        if (onEntry) {
            auto f = std::move(onEntry);
            onEntry = nullptr;
            f();
        }
    }
};

using namespace std::chrono_literals;

// A save holds the read side for its whole write: other readers go on,
// writers wait until it is done. A load holds the write side for its whole
// parse: readers wait.
TEST_F(SettingsStoreConcurrencyTest, SaveLetsReadersInAndLoadKeepsThemOut)
{
    SettingsStore store;
    CallbackSink sink;
    addLogSink(&sink);

    std::future<bool> writer;
    bool readerDuringSave = false, writerWaitedForSave = false;
    sink.onEntry = [&] {
        auto reader = std::async(std::launch::async, [&] {
            SettingValue v;
            return store.getValue("Audio.Latency", v);
        });
        // A reader kept out by the save would wait for good: the bound only
        // has to outlast a loaded machine.
        readerDuringSave = reader.wait_for(30s) == std::future_status::ready && reader.get();
        writer = std::async(std::launch::async,
                            [&] { return store.setValue("Audio.Latency", SettingValue(int32_t(64)), true); });
        writerWaitedForSave = writer.wait_for(100ms) == std::future_status::timeout;
    };
    // The folder does not exist: the save fails and logs while it holds the lock.
    EXPECT_FALSE(store.save(fileName("missing/s.qsi"), 0xFFFFFFFFu));
    EXPECT_TRUE(readerDuringSave);
    EXPECT_TRUE(writerWaitedForSave);
    ASSERT_TRUE(writer.valid());
    EXPECT_TRUE(writer.get());

    std::future<bool> reader;
    bool readerWaitedForLoad = false;
    sink.onEntry = [&] {
        reader = std::async(std::launch::async, [&] {
            SettingValue v;
            return store.getValue("Audio.Latency", v) && v.intValue() == 64;
        });
        readerWaitedForLoad = reader.wait_for(100ms) == std::future_status::timeout;
    };
    dir.write("broken.qsi", "<HcyXML><SorvaneSettings><Entry");
    EXPECT_FALSE(store.load(fileName("broken.qsi"), 0xFFFFFFFFu));
    EXPECT_TRUE(readerWaitedForLoad);
    ASSERT_TRUE(reader.valid());
    EXPECT_TRUE(reader.get());
    removeLogSink(&sink);
}

// Two stores merged into each other, and assigned to each other, from two
// threads at once. Each operation takes its target's write side and its
// source's read side; taken in the wrong order they wait on each other for
// ever. The threads get a deadline so that a regression fails, not hangs.
TEST_F(SettingsStoreConcurrencyTest, CrosswiseMergesAndAssignmentsNeverDeadlock)
{
    using Operation = void (*)(SettingsStore& target, const SettingsStore& source, int32_t round);
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"mergeFrom",
         [](SettingsStore& target, const SettingsStore& source, int32_t round) {
             target.setValue("Audio.Latency", SettingValue(round), true);
             target.mergeFrom(source, 0xFFFFFFFFu);
         }},
        {"assignment",
         [](SettingsStore& target, const SettingsStore& source, int32_t round) {
             target.setValue("Audio.Latency", SettingValue(round), true);
             target = source;
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // Shared with the threads, and left to them should they hang: the
        // test must not destroy stores that a blocked thread still uses.
        struct Shared {
            SettingsStore a, b;
            std::atomic<int> done{0};
        };
        auto shared = std::make_shared<Shared>();
        constexpr int kRounds = 400;
        // Both stores start from a thread's range: one thread may run all its
        // rounds before the other writes once, and then copies the other
        // store's value as it stands.
        shared->a.setValue("Audio.Latency", SettingValue(int32_t(0)), true);
        shared->b.setValue("Audio.Latency", SettingValue(int32_t(0)), true);
        auto run = [shared, operation = operation](bool forward) {
            for (int32_t i = 0; i < kRounds; ++i) {
                if (forward)
                    operation(shared->a, shared->b, i);
                else
                    operation(shared->b, shared->a, i);
            }
            ++shared->done;
        };
        std::thread(run, true).detach();
        std::thread(run, false).detach();
        ASSERT_TRUE(TestSupport::eventually([&] { return shared->done.load() == 2; }, 20s))
            << "the two threads wait on each other's store";
        // Whole values only: each store holds a latency one of the threads wrote.
        SettingValue v;
        ASSERT_TRUE(shared->a.getValue("Audio.Latency", v));
        EXPECT_GE(v.intValue(), 0);
        EXPECT_LT(v.intValue(), kRounds);
    }
}

} // namespace
