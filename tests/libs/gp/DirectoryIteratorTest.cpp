/*
 * Runs the directory iterator over small trees built in a temporary folder and compares what it
 * reports. Nearly all tests go through scan(), which copies each entry into a plain record with a
 * path relative to the start folder, so that expectations can be written as sets of short strings.
 * The cases cover filters, order, depth, links, special files and paths that are too long. File
 * types have to be registered before the first scan, which the fixture does once.
 */
#include "libs/gp/DirectoryIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "tests/libs/gp/GpTestSupport.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Hcy::GP;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

using TestSupport::folderAt;

struct Entry {
    std::string path;   // relative to the scanned folder; folders end with "/"
    int32_t kind;
    const FileType* type;
    std::string shortcut;
};

std::vector<Entry> scan(const TempDir& dir, const FileType* filter, uint32_t options,
                        const fs::path& start = {})
{
    // Without a start folder the whole temporary folder is scanned.
    fs::path root = start.empty() ? dir.path() : start;
    DirectoryIterator it(filter, folderAt(root), options);
    std::vector<Entry> out;
    FileName name;
    const std::string prefix = root.string() + "/";
    while (it.next(name)) {
        std::string path = toUtf8(name.fullPath());
        // Only paths below the start folder are shortened. A resolved link may report a target
        // elsewhere, and that one keeps its full path.
        if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
        // Everything is copied out, since the next call fills the same `name` again.
        out.push_back({path, name.kind(), name.fileType(),
                       name.shortcut() ? toUtf8(name.shortcut()->fullPath()) : std::string()});
        if (out.size() > 100000) break;   // a runaway scan fails the test instead of hanging
    }
    it.close();
    return out;
}

std::set<std::string> paths(const std::vector<Entry>& entries)
{
    // A set drops order and duplicates, so tests that care about either look at the vector as
    // well.
    std::set<std::string> s;
    for (const auto& e : entries) s.insert(e.path);
    return s;
}

class DirectoryIteratorTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any test asks FileType::byIndex for a filter.
    static void SetUpTestSuite() { registerStandardFileTypes(); }
    FileType* type(uint32_t index) { return FileType::byIndex(index); }
    TempDir dir;
};

} // namespace

TEST_F(DirectoryIteratorTest, FlatScanReportsDotFilesAndFoldersWithoutEnteringThem)
{
    dir.write(".profile", "x");
    dir.write(".hidden", "x");
    dir.write("song.WAV", "x");
    dir.write("sub/inner.wav", "x");
    auto entries = scan(dir, nullptr, 0);
    // "sub/" is reported but "sub/inner.wav" is not, because the scan was not asked to recurse.
    EXPECT_EQ(paths(entries), (std::set<std::string>{".profile", ".hidden", "song.WAV", "sub/"}));
    for (const auto& e : entries) {
        if (e.path == "sub/") {
            EXPECT_EQ(e.kind, FileName::Folder);
            EXPECT_EQ(e.type, type(FileType::Directory));
        } else {
            EXPECT_EQ(e.kind, FileName::File) << e.path;
        }
        if (e.path == "song.WAV") {
            // The name ends in ".WAV", so this also shows that the extension is matched without
            // regard to case.
            EXPECT_EQ(e.type, type(FileType::Wav));
        }
    }
    // The Unknown filter given explicitly is the same as none.
    EXPECT_EQ(paths(scan(dir, type(FileType::Unknown), 0)), paths(entries));
}

TEST_F(DirectoryIteratorTest, RecursionIsDepthFirstWithEachFolderBeforeItsContents)
{
    for (const char* p : {"a/1.wav", "a/b/2.wav", "a/b/c/3.wav", "d/4.wav", "5.wav", "e/f/6.xml"})
        dir.write(p, "x");
    fs::create_directory(dir / "empty");
    auto entries = scan(dir, nullptr, DirectoryIterator::Recursive);
    EXPECT_EQ(paths(entries),
              (std::set<std::string>{"a/", "a/1.wav", "a/b/", "a/b/2.wav", "a/b/c/", "a/b/c/3.wav", "d/",
                                     "d/4.wav", "5.wav", "e/", "e/f/", "e/f/6.xml", "empty/"}));
    // Every folder comes first and its whole contents follow it at once.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != FileName::Folder) continue;
        const std::string& folder = entries[i].path;
        // After the loop below, j is the first entry outside the run that starts with this
        // folder's path. The trailing "/" keeps "a/" from matching a neighbour such as "ab/".
        size_t j = i + 1;
        while (j < entries.size() && entries[j].path.rfind(folder, 0) == 0) ++j;
        // No entry of the folder may turn up after that run, and the loop after this one checks
        // that none came before the folder itself. Together they prove the order without fixing
        // the order of siblings, which the file system decides.
        for (size_t k = j; k < entries.size(); ++k)
            EXPECT_NE(entries[k].path.rfind(folder, 0), 0u) << entries[k].path << " after leaving " << folder;
        for (size_t k = 0; k < i; ++k)
            EXPECT_NE(entries[k].path.rfind(folder, 0), 0u) << entries[k].path << " before " << folder;
    }
}

