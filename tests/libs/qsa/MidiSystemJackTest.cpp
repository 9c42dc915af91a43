// JACK MIDI as a MIDI system, on a real `jackd -d dummy` server: the other
// clients' MIDI ports are listed (ours are not), an opened input reads what
// a controller client sends, an opened output reaches the controller's
// input, and closing a port takes our port off the server.
#include "libs/qsa/MidiSystem.h"

#include "libs/ab/EventList.h"
#include "libs/qsa/AlsaMidiDriver.h"
#include "libs/qsa/AudioThreadScope.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <set>
#include <thread>

namespace {

bool listed(Hcy::QSA::MidiSystem& system, bool output, const std::string& name)
{
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    system.listPorts(output, ports);
    return std::any_of(ports.begin(), ports.end(), [&](const auto& p) { return p.name == name && p.address == name; });
}

// Reads until `count` bytes came or the time is up.
std::vector<uint8_t> readBytes(Hcy::QSA::MidiByteInput& in, size_t count, int timeoutMs)
{
    std::vector<uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd fd{in.descriptor(), POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0) continue;
        uint8_t buffer[256];
        const int n = in.read(buffer, sizeof buffer);
        if (n < 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(MidiSystemJack, ControllerPortsAreListedReadAndWritten)
{
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("pad");
    ASSERT_TRUE(pad.ok());
    std::unique_ptr<Hcy::QSA::MidiSystem> system = Hcy::QSA::createJackMidiSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(listed(*system, false, "pad:out")) << "we read the controller's output";
    EXPECT_TRUE(listed(*system, true, "pad:in")) << "we write to its input";
    EXPECT_FALSE(listed(*system, false, "pad:in"));

    auto in = system->openInput("pad:out");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(pad.peers(true).size(), 1u) << "our port is connected to it";
    std::vector<Hcy::QSA::MidiSystem::Port> ours;
    system->listPorts(true, ours);
    for (const auto& p : ours) EXPECT_EQ(p.name.find("HcySorvane MIDI:"), std::string::npos) << "our own are not listed";

    pad.send({0x90, 60, 127});
    pad.send({0xB0, 7, 1});
    EXPECT_EQ(readBytes(*in, 6, 5000), (std::vector<uint8_t>{0x90, 60, 127, 0xB0, 7, 1}));

    auto out = system->openOutput("pad:in");
    ASSERT_NE(out, nullptr);
    const uint8_t bytes[] = {0x91, 61, 100, 0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7, 0xE0, 0x05, 0x10};
    ASSERT_TRUE(out->write(bytes, sizeof bytes));
    ASSERT_TRUE(pad.waitForReceived(3, 5000));
    EXPECT_EQ(pad.received(), (std::vector<std::vector<uint8_t>>{
                                  {0x91, 61, 100}, {0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}, {0xE0, 0x05, 0x10}}));

    EXPECT_EQ(system->openInput("nobody:out"), nullptr) << "no such port";
    in.reset();
    out.reset();
    EXPECT_TRUE(pad.peers(true).empty());
    EXPECT_TRUE(pad.peers(false).empty());
}

// The port's instance as the system lists it; 0 when it is not listed.
uint64_t instanceOf(Hcy::QSA::MidiSystem& system, bool output, const std::string& name)
{
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    system.listPorts(output, ports);
    for (const auto& p : ports)
        if (p.name == name) return p.instance;
    return 0;
}

// Other clients' MIDI ports that come and go are told to the listener,
// whose thread is JACK's; the ports we connect with and another client's
// audio port are not. A port taken away and registered again under its
// name lists another instance. Once the listener is taken away nothing is
// told.
TEST(MidiSystemJack, PortsOfOtherClientsThatComeAndGoAreToldAndOneRegisteredAgainIsAnotherInstance)
{
    REQUIRE_JACK_SERVER(jack);
    std::unique_ptr<Hcy::QSA::MidiSystem> system = Hcy::QSA::createJackMidiSystem();
    ASSERT_NE(system, nullptr);
    std::atomic<int> told{0};
    system->setPortsChanged([&] { told.fetch_add(1); });
    // A quiet moment: nothing is told while nothing changes.
    const auto quiet = [&](int ms) {
        told.store(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return told.load();
    };

    TestSupport::JackMidiClient pad("late");
    ASSERT_TRUE(pad.ok());
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() >= 2; })) << "its two ports were registered";
    const uint64_t first = instanceOf(*system, false, pad.outName());
    EXPECT_NE(first, 0u);
    EXPECT_EQ(instanceOf(*system, false, pad.outName()), first) << "the same port lists the same instance";
    EXPECT_EQ(quiet(300), 0);

    told.store(0);
    auto in = system->openInput(pad.outName());
    ASSERT_NE(in, nullptr);
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    ASSERT_NE(probe.output("audio"), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(told.load(), 0) << "our own port and an audio port change no list";

    told.store(0);
    ASSERT_TRUE(pad.unregisterOut());
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() >= 1; })) << "its going is told";
    EXPECT_EQ(instanceOf(*system, false, pad.outName()), 0u) << "not listed";
    EXPECT_TRUE(pad.peers(true).empty());
    told.store(0);
    ASSERT_TRUE(pad.registerOut());
    EXPECT_TRUE(TestSupport::eventually([&] { return told.load() >= 1; })) << "its coming back is told";
    const uint64_t second = instanceOf(*system, false, pad.outName());
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first) << "another port under the same name";
    EXPECT_TRUE(pad.peers(true).empty()) << "our port was connected to the one that went";

    in.reset();
    system->setPortsChanged(nullptr);
    told.store(0);
    TestSupport::JackMidiClient other("other");
    ASSERT_TRUE(other.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(told.load(), 0) << "no listener";
}

} // namespace

