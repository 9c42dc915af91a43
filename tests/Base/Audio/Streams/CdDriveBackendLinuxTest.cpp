/*
 * Reads a BIN/CUE image as if it were a CD, first straight through the Linux backend's device,
 * then through a drive slot, the reader thread and a stream, and last with names that must fail to
 * open. The fixture writes sectors whose content follows from their LBA, so a test checks a read
 * by generating the same sector again. The path of the CUE sheet stands in for the drive name at
 * each level.
 */
#include "Base/Audio/Streams/CdDriveBackendLinux.h"

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Audio/Streams/CdToc.h"
#include "tests/support/FakeCdDrive.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using Hcy::GP::W;

namespace {

// A BIN/CUE image of three audio tracks of 750, 750 and 300 sectors (10,
// 10 and 4 seconds); every sector holds the fake drive's audio for its LBA.
class CdImage : public ::testing::Test {
protected:
    static constexpr int32_t kTracks[3] = {750, 750, 300};
    // The CUE sheet gives only track starts, so the last track's 300 sectors follow from the size
    // of the BIN: 1800 - 1500.
    static constexpr int32_t kTotal = 1800;

    void SetUp() override
    {
        // Drops a fake backend set by an earlier test, so that slots and streams reach the image
        // on disk.
        setCdDriveBackend(nullptr);
        std::ofstream bin(m_dir / "disc.bin", std::ios::binary);
        std::vector<uint8_t> sector(kCdSectorBytes);
        for (int32_t lba = 0; lba < kTotal; ++lba) {
            TestSupport::fillCdSector(lba, sector.data());
            bin.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
        }
        bin.close();
        // INDEX times are minutes:seconds:frames at 75 frames a second, so 00:10:00 is sector 750
        // and 00:20:00 is sector 1500.
        m_cue = m_dir.write("disc.cue", "FILE \"disc.bin\" BINARY\n"
                                        "  TRACK 01 AUDIO\n"
                                        "    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n"
                                        "    INDEX 01 00:10:00\n"
                                        "  TRACK 03 AUDIO\n"
                                        "    INDEX 01 00:20:00\n")
                    .string();
    }
    // Runs before m_dir is destroyed, so the reader has ended when the image is deleted. It also
    // runs after tests that never started the reader.
    void TearDown() override { stopCdReader(); }

    TestSupport::TempDir m_dir;
    std::string m_cue;
};

} // namespace

TEST_F(CdImage, TheImageDriverReadsTheTocAndSectorsAsWritten)
{
    int32_t error = -1;
    std::unique_ptr<CdDevice> device = CdDriveBackendLinux::instance().open(m_cue, error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(error, kCdOk);

    CdRawToc raw;
    ASSERT_EQ(device->readToc(raw), kCdOk);
    EXPECT_EQ(raw.firstTrack, 1);
    EXPECT_EQ(raw.lastTrack, 3);
    ASSERT_EQ(raw.descriptorCount, 4);
    // TOC addresses count from 150 frames before LBA 0: track 2, at LBA 750, is listed as 900, or
    // 00:12:00. The fourth entry is the lead-out.
    const int32_t starts[] = {150, 150 + 750, 150 + 1500, 150 + kTotal};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(msfToFrames(raw.descriptors[size_t(i)].address), starts[i]) << i;
        EXPECT_EQ(raw.descriptors[size_t(i)].control & kCdControlData, 0) << i;
    }
    EXPECT_EQ(raw.descriptors[3].track, kCdLeadOutTrack);

    std::vector<uint8_t> got(16 * 2368), expected(kCdSectorBytes);
    ASSERT_EQ(device->readSectors(1000, 16, 2352, got.data()), kCdOk);
    for (int32_t i = 0; i < 16; ++i) {
        TestSupport::fillCdSector(1000 + i, expected.data());
        ASSERT_EQ(std::memcmp(got.data() + size_t(i) * 2352, expected.data(), 2352), 0) << i;
    }
    // Wide sectors: the audio, then 16 zero bytes.
    ASSERT_EQ(device->readSectors(kTotal - 2, 2, 2368, got.data()), kCdOk);
    // Compares the second sector of the pair, which starts at 2368 and not at 2352.
    TestSupport::fillCdSector(kTotal - 1, expected.data());
    EXPECT_EQ(std::memcmp(got.data() + 2368, expected.data(), 2352), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 2368 + 2352, got.begin() + 2 * 2368), std::vector<uint8_t>(16, 0));
    // Past the end of the disc, or before its start: refused.
    EXPECT_EQ(device->readSectors(kTotal - 8, 16, 2352, got.data()), kCdRangeRefused);
    EXPECT_EQ(device->readSectors(-1, 1, 2352, got.data()), kCdRangeRefused);
    // An image takes no commands and holds no raw CD-Text.
    uint8_t answer[36];
    EXPECT_FALSE(device->runCommand(CdScsi::inquiryCommand(), answer, sizeof answer));
    std::vector<uint8_t> text;
    EXPECT_FALSE(device->readCdText(text));
}

