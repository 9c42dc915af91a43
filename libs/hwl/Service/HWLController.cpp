/*
 * Talks to a hardware service over named IPC ports. Connecting asks for the service version,
 * starts the service when it stays silent, and sends a request to the main handler, which answers
 * with two port names: one to send on and one to open for receiving. After that, calls pack a
 * Message and go through sendMessage(), while incoming messages are size-checked on the receive
 * thread and handed to the listener. Both sides reach the ports through m_portsLock, and the
 * listener has to stay alive until disconnect() has returned.
 */
#include "libs/hwl/Service/HWLController.h"

#include "libs/gp/DebugOutput.h"
#include "libs/gp/LibraryLog.h"
#include "libs/ipc/Port.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <unistd.h>
#include <cstring>

namespace Hcy::HWL2 {

namespace {

// One value for the whole process, shared by all controllers; 0 stands for a service that has not
// answered.
std::atomic<uint32_t> g_serviceVersion{0};
std::mutex g_starterLock;
std::function<bool()> g_starter;

constexpr uint32_t kDN = code("DN"), kCN = code("CN"), kSN = code("sN"), kPN = code("pN"), kEN = code("eN"),
                   kWN = code("wN"), kJN = code("jN"), kTriplesN = code("PN"), kMS = code("MS"), kVNf = code("VNf"),
                   kVNu = code("VNu"), kPing = code("@@"), kPingAnswer = code("@#"), kAdded = code("DN+"),
                   kRemoved = code("DN-");

// Replaces the first %1% only; a text without the placeholder comes back unchanged.
std::string fmt1(const char* text, const std::string& value)
{
    std::string out = text;
    const size_t at = out.find("%1%");
    if (at != std::string::npos) out.replace(at, 3, value);
    return out;
}

// A zero-terminated narrow name inside [offset, end) of the reply; false
// when there is no terminator there.
bool narrowName(const uint8_t* bytes, uint32_t offset, uint32_t end, std::string& out)
{
    for (uint32_t i = offset; i < end; ++i)
        if (bytes[i] == 0) {
            // A terminator right at offset gives an empty name and still counts as found.
            out.assign(reinterpret_cast<const char*>(bytes + offset), i - offset);
            return true;
        }
    return false;
}

} // namespace

// ---- the receive port ---------------------------------------------------------

class IPCReceivePort : public Hcy::IPC::ReceivePort {
public:
    using Handler = std::function<bool(const uint8_t*, uint32_t, const void**, uint32_t*)>;
    explicit IPCReceivePort(const std::string& name) : ReceivePort(name.c_str()), m_buffer(Controller::kReceiveBytes) {}
    ~IPCReceivePort() override
    {
        // Stopped here and not left to the base class: m_buffer and m_handler are destroyed before
        // the base destructor runs, and the receive callback uses both.
        stop();
        close();
    }
    // The port receives into m_buffer, the same memory the callback in setHandler() reads, so a
    // message's bytes are good only until its handler returns.
    bool open() { return create(m_buffer.data(), uint32_t(m_buffer.size())); }
    void setHandler(Handler handler)
    {
        // Stored before start(), so the first message already finds its handler. The reply size is
        // preset to 0, which leaves a handler that writes none with an empty reply; the handler's
        // own result is dropped.
        m_handler = std::move(handler);
        start([this](uint32_t size, const void** reply, uint32_t* replySize) {
            *replySize = 0;
            if (m_handler) m_handler(m_buffer.data(), size, reply, replySize);
            return 0;
        });
    }

private:
    std::vector<uint8_t> m_buffer;
    Handler m_handler;
};

struct Controller::Ports {
    std::shared_ptr<Hcy::IPC::SendPort> send;
    std::shared_ptr<Hcy::IPC::SendPort> midi;
    std::unique_ptr<IPCReceivePort> receive;
};

// ---- the listener's own bodies ---------------------------------------------------

uint32_t entryCount(const MessageView& message, uint32_t entrySize)
{
    const uint32_t count = message.word(12);
    // The header check comes first so that the subtraction below cannot wrap, and a zero entry
    // size never reaches the division.
    if (!message.has(kEntriesOffset, 0) || entrySize == 0) return 0;
    // Dividing the room avoids the overflow that count * entrySize could have. With 24 bytes of
    // entries of 8 bytes each, a count of 3 is accepted and a count of 4 gives 0, not a shortened
    // 3.
    return count <= (message.size - kEntriesOffset) / entrySize ? count : 0;
}

void ControllerCallback::onPairs(const MessageView& m)
{
    // A count that does not fit the message comes back as 0, so onPair() is then not called at
    // all.
    const uint32_t n = entryCount(m, 8);
    for (uint32_t i = 0; i < n; ++i) onPair(m.word(kEntriesOffset + 8 * i), m.word(kEntriesOffset + 8 * i + 4));
}

void ControllerCallback::onTriples(const MessageView& m)
{
    const uint32_t n = entryCount(m, 12);
    for (uint32_t i = 0; i < n; ++i)
        onTriple(m.word(kEntriesOffset + 12 * i), m.word(kEntriesOffset + 12 * i + 4), m.word(kEntriesOffset + 12 * i + 8));
}

// Turns the packed words into event objects and passes them on in one onMidiEvents() call. A short
// message takes one word; a system exclusive takes a header word, a byte length and its data
// rounded up to words. A cut-short entry ends the loop, but the events read before it are still
// delivered, and the call is made even with an empty list.
void ControllerCallback::onMidiMessage(const MessageView& m)
{
    // id, stamp (2 words), port, event time, word count, then the words.
    constexpr uint32_t kWords = 24;
    const uint32_t port = m.word(12), time = m.word(16);
    const uint64_t claimed = m.word(20);
    // The claimed count is cut down to the words that really follow the header.
    const uint64_t count = m.has(kWords, 0) ? std::min<uint64_t>(claimed, (m.size - kWords) / 4) : 0;
    std::vector<std::shared_ptr<Hcy::AB::MidiEvent>> events;
    for (uint64_t i = 0; i < count;) {
        const uint32_t word = m.word(uint32_t(kWords + 4 * i));
        if ((word & 0xFF) == 0xF0) {
            if (i + 1 >= count) break;
            const uint64_t length = m.word(uint32_t(kWords + 4 * (i + 1)));
            // The 64-bit length keeps + 3 from wrapping for huge values. A length of 6 needs 2
            // data words, so at i = 0 the count must be at least 4: header, length and two of
            // data.
            const uint64_t dataWords = (length + 3) / 4;
            if (i + 1 + dataWords >= count) break;
            Hcy::AB::MidiSysExEvent* record = Hcy::AB::createEventRecord(uint32_t(length));
            if (!record) break;
            // The record comes from createEventRecord(), so it needs the matching free function as
            // deleter instead of a plain delete.
            std::shared_ptr<Hcy::AB::MidiEvent> event(record, [](Hcy::AB::MidiEvent* e) {
                Hcy::AB::freeEventRecord(static_cast<Hcy::AB::MidiSysExEvent*>(e));
            });
            record->setHeaderWord(word);
            // The message has a single event time, which all its events share.
            record->frame = int32_t(time);
            std::memcpy(record->payload(), m.bytes + kWords + 4 * (i + 2), size_t(length));
            record->length = uint32_t(length);
            events.push_back(std::move(event));
            // The entry's words and one more (the service leaves a word after the data).
            i += 2 + dataWords + 1;
            continue;
        }
        auto event = std::make_shared<Hcy::AB::MidiEvent>();
        event->frame = int32_t(time);
        event->setMessageWord(word);
        events.push_back(std::move(event));
        ++i;
    }
    onMidiEvents(port, events);
}

// ---- the controller --------------------------------------------------------------

bool Interfaces::LEDs::setLEDFraction(uint32_t index, float x)
{
    // The first test catches NaN, the only value unequal to itself; converting NaN or an
    // out-of-range float to an integer is undefined.
    x = x != x ? 0.0f : x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    // The conversion cuts the fraction off: a maximum level of 127 with x = 0.5 gives 63.5 and so
    // 63.
    return setLED(index, clampLevel(uint8_t(float(m_maximumLevel) * x)));
}

bool Interfaces::LEDs::setLEDPercent(uint32_t index, float x)
{
    float p = x != x ? 0.0f : x * 100.0f;
    p = p < 0.0f ? 0.0f : p > 100.0f ? 100.0f : p;
    // Adding 0.5 rounds to the nearest percent: 0.256 gives 25.6, then 26 (0x1A), and is sent as
    // 0x9A with the top bit set.
    const uint32_t percent = uint32_t(p + 0.5f);
    return setLED(index, uint8_t(0x80 | (percent & 0x7F)));
}

Controller::Controller(uint32_t productId, const Descriptor& descriptor)
    : ControllerBase(descriptor), m_productId(productId)
{
}

// The owner disconnects first; what is left open goes here, without a word
// to listeners that may be gone already.
Controller::~Controller()
{
    m_listener = nullptr;
    m_subscriptionListener = nullptr;
    disconnect();
}

uint32_t Controller::serviceVersion() { return g_serviceVersion.load(); }
void Controller::setServiceVersion(uint32_t version) { g_serviceVersion.store(version); }

void Controller::setServiceStarter(std::function<bool()> starter)
{
    std::lock_guard<std::mutex> hold(g_starterLock);
    g_starter = std::move(starter);
}

bool Controller::startHardwareService()
{
    std::function<bool()> starter;
    {
        std::lock_guard<std::mutex> hold(g_starterLock);
        // Copied under the lock and called after it is released, so a slow starter blocks no one
        // and may itself call setServiceStarter().
        starter = g_starter;
    }
    return starter && starter();
}

namespace {

// 'SgV' to the main handler, waiting at most `milliseconds` (and the
// handler's own limit); the version is stored when it answers.
bool askVersion(int32_t milliseconds)
{
    Message version(code("SgV"), 0, 4);
    uint32_t got = 0;
    // The lower bound of 1 means that even a caller with no time left makes one short attempt.
    const int32_t limit = std::clamp<int32_t>(milliseconds, 1, Hcy::IPC::kDefaultIoTimeoutMs);
    if (Hcy::IPC::callPort(Controller::kMainHandlerName, version.wire(), version.size(), version.reply(), 4, &got,
                           limit) != Hcy::IPC::CallResult::Replied ||
        got != 4)
        return false;
    // Written only after a full 4-byte answer; a failed call leaves the old version in place,
    // which is why callers reset it to 0 themselves.
    Controller::setServiceVersion(version.replyWord(0));
    return true;
}

int32_t millisecondsUntil(uint64_t end)
{
    const uint64_t now = timestampNow();
    // Nanoseconds become whole milliseconds, rounded down: 2.9 ms left gives 2 and anything under
    // 1 ms gives 0, which callers treat as time up.
    return now >= end ? 0 : int32_t(std::min<uint64_t>((end - now) / 1000000ull, INT32_MAX));
}

} // namespace

bool Controller::waitForService(int32_t milliseconds)
{
    // Without a socket path no attempt could succeed, so it gives up at once instead of polling
    // until the deadline.
    if (Hcy::IPC::socketPathFor(kMainHandlerName).empty()) return false;
    const uint64_t end = timestampNow() + uint64_t(milliseconds < 0 ? 0 : milliseconds) * 1000000ull;
    for (;;) {
        const int32_t left = millisecondsUntil(end);
        if (left <= 0) return false;
        // Each try may use all the time that is left, so one slow answer cannot push the loop much
        // past its deadline.
        if (askVersion(left)) return true;
        // A refused or missing socket fails at once: a moment before the
        // next try, so that a service still starting is not hammered.
        if (millisecondsUntil(end) > 0) ::usleep(20000);
    }
}

// One deadline covers asking, starting and waiting. With 0 milliseconds the version is still asked
// for once, because askVersion() raises the limit to 1, but the starter is not run. The starter's
// own running time cannot be cut short here; it only shrinks the wait that follows.
bool Controller::findService(int32_t milliseconds)
{
    const uint64_t end = timestampNow() + uint64_t(milliseconds < 0 ? 0 : milliseconds) * 1000000ull;
    if (askVersion(millisecondsUntil(end))) return true;
    // Drops a version stored by an earlier answer, so that a service now silent does not look
    // present.
    setServiceVersion(0);
    const bool found = millisecondsUntil(end) > 0 && startHardwareService() && waitForService(millisecondsUntil(end));
    if (!found) setServiceVersion(0);
    return found;
}

void Controller::log(const std::string& text) const
{
    std::string line = kLogChannel;
    line += ": ";
    line += text;
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogInfo, Hcy::GP::W(line));
    // The library log gets every line; the debug output gets it only while its channel is enabled.
    if (Hcy::GP::isDebugChannelEnabled(kLogChannel)) Hcy::GP::writeDebugOutputNarrow(kLogChannel, text);
}

