#include "libs/uia/Net/ProtocolClient.h"

#include "libs/gp/Base64.h"
#include "libs/gp/DebugOutput.h"

namespace Hcy::UIA {

namespace {

constexpr const char* kChannel = "UIA::ProtocolClient";

} // namespace

ProtocolClient::ProtocolClient(int32_t defaultProtocol)
    : m_socket(std::make_unique<Socket>()), m_socketTarget(&m_socket->impl()), m_defaultProtocol(defaultProtocol)
{
    m_socket->addHook(this);
}

ProtocolClient::~ProtocolClient() { destroySocket(); }

void ProtocolClient::destroySocket()
{
    if (!m_socket) return;
    // The pointer stays set while the socket comes apart: its workers may be
    // finishing a dispatch into this client's hooks, which use it.
    delete m_socket.get();
    (void)m_socket.release();
}

bool ProtocolClient::setURL(const std::string& text)
{
    URL parsed;
    if (!parseURL(text, m_defaultProtocol, parsed)) return false;
    m_url = std::move(parsed);
    m_viaProxy = false;
    m_hasProxyCredentials = false;
    m_proxyUser.clear();
    m_proxyPassword.clear();
    const ProxyEntry entry = proxyEntry(m_url.protocol);
    if (entry.mode == ProxyManual && !entry.host.empty()) {
        m_connectionHost = entry.host;
        m_connectionPort = entry.port;
        m_viaProxy = true;
        return true;
    }
    if (entry.mode == ProxySystem || entry.mode == ProxyManual) {
        ProxyServer server = querySystemProxy(m_url.protocol, m_url.host);
        if (!server.empty()) {
            m_connectionHost = std::move(server.host);
            m_connectionPort = server.port;
            m_viaProxy = true;
            m_hasProxyCredentials = server.hasCredentials;
            m_proxyUser = std::move(server.user);
            m_proxyPassword = std::move(server.password);
            return true;
        }
    }
    m_connectionHost = m_url.host;
    m_connectionPort = m_url.port;
    return true;
}

bool ProtocolClient::connect()
{
    if (!m_socket) return false;
    // The state goes back to 0 first, so a new attempt always starts with
    // the change from 0 to 1.
    m_socket->close();
    const bool secure = !m_viaProxy && isSecureProtocol(m_url.protocol);
    m_socket->setSecure(secure);
    if (!m_socket->create(SocketKindTcp4)) {
        GP::writeDebugOutputNarrow(kChannel, "socket could not be created");
        return false;
    }
    if (GP::isDebugChannelEnabled(kChannel))
        GP::writeDebugOutputNarrow(kChannel, std::string("connecting to ") + m_connectionHost + ":" +
                                                 std::to_string(m_connectionPort) +
                                                 (m_viaProxy ? " (proxy)" : secure ? " (TLS)" : ""));
    if (m_connectionPort <= 0 || m_connectionPort > 65535 ||
        !m_socket->connect(m_connectionHost, uint16_t(m_connectionPort))) {
        m_socket->close();
        return false;
    }
    return true;
}

int32_t ProtocolClient::send(const void* data, int32_t size) { return m_socket ? m_socket->send(data, size) : 0; }

int32_t ProtocolClient::receive(void* buffer, int32_t size)
{
    return m_socket ? m_socket->receive(buffer, size) : 0;
}

void ProtocolClient::close()
{
    if (m_socket) m_socket->close();
}

std::string ProtocolClient::proxyAuthorizationLine() const
{
    if (!m_viaProxy || !m_hasProxyCredentials) return {};
    return "Proxy-Authorization: Basic " + GP::toBase64(m_proxyUser + ":" + m_proxyPassword) + "\r\n";
}

} // namespace Hcy::UIA
