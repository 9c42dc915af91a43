#pragma once
// What the mutation tests of the HTTP client and of the Icecast upstream
// share: a server that answers every connection with the response the test
// has set (damaged by the test), sent in two pieces split where the test
// says, and then closes; and the damage done to a valid response.
//
// The server listens on 127.77.0.1, not on 127.0.0.1, and the test's names
// ("a.test", "b.test") resolve to it alone: a damaged redirect names ports
// the test did not choose, and must not reach another test's server on
// 127.0.0.1 beside us.

#include <fcntl.h>
#include <netinet/tcp.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "tests/support/MutationSeries.h"

namespace NetTest {

constexpr const char* kOddServerAddress = "127.77.0.1";

// "a.test" and "b.test" are the odd server's address; other names are not
// found.
class OddServerNames : public ScopedLookup {
public:
    OddServerNames()
        : ScopedLookup([](const std::string& host, std::vector<SocketAddress>& out) {
              if (::strcasecmp(host.c_str(), "a.test") != 0 && ::strcasecmp(host.c_str(), "b.test") != 0)
                  return EAI_NONAME;
              out = {numeric(kOddServerAddress)};
              return 0;
          })
    {
    }
};

// Waits at most `limit` for the descriptor to become readable.
inline bool pollReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, int(limit.count())) == 1;
}

class OddServer {
public:
    OddServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, kOddServerAddress, &a.sin_addr);
        socklen_t length = sizeof a;
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), length) == 0 && ::listen(m_fd, 64) == 0;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~OddServer()
    {
        m_stop.store(true);
        m_thread.join();
        ::close(m_fd);
    }
    OddServer(const OddServer&) = delete;
    OddServer& operator=(const OddServer&) = delete;

    bool bound() const { return m_bound; }
    uint16_t port() const { return m_port; }

    // The answer to every connection from now on: `split` bytes first, the
    // rest a moment later. `holdOpen`: the server waits for the client to
    // close (an Icecast server keeps the connection for the audio).
    void setResponse(std::string response, size_t split, bool holdOpen = false)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_response = std::move(response);
        m_split = split;
        m_holdOpen = holdOpen;
        m_requests.clear();
    }
    // The request headers received since the last setResponse.
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }
    // No connection is being answered.
    bool idle() const { return !m_busy.load(); }

private:
    void run()
    {
        while (!m_stop.load()) {
            if (!pollReadable(m_fd, std::chrono::milliseconds(20))) continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            m_busy.store(true);
            serve(fd);
            ::close(fd);
            m_busy.store(false);
        }
    }

    void serve(int fd)
    {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (request.find("\r\n\r\n") == std::string::npos) {
            // A redirect to https sends a TLS hello: nothing to answer.
            if (!request.empty() && uint8_t(request[0]) == 0x16) return;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pollReadable(fd, left)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
        }
        std::string response;
        size_t split;
        bool holdOpen;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_requests.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
            response = m_response;
            split = std::min(m_split, response.size());
            holdOpen = m_holdOpen;
        }
        if (!sendAll(fd, response.substr(0, split))) return;
        if (split < response.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (!sendAll(fd, response.substr(split))) return;
        }
        if (!holdOpen) return;
        // Until the client closes (or a generous bound passes).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stop.load() && std::chrono::steady_clock::now() < end) {
            if (!pollReadable(fd, std::chrono::milliseconds(20))) continue;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    int m_fd = -1;
    bool m_bound = false;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    mutable std::mutex m_lock;
    std::string m_response;
    size_t m_split = 0;
    bool m_holdOpen = false;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// ---- damage -----------------------------------------------------------------

// Replaces every "{P}" with the port.
inline std::string withPort(std::string text, uint16_t port)
{
    const std::string p = std::to_string(port);
    for (size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, p);
    return text;
}

// Redirect targets a server or a path may give: other schemes, no host,
// ports out of range, very long ones, user information, bytes no URL holds.
inline std::vector<std::string> oddLocations(uint16_t port)
{
    std::vector<std::string> list = {
        "", "/", "/next", "//b.test:{P}/x", "///x", "http://", "http://:{P}/", "http://a.test:0/",
        "http://a.test:65536/", "http://a.test:-1/", "http://a.test:99999999999999999999/", "https://a.test:{P}/",
        "ftp://a.test:{P}/", "ftps://a.test:{P}/", "gopher://a.test:{P}/", "HTTP://A.TEST:{P}/up",
        "http://b.test:{P}/other", "http://a.test:{P}@b.test:{P}/", "javascript:alert(1)", "a.test:{P}/rel", "?q",
        "#f", std::string("http://a.test:{P}/\0nul", 22), "http://a.test:{P}/ sp ace", "http://a.test:{P}\t/",
        "http://nowhere.test:{P}/", "http://a.test:{P}", "://a.test/", "http:/a.test:{P}/"};
    list.push_back("http://b.test:{P}/" + std::string(3000, 'x'));
    list.push_back("/" + std::string(17000, 'y'));
    for (std::string& l : list) l = withPort(l, port);
    return list;
}

