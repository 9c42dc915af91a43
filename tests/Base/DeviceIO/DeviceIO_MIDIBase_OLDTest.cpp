// The table-based MIDI base: binding ranges, element names with deck and
// global prefixes, input scaled per descriptor kind (buttons, faders with
// dead zones, raw encoders, signed values, 14-bit pairs and their lone
// halves), output scaled back into note, control-change and pitch-bend
// messages.
#include "Base/DeviceIO/DeviceIO_MIDIBase_OLD.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "libs/ab/MidiEvent.h"
#include "tests/Base/Controls/AccessorFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace AccessorTest;

namespace {

using B = MidiBinding;

// Each row builds one binding and lists the limits its factory must derive. Seven data bits per
// message give 0 to 127 and a pitch bend's fourteen give 0 to 16383. A pair doubles the bits, and
// the signed form shifts the same range down by half, so 0 to 16383 becomes -8192 to 8191.
TEST(LegacyMidiBindings, Ranges)
{
    struct Case {
        const char* what;
        MidiBinding binding;
        int32_t minimum, maximum;
    } cases[] = {
        {"note", B::single(B::Note, 60, 0), 0, 127},
        {"signed cc", B::single(B::ControlChange, 7, 0, true), -64, 63},
        {"pitch bend", B::single(B::PitchBend, 0, 0), 0, 16383},
        {"signed pitch bend", B::single(B::PitchBend, 0, 0, true), -8192, 8191},
        {"cc pair", B::pair(B::ControlChange, 7, 39, 0), 0, 16383},
        {"signed note pair", B::pair(B::Note, 1, 2, 0, true), -8192, 8191},
        {"pitch-bend pair", B::pair(B::PitchBend, 0, 0, 0), 0, 268435455},
        {"signed pitch-bend pair", B::pair(B::PitchBend, 0, 0, 0, true), -134217728, 134217727},
        {"custom", B::custom(B::ControlChange, 1, 2, 0), 0, 1},
        {"none", MidiBinding(), 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.binding.minimum, c.minimum) << c.what;
        EXPECT_EQ(c.binding.maximum, c.maximum) << c.what;
        // The span is the distance between the limits, not the number of values: a note gives 127,
        // and the signed control change also gives 63 - (-64) = 127.
        EXPECT_EQ(c.binding.span, c.maximum - c.minimum) << c.what;
    }
    EXPECT_EQ(B::single(B::ControlChange, 0xFF, 0x8F).number1, 0x7F) << "masked to 7 bits";
    EXPECT_TRUE(B::single(B::PitchBend, 0, 0).order) << "one message: set for a pitch bend";
    // The id packs the kind from bit 16 up, the number from bit 8 and the channel in the low byte,
    // so note 60 on channel 2 is 65536 + 15360 + 2 = 80898.
    EXPECT_EQ(B::single(B::Note, 60, 2).messageId(false), 1 << 16 | 60 << 8 | 2);
    // The number 60 is dropped from the id, since both data bytes of a pitch bend carry its value
    // and none is left to name a number.
    EXPECT_EQ(B::single(B::PitchBend, 60, 2).messageId(false), 3 << 16 | 2);
    EXPECT_EQ(DeviceIO_MIDIBase_OLD::sysExPayloadLength(33), 12);
    EXPECT_EQ(DeviceIO_MIDIBase_OLD::sysExPayloadLength(64), 25);
    // The shortest length tried gives 0, not a negative payload.
    EXPECT_EQ(DeviceIO_MIDIBase_OLD::sysExPayloadLength(3), 0);
}

// A model with four decks of "Play" (note buttons), a global "Shift", a
// signed jog (raw encoder), a 14-bit volume pair 7/39, a dead-zone fader,
// and LEDs.
class LegacyModel : public DeviceIO_MIDIBase_OLD {
public:
    // Only fills in the descriptors; the elements come into being later, in attach(). Whatever is
    // not set here, such as the kind of Shift, keeps the descriptor's default.
    LegacyModel(ControlManager* c, bool plain = false) : DeviceIO_MIDIBase_OLD(c, u"Legacy Model"), m_plain(plain)
    {
        play.name = u"Play";
        play.kind = LegacyMidiControl::Button;
        play.instances = 4;
        // All four decks share note 60 and differ only in the channel, so instance 2, which is
        // deck C, answers to status 0x92.
        for (int32_t i = 0; i < 4; ++i) play.bindings[size_t(i)] = B::single(B::Note, 60, i);
        shift.name = u"Shift";
        shift.global = true;
        shift.bindings[0] = B::single(B::Note, 10, 0);
        jog.name = u"Jog";
        jog.kind = LegacyMidiControl::Encoder;
        jog.subKind = LegacyMidiControl::kRawEncoder;
        // These limits equal those of the signed control-change binding below, so the element's
        // range has room for each raw step from -64 to 63.
        jog.minimum = -64;
        jog.maximum = 63;
        jog.bindings[0] = B::single(B::ControlChange, 20, 0, true);
        volume.name = u"Volume";
        volume.kind = LegacyMidiControl::Fader;
        volume.bindings[0] = B::pair(B::ControlChange, 7, 39, 0);
        crossfader.name = u"Crossfader";
        crossfader.kind = LegacyMidiControl::Fader;
        crossfader.subKind = LegacyMidiControl::kDeadZones;
        crossfader.global = true;
        crossfader.bindings[0] = B::single(B::ControlChange, 8, 0);
        led.name = u"Play LED";
        led.kind = LegacyMidiControl::Output;
        led.bindings[0] = B::single(B::Note, 60, 0);
        ring.name = u"Ring";
        ring.kind = LegacyMidiControl::Output;
        // The last argument turns the halves round: number 9 carries the low seven bits and goes
        // out first, then 41 carries the high ones.
        ring.bindings[0] = B::pair(B::ControlChange, 9, 41, 1, false, true);
        bend.name = u"Bend LED";
        bend.kind = LegacyMidiControl::Output;
        // Both halves are the same message on channel 3, so only their order tells them apart.
        bend.bindings[0] = B::pair(B::PitchBend, 0, 0, 3);
    }
    bool attach(DeviceIOManager* m, bool keep, int32_t option) override
    {
        // The base class has to attach first; if it refuses, no element is registered.
        if (!DeviceIO_MIDIBase_OLD::attach(m, keep, option)) return false;
        for (LegacyMidiControl* d : {&play, &shift, &jog, &volume, &crossfader}) registerInputControls(*d, 0);
        for (LegacyMidiControl* d : {&led, &ring, &bend}) registerOutputControls(*d, 0);
        return true;
    }
    // The plain variant empties only the deck prefix, dot included. Global names do not pass
    // through here and keep theirs.
    Hcy::GP::String deckPrefix(int32_t instance, bool withDot) const override
    {
        return m_plain ? Hcy::GP::String() : DeviceIO_MIDIBase_OLD::deckPrefix(instance, withDot);
    }
    // Decides how a note output says zero: note on with velocity 0 when true, note off when false.
    bool sendsNoteOnForZero() const override { return noteOnForZero; }