std::shared_ptr<Controller::Ports> Controller::ports() const
{
    // Returns a counted reference, so the caller's ports stay alive even if releasePorts() swaps
    // them out a moment later.
    std::lock_guard<std::mutex> hold(m_portsLock);
    return m_ports;
}

bool Controller::connectController(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                                   ControllerCallback* listener)
{
    // Already connected counts as success here and the earlier listener stays in use; the other
    // two connect calls return false in that case.
    if (isConnected()) return true;
    m_listener = listener;
    return connect(code("DC"), clientCode, name, kindCode, 0x10001);
}

bool Controller::connectInstance(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                                 ControllerCallback* listener)
{
    if (isConnected()) return false;
    m_listener = listener;
    return connect(code("DI"), clientCode, name, kindCode, 0x10200);
}

bool Controller::connectSubscription(uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                                     SubscriptionCallback* listener)
{
    if (isConnected()) return false;
    // Sets the subscription listener only; connect() picks the matching message handler from the
    // request code.
    m_subscriptionListener = listener;
    return connect(code("Du"), clientCode, name, kindCode, 0x10200);
}

// Runs the whole handshake: version check, request to the main handler, send port, optional MIDI
// port, receive port, then '@C' to tell the service which port to send to. Each failed step stores
// its reason in m_lastError. Ports published before a failed '@C' stay in m_ports until the next
// connect() or disconnect() releases them.
bool Controller::connect(uint32_t request, uint32_t clientCode, const Hcy::GP::String& name, uint32_t kindCode,
                         uint32_t minimumVersion)
{
    if (isConnected()) return false;
    // Ports a failed or dropped connection left go now, on the owner's thread.
    releasePorts(false);
    m_dropped.store(false);
    m_lastError.store(0);
    // 2 selects the subscription handler, 1 adds a separate MIDI send port, 0 needs neither.
    const int kind = request == code("Du") ? 2 : kindCode == code("Midi") ? 1 : 0;
    bool connected = false;
    try {
        // The version, starting the service once when it does not answer
        // and giving it a bounded while to: a starter that always claims
        // success, or a socket nobody answers, must not hold the caller.
        bool answered = askVersion(Hcy::IPC::kDefaultIoTimeoutMs);
        if (!answered) {
            setServiceVersion(0);
            answered = startHardwareService() && waitForService(kServiceStartWaitMs);
        }
        // An answer of 0x10001 is enough for connectController() but ends here with kErrorVersion
        // for an instance or a subscription, which ask for 0x10200.
        if (answered && serviceVersion() < minimumVersion) {
            m_lastError.store(kErrorVersion);
            return false;
        }
        // The request below is still tried without a version; if nobody answers that either, the
        // error becomes kErrorSend.
        if (!answered) setServiceVersion(0);

        // The name with its terminator, at most 1024 units.
        Hcy::GP::String client = name.substr(0, kMaxNameUnits - 1);
        // Counts the terminator: a name of 5 units gives 6, so the payload is 16 + 12 = 28 bytes.
        const uint32_t units = uint32_t(client.size() + 1);
        Message connectRequest(request, 16 + 2 * units, kConnectReplyBytes);
        connectRequest.setPayloadWord(0, m_productId);
        connectRequest.setPayloadWord(1, clientCode);
        connectRequest.setPayloadWord(2, kindCode);
        connectRequest.setPayloadWord(3, units);
        // The payload starts at byte 16 of the message, so byte 32 is right behind its four words.
        connectRequest.setBytes(32, client.c_str(), 2 * units);
        uint32_t got = 0;
        // Under 8 bytes the status and length words are not both there, so such a reply is treated
        // like a failed send.
        if (Hcy::IPC::callPort(kMainHandlerName, connectRequest.wire(), connectRequest.size(), connectRequest.reply(),
                               kConnectReplyBytes, &got) != Hcy::IPC::CallResult::Replied ||
            got < 8) {
            m_lastError.store(kErrorSend);
            log("Unable to send message to server");
        } else if (connectRequest.replyWord(0) != kTrue) {
            // The service's own status word becomes the last error.
            m_lastError.store(connectRequest.replyWord(0));
            log("Server rejected connection request");
        } else {
            // status, L, name 1 (L bytes, terminated), a word, name 2.
            const uint8_t* reply = connectRequest.reply();
            const uint32_t length = connectRequest.replyWord(1);
            std::string name1, name2;
            // Each length test guards the reads and subtractions after it. With a name 1 of 6
            // characters L is 7: name 1 fills bytes 8 to 14, the skipped word 15 to 18, and name 2
            // starts at 19.
            const bool parsed = length > 0 && length <= got - 8 && narrowName(reply, 8, 8 + length, name1) &&
                                got - 8 - length >= 4 && narrowName(reply, 8 + length + 4, got, name2);
            // The names come from the reply and are used to open ports, so they are checked first,
            // including the "Midi" form built from name 1 further down.
            if (!parsed || !isSafePortName(name1) || !isSafePortName(name2) || !isSafePortName(name1 + "Midi")) {
                m_lastError.store(kErrorComm);
                log("Server rejected connection request");
            } else {
                // Kept local until all ports are open; on an early failure it goes out of scope
                // and closes nothing that others could be using.
                auto made = std::make_shared<Ports>();
                made->send = std::make_shared<Hcy::IPC::SendPort>(name1.c_str());
                if (!made->send->connect([this] { onConnectionDropped(); })) {
                    m_lastError.store(kErrorComm);
                    log("Unable to establish connection with device");
                } else {
                    if (kind == 1) {
                        made->midi = std::make_shared<Hcy::IPC::SendPort>((name1 + "Midi").c_str());
                        // The MIDI port is optional: without it sendMessage() sends MIDI over the
                        // main port.
                        if (!made->midi->connect([this] { onConnectionDropped(); })) made->midi.reset();
                    }
                    made->receive = std::make_unique<IPCReceivePort>(name2);
                    if (!made->receive->open()) {
                        m_lastError.store(kErrorComm);
                        log(fmt1("Unable to create port %1%", name2));
                        made.reset();
                    } else {
                        if (kind == 2)
                            made->receive->setHandler([this](const uint8_t* b, uint32_t n, const void**, uint32_t*) {
                                return handleSubscriptionMessage(b, n);
                            });
                        else
                            made->receive->setHandler([this](const uint8_t* b, uint32_t n, const void** r, uint32_t* rs) {
                                return handleControllerMessage(b, n, r, rs);
                            });
                        {
                            // Published and listening before '@C' goes out, because the service
                            // may start sending as soon as it knows name 2, and the ping answer
                            // looks the send port up through ports().
                            std::lock_guard<std::mutex> hold(m_portsLock);
                            m_ports = made;
                        }
                        // '@C': two words without meaning, the text length, name 2.
                        const uint32_t text = uint32_t(name2.size() + 1);
                        Message hello(code("@C"), 12 + text, 4);
                        hello.setPayloadWord(2, text);
                        hello.setBytes(28, name2.c_str(), text);
                        uint32_t answer = 0;
                        const bool sent = made->send->sendMessage(hello.wire(), hello.size(), hello.reply(), 4, &answer);
                        // Both the size and the value of the answer count; a delivered message
                        // alone does not make a connection.
                        connected = sent && answer == 4 && hello.replyWord(0) == kTrue;
                        if (!connected) {
                            m_lastError.store(kErrorComm);
                            log("Unable to establish connection with device");
                        }
                    }
                }
            }
        }
    } catch (...) {
        // An exception on the way, such as running out of memory, ends as an ordinary failed
        // connect; m_lastError keeps what it held.
        connected = false;
    }
    // Set last, so that sendMessage() refuses calls until the handshake is through.
    m_connected.store(connected, std::memory_order_release);
    if (!connected) log("Unable to connect to hardware controller");
    return connected;
}

