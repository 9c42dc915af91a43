#include "tests/support/JackTestServer.h"

#include <jack/jack.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

using TestSupport::eventually;
using TestSupport::JackTestServer;

namespace {

// A client of one named server that counts the frames its callback saw.
struct CountingClient {
    CountingClient(const std::string& server, const char* name)
    {
        jack_status_t status{};
        client = jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
        if (!client) return;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &CountingClient::process, this);
        active = port && jack_activate(client) == 0;
    }
    ~CountingClient()
    {
        if (!client) return;
        if (active) jack_deactivate(client);
        jack_client_close(client);
    }
    static int process(jack_nframes_t n, void* arg)
    {
        static_cast<CountingClient*>(arg)->frames += n;
        return 0;
    }
    bool sees(const std::string& port) const { return jack_port_by_name(client, port.c_str()) != nullptr; }
    // A second of the server's frames more than now, within the bound.
    bool runsOn() const
    {
        const uint64_t from = frames;
        return eventually([&] { return frames > from + 48000; }, std::chrono::seconds(120));
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool active = false;
    std::atomic<uint64_t> frames{0};
};

// One byte from `fd` within the bound, or 0.
char receive(int fd, std::chrono::seconds bound = std::chrono::seconds(240))
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, int(std::chrono::milliseconds(bound).count())) != 1 || ::read(fd, &c, 1) != 1) return 0;
    return c;
}
void send(int fd, char c) { (void)!::write(fd, &c, 1); }

// The other test process: a server and a client of its own, which answers
// what it sees when asked. Jack's client library serves one server a
// process, so a second server is another process's, as in parallel runs.
[[noreturn]] void otherProcess(int in, int out)
{
    int code = 0;
    {
        JackTestServer server;
        CountingClient client(server.name(), "counter-b");
        if (!server.running() || !client.active || !client.runsOn()) {
            send(out, 'x');
            ::_exit(1);
        }
        send(out, 'r');
        while (const char asked = receive(in)) {
            if (asked == 'q') break;
            // Its own port only, and still running while the other does.
            const bool alone = client.sees("counter-b:in") && !client.sees("counter-a:in") && client.runsOn();
            send(out, alone ? 'y' : 'n');
        }
        code = client.runsOn() ? 0 : 2;
    }
    ::_exit(code);
}

// Two test servers at once, each of its own process and slot, each reached
// by its own name and running its own clients and none of the other's:
// parallel runs need not wait for one machine-wide server.
TEST(JackTestServer, ServersOfTwoProcessesRunSideBySideEachWithItsOwnClients)
{
    static_assert(JackTestServer::kSlots > 1);
    int toOther[2], fromOther[2];
    ASSERT_EQ(::pipe2(toOther, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromOther, O_CLOEXEC), 0);
    // Forked before this process touches Jack.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) otherProcess(toOther[0], fromOther[1]);
    ::close(toOther[0]);
    ::close(fromOther[1]);
    struct Reap {
        pid_t pid;
        int in, out;
        ~Reap()
        {
            send(in, 'q');
            ::close(in);
            ::close(out);
            if (pid > 0) ::waitpid(pid, nullptr, 0);
        }
    } reap{other, toOther[1], fromOther[0]};

    JackTestServer server;
    if (!server.running()) GTEST_SKIP() << "Jack server unavailable: " << server.whyNotRunning();
    auto own = std::make_unique<CountingClient>(server.name(), "counter-a");
    CountingClient& client = *own;
    ASSERT_TRUE(client.active);
    ASSERT_EQ(receive(fromOther[0]), 'r') << "the other process's server and client did not run";

    // Both at once: each sees its own client only and keeps running.
    send(toOther[1], 'c');
    EXPECT_TRUE(client.runsOn());
    EXPECT_TRUE(client.sees("counter-a:in"));
    EXPECT_FALSE(client.sees("counter-b:in"));
    EXPECT_EQ(receive(fromOther[0]), 'y') << "the other server held a port of this one's, or stopped";

    // This one's server stops; the other's goes on.
    own.reset();
    server.stop();
    send(toOther[1], 'c');
    EXPECT_EQ(receive(fromOther[0]), 'y');
    int status = 0;
    send(toOther[1], 'q');
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    reap.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
