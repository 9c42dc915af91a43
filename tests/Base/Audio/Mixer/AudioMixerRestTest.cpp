// The renderer's rest: sources and effect chains that say they are at rest
// are left out of blocks of silence. Two copies of the same graph, one
// leaving them out and one rendering everything, must give the same bits
// block for block, through a burst, its echo dying away, knob glides on
// silence and the next burst; and a ringing tail is never cut.
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ClipEffect.h"
#include "Base/Audio/Mixer/MixerArithmetic.h"
#include "Base/Audio/Mixer/MonoEffect.h"
#include "libs/fx4/FX4EffectTypes.h"
#include "libs/gp/FloatMode.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"
#include "tests/support/GuiThreadJobs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A source that plays a burst of two tones in the blocks [start, end) it
// is given and is silent and at rest outside them.
class Burst : public BufferedMixerStream {
public:
    void processBlock() override
    {
        ++processCalls;
        AudioWavePair& work = getWorkBuffer();
        for (uint32_t i = 0; i < work.frames(); ++i) {
            const double t = double(frame + i);
            work.left()[i] = playing() ? float(0.6 * std::sin(t * 0.031)) : 0.0f;
            work.right()[i] = playing() ? float(0.4 * std::sin(t * 0.113)) : 0.0f;
        }
    }
    bool isAtRest() const override { return !playing(); }
    bool playing() const { return block >= start && block < end; }

    int block = 0, start = 0, end = 0;
    uint64_t frame = 0;
    int processCalls = 0;
};

// A feedback echo: out = in + 0.5 x the frame `delay` frames back. At rest
// once its whole line holds +0.0.
class Echo : public MixerEffect {
public:
    explicit Echo(uint32_t delay) : MixerEffect(Generic), m_line(2 * delay, 0.0f), m_delay(delay) {}
    void process(AudioWavePair& buffer, const MixerEffectTiming&) override
    {
        ++processCalls;
        for (uint32_t i = 0; i < buffer.frames(); ++i) {
            float* sample[2] = {&buffer.left()[i], &buffer.right()[i]};
            for (uint32_t c = 0; c < 2; ++c) {
                float& held = m_line[c * m_delay + m_position];
                *sample[c] += 0.5f * held;
                held = *sample[c];
            }
            m_position = (m_position + 1) % m_delay;
        }
    }
    bool isAtRest() const override
    {
        for (const float z : m_line)
            if (std::bit_cast<uint32_t>(z) != 0) return false;
        return true;
    }
    void passSilence(uint32_t frames) override
    {
        passedFrames += frames;
        m_position = uint32_t((m_position + frames) % m_delay);
    }
    int processCalls = 0;
    uint64_t passedFrames = 0;

private:
    std::vector<float> m_line;
    uint32_t m_delay;
    uint32_t m_position = 0;
};

// source -> bus (echo, the channel filter unit with a ladder filter, clip,
// mono) -> output (an effect unit with a delay, switched off).
struct Chain {
    explicit Chain(bool skipping, uint32_t blockSize) : blockSize(blockSize)
    {
        mixer.setRestSkipping(skipping);
        filter.setFormat(44100.0f, blockSize);
        filter.setMode(1);
        filter.selectEffect(0, Hcy::FX4::LadderFilterHandType);
        filter.setSlotKnob(0, 0, 0.3f);
        filter.setSlotButton(0, 0, 1);
        filter.setOn(true);
        delay.setFormat(44100.0f, blockSize);
        delay.selectEffect(0, Hcy::FX4::DelayType);
        delay.setOn(false);
        // Buses: their processBlock makes no sound.
        bus.setMakesSound(false);
        output.setMakesSound(false);
        bus.addEffect(&echo, [] { return true; });
        bus.addEffect(&filter, [] { return true; });
        bus.addEffect(&clip, [] { return true; });
        bus.addEffect(&mono, [this] { return monoOn; });
        output.addEffect(&delay, [] { return true; });
        mixer.connect(&source, MixerTest::fixedGain(0.8f), &bus, nullptr);
        mixer.connect(&bus, MixerTest::fixedGain(1.0f), &output, nullptr);
        mixer.sort();
        mixer.setFormat(44100, blockSize);
    }
    ~Chain() { mixer.stopRenderThreads(); }

