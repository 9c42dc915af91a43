/*
 * Exercises EditValue, a value that holds one kind of content at a time: a text, a float, a
 * double, an integer, a 7-bit number or a channel. The tests set a value through its setters, then
 * check the kind, what each reader returns, and how the value orders, converts, formats and
 * parses. The two helpers build operands so that a comparison fits on one line. Text order depends
 * on the locale, so the tests that order letters install en_US first and hold it for their whole
 * scope.
 */
#include "libs/tkl/EditValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/ScopedLocale.h"

using Hcy::GP::W;
using Hcy::TKL::EditValue;

namespace {

// Takes UTF-8, so a letter outside ASCII is written as byte escapes: \xC3\xA9 is an e with an
// acute accent.
EditValue text(const char* utf8)
{
    EditValue v;
    v.setString(W(utf8));
    return v;
}

EditValue integer(int32_t n)
{
    EditValue v;
    v.setInt(n);
    return v;
}

} // namespace

TEST(EditValue, DefaultIsAnEmptyTextAndSettersChangeTheKind)
{
    EditValue v;
    EXPECT_EQ(v.type(), EditValue::TypeText);
    EXPECT_TRUE(v.text().empty());
    EXPECT_EQ(v.intValue(), 0);

    v.setInt(-42);
    EXPECT_EQ(v.type(), EditValue::TypeInt);
    EXPECT_EQ(v.intValue(), -42);
    EXPECT_TRUE(v.text().empty());

    v.setString(W("Title"));
    EXPECT_EQ(v.type(), EditValue::TypeText);
    EXPECT_EQ(v.text(), W("Title"));
    // The -42 set earlier must not show through after the change of kind. A text reads as the
    // number 0.
    EXPECT_EQ(v.intValue(), 0);

    v.setFloat(1.5f);
    EXPECT_EQ(v.type(), EditValue::TypeFloat);
    EXPECT_FLOAT_EQ(v.floatValue(), 1.5f);
    EXPECT_TRUE(v.text().empty());

    v.setDouble(2.25);
    EXPECT_EQ(v.type(), EditValue::TypeDouble);
    EXPECT_DOUBLE_EQ(v.doubleValue(), 2.25);
}

TEST(EditValue, NumbersCompareNumerically)
{
    // As texts, "9" would sort after "10", so this pair tells a numeric comparison from a textual
    // one.
    EXPECT_TRUE(integer(9) < integer(10));
    EXPECT_FALSE(integer(10) < integer(9));
    // Equal values are not less than each other, which std::sort requires of the operator.
    EXPECT_FALSE(integer(3) < integer(3));
    EXPECT_TRUE(integer(-1) < integer(0));

    EditValue a, b;
    a.setFloat(0.5f);
    b.setFloat(0.75f);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // Both values round to the integer 0, so a comparison that went through integers would find
    // them equal.
    a.setDouble(1e-9);
    b.setDouble(2e-9);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
}

TEST(EditValue, TextsCompareByTheLocaleIgnoringCase)
{
    TestSupport::ScopedLocale locale("en_US");
    // Collation, not code units: an accented letter sorts with its base
    // letter, lower case does not sort after every capital.
    EXPECT_TRUE(text("\xC3\xA9t\xC3\xA9") < text("f"));
    // By code units 'a' (0x61) comes after 'B' (0x42), which would reverse both results.
    EXPECT_TRUE(text("apple") < text("Banana"));
    EXPECT_FALSE(text("Banana") < text("apple"));
    // Texts that differ only in case: neither is less.
    EXPECT_FALSE(text("ABBA") < text("abba"));
    EXPECT_FALSE(text("abba") < text("ABBA"));
    // The empty text sorts first.
    EXPECT_TRUE(EditValue() < text("a"));
    EXPECT_FALSE(text("a") < EditValue());
}

TEST(EditValue, TheLeftValueDecidesHowToCompare)
{
    // A number against a text compares with the text's zero payload; a text
    // against a number compares with the number's empty text.
    EXPECT_TRUE(integer(-5) < text("zzz"));
    // The text counts as 0: -5 < 0 holds and 5 < 0 does not, whatever the letters are.
    EXPECT_FALSE(integer(5) < text("zzz"));
    // With a text on the left, the 5 counts as an empty text. Neither "" nor "a" is less than
    // that, so both results are false.
    EXPECT_FALSE(text("") < integer(5));
    EXPECT_FALSE(text("a") < integer(5));
}

