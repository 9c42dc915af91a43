// MIDI message descriptors (decode and encode of every kind, tables of byte
// cases) and the descriptor-record device base: elements built from
// records, input decoded into the mapping, output scaled and sent only when
// it changed, through the manager's MIDI output.
#include "Base/DeviceIO/DeviceIO_MIDIBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "libs/ab/MidiEvent.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace AccessorTest;

namespace {

using Bytes3 = std::array<uint8_t, 3>;

MidiInputMessage msg(uint8_t status, uint8_t data1, uint8_t data2) { return MidiInputMessage::make(status, data1, data2); }

// One decode: descriptor, previous message, message, expected value (or
// none).
TEST(MidiDescriptorDecode, ByteCases)
{
    // Channels are zero-based and sit in the low four bits of the status byte, so the cc
    // descriptor on channel 2 answers to 0xB2 and the bend on channel 1 to 0xE1.
    const auto note = createMidiMessageNote(0, 60);
    const auto signedNote = createMidiMessageNote(0, 60, true);
    const auto cc = createMidiMessageCC(2, 7);
    const auto signedCc = createMidiMessageCC(2, 7, true);
    const auto bend = createMidiMessagePitchbend(1);
    const auto signedBend = createMidiMessagePitchbend(1, true);
    // value is compared only when decodes is true; the zeros in the refused cases are filler.
    struct Case {
        const char* what;
        const MIDIMessageDecriptorBase* descriptor;
        MidiInputMessage message;
        bool decodes;
        int32_t value;
    };
    // Signed descriptors read the raw bits as two's complement in their own width. For 7 bits 0x41
    // is 65 - 128 = -63, for 14 bits 0x3FFF is 16383 - 16384 = -1. A bend carries its low seven
    // bits in data 1 and the high seven in data 2, so 0x00, 0x40 is 0x40 << 7 = 8192. A note off
    // gives the range's minimum whatever its release velocity, here 64.
    const Case cases[] = {
        {"note off gives the minimum", note.get(), msg(0x80, 60, 64), true, 0},
        {"signed note off gives -64", signedNote.get(), msg(0x80, 60, 64), true, -64},
        {"note on velocity 0 stays 0", note.get(), msg(0x90, 60, 0), true, 0},
        {"note on velocity", note.get(), msg(0x90, 60, 100), true, 100},
        {"signed note on 0x41", signedNote.get(), msg(0x90, 60, 0x41), true, -63},
        {"aftertouch on a note", note.get(), msg(0xA0, 60, 30), false, 0},
        {"program change on a note", note.get(), msg(0xC0, 60, 0), false, 0},
        {"channel pressure on a note", note.get(), msg(0xD0, 60, 0), false, 0},
        {"cc", cc.get(), msg(0xB2, 7, 99), true, 99},
        {"signed cc 0x7F", signedCc.get(), msg(0xB2, 7, 0x7F), true, -1},
        {"signed cc 0x40", signedCc.get(), msg(0xB2, 7, 0x40), true, -64},
        {"signed cc 0x3F", signedCc.get(), msg(0xB2, 7, 0x3F), true, 63},
        {"pitch bend top", bend.get(), msg(0xE1, 0x7F, 0x7F), true, 16383},
        {"pitch bend centre", bend.get(), msg(0xE1, 0x00, 0x40), true, 8192},
        {"signed pitch bend 0x3FFF is -1", signedBend.get(), msg(0xE1, 0x7F, 0x7F), true, -1},
        {"signed pitch bend 0x2000 is the minimum", signedBend.get(), msg(0xE1, 0x00, 0x40), true, -8192},
        {"signed pitch bend 0x1FFF is the maximum", signedBend.get(), msg(0xE1, 0x7F, 0x3F), true, 8191},
        {"signed pitch bend 0 is 0", signedBend.get(), msg(0xE1, 0x00, 0x00), true, 0},
    };
    for (const Case& c : cases) {
        // The start value lies outside every range in the table (-8192 to 16383), so a decode that
        // returns true without writing its result fails the value check.
        ControlValue out = ControlValue::fromInt(-12345);
        EXPECT_EQ(c.descriptor->decode(c.message, MidiInputMessage{}, out), c.decodes) << c.what;
        if (c.decodes) {
            EXPECT_EQ(out.type, ControlValue::Int) << c.what;
            EXPECT_EQ(out.payload.i, c.value) << c.what;
        }
    }
}

// The 14-bit pair combines the first controller's last half with the
// second's, and only halves of its own controllers and channel: another
// pair moved in between changes nothing, the second half alone gives
// nothing.
TEST(MidiDescriptorDecode, FourteenBitPairsKeepTheirOwnHalves)
{
    // The last argument chooses which half comes first: with false controller 18 carries the high
    // seven bits, with true the low seven. The descriptors keep a received half between calls, so
    // the order of the calls below matters.
    const auto pair = createMidiMessageCCDouble(0, 18, 50, false, false);
    const auto lowFirst = createMidiMessageCCDouble(0, 18, 50, false, true);
    const auto other = createMidiMessageCCDouble(0, 19, 51, false, false);
    ControlValue v;
    EXPECT_FALSE(pair->decode(msg(0xB0, 50, 0x05), {}, v)) << "a second half without a first";
    EXPECT_FALSE(pair->decode(msg(0xB0, 18, 0x10), {}, v)) << "the first half waits";
    // Another pair's halves interleaved.
    EXPECT_FALSE(other->decode(msg(0xB0, 19, 0x22), {}, v));
    // The pair must refuse controller 19 and still hold the 0x10 it got from controller 18; the
    // successful decode below depends on that.
    EXPECT_FALSE(pair->decode(msg(0xB0, 19, 0x22), {}, v));
    EXPECT_FALSE(pair->decode(msg(0xB1, 18, 0x7F), {}, v)) << "another channel";
    // The previous message passed here is the other pair's half, with 0x22 in it. The result must
    // still use the stored 0x10: 0x10 << 7 | 0x05 = 2048 + 5 = 0x805. Taking the coarse half from
    // the previous message would give 0x1105.
    ASSERT_TRUE(pair->decode(msg(0xB0, 50, 0x05), msg(0xB0, 19, 0x22), v));
    EXPECT_EQ(v.payload.i, 0x805);
    ASSERT_TRUE(other->decode(msg(0xB0, 51, 0x01), {}, v));
    EXPECT_EQ(v.payload.i, 0x22 << 7 | 0x01);
    // The fine half again alone: the coarse half is kept.
    ASSERT_TRUE(pair->decode(msg(0xB0, 50, 0x06), {}, v));
    EXPECT_EQ(v.payload.i, 0x806);

    EXPECT_FALSE(lowFirst->decode(msg(0xB0, 18, 0x10), {}, v));
    // The same bytes with the roles swapped: 0x10 is now the low half and 0x05 the high one,
    // giving 5 * 128 + 16 = 656.
    ASSERT_TRUE(lowFirst->decode(msg(0xB0, 50, 0x05), {}, v));
    EXPECT_EQ(v.payload.i, 0x05 << 7 | 0x10);
}

// Signed 14-bit values go out and come back unchanged over their whole
// range -8192..8191 (a sent -7968 read back as 8416 when the signed flag
// changed nothing in decoding); unsigned ones over 0..16383.
TEST(MidiDescriptorDecode, SignedFourteenBitValuesComeBackAsSent)
{
    for (bool isSigned : {false, true}) {
        const auto bend = createMidiMessagePitchbend(4, isSigned);
        const auto pair = createMidiMessageCCDouble(4, 18, 50, isSigned, false);
        EXPECT_EQ(bend->minimum(), isSigned ? -8192 : 0);
        EXPECT_EQ(bend->maximum(), isSigned ? 8191 : 16383);
        // Mismatches are counted and checked once after the loop, so a broken conversion reports
        // one failure instead of thousands.
        int32_t wrong = 0;
        // The bend's limits drive both descriptors, since the pair covers the same 14-bit range.
        // Each pass runs all 16384 values.
        for (int32_t v = bend->minimum(); v <= bend->maximum(); ++v) {
            EncodedMidi sent;
            ASSERT_TRUE(bend->encode(sent, ControlValue::fromInt(v)));
            ControlValue back;
            const auto& m = sent.messages[0];
            ASSERT_TRUE(bend->decode(msg(m.status, m.data1, m.data2), {}, back));
            wrong += back.payload.i != v;
            // Traced: -7968 in 14 bits is 16384 - 7968 = 8416, sent as low 0x60 and high 0x41.
            // Decoding joins them to 8416 again and, being 8192 or more, it has to come down by
            // 16384 to -7968.
            if (v == -7968) EXPECT_EQ(back.payload.i, -7968);

            EncodedMidi halves;
            ASSERT_TRUE(pair->encode(halves, ControlValue::fromInt(v)));
            ASSERT_EQ(halves.count, 2);
            const auto& a = halves.messages[0];
            const auto& b = halves.messages[1];
            // From the second value on the pair still remembers halves of the value before. The
            // first half must nevertheless return false, because a value is delivered only with
            // the second; otherwise a mix of two values would come out.
            EXPECT_FALSE(pair->decode(msg(a.status, a.data1, a.data2), {}, back));
            ASSERT_TRUE(pair->decode(msg(b.status, b.data1, b.data2), {}, back));
            wrong += back.payload.i != v;
        }
        EXPECT_EQ(wrong, 0) << (isSigned ? "signed" : "unsigned");
    }
}

TEST(MidiDescriptorEncode, ByteCasesAndIds)
{
    struct Case {
        const char* what;
        MidiDescriptorShared descriptor;
        int32_t value;
        // A list, because a 14-bit pair encodes to two messages whose order is part of the result.
        std::vector<Bytes3> bytes;
    };
    // Values are cut to the field's width, not clamped: 0x1FF & 0x7F is 0x7F, and -64 & 0x7F is
    // 0x40. The value 0x805 splits into high 0x10 and low 0x05. A note becomes a note off exactly
    // at its range's minimum, which is 0 unsigned and -64 signed.
    const Case cases[] = {
        {"note at the minimum is a note off", createMidiMessageNote(3, 60), 0, {{0x83, 60, 0}}},
        {"note above it a note on", createMidiMessageNote(3, 60), 127, {{0x93, 60, 127}}},
        {"note value masked", createMidiMessageNote(3, 60), 0x1FF, {{0x93, 60, 0x7F}}},
        {"signed note off carries minimum & 0x7F", createMidiMessageNote(0, 1, true), -64, {{0x80, 1, 0x40}}},
        {"cc", createMidiMessageCC(15, 74), 64, {{0xBF, 74, 64}}},
        {"signed cc -1", createMidiMessageCC(0, 74, true), -1, {{0xB0, 74, 0x7F}}},
        {"pitch bend low then high", createMidiMessagePitchbend(2), 0x805, {{0xE2, 0x05, 0x10}}},
        {"pair high first", createMidiMessageCCDouble(0, 18, 50, false, false), 0x805, {{0xB0, 18, 0x10}, {0xB0, 50, 0x05}}},
        {"pair low first", createMidiMessageCCDouble(0, 18, 50, false, true), 0x805, {{0xB0, 18, 0x05}, {0xB0, 50, 0x10}}},
    };
    for (const Case& c : cases) {
        EncodedMidi out;
        ASSERT_TRUE(c.descriptor->encode(out, ControlValue::fromInt(c.value))) << c.what;
        std::vector<Bytes3> got;
        // Only the first count entries of messages belong to the result, so the comparison also
        // catches a message too many or too few.
        for (int32_t i = 0; i < out.count; ++i)
            got.push_back({out.messages[size_t(i)].status, out.messages[size_t(i)].data1, out.messages[size_t(i)].data2});
        EXPECT_EQ(got, c.bytes) << c.what;
    }

    // An id is the kind << 16, data 1 << 8 and the channel, with kind 0 for notes, 1 for
    // controllers and 2 for pitch bend. Descriptors and incoming messages must build it alike to
    // be matched.
    EXPECT_EQ(createMidiMessageNote(5, 60)->messageId(), 0 << 16 | 60 << 8 | 5);
    EXPECT_EQ(createMidiMessageCC(5, 7)->messageId(), 1 << 16 | 7 << 8 | 5);
    EXPECT_EQ(createMidiMessagePitchbend(5)->messageId(), 2 << 16 | 5);
    // A pair takes the id of its second controller, 50, the one whose arrival completes the value.
    EXPECT_EQ(createMidiMessageCCDouble(5, 18, 50)->messageId(), 1 << 16 | 50 << 8 | 5);
    // Input ids: note on and off share one; a pitch bend has no data 1.
    EXPECT_EQ(msg(0x85, 60, 0).messageId(), msg(0x95, 60, 9).messageId());
    EXPECT_EQ(msg(0xE5, 33, 9).messageId(), 2 << 16 | 5);
    EXPECT_EQ(createMidiMessageCC(0x1F, 0xFF)->messageId(), 1 << 16 | 0x7F << 8 | 0x0F) << "masked to 7 and 4 bits";
}

// Output scaling: x in 0..127 over the element's range, in double with the
// product first, so every whole step of 0..127 is exact; ties to even.
TEST(MidiBaseScaling, OutputValues)
{
    const ControlValue lo = ControlValue::fromInt(0), hi = ControlValue::fromInt(127);
    struct Case {
        // The cases past the ends clamp: 200 gives 127 and -3 gives 0. The halves show ties to
        // even: 0.5 goes down to 0, 1.5 up to 2 and 2.5 down to 2.
        float x;
        int32_t sent;
    } cases[] = {{127.0f, 127}, {200.0f, 127}, {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-3.0f, 0}, {63.49f, 63}};
    for (const Case& c : cases) EXPECT_EQ(DeviceIO_MIDIBase::scaleOutput(c.x, lo, hi), c.sent) << c.x;
    for (int32_t x = 0; x <= 127; ++x) EXPECT_EQ(DeviceIO_MIDIBase::scaleOutput(float(x), lo, hi), x);
    // The single-precision form (1/127) * 127 is not exactly 1 for every
    // step: the double product is what keeps the steps whole.
    EXPECT_EQ(DeviceIO_MIDIBase::scaleOutput(127.0f, ControlValue::fromInt(0), ControlValue::fromInt(16383)), 16383);
    // NaN needs a defined answer, the low end here: it passes ordinary range comparisons
    // unnoticed, and converting it to an integer is undefined in C++.
    EXPECT_EQ(DeviceIO_MIDIBase::scaleOutput(std::numeric_limits<float>::quiet_NaN(), lo, hi), 0);
}

// A model of a small controller: a button (note), a signed encoder (cc), a
// 14-bit fader (pair 7/39), a pitch-bend strip; outputs: an LED (note) and
// a ring (cc).
class Model : public DeviceIO_MIDIBase {
public:
    explicit Model(ControlManager* c) : DeviceIO_MIDIBase(c, u"Test Model") {}
    // The order matters: the records go in first, then the base attaches, then buildControls turns
    // the records into elements. Building fixes the records, so one added later is ignored. If the
    // base refuses to attach, nothing is built and built keeps its start value.
    bool attach(DeviceIOManager* m, bool keep, int32_t option) override
    {
        addInControl(DeviceIOMidiControl(1, u"Play", DeviceIOControl::SupportsButton,
                                         MidiMessageEntry(createMidiMessageNote(0, 60), u"DeckA")));
        addInControl(DeviceIOMidiControl(2, u"Browse", DeviceIOControl::SupportsEncoder,
                                         MidiMessageEntry(createMidiMessageCC(0, 20, true))));
        addInControl(DeviceIOMidiControl(3, u"Volume", DeviceIOControl::SupportsFaderOrKnob,
                                         MidiMessageEntry(createMidiMessageCCDouble(0, 7, 39))));
        addInControl(DeviceIOMidiControl(4, u"Strip", DeviceIOControl::SupportsFaderOrKnob,
                                         MidiMessageEntry(createMidiMessagePitchbend(1))));
        // With neither a record name nor an entry name this record gets no element, though its
        // note 61 is still a known message. The input test uses it for that.
        addInControl(DeviceIOMidiControl(5, u"", DeviceIOControl::SupportsButton, MidiMessageEntry(createMidiMessageNote(0, 61))));
        // Key 1 already belongs to Play, so this record must be dropped and the first one kept.
        addInControl(DeviceIOMidiControl(1, u"Taken key", DeviceIOControl::SupportsButton,
                                         MidiMessageEntry(createMidiMessageNote(0, 62))));
        // Keys are looked up per direction, so output key 10 is not found among the inputs. The
        // LED shares note 60 with the Play button without conflict for the same reason.
        addOutControl(DeviceIOMidiControl(10, u"Play LED", 0x10, MidiMessageEntry(createMidiMessageNote(0, 60))));
        addOutControl(DeviceIOMidiControl(11, u"Ring", 0x10, MidiMessageEntry(createMidiMessageCC(0, 21))));
        if (DeviceIO_MIDIBase::attach(m, keep, option)) {
            built = buildControls();
            return true;
        }
        return false;
    }
    // Stores what the base passed in, so tests can check the decoded value and its time. Returning
    // true marks the input as consumed and keeps it from the mapping.
    bool filterInput(uintptr_t key, int32_t, DeviceIOControl*, int32_t value, int64_t time,
                     const DeviceIOMidiControl&) override
    {
        seenKey = key;
        seenValue = value;
        seenTime = time;
        return consume;
    }
    void onAppEvent(int32_t deck, const void* entry) override { events.emplace_back(deck, entry); }
    std::vector<std::pair<int32_t, const void*>> events;
    // Result of buildControls: 0 after a first build, -1 for a repeated one. The start value -2 is
    // neither, so it shows that building was never reached.
    int32_t built = -2;
    uintptr_t seenKey = 0;
    int32_t seenValue = 0;
    int64_t seenTime = 0;
    bool consume = false;
};

struct MidiBaseRig : ::testing::Test {
    Table t;
    // Declared after the table because it is constructed with a pointer into it; members are
    // destroyed in reverse order, so the table outlives the manager.
    DeviceIOManager manager{&t.manager};
    // Not owned here: the factory hands the device over as a unique_ptr, and this is the plain
    // pointer that findOrCreateDevice returns.
    Model* model = nullptr;
    std::vector<Bytes3> sent;

