/*
 * Exercises copying, moving, creating, measuring and removing files and folders, the lookup of
 * special folders, link resolution and the conversion between paths and file URLs. The disk tests
 * share a fixture that gives each test its own temporary folder, and they check results with
 * std::filesystem or stat so that the functions under test are not their own witness. The URL
 * tests touch no disk and run from tables of cases. Several tests set state that outlives a call,
 * such as the replaced flush call, the container lookup, the install prefix or environment
 * variables, and the hooks must be reset before the test ends because later tests run in the same
 * process.
 */
#include "libs/gp/FileSystem.h"
#include "tests/support/ScopedEnv.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "libs/gp/FileInformation.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/PosixIo.h"
#include "tests/libs/gp/GpTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

// The path is passed on as it stands, without a slash at its end, so the result is a file name
// even if a folder or nothing at all has that path.
FileName fileAt(const fs::path& p) { return FileName(W(p.string())); }
using TestSupport::folderAt;

using TestSupport::ScopedEnv;

// GoogleTest builds a new fixture object for every test, so each test gets its own dir and no
// files carry over. The file types are registered once for the whole suite instead.
class FileSystemTest : public ::testing::Test {
protected:
    // The test for createEmptyFileIfMissing depends on this: a name ending in .xml only gets a
    // type if the standard types are registered.
    static void SetUpTestSuite() { registerStandardFileTypes(); }
    TempDir dir;
};

} // namespace

TEST_F(FileSystemTest, CopyKeepsBytesAndModeAndHonoursFailIfExists)
{
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so finding it on
    // the target shows that the mode was carried over and not left at a default.
    auto src = dir.write("a.wav", "RIFF-data");
    ::chmod(src.c_str(), 0640);
    auto dst = dir / "b.wav";

    // The third argument asks for failure if the target exists. Nothing is there yet, so the copy
    // goes through.
    ASSERT_TRUE(copyFile(fileAt(src), fileAt(dst), true));
    EXPECT_EQ(TempDir::read(dst), "RIFF-data");
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    // st_mode also holds the file type bits; the mask leaves the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src));

    // With new bytes in the source, the old text in the target proves the refused copy wrote
    // nothing, and the new text proves the later one replaced it.
    dir.write("a.wav", "new bytes");
    EXPECT_FALSE(copyFile(fileAt(src), fileAt(dst), true));
    EXPECT_EQ(TempDir::read(dst), "RIFF-data");
    EXPECT_TRUE(copyFile(fileAt(src), fileAt(dst), false));
    EXPECT_EQ(TempDir::read(dst), "new bytes");
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // A source that cannot be read must not leave an empty target behind.
    EXPECT_FALSE(copyFile(fileAt(dir / "missing"), fileAt(dir / "c"), false));
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_FALSE(copyFile(folderAt(dir.path()), fileAt(dir / "c"), false));
}

TEST_F(FileSystemTest, MoveNeverReplacesAnExistingTarget)
{
    auto a = dir.write("a.txt", "A");
    auto b = dir.write("b.txt", "B");
    // A plain POSIX rename would silently replace b.txt, so both kinds of move have to refuse a
    // taken name themselves.
    EXPECT_FALSE(moveFile(fileAt(a), fileAt(b)));
    EXPECT_FALSE(moveFileAllowCopy(fileAt(a), fileAt(b)));
    EXPECT_EQ(TempDir::read(b), "B");
    EXPECT_TRUE(moveFile(fileAt(a), fileAt(dir / "c.txt")));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(TempDir::read(dir / "c.txt"), "A");
    // On one file system the variant that may copy gives the same result as the plain move.
    EXPECT_TRUE(moveFileAllowCopy(fileAt(dir / "c.txt"), fileAt(dir / "d.txt")));
    EXPECT_EQ(TempDir::read(dir / "d.txt"), "A");
}

