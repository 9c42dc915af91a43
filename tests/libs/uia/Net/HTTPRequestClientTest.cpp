#include "libs/uia/Net/HTTPRequestClient.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/gp/Base64.h"
#include "libs/uia/Net/HTTPResponseClient.h"

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

std::string withPort(const char* text, uint16_t port)
{
    std::string s = text;
    const size_t at = s.find("%P");
    if (at != std::string::npos) s.replace(at, 2, std::to_string(port));
    return s;
}

std::string basic(const std::string& userAndPassword)
{
    return "Basic " + Hcy::GP::toBase64(userAndPassword);
}

} // namespace

// The exact bytes a server receives for direct requests.
TEST(HTTPRequestClient, DirectRequestsCarryExactlyTheirLines)
{
    struct Case {
        const char* what;
        int32_t method;
        const char* url;
        std::function<void(HTTPRequestClient&)> setUp;
        const char* expected; // %P: the server's port
    };
    const std::string tail = "Accept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n";
    const Case cases[] = {
        {"GET of the root", HTTPGet, "http://h:%P/", nullptr,
         "GET / HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: h:%P\r\n"},
        {"POST keeps the query", HTTPPost, "h:%P/form?x=1", nullptr,
         "POST /form?x=1 HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: h:%P\r\n"},
        {"an unknown method sends GET", 9, "http://h:%P/a", nullptr,
         "GET /a HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: h:%P\r\n"},
        {"SOURCE with Basic and an empty password", HTTPSource, "http://h:%P/live",
         [](HTTPRequestClient& c) { c.setCredentials(1, "source", ""); },
         "SOURCE /live HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nAuthorization: Basic c291cmNlOg==\r\n"
         "Host: h:%P\r\n"},
        {"credentials without the flag stay home", HTTPGet, "http://h:%P/",
         [](HTTPRequestClient& c) { c.setCredentials(0, "u", "p"); },
         "GET / HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: h:%P\r\n"},
        {"an empty user agent drops its line", HTTPGet, "http://h:%P/",
         [](HTTPRequestClient& c) { c.setUserAgent(""); }, "GET / HTTP/1.0\r\nHost: h:%P\r\n"},
        {"another user agent", HTTPGet, "http://h:%P/",
         [](HTTPRequestClient& c) { c.setUserAgent("Sorvane/1"); },
         "GET / HTTP/1.0\r\nUser-Agent: Sorvane/1\r\nHost: h:%P\r\n"},
    };
    LoopbackNames names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CleanNetworkSettings clean;
        ScriptedServer server({answer("HTTP/1.0 200 OK\r\n\r\n")});
        HTTPRequestClient client;
        if (c.setUp) c.setUp(client);
        ASSERT_TRUE(client.request(c.method, withPort(c.url, server.port())));
        ASSERT_TRUE(server.waitForConnections(1));
        EXPECT_EQ(server.received(0), withPort(c.expected, server.port()) + tail + "\r\n");
    }
}

// The owner's lines come last, in order, after the cookies.
TEST(HTTPRequestClient, ExtraLinesAndCookiesFollowTheFixedHeaders)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    ScriptedServer server({answer("HTTP/1.0 200 OK\r\n\r\n")});
    CookieJar::storeCookies("s=1", [&] {
        URL url;
        parseURL("http://h:" + std::to_string(server.port()) + "/", ProtocolHTTP, url);
        return url;
    }());
    HTTPRequestClient client;
    client.addHeaderLine("X-Dropped: 1");
    client.clearHeaderLines();
    client.addHeaderLine("Content-Type: audio/ogg");
    client.addHeaderLine("ice-name: Night Mix");
    ASSERT_TRUE(client.request(HTTPSource, "http://h:" + std::to_string(server.port()) + "/mix"));
    ASSERT_TRUE(server.waitForConnections(1));
    const std::string host = "h:" + std::to_string(server.port());
    EXPECT_EQ(server.received(0), "SOURCE /mix HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: " + host +
                                      "\r\nAccept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n"
                                      "Cookie: $Version=1; s=1;\r\nContent-Type: audio/ogg\r\nice-name: Night Mix\r\n\r\n");
}

