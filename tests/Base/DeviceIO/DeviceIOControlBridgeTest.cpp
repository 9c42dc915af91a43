// The device accessor bridge: input, bindings, time, output, its "DCBM"
// chunk and the import of old key/value mappings.
#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include "Base/Controls/ControlAccessorManager.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace AccessorTest;
using namespace ChunkTest;
using DeviceTest::TestDevice;

namespace BridgeTest {

constexpr int32_t kIn = DeviceIOControl::Input;
constexpr int32_t kOut = DeviceIOControl::Output;
constexpr int32_t kButton = DeviceIOControl::SupportsButton;
constexpr int32_t kFaderBit = DeviceIOControl::SupportsFaderOrKnob;
constexpr int32_t kEncoderBit = DeviceIOControl::SupportsEncoder;
constexpr int32_t kJog = DeviceIOControl::SupportsJogSpeed;

struct Rig : ::testing::Test {
    Table t;
    TestDevice device{&t.manager};
    DeviceIOControlBridge& bridge = device.bridge();
    Rig()
    {
        for (int32_t id : {kFader, kLevel, kSwitch, kTrigger, kLamp, kList})
            t.manager.addToCategory(u"Test", id);
        device.setDeckAssignment(DeviceIOBase::DeckA);
    }
};

// The element's raw value reaches the accessor within its range.
TEST_F(Rig, InputReachesTheBoundAccessors)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    ControlAccessor* b = bridge.addAccessor(kIn, kFader);
    b->setAssignment(1);
    ASSERT_TRUE(bridge.bindAccessor(a, knob));
    ASSERT_TRUE(bridge.bindAccessor(b, knob));
    EXPECT_TRUE(device.isMappingModified());
    EXPECT_TRUE(device.dispatchInput(knob, I(127)));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 1.0f);
    EXPECT_FLOAT_EQ(t.value(kFader, 1).payload.f, 1.0f);
    device.setInputBlocked(true);
    EXPECT_FALSE(device.dispatchInput(knob, I(0)));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 1.0f);
}

// The controller-input gate the application closes while a deck is being
// reloaded: values arriving meanwhile are dropped, not applied late.
TEST_F(Rig, InputIsNotAppliedWhileTheControllerInputGateIsClosed)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    ASSERT_TRUE(bridge.bindAccessor(a, knob));
    struct Reopen {
        ~Reopen() { setControllerInputOpen(true); }
    } reopen;
    setControllerInputOpen(false);
    EXPECT_FALSE(device.dispatchInput(knob, I(127)));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f);
    setControllerInputOpen(true);
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f) << "nothing was kept for later";
    EXPECT_TRUE(device.dispatchInput(knob, I(127)));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 1.0f);
}

// Not handled: an element without accessors, an output element given as
// input, and any input while the mapping editor holds the whole lock.
TEST_F(Rig, InputThatIsNotHandled)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    DeviceIOControl* lamp = device.element(kOut, u"Lamp", kButton);
    DeviceIOControl* idle = device.element(kIn, u"Idle", kButton);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    ControlAccessor* led = bridge.addAccessor(kOut, kLamp);
    bridge.bindAccessor(a, knob);
    bridge.bindAccessor(led, lamp);
    EXPECT_FALSE(bridge.handleInput(idle, I(1)));
    EXPECT_FALSE(bridge.handleInput(lamp, I(1)));
    EXPECT_FALSE(bridge.handleInput(nullptr, I(1)));

    std::atomic<int> phase{0};
    std::thread editor([&] {
        bridge.lock().lockBoth();
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        bridge.lock().unlockBoth();
    });
    while (phase != 1) std::this_thread::yield();
    EXPECT_FALSE(bridge.handleInput(knob, I(127)));
    phase = 2;
    editor.join();
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f);
    EXPECT_TRUE(bridge.handleInput(knob, I(127)));
}

