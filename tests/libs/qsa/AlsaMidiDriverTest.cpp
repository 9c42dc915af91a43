/*
 * Exercises an ALSA MIDI driver, first on an in-process MIDI system whose ports the tests plug and
 * unplug by hand, then on the real ALSA sequencer where one can be opened. A factory installed in
 * a recording engine builds the driver when the engine initializes its drivers; the tests then
 * cause rescans, open and start ports, and compare what the engine or the system recorded. Input
 * may arrive on another thread, so tests wait for it and read the recordings under the engine's
 * mutex. Delayed rescans run on timer ticks that the tests dispatch themselves. The engine owns
 * the driver, so the raw pointers are used only until its drivers are shut down.
 */
#include "libs/qsa/AlsaMidiDriver.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "libs/ab/EventList.h"
#include "libs/gp/DebugOutput.h"
#include "libs/gp/RegularAllocator.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/qsa/MidiSystemInProcess.h"
#include "libs/uia/Timer.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using namespace QsaTest;
using Hcy::AB::MidiEvent;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

// The driver on an in-process MIDI system, owned by a recording engine.
struct MidiRig {
    // The factory runs only when the engine initializes its drivers, so a test fills initial first
    // and then calls start(). The lambda keeps this, so a rig must stay where it was built.
    MidiRig()
    {
        engine.makeMidiDrivers = [this](auto& drivers) {
            auto owned = std::make_unique<MidiSystemInProcess>();
            // Taken before the ownership moves on to the driver; the pointer is good only as long
            // as the driver keeps the system.
            system = owned.get();
            // Plugged before the driver exists, so its first listing already finds these ports.
            // addresses[i] is the address of initial[i].
            for (auto& [output, name] : initial) addresses.push_back(system->plug(output, name));
            auto d = std::make_unique<AlsaMidiDriver>(&engine, std::move(owned));
            driver = d.get();
            drivers.push_back(std::move(d));
        };
    }
    // A failed ASSERT returns from this helper only, not from the test that called it.
    void start() { ASSERT_TRUE(engine.initializeDrivers()); }
    // Returns a copy made under the lock, so callers can index it while more input arrives. It
    // must not be called with the engine's mutex held: the mutex is not recursive.
    std::vector<MidiEvent> events()
    {
        std::lock_guard<std::mutex> hold(engine.mutex);
        return engine.events;
    }

    // Each pair is the direction, true for an output, and the port's name.
    std::vector<std::pair<bool, std::string>> initial;
    // Holds the addresses of the initial ports only; a test that plugs more later keeps what
    // plug() returns.
    std::vector<std::string> addresses;
    RecordingEngine engine;
    MidiSystemInProcess* system = nullptr;
    AlsaMidiDriver* driver = nullptr;
};

TEST(AlsaMidiDriver, IdenticalPortsAreNumberedAndKeepTheirObjectsAcrossRescans)
{
    MidiRig rig;
    // Three inputs, X, X and Y, and one output X. The directions are numbered apart, so the output
    // stays a plain X.
    rig.initial = {{false, "X"}, {false, "X"}, {true, "X"}, {false, "Y"}};
    rig.start();
    EXPECT_EQ(utf8(rig.driver->getName()), "ALSA MIDI");
    ASSERT_EQ(rig.driver->inputs().size(), 3u);
    auto* first = rig.driver->inputs()[0];
    auto* second = rig.driver->inputs()[1];
    auto* y = rig.driver->inputs()[2];
    EXPECT_EQ(utf8(first->getName()), "X");
    EXPECT_EQ(utf8(second->getName()), "X #2");
    EXPECT_EQ(utf8(second->getUid()), "ALSA MIDI Input X #2");
    EXPECT_EQ(utf8(rig.driver->outputs()[0]->getUid()), "ALSA MIDI Output X");
    // Inputs are announced before outputs, whatever the order of plugging: the last X is the
    // output, although it was plugged before Y.
    EXPECT_EQ(rig.engine.takeLog(),
              std::vector<std::string>({"midi added X", "midi added X #2", "midi added Y", "midi added X"}));

    // Unplugging the first X: the occurrence-0 object stays, now on the
    // second one's address; the "X #2" object goes.
    first->setPortId(7);
    rig.system->unplug(rig.addresses[0]);
    ASSERT_TRUE(rig.driver->rescan());
    // Ports are matched by name and occurrence, not by address. With one X left there is only
    // occurrence 0, so the first object lives on at the second one's address, with the port id set
    // above.
    ASSERT_EQ(rig.driver->inputs().size(), 2u);
    EXPECT_EQ(rig.driver->inputs()[0], first);
    EXPECT_EQ(first->address(), rig.addresses[1]);
    EXPECT_EQ(first->portId(), 7);
    EXPECT_EQ(rig.driver->inputs()[1], y);
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"midi removed X #2"}));
    rig.engine.shutdownDrivers();
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"midi removed X", "midi removed Y", "midi removed X"}));
}

