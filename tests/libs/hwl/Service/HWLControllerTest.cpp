// A controller proxy's conversation with the hardware service over real
// sockets, against the tests' service peer: the framing, the connect
// handshake with its version gates, the service started when it does not
// answer, each refusal with its last error and log line, the disconnect
// message by version, a dropped connection logged once, the dispatch of
// what the service pushes (with counts checked against the bytes), the
// ping, the properties, MIDI out and in, and hostile connect replies.
#include "libs/hwl/Service/HWLController.h"

#include "libs/gp/DebugOutput.h"
#include "libs/ipc/Port.h"
#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/HardwareServicePeer.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Hcy::HWL2;
using Peer = TestSupport::HardwareServicePeer;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives real Controller objects against a peer that speaks the service's side of the sockets. A
// test starts the peer, connects a Controller with a Listener, waits until the peer has connected
// back, and then pushes raw messages or reads what the peer heard. Callbacks can come from another
// thread, so the Listener keeps them as short strings under a lock and the tests poll for them.
// Where a message must have no effect, a valid one is pushed after it and awaited first. The
// service starter is shared by all Controllers, so tests that set one have to mind its lifetime.
struct Listener : ControllerCallback {
    std::mutex lock;
    std::vector<std::string> heard;
    std::vector<std::shared_ptr<Hcy::AB::MidiEvent>> midi;
    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back(s);
    }
    // The second argument is the size of one entry in bytes: a button is two words, a jog value
    // four. The noted number is thus the count after it was checked against the message's length.
    void onButtons(const MessageView& m) override { note("buttons " + std::to_string(entryCount(m, 8))); }
    void onJogValues(const MessageView& m) override { note("jog " + std::to_string(entryCount(m, 16))); }
    void onPair(uint32_t a, uint32_t b) override { note("pair " + std::to_string(a) + " " + std::to_string(b)); }
    void onUIntProperty(uint32_t id, uint32_t v) override { note("uint " + std::to_string(id) + " " + std::to_string(v)); }
    void onFloatProperty(uint32_t id, float v) override { note("float " + std::to_string(id) + " " + std::to_string(v)); }
    void onDevicePresent(bool on) override { note(on ? "present" : "absent"); }
    void onControllerConnected(bool on) override { note(on ? "connected" : "disconnected"); }
    void onMidiEvents(uint32_t port, const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events) override
    {
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back("midi " + std::to_string(port) + " " + std::to_string(events.size()));
        // Each batch replaces the one before. The shared pointers keep the events alive after the
        // callback returns, so a test can look into them later.
        midi = events;
    }
    size_t count(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Whole strings are compared, so a test must spell a note exactly as it was built, such as
        // "float 9 0.500000" with the six decimals of std::to_string.
        return size_t(std::count(heard.begin(), heard.end(), s));
    }
};

// Builds a message whose body starts with a 64-bit stamp, high word first: a stamp of 77 becomes
// the words 0 and 77. The given words follow in the machine's byte order.
Bytes stamped(uint32_t id, uint64_t stamp, std::initializer_list<uint32_t> words)
{
    std::vector<uint32_t> all = {uint32_t(stamp >> 32), uint32_t(stamp)};
    all.insert(all.end(), words);
    Bytes b = Peer::message(id);
    for (uint32_t w : all) {
        b.resize(b.size() + 4);
        std::memcpy(b.data() + b.size() - 4, &w, 4);
    }
    return b;
}

} // namespace

