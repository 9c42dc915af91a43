#include "libs/uia/Net/HTTPResponseClient.h"

#include <strings.h>

#include "libs/gp/DebugOutput.h"

namespace Hcy::UIA {

namespace {

constexpr const char* kChannel = "UIA::HTTPClient";

void trace(const std::string& text)
{
    if (GP::isDebugChannelEnabled(kChannel)) GP::writeDebugOutputNarrow(kChannel, text);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

size_t HTTPResponseClient::HeaderScan::feed(const char* data, size_t size)
{
    size_t i = 0;
    while (i < size && !ended && !tooLarge) {
        const char c = data[i++];
        lastFour = (lastFour << 8) | uint8_t(c);
        ++total;
        lineLength = (c == '\r' || c == '\n') ? 0 : lineLength + 1;
        if (lastFour == 0x0D0A0D0A) ended = true;
        else if (lineLength > kMaxHeaderLine || total > kMaxHeader) tooLarge = true;
    }
    return i;
}

HTTPResponseClient::HTTPResponseClient() { reset(); }

HTTPResponseClient::~HTTPResponseClient()
{
    // Before the event target and the response go: the socket's workers
    // may be dispatching into them.
    destroySocket();
    reset();
}

void HTTPResponseClient::reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_complete = false;
    m_ok = false;
    m_raw.clear();
    m_lines.clear();
    m_statusLine.clear();
    m_scan = HeaderScan{};
}

void HTTPResponseClient::onRequestStart(bool byOwner)
{
    if (byOwner) m_redirects = 0;
    reset();
}

void HTTPResponseClient::onOwnerClosed()
{
    // The socket's worker may have been the one to close the connection,
    // its change to closed not told yet (or by a handling the owner has just
    // ended): the hooks hear of it here, once, before close or request
    // returns.
    const int32_t told = m_toldState.exchange(SocketClosed);
    if (told == SocketClosed) return;
    HTTPStateEvent relay{this, SocketStateEvent{socket(), SocketNoError, SocketClosed, told}};
    dispatchEvent(EventHTTPStateChanged, &relay);
}

std::string HTTPResponseClient::statusLine() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statusLine;
}

int32_t HTTPResponseClient::statusCode() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statusCode;
}

bool HTTPResponseClient::isHeaderComplete() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_complete;
}

bool HTTPResponseClient::isHeaderGood() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ok;
}

bool HTTPResponseClient::findHeader(const std::string& name, std::string& value, size_t* index) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    value.clear();
    for (size_t i = index ? *index : 0; i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        if (line.size() < name.size() || ::strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
        size_t start = std::min(line.size(), name.size() + 1);
        while (start < line.size() && (line[start] == ':' || line[start] == ' ')) ++start;
        size_t end = line.size();
        while (end > start && line[end - 1] == ' ') --end;
        value = line.substr(start, end - start);
        if (index) *index = i + 1;
        return true;
    }
    return false;
}

void HTTPResponseClient::dispatchClientEvent(const Handling& handling, int32_t type)
{
    if (!handling.isCurrent()) return;
    HTTPClientEvent event{this};
    dispatchEvent(type, &event);
}