// Tells the listener first, then says goodbye to the service while the send port still exists, and
// releases the ports last. Without a live connection the goodbye is left out, but the listener
// call and the release still happen.
void Controller::disconnect()
{
    if (m_listener) m_listener->onDevicePresent(false);
    // -1 marks the presence as unknown, and the new generation makes an isDevicePresent() query
    // still under way discard its answer.
    notePresence(-1);
    m_hardwareConnected.store(false);
    if (isConnected()) {
        std::shared_ptr<Ports> held = ports();
        if (held && held->send) {
            // Services before 0x10200 get 'Dd', which waits for a 4-byte reply; newer ones get
            // 'D-', which has none.
            if (serviceVersion() < 0x10200) {
                Message bye(code("Dd"), 0, 4);
                held->send->sendMessage(bye.wire(), bye.size(), bye.reply(), 4);
            } else {
                Message bye(code("D-"));
                held->send->sendMessage(bye.wire(), bye.size());
            }
        }
    }
    m_connected.store(false, std::memory_order_release);
    releasePorts(false);
}

// The owner's thread: the ports go; a send in progress on another thread
// keeps its own reference until it returns. Never from the receive thread.
void Controller::releasePorts(bool)
{
    std::shared_ptr<Ports> held;
    {
        std::lock_guard<std::mutex> hold(m_portsLock);
        // Only the swap is done under the lock. A handler still running may need m_portsLock
        // through ports(), so stopping the receive port while holding it could leave both waiting.
        held.swap(m_ports);
    }
    if (held && held->receive) {
        held->receive->stop();
        held->receive->close();
    }
}