    MidiBaseRig()
    {
        t.manager.addToCategory(u"Test", kFader);
        t.manager.addToCategory(u"Test", kWide);
        // Must be registered before findOrCreateDevice asks for the same name. The static_cast
        // below relies on this factory making a Model.
        manager.registerFactory(u"Test Model", [](ControlManager* c) { return std::make_unique<Model>(c); });
        DeviceIOManager::Outputs outputs;
        outputs.midi = [this](const Hcy::AB::MidiEvent& e) {
            sent.push_back({e.message[0], e.message[1], e.message[2]});
            return true;
        };
        manager.setOutputs(outputs);
        // The clock stands at 2^40 frames, more than 32 bits can hold, so a time narrowed on its
        // way to the device would show up in the test.
        manager.setEngineClock([] { return int64_t(1) << 40; }, [] { return 48000.0; });
        manager.rescanPorts();
        model = static_cast<Model*>(manager.findOrCreateDevice(u"Test Model"));
        manager.setInputActive(true);
        model->setDeckAssignment(DeviceIOBase::DeckA);
        // "All Ports" out: outputs have somewhere to go.
        model->selectOutPort(manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::Out).portId);
        // Drops whatever selecting the port may have sent, so each test compares against an empty
        // list.
        sent.clear();
    }
    // Gives the message straight to the device, past the manager's port routing, so no input port
    // has to be selected. The time 7 is the event's frame offset, which the device adds to the
    // engine's frame position.
    bool in(uint8_t status, uint8_t data1, uint8_t data2)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Midi;
        m.status = status;
        m.data1 = data1;
        m.data2 = data2;
        m.time = 7;
        return model->handleInput(DeviceIOPort{}, m);
    }
};

