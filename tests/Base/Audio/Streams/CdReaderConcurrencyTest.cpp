// The CD reader's request slots and rings under threads: streams opened on
// several threads at once (the load thread and the analyser's), and streams
// that play and jump on their own threads while the reader fills them.

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "tests/support/CdTestRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Hcy::GP::W;

namespace {

class CdReaderConcurrencyTest : public TestSupport::CdTestRig {
protected:
    void SetUp() override
    {
        CdTestRig::SetUp();
        insert("/dev/sr0", {20000, 20000});
        ASSERT_TRUE(startCdReader());
        ASSERT_EQ(prepare(0, "/dev/sr0"), 2);
    }
};

} // namespace

TEST_F(CdReaderConcurrencyTest, StreamsOpenedOnThreeThreadsAtOnceNeverShareASlot)
{
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<CDDAAudioStreamLinux>> streams;
        for (int i = 0; i < kThreads * kPerThread; ++i) streams.push_back(std::make_unique<CDDAAudioStreamLinux>());
        std::atomic<int> ready{0};
        std::atomic<int> opened{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int i = 0; i < kPerThread; ++i)
                    if (streams[size_t(t * kPerThread + i)]->open(i % 2 ? u"/dev/sr0/Track02.cda" : u"/dev/sr0/Track01.cda"))
                        ++opened;
            });
        }
        for (std::thread& thread : threads) thread.join();
        // Six opens at once: five slots, each owned by one stream.
        EXPECT_EQ(opened.load(), 5);
        EXPECT_EQ(openCdStreamCount(), 5);
        std::set<int32_t> slots;
        for (const auto& stream : streams)
            if (stream->requestSlot() >= 0) slots.insert(stream->requestSlot());
        EXPECT_EQ(slots.size(), 5u);
        streams.clear();
        EXPECT_EQ(openCdStreamCount(), 0);
    }
}

TEST_F(CdReaderConcurrencyTest, StreamsPlayAndJumpOnTheirOwnThreadsWhileTheReaderFillsThem)
{
    drive.delayMs = 1;
    constexpr int kStreams = 3;
    std::atomic<int> wrong{0};
    std::atomic<int> delivered{0};
    std::atomic<int> opened{0};
    std::atomic<int> notOpened{0};
    // The first wrong block, for the failure message.
    std::mutex firstWrongLock;
    std::string firstWrong;
    std::vector<std::thread> threads;
    // Past their 400 steps the streams read on, in the same way, until a
    // block came: on a loaded machine the reader may have filled none in
    // time for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int t = 0; t < kStreams; ++t) {
        threads.emplace_back([&, t] {
            CDDAAudioStreamLinux stream;
            if (!stream.open(t % 2 ? u"/dev/sr0/Track02.cda" : u"/dev/sr0/Track01.cda")) {
                ++notOpened;
                return;
            }
            ++opened;
            std::vector<float> left(588), right(588);
            uint32_t position = 0;
            for (int step = 0; step < 400 || (delivered.load() == 0 && std::chrono::steady_clock::now() < deadline);
                 ++step) {
                // Every 40 steps a jump: a far one (the ring starts afresh),
                // then near ones just before the ring's sectors (it grows
                // backwards) and just past them (it grows forwards) until
                // it holds all it can and its newest or oldest sectors give
                // their slots to the ones read, beside the stream's reads.
                if (step % 40 == 39) {
                    const int64_t first = stream.ring().validFirst();
                    const int64_t end = first + stream.ring().validCount();
                    switch ((step / 40) % 5) {
                    case 1:
                    case 3: position = uint32_t(std::max<int64_t>(first - 100, 0)); break;
                    case 2:
                    case 4: position = uint32_t(std::min<int64_t>(end + 100, 19000)); break;
                    default:
                        position = uint32_t((position * 7 + 3001 * uint32_t(t + 1) + uint32_t(step) * 131) % 19000);
                        break;
                    }
                    stream.seekToBlock(position);
                }
                const uint32_t block = stream.getCurrentBlock();
                if (stream.readBlock(left.data(), right.data()) == 588u) {
                    ++delivered;
                    const int32_t sector = stream.trackFirstSector() + int32_t(block);
                    if (left[0] != TestSupport::cdLeftValue(sector) || right[587] != TestSupport::cdRightValue(587)) {
                        if (wrong++ == 0) {
                            std::lock_guard<std::mutex> hold(firstWrongLock);
                            firstWrong = "stream " + std::to_string(t) + ", block " + std::to_string(block) +
                                         ": left sample " + std::to_string(std::lround(left[0] * 32768.0f)) +
                                         " (sector " + std::to_string(sector) + " holds " +
                                         std::to_string(TestSupport::cdLeftSample(sector)) + "), right " +
                                         std::to_string(std::lround(right[587] * 32768.0f));
                        }
                    }
                    position = block + 1;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    // A release in the middle, then the disc back. The streams open first:
    // a stream opened while the drive is released fails by design.
    EXPECT_TRUE(TestSupport::eventually([&] { return opened.load() + notOpened.load() == kStreams; }))
        << opened.load() << " opened, " << notOpened.load() << " failed";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CdDriveAccess::releaseCdDrive(0);
    EXPECT_EQ(CdDriveAccess::prepareCdDrive(0, false), 2);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(notOpened.load(), 0);
    std::lock_guard<std::mutex> hold(firstWrongLock);
    EXPECT_EQ(wrong.load(), 0) << "the first: " << firstWrong;
    EXPECT_GT(delivered.load(), 0);
}

// The reader thread may be waiting on its event, or serving a request,
// when the program exits: stopping ends and joins it before the event goes.
TEST(CdReaderModuleConcurrency, StopJoinsTheThreadBeforeItsEventGoesAndStartsAgain)
{
    TestSupport::FakeCdDrive drive;
    drive.discs["/dev/sr0"].toc = TestSupport::makeCdToc({3000});
    setCdDriveBackend(&drive);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(startCdReader());
        EXPECT_FALSE(startCdReader()) << "runs once";
        EXPECT_TRUE(isCdReaderRunning());
        CdDriveAccess::setCdDriveLetter(0, W("/dev/sr0"));
        ASSERT_EQ(CdDriveAccess::prepareCdDrive(0, false), 1);
        auto stream = std::make_unique<CDDAAudioStreamLinux>();
        ASSERT_TRUE(stream->open(u"/dev/sr0/Track01.cda"));
        stream->seekToBlock(2000);
        stopCdReader();
        EXPECT_FALSE(isCdReaderRunning());
        EXPECT_EQ(CdDriveAccess::slotDrive(0), Hcy::GP::String()) << "stop unbinds the slots";
        // A stream left open over the stop still closes cleanly.
        stream.reset();
    }
    setCdDriveBackend(nullptr);
}
