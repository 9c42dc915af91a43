// The MIDI output object on the real audio host (the pumped null device)
// whose interface lists two output ports and one input port of the
// in-process MIDI system: the send thread's batches per port, SysEx in
// queue order, port -1, the engine path, the discard on a path switch, the
// full queue, a vanishing port, the stop, the one-port open and close, and
// sends from a thread marked as the audio thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/App/SorvaneMidi.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/gp/Registry.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/MidiSystem.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/Base/App/SorvaneMidiRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace AppDecksTest;
using namespace SorvaneMidiTest;

TEST(SorvaneMidiSendThread, OneWakeUpBatchesEachPortsShortMessagesThenItsSysExInQueueOrder)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    const int32_t pa = r.a->portId(), pb = r.b->portId();
    const uint64_t rounds = midi.drainRounds();
    {
        // Queued while the thread cannot take them: one wake-up finds all.
        SorvaneMidi::QueueHold hold(midi);
        EXPECT_TRUE(midi.send(note(0x90, 1, 1, pa)));
        EXPECT_TRUE(midi.sendSysEx(sysEx({0x7D, 0x01}, -1)));
        EXPECT_TRUE(midi.send(note(0x90, 2, 2, -1)));
        EXPECT_TRUE(midi.sendSysEx(sysEx({0x7D, 0x02}, pb)));
        EXPECT_TRUE(midi.send(note(0x90, 3, 3, pb)));
        EXPECT_TRUE(midi.send(note(0x90, 4, 4, r.input->portId()))) << "queued; no output has the input's port";
        EXPECT_FALSE(midi.sendSysEx(nullptr)) << "an empty SysEx pointer does nothing";
    }
    r.settle(6);
    EXPECT_EQ(midi.drainRounds(), rounds + 1);
    // Short messages first (the batch, in queue order, port -1 among those
    // addressed to the port), then the SysEx in queue order.
    EXPECT_EQ(r.written(r.host->outA, 10), Bytes({0x90, 1, 1, 0x90, 2, 2, 0xF0, 0x7D, 0x01, 0xF7}));
    EXPECT_EQ(r.written(r.host->outB, 14),
              Bytes({0x90, 2, 2, 0x90, 3, 3, 0xF0, 0x7D, 0x01, 0xF7, 0xF0, 0x7D, 0x02, 0xF7}));
    EXPECT_EQ(midi.sentCount(), 5u);
    EXPECT_EQ(midi.unsentCount(), 1u) << "the input port's message reached nothing";
    EXPECT_EQ(midi.droppedCount(), 0u);
}

TEST(SorvaneMidiSendThread, AFullQueueKeepsFiveHundredAndCountsTheRestFromThreeThreadsWithoutAllocating)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    const int32_t pa = r.a->portId();
    {
        SorvaneMidi::QueueHold hold(midi);
        for (int i = 0; i < 501; ++i) midi.send(note(0xB0, 7, uint8_t(i & 0x7F), pa));
        EXPECT_EQ(midi.droppedCount(), 1u);
        // Three threads hammer the full queue: every send returns at once,
        // dropped and counted, with nothing allocated nor waited for.
        std::atomic<bool> safe{true};
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&] {
                TestSupport::AllocationCounter audio;
                for (int i = 0; i < 3333; ++i)
                    if (midi.send(note(0xB0, 8, 0, pa))) safe = false;
                if (!audio.realTimeSafe()) safe = false;
            });
        for (std::thread& s : senders) s.join();
        EXPECT_TRUE(safe);
        EXPECT_EQ(midi.droppedCount(), 1u + 3u * 3333u);
    }
    r.settle(500);
    EXPECT_EQ(midi.sentCount(), 500u);
    const Bytes bytes = r.written(r.host->outA, 1500);
    ASSERT_EQ(bytes.size(), 1500u);
    for (size_t i = 0; i < 500; ++i) EXPECT_EQ(bytes[3 * i + 2], uint8_t(i & 0x7F)) << i;
}

TEST(SorvaneMidiSendThread, APortThatVanishesLosesItsMessagesAndTheOthersGo)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    {
        SorvaneMidi::QueueHold hold(midi);
        EXPECT_TRUE(midi.send(note(0x90, 10, 1, r.a->portId())));
        EXPECT_TRUE(midi.send(note(0x90, 11, 1, r.b->portId())));
        r.host->midi->unplug(r.host->outA);
        ASSERT_TRUE(r.host->driver->rescan());
        EXPECT_FALSE(r.a->isStarted());
    }
    r.settle(2);
    EXPECT_EQ(r.written(r.host->outB, 3), Bytes({0x90, 11, 1}));
    EXPECT_EQ(midi.sentCount(), 1u);
    EXPECT_EQ(midi.unsentCount(), 1u);
}

