// The hardware-service device base with a model of the tests: the control
// table (trailing empty slots, shared element pairs, duplicate keys, the
// names and capabilities of the elements made), hardware events reaching the
// mapping, outputs as LED messages (the 0..127 scale, whole values for
// non-float ranges, the threshold flag), and against the tests' hardware
// service the LED brightness: clamped settings pushed when the port
// connects, the unit's own changes adopted only once ours reached it and
// written back to the settings twenty ticks after the last one.
#include "Base/DeviceIO/DeviceIO_HWLBase.h"

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/libs/hwl/Service/ServiceFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HardwareServicePeer.h"
#include "libs/hwl/Service/HWLControllers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace AccessorTest;
using Peer = TestSupport::HardwareServicePeer;
using Hcy::HWL2::code;

namespace {

constexpr const char* kOnKey = "DeviceIO.PlextonMesa.LED.BrightnessOn";
constexpr const char* kOffKey = "DeviceIO.PlextonMesa.LED.BrightnessOff";

HWLElement E(int32_t id, const char16_t* name) { return HWLElement{id, name, nullptr}; }

// Inputs: 0 "Shift" on buttons 39 (Left) and 31 (Right); 1 "Trail" (12, -1);
// 2 "Front" (-1, 12); 3 "Steal" (31, 40) sharing Right's pair; 4 "Knob"
// (fader 5); 5 "Jog" (encoder 2); 0 again, "Shift Again" (dropped).
// Outputs: 10 "Lamp" LED 7 (float range); 11 "Flag" LED 8 (bool range);
// 12 "Meter" threshold LED 9; 13 "Dark" (3, -1); 14 "Lit" (-1, 4);
// 15 "Digits" display 1.
class Model : public DeviceIO_HWLBase {
public:
    explicit Model(ControlManager* controls)
        : DeviceIO_HWLBase(controls, u"Test HWL Model", 2, kOnKey, kOffKey)
    {
        const ControlValue f0 = F(0.0f), f1 = F(1.0f);
        addInputSpec(HWLControlSpec(0, u"Shift", HWLControlSpec::Button, E(39, u"Left"), E(31, u"Right"), f0, f1, true));
        addInputSpec(HWLControlSpec(1, u"Trail", HWLControlSpec::Button, E(12, u"A"), E(-1, u"B"), f0, f1, true));
        addInputSpec(HWLControlSpec(2, u"Front", HWLControlSpec::Button, E(-1, u"A"), E(12, u"B"), f0, f1, true));
        addInputSpec(HWLControlSpec(3, u"Steal", HWLControlSpec::Button, E(31, u"A"), E(40, u"B"), f0, f1, false));
        addInputSpec(HWLControlSpec(4, u"Knob", HWLControlSpec::Fader, E(5, u"Mid"), f0, f1, true));
        addInputSpec(HWLControlSpec(5, u"Jog", HWLControlSpec::Encoder, E(2, u"Left"), F(-64), F(63), true));
        addInputSpec(HWLControlSpec(0, u"Shift Again", HWLControlSpec::Button, E(50, u"X"), f0, f1, true));
        addOutputSpec(HWLControlSpec(10, u"Lamp", HWLControlSpec::Led, E(7, u"Left"), f0, F(127), true));
        addOutputSpec(HWLControlSpec(11, u"Flag", HWLControlSpec::Led, E(8, u"Left"), ControlValue::fromBool(false),
                                     ControlValue::fromBool(true), true));
        addOutputSpec(HWLControlSpec(12, u"Meter", HWLControlSpec::ThresholdLed, E(9, u"Left"), f0, F(127), true));
        addOutputSpec(HWLControlSpec(13, u"Dark", HWLControlSpec::Led, E(3, u"A"), E(-1, u"B"), f0, F(127), true));
        addOutputSpec(HWLControlSpec(14, u"Lit", HWLControlSpec::Led, E(-1, u"A"), E(4, u"B"), f0, F(127), true));
        addOutputSpec(HWLControlSpec(15, u"Digits", HWLControlSpec::Display, E(1, u"Left"), I(0), I(127), true));
        createControls();
    }
    DeviceIOControl* in(const char16_t* name) { return findElement(DeviceIOControl::Input, name); }
    DeviceIOControl* out(const char16_t* name) { return findElement(DeviceIOControl::Output, name); }

