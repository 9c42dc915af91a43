// The text forms of collection-file values.

#include "Base/Database/KxlValueForms.h"

#include <gtest/gtest.h>

#include "libs/gp/DateTime.h"
#include "libs/gp/FileName.h"

namespace {

using Hcy::GP::String;

// Each value goes through both routes, the one that fills a text and a flag and the one that
// returns the text, so the two cannot drift apart.
TEST(KxlValueForms, FloatsAndBooleansAreWrittenInTheirFixedForms)
{
    // The rows fix six significant digits, so 1234567.8 is rounded to 1.23457e+006. They also mark
    // where exponent form begins: 0.0001 and 999999 are still written plainly, 0.00001 and 1e6 are
    // not. The exponent has three digits, where C's own "%g" on Linux gives two (1e-05), so plain
    // printf output would not match.
    const struct {
        float value;
        const char16_t* text;
    } floats[] = {{128.0f, u"128"}, {0.5f, u"0.5"},       {1234567.8f, u"1.23457e+006"}, {0.00001f, u"1e-005"},
                  {-20.0f, u"-20"}, {1e-4f, u"0.0001"}, {999999.0f, u"999999"},        {1e6f, u"1e+006"}};
    for (const auto& f : floats) {
        String text;
        // Starts false so that the check below proves the call set it.
        bool ok = false;
        floatToText(f.value, text, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, f.text);
        EXPECT_EQ(makeFloatText(f.value), f.text);
    }
    String text;
    bool ok = false;
    boolToText(true, text, ok);
    EXPECT_EQ(text, u"1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(makeBoolText(false), u"0");
}

TEST(KxlValueForms, NumbersAndBooleansAreReadFromTheirLeadingNumber)
{
    const struct {
        const char16_t* text;
        int32_t value;
        bool ok;
    } ints[] = {
        {u"12", 12, true},         {u"  -7", -7, true},          {u"12abc", 12, true},
        {u"abc", 0, false},        {u"", 0, false},              {u"+5", 5, true},
        {u"2147483647", INT32_MAX, true}, {u"-2147483648", INT32_MIN, true},
        {u"2147483648", INT32_MAX, false}, {u"9999999999999999999999999999999999999999", INT32_MAX, false},
        {u"1\u00e9", 0, false}, // a unit outside 1..127 anywhere
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(Hcy::GP::toUtf8(String(c.text)));
        // Starts as the opposite of the expected result, so a parse that leaves the flag untouched
        // fails the row.
        bool ok = !c.ok;
        EXPECT_EQ(parseIntText(c.text, ok), c.value);
        EXPECT_EQ(ok, c.ok);
    }
    // The leading number must be 0 or 1. Any other number, a word or an empty text is refused, and
    // the value is then set to false, not left as it was.
    const struct {
        const char16_t* text;
        bool value;
        bool ok;
    } bools[] = {{u"1", true, true}, {u"0", false, true}, {u" 1x", true, true},
                 {u"2", false, false}, {u"true", false, false}, {u"", false, false}};
    for (const auto& c : bools) {
        SCOPED_TRACE(Hcy::GP::toUtf8(String(c.text)));
        bool ok = !c.ok, value = !c.value;
        parseBoolText(c.text, value, ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(parseBoolText(c.text, ok), c.value);
    }
}

TEST(KxlValueForms, DatesRunYearFirstWithoutLeadingZeros)
{
    using Hcy::GP::DateTime;
    EXPECT_EQ(makeDateText(DateTime::dateKey(2010, 3, 7)), u"2010/3/7");
    // Year 0, month 13, day 1 in the packing spelled out on the next line: the year above bit 16,
    // then a byte for the month and a byte for the day.
    EXPECT_EQ(makeDateText(13 * 256 + 1), u"---");
    EXPECT_EQ(makeDateText(2010 * 65536 + 3 * 256 + 32), u"---");
    // Zero-padded parts are read although they are never written. Whatever is no date gives 0,
    // including the "---" that makeDateText writes, a missing day and a year after 3000.
    const struct {
        const char16_t* text;
        int32_t packed;
    } cases[] = {
        {u"2010/3/7", DateTime::dateKey(2010, 3, 7)}, {u"2010/03/07", DateTime::dateKey(2010, 3, 7)},
        {u"3000/12/31", DateTime::dateKey(3000, 12, 31)}, {u"3001/1/1", 0}, {u"2010/0/1", 0},
        {u"2010/1/32", 0}, {u"2010/1", 0}, {u"---", 0}, {u"", 0}, {u"2010-1-1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDateText(c.text), c.packed) << Hcy::GP::toUtf8(String(c.text));
}

TEST(KxlValueForms, PathsDecodeInOneLeftToRightPass)
{
    // True writes and false reads. Writing turns "\" into "/:" and doubles "/", so the slash
    // inside "AC/DC" stays distinct from the separators around it.
    EXPECT_EQ(convertPathForm(true, 14, u"\\Music\\AC/DC\\"), u"/:Music/:AC//DC/:");
    EXPECT_EQ(convertPathForm(true, 14, u"/home/dj/"), u"//home//dj//");
    // Every text survives the current escaping, also a "/" before ":".
    for (const char16_t* path : {u"/music/:intro.mp3", u"/a\\/b", u"//:\\\\::", u"/:", u"\\:", u"plain", u""}) {
        // The text "/:" is written as "//:". Reading from the left takes "//" first and leaves ":"
        // alone; replacing every "/:" first would give "/\" instead.
        EXPECT_EQ(convertPathForm(false, 14, convertPathForm(true, 14, path)), path) << Hcy::GP::toUtf8(String(path));
        EXPECT_EQ(convertPathForm(false, 13, convertPathForm(true, 14, path)), path);
    }
    // The older escaping: a lone "/" stood for "\".
    EXPECT_EQ(convertPathForm(false, 12, u"C:/Music/AC//DC/song.mp3"), u"C:\\Music\\AC/DC\\song.mp3");
    // Under form 14 this text would read as "\x". Forms 0, -1 and 15 all fall back to the older
    // reading, so a number above 14 does not count as the current escaping.
    EXPECT_EQ(convertPathForm(false, 0, u"/:x"), u"\\:x");
    EXPECT_EQ(convertPathForm(false, -1, u"/:x"), u"\\:x");
    EXPECT_EQ(convertPathForm(false, 15, u"/:x"), u"\\:x");
}

TEST(KxlValueForms, BothPathFormsWriteAlikeAndLocationsJoinTheirPartsDecodedOneByOne)
{
    // The folder form writes as the key form does; a backslash is an
    // ordinary character of a Linux name.
    for (int32_t form : {14, 13, 12, 0}) EXPECT_EQ(convertPathForm(true, form, u"/home/dj/AC\\DC/"), u"//home//dj//AC/:DC//");
    EXPECT_EQ(convertPathForm(false, 14, u"//home//dj//AC/:DC//"), u"/home/dj/AC\\DC/");

    // Each part is decoded before the join. If the root "/" and ":intro.mp3" were joined first,
    // the "/:" across the seam would turn into a backslash.
    struct Case {
        const char16_t* volume;
        const char16_t* folder;
        const char16_t* file;
        const char16_t* path;
    } cases[] = {
        {u"", u"//home//dj//AC/:DC//", u"a.mp3", u"/home/dj/AC\\DC/a.mp3"},
        // An empty folder is the root; a name starting with ":" stays whole.
        {u"", u"", u":intro.mp3", u"/:intro.mp3"},
        {u"", u"//music//", u"/:intro.mp3", u"/music/\\intro.mp3"},
    };
    for (const Case& c : cases) {
        Hcy::GP::FileName out;
        EXPECT_TRUE(buildPathFromParts(c.volume, c.folder, c.file, out, 14));
        EXPECT_EQ(out.fullPath(), c.path) << Hcy::GP::toUtf8(String(c.path));
    }
    // What the writer makes of a location's folder and name comes back.
    const Hcy::GP::FileName location(u"/music/:intro.mp3");
    String name;
    location.getFileName(name, true);
    Hcy::GP::FileName back;
    // The three parts are escaped separately because buildPathFromParts decodes them separately.
    buildPathFromParts(convertPathForm(true, 14, location.volume()), convertPathForm(true, 14, location.directoryPart()),
                       convertPathForm(true, 14, name), back, 14);
    EXPECT_EQ(back.fullPath(), location.fullPath());
    EXPECT_EQ(back.namePart(), u":intro");
}

TEST(KxlValueForms, UnitsADocumentCannotCarryAreEscapedInPaths)
{
    // A unit that XML 1.0 does not allow is written as "/u" and four hexadecimal digits; tab, line
    // feed and carriage return are allowed and stay. In new rows, mind that a C++ "\x" escape
    // takes in every hexadecimal digit that follows it.
    struct Case {
        std::u16string path;
        std::u16string written;
    } cases[] = {
        {u"/caf\xDCE9.mp3", u"//caf/uDCE9.mp3"},        // a Latin-1 byte kept as a lone surrogate
        {u"/\xDC80\xDCFF", u"///uDC80/uDCFF"},
        {u"/a\x01\x1F\x7F", u"//a/u0001/u001F\x7F"},   // DEL is a document character
        {u"/\xFFFE\xFFFF\xFFFD", u"///uFFFE/uFFFF\xFFFD"},
        {u"/\xD800x", u"///uD800x"},                     // half a pair
        {u"/\U0001F3B5", u"//\U0001F3B5"},              // a whole pair stays
        {u"/t\tl\nr\r", u"//t\tl\nr\r"},            // written as character references
        {u"/uDCE9/u", u"//uDCE9//u"},                    // text that looks like an escape
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hcy::GP::toUtf8(String(c.written)));
        EXPECT_EQ(std::u16string(convertPathForm(true, 14, c.path)), c.written);
        // "/uDCE9/u" is written as "//uDCE9//u". The reader uses up the doubled slash first, so
        // the "uDCE9" after it is plain text and not an escape.
        EXPECT_EQ(std::u16string(convertPathForm(false, 14, convertPathForm(true, 14, c.path))), c.path);
        EXPECT_EQ(std::u16string(convertPathForm(false, 13, convertPathForm(true, 14, c.path))), c.path);
    }
    // What the writer never writes reads as before: a lone "/" not followed
    // by "u" and four hexadecimal digits stays, and older versions know no
    // unit escape.
    EXPECT_EQ(convertPathForm(false, 14, u"/m/u12.mp3"), u"/m/u12.mp3");
    EXPECT_EQ(convertPathForm(false, 14, u"/m/uDCEG"), u"/m/uDCEG");
    // Lowercase digits are read too, though the rows above are written with uppercase ones.
    EXPECT_EQ(convertPathForm(false, 14, u"x/u00e9"), u"x\u00e9");
    EXPECT_EQ(convertPathForm(false, 12, u"C:/uDCE9"), u"C:\\uDCE9");
}

TEST(KxlValueForms, MusicFoldersAreWrittenAsStoredUnlessOnlyThePathFormKeepsThem)
{
    // In these rows a text in path form begins with "//" and one written as stored does not. That
    // is why "//server/share/" has to be escaped: left as it stands, it would look like path form.
    // A backslash or colon alone does not call for escaping, but a lone surrogate does.
    struct Case {
        std::u16string folder;
        std::u16string written;
    } cases[] = {
        {u"/home/dj/Music/", u"/home/dj/Music/"},
        {u"/home/dj/a\\b:c/", u"/home/dj/a\\b:c/"},
        {u"/m\xDCFCsik/", u"//m/uDCFCsik//"},
        {u"//server/share/", u"////server//share//"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hcy::GP::toUtf8(String(c.written)));
        EXPECT_EQ(std::u16string(makeMusicFolderText(c.folder)), c.written);
        EXPECT_EQ(std::u16string(parseMusicFolderText(makeMusicFolderText(c.folder))), c.folder);
    }
    // Folders of files written before, and of the Windows program, read as
    // they stand.
    EXPECT_EQ(parseMusicFolderText(u"/home/dj/Music/"), u"/home/dj/Music/");
    EXPECT_EQ(parseMusicFolderText(u"C:\\Music\\"), u"C:\\Music\\");
}

} // namespace