// A new file never opens what has the name: a file, a folder and a link
// that points elsewhere (dangling or not) each make it take the next number.
TEST_F(FileSystemTest, ANewNumberedFileNeverOpensWhatHasTheName)
{
    // The link's target lies in a second folder, so a file made through the link would show up
    // there.
    TempDir outside;
    dir.write("take.wav", "mine");
    fs::create_directory(dir / "take (2).wav");
    // Nothing exists at the target, so the link dangles. An open that creates without demanding a
    // new file would follow the link and make the file at its far end.
    fs::create_symlink(outside / "planted", dir / "take (3).wav");
    FileName made;
    // The plain name is a file, (2) is a folder and (3) is a link, so the first free name is "take
    // (4).wav". Numbering starts at 2, as the plain name counts as the first.
    ASSERT_TRUE(createNewNumberedFile(fileAt(dir / "take.wav"), made));
    EXPECT_EQ(made.fullPath(), W((dir / "take (4).wav").string()));
    EXPECT_EQ(fs::file_size(dir / "take (4).wav"), 0u);
    EXPECT_EQ(TempDir::read(dir / "take.wav"), "mine");
    EXPECT_FALSE(fs::exists(outside / "planted"));
    // A name without an extension is numbered at its end.
    ASSERT_TRUE(createNewNumberedFile(fileAt(dir / "take (4).wav"), made));
    // A number already in the name is not read or raised: "take (4)" is taken as the whole stem
    // and gets its own " (2)".
    EXPECT_EQ(made.fullPath(), W((dir / "take (4) (2).wav").string()));
    // The first call finds "plain" free and takes it without a number; the second finds it taken
    // and makes "plain (2)".
    ASSERT_TRUE(createNewNumberedFile(fileAt(dir / "plain"), made));
    ASSERT_TRUE(createNewNumberedFile(fileAt(dir / "plain"), made));
    EXPECT_EQ(made.fullPath(), W((dir / "plain (2)").string()));
    // No folder, or no file name: nothing is made.
    EXPECT_FALSE(createNewNumberedFile(fileAt(dir / "missing" / "a.wav"), made));
    // The output is emptied on failure, so the name from the call before cannot be mistaken for a
    // new file.
    EXPECT_TRUE(made.isEmpty());
    EXPECT_FALSE(createNewNumberedFile(folderAt(dir.path()), made));
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesThenUnlinks)
{
    // /dev/shm is a tmpfs of its own on most systems.
    std::error_code ec;
    // The overload with an error code reports a problem as false instead of throwing, which would
    // fail the test and not skip it.
    if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
    std::string otherTemplate = "/dev/shm/sorvane-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    if (!::mkdtemp(otherTemplate.data())) GTEST_SKIP() << "cannot write /dev/shm";
    fs::path other = otherTemplate;
    struct stat a, b;
    ::stat(dir.path().c_str(), &a);
    ::stat(other.c_str(), &b);
    // Equal device numbers mean a rename would succeed, and the path that copies and then unlinks
    // would never run.
    if (a.st_dev == b.st_dev) {
        // GTEST_SKIP returns from the test, so the folder has to be removed first; no TempDir owns
        // it.
        fs::remove_all(other);
        GTEST_SKIP() << "temporary folder and /dev/shm share a file system";
    }
    auto src = dir.write("track.mp3", std::string(100000, 'x'));
    // A rename cannot cross file systems. The plain move reports that as failure and leaves the
    // source for the next call.
    EXPECT_FALSE(moveFile(fileAt(src), fileAt(other / "track.mp3")));
    EXPECT_TRUE(moveFileAllowCopy(fileAt(src), fileAt(other / "track.mp3")));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(fs::file_size(other / "track.mp3"), 100000u);

    // An existing target on the other side is not replaced.
    auto again = dir.write("track.mp3", "other");
    EXPECT_FALSE(moveFileAllowCopy(fileAt(again), fileAt(other / "track.mp3")));
    // The source may only go once its bytes are at the target, so a refused move must keep it.
    EXPECT_TRUE(fs::exists(again));
    // The size is still that of the first file, 100,000 bytes, and not the 5 bytes of "other".
    EXPECT_EQ(fs::file_size(other / "track.mp3"), 100000u);
    fs::remove_all(other);
}