    bool takeInput = false;
    bool unmappedResult = false;
    int unmapped = 0;
    std::vector<int32_t> filteredOutputs;
    using DeviceIO_HWLBase::controller;

protected:
    bool filterElementInput(int32_t, int32_t, DeviceIOControl*, const HWLControlSpec&, const DeviceIOMessage&) override
    {
        return takeInput;
    }
    bool handleUnmappedInput(const DeviceIOMessage&) override
    {
        ++unmapped;
        return unmappedResult;
    }
    bool filterElementOutput(int32_t key, int32_t, DeviceIOControl*, const HWLControlSpec&, float) override
    {
        filteredOutputs.push_back(key);
        return false;
    }
};

// The keys must be registered before a store is made.
struct Registry {
    Registry() { initSettingsRegistry(); }
};

// The application as the devices see it: a settings store, the observer
// list, applying a store's valid values.
struct Host : DeviceIOAppHost, Registry {
    SettingsStore store;
    CallbackSink sinks;
    int applied = 0;
    SettingsStore* settings() override { return &store; }
    CallbackSink* appSinks() override { return &sinks; }
    void applySettings(SettingsStore& changes, bool notify) override
    {
        ++applied;
        for (const char* key : {kOnKey, kOffKey}) {
            SettingValue v;
            if (changes.tryGetValue(key, v)) store.setValue(key, v, true);
        }
        if (notify) sinks.notify([&](void* s) { static_cast<IAppBaseSink*>(s)->readSettings(store); });
    }
    bool readDeck(int32_t, DeviceIODeckFacts&) override { return false; }
    int32_t stored(const char* key)
    {
        SettingValue v;
        return store.tryGetValue(key, v) ? v.intValue() : -999;
    }
};

// A model on a port of its own, its output captured.
struct Rig {
    // A proxy of the four-deck controller that never connects: every
    // property call on it fails.
    Hcy::HWL2::Sorvane::PlextonMesa::Controller unit;
    Table t;
    Host host;
    DeviceIOManager manager{&t.manager};
    Model* model = nullptr;
    std::vector<DeviceIOMessage> sent;
    explicit Rig(bool withPort = true)
    {
        manager.setAppHost(&host);
        manager.registerFactory(u"Test HWL Model", [](ControlManager* c) { return std::make_unique<Model>(c); });
        if (withPort) {
            DeviceIOPort port;
            port.kind = DeviceIOPort::HardwareService;
            port.id1 = 1;
            port.id2 = 2;
            port.name = u"PlextonMesa";
            port.osDevice = &unit;
            manager.addPort(port);
        }
        DeviceIOManager::Outputs outputs;
        outputs.hardwareService = [this](void*, const DeviceIOMessage& m) {
            sent.push_back(m);
            return true;
        };
        manager.setOutputs(std::move(outputs));
        manager.setInputActive(true);
        model = static_cast<Model*>(manager.findOrCreateDevice(u"Test HWL Model"));
    }
    bool press(int32_t type, int32_t element, const void* value)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::HardwareService;
        m.valueType = type;
        m.propertyId = element;
        std::memcpy(m.value, value, type == 0 ? 1 : 4);
        return model->handleInput(DeviceIOPort{}, m);
    }
};

float sentFloat(const DeviceIOMessage& m)
{
    float f;
    std::memcpy(&f, m.value, 4);
    return f;
}

} // namespace

