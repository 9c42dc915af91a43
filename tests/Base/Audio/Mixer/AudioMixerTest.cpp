// The renderer's passes on small graphs, block by block, on one thread.
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using MixerTest::allFrames;
using MixerTest::fixedGain;
using MixerTest::ProbeEffect;
using MixerTest::silent;
using MixerTest::Stream;
using MixerTest::variableGain;

namespace {

// Length of one 128-frame block in seconds times 50, about 0.145. The meter tests pass it to their
// own LevelMeter and compare levels exactly, so it has to match the block size and rate set in
// SetUp.
constexpr float kTimeScale = 128.0f / 44100.0f * 50.0f;

// Each test gets a fresh mixer and wires streams that live on its own stack. A block is rendered
// synchronously inside render(), so a test can read buffers, meters and ramps as soon as it
// returns.
class AudioMixerRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The base count is static and outlives a single mixer, so it is set again before each
        // test. Zero gives no active workers, which keeps the calls in one fixed order on this
        // thread.
        AudioMixer::setRenderWorkerBaseCount(0);
        mixer.setFormat(44100, 128);
    }
    // Sorts, formats the nodes (setFormat reaches only listed nodes of a
    // valid order) and renders one block.
    void render(float tempo = 120.0f, float phase = 0.0f)
    {
        ASSERT_TRUE(mixer.sort());
        // Nodes connected after SetUp have not seen the mixer's format yet. Comparing block sizes
        // first leaves already formatted nodes alone, so repeated renders add no setFormat calls.
        for (uint32_t i = 0; i < mixer.nodeCount(); ++i)
            if (mixer.node(i)->blockSize() != mixer.blockSize()) mixer.node(i)->setFormat(mixer.blockSize(), 44100);
        mixer.process(tempo, phase);
    }
    AudioMixer mixer;
};

} // namespace

TEST_F(AudioMixerRender, MixesInputsWithTheirGainsIntoTheDestination)
{
    Stream a(0.5f), b(0.25f), bus;
    mixer.connect(&a, fixedGain(1.0f), &bus, nullptr);
    mixer.connect(&b, fixedGain(0.5f), &bus, nullptr);
    render();
    // b's edge starts at 1.0 and ramps to 0.5 over the first 64 frames.
    const AudioWavePair& out = bus.getOutputBuffer();
    // The step is -0.5/64 per frame and applies before the frame is scaled: frame 0 has gain
    // 0.9921875, so left is 0.748046875, and frame 63 reaches 0.5. These fractions are exact in
    // binary, which is why equality can be tested.
    for (uint32_t i = 0; i < 128; ++i) {
        const float gain = i < 64 ? 1.0f + float(i + 1) * (-0.5f * 0.015625f) : 0.5f;
        ASSERT_EQ(out.left()[i], 0.5f + 0.25f * gain) << i;
        ASSERT_EQ(out.right()[i], 0.25f + 0.125f * gain) << i;
    }
    render();
    // The ramp ended in the first block, so this one is flat: 0.5 + 0.25 * 0.5 = 0.625 on the left
    // and half of that on the right. The reference taken earlier now shows the new block.
    EXPECT_TRUE(allFrames(out, 0.625f, 0.3125f));
    EXPECT_EQ(a.processCalls, 2);
    EXPECT_TRUE(a.isActive() && b.isActive() && bus.isActive());
}

