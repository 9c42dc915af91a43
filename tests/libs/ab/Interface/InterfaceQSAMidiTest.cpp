// The bridge's MIDI: incoming system messages and the clock, outgoing events
// and system-exclusive messages, MIDI device entries and their stored form.
#include "libs/ab/Interface/InterfaceQSA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "libs/gp/Registry.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/JackDriver.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace BridgeTest;
using Hcy::QSA::AlsaMidiDriver;
using Hcy::QSA::MidiSystemInProcess;

// A bridge on the pumped null device (48000 Hz, 256 frames, first block at
// 10 s) with the MIDI driver on an in-process MIDI system.
class BridgeMidiTest : public RegistryStoreTest {
protected:
    void TearDown() override
    {
        bridge.reset();
        RegistryStoreTest::TearDown();
    }

    void openBridge()
    {
        Hcy::QSA::NullDeviceConfig config = NullInterface::pumpedConfig();
        config.inputChannels = 0;
        config.startTime = kStart;
        bridge = std::make_unique<NullInterface>(0, 2, config);
        bridge->midiDrivers = [this](InterfaceQSA& engine, auto& drivers) {
            auto owned = std::make_unique<MidiSystemInProcess>();
            midi = owned.get();
            for (auto& [output, name] : plugged) addresses.push_back(midi->plug(output, name));
            auto driver = std::make_unique<AlsaMidiDriver>(&engine, std::move(owned));
            midiDriver = driver.get();
            drivers.push_back(std::move(driver));
        };
        auto instrument = std::make_unique<TestInstrument>(bridge.get(), std::set<uint32_t>{},
                                                           [this](TestInstrument& self, uint32_t) {
                                                               EventList& list = self.host()->eventChannel(0).list;
                                                               for (EventNode* n = list.first(); n; n = n->next)
                                                                   seen.push_back(n->event);
                                                           });
        bridge->setInstrument(std::move(instrument));
        ASSERT_TRUE(bridge->open());
        ASSERT_TRUE(bridge->selectAudioDevice(bridge->nullDevice(), true));
        ASSERT_TRUE(bridge->setSampleRate(48000));
    }

    LockedMidiDevice* entryNamed(const std::string& name)
    {
        for (LockedMidiDevice* e = bridge->firstMidiEntry(); e; e = e->next())
            if (Hcy::GP::toUtf8(e->name()) == name) return e;
        return nullptr;
    }
    void queue(uint64_t time, uint32_t message)
    {
        MidiEvent event;
        event.time = time;
        event.setMessageWord(message);
        bridge->queueMidiEvent(nullptr, event);
    }
    void pump(int blocks)
    {
        for (int i = 0; i < blocks; ++i) ASSERT_TRUE(bridge->nullDevice()->pumpBlock());
    }
    void flushOutputs()
    {
        for (auto* output : midiDriver->outputs()) output->flush();
    }
    uint64_t blockStart() const
    {
        return runStart + bridge->nullDevice()->blocksDelivered() * 256 * 1000000 / 48000;
    }
    // The device stops and comes back with its first block stamped `start`,
    // as a device that was away until then.
    void restartDeviceAt(uint64_t start)
    {
        LockedAudioDevice& device = bridge->currentDevice();
        if (device.isRunning()) device.stop();
        device.close();
        Hcy::QSA::NullDeviceConfig config = bridge->nullDevice()->config();
        config.startTime = start;
        ASSERT_TRUE(bridge->nullDevice()->setConfig(config));
        ASSERT_TRUE(device.open());
        ASSERT_TRUE(device.start());
        runStart = start;
    }

    static constexpr uint64_t kStart = 10000000;
    uint64_t runStart = kStart;
    std::vector<std::pair<bool, std::string>> plugged;
    std::vector<std::string> addresses;
    std::unique_ptr<NullInterface> bridge;
    MidiSystemInProcess* midi = nullptr;
    AlsaMidiDriver* midiDriver = nullptr;
    std::vector<MidiEvent> seen;
};

