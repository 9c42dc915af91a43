#include "libs/media/IceCastUpstream.h"

#include <climits>

namespace Hcy::MEDIA {

namespace {

// A value goes into a header line: a CR or LF in it would end the line and
// let the text add lines of its own to the request.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The answer of a server that refused a stream, from its status line
// ("HTTP/1.0 401 Authentication Required"). The line is outside input and
// goes into the log: only printable ASCII of it is kept, and not much.
std::string refusalOf(const std::string& statusLine, int32_t code)
{
    // The client's code of a line it could not read is 999.
    if (code < 100 || code > 599) return "an answer that is no HTTP status line";
    if (code == 401) return "401 Unauthorized: the server refused the source password";
    std::string reason;
    const size_t codeAt = statusLine.find(' ');
    const size_t reasonAt = codeAt == std::string::npos ? std::string::npos : statusLine.find(' ', codeAt + 1);
    if (reasonAt != std::string::npos) {
        for (size_t i = reasonAt + 1; i < statusLine.size() && reason.size() < 100; ++i) {
            const unsigned char c = static_cast<unsigned char>(statusLine[i]);
            reason.push_back(c >= 0x20 && c < 0x7F ? char(c) : '?');
        }
    }
    return std::to_string(code) + (reason.empty() ? std::string() : " " + reason);
}

} // namespace

// ---- IceCastStream ----

std::string IceCastStream::refusal() const
{
    std::lock_guard<std::mutex> hold(m_refusalLock);
    return m_refusal;
}

IceCastStream::~IceCastStream()
{
    // No socket event may reach the state below once it is gone.
    destroySocket();
}

void IceCastStream::setState(int32_t state)
{
    const int32_t old = m_connectionState.exchange(state, std::memory_order_acq_rel);
    if (old == state) return;
    IceCastStateEvent event{this, old, state};
    dispatchEvent(EventIceCastStateChanged, &event);
}

bool IceCastStream::onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                            void* event)
{
    if (target != static_cast<Hcy::UIA::HookableEventTarget*>(this))
        return HTTPResponseClient::onEvent(node, target, type, event);
    switch (type) {
    case Hcy::UIA::EventHTTPStateChanged: {
        const auto* change = static_cast<const Hcy::UIA::HTTPStateEvent*>(event);
        if (change->socket.newState == Hcy::UIA::SocketClosed) {
            // A host name that cannot be looked up ends the attempt before
            // it ever reaches "connecting": told as a plain close it would
            // change nothing here (the state is still 0), and the owner
            // would wait for an answer for ever. It is an attempt that
            // closed without an answer, like one the server refused to
            // take. The owner's own close carries no error and stays a close.
            if (change->socket.oldState == Hcy::UIA::SocketResolving &&
                change->socket.error != Hcy::UIA::SocketNoError)
                setState(IceCastRequesting);
            setState(IceCastClosed);
            if (m_endedAfterAnswer.exchange(false, std::memory_order_acq_rel)) setState(IceCastFailed);
        } else if (change->socket.newState == Hcy::UIA::SocketConnecting) {
            m_endedAfterAnswer.store(false, std::memory_order_release);
            {
                std::lock_guard<std::mutex> hold(m_refusalLock);
                m_refusal.clear();
            }
            setState(IceCastRequesting);
        }
        break;
    }
    case Hcy::UIA::EventHTTPHeaderParsed:
        // Only an acceptance in so many words lets audio go: a 204 is a
        // good answer for the client, but no server takes a stream with it.
        // The words alone are not enough: a refusal may carry them in its
        // reason ("403 Forbidden, not 200 OK"), and so may a line that is
        // no status line at all.
        if (isHeaderGood() && statusCode() == 200 && statusLine().find("200 OK") != std::string::npos) {
            setState(IceCastConnected);
        } else {
            {
                std::lock_guard<std::mutex> hold(m_refusalLock);
                m_refusal = refusalOf(statusLine(), statusCode());
            }
            setState(IceCastFailed);
        }
        break;
    case Hcy::UIA::EventHTTPConnectionEnded:
        // The socket closes right after this: that close reports it.
        m_endedAfterAnswer.store(true, std::memory_order_release);
        break;
    case Hcy::UIA::EventHTTPDataReadable: {
        const int32_t now = state();
        IceCastStateEvent readable{this, now, now};
        dispatchEvent(EventIceCastDataReadable, &readable);
        break;
    }
    default: break;
    }
    return EventHook::onEvent(node, target, type, event);
}

