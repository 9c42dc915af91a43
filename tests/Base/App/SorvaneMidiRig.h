/*
 * Builds a running MIDI output setup for a test and takes it down again. The rig swaps the base
 * rig's audio for one whose host creates the MIDI driver, starts the interface, picks its ports
 * from the list and finally starts the output object. Tests send messages made by the two helpers
 * through that object, wait for its counters, and read the bytes back from the in-process system.
 * Both waiting and reading back flush the driver's outputs.
 */
#pragma once
// The MIDI output object on the real audio host (the pumped null device)
// whose interface lists two output ports and one input port of the
// in-process MIDI system (or, given a system, that system's ports found by
// name), every port open and started, the object started.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/App/SorvaneMidi.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/MidiSystem.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/TempDir.h"

namespace SorvaneMidiTest {

using namespace AppDecksTest;
using Hcy::AB::LockedMidiDevice;
using Bytes = std::vector<uint8_t>;

class TwoOutputHost : public HostTest::NullHostInterface {
public:
    using HostTest::NullHostInterface::NullHostInterface;
    // Another system than the in-process one (JACK), made when the drivers are.
    std::function<std::unique_ptr<Hcy::QSA::MidiSystem>()> makeSystem;
    // Stays null when makeSystem supplies the system, and the three addresses below stay empty.
    // MidiRig::written() goes through this pointer, so it works with the in-process system alone.
    Hcy::QSA::MidiSystemInProcess* midi = nullptr;
    Hcy::QSA::AlsaMidiDriver* driver = nullptr;
    std::string outA, outB, in;

protected:
    void createDrivers() override
    {
        HostTest::NullHostInterface::createDrivers();
        std::unique_ptr<Hcy::QSA::MidiSystem> system;
        if (makeSystem) {
            system = makeSystem();
        } else {
            auto owned = std::make_unique<Hcy::QSA::MidiSystemInProcess>();
            // Taken before ownership moves to the driver. The addresses returned by plug() are
            // what written() expects.
            midi = owned.get();
            outA = midi->plug(true, "Out A");
            outB = midi->plug(true, "Out B");
            in = midi->plug(false, "Pads In");
            system = std::move(owned);
        }
        auto made = std::make_unique<Hcy::QSA::AlsaMidiDriver>(this, std::move(system));
        driver = made.get();
        addMidiDriver(std::move(made));
    }
};

struct MidiRig {
    // The ports are found by name: on JACK, the names of the test clients'
    // ports.
    explicit MidiRig(std::function<std::unique_ptr<Hcy::QSA::MidiSystem>()> makeSystem = nullptr,
                     const std::string& nameA = "Out A", const std::string& nameB = "Out B",
                     const std::string& nameIn = "Pads In")
    {
        HostTest::openTestStores(stores.path(), "Sorvane MIDI Output Test");
        initSettingsRegistry();
        // The application's pointer is cleared before the old audio is destroyed, so it does not
        // dangle until the new one is set.
        rig.app.audio = nullptr;
        rig.audio.reset();
        auto owned = std::make_unique<TwoOutputHost>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
        host = owned.get();
        // Must be set before startInterface(), as createDrivers() reads it. The plain host pointer
        // stays usable after the move below, since the audio object then owns the host.
        host->makeSystem = std::move(makeSystem);
        rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
        rig.app.audio = rig.audio.get();
        rig.app.audioSettings().setDeviceName(u"Null audio device");
        rig.app.audioSettings().setSampleRate(int32_t(kRate));
        EXPECT_TRUE(rig.audio->startInterface());
        EXPECT_TRUE(rig.audio->openAudioDevice());
        int32_t port = 1;
        for (LockedMidiDevice* e = host->firstMidiEntry(); e; e = e->next()) {
            const std::string name = Hcy::GP::toUtf8(e->name());
            // Ids count up from 1, so no port gets -1, the value that addresses all outputs.
            e->setPortId(port++);
            const bool output = e->type() == LockedMidiDevice::Output;
            // A part of the name is enough, and the last match wins. Checking the direction lets
            // "padA" name both an output and an input.
            if (output && name.find(nameA) != std::string::npos) a = e;
            if (output && name.find(nameB) != std::string::npos) b = e;
            if (!output && name.find(nameIn) != std::string::npos) input = e;
        }
        // A constructor cannot use ASSERT_TRUE, so it records the failure and returns with midi
        // still null.
        if (!a || !b || !input) {
            ADD_FAILURE() << "the MIDI ports are not listed";
            return;
        }
        EXPECT_TRUE(a->open() && a->start() && b->open() && b->start() && input->open() && input->start());
        midi = std::make_unique<SorvaneMidi>(rig.app);
        EXPECT_TRUE(midi->start());
    }
    ~MidiRig()
    {
        // The output object goes first, while the ports its send thread uses still exist.
        midi.reset();
        rig.audio->stopAudioDevice();
    }
    // What a port was written, once `count` bytes arrived (or the wait ran out).
    Bytes written(const std::string& address, size_t count)
    {
        // If the wait runs out, the bytes that did arrive are returned. Taking them empties the
        // record, so the next call sees new bytes only.
        host->midi->waitForWritten(address, count, 10000);
        for (auto* output : host->driver->outputs()) output->flush();
        return host->midi->takeWritten(address);
    }
    // Nothing more arrives: the send thread's rounds are over.
    void settle(uint64_t handled)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Counts from the object's creation, sent and unsent together. Dropped messages are in
        // neither: 501 sends to a queue of 500 settle at 500.
        while (midi->sentCount() + midi->unsentCount() < handled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto* output : host->driver->outputs()) output->flush();
    }

    TestSupport::TempDir stores;
    Rig rig;
    TwoOutputHost* host = nullptr;
    LockedMidiDevice* a = nullptr;
    LockedMidiDevice* b = nullptr;
    LockedMidiDevice* input = nullptr;
    std::unique_ptr<SorvaneMidi> midi;
};

inline Hcy::AB::MidiEvent note(uint8_t status, uint8_t key, uint8_t velocity, int32_t port)
{
    Hcy::AB::MidiEvent e;
    e.port = port;
    e.message[0] = status;
    e.message[1] = key;
    e.message[2] = velocity;
    return e;
}

// The body comes without its frame: {0x7D, 0x01} becomes F0 7D 01 F7, hence the two extra bytes.
// The deleter frees the record with its last reference.
inline Hcy::AB::SysExRecordShared sysEx(const Bytes& body, int32_t port)
{
    Hcy::AB::SysExRecordShared record(Hcy::AB::createEventRecord(uint32_t(body.size() + 2)), Hcy::AB::SysExDeleter{});
    Bytes whole{0xF0};
    whole.insert(whole.end(), body.begin(), body.end());
    whole.push_back(0xF7);
    record->setSysExData(whole.data(), uint32_t(whole.size()));
    record->port = port;
    return record;
}

} // namespace SorvaneMidiTest
