// Damaged answers of a server on loopback against the Icecast upstream:
// the answers an Icecast server gives to "SOURCE" (acceptance, a wrong
// password, a mount in use, a redirect), damaged as the HTTP client's
// mutation test does and split anywhere. Every connection must come to an
// end, and the storage may open for audio only on a good status line of
// code 200. scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer.

#include "libs/media/IceCastUpstream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/libs/uia/Net/MutatedResponses.h"
#include "tests/support/Eventually.h"

using Hcy::MEDIA::IceCastUpstreamStorage;
using namespace NetTest;

namespace {

constexpr int32_t kMutations = 1200;

const char* const kAnswers[] = {
    "HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\nConnection: Close\r\nAccept-Encoding: identity\r\n\r\n",
    "ICY 200 OK\r\nicy-notice1: <BR>This stream requires Winamp<BR>\r\n\r\n",
    "HTTP/1.0 401 Authentication Required\r\nWWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n"
    "You need to authenticate\r\n",
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\nMountpoint in use",
    "HTTP/1.0 302 Found\r\nLocation: http://b.test:{P}/live\r\n\r\n",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\n",
};

// Writes down the states and, at each change to 2, what the client read.
class AcceptLog : public Hcy::UIA::EventHook {
public:
    explicit AcceptLog(IceCastUpstreamStorage& upstream) : m_upstream(upstream) {}

    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* event) override
    {
        if (type == Hcy::MEDIA::EventIceCastStateChanged) {
            const auto* change = static_cast<const Hcy::MEDIA::IceCastStateEvent*>(event);
            std::lock_guard<std::mutex> hold(m_lock);
            m_states.push_back(change->newState);
            if (change->newState == Hcy::MEDIA::IceCastConnected) {
                EXPECT_TRUE(m_upstream.isHeaderGood()) << m_upstream.statusLine();
                EXPECT_EQ(m_upstream.statusCode(), 200) << m_upstream.statusLine();
            }
        }
        return EventHook::onEvent(node, target, type, event);
    }
    std::vector<int32_t> states() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_states;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_states.clear();
    }

private:
    IceCastUpstreamStorage& m_upstream;
    mutable std::mutex m_lock;
    std::vector<int32_t> m_states;
};

// An upstream and its log, destroyed in that order.
struct LoggedUpstream {
    AcceptLog log{upstream};
    IceCastUpstreamStorage upstream;
    LoggedUpstream() { upstream.addHook(&log); }
};

} // namespace

TEST(IceCastUpstreamMutationTest, DamagedAnswersEndAndOpenTheStorageOnlyOnAcceptance)
{
    OddServerNames names;
    OddServer server;
    if (!server.bound()) GTEST_SKIP() << "no loopback address " << kOddServerAddress;
    const uint16_t port = server.port();
    LoggedUpstream logged;
    std::mt19937 random(MutationSeries::seed());
    const int32_t count = MutationSeries::count(kMutations);
    for (int32_t n = 0; n < count; ++n) {
        const std::string valid = withPort(kAnswers[n % std::size(kAnswers)], port);
        const std::string answer = n < int32_t(std::size(kAnswers)) ? valid : mutate(valid, random, port);
        const size_t split = random() % (answer.size() + 1);
        SCOPED_TRACE("case " + std::to_string(n) + ", split at " + std::to_string(split) + ": " +
                     answer.substr(0, 300));
        server.setResponse(answer, split);
        logged.log.clear();
        ASSERT_TRUE(logged.upstream.connect("a.test:" + std::to_string(port) + "/live", "pw", 1, 2, 44100));
        // The server closes after its answer: whatever it said, the
        // connection ends.
        EXPECT_TRUE(TestSupport::eventually(
            [&] {
                const std::vector<int32_t> states = logged.log.states();
                return states.size() >= 2 && states.back() != Hcy::MEDIA::IceCastRequesting &&
                       states.back() != Hcy::MEDIA::IceCastConnected;
            },
            std::chrono::seconds(20)))
            << ::testing::PrintToString(logged.log.states());
        logged.upstream.close();
        EXPECT_FALSE(logged.upstream.isOpen());
        EXPECT_TRUE(TestSupport::eventually([&] { return server.idle(); }, std::chrono::seconds(20)));
        // The upload never goes on to where a server points.
        EXPECT_LE(server.requests().size(), 1u);
        if (::testing::Test::HasFatalFailure()) return;
    }
}