// A copy that replaces a file, and the copy a move across file systems
// makes, are on the disk before the old file or the source goes: a flush
// that fails fails them, and the old target and the source stay.
TEST_F(FileSystemTest, ACopyThatReplacesOrMovesIsFlushedBeforeTheOldFileGoes)
{
    // Only the flush is replaced here. It fails the way fsync does, with -1 and the reason in
    // errno.
    FileReplaceCalls failFlush;
    failFlush.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    auto src = dir.write("a.kxl", "new bytes");
    auto dst = dir.write("b.kxl", "old bytes");
    // The hook is given the address of a local, so it must be taken back before this function
    // returns. For that reason the check between the two calls is an EXPECT, which goes on after a
    // failure, and not an ASSERT, which would return with the hook still set.
    setFileReplaceCalls(&failFlush);
    EXPECT_FALSE(copyFile(fileAt(src), fileAt(dst), false));
    setFileReplaceCalls(nullptr);
    EXPECT_EQ(TempDir::read(dst), "old bytes");
    // Only source and target remain, so the failed copy also cleaned up whatever it had written
    // beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // The same copy works with the hook gone, which ties the failure above to the flush alone.
    EXPECT_TRUE(copyFile(fileAt(src), fileAt(dst), false));
    EXPECT_EQ(TempDir::read(dst), "new bytes");

    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
    std::string otherTemplate = "/dev/shm/sorvane-test-XXXXXX";
    if (!::mkdtemp(otherTemplate.data())) GTEST_SKIP() << "cannot write /dev/shm";
    const fs::path other = otherTemplate;
    struct stat a, b;
    ::stat(dir.path().c_str(), &a);
    ::stat(other.c_str(), &b);
    // On a shared file system the move could be a rename, which copies nothing and so would not
    // test the flush of a copy.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "temporary folder and /dev/shm share a file system";
    }
    setFileReplaceCalls(&failFlush);
    // The flush of the copy fails before the source is unlinked, so the source keeps its bytes and
    // the unfinished target is taken away.
    EXPECT_FALSE(moveFileAllowCopy(fileAt(src), fileAt(other / "a.kxl")));
    setFileReplaceCalls(nullptr);
    EXPECT_EQ(TempDir::read(src), "new bytes");
    EXPECT_FALSE(fs::exists(other / "a.kxl"));
    fs::remove_all(other);
}

TEST_F(FileSystemTest, SizesAndInformation)
{
    // sizeKiB is rounded to the nearest KiB, with halves going up: (511 + 512) / 1024 is 0 and
    // (512 + 512) / 1024 is 1, while 1535 gives 2047 / 1024 = 1 and 1536 gives 2048 / 1024 = 2.
    struct Case {
        size_t bytes;
        uint32_t kib;
    } cases[] = {{0, 0}, {511, 0}, {512, 1}, {1536, 2}, {1535, 1}, {1024 * 1024, 1024}};
    for (const Case& c : cases) {
        // The byte count is part of the name, so each case writes a file of its own.
        auto p = dir.write("f" + std::to_string(c.bytes), std::string(c.bytes, 'z'));
        FileInformation info;
        ASSERT_TRUE(getFileInformation(fileAt(p), info)) << c.bytes;
        EXPECT_EQ(info.sizeKiB, c.kib) << c.bytes;
        EXPECT_EQ(info.sizeLow, uint32_t(c.bytes));
        EXPECT_EQ(info.size, uint64_t(c.bytes));
        EXPECT_EQ(getFileSize(fileAt(p)), c.bytes);
    }
    auto p = dir.write("ro", "x");
    ::chmod(p.c_str(), 0444);
    FileInformation info;
    ASSERT_TRUE(getFileInformation(fileAt(p), info));
    // The comparison is with the whole value: a file without write permission has this attribute
    // and no other.
    EXPECT_EQ(info.attributes, uint32_t(FileInformation::ReadOnly));
    EXPECT_FALSE(info.modified.is_not_a_date_time());
    EXPECT_FALSE(info.created.is_not_a_date_time());
    // The reference time is UTC, so the modified time has to be UTC too. A local time several
    // hours ahead of UTC would exceed the bound; the hour of slack allows for small clock
    // differences.
    EXPECT_LE((info.modified - boost::posix_time::second_clock::universal_time()).hours(), 1);

    FileInformation folderInfo;
    fs::create_directory(dir / "sub");
    ASSERT_TRUE(getFileInformation(folderAt(dir / "sub"), folderInfo));
    // A folder has a size on disk of its own, but it is reported as 0.
    EXPECT_EQ(folderInfo.sizeKiB, 0u);
    EXPECT_EQ(folderInfo.attributes, 0u);
    EXPECT_FALSE(getFileInformation(fileAt(dir / "missing"), folderInfo));
    // A missing file, a folder and an empty file all give 0, so a caller that must tell them apart
    // has to ask for existence as well.
    EXPECT_EQ(getFileSize(fileAt(dir / "missing")), 0u);
    EXPECT_EQ(getFileSize(folderAt(dir / "sub")), 0u);
}

