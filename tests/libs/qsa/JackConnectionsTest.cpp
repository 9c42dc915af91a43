// The Jack device's connections against a real Jack server (dummy backend):
// the first-start rule (a port that carries the master goes to a physical
// playback port), the records of what the user made (kept when a port goes
// and restored when it comes back), and the client library's messages
// handed to the program's sink instead of the terminal.
#include "libs/qsa/JackConnections.h"
#include "libs/qsa/JackDriver.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <mutex>
#include <string>
#include <vector>

#include "libs/gp/Init_GP.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace QsaTest;
using Records = Hcy::QSA::JackConnectionPlan::Records;

std::string ourClient() { return "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption())); }

struct JackEngine {
    JackEngine()
    {
        engine.makeAudioDrivers = [this](auto& drivers) {
            auto d = std::make_unique<JackDriver>(&engine);
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    AudioDevice& device() { return *driver->deviceAt(0); }
    RecordingEngine engine;
    JackDriver* driver = nullptr;
};

// Each test starts from no records and no physical rule, and leaves none.
class JackConnections : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        Hcy::QSA::setJackConnectionRecords({});
        Hcy::QSA::setJackPhysicalPlaybackSource(nullptr);
        Hcy::QSA::setJackMessageSink(nullptr);
    }
    std::vector<std::string> peers(TestSupport::JackProbe& probe, const std::string& port)
    {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(probe.client, (ourClient() + ":" + port).c_str());
        if (!p) return {"<no port>"};
        if (const char** c = jack_port_get_all_connections(probe.client, p)) {
            for (const char** q = c; *q; ++q) out.emplace_back(*q);
            jack_free(c);
        }
        return out;
    }
};

using Peers = std::vector<std::string>;

TEST_F(JackConnections, AMasterPortWithoutARecordGoesToItsPhysicalPlaybackPortAndTheRestStayUnconnected)
{
    REQUIRE_JACK_SERVER(server);
    // Device channel 1 carries the master's left side, channel 3 its right.
    Hcy::QSA::setJackPhysicalPlaybackSource([] { return std::map<uint32_t, uint32_t>{{1, 0}, {3, 1}}; });
    JackEngine jack;
    jack.engine.outputCount = 4;
    jack.engine.inputCount = 2;
    ASSERT_TRUE(jack.device().open());
    for (uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(jack.device().setOutputChannelEnabled(c, true));
    ASSERT_TRUE(jack.device().setInputChannelEnabled(0, true));
    TestSupport::JackProbe probe;
    EXPECT_EQ(peers(probe, "Output 1"), Peers{});
    EXPECT_EQ(peers(probe, "Output 2"), Peers{"system:playback_1"});
    EXPECT_EQ(peers(probe, "Output 3"), Peers{});
    EXPECT_EQ(peers(probe, "Output 4"), Peers{"system:playback_2"});
    EXPECT_EQ(peers(probe, "Input 1"), Peers{});

    // While open the records are the ports as they are, unconnected ones too.
    const Records live = Hcy::QSA::jackConnectionRecords();
    EXPECT_EQ(live.at("Output 2"), Peers{"system:playback_1"});
    EXPECT_EQ(live.at("Input 1"), Peers{});
    jack.device().close();
}

TEST_F(JackConnections, WhatTheUserMadeIsRecordedWhenThePortsGoAndRestoredWhenTheyComeBack)
{
    REQUIRE_JACK_SERVER(server);
    Hcy::QSA::setJackPhysicalPlaybackSource([] { return std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}}; });
    JackEngine jack;
    jack.engine.outputCount = 2;
    jack.engine.inputCount = 2;
    TestSupport::JackProbe probe;
    ASSERT_TRUE(jack.device().open());
    ASSERT_TRUE(jack.device().setOutputChannelEnabled(0, true));
    ASSERT_TRUE(jack.device().setOutputChannelEnabled(1, true));
    ASSERT_TRUE(jack.device().setInputChannelEnabled(0, true));
    ASSERT_TRUE(jack.device().setInputChannelEnabled(1, true));
    // The user takes the right side off the speakers, sends the left to
    // both and feeds the first input.
    ASSERT_TRUE(probe.disconnect(ourClient() + ":Output 2", "system:playback_2"));
    ASSERT_TRUE(probe.connect(ourClient() + ":Output 1", "system:playback_2"));
    ASSERT_TRUE(probe.connect("system:capture_1", ourClient() + ":Input 1"));
    jack.device().close();

    const Records records = Hcy::QSA::jackConnectionRecords();
    EXPECT_EQ(records.at("Output 1"), (Peers{"system:playback_1", "system:playback_2"}));
    EXPECT_EQ(records.at("Output 2"), Peers{}) << "taken off by the user: kept off";
    EXPECT_EQ(records.at("Input 1"), Peers{"system:capture_1"});
    EXPECT_EQ(records.count("Input 2"), 0u) << "never connected, never recorded";

    // The next run: the records as the settings bring them, with a peer
    // that is not on the server now.
    Records stored = records;
    stored["Input 2"] = {"gone:out"};
    Hcy::QSA::setJackConnectionRecords(stored);
    ASSERT_TRUE(jack.device().open());
    for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_TRUE(jack.device().setOutputChannelEnabled(c, true));
        ASSERT_TRUE(jack.device().setInputChannelEnabled(c, true));
    }
    EXPECT_EQ(peers(probe, "Output 1"), (Peers{"system:playback_1", "system:playback_2"}));
    EXPECT_EQ(peers(probe, "Output 2"), Peers{}) << "the first-start rule does not override the user";
    EXPECT_EQ(peers(probe, "Input 1"), Peers{"system:capture_1"});
    EXPECT_EQ(peers(probe, "Input 2"), Peers{});
    jack.device().close();
    EXPECT_EQ(Hcy::QSA::jackConnectionRecords().at("Input 2"), Peers{"gone:out"}) << "kept for a later run";
}

