#pragma once
// The effects on the envelope and LFO shells (the modulated filters, the
// phasers and flangers, the tone effects), made by the factory as a slot
// makes them, and the checks every one of them passes:
//
//     auto fx = TestSupport::makeShellEffect(type, false, {0.7f, ...}, {1, 0, 0, 0, 1});
//     TestSupport::ShellRun shape{.bursts = true, .firstMovingKnob = 2, .movingKnobs = 3, .beatLocked = true};
//     TestSupport::expectSameOutputInEveryBlockSize([&] { return make(type); }, shape, true);
//
// The signal is noise and a sine, left and right apart (with loud bursts
// for the envelopes where asked); a run moves one knob every 4096 frames at
// the same frames whatever the block size. All in the caller's float mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/AllocationCounter.h"

namespace TestSupport {

constexpr float kShellRate = 44100.0f;

// An effect's type and its labels; `lfo` for the LFO-driven members.
struct ShellEffectLabels {
    int32_t type;
    bool lfo;
    const char* knobs[5];
    const char* buttons[5];
};

// How the signal and the runs are made.
struct ShellRun {
    bool bursts = false;         // loud bursts in the signal, for the envelopes
    int32_t firstMovingKnob = 1; // the knobs a run moves: first .. first + count - 1
    int32_t movingKnobs = 4;
    bool beatLocked = false; // blocks carry the beat phase of 120 BPM (else phase 0)
};

// Made, told the rate and form, given every control of that form and
// activated, as the slot does.
inline std::unique_ptr<Hcy::FX4::FX4Effect> makeShellEffect(int32_t type, bool group, const float (&knobs)[5],
                                                             const int32_t (&buttons)[5])
{
    std::unique_ptr<Hcy::FX4::FX4Effect> fx(
        Hcy::FX4::effectFactoryOfBuild(2).getStaticProperties(type)->createInstance());
    fx->deactivate();
    fx->setSampleRate(kShellRate);
    fx->setGroupMode(group);
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setKnob(i, knobs[i]);
    for (int32_t i = group ? 0 : 1; i < (group ? 1 : 5); ++i) fx->setButton(i, buttons[i]);
    fx->activate();
    return fx;
}

// Noise and a sine, left and right apart; loud bursts every third 2000
// frames where asked.
inline void fillShellSignal(std::vector<float>& l, std::vector<float>& r, uint32_t seed, bool bursts)
{
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (size_t i = 0; i < l.size(); ++i) {
        const float burst = !bursts ? 1.0f : (i / 2000) % 3 == 0 ? 2.0f : 0.5f;
        l[i] = burst * (noise(random) + 0.4f * std::sin(float(i) * 0.021f));
        r[i] = burst * (noise(random) - 0.3f * std::sin(float(i) * 0.007f));
    }
}

// Runs the effect over l and r in blocks of `block` at 120 BPM, a knob
// moving every 4096 frames at the same frames whatever the block size.
inline void runShellEffect(Hcy::FX4::FX4Effect& fx, std::vector<float>& l, std::vector<float>& r, uint32_t block,
                           const ShellRun& shape)
{
    uint32_t next = 4096;
    for (uint32_t at = 0; at < l.size();) {
        if (at >= next) {
            fx.setKnob(int32_t(next / 4096) % shape.movingKnobs + shape.firstMovingKnob,
                       float((next / 4096) % 7) / 6.0f);
            next += 4096;
        }
        const uint32_t n = std::min<uint32_t>({block, uint32_t(l.size()) - at, next - at});
        const double beats = shape.beatLocked ? double(at) * 2.0 / double(kShellRate) : 0.0;
        Hcy::FX4::FX4ProcessBlock b{l.data() + at, r.data() + at, n, beats - std::floor(beats), 2.0f};
        fx.process(b);
        at += n;
    }
}

// Neither non-finite nor subnormal.
inline bool cleanSample(float x) { return std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL; }

// Every build's factory makes the effect with its type index, 16-byte
// aligned, with its labels; indexes outside 0..4 have empty ones.
inline void expectOfferedInEveryBuild(const ShellEffectLabels& e)
{
    for (int32_t build = 0; build <= 2; ++build) {
        const Hcy::FX4::FX4EffectStaticProperties* p = Hcy::FX4::effectFactoryOfBuild(build).getStaticProperties(e.type);
        ASSERT_NE(p, nullptr) << build;
        std::unique_ptr<Hcy::FX4::FX4Effect> fx(p->createInstance());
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

// A second of signal in blocks of 32, 128 and 441 frames: no non-finite or
// subnormal sample, the effect changed the signal, and every block size
// gives the first's output bit for bit (`exact`) or within 1e-3.
inline void expectSameOutputInEveryBlockSize(const std::function<std::unique_ptr<Hcy::FX4::FX4Effect>()>& make,
                                             const ShellRun& shape, bool exact)
{
    ASSERT_EQ(Hcy::GP::currentFloatMode() & 0xFFC0u, 0x9F80u);
    std::vector<float> refL(44100), refR(44100);
    fillShellSignal(refL, refR, 7, shape.bursts);
    std::vector<std::vector<float>> outs;
    for (uint32_t block : {32u, 128u, 441u}) {
        auto fx = make();
        std::vector<float> l = refL, r = refR;
        runShellEffect(*fx, l, r, block, shape);
        for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(cleanSample(l[i]) && cleanSample(r[i])) << block << " at " << i;
        outs.push_back(l);
        outs.push_back(r);
    }
    EXPECT_NE(outs[0], refL); // it did something
    for (size_t k = 2; k < outs.size(); ++k) {
        if (exact) {
            ASSERT_EQ(std::memcmp(outs[k].data(), outs[k % 2].data(), outs[k].size() * sizeof(float)), 0) << k;
        } else {
            for (size_t i = 0; i < outs[k].size(); ++i) ASSERT_NEAR(outs[k][i], outs[k % 2][i], 1e-3f) << k << " at " << i;
        }
    }
}

// One block of 1e30, an infinity or NaN in either form: the three blocks
// after it are finite.
inline void expectFiniteAfterOneBadBlock(const std::function<std::unique_ptr<Hcy::FX4::FX4Effect>(bool group)>& make,
                                         bool bursts)
{
    for (const float bad : {1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
        for (const bool group : {false, true}) {
            auto fx = make(group);
            std::vector<float> l(128), r(128);
            fillShellSignal(l, r, 3, bursts);
            Hcy::FX4::FX4ProcessBlock b{l.data(), r.data(), 128, 0.0, 2.0f};
            fx->process(b);
            std::fill(l.begin(), l.end(), bad);
            std::fill(r.begin(), r.end(), -bad);
            fx->process(b);
            for (int block = 0; block < 3; ++block) {
                fillShellSignal(l, r, uint32_t(block), bursts);
                fx->process(b);
                for (size_t i = 0; i < l.size(); ++i)
                    ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << bad << " block " << block << " at " << i;
            }
        }
    }
}

// Every knob, button and the form moving between blocks for 10,000 blocks,
// the effect deactivated and activated every 1000: nothing allocated, no
// non-finite or subnormal sample. `modulated` adds LFO restarts, tempos of
// 0, negative and NaN, and a level that changes from block to block.
inline void expectMovingControlsAllocateNothing(Hcy::FX4::FX4Effect& fx, bool modulated)
{
    std::vector<float> l(128), r(128);
    std::minstd_rand random(11);
    uint64_t bad = 0;
    double beat = 0.0;
    const float tempos[] = {2.0f, 2.0f, 2.5f, 0.0f, -1.0f, NAN, 1.0f};
    AllocationCounter audio;
    for (int block = 0; block < 10000; ++block) {
        for (uint32_t i = 0; i < 128; ++i) {
            l[i] = 0.5f * std::sin(float(block * 128 + int(i)) * 0.03f) * (modulated ? float(1 + block % 3) : 1.0f);
            r[i] = -l[i];
        }
        const float tempo = modulated ? tempos[(block / 50) % 7] : 2.0f;
        Hcy::FX4::FX4ProcessBlock b{l.data(), r.data(), 128, modulated ? beat - std::floor(beat) : 0.0, tempo};
        if (std::isfinite(tempo) && tempo > 0.0f) beat += double(tempo) * 128.0 / double(kShellRate);
        fx.process(b);
        for (uint32_t i = 0; i < 128; ++i) bad += !cleanSample(l[i]) || !cleanSample(r[i]);
        fx.setKnob(int32_t(random() % 5), float(random() % 1001) * 0.001f);
        if (block % 3 == 0) fx.setButton(int32_t(random() % 5), int32_t(random() % 2));
        if (modulated && block % 7 == 0) fx.resetLfo();
        if (block % 97 == 0) fx.setGroupMode(random() % 2 == 0);
        if (block % 1000 == 999) {
            fx.deactivate();
            fx.activate();
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(bad, 0u);
}

} // namespace TestSupport
