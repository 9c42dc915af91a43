#include "tests/Base/Database/TrackFileTestSupport.h"

#include <thread>
#include <unistd.h>

#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Volumes.h"

using namespace TrackFileTest;
using Hcy::GP::VolumeSources;

namespace {

// Tests each attribute index from 0 to kTrackAttributeCount - 1 and returns the marked ones as a
// set. Comparing the whole set also catches an attribute that was marked but should not have been.
std::set<int32_t> markedAttributes(const ContentEntryTrack& t)
{
    std::set<int32_t> out;
    for (int32_t a = 0; a < kTrackAttributeCount; ++a)
        if (t.isAttributeChanged(a)) out.insert(a);
    return out;
}

// File permission bits do not hold root back, so a test that takes permissions away cannot produce
// its failure under root and skips itself.
bool runningAsRoot() { return ::geteuid() == 0; }

class TrackFileTest : public TrackFileFixture {
protected:
    // Writes the file below the test's temporary directory and returns its path. The content
    // matters: the test codec gives a .wav file's content back as its title, so a test picks the
    // title it expects to read.
    fs::path file(const std::string& leaf, const std::string& content = "Title From File")
    {
        return dir.write(leaf, content);
    }
};

// ---- presence and the search for a moved file --------------------------------------

TEST_F(TrackFileTest, CheckFileQueuesOnlyForATrackWithALocation)
{
    // A track without a location has nothing to check, so even the queued form answers false and
    // must leave the scheduler untouched.
    SmartPtr<ContentEntryTrack> none = makeTrack(&engine);
    EXPECT_FALSE(none->checkFile(true));
    EXPECT_TRUE(scheduler.added.empty());

    SmartPtr<ContentEntryTrack> t = trackAt(&engine, file("a.wav").string());
    EXPECT_TRUE(t->checkFile(true));
    ASSERT_EQ(scheduler.added.size(), 1u);
    // The job names the track by its location id, not by a pointer, and the whole job is compared,
    // so a change to its other values fails here too.
    EXPECT_EQ(scheduler.added[0], (QueuedJob{t->getLocationId(), JobKind::Verify, -1, true, nullptr}));
    // Queued only: nothing checked yet.
    EXPECT_FALSE(t->isVerified());

    // Without a scheduler nothing can be queued, and the answer says so.
    currentScheduler() = nullptr;
    EXPECT_FALSE(t->checkFile(true));
}

TEST_F(TrackFileTest, CheckFileSetsPresentAndVerified)
{
    SmartPtr<ContentEntryTrack> here = trackAt(&engine, file("a.wav").string());
    EXPECT_TRUE(here->checkFile(false));
    EXPECT_TRUE(here->isPresent());
    EXPECT_TRUE(here->isVerified());
    // Present and verified both live in the entry flags, so a successful check marks that one
    // attribute and no other.
    EXPECT_EQ(markedAttributes(*here), (std::set<int32_t>{kAttrEntryFlags}));

    SmartPtr<ContentEntryTrack> gone = trackAt(&engine, (dir / "gone.wav").string());
    // Present is set beforehand so that the check has something to clear; the location must
    // survive, since a missing file is no reason to forget where it was.
    gone->setPresent(true);
    EXPECT_FALSE(gone->checkFile(false));
    EXPECT_FALSE(gone->isPresent());
    EXPECT_TRUE(gone->isVerified());
    EXPECT_EQ(gone->getLocation(), fileAt(dir / "gone.wav"));
}

TEST_F(TrackFileTest, HintFolderIsSearchedBelowEachTrailingPartOfTheFolder)
{
    // This path is absolute and lies outside the temporary directory. If the machine really had
    // such a file, the last part of the test, which expects nothing to be found, could not hold.
    const FileName missing = path("/home/dj/Music/House/a.mp3");
    if (Hcy::GP::fileExists(missing)) GTEST_SKIP() << "this machine has the file the test expects to be missing";
    const fs::path usb = dir / "media" / "usb";
    fs::create_directories(usb);
    // The trailing slash makes the hint a folder with an empty file name. Another test passes the
    // path of a file that does not exist instead, and there too the folder is what counts.
    const FileName hint = FileName(text(usb) + u"/");
    // The candidates, in the order they are tried.
    const std::vector<fs::path> candidates = {
        usb / "home/dj/Music/House/a.mp3", usb / "dj/Music/House/a.mp3", usb / "Music/House/a.mp3",
        usb / "House/a.mp3", usb / "a.mp3",
    };
    // With k = 0 all five files exist and the longest path must win; with k = 4 only usb/a.mp3 is
    // left. A search in another order would land on a later candidate in some round.
    for (size_t k = 0; k < candidates.size(); ++k) {
        SCOPED_TRACE(candidates[k].string());
        // This candidate and every later one exist: the first of them wins.
        for (size_t j = k; j < candidates.size(); ++j) dir.write(fs::relative(candidates[j], dir.path()), "x");
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/home/dj/Music/House/a.mp3");
        EXPECT_TRUE(t->locateFile(&hint));
        EXPECT_EQ(t->getLocation(), fileAt(candidates[k]));
        EXPECT_TRUE(t->isPresent());
        EXPECT_TRUE(t->isVerified());
        // The one byte written as "x" shows that the size is taken from the file that was found.
        EXPECT_EQ(t->getFileSize(), 1);
        // The folder is emptied between rounds. Otherwise the candidate of round 0 would still
        // exist in round 1 and win again.
        fs::remove_all(usb);
        fs::create_directories(usb);
    }

    // Nothing anywhere: the location stays, present is cleared.
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/home/dj/Music/House/a.mp3");
    // Present and a title are set first so that the failed search can be seen to clear the one and
    // leave the other alone.
    t->setPresent(true);
    t->setTitle(W("Kept"));
    EXPECT_FALSE(t->locateFile(&hint));
    EXPECT_EQ(t->getLocation(), missing);
    EXPECT_FALSE(t->isPresent());
    EXPECT_TRUE(t->isVerified());
    EXPECT_EQ(t->getTitle(), W("Kept"));
}

TEST_F(TrackFileTest, FoundFileHasItsAnalysisBitsTestedAgainAndItsTagsRead)
{
    const fs::path moved = file("new/Song.wav", "Title From Tag");
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, (dir / "old/Song.wav").string());
    t->setAudioId(keyOf(7));
    // Both analysis bits are set, but the store is given a stripe only. After the search the
    // stripe bit stays and the transients bit goes, which proves that the bits were tested again
    // and not just carried over.
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    analysis.stripes.insert(keyText(keyOf(7)));
    // No x.wav exists in this folder. The hint only names the folder, and the name searched for
    // there is the track's own, Song.wav.
    const FileName hint = fileAt(dir / "new" / "x.wav");
    EXPECT_TRUE(t->locateFile(&hint));
    EXPECT_EQ(t->getLocation(), fileAt(moved));
    // The file has no stamp stored: its tags are read at once.
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(t->getTitle(), W("Title From Tag"));
    EXPECT_TRUE(t->areTagsInSync());
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagStripe);
    EXPECT_TRUE(t->getEntryFlags() & ContentEntryTrack::kEntryStripeTested);
    EXPECT_EQ(t->getFileSize(), int64_t(std::string("Title From Tag").size()));
}

