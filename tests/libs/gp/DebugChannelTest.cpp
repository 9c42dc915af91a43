/*
 * Checks that a named debug channel stays silent until it is switched on, and that a leading "-"
 * addresses the same channel without showing in the text. A sink collects the written lines.
 */
#include "libs/gp/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hcy::GP;

TEST(DebugChannels, NamedChannelsCanBeSwitchedOnForDiagnosis)
{
    std::vector<std::string> lines;
    setDebugOutputSink([&](std::string_view line) { lines.emplace_back(line); });

    writeDebugOutputNarrow("Test.Channel", "silent");
    EXPECT_FALSE(isDebugChannelEnabled("Test.Channel"));

    setDebugChannelEnabled("Test.Channel", true);
    EXPECT_TRUE(isDebugChannelEnabled("Test.Channel"));
    EXPECT_TRUE(isDebugChannelEnabled("-Test.Channel")); // the progress form of the same channel
    EXPECT_FALSE(isDebugChannelEnabled("Test.Other"));
    writeDebugOutputNarrow("-Test.Channel", "shown");

    setDebugChannelEnabled("Test.Channel", false);
    writeDebugOutputNarrow("Test.Channel", "silent again");
    EXPECT_TRUE(isDebugChannelEnabled("+Always"));
    // The sink writes into a local vector by reference, so it is taken out before that vector goes
    // away.
    setDebugOutputSink({});

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Test.Channel: shown\n");
}
