/*
 * Checks the log from the outside: the bytes in its file, the entries its sinks receive, and how
 * it behaves when opened twice, closed twice or given a bad path. The LogTest fixture points the
 * registry stores and the log file into a temporary folder and stores verbosity 2, which the log
 * picks up when a test opens it. Several tests then write, close and read the file back through
 * fileLines, which checks the byte-order mark and splits the text at CR LF. At verbosity 2 and
 * above, opening and closing add two lines each, so the expected line counts are the test's own
 * lines plus four.
 */
#include "Base/Utils/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "tests/Base/Utils/RecordingLogSink.h"
#include "tests/support/TempDir.h"

using Hcy::GP::String;

namespace {

// The file's UTF-16LE text as UTF-8 (after checking that it decodes).
std::string decodeUtf16LE(const std::string& bytes, size_t from)
{
    String wide;
    // The casts to uint8_t keep bytes from 0x80 on from being sign-extended into the upper half of
    // the unit. An odd last byte is ignored.
    for (size_t i = from; i + 1 < bytes.size(); i += 2)
        wide.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
    return Hcy::GP::toUtf8(wide);
}

// Returns the lines without their CR LF. Text after the last break is not returned but fails the
// check, which is how a half-written last line shows up.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// Ends in "- ", and regex_match needs the whole line to fit, so kStamp alone matches only a line
// whose text is empty.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - )";
// The day of the month needs two digits; one padded with a blank would not match.
const std::string kFramingTime = R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{2} \d{2}:\d{2}:\d{2} \d{4})";

using RecordingSink = TestSupport::RecordingLogSink;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both folders are set before the registry is opened, so that the values a test stores
        // land under its own folder.
        Hcy::GP::setUserStoreFolder((m_dir / "user").string());
        Hcy::GP::setMachineStoreFolder((m_dir / "machine").string());
        Hcy::GP::Registry::open("Software\\Halcyra\\SorvaneTest", "Software\\Halcyra\\SorvaneTest");
        // Stored explicitly because an absent value leaves the log at its current verbosity, which
        // an earlier test may have changed.
        setVerbosity(2);
    }
    void TearDown() override
    {
        // Some tests leave the log open, and a failed ASSERT can too. For the others this is a
        // second close, which writes nothing.
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    void setVerbosity(int32_t v) { ASSERT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", v, 0)); }
    std::string logPath() const { return (m_dir / "Sorvane.log").string(); }
    std::string rawFile() const { return TestSupport::TempDir::read(logPath()); }
    std::vector<std::string> fileLines() const
    {
        std::string raw = rawFile();
        EXPECT_GE(raw.size(), 2u);
        EXPECT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));
        return splitLines(decodeUtf16LE(raw, 2));
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(LogTest, NewFileHasBomFramingAndPrefixedLines)
{
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogError, Hcy::GP::W("disk failed"));
    writeLog(kLogWarning, std::string_view("careful"));
    writeLog(kLogInfo, std::string_view("plain"));
    writeLog(kLogInfo, String());
    closeLog();

    auto lines = fileLines();
    // Two lines from opening, the four written above, and two from closing.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp)));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + ">>> LOG OPEN, " + kFramingTime))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + "ERROR: disk failed"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(kStamp + "WARNING: careful")));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(kStamp + "plain")));
    // An empty information line is the time stamp alone, ending "- ".
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(kStamp)));
    EXPECT_EQ(lines[5].back(), ' ');
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(kStamp)));
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(kStamp + "<<< LOG CLOSE, " + kFramingTime))) << lines[7];
}

TEST_F(LogTest, ReopeningAppendsWithoutASecondBom)
{
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogInfo, std::string_view("first run"));
    closeLog();
    size_t firstSize = rawFile().size();
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogInfo, std::string_view("second run"));
    closeLog();

    std::string raw = rawFile();
    // The search starts at byte 2, behind the file's own mark, so a hit would be a second one.
    EXPECT_EQ(raw.find(std::string("\xFF\xFE", 2), 2), std::string::npos);
    EXPECT_GT(raw.size(), firstSize);
    auto lines = fileLines();
    // Each run gives 2 + 1 + 2 = 5 lines, so the second run's own line has index 5 + 2 = 7.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[2].find("first run"), std::string::npos);
    EXPECT_NE(lines[7].find("second run"), std::string::npos);
}

