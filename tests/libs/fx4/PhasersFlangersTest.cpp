// The phasers and flangers, each made by the factory as a slot makes it:
// type indexes and labels in every build, knob 1's percentage text (knob 0
// setting it too where the engine mirrors it) or the LFO's rate text, the
// same output for blocks of 32, 128 and 441 frames, no NaN, Inf or
// subnormal under moving controls, recovery from one block of 1e30, Inf or
// NaN input, "RST" and the tempo changing nothing where they should not,
// 10,000 blocks of moving controls and LFO restarts without an allocation,
// all in the audio float mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Hcy::FX4;

struct Labels {
    int32_t type;
    bool lfo;
    const char* knobs[5];
    const char* buttons[5];
};

const Labels kEffects[] = {
    {PhaserHandType, false, {"PHS-F", "PITCH", "FEEDB", "", "D/W"}, {"ON", "SPR", "8 PL", "RST", "ON"}},
    {PhaserEGType, false, {"PHS-P", "AMNT", "FEEDB", "SHAPE", "D/W"}, {"ON", "SPR", "8 PL", "RST", "ON"}},
    {PhaserLFOType, true, {"PHASR", "RATE", "FEEDB", "SPRD", "D/W"}, {"ON", "FR.R", "UP", "RST", "ON"}},
    {FlangerHandType, false, {"FLN-F", "PITCH", "FEEDB", "", "D/W"}, {"ON", "SPR", "FB-", "RST", "ON"}},
    {FlangerEGType, false, {"FLN-P", "AMNT", "FEEDB", "SHAPE", "D/W"}, {"ON", "SPR", "FB-", "RST", "ON"}},
    {FlangerLFOType, true, {"FLANG", "RATE", "FEEDB", "SPRD", "D/W"}, {"ON", "FR.R", "UP", "RST", "ON"}},
};

constexpr float kRate = 44100.0f;

// Made, told the rate and form, given every control of that form and
// activated, as the slot does; `freeRate` sets "FR.R" (the LFO filters).
std::unique_ptr<FX4Effect> make(int32_t type, bool group = false, bool freeRate = false)
{
    std::unique_ptr<FX4Effect> fx(effectFactoryOfBuild(2).getStaticProperties(type)->createInstance());
    fx->deactivate();
    fx->setSampleRate(kRate);
    fx->setGroupMode(group);
    const float knobs[5] = {0.7f, 0.8f, 0.7f, 0.3f, 0.9f};
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setKnob(i, knobs[i]);
    const int32_t buttons[5] = {1, freeRate ? 1 : 0, 0, 0, 1};
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setButton(i, buttons[i]);
    fx->activate();
    return fx;
}

// Noise and a sine, left and right apart, with loud bursts for the
// envelope.
void signal(std::vector<float>& l, std::vector<float>& r, uint32_t seed)
{
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (size_t i = 0; i < l.size(); ++i) {
        const float burst = (i / 2000) % 3 == 0 ? 2.0f : 0.5f;
        l[i] = burst * (noise(random) + 0.4f * std::sin(float(i) * 0.021f));
        r[i] = burst * (noise(random) - 0.3f * std::sin(float(i) * 0.007f));
    }
}

// Runs the effect over l and r in blocks of `block` at 120 BPM, the
// controls moving every 4096 frames at the same frames whatever the block
// size.
void run(FX4Effect& fx, std::vector<float>& l, std::vector<float>& r, uint32_t block)
{
    uint32_t next = 4096;
    for (uint32_t at = 0; at < l.size();) {
        if (at >= next) {
            fx.setKnob(int32_t(next / 4096) % 3 + 2, float((next / 4096) % 7) / 6.0f);
            next += 4096;
        }
        const uint32_t n = std::min<uint32_t>({block, uint32_t(l.size()) - at, next - at});
        const double beats = double(at) * 2.0 / double(kRate);
        FX4ProcessBlock b{l.data() + at, r.data() + at, n, beats - std::floor(beats), 2.0f};
        fx.process(b);
        at += n;
    }
}

bool clean(float x) { return std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL; }

class PhasersFlangersTest : public ::testing::TestWithParam<Labels> {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Each, PhasersFlangersTest, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_P(PhasersFlangersTest, EveryBuildOffersItWithItsLabels)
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
    ASSERT_EQ(Hcy::GP::currentFloatMode() & 0xFFC0u, 0x9F80u);
    std::vector<float> refL(44100), refR(44100);
    signal(refL, refR, 7);
    // The free-running LFO and the envelope filters: bit for bit. A
    // synchronised LFO re-locks to the grid at each block start, so its
    // phase may differ by rounding between block sizes: near.
    for (const bool freeRate : {true, false}) {
        std::vector<std::vector<float>> outs;
        for (uint32_t block : {32u, 128u, 441u}) {
            auto fx = make(GetParam().type, false, freeRate);
            std::vector<float> l = refL, r = refR;
            run(*fx, l, r, block);
            for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(clean(l[i]) && clean(r[i])) << block << " at " << i;
            outs.push_back(l);
            outs.push_back(r);
        }
        EXPECT_NE(outs[0], refL); // it did something
        for (size_t k = 2; k < outs.size(); ++k) {
            if (freeRate || !GetParam().lfo) {
                ASSERT_EQ(std::memcmp(outs[k].data(), outs[k % 2].data(), outs[k].size() * sizeof(float)), 0) << k;
            } else {
                for (size_t i = 0; i < outs[k].size(); ++i) ASSERT_NEAR(outs[k][i], outs[k % 2][i], 1e-3f) << k << " at " << i;
            }
        }
    }
}

TEST_P(PhasersFlangersTest, OneBlockOfHugeInfiniteOrNanInputLeavesTheNextBlockFinite)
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

// Every knob, button and the form moving between blocks, LFO restarts,
// tempos of 0, negative and NaN among them.
TEST_P(PhasersFlangersTest, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothing)
{
    auto fx = make(GetParam().type);
    std::vector<float> l(128), r(128);
    std::minstd_rand random(11);
    uint64_t bad = 0;
    double beat = 0.0;
    const float tempos[] = {2.0f, 2.0f, 2.5f, 0.0f, -1.0f, NAN, 1.0f};
    TestSupport::AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (uint32_t i = 0; i < 128; ++i) {
            l[i] = 0.5f * std::sin(float(block * 128 + int(i)) * 0.03f) * float(1 + block % 3);
            r[i] = -l[i];
        }
        const float tempo = tempos[(block / 50) % 7];
        FX4ProcessBlock b{l.data(), r.data(), 128, beat - std::floor(beat), tempo};
        if (std::isfinite(tempo) && tempo > 0.0f) beat += double(tempo) * 128.0 / double(kRate);
        fx->process(b);
        for (uint32_t i = 0; i < 128; ++i) bad += !clean(l[i]) || !clean(r[i]);
        fx->setKnob(int32_t(random() % 5), float(random() % 1001) * 0.001f);
        if (block % 3 == 0) fx->setButton(int32_t(random() % 5), int32_t(random() % 2));
        if (block % 7 == 0) fx->resetLfo();
        if (block % 97 == 0) fx->setGroupMode(random() % 2 == 0);
        if (block % 1000 == 999) {
            fx->deactivate();
            fx->activate();
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}

// "RST" changes nothing in any of the six; the tempo nothing in the hand-set
// and envelope members.
TEST_P(PhasersFlangersTest, ResetButtonAndTempoChangeNothingWhereTheyShouldNot)
{
    std::vector<float> refL(8192), refR(8192);
    signal(refL, refR, 9);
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