TEST_F(TrackFileTest, NamesWithColonsBackslashesAndForeignBytesAreFoundAndLogged)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    // Colon and backslash are ordinary characters in a POSIX file name, and the bytes ff and fe
    // never occur in valid UTF-8. The name therefore has to survive the way to the track's text
    // form and back, which the comparison of native paths below checks byte for byte.
    const std::string leaf = "a:b\\c \xff\xfe.wav";
    const fs::path found = file("new/" + leaf, "T");
    SmartPtr<ContentEntryTrack> t = trackAtNative(dir / "old" / leaf);
    const FileName hint = FileName(text(dir / "new") + u"/");
    EXPECT_TRUE(t->locateFile(&hint));
    EXPECT_EQ(Hcy::GP::pathToNative(t->getLocation().fullPath()), found.string());
    EXPECT_EQ(log.count("ID3-Tags successfully read for "), 1u);
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(TrackFileTest, MusicFoldersWithTheRelativeFolderAndTheFactoryFolderComeLast)
{
    const fs::path music = dir / "music";
    const fs::path inMusic = file("music/Sets/Friday/a.wav");
    // The first music folder does not exist, so the search has to go on to the second one.
    // applySettings must follow, as it hands the stored list to the track class.
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{text(dir / "elsewhere"), text(music)}), true);
    ContentEntryTrack::applySettings(store);

    SmartPtr<ContentEntryTrack> t = trackAt(&engine, (dir / "old/a.wav").string());
    // The relative folder is put below each music folder: music plus /Sets/Friday/ plus a.wav
    // gives the file created above.
    t->setRelativeFolder(W("/Sets/Friday/"));
    EXPECT_TRUE(t->locateFile(nullptr));
    EXPECT_EQ(t->getLocation(), fileAt(inMusic));

    // Without a relative folder the music folders are not searched; the
    // factory folder of the default collection files is.
    Hcy::GP::setInstallPrefix(text(dir / "prefix"));
    {
        SorvanePaths paths;
        paths.init(FileName(), nullptr);
        const FileName factory = paths.path(14);
        ASSERT_FALSE(factory.isEmpty());
        fs::create_directories(Hcy::GP::pathToNative(factory.fullPath()));
        const fs::path inFactory = fs::path(Hcy::GP::pathToNative(factory.fullPath())) / "b.wav";
        // The stream is a temporary and closes at the end of this statement, so the byte is in the
        // file before the search starts.
        std::ofstream(inFactory) << "x";
        SmartPtr<ContentEntryTrack> u = trackAt(&engine, (dir / "old/b.wav").string());
        EXPECT_TRUE(u->locateFile(nullptr));
        EXPECT_EQ(u->getLocation(), fileAt(inFactory));
    }
    Hcy::GP::setInstallPrefix(String());
}

// ---- volumes --------------------------------------------------------------------------