TEST_F(LogTest, ExistingFileIsAppendedToUnchanged)
{
    // A file the log did not make (no byte-order mark) is kept as it is.
    TestSupport::TempDir::read(m_dir.write("Sorvane.log", "AB"));
    ASSERT_TRUE(openLogAtPath(logPath()));
    closeLog();
    std::string raw = rawFile();
    EXPECT_EQ(raw.substr(0, 2), "AB");
    // The two bytes already there keep the size even, as the log appends whole two-byte units.
    EXPECT_EQ(raw.size() % 2, 0u);
}


// A log cut short by a power loss or a full disk: cut inside a unit, the
// new lines still read as text after it; left empty, it is begun anew.
TEST_F(LogTest, ALogCutShortOrLeftEmptyReadsOnAsTextAfterTheNextOpen)
{
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogInfo, std::string_view("before the cut"));
    closeLog();
    // Reads as (size / 2) | 1, which is odd and so cuts inside a unit: a size of 400 gives 201.
    // Both lengths are worked out before the first cut.
    for (const size_t cut : {rawFile().size() / 2 | 1, size_t(0)}) {
        SCOPED_TRACE(cut);
        std::filesystem::resize_file(logPath(), cut);
        ASSERT_TRUE(openLogAtPath(logPath()));
        writeLog(kLogInfo, std::string_view("after the cut"));
        closeLog();
        const std::string raw = rawFile();
        // The odd byte must have been evened out on opening. Otherwise every later unit would be
        // shifted by one byte and the search below would find no "after the cut".
        EXPECT_EQ(raw.size() % 2, 0u);
        EXPECT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));
        EXPECT_NE(decodeUtf16LE(raw, 2).find("after the cut\r\n"), std::string::npos);
    }
}
TEST_F(LogTest, VerbosityFromTheRegistryFiltersLevels)
{
    struct Case {
        bool set;
        int32_t stored;
        int32_t effective;
    };
    // Stored values are clamped to 0 to 4: 7 counts as 4 and -3 as 0. The absent value has to come
    // first, because it keeps the current verbosity, which the later cases change.
    const Case cases[] = {{false, 0, 2}, {true, 7, 4}, {true, -3, 0}, {true, 1, 1}, {true, 3, 3}};
    // -1 lies below every verbosity and must pass in each case; 5 lies above the highest and must
    // be filtered in each.
    const int32_t levels[] = {-1, 0, 1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE("stored " + std::to_string(c.stored) + (c.set ? "" : " (absent)"));
        if (c.set)
            setVerbosity(c.stored);
        else
            Hcy::GP::Registry::deleteValue("Log.Verbosity", 0);
        // Opening appends, so without this the lines of the previous case would be counted too.
        std::remove(logPath().c_str());

        ASSERT_TRUE(openLogAtPath(logPath()));
        EXPECT_EQ(getLogVerbosity(), c.effective);
        RecordingSink sink;
        // Added after the open and removed before the close, because the framing texts contain an
        // L and would pass the filter below.
        addLogSink(&sink);
        for (int32_t level : levels) writeLog(level, Hcy::GP::W("L" + std::to_string(level)));
        removeLogSink(&sink);
        closeLog();

        std::vector<int32_t> written;
        for (const auto& e : sink.entries)
            if (!e.text.empty() && Hcy::GP::toUtf8(e.text).find('L') != std::string::npos) written.push_back(e.level);
        std::vector<int32_t> expected;
        for (int32_t level : levels)
            if (level <= c.effective) expected.push_back(level);
        EXPECT_EQ(written, expected);

        // Framing lines only at verbosity 2 and above.
        auto lines = fileLines();
        size_t framing = 0;
        for (const auto& l : lines)
            if (l.find(">>> LOG OPEN") != std::string::npos || l.find("<<< LOG CLOSE") != std::string::npos) ++framing;
        EXPECT_EQ(framing, c.effective >= 2 ? 2u : 0u);
        // Each framing line comes with a blank one, hence 4. At verbosity 3 the levels -1 to 3
        // pass, which gives 5 + 4 = 9 lines.
        EXPECT_EQ(lines.size(), expected.size() + (c.effective >= 2 ? 4u : 0u));
    }
    // Absent value: the current verbosity is the default (here 3, from the
    // last case).
    Hcy::GP::Registry::deleteValue("Log.Verbosity", 0);
    ASSERT_TRUE(openLogAtPath(logPath()));
    EXPECT_EQ(getLogVerbosity(), 3);
}

