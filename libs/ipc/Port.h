#pragma once
// Byte messages between this program and the hardware service. A port is one
// local socket that keeps message boundaries: one send is one message, one
// receive gives one message.
//
// Both ends are ours, and each message carries a tag ahead of the caller's
// bytes: 8 bytes, an unsigned 64-bit number in host byte order. A request
// takes a tag new to its port; the reply carries the request's tag back. A
// sender takes only the reply tagged with its own request and drops any
// other, so an answer that comes after its exchange gave up never reaches a
// later one. Callers never see the tag: sizes and buffers are the payload's.
//
// Sockets live in a per-user runtime folder (mode 0700, checked to be ours);
// both ends check that the peer runs as our user.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Hcy::IPC {

// The folder that holds the sockets: $XDG_RUNTIME_DIR/sorvane when that is
// set, else /tmp/sorvane-<uid>. Tests point it elsewhere. Any thread, but set
// it before ports are made.
void setRuntimeFolder(const std::string& folder);
std::string runtimeFolder();
// The socket path of a port name; empty when the name cannot name a socket
// in the runtime folder (empty, ".", "..", holding "/", or too long).
std::string socketPathFor(const std::string& portName);

// Waits of a request/reply exchange and of a write that cannot go out at once.
constexpr int32_t kDefaultIoTimeoutMs = 2000;

class Port {
public:
    class OSPortImpl;

    explicit Port(const char* name);
    virtual ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const std::string& name() const { return m_name; }

    // How long an exchange waits for a write to go out or for a reply. Any
    // thread, also while others exchange: each exchange reads it once.
    void setIoTimeout(int32_t milliseconds);
    int32_t ioTimeout() const;
    // How long connect keeps retrying while the server's backlog is full
    // (10 seconds unless changed).
    void setBusyTimeout(int32_t milliseconds);

protected:
    std::string m_name;
    std::unique_ptr<OSPortImpl> m_impl;
};

// The client end: connects to a port another process created.
class SendPort : public Port {
public:
    using DisconnectHandler = std::function<void()>;

    explicit SendPort(const char* name);
    ~SendPort() override;

    // True when the socket is connected and its peer is ours. False, with
    // nothing changed, while already connected.
    bool connect(DisconnectHandler onDisconnect);

    // Writes one message and, when a reply buffer is given (size not 0),
    // waits for its reply and reads it into the buffer; its length goes to
    // replyLength when given. Exchanges on one port are serialised. Replies
    // to earlier requests (late ones, or to sends that asked for none) are
    // dropped unread.
    // After the peer has closed, every call fails and calls the disconnect
    // handler (which may destroy the port). Any thread.
    bool sendMessage(const void* data, uint32_t size, void* reply = nullptr, uint32_t replySize = 0,
                     uint32_t* replyLength = nullptr);

    void close();
    bool isConnected() const;
    bool isDisconnected() const { return m_disconnected.load(); }

    // Ends a wait of `threadId`'s exchange on this port at once (it fails).
    void cancelIo(uint32_t threadId);

private:
    friend class OSPortImpl;
    DisconnectHandler m_disconnectHandler;
    std::atomic<bool> m_disconnected{false}; // senders on any thread set it
};

// The server end: creates the socket and serves one client on its own
// thread, handing every message to the handler and writing its reply back.
class ReceivePort : public Port {
public:
    // Gets the message size (the message is in the buffer given to create)
    // and may point reply/replySize at a reply; the result is ignored.
    using MessageHandler = std::function<int32_t(uint32_t size, const void** reply, uint32_t* replySize)>;

    explicit ReceivePort(const char* name);
    ~ReceivePort() override;

    // False for a null buffer or size 0, or when the socket cannot be made.
    bool create(void* buffer, uint32_t bufferSize);
    // Starts the receive thread when the socket exists.
    void start(MessageHandler handler);
    // Ends the receive thread and waits for it, then drops the handler.
    void stop();
    // Closes the socket (only while no receive thread runs), forgets the buffer.
    void close();

    // Receive thread: calls the handler. Derived ports may replace it.
    virtual int32_t handleMessage(uint32_t size, const void** reply, uint32_t* replySize);

    void* buffer() const { return m_buffer; }
    uint32_t bufferSize() const { return m_bufferSize; }
    // True while the receive thread runs (waiting for or serving a client).
    bool isServing() const;
    // Messages dropped because they did not fit the buffer.
    uint32_t truncatedMessages() const;

private:
    friend class OSPortImpl;
    void* m_buffer = nullptr;
    uint32_t m_bufferSize = 0;
    MessageHandler m_messageHandler;
};

enum class CallResult {
    Failed,  // no connection, write or read failed, or timed out
    Replied, // a reply was read; its length is in replyLength
    NoReply, // the server took the request and closed without replying
};

// Sends one message and reads one reply without a port object. Waits up to
// the timeout for a free server and for the reply.
CallResult callPort(const char* name, const void* request, uint32_t requestSize, void* reply,
                    uint32_t replySize, uint32_t* replyLength = nullptr,
                    int32_t timeoutMs = kDefaultIoTimeoutMs);

} // namespace Hcy::IPC
