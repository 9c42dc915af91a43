// An effect slot with the tests' own effects: gain effects on a DC block
// show every crossfade sample by sample, and their call log shows what each
// effect was told, in which order and on which thread.
#include "Base/Audio/Effects/FXSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace FXSlotTests {

using TestSupport::EffectEvent;
using TestSupport::kFailingType;
using TestSupport::kGain2Type;
using TestSupport::kGain3Type;
using TestSupport::kHalfGainType;

// The raised cosine of the transitions, as the slot computes it.
float rise(uint32_t i) { return float(0.5 - 0.5 * std::cos(M_PI * double(i) / 32.0)); }

// "d r g k1 b1 k2 b2 ..." from an effect's events.
std::string describe(const std::vector<EffectEvent>& events)
{
    std::string out;
    for (const EffectEvent& e : events) {
        if (!out.empty()) out += ' ';
        out += char(e.kind);
        if (e.kind == EffectEvent::Knob || e.kind == EffectEvent::Button) out += std::to_string(e.index);
    }
    return out;
}

class FXSlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        slot->setFormat(44100.0f, 128);
        ASSERT_TRUE(buffer.resize(128));
    }

    // One block of DC 1.0 on both channels through the slot; allocates
    // nothing.
    void processDc()
    {
        for (uint32_t i = 0; i < buffer.frames(); ++i) buffer.left()[i] = buffer.right()[i] = 1.0f;
        Hcy::FX4::FX4ProcessBlock block;
        block.tempo = 2.0f;
        slot->process(buffer, block);
    }
    // The same, returning the left channel (both must be equal).
    std::vector<float> dcBlock()
    {
        processDc();
        for (uint32_t i = 0; i < buffer.frames(); ++i)
            EXPECT_EQ(buffer.left()[i], buffer.right()[i]) << "frame " << i;
        return std::vector<float>(buffer.left(), buffer.left() + buffer.frames());
    }

    // Makes an effect of the type the slot's own, with the old one deleted;
    // returns the new one's serial.
    int32_t install(int32_t type)
    {
        EXPECT_TRUE(slot->requestEffect(type));
        const int32_t serial = log->lastSerial();
        dcBlock();
        gui.run();
        EXPECT_EQ(slot->currentType(), type);
        EXPECT_TRUE(slot->isSettled());
        return serial;
    }

    // The first 32 frames go from `from` x DC to `to` x DC along the raised
    // cosine; from frame 32 on the block is `to`.
    static void expectFade(const std::vector<float>& out, float from, float to, const char* what)
    {
        for (uint32_t i = 0; i < out.size(); ++i) {
            const float want = i < 32 ? to * rise(i) + from * rise(31 - i) : to;
            ASSERT_FLOAT_EQ(out[i], want) << what << ", frame " << i;
        }
        EXPECT_NE(out[31], to) << what << ": the fade takes all 32 frames";
    }

    // The audio thread's floating-point mode for every block.
    Hcy::GP::AudioFloatModeScope audioMode;
    std::shared_ptr<TestSupport::EffectLog> log = std::make_shared<TestSupport::EffectLog>();
    TestSupport::FakeEffectFactory factory{log};
    TestSupport::ScopedEffectFactory use{factory};
    TestSupport::GuiThreadJobs gui;
    std::shared_ptr<FXSlot> slot = FXSlot::create();
    AudioWavePair buffer;
};

TEST_F(FXSlotTest, FormatInstallsTheEmptyEffectThenPreparesTheEffectInUseInTheCallingOrder)
{
    EXPECT_EQ(FXSlot::create()->currentType(), FXSlot::kNoEffect) << "nothing before the first format";
    EXPECT_EQ(slot->currentType(), -1);
    for (uint32_t i = 0; i < FXSlot::kKnobs; ++i) {
        slot->setKnob(i, 0.1f * float(i + 1));
        slot->setButton(i, int32_t(i % 2));
    }
    const int32_t fake = install(kGain2Type);
    log->clear();
    slot->setFormat(48000.0f, 64);
    EXPECT_EQ(describe(log->of(fake)), "d r g k1 b1 k2 b2 k3 b3 k4 b4 a") << "the single form gives 1..4";
    const std::vector<EffectEvent> events = log->of(fake);
    EXPECT_EQ(events[1].value, 48000.0f);
    EXPECT_EQ(events[2].value, 0.0f);
    EXPECT_FLOAT_EQ(events[7].value, 0.4f) << "knob 3";
    EXPECT_EQ(events[8].value, 1.0f) << "button 3";
    EXPECT_EQ(slot->sampleRate(), 48000.0f);
    EXPECT_EQ(slot->blockSize(), 64u);

    slot->setGroupMode(true);
    log->clear();
    slot->setFormat(44100.0f, 128);
    EXPECT_EQ(describe(log->of(fake)), "d r g k0 b0 a") << "the group form gives index 0";
    EXPECT_FLOAT_EQ(log->of(fake)[3].value, 0.1f);
}

