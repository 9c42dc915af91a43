// The generic MIDI device: its 8,224 standard elements, element names read
// back from mappings (hostile names refused), input of singles and of bound
// 14-bit pairs, learning singles and pairs, output bytes, elements made
// for stored names, and a note from a port of the in-process MIDI system
// reaching a deck's control through the manager.
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/GenericMidiElementNames.h"
#include "libs/ab/MidiEvent.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <random>
#include <set>
#include <vector>

using namespace AccessorTest;

namespace {

std::unique_ptr<DeviceIOBase> makeGenericMidi(ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }

TEST(GenericMidiNames, NamesParseBackToTheirCodes)
{
    struct Case {
        const char16_t* name;
        int32_t code; // -1: refused
    };
    const Case cases[] = {
        {u"Ch16.Note.G9", 0x9F7F},
        {u"Ch01.PitchBend", 0xE000},
        {u"Ch01.CC.007", 0xB007},
        {u"Ch10.Note.C#3", 0x9900 | 49},
        {u"Ch01.Note.C-1", 0x9000},
        {u"Ch04.Note.C4", 0x9300 | 60},
        {u"Ch01.CC.127", 0xB07F},
        {u"Ch01.CC.7", -1},        // not three digits
        {u"Ch01.CC.0070", -1},     // more than three
        {u"Ch01.CC.128", -1},      // above 127
        {u"Ch01.CC.999", -1},      // must not reach the status byte
        {u"Ch00.CC.001", -1},      // channel 00
        {u"Ch17.CC.001", -1},
        {u"Ch99.CC.001", -1},
        {u"Ch1.CC.001", -1},
        {u"Ch01.Note.G#9", -1},    // note 128
        {u"Ch01.Note.H4", -1},
        {u"Ch01.Note.C", -1},
        {u"Ch15.Note.G09", -1},    // one name per note: no leading zero
        {u"Ch10.Note.C#-01", -1},
        {u"Ch01.PitchBend.5", -1},
        {u"Ch01.Pitch", -1},
        {u"Xx01.CC.001", -1},
        {u"", -1},
        {u"Ch0", -1},
        {u"Ch01.", -1},
        {u"Ch01.CC.", -1},
        {u"Ch01.CC.00a", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceIO_GenericMIDI::parseControlName(c.name), c.code) << Hcy::GP::toUtf8(c.name);
    EXPECT_EQ(DeviceIO_GenericMIDI::parseControlName(Hcy::GP::String(4000, u'1')), -1) << "overlong";
    EXPECT_EQ(DeviceIO_GenericMIDI::parseControlName(u"Ch01.CC.001" + Hcy::GP::String(100, u' ')), -1);

    int32_t a = 0, b = 0;
    EXPECT_TRUE(DeviceIO_GenericMIDI::parsePairName(u"Ch01.CC.018+Ch01.CC.050", a, b));
    EXPECT_EQ(a, 0xB012);
    EXPECT_EQ(b, 0xB032);
    EXPECT_TRUE(DeviceIO_GenericMIDI::parsePairName(u"Ch02.Note.A4", a, b));
    EXPECT_EQ(b, -1);
    for (const char16_t* bad : {u"Ch01.CC.018+", u"+Ch01.CC.050", u"Ch01.CC.018+Ch01.CC.999", u"Ch01.CC.018+Ch00.CC.050",
                                u"+", u"Ch01.CC.018+Ch01.CC.050+Ch01.CC.051"}) {
        EXPECT_FALSE(DeviceIO_GenericMIDI::parsePairName(bad, a, b)) << Hcy::GP::toUtf8(bad);
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
    }

    // Every name the device makes reads back as its code.
    for (int32_t ch = 0; ch < 16; ++ch)
        for (int32_t n = 0; n < 128; ++n)
            for (int32_t status : {0x90, 0xB0}) {
                const int32_t code = (status | ch) << 8 | n;
                EXPECT_EQ(DeviceIO_GenericMIDI::parseControlName(DeviceIO_GenericMIDI::codeName(code)), code);
            }
    EXPECT_EQ(DeviceIO_GenericMIDI::codeName(0x8300 | 60), u"Ch04.Note.C4") << "a note off names its note";
    EXPECT_EQ(DeviceIO_GenericMIDI::codeName(0xE57F), u"Ch06.PitchBend");
    EXPECT_EQ(DeviceIO_GenericMIDI::pairName(0xB012, 0xB032), u"Ch01.CC.018+Ch01.CC.050");
    EXPECT_EQ(DeviceIO_GenericMIDI::makeControlName(0, 3, 1), u"");
}

// Names of mapping files changed at random: the parser answers a code
// only for a name the device would make, never a control from another.
TEST(GenericMidiNames, MutatedNamesNeverGiveAForeignCode)
{
    std::mt19937 rng(MutationSeries::seed());
    const char16_t alphabet[] = u"Ch0123456789.+CNotePitchBend#-G ";
    const Hcy::GP::String seeds[] = {u"Ch01.CC.018+Ch01.CC.050", u"Ch16.Note.G9", u"Ch01.PitchBend", u"Ch10.Note.C#-1"};
    const int32_t count = MutationSeries::count(20000);
    int32_t parsed = 0, refused = 0;
    for (int32_t i = 0; i < count; ++i) {
        Hcy::GP::String name = seeds[rng() % 4];
        const int32_t edits = 1 + int32_t(rng() % 3);
        for (int32_t e = 0; e < edits; ++e) {
            const size_t at = name.empty() ? 0 : rng() % name.size();
            switch (rng() % 4) {
            case 0: if (!name.empty()) name[at] = alphabet[rng() % (std::size(alphabet) - 1)]; break;
            case 1: if (!name.empty()) name.erase(at, 1); break;
            case 2: name.insert(at, 1, alphabet[rng() % (std::size(alphabet) - 1)]); break;
            default: name.resize(rng() % (name.size() + 2)); break;
            }
        }
        int32_t a = 0, b = 0;
        if (!DeviceIO_GenericMIDI::parsePairName(name, a, b)) {
            ++refused;
            continue;
        }
        ++parsed;
        ASSERT_GE(a, 0);
        ASSERT_LE(a, 0xFFFF);
        const uint8_t status = uint8_t(a >> 8);
        ASSERT_TRUE((status & 0xF0) == 0x90 || (status & 0xF0) == 0xB0 || (status & 0xF0) == 0xE0);
        ASSERT_LE(a & 0xFF, 127);
        // The name is exactly the one the device gives that code.
        EXPECT_EQ(DeviceIO_GenericMIDI::pairName(a, b), name) << Hcy::GP::toUtf8(name);
    }
    EXPECT_GT(parsed, count / 100);
    EXPECT_GT(refused, count / 50);
}

struct GenericMidiRig : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    DeviceIO_GenericMIDI* device = nullptr;
    std::vector<std::array<uint8_t, 3>> sent;
    std::vector<int32_t> sentPorts;

    GenericMidiRig()
    {
        for (int32_t id : {kFader, kWide, kTrigger, kSwitch}) t.manager.addToCategory(u"Test", id);
        manager.registerFactories({{DeviceIOManager::kGenericMidi, &makeGenericMidi}});
        DeviceIOManager::Outputs outputs;
        outputs.midi = [this](const Hcy::AB::MidiEvent& e) {
            sent.push_back({e.message[0], e.message[1], e.message[2]});
            sentPorts.push_back(e.port);
            return true;
        };
        manager.setOutputs(outputs);
        manager.rescanPorts();
        device = static_cast<DeviceIO_GenericMIDI*>(manager.findOrCreateDevice(DeviceIOManager::kGenericMidi));
        manager.setInputActive(true);
        if (device) device->setDeckAssignment(DeviceIOBase::DeckA);
    }
    bool in(uint8_t status, uint8_t data1, uint8_t data2)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Midi;
        m.status = status;
        m.data1 = data1;
        m.data2 = data2;
        return device->handleInput(DeviceIOPort{}, m);
    }
    DeviceIOControl* element(int32_t direction, const char16_t* name) { return device->findElement(direction, name); }
    ControlAccessor* bind(int32_t controlId, DeviceIOControl* e)
    {
        ControlAccessor* a = device->bridge().addAccessor(DeviceIOControl::Input, controlId);
        return device->bridge().bindAccessor(a, e) ? a : nullptr;
    }
};