TEST_F(BridgeMidiTest, SystemMessagesReachOnlyAClockThatFollows)
{
    openBridge();
    const uint32_t messages[] = {0xF8, 0xFA, 0xFB, 0xFC, 0x0110F2, 0x7F3C90, 0x0740B0};
    for (uint32_t m : messages) queue(blockStart() + 100, m);
    pump(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageWord(), 0x7F3C90u);
    EXPECT_EQ(seen[1].messageWord(), 0x0740B0u);
    EXPECT_EQ(bridge->clock().tickCounter(), 0);

    // With MIDI-clock input on the clock follows: ticks 20833 us apart make
    // 120.002 BPM, and a song position places the tick counter.
    bridge->setMidiClockInput(true);
    pump(1);
    EXPECT_EQ(bridge->clock().mode(), MasterClock::Mode::FollowMidiClock);
    queue(blockStart() + 10, 0x0010F2); // 16 sixteenths
    pump(1);
    EXPECT_EQ(bridge->clock().tickCounter(), 96);
    uint64_t t = blockStart();
    for (int b = 0; b < 60; ++b) {
        const uint64_t end = blockStart() + 256 * 1000000 / 48000;
        for (; t < end; t += 20833) queue(t, 0xF8);
        pump(1);
    }
    EXPECT_NEAR(bridge->clock().tempo(), 120.002, 0.001);
    TransportInfo info;
    ASSERT_TRUE(bridge->getTransportInfo(info));
    EXPECT_NEAR(info.tempo, 120.002, 0.001);
    // The engine heard the tempo (mask 7), never a system message itself.
    bool tempoEvent = false;
    for (const MidiEvent& e : seen) {
        tempoEvent = tempoEvent || e.kind == kMidiTempo;
        if (e.kind == kMidiShortMessage) { EXPECT_NE(e.message[0] & 0xF0, 0xF0); }
    }
    EXPECT_TRUE(tempoEvent);
}