TEST_F(FXSlotTest, OfThreeRequestsBeforeABlockTheLastWinsAndTheRestAreDeletedOnTheGuiThreadUnused)
{
    const int32_t old = install(kHalfGainType);
    log->clear();
    for (int32_t type : {kGain2Type, kHalfGainType, kGain3Type}) EXPECT_TRUE(slot->requestEffect(type));
    const int32_t first = old + 1, second = old + 2, last = old + 3;
    EXPECT_FALSE(slot->isSettled());

    // The requests were made on this thread, the GUI thread: each deleted
    // the one it overtook.
    EXPECT_EQ(log->ofKind(EffectEvent::Deleted).size(), 2u);
    const std::vector<float> out = dcBlock();
    EXPECT_EQ(slot->currentType(), kGain3Type);
    expectFade(out, 0.5f, 3.0f, "new effect");
    EXPECT_EQ(log->ofKind(EffectEvent::Deleted).size(), 2u) << "nothing is deleted on the render side";
    EXPECT_FALSE(slot->isSettled()) << "the replaced effect waits for the GUI thread";

    gui.run();
    EXPECT_TRUE(slot->isSettled());
    const std::vector<EffectEvent> deleted = log->ofKind(EffectEvent::Deleted);
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted.back().effect, old);
    for (const EffectEvent& e : deleted) {
        EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.effect;
        EXPECT_NE(e.effect, last);
    }
    for (int32_t overtaken : {first, second}) {
        EXPECT_EQ(describe(log->of(overtaken)), "m r x") << "made, rated, deleted: never prepared";
        EXPECT_EQ(log->of(overtaken).back().value, 0.0f) << "never processed";
    }
    EXPECT_GT(log->of(old).back().value, 0.0f) << "the replaced effect had been processing";
    EXPECT_EQ(describe(log->of(last)), "m r g k1 b1 k2 b2 k3 b3 k4 b4 a");
}

TEST_F(FXSlotTest, RequestsThatMakeNothingLeaveTheSlotAsItWas)
{
    install(kGain2Type);
    log->clear();
    for (int32_t type : {kFailingType, 7, 38, -2}) {
        EXPECT_FALSE(slot->requestEffect(type)) << type;
        EXPECT_TRUE(slot->isSettled()) << type;
        const std::vector<float> out = dcBlock();
        EXPECT_EQ(out.front(), 2.0f) << type;
        EXPECT_EQ(slot->currentType(), kGain2Type) << type;
    }
    EXPECT_TRUE(log->events().empty());
}

TEST_F(FXSlotTest, EveryTransitionIsA32FrameRaisedCosineCrossfade)
{
    install(kGain2Type);
    for (float sample : dcBlock()) ASSERT_EQ(sample, 2.0f) << "steady";
    const struct {
        const char* what;
        std::function<void()> change;
        float from, to, after;
    } steps[] = {
        {"new effect", [&] { slot->requestEffect(kGain3Type); }, 2.0f, 3.0f, 3.0f},
        // Off: the effect's sound fades to the dry block, which then passes.
        {"slot off", [&] { slot->setEnabled(false); }, 3.0f, 1.0f, 1.0f},
        {"slot on",
         [&] {
             gui.run();
             slot->setEnabled(true);
         },
         1.0f, 3.0f, 3.0f},
        {"new effect while on", [&] { slot->requestEffect(kHalfGainType); }, 3.0f, 0.5f, 0.5f},
    };
    for (const auto& step : steps) {
        step.change();
        expectFade(dcBlock(), step.from, step.to, step.what);
        for (float sample : dcBlock()) ASSERT_EQ(sample, step.after) << step.what << ", next block";
    }
}

