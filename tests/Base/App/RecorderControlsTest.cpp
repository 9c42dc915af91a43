/*
 * Runs the recorder's broadcasting control against a small local HTTP server and checks that the
 * control and the broadcast stay in step. The test sets the control and updates the UI list, which
 * starts or stops the broadcast recorder; results of the connection come back as asynchronous
 * events. Those events are handled only when the test pumps them, so every wait does so inside its
 * condition. The event window must exist before the recording is built and outlives it.
 */
#include "Base/App/RecorderControls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Base/App/MixRecording.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace {

// A server on 127.0.0.1 that accepts every source and holds the connection
// until the test ends.
class AcceptingServer {
public:
    // Binding to port 0 lets the system choose a free port, and getsockname reads back which one
    // it was. The thread starts last, when the socket and the port are ready.
    AcceptingServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~AcceptingServer()
    {
        // The order matters: the thread is told to stop and joined first, because it uses the
        // listening socket and fills m_peers without a lock.
        m_stop.store(true);
        m_thread.join();
        for (int fd : m_peers) ::close(fd);
        ::close(m_fd);
    }
    int32_t port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            // The 20 ms limit keeps the loop returning to the stop flag when nobody connects.
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1) continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char buffer[4096];
            std::string request;
            // A request can arrive in several pieces, so reading goes on until the blank line that
            // ends the HTTP header, or until the peer closes.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            const std::string answer = "HTTP/1.0 200 OK\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            m_peers.push_back(fd);
            m_accepted.fetch_add(1);
        }
    }

    int m_fd = -1;
    int32_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_peers;
    std::thread m_thread;
};

TEST(RecorderControls, BroadcastingOnDrivesTheBroadcastAndGoesOffWhenItCannotRun)
{
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        AcceptingServer server;
        std::vector<std::string> shown;
        MixRecording recording(nullptr, {{}, [&](const char* id) { shown.push_back(id); }, RecorderThread::kInterval});
        ASSERT_TRUE(recording.prepare(48000));
        ControlManager controls;
        ASSERT_TRUE(recording.registerControls(controls));
        controls.prepareUpdateLists();
        Control* on = controls.control(RecorderControls::kBroadcastingOn);
        ASSERT_NE(on, nullptr);
        // Setting the value alone is not enough here; the update of the UI list follows each time
        // so that the change is delivered before the checks.
        auto set = [&](int32_t v) {
            on->setValue(0, ControlValue::fromInt(v), true);
            controls.updateControls(ControlManager::kUIList);
        };
        BroadcastStorageAudioRecorder& broadcast = recording.createBroadcastRecorder();

        // A server setting the connection cannot start with: off again.
        broadcast.setServer("127.0.0.1", 0, "/stream", "pw", 44100, 128000);
        set(1);
        // No events are pumped between set(1) and these checks, so the refusal has to happen
        // within the call itself.
        EXPECT_FALSE(broadcast.isConnecting());
        EXPECT_EQ(on->currentValue(0).toInt(), 0);

        // A server that accepts: on, broadcasting; off disconnects.
        broadcast.setServer("127.0.0.1", server.port(), "/stream", "pw", 44100, 128000);
        set(1);
        EXPECT_EQ(on->currentValue(0).toInt(), 1);
        // The connection completes in the background, so the condition pumps events and asks again
        // until the broadcast runs or 20 seconds pass.
        ASSERT_TRUE(TestSupport::eventually([&] {
            Hcy::UIA::processPendingEvents();
            return broadcast.isRunning();
        }, std::chrono::seconds(20)));
        set(0);
        EXPECT_FALSE(broadcast.isEnabled());
        EXPECT_FALSE(broadcast.isRunning());

        // Accepted at a rate the encoder cannot take: the broadcast switches
        // itself off, and the control follows.
        broadcast.setServer("127.0.0.1", server.port(), "/stream", "pw", 96000, 128000);
        set(1);
        // Here the control is switched off by an event and not by the test, which is why its value
        // is polled instead of read once.
        ASSERT_TRUE(TestSupport::eventually([&] {
            Hcy::UIA::processPendingEvents();
            return on->currentValue(0).toInt() == 0;
        }, std::chrono::seconds(20)));
        EXPECT_FALSE(broadcast.isEnabled());
        // The callback received no id in any of the three rounds, so neither failure was reported
        // through it.
        EXPECT_TRUE(shown.empty());
        // The recording is shut down while the server, the controls and the list used by its
        // callback still exist.
        recording.exit();
    }
    Hcy::UIA::destroyAsyncEventWindow();
}

} // namespace
