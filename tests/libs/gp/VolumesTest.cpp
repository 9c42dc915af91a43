/*
 * Runs the volume table against a mount table and a sysfs tree written to a temporary directory,
 * so kinds, names and lookups don't depend on the machine. The fixture builds the tree first and
 * then points the process-wide sources at it; a test that needs the table starts it afterwards,
 * and teardown stops it before putting the default sources back. From there, changes go in by
 * rewriting the mount file or by sending a notice, and come out through table reads and recording
 * listeners. The parser, the kind rules and the UUID conversion are also called directly, and one
 * test reads the real system.
 */
#include "libs/gp/Volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/gp/DeviceNotification.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/VolumesLinux.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

// Keeps copies, because the listener is handed only a reference to the volume for the length of
// the call.
struct Seen {
    uint32_t removed;
    std::string name;
    uint32_t kind;
};

// Several listeners can share one order vector, each adding its own tag, so the sequence of calls
// across listeners can be compared as well as what each was told.
class RecordingVolumeListener : public VolumeManagerListener {
public:
    explicit RecordingVolumeListener(std::vector<std::string>* order = nullptr, std::string tag = {})
        : m_order(order), m_tag(std::move(tag)) {}
    void volumeChanged(uint32_t removed, const VolumeInfo& v) override
    {
        seen.push_back({removed, toUtf8(v.name), v.kind});
        if (m_order) m_order->push_back(m_tag);
    }
    std::vector<Seen> seen;

private:
    std::vector<std::string>* m_order;
    std::string m_tag;
};

// A machine of our own: a mount table and a sysfs tree with a fixed disk
// (sda), a USB stick (sdb, removable), a CD drive (sr0) and a floppy (fd0).
class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys = dir / "sys";
        for (const char* disk : {"sda", "sdb", "sdc"}) {
            // The partition directory lies inside its disk's directory, and only the disk has a
            // removable flag. For 8:17 the link leads to sdb/sdb1, and the flag is found one level
            // up in sdb.
            fs::create_directories(sys / "class/block" / disk / (std::string(disk) + "1"));
        }
        dir.write("sys/class/block/sda/removable", "0\n");
        dir.write("sys/class/block/sdb/removable", "1\n");
        dir.write("sys/class/block/sdc/removable", "1\n");
        fs::create_directories(sys / "class/block/sr0");
        dir.write("sys/class/block/sr0/removable", "1\n");
        fs::create_directories(sys / "class/block/fd0");
        fs::create_directories(sys / "dev/block");
        // Link targets are resolved from the directory that holds the link, so the two steps up
        // lead from sys/dev/block back to sys.
        fs::create_directory_symlink("../../class/block/sda/sda1", sys / "dev/block/8:1");
        fs::create_directory_symlink("../../class/block/sdb/sdb1", sys / "dev/block/8:17");
        fs::create_directory_symlink("../../class/block/sdc/sdc1", sys / "dev/block/8:33");
        fs::create_directory_symlink("../../class/block/sr0", sys / "dev/block/11:0");
        fs::create_directory_symlink("../../class/block/fd0", sys / "dev/block/2:0");
        // The space in the name is deliberate: it has to be escaped in the mount table and come
        // back as a space in the volume name.
        stick = (dir / "media" / "STICK 1").string();
        cd = (dir / "media" / "cd").string();
        fs::create_directories(stick);
        // No directory is made for media/pulled, although the base table lists it. That absence is
        // what makes it a volume that is not ready.
        fs::create_directories(cd);
        writeTable(baseTable());
        VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = sys.string();
        sources.useUdev = false;
        setVolumeSources(sources);
    }
    void TearDown() override
    {
        // The table is stopped while the temporary files still exist; the directory itself goes
        // later, with the fixture's members.
        stopVolumes();
        setVolumeSources(VolumeSources{});
    }

    // Writes a space the way mountinfo does, as a backslash and three octal digits: "STICK 1"
    // becomes "STICK\0401". Other characters pass through unchanged, so a path with a tab or a
    // backslash would need more.
    static std::string escaped(std::string path)
    {
        std::string out;
        for (char c : path) {
            if (c == ' ') out += "\\040";
            else out.push_back(c);
        }
        return out;
    }
    // Nine mounts and one broken line, of which five mounts make it into the table. The first
    // field is the mount ID, which tests later find again as the volume's letter.
    std::string baseTable() const
    {
        return "21 1 0:50 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/x\n"
               "22 21 0:5 / /proc rw,nosuid - proc proc rw\n"
               "23 21 0:21 / /dev/shm rw - tmpfs shm rw\n"
               "24 21 8:1 / /home rw shared:5 - ext4 /dev/sda1 rw\n"
               "25 21 8:1 /etc/hostname /etc/hostname rw - ext4 /dev/sda1 rw\n"
               "26 21 0:60 / /net/share rw - nfs4 server:/export rw\n"
               "27 21 8:17 / " + escaped(stick) + " rw,nosuid shared:9 master:3 - vfat /dev/sdb1 rw\n"
               "28 21 2:0 / /media/floppy rw - vfat /dev/fd0 rw\n"
               "this line is not a mount\n"
               "29 21 8:33 / " + (dir / "media" / "pulled").string() + " rw - vfat /dev/sdc1 rw\n";
    }
    void writeTable(const std::string& text) { dir.write("mountinfo", text); }

    TempDir dir;
    fs::path sys;
    std::string stick, cd;
};