TEST_F(MidiBaseRig, ElementsAreBuiltFromTheRecords)
{
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->built, 0);
    EXPECT_EQ(model->buildControls(), -1) << "once";
    // Names: entry name "." record name; record name alone; neither: none.
    DeviceIOControl* play = model->findElement(DeviceIOControl::Input, u"DeckA.Play");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->deviceKey, 1u);
    EXPECT_EQ(play->rangeHigh.payload.i, 127);
    DeviceIOControl* browse = model->findElement(DeviceIOControl::Input, u"Browse");
    ASSERT_NE(browse, nullptr);
    // The record asked for an encoder only; building adds the button type to it.
    EXPECT_EQ(browse->supportedTypes, DeviceIOControl::SupportsEncoder | DeviceIOControl::SupportsButton);
    EXPECT_EQ(browse->rangeLow.payload.i, -64);
    EXPECT_EQ(model->findElement(DeviceIOControl::Input, u"Volume")->rangeHigh.payload.i, 16383);
    EXPECT_EQ(model->findElement(DeviceIOControl::Input, u"Taken key"), nullptr) << "an existing key is kept";
    // Six input records were added; the nameless one and the one with the taken key leave four
    // elements.
    EXPECT_EQ(model->elementCount(DeviceIOControl::Input), 4u);
    EXPECT_EQ(model->elementCount(DeviceIOControl::Output), 2u);
    EXPECT_NE(model->findRecord(10, DeviceIOControl::Output), nullptr);
    EXPECT_EQ(model->findRecord(10, DeviceIOControl::Input), nullptr);
    // After building, records are fixed.
    model->addInControl(DeviceIOMidiControl(9, u"Late", 1, MidiMessageEntry(createMidiMessageNote(0, 9))));
    EXPECT_EQ(model->findRecord(9, DeviceIOControl::Input), nullptr);
    // The second argument is a reference frame, not a rate; the rate is the 48000 of the engine
    // clock. So (144000 - 48000) / 48000 = 2.0, and below (0 - 24000) / 48000 = -0.5, negative for
    // a frame before the reference.
    EXPECT_DOUBLE_EQ(model->framesToSeconds(48000 * 3, 48000), 2.0);
    EXPECT_DOUBLE_EQ(model->framesToSeconds(0, 24000), -0.5);
}

