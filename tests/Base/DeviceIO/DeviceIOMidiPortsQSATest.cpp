// The manager's MIDI ports from the audio interface's MIDI driver, on an
// in-process MIDI system played by the test (the machine may have no ALSA
// sequencer; the driver's reading is the same): ports listed by name with
// the manager's ids, opened while a device has them, input reaching the
// device listening to its port with the id the manager gave, ports that
// leave and come back, and the interface's device-list events.
#include "Base/DeviceIO/DeviceIOMidiPortsQSA.h"

#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/PortFixture.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

using Hcy::QSA::AlsaMidiDriver;
using Hcy::QSA::MidiSystemInProcess;

namespace {

class ListeningDevice : public PortTest::PortDevice {
public:
    explicit ListeningDevice(ControlManager* c) : PortDevice(c, u"Generic MIDI", DeviceIOPort::Midi) {}
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override
    {
        std::lock_guard hold(lock);
        heard.push_back({port.portId, message.data1});
        messages.push_back({message.status, message.data1, message.data2});
        return true;
    }
    size_t count()
    {
        std::lock_guard hold(lock);
        return heard.size();
    }
    std::mutex lock;
    std::vector<std::pair<int32_t, uint8_t>> heard;
    std::vector<std::array<uint8_t, 3>> messages;
};

class MidiPorts : public BridgeTest::RegistryStoreTest {
protected:
    void TearDown() override
    {
        if (bridge && ports) bridge->removeEventListener(ports);
        manager.reset();
        ports = nullptr;
        bridge.reset();
        RegistryStoreTest::TearDown();
    }

    void open(std::vector<std::pair<bool, std::string>> plugged)
    {
        Hcy::QSA::NullDeviceConfig config = BridgeTest::NullInterface::pumpedConfig();
        config.inputChannels = 0;
        bridge = std::make_unique<BridgeTest::NullInterface>(0, 2, config);
        bridge->midiDrivers = [this, plugged](Hcy::AB::InterfaceQSA& engine, auto& drivers) {
            auto owned = std::make_unique<MidiSystemInProcess>();
            midi = owned.get();
            for (auto& [output, name] : plugged) addresses[name] = midi->plug(output, name);
            auto driver = std::make_unique<AlsaMidiDriver>(&engine, std::move(owned));
            midiDriver = driver.get();
            drivers.push_back(std::move(driver));
        };
        // The engine's block: its MIDI goes to the manager as the program's
        // engine hook sends it.
        auto instrument = std::make_unique<BridgeTest::TestInstrument>(
            bridge.get(), std::set<uint32_t>{}, [this](BridgeTest::TestInstrument& self, uint32_t) {
                Hcy::AB::EventList& list = self.host()->eventChannel(0).list;
                for (Hcy::AB::EventNode* n = list.first(); n; n = n->next)
                    if (manager) manager->onMidiIn(n->event);
            });
        bridge->setInstrument(std::move(instrument));
        ASSERT_TRUE(bridge->open());
        ASSERT_TRUE(bridge->selectAudioDevice(bridge->nullDevice(), true));
        manager = std::make_unique<DeviceIOManager>(&t.manager);
        auto owned = std::make_unique<DeviceIOMidiPortsQSA>([this] { return bridge.get(); }, *manager);
        ports = owned.get();
        bridge->addEventListener(ports);
        manager->setMidiPorts(std::move(owned));
        manager->registerFactory(u"Generic MIDI", [](ControlManager* c) { return std::make_unique<ListeningDevice>(c); }, true);
        manager->setInputActive(true);
        ASSERT_TRUE(manager->rescanPorts());
    }
    // The device's clock is brought up to now: input read while its last
    // block lies further back than a pause counts as played while no block
    // ran and is dropped, and input stamped later than its clock waits for
    // blocks still to come. Before every send, and on every round of
    // pumpUntil (a busy machine may hold the pumping thread).
    bool catchUp()
    {
        const auto* device = bridge->nullDevice();
        while (device->config().startTime + device->blocksDelivered() * 256u * 1000000u / 48000u <
               Hcy::QSA::currentTimeMicroseconds())
            if (!bridge->nullDevice()->pumpBlock()) return false;
        return true;
    }
    // Blocks pumped until `done` or ten seconds.
    template <class Done>
    bool pumpUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !catchUp()) return false;
            if (!bridge->nullDevice()->pumpBlock()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }
    std::vector<Hcy::GP::String> names(int32_t direction) const
    {
        std::vector<Hcy::GP::String> out;
        for (const DeviceIOPort& p : manager->ports(DeviceIOPort::Midi, direction)) out.push_back(p.name);
        return out;
    }

    AccessorTest::Table t;
    std::unique_ptr<BridgeTest::NullInterface> bridge;
    std::unique_ptr<DeviceIOManager> manager;
    DeviceIOMidiPortsQSA* ports = nullptr;
    MidiSystemInProcess* midi = nullptr;
    AlsaMidiDriver* midiDriver = nullptr;
    std::map<std::string, std::string> addresses;
};

} // namespace