TEST_F(LogTest, SinksGetThePrefixedTextWithoutTimeStamp)
{
    RecordingSink sink;
    // Added before the open, so that the two opening lines arrive as entries 0 and 1.
    addLogSink(&sink);
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogWarning, std::string_view("low disk"));
    // A level below 0 passes the filter and gets no prefix.
    writeLog(-1, std::string_view("always"));
    writeLog(kLogTrace, std::string_view("hidden"));
    removeLogSink(&sink);
    writeLog(kLogError, std::string_view("after removal"));

    ASSERT_EQ(sink.entries.size(), 4u); // two framing lines, then ours
    EXPECT_EQ(sink.entries[0].text, String());
    EXPECT_EQ(Hcy::GP::toUtf8(sink.entries[1].text).rfind(">>> LOG OPEN, ", 0), 0u);
    EXPECT_EQ(sink.entries[2].text, Hcy::GP::W("WARNING: low disk"));
    EXPECT_EQ(sink.entries[2].level, kLogWarning);
    EXPECT_EQ(sink.entries[3].text, Hcy::GP::W("always"));
    EXPECT_EQ(sink.entries[3].level, -1);
}

// The libraries below log through the hook the log registers when it opens.
TEST_F(LogTest, LibraryEntriesReachTheLogOnceItIsOpen)
{
    // An earlier open in this process may have left its hook in place; without it the first entry
    // below has nowhere to go.
    Hcy::GP::setLogWriter(nullptr);
    RecordingSink sink;
    addLogSink(&sink);
    Hcy::GP::writeLibraryLog(kLogError, u"no log yet");
    ASSERT_TRUE(openLogAtPath(logPath()));
    Hcy::GP::writeLibraryLog(kLogWarning, u"from a library");
    Hcy::GP::writeLibraryLog(kLogDebug, u"above the verbosity");
    removeLogSink(&sink);
    // The entry from before the open is lost, not delivered late, and the debug entry is filtered
    // like one written directly.
    ASSERT_EQ(sink.entries.size(), 3u); // two framing lines, then ours
    EXPECT_EQ(sink.entries[2].text, Hcy::GP::W("WARNING: from a library"));
}

TEST_F(LogTest, TextIsWrittenUnchangedAsUtf16)
{
    ASSERT_TRUE(openLogAtPath(logPath()));
    writeLog(kLogDebug, std::string_view("x")); // above the verbosity
    // Holds a two-byte UTF-8 character, one that needs two UTF-16 units, a line break, and a %1%
    // that must not be taken for a placeholder.
    writeLog(kLogInfo, std::string_view("caf\xC3\xA9 \xF0\x9F\x8E\xB5 a\r\nb <%1%>"));
    closeLog();
    auto lines = fileLines();
    ASSERT_EQ(lines.size(), 6u); // framing 2 + 2 (the text's own line break) + framing 2
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + "caf\xC3\xA9 \xF0\x9F\x8E\xB5 a")));
    // The time stamp belongs to the call, not to the line: what follows the text's own break
    // starts without one.
    EXPECT_EQ(lines[3], "b <%1%>");
    // Searches the raw bytes for "DBG" in UTF-16LE. The length is given because the literal
    // contains zero bytes.
    EXPECT_EQ(rawFile().find(std::string("D\0B\0G\0", 6)), std::string::npos);
}