TEST_F(BridgeMidiTest, OutgoingEventsGoToStartedOutputsOfTheirPort)
{
    plugged = {{true, "Out A"}, {true, "Out B"}, {false, "In C"}};
    openBridge();
    LockedMidiDevice* a = entryNamed("Out A");
    LockedMidiDevice* b = entryNamed("Out B");
    LockedMidiDevice* c = entryNamed("In C");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->portId(), -1); // the default port for new devices
    a->setPortId(3);
    b->setPortId(5);
    for (LockedMidiDevice* e : {a, b, c}) {
        ASSERT_TRUE(e->open());
        ASSERT_TRUE(e->start());
    }
    EXPECT_EQ(midiDriver->outputs()[0]->portId(), 3);

    MidiEvent all;
    all.port = -1;
    all.setMessageWord(0x7F3C90);
    ASSERT_TRUE(bridge->queueOutgoingMidiEvent(all));
    MidiEvent three;
    three.port = 3;
    three.frame = 10;
    three.setMessageWord(0x0507B0);
    ASSERT_TRUE(bridge->queueOutgoingMidiEvent(three));
    pump(1);
    flushOutputs();
    EXPECT_EQ(midi->takeWritten(addresses[0]), std::vector<uint8_t>({0x90, 0x3C, 0x7F, 0xB0, 0x07, 0x05}));
    EXPECT_EQ(midi->takeWritten(addresses[1]), std::vector<uint8_t>({0x90, 0x3C, 0x7F}));

    // A stopped output hears nothing.
    b->stop();
    ASSERT_TRUE(bridge->queueOutgoingMidiEvent(all));
    pump(1);
    flushOutputs();
    EXPECT_EQ(midi->takeWritten(addresses[0]).size(), 3u);
    EXPECT_TRUE(midi->takeWritten(addresses[1]).empty());

    // System-exclusive messages go at once to the outputs of their port.
    b->start();
    SysExRecordShared sysEx(createEventRecord(3), SysExDeleter());
    const uint8_t bytes[] = {0xF0, 0x41, 0x10, 0x20, 0x30, 0xF7};
    sysEx->setSysExData(bytes, sizeof bytes);
    sysEx->port = 5;
    bridge->sendSysEx(sysEx);
    flushOutputs();
    EXPECT_TRUE(midi->takeWritten(addresses[0]).empty());
    EXPECT_EQ(midi->takeWritten(addresses[1]), std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST_F(BridgeMidiTest, TheOutgoingStackHoldsFiveHundredEvents)
{
    openBridge();
    MidiEvent e;
    e.setMessageWord(0x90);
    uint32_t accepted = 0;
    for (int i = 0; i < 600; ++i) accepted += bridge->queueOutgoingMidiEvent(e) ? 1 : 0;
    EXPECT_EQ(accepted, InterfaceQSA::kMidiStackNodes);
    pump(1); // sent (to nobody) and the nodes given back
    EXPECT_TRUE(bridge->queueOutgoingMidiEvent(e));
}

// Each outgoing event takes two list nodes in its block (the block's list
// and an output's copy): past fifty events the shared pool grew with the
// heap on the audio thread.
TEST_F(BridgeMidiTest, FullStacksInAndOutPassOneBlockWithoutAllocating)
{
    plugged = {{true, "Out A"}, {true, "Out B"}};
    openBridge();
    for (const char* name : {"Out A", "Out B"}) {
        LockedMidiDevice* entry = entryNamed(name);
        ASSERT_TRUE(entry && entry->open() && entry->start());
    }
    pump(1);
    for (uint32_t i = 0; i < InterfaceQSA::kMidiStackNodes; ++i) {
        MidiEvent out;
        out.port = -1;
        out.frame = int32_t(i % 256);
        out.setMessageWord(0x000090u | (i % 128) << 8 | 0x40u << 16);
        ASSERT_TRUE(bridge->queueOutgoingMidiEvent(out)) << i;
        queue(blockStart() + i % 5000, 0x7F0090u | (i % 128) << 8);
    }
    // The test's own instrument notes what it hears: room for it first.
    seen.reserve(2 * InterfaceQSA::kMidiStackNodes);
    auto* device = bridge->nullDevice();
    {
        TestSupport::AllocationCounter audioThread;
        ASSERT_TRUE(device->pumpBlock());
        EXPECT_TRUE(audioThread.realTimeSafe());
    }
    flushOutputs();
    EXPECT_EQ(midi->takeWritten(addresses[0]).size(), 3u * InterfaceQSA::kMidiStackNodes);
    EXPECT_EQ(midi->takeWritten(addresses[1]).size(), 3u * InterfaceQSA::kMidiStackNodes);
    EXPECT_EQ(seen.size(), size_t(InterfaceQSA::kMidiStackNodes));
    EXPECT_EQ(bridge->droppedMidiEvents(), 0u);
}

// A DJ holds shift, and the audio goes away for ten seconds. Meanwhile two
// jog wheels spin, play is struck 300 times, a fader swept, and shift let
// go, pressed and let go again. When the audio is back, the engine hears
// shift's release, once, and nothing else of that time: then what comes
// with the blocks again. Before, the stack took the first 500 of these
// messages and the first block back applied them all (the deck started),
// while shift's release found the stack full and shift stayed held.
TEST_F(BridgeMidiTest, InputWhileNoBlockRanIsDroppedButAHeldNoteIsReleasedOnce)
{
    openBridge();
    pump(1);
    queue(blockStart() + 100, 0x7F3C90); // shift down
    pump(1);
    ASSERT_EQ(seen.size(), 1u);
    seen.clear();

    const uint64_t away = blockStart();
    bridge->currentDevice().stop();
    uint64_t queued = 0;
    auto during = [&](uint64_t at, uint32_t message) {
        queue(away + at, message);
        ++queued;
    };
    // Early in the pause, before anything can tell it from a late block:
    // the jog wheels alone fill the stack.
    during(20000, 0x7F1090);
    during(25000, 0x001080);
    for (uint32_t i = 0; i < InterfaceQSA::kMidiStackNodes; ++i) during(30000 + 400 * i, 0x4116B0u + (i % 2 << 8));
    uint64_t t = 500000;
    for (uint32_t i = 0; i < 300; ++i, t += 20000) {
        during(t, 0x7F1090);                   // play down
        during(t + 5000, 0x001080);            // play up
        during(t + 10000, 0x0007B0 | i << 16); // fader
    }
    during(t, 0x003C80);         // shift up
    during(t + 10000, 0x7F3C90); // shift down
    during(t + 20000, 0x003C90); // shift up as a note-on of velocity 0
    ASSERT_GT(queued, uint64_t(InterfaceQSA::kMidiStackNodes));

    restartDeviceAt(away + 10000000);
    pump(1);
    queue(blockStart() + 100, 0x7F1090); // play down, with the blocks back
    pump(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageWord(), 0x003C80u);
    EXPECT_EQ(seen[0].frame, 0);
    EXPECT_EQ(seen[1].messageWord(), 0x7F1090u);
    EXPECT_EQ(seen[1].frame, 4);
    // All but the release, and the two that found the stack full.
    EXPECT_EQ(bridge->staleMidiEvents(), queued - 3);
    EXPECT_EQ(bridge->droppedMidiEvents(), 0u);

    // Released: the next pause keeps no release of shift.
    seen.clear();
    const uint64_t again = blockStart();
    bridge->currentDevice().stop();
    queue(again + 1000000, 0x003C80);
    restartDeviceAt(again + 2000000);
    pump(2);
    EXPECT_TRUE(seen.empty());
}

// A press on the stack that no block has taken yet may still be heard: a
// block stamped before the input threads saw a pause begin can take it, and
// so can a block behind a flood of other input. Its release must wait for
// it either way. Before, the input thread judged the release by what the
// engine had heard so far: after the pause it dropped it as a release of a
// note never pressed, behind the flood it found the stack full, and the
// block then filed the press: the button stayed held.
TEST_F(BridgeMidiTest, AReleaseWhosePressIsStillOnItsWayIsKept)
{
    struct Case {
        const char* what;
        uint32_t controls;     // control changes queued between press and release
        uint64_t releaseAfter; // after the press
        int blocks;            // pumped afterwards
    };
    const Case cases[] = {
        {"a block stamped before the pause takes the press", 300, InterfaceQSA::kMidiPauseMicroseconds + 50000, 70},
        {"a flood fills the stack behind the press", InterfaceQSA::kMidiStackNodes + 100, 2000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        openBridge();
        pump(1);
        const uint64_t pressed = blockStart() + 100;
        queue(pressed, 0x7F2490);
        for (uint32_t i = 0; i < c.controls; ++i) queue(pressed + 1 + i % 1000, 0x000AB0u | (i % 128) << 16);
        queue(pressed + c.releaseAfter, 0x002480);
        pump(c.blocks);
        std::vector<uint32_t> notes;
        for (const MidiEvent& e : seen)
            if ((e.message[0] & 0xE0) == 0x80) notes.push_back(e.messageWord());
        EXPECT_EQ(notes, (std::vector<uint32_t>{0x7F2490, 0x002480}));
        bridge->close();
    }
}

// When a block counts as one after a pause, and what of the input before it
// still comes: a late block is no pause (nothing a running engine was given
// is lost), after a pause only the last block period counts, and the first
// block after opening is one after a pause.
TEST_F(BridgeMidiTest, OnlyInputOfTheLastBlockPeriodOutlivesAPause)
{
    struct Case {
        const char* what;
        uint64_t resumeAfter; // from the end of the last block
        uint64_t eventAfter;
        bool applied;
    };
    const Case cases[] = {
        {"a block 100 ms late", 100000, 90000, true},
        {"a block just within the pause length", InterfaceQSA::kMidiPauseMicroseconds, 200000, true},
        {"early in a pause of 2 s", 2000000, 100000, false},
        {"late in a pause of 2 s", 2000000, 1990000, false},
        {"a note's release whose press the engine never had", 2000000, 100000, false},
    };
    openBridge();
    uint32_t note = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pump(1);
        seen.clear();
        const uint64_t end = blockStart();
        bridge->currentDevice().stop();
        const bool release = std::string(c.what).find("release") != std::string::npos;
        const uint32_t message = release ? 0x000080u | ++note << 8 : 0x4007B0u;
        queue(end + c.eventAfter, message);
        restartDeviceAt(end + c.resumeAfter);
        pump(1);
        EXPECT_EQ(seen.size(), c.applied ? 1u : 0u);
    }

    // The first block since opening: the last block period before it counts.
    bridge->close();
    seen.clear();
    openBridge();
    restartDeviceAt(kStart);
    queue(kStart - 1000000, 0x7F1190);
    queue(kStart - 3000, 0x7F1290);
    queue(kStart + 100, 0x7F1390);
    pump(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].messageWord(), 0x7F1290u);
    EXPECT_EQ(seen[0].frame, 0);
    EXPECT_EQ(seen[1].messageWord(), 0x7F1390u);
}

