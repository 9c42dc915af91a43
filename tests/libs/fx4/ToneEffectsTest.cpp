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
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Hcy::FX4;

struct Labels {
    int32_t type;
    const char* knobs[5];
    const char* buttons[5];
};

const Labels kEffects[] = {
    {PeakFilterType, {"PFTR", "FREQ", "EDGE", "PUMP", "D/W"}, {"ON", "KILL", "", "RST", "ON"}},
    {RingModHandType, {"RINGM", "PITCH", "RAW", "AM-RM", "D/W"}, {"ON", "", "", "RST", "ON"}},
    {FormantFilterType, {"FFTR", "TALK", "SIZE", "SHARP", "D/W"}, {"ON", "TYP", "", "RST", "ON"}},
    {CanyonDriveType, {"CNDRV", "DRIVE", "FEEDB", "TONE", "D/W"}, {"ON", "", "FB-", "RST", "ON"}},
    {LoFiHandType, {"LOFI", "SRTE", "SMTH", "BIT", "D/W"}, {"ON", "SPR", "", "RST", "ON"}},
};

constexpr float kRate = 44100.0f;

// Made, told the rate and form, given every control of that form and
// activated, as the slot does.
std::unique_ptr<FX4Effect> make(int32_t type, bool group = false, float knob = 0.6f)
{
    std::unique_ptr<FX4Effect> fx(effectFactoryOfBuild(2).getStaticProperties(type)->createInstance());
    fx->setSampleRate(kRate);
    fx->setGroupMode(group);
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setKnob(i, i == 4 ? 1.0f : knob);
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setButton(i, i == 0 || i == 4 ? 1 : 0);
    fx->activate();
    return fx;
}

// Noise and a sine, left and right apart.
void signal(std::vector<float>& l, std::vector<float>& r, uint32_t seed)
{
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = noise(random) + 0.4f * std::sin(float(i) * 0.021f);
        r[i] = noise(random) - 0.3f * std::sin(float(i) * 0.007f);
    }
}

// Runs the effect over l and r in blocks of `block`, the controls moving
// every 4096 frames at the same frames whatever the block size.
void run(FX4Effect& fx, std::vector<float>& l, std::vector<float>& r, uint32_t block)
{
    uint32_t next = 4096;
    for (uint32_t at = 0; at < l.size();) {
        if (at >= next) {
            fx.setKnob(int32_t(next / 4096) % 4 + 1, float((next / 4096) % 7) / 6.0f);
            next += 4096;
        }
        const uint32_t n = std::min<uint32_t>({block, uint32_t(l.size()) - at, next - at});
        FX4ProcessBlock b{l.data() + at, r.data() + at, n, 0.0, 2.0f};
        fx.process(b);
        at += n;
    }
}

bool clean(float x) { return std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL; }

class ToneEffectsTest : public ::testing::TestWithParam<Labels> {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, ToneEffectsTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_P(ToneEffectsTest, EveryBuildOffersItWithItsLabels)
{
    const Labels& e = GetParam();
    for (int32_t build = 0; build <= 2; ++build) {
        const FX4EffectStaticProperties* p = effectFactoryOfBuild(build).getStaticProperties(e.type);
        ASSERT_NE(p, nullptr) << build;
        std::unique_ptr<FX4Effect> fx(p->createInstance());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->typeIndex(), e.type);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_STREQ(fx->getKnobName(i), e.knobs[i]) << i;
            EXPECT_STREQ(fx->getButtonName(i), e.buttons[i]) << i;
        }
        EXPECT_STREQ(fx->getKnobName(5), "");
        EXPECT_STREQ(fx->getButtonName(-1), "");
    }
}

TEST_P(ToneEffectsTest, BlocksOf32And128And441GiveTheSameOutputFreeOfNonFiniteAndSubnormalSamples)
{
    ASSERT_EQ(Hcy::GP::currentFloatMode() & 0xFFC0u, 0x9F80u);
    std::vector<float> refL(44100), refR(44100);
    signal(refL, refR, 7);
    std::vector<std::vector<float>> outs;
    for (uint32_t block : {32u, 128u, 441u}) {
        auto fx = make(GetParam().type);
        std::vector<float> l = refL, r = refR;
        run(*fx, l, r, block);
        for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(clean(l[i]) && clean(r[i])) << block << " at " << i;
        outs.push_back(l);
        outs.push_back(r);
    }
    EXPECT_NE(outs[0], refL); // it did something
    for (size_t k = 2; k < outs.size(); ++k)
        ASSERT_EQ(std::memcmp(outs[k].data(), outs[k % 2].data(), outs[k].size() * sizeof(float)), 0) << k;
}

TEST_P(ToneEffectsTest, OneBlockOfHugeInfiniteOrNanInputLeavesTheNextBlockFinite)
{
    for (const float bad : {1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
        for (const bool group : {false, true}) {
            auto fx = make(GetParam().type, group);
            std::vector<float> l(128), r(128);
            signal(l, r, 3);
            FX4ProcessBlock b{l.data(), r.data(), 128, 0.0, 2.0f};
            fx->process(b);
            std::fill(l.begin(), l.end(), bad);
            std::fill(r.begin(), r.end(), -bad);
            fx->process(b);
            for (int block = 0; block < 3; ++block) {
                signal(l, r, uint32_t(block));
                fx->process(b);
                for (size_t i = 0; i < l.size(); ++i)
                    ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << bad << " block " << block << " at " << i;
            }
        }
    }
}

// Every knob, button and the form moving between blocks.
TEST_P(ToneEffectsTest, TenThousandBlocksOfMovingControlsAllocateNothing)
{
    auto fx = make(GetParam().type);
    std::vector<float> l(128), r(128);
    std::minstd_rand random(11);
    uint64_t bad = 0;
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (uint32_t i = 0; i < 128; ++i) {
            l[i] = 0.5f * std::sin(float(block * 128 + int(i)) * 0.03f);
            r[i] = -l[i];
        }
        FX4ProcessBlock b{l.data(), r.data(), 128, 0.0, 2.0f};
        fx->process(b);
        for (uint32_t i = 0; i < 128; ++i) bad += !clean(l[i]) || !clean(r[i]);
        fx->setKnob(int32_t(random() % 5), float(random() % 1001) * 0.001f);
        if (block % 3 == 0) fx->setButton(int32_t(random() % 5), int32_t(random() % 2));
        if (block % 97 == 0) fx->setGroupMode(random() % 2 == 0);
        if (block % 1000 == 999) {
            fx->deactivate();
            fx->activate();
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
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
