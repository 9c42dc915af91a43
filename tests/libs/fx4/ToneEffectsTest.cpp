// The tone effects on the envelope shell, each made by the factory as a slot
// makes it: their type indexes and labels in every build, the same output
// for blocks of 32, 128 and 441 frames, no NaN, Inf or subnormal under
// moving controls, recovery from one block of 1e30, Inf or NaN input, and
// 10,000 blocks of moving controls without an allocation, all in the audio
// float mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/PeakFilter.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/ShellEffectRig.h"

namespace {

using namespace Hcy::FX4;
using TestSupport::ShellEffectLabels;

const ShellEffectLabels kEffects[] = {
    {PeakFilterType, false, {"PFTR", "FREQ", "EDGE", "PUMP", "D/W"}, {"ON", "KILL", "", "RST", "ON"}},
    {RingModHandType, false, {"RINGM", "PITCH", "RAW", "AM-RM", "D/W"}, {"ON", "", "", "RST", "ON"}},
    {FormantFilterType, false, {"FFTR", "TALK", "SIZE", "SHARP", "D/W"}, {"ON", "TYP", "", "RST", "ON"}},
    {CanyonDriveType, false, {"CNDRV", "DRIVE", "FEEDB", "TONE", "D/W"}, {"ON", "", "FB-", "RST", "ON"}},
    {LoFiHandType, false, {"LOFI", "SRTE", "SMTH", "BIT", "D/W"}, {"ON", "SPR", "", "RST", "ON"}},
};

constexpr float kRate = TestSupport::kShellRate;
// Knobs 1 to 4 move; every block at beat phase 0.
constexpr TestSupport::ShellRun kRun{};

// As the slot makes it: every parameter knob at `knob`, D/W full, on.
std::unique_ptr<FX4Effect> make(int32_t type, bool group = false, float knob = 0.6f)
{
    return TestSupport::makeShellEffect(type, group, {knob, knob, knob, knob, 1.0f}, {1, 0, 0, 0, 1});
}

class ToneEffectsTest : public ::testing::TestWithParam<ShellEffectLabels> {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, ToneEffectsTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_P(ToneEffectsTest, EveryBuildOffersItWithItsLabels) { TestSupport::expectOfferedInEveryBuild(GetParam()); }

TEST_P(ToneEffectsTest, BlocksOf32And128And441GiveTheSameOutputFreeOfNonFiniteAndSubnormalSamples)
{
    TestSupport::expectSameOutputInEveryBlockSize([&] { return make(GetParam().type); }, kRun, true);
}

TEST_P(ToneEffectsTest, OneBlockOfHugeInfiniteOrNanInputLeavesTheNextBlockFinite)
{
    TestSupport::expectFiniteAfterOneBadBlock([&](bool group) { return make(GetParam().type, group); }, kRun.bursts);
}

// Every knob, button and the form moving between blocks.
TEST_P(ToneEffectsTest, TenThousandBlocksOfMovingControlsAllocateNothing)
{
    auto fx = make(GetParam().type);
    TestSupport::expectMovingControlsAllocateNothing(*fx, false);
}

// The form switched: every ramp glides to the other form's values within
// the ramp time (the output changes smoothly: no jump larger than the
// signal's own steps).
TEST_P(ToneEffectsTest, AFormSwitchGlidesWithoutAJump)
{
    auto fx = make(GetParam().type, false, 0.9f);
    fx->setKnob(0, 0.1f);
    fx->setButton(0, 1);
    std::vector<float> l(8192), r(8192);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.25f * std::sin(float(i) * 0.01f);
    FX4ProcessBlock first{l.data(), r.data(), 4096, 0.0, 2.0f};
    fx->process(first);
    fx->setGroupMode(true);
    FX4ProcessBlock second{l.data() + 4096, r.data() + 4096, 4096, 0.0, 2.0f};
    fx->process(second);
    float step = 0.0f, before = 0.0f;
    for (size_t i = 2048; i < 4096; ++i) before = std::max(before, std::fabs(l[i] - l[i - 1]));
    for (size_t i = 4096; i < 4096 + 2048; ++i) step = std::max(step, std::fabs(l[i] - l[i - 1]));
    EXPECT_LT(step, 4.0f * before + 1e-3f);
}

// The shell's percentage text of knob 1, which the envelope-driven effects
// show: -100% at 0, " 0%" at the centre, 100% at 1, from the value the
// engine stored; the other knobs keep the default text.
namespace {
struct PercentTraits : KnobOnePercentText {
    static constexpr int32_t kType = PeakFilterType;
    static constexpr const char* kKnobNames[5] = {"", "", "", "", ""};
    static constexpr const char* kButtonNames[5] = {"", "", "", "", ""};
};
} // namespace

TEST(EnvelopeShellTexts, KnobOneAsAPercentageOfTheStoredValue)
{
    EnvelopeShell<Hcy::FXCORE::PeakFilterImpl, PercentTraits> fx;
    fx.setSampleRate(kRate);
    char text[FX4Effect::kValueTextSize];
    for (const auto& [value, shown] : {std::pair{0.0f, "-100%"}, std::pair{0.5f, " 0%"}, std::pair{1.0f, "100%"},
                                       std::pair{0.25f, "-50%"}}) {
        fx.setKnob(1, value);
        fx.getValueText(1, text, sizeof text);
        EXPECT_STREQ(text, shown) << value;
    }
    fx.knobValues[2].store(0.3f);
    fx.getValueText(2, text, sizeof text);
    EXPECT_STREQ(text, "30");
}
