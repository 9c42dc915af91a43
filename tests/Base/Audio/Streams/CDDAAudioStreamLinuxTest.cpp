/*
 * Plays audio tracks from a fake drive through the CD stream and checks which sectors it fetches,
 * when, and what a reader gets if they are missing. Opening or seeking requests sectors, which
 * arrive in the background in a ring of valid sectors; readBlock hands out one sector, or 0 frames
 * without moving on. Tests therefore wait for a fetch to end before they look at the ring. Ring
 * positions and block numbers count from the start of the track, whereas the drive's reads use
 * disc addresses.
 */
#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"

#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "tests/support/CdTestRig.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Hcy::GP::W;
using TestSupport::eventually;

namespace {

class CdStreamTest : public TestSupport::CdTestRig {
protected:
    void SetUp() override
    {
        // An override replaces the rig's own SetUp, so that has to be called by hand. If the
        // reader does not start, the fatal assertion keeps the test body from running.
        CdTestRig::SetUp();
        ASSERT_TRUE(startCdReader());
    }

    // Waits until the stream's fetch in progress has ended.
    static bool settled(const CDDAAudioStreamLinux& stream)
    {
        return eventually([&] { return !stream.ring().isFilling(); });
    }
    static void expectValid(const CDDAAudioStreamLinux& stream, int32_t first, int32_t count)
    {
        // The valid range still moves during a fetch, so it is compared only after the wait. A
        // fatal failure here leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(settled(stream));
        EXPECT_EQ(stream.ring().validFirst(), first);
        EXPECT_EQ(stream.ring().validCount(), count);
    }
    // Reads the block at `sector` and checks it is that sector's audio.
    static void expectSector(CDDAAudioStreamLinux& stream, int32_t sector)
    {
        // One sector is 588 stereo frames: 44100 frames a second over 75 sectors.
        std::vector<float> left(588), right(588);
        stream.seekToBlock(uint32_t(sector));
        ASSERT_EQ(stream.readBlock(left.data(), right.data()), 588u) << sector;
        const int32_t lba = stream.trackFirstSector() + sector;
        // The left value depends on the disc address and the right one on the frame within the
        // sector. Left thus shows that the proper sector came, right that its frames are in order.
        EXPECT_EQ(left[0], TestSupport::cdLeftValue(lba));
        EXPECT_EQ(left[587], TestSupport::cdLeftValue(lba));
        EXPECT_EQ(right[0], TestSupport::cdRightValue(0));
        EXPECT_EQ(right[587], TestSupport::cdRightValue(587));
        EXPECT_EQ(stream.getCurrentBlock(), uint32_t(sector) + 1);
    }
    size_t readCount() const { return drive.reads().size(); }
};

} // namespace

TEST_F(CdStreamTest, OpensTheTrackItsPathNamesAndDeliversItsSectors)
{
    std::vector<int32_t> lengths(12, 3000);
    insert("/dev/sr0", lengths);
    ASSERT_EQ(prepare(0, "/dev/sr0"), 12);

    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track03.cda"));
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), W("CD Track 3"));
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    EXPECT_EQ(stream.getBitrate(), 1411200);
    EXPECT_EQ(stream.getBlockFrames(), 588u);
    EXPECT_EQ(stream.getBlockCount(), 3000u);
    EXPECT_EQ(stream.getTotalFrames(), 3000u * 588u);
    // Two tracks of 3000 sectors lie before track 3, so it starts at disc address 6000.
    EXPECT_EQ(stream.trackFirstSector(), 6000);
    EXPECT_FALSE(stream.isEncrypted());

    // The open asked for the first 256 sectors and waited for them.
    EXPECT_FALSE(stream.ring().isFilling());
    EXPECT_EQ(stream.ring().validFirst(), 0);
    EXPECT_EQ(stream.ring().validCount(), 256);
    const std::vector<TestSupport::FakeCdDrive::Read> reads = drive.reads();
    // The 256 sectors are read in chunks of 16, which makes 16 reads, the last one starting 240
    // sectors in.
    ASSERT_EQ(reads.size(), 16u);
    EXPECT_EQ(reads.front().lba, 6000);
    EXPECT_EQ(reads.back().lba, 6000 + 240);

    expectSector(stream, 0);
    expectSector(stream, 1);
    expectSector(stream, 255);

    stream.close();
    EXPECT_EQ(stream.getFormatName(), Hcy::GP::String());
    EXPECT_EQ(openCdStreamCount(), 0);
}

