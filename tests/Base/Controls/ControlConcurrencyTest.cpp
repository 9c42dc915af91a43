// Controls are written from any thread and dispatched on the audio thread
// without a lock: these run under ThreadSanitizer too.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

ControlValue tagged(int32_t payload, uint8_t flag)
{
    ControlValue v = ControlValue::fromInt(payload);
    v.flag = flag;
    return v;
}

struct Deck : Controllable {
    Deck() : Controllable(u"Deck", u"Decks", nullptr) {}
};

} // namespace

// Two writers store values whose payload and flag belong together; a reader
// must never see the payload of one with the flag of the other.
TEST(ControlConcurrency, CellsNeverTear)
{
    Control c(nullptr, u"Cell", 1, 1, 3, ControlValue::fromInt(INT32_MIN), ControlValue::fromInt(INT32_MAX),
              ControlValue::fromInt(0));
    const ControlValue first = tagged(0x11111111, 0x11);
    const ControlValue second = tagged(-0x22222223, 0x22);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> torn{0};
    auto writer = [&](const ControlValue& v) {
        while (!stop.load(std::memory_order_relaxed)) {
            c.setValue(0, v, true);
            c.setValue(0, ControlValue::fromInt(0), true);
        }
    };
    std::thread w1(writer, first), w2(writer, second);
    for (int i = 0; i < 200000; ++i) {
        const ControlValue seen = c.currentValue(0);
        const ControlValue before = c.previousValue(0);
        for (const ControlValue& v : {seen, before}) {
            const bool ok = (v.payload.i == 0 && v.flag == 0) || (v.payload.i == first.payload.i && v.flag == 0x11) ||
                            (v.payload.i == second.payload.i && v.flag == 0x22);
            if (!ok) torn.fetch_add(1);
        }
    }
    stop = true;
    w1.join();
    w2.join();
    EXPECT_EQ(torn.load(), 0);
}

// Values set on other threads reach the audio thread's next pass; the pass
// allocates nothing while they arrive.
TEST(ControlConcurrency, OtherThreadsSetTheAudioThreadDispatches)
{
    constexpr int kControls = 64;
    constexpr int32_t kLast = 20000;
    ControlManager m;
    std::vector<std::atomic<int32_t>> seen(kControls);
    std::vector<Control*> controls;
    for (int i = 0; i < kControls; ++i) {
        seen[size_t(i)].store(-1);
        // One- and two-channel controls: the pass clears their flags in
        // its two different ways.
        const uint32_t channels = 1 + uint32_t(i % 2);
        controls.push_back(m.addControl(1, u"C", 100 + i, channels, 3, ControlValue::fromInt(0),
                                        ControlValue::fromInt(kLast), ControlValue::fromInt(0),
                                        [&seen, i, channels](int32_t ch, const ControlValue& v) {
                                            if (uint32_t(ch) == channels - 1)
                                                seen[size_t(i)].store(v.toInt(), std::memory_order_relaxed);
                                        }));
    }
    Deck deck;
    deck.setManager(&m);
    deck.connect(10, [](MappedControlValue&) {});
    m.prepareUpdateLists();

    std::atomic<bool> writersDone{false};
    TestSupport::AllocationCounts audioCounts; // read after the join
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        while (!writersDone.load(std::memory_order_acquire)) m.updateControls(1);
        m.updateControls(1); // the block after the last write
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int32_t v = 1; v <= kLast; ++v) {
                for (int i = w; i < kControls; i += 4) {
                    Control* c = controls[size_t(i)];
                    c->setValue(int32_t(c->channelCount()) - 1, ControlValue::fromInt(v), true);
                }
                if (v % 64 == 0) m.findConnection(10)->setValueForAll(ControlValue::fromFloat(float(v % 100)));
            }
        });
    }
    for (auto& t : writers) t.join();
    writersDone.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    for (int i = 0; i < kControls; ++i) EXPECT_EQ(seen[size_t(i)].load(), kLast) << i;
}

// Sinks are delivered on the GUI thread while the audio thread sets values.
TEST(ControlConcurrency, SinkDeliveryWhileValuesChange)
{
    struct Sink : ControlSink {
        std::atomic<int64_t> calls{0};
        void onControlChanged(Control&, int32_t, const ControlValue&) override { calls.fetch_add(1); }
    } sink;
    ControlManager m;
    Control* c = m.addControl(1, u"S", 5, 4, 3, ControlValue::fromInt(0), ControlValue::fromInt(1000),
                              ControlValue::fromInt(0));
    c->registerSink(&sink, 1, -1);
    m.prepareUpdateLists();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int32_t v = 0; !stop.load(std::memory_order_relaxed); v = (v + 1) % 1000) {
            c->setValue(v % 4, ControlValue::fromInt(v), true);
            m.updateControls(1);
        }
    });
    for (int tick = 0; tick < 2000; ++tick) m.notifySinks(1, 0x1000);
    stop = true;
    audio.join();
    m.notifySinks(1, 0x1000);
    EXPECT_GT(sink.calls.load(), 0);
    c->unregisterSink(&sink);
}