TEST(AlsaMidiDriver, ABurstOfArrivalsCausesOneRescanFourTicksAfterTheLast)
{
    // The tick may already be 160 ms from an earlier test in the same process; then a refused
    // change is fine.
    ASSERT_TRUE(Hcy::UIA::setBaseTick(160) || Hcy::UIA::getBaseTick() == 160);
    MidiRig rig;
    rig.start();
    const uint32_t before = rig.driver->rescanCount();
    // -1 means that no rescan is pending.
    EXPECT_EQ(rig.driver->countdown(), -1);
    Hcy::UIA::dispatchTimers(); // idle: nothing
    EXPECT_EQ(rig.driver->rescanCount(), before);

    rig.system->plug(false, "A");
    rig.driver->onDeviceChange(0);
    Hcy::UIA::dispatchTimers();
    Hcy::UIA::dispatchTimers();      // 320 ms later another device arrives
    rig.system->plug(false, "B");
    rig.driver->onDeviceChange(0);
    // These make five ticks since A arrived but only three since B. Without a restart of the
    // countdown at the second arrival the rescan would have come by now.
    for (int tick = 0; tick < 3; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.driver->rescanCount(), before);
    Hcy::UIA::dispatchTimers(); // the fourth tick after the last arrival
    EXPECT_EQ(rig.driver->rescanCount(), before + 1);
    EXPECT_EQ(rig.driver->inputs().size(), 2u);
    // The countdown ends with its rescan: further ticks must not cause another.
    for (int tick = 0; tick < 10; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.driver->rescanCount(), before + 1);
    rig.engine.shutdownDrivers();
    // The driver's timer must go with it, or later ticks would call into an object that is gone.
    EXPECT_EQ(Hcy::UIA::timerCount(), 0u);
}

// A port that comes while the driver runs, with no device notification
// (a JACK client's port, a sequencer client of software): the system's
// word, posted from its own thread, starts the countdown on the GUI
// thread, and the rescan four ticks later lists it. A port that goes is
// removed the same way. Shut down, the system's word reaches nobody.
TEST(AlsaMidiDriver, PortsThatTheSystemSaysCameOrWentAreRescannedAfterTheCountdown)
{
    ASSERT_TRUE(Hcy::UIA::setBaseTick(160) || Hcy::UIA::getBaseTick() == 160);
    // The post from the other thread travels through this window, which an earlier test may have
    // created already.
    if (!Hcy::UIA::hasAsyncEventWindow()) ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    MidiRig rig;
    rig.start();
    rig.engine.takeLog();
    const uint32_t before = rig.driver->rescanCount();
    std::string address;
    // The system's own thread.
    std::thread([&] { address = rig.system->plug(false, "Late Pad"); }).join();
    // The thread has been joined, so plug() is done and its word is waiting. The unchanged
    // countdown shows that the driver is not touched from the foreign thread.
    EXPECT_EQ(rig.driver->countdown(), -1) << "not before the GUI thread takes the post";
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(rig.driver->countdown(), DelayedRescan::kRescanTicks);
    for (int tick = 0; tick < 3; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.driver->rescanCount(), before);
    Hcy::UIA::dispatchTimers();
    EXPECT_EQ(rig.driver->rescanCount(), before + 1);
    ASSERT_EQ(rig.driver->inputs().size(), 1u);
    EXPECT_EQ(utf8(rig.driver->inputs()[0]->getName()), "Late Pad");
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"midi added Late Pad"}));

    // Unplugged from the test's own thread this time; the word is still posted and takes effect
    // only when the pending events are processed.
    rig.system->unplug(address);
    Hcy::UIA::processPendingEvents();
    for (int tick = 0; tick < 4; ++tick) Hcy::UIA::dispatchTimers();
    EXPECT_TRUE(rig.driver->inputs().empty());
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"midi removed Late Pad"}));

    rig.engine.takeLog();
    // Only the driver is shut down here, not yet the engine's whole list, so that the object can
    // still be asked for its countdown below.
    rig.driver->shutdown();
    rig.system->plug(false, "After");
    EXPECT_EQ(Hcy::UIA::processPendingEvents(), 0) << "nothing was posted";
    EXPECT_EQ(rig.driver->countdown(), -1);
    rig.engine.shutdownDrivers();
}

