// Sockets on loopback.
//
// 1. Throughput, wall time: 256 MiB from one Socket to another (a client,
//    and the connection a listening Socket accepted), the client sending in
//    64 KiB chunks from its EventSocketWritable hook until a send falls
//    short, the receiver taking 64 KiB chunks in its EventSocketReadable
//    hook until the socket is empty; timed from the first send to the last
//    byte received. Peer (Blocking): the same 256 MiB in the same chunks
//    through a plain blocking send/recv pair, a sending thread and a
//    receiving one. Target: at least 0.7 x the peer's bytes per second.
// 2. Idle cost: a connected pair of Sockets (with the listening one) left
//    alone for 2 s; the process's CPU time (user + system) as a share of
//    one core. Peer (IdlePoll): a plain thread waiting in poll on a
//    connected plain socket for the same 2 s. Target: under 1 %.
// 3. Shut-down, wall time: destroying a connected Socket whose worker waits
//    in poll, and a resolver whose worker waits for a lookup that never
//    ends. Peer (BareWake): waking a thread that waits in poll on an
//    eventfd and joining it. Target: within 100 ms.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/AsyncNameServices.h"
#include "libs/uia/Net/Socket.h"

namespace {

using namespace Hcy::UIA;
using Clock = std::chrono::steady_clock;

constexpr int64_t kTotal = int64_t(256) << 20;
constexpr int32_t kChunk = 64 << 10;
constexpr double kThroughputTarget = 0.7;
constexpr double kIdleTargetPercent = 1.0;
constexpr double kShutdownTargetMs = 100.0;

// Runs `react` for each event of the sockets it is added to.
class Hook : public EventHook {
public:
    std::function<void(int32_t type, void* event)> react;
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
    {
        if (react) react(type, event);
        return EventHook::onEvent(node, target, type, event);
    }
};

// Signalled once.
class Latch {
public:
    void open()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

bool isState(void* event, int32_t state)
{
    return static_cast<const SocketStateEvent*>(event)->newState == state;
}

// A listening Socket on 127.0.0.1, a client Socket connected to it and the
// accepted Socket, each with its hook; the hooks' reactions are the
// caller's.
struct SocketPair {
    Hook listenerHook, clientHook, peerHook;
    Socket listener, client, peer;
    Latch connected;
    // The caller's reactions to the client's and the accepted socket's events.
    std::function<void(int32_t type)> onClient, onPeer;