TEST_F(FXSlotTest, ASwitchedOffSlotProcessesAgainOnlyAfterItsEffectWasResetOnTheGuiThread)
{
    const int32_t fake = install(kGain2Type);
    log->clear();
    slot->setEnabled(false);
    expectFade(dcBlock(), 2.0f, 1.0f, "off");
    EXPECT_TRUE(slot->isDeactivating());

    slot->setEnabled(true);
    for (int i = 0; i < 3; ++i)
        for (float sample : dcBlock()) ASSERT_EQ(sample, 1.0f) << "silent until the reset ran";
    EXPECT_TRUE(log->of(fake).empty()) << "the render side leaves the reset to the GUI thread";

    gui.run();
    EXPECT_FALSE(slot->isDeactivating());
    const std::vector<EffectEvent> reset = log->of(fake);
    EXPECT_EQ(describe(reset), "d r g k1 b1 k2 b2 k3 b3 k4 b4 a");
    for (const EffectEvent& e : reset) EXPECT_EQ(e.thread, std::this_thread::get_id());
    EXPECT_EQ(reset[1].value, 44100.0f);
    expectFade(dcBlock(), 1.0f, 2.0f, "on again after the reset");
}

TEST_F(FXSlotTest, TheGroupFormStoresOtherIndexesAndLeavingItGivesThemToTheEffect)
{
    const int32_t fake = install(kGain2Type);
    slot->setGroupMode(true);
    log->clear();
    slot->setKnob(2, 0.7f);
    slot->setButton(3, 1);
    EXPECT_TRUE(log->of(fake).empty()) << "index 2 and 3 are not the group form's";
    EXPECT_FLOAT_EQ(slot->knob(2), 0.7f);
    EXPECT_EQ(slot->button(3), 1);
    slot->setKnob(0, 0.4f);
    slot->setButton(0, 1);
    EXPECT_EQ(describe(log->of(fake)), "k0 b0");

    Hcy::GP::String text;
    slot->valueText(0, text);
    EXPECT_EQ(text, Hcy::GP::String(u"40")) << "the slot writes knobValues before setKnob";
    slot->knobName(0, text);
    EXPECT_EQ(text, Hcy::GP::String(u"GAIN"));
    slot->buttonName(4, text);
    EXPECT_EQ(text, Hcy::GP::String(u"ON"));

    log->clear();
    slot->setGroupMode(false);
    const std::vector<EffectEvent> events = log->of(fake);
    EXPECT_EQ(describe(events), "g k1 b1 k2 b2 k3 b3 k4 b4");
    EXPECT_FLOAT_EQ(events[3].value, 0.7f);
    EXPECT_EQ(events[6].value, 1.0f);
    slot->valueText(2, text);
    EXPECT_EQ(text, Hcy::GP::String(u"70"));

    log->clear();
    slot->setKnob(0, 0.9f);
    slot->setKnob(7, 0.9f);
    slot->setButton(5, 1);
    EXPECT_TRUE(log->of(fake).empty());
    EXPECT_EQ(slot->knob(7), 0.0f);
    EXPECT_EQ(slot->button(5), 0);
}

// A place that does not process (its unit off or routed nowhere) takes no
// effect over, yet its panel names the effect last chosen for it, with the
// place's values; choosing none names nothing again.
TEST_F(FXSlotTest, TheTextsDescribeTheEffectLastHandedOverBeforeTheRenderSideTakesItOver)
{
    Hcy::GP::String name, value;
    slot->setGroupMode(true);
    slot->setKnob(0, 0.4f);
    slot->knobName(0, name);
    EXPECT_TRUE(name.empty()) << "the empty effect is in use";
    struct Step {
        const char* what;
        int32_t type;
        const char16_t* name;
    };
    for (const Step& step : {Step{"an effect", kGain2Type, u"GAIN"}, Step{"another overtakes it", kGain3Type, u"GAIN"},
                             Step{"none", Hcy::FX4::NoFXType, u""}, Step{"an effect again", kHalfGainType, u"GAIN"}}) {
        ASSERT_TRUE(slot->requestEffect(step.type)) << step.what;
        EXPECT_EQ(slot->currentType(), Hcy::FX4::NoFXType) << step.what << ": nothing taken over";
        slot->knobName(0, name);
        EXPECT_EQ(name, Hcy::GP::String(step.name)) << step.what;
        slot->buttonName(4, name);
        EXPECT_EQ(name, Hcy::GP::String(step.name[0] ? u"ON" : u"")) << step.what;
        slot->valueText(0, value);
        EXPECT_EQ(value, Hcy::GP::String(u"40")) << step.what << ": the place's value";
    }
    dcBlock();
    gui.run();
    EXPECT_EQ(slot->currentType(), kHalfGainType);
    slot->knobName(0, name);
    EXPECT_EQ(name, Hcy::GP::String(u"GAIN")) << "taken over: the effect in use";
}