TEST_F(GenericMidiRig, AttachMakesTheStandardElementsOnAllPorts)
{
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->typeName(), u"Generic MIDI");
    EXPECT_EQ(device->elementCount(), size_t(DeviceIO_GenericMIDI::kStandardControls));
    EXPECT_EQ(device->elementCount(DeviceIOControl::Input), 4112u);
    EXPECT_TRUE(device->supportsEncoderModes());
    // Per direction and channel: 128 CCs, then 128 notes, then the bend.
    EXPECT_EQ(device->element(DeviceIOControl::Input, 0)->name, u"Ch01.CC.000");
    EXPECT_EQ(device->element(DeviceIOControl::Input, 128)->name, u"Ch01.Note.C-1");
    EXPECT_EQ(device->element(DeviceIOControl::Input, 256)->name, u"Ch01.PitchBend");
    EXPECT_EQ(device->element(DeviceIOControl::Input, 4111)->name, u"Ch16.PitchBend");
    EXPECT_EQ(device->element(DeviceIOControl::Output, 257)->name, u"Ch02.CC.000");
    std::set<Hcy::GP::String> names;
    for (int32_t i = 0; i < 4112; ++i) names.insert(device->element(DeviceIOControl::Input, i)->name);
    EXPECT_EQ(names.size(), 4112u) << "every name once";

    DeviceIOControl* bend = element(DeviceIOControl::Input, u"Ch01.PitchBend");
    EXPECT_EQ(bend->supportedTypes, 7);
    EXPECT_FLOAT_EQ(bend->rangeHigh.payload.f, 16383.0f);
    EXPECT_EQ(bend->valueMode, 1);
    EXPECT_EQ(bend->deviceKey, uintptr_t(-1));
    DeviceIOControl* out = element(DeviceIOControl::Output, u"Ch01.CC.007");
    EXPECT_EQ(out->supportedTypes, 8);
    EXPECT_FLOAT_EQ(out->rangeHigh.payload.f, 127.0f);

    EXPECT_EQ(device->inPortName(), u"All Ports");
    EXPECT_EQ(device->outPortName(), u"All Ports");
}

