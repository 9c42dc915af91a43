/*
 * Checks parseURL against tables of good and bad addresses, then the small lookups by protocol.
 * Good rows compare each parsed part; bad rows also check that the caller's record is left
 * unchanged.
 */
#include "libs/uia/Net/URL.h"

#include <gtest/gtest.h>

#include <string>

using namespace Hcy::UIA;

TEST(URL, PartsOfGoodURLs)
{
    // One row holds the input, the protocol assumed when the text names none, and the four parts
    // expected. Port 80, 443 or 21 in a row without a port in its text is the protocol's default,
    // and "/" stands in for a missing path.
    struct Case {
        const char* url;
        int32_t defaultProtocol;
        int32_t protocol;
        const char* host;
        int32_t port;
        const char* path;
    };
    const Case cases[] = {
        {"host", ProtocolHTTP, ProtocolHTTP, "host", 80, "/"},
        {"host:8000/live", ProtocolHTTP, ProtocolHTTP, "host", 8000, "/live"},
        {"HTTPS://h", ProtocolHTTP, ProtocolHTTPS, "h", 443, "/"},
        {"hTtP://h/a/b?c=d#e", ProtocolHTTP, ProtocolHTTP, "h", 80, "/a/b?c=d#e"},
        {"ftps://files.example", ProtocolHTTP, ProtocolFTPS, "files.example", 21, "/"},
        {"ftp://f:2121", ProtocolHTTP, ProtocolFTP, "f", 2121, "/"},
        {"h/a:b", ProtocolHTTP, ProtocolHTTP, "h", 80, "/a:b"},
        {"h", ProtocolHTTPS, ProtocolHTTPS, "h", 443, "/"},
        {"h:65535", ProtocolHTTP, ProtocolHTTP, "h", 65535, "/"},
        {"h:8000abc/x", ProtocolHTTP, ProtocolHTTP, "h", 8000, "/x"}, // the digits that lead count
        {"user@h:81/", ProtocolHTTP, ProtocolHTTP, "user@h", 81, "/"}, // no user information of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        URL url;
        ASSERT_TRUE(parseURL(c.url, c.defaultProtocol, url));
        EXPECT_EQ(url.protocol, c.protocol);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

// A port above 65535 was once cut to 16 bits ("h:65616" reached port 80):
// it is refused, however many digits it has.
TEST(URL, BadURLsAreRefusedAndLeaveTheRecordAlone)
{
    // Port zero is refused in any spelling, as is a colon without digits after it, an empty host
    // and a second colon in the authority.
    for (const char* text : {"", "gopher://h", "http://h:0", "h:0", "h:", "h:abc/x", "h:65536", "h:65616",
                             "h:99999999999999999999/x", "https://h:00/", "http://", "http:///x", "https://:443/",
                             ":80", "h:80:90", "http://h:80:90/x"}) {
        SCOPED_TRACE(text);
        URL url;
        // A marker value: a parser that wrote the host before finding the port bad would overwrite
        // it.
        url.host = "kept";
        EXPECT_FALSE(parseURL(text, ProtocolHTTP, url));
        EXPECT_EQ(url.host, "kept");
        EXPECT_EQ(url.protocol, ProtocolNone);
    }
    URL url;
    // With neither a scheme in the text nor a default protocol there is nothing to choose, so even
    // a plain host fails.
    EXPECT_FALSE(parseURL("h", ProtocolNone, url));
}

TEST(URL, ProtocolTable)
{
    EXPECT_STREQ(schemeNameOf(ProtocolFTPS), "ftps");
    EXPECT_STREQ(schemeNameOf(ProtocolNone), "");
    EXPECT_EQ(defaultPortOf(ProtocolFTPS), 21);
    EXPECT_EQ(defaultPortOf(ProtocolNone), 0);
    EXPECT_TRUE(isSecureProtocol(ProtocolHTTPS));
    EXPECT_TRUE(isSecureProtocol(ProtocolFTPS));
    EXPECT_FALSE(isSecureProtocol(ProtocolFTP));
    URL url;
    ASSERT_TRUE(parseURL("h", ProtocolHTTP, url));
    // The port is written out even when it is the protocol's default.
    EXPECT_EQ(hostAndPort(url), "h:80");
}
