// A controller model with a built-in mapping, as the models are built: the
// MIDI descriptor base, 16 pads with an LED each, two groups of three
// slots, LEDs driven through the dynamic outputs on the device manager's
// GUI tick. Driven by MIDI through the manager's input: pad presses reach
// the engine controls of the enabled group only, LEDs come back as MIDI
// output, blinking ones in step; its device data holds no user mapping,
// and damaged data changes nothing.
#include "Base/Controls/ControllerInputGate.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIODynamicOutput.h"
#include "Base/DeviceIO/DeviceIOFixedMapping.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_MIDIBase.h"
#include "libs/ab/MidiEvent.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceDataFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

using namespace AccessorTest;

namespace {

constexpr int32_t kPads = 16;
constexpr int32_t kFirstNote = 36;
// Six pad controls of 16 channels: 600..602 are group 1's slots, 603..605
// group 2's.
constexpr int32_t kPadControl = 600;

class PadModel : public DeviceIO_MIDIBase {
public:
    explicit PadModel(ControlManager* c) : DeviceIO_MIDIBase(c, u"Pad Model"), leds(3) {}

    int32_t hasFixedMapping() const override { return 1; }

    bool attach(DeviceIOManager* m, bool keep, int32_t option) override
    {
        for (int32_t i = 0; i < kPads; ++i) {
            const uint8_t note = uint8_t(kFirstNote + i);
            addInControl(DeviceIOMidiControl(uintptr_t(1 + i), padName(i), DeviceIOControl::SupportsButton,
                                             MidiMessageEntry(createMidiMessageNote(0, note))));
            addOutControl(DeviceIOMidiControl(uintptr_t(100 + i), padName(i) + u" LED", 0x10,
                                              MidiMessageEntry(createMidiMessageNote(0, note))));
        }
        if (!DeviceIO_MIDIBase::attach(m, keep, option) || buildControls() != 0) return false;
        fixed.attach(&bridge(), false);
        for (int32_t i = 0; i < kPads; ++i) {
            DeviceIOControl* pad = findElement(DeviceIOControl::Input, padName(i));
            DeviceIOControl* led = findElement(DeviceIOControl::Output, padName(i) + u" LED");
            for (int32_t group : {1, 2}) {
                DeviceIOFixedTargetList targets;
                for (int32_t slot = 0; slot < 3; ++slot)
                    targets.push_back(DeviceIOFixedMappingTarget::control(kPadControl + 3 * (group - 1) + slot, i));
                // Group 1 shows its pads' state; group 2 blinks them.
                fixed.addAccessorEntry(group, pad, led, targets, InteractionHold, group == 1 ? -1 : 0);
            }
            leds.addLED(led);
        }
        leds.setSendCallback([this](DeviceIOControl* c, const ControlValue& v) {
            sendControlByKey(c->deviceKey, 0, v.toInt(), false);
        });
        // Slots that disagree show a blink of the maximum.
        fixed.setOutputCallback([this](DeviceIOControl* c, bool consistent, const ControlValue& v, int32_t mode) {
            if (consistent)
                leds.onOutput(c, v, mode);
            else
                leds.onOutput(c, c->rangeHigh, 0);
        });
        fixed.setGroupEnabled(1, true, true, false);
        return true;
    }

    static Hcy::GP::String padName(int32_t i) { return u"Pad " + Hcy::GP::toWideString(std::to_string(i + 1)); }

    bool dispatchControlInput(DeviceIOControl* control, const ControlValue& value) override
    {
        if (isInputBlocked() || !isControllerInputOpen()) return false;
        fixed.handleInput(control, value, true, true);
        return true;
    }
    void tickCountdowns() override
    {
        DeviceIO_MIDIBase::tickCountdowns();
        leds.tick();
    }
    void updateOutputs(void*, bool) override { fixed.refreshOutputs(); }

