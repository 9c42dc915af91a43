// A recorded session of a HID controller of our own (16 buttons, two
// 16-bit faders and a 16-bit jog counter in report 1, a second jog in
// report 2; LEDs in output report 1) replayed through the real hidraw read
// thread over a socket pair standing in for the node, the HID device
// manager, the device-I/O manager and a model on the HID device base: every
// change reaches the model's controls in order and the mapping behind them,
// the read thread allocates and waits for nothing, and the LED reports the
// model writes reach the node byte for byte.
//
// The recording (data/hid-controller-session.rec) is the output of the
// script below: "SHID" then per report a direction byte (0 in, 1 out), a
// length byte and the report. SORVANE_WRITE_HID_RECORDING=path writes it
// again.
#include "Base/DeviceIO/DeviceIO_HIDBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/SorvaneHID.h"
#include "libs/hwl/HIDDeviceLinux.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/libs/hwl/HidrawFake.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Report = std::vector<uint8_t>;

namespace {

constexpr int kInputReports = 2000;
constexpr int kLedReports = 50;

struct Recording {
    std::vector<Report> inputs;
    std::vector<Report> leds;
};

// The scripted controller: each step moves one thing (a button, a fader, a
// jog) the way hands do, sometimes two at once.
Recording script()
{
    Recording r;
    std::mt19937 rng(20261219u);
    uint16_t buttons = 0, fader1 = 0, fader2 = 32768, jog = 65500, jog2 = 10;
    for (int i = 0; i < kInputReports; ++i) {
        const uint32_t what = rng() % 10;
        if (what < 3) buttons ^= uint16_t(1u << (rng() % 16));
        else if (what < 5) fader1 = uint16_t(fader1 + int(rng() % 2001) - 1000);
        else if (what < 6) fader2 = uint16_t(rng());
        else if (what < 8) jog = uint16_t(jog + int(rng() % 41) - 20); // wraps now and then
        else jog2 = uint16_t(jog2 + int(rng() % 9) - 4);
        if (what == 9) buttons ^= 0x8000;
        if (what >= 8) {
            r.inputs.push_back({2, uint8_t(jog2), uint8_t(jog2 >> 8), uint8_t(rng() % 2)});
        } else {
            r.inputs.push_back({1, uint8_t(buttons), uint8_t(buttons >> 8), uint8_t(fader1), uint8_t(fader1 >> 8),
                                uint8_t(fader2), uint8_t(fader2 >> 8), uint8_t(jog), uint8_t(jog >> 8)});
        }
    }
    for (int i = 0; i < kLedReports; ++i) {
        Report led(13, 0);
        led[0] = 1;
        for (size_t b = 1; b < led.size(); ++b) led[b] = uint8_t(rng() % 2 ? 0xFF : rng() % 128);
        r.leds.push_back(led);
    }
    return r;
}

std::string encode(const Recording& r)
{
    std::string out = "SHID";
    for (int direction : {0, 1})
        for (const Report& report : direction == 0 ? r.inputs : r.leds) {
            out += char(direction);
            out += char(report.size());
            out.append(report.begin(), report.end());
        }
    return out;
}

bool decode(const std::string& bytes, Recording& r)
{
    if (bytes.compare(0, 4, "SHID") != 0) return false;
    for (size_t at = 4; at < bytes.size();) {
        if (bytes.size() - at < 2) return false;
        const int direction = uint8_t(bytes[at]);
        const size_t length = uint8_t(bytes[at + 1]);
        if (bytes.size() - at - 2 < length || direction > 1) return false;
        Report report(bytes.begin() + std::ptrdiff_t(at + 2), bytes.begin() + std::ptrdiff_t(at + 2 + length));
        (direction == 0 ? r.inputs : r.leds).push_back(std::move(report));
        at += 2 + length;
    }
    return true;
}

std::string recordingPath()
{
    return std::string(SORVANE_SOURCE_DIR) + "/tests/Base/DeviceIO/data/hid-controller-session.rec";
}

// The controller's model: the fields of both reports as controls.
class SessionModel : public DeviceIO_HIDBase {
public:
    explicit SessionModel(ControlManager* controls) : DeviceIO_HIDBase(controls, u"Session Pad", 0x1209, 0x5D01)
    {
        for (int b = 0; b < 16; ++b)
            buttons[size_t(b)] = element(u"Button " + Hcy::GP::toWideString(std::to_string(b + 1)), 1);
        fader1 = element(u"Fader 1", 65535);
        fader2 = element(u"Fader 2", 65535);
        jog = element(u"Jog", 1);
        jog2 = element(u"Jog 2", 1);
        led = addElement(std::make_unique<DeviceIOControl>(DeviceIOControl::Output, u"LEDs", DeviceIOControl::SupportsButton,
                                                           ControlValue::fromInt(0), ControlValue::fromInt(1), true));
        seen.reserve(kInputReports * 4);
    }
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override
    {
        const bool ok = attachHid(manager, keepPorts, option, 8, 12, 0x1209, 0x5D01);
        previousReport(2); // report 1 shares key 0
        return ok;
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}

