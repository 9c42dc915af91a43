/*
 * Checks how text is compared, searched, cut, converted, parsed and escaped, largely through
 * tables of cases whose failure messages name the case. Bytes travel in a NarrowStringRef to
 * wideFromAnsi, which picks a decoder by encoding number and gives a String; narrowFromWide goes
 * back by the same numbers and reports lost characters through an optional flag. Results of the
 * code page conversions are compared as hex text, since they need not be valid UTF-8. The tests
 * share no data of their own, but the case mapping test changes ICU's process-wide default locale
 * and has to put it back.
 */
#include "libs/gp/String.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <thread>
#include <vector>

using namespace Hcy::GP;

namespace {

// Turns bytes into text that can be printed whatever they hold: "\xE9" becomes "E9 ". The loop
// variable must be unsigned, because a negative char shifted right would index before the digits.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

} // namespace

// ---- comparisons ------------------------------------------------------------

TEST(StringCompare, LocaleComparisonAnswersExactlyMinusOneZeroOrOne)
{
    // The expected value is the exact result and not just its sign: neither the distance between
    // letters nor the difference in length may show through.
    struct Case { const char16_t* a; const char16_t* b; bool caseSensitive; int expected; };
    const Case cases[] = {
        {u"abc", u"ABC", false, 0},
        {u"abc", u"abc", true, 0},
        {u"apple", u"banana", true, -1},
        {u"banana", u"apple", false, 1},
        {u"zzzzzzzz", u"a", true, 1},
        {u"a", u"zzzzzzzz", true, -1},
        {u"", u"a", false, -1},
    };
    for (const Case& c : cases) {
        int32_t r = compareStringsLocale(c.a, c.b, c.caseSensitive);
        EXPECT_EQ(r, c.expected) << std::u16string(c.a).size();
    }
    // Case differences count only when asked for, and then exactly +-1.
    int32_t r = compareStringsLocale(u"abc", u"ABC", true);
    // Which case sorts first is a matter of the collation rules, so only the size of the result is
    // fixed.
    EXPECT_TRUE(r == -1 || r == 1);
    // Accents stay significant without case sensitivity.
    EXPECT_NE(compareStringsLocale(u"cote", u"côte", false), 0);
    // A comparison that cannot run counts as 1.
    EXPECT_EQ(compareStringsLocale(nullptr, u"a", false), 1);
}

// Texts given by length (views into a longer buffer) order and key exactly
// as their zero-terminated copies: each ends at its length, or at a zero
// unit before it.
TEST(StringCompare, TextsByLengthCompareAndKeyAsTheirZeroTerminatedCopies)
{
    // The units at 0 to 13 and 14 to 27 are the same path in different case, and neither slice is
    // followed by a zero. Code that ran on to the terminator would read into the next path.
    const std::u16string buffer = u"/Music/abc.mp3/MUSIC/ABC.mp3/music/abd.flac";
    const std::u16string_view all(buffer);
    // The length has to be given: built from the pointer alone, the string would stop at the zero
    // and hold just "ab".
    const std::u16string withZero(u"ab\0zz", 5);
    const std::u16string_view texts[] = {all.substr(0, 14), all.substr(14, 14), all.substr(28),
                                         all.substr(0, 6),  all.substr(7, 3),   u"",
                                         withZero,          u"ab",              u"c\u00f4te", u"cote"};
    for (bool caseSensitive : {false, true}) {
        for (std::u16string_view a : texts) {
            // The copy supplies the terminator that the pointer versions need. For the text with a
            // zero inside, c_str() is read only up to that zero, which is where the version by
            // length must stop too.
            const std::u16string ownA(a);
            std::string viewKey, copyKey;
            ASSERT_TRUE(appendCollationKeyOfText(a, caseSensitive, viewKey));
            ASSERT_TRUE(appendCollationKeyLocale(ownA.c_str(), caseSensitive, copyKey));
            EXPECT_EQ(viewKey, copyKey);
            for (std::u16string_view b : texts) {
                const std::u16string ownB(b);
                // Each text meets each other one in both orders, and itself, so a result that is
                // wrong only when the sides are swapped shows up as well.
                EXPECT_EQ(compareTextsLocale(a, b, caseSensitive),
                          compareStringsLocale(ownA.c_str(), ownB.c_str(), caseSensitive))
                    << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
            }
        }
    }
    EXPECT_EQ(compareTextsLocale(all.substr(0, 14), all.substr(14, 14), false), 0);
    EXPECT_EQ(compareTextsLocale(all.substr(0, 14), all.substr(14, 14), true) != 0, true);
    EXPECT_EQ(compareTextsLocale(withZero, u"ab", false), 0);
}