TEST_F(MidiBaseRig, InputReachesTheMappingAndTheLearnElement)
{
    DeviceIOControl* play = model->findElement(DeviceIOControl::Input, u"DeckA.Play");
    DeviceIOControl* volume = model->findElement(DeviceIOControl::Input, u"Volume");
    ControlAccessor* fader = model->bridge().addAccessor(DeviceIOControl::Input, kFader);
    ControlAccessor* wide = model->bridge().addAccessor(DeviceIOControl::Input, kWide);
    ASSERT_TRUE(model->bridge().bindAccessor(fader, volume));
    ASSERT_TRUE(model->bridge().bindAccessor(wide, play));

    // The pair: the coarse half alone moves nothing; with the fine half the
    // fader is at 0x805 / 16383.
    EXPECT_TRUE(in(0xB0, 7, 0x10));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f);
    EXPECT_EQ(model->lastTouchedControl(0), nullptr);
    EXPECT_TRUE(in(0xB0, 39, 0x05));
    EXPECT_NEAR(t.value(kFader, 0).payload.f, 2053.0f / 16383.0f, 1e-4);
    EXPECT_EQ(model->lastTouchedControl(0), volume);
    EXPECT_EQ(model->seenKey, 3u);
    EXPECT_EQ(model->seenValue, 0x805);
    EXPECT_EQ(model->seenTime, (int64_t(1) << 40) + 7) << "the engine's frame position plus the event's frame";

    // A consumed input does not reach the mapping.
    model->consume = true;
    // The stored coarse half 0x10 would make this 0x87F, or 2175 / 16383, about 0.007 above the
    // present position. That is far more than the tolerance, so a leak into the mapping would be
    // seen.
    EXPECT_TRUE(in(0xB0, 39, 0x7F));
    EXPECT_NEAR(t.value(kFader, 0).payload.f, 2053.0f / 16383.0f, 1e-4);
    model->consume = false;

    // Unknown ids, pressure on a note, an element-less entry: nothing.
    model->clearLastTouchedControl();
    // The result is true even for an id that no record has, so it doesn't tell whether anything
    // was moved; the last touched element does.
    EXPECT_TRUE(in(0x90, 5, 100));
    EXPECT_TRUE(in(0xA0, 60, 100));
    EXPECT_TRUE(in(0x90, 61, 100));
    EXPECT_EQ(model->lastTouchedControl(0), nullptr);
}

