#pragma once
// URLs as the network clients understand them: a protocol, a host, a port
// and a path, nothing more. User information, queries and fragments get no
// treatment of their own: they stay in the host or path text.

#include <cstdint>
#include <string>

namespace Hcy::UIA {

enum Protocol : int32_t {
    ProtocolHTTP = 0,  // "http", port 80
    ProtocolFTP = 1,   // "ftp", port 21
    ProtocolHTTPS = 2, // "https", port 443, TLS
    ProtocolFTPS = 3,  // "ftps", port 21 (not 990), TLS
    ProtocolNone = 4,  // no URL parsed yet
};

inline bool isValidProtocol(int32_t protocol) { return protocol >= ProtocolHTTP && protocol <= ProtocolFTPS; }
inline bool isSecureProtocol(int32_t protocol) { return protocol == ProtocolHTTPS || protocol == ProtocolFTPS; }
// 0 for ProtocolNone and unknown values.
int32_t defaultPortOf(int32_t protocol);
// The scheme name in lower case; empty for ProtocolNone and unknown values.
const char* schemeNameOf(int32_t protocol);

struct URL {
    std::string host;
    std::string path; // starts with "/"
    int32_t port = 0;
    int32_t protocol = ProtocolNone;
};

// Splits "scheme://host:port/path", where the scheme (one of the four,
// matched ignoring case), the port and the path may be left out: the
// default protocol and the protocol's port stand in, and the path is "/".
// A ":" after the first "/" belongs to the path. The port is the value of
// the digits after the ":". False, with `out` unchanged, for an empty URL,
// an unknown scheme, an empty host, a port of 0 or text that is not a
// number, a second port ("h:80:90"), and a port above 65535 (it would be
// cut to another port); also for a default protocol outside 0 to 3.
bool parseURL(const std::string& url, int32_t defaultProtocol, URL& out);

// "host:port" with the port in decimal, also the default one.
std::string hostAndPort(const URL& url);

} // namespace Hcy::UIA
