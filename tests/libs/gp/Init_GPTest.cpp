/*
 * Pins down how the library speaks to its user: debug lines, message boxes, the stored caption and
 * fatal errors. Results are observed through two seams, a DebugCapture that collects the written
 * text and a message box hook that receives each request and supplies the answer. The hook is
 * shared by the whole process, so a test that installs one here removes it again. The fatal error
 * tests install theirs inside EXPECT_EXIT, whose statement runs in a child process, so neither the
 * hook nor the exit reaches the other tests.
 */
#include "libs/gp/Init_GP.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "libs/gp/Init_GPImpl.h"
#include "tests/support/DebugCapture.h"

using namespace Hcy::GP;

namespace {

using TestSupport::DebugCapture;

// ---- debug output ------------------------------------------------------------------

TEST(DebugOutputTest, ChannelsWithPlusAlwaysPrintOthersStaySilent)
{
    struct Case {
        const char* channel;
        bool enabled;
        const char* line;
    };
    // A leading plus opens a channel and is stripped from the prefix, while a minus or no sign at
    // all keeps it silent. A null or empty channel prints the bare text with no prefix.
    const Case cases[] = {
        {"+GP.VolumeInfo._rescan", true, "GP.VolumeInfo._rescan: rescan 2 volumes\n"},
        {"+HWL.Controller", true, "HWL.Controller: rescan 2 volumes\n"},
        {"-QSA.MIDI.Clock", false, ""},
        {"IPC.Port", false, ""},
        {"UIA::AsyncNameServices::run", false, ""},
        {nullptr, true, "rescan 2 volumes\n"},
        {"", true, "rescan 2 volumes\n"},
    };
    const std::u16string text = u"rescan 2 volumes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel ? c.channel : "(null)");
        EXPECT_EQ(isDebugChannelEnabled(c.channel), c.enabled);
        // Built anew for each case, so the text compared holds the output of this case alone.
        DebugCapture capture;
        writeDebugOutput(c.channel, text.c_str(), uint32_t(text.size()));
        EXPECT_EQ(capture.text, c.line);
    }
}

TEST(DebugOutputTest, WideTextIsWrittenAsUtf8ToStandardError)
{
    // The text mixes UTF-8 lengths: ö and ß take two bytes, the note ♫ three, and U+1F3B5 is a
    // surrogate pair here but four bytes when written.
    const std::u16string text = u"Größe ♫ \U0001F3B5";
    testing::internal::CaptureStderr();
    writeDebugOutput("+GP.Test", text.c_str(), uint32_t(text.size()));
    // Only the given length is written.
    writeDebugOutput(nullptr, text.c_str(), 3);
    // The length counts UTF-16 units, not bytes: 3 units give \"Grö\", which is 4 bytes of UTF-8.
    // Each call ends its own line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GP.Test: Größe ♫ \U0001F3B5\nGrö\n");
}

TEST(DebugOutputTest, DebugPrintfCutsAt511Characters)
{
    DebugCapture capture;
    // 600 characters from the %s alone put the cut inside it, so the \"|42\" behind it is lost. No
    // newline or prefix is added either.
    std::string longText(600, 'x');
    debugPrintf("%s|%d", longText.c_str(), 42);
    EXPECT_EQ(capture.text, std::string(511, 'x'));
    capture.text.clear();
    debugPrintf("tap %d bpm %.1f", 4, 128.5);
    EXPECT_EQ(capture.text, "tap 4 bpm 128.5");
}

TEST(DebugOutputTest, WidenAsciiCopiesBytesAndAlwaysTerminates)
{
    char16_t dest[8];
    // The filler makes sure that a zero found later was written by the call and was not there
    // before.
    std::fill(std::begin(dest), std::end(dest), u'#');
    // The capacity includes the terminator: 4 units hold \"abc\" and the zero, and the count
    // returned leaves the zero out.
    EXPECT_EQ(widenAscii(dest, "abcdef", 4), 3u);
    EXPECT_EQ(std::u16string(dest), u"abc");
    EXPECT_EQ(widenAscii(dest, "\xe9\x7f", 8), 2u);
    EXPECT_EQ(dest[0], char16_t(0xE9)); // byte by byte, not decoded
    EXPECT_EQ(dest[1], char16_t(0x7F));
    EXPECT_EQ(dest[2], 0);
    // Room for one unit goes to the terminator. dest[0] still held 0xE9, so the zero read next
    // proves the write.
    EXPECT_EQ(widenAscii(dest, "abc", 1), 0u);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(widenAscii(dest, nullptr, 8), 0u);
    EXPECT_EQ(dest[0], 0);
}