TEST(HWLMessage, IdsStampsAndDurationsAsTheServiceReadsThem)
{
    Message m(code("SgV"), 8, 4);
    // The letters are packed with the first one highest: 'S', 'g', 'V' are 0x53, 0x67, 0x56. The 2
    // above them is the client's top byte, which is why ids are masked before they are compared.
    EXPECT_EQ(m.id(), 0x2536756u);
    EXPECT_EQ(code("true"), 0x74727565u);
    EXPECT_EQ(m.size(), 12u);
    m.setTimestamp(16, 0x0102030405060708ull);
    EXPECT_EQ(m.word(16), 0x01020304u) << "the high word first";
    EXPECT_EQ(m.word(20), 0x05060708u);
    const MessageView view{m.wire(), m.size()};
    EXPECT_EQ(view.id(), code("SgV")) << "the low 24 bits";
    // The view counts offsets from the id, while the Message counts them from 12 bytes earlier.
    // The stamp set at 16 is therefore read at 4.
    EXPECT_EQ(view.timestamp(4), 0x0102030405060708ull);
    struct Case {
        int64_t ns;
        const char16_t* text;
    };
    // The unit follows the size: 61.5 seconds already turn into minutes, and 3723.5 seconds are 1
    // hour, 2 minutes and 3.5 seconds. A negative duration stays in nanoseconds.
    const Case cases[] = {{1500000, u"1.50 ms"},      {61500000000, u"01:01.50"}, {2500000000, u"2.50 s"},
                          {1500, u"1.50 \u00b5s"},   {42, u"42 ns"},             {-5, u"-5 ns"},
                          {3723500000000, u"01:02:03.50"}, {75000000000, u"01:15.00"}};
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.ns), c.text) << c.ns;
    EXPECT_TRUE(isSafePortName("HcyHW.Ctrl_1-x"));
    // Port names become socket file names, so a separator or a double dot could lead out of the
    // sockets' folder. The empty name and names with spaces are refused as well.
    for (const char* bad : {"", "..", "a/b", "../x", "a b", "x..y"}) EXPECT_FALSE(isSafePortName(bad)) << bad;
    EXPECT_FALSE(isSafePortName(std::string(300, 'a')));
}

TEST_F(ServiceTest, ConnectingFollowsTheVersionGatesAndDisconnectingSendsTheVersionsMessage)
{
    Peer peer(0x10400);
    ASSERT_TRUE(peer.start());
    Listener listener;
    Controller c(0x0A11);
    ASSERT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener)) << c.lastError();
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(Controller::serviceVersion(), 0x10400u);
    EXPECT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener)) << "connected already";
    ASSERT_EQ(peer.count(code("SgV")), 1u) << "nothing sent again";
    EXPECT_EQ(peer.count(code("DC")), 1u);
    const auto heard = peer.heard();
    const auto dc = std::find_if(heard.begin(), heard.end(), [](const Peer::Heard& h) { return (h.id() & kIdMask) == code("DC"); });
    ASSERT_NE(dc, heard.end());
    EXPECT_EQ(dc->id() >> 24, 2u) << "the client's top byte";
    EXPECT_EQ(dc->word(1), 0x0A11u);
    EXPECT_EQ(dc->word(2), code("SORV"));
    EXPECT_EQ(dc->word(3), code("prmy"));
    EXPECT_EQ(dc->word(4), 8u) << "\"Sorvane\" and its terminator";
    ASSERT_TRUE(peer.waitFor(code("@C")));
    // The peer's connection back to the client is made on its own time, so connectController
    // returning does not prove that it is there.
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(); }));
    c.disconnect();
    EXPECT_TRUE(peer.waitFor(code("D-")));
    EXPECT_EQ(peer.count(code("Dd")), 0u);
    EXPECT_FALSE(c.isConnected());
    peer.stop();

    // Before 0x10200: 'DI' and 'Du' are refused unlogged; 'DC' connects and
    // 'Dd' says goodbye.
    Peer old(0x101FF);
    // 0x101FF is the last version below the gate. The port names differ from the first peer's, so
    // nothing left of that conversation can answer in this one.
    old.name1 = "HcyPeerController2";
    old.name2 = "SorvanePeerReceive2";
    ASSERT_TRUE(old.start());
    Controller d(0x0A12);
    EXPECT_FALSE(d.connectInstance(code("SORV"), u"Sorvane", code("prmy"), &listener));
    EXPECT_EQ(d.lastError(), Controller::kErrorVersion);
    SubscriptionCallback subscription;
    EXPECT_FALSE(d.connectSubscription(code("SORV"), u"Sorvane", code("prmy"), &subscription));
    EXPECT_EQ(d.lastError(), Controller::kErrorVersion);
    EXPECT_EQ(logged("Unable to connect"), 0u) << "a version refusal is not logged";
    // The same Controller connects after two refusals, so a version refusal must leave nothing
    // behind that blocks a later connect.
    ASSERT_TRUE(d.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    ASSERT_TRUE(eventually([&] { return old.connectedBack(); }));
    d.disconnect();
    EXPECT_TRUE(old.waitFor(code("Dd")));
    EXPECT_EQ(old.count(code("D-")), 0u);
}

