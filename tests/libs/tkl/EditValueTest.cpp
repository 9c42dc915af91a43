#include "libs/tkl/EditValue.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedLocale.h"

using Hcy::GP::W;
using Hcy::TKL::EditValue;

namespace {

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
    EXPECT_TRUE(integer(9) < integer(10));
    EXPECT_FALSE(integer(10) < integer(9));
    EXPECT_FALSE(integer(3) < integer(3));
    EXPECT_TRUE(integer(-1) < integer(0));

    EditValue a, b;
    a.setFloat(0.5f);
    b.setFloat(0.75f);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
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
    EXPECT_FALSE(integer(5) < text("zzz"));
    EXPECT_FALSE(text("") < integer(5));
    EXPECT_FALSE(text("a") < integer(5));
}
