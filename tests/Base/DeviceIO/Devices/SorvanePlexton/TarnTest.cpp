// The effects controller: its two tables as elements of two layers, input
// by hardware id in the current hotcue mode and layer, the Shift and Hotcue
// buttons in hold and toggle mode (releasing what the old layer held),
// outputs as LEDs of the active entries only, and the layer's LEDs and
// outputs sent on the GUI tick after the receive thread changed it.
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Controls/ControllerInputGate.h"
#include "libs/hwl/Service/HWLControllers.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace AccessorTest;
using DeviceIO::Devices::SorvanePlexton::Tarn;

namespace {

struct Rig {
    Hcy::HWL2::Sorvane::PlextonTarn::Controller unit; // never connected
    Table t;
    DeviceIOManager manager{&t.manager};
    Tarn* tarn = nullptr;
    std::vector<DeviceIOMessage> sent;
    Rig()
    {
        Tarn::setShiftMode(0);
        Tarn::setHotcueButtonMode(1);
        setControllerInputOpen(true);
        manager.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
        DeviceIOPort port;
        port.kind = DeviceIOPort::HardwareService;
        port.id1 = 1;
        port.id2 = 1;
        port.name = u"PTRN: Test";
        port.osDevice = &unit;
        manager.addPort(port);
        DeviceIOManager::Outputs outputs;
        outputs.hardwareService = [this](void*, const DeviceIOMessage& m) {
            sent.push_back(m);
            return true;
        };
        manager.setOutputs(std::move(outputs));
        manager.setInputActive(true);
        tarn = static_cast<Tarn*>(manager.findOrCreateDevice(Tarn::kTypeName));
    }
    bool button(int32_t id, bool down)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::HardwareService;
        m.valueType = 0;
        m.propertyId = id;
        m.value[0] = down ? 1 : 0;
        return tarn->handleInput(DeviceIOPort{}, m);
    }
    DeviceIOControl* in(const char16_t* name) { return tarn->findElement(DeviceIOControl::Input, name); }
    DeviceIOControl* out(const char16_t* name) { return tarn->findElement(DeviceIOControl::Output, name); }
};

float valueOf(const DeviceIOMessage& m)
{
    float f;
    std::memcpy(&f, m.value, 4);
    return f;
}

} // namespace

TEST(Tarn, TablesBecomeTwoLayersOfElements)
{
    Rig rig;
    ASSERT_NE(rig.tarn, nullptr);
    EXPECT_EQ(rig.tarn->typeName(), u"Sorvane.Plexton Tarn");
    EXPECT_EQ(rig.tarn->inPortId() >= 0, true) << "a port of model type 1";
    EXPECT_EQ(rig.tarn->elementCount(DeviceIOControl::Input), 120u);
    EXPECT_EQ(rig.tarn->elementCount(DeviceIOControl::Output), 88u);
    EXPECT_EQ(rig.tarn->element(DeviceIOControl::Input, 0)->name, u"Norm.Left.BROWSE");
    EXPECT_EQ(rig.tarn->element(DeviceIOControl::Input, 1)->name, u"Shift.Left.BROWSE");
    EXPECT_EQ(rig.tarn->element(DeviceIOControl::Output, 87)->name, u"Shift.Right.HOTCUE 8");
    EXPECT_EQ(rig.in(u"Norm.Left.BROWSE")->supportedTypes, 5) << "an encoder may be a button too";
    EXPECT_EQ(rig.in(u"Shift.Left.P2")->supportedTypes, 2);
    EXPECT_EQ(rig.out(u"Norm.Left.PLAY")->supportedTypes, 8);
    EXPECT_EQ(rig.out(u"Norm.Left.PLAY")->rangeHigh.payload.f, 127.0f);
    EXPECT_EQ(rig.in(u"Norm.Right.P3")->deviceKey, 43u) << "the entry index";
    // Every input pair (type, id, mode) is unique, so no entry hides another.
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
    for (const auto& e : Tarn::inputEntries()) EXPECT_TRUE(seen.insert({e.type, e.hardwareId, e.hotcueMode}).second);
    EXPECT_EQ(rig.tarn->inputControl(60, 0), nullptr);
    EXPECT_EQ(rig.tarn->outputControl(0, 2), nullptr);
}