TEST_F(ServiceTest, AStoppedServiceIsStartedOnceAndEachRefusalSaysWhy)
{
    Listener listener;
    {
        // Started by the launcher on the first failed 'SgV'.
        Peer peer;
        int starts = 0;
        // The peer exists but does not listen until the starter runs, so the first version
        // question has to fail. The retry after the start then finds it.
        Controller::setServiceStarter([&] {
            ++starts;
            return peer.start();
        });
        Controller c(1);
        EXPECT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener)) << c.lastError();
        EXPECT_EQ(starts, 1);
        c.disconnect();
    }
    {
        int starts = 0;
        Controller::setServiceStarter([&] {
            ++starts;
            return false;
        });
        Controller c(1);
        EXPECT_FALSE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(c.lastError(), Controller::kErrorSend);
        // One failed connect leaves two lines: one for the message that could not be sent and one
        // for the connect that was given up.
        EXPECT_EQ(logged("Unable to send message to server"), 1u);
        EXPECT_EQ(logged("Unable to connect to hardware controller"), 1u);
        // The starter belongs to the class and holds a reference to this block's counter. It is
        // cleared before the counter goes, and the refusals below then run without any launcher.
        Controller::setServiceStarter({});
    }
    struct Refusal {
        const char* what;
        std::function<void(Peer&)> setUp;
        uint32_t error;
        const char* line;
    };
    const std::string longName(150, 'n'); // a safe name no socket path holds
    // Each entry spoils one thing in an otherwise willing peer. The 150 letters pass the name
    // check but exceed the 108 bytes of a Linux socket path, so creating the port fails instead.
    // The raw replies begin with 'true' in little-endian order. The first of them then announces a
    // name length of 65535 with two bytes following, so the length must be checked before the name
    // is read.
    const std::vector<Refusal> refusals = {
        {"a refused connect", [](Peer& p) { p.connectStatus = code("busy"); }, code("busy"), "Server rejected connection request"},
        {"name 2 not creatable", [&](Peer& p) { p.name2 = longName; }, Controller::kErrorComm, "Unable to create port nnnn"},
        {"'@C' not answered 'true'", [](Peer& p) { p.acceptHello = false; }, Controller::kErrorComm, "Unable to establish connection with device"},
        {"a name with '/'", [](Peer& p) { p.name2 = "up/side"; }, Controller::kErrorComm, "Server rejected connection request"},
        {"a name with '..'", [](Peer& p) { p.name1 = "..hidden"; }, Controller::kErrorComm, "Server rejected connection request"},
        {"a 300-character name", [](Peer& p) { p.name1 = std::string(300, 'x'); }, Controller::kErrorComm, "Server rejected connection request"},
        {"name 1 longer than the reply", [](Peer& p) { p.rawConnectReply = {0x65, 0x75, 0x72, 0x74, 0xFF, 0xFF, 0, 0, 'a', 0}; },
         Controller::kErrorComm, "Server rejected connection request"},
        {"name 2 without its terminator",
         [](Peer& p) { p.rawConnectReply = {0x65, 0x75, 0x72, 0x74, 2, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 'b', 'c'}; },
         Controller::kErrorComm, "Server rejected connection request"},
    };
    int n = 0;
    for (const Refusal& r : refusals) {
        Peer peer;
        peer.name1 = "HcyPeerRefusal" + std::to_string(n);
        if (peer.name2 == "SorvanePeerReceive1") peer.name2 = "SorvanePeerRefusal" + std::to_string(n);
        // The peer gets names of its own for this round first, and the entry's change comes after
        // them. The other way round, the bad names would be overwritten.
        r.setUp(peer);
        ++n;
        ASSERT_TRUE(peer.start()) << r.what;
        // Several entries expect the same log line, and the log keeps the earlier ones. Only the
        // growth since this point tells whether this refusal was logged, and logged once.
        const size_t before = logged(r.line);
        Controller c(7);
        EXPECT_FALSE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener)) << r.what;
        EXPECT_EQ(c.lastError(), r.error) << r.what;
        EXPECT_EQ(logged(r.line), before + 1) << r.what;
        EXPECT_FALSE(c.isConnected()) << r.what;
    }
}

