/*
 * Sets Num Lock through the X11 connection and confirms it twice, by reading it back and by asking
 * xset, a separate client of the same Xvfb server. A second test covers the calls without a
 * connection.
 */
#include "libs/uia/NumLock.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/uia/DisplayX11.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

namespace {

// What another client of the server sees: xset's "Num Lock:" field.
std::string numLockAsXsetSeesIt(const TestSupport::XvfbTestServer& server)
{
    std::string out;
    if (server.run({"xset", "q"}, &out) != 0) return "xset failed";
    const size_t at = out.find("Num Lock:");
    if (at == std::string::npos) return "no Num Lock field";
    // The 9 is the length of "Num Lock:"; the value runs from the first non-space to the next
    // space.
    const size_t value = out.find_first_not_of(' ', at + 9);
    return out.substr(value, out.find(' ', value) - value);
}

} // namespace

TEST(NumLockX11, SetStateIsTheServersAndReadsBack)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    for (bool on : {true, false, true, false}) {
        ASSERT_TRUE(setNumLockState(on));
        // Starts as the opposite value, so a read that succeeds without writing is caught.
        bool read = !on;
        ASSERT_TRUE(readNumLockState(read));
        EXPECT_EQ(read, on);
        EXPECT_EQ(numLockAsXsetSeesIt(server), on ? "on" : "off");
    }
    disconnectDisplayX11();
}

TEST(NumLockX11, WithoutADisplayNothingIsReadOrSet)
{
    bool on = true;
    EXPECT_FALSE(readNumLockState(on));
    EXPECT_TRUE(on) << "left as it was";
    EXPECT_FALSE(setNumLockState(true));
}
