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
#include "tests/Base/Audio/Mixer/SameRender.h"
#include "tests/support/GuiThreadJobs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <memory>
#include <vector>

namespace {

using MixerTest::sameBits;
using MixerTest::sameMeter;
using MixerTest::sameRamp;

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

namespace {

// Sources at rest, a source that writes -0.0, one that plays now and then
// through a gain that turns below zero, into a bus and on to the output
// through metered and plain edges: the renderer leaves out the sums of
// silent sources (and the meters' scans of silent nodes), and every bit of
// every buffer and every meter must still be what the full render gives.
struct Mesh {
    explicit Mesh(bool skipping)
    {
        mixer.setRestSkipping(skipping);
        bus.setMakesSound(false);
        output.setMakesSound(false);
        signedZeros.produce = [this](AudioWavePair& work) {
            for (uint32_t i = 0; i < work.frames(); ++i) {
                // -0.0 in some blocks, a whisper in others, +0.0 else.
                const float x = block % 7 == 3 ? -0.0f : block % 11 == 5 ? 1e-3f * float(i % 5) : 0.0f;
                work.left()[i] = x;
                work.right()[i] = -x;
            }
        };
        // The bus writes -0.0 itself in some blocks: a silent source added
        // to them turns them into +0.0, so it must not be left out then.
        bus.produce = [this](AudioWavePair& work) {
            for (uint32_t i = 0; i < work.frames(); ++i) work.left()[i] = work.right()[i] = block % 5 == 2 ? -0.0f : 0.0f;
        };
        mixer.connect(&signedZeros, MixerTest::fixedGain(1.0f), &bus, nullptr);
        mixer.connect(&resting, MixerTest::fixedGain(0.7f), &bus, &restingMeter);
        mixer.connect(&player, MixerTest::variableGain(playerGain), &bus, &playerMeter);
        mixer.connect(&bus, MixerTest::fixedGain(0.9f), &output, &busMeter);
        mixer.connect(&restingToo, MixerTest::fixedGain(1.0f), &output, nullptr);
        mixer.sort();
        mixer.setFormat(44100, 128);
    }
    ~Mesh() { mixer.stopRenderThreads(); }

    void render(int b)
    {
        block = b;
        player.block = b;
        playerGain = b < 300 ? 0.8f : b < 600 ? -0.5f : 0.0f;
        mixer.process(120.0f, 0.0f);
        player.frame += 128;
    }

    AudioMixer mixer;
    Burst resting, restingToo, player;
    MixerTest::Stream signedZeros{0.0f, u"zeros"};
    MixerTest::Stream bus{0.0f, u"bus"};
    MixerTest::Stream output{0.0f, u"out"};
    StereoLevelMeter restingMeter, playerMeter, busMeter;
    float playerGain = 0.8f;
    int block = 0;
};

bool sameMeters(const StereoLevelMeter& a, const StereoLevelMeter& b)
{
    return std::bit_cast<uint32_t>(a.displayValues().left) == std::bit_cast<uint32_t>(b.displayValues().left) &&
           std::bit_cast<uint32_t>(a.displayValues().right) == std::bit_cast<uint32_t>(b.displayValues().right) &&
           a.left().clipHold() == b.left().clipHold() && a.right().clipHold() == b.right().clipHold();
}

bool sameLevels(const MixerStream& a, const MixerStream& b)
{
    const MixerStream::MeterLevels x = a.getMeterLevels(), y = b.getMeterLevels();
    return std::bit_cast<uint32_t>(x.left) == std::bit_cast<uint32_t>(y.left) &&
           std::bit_cast<uint32_t>(x.right) == std::bit_cast<uint32_t>(y.right);
}

} // namespace

TEST(AudioMixerRest, SilentSourcesLeftOutOfTheSumsChangeNoBitOfBuffersOrMeters)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    Mesh skipping(true), full(false);
    for (Mesh* mesh : {&skipping, &full}) {
        // The player sounds in two bursts: one at a positive gain, one at a
        // gain below zero, and rests between and after.
        mesh->player.start = 100;
        mesh->player.end = 400;
    }
    bool playerSounded = false, signedZerosReachedTheBus = false;
    for (int block = 0; block < 900; ++block) {
        SCOPED_TRACE(block);
        skipping.render(block);
        full.render(block);
        for (const auto& [a, b] : {std::pair{&skipping.output, &full.output}, std::pair{&skipping.bus, &full.bus}}) {
            ASSERT_TRUE(sameBits(a->getOutputBuffer(), b->getOutputBuffer()));
            ASSERT_TRUE(sameLevels(*a, *b));
        }
        ASSERT_TRUE(sameLevels(skipping.resting, full.resting));
        ASSERT_TRUE(sameMeters(skipping.restingMeter, full.restingMeter));
        ASSERT_TRUE(sameMeters(skipping.playerMeter, full.playerMeter));
        ASSERT_TRUE(sameMeters(skipping.busMeter, full.busMeter));
        const AudioWavePair& bus = skipping.bus.getOutputBuffer();
        playerSounded = playerSounded || (skipping.player.playing() && MixerArithmetic::peak(bus.left(), bus.frames()) > 0.1f);
        signedZerosReachedTheBus =
            signedZerosReachedTheBus || (block % 7 == 3 && !MixerArithmetic::isSilent(bus.left(), bus.right(), bus.frames()));
    }
    EXPECT_TRUE(playerSounded);
    EXPECT_TRUE(signedZerosReachedTheBus);
}

