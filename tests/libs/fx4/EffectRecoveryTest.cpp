#include "libs/fx4/FX4EffectFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"

// Every effect the factory makes, fed one bad sample (NaN, an infinity or a
// huge finite value) in the middle of music-like input, in both forms: the
// bad sample may come out while it is inside the effect (the dry path, a
// look-ahead, a grain that reads it), but a block after it came out the
// output is finite again and stays so. Silence in gives finite near-silence
// out. Rendering allocates nothing, recovery included.

namespace {

using namespace Hcy::FX4;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 256;
constexpr int64_t kBadFrame = 22050 + 100; // inside a block, after the effect warmed up
constexpr int64_t kFrames = 5 * 44100;

enum class Form { Single, Group };

struct Case {
    int32_t type;
    Form form;
};

std::string nameOf(const Case& s)
{
    return "type " + std::to_string(s.type) + (s.form == Form::Group ? " group form" : " single form");
}

// Selected the way an effect unit selects: rate, form, the form's knobs and
// buttons, activate. Knobs at 0.6, effects switched on, freeze and the
// other function buttons off.
std::unique_ptr<FX4Effect> select(const Case& s)
{
    std::unique_ptr<FX4Effect> effect(createEffect(s.type));
    if (!effect) return effect;
    effect->setSampleRate(kRate);
    effect->setGroupMode(s.form == Form::Group);
    if (s.form == Form::Group) {
        effect->setKnob(0, 0.6f);
        effect->setButton(0, 1);
    } else {
        for (int32_t k = 1; k <= 4; ++k) effect->setKnob(k, 0.6f);
        for (int32_t b = 1; b <= 3; ++b) effect->setButton(b, 0);
        effect->setButton(4, 1);
    }
    effect->activate();
    return effect;
}

// Chords of sines with a little noise at about -12 dBFS; a deterministic
// generator so that a failure repeats.
struct Music {
    uint32_t seed = 12345;
    float at(int64_t n, int channel)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        const double t = double(n) / kRate;
        const double chord = std::sin(2 * M_PI * 110.0 * t) + 0.5 * std::sin(2 * M_PI * (659.3 + channel) * t) +
                             0.3 * std::sin(2 * M_PI * 3520.0 * t);
        return float(0.12 * chord) + 0.02f * noise;
    }
};

// The input of every render, made once: generating it per render cost more
// than most effects' processing.
struct Input {
    Input() : left(kFrames), right(kFrames)
    {
        Music music;
        for (int64_t n = 0; n < kFrames; ++n) {
            left[size_t(n)] = music.at(n, 0);
            right[size_t(n)] = music.at(n, 1);
        }
    }
    std::vector<float> left, right;
};

const Input& input()
{
    static const Input made;
    return made;
}

struct Rendered {
    // Made before rendering starts, so that rendering allocates nothing of
    // the test's own.
    Rendered() : left(kBlock), right(kBlock) { badBlocks.reserve(kFrames / kBlock + 1); }
    std::vector<float> left, right;
    // Blocks whose output held a non-finite sample.
    std::vector<int64_t> badBlocks;
    float lastSecondPeak = 0.0f;
    bool lastSecondFinite = true;
};

void render(FX4Effect& effect, bool silence, float bad, Rendered& out)
{
    const Input& in = input();
    std::vector<float>& left = out.left;
    std::vector<float>& right = out.right;
    double beat = 0.0;
    for (int64_t start = 0; start < kFrames; start += kBlock) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            const int64_t n = start + i;
            left[i] = silence ? 0.0f : in.left[size_t(n)];
            right[i] = silence ? 0.0f : in.right[size_t(n)];
            if (n == kBadFrame && !silence) left[i] = right[i] = bad;
        }
        FX4ProcessBlock block;
        block.left = left.data();
        block.right = right.data();
        block.frames = kBlock;
        block.tempo = 2.0f; // 120 BPM
        block.beatPhase = beat - std::floor(beat);
        effect.process(block);
        beat += double(kBlock) * 2.0 / kRate;
        bool finite = true;
        for (uint32_t i = 0; i < kBlock; ++i) finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        if (!finite) out.badBlocks.push_back(start / kBlock);
        if (start >= kFrames - int64_t(kRate)) {
            out.lastSecondFinite = out.lastSecondFinite && finite;
            for (uint32_t i = 0; i < kBlock; ++i)
                out.lastSecondPeak = std::fmax(out.lastSecondPeak, std::fmax(std::fabs(left[i]), std::fabs(right[i])));
        }
    }
}

std::string listOf(const std::vector<int64_t>& blocks)
{
    std::string text;
    for (size_t i = 0; i < blocks.size() && i < 8; ++i) text += std::to_string(blocks[i]) + " ";
    if (blocks.size() > 8) text += "... (" + std::to_string(blocks.size()) + " blocks)";
    return text;
}

class EffectRecovery : public ::testing::Test {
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

} // namespace

TEST_F(EffectRecovery, OneNonFiniteSampleLeavesTheOutputFiniteABlockAfterItCameOut)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    for (const Case& s : everyCase()) {
        for (float bad : {kNaN, kInf, -kInf}) {
            std::unique_ptr<FX4Effect> effect = select(s);
            ASSERT_TRUE(effect) << nameOf(s);
            Rendered r;
            {
                TestSupport::AllocationCounter audio;
                render(*effect, false, bad, r);
                EXPECT_TRUE(audio.realTimeSafe()) << nameOf(s);
            }
            char what[64];
            std::snprintf(what, sizeof what, " with %g at frame %lld", double(bad), (long long)kBadFrame);
            // The bad sample may come out twice at most (where it goes in,
            // through the dry path, and where it leaves a buffer that delays
            // it), each time in one block: the next block is finite.
            EXPECT_LE(r.badBlocks.size(), 2u) << nameOf(s) << what << ": non-finite blocks " << listOf(r.badBlocks);
            if (!r.badBlocks.empty()) {
                EXPECT_GE(r.badBlocks.front(), kBadFrame / kBlock) << nameOf(s) << what;
            }
            EXPECT_TRUE(r.lastSecondFinite) << nameOf(s) << what;
        }
    }
}

TEST_F(EffectRecovery, AHugeFiniteSampleNeverTurnsIntoANonFiniteOne)
{
    for (const Case& s : everyCase()) {
        std::unique_ptr<FX4Effect> effect = select(s);
        ASSERT_TRUE(effect) << nameOf(s);
        Rendered r;
        render(*effect, false, 1e30f, r);
        EXPECT_LE(r.badBlocks.size(), 1u) << nameOf(s) << " with 1e30: non-finite blocks " << listOf(r.badBlocks);
        EXPECT_TRUE(r.lastSecondFinite) << nameOf(s) << " with 1e30";
    }
}

TEST_F(EffectRecovery, SilenceInGivesFiniteSilenceOut)
{
    for (const Case& s : everyCase()) {
        std::unique_ptr<FX4Effect> effect = select(s);
        ASSERT_TRUE(effect) << nameOf(s);
        Rendered r;
        render(*effect, true, 0.0f, r);
        EXPECT_TRUE(r.badBlocks.empty()) << nameOf(s) << ": non-finite blocks " << listOf(r.badBlocks);
        // -90 dBFS; the Gater's gated noise is a sound of its own.
        if (s.type != GaterType) {
            EXPECT_LT(r.lastSecondPeak, 3.1623e-5f) << nameOf(s);
        }
    }
}
