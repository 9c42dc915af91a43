/*
 * Follows gettext MO catalogues from raw image bytes to translated and formatted text. Two
 * builders make the images, one from plain pairs and one from explicit tables that may share or
 * overlap texts, and a helper flattens the parsed catalogue into a map for comparison. The table
 * tests serve such an image as a resource picked by the current language and read it through
 * LocalisationTable and localisedFormat. Language and message box hook belong to the whole
 * process, so the tests that set them put them back.
 */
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
#include "tests/support/AllocationCounter.h"
#include "tests/support/LibraryLogCapture.h"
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
            // High byte first for big-endian; the other branch walks the same four bytes from the
            // low end.
            for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
        } else {
            for (int s = 0; s <= 24; s += 8) out += char((v >> s) & 0xFF);
        }
    };
    const uint32_t n = uint32_t(pairs.size());
    // The header is seven 32-bit words, 28 bytes, and each table takes 8 bytes per entry, a length
    // and an offset. The seven entries of kGerman put the translation table at 28 + 56 = 84 and
    // the strings at 140.
    const uint32_t o = 28, t = o + 8 * n;
    uint32_t offset = t + 8 * n;
    // Goes through put like the other words, so the order of its bytes tells a reader how to read
    // the rest.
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
        // The length leaves out the closing zero, and the offset counts from the start of the
        // image. In kGerman the empty header key sits at 140 and its zero byte moves \"All Files\"
        // to 141.
        src.emplace_back(uint32_t(p.first.size()), offset + uint32_t(strings.size()));
        strings += p.first + '\0';
    }
    // Appends to the same strings, so the translations lie behind all the sources and their
    // offsets carry on from there.
    for (const auto& p : pairs) {
        dst.emplace_back(uint32_t(p.second.size()), offset + uint32_t(strings.size()));
        strings += p.second + '\0';
    }
    for (auto [len, off] : src) { put(len); put(off); }
    for (auto [len, off] : dst) { put(len); put(off); }
    return out + strings;
}

// Returns whatever the catalogue holds even when parsing failed, which lets a caller check that a
// refused image leaves nothing behind.
std::map<std::string, std::string> parse(const std::string& image, bool* ok = nullptr)
{
    LocalisationTable::Catalogue catalogue;
    bool result =
        LocalisationTable::parseCatalogue(reinterpret_cast<const uint8_t*>(image.data()), image.size(), catalogue);
    if (ok) *ok = result;
    std::map<std::string, std::string> pairs;
    // An entry holds an index into the translations, not a text, so several sources can point at
    // one string. at() throws on an index out of range instead of reading past the list.
    for (const auto& [source, index] : catalogue.entries) pairs[source] = catalogue.translations.at(index);
    return pairs;
}

// An MO image (little-endian) from explicit tables: each entry names the
// length and offset, within `strings`, of its source and its translation.
struct MoEntry {
    uint32_t sourceLength, sourceOffset, translationLength, translationOffset;
};
std::string makeMoFromTables(const std::vector<MoEntry>& entries, const std::string& strings)
{
    std::string out;
    auto put = [&](uint32_t v) {
        for (int s = 0; s <= 24; s += 8) out += char((v >> s) & 0xFF);
    };
    const uint32_t n = uint32_t(entries.size());
    // Offsets in the entries count from the start of the strings, so base, the end of both tables,
    // is added when they are written. Two entries may therefore name the same bytes, which makeMo
    // cannot express.
    const uint32_t o = 28, t = o + 8 * n, base = t + 8 * n;
    // The seven header words in order: magic, revision, entry count, the two table offsets, then
    // an empty hash table.
    for (uint32_t v : {0x950412DEu, 0u, n, o, t, 0u, 0u}) put(v);
    for (const auto& e : entries) {
        put(e.sourceLength);
        put(base + e.sourceOffset);
    }
    for (const auto& e : entries) {
        put(e.translationLength);
        put(base + e.translationOffset);
    }
    return out + strings;
}