void HTTPResponseClient::handleSocketEvent(const Handling& handling, int32_t type, void* event)
{
    // The owner may close this request or start its next on its own thread
    // at any time: what this handling has to say is said only while it is
    // current, and the closes here are of this connection only.
    if (!handling.isCurrent()) return;
    Socket* s = socket();
    if (!s) return;
    const uint64_t connection = connectionId();
    if (type == EventSocketStateChanged) {
        const SocketStateEvent change = *static_cast<const SocketStateEvent*>(event);
        // A change whose dispatch came after the owner had closed the
        // connection (or started the next) is of a connection gone: the
        // state has moved on since. A change to closed the owner's close
        // has told already (onOwnerClosed) is not told twice.
        if (s->state() != change.newState || m_toldState.exchange(change.newState) == change.newState) return;
        HTTPStateEvent relay{this, change};
        dispatchEvent(EventHTTPStateChanged, &relay);
        if (!handling.isCurrent()) return;
        if (change.oldState == SocketClosed && change.newState == SocketResolving) reset();
        // The server's time to answer starts now; finishHeader ends it.
        if (change.newState == SocketConnected && !isHeaderComplete())
            setConnectionDeadline(connection, m_answerDeadlineMs.load(std::memory_order_relaxed));
        if (change.newState == SocketFailed) {
            if (change.oldState == SocketConnected) {
                // What arrived before the end still counts.
                if (!isHeaderComplete()) readHeaders(handling, connection);
                bool ended;
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    ended = m_complete && m_ok;
                }
                if (ended && handling.isCurrent()) {
                    dispatchClientEvent(handling, EventHTTPDataReadable);
                    dispatchClientEvent(handling, EventHTTPConnectionEnded);
                    closeConnection(connection);
                }
            } else {
                closeConnection(connection);
            }
        }
    } else if (type == EventSocketReadable) {
        // Found readable before the owner closed the connection: what was
        // read of it has been said.
        if (s->state() != SocketConnected) return;
        if (!isHeaderComplete()) {
            readHeaders(handling, connection);
            if (!isHeaderComplete()) return;
        }
        if (isHeaderGood()) dispatchClientEvent(handling, EventHTTPDataReadable);
    }
}

void HTTPResponseClient::readHeaders(const Handling& handling, uint64_t connection)
{
    Socket* s = socket();
    if (!s) return;
    char buffer[4096];
    for (;;) {
        if (!handling.isCurrent()) return;
        HeaderScan probe;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_complete) return;
            probe = m_scan;
        }
        // Looked at first and then taken only up to the empty line: what
        // follows is the body, the owner's to receive.
        const int32_t peeked = s->peek(buffer, int32_t(sizeof buffer));
        if (peeked <= 0) return;
        const size_t wanted = probe.feed(buffer, size_t(peeked));
        const int32_t taken = s->receive(buffer, int32_t(wanted));
        if (taken <= 0) return;
        bool ended;
        bool tooLarge;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_scan.feed(buffer, size_t(taken));
            m_raw.append(buffer, size_t(taken));
            ended = m_scan.ended;
            tooLarge = m_scan.tooLarge;
            if (tooLarge) {
                m_complete = true;
                m_statusCode = 999;
                m_statusLine = m_raw.substr(0, m_raw.find_first_of("\r\n"));
                m_lines.clear();
            }
        }
        if (tooLarge) {
            trace("response header too long: connection closed");
            m_redirects = 0;
            finishHeader(handling, false, connection);
            return;
        }
        if (!ended) continue;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_complete = true;
        }
        Redirect redirect = Redirect::None;
        const bool good = parseHeaders(handling, redirect);
        // The follow-up request runs: its own answer is read afresh.
        if (redirect == Redirect::Followed) return;
        if (redirect == Redirect::Failed) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_complete = true;
        }
        // The proxy's tunnel stands: the server's own header is still to come.
        if (!isHeaderComplete()) return;
        m_redirects = 0;
        finishHeader(handling, good, connection);
        return;
    }
}

void HTTPResponseClient::finishHeader(const Handling& handling, bool good, uint64_t connection)
{
    // The answer is whole: whatever comes after it may take its time.
    clearConnectionDeadline(connection);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ok = good;
    }
    dispatchClientEvent(handling, EventHTTPHeaderParsed);
    if (!good) closeConnection(connection);
    dispatchClientEvent(handling, EventHTTPHeaderDone);
}

bool HTTPResponseClient::parseStatusLine(const std::string& line)
{
    m_statusCode = 999;
    size_t position;
    if (startsWith(line, "HTTP/1.0") || startsWith(line, "HTTP/1.1")) position = 8;
    else if (startsWith(line, "ICY")) position = 3;
    else return false;
    if (position >= line.size() || line[position] != ' ') return false;
    ++position;
    // Exactly three digits, then the reason or nothing.
    if (line.size() < position + 3 || !isDigit(line[position]) || !isDigit(line[position + 1]) ||
        !isDigit(line[position + 2]) || (line.size() > position + 3 && line[position + 3] != ' '))
        return false;
    const int32_t code = (line[position] - '0') * 100 + (line[position + 1] - '0') * 10 + (line[position + 2] - '0');
    switch (line[position]) {
    case '1':
    case '2': m_statusCode = code; return true;
    case '3':
    case '4':
    case '5': m_statusCode = code; return false;
    default: return false;
    }
}