namespace {

// The server stops under open ports: the input reads its end, the output
// refuses, and the system goes quietly after a server of that name runs
// again.
TEST(MidiSystemJack, AServerThatGoesAwayEndsThePortsAndTheSystemGoesQuietly)
{
    REQUIRE_JACK_SERVER(jack);
    std::unique_ptr<Hcy::QSA::MidiSystem> system;
    std::unique_ptr<Hcy::QSA::MidiByteInput> in;
    std::unique_ptr<Hcy::QSA::MidiByteOutput> out;
    {
        TestSupport::JackMidiClient pad("pad");
        ASSERT_TRUE(pad.ok());
        system = Hcy::QSA::createJackMidiSystem();
        ASSERT_NE(system, nullptr);
        in = system->openInput("pad:out");
        out = system->openOutput("pad:in");
        ASSERT_TRUE(in && out);
        jack.stop();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int got = 0;
    while (std::chrono::steady_clock::now() < until && (got = in->read(nullptr, 0)) != -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(got, -1) << "the input reads its end";
    const uint8_t note[] = {0x90, 1, 2};
    EXPECT_FALSE(out->write(note, 3));
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    EXPECT_FALSE(system->listPorts(false, ports));
    ASSERT_TRUE(jack.restart());
    in.reset();
    out.reset();
    system.reset();
    EXPECT_NE(Hcy::QSA::createJackMidiSystem(), nullptr) << "the server that came back is joined by a new system";
}

} // namespace

namespace {

using Arrival = TestSupport::JackMidiClient::Arrival;

// The arrivals from `from` on once `count` more came (bounded).
std::vector<Arrival> arrivalsAfter(const TestSupport::JackMidiClient& pad, size_t from, size_t count)
{
    pad.waitForReceived(from + count, 5000);
    std::vector<Arrival> all = pad.arrivals();
    return std::vector<Arrival>(all.begin() + std::min(from, all.size()), all.end());
}

// Our output port to a pad client's input, connected; the server's cycle
// 256 frames.
struct PadOutput {
    static constexpr uint32_t kPeriod = 256;
    TestSupport::JackMidiClient pad{"pad"};
    std::unique_ptr<Hcy::QSA::MidiSystem> system;
    std::unique_ptr<Hcy::QSA::MidiByteOutput> out;

    ::testing::AssertionResult open()
    {
        if (!pad.ok()) return ::testing::AssertionFailure() << "no pad client";
        if (pad.cycleFrames() != kPeriod) return ::testing::AssertionFailure() << "a cycle of " << pad.cycleFrames();
        if (!(system = Hcy::QSA::createJackMidiSystem())) return ::testing::AssertionFailure() << "no JACK MIDI system";
        if (!(out = system->openOutput("pad:in"))) return ::testing::AssertionFailure() << "pad:in not opened";
        if (!TestSupport::eventually([&] { return !pad.peers(false).empty(); }))
            return ::testing::AssertionFailure() << "pad:in not connected";
        return ::testing::AssertionSuccess();
    }
};

// Messages written with a place in the device block arrive at that frame
// of the cycle that takes them; one beyond the cycle at its frame of the
// later cycle it falls in (a short one and a long one alike: never early,
// at the cycle's end); one without a place at the cycle's start. Each
// message goes alone, so that each has a cycle of its own.
TEST(MidiSystemJack, AMessageArrivesAtItsFrameInTheCycle)
{
    REQUIRE_JACK_SERVER(jack);
    PadOutput port;
    ASSERT_TRUE(port.open());
    TestSupport::JackMidiClient& pad = port.pad;
    Hcy::QSA::MidiByteOutput* out = port.out.get();

    struct Case {
        int32_t frame;
        std::vector<uint8_t> message;
        uint32_t arrives;
    };
    const std::vector<uint8_t> tick{0xF8}, note{0x92, 64, 1};
    const std::vector<uint8_t> longMessage{0xF0, 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xF7};
    const Case cases[] = {{100, tick, 100},
                          {0, tick, 0},
                          {255, tick, 255},
                          {256, tick, 0},
                          {300, note, 44},
                          {5000, tick, 5000 % 256},
                          // The ring's farthest place: 65,534 frames.
                          {70000, tick, 65534 % 256},
                          {300, longMessage, 44},
                          {Hcy::QSA::MidiByteOutput::kNoFrame, tick, 0}};
    for (const Case& c : cases) {
        const size_t before = pad.receivedCount();
        ASSERT_TRUE(out->writeAt(c.message.data(), uint32_t(c.message.size()), c.frame));
        const auto got = arrivalsAfter(pad, before, 1);
        ASSERT_EQ(got.size(), 1u) << "frame " << c.frame;
        EXPECT_EQ(got[0].frame, c.arrives) << "frame " << c.frame;
        EXPECT_EQ(got[0].bytes, c.message) << "frame " << c.frame;
    }
    // A message kept for a later cycle and one written after it: 300 is
    // 44 of the next cycle. The later one, taken in this cycle at 10 or in
    // the next at 10, never goes before the one written first: with it, at
    // 44 of the cycle after the first was taken.
    const size_t first = pad.receivedCount();
    const std::vector<uint8_t> late{0xB0, 1, 1}, early{0xB0, 2, 2};
    ASSERT_TRUE(out->writeAt(late.data(), 3, 300));
    ASSERT_TRUE(out->writeAt(early.data(), 3, 10));
    const auto pair = arrivalsAfter(pad, first, 2);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].bytes, late);
    EXPECT_EQ(pair[0].frame, 44u);
    EXPECT_EQ(pair[1].bytes, early);
    EXPECT_EQ(pair[1].cycle, pair[0].cycle);
    EXPECT_EQ(pair[1].frame, 44u);
    // Plain writes have no place in a block.
    const size_t before = pad.receivedCount();
    const std::vector<uint8_t> plain{0x90, 60, 100};
    ASSERT_TRUE(out->write(plain.data(), 3));
    const auto got = arrivalsAfter(pad, before, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, 0u);
    EXPECT_EQ(got[0].bytes, plain);
}

// The MIDI clock's way out: the driver's output port on the JACK system,
// sent a block's events as the bridge stamps them (the block's output time,
// the frame their place in it). Start and ticks arrive at their frames; an
// unstamped message (the MIDI object's own thread) has none, and within one
// cycle nothing arrives before a message that came earlier.
TEST(MidiSystemJack, TheDriversOutputKeepsEachEventsFrameOfTheBlock)
{
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("pad");
    ASSERT_TRUE(pad.ok());
    QsaTest::RecordingEngine engine;
    Hcy::QSA::AlsaMidiDriver* driver = nullptr;
    engine.makeMidiDrivers = [&](auto& drivers) {
        auto d = std::make_unique<Hcy::QSA::AlsaMidiDriver>(&engine, Hcy::QSA::createJackMidiSystem());
        driver = d.get();
        drivers.push_back(std::move(d));
    };
    ASSERT_TRUE(engine.initializeDrivers());
    ASSERT_NE(driver, nullptr);
    Hcy::QSA::AlsaMidiOutputDevice* port = nullptr;
    for (auto* o : driver->outputs())
        if (Hcy::GP::toUtf8(o->getName()).find("pad:in") != std::string::npos) port = o;
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->open());
    ASSERT_TRUE(port->start());
    ASSERT_TRUE(TestSupport::eventually([&] { return !pad.peers(false).empty(); }));