TEST(EditValue, SettersClampToTheirKinds)
{
    // One row is one setter call: channel picks setChannel over set7Bit, and stored is what
    // intValue must give back for in.
    struct Case {
        bool channel;
        int32_t in;
        int32_t stored;
    } const cases[] = {
        {false, 200, 127}, {false, 127, 127}, {false, -3, -3}, {false, 0, 0},
        {true, 17, 16},    {true, -1, 0},     {true, 0, 0},    {true, 9, 9},
    };
    // Values past the top take the limit: 200 becomes 127 as a 7-bit number and 17 becomes 16 as a
    // channel. Below zero the two kinds differ, since a channel of -1 becomes 0 while a 7-bit -3
    // is stored as it is.
    for (const Case& c : cases) {
        EditValue v;
        if (c.channel)
            v.setChannel(c.in);
        else
            v.set7Bit(c.in);
        EXPECT_EQ(v.type(), c.channel ? EditValue::TypeChannel : EditValue::Type7Bit) << c.in;
        EXPECT_EQ(v.intValue(), c.stored) << (c.channel ? "channel " : "7-bit ") << c.in;
    }

    EditValue v;
    v.setString(W("x"));
    // Clearing does not bring back the empty text of a new value; it leaves a float of 0.
    v.clear();
    EXPECT_EQ(v.type(), EditValue::TypeFloat);
    EXPECT_EQ(v.floatValue(), 0.0f);
    EXPECT_TRUE(v.text().empty());

    // The raw payload has 64 bits, of which an integer uses the low 32: 0xFFFFFFFF00000007 reads
    // as 7.
    v.set(EditValue::TypeInt, 0xFFFFFFFF00000007ull);
    EXPECT_EQ(v.type(), EditValue::TypeInt);
    EXPECT_EQ(v.intValue(), 7);
    // 99 is no kind, so the value falls back to a float of 0, the state clear() leaves, and the
    // payload 5 is dropped.
    v.set(99, 5);
    EXPECT_EQ(v.type(), EditValue::TypeFloat);
    EXPECT_EQ(v.floatValue(), 0.0f);
}

TEST(EditValue, ConversionsRoundTiesToEvenAndSaturate)
{
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Values outside 32 bits stop
    // at the nearest limit.
    struct Case {
        double in;
        int32_t out;
    } const cases[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {1.4, 1}, {1e12, INT32_MAX}, {-1e12, INT32_MIN},
    };
    for (const Case& c : cases) {
        EditValue d;
        d.setDouble(c.in);
        EXPECT_EQ(d.toInt(), c.out) << c.in;
        EditValue f;
        // The ties are exact in a float too, so the narrowing cast does not move them off the
        // halfway point.
        f.setFloat(float(c.in));
        EXPECT_EQ(f.toInt(), c.out) << c.in;
    }
    // NaN compares false with both limits, so clamping alone would not settle it; the result is
    // fixed at 0.
    EditValue nan;
    nan.setDouble(std::nan(""));
    EXPECT_EQ(nan.toInt(), 0);
    // Conversion does not parse: the digits in a text count for nothing here. Reading them is the
    // work of parseDouble.
    EXPECT_EQ(text("42").toInt(), 0);
    EXPECT_EQ(text("42").toDouble(), 0.0);

    // assignConverted keeps the kind and clamps as its setter does.
    EditValue big;
    big.setDouble(300.6);
    EditValue seven;
    // The starting 1 differs from the expected result, so an assignment that did nothing would be
    // noticed.
    seven.set7Bit(1);
    seven.assignConverted(big);
    EXPECT_EQ(seven.type(), EditValue::Type7Bit);
    EXPECT_EQ(seven.intValue(), 127);
    EditValue channel;
    channel.setChannel(1);
    channel.assignConverted(big);
    EXPECT_EQ(channel.intValue(), 16);
    EditValue f;
    f.setFloat(0);
    f.assignConverted(integer(3));
    EXPECT_EQ(f.type(), EditValue::TypeFloat);
    EXPECT_EQ(f.floatValue(), 3.0f);

    // A text takes the other's text form; a number ignores a text's text.
    EditValue t = text("old");
    t.assignFrom(big);
    EXPECT_EQ(t.text(), W("300.6"));
    EditValue n = integer(5);
    n.assignFrom(text("77"));
    EXPECT_EQ(n.intValue(), 0);
}

TEST(EditValue, ToTextFormatsLikePercentG)
{
    EditValue v;
    // Six significant digits hide the float's error: 0.1f is really about 0.10000000149.
    v.setFloat(0.1f);
    EXPECT_EQ(v.toText(), W("0.1"));
    // An exponent of 7 is not below the precision of 6, so the scientific form is used.
    v.setFloat(1e7f);
    EXPECT_EQ(v.toText(), W("1e+07"));
    v.setDouble(123456789.0);
    EXPECT_EQ(v.toText(), W("1.23457e+08"));
    EXPECT_EQ(integer(-12).toText(), W("-12"));
    v.setChannel(0);
    EXPECT_EQ(v.toText(), W("0"));
    EXPECT_EQ(text("abc").toText(), W("abc"));
}