TEST_F(GenericMidiRig, InputOfSinglesReachesTheirElements)
{
    DeviceIOControl* c4 = element(DeviceIOControl::Input, u"Ch04.Note.C4");
    ASSERT_NE(bind(kWide, c4), nullptr);
    EXPECT_TRUE(in(0x93, 60, 127));
    EXPECT_EQ(t.value(kWide).payload.i, 100);
    EXPECT_TRUE(in(0x83, 60, 64)) << "a note off is a note on of velocity 0";
    EXPECT_EQ(t.value(kWide).payload.i, 0);
    EXPECT_EQ(device->historyCode(0), 0x9300 | 60);

    DeviceIOControl* bend = element(DeviceIOControl::Input, u"Ch01.PitchBend");
    ASSERT_NE(bind(kFader, bend), nullptr);
    EXPECT_TRUE(in(0xE0, 0x7F, 0x7F));
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 1.0f);
    EXPECT_TRUE(in(0xE0, 0x00, 0x40));
    EXPECT_NEAR(t.value(kFader).payload.f, 8192.0f / 16383.0f, 1e-4);

    EXPECT_FALSE(in(0xD0, 5, 40)) << "channel pressure: code 0xD005 has no element";
    EXPECT_FALSE(in(0xA0, 60, 40));
    EXPECT_FALSE(in(0xC0, 3, 0));
    EXPECT_FALSE(in(0x30, 3, 0)) << "not a status";
    EXPECT_NEAR(t.value(kFader).payload.f, 8192.0f / 16383.0f, 1e-4);
}

