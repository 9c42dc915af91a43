#include "libs/uia/Net/HTTPRequestClient.h"

#include <algorithm>
#include <climits>

#include <strings.h>

#include "libs/gp/Base64.h"
#include "libs/uia/Net/CookieJar.h"

namespace Hcy::UIA {

HTTPRequestClient::HTTPRequestClient() : ProtocolClient(ProtocolHTTP) {}

HTTPRequestClient::~HTTPRequestClient() { destroySocket(); }

bool HTTPRequestClient::request(int32_t method, const std::string& url)
{
    // The credentials are for the server the owner named, whatever the
    // redirects that follow.
    URL origin;
    if (!parseURL(url, ProtocolHTTP, origin)) return false;
    return start(method, url, nullptr, &origin);
}

bool HTTPRequestClient::startRequest(int32_t method, const std::string& url, const Handling& within)
{
    return start(method, url, &within, nullptr);
}

bool HTTPRequestClient::start(int32_t method, const std::string& url, const Handling* within, const URL* ownerOrigin)
{
    if (!beginExclusive(within)) return false;
    // The last connection ends before anything of the new request is set:
    // a handling that begins after this finds no byte of its answer.
    ProtocolClient::close();
    if (!within) onOwnerClosed();
    bool parsed = setURL(url);
    if (parsed) {
        if (ownerOrigin) m_credentialOrigin = *ownerOrigin;
        m_method = method;
        m_tunnelMode = TunnelNone;
        buildRequest(method);
        onRequestStart(within == nullptr);
    }
    endExclusive();
    // Outside: the connection's start waits for the name resolver, whose
    // thread may itself be waiting to begin a handling.
    return parsed && connect();
}

void HTTPRequestClient::close()
{
    beginExclusive(nullptr);
    ProtocolClient::close();
    onOwnerClosed();
    endExclusive();
}

bool HTTPRequestClient::beginExclusive(const Handling* within)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_gateLock);
    if (m_exclusiveDepth > 0 && m_exclusiveThread == self) {
        // A hook of this very start or close starts or closes again.
        if (within && !within->isCurrent()) return false;
        if (!within) m_request.store(m_request.load() + 1);
        ++m_exclusiveDepth;
        return true;
    }
    m_gateChanged.wait(hold, [&] { return m_exclusiveDepth == 0 || (within && !within->isCurrent()); });
    if (within && !within->isCurrent()) return false;
    if (!within) m_request.store(m_request.load() + 1);
    m_exclusiveDepth = 1;
    m_exclusiveThread = self;
    // Handlings of this thread are the caller's own, further up its stack:
    // they find themselves ended once this returns.
    m_gateChanged.wait(hold, [&] {
        for (const Handling* h = m_handlings; h; h = h->m_next)
            if (h->m_thread != self) return false;
        return true;
    });
    return true;
}

void HTTPRequestClient::endExclusive()
{
    std::lock_guard<std::mutex> hold(m_gateLock);
    if (--m_exclusiveDepth == 0) m_gateChanged.notify_all();
}

HTTPRequestClient::Handling::Handling(HTTPRequestClient& client)
    : m_client(client), m_thread(std::this_thread::get_id())
{
    std::unique_lock<std::mutex> hold(client.m_gateLock);
    const Handling* outer = client.m_handlings;
    while (outer && outer->m_thread != m_thread) outer = outer->m_next;
    const auto starting = [&] { return client.m_exclusiveDepth > 0 && client.m_exclusiveThread == m_thread; };
    if (outer && !starting()) {
        // Raised from inside another handling of this thread: part of what
        // that one does, and of its request.
        m_request = outer->m_request;
    } else {
        client.m_gateChanged.wait(hold, [&] { return client.m_exclusiveDepth == 0 || starting(); });
        m_request = client.m_request.load();
    }
    m_next = client.m_handlings;
    client.m_handlings = this;
}