// The thread whose send found the port broken: only marks the connection
// dropped (the ports are in use by that very send).
void Controller::onConnectionDropped()
{
    // Main and MIDI ports share this callback; the exchange lets only the first report through, so
    // a drop is counted and logged once until connect() clears the flag.
    if (m_dropped.exchange(true)) return;
    m_drops.fetch_add(1);
    log("Connection dropped");
    m_hardwareConnected.store(false);
    m_connected.store(false, std::memory_order_release);
}

bool Controller::getWord(uint32_t id, uint32_t& out)
{
    Message m(id, 0, 4);
    // On failure out keeps its old value, as in the other getters here.
    if (!sendMessage(m)) return false;
    out = m.replyWord(0);
    return true;
}

bool Controller::getText(uint32_t id, std::string& out)
{
    Message m(id, 0, 4 + kMaxTextBytes);
    if (!sendMessage(m)) return false;
    const uint8_t* text = m.reply() + 4;
    // The reply's first word is skipped, and strnlen() stops at the buffer's end when the text has
    // no terminator.
    out.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), kMaxTextBytes));
    return true;
}

bool Controller::getDgD(Hcy::GP::String& out)
{
    std::string text;
    if (!getDgD(text)) return false;
    out = Hcy::GP::toWideString(text.c_str());
    return true;
}