class TrackVolumeTest : public TrackFileTest {
protected:
    // Describes a set of mounts through files instead of mounting anything: the mount points are
    // plain folders, and the volume code is pointed at a made-up mount table and sysfs tree. The
    // sources have to be set before startVolumes, which reads from them.
    void SetUp() override
    {
        TrackFileTest::SetUp();
        const fs::path sys = dir / "sys";
        fs::create_directories(sys / "class/block/fd0");
        fs::create_directories(sys / "dev/block");
        // Links the device number 2:0 to the block device fd0. The mount table below gives the
        // floppy folder that same number, and this is how the volume can be recognised as a
        // floppy. The link target is relative to dev/block.
        fs::create_directory_symlink("../../class/block/fd0", sys / "dev/block/2:0");
        for (const char* m : {"usb", "usb2", "old", "floppy"}) fs::create_directories(dir / "media" / m);
        usb = dir / "media/usb";
        usb2 = dir / "media/usb2";
        old = dir / "media/old";
        floppy = dir / "media/floppy";
        // Fields follow the kernel's mountinfo layout: mount id, parent id, device number, root,
        // mount point, options, then type and source after the dash. The order old, floppy, usb,
        // usb2 matters to the search tests, and the first line is the root that holds every path
        // outside the other four.
        dir.write("mountinfo", "21 1 0:50 / / rw - overlay overlay rw\n"
                               "30 21 8:17 / " + old.string() + " rw - ext4 /dev/sdb1 rw\n"
                               "31 21 2:0 / " + floppy.string() + " rw - vfat /dev/fd0 rw\n"
                               "32 21 8:33 / " + usb.string() + " rw - vfat /dev/sdc1 rw\n"
                               "33 21 8:49 / " + usb2.string() + " rw - nfs4 server:/x rw\n");
        VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = sys.string();
        sources.useUdev = false;
        Hcy::GP::setVolumeSources(sources);
        ASSERT_TRUE(Hcy::GP::startVolumes());
    }
    // Undoes SetUp in reverse: the volumes are stopped before their sources go back to the
    // defaults, and the base fixture is torn down last.
    void TearDown() override
    {
        Hcy::GP::stopVolumes();
        Hcy::GP::setVolumeSources(VolumeSources{});
        TrackFileTest::TearDown();
    }
    fs::path usb, usb2, old, floppy;
};

TEST_F(TrackVolumeTest, VolumeIdComesFromTheListAndMovesThePathOntoWhereTheVolumeIsNow)
{
    volumeList.volumes = {{text(usb), W("USB-A")}, {text(usb2), W("USB-B")}};

    // A track without volume id takes that of its path's mount.
    SmartPtr<ContentEntryTrack> t = makeTrack(&engine);
    t->setLocation(fileAt(usb / "Music/a.wav"), String());
    EXPECT_EQ(t->getVolumeId(), W("USB-A"));

    // The volume was re-plugged and now sits at usb2, while another one is
    // mounted at usb: the part below the old mount point goes under usb2.
    volumeList.volumes = {{text(usb), W("OTHER")}, {text(usb2), W("USB-A")}};
    SmartPtr<ContentEntryTrack> u = makeTrack(&engine);
    u->setLocation(fileAt(usb / "Music/a.wav"), W("USB-A"));
    // An empty id leaves the track's own id, USB-A, in force. The list now has USB-A at usb2, so
    // the mount point usb is cut off and Music/b.wav is put below usb2.
    u->setLocation(fileAt(usb / "Music/b.wav"), String());
    EXPECT_EQ(u->getLocation(), fileAt(usb2 / "Music/b.wav"));
    // A path already on the volume stays.
    u->setLocation(fileAt(usb2 / "Sets/c.wav"), String());
    EXPECT_EQ(u->getLocation(), fileAt(usb2 / "Sets/c.wav"));

    // Where a volume was mounted cannot be told from a path only the root
    // holds: it stays as it is.
    SmartPtr<ContentEntryTrack> v = makeTrack(&engine);
    // The folder gone is no mount point, so the longest mount that holds the path is the root.
    // Cutting off the root would leave the whole path and nothing useful to put below usb.
    v->setLocation(fileAt(dir / "gone/Music/a.wav"), W("USB-A"));
    v->setLocation(fileAt(dir / "gone/Music/b.wav"), String());
    EXPECT_EQ(v->getLocation(), fileAt(dir / "gone/Music/b.wav"));
}

TEST_F(TrackVolumeTest, MovedFileIsFoundOnTheVolumesInTableOrderButNeverOnAFloppy)
{
    // The old mount point is unknown (the root holds the path): each volume
    // is walked below the path's trailing folders.
    dir.write(fs::relative(usb2 / "House/a.wav", dir.path()), "x");
    dir.write(fs::relative(usb / "Music/House/a.wav", dir.path()), "x");
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, (dir / "gone/Music/House/a.wav").string());
    // Gives the track a volume id that no listed volume has. The volume list is empty in this
    // test, so the file found gets no id, and the old one must not stay behind.
    t->setLocation(t->getLocation(), W("STALE"));
    EXPECT_TRUE(t->locateFile(nullptr));
    EXPECT_EQ(t->getLocation(), fileAt(usb / "Music/House/a.wav"));
    EXPECT_TRUE(t->getVolumeId().empty());

    // The old mount point is known (another volume is mounted there): the
    // part below it is looked for on each volume.
    dir.write(fs::relative(usb2 / "Sets/b.wav", dir.path()), "x");
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, (old / "Sets/b.wav").string());
    EXPECT_TRUE(u->locateFile(nullptr));
    EXPECT_EQ(u->getLocation(), fileAt(usb2 / "Sets/b.wav"));

    // The file lies exactly where the search would look, at Disk/c.wav below the mount point. It
    // is still not found because the floppy is left out, and the track keeps its old location.
    dir.write(fs::relative(floppy / "Disk/c.wav", dir.path()), "x");
    SmartPtr<ContentEntryTrack> w = trackAt(&engine, (old / "Disk/c.wav").string());
    EXPECT_FALSE(w->locateFile(nullptr));
    EXPECT_EQ(w->getLocation(), fileAt(old / "Disk/c.wav"));
}