// Silence is recognised over the whole of both channels: a single nonzero
// bit anywhere, -0.0 included, and at every place a scan could stop early
// or miss, is not silence.
TEST(AudioMixerRest, SilenceIsExactPlusZeroOverBothChannels)
{
    for (const uint32_t frames : {0u, 3u, 64u, 65u, 128u, 139u, 1024u}) {
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        EXPECT_TRUE(MixerArithmetic::isSilent(left.data(), right.data(), frames)) << frames;
        for (uint32_t at = 0; at < frames; ++at) {
            for (const float x : {-0.0f, 1e-38f, std::numeric_limits<float>::quiet_NaN()}) {
                for (std::vector<float>* channel : {&left, &right}) {
                    (*channel)[at] = x;
                    ASSERT_FALSE(MixerArithmetic::isSilent(left.data(), right.data(), frames))
                        << frames << " frames, sample " << at << " = " << x;
                    (*channel)[at] = 0.0f;
                }
            }
        }
    }
}

namespace {

// A source that writes `level` (left) and -level / 2 (right) in the blocks
// [start, end) and is at rest outside them.
class Pulse : public BufferedMixerStream {
public:
    void processBlock() override
    {
        AudioWavePair& work = getWorkBuffer();
        for (uint32_t i = 0; i < work.frames(); ++i) {
            const float x = isAtRest() ? 0.0f : level * float(1 + (i + block) % 3) / 3.0f;
            work.left()[i] = x;
            work.right()[i] = -x * 0.5f;
        }
    }
    bool isAtRest() const override { return block < start || block >= end; }
    int block = 0, start = -1, end = -1;
    float level = 0.5f;
};

// Two pulses into a channel (its own gain, balance and a feedback echo;
// one edge metered, one with a gain the script moves), the channel and a
// third pulse into a master bus (metered), the master into the output.
struct Settling {
    explicit Settling(bool skipping)
    {
        mixer.setRestSkipping(skipping);
        channel.setMakesSound(false);
        master.setMakesSound(false);
        output.setMakesSound(false);
        channel.addEffect(&echo, [] { return true; });
        mixer.connect(&a, MixerTest::fixedGain(0.8f), &channel, &aMeter);
        mixer.connect(&b, MixerTest::variableGain(bGain), &channel, nullptr);
        mixer.connect(&channel, MixerTest::fixedGain(1.0f), &master, &channelMeter);
        mixer.connect(&c, MixerTest::fixedGain(0.5f), &master, nullptr);
        mixer.connect(&master, MixerTest::fixedGain(1.0f), &output, nullptr);
        mixer.sort();
        mixer.setFormat(44100, 128);
    }
    ~Settling() { mixer.stopRenderThreads(); }

    void render(int block)
    {
        for (Pulse* p : {&a, &b, &c}) p->block = block;
        mixer.process(120.0f, 0.0f);
    }

    AudioMixer mixer;
    Pulse a, b, c;
    // Plain buses, as the program wires them: at rest while only mixed into.
    BufferedMixerStream channel{u"channel"};
    BufferedMixerStream master{u"master"};
    BufferedMixerStream output{u"out"};
    Echo echo{200};
    StereoLevelMeter aMeter, channelMeter;
    float bGain = 1.0f;
};

} // namespace