TEST(HTTPRequestClient, ABadURLStartsNothing)
{
    CleanNetworkSettings clean;
    HTTPRequestClient client;
    EventLog log;
    client.socket()->addHook(&log);
    EXPECT_FALSE(client.request(HTTPGet, "h:99999/"));
    EXPECT_FALSE(client.request(HTTPGet, "spdy://h/"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log.events().empty());
}

// Through a proxy the request line names the whole URL, with the port and
// without a bare "/".
TEST(HTTPRequestClient, ThroughAProxyTheTargetIsTheWholeURL)
{
    struct Case {
        const char* url;
        const char* requestLine;
        const char* host;
    };
    for (const Case& c : {Case{"http://h/", "GET http://h:80 HTTP/1.0\r\n", "h:80"},
                          Case{"h/live?x=1", "GET http://h:80/live?x=1 HTTP/1.0\r\n", "h:80"},
                          Case{"http://h:8000/", "GET http://h:8000 HTTP/1.0\r\n", "h:8000"}}) {
        SCOPED_TRACE(c.url);
        CleanNetworkSettings clean;
        ScriptedServer proxy({answer("HTTP/1.0 200 OK\r\n\r\nfrom the proxy")});
        ASSERT_TRUE(setManualProxy(ProtocolHTTP, "127.0.0.1", proxy.port()));
        LoggedClient logged;
        HTTPResponseClient& client = logged.client;
        HTTPLog& log = logged.log;
        ASSERT_TRUE(client.request(HTTPGet, c.url));
        ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded));
        EXPECT_EQ(proxy.received(0), std::string(c.requestLine) + "User-Agent: Halcyra HTTP Client\r\nHost: " +
                                         c.host + "\r\nAccept: */*\r\nConnection: Close\r\n"
                                                  "Accept-Encoding: identity\r\n\r\n");
        EXPECT_EQ(log.body(), "from the proxy");
    }
}

// Credentials in http_proxy are the proxy's: they go to it as
// Proxy-Authorization, beside the server's own Authorization.
TEST(HTTPRequestClient, ProxyCredentialsFromTheEnvironmentGoToTheProxy)
{
    CleanNetworkSettings clean;
    ScriptedServer proxy({answer("HTTP/1.0 200 OK\r\n\r\n")});
    CleanNetworkSettings::set("http_proxy", "http://pu:pp%3Ass@127.0.0.1:" + std::to_string(proxy.port()) + "/");
    HTTPRequestClient client;
    client.setCredentials(1, "user", "secret");
    ASSERT_TRUE(client.request(HTTPGet, "http://h/x"));
    ASSERT_TRUE(proxy.waitForConnections(1));
    EXPECT_EQ(proxy.received(0), "GET http://h:80/x HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\n"
                                 "Authorization: " + basic("user:secret") + "\r\n"
                                 "Proxy-Authorization: " + basic("pu:pp:ss") + "\r\n"
                                 "Host: h:80\r\nAccept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n\r\n");
}

