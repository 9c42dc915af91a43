/*
 * Drives real sockets over loopback and checks the states, events, data and errors their owner
 * sees. Calls such as connect only start the work; a worker then reports progress through events,
 * which an EventLog records or answers in its react function. The tests therefore hook the log
 * before create, wait for a state or a count, and compare the whole list of changes, which shows
 * missing and surplus steps alike. In those lists 0 is closed, 1 looking up the host, 2 listening,
 * 3 connecting, 4 connected and 5 failed. Where nothing more may happen, a short sleep gives a
 * wrong event time to arrive.
 */
#include "libs/uia/Net/Socket.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/DebugOutput.h"
#include "libs/uia/Net/SocketImplPOSIXBase.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Eventually.h"

#include "SocketTestSupport.h"

using namespace Hcy::UIA;
using namespace NetTest;
using namespace std::chrono_literals;

namespace {

// Our socket connected to a plain peer the test holds.
struct ConnectedToPlainPeer {
    // The order matters: members are destroyed in reverse, so the socket goes before the log that
    // its events are written to.
    EventLog log;
    Socket socket;
    PlainListener listener;
    int peer = -1;

    explicit ConnectedToPlainPeer(bool ipv6 = false) : listener(ipv6)
    {
        socket.addHook(&log);
        // These are EXPECT and not ASSERT because an ASSERT returns from the function, which a
        // constructor does not allow. A failure here is recorded and the test goes on.
        EXPECT_TRUE(socket.create(ipv6 ? SocketKindTcp6 : SocketKindTcp4));
        EXPECT_TRUE(socket.connect(ipv6 ? "::1" : "127.0.0.1", listener.port()));
        peer = listener.acceptOne();
        EXPECT_TRUE(log.waitForState(SocketConnected));
    }
    // A test that closes the peer itself must set it to -1. Otherwise the number would be closed
    // twice, and by then it may belong to another descriptor.
    ~ConnectedToPlainPeer()
    {
        if (peer >= 0) ::close(peer);
    }
};

// Makes a single receive of at most 256 bytes. A result of zero or below gives an empty string, so
// that a negative count is never turned into a huge size.
std::string receiveText(Socket& socket)
{
    char buffer[256];
    const int32_t n = socket.receive(buffer, sizeof buffer);
    return std::string(buffer, size_t(n > 0 ? n : 0));
}

// The cast is to a reference, so an implementation of another class throws std::bad_cast instead
// of giving a null pointer.
DETAIL::SocketImplPOSIXBase& posix(Socket& socket)
{
    return dynamic_cast<DETAIL::SocketImplPOSIXBase&>(socket.impl());
}

} // namespace

TEST(Socket, CreateRefusesUnknownKindsAndOpensNothing)
{
    EventLog log;
    Socket socket;
    socket.addHook(&log);
    // Counted after the socket object exists, so descriptors its constructor may open are part of
    // the baseline and only those left behind by create would show.
    const int before = openDescriptorCount();
    // The valid kinds are 2 to 5. The refused ones include both direct neighbours, 1 and 6.
    for (int32_t kind : {-1, 0, 1, 6, 7}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(socket.create(kind));
    }
    EXPECT_EQ(openDescriptorCount(), before);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log.events().empty());
    for (int32_t kind : {2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(socket.create(kind));
        socket.close();
    }
    // Polled because the descriptor need not be gone at the moment close returns.
    EXPECT_TRUE(TestSupport::eventually([&] { return openDescriptorCount() == before; }));
    EXPECT_TRUE(log.changes().empty()); // created and closed without a state of their own
}