TEST_F(FileSystemTest, SizesBeyondFourGiBKeepAllTheirBits)
{
    // A sparse file: nothing written, but the file system reports its size.
    const uint64_t bytes = (uint64_t(4) << 30) + 1536;
    // The size is 4,294,967,296 + 1,536 = 4,294,968,832 bytes, just past what 32 bits can hold.
    auto p = dir.write("big.wav", "");
    // Some file systems cap the file size or refuse to extend a file this way, which says nothing
    // about the code under test.
    if (::truncate(p.c_str(), off_t(bytes)) != 0) GTEST_SKIP() << "no large sparse files here";
    EXPECT_EQ(getFileSize(fileAt(p)), bytes);
    FileInformation info;
    ASSERT_TRUE(getFileInformation(fileAt(p), info));
    // (4,294,968,832 + 512) / 1024 is 4,194,306. The sum has to be done in 64 bits; in 32 bits it
    // would wrap and give 2.
    EXPECT_EQ(info.sizeKiB, uint32_t((bytes + 512) / 1024));
    EXPECT_EQ(info.sizeLow, 1536u);   // the low 32 bits only
    EXPECT_EQ(info.size, bytes);
}

TEST_F(FileSystemTest, ExistenceOfFilesAndFolders)
{
    auto p = dir.write("x.wav", "x");
    EXPECT_TRUE(fileExists(fileAt(p)));
    EXPECT_FALSE(fileExists(fileAt(dir / "y.wav")));
    EXPECT_FALSE(fileExists(folderAt(dir.path())));   // a folder name ends with "/"
    EXPECT_FALSE(fileExists(FileName()));

    EXPECT_TRUE(directoryExists(folderAt("/")));
    EXPECT_TRUE(directoryExists(folderAt(dir.path())));
    // A file name tests the file's folder, even when the file is missing.
    EXPECT_TRUE(directoryExists(fileAt(dir / "missing.wav")));
    // The folder part is what gets tested, and "nofolder" was never made.
    EXPECT_FALSE(directoryExists(fileAt(dir / "nofolder" / "missing.wav")));
    EXPECT_FALSE(directoryExists(FileName()));
    // A file is no folder.
    EXPECT_FALSE(directoryExists(folderAt(p)));

    // Names with characters Windows forbids are ordinary here.
    auto odd = dir.write("a<b>:c\\d*.wav", "x");
    // On POSIX only "/" separates folders, so the backslash here is a character of the name and
    // the file lies directly in dir.
    EXPECT_TRUE(fileExists(fileAt(odd)));
}

TEST_F(FileSystemTest, ContainerItemsAreAnsweredByTheContainerLookup)
{
    // The container is 5,000 bytes and the item will be 42, so a size taken from the wrong one
    // shows.
    auto container = dir.write("archive.bin", std::string(5000, 'c'));
    FileName item(W(container.string()), u"<Item");
    FileName missing(W(container.string()), u"<Other");
    EXPECT_FALSE(fileExists(item));   // no container storage registered
    EXPECT_EQ(getFileSize(item), 0u);

    // The lookup decides by the item's part of the name and fills in the size only when it answers
    // true.
    setContainerItemLookup([](const FileName& name, uint64_t& size) {
        if (name.containerPart() != u"<Item") return false;
        size = 42;
        return true;
    });
    EXPECT_TRUE(fileExists(item));
    EXPECT_EQ(getFileSize(item), 42u);   // the item's size, not the container's
    EXPECT_FALSE(fileExists(missing));
    // The lookup would accept this item, but the container file is not on the disk, so the
    // lookup's answer alone is not enough.
    EXPECT_FALSE(fileExists(FileName(W((dir / "nothere.bin").string()), u"<Item")));
    // The lookup stays set beyond this test unless it is cleared, and would go on answering for
    // items in later ones.
    setContainerItemLookup(nullptr);
}

