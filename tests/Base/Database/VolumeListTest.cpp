// The machine's volume list on mount tables and sysfs trees of our own: CD
// drives bound to the CD reader's slots, the portable player, serial texts
// from file-system UUIDs, the tracks of an audio CD, and the list on the
// machine's real table.

#include "Base/Database/VolumeList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Utils/FormatText.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Volumes.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/TempDir.h"

using namespace CollectionTest;
namespace fs = std::filesystem;
using Hcy::GP::VolumeSources;

namespace {

// Both sides of the CD reader the list uses: the slots it binds, and the
// tracks of the discs by drive.
class FakeCd : public CdReader, public CdDriveSlots {
public:
    // ---- slots ----
    void setCdDriveLetter(int32_t slot, const String& drive) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back("bind " + std::to_string(slot) + " " + Hcy::GP::toUtf8(drive));
        bound[slot] = drive;
    }
    int32_t prepareCdDrive(int32_t slot, bool reset) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back("read " + std::to_string(slot) + (reset ? " again" : ""));
        auto it = discs.find(bound[slot]);
        return it == discs.end() ? 0 : it->second;
    }
    void releaseCdDrive(int32_t slot) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back("release " + std::to_string(slot));
    }
    bool ejectCdDrive(int32_t slot) override
    {
        std::lock_guard lock(m_mutex);
        calls.push_back("eject " + std::to_string(slot));
        return !bound[slot].empty();
    }
    // ---- facts ----
    bool getCdTrackStartByDriveLetter(const String& drive, int32_t index, int32_t& seconds) override
    {
        std::lock_guard lock(m_mutex);
        auto it = discs.find(drive);
        if (it == discs.end() || index >= it->second || index >= startsBelow) return false;
        seconds = 2 + index * 180;
        return true;
    }
    bool getCdTrackLength(const String& drive, int32_t index, int32_t& seconds) override
    {
        int32_t start = 0;
        if (!getCdTrackStartByDriveLetter(drive, index, start)) return false;
        seconds = 180;
        return true;
    }
    int32_t getCdTrackCount(const String& drive) override
    {
        std::lock_guard lock(m_mutex);
        auto it = discs.find(drive);
        return it == discs.end() ? 0 : it->second;
    }
    String getCdDiscText(const String&, int32_t) override { return String(); }
    String getCdTrackText(const String&, int32_t, int32_t) override { return String(); }

    std::vector<std::string> takeCalls()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::map<String, int32_t> discs;  // drive -> track count
    int32_t startsBelow = 99;         // tracks from this index on report no start
    std::map<int32_t, String> bound;
    std::vector<std::string> calls;

private:
    std::mutex m_mutex;
};

class CountingListener : public VolumeListListener {
public:
    void volumeListChanged() override { ++told; }
    std::atomic<int> told{0};
};