TEST(EditValue, ParseDoubleNeedsTheWholeText)
{
    struct Case {
        const char* in;
        bool ok;
        double value;
    } const cases[] = {
        {"12", true, 12},    {" 12", true, 12}, {"12 ", false, 12}, {"12x", false, 12},
        {"", false, 0},      {"-1.5e2", true, -150}, {"x", false, 0}, {"1\xC2\xB2", false, 0},
    };
    for (const Case& c : cases) {
        // Leading space is skipped, but anything left after the number fails the parse: a trailing
        // space, a letter or a superscript two.
        auto [value, ok] = EditValue::parseDouble(W(c.in));
        EXPECT_EQ(ok, c.ok) << '"' << c.in << '"';
        // The value is compared after a full parse only, so the 12 listed beside "12x" is not
        // asserted.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.in << '"';
        }
    }
}

TEST(EditValue, NaturalRanges)
{
    using T = EditValue::Type;
    struct Case {
        T type;
        double min, max;
    } const cases[] = {
        {EditValue::TypeFloat, -3.4028234663852886e38, 3.4028234663852886e38},
        {EditValue::TypeInt, -2147483648.0, 2147483647.0},
        {EditValue::Type7Bit, 0, 127},
        {EditValue::TypeChannel, 1, 16},
        {EditValue::TypeDouble, -1.7976931348623157e308, 1.7976931348623157e308},
        {EditValue::TypeText, 0, 0},
    };
    // A bound is itself an EditValue of the kind asked for. Text has no range, and both its bounds
    // read as 0.
    for (const Case& c : cases) {
        EXPECT_EQ(EditValue::minimumOf(c.type).type(), c.type);
        EXPECT_EQ(EditValue::maximumOf(c.type).type(), c.type);
        EXPECT_EQ(EditValue::minimumOf(c.type).toDouble(), c.min) << int(c.type);
        EXPECT_EQ(EditValue::maximumOf(c.type).toDouble(), c.max) << int(c.type);
    }
}

TEST(EditValue, GreaterAndLessCompareAsThisKind)
{
    TestSupport::ScopedLocale locale("en_US");
    EXPECT_TRUE(integer(3).greater(integer(2)));
    EXPECT_FALSE(integer(2).greater(integer(2)));
    EXPECT_TRUE(integer(2).less(integer(3)));
    EXPECT_TRUE(text("b").greater(text("A")));
    // The capital would come first by code units, so less() must use the same collation as the
    // operator.
    EXPECT_TRUE(text("a").less(text("B")));
    // Differ only in case: neither greater nor less.
    EXPECT_FALSE(text("Abc").greater(text("aBC")));
    EXPECT_FALSE(text("aBC").greater(text("Abc")));
    EXPECT_FALSE(text("Abc").less(text("aBC")));
}

TEST(EditValue, MixedNumberKindsCompareByValue)
{
    auto f = [](float x) {
        EditValue v;
        v.setFloat(x);
        return v;
    };
    auto d = [](double x) {
        EditValue v;
        v.setDouble(x);
        return v;
    };
    auto seven = [](int32_t x) {
        EditValue v;
        v.set7Bit(x);
        return v;
    };
    struct Case {
        EditValue a, b;
        bool less;
    } const cases[] = {
        // Read as a float, the integer 1's bits are a tiny positive number.
        {f(0.5f), integer(1), true},
        {integer(1), f(0.5f), false},
        {f(2.5f), integer(2), false},
        {integer(2), f(2.5f), true},
        {d(-1.0), integer(0), true},
        {integer(0), d(-1.0), false},
        {seven(100), f(99.5f), false},
        {f(99.5f), seven(100), true},
        {d(1e10), integer(7), false},
    };
    // Rounding the float to an integer first would break two rows: 2.5 would become 2 and 99.5
    // would become 100, each equal to its partner.
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.toDouble() << " < " << c.b.toDouble();

    // A column of mixed cells sorts into one order by value.
    std::vector<EditValue> cells = {f(2.5f), integer(1), d(-3.0), seven(3), f(0.25f), integer(-7), d(2.0)};
    // Sorting needs one consistent order over all pairs. If the result changed with the kind on
    // the left, the behaviour of std::sort would be undefined.
    std::sort(cells.begin(), cells.end());
    std::vector<double> values;
    for (const EditValue& v : cells)
        values.push_back(v.toDouble());
    // These values are exact in binary, so the doubles can be compared for equality.
    EXPECT_EQ(values, (std::vector<double>{-7, -3, 0.25, 1, 2, 2.5, 3}));
}
