#include "libs/uia/Net/HTTPResponseClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libs/gp/Base64.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Eventually.h"

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

std::string local(uint16_t port, const char* path = "/")
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

const std::vector<int32_t> kGoodAndEnded{EventHTTPHeaderParsed, EventHTTPHeaderDone, EventHTTPDataReadable,
                                         EventHTTPConnectionEnded};
const std::vector<int32_t> kBad{EventHTTPHeaderParsed, EventHTTPHeaderDone};

} // namespace

// Status lines, good and bad. A bad header still gets 2021 and 2022, with
// the socket closed in between, and no 2023. Once a code of more than
// three digits was read whole (and "2000" passed as good), and a long one
// overflowed.
TEST(HTTPResponseClient, StatusLines)
{
    struct Case {
        std::string response;
        bool good;
        int32_t code;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true, 200},
        {"ICY 200 OK", true, 200},
        {"HTTP/1.1 204", true, 204},
        {"HTTP/1.1 101 Switching", true, 101},
        {"HTTP/1.1 404 Not Found", false, 404},
        {"HTTP/1.0 500 Oops", false, 500},
        {"HTTP/1.0 303 See Other\r\nLocation: /x", false, 303},
        {"HTTP/1.0 302 Found", false, 302},                       // no Location
        {"HTTP/1.0 301 Moved\r\nLocation: gopher://x/", false, 301}, // a Location that does not parse
        {"HTTP/1.0200 OK", false, 999},
        {"HTTP/2 200 OK", false, 999},
        {"http/1.0 200 OK", false, 999},
        {"HTTP/1.0 600 Strange", false, 999},
        {"HTTP/1.0 2000 OK", false, 999},
        {"HTTP/1.0 20000000000000000000000 OK", false, 999},
        {"HTTP/1.0 20 OK", false, 999},
        {"HTTP/1.0 2x0 OK", false, 999},
        {"HTTP/1.0", false, 999},
        {"ICY", false, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        ScriptedServer server({answer(c.response + "\r\n\r\n")});
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
        ASSERT_TRUE(log.waitFor(c.good ? EventHTTPConnectionEnded : EventHTTPHeaderDone));
        ASSERT_TRUE(log.waitForClosed());
        EXPECT_EQ(log.clientEvents(), c.good ? kGoodAndEnded : kBad);
        EXPECT_EQ(client.statusCode(), c.code);
        EXPECT_EQ(client.statusLine(), c.response.substr(0, c.response.find('\r')));
        EXPECT_EQ(client.isHeaderGood(), c.good);
        ASSERT_TRUE(log.first(EventHTTPHeaderParsed));
        EXPECT_EQ(log.first(EventHTTPHeaderParsed)->socketState, SocketConnected);
        ASSERT_TRUE(log.first(EventHTTPHeaderDone));
        EXPECT_EQ(log.first(EventHTTPHeaderDone)->socketState, c.good ? SocketConnected : SocketClosed);
    }
}

// The first state change of each attempt starts a new response; every
// state change is relayed, in order.
TEST(HTTPResponseClient, StateChangesAreRelayed)
{
    ScriptedServer server({answer("HTTP/1.0 200 OK\r\n\r\n")});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
    ASSERT_TRUE(log.waitForClosed());
    using C = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(log.changes(), (std::vector<C>{C{0, 1, 0}, C{1, 3, 0}, C{3, 4, 0}, C{4, 5, 0}, C{5, 0, 0}}));
    // 2023 and 2024 came while the socket was still open, then it closed.
    ASSERT_TRUE(log.first(EventHTTPConnectionEnded));
    EXPECT_EQ(log.first(EventHTTPConnectionEnded)->socketState, SocketFailed);
    EXPECT_TRUE(client.isHeaderComplete());
}

// A header in pieces is recognised when its last piece arrives; the body
// after it is the owner's, byte for byte.
TEST(HTTPResponseClient, AHeaderInPiecesAndTheBodyAfterIt)
{
    std::string body(200000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 131 + i / 977);
    std::atomic<bool> piecesSent{false};
    std::atomic<bool> release{false};
    ScriptedServer server({[&](PeerConnection& peer) {
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\nX-One: 1\r");
        std::this_thread::sleep_for(100ms);
        peer.send("\nX-Two:");
        piecesSent = true;
        TestSupport::eventually([&] { return release.load(); }, kWait);
        // The end of the header and the whole body in one piece.
        peer.send(" 2\r\n\r\n" + body);
    }});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
    ASSERT_TRUE(TestSupport::eventually([&] { return piecesSent.load(); }, kWait));
    std::this_thread::sleep_for(200ms); // the pieces reach the client
    EXPECT_EQ(log.count(EventHTTPHeaderParsed), 0);
    EXPECT_FALSE(client.isHeaderComplete());
    release = true;
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded));
    std::string value;
    EXPECT_TRUE(client.findHeader("X-Two", value));
    EXPECT_EQ(value, "2");
    EXPECT_TRUE(log.body() == body) << log.body().size();
}

