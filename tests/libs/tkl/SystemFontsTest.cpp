/*
 * Builds small font trees in temporary folders and checks which files the font search lists, in
 * what order, and which it turns down. The XDG_DATA_HOME and XDG_DATA_DIRS variables steer the
 * search, so each enumeration runs only after they are set and the files are written. Tests of
 * single files then check the usability test and the opening of faces, using the count of FreeType
 * users to show that nothing stays held. DejaVu fonts installed on the machine supply the real
 * font bytes.
 */
#include "libs/tkl/SystemFonts.h"

#include "libs/tkl/FontData.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

using namespace Hcy::TKL;
using namespace ToolkitResources;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

FileName fileName(const std::filesystem::path& path) { return FileName(Hcy::GP::toWideString(path.string())); }

// Creates the missing parent folders first, since an ofstream does not. The stream is a temporary,
// closed at the end of its statement, so the bytes are in the file before the caller searches for
// it.
void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A copy of a TrueType file whose OS/2 table states another weight class
// (an extra-light cut of the same family, say).
Bytes withWeightClass(Bytes font, uint16_t weight)
{
    // Font files store numbers high byte first: the bytes 0x01 0x2C give 300. at() throws on a
    // font too short for the read.
    auto be16 = [&](size_t at) { return uint32_t(font.at(at) << 8 | font.at(at + 1)); };
    for (uint32_t i = 0, n = be16(4); i < n; ++i) {
        // The table directory follows a 12-byte header in records of 16 bytes, so record 2 starts
        // at 12 + 32 = 44.
        const size_t record = 12 + 16 * size_t(i);
        if (std::string(reinterpret_cast<const char*>(&font[record]), 4) != "OS/2") continue;
        // The table's 32-bit offset sits 8 bytes into its record and is joined from two 16-bit
        // halves.
        const size_t table = size_t(be16(record + 8) << 16 | be16(record + 10));
        // The weight class is the third 16-bit field of OS/2, at byte 4: 800 is written as 0x03
        // 0x20. The checksum in the table's record stays as it was.
        font.at(table + 4) = uint8_t(weight >> 8);
        font.at(table + 5) = uint8_t(weight);
        return font;
    }
    // Reached only without an OS/2 table; returning the font unchanged would let the weight tests
    // run on the wrong data.
    std::abort();
}

std::string text(const String& s) { return Hcy::GP::toUtf8(s); }

// The font folders of a test: the user's and one system folder, both empty
// until the test fills them.
class SystemFontsTest : public ::testing::Test {
protected:
    // Declared before the variables below, whose initialisers need the folders' paths; the folders
    // are also destroyed after them.
    TestSupport::TempDir user, system;
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", user.str()};
    TestSupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", system.str()};
};

} // namespace

TEST(SystemFontsInstalledTest, WithDejaVuInstalledTheListHoldsDejaVuSansButNotItsBoldOrObliqueFiles)
{
    // An empty home keeps fonts of whoever runs the test out of the list.
    TestSupport::TempDir emptyHome;
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", emptyHome.str());
    TestSupport::ScopedEnv dataDirs("XDG_DATA_DIRS", nullptr); // the default folders
    const std::vector<FontFileEntry> fonts = getAvailableFonts();

    auto sans = std::find_if(fonts.begin(), fonts.end(), [](const FontFileEntry& e) { return e.name == u"DejaVu Sans"; });
    ASSERT_NE(sans, fonts.end());
    // Whatever other cuts of the family are installed, the name stands for
    // the regular face.
    EXPECT_EQ(text(sans->file.fullPath()), dejaVuSansPath());

    std::set<String> names;
    for (const FontFileEntry& e : fonts) {
        const std::string path = text(e.file.fullPath());
        EXPECT_EQ(path.find("Bold"), std::string::npos) << path;
        EXPECT_EQ(path.find("Oblique"), std::string::npos) << path;
        EXPECT_EQ(path.find("Italic"), std::string::npos) << path;
        // insert() reports false in second when the name was already there, which exposes a family
        // listed twice.
        EXPECT_TRUE(names.insert(e.name).second) << "one entry per family: " << text(e.name);
    }
    // Comparing neighbours is enough to prove the whole order.
    for (size_t i = 1; i < fonts.size(); ++i)
        EXPECT_LE(Hcy::GP::compareStringsLocale(fonts[i - 1].name.c_str(), fonts[i].name.c_str(), false), 0);
}

