#include "libs/uia/Net/NameServices.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "libs/uia/Net/SocketTypes.h"

namespace Hcy::UIA {

static_assert(sizeof(SocketAddress) == sizeof(sockaddr_storage));
static_assert(alignof(SocketAddress) >= alignof(sockaddr_storage));

namespace {

std::mutex g_lookupMutex;
HostLookupFunction g_lookup; // empty: the system's

sockaddr* raw(SocketAddress& address) { return reinterpret_cast<sockaddr*>(address.bytes); }
const sockaddr* raw(const SocketAddress& address) { return reinterpret_cast<const sockaddr*>(address.bytes); }

sa_family_t familyOf(const SocketAddress& address) { return raw(address)->sa_family; }

int32_t resultOfLookupError(int error)
{
    return (error == EAI_NONAME || error == EAI_NODATA) ? HostNotFound : HostLookupFailed;
}

// Copies the addresses of the list, in order, skipping entries too long for
// the record.
void collect(const addrinfo* list, std::vector<SocketAddress>& addresses)
{
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (!entry->ai_addr || entry->ai_addrlen > sizeof(SocketAddress)) continue;
        SocketAddress address;
        std::memcpy(address.bytes, entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
    }
}

int parseNumeric(const std::string& host, std::vector<SocketAddress>& addresses)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (error != 0) return error;
    collect(list, addresses);
    ::freeaddrinfo(list);
    return 0;
}

} // namespace

void setHostLookupFunction(HostLookupFunction lookup)
{
    std::lock_guard<std::mutex> hold(g_lookupMutex);
    g_lookup = std::move(lookup);
}

int systemHostLookup(const std::string& host, std::vector<SocketAddress>& addresses)
{
    addrinfo* list = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, nullptr, &list);
    if (error != 0) return error;
    collect(list, addresses);
    ::freeaddrinfo(list);
    return 0;
}

int32_t NameServices::lookupHost(bool numericOnly, const std::string& host, SocketAddress& address)
{
    std::vector<SocketAddress> addresses;
    int error;
    if (numericOnly) {
        error = parseNumeric(host, addresses);
    } else {
        HostLookupFunction lookup;
        {
            std::lock_guard<std::mutex> hold(g_lookupMutex);
            lookup = g_lookup;
        }
        error = lookup ? lookup(host, addresses) : systemHostLookup(host, addresses);
    }
    if (error != 0) return resultOfLookupError(error);

    const SocketAddress* chosen = nullptr;
    for (const SocketAddress& candidate : addresses) {
        if (familyOf(candidate) == AF_INET) {
            chosen = &candidate;
            break;
        }
        if (familyOf(candidate) == AF_INET6 && !chosen) chosen = &candidate;
    }
    if (!chosen) return HostNotFound;
    address = SocketAddress{};
    std::memcpy(address.bytes, chosen->bytes, size_t(addressLength(*chosen)));
    return HostResolved;
}

bool NameServices::parseNumericAddress(const std::string& host, SocketAddress& address)
{
    return lookupHost(true, host, address) == HostResolved;
}

int32_t NameServices::addressLength(const SocketAddress& address)
{
    switch (familyOf(address)) {
    case AF_INET: return int32_t(sizeof(sockaddr_in));
    case AF_INET6: return int32_t(sizeof(sockaddr_in6));
    default: return 0;
    }
}

void NameServices::familyForKind(int32_t kind, SocketAddress& address)
{
    if (!isValidSocketKind(kind)) return;
    raw(address)->sa_family = isIPv6SocketKind(kind) ? AF_INET6 : AF_INET;
}

void NameServices::setAddressPort(int32_t kind, SocketAddress& address, uint16_t port)
{
    if (!isValidSocketKind(kind)) return;
    // sin_port and sin6_port lie at the same offset.
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
    reinterpret_cast<sockaddr_in*>(address.bytes)->sin_port = htons(port);
}

uint16_t NameServices::addressPort(int32_t kind, const SocketAddress& address)
{
    if (!isValidSocketKind(kind)) return 0;
    return ntohs(reinterpret_cast<const sockaddr_in*>(address.bytes)->sin_port);
}

std::string NameServices::numericText(const SocketAddress& address)
{
    const int32_t length = addressLength(address);
    if (length == 0) return {};
    char text[1025];
    if (::getnameinfo(raw(address), socklen_t(length), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

bool NameServices::isIPv6(const SocketAddress& address) { return familyOf(address) == AF_INET6; }

} // namespace Hcy::UIA
