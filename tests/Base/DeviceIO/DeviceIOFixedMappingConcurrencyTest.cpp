// Layer switches while input flows: the GUI thread switches the groups and
// slots of a built-in mapping while another thread (marked as the audio
// thread) hands pad values to the same entries, through accessors and
// functions. Under ThreadSanitizer this shows the flags the input reads
// (accessor active flags, entry state, owner records) are switched safely;
// afterwards exactly the last enabled group's accessors act.
#include "Base/DeviceIO/DeviceIOFixedMapping.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace AccessorTest;

namespace {

TEST(FixedMappingConcurrency, GroupSwitchesWhileInputFlows)
{
    Table t;
    DeviceTest::TestDevice device(&t.manager);
    DeviceIOFixedMappingManager fixed;
    fixed.attach(&device.bridge(), false);
    std::vector<DeviceIOControl*> pads;
    std::atomic<int64_t> functionCalls{0};
    for (int32_t i = 0; i < 4; ++i) {
        pads.push_back(device.element(DeviceIOControl::Input, i == 0 ? u"P0" : i == 1 ? u"P1" : i == 2 ? u"P2" : u"P3",
                                      DeviceIOControl::SupportsFaderOrKnob));
        DeviceIOFixedTargetList a{DeviceIOFixedMappingTarget::control(kFader, 0),
                                  DeviceIOFixedMappingTarget::control(kFader, 1)};
        DeviceIOFixedTargetList b{DeviceIOFixedMappingTarget::control(kFader, 2),
                                  DeviceIOFixedMappingTarget::control(kFader, 3)};
        fixed.addAccessorEntry(1, pads.back(), a, InteractionDirect);
        fixed.addAccessorEntry(2, pads.back(), b, InteractionDirect);
    }
    DeviceIOControl* fn = device.element(DeviceIOControl::Input, u"Fn", DeviceIOControl::SupportsButton);
    for (int32_t group : {1, 2})
        fixed.addFunctionEntry(group, fn,
                               [&functionCalls](int32_t, DeviceIOControl*, const ControlValue&) { ++functionCalls; }, 2);
    fixed.setGroupEnabled(1, true, false, false);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> inputs{0};
    std::thread input([&] {
        Hcy::GP::markAudioThread();
        int32_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            fixed.handleInput(pads[size_t(n & 3)], I(n & 0x7F), true, true);
            fixed.handleInput(fn, I(1), true, true);
            ++n;
            inputs.fetch_add(1, std::memory_order_relaxed);
        }
        Hcy::GP::unmarkAudioThread();
    });
    // Switch until the input thread has run well past the switches and the
    // function key has reached its function at least once (on a busy
    // machine all of the input could fall between owners), bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t switches = 0;
    while ((switches < 2000 || inputs.load() < 20000 || functionCalls.load() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        fixed.switchGroups((switches & 1) != 0, 1, 2, false, false);
        fixed.setGroupSlot((switches & 1) ? 1 : 2, 1, (switches & 2) != 0, false, false);
        ++switches;
    }
    stop.store(true, std::memory_order_release);
    input.join();
    EXPECT_GE(inputs.load(), 20000);
    EXPECT_GT(functionCalls.load(), 0);

    // Whatever switch came last, exactly one group is on, owning the pads.
    const bool oneOn = fixed.findGroup(1)->isEnabled() != fixed.findGroup(2)->isEnabled();
    EXPECT_TRUE(oneOn);
    const int32_t on = fixed.findGroup(1)->isEnabled() ? 1 : 2;
    fixed.setGroupSlots(on, false, false);
    fixed.setGroupSlot(on, 0, true, false, false);
    for (int32_t c = 0; c < 4; ++c) t.set(kFader, F(0), c);
    fixed.handleInput(pads[0], I(127), true, true);
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(t.value(kFader, c).payload.f, c == (on == 1 ? 0 : 2) ? 1.0f : 0.0f) << "channel " << c;
    for (DeviceIOControl* pad : pads) EXPECT_EQ(fixed.inputOwner(pad), on);
}

} // namespace
