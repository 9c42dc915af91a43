#include "libs/gp/Localisation.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libs/gp/Init_GP.h"
#include "libs/gp/LocalisationFormat.h"
#include "libs/gp/Resources.h"
#include "libs/gp/SystemInfo.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds an MO image: header, source table, translation table, then the
// strings (each followed by a zero byte, as msgfmt writes them).
std::string makeMo(const Pairs& pairs, bool bigEndian, uint32_t revision = 0, uint32_t magic = 0x950412DE)
{
    std::string out;
    auto put = [&](uint32_t v) {
        if (bigEndian) {
            for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
        } else {
            for (int s = 0; s <= 24; s += 8) out += char((v >> s) & 0xFF);
        }
    };
    const uint32_t n = uint32_t(pairs.size());
    const uint32_t o = 28, t = o + 8 * n;
    uint32_t offset = t + 8 * n;
    put(magic);
    put(revision);
    put(n);
    put(o);
    put(t);
    put(0); // hash table size
    put(0); // hash table offset
    std::string strings;
    std::vector<std::pair<uint32_t, uint32_t>> src, dst;
    for (const auto& p : pairs) {
        src.emplace_back(uint32_t(p.first.size()), offset + uint32_t(strings.size()));
        strings += p.first + '\0';
    }
    for (const auto& p : pairs) {
        dst.emplace_back(uint32_t(p.second.size()), offset + uint32_t(strings.size()));
        strings += p.second + '\0';
    }
    for (auto [len, off] : src) { put(len); put(off); }
    for (auto [len, off] : dst) { put(len); put(off); }
    return out + strings;
}

std::map<std::string, std::string> parse(const std::string& image, bool* ok = nullptr)
{
    std::map<std::string, std::string> pairs;
    bool result = LocalisationTable::parseCatalogue(reinterpret_cast<const uint8_t*>(image.data()), image.size(), pairs);
    if (ok) *ok = result;
    return pairs;
}

const Pairs kGerman = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"}, // header entry, skipped
    {"All Files", "Alle Dateien"},
    {"Halcyra", "Halcyra"},
    {"Track %1% of %2%", "Titel %1% von %2%"},
    {"Size", "Gr\xc3\xb6\xc3\x9f" "e"},
    {"Empty", ""},
    {std::string("file\0files", 10), std::string("Datei\0Dateien", 13)},
};

TEST(LocalisationCatalogueTest, BothByteOrdersReadTheSame)
{
    bool okLe = false, okBe = false;
    auto le = parse(makeMo(kGerman, false), &okLe);
    auto be = parse(makeMo(kGerman, true), &okBe);
    EXPECT_TRUE(okLe);
    EXPECT_TRUE(okBe);
    EXPECT_EQ(le, be);
    EXPECT_EQ(le.size(), 6u);
    EXPECT_EQ(le["All Files"], "Alle Dateien");
    EXPECT_EQ(le["Size"], "Gr\xc3\xb6\xc3\x9f" "e");
    EXPECT_EQ(le["Empty"], "");
    EXPECT_EQ(le["file"], "Datei"); // plural: singular source, first form
    EXPECT_EQ(le.count(""), 0u);
}

TEST(LocalisationCatalogueTest, MalformedCataloguesAreEmpty)
{
    std::string good = makeMo(kGerman, false);
    std::string badOffset = good;
    badOffset[28 + 8 + 4 + 3] = char(0x7F); // offset of source 1 far past the end
    std::string badLength = good;
    badLength[28 + 8 + 3] = char(0x7F);  // length of source 1 huge
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"revision 1", makeMo(kGerman, false, 1)},
        {"wrong magic", makeMo(kGerman, false, 0, 0x12345678)},
        {"no strings", makeMo({}, false)},
        {"truncated header", good.substr(0, 10)},
        {"truncated strings", good.substr(0, good.size() - 20)},
        {"offset out of range", badOffset},
        {"length out of range", badLength},
        {"empty", ""},
    };
    for (const auto& [what, image] : cases) {
        SCOPED_TRACE(what);
        bool ok = true;
        EXPECT_TRUE(parse(image, &ok).empty());
        EXPECT_FALSE(ok);
    }
}