// Output: scaled, clamped, sent through the MIDI output; sendIfChanged of an
// unchanged value sends nothing unless forced; the first send after
// building goes even without force (pending).
TEST_F(MidiBaseRig, OutputIsSentWhenItChangedOrIsForced)
{
    DeviceIOControl* led = model->findElement(DeviceIOControl::Output, u"Play LED");
    ASSERT_NE(led, nullptr);
    // The value 0 is already the low end of the ring's range, so only the pending mark makes this
    // first send go out.
    EXPECT_TRUE(model->sendControlByKey(11, 0, 0, false)) << "pending from the start";
    EXPECT_FALSE(model->sendControlByKey(11, 0, 0, false)) << "unchanged";
    EXPECT_TRUE(model->sendControlByKey(11, 0, 0, true)) << "forced";
    EXPECT_TRUE(model->sendControlByKey(11, 0, 90, false));
    EXPECT_FALSE(model->sendControlByKey(12, 0, 90, true)) << "no such record";
    // The second argument is the index of the entry within the record. Each record here has one
    // entry, so 1 is out of range, and forcing doesn't help.
    EXPECT_FALSE(model->sendControlByKey(11, 1, 90, true)) << "no such entry";
    model->sendOutput(*led, ControlValue::fromFloat(127.0f));
    model->sendOutput(*led, ControlValue::fromFloat(0.0f));
    model->sendOutput(*led, ControlValue::fromFloat(1.5f));
    // Integers are clamped to the element's range like floats: 500 goes out as 127, not as its low
    // seven bits, which would be 116.
    model->sendOutput(*led, ControlValue::fromInt(500));
    // An input element is not sent: the expected list holds three ring messages and four LED
    // messages, and none for controller 20.
    model->sendOutput(*model->findElement(DeviceIOControl::Input, u"Browse"), ControlValue::fromInt(3));
    EXPECT_EQ(sent, (std::vector<Bytes3>{{0xB0, 21, 0},
                                         {0xB0, 21, 0},
                                         {0xB0, 21, 90},
                                         {0x90, 60, 127},
                                         {0x80, 60, 0},
                                         {0x90, 60, 2},
                                         {0x90, 60, 127}}));
}