    Hcy::GP::Atomic::RegularAllocator nodes;
    Hcy::AB::initEventAllocator(nodes, 16, 16);
    const uint64_t stamp = Hcy::QSA::currentTimeMicroseconds();
    const auto block = [&](std::initializer_list<std::pair<int32_t, uint32_t>> events, uint64_t time) {
        Hcy::AB::EventList list(nodes);
        for (const auto& [frame, word] : events) list.allocateEvent(frame, word)->event.time = time;
        const size_t before = pad.receivedCount();
        EXPECT_TRUE(port->sendEvents(list));
        return arrivalsAfter(pad, before, events.size());
    };

    // A stamped block: each at its frame.
    auto got = block({{40, 0xFA}, {40, 0xF8}, {120, 0xF8}, {250, 0xF8}}, stamp);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{0xFA});
    const std::array<uint32_t, 4> frames{40, 40, 120, 250};
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].frame, frames[i]) << i;

    // Unstamped: the MIDI object's thread gives absolute frame times.
    got = block({{123456, 0x7F3C90}}, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, 0u);

    // Two blocks' events meeting in one cycle keep their order: the later
    // block's early frame never goes before the earlier block's late one.
    Hcy::AB::EventList late(nodes), early(nodes);
    late.allocateEvent(200, 0x01B0)->event.time = stamp;
    early.allocateEvent(10, 0x02B0)->event.time = stamp + 5333;
    const size_t before = pad.receivedCount();
    EXPECT_TRUE(port->sendEvents(late));
    EXPECT_TRUE(port->sendEvents(early));
    got = arrivalsAfter(pad, before, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xB0, 1, 0}));
    EXPECT_EQ(got[0].frame, 200u);
    EXPECT_EQ(got[1].frame, got[1].cycle == got[0].cycle ? 200u : 10u);
    port->stop();
    port->close();
}