// A controller that went and came back between two rescans (the system
// lists the same name at the same address, another instance) and one that
// came back at another address: each open port keeps its object, its port
// id and its state, and its stream is connected to the port there now, so
// input from the controller arrives and output reaches it. A closed port
// just takes the new place.
TEST(AlsaMidiDriver, AnOpenPortWhoseControllerCameBackBetweenTwoRescansIsConnectedToItAgain)
{
    MidiRig rig;
    // Addresses 0 and 1 are the input and the output of the Pad, both opened below; address 2 is
    // the input that stays closed.
    rig.initial = {{false, "Pad"}, {true, "Pad"}, {false, "Idle"}};
    rig.start();
    auto* in = rig.driver->inputs()[0];
    auto* out = rig.driver->outputs()[0];
    auto* idle = rig.driver->inputs()[1];
    in->setPortId(3);
    ASSERT_TRUE(in->open());
    ASSERT_TRUE(in->start());
    ASSERT_TRUE(out->open());
    ASSERT_TRUE(out->start());
    rig.engine.takeLog();

    // Gone and back at the same addresses before any rescan.
    rig.system->reenumerate(rig.addresses[0]);
    rig.system->reenumerate(rig.addresses[1]);
    // The open stream belongs to the instance that went, so until a rescan connects it again a
    // message from the controller finds no listener.
    const uint8_t lost[] = {0x90, 1, 1};
    EXPECT_FALSE(rig.system->sendFromDevice(rig.addresses[0], lost, 3)) << "nothing of ours listens to it";
    ASSERT_TRUE(rig.driver->rescan());
    ASSERT_EQ(rig.driver->inputs()[0], in);
    ASSERT_EQ(rig.driver->outputs()[0], out);
    EXPECT_EQ(in->reconnections(), 1u);
    EXPECT_EQ(out->reconnections(), 1u);
    // Nothing happened to this port and it is closed, so there was no stream to connect.
    EXPECT_EQ(idle->reconnections(), 0u);
    EXPECT_TRUE(rig.engine.takeLog().empty()) << "no removal, no arrival";
    EXPECT_TRUE(in->isOpen() && in->isRunning());
    EXPECT_TRUE(out->isOpen() && out->isRunning());
    EXPECT_EQ(in->portId(), 3);

    const uint8_t note[] = {0x90, 0x3C, 0x7F};
    ASSERT_TRUE(rig.system->sendFromDevice(rig.addresses[0], note, 3));
    ASSERT_TRUE(TestSupport::eventually([&] { return !rig.events().empty(); }));
    // The message word holds the bytes with the first one lowest: 0x90, 0x3C, 0x7F becomes
    // 0x7F3C90.
    EXPECT_EQ(rig.events()[0].messageWord(), 0x7F3C90u);
    EXPECT_EQ(rig.events()[0].port, 3);

    Hcy::GP::Atomic::RegularAllocator nodes;
    Hcy::AB::initEventAllocator(nodes, 16, 16);
    Hcy::AB::EventList list(nodes);
    list.allocateEvent(0, 0x403BB0);
    ASSERT_TRUE(out->sendEvents(list));
    // Sent messages are queued; flush before looking at what was written.
    out->flush();
    EXPECT_EQ(rig.system->takeWritten(rig.addresses[1]), std::vector<uint8_t>({0xB0, 0x3B, 0x40}));

    // Back at another address: the open input follows it; the closed one
    // is only moved.
    rig.system->unplug(rig.addresses[0]);
    rig.system->unplug(rig.addresses[2]);
    const std::string moved = rig.system->plug(false, "Pad");
    const std::string idleMoved = rig.system->plug(false, "Idle");
    ASSERT_TRUE(rig.driver->rescan());
    ASSERT_EQ(rig.driver->inputs().size(), 2u);
    EXPECT_EQ(rig.driver->inputs()[0], in);
    EXPECT_EQ(in->address(), moved);
    // One reconnection for the return at the same address, one for the move to another.
    EXPECT_EQ(in->reconnections(), 2u);
    EXPECT_EQ(rig.driver->inputs()[1], idle);
    EXPECT_EQ(idle->address(), idleMoved);
    EXPECT_EQ(idle->reconnections(), 0u);
    EXPECT_FALSE(idle->isOpen());
    EXPECT_EQ(rig.system->openStreams(rig.addresses[0]), 0) << "the stream of the port that went is closed";
    ASSERT_TRUE(rig.system->sendFromDevice(moved, note, 3));
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.events().size() >= 2; }));
    EXPECT_EQ(rig.events()[1].messageWord(), 0x7F3C90u);

    // Stop first: a started port refuses to close.
    in->stop();
    in->close();
    out->stop();
    out->close();
}