HTTPRequestClient::Handling::~Handling()
{
    std::lock_guard<std::mutex> hold(m_client.m_gateLock);
    for (Handling** link = &m_client.m_handlings; *link; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
    m_client.m_gateChanged.notify_all();
}

bool HTTPRequestClient::Handling::isCurrent() const { return m_request == m_client.m_request.load(); }

void HTTPRequestClient::setCredentials(int32_t flag, const std::string& user, const std::string& password)
{
    m_authorisation = flag;
    m_user = user;
    m_password = password;
}

void HTTPRequestClient::setUserAgent(const std::string& agent) { m_userAgent = agent; }

void HTTPRequestClient::clearHeaderLines() { m_headerLines.clear(); }

void HTTPRequestClient::addHeaderLine(const std::string& line) { m_headerLines.push_back(line); }

bool HTTPRequestClient::credentialsApply() const
{
    const URL& target = url();
    return m_authorisation == 1 && target.protocol == m_credentialOrigin.protocol &&
           target.port == m_credentialOrigin.port &&
           ::strcasecmp(target.host.c_str(), m_credentialOrigin.host.c_str()) == 0;
}

void HTTPRequestClient::buildRequest(int32_t method)
{
    const URL& target = url();
    if (m_tunnelMode == TunnelNone && isViaProxy() && isSecureProtocol(target.protocol))
        m_tunnelMode = TunnelRequested;
    const std::string hostPort = hostAndPort(target);
    std::string text;
    if (m_tunnelMode == TunnelRequested) text = "CONNECT ";
    else if (method == HTTPPost) text = "POST ";
    else if (method == HTTPSource) text = "SOURCE ";
    else text = "GET ";
    if (m_tunnelMode == TunnelRequested) {
        text += hostPort;
    } else if (isViaProxy() && m_tunnelMode == TunnelNone) {
        text += "http://" + hostPort;
        if (target.path.size() > 1) text += target.path;
    } else {
        text += target.path;
    }
    text += " HTTP/1.0\r\n";
    if (!m_userAgent.empty()) text += "User-Agent: " + m_userAgent + "\r\n";
    if (m_tunnelMode == TunnelRequested) {
        // The proxy learns where to connect and, when its address came with
        // them, its own credentials; nothing of the request itself.
        text += proxyAuthorizationLine();
        text += "\r\n";
    } else {
        if (credentialsApply()) text += "Authorization: Basic " + GP::toBase64(m_user + ":" + m_password) + "\r\n";
        // Inside a tunnel the proxy's credentials would reach the server.
        if (m_tunnelMode == TunnelNone) text += proxyAuthorizationLine();
        text += "Host: " + hostPort + "\r\n";
        text += "Accept: */*\r\n";
        text += "Connection: Close\r\n";
        // No body is decoded: a compressed one would reach the owner as it
        // came.
        text += "Accept-Encoding: identity\r\n";
        text += CookieJar::cookieLines(target);
        for (const std::string& line : m_headerLines) text += line + "\r\n";
        text += "\r\n";
    }
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    m_sendBuffer = std::move(text);
}

bool HTTPRequestClient::sendPending()
{
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    if (m_sendBuffer.empty()) return false;
    // Raised by our own send below (a handshake it completed): that send
    // goes on with the text once the event is through.
    if (m_sending) return true;
    const int32_t size = int32_t(std::min<size_t>(m_sendBuffer.size(), size_t(INT32_MAX)));
    m_sending = true;
    const int32_t accepted = send(m_sendBuffer.data(), size);
    m_sending = false;
    // What the socket did not take waits for its next EventSocketWritable.
    if (accepted > 0) m_sendBuffer.erase(0, size_t(accepted));
    return true;
}

bool HTTPRequestClient::onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event)
{
    if (!isOwnSocket(target)) return ProtocolClient::onEvent(node, target, type, event);
    const Handling handling(*this);
    bool result = ProtocolClient::onEvent(node, target, type, event);
    if (type == EventSocketWritable && handling.isCurrent() && sendPending()) result = true;
    handleSocketEvent(handling, type, event);
    return result;
}

bool HTTPRequestClient::continueThroughTunnel()
{
    m_tunnelMode = TunnelEstablished;
    buildRequest(m_method);
    Socket* s = socket();
    if (!s) return false;
    // The certificate must name the server, not the proxy the socket
    // connected to.
    s->impl().setPeerName(url().host);
    s->setSecure(true);
    // Over TLS this first attempt normally starts the handshake and sends
    // nothing; its completion raises EventSocketWritable for the rest.
    return sendPending();
}

void HTTPRequestClient::storeCookies(const std::string& headerValue) { CookieJar::storeCookies(headerValue, url()); }

} // namespace Hcy::UIA