bool Controller::getCgS(Hcy::GP::String& out)
{
    std::string text;
    if (!getCgS(text)) return false;
    out = Hcy::GP::toWideString(text.c_str());
    return true;
}

// Packs the words in the given order; {id, value} makes an 8-byte payload. No reply is asked for,
// so true says nothing about whether the service accepted the values.
bool Controller::sendWords(uint32_t id, std::initializer_list<uint32_t> words)
{
    Message m(id, uint32_t(4 * words.size()));
    uint32_t n = 0;
    for (uint32_t w : words) m.setPayloadWord(n++, w);
    return sendMessage(m);
}

bool Controller::getUIntValue(uint32_t id, uint32_t& out)
{
    Message m(code("Vgu"), 4, 4);
    m.setPayloadWord(0, id);
    if (!sendMessage(m)) return false;
    out = m.replyWord(0);
    return true;
}

bool Controller::setUIntValue(uint32_t id, uint32_t value) { return sendWords(code("Vsu"), {id, value}); }

bool Controller::getFloatValue(uint32_t id, float& out)
{
    Message m(code("Vgf"), 4, 4);
    m.setPayloadWord(0, id);
    if (!sendMessage(m)) return false;
    // The word carries the float's bit pattern, not a converted number: 0x3F800000 reads as 1.0.
    out = std::bit_cast<float>(m.replyWord(0));
    return true;
}

