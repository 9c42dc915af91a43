// Damaged answers of a server on loopback against the HTTP client: valid
// responses (a body, the forms of redirect, challenges for credentials, an
// Icecast server's answers) with bytes changed, put in, taken out or cut,
// odd status codes, header lines and redirect targets, lines repeated past
// the header limits, each sent in two pieces split anywhere. Every request
// must come to an end (no redirect loop or read without end), a good header
// must have a good status line and leave the body as it was sent, the
// client's credentials must go to the origin the owner named and nowhere
// else, and a redirect must stay with http and https. scripts/test runs
// this file under AddressSanitizer and UndefinedBehaviorSanitizer.

#include "libs/uia/Net/HTTPResponseClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "HTTPTestSupport.h"
#include "MutatedResponses.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kMutations = 1200;

const char* const kResponses[] = {
    "HTTP/1.0 200 OK\r\nContent-Type: audio/ogg\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nFFFFFFFFFFFFFFFFFFFF\r\n0\r\n\r\n",
    "HTTP/1.1 301 Moved Permanently\r\nLocation: http://b.test:{P}/moved\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.0 302 Found\r\nLocation: /next\r\nSet-Cookie: s=1; Path=/\r\n\r\n",
    "HTTP/1.0 302 Found\r\nLocation: http://a.test:{P}/same\r\n\r\n",
    "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://a.test:{P}/tmp\r\n\r\n",
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n",
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", qop=\"auth\", nonce=\"abc\", "
    "opaque=\"def\", algorithm=MD5\r\n\r\n",
    "ICY 200 OK\r\nicy-name: x\r\nicy-metaint: 8192\r\n\r\nbody",
    "HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\nConnection: Close\r\nAccept-Encoding: identity\r\n\r\n",
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\nContent-type not supported",
    "HTTP/1.0 200 OK\r\nSet-Cookie: a=b; Domain=a.test; Max-Age=60, c=\"d;e\"; Path=/x\r\n\r\n",
};

struct Outcome {
    bool ended = false;
    bool good = false;
    int32_t code = 0;
    std::string statusLine;
    std::string body;
    URL url;
    std::vector<std::string> requests;
    int parsed = 0;
    int done = 0;
};

int countOf(const std::vector<HTTPEvent>& events, int32_t type)
{
    return int(std::count_if(events.begin(), events.end(), [&](const HTTPEvent& e) { return e.type == type; }));
}

// Runs one request of the client against the server's current answer,
// with credentials for the origin "a.test", until the client is through
// with it: a good header's connection ended (2024), a bad header told
// (2022), or, without a header, the connection failed.
Outcome run(LoggedClient& logged, OddServer& server, uint16_t port)
{
    CookieJar::clear();
    Outcome out;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    log.clear();
    client.setCredentials(1, "user", "secret");
    if (!client.request(HTTPGet, "http://a.test:" + std::to_string(port) + "/start")) return out;
    out.ended = log.waitUntil(
        [&] {
            const std::vector<HTTPEvent> events = log.events();
            if (countOf(events, EventHTTPConnectionEnded) > 0) return true;
            if (countOf(events, EventHTTPHeaderDone) > 0 && !client.isHeaderGood()) return true;
            if (countOf(events, EventHTTPHeaderParsed) > 0) return false;
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->type == EventHTTPStateChanged)
                    return it->newState == SocketFailed || it->oldState == SocketFailed ||
                           (it->newState == SocketClosed && it->error != 0); // a name not found
            return false;
        },
        20s);
    client.close();
    const std::vector<HTTPEvent> events = log.events();
    out.good = client.isHeaderComplete() && client.isHeaderGood();
    out.code = client.statusCode();
    out.statusLine = client.statusLine();
    out.body = log.body();
    out.url = client.url();
    out.parsed = countOf(events, EventHTTPHeaderParsed);
    out.done = countOf(events, EventHTTPHeaderDone);
    EXPECT_TRUE(TestSupport::eventually([&] { return server.idle(); }, 20s));
    out.requests = server.requests();
    return out;
}