    bool open()
    {
        listenerHook.react = [this](int32_t type, void*) {
            if (type == EventSocketIncoming) listener.impl().accept(&peer.impl());
        };
        clientHook.react = [this](int32_t type, void*) {
            if (onClient) onClient(type);
        };
        peerHook.react = [this](int32_t type, void* event) {
            if (type == EventSocketStateChanged && isState(event, SocketConnected)) connected.open();
            if (onPeer) onPeer(type);
        };
        listener.addHook(&listenerHook);
        client.addHook(&clientHook);
        peer.addHook(&peerHook);
        if (!listener.create(SocketKindTcp4) || !listener.impl().bind("127.0.0.1", 0) ||
            listener.impl().listen() != SocketNoError || !client.create(SocketKindTcp4) ||
            !client.connect("127.0.0.1", listener.impl().localPort()))
            return false;
        return connected.wait() &&
               [&] {
                   for (int i = 0; i < 1000 && client.state() != SocketConnected; ++i)
                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   return client.state() == SocketConnected;
               }();
    }
};

void Transfer(benchmark::State& state)
{
    for (auto _ : state) {
        SocketPair pair;
        std::atomic<bool> go{false};
        std::vector<char> out(size_t(kChunk), 'x');
        std::vector<char> in(static_cast<size_t>(kChunk));
        int64_t sent = 0;
        int64_t received = 0;
        Clock::time_point start;
        Clock::time_point end;
        Latch done;
        pair.onClient = [&](int32_t type) {
            if (type != EventSocketWritable || !go.load()) return;
            while (sent < kTotal) {
                const int32_t want = int32_t(std::min<int64_t>(kChunk, kTotal - sent));
                const int32_t n = pair.client.send(out.data(), want);
                sent += n;
                if (n < want) break;
            }
        };
        pair.onPeer = [&](int32_t type) {
            if (type != EventSocketReadable) return;
            for (;;) {
                const int32_t n = pair.peer.receive(in.data(), kChunk);
                received += n;
                if (n < kChunk) break;
            }
            if (received == kTotal) {
                end = Clock::now();
                done.open();
            }
        };
        if (!pair.open()) {
            state.SkipWithError("no connection");
            return;
        }
        start = Clock::now();
        go = true;
        pair.client.impl().requestEvents(false, true);
        if (!done.wait()) {
            state.SkipWithError("transfer did not finish");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(kTotal * state.iterations());
}

void Blocking(benchmark::State& state)
{
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            state.SkipWithError("no connection");
            return;
        }
        const int server = ::accept(listener, nullptr, nullptr);
        const Clock::time_point start = Clock::now();
        std::thread sender([client] {
            std::vector<char> out(size_t(kChunk), 'x');
            int64_t sent = 0;
            while (sent < kTotal) {
                const ssize_t n = ::send(client, out.data(), size_t(std::min<int64_t>(kChunk, kTotal - sent)),
                                         MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
        });
        std::vector<char> in(static_cast<size_t>(kChunk));
        int64_t received = 0;
        while (received < kTotal) {
            const ssize_t n = ::recv(server, in.data(), size_t(kChunk), 0);
            if (n <= 0) break;
            received += n;
        }
        const Clock::time_point end = Clock::now();
        sender.join();
        ::close(server);
        ::close(client);
        ::close(listener);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(kTotal * state.iterations());
}

BENCHMARK(Blocking)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Transfer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- idle cost ------------------------------------------------------------------

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

constexpr auto kIdle = std::chrono::seconds(2);

// CPU share of one core over the idle period, in percent.
template <class Idle>
double measureIdle(Idle&& idle)
{
    const double cpuBefore = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    idle();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (processCpuSeconds() - cpuBefore) / wall;
}

void Idle(benchmark::State& state)
{
    for (auto _ : state) {
        SocketPair pair;
        if (!pair.open()) {
            state.SkipWithError("no connection");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the first notifications pass
        state.counters["cpu_percent"] = measureIdle([] { std::this_thread::sleep_for(kIdle); });
    }
}

void IdlePoll(benchmark::State& state)
{
    for (auto _ : state) {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        std::thread waiter([&] {
            pollfd fds[2] = {{ends[0], POLLIN | POLLRDHUP, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, -1);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.counters["cpu_percent"] = measureIdle([] { std::this_thread::sleep_for(kIdle); });
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
        waiter.join();
        ::close(wake);
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

BENCHMARK(IdlePoll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- shut-down ------------------------------------------------------------------

void DestroySocket(benchmark::State& state)
{
    for (auto _ : state) {
        auto pair = std::make_unique<SocketPair>();
        if (!pair->open()) {
            state.SkipWithError("no connection");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // every worker back in poll
        const Clock::time_point start = Clock::now();
        pair.reset();
        // Three sockets, each with its worker and resolver.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / 3);
    }
}

void DestroyResolver(benchmark::State& state)
{
    auto gate = std::make_shared<std::atomic<bool>>(false);
    setHostLookupFunction([gate](const std::string&, std::vector<SocketAddress>&) {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return EAI_NONAME;
    });
    for (auto _ : state) {
        auto resolver = std::make_unique<AsyncNameServices>();
        resolver->resolveAsync("never.test");
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the lookup is under way
        const Clock::time_point start = Clock::now();
        resolver.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    gate->store(true);
    setHostLookupFunction({});
}

void BareWake(benchmark::State& state)
{
    for (auto _ : state) {
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        std::thread waiter([wake] {
            pollfd fd{wake, POLLIN, 0};
            ::poll(&fd, 1, -1);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Clock::time_point start = Clock::now();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
        waiter.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ::close(wake);
    }
}

BENCHMARK(BareWake)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DestroySocket)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DestroyResolver)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Transfer");

    const double ours = reporter.counter("Transfer", "bytes_per_second");
    const double blocking = reporter.counter("Blocking", "bytes_per_second");
    char detail[96];
    std::snprintf(detail, sizeof detail, "Socket to Socket %.0f MiB/s, blocking pair %.0f MiB/s", ours / (1 << 20),
                  blocking / (1 << 20));
    reporter.ratio("256 MiB over loopback in 64 KiB chunks, speed / a blocking send/recv pair",
                   RatioReporter::quotient(ours, blocking), Target::atLeast(kThroughputTarget), Timing::Wall, "x", detail);
    reporter.ratio("idle for 2 s, three connected Sockets: process CPU time as a share of one core",
                   reporter.counterIfRan("Idle", "cpu_percent"), Target::below(kIdleTargetPercent), Timing::None, " %",
                   "one thread waiting in poll: " + RatioReporter::format(reporter.counter("IdlePoll", "cpu_percent")) + " %");
    const auto ms = [&](const char* name) {
        const double t = reporter.seconds(name);
        return t > 0 ? t * 1e3 : std::nan("");
    };
    reporter.ratio("shut-down of a connected Socket whose worker waits in poll", ms("DestroySocket"),
                   Target::atMost(kShutdownTargetMs), Timing::Wall, " ms");
    reporter.ratio("shut-down of a resolver whose worker waits for a lookup", ms("DestroyResolver"),
                   Target::atMost(kShutdownTargetMs), Timing::Wall, " ms",
                   "bare eventfd wake and join " + RatioReporter::format(ms("BareWake")) + " ms");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
