// The standing block: once a whole block left the graph settled on +0.0,
// the blocks after it leave out the sums and the clears. Two copies of one
// graph, one with rest skipping and one rendering everything, must agree on
// every buffer, meter, ramp, effect state and bookkeeping call, block by
// block, through a session of changes at rest, and each change must show in
// the very block it was made before.
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MixerArithmetic.h"
#include "Base/Audio/Mixer/Metronome.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/String.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"
#include "tests/Base/Audio/Mixer/SameRender.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using MixerTest::sameBits;
using MixerTest::sameMeter;
using MixerTest::sameRamp;

constexpr uint32_t kFrames = 128;

// Plays a ramp of values in the blocks [start, end), at rest outside them.
class Tone : public BufferedMixerStream {
public:
    void processBlock() override
    {
        AudioWavePair& work = getWorkBuffer();
        const float level = isAtRest() ? 0.0f : 1.0f;
        for (uint32_t i = 0; i < work.frames(); ++i) {
            work.left()[i] = level * 0.4f * float(1 + (i + uint32_t(block)) % 7) / 7.0f;
            work.right()[i] = level * -0.2f * float(1 + (i + uint32_t(block)) % 5) / 5.0f;
        }
    }
    bool isAtRest() const override { return block < start || block >= end; }
    int block = 0, start = -1, end = -1;
};

// A channel strip's bookkeeping: never at rest, no sound of its own.
class Strip : public BufferedMixerStream {
public:
    using BufferedMixerStream::BufferedMixerStream;
    void processBlock() override { ++calls; }
    bool isAtRest() const override { return false; }
    int calls = 0;
};

// An effect with a state that moves on silence (a position in a line), at
// rest while its line holds +0.0.
class Line : public MixerEffect {
public:
    Line() : MixerEffect(Generic), m_line(2 * kDelay, 0.0f) {}
    void process(AudioWavePair& buffer, const MixerEffectTiming&) override
    {
        ++processCalls;
        for (uint32_t i = 0; i < buffer.frames(); ++i) {
            for (uint32_t c = 0; c < 2; ++c) {
                float& sample = c == 0 ? buffer.left()[i] : buffer.right()[i];
                float& held = m_line[c * kDelay + position];
                sample += 0.25f * held;
                held = sample;
            }
            position = (position + 1) % kDelay;
        }
    }
    bool isAtRest() const override
    {
        for (const float z : m_line)
            if (std::bit_cast<uint32_t>(z) != 0) return false;
        return true;
    }
    void passSilence(uint32_t frames) override { position = (position + frames) % kDelay; }

    static constexpr uint32_t kDelay = 301;
    uint32_t position = 0;
    int processCalls = 0;

private:
    std::vector<float> m_line;
};

// tone -> strip (line effect, metered edge, a gain the script moves) ->
// master (metered) -> output; a device input heard through the master at a
// gain the script moves; a click written before every block, heard only
// when the script says so.
struct Session {
    explicit Session(bool skipping)
    {
        mixer.setRestSkipping(skipping);
        inputBuffer.setRateAndResize(kFrames, 44100);
        inputBuffer.clear(kFrames);
        strip.setMakesSound(false);
        master.setMakesSound(false);
        output.setMakesSound(false);
        input.setMakesSound(false);
        click.setMakesSound(false);
        strip.addEffect(&line, [] { return true; });
        mixer.connect(&tone, MixerTest::variableGain(toneGain), &strip, &toneMeter);
        mixer.connect(&strip, MixerTest::fixedGain(1.0f), &master, &stripMeter);
        mixer.connect(&input, MixerTest::variableGain(inputGain), &master, nullptr);
        mixer.connect(&click, MixerTest::variableGain(clickGain), &master, nullptr);
        mixer.connect(&master, MixerTest::fixedGain(1.0f), &output, nullptr);
        mixer.sort();
        mixer.setFormat(44100, kFrames);
    }
    ~Session() { mixer.stopRenderThreads(); }

    void render(int block)
    {
        tone.block = block;
        // What the device hands in: silence unless the script says.
        for (uint32_t i = 0; i < kFrames; ++i) {
            inputBuffer.left()[i] = block >= noiseFrom && block < noiseTo ? 0.01f * float(i % 3) : 0.0f;
            inputBuffer.right()[i] = 0.0f;
        }
        // A beat every 20 blocks.
        phase = double(block % 20) / 20.0 + 0.001;
        // The click beats only while the script lets it (tempo 0 writes
        // nothing); its edge starts at full gain, as the program's do.
        click.render(block >= clickFrom && block < clickTo ? 120.0f : 0.0f, float(phase));
        mixer.process(120.0f, float(phase));
    }

    AudioMixer mixer;
    Tone tone;
    Strip strip{u"strip"};
    BufferedMixerStream master{u"master"};
    BufferedMixerStream output{u"out"};
    AudioWavePair inputBuffer;
    WrappedMixerStream input{&inputBuffer, u"in"};
    Metronome click{u"click"};
    Line line;
    StereoLevelMeter toneMeter, stripMeter;
    float toneGain = 0.8f, inputGain = 1.0f, clickGain = 0.0f;
    int noiseFrom = -1, noiseTo = -1;
    int clickFrom = -1, clickTo = -1;
    double phase = 0.0;
};

GainRamp edgeRamp(Session& s, MixerStream& from, MixerStream& into)
{
    const EdgeGain* entry = s.mixer.gainEntry(&from, &into);
    return entry ? entry->ramp : GainRamp{};
}

} // namespace

