/*
 * Covers the two sources of proxy settings: a table with one entry for each protocol, and the
 * environment variables behind the system proxy. The first two tests write the table through its
 * setters and read it back with proxyEntry, also after refused writes, which must leave the old
 * entry in place. The third sets variables and asks querySystemProxy directly, without touching
 * the table. Table and environment belong to the whole process, so a CleanNetworkSettings comes
 * before the first access in each case.
 */
#include "libs/uia/Net/ProxySettings.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/uia/Net/URL.h"

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;

TEST(ProxySettings, TableStartsAtTheSystemProxyAndTakesManualEntries)
{
    CleanNetworkSettings clean;
    // The loop relies on the protocol constants from ProtocolHTTP to ProtocolFTPS being
    // consecutive.
    for (int32_t protocol = ProtocolHTTP; protocol <= ProtocolFTPS; ++protocol) {
        const ProxyEntry entry = proxyEntry(protocol);
        EXPECT_EQ(entry.mode, ProxySystem);
        EXPECT_EQ(entry.host, "");
        EXPECT_EQ(entry.port, 0);
    }
    // The longest host the table takes is 1022 characters; the refused call below has just one
    // more.
    EXPECT_TRUE(setManualProxy(ProtocolHTTPS, std::string(1022, 'p'), 3128));
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).mode, ProxyManual);
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).host.size(), 1022u);
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).port, 3128);
    EXPECT_EQ(proxyEntry(ProtocolHTTP).mode, ProxySystem);

    // Refused, the entry unchanged: one character too many, a port that
    // would be cut to another, a protocol outside the table.
    EXPECT_FALSE(setManualProxy(ProtocolHTTPS, std::string(1023, 'q'), 8080));
    // Cut to 16 bits, 65536 would turn into port 0 and -1 into port 65535, so the range has to be
    // checked on the full integer.
    EXPECT_FALSE(setManualProxy(ProtocolHTTPS, "q", 65536));
    EXPECT_FALSE(setManualProxy(ProtocolHTTPS, "q", -1));
    EXPECT_FALSE(setManualProxy(ProtocolNone, "q", 8080));
    // Checked once after all four refusals. The old host is made of p and the refused ones of q,
    // so even a partial overwrite would be seen.
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).host, std::string(1022, 'p'));
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).port, 3128);

    setProxyMode(ProtocolFTP, ProxyDirect);
    EXPECT_EQ(proxyEntry(ProtocolFTP).mode, ProxyDirect);
}

// The broadcast preferences fill the http entry only: a manual proxy with
// its text host as UTF-8, any other choice as a mode.
TEST(ProxySettings, BroadcastPreferencesFillTheHttpEntry)
{
    CleanNetworkSettings clean;
    // The single UTF-16 unit U+00F6 becomes the two UTF-8 bytes C3 B6 in the stored host.
    EXPECT_TRUE(applyBroadcastProxySetting(ProxyManual, Hcy::GP::String(u"pr\u00f6xy.example"), 8080));
    EXPECT_EQ(proxyEntry(ProtocolHTTP).mode, ProxyManual);
    EXPECT_EQ(proxyEntry(ProtocolHTTP).host, "pr\xc3\xb6xy.example");
    EXPECT_EQ(proxyEntry(ProtocolHTTP).port, 8080);
    EXPECT_EQ(proxyEntry(ProtocolHTTPS).mode, ProxySystem);
    EXPECT_TRUE(applyBroadcastProxySetting(ProxyDirect, Hcy::GP::String(u"ignored"), 1));
    EXPECT_EQ(proxyEntry(ProtocolHTTP).mode, ProxyDirect);
    // A choice other than manual changes the mode and drops the host that came with it, so the
    // entry still holds the host of the earlier manual setting.
    EXPECT_EQ(proxyEntry(ProtocolHTTP).host, "pr\xc3\xb6xy.example");
    // The same limit as in setManualProxy applies. These characters are ASCII, so the UTF-8 form
    // is also 1023 bytes long, one too many.
    EXPECT_FALSE(applyBroadcastProxySetting(ProxyManual, Hcy::GP::String(1023, u'x'), 80));
}