TEST_F(JackConnections, AChannelSwitchedOffAndOnAgainKeepsItsConnections)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    jack.engine.outputCount = 2;
    TestSupport::JackProbe probe;
    ASSERT_TRUE(jack.device().open());
    ASSERT_TRUE(jack.device().setOutputChannelEnabled(0, true));
    ASSERT_TRUE(probe.connect(ourClient() + ":Output 1", "system:playback_2"));
    ASSERT_TRUE(jack.device().setOutputChannelEnabled(0, false));
    ASSERT_TRUE(jack.device().setOutputChannelEnabled(0, true));
    EXPECT_EQ(peers(probe, "Output 1"), Peers{"system:playback_2"});
    jack.device().close();
}

std::mutex g_messagesLock;
std::vector<std::string> g_messages;

// Where no server runs, opening says so in one information line: the
// library's own error lines about the missing socket are not a fault of the
// user's setup and neither reach the sink nor the terminal.
TEST_F(JackConnections, WithoutAServerTheOpenSaysSoOnceAndNothingReachesTheTerminal)
{
    TestSupport::ScopedEnv name("JACK_DEFAULT_SERVER", "sorvane-none-" + std::to_string(::getpid()));
    TestSupport::ScopedEnv noStart("JACK_NO_START_SERVER", "1");
    Hcy::QSA::setJackMessageSink([](bool error, const char* text) {
        std::lock_guard<std::mutex> hold(g_messagesLock);
        g_messages.push_back((error ? "E " : "I ") + std::string(text));
    });
    JackEngine jack;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jack.device().open());
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(terminal, "");
    std::lock_guard<std::mutex> hold(g_messagesLock);
    EXPECT_EQ(g_messages, std::vector<std::string>{std::string("I ") + Hcy::QSA::JackOpenMessages::kNoServerText});
    g_messages.clear();
}

// The lines held while a client opens: passed on in order once the open is
// over unless it failed for want of a server; nothing is passed before.
TEST_F(JackConnections, HeldOpenMessagesArePassedOnInOrderOrReplacedWhenNoServerRuns)
{
    Hcy::QSA::setJackMessageSink([](bool error, const char* text) {
        std::lock_guard<std::mutex> hold(g_messagesLock);
        g_messages.push_back((error ? "E " : "I ") + std::string(text));
    });
    const auto taken = [] {
        std::lock_guard<std::mutex> hold(g_messagesLock);
        std::vector<std::string> out;
        out.swap(g_messages);
        return out;
    };
    for (const bool noServer : {false, true}) {
        {
            Hcy::QSA::JackOpenMessages messages;
            Hcy::QSA::deliverJackMessage(true, "first");
            {
                // An open inside the open keeps to the outer one's lines.
                Hcy::QSA::JackOpenMessages inner;
                Hcy::QSA::deliverJackMessage(false, "second");
                inner.finish(true);
            }
            EXPECT_TRUE(taken().empty()) << noServer;
            messages.finish(noServer);
        }
        if (noServer)
            EXPECT_EQ(taken(), std::vector<std::string>{std::string("I ") + Hcy::QSA::JackOpenMessages::kNoServerText});
        else
            EXPECT_EQ(taken(), (std::vector<std::string>{"E first", "I second"}));
        // After the open, lines go straight on again.
        Hcy::QSA::deliverJackMessage(true, "later");
        EXPECT_EQ(taken(), std::vector<std::string>{"E later"});
    }
}

} // namespace
