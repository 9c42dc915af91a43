#include "tests/Base/Database/TrackFileTestSupport.h"
#include "tests/support/TurnWait.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace TrackFileTest;

namespace {

// Counts how many tag operations run at once, and throws on every
// seventh read.
class OverlapCodec : public TagCodec {
public:
    int32_t readTags(ContentEntryTrack& track, bool, bool) override
    {
        Inside inside(*this);
        if (++calls % 7 == 0) throw std::runtime_error("damaged tag");
        track.setComment(W("read"));
        return ContentEntryTrack::TagDone;
    }
    int32_t writeTags(ContentEntryTrack&, bool, bool, bool) override
    {
        Inside inside(*this);
        ++calls;
        return ContentEntryTrack::TagDone;
    }
    std::atomic<int32_t> running{0}, mostAtOnce{0};
    int32_t calls = 0; // changed under the tag lock only

private:
    struct Inside {
        explicit Inside(OverlapCodec& c) : codec(c)
        {
            const int32_t now = ++codec.running;
            int32_t most = codec.mostAtOnce.load();
            while (now > most && !codec.mostAtOnce.compare_exchange_weak(most, now)) {}
            // Held open a few microseconds for another thread to enter, if
            // the lock let it. A yield here gave the core away while the
            // lock was held: beside busy loops every operation then waited
            // out a busy loop's time slice.
            TestSupport::spinFor(std::chrono::microseconds(20));
        }
        ~Inside() { --codec.running; }
        OverlapCodec& codec;
    };
};

class TrackFileConcurrencyTest : public TrackFileFixture {};

TEST_F(TrackFileConcurrencyTest, TagOperationsOfAllTracksRunOneAtATimeAndAThrowingReaderStopsNone)
{
    OverlapCodec overlap;
    registerTagCodec(wavType(), &overlap);
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (int t = 0; t < kThreads; ++t) tracks.push_back(storedTrack(dir.write("t" + std::to_string(t) + ".wav", "x")));
    std::atomic<int32_t> thrown{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ContentEntryTrack& track = *tracks[size_t(t)];
            for (int round = 0; round < kRounds; ++round) {
                try {
                    if (track.readTags(false) == ContentEntryTrack::TagDone) ++done;
                } catch (const std::runtime_error&) {
                    ++thrown;
                }
                if (track.writeTags(false) == ContentEntryTrack::TagDone) ++done;
                track.writeTagsBasic();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    registerTagCodec(wavType(), &codec);
    EXPECT_EQ(overlap.mostAtOnce.load(), 1);
    EXPECT_GT(thrown.load(), 0);
    EXPECT_EQ(overlap.calls, kThreads * kRounds * 3);
    EXPECT_EQ(done.load() + thrown.load(), kThreads * kRounds * 2);
    EXPECT_TRUE(tagLockIsFree());
}

} // namespace