TEST(SorvaneMidiSendThread, SysExWithoutPayloadAndOfAMegabyteGoOutWhole)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    Bytes big(1u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 0x7F);
    // The maker's id alone: no payload byte.
    EXPECT_TRUE(midi.sendSysEx(sysEx({0x7D}, r.a->portId())));
    EXPECT_TRUE(midi.sendSysEx(sysEx(big, r.b->portId())));
    r.settle(2);
    EXPECT_EQ(r.written(r.host->outA, 3), Bytes({0xF0, 0x7D, 0xF7}));
    const Bytes out = r.written(r.host->outB, big.size() + 2);
    ASSERT_EQ(out.size(), big.size() + 2);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), out.begin() + 1));
}

TEST(SorvaneMidiPaths, EngineOutputGoesOnTheEnginesQueueAndTheSwitchDiscardsWhatWaited)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    const uint64_t rounds = midi.drainRounds();
    SettingsStore store;
    // Waiting for the send thread when the settings switch the path: gone.
    {
        SorvaneMidi::QueueHold hold(midi);
        EXPECT_TRUE(midi.send(note(0x90, 20, 1, -1)));
        auto record = sysEx({0x7D}, -1);
        std::weak_ptr<Hcy::AB::MidiSysExEvent> watch = record;
        EXPECT_TRUE(midi.sendSysEx(record));
        record.reset();
        store.setValue(SorvaneMidi::kSendClockKey, SettingValue(true), true);
        midi.readSettings(store);
        EXPECT_TRUE(midi.engineOutput());
        EXPECT_TRUE(midi.sendClock());
        EXPECT_TRUE(watch.expired()) << "the discarded SysEx record was released";
    }
    // The engine path: nothing leaves until a device block runs, and the
    // send thread never wakes for it.
    EXPECT_TRUE(midi.send(note(0x90, 21, 2, r.b->portId()), 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // what a send thread would have sent
    for (auto* output : r.host->driver->outputs()) output->flush();
    EXPECT_TRUE(r.host->midi->takeWritten(r.host->outA).empty());
    EXPECT_TRUE(r.host->midi->takeWritten(r.host->outB).empty());
    ASSERT_TRUE(r.host->nullDevice()->pumpBlock());
    EXPECT_EQ(r.written(r.host->outB, 3), Bytes({0x90, 21, 2}));
    EXPECT_TRUE(r.host->midi->takeWritten(r.host->outA).empty());
    EXPECT_EQ(midi.drainRounds(), rounds);
    // Back to the send thread: again without a device block.
    store.setValue(SorvaneMidi::kSendClockKey, SettingValue(false), true);
    midi.readSettings(store);
    EXPECT_FALSE(midi.engineOutput());
    EXPECT_TRUE(midi.send(note(0x80, 21, 0, r.b->portId())));
    EXPECT_EQ(r.written(r.host->outB, 3), Bytes({0x80, 21, 0}));
}

// The log says which path MIDI output takes from the first settings round
// on, the send thread's (the default, "Sync.MIDI.SendClock" off) as well
// as the engine's, once; then once at each switch, and never again for a
// round that keeps it.
TEST(SorvaneMidiPaths, TheLogSaysWhichPathOnceAndAgainAtEachSwitch)
{
    for (const bool stored : {false, true}) {
        TestSupport::LogCapture log;
        MidiRig r;
        SorvaneMidi& midi = *r.midi;
        SettingsStore store;
        store.setValue(SorvaneMidi::kSendClockKey, SettingValue(stored), true);
        midi.readSettings(store);
        midi.readSettings(store);
        EXPECT_EQ(log.count(SorvaneMidi::kSendThreadLine), stored ? 0u : 1u) << stored;
        EXPECT_EQ(log.count(SorvaneMidi::kEngineOutputLine), stored ? 1u : 0u) << stored;
        store.setValue(SorvaneMidi::kSendClockKey, SettingValue(!stored), true);
        midi.readSettings(store);
        EXPECT_EQ(log.count(SorvaneMidi::kSendThreadLine), 1u) << stored;
        EXPECT_EQ(log.count(SorvaneMidi::kEngineOutputLine), 1u) << stored;
    }
    // Settings without the value: the path there is, said once.
    TestSupport::LogCapture log;
    MidiRig r;
    SettingsStore empty;
    r.midi->readSettings(empty);
    r.midi->readSettings(empty);
    EXPECT_EQ(log.count(SorvaneMidi::kSendThreadLine), 1u);
    EXPECT_EQ(log.count(SorvaneMidi::kEngineOutputLine), 0u);
}

TEST(SorvaneMidiPaths, SendsFromTheAudioThreadTakeNoLockAndAllocateNothingOnEitherPath)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    midi.setSendClock(true);
    for (bool engine : {false, true}) {
        midi.setEngineOutput(engine);
        TestSupport::AllocationCounter audio;
        for (int i = 0; i < 10000; ++i) {
            midi.send(note(0x90, 60, uint8_t(i & 0x7F), -1), i % kBlockFrames);
            if (i % 24 == 0) midi.sendClockStart(i % kBlockFrames);
            midi.sendClockTick(i % kBlockFrames);
        }
        EXPECT_TRUE(audio.realTimeSafe()) << (engine ? "engine path" : "queue path");
    }
}

