// The controller proxies against the tests' service peer: LED buffers sent
// whole or as changed entries (the first flush of a connected controller
// sends every LED), levels held to each model's maximum and the percent form
// kept, the four-deck model's displays and meters, the two-deck model's
// meters, the requests only some models make, and the jog calibration's
// version gate.
#include "libs/hwl/Service/HWLControllers.h"

#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/HardwareServicePeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Hcy::HWL2;
using Peer = TestSupport::HardwareServicePeer;
using Bytes = std::vector<uint8_t>;

namespace {

// Keeps the matches in the order the peer heard them. The result is a copy taken at the call, so
// messages that arrive later need another call. Only the bits under kIdMask are compared.
std::vector<Peer::Heard> of(Peer& peer, uint32_t id)
{
    std::vector<Peer::Heard> out;
    for (const Peer::Heard& h : peer.heard())
        if ((h.id() & kIdMask) == id) out.push_back(h);
    return out;
}

// Connected, and the service says the hardware is there.
template <class Proxy>
bool connectAndPlugIn(ServiceTest& test, Peer& peer, Proxy& proxy, ControllerCallback& listener)
{
    if (!proxy.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener)) return false;
    // connectController() returning true is not enough: the notification pushed next goes over the
    // peer's own connection back to the proxy, so that has to exist first.
    if (!ServiceTest::eventually([&] { return peer.connectedBack(); })) return false;
    peer.push(Peer::message(code("CN"), {kTrue}));
    (void)test;
    // The proxy takes in the notification asynchronously, so its state is polled rather than read
    // once.
    return ServiceTest::eventually([&] { return proxy.isHardwareConnected(); });
}

} // namespace

TEST_F(ServiceTest, ASimpleBufferSendsEveryLedFirstAndOnlyAfterAChange)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    ControllerCallback listener;
    Sorvane::PlextonTarn::Controller tarn;
    EXPECT_EQ(tarn.maximumLevel(), 127);
    EXPECT_TRUE(tarn.setLED(3, 200)) << "written before the connection: kept";
    // Nothing is connected yet, so this flush must neither lose LED 3 nor count as the first full
    // send; the flush after the connection still carries all 31 LEDs.
    tarn.flushLEDs(false);
    ASSERT_TRUE(connectAndPlugIn(*this, peer, tarn, listener));
    tarn.flushLEDs(false);
    ASSERT_TRUE(peer.waitFor(code("lu")));
    auto sent = of(peer, code("lu"));
    ASSERT_EQ(sent.size(), 1u);
    // Four bytes of message id, four of LED count, then one byte per LED: 39 in total. LED 3
    // therefore sits at byte 8 + 3 = 11.
    ASSERT_EQ(sent[0].bytes.size(), 4u + 4 + 31);
    EXPECT_EQ(sent[0].word(1), 31u);
    EXPECT_EQ(sent[0].bytes[8 + 3], 200) << "the percent form is stored as it is";
    EXPECT_FALSE(tarn.setLED(3, 200)) << "the value it holds";
    EXPECT_FALSE(tarn.setLED(31, 1)) << "past the LEDs";
    // Both setLED() calls above were refused, so this flush has nothing to send. The total of two
    // messages further down would be three if it sent anyway.
    tarn.flushLEDs(false);
    EXPECT_TRUE(tarn.setLED(4, 100));
    tarn.flushLEDs(false);
    ASSERT_TRUE(peer.waitFor(code("lu"), 2));
    EXPECT_EQ(of(peer, code("lu")).size(), 2u) << "nothing sent for an unchanged LED";
    tarn.flushLEDs(true);
    ASSERT_TRUE(peer.waitFor(code("lu"), 3)) << "forced";

    // The 'CN' notification decides whether LEDs go out at all.
    peer.push(Peer::message(code("CN"), {0}));
    ASSERT_TRUE(eventually([&] { return !tarn.isHardwareConnected(); }));
    tarn.setLED(5, 1);
    tarn.flushLEDs(true);
    // A message that must not come cannot be waited for, so a stray one gets 20 ms to show up
    // before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(of(peer, code("lu")).size(), 3u);
    EXPECT_TRUE(tarn.isDirty()) << "kept for the next flush";

    // The effects controller's own requests.
    peer.replies[code("Cg#")] = {0x34, 0x12, 0, 0};
    uint8_t byte = 0;
    ASSERT_TRUE(tarn.getByte(byte));
    // The reply's first byte is the result; the 0x12 after it is ignored.
    EXPECT_EQ(byte, 0x34);
    tarn.setMidiLock(true);
    tarn.setMode(7);
    tarn.setPotiCalibrationMode(2, 5);
    // This is the last of the three requests, so waiting for it lets the [0] lookups below find
    // the two made before it.
    ASSERT_TRUE(peer.waitFor(code("osO")));
    EXPECT_EQ(of(peer, code("DsL"))[0].word(1), Sorvane::PlextonTarn::kProductId);
    EXPECT_EQ(of(peer, code("DsL"))[0].word(2), kTrue);
    EXPECT_EQ(of(peer, code("DsM"))[0].word(2), 7u);
    EXPECT_EQ(of(peer, code("osO"))[0].word(1), 0xFFFFFFFFu) << "all potentiometers";
    tarn.disconnect();
}