TEST(StringCompare, OrdinalWideComparisons)
{
    // The result is the difference of the first two units that differ, with the terminator
    // counting as 0. "ab" against "abc" therefore gives 0 - 99 = -99.
    EXPECT_EQ(compareWide(u"abc", u"abc"), 0);
    EXPECT_EQ(compareWide(u"abd", u"abc"), 1);
    EXPECT_EQ(compareWide(u"ab", u"abc"), -int32_t(u'c'));
    // Units compare unsigned: U+FFFF sorts after ASCII.
    EXPECT_GT(compareWide(u"\xFFFF", u"a"), 0);

    EXPECT_EQ(compareWideN(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(compareWideN(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(compareWideN(u"ab", u"ab", 10), 0);   // stops at the zero
    // With a count of 0 no unit is looked at, so any two texts are equal.
    EXPECT_EQ(compareWideN(u"x", u"y", 0), 0);
}

TEST(StringCompare, WideAgainstNarrow)
{
    EXPECT_EQ(compareWideToNarrow(u"Volume", "Volume"), 0);
    // The wide text ends where the narrow one has 'u', which gives 0 - 117.
    EXPECT_EQ(compareWideToNarrow(u"Vol", "Volume"), -int32_t('u'));
    EXPECT_EQ(compareWideToNarrowN(u"VolumeA", "VolumeB", 6), 0);
    EXPECT_NE(compareWideToNarrowN(u"VolumeA", "VolumeB", 7), 0);

    // The last argument asks for case sensitivity, so false ignores case.
    EXPECT_EQ(compareWideToNarrowNoCase(u"Volume", "VOLUME", false), 0);
    EXPECT_NE(compareWideToNarrowNoCase(u"Volume", "VOLUME", true), 0);
    // A unit above 127 never equals ASCII: 1 whatever the narrow side holds.
    EXPECT_EQ(compareWideToNarrowNoCase(u"Vä", "Va", false), 1);
    EXPECT_EQ(compareWideToNarrowNoCase(u"Vä", "Vz", false), 1);
    // This holds even where the narrow text has already ended and only its terminator is left to
    // compare.
    EXPECT_EQ(compareWideToNarrowNoCase(u"Vä", "V", true), 1);
    EXPECT_LT(compareWideToNarrowNoCase(u"abc", "abd", false), 0);
}

TEST(StringCompare, NarrowComparisonsTakeBytesUnsigned)
{
    EXPECT_EQ(compareNarrow("a", "b", true), -1);
    EXPECT_EQ(compareNarrow("b", "a", true), 1);
    // With case sensitivity the result is cut to 1, not the difference of 100. Read as signed
    // chars the first byte would be -56, and the order would turn round.
    EXPECT_EQ(compareNarrow("\xC8", "\x64", true), 1);   // 200 against 100
    EXPECT_EQ(compareNarrow("same", "same", true), 0);
    EXPECT_EQ(compareNarrow("Key.Name", "KEY.NAME", false), 0);
    EXPECT_EQ(compareNarrow("abc", "abd", false), int32_t('C') - int32_t('D'));
    EXPECT_GT(compareNarrow("\xC8", "z", false), 0);
}

TEST(StringCompare, HexDigitValues)
{
    struct Case { char c; bool ok; uint8_t value; };
    const Case cases[] = {{'0', true, 0}, {'9', true, 9}, {'a', true, 10}, {'f', true, 15},
                          {'A', true, 10}, {'F', true, 15}, {'g', false, 0}, {'G', false, 0},
                          {'%', false, 0}, {'\0', false, 0}, {' ', false, 0}};
    for (const Case& c : cases) {
        // The value is checked only for real digits; for other characters the return value is what
        // counts.
        uint8_t v = 99;
        EXPECT_EQ(hexDigitValue(c.c, v), c.ok) << c.c;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.c;
        }
    }
}

// ---- members ----------------------------------------------------------------

TEST(StringMembers, CharAtAndSearches)
{
    // Positions count UTF-16 units. The é takes one, so "Str" starts at 5, where a count of UTF-8
    // bytes would give 6.
    String s = W("café Straße");
    EXPECT_EQ(s.charAt(3), u'é');
    EXPECT_EQ(s.charAt(3, true), u'É');
    EXPECT_EQ(s.charAt(0, true), u'C');
    // An index at or past the end gives 0 instead of reading outside the text.
    EXPECT_EQ(s.charAt(uint32_t(s.size())), 0);
    EXPECT_EQ(s.charAt(1000, true), 0);

    EXPECT_EQ(s.findText(W("Str")), 5u);
    EXPECT_EQ(s.findText(W("str")), String::npos32);
    // The start is inclusive and the result still counts from the beginning of the text: the 'a'
    // at 1 is passed over and the one at 8 found.
    EXPECT_EQ(s.findText(W("a"), 2), 8u);
    EXPECT_EQ(s.findText(W("a"), 1000), String::npos32);
    EXPECT_EQ(s.findNoCase(W("CAFÉ")), 0u);
    EXPECT_EQ(s.findNoCase(W("STRASSE")), String::npos32);   // unit by unit, no expansion
    EXPECT_EQ(s.findNoCase(W("STRAß")), 5u);
    EXPECT_EQ(s.findNoCase(W("é"), 4), String::npos32);
    // The needle has 21 units and the text 11, so subtracting the sizes unsigned would wrap to a
    // huge search range.
    EXPECT_EQ(s.findNoCase(W("toolongtoolongtoolong")), String::npos32);

    EXPECT_EQ(W("a/b/c").countChar(u'/'), 2u);
    // Counting from 2 leaves out the slash at 1 and finds the one at 3. A start at or past the end
    // counts nothing.
    EXPECT_EQ(W("a/b/c").countChar(u'/', 2), 1u);
    EXPECT_EQ(W("a/b/c").countChar(u'/', 5), 0u);
    EXPECT_EQ(W("a/b/c").countChar(u'/', 99), 0u);
}

TEST(StringMembers, CaseMappingOfWholeText)
{
    String s = W("Grüße aus KÖLN");
    // The text is changed in place and the same object returned, so calls can be chained on it.
    EXPECT_EQ(&s.toLower(), &s);
    EXPECT_EQ(s, W("grüße aus köln"));
    s.toUpper();
    EXPECT_EQ(s, W("GRÜSSE AUS KÖLN"));   // sharp s grows to SS
    String empty;
    EXPECT_TRUE(empty.toUpper().empty());

    // The user's locale rules apply: Turkish upper-cases i to a dotted I.
    const std::string saved = uloc_getDefault();
    // The old locale's name was copied into a string because the pointer ICU returns belongs to
    // ICU and need not survive the change of default.
    UErrorCode err = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &err);
    String turkish = W("istanbul");
    turkish.toUpper();
    // ICU functions return at once when the code passed in already holds a failure. Without this
    // reset, an error from setting the Turkish locale would also stop the old one from being
    // restored.
    err = U_ZERO_ERROR;
    uloc_setDefault(saved.c_str(), &err);
    EXPECT_EQ(turkish, W("İSTANBUL"));
    String plain = W("istanbul");
    EXPECT_EQ(plain.toUpper(), W("ISTANBUL"));
}

TEST(StringMembers, CuttingHelpers)
{
    // cut chooses the method: cutAtLast keeps what is before the last separator, keepAfterLast
    // what is after it. goesRight says which part the separator belongs to, so "a/b/c" splits into
    // "a/b" and "/c" with it, and into "a/b/" and "c" without. keep matters only when there is no
    // separator: the text then stays whole, or is emptied.
    struct Case { const char* text; bool cut; bool goesRight; bool keep; const char* expected; };
    const Case cases[] = {
        {"a/b/c", false, false, false, "c"},
        {"a/b/c", false, true, false, "/c"},
        {"a/b/c", true, false, false, "a/b/"},
        {"a/b/c", true, true, false, "a/b"},
        {"abc", false, false, false, ""},
        {"abc", true, true, false, ""},
        {"abc", false, false, true, "abc"},
        {"abc", true, false, true, "abc"},
        {"", true, false, false, ""},
        {"", false, true, true, ""},
        {"/", true, true, false, ""},
        {"/", false, false, false, ""},
    };
    for (const Case& c : cases) {
        String s = W(c.text);
        if (c.cut) s.cutAtLast(u'/', c.goesRight, c.keep);
        else s.keepAfterLast(u'/', c.goesRight, c.keep);
        EXPECT_EQ(toUtf8(s), c.expected) << c.text << " cut=" << c.cut << " right=" << c.goesRight
                                         << " keep=" << c.keep;
    }

    String s = W("hello");
    // Counts beyond the length are cut to it: keepLeft then changes nothing, and dropLeft empties
    // the text.
    s.keepLeft(10);
    EXPECT_EQ(s, W("hello"));
    s.keepLeft(2);
    EXPECT_EQ(s, W("he"));
    s.keepLeft(0);
    EXPECT_TRUE(s.empty());

    s = W("hello");
    s.dropLeft(2);
    EXPECT_EQ(s, W("llo"));
    s.dropLeft(99);
    EXPECT_TRUE(s.empty());

    EXPECT_EQ(W("hello").right(3), W("llo"));
    EXPECT_EQ(W("hello").right(30), W("hello"));
    EXPECT_EQ(W("hello").right(0), W(""));
}

TEST(StringMembers, AppendCharAndStartsWith)
{
    String s;
    EXPECT_FALSE(s.startsWithChar(u'a'));
    // An empty text does not start with its own terminator.
    EXPECT_FALSE(s.startsWithChar(0));
    // Appending a zero is ignored, so no zero unit gets into the text this way.
    s.appendChar(0);
    EXPECT_TRUE(s.empty());
    s.appendChar(u'x');
    EXPECT_TRUE(s.startsWithChar(u'x'));
    EXPECT_FALSE(s.startsWithChar(u'X'));
}

// ---- UTF-8 ------------------------------------------------------------------

TEST(StringUtf8, AppendWithCountConvertsExactlyThoseBytes)
{
    // No zero after the counted bytes: the converter must stop at the count.
    const char buffer[6] = {'a', 'b', 'c', 'X', 'Y', 'Z'};
    String s = W("<");
    s.appendUtf8(buffer, 3);
    EXPECT_EQ(s, W("<abc"));

    // A null pointer appends nothing, even with a count.
    s.appendUtf8(nullptr, 5);
    EXPECT_EQ(s, W("<abc"));
    // A count of -1 means up to the terminating zero.
    s.appendUtf8("", -1);
    EXPECT_EQ(s, W("<abc"));
    s.appendUtf8("dé", -1);
    EXPECT_EQ(s, W("<abcdé"));

    // A multi-byte character cut by the count becomes one replacement.
    const char cut[] = {'x', '\xC3', '\xA9'};
    String t;
    t.appendUtf8(cut, 2);
    EXPECT_EQ(t, String(u"x\xFFFD"));
}

TEST(StringUtf8, InvalidSequencesAreReplacedNeverDropped)
{
    struct Case { std::string bytes; std::u16string expected; };
    // The number of replacements depends on how far a sequence was valid. E2 82 is a proper start
    // of a three-byte character and gives one U+FFFD, while ED A0 80 breaks at its second byte and
    // gives one for each byte. "A" stands in a literal of its own because it would otherwise be
    // read as another digit of the hex escape.
    const Case cases[] = {
        {"\xFF", u"\xFFFD"},
        {"a\x80z", u"a\xFFFDz"},
        {"\xC0\xAF", u"\xFFFD\xFFFD"},              // overlong slash
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},    // encoded surrogate
        {"\xE2\x82", u"\xFFFD"},                    // truncated euro sign
        {"\xE2\x82" "A", u"\xFFFD" "A"},
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},   // above U+10FFFF
        {"\xF0\x9F\x8E\xB5", u"\xD83C\xDFB5"},      // musical note, a surrogate pair
        {"\xE2\x82\xAC", u"\x20AC"},
    };
    for (const Case& c : cases) {
        String s;
        s.appendUtf8(c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(std::u16string(s), c.expected) << hex(c.bytes);
    }
}

TEST(StringUtf8, RoundTripsThroughNarrowForms)
{
    // The last text has 70002 bytes, more than 64 Ki, so it does not fit the converter's stack
    // buffer.
    const std::string texts[] = {"", "plain", "café", "日本語のタイトル", "emoji \xF0\x9F\x8E\xA7 end",
                                 std::string(70000, 'x') + "é"};
    for (const std::string& t : texts) {
        String w = toWideString(NarrowStringRef(t));
        EXPECT_EQ(toUtf8(w), t);
        // Encoding 4 undoes percent escapes when reading but writes plain UTF-8, so the é comes
        // out as its two bytes and not as "%C3%A9".
        EXPECT_EQ(narrowFromWide(w.c_str(), 4), t);
        EXPECT_EQ(wideFromAnsi(NarrowStringRef(t), 6), w);
    }
    // A lone surrogate cannot be written as UTF-8: it becomes U+FFFD.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(narrowFromWide(lone, 6), "a\xEF\xBF\xBD" "b");
}

// ---- code pages ---------------------------------------------------------------

TEST(StringEncoding, WideFromAnsiTable)
{
    // Encodings 0, 1 and 3 give Windows-1252 results here, 2 is Mac Roman, 5 is UTF-7 and 6 is
    // UTF-8. Encoding 4 undoes percent escapes first and reads the resulting bytes as UTF-8:
    // "%C3%A9" becomes C3 A9 and then é. An escape without two hex digits stays as it stands.
    struct Case { std::string bytes; TextEncoding encoding; std::u16string expected; };
    const Case cases[] = {
        {"caf%C3%A9", 4, u"café"},
        {"caf%c3%a9", 4, u"café"},
        {"100%2", 4, u"100%2"},           // one digit only: literal
        {"50%", 4, u"50%"},
        {"%zz%4", 4, u"%zz%4"},
        {"a%20b", 4, u"a b"},
        {"caf%C3%A9", 6, u"caf%C3%A9"},   // UTF-8 leaves percent text alone
        {"caf%C3%A9", 99, u"caf%C3%A9"},
        {"café", 6, u"café"},
        {"caf\xE9", 0, u"café"},          // Windows-1252
        {"\x80 \x9F", 3, u"\x20AC \x0178"},
        {"caf\xE9", 1, u"café"},
        {"caf\x8E", 2, u"café"},          // Mac Roman
        {"\xA5", 2, u"\x2022"},
        {"+AKM-1", 5, u"\x00A3" "1"},     // UTF-7
        {"Hi Mom -+Jjo--!", 5, u"Hi Mom -\x263A-!"},
        {"", 4, u""},
        {"", 0, u""},
    };
    for (const Case& c : cases) {
        String w = wideFromAnsi(NarrowStringRef(c.bytes), c.encoding);
        EXPECT_EQ(std::u16string(w), c.expected) << c.bytes << " encoding " << c.encoding;
    }
}

TEST(StringEncoding, WideFromAnsiLengthAndBadBytes)
{
    // Percent-decoding covers the counted bytes only.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("ab%41cd", 5), 4), W("abA"));
    // A decoded zero ends the text rather than hiding a tail after it.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("a%00b"), 4), W("a"));
    // Other encodings convert the zero-terminated text.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("abcdef", 2), 6), W("abcdef"));
    // Bytes no code page maps are replaced, never dropped or thrown on.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("a\x81z"), 0).size(), 3u);
    // The plus opens a UTF-7 sequence that FF then breaks. How many replacements come out is left
    // open, but the 'a' and at least one more unit must remain.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("a+\xFF"), 5).size() >= 2, true);
    EXPECT_EQ(wideFromAnsi(NarrowStringRef(nullptr, 0), 0), W(""));
    // Bytes that are not percent escapes are read as UTF-8 too, so the stray FF becomes U+FFFD.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("\xC3\xA9\xFF"), 4), String(u"é\xFFFD"));
    {
        // A length beyond the text is no reason to allocate for it.
        TestSupport::AllocationCounter counter;
        // Decoding stops at the terminating zero, well before the stated length of almost 4 Gi. A
        // buffer sized by that length would break the limit below at once.
        EXPECT_EQ(wideFromAnsi(NarrowStringRef("caf%C3%A9", 0xFFFFFFFFu), 4), W("café"));
        EXPECT_LT(counter.bytes(), 4096u);
    }

    // The length is respected here, while wideFromAnsi with encoding 6 converted all of "abcdef"
    // when given 2.
    EXPECT_EQ(wideFromNarrow(NarrowStringRef("abcdef", 3)), W("abc"));
    EXPECT_EQ(wideFromNarrow(NarrowStringRef("Key")), W("Key"));
}

TEST(StringEncoding, NarrowFromWideTable)
{
    // lossy is what the flag must say after the call: true when a character had no form in the
    // encoding and was written as "?".
    struct Case { std::u16string text; TextEncoding encoding; std::string expected; bool lossy; };
    const Case cases[] = {
        {u"café", 0, "caf\xE9", false},
        {u"café", 3, "caf\xE9", false},
        {u"\x20AC", 1, "\x80", false},
        {u"中", 0, "?", true},                   // CJK is not in Windows-1252
        {u"a中b", 2, "a?b", true},
        {u"café", 2, "caf\x8E", false},
        {u"中", 6, "\xE4\xB8\xAD", false},       // UTF-8 never loses anything
        {u"中", 4, "\xE4\xB8\xAD", false},
        {u"100%", 5, "100%", false},             // "+ACU-" turned back into "%"
        {u"%a%", 5, "%a%", false},
        {u"\xD83C\xDFB5", 0, "?", true},         // a surrogate pair is one character
        {u"", 0, "", false},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value makes a call that never writes the flag
        // fail the check.
        bool lossy = !c.lossy;
        std::string out = narrowFromWide(c.text.c_str(), c.encoding, &lossy);
        EXPECT_EQ(hex(out), hex(c.expected)) << "encoding " << c.encoding;
        EXPECT_EQ(lossy, c.lossy) << "encoding " << c.encoding << " " << hex(c.expected);
    }
    // UTF-7 and UTF-8 never report loss, whatever the text.
    bool lossy = true;
    // The converted text is dropped, since only the flag matters here. It starts as true, so it
    // has to be written to pass.
    narrowFromWide(u"中文 £", 5, &lossy);
    EXPECT_FALSE(lossy);
    // Without the flag nothing is written anywhere.
    EXPECT_EQ(narrowFromWide(u"中", 0, nullptr), "?");
    EXPECT_EQ(narrowFromWide(nullptr, 0, &lossy), "");
    EXPECT_FALSE(lossy);
}

TEST(StringEncoding, EveryWindows1252ByteRoundTrips)
{
    // The five bytes the code page leaves undefined keep their value.
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("a\x81\x8D\x8F\x90\x9Dz"), 0), String(u"a\x81\x8D\x8F\x90\x9Dz"));
    EXPECT_EQ(wideFromAnsi(NarrowStringRef("\x80\x9F\xE9"), 0), String(u"\x20AC\x0178\xE9"));
    std::string all;
    // Zero is left out because it would end the text, which leaves 255 bytes. The counter is an
    // int, as an unsigned char could never reach 256 and the loop would not end.
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    const String wide = wideFromAnsi(NarrowStringRef(all), 0);
    // Each byte must give exactly one unit. A replaced byte would keep this count, but the way
    // back below would reveal it.
    ASSERT_EQ(wide.size(), all.size());
    bool lossy = true;
    EXPECT_EQ(hex(narrowFromWide(wide.c_str(), 0, &lossy)), hex(all));
    EXPECT_FALSE(lossy);
    // Control characters the code page has no byte for are lost.
    EXPECT_EQ(narrowFromWide(u"\x80\x82", 0, &lossy), "??");
    // Bytes 0x80 and 0x82 already stand for printable characters, 0x80 for the euro sign, so the
    // control characters with these numbers have no byte left. U+0081 does, because its byte is
    // undefined in the code page.
    EXPECT_TRUE(lossy);
    EXPECT_EQ(narrowFromWide(u"a\xD800" u"b", 3, &lossy), "a?b"); // a lone surrogate
}

