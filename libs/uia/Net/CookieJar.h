#pragma once
// The process's cookies: one jar shared by every HTTP client, in memory
// only, each operation under one lock.
//
// Cookies are stored from "Set-Cookie" and "Set-Cookie2" header values and
// sent back in "Cookie:" lines of the old versioned form, one line per
// version ("Cookie: $Version=1; a=b;$Path=/x;"). Which request gets a
// cookie follows RFC 6265: a cookie without a Domain attribute goes back
// only to the host that set it; a Domain attribute covers that domain and
// the hosts below it, on label boundaries, and is refused when the setting
// host is not among them; the path matches as a prefix on "/" boundaries; a
// Secure cookie travels only over TLS. The jar keeps one cookie per domain,
// path and name, so two servers' cookies of one name never replace each
// other. Lifetimes come from Max-Age (ten years without one) on the
// monotonic clock; Expires dates are not read.
//
// A header value holding a NUL byte is dropped whole: the quoting rules
// give NUL a meaning of its own (it would turn "\0n" into a line break in
// our requests).

#include <cstdint>
#include <string>
#include <vector>

#include "libs/uia/Net/URL.h"

namespace Hcy::UIA {

struct Cookie {
    std::string name;
    int32_t version = 1;
    std::string value;
    int64_t created = 0;           // seconds on the monotonic clock
    int64_t maxAge = 315360000;    // seconds: ten years of 365 days
    std::string domain;            // as the Domain attribute gave it, or the request's host
    std::string path;              // the Path attribute, or the request path's folder
    int32_t port = 0;              // the request's port
    std::string portList;          // the Port attribute's value
    bool domainIsDefault = true;
    bool pathIsDefault = true;
    bool portIsDefault = true;
    bool secure = false;
};

namespace CookieJar {

// Stores (or, with Max-Age 0, removes) every cookie of one header value,
// received in answer to a request for `requestUrl`.
void storeCookies(const std::string& headerValue, const URL& requestUrl);
// The "Cookie:" lines (each ending "\r\n") for a request to `url`; empty
// when no cookie matches. Expired cookies leave the jar on the way.
std::string cookieLines(const URL& url);
// The cookies held now, in the jar's order (name, domain, path).
std::vector<Cookie> cookies();
// Forgets every cookie.
void clear();
// Seconds on the clock the jar measures lifetimes with.
int64_t now();

} // namespace CookieJar

} // namespace Hcy::UIA