// A stand-in for the audio device: a client of the server whose process
// callback, marked as the audio thread, sends the driver's output port the
// events of one prepared block a cycle (the block's output time stamped).
struct BlockClient {
    explicit BlockClient(Hcy::QSA::AlsaMidiOutputDevice& port) : port(port)
    {
        if (probe.client) jack_set_process_callback(probe.client, &BlockClient::process, this);
    }
    ~BlockClient()
    {
        if (active) jack_deactivate(probe.client);
    }
    bool start() { return probe.client && (active = jack_activate(probe.client) == 0); }
    static int process(jack_nframes_t, void* self)
    {
        Hcy::QSA::AudioThreadScope audioThread;
        auto* c = static_cast<BlockClient*>(self);
        const size_t next = c->sent.load(std::memory_order_relaxed);
        if (c->go.load(std::memory_order_acquire) && next < c->blocks.size()) {
            if (!c->port.sendEvents(*c->blocks[next])) c->refused.fetch_add(1);
            c->sent.store(next + 1, std::memory_order_release);
        }
        return 0;
    }
    TestSupport::JackProbe probe;
    Hcy::QSA::AlsaMidiOutputDevice& port;
    std::vector<std::unique_ptr<Hcy::AB::EventList>> blocks;
    std::atomic<bool> go{false};
    std::atomic<size_t> sent{0};
    std::atomic<uint32_t> refused{0};
    bool active = false;
};

