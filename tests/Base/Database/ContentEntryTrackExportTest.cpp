// Export file names: the four folder hierarchies, file-safe parts built from
// outside input, and folders made on a real file system.

#include "Base/Database/ContentEntryTrackExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;
namespace fs = std::filesystem;

namespace {

class ExportFileNameTest : public CollectionFixture {
protected:
    void TearDown() override
    {
        setDirectoryCreationHook(nullptr);
        setHierarchy(0);
        CollectionFixture::TearDown();
    }
    void setHierarchy(int32_t hierarchy)
    {
        store.setValue("Imports.File.Hierarchy", SettingValue(hierarchy), true);
        ContentEntryTrack::applySettings(store);
    }
    // The target folder as a folder name ending in "/".
    FileName target() const { return FileName(W(dir.str() + "/export/")); }
    // The exported name below the target folder.
    std::string below(const FileName& out) const
    {
        const std::string full = toUtf8(out.fullPath());
        const std::string root = dir.str() + "/export/";
        return full.starts_with(root) ? full.substr(root.size()) : "NOT BELOW: " + full;
    }

    TestSupport::TempDir dir;
};

struct NameCase {
    const char* what;
    int32_t hierarchy;
    const char* file; // the track's location, or "" for none
    const char* artist;
    const char* title;
    const char* album;
    const char* mix;
    const char* catalog;
    const char* label;
    const char* shop;
    int32_t number;
    int32_t cdTrack; // 0: no audio-CD track
    const char* expected;
};

TEST_F(ExportFileNameTest, EveryHierarchyBuildsItsFolderAndFileName)
{
    const NameCase cases[] = {
        {"1: unknown artist, mix", 1, "/m/x.mp3", "", "Song", "Best Of", "Extended", "", "", "", -1, 0,
         "Unknown Artist/Best Of/Unknown Artist - Song (Extended).mp3"},
        {"1: dot and question mark", 1, "/m/x.mp3", "", "So.ng?", "Best Of", "Extended", "", "", "", -1, 0,
         "Unknown Artist/Best Of/Unknown Artist - So_ng_ (Extended).mp3"},
        {"1: tag part on the album, shop id bracketed", 1, "/m/x.flac", "A", "T", "", "", "C", "L", "123", 4, 0,
         "A/Unknown Album [C L]/4 A - T [123].flac"},
        {"2: catalog and label, no tag part", 2, "/m/x.mp3", "A", "T", "Album", "", "C", "L", "", 7, 0,
         "L/[C] Album/7 A - T.mp3"},
        {"2: unknown label and album", 2, "/m/x.mp3", "A", "T", "", "", "", "", "", -1, 0,
         "Unknown Label/Unknown Album/A - T.mp3"},
        {"0: shop id drops the number", 0, "/m/x.mp3", "A", "T", "", "", "", "L", "123", 7, 0, "A - T [L] 123.mp3"},
        {"0: number, catalog only", 0, "/m/x.mp3", "A", "T", "", "", "C", "", "", 12, 0, "12 A - T [C].mp3"},
        {"0: untitled takes the file's name", 0, "/m/My Song.mp3", "A", "", "", "", "", "", "", -1, 0,
         "A - My Song.mp3"},
        {"3: the file's own name", 3, "/m/My Song.mp3", "A", "T", "", "", "", "", "123", 5, 0, "My Song [123].mp3"},
        {"3: without location as 0", 3, "", "A", "T", "", "", "", "", "", 5, 0, "5 A - T"},
        {"CD track: its own number", 0, "/cdrom/Track07.cda", "A", "T", "", "", "", "", "", -1, 7,
         "7 A - T.cda"},
        {"letters outside ASCII stay", 0, "/m/x.mp3", "Bj\xC3\xB6rk", "Caf\xC3\xA9\xC3\xA9s", "", "", "", "", "", -1, 0,
         "Bj\xC3\xB6rk - Caf\xC3\xA9\xC3\xA9s.mp3"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        setHierarchy(c.hierarchy);
        SmartPtr<ContentEntryTrack> track = *c.file ? trackAt(&engine, c.file) : makeTrack(&engine);
        track->setArtist(W(c.artist));
        track->setTitle(W(c.title));
        track->setAlbum(W(c.album));
        track->setMix(W(c.mix));
        track->setCatalogNumber(W(c.catalog));
        track->setLabel(W(c.label));
        track->setBeatportId(W(c.shop));
        if (c.cdTrack) {
            track->setAudioCd(true);
            track->setTrackNumber(c.cdTrack);
        }
        FileName out;
        EXPECT_TRUE(track->buildExportFileName(target(), out, false, c.number));
        EXPECT_EQ(below(out), c.expected);
    }
}

TEST_F(ExportFileNameTest, TagsNamingOtherFoldersStayFileSafeComponentsBelowTheTarget)
{
    // A downloaded file's tags are outside input: a catalog number, label,
    // album or shop id of "../../x" must not lead out of the chosen folder.
    for (int32_t hierarchy : {0, 1, 2, 3}) {
        SCOPED_TRACE(hierarchy);
        setHierarchy(hierarchy);
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
        track->setArtist(u"../..");
        track->setTitle(u"../../etc/passwd");
        track->setAlbum(u"..");
        track->setCatalogNumber(u"../../x");
        track->setLabel(u"/tmp");
        track->setBeatportId(u"../../../y");
        FileName out;
        ASSERT_TRUE(track->buildExportFileName(target(), out, true, -1));
        const std::string name = below(out);
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with("NOT BELOW")) << name;
        // The folders were made where the name says, below the target.
        EXPECT_TRUE(fs::is_directory(fs::path(toUtf8(out.directoryPart())))) << name;
        EXPECT_EQ(fs::path(toUtf8(out.directoryPart())).string().rfind(dir.str() + "/export/", 0), 0u);
    }
    setHierarchy(2);
    SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
    track->setArtist(u"A");
    track->setTitle(u"T");
    track->setCatalogNumber(u"../../x");
    track->setLabel(u"L");
    track->setBeatportId(u"a/b");
    FileName out;
    ASSERT_TRUE(track->buildExportFileName(target(), out, false, -1));
    EXPECT_EQ(below(out), "L/[_x] Unknown Album/A - T [a_b].mp3");
}

TEST_F(ExportFileNameTest, LongTextsAreCutToTheNameAndComponentLimits)
{
    setHierarchy(1);
    SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
    track->setArtist(String(300, u'a'));
    track->setTitle(String(300, u't'));
    track->setBeatportId(u"98765");
    FileName out;
    ASSERT_TRUE(track->buildExportFileName(target(), out, true, -1));
    String name;
    out.getFileName(name, true);
    EXPECT_EQ(name.size(), 128u);
    EXPECT_TRUE(name.starts_with(u"aaa") && name.ends_with(u"a [98765].mp3")) << toUtf8(name);
    // The 300-character artist became a folder of 255, made on disk.
    const fs::path artistFolder = dir.path() / "export" / std::string(255, 'a');
    EXPECT_TRUE(fs::is_directory(artistFolder));
    EXPECT_TRUE(fs::is_directory(artistFolder / "Unknown Album"));
    EXPECT_EQ(toUtf8(out.directoryPart()), artistFolder.string() + "/Unknown Album/");
}

// Letters and digits of every script stay in exported names: a Japanese or
// Cyrillic collection used to export as rows of "_", two different titles
// giving one name. Only what a name cannot hold becomes "_", and a name of
// wide characters is cut to what the file system takes in bytes.
TEST_F(ExportFileNameTest, NamesKeepEveryScriptsLettersAndFitTheFileSystemInBytes)
{
    setHierarchy(1);
    struct Case {
        const char16_t* artist;
        const char16_t* title;
        const char* expected;
    } cases[] = {
        {u"アーティスト", u"夜明け", "アーティスト/Unknown Album/"
                                                                          "アーティスト - 夜明け.mp3"},
        {u"Группа", u"Песня 2",
         "Группа/Unknown Album/Группа - Песня 2.mp3"},
        {u"Café", u"abc d?e", "Café/Unknown Album/Café - a_b_c d_e.mp3"},
        {u"🎵", u"x", "🎵/Unknown Album/🎵 - x.mp3"},
    };
    for (const Case& c : cases) {
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
        track->setArtist(c.artist);
        track->setTitle(c.title);
        FileName out;
        ASSERT_TRUE(track->buildExportFileName(target(), out, true, -1));
        EXPECT_EQ(below(out), c.expected);
        EXPECT_TRUE(fs::is_directory(fs::path(toUtf8(out.directoryPart()))));
    }
    // 300 kana: 128 characters would be 384 bytes, more than a name holds.
    SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
    track->setArtist(String(300, u'ア'));
    track->setTitle(String(300, u'イ'));
    track->setBeatportId(u"98765");
    FileName out;
    ASSERT_TRUE(track->buildExportFileName(target(), out, true, -1));
    String name;
    out.getFileName(name, true);
    EXPECT_LE(toUtf8(name).size(), 255u);
    EXPECT_TRUE(name.ends_with(u"ア [98765].mp3")) << toUtf8(name);
    std::string folder = toUtf8(out.directoryPart());
    folder.pop_back();
    EXPECT_LE(fs::path(folder).parent_path().filename().string().size(), 255u);
    EXPECT_TRUE(fs::is_directory(folder));
    // A name ending in the first half of a pair is never written.
    track->setArtist(u"a");
    track->setTitle(String(124, u'b') + u"🎵🎵");
    track->setBeatportId(u"");
    ASSERT_TRUE(track->buildExportFileName(target(), out, false, -1));
    out.getFileName(name, true);
    EXPECT_FALSE(name.ends_with(String(1, char16_t(0xD83C)) + u".mp3")) << toUtf8(name);
}

// Two tracks that give one name in one export: the later gets a number, so
// neither file is written over; names differing only in ASCII case count as
// one (the FAT and exFAT of sticks and cards take them for one file).
TEST_F(ExportFileNameTest, CollidingNamesInOneExportAreNumbered)
{
    ExportNames names;
    std::vector<std::string> given;
    for (const char16_t* title : {u"Song", u"Song", u"song", u"Song?", u"Song*", u"Other"}) {
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
        track->setArtist(u"A");
        track->setTitle(title);
        FileName out;
        ASSERT_TRUE(track->buildExportFileName(target(), out, false, -1));
        names.makeUnique(out);
        given.push_back(below(out));
        EXPECT_EQ(toUtf8(out.extension()), ".mp3");
    }
    EXPECT_EQ(given, (std::vector<std::string>{"A - Song.mp3", "A - Song (2).mp3", "A - song (3).mp3", "A - Song_.mp3",
                                               "A - Song_ (2).mp3", "A - Other.mp3"}));
}

TEST(ExportNames, CollapseUnderscoresLeavesSingleOnes)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"a___b", u"a_b"}, {u"a_b", u"a_b"}, {u"__", u"_"}, {u"_a__b___", u"_a_b_"}, {u"", u""}, {u"ab", u"ab"}};
    for (const auto& [in, out] : cases) {
        String text = in;
        collapseUnderscores(text);
        EXPECT_EQ(text, out);
    }
}

