#include "Base/App/CdAudioModule.h"

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Database/TrackFileServices.h"
#include "tests/support/FakeCdDrive.h"

#include <gtest/gtest.h>

using Hcy::GP::W;

TEST(CdAudioModule, TheDriveSlotsAnswerTheCollectionFromStartToExit)
{
    TestSupport::FakeCdDrive drive;
    TestSupport::FakeCdDrive::Disc& disc = drive.discs["/dev/sr0"];
    disc.toc = TestSupport::makeCdToc({4500, 15645, 3000});
    TestSupport::addCdTextPack(disc.cdText, 0x80, 0, "Album\0First\0");
    TestSupport::addCdTextPack(disc.cdText, 0x81, 0, "Artist\0\0\0\0\0\0");
    TestSupport::addCdTextPack(disc.cdText, 0x83, 2, "Remixer\0\0\0\0\0");
    setCdDriveBackend(&drive);

    ASSERT_TRUE(CdAudioModule::start());
    EXPECT_TRUE(isCdReaderRunning());
    CdDriveAccess::setCdDriveLetter(0, W("/dev/sr0"));
    ASSERT_EQ(CdDriveAccess::prepareCdDrive(0, false), 3);

    // What the collection asks, by the folder of its "TrackNN.cda" names.
    int32_t seconds = 0;
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 3);
    ASSERT_TRUE(getCdTrackStartByDriveLetter(W("/dev/sr0"), 0, seconds));
    EXPECT_EQ(seconds, 2);
    ASSERT_TRUE(getCdTrackLength(W("/dev/sr0"), 1, seconds));
    EXPECT_EQ(seconds, 209);
    EXPECT_FALSE(getCdTrackLength(W("/dev/sr0"), 3, seconds));
    EXPECT_FALSE(getCdTrackStartByDriveLetter(W("/dev/sr1"), 0, seconds));
    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 0), W("Album"));
    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 1), W("Artist"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 0, 0), W("First"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 1, 3), W("Remixer"));

    // A track plays while the module runs.
    {
        CDDAAudioStreamLinux stream;
        ASSERT_TRUE(stream.open(u"/dev/sr0/Track02.cda"));
        std::vector<float> left(588), right(588);
        ASSERT_EQ(stream.readBlock(left.data(), right.data()), 588u);
        EXPECT_EQ(left[0], TestSupport::cdLeftValue(4500));
    }

    // At exit the collection loses the reader and the slots are released.
    CdAudioModule::stop();
    EXPECT_FALSE(isCdReaderRunning());
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 0);
    EXPECT_FALSE(getCdTrackStartByDriveLetter(W("/dev/sr0"), 0, seconds));
    EXPECT_EQ(CdDriveAccess::slotDrive(0), Hcy::GP::String());
    setCdDriveBackend(nullptr);
}