TEST_F(LogTest, CallsWhileClosedAreDroppedNotBuffered)
{
    RecordingSink sink;
    addLogSink(&sink);
    writeLog(kLogError, std::string_view("before"));
    EXPECT_FALSE(isLogOpen());
    ASSERT_TRUE(openLogAtPath(logPath()));
    closeLog();
    writeLog(kLogError, std::string_view("after"));
    removeLogSink(&sink);
    // The sink was registered the whole time, so an early line kept back and replayed on opening
    // would show up here.
    for (const auto& e : sink.entries) EXPECT_EQ(Hcy::GP::toUtf8(e.text).find("before"), std::string::npos);
    std::string text = decodeUtf16LE(rawFile(), 2);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(LogTest, SecondOpenFailsAndDoubleCloseWritesClosingOnce)
{
    ASSERT_TRUE(openLogAtPath(logPath()));
    std::string other = (m_dir / "Other.log").string();
    // The refused open must leave the first log running and must not create the second file.
    EXPECT_FALSE(openLogAtPath(other));
    writeLog(kLogInfo, std::string_view("still here"));
    closeLog();
    closeLog();
    EXPECT_FALSE(std::filesystem::exists(other));
    auto lines = fileLines();
    // 2 + 1 + 2 lines; a closing pair written twice would make it 7.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("still here"), std::string::npos);
    EXPECT_NE(lines[4].find("<<< LOG CLOSE"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogFileMakesOpenFail)
{
    m_dir.write("plainfile", "x");
    const std::string bad[] = {
        (m_dir / "plainfile" / "Sorvane.log").string(), // parent is a file
        (m_dir / "missing" / "Sorvane.log").string(),   // parent does not exist
        m_dir.str(),                                    // a folder
        "",
    };
    for (const auto& path : bad) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(openLogAtPath(path));
        EXPECT_FALSE(isLogOpen());
        // Nothing is checked about this write except that the call returns after a failed open.
        writeLog(kLogError, std::string_view("nowhere"));
    }
}

TEST_F(LogTest, OpensThroughAFileName)
{
    // openLog takes a FileName where the other tests pass a string; the result must be the same
    // five lines.
    Hcy::GP::FileName name(Hcy::GP::W(logPath()));
    ASSERT_TRUE(openLog(name));
    writeLog(kLogInfo, std::string_view("via FileName"));
    closeLog();
    auto lines = fileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("via FileName"), std::string::npos);
}

TEST_F(LogTest, OpensAFileNameThatIsNotUtf8)
{
    // Folder names need not be UTF-8; the log goes to exactly those bytes.
    const std::string folder = (m_dir / "").string() + "Prot\xF6kolle";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/Sorvane.log";
    // The byte F6 is not valid UTF-8 here. The folder is made and the file read back under the raw
    // bytes, so a conversion that changed the name would leave nothing to read.
    ASSERT_TRUE(openLog(Hcy::GP::FileName(Hcy::GP::pathFromNative(path))));
    writeLog(kLogInfo, std::string_view("latin-1 folder"));
    closeLog();
    EXPECT_NE(TestSupport::TempDir::read(path).size(), 0u);
}

TEST_F(LogTest, RunTimeChecksAreErrorsWithFileAndLine)
{
    // %1% is the file, %2% the line and %3% the message; a message without a %3% in the format is
    // left out.
    EXPECT_EQ(formatRTCheck("RTCheck failed: %1% (%2%) !", "Base/Utils/X", 12, "ignored"),
              "RTCheck failed: Base/Utils/X (12) !");
    EXPECT_EQ(formatRTCheck("RTCheck failed: %1% (%2%) ! %3%", "f", 149, "msg"), "RTCheck failed: f (149) ! msg");
    EXPECT_EQ(formatRTCheck("broken %", "f", 1, "m"), "broken %"); // a bad format is kept as it is

    RecordingSink sink;
    addLogSink(&sink);
    ASSERT_TRUE(openLogAtPath(logPath()));
    RTCheck("a == b", "..\\Base\\Database\\ContentCollection", 300);
    RTCheckMessage("file", 7, "what went wrong");
    int x = 1;
    // x is 1, so this check logs an error and yields false, while the next one holds and logs
    // nothing. That makes three entries after the two framing lines.
    EXPECT_FALSE(SORVANE_RTCHECK(x == 2));
    EXPECT_TRUE(SORVANE_RTCHECK(x == 1));
    removeLogSink(&sink);
    ASSERT_EQ(sink.entries.size(), 5u);
    EXPECT_EQ(sink.entries[2].text, Hcy::GP::W("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollection (300) !"));
    EXPECT_EQ(sink.entries[2].level, kLogError);
    EXPECT_EQ(sink.entries[3].text, Hcy::GP::W("ERROR: RTCheck failed: file (7) ! what went wrong"));
    // The macro supplies its own place in the source, so the entry names this test file; the line
    // number is left open.
    EXPECT_NE(Hcy::GP::toUtf8(sink.entries[4].text).find("LogTest.cpp ("), std::string::npos);
}