// Decode on the audio thread allocates nothing: 100,000 messages from two
// threads taking turns through the manager's input.
TEST_F(MidiBaseRig, DecodeAllocatesNothing)
{
    DeviceIOControl* volume = model->findElement(DeviceIOControl::Input, u"Volume");
    ControlAccessor* fader = model->bridge().addAccessor(DeviceIOControl::Input, kFader);
    ASSERT_TRUE(model->bridge().bindAccessor(fader, volume));
    DeviceIOPort all = manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::In);
    // These messages come in through the manager, unlike those of the rig's in(), so the device
    // must first listen to a port.
    ASSERT_TRUE(model->selectInPort(all.portId));
    std::atomic<int32_t> unsafe{0};
    auto run = [&](int32_t base) {
        TestSupport::AllocationCounter counter;
        for (int32_t i = 0; i < 50000; ++i) {
            Hcy::AB::MidiEvent e;
            e.port = 0;
            e.message[0] = 0xB0;
            // Even steps send the coarse controller 7 and odd ones the fine controller 39, so the
            // loop covers both the waiting half and the completed value that goes on to the fader.
            e.message[1] = (i & 1) ? 39 : 7;
            e.message[2] = uint8_t((i + base) & 0x7F);
            manager.onMidiIn(e);
        }
        if (!counter.counts().none()) ++unsafe;
    };
    std::thread a(run, 0), b(run, 5);
    a.join();
    b.join();
    // Read only after both joins, when each worker has compared its own counter. The number is
    // that of workers that saw an allocation, not of allocations.
    EXPECT_EQ(unsafe.load(), 0);
}

} // namespace

