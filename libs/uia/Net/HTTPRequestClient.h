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

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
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

    // Points the client at the URL, builds the request and starts the
    // connection; the text goes out as the socket becomes writable. False
    // for a URL that does not parse and a connection that cannot start.
    bool request(int32_t method, const std::string& url);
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

    // Writes pending request text on EventSocketWritable.
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override;

protected:
    // A request of the client itself (a redirect's): the credentials stay
    // with the origin of the owner's last request.
    bool startRequest(int32_t method, const std::string& url);
    // Runs at the start of each of the owner's requests.
    virtual void onOwnerRequest() {}

private:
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
    // Read by the socket's thread as it parses an answer, which may still be
    // the last connection's while the owner starts the next request.
    std::atomic<int32_t> m_tunnelMode{TunnelNone};
    // Scheme, host and port of the owner's last request: the only origin
    // the credentials go to.
    URL m_credentialOrigin;
};

} // namespace Hcy::UIA