namespace {

// The main handler's socket, bound and listening; closed at once for a
// stale socket (connects refused), kept for a service that never accepts
// nor answers.
int mainHandlerSocket(bool keepListening)
{
    const std::string path = Hcy::IPC::socketPathFor(Controller::kMainHandlerName);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Replaces the folder's permissions with the owner's alone, whatever the process's umask gave
    // it.
    std::filesystem::permissions(std::filesystem::path(path).parent_path(), std::filesystem::perms::owner_all);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    // While the socket listens, the kernel completes connects into the backlog without any accept.
    // The client thus connects and sends, then waits for a reply that never comes. Closing the
    // descriptor leaves the socket file in place, and connecting to it is refused.
    if (keepListening) return fd;
    ::close(fd);
    return -1;
}

} // namespace

// A socket file does not make a service: a starter that claims success
// every time, over a socket that refuses or a service that never answers,
// is asked once, and every wait ends at its limit.
TEST_F(ServiceTest, AStaleOrSilentSocketAndAStarterThatAlwaysSucceedsNeverHoldTheConnect)
{
    using Clock = std::chrono::steady_clock;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "stale");
        const int listener = mainHandlerSocket(silent);
        int starts = 0;
        // The starter reports success without starting anything, so a connect that trusted its
        // answer and asked again on each failure would never end.
        Controller::setServiceStarter([&] {
            ++starts;
            return true;
        });
        Listener listener1;
        Controller c(1);
        const auto began = Clock::now();
        EXPECT_FALSE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener1));
        const auto took = Clock::now() - began;
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(Controller::serviceVersion(), 0u);
        // The version call, the wait after the start and the connect
        // request: each within its limit.
        EXPECT_LT(took, std::chrono::milliseconds(3 * Hcy::IPC::kDefaultIoTimeoutMs + 1500));

        // The counter starts again because the connect above has used the starter once. A stale
        // socket refuses immediately, which leaves this look enough time to ask the starter.
        starts = 0;
        const auto looked = Clock::now();
        EXPECT_FALSE(Controller::findService(600));
        EXPECT_LT(Clock::now() - looked, std::chrono::milliseconds(600 + 1500)) << "the look's own bound";
        // A silent service's version call takes the whole look: no time
        // is left to start one.
        EXPECT_EQ(starts, silent ? 0 : 1);
        Controller::setServiceStarter({});
        // Closing does not remove the socket's file. It is unlinked as well, since the next bind
        // to the same path would fail while it exists.
        if (listener >= 0) ::close(listener);
        ::unlink(Hcy::IPC::socketPathFor(Controller::kMainHandlerName).c_str());
    }
    // A service that answers is found at once, without a start.
    Peer peer;
    ASSERT_TRUE(peer.start());
    int starts = 0;
    Controller::setServiceStarter([&] {
        ++starts;
        return true;
    });
    EXPECT_TRUE(Controller::findService(600));
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(Controller::serviceVersion(), 0x10400u);
    Controller::setServiceStarter({});
}