TEST_F(FileSystemTest, CreateEmptyFileNeedsAFileNameWithAType)
{
    // No type has been determined for this name, and without one the call refuses before it
    // touches the disk.
    FileName untyped = fileAt(dir / "new.dat");
    EXPECT_FALSE(createEmptyFileIfMissing(untyped));
    EXPECT_FALSE(fs::exists(dir / "new.dat"));
    EXPECT_FALSE(createEmptyFileIfMissing(folderAt(dir / "f")));

    FileName typed = fileAt(dir / "new.xml");
    // Called for its effect and not its answer: it works out the type from the extension and
    // stores it in the name, which the next line checks.
    typed.isKnownFileType();
    ASSERT_NE(typed.fileType(), nullptr);
    EXPECT_TRUE(createEmptyFileIfMissing(typed));
    EXPECT_EQ(fs::file_size(dir / "new.xml"), 0u);
    // With content in place, the second call must report success and leave the bytes alone; one
    // that truncated the file would lose "keep".
    dir.write("new.xml", "keep");
    EXPECT_TRUE(createEmptyFileIfMissing(typed));
    EXPECT_EQ(TempDir::read(dir / "new.xml"), "keep");
    // This name has a type, so the missing folder is the only cause of the failure. The call makes
    // no folders on the way.
    FileName unreachable = fileAt(dir / "no" / "such.xml");
    unreachable.isKnownFileType();
    EXPECT_FALSE(createEmptyFileIfMissing(unreachable));
}

TEST_F(FileSystemTest, FolderCreationAndRemoval)
{
    EXPECT_TRUE(createDirectory(folderAt(dir / "one")));
    EXPECT_TRUE(createDirectory(folderAt(dir / "one")));   // exists already
    EXPECT_FALSE(createDirectory(folderAt(dir / "a" / "b")));   // parent missing
    // A file name creates the file's folder.
    EXPECT_TRUE(createDirectory(fileAt(dir / "two" / "file.wav")));
    EXPECT_TRUE(fs::is_directory(dir / "two"));

    // With true, missing parents are made on the way: first a, then a/b, then a/b/c. With false,
    // as for x/y below, a missing parent makes the call fail.
    EXPECT_TRUE(createDirectoryPath(folderAt(dir / "a" / "b" / "c"), true));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_FALSE(createDirectoryPath(folderAt(dir / "x" / "y"), false));

    // The walk stops at a file in the way; folders made before it stay.
    dir.write("p/blocker", "");
    EXPECT_FALSE(createDirectoryPath(folderAt(dir / "p" / "blocker" / "q"), true));
    EXPECT_TRUE(fs::is_directory(dir / "p"));

    EXPECT_FALSE(removeDirectory(folderAt(dir / "a")));   // not empty
    EXPECT_TRUE(removeDirectory(folderAt(dir / "a" / "b" / "c")));
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c"));
    // Removing what is already gone is a failure, whereas creating a folder that exists counts as
    // success.
    EXPECT_FALSE(removeDirectory(folderAt(dir / "a" / "b" / "c")));
    EXPECT_TRUE(deleteFile(fileAt(dir / "p" / "blocker")));
    EXPECT_FALSE(deleteFile(fileAt(dir / "p" / "blocker")));
}