    LegacyMidiControl play, shift, jog, volume, crossfader, led, ring, bend;
    bool noteOnForZero = true;

private:
    bool m_plain;
};

struct LegacyRig : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    // Not owned: the factory hands the model to the manager as a unique_ptr, and this only points
    // at it.
    LegacyModel* model = nullptr;
    std::vector<std::array<uint8_t, 3>> sent;
    LegacyRig()
    {
        for (int32_t id : {kFader, kBend, kWide, kTrigger}) t.manager.addToCategory(u"Test", id);
        manager.registerFactory(u"Legacy Model", [](ControlManager* c) { return std::make_unique<LegacyModel>(c); });
        manager.registerFactory(u"Plain Model", [](ControlManager* c) { return std::make_unique<LegacyModel>(c, true); });
        DeviceIOManager::Outputs outputs;
        // Stands in for the MIDI port: it keeps the three message bytes in the order of sending
        // and reports success.
        outputs.midi = [this](const Hcy::AB::MidiEvent& e) {
            sent.push_back({e.message[0], e.message[1], e.message[2]});
            return true;
        };
        manager.setOutputs(outputs);
        manager.rescanPorts();
        model = static_cast<LegacyModel*>(manager.findOrCreateDevice(u"Legacy Model"));
        manager.setInputActive(true);
        model->setDeckAssignment(DeviceIOBase::DeckA);
        model->selectOutPort(manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::Out).portId);
    }
    // Feeds one message straight to the model and returns whether the model took it, which can be
    // true even when no control value changes.
    bool in(uint8_t status, uint8_t data1, uint8_t data2)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Midi;
        m.status = status;
        m.data1 = data1;
        m.data2 = data2;
        return model->handleInput(DeviceIOPort{}, m);
    }
    // Ties a control to a named input element so that a test can read the scaled result from the
    // table. Returns null if the binding is refused, hence the assertions at the calls.
    ControlAccessor* bind(int32_t id, const char16_t* name)
    {
        ControlAccessor* a = model->bridge().addAccessor(DeviceIOControl::Input, id);
        return model->bridge().bindAccessor(a, model->findElement(DeviceIOControl::Input, name)) ? a : nullptr;
    }
};