// What every answer must leave true.
void check(const std::string& response, const Outcome& out, uint16_t port)
{
    EXPECT_TRUE(out.ended) << "the request never ended";
    EXPECT_LE(out.parsed, 1);
    EXPECT_EQ(out.parsed, out.done);
    // The origin, and each server the client was sent on to.
    const std::string origin = "host: a.test:" + std::to_string(port) + "\r\n";
    EXPECT_LE(out.requests.size(), size_t(HTTPResponseClient::kMaxRedirects + 2));
    for (const std::string& request : out.requests) {
        if (request.find("Authorization:") == std::string::npos) continue;
        // Host names are compared ignoring case.
        std::string lower = request;
        for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        EXPECT_NE(lower.find(origin), std::string::npos) << "credentials went to\n" << request;
        EXPECT_NE(request.find("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);
    }
    EXPECT_TRUE(out.url.protocol == ProtocolHTTP || out.url.protocol == ProtocolHTTPS) << out.url.protocol;
    EXPECT_FALSE(out.url.host.empty());
    if (out.good) {
        EXPECT_GE(out.code, 100);
        EXPECT_LE(out.code, 299);
        EXPECT_TRUE(out.statusLine.rfind("HTTP/1.0 ", 0) == 0 || out.statusLine.rfind("HTTP/1.1 ", 0) == 0 ||
                    out.statusLine.rfind("ICY ", 0) == 0)
            << out.statusLine;
        // The header is taken up to its empty line; the rest is the body.
        const size_t end = response.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.body, response.substr(end + 4));
    }
}

} // namespace

TEST(HTTPResponseClientMutationTest, DamagedAnswersEndAndKeepTheRules)
{
    CleanNetworkSettings clean;
    OddServerNames names;
    OddServer server;
    if (!server.bound()) GTEST_SKIP() << "no loopback address " << kOddServerAddress;
    const uint16_t port = server.port();

    LoggedClient logged;
    std::mt19937 random(MutationSeries::seed());
    const int32_t count = MutationSeries::count(kMutations);
    for (int32_t n = 0; n < count; ++n) {
        const std::string valid = withPort(kResponses[n % std::size(kResponses)], port);
        const std::string response = n < int32_t(std::size(kResponses)) ? valid : mutate(valid, random, port);
        const size_t split = random() % (response.size() + 1);
        SCOPED_TRACE("case " + std::to_string(n) + ", split at " + std::to_string(split) + ": " +
                     response.substr(0, 300));
        server.setResponse(response, split);
        check(response, run(logged, server, port), port);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Redirects the damage found handled wrongly: "//host/path" keeps the
// scheme and names the host (it was read as a path on no host at all), and
// a redirect to another scheme than http or https, or to no host, is not
// followed (the client spoke HTTP to an FTP server's port).
TEST(HTTPResponseClientMutationTest, OddRedirectTargets)
{
    CleanNetworkSettings clean;
    OddServerNames names;
    OddServer server;
    if (!server.bound()) GTEST_SKIP() << "no loopback address " << kOddServerAddress;
    const uint16_t port = server.port();
    const std::string p = std::to_string(port);
    struct Case {
        std::string location;
        size_t requests;  // on the server, the first included
        std::string host; // the client's last
    };
    const Case cases[] = {
        // The same answer there: the chain ends after ten redirects.
        {"//b.test:" + p + "/x", size_t(HTTPResponseClient::kMaxRedirects + 1), "b.test"},
        {"ftp://a.test:" + p + "/", 1, "a.test"},
        {"ftps://a.test:" + p + "/", 1, "a.test"},
        {"http://:" + p + "/", 1, "a.test"},
        {"http:///x", 1, "a.test"},
    };
    LoggedClient logged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string response = "HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n\r\n";
        server.setResponse(response, response.size());
        const Outcome out = run(logged, server, port);
        check(response, out, port);
        EXPECT_EQ(out.requests.size(), c.requests);
        EXPECT_EQ(out.url.host, c.host);
        EXPECT_EQ(out.code, 302);
        EXPECT_FALSE(out.good);
    }
}