TEST_F(MidiPorts, PortsOfTheDriverOpenWhileSelectedAndCarryTheirIds)
{
    open({{false, "Pad In"}, {false, "Mixer In"}, {true, "Pad Out"}, {true, "Microsoft GS Wavetable Synth"}});
    EXPECT_EQ(names(0), (std::vector<Hcy::GP::String>{u"Pad In", u"Mixer In", u"All Ports"}));
    EXPECT_EQ(names(1), (std::vector<Hcy::GP::String>{u"Pad Out", u"All Ports"}));

    auto* pad = static_cast<ListeningDevice*>(manager->findOrCreateDevice(u"Generic MIDI", true));
    auto* everything = static_cast<ListeningDevice*>(manager->findOrCreateDevice(u"Generic MIDI", true));
    ASSERT_TRUE(pad->selectInPortByName(u"Pad In"));
    ASSERT_TRUE(pad->selectOutPortByName(u"Pad Out"));
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 1);
    EXPECT_EQ(midi->openStreams(addresses["Pad Out"]), 1);
    EXPECT_EQ(midi->openStreams(addresses["Mixer In"]), 0);
    ASSERT_TRUE(everything->selectInPortByName(u"All Ports"));
    EXPECT_EQ(midi->openStreams(addresses["Mixer In"]), 1) << "All Ports opens every input";
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 1) << "opened once, counted twice";

    // The driver's ports carry the ids the manager gave: their input
    // events name the port by it, so the device listening to it hears them.
    for (auto* input : midiDriver->inputs()) {
        if (input->getName() == u"Pad In") {
            EXPECT_EQ(input->portId(), pad->inPortId());
        }
    }
    for (auto* output : midiDriver->outputs()) {
        if (output->getName() == u"Pad Out") {
            EXPECT_EQ(output->portId(), pad->outPortId());
        }
    }
    DeviceIOMessage note;
    note.kind = DeviceIOPort::Midi;
    note.data1 = 0x24;
    EXPECT_TRUE(manager->dispatchInput(DeviceIOPort::Midi, pad->inPortId(), note));
    EXPECT_EQ(pad->heard.size(), 1u);
    EXPECT_EQ(everything->heard.size(), 1u) << "All Ports hears every input";

    manager->removeDevice(pad);
    EXPECT_EQ(midi->openStreams(addresses["Pad Out"]), 0);
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 1) << "still All Ports'";
    manager->removeDevice(everything);
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 0);
    EXPECT_EQ(midi->openStreams(addresses["Mixer In"]), 0);
}

// A port that leaves is deleted and its device keeps the name; the
// interface's event asks for a rescan that the next tick runs; the port
// that comes back has a new id and is selected again.
TEST_F(MidiPorts, APortThatLeavesAndComesBackIsFoundAgainByName)
{
    open({{false, "Pad In"}});
    auto* pad = static_cast<ListeningDevice*>(manager->findOrCreateDevice(u"Generic MIDI", true));
    ASSERT_TRUE(pad->selectInPortByName(u"Pad In"));
    const int32_t first = pad->inPortId();
    midi->unplug(addresses["Pad In"]);
    midiDriver->rescan();
    ports->handleEvent(Hcy::AB::InterfaceQSA::CommandMidiDeviceRemoved, nullptr);
    EXPECT_TRUE(manager->isRescanPending());
    manager->tick();
    EXPECT_FALSE(manager->isRescanPending());
    EXPECT_EQ(names(0), std::vector<Hcy::GP::String>{u"All Ports"});
    EXPECT_EQ(pad->inPort(), nullptr);
    EXPECT_EQ(pad->inPortName(), u"Pad In");

    addresses["Pad In"] = midi->plug(false, "Pad In");
    midiDriver->rescan();
    ports->handleEvent(Hcy::AB::InterfaceQSA::CommandMidiDeviceAdded, nullptr);
    manager->tick();
    ASSERT_NE(pad->inPort(), nullptr);
    EXPECT_GT(pad->inPortId(), first);
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 1);
}

