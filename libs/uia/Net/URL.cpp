#include "libs/uia/Net/URL.h"

#include <strings.h>

namespace Hcy::UIA {

namespace {

constexpr const char* kSchemes[] = {"http", "ftp", "https", "ftps"};
constexpr int32_t kDefaultPorts[] = {80, 21, 443, 21};

// The value of the leading decimal digits, held at 65536 once it passes
// 65535: a port of more digits is as wrong as one just above the limit.
// -1 when the text does not start with a digit.
int32_t leadingPort(const std::string& text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > 65535) return 65536;
    }
    return value;
}

} // namespace

int32_t defaultPortOf(int32_t protocol) { return isValidProtocol(protocol) ? kDefaultPorts[protocol] : 0; }

const char* schemeNameOf(int32_t protocol) { return isValidProtocol(protocol) ? kSchemes[protocol] : ""; }

bool parseURL(const std::string& url, int32_t defaultProtocol, URL& out)
{
    if (url.empty()) return false;
    URL result;
    std::string rest;
    if (const size_t schemeEnd = url.find("://"); schemeEnd != std::string::npos) {
        const std::string scheme = url.substr(0, schemeEnd);
        for (int32_t p = ProtocolHTTP; p <= ProtocolFTPS; ++p)
            if (::strcasecmp(scheme.c_str(), kSchemes[p]) == 0) {
                result.protocol = p;
                break;
            }
        if (result.protocol == ProtocolNone) return false;
        rest = url.substr(schemeEnd + 3);
    } else {
        if (!isValidProtocol(defaultProtocol)) return false;
        result.protocol = defaultProtocol;
        rest = url;
    }
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        result.host = rest.substr(0, colon);
        std::string portText;
        if (slash != std::string::npos) {
            result.path = rest.substr(slash);
            portText = rest.substr(colon + 1, slash - colon - 1);
        } else {
            result.path = "/";
            portText = rest.substr(colon + 1);
        }
        // "h:80:90" names two ports; taking either would be a guess.
        if (portText.find(':') != std::string::npos) return false;
        const int32_t port = leadingPort(portText);
        if (port <= 0 || port > 65535) return false;
        result.port = port;
    } else {
        result.port = kDefaultPorts[result.protocol];
        if (slash != std::string::npos) {
            result.host = rest.substr(0, slash);
            result.path = rest.substr(slash);
        } else {
            result.host = rest;
            result.path = "/";
        }
    }
    // Nothing to connect to: "http://", "http:///x" or ":80".
    if (result.host.empty()) return false;
    out = std::move(result);
    return true;
}

std::string hostAndPort(const URL& url) { return url.host + ":" + std::to_string(url.port); }

} // namespace Hcy::UIA