TEST(StringEncoding, Utf7RoundTripAndLongTexts)
{
    const String text = W("Mix 50% € 中文 + more");
    const std::string utf7 = narrowFromWide(text.c_str(), 5);
    // "+ACU-" is the UTF-7 spelling of "%". The writer puts the plain sign back, and the reader
    // must still restore the whole text, including its own "+".
    EXPECT_EQ(utf7.find("+ACU-"), std::string::npos);
    EXPECT_EQ(wideFromAnsi(NarrowStringRef(utf7), 5), text);

    // Above the 64 Ki stack buffer of the converter.
    String big(100000, u'é');
    bool lossy = true;
    // In Windows-1252 é is the single byte E9, so 100000 units must give exactly 100000 bytes.
    std::string narrow = narrowFromWide(big.c_str(), 0, &lossy);
    EXPECT_FALSE(lossy);
    ASSERT_EQ(narrow.size(), 100000u);
    EXPECT_EQ(wideFromAnsi(NarrowStringRef(narrow), 0), big);
}

TEST(StringEncoding, ConversionsAreIndependentPerThread)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element, and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                String w = W("Grüße € ") + W(std::to_string(i * 10 + t));
                // Odd threads use Windows-1252 and even ones UTF-7, so both converters are busy at
                // the same time. The fixed characters exist in both encodings, and i * 10 + t
                // gives each thread its own texts, so a mix-up between threads would show as a
                // difference.
                std::string a = narrowFromWide(w.c_str(), t % 2 ? 0 : 5);
                if (wideFromAnsi(NarrowStringRef(a), t % 2 ? 0 : 5) != w) ++failures[size_t(t)];
            }
        });
    }
    // Joining comes before the counts are read; only then are the threads' writes certain to be
    // finished and visible.
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(StringEncoding, ToNarrowStringOnlyForAscii)
{
    EXPECT_EQ(toNarrowString(W("Log.Verbosity")), "Log.Verbosity");
    // One unit outside the range empties the whole result, with nothing replaced or skipped. A
    // caller can tell this from an empty input only by looking at the input.
    EXPECT_EQ(toNarrowString(W("café")), "");
    EXPECT_EQ(toNarrowString(String(u"a\0b", 3)), "");   // unit 0 is outside 1-127
    EXPECT_EQ(toNarrowString(W("")), "");
}

