#include "libs/media/IceCastUpstream.h"

#include "tests/libs/uia/Net/HTTPTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using Hcy::MEDIA::IceCastUpstreamStorage;

namespace {

// Writes down the upstream's state changes (2040), on whichever thread.
class StateLog : public Hcy::UIA::EventHook {
public:
    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* event) override
    {
        if (type == Hcy::MEDIA::EventIceCastStateChanged) {
            const auto* change = static_cast<const Hcy::MEDIA::IceCastStateEvent*>(event);
            std::lock_guard<std::mutex> hold(m_lock);
            m_states.push_back(change->newState);
        } else if (type == Hcy::MEDIA::EventIceCastDataReadable) {
            m_readable.fetch_add(1);
        }
        return EventHook::onEvent(node, target, type, event);
    }
    std::vector<int32_t> states() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_states;
    }
    bool waitFor(std::vector<int32_t> expected) const
    {
        return TestSupport::eventually([&] { return states() == expected; }, std::chrono::seconds(10));
    }

    int readable() const { return m_readable.load(); }

private:
    mutable std::mutex m_lock;
    std::vector<int32_t> m_states;
    std::atomic<int> m_readable{0};
};

// An upstream and its log, destroyed in that order (the upstream's socket
// workers dispatch to the log).
struct LoggedUpstream {
    StateLog log;
    IceCastUpstreamStorage upstream;
    LoggedUpstream() { upstream.addHook(&log); }
};

std::string url(const NetTest::ScriptedServer& server, const std::string& path = "/live/stream")
{
    return "127.0.0.1:" + std::to_string(server.port()) + path;
}

std::string expectedRequest(uint16_t port, const std::string& authorisation, const std::string& name,
                            const std::string& streamUrl, const std::string& genre, const std::string& description)
{
    return "SOURCE /live/stream HTTP/1.0\r\n"
           "User-Agent: Halcyra IceCast Uplink\r\n" +
           authorisation + "Host: 127.0.0.1:" + std::to_string(port) +
           "\r\n"
           "Accept: */*\r\n"
           "Connection: Close\r\n"
           "Accept-Encoding: identity\r\n"
           "content-type: application/ogg\r\n"
           "ice-name: " +
           name + "\r\nice-url: " + streamUrl + "\r\nice-genre: " + genre + "\r\nice-description: " + description +
           "\r\n"
           "ice-bitrate: Quality 0\r\n"
           "ice-private: 0\r\n"
           "ice-public: 1\r\n"
           "ice-audio-info: ice-samplerate=48000;ice-bitrate=Quality 0;ice-channels=2\r\n"
           "\r\n";
}

TEST(IceCastUpstream, TheSourceRequestCarriesTheStreamDescriptionAndOnlyTheCredentialsItShould)
{
    NetTest::CleanNetworkSettings clean;
    struct Case {
        const char* password;
        std::vector<std::pair<std::string, std::string>> metadata;
        std::string authorisation, name, streamUrl, genre, description;
    };
    const Case cases[] = {
        // No password: no Authorization line at all; absent texts read
        // "Unknown" and "n/a".
        {"", {}, "", "Unknown", "Unknown", "Unknown", "n/a"},
        // Base64 of "source:hackme", nothing added; an empty name stays empty.
        {"hackme",
         {{"Hcy-StreamName", ""}, {"Hcy-StreamURL", "http://radio.test/"}, {"Hcy-StreamGenre", "House"},
          {"Hcy-StreamDescription", "Friday night"}},
         "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n", "", "http://radio.test/", "House", "Friday night"},
        // A CR or LF in a text cannot end its line.
        {"p:w",
         {{"Hcy-StreamName", "Evil\r\nice-public: 0"}, {"Hcy-StreamGenre", "a\nb"},
          {"Hcy-StreamDescription", "c\rd"}, {"Hcy-StreamURL", "u\r\n"}},
         "Authorization: Basic c291cmNlOnA6dw==\r\n", "Evil  ice-public: 0", "u  ", "a b", "c d"},
    };
    for (const Case& c : cases) {
        NetTest::ScriptedServer server({NetTest::answer("HTTP/1.0 200 OK\r\n\r\n")});
        LoggedUpstream logged;
        for (const auto& [key, value] : c.metadata) logged.upstream.set(key, value);
        ASSERT_TRUE(logged.upstream.connect(url(server), c.password, 1, 2, 48000));
        EXPECT_EQ(logged.upstream.flag(), 1);
        ASSERT_TRUE(server.waitForConnections(1));
        EXPECT_EQ(server.received(0),
                  expectedRequest(server.port(), c.authorisation, c.name, c.streamUrl, c.genre, c.description))
            << c.password;
    }
}

