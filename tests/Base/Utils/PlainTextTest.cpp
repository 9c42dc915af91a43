#include "Base/Utils/PlainText.h"

#include <gtest/gtest.h>

using Hcy::GP::String;

TEST(PlainText, PlainAsciiIsOneToOneHundredTwentySeven)
{
    EXPECT_TRUE(isPlainAscii(u""));
    EXPECT_TRUE(isPlainAscii(u"/music/a b~\x7F.mp3"));
    EXPECT_TRUE(isPlainAscii(u"\x01"));
    EXPECT_FALSE(isPlainAscii(String(1, u'\0')));
    EXPECT_FALSE(isPlainAscii(u"caf\u00E9"));
    EXPECT_FALSE(isPlainAscii(u"\x80"));
    EXPECT_FALSE(isPlainAscii(u"\U0001F3B5"));
}

TEST(PlainText, AsciiTextReplacesEveryUnitFromOneHundredTwentyEightOn)
{
    std::string out = "old";
    EXPECT_TRUE(toAsciiText(u"caf\u00E9 \U0001F3B5!", out, '?'));
    // The pair is two units, so two replacements.
    EXPECT_EQ(out, "caf? ?" "?!");
    EXPECT_FALSE(toAsciiText(u"\u00E9\u00E8", out, '_'));
    EXPECT_EQ(out, "__");
    EXPECT_FALSE(toAsciiText(u"", out, '?'));
    EXPECT_EQ(out, "");
    // A zero unit is below 128: it is kept as a byte and counts.
    EXPECT_TRUE(toAsciiText(String(1, u'\0'), out, '?'));
    EXPECT_EQ(out, std::string(1, '\0'));
}
