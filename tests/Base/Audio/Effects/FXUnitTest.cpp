// An effect unit with the tests' own gain effects in its slots: its on/off
// crossfades, dry/wet mix and modes, sample by sample on DC blocks.
#include "Base/Audio/Effects/FXUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/FakeEffects.h"
#include "tests/support/GuiThreadJobs.h"

namespace FXUnitTests {

using TestSupport::EffectEvent;
using TestSupport::kGain2Type;
using TestSupport::kGain3Type;
using TestSupport::kHalfGainType;

// The rising half of a raised cosine: 0 at i = 0, 0.5 at 16, about 0.998 at 31. The falling gain
// is rise(31 - i), so the two do not add up to 1: at frame 16 they are 0.5 and about 0.451, and a
// fade from 1 to 2 reads about 1.451 there.
float rise(uint32_t i) { return float(0.5 - 0.5 * std::cos(M_PI * double(i) / 32.0)); }

class FXUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unit.setFormat(44100.0f, 128);
        ASSERT_TRUE(buffer.resize(128));
    }

    // The buffer is filled with 1.0 again for each call because process works in place. With that
    // input, each returned sample is the unit's gain at that frame. Just the left channel is
    // returned.
    std::vector<float> dcBlock()
    {
        for (uint32_t i = 0; i < buffer.frames(); ++i) buffer.left()[i] = buffer.right()[i] = 1.0f;
        unit.process(buffer, MixerEffectTiming{0.25, 2.0f});
        return std::vector<float>(buffer.left(), buffer.left() + buffer.frames());
    }

    // Every slot's choice made its own: the unit runs a block with them and
    // the GUI thread deletes what they replaced.
    void settle()
    {
        // An off unit runs no slot, so a waiting effect would stay waiting: the unit is switched
        // on for one block, whatever its state. The second block lets the 32-frame fade back to
        // the earlier state run out, so the test's next block starts steady.
        const bool on = unit.isOn();
        unit.setOn(true);
        dcBlock();
        unit.setOn(on);
        dcBlock();
        gui.run();
        ASSERT_TRUE(unit.isSettled());
    }

    // The fade has to start at frame 0 of the block and be over by frame 32; from there on the
    // level is `to` alone.
    static void expectFade(const std::vector<float>& out, float from, float to, const char* what)
    {
        for (uint32_t i = 0; i < out.size(); ++i) {
            const float want = i < 32 ? to * rise(i) + from * rise(31 - i) : to;
            ASSERT_FLOAT_EQ(out[i], want) << what << ", frame " << i;
        }
    }

    Hcy::GP::AudioFloatModeScope audioMode;
    // Declaration order matters from here on: the factory takes the log, and it is in use before
    // the unit is built. Destruction runs in reverse, so the unit goes first, while the GUI jobs,
    // the factory and the log still exist.
    std::shared_ptr<TestSupport::EffectLog> log = std::make_shared<TestSupport::EffectLog>();
    TestSupport::FakeEffectFactory factory{log};
    TestSupport::ScopedEffectFactory use{factory};
    TestSupport::GuiThreadJobs gui;
    FXUnit unit{MixerEffect::FX2};
    AudioWavePair buffer;
};

TEST_F(FXUnitTest, StartsOffInTheSingleFormWithEmptyEffectsInItsThreeSlots)
{
    EXPECT_EQ(unit.type(), 2u);
    EXPECT_EQ(unit.getName(), Hcy::GP::String(u"FX2"));
    EXPECT_FALSE(unit.isOn());
    EXPECT_EQ(unit.mode(), 0);
    EXPECT_EQ(unit.dryWet(), 1.0f);
    EXPECT_TRUE(unit.allSlotsEnabled());
    EXPECT_TRUE(unit.isSettled());
    EXPECT_EQ(unit.sampleRate(), 44100.0f);
    EXPECT_EQ(unit.blockSize(), 128u);
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) {
        EXPECT_EQ(unit.slot(s).currentType(), -1) << s;
        EXPECT_EQ(unit.slotEffect(s), -1) << s;
        EXPECT_FALSE(unit.slot(s).groupMode()) << s;
        EXPECT_EQ(unit.slot(s).blockSize(), 128u) << s;
    }
}