// The input path allocates nothing and never waits.
TEST_F(Rig, InputIsRealTimeSafe)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    for (int i = 0; i < 4; ++i) bridge.bindAccessor(bridge.addAccessor(kIn, kFader), knob);
    TestSupport::AllocationCounter audio;
    for (int v = 0; v < 128; ++v) bridge.handleInput(knob, I(v));
    bridge.processScratch();
    EXPECT_TRUE(audio.realTimeSafe());
}

// An accessor takes the type its element supports. Leaving Encoder, Fader
// is tried before Button; a jog-speed element always gives Speed.
TEST(BridgeTypeWalk, TypesForElements)
{
    const struct {
        int32_t type, supported, expected;
    } cases[] = {
        {AccessorEncoder, kButton | kFaderBit, AccessorFader},
        {AccessorEncoder, kButton, AccessorButton},
        {AccessorEncoder, kEncoderBit | kButton, AccessorEncoder},
        {AccessorButton, kFaderBit | kEncoderBit, AccessorFader},
        {AccessorButton, kEncoderBit, AccessorEncoder},
        {AccessorFader, kButton | kEncoderBit, AccessorEncoder},
        {AccessorFader, kButton, AccessorButton},
        {AccessorSpeed, kButton | kFaderBit, AccessorButton},
        {AccessorSpeed, kFaderBit, AccessorFader},
        {AccessorButton, kJog | kButton, AccessorSpeed},
        {AccessorLED, kButton, AccessorLED},
        {AccessorFader, 0, AccessorFader},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceIOControlBridge::typeForElement(c.type, c.supported), c.expected)
            << c.type << " on " << c.supported;
}

TEST_F(Rig, BindingTakesTheElementsType)
{
    DeviceIOControl* buttonFader = device.element(kIn, u"Pad", kButton | kFaderBit);
    DeviceIOControl* jog = device.element(kIn, u"Jog", kJog | kEncoderBit);
    ControlAccessor* enc = bridge.addAccessor(kIn, kFader);
    ASSERT_TRUE(enc->setType(AccessorEncoder, true));
    ASSERT_TRUE(enc->trySetInteractionMode(InteractionRelative));
    EXPECT_TRUE(bridge.bindAccessor(enc, buttonFader));
    EXPECT_EQ(enc->type(), int32_t(AccessorFader));
    ControlAccessor* any = bridge.addAccessor(kIn, kFader);
    EXPECT_TRUE(bridge.bindAccessor(any, jog));
    EXPECT_EQ(any->type(), int32_t(AccessorSpeed));
    EXPECT_EQ(any->mode(), int32_t(InteractionDirect));
}

// Binding twice leaves one binding (both calls succeed); another element
// moves it; null unbinds. Element counts follow.
TEST_F(Rig, BindTwiceMoveAndUnbind)
{
    DeviceIOControl* one = device.element(kIn, u"One", kButton);
    DeviceIOControl* two = device.element(kIn, u"Two", kButton);
    ControlAccessor* a = bridge.addAccessor(kIn, kSwitch);
    EXPECT_TRUE(bridge.bindAccessor(a, one));
    EXPECT_TRUE(bridge.bindAccessor(a, one));
    EXPECT_EQ(one->accessorCount, 1);
    EXPECT_EQ(bridge.bindingCount(), 1u);
    EXPECT_TRUE(bridge.bindAccessor(a, two));
    EXPECT_EQ(one->accessorCount, 0);
    EXPECT_EQ(two->accessorCount, 1);
    EXPECT_EQ(bridge.findElement(a), two);
    EXPECT_TRUE(bridge.setElementValueMode(two, 0));
    EXPECT_EQ(two->valueMode, 0);
    EXPECT_FALSE(bridge.setElementValueMode(one, 0));
    EXPECT_TRUE(bridge.bindAccessor(a, nullptr));
    EXPECT_EQ(two->accessorCount, 0);
    EXPECT_FALSE(bridge.unbindAccessor(a));
    EXPECT_TRUE(bridge.bindAccessor(a, one));
    EXPECT_TRUE(bridge.removeAccessor(a));
    EXPECT_EQ(one->accessorCount, 0);
    EXPECT_EQ(bridge.bindingCount(), 0u);
    EXPECT_EQ(bridge.accessorCount(), 0u);
    ControlAccessor stranger(0, t.control(kSwitch), 5);
    EXPECT_FALSE(bridge.removeAccessor(&stranger));
}