// Resolution failures end the attempt without ever connecting: not found
// is error 4, any other failure 5.
TEST(Socket, ConnectToAHostThatCannotBeResolved)
{
    // The table makes broken.test fail with EAI_FAIL. It has no entry for nowhere.test, which is
    // how that name comes to be not found.
    ScopedLookup table({{"broken.test", {EAI_FAIL, {}}}});
    struct Case {
        const char* host;
        int32_t error;
    };
    for (const Case& c : {Case{"nowhere.test", SocketHostNotFound}, Case{"broken.test", SocketOtherError}}) {
        SCOPED_TRACE(c.host);
        EventLog log;
        Socket socket;
        socket.addHook(&log);
        ASSERT_TRUE(socket.create(SocketKindTcp4));
        // True means only that the attempt has begun; the failed lookup is reported later by an
        // event.
        EXPECT_TRUE(socket.connect(c.host, 80));
        ASSERT_TRUE(log.waitForState(SocketClosed));
        std::this_thread::sleep_for(50ms);
        // A failed lookup goes from 1 straight back to 0 and carries its error there. States 3 and
        // 5 appear only once an address has been tried or the attempt has been aborted.
        EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 0, c.error)}));
    }
}

TEST(Socket, ConnectToARefusedPort)
{
    EventLog log;
    Socket socket;
    socket.addHook(&log);
    ASSERT_TRUE(socket.create(SocketKindTcp4));
    ASSERT_TRUE(socket.connect("127.0.0.1", refusedPort()));
    ASSERT_TRUE(log.waitForState(SocketClosed));
    // The error comes with the change into the failed state. The socket then closes by itself, and
    // that change carries no error.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 5, SocketRefused),
                                                 change(5, 0, 0)}));
}

// The owner hears of the peer's close while the socket is still open and
// can read what the peer sent before it; then the socket closes.
TEST(Socket, PeerThatSendsAndClosesLeavesItsDataReadable)
{
    PlainListener listener;
    std::thread peer([&] {
        const int fd = listener.acceptOne();
        sendAll(fd, "last words");
        ::close(fd);
    });
    EventLog log;
    Socket socket;
    std::string readInFailedHook;
    // Readable events are left unanswered on purpose: the ten bytes of "last words" must still be
    // waiting when the failed state is reported. Reading inside that event is the last chance,
    // since the socket closes after it.
    log.react = [&](const Event& e) {
        if (e.type == EventSocketStateChanged && e.newState == SocketFailed) {
            EXPECT_EQ(socket.impl().bytesAvailable(), 10);
            readInFailedHook = receiveText(socket);
        }
    };
    socket.addHook(&log);
    ASSERT_TRUE(socket.create(SocketKindTcp4));
    ASSERT_TRUE(socket.connect("localhost", listener.port()));
    peer.join();
    // The failed event comes before the close, so once the close is the newest event the hook has
    // already filled readInFailedHook.
    ASSERT_TRUE(log.waitUntil([](const std::vector<Event>& all) {
        return !all.empty() && all.back().type == EventSocketStateChanged && all.back().newState == SocketClosed;
    }));
    EXPECT_EQ(readInFailedHook, "last words");
    // The peer's orderly close also passes through state 5, but with SocketNoError, which is how
    // an owner tells it from a broken connection.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 4, 0),
                                                 change(4, 5, SocketNoError), change(5, 0, 0)}));
}

