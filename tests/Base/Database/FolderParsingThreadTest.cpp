// The folder thread with a parse operation the test holds: requests queued
// during a parse, the thread that ends on an empty list and its successor,
// a stop that leaves requests for the next thread, and the node kind names
// shared with the collection file.

#include "Base/Database/FolderParsingThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Database/PlaylistTreeNode.h"
#include "libs/gp/String.h"

using Hcy::GP::String;
using namespace std::chrono_literals;

namespace {

// Each parse waits until the test releases it, so the test knows which
// folder is being read.
class HeldParser : public FolderParser {
public:
    void parseFolder(const String& folder, const String& text) override
    {
        std::unique_lock lock(m_mutex);
        m_parsing.push_back(folder + u"|" + text);
        m_threads.push_back(Hcy::GP::currentThreadId());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released >= m_parsing.size(); });
    }
    // Waits until `count` parses have begun.
    bool waitForParses(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_parsing.size() >= count; });
    }
    void release(size_t count)
    {
        std::lock_guard lock(m_mutex);
        m_released += count;
        m_changed.notify_all();
    }
    std::vector<String> parsed()
    {
        std::lock_guard lock(m_mutex);
        return m_parsing;
    }
    std::vector<uint32_t> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<String> m_parsing;
    std::vector<uint32_t> m_threads;
    size_t m_released = 0;
};

bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

FolderParsingRequest request(const char16_t* folder) { return {folder, u"t"}; }

TEST(FolderParsingThreadTest, RequestsQueuedDuringAParseRunInOrderOnTheSameThread)
{
    HeldParser parser;
    FolderParsingQueue queue(parser);
    ASSERT_TRUE(queue.queueRequest(request(u"/a")));
    ASSERT_TRUE(parser.waitForParses(1));
    // The lock is free while /a is read: these queue at once.
    ASSERT_TRUE(queue.queueRequest(request(u"/b")));
    ASSERT_TRUE(queue.queueRequest(request(u"/c")));
    EXPECT_EQ(queue.pendingCount(), 2u);
    parser.release(3);
    ASSERT_TRUE(waitUntil([&] { return queue.isFinished(); }));
    EXPECT_EQ(parser.parsed(), (std::vector<String>{u"/a|t", u"/b|t", u"/c|t"}));
    const std::vector<uint32_t> threads = parser.threads();
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[0], threads[2]);
    EXPECT_NE(threads[0], Hcy::GP::currentThreadId());

    // The thread found the list empty and ended; the next request deletes it
    // and starts another.
    ASSERT_TRUE(queue.queueRequest(request(u"/d")));
    ASSERT_TRUE(parser.waitForParses(4));
    parser.release(1);
    ASSERT_TRUE(waitUntil([&] { return queue.isFinished(); }));
    EXPECT_EQ(parser.parsed().back(), String(u"/d|t"));
    EXPECT_NE(parser.threads().back(), threads[0]);
    queue.stop();
    EXPECT_FALSE(queue.hasThread());
}

TEST(FolderParsingThreadTest, TheFinishedFlagEndsTheThreadAfterTheCurrentRequest)
{
    HeldParser parser;
    FolderParsingQueue queue(parser);
    ASSERT_TRUE(queue.queueRequest(request(u"/a")));
    ASSERT_TRUE(parser.waitForParses(1));
    queue.queueRequest(request(u"/b"));
    queue.queueRequest(request(u"/c"));
    queue.setFinished();
    parser.release(1);
    // /a completes; /b and /c wait for the next thread.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(parser.parsed(), (std::vector<String>{u"/a|t"}));
    EXPECT_EQ(queue.pendingCount(), 2u);

    // A new request while the stopped thread may still be about: it is
    // joined first, then one thread takes the rest in order.
    parser.release(3);
    ASSERT_TRUE(queue.queueRequest(request(u"/d")));
    ASSERT_TRUE(waitUntil([&] { return parser.parsed().size() == 4 && queue.isFinished(); }));
    EXPECT_EQ(parser.parsed(), (std::vector<String>{u"/a|t", u"/b|t", u"/c|t", u"/d|t"}));
}

TEST(FolderParsingThreadTest, AStopWhileAParseRunsWaitsForItAndKeepsTheRest)
{
    HeldParser parser;
    FolderParsingQueue queue(parser);
    queue.queueRequest(request(u"/a"));
    queue.queueRequest(request(u"/b"));
    ASSERT_TRUE(parser.waitForParses(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        parser.release(1);
    });
    queue.stop();
    releaser.join();
    EXPECT_EQ(parser.parsed().size(), 1u);
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_FALSE(queue.hasThread());
}

TEST(TreeNodeKindTest, NamesAndKindsBothWays)
{
    const struct {
        const char16_t* name;
        int32_t kind;
    } names[] = {{u"FOLDER", 1}, {u"PLAYLIST", 2}, {u"folder", 0}, {u"Playlist", 0}, {u"", 0}, {u"FOLDER ", 0},
                 {nullptr, 0}};
    for (const auto& c : names) EXPECT_EQ(treeNodeKindFromName(c.name), c.kind) << (c.name ? Hcy::GP::toUtf8(String(c.name)) : std::string("none"));
    EXPECT_EQ(treeNodeKindName(1), String(u"FOLDER"));
    EXPECT_EQ(treeNodeKindName(2), String(u"PLAYLIST"));
    for (int32_t kind : {0, 3, -1}) EXPECT_EQ(treeNodeKindName(kind), String(u"???"));
}

} // namespace