// ---- numbers and escapes ----------------------------------------------------------

TEST(StringParse, ParseUnsigned)
{
    // position is the index just after the last digit, counted from the beginning of the text and
    // not from start, or -1 on failure. "x=42;" read from 2 gives 4. Spaces and a plus sign before
    // the digits are accepted.
    struct Case { const char* text; uint32_t start; int32_t position; uint32_t value; };
    const Case cases[] = {
        {"x=42;", 2, 4, 42},
        {"x=42", 2, 4, 42},
        {"x=42", 0, -1, 0},
        {"   7 rest", 0, 4, 7},
        {"+15", 0, 3, 15},
        {"4294967295", 0, 10, 4294967295u},
        {"4294967296", 0, -1, 0},      // does not fit: the stream fails
        {"", 0, -1, 0},
        {"12", 5, -1, 0},              // start past the end
        {"abc", 0, -1, 0},
    };
    for (const Case& c : cases) {
        // Starting from 12345 shows that a failed parse sets the value to 0 and does not leave it
        // untouched.
        uint32_t v = 12345;
        EXPECT_EQ(parseUnsigned(W(c.text), c.start, v), c.position) << c.text << " @" << c.start;
        EXPECT_EQ(v, c.value) << c.text << " @" << c.start;
    }
    uint32_t v = 1;
    // The é lies before the start index and still makes the parse fail, because the whole text has
    // to be ASCII.
    EXPECT_EQ(parseUnsigned(W("é42"), 1, v), -1);   // not an ASCII text at all
    EXPECT_EQ(v, 0u);
}

