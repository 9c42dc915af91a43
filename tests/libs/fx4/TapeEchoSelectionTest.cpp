#include "libs/fx4/FX4EffectFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/gp/FloatMode.h"

// The tape echo as an effect unit selects it: made by the factory, rated,
// set to the single form, knob i and button i given in turn, activated, and
// nothing else (no reset). Its echo time is the speed's from the start:
// 240, 120 and 60 ms at SPEED 0, 0.5 and 1 (plus the two frames of the
// record path), a tenth of a second after selection and ten seconds later
// alike.

namespace {

using namespace Hcy::FX4;

std::unique_ptr<FX4Effect> selectTapeEcho(float rate, float speed)
{
    std::unique_ptr<FX4Effect> echo(createEffect(TapeEchoType));
    if (!echo) return echo;
    echo->setSampleRate(rate);
    echo->setGroupMode(false);
    // SPEED, FBK 0, FILT 0.5, D/W 1; ACCL and FRZ off (the defaults), ON.
    const float knobs[5] = {0.0f, speed, 0.0f, 0.5f, 1.0f};
    const int32_t buttons[5] = {0, 0, 0, 0, 1};
    for (int32_t i = 1; i < 5; ++i) {
        echo->setKnob(i, knobs[i]);
        echo->setButton(i, buttons[i]);
    }
    echo->activate();
    return echo;
}

// Runs `frames` frames of silence with a click at `click`; the first frame
// after it whose output exceeds a hundredth of the click.
int64_t echoOnset(FX4Effect& echo, int64_t& frame, int64_t click, int64_t frames)
{
    constexpr uint32_t kBlock = 128;
    std::vector<float> left(kBlock), right(kBlock);
    int64_t onset = -1;
    for (const int64_t end = frame + frames; frame < end; frame += kBlock) {
        for (uint32_t i = 0; i < kBlock; ++i) left[i] = right[i] = frame + i == click ? 0.5f : 0.0f;
        FX4ProcessBlock block;
        block.left = left.data();
        block.right = right.data();
        block.frames = kBlock;
        echo.process(block);
        for (uint32_t i = 0; i < kBlock && onset < 0; ++i)
            if (frame + i > click + 50 && std::fabs(left[i]) > 0.005f) onset = frame + i;
    }
    return onset;
}

} // namespace

TEST(TapeEchoSelection, TheEchoTimeIsTheSpeedsFromSelectionOn)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    initEffectFactory();
    const struct {
        float speed;
        double milliseconds;
    } cases[] = {{0.0f, 240.0}, {0.5f, 120.0}, {1.0f, 60.0}};
    for (float rate : {44100.0f, 48000.0f}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, SPEED " << c.speed);
            std::unique_ptr<FX4Effect> echo = selectTapeEcho(rate, c.speed);
            ASSERT_TRUE(echo);
            const int64_t transit = std::lround(c.milliseconds * rate / 1000.0);
            int64_t frame = 0;
            // A click a tenth of a second on (the levels glide in from rest
            // over 20 ms), and one ten seconds on, after a stretch of
            // silence long enough for any servo to have moved.
            const int64_t first = int64_t(rate / 10);
            EXPECT_EQ(echoOnset(*echo, frame, first, int64_t(rate / 2)), first + transit + 2);
            echoOnset(*echo, frame, -1, int64_t(rate * 9));
            const int64_t later = frame + 64;
            EXPECT_EQ(echoOnset(*echo, frame, later, int64_t(rate / 2)), later + transit + 2);
        }
    }
}