TEST_F(ServiceTest, WhatTheServicePushesReachesTheListenerAndTheServiceIsAnswered)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    Listener listener;
    Controller c(3);
    ASSERT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(); }));

    ASSERT_TRUE(peer.push(Peer::message(code("CN"), {kTrue})));
    ASSERT_TRUE(peer.push(Peer::message(code("DN"), {0})));
    // The body is a count and then two words per button, so the 2 is borne out by four words. The
    // next message claims 3 with two words present.
    ASSERT_TRUE(peer.push(stamped(code("sN"), 77, {2, 10, 1, 11, 0})));
    ASSERT_TRUE(peer.push(stamped(code("sN"), 77, {3, 10, 1})) ) << "a count larger than its entries";
    ASSERT_TRUE(peer.push(stamped(code("pN"), 5, {2, 1, 2, 3, 4})));
    ASSERT_TRUE(peer.push(stamped(code("jN"), 5, {1, 5, 100, 200, 0x0101})));
    // A count of 0x80000000 times 16 bytes is 2^35, which is 0 in 32 bits. A check that multiplied
    // in 32 bits would find that it fits this empty message.
    ASSERT_TRUE(peer.push(stamped(code("jN"), 5, {0x80000000u})));
    ASSERT_TRUE(peer.push(Peer::message(code("VNf"), {9, 1234})));
    // The word holds the bits of the float 0.5, not a number to convert, and has to reach the
    // listener as 0.5.
    ASSERT_TRUE(peer.push(Peer::message(code("VNu"), {9, std::bit_cast<uint32_t>(0.5f)})));
    ASSERT_TRUE(peer.push(Bytes{1, 2, 3})) << "three bytes";
    // This is the last well-formed message before the three stray bytes, and one connection
    // delivers in order. Once it is noted, all the pushes before it have been handled, so the
    // counts below are final.
    ASSERT_TRUE(eventually([&] { return listener.count("float 9 0.500000") == 1; }));
    EXPECT_TRUE(c.isHardwareConnected());
    EXPECT_EQ(c.devicePresence(), 0);
    EXPECT_EQ(listener.count("connected"), 1u);
    EXPECT_EQ(listener.count("absent"), 1u);
    EXPECT_EQ(listener.count("buttons 2"), 1u);
    EXPECT_EQ(listener.count("buttons 3"), 0u) << "the count past the bytes is refused";
    EXPECT_EQ(listener.count("pair 1 2"), 1u);
    EXPECT_EQ(listener.count("pair 3 4"), 1u);
    EXPECT_EQ(listener.count("jog 1"), 1u);
    EXPECT_EQ(listener.count("uint 9 1234"), 1u) << "'VNf' goes to the integer slot";

    // The ping: answered with the same two words.
    ASSERT_TRUE(peer.push(stamped(code("@@"), 0x1122334455667788ull, {})));
    ASSERT_TRUE(peer.waitFor(code("@#")));
    for (const Peer::Heard& h : peer.heard())
        if ((h.id() & kIdMask) == code("@#")) {
            EXPECT_EQ(h.word(1), 0x11223344u);
            EXPECT_EQ(h.word(2), 0x55667788u);
        }
    // Properties.
    Bytes reply;
    ASSERT_TRUE(peer.push(Peer::message(code("#sI"), {0, 20})));
    // The get follows the set on the same connection, so its four-byte reply must already carry
    // the new threshold.
    ASSERT_TRUE(peer.push(Peer::message(code("#gI"), {0, 0}), &reply, 4));
    ASSERT_EQ(reply.size(), 4u);
    uint32_t threshold = 0;
    std::memcpy(&threshold, reply.data(), 4);
    EXPECT_EQ(threshold, 20u);
    EXPECT_EQ(c.timingThreshold(), 20.0);
    ASSERT_TRUE(peer.push(Peer::message(code("#s?"), {0, code("ipc ")})));
    ASSERT_TRUE(eventually([&] { return c.traceMode() == code("ipc "); }));

    // MIDI in: two short messages around a SysEx of 5 bytes (and the spare
    // word the service leaves after it).
    ASSERT_TRUE(peer.push(stamped(code("MS"), 9, {4, 123, 7, 0x457F90, 0xF0, 5, 0x04030201, 0x05, 0, 0x403080})));
    ASSERT_TRUE(eventually([&] { return listener.count("midi 4 3") == 1; }));
    ASSERT_EQ(listener.midi.size(), 3u);
    EXPECT_EQ(listener.midi[0]->messageWord(), 0x457F90u);
    EXPECT_EQ(listener.midi[1]->kind, uint32_t(Hcy::AB::kMidiSysEx));
    EXPECT_EQ(listener.midi[1]->length, 5u);
    EXPECT_EQ(listener.midi[2]->messageWord(), 0x403080u);
    // Hostile: a SysEx length near 2^32, a word count past the bytes.
    ASSERT_TRUE(peer.push(stamped(code("MS"), 9, {4, 0, 3, 0xF0, 0xFFFFFFFDu, 1})));
    ASSERT_TRUE(peer.push(stamped(code("MS"), 9, {4, 0, 40000, 0x90})));
    // Serves as the end mark: when the disconnect is noted, both hostile messages before it have
    // been dealt with.
    ASSERT_TRUE(peer.push(Peer::message(code("CN"), {0})));
    ASSERT_TRUE(eventually([&] { return listener.count("disconnected") == 1; }));
    // 0xFFFFFFFD plus 3 wraps to 0 in 32 bits, so rounding such a length up to words could make it
    // look like no data at all. The listener still gets a call, with no events. The count of 40000
    // leads to no call, or this number would be 2.
    EXPECT_EQ(listener.count("midi 4 0"), 1u) << "the SysEx that overruns ends the walk";
    EXPECT_EQ(listener.count("midi 4 1"), 0u);
}