namespace {

// The device's own output messages: a SysEx record with the manufacturer's
// id bytes and the payload, through the routing of its output port;
// channel messages; 7-bit groups; tryControl.
TEST_F(MidiBaseRig, SysExChannelMessagesAndTryControl)
{
    std::vector<Hcy::AB::SysExRecordShared> records;
    DeviceIOManager::Outputs outputs;
    // The new Outputs starts without handlers, so the MIDI one is set again beside the SysEx one;
    // the channel message check below reads what it stores.
    outputs.midi = [this](const Hcy::AB::MidiEvent& e) {
        sent.push_back({e.message[0], e.message[1], e.message[2]});
        return true;
    };
    outputs.sysEx = [&](const Hcy::AB::SysExRecordShared& e) {
        records.push_back(e);
        return true;
    };
    manager.setOutputs(outputs);
    const uint8_t payload[] = {0x7F, 0x46, 0x60, 0x00, 0x81};
    // The id goes out as three bytes after 0xF0, highest first: 0x002029 becomes 0x00, 0x20, 0x29.
    // The record's length counts the payload alone, and its last byte 0x81 is cut to 0x01.
    ASSERT_TRUE(model->sendSysEx(0x002029, 5, payload));
    ASSERT_EQ(records.size(), 1u);
    const Hcy::AB::MidiSysExEvent& r = *records[0];
    EXPECT_EQ(r.message[0], 0xF0);
    EXPECT_EQ(r.message[1], 0x00);
    EXPECT_EQ(r.message[2], 0x20);
    EXPECT_EQ(r.message[3], 0x29);
    EXPECT_EQ(r.length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(r.payload(), r.payload() + r.length),
              (std::vector<uint8_t>{0x7F, 0x46, 0x60, 0x00, 0x01}))
        << "data bytes keep to 7 bits";
    EXPECT_EQ(r.port, -1) << "All Ports";
    // A negative length is refused, and so is a null payload with a length above zero. Null with
    // length 0 is a valid empty message.
    EXPECT_FALSE(model->sendSysEx(0x41, -1, payload));
    EXPECT_FALSE(model->sendSysEx(0x41, 3, nullptr));
    EXPECT_TRUE(model->sendSysEx(0x41, 0, nullptr));

    // The channel is cut to four bits: 0x13 becomes 3, which joined with 0xB0 gives 0xB3.
    EXPECT_TRUE(model->sendChannelMessage(0xB0, 0x13, 7, 9));
    EXPECT_EQ(sent.back(), (Bytes3{0xB3, 7, 9}));
    uint8_t groups[4];
    // With true the lowest seven bits come first, so the 4 leads and 1, 2, 3 follow. With false
    // the highest group comes first: 0x805 in two groups is 0x10, 0x05.
    DeviceIOBase::splitSevenBitGroups(1 << 7 | 2 << 14 | 3 << 21 | 4, 4, true, groups);
    EXPECT_EQ(std::vector<uint8_t>(groups, groups + 4), (std::vector<uint8_t>{4, 1, 2, 3}));
    DeviceIOBase::splitSevenBitGroups(0x805, 2, false, groups);
    EXPECT_EQ(std::vector<uint8_t>(groups, groups + 2), (std::vector<uint8_t>{0x10, 0x05}));

    EXPECT_EQ(model->tryControl(DeviceIOControl::Input, 0), model->element(DeviceIOControl::Input, 0));
    EXPECT_EQ(model->tryControl(DeviceIOControl::Input, 99), nullptr);
    EXPECT_EQ(model->tryControl(DeviceIOControl::Input, -1), nullptr);
}

} // namespace

namespace {

// A deck's loaded track reaches every device's application notification.
TEST_F(MidiBaseRig, TrackLoadsReachTheDevices)
{
    // Only the address matters: the entry travels as an untyped pointer and is compared, never
    // read. A null entry must be passed on too, not swallowed.
    const int entry = 0;
    manager.onTrackLoaded(nullptr, 2, &entry);
    manager.onTrackLoaded(nullptr, 0, nullptr);
    EXPECT_EQ(model->events, (std::vector<std::pair<int32_t, const void*>>{{2, &entry}, {0, nullptr}}));
}

} // namespace