TEST_F(SystemFontsTest, TheUsersFolderComesFirstSubFoldersAreSearchedAndBrokenFilesAreSkippedWithAWarning)
{
    const Bytes sans = dejaVuSans();
    writeBytes(user / "fonts/mine/Sans Copy.ttf", sans);
    // The file type gets it past the name filter, so it fails only on being opened, which is what
    // earns the warning.
    writeBytes(user / "fonts/broken.ttf", Bytes{'n', 'o', ' ', 'f', 'o', 'n', 't'});
    writeBytes(user / "fonts/readme.txt", sans); // not of the TrueType file type
    // The same bytes as the user's copy, so family and weight tie and only the folder order can
    // decide.
    writeBytes(system / "fonts/truetype/dejavu/DejaVuSans.ttf", sans);
    writeBytes(system / "fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
               readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    writeBytes(system / "fonts/truetype/dejavu/DejaVuSansMono.ttf",
               readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));

    // Must exist before the search, or the warning is missed.
    TestSupport::LibraryLogCapture log;
    const std::vector<FontFileEntry> fonts = enumerateFonts();
    // Six files, two entries: the user's copy and the Mono face.
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(text(fonts[0].name), "DejaVu Sans");
    EXPECT_EQ(text(fonts[0].file.fullPath()), text(fileName(user / "fonts/mine/Sans Copy.ttf").fullPath()));
    EXPECT_EQ(text(fonts[1].name), "DejaVu Sans Mono");
    EXPECT_TRUE(log.contains("WARNING: ")) << log.text();
    EXPECT_TRUE(log.contains("broken.ttf")) << log.text();
    // The text file holds a valid font, so it is passed over for its file type alone, and
    // silently.
    EXPECT_FALSE(log.contains("readme")) << log.text();
    EXPECT_FALSE(log.contains("Bold")) << "a bold file is a font, only not a usable one";

    // No folders at all: an empty list.
    TestSupport::ScopedEnv noHome("XDG_DATA_HOME", (user / "nowhere").string());
    TestSupport::ScopedEnv noDirs("XDG_DATA_DIRS", (system / "nowhere").string());
    EXPECT_TRUE(enumerateFonts().empty());
}

TEST_F(SystemFontsTest, AFamilysRegularFaceStandsForItsNameWhicheverFileIsFoundFirst)
{
    const Bytes regular = dejaVuSans();
    // Only the weight differs, so both files still name one family.
    const Bytes light = withWeightClass(regular, 200);
    writeBytes(user / "fonts/Light.ttf", light);
    writeBytes(system / "fonts/Regular.ttf", regular);
    std::vector<FontFileEntry> fonts = enumerateFonts();
    ASSERT_EQ(fonts.size(), 1u);
    // The light file lies in the folder searched first, yet the regular one replaces it.
    EXPECT_EQ(text(fonts[0].file.fullPath()), text(fileName(system / "fonts/Regular.ttf").fullPath()));

    // A regular face found first stays; so does the first of two that are
    // not regular.
    std::filesystem::rename(user / "fonts/Light.ttf", system / "fonts/Light.ttf");
    std::filesystem::rename(system / "fonts/Regular.ttf", user / "fonts/Regular.ttf");
    fonts = enumerateFonts();
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(text(fonts[0].file.fullPath()), text(fileName(user / "fonts/Regular.ttf").fullPath()));

    // Leaves weight 200 in the system folder against 800 in the user's: neither is regular, so the
    // first found wins.
    std::filesystem::remove(user / "fonts/Regular.ttf");
    writeBytes(user / "fonts/Heavy.ttf", withWeightClass(regular, 800));
    fonts = enumerateFonts();
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(text(fonts[0].file.fullPath()), text(fileName(user / "fonts/Heavy.ttf").fullPath()));
}

