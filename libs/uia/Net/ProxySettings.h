#pragma once
// Which proxy, if any, a URL's connection goes through.
//
// One process-wide table holds an entry for each protocol (http, ftp, https,
// ftps): its mode and, for a manual proxy, host and port. Every entry starts
// as "use the system proxy". The application fills the table from its
// preferences (applyBroadcastProxySetting); the clients read it when a
// request starts (ProtocolClient::setURL). A small lock makes each read and
// write whole; the application still applies settings while no request is
// being started, so a request sees either the old or the new settings.
//
// The system proxy of a protocol comes from the environment, as other Linux
// programs take it: "<scheme>_proxy", then "<SCHEME>_PROXY" (http_proxy,
// https_proxy, ftp_proxy; HTTP_PROXY is ignored in a process started for a
// web server's request, REQUEST_METHOD set, where a client could set it),
// holding "host:port" or an http URL "http://[user[:password]@]host:port/".
// A value without a port, with another scheme or with a bad port counts as
// no proxy. no_proxy (or NO_PROXY) lists host suffixes, separated by commas,
// that are reached directly ("*" for all; ports in the list are ignored). A
// missing proxy means a direct connection.
//
// Credentials in a proxy URL are for that proxy only (Proxy-Authorization);
// they never reach a log or an error text.

#include <cstdint>
#include <string>

#include "libs/gp/String.h"

namespace Hcy::UIA {

enum ProxyMode : int32_t {
    ProxyDirect = 0,
    ProxySystem = 1, // the initial mode of every entry
    ProxyManual = 2, // with an empty host: the system proxy
};

// An entry of the table (a copy).
struct ProxyEntry {
    int32_t mode = ProxySystem;
    std::string host;
    int32_t port = 0;
};

// The longest manual proxy host the table takes.
constexpr size_t kMaxProxyHostLength = 1022;

// Stores the mode of one protocol's entry; a protocol outside 0 to 3 is
// ignored.
void setProxyMode(int32_t protocol, int32_t mode);
// Mode 2 with the host and port. False, with the entry unchanged, for a
// protocol outside 0 to 3, a host longer than kMaxProxyHostLength or a port
// outside 0 to 65535 (it would be cut to another port).
bool setManualProxy(int32_t protocol, const std::string& host, int32_t port);
ProxyEntry proxyEntry(int32_t protocol);
// Every entry back to mode 1, no host, port 0.
void resetProxySettings();

// The broadcast preferences fill the http entry only: a manual proxy (mode
// 2) with its host (UTF-8) and port, any other mode as it is. False when
// the manual proxy is refused.
bool applyBroadcastProxySetting(int32_t mode, const GP::String& host, int32_t port);

// A proxy server to connect to. No host: none.
struct ProxyServer {
    std::string host;
    int32_t port = 0;
    bool hasCredentials = false;
    std::string user;     // percent-decoded
    std::string password; // percent-decoded; never logged

    bool empty() const { return host.empty(); }
};

// The system's proxy for a connection of the protocol to `host` (which
// no_proxy may exempt); an empty result means a direct connection.
ProxyServer querySystemProxy(int32_t protocol, const std::string& host);

} // namespace Hcy::UIA