TEST_F(AudioMixerRender, EdgeRisingFromSilenceIsMixedFromTheNextBlockAtItsNewGain)
{
    Stream source(0.5f), bus;
    float gain = 0.0f;
    // A plain graph connect: its entry starts at {0, 0, 0, none}.
    ASSERT_TRUE(mixer.connect(&source, variableGain(gain), &bus));
    const EdgeGain* entry = mixer.gainEntry(&source, &bus);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ramp.value, 0.0f);
    EXPECT_EQ(entry->ramp.steps, 0);
    EXPECT_EQ(entry->meter, nullptr);

    render();
    EXPECT_FALSE(source.isActive());
    EXPECT_TRUE(silent(bus.getOutputBuffer()));
    // Audibility is judged from the ramp's value at the block start, which is still 0 here. The
    // ramp nevertheless runs its 64 steps within this block, so the edge enters the next one at 1
    // without an audible fade-in.
    gain = 1.0f;
    render();
    EXPECT_FALSE(source.isActive()) << "inaudible at the block start";
    EXPECT_TRUE(silent(bus.getOutputBuffer())) << "nothing mixed while the ramp runs";
    EXPECT_EQ(entry->ramp.value, 1.0f);
    EXPECT_EQ(entry->ramp.steps, 0);
    render();
    EXPECT_TRUE(source.isActive());
    EXPECT_TRUE(allFrames(bus.getOutputBuffer(), 0.5f, 0.25f)) << "mixed at 1";
}

TEST_F(AudioMixerRender, EdgeFallingToSilenceFadesOver64FramesThenGoesInactive)
{
    Stream source(0.5f), bus;
    float gain = 1.0f;
    // This overload starts the edge at 1.0, so with a gain of 1 the first block is already steady
    // and the later change to 0 is the only ramp in the test.
    mixer.connect(&source, variableGain(gain), &bus, nullptr);
    render();
    ASSERT_TRUE(allFrames(bus.getOutputBuffer(), 0.5f, 0.25f));
    gain = 0.0f;
    render();
    EXPECT_TRUE(source.isActive());
    const AudioWavePair& out = bus.getOutputBuffer();
    for (uint32_t i = 0; i < 128; ++i) {
        // Falls by 1/64 per frame: frame 0 gives 0.5 * 0.984375 = 0.4921875 and frame 63 gives
        // exactly 0. The source stays active for this block because the edge was still at 1 when
        // it began.
        const float g = i < 64 ? 1.0f + float(i + 1) * -0.015625f : 0.0f;
        ASSERT_EQ(out.left()[i], 0.5f * g) << i;
    }
    EXPECT_EQ(out.left()[63], 0.0f);
    render();
    EXPECT_FALSE(source.isActive());
    EXPECT_TRUE(silent(out));
    // An inactive source still produces its block and is then cleared.
    EXPECT_EQ(source.processCalls, 3);
    EXPECT_TRUE(silent(source.getOutputBuffer()));
}

TEST_F(AudioMixerRender, InaudibleNodeIsSilentButRunsEffectsAndFeedsMetersZeros)
{
    Stream source(0.5f), node;
    ProbeEffect probe;
    ASSERT_TRUE(node.addEffect(&probe, [] { return true; }));
    mixer.connect(&source, fixedGain(1.0f), &node, nullptr);
    render();
    EXPECT_EQ(node.meterLeft().level(), 0.5f);

    // Tiny but not zero: the two assertions after the fade confirm that the ramp settled above 0
    // and no higher than kInaudible, so the threshold is tested rather than plain silence.
    node.setGain(0.00005f);
    render(); // the fade: audible at the block start
    ASSERT_GT(node.gainRamp().value, 0.0f);
    ASSERT_LE(node.gainRamp().value, MixerStream::kInaudible);
    // Taken before the next render, because that render feeds the meter again and lets it fall.
    const float levelBefore = node.meterLeft().level();
    const int callsBefore = probe.calls;
    render();
    EXPECT_TRUE(node.isActive());
    EXPECT_TRUE(source.isActive()) << "its producers still run";
    EXPECT_TRUE(silent(node.getOutputBuffer()));
    EXPECT_EQ(probe.calls, callsBefore + 1) << "effects still run";
    EXPECT_EQ(probe.firstLeft, 0.5f) << "on the unscaled block";
    // A fresh meter jumps to its first peak, so feeding it the saved level reproduces the node's
    // state. The zero that follows then gives exactly one block of decay to compare with.
    LevelMeter check;
    check.update(levelBefore, kTimeScale);
    check.update(0.0f, kTimeScale);
    EXPECT_EQ(node.meterLeft().level(), check.level()) << "fed zeros";
    EXPECT_LT(check.level(), levelBefore);
}

