/*
 * Checks the standard cursors and the pointer position against a test X server, and that the calls
 * report failure when no display is connected. The connection is shared by the whole process, so
 * each test sets the state it needs: connect, load the cursors, then look them up. Disconnecting
 * empties the table again.
 */
#include "libs/uia/Cursors.h"

#include <gtest/gtest.h>

#include <set>

#include "libs/uia/DisplayX11.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

TEST(CursorsX11, WithoutADisplayNothingIsLoaded)
{
    disconnectDisplayX11();
    EXPECT_FALSE(loadStandardCursors());
    EXPECT_EQ(standardCursor(Hcy::UIA::Cursor::Arrow), 0u);
    int32_t x = 0, y = 0;
    EXPECT_FALSE(setCursorPosition(1, 1));
    EXPECT_FALSE(getCursorPosition(x, y));
}

TEST(CursorsX11, TheTableIsFilledOnce)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    ASSERT_TRUE(loadStandardCursors());
    std::set<CursorHandle> handles;
    for (int32_t i = 0; i < kStandardCursorCount; ++i) handles.insert(standardCursor(Hcy::UIA::Cursor(i)));
    // The set drops duplicates, so a full count proves that no two cursors share a handle; 0 means
    // no cursor.
    EXPECT_EQ(handles.size(), size_t(kStandardCursorCount));
    EXPECT_EQ(handles.count(0), 0u);
    const CursorHandle arrow = standardCursor(Hcy::UIA::Cursor::Arrow);
    EXPECT_TRUE(loadStandardCursors());
    EXPECT_EQ(standardCursor(Hcy::UIA::Cursor::Arrow), arrow);
    EXPECT_EQ(standardCursor(Hcy::UIA::Cursor(kStandardCursorCount)), 0u);
    disconnectDisplayX11();
    EXPECT_EQ(standardCursor(Hcy::UIA::Cursor::Hidden), 0u);
}

TEST(CursorsX11, ThePointerMovesWhereItIsSent)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    // The server's screen must be at least 1920 by 1080 for these edge positions to be reached.
    for (auto [x, y] : {std::pair{100, 200}, std::pair{1919, 0}, std::pair{0, 1079}}) {
        ASSERT_TRUE(setCursorPosition(x, y));
        int32_t atX = -1, atY = -1;
        ASSERT_TRUE(getCursorPosition(atX, atY));
        EXPECT_EQ(atX, x);
        EXPECT_EQ(atY, y);
    }
    disconnectDisplayX11();
}