TEST(AlsaMidiDriver, InputsStampAndParseWhatTheyReceive)
{
    MidiRig rig;
    rig.initial = {{false, "Pads"}};
    rig.start();
    auto* pads = rig.driver->inputs()[0];
    pads->setPortId(4);
    EXPECT_FALSE(pads->start()); // not open
    ASSERT_TRUE(pads->open());
    // Opening allocates the four buffers, starting queues them, and stopping takes them back,
    // which the counts here and below follow.
    EXPECT_EQ(pads->allocatedBuffers(), 4u);
    EXPECT_EQ(pads->queuedBuffers(), 0u);
    ASSERT_TRUE(pads->start());
    EXPECT_EQ(pads->queuedBuffers(), 4u);

    // Taken before sending from the same clock that stamps the events, so each stamp must lie
    // between this and a reading made afterwards.
    const uint64_t before = Hcy::QSA::currentTimeMicroseconds();
    // Seven bytes give three events: 0xFE is dropped, 0xF8 stands alone, 0x90 0x3C 0x7F is a note,
    // and 0x3E 0x00 has no status of its own and takes over 0x90, giving 0x003E90.
    const uint8_t bytes[] = {0xFE, 0xF8, 0x90, 0x3C, 0x7F, 0x3E, 0x00};
    ASSERT_TRUE(rig.system->sendFromDevice(rig.addresses[0], bytes, sizeof bytes));
    // Waits for at least three, so that a surplus event fails the exact count below instead of the
    // wait.
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.events().size() >= 3; }));
    const std::vector<MidiEvent> events = rig.events();
    ASSERT_EQ(events.size(), 3u); // active sensing dropped
    EXPECT_EQ(events[0].messageWord(), 0xF8u);
    EXPECT_EQ(events[1].messageWord(), 0x7F3C90u);
    EXPECT_EQ(events[2].messageWord(), 0x003E90u); // running status
    for (const MidiEvent& e : events) {
        EXPECT_EQ(e.port, 4);
        EXPECT_EQ(e.kind, Hcy::AB::kMidiShortMessage);
        EXPECT_GE(e.time, before);
        EXPECT_LE(e.time, Hcy::QSA::currentTimeMicroseconds());
    }
    pads->close(); // refused while started
    EXPECT_TRUE(pads->isOpen());
    pads->stop();
    EXPECT_EQ(pads->queuedBuffers(), 0u);
    pads->close();
    EXPECT_FALSE(pads->isOpen());
    EXPECT_EQ(rig.system->openStreams(rig.addresses[0]), 0);
}