// A machine of our own: a fixed disk, two USB sticks, a floppy, a mount
// without a UUID and optical drives, with links by UUID for the serials.
class VolumeListTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        sys = dir / "sys";
        for (const char* disk : {"sda", "sdb", "sdc", "sdd"})
            fs::create_directories(sys / "class/block" / disk / (std::string(disk) + "1"));
        dir.write("sys/class/block/sda/removable", "0\n");
        for (const char* disk : {"sdb", "sdc", "sdd"}) dir.write("sys/class/block/" + std::string(disk) + "/removable", "1\n");
        fs::create_directories(sys / "class/block/fd0");
        fs::create_directories(sys / "dev/block");
        fs::create_directory_symlink("../../class/block/sda/sda1", sys / "dev/block/8:1");
        fs::create_directory_symlink("../../class/block/sdb/sdb1", sys / "dev/block/8:17");
        fs::create_directory_symlink("../../class/block/sdc/sdc1", sys / "dev/block/8:33");
        fs::create_directory_symlink("../../class/block/sdd/sdd1", sys / "dev/block/8:49");
        fs::create_directory_symlink("../../class/block/fd0", sys / "dev/block/2:0");
        for (const char* drive : {"sr0", "sr1", "sr2"}) addDrive(drive);
        for (const char* name : {"fixed", "one", "two", "floppy", "plain"}) {
            mount[name] = (dir / "media" / name).string();
            fs::create_directories(mount[name]);
        }
        fs::create_directories(dir / "by-uuid");
        fs::create_symlink("../../sdb1", dir / "by-uuid" / "ABCD-1234");
        fs::create_symlink("../../sdc1", dir / "by-uuid" / "0123456789ABCDEF");
        fs::create_symlink("../../sda1", dir / "by-uuid" / "3f1c2a90-7b4e-4d2a-9c1e-0a1b2c3d4e5f");
        writeTable();
        VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = sys.string();
        sources.useUdev = false;
        sources.diskByUuidPath = (dir / "by-uuid").string();
        Hcy::GP::setVolumeSources(sources);
        ASSERT_TRUE(Hcy::GP::startVolumes());
        setCdReader(&cd);
        setCdDriveSlots(&cd);
        initVolumeList(&engine);
        rescanVolumeList();
    }
    void TearDown() override
    {
        destroyVolumeList();
        setCdDriveSlots(nullptr);
        setCdReader(nullptr);
        Hcy::GP::stopVolumes();
        Hcy::GP::setVolumeSources(VolumeSources{});
        ManagerFixture::TearDown();
    }
    void addDrive(const char* name) { fs::create_directories(sys / "class/block" / name); }
    void removeDrive(const char* name) { fs::remove_all(sys / "class/block" / name); }
    // The floppy first (so that it would be examined first), the fixed disk,
    // both sticks, a stick without a UUID.
    void writeTable(const std::string& oneAt = "")
    {
        const std::string one = oneAt.empty() ? mount["one"] : oneAt;
        dir.write("mountinfo", "21 1 0:50 / / rw - overlay overlay rw\n"
                               "22 21 2:0 / " + mount["floppy"] + " rw - vfat /dev/fd0 rw\n"
                               "23 21 8:1 / " + mount["fixed"] + " rw - ext4 /dev/sda1 rw\n"
                               "24 21 8:17 / " + one + " rw - vfat /dev/sdb1 rw\n"
                               "25 21 8:33 / " + mount["two"] + " rw - ntfs /dev/sdc1 rw\n"
                               "26 21 8:49 / " + mount["plain"] + " rw - vfat /dev/sdd1 rw\n");
    }
    void rescan()
    {
        ASSERT_TRUE(Hcy::GP::updateVolumes());
        rescanVolumeList();
    }
    void makePlayer(const char* name) { fs::create_directories(fs::path(mount[name]) / "iPod_Control" / "Music"); }

    TestSupport::TempDir dir;
    fs::path sys;
    std::map<std::string, std::string> mount;
    FakeCd cd;
};

TEST_F(VolumeListTest, TheFirstTwoOfThreeDrivesTakeTheSlotsAndFollowRescans)
{
    EXPECT_EQ(getAudioCdDriveCount(), 2);
    EXPECT_EQ(getAudioCdDriveName(0), String(u"/dev/sr0"));
    EXPECT_EQ(getAudioCdDriveName(1), String(u"/dev/sr1"));
    EXPECT_EQ(getAudioCdDriveName(2), String());
    EXPECT_EQ(getAudioCdDriveName(-1), String());
    EXPECT_EQ(findAudioCdDrive(u"/dev/sr1"), 1);
    EXPECT_EQ(findAudioCdDrive(u"/dev/sr2"), -1);
    EXPECT_EQ(findAudioCdDrive(u"/dev/SR0"), -1);
    // The third is only a volume.
    VolumeRecord record;
    ASSERT_TRUE(findVolumeByName(u"/dev/sr2", record));
    EXPECT_EQ(record.serial, String(kNoVolumeSerial));
    EXPECT_EQ(cd.takeCalls(), (std::vector<std::string>{"bind 0 /dev/sr0", "read 0 again", "bind 1 /dev/sr1",
                                                         "read 1 again"}));

    // Found again: the same slots, their discs read again.
    rescan();
    EXPECT_EQ(cd.takeCalls(), (std::vector<std::string>{"bind 0 /dev/sr0", "read 0 again", "bind 1 /dev/sr1",
                                                         "read 1 again"}));
    // The first drive goes: the others move up.
    removeDrive("sr0");
    rescan();
    EXPECT_EQ(getAudioCdDriveName(0), String(u"/dev/sr1"));
    EXPECT_EQ(getAudioCdDriveName(1), String(u"/dev/sr2"));
    cd.takeCalls();
    // One drive left: slot 1 is released.
    removeDrive("sr1");
    rescan();
    EXPECT_EQ(getAudioCdDriveCount(), 1);
    EXPECT_EQ(cd.takeCalls(), (std::vector<std::string>{"bind 0 /dev/sr2", "read 0 again", "release 1", "bind 1 "}));
    removeDrive("sr2");
    rescan();
    EXPECT_EQ(getAudioCdDriveCount(), 0);
    EXPECT_EQ(cd.takeCalls(), (std::vector<std::string>{"release 0", "bind 0 "}));

    EXPECT_FALSE(ejectAudioCd(0));
    addDrive("sr0");
    rescan();
    EXPECT_TRUE(ejectAudioCd(0));
}