TEST_F(AudioMixerRender, MeteredEdgeIntoAnInactiveNodeFeedsZeros)
{
    Stream source(0.5f), node, sink;
    StereoLevelMeter meter;
    float onward = 1.0f;
    mixer.connect(&source, fixedGain(1.0f), &node, &meter);
    mixer.connect(&node, variableGain(onward), &sink, nullptr);
    EXPECT_EQ(mixer.gainEntry(&source, &node)->meter, &meter);
    EXPECT_EQ(mixer.gainEntry(&source, &node)->ramp.value, 1.0f);
    render();
    // The gained signal of the edge.
    EXPECT_EQ(meter.left().level(), 0.5f);
    EXPECT_EQ(meter.right().level(), 0.25f);
    // The node has no other output, so silencing this edge is what makes it inactive. That takes
    // two blocks: the edge is still audible at the start of the first and is at 0 at the start of
    // the second.
    onward = 0.0f;
    render(); // node fades out of the sink
    render(); // node inactive now
    EXPECT_FALSE(node.isActive());
    LevelMeter check;
    // One peak per rendered block: 0.5 while steady, 0.5 while the node fades out of the sink,
    // since that fade lies after the metered edge, and 0 once the node is inactive.
    for (float peak : {0.5f, 0.5f, 0.0f}) check.update(peak, kTimeScale);
    EXPECT_EQ(meter.left().level(), check.level());
}

TEST_F(AudioMixerRender, BalanceChangeIsWholeWithinABlockOf64FramesOrMore)
{
    Stream source(0.5f), node;
    mixer.connect(&source, fixedGain(1.0f), &node, nullptr);
    render();
    node.setBalance(0.5f);
    render();
    // Balance 0.5 scales left by 0.5 and right by 1.25, giving 0.5 * 0.5 = 0.25 and 0.25 * 1.25 =
    // 0.3125. Frame 0 already has the final values, unlike a gain change, which ramps.
    EXPECT_TRUE(allFrames(node.getOutputBuffer(), 0.25f, 0.3125f));

    // Blocks of 32 frames: the rest of the ramp, per frame, after each advance.
    mixer.setFormat(44100, 32);
    render();
    node.setBalance(-1.0f);
    render();
    const AudioWavePair& out = node.getOutputBuffer();
    ASSERT_EQ(out.frames(), 32u);
    // Left from 0.5 toward 1.5, right from 1.25 toward 0, each advanced by
    // 32 frames before it applies.
    for (uint32_t i = 0; i < 32; ++i) {
        // The first 32 steps are spent before the block is scaled, so left goes on from 1.0 and
        // right from 0.625. Frame 0 has left gain 1.015625, and frame 31 reaches 1.5 and 0, which
        // ends the ramp in this block.
        const float left = 1.0f + float(i + 1) * 0.015625f;
        const float right = 0.625f + float(i + 1) * (-1.25f * 0.015625f);
        ASSERT_EQ(out.left()[i], 0.5f * left) << i;
        ASSERT_EQ(out.right()[i], 0.25f * right) << i;
    }
    render();
    EXPECT_TRUE(allFrames(out, 0.75f, 0.0f));
}

TEST_F(AudioMixerRender, NodeGainRampsPerFrame)
{
    Stream source(1.0f), node;
    mixer.connect(&source, fixedGain(1.0f), &node, nullptr);
    // Set before the first render, so the ramp starts from the node's initial gain of 1 and loses
    // 0.5/64 = 0.0078125 per frame. The edge stays at 1 and adds no ramp of its own.
    node.setGain(0.5f);
    render();
    const AudioWavePair& out = node.getOutputBuffer();
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(out.left()[i], i < 64 ? 1.0f + float(i + 1) * -0.0078125f : 0.5f) << i;
}