TEST_F(FXUnitTest, SwitchingOnAndOffCrossfadesOver32FramesAndAnOffUnitRunsNoSlot)
{
    ASSERT_TRUE(unit.selectEffect(0, kGain2Type));
    settle();
    EXPECT_EQ(unit.slot(0).currentType(), kGain2Type);
    // settle() has put the unit back to off and let that fade finish, so the doubling effect,
    // though taken over, is not heard.
    for (float sample : dcBlock()) ASSERT_EQ(sample, 1.0f) << "off: dry";

    unit.setOn(true);
    expectFade(dcBlock(), 1.0f, 2.0f, "unit on");
    for (float sample : dcBlock()) ASSERT_EQ(sample, 2.0f);
    unit.setOn(false);
    expectFade(dcBlock(), 2.0f, 1.0f, "unit off");

    // Off and off before: the block is left as it was, bit for bit, and no
    // slot runs (a new effect stays waiting).
    ASSERT_TRUE(unit.selectEffect(1, kGain3Type));
    // A fixed seed gives the same noise in each run. Varied samples of both signs, compared as
    // bytes, would show even a rounding change that a block of ones could hide.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    for (uint32_t i = 0; i < 128; ++i) buffer.left()[i] = level(random), buffer.right()[i] = level(random);
    const std::vector<float> left(buffer.left(), buffer.left() + 128), right(buffer.right(), buffer.right() + 128);
    unit.process(buffer, MixerEffectTiming{});
    EXPECT_EQ(std::memcmp(buffer.left(), left.data(), sizeof(float) * 128), 0);
    EXPECT_EQ(std::memcmp(buffer.right(), right.data(), sizeof(float) * 128), 0);
    EXPECT_EQ(unit.slot(1).currentType(), -1);
    // The choice for slot 1 is still waiting, since the off unit ran no slot that could take it
    // over.
    EXPECT_FALSE(unit.isSettled());
}

TEST_F(FXUnitTest, SlotsRunInSeriesAndEachCrossfadesOnItsOwn)
{
    unit.setOn(true);
    int32_t types[] = {kGain2Type, kGain3Type, kHalfGainType};
    for (uint32_t s = 0; s < FXUnit::kSlots; ++s) ASSERT_TRUE(unit.selectEffect(s, types[s]));
    settle();
    for (float sample : dcBlock()) ASSERT_EQ(sample, 3.0f) << "2 x 3 x 0.5";

    // Slot 1 off inside a running unit: only its share fades.
    unit.slot(1).setEnabled(false);
    // Slot 1 receives 2 and fades from 6 to 2; the half gain after it scales both sides alike, so
    // the unit's output fades from 3 to 1 with the same curve. At frame 16 that is 0.5 + 3 x
    // 0.451, about 1.85.
    expectFade(dcBlock(), 3.0f, 1.0f, "slot 1 off");
}

TEST_F(FXUnitTest, TheGroupFormMixesByTheUnitsAmountAndTheSingleFormHoldsItAtOne)
{
    unit.setOn(true);
    ASSERT_TRUE(unit.selectEffect(0, kGain2Type));
    settle();
    unit.setMode(1);
    unit.setAllSlots(true); // the mixer's routing, after the mode change
    unit.setDryWet(0.25f);
    // This block's output is dropped, as fades from the changes just made may still run in it; the
    // next one is steady at 0.25 x 2 + 0.75 x 1 = 1.25.
    dcBlock();
    for (float sample : dcBlock()) ASSERT_EQ(sample, 1.25f) << "0.25 x processed + 0.75 x dry";
    EXPECT_EQ(unit.dryWet(), 0.25f);

    unit.setMode(0);
    EXPECT_EQ(unit.dryWet(), 0.25f) << "until the next block";
    dcBlock();
    EXPECT_EQ(unit.dryWet(), 1.0f);
    for (float sample : dcBlock()) ASSERT_EQ(sample, 2.0f);
    // The setter's 0.5 does not last: processing a block in the single form puts the amount back
    // to 1.
    unit.setDryWet(0.5f);
    for (float sample : dcBlock()) ASSERT_EQ(sample, 2.0f) << "the single form ignores the amount";
    EXPECT_EQ(unit.dryWet(), 1.0f);
}