    struct Seen {
        DeviceIOControl* control;
        float value;
    };
    std::vector<Seen> seen;
    std::atomic<int> reports{0};
    TestSupport::AllocationCounts readThread;
    std::array<DeviceIOControl*, 16> buttons{};
    DeviceIOControl *fader1, *fader2, *jog, *jog2, *led;

protected:
    int32_t reportKey(const uint8_t* payload) override { return payload[-1] == 2 ? 2 : 0; }
    void processInputReport(const uint8_t* payload, const uint8_t* previous, const uint8_t* mask, int32_t,
                            int32_t key, bool) override
    {
        if (reports.load(std::memory_order_relaxed) == 0) TestSupport::AllocationCounter::markThisThread();
        if (key == 2) {
            inputWordDelta(jog2, 0, payload, previous, mask);
        } else {
            for (int b = 0; b < 16; ++b) inputBit(buttons[size_t(b)], b / 8, b % 8, payload, mask);
            inputWord(fader1, 2, payload, mask, false);
            inputWord(fader2, 4, payload, mask, false);
            inputWordDelta(jog, 6, payload, previous, mask);
        }
        if (reports.fetch_add(1, std::memory_order_acq_rel) + 1 == kInputReports)
            readThread = TestSupport::AllocationCounter::unmarkThisThread();
    }
    bool dispatchValue(DeviceIOControl* control, const ControlValue& value) override
    {
        seen.push_back({control, value.payload.f});
        return DeviceIO_HIDBase::dispatchValue(control, value);
    }

private:
    DeviceIOControl* element(const Hcy::GP::String& name, int32_t high)
    {
        return addElement(std::make_unique<DeviceIOControl>(DeviceIOControl::Input, name,
                                                            DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob,
                                                            ControlValue::fromInt(0), ControlValue::fromInt(high), true));
    }
};

// What the model must have seen: the changes of the script, decoded
// independently of the base.
std::vector<std::pair<std::string, float>> expectedChanges(const Recording& r)
{
    std::vector<std::pair<std::string, float>> out;
    Report last1(9, 0), last2(9, 0);
    auto word = [](const Report& x, size_t at) { return uint16_t(x[at] | x[at + 1] << 8); };
    auto delta = [](uint16_t before, uint16_t now) {
        const int d = int(now) - int(before);
        return float(d > 32768 ? d - 65536 : d < -32768 ? d + 65536 : d);
    };
    for (const Report& report : r.inputs) {
        Report now = report;
        now.resize(9, 0);
        if (report[0] == 2) {
            if (word(now, 1) != word(last2, 1)) out.push_back({"Jog 2", delta(word(last2, 1), word(now, 1))});
            last2 = now;
            continue;
        }
        for (int b = 0; b < 16; ++b) {
            const bool on = now[size_t(1 + b / 8)] >> (b % 8) & 1, was = last1[size_t(1 + b / 8)] >> (b % 8) & 1;
            if (on != was) out.push_back({"Button " + std::to_string(b + 1), on ? 1.0f : 0.0f});
        }
        if (word(now, 3) != word(last1, 3)) out.push_back({"Fader 1", float(word(now, 3))});
        if (word(now, 5) != word(last1, 5)) out.push_back({"Fader 2", float(word(now, 5))});
        if (word(now, 7) != word(last1, 7)) out.push_back({"Jog", delta(word(last1, 7), word(now, 7))});
        last1 = now;
    }
    return out;
}

} // namespace

