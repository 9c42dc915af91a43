#include "Base/App/CdAudioModule.h"

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "libs/gp/Volumes.h"
#include "tests/support/CdTestRig.h"
#include "tests/support/FakeCdDrive.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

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

namespace {

// The module beside the machine's volume list, on a sysfs tree of our own
// with three optical drives; the fake drive holds discs in the first two.
class CdAudioModuleVolumes : public TestSupport::CdTestRig {
protected:
    void SetUp() override
    {
        CdTestRig::SetUp();
        insert("/dev/sr0", {4500, 15645, 3000});
        insert("/dev/sr1", {3000, 3000});
        for (const char* name : {"sr0", "sr1", "sr2"}) addDrive(name);
        dir.write("mountinfo", "21 1 0:50 / / rw - overlay overlay rw\n");
        Hcy::GP::VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = (dir / "sys").string();
        sources.useUdev = false;
        sources.diskByUuidPath = (dir / "by-uuid").string();
        Hcy::GP::setVolumeSources(sources);
        ASSERT_TRUE(Hcy::GP::startVolumes());
    }
    void TearDown() override
    {
        destroyVolumeList();
        CdAudioModule::stop();
        Hcy::GP::stopVolumes();
        Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
        CdTestRig::TearDown();
    }
    void addDrive(const char* name) { std::filesystem::create_directories(dir / "sys/class/block" / name); }
    void removeDrive(const char* name) { std::filesystem::remove_all(dir / "sys/class/block" / name); }
    void rescan()
    {
        ASSERT_TRUE(Hcy::GP::updateVolumes());
        rescanVolumeList();
    }

    TestSupport::TempDir dir;
};

} // namespace

TEST_F(CdAudioModuleVolumes, TheVolumeListBindsItsDrivesToTheReadersSlotsUntilExit)
{
    ASSERT_TRUE(CdAudioModule::start());
    initVolumeList(nullptr);
    rescanVolumeList();

    // The first two drives are bound and their discs read; the collection
    // learns their tracks by drive name.
    EXPECT_EQ(CdDriveAccess::slotDrive(0), W("/dev/sr0"));
    EXPECT_EQ(CdDriveAccess::slotDrive(1), W("/dev/sr1"));
    EXPECT_TRUE(CdDriveAccess::driveInfo(0).prepared);
    EXPECT_TRUE(CdDriveAccess::driveInfo(1).prepared);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 3);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr1")), 2);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr2")), 0);
    // A rescan reads the discs again.
    const int32_t opens = drive.opens();
    rescan();
    EXPECT_EQ(drive.opens(), opens + 2);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 3);
    // The eject goes to the slot's drive.
    EXPECT_TRUE(ejectAudioCd(1));
    EXPECT_EQ(drive.ejects(), 1);

    // The first drive goes: the others move up, the third without a disc.
    removeDrive("sr0");
    rescan();
    EXPECT_EQ(CdDriveAccess::slotDrive(0), W("/dev/sr1"));
    EXPECT_EQ(CdDriveAccess::slotDrive(1), W("/dev/sr2"));
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 0);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr1")), 2);
    EXPECT_FALSE(CdDriveAccess::driveInfo(1).prepared);
    // None left: both slots released and empty.
    removeDrive("sr1");
    removeDrive("sr2");
    rescan();
    EXPECT_EQ(CdDriveAccess::slotDrive(0), Hcy::GP::String());
    EXPECT_EQ(CdDriveAccess::slotDrive(1), Hcy::GP::String());
    EXPECT_FALSE(CdDriveAccess::driveInfo(0).prepared);

    // After exit a drive that comes binds nothing.
    addDrive("sr0");
    rescan();
    EXPECT_EQ(CdDriveAccess::slotDrive(0), W("/dev/sr0"));
    CdAudioModule::stop();
    EXPECT_EQ(CdDriveAccess::slotDrive(0), Hcy::GP::String());
    const int32_t opensAtExit = drive.opens();
    addDrive("sr1");
    rescan();
    EXPECT_EQ(CdDriveAccess::slotDrive(0), Hcy::GP::String());
    EXPECT_EQ(CdDriveAccess::slotDrive(1), Hcy::GP::String());
    EXPECT_EQ(drive.opens(), opensAtExit);
    EXPECT_FALSE(ejectAudioCd(0));
}