// ---- message box -------------------------------------------------------------------

TEST(MessageBoxTest, ButtonSetsAndDefaults)
{
    struct Case {
        int32_t set, defaultArg;
        std::vector<int32_t> buttons;
        int32_t defaultButton;
    };
    // The default argument is a button code, not a position. In set 3 a 3 picks No and a 1 picks
    // Cancel, but 5 is Retry, which that set lacks, so its first button, Yes, is taken. An unknown
    // set such as 9 gives a lone OK.
    const Case cases[] = {
        {1, 1, {MB_Ok, MB_Cancel}, MB_Cancel},
        {1, 0, {MB_Ok, MB_Cancel}, MB_Ok},
        {1, 3, {MB_Ok, MB_Cancel}, MB_Ok},
        {2, 3, {MB_Yes, MB_No}, MB_No},
        {2, 1, {MB_Yes, MB_No}, MB_Yes},
        {3, 3, {MB_Yes, MB_No, MB_Cancel}, MB_No},
        {3, 1, {MB_Yes, MB_No, MB_Cancel}, MB_Cancel},
        {3, 5, {MB_Yes, MB_No, MB_Cancel}, MB_Yes},
        {4, 1, {MB_Retry, MB_Cancel}, MB_Cancel},
        {4, 0, {MB_Retry, MB_Cancel}, MB_Retry},
        {5, 5, {MB_Abort, MB_Retry, MB_Ignore}, MB_Retry},
        {5, 6, {MB_Abort, MB_Retry, MB_Ignore}, MB_Ignore},
        {5, 1, {MB_Abort, MB_Retry, MB_Ignore}, MB_Abort},
        {0, 1, {MB_Ok}, MB_Ok},
        {9, 3, {MB_Ok}, MB_Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " default " << c.defaultArg);
        MessageBoxRequest r = makeMessageBoxRequest(W("m"), c.set, c.defaultArg, MB_IconQuestion, nullptr);
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.defaultButton, c.defaultButton);
        EXPECT_EQ(r.icon, MB_IconQuestion);
    }
    // An icon code outside the known ones becomes no icon instead of being passed on.
    EXPECT_EQ(makeMessageBoxRequest(W("m"), 1, 0, 7, nullptr).icon, MB_IconNone);
    EXPECT_EQ(makeMessageBoxRequest(W("m"), 1, 0, 0, u"Own").caption, W("Own"));
}

TEST(MessageBoxTest, HookAnswersAndUnknownAnswersGiveOk)
{
    MessageBoxRequest seen;
    // Captured by reference, so assigning it below changes what the installed hook answers.
    int32_t answer = MB_No;
    setMessageBoxHook([&](const MessageBoxRequest& r) {
        seen = r;
        return answer;
    });
    EXPECT_EQ(showMessageBox(W("Save changes?"), MB_SetYesNoCancel, MB_Cancel, MB_IconQuestion), MB_No);
    EXPECT_EQ(seen.message, W("Save changes?"));
    EXPECT_EQ(seen.defaultButton, MB_Cancel);
    // No caption was passed, so the request carries the library's own.
    EXPECT_EQ(seen.caption, String(getLibraryCaption()));
    // An answer that is not a button of the set reads as OK (0).
    answer = MB_Retry;
    EXPECT_EQ(showMessageBox(W("x"), MB_SetYesNo, 0, 0), MB_Ok);
    answer = 42;
    EXPECT_EQ(showMessageBox(W("x"), MB_SetOkCancel, 0, 0), MB_Ok);
    // The hook refers to locals of this test, so it has to go before they do, or a later box would
    // call into a dead frame.
    setMessageBoxHook({});
}

TEST(MessageBoxTest, HeadlessBoxIsWrittenAndAnswersItsDefault)
{
    DebugCapture capture;
    EXPECT_EQ(showMessageBox(W("Delete the track?"), MB_SetYesNo, MB_No, MB_IconExclamation, u"Sorvane"), MB_No);
    // With no hook the box becomes one debug line, in which the star marks the default button that
    // is also the answer.
    EXPECT_EQ(capture.text, "GP.MessageBox: Sorvane: Delete the track? [Yes] [No*]\n");
}