// The service tells the unit present on the receive connection while the
// client's question about it is on its way back with the older answer: the
// presence the service told last is the one kept and answered.
TEST_F(ServiceTest, APresenceToldWhileItIsAskedOutlivesTheOlderAnswer)
{
    Peer peer;
    Listener listener;
    // Declared after the peer and the listener, so it is destroyed before them and cannot call a
    // listener that is already gone.
    Controller c(3);
    // Runs in the peer between the question and its answer. Waiting until the Controller holds the
    // pushed presence fixes the order: the push has taken effect before the older 'absent' is
    // sent. The hook is set before the peer starts, as the peer's own threads use it.
    peer.beforePresenceAnswer = [&] {
        peer.pushTo(0, Peer::message(code("DN"), {kTrue}));
        eventually([&] { return c.devicePresence() == 1; });
    };
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(); }));

    EXPECT_TRUE(c.isDevicePresent()) << "the service answered 'absent' after it told 'present'";
    EXPECT_EQ(c.devicePresence(), 1);
    EXPECT_EQ(listener.count("present"), 1u);

    // Asked with nothing told meanwhile, the answer is stored.
    peer.beforePresenceAnswer = nullptr;
    // The peer's unit is absent unless a test says otherwise, so a plain question now replaces the
    // stored 1 with 0.
    EXPECT_FALSE(c.isDevicePresent());
    EXPECT_EQ(c.devicePresence(), 0);
    peer.unitPresent = true;
    EXPECT_TRUE(c.isDevicePresent());
    EXPECT_EQ(c.devicePresence(), 1);
}