// A lower-case name is found with the name in any case; repeated headers
// are walked with the index; names match as prefixes.
TEST(HTTPResponseClient, FindHeader)
{
    ScriptedServer server({answer("HTTP/1.1 200 OK\r\ncontent-type:  audio/ogg  \r\nSet-Cookie: a=1\r\n"
                                  "X-Other: y\r\nSet-Cookie: b=2\r\nSet-Cookie2: c=3\r\n\r\n")});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
    ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone));
    std::string value = "stale";
    EXPECT_TRUE(client.findHeader("Content-Type", value));
    EXPECT_EQ(value, "audio/ogg");
    std::vector<std::string> cookies;
    size_t index = 0;
    while (client.findHeader("SET-COOKIE", value, &index)) cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
    EXPECT_EQ(index, 5u);
    EXPECT_FALSE(client.findHeader("Location", value));
    EXPECT_EQ(value, "");
    index = 99;
    EXPECT_FALSE(client.findHeader("X-Other", value, &index));
}

// A connection that ends before the empty line gives the owner only the
// relayed state changes.
TEST(HTTPResponseClient, AnEndBeforeTheEmptyLineGivesOnlyStateChanges)
{
    ScriptedServer server({answer("HTTP/1.0 200 OK\r\nX-Partial: 1\r\n")});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
    ASSERT_TRUE(log.waitForClosed());
    EXPECT_TRUE(log.clientEvents().empty());
    EXPECT_FALSE(client.isHeaderComplete());
}

// Against a peer that never ends its header: a line longer than 16 KiB or
// a header longer than 64 KiB is a bad header and closes the connection.
// The header once grew for as long as the peer sent.
TEST(HTTPResponseClient, HeaderLimits)
{
    const std::string longest(HTTPResponseClient::kMaxHeaderLine - 3, 'v'); // with "X: ", exactly the limit
    struct Case {
        const char* what;
        std::string sent;
        bool good;
    };
    std::string manyLines = "HTTP/1.0 200 OK\r\n";
    while (manyLines.size() < 200000) manyLines += "X-Line: 0123456789\r\n";
    const Case cases[] = {
        {"a line at the limit", "HTTP/1.0 200 OK\r\nX: " + longest + "\r\n\r\n", true},
        {"a line over the limit", "HTTP/1.0 200 OK\r\nX: " + longest + "w\r\n\r\n", false},
        {"a status line over the limit", "HTTP/1.0 200 " + std::string(20000, 'o') + "\r\n\r\n", false},
        {"a header over the limit", manyLines + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server({[&](PeerConnection& peer) {
            peer.readHeader();
            peer.send(c.sent);
            peer.readUntilQuiet();
        }});
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        ASSERT_TRUE(client.request(HTTPGet, local(server.port())));
        ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone));
        EXPECT_EQ(client.isHeaderGood(), c.good);
        if (!c.good) {
            EXPECT_EQ(log.clientEvents(), kBad);
            EXPECT_EQ(client.statusCode(), 999);
            ASSERT_TRUE(log.first(EventHTTPHeaderDone));
            EXPECT_EQ(log.first(EventHTTPHeaderDone)->socketState, SocketClosed);
        } else {
            std::string value;
            EXPECT_TRUE(client.findHeader("X", value));
            EXPECT_EQ(value.size(), longest.size());
        }
    }
}