TEST(SystemFontFileTest, UsableFilesAreNeitherBoldNorItalicAndNameTheirFamily)
{
    TestSupport::TempDir dir;
    writeBytes(dir / "junk.ttf", Bytes(1000, 0x41));
    writeBytes(dir / "empty.ttf", Bytes{});
    const struct {
        std::string path;
        bool usable;
        const char* name; // null: the file does not open, the name is left alone
    } cases[] = {
        {dejaVuSansPath(), true, "DejaVu Sans"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", true, "DejaVu Sans Mono"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", false, "DejaVu Sans"},
        {(dir / "junk.ttf").string(), false, nullptr},
        {(dir / "empty.ttf").string(), false, nullptr},
        {(dir / "missing.ttf").string(), false, nullptr},
        {dir.str() + "/", false, nullptr},
    };
    for (const auto& c : cases) {
        // Set afresh for each case, so a name left by an earlier file cannot pass for this one's.
        String name = u"untouched";
        EXPECT_EQ(isUsableFontFile(&name, fileName(c.path)), c.usable) << c.path;
        EXPECT_EQ(text(name), c.name ? c.name : "untouched") << c.path;
        // The name is optional; leaving it out must not change the answer.
        EXPECT_EQ(isUsableFontFile(nullptr, fileName(c.path)), c.usable) << c.path;
    }
    // Failed opens must give FreeType back as well.
    EXPECT_EQ(DETAIL::FreeTypeUse::useCount(), 0u);
}

TEST(SystemFontFileTest, AFaceOpenedFromAFileRendersLikeTheSameBytesInMemoryAndHoldsFreeType)
{
    std::unique_ptr<DETAIL::SizedFontData> file = openFontFile(fileName(dejaVuSansPath()), 12);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(DETAIL::FreeTypeUse::useCount(), 1u);
    EXPECT_EQ(file->pixelSize(), 12u);
    // The height is in 64ths of a pixel: 14 pixels are 896.
    EXPECT_EQ(file->lineHeight26(), 14 * 64);
    {
        // A manager's face of the same bytes, beside it; the file face
        // outlives the manager and FreeType with it.
        ResourceSet resources;
        resources.add("TTFd", 3, dejaVuSans());
        TestModule module;
        module.setInstance(resources.table());
        DETAIL::FontDataManager bytes;
        // Declared after the manager it points to, so it is destroyed first.
        DETAIL::SizedFontDataManager faces(&bytes);
        DETAIL::SizedFontData* memory = faces.acquire(DETAIL::SizedFontDataManager::makeKey(3, 12));
        ASSERT_NE(memory, nullptr);
        for (char16_t c : std::u16string(u"Ag@ \u00e9")) {
            const DETAIL::Glyph* a = file->getGlyph(c);
            const DETAIL::Glyph* b = memory->getGlyph(c);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->advance, b->advance);
            EXPECT_EQ(a->coverage, b->coverage);
        }
        faces.release(DETAIL::SizedFontDataManager::makeKey(3, 12));
    }
    EXPECT_EQ(DETAIL::FreeTypeUse::useCount(), 1u);
    // Not among the characters compared above, so a glyph kept from the loop cannot answer for it.
    EXPECT_NE(file->getGlyph('Z'), nullptr);
    file.reset();
    EXPECT_EQ(DETAIL::FreeTypeUse::useCount(), 0u);

    TestSupport::TempDir dir;
    writeBytes(dir / "junk.ttf", Bytes(1000, 0x41));
    EXPECT_EQ(openFontFile(fileName(dir / "junk.ttf"), 12), nullptr);
    EXPECT_EQ(openFontFile(fileName(dir / "missing.ttf"), 12), nullptr);
    EXPECT_EQ(DETAIL::FreeTypeUse::useCount(), 0u);
}

TEST(SystemFontFileTest, TheFontFoldersAreTheXdgDataFoldersFonts)
{
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", "/home/someone/data");
    // The relative and the empty entry are dropped, and the trailing slash of the last is not
    // doubled.
    TestSupport::ScopedEnv dataDirs("XDG_DATA_DIRS", "/opt/share:relative/share::/usr/share/");
    std::vector<std::string> paths;
    for (const FileName& f : fontFolders()) paths.push_back(text(f.fullPath()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/someone/data/fonts/", "/opt/share/fonts/", "/usr/share/fonts/"}));

    // With the variable unset the two default folders take over, still after the user's.
    TestSupport::ScopedEnv defaults("XDG_DATA_DIRS", nullptr);
    paths.clear();
    for (const FileName& f : fontFolders()) paths.push_back(text(f.fullPath()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/someone/data/fonts/", "/usr/local/share/fonts/",
                                               "/usr/share/fonts/"}));
}
