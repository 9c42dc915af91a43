// The bridge under load: the audio thread feeds input and runs the block
// step while the GUI thread edits the mapping, runs the countdowns and
// sends outputs. Input never waits or allocates; what arrives during an
// edit is dropped.
#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace AccessorTest;
using DeviceTest::TestDevice;

TEST(DeviceIOControlBridgeConcurrency, AudioInputWhileTheGuiEditsTheMapping)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    TestDevice device(&t.manager);
    DeviceIOControlBridge& bridge = device.bridge();
    DeviceIOControl* knob = device.element(DeviceIOControl::Input, u"Knob", DeviceIOControl::SupportsFaderOrKnob);
    DeviceIOControl* jog = device.element(DeviceIOControl::Input, u"Jog", DeviceIOControl::SupportsJogSpeed);
    DeviceIOControl* lamp = device.element(DeviceIOControl::Output, u"Lamp", DeviceIOControl::SupportsButton);
    bridge.bindAccessor(bridge.addAccessor(0, kFader), knob);
    bridge.bindAccessor(bridge.addAccessor(0, kScratchA), jog);
    bridge.bindAccessor(bridge.addAccessor(1, kLamp), lamp);

    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::atomic<int> dropped{0};
    TestSupport::AllocationCounts audioCounts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        Hcy::GP::markAudioThread();
        int v = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 16; ++i) {
                const bool done = bridge.handleInput(knob, I(v++ & 127));
                (done ? handled : dropped).fetch_add(1, std::memory_order_relaxed);
                bridge.handleInput(jog, I(64 + (v & 3)));
            }
            bridge.processScratch();
        }
        Hcy::GP::unmarkAudioThread();
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });

    std::vector<ControlInterface*> sent;
    sent.reserve(64);
    for (int round = 0; round < 300; ++round) {
        ControlAccessor* extra = bridge.addAccessor(0, kFader);
        // Settings change before the entry is reachable from input (or
        // under the bridge's lock), never while input may run it.
        extra->setAssignment(round & 3);
        bridge.bindAccessor(extra, knob);
        {
            DualLockBothGuard edit(bridge.lock());
            extra->setSensitivity(float(round & 7));
        }
        bridge.processCountdowns();
        sent.clear();
        bridge.updateOutputs(round % 7 == 0, sent);
        device.sent.clear();
        bridge.removeAccessor(extra);
        t.set(kLamp, I(round & 1));
    }
    // Let the audio thread see the mapping at rest for a while.
    while (handled.load() < 1000) std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_GT(handled.load(), 0);
    EXPECT_EQ(bridge.accessorCount(), 3u);
    EXPECT_EQ(knob->accessorCount, 1);
}

// A shift button on an input thread writes a modifier while the audio
// thread's scratch step reads the same modifier for its jog's condition,
// and the GUI's output step reads it for a lamp's: the modifier cells are
// read and written whole, never torn.
TEST(DeviceIOControlBridgeConcurrency, ModifiersChangeOnAnInputThreadWhileTheAudioAndGuiStepsReadThem)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    TestDevice device(&t.manager);
    DeviceIOControlBridge& bridge = device.bridge();
    DeviceIOControl* shift = device.element(DeviceIOControl::Input, u"Shift", DeviceIOControl::SupportsButton);
    DeviceIOControl* jog = device.element(DeviceIOControl::Input, u"Jog", DeviceIOControl::SupportsJogSpeed);
    DeviceIOControl* lamp = device.element(DeviceIOControl::Output, u"Lamp", DeviceIOControl::SupportsButton);
    const int32_t modifier1 = ControlAccessorBase::kFirstModifierId;
    ControlAccessor* shiftEntry = bridge.addAccessor(0, modifier1);
    ASSERT_TRUE(shiftEntry->setType(AccessorButton, true));
    ASSERT_TRUE(shiftEntry->trySetInteractionMode(InteractionHold));
    shiftEntry->setTargetValue(I(3));
    bridge.bindAccessor(shiftEntry, shift);
    ControlAccessor* jogEntry = bridge.addAccessor(0, kScratchA);
    jogEntry->setCondition(0, {modifier1, 0, 3, 0, 0});
    bridge.bindAccessor(jogEntry, jog);
    ControlAccessor* lampEntry = bridge.addAccessor(1, kLamp);
    lampEntry->setCondition(0, {modifier1, 0, 3, 0, 0});
    bridge.bindAccessor(lampEntry, lamp);

    std::atomic<bool> stop{false};
    std::atomic<int> presses{0};
    std::thread input([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            if (bridge.handleInput(shift, I((i & 1) ? 127 : 0))) presses.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        while (!stop.load(std::memory_order_relaxed)) {
            bridge.handleInput(jog, I(65));
            bridge.processScratch();
        }
        Hcy::GP::unmarkAudioThread();
    });
    std::vector<ControlInterface*> sent;
    sent.reserve(16);
    for (int round = 0; round < 2000 || presses.load() < 1000; ++round) {
        sent.clear();
        bridge.updateOutputs(true, sent);
        device.sent.clear();
        const int32_t held = bridge.modifiers()[0].load().toInt();
        ASSERT_TRUE(held == 0 || held == 3) << held;
    }
    stop = true;
    input.join();
    audio.join();
    EXPECT_GT(presses.load(), 0);
}