TEST(ProxySettings, SystemProxyFromTheEnvironment)
{
    struct Case {
        const char* what;
        // REQUEST_METHOD marks a process started by a web server through CGI. There a request
        // header named Proxy arrives as HTTP_PROXY, so that variable may come from the client and
        // is ignored. Header variables begin with HTTP_, so HTTPS_PROXY cannot arise that way and
        // still counts.
        std::vector<std::pair<const char*, const char*>> environment;
        int32_t protocol;
        const char* host; // of the URL
        const char* proxyHost;
        int32_t proxyPort;
        // A null user means the row expects no credentials, and the password is then not compared.
        const char* user = nullptr;
        const char* password = nullptr;
    };
    const Case cases[] = {
        {"nothing set", {}, ProtocolHTTP, "h", "", 0},
        {"host and port", {{"http_proxy", "p:3128"}}, ProtocolHTTP, "h", "p", 3128},
        {"a URL", {{"http_proxy", "http://p.example:8080/"}}, ProtocolHTTP, "h", "p.example", 8080},
        {"https has its own", {{"http_proxy", "p:3128"}, {"https_proxy", "q:443"}}, ProtocolHTTPS, "h", "q", 443},
        {"ftp has its own", {{"ftp_proxy", "f:21"}}, ProtocolFTP, "h", "f", 21},
        {"http is not used for https", {{"http_proxy", "p:3128"}}, ProtocolHTTPS, "h", "", 0},
        {"lower case first", {{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:2"}}, ProtocolHTTP, "h", "low", 1},
        {"upper case when lower is missing", {{"HTTPS_PROXY", "up:2"}}, ProtocolHTTPS, "h", "up", 2},
        {"HTTP_PROXY not in a web server's child", {{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", "GET"}},
         ProtocolHTTP, "h", "", 0},
        {"https_proxy still in a web server's child", {{"HTTPS_PROXY", "q:3"}, {"REQUEST_METHOD", "GET"}},
         ProtocolHTTPS, "h", "q", 3},
        {"no port is no proxy", {{"http_proxy", "p"}}, ProtocolHTTP, "h", "", 0},
        {"a URL without a port is no proxy", {{"http_proxy", "http://p/"}}, ProtocolHTTP, "h", "", 0},
        {"a bad port is no proxy", {{"http_proxy", "p:70000"}}, ProtocolHTTP, "h", "", 0},
        {"a port that is not a number", {{"http_proxy", "p:31x"}}, ProtocolHTTP, "h", "", 0},
        {"a SOCKS proxy cannot be spoken to", {{"http_proxy", "socks5://p:1080"}}, ProtocolHTTP, "h", "", 0},
        {"a space ends the entry", {{"http_proxy", " p:3128 more"}}, ProtocolHTTP, "h", "p", 3128},
        {"an IPv6 address", {{"http_proxy", "[::1]:3128"}}, ProtocolHTTP, "h", "::1", 3128},
        {"credentials", {{"http_proxy", "http://u:p%40ss@p:3128"}}, ProtocolHTTP, "h", "p", 3128, "u", "p@ss"},
        {"a user alone", {{"http_proxy", "http://u@p:3128"}}, ProtocolHTTP, "h", "p", 3128, "u", ""},
        {"no_proxy names the host", {{"http_proxy", "p:1"}, {"no_proxy", "h"}}, ProtocolHTTP, "h", "", 0},
        {"no_proxy names a domain above it", {{"http_proxy", "p:1"}, {"no_proxy", "other, .example.org"}},
         ProtocolHTTP, "a.example.org", "", 0},
        {"no_proxy on label boundaries", {{"http_proxy", "p:1"}, {"no_proxy", "example.org"}}, ProtocolHTTP,
         "badexample.org", "p", 1},
        {"no_proxy ignores ports and case", {{"http_proxy", "p:1"}, {"NO_PROXY", "Example.ORG:8080"}},
         ProtocolHTTP, "www.example.org", "", 0},
        {"no_proxy star", {{"https_proxy", "q:1"}, {"no_proxy", "*"}}, ProtocolHTTPS, "anything", "", 0},
        {"no_proxy of another host", {{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1,localhost"}}, ProtocolHTTP,
         "h", "p", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows that expect no proxy depend on this: a variable left over from an earlier row, or
        // from the shell that started the tests, would give them one.
        CleanNetworkSettings clean;
        for (const auto& [name, value] : c.environment) CleanNetworkSettings::set(name, value);
        // The host is that of the URL to be fetched, passed in so that it can be held against
        // no_proxy.
        const ProxyServer server = querySystemProxy(c.protocol, c.host);
        EXPECT_EQ(server.host, c.proxyHost);
        EXPECT_EQ(server.port, c.proxyPort);
        EXPECT_EQ(server.hasCredentials, c.user != nullptr);
        if (c.user) {
            EXPECT_EQ(server.user, c.user);
            EXPECT_EQ(server.password, c.password);
        }
    }
}
