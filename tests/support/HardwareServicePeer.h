#pragma once
// A hardware service for the tests, written from the conversation the
// controller proxies hold with it: its main handler answers the version
// ('SgV') and the connect requests ('DC', 'DI', 'Du') with name 1 and name
// 2, it serves name 1 (and name 1 + "Midi"), connects back to name 2 when
// the client says hello ('@C', answered 'true'), answers getters from a
// script, records everything it is sent, and pushes notifications to the
// client's receive port. Knobs: the version, the connect status, the names
// handed out, whether the hello is accepted.
//
// Tests set the IPC runtime folder to a folder of their own first.

#include "libs/hwl/Service/HWLMessage.h"
#include "libs/ipc/Port.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class HardwareServicePeer {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint32_t kTrue = Hcy::HWL2::kTrue;

    explicit HardwareServicePeer(uint32_t serviceVersion = 0x10400) : version(serviceVersion) {}
    ~HardwareServicePeer() { stop(); }

    // The main handler serves one call per connection: its thread serves the
    // next caller as soon as one has gone.
    bool start()
    {
        m_main = std::make_unique<Hcy::IPC::ReceivePort>("HcyHWMainHandler");
        if (!m_main->create(m_mainBuffer, sizeof m_mainBuffer)) return false;
        m_running = true;
        m_mainThread = std::thread([this] {
            while (m_running.load()) {
                if (!m_main->isServing()) {
                    m_main->stop();
                    m_main->start([this](uint32_t size, const void** reply, uint32_t* replySize) {
                        answerMain(size, reply, replySize);
                        return 0;
                    });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }
    void stop()
    {
        if (m_running.exchange(false) && m_mainThread.joinable()) m_mainThread.join();
        if (m_main) {
            m_main->stop();
            m_main->close();
            m_main.reset();
        }
        closeClientPorts();
    }
    // The ports of every connection go (the clients find their ports
    // broken).
    void closeClientPorts()
    {
        std::vector<std::unique_ptr<Connection>> gone;
        {
            std::lock_guard<std::mutex> hold(m_portLock);
            gone.swap(m_connections);
        }
        for (auto& c : gone) {
            for (auto* port : {c->send.get(), c->midi.get()})
                if (port) {
                    port->stop();
                    port->close();
                }
            std::lock_guard<std::mutex> hold(c->backLock);
            if (c->back) c->back->close();
            c->back.reset();
        }
    }
    size_t connections()
    {
        std::lock_guard<std::mutex> hold(m_portLock);
        return m_connections.size();
    }
    // The product id the n-th connect request named, and its request id.
    uint32_t productOf(size_t connection)
    {
        std::lock_guard<std::mutex> hold(m_portLock);
        return connection < m_connections.size() ? m_connections[connection]->product : 0;
    }
    uint32_t requestOf(size_t connection)
    {
        std::lock_guard<std::mutex> hold(m_portLock);
        return connection < m_connections.size() ? m_connections[connection]->request : 0;
    }

    // ---- knobs ----
    std::atomic<uint32_t> version{0x10400};
    std::atomic<uint32_t> connectStatus{kTrue};
    std::atomic<bool> acceptHello{true};
    // What 'DgC' (is the unit there?) answers.
    std::atomic<bool> unitPresent{false};
    // Runs on the peer's thread before 'DgC' is answered (set it before the
    // client connects).
    std::function<void()> beforePresenceAnswer;
    std::string name1 = "HcyPeerController1";
    std::string name2 = "SorvanePeerReceive1";
    // Whole reply bytes for a connect request, replacing the built one.
    Bytes rawConnectReply;
    // Replies to requests on name 1 by id (low 24 bits).
    std::map<uint32_t, Bytes> replies;
    // Integer properties the units report ('Vgu'), by property id; set
    // before start. A property not here is not answered.
    std::map<uint32_t, uint32_t> uintProperties;

    // ---- what came ----
    struct Heard {
        std::string port;
        Bytes bytes;
        uint32_t id() const
        {
            uint32_t v = 0;
            if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
            return v;
        }
        uint32_t word(size_t n) const
        {
            uint32_t v = 0;
            if (bytes.size() >= 4 * n + 4) std::memcpy(&v, bytes.data() + 4 * n, 4);
            return v;
        }
    };
    std::vector<Heard> heard()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heard;
    }
    size_t count(uint32_t id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t n = 0;
        for (const Heard& h : m_heard) n += (h.id() & Hcy::HWL2::kIdMask) == (id & Hcy::HWL2::kIdMask) ? 1 : 0;
        return n;
    }
    bool waitFor(uint32_t id, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count(id) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void clearHeard()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.clear();
    }

    // Pushes a notification to the client's receive port; with replySize,
    // waits for the client's pipe reply.
    // To the first connection (or the connection-th).
    bool push(const Bytes& message, Bytes* reply = nullptr, uint32_t replySize = 0, size_t connection = 0)
    {
        Connection* c = connectionAt(connection);
        if (!c) return false;
        std::lock_guard<std::mutex> hold(c->backLock);
        if (!c->back) return false;
        if (!reply) return c->back->sendMessage(message.data(), uint32_t(message.size()));
        reply->assign(replySize, 0);
        uint32_t got = 0;
        const bool ok = c->back->sendMessage(message.data(), uint32_t(message.size()), reply->data(), replySize, &got);
        reply->resize(got);
        return ok;
    }
    bool pushTo(size_t connection, const Bytes& message) { return push(message, nullptr, 0, connection); }
    // From now on 'DgC' on this connection answers that its unit is there,
    // as a service does once it reported the unit present ('DN'): mark it
    // before pushing that report, so that no answer after it contradicts it.
    void markPresent(size_t connection)
    {
        if (Connection* c = connectionAt(connection)) c->present.store(true);
    }
    bool connectedBack(size_t connection = 0)
    {
        Connection* c = connectionAt(connection);
        if (!c) return false;
        std::lock_guard<std::mutex> hold(c->backLock);
        return c->back != nullptr;
    }

    // A display line the client sent ('tX'): checked as the service checks
    // outside input (format version 1, a line below 8, encoding 0 or 1, at
    // most 256 bytes, all of them inside the message); the text up to its
    // first zero, as UTF-8 (a lone surrogate becomes U+FFFD).
    struct TextLine {
        uint32_t line = 0;
        bool utf16 = false;
        std::string text;
    };
    static bool decodeText(const Heard& heard, TextLine& out)
    {
        if ((heard.id() & Hcy::HWL2::kIdMask) != Hcy::HWL2::code("tX")) return false;
        const uint32_t version = heard.word(1), line = heard.word(2), encoding = heard.word(3), length = heard.word(4);
        if (version != 1 || line >= 8 || encoding > 1 || length > 256 || heard.bytes.size() < 20 + size_t(length))
            return false;
        const uint8_t* b = heard.bytes.data() + 20;
        out.line = line;
        out.utf16 = encoding == 1;
        out.text.clear();
        if (!out.utf16) {
            for (uint32_t i = 0; i < length && b[i]; ++i) out.text += char(b[i]);
            return true;
        }
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            uint32_t unit = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8;
            if (unit == 0) break;
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
                const uint32_t low = uint32_t(b[i + 2]) | uint32_t(b[i + 3]) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                } else {
                    unit = 0xFFFD;
                }
            } else if (unit >= 0xD800 && unit < 0xE000) {
                unit = 0xFFFD;
            }
            appendUtf8(out.text, unit);
        }
        return true;
    }
    static void appendUtf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    // The last text of each line, in line order.
    std::map<uint32_t, std::string> displayLines()
    {
        std::map<uint32_t, std::string> lines;
        TextLine t;
        for (const Heard& h : heard())
            if (decodeText(h, t)) lines[t.line] = t.text;
        return lines;
    }

    // A notification: the id with the service's own top byte, then words.
    static Bytes message(uint32_t id, std::initializer_list<uint32_t> words = {})
    {
        Bytes b(4 + 4 * words.size());
        const uint32_t tagged = (id & Hcy::HWL2::kIdMask) | 0x01000000u;
        std::memcpy(b.data(), &tagged, 4);
        size_t at = 4;
        for (uint32_t w : words) {
            std::memcpy(b.data() + at, &w, 4);
            at += 4;
        }
        return b;
    }