TEST(SorvaneMidiClockCalls, TheyFollowClockOutputTheStartedFlagAndTheBlock)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    midi.setEngineOutput(true);
    const auto out = [&] {
        r.host->nullDevice()->pumpBlock();
        for (auto* output : r.host->driver->outputs()) output->flush();
        return r.host->midi->takeWritten(r.host->outA);
    };
    // Clock output off: nothing at all.
    EXPECT_FALSE(midi.sendClockStart(0));
    EXPECT_FALSE(midi.sendClockTick(0));
    EXPECT_FALSE(midi.sendClockStop());
    EXPECT_TRUE(out().empty());
    midi.setSendClock(true);
    EXPECT_FALSE(midi.sendClockStop()) << "a stop without a start sends nothing";
    EXPECT_FALSE(midi.sendClockTick(5)) << "no tick before a start";
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(midi.sendClockStart(2));
    EXPECT_TRUE(midi.clockStarted());
    EXPECT_FALSE(midi.sendClockTick(-1));
    EXPECT_FALSE(midi.sendClockTick(kBlockFrames)) << "outside the block";
    EXPECT_TRUE(midi.sendClockTick(kBlockFrames - 1));
    EXPECT_EQ(out(), Bytes({0xFA, 0xF8}));
    EXPECT_TRUE(midi.sendClockStop());
    EXPECT_FALSE(midi.clockStarted());
    EXPECT_FALSE(midi.sendClockStop());
    EXPECT_EQ(out(), Bytes({0xFC}));
}

// A Start the full queue dropped starts no clock: no pulse may follow it
// (a receiver would hear pulses it never started on). Once the queue has
// room, the next Start starts it.
TEST(SorvaneMidiClockCalls, AStartTheFullQueueDroppedStartsNoClock)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    midi.setSendClock(true);
    midi.setEngineOutput(false);
    const int32_t pa = r.a->portId();
    {
        SorvaneMidi::QueueHold hold(midi);
        for (int i = 0; i < SorvaneMidi::kQueueNodes; ++i) ASSERT_TRUE(midi.send(note(0xB0, 7, 1, pa)));
        EXPECT_FALSE(midi.sendClockStart(0));
        EXPECT_FALSE(midi.clockStarted());
        EXPECT_FALSE(midi.sendClockTick(0)) << "a pulse after a dropped Start";
    }
    r.settle(SorvaneMidi::kQueueNodes);
    EXPECT_TRUE(midi.sendClockStart(0));
    EXPECT_TRUE(midi.clockStarted());
    EXPECT_TRUE(midi.sendClockTick(0));
}