TEST_F(FileSystemTest, SpecialFoldersFollowTheXdgUserDirs)
{
    // The .config folder must exist under the test's own home, because the user-dirs file written
    // next is looked up there.
    fs::create_directories(dir / "home" / ".config");
    std::string home = (dir / "home").string();
    dir.write("home/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
              "XDG_DOCUMENTS_DIR=\"" + (dir / "docs").string() + "\"\n"
              "XDG_VIDEOS_DIR=\"relative/not/valid\"\n");
    // Home and configuration folder point into the temporary folder, so the results do not depend
    // on the account that runs the test.
    ScopedEnv h("HOME", home);
    ScopedEnv c("XDG_CONFIG_HOME", home + "/.config");
    ScopedEnv d("XDG_DATA_HOME", "");

    // Each expected path ends with "/", the mark of a folder name. The Music entry also shows that
    // $HOME inside the file is expanded, and the Documents entry that an absolute path is taken as
    // it is.
    struct Case {
        int32_t id;
        std::string expected;
    } cases[] = {
        {ShellFolderMusic, home + "/Tunes/"},
        {ShellFolderDocuments, (dir / "docs").string() + "/"},
        {ShellFolderVideos, home + "/Videos/"},     // invalid entry: the default
        {ShellFolderPictures, home + "/Pictures/"},  // no entry: the default
        {ShellFolderProfile, home + "/"},
        {ShellFolderAppData, home + "/.config/"},
        {ShellFolderLocalAppData, home + "/.local/share/"},
    };
    for (const Case& k : cases) {
        FileName out;
        ASSERT_TRUE(getShellFolder(k.id, out)) << k.id;
        EXPECT_EQ(toUtf8(out.fullPath()), k.expected) << k.id;
        EXPECT_EQ(out.kind(), FileName::Folder);
    }
    FileName music, profile;
    ASSERT_TRUE(getMyMusicFolder(music));
    EXPECT_EQ(toUtf8(music.fullPath()), home + "/Tunes/");
    ASSERT_TRUE(getUserProfileFolder(profile));
    EXPECT_EQ(toUtf8(profile.fullPath()), home + "/");

    // An unknown id leaves the output alone, unlike getTempFolder, which clears it first.
    FileName untouched = fileAt("/keep/me.wav");
    EXPECT_FALSE(getShellFolder(0x7777, untouched));
    EXPECT_EQ(toUtf8(untouched.fullPath()), "/keep/me.wav");

    // The common data folder is built from the install prefix with share/ added, and not from the
    // environment.
    setInstallPrefix(u"/opt/sorvane");
    FileName common;
    ASSERT_TRUE(getShellFolder(ShellFolderCommonAppData, common));
    EXPECT_EQ(toUtf8(common.fullPath()), "/opt/sorvane/share/");
    setInstallPrefix(u"");
    ASSERT_TRUE(getShellFolder(ShellFolderCommonAppData, common));
    // Only the last 7 characters, the length of "/share/", are compared, since this test does not
    // fix what comes before them.
    EXPECT_EQ(toUtf8(common.fullPath()).substr(toUtf8(common.fullPath()).size() - 7), "/share/");
}

TEST_F(FileSystemTest, TempFolderIsTheLongFormOfTmpdir)
{
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "t");
    {
        // TMPDIR names the link, and the result must name the folder behind it. The expected value
        // goes through canonical as well, because the temporary folder itself may lie below a
        // link.
        ScopedEnv t("TMPDIR", (dir / "t").string());
        FileName out = fileAt("/stale.wav");
        ASSERT_TRUE(getTempFolder(out));
        EXPECT_EQ(toUtf8(out.fullPath()), fs::canonical(dir / "real").string() + "/");

        FileName made;
        ASSERT_TRUE(createTempFile(out, u"rec-", made));
        EXPECT_TRUE(fs::is_regular_file(toUtf8(made.fullPath())));
        EXPECT_EQ(toUtf8(made.namePart()).rfind("rec-", 0), 0u);
        // Only the owner may read or write the file, since a temporary folder is often shared with
        // other users.
        EXPECT_EQ(fs::status(toUtf8(made.fullPath())).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // A prefix containing a slash would place the file outside the given folder, so it is
        // refused.
        EXPECT_FALSE(createTempFile(out, u"../escape", made));
    }
    {
        // The single component of 1,100 characters is longer than the 255 bytes common file
        // systems allow for a name, so no such folder can exist.
        ScopedEnv t("TMPDIR", "/" + std::string(1100, 'x'));
        FileName out = fileAt("/stale.wav");
        EXPECT_FALSE(getTempFolder(out));
        EXPECT_TRUE(out.isEmpty());   // cleared first
    }
}

