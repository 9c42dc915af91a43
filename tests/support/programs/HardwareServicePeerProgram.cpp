// The tests' hardware service as a program of its own, for the end-to-end
// tests to have the program start it: it serves in the runtime folder it
// inherits, writes every message it hears to $SORVANE_PEER_LOG ("port id"
// lines, the id's three characters), announces one effects controller
// ("Tarn E2E") on the first subscription and reports it present and its
// hardware connected once it connects; it ends on SIGTERM or when the
// program that started it is gone. Property writes ('Vsu') are logged with
// their property (four characters) and value, LED reports ('lu') with the
// byte of LED 23; every line appended to "$SORVANE_PEER_LOG.press" presses
// and releases the effects controller's button 0. The units report a
// character display of 20 characters ('TXTW'); each display line they are
// sent is logged as "send tX <line> |<text>|", or "send tX refused" when
// its message does not hold together.
//
// With SORVANE_PEER_SILENT=1 it is a service that hangs instead: it listens
// on the main handler's socket, accepts every caller and never reads or
// answers (its pid goes to $SORVANE_PEER_LOG.pid when the log is named).
#include "tests/support/HardwareServicePeer.h"

#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

std::string idText(uint32_t id)
{
    std::string text;
    for (int shift = 16; shift >= 0; shift -= 8)
        if (const char c = char(id >> shift); c) text += c;
    return text;
}

TestSupport::HardwareServicePeer::Bytes announcement(const std::u16string& name)
{
    auto b = TestSupport::HardwareServicePeer::message(Hcy::HWL2::code("DN+"), {0, 0, 0});
    for (char16_t unit : name + u'\0') {
        b.push_back(uint8_t(unit));
        b.push_back(uint8_t(unit >> 8));
    }
    return b;
}

std::string describe(const TestSupport::HardwareServicePeer::Heard& heard)
{
    std::string line = heard.port + " " + idText(heard.id());
    const uint32_t id = heard.id() & Hcy::HWL2::kIdMask;
    if (id == Hcy::HWL2::code("Vsu")) {
        const uint32_t property = heard.word(1), value = heard.word(2);
        line += " ";
        for (int shift = 24; shift >= 0; shift -= 8) line += char(property >> shift);
        line += " " + std::to_string(int32_t(value));
    } else if (id == Hcy::HWL2::code("tX")) {
        TestSupport::HardwareServicePeer::TextLine text;
        if (TestSupport::HardwareServicePeer::decodeText(heard, text))
            line += " " + std::to_string(text.line) + " |" + text.text + "|";
        else
            line += " refused";
    } else if (id == Hcy::HWL2::code("lu") && heard.bytes.size() > 8 + 23) {
        // The count, then one byte per LED.
        line += " 23:" + std::to_string(heard.bytes[8 + 23]);
    }
    return line;
}

// A button of the effects controller: the stamp, then one entry.
TestSupport::HardwareServicePeer::Bytes button(uint32_t id, bool down)
{
    auto b = TestSupport::HardwareServicePeer::message(Hcy::HWL2::code("sN"), {0, 7});
    for (uint32_t w : {1u, id, down ? 1u : 0u}) {
        const size_t at = b.size();
        b.resize(at + 4);
        std::memcpy(b.data() + at, &w, 4);
    }
    return b;
}

size_t linesIn(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    size_t n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n' ? 1 : 0;
    std::fclose(f);
    return n;
}

// Accepts and holds every connection, answering nothing, until told to end
// or the program that started it is gone.
int serveSilently(pid_t parent, const char* logPath)
{
    const std::string path = Hcy::IPC::socketPathFor("HcyHWMainHandler");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return 1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0700);
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0)
        return 1;
    if (logPath) {
        if (FILE* pid = std::fopen((std::string(logPath) + ".pid").c_str(), "w")) {
            std::fprintf(pid, "%d\n", int(getpid()));
            std::fclose(pid);
        }
    }
    std::vector<int> held;
    while (!g_stop && getppid() == parent) {
        for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) held.push_back(client);
        usleep(5000);
    }
    for (int client : held) ::close(client);
    ::close(listener);
    ::unlink(path.c_str());
    return 0;
}

} // namespace

int main()
{
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const pid_t parent = getppid();
    const char* logPath = std::getenv("SORVANE_PEER_LOG");
    if (const char* silent = std::getenv("SORVANE_PEER_SILENT"); silent && std::string(silent) == "1")
        return serveSilently(parent, logPath);
    FILE* log = logPath ? std::fopen(logPath, "a") : nullptr;
    TestSupport::HardwareServicePeer peer(0x10400);
    peer.uintProperties[Hcy::HWL2::code("TXTW")] = 20;
    if (!peer.start()) return 1;
    size_t written = 0, pressed = 0;
    bool announced = false, present = false;
    const std::string pressPath = logPath ? std::string(logPath) + ".press" : std::string();
    size_t tarn = size_t(-1);
    while (!g_stop && getppid() == parent) {
        const auto heard = peer.heard();
        for (; written < heard.size(); ++written)
            if (log) {
                std::fprintf(log, "%s\n", describe(heard[written]).c_str());
                std::fflush(log);
            }
        for (size_t c = 0; c < peer.connections(); ++c) {
            const uint32_t request = peer.requestOf(c);
            if (!announced && request == Hcy::HWL2::code("Du") && peer.connectedBack(c))
                announced = peer.pushTo(c, announcement(u"Tarn E2E"));
            if (!present && request == Hcy::HWL2::code("DI") && peer.connectedBack(c)) {
                // The unit's presence query answers as the report says,
                // whichever of the two the program reads first.
                peer.markPresent(c);
                present = peer.pushTo(c, TestSupport::HardwareServicePeer::message(Hcy::HWL2::code("DN"),
                                                                                   {Hcy::HWL2::kTrue}));
                if (present) {
                    peer.pushTo(c, TestSupport::HardwareServicePeer::message(Hcy::HWL2::code("CN"), {Hcy::HWL2::kTrue}));
                    tarn = c;
                }
            }
        }
        if (tarn != size_t(-1) && !pressPath.empty()) {
            for (const size_t asked = linesIn(pressPath); pressed < asked; ++pressed) {
                peer.pushTo(tarn, button(0, true));
                usleep(50000);
                peer.pushTo(tarn, button(0, false));
            }
        }
        usleep(5000);
    }
    // What came at the end (the goodbye).
    usleep(50000);
    const auto heard = peer.heard();
    for (; written < heard.size(); ++written)
        if (log) std::fprintf(log, "%s\n", describe(heard[written]).c_str());
    if (log) std::fclose(log);
    peer.stop();
    return 0;
}
