// The HID device base with a model of the tests: a field is dispatched only
// when its bits changed (every set field on a key's first report), the
// 16-bit counter's wrapped difference, signed and unsigned words, output
// bit fields scaled and clamped, report ids taken as a byte, dirty reports
// sent once each through the manager, short reports ignored, and the last
// touched control kept for learning, also while input is blocked.
#include "Base/DeviceIO/DeviceIO_HIDBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "tests/Base/Controls/AccessorFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Report = std::vector<uint8_t>;

namespace {

// Report payload: byte 0 buttons (bits 0 and 3), byte 1 a signed knob,
// bytes 2-3 a fader word, bytes 4-5 a jog counter, byte 6 the key of a
// second report layout, byte 7 spare. Output: 4 bytes of LEDs.
class TestModel : public DeviceIO_HIDBase {
public:
    // Payload sizes, without the leading report-id byte: a whole input report is 9 bytes and a
    // whole output report 5.
    static constexpr int32_t kInput = 8, kOutput = 4;
    explicit TestModel(ControlManager* controls) : DeviceIO_HIDBase(controls, u"Test HID Model", 0x1209, 0x5D10)
    {
        // The helper's `high` matters for the outputs: outputBits scales by it, so 1.0 becomes 1
        // on the LED and 127 on the meter. Inputs reach dispatchValue as raw field values, which
        // is why the knob can deliver -1 despite its 0..127 range.
        auto make = [&](int32_t direction, const char16_t* name, int32_t high) {
            return addElement(std::make_unique<DeviceIOControl>(direction, name, DeviceIOControl::SupportsButton,
                                                                ControlValue::fromInt(0), ControlValue::fromInt(high),
                                                                true));
        };
        play = make(DeviceIOControl::Input, u"Play", 1);
        cue = make(DeviceIOControl::Input, u"Cue", 1);
        knob = make(DeviceIOControl::Input, u"Knob", 127);
        fader = make(DeviceIOControl::Input, u"Fader", 65535);
        jog = make(DeviceIOControl::Input, u"Jog", 1);
        led = make(DeviceIOControl::Output, u"LED", 1);
        meter = make(DeviceIOControl::Output, u"Meter", 127);
    }
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override
    {
        const bool ok = attachHid(manager, keepPorts, option, kInput, kOutput, 0x1209, 0x5D10);
        // The result is dropped: the call is made for its effect on key 1, the second layout
        // reportKey can return. It follows attachHid, which is given the report lengths.
        previousReport(1);
        return ok;
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}