TEST_F(TrackVolumeTest, FileFoundBelowTheHintTakesItsOwnVolume)
{
    // The track's volume is still listed elsewhere; the file found below the
    // hint is not carried back onto it.
    volumeList.volumes = {{text(usb), W("USB-A")}, {text(usb2), W("USB-B")}};
    const fs::path found = file("media/usb2/a.wav");
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, (usb / "a.wav").string());
    // USB-A is still listed at usb, where no a.wav exists. If the old id were applied while the
    // new location is set, the path would be rewritten to usb/a.wav, so the id has to change
    // together with the path.
    t->setLocation(t->getLocation(), W("USB-A"));
    const FileName hint = FileName(text(usb2) + u"/");
    EXPECT_TRUE(t->locateFile(&hint));
    EXPECT_EQ(t->getLocation(), fileAt(found));
    EXPECT_EQ(t->getVolumeId(), W("USB-B"));
}

TEST_F(TrackVolumeTest, ACommittedMoveCarriesTheCopysVolumeIdAlong)
{
    // The stored track's volume is listed at usb; its file turned up on
    // usb2, a volume the list does not know.
    volumeList.volumes = {{text(usb), W("USB-A")}};
    SmartPtr<ContentEntryTrack> stored = trackAtNative(usb / "a.wav");
    stored->setLocation(fileAt(usb / "a.wav"), W("USB-A"));
    const fs::path found = file("media/usb2/a.wav");
    SmartPtr<ContentEntryTrack> copy = stored->clone()->asTrack();
    // After this clear, the marks on the copy are those that locateFile sets, so copyTo is tested
    // with the changes of the move alone.
    copy->clearChangedAttributes();
    const FileName hint = FileName(text(usb2) + u"/");
    ASSERT_TRUE(copy->locateFile(&hint));
    ASSERT_TRUE(copy->copyTo(stored, true));
    // Not carried back onto usb by the stored track's old volume id.
    EXPECT_EQ(stored->getLocation(), fileAt(found));
    // usb2 is missing from the list, so the copy's id is empty. That empty id must replace USB-A;
    // if it were taken as nothing to copy, the stored track would keep an id that belongs to
    // another volume.
    EXPECT_TRUE(stored->getVolumeId().empty());
}

// ---- audio-CD tracks --------------------------------------------------------------------

TEST_F(TrackFileTest, CdTrackNameGivesTheTrackIndexAndTheReaderItsTime)
{
    // Each number is the start of a track, the first at index 0. Track07 is index 6: on sr0 it
    // runs from 1234 to 1500, which is 266. On sr1 it is the last track and runs from 60 to the
    // end at 137, which is 77.
    cd.discs[W("/dev/sr0")].starts = {2, 200, 400, 600, 800, 1000, 1234, 1500};
    cd.discs[W("/dev/sr1")].starts = {2, 10, 20, 30, 40, 50, 60};
    cd.discs[W("/dev/sr1")].end = 137;

    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/dev/sr0/Track07.cda");
    t->setAudioCd(true);
    EXPECT_TRUE(t->checkFile(false));
    EXPECT_EQ(cd.asked.back(), std::make_pair(W("/dev/sr0"), 6));
    // The play time is the track's length, up to the next track's start.
    EXPECT_EQ(t->getPlayTime(), 266);
    EXPECT_TRUE(t->isPresent());

    // With a hint the track moves into the hint's drive.
    const FileName hint = path("/dev/sr1/Track01.cda");
    // Only the drive is taken from the hint. Its Track01 is ignored, and the track keeps its own
    // number 07.
    EXPECT_TRUE(t->checkCdTrack(&hint));
    EXPECT_EQ(t->getLocation(), path("/dev/sr1/Track07.cda"));
    // The last track of the disc lasts to the disc's end.
    EXPECT_EQ(t->getPlayTime(), 77);

    // Track7.cda has ten characters: not a CD track name.
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, "/dev/sr0/Track7.cda");
    u->setAudioCd(true);
    u->setPresent(true);
    EXPECT_FALSE(u->checkCdTrack(nullptr));
    EXPECT_FALSE(u->isPresent());

    // No disc in the drive.
    SmartPtr<ContentEntryTrack> w = trackAt(&engine, "/dev/sr2/Track01.cda");
    // The reader has no disc entry for sr2. The check still counts as done, so verified is set
    // while present is cleared.
    w->setAudioCd(true);
    w->setPresent(true);
    EXPECT_FALSE(w->checkFile(false));
    EXPECT_FALSE(w->isPresent());
    EXPECT_TRUE(w->isVerified());
}

