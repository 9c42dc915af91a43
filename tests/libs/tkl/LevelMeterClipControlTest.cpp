// The level meter: how much of its picture it shows for a level, from the
// left or from the bottom, repeating the picture where the control is
// larger, and how the level and the maximum hold each other in range.

#include "libs/tkl/LevelMeterClipControl.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

using Hcy::TKL::LevelMeterClipControl;
using Hcy::UIA::Picture;

namespace {

// Every pixel names its place: column in green, row in blue.
void fillNamed(Picture& picture, int32_t width, int32_t height)
{
    ASSERT_TRUE(picture.resize(width, height, true));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) picture.row(y)[x] = 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
}

uint32_t named(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }

struct Meter {
    Meter(int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight)
    {
        fillNamed(source, pictureWidth, pictureHeight);
        EXPECT_TRUE(target.resize(width, height, true));
        target.fill(0);
        meter.setRect(Hcy::UIA::Rect{0, 0, width, height});
        meter.setPictureObject(&source);
    }
    void paint()
    {
        target.fill(0);
        meter.paint(target);
    }
    Picture source;
    Picture target;
    LevelMeterClipControl meter;
};

} // namespace

TEST(LevelMeterClip, AHorizontalMeterRepeatsTheFirstColumnsOfANarrowPicture)
{
    Meter m(100, 4, 30, 4);
    m.meter.setLevel(50.0f);
    m.paint();
    for (int32_t x = 0; x < 100; ++x) {
        const uint32_t expected = x < 30 ? named(x, 2) : x < 50 ? named(x - 30, 2) : 0u;
        EXPECT_EQ(m.target.pixel(x, 2), expected) << x;
    }
}

TEST(LevelMeterClip, AVerticalMeterFillsFromTheBottomWithThePicturesLastRows)
{
    Meter m(3, 20, 3, 20);
    m.meter.setVertical(true);
    m.meter.setLevel(100.0f);
    m.paint();
    for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(m.target.pixel(1, y), named(1, y)) << y;

    // A quarter: the picture's last five rows at the bottom.
    m.meter.setLevel(25.0f);
    m.paint();
    for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(m.target.pixel(1, y), y < 15 ? 0u : named(1, y)) << y;
}

TEST(LevelMeterClip, TheLevelStaysWithinZeroAndTheMaximum)
{
    struct Case {
        float maximum;
        float level;
        float shown;
        int32_t columns; // of a 100-pixel meter
    };
    const Case cases[] = {
        {100.0f, 150.0f, 100.0f, 100}, // above the maximum: full
        {100.0f, -5.0f, 0.0f, 0},      // below 0: nothing
        {10.0f, 5.0f, 5.0f, 50},       // another maximum scales the meter
        {-1.0f, 5.0f, 0.0f, 0},        // a negative maximum is 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maximum << " / " << c.level);
        Meter m(100, 1, 100, 1);
        m.meter.setMaxLevel(c.maximum);
        m.meter.setLevel(c.level);
        EXPECT_EQ(m.meter.level(), c.shown);
        m.paint();
        int32_t columns = 0;
        for (int32_t x = 0; x < 100; ++x) columns += m.target.pixel(x, 0) != 0;
        EXPECT_EQ(columns, c.columns);
    }
}

TEST(LevelMeterClip, ANewMaximumLowersALevelAboveItAndANegativeOneLeavesTheLevel)
{
    LevelMeterClipControl meter;
    meter.setLevel(80.0f);
    meter.setMaxLevel(50.0f);
    EXPECT_EQ(meter.level(), 50.0f);
    meter.setMaxLevel(-3.0f);
    EXPECT_EQ(meter.maxLevel(), 0.0f);
    EXPECT_EQ(meter.level(), 50.0f);
    // Drawing nothing until the maximum is positive again.
    Picture source, target;
    fillNamed(source, 10, 1);
    ASSERT_TRUE(target.resize(10, 1, true));
    target.fill(0);
    meter.setRect(Hcy::UIA::Rect{0, 0, 10, 1});
    meter.setPictureObject(&source);
    meter.paint(target);
    EXPECT_EQ(target.pixel(0, 0), 0u);
    meter.setMaxLevel(100.0f);
    meter.paint(target);
    EXPECT_EQ(target.pixel(4, 0), named(4, 0));
    EXPECT_EQ(target.pixel(5, 0), 0u);
}

TEST(LevelMeterClip, WithoutAPictureNothingIsDrawn)
{
    LevelMeterClipControl meter;
    meter.setRect(Hcy::UIA::Rect{0, 0, 10, 1});
    meter.setLevel(100.0f);
    Picture target;
    ASSERT_TRUE(target.resize(10, 1, true));
    target.fill(0x12345678);
    meter.paint(target);
    EXPECT_EQ(target.pixel(0, 0), 0x12345678u);
}
