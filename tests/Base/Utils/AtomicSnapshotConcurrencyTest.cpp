// One writer replaces a list as a whole while readers read it: every list a
// reader holds is one the writer published, whole (its length and every
// entry from the same publication), and still alive (ThreadSanitizer and the
// heap would see a list freed under a reader). Readers allocate, free and
// wait for nothing.
#include "Base/Utils/AtomicSnapshot.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Publication g: 1 + g % 7 entries, each g.
std::unique_ptr<const std::vector<int32_t>> generation(int32_t g)
{
    return std::make_unique<const std::vector<int32_t>>(size_t(1 + g % 7), g);
}

} // namespace

TEST(AtomicSnapshotConcurrency, ReadersSeeWholePublishedValuesWhileTheWriterReplacesThem)
{
    AtomicSnapshot<std::vector<int32_t>> list(generation(0));
    constexpr int32_t kPublications = 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, backwards{0};
    std::atomic<uint64_t> reads{0};
    std::atomic<int> started{0};
    std::vector<TestSupport::AllocationCounts> counts(3);

    std::vector<std::thread> readers;
    for (size_t r = 0; r < counts.size(); ++r) {
        readers.emplace_back([&, r] {
            TestSupport::AllocationCounter::markThisThread();
            int32_t last = 0;
            uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                AtomicSnapshot<std::vector<int32_t>>::Reader value(list);
                const int32_t g = value->front();
                if (value->size() != size_t(1 + g % 7)) torn.fetch_add(1);
                for (int32_t entry : *value)
                    if (entry != g) torn.fetch_add(1);
                // A reader never goes back to a value older than one it saw.
                if (g < last) backwards.fetch_add(1);
                last = g;
                if (n++ == 0) started.fetch_add(1);
            }
            counts[r] = TestSupport::AllocationCounter::unmarkThisThread();
            reads.fetch_add(n);
        });
    }
    for (int32_t g = 1; g <= kPublications; ++g) list.publish(generation(g));
    // On a busy machine the writer can finish before a reader ran at all:
    // the publications go on until every reader has read while they do.
    int32_t lastPublished = kPublications;
    while (started.load() < int(counts.size())) {
        list.publish(generation(++lastPublished));
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_GT(reads.load(), 0u);
    for (const TestSupport::AllocationCounts& c : counts) EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(c));
    AtomicSnapshot<std::vector<int32_t>>::Reader final(list);
    EXPECT_EQ(final->front(), lastPublished) << "the last publication stays";
}
