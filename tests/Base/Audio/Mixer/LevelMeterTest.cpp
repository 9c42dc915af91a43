#include "Base/Audio/Mixer/LevelMeter.h"

#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(LevelMeter, FullScaleClipsForTenUnitsThenDecays)
{
    for (LevelMeterKind kind : {LevelMeterKind::Normal, LevelMeterKind::Slow}) {
        const float c = kind == LevelMeterKind::Slow ? 0.91f : 0.86f;
        LevelMeter m(kind);
        EXPECT_EQ(m.coefficient(), c);
        EXPECT_FALSE(m.isClipping());

        m.update(1.2f, 1.0f);
        EXPECT_EQ(m.level(), 1.0f);
        EXPECT_EQ(m.displayValue(), 1.0f);
        EXPECT_TRUE(m.isClipping());
        // Ten units of clip hold: this block and nine more.
        float expected = 1.0f;
        for (int block = 1; block <= 12; ++block) {
            m.update(0.0f, 1.0f);
            expected *= c;
            EXPECT_NEAR(m.level(), expected, 1e-6f) << block;
            EXPECT_EQ(m.isClipping(), block < 9) << block;
        }
        LevelMeter first(kind);
        first.update(1.0f, 1.0f);
        first.update(0.0f, 1.0f);
        EXPECT_NEAR(first.level(), c, 1e-7f);
        first.update(0.0f, 1.0f);
        EXPECT_NEAR(first.level(), c * c, 1e-7f); // 0.7396 for the normal kind
    }
}

TEST(LevelMeter, AttackIsInstantAndTheReleaseFollowsTheTimeScale)
{
    LevelMeter m;
    m.update(0.5f, 1.0f);
    EXPECT_EQ(m.level(), 0.5f);
    EXPECT_FALSE(m.isClipping());
    // Half a time unit per block: the level falls by sqrt(0.86) per block.
    m.update(0.1f, 0.5f);
    EXPECT_NEAR(m.level(), 0.5f * std::sqrt(0.86f), 1e-6f);
    m.update(0.9f, 0.5f);
    EXPECT_EQ(m.level(), 0.9f);
    EXPECT_EQ(m.displayValue(), LevelTable::instance().lookup(0.9f));

    // A clip at a long block time runs out sooner.
    m.update(1.0f, 4.0f);
    EXPECT_EQ(m.clipHold(), 6.0f);
    m.update(0.0f, 4.0f);
    m.update(0.0f, 4.0f);
    EXPECT_EQ(m.clipHold(), 0.0f);
    EXPECT_FALSE(m.isClipping());

    // Nonsense input reads as silence.
    LevelMeter n;
    n.update(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    n.update(-3.0f, 1.0f);
    EXPECT_EQ(n.level(), 0.0f);
    EXPECT_EQ(n.displayValue(), 0.0f);
}

TEST(LevelMeter, StereoMeterIsTwoMetersOfOneKind)
{
    StereoLevelMeter m(LevelMeterKind::Slow);
    EXPECT_EQ(m.left().coefficient(), 0.91f);
    EXPECT_EQ(m.right().coefficient(), 0.91f);
    m.update(0.1f, 1.5f, 1.0f);
    const StereoLevelMeter::Values v = m.displayValues();
    EXPECT_EQ(v.left, LevelTable::instance().lookup(0.1f));
    EXPECT_EQ(v.right, 1.0f);
    EXPECT_FALSE(m.left().isClipping());
    EXPECT_TRUE(m.right().isClipping());
}