TEST_F(TrackFileTest, CdTrackTagsComeFromTheReaderAndAreNeverWritten)
{
    VerboseLog log;
    FakeCdReader::Disc& disc = cd.discs[W("/dev/sr0")];
    disc.starts = {2, 300, 600};
    disc.end = 900;
    disc.title = W("Disc Title");
    disc.performer = W("Disc Artist");
    // The key is the track index, 1 for Track02, and a text number: 0 is expected back as the
    // title and 3 as the remixer. No artist text is given for the track, so the disc's performer
    // is used and replaces the artist set below.
    disc.trackTexts[{1, 0}] = W("Second");
    disc.trackTexts[{1, 3}] = W("Remix");
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/dev/sr0/Track02.cda");
    t->setAudioCd(true);
    t->setArtist(W("Mine"));
    EXPECT_EQ(t->readTags(false), 0);
    EXPECT_EQ(t->getTrackNumber(), 2);
    EXPECT_EQ(t->getTrackCount(), 3);
    // The second track starts at 300 and the third at 600, hence 300.
    EXPECT_EQ(t->getPlayTime(), 300);
    EXPECT_EQ(t->getAlbum(), W("Disc Title"));
    EXPECT_EQ(t->getTitle(), W("Second"));
    EXPECT_EQ(t->getArtist(), W("Disc Artist"));
    EXPECT_EQ(t->getRemixer(), W("Remix"));
    EXPECT_TRUE(t->areTagsInSync());
    EXPECT_EQ(codec.reads, 0);

    t->setFlags(ContentEntryTrack::kFlagTagWritePending);
    // Both ways of writing answer 3 for a CD track without reaching the codec. The pending bit
    // stays set, as nothing was written.
    EXPECT_EQ(t->writeTags(false), 3);
    EXPECT_EQ(t->writeTagsBasic(), 3);
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagTagWritePending);
    EXPECT_TRUE(codec.writes.empty());

    // The disc was taken out: the track keeps its texts.
    cd.discs.clear();
    EXPECT_EQ(t->readTags(false), 1);
    EXPECT_EQ(t->getAlbum(), W("Disc Title"));
    // This test also runs where the verbose log cannot be opened; no line can be counted then, so
    // 0 is expected.
    EXPECT_EQ(log.count("ID3-Tags could not be read for /dev/sr0/Track02.cda."), log.ready() ? 1u : 0u);
}

// ---- size and stamps ------------------------------------------------------------------------

TEST_F(TrackFileTest, FileSizesOf2GiBAndMoreStayPositiveAndTheTagsAreRead)
{
    const fs::path big = file("long recording.wav", "Long Night");
    // 3 GiB + 5 is 3221225477 bytes, above the largest signed 32-bit value of 2147483647. Passed
    // through such an integer it would turn into -1073741819.
    fs::resize_file(big, (int64_t(3) << 30) + 5);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, big.string());
    t->refreshFileSize();
    EXPECT_EQ(t->getFileSize(), (int64_t(3) << 30) + 5);
    EXPECT_EQ(t->readTags(false), 0);
    // Growing the file fills it with zero bytes after the text, so only the ten characters of
    // "Long Night" are compared.
    EXPECT_EQ(t->getTitle().substr(0, 10), W("Long Night"));
}

TEST_F(TrackFileTest, StampIsCurrentUntilTheFileIsWrittenLater)
{
    const fs::path f = file("a.wav");
    setModified(f, 1700000000);
    SmartPtr<ContentEntryTrack> t = storedTrack(f);
    ASSERT_NE(t->getModifiedDate(), 0);
    EXPECT_TRUE(t->isFileStampCurrent());

    // Only a file time later than the stamp makes the stamp outdated. An earlier one, such as a
    // restored older copy has, still counts as current.
    struct Case {
        const char* what;
        time_t modified;
        bool current;
    } cases[] = {
        {"one second later", 1700000001, false},
        {"a day later", 1700086400, false},
        {"a year in the future", 1731536000, false},
        {"one second earlier", 1699999999, true},
        {"a day earlier", 1699913600, true},
    };
    for (const Case& c : cases) {
        setModified(f, c.modified);
        EXPECT_EQ(t->isFileStampCurrent(), c.current) << c.what;
    }

    // A cover-art picture the store lacks: only the stored day counts, so
    // that the tags are read again to bring the picture back.
    t->setCoverArtId(W("123\\abc"));
    // A day earlier is another stored day and fails while the picture is missing; one second
    // earlier is the same day and passes. Once the picture is in the store, the earlier day is
    // accepted again.
    setModified(f, 1699913600);
    EXPECT_FALSE(t->isFileStampCurrent());
    setModified(f, 1699999999);
    EXPECT_TRUE(t->isFileStampCurrent());
    coverArt.pictures.insert(W("123\\abc"));
    setModified(f, 1699913600);
    EXPECT_TRUE(t->isFileStampCurrent());

    fs::remove(f);
    EXPECT_FALSE(t->isFileStampCurrent());
}

// ---- tags ------------------------------------------------------------------------------------

