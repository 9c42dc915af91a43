#include "Base/Utils/Stripe/StripeFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

class CountingListener : public StripeManagerSink {
public:
    void stripeChanged(const ByteKey256&) override { calls.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> calls{0};
};

// The analysis thread writes while a loading thread reads the same id and a
// deck comes and goes as a listener: a reader sees a whole file or none,
// and a listener removed is never called afterwards.
TEST(StripeFilesConcurrencyTest, ReadersSeeWholeFilesWhileWritersReplaceThem)
{
    TestSupport::TempDir dir;
    ASSERT_TRUE(StripeStore::initStripeFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str()) + u"/")));
    ByteKey256 key;
    key.setByte(9, 42);
    StripeData data;
    data.setDimensions(64, 16, 100);
    ASSERT_TRUE(StripeData::writeFile(key, data));

    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            StripeData back;
            if (!StripeData::readFile(key, back, nullptr) || back.rowCount() != 64 || back.binCount() != 16)
                badReads.fetch_add(1);
        }
    });
    CountingListener stays;
    StripeStore::addStripeListener(&stays);
    std::thread decks([&] {
        for (int i = 0; i < 200; ++i) {
            CountingListener passing;
            StripeStore::addStripeListener(&passing);
            StripeStore::removeStripeListener(&passing);
        }
    });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(StripeData::writeFile(key, data));
    decks.join();
    stop = true;
    reader.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GE(stays.calls.load(), 99);
    StripeStore::removeStripeListener(&stays);
    StripeStore::releaseStripeListenerLock();
}

} // namespace