// A redirect closes the connection and starts the follow-up request on the
// same client: 2025 first, no 2021 or 2022 for the 302; a path alone stays
// on the same server.
TEST(HTTPResponseClient, RedirectsAreFollowed)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    ScriptedServer target({answer("HTTP/1.0 200 OK\r\n\r\narrived")});
    ScriptedServer first({answer("HTTP/1.0 302 Found\r\nLocation: /second?x\r\n\r\n"),
                          answer("HTTP/1.0 301 Moved\r\nLocation: http://t.test:" +
                                 std::to_string(target.port()) + "/final\r\n\r\n")});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    std::vector<int32_t> stateAtRedirect;
    log.react = [&](const HTTPEvent& e) {
        if (e.type == EventHTTPRedirecting) stateAtRedirect.push_back(e.socketState);
    };
    const std::string host = "r.test:" + std::to_string(first.port());
    ASSERT_TRUE(client.request(HTTPGet, "http://" + host + "/first"));
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded));
    EXPECT_EQ(first.received(0), plainGet("/first", host));
    EXPECT_EQ(first.received(1), plainGet("/second?x", host));
    EXPECT_EQ(target.received(0), plainGet("/final", "t.test:" + std::to_string(target.port())));
    EXPECT_EQ(log.clientEvents(), (std::vector<int32_t>{EventHTTPRedirecting, EventHTTPRedirecting,
                                                        EventHTTPHeaderParsed, EventHTTPHeaderDone,
                                                        EventHTTPDataReadable, EventHTTPConnectionEnded}));
    EXPECT_EQ(stateAtRedirect, (std::vector<int32_t>{SocketConnected, SocketConnected}));
    EXPECT_EQ(log.body(), "arrived");
    EXPECT_EQ(client.statusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(client.url().path, "/final");
}

// The redirect count was reset after each hop, so a loop never ended: it
// counts along the chain and fails after 10 redirects followed; a new
// request of the owner starts a new count.
TEST(HTTPResponseClient, ARedirectLoopEnds)
{
    CleanNetworkSettings clean;
    std::unique_ptr<ScriptedServer> server;
    server = std::make_unique<ScriptedServer>(
        std::vector<ScriptedServer::Script>{answer("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n")}, 30);
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(client.request(HTTPGet, local(server->port())));
        ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone, round, 60s));
        ASSERT_TRUE(server->waitForConnections(size_t(11 * round)));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(server->connections(), size_t(11 * round));
        EXPECT_EQ(log.count(EventHTTPRedirecting), 10 * round);
        EXPECT_EQ(client.statusCode(), 302);
        EXPECT_FALSE(client.isHeaderGood());
    }
}

// Basic credentials go only to the scheme, host and port of the owner's
// request: once they followed every redirect, also to other servers and
// from https to clear text; the latter is now refused outright.
TEST(HTTPResponseClient, CredentialsStayWithTheirOrigin)
{
    LoopbackNames names;
    const std::string authorization = "Authorization: Basic " + Hcy::GP::toBase64("user:secret") + "\r\n";
    struct Case {
        const char* what;
        const char* location; // %P: the second server's port
        bool sameServer;
        const char* secondHost;
        bool keeps;
    };
    const Case cases[] = {
        {"a path on the same server", "/next", true, "a.test", true},
        {"the same origin written out", "http://A.TEST:%S/next", true, "A.TEST", true},
        {"another host", "http://b.test:%P/next", false, "b.test", false},
        {"another port", "http://a.test:%P/next", false, "a.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CleanNetworkSettings clean;
        ScriptedServer second({answer("HTTP/1.0 200 OK\r\n\r\n")});
        std::unique_ptr<ScriptedServer> first;
        std::string location = c.location;
        if (size_t at = location.find("%P"); at != std::string::npos)
            location.replace(at, 2, std::to_string(second.port()));
        first = std::make_unique<ScriptedServer>(std::vector<ScriptedServer::Script>{
            [&location](PeerConnection& peer) {
                peer.readHeader();
                peer.send("HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n");
            },
            answer("HTTP/1.0 200 OK\r\n\r\n")});
        if (size_t at = location.find("%S"); at != std::string::npos)
            location.replace(at, 2, std::to_string(first->port()));
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        client.setCredentials(1, "user", "secret");
        const std::string firstHost = "a.test:" + std::to_string(first->port());
        ASSERT_TRUE(client.request(HTTPGet, "http://" + firstHost + "/"));
        ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone));
        EXPECT_EQ(first->received(0).find(authorization) != std::string::npos, true);
        const std::string followUp = c.sameServer ? first->received(1) : second.received(0);
        EXPECT_EQ(followUp.find(authorization) != std::string::npos, c.keeps) << followUp;
        EXPECT_NE(followUp.find("GET /next "), std::string::npos) << followUp;
        EXPECT_TRUE(client.isHeaderGood());
    }
}