TEST(AudioMixerStanding, StandingBlocksGiveTheFullRenderAndTakeEveryChangeInItsBlock)
{
    Hcy::GP::AudioFloatModeScope floatMode;
    Session skipping(true), full(false);
    for (Session* s : {&skipping, &full}) {
        s->tone.start = 2200, s->tone.end = 2210;
        s->noiseFrom = 1700, s->noiseTo = 1710;
        // Unheard at first (its gain falls from the edge's start at 1),
        // then heard from 1600 to 1650.
        s->clickFrom = 20, s->clickTo = 1680;
        s->clickGain = 0.0f;
    }
    uint64_t standingBefore = 0;
    int heardClicks = 0;
    // A meter falls to its floor within about 6,400 blocks of 128 frames
    // after the last sound: the graph stands again by the end.
    constexpr int kBlocks = 9200;
    for (int block = 0; block < kBlocks; ++block) {
        SCOPED_TRACE(block);
        for (Session* s : {&skipping, &full}) {
            switch (block) {
            case 1000: s->toneGain = 0.3f; break;       // an edge's gain at rest
            case 1100: s->master.setGain(0.5f); break;  // a node's gain at rest
            case 1200: s->strip.setBalance(3.0f); break; // a side below zero: -0.0 would pass
            case 1300: s->strip.setBalance(0.0f); break;
            case 1400: s->inputGain = 0.0f; break;      // the device input unheard
            case 1500: s->inputGain = 1.0f; break;
            case 1600: s->clickGain = 0.5f; break;      // the click heard
            case 1650: s->clickGain = 0.0f; break;
            default: break;
            }
        }
        const uint64_t standingAtStart = skipping.mixer.standingBlocks();
        skipping.render(block);
        full.render(block);
        for (const auto& [x, y] : {std::pair<MixerStream*, MixerStream*>{&skipping.output, &full.output},
                                   {&skipping.master, &full.master},
                                   {&skipping.strip, &full.strip},
                                   {&skipping.input, &full.input},
                                   {&skipping.click, &full.click}}) {
            ASSERT_TRUE(sameBits(x->getOutputBuffer(), y->getOutputBuffer())) << Hcy::GP::toUtf8(x->name());
            ASSERT_TRUE(sameMeter(x->meterLeft(), y->meterLeft()));
            ASSERT_TRUE(sameMeter(x->meterRight(), y->meterRight()));
            ASSERT_TRUE(sameRamp(x->gainRamp(), y->gainRamp()));
            ASSERT_TRUE(sameRamp(x->balanceLeft(), y->balanceLeft()));
            ASSERT_TRUE(sameRamp(x->balanceRight(), y->balanceRight()));
            ASSERT_EQ(x->wasActiveInLastBlock(), y->wasActiveInLastBlock());
        }
        for (const auto& [x, y] : {std::pair{&skipping.toneMeter, &full.toneMeter},
                                   std::pair{&skipping.stripMeter, &full.stripMeter}}) {
            ASSERT_TRUE(sameMeter(x->left(), y->left()));
            ASSERT_TRUE(sameMeter(x->right(), y->right()));
        }
        ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.tone, skipping.strip), edgeRamp(full, full.tone, full.strip)));
        ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.input, skipping.master), edgeRamp(full, full.input, full.master)));
        ASSERT_TRUE(sameRamp(edgeRamp(skipping, skipping.click, skipping.master), edgeRamp(full, full.click, full.master)));
        ASSERT_EQ(skipping.strip.calls, full.strip.calls);
        ASSERT_EQ(skipping.line.position, full.line.position);
        ASSERT_EQ(skipping.line.isAtRest(), full.line.isAtRest());

        const bool stood = skipping.mixer.standingBlocks() > standingAtStart;
        const AudioWavePair& out = skipping.output.getOutputBuffer();
        const AudioWavePair& clicked = skipping.click.getOutputBuffer();
        if (skipping.clickGain > 0.0f && !MixerArithmetic::isSilent(clicked.left(), clicked.right(), kFrames)) {
            // A click heard in its block.
            EXPECT_FALSE(stood);
            ++heardClicks;
        }
        switch (block) {
        case 1000:
            // The new gain is taken in the block it was set before.
            EXPECT_FALSE(stood);
            EXPECT_EQ(edgeRamp(skipping, skipping.tone, skipping.strip).value, 0.3f);
            standingBefore = skipping.mixer.standingBlocks();
            break;
        case 1100:
            EXPECT_FALSE(stood);
            EXPECT_EQ(skipping.master.gainRamp().value, 0.5f);
            break;
        case 1250:
            // A balance below zero would turn the silence into -0.0.
            EXPECT_FALSE(stood);
            break;
        case 1700:
        case 2200:
            // Noise at the heard device input, a tone: heard in their block.
            EXPECT_FALSE(stood);
            EXPECT_FALSE(MixerArithmetic::isSilent(out.left(), out.right(), kFrames));
            break;
        case 999:
        case 1099:
        case 1350:
        case 1450:
        case 1550:
        case kBlocks - 1:
            // At rest, the device input unheard or heard in silence.
            EXPECT_TRUE(stood);
            break;
        default:
            break;
        }
    }
    // Most blocks at rest stood; the full render never does.
    EXPECT_GT(standingBefore, 700u);
    EXPECT_GT(skipping.mixer.standingBlocks(), standingBefore + 500);
    EXPECT_EQ(full.mixer.standingBlocks(), 0u);
    EXPECT_GT(heardClicks, 0);
}