TEST_F(TrackFileTest, ReadTagsFillsTheTrackAndLogsTheOutcome)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    const fs::path f = file("a.wav", "From The Tag");
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, f.string());
    t->setAudioId(keyOf(3));
    // The read must change all of this: the pending bit goes, the transients bit goes because the
    // store has no such file, and the stripe bit comes on because it has one. The flags are
    // compared as a whole further down.
    t->setFlags(ContentEntryTrack::kFlagTagReadPending | ContentEntryTrack::kFlagTransients);
    analysis.stripes.insert(keyText(keyOf(3)));
    EXPECT_EQ(t->readTags(true), 0);
    EXPECT_TRUE(codec.lastSkip);
    EXPECT_TRUE(codec.lastTransients);
    EXPECT_EQ(t->getTitle(), W("From The Tag"));
    EXPECT_EQ(t->getMetadataVersion(), 5);
    // Both bits tested again: the transient file does not exist.
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagStripe);
    EXPECT_NE(t->getModifiedDate(), 0);
    EXPECT_TRUE(t->areTagsInSync());
    EXPECT_TRUE(t->isPresent());
    EXPECT_EQ(log.count("DBG: ID3-Tags successfully read for " + f.string() + "."), 1u);

    // A type without a codec: 2, not logged; the title comes from the name.
    const fs::path mp3 = file("Some Song.mp3");
    SmartPtr<ContentEntryTrack> u = makeTrack(&engine, fileAt(mp3));
    u->setLocation(fileAt(mp3), String());
    // The title is emptied so that the file name without its extension, "Some Song", can be seen
    // to fill it even though no tag was read.
    u->setTitle(String());
    EXPECT_EQ(u->readTags(false), 2);
    EXPECT_EQ(u->getTitle(), W("Some Song"));
    EXPECT_FALSE(u->areTagsInSync());
    EXPECT_EQ(log.count("ID3-Tags"), 1u);

    // A missing file: 1 before the reader runs, without a log line.
    SmartPtr<ContentEntryTrack> gone = trackAt(&engine, (dir / "gone.wav").string());
    EXPECT_EQ(gone->readTags(false), 1);
    // Still the one read from the first file: neither the type without a codec nor the missing
    // file got as far as the codec.
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(log.count("ID3-Tags"), 1u);
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(TrackFileTest, UnreadableFileFailsWithAWarningAndLeavesTheLockFree)
{
    if (runningAsRoot()) GTEST_SKIP() << "root reads every file";
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    const fs::path f = file("locked.wav");
    // The file can still be found, so this is not the silent answer for a missing file. The
    // failure comes from reading, gives the same 1 but with a warning, and leaves the read
    // pending.
    fs::permissions(f, fs::perms::none);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, f.string());
    t->setFlags(ContentEntryTrack::kFlagTagReadPending);
    EXPECT_EQ(t->readTags(false), 1);
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagTagReadPending);
    EXPECT_EQ(log.count("WARNING: ID3-Tags could not be read for " + f.string() + "."), 1u);
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(TrackFileTest, ReaderThatThrowsLeavesTheTagLockFree)
{
    // The exception is meant to reach the caller, so the lock has to be released while the stack
    // unwinds and not by a statement after the codec call.
    codec.onRead = [] { throw std::runtime_error("broken tag"); };
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, file("a.wav").string());
    EXPECT_THROW(t->readTags(false), std::runtime_error);
    EXPECT_TRUE(tagLockIsFree());
    codec.onWrite = [] { throw std::runtime_error("broken tag"); };
    // The read that threw left no usable stamp. Without a current one writeTags would answer 4 and
    // never reach the codec that is to throw.
    t->storeFileStamp();
    EXPECT_THROW(t->writeTags(false), std::runtime_error);
    EXPECT_TRUE(tagLockIsFree());
    // And tag operations go on.
    codec.onRead = nullptr;
    EXPECT_EQ(t->readTags(false), 0);
}