    struct Dispatch {
        DeviceIOControl* control;
        float value;
    };
    std::vector<Dispatch> dispatched;
    // One (key, isFirst) pair for each report that got as far as processInputReport, so an empty
    // list shows that a report was turned away earlier.
    std::vector<std::pair<int32_t, bool>> firsts;
    bool filterAll = false;
    bool accepts = true;
    int updates = 0;
    DeviceIOControl *play, *cue, *knob, *fader, *jog, *led, *meter;

protected:
    // The payload starts after the report id. The order of these calls is the order of the
    // dispatches, which the tests rely on when they index `dispatched` and when they ask for the
    // last touched control.
    void processInputReport(const uint8_t* payload, const uint8_t* previous, const uint8_t* mask, int32_t length,
                            int32_t key, bool isFirst) override
    {
        EXPECT_EQ(length, kInput);
        firsts.emplace_back(key, isFirst);
        inputBit(play, 0, 0, payload, mask);
        inputBit(cue, 0, 3, payload, mask);
        inputByte(knob, 1, payload, mask, true);
        inputWord(fader, 2, payload, mask, false);
        // A counter has no meaning as an absolute value, so this field alone also needs the
        // previous payload: it dispatches the movement since then.
        inputWordDelta(jog, 4, payload, previous, mask);
    }
    // Any byte other than 1 falls back to key 0, so keys outside the two layouts can't arise.
    int32_t reportKey(const uint8_t* payload) override { return payload[6] == 1 ? 1 : 0; }
    bool filterInputReport(const uint8_t*, int32_t, int32_t) override { return filterAll; }
    void updateOutputReports() override { ++updates; }
    // Records the value before answering, so a refused dispatch is still visible to the tests. The
    // float member is read directly, which requires input fields to arrive as float values.
    bool dispatchValue(DeviceIOControl* control, const ControlValue& value) override
    {
        dispatched.push_back({control, value.payload.f});
        return accepts;
    }
};

// `t` is declared before `manager` because the manager is built from the address of its control
// manager and must not outlive it.
struct Rig {
    AccessorTest::Table t;
    DeviceIOManager manager{&t.manager};
    TestModel* model = nullptr;
    std::vector<Report> sent;
    Rig()
    {
        // Factory, port and outputs are all set before findOrCreateDevice, so the model is created
        // with its port already known; feed() depends on that, since it dereferences inPort().
        manager.registerFactory(u"Test HID Model", [](ControlManager* c) { return std::make_unique<TestModel>(c); });
        DeviceIOPort port;
        port.kind = DeviceIOPort::Hid;
        port.id1 = 0x1209;
        port.id2 = 0x5D10;
        port.name = u"/dev/hidraw4";
        port.osDevice = this;
        manager.addPort(port);
        DeviceIOManager::Outputs outputs;
        // The bytes are copied because the pointer belongs to the caller. They include the report
        // id, so a 4-byte payload is captured as 5 bytes.
        outputs.hidReport = [this](void*, int32_t length, const uint8_t* bytes) {
            sent.emplace_back(bytes, bytes + length);
            return true;
        };
        manager.setOutputs(std::move(outputs));
        model = static_cast<TestModel*>(manager.findOrCreateDevice(u"Test HID Model"));
    }
    // The message points into `report` without copying it, so the vector has to live until
    // handleInput returns.
    bool feed(const Report& report)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Hid;
        m.report = report.data();
        m.reportLength = int32_t(report.size());
        return model->handleInput(*model->inPort(), m);
    }
};

// Words are stored low byte first: a fader of 1000 (0x03E8) becomes 0xE8, 0x03. The leading 0 is
// the report id, which puts `key` at index 7 of the vector but at payload[6] for the model.
Report report(uint8_t buttons, int8_t knob, uint16_t fader, uint16_t jog, uint8_t key = 0)
{
    return {0, buttons, uint8_t(knob), uint8_t(fader), uint8_t(fader >> 8), uint8_t(jog), uint8_t(jog >> 8), key, 0};
}

} // namespace

