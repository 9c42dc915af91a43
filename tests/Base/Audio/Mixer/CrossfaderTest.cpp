#include "Base/Audio/Mixer/Crossfader.h"

#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <gtest/gtest.h>

TEST(Crossfader, NearSideAtFullGainFarSideAlongTheCurve)
{
    Crossfader x;
    EXPECT_EQ(x.getPosition(), 0.5f);
    EXPECT_EQ(x.getCurve(), 0.0f);
    EXPECT_EQ(x.gainA(), 1.0f);
    EXPECT_EQ(x.gainB(), 1.0f);

    const XFade0Table& fade = XFade0Table::instance();
    struct Case {
        float curve, position, a, b;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 1.0f, 1.0f},
        {0.0f, 0.0f, 1.0f, 0.0f},
        {0.0f, 1.0f, 0.0f, 1.0f},
        {0.0f, 0.25f, 1.0f, fade.lookup(0.5f)},
        {0.0f, 0.75f, fade.lookup(0.5f), 1.0f},
        // A sharp curve: full gain once 0.01 away from the end.
        {1.0f, 0.011f, 1.0f, 1.0f},
        {1.0f, 0.989f, 1.0f, 1.0f},
        {1.0f, 0.005f, 1.0f, fade.lookup(0.005f / (0.5f - 0.49f))},
        {1.0f, 0.0f, 1.0f, 0.0f},
        // Half way: the far side fades in over the outer 0.255 of the half.
        {0.5f, 0.3f, 1.0f, 1.0f},
        {0.5f, 0.1f, 1.0f, fade.lookup(0.1f / 0.255f)},
        {0.5f, 0.9f, fade.lookup(0.1f / 0.255f), 1.0f},
        // Outside the travel the far side is silent.
        {0.0f, -0.5f, 1.0f, 0.0f},
        {0.0f, 1.5f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        Crossfader f;
        f.setCurve(c.curve);
        f.setPosition(c.position);
        EXPECT_EQ(f.getPosition(), c.position);
        // The curve's 3.1415 leaves its first entry at 2e-9 rather than 0.
        EXPECT_NEAR(f.gainA(), c.a, 1e-6f) << c.curve << " at " << c.position;
        EXPECT_NEAR(f.gainB(), c.b, 1e-6f) << c.curve << " at " << c.position;
    }
    EXPECT_NEAR(fade.lookup(0.5f), 0.4970f, 5e-4f);

    // Changing the curve recomputes at the current position.
    Crossfader f;
    f.setPosition(0.005f);
    EXPECT_LT(f.gainB(), 0.001f);
    f.setCurve(0.99f);
    EXPECT_GT(f.gainB(), 0.1f);
}