// Records what the log writes.
struct LogLines : LogSink {
    LogLines() { addLogSink(this); }
    ~LogLines() override { removeLogSink(this); }
    void onLogEntry(const LogEntry& entry) override
    {
        std::lock_guard hold(lock);
        lines.push_back(Hcy::GP::toUtf8(entry.text));
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST(SorvaneMidiLifecycle, StartStopAndTheOnePortOpenAndClose)
{
    MidiRig r;
    SorvaneMidi& midi = *r.midi;
    EXPECT_FALSE(midi.start()) << "a second start changes nothing";
    EXPECT_TRUE(midi.isRunning());

    // The port tables: each direction in the interface's order.
    std::vector<LockedMidiDevice*> outputs, inputs;
    midi.listMidiDevices(outputs, 1);
    midi.listMidiDevices(inputs, 0);
    EXPECT_EQ(outputs, std::vector<LockedMidiDevice*>({r.a, r.b}));
    EXPECT_EQ(inputs, std::vector<LockedMidiDevice*>({r.input}));

    EXPECT_TRUE(midi.closeMidiDevice(*r.b));
    EXPECT_FALSE(r.b->isOpen());
    EXPECT_TRUE(midi.openMidiDevice(*r.b));
    EXPECT_TRUE(r.b->isOpen() && r.b->isStarted());

    // Stopped with a SysEx still waiting: released, never sent.
    auto record = sysEx({0x7D}, -1);
    std::weak_ptr<Hcy::AB::MidiSysExEvent> watch = record;
    {
        SorvaneMidi::QueueHold hold(midi);
        EXPECT_TRUE(midi.sendSysEx(record));
        record.reset();
        std::thread stopper([&] { midi.stop(); });
        while (midi.isRunning()) std::this_thread::yield();
        // The thread, woken for the SysEx, waits for this hold; then it stops.
        hold.release();
        stopper.join();
    }
    EXPECT_TRUE(watch.expired());
    for (auto* output : r.host->driver->outputs()) output->flush();
    EXPECT_TRUE(r.host->midi->takeWritten(r.host->outA).empty());
    EXPECT_FALSE(midi.send(note(0x90, 1, 1, -1))) << "nothing is taken once stopped";
    midi.stop(); // twice: nothing
    EXPECT_TRUE(r.a->isStarted()) << "the ports stay with the interface";

    // Started again: a new send thread.
    ASSERT_TRUE(midi.start());
    EXPECT_TRUE(midi.send(note(0x90, 2, 2, r.a->portId())));
    EXPECT_EQ(r.written(r.host->outA, 3), Bytes({0x90, 2, 2}));

    // stopMidi: every running port stopped and closed, each logged.
    Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0);
    const std::string logFile = (r.stores.path() / "Sorvane.log").string();
    ASSERT_TRUE(openLogAtPath(logFile));
    {
        LogLines log;
        midi.stopMidi();
        EXPECT_FALSE(r.a->isOpen());
        EXPECT_FALSE(r.b->isOpen());
        EXPECT_FALSE(r.input->isOpen());
        std::lock_guard hold(log.lock);
        for (const char* name : {"Out A", "Out B", "Pads In"}) {
            const std::string text = std::string("SorvaneMidi::stopMidi  - Stopping MidiDevice ") + name + ".  ";
            EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }),
                      1)
                << text;
        }
    }
    closeLog();
}

// The same batch and SysEx round on JACK MIDI: two controller clients of
// the test's server are the two outputs; each hears its messages one by
// one, the short ones of the wake-up before the SysEx.
TEST(SorvaneMidiOnJack, OneWakeUpBatchesEachPortsShortMessagesThenItsSysEx)
{
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient padA("padA"), padB("padB");
    ASSERT_TRUE(padA.ok() && padB.ok());
    MidiRig r([] { return Hcy::QSA::createJackMidiSystem(); }, "padA", "padB", "padA");
    ASSERT_TRUE(r.a && r.b && r.input) << "the test clients' ports are listed";
    ASSERT_TRUE(TestSupport::eventually([&] { return !padA.peers(false).empty() && !padB.peers(false).empty(); }));
    SorvaneMidi& midi = *r.midi;
    {
        SorvaneMidi::QueueHold hold(midi);
        EXPECT_TRUE(midi.send(note(0x90, 1, 1, r.a->portId())));
        EXPECT_TRUE(midi.sendSysEx(sysEx({0x7D, 0x01}, -1)));
        EXPECT_TRUE(midi.send(note(0x90, 2, 2, -1)));
        EXPECT_TRUE(midi.send(note(0x90, 3, 3, r.b->portId())));
    }
    ASSERT_TRUE(padA.waitForReceived(3, 10000));
    ASSERT_TRUE(padB.waitForReceived(3, 10000));
    using Messages = std::vector<Bytes>;
    EXPECT_EQ(padA.received(), Messages({{0x90, 1, 1}, {0x90, 2, 2}, {0xF0, 0x7D, 0x01, 0xF7}}));
    EXPECT_EQ(padB.received(), Messages({{0x90, 2, 2}, {0x90, 3, 3}, {0xF0, 0x7D, 0x01, 0xF7}}));
    EXPECT_EQ(midi.sentCount(), 4u);
}

} // namespace