TEST(DeviceIOHIDBase, FieldsAreDispatchedOnlyWhenTheirBitsChanged)
{
    Rig rig;
    ASSERT_NE(rig.model, nullptr);
    ASSERT_NE(rig.model->inPort(), nullptr);
    TestModel& m = *rig.model;
    EXPECT_EQ(m.inputReportLength(), 8);
    EXPECT_EQ(m.outputReportLength(), 4);

    // The first report: only the fields set in it (play, the fader).
    ASSERT_TRUE(rig.feed(report(0x01, 0, 1000, 0)));
    ASSERT_EQ(m.dispatched.size(), 2u);
    EXPECT_EQ(m.dispatched[0].control, m.play);
    EXPECT_EQ(m.dispatched[0].value, 1.0f);
    EXPECT_EQ(m.dispatched[1].control, m.fader);
    EXPECT_EQ(m.dispatched[1].value, 1000.0f);
    EXPECT_EQ(m.lastTouchedControl(1), m.fader) << "whatever direction is asked";

    m.dispatched.clear();
    ASSERT_TRUE(rig.feed(report(0x01, 0, 1000, 0)));
    EXPECT_TRUE(m.dispatched.empty()) << "the same report twice";

    struct Step {
        Report report;
        std::vector<std::pair<DeviceIOControl*, float>> expected;
    };
    // Each step is compared with the report before it, and the first with the one sent above, so
    // steps can't be reordered or removed without changing the expected lists.
    const std::vector<Step> steps = {
        {report(0x09, 0, 1000, 0), {{m.cue, 1.0f}}},             // cue's bit only
        {report(0x08, 0, 1000, 0), {{m.play, 0.0f}}},            // play released
        {report(0x08, -1, 1000, 0), {{m.knob, -1.0f}}},          // signed byte 0xFF
        {report(0x08, -1, 65535, 0), {{m.fader, 65535.0f}}},     // unsigned word
        {report(0x08, -1, 65535, 65530), {{m.jog, -6.0f}}},      // 0 -> 65530: -6
        {report(0x08, -1, 65535, 4), {{m.jog, 10.0f}}},          // 65530 -> 4: +10
        {report(0x08, -1, 65535, 65530), {{m.jog, -10.0f}}},     // 4 -> 65530: -10
        {report(0x08, -1, 0x0100, 65530), {{m.fader, 256.0f}}},  // high byte only changed
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        m.dispatched.clear();
        ASSERT_TRUE(rig.feed(steps[i].report)) << i;
        // Fatal on a mismatch, because the loop below indexes `dispatched` by the expected count.
        ASSERT_EQ(m.dispatched.size(), steps[i].expected.size()) << "step " << i;
        for (size_t j = 0; j < steps[i].expected.size(); ++j) {
            EXPECT_EQ(m.dispatched[j].control, steps[i].expected[j].first) << "step " << i;
            EXPECT_EQ(m.dispatched[j].value, steps[i].expected[j].second) << "step " << i;
        }
    }
    // 4 - 65530 is -65526, more than half the counter's range, so 65536 is added: 10.
    EXPECT_EQ(DeviceIO_HIDBase::wordDelta(65530, 4), 10);
    EXPECT_EQ(DeviceIO_HIDBase::wordDelta(4, 65530), -10);
    // Exactly half the range is left unwrapped in both directions. A plain cast to a signed 16-bit
    // value would give -32768 for both calls.
    EXPECT_EQ(DeviceIO_HIDBase::wordDelta(0, 32768), 32768);
    EXPECT_EQ(DeviceIO_HIDBase::wordDelta(32768, 0), -32768);

    // Every key has its own previous report, and its own first.
    m.dispatched.clear();
    // The same field values as key 0's last report, which would dispatch nothing under that key.
    // Play's bit is clear, so it stays silent here.
    ASSERT_TRUE(rig.feed(report(0x08, -1, 0x0100, 65530, 1)));
    EXPECT_EQ(m.dispatched.size(), 4u) << "cue, knob, fader and jog are set in key 1's first report";
    int firstOfKey1 = 0, firstOfKey0 = 0;
    for (const auto& [key, first] : m.firsts) (key == 1 ? firstOfKey1 : firstOfKey0) += first ? 1 : 0;
    EXPECT_EQ(firstOfKey0, 1);
    EXPECT_EQ(firstOfKey1, 1);
}

TEST(DeviceIOHIDBase, ShortFilteredAndRefusedInputAndTheLastTouchedControl)
{
    Rig rig;
    TestModel& m = *rig.model;
    // report() builds 9 bytes, the id and 8 of payload; removing one leaves the payload a byte
    // short.
    Report shortReport = report(0x01, 0, 0, 0);
    shortReport.pop_back();
    EXPECT_FALSE(rig.feed(shortReport)) << "input length bytes, one short";
    EXPECT_TRUE(m.firsts.empty());
    Report longer = report(0x01, 0, 0, 0);
    longer.push_back(0xEE);
    EXPECT_TRUE(rig.feed(longer)) << "longer reports are used up to their length";
    EXPECT_EQ(m.dispatched.size(), 1u);

    // A filtered report leaves the previous one as it was.
    m.filterAll = true;
    // Play's release is swallowed here, though the report still counts as handled. The identical
    // report sent next is compared with the earlier one, where play was down.
    EXPECT_TRUE(rig.feed(report(0x00, 0, 0, 0)));
    m.filterAll = false;
    m.dispatched.clear();
    ASSERT_TRUE(rig.feed(report(0x00, 0, 0, 0)));
    ASSERT_EQ(m.dispatched.size(), 1u) << "play's release is still news";
    EXPECT_EQ(m.dispatched[0].control, m.play);

    // Refused by the mapping: not remembered... unless input is blocked,
    // when learning takes the control all the same.
    m.clearLastTouchedControl();
    // From here dispatchValue returns false, yet both touches below are still recorded.
    m.accepts = false;
    ASSERT_TRUE(rig.feed(report(0x01, 0, 0, 0)));
    EXPECT_EQ(m.lastTouchedControl(0), m.play) << "a changed field is touched before it is dispatched";
    m.setInputBlocked(true);
    EXPECT_EQ(m.lastTouchedControl(0), nullptr) << "blocking forgets it";
    // From 0x01 to 0x09 only bit 3 changes, so cue is the control touched.
    ASSERT_TRUE(rig.feed(report(0x09, 0, 0, 0)));
    EXPECT_EQ(m.lastTouchedControl(0), m.cue);

    // The model's own control pointers are not reset by this, so they must not be followed
    // afterwards.
    m.clearControls();
    EXPECT_EQ(m.inputReportLength(), 0);
    EXPECT_EQ(m.outputReportLength(), 0);
    EXPECT_EQ(m.outputReport(0), nullptr);
    EXPECT_FALSE(rig.feed(report(0x01, 0, 0, 0))) << "no input after the buffers went";
}

