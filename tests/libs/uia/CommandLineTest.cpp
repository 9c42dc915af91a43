#include "libs/uia/CommandLine.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Hcy::UIA;
using Hcy::GP::String;

namespace {

// Notes every call and its answer.
class RecordingInfo : public CommandLineInfo {
public:
    struct Call {
        std::string argument;
        bool isSwitch, isLast, result;
    };
    bool parseParam(const String& argument, bool isSwitch, bool isLast) override
    {
        const bool result = CommandLineInfo::parseParam(argument, isSwitch, isLast);
        calls.push_back({Hcy::GP::toUtf8(argument), isSwitch, isLast, result});
        return result;
    }
    std::vector<Call> calls;
    std::vector<bool> results() const
    {
        std::vector<bool> r;
        for (const auto& c : calls) r.push_back(c.result);
        return r;
    }
};

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

} // namespace

TEST(CommandLine, WhatTheArgumentsAskFor)
{
    const struct {
        std::vector<std::string> args; // after the program name
        uint32_t shellCommand;
        std::string fileName;
        std::vector<std::string> extras;
        std::vector<bool> results;
    } cases[] = {
        {{}, 4, "", {}, {}},
        {{"song.mp3"}, 8, "song.mp3", {}, {true}},
        {{"a.mp3", "b.mp3"}, 8, "b.mp3", {}, {true, true}},
        {{"-p", "a", "b"}, 20, "b", {}, {true, true, true}},
        {{"/pt", "f", "a", "b", "c"}, 36, "", {"f", "a", "b"}, {true, true, true, true, false}},
        {{"-REGISTER"}, 0, "", {}, {true}}, // unknown: nothing decided, nothing to do
        {{"-REGISTER", "x"}, 8, "x", {}, {true, true}},
        {{"/register"}, 5, "", {}, {true}},
        {{"-regserver", "x"}, 5, "", {}, {true, false}},
        {{"-unregister"}, 6, "", {}, {true}},
        {{"/unregserver"}, 6, "", {}, {true}},
        {{"/p", "x"}, 20, "x", {}, {true, true}},
        // "/" followed by anything but a switch name is an absolute path.
        {{"/music/set.m3u"}, 8, "/music/set.m3u", {}, {true}},
        {{"/P"}, 8, "/P", {}, {true}},
        {{"/pt2"}, 8, "/pt2", {}, {true}},
        {{"-p\xc3\xa9"}, 0, "", {}, {true}},
        {{"-"}, 0, "", {}, {true}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"sorvane"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RecordingInfo info;
        parseCommandLine(info, args);
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(info.shellCommand, c.shellCommand) << label;
        EXPECT_EQ(utf8(info.fileName), c.fileName) << label;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(utf8(info.extraArguments[i]), i < c.extras.size() ? c.extras[i] : "") << label << i;
        EXPECT_EQ(info.results(), c.results) << label;
    }
}

// Switches reach parseParam without their first character; only the last
// call is marked last.
TEST(CommandLine, SwitchesArePassedWithoutTheirMark)
{
    RecordingInfo info;
    parseCommandLine(info, {"sorvane", "-pt", "/regserver", "/x", "file"});
    ASSERT_EQ(info.calls.size(), 4u);
    EXPECT_EQ(info.calls[0].argument, "pt");
    EXPECT_TRUE(info.calls[0].isSwitch);
    EXPECT_EQ(info.calls[1].argument, "regserver");
    EXPECT_TRUE(info.calls[1].isSwitch);
    EXPECT_EQ(info.calls[2].argument, "/x");
    EXPECT_FALSE(info.calls[2].isSwitch);
    EXPECT_FALSE(info.calls[2].isLast);
    EXPECT_TRUE(info.calls[3].isLast);
    // "regserver" came last: values after it are refused.
    EXPECT_EQ(info.lastSwitch, CommandLineInfo::ShellRegister);
    EXPECT_EQ(info.results(), std::vector<bool>({true, true, false, false}));
}

// Files are kept in their long form: the real path when the file exists,
// the argument as given otherwise.
TEST(CommandLine, FileArgumentsTakeTheirRealPath)
{
    TestSupport::TempDir dir;
    const auto real = dir.write("sets/friday set.m3u", "#EXTM3U\n");
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_symlink(real, dir / "link.m3u");
    const struct {
        std::string argument, expected;
    } cases[] = {
        {dir.str() + "/other/../sets/friday set.m3u", real.string()},
        {(dir / "link.m3u").string(), real.string()},
        {dir.str() + "/missing.mp3", dir.str() + "/missing.mp3"},
        {"not here.mp3", "not here.mp3"},
    };
    for (const auto& c : cases) {
        CommandLineInfo info;
        parseCommandLine(info, {"sorvane", c.argument});
        EXPECT_EQ(utf8(info.fileName), c.expected);
        EXPECT_EQ(info.shellCommand, 8u);
    }
    CommandLineInfo info;
    parseCommandLine(info, {"sorvane", "-pt", dir.str() + "/other/../sets/friday set.m3u"});
    EXPECT_EQ(utf8(info.extraArguments[0]), real.string());
}

// The process's own arguments: every one after the program name is read.
TEST(CommandLine, TheProcessesOwnArguments)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (char c : all) count += c == '\0';
    RecordingInfo info;
    parseCommandLine(info);
    EXPECT_EQ(info.calls.size(), count - 1);
    if (!info.calls.empty()) {
        EXPECT_TRUE(info.calls.back().isLast);
    }
}

// "guest" asks for a guest start wherever it stands and with either mark;
// the file argument and the shell command go on as without it. "/guest" is
// the switch, not a path (no absolute path is named so).
TEST(CommandLine, TheGuestSwitchMarksAGuestStartAndLeavesTheRestAsItWas)
{
    const struct {
        std::vector<std::string> args;
        bool guest;
        std::string file;
        uint32_t command;
    } cases[] = {
        {{"sorvane"}, false, "", CommandLineInfo::ShellUndecided},
        {{"sorvane", "-guest"}, true, "", CommandLineInfo::ShellNothing},
        {{"sorvane", "/guest"}, true, "", CommandLineInfo::ShellNothing},
        {{"sorvane", "-guest", "set.m3u"}, true, "set.m3u", CommandLineInfo::ShellOpenFile},
        {{"sorvane", "set.m3u", "-guest"}, true, "set.m3u", CommandLineInfo::ShellOpenFile},
        {{"sorvane", "-Guest"}, false, "", CommandLineInfo::ShellNothing},
        {{"sorvane", "guest"}, false, "guest", CommandLineInfo::ShellOpenFile},
    };
    for (const auto& c : cases) {
        CommandLineInfo info;
        parseCommandLine(info, c.args);
        const std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(info.guestStart, c.guest) << label;
        EXPECT_EQ(utf8(info.fileName), c.file) << label;
        EXPECT_EQ(info.shellCommand, c.command) << label;
    }
}