// Values written while the reset of a switched-off effect is pending reach
// the effect through that reset, and the render side takes no new effect
// until it is done.
TEST_F(FXSlotTest, WritesDuringAPendingResetAreGivenByTheResetAndNoNewEffectIsTakenMeanwhile)
{
    const int32_t fake = install(kGain2Type);
    slot->setEnabled(false);
    dcBlock();
    ASSERT_TRUE(slot->isDeactivating());
    log->clear();

    slot->setKnob(1, 0.25f);
    slot->setButton(2, 1);
    slot->setKnob(3, 0.5f);
    slot->resetLfo();
    EXPECT_TRUE(log->of(fake).empty()) << "the GUI thread may be reconfiguring the effect";

    EXPECT_TRUE(slot->requestEffect(kGain3Type));
    const int32_t newcomer = log->lastSerial();
    dcBlock();
    EXPECT_EQ(slot->currentType(), kGain2Type) << "the reset works on the effect it was posted for";

    gui.run();
    const std::vector<EffectEvent> reset = log->of(fake);
    ASSERT_EQ(describe(reset), "d r g k1 b1 k2 b2 k3 b3 k4 b4 a");
    EXPECT_EQ(reset[3].value, 0.25f);
    EXPECT_EQ(reset[6].value, 1.0f);
    EXPECT_EQ(reset[7].value, 0.5f);

    slot->setEnabled(true);
    expectFade(dcBlock(), 1.0f, 3.0f, "on, with the effect that waited");
    EXPECT_EQ(slot->currentType(), kGain3Type);
    gui.run();
    EXPECT_EQ(log->of(fake).back().kind, EffectEvent::Deleted);
    EXPECT_EQ(describe(log->of(newcomer)), "m r g k1 b1 k2 b2 k3 b3 k4 b4 a");
}

// Making an effect allocates (megabytes for the beat effects): asked for on
// the audio thread, it is made on the GUI thread, in the order asked.
TEST_F(FXSlotTest, RequestsOnTheAudioThreadAreMadeOnTheGuiThreadInTheirOrder)
{
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
    bool accepted[3] = {};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter counter;
        int n = 0;
        for (int32_t type : {kGain2Type, kHalfGainType, kGain3Type}) accepted[n++] = slot->requestEffect(type);
        counts = counter.counts();
        Hcy::GP::unmarkAudioThread();
    });
    audio.join();
    for (bool a : accepted) EXPECT_TRUE(a);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_TRUE(log->events().empty()) << "nothing made on the audio thread";
    EXPECT_FALSE(slot->isSettled()) << "three effects are still to be made";

    dcBlock();
    EXPECT_EQ(slot->currentType(), -1);
    gui.run();
    const std::vector<EffectEvent> made = log->ofKind(EffectEvent::Made);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].index, kGain2Type);
    EXPECT_EQ(made[1].index, kHalfGainType);
    EXPECT_EQ(made[2].index, kGain3Type);
    for (const EffectEvent& e : log->ofKind(EffectEvent::SampleRate)) {
        EXPECT_EQ(e.thread, std::this_thread::get_id());
        EXPECT_EQ(e.value, 44100.0f);
    }
    EXPECT_FALSE(slot->isSettled());
    expectFade(dcBlock(), 1.0f, 3.0f, "the last request");
    gui.run();
    EXPECT_TRUE(slot->isSettled());
    EXPECT_EQ(log->ofKind(EffectEvent::Deleted).size(), 2u);
}

// The GUI thread falls behind: effect after effect is replaced while none
// of the replaced ones has been deleted yet.
TEST_F(FXSlotTest, RetiringManyEffectsBeforeTheGuiThreadDeletesThemAllocatesNothingOnTheRenderSide)
{
    // More than the eight nodes `retired` starts with.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(slot->requestEffect(i % 2 ? kGain2Type : kHalfGainType));
        TestSupport::AllocationCounter audio;
        processDc();
        ASSERT_TRUE(audio.realTimeSafe()) << "block " << i;
    }
    EXPECT_EQ(slot->currentType(), kGain2Type);
    EXPECT_TRUE(log->ofKind(EffectEvent::Deleted).empty());
    gui.run();
    EXPECT_TRUE(slot->isSettled());
    EXPECT_EQ(log->ofKind(EffectEvent::Deleted).size(), 39u);
}