TEST_F(FXUnitTest, ModesSetEverySlotsFormAndEnableSlotsOneAndTwoOnlyInTheSingleForm)
{
    ASSERT_TRUE(unit.selectEffect(1, kGain2Type));
    settle();
    // The serial of the effect just made for slot 1, used to pick its events out of the log. The
    // log is then cleared so that the events of settling are not counted.
    const int32_t fake = log->lastSerial();
    log->clear();
    // A mode other than 0 counts as the group form, so 7 reads back as 1. Slots are all enabled
    // before each change, which shows that setMode itself switches slots 1 and 2 off. No block is
    // processed: the change holds at once.
    for (int32_t mode : {1, 0, 7, 0}) {
        unit.setAllSlots(true);
        unit.setMode(mode);
        const int32_t m = mode == 0 ? 0 : 1;
        EXPECT_EQ(unit.mode(), m);
        EXPECT_TRUE(unit.slotEnabled(0)) << mode;
        EXPECT_EQ(unit.slotEnabled(1), m == 0) << mode;
        EXPECT_EQ(unit.slotEnabled(2), m == 0) << mode;
        for (uint32_t s = 0; s < FXUnit::kSlots; ++s) EXPECT_EQ(unit.slot(s).groupMode(), m == 1) << mode;
        // The effect heard of it, with the values of its new form.
        const std::vector<EffectEvent> events = log->of(fake);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().kind, EffectEvent::GroupMode);
        EXPECT_EQ(events.front().value, float(m));
        // The GroupMode event comes first, followed by 2 more in the group form or 8 more in the
        // single form.
        EXPECT_EQ(events.size(), m == 1 ? 3u : 9u);
        log->clear();
    }
}

TEST_F(FXUnitTest, SlotOperationsOutOfRangeAreIgnoredAndReadAsNothing)
{
    unit.setSlotKnob(1, 4, 0.75f);
    unit.setSlotButton(2, 0, 1);
    EXPECT_EQ(unit.slotKnob(1, 4), 0.75f);
    EXPECT_EQ(unit.slotKnob(0, 4), 0.0f) << "slots keep their own values";
    EXPECT_EQ(unit.slotButton(2, 0), 1);
    // Valid slots are 0 to 2 and valid knobs 0 to 4, so 3 and 5 are the first values past each
    // end.
    unit.setSlotKnob(3, 0, 0.5f);
    unit.setSlotKnob(0, 5, 0.5f);
    unit.setSlotButton(3, 0, 1);
    EXPECT_EQ(unit.slotKnob(3, 0), 0.0f);
    EXPECT_EQ(unit.slotKnob(0, 5), 0.0f);
    EXPECT_EQ(unit.slotButton(3, 0), 0);
    EXPECT_FALSE(unit.selectEffect(3, kGain2Type));
    EXPECT_EQ(unit.slotEffect(3), -1);
    EXPECT_FALSE(unit.slotEnabled(3));
    // The text starts filled, so an empty result proves that the call cleared it.
    Hcy::GP::String text = u"x";
    unit.slotValueText(3, 0, text);
    EXPECT_TRUE(text.empty());
    unit.slotKnobName(9, 0, text);
    EXPECT_TRUE(text.empty());

    unit.setAllSlots(false);
    EXPECT_FALSE(unit.allSlotsEnabled());
    unit.setAllSlots(true);
    EXPECT_TRUE(unit.allSlotsEnabled());
}

TEST_F(FXUnitTest, TheChoiceIsKeptWhenItsEffectCannotBeMadeAndTextsAndLfoResetsReachTheSlots)
{
    EXPECT_FALSE(unit.selectEffect(2, 7)) << "no such effect";
    EXPECT_EQ(unit.slotEffect(2), 7) << "the controls show the choice";
    EXPECT_EQ(unit.slot(2).currentType(), -1) << "the slot keeps its effect";

    ASSERT_TRUE(unit.selectEffect(0, kGain2Type));
    // This choice replaces the failed 7 in slot 2, so settle() can find nothing left waiting.
    ASSERT_TRUE(unit.selectEffect(2, kGain3Type));
    settle();
    unit.setSlotKnob(0, 3, 0.333f);
    Hcy::GP::String text;
    unit.slotValueText(0, 3, text);
    EXPECT_EQ(text, Hcy::GP::String(u"33"));
    unit.slotKnobName(2, 0, text);
    EXPECT_EQ(text, Hcy::GP::String(u"GAIN"));
    unit.slotButtonName(2, 4, text);
    EXPECT_EQ(text, Hcy::GP::String(u"ON"));

    // Events from making and settling the effects are dropped, leaving just those that resetLfo
    // causes.
    log->clear();
    unit.resetLfo();
    EXPECT_EQ(log->ofKind(EffectEvent::ResetLfo).size(), 2u) << "both effects; the empty one has nothing to restart";
}

} // namespace FXUnitTests