bool HTTPResponseClient::parseHeaders(const Handling& handling, Redirect& redirect)
{
    int32_t code;
    bool follow;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
        m_statusLine = m_raw.substr(0, m_raw.find_first_of("\r\n"));
        const bool good = parseStatusLine(m_statusLine);
        code = m_statusCode;
        // The proxy's answer to "CONNECT" is not the server's: a redirect
        // there is a refused tunnel, or the https request would go where
        // the proxy says, in clear text.
        follow = m_followRedirects && (code == 301 || code == 302) && tunnelMode() != TunnelRequested;
        if (!good && !follow) return false;
        size_t start = 0;
        while (start < m_raw.size()) {
            size_t end = m_raw.find_first_of("\r\n", start);
            if (end == std::string::npos) end = m_raw.size();
            if (end > start) {
                std::string line = m_raw.substr(start, end - start);
                if (line.find(':') != std::string::npos) m_lines.push_back(std::move(line));
            }
            start = end + 1;
        }
    }
    if (follow) {
        std::string location;
        if (!findHeader("Location", location)) return false;
        redirect = followRedirect(handling, location);
        return redirect == Redirect::Followed;
    }
    // An answer of a request the owner has ended neither opens a tunnel nor
    // leaves cookies.
    if (!handling.isCurrent()) return false;
    if (tunnelMode() == TunnelRequested && code == 200) {
        {
            // The proxy's answer ends here; the server's starts afresh.
            std::lock_guard<std::mutex> hold(m_lock);
            m_complete = false;
            m_raw.clear();
            m_lines.clear();
            m_statusLine.clear();
            m_statusCode = 999;
            m_scan = HeaderScan{};
        }
        return continueThroughTunnel();
    }
    std::string value;
    for (const char* name : {"Set-Cookie", "Set-Cookie2"}) {
        size_t index = 0;
        while (findHeader(name, value, &index)) storeCookies(value);
    }
    return true;
}

HTTPResponseClient::Redirect HTTPResponseClient::followRedirect(const Handling& handling,
                                                               const std::string& location)
{
    if (++m_redirects > kMaxRedirects) {
        m_redirects = 0;
        trace("too many redirects: not followed");
        return Redirect::None;
    }
    const URL& current = url();
    // A path alone stays on the same server; "//host/path" keeps the
    // scheme.
    std::string target = location;
    if (!target.empty() && target[0] == '/') {
        if (target.size() < 2 || target[1] != '/')
            target = std::string(schemeNameOf(current.protocol)) + "://" + hostAndPort(current) + target;
        else
            target = std::string(schemeNameOf(current.protocol)) + ":" + target;
    }
    URL next;
    if (!parseURL(target, ProtocolHTTP, next)) {
        trace("redirect to a URL that does not parse: not followed");
        return Redirect::None;
    }
    // This client speaks HTTP only: sent on to an FTP server's port it
    // would talk HTTP to it. And a URL without a host names no server.
    if ((next.protocol != ProtocolHTTP && next.protocol != ProtocolHTTPS) || next.host.empty()) {
        trace("redirect to another scheme than http or https, or to no host: not followed");
        return Redirect::None;
    }
    // Credentials sent over TLS must not travel on in clear text.
    if (hasCredentials() && isSecureProtocol(current.protocol) && !isSecureProtocol(next.protocol)) {
        trace("redirect from TLS to clear text with credentials refused");
        return Redirect::None;
    }
    trace("following a redirect to " + hostAndPort(next));
    dispatchClientEvent(handling, EventHTTPRedirecting);
    // Closes this connection and forgets its response first; nothing when
    // the owner has ended the request meanwhile.
    return startRequest(method(), target, handling) ? Redirect::Followed : Redirect::Failed;
}

} // namespace Hcy::UIA