// The explicit lengths 10 and 13 keep the zero byte inside the plural texts, which a plain literal
// would end at. The literal for Größe is split before its e because that letter is a hex digit and
// would join the escape \\x9f.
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
    // Seven entries less the header. \"Halcyra\", translated as itself, and \"Empty\", translated
    // as nothing, both count.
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
    // Byte 43: past the 28 of the header, the 8 of entry 0 and the 4 of entry 1's length, then the
    // last byte of its offset, the highest in little-endian order. The offset becomes at least
    // 0x7F000000.
    badOffset[28 + 8 + 4 + 3] = char(0x7F); // offset of source 1 far past the end
    std::string badLength = good;
    // Byte 39, the highest byte of the same entry's length.
    badLength[28 + 8 + 3] = char(0x7F);  // length of source 1 huge
    // One fault spoils the whole image, even with other entries intact. Cutting 20 bytes removes
    // the last translation, 14 bytes with its zero, and part of what lies before it. An image with
    // no entries is refused as well.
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
        // Starts out true, so the false expected below has to come from the parser.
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
    // The shell's exit status is zero when the tool is found; a machine without it skips the test
    // instead of failing it.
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
        // The quotes keep a temporary path with spaces in one piece for the shell.
        const std::string cmd = "msgfmt --endianness=" + std::string(order) + " -o '" + mo + "' '" +
                                (dir / "de.po").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        bool ok = false;
        auto pairs = parse(TestSupport::TempDir::read(mo), &ok);
        EXPECT_TRUE(ok);
        // Four messages are written, and the header entry is dropped.
        EXPECT_EQ(pairs.size(), 3u);
        EXPECT_EQ(pairs["All Files"], "Alle Dateien");
        EXPECT_EQ(pairs["Size"], "Größe");
        EXPECT_EQ(pairs["deck"], "Deck");
    }
}

