#pragma once
// The source client for an Icecast server: one HTTP connection carries a
// "SOURCE" request with the stream's description, the server's answer, and
// then the encoded audio, raw, as the encoder writes it into the storage
// side of IceCastUpstreamStorage.
//
//     upstream.set("Hcy-StreamName", "My Show");          // the ice-* lines
//     upstream.connect("host:8000/live", "secret", 1, 2, 44100);
//     // hooks of the upstream hear 2040 (state changes):
//     //   0 closed, 1 request under way, 2 accepted (audio may go), 3 refused or ended
//     upstream.write(page, bytes);                         // while state 2
//     upstream.close();                                    // -> 0
//
// The answer must be a good status line of code 200 that holds "200 OK"
// for state 2; any other answer (a wrong password's 401, a mount in use's
// 403, a 204, a refusal with "200 OK" in its reason) is state 3, and
// refusal() says what the server answered.
// Redirects are not followed: the upload and its credentials go to the
// server the owner named and nowhere else. When the server ends the
// connection after accepting the stream, the state goes to 0 and then 3.
// A server that takes the connection and does not complete its answer in
// time (the HTTP client's kAnswerDeadlineMs) is dropped by the client: the
// state goes to 0, as for a server that closes without answering. A host
// name that cannot be looked up goes to 1 and then 0, the same story: the
// owner retries it as it retries a server that is down.
//
// Threads: connect and close on the owner's thread; events, and so the
// state changes and their 2040 dispatches, on the socket's threads (the
// owner moves what it must do on its own thread there itself); write on
// the encoder's thread. Once close or the next connect has returned, no
// state change of the last connection comes any more: the HTTP client's
// rule.

#include "libs/gp/Storage.h"
#include "libs/media/Metadata.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Net/HTTPResponseClient.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Hcy::MEDIA {

class IceCastStream;

enum IceCastState : int32_t {
    IceCastClosed = 0,
    IceCastRequesting = 1, // the socket is connecting; the request follows
    IceCastConnected = 2,  // the server answered "200 OK"
    IceCastFailed = 3,     // refused, or ended after the answer
};

// Event types of the stream's event target.
constexpr int32_t EventIceCastStateChanged = 2040; // IceCastStateEvent
constexpr int32_t EventIceCastDataReadable = 2041; // IceCastStateEvent (states unchanged): the server sent bytes

struct IceCastStateEvent {
    IceCastStream* stream;
    int32_t oldState;
    int32_t newState;
};

class IceCastStream : public Hcy::UIA::HTTPResponseClient, public Metadata {
public:
    IceCastStream() = default;
    ~IceCastStream() override;

    // The client's events, and this stream's own (when it is a hook of
    // itself, as the upstream is), which become state changes.
    bool onEvent(Hcy::UIA::HookChainNode* node, Hcy::UIA::HookableEventTarget* target, int32_t type,
                 void* event) override;
    // Stores a new state and tells the hooks (2040); nothing when unchanged.
    virtual void setState(int32_t state);
    int32_t state() const { return m_connectionState.load(std::memory_order_acquire); }
    // What the server answered when it refused the stream of this
    // connection, for the owner's log and status: "401 Unauthorized: the
    // server refused the source password" for a 401, else the status code
    // and reason as sent (printable characters only, at most 100). Empty
    // while no refusal was answered; set before state 3 is told, cleared
    // when the next connection starts. Any thread.
    std::string refusal() const;

private:
    mutable std::mutex m_refusalLock;
    std::string m_refusal; // m_refusalLock
    std::atomic<int32_t> m_connectionState{IceCastClosed};
    // The server ended the connection after accepting the stream: the
    // socket's close that follows is reported as 0, then 3.
    std::atomic<bool> m_endedAfterAnswer{false};
};

class IceCastUpstream : public IceCastStream {
public:
    static constexpr const char* kUserAgent = "Halcyra IceCast Uplink";

    IceCastUpstream();

    // Sends "SOURCE" to `url` (host ":" port path, no scheme) with the
    // ice-* lines from the metadata ("Hcy-StreamName", "Hcy-StreamURL",
    // "Hcy-StreamGenre", "Hcy-StreamDescription"; a CR or LF in them
    // becomes a space) and, for a non-empty password, Basic credentials of
    // the user "source". `flag` is kept, unused. False when the URL does
    // not parse, the rate or channel count is 0, or the connection cannot
    // start; the state is then unchanged.
    bool connect(const std::string& url, const std::string& password, int32_t flag, int32_t channels,
                 int32_t sampleRate);
    int32_t flag() const { return m_flag; }

    // The extra lines connect sends after the client's own, in order, each
    // without its line end.
    std::vector<std::string> sourceHeaderLines(int32_t channels, int32_t sampleRate) const;

private:
    int32_t m_flag = 0;
};

class IceCastUpstreamStorage : public IceCastUpstream, public Hcy::GP::IStorage {
public:
    IceCastUpstreamStorage();
    ~IceCastUpstreamStorage() override;

    // The storage is open (state 1) exactly while the server accepts
    // audio (state 2), closed otherwise.
    void setState(int32_t state) override;
    int32_t storageState() const { return m_storageState.load(std::memory_order_acquire); }
    bool isOpen() const override { return storageState() == Hcy::GP::StorageGood; }

    // Not supported: the storage fails, nothing read.
    uint32_t read(void* buffer, uint32_t count) override;
    // Sends what the socket takes now; the bytes sent.
    uint32_t write(const void* data, uint32_t count) override;
    // The bytes sent on this connection.
    int64_t getPosition64() override;
    // Not supported: the storage fails.
    void seek64(int64_t offset, int origin) override;

    using IceCastStream::state;

private:
    std::atomic<int32_t> m_storageState{Hcy::GP::StorageClosed};
    std::atomic<int64_t> m_sent{0};
};

} // namespace Hcy::MEDIA
