// The rotated picture and the rotatable label: angle 0 copies, a half turn
// turns the picture upside down, scale 2 enlarges the centre; the label
// turns only for a new angle unless forced, and draws the turned copy.

#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Controls/RotatedPicture.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <numbers>

using Hcy::UIA::Picture;

namespace {

uint32_t named(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 16) << 8 | uint32_t(y * 16); }

void fillNamed(Picture& picture, int32_t size)
{
    ASSERT_TRUE(picture.resize(size, size, true));
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) picture.row(y)[x] = named(x, y);
}

} // namespace

TEST(RotatedPicture, AngleZeroAtScaleOneCopiesExactly)
{
    Picture source, target;
    fillNamed(source, 8);
    ASSERT_TRUE(target.resize(8, 8, true));
    target.fill(0);
    rotatePicture(target, source, 0.0f, 1.0f);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(target.pixel(x, y), named(x, y)) << x << "," << y;
}

TEST(RotatedPicture, AHalfTurnPutsThePictureUpsideDownAboutItsCentre)
{
    Picture source, target;
    fillNamed(source, 8);
    ASSERT_TRUE(target.resize(8, 8, true));
    target.fill(0);
    rotatePicture(target, source, float(std::numbers::pi), 1.0f);
    // sin(pi) is not exactly 0 in float: the inner pixels land within one
    // step of the mirrored place. Compare the channel values loosely.
    for (int32_t y = 1; y < 7; ++y)
        for (int32_t x = 1; x < 7; ++x) {
            const uint32_t p = target.pixel(x, y);
            const int32_t gx = int32_t((p >> 8) & 0xff) / 16, by = int32_t(p & 0xff) / 16;
            EXPECT_NEAR(gx, 8 - x, 1) << x << "," << y;
            EXPECT_NEAR(by, 8 - y, 1) << x << "," << y;
        }
}

TEST(RotatedPicture, ScaleTwoShowsTheCentreHalfEnlarged)
{
    Picture source, target;
    fillNamed(source, 8);
    ASSERT_TRUE(target.resize(8, 8, true));
    target.fill(0);
    rotatePicture(target, source, 0.0f, 2.0f);
    // The corners show the source's inner quarter.
    EXPECT_EQ(target.pixel(0, 0), named(2, 2));
    EXPECT_EQ(target.pixel(6, 6), named(5, 5));
    // A source without pixels leaves the destination alone.
    Picture empty;
    target.fill(0x55);
    rotatePicture(target, empty, 1.0f, 1.0f);
    EXPECT_EQ(target.pixel(3, 3), 0x55u);
}

TEST(RotatableLabel, TheSameAngleTurnsOnceAndAForcedOneTurnsAgain)
{
    RotatableLabelControl label;
    Picture source;
    fillNamed(source, 8);
    // Without a picture only the angle is kept.
    label.setAngle(0.5f);
    EXPECT_EQ(label.angle(), 0.5f);
    EXPECT_EQ(label.rotationCount(), 0u);
    EXPECT_FALSE(label.rotatedPicture().hasPixels());

    label.setPictureObject(&source);
    label.setAngle(0.25f);
    EXPECT_EQ(label.rotationCount(), 1u);
    label.setAngle(0.25f);
    EXPECT_EQ(label.rotationCount(), 1u);
    label.setAngle(0.25f, true);
    EXPECT_EQ(label.rotationCount(), 2u);
    EXPECT_EQ(label.rotatedPicture().width(), 8);
    EXPECT_TRUE(label.rotatedPicture().hasAlpha());
}

TEST(RotatableLabel, ItDrawsTheTurnedCopyAtItsTopLeft)
{
    RotatableLabelControl label;
    Picture source, target;
    fillNamed(source, 8);
    label.setPictureObject(&source);
    label.setRect(Hcy::UIA::Rect{4, 2, 12, 10});
    label.setAngle(0.0f, true);
    ASSERT_TRUE(target.resize(16, 16, true));
    target.fill(0xFF000000);
    label.paint(target);
    EXPECT_EQ(target.pixel(4, 2), named(0, 0));
    EXPECT_EQ(target.pixel(11, 9), named(7, 7));
    EXPECT_EQ(target.pixel(3, 2), 0xFF000000u);
}