// Nodes that have settled (silent, ramps standing, meters at their floor)
// are left out of the sums, scans and meter updates; every change made at
// rest (a gain, a balance, a balance below zero, an edge's gain, a gain
// below zero, a new block length) and every burst and echo tail must still
// give the full render's bits in every buffer, ramp and meter, block by
// block, with render workers and without.
TEST(AudioMixerRest, SettledNodesGiveTheFullRenderThroughChangesAtRest)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    struct Restore {
        ~Restore() { AudioMixer::setRenderWorkerBaseCount(0); }
    } restore;
    for (const int32_t base : {0, 3}) {
        SCOPED_TRACE(base);
        AudioMixer::setRenderWorkerBaseCount(base);
        Settling skipping(true), full(false);
        for (Settling* s : {&skipping, &full}) {
            s->a.start = 100, s->a.end = 160;
            // Loud enough to clip: the clip hold must run out the same way.
            s->c.start = 2000, s->c.end = 2010, s->c.level = 3.0f;
        }
        uint64_t settledAtChange = 0;
        for (int block = 0; block < 3000; ++block) {
            SCOPED_TRACE(block);
            for (Settling* s : {&skipping, &full}) {
                switch (block) {
                case 1000: s->channel.setGain(0.5f); break;
                case 1100: s->channel.setBalance(0.6f); break;
                // Its left side below zero turns the channel's silence into -0.0.
                case 1200: s->channel.setBalance(3.0f); break;
                case 1300: s->channel.setBalance(0.0f); break;
                case 1400: s->bGain = 0.3f; break;
                case 1500: s->channel.setGain(-0.5f); break;
                case 1600: s->channel.setGain(1.0f); break;
                case 1700: s->b.start = 1700, s->b.end = 1720; break;
                case 2500: s->mixer.setFormat(48000, 139); break;
                default: break;
                }
            }
            // A block in which the whole graph stood leaves every node out,
            // settled or not: both are the rest's.
            const auto restedBlocks = [&](const MixerStream& node) {
                return node.settledBlocks() + skipping.mixer.standingBlocks();
            };
            if (block == 1000) settledAtChange = restedBlocks(skipping.channel);
            skipping.render(block);
            full.render(block);
            for (const auto& [x, y] : {std::pair{&skipping.output, &full.output}, std::pair{&skipping.master, &full.master},
                                       std::pair{&skipping.channel, &full.channel}}) {
                ASSERT_TRUE(sameBits(x->getOutputBuffer(), y->getOutputBuffer()));
                ASSERT_TRUE(sameMeter(x->meterLeft(), y->meterLeft()));
                ASSERT_TRUE(sameMeter(x->meterRight(), y->meterRight()));
                ASSERT_TRUE(sameRamp(x->gainRamp(), y->gainRamp()));
                ASSERT_TRUE(sameRamp(x->balanceLeft(), y->balanceLeft()));
                ASSERT_TRUE(sameRamp(x->balanceRight(), y->balanceRight()));
            }
            for (const auto& [x, y] : {std::pair{&skipping.aMeter, &full.aMeter},
                                       std::pair{&skipping.channelMeter, &full.channelMeter}}) {
                ASSERT_TRUE(sameMeter(x->left(), y->left()));
                ASSERT_TRUE(sameMeter(x->right(), y->right()));
            }
            const auto edgeRamp = [](Settling& s, Pulse& from, MixerStream& into) {
                const EdgeGain* entry = s.mixer.gainEntry(&from, &into);
                return entry ? entry->ramp : GainRamp{};
            };
            ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.a, skipping.channel), edgeRamp(full, full.a, full.channel)));
            ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.b, skipping.channel), edgeRamp(full, full.b, full.channel)));
            ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.c, skipping.master), edgeRamp(full, full.c, full.master)));
        }
        // The settled path (or, once the meters stand at silence, the
        // standing graph) was taken at rest, before and after the changes,
        // and never by the full render.
        const uint64_t standing = skipping.mixer.standingBlocks();
        EXPECT_GT(skipping.channel.settledBlocks(), 0u);
        EXPECT_GT(settledAtChange, 500u);
        EXPECT_GT(skipping.channel.settledBlocks() + standing, settledAtChange + 700);
        EXPECT_GT(skipping.output.settledBlocks() + standing, 2000u);
        EXPECT_EQ(full.channel.settledBlocks(), 0u);
        EXPECT_EQ(full.output.settledBlocks(), 0u);
        EXPECT_EQ(full.mixer.standingBlocks(), 0u);
    }
}