class EnsureDirectoryTest : public ::testing::Test {
protected:
    void TearDown() override { setDirectoryCreationHook(nullptr); }
    TestSupport::TempDir dir;
};

TEST_F(EnsureDirectoryTest, ALongComponentIsCreatedCutToTheFileSystemsLimit)
{
    String folder = W(dir.str() + "/" + std::string(300, 'x') + "/inner/");
    ASSERT_TRUE(ensureDirectoryPath(folder));
    EXPECT_EQ(toUtf8(folder), dir.str() + "/" + std::string(255, 'x') + "/inner/");
    EXPECT_TRUE(fs::is_directory(dir.path() / std::string(255, 'x') / "inner"));
}

TEST_F(EnsureDirectoryTest, ARefusedNameIsMadeFileSafeThenShortened)
{
    // A file system that takes no name ending in a blank (or holding "é").
    setDirectoryCreationHook([](const String& folder) {
        const String name = folder.substr(0, folder.size() - 1);
        return !name.ends_with(u" ") && name.find(u'\u00E9') == String::npos;
    });
    FileName path(W(dir.str() + "/Best Of /Caf\xC3\xA9 /track.mp3"));
    ASSERT_TRUE(ensureDirectory(path));
    EXPECT_EQ(toUtf8(path.fullPath()), dir.str() + "/Best Of/Caf_/track.mp3");
    EXPECT_TRUE(fs::is_directory(dir.path() / "Best Of" / "Caf_"));
    EXPECT_EQ(path.namePart(), u"track");
    EXPECT_EQ(path.extension(), u".mp3");
}