TEST(HTTPResponseClient, NoRedirectFromTlsToClearTextWithCredentials)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    ScriptedServer plain({answer("HTTP/1.0 200 OK\r\n\r\n")});
    TlsHttpServer server(authority,
                         "HTTP/1.0 302 Found\r\nLocation: http://localhost:" + std::to_string(plain.port()) + "/\r\n\r\n");
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    client.setCredentials(1, "user", "secret");
    ASSERT_TRUE(client.request(HTTPGet, "https://localhost:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone, 1, 30s));
    EXPECT_EQ(log.clientEvents(), kBad);
    EXPECT_EQ(client.statusCode(), 302);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(plain.connections(), 0u);
}

// The proxy's answer to "CONNECT" is not the server's: a redirect in it is
// a refused tunnel, never followed. It was followed, so whatever sat on the
// way could send an https request, without a word from the server, to a
// clear text URL of its choosing and give the owner that answer.
TEST(HTTPResponseClient, AProxyCannotRedirectAnHttpsRequest)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    ScriptedServer elsewhere({answer("HTTP/1.0 200 OK\r\n\r\nnot the server")});
    ScriptedServer target({[](PeerConnection& peer) { peer.readUntilQuiet(); }});
    TunnelProxy proxy("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test:" + std::to_string(elsewhere.port()) +
                      "/\r\n\r\n");
    CleanNetworkSettings::set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, "https://localhost:" + std::to_string(target.port()) + "/"));
    ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone, 1, 30s));
    EXPECT_EQ(log.clientEvents(), kBad);
    EXPECT_EQ(client.statusCode(), 302);
    EXPECT_FALSE(client.isHeaderGood());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(elsewhere.connections(), 0u) << "the proxy's redirect was followed";
    EXPECT_EQ(log.body(), "");
}

// Cookies of a response are stored (every Set-Cookie and Set-Cookie2 line;
// one with a NUL byte is dropped without harm) and sent with the next
// request to that server.
TEST(HTTPResponseClient, CookiesComeBackWithTheNextRequest)
{
    CleanNetworkSettings clean;
    std::string setting = "HTTP/1.0 200 OK\r\nSet-Cookie: a=1, b=\"x,y\"; Path=/\r\nSet-Cookie: bad=1";
    setting += '\0';
    setting += "\r\nSet-Cookie2: c=3; Version=2\r\n\r\n";
    ScriptedServer server({answer(setting), answer("HTTP/1.0 200 OK\r\n\r\n")});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(server.port(), "/set")));
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded));
    ASSERT_TRUE(client.request(HTTPGet, local(server.port(), "/again")));
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded, 2));
    EXPECT_EQ(server.received(1), plainGet("/again", "127.0.0.1:" + std::to_string(server.port()),
                                           "Cookie: $Version=1; a=1;b=x,y;$Path=/;\r\n"
                                           "Cookie: $Version=2; c=3;\r\n"));
}

// Neither the request text, nor the server's or the proxy's credentials,
// ever reach the debug output, with every channel of the library on.
TEST(HTTPResponseClient, NothingSecretReachesTheLog)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    const char* channels[] = {"UIA::HTTPClient", "UIA::ProtocolClient", "UIA::Socket.run", "UIA::Socket",
                              "UIA::AsyncNameServices::resolveAsync", "UIA::AsyncNameServices::run"};
    for (const char* channel : channels) Hcy::GP::setDebugChannelEnabled(channel, true);
    TestSupport::DebugCapture capture;
    {
        ScriptedServer proxy({answer("HTTP/1.0 302 Found\r\nLocation: http://other.test/\r\n\r\n"),
                              answer("HTTP/1.0 401 No\r\n\r\n")});
        CleanNetworkSettings::set("http_proxy",
                                  "http://proxyuser:proxypass@127.0.0.1:" + std::to_string(proxy.port()));
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        client.setCredentials(1, "owner", "ownerpass");
        ASSERT_TRUE(client.request(HTTPSource, "http://h/live"));
        ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone));
        ASSERT_TRUE(proxy.waitForConnections(2));
    }
    for (const char* channel : channels) Hcy::GP::setDebugChannelEnabled(channel, false);
    EXPECT_TRUE(capture.contains("UIA::HTTPClient: following a redirect to other.test:80")) << capture.text;
    EXPECT_TRUE(capture.contains("UIA::ProtocolClient: connecting to 127.0.0.1")) << capture.text;
    for (const std::string& secret :
         {std::string("proxypass"), std::string("ownerpass"), Hcy::GP::toBase64("owner:ownerpass"),
          Hcy::GP::toBase64("proxyuser:proxypass"), std::string("SOURCE"), std::string("Authorization")})
        EXPECT_FALSE(capture.contains(secret)) << secret << "\n" << capture.text;
}

