#pragma once
// An HTTP/1.0 request: a method and a URL become the request text, which is
// written as the socket takes it (on EventSocketWritable, from the socket's
// worker). Basic credentials, extra header lines of the owner and the
// cookies of the process's jar (CookieJar.h) go with it, and an https URL
// reached through a proxy is tunnelled with "CONNECT": the proxy sees only
// the target's host and port, the request itself travels inside TLS.
//
// Credentials belong to the scheme, host and port the owner's request
// named: a redirect elsewhere goes without them (HTTPResponseClient).
// Neither the request text nor the credentials are ever logged.
//
// The reading side (status, headers, redirects, storing cookies) is
// HTTPResponseClient, which derives from this class.
//
// Requests and the socket's threads: the owner may close a request, or
// start the next, while a socket thread is still handling an event of the
// last one (reading its answer, or in an owner's hook of it). Each request
// carries a number, and each handling of a socket event the number of the
// request it began under. request and close give the request a new number
// and wait for every handling on another thread to end; a handling whose
// number is no longer the request's reports nothing more and changes
// nothing of the client. So once request or close has returned, nothing of
// an earlier request reaches the hooks (HTTPResponseClient drops, besides,
// the events of a connection that has gone meanwhile, and tells the change
// to closed before returning), and the new one's URL, text and answer are
// its own. An owner that hands the events on to a thread of its own closes,
// takes what was handed on, then starts the next request.
//
// While request and close set things up (before the connection is started,
// which may wait for the name resolver) no handling begins on another
// thread. A hook must therefore never wait for a thread that may be
// starting or closing a request of the same client.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/uia/Net/ProtocolClient.h"

namespace Hcy::UIA {

enum HTTPMethod : int32_t {
    HTTPGet = 0,
    HTTPPost = 1,
    HTTPSource = 2, // the streaming servers' upload; any other value sends GET
};

enum HTTPTunnelMode : int32_t {
    TunnelNone = 0,
    TunnelRequested = 1, // "CONNECT" sent to the proxy
    TunnelEstablished = 2,
};

class HTTPRequestClient : public ProtocolClient {
public:
    HTTPRequestClient();
    ~HTTPRequestClient() override;

    // Ends the last request (see above), points the client at the URL,
    // builds the request and starts the connection; the text goes out as
    // the socket becomes writable. False for a URL that does not parse
    // (nothing changes then) and a connection that cannot start.
    bool request(int32_t method, const std::string& url);
    // Ends the request (see above) and closes its connection. The response
    // read so far stays readable.
    void close();
    // Flag 1 sends "Authorization: Basic" with user and password (to the
    // next request's scheme, host and port only).
    void setCredentials(int32_t flag, const std::string& user, const std::string& password);
    // An empty agent leaves the "User-Agent:" line out.
    void setUserAgent(const std::string& agent);
    // Extra lines of the owner, each without its line end.
    void clearHeaderLines();
    void addHeaderLine(const std::string& line);
    // The proxy accepted "CONNECT": TLS starts over the tunnel, checked
    // against the URL's host, and the real request follows inside it.
    bool continueThroughTunnel();
    // Hands one "Set-Cookie" or "Set-Cookie2" value to the jar, as the
    // answer to this client's URL.
    void storeCookies(const std::string& headerValue);

    int32_t method() const { return m_method; }
    int32_t tunnelMode() const { return m_tunnelMode.load(std::memory_order_relaxed); }
    const std::string& userAgent() const { return m_userAgent; }
    bool hasCredentials() const { return m_authorisation == 1; }

    // Writes pending request text on EventSocketWritable, then hands the
    // socket's events to handleSocketEvent.
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override;

protected:
    // The handling of one event of the client's socket, on whichever thread
    // dispatched it, tied to the request under way when it began. Made on
    // the stack. One raised from inside another handling of its thread
    // never waits and belongs to that one's request.
    class Handling {
    public:
        explicit Handling(HTTPRequestClient& client);
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;
        // False once the owner has closed the request or started another:
        // what this handling still has to say is of no one's interest.
        bool isCurrent() const;

    private:
        friend class HTTPRequestClient;
        HTTPRequestClient& m_client;
        uint64_t m_request;
        std::thread::id m_thread;
        Handling* m_next = nullptr;
    };

    // A request of the client itself (a redirect's), from inside the
    // handling of the answer that asked for it; it carries on the owner's
    // request, whose number it keeps. False, with nothing started, when that
    // request has ended meanwhile. The credentials stay with the origin of
    // the owner's last request.
    bool startRequest(int32_t method, const std::string& url, const Handling& within);
    // Runs at the start of each request while the client is the starter's
    // alone: `byOwner` for the owner's, false for a redirect's.
    virtual void onRequestStart(bool /*byOwner*/) {}
    // Runs when the owner's start or close has closed the last connection,
    // on its thread, while the client is the caller's alone.
    virtual void onOwnerClosed() {}
    // Runs for each event of the client's socket, inside its handling,
    // after the request's own part (sending the text); the request alone
    // reads no answer.
    virtual void handleSocketEvent(const Handling& /*handling*/, int32_t /*type*/, void* /*event*/) {}

private:
    // A request or close of the owner (`within` null) gives the request a
    // new number; one of the client's own checks that its handling is still
    // current (false when not). Either waits until no other start or close
    // is under way and no handling runs on another thread, and keeps new
    // handlings of other threads waiting until endExclusive.
    bool beginExclusive(const Handling* within);
    void endExclusive();
    bool start(int32_t method, const std::string& url, const Handling* within, const URL* ownerOrigin);

    void buildRequest(int32_t method);
    // Offers the pending text to the socket; false when there was none.
    bool sendPending();
    bool credentialsApply() const;

    int32_t m_method = HTTPGet;
    // Re-entered when a send completes a TLS handshake, which raises
    // EventSocketWritable inside the send.
    std::recursive_mutex m_sendLock;
    std::string m_sendBuffer; // guarded by m_sendLock; never logged
    bool m_sending = false;   // guarded by m_sendLock
    std::vector<std::string> m_headerLines;
    int32_t m_authorisation = 0;
    std::string m_user;
    std::string m_password; // only in memory, only for the header
    std::string m_userAgent = "Halcyra HTTP Client";
    // Read by the socket's threads as they parse an answer.
    std::atomic<int32_t> m_tunnelMode{TunnelNone};
    // Scheme, host and port of the owner's last request: the only origin
    // the credentials go to.
    URL m_credentialOrigin;

    // The requests and the handlings under way (see above).
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    std::atomic<uint64_t> m_request{0};  // written under m_gateLock
    Handling* m_handlings = nullptr;     // m_gateLock
    int32_t m_exclusiveDepth = 0;        // m_gateLock
    std::thread::id m_exclusiveThread;   // m_gateLock
};

} // namespace Hcy::UIA
