// The cursors the application keeps for drags, copied from a real
// display's cursor table.

#include "Base/App/SorvaneAppLinux.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DisplayX11.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <set>

TEST(AppCursorSet, FiveDisplayCursorsInTheDragOrder)
{
    using Hcy::UIA::Cursor;
    REQUIRE_XVFB(server);
    ASSERT_TRUE(Hcy::UIA::connectDisplayX11(server.display().c_str()));
    ASSERT_TRUE(Hcy::UIA::loadStandardCursors());
    {
        // Never handed to a module, so no start-up runs and the copy must be called by hand; the
        // block ends the application before the display is disconnected.
        SorvaneAppLinux app;
        for (unsigned long cursor : app.getCursorSet()) EXPECT_EQ(cursor, 0ul) << "nothing before start-up copies them";
        app.copyCursorSet();
        const SorvaneApp::CursorSet& set = app.getCursorSet();
        const Cursor expected[] = {Cursor::Arrow, Cursor::No, Cursor::Hand, Cursor::Cross, Cursor::SizeWE};
        for (int32_t i = 0; i < SorvaneApp::kCursorSetSize; ++i)
            EXPECT_EQ(set[size_t(i)], Hcy::UIA::standardCursor(expected[i])) << i;
        // The comparisons above would also pass if every handle were zero; a set drops duplicates,
        // so that case would leave one entry here.
        EXPECT_EQ(std::set<unsigned long>(set.begin(), set.end()).size(), 5u) << "five different cursors";
        // As all five differ, this holds only if the enumerator equals 4, SizeWE's place in
        // `expected`.
        EXPECT_EQ(set[size_t(SorvaneApp::DragCursor::SizeWE)], Hcy::UIA::standardCursor(Cursor::SizeWE));
    }
    Hcy::UIA::disconnectDisplayX11();
}