// CC18, CC50, CC18 offers the pair (made on request); once bound, a CC18
// after a CC50 carries the 14 bits and a CC50 after a CC18 is swallowed.
// PB, CC, PB learns the single bend. Clearing forgets the history.
TEST_F(GenericMidiRig, LearningSinglesAndPairs)
{
    EXPECT_EQ(device->lastTouchedControl(1), nullptr) << "nothing heard";
    in(0xB0, 18, 1);
    in(0xB0, 50, 2);
    in(0xB0, 18, 3);
    EXPECT_EQ(device->lastTouchedControl(0), nullptr) << "the pair does not exist yet";
    DeviceIOControl* pair = device->lastTouchedControl(1);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->name, u"Ch01.CC.018+Ch01.CC.050");
    EXPECT_FLOAT_EQ(pair->rangeHigh.payload.f, 16383.0f);
    EXPECT_EQ(device->lastTouchedControl(1), pair) << "made once";
    EXPECT_EQ(element(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050"), pair);

    // Unbound, the halves still reach their singles.
    DeviceIOControl* single18 = element(DeviceIOControl::Input, u"Ch01.CC.018");
    ASSERT_NE(bind(kWide, single18), nullptr);
    EXPECT_TRUE(in(0xB0, 18, 127));
    EXPECT_EQ(t.value(kWide).payload.i, 100);

    ASSERT_NE(bind(kFader, pair), nullptr);
    EXPECT_FALSE(in(0xB0, 50, 0x10)) << "after a CC18: the bound pair's other half, swallowed";
    in(0x90, 1, 1);
    EXPECT_TRUE(in(0xB0, 50, 0x10));
    EXPECT_TRUE(in(0xB0, 18, 0x05));
    EXPECT_NEAR(t.value(kFader).payload.f, float(0x05 | 0x10 << 7) / 16383.0f, 1e-4);
    EXPECT_FALSE(in(0xB0, 50, 0x11)) << "the other half after the first is swallowed";
    EXPECT_EQ(t.value(kWide).payload.i, 100) << "CC18 after CC50 belongs to the bound pair";

    device->clearLastTouchedControl();
    EXPECT_EQ(device->lastTouchedControl(1), nullptr);
    EXPECT_EQ(device->historyCode(0), -1);

    in(0xE0, 1, 2);
    in(0xB0, 7, 2);
    in(0xE0, 9, 9);
    EXPECT_EQ(device->lastTouchedControl(1), element(DeviceIOControl::Input, u"Ch01.PitchBend"));
    in(0xB0, 7, 1);
    in(0x90, 7, 1);
    in(0xB0, 7, 1);
    EXPECT_EQ(device->lastTouchedControl(1), element(DeviceIOControl::Input, u"Ch01.CC.007")) << "classes differ";
    in(0x90, 7, 1);
    in(0x80, 7, 1);
    in(0x90, 7, 1);
    EXPECT_EQ(device->lastTouchedControl(1), element(DeviceIOControl::Input, u"Ch01.Note.G-1")) << "one code";
}

// Hostile streams: a pair's second half without its first, interleaved
// halves of two bound pairs, note-offs of notes never on.
TEST_F(GenericMidiRig, HostileStreamsMoveOnlyWhatTheyName)
{
    ASSERT_TRUE(device->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050", 0));
    ASSERT_TRUE(device->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.019+Ch01.CC.051", 0));
    ASSERT_NE(bind(kFader, element(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050")), nullptr);
    ControlAccessor* other = bind(kWide, element(DeviceIOControl::Input, u"Ch01.CC.019+Ch01.CC.051"));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(device->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+", 0));
    EXPECT_FALSE(device->addUnknownControl(DeviceIOControl::Input, u"Ch00.CC.018", 0));

    // Second half alone (after a note): its single, which nothing is bound to.
    in(0x90, 1, 1);
    in(0xB0, 18, 0x7F);
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);
    // Interleaved: 18, 19, 50, 51 — no message follows its own partner, so
    // neither pair is given a value made of the other's halves.
    for (uint8_t controller : {18, 19, 50, 51, 18, 19, 50, 51}) in(0xB0, controller, 0x7F);
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);
    EXPECT_EQ(t.value(kWide).payload.i, 50);
    for (int32_t n = 0; n < 128; ++n) in(0x8F, uint8_t(n), 0x40);
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);
}

TEST_F(GenericMidiRig, OutputBytesPerClass)
{
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch03.Note.C4"), ControlValue::fromFloat(127.9f));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch03.Note.C4"), ControlValue::fromInt(0));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch16.CC.127"), ControlValue::fromInt(0x1FF));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.PitchBend"), ControlValue::fromInt(0x805));
    ASSERT_TRUE(device->addUnknownControl(DeviceIOControl::Output, u"Ch01.CC.018+Ch01.CC.050", 0));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.CC.018+Ch01.CC.050"), ControlValue::fromInt(5));
    DeviceIOControl foreign(DeviceIOControl::Output, u"Ch01.CC.001", 8, ControlValue::fromInt(0),
                            ControlValue::fromInt(127), true);
    device->sendOutput(foreign, ControlValue::fromInt(5));
    EXPECT_EQ(sent, (std::vector<std::array<uint8_t, 3>>{
                        {0x92, 60, 127}, {0x92, 60, 0}, {0xBF, 127, 0x7F}, {0xE0, 0x05, 0x10}}));
    for (int32_t port : sentPorts) EXPECT_EQ(port, -1) << "All Ports: every open output";
}

