/*
 * Pins down SettingValue, a tagged value that holds a bool, int, float, text or one of three list
 * types. Lists are kept as one text with semicolons between the fields, so the constructors,
 * getters and splitList have to agree on escaping and number formats for a list to come back
 * unchanged. The tag decides which part counts in comparison and assignment, while the valid flag
 * is carried along separately. The expected tag numbers also appear as the Type attribute in
 * settings files, so changing one breaks files already saved.
 */
#include "Base/Settings/SettingValue.h"

#include <gtest/gtest.h>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

TEST(SettingValueTest, ConstructorsSetTypeAndLeaveValidFalse)
{
    struct Case {
        SettingValue value;
        int32_t type;
    } cases[] = {
        {SettingValue(), -1},
        {SettingValue(SettingValue::TypeFloatList), 6},
        {SettingValue(true), 0},
        {SettingValue(int32_t(-5)), 1},
        {SettingValue(2.5f), 2},
        {SettingValue(W("x")), 3},
        {SettingValue(u"x"), 3},
        {SettingValue(static_cast<const char16_t*>(nullptr)), 3},
        {SettingValue("narrow"), 3},
        {SettingValue(std::vector<String>{W("a")}), 7},
        {SettingValue(std::vector<int32_t>{1}), 5},
        {SettingValue(std::vector<float>{1.f}), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.type(), c.type);
        // Having a value does not make it valid: the flag stays false until somebody sets it, even
        // for a value built from real data.
        EXPECT_FALSE(c.value.isValid());
    }
    EXPECT_EQ(SettingValue(int32_t(-5)).intValue(), -5);
    EXPECT_FLOAT_EQ(SettingValue(2.5f).floatValue(), 2.5f);
    EXPECT_TRUE(SettingValue(true).boolValue());
    // Narrow text is widened byte by byte.
    EXPECT_EQ(SettingValue("\xE9").text(), String(u"\u00E9"));
}

TEST(SettingValueTest, EqualityRules)
{
    // Floats compare with a tolerance: a difference of about 0.000005 still counts as equal, one
    // of about 0.00002 does not.
    EXPECT_EQ(SettingValue(1.0f), SettingValue(1.000005f));
    EXPECT_NE(SettingValue(1.0f), SettingValue(1.00002f));
    // A bool and an int with the same payload are different types.
    EXPECT_NE(SettingValue(true), SettingValue(int32_t(1)));
    EXPECT_NE(SettingValue(int32_t(0)), SettingValue(false));
    EXPECT_EQ(SettingValue(int32_t(7)), SettingValue(int32_t(7)));
    // Text that differs only in case is a change (paths are case-sensitive).
    EXPECT_NE(SettingValue(W("/Music/A")), SettingValue(W("/music/a")));
    EXPECT_EQ(SettingValue(W("/Music/A")), SettingValue(W("/Music/A")));
    // Tag -1 is never equal, not even to itself.
    SettingValue none;
    EXPECT_NE(none, none);
    // Valid flags take no part.
    SettingValue a(int32_t(3)), b(int32_t(3));
    a.setValid(true);
    EXPECT_EQ(a, b);
}

TEST(SettingValueTest, CopyAndAssignmentCopyOnlyThePartTheTypeUses)
{
    SettingValue text(W("hello"));
    text.setValid(true);
    SettingValue copy(text);
    EXPECT_EQ(copy.type(), 3);
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.text(), W("hello"));

    // Assigning an int keeps the target's old text (it is not the int's part).
    SettingValue target(W("keep"));
    // The tag, the int and the valid flag come from the source, so a target that is reused can
    // still carry text from its earlier type. Look at type() before trusting text().
    target = SettingValue(int32_t(42));
    EXPECT_EQ(target.type(), 1);
    EXPECT_EQ(target.intValue(), 42);
    EXPECT_EQ(target.text(), W("keep"));
    EXPECT_FALSE(target.isValid());

    // Assigning a bool copies only the low byte.
    SettingValue wide(int32_t(0x12345600));
    // The bool shares its storage with the int: the lowest byte changes from 00 to 01, while the
    // upper bytes 0x123456 stay. The mask in the last check leaves that lowest byte out.
    wide = SettingValue(true);
    EXPECT_EQ(wide.type(), 0);
    EXPECT_TRUE(wide.boolValue());
    EXPECT_EQ(uint32_t(wide.intValue()) & 0xFFFFFF00u, 0x12345600u);
}

TEST(SettingValueTest, SetTextAndAssignText)
{
    SettingValue v(int32_t(3));
    // setText turns a scalar into a text but leaves a list tag alone, since a list is stored as
    // text anyway. assignText, used below, fills in the text without touching the tag.
    v.setText(W("t"));
    EXPECT_EQ(v.type(), 3);
    SettingValue list(SettingValue::TypeStringList);
    list.setText(W("a;b"));
    EXPECT_EQ(list.type(), 7);
    SettingValue i(int32_t(3));
    i.assignText(W("x"));
    EXPECT_EQ(i.type(), 1);
    EXPECT_EQ(i.text(), W("x"));
    // A list read from a scalar parses its (empty) text.
    std::vector<int32_t> out{9};
    SettingValue(int32_t(5)).getIntList(out);
    EXPECT_TRUE(out.empty());
}