TEST(DeviceIOHWLBase, TheTableIndexesElementsAndMakesTheirControls)
{
    Rig rig;
    ASSERT_NE(rig.model, nullptr);
    Model& m = *rig.model;
    ASSERT_TRUE(m.controlsCreated());
    EXPECT_EQ(m.transportKind(), DeviceIOPort::HardwareService);

    struct Case {
        int32_t element, type;
        bool isOutput;
        int32_t key, index; // key -1: not indexed
    } kCases[] = {
        {39, 0, false, 0, 0}, {31, 0, false, 0, 1},  // the two-deck controller's Shift
        {12, 0, false, 2, 1}, {-1, 0, false, 2, 0},  // (-1, 12) indexed for both
        {40, 0, false, -1, 0},                        // behind a stolen pair: not indexed
        {50, 0, false, 0, 0},                         // a second key 0: dropped, yet indexed
        {5, 1, false, 4, 0},  {5, 0, false, -1, 0},   // the type is part of the pair
        {3, 5, true, -1, 0},  {4, 5, true, 14, 1},   {-1, 5, true, 14, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "element " << c.element << " type " << c.type);
        int32_t index = -7;
        const HWLControlSpec* row = m.findSpecByElement(c.element, c.type, c.isOutput, index);
        if (c.key < 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->key, c.key);
        EXPECT_EQ(index, c.index);
    }
    // (12, -1) is kept, and its element 12 belongs to no one until (-1, 12)
    // claims it; the first key 0 stays.
    ASSERT_NE(m.findControlRecord(1, false), nullptr);
    EXPECT_TRUE(m.findControlRecord(1, false)->trailingEmpty);
    EXPECT_FALSE(m.findControlRecord(2, false)->trailingEmpty);
    EXPECT_EQ(m.findControlRecord(0, false)->name, u"Shift");
    EXPECT_EQ(m.findControlRecord(99, true), nullptr);

    // Elements named element.control; the encoder may be a button too.
    struct Made {
        const char16_t* name;
        bool isOutput;
        int32_t capabilities;
    } kMade[] = {{u"Left.Shift", false, 0x01}, {u"Right.Shift", false, 0x01}, {u"Mid.Knob", false, 0x02},
                 {u"Left.Jog", false, 0x05},   {u"Left.Lamp", true, 0x08},    {u"A.Trail", false, 0x01},
                 {u"B.Trail", false, 0x01}};
    for (const Made& e : kMade) {
        SCOPED_TRACE(Hcy::GP::toUtf8(e.name));
        DeviceIOControl* control = e.isOutput ? m.out(e.name) : m.in(e.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->supportedTypes, e.capabilities);
    }
    EXPECT_EQ(m.in(u"X.Shift Again"), nullptr);
    EXPECT_FALSE(m.in(u"A.Steal")->storable);
    EXPECT_EQ(m.elementCount(DeviceIOControl::Input), 10u);
    int32_t index = -1;
    EXPECT_EQ(m.findSpecByControl(m.in(u"Right.Shift"), false, index)->key, 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(m.findSpecByControl(m.in(u"Right.Shift"), true, index), nullptr) << "not an output";

    // Control rows after the controls are ignored.
    m.addInputSpec(HWLControlSpec(20, u"Late", 0, E(60, u"L"), F(0), F(1), true));
    EXPECT_EQ(m.findControlRecord(20, false), nullptr);
    EXPECT_EQ(m.findControlRecord(1, false)->elementControl(2), nullptr) << "past the elements";
    EXPECT_EQ(m.findControlRecord(1, false)->elementControl(-1), nullptr);

    struct Type {
        int32_t type, capabilities;
    } kTypes[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 0x10}, {5, 8}, {6, 8}, {7, 8}, {8, 1}, {-1, 1}};
    for (const Type& c : kTypes) EXPECT_EQ(HWLControlSpec::capabilitiesForType(c.type), c.capabilities) << c.type;
}