    DeviceIOFixedMappingManager fixed;
    DeviceIODynamicOutputManager leds;
};

using Bytes3 = std::array<uint8_t, 3>;

struct PadModelRig : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    PadModel* model = nullptr;
    std::vector<Bytes3> midiOut;
    std::map<int32_t, int32_t> lit; // the last velocity sent to each pad's LED

    PadModelRig()
    {
        for (int32_t n = 0; n < 6; ++n) {
            const std::u16string name = u"Pad Control " + std::u16string(1, char16_t(u'A' + n));
            t.manager.addControl(1, name, kPadControl + n, kPads, 2, I(0), I(1), I(0));
        }
        manager.registerFactory(u"Pad Model", [](ControlManager* c) { return std::make_unique<PadModel>(c); });
        DeviceIOManager::Outputs outputs;
        outputs.midi = [this](const Hcy::AB::MidiEvent& e) {
            midiOut.push_back({e.message[0], e.message[1], e.message[2]});
            return true;
        };
        manager.setOutputs(outputs);
        manager.rescanPorts();
        model = static_cast<PadModel*>(manager.findOrCreateDevice(u"Pad Model"));
        manager.setInputActive(true);
        if (!model) return;
        model->selectInPort(manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::In).portId);
        model->selectOutPort(manager.allPortsRecord(DeviceIOPort::Midi, DeviceIOPort::Out).portId);
    }
    void midiIn(uint8_t status, uint8_t data1, uint8_t data2)
    {
        Hcy::AB::MidiEvent e;
        e.port = 0;
        e.message[0] = status;
        e.message[1] = data1;
        e.message[2] = data2;
        manager.onMidiIn(e);
    }
    void press(int32_t pad) { midiIn(0x90, uint8_t(kFirstNote + pad), 127); }
    void release(int32_t pad) { midiIn(0x80, uint8_t(kFirstNote + pad), 0); }
    // The pads whose control (0..5) is on, as "1 5 ...".
    std::string on(int32_t control)
    {
        std::string out;
        for (int32_t pad = 0; pad < kPads; ++pad)
            if (t.value(kPadControl + control, pad).toInt() != 0) out += std::to_string(pad) + " ";
        return out;
    }
    // What one GUI tick of the device manager sent: "pad:velocity ...",
    // sorted (the LEDs of one tick go out in the running set's order, which
    // is the outputs' addresses).
    std::string tick()
    {
        midiOut.clear();
        manager.tick();
        std::vector<std::string> messages;
        for (const Bytes3& m : midiOut)
            messages.push_back(std::to_string(m[1] - kFirstNote) + ":" +
                               std::to_string((m[0] & 0xF0) == 0x90 ? m[2] : 0) + " ");
        std::sort(messages.begin(), messages.end());
        for (const Bytes3& m : midiOut) lit[m[1] - kFirstNote] = (m[0] & 0xF0) == 0x90 ? m[2] : 0;
        std::string out;
        for (const std::string& m : messages) out += m;
        return out;
    }
};