TEST_F(DirectoryIteratorTest, FiltersSelectFoldersOrOneType)
{
    for (const char* p : {"a.wav", "b.WAV", "c.mp3", "d.aiff", "noext", "x/y.wav", "x/z/"}) {
        // A trailing slash in the list asks for an empty folder; the other names become files.
        if (std::string(p).back() == '/') fs::create_directories(dir / p);
        else dir.write(p, "x");
    }
    // The filter decides what is reported, not where the scan goes: a recursive scan for Wav finds
    // "x/y.wav" though "x/" itself is not in the result.
    struct Case {
        uint32_t typeIndex;
        uint32_t options;
        std::set<std::string> expected;
    } cases[] = {
        {FileType::Directory, 0, {"x/"}},
        {FileType::Directory, DirectoryIterator::Recursive, {"x/", "x/z/"}},
        {FileType::Wav, 0, {"a.wav", "b.WAV"}},
        {FileType::Wav, DirectoryIterator::Recursive, {"a.wav", "b.WAV", "x/y.wav"}},
        {FileType::Aiff, 0, {"d.aiff"}},
        {FileType::Unknown, 0, {"a.wav", "b.WAV", "c.mp3", "d.aiff", "noext", "x/"}},
    };
    for (const Case& c : cases) {
        auto entries = scan(dir, type(c.typeIndex), c.options);
        EXPECT_EQ(paths(entries), c.expected) << c.typeIndex << "/" << c.options;
        // The set comparison above would hide an entry reported twice; the count does not.
        EXPECT_EQ(entries.size(), c.expected.size());
    }
}

TEST_F(DirectoryIteratorTest, DeepTreesStopDescendingAtTheLimit)
{
    // 120 nested folders, a file in each: the scan reports the folders of the
    // first 100 levels, reads 100 levels and goes no deeper.
    fs::path p = dir.path();
    for (int i = 1; i <= 120; ++i) {
        p /= "d";
        fs::create_directory(p);
        std::ofstream(p / "f.txt") << "x";
    }
    DirectoryIterator it(nullptr, folderAt(dir.path()), DirectoryIterator::Recursive);
    FileName name;
    size_t folders = 0, files = 0;
    int32_t deepest = 0;
    while (it.next(name)) {
        (name.kind() == FileName::Folder ? folders : files)++;
        // depth() is read after each entry, while the iterator still stands at the level that gave
        // it.
        deepest = std::max(deepest, it.depth());
        // Stops the test if the limit fails to hold and the scan does not end.
        ASSERT_LT(folders + files, 1000u);
    }
    EXPECT_EQ(folders, 100u);
    // The start folder holds no file of its own. The 100 levels read are that folder and 99 nested
    // ones, which gives 100 folders but only 99 files.
    EXPECT_EQ(files, 99u);
    EXPECT_EQ(deepest, DirectoryIterator::MaxDepth - 1);
}

TEST_F(DirectoryIteratorTest, LinkedFoldersAreFollowedButLoopsAreNot)
{
    dir.write("music/a.wav", "x");
    dir.write("other/b.wav", "x");
    fs::create_directory_symlink(dir / "other", dir / "music" / "to-other");
    fs::create_directory_symlink(dir / "music", dir / "music" / "loop");    // points at its own parent
    fs::create_directory_symlink(dir / "music", dir / "other" / "up");       // back to the start
    fs::create_symlink(dir / "gone", dir / "music" / "dangling");
    fs::create_symlink(dir / "other" / "b.wav", dir / "music" / "b-link.wav");

    // The scan starts in "music". "to-other" leads to a folder not being read at that moment and
    // is entered; "loop" and "to-other/up" both lead back to "music" and are only reported. The
    // dangling link is left out.
    auto entries = scan(dir, nullptr, DirectoryIterator::Recursive, dir / "music");
    EXPECT_EQ(paths(entries), (std::set<std::string>{"a.wav", "to-other/", "to-other/b.wav", "to-other/up/",
                                                     "loop/", "b-link.wav"}))
        << "links back into the folders being read are reported but not entered";
    for (const auto& e : entries) {
        if (e.path == "b-link.wav") {
            // Without ResolveShortcuts the link keeps its own name and takes its kind from the
            // target.
            EXPECT_EQ(e.kind, FileName::File);
        }
    }
}