TEST(DeviceIOHWLBase, HardwareEventsReachTheMappingOfTheirElement)
{
    Rig rig;
    Model& m = *rig.model;
    Table& t = rig.t;
    setControllerInputOpen(true);
    ASSERT_TRUE(m.bridge().bindAccessor(m.bridge().addAccessor(DeviceIOControl::Input, kFader), m.in(u"Right.Shift")));
    const uint8_t on = 7, off = 0;
    EXPECT_TRUE(rig.press(0, 31, &on));
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 1.0f) << "a non-zero byte is 1.0";
    EXPECT_EQ(m.lastTouchedControl(1), m.in(u"Right.Shift")) << "whatever the direction";
    EXPECT_TRUE(rig.press(0, 31, &off));
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);
    m.clearLastTouchedControl();
    EXPECT_EQ(m.lastTouchedControl(0), nullptr);

    // The model's hook takes an event before the mapping.
    m.takeInput = true;
    EXPECT_TRUE(rig.press(0, 31, &on));
    EXPECT_FLOAT_EQ(t.value(kFader).payload.f, 0.0f);
    EXPECT_EQ(m.lastTouchedControl(0), nullptr);
    m.takeInput = false;

    // No control row: the model's unmapped hook decides.
    EXPECT_FALSE(rig.press(0, 12 + 1000, &on));
    m.unmappedResult = true;
    EXPECT_TRUE(rig.press(0, 40, &on)) << "behind the stolen pair";
    EXPECT_TRUE(rig.press(1, 31, &on)) << "a fader event of a button's element";
    EXPECT_EQ(m.unmapped, 3);

    struct Value {
        int32_t type, bits;
        float expected;
    };
    const float half = 0.5f;
    int32_t halfBits;
    std::memcpy(&halfBits, &half, 4);
    for (const Value& v : {Value{1, halfBits, 0.5f}, Value{2, -3, -3.0f}, Value{3, 9, 9.0f}, Value{0, 0x100, 0.0f}}) {
        DeviceIOMessage msg;
        msg.valueType = v.type;
        std::memcpy(msg.value, &v.bits, 4);
        ControlValue out = I(42);
        DeviceIO_HWLBase::hwlValueToControlValue(msg, out);
        EXPECT_EQ(out.type, ControlValue::Float);
        EXPECT_FLOAT_EQ(out.payload.f, v.expected) << "type " << v.type;
    }
    DeviceIOMessage display;
    display.valueType = 7;
    ControlValue untouched = I(42);
    DeviceIO_HWLBase::hwlValueToControlValue(display, untouched);
    EXPECT_TRUE(untouched.equalsInt(42));

    // After the reset nothing reaches a deleted element, and the model may
    // build its controls again.
    m.clearControls();
    EXPECT_FALSE(m.controlsCreated());
    EXPECT_FALSE(rig.press(0, 31, &on));
    EXPECT_EQ(m.lastTouchedControl(0), nullptr);
    m.createControls();
    EXPECT_NE(m.in(u"Right.Shift"), nullptr);
    EXPECT_TRUE(rig.press(0, 31, &on));
    EXPECT_EQ(m.lastTouchedControl(0), m.in(u"Right.Shift"));
}

TEST(DeviceIOHWLBase, OutputValuesBecomeLedMessages)
{
    Rig rig;
    Model& m = *rig.model;
    ASSERT_NE(m.inPort(), nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char16_t* element;
        ControlValue value;
        int32_t id;
        float sent;
        uint8_t flag;
    } kCases[] = {
        {u"Left.Lamp", F(127), 7, 1.0f, 1},        {u"Left.Lamp", F(64), 7, 64.0f / 127.0f, 1},
        {u"Left.Lamp", I(0), 7, 0.0f, 1},          {u"Left.Lamp", F(-20), 7, 0.0f, 1},
        {u"Left.Lamp", F(500), 7, 1.0f, 1},        {u"Left.Lamp", F(nan), 7, 0.0f, 1},
        {u"Left.Flag", I(126), 8, 0.0f, 1},        {u"Left.Flag", I(127), 8, 1.0f, 1},
        {u"Left.Meter", F(127), 9, 1.0f, 1},       {u"Left.Meter", F(0.99f * 127), 9, 0.99f, 0},
        {u"B.Lit", F(127), 4, 1.0f, 1},            {u"A.Lit", F(127), -1, 1.0f, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << Hcy::GP::toUtf8(c.element) << " " << c.value.payload.f);
        rig.sent.clear();
        ASSERT_NE(m.out(c.element), nullptr);
        m.sendOutput(*m.out(c.element), c.value);
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.sent[0].kind, DeviceIOPort::HardwareService);
        EXPECT_EQ(rig.sent[0].propertyId, c.id);
        EXPECT_NEAR(sentFloat(rig.sent[0]), c.sent, 1e-6);
        EXPECT_EQ(rig.sent[0].value[4], c.flag);
    }
    EXPECT_NEAR(64.0f / 127.0f, 0.504f, 0.001f);
    // The threshold flag at exactly 1.0 and just below.
    rig.sent.clear();
    m.sendElementValue(*m.out(u"Left.Meter"), 1.0f);
    m.sendElementValue(*m.out(u"Left.Meter"), 0.99f);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[0].value[4], 1);
    EXPECT_EQ(rig.sent[1].value[4], 0);

    // Never sent: a trailing-empty control row (the model still sees it),
    // a display, an input element.
    rig.sent.clear();
    m.filteredOutputs.clear();
    m.sendOutput(*m.out(u"A.Dark"), F(127));
    m.sendOutput(*m.out(u"Left.Digits"), I(127));
    m.sendOutput(*m.in(u"Left.Shift"), F(127));
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(m.filteredOutputs, (std::vector<int32_t>{13, 15}));
}

