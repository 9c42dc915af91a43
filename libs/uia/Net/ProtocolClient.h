#pragma once
// The base of the URL clients: one socket, the URL it is pointed at, and
// whether the connection goes to the URL's host or to a proxy
// (ProxySettings.h).
//
// setURL parses a URL and chooses the target; connect opens a fresh
// connection to it on the client's socket, with TLS when an https or ftps
// URL is reached directly (through a proxy TLS starts later, inside the
// proxy's tunnel). Whether the connection stands arrives as socket events:
// the client is a hook of its own socket and sees every one of them first.
//
// Threads: setURL and connect run on the thread that starts a request (the
// owner's, or the socket's worker when a redirect is followed); events come
// on the socket's threads (SocketTypes.h). A class deriving from a client
// whose hooks use its own members calls destroySocket first in its
// destructor, so no event reaches a half-destroyed object.

#include <cstdint>
#include <memory>
#include <string>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/ProxySettings.h"
#include "libs/uia/Net/Socket.h"
#include "libs/uia/Net/URL.h"

namespace Hcy::UIA {

class ProtocolClient : public EventHook {
public:
    // `defaultProtocol` serves URLs without a scheme.
    explicit ProtocolClient(int32_t defaultProtocol);
    ~ProtocolClient() override;

    // False, with URL and target unchanged, for a URL parseURL refuses.
    bool setURL(const std::string& url);
    // A fresh connection on the socket (an open one is closed first). False
    // when the socket cannot be made or the connection cannot be started;
    // the socket is closed then.
    bool connect();
    int32_t send(const void* data, int32_t size);
    int32_t receive(void* buffer, int32_t size);
    void close();

    const URL& url() const { return m_url; }
    bool isViaProxy() const { return m_viaProxy; }
    const std::string& connectionHost() const { return m_connectionHost; }
    int32_t connectionPort() const { return m_connectionPort; }
    // Null once destroySocket has run.
    Socket* socket() { return m_socket.get(); }

protected:
    // Stops the socket's workers and destroys it; later calls do nothing.
    void destroySocket();
    // The socket's current connection, and a close of that one only (never
    // of a connection the owner's thread has started meanwhile).
    uint64_t connectionId() { return m_socket ? m_socket->impl().connectionId() : 0; }
    void closeConnection(uint64_t connection)
    {
        if (m_socket) m_socket->impl().closeConnection(connection);
    }
    // A time limit for that connection of the socket, and its end
    // (SocketImpl::setDeadline).
    void setConnectionDeadline(uint64_t connection, int64_t afterMs)
    {
        if (m_socket) m_socket->impl().setDeadline(connection, afterMs);
    }
    void clearConnectionDeadline(uint64_t connection)
    {
        if (m_socket) m_socket->impl().clearDeadline(connection);
    }
    // Whether an event comes from this client's socket.
    bool isOwnSocket(const HookableEventTarget* target) const { return target == m_socketTarget; }
    // "Proxy-Authorization: Basic ...\r\n" for a proxy chosen with
    // credentials, else empty. For the proxy's eyes only.
    std::string proxyAuthorizationLine() const;

private:
    std::unique_ptr<Socket> m_socket;
    const HookableEventTarget* m_socketTarget;
    int32_t m_defaultProtocol;
    URL m_url;
    int32_t m_connectionPort = 0;
    std::string m_connectionHost;
    bool m_viaProxy = false;
    bool m_hasProxyCredentials = false;
    std::string m_proxyUser;
    std::string m_proxyPassword;
};

} // namespace Hcy::UIA