TEST_F(DirectoryIteratorTest, ResolvedLinksReportTheirTargetsWithTheLinkAsShortcut)
{
    dir.write("lib/target/t.wav", "x");
    dir.write("lib/song.wav", "x");
    fs::create_directory(dir / "scan");
    fs::create_directory_symlink(dir / "lib" / "target", dir / "scan" / "folder-link");
    fs::create_symlink(dir / "lib" / "song.wav", dir / "scan" / "song-link");
    fs::create_symlink(dir / "lib" / "missing.wav", dir / "scan" / "dangling");
    const uint32_t options =
        DirectoryIterator::Recursive | DirectoryIterator::ResolveShortcuts | DirectoryIterator::NoUserInterface;

    auto entries = scan(dir, nullptr, options, dir / "scan");
    std::map<std::string, Entry> byPath;
    // Keyed by path, because the order of the two links in the folder is not fixed.
    for (const auto& e : entries) byPath[e.path] = e;
    // Resolved with canonical because the temporary folder may itself lie behind a link, and the
    // iterator reports the final target.
    const std::string target = fs::canonical(dir / "lib" / "target").string() + "/";
    const std::string song = fs::canonical(dir / "lib" / "song.wav").string();
    ASSERT_EQ(byPath.size(), 2u) << "the target folder is not entered, the dangling link is skipped";
    // Asserted first, since operator[] on a missing key would quietly add an empty entry.
    ASSERT_TRUE(byPath.count(target));
    EXPECT_EQ(byPath[target].kind, FileName::Folder);
    EXPECT_EQ(byPath[target].shortcut, (dir / "scan" / "folder-link").string());
    ASSERT_TRUE(byPath.count(song));
    EXPECT_EQ(byPath[song].type, type(FileType::Wav));
    EXPECT_EQ(byPath[song].shortcut, (dir / "scan" / "song-link").string());

    // The filter applies to what a link leads to: "folder-link" counts as a folder, so exactly one
    // entry remains, and nothing here is Xml.
    EXPECT_EQ(scan(dir, type(FileType::Directory), options, dir / "scan").size(), 1u);
    EXPECT_EQ(scan(dir, type(FileType::Xml), options, dir / "scan").size(), 0u);
}

TEST_F(DirectoryIteratorTest, MissingFoldersAndClosedIteratorsGiveNothing)
{
    EXPECT_TRUE(scan(dir, nullptr, 1, dir / "missing").empty());
    dir.write("a.wav", "x");
    dir.write("b.wav", "x");
    DirectoryIterator it(nullptr, folderAt(dir.path()), 0);
    FileName name;
    ASSERT_TRUE(it.next(name));
    it.close();
    // Two files exist and one was read, so the end comes from close() and not from an exhausted
    // folder.
    EXPECT_FALSE(it.next(name));
    // A file name scans the file's folder.
    DirectoryIterator fromFile(nullptr, FileName(W((dir / "a.wav").string())), 0);
    size_t n = 0;
    while (fromFile.next(name)) ++n;
    // Both files are counted, the one that was named and its neighbour.
    EXPECT_EQ(n, 2u);
}

