/*
 * Keeps the process's cookies in one map and turns header text into entries and entries back into
 * header text. storeCookies splits a value at commas into cookies, parseCookie splits each at
 * semicolons into attributes and refuses foreign domains, and the survivors are merged into the
 * map under their key. cookieLines walks the whole map, erases what has expired and gathers what
 * matches the URL into one line per version. Parsing is done before the lock is taken, and the map
 * is touched only while it is held.
 */
#include "libs/uia/Net/CookieJar.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include <boost/tokenizer.hpp>
#include <strings.h>

#include "libs/gp/DateTime.h"
#include "libs/gp/DebugOutput.h"
#include "libs/uia/Net/NameServices.h"

namespace Hcy::UIA {

namespace {

constexpr const char* kChannel = "UIA::HTTPClient";

// name, domain (lower case, no leading dot), path
using CookieKey = std::tuple<std::string, std::string, std::string>;

struct Jar {
    // Not recursive: code that holds it must not call another jar function that takes it.
    std::mutex lock;
    std::map<CookieKey, Cookie> cookies;
};

// Built on first use, so a call made during another file's static initialisation still finds a
// constructed jar; the language runs that construction once even when threads race for it.
Jar& jar()
{
    static Jar instance;
    return instance;
}

using Tokens = boost::tokenizer<boost::escaped_list_separator<char>>;

// Splits at `separator`; commas or semicolons inside double quotes do not
// split, and the quotes go. The escape character is NUL, which the callers
// have refused, so nothing is ever unescaped.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    const Tokens tokens(text, boost::escaped_list_separator<char>('\0', separator, '"'));
    for (const std::string& part : tokens) parts.push_back(part);
    return parts;
}

std::string trimSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// Changes A to Z only, whatever the locale, so equal domains give equal keys.
std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The leading decimal digits after an optional sign; 0 for text that is
// not a number; held at the type's limits instead of wrapping.
int64_t leadingNumber(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a next digit 7 still fits and gives the maximum, while an 8 stops here.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            value = std::numeric_limits<int64_t>::max();
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Lets a huge Max-Age mean a far end instead of an overflow: created 100 plus the largest int64_t
// stays at the largest int64_t.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

// ".Example.com" becomes "example.com"; text of dots alone becomes empty, which parseCookie takes
// as no domain.
std::string normalDomain(std::string_view domain)
{
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    return lowerCase(domain);
}

bool isAddress(const std::string& host)
{
    SocketAddress address;
    return NameServices::parseNumericAddress(host, address);
}

// RFC 6265 5.1.3: the host is the domain, or a name below it (never an
// address).
bool domainMatches(const std::string& host, const std::string& domain)
{
    // The comparison is byte by byte, so callers pass the host in lower case and the domain
    // through normalDomain. Equality comes first, which lets an address match itself.
    if (host == domain) return true;
    return !domain.empty() && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !isAddress(host);
}

// The URL path without its query or fragment.
std::string requestPath(const std::string& path)
{
    // Cut first, so that a slash inside the query cannot count as a folder in defaultPath:
    // "/a/b?x=/c" becomes "/a/b".
    const size_t end = path.find_first_of("?#");
    std::string result = path.substr(0, end);
    return result.empty() || result[0] != '/' ? std::string("/") : result;
}

// RFC 6265 5.1.4: the folder of the request path.
std::string defaultPath(const std::string& path)
{
    const std::string p = requestPath(path);
    const size_t last = p.rfind('/');
    // "/a/b" gives "/a", "/a/b/" gives "/a/b", and "/a" gives "/".
    return last == 0 || last == std::string::npos ? std::string("/") : p.substr(0, last);
}

// RFC 6265 5.1.4: equal, or a prefix that ends at a "/".
bool pathMatches(const std::string& requestPathText, const std::string& cookiePath)
{
    if (requestPathText.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // A cookie path "/foo" matches "/foo/bar" but not "/foobar". back() needs a nonempty cookie
    // path, which parseCookie ensures by storing either defaultPath's result or a value that
    // starts with "/".
    return requestPathText.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPathText[cookiePath.size()] == '/';
}

// The domain is normalised here while the cookie keeps the server's spelling, so ".Example.com"
// and "example.com" share one entry. Name and path stay case-sensitive.
CookieKey keyOf(const Cookie& cookie) { return {cookie.name, normalDomain(cookie.domain), cookie.path}; }

// One cookie of a header value; false for one that is dropped.
bool parseCookie(const std::string& text, const URL& url, int64_t now, Cookie& out)
{
    const std::vector<std::string> attributes = split(text, ';');
    // An empty piece, such as the middle one of "a=b,,c=d", yields no parts.
    if (attributes.empty()) return false;
    Cookie cookie;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const std::string& attribute = attributes[i];
        const size_t equals = attribute.find('=');
        const bool hasValue = equals != std::string::npos;
        // Without an equals sign the position is npos, and substr then takes the whole attribute
        // as the name. Only the first sign splits, so "a=b=c" has the value "b=c".
        const std::string name = trimSpaces(std::string_view(attribute).substr(0, equals));
        const std::string value = hasValue ? trimSpaces(std::string_view(attribute).substr(equals + 1)) : "";
        if (i == 0) {
            if (!hasValue || name.empty()) return false;
            cookie.name = name;
            cookie.value = value;
            cookie.created = now;
            cookie.domain = url.host;
            cookie.path = defaultPath(url.path);
            cookie.port = url.port;
            continue;
        }
        const char* n = name.c_str();
        if (::strcasecmp(n, "Secure") == 0) {
            cookie.secure = true;
        } else if (::strcasecmp(n, "Port") == 0) {
            // A bare Port leaves portList empty, and matches then compares with the request's port
            // stored above. Like Secure, it is tested before attributes without a value are
            // skipped.
            cookie.portIsDefault = false;
            if (hasValue) cookie.portList = value;
        } else if (!hasValue) {
            continue;
        } else if (::strcasecmp(n, "Max-Age") == 0) {
            cookie.maxAge = leadingNumber(value);
        } else if (::strcasecmp(n, "Path") == 0) {
            // A path that does not start with "/" means the default one.
            if (!value.empty() && value[0] == '/') {
                cookie.path = value;
                cookie.pathIsDefault = false;
            }
        } else if (::strcasecmp(n, "Domain") == 0) {
            if (!normalDomain(value).empty()) {
                cookie.domain = value;
                cookie.domainIsDefault = false;
            }
        } else if (::strcasecmp(n, "Version") == 0) {
            const int64_t version = leadingNumber(value);
            // Clamped before narrowing: version 3000000000 is held at 2147483647.
            cookie.version = int32_t(std::max<int64_t>(std::numeric_limits<int32_t>::min(),
                                                       std::min<int64_t>(version, std::numeric_limits<int32_t>::max())));
        }
    }
    // A server sets cookies for itself and the domains above it, never for
    // a neighbour.
    if (!cookie.domainIsDefault && !domainMatches(lowerCase(url.host), normalDomain(cookie.domain))) return false;
    out = std::move(cookie);
    return true;
}

// Expects the host in lower case and the path already cut by requestPath; cookieLines prepares
// both once for its whole walk.
bool matches(const Cookie& cookie, const URL& url, const std::string& host, const std::string& path)
{
    if (cookie.secure && !isSecureProtocol(url.protocol)) return false;
    const std::string domain = normalDomain(cookie.domain);
    if (cookie.domainIsDefault ? host != domain : !domainMatches(host, domain)) return false;
    if (!pathMatches(path, cookie.path)) return false;
    if (cookie.portIsDefault) return true;
    if (!cookie.portList.empty()) return cookie.portList.find(std::to_string(url.port)) != std::string::npos;
    return url.port == cookie.port;
}

} // namespace

int64_t CookieJar::now() { return int64_t(GP::TimeoutTimer::nowMicroseconds() / 1000000); }

void CookieJar::storeCookies(const std::string& headerValue, const URL& requestUrl)
{
    // Must come before the first split: NUL is the escape character there, and Boost's separator
    // throws on an escape sequence it does not know.
    if (headerValue.find('\0') != std::string::npos) {
        GP::writeDebugOutputNarrow(kChannel, "cookie header with a NUL byte dropped");
        return;
    }
    const int64_t time = now();
    std::vector<Cookie> parsed;
    for (const std::string& text : split(headerValue, ',')) {
        Cookie cookie;
        if (parseCookie(text, requestUrl, time, cookie)) parsed.push_back(std::move(cookie));
    }
    Jar& j = jar();
    std::lock_guard<std::mutex> hold(j.lock);
    for (Cookie& cookie : parsed) {
        // Built before the cookie is moved from. Cookies are applied in header order, so the later
        // of two with one key wins.
        const CookieKey key = keyOf(cookie);
        auto found = j.cookies.find(key);
        if (found != j.cookies.end()) {
            if (cookie.maxAge == 0) {
                j.cookies.erase(found);
            } else {
                cookie.created = found->second.created;
                found->second = std::move(cookie);
            }
        } else if (cookie.maxAge != 0) {
            j.cookies.emplace(key, std::move(cookie));
        }
    }
}

std::string CookieJar::cookieLines(const URL& url)
{
    const int64_t time = now();
    const std::string host = lowerCase(url.host);
    const std::string path = requestPath(url.path);
    std::map<int32_t, std::string> byVersion;
    Jar& j = jar();
    {
        std::lock_guard<std::mutex> hold(j.lock);
        // The loop header has no increment because erase already returns the next entry; other
        // entries advance at the end of the body.
        for (auto it = j.cookies.begin(); it != j.cookies.end();) {
            const Cookie& cookie = it->second;
            // A cookie created at 100 with Max-Age 5 is still sent at 105 and goes at 106. This
            // runs before the match, so expired cookies of other hosts leave too.
            if (saturatingAdd(cookie.created, cookie.maxAge) < time) {
                it = j.cookies.erase(it);
                continue;
            }
            if (matches(cookie, url, host, path)) {
                std::string& text = byVersion[cookie.version];
                text += cookie.name + "=" + cookie.value + ";";
                // Only attributes the server gave are sent back, not defaults taken from the
                // request.
                if (!cookie.pathIsDefault) text += "$Path=" + cookie.path + ";";
                if (!cookie.domainIsDefault) text += "$Domain=" + cookie.domain + ";";
                if (!cookie.portIsDefault) {
                    // A bare Port goes back as "$Port;", one with the list 80 as "$Port=80;".
                    text += "$Port";
                    if (!cookie.portList.empty()) text += "=" + cookie.portList;
                    text += ";";
                }
            }
            ++it;
        }
    }
    std::string lines;
    // Works on text gathered under the lock, which is free again by now; the map orders the lines
    // by ascending version.
    for (const auto& [version, text] : byVersion)
        lines += "Cookie: $Version=" + std::to_string(version) + "; " + text + "\r\n";
    return lines;
}

std::vector<Cookie> CookieJar::cookies()
{
    Jar& j = jar();
    std::lock_guard<std::mutex> hold(j.lock);
    // The caller gets copies, which later changes to the jar do not touch.
    std::vector<Cookie> all;
    for (const auto& [key, cookie] : j.cookies) all.push_back(cookie);
    return all;
}

void CookieJar::clear()
{
    Jar& j = jar();
    std::lock_guard<std::mutex> hold(j.lock);
    j.cookies.clear();
}

} // namespace Hcy::UIA
