// File names are bytes on Linux and need not be valid UTF-8: every such name
// must survive the trip into our wide paths and back to the system.
#include <gtest/gtest.h>
#include "tests/support/ScopedEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/String.h"
#include "libs/gp/SystemInfo.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;
using TestSupport::TempDir;

namespace {

// ---- the conversion pair -------------------------------------------------------

TEST(NativePathTest, DecodesIllFormedBytesAsEscapesAndBack)
{
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"plain/ascii.wav", u"plain/ascii.wav"},
        {"caf\xC3\xA9", u"caf\u00E9"},                                   // valid 2-byte
        {"\xE6\x97\xA5", u"\u65E5"},                                      // valid 3-byte
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                              // valid 4-byte: a pair
        {"caf\xE9.wav", u"caf\xDCE9.wav"},                                // Latin-1
        {"\x80\xFF", u"\xDC80\xDCFF"},                                    // stray bytes
        {"\xE2\x82" "A", u"\xDCE2\xDC82" "A"},                            // cut sequence, then ASCII
        {"\xE2\x82", u"\xDCE2\xDC82"},                                    // cut at the end
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                                    // overlong
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},                          // an encoded surrogate
        {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},                          // even of an escape
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},                // beyond U+10FFFF
        {"\xC3\xA9\xE9\xC3\xA9", u"\u00E9\xDCE9\u00E9"},                  // mixed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const String wide = pathFromNative(c.bytes);
        EXPECT_EQ(std::u16string(wide), c.wide);
        EXPECT_EQ(pathToNative(wide), c.bytes);
        EXPECT_EQ(std::u16string(pathFromNative(c.bytes.c_str())), c.wide);
        String appended(u"/x/");
        appendPathFromNative(appended, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(std::u16string(appended), u"/x/" + c.wide);
    }
    EXPECT_TRUE(pathFromNative(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(pathFromNative(nullptr, 5).empty());
}

TEST(NativePathTest, WritesOtherLoneSurrogatesAsReplacement)
{
    struct Case {
        std::u16string wide;
        std::string bytes;
    };
    const Case cases[] = {
        {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},   // lone high
        {u"\xDBFF", "\xEF\xBF\xBD"},             // lone high at the end
        {u"\xDC41", "\xEF\xBF\xBD"},             // low, below the escape range
        {u"\xDC7F", "\xEF\xBF\xBD"},
        {u"\xDD00", "\xEF\xBF\xBD"},             // low, above the escape range
        {u"\xDFFF", "\xEF\xBF\xBD"},
        {u"\xDC80", "\x80"},                     // the escape range's ends
        {u"\xDCFF", "\xFF"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},   // a valid pair
        {u"\xD83D\xDCE9", "\xF0\x9F\x93\xA9"},   // a pair whose low half looks like an escape
        {std::u16string(u"ab\0cd", 5), "ab"},    // stops at a zero, like toUtf8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.wide.begin(), c.wide.end())));
        EXPECT_EQ(pathToNative(String(c.wide)), c.bytes);
    }
}

TEST(NativePathTest, TextConversionsStillReplaceBadBytes)
{
    // Only paths are lossless; text keeps its replacement characters.
    EXPECT_EQ(std::u16string(W("caf\xE9")), u"caf\uFFFD");
    EXPECT_EQ(toUtf8(String(u"caf\xDCE9")), "caf\xEF\xBF\xBD");
    EXPECT_EQ(std::u16string(toWideString(NarrowStringRef("caf\xE9"))), u"caf\uFFFD");
}

TEST(NativePathTest, AnyByteStringRoundTripsAndValidUtf8DecodesAsText)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> length(0, 48);
    // Bytes weighted towards the interesting ranges: ASCII, continuation
    // bytes and lead bytes, so that many strings hold valid sequences too.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> ascii(1, 0x7F), cont(0x80, 0xBF), lead(0xC0, 0xFF);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) {
            switch (pick(rng)) {
            case 0: bytes.push_back(char(ascii(rng))); break;
            case 1: case 2: bytes.push_back(char(cont(rng))); break;
            default: bytes.push_back(char(lead(rng))); break;
            }
        }
        const String wide = pathFromNative(bytes);
        ASSERT_EQ(pathToNative(wide), bytes) << ::testing::PrintToString(bytes);
        // Valid UTF-8 is exactly what the text conversions make of it.
        if (toUtf8(W(bytes)) == bytes) {
            ++valid;
            ASSERT_EQ(std::u16string(wide), std::u16string(W(bytes))) << ::testing::PrintToString(bytes);
        }
    }
    EXPECT_GT(valid, 100);   // the property above was really exercised

    // Random text: toUtf8 and pathToNative agree on every valid string.
    std::uniform_int_distribution<uint32_t> codePoint(1, 0x10FFFF);
    for (int round = 0; round < 5000; ++round) {
        String text;
        for (int i = 0; i < 8; ++i) {
            uint32_t cp = codePoint(rng);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                text.push_back(char16_t(0xD800 + (cp >> 10)));
                text.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
            } else {
                text.push_back(char16_t(cp));
            }
        }
        const std::string utf8 = toUtf8(text);
        ASSERT_EQ(pathToNative(text), utf8);
        ASSERT_EQ(std::u16string(pathFromNative(utf8)), std::u16string(text));
    }
}