TEST(AlsaMidiDriver, SystemExclusiveInputSurvivesAStopAndStart)
{
    MidiRig rig;
    rig.initial = {{false, "Synth"}};
    rig.start();
    rig.engine.setSysExEnabled(true);
    auto* synth = rig.driver->inputs()[0];
    ASSERT_TRUE(synth->open());
    ASSERT_TRUE(synth->start());
    // After a restart all four buffers must be queued again, or the long message below would have
    // too little to arrive in.
    synth->stop();
    ASSERT_TRUE(synth->start());
    EXPECT_EQ(synth->queuedBuffers(), 4u);
    // Longer than one buffer: joined by the parser.
    std::vector<uint8_t> message = {0xF0, 0x41};
    // Masked to seven bits, because a byte from 0x80 up would be a status and end the message
    // early.
    for (int i = 0; i < 6000; ++i) message.push_back(uint8_t(i & 0x7F));
    message.push_back(0xF7);
    ASSERT_TRUE(rig.system->sendFromDevice(rig.addresses[0], message.data(), uint32_t(message.size())));
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard<std::mutex> hold(rig.engine.mutex);
        return !rig.engine.sysEx.empty();
    }));
    std::lock_guard<std::mutex> hold(rig.engine.mutex);
    ASSERT_EQ(rig.engine.sysEx.size(), 1u);
    EXPECT_EQ(rig.engine.sysEx[0]->message[1], 0x41);
    // The length counts the payload only: of the 6003 bytes sent, 0xF0, the byte 0x41 after it and
    // the closing 0xF7 are left out.
    EXPECT_EQ(rig.engine.sysEx[0]->length, 6000u);
    // The last payload byte, 5999 & 0x7F = 111, shows that nothing was lost or shifted where the
    // buffers were joined.
    EXPECT_EQ(rig.engine.sysEx[0]->payload()[5999], uint8_t(5999 & 0x7F));
}

TEST(AlsaMidiDriver, AStrayStatusCancelsASystemExclusiveMessage)
{
    std::mutex lock;
    std::vector<std::string> lines;
    // The sink may be called from the thread that parses the input, hence the lock. It refers to
    // locals of this test, so it is taken off before they go.
    Hcy::GP::setDebugOutputSink([&](std::string_view line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.emplace_back(line);
    });
    Hcy::GP::setDebugChannelEnabled("AB.MidiParser", true);
    {
        // The rig lives in an inner scope so that its driver is gone before the sink is removed
        // and lines is read without the lock.
        MidiRig rig;
        rig.initial = {{false, "Synth"}};
        rig.start();
        rig.engine.setSysExEnabled(true);
        auto* synth = rig.driver->inputs()[0];
        ASSERT_TRUE(synth->open());
        ASSERT_TRUE(synth->start());
        // 0xF0 0x41 0x10 begins a message that 0x90 breaks off before any 0xF7. The unfinished
        // part is discarded, and 0x90 0x3C 0x64 still arrives as an ordinary note, 0x643C90.
        const uint8_t bytes[] = {0xF0, 0x41, 0x10, 0x90, 0x3C, 0x64};
        ASSERT_TRUE(rig.system->sendFromDevice(rig.addresses[0], bytes, sizeof bytes));
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.events().size() == 1; }));
        EXPECT_EQ(rig.events()[0].messageWord(), 0x643C90u);
        // Locked only now, because events() above takes the same mutex.
        std::lock_guard<std::mutex> hold(rig.engine.mutex);
        EXPECT_TRUE(rig.engine.sysEx.empty());
    }
    Hcy::GP::setDebugChannelEnabled("AB.MidiParser", false);
    Hcy::GP::setDebugOutputSink({});
    EXPECT_EQ(lines, std::vector<std::string>({"AB.MidiParser: Cancelled invalid SysEx message.\n"}));
}

