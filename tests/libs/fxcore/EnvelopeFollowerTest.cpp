// The envelope follower's pulse counter after a long run: pulse mode counts
// every sample, and a counter counted on without bound overflows after
// 2^31 samples (13.5 hours at 44.1 kHz, 6.2 at 96 kHz) and holds the target
// at full level from then on. The run is placed just before that point.
#include "libs/fxcore/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Hcy::FXCORE::EnvelopeFollower;

EnvelopeFollower pulsing(float rate)
{
    EnvelopeFollower f;
    f.pulseMode = true;
    f.setPulseLength(rate);
    f.setAttack(rate);
    f.setRelease(rate, 36.0f);
    f.setSoftness(rate, 0.0f);
    return f;
}

} // namespace

TEST(EnvelopeFollower, APulseCounterAtTheEndOfItsRangeStaysSilentAfterHoursOfPulseMode)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        EnvelopeFollower f = pulsing(rate);
        f.step(0.9f, 0.0f); // one pulse, long over
        f.counter = INT_MAX - 100;
        for (int n = 0; n < 20000; ++n) {
            f.step(0.1f, -0.1f);
            ASSERT_EQ(f.target, 0.0f) << rate << " at " << n;
        }
        EXPECT_LT(f.e, 1e-3f);
        EXPECT_GE(f.counter, f.pulseLength); // it did not wrap
        // The next trigger still starts a whole pulse.
        int ones = 0;
        f.step(0.9f, 0.0f);
        ones += f.target == 1.0f;
        for (int n = 0; n < 200; ++n) {
            f.step(0.0f, 0.0f);
            ones += f.target == 1.0f;
        }
        EXPECT_EQ(ones, f.pulseLength) << rate;
    }
}