TEST(DeviceIOHWLBase, TheReceivePathAllocatesNothing)
{
    Rig rig;
    Model& m = *rig.model;
    setControllerInputOpen(true);
    ASSERT_TRUE(m.bridge().bindAccessor(m.bridge().addAccessor(DeviceIOControl::Input, kFader), m.in(u"Mid.Knob")));
    const int32_t port = m.inPortId();
    ASSERT_GE(port, 0);
    const float warm = 0.25f;
    rig.manager.onHardwareServiceInput(port, 1, 5, 1, &warm);
    TestSupport::AllocationCounter::markThisThread();
    for (int n = 0; n < 500; ++n) {
        const float v = float(n % 100) / 100.0f;
        rig.manager.onHardwareServiceInput(port, 1, 5, n, &v);
        const uint8_t b = uint8_t(n & 1);
        rig.manager.onHardwareServiceInput(port, 0, 31, n, &b);
        m.onIntPropertyChanged(nullptr, DeviceIO_HWLBase::kLedOnProperty, n);
    }
    const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::unmarkThisThread();
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
    EXPECT_EQ(counts.deallocations, 0u) << counts.describe();
    EXPECT_FLOAT_EQ(rig.t.value(kFader).payload.f, 0.99f);
}

TEST(DeviceIOHWLBase, StoredBrightnessIsClampedBeforeItIsTaken)
{
    struct Case {
        SettingValue stored;
        bool taken;
        int32_t brightness;
    } kCases[] = {
        {SettingValue(int32_t(150)), true, 100},
        {SettingValue(int32_t(-5)), true, 0},
        {SettingValue(int32_t(40)), true, 40},
        {SettingValue(std::numeric_limits<float>::quiet_NaN()), false, 0},
        {SettingValue(std::numeric_limits<float>::infinity()), false, 0},
        {SettingValue(55.7f), true, 55},
        {SettingValue(u"bright"), false, 0},
    };
    for (const Case& c : kCases) {
        int32_t out = -1;
        EXPECT_EQ(DeviceIO_HWLBase::brightnessFromSetting(c.stored, out), c.taken);
        if (c.taken) { EXPECT_EQ(out, c.brightness); }
    }
    // Without a port the values are kept but not applied.
    Registry registry;
    Rig rig(false);
    Model& m = *rig.model;
    EXPECT_EQ(m.ledOnBrightness(), 100);
    EXPECT_EQ(m.ledOffBrightness(), 0);
    SettingsStore store;
    store.setValue(kOnKey, SettingValue(int32_t(150)), true);
    store.setValue(kOffKey, SettingValue(int32_t(-5)), true);
    m.onSettingsChanged(store);
    EXPECT_EQ(m.ledOnBrightness(), 100);
    EXPECT_EQ(m.ledOffBrightness(), 0);
    EXPECT_FALSE(m.ledOnApplied());
    ControlValue v;
    EXPECT_FALSE(m.getProperty(false, DeviceIO_HWLBase::kLedOnProperty, v));
    EXPECT_FALSE(m.setProperty(false, DeviceIO_HWLBase::kLedOnProperty, I(1)));
    EXPECT_TRUE(m.isSubscribed(0, DeviceIO_HWLBase::kLedOnProperty));
    EXPECT_TRUE(m.isSubscribed(0, DeviceIO_HWLBase::kLedOffProperty));
    EXPECT_FALSE(m.isSubscribed(1, DeviceIO_HWLBase::kLedOnProperty));
}