// The MIDI clock as the engine sends it: a Start beyond its block, then a
// tick a block, each at its frame of the block that sent it. From the
// audio thread the port places each by its block, one cycle later, however
// late the port's own thread would have handed it on: the spacing of any
// two is exactly their blocks' distance and their frames' difference. A
// tick due before the Start sent ahead of it goes with the Start, never
// before it.
TEST(MidiSystemJack, TheAudioThreadsEventsKeepTheSpacingOfTheirBlocksAndTheirOrder)
{
    REQUIRE_JACK_SERVER(jack);
    TestSupport::JackMidiClient pad("pad");
    ASSERT_TRUE(pad.ok());
    const uint32_t period = pad.cycleFrames();
    ASSERT_EQ(period, 256u);
    QsaTest::RecordingEngine engine;
    Hcy::QSA::AlsaMidiDriver* driver = nullptr;
    engine.makeMidiDrivers = [&](auto& drivers) {
        auto d = std::make_unique<Hcy::QSA::AlsaMidiDriver>(&engine, Hcy::QSA::createJackMidiSystem());
        driver = d.get();
        drivers.push_back(std::move(d));
    };
    ASSERT_TRUE(engine.initializeDrivers());
    ASSERT_NE(driver, nullptr);
    Hcy::QSA::AlsaMidiOutputDevice* port = nullptr;
    for (auto* o : driver->outputs())
        if (Hcy::GP::toUtf8(o->getName()).find("pad:in") != std::string::npos) port = o;
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->open());
    ASSERT_TRUE(port->start());
    ASSERT_TRUE(TestSupport::eventually([&] { return !pad.peers(false).empty(); }));

    // Block 0: the Start at 300 (44 of the next block). Block 1: a tick at
    // 10, due before the Start. Blocks 2..41: a tick each, at frames that
    // step on by 1,000 mod 256 from block to block.
    constexpr size_t kBlocks = 42;
    Hcy::GP::Atomic::RegularAllocator nodes;
    Hcy::AB::initEventAllocator(nodes, 64, 64);
    BlockClient blocks(*port);
    std::vector<int32_t> frameOf(kBlocks);
    for (size_t b = 0; b < kBlocks; ++b) {
        frameOf[b] = b == 0 ? 300 : b == 1 ? 10 : int32_t((b * 1000) % period);
        blocks.blocks.push_back(std::make_unique<Hcy::AB::EventList>(nodes));
        blocks.blocks.back()->allocateEvent(frameOf[b], b == 0 ? 0xFA : 0xF8)->event.time = 1 + b;
    }
    ASSERT_TRUE(blocks.start());
    const size_t before = pad.receivedCount();
    blocks.go.store(true, std::memory_order_release);
    const auto got = arrivalsAfter(pad, before, kBlocks);
    EXPECT_EQ(blocks.refused.load(), 0u);
    ASSERT_EQ(got.size(), kBlocks);
    const auto at = [&](size_t i) { return int64_t(got[i].cycle) * period + got[i].frame; };
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{0xFA});
    EXPECT_EQ(got[0].frame, 44u);
    EXPECT_EQ(got[1].bytes, std::vector<uint8_t>{0xF8});
    EXPECT_EQ(at(1), at(0)) << "the tick due before the Start goes with it";
    for (size_t b = 2; b < kBlocks; ++b) {
        EXPECT_EQ(got[b].bytes, std::vector<uint8_t>{0xF8}) << b;
        EXPECT_EQ(at(b) - at(0), int64_t(b) * period + frameOf[b] - frameOf[0]) << "block " << b;
    }
    blocks.go.store(false);
    port->stop();
    port->close();
}