TEST_F(CdImage, AnImageInADriveSlotPlaysItsTracks)
{
    ASSERT_TRUE(startCdReader());
    CdDriveAccess::setCdDriveLetter(0, W(m_cue));
    ASSERT_EQ(CdDriveAccess::prepareCdDrive(0, false), 3);
    int32_t seconds = 0;
    ASSERT_TRUE(CdDriveAccess::getCdTrackLengthSeconds(0, 2, seconds));
    EXPECT_EQ(seconds, 4);
    // Track indexes count from 0 here, and the start includes the 150 frames: (750 + 150) / 75 =
    // 12.
    ASSERT_TRUE(CdDriveAccess::getCdTrackStartByDriveLetter(W(m_cue), 1, seconds));
    EXPECT_EQ(seconds, 12);

    CDDAAudioStreamLinux stream;
    const Hcy::GP::String path = W(m_cue + "/Track02.cda");
    ASSERT_TRUE(stream.open(path.c_str()));
    EXPECT_EQ(stream.getBlockCount(), 750u);
    std::vector<float> left(588), right(588);
    for (int32_t sector = 0; sector < 750;) {
        const uint32_t got = stream.readBlock(left.data(), right.data());
        // Zero means that the reader has not filled this block yet, so the same sector is tried
        // again.
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The left sample identifies the sector, the right one the position within it. Block 0 of
        // track 2 is LBA 750.
        ASSERT_EQ(left[0], TestSupport::cdLeftValue(750 + sector)) << sector;
        ASSERT_EQ(right[300], TestSupport::cdRightValue(300)) << sector;
        ++sector;
    }
    // Track 3 follows on the disc, but the stream ends with its own track.
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
}

TEST(CdDriveBackendLinux, NamesThatAreNoCdDrive)
{
    // Starts as success, so the open itself must store the failure.
    int32_t error = kCdOk;
    // Without CD drives the computer has none; with some, /dev/null is not one.
    EXPECT_FALSE(CdDriveBackendLinux::instance().open("/dev/null", error));
    EXPECT_TRUE(error == kCdNoDrive || error == kCdNotACdDrive) << error;
    // A CUE sheet that names no image file.
    TestSupport::TempDir dir;
    const std::string cue = dir.write("broken.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n").string();
    EXPECT_FALSE(CdDriveBackendLinux::instance().open(cue, error));
    EXPECT_EQ(error, kCdDeviceOpenFailed);
    EXPECT_FALSE(CdDriveBackendLinux::instance().eject(cue));
    // Passes with an empty list too, so the test needs no CD drive.
    for (const std::string& node : CdDriveBackendLinux::instance().listDrives())
        EXPECT_EQ(node.rfind("/dev/", 0), 0u) << node;
}