private:
    static uint32_t wordAt(const uint8_t* b, uint32_t size, uint32_t offset)
    {
        uint32_t v = 0;
        if (offset + 4 <= size) std::memcpy(&v, b + offset, 4);
        return v;
    }
    void record(const std::string& port, const uint8_t* bytes, uint32_t size)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back({port, Bytes(bytes, bytes + size)});
    }

    void answerMain(uint32_t size, const void** reply, uint32_t* replySize)
    {
        record("main", m_mainBuffer, size);
        const uint32_t id = wordAt(m_mainBuffer, size, 0) & Hcy::HWL2::kIdMask;
        if (id == Hcy::HWL2::code("SgV")) {
            m_mainReply.assign(4, 0);
            const uint32_t v = version.load();
            std::memcpy(m_mainReply.data(), &v, 4);
        } else if (id == Hcy::HWL2::code("DC") || id == Hcy::HWL2::code("DI") || id == Hcy::HWL2::code("Du")) {
            if (!rawConnectReply.empty()) {
                m_mainReply = rawConnectReply;
            } else {
                // Each connection its own names: the knobs for the first,
                // numbered after it. The ports exist before the client
                // hears their names.
                const size_t n = connections();
                const std::string suffix = n == 0 ? std::string() : "." + std::to_string(n);
                const std::string first = name1 + suffix, second = name2 + suffix;
                if (connectStatus.load() == kTrue)
                    openClientPorts(first, id, wordAt(m_mainBuffer, size, 4),
                                    wordAt(m_mainBuffer, size, 12) == Hcy::HWL2::code("Midi"));
                m_mainReply.assign(8, 0);
                const uint32_t status = connectStatus.load(), length = uint32_t(first.size() + 1);
                std::memcpy(m_mainReply.data(), &status, 4);
                std::memcpy(m_mainReply.data() + 4, &length, 4);
                m_mainReply.insert(m_mainReply.end(), first.begin(), first.end());
                m_mainReply.push_back(0);
                m_mainReply.insert(m_mainReply.end(), 4, 0);
                m_mainReply.insert(m_mainReply.end(), second.begin(), second.end());
                m_mainReply.push_back(0);
            }
        } else {
            return;
        }
        *reply = m_mainReply.data();
        *replySize = uint32_t(m_mainReply.size());
    }

    struct Connection {
        uint32_t request = 0;
        uint32_t product = 0;
        std::unique_ptr<Hcy::IPC::ReceivePort> send, midi;
        std::mutex backLock;
        std::unique_ptr<Hcy::IPC::SendPort> back;
        // This connection's unit is there ('DgC' says so whatever
        // unitPresent says).
        std::atomic<bool> present{false};
        uint8_t sendBuffer[32768] = {};
        uint8_t midiBuffer[32768] = {};
        Bytes reply;
    };
    Connection* connectionAt(size_t n)
    {
        std::lock_guard<std::mutex> hold(m_portLock);
        return n < m_connections.size() ? m_connections[n].get() : nullptr;
    }

    void openClientPorts(const std::string& first, uint32_t request, uint32_t product, bool midi)
    {
        auto c = std::make_unique<Connection>();
        Connection* raw = c.get();
        c->request = request;
        c->product = product;
        c->send = std::make_unique<Hcy::IPC::ReceivePort>(first.c_str());
        if (c->send->create(c->sendBuffer, sizeof c->sendBuffer))
            c->send->start([this, raw](uint32_t size, const void** reply, uint32_t* replySize) {
                answerController(*raw, raw->sendBuffer, size, reply, replySize, "send");
                return 0;
            });
        if (midi) {
            c->midi = std::make_unique<Hcy::IPC::ReceivePort>((first + "Midi").c_str());
            if (c->midi->create(c->midiBuffer, sizeof c->midiBuffer))
                c->midi->start([this, raw](uint32_t size, const void**, uint32_t*) {
                    record("midi", raw->midiBuffer, size);
                    return 0;
                });
        }
        std::lock_guard<std::mutex> hold(m_portLock);
        m_connections.push_back(std::move(c));
    }

    void answerController(Connection& c, const uint8_t* bytes, uint32_t size, const void** reply,
                          uint32_t* replySize, const char* port)
    {
        record(port, bytes, size);
        const uint32_t id = wordAt(bytes, size, 0) & Hcy::HWL2::kIdMask;
        if (id == Hcy::HWL2::code("@C")) {
            // Connects back to the name in the hello.
            const uint32_t length = wordAt(bytes, size, 12);
            if (length > 0 && 16 + length <= size && bytes[16 + length - 1] == 0) {
                const std::string back(reinterpret_cast<const char*>(bytes + 16), length - 1);
                auto port2 = std::make_unique<Hcy::IPC::SendPort>(back.c_str());
                if (port2->connect([] {})) {
                    std::lock_guard<std::mutex> hold(c.backLock);
                    c.back = std::move(port2);
                }
            }
            c.reply.assign(4, 0);
            const uint32_t answer = acceptHello.load() ? kTrue : 0;
            std::memcpy(c.reply.data(), &answer, 4);
        } else if (id == Hcy::HWL2::code("SgV")) {
            c.reply.assign(4, 0);
            const uint32_t v = version.load();
            std::memcpy(c.reply.data(), &v, 4);
        } else if (id == Hcy::HWL2::code("Dd")) {
            c.reply.assign(4, 0);
        } else if (id == Hcy::HWL2::code("DgC")) {
            if (beforePresenceAnswer) beforePresenceAnswer();
            c.reply.assign(4, 0);
            const uint32_t answer = unitPresent.load() || c.present.load() ? kTrue : 0;
            std::memcpy(c.reply.data(), &answer, 4);
        } else if (auto p = uintProperties.find(wordAt(bytes, size, 4));
                   id == Hcy::HWL2::code("Vgu") && p != uintProperties.end()) {
            c.reply.assign(4, 0);
            std::memcpy(c.reply.data(), &p->second, 4);
        } else if (auto it = replies.find(id); it != replies.end()) {
            c.reply = it->second;
        } else {
            return;
        }
        *reply = c.reply.data();
        *replySize = uint32_t(c.reply.size());
    }

    std::unique_ptr<Hcy::IPC::ReceivePort> m_main;
    std::thread m_mainThread;
    std::atomic<bool> m_running{false};
    uint8_t m_mainBuffer[4096] = {};
    Bytes m_mainReply;
    std::mutex m_portLock;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::mutex m_lock;
    std::vector<Heard> m_heard;
};

} // namespace TestSupport