// A trigger's LED is high at the output step after it fires and low again
// five GUI ticks later.
TEST_F(Rig, FlashedTriggerTurnsOffAfterFiveTicks)
{
    DeviceIOControl* lamp = device.element(kOut, u"Lamp", kButton);
    ControlAccessor* led = bridge.addAccessor(kOut, kTrigger);
    ASSERT_TRUE(bridge.bindAccessor(led, lamp));
    ASSERT_EQ(led->mode(), int32_t(InteractionOutput));
    led->setOutputLow(3);
    led->setOutputHigh(100);
    t.set(kTrigger, I(1));
    std::vector<ControlInterface*> sent;
    bridge.updateOutputs(false, sent);
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].value.toDouble(), 100.0);
    EXPECT_EQ(sent, (std::vector<ControlInterface*>{t.control(kTrigger)}));
    t.control(kTrigger)->clearChangeBits(ControlChange::Output);
    for (int tick = 1; tick <= 5; ++tick) {
        bridge.processCountdowns();
        EXPECT_EQ(device.sent.size(), tick < 5 ? 1u : 2u) << tick;
    }
    EXPECT_EQ(device.sent[1].value, I(3));
    EXPECT_EQ(device.sent[1].element, lamp);
    bridge.processCountdowns();
    EXPECT_EQ(device.sent.size(), 2u);
}

// A held Relative input on a control with the release flag goes back to
// its default when the element goes quiet.
TEST_F(Rig, CountdownReleasesAQuietInput)
{
    t.control(kFader)->setReleaseFlag(true);
    DeviceIOControl* wheel = device.element(kIn, u"Wheel", kEncoderBit);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    bridge.bindAccessor(a, wheel);
    ASSERT_EQ(a->type(), int32_t(AccessorEncoder));
    ASSERT_TRUE(a->trySetInteractionMode(InteractionDirect));
    t.set(kFader, F(0.3f));
    bridge.handleInput(wheel, I(1));
    EXPECT_EQ(a->countdown(), 2);
    bridge.processCountdowns();
    EXPECT_NE(t.value(kFader).payload.f, 0.0f);
    bridge.processCountdowns();
    EXPECT_EQ(t.value(kFader).payload.f, 0.0f);
}

// Outputs are sent when their value changed, when the focus moved (for
// those on the device target) and when a condition's source changed.
TEST_F(Rig, OutputsFollowChangesFocusAndConditionSources)
{
    DeviceIOControl* l1 = device.element(kOut, u"L1", kButton);
    DeviceIOControl* l2 = device.element(kOut, u"L2", kButton);
    DeviceIOControl* l3 = device.element(kOut, u"L3", kButton);
    ControlAccessor* plain = bridge.addAccessor(kOut, kLamp);
    ControlAccessor* focus = bridge.addAccessor(kOut, kLamp);
    ControlAccessor* cond = bridge.addAccessor(kOut, kLamp);
    focus->setAssignment(-1);
    cond->setAssignment(2);
    cond->setCondition(0, {kSwitch, 1, 0, 0, 0});
    bridge.bindAccessor(plain, l1);
    bridge.bindAccessor(focus, l2);
    bridge.bindAccessor(cond, l3);
    std::vector<ControlInterface*> sent;
    bridge.updateOutputs(false, sent); // new controls start changed
    EXPECT_EQ(device.sent.size(), 3u);
    // The manager clears the output bits of what was sent.
    t.control(kLamp)->clearChangeBits(ControlChange::Output);
    device.sent.clear();
    bridge.updateOutputs(false, sent);
    EXPECT_TRUE(device.sent.empty());
    setFocusedDeckSource([] { return int32_t(3); });
    bridge.updateOutputs(false, sent);
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].element, l2);
    EXPECT_EQ(bridge.lastFocusDeck(), 3);
    setFocusedDeckSource(nullptr);
    device.sent.clear();
    bridge.updateOutputs(false, sent); // back to deck 0: a change again
    EXPECT_EQ(device.sent.size(), 1u);
    device.sent.clear();
    t.set(kLamp, I(1), 0);
    bridge.updateOutputs(false, sent);
    ASSERT_EQ(device.sent.size(), 2u); // plain on channel 0, focus on deck 0
    t.control(kLamp)->clearChangeBits(ControlChange::Output);
    device.sent.clear();
    const std::vector<DeviceIOControlBridge::ConditionSource> changed{{kSwitch, 1}};
    bridge.updateOutputs(false, sent, &changed);
    ASSERT_EQ(device.sent.size(), 1u);
    EXPECT_EQ(device.sent[0].element, l3);
    device.sent.clear();
    bridge.updateOutputs(true, sent);
    EXPECT_EQ(device.sent.size(), 3u);
}