TEST(LocalisationCatalogueTest, LaterDuplicateReplacesEarlier)
{
    auto pairs = parse(makeMo({{"Cue", "Cue-Punkt"}, {"Cue", "Marke"}}, true));
    EXPECT_EQ(pairs["Cue"], "Marke");
}

// Catalogues written by GNU msgfmt itself, in both byte orders.
TEST(LocalisationCatalogueTest, ReadsWhatMsgfmtWrites)
{
    if (std::system("command -v msgfmt > /dev/null 2>&1") != 0) GTEST_SKIP() << "msgfmt is not installed";
    TestSupport::TempDir dir;
    dir.write("de.po",
              "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
              "msgid \"All Files\"\nmsgstr \"Alle Dateien\"\n\n"
              "msgid \"Size\"\nmsgstr \"Größe\"\n\n"
              "msgid \"deck\"\nmsgid_plural \"decks\"\nmsgstr[0] \"Deck\"\nmsgstr[1] \"Decks\"\n");
    for (const char* order : {"little", "big"}) {
        SCOPED_TRACE(order);
        const std::string mo = (dir / (std::string(order) + ".mo")).string();
        const std::string cmd = "msgfmt --endianness=" + std::string(order) + " -o '" + mo + "' '" +
                                (dir / "de.po").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        bool ok = false;
        auto pairs = parse(TestSupport::TempDir::read(mo), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(pairs.size(), 3u);
        EXPECT_EQ(pairs["All Files"], "Alle Dateien");
        EXPECT_EQ(pairs["Size"], "Größe");
        EXPECT_EQ(pairs["deck"], "Deck");
    }
}

// ---- tables --------------------------------------------------------------------------

class LocalisationTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = makeMo(kGerman, true);
        entries[0] = {"LOCA", "lib_DEU", 0, reinterpret_cast<const unsigned char*>(image.data()),
                      uint32_t(image.size())};
        entries[1] = {"LOCA", "resources_DEU", 0, reinterpret_cast<const unsigned char*>(image.data()),
                      uint32_t(image.size())};
        module.entries = entries;
        module.count = 2;
    }
    void TearDown() override { setLanguage(nullptr, ""); }

    std::string image;
    ResourceEntry entries[2];
    ResourceTable module;
};

TEST_F(LocalisationTableTest, CatalogueFromTheLanguagesResource)
{
    setLanguage(&module, "DEU");
    LocalisationTable lib("lib", false);
    EXPECT_EQ(lib.catalogueSize(), 6u);
    static const char* const kAllFiles = "All Files";
    static const char* const kSize = "Size";
    static const char* const kEmpty = "Empty";
    static const char* const kUnknown = "Unknown key";
    EXPECT_EQ(lib.translate(kAllFiles), W("Alle Dateien"));
    EXPECT_EQ(lib.translate(kSize), W("Größe"));
    EXPECT_EQ(lib.translate(kEmpty), String());
    EXPECT_EQ(lib.translate(kUnknown), W("Unknown key"));
    NarrowStringRef ref = lib.lookup(std::string("Unknown key"));
    EXPECT_EQ(ref.length, 11u);

    // No catalogue for this table in that language: identity.
    LocalisationTable keys("keys", false);
    EXPECT_EQ(keys.catalogueSize(), 0u);
    EXPECT_EQ(keys.translate(kAllFiles), W("All Files"));

    // Another language, or localisation off: no catalogue.
    setLanguage(&module, "FRA");
    EXPECT_EQ(LocalisationTable("lib", false).catalogueSize(), 0u);
    setLanguage(nullptr, nullptr);
    ASSERT_EQ(getLanguageCode(), nullptr);
    EXPECT_EQ(LocalisationTable("lib", false).catalogueSize(), 0u);
}