// Effects chosen one after the other while the unit runs no slot (it is
// off) do not pile up: each one chosen deletes the one still waiting.
TEST_F(FXSlotTest, AnEffectStillWaitingIsDeletedWhenAnotherIsChosen)
{
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(slot->requestEffect(i % 2 ? kGain2Type : kHalfGainType));
    const std::vector<EffectEvent> deleted = log->ofKind(EffectEvent::Deleted);
    ASSERT_EQ(deleted.size(), 9u);
    for (const EffectEvent& e : deleted) EXPECT_EQ(e.value, 0.0f) << "never processed";
    processDc();
    EXPECT_EQ(slot->currentType(), kGain2Type);
}

// A block longer than the transition buffer, and blocks shorter than a
// transition: nothing is written beyond either channel.
TEST_F(FXSlotTest, TransitionsStayInsideTheBlockAndTheirBuffers)
{
    install(kGain2Type);
    const struct {
        uint32_t blockSize, frames;
    } cases[] = {{64, 128}, {16, 16}, {20, 20}, {128, 16}};
    for (const auto& c : cases) {
        slot->setFormat(44100.0f, c.blockSize);
        // Channels borrowed from one array, each followed by 8 guard values.
        std::vector<float> memory(2 * (c.frames + 8), -7.0f);
        AudioWavePair block;
        block.attach(memory.data(), memory.data() + c.frames + 8, c.frames, 44100);
        for (float* channel : {block.left(), block.right()})
            for (uint32_t i = 0; i < c.frames; ++i) channel[i] = 1.0f;
        ASSERT_TRUE(slot->requestEffect(kGain3Type));
        Hcy::FX4::FX4ProcessBlock timing;
        slot->process(block, timing);
        for (float* channel : {block.left(), block.right()}) {
            for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(channel[c.frames + i], -7.0f) << c.frames << " guard " << i;
            for (uint32_t i = 32; i < c.frames; ++i) ASSERT_EQ(channel[i], 3.0f) << c.frames << " frame " << i;
        }
        if (c.blockSize >= c.frames) {
            // The tail held the block: the crossfade is exact as far as it goes.
            for (uint32_t i = 0; i < std::min(c.frames, 32u); ++i)
                ASSERT_FLOAT_EQ(block.left()[i], 3.0f * rise(i) + 2.0f * rise(31 - i)) << c.frames << " frame " << i;
        }
        gui.run();
        ASSERT_TRUE(slot->requestEffect(kGain2Type));
        slot->process(block, timing);
        gui.run();
        ASSERT_EQ(slot->currentType(), kGain2Type);
    }
}

// No GUI thread (start-up before it exists, tools): requests off the audio
// thread make the effect at once and delete what the render side retired;
// on the audio thread nothing can be made.
TEST(FXSlotWithoutGui, RequestsAreMadeAtOnceOffTheAudioThreadAndRefusedOnIt)
{
    auto log = std::make_shared<TestSupport::EffectLog>();
    TestSupport::FakeEffectFactory factory(log);
    TestSupport::ScopedEffectFactory use(factory);
    ASSERT_EQ(InvokeInGuiThread::instance(), nullptr);
    std::shared_ptr<FXSlot> slot = FXSlot::create();
    slot->setFormat(44100.0f, 128);
    AudioWavePair buffer;
    ASSERT_TRUE(buffer.resize(128));
    buffer.clear(128);
    Hcy::FX4::FX4ProcessBlock block;

    ASSERT_TRUE(slot->requestEffect(kGain2Type));
    slot->process(buffer, block);
    EXPECT_EQ(slot->currentType(), kGain2Type);
    EXPECT_FALSE(slot->isSettled()) << "the empty effect it replaced waits on `retired`";
    ASSERT_TRUE(slot->requestEffect(kGain3Type));
    EXPECT_TRUE(log->ofKind(EffectEvent::Deleted).empty());
    slot->process(buffer, block);
    ASSERT_TRUE(slot->requestEffect(kHalfGainType));
    EXPECT_EQ(log->ofKind(EffectEvent::Deleted).size(), 1u) << "the next request deleted the gain-2 effect";

    // Switched off without a GUI thread: no reset can be posted, so none is
    // waited for.
    slot->process(buffer, block);
    EXPECT_EQ(slot->currentType(), kHalfGainType);
    slot->setEnabled(false);
    slot->process(buffer, block);
    EXPECT_FALSE(slot->isDeactivating());

    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
    bool accepted = true;
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        accepted = slot->requestEffect(kGain3Type);
        Hcy::GP::unmarkAudioThread();
    });
    audio.join();
    EXPECT_FALSE(accepted) << "nowhere to make it off the audio thread";
}

} // namespace FXSlotTests