TEST(Socket, StateChangesNameTheirOwnerAndCloseTwiceChangesOnce)
{
    ConnectedToPlainPeer pair;
    pair.socket.close();
    pair.socket.close();
    std::this_thread::sleep_for(50ms);
    const std::vector<Event> all = pair.log.events();
    int closes = 0;
    for (const Event& e : all) {
        EXPECT_EQ(e.owner, &pair.socket);
        // Adds one for each change to closed, so a second event from the repeated close would make
        // the count 2.
        closes += e.type == EventSocketStateChanged && e.newState == SocketClosed;
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(pair.socket.state(), SocketClosed);
}

// Only a connected socket sends; in any other state nothing reaches the
// system (no call fails, errno stays as it was).
TEST(Socket, SendOutsideTheConnectedStateTouchesNothing)
{
    TestSupport::DebugCapture capture;
    const char data[] = "nothing";
    // Four ways of not being connected: created only, listening, never created, and closed again
    // after its peer went away.
    Socket created;
    ASSERT_TRUE(created.create(SocketKindTcp4));
    Socket listening;
    ASSERT_TRUE(listening.create(SocketKindTcp4));
    ASSERT_TRUE(listening.impl().bind("127.0.0.1", 0));
    ASSERT_EQ(listening.impl().listen(), SocketNoError);
    Socket closed;
    ConnectedToPlainPeer failed;
    ::close(failed.peer);
    failed.peer = -1;
    ASSERT_TRUE(failed.log.waitForState(SocketClosed));
    for (Socket* socket : {&created, &listening, &closed, &failed.socket}) {
        // EDOM is a maths error that socket calls do not set, so a failed system call inside send
        // would replace it. Each thread has its own errno, which keeps the workers from disturbing
        // the check.
        errno = EDOM;
        EXPECT_EQ(socket->send(data, sizeof data), 0);
        EXPECT_EQ(errno, EDOM);
    }
    EXPECT_FALSE(capture.contains("Unhandled socket error")) << capture.text;
}

TEST(Socket, PeerAddressOfAnIPv4Connection)
{
    ConnectedToPlainPeer pair;
    int32_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // With a null buffer the call returns how many values the address needs, 4 for IPv4 with one
    // byte in each. A buffer of 3 is too small and gives 0, not a shortened address.
    EXPECT_EQ(pair.socket.impl().peerAddress(nullptr, 0), 4);
    EXPECT_EQ(pair.socket.impl().peerAddress(out, 3), 0);
    ASSERT_EQ(pair.socket.impl().peerAddress(out, 4), 4);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{127, 0, 0, 1}));
    Socket unconnected;
    ASSERT_TRUE(unconnected.create(SocketKindTcp4));
    // Without a peer the answer is 0 both when asking for the size and with a buffer that is large
    // enough.
    EXPECT_EQ(unconnected.impl().peerAddress(nullptr, 0), 0);
    EXPECT_EQ(unconnected.impl().peerAddress(out, 8), 0);
}

TEST(Socket, PeerAddressOfAnIPv6Connection)
{
    // Has to come before the pair is built, because its constructor already expects a connection
    // to ::1 to succeed.
    if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ConnectedToPlainPeer pair(true);
    // An IPv6 address comes as eight values of 16 bits each, so ::1 is seven zeros followed by a
    // 1.
    EXPECT_EQ(pair.socket.impl().peerAddress(nullptr, 0), 8);
    int32_t out[8];
    EXPECT_EQ(pair.socket.impl().peerAddress(out, 7), 0);
    ASSERT_EQ(pair.socket.impl().peerAddress(out, 8), 8);
    EXPECT_EQ(std::vector<int32_t>(out, out + 8), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 1}));
}

// Without an address the socket takes the unspecified one: it is reached on
// any loopback address, not only the one a client happens to use.
TEST(Socket, BindWithoutAddressOrPortTakesTheUnspecifiedAddressAndAChosenPort)
{
    EventLog log;
    Socket server;
    server.addHook(&log);
    ASSERT_TRUE(server.create(SocketKindTcp4));
    ASSERT_TRUE(server.impl().bind(nullptr, 0));
    // Port 0 lets the system choose, and localPort reads the choice back for the client to use.
    const uint16_t port = server.impl().localPort();
    EXPECT_NE(port, 0);
    ASSERT_EQ(server.impl().listen(), SocketNoError);
    EXPECT_EQ(server.state(), SocketListening);
    // Binding alone changes no state; the only event is the step from closed to listening.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 2, 0)}));
    const int client = plainConnect(port, "127.0.0.2");
    EXPECT_GE(client, 0);
    if (client >= 0) ::close(client);

    Socket named;
    ASSERT_TRUE(named.create(SocketKindTcp4));
    EXPECT_FALSE(named.impl().bind("localhost", 0)); // a name is not an address
    // The refused bind leaves the socket as it was, and a second attempt on it succeeds.
    EXPECT_TRUE(named.impl().bind("127.0.0.1", 0));
    EXPECT_NE(named.impl().localPort(), 0);
}