namespace {

Peer::Bytes propertyChange(uint32_t id, uint32_t value) { return Peer::message(code("VNf"), {id, value}); }

std::vector<std::pair<uint32_t, uint32_t>> writes(Peer& peer)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Peer::Heard& h : peer.heard())
        if ((h.id() & Hcy::HWL2::kIdMask) == code("Vsu")) out.emplace_back(h.word(1), h.word(2));
    return out;
}

} // namespace

TEST_F(ServiceTest, TheUnitsBrightnessFollowsTheSettingsAndItsOwnChangesAreSavedLater)
{
    Peer peer(0x10400);
    // What the unit answers when its brightness is read.
    peer.replies[code("Vgu")] = Peer::Bytes{33, 0, 0, 0};
    ASSERT_TRUE(peer.start());
    Table t;
    Host host;
    host.store.setValue(kOnKey, SettingValue(int32_t(150)), true);
    host.store.setValue(kOffKey, SettingValue(int32_t(-5)), true);
    DeviceIOManager manager(&t.manager);
    manager.setAppHost(&host);
    manager.registerFactory(u"Test HWL Model", [](ControlManager* c) { return std::make_unique<Model>(c); });
    manager.setHwl(std::make_unique<SorvaneHWL>());
    ASSERT_TRUE(eventually([&] { return peer.connectedBack(1); }));
    ASSERT_TRUE(peer.pushTo(1, Peer::message(code("DN"), {Peer::kTrue})));
    ASSERT_TRUE(eventually([&] {
        manager.tick();
        return !manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
    }));
    auto* model = static_cast<Model*>(manager.findOrCreateDevice(u"Test HWL Model"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->controller(), nullptr) << "the four-deck controller's port";

    // The settings of the start, clamped, reach the unit when its port
    // connects; the unit's old values read then are not ours to keep.
    ASSERT_TRUE(eventually([&] { return writes(peer).size() >= 2; }));
    auto w = writes(peer);
    EXPECT_EQ(w[0], std::pair(uint32_t(DeviceIO_HWLBase::kLedOnProperty), 100u));
    EXPECT_EQ(w[1], std::pair(uint32_t(DeviceIO_HWLBase::kLedOffProperty), 0u));
    EXPECT_GE(peer.count(code("Vgu")), 2u) << "both subscribed properties read";
    EXPECT_TRUE(model->ledOnApplied());
    EXPECT_EQ(model->ledOnBrightness(), 100);
    EXPECT_EQ(model->saveCountdown(), 0);

    // The unit's own change: adopted, saved 20 ticks after the last change.
    ASSERT_TRUE(peer.pushTo(1, propertyChange(DeviceIO_HWLBase::kLedOnProperty, 40)));
    ASSERT_TRUE(eventually([&] { return model->ledOnBrightness() == 40; }));
    EXPECT_EQ(model->saveCountdown(), 20);
    for (int i = 0; i < 10; ++i) manager.tick();
    ASSERT_TRUE(peer.pushTo(1, propertyChange(DeviceIO_HWLBase::kLedOnProperty, 45)));
    ASSERT_TRUE(eventually([&] { return model->ledOnBrightness() == 45; }));
    for (int i = 0; i < 19; ++i) manager.tick();
    EXPECT_EQ(host.applied, 0) << "another change restarted the countdown";
    EXPECT_EQ(host.stored(kOnKey), 150);
    manager.tick();
    EXPECT_EQ(host.applied, 2) << "each value on its own";
    EXPECT_EQ(host.stored(kOnKey), 45);
    EXPECT_EQ(host.stored(kOffKey), 0);
    for (int i = 0; i < 30; ++i) manager.tick();
    EXPECT_EQ(host.applied, 2);

    // Another unit's report, an unsubscribed property: nothing.
    model->onIntPropertyChanged(reinterpret_cast<Hcy::HWL2::Controller*>(&host), DeviceIO_HWLBase::kLedOnProperty, 9);
    ASSERT_TRUE(peer.pushTo(1, propertyChange(0x41424344, 9)));
    ASSERT_TRUE(peer.pushTo(1, propertyChange(DeviceIO_HWLBase::kLedOffProperty, 12)));
    ASSERT_TRUE(eventually([&] { return model->ledOffBrightness() == 12; }));
    EXPECT_EQ(model->ledOnBrightness(), 45);

    // A settings change pushes the values again.
    peer.clearHeard();
    SettingsStore changed;
    changed.setValue(kOnKey, SettingValue(int32_t(70)), true);
    host.applySettings(changed, true);
    // A write sent before the clear (the 45 of before) may still reach the
    // peer after it on a busy machine: the new value must come, and be the
    // last brightness the unit was given.
    const auto onIs70 = std::pair(uint32_t(DeviceIO_HWLBase::kLedOnProperty), 70u);
    ASSERT_TRUE(eventually([&] {
        const auto heard = writes(peer);
        return std::find(heard.begin(), heard.end(), onIs70) != heard.end();
    }));
    {
        const auto heard = writes(peer);
        const auto lastOn = std::find_if(heard.rbegin(), heard.rend(), [](const auto& write) {
            return write.first == uint32_t(DeviceIO_HWLBase::kLedOnProperty);
        });
        EXPECT_EQ(*lastOn, onIs70);
    }
    EXPECT_EQ(model->ledOnBrightness(), 70);

    // Gone from the manager: no sink keeps it.
    ASSERT_TRUE(manager.removeDevice(model));
    ASSERT_TRUE(peer.pushTo(1, propertyChange(DeviceIO_HWLBase::kLedOnProperty, 80)));
    ASSERT_TRUE(peer.pushTo(1, propertyChange(DeviceIO_HWLBase::kLedOnProperty, 81)));
    host.applySettings(changed, true);
}

namespace {

// A host whose deck A has the facts the test sets.
struct DeckHost : Host {
    DeviceIODeckFacts a;
    bool readDeck(int32_t deck, DeviceIODeckFacts& out) override
    {
        if (deck != 0) return false;
        out = a;
        return true;
    }
};

// The model on the four-deck controller's port of the tests' service, the
// unit reporting a character display (`width`, UTF-16 when `utf16`).
struct DisplayRig {
    Peer peer{0x10400};
    Table t;
    DeckHost host;
    DeviceIOManager manager{&t.manager};
    Model* model = nullptr;
    bool start(uint32_t width, bool utf16)
    {
        peer.uintProperties[DeviceIO_HWLBase::kLedOnProperty] = 100;
        peer.uintProperties[DeviceIO_HWLBase::kLedOffProperty] = 0;
        peer.uintProperties[Hcy::HWL2::Controller::kTextWidthProperty] = width;
        if (utf16) peer.uintProperties[Hcy::HWL2::Controller::kTextUtf16Property] = 1;
        if (!peer.start()) return false;
        manager.setAppHost(&host);
        manager.registerFactory(u"Test HWL Model", [](ControlManager* c) { return std::make_unique<Model>(c); });
        manager.setHwl(std::make_unique<SorvaneHWL>());
        if (!ServiceTest::eventually([&] { return peer.connectedBack(1); })) return false;
        // Present, and its hardware connected: output may go.
        if (!peer.pushTo(1, Peer::message(code("DN"), {Peer::kTrue})) ||
            !peer.pushTo(1, Peer::message(code("CN"), {Peer::kTrue})))
            return false;
        if (!ServiceTest::eventually([&] {
                manager.tick();
                return !manager.ports(DeviceIOPort::HardwareService, DeviceIOPort::In).empty();
            }))
            return false;
        model = static_cast<Model*>(manager.findOrCreateDevice(u"Test HWL Model"));
        if (!model) return false;
        model->setDeckAssignment(DeviceIOBase::DeckA);
        return model->controller() != nullptr;
    }
    void load(const char16_t* title, const char16_t* artist, int32_t seconds, double position)
    {
        host.a.hasTrackDeck = true;
        host.a.loaded = true;
        host.a.title = title;
        host.a.artist = artist;
        host.a.playTime = seconds;
        host.a.positionSeconds = position;
        host.a.speed = 1.0;
    }
    // Ticks until the service's last text of both lines is what is asked.
    bool shows(const std::string& title, const std::string& time)
    {
        return ServiceTest::eventually([&] {
            manager.tick();
            auto lines = peer.displayLines();
            return lines[0] == title && lines[1] == time;
        });
    }
};

} // namespace

TEST_F(ServiceTest, TheDeckShowsOnAUnitsCharacterDisplay)
{
    DisplayRig rig;
    ASSERT_TRUE(rig.start(20, false));
    EXPECT_EQ(rig.model->textWidth(), 20);
    EXPECT_FALSE(rig.model->textUtf16());

    // Title and artist, elapsed and remaining time: 125.678 s of 200 s.
    rig.load(u"Alpha Song", u"Nova", 200, 125.678);
    ASSERT_TRUE(rig.shows("Alpha Song - Nova", "2:05.67 -1:14.32")) << rig.peer.displayLines()[0];
    // Every line is one whole message of the line's width.
    for (const Peer::Heard& h : rig.peer.heard())
        if ((h.id() & Hcy::HWL2::kIdMask) == code("tX")) {
            ASSERT_EQ(h.word(1), Hcy::HWL2::Controller::kTextFormatVersion);
            ASSERT_EQ(h.word(4), 20u);
        }

    // Only changes are sent: the same deck again sends nothing.
    rig.peer.clearHeard();
    for (int i = 0; i < 20; ++i) rig.manager.tick();
    rig.manager.hwl()->flushPending();
    EXPECT_EQ(rig.peer.count(code("tX")), 0u);

    // A title longer than the line scrolls through it, a step every third
    // display update; characters above 127 show as "?".
    rig.load(u"A very long track title", u"Zo\u00eb", 300, 0.0);
    ASSERT_TRUE(rig.shows("A very long track ti", "0:00.00 -5:00.00")) << rig.peer.displayLines()[0];
    ASSERT_TRUE(rig.shows(" very long track tit", "0:00.00 -5:00.00")) << rig.peer.displayLines()[0];
    ASSERT_TRUE(rig.shows("very long track titl", "0:00.00 -5:00.00")) << rig.peer.displayLines()[0];
    rig.load(u"\u00c9t\u00e9", u"", 60, 70.0);
    ASSERT_TRUE(rig.shows("?t?", "1:00.00 -0:00.00")) << "a position past the end shows the length";

    // No track: both lines blank.
    rig.host.a.loaded = false;
    ASSERT_TRUE(rig.shows("", ""));
}

TEST_F(ServiceTest, TheDisplayTakesWhatItCanOfBadTextsAndBadWidths)
{
    {
        // A UTF-16 display: a lone surrogate reaches the unit as it is (it
        // shows it as a replacement), a title of 10,000 characters and
        // control characters are cut to the line.
        DisplayRig rig;
        ASSERT_TRUE(rig.start(8, true));
        EXPECT_TRUE(rig.model->textUtf16());
        std::u16string title = u"Ab";
        title += char16_t(0xD800);
        title += u"\tc";
        rig.load(title.c_str(), u"", 10, 1.0);
        ASSERT_TRUE(rig.shows("Ab\xEF\xBF\xBD\tc", "0:01.00 ")) << rig.peer.displayLines()[0];
        std::u16string huge(10000, u'x');
        rig.load(huge.c_str(), u"Nova", 10, 1.0);
        ASSERT_TRUE(rig.shows("xxxxxxxx", "0:01.00 "));
        for (const Peer::Heard& h : rig.peer.heard()) {
            if ((h.id() & Hcy::HWL2::kIdMask) == code("tX")) {
                ASSERT_EQ(h.word(4), 16u);
            }
        }
    }
    {
        // A width past what a line's message carries is held to it.
        DisplayRig rig;
        ASSERT_TRUE(rig.start(100000, false));
        EXPECT_EQ(rig.model->textWidth(), int32_t(Hcy::HWL2::Controller::kMaxDisplayTextBytes));
    }
    {
        // A unit that reports no display gets no text.
        DisplayRig rig;
        ASSERT_TRUE(rig.start(0, false));
        EXPECT_EQ(rig.model->textWidth(), 0);
        rig.load(u"Alpha", u"Nova", 10, 1.0);
        for (int i = 0; i < 20; ++i) rig.manager.tick();
        rig.manager.hwl()->flushPending();
        EXPECT_EQ(rig.peer.count(code("tX")), 0u);
    }
}