// The client can be pointed at one server after another; a refused one
// gives state changes only.
TEST(HTTPResponseClient, ARefusedServerGivesStateChangesOnly)
{
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, local(refusedPort())));
    ASSERT_TRUE(log.waitForClosed());
    EXPECT_TRUE(log.clientEvents().empty());
    using C = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(log.changes(), (std::vector<C>{C{0, 1, 0}, C{1, 3, 0}, C{3, 5, SocketRefused}, C{5, 0, 0}}));
}

// A server (or proxy) that takes the connection and never completes its
// answer ends the request as one that dropped the connection before
// answering would: the socket's change to failed and then to closed, no
// other event. Once the request waited for such a server until its owner
// gave up. Through a tunnel the time covers the proxy's answer and the
// server's after it.
TEST(HTTPResponseClient, AnAnswerNotCompleteInTimeEndsTheConnection)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    constexpr int32_t kDeadlineMs = 200;
    struct Case {
        const char* what;
        bool halfHeader;    // the server sends part of a header, then nothing
        bool silentProxy;   // https through a proxy that never answers CONNECT
        bool silentTunnel;  // https through a proxy to a server that never answers
    };
    const Case cases[] = {
        {"a server that never answers", false, false, false},
        {"half a header, then nothing", true, false, false},
        {"a proxy that never answers CONNECT", false, true, false},
        {"a tunnel to a server that never answers", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentServer silent;
        ASSERT_TRUE(silent.listening());
        ScriptedServer half({[](PeerConnection& peer) {
            peer.readHeader();
            peer.send("HTTP/1.0 200 OK\r\nX-Partial: 1\r\n");
            peer.readUntilQuiet(30000ms);
        }});
        std::unique_ptr<TunnelProxy> proxy;
        std::string url = local(c.halfHeader ? half.port() : silent.port());
        if (c.silentProxy) {
            CleanNetworkSettings::set("https_proxy", "http://127.0.0.1:" + std::to_string(silent.port()));
            url = "https://server.test:443/";
        } else if (c.silentTunnel) {
            proxy = std::make_unique<TunnelProxy>();
            CleanNetworkSettings::set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy->port()));
            url = "https://server.test:" + std::to_string(silent.port()) + "/";
        }
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        client.setAnswerDeadlineForTest(kDeadlineMs);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.request(HTTPGet, url));
        ASSERT_TRUE(log.waitForClosed());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kDeadlineMs));
        using C = std::tuple<int32_t, int32_t, int32_t>;
        EXPECT_EQ(log.changes(),
                  (std::vector<C>{C{0, 1, 0}, C{1, 3, 0}, C{3, 4, 0}, C{4, 5, SocketAborted}, C{5, 0, 0}}));
        EXPECT_TRUE(log.clientEvents().empty());
        EXPECT_FALSE(client.isHeaderComplete());
        if (c.silentTunnel) {
            EXPECT_EQ(proxy->connectRequest().rfind("CONNECT server.test:", 0), 0u) << proxy->connectRequest();
            EXPECT_EQ(client.tunnelMode(), TunnelEstablished);
        }
    }
}

// Once the header is complete the connection is the owner's for as long as
// it wants: a stream that sends nothing for many times the answer's time
// stays connected, and what comes later is read.
TEST(HTTPResponseClient, AfterACompleteHeaderSilenceIsNeverCut)
{
    constexpr int32_t kDeadlineMs = 100;
    std::atomic<bool> release{false};
    ScriptedServer server({[&](PeerConnection& peer) {
        peer.readHeader();
        peer.send("ICY 200 OK\r\n\r\n");
        TestSupport::eventually([&] { return release.load(); }, kWait);
        peer.send("late body");
        peer.readUntilQuiet(30000ms);
    }});
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    client.setAnswerDeadlineForTest(kDeadlineMs);
    ASSERT_TRUE(client.request(HTTPSource, local(server.port())));
    ASSERT_TRUE(log.waitFor(EventHTTPHeaderDone));
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kDeadlineMs));
    ASSERT_TRUE(client.socket());
    EXPECT_EQ(client.socket()->state(), SocketConnected);
    release = true;
    EXPECT_TRUE(log.waitUntil([&] { return log.body() == "late body"; })) << log.body();
    using C = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(log.changes(), (std::vector<C>{C{0, 1, 0}, C{1, 3, 0}, C{3, 4, 0}}));
    EXPECT_EQ(log.clientEvents(), (std::vector<int32_t>{EventHTTPHeaderParsed, EventHTTPHeaderDone,
                                                        EventHTTPDataReadable}));
    client.close();
}
