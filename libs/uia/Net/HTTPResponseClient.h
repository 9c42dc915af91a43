#pragma once
// The reading side of an HTTP request: collects the response header,
// understands HTTP/1.0, HTTP/1.1 and Icecast ("ICY") status lines, follows
// redirects (301, 302), stores cookies, completes a proxy's tunnel, and
// tells its owner what happens through events on its own event target.
//
// The body is not interpreted: the owner reads it with receive when told
// that data is there (EventHTTPDataReadable). The header is taken from the
// socket exactly up to its empty line, so the body stays in the socket.
//
// An owner adds an EventHook to the client's event target (the client is a
// HookableEventTarget); a class deriving from the client can add itself.
// Events come synchronously on the thread of the socket event that caused
// them: mostly the socket's worker, for relayed state changes also the name
// resolver's worker and the owner's thread. Following a redirect re-enters
// the hooks with the state changes of the close and of the new attempt.
// The owner may close the request or start the next at any time, also
// before it has heard the last one end (2022 after a bad header, 2024, or
// the socket's change to closed): once close or request has returned, no
// event of the last request comes any more (HTTPRequestClient.h), and the
// response read is the new request's.
//
// Limits against a peer that never ends its header: a line longer than
// kMaxHeaderLine or a header longer than kMaxHeader is a bad header (the
// connection closes). A header not complete kAnswerDeadlineMs after the
// connection was made (through a proxy's tunnel: the proxy's answer and
// then the server's) ends the connection as if the server had dropped it:
// the socket's change to failed and then to closed, nothing else. Once the
// header is complete no limit applies: a stream's body may come after
// hours of silence, or never (an upload). The limit counts from the
// connection, not from the request: a slow name lookup or connect takes
// nothing from the server's time, and each has its own end (the resolver's
// and the system's). A chain of more than kMaxRedirects redirects fails.
// A redirect goes only to http and https URLs that name a host ("//host/x"
// keeps the scheme). A redirect from https to http is refused while
// credentials are set, a proxy's redirect in answer to "CONNECT" is a
// refused tunnel, and credentials go only to the scheme, host and port the
// owner named.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libs/uia/Net/HTTPRequestClient.h"

namespace Hcy::UIA {

class HTTPResponseClient;

// Event types of the client's event target.
constexpr int32_t EventHTTPStateChanged = 2020;    // HTTPStateEvent: every state change of the socket
constexpr int32_t EventHTTPHeaderParsed = 2021;    // HTTPClientEvent: the header is complete and parsed
constexpr int32_t EventHTTPHeaderDone = 2022;      // HTTPClientEvent: right after 2021 (a bad header's socket is closed)
constexpr int32_t EventHTTPDataReadable = 2023;    // HTTPClientEvent: body bytes can be read
constexpr int32_t EventHTTPConnectionEnded = 2024; // HTTPClientEvent: the server ended after a good header
constexpr int32_t EventHTTPRedirecting = 2025;     // HTTPClientEvent: a redirect is about to be followed

struct HTTPClientEvent {
    HTTPResponseClient* client;
};

struct HTTPStateEvent {
    HTTPResponseClient* client;
    SocketStateEvent socket;
};

class HTTPResponseClient : public HTTPRequestClient, public HookableEventTarget {
public:
    static constexpr size_t kMaxHeaderLine = 16 * 1024;
    static constexpr size_t kMaxHeader = 64 * 1024;
    static constexpr int32_t kMaxRedirects = 10;
    // Far longer than any working server or proxy takes to answer, short
    // enough that a broadcast to one that never does retries soon.
    static constexpr int32_t kAnswerDeadlineMs = 30000;

    HTTPResponseClient();
    ~HTTPResponseClient() override;

    // The first line of the last complete header, and its code (999 when
    // not known).
    std::string statusLine() const;
    int32_t statusCode() const;
    bool isHeaderComplete() const;
    bool isHeaderGood() const;
    // Looks for a header line from `*index` on (from the first without an
    // index) whose name starts with `name`, ignoring case; its value has
    // the ":" and surrounding spaces taken off. On a match `*index` moves to
    // the line after it, so a caller can walk repeated headers. False, with
    // an empty value, when none is left.
    bool findHeader(const std::string& name, std::string& value, size_t* index = nullptr) const;
    // Forgets the current response.
    void reset();
    // On by default. Off, a 301 or 302 answer is a bad header like any other
    // refusal: an upload (the streaming servers' "SOURCE") must not be sent
    // on to wherever a server points, with the owner's credentials.
    void setFollowRedirects(bool follow) { m_followRedirects = follow; }
    bool followsRedirects() const { return m_followRedirects; }
    // Tests shorten kAnswerDeadlineMs; from the next connection made.
    void setAnswerDeadlineForTest(int32_t ms) { m_answerDeadlineMs.store(ms, std::memory_order_relaxed); }

protected:
    void onRequestStart(bool byOwner) override;
    void onOwnerClosed() override;
    void handleSocketEvent(const Handling& handling, int32_t type, void* event) override;

private:
    enum class Redirect { None, Followed, Failed };

    // Where the header's end is: the last four bytes, the length of the
    // current line and of the whole header.
    struct HeaderScan {
        uint32_t lastFour = 0;
        size_t lineLength = 0;
        size_t total = 0;
        bool ended = false;
        bool tooLarge = false;
        // Takes bytes up to the header's end or its limit; how many.
        size_t feed(const char* data, size_t size);
    };

    // `connection`: the socket's connection when the event came. Each
    // step is taken only while `handling` is current.
    void readHeaders(const Handling& handling, uint64_t connection);
    // The header's verdict; `redirect` tells whether a redirect was tried.
    bool parseHeaders(const Handling& handling, Redirect& redirect);
    // Sets the status code; true for a good status.
    bool parseStatusLine(const std::string& line);
    Redirect followRedirect(const Handling& handling, const std::string& location);
    // 2021; for a bad header the socket closes; 2022.
    void finishHeader(const Handling& handling, bool good, uint64_t connection);
    // Only while the handling is current.
    void dispatchClientEvent(const Handling& handling, int32_t type);

    mutable std::mutex m_lock; // the response below; never held during a dispatch
    std::string m_raw;         // the bytes of the header so far
    std::vector<std::string> m_lines;
    std::string m_statusLine;
    bool m_complete = false;
    bool m_ok = false;
    int32_t m_statusCode = 999;
    HeaderScan m_scan;
    // Along the current chain: counted by the socket's threads, cleared by
    // the owner's next request.
    std::atomic<int32_t> m_redirects{0};
    // Set by the owner between requests (see the rule above).
    bool m_followRedirects = true;
    std::atomic<int32_t> m_answerDeadlineMs{kAnswerDeadlineMs};
    // The socket state the hooks heard of last (2020).
    std::atomic<int32_t> m_toldState{SocketClosed};
};

} // namespace Hcy::UIA