// A listening socket of ours, a connection accepted into another socket of
// ours, and data both ways.
TEST(Socket, ListenAcceptAndTalk)
{
    // The logs are declared before the sockets so that they are destroyed after them and outlive
    // their events.
    EventLog serverLog;
    EventLog peerLog;
    EventLog clientLog;
    Socket server;
    Socket peer;
    Socket client;
    // The -1 stands for an accept that has not returned yet, which keeps it apart from
    // SocketNoError.
    std::atomic<int32_t> acceptResult{-1};
    serverLog.react = [&](const Event& e) {
        // The accepted connection goes into peer, which is never created by hand. That is why its
        // first change is from 0 directly to 4.
        if (e.type == EventSocketIncoming) acceptResult = server.impl().accept(&peer.impl());
    };
    std::string peerReceived;
    bool ponged = false;
    peerLog.react = [&](const Event& e) {
        if (e.type == EventSocketReadable) {
            peerReceived += receiveText(peer);
            // TCP may deliver "ping" in pieces, so the text is collected and answered only when
            // complete. The flag keeps the answer to one.
            if (peerReceived == "ping" && !ponged) {
                ponged = true;
                EXPECT_EQ(peer.send("pong", 4), 4);
            }
        }
    };
    std::string clientReceived;
    std::atomic<bool> pinged{false};
    clientLog.react = [&](const Event& e) {
        // Writable can be reported more than once in a connection's life. The exchange lets only
        // the first report send.
        if (e.type == EventSocketWritable && !pinged.exchange(true)) {
            EXPECT_EQ(client.send("ping", 4), 4);
        }
        if (e.type == EventSocketReadable) clientReceived += receiveText(client);
    };
    server.addHook(&serverLog);
    peer.addHook(&peerLog);
    client.addHook(&clientLog);

    ASSERT_TRUE(server.create(SocketKindTcp4));
    ASSERT_TRUE(server.impl().bind("127.0.0.1", 0));
    ASSERT_EQ(server.impl().listen(), SocketNoError);
    ASSERT_TRUE(client.create(SocketKindTcp4));
    ASSERT_TRUE(client.connect("127.0.0.1", server.impl().localPort()));

    ASSERT_TRUE(peerLog.waitForState(SocketConnected));
    // The peer's change to 4 is dispatched from inside accept.
    EXPECT_TRUE(TestSupport::eventually([&] { return acceptResult.load() == SocketNoError; }));
    EXPECT_EQ(peerLog.changes().front(), change(0, 4, 0));
    // An accepted socket shares the listening socket's local port; the remote end is what tells
    // connections apart.
    EXPECT_EQ(peer.impl().localPort(), server.impl().localPort());
    ASSERT_TRUE(clientLog.waitUntil([&](const std::vector<Event>&) { return clientReceived == "pong"; }));
    // The string is filled by a hook on another thread, so it is read under the log's lock.
    EXPECT_EQ(peerLog.withLock([&] { return peerReceived; }), "ping");
    EXPECT_EQ(serverLog.count(EventSocketIncoming), 1);
}