// Entries that share one long text cost that text once, not once per
// entry; texts that overlap beyond what the image holds make it malformed.
TEST(LocalisationCatalogueTest, SharedTextsAreReadOnce)
{
    const std::string longText(256 * 1024, 'w');
    const uint32_t entries = 1000;
    // The long text comes first, so an entry names it with offset 0.
    std::string strings = longText + '\0';
    std::vector<MoEntry> sharedTranslation, sharedSource;
    for (uint32_t i = 0; i < entries; ++i) {
        const std::string key = "Key " + std::to_string(i);
        const uint32_t at = uint32_t(strings.size());
        strings += key + '\0';
        // The two tables mirror each other: here many keys share the long text as translation, in
        // the next one many translations share it as key.
        sharedTranslation.push_back({uint32_t(key.size()), at, uint32_t(longText.size()), 0});
        sharedSource.push_back({uint32_t(longText.size()), 0, uint32_t(key.size()), at});
    }
    // Parses with the heap counted: before, each entry cost a copy of the
    // long text (256 MB here); now every text costs its bytes once.
    auto parseCounted = [](const std::string& image, LocalisationTable::Catalogue& catalogue) {
        TestSupport::AllocationCounter counter;
        EXPECT_TRUE(LocalisationTable::parseCatalogue(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                                                      catalogue));
        // The image is about 286 KB, so the bound is near 1.1 MB, far below the 262 million bytes
        // that 1000 copies would take.
        EXPECT_LT(counter.bytes(), 4 * image.size());
    };
    LocalisationTable::Catalogue catalogue;
    parseCounted(makeMoFromTables(sharedTranslation, strings), catalogue);
    EXPECT_EQ(catalogue.size(), entries);
    ASSERT_NE(catalogue.find("Key 999"), nullptr);
    EXPECT_EQ(*catalogue.find("Key 999"), longText);
    // Compares addresses: both keys lead to the same string object, not to equal copies.
    EXPECT_EQ(catalogue.find("Key 0"), catalogue.find("Key 999"));

    parseCounted(makeMoFromTables(sharedSource, strings), catalogue);
    // The catalogue still held the 1000 entries of the first parse, so a size of 1 also shows that
    // parsing replaces the old contents.
    EXPECT_EQ(catalogue.size(), 1u);
    ASSERT_NE(catalogue.find(longText), nullptr);
    EXPECT_EQ(*catalogue.find(longText), "Key 999"); // the last entry wins

    // Every entry a different suffix of the long text: distinct texts that
    // together hold far more bytes than the image.
    std::vector<MoEntry> suffixes;
    // Entry i starts at i and is i bytes shorter, so all of them end at the same zero byte.
    // Together the 1000 suffixes come to 261,644,500 bytes.
    for (uint32_t i = 0; i < entries; ++i)
        suffixes.push_back({uint32_t(longText.size()) - i, i, uint32_t(longText.size()) - i, i});
    bool ok = true;
    // Counting starts before the image is built, so the limit below covers that too. The refusal
    // must come early: copying the suffixes first and rejecting them afterwards would break it.
    TestSupport::AllocationCounter counter;
    EXPECT_TRUE(parse(makeMoFromTables(suffixes, strings), &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_LT(counter.bytes(), 4 * strings.size());
}

// ---- the check of each entry ----------------------------------------------------------------

TEST(LocalisationCheckTest, TranslationsKeepTheKeysPlaceholdersWithinBounds)
{
    struct Case {
        const char* key;
        const char* translation;
        bool safe;
    };
    // Arguments are matched by number and kind, not by place: %1% and %2% may swap, but losing
    // one, adding %3% or turning %d into %s fails. Huge widths fail even where the kinds agree, as
    // in %09999999d. A key that is no format text itself, such as \"Gain 50%\", lets a stray
    // percent through, while \"Loading\" does not.
    const Case cases[] = {
        {"Track %1% of %2%", "Titel %1% von %2%", true},
        {"Track %1% of %2%", "%2% Titel, davon Nr. %1%", true}, // reordered
        {"%d tracks", "%d Titel", true},
        {"%5.2f dB", "%5.2f dB", true},
        {"%|1$5d| items", "Elemente: %|1$5d|", true},
        {"%1$s by %2$s", "%2$s: %1$s", true},
        {"100%% done", "100 %% fertig", true},
        {"100%% done", "fertig", true}, // a literal percent may go
        {"Loading", "Laden", true},
        {"Gain 50%", "Verst\xc3\xa4rkung 50 %", true}, // plain texts, never formatted
        {"Tracks", "%%%T%%%%%%", false},
        {"%1% tracks", "%%%T%%%%%%", false},
        {"%d tracks", "%09999999d tracks", false},
        {"%s%s", "%s%s%80000000A", false},
        {"%s%s", "%s%80000000s", false},
        {"%d tracks", "%d Titel %.4000f", false},
        {"%1% tracks", "%100% Titel", false},
        {"%1% tracks", "%1% Titel %99999999999999999999%", false},
        {"Track %1% of %2%", "Titel %1%", false},
        {"Track %1% of %2%", "Titel %1% von %2% (%3%)", false},
        {"%d tracks", "%s Titel", false},
        {"%d tracks", "%x Titel", false},
        {"Loading", "Laden 100%", false},      // the key is a format text, this is none
        {"%1% tracks", "%1% Titel %t", false}, // tabulation is not ours
        {"%d tracks", "%*d Titel", false},
        {"%d tracks", "%n%d Titel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " -> " + c.translation);
        std::string why;
        EXPECT_EQ(isTranslationSafe(c.key, c.translation, &why), c.safe) << why;
        // A refusal has to give its reason, and an accepted text must leave the reason empty.
        EXPECT_EQ(why.empty(), c.safe);
    }
}

// ---- tables --------------------------------------------------------------------------

class LocalisationTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = makeMo(kGerman, true);
        // A resource is named by table and language code: table \"lib\" under \"DEU\" finds
        // \"lib_DEU\". The entry points into image and does not copy it.
        entries[0] = {"LOCA", "lib_DEU", 0, reinterpret_cast<const unsigned char*>(image.data()),
                      uint32_t(image.size())};
        entries[1] = {"LOCA", "resources_DEU", 0, reinterpret_cast<const unsigned char*>(image.data()),
                      uint32_t(image.size())};
        module.entries = entries;
        module.count = 2;
    }
    // The module is a member of this fixture and dies with it, so the language must stop referring
    // to it first.
    void TearDown() override { setLanguage(nullptr, ""); }

    // Owns the bytes behind both entries. A test that assigns a new image must set data and size
    // again, since the old pointer may no longer be valid.
    std::string image;
    ResourceEntry entries[2];
    ResourceTable module;
};

TEST_F(LocalisationTableTest, CatalogueFromTheLanguagesResource)
{
    setLanguage(&module, "DEU");
    LocalisationTable lib("lib", false);
    EXPECT_EQ(lib.catalogueSize(), 6u);
    // Static, so that both the pointer and its text last for the whole run, longer than the table
    // that is asked.
    static const char* const kAllFiles = "All Files";
    static const char* const kSize = "Size";
    static const char* const kEmpty = "Empty";
    static const char* const kUnknown = "Unknown key";
    EXPECT_EQ(lib.translate(kAllFiles), W("Alle Dateien"));
    EXPECT_EQ(lib.translate(kSize), W("Größe"));
    // An empty translation is an answer of its own; the key comes back just for a text the
    // catalogue does not have.
    EXPECT_EQ(lib.translate(kEmpty), String());
    EXPECT_EQ(lib.translate(kUnknown), W("Unknown key"));
    NarrowStringRef ref = lib.lookup(std::string("Unknown key"));
    // The key passed in is a temporary, gone by this statement, so the length alone is compared.
    EXPECT_EQ(ref.length, 11u);

    // No catalogue for this table in that language: identity.
    LocalisationTable keys("keys", false);
    // The module has no \"keys_DEU\" entry, so this table stays empty although the language is
    // set.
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
    // 200 distinct new texts make the table grow while the reference is held; storage that moved
    // its elements would leave it dangling.
    for (int i = 0; i < 200; ++i) lib.translateText("key " + std::to_string(i));
    for (int i = 0; i < 200; ++i) {
        static const char* const keys[] = {"a", "b", "c", "d"};
        lib.translate(keys[i % 4]);
    }
    // Checks the address before the content, so an equal text in a new object would not pass.
    EXPECT_EQ(&lib.translate(kAllFiles), &first);
    EXPECT_EQ(first, W("Alle Dateien"));

    // The content-keyed table answers the same object for equal texts from
    // different buffers.
    LocalisationTable resources("resources", true);
    // Equal texts in two separate buffers, so a match has to come from the content and not from
    // the address.
    std::string a = "All Files", b = "All Files";
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    EXPECT_EQ(&resources.translate(pa), &resources.translate(pb));
    EXPECT_EQ(&resources.translateText(a), &resources.translate(pb));
    EXPECT_EQ(resources.translateText(a), W("Alle Dateien"));
}

// Translations that would abort the process in the format library,
// overflow its stack or run for seconds are dropped when the catalogue is
// loaded: their keys format as themselves.
TEST_F(LocalisationTableTest, UnsafeTranslationsAreDroppedAndTheKeysUsed)
{
    static const char* const kTracks = "%1% tracks";
    static const char* const kCount = "%d tracks in the list";
    static const char* const kNames = "%s and %s";
    static const char* const kDeck = "Deck %1% of %2%";
    image = makeMo({{kTracks, "%%%T%%%%%%"},
                    {kCount, "%09999999d tracks"},
                    {kNames, "%s%s%80000000A"},
                    {kDeck, "Deck %1% von %2%"}},
                   false);
    // Size and data still describe the image that SetUp made. Both have to be set again before a
    // table loads from them.
    entries[0].size = uint32_t(image.size());
    entries[0].data = reinterpret_cast<const unsigned char*>(image.data());
    setLanguage(&module, "DEU");
    // Has to be in place before the table is built, because the warnings come while its catalogue
    // loads.
    TestSupport::LibraryLogCapture capture;
    LocalisationTable lib("lib", false);
    // Of the four entries the first three are dropped, and the deck text alone remains.
    EXPECT_EQ(lib.catalogueSize(), 1u);
    EXPECT_TRUE(capture.contains("WARNING: Localisation table \"lib\": the translation of \"%1% tracks\" is dropped")) << capture.text();
    EXPECT_TRUE(capture.contains("\"%d tracks in the list\" is dropped")) << capture.text();
    EXPECT_TRUE(capture.contains("\"%s and %s\" is dropped")) << capture.text();

    // Taken as a copy, because % stores its arguments in the format object and the one handed out
    // is kept for later calls. With the translation gone, the English key is the format.
    boost::wformat tracks = localisedFormat(lib, kTracks);
    EXPECT_EQ(stringFromWide((tracks % 3).str()), W("3 tracks"));
    boost::wformat count = localisedFormat(lib, kCount);
    EXPECT_EQ(stringFromWide((count % 12).str()), W("12 tracks in the list"));
    boost::wformat names = localisedFormat(lib, kNames);
    EXPECT_EQ(stringFromWide((names % L"a" % L"b").str()), W("a and b"));
    boost::wformat deck = localisedFormat(lib, kDeck);
    // The \"von\" shows that the one sound entry is still used although its neighbours were
    // dropped.
    EXPECT_EQ(stringFromWide((deck % 1 % 4).str()), W("Deck 1 von 4"));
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
    // Even an untranslated key gets one lasting object, so asking again gives the same address.
    EXPECT_EQ(&lib.translate(kAllFiles), &text);
    EXPECT_EQ(keyNamesTable().translate(kAllFiles), W("All Files"));
}

TEST(LocalisationFormatTest, CachedFormatsAndInternationalizationReport)
{
    static const char* const kTrack = "Track %1% of %2%";
    const boost::wformat& f = localisedFormat(applicationName(), kTrack);
    // The same address means that the format was parsed once and then kept.
    EXPECT_EQ(&localisedFormat(applicationName(), kTrack), &f);
    boost::wformat copy = f;
    EXPECT_EQ(stringFromWide((copy % 3 % 12).str()), W("Track 3 of 12"));
    // The round trip includes a character beyond the 16-bit range, which has to survive both
    // conversions.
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
        // The text has two placeholders and gets a third argument, 99, for which boost throws a
        // too_many_args, a kind of format_error. Working on a copy keeps these arguments out of
        // the cached format.
        boost::wformat tooFew = f;
        (tooFew % 3 % 12 % 99).str();
        FAIL() << "expected a format error";
    } catch (const boost::io::format_error& e) {
        reportInternationalizationException(out, e, kTrack);
        EXPECT_EQ(boxText, wideFromNarrow(internationalizationExceptionText(e, kTrack)));
        // rfind with position 0 looks at the start alone, so this tests for a prefix.
        EXPECT_EQ(toUtf8(boxText).rfind("Internationalization exception:\n", 0), 0u);
        EXPECT_NE(toUtf8(boxText).find("\n( 'Track %1% of %2%' )"), std::string::npos);
    }
    // The caller's text becomes the raw key, placeholders included, while the details of the
    // failure go to the box.
    EXPECT_EQ(out, W("Track %1% of %2%"));
    // Relies on this failure not having been reported earlier in the same process, since a repeat
    // shows no box.
    EXPECT_EQ(boxes, 1);
    // An OK box with the library's caption, modal for the task only.
    EXPECT_EQ(box.buttons, std::vector<int32_t>({MB_Ok}));
    EXPECT_EQ(box.caption, String(getLibraryCaption()));
    EXPECT_FALSE(box.systemModal);
    // A second failure only answers the fallback text.
    std::runtime_error again("again");
    // Emptied so that the text found below must come from the second call.
    out.clear();
    reportInternationalizationException(out, again, kTrack);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(out, W("Track %1% of %2%"));
    // A null key is shown as three question marks. They are escaped in the literal because two of
    // them followed by a quote would form a trigraph.
    EXPECT_EQ(internationalizationExceptionText(again, nullptr), "Internationalization exception:\nagain\n( '?\?\?' )");
    // The hook writes to locals of this test, so it is removed before they go out of scope.
    setMessageBoxHook({});
}

} // namespace