TEST(Tarn, InputFollowsTheHotcueModeAndTheLayer)
{
    Rig rig;
    Tarn& tarn = *rig.tarn;
    struct Case {
        int32_t id;
        bool hotcue;
        const char16_t* reaches;
    } kCases[] = {{0, false, u"Norm.Left.PLAY"}, {0, true, u"Norm.Left.HOTCUE 4"}, {20, false, u"Norm.Left.IN"},
                  {20, true, u"Norm.Left.HOTCUE 1"}, {9, true, u"Norm.Left.FX 1"}, {9, false, u"Norm.Left.FX 1"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "button " << c.id << (c.hotcue ? " hotcue" : ""));
        tarn.setHotcueMode(c.hotcue);
        tarn.clearLastTouchedControl();
        EXPECT_TRUE(rig.button(c.id, true));
        EXPECT_EQ(tarn.lastTouchedControl(0), rig.in(c.reaches));
        rig.button(c.id, false);
    }
    tarn.setHotcueMode(false);
    EXPECT_FALSE(rig.button(77, true)) << "no entry, neither Shift nor Hotcue";
    DeviceIOMessage knob;
    knob.valueType = 1;
    knob.propertyId = 0;
    const float half = 0.5f;
    std::memcpy(knob.value, &half, 4);
    EXPECT_TRUE(tarn.handleInput(DeviceIOPort{}, knob));
    EXPECT_EQ(tarn.lastTouchedControl(0), rig.in(u"Norm.Right.P2")) << "knob 0, not button 0";
    knob.valueType = 2;
    EXPECT_TRUE(tarn.handleInput(DeviceIOPort{}, knob));
    EXPECT_EQ(tarn.lastTouchedControl(0), rig.in(u"Norm.Left.BROWSE"));
    knob.valueType = 3;
    EXPECT_FALSE(tarn.handleInput(DeviceIOPort{}, knob)) << "a jog triple has no entry";

    // Shift held: FX 1 drives the shift layer; letting Shift go while FX 1
    // is held releases it there first; later input is the normal layer's.
    ASSERT_TRUE(tarn.bridge().bindAccessor(tarn.bridge().addAccessor(DeviceIOControl::Input, kFader),
                                           rig.in(u"Shift.Left.FX 1")));
    EXPECT_TRUE(rig.button(Tarn::kShiftButton, true));
    EXPECT_TRUE(tarn.shiftOn());
    rig.button(9, true);
    EXPECT_EQ(tarn.lastTouchedControl(0), rig.in(u"Shift.Left.FX 1"));
    EXPECT_FLOAT_EQ(rig.t.value(kFader).payload.f, 1.0f);
    rig.button(Tarn::kShiftButton, false);
    EXPECT_FALSE(tarn.shiftOn());
    EXPECT_FLOAT_EQ(rig.t.value(kFader).payload.f, 0.0f) << "released in the shift layer";
    rig.button(9, false);
    rig.button(9, true);
    EXPECT_EQ(tarn.lastTouchedControl(0), rig.in(u"Norm.Left.FX 1"));
    EXPECT_FLOAT_EQ(rig.t.value(kFader).payload.f, 0.0f);
    rig.button(9, false);

    // Toggle: a press inverts, a release does nothing; another mode value
    // makes the button do nothing.
    Tarn::setShiftMode(1);
    rig.button(Tarn::kShiftButton, true);
    rig.button(Tarn::kShiftButton, false);
    EXPECT_TRUE(tarn.shiftOn());
    rig.button(Tarn::kShiftButton, true);
    EXPECT_FALSE(tarn.shiftOn());
    Tarn::setShiftMode(5);
    EXPECT_TRUE(rig.button(Tarn::kShiftButton, true));
    EXPECT_FALSE(tarn.shiftOn());
    Tarn::setShiftMode(0);
    // Hotcue toggles by default; leaving hotcue mode releases the hotcue
    // buttons held.
    rig.button(Tarn::kHotcueButton, true);
    EXPECT_TRUE(tarn.hotcueOn());
    rig.button(Tarn::kHotcueButton, false);
    EXPECT_TRUE(tarn.hotcueOn());
}

TEST(Tarn, OutputsLightTheActiveEntriesAndTheLayerShowsOnTheTick)
{
    Rig rig;
    Tarn& tarn = *rig.tarn;
    struct Case {
        const char16_t* element;
        ControlValue value;
        int32_t id;
        float sent;
    } kCases[] = {{u"Norm.Left.PLAY", F(127), 23, 1.0f}, {u"Norm.Left.PLAY", F(63.5f), 23, 0.5f},
                  {u"Norm.Left.PLAY", F(-3), 23, 0.0f},  {u"Norm.Left.PLAY", I(300), 23, 1.0f},
                  {u"Norm.Right.3", I(127), 0, 1.0f},    {u"Norm.Left.PLAY", F(std::numeric_limits<float>::quiet_NaN()), 23, 0.0f}};
    for (const Case& c : kCases) {
        rig.sent.clear();
        tarn.sendOutput(*rig.out(c.element), c.value);
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.sent[0].valueType, 5);
        EXPECT_EQ(rig.sent[0].propertyId, c.id);
        EXPECT_FLOAT_EQ(valueOf(rig.sent[0]), c.sent);
        EXPECT_EQ(rig.sent[0].value[4], 1);
    }
    // The inactive layer and mode are dropped.
    rig.sent.clear();
    tarn.sendOutput(*rig.out(u"Shift.Left.PLAY"), F(127));
    tarn.sendOutput(*rig.out(u"Norm.Left.HOTCUE 1"), F(127));
    EXPECT_TRUE(rig.sent.empty());

    // Shift from the receive thread: nothing sent there; the tick sends
    // the Shift and Hotcue LEDs, then the shift layer's outputs go out.
    TestSupport::AllocationCounter::markThisThread();
    rig.button(Tarn::kShiftButton, true);
    const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::unmarkThisThread();
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
    EXPECT_TRUE(rig.sent.empty());
    rig.manager.tick();
    ASSERT_GE(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[0].propertyId, Tarn::kShiftLed);
    EXPECT_FLOAT_EQ(valueOf(rig.sent[0]), 1.0f);
    EXPECT_EQ(rig.sent[1].propertyId, Tarn::kHotcueLed);
    EXPECT_FLOAT_EQ(valueOf(rig.sent[1]), 0.0f);
    rig.sent.clear();
    tarn.sendOutput(*rig.out(u"Shift.Left.PLAY"), F(127));
    EXPECT_EQ(rig.sent.size(), 1u);
    rig.manager.tick();
    rig.manager.tick();
    EXPECT_EQ(rig.sent.size(), 1u) << "sent once per change";
}