TEST_F(FileSystemTest, SymbolicLinksStandInForShortcuts)
{
    fs::create_directory(dir / "target");
    auto file = dir.write("target/song.wav", "x");
    fs::create_directory_symlink(dir / "target", dir / "folder-link");
    fs::create_symlink(file, dir / "file-link");
    fs::create_symlink(dir / "gone", dir / "dangling");

    FileName out;
    // The output takes the path of the target, while shortcut() keeps the path of the link it was
    // reached by.
    ASSERT_TRUE(resolveShortcut(W((dir / "folder-link").string()), out, true));
    EXPECT_EQ(out.kind(), FileName::Folder);
    EXPECT_EQ(toUtf8(out.fullPath()), fs::canonical(dir / "target").string() + "/");
    ASSERT_NE(out.shortcut(), nullptr);
    EXPECT_EQ(toUtf8(out.shortcut()->fullPath()), (dir / "folder-link").string());

    ASSERT_TRUE(resolveShortcut(W((dir / "file-link").string()), out, false));
    EXPECT_EQ(out.kind(), FileName::File);
    EXPECT_EQ(toUtf8(out.fullPath()), fs::canonical(file).string());
    ASSERT_NE(out.shortcut(), nullptr);

    // A link whose target is gone has nothing to resolve to, so it fails like a path that is no
    // link.
    EXPECT_FALSE(resolveShortcut(W((dir / "dangling").string()), out, true));
    EXPECT_FALSE(resolveShortcut(W(file.string()), out, true));   // no link
}