// Each seek decides from the window valid at that moment, so every step waits for the previous
// fetch. Otherwise the amounts worked out below would not be reproducible.
TEST_F(CdStreamTest, PrefetchKeepsSectorsAheadAndBehindThePlayPosition)
{
    insert("/dev/sr0", {20000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    expectValid(stream, 0, 256);

    // Fewer than 128 ahead: 256 more.
    stream.seekToBlock(150);
    // The window ends at 256, so 256 - 150 = 106 sectors lie ahead, below the limit of 128.
    expectValid(stream, 0, 512);
    // 200 ahead: 384 - 200 = 184, in whole chunks 176.
    stream.seekToBlock(312);
    expectValid(stream, 0, 688);
    // 330 ahead: 54, 48 in chunks, too few to ask for.
    const size_t before = readCount();
    stream.seekToBlock(358);
    EXPECT_FALSE(stream.ring().isFilling());
    EXPECT_EQ(readCount(), before);

    // A far jump starts the window 128 sectors before the target.
    stream.seekToBlock(5000);
    expectValid(stream, 4872, 256);
    // Playing backwards near its start: 256 sectors before it.
    stream.seekToBlock(4900);
    // 4900 is only 28 sectors after the window's start at 4872. Adding 256 in front gives 4616,
    // and the end stays at 5128.
    expectValid(stream, 4616, 512);
    // Just past the end: the window grows on, up to the whole ring.
    stream.seekToBlock(5200);
    // The end moves from 5128 to 5384, which makes 768 sectors, the ring's full size.
    expectValid(stream, 4616, 768);
    // Just before the start of a full ring: the newest sectors make room.
    stream.seekToBlock(4500);
    // The start moves back by 256 to 4360. The ring was full, so the end falls back from 5384 to
    // 5128.
    expectValid(stream, 4360, 768);
    expectSector(stream, 4500);
    expectSector(stream, 4360);
}

TEST_F(CdStreamTest, PlayingForwardReadsOnWithoutAGap)
{
    insert("/dev/sr0", {3000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    std::vector<float> left(588), right(588);
    // Every sector of the track in order; a block not yet there is read again.
    int32_t misses = 0;
    // The loop header has no increment: a sector counts only once its frames arrived. A read that
    // returns 0 leaves the position alone, so the next call tries the same sector.
    for (int32_t sector = 0; sector < 3000;) {
        const uint32_t got = stream.readBlock(left.data(), right.data());
        if (got == 0) {
            // The misses add up over the whole track and are not reset, which bounds the waiting
            // when a sector never arrives.
            ASSERT_LT(++misses, 100000) << sector;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(left[0], TestSupport::cdLeftValue(sector)) << sector;
        ++sector;
    }
    // The end of the track: nothing more, and nothing read past it.
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
    // A fetch still running could add reads after the list is taken. 3000 is no multiple of 16, so
    // a full chunk from 2992 would run 8 sectors past the track.
    ASSERT_TRUE(settled(stream));
    for (const auto& read : drive.reads()) EXPECT_LE(read.lba + int32_t(read.count), 3000);
}

TEST_F(CdStreamTest, WhatCannotOpen)
{
    // A data track first, then two audio tracks.
    insert("/dev/sr0", {60000, 3000, 3000}, {1});
    insert("/dev/sr1", {3000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 3);
    CdDriveAccess::setCdDriveLetter(1, W("/dev/sr1")); // bound, not prepared

    // In order: the data track, a number past the last track, track 0, one digit, three digits, a
    // letter O for the zero, a drive bound but not prepared, a drive not set up at all, an empty
    // path and null.
    for (const char16_t* path : {u"/dev/sr0/Track01.cda", u"/dev/sr0/Track04.cda", u"/dev/sr0/Track00.cda",
                                 u"/dev/sr0/Track1.cda", u"/dev/sr0/Track100.cda", u"/dev/sr0/TrackO1.cda",
                                 u"/dev/sr1/Track01.cda", u"/dev/sr2/Track01.cda", u"", static_cast<const char16_t*>(nullptr)}) {
        SCOPED_TRACE(path ? Hcy::GP::toUtf8(Hcy::GP::String(path)) : "null");
        CDDAAudioStreamLinux stream;
        EXPECT_FALSE(stream.open(path));
        EXPECT_EQ(stream.getBlockCount(), 0u);
        // A refused open must not keep a stream slot, or a few bad paths would use up the five
        // there are.
        EXPECT_EQ(openCdStreamCount(), 0);
    }
    EXPECT_TRUE(drive.reads().empty());
    CDDAAudioStreamLinux audio;
    // Shows that the refusals came from the paths: the same disc opens at its first audio track.
    EXPECT_TRUE(audio.open(u"/dev/sr0/Track02.cda"));
}

TEST_F(CdStreamTest, AtMostFiveStreamsAreOpen)
{
    insert("/dev/sr0", std::vector<int32_t>(6, 1000));
    ASSERT_EQ(prepare(0, "/dev/sr0"), 6);
    std::vector<std::unique_ptr<CDDAAudioStreamLinux>> streams;
    for (int32_t i = 0; i < 6; ++i) streams.push_back(std::make_unique<CDDAAudioStreamLinux>());
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(streams[size_t(i)]->open(u"/dev/sr0/Track01.cda"));
        // Slots are handed out lowest first, and streams on the same track still get one each.
        EXPECT_EQ(streams[size_t(i)]->requestSlot(), i);
    }
    EXPECT_EQ(openCdStreamCount(), 5);
    EXPECT_FALSE(streams[5]->open(u"/dev/sr0/Track06.cda"));
    streams[2]->close();
    ASSERT_TRUE(streams[5]->open(u"/dev/sr0/Track06.cda"));
    // The newcomer takes slot 2, the one just freed. Reading sector 10 from it and from stream 0
    // then shows that the slots do not mix up their sectors: track 6 starts at 5000, track 1 at 0.
    EXPECT_EQ(streams[5]->requestSlot(), 2);
    expectSector(*streams[5], 10);
    expectSector(*streams[0], 10);
}

TEST_F(CdStreamTest, AMissingSectorGivesNoFramesAndIsAskedForAgain)
{
    insert("/dev/sr0", {20000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    drive.failFrom = 8000;
    // The window for this jump starts at 9000 - 128 = 8872, already past 8000, so not one sector
    // of it can be read.
    stream.seekToBlock(9000);
    ASSERT_TRUE(settled(stream));
    EXPECT_FALSE(stream.ring().isValid(9000)) << "a failed read gives nothing";
    std::vector<float> left(588), right(588);
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
    EXPECT_EQ(stream.getCurrentBlock(), 9000u);

    // The drive reads again: the next read asks once more and gets it.
    drive.failFrom = INT32_MAX;
    // readBlock itself asks for the missing sector, so polling it is what brings the fetch about.
    // The position stayed at 9000, so the first success delivers that sector.
    ASSERT_TRUE(eventually([&] { return stream.readBlock(left.data(), right.data()) == 588u; }));
    EXPECT_EQ(left[0], TestSupport::cdLeftValue(9000));
}

TEST_F(CdStreamTest, ARefusedRangeKeepsTheSectorsThatArrived)
{
    insert("/dev/sr0", {20000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    // Set before the open, since the open makes the first fetch. Sector 100 lies in the chunk 96
    // to 111; the six chunks before it are complete, and the open still succeeds with them.
    drive.failFrom = 100;
    drive.failCode = kCdRangeRefused;
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    // The chunk 96-111 was refused: 0-95 stay.
    expectValid(stream, 0, 96);
    // Also moves the position to 96, the first sector that was refused, for the reads that follow.
    expectSector(stream, 95);
    std::vector<float> left(588), right(588);
    drive.failFrom = INT32_MAX;
    ASSERT_TRUE(eventually([&] { return stream.readBlock(left.data(), right.data()) == 588u; }));
    EXPECT_EQ(left[0], TestSupport::cdLeftValue(96));
}

TEST_F(CdStreamTest, ADiscPulledMidReadGivesNoFramesAndAReleasedDriveNoneUntilPreparedAgain)
{
    insert("/dev/sr0", {20000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    drive.delayMs = 5;
    stream.seekToBlock(5000);
    drive.pulled = true;
    ASSERT_TRUE(settled(stream));
    std::vector<float> left(588), right(588);
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);

    // Released while a fetch is on its way: no frames, no fetch left hanging
    // in the ring, and nothing of the stopped fetch taken for read.
    drive.pulled = false;
    drive.delayMs = 20;
    const size_t before = drive.reads().size();
    stream.seekToBlock(10000);
    // Waits until the drive has seen a read for the new jump, so that the release below falls in
    // the middle of a fetch and not before it.
    ASSERT_TRUE(eventually([&] { return drive.reads().size() > before; }));
    CdDriveAccess::releaseCdDrive(0);
    drive.delayMs = 0;
    // Checked without waiting: by the time releaseCdDrive returns, the fetch must already be over.
    EXPECT_FALSE(stream.ring().isFilling());
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
    // The disc back: the stream plays on.
    ASSERT_EQ(CdDriveAccess::prepareCdDrive(0, false), 1);
    // The failed read did not move the position, so playing resumes at 10000 without another seek.
    ASSERT_TRUE(eventually([&] { return stream.readBlock(left.data(), right.data()) == 588u; }));
    EXPECT_EQ(left[0], TestSupport::cdLeftValue(10000));
}

TEST_F(CdStreamTest, AJumpDuringAFetchCancelsItAndLandsOnTheTarget)
{
    insert("/dev/sr0", {60000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    CDDAAudioStreamLinux stream;
    ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
    drive.delayMs = 10;
    for (int32_t target : {20000, 40000, 30000, 100}) {
        SCOPED_TRACE(target);
        stream.seekToBlock(uint32_t(target));
        // Jump again while the fetch is still on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // The last target is 100, and 100 - 128 would lie before the track, so the window starts at 0.
    // None of the three abandoned targets may leave sectors behind in it.
    expectValid(stream, 0, 256);
    drive.delayMs = 0;
    for (int32_t sector : {100, 101, 200, 255}) expectSector(stream, sector);
}

TEST_F(CdStreamTest, EjectIsRefusedWhileAStreamIsOpen)
{
    insert("/dev/sr0", {3000});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    {
        // The inner block ends the stream's life before the second eject, so its destructor has to
        // give up the drive without a call to close().
        CDDAAudioStreamLinux stream;
        ASSERT_TRUE(stream.open(u"/dev/sr0/Track01.cda"));
        EXPECT_FALSE(CdDriveAccess::ejectCdDrive(0));
        // The refusal comes before the drive is asked at all.
        EXPECT_EQ(drive.ejects(), 0);
    }
    EXPECT_TRUE(CdDriveAccess::ejectCdDrive(0));
    EXPECT_EQ(drive.ejects(), 1);
}