TEST_F(VolumeListTest, TheFirstTwoReadyRemovableVolumesWithAMusicFolderAreThePlayers)
{
    EXPECT_EQ(getPortablePlayerCount(), 0);
    EXPECT_TRUE(getPortablePlayerMusicFolder(0).isEmpty());
    EXPECT_TRUE(getPortablePlayerDatabaseFile(0).isEmpty());

    // The floppy (examined first, were it examined) and the fixed disk hold
    // the folder too; both sticks are players, in table order.
    for (const char* name : {"floppy", "fixed", "two", "one"}) makePlayer(name);
    rescan();
    ASSERT_EQ(getPortablePlayerCount(), 2);
    EXPECT_EQ(getPortablePlayerRoot(0), W(mount["one"]));
    EXPECT_EQ(getPortablePlayerRoot(1), W(mount["two"]));
    EXPECT_EQ(getPortablePlayerRoot(2), String());
    const FileName music = getPortablePlayerMusicFolder(0);
    EXPECT_EQ(music.fullPath(), W(mount["one"] + "/iPod_Control/Music/"));
    const FileName database = getPortablePlayerDatabaseFile(0);
    EXPECT_EQ(database.fullPath(), W(mount["one"] + "/iPod_Control/iTunes/iTunesDB"));
    // Both lie on the player's volume.
    for (const FileName& name : {music, database}) {
        Hcy::GP::VolumeInfo volume;
        ASSERT_TRUE(Hcy::GP::findVolumeInfoForFileName(name, volume));
        EXPECT_EQ(volume.name, W(mount["one"]));
    }
    EXPECT_TRUE(database.extension().empty());
    EXPECT_EQ(makePortablePlayerMusicFolder(String()).fullPath(), String(u"/iPod_Control/Music/"));

    // The first stick's mount point goes away without a change notice: it is
    // not ready, so the second is the only player.
    fs::remove_all(mount["one"]);
    rescanVolumeList();
    EXPECT_EQ(getPortablePlayerCount(), 1);
    EXPECT_EQ(getPortablePlayerRoot(0), W(mount["two"]));
}

TEST_F(VolumeListTest, SerialTextsComeFromTheFileSystemUuids)
{
    String text;
    ASSERT_TRUE(formatString(text, u"%08x", 3054));
    EXPECT_EQ(text, String(u"00000bee"));

    const struct {
        const char* mount;
        const char16_t* serial;
    } cases[] = {
        {"one", u"abcd1234"},   // FAT "ABCD-1234"
        {"two", u"89abcdef"},   // NTFS: its last 8 digits
        {"fixed", u"3f1c2a90"}, // a 128-bit UUID: its first 8
        {"plain", kNoVolumeSerial},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getVolumeSerialText(W(mount[c.mount])), String(c.serial)) << c.mount;
        VolumeRecord byName;
        ASSERT_TRUE(findVolumeByName(W(mount[c.mount]), byName)) << c.mount;
        EXPECT_EQ(byName.serial, String(c.serial));
    }
    VolumeRecord record;
    ASSERT_TRUE(findVolumeBySerial(u"abcd1234", record));
    EXPECT_EQ(record.driveName, W(mount["one"]));
    // No serial matches the text of volumes without one.
    EXPECT_FALSE(findVolumeBySerial(kNoVolumeSerial, record));
    EXPECT_FALSE(findVolumeBySerial(u"ABCD1234", record));

    // The stick mounted elsewhere is found by its serial at its new place.
    const std::string elsewhere = (dir / "media" / "moved").string();
    fs::create_directories(elsewhere);
    writeTable(elsewhere);
    rescan();
    ASSERT_TRUE(findVolumeBySerial(u"abcd1234", record));
    EXPECT_EQ(record.driveName, W(elsewhere));
}