// After EventSocketReadable nothing more comes until the owner receives;
// after a send that could not take everything, EventSocketWritable comes
// once the socket can take more.
TEST(Socket, ReadinessIsEdgeLike)
{
    ConnectedToPlainPeer pair;
    ASSERT_TRUE(pair.log.waitForCount(EventSocketWritable, 1)); // connected: room to write
    ASSERT_TRUE(sendAll(pair.peer, "a"));
    ASSERT_TRUE(pair.log.waitForCount(EventSocketReadable, 1));
    ASSERT_TRUE(sendAll(pair.peer, "b"));
    std::this_thread::sleep_for(200ms);
    // The second byte has arrived but raises no event, since the first has not been received yet.
    // An owner that ignores a readable event is not reminded of it.
    EXPECT_EQ(pair.log.count(EventSocketReadable), 1);
    EXPECT_TRUE(TestSupport::eventually([&] { return pair.socket.impl().bytesAvailable() == 2; }));
    // One receive takes both bytes and also asks for readability again, which is why "c" then
    // produces the second event.
    EXPECT_EQ(receiveText(pair.socket), "ab");
    ASSERT_TRUE(sendAll(pair.peer, "c"));
    ASSERT_TRUE(pair.log.waitForCount(EventSocketReadable, 2));
    EXPECT_EQ(receiveText(pair.socket), "c");

    // Fill the connection while the peer does not read.
    const std::string block(65536, 'x');
    // Counts what the system really took, including the part of the last block that still fitted,
    // so that the peer can be asked for exactly that many bytes.
    size_t sent = 0;
    for (;;) {
        const int32_t n = pair.socket.send(block.data(), int32_t(block.size()));
        sent += size_t(n);
        // A short count means the buffers are full. That same short send is what asks for the next
        // writable event.
        if (n < int32_t(block.size())) break;
    }
    std::this_thread::sleep_for(100ms);
    // Still only the event from connecting, because the peer has read nothing and there is no room
    // yet.
    EXPECT_EQ(pair.log.count(EventSocketWritable), 1);
    // Reading all of it frees the buffers, which brings the second writable event, and shows that
    // no byte of the partial send was lost.
    EXPECT_EQ(receiveAll(pair.peer, sent).size(), sent);
    ASSERT_TRUE(pair.log.waitForCount(EventSocketWritable, 2));
    // Asks for writability alone. There is room, so the event comes without a send before it, and
    // the readable count stays at 2.
    pair.socket.impl().requestEvents(false, true);
    ASSERT_TRUE(pair.log.waitForCount(EventSocketWritable, 3));
    EXPECT_EQ(pair.log.count(EventSocketReadable), 2);
}

// Peeked bytes stay for the next receive, and readability is asked for
// again after a peek that found nothing, as after a receive.
TEST(Socket, PeekLeavesTheBytesForReceive)
{
    ConnectedToPlainPeer pair;
    ASSERT_TRUE(sendAll(pair.peer, "header|body"));
    ASSERT_TRUE(pair.log.waitForCount(EventSocketReadable, 1));
    // The readable event may come when only part of the data is there. Waiting for all 11 bytes
    // makes the exact counts below dependable.
    ASSERT_TRUE(TestSupport::eventually([&] { return pair.socket.impl().bytesAvailable() == 11; }));
    char buffer[32];
    ASSERT_EQ(pair.socket.peek(buffer, sizeof buffer), 11);
    EXPECT_EQ(std::string(buffer, 11), "header|body");
    ASSERT_EQ(pair.socket.receive(buffer, 7), 7);
    EXPECT_EQ(std::string(buffer, 7), "header|");
    // Looks at "bo" only; the receive after it still returns the whole of "body", so a peek moves
    // nothing forward whatever its size.
    ASSERT_EQ(pair.socket.peek(buffer, 2), 2);
    EXPECT_EQ(receiveText(pair.socket), "body");
    // An empty connection gives 0 here, not a negative value, and the next data raises the second
    // readable event.
    EXPECT_EQ(pair.socket.peek(buffer, sizeof buffer), 0);
    ASSERT_TRUE(sendAll(pair.peer, "more"));
    ASSERT_TRUE(pair.log.waitForCount(EventSocketReadable, 2));
    EXPECT_EQ(receiveText(pair.socket), "more");
}