TEST_F(EnsureDirectoryTest, DotComponentsAreRefusedAndUncreatableOnesLeftOut)
{
    for (const char* bad : {"/a/../b/", "/./a/", "/a/.."}) {
        String folder = W(dir.str() + bad);
        const String before = folder;
        EXPECT_FALSE(ensureDirectoryPath(folder)) << bad;
        EXPECT_EQ(folder, before);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "a"));

    // Nothing of "locked" can be created: the next folder goes below the
    // folders reached so far.
    setDirectoryCreationHook([](const String& folder) { return folder.find(u"/lo") == String::npos && !folder.ends_with(u"/l/"); });
    String folder = W(dir.str() + "/locked/next/");
    EXPECT_TRUE(ensureDirectoryPath(folder));
    EXPECT_EQ(toUtf8(folder), dir.str() + "/next/");

    // An existing folder is answered at once.
    String existing = W(dir.str() + "/");
    EXPECT_TRUE(ensureDirectoryPath(existing));
    EXPECT_EQ(toUtf8(existing), dir.str() + "/");
}

TEST_F(ExportFileNameTest, AFolderThatCannotBeMadeBelowTheTargetFails)
{
    setHierarchy(1);
    setDirectoryCreationHook([](const String& folder) { return !folder.ends_with(u"/export/"); });
    SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3");
    track->setArtist(u"A");
    FileName out;
    EXPECT_FALSE(track->buildExportFileName(target(), out, true, -1));
    EXPECT_FALSE(fs::exists(dir.path() / "export"));
}

} // namespace
