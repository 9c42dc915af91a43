#include "Base/Utils/FormatText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace FormatTextTest {

using Hcy::GP::String;
using Hcy::GP::W;

TEST(FormatText, DurationsShortAndLong)
{
    const struct {
        float seconds;
        bool longForm;
        const char* text;
    } cases[] = {
        {59.9f, false, "00:59"},
        {187.0f, false, "03:07"},
        {0.0f, false, "00:00"},
        {-0.5f, false, "00:00"}, // truncated toward zero
        {3599.99f, false, "59:59"},
        {3600.0f, false, "01:00:00"},
        {3600.0f * 100.0f + 61.0f, false, "100:01:01"},
        {-1.0f, false, "---"},
        {187.0f, true, "00:03:07"},
        {0.0f, true, "00:00:00"},
        // Negative in the long form is unknown too, not "00:-1:-5".
        {-65.0f, true, "---"},
        {std::numeric_limits<float>::quiet_NaN(), false, "---"},
        {std::numeric_limits<float>::infinity(), false, "596523:14:07"},
        {-std::numeric_limits<float>::infinity(), true, "---"},
    };
    for (const auto& c : cases) {
        String out = W("old");
        EXPECT_TRUE(formatDuration(c.seconds, out, c.longForm));
        EXPECT_EQ(out, W(c.text)) << c.seconds << (c.longForm ? " long" : " short");
    }
}

TEST(FormatText, Dates)
{
    const struct {
        int32_t day, month, year;
        bool ok;
        const char* text;
    } cases[] = {
        {7, 3, 2009, true, "2009/3/7"},     {31, 12, 1999, true, "1999/12/31"}, {1, 1, 0, false, "---"},
        {1, 13, 2009, false, "---"},        {32, 1, 2009, false, "---"},        {0, 0, 2009, true, "2009/0/0"},
        {12, 10, 3000, true, "3000/10/12"},
    };
    for (const auto& c : cases) {
        String out;
        EXPECT_EQ(formatDate(c.day, c.month, c.year, out), c.ok);
        EXPECT_EQ(out, W(c.text));
    }
}

TEST(FormatText, PlaceholdersAndDirectives)
{
    String out;
    EXPECT_TRUE(formatString(out, u"RTCheck failed: %1% (%2%) !", W("ContentCollection"), 300));
    EXPECT_EQ(out, W("RTCheck failed: ContentCollection (300) !"));
    EXPECT_TRUE(formatString(out, u"%3d of %3d", 3, 12));
    EXPECT_EQ(out, W("  3 of  12"));
    EXPECT_TRUE(formatString(out, u"%1.3f", 127.5));
    EXPECT_EQ(out, W("127.500"));
    EXPECT_TRUE(formatString(out, u"%1%:%2%:%3%", u"a", int64_t(-2), 0.25));
    EXPECT_EQ(out, W("a:-2:0.25"));
    EXPECT_TRUE(formatString(out, u"%2% before %1%", W("\xC3\xA9t\xC3\xA9"), uint32_t(7)));
    EXPECT_EQ(out, W("7 before \xC3\xA9t\xC3\xA9"));
    // A format that does not fit its arguments is shown as it stands.
    EXPECT_FALSE(formatString(out, u"%1% %2% %3%", 1, 2));
    EXPECT_EQ(out, W("%1% %2% %3%"));
    EXPECT_FALSE(formatString(out, u"%1%", 1, 2));
    EXPECT_EQ(out, W("%1%"));
    EXPECT_FALSE(formatString(out, u"100%", 1));
    EXPECT_EQ(out, W("100%"));
}

// The edges of the numbered placeholders, one argument or two: what fits is
// filled, what does not shows the format text unchanged (and says so).
TEST(FormatText, PlaceholderEdges)
{
    const struct {
        const char16_t* format;
        int arguments; // 1: "x"; 2: "x", "y"
        bool fits;
        const char* text;
    } cases[] = {
        {u"%1% and %1%", 1, true, "x and x"},                 // repeated
        {u"%2%%1%", 2, true, "yx"},                           // any order, adjacent
        {u"%1% %2%", 1, false, "%1% %2%"},                    // an argument missing
        {u"%1%", 2, false, "%1%"},                            // an argument left over
        {u"no placeholder", 1, false, "no placeholder"},      // nothing takes the argument
        {u"%10%", 1, false, "%10%"},                          // argument ten, not one then "0%"
        {u"%1%0%", 1, false, "%1%0%"},                        // a lone "%" after the placeholder
        {u"100%% of %1%", 1, true, "100% of x"},              // "%%" is a literal "%"
        {u"%%1%% is %1%", 1, true, "%1% is x"},               // escaped, not a placeholder
        {u"50%", 1, false, "50%"},                            // a trailing "%"
        {u"%1", 1, false, "%1"},                              // an unfinished placeholder
        {u"", 1, false, ""},                                  // empty format
    };
    for (const auto& c : cases) {
        String out = W("old");
        const bool fits = c.arguments == 1 ? formatString(out, c.format, u"x") : formatString(out, c.format, u"x", u"y");
        EXPECT_EQ(fits, c.fits) << Hcy::GP::toUtf8(c.format);
        EXPECT_EQ(out, W(c.text)) << Hcy::GP::toUtf8(c.format);
        const String text = c.arguments == 1 ? formatText(c.format, u"x") : formatText(c.format, u"x", u"y");
        EXPECT_EQ(text, out) << Hcy::GP::toUtf8(c.format);
    }
    // Arguments are inserted as they stand: a "%" in one is no directive.
    EXPECT_EQ(formatText(u"Backup failed: %1%", W("/music/100%/a%1%.kxl")), W("Backup failed: /music/100%/a%1%.kxl"));
    EXPECT_EQ(formatText(u"%1%.%2%=%3%", W("Gain"), W("Deck A"), W("0.5")), W("Gain.Deck A=0.5"));
}

} // namespace FormatTextTest

// The C library's text for integer directives is formatString's.
TEST(FormatText, NumbersAsFormatStringGivesThem)
{
    const int32_t values[] = {0, 1, 7, 12, 99, 100, 1234, -3, -120, 2147483647, -2147483647 - 1};
    for (int32_t a : values) {
        for (int32_t b : {1, 12, 250, -4}) {
            Hcy::GP::String ours, theirs;
            formatNumbers(ours, "%3d", a);
            formatString(theirs, u"%3d", a);
            EXPECT_EQ(ours, theirs) << a;
            formatNumbers(ours, "%3d of %3d", a, b);
            formatString(theirs, u"%3d of %3d", a, b);
            EXPECT_EQ(ours, theirs) << a << " " << b;
            formatNumbers(ours, "%d/%d/%d", a, b, 7);
            formatString(theirs, u"%d/%d/%d", a, b, 7);
            EXPECT_EQ(ours, theirs) << a << " " << b;
        }
    }
}