TEST(AlsaMidiDriver, OutputsSendShortAndSystemExclusiveMessagesWhole)
{
    MidiRig rig;
    rig.initial = {{true, "Synth"}};
    rig.start();
    auto* synth = rig.driver->outputs()[0];
    Hcy::GP::Atomic::RegularAllocator nodes;
    Hcy::AB::initEventAllocator(nodes, 16, 16);
    Hcy::AB::EventList list(nodes);
    list.allocateEvent(0, 0x7F3C90);
    EXPECT_FALSE(synth->sendEvents(list)); // not open
    ASSERT_TRUE(synth->open());

    // Short messages may go while open; a tempo record is not one of them.
    list.allocateTempoEvent(1, 120.0f, 4, 4);
    // The high byte of the word stays unused here: only 0xC0 0x05 goes out.
    list.allocateEvent(2, 0x05C0); // program change: two bytes
    list.allocateEvent(3, 0xF8);
    // False because of the tempo record alone; the other events are sent all the same. The note
    // refused before open() is still in the list and goes first.
    EXPECT_FALSE(synth->sendEvents(list));
    synth->flush();
    EXPECT_EQ(rig.system->takeWritten(rig.addresses[0]), std::vector<uint8_t>({0x90, 0x3C, 0x7F, 0xC0, 0x05, 0xF8}));

    // System-exclusive messages need a started port.
    struct Case {
        std::vector<uint8_t> message;
    };
    // The second message starts its identifier with 0x00, which in MIDI announces a three-byte
    // one, so both forms must come out unchanged.
    const Case cases[] = {{{0xF0, 0x41, 0x10, 0x20, 0x30, 0xF7}}, {{0xF0, 0x00, 0x01, 0x02, 0x7F, 0xF7}}};
    for (const Case& c : cases) {
        Hcy::AB::SysExRecordShared record(Hcy::AB::createEventRecord(uint32_t(c.message.size())), Hcy::AB::SysExDeleter());
        record->setSysExData(c.message.data(), uint32_t(c.message.size()));
        // Open is not enough: each pass ends with stop(), so this refusal is tested for both
        // messages.
        EXPECT_FALSE(synth->sendSysEx(record));
        ASSERT_TRUE(synth->start());
        ASSERT_TRUE(synth->sendSysEx(record));
        synth->flush();
        EXPECT_EQ(rig.system->takeWritten(rig.addresses[0]), c.message);
        // Sending leaves the shared record as it was, and its bytes read back with 0xF0 and 0xF7
        // in place.
        EXPECT_EQ(Hcy::QSA::sysExBytes(*record), c.message);
        synth->stop();
    }
    EXPECT_FALSE(synth->sendSysEx(nullptr));

    // A long message goes out exactly as long as it is, in order after the
    // short messages queued before it.
    ASSERT_TRUE(synth->start());
    std::vector<uint8_t> payload(100000);
    // The product is taken before the mask, so values stay below 0x80: i = 19 gives 133 & 0x7F =
    // 5. The changing pattern would show lost or swapped pieces.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 & 0x7F);
    Hcy::AB::SysExRecordShared big(Hcy::AB::createEventRecord(uint32_t(payload.size())), Hcy::AB::SysExDeleter());
    for (uint32_t i = 0; i < payload.size(); ++i) big->setByte(i, payload[i]);
    // setByte fills the payload only; the byte that follows 0xF0 is set in the message itself.
    big->message[1] = 0x7D;
    Hcy::AB::EventList one(nodes);
    one.allocateEvent(0, 0x40B0);
    EXPECT_TRUE(synth->sendEvents(one));
    ASSERT_TRUE(synth->sendSysEx(big));
    synth->flush();
    const std::vector<uint8_t> written = rig.system->takeWritten(rig.addresses[0]);
    // Three bytes of the short message, then 0xF0, 0x7D and 0xF7 around the payload: 100006 in
    // all. The payload therefore begins at offset 5.
    ASSERT_EQ(written.size(), 3 + 3 + payload.size());
    EXPECT_EQ(written[3], 0xF0);
    EXPECT_EQ(written[4], 0x7D);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), written.begin() + 5));
    EXPECT_EQ(written.back(), 0xF7);

    // A port that refuses a message is counted, and sending goes on.
    rig.system->failNextWrite();
    // Both calls succeed, as they only queue; the refusal comes at the write and shows in
    // writeFailures(). One of the two messages arrives, three bytes.
    EXPECT_TRUE(synth->sendEvents(one));
    EXPECT_TRUE(synth->sendEvents(one));
    synth->flush();
    EXPECT_EQ(synth->writeFailures(), 1u);
    EXPECT_EQ(rig.system->takeWritten(rig.addresses[0]).size(), 3u);
}

