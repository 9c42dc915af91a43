/*
 * Runs the mono effect in place on a short buffer and checks that both sides end up with the same
 * mean.
 */
#include "Base/Audio/Mixer/MonoEffect.h"

#include <gtest/gtest.h>

TEST(MonoEffect, SumsBothChannelsToTheirMean)
{
    MonoEffect mono;
    EXPECT_EQ(mono.type(), 0u);
    EXPECT_EQ(mono.getName(), Hcy::GP::String(u"Mono"));
    AudioWavePair b;
    ASSERT_TRUE(b.resize(6));
    for (int i = 0; i < 6; ++i) {
        b.left()[i] = 1.0f;
        // The last frame tests the sign: (1.0 - 0.5) / 2 = 0.25.
        b.right()[i] = i == 5 ? -0.5f : 0.0f;
    }
    mono.process(b, MixerEffectTiming{});
    for (int i = 0; i < 6; ++i) {
        const float expected = i == 5 ? 0.25f : 0.5f;
        EXPECT_EQ(b.left()[i], expected) << i;
        EXPECT_EQ(b.right()[i], expected) << i;
    }
}
