/*
 * Encodes and decodes tracks on two threads at once and checks that neither disturbs the other.
 * Each thread has its own source, target and failure count, so what they share is the codec, the
 * fixture's engine and the start counter. The main thread builds the tracks beforehand and reads
 * the results after both joins.
 */
#include "Base/Database/AudioFileTags/MetadataCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "MetadataBlocks.h"
#include "tests/Base/Database/CollectionTestSupport.h"

namespace {

using namespace MetadataBlocks;
using namespace CollectionTest;
using TrackPtr = SmartPtr<ContentEntryTrack>;

class MetadataCodecConcurrencyTest : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
    }
    void TearDown() override
    {
        MetadataCodec::shutdown();
        CollectionFixture::TearDown();
    }

    TrackPtr trackNamed(const std::string& title, int32_t cues)
    {
        TrackPtr t = makeTrack(&engine);
        t->setFileSize(1'000'000);
        t->setTitle(W(title));
        for (int32_t i = 0; i < cues; ++i) {
            ContentEntryTrackCue cue;
            cue.setStart(100.0 * i);
            t->insertCue(cue, false);
        }
        return t;
    }
};

// Each encode remembers where its own checksum goes: two threads encoding
// blocks of different lengths at once must each patch their own block.
TEST_F(MetadataCodecConcurrencyTest, TwoThreadsEncodingAtOnceBothWriteValidBlocks)
{
    constexpr int32_t kRounds = 300;
    const TrackPtr sources[2] = {trackNamed("first thread's track", 3), trackNamed("second", 40)};
    TrackPtr targets[2] = {trackNamed("", 0), trackNamed("", 0)};
    std::atomic<int32_t> ready{0};
    std::vector<int32_t> failures(2, 0);
    std::vector<std::thread> threads;
    for (int32_t n = 0; n < 2; ++n)
        threads.emplace_back([&, n] {
            // Neither thread begins its rounds until both have arrived, so that one cannot finish
            // before the other starts.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            for (int32_t round = 0; round < kRounds; ++round) {
                const Bytes block = encode(sources[n]);
                // An empty block means the encoder failed. Each thread increments its own element,
                // so the count needs no lock.
                if (block.empty() || decode(block, targets[n]) != 0) ++failures[size_t(n)];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, (std::vector<int32_t>{0, 0}));
    for (int32_t n = 0; n < 2; ++n) {
        EXPECT_EQ(targets[n]->getTitle(), sources[n]->getTitle());
        // Each target was decoded into 300 times, so the counts match only if a decode replaces
        // the cues: 40 for the second track, not 12000.
        EXPECT_EQ(targets[n]->getCueCount(), sources[n]->getCueCount());
    }
}

} // namespace
