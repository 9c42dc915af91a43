#include "Base/Audio/Effects/GainKnob.h"

#include <gtest/gtest.h>

TEST(GainKnob, UnityIsTheCentreAndTheResultIsNotClamped)
{
    const struct {
        double gain, maxGain, knob;
    } cases[] = {
        {1.0, 4.0, 0.5},
        {2.0, 4.0, 0.75},
        {4.0, 4.0, 1.0},
        {0.25, 4.0, 0.0},
        {0.5, 2.0, 0.0},
        {16.0, 4.0, 1.5}, // beyond the maximum: above 1, for the control to clamp
        // Silence and anything quieter is taken as 0.0001 (-80 dB):
        // (ln 0.0001 / ln 4 + 1) / 2.
        {0.0, 4.0, -2.821928094887362},
        {-3.0, 4.0, -2.821928094887362},
        {0.0001, 4.0, -2.821928094887362},
        {0.00001, 4.0, -2.821928094887362},
    };
    for (const auto& c : cases) EXPECT_NEAR(gainToKnob(c.gain, c.maxGain), c.knob, 1e-12) << c.gain << " of " << c.maxGain;
}