// ---- IceCastUpstream ----

IceCastUpstream::IceCastUpstream()
{
    addHook(this);
    setUserAgent(kUserAgent);
    setFollowRedirects(false);
}

std::vector<std::string> IceCastUpstream::sourceHeaderLines(int32_t channels, int32_t sampleRate) const
{
    const auto entry = [this](const char* key, const char* absent) {
        std::string value;
        return get(key, value) ? oneLine(value) : std::string(absent);
    };
    std::vector<std::string> lines;
    lines.push_back("content-type: application/ogg");
    lines.push_back("ice-name: " + entry("Hcy-StreamName", "Unknown"));
    lines.push_back("ice-url: " + entry("Hcy-StreamURL", "Unknown"));
    lines.push_back("ice-genre: " + entry("Hcy-StreamGenre", "Unknown"));
    lines.push_back("ice-description: " + entry("Hcy-StreamDescription", "n/a"));
    // The real bitrate travels in the Vorbis headers.
    lines.push_back("ice-bitrate: Quality 0");
    lines.push_back("ice-private: 0");
    lines.push_back("ice-public: 1");
    lines.push_back("ice-audio-info: ice-samplerate=" + std::to_string(sampleRate) +
                    ";ice-bitrate=Quality 0;ice-channels=" + std::to_string(channels));
    return lines;
}

bool IceCastUpstream::connect(const std::string& url, const std::string& password, int32_t flag, int32_t channels,
                              int32_t sampleRate)
{
    if (channels <= 0 || sampleRate <= 0) return false;
    m_flag = flag;
    clearHeaderLines();
    for (const std::string& line : sourceHeaderLines(channels, sampleRate)) addHeaderLine(line);
    if (password.empty())
        setCredentials(0, std::string(), std::string());
    else
        setCredentials(1, "source", password);
    return request(Hcy::UIA::HTTPSource, url);
}

// ---- IceCastUpstreamStorage ----

IceCastUpstreamStorage::IceCastUpstreamStorage()
{
    m_mode = Hcy::GP::StorageModeWrite;
}

IceCastUpstreamStorage::~IceCastUpstreamStorage()
{
    destroySocket();
}

void IceCastUpstreamStorage::setState(int32_t state)
{
    if (state == IceCastConnected) {
        m_sent.store(0, std::memory_order_release);
        m_storageState.store(Hcy::GP::StorageGood, std::memory_order_release);
    } else if (state == IceCastClosed || state == IceCastFailed) {
        m_storageState.store(Hcy::GP::StorageClosed, std::memory_order_release);
    }
    IceCastStream::setState(state);
}

uint32_t IceCastUpstreamStorage::read(void*, uint32_t)
{
    m_storageState.store(Hcy::GP::StorageFailed, std::memory_order_release);
    return 0;
}

uint32_t IceCastUpstreamStorage::write(const void* data, uint32_t count)
{
    if (storageState() != Hcy::GP::StorageGood || count == 0) return 0;
    const int32_t size = int32_t(count > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : count);
    const int32_t sent = send(data, size);
    if (sent <= 0) return 0;
    m_sent.fetch_add(sent, std::memory_order_acq_rel);
    return uint32_t(sent);
}

int64_t IceCastUpstreamStorage::getPosition64()
{
    return m_sent.load(std::memory_order_acquire);
}

void IceCastUpstreamStorage::seek64(int64_t, int)
{
    m_storageState.store(Hcy::GP::StorageFailed, std::memory_order_release);
}

} // namespace Hcy::MEDIA
