#include "libs/uia/Net/NameServices.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <vector>

#include "SocketTestSupport.h"

using namespace Hcy::UIA;
using NetTest::numeric;
using NetTest::ScopedLookup;

namespace {

sa_family_t familyOf(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(a.bytes)->sa_family; }

} // namespace

TEST(NameServices, AddressHelpersFollowTheKind)
{
    struct Case {
        int32_t kind;
        sa_family_t family; // 0: left unset
        bool hasPort;
    };
    for (const Case& c : {Case{1, 0, false}, Case{2, AF_INET, true}, Case{3, AF_INET, true},
                          Case{4, AF_INET6, true}, Case{5, AF_INET6, true}, Case{6, 0, false}}) {
        SCOPED_TRACE(c.kind);
        SocketAddress a;
        NameServices::familyForKind(c.kind, a);
        EXPECT_EQ(familyOf(a), c.family);
        EXPECT_EQ(NameServices::addressLength(a), c.family == AF_INET ? 16 : c.family == AF_INET6 ? 28 : 0);
        NameServices::setAddressPort(c.kind, a, 0x1F90);
        EXPECT_EQ(NameServices::addressPort(c.kind, a), c.hasPort ? 0x1F90 : 0);
        if (c.hasPort) {
            // Network byte order in the record.
            EXPECT_EQ(a.bytes[2], 0x1F);
            EXPECT_EQ(a.bytes[3], 0x90);
        }
    }
}

TEST(NameServices, NumericAddressesAreParsedWithoutALookup)
{
    std::atomic<int> lookups{0};
    ScopedLookup counting([&](const std::string&, std::vector<SocketAddress>& out) {
        ++lookups;
        out.push_back(numeric("10.0.0.1"));
        return 0;
    });
    SocketAddress a;
    ASSERT_TRUE(NameServices::parseNumericAddress("192.168.7.9", a));
    EXPECT_EQ(NameServices::addressLength(a), 16);
    EXPECT_EQ(NameServices::numericText(a), "192.168.7.9");
    ASSERT_TRUE(NameServices::parseNumericAddress("::1", a));
    EXPECT_EQ(NameServices::addressLength(a), 28);
    EXPECT_EQ(NameServices::numericText(a), "::1");
    for (const char* name : {"localhost", "example.com", "", "1.2.3.4.5"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NameServices::parseNumericAddress(name, a));
    }
    EXPECT_EQ(lookups.load(), 0);
}

// Of the addresses a name has, the first IPv4 one is taken, else the first
// IPv6 one; lookup errors become "not found" or "failed".
TEST(NameServices, LookupChoosesTheFirstIPv4AddressElseIPv6)
{
    ScopedLookup table({
        {"both", {0, {numeric("::2"), numeric("10.1.1.1"), numeric("10.2.2.2")}}},
        {"six", {0, {numeric("fe80::1"), numeric("::3")}}},
        {"empty", {0, {}}},
        {"noname", {EAI_NONAME, {}}},
        {"nodata", {EAI_NODATA, {}}},
        {"again", {EAI_AGAIN, {}}},
        {"fail", {EAI_FAIL, {}}},
    });
    struct Case {
        const char* host;
        int32_t result;
        const char* text;
        int32_t length;
    };
    for (const Case& c : {Case{"both", HostResolved, "10.1.1.1", 16}, Case{"six", HostResolved, "fe80::1", 28},
                          Case{"empty", HostNotFound, "", 0}, Case{"noname", HostNotFound, "", 0},
                          Case{"nodata", HostNotFound, "", 0}, Case{"again", HostLookupFailed, "", 0},
                          Case{"fail", HostLookupFailed, "", 0}}) {
        SCOPED_TRACE(c.host);
        SocketAddress a;
        EXPECT_EQ(NameServices::lookupHost(false, c.host, a), c.result);
        if (c.result != HostResolved) continue;
        EXPECT_EQ(NameServices::addressLength(a), c.length);
        EXPECT_EQ(NameServices::numericText(a), c.text);
    }
}

// The system's resolver, for a name every machine knows without DNS.
TEST(NameServices, SystemLookupOfLocalhost)
{
    SocketAddress a;
    ASSERT_EQ(NameServices::lookupHost(false, "localhost", a), HostResolved);
    const std::string text = NameServices::numericText(a);
    EXPECT_TRUE(text == "127.0.0.1" || text == "::1") << text;
}