TEST(SettingValueTest, IntAndFloatListsJoinAndSplit)
{
    SettingValue ints(std::vector<int32_t>{1, -2, 30});
    EXPECT_EQ(utf8(ints.text()), "1;-2;30");
    std::vector<int32_t> i;
    ints.getIntList(i);
    EXPECT_EQ(i, (std::vector<int32_t>{1, -2, 30}));

    SettingValue floats(std::vector<float>{0.5f, 1000000.f, 0.0001f});
    // Numbers carry at most six significant digits and an exponent of at least three digits.
    // 1000000 needs seven digits and so becomes 1e+006, while 100 stays as it is.
    EXPECT_EQ(utf8(floats.text()), "0.5;1e+006;0.0001");
    std::vector<float> f;
    floats.getFloatList(f);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FLOAT_EQ(f[1], 1000000.f);

    SettingValue six(std::vector<float>{0.1234567f});
    EXPECT_EQ(utf8(six.text()), "0.123457");
    // The stored text is all that is left of the float: the seventh digit of 0.1234567 is rounded
    // away on writing and cannot be read back.
    six.getFloatList(f);
    EXPECT_FLOAT_EQ(f[0], 0.123457f);

    struct {
        float value;
        const char* text;
    } formats[] = {{1e-7f, "1e-007"}, {1234567.f, "1.23457e+006"}, {-6.f, "-6"}, {0.f, "0"}, {100.f, "100"}};
    for (const auto& c : formats) EXPECT_EQ(SettingValue::formatFloat(c.value), c.text) << c.value;
}

TEST(SettingValueTest, StringListEscaping)
{
    SettingValue list(std::vector<String>{W("a;b"), W("c\\d")});
    // A semicolon inside a field is written as \s and a backslash as \b, so a bare semicolon can
    // only be a separator.
    EXPECT_EQ(utf8(list.text()), "a\\sb;c\\bd");
    std::vector<String> back;
    list.getStringList(back);
    EXPECT_EQ(back, (std::vector<String>{W("a;b"), W("c\\d")}));

    // "b\s" must not come back as "b;".
    SettingValue tricky(std::vector<String>{W("b\\s")});
    EXPECT_EQ(utf8(tricky.text()), "b\\bs");
    tricky.getStringList(back);
    EXPECT_EQ(back, (std::vector<String>{W("b\\s")}));

    // One empty string is the empty text, which reads back as no element.
    SettingValue one(std::vector<String>{String()});
    EXPECT_TRUE(one.text().empty());
    one.getStringList(back);
    EXPECT_TRUE(back.empty());
}

TEST(SettingValueTest, SplittingFields)
{
    // A separator always opens another field, so "a;" gives two, yet the empty text gives none.
    // The last row shows that unescaping is done in one pass: \b, \s, \b and a plain s become a
    // backslash, a semicolon, a backslash and an s, all within one field.
    struct Case {
        const char* text;
        std::vector<const char*> fields;
    } cases[] = {
        {"", {}},
        {"a;", {"a", ""}},
        {"a;;b", {"a", "", "b"}},
        {";a", {"", "a"}},
        {" a ; b", {" a ", " b"}},
        {"x\\xy\\sz;q", {"x\\xy\\sz", "q"}},   // an unknown escape keeps the rest
        {"end\\", {"end\\"}},
        {"\\b\\s\\bs", {"\\;\\s"}},
    };
    for (const Case& c : cases) {
        std::vector<String> fields = SettingValue::splitList(W(c.text));
        ASSERT_EQ(fields.size(), c.fields.size()) << c.text;
        for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(utf8(fields[i]), c.fields[i]) << c.text;
    }
}

TEST(SettingValueTest, NumberFieldsReadLikeAStream)
{
    SettingValue v(SettingValue::TypeIntList);
    // Leading blanks are skipped and reading stops at the first character that does not fit: "
    // 12abc" gives 12 and, as an int, "1e+006" gives 1. Fields without a number count as 0 and
    // keep their place in the list.
    v.assignText(W(" 12abc;;x;-7;+3;1e+006"));
    std::vector<int32_t> i;
    v.getIntList(i);
    EXPECT_EQ(i, (std::vector<int32_t>{12, 0, 0, -7, 3, 1}));

    SettingValue f(SettingValue::TypeFloatList);
    f.assignText(W("1e+006;.5x;;abc"));
    std::vector<float> fl;
    f.getFloatList(fl);
    EXPECT_EQ(fl, (std::vector<float>{1e6f, 0.5f, 0.f, 0.f}));
}

TEST(SettingValueTest, ListsRoundTrip)
{
    // The empty string survives here because it has neighbours; alone in a list it would be lost.
    std::vector<String> strings{W("C:\\x;y"), W(""), W("ünï;\\"), W("\\s\\b"), W(";")};
    std::vector<String> back;
    SettingValue(strings).getStringList(back);
    EXPECT_EQ(back, strings);

    std::vector<int32_t> ints{INT32_MIN, -1, 0, INT32_MAX};
    std::vector<int32_t> iback;
    SettingValue(ints).getIntList(iback);
    EXPECT_EQ(iback, ints);
}

} // namespace