TEST_F(LegacyRig, ElementsAreNamedWithDeckAndGlobalPrefixes)
{
    ASSERT_NE(model, nullptr);
    for (const char16_t* name : {u"DeckA.Play", u"DeckB.Play", u"DeckC.Play", u"DeckD.Play", u"Global.Shift",
                                 u"DeckA.Jog", u"DeckA.Volume", u"Global.Crossfader"})
        EXPECT_NE(model->findElement(DeviceIOControl::Input, name), nullptr) << Hcy::GP::toUtf8(name);
    EXPECT_EQ(model->play.controls[2], model->findElement(DeviceIOControl::Input, u"DeckC.Play"));
    EXPECT_NE(model->findElement(DeviceIOControl::Output, u"DeckA.Play LED"), nullptr);
    EXPECT_EQ(model->deckPrefix(4, true), u"");
    EXPECT_EQ(model->globalPrefix(false), u"Global");
    auto* plain = static_cast<LegacyModel*>(manager.findOrCreateDevice(u"Plain Model"));
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain->findElement(DeviceIOControl::Input, u"Play"), nullptr) << "one deck per device: plain names";
    EXPECT_NE(plain->findElement(DeviceIOControl::Input, u"Global.Shift"), nullptr);
}

TEST_F(LegacyRig, InputIsScaledPerKind)
{
    ASSERT_NE(bind(kBend, u"DeckA.Play"), nullptr);
    ASSERT_NE(bind(kFader, u"DeckA.Volume"), nullptr);
    ASSERT_NE(bind(kWide, u"Global.Crossfader"), nullptr);
    DeviceIOControl* play = model->findElement(DeviceIOControl::Input, u"DeckA.Play");
    // Button 0..1 on a note: velocity 64 -> 1, 63 -> 0, note off -> 0.
    struct ButtonCase {
        uint8_t status, velocity;
        int32_t value;
    } buttons[] = {{0x90, 64, 1}, {0x90, 63, 0}, {0x90, 127, 1}, {0x80, 100, 0}};
    for (const ButtonCase& c : buttons) {
        EXPECT_TRUE(in(c.status, 60, c.velocity));
        // The element's 0..1 on a -1..1 control.
        EXPECT_FLOAT_EQ(t.value(kBend).payload.f, c.value ? 1.0f : -1.0f) << int(c.velocity);
    }
    // Has to be checked before the volume and crossfader messages below, which touch other
    // elements.
    EXPECT_EQ(model->lastTouchedControl(0), play);

    // The 14-bit pair: the first half is consumed, the second completes it;
    // a second half after another message is raw 0.
    EXPECT_TRUE(in(0xB0, 7, 0x10));
    EXPECT_TRUE(in(0xB0, 39, 0x05));
    // The halves join as 16 * 128 + 5 = 2053, about 0.1253 of 16383. One 14-bit step is about
    // 0.00006, so the tolerance allows an error of one step but not of two.
    EXPECT_NEAR(t.value(kFader).payload.f, float(0x10 << 7 | 0x05) / 16383.0f, 1e-4);
    EXPECT_FALSE(in(0x90, 1, 1)) << "no binding, but the previous message now";
    // The lone half is still accepted, but its 127 is discarded and the fader falls to 0.
    EXPECT_TRUE(in(0xB0, 39, 0x7F));
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);

    // Dead zones over 0..127 into 0..1 (on a 0..100 control): 5 snaps to
    // the minimum, 123 to the maximum, 0 is ignored, 64 between.
    struct FaderCase {
        uint8_t raw;
        int32_t wide;
    } faders[] = {{123, 100}, {5, 0}, {64, 50}, {0, 50}, {127, 100}};
    // The order of the rows matters: the raw 0 is accepted but changes nothing, so its expected 50
    // is what the row for 64 left behind.
    for (const FaderCase& c : faders) {
        EXPECT_TRUE(in(0xB0, 8, c.raw));
        EXPECT_EQ(t.value(kWide).payload.i, c.wide) << int(c.raw);
    }
    EXPECT_FALSE(in(0xB5, 99, 1)) << "unknown id";
    EXPECT_FALSE(in(0x90, 60 + 1, 1));
}