bool Controller::setFloatValue(uint32_t id, float value)
{
    return sendWords(code("Vsf"), {id, std::bit_cast<uint32_t>(value)});
}

bool Controller::sendMidiEvent(uint64_t time, uint32_t port, const Hcy::AB::MidiEvent& event)
{
    // Only short messages fit the single word sent here; system exclusives go through
    // sendMidiEvents().
    if (!isConnected() || event.kind != Hcy::AB::kMidiShortMessage) return false;
    Message m(kMS, 24);
    m.setTimestamp(16, time);
    m.setPayloadWord(2, port);
    m.setPayloadWord(3, 0);
    m.setPayloadWord(4, 1);
    m.setPayloadWord(5, event.messageWord());
    return sendMessage(m);
}

void Controller::sendMu(uint32_t value)
{
    if (isConnected()) sendWords(code("Mu"), {value});
}

// Only stores the text; flushDisplayText() sends it. True means the line changed, while false
// covers both bad arguments and a text equal to the stored one.
bool Controller::setDisplayText(uint32_t line, const uint8_t* bytes, uint32_t length, bool utf16)
{
    if (line >= kMaxTextLines || (!bytes && length)) return false;
    // Cut before the comparison, so two texts that differ only beyond the limit count as the same.
    length = std::min(length, kMaxDisplayTextBytes);
    std::lock_guard<std::mutex> hold(m_textLock);
    TextLine& t = m_text[line];
    if (t.set && t.utf16 == utf16 && t.bytes.size() == length && std::equal(bytes, bytes + length, t.bytes.begin()))
        return false;
    t.bytes.assign(bytes, bytes + length);
    t.utf16 = utf16;
    t.set = true;
    t.dirty = true;
    return true;
}

void Controller::flushDisplayText(bool force)
{
    if (!mayFlush()) return;
    for (uint32_t line = 0; line < kMaxTextLines; ++line) {
        std::vector<uint8_t> bytes;
        bool utf16 = false;
        {
            std::lock_guard<std::mutex> hold(m_textLock);
            TextLine& t = m_text[line];
            // A line that was never set is skipped even when forced; force resends lines that are
            // set but unchanged.
            if (!t.set || (!t.dirty && !force)) continue;
            // Cleared before the send: a line set meanwhile goes next time.
            t.dirty = false;
            // Copied so that the send runs without m_textLock and setDisplayText() does not have
            // to wait for the port.
            bytes = t.bytes;
            utf16 = t.utf16;
        }
        // Rounds up to whole words, 5 bytes to 8, while payload word 3 carries the true size.
        const uint32_t padded = (uint32_t(bytes.size()) + 3) & ~3u;
        Message m(kTextMessage, 16 + padded);
        m.setPayloadWord(0, kTextFormatVersion);
        m.setPayloadWord(1, line);
        m.setPayloadWord(2, utf16 ? 1 : 0);
        m.setPayloadWord(3, uint32_t(bytes.size()));
        m.setBytes(32, bytes.data(), uint32_t(bytes.size()));
        if (!sendMessage(m)) {
            std::lock_guard<std::mutex> hold(m_textLock);
            // Marked again so that the next flush retries; it then sends whatever the line holds
            // by that time.
            m_text[line].dirty = true;
        }
    }
}

std::vector<uint8_t> Controller::displayText(uint32_t line) const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    return line < kMaxTextLines ? m_text[line].bytes : std::vector<uint8_t>();
}

bool Controller::getServiceVersion(uint32_t& out) { return getWord(code("SgV"), out); }

void Controller::sendCommand(uint32_t commandCode) { sendWords(code("CC"), {commandCode}); }

// m_presence packs a generation in its upper half and the presence in its lower half, so both
// change in one atomic step. From generation 5, a call with 1 stores generation 6 and presence 1.
// When another thread gets in first, the failed exchange reloads state and the loop tries again.
void Controller::notePresence(int32_t presence)
{
    uint64_t state = m_presence.load();
    while (!m_presence.compare_exchange_weak(state, ((state >> 32) + 1) << 32 | uint32_t(presence))) {
    }
}

bool Controller::isDevicePresent()
{
    // The generation is read before asking, so a notification that arrives while the reply is on
    // its way can be noticed.
    const uint64_t asked = m_presence.load();
    uint32_t answer = 0;
    if (!getWord(code("DgC"), answer)) return false;
    const uint32_t presence = answer == kTrue ? 1 : 0;
    // The answer is stored only if the generation has not moved; otherwise the notification is
    // newer and its presence is returned instead. The generation itself is not raised, since this
    // is an answer and not a new event.
    for (uint64_t state = m_presence.load(); state >> 32 == asked >> 32;)
        if (m_presence.compare_exchange_weak(state, (state >> 32) << 32 | presence)) return presence == 1;
    return devicePresence() == 1;
}