// ---- real files with such names ------------------------------------------------

const std::string kLatin1Name = "caf\xE9 d\xE9j\xE0.wav";
const std::string kLatin1Folder = "m\xFCsik";

std::set<std::string> rawNames(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
    return names;
}

void writeRaw(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

FileName folderName(const std::string& nativePath)
{
    FileName f;
    f.setDirectory(pathFromNative(nativePath), true);
    return f;
}

FileName fileName(const std::string& nativePath)
{
    FileName f;
    f.assign(pathFromNative(nativePath));
    return f;
}

std::vector<FileName> scanAll(const FileName& folder, uint32_t options)
{
    std::vector<FileName> found;
    DirectoryIterator it(nullptr, folder, options);
    FileName name;
    while (it.next(name) && found.size() < 1000) found.push_back(name);
    return found;
}

TEST(NativePathFileTest, ScannedNonUtf8NameIsFoundOpenedCopiedAndMoved)
{
    TempDir dir;
    const std::string root = dir.str();
    const std::string content = "RIFF....fixture bytes";
    writeRaw(root + "/" + kLatin1Name, content);

    // The scan reports the name, and the name it reports leads back to the file.
    const std::vector<FileName> found = scanAll(folderName(root), 0);
    ASSERT_EQ(found.size(), 1u);
    const FileName& reported = found[0];
    EXPECT_EQ(reported.kind(), FileName::File);
    EXPECT_EQ(pathToNative(reported.fullPath()), root + "/" + kLatin1Name);
    EXPECT_TRUE(fileExists(reported));
    EXPECT_EQ(getFileSize(reported), content.size());

    FileStorage storage;
    ASSERT_TRUE(storage.open(reported, StorageModeRead));
    std::string read(content.size(), '\0');
    EXPECT_EQ(storage.read(read.data(), uint32_t(read.size())), content.size());
    EXPECT_EQ(read, content);
    storage.close();

    // Copy and move keep the exact bytes of the name.
    const std::string other = root + "/out";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    FileName copy = fileName(other + "/" + kLatin1Name);
    ASSERT_TRUE(copyFile(reported, copy, true));
    EXPECT_EQ(rawNames(other), std::set<std::string>{kLatin1Name});
    EXPECT_EQ(TempDir::read(other + "/" + kLatin1Name), content);
    // Replacing goes through a temporary beside the target: still one name.
    ASSERT_TRUE(copyFile(reported, copy, false));
    EXPECT_EQ(rawNames(other), std::set<std::string>{kLatin1Name});

    const std::string movedName = "\xFF\xFEmoved\x80.wav";
    ASSERT_TRUE(moveFile(reported, fileName(root + "/" + movedName)));
    EXPECT_EQ(rawNames(root), (std::set<std::string>{movedName, "out"}));
    EXPECT_FALSE(fileExists(reported));

    ASSERT_TRUE(moveFileAllowCopy(copy, fileName(other + "/b\xE4" "ck.wav")));
    EXPECT_EQ(rawNames(other), std::set<std::string>{"b\xE4" "ck.wav"});
    EXPECT_TRUE(deleteFile(fileName(other + "/b\xE4" "ck.wav")));
    EXPECT_TRUE(rawNames(other).empty());
}

TEST(NativePathFileTest, FolderWithNonUtf8NameIsScannedInto)
{
    TempDir dir;
    const std::string root = dir.str();
    const std::string folder = root + "/" + kLatin1Folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeRaw(folder + "/" + kLatin1Name, "x");

    // Recursively from above: the folder and the file inside are reported.
    std::set<std::string> reported;
    for (const FileName& f : scanAll(folderName(root), DirectoryIterator::Recursive))
        reported.insert(pathToNative(f.fullPath()));
    EXPECT_EQ(reported, (std::set<std::string>{folder + "/", folder + "/" + kLatin1Name}));

    // Starting in the folder itself, reached by the name the scan gave.
    const FileName inner = folderName(folder);
    EXPECT_TRUE(directoryExists(inner));
    const std::vector<FileName> found = scanAll(inner, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(fileExists(found[0]));

    // Folders are made and removed under such names too.
    const FileName made = folderName(folder + "/sub\xA0" "dir");
    ASSERT_TRUE(createDirectoryPath(made, true));
    EXPECT_EQ(rawNames(folder), (std::set<std::string>{kLatin1Name, "sub\xA0" "dir"}));
    EXPECT_TRUE(removeDirectory(made));
}

TEST(NativePathFileTest, FileUrlsCarryTheNameBytes)
{
    const String path = pathFromNative("/music/caf\xE9.wav");
    std::string url;
    ASSERT_TRUE(fileUrlFromPath(path, url));
    EXPECT_EQ(url, "file:///music/caf%E9.wav");
    String back;
    ASSERT_TRUE(pathFromFileUrl(url, back));
    EXPECT_EQ(std::u16string(back), std::u16string(path));
    // A valid UTF-8 name keeps its usual URL.
    ASSERT_TRUE(fileUrlFromPath(W("/music/caf\xC3\xA9.wav"), url));
    EXPECT_EQ(url, "file:///music/caf%C3%A9.wav");
}

TEST(NativePathFileTest, TempFilesAndLinksInNonUtf8Folders)
{
    TempDir dir;
    const std::string folder = dir.str() + "/" + kLatin1Folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    FileName temp;
    ASSERT_TRUE(createTempFile(folderName(folder), pathFromNative("t\xE9mp"), temp));
    EXPECT_TRUE(fileExists(temp));
    const std::string tempPath = pathToNative(temp.fullPath());
    EXPECT_EQ(tempPath.rfind(folder + "/t\xE9mp", 0), 0u) << tempPath;

    const std::string target = folder + "/" + kLatin1Name;
    writeRaw(target, "y");
    const std::string link = dir.str() + "/l\xEEnk";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    FileName resolved;
    ASSERT_TRUE(resolveShortcut(pathFromNative(link), resolved, true));
    EXPECT_EQ(pathToNative(resolved.fullPath()), target);
    ASSERT_NE(resolved.shortcut(), nullptr);
    EXPECT_EQ(pathToNative(resolved.shortcut()->fullPath()), link);
}

using TestSupport::ScopedEnv;

TEST(NativePathFileTest, SpecialFoldersBelowANonUtf8HomeKeepTheirBytes)
{
    TempDir dir;
    const std::string home = dir.str() + "/h\xF6me";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0755), 0);
    writeRaw(home + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/M\xFCsik\"\n");
    ScopedEnv h("HOME", home);
    ScopedEnv c("XDG_CONFIG_HOME", home + "/.config");
    ScopedEnv t("TMPDIR", home);

    FileName folder;
    ASSERT_TRUE(getMyMusicFolder(folder));
    EXPECT_EQ(pathToNative(folder.fullPath()), home + "/M\xFCsik/");
    ASSERT_TRUE(getUserProfileFolder(folder));
    EXPECT_EQ(pathToNative(folder.fullPath()), home + "/");
    EXPECT_TRUE(directoryExists(folder));
    ASSERT_TRUE(getTempFolder(folder));
    EXPECT_EQ(pathToNative(folder.fullPath()), home + "/");

    std::string documents;
    ASSERT_TRUE(getDocumentsFolderPath(documents, false));
    EXPECT_EQ(documents, home + "/Documents");

    // An install prefix given as such a path is used as its bytes.
    setInstallPrefix(pathFromNative("/opt/s\xF6rvane"));
    ASSERT_TRUE(getShellFolder(ShellFolderCommonAppData, folder));
    setInstallPrefix(u"");
    EXPECT_EQ(pathToNative(folder.fullPath()), "/opt/s\xF6rvane/share/");
}

} // namespace
