// Files replaced through temporaries beside them, on real files.
#include "libs/gp/PosixIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include <sys/file.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"

using namespace Hcy::GP;
namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

std::set<std::string> folderContents(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A writer in the middle of its save: the temporary held locked.
class LiveWriter {
public:
    explicit LiveWriter(const fs::path& file)
    {
        m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LiveWriter() { finish(); }
    bool ok() const { return m_fd >= 0; }
    void finish()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

// Only temporaries our writer made for that very file, and only those no
// live writer holds, are removed; every other file stays.
TEST(StaleTemporaries, OnlyOurOwnUnheldTemporariesOfThatFileGo)
{
    TempDir dir;
    const fs::path target = dir / "settings.xml";
    dir.write("settings.xml", "current");
    const std::set<std::string> stale = {"settings.xml.tmp-a1B2c3", "settings.xml.tmp-ZZZZZZ",
                                         "settings.xml.tmp-000000"};
    for (const auto& name : stale) dir.write(name, "every setting, the password too");
    const std::set<std::string> kept = {
        "settings.xml",
        "settings.xml.tmp-Held01",     // a live writer holds it
        "settings.xml.tmp-abcde",      // five characters: not made by mkstemp
        "settings.xml.tmp-abcdefg",    // seven
        "settings.xml.tmp-ab.def",     // not a letter or digit
        "settings.xml.tmp-",
        "settings.xml.bak",
        "settings.xmlx.tmp-abcdef",    // another file's temporary
        "other.xml.tmp-abcdef",
        "xsettings.xml.tmp-abcdef",
        "settings.xml.tmp-Link01",     // a link, even to a temporary
        "settings.xml.tmp-Dir001",     // a folder
    };
    for (const auto& name : kept) {
        if (name == "settings.xml.tmp-Link01" || name == "settings.xml.tmp-Dir001" || name == "settings.xml")
            continue;
        dir.write(name, "x");
    }
    dir.write("elsewhere/settings.xml.tmp-q1w2e3", "x");
    fs::create_symlink(dir / "elsewhere" / "settings.xml.tmp-q1w2e3", dir / "settings.xml.tmp-Link01");
    fs::create_directory(dir / "settings.xml.tmp-Dir001");
    LiveWriter writer(dir / "settings.xml.tmp-Held01");
    ASSERT_TRUE(writer.ok());

    EXPECT_EQ(removeStaleTemporaries(target.string()), stale.size());
    std::set<std::string> expected = kept;
    expected.insert("elsewhere");
    EXPECT_EQ(folderContents(dir.path()), expected);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "settings.xml.tmp-q1w2e3"));

    // Once its writer is gone, the held one is stale too.
    writer.finish();
    EXPECT_EQ(removeStaleTemporaries(target.string()), 1u);
    EXPECT_FALSE(fs::exists(dir / "settings.xml.tmp-Held01"));
    EXPECT_EQ(removeStaleTemporaries((dir / "missing-folder" / "x").string()), 0u);
}

TEST(StaleTemporaries, OurTemporaryIsLockedUntilClosedAndPrivate)
{
    TempDir dir;
    const std::string target = (dir / "values.hcyreg").string();
    std::string temp;
    const int fd = createLockedTemporary(target, temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(temp.rfind(target + ".tmp-", 0), 0u);
    EXPECT_EQ(temp.size(), target.size() + 11);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(removeStaleTemporaries(target), 0u) << "a live writer's temporary is kept";
    EXPECT_TRUE(fs::exists(temp));
    ::close(fd);
    EXPECT_EQ(removeStaleTemporaries(target), 1u);
    EXPECT_FALSE(fs::exists(temp));
}

TEST(StaleTemporaries, ReplacingAFileClearsStaleTemporariesAndKeepsTheOldFileOnFailure)
{
    TempDir dir;
    const fs::path target = dir / "values.hcyreg";
    dir.write("values.hcyreg", "old");
    dir.write("values.hcyreg.tmp-Stale1", "killed mid-save");
    ASSERT_TRUE(replaceFileContents(target.string(), "new", 0640));
    EXPECT_EQ(TempDir::read(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(folderContents(dir.path()), std::set<std::string>{"values.hcyreg"});

    // A target that cannot be replaced (a folder) stays, with no temporary.
    fs::create_directory(dir / "folder");
    dir.write("folder/inside", "x");
    EXPECT_FALSE(replaceFileContents((dir / "folder").string(), "new", 0600));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(folderContents(dir.path()), (std::set<std::string>{"values.hcyreg", "folder"}));
}

namespace {

// A writer that went wrong in each way a save can: the old file stays, no
// temporary is left, and the failed step is named.
TEST(StaleTemporaries, ReplacingThroughAWriterKeepsTheOldFileWhenTheWriterFails)
{
    struct Case {
        const char* what;
        std::function<bool(const std::string& temporary)> write;
    };
    const Case cases[] = {
        {"the writer says it failed", [](const std::string&) { return false; }},
        {"the writer wrote nothing", [](const std::string&) { return true; }},
        {"the writer threw",
         [](const std::string&) -> bool { throw std::runtime_error("disk gone"); }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "settings.xml";
        dir.write("settings.xml", "old");
        const char* failedStep = nullptr;
        bool folderSynced = false;
        EXPECT_FALSE(replaceFileThrough(target.string(), 0600, c.write, failedStep, folderSynced)) << c.what;
        ASSERT_NE(failedStep, nullptr) << c.what;
        EXPECT_STREQ(failedStep, "write") << c.what;
        EXPECT_NE(errno, 0) << c.what;
        EXPECT_EQ(TempDir::read(target), "old") << c.what;
        EXPECT_EQ(folderContents(dir.path()), std::set<std::string>{"settings.xml"}) << c.what;
    }

    // A writer through a handle of its own replaces the file, with the mode
    // asked for and the folder flushed.
    TempDir dir;
    const fs::path target = dir / "settings.xml";
    dir.write("settings.xml", "old");
    const char* failedStep = nullptr;
    bool folderSynced = false;
    ASSERT_TRUE(replaceFileThrough(
        target.string(), 0640,
        [](const std::string& temporary) { return bool(std::ofstream(temporary, std::ios::binary) << "new"); },
        failedStep, folderSynced));
    EXPECT_TRUE(folderSynced);
    EXPECT_EQ(TempDir::read(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(folderContents(dir.path()), std::set<std::string>{"settings.xml"});
}

} // namespace

namespace {

int failWithEio(const char*, const char*)
{
    errno = EIO;
    return -1;
}
int failPathWithEio(const char*)
{
    errno = EIO;
    return -1;
}
int failFdWithEio(int)
{
    errno = EIO;
    return -1;
}

// A rename, flush or remove that fails (as the tests' seam makes them, root
// being refused nothing): the old file stays; a temporary that could not be
// removed is unlocked and goes with the next save's clean-up.
TEST(StaleTemporaries, AFailingRenameOrFlushKeepsTheOldFileAndTheNextSaveClearsWhatWasLeft)
{
    FileReplaceCalls failRename, failFlush, failRenameAndRemove;
    failRename.rename = failWithEio;
    failFlush.fsync = failFdWithEio;
    failRenameAndRemove.rename = failWithEio;
    failRenameAndRemove.unlink = failPathWithEio;
    const struct {
        const FileReplaceCalls* calls;
        const char* step;
        size_t left;
    } cases[] = {{&failRename, "rename", 0}, {&failFlush, "flush", 0}, {&failRenameAndRemove, "rename", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir dir;
        const fs::path target = dir / "collection.xml";
        dir.write("collection.xml", "old");
        const char* failedStep = nullptr;
        bool folderSynced = false;
        setFileReplaceCalls(c.calls);
        EXPECT_FALSE(replaceFileThrough(
            target.string(), 0600,
            [](const std::string& temporary) { return bool(std::ofstream(temporary, std::ios::binary) << "new"); },
            failedStep, folderSynced));
        setFileReplaceCalls(nullptr);
        ASSERT_NE(failedStep, nullptr);
        EXPECT_STREQ(failedStep, c.step);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(TempDir::read(target), "old");
        EXPECT_EQ(folderContents(dir.path()).size(), 1 + c.left);
        EXPECT_EQ(removeStaleTemporaries(target.string()), c.left);
        EXPECT_TRUE(replaceFileContents(target.string(), "new", 0600));
        EXPECT_EQ(folderContents(dir.path()), std::set<std::string>{"collection.xml"});
        EXPECT_EQ(TempDir::read(target), "new");
    }
}

} // namespace

// A file made new is written whole and put in place only while nothing has
// its name: an existing file, and a link to elsewhere, stay as they are.
TEST(StaleTemporaries, AFileMadeNewNeverReplacesWhatHasTheName)
{
    TempDir dir;
    TempDir outside;
    const fs::path target = dir / "id";
    ASSERT_TRUE(createFileContents(target.string(), "first", 0644));
    EXPECT_EQ(TempDir::read(target), "first");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
    errno = 0;
    EXPECT_FALSE(createFileContents(target.string(), "second", 0644));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(TempDir::read(target), "first");
    fs::create_symlink(outside / "planted", dir / "link");
    EXPECT_FALSE(createFileContents((dir / "link").string(), "x", 0644));
    EXPECT_FALSE(fs::exists(outside / "planted"));
    EXPECT_EQ(folderContents(dir.path()), (std::set<std::string>{"id", "link"}));
}
