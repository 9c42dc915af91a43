/*
 * Writes to the log from several threads, then reads the file back and matches every line or every
 * warning against a regular expression. The first test also compares the file with what a sink
 * received while another sink came and went; the second opens and closes the log under a running
 * writer. Both read the file only after the last closeLog and after the writers are joined.
 */
#include "Base/Utils/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

class OrderSink : public LogSink {
public:
    std::vector<std::string> texts; // under the log lock
    void onLogEntry(const LogEntry& e) override { texts.push_back(Hcy::GP::toUtf8(e.text)); }
};

// Skips the two bytes of the byte-order mark and joins each pair low byte first: 0x41 0x00 becomes
// U+0041. A lone last byte is ignored.
std::string decode(const std::string& raw)
{
    Hcy::GP::String wide;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) wide.push_back(char16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8)));
    return Hcy::GP::toUtf8(wide);
}

} // namespace

TEST(LogConcurrency, LinesOfManyThreadsNeverInterleaveAndSinksSeeFileOrder)
{
    TestSupport::TempDir dir;
    std::string path = (dir / "Sorvane.log").string();
    ASSERT_TRUE(openLogAtPath(path));
    OrderSink sink;
    addLogSink(&sink);
    constexpr int kThreads = 6, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                writeLog(kLogWarning, "thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
                writeLog(kLogDebug, std::string_view("filtered")); // no lock taken
            }
        });
    }
    // A sink that comes and goes while lines are written.
    std::thread churn([] {
        for (int i = 0; i < 50; ++i) {
            OrderSink transient;
            addLogSink(&transient);
            std::this_thread::yield();
            // Has to happen before transient goes out of scope, as the log was given its address.
            removeLogSink(&transient);
        }
    });
    for (auto& th : threads) th.join();
    churn.join();
    removeLogSink(&sink);
    closeLog();

    std::string text = decode(TestSupport::TempDir::read(path));
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - WARNING: thread (\d) line (\d+) end)");
    std::vector<std::string> fileTexts;
    // The line number expected next from each thread: threads may mix in the file, but each one's
    // lines must run from 0 to 299.
    std::vector<int> next(kThreads, 0);
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string l = text.substr(start, end - start);
        start = end + 2;
        if (l.find("WARNING") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[1]), i = std::stoi(m[2]);
        ASSERT_EQ(i, next[t]++);
        // Drops the time stamp, which the sink's texts do not have, so that the two lists can be
        // compared directly, order included.
        fileTexts.push_back(l.substr(l.find("WARNING")));
    }
    EXPECT_EQ(fileTexts.size(), size_t(kThreads * kLines));
    std::vector<std::string> sinkTexts;
    for (const auto& s : sink.texts)
        if (s.rfind("WARNING", 0) == 0) sinkTexts.push_back(s);
    EXPECT_EQ(sinkTexts, fileTexts);
}

TEST(LogConcurrency, WritesRacingOpenAndCloseAreWholeOrDropped)
{
    TestSupport::TempDir dir;
    std::string path = (dir / "Sorvane.log").string();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int i = 0;
        while (!stop.load()) writeLog(kLogError, "racing " + std::to_string(i++));
    });
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(openLogAtPath(path));
        std::this_thread::yield();
        closeLog();
    }
    stop = true;
    writer.join();
    std::string text = decode(TestSupport::TempDir::read(path));
    // The empty last alternative admits a stamp with nothing after it, and .{24} fits a time such
    // as "Sun Jan 01 00:00:00 2023".
    std::regex ok(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - (ERROR: racing \d+|>>> LOG OPEN, .{24}|<<< LOG CLOSE, .{24}|))");
    size_t start = 0, end, lines = 0;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string l = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(l, ok)) << l;
        start = end + 2;
        ++lines;
    }
    EXPECT_EQ(start, text.size());
    // Each of the 30 rounds writes two lines on opening and two on closing, which makes 120 even
    // if no racing line got through.
    EXPECT_GE(lines, 120u);
}