TEST_F(ServiceTest, MidiGoesOutAsOneMessageAndABrokenConnectionIsLoggedOnce)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    Listener listener;
    Controller c(4);
    ASSERT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("Midi"), &listener));
    std::vector<std::shared_ptr<Hcy::AB::MidiEvent>> events;
    // The status byte is the lowest one: 0x7F3C90 is a note on (0x90) for note 0x3C with velocity
    // 0x7F.
    for (uint32_t word : {0x7F3C90u, 0x003C80u, 0x0040B0u}) {
        auto e = std::make_shared<Hcy::AB::MidiEvent>();
        e->setMessageWord(word);
        events.push_back(e);
    }
    ASSERT_TRUE(c.sendMidiEvents(events, 2, 0xAABBCCDD00112233ull));
    Hcy::AB::MidiSysExEvent* record = Hcy::AB::createEventRecord(5);
    for (uint32_t i = 0; i < 5; ++i) record->setByte(i, uint8_t(0x10 + i));
    // The record comes from createEventRecord and has to go back through freeEventRecord, not
    // delete. The deleter gets the base pointer, hence the cast.
    std::shared_ptr<Hcy::AB::MidiEvent> sysEx(record, [](Hcy::AB::MidiEvent* e) {
        Hcy::AB::freeEventRecord(static_cast<Hcy::AB::MidiSysExEvent*>(e));
    });
    const uint32_t sysExLength = record->length;
    ASSERT_TRUE(c.sendMidiEvents({sysEx}, 2));
    EXPECT_FALSE(c.sendMidiEvents({}, 2)) << "no words, nothing sent";
    ASSERT_TRUE(peer.waitFor(code("MS"), 2));
    std::vector<Peer::Heard> ms;
    for (const Peer::Heard& h : peer.heard())
        if ((h.id() & kIdMask) == code("MS")) ms.push_back(h);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].port, "midi") << "on the MIDI port";
    // Nine words: the id, two for the stamp, the port, one more, the count and the three MIDI
    // words.
    EXPECT_EQ(ms[0].bytes.size(), 36u);
    EXPECT_EQ(ms[0].word(1), 0xAABBCCDDu);
    EXPECT_EQ(ms[0].word(3), 2u);
    EXPECT_EQ(ms[0].word(5), 3u) << "three words";
    EXPECT_EQ(ms[0].word(6), 0x7F3C90u);
    ASSERT_EQ(sysExLength, 5u);
    EXPECT_EQ(ms[1].word(5), 4u) << "one SysEx of 5 bytes: its word, its length and two data words";
    EXPECT_EQ(Controller::midiWords({sysEx}).size(), 2u + (sysExLength + 3) / 4);

    // The service goes away: the next requests fail, the drop is logged once.
    peer.stop();
    Message get(code("Vgu"), 4, 4);
    // A request may still go out before the drop is noticed, so just one of the three has to fail.
    // The chain stops at the first that does.
    EXPECT_FALSE(c.sendMessage(get) && c.sendMessage(get) && c.sendMessage(get));
    EXPECT_TRUE(eventually([&] { return logged("Connection dropped") == 1; }));
    EXPECT_FALSE(c.isConnected());
    // With the drop known, a further request fails without a second log line.
    EXPECT_FALSE(c.sendMessage(get));
    EXPECT_EQ(logged("Connection dropped"), 1u);
    c.disconnect();
}

TEST_F(ServiceTest, TheSubscriptionHearsAnnouncedNamesAndIgnoresOnesWithoutTheirEnd)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    struct Names : SubscriptionCallback {
        std::mutex lock;
        std::vector<Hcy::GP::String> added, removed;
        void onDeviceAdded(const Hcy::GP::String& n) override
        {
            std::lock_guard<std::mutex> hold(lock);
            added.push_back(n);
        }
        void onDeviceRemoved(const Hcy::GP::String& n) override
        {
            std::lock_guard<std::mutex> hold(lock);
            removed.push_back(n);
        }
    } names;
    Controller subscription(1);
    ASSERT_TRUE(subscription.connectSubscription(code("SORV"), u"Sorvane", code("prmy"), &names));
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(); }));
    auto announce = [&](uint32_t id, const std::u16string& name, bool terminated) {
        // Three words stand before the name, and the name is UTF-16 with the low byte first, so
        // U+00C5 goes out as C5 00. Leaving out the terminator makes the name run to the very end
        // of the message.
        Bytes b = Peer::message(id, {0, 0, 0});
        for (char16_t unit : terminated ? name + u'\0' : name) {
            b.push_back(uint8_t(unit));
            b.push_back(uint8_t(unit >> 8));
        }
        return peer.push(b);
    };
    ASSERT_TRUE(announce(code("DN+"), u"No End", false));
    ASSERT_TRUE(announce(code("DN+"), u"Tarn \u00c5", true));
    ASSERT_TRUE(announce(code("DN-"), u"Tarn \u00c5", true));
    ASSERT_TRUE(peer.push(Peer::message(code("sN"), {0, 0, 0})) ) << "not a subscription's message";
    // The removal was pushed after both additions, so once it is heard, the unterminated name has
    // been passed over and the additions can be counted.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(names.lock);
        return names.removed.size() == 1;
    }));
    ASSERT_EQ(names.added.size(), 1u);
    EXPECT_EQ(names.added[0], u"Tarn \u00c5");
    subscription.disconnect();
}

