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
