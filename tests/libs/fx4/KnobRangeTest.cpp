#include "libs/fx4/FX4EffectFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/gp/FloatMode.h"

// A knob value outside 0..1 reaching an effect's own setter: a mapping, a
// preset or a host that does not hold the value (the control layer does,
// but nothing else is bound to) must not make the effect put out
// non-finite samples. Every effect type the factory makes, in both forms,
// with every knob at -1, 1.5, 1e9 and NaN (one value at a time for all
// knobs at once, then one knob at a time with the rest at 0.6), fed music.
// The value the effect then plays with is the nearest end of 0..1; a NaN
// leaves the knob where it was.

namespace {

using namespace Hcy::FX4;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 256;
constexpr int64_t kFrames = 2 * 44100;

enum class Form { Single, Group };

struct Case {
    int32_t type;
    Form form;
};

std::string nameOf(const Case& s)
{
    return "type " + std::to_string(s.type) + (s.form == Form::Group ? " group form" : " single form");
}

// Chords of sines at about -12 dBFS, with a fixed noise so that a failure
// repeats.
struct Input {
    Input() : left(kFrames), right(kFrames)
    {
        uint32_t seed = 777;
        for (int64_t n = 0; n < kFrames; ++n) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
            const double t = double(n) / kRate;
            const double chord = std::sin(2 * M_PI * 98.0 * t) + 0.5 * std::sin(2 * M_PI * 740.0 * t) +
                                 0.3 * std::sin(2 * M_PI * 4400.0 * t);
            left[size_t(n)] = float(0.12 * chord) + 0.02f * noise;
            right[size_t(n)] = float(0.12 * chord) - 0.02f * noise;
        }
    }
    std::vector<float> left, right;
};

const Input& input()
{
    static const Input made;
    return made;
}

// Selected as an effect unit selects, every knob of the form at `value`
// (or only `only` at it, the others at 0.6), the effect switched on and
// its function buttons on, so that what they switch is heard too.
std::unique_ptr<FX4Effect> select(const Case& s, float value, int32_t only)
{
    std::unique_ptr<FX4Effect> effect(createEffect(s.type));
    if (!effect) return effect;
    effect->setSampleRate(kRate);
    effect->setGroupMode(s.form == Form::Group);
    const auto knob = [&](int32_t k) { effect->setKnob(k, only < 0 || only == k ? value : 0.6f); };
    if (s.form == Form::Group) {
        knob(0);
        effect->setButton(0, 1);
    } else {
        for (int32_t k = 1; k <= 4; ++k) knob(k);
        for (int32_t b = 1; b <= 2; ++b) effect->setButton(b, 1);
        effect->setButton(4, 1);
    }
    effect->activate();
    return effect;
}

// The number of non-finite samples the effect puts out over the input;
// half-way through, every knob is set to `value` once more while it plays.
int64_t nonFiniteOut(FX4Effect& effect, const Case& s, float value, int32_t only)
{
    const Input& in = input();
    std::vector<float> left(kBlock), right(kBlock);
    double beat = 0.0;
    int64_t bad = 0;
    for (int64_t start = 0; start + kBlock <= kFrames; start += kBlock) {
        if (start == kFrames / 2 / kBlock * kBlock)
            for (int32_t k = s.form == Form::Group ? 0 : 1; k <= (s.form == Form::Group ? 0 : 4); ++k)
                if (only < 0 || only == k) effect.setKnob(k, value);
        for (uint32_t i = 0; i < kBlock; ++i) {
            left[i] = in.left[size_t(start + i)];
            right[i] = in.right[size_t(start + i)];
        }
        FX4ProcessBlock block;
        block.left = left.data();
        block.right = right.data();
        block.frames = kBlock;
        block.tempo = 2.0f; // 120 BPM
        block.beatPhase = beat - std::floor(beat);
        effect.process(block);
        beat += double(kBlock) * 2.0 / kRate;
        for (uint32_t i = 0; i < kBlock; ++i) bad += !std::isfinite(left[i]) + !std::isfinite(right[i]);
    }
    return bad;
}

class KnobRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        initEffectFactory();
        input();
    }

    std::vector<Case> everyCase() const
    {
        std::vector<Case> cases;
        for (int32_t type = kFirstEffectType; type <= kLastEffectType; ++type)
            for (Form form : {Form::Single, Form::Group})
                if (getEffectProperties(type)) cases.push_back({type, form});
        return cases;
    }

    Hcy::GP::AudioFloatModeScope m_floatMode;
};

const float kValues[] = {-1.0f, 1.5f, 1e9f, std::numeric_limits<float>::quiet_NaN()};

} // namespace

TEST_F(KnobRange, EveryKnobOutsideZeroToOneAtOnceLeavesEveryEffectsOutputFinite)
{
    for (const Case& s : everyCase())
        for (float value : kValues) {
            std::unique_ptr<FX4Effect> effect = select(s, value, -1);
            ASSERT_TRUE(effect) << nameOf(s);
            EXPECT_EQ(nonFiniteOut(*effect, s, value, -1), 0) << nameOf(s) << ", every knob at " << value;
        }
}

TEST_F(KnobRange, EachKnobOutsideZeroToOneAloneLeavesEveryEffectsOutputFinite)
{
    for (const Case& s : everyCase())
        for (int32_t k = s.form == Form::Group ? 0 : 1; k <= (s.form == Form::Group ? 0 : 4); ++k)
            for (float value : kValues) {
                std::unique_ptr<FX4Effect> effect = select(s, value, k);
                ASSERT_TRUE(effect) << nameOf(s);
                EXPECT_EQ(nonFiniteOut(*effect, s, value, k), 0) << nameOf(s) << ", knob " << k << " at " << value;
            }
}

// Out of range is the nearest end: an effect set to 1.5 plays as one set
// to 1, and one set to -1 as one set to 0, sample for sample. A NaN leaves
// the knob as it was: the same as never having set it.
TEST_F(KnobRange, AValueOutsideZeroToOnePlaysAsTheNearestEndAndANaNChangesNothing)
{
    const auto render = [](FX4Effect& effect) {
        const Input& in = input();
        std::vector<float> left(in.left.begin(), in.left.begin() + 8 * kBlock);
        std::vector<float> right(in.right.begin(), in.right.begin() + 8 * kBlock);
        double beat = 0.0;
        for (uint32_t start = 0; start < left.size(); start += kBlock) {
            FX4ProcessBlock block;
            block.left = left.data() + start;
            block.right = right.data() + start;
            block.frames = kBlock;
            block.tempo = 2.0f;
            block.beatPhase = beat - std::floor(beat);
            effect.process(block);
            beat += double(kBlock) * 2.0 / kRate;
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
        return true;
    };
    for (const Case& s : everyCase()) {
        const int32_t k = s.form == Form::Group ? 0 : 1;
        struct Pair {
            float set, plays;
        };
        for (const Pair& p : {Pair{1.5f, 1.0f}, Pair{1e9f, 1.0f}, Pair{-1.0f, 0.0f}}) {
            std::unique_ptr<FX4Effect> outside = select(s, p.set, k);
            std::unique_ptr<FX4Effect> end = select(s, p.plays, k);
            ASSERT_TRUE(outside && end) << nameOf(s);
            EXPECT_TRUE(same(render(*outside), render(*end))) << nameOf(s) << ", knob " << k << " at " << p.set;
        }
        std::unique_ptr<FX4Effect> withNaN = select(s, 0.6f, -1);
        std::unique_ptr<FX4Effect> without = select(s, 0.6f, -1);
        ASSERT_TRUE(withNaN && without) << nameOf(s);
        withNaN->setKnob(k, std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(same(render(*withNaN), render(*without))) << nameOf(s) << ", knob " << k << " at NaN";
    }
}