TEST(HidReplay, TheRecordingIsTheScriptsSession)
{
    const std::string made = encode(script());
    if (const char* path = std::getenv("SORVANE_WRITE_HID_RECORDING")) {
        std::ofstream(path, std::ios::binary) << made;
    }
    std::ifstream in(recordingPath(), std::ios::binary);
    ASSERT_TRUE(in) << recordingPath();
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, made);
    Recording r;
    ASSERT_TRUE(decode(stored, r));
    EXPECT_EQ(r.inputs.size(), size_t(kInputReports));
    EXPECT_EQ(r.leds.size(), size_t(kLedReports));
}

TEST(HidReplay, ARecordedSessionReachesTheControlsInOrderAndTheLedsReachTheNode)
{
    std::ifstream in(recordingPath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording recording;
    ASSERT_TRUE(decode(stored, recording));

    AccessorTest::Table t;
    auto node = std::make_shared<HidrawFake::Node>();
    node->descriptor = HidDescriptors::numbered();
    DeviceIOManager manager(&t.manager);
    manager.registerFactory(u"Session Pad", [](ControlManager* c) { return std::make_unique<SessionModel>(c); });
    manager.setHid(std::make_unique<SorvaneHID>(
        [](std::vector<SorvaneHID::Interface>& out) {
            out = {{"/dev/hidraw9", "/sys/class/hidraw/hidraw9"}};
            return true;
        },
        [node](const Hcy::GP::String& path) { return std::make_unique<Hcy::HWL::HIDDeviceLinux>(path, node); },
        false));
    manager.rescanPorts();
    manager.setInputActive(true);
    auto* model = static_cast<SessionModel*>(manager.findOrCreateDevice(u"Session Pad"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->inPort(), nullptr) << "the pad found its port by vendor and product id";
    // Fader 1 drives a real control through the mapping.
    model->bridge().bindAccessor(model->bridge().addAccessor(0, AccessorTest::kFader), model->fader1);

    for (const Report& report : recording.inputs) ASSERT_TRUE(node->send(report));
    ASSERT_TRUE(TestSupport::eventually([&] { return model->reports.load() == kInputReports; }))
        << model->reports.load() << " of " << kInputReports;
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(model->readThread));

    const auto expected = expectedChanges(recording);
    ASSERT_EQ(model->seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(Hcy::GP::toUtf8(model->seen[i].control->name), expected[i].first) << "change " << i;
        ASSERT_EQ(model->seen[i].value, expected[i].second) << "change " << i << " " << expected[i].first;
    }
    // The last fader position is the control's.
    float lastFader = -1;
    for (const auto& [name, value] : expected)
        if (name == "Fader 1") lastFader = value;
    EXPECT_NEAR(t.value(AccessorTest::kFader).payload.f, lastFader / 65535.0f, 1e-4f);

    // The LED frames, written field by field into output report 1 and sent
    // on the tick, arrive as they were recorded.
    for (const Report& frame : recording.leds) {
        uint8_t* data = model->findReportFieldById(1);
        data[-1] = frame[0];
        for (size_t b = 1; b < frame.size(); ++b)
            for (int bit = 0; bit < 8; bit += 4)
                model->outputBits(*model->led, data, int32_t(b - 1), bit, 4, ControlValue::fromInt((frame[b] >> bit) & 0xF));
        model->findReportField(1);
        manager.tick();
        Report got;
        ASSERT_TRUE(TestSupport::eventually([&] { return node->receive(got); }));
        ASSERT_EQ(got, frame);
    }
}