// A clock master's transport is state: a stop sent while no block ran
// still stops the clock that follows it; its timing ticks do not come late.
TEST_F(BridgeMidiTest, AClockMastersStopDuringAPauseStillStopsTheClock)
{
    openBridge();
    bridge->setMidiClockInput(true);
    pump(1);
    queue(blockStart() + 10, 0xFA);
    uint64_t t = blockStart() + 20;
    for (int b = 0; b < 30; ++b) {
        const uint64_t end = blockStart() + 256 * 1000000 / 48000;
        for (; t < end; t += 20833) queue(t, 0xF8);
        pump(1);
    }
    ASSERT_TRUE(bridge->clock().isPlaying());
    const int64_t ticks = bridge->clock().tickCounter();

    const uint64_t away = blockStart();
    bridge->currentDevice().stop();
    for (uint64_t at = away; at < away + 1000000; at += 20833) queue(at, 0xF8);
    queue(away + 1000000, 0xFC);
    restartDeviceAt(away + 3000000);
    pump(2);
    EXPECT_FALSE(bridge->clock().isPlaying());
    EXPECT_EQ(bridge->clock().tickCounter(), ticks);
}

// The same on a real Jack server, with the controller on a MIDI port read
// by its own thread: the device is stopped for longer than a pause while
// the controller keeps playing, and started again.
class JackMidiInterface : public InterfaceQSA {
public:
    JackMidiInterface() : InterfaceQSA(0, 2) {}
    ~JackMidiInterface() override
    {
        if (isOpen()) close();
    }
    MidiSystemInProcess* midi = nullptr;
    AlsaMidiDriver* midiDriver = nullptr;

protected:
    void createDrivers() override
    {
        addAudioDriver(std::make_unique<Hcy::QSA::JackDriver>(this));
        auto system = std::make_unique<MidiSystemInProcess>();
        midi = system.get();
        auto driver = std::make_unique<AlsaMidiDriver>(this, std::move(system));
        midiDriver = driver.get();
        addMidiDriver(std::move(driver));
    }
};

