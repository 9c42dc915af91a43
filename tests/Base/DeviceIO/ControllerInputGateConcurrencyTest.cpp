// The controller-input gate under load: an input thread feeds a knob while
// the GUI thread closes and opens the gate. An input that starts after the
// gate closed is never applied; once it opens, input applies again; the
// input path neither allocates nor waits.
#include "Base/Controls/ControllerInputGate.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace AccessorTest;
using DeviceTest::TestDevice;

TEST(ControllerInputGateConcurrency, InputStartedAfterTheGateClosedIsNeverApplied)
{
    Hcy::GP::initThreadFlagSlot();
    Table t;
    TestDevice device(&t.manager);
    DeviceIOControl* knob = device.element(DeviceIOControl::Input, u"Knob", DeviceIOControl::SupportsFaderOrKnob);
    device.bridge().bindAccessor(device.bridge().addAccessor(0, kFader), knob);

    std::atomic<bool> stop{false};
    // Dispatches finished so far: one that finished after the count moved
    // twice past a given point started after that point.
    std::atomic<uint64_t> finished{0};
    TestSupport::AllocationCounts inputCounts;
    std::thread input([&] {
        TestSupport::AllocationCounter::markThisThread();
        int v = 1;
        while (!stop.load(std::memory_order_acquire)) {
            device.dispatchInput(knob, I(1 + (v++ % 127)));
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
        inputCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    const auto waitFor = [&](uint64_t dispatches) {
        const uint64_t target = finished.load(std::memory_order_acquire) + dispatches;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (finished.load(std::memory_order_acquire) < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return finished.load(std::memory_order_acquire) >= target;
    };

    for (int round = 0; round < 50; ++round) {
        setControllerInputOpen(false);
        ASSERT_TRUE(waitFor(2)) << "the input thread stalled";
        // Whatever started before the close has finished: from here nothing
        // may change the fader.
        t.set(kFader, F(0.0f));
        ASSERT_TRUE(waitFor(200));
        EXPECT_EQ(t.value(kFader).payload.f, 0.0f) << "round " << round;
        setControllerInputOpen(true);
        ASSERT_TRUE(waitFor(200));
        EXPECT_GT(t.value(kFader).payload.f, 0.0f) << "round " << round;
    }
    stop.store(true, std::memory_order_release);
    input.join();
    setControllerInputOpen(true);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(inputCounts));
}