TEST(StringEscape, WhitespaceEscapes)
{
    // A space becomes "\w" and a backslash "\b". The backslash needs its own escape: otherwise the
    // "\w" already in this text would come back as a space.
    String s = W("a\\w b");
    escapeWhitespace(s);
    EXPECT_EQ(s, W("a\\bw\\wb"));
    unescapeWhitespace(s);
    EXPECT_EQ(s, W("a\\w b"));

    // These include backslashes at the end and texts that already look like escapes, where a wrong
    // order of replacement would change the text on the way back.
    const char* roundTrips[] = {"", "plain", "two words", "  lead and trail  ", "\\", "\\\\w", "\\b\\w",
                                "C:\\Music\\My Mix", "end\\", "ü ö"};
    for (const char* t : roundTrips) {
        String e = W(t);
        escapeWhitespace(e);
        EXPECT_EQ(e.find(u' '), String::npos) << t;
        unescapeWhitespace(e);
        EXPECT_EQ(e, W(t)) << t;
    }

    // A tab is written with the same escape as a space, so it comes back as a space: only spaces
    // survive the round trip.
    String tab = W("a\tb");
    escapeWhitespace(tab);
    EXPECT_EQ(tab, W("a\\wb"));
    unescapeWhitespace(tab);
    EXPECT_EQ(tab, W("a b"));
}

TEST(String, AppendPathToNativeAppendsWhatPathToNativeGives)
{
    // The chains with single units begin with a String, so that each + appends. A bare literal
    // plus a char16_t would move the pointer instead.
    const String paths[] = {
        u"/music/plain.mp3",
        u"/music/caf\u00E9/\U0001F3B5.mp3",
        String(u"/latin1 ") + char16_t(0xDCE9) + char16_t(0xDCFF) + u".mp3", // bytes that are no UTF-8
        String(u"/half ") + char16_t(0xD800) + u"x",
        String(u"/stops") + char16_t(0) + u"here",
        u"",
    };
    for (const String& path : paths) {
        // The text already in out must survive, which also rules out an implementation that
        // assigns the result instead of appending it.
        std::string out = "prefix\n";
        appendPathToNative(out, path);
        EXPECT_EQ(out, "prefix\n" + pathToNative(path));
    }
}
