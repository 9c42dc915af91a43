/*
 * Runs a seven-frame stereo buffer through the clip effect and expects exactly the input limited
 * to -1 to 1.
 */
#include "Base/Audio/Mixer/ClipEffect.h"

#include <gtest/gtest.h>

TEST(ClipEffect, ClampsEverySampleToFullScale)
{
    ClipEffect clip;
    EXPECT_EQ(clip.type(), 0u);
    EXPECT_EQ(clip.getName(), Hcy::GP::String(u"Clip"));
    // Seven frames: one group of four and a tail of three.
    const float in[7] = {0.99f, 1.5f, -3.0f, -1.0f, 1.0f, -0.25f, 7.0f};
    const float out[7] = {0.99f, 1.0f, -1.0f, -1.0f, 1.0f, -0.25f, 1.0f};
    AudioWavePair b;
    ASSERT_TRUE(b.resize(7));
    for (int i = 0; i < 7; ++i) {
        b.left()[i] = in[i];
        // Negated so the tail meets the lower limit too: its only overshoot, 7.0, becomes -7.0
        // here and must give -1.0.
        b.right()[i] = -in[i];
    }
    clip.process(b, MixerEffectTiming{});
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(b.left()[i], out[i]) << i;
        EXPECT_EQ(b.right()[i], -out[i]) << i;
    }
}