// Header lines a server, or anything on the way, may add.
inline std::vector<std::string> oddHeaderLines(uint16_t port)
{
    std::vector<std::string> list = {
        "Content-Length: -1",
        "Content-Length: 99999999999999999999999999",
        "Content-Length: 0x10",
        "Content-Length: 5, 6",
        "Transfer-Encoding: chunked",
        "Transfer-Encoding: gzip, chunked",
        "WWW-Authenticate: Basic",
        "WWW-Authenticate: Basic realm=",
        "WWW-Authenticate: Digest realm=\"a\", nonce=\"\", qop=\"auth,auth-int\", algorithm=SHA-256-sess, stale=TRUE",
        "WWW-Authenticate: Digest realm=\"unterminated, nonce=",
        "WWW-Authenticate: Negotiate ,,,,====\"\"\"",
        "NoColonHere",
        ":",
        ": value without a name",
        "Location",
        "Location:",
        "location: /lower",
        "Location: http://b.test:{P}/second-location",
        "Set-Cookie: a=b; Max-Age=-99999999999999999999; Domain=.",
        "Set-Cookie: =;;;,,,\"",
        "Set-Cookie: s=1; Domain=b.test; Path=",
        "Set-Cookie2: v=\"x,y\"; Version=99999999999; Port=\"1,2\"",
        "icy-metaint: -8192",
        "icy-metaint: 999999999999999999999",
        " folded continuation",
        "\tX-Tab: 1",
        std::string("X-Nul: a\0b", 10),
        "X-Long: " + std::string(16380, 'v'),
    };
    for (std::string& l : list) l = withPort(l, port);
    return list;
}

// One to three damages of `response`.
inline std::string mutate(std::string r, std::mt19937& random, uint16_t port)
{
    const auto pick = [&](size_t n) { return size_t(random() % std::max<size_t>(n, 1)); };
    const auto lineStarts = [&] {
        std::vector<size_t> starts{0};
        for (size_t i = 0; i + 1 < r.size(); ++i)
            if (r[i] == '\n') starts.push_back(i + 1);
        return starts;
    };
    const int rounds = 1 + int(random() % 3);
    for (int round = 0; round < rounds; ++round) {
        switch (random() % 10) {
        case 0: // a byte changed
            if (!r.empty()) r[pick(r.size())] = char(random());
            break;
        case 1: { // bytes put in
            std::string bytes(1 + pick(8), '\0');
            for (char& c : bytes) c = char(random());
            r.insert(pick(r.size() + 1), bytes);
            break;
        }
        case 2: // bytes taken out
            if (!r.empty()) {
                const size_t at = pick(r.size());
                r.erase(at, 1 + pick(std::min<size_t>(r.size() - at, 16)));
            }
            break;
        case 3: // cut short
            r.resize(pick(r.size() + 1));
            break;
        case 4: { // a line end of another kind
            const size_t at = r.find("\r\n", pick(r.size()));
            if (at != std::string::npos) r.replace(at, 2, random() % 2 ? "\n" : "\r");
            break;
        }
        case 5: { // a line many times over
            const std::vector<size_t> starts = lineStarts();
            const size_t start = starts[pick(starts.size())];
            const size_t end = r.find('\n', start);
            if (end == std::string::npos) break;
            const std::string line = r.substr(start, end + 1 - start);
            const size_t times = random() % 4 == 0 ? 5000 : 1 + pick(20);
            std::string many;
            for (size_t i = 0; i < times; ++i) many += line;
            r.insert(start, many);
            break;
        }
        case 6: { // an odd status code
            static const char* const kCodes[] = {"",    "-1",  "99999999999999999999", "2OO", " 200", "20",
                                                 "0200", "301", "302",                  "307", "401",  "200"};
            const size_t space = r.find(' ');
            if (space == std::string::npos) break;
            r.replace(space + 1, std::min<size_t>(3, r.size() - space - 1), kCodes[pick(std::size(kCodes))]);
            break;
        }
        case 7: { // an odd header line
            const std::vector<std::string> lines = oddHeaderLines(port);
            const std::vector<size_t> starts = lineStarts();
            r.insert(starts[std::min<size_t>(1 + pick(starts.size()), starts.size() - 1)],
                     lines[pick(lines.size())] + "\r\n");
            break;
        }
        case 8: { // another Location
            const std::vector<std::string> targets = oddLocations(port);
            const std::string& target = targets[pick(targets.size())];
            const size_t at = r.find("Location: ");
            if (at != std::string::npos) {
                const size_t end = r.find("\r\n", at);
                r.replace(at + 10, (end == std::string::npos ? r.size() : end) - at - 10, target);
            } else {
                const size_t line = r.find("\r\n");
                if (line != std::string::npos) r.insert(line + 2, "Location: " + target + "\r\n");
            }
            break;
        }
        default: // the status line of a redirect
            if (const size_t end = r.find("\r\n"); end != std::string::npos)
                r.replace(0, end, random() % 2 ? "HTTP/1.0 302 Found" : "HTTP/1.1 301 Moved Permanently");
            break;
        }
    }
    return r;
}

} // namespace NetTest