    void render(int block)
    {
        source.block = block;
        mixer.process(120.0f, 0.0f);
        source.frame += blockSize;
    }

    uint32_t blockSize;
    AudioMixer mixer;
    Burst source;
    MixerTest::Stream bus{0.0f, u"bus"};
    MixerTest::Stream output{0.0f, u"out"};
    Echo echo{300};
    FXUnit filter{MixerEffect::Filter};
    FXUnit delay{MixerEffect::FX1};
    ClipEffect clip;
    MonoEffect mono;
    bool monoOn = false;
};

bool sameBits(const AudioWavePair& a, const AudioWavePair& b)
{
    return a.frames() == b.frames() && std::memcmp(a.left(), b.left(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.right(), b.right(), a.frames() * sizeof(float)) == 0;
}

} // namespace

TEST(AudioMixerRest, SkippedSourcesAndEffectsGiveTheFullRenderBitForBit)
{
    // The engine's float mode: tails die to exact zeros.
    Hcy::GP::AudioFloatModeScope floatMode;
    TestSupport::GuiThreadJobs gui;
    // Two workers to wake, unless a block is quiet.
    AudioMixer::setRenderWorkerBaseCount(3);
    struct Restore {
        ~Restore() { AudioMixer::setRenderWorkerBaseCount(0); }
    } restore;
    // 128 frames (44.1 kHz) and 139 (48 kHz): the filter's control clock
    // ticks every 128 frames, so at 139 a skipped block shifts where its
    // next glide starts unless the skip counts the frames.
    constexpr int kBlocks = 5000, kKnob = 4500;
    for (const uint32_t blockSize : {128u, 139u}) {
        SCOPED_TRACE(blockSize);
        Chain skipping(true, blockSize), full(false, blockSize);
        for (Chain* chain : {&skipping, &full}) {
            chain->source.start = 0;
            chain->source.end = 40;
        }
        bool echoRangAfterTheBurst = false;
        int firstRestingBlock = -1;
        // The ladders' memories take a few thousand blocks to come back to
        // exact zeros after a burst.
        for (int block = 0; block < kBlocks; ++block) {
            SCOPED_TRACE(block);
            if (block == kKnob) {
                // A knob and a switch move on silence, then the next burst.
                for (Chain* chain : {&skipping, &full}) {
                    chain->filter.setSlotKnob(0, 0, 0.7f);
                    chain->monoOn = true;
                    chain->source.start = kKnob + 1;
                    chain->source.end = kKnob + 60;
                }
            }
            const uint64_t quietBefore = skipping.mixer.quietBlocks();
            skipping.render(block);
            full.render(block);
            ASSERT_TRUE(sameBits(skipping.output.getOutputBuffer(), full.output.getOutputBuffer()));
            ASSERT_TRUE(sameBits(skipping.bus.getOutputBuffer(), full.bus.getOutputBuffer()));
            const AudioWavePair& out = skipping.output.getOutputBuffer();
            const bool sounding = MixerArithmetic::peak(out.left(), out.frames()) > 0.0f;
            if (block >= 40 && block < kKnob && sounding) {
                echoRangAfterTheBurst = true;
                // Nothing rests while the echo rings.
                ASSERT_LT(firstRestingBlock, 0) << "the chain rested while its echo still rang";
            }
            if (firstRestingBlock < 0 && skipping.bus.restingEffectBlocks() > 0) firstRestingBlock = block;
            // A quiet block (no source playing, every effect at rest) is the
            // audio thread's alone.
            if (skipping.mixer.quietBlocks() > quietBefore) {
                ASSERT_FALSE(skipping.source.playing());
                EXPECT_EQ(skipping.bus.lastThread, std::this_thread::get_id());
                EXPECT_EQ(skipping.output.lastThread, std::this_thread::get_id());
            }
        }
        gui.run();
        EXPECT_TRUE(echoRangAfterTheBurst);
        // The echo died away well before the knob moved: from then on the
        // bus kept its silence without its effects.
        EXPECT_GT(firstRestingBlock, 40);
        EXPECT_LT(firstRestingBlock, kKnob);
        EXPECT_GT(skipping.bus.restingEffectBlocks(), 300u);
        EXPECT_EQ(full.bus.restingEffectBlocks(), 0u);
        EXPECT_GT(skipping.mixer.quietBlocks(), 300u);
        EXPECT_EQ(full.mixer.quietBlocks(), 0u);
        EXPECT_GT(skipping.echo.passedFrames, 0u);
        EXPECT_LT(skipping.echo.processCalls, full.echo.processCalls);
        // The source was left out in every silent block, and only there.
        EXPECT_EQ(skipping.source.processCalls, 40 + 59);
        EXPECT_EQ(full.source.processCalls, kBlocks);
        EXPECT_EQ(skipping.source.restingSourceBlocks(), uint64_t(kBlocks - skipping.source.processCalls));
        // An effect unit switched off rests whatever it holds.
        EXPECT_GT(skipping.output.restingEffectBlocks(), 0u);
    }
}