// ---- the "DCBM" chunk -------------------------------------------------------------------------

Bytes save(DeviceIOControlBridge& b)
{
    Writer w;
    EXPECT_TRUE(b.writeChunk(w.stream));
    return w.bytes();
}

// Bindings to storable elements survive a save and a load; one to an
// element the device no longer has is dropped with result 1.
TEST_F(Rig, MappingRoundTripAndMissingElements)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    DeviceIOControl* lamp = device.element(kOut, u"Lamp", kButton);
    DeviceIOControl* temp = device.element(kIn, u"Temp", kButton, false);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    ControlAccessor* unbound = bridge.addAccessor(kIn, kLevel);
    ControlAccessor* led = bridge.addAccessor(kOut, kLamp);
    ControlAccessor* notSaved = bridge.addAccessor(kIn, kSwitch);
    bridge.bindAccessor(a, knob);
    bridge.bindAccessor(led, lamp);
    bridge.bindAccessor(notSaved, temp);
    EXPECT_FALSE(bridge.isStorable(notSaved));
    EXPECT_TRUE(bridge.isStorable(unbound));
    const Bytes bytes = save(bridge);

    TestDevice same(&t.manager);
    same.element(kIn, u"Knob", kFaderBit);
    same.element(kOut, u"Lamp", kButton);
    Reader r(bytes);
    EXPECT_EQ(same.bridge().readChunk(r.stream), 0);
    EXPECT_EQ(r.stream.position(), int64_t(bytes.size()));
    EXPECT_EQ(same.bridge().accessorCount(), 3u); // the one on a temporary element is not kept
    EXPECT_EQ(same.bridge().bindingCount(), 2u);
    EXPECT_EQ(same.bridge().findElement(same.bridge().accessors()[0])->name, u"Knob");
    EXPECT_EQ(same.bridge().findElement(same.bridge().accessors()[1]), nullptr);
    EXPECT_EQ(same.bridge().findElement(same.bridge().accessors()[2])->name, u"Lamp");

    TestDevice fewer(&t.manager);
    fewer.element(kIn, u"Knob", kFaderBit);
    Reader r2(bytes);
    EXPECT_EQ(fewer.bridge().readChunk(r2.stream), 1);
    EXPECT_EQ(fewer.bridge().bindingCount(), 1u);
    EXPECT_EQ(fewer.bridge().accessorCount(), 3u);
}

