#include "libs/uia/Net/ProxySettings.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "libs/uia/Net/URL.h"

namespace Hcy::UIA {

namespace {

struct ProxyTable {
    std::mutex lock;
    std::array<ProxyEntry, 4> entries;
};

ProxyTable& table()
{
    static ProxyTable instance;
    return instance;
}

// The first of the variable in lower case, then in upper case, that holds
// something.
std::string environmentValue(const std::string& lowerName, bool upperAllowed)
{
    if (const char* value = std::getenv(lowerName.c_str()); value && *value) return value;
    if (!upperAllowed) return {};
    std::string upperName = lowerName;
    for (char& c : upperName) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (const char* value = std::getenv(upperName.c_str()); value && *value) return value;
    return {};
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%3A" and the like in user information; a "%" without two hex digits
// stays as it is.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "host:port", "[v6 address]:port" or "http://user:password@host:port/...".
ProxyServer parseProxyValue(std::string_view value)
{
    ProxyServer none;
    value = trimmed(value);
    // Like the settings text of other systems: a space ends the entry.
    if (const size_t space = value.find(' '); space != std::string_view::npos) value = value.substr(0, space);
    if (const size_t schemeEnd = value.find("://"); schemeEnd != std::string_view::npos) {
        // Only a plain HTTP proxy can be spoken to; a TLS or SOCKS proxy
        // reached as one would see our requests and answer nothing useful.
        if (lowerCase(value.substr(0, schemeEnd)) != "http") return none;
        value = value.substr(schemeEnd + 3);
    }
    if (const size_t slash = value.find('/'); slash != std::string_view::npos) value = value.substr(0, slash);
    ProxyServer result;
    if (const size_t at = value.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = value.substr(0, at);
        const size_t colon = userInfo.find(':');
        result.hasCredentials = true;
        result.user = percentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) result.password = percentDecoded(userInfo.substr(colon + 1));
        value = value.substr(at + 1);
    }
    std::string_view host;
    std::string_view portText;
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != ':') return none;
        host = value.substr(1, close - 1);
        portText = value.substr(close + 2);
    } else {
        const size_t colon = value.find(':');
        if (colon == std::string_view::npos) return none;
        host = value.substr(0, colon);
        portText = value.substr(colon + 1);
    }
    if (host.empty() || portText.empty() || portText.size() > 5) return none;
    int32_t port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return none;
        port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return none;
    result.host = std::string(host);
    result.port = port;
    return result;
}

// A no_proxy entry names a host and every host below it.
bool exemptFromProxy(const std::string& host)
{
    const std::string list = environmentValue("no_proxy", true);
    if (list.empty()) return false;
    std::string name = lowerCase(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.') name.pop_back();
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string_view entry = trimmed(std::string_view(list).substr(start, end - start));
        start = end + 1;
        if (entry == "*") return true;
        // Ports are ignored: "example.org:8080" exempts example.org. An
        // IPv6 address has colons of its own and comes bracketed with one.
        if (!entry.empty() && entry.front() == '[') {
            const size_t close = entry.find(']');
            entry = close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
        } else if (entry.find(':') == entry.rfind(':')) {
            entry = entry.substr(0, entry.find(':'));
        }
        if (entry.substr(0, 2) == "*.") entry.remove_prefix(2);
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        const std::string suffix = lowerCase(entry);
        if (name == suffix) return true;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[name.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

} // namespace

void setProxyMode(int32_t protocol, int32_t mode)
{
    if (!isValidProtocol(protocol)) return;
    ProxyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.entries[size_t(protocol)].mode = mode;
}

bool setManualProxy(int32_t protocol, const std::string& host, int32_t port)
{
    if (!isValidProtocol(protocol) || host.size() > kMaxProxyHostLength || port < 0 || port > 65535) return false;
    ProxyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    ProxyEntry& entry = t.entries[size_t(protocol)];
    entry.port = port;
    entry.mode = ProxyManual;
    entry.host = host;
    return true;
}

ProxyEntry proxyEntry(int32_t protocol)
{
    if (!isValidProtocol(protocol)) return {};
    ProxyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.entries[size_t(protocol)];
}

void resetProxySettings()
{
    ProxyTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.entries.fill(ProxyEntry{});
}

bool applyBroadcastProxySetting(int32_t mode, const GP::String& host, int32_t port)
{
    if (mode == ProxyManual) return setManualProxy(ProtocolHTTP, GP::toUtf8(host), port);
    setProxyMode(ProtocolHTTP, mode);
    return true;
}

ProxyServer querySystemProxy(int32_t protocol, const std::string& host)
{
    if (!isValidProtocol(protocol)) return {};
    const std::string variable = std::string(schemeNameOf(protocol)) + "_proxy";
    // A web server passes a request's "Proxy:" header to the programs it
    // starts as HTTP_PROXY: in such a process the upper-case name is the
    // client's to choose, never the system's.
    const bool upperAllowed = !(protocol == ProtocolHTTP && std::getenv("REQUEST_METHOD"));
    const std::string value = environmentValue(variable, upperAllowed);
    if (value.empty()) return {};
    ProxyServer server = parseProxyValue(value);
    if (server.empty() || exemptFromProxy(host)) return {};
    return server;
}

} // namespace Hcy::UIA