TEST_F(VolumeListTest, AnAudioCdGivesOneUniqueTrackEntryPerTrackWithAStart)
{
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* cdType = Hcy::GP::registerFileType(u"CD Audio Track", u"CD Audio Tracks", u"cda");
    Hcy::GP::endFileTypeRegistration(batch);
    ASSERT_TRUE(cdType);

    cd.discs[u"/dev/sr0"] = 12;
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"$AUDIOCD1", false, String());
    EXPECT_FALSE(fillAudioCdTrackList(0, nullptr));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(fillAudioCdTrackList(0, list));
        ASSERT_EQ(list->rowCount(), 12) << round;
    }
    for (int32_t row = 0; row < 12; ++row) {
        SmartPtr<ContentEntryTrack> track = list->getEntry(row)->asTrack();
        ASSERT_TRUE(track);
        char expected[32];
        std::snprintf(expected, sizeof expected, "/dev/sr0/Track%02d.cda", row + 1);
        EXPECT_EQ(track->getLocation().fullPath(), W(expected));
        Hcy::GP::VolumeInfo volume;
        ASSERT_TRUE(Hcy::GP::findVolumeInfoForFileName(track->getLocation(), volume));
        EXPECT_EQ(volume.name, String(u"/dev/sr0"));
        EXPECT_EQ(track->getLocation().fileType(), cdType);
        // Handed to the list's manager, which keeps it a CD track, and so do
        // copies of it.
        EXPECT_TRUE(track->isAudioCd());
        EXPECT_TRUE(manager->containsEntry(track->getLocationId()));
        EXPECT_TRUE(manager->lookupEntryCopy(track->getLocationId())->asTrack()->isAudioCd());
    }

    // A disc pulled part way: the tracks without a start are left out.
    cd.startsBelow = 5;
    ASSERT_TRUE(fillAudioCdTrackList(0, list));
    EXPECT_EQ(list->rowCount(), 5);
    // No such drive, no disc: an empty list.
    ASSERT_TRUE(fillAudioCdTrackList(1, list));
    EXPECT_EQ(list->rowCount(), 0);
    ASSERT_TRUE(fillAudioCdTrackList(2, list));
    EXPECT_EQ(list->rowCount(), 0);

    manager->clear(false);
    list.reset();
    Hcy::GP::unregisterFileTypes(batch);
}

TEST_F(VolumeListTest, AVolumeChangeRescansAndTellsTheListeners)
{
    CountingListener listener;
    addVolumeListListener(&listener);
    // A disc inserted into a drive: a change of the drive's volume.
    addDrive("sr0");
    removeDrive("sr1");
    removeDrive("sr2");
    Hcy::GP::notifyVolumeChange(0, Hcy::GP::VolumeInfo{u"/dev/sr0", 0, 0});
    EXPECT_EQ(listener.told.load(), 1);
    EXPECT_EQ(getAudioCdDriveCount(), 1);
    removeVolumeListListener(&listener);
    rescan();
    EXPECT_EQ(listener.told.load(), 1);

    // Without the list nothing is found.
    destroyVolumeList();
    VolumeRecord record;
    EXPECT_FALSE(findVolumeByName(W(mount["one"]), record));
    EXPECT_EQ(getAudioCdDriveCount(), 0);
    Hcy::GP::notifyVolumeChange(0, Hcy::GP::VolumeInfo{u"/dev/sr0", 0, 0});
    EXPECT_EQ(getAudioCdDriveCount(), 0);
}

TEST(MachineVolumeListTest, EverySerialOnTheRealTableIsEightLowerCaseHexDigits)
{
    Hcy::GP::setVolumeSources(VolumeSources{});
    ASSERT_TRUE(Hcy::GP::startVolumes());
    initVolumeList(nullptr);
    rescanVolumeList();
    const uint32_t count = Hcy::GP::getVolumeCount();
    ASSERT_GT(count, 0u);
    for (uint32_t i = 0; i < count; ++i) {
        Hcy::GP::VolumeInfo volume;
        if (!Hcy::GP::getVolumeInfo(i, volume)) break;
        VolumeRecord record;
        ASSERT_TRUE(findVolumeByName(volume.name, record)) << Hcy::GP::toUtf8(volume.name);
        ASSERT_EQ(record.serial.size(), 8u) << Hcy::GP::toUtf8(volume.name);
        for (char16_t c : record.serial) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    }
    destroyVolumeList();
    Hcy::GP::stopVolumes();
}

} // namespace