// A binding chunk with count 0 reads as 0 after a good accessor chunk; a
// wrong id is 2; a skipped accessor record does not shift the bindings of
// the records after it onto other accessors.
TEST_F(Rig, BindingChunkEdges)
{
    Golden empty;
    empty.id("CMAS").i32(0).i32(0).close(0);
    const size_t at = empty.bytes.size();
    empty.id("DCBM").i32(0).i32(0).close(at);
    Reader r(empty.bytes);
    EXPECT_EQ(bridge.readChunk(r.stream), 0);

    Golden wrong;
    wrong.id("CMAS").i32(0).i32(0).close(0);
    const size_t w = wrong.bytes.size();
    wrong.id("XXXX").i32(0).close(w);
    Reader r2(wrong.bytes);
    EXPECT_EQ(bridge.readChunk(r2.stream), 2);

    // Records: kFader, an unlisted control (skipped), kLevel bound to "B".
    ControlAccessor sample(0, t.control(kFader), 1);
    Writer entry;
    sample.writeChunk(entry.stream);
    const Bytes e = entry.bytes();
    Golden g;
    g.id("CMAS").i32(0).i32(3);
    for (int32_t id : {kFader, kRing, kLevel}) {
        const size_t rec = g.bytes.size();
        g.id("CMAI").i32(0).i32(id).i32(0).i32(id);
        g.bytes.insert(g.bytes.end(), e.begin(), e.end());
        g.close(rec);
    }
    g.close(0);
    const size_t d = g.bytes.size();
    g.id("DCBM").i32(0).i32(1);
    const size_t entryAt = g.bytes.size();
    g.id("DCBM").i32(0).i32(2).text(u"B").close(entryAt);
    g.close(d);
    TestDevice other(&t.manager);
    other.element(kIn, u"B", kButton | kFaderBit);
    Reader r3(g.bytes);
    EXPECT_EQ(other.bridge().readChunk(r3.stream), 1); // the skipped record
    ASSERT_EQ(other.bridge().accessorCount(), 2u);
    const ControlAccessorBase* level = other.bridge().accessors()[1];
    EXPECT_EQ(level->control(), t.control(kLevel));
    ASSERT_NE(other.bridge().findElement(level), nullptr);
    EXPECT_EQ(other.bridge().findElement(other.bridge().accessors()[0]), nullptr);
}

// A binding entry whose name count overruns the entry is dropped (1), and
// the stream still ends at the chunk's end.
TEST_F(Rig, BindingEntriesAreBoundedByTheirChunk)
{
    Golden g;
    g.id("CMAS").i32(0).i32(0).close(0);
    const size_t d = g.bytes.size();
    g.id("DCBM").i32(0).i32(2);
    const size_t e = g.bytes.size();
    g.id("DCBM").i32(0).i32(0).i32(1000000).close(e);
    g.close(d);
    Reader r(g.bytes);
    EXPECT_EQ(bridge.readChunk(r.stream), 1);
    EXPECT_EQ(r.stream.position(), int64_t(g.bytes.size()));
}

// ---- old key/value mappings -----------------------------------------------------------------

LegacyFields fields(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs)
{
    LegacyFields f;
    for (const auto& [k, v] : pairs) f[k] = v;
    return f;
}

// MIDI entries name generic MIDI elements by channel (+1) and message.
TEST_F(Rig, MidiImportNamesElements)
{
    TestDevice midi(&t.manager, true);
    const std::vector<LegacyFields> entries{
        fields({{u"ID", u"100"}, {u"TYPE", u"4"}, {u"CONTROLLER", u"7"}, {u"MODE", u"1"}}),
        fields({{u"ID", u"102"}, {u"TYPE", u"3"}, {u"CONTROLLER", u"317"}, {u"MIDICHANNEL", u"1"}}),
        fields({{u"ID", u"100"}, {u"TYPE", u"4"}, {u"CONTROLLER", u"512"}, {u"MIDICHANNEL", u"20"},
                {u"MODE", u"3"}}),
        fields({{u"ID", u"110"}, {u"TYPE", u"128"}, {u"CONTROLLER", u"300"}, {u"MIDICHANNEL", u"-4"}}),
        fields({{u"ID", u"102"}, {u"TYPE", u"1"}}), // no controller: no element
        fields({{u"TYPE", u"1"}, {u"CONTROLLER", u"1"}}), // no ID: skipped
    };
    EXPECT_FALSE(midi.bridge().importKeyValueMapping(entries, 1));
    EXPECT_EQ(midi.bridge().accessorCount(), 5u);
    const DeviceIOControl* cc = midi.findElement(kIn, u"Ch01.CC.007");
    const DeviceIOControl* note = midi.findElement(kIn, u"Ch02.Note.C#4");
    const DeviceIOControl* bend = midi.findElement(kIn, u"Ch16.PitchBend");
    const DeviceIOControl* led = midi.findElement(kOut, u"Ch01.Note.G#2");
    ASSERT_TRUE(cc && note && bend && led);
    EXPECT_EQ(cc->valueMode, 1);
    EXPECT_EQ(bend->valueMode, 0);
    EXPECT_EQ(led->accessorCount, 1);
    EXPECT_EQ(midi.elementCount(), 4u);
    EXPECT_EQ(midi.bridge().findElement(midi.bridge().accessors()[4]), nullptr);
}