TEST_F(PadModelRig, PadsReachTheEnabledGroupAndLedsComeBack)
{
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->elementCount(DeviceIOControl::Input), size_t(kPads));
    EXPECT_EQ(model->bridge().accessorCount(), size_t(kPads * 2 * 3 * 2));
    EXPECT_TRUE(model->fixed.findGroup(1)->isEnabled());
    EXPECT_FALSE(model->fixed.findGroup(2)->isEnabled());

    press(3);
    EXPECT_EQ(on(0), "3 ") << "slot 0 of group 1 only";
    EXPECT_EQ(on(1) + on(2) + on(3) + on(4) + on(5), "");
    // The first deck-state tick refreshes the outputs: LED 4 (pad 3) lit.
    EXPECT_EQ(tick(), "3:127 ");
    EXPECT_EQ(tick(), "") << "the LEDs' values do not change between ticks";
    release(3);
    EXPECT_EQ(on(0), "");
    EXPECT_EQ(tick(), "3:0 ");

    // The other layer: group 2 owns the pads, its LEDs blink.
    model->fixed.switchGroups(true, 2, 1, true, false);
    EXPECT_TRUE(model->fixed.findGroup(2)->isEnabled());
    EXPECT_FALSE(model->fixed.findGroup(1)->isEnabled());
    press(5);
    EXPECT_EQ(on(3), "5 ");
    EXPECT_EQ(on(0), "") << "group 1's accessors hear the pad but do not act";
    // Group 2 refreshes on the deck-state ticks (every second one): LED 5
    // starts blinking at once.
    std::string seen = tick() + tick();
    EXPECT_EQ(seen, "5:127 ");
    press(9);
    seen = tick() + tick();
    EXPECT_NE(seen.find("9:127"), std::string::npos) << "LED 9 starts at once: " << seen;
    // LED 9 took LED 5's phase: from the next step on both show the same,
    // changing on the same ticks.
    int32_t changes = 0;
    int32_t last5 = lit[5];
    for (int32_t i = 0; i < 30; ++i) {
        tick();
        if (i >= 3) {
            EXPECT_EQ(lit[5], lit[9]) << "tick " << i;
        }
        if (lit[5] != last5) ++changes;
        last5 = lit[5];
    }
    EXPECT_GE(changes, 8) << "a blink of period 3 changes every third tick";

    // All three slots: a press sets the three controls of group 2.
    model->fixed.setGroupSlots(2, true, true);
    press(6);
    EXPECT_EQ(on(3), "5 6 9 ");
    EXPECT_EQ(on(4), "6 ");
    EXPECT_EQ(on(5), "6 ");
}

// A built-in mapping's device data: deck, version, comment and ports only;
// read back it restores them and leaves the groups as the model set them;
// damaged data changes nothing.
TEST_F(PadModelRig, DeviceDataHoldsNoMappingAndDamageChangesNothing)
{
    ASSERT_NE(model, nullptr);
    model->fixed.switchGroups(true, 2, 1, false, false);
    model->setComment(u"Left pads");
    model->setDeckAssignment(DeviceIOBase::DeckB);
    const ChunkTest::Bytes bytes = DeviceDataTest::save(*model);
    EXPECT_EQ(DeviceDataTest::childCodes(bytes, 8, bytes.size()),
              (std::vector<std::string>{"DDIF", "DDIV", "DDIC", "DDPT"}));
    const size_t accessors = model->bridge().accessorCount();

    model->setComment(u"Other");
    model->setDeckAssignment(DeviceIOBase::DeckA);
    ASSERT_EQ(DeviceDataTest::load(*model, bytes), DeviceIOBase::ReadComplete);
    EXPECT_EQ(model->comment(), u"Left pads");
    EXPECT_EQ(model->deckAssignment(), int32_t(DeviceIOBase::DeckB));
    EXPECT_EQ(model->bridge().accessorCount(), accessors);
    EXPECT_TRUE(model->fixed.findGroup(2)->isEnabled());
    press(1);
    EXPECT_EQ(on(3), "1 ") << "still group 2's pads";

    // A comment chunk whose size runs past its parent; a cut-off copy.
    ChunkTest::Bytes damaged = bytes;
    const size_t comment = DeviceDataTest::find(damaged, "DDIC");
    ASSERT_NE(comment, std::string::npos);
    DeviceDataTest::setBe32(damaged, comment + 4, 0x7FFFFFF0);
    ChunkTest::Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() - 3));
    for (const ChunkTest::Bytes* bad : {&damaged, &cut}) {
        model->setComment(u"Kept");
        EXPECT_EQ(DeviceDataTest::load(*model, *bad), DeviceIOBase::ReadRefused);
        EXPECT_EQ(model->comment(), u"Kept");
        EXPECT_EQ(model->bridge().accessorCount(), accessors);
        EXPECT_TRUE(model->fixed.findGroup(2)->isEnabled());
    }
}

} // namespace
