#include "libs/uia/Net/CookieJar.h"

#include <gtest/gtest.h>

#include <string>

#include "HTTPTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;

namespace {

URL at(const char* text)
{
    URL url;
    EXPECT_TRUE(parseURL(text, ProtocolHTTP, url)) << text;
    return url;
}

void store(const char* url, const std::string& header) { CookieJar::storeCookies(header, at(url)); }

std::string linesFor(const char* url) { return CookieJar::cookieLines(at(url)); }

// A literal with its NUL bytes.
template <size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

} // namespace

// One line per version, in ascending order, with no space after the
// semicolons inside it.
TEST(CookieJar, OneLinePerVersionOldestFirst)
{
    CleanNetworkSettings clean;
    store("http://h/", "b=2; Version=1");
    store("http://h/", "a=1");
    store("http://h/", "c=3; Version=0; Path=/");
    EXPECT_EQ(linesFor("http://h/x"), "Cookie: $Version=0; c=3;$Path=/;\r\n"
                                      "Cookie: $Version=1; a=1;b=2;\r\n");
}

TEST(CookieJar, HeaderValuesSplitAtCommasOutsideQuotes)
{
    struct Case {
        const char* what;
        std::string header;
        const char* lines;
    };
    const Case cases[] = {
        {"two cookies", "a=1, b=2", "Cookie: $Version=1; a=1;b=2;\r\n"},
        {"a quoted comma keeps one cookie, quotes removed", "a=\"x,y\"", "Cookie: $Version=1; a=x,y;\r\n"},
        {"an Expires date with a comma stores the cookie once", "a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT",
         "Cookie: $Version=1; a=1;\r\n"},
        {"spaces around names and values go", "  a = 1 ;  Path = /  ", "Cookie: $Version=1; a=1;$Path=/;\r\n"},
        {"a cookie without a value sign is dropped", "flag; Path=/, b=2", "Cookie: $Version=1; b=2;\r\n"},
        {"an empty name is dropped", "=x, b=2", "Cookie: $Version=1; b=2;\r\n"},
        {"attribute names ignore case", "a=1; pAtH=/; VERSION=3", "Cookie: $Version=3; a=1;$Path=/;\r\n"},
        {"a Port list", "a=1; Port=\"80\"", "Cookie: $Version=1; a=1;$Port=80;\r\n"},
        {"a Port without a list", "a=1; Port", "Cookie: $Version=1; a=1;$Port;\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CleanNetworkSettings clean;
        store("http://h/", c.header);
        EXPECT_EQ(linesFor("http://h/"), c.lines);
    }
}

TEST(CookieJar, MaxAgeZeroRemovesAndAnExpiredCookieGoes)
{
    CleanNetworkSettings clean;
    store("http://h/", "a=1, b=2");
    const int64_t created = CookieJar::cookies().front().created;
    EXPECT_NEAR(double(created), double(CookieJar::now()), 2.0);
    EXPECT_EQ(CookieJar::cookies().front().maxAge, 315360000);
    store("http://h/", "a=3; Max-Age=60");
    ASSERT_EQ(CookieJar::cookies().size(), 2u);
    EXPECT_EQ(CookieJar::cookies().front().value, "3");
    EXPECT_EQ(CookieJar::cookies().front().created, created); // a replacement keeps the stored time
    store("http://h/", "a=gone; Max-Age=0");
    store("http://h/", "new=x; Max-Age=0");
    ASSERT_EQ(CookieJar::cookies().size(), 1u);
    EXPECT_EQ(CookieJar::cookies().front().name, "b");
    // A negative or non-numeric age is stored expired and leaves on the
    // next walk; a huge one does not wrap into the past.
    store("http://h/", "old=1; Max-Age=-5, junk=1; Max-Age=soon, far=1; Max-Age=99999999999999999999999");
    EXPECT_EQ(linesFor("http://h/"), "Cookie: $Version=1; b=2;far=1;\r\n");
    EXPECT_EQ(CookieJar::cookies().size(), 2u);
}

// Cookies go where RFC 6265 sends them: once, a cookie without Domain went
// to every host, a Domain matched anywhere inside the host name, and one
// server's cookie replaced another's of the same name.
TEST(CookieJar, MatchingFollowsTheCookieRules)
{
    CleanNetworkSettings clean;
    store("http://a.example.org/", "hostonly=1");
    store("http://a.example.org/", "wide=1; Domain=.example.org");
    store("http://a.example.org/shop/cart", "deflt=1");
    store("http://a.example.org/", "pathed=1; Path=/app");
    store("https://a.example.org/", "tls=1; Secure");
    struct Case {
        const char* url;
        const char* lines;
    };
    const Case cases[] = {
        {"http://a.example.org/", "Cookie: $Version=1; hostonly=1;wide=1;$Domain=.example.org;\r\n"},
        {"http://A.Example.ORG/", "Cookie: $Version=1; hostonly=1;wide=1;$Domain=.example.org;\r\n"},
        {"http://b.example.org/", "Cookie: $Version=1; wide=1;$Domain=.example.org;\r\n"},
        {"http://example.org/", "Cookie: $Version=1; wide=1;$Domain=.example.org;\r\n"},
        {"http://badexample.org/", ""},
        {"http://example.org.evil.net/", ""},
        {"http://a.example.org/app", "Cookie: $Version=1; hostonly=1;pathed=1;$Path=/app;wide=1;$Domain=.example.org;\r\n"},
        {"http://a.example.org/app/x?q=1", "Cookie: $Version=1; hostonly=1;pathed=1;$Path=/app;wide=1;$Domain=.example.org;\r\n"},
        {"http://a.example.org/apple", "Cookie: $Version=1; hostonly=1;wide=1;$Domain=.example.org;\r\n"},
        {"http://a.example.org/shop/other", "Cookie: $Version=1; deflt=1;hostonly=1;wide=1;$Domain=.example.org;\r\n"},
        {"https://a.example.org/", "Cookie: $Version=1; hostonly=1;tls=1;wide=1;$Domain=.example.org;\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(linesFor(c.url), c.lines) << c.url;
}

TEST(CookieJar, EachServerKeepsItsOwnCookieOfAName)
{
    CleanNetworkSettings clean;
    store("http://one.test/", "id=1");
    store("http://two.test/", "id=2");
    store("http://one.test/", "id=3; Path=/deep");
    EXPECT_EQ(CookieJar::cookies().size(), 3u);
    EXPECT_EQ(linesFor("http://one.test/"), "Cookie: $Version=1; id=1;\r\n");
    EXPECT_EQ(linesFor("http://two.test/"), "Cookie: $Version=1; id=2;\r\n");
    EXPECT_EQ(linesFor("http://one.test/deep"), "Cookie: $Version=1; id=1;id=3;$Path=/deep;\r\n");
    store("http://two.test/", "id=x; Max-Age=0");
    EXPECT_EQ(linesFor("http://two.test/"), "");
    EXPECT_EQ(linesFor("http://one.test/"), "Cookie: $Version=1; id=1;\r\n");
}

// A server sets cookies for itself and the domains above it; one for a
// neighbour or for a name below it is refused, as is a Domain on an
// address.
TEST(CookieJar, ADomainTheServerIsNotInIsRefused)
{
    CleanNetworkSettings clean;
    store("http://a.example.org/", "x=1; Domain=other.net, y=1; Domain=b.a.example.org, z=1; Domain=xample.org");
    store("http://10.0.0.1/", "w=1; Domain=0.0.1");
    EXPECT_TRUE(CookieJar::cookies().empty());
    store("http://10.0.0.1/", "v=1; Domain=10.0.0.1");
    EXPECT_EQ(linesFor("http://10.0.0.1/"), "Cookie: $Version=1; v=1;$Domain=10.0.0.1;\r\n");
}

TEST(CookieJar, PortAttributeLimitsThePorts)
{
    CleanNetworkSettings clean;
    store("http://h:8000/", "list=1; Port=\"8000,8001\"");
    store("http://h:8000/", "own=1; Port");
    EXPECT_EQ(linesFor("http://h:8001/"), "Cookie: $Version=1; list=1;$Port=8000,8001;\r\n");
    EXPECT_EQ(linesFor("http://h:8000/"), "Cookie: $Version=1; list=1;$Port=8000,8001;own=1;$Port;\r\n");
    EXPECT_EQ(linesFor("http://h:9000/"), "");
}

// NUL is the quoting rules' escape character: at the end of a value it made
// the tokenizer throw (on the socket's worker, ending the program), and
// "\0n" became a line break inside our next request. Such a header is
// dropped whole; the next one is stored.
TEST(CookieJar, AHeaderWithANulIsDropped)
{
    CleanNetworkSettings clean;
    for (const std::string& header : {bytes("a=1\0"), bytes("a=1\0x, b=2"), bytes("a=x\0nHost: evil\0n"), bytes("\0")}) {
        EXPECT_NO_THROW(store("http://h/", header));
    }
    EXPECT_TRUE(CookieJar::cookies().empty());
    store("http://h/", "ok=1");
    EXPECT_EQ(linesFor("http://h/"), "Cookie: $Version=1; ok=1;\r\n");
}