// Keyboard entries name "CODE" or "MODIFIER+CODE" and start as buttons.
TEST_F(Rig, KeyboardImportNamesElements)
{
    TestDevice keys(&t.manager, true);
    const std::vector<LegacyFields> entries{
        fields({{u"ID", u"102"}, {u"TYPE", u"3"}, {u"CODE", u"A"}, {u"MODIFIER", u"SHIFT"}}),
        fields({{u"ID", u"102"}, {u"TYPE", u"1"}, {u"CODE", u"B"}, {u"MODIFIER", u"NONE"}}),
        fields({{u"ID", u"102"}, {u"TYPE", u"1"}, {u"CODE", u"NONE"}, {u"MODIFIER", u"CTRL"}}),
    };
    EXPECT_FALSE(keys.bridge().importKeyValueMapping(entries, 0));
    const DeviceIOControl* shifted = keys.findElement(kIn, u"SHIFT+A");
    const DeviceIOControl* plain = keys.findElement(kIn, u"B");
    ASSERT_TRUE(shifted && plain);
    EXPECT_EQ(shifted->valueMode, 1);
    EXPECT_EQ(keys.elementCount(), 2u);
    EXPECT_EQ(keys.bridge().accessors()[0]->type(), int32_t(AccessorButton));
    EXPECT_EQ(keys.bridge().accessors()[0]->mode(), int32_t(InteractionToggle));
}

// A missing control, or an element a device cannot make, fails the import
// (true); the entries after it are still imported.
TEST_F(Rig, ImportFailuresDoNotStopTheRest)
{
    TestDevice fixed(&t.manager, false);
    fixed.element(kIn, u"Ch01.CC.001", kFaderBit);
    const std::vector<LegacyFields> entries{
        fields({{u"ID", u"2999"}, {u"TYPE", u"4"}, {u"CONTROLLER", u"1"}}),
        fields({{u"ID", u"100"}, {u"TYPE", u"4"}, {u"CONTROLLER", u"2"}}),
        fields({{u"ID", u"100"}, {u"TYPE", u"4"}, {u"CONTROLLER", u"1"}}),
    };
    EXPECT_TRUE(fixed.bridge().importKeyValueMapping(entries, 1));
    EXPECT_EQ(fixed.bridge().accessorCount(), 2u);
    EXPECT_EQ(fixed.findElement(kIn, u"Ch01.CC.001")->accessorCount, 1);
}

TEST_F(Rig, RemapDecksAndClear)
{
    DeviceIOControl* knob = device.element(kIn, u"Knob", kFaderBit);
    ControlAccessor* a = bridge.addAccessor(kIn, kFader);
    bridge.bindAccessor(a, knob);
    bridge.remapDecks(0, 3);
    EXPECT_EQ(a->assignment(), 3);
    device.clearMappingModified();
    bridge.clear();
    EXPECT_TRUE(device.isMappingModified());
    EXPECT_EQ(knob->accessorCount, 0);
    EXPECT_EQ(bridge.accessorCount(), 0u);
    EXPECT_EQ(bridge.bindingCount(), 0u);
}

} // namespace BridgeTest