TEST_F(TrackFileTest, EarlyRefusalsOfReadTagsLeaveTheTagLockFree)
{
    // The size cannot be read (the file went after it was found present),
    // and a CD track whose name is too short.
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, (dir / "vanished.wav").string());
    // vanished.wav never existed. Setting present and verified by hand imitates a check done
    // before the file went, so that readTags gets past its presence test and fails later, at the
    // size.
    t->setPresent(true);
    t->setEntryFlags(t->getEntryFlags() | ContentEntryTrack::kEntryVerified);
    EXPECT_EQ(t->readTags(false), 1);
    EXPECT_TRUE(tagLockIsFree());

    // The disc is there, so the name Trk1.cda, with eight characters instead of eleven, is what
    // makes the read fail.
    cd.discs[W("/dev/sr0")].starts = {1};
    SmartPtr<ContentEntryTrack> c = trackAt(&engine, "/dev/sr0/Trk1.cda");
    c->setAudioCd(true);
    c->setPresent(true);
    EXPECT_EQ(c->readTags(false), 1);
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(TrackFileTest, WriteTagsNeverOverwritesAFileChangedSinceTheStamp)
{
    VerboseLog log;
    const fs::path f = file("a.wav", "Old");
    setModified(f, 1700000000);
    SmartPtr<ContentEntryTrack> t = storedTrack(f);
    t->setTitle(W("New"));
    ASSERT_TRUE(t->requestTagWrite());
    // Sixty seconds past the stamp means that something else wrote the file. Both writes must
    // answer 4, keep the request pending and leave the content as it is, or the other program's
    // change would be lost.
    setModified(f, 1700000060);
    EXPECT_EQ(t->writeTags(false), 4);
    EXPECT_EQ(t->writeTagsBasic(), 4);
    EXPECT_TRUE(t->getFlags() & ContentEntryTrack::kFlagTagWritePending);
    EXPECT_TRUE(codec.writes.empty());
    EXPECT_EQ(TestSupport::TempDir::read(f), "Old");
    EXPECT_EQ(log.count("ID3-Tags"), 0u);
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(TrackFileTest, WriteTagsFollowsTheTagWriteMode)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    const fs::path f = file("a.wav", "Old");
    setModified(f, 1700000000);
    struct Case {
        int32_t mode;
        bool onlyWhenEnabled;
        // The codec calls expected for this mode. The first option is on in modes 1 and 2, the
        // second in mode 2 only. Mode 0 makes no call at all when the caller asks to write only
        // when enabled, but still answers 0 and clears the pending bit.
        std::vector<TitleFileCodec::Write> writes;
    } cases[] = {
        {0, true, {}},
        {0, false, {{false, false, false}}},
        // The private-block-only flag is false whatever the caller asked.
        {1, true, {{true, false, false}}},
        {2, false, {{true, true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        store.setValue("Browser.ID3Mode", SettingValue(c.mode), true);
        ContentEntryTrack::applySettings(store);
        codec.writes.clear();
        // Each case starts from the same file time and a fresh track, so none depends on the stamp
        // or flags that the case before it left.
        setModified(f, 1700000000);
        SmartPtr<ContentEntryTrack> t = storedTrack(f);
        t->setTitle(W("New"));
        t->requestTagWrite();
        EXPECT_EQ(t->writeTags(c.onlyWhenEnabled), 0);
        EXPECT_EQ(codec.writes, c.writes);
        EXPECT_FALSE(t->getFlags() & ContentEntryTrack::kFlagTagWritePending);
        EXPECT_TRUE(t->areTagsInSync());
        // The stamp follows the write, so the next write is allowed.
        EXPECT_TRUE(t->isFileStampCurrent());
    }
    // Four lines for four cases: the first one is logged as a success as well, although it called
    // no codec.
    EXPECT_EQ(log.count("DBG: ID3-Tags successfully written for " + f.string() + "."), 4u);

    // The basic write uses no option and touches neither the flags nor the
    // stamp.
    SmartPtr<ContentEntryTrack> t = storedTrack(f);
    t->requestTagWrite();
    const int32_t storedDate = t->getModifiedDate(), storedTime = t->getModifiedTime();
    codec.writes.clear();
    // The mode is still 2 from the last case, yet all three options are false, so the basic write
    // does not follow the setting.
    EXPECT_EQ(t->writeTagsBasic(), 0);
    EXPECT_EQ(codec.writes, (std::vector<TitleFileCodec::Write>{{false, false, false}}));
    EXPECT_TRUE(t->getFlags() & ContentEntryTrack::kFlagTagWritePending);
    EXPECT_EQ(t->getModifiedDate(), storedDate);
    EXPECT_EQ(t->getModifiedTime(), storedTime);

    // A type without a codec.
    const fs::path mp3 = file("a.mp3");
    SmartPtr<ContentEntryTrack> u = storedTrack(mp3);
    EXPECT_EQ(u->writeTags(false), 2);
    EXPECT_EQ(log.count("WARNING: ID3-Tags are not supported for " + mp3.string() + "."), 1u);
}

TEST_F(TrackFileTest, ReadOnlyFileCannotBeWritten)
{
    if (runningAsRoot()) GTEST_SKIP() << "root writes every file";
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    const fs::path f = file("a.wav");
    SmartPtr<ContentEntryTrack> t = storedTrack(f);
    // Taking write permission away does not alter the modification time, so the stamp stays
    // current and the answer is 1 for a failed write, not 4 for a changed file.
    fs::permissions(f, fs::perms::owner_read);
    t->requestTagWrite();
    EXPECT_EQ(t->writeTags(false), 1);
    EXPECT_TRUE(t->getFlags() & ContentEntryTrack::kFlagTagWritePending);
    EXPECT_EQ(log.count("WARNING: ID3-Tags could not be written for " + f.string() + "."), 1u);
}

TEST_F(TrackFileTest, RefreshQueuesOrBringsTheTagsInSync)
{
    const fs::path f = file("a.wav", "Tagged");
    SmartPtr<ContentEntryTrack> t = storedTrack(f);
    const uint32_t id = t->getLocationId();
    // The third argument is passed on into the job, and the second picks the job kind that also
    // checks the analysis.
    EXPECT_TRUE(t->refresh(true, false, 40));
    EXPECT_TRUE(t->refresh(true, true, -1));
    EXPECT_EQ(scheduler.added, (std::vector<QueuedJob>{{id, JobKind::Update, 40, true, nullptr},
                                                       {id, JobKind::UpdateAndCheckAnalysis, -1, true, nullptr}}));

    // A current file: only the tags-in-sync flag.
    t->setTitle(W("Edited"));
    // Clears the marks left by setTitle, so that the mask of 0 below shows that setting the
    // in-sync flag marks no attribute.
    t->clearChangedAttributes();
    ASSERT_FALSE(t->areTagsInSync());
    EXPECT_TRUE(t->refresh(false, false, -1));
    EXPECT_TRUE(t->areTagsInSync());
    EXPECT_EQ(t->getChangedMask(), 0u);
    EXPECT_EQ(codec.reads, 0);
    EXPECT_TRUE(scheduler.removed.empty());

    // A file written since: a queued tag read is dropped and the tags read.
    t->requestTagRead();
    // An hour ahead is later than the stamp whatever the clock does; the current time could fall
    // in the same second as the file's creation and leave the stamp current.
    setModified(f, time(nullptr) + 3600);
    EXPECT_TRUE(t->refresh(false, false, -1));
    EXPECT_EQ(scheduler.removed, (std::vector<QueuedJob>{{id, JobKind::ReadTag, 0, false, nullptr}}));
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(t->getTitle(), W("Tagged"));
    EXPECT_FALSE(t->getFlags() & ContentEntryTrack::kFlagTagReadPending);
    EXPECT_TRUE(t->isFileStampCurrent());
}

TEST_F(TrackFileTest, TagRequestsMarkTheirBitAndQueueTheirJob)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, file("a.wav").string());
    const uint32_t id = t->getLocationId();
    // Without a pending read there is nothing to resume. After requestTagRead the same call queues
    // the job again, which is why ReadTag appears twice in the list below.
    t->resumePendingTagRead();
    EXPECT_TRUE(scheduler.added.empty());

    EXPECT_TRUE(t->requestTagRead());
    EXPECT_TRUE(t->requestTagWrite());
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagTagReadPending | ContentEntryTrack::kFlagTagWritePending);
    EXPECT_EQ(markedAttributes(*t), (std::set<int32_t>{kAttrFlags}));
    t->resumePendingTagRead();
    EXPECT_EQ(scheduler.added, (std::vector<QueuedJob>{{id, JobKind::ReadTag, -1, true, nullptr},
                                                       {id, JobKind::WriteTag, 255, false, nullptr},
                                                       {id, JobKind::ReadTag, -1, true, nullptr}}));

    // Without a scheduler the bit is still marked; the answer is false.
    currentScheduler() = nullptr;
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, file("b.wav").string());
    EXPECT_FALSE(u->requestTagWrite());
    EXPECT_EQ(u->getFlags(), ContentEntryTrack::kFlagTagWritePending);
}