// More messages due beyond a cycle than the port keeps aside: each still
// arrives at its frame of the cycle it falls in, in the order written,
// none lost and none early (at a cycle's end). From the audio thread: one
// block's 200 messages spread over its next three cycles. From the port's
// own thread: 100 messages written at once at 300, 44 of the cycle after
// the one that takes them. And a cycle whose buffer is full leaves the
// rest for the next, in order, none lost.
TEST(MidiSystemJack, AFullCycleAheadKeepsEveryMessageForItsFrameInOrder)
{
    REQUIRE_JACK_SERVER(jack);
    PadOutput port;
    ASSERT_TRUE(port.open());
    const auto message = [](size_t i) { return std::vector<uint8_t>{0xB0, uint8_t(i % 128), uint8_t(i / 128)}; };
    // Messages 0 .. count - 1 in one write.
    const auto messages = [&](size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> m = message(i);
            bytes.insert(bytes.end(), m.begin(), m.end());
        }
        return bytes;
    };

    // The audio device's stand-in sends the block from its process callback.
    struct Block {
        Hcy::QSA::MidiByteOutput* out = nullptr;
        std::vector<std::vector<uint8_t>> messages;
        std::vector<int32_t> frames;
        std::atomic<bool> go{false}, sent{false};
        std::atomic<uint32_t> refused{0};
        static int process(jack_nframes_t, void* self)
        {
            Hcy::QSA::AudioThreadScope audioThread;
            auto* b = static_cast<Block*>(self);
            if (!b->go.load(std::memory_order_acquire) || b->sent.load(std::memory_order_relaxed)) return 0;
            for (size_t i = 0; i < b->messages.size(); ++i)
                if (!b->out->writeFromBlock(b->messages[i].data(), uint32_t(b->messages[i].size()), b->frames[i]))
                    b->refused.fetch_add(1);
            b->sent.store(true, std::memory_order_release);
            return 0;
        }
    } block;
    block.out = port.out.get();
    constexpr size_t kBlock = 200;
    for (size_t i = 0; i < kBlock; ++i) {
        block.messages.push_back(message(i));
        block.frames.push_back(int32_t(i * 3)); // 0 .. 597: three cycles
    }
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    jack_set_process_callback(probe.client, &Block::process, &block);
    ASSERT_EQ(jack_activate(probe.client), 0);
    size_t before = port.pad.receivedCount();
    block.go.store(true, std::memory_order_release);
    auto got = arrivalsAfter(port.pad, before, kBlock);
    jack_deactivate(probe.client);
    EXPECT_EQ(block.refused.load(), 0u);
    ASSERT_EQ(got.size(), kBlock);
    const auto at = [&](size_t i) { return int64_t(got[i].cycle) * PadOutput::kPeriod + got[i].frame; };
    std::set<uint64_t> cycles;
    for (size_t i = 0; i < kBlock; ++i) {
        EXPECT_EQ(got[i].bytes, message(i)) << i;
        EXPECT_EQ(at(i) - at(0), block.frames[i] - block.frames[0]) << i;
        cycles.insert(got[i].cycle);
    }
    EXPECT_EQ(cycles.size(), 3u);

    // The port's thread: one write of 100 messages at 300.
    constexpr size_t kWritten = 100;
    std::vector<uint8_t> bytes = messages(kWritten);
    before = port.pad.receivedCount();
    ASSERT_TRUE(port.out->writeAt(bytes.data(), uint32_t(bytes.size()), 300));
    got = arrivalsAfter(port.pad, before, kWritten);
    ASSERT_EQ(got.size(), kWritten);
    for (size_t i = 0; i < kWritten; ++i) {
        EXPECT_EQ(got[i].bytes, message(i)) << i;
        EXPECT_EQ(got[i].frame, 300 - PadOutput::kPeriod) << i;
    }

    // More than a cycle's buffer holds, all at its start: the rest goes at
    // the start of the cycles after, in order, none lost.
    constexpr size_t kFlood = 6000;
    bytes = messages(kFlood);
    before = port.pad.receivedCount();
    ASSERT_TRUE(port.out->writeAt(bytes.data(), uint32_t(bytes.size()), 0));
    got = arrivalsAfter(port.pad, before, kFlood);
    ASSERT_EQ(got.size(), kFlood);
    cycles.clear();
    for (size_t i = 0; i < kFlood; ++i) {
        ASSERT_EQ(got[i].bytes, message(i)) << i;
        ASSERT_EQ(got[i].frame, 0u) << i;
        cycles.insert(got[i].cycle);
    }
    EXPECT_GT(cycles.size(), 1u) << "one cycle's buffer took all: the case is not made";
}

} // namespace