TEST(AudioMixerRest, AnEffectUnitRestsOnlyWhenNothingWouldSoundOrMove)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    TestSupport::GuiThreadJobs gui;
    FXUnit unit(MixerEffect::Filter);
    unit.setFormat(44100.0f, 128);
    unit.setMode(1);
    AudioWavePair block;
    block.setRateAndResize(128, 44100);
    const MixerEffectTiming timing{0.0, 2.0f};
    bool allSilent = true;
    // Silent blocks until the unit rests (at most `limit`): how many.
    const auto blocksToRest = [&](int limit) {
        int blocks = 0;
        while (!unit.isAtRest() && blocks < limit) {
            block.clear(block.frames());
            unit.process(block, timing);
            allSilent = allSilent && MixerTest::silent(block);
            ++blocks;
        }
        return blocks;
    };

    // Off, with nothing to fade: at rest.
    EXPECT_TRUE(unit.isAtRest());
    // Switched on: the fade in is still to come; then the empty effects rest.
    unit.setOn(true);
    EXPECT_FALSE(unit.isAtRest());
    EXPECT_EQ(blocksToRest(10), 1);

    // A new effect waits to be taken over, starts on its targets and lets
    // its control clock settle within a few blocks.
    unit.selectEffect(0, Hcy::FX4::LadderFilterHandType);
    EXPECT_FALSE(unit.isAtRest());
    EXPECT_LE(blocksToRest(10), 3);
    EXPECT_TRUE(unit.isAtRest());

    // Sound leaves the ladders ringing; silence brings them back to rest.
    for (uint32_t i = 0; i < block.frames(); ++i) block.left()[i] = block.right()[i] = i % 2 ? 0.5f : -0.5f;
    unit.process(block, timing);
    EXPECT_FALSE(unit.isAtRest());
    const int ringing = blocksToRest(20000);
    EXPECT_TRUE(unit.isAtRest()) << "the ladders' memories never came back to +0.0";
    EXPECT_GT(ringing, 1);
    allSilent = true;

    // A knob glide, even on silence, is not rest until it has ended.
    unit.setSlotKnob(0, 0, 0.2f);
    EXPECT_FALSE(unit.isAtRest());
    EXPECT_GT(blocksToRest(100), 1);
    EXPECT_TRUE(unit.isAtRest());

    // Switched off: the fade out is still to come.
    unit.setOn(false);
    EXPECT_FALSE(unit.isAtRest());
    EXPECT_EQ(blocksToRest(10), 1);
    EXPECT_TRUE(allSilent);
    gui.run();
}
