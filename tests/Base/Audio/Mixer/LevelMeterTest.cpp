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

// A falling meter shows what the plain decay would show, block by block,
// and stands at silence (exactly 0) once that shows as silence: a level the
// curve cannot tell from 0 is 0, so a meter is still within about a second
// instead of creeping through every smaller float for many seconds.
TEST(LevelMeter, AFallingMeterStandsAtSilenceOnceItShowsAsSilence)
{
    struct Case {
        LevelMeterKind kind;
        float timeScale; // 128 frames at 44.1 kHz, 512 at 48 kHz, one unit
        float start;
        int withinBlocks;
    };
    const Case cases[] = {
        {LevelMeterKind::Normal, 128.0f / 44100.0f * 50.0f, 1.0f, 260}, // 0.75 s
        {LevelMeterKind::Slow, 128.0f / 44100.0f * 50.0f, 1.0f, 410},   // 1.2 s
        {LevelMeterKind::Normal, 512.0f / 48000.0f * 50.0f, 0.3f, 60},
        {LevelMeterKind::Slow, 1.0f, 0.05f, 32},
    };
    const LevelTable& curve = LevelTable::instance();
    const float silence = curve.lookup(0.0f);
    for (const Case& c : cases) {
        LevelMeter m(c.kind);
        m.update(c.start, c.timeScale);
        EXPECT_FALSE(m.standsAtSilence());
        const float factor = std::pow(m.coefficient(), c.timeScale);
        float plain = c.start;
        int stoodAt = -1;
        for (int block = 1; block <= 20000 && stoodAt < 0; ++block) {
            m.update(0.0f, c.timeScale);
            plain *= factor;
            ASSERT_EQ(m.displayValue(), curve.lookup(plain)) << "block " << block;
            if (curve.lookup(plain) != silence) {
                EXPECT_GT(m.level(), 0.0f) << "block " << block;
                EXPECT_FALSE(m.standsAtSilence()) << "block " << block;
            } else {
                EXPECT_EQ(m.level(), 0.0f) << "block " << block;
                if (m.standsAtSilence()) stoodAt = block;
            }
        }
        EXPECT_GT(stoodAt, 0);
        EXPECT_LE(stoodAt, c.withinBlocks);
        // And stays there: silence leaves it as it is.
        m.update(0.0f, c.timeScale);
        EXPECT_TRUE(m.standsAtSilence());
    }
    // A clip hold keeps it from standing though the level falls.
    LevelMeter clip;
    clip.update(1.0f, 1.0f);
    for (int block = 0; block < 8; ++block) clip.update(0.0f, 1.0f);
    EXPECT_TRUE(clip.isClipping());
    EXPECT_FALSE(clip.standsAtSilence());
}
