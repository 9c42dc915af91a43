// JACK MIDI as a MIDI system, on a real `jackd -d dummy` server: the other
// clients' MIDI ports are listed (ours are not), an opened input reads what
// a controller client sends, an opened output reaches the controller's
// input, and closing a port takes our port off the server.
#include "libs/qsa/MidiSystem.h"

#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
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
