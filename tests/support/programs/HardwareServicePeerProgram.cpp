// The tests' hardware service as a program of its own, for the end-to-end
// tests to have the program start it: it serves in the runtime folder it
// inherits, writes every message it hears to $SORVANE_PEER_LOG ("port id"
// lines, the id's three characters), announces one effects controller
// ("Tarn E2E") on the first subscription and reports it present once it
// connects; it ends on SIGTERM or when the program that started it is gone.
#include "tests/support/HardwareServicePeer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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

} // namespace

int main()
{
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const pid_t parent = getppid();
    const char* logPath = std::getenv("SORVANE_PEER_LOG");
    FILE* log = logPath ? std::fopen(logPath, "a") : nullptr;
    TestSupport::HardwareServicePeer peer(0x10400);
    if (!peer.start()) return 1;
    size_t written = 0;
    bool announced = false, present = false;
    while (!g_stop && getppid() == parent) {
        const auto heard = peer.heard();
        for (; written < heard.size(); ++written)
            if (log) {
                std::fprintf(log, "%s %s\n", heard[written].port.c_str(), idText(heard[written].id()).c_str());
                std::fflush(log);
            }
        for (size_t c = 0; c < peer.connections(); ++c) {
            const uint32_t request = peer.requestOf(c);
            if (!announced && request == Hcy::HWL2::code("Du") && peer.connectedBack(c))
                announced = peer.pushTo(c, announcement(u"Tarn E2E"));
            if (!present && request == Hcy::HWL2::code("DI") && peer.connectedBack(c))
                present = peer.pushTo(c, TestSupport::HardwareServicePeer::message(Hcy::HWL2::code("DN"),
                                                                                   {Hcy::HWL2::kTrue}));
        }
        usleep(5000);
    }
    // What came at the end (the goodbye).
    usleep(50000);
    const auto heard = peer.heard();
    for (; written < heard.size(); ++written)
        if (log) std::fprintf(log, "%s %s\n", heard[written].port.c_str(), idText(heard[written].id()).c_str());
    if (log) std::fclose(log);
    peer.stop();
    return 0;
}
