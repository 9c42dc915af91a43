/*
 * Checks the behaviour that audio devices, driver lists and MIDI ports share, using fakes in place
 * of hardware and an engine that records what it is told. The device tests build a FakeDevice on
 * the stack and call it directly, without listing it. The list tests install hooks that create the
 * drivers, hand them heap devices and compare the engine's log, where the order of entries
 * matters. The MIDI tests feed raw bytes to a port and read the events that reach the engine.
 */
#include "libs/qsa/AudioDevice.h"

#include <gtest/gtest.h>

#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/MidiDevice.h"
#include "tests/libs/qsa/QsaTestSupport.h"

namespace {

using namespace QsaTest;

// The driver holds a pointer to the engine, so the engine is declared first and therefore
// destroyed last.
struct Fixture {
    RecordingEngine engine;
    FakeDriver driver{&engine, "Test"};
};

struct NameCase {
    uint32_t outputs;
    uint32_t inputs;
    bool output;
    uint32_t channel;
    const char* expected;
};

class DefaultChannelNameTest : public ::testing::TestWithParam<NameCase> {};

// A single channel takes the bare device name, a stereo output gets L and R, and larger counts get
// the direction and an index from 0, as in "Card Out 7" for the last of eight.
TEST_P(DefaultChannelNameTest, FollowsTheChannelCount)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", GetParam().outputs, GetParam().inputs);
    ASSERT_TRUE(device.open());
    String text;
    const bool ok = GetParam().output ? device.getOutputChannelName(GetParam().channel, text)
                                      : device.getInputChannelName(GetParam().channel, text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Hcy::GP::toUtf8(text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultChannelNameTest,
                         ::testing::Values(NameCase{2, 0, true, 0, "Card L"}, NameCase{2, 0, true, 1, "Card R"},
                                           NameCase{1, 0, true, 0, "Card"}, NameCase{0, 1, false, 0, "Card"},
                                           NameCase{0, 4, false, 0, "Card In 0"},
                                           NameCase{0, 4, false, 3, "Card In 3"},
                                           NameCase{8, 0, true, 0, "Card Out 0"},
                                           NameCase{8, 0, true, 7, "Card Out 7"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name to be unique. "Card" is expected in two cases, so
                             // the direction and the index tell them apart: "Card_of_2" and
                             // "Card_in_3".
                             std::string name = info.param.expected;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name + (info.param.output ? "_of_" : "_in_") + std::to_string(info.index);
                         });

TEST(AudioDeviceTest, ClosedDeviceRefusesEveryOperationWithoutTouchingIt)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 2);
    // Both variables start with a value that a refusal has to clear, so the checks show that a
    // failed call resets its result instead of leaving the old one.
    String text = u"x";
    bool enabled = true;
    EXPECT_FALSE(device.getOutputChannelName(0, text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(device.isOutputChannelEnabled(0, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(device.setOutputChannelEnabled(0, true));
    EXPECT_FALSE(device.setInputChannelEnabled(0, true));
    EXPECT_FALSE(device.prepareBuffers());
    EXPECT_EQ(device.outputBuffers(), nullptr);
    EXPECT_EQ(device.inputBuffers(), nullptr);
    EXPECT_FALSE(device.reservedQuery());
}

// A device without clock sources or a control panel of its own answers as
// one fixed clock, open or not: no names (the caller's list cleared), index
// 0, nothing to choose, no panel.
TEST(AudioDeviceTest, WithoutClockSourcesOrPanelEveryAnswerIsFalse)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 2);
    // The same device is asked twice, first closed and then open, and has to answer alike.
    for (bool open : {false, true}) {
        if (open) {
            ASSERT_TRUE(device.open());
        }
        std::vector<std::string> names{"left over"};
        int32_t index = 5;
        EXPECT_FALSE(device.getClockSourceNames(names));
        EXPECT_TRUE(names.empty());
        EXPECT_FALSE(device.getClockSource(index));
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(device.setClockSource(0));
        EXPECT_FALSE(device.hasMultipleClockSources());
        EXPECT_FALSE(device.hasControlPanel());
        EXPECT_FALSE(device.showControlPanel(nullptr));
    }
}

TEST(AudioDeviceTest, EnablingOnAnOpenStoppedDevicePreparesTheBuffersFirst)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 1);
    ASSERT_TRUE(device.open());
    // A new device has no channels yet, and the first 32 are off.
    EXPECT_EQ(device.outputBlock().channelCount(), 0u);
    EXPECT_TRUE(device.outputBlock().disabledChannels().test(0));

    // Enabling one output prepares both directions in full: two outputs and one input of 256
    // frames, although just one channel was asked for.
    ASSERT_TRUE(device.setOutputChannelEnabled(1, true));
    EXPECT_EQ(device.outputBlock().channelCount(), 2u);
    EXPECT_EQ(device.outputBlock().frames(), 256u);
    ASSERT_NE(device.outputBuffers(), nullptr);
    // The block points straight into the device's own buffers, so samples written through one are
    // seen through the other.
    EXPECT_EQ(device.outputBlock().channel(1), device.outputBuffers()[1]);
    EXPECT_EQ(device.outputBufferFrames(), 256u);
    EXPECT_EQ(device.inputBlock().channelCount(), 1u);

    bool enabled = true;
    EXPECT_TRUE(device.isOutputChannelEnabled(0, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(device.isOutputChannelEnabled(1, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(device.hasEnabledChannels());

    // Channel 2 of a stereo device does not exist: refused, and reported off.
    enabled = true;
    EXPECT_FALSE(device.isOutputChannelEnabled(2, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(device.setOutputChannelEnabled(2, true));
    EXPECT_FALSE(device.setInputChannelEnabled(1, true));

    // Output 1 was the only channel switched on, so turning it off leaves the device with none.
    ASSERT_TRUE(device.setOutputChannelEnabled(1, false));
    EXPECT_FALSE(device.hasEnabledChannels());
}

TEST(AudioDeviceTest, BuffersAreReusedWhileLargeEnoughAndZeroedWhenPrepared)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 2);
    // Buffers can be allocated before the device is opened.
    device.allocateInputBuffers(4, 512);
    float* const* table = device.inputBuffers();
    float* first = table[0];
    // Both dimensions fit in the 4 by 512 already there, so the table, the channel pointers and
    // the reported size stay as they were. Buffers grow but do not shrink.
    device.allocateInputBuffers(2, 256);
    EXPECT_EQ(device.inputBuffers(), table);
    EXPECT_EQ(device.inputBuffers()[0], first);
    EXPECT_EQ(device.inputBufferChannels(), 4u);
    EXPECT_EQ(device.inputBufferFrames(), 512u);
    // 1024 frames exceed the 512 available, so this time the buffers are replaced, and pointers
    // taken earlier may no longer be used.
    device.allocateInputBuffers(4, 1024);
    EXPECT_EQ(device.inputBufferFrames(), 1024u);
    // Channel buffers start on 16-byte boundaries, the alignment SSE loads and stores need. The
    // last channel is checked because an error in the spacing between channels would show there.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device.inputBuffers()[3]) % 16, 0u);

    ASSERT_TRUE(device.open());
    // A leftover sample that prepareBuffers has to wipe. The block then covers the device's 256
    // frames although the buffers underneath hold 1024.
    device.inputBuffers()[1][5] = 0.5f;
    ASSERT_TRUE(device.prepareBuffers());
    EXPECT_EQ(device.inputBlock().channel(1)[5], 0.0f);
    EXPECT_EQ(device.inputBlock().frames(), 256u);
}

TEST(AudioDeviceTest, DeliverBlockStampsTheInputOneBlockBeforeNow)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 2);
    // 480 frames last 10000 microseconds at 48000 Hz, which is the distance the checks below
    // expect.
    device.blockSize = 480;
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.prepareBuffers());

    // The clock is read on both sides of the call, since the exact moment of delivery is unknown:
    // the stamp has to lie between the two readings, each less one block.
    uint64_t before = currentTimeMicroseconds();
    // An input time of 0 means that no stamp was given, and the device works one out. An output
    // time of 0 is passed on unchanged.
    device.deliverBlock(0, 0);
    uint64_t after = currentTimeMicroseconds();
    EXPECT_EQ(f.engine.blocks.load(), 1u);
    EXPECT_GE(f.engine.lastInputTime.load(), before - 10000);
    EXPECT_LE(f.engine.lastInputTime.load(), after - 10000);
    EXPECT_EQ(f.engine.lastOutputTime.load(), 0u);

    // A device that cannot tell its rate is taken as 44100: 441 frames are 10 ms.
    device.stop();
    // The block size and the rate are changed while the device is closed, so the next open and
    // prepareBuffers work with the new values.
    device.close();
    device.blockSize = 441;
    device.rateKnown = false;
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.prepareBuffers());
    before = currentTimeMicroseconds();
    device.deliverBlock(0, 777);
    after = currentTimeMicroseconds();
    EXPECT_GE(f.engine.lastInputTime.load(), before - 10000);
    EXPECT_LE(f.engine.lastInputTime.load(), after - 10000);
    EXPECT_EQ(f.engine.lastOutputTime.load(), 777u);

    // A given stamp is passed on as it is.
    device.deliverBlock(123, 456);
    EXPECT_EQ(f.engine.lastInputTime.load(), 123u);
    EXPECT_EQ(f.engine.lastOutputTime.load(), 456u);
}

TEST(AudioDeviceTest, NotifySampleRateTellsTheEngineOnlyWhenTheDeviceKnowsItsRate)
{
    Fixture f;
    FakeDevice device(&f.driver, "Card", 2, 2);
    ASSERT_TRUE(device.open());
    device.rate = 96000;
    device.notifySampleRate();
    device.rateKnown = false;
    device.notifySampleRate();
    // The log holds a single entry: the second call came when the rate was unknown and told the
    // engine nothing.
    EXPECT_EQ(f.engine.takeLog(), std::vector<std::string>({"rate 96000"}));
}

// ---- driver lists -----------------------------------------------------------

TEST(DriverListTest, ReportsArrivalsAfterListingAndRemovalsBeforeDeletionInOrder)
{
    RecordingEngine engine;
    FakeDriver* driver = nullptr;
    // The hook hands the driver to the engine and keeps a plain pointer for the test. That pointer
    // is replaced each time the engine creates its drivers again.
    engine.makeAudioDrivers = [&](auto& drivers) {
        auto d = std::make_unique<FakeDriver>(&engine, "Test");
        driver = d.get();
        drivers.push_back(std::move(d));
    };
    ASSERT_TRUE(engine.initializeDrivers());
    // A second start is refused while the drivers are initialized.
    EXPECT_FALSE(engine.initializeDrivers());

    auto add = [&](const char* name, int key) {
        // The list takes ownership: the test deletes nothing itself, and onDestroy writes to the
        // log when the driver deletes the device.
        auto* device = new FakeDevice(driver, name, 2, 2, key);
        device->onDestroy = [&](const std::string& n) { engine.note("deleted " + n); };
        driver->addDevice(device);
        // Listed by the time the engine hears of it.
        EXPECT_EQ(driver->deviceAt(driver->deviceCount() - 1), device);
    };
    add("A", 1);
    add("B", 2);
    add("C", 3);
    EXPECT_EQ(driver->deviceCount(), 3u);

    // The key is the last argument given to FakeDevice, so 2 picks B from the middle of the list.
    // Key 9 matches no device and the call reports false.
    EXPECT_TRUE(driver->removeDeviceByKey(2));
    EXPECT_FALSE(driver->removeDeviceByKey(9));
    driver->removeDeviceByItem(nullptr); // not listed: nothing happens
    engine.shutdownDrivers();
    EXPECT_FALSE(engine.driversInitialized());
    // Each removal is reported before the deletion, so the engine can still use the device when it
    // hears of it. Shutdown finishes with one device before it turns to the next, in the order
    // they were listed: A, then C.
    EXPECT_EQ(engine.takeLog(), std::vector<std::string>({"added A", "added B", "added C", "removed B", "deleted B",
                                                          "removed A", "deleted A", "removed C", "deleted C"}));
    // The drivers can be started again.
    EXPECT_TRUE(engine.initializeDrivers());
}

// A port that is open and running at any time and whose answer to a send depends on its direction
// alone. matches() is false for every id, so a search by id never finds it.
class FakeMidiPort : public MidiDeviceOS<unsigned> {
public:
    // In the initializer, the name in brackets is the parameter and the one outside is the member,
    // so the text is moved from the argument into the field.
    FakeMidiPort(BaseDriver* driver, std::string name, bool output) : MidiDeviceOS<unsigned>(driver, output), name(std::move(name)) {}
    String getName() override { return Hcy::GP::W(name); }
    String getUid() override { return Hcy::GP::W("Fake In " + name); }
    bool open() override { return true; }
    void close() override {}
    bool start() override { return true; }
    void stop() override {}
    bool isOpen() override { return true; }
    bool isRunning() override { return true; }
    bool sendEvents(const Hcy::AB::EventList&) override { return isOutput(); }
    bool sendSysEx(const Hcy::AB::SysExRecordShared&) override { return isOutput(); }
    bool matches(const unsigned&) const override { return false; }
    std::string name;
};

class FakeMidiDriver : public MidiDriver<unsigned> {
public:
    using MidiDriver<unsigned>::MidiDriver;
    String getName() const override { return u"FakeMidi"; }
};

TEST(DriverListTest, ShutdownRemovesMidiPortsBeforeAudioDevices)
{
    RecordingEngine engine;
    FakeDriver* audio = nullptr;
    FakeMidiDriver* midi = nullptr;
    engine.makeAudioDrivers = [&](auto& drivers) {
        auto d = std::make_unique<FakeDriver>(&engine, "Test");
        audio = d.get();
        drivers.push_back(std::move(d));
    };
    engine.makeMidiDrivers = [&](auto& drivers) {
        auto d = std::make_unique<FakeMidiDriver>(&engine);
        midi = d.get();
        drivers.push_back(std::move(d));
    };
    ASSERT_TRUE(engine.initializeDrivers());
    audio->addDevice(new FakeDevice(audio, "Card", 2, 2));
    midi->addDevice(new FakeMidiPort(midi, "Pad", false));
    engine.shutdownDrivers();
    // The audio device was added first, yet the MIDI port goes first: shutdown does not simply
    // follow the order of arrival.
    EXPECT_EQ(engine.takeLog(),
              std::vector<std::string>({"added Card", "midi added Pad", "midi removed Pad", "removed Card"}));
}

TEST(DriverListTest, TheEngineBuildsJackAlsaAndNullThenAlsaMidi)
{
    class DefaultEngine : public RecordingEngine {
        // The qualified call picks AudioEngine's own createDrivers, so the lists checked below are
        // those the base class builds.
        void createDrivers() override { AudioEngine::createDrivers(); }
    } engine;
    ASSERT_TRUE(engine.initializeDrivers());
    // The sizes are asserted before the entries are read, since indexing past the end of a vector
    // is undefined.
    ASSERT_EQ(engine.audioDrivers().size(), 3u);
    EXPECT_EQ(Hcy::GP::toUtf8(engine.audioDrivers()[0]->getName()), "Jack");
    EXPECT_EQ(Hcy::GP::toUtf8(engine.audioDrivers()[1]->getName()), "ALSA");
    EXPECT_EQ(Hcy::GP::toUtf8(engine.audioDrivers()[2]->getName()), "Null");
    ASSERT_EQ(engine.midiDrivers().size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(engine.midiDrivers()[0]->getName()), "ALSA MIDI");
    engine.shutdownDrivers();
}

// ---- MIDI input ports ---------------------------------------------------------

TEST(MidiDeviceTest, ShortMessagesReachTheEngineStampedWithPortAndTime)
{
    RecordingEngine engine;
    FakeMidiDriver driver(&engine);
    FakeMidiPort port(&driver, "Pad", false);
    // A port has the id -1 until it is given one.
    EXPECT_EQ(port.portId(), -1);
    port.setPortId(3);
    // The pair 0x41 0x00 has no status byte of its own and reuses 0x90, which MIDI calls running
    // status. 0xF8 is a complete message in a single byte.
    const uint8_t bytes[] = {0x90, 0x40, 0x7F, 0x41, 0x00, 0xF8, 0xFE};
    port.feed(bytes, sizeof bytes, 0x123456789ull);
    ASSERT_EQ(engine.events.size(), 3u); // note on, running status, clock; active sensing dropped
    const Hcy::AB::MidiEvent& e = engine.events[0];
    EXPECT_EQ(e.size, 32u);
    EXPECT_EQ(e.kind, uint32_t(Hcy::AB::kMidiShortMessage));
    EXPECT_EQ(e.frame, 0);
    EXPECT_EQ(e.port, 3);
    // The status byte is lowest and the data bytes follow upwards: 0x90 + (0x40 << 8) + (0x7F <<
    // 16) = 0x7F4090.
    EXPECT_EQ(e.messageWord(), 0x7F4090u);
    // The stamp needs 33 bits, so a time cut to 32 bits on the way would fail here.
    EXPECT_EQ(e.time, 0x123456789ull);
    EXPECT_EQ(engine.events[1].messageWord(), 0x004190u);
    EXPECT_EQ(engine.events[2].messageWord(), 0xF8u);

    Hcy::AB::MidiEvent ready;
    ready.setMessageWord(0xB0);
    // A message that is already complete skips the byte parser but is still stamped with the port.
    port.dispatchShortMessage(ready);
    EXPECT_EQ(engine.events.back().port, 3);
}

TEST(MidiDeviceTest, SysExReachesTheEngineOnlyWhileEnabledAndActiveSensingInsideIsDropped)
{
    RecordingEngine engine;
    FakeMidiDriver driver(&engine);
    FakeMidiPort port(&driver, "Pad", false);
    port.setPortId(5);
    const uint8_t message[] = {0xF0, 0x41, 0x10, 0xFE, 0x42, 0xF7};
    // With SysEx disabled the message vanishes altogether; its bytes do not turn up as short
    // messages either.
    port.feed(message, sizeof message, 1);
    EXPECT_TRUE(engine.sysEx.empty());
    EXPECT_TRUE(engine.events.empty());

    engine.setSysExEnabled(true);
    // The same bytes now arrive as one complete record, so the message ignored before left nothing
    // behind in the parser.
    port.feed(message, sizeof message, 2);
    ASSERT_EQ(engine.sysEx.size(), 1u);
    EXPECT_EQ(engine.sysEx[0]->port, 5);
    // Of the six bytes, 0xF0, the 0x41 after it and the closing 0xF7 are not counted in the
    // length.
    EXPECT_EQ(engine.sysEx[0]->length, 2u); // 10 42: the 0xFE was not part of it
    EXPECT_EQ(engine.sysEx[0]->payload()[0], 0x10);
    EXPECT_EQ(engine.sysEx[0]->payload()[1], 0x42);
    EXPECT_TRUE(engine.events.empty());
}

TEST(MidiDeviceTest, OutputPortsReportNothing)
{
    RecordingEngine engine;
    FakeMidiDriver driver(&engine);
    FakeMidiPort port(&driver, "Out", true);
    const uint8_t bytes[] = {0x90, 0x40, 0x7F};
    // These bytes are a valid note on, so it is the port's direction that keeps them from the
    // engine.
    port.feed(bytes, sizeof bytes, 1);
    EXPECT_TRUE(engine.events.empty());
    EXPECT_FALSE(port.reservedQuery());
}

} // namespace
