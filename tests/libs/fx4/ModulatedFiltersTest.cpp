// The envelope- and LFO-driven low-pass filters, each made by the factory
// as a slot makes it: type indexes and labels in every build, knob 1's
// percentage text of the envelope filters, the same output for blocks of
// 32, 128 and 441 frames, no NaN, Inf or subnormal under moving controls,
// recovery from one block of 1e30, Inf or NaN input, 10,000 blocks of
// moving controls and LFO restarts without an allocation, all in the audio
// float mode; and the LFO filters' sweep following the beat-locked clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/LadderFilterLFO.h"
#include "libs/fx4/XoneFilterLFO.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ShellEffectRig.h"

namespace {

using namespace Hcy::FX4;
using TestSupport::ShellEffectLabels;

const ShellEffectLabels kEffects[] = {
    {XoneFilterEGType, false, {"F92-P", "AMNT", "RES", "SOFT", "D/RNG"}, {"ON", "P.MD", "P.SN", "RST", "ON"}},
    {LadderFilterEGType, false, {"FLT-P", "AMNT", "RES", "SOFT", "D/RNG"}, {"ON", "P.MD", "P.SN", "RST", "ON"}},
    {XoneFilterLFOType, true, {"F92-O", "RATE", "RES", "SHAPE", "D/RNG"}, {"ON", "FR.R", "UP", "RST", "ON"}},
    {LadderFilterLFOType, true, {"FLT-O", "RATE", "RES", "SHAPE", "D/RNG"}, {"ON", "FR.R", "UP", "RST", "ON"}},
};

constexpr float kRate = TestSupport::kShellRate;
// Loud bursts for the envelopes; knobs 2 to 4 move, the beat runs on.
constexpr TestSupport::ShellRun kRun{.bursts = true, .firstMovingKnob = 2, .movingKnobs = 3, .beatLocked = true};

// As the slot makes it; `freeRate` sets "FR.R" (the LFO filters).
std::unique_ptr<FX4Effect> make(int32_t type, bool group = false, bool freeRate = false)
{
    return TestSupport::makeShellEffect(type, group, {0.7f, 0.8f, 0.7f, 0.3f, 0.9f}, {1, freeRate ? 1 : 0, 0, 0, 1});
}

class ModulatedFiltersTest : public ::testing::TestWithParam<ShellEffectLabels> {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, ModulatedFiltersTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_P(ModulatedFiltersTest, EveryBuildOffersItWithItsLabels) { TestSupport::expectOfferedInEveryBuild(GetParam()); }

TEST_P(ModulatedFiltersTest, ValueTextsOfTheAmountOrTheRate)
{
    auto fx = make(GetParam().type);
    char text[FX4Effect::kValueTextSize];
    for (const auto& [value, pulse, lfo] : {std::tuple{0.0f, "-100%", "16 Bars"}, std::tuple{0.5f, " 0%", "2/4"},
                                             std::tuple{1.0f, "100%", "1/32"}}) {
        fx->setKnob(1, value);
        fx->getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, GetParam().lfo ? lfo : pulse) << value;
    }
    fx->knobValues[3].store(0.42f);
    fx->getValueText(3, text, sizeof text);
    EXPECT_STREQ(text, "42");
}

TEST_P(ModulatedFiltersTest, BlocksOf32And128And441GiveTheSameOutputFreeOfNonFiniteAndSubnormalSamples)
{
    // The free-running LFO and the envelope filters: bit for bit. A
    // synchronised LFO re-locks to the grid at each block start, so its
    // phase may differ by rounding between block sizes: near.
    for (const bool freeRate : {true, false}) {
        TestSupport::expectSameOutputInEveryBlockSize([&] { return make(GetParam().type, false, freeRate); }, kRun,
                                                      freeRate || !GetParam().lfo);
    }
}

TEST_P(ModulatedFiltersTest, OneBlockOfHugeInfiniteOrNanInputLeavesTheNextBlockFinite)
{
    TestSupport::expectFiniteAfterOneBadBlock([&](bool group) { return make(GetParam().type, group); }, kRun.bursts);
}

// Every knob, button and the form moving between blocks, LFO restarts,
// tempos of 0, negative and NaN among them.
TEST_P(ModulatedFiltersTest, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothing)
{
    auto fx = make(GetParam().type);
    TestSupport::expectMovingControlsAllocateNothing(*fx, true);
}

// Group form with "ON": free run at the knob's rate ("1 Bar" at 0.4, 2 s
// at 120 BPM); the cutoff is open at each cycle start and at note 57.24
// mid-cycle, wherever the transport stood when the effect started.
TEST(ModulatedFilterLfo, TheGroupSweepFollowsTheClock)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    XoneFilterLFO xone;
    LadderFilterLFO ladder;
    for (FX4Effect* fx : {static_cast<FX4Effect*>(&xone), static_cast<FX4Effect*>(&ladder)}) {
        fx->deactivate();
        fx->setSampleRate(kRate);
        fx->setGroupMode(true);
        fx->setKnob(0, 0.4f);
        fx->setButton(0, 1);
        fx->activate();
        char text[FX4Effect::kValueTextSize];
        fx->getValueText(0, text, sizeof text);
        EXPECT_STREQ(text, "8.00");
    }
    // The transport stood at beat 0.37 when the effects started.
    std::vector<float> xoneNotes, ladderNotes;
    std::vector<float> l(128), r(128);
    for (int64_t frame = 0; frame < int64_t(4.0f * kRate); frame += 128) {
        const double beats = 0.37 + double(frame) * 2.0 / double(kRate);
        for (FX4Effect* fx : {static_cast<FX4Effect*>(&xone), static_cast<FX4Effect*>(&ladder)}) {
            for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.1f * std::sin(float(frame + int64_t(i)) * 0.05f);
            FX4ProcessBlock b{l.data(), r.data(), 128, beats - std::floor(beats), 2.0f};
            fx->process(b);
        }
        xoneNotes.push_back(xone.engine().note());
        ladderNotes.push_back(ladder.engine().note());
    }
    for (const auto* notes : {&xoneNotes, &ladderNotes}) {
        const auto [low, high] = std::minmax_element(notes->begin(), notes->end());
        EXPECT_NEAR(*low, 57.24f, 0.3f);
        EXPECT_NEAR(*high, 129.0f, 0.3f);
        // Two cycles in 4 s: the cutoff reaches its bottom twice, 2 s apart.
        std::vector<size_t> bottoms;
        for (size_t i = 1; i + 1 < notes->size(); ++i)
            if ((*notes)[i] < 58.0f && (*notes)[i] <= (*notes)[i - 1] && (*notes)[i] < (*notes)[i + 1]) bottoms.push_back(i);
        ASSERT_EQ(bottoms.size(), 2u);
        EXPECT_NEAR(double(bottoms[1] - bottoms[0]) * 128.0 / double(kRate), 2.0, 0.01);
    }
}