// Copies the table in its own order, so comparisons check the sequence of entries as well as their
// contents.
std::vector<std::pair<std::string, uint32_t>> table()
{
    std::vector<std::pair<std::string, uint32_t>> out;
    VolumeInfo v;
    for (uint32_t i = 0; getVolumeInfo(i, v); ++i) out.emplace_back(toUtf8(v.name), v.kind);
    return out;
}

} // namespace

TEST(MountInfoTest, ParsesFieldsEscapesAndOptionalFields)
{
    // The number of optional fields before the lone "-" varies, two in the first line and none in
    // the last, so the fields after it can't be found by a fixed position. The octal escapes 040
    // and 134 stand for a space and a backslash. Of the five lines only the first and last parse;
    // a bad line is dropped without ending the parse.
    auto entries = VolumesLinux::parseMountInfo(
        "36 35 98:0 /mnt1 /mnt\\040two rw,noatime master:1 shared:2 - ext3 /dev/my\\134disk rw\n"
        "37 35 0:4 / /x rw - proc\n"          // too few fields after the separator
        "38 35 8:1 / /y rw no-separator ext4 /dev/sda1 rw\n"
        "garbage\n"
        "39 35 8:2 / /z rw - ext4 /dev/sda2 rw");   // last line without newline
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountId, 36u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/mnt two");
    EXPECT_EQ(entries[0].fsType, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/my\\disk");
    EXPECT_EQ(entries[1].mountPoint, "/z");
}

TEST_F(VolumesTest, TableHoldsDataVolumesWithTheirKinds)
{
    ASSERT_TRUE(startVolumes());
    // Pseudo file systems and bind mounts of single files are no volumes; the
    // pulled stick whose mount point is gone is not ready; the floppy is
    // never probed. The CD drive without a disc follows the mounts.
    EXPECT_EQ(table(), (std::vector<std::pair<std::string, uint32_t>>{
                           {"/", VolumeKindFixed},
                           {"/home", VolumeKindFixed},
                           {"/net/share", VolumeKindNetwork},
                           {stick, VolumeKindRemovable},
                           {"/media/floppy", VolumeKindFloppy},
                           {"/dev/sr0", VolumeKindCDROM},
                       }));
    EXPECT_EQ(getVolumeCount(), 6u);
    VolumeInfo v;
    EXPECT_FALSE(getVolumeInfo(6, v));
    ASSERT_TRUE(findVolumeInfo(W(stick), v));
    // For a mounted volume the letter is its mount ID, here the 27 that starts the stick's line.
    EXPECT_EQ(v.letter, 27u);
    EXPECT_FALSE(findVolumeInfo(W("/HOME"), v));   // names compare case-sensitively

    struct Lookup {
        std::string path;
        std::string volume;
    } lookups[] = {
        {"/home/ann/x.wav", "/home"},
        {"/home", "/home"},
        {"/homework/x.wav", "/"},
        {stick + "/Music/a.mp3", stick},
        {"/HOME/x.wav", "/"},
    };
    // The longest mount point that ends at a path separator or at the end of the path wins.
    // "/homework/x.wav" begins with the text "/home" but not with that directory, so it belongs to
    // "/".
    for (const auto& l : lookups) {
        ASSERT_TRUE(findVolumeInfoForFileName(FileName(W(l.path)), v)) << l.path;
        EXPECT_EQ(toUtf8(v.name), l.volume) << l.path;
    }
    FileName onVolume;
    onVolume.setVolume(W("/net/share"));
    ASSERT_TRUE(findVolumeInfoForFileName(onVolume, v));
    EXPECT_EQ(v.kind, VolumeKindNetwork);
    // A relative path has no mount point in front of it, and not even "/" may claim it.
    EXPECT_FALSE(findVolumeInfoForFileName(FileName(u"relative.wav"), v));
}

TEST_F(VolumesTest, KindsComeFromFileSystemTypeAndDevice)
{
    // The kind is worked out from one parsed line and the sources alone, so the table is not
    // started here. Devices 0:99, 0:70, 0:71 and 8:99 have no link in the sysfs tree: the first
    // three are decided by file system type, and the last ends up as fixed.
    VolumeSources s = getVolumeSources();
    struct Case {
        const char* line;
        uint32_t kind;
    } cases[] = {
        // A mounted disc is a removable volume (the drive is the CD entry).
        {"1 0 11:0 / /m rw - iso9660 /dev/sr0 ro", VolumeKindRemovable},
        {"1 0 11:0 / /m rw - vfat /dev/sr0 ro", VolumeKindRemovable},      // by the drive
        {"1 0 0:99 / /m rw - udf /dev/sr1 ro", VolumeKindRemovable},       // by the file system
        {"1 0 8:17 / /m rw - exfat /dev/sdb1 rw", VolumeKindRemovable},
        {"1 0 8:1 / /m rw - ext4 /dev/sda1 rw", VolumeKindFixed},
        {"1 0 2:0 / /m rw - vfat /dev/fd0 rw", VolumeKindFloppy},
        {"1 0 0:70 / /m rw - cifs //nas/music rw", VolumeKindNetwork},
        {"1 0 0:71 / /m rw - fuse.sshfs ann@host:/ rw", VolumeKindNetwork},
        {"1 0 8:99 / /m rw - xfs /dev/unknown rw", VolumeKindFixed},
    };
    for (const Case& c : cases) {
        auto e = VolumesLinux::parseMountInfo(c.line);
        ASSERT_EQ(e.size(), 1u) << c.line;
        EXPECT_TRUE(VolumesLinux::isVolumeMount(e[0])) << c.line;
        EXPECT_EQ(VolumesLinux::volumeKindOf(e[0], s), c.kind) << c.line;
    }
}

TEST_F(VolumesTest, ArrivalsAndRemovalsUpdateTheTableAndReachMatchingListeners)
{
    ASSERT_TRUE(startVolumes());
    std::vector<std::string> order;
    RecordingVolumeListener all(&order, "all"), removableOnly(&order, "removable"),
        cdByName(&order, "cd"), otherMount(&order, "other");
    addVolumeManagerListener(&all);
    VolumeInfo f;
    f.kind = VolumeKindRemovable;
    addVolumeManagerListenerFiltered(&removableOnly, f);
    // VolumeKindAll leaves the kind open, so this filter selects by name only. The next one has an
    // empty name and selects by a mount ID that no line in the table has.
    f = VolumeInfo{W(cd), VolumeKindAll, 0};
    addVolumeManagerListenerFiltered(&cdByName, f);
    f = VolumeInfo{{}, VolumeKindAll, 4242};
    addVolumeManagerListenerFiltered(&otherMount, f);
    // A null listener must leave no trace: the order checked below has three tags and nothing
    // else.
    addVolumeManagerListener(nullptr);

    // A disc is inserted and mounted.
    writeTable(baseTable() + "30 21 11:0 / " + cd + " ro - iso9660 /dev/sr0 ro\n");
    libraryDeviceNotificationHelper().onVolumeChange(0, W(cd).c_str());
    ASSERT_EQ(all.seen.size(), 1u);
    EXPECT_EQ(all.seen[0].removed, 0u);
    EXPECT_EQ(all.seen[0].name, cd);
    EXPECT_EQ(all.seen[0].kind, VolumeKindRemovable);
    EXPECT_EQ(cdByName.seen.size(), 1u);
    EXPECT_EQ(removableOnly.seen.size(), 1u);
    EXPECT_TRUE(otherMount.seen.empty());
    // Last registered first.
    EXPECT_EQ(order, (std::vector<std::string>{"cd", "removable", "all"}));
    VolumeInfo v;
    EXPECT_TRUE(findVolumeInfo(W(cd), v));

    // The stick is pulled: its entry goes, listeners learn its kind.
    writeTable(baseTable());
    libraryDeviceNotificationHelper().onVolumeChange(1, W(stick).c_str());
    ASSERT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(all.seen[1].removed, 1u);
    EXPECT_EQ(all.seen[1].kind, VolumeKindRemovable);
    ASSERT_EQ(removableOnly.seen.size(), 2u);
    EXPECT_FALSE(findVolumeInfo(W(stick), v));

    // A volume the table never held still goes out, with kind 0, to every
    // kind filter.
    libraryDeviceNotificationHelper().onVolumeChange(1, u"/media/never-seen");
    ASSERT_EQ(all.seen.size(), 3u);
    EXPECT_EQ(all.seen[2].kind, VolumeKindUnknown);
    EXPECT_EQ(all.seen[2].name, "/media/never-seen");
    EXPECT_EQ(removableOnly.seen.size(), 3u);
    // An unknown kind passes a kind filter but not a name filter, so this listener stays at one
    // call.
    EXPECT_EQ(cdByName.seen.size(), 1u);

    // After stop, nothing is told and the table is empty.
    stopVolumes();
    EXPECT_EQ(getVolumeCount(), 0u);
    notifyVolumeChange(0, VolumeInfo{W(cd), 0, 0});
    EXPECT_EQ(all.seen.size(), 3u);
}

TEST_F(VolumesTest, ListenersMayReadTheTableAndRegisterWhileTold)
{
    struct Reader : VolumeManagerListener {
        void volumeChanged(uint32_t, const VolumeInfo&) override
        {
            countSeen = getVolumeCount();
            if (!added) {
                added = true;
                addVolumeManagerListener(&late);
            }
        }
        // A member of the reader, so that it lives as long as the listener that registers it.
        RecordingVolumeListener late;
        uint32_t countSeen = 0;
        bool added = false;
    } reader;
    ASSERT_TRUE(startVolumes());
    addVolumeManagerListener(&reader);
    notifyVolumeChange(1, VolumeInfo{W("/home"), 0, 0});
    // The table started with six entries. Seeing five inside the callback shows that /home was
    // removed before the listeners were told.
    EXPECT_EQ(reader.countSeen, 5u);
    notifyVolumeChange(1, VolumeInfo{W("/net/share"), 0, 0});
    // One call, not two: a listener added during a notice first hears of the next one.
    EXPECT_EQ(reader.late.seen.size(), 1u);
}

TEST_F(VolumesTest, FilesOnAVolumeThatIsNotInTheTableAreNotTouched)
{
    ASSERT_TRUE(startVolumes());
    auto song = (fs::path(stick) / "song.wav");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the checks.
    std::ofstream(song) << "x";
    FileName volume;
    volume.setVolume(W(stick));
    ASSERT_EQ(volume.kind(), FileName::VolumeKind);
    EXPECT_TRUE(directoryExists(volume));
    EXPECT_TRUE(fileExists(volume));
    // Only the table entry goes; the directory and the song stay on disk. The false answers below
    // therefore come from the table and not from the file system.
    notifyVolumeChange(1, VolumeInfo{W(stick), 0, 0});
    EXPECT_FALSE(directoryExists(volume));
    EXPECT_FALSE(fileExists(volume));
    // The same file named by its path alone is still found.
    EXPECT_TRUE(fileExists(FileName(W(song.string()))));
}

TEST_F(VolumesTest, MountPointsThatAreNotUtf8KeepTheirBytes)
{
    // A stick mounted under a Latin-1 name: the table must still find it
    // ready, and files on it must be reachable through the name it reports.
    const std::string latin1 = (dir / "media").string() + "/St\xFC" "ck";
    fs::create_directories(latin1);
    writeTable(baseTable() + "30 21 8:17 / " + latin1 + " rw - vfat /dev/sdb1 rw\n");
    ASSERT_TRUE(startVolumes());
    VolumeInfo v;
    ASSERT_TRUE(findVolumeInfo(pathFromNative(latin1), v));
    // Compared as native bytes, since the round trip has to give back exactly the name the system
    // uses.
    EXPECT_EQ(pathToNative(v.name), latin1);
    EXPECT_EQ(v.kind, VolumeKindRemovable);
    EXPECT_TRUE(isVolumeReady(v));

    // The name for the write is made relative to the temporary directory, which dir.write puts in
    // front again.
    dir.write(fs::path(latin1 + "/song.wav").lexically_relative(dir.path()).string(), "x");
    const FileName song(pathFromNative(latin1 + "/song.wav"));
    ASSERT_TRUE(findVolumeInfoForFileName(song, v));
    EXPECT_EQ(pathToNative(v.name), latin1);
    EXPECT_TRUE(fileExists(song));
    FileName onVolume;
    onVolume.setVolume(v.name);
    EXPECT_TRUE(directoryExists(onVolume));
}

TEST(RealVolumesTest, TheRunningSystemHasARootVolume)
{
    setVolumeSources(VolumeSources{});
    ASSERT_TRUE(startVolumes());
    VolumeInfo v;
    ASSERT_TRUE(findVolumeInfo(u"/", v));
    EXPECT_NE(v.kind, VolumeKindUnknown);
    // Only success is checked, because /usr may be a mount of its own on some systems.
    ASSERT_TRUE(findVolumeInfoForFileName(FileName(u"/usr/bin/env"), v));
    stopVolumes();
}

namespace {

TEST_F(VolumesTest, OpticalDrivesJoinInNumberOrderDiscOrNot)
{
    // sr0 is there already; sr10 and sr2 sort by number, a drive of another
    // name counts by its SCSI type, a disk of type 0 does not.
    for (const char* name : {"sr10", "sr2", "cdx", "sdz"}) fs::create_directories(sys / "class/block" / name / "device");
    dir.write("sys/class/block/cdx/device/type", "5\n");
    dir.write("sys/class/block/sdz/device/type", "0\n");
    // Sorting as text would put sr10 before sr2. sr0 has no device directory here and still
    // counts, so its name is enough; cdx gets in only through its type file.
    EXPECT_EQ(VolumesLinux::readOpticalDrives(getVolumeSources()),
              (std::vector<std::string>{"/dev/cdx", "/dev/sr0", "/dev/sr2", "/dev/sr10"}));

    ASSERT_TRUE(startVolumes());
    VolumeInfo v;
    ASSERT_TRUE(findVolumeInfo(u"/dev/sr2", v));
    EXPECT_EQ(v.kind, VolumeKindCDROM);
    // A drive entry comes from sysfs and not from a mount, so there is no mount ID to report.
    EXPECT_EQ(v.letter, 0u);
    // A CD track lies on its drive.
    ASSERT_TRUE(findVolumeInfoForFileName(FileName(u"/dev/sr10/Track03.cda"), v));
    EXPECT_EQ(v.name, String(u"/dev/sr10"));

    // A drive that goes is gone from the next scan.
    fs::remove_all(sys / "class/block/sr2");
    ASSERT_TRUE(updateVolumes());
    EXPECT_FALSE(findVolumeInfo(u"/dev/sr2", v));
}

TEST_F(VolumesTest, SerialsAre32BitsOfTheFileSystemUuid)
{
    const struct {
        const char* uuid;
        bool ok;
        uint32_t serial;
    } cases[] = {
        {"ABCD-1234", true, 0xabcd1234u},                              // FAT
        {"0123456789ABCDEF", true, 0x89abcdefu},                       // NTFS: the last 8
        {"3f1c2a90-7b4e-4d2a-9c1e-0a1b2c3d4e5f", true, 0x3f1c2a90u},   // 128 bits: the first 8
        {"2009-03-07-12-00-00-00", true, 0x12000000u},                 // ISO 9660 date: 16 digits
        {"bee", true, 0xbeeu},
        {"", false, 0},
        {"xyz-1234", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t serial = 7;
        EXPECT_EQ(VolumesLinux::serialOfUuid(c.uuid, serial), c.ok) << c.uuid;
        if (c.ok) {
            EXPECT_EQ(serial, c.serial) << c.uuid;
        }
    }

    // Without udev the serial comes from the links named by UUID.
    fs::create_directories(dir / "by-uuid");
    // The links point at files that are never created here, so finding a volume's UUID can't
    // depend on the target existing. The target's last name, sdb1, is what ties the link to the
    // mount source /dev/sdb1.
    fs::create_symlink("../../sdb1", dir / "by-uuid" / "ABCD-1234");
    fs::create_symlink("../../sda1", dir / "by-uuid" / "3f1c2a90-7b4e-4d2a-9c1e-0a1b2c3d4e5f");
    // Starts from the current sources so that the fixture's mount table and sysfs tree stay in
    // use; only the UUID directory changes.
    VolumeSources s = getVolumeSources();
    s.diskByUuidPath = (dir / "by-uuid").string();
    setVolumeSources(s);
    uint32_t serial = 0;
    // Nothing has called startVolumes in this test, so the serial has to be found without a
    // started table.
    ASSERT_TRUE(getVolumeSerialNumber(W(stick), serial));
    EXPECT_EQ(serial, 0xabcd1234u);
    ASSERT_TRUE(getVolumeSerialNumber(u"/home", serial));
    EXPECT_EQ(serial, 0x3f1c2a90u);
    // No UUID (a network share, a drive without a disc), or no such volume.
    EXPECT_FALSE(getVolumeSerialNumber(u"/net/share", serial));
    EXPECT_FALSE(getVolumeSerialNumber(u"/dev/sr0", serial));
    EXPECT_FALSE(getVolumeSerialNumber(u"/nowhere", serial));
}

} // namespace