TEST_F(LocalisationTableTest, HandedOutTextsStayValid)
{
    setLanguage(&module, "DEU");
    LocalisationTable lib("lib", false);
    static const char* const kAllFiles = "All Files";
    const String& first = lib.translate(kAllFiles);
    for (int i = 0; i < 200; ++i) lib.translateText("key " + std::to_string(i));
    for (int i = 0; i < 200; ++i) {
        static const char* const keys[] = {"a", "b", "c", "d"};
        lib.translate(keys[i % 4]);
    }
    EXPECT_EQ(&lib.translate(kAllFiles), &first);
    EXPECT_EQ(first, W("Alle Dateien"));

    // The content-keyed table answers the same object for equal texts from
    // different buffers.
    LocalisationTable resources("resources", true);
    std::string a = "All Files", b = "All Files";
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    EXPECT_EQ(&resources.translate(pa), &resources.translate(pb));
    EXPECT_EQ(&resources.translateText(a), &resources.translate(pb));
    EXPECT_EQ(resources.translateText(a), W("Alle Dateien"));
}

TEST(LocalisationTablesTest, ProgramTablesWithoutCataloguesAnswerTheKeys)
{
    static const char* const kAllFiles = "All Files";
    LocalisationTable& lib = libName();
    EXPECT_EQ(lib.name(), "lib");
    EXPECT_EQ(applicationName().name(), "application");
    EXPECT_EQ(keyNamesTable().name(), "keys");
    EXPECT_EQ(resourceTextsTable().name(), "resources");
    EXPECT_EQ(&libName(), &lib);
    const String& text = lib.translate(kAllFiles);
    EXPECT_EQ(text, W("All Files"));
    EXPECT_EQ(&lib.translate(kAllFiles), &text);
    EXPECT_EQ(keyNamesTable().translate(kAllFiles), W("All Files"));
}

TEST(LocalisationFormatTest, CachedFormatsAndInternationalizationReport)
{
    static const char* const kTrack = "Track %1% of %2%";
    const boost::wformat& f = localisedFormat(applicationName(), kTrack);
    EXPECT_EQ(&localisedFormat(applicationName(), kTrack), &f);
    boost::wformat copy = f;
    EXPECT_EQ(stringFromWide((copy % 3 % 12).str()), W("Track 3 of 12"));
    EXPECT_EQ(stringFromWide(wideFromString(W("Größe \U0001F3B5"))), W("Größe \U0001F3B5"));

    int boxes = 0;
    String boxText;
    MessageBoxRequest box;
    setMessageBoxHook([&](const MessageBoxRequest& r) {
        ++boxes;
        boxText = r.message;
        box = r;
        return 0;
    });
    String out;
    try {
        boost::wformat tooFew = f;
        (tooFew % 3 % 12 % 99).str();
        FAIL() << "expected a format error";
    } catch (const boost::io::format_error& e) {
        reportInternationalizationException(out, e, kTrack);
        EXPECT_EQ(boxText, wideFromNarrow(internationalizationExceptionText(e, kTrack)));
        EXPECT_EQ(toUtf8(boxText).rfind("Internationalization exception:\n", 0), 0u);
        EXPECT_NE(toUtf8(boxText).find("\n( 'Track %1% of %2%' )"), std::string::npos);
    }
    EXPECT_EQ(out, W("Track %1% of %2%"));
    EXPECT_EQ(boxes, 1);
    // An OK box with the library's caption, modal for the task only.
    EXPECT_EQ(box.buttons, std::vector<int32_t>({MB_Ok}));
    EXPECT_EQ(box.caption, String(getLibraryCaption()));
    EXPECT_FALSE(box.systemModal);
    // A second failure only answers the fallback text.
    std::runtime_error again("again");
    out.clear();
    reportInternationalizationException(out, again, kTrack);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(out, W("Track %1% of %2%"));
    EXPECT_EQ(internationalizationExceptionText(again, nullptr), "Internationalization exception:\nagain\n( '?\?\?' )");
    setMessageBoxHook({});
}

} // namespace
