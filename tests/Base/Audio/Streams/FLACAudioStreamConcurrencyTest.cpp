/*
 * Checks that readBlock() turns back at once while another thread owns the decode lock. A helper
 * thread enters the lock and parks on a condition variable; the main thread's read must come back
 * empty, then the helper is released and joined, and the same read delivers the first block.
 */
#include "Base/Audio/Streams/FLACAudioStream.h"

#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class HeldFlacStream : public FLACAudioStream {
public:
    using FLACAudioStream::decodeLock;
};

} // namespace

TEST(FlacStreamLock, AReadThatFindsTheStreamBusyDeliversNothingAndWaitsForNobody)
{
    TestSupport::TempDir dir;
    TestSupport::FlacFile file;
    file.frames = 20000;
    const std::string path = (dir / "busy.flac").string();
    ASSERT_TRUE(TestSupport::writeFlac(path, file, [](uint64_t i, uint32_t) { return int32_t(i % 1000) - 500; }));
    HeldFlacStream stream;
    ASSERT_TRUE(stream.open(Hcy::GP::W(path).c_str()));

    std::mutex m;
    std::condition_variable changed;
    bool held = false, release = false;
    std::thread holder([&] {
        stream.decodeLock().enter();
        {
            std::unique_lock<std::mutex> lock(m);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        stream.decodeLock().leave();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return held; });
    }
    std::vector<float> left(4096), right(4096);
    // The lock is let go only after this call returns, so a read that waited for it would hang the
    // test.
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 0u);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        changed.notify_all();
    }
    holder.join();
    EXPECT_EQ(stream.readBlock(left.data(), right.data()), 4096u);
    // Frame 700 was written as 200, so 200 / 32768 here shows that the refused read skipped
    // nothing.
    EXPECT_EQ(left[700], float(700 % 1000 - 500) / 32768.0f);
}