// An owner that starts a new connection from inside the event of a failed
// or ended one keeps it: the socket once closed whatever it held after that
// event, the new connection with it.
TEST(Socket, ANewConnectionMadeInsideTheFailureEventStays)
{
    // The first listener's connection is closed as soon as it is accepted, which causes the
    // failure; the second one's is kept open.
    PlainListener closing;
    PlainListener staying;
    std::thread peer([&] { ::close(closing.acceptOne()); });
    EventLog log;
    Socket socket;
    // Without this flag a failure of the second connection would start a third one and hide the
    // fault.
    bool reconnected = false;
    log.react = [&](const Event& e) {
        if (e.type == EventSocketStateChanged && e.newState == SocketFailed && !reconnected) {
            reconnected = true;
            // This close makes the change from 5 to 0 while the event for 5 is still being
            // handled. When the hook returns, the socket already holds a different connection,
            // which the rest of the old one's ending must leave alone.
            socket.close();
            EXPECT_TRUE(socket.create(SocketKindTcp4));
            EXPECT_TRUE(socket.connect("127.0.0.1", staying.port()));
        }
    };
    socket.addHook(&log);
    ASSERT_TRUE(socket.create(SocketKindTcp4));
    ASSERT_TRUE(socket.connect("127.0.0.1", closing.port()));
    peer.join();
    const int second = staying.acceptOne();
    ASSERT_GE(second, 0);
    // Five changes belong to the first connection and three to the second. The sleep after it
    // gives a mistaken close time to show.
    ASSERT_TRUE(log.waitForCount(EventSocketStateChanged, 8));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(socket.state(), SocketConnected);
    // There is exactly one step from 5 to 0, made by the owner's own close inside the event.
    EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 3, 0), change(3, 4, 0),
                                                 change(4, 5, SocketNoError), change(5, 0, 0), change(0, 1, 0),
                                                 change(1, 3, 0), change(3, 4, 0)}));
    // The state alone could be out of date, so data is sent through the new connection as well.
    ASSERT_TRUE(sendAll(second, "still here"));
    ASSERT_TRUE(TestSupport::eventually([&] { return socket.impl().bytesAvailable() == 10; }));
    EXPECT_EQ(receiveText(socket), "still here");
    ::close(second);
}

TEST(Socket, DatagramsBetweenTwoSockets)
{
    EventLog receiverLog;
    EventLog senderLog;
    Socket receiver;
    Socket sender;
    std::string received;
    receiverLog.react = [&](const Event& e) {
        if (e.type == EventSocketReadable) received += receiveText(receiver);
    };
    receiver.addHook(&receiverLog);
    sender.addHook(&senderLog);
    ASSERT_TRUE(receiver.create(SocketKindUdp4));
    ASSERT_TRUE(receiver.impl().bind("127.0.0.1", 0));
    ASSERT_TRUE(sender.create(SocketKindUdp4));
    // For a datagram socket connect only fixes the destination; nothing is exchanged with the
    // receiver before the sender reports that it is connected.
    ASSERT_TRUE(sender.connect("127.0.0.1", receiver.impl().localPort()));
    ASSERT_TRUE(senderLog.waitForState(SocketConnected));
    EXPECT_EQ(sender.send("datagram", 8), 8);
    ASSERT_TRUE(receiverLog.waitUntil([&](const std::vector<Event>&) { return received == "datagram"; }));
    EXPECT_EQ(receiver.state(), SocketClosed); // a datagram socket has no connection to be in
}

// A host with only an IPv6 address is reached with a socket of that family,
// whatever kind the socket was created with.
TEST(Socket, AnIPv6OnlyHostIsReachedOverIPv6)
{
    if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The name has no IPv4 address at all, so the socket created as SocketKindTcp4 cannot reach it
    // in its own family.
    ScopedLookup table({{"six.test", {0, {numeric("::1")}}}});
    PlainListener listener(true);
    EventLog log;
    Socket socket;
    socket.addHook(&log);
    ASSERT_TRUE(socket.create(SocketKindTcp4));
    ASSERT_TRUE(socket.connect("six.test", listener.port()));
    const int peer = listener.acceptOne();
    ASSERT_TRUE(log.waitForState(SocketConnected));
    // Eight values instead of four show that the connection really runs over IPv6.
    EXPECT_EQ(socket.impl().peerAddress(nullptr, 0), 8);
    EXPECT_EQ(socket.send("over six", 8), 8);
    EXPECT_EQ(receiveAll(peer, 8), "over six");
    ::close(peer);
}

