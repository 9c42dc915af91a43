#include "Base/Utils/FileNameCheck.h"

#include <gtest/gtest.h>

#include <string>

using Hcy::GP::String;
using Hcy::GP::W;
using Hcy::GP::toUtf8;

namespace {
bool valid(const String& s, int32_t set) { return isValidFileName(s.data(), uint32_t(s.size()), set); }
}

TEST(FileNameCheck, SetsOfForbiddenCharacters)
{
    buildFileNameCharSets();
    buildFileNameCharSets();   // later calls change nothing
    struct Case { const char* text; int32_t set; bool valid; const char* cleaned; };
    const Case cases[] = {
        {"Artist - Title", 1, true, "Artist - Title"},
        {"AC/DC: Back?", 1, false, "AC_DC_ Back_"},
        {"Rock & Roll, Vol 1", 1, true, "Rock & Roll, Vol 1"},
        {"Rock & Roll, Vol 1", 2, false, "Rock _ Roll_ Vol 1"},
        {"It's", 1, true, "It's"},
        {"It's", 2, false, "It_s"},
        {"a.b.c", 1, false, "a_b_c"},
        {"a.b.c", 0, true, "a.b.c"},
        {"*\\\"|<>", 1, false, "______"},
        {"*\\\"|<>", 0, true, "*\\\"|<>"},
        {"Caf\xC3\xA9", 0, false, "Caf_"},          // outside ASCII: never valid
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2, false, "__"},
        {"a\tb", 0, false, "a_b"},
        {"space ok", 2, true, "space ok"},
        {"\x7F", 1, true, "\x7F"},                   // delete (127) is allowed
        {"", 1, true, ""},
        {"a/b", 7, false, "a_b"},                    // unknown set: the strictest
        {"a&b", -1, false, "a_b"},
    };
    for (const Case& c : cases) {
        String s = W(c.text);
        const size_t length = s.size();
        EXPECT_EQ(valid(s, c.set), c.valid) << c.text << " set " << c.set;
        sanitizeFileName(s, c.set);
        EXPECT_EQ(s.size(), length);
        EXPECT_EQ(toUtf8(s), c.cleaned) << c.text << " set " << c.set;
        EXPECT_TRUE(valid(s, c.set)) << "cleaned text passes: " << c.text;
    }
}

TEST(FileNameCheck, CountAndControlCharacters)
{
    // Only the given count is looked at.
    const char16_t text[] = u"ok/bad";
    EXPECT_TRUE(isValidFileName(text, 2, 1));
    EXPECT_FALSE(isValidFileName(text, 6, 1));
    EXPECT_TRUE(isValidFileName(nullptr, 0, 1));
    const char16_t controls[] = {u'a', 31, 0};
    EXPECT_FALSE(isValidFileName(controls, 2, 0));
    const char16_t zero[] = {u'a', 0};
    EXPECT_FALSE(isValidFileName(zero, 2, 0));   // a counted zero is a control character

    String surrogatePair(u"\xD83C\xDFB5");
    sanitizeFileName(surrogatePair, 1);
    EXPECT_EQ(surrogatePair, W("__"));
}

// A component from outside text: one component, no control character, cut
// at a character's end to the bytes the file system will count.
TEST(FileNameCheck, ComponentsFromOutsideTextStayOneBoundedComponent)
{
    struct Case {
        String text;
        size_t maxBytes;
        String component;
    };
    const Case cases[] = {
        {u"Artist - Title (Mix).mp3", 255, u"Artist - Title (Mix).mp3"}, // ordinary names unchanged
        {u"../../etc/x", 255, u".._.._etc_x"},
        {u"..", 255, u""},
        {u".", 255, u""},
        {u"...", 255, u"..."},
        {u"-rf", 255, u"-rf"}, // names no command: kept
        {String(u"a\0b\nc\x7f", 6), 255, u"a_b_c_"},
        {u"\u00f6\u20ac\u00f6", 5, u"\u00f6\u20ac"},                 // 2 + 3 bytes; the next "ö" does not fit
        {u"\u00f6\u20ac\u00f6", 4, u"\u00f6"},                      // never half a character
        {u"a\xD83C\xDFB5", 4, u"a"},                               // a pair is four bytes
        {u"a\xD83C\xDFB5", 5, u"a\xD83C\xDFB5"},
        {u"\xDC80\xDCFF", 2, u"\xDC80\xDCFF"},                    // bytes of a name that was not UTF-8
        {u"ab", 0, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileNameComponent(c.text, c.maxBytes), c.component) << toUtf8(c.text) << " max " << c.maxBytes;
}
