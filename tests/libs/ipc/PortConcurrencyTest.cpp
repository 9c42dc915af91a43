// Ports used from several threads at once; runs under ThreadSanitizer too.

#include "libs/ipc/Port.h"

#include "libs/gp/Thread.h"
#include "tests/libs/ipc/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Hcy::IPC;
using IpcTestSupport::EchoServer;
using IpcTestSupport::IpcTest;
using IpcTestSupport::SilentServer;

// Exchanges from several threads each get their own reply, while another
// thread changes the port's timeout under them.
TEST_F(IpcTest, ConcurrentExchangesGetTheirOwnRepliesWhileTheTimeoutChanges)
{
    EchoServer server("busy");
    ASSERT_TRUE(server.start());
    SendPort client("busy");
    ASSERT_TRUE(client.connect({}));
    // One of the tuner's two values from the start: on a loaded machine the
    // exchanges may all end before the tuner first runs.
    client.setIoTimeout(1500);
    std::atomic<bool> done{false};
    std::thread tuner([&] {
        for (int32_t ms = 1500; !done.load(); ms = ms == 1500 ? 2500 : 1500) {
            client.setIoTimeout(ms);
            std::this_thread::yield();
        }
    });
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string msg = std::to_string(t) + ":" + std::to_string(i);
                char buf[32];
                uint32_t length = 0;
                if (!client.sendMessage(msg.data(), uint32_t(msg.size()), buf, sizeof buf, &length)
                    || std::string(buf, length) != "re:" + msg)
                    ++mismatches;
                if (i % 2)
                    client.sendMessage("no reply wanted", 15);
            }
        });
    for (auto& t : threads)
        t.join();
    done = true;
    tuner.join();
    EXPECT_EQ(mismatches.load(), 0);
    const int32_t last = client.ioTimeout();
    EXPECT_TRUE(last == 1500 || last == 2500) << last;
    client.close();
    server.shutDown();
}

// cancelIo ends the waiting thread's exchange at once, and cancelling threads
// that are ending meanwhile touches none of their released descriptors.
TEST_F(IpcTest, CancelEndsAThreadsWaitAndRacesSafelyWithThreadsEnding)
{
    SilentServer server("silent");
    ASSERT_TRUE(server.start());
    SendPort client("silent");
    ASSERT_TRUE(client.connect({}));
    // A timeout far beyond what a loaded machine takes to start the waiter
    // and land a cancel: an exchange that ends well before it was cancelled.
    client.setIoTimeout(30000);

    std::atomic<uint32_t> waiterId{0};
    std::atomic<bool> finished{false};
    bool replied = true;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        waiterId = Hcy::GP::currentThreadId();
        char reply[8];
        replied = client.sendMessage("ping", 4, reply, sizeof reply);
        finished = true;
    });
    // A cancel that comes before the wait begins is lost, as with any
    // cancellation of I/O not yet issued: repeat until it lands.
    while (!finished.load()) {
        if (const uint32_t id = waiterId.load())
            client.cancelIo(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiter.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(replied);
    EXPECT_LT(ms, 20000); // well before the 30 s timeout
    client.setIoTimeout(kDefaultIoTimeoutMs);

    std::atomic<uint32_t> ids[8] = {};
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop.load()) {
            for (auto& id : ids)
                if (const uint32_t v = id.load())
                    client.cancelIo(v);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> senders;
        for (auto& id : ids)
            senders.emplace_back([&] {
                id = Hcy::GP::currentThreadId();
                client.sendMessage("note", 4);
            });
        for (auto& s : senders)
            s.join();
    }
    stop = true;
    canceller.join();
    client.close();
    server.shutDown();
}