TEST_F(ServiceTest, TheIncrementalBufferSendsUpToThirtyTwoChangedLedsElseAllOfThem)
{
    Peer peer;
    ASSERT_TRUE(peer.start());
    ControllerCallback listener;
    Sorvane::PlextonMesa::Controller mesa;
    ASSERT_TRUE(connectAndPlugIn(*this, peer, mesa, listener));
    EXPECT_EQ(mesa.maximumLevel(), 31);
    EXPECT_TRUE(mesa.setLED(0, 120));
    EXPECT_EQ(mesa.ledValue(0), 31) << "a level held to the maximum";
    // The forced full send uses up the rule that a first flush carries every LED. Without it the
    // incremental path below would not be reached.
    mesa.flushLEDs(true); // everything once
    ASSERT_TRUE(peer.waitFor(code("lu")));
    peer.clearHeard();
    // LEDs 10 to 41 are exactly 32 changes, the most that still go out as entries. The values run
    // from 1 to 30, so each differs from the 0 held before and none is cut to the maximum of 31.
    for (uint32_t i = 10; i < 42; ++i) mesa.setLED(i, uint8_t(i % 30 + 1));
    mesa.flushLEDs(false);
    ASSERT_TRUE(peer.waitFor(code("lU")));
    auto entries = of(peer, code("lU"));
    ASSERT_EQ(entries.size(), 1u);
    // 4 bytes of id, 4 of count and 32 entries of 4 bytes each make 136. Within an entry the index
    // is at offset 0 and the value at offset 3.
    ASSERT_EQ(entries[0].bytes.size(), 136u);
    EXPECT_EQ(entries[0].word(1), 32u);
    EXPECT_EQ(entries[0].bytes[8], 10) << "the first entry's index";
    EXPECT_EQ(entries[0].bytes[8 + 3], 11) << "and its value";
    EXPECT_EQ(of(peer, code("lu")).size(), 0u);
    // LEDs 50 to 82 are 33 changes, one over the limit, so the whole buffer of 192 goes out
    // instead.
    for (uint32_t i = 50; i < 83; ++i) mesa.setLED(i, 2);
    mesa.flushLEDs(false);
    ASSERT_TRUE(peer.waitFor(code("lu")));
    auto all = of(peer, code("lu"));
    ASSERT_EQ(all[0].bytes.size(), 4u + 4 + 192);
    EXPECT_EQ(all[0].word(1), 192u);
    for (uint32_t i = 50; i < 83; ++i) EXPECT_FALSE(mesa.isLEDDirty(i));
    mesa.flushLEDs(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(of(peer, code("lu")).size() + of(peer, code("lU")).size(), 2u) << "nothing left to send";

    // Displays and meters.
    EXPECT_EQ(mesa.getLEDDisplay(), static_cast<Interfaces::LEDDisplay*>(&mesa));
    EXPECT_EQ(Interfaces::LEDDisplay::digitPattern(13) | 1, 159);
    EXPECT_TRUE(mesa.setDigit(0, 13, true));
    // 159 is binary 10011111: bits 0 to 4 and bit 7 light LEDs 48 to 52 and 55, while 53 and 54
    // stay dark.
    for (uint32_t bit = 0; bit < 8; ++bit)
        EXPECT_EQ(mesa.ledValue(48 + bit), 159 >> bit & 1 ? Interfaces::kLit : 0) << bit;
    EXPECT_FALSE(mesa.setDigit(0, 3, true)) << "the same segments";
    EXPECT_FALSE(mesa.setDisplaySegments(4, 0xFF));
    EXPECT_TRUE(mesa.setMeterLevel(1, 0.5f, false));
    // LED 89 + 6 is the clip LED, which leaves six for the level; 0.5 lights the lower three of
    // them.
    const uint8_t expected[7] = {Interfaces::kLit, Interfaces::kLit, Interfaces::kLit, 0, 0, 0, 0};
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(mesa.ledValue(89 + k), expected[k]) << k;
    EXPECT_TRUE(mesa.setMeterLevel(1, 0.1f, true));
    EXPECT_EQ(mesa.ledValue(89 + 6), Interfaces::kLit) << "clip";
    mesa.disconnect();
}

TEST_F(ServiceTest, TheTwoDeckMetersAndTheJogCalibrationsVersionGate)
{
    Sorvane::PlextonButte::Controller butte;
    EXPECT_EQ(butte.getLEDDisplay(), nullptr);
    ASSERT_NE(butte.getLevelMeter(), nullptr);
    // LEDs 22 and 0 start out nonzero, so reading 0 from them afterwards proves that the meter
    // call wrote them and did not just skip them.
    butte.setLED(22, 5);
    butte.setLED(0, 5);
    butte.setMeterLevel(0, 0.5f, false);
    EXPECT_EQ(butte.ledValue(20), Interfaces::kLit);
    EXPECT_EQ(butte.ledValue(21), Interfaces::kLit);
    for (uint32_t led : {22u, 23u, 0u}) EXPECT_EQ(butte.ledValue(led), 0) << led;
    // A level above 1 lights the clip LED even though the clip argument is false.
    butte.setMeterLevel(1, 2.0f, false);
    EXPECT_EQ(butte.ledValue(36), Interfaces::kLit) << "meter 1's clip";

    Peer old(0x10301);
    ASSERT_TRUE(old.start());
    ControllerCallback listener;
    Sorvane::PlextonMesa::Controller mesa;
    ASSERT_TRUE(mesa.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    // 7 is a marker: a proxy that refuses because of the service's version must leave it alone,
    // whereas an unanswered request further down overwrites it with 255.
    uint32_t out = 7;
    EXPECT_FALSE(mesa.getJogCalibrationValue(1, out));
    EXPECT_EQ(out, 7u) << "untouched";
    mesa.setJogCalibrationValue(1, 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(of(old, code("jgO")).size() + of(old, code("jsO")).size(), 0u) << "nothing sent";
    mesa.disconnect();
    old.stop();

    // One step above the first peer's 0x10301, and the jog calibration requests are now let
    // through.
    Peer newer(0x10302);
    newer.name1 = "HcyPeerController9";
    newer.name2 = "SorvanePeerReceive9";
    ASSERT_TRUE(newer.start());
    ASSERT_TRUE(mesa.connectController(code("SORV"), u"Sorvane", code("prmy"), &listener));
    EXPECT_FALSE(mesa.getJogCalibrationValue(1, out)) << "the service does not answer";
    EXPECT_EQ(out, 255u);
    newer.replies[code("jgO")] = {42, 0, 0, 0};
    EXPECT_TRUE(mesa.getJogCalibrationValue(1, out));
    EXPECT_EQ(out, 42u);
    mesa.setPotiCalibrationMode(0, 3);
    // Group 0 turns into at least eight separate requests, the first for potentiometer 39, unlike
    // the single 0xFFFFFFFF request of the effects controller above.
    ASSERT_TRUE(newer.waitFor(code("osO"), 8));
    EXPECT_EQ(of(newer, code("osO"))[0].word(1), 39u) << "group 0 in its order";
    mesa.disconnect();
}
