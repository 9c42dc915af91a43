#pragma once
// Socket addresses and host-name lookup.
//
// A SocketAddress is the system's socket-address record (the room of
// sockaddr_storage) kept opaque here, so that users of sockets read no
// system header. An IPv4 address fills 16 bytes of it, an IPv6 address 28.
//
// Name lookups go through the system's resolver (getaddrinfo), or through
// the function given to setHostLookupFunction: tests run without DNS and
// give names the addresses they need. Numeric addresses never go through a
// lookup: they are parsed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Hcy::UIA {

struct SocketAddress {
    alignas(8) unsigned char bytes[128] = {};
};

// Results of a lookup, also carried by the resolver's event.
enum HostLookupResult : int32_t {
    HostResolved = 0,
    HostNotFound = 1,   // no such name, or no IPv4 or IPv6 address for it
    HostLookupFailed = 3,
};

// A host name's addresses in the resolver's order; 0, or a getaddrinfo
// error code (EAI_NONAME and EAI_NODATA mean "no such host").
using HostLookupFunction = std::function<int(const std::string& host, std::vector<SocketAddress>& addresses)>;

// Replaces the system's lookup of names for the whole process; an empty
// function restores it. Lookups already running keep the function they
// started with.
void setHostLookupFunction(HostLookupFunction lookup);
// The system's lookup (getaddrinfo without hints).
int systemHostLookup(const std::string& host, std::vector<SocketAddress>& addresses);

// The socket-address helpers; kinds are SocketKind values.
class NameServices {
public:
    // With numericOnly, parses a numeric address (no lookup, no network);
    // otherwise looks the name up. Of the addresses found, the first IPv4
    // one is taken, else the first IPv6 one. Returns a HostLookupResult.
    static int32_t lookupHost(bool numericOnly, const std::string& host, SocketAddress& address);
    // lookupHost with numericOnly; true when resolved.
    static bool parseNumericAddress(const std::string& host, SocketAddress& address);
    // 16 for IPv4, 28 for IPv6, 0 for any other family.
    static int32_t addressLength(const SocketAddress& address);
    // IPv4 for kinds 2 and 3, IPv6 for kinds 4 and 5; other kinds leave it.
    static void familyForKind(int32_t kind, SocketAddress& address);
    // Kinds 2 to 5: the port in network byte order; others do nothing.
    static void setAddressPort(int32_t kind, SocketAddress& address, uint16_t port);
    // Kinds 2 to 5: the port in host byte order; others 0.
    static uint16_t addressPort(int32_t kind, const SocketAddress& address);
    // The address as numeric text ("127.0.0.1", "::1"); empty when the
    // system cannot write it.
    static std::string numericText(const SocketAddress& address);
    // True for an IPv6 address, false for IPv4 or anything else.
    static bool isIPv6(const SocketAddress& address);

protected:
    std::string m_hostName; // the name being resolved
};

} // namespace Hcy::UIA