// ---- analysis files -----------------------------------------------------------------------

TEST_F(TrackFileTest, AnalysisBitsAreWhatTheFileTestsAnswer)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, file("a.wav").string());
    // No audio id: nothing is asked, nothing exists.
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    EXPECT_FALSE(t->updateStripeFlag(true, 0));
    EXPECT_FALSE(t->updateTransientsFlag(true));
    EXPECT_TRUE(t->getEntryFlags() & ContentEntryTrack::kEntryStripeTested);
    EXPECT_EQ(t->getAnalysisStatusText(), W("no"));

    t->setAudioId(keyOf(9));
    // -3.25 is exact in binary and lies halfway between two one-decimal values; the expected text
    // rounds it to the even digit, -3.2.
    t->setPerceivedDb(-3.25f);
    analysis.stripes.insert(keyText(keyOf(9)));
    EXPECT_TRUE(t->updateStripeFlag(true, 2));
    EXPECT_EQ(analysis.lastStripeKind, 2);
    // No transient file: the bit stays clear, and nothing reports data that
    // does not exist.
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    EXPECT_FALSE(t->updateTransientsFlag(true));
    EXPECT_FALSE(t->hasStripeAndTransients());
    EXPECT_EQ(t->getAnalysisStatusText(), W("Stripe, Gain (-3.2 dB)"));
    analysis.transients.insert(keyText(keyOf(9)));
    EXPECT_TRUE(t->updateTransientsFlag(true));
    EXPECT_EQ(t->getAnalysisStatusText(), W("Stripe, Transients, Gain (-3.2 dB)"));
    // Without test the bits are only read.
    analysis.transients.clear();
    // The transient file is gone from the store, but without a test the answer is the bit stored
    // earlier, so it can be out of date until the next test.
    EXPECT_TRUE(t->updateTransientsFlag(false));

    // The bit may be cleared only once the delete has succeeded. After a refusal the data still
    // exists, and a cleared bit would hide it.
    analysis.refuseDeletes = true;
    EXPECT_FALSE(t->deleteStripeData());
    EXPECT_TRUE(t->getFlags() & ContentEntryTrack::kFlagStripe);
    analysis.refuseDeletes = false;
    EXPECT_TRUE(t->deleteStripeData());
    EXPECT_FALSE(t->getFlags() & ContentEntryTrack::kFlagStripe);
    EXPECT_TRUE(analysis.stripes.empty());
    // The store was emptied above, so the entry is put back to give the delete something to
    // remove.
    analysis.transients.insert(keyText(keyOf(9)));
    EXPECT_TRUE(t->deleteTransientData());
    EXPECT_EQ(t->getAnalysisStatusText(), W("Gain (-3.2 dB)"));
}

TEST_F(TrackFileTest, WithoutServicesNoAnalysisFileCdOrPictureExists)
{
    // Takes away the services one by one. Each must be treated as having nothing to offer: the
    // tests and deletes of analysis files answer false, and no call may go through the null
    // pointer.
    setAnalysisFileStore(nullptr);
    setCdReader(nullptr);
    setCoverArtLookup(nullptr);
    registerTagCodec(wavType(), nullptr);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, file("a.wav").string());
    t->setAudioId(keyOf(1));
    EXPECT_FALSE(t->updateStripeFlag(true, 0));
    EXPECT_FALSE(t->deleteTransientData());
    // Every type answers 2 until tag codecs register.
    EXPECT_EQ(t->readTags(false), 2);
    // Gives writeTags a current stamp, so that its answer is 2 for the missing codec and not 4 for
    // a changed file.
    t->storeFileStamp();
    EXPECT_EQ(t->writeTags(false), 2);
    SmartPtr<ContentEntryTrack> c = trackAt(&engine, "/dev/sr0/Track01.cda");
    c->setAudioCd(true);
    EXPECT_FALSE(c->checkFile(false));
}

TEST_F(TrackFileTest, SettingsMirrorsFollowTheStore)
{
    EXPECT_EQ(ContentEntryTrack::tagWriteMode(), 0);
    store.setValue("Browser.ID3Mode", SettingValue(1), true);
    store.setValue("Imports.File.Hierarchy", SettingValue(2), true);
    store.setValue("Browser.BPM.AutoGrid", SettingValue(false), true);
    ContentEntryTrack::applySettings(store);
    EXPECT_EQ(ContentEntryTrack::tagWriteMode(), 1);
    EXPECT_EQ(ContentEntryTrack::importFileHierarchy(), 2);
    EXPECT_FALSE(ContentEntryTrack::autoGridEnabled());
    store.setValue("Browser.BPM.AutoGrid", SettingValue(true), true);
    ContentEntryTrack::applySettings(store);
    EXPECT_TRUE(ContentEntryTrack::autoGridEnabled());
    // Back to what a program before its settings has.
    store.setValue("Browser.ID3Mode", SettingValue(0), true);
    // The mirrors belong to the class and outlast this test, so a mode left at 1 would change
    // which options later tag writes use.
    ContentEntryTrack::applySettings(store);
}

} // namespace