TEST(AlsaMidiDriver, MessageLengthsFollowTheStatus)
{
    struct Case {
        uint8_t status;
        uint32_t length;
    };
    // The length includes the status byte. Zero stands for no fixed length: 0xF0 runs until its
    // end mark, and 0x40 is a data byte, not a status.
    for (const Case& c : {Case{0x90, 3}, Case{0xB5, 3}, Case{0xC0, 2}, Case{0xDF, 2}, Case{0xE0, 3}, Case{0xF1, 2},
                          Case{0xF2, 3}, Case{0xF3, 2}, Case{0xF6, 1}, Case{0xF8, 1}, Case{0xF0, 0}, Case{0x40, 0}})
        EXPECT_EQ(Hcy::QSA::midiMessageLength(c.status), c.length) << int(c.status);
}

// ---- the real sequencer, where this machine has one -----------------------------------

TEST(AlsaMidiDriver, RoundTripThroughTheAlsaSequencer)
{
    std::unique_ptr<MidiSystem> probe = createAlsaMidiSystem();
    if (!probe)
        GTEST_SKIP() << "the ALSA sequencer cannot be opened here (no /dev/snd/seq); the driver's logic is "
                        "tested on the in-process MIDI system above";
    // Opened only to learn whether a sequencer is there; the driver below opens its own.
    probe.reset();

    // A sequencer client of the test plays the device: one port others read
    // from (our input) and one others write to (our output).
    snd_seq_t* device = nullptr;
    ASSERT_EQ(snd_seq_open(&device, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(device, "Sorvane Test Device");
    // The capabilities are seen from the other clients: one they may read from and subscribe to is
    // an input for the driver, and the writable one below is an output.
    const int source = snd_seq_create_simple_port(device, "Test Source", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    const int sink = snd_seq_create_simple_port(device, "Test Sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(source, 0);
    ASSERT_GE(sink, 0);

    RecordingEngine engine;
    AlsaMidiDriver* driver = nullptr;
    engine.makeMidiDrivers = [&](auto& drivers) {
        // Without a system passed in, the driver works on the machine's real sequencer.
        auto d = std::make_unique<AlsaMidiDriver>(&engine);
        driver = d.get();
        drivers.push_back(std::move(d));
    };
    ASSERT_TRUE(engine.initializeDrivers());
    AlsaMidiInputDevice* in = nullptr;
    AlsaMidiOutputDevice* out = nullptr;
    // The machine may have other MIDI ports, so the test's own are found by name, not by index.
    for (auto* p : driver->inputs())
        if (utf8(p->getName()) == "Test Source") in = p;
    for (auto* p : driver->outputs())
        if (utf8(p->getName()) == "Test Sink") out = p;
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(in->open() && in->start());
    ASSERT_TRUE(out->open() && out->start());

    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, source);
    // Addressed to whoever subscribed to the source port, which the driver's open input did, and
    // sent without a queue, so it is delivered at once.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    ASSERT_GE(snd_seq_event_output_direct(device, &ev), 0);
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard<std::mutex> hold(engine.mutex);
        return !engine.events.empty();
    }));
    {
        std::lock_guard<std::mutex> hold(engine.mutex);
        // Note 60 is 0x3C and velocity 100 is 0x64, on channel 0.
        EXPECT_EQ(engine.events[0].messageWord(), 0x643C90u);
    }

    // Sized for the payload alone: 0x10 0x20 0x30, without 0xF0, 0x41 and 0xF7.
    Hcy::AB::SysExRecordShared record(Hcy::AB::createEventRecord(3), Hcy::AB::SysExDeleter());
    const uint8_t bytes[] = {0xF0, 0x41, 0x10, 0x20, 0x30, 0xF7};
    record->setSysExData(bytes, sizeof bytes);
    ASSERT_TRUE(out->sendSysEx(record));
    out->flush();
    std::vector<uint8_t> received;
    // At most 200 tries with 5 ms between them, about a second. The sequencer may deliver one
    // message in several events, so the pieces are appended until all six bytes are there.
    for (int i = 0; i < 200 && received.size() < sizeof bytes; ++i) {
        snd_seq_event_t* in_ev = nullptr;
        // The client was opened in blocking mode, so pending input is checked first; otherwise a
        // missing message would hang the test. Events of other types are read and passed over.
        if (snd_seq_event_input_pending(device, 1) > 0 && snd_seq_event_input(device, &in_ev) >= 0 && in_ev &&
            in_ev->type == SND_SEQ_EVENT_SYSEX) {
            // The data lies in the library's input buffer, so it is copied before the next event
            // is read.
            const auto* data = static_cast<const uint8_t*>(in_ev->data.ext.ptr);
            received.insert(received.end(), data, data + in_ev->data.ext.len);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(received, std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
    engine.shutdownDrivers();
    snd_seq_close(device);
}

// The sequencer's announcements: a port of a client of software that
// starts after the system opened is told to the listener and listed with
// an instance; deleted and made again at the same address it lists
// another. The ports the system connects with are not told.
TEST(AlsaMidiDriver, TheSequencerTellsOfPortsThatStartAndEnd)
{
    std::unique_ptr<MidiSystem> system = createAlsaMidiSystem();
    if (!system)
        GTEST_SKIP() << "the ALSA sequencer cannot be opened here (no /dev/snd/seq); the driver's side is tested "
                        "on the in-process MIDI system above, the JACK system's announcements on a JACK server";
    // Atomic because the listener may be called from a thread of the system while the test reads
    // the count.
    std::atomic<int> told{0};
    system->setPortsChanged([&] { told.fetch_add(1); });
    snd_seq_t* device = nullptr;
    ASSERT_EQ(snd_seq_open(&device, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(device, "Sorvane Late Device");
    const unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, "Late Source");
    snd_seq_port_info_set_capability(info, caps);
    snd_seq_port_info_set_type(info, type);
    // A fixed port number lets the port be made again at the very same address after it is
    // deleted.
    snd_seq_port_info_set_port_specified(info, 1);
    snd_seq_port_info_set_port(info, 5);
    ASSERT_EQ(snd_seq_create_port(device, info), 0);
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() >= 1; }));
    // Looks the port up afresh at each call; 0 means that it is not listed.
    const auto instance = [&] {
        std::vector<MidiSystem::Port> ports;
        system->listPorts(false, ports);
        for (const auto& p : ports)
            if (p.name == "Late Source") return p.instance;
        return uint64_t(0);
    };
    const uint64_t first = instance();
    EXPECT_NE(first, 0u);

    // Ours, opened on it, change nothing.
    told.store(0);
    std::vector<MidiSystem::Port> ports;
    system->listPorts(false, ports);
    std::string address;
    for (const auto& p : ports)
        if (p.name == "Late Source") address = p.address;
    auto in = system->openInput(address);
    ASSERT_NE(in, nullptr);
    // That nothing is told cannot be waited for, so the test gives an unwanted announcement 300 ms
    // to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(told.load(), 0);
    in.reset();

    told.store(0);
    ASSERT_EQ(snd_seq_delete_simple_port(device, 5), 0);
    ASSERT_EQ(snd_seq_create_port(device, info), 0);
    // Two announcements are due, one for the port that ended and one for the port made in its
    // place.
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() >= 2; }));
    EXPECT_NE(instance(), first) << "the same address, another port";
    // The listener refers to told, which is destroyed before system at the end of the test, so it
    // is removed first.
    system->setPortsChanged(nullptr);
    snd_seq_close(device);
}

} // namespace