// A fader with feedback: every control-change value 0..127 sent in moves
// the fader (a float 0..1), and the fader's value comes back out as the
// value sent. Truncated, the float's round trip gave 15 of them back one
// lower (1-4, 9, 10, 18-21, 26, 36, 52, 72, 104). An output above the
// element's range is held at its top, not wrapped.
TEST_F(GenericMidiRig, EveryValueSentToAFaderWithFeedbackComesBackUnchanged)
{
    ASSERT_NE(bind(kFader, element(DeviceIOControl::Input, u"Ch01.CC.007")), nullptr);
    ControlAccessor* feedback = device->bridge().addAccessor(DeviceIOControl::Output, kFader);
    ASSERT_TRUE(device->bridge().bindAccessor(feedback, element(DeviceIOControl::Output, u"Ch01.CC.007")));
    // The value that came back for each value sent (-1: none came).
    const auto roundTrip = [&](uint8_t value) {
        sent.clear();
        EXPECT_TRUE(in(0xB0, 7, value));
        // The GUI tick's output round.
        manager.applyModifierChanges();
        int32_t back = -1;
        for (const auto& m : sent)
            if (m[0] == 0xB0 && m[1] == 7) back = m[2];
        return back;
    };
    // From the top down first, so that each value is a change.
    roundTrip(127);
    std::string lower;
    std::vector<int32_t> back(128, -1);
    for (int32_t v = 0; v < 128; ++v) {
        back[size_t(v)] = roundTrip(uint8_t(v));
        if (back[size_t(v)] != v) lower += " " + std::to_string(v) + "->" + std::to_string(back[size_t(v)]);
    }
    EXPECT_TRUE(lower.empty()) << "came back otherwise:" << lower;
    for (int32_t v = 0; v < 128; ++v) EXPECT_EQ(back[size_t(v)], v);

    sent.clear();
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.CC.007"), ControlValue::fromFloat(126.5f));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.CC.007"), ControlValue::fromFloat(127.6f));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.CC.007"), ControlValue::fromFloat(-3.0f));
    device->sendOutput(*element(DeviceIOControl::Output, u"Ch01.PitchBend"), ControlValue::fromFloat(8191.7f));
    EXPECT_EQ(sent, (std::vector<std::array<uint8_t, 3>>{
                        {0xB0, 7, 126}, {0xB0, 7, 127}, {0xB0, 7, 0}, {0xE0, 0x00, 0x40}}))
        << "to the nearest, ties to even; held to the element's range";
}