// The signed raw encoder delivers its two's-complement value unscaled.
class JogRecorder : public LegacyModel {
public:
    using LegacyModel::LegacyModel;
    // Notes the decoded value on its way through. Entries are told apart by the address of their
    // descriptor, so only the jog's are kept, and the call goes on to the base so that handling
    // stays the same.
    bool filterLegacyInput(const InputEntry& entry, bool matched, int32_t raw, const Message& message) override
    {
        if (entry.descriptor == &jog) {
            raws.push_back(raw);
            matches.push_back(matched);
        }
        return LegacyModel::filterLegacyInput(entry, matched, raw, message);
    }
    std::vector<int32_t> raws;
    std::vector<bool> matches;
};

TEST(LegacyMidiInput, SignedRawValues)
{
    Table t;
    DeviceIOManager manager{&t.manager};
    manager.registerFactory(u"Jog", [](ControlManager* c) { return std::make_unique<JogRecorder>(c); });
    auto* jog = static_cast<JogRecorder*>(manager.findOrCreateDevice(u"Jog"));
    ASSERT_NE(jog, nullptr);
    // Values from 0x40 up have the sign bit of a seven-bit number set and stand for themselves
    // minus 128: 0x41 is 65 - 128 = -63 and 0x7F is -1.
    for (uint8_t v : {0x41, 0x3F, 0x7F, 0x40, 0x00}) {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Midi;
        m.status = 0xB0;
        m.data1 = 20;
        m.data2 = v;
        EXPECT_TRUE(jog->handleInput(DeviceIOPort{}, m));
    }
    EXPECT_EQ(jog->raws, (std::vector<int32_t>{-63, 63, -1, -64, 0}));
    // Without a manager (no engine) nothing is decoded.
    JogRecorder alone(nullptr);
    DeviceIOMessage m;
    m.kind = DeviceIOPort::Midi;
    m.status = 0xB0;
    m.data1 = 20;
    // The same status and number were accepted above, so the refusal comes from the model's state
    // and not from the message.
    EXPECT_FALSE(alone.handleInput(DeviceIOPort{}, m));
}

TEST_F(LegacyRig, OutputIsScaledIntoMessages)
{
    DeviceIOControl* led = model->findElement(DeviceIOControl::Output, u"DeckA.Play LED");
    DeviceIOControl* ring = model->findElement(DeviceIOControl::Output, u"DeckA.Ring");
    DeviceIOControl* bend = model->findElement(DeviceIOControl::Output, u"DeckA.Bend LED");
    ASSERT_TRUE(led && ring && bend);
    model->sendOutput(*led, ControlValue::fromFloat(1.0f));
    model->sendOutput(*led, ControlValue::fromFloat(0.0f));
    // From here on zero must leave as a note off, so the same 0.0 gives 0x80 where the send before
    // gave 0x90.
    model->noteOnForZero = false;
    model->sendOutput(*led, ControlValue::fromFloat(0.0f));
    // Half of 127 is 63.5, and the fraction is cut off: 63 is sent.
    model->sendOutput(*led, ControlValue::fromFloat(0.5f));
    // Values above the range are held at its top, so 9.0 sends 127 just as 1.0 does.
    model->sendOutput(*led, ControlValue::fromFloat(9.0f));
    model->sendOutput(*ring, ControlValue::fromFloat(1.0f));
    model->sendOutput(*bend, ControlValue::fromFloat(1.0f));
    // An input element is not an output of the model.
    model->sendOutput(*model->findElement(DeviceIOControl::Input, u"DeckA.Play"), ControlValue::fromFloat(1.0f));
    EXPECT_EQ(sent, (std::vector<std::array<uint8_t, 3>>{
                        {0x90, 60, 127},
                        {0x90, 60, 0},
                        {0x80, 60, 0},
                        {0x90, 60, 63},
                        {0x90, 60, 127},
                        {0xB1, 9, 0x7F},  // low first
                        {0xB1, 41, 0x7F},
                        {0xE3, 0x7F, 0x7F}, // 28 bits, low 14 first
                        {0xE3, 0x7F, 0x7F},
                    }));
    // Empties the record so that the last comparison sees only what sendTableValue() sends.
    sent.clear();
    // The integer goes out unscaled: 0x805 is 16 * 128 + 5, so number 9 gets the low 0x05 and 41
    // the high 0x10.
    EXPECT_TRUE(model->sendTableValue(model->ring, 0, 0x805));
    // The index 4 is refused before anything goes out, as the two messages expected below are both
    // from the call above.
    EXPECT_FALSE(model->sendTableValue(model->ring, 4, 1));
    EXPECT_EQ(sent, (std::vector<std::array<uint8_t, 3>>{{0xB1, 9, 0x05}, {0xB1, 41, 0x10}}));
}

} // namespace