TEST(DeviceIOHIDBase, OutputBitFieldsScaleAndClampAndDirtyReportsGoOnceEach)
{
    Rig rig;
    TestModel& m = *rig.model;
    // This call makes the buffer on first use and returns its payload. findReportField below marks
    // a report dirty, and does so only if its buffer exists.
    uint8_t* data = m.findReportFieldById(1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(m.findReportFieldById(1), data) << "one buffer per key";
    struct Case {
        DeviceIOControl* control;
        int32_t byte, shift, bits;
        float value;
        uint32_t raw;
        uint8_t after;
    };
    // The cases share byte 0 and build on each other: writing 2 at shift 4 turns 0x07 into 0x27,
    // and clearing the low three bits later leaves 0x20. `raw` is the returned field value, which
    // is still computed when the field doesn't fit and the byte stays as it was.
    const Case cases[] = {
        {m.led, 0, 0, 3, 1.0f, 1, 0x01},     // 0..1 at 1.0 in 3 bits: 1, not 7
        {m.meter, 0, 0, 3, 1.0f, 7, 0x07},   // 0..127 clamped to the field
        {m.meter, 0, 4, 2, 0.02f, 2, 0x27},  // 2.54 truncated, into bits 4-5
        {m.led, 0, 0, 3, -1.0f, 7, 0x27},    // negative: the field's largest
        {m.led, 0, 0, 3, 0.0f, 0, 0x20},
        {m.meter, 0, 0, 9, 1.0f, 127, 0x20}, // 9 bits: nothing written
        {m.meter, 0, 8, 3, 1.0f, 7, 0x20},   // shift 8: nothing written
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.outputBits(*c.control, data, c.byte, c.shift, c.bits, ControlValue::fromFloat(c.value)), c.raw)
            << c.value << " " << c.bits;
        EXPECT_EQ(data[c.byte], c.after) << c.value << " " << c.bits;
    }
    EXPECT_EQ(m.outputBits(*m.led, data, 1, 0, 1, ControlValue::fromInt(1)), 1u) << "an integer value";
    EXPECT_EQ(m.outputBits(*m.led, data, 1, 1, 1, ControlValue::fromBool(true)), 1u);
    EXPECT_EQ(data[1], 0x03);
    // Index -1 is valid because the payload pointer lies one byte into the buffer.
    EXPECT_EQ(data[-1], 0) << "the report-id byte is the model's";

    m.findReportField(257); // taken as a byte: report 1
    EXPECT_TRUE(m.isReportDirty(1));
    m.findReportField(2); // no buffer: ignored
    EXPECT_FALSE(m.isReportDirty(2));
    m.findReportFieldById(3);
    m.findReportField(3);
    // Report 1 is already dirty from the call with 257; marking it again must not send it twice.
    m.findReportField(1);
    m.tickCountdowns();
    EXPECT_EQ(m.updates, 1) << "the model refreshes its fields first";
    ASSERT_EQ(rig.sent.size(), 2u) << "each dirty report once";
    // The first byte stays 0 although this is report 1: the key selects the buffer and isn't
    // written into it.
    EXPECT_EQ(rig.sent[0], (Report{0, 0x20, 0x03, 0, 0}));
    EXPECT_EQ(rig.sent[1].size(), 5u);
    m.tickCountdowns();
    EXPECT_EQ(rig.sent.size(), 2u) << "nothing dirty";
}