TEST_F(BridgeMidiTest, OnJackAControllerPlayedWhileTheDeviceWasStoppedOnlyLetsGoOfItsButton)
{
    REQUIRE_JACK_SERVER(server);
    JackMidiInterface jack;
    std::atomic<int> shiftDown{0}, shiftUp{0}, playDown{0}, others{0};
    jack.setInstrument(std::make_unique<TestInstrument>(&jack, std::set<uint32_t>{}, [&](TestInstrument& self, uint32_t) {
        for (EventNode* n = self.host()->eventChannel(0).list.first(); n; n = n->next) {
            switch (n->event.messageWord()) {
            case 0x7F3C90: ++shiftDown; break;
            case 0x003C80: ++shiftUp; break;
            case 0x7F1090: ++playDown; break;
            default: ++others; break;
            }
        }
    }));
    ASSERT_TRUE(jack.open());
    std::map<Hcy::QSA::AudioDevice*, String> devices;
    const String driver = u"Jack";
    jack.listAudioDevices(devices, &driver);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(jack.selectAudioDevice(devices.begin()->first, true));
    const std::string pads = jack.midi->plug(false, "Pads");
    jack.midiDriver->rescan();
    auto* engine = static_cast<TestInstrument*>(jack.instrument());
    auto send = [&](std::vector<uint8_t> bytes) {
        ASSERT_TRUE(jack.midi->sendFromDevice(pads, bytes.data(), uint32_t(bytes.size())));
    };
    auto blocksPass = [&](uint64_t count) {
        const uint64_t from = engine->blocks.load();
        return TestSupport::eventually([&] { return engine->blocks.load() >= from + count; },
                                       std::chrono::seconds(20));
    };
    ASSERT_TRUE(blocksPass(20));
    send({0x90, 0x3C, 0x7F});
    ASSERT_TRUE(TestSupport::eventually([&] { return shiftDown.load() == 1; }, std::chrono::seconds(20)));

    jack.currentDevice().stop();
    // Longer than a pause: from now on the reader's thread sees no block.
    std::this_thread::sleep_for(std::chrono::microseconds(InterfaceQSA::kMidiPauseMicroseconds + 100000));
    const uint64_t staleBefore = jack.staleMidiEvents();
    std::vector<uint8_t> played;
    for (int i = 0; i < 300; ++i) played.insert(played.end(), {0x90, 0x10, 0x7F, 0x80, 0x10, 0x00, 0xB0, 0x07, uint8_t(i % 128)});
    played.insert(played.end(), {0x80, 0x3C, 0x00});
    send(played);
    // Each message is told from the pause as the reader hands it on, play's
    // releases too: no press of play was heard or is on its way. Only
    // shift's release waits.
    ASSERT_TRUE(TestSupport::eventually([&] { return jack.staleMidiEvents() == staleBefore + 900; },
                                        std::chrono::seconds(20)));
    // What came in the last block period before the blocks are back still
    // counts: the device comes back later than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ASSERT_TRUE(jack.currentDevice().start());
    ASSERT_TRUE(blocksPass(20));
    EXPECT_EQ(jack.staleMidiEvents(), staleBefore + 900);
    EXPECT_EQ(shiftUp.load(), 1);
    EXPECT_EQ(playDown.load(), 0);
    EXPECT_EQ(others.load(), 0);
    // And what is played with the blocks back counts.
    send({0x90, 0x10, 0x7F});
    EXPECT_TRUE(TestSupport::eventually([&] { return playDown.load() == 1; }, std::chrono::seconds(20)));
    jack.close();
}