TEST(Socket, WorkerStepsGoToTheRunChannel)
{
    // Switched on before the socket exists, because the worker may write its first line as soon as
    // it starts.
    Hcy::GP::setDebugChannelEnabled("UIA::Socket.run", true);
    TestSupport::DebugCapture capture;
    {
        ConnectedToPlainPeer pair;
        pair.socket.close();
    } // the worker has ended: everything it wrote is in
    Hcy::GP::setDebugChannelEnabled("UIA::Socket.run", false);
    for (const char* line : {"UIA::Socket.run: Waiting for socket to be created...\n",
                             "UIA::Socket.run: Processing on new socket...\n",
                             "UIA::Socket.run: Waiting for connection to close...\n",
                             "UIA::Socket.run: Socket closed...\n"})
        EXPECT_TRUE(capture.contains(line)) << line << capture.text;
}

TEST(Socket, SystemErrorsBecomeSocketErrors)
{
    // Never created: translating an error number needs the implementation object but no open
    // descriptor.
    Socket socket;
    DETAIL::SocketImplPOSIXBase& impl = posix(socket);
    struct Case {
        int osError;
        int32_t code;
    };
    // Several system errors share a code: 7 means not now, 6 a bad descriptor, 3 a connection that
    // has ended and 2 a refusal. EAGAIN and EWOULDBLOCK are both listed because they may be
    // different numbers on some systems.
    for (const Case& c : {Case{0, 0}, Case{EAGAIN, 7}, Case{EWOULDBLOCK, 7}, Case{EINPROGRESS, 7},
                          Case{ENOTSOCK, 6}, Case{EBADF, 6}, Case{ECONNABORTED, 3}, Case{ECONNRESET, 3},
                          Case{ESHUTDOWN, 3}, Case{EPIPE, 3}, Case{ECONNREFUSED, 2}}) {
        SCOPED_TRACE(c.osError);
        // A new capture for each case, since an expected error must be translated without writing
        // any diagnostic.
        TestSupport::DebugCapture capture;
        EXPECT_EQ(impl.translateError(c.osError), c.code);
        EXPECT_TRUE(capture.text.empty()) << capture.text;
    }
    // Anything else is 5, and said on the channel that is always on.
    TestSupport::DebugCapture capture;
    EXPECT_EQ(impl.translateError(EACCES), SocketOtherError);
    EXPECT_EQ(capture.text, "UIA::Socket: Unhandled socket error " + std::to_string(EACCES) + "\n");
}

// Destruction wakes a worker that waits for the network, and one that
// waits for a name; neither is waited out. (The 100 ms target is measured
// in the benchmark; the bound here only tells returning from hanging.)
TEST(Socket, DestructionDoesNotWaitForTheNetworkOrALookup)
{
    {
        // Held by pointer so that the destruction can be started, and timed, at a chosen point.
        auto pair = std::make_unique<ConnectedToPlainPeer>();
        std::this_thread::sleep_for(50ms); // the worker is back in poll
        const auto start = std::chrono::steady_clock::now();
        pair.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // Shared with the lookup function, which copies the pointer, so the flag lives as long as the
    // function that reads it.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    ScopedLookup slow([gate](const std::string&, std::vector<SocketAddress>& out) {
        while (!gate->load()) std::this_thread::sleep_for(5ms);
        out.push_back(numeric("127.0.0.1"));
        return 0;
    });
    EventLog log;
    auto socket = std::make_unique<Socket>();
    socket->addHook(&log);
    ASSERT_TRUE(socket->create(SocketKindTcp4));
    ASSERT_TRUE(socket->connect("slow.test", 9));
    // Gives the lookup time to start, so that the destruction below meets one that is stuck at the
    // closed gate.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    socket.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Opened only after the timing, which shows that the destructor returned while the lookup was
    // still blocked. The answer then arrives with its socket gone and must start no connection.
    gate->store(true);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(log.sawState(SocketConnecting));
}

