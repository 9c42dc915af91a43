#include "libs/uia/Net/ProtocolClient.h"

#include <gtest/gtest.h>

#include <string>

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;

// Which target setURL chooses, by the table's mode and the environment.
TEST(ProtocolClient, ConnectionTargetFollowsTheProxyTable)
{
    struct Case {
        const char* what;
        int32_t mode;
        // A null host sends the row through setProxyMode with its mode. Any other value goes
        // through setManualProxy with port 8080, and the row's mode is then not used.
        const char* manualHost;
        const char* url;
        const char* host;
        int32_t port;
        bool viaProxy;
    };
    const Case cases[] = {
        {"system proxy, http", ProxySystem, nullptr, "http://h/", "p", 3128, true},
        {"system proxy, https", ProxySystem, nullptr, "https://h/", "q", 443, true},
        {"system proxy, none for ftp", ProxySystem, nullptr, "ftp://h/", "h", 21, false},
        {"direct despite the system", ProxyDirect, nullptr, "http://h:81/", "h", 81, false},
        {"manual", ProxyManual, "m", "http://h/", "m", 8080, true},
        {"manual without a host falls back to the system", ProxyManual, "", "http://h/", "p", 3128, true},
        {"an unknown mode is direct", 7, nullptr, "http://h/", "h", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CleanNetworkSettings clean;
        CleanNetworkSettings::set("http_proxy", "p:3128");
        CleanNetworkSettings::set("https_proxy", "q:443");
        // Needed only for its protocol, which selects the table entry to fill. The client parses
        // the URL again for itself in setURL.
        URL parsed;
        ASSERT_TRUE(parseURL(c.url, ProtocolHTTP, parsed));
        if (c.manualHost) {
            ASSERT_TRUE(setManualProxy(parsed.protocol, c.manualHost, 8080));
        } else {
            setProxyMode(parsed.protocol, c.mode);
        }
        ProtocolClient client(ProtocolHTTP);
        ASSERT_TRUE(client.setURL(c.url));
        EXPECT_EQ(client.connectionHost(), c.host);
        EXPECT_EQ(client.connectionPort(), c.port);
        EXPECT_EQ(client.isViaProxy(), c.viaProxy);
        // A proxy changes where the connection goes, not the URL: the host stays h even in the
        // rows that connect to p, q or m.
        EXPECT_EQ(client.url().host, "h");
    }
}

TEST(ProtocolClient, ABadURLChangesNothing)
{
    CleanNetworkSettings clean;
    ProtocolClient client(ProtocolHTTP);
    // Port 81 and path /x are not defaults, so a client that had reset itself would show up below
    // as well as one that had taken over part of a bad URL.
    ASSERT_TRUE(client.setURL("http://h:81/x"));
    // Port 70000 must be refused rather than cut to 16 bits, where it would become 4464.
    for (const char* bad : {"", "nntp://h", "h:0", "h:port", "h:70000"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(client.setURL(bad));
        EXPECT_EQ(client.url().path, "/x");
        EXPECT_EQ(client.connectionPort(), 81);
    }
}

// TLS is switched on at connect only for an https or ftps URL reached
// directly; through a proxy it starts later, inside the tunnel. The
// connection's outcome arrives as socket events.
TEST(ProtocolClient, TlsAtConnectOnlyWhenDirect)
{
    struct Case {
        // A printf format: the %d takes the port the listener was given.
        const char* url;
        bool viaProxy;
        bool secure;
    };
    // The last row repeats the first row's URL and differs only in the proxy, so the proxy alone
    // accounts for the different answer.
    for (const Case& c : {Case{"https://127.0.0.1:%d/", false, true}, Case{"ftps://127.0.0.1:%d/", false, true},
                          Case{"http://127.0.0.1:%d/", false, false}, Case{"https://127.0.0.1:%d/", true, false}}) {
        SCOPED_TRACE(std::string(c.url) + (c.viaProxy ? " via proxy" : ""));
        CleanNetworkSettings clean;
        PlainListener listener;
        char url[64];
        std::snprintf(url, sizeof url, c.url, int(listener.port()));
        if (c.viaProxy) {
            ASSERT_TRUE(setManualProxy(ProtocolHTTPS, "127.0.0.1", listener.port()));
        }
        EventLog log;
        ProtocolClient client(ProtocolHTTP);
        client.socket()->addHook(&log);
        ASSERT_TRUE(client.setURL(url));
        ASSERT_TRUE(client.connect());
        EXPECT_EQ(client.socket()->impl().isSecure(), c.secure);
        const int peer = listener.acceptOne();
        EXPECT_GE(peer, 0);
        // The peer never sends a byte, so no TLS handshake can finish here. The connected state
        // therefore stands for the TCP connection, in the secure rows too.
        EXPECT_TRUE(log.waitForState(SocketConnected));
        client.close();
        ::close(peer);
    }
}

// A proxy nobody listens on: connect has started (true), and the refusal
// comes as the socket's events; nothing crashes, the socket ends closed.
TEST(ProtocolClient, ADeadProxyEndsInEvents)
{
    CleanNetworkSettings clean;
    ASSERT_TRUE(setManualProxy(ProtocolHTTP, "127.0.0.1", refusedPort()));
    EventLog log;
    ProtocolClient client(ProtocolHTTP);
    client.socket()->addHook(&log);
    // The name h is never looked up, since the proxy's address takes its place as the target.
    ASSERT_TRUE(client.setURL("http://h/"));
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(log.waitForState(SocketClosed));
    // The arguments of change are the old state, the new state and the error. The refusal is
    // reported with the step from 3 to 5, and the closing step to 0 carries no error.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 5, SocketRefused),
                                                 change(5, 0, 0)}));
}