TEST_F(AudioMixerRender, EffectsGetPhaseAndBeatsPerSecond)
{
    Stream node;
    ProbeEffect probe;
    ASSERT_TRUE(node.addEffect(&probe, [] { return true; }));
    // A node without edges has to be listed explicitly; otherwise the sort would not include it
    // and its effect would not run.
    mixer.addNode(&node);
    render(120.0f, 0.25f);
    EXPECT_EQ(probe.lastTiming.beatPhase, 0.25);
    // Effects receive beats per second, here about 2 for 120 beats per minute. The expected value
    // uses the same rounded float for 1/60, because a division by 60 could differ in the last bit.
    EXPECT_EQ(probe.lastTiming.tempo, 120.0f * 0.016666668f);
    // A negative phase is wrapped into the beat for effects, so -0.25 arrives as 0.75, while the
    // mixer's own getter returns the value as it was passed.
    render(90.0f, -0.25f);
    EXPECT_EQ(probe.lastTiming.beatPhase, 0.75);
    EXPECT_EQ(mixer.tempo(), 90.0f);
    EXPECT_EQ(mixer.phase(), -0.25f);
}

TEST_F(AudioMixerRender, SetFormatFormatsListedNodesAndAnUnchangedOneDoesNothing)
{
    Stream a, b;
    mixer.connect(&a, fixedGain(1.0f), &b, nullptr);
    ASSERT_TRUE(mixer.sort());
    mixer.setFormat(48000, 139);
    EXPECT_EQ(a.formatCalls, 1);
    EXPECT_EQ(a.blockSize(), 139u);
    EXPECT_EQ(b.sampleRate(), 48000u);
    EXPECT_EQ(mixer.sampleRate(), 48000u);
    EXPECT_EQ(mixer.blockSize(), 139u);
    EXPECT_EQ(EffectsManager::instance().sampleRate(), 48000.0f);
    EXPECT_EQ(EffectsManager::instance().blockSize(), 139u);

    // Puts a marker into the shared manager. If the repeated setFormat below passed its values on,
    // the block size would return to 139, so finding 1 shows that the call ended early.
    EffectsManager::instance().setFormat(1, 1);
    mixer.setFormat(48000, 139);
    EXPECT_EQ(a.formatCalls, 1);
    EXPECT_EQ(EffectsManager::instance().blockSize(), 1u) << "not asked again";

    // An unsorted graph formats no node.
    Stream c;
    // The new edge invalidates the order, so the format change below skips a and b as well,
    // although both were formatted before.
    mixer.connect(&b, fixedGain(1.0f), &c, nullptr);
    mixer.setFormat(44100, 128);
    EXPECT_EQ(c.formatCalls, 0);
    EXPECT_EQ(a.formatCalls, 1);
}

