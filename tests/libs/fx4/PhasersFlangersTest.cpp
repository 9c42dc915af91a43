// The phasers and flangers, each made by the factory as a slot makes it:
// type indexes and labels in every build, knob 1's percentage text (knob 0
// setting it too where the engine mirrors it) or the LFO's rate text, the
// same output for blocks of 32, 128 and 441 frames, no NaN, Inf or
// subnormal under moving controls, recovery from one block of 1e30, Inf or
// NaN input, "RST" and the tempo changing nothing where they should not,
// 10,000 blocks of moving controls and LFO restarts without an allocation,
// all in the audio float mode.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ShellEffectRig.h"

namespace {

using namespace Hcy::FX4;
using TestSupport::ShellEffectLabels;

const ShellEffectLabels kEffects[] = {
    {PhaserHandType, false, {"PHS-F", "PITCH", "FEEDB", "", "D/W"}, {"ON", "SPR", "8 PL", "RST", "ON"}},
    {PhaserEGType, false, {"PHS-P", "AMNT", "FEEDB", "SHAPE", "D/W"}, {"ON", "SPR", "8 PL", "RST", "ON"}},
    {PhaserLFOType, true, {"PHASR", "RATE", "FEEDB", "SPRD", "D/W"}, {"ON", "FR.R", "UP", "RST", "ON"}},
    {FlangerHandType, false, {"FLN-F", "PITCH", "FEEDB", "", "D/W"}, {"ON", "SPR", "FB-", "RST", "ON"}},
    {FlangerEGType, false, {"FLN-P", "AMNT", "FEEDB", "SHAPE", "D/W"}, {"ON", "SPR", "FB-", "RST", "ON"}},
    {FlangerLFOType, true, {"FLANG", "RATE", "FEEDB", "SPRD", "D/W"}, {"ON", "FR.R", "UP", "RST", "ON"}},
};

// Loud bursts for the envelopes; knobs 2 to 4 move, the beat runs on.
constexpr TestSupport::ShellRun kRun{.bursts = true, .firstMovingKnob = 2, .movingKnobs = 3, .beatLocked = true};

// As the slot makes it; `freeRate` sets "FR.R" (the LFO members).
std::unique_ptr<FX4Effect> make(int32_t type, bool group = false, bool freeRate = false)
{
    return TestSupport::makeShellEffect(type, group, {0.7f, 0.8f, 0.7f, 0.3f, 0.9f}, {1, freeRate ? 1 : 0, 0, 0, 1});
}

class PhasersFlangersTest : public ::testing::TestWithParam<ShellEffectLabels> {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, PhasersFlangersTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_P(PhasersFlangersTest, EveryBuildOffersItWithItsLabels) { TestSupport::expectOfferedInEveryBuild(GetParam()); }

TEST_P(PhasersFlangersTest, ValueTextsOfTheAmountOrTheRate)
{
    auto fx = make(GetParam().type);
    char text[FX4Effect::kValueTextSize];
    for (const auto& [value, pulse, lfo] : {std::tuple{0.0f, "-100%", "16 Bars"}, std::tuple{0.5f, " 0%", "2/4"},
                                             std::tuple{1.0f, "100%", "1/16"}}) {
        fx->setKnob(1, value);
        fx->getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, GetParam().lfo ? lfo : pulse) << value;
    }
    // Knob 0 stores knob 1 too in the hand-set effects and "Phaser Pulse".
    if (!GetParam().lfo) {
        fx->setKnob(0, 0.75f);
        fx->getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, GetParam().type == FlangerEGType ? "100%" : "50%");
    }
    fx->knobValues[3].store(0.42f);
    fx->getValueText(3, text, sizeof text);
    EXPECT_STREQ(text, "42");
}

TEST_P(PhasersFlangersTest, BlocksOf32And128And441GiveTheSameOutputFreeOfNonFiniteAndSubnormalSamples)
{
    // The free-running LFO and the hand-set and envelope members: bit for
    // bit. A synchronised LFO re-locks to the grid at each block start, so
    // its phase may differ by rounding between block sizes: near.
    for (const bool freeRate : {true, false}) {
        TestSupport::expectSameOutputInEveryBlockSize([&] { return make(GetParam().type, false, freeRate); }, kRun,
                                                      freeRate || !GetParam().lfo);
    }
}

TEST_P(PhasersFlangersTest, OneBlockOfHugeInfiniteOrNanInputLeavesTheNextBlockFinite)
{
    TestSupport::expectFiniteAfterOneBadBlock([&](bool group) { return make(GetParam().type, group); }, kRun.bursts);
}

// Every knob, button and the form moving between blocks, LFO restarts,
// tempos of 0, negative and NaN among them.
TEST_P(PhasersFlangersTest, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothing)
{
    auto fx = make(GetParam().type);
    TestSupport::expectMovingControlsAllocateNothing(*fx, true);
}

// "RST" changes nothing in any of the six; the tempo nothing in the hand-set
// and envelope members.
TEST_P(PhasersFlangersTest, ResetButtonAndTempoChangeNothingWhereTheyShouldNot)
{
    std::vector<float> refL(8192), refR(8192);
    TestSupport::fillShellSignal(refL, refR, 9, kRun.bursts);
    const auto render = [&](bool pressReset, float tempo) {
        auto fx = make(GetParam().type, false, true);
        if (pressReset) fx->setButton(3, 1);
        std::vector<float> l = refL, r = refR;
        for (uint32_t at = 0; at < l.size(); at += 128) {
            FX4ProcessBlock b{l.data() + at, r.data() + at, 128, 0.0, tempo};
            fx->process(b);
            if (pressReset) fx->setButton(3, int32_t(at / 128) % 2);
        }
        return l;
    };
    const std::vector<float> plain = render(false, 2.0f);
    EXPECT_EQ(render(true, 2.0f), plain);
    if (!GetParam().lfo) {
        EXPECT_EQ(render(false, 3.1f), plain);
    }
}