TEST(FileUrlTest, EncodeUrlBytes)
{
    // Bytes from 0x80 up become % and two upper-case hex digits, so the two UTF-8 bytes of é turn
    // into %C3%A9. A percent sign is not escaped, so %41 passes unchanged and the encoding cannot
    // be undone without doubt.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"a b\\c", "a b/c"},   // blanks stay, backslashes become slashes
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {"", ""},
        {"%41", "%41"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        encodeUrlBytes(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    std::string url;
    EXPECT_TRUE(assignUrlText(W("Musik/Caf\xC3\xA9 1"), url));
    EXPECT_EQ(url, "Musik/Caf%C3%A9 1");
}

TEST(FileUrlTest, PathsRoundTripThroughFileUrls)
{
    // The characters #, ? and % have a meaning in a URL and would cut or alter the path if left
    // bare. The backslash must come back as a backslash, unlike in encodeUrlBytes, which turns it
    // into a slash.
    const char* paths[] = {"/home/ann/Music/caf\xC3\xA9.mp3", "/a b/c#d?e%f.wav", "/x/back\\slash",
                           "/", "/\xE6\x97\xA5\xE6\x9C\xAC/track.flac"};
    for (const char* p : paths) {
        std::string url;
        ASSERT_TRUE(fileUrlFromPath(W(p), url)) << p;
        // Two slashes introduce an empty host and the third is the path's own first slash.
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        // Where char is signed, a byte from 0x80 up is negative and would pass as less than 128
        // without the cast.
        for (char c : url) EXPECT_LT(static_cast<unsigned char>(c), 128u) << url;
        String back;
        ASSERT_TRUE(pathFromFileUrl(url, back)) << url;
        EXPECT_EQ(toUtf8(back), p);
        FileName name;
        ASSERT_TRUE(fileNameFromFileUrl(url, name));
        EXPECT_EQ(toUtf8(name.fullPath()), p);
    }
    EXPECT_EQ(makeFileUrl(W("/a b/caf\xC3\xA9")), "file:///a%20b/caf%C3%A9");

    // The old text shows that a refused path clears the output. Relative paths and text that is
    // already a URL are both refused.
    std::string url = "stale";
    EXPECT_FALSE(fileUrlFromPath(u"relative/x.wav", url));
    EXPECT_TRUE(url.empty());
    EXPECT_FALSE(fileUrlFromPath(u"file:///already/url", url));
    EXPECT_FALSE(fileUrlFromPath(u"", url));
}

// A path longer than a FileName keeps (4,095 UTF-16 units, whatever its
// bytes) has no local file.
TEST(FileUrlTest, PathsOverTheLongestFileNameGiveNone)
{
    // "/" and 200-unit folders up to the length, the rest in the name.
    const auto pathOf = [](size_t units, const std::string& unit, const std::string& unitEscaped) {
        std::string path, url = "file:///";
        // Counts UTF-16 units, not bytes; the leading slash is the first.
        size_t used = 1;
        path = "/";
        while (used < units) {
            // Slashes fall at 201, 402 and so on, which leaves 200 units between them. The second
            // condition keeps a slash from being the last unit, as that would make the path a
            // folder name.
            const bool folderEnds = (used % 201) == 0 && used + 1 < units;
            if (folderEnds) {
                path += "/";
                url += "/";
            } else {
                path += unit;
                url += unitEscaped;
            }
            ++used;
        }
        return std::make_pair(path, url);
    };
    // For 4,095 units there are 21 slashes and 4,074 letters. With é that makes 21 + 2 * 4,074 =
    // 8,169 bytes, so a limit counted in bytes would wrongly refuse a path that fits.
    struct Case {
        size_t units;
        const char* unit;
        const char* escaped;
        bool accepted;
    } cases[] = {
        {4095, "a", "a", true},
        {4096, "a", "a", false},
        // Two bytes a unit: 4,095 units are 8,000 and more bytes.
        {4095, "\xC3\xA9", "%C3%A9", true},
        {4096, "\xC3\xA9", "%C3%A9", false},
    };
    for (const Case& c : cases) {
        const auto [expected, url] = pathOf(c.units, c.unit, c.escaped);
        SCOPED_TRACE(std::to_string(c.units) + " units of " + c.escaped);
        String path;
        ASSERT_EQ(pathFromFileUrl(url, path), c.accepted);
        FileName name;
        EXPECT_EQ(fileNameFromFileUrl(url, name), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(path.size(), c.units);
        EXPECT_EQ(toUtf8(path), expected);
    }
}

TEST(FileUrlTest, OnlyLocalWellFormedFileUrlsGivePaths)
{
    // The scheme is matched in any case, and no host or localhost counts as local. A fragment is
    // dropped. Cut or malformed escapes are refused, and so are %2F, which would add a separator
    // that the URL's own structure does not show, and %00, which would end the path early in C
    // calls.
    struct Case {
        const char* url;
        const char* path;   // null: refused
    } cases[] = {
        {"file:///a/b.wav", "/a/b.wav"},
        {"FILE:///a", "/a"},
        {"file://localhost/a/b", "/a/b"},
        {"file:/a/b", "/a/b"},
        {"file:///a%20b#frag", "/a b"},
        {"file://server/share/a", nullptr},
        {"http://host/a", nullptr},
        {"file:///a%2", nullptr},
        {"file:///a%zz", nullptr},
        {"file:///a%00b", nullptr},
        {"file:///music/..%2F..%2Fetc%2Fpasswd", nullptr},
        {"file:///a%2fb", nullptr},
        {"file://localhost/C:/Music/a.mp3", "/C:/Music/a.mp3"},
        {"file:///a/%C3%A9", "/a/\xC3\xA9"},
        {"file:///a/%FF%FE.mp3", "/a/\xFF\xFE.mp3"},
        {"file:///a%", nullptr},
        {"file://", nullptr},
        {"file:relative", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        String path = u"untouched";
        bool ok = pathFromFileUrl(c.url, path);
        if (c.path) {
            EXPECT_TRUE(ok) << c.url;
            // Compared as native bytes because FF FE is not valid UTF-8; such a file name has to
            // survive the way into a String and back.
            EXPECT_EQ(pathToNative(path), c.path) << c.url;
        } else {
            EXPECT_FALSE(ok) << c.url;
            // A refused URL leaves the output as it was, whereas fileUrlFromPath empties it.
            EXPECT_EQ(path, u"untouched") << c.url;
        }
    }
}