void Controller::queryDevices() { sendWords(code("DqC"), {}); }

bool Controller::sendMessage(Message& message)
{
    if (!isConnected()) return false;
    // The local reference keeps the ports alive until the send returns, even if the owner
    // disconnects meanwhile.
    std::shared_ptr<Ports> held = ports();
    if (!held || !held->send) return false;
    const bool midi = (message.id() & kIdMask) == kMS && held->midi;
    Hcy::IPC::SendPort& port = midi ? *held->midi : *held->send;
    // The message's reply size decides whether the port waits for an answer or only sends.
    return message.replySize() ? port.sendMessage(message.wire(), message.size(), message.reply(), message.replySize())
                               : port.sendMessage(message.wire(), message.size());
}

// Null events and other kinds are skipped. A short message becomes one word; a system exclusive of
// 6 bytes becomes 4: header, length and two data words.
std::vector<uint32_t> Controller::midiWords(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events)
{
    std::vector<uint32_t> words;
    for (const auto& event : events) {
        if (!event) continue;
        if (event->kind == Hcy::AB::kMidiShortMessage) {
            words.push_back(event->messageWord());
        } else if (event->kind == Hcy::AB::kMidiSysEx) {
            const auto* sysEx = static_cast<const Hcy::AB::MidiSysExEvent*>(event.get());
            // Limited to the record's capacity so that the copy below cannot read past its
            // payload.
            const uint32_t length = std::min(sysEx->length, sysEx->capacity());
            words.push_back(sysEx->headerWord());
            words.push_back(length);
            const size_t first = words.size();
            // Growing with zeros first leaves the unused bytes of the last data word defined.
            words.resize(first + (size_t(length) + 3) / 4, 0);
            std::memcpy(words.data() + first, sysEx->payload(), length);
        }
    }
    return words;
}

bool Controller::sendMidiEvents(const std::vector<std::shared_ptr<Hcy::AB::MidiEvent>>& events, uint32_t port,
                                uint64_t stamp)
{
    const std::vector<uint32_t> words = midiWords(events);
    if (words.empty()) return false;
    Message message(kMS, 20 + 4 * uint32_t(words.size()));
    message.setTimestamp(16, stamp);
    message.setPayloadWord(2, port);
    message.setPayloadWord(3, 0);
    message.setPayloadWord(4, uint32_t(words.size()));
    // Byte 36 is the 16-byte header plus the five payload words set above.
    message.setBytes(36, words.data(), uint32_t(4 * words.size()));
    return sendMessage(message);
}

// Runs on the receive thread, so listener calls happen there too and must not release the ports.
// Sizes are checked before a message is passed on; false means it was ignored, which the receive
// port does not pass back.
bool Controller::handleControllerMessage(const uint8_t* bytes, uint32_t size, const void** reply, uint32_t* replySize)
{
    if (!bytes || size < 4 || !m_listener) return false;
    const MessageView m{bytes, size};
    const uint32_t trace = m_traceMode.load();
    const bool tracing = trace == code("All ") || trace == code("ipc ");
    // The clock is read only while tracing, and before the listener runs, so that its processing
    // time can be told apart from the transport.
    const uint64_t received = tracing ? timestampNow() : 0;
    const uint32_t id = m.id();
    // entryCount() gives 0 for a count that does not fit, so comparing with the claimed count
    // tells a valid empty list from a bad one.
    auto counted = [&](uint32_t entrySize) { return m.has(kEntriesOffset, 0) && entryCount(m, entrySize) == m.word(12); };
    switch (id) {
    case kCN:
        if (!m.has(4, 4)) return false;
        // Updated before the callback, so a listener that asks the controller from inside it sees
        // the new state.
        m_hardwareConnected.store(m.word(4) == kTrue);
        m_listener->onControllerConnected(m.word(4) == kTrue);
        return true;
    case kDN:
        if (!m.has(4, 4)) return false;
        // Recorded before the callback too, and overrides the answer of a presence query still
        // waiting.
        notePresence(m.word(4) == kTrue ? 1 : 0);
        m_listener->onDevicePresent(m.word(4) == kTrue);
        return true;
    case kSN:
    case kPN:
    case kEN:
    case kWN:
    case kJN:
    case kTriplesN: {
        const uint32_t entrySize = id == kJN ? 16 : id == kTriplesN ? 12 : 8;
        if (!counted(entrySize)) return false;
        if (id == kSN) m_listener->onButtons(m);
        else if (id == kPN) m_listener->onPairs(m);
        else if (id == kEN) m_listener->onFloatValues(m);
        else if (id == kWN) m_listener->onIntValues(m);
        else if (id == kJN) m_listener->onJogValues(m);
        else m_listener->onTriples(m);
        if (tracing) logMessageTiming(m.timestamp(4), received);
        return true;
    }
    case kMS: {
        const uint32_t words = m.word(20);
        // A count larger than the message is rejected here, so the clamping in onMidiMessage() is
        // a second line for other callers.
        if (!m.has(24, 0) || words > (size - 24) / 4 || words > kReceiveBytes / 4) return false;
        m_listener->onMidiMessage(m);
        return true;
    }
    case kVNf:
        if (!m.has(4, 8)) return false;
        m_listener->onUIntProperty(m.word(4), m.word(8));
        return true;
    case kVNu:
        if (!m.has(4, 8)) return false;
        m_listener->onFloatProperty(m.word(4), std::bit_cast<float>(m.word(8)));
        return true;
    case kPing: {
        if (!m.has(4, 8)) return false;
        // Answered from this thread on the send port, with the same words.
        m_pingAnswer.setWord(16, m.word(4));
        m_pingAnswer.setWord(20, m.word(8));
        std::shared_ptr<Ports> held = ports();
        // Only sent while connected; a ping that arrives during the handshake gets no answer.
        if (held && held->send && isConnected()) held->send->sendMessage(m_pingAnswer.wire(), m_pingAnswer.size());
        return true;
    }
    case kPingAnswer:
        if (!m.has(4, 8)) return false;
        log(fmt1("Ping took %1%", Hcy::GP::toUtf8(formatDuration(int64_t(timestampNow() - m.timestamp(4))))));
        return true;
    default:
        // Matches ids of exactly three characters starting with '#'. For '#gI', 0x236749, the verb
        // is 0x67 ('g') and the letter 0x49 ('I').
        if ((id >> 16) == '#') return handlePropertyMessage(m, reply, replySize);
        return false;
    }
}

