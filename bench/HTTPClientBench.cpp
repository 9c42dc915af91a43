// The HTTP client on loopback.
//
// One server thread of the benchmark's own answers each GET with a header
// of 16 KiB (status line, filler lines, Content-Length) and a body of
// 1 MiB, then closes. The same server serves both sides, with the same
// bytes.
//
// 1. Fetch, wall time: 100 GETs one after the other, each to the end of
//    its body. Ours (HTTPClient): an HTTPResponseClient that receives the
//    body in 64 KiB pieces on each EventHTTPDataReadable and starts the
//    next request when the server has ended the connection. Peer
//    (RawSockets): a blocking client on plain sockets that sends the same
//    request, reads in 64 KiB pieces until it has found the header's empty
//    line and then to the end of the body. Both check every byte count.
//    Target: ours within 3 x the peer's time.
// 2. Header read, wall time per GET: from the connection standing (the
//    relayed change to "connected") to EventHTTPHeaderParsed, the header
//    read and parsed; beside it the peer's time from its connect returning
//    to finding the empty line. Target: under 5 ms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/uia/Net/HTTPResponseClient.h"
#include "libs/uia/Net/ProxySettings.h"

namespace {

using namespace Hcy::UIA;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 100;
constexpr size_t kHeaderSize = 16 * 1024;
constexpr size_t kBodySize = 1 << 20;
constexpr double kFetchTarget = 3.0;
constexpr double kHeaderTargetMs = 5.0;

std::string makeHeader()
{
    std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const std::string tail = "Content-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    for (int line = 0; header.size() + tail.size() < kHeaderSize; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "X-Filler-%04d: %s\r\n", line,
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij");
        header += text;
    }
    header.resize(kHeaderSize - tail.size());
    header.replace(header.size() - 2, 2, "\r\n");
    return header + tail;
}

// Serves every connection with the same answer until stopped.
class Server {
public:
    Server() : m_response(makeHeader() + std::string(kBodySize, 'b'))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }
    size_t headerSize() const { return kHeaderSize; }

private:
    void run()
    {
        while (!m_stop.load()) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The whole request first: closing with unread bytes would
            // reset the connection under the body.
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            size_t sent = 0;
            while (sent < m_response.size()) {
                const ssize_t n = ::send(fd, m_response.data() + sent, m_response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ::close(fd);
        }
    }

    std::string m_response;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Server& server()
{
    static Server instance;
    return instance;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Fetches one URL after another and tells when each has ended.
// Declared before its client, so the client (and with it the socket's
// workers, which dispatch to this hook) goes first.
class Fetcher : public EventHook {
public:
    void attach(HTTPResponseClient& client)
    {
        m_client = &client;
        client.addHook(this);
    }

    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
    {
        if (type == EventHTTPStateChanged) {
            const auto* change = static_cast<const HTTPStateEvent*>(event);
            if (change->socket.newState == SocketConnected) m_connected = Clock::now();
            // Every attempt, good or not, ends here.
            if (change->socket.newState == SocketClosed) finish(m_ended && m_body == kBodySize);
        } else if (type == EventHTTPHeaderParsed) {
            m_headerSeconds.push_back(std::chrono::duration<double>(Clock::now() - m_connected).count());
        } else if (type == EventHTTPDataReadable) {
            int32_t n;
            while ((n = m_client->receive(m_buffer.data(), int32_t(m_buffer.size()))) > 0) m_body += size_t(n);
        } else if (type == EventHTTPConnectionEnded) {
            m_ended = true;
        }
        return EventHook::onEvent(node, target, type, event);
    }

    bool fetch(const std::string& url)
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_done = false;
            m_ok = false;
        }
        m_body = 0;
        m_ended = false;
        if (!m_client->request(HTTPGet, url)) return false;
        std::unique_lock<std::mutex> hold(m_mutex);
        if (!m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_done; })) return false;
        return m_ok;
    }

    std::vector<double> m_headerSeconds;

private:
    void finish(bool ok)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_done) return;
        m_done = true;
        m_ok = ok;
        m_changed.notify_all();
    }

    HTTPResponseClient* m_client = nullptr;
    std::vector<char> m_buffer = std::vector<char>(64 * 1024);
    size_t m_body = 0;
    bool m_ended = false;
    Clock::time_point m_connected;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_ok = false;
};

void HTTPClient(benchmark::State& state)
{
    setProxyMode(ProtocolHTTP, ProxyDirect);
    const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/file";
    double headerMs = 0;
    for (auto _ : state) {
        Fetcher fetcher;
        HTTPResponseClient client;
        fetcher.attach(client);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            if (!fetcher.fetch(url)) {
                state.SkipWithError("a fetch failed");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        headerMs = median(fetcher.m_headerSeconds) * 1000.0;
    }
    state.counters["header_ms"] = headerMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * kRequests * int64_t(kHeaderSize + kBodySize));
}

void RawSockets(benchmark::State& state)
{
    const std::string request = "GET /file HTTP/1.0\r\nUser-Agent: Halcyra HTTP Client\r\nHost: 127.0.0.1:" +
                                std::to_string(server().port()) +
                                "\r\nAccept: */*\r\nConnection: Close\r\nAccept-Encoding: identity\r\n\r\n";
    std::vector<char> buffer(64 * 1024);
    double headerMs = 0;
    for (auto _ : state) {
        std::vector<double> headerSeconds;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(server().port());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                state.SkipWithError("no connection");
                ::close(fd);
                return;
            }
            const Clock::time_point connected = Clock::now();
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string header;
            size_t body = 0;
            bool inBody = false;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                if (inBody) {
                    body += size_t(n);
                    continue;
                }
                header.append(buffer.data(), size_t(n));
                const size_t end = header.find("\r\n\r\n");
                if (end != std::string::npos) {
                    headerSeconds.push_back(std::chrono::duration<double>(Clock::now() - connected).count());
                    inBody = true;
                    body = header.size() - end - 4;
                    header.resize(end + 4);
                }
            }
            ::close(fd);
            if (header.size() != kHeaderSize || body != kBodySize) {
                state.SkipWithError("short answer");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        headerMs = median(headerSeconds) * 1000.0;
    }
    state.counters["header_ms"] = headerMs;
    state.SetBytesProcessed(int64_t(state.iterations()) * kRequests * int64_t(kHeaderSize + kBodySize));
}

BENCHMARK(RawSockets)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HTTPClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "HTTPClient");
    std::printf("  100 GETs over loopback, 16 KiB header and 1 MiB body each (wall time):\n");
    reporter.timeRatio("100 GETs: HTTPResponseClient / blocking raw-socket client, same server and bytes", "HTTPClient",
                       "RawSockets", Target::atMost(kFetchTarget), Timing::Wall);
    std::printf("  Reading a 16 KiB header, from the connection to the parsed header (wall time, median per GET):\n");
    const double rawHeaderMs = reporter.counter("RawSockets", "header_ms");
    reporter.ratio("16 KiB header read and parsed by HTTPResponseClient",
                   reporter.counterIfRan("HTTPClient", "header_ms"), Target::below(kHeaderTargetMs), Timing::Wall,
                   " ms", "raw sockets to the empty line " + RatioReporter::format(rawHeaderMs) + " ms");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