TEST_F(AudioMixerRender, ConnectKeepsAGainEntryPerEdgeAndClearDropsThem)
{
    Stream a(0.5f), b, c(0.25f);
    StereoLevelMeter meter;
    ASSERT_TRUE(mixer.connect(&a, fixedGain(1.0f), &b));
    EXPECT_EQ(mixer.gainEntry(&a, &b)->ramp.value, 0.0f);
    // The metered connect of the same pair resets its entry.
    mixer.connect(&a, fixedGain(1.0f), &b, &meter);
    EXPECT_EQ(mixer.gainEntry(&a, &b)->ramp.value, 1.0f);
    EXPECT_EQ(mixer.gainEntry(&a, &b)->meter, &meter);
    EXPECT_EQ(b.inputCount(), 1u);
    // A plain connect of a pair that has its entry keeps it.
    EXPECT_FALSE(mixer.connect(&a, fixedGain(1.0f), &b));
    EXPECT_EQ(mixer.gainEntry(&a, &b)->meter, &meter);
    // Refused pairs get no entry.
    EXPECT_FALSE(mixer.connect(&a, fixedGain(1.0f), &a));
    EXPECT_EQ(mixer.gainEntry(&a, &a), nullptr);
    EXPECT_EQ(mixer.gainEntryCount(), 1u);

    // Clearing empties the mixer's node list and its gain entries but leaves the nodes' input
    // lists alone. b therefore keeps its input from a, with a null entry that marks the edge as
    // dropped.
    mixer.clear();
    EXPECT_EQ(mixer.gainEntryCount(), 0u);
    EXPECT_TRUE(mixer.isEmpty());
    EXPECT_EQ(b.inputCount(), 1u);
    EXPECT_EQ(b.inputs()[0].entry, nullptr);
    // Connecting the kept pair again lists neither node, so it gets no entry.
    mixer.connect(&a, fixedGain(1.0f), &b, nullptr);
    EXPECT_EQ(mixer.gainEntry(&a, &b), nullptr);
    // A new wiring that lists b again does not render the dropped edge (nor
    // waits for a, which nobody renders).
    mixer.connect(&c, fixedGain(1.0f), &b, nullptr);
    render();
    // Only c is heard: 0.25 left and 0.125 right. The edge starts at 1.0, so the first block is
    // already at full level.
    EXPECT_TRUE(allFrames(b.getOutputBuffer(), 0.25f, 0.125f));
    EXPECT_EQ(a.processCalls, 0) << "a is not listed";
    // Once a is listed too, connecting the pair brings its edge back.
    Stream d;
    mixer.connect(&a, fixedGain(1.0f), &d, nullptr);
    mixer.connect(&a, fixedGain(1.0f), &b, nullptr);
    ASSERT_NE(mixer.gainEntry(&a, &b), nullptr);
    render();
    // Both edges count again: 0.5 from a plus 0.25 from c on the left, half of that on the right.
    EXPECT_TRUE(allFrames(b.getOutputBuffer(), 0.75f, 0.375f));
}

TEST_F(AudioMixerRender, ProcessSwitchForcedNodesAndAfterRenderOrder)
{
    Stream off(0.5f), feeder(0.5f), forced(0.75f), bus, sink;
    std::vector<const Stream*> order;
    for (Stream* s : {&off, &feeder, &forced, &bus, &sink}) s->order = &order;
    // A node with inputs is cleared before its own processBlock.
    bus.produce = [](AudioWavePair& b) {
        // Adding instead of assigning exposes a missing clear: without it the second block would
        // build on the first and left would exceed 1.5.
        for (uint32_t i = 0; i < b.frames(); ++i) b.left()[i] += 1.0f;
    };
    mixer.connect(&off, fixedGain(1.0f), &bus, nullptr);
    mixer.connect(&feeder, fixedGain(1.0f), &bus, nullptr);
    mixer.connect(&bus, fixedGain(1.0f), &sink, nullptr);
    // The edge still starts at 1.0 and fades during the first block. Only in the second is it
    // silent from the start, so two renders are needed before forceActive alone keeps this node
    // active.
    mixer.connect(&forced, fixedGain(0.0f), &sink, nullptr);
    forced.forceActive();
    off.setProcessEnabled(false);
    render();
    render();
    EXPECT_EQ(off.processCalls, 0);
    EXPECT_TRUE(silent(off.getOutputBuffer()));
    EXPECT_TRUE(allFrames(bus.getOutputBuffer(), 1.5f, 0.25f)) << "cleared, its own 1.0, then the feeder";
    EXPECT_TRUE(forced.isActive());
    EXPECT_TRUE(allFrames(forced.getOutputBuffer(), 0.75f, 0.375f)) << "forced active: rendered though unheard";
    EXPECT_TRUE(allFrames(sink.getOutputBuffer(), 1.5f, 0.25f));

    // Five nodes over two blocks. The disabled node is recorded too although its processBlock
    // never ran, and both blocks follow the mixer's sorted order.
    ASSERT_EQ(order.size(), 10u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(order[i], static_cast<const Stream*>(mixer.node(uint32_t(i))));
        EXPECT_EQ(order[i + 5], order[i]);
    }
}