// An https URL through a proxy: the proxy sees "CONNECT" with host and
// port, the user agent and its own credentials, nothing else in clear
// text; the request with its path and every header travels inside TLS,
// whose certificate is checked against the URL's host; the answer read is
// the server's, not the proxy's.
TEST(HTTPRequestClient, HttpsThroughAProxyTunnels)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    TlsHttpServer server(authority, "HTTP/1.1 200 OK\r\nSet-Cookie: t=1; Secure\r\n\r\nover TLS");
    TunnelProxy proxy;
    CleanNetworkSettings::set("https_proxy", "http://pu:pw@127.0.0.1:" + std::to_string(proxy.port()));
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    client.setCredentials(1, "user", "secret");
    const std::string host = "localhost:" + std::to_string(server.port());
    ASSERT_TRUE(client.request(HTTPGet, "https://" + host + "/path?q"));
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded, 1, 30s));
    EXPECT_EQ(proxy.connectRequest(), "CONNECT " + host + " HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\n"
                                      "Proxy-Authorization: " + basic("pu:pw") + "\r\n\r\n");
    EXPECT_EQ(server.request(), "GET /path?q HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\n"
                                "Authorization: " + basic("user:secret") + "\r\nHost: " + host +
                                    "\r\nAccept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n\r\n");
    const std::string tunnelled = proxy.tunnelled();
    EXPECT_FALSE(tunnelled.empty());
    for (const char* secret : {"GET", "Authorization", "secret", "/path"})
        EXPECT_EQ(tunnelled.find(secret), std::string::npos) << secret;
    EXPECT_EQ(client.statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(client.tunnelMode(), TunnelEstablished);
    EXPECT_EQ(log.clientEvents(), (std::vector<int32_t>{EventHTTPHeaderParsed, EventHTTPHeaderDone,
                                                        EventHTTPDataReadable, EventHTTPConnectionEnded}));
    EXPECT_EQ(log.body(), "over TLS");
    // The Secure cookie came over TLS and goes back only over TLS.
    URL plain;
    parseURL("http://" + host + "/", ProtocolHTTP, plain);
    URL secure = plain;
    secure.protocol = ProtocolHTTPS;
    EXPECT_EQ(CookieJar::cookieLines(plain), "");
    EXPECT_EQ(CookieJar::cookieLines(secure), "Cookie: $Version=1; t=1;\r\n");
}

// The certificate must name the URL's host: the proxy's address, which the
// certificate names too, must not stand in for it.
TEST(HTTPRequestClient, TheTunnelChecksTheServersName)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    TlsHttpServer server(authority, "HTTP/1.0 200 OK\r\n\r\n");
    TunnelProxy proxy;
    ASSERT_TRUE(setManualProxy(ProtocolHTTPS, "127.0.0.1", proxy.port()));
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    ASSERT_TRUE(client.request(HTTPGet, "https://wrong.test:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(log.waitForClosed(30s));
    EXPECT_TRUE(proxy.sawConnection());
    EXPECT_FALSE(server.handshakeDone());
    EXPECT_EQ(server.request(), "");
    EXPECT_EQ(log.count(EventHTTPHeaderParsed), 0);
    const auto changes = log.changes();
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[changes.size() - 2], std::make_tuple(SocketConnected, SocketFailed, SocketOtherError));
}

TEST(HTTPRequestClient, DirectHttps)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    TestAuthority authority;
    ScopedTrust trust({authority.caDer()});
    TlsHttpServer server(authority, "HTTP/1.0 200 OK\r\n\r\nsecure body");
    LoggedClient logged;
    HTTPResponseClient& client = logged.client;
    HTTPLog& log = logged.log;
    const std::string host = "localhost:" + std::to_string(server.port());
    ASSERT_TRUE(client.request(HTTPGet, "https://" + host + "/x"));
    ASSERT_TRUE(log.waitFor(EventHTTPConnectionEnded, 1, 30s));
    EXPECT_EQ(server.request(), plainGet("/x", host));
    EXPECT_EQ(log.body(), "secure body");
    EXPECT_EQ(client.tunnelMode(), TunnelNone);
}

// A request larger than the socket takes at once waits in the client and
// goes out on the following writable events, whole and in order, to a peer
// that starts reading late.
TEST(HTTPRequestClient, UnsentBytesWaitForTheNextWritable)
{
    LoopbackNames names;
    CleanNetworkSettings clean;
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 7 + i / 4093) % 26);
    ScriptedServer server({[](PeerConnection& peer) {
        std::this_thread::sleep_for(500ms);
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\n\r\n");
    }});
    HTTPRequestClient client;
    client.addHeaderLine("X-Big: " + big);
    ASSERT_TRUE(client.request(HTTPGet, "http://h:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(server.waitForConnections(1, 60s));
    const std::string host = "h:" + std::to_string(server.port());
    EXPECT_TRUE(server.received(0) == plainGet("/", host, "X-Big: " + big + "\r\n"));
}