TEST_F(ServiceTest, DisplayLinesGoOutWhenChangedAndAllAgainWhenForced)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    Listener listener;
    Controller c(4);
    const uint8_t abc[] = {'A', 'B', 'C'};
    EXPECT_TRUE(c.setDisplayText(0, abc, 3, true));
    // A line is its bytes together with their encoding. Comparing the bytes alone would leave the
    // text on the display in the old encoding.
    EXPECT_TRUE(c.setDisplayText(0, abc, 3, false)) << "another encoding is a change";
    EXPECT_FALSE(c.setDisplayText(0, abc, 3, false)) << "the same bytes are not";
    // Lines count from 0, so the maximum itself is the first number out of range.
    EXPECT_FALSE(c.setDisplayText(Controller::kMaxTextLines, abc, 3, false)) << "no such line";
    EXPECT_FALSE(c.setDisplayText(2, nullptr, 3, false));
    const std::vector<uint8_t> big(1000, 'x');
    EXPECT_TRUE(c.setDisplayText(1, big.data(), uint32_t(big.size()), false));
    EXPECT_EQ(c.displayText(1).size(), Controller::kMaxDisplayTextBytes) << "cut to one message's bytes";
    // Not connected: nothing goes, the lines stay due.
    c.flushDisplayText(true);

    ASSERT_TRUE(c.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(0); }));
    ASSERT_TRUE(peer.push(Peer::message(code("CN"), {Peer::kTrue})));
    ASSERT_TRUE(eventually([&] { return c.isHardwareConnected(); }));
    // Even the unforced flush sends both lines, because the earlier one without a connection must
    // not have marked them as sent.
    c.flushDisplayText(false);
    ASSERT_TRUE(peer.waitFor(code("tX"), 2));
    auto lines = peer.displayLines();
    EXPECT_EQ(lines[0], "ABC");
    EXPECT_EQ(lines[1], std::string(Controller::kMaxDisplayTextBytes, 'x'));
    for (const Peer::Heard& h : peer.heard()) {
        if ((h.id() & kIdMask) != code("tX")) continue;
        EXPECT_EQ(h.word(1), Controller::kTextFormatVersion);
        EXPECT_EQ(h.word(3), 0u) << "8-bit";
        // The 20 bytes are the id, version, line, encoding and length. "ABC" declares 3 bytes but
        // takes 4, so its message has 24; the length word keeps the real size.
        EXPECT_EQ(h.bytes.size(), 20 + ((size_t(h.word(4)) + 3) & ~size_t(3))) << "the bytes padded to a word";
    }
    // Nothing changed: nothing sent; forced: every line again.
    c.flushDisplayText(false);
    EXPECT_EQ(peer.count(code("tX")), 2u);
    c.flushDisplayText(true);
    EXPECT_TRUE(peer.waitFor(code("tX"), 4));
    c.disconnect();
}

TEST(HardwareServicePeerText, TheServiceRefusesLinesThatDoNotHoldTogether)
{
    using Heard = Peer::Heard;
    // The declared length and the number of bytes that follow are separate arguments, so that a
    // case can make them disagree.
    auto make = [](uint32_t version, uint32_t line, uint32_t encoding, uint32_t length, size_t bytes) {
        Heard h;
        h.port = "send";
        h.bytes = Peer::message(code("tX"), {version, line, encoding, length});
        h.bytes.resize(h.bytes.size() + bytes, 'a');
        return h;
    };
    Peer::TextLine t;
    const struct {
        Heard heard;
        bool taken;
    } kCases[] = {
        {make(1, 0, 0, 4, 4), true},      {make(2, 0, 0, 4, 4), false},  {make(1, 8, 0, 4, 4), false},
        {make(1, 0, 2, 4, 4), false},     {make(1, 0, 0, 257, 260), false}, {make(1, 0, 0, 8, 4), false},
        {make(1, 7, 1, 256, 256), true},
    };
    for (const auto& c : kCases) EXPECT_EQ(Peer::decodeText(c.heard, t), c.taken) << c.heard.word(1) << " " << c.heard.word(2);
}