TEST(IceCastUpstream, OnlyAnAcceptanceInSoManyWordsLetsAudioGo)
{
    NetTest::CleanNetworkSettings clean;
    // A refusal also says what the server answered: a wrong password was
    // told like a dead server before.
    const struct {
        const char* answer;
        std::vector<int32_t> states;
        const char* refusal;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", {1, 2}, ""},
        {"ICY 200 OK\r\n\r\n", {1, 2}, ""},
        {"HTTP/1.1 204 No Content\r\n\r\n", {1, 3}, "204 No Content"},
        {"HTTP/1.0 401 Authentication Required\r\n\r\n", {1, 3, 0}, "401 Unauthorized: the server refused the source password"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", {1, 3, 0}, "403 Forbidden"},
        {"HTTP/1.0 403 Mount\x01 in use\r\n\r\n", {1, 3, 0}, "403 Mount? in use"},
        // The words in a refusal's reason, or in no status line at all, once
        // opened the storage for audio.
        {"HTTP/1.0 403 Forbidden, not 200 OK\r\n\r\n", {1, 3, 0}, "403 Forbidden, not 200 OK"},
        {"ICY 401 200 OK\r\n\r\n", {1, 3, 0}, "401 Unauthorized: the server refused the source password"},
        {"XTTP/1.0 200 OK\r\n\r\n", {1, 3, 0}, "an answer that is no HTTP status line"},
    };
    for (const auto& c : cases) {
        // The server keeps the connection open after its answer.
        NetTest::ScriptedServer server({[&](NetTest::PeerConnection& peer) {
            peer.readHeader();
            peer.send(c.answer);
            peer.readUntilQuiet(std::chrono::milliseconds(500));
        }});
        LoggedUpstream logged;
        ASSERT_TRUE(logged.upstream.connect(url(server), "pw", 1, 2, 44100));
        EXPECT_TRUE(logged.log.waitFor(c.states)) << c.answer << ": " << ::testing::PrintToString(logged.log.states());
        EXPECT_EQ(logged.upstream.isOpen(), c.states.back() == 2) << c.answer;
        EXPECT_EQ(logged.upstream.refusal(), c.refusal) << c.answer;
        if (c.states.back() == 2) {
            const std::string bytes = "OggS raw page bytes";
            EXPECT_EQ(logged.upstream.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
            EXPECT_EQ(logged.upstream.getPosition64(), int64_t(bytes.size()));
            EXPECT_TRUE(TestSupport::eventually([&] {
                return server.connections() == 1 && server.finished() == 1;
            }, std::chrono::seconds(10)));
            const std::string received = server.received(0);
            EXPECT_EQ(received.substr(received.size() - bytes.size()), bytes) << "raw bytes after the header";
        }
        logged.upstream.close();
        EXPECT_TRUE(TestSupport::eventually([&] {
            const auto states = logged.log.states();
            return std::find(states.begin() + 1, states.end(), 0) != states.end();
        })) << c.answer;
        EXPECT_FALSE(logged.upstream.isOpen());
    }
}

TEST(IceCastUpstream, BytesTheServerSendsAfterItsAnswerAreTold)
{
    NetTest::CleanNetworkSettings clean;
    NetTest::ScriptedServer server({[](NetTest::PeerConnection& peer) {
        peer.readHeader();
        peer.send("ICY 200 OK\r\n\r\nnotice");
        peer.readUntilQuiet(std::chrono::milliseconds(500));
    }});
    LoggedUpstream logged;
    ASSERT_TRUE(logged.upstream.connect(url(server), "", 1, 2, 44100));
    EXPECT_TRUE(TestSupport::eventually([&] { return logged.log.readable() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(logged.log.states(), (std::vector<int32_t>{1, 2}));
}

TEST(IceCastUpstream, ARedirectIsNotFollowedWithTheCredentials)
{
    NetTest::CleanNetworkSettings clean;
    NetTest::ScriptedServer elsewhere({NetTest::answer("HTTP/1.0 200 OK\r\n\r\n")});
    NetTest::ScriptedServer server({NetTest::answer("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" +
                                                    std::to_string(elsewhere.port()) + "/other\r\n\r\n")});
    LoggedUpstream logged;
    ASSERT_TRUE(logged.upstream.connect(url(server), "secret", 1, 2, 44100));
    EXPECT_TRUE(logged.log.waitFor({1, 3, 0})) << ::testing::PrintToString(logged.log.states());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(elsewhere.connections(), 0u) << "the upload went on to where the server pointed";
}

TEST(IceCastUpstream, ADroppedStreamGoesToClosedThenFailed)
{
    NetTest::CleanNetworkSettings clean;
    NetTest::ScriptedServer server({[](NetTest::PeerConnection& peer) {
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\n\r\n");
        peer.readUntilQuiet(std::chrono::milliseconds(300));
        peer.close();
    }});
    LoggedUpstream logged;
    ASSERT_TRUE(logged.upstream.connect(url(server), "", 1, 2, 44100));
    EXPECT_TRUE(logged.log.waitFor({1, 2, 0, 3})) << ::testing::PrintToString(logged.log.states());
    EXPECT_FALSE(logged.upstream.isOpen());
    EXPECT_EQ(logged.upstream.write("x", 1), 0u);
}

// A name that does not resolve once ended the attempt with the state still
// at 0: no change, no event, and an owner waiting for an answer for ever.
// It now tells an attempt that closed without an answer, each time; the
// owner's own close during a lookup stays a close and tells nothing.
TEST(IceCastUpstream, ANameThatDoesNotResolveEndsTheAttemptAsClosedWithoutAnAnswer)
{
    NetTest::CleanNetworkSettings clean;
    {
        // The system's resolver: the reserved top-level domain never resolves.
        LoggedUpstream logged;
        ASSERT_TRUE(logged.upstream.connect("sorvane-broadcast.invalid:8000/live", "secret", 1, 2, 44100));
        EXPECT_TRUE(logged.log.waitFor({1, 0})) << ::testing::PrintToString(logged.log.states());
        ASSERT_TRUE(logged.upstream.connect("sorvane-broadcast.invalid:8000/live", "secret", 1, 2, 44100));
        EXPECT_TRUE(logged.log.waitFor({1, 0, 1, 0})) << ::testing::PrintToString(logged.log.states());
        EXPECT_FALSE(logged.upstream.isOpen());
    }
    {
        // After a refusal the state is 3: the failed lookup still tells.
        NetTest::ScriptedServer server({[](NetTest::PeerConnection& peer) {
            peer.readHeader();
            peer.send("HTTP/1.0 401 Unauthorized\r\n\r\n");
            peer.close();
        }});
        LoggedUpstream logged;
        ASSERT_TRUE(logged.upstream.connect(url(server), "secret", 1, 2, 44100));
        ASSERT_TRUE(logged.log.waitFor({1, 3, 0})) << ::testing::PrintToString(logged.log.states());
        ASSERT_TRUE(logged.upstream.connect("sorvane-broadcast.invalid:8000/live", "secret", 1, 2, 44100));
        EXPECT_TRUE(logged.log.waitFor({1, 3, 0, 1, 0})) << ::testing::PrintToString(logged.log.states());
    }
    {
        // The owner closes while the lookup is under way: whatever the
        // lookup answers later, nothing is told.
        TestSupport::HoldPoint lookupHeld;
        NetTest::ScopedLookup lookup([&](const std::string&, std::vector<NetTest::SocketAddress>&) {
            lookupHeld.holdHere();
            return EAI_NONAME;
        });
        LoggedUpstream logged;
        ASSERT_TRUE(logged.upstream.connect("held.invalid:8000/live", "", 1, 2, 44100));
        ASSERT_TRUE(lookupHeld.waitHeld());
        logged.upstream.close();
        lookupHeld.release();
        ASSERT_TRUE(TestSupport::eventually([&] { return !logged.upstream.socket()->impl().nameServices().isBusy(); },
                                            std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(logged.log.states().empty()) << ::testing::PrintToString(logged.log.states());
        EXPECT_EQ(logged.upstream.state(), Hcy::MEDIA::IceCastClosed);
    }
}

TEST(IceCastUpstream, ReadsAndSeeksFailTheStorageAndBadArgumentsStartNothing)
{
    IceCastUpstreamStorage upstream;
    EXPECT_EQ(upstream.mode(), Hcy::GP::StorageModeWrite);
    EXPECT_EQ(upstream.storageState(), Hcy::GP::StorageClosed);
    char byte;
    EXPECT_EQ(upstream.read(&byte, 1), 0u);
    EXPECT_EQ(upstream.storageState(), Hcy::GP::StorageFailed);
    upstream.seek64(0, 0);
    EXPECT_EQ(upstream.storageState(), Hcy::GP::StorageFailed);
    EXPECT_EQ(upstream.getPosition64(), 0);
    EXPECT_FALSE(upstream.connect("127.0.0.1:99999/x", "", 1, 2, 44100)) << "port out of range";
    EXPECT_FALSE(upstream.connect("127.0.0.1:8000/x", "", 1, 2, 0)) << "rate 0";
    EXPECT_FALSE(upstream.connect("", "", 1, 2, 44100));
    EXPECT_EQ(upstream.state(), Hcy::MEDIA::IceCastClosed);
}

} // namespace