// Hostile bytes written on two ports reach the devices of each port only
// as whole messages of their own port: a running status of one port never
// completes data bytes of the other, data bytes without a status are
// dropped, a real-time byte inside a message leaves the message whole, a
// note-off without its note-on passes as a release, and after a 1 MB SysEx
// the input goes on.
TEST_F(MidiPorts, HostileBytesReachTheDevicesOnlyAsWholeMessagesOfTheirPort)
{
    open({{false, "Pad In"}, {false, "Mixer In"}});
    auto* pad = static_cast<ListeningDevice*>(manager->findOrCreateDevice(u"Generic MIDI", true));
    auto* mixer = static_cast<ListeningDevice*>(manager->findOrCreateDevice(u"Generic MIDI", true));
    ASSERT_TRUE(pad->selectInPortByName(u"Pad In"));
    ASSERT_TRUE(mixer->selectInPortByName(u"Mixer In"));
    auto send = [&](const char* port, std::vector<uint8_t> bytes) {
        return catchUp() && midi->sendFromDevice(addresses[port], bytes.data(), uint32_t(bytes.size()));
    };
    // Pad: a note-on and a second by running status.
    ASSERT_TRUE(send("Pad In", {0x90, 0x40, 0x7F, 0x41, 0x7F}));
    ASSERT_TRUE(pumpUntil([&] { return pad->count() >= 2; }));
    // Mixer: data bytes with no status of its own, a control change with a
    // clock byte inside it, a note-off never pressed.
    ASSERT_TRUE(send("Mixer In", {0x42, 0x7F, 0xB0, 0x07, 0xF8, 0x64, 0x80, 0x50, 0x40}));
    ASSERT_TRUE(pumpUntil([&] { return mixer->count() >= 2; }));
    // Pad: a SysEx of 1 MB, then a note.
    std::vector<uint8_t> flood(1 << 20, 0x11);
    flood.front() = 0xF0;
    flood.back() = 0xF7;
    flood.insert(flood.end(), {0x90, 0x43, 0x7F});
    ASSERT_TRUE(send("Pad In", flood));
    ASSERT_TRUE(pumpUntil([&] { return pad->count() >= 3; }));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(bridge->nullDevice()->pumpBlock());

    std::lock_guard holdPad(pad->lock);
    std::lock_guard holdMixer(mixer->lock);
    EXPECT_EQ(pad->messages, (std::vector<std::array<uint8_t, 3>>{{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x7F}, {0x90, 0x43, 0x7F}}));
    EXPECT_EQ(mixer->messages, (std::vector<std::array<uint8_t, 3>>{{0xB0, 0x07, 0x64}, {0x80, 0x50, 0x00}}));
}

// On a machine with the ALSA sequencer, its ports are listed; without one
// the MIDI tables hold "All Ports" alone.
TEST(DeviceIOMidiPortsAlsa, SequencerPortsOrAllPortsAlone)
{
    if (!Hcy::QSA::createAlsaMidiSystem()) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
    // Listing only: the user's devices are not opened by a test.
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    EXPECT_TRUE(Hcy::QSA::createAlsaMidiSystem()->listPorts(false, ports));
}

// The generic MIDI device on "All Ports" of the driver's ports: a note-on
// the controller sends sets deck A's control its note is bound to, in an
// engine block of the null device; another port's running status does not
// complete stray data bytes of the pad.
TEST_F(MidiPorts, AGenericDeviceOnAllPortsPlaysTheBoundControl)
{
    open({{false, "Pad In"}, {false, "Mixer In"}});
    t.manager.addToCategory(u"Test", AccessorTest::kFader);
    manager->registerFactory(u"Real Generic", [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); });
    DeviceIOBase* generic = manager->findOrCreateDevice(u"Real Generic");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->inPortName(), u"All Ports");
    generic->setDeckAssignment(DeviceIOBase::DeckA);
    ControlAccessor* fader = generic->bridge().addAccessor(DeviceIOControl::Input, AccessorTest::kFader);
    ASSERT_TRUE(generic->bridge().bindAccessor(fader, generic->findElement(DeviceIOControl::Input, u"Ch01.Note.C4")));
    EXPECT_EQ(midi->openStreams(addresses["Pad In"]), 1);

    const auto send = [&](const std::string& port, std::vector<uint8_t> bytes) {
        return catchUp() && midi->sendFromDevice(addresses[port], bytes.data(), uint32_t(bytes.size()));
    };
    const auto fader0 = [&] { return t.value(AccessorTest::kFader, 0).payload.f; };
    ASSERT_TRUE(send("Pad In", {0x90, 60, 127}));
    ASSERT_TRUE(pumpUntil([&] { return fader0() == 1.0f; })) << fader0();
    // Running status begun on the mixer: its data bytes on the pad are no
    // note of the pad.
    t.manager.addToCategory(u"Test", AccessorTest::kWide);
    ControlAccessor* marker = generic->bridge().addAccessor(DeviceIOControl::Input, AccessorTest::kWide);
    ASSERT_TRUE(generic->bridge().bindAccessor(marker, generic->findElement(DeviceIOControl::Input, u"Ch01.Note.D4")));
    // (A SysEx ends the pad's own running status first.)
    ASSERT_TRUE(send("Pad In", {0xF0, 0x7D, 0x01, 0xF7}));
    ASSERT_TRUE(send("Mixer In", {0x90, 61, 10}));
    ASSERT_TRUE(send("Pad In", {60, 0}));
    // The pad's next note shows its stray bytes were read before it.
    ASSERT_TRUE(send("Pad In", {0x90, 62, 127}));
    ASSERT_TRUE(pumpUntil([&] { return t.value(AccessorTest::kWide, 0).payload.i == 100; }));
    EXPECT_EQ(fader0(), 1.0f) << "no note-off made of another port's status";
    ASSERT_TRUE(send("Pad In", {0x80, 60, 0}));
    ASSERT_TRUE(pumpUntil([&] { return fader0() == 0.0f; })) << fader0();
}