bool Controller::handlePropertyMessage(const MessageView& m, const void** reply, uint32_t* replySize)
{
    const uint32_t id = m.id();
    const char verb = char(id >> 8), letter = char(id);
    if (letter != 'I' && letter != '?' && letter != '!') return false;
    if (verb == 'g') {
        // The threshold is a double but travels as a signed integer, so its fraction is lost in
        // the reply.
        m_propertyReply = letter == 'I' ? uint32_t(int32_t(m_threshold.load())) : letter == '?' ? m_traceMode.load()
                                                                                               : m_spare.load();
        // The reply points at a member because the port reads it after this function has returned;
        // a local would be gone by then.
        if (reply && replySize) {
            *reply = &m_propertyReply;
            *replySize = 4;
        }
        return true;
    }
    if (verb == 's') {
        if (!m.has(8, 4)) return false;
        const uint32_t value = m.word(8);
        // Read as signed: 0xFFFFFFFF becomes -1, a threshold that lets every non-negative time
        // through to the log.
        if (letter == 'I') m_threshold.store(double(int32_t(value)));
        else if (letter == '?') m_traceMode.store(value);
        else m_spare.store(value);
        return true;
    }
    return false;
}

// Splits the time since the stamp into transport, up to received, and processing, which includes
// the listener call.
void Controller::logMessageTiming(uint64_t stamp, uint64_t received)
{
    const uint64_t now = timestampNow();
    const int64_t total = int64_t(now - stamp);
    // Nanoseconds become milliseconds: 2,500,000 is 2.5, so a threshold of 3 suppresses the line
    // and one of 2 logs it.
    if (double(total) * 1e-6 < m_threshold.load()) return;
    std::string text = "Trans.: " + Hcy::GP::toUtf8(formatDuration(int64_t(received - stamp))) +
                       ", Proc.: " + Hcy::GP::toUtf8(formatDuration(int64_t(now - received))) +
                       ", Total: " + Hcy::GP::toUtf8(formatDuration(total));
    log(text);
}

bool Controller::handleSubscriptionMessage(const uint8_t* bytes, uint32_t size)
{
    if (!bytes || size < 4 || !m_subscriptionListener) return false;
    const MessageView m{bytes, size};
    const uint32_t id = m.id();
    if (id != kAdded && id != kRemoved) return false;
    // Three words, then the name in UTF-16 with its terminator.
    constexpr uint32_t kName = 16;
    if (!m.has(kName, 2)) return false;
    Hcy::GP::String name;
    bool terminated = false;
    // Stops while a whole unit still fits, so an odd last byte is never read.
    for (uint32_t at = kName; at + 2 <= size; at += 2) {
        char16_t unit;
        // Copied byte by byte because the buffer gives no promise of alignment for char16_t.
        std::memcpy(&unit, bytes + at, 2);
        if (unit == 0) {
            terminated = true;
            break;
        }
        name.push_back(unit);
    }
    // A name without a terminator may be cut short, so the listener is not told about it.
    if (!terminated) return false;
    if (id == kAdded) m_subscriptionListener->onDeviceAdded(name);
    else m_subscriptionListener->onDeviceRemoved(name);
    return true;
}

} // namespace Hcy::HWL2