// A connection's time limit ends it at whatever stage it has reached, as a
// failed connection, unless cleared first; a limit set for a connection
// the socket no longer holds does nothing, and a lookup that answers after
// its connection has ended starts nothing.
TEST(Socket, ADeadlineEndsItsConnectionUnlessCleared)
{
    constexpr int64_t kLimitMs = 50;
    // A deadline ends a connection like a failure, with SocketAborted on the step to 5, and the
    // close follows without an error.
    const std::vector<Event> ended{change(4, 5, SocketAborted), change(5, 0, 0)};
    {
        SCOPED_TRACE("connected");
        ConnectedToPlainPeer pair;
        // The limit is tied to a connection id and not to the socket, so it cannot carry over to a
        // later connection.
        pair.socket.impl().setDeadline(pair.socket.impl().connectionId(), kLimitMs);
        ASSERT_TRUE(pair.log.waitForState(SocketClosed));
        const auto changes = pair.log.changes();
        // Only the last two changes are compared, as those before them come from connecting. The
        // size has to be checked first, since end() - 2 is not valid on a shorter list.
        ASSERT_GE(changes.size(), 2u);
        EXPECT_EQ(std::vector<Event>(changes.end() - 2, changes.end()), ended);
    }
    {
        SCOPED_TRACE("cleared, or set for a connection gone");
        ConnectedToPlainPeer pair;
        const uint64_t connection = pair.socket.impl().connectionId();
        pair.socket.impl().setDeadline(connection, kLimitMs);
        pair.socket.impl().clearDeadline(connection);
        // No connection here has this id, so the limit must be ignored even though the socket is
        // connected.
        pair.socket.impl().setDeadline(connection + 1, kLimitMs);
        // 300 ms, six times the limit, so either deadline would have fired by now if it still
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(6 * kLimitMs));
        EXPECT_EQ(pair.socket.state(), SocketConnected);
        EXPECT_FALSE(pair.log.sawState(SocketFailed));
    }
    {
        SCOPED_TRACE("looking the host up");
        auto gate = std::make_shared<std::atomic<bool>>(false);
        ScopedLookup slow([gate](const std::string&, std::vector<SocketAddress>& out) {
            while (!gate->load()) std::this_thread::sleep_for(5ms);
            out.push_back(numeric("127.0.0.1"));
            return 0;
        });
        // A live listener, so that a connection started by the late lookup would succeed and
        // appear in the changes.
        PlainListener listener;
        EventLog log;
        Socket socket;
        socket.addHook(&log);
        ASSERT_TRUE(socket.create(SocketKindTcp4));
        ASSERT_TRUE(socket.connect("slow.test", listener.port()));
        // Set while the name is still being looked up: the connection has its id from before there
        // is any address.
        socket.impl().setDeadline(socket.impl().connectionId(), kLimitMs);
        ASSERT_TRUE(log.waitForState(SocketClosed));
        // The lookup answers only after the socket has closed. The 100 ms that follow let a late
        // result do harm if it could.
        gate->store(true);
        std::this_thread::sleep_for(100ms);
        // The abort goes from 1 through 5, unlike a failed lookup, which returns from 1 to 0
        // directly. There is no step to 3, so no connection was tried.
        EXPECT_EQ(log.changes(), (std::vector<Event>{change(0, 1, 0), change(1, 5, SocketAborted), change(5, 0, 0)}));
    }
}
