#pragma once
// What the socket and resolver tests share: a hook that writes down every
// event it sees (from whichever thread dispatched it), plain POSIX peers on
// loopback run by the test, and a name lookup the test controls.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/NameServices.h"
#include "libs/uia/Net/Socket.h"
#include "libs/uia/Net/SocketTypes.h"

namespace NetTest {

using namespace std::chrono_literals;
using Hcy::UIA::SocketAddress;

// Generous: the machine is shared with other builds.
constexpr auto kWait = std::chrono::seconds(10);

struct Event {
    int32_t type = 0;
    int32_t error = 0;
    int32_t newState = 0;
    int32_t oldState = 0;
    void* owner = nullptr;
    bool operator==(const Event& other) const = default;
};

inline Event change(int32_t oldState, int32_t newState, int32_t error)
{
    return {Hcy::UIA::EventSocketStateChanged, error, newState, oldState, nullptr};
}

// Records every socket event it sees, then runs `react` (on the dispatching
// thread) and passes the event on. `react` runs under the log's lock, so
// what it writes may be read in waitUntil's conditions and through
// withLock; an event it causes on the same thread re-enters the lock.
class EventLog : public Hcy::UIA::EventHook {
public:
    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* payload) override
    {
        Event e;
        e.type = type;
        if (type == Hcy::UIA::EventSocketStateChanged) {
            const auto* s = static_cast<const Hcy::UIA::SocketStateEvent*>(payload);
            e.error = s->error;
            e.newState = s->newState;
            e.oldState = s->oldState;
            e.owner = s->owner;
        } else if (type >= Hcy::UIA::EventSocketReadable && type <= Hcy::UIA::EventSocketIncoming) {
            e.owner = static_cast<const Hcy::UIA::SocketNotifyEvent*>(payload)->owner;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(m_mutex);
            m_events.push_back(e);
            if (react) react(e);
            ++m_handled;
        }
        m_changed.notify_all();
        return EventHook::onEvent(node, target, type, payload);
    }

    template <class F>
    auto withLock(F f) const
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return f();
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return m_events;
    }
    // The state changes, owners left out.
    std::vector<Event> changes() const
    {
        std::vector<Event> result;
        for (Event e : events())
            if (e.type == Hcy::UIA::EventSocketStateChanged) {
                e.owner = nullptr;
                result.push_back(e);
            }
        return result;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const Event& e : events()) n += e.type == type;
        return n;
    }
    bool sawState(int32_t state) const
    {
        for (const Event& e : events())
            if (e.type == Hcy::UIA::EventSocketStateChanged && e.newState == state) return true;
        return false;
    }
    // Waits until the condition holds on the events handled so far.
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& condition,
                   std::chrono::milliseconds limit = kWait) const
    {
        std::unique_lock<std::recursive_mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit, [&] {
            return m_handled == m_events.size() && condition(m_events);
        });
    }
    bool waitForState(int32_t state, std::chrono::milliseconds limit = kWait) const
    {
        return waitUntil([state](const std::vector<Event>& all) {
            for (const Event& e : all)
                if (e.type == Hcy::UIA::EventSocketStateChanged && e.newState == state) return true;
            return false;
        }, limit);
    }
    bool waitForCount(int32_t type, int n, std::chrono::milliseconds limit = kWait) const
    {
        return waitUntil([type, n](const std::vector<Event>& all) {
            int seen = 0;
            for (const Event& e : all) seen += e.type == type;
            return seen >= n;
        }, limit);
    }

    std::function<void(const Event&)> react;

private:
    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::vector<Event> m_events;
    size_t m_handled = 0;
};

// ---- plain POSIX peers ------------------------------------------------------

inline bool ipv6LoopbackAvailable()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A blocking listening socket on loopback, port chosen by the system.
class PlainListener {
public:
    explicit PlainListener(bool ipv6 = false) : m_ipv6(ipv6)
    {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage s{};
        socklen_t length;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&s), length);
        ::listen(m_fd, 16);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &length);
        m_port = ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~PlainListener()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }
    // Waits (at most kWait) for a client; the connection's descriptor, or
    // -1 when none came.
    int acceptOne() const
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, int(std::chrono::milliseconds(kWait).count())) != 1) return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    bool m_ipv6;
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A blocking client connection to loopback; -1 on failure.
inline int plainConnect(uint16_t port, const char* address = "127.0.0.1")
{
    const bool ipv6 = std::strchr(address, ':') != nullptr;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage s{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a->sin_addr);
        length = sizeof *a;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&s), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads until `size` bytes came or the peer closed.
inline std::string receiveAll(int fd, size_t size)
{
    std::string data;
    char buffer[65536];
    while (data.size() < size) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, size_t(n));
    }
    return data;
}

// A loopback port nothing listens on (it was bound and let go).
inline uint16_t refusedPort()
{
    PlainListener probe;
    return probe.port();
}

// ---- name lookups -----------------------------------------------------------

inline SocketAddress numeric(const char* text)
{
    SocketAddress a;
    Hcy::UIA::NameServices::parseNumericAddress(text, a);
    return a;
}

// Installs a lookup for the test's lifetime: names in the table get their
// addresses (or error), other names are not found.
class ScopedLookup {
public:
    struct Answer {
        int error = 0;
        std::vector<SocketAddress> addresses;
    };
    explicit ScopedLookup(std::map<std::string, Answer> table)
    {
        Hcy::UIA::setHostLookupFunction([table](const std::string& host, std::vector<SocketAddress>& out) {
            auto found = table.find(host);
            if (found == table.end()) return EAI_NONAME;
            out = found->second.addresses;
            return found->second.error;
        });
    }
    explicit ScopedLookup(Hcy::UIA::HostLookupFunction function)
    {
        Hcy::UIA::setHostLookupFunction(std::move(function));
    }
    ~ScopedLookup() { Hcy::UIA::setHostLookupFunction({}); }
    ScopedLookup(const ScopedLookup&) = delete;
    ScopedLookup& operator=(const ScopedLookup&) = delete;
};

// The descriptors the process holds.
inline int openDescriptorCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

} // namespace NetTest