// A data byte of 0x80 or more would be a status byte on the wire and take
// the stream after it along: sendShortMidi, the way every device's MIDI
// leaves (DeviceIOBase's), masks both data bytes to 7 bits.
TEST_F(GenericMidiRig, ShortMessagesGoOutWithSevenBitDataBytes)
{
    EXPECT_TRUE(device->sendShortMidi(0x90, 0x80 | 60, 0xFF));
    EXPECT_TRUE(device->sendChannelMessage(0xB0, 2, 0xC7, 0x80));
    EXPECT_TRUE(device->sendShortMidi(0xE0, 0x7F, 0x40));
    EXPECT_EQ(sent, (std::vector<std::array<uint8_t, 3>>{{0x90, 60, 0x7F}, {0xB2, 0x47, 0x00}, {0xE0, 0x7F, 0x40}}));
}

// Device data naming a pair is read with the pair made; refused data (its
// bindings damaged) takes the pair back, and the device forgets it: input
// of its codes reaches the singles, learning makes it anew.
TEST_F(GenericMidiRig, PairsMadeForRefusedDataAreForgotten)
{
    DeviceIO_GenericMIDI other(&t.manager);
    other.attach(&manager, true, 0);
    ASSERT_TRUE(other.addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050", 0));
    ControlAccessor* fader = other.bridge().addAccessor(DeviceIOControl::Input, kFader);
    ASSERT_TRUE(other.bridge().bindAccessor(fader, other.findElement(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050")));
    ChunkTest::Writer w;
    ASSERT_TRUE(other.writeDeviceData(w.stream));
    ChunkTest::Bytes bytes = w.bytes();
    other.clearControls();

    ChunkTest::Bytes damaged = bytes;
    for (size_t i = 0; i + 4 <= damaged.size(); ++i)
        if (std::equal(damaged.begin() + std::ptrdiff_t(i), damaged.begin() + std::ptrdiff_t(i + 4), "DCBM")) damaged[i] = 'X';
    ChunkTest::Reader bad(damaged);
    EXPECT_EQ(device->readDeviceData(1, bad.stream), DeviceIOBase::ReadRefused);
    EXPECT_EQ(element(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050"), nullptr);
    EXPECT_EQ(device->findPairControl(DeviceIOControl::Input, 0xB012, 0xB032), nullptr);
    in(0xB0, 18, 1);
    in(0xB0, 50, 2);
    EXPECT_TRUE(in(0xB0, 18, 3)) << "the single";
    DeviceIOControl* learned = device->lastTouchedControl(1);
    ASSERT_NE(learned, nullptr);
    EXPECT_EQ(learned->name, u"Ch01.CC.018+Ch01.CC.050");

    ChunkTest::Reader good(bytes);
    EXPECT_EQ(device->readDeviceData(1, good.stream), DeviceIOBase::ReadComplete);
    EXPECT_EQ(device->bridge().bindingCount(), 1u);
}

// Decoding allocates nothing and never waits: 100,000 messages (singles,
// a bound pair, notes, bends) from two threads taking turns through the
// manager's input, while a pair exists.
TEST_F(GenericMidiRig, DecodeAllocatesNothing)
{
    ASSERT_TRUE(device->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050", 0));
    ASSERT_NE(bind(kFader, element(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050")), nullptr);
    ASSERT_NE(bind(kWide, element(DeviceIOControl::Input, u"Ch02.Note.C4")), nullptr);
    std::atomic<int32_t> unsafe{0};
    auto run = [&](int32_t base) {
        TestSupport::AllocationCounter counter;
        static constexpr uint8_t statuses[] = {0xB0, 0xB0, 0x91, 0x81, 0xE0};
        static constexpr uint8_t numbers[] = {18, 50, 60, 60, 0};
        for (int32_t i = 0; i < 50000; ++i) {
            Hcy::AB::MidiEvent e;
            e.port = 0;
            e.message[0] = statuses[(i + base) % 5];
            e.message[1] = numbers[(i + base) % 5];
            e.message[2] = uint8_t(i & 0x7F);
            manager.onMidiIn(e);
        }
        if (!counter.counts().none()) ++unsafe;
    };
    std::thread a(run, 0), b(run, 3);
    a.join();
    b.join();
    EXPECT_EQ(unsafe.load(), 0);
}

} // namespace