TEST_F(BridgeMidiTest, StoredDevicesRestoreAndAbsentOutputsWaitForTheirPort)
{
    using Hcy::GP::Registry::writeNumber;
    using Hcy::GP::Registry::writeString;
    plugged = {{false, "Pads"}};
    openBridge();
    // An input reported while the bridge runs is opened and started at once.
    const std::string keys = midi->plug(false, "Keys");
    midiDriver->rescan();
    ASSERT_NE(entryNamed("Keys"), nullptr);
    EXPECT_TRUE(entryNamed("Keys")->isStarted());

    auto store = [](uint32_t n, const char* name, const char* uid, int32_t port, int32_t type) {
        const std::string base = "AB2 MidiDevice" + std::to_string(n) + " ";
        writeString((base + "Name").c_str(), name, 0);
        writeString((base + "UID").c_str(), uid, 0);
        writeNumber((base + "PortID").c_str(), port, 0);
        writeNumber((base + "Type").c_str(), type, 0);
    };
    store(0, "Synth", "ALSA MIDI Output Synth", 2, 1);
    store(1, "Pads", "ALSA MIDI Input Pads", -4711, 0);
    store(2, "Keys", "ALSA MIDI Input Keys", 1, 0);
    std::vector<InterfaceQSA::MidiDeviceConfig> stored = InterfaceQSA::readMidiConfiguration();
    ASSERT_EQ(stored.size(), 1u); // the second entry ends the list
    EXPECT_EQ(Hcy::GP::toUtf8(stored[0].name), "Synth");
    EXPECT_EQ(stored[0].port, 2);

    // Synth is absent: a placeholder waits for it; the others are closed.
    bridge->setMidiDevices(stored, true, true, true, true);
    EXPECT_TRUE(stored[0].found);
    LockedMidiDevice* synth = entryNamed("Synth");
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->device(), nullptr);
    EXPECT_TRUE(synth->restart());
    EXPECT_FALSE(entryNamed("Keys")->isStarted());
    EXPECT_EQ(entryNamed("Keys")->portId(), -1);

    const std::string synthAddress = midi->plug(true, "Synth");
    midiDriver->rescan();
    ASSERT_NE(synth->device(), nullptr);
    EXPECT_FALSE(synth->restart());
    EXPECT_TRUE(synth->isStarted());
    EXPECT_EQ(synth->device()->portId(), 2);
    EXPECT_EQ(midi->openStreams(synthAddress), 1);

    // Saved: the started Synth only, and the list ends after it.
    bridge->saveMidiConfiguration();
    stored = InterfaceQSA::readMidiConfiguration();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(stored[0].uniqueId), "ALSA MIDI Output Synth");
    EXPECT_EQ(stored[0].type, 1);

    // Unplugged while started: remembered for a restart, saved as such,
    // and opened again when it returns.
    midi->unplug(synthAddress);
    midiDriver->rescan();
    EXPECT_EQ(synth->device(), nullptr);
    EXPECT_TRUE(synth->restart());
    bridge->saveMidiConfiguration();
    EXPECT_EQ(InterfaceQSA::readMidiConfiguration().size(), 1u);
    midi->plug(true, "Synth");
    midiDriver->rescan();
    EXPECT_TRUE(synth->isStarted());
}

} // namespace