TEST_F(DirectoryIteratorTest, OnlyRegularFilesAreReportedAsFiles)
{
    // A named pipe, a socket and a link to a device sit beside a real file:
    // opening any of them as a file would block or read endless data.
    dir.write("scan/song.wav", "x");
    // The special files also end in ".wav", so a check of the extension alone would let them
    // through the Wav filter used below.
    ASSERT_EQ(::mkfifo((dir / "scan" / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink(dir / "scan" / "pipe.wav", dir / "scan" / "pipe-link.wav");
    fs::create_symlink("/dev/null", dir / "scan" / "null.wav");
    const std::string socketPath = (dir / "scan" / "s.wav").string();
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, and a long temporary path would overrun it in the copy
    // below. Being strictly shorter also leaves the closing zero that address{} put there.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Run with links left alone and with links resolved, because the pipe and the device are also
    // reached through links.
    for (uint32_t options : {0u, uint32_t(DirectoryIterator::ResolveShortcuts | DirectoryIterator::NoUserInterface)}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(paths(scan(dir, nullptr, options, dir / "scan")), std::set<std::string>{"song.wav"});
        EXPECT_EQ(paths(scan(dir, type(FileType::Wav), options, dir / "scan")), std::set<std::string>{"song.wav"});
    }
    ::close(sock);
}

namespace {

// `levels` nested folders, each named `component`, below `root`, with a file
// "f.wav" in the deepest. Made and removed relative to each folder: the
// whole path is longer than the system accepts, so path-based calls fail.
class DeepTree {
public:
    DeepTree(const fs::path& root, const std::string& component, int levels) : m_component(component)
    {
        // Kept open for the object's whole life, as the destructor needs it to reach the tree
        // again. The loop works on a duplicate, which it may close.
        m_root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int fd = ::dup(m_root);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, component.c_str(), 0700);
            // Each step passes a single name relative to the open parent, so the system never sees
            // the full length. The parent is closed right after, which leaves one descriptor of
            // the chain open at a time.
            int child = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = child;
        }
        // A failed step leaves fd negative and ends the loop, so the result shows here and the
        // test can check complete().
        m_complete = fd >= 0;
        if (fd >= 0) {
            int file = ::openat(fd, "f.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            m_complete = file >= 0;
            ::close(file);
            ::close(fd);
        }
    }
    // Runs before the fixture's TempDir is destroyed, because the tree is a local of the test
    // body; by then only short paths are left to delete.
    ~DeepTree()
    {
        remove(m_root, m_component.c_str());
        ::close(m_root);
    }
    bool complete() const { return m_complete; }

private:
    static void remove(int parentFd, const char* name)
    {
        // This fails for anything but a real folder. O_NOFOLLOW makes it fail for a link too, so
        // the link itself is unlinked and its target is not emptied.
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ::unlinkat(parentFd, name, 0);
            return;
        }
        DIR* d = ::fdopendir(fd);
        // The names are gathered before anything is deleted, because a dirent is only good until
        // the next readdir and deleting entries during the listing could upset it.
        std::vector<std::string> children;
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") children.push_back(e->d_name);
        // dirfd(d) stays valid during the recursion, at the cost of one open descriptor per level.
        // closedir then closes it, since fdopendir took over fd.
        for (const auto& c : children) remove(::dirfd(d), c.c_str());
        ::closedir(d);
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
    }

    std::string m_component;
    int m_root = -1;
    bool m_complete = false;
};

} // namespace

TEST_F(DirectoryIteratorTest, EntriesBeyondTheLongestPathAreSkippedWithAWarning)
{
    // 200-byte folder names, 22 deep: everything below the 20th level or so
    // has a path longer than 4095 bytes.
    DeepTree tree(dir.path(), std::string(200, 'd'), 22);
    ASSERT_TRUE(tree.complete());
    dir.write("near.wav", "x");

    // Set up before the iterator, so that a warning from any point of the scan is caught.
    TestSupport::LibraryLogCapture capture;
    DirectoryIterator it(nullptr, folderAt(dir.path()), DirectoryIterator::Recursive);
    FileName name;
    size_t entries = 0, longest = 0;
    bool sawNear = false;
    while (it.next(name)) {
        ASSERT_FALSE(name.isEmpty()) << "an entry came back without a name";
        const std::string path = toUtf8(name.fullPath());
        longest = std::max(longest, path.size());
        // The short name lies beside the deep branch and must be found whichever of the two is
        // read first; a scan that gave up at the limit could miss it.
        sawNear = sawNear || path == (dir / "near.wav").string();
        ASSERT_LT(++entries, 100u);
    }
    EXPECT_TRUE(sawNear);
    EXPECT_LE(longest, 4095u);
    // 19 levels come to 3819 bytes plus the start folder, so 19 folders and near.wav already make
    // 20 unless the temporary path is very long.
    EXPECT_GE(entries, 20u);
    EXPECT_TRUE(capture.contains("longer than the system accepts")) << capture.text();
}