TEST(InitGPStateTest, CaptionIsCutWithoutHalfASurrogatePair)
{
    std::u16string longCaption(300, u'c');
    storeLibraryStartValues(makeFourCC('S', 'O', 'R', 'V'), longCaption.c_str());
    EXPECT_EQ(std::u16string(getLibraryCaption()), std::u16string(255, u'c'));
    // The four characters are packed with the first in the highest byte: S is 0x53, O 0x4F, R 0x52
    // and V 0x56.
    EXPECT_EQ(getApplicationCode(), 0x534F5256u);

    // The 255th unit is the first half of a pair: cut to 254.
    std::u16string pair = std::u16string(254, u'a') + u"\U0001F3B5" + u"tail";
    storeLibraryStartValues(1, pair.c_str());
    EXPECT_EQ(std::u16string(getLibraryCaption()), std::u16string(254, u'a'));
    // A pair that fits whole stays.
    std::u16string fits = std::u16string(253, u'a') + u"\U0001F3B5" + u"tail";
    // 253 units and the pair make exactly 255, the longest caption kept.
    storeLibraryStartValues(1, fits.c_str());
    EXPECT_EQ(std::u16string(getLibraryCaption()), std::u16string(253, u'a') + u"\U0001F3B5");

    storeLibraryStartValues(1, nullptr);
    EXPECT_EQ(std::u16string(getLibraryCaption()), u"Halcyra");
    storeLibraryStartValues(1, u"Sorvane");
    EXPECT_EQ(std::u16string(getLibraryCaption()), u"Sorvane");
}

// ---- fatal errors ------------------------------------------------------------------

TEST(FatalErrorDeathTest, VersionChecks)
{
    checkGPVersion(0x2020000, 0x70001);
    // The mask leaves 0x70001, an accepted version.
    checkGPVersion(0x2020000, 0x7FFF0001 & 0x7FFFF);
    // The number after the name tells which check refused: 208 for a low half of 2, 211 for a high
    // half of 8, 205 for the interface version.
    EXPECT_EXIT(checkGPVersion(0x2020000, 0x70002), testing::ExitedWithCode(1), "Error Init_GP:208");
    EXPECT_EXIT(checkGPVersion(0x2020000, 0x80001), testing::ExitedWithCode(1), "Error Init_GP:211");
    EXPECT_EXIT(checkGPVersion(0x2010000, 0x70001), testing::ExitedWithCode(1), "Error Init_GP:205");
    // The interface version is tested first.
    EXPECT_EXIT(checkGPVersion(0x2010000, 0x80002), testing::ExitedWithCode(1), "Error Init_GP:205");
}

TEST(FatalErrorDeathTest, MessageFormatAndStreamsFlushed)
{
    EXPECT_EXIT(
        {
            setMessageBoxHook([](const MessageBoxRequest& r) {
                // Line breaks become bars so that the pattern can spell out the two that separate
                // the heading from the text.
                std::string text = toUtf8(r.message);
                for (char& c : text)
                    if (c == '\n') c = '|';
                std::fprintf(stderr, "<%s> buttons %zu icon %d", text.c_str(), r.buttons.size(), r.icon);
                return 0;
            });
            // Buffered output must reach its stream before the process ends.
            std::fputs("buffered-before-exit ", stderr);
            reportFatalError("Engine.cpp", 12, "out of voices");
        },
        testing::ExitedWithCode(1), "buffered-before-exit <Error Engine.cpp:12\\|\\|out of voices> buttons 1 icon 1");
}

TEST(FatalErrorDeathTest, LongMessageIsCutTo1023Characters)
{
    EXPECT_EXIT(
        {
            setMessageBoxHook([](const MessageBoxRequest& r) {
                // The heading counts too: \"Error F:1\" and two line breaks are 11 characters,
                // which leaves 1012 of the 3000 m's.
                std::fprintf(stderr, "length %zu", r.message.size());
                return 0;
            });
            std::string message(3000, 'm');
            reportFatalError("F", 1, message.c_str());
        },
        testing::ExitedWithCode(1), "length 1023");
}

TEST(FatalErrorDeathTest, SecondConcurrentReportShowsItsBoxThirdStops)
{
    EXPECT_EXIT(
        {
            static int depth = 0;
            setMessageBoxHook([](const MessageBoxRequest& r) {
                std::fprintf(stderr, "[%s]", toUtf8(r.message).c_str());
                // A process killed by a signal does not flush its streams on the way out, so the
                // text has to leave now.
                std::fflush(stderr);
                ++depth;
                // Reports from inside the box: the first box raises Nested:1, whose box raises
                // Nested:2. That third report ends in SIGTRAP without a box, which the $ in the
                // pattern confirms.
                reportFatalError("Nested", depth);
                return 0;
            });
            reportFatalError("First", 1);
        },
        testing::KilledBySignal(SIGTRAP), "\\[Error First:1\\]\\[Error Nested:1\\]$");
}

} // namespace
