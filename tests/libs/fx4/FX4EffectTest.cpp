/*
 * Covers what the effect base class supplies by itself, using the pass-through effect as the
 * concrete type. Knob values are written straight into the shared array to test the default value
 * text, including values far outside the range. The second test then takes the pass-through effect
 * from creation to deactivation and demands untouched samples.
 */
#include "libs/fx4/FX4Effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/NoFX.h"
#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FX4;

// The buffer is filled with a letter first, so the text is right only if getValueText writes its
// own terminator.
std::string valueText(const FX4Effect& effect, int32_t knob)
{
    char text[FX4Effect::kValueTextSize];
    std::memset(text, 'z', sizeof text);
    effect.getValueText(knob, text, sizeof text);
    return text;
}

} // namespace

TEST(FX4Effect, TheDefaultValueTextIsTheKnobInPercentRoundedAndHeldToTheRange)
{
    // 0.126 is 12.6 percent and rounds to 13, while 250 is held to 100. NaN needs its own row
    // because it fails every ordered comparison, so a plain clamp may let it through.
    NoFX effect;
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1.004f, "100"}, {-0.3f, "0"}, {0.126f, "13"},  {0.5f, "50"},   {0.0f, "0"},
        {1.0f, "100"},   {0.994f, "99"}, {0.996f, "100"}, {0.004f, "0"}, {250.0f, "100"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},   {-std::numeric_limits<float>::infinity(), "0"},
    };
    for (int32_t knob = 0; knob < FX4Effect::kKnobs; ++knob) {
        for (const auto& c : cases) {
            // Stored directly, so the raw value reaches the text without passing through setKnob.
            effect.knobValues[knob].store(c.value);
            EXPECT_EQ(valueText(effect, knob), c.text) << c.value << " on knob " << knob;
        }
    }
    // The other knobs still hold the last case, which reads as 0, so 25 can come only from knob 2.
    effect.knobValues[2].store(0.25f);
    EXPECT_EQ(valueText(effect, 2), "25") << "each knob its own value";
    for (int32_t outside : {-1, 5, 99}) EXPECT_EQ(valueText(effect, outside), "") << outside;
    // A short buffer is cut, never overrun.
    char tiny[2] = {'z', 'z'};
    effect.knobValues[0].store(1.0f);
    // "100" needs four bytes; with two, one digit and the terminator remain.
    effect.getValueText(0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "1");
}

TEST(FX4Effect, NoFXHasNoLabelsRemembersActivationAndLeavesEverySampleAsItWas)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    std::unique_ptr<FX4Effect> made(NoFX::staticProperties().createInstance());
    ASSERT_NE(made, nullptr);
    auto& effect = static_cast<NoFX&>(*made);
    EXPECT_EQ(effect.typeIndex(), -1);
    // Runs from one below the first index to one past the last.
    for (int32_t i = -1; i <= FX4Effect::kKnobs; ++i) {
        EXPECT_STREQ(effect.getKnobName(i), "") << i;
        EXPECT_STREQ(effect.getButtonName(i), "") << i;
    }

    EXPECT_FALSE(effect.isActive());
    effect.setSampleRate(48000.0f);
    effect.setGroupMode(true);
    effect.activate();
    // A second activate must be harmless, and the single deactivate further down must still switch
    // the effect off.
    effect.activate();
    EXPECT_TRUE(effect.isActive());

    // Every kind of sample, denormals and NaN included, comes out bit for bit.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-2.0f, 2.0f);
    // 131 is 32 x 4 + 3, so a loop working on four samples at a time would have a remainder to
    // deal with.
    std::vector<float> left(131), right(131);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = level(random);
        right[i] = level(random);
    }
    left[3] = std::numeric_limits<float>::denorm_min();
    right[4] = std::numeric_limits<float>::quiet_NaN();
    left[5] = -std::numeric_limits<float>::infinity();
    const std::vector<float> leftIn = left, rightIn = right;
    // The controls are moved to show that none of them can affect the samples.
    for (int32_t k = 0; k < FX4Effect::kKnobs; ++k) {
        effect.setKnob(k, 0.9f);
        effect.setButton(k, 1);
    }
    effect.resetLfo();
    FX4ProcessBlock block{left.data(), right.data(), uint32_t(left.size()), 0.5, 2.0f};
    effect.process(block);
    // Compared as bytes, because NaN is unequal to itself and a vector comparison would fail on an
    // untouched buffer.
    EXPECT_EQ(std::memcmp(left.data(), leftIn.data(), left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(right.data(), rightIn.data(), right.size() * sizeof(float)), 0);

    effect.deactivate();
    EXPECT_FALSE(effect.isActive());
    effect.deactivate();
    EXPECT_FALSE(effect.isActive());
}
