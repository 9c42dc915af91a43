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
    onOwnerRequest();
    URL origin;
    // The credentials are for the server the owner named, whatever the
    // redirects that follow.
    if (parseURL(url, ProtocolHTTP, origin)) m_credentialOrigin = origin;
    return startRequest(method, url);
}

bool HTTPRequestClient::startRequest(int32_t method, const std::string& url)
{
    if (!setURL(url)) return false;
    m_method = method;
    m_tunnelMode = TunnelNone;
    buildRequest(method);
    return connect();
}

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
    bool result = ProtocolClient::onEvent(node, target, type, event);
    if (type == EventSocketWritable && isOwnSocket(target) && sendPending()) result = true;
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
