// Controls are written from any thread and dispatched on the audio thread
// without a lock: these run under ThreadSanitizer too.

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    // The ticks go on until a delivery came while the audio thread runs (a
    // loaded machine may not have started it within the first 2000).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int tick = 0; tick < 2000 || (sink.calls.load() == 0 && std::chrono::steady_clock::now() < deadline);
         ++tick)
        m.notifySinks(1, 0x1000);
    stop = true;
    audio.join();
    m.notifySinks(1, 0x1000);
    EXPECT_GT(sink.calls.load(), 0);
    c->unregisterSink(&sink);
}

// The GUI excludes and includes values of a list control while the audio
// thread sets it: the excluded set is read without a lock, so it must never
// be a container that a change rebuilds under the reader. A value is
// refused exactly while it is excluded.
TEST(ControlConcurrency, ValuesAreExcludedWhileTheAudioThreadSetsThem)
{
    Control list(nullptr, u"List", 1, 2, 3, ControlValue::fromInt(0), ControlValue::fromInt(99),
                 ControlValue::fromInt(0));
    ControlManager manager;
    ASSERT_TRUE(manager.addMappedControl({1, 1000, "MC_ID_TEST_LIST", "Test List", 3, ControlValue::fromInt(0),
                                          ControlValue::fromInt(99), ControlValue::fromInt(0)}));
    Deck deck;
    deck.setManager(&manager);
    MappedControlValue* mapped = deck.connect(1000, 1);
    ASSERT_NE(mapped, nullptr);
    list.excludeValue(7, 0); // never included again
    mapped->excludeValue(7);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> wrong{0};
    std::thread audio([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const int32_t v = i % 100;
            const bool listSet = list.setValue(0, ControlValue::fromInt(v), true);
            // A mapped command's entries ask before they write.
            const bool mappedAllowed = mapped->isValueAllowed(v);
            if (v == 7 && (listSet || mappedAllowed)) wrong.fetch_add(1);
        }
    });
    for (int round = 0; round < 20000; ++round) {
        const int32_t key = 10 + round % 80;
        list.excludeValue(key, round & 1);
        mapped->excludeValue(key);
        list.includeValue(key, round & 1);
        mapped->includeValue(key);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(list.isValueAllowed(ControlValue::fromInt(7), 0));
    EXPECT_TRUE(list.isValueAllowed(ControlValue::fromInt(50), 0));
    EXPECT_FALSE(mapped->isValueAllowed(7));
    EXPECT_TRUE(mapped->isValueAllowed(50));
}

// An owner writes its command values on the audio thread while another
// owner of the same commands connects and goes away: the leaving owner's
// entry leaves the command's owner table, which the writing owner must not
// be reading at that moment.
TEST(ControlConcurrency, OwnersWriteWhileAnotherOwnerOfTheirCommandLeaves)
{
    ControlManager manager;
    ASSERT_TRUE(manager.addMappedControl({1, 1001, "MC_ID_TEST_LEVEL", "Test Level", 4, ControlValue::fromFloat(0.0f),
                                          ControlValue::fromFloat(1.0f), ControlValue::fromFloat(0.0f)}));
    Deck writer;
    writer.setManager(&manager);
    ASSERT_NE(writer.connect(1001, 1), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> failed{0};
    std::thread audio([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            if (!writer.setControlValue(1001, ControlValue::fromFloat(float(i % 100) * 0.01f))) failed.fetch_add(1);
            writer.setControlValueClamped(1001, ControlValue::fromFloat(2.0f));
            writer.resetControlValue(1001);
        }
    });
    for (int round = 0; round < 3000; ++round) {
        Deck visitor;
        visitor.setManager(&manager);
        visitor.connect(1001, 1);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(writer.controlValue(1001)->toDouble(), 0.0);
}

// The GUI tick skips a manager, a command and a control whose summaries
// hold nothing pending. A writer on another thread sets a control and a
// command's value while the passes run: whatever pass ran last, the one
// after the writer's last set delivers that set's value, never an earlier
// one (a summary cleared after the writer raised it would lose it).
TEST(ControlConcurrency, SinkPassesThatSkipNeverLoseTheLastValue)
{
    constexpr int32_t kLast = 30000;
    struct Sink : ControlSink, MappedValueSink {
        std::atomic<int32_t> control{-1};
        std::atomic<float> mapped{-1.0f};
        void onControlChanged(Control&, int32_t, const ControlValue& v) override { control.store(v.toInt()); }
        void onMappedValueChanged(void*, MappedControlValue& v) override { mapped.store(v.currentValue().payload.f); }
    } sink;
    ControlManager m;
    Control* c = m.addControl(1, u"Level", 7, 1, 3, ControlValue::fromInt(0), ControlValue::fromInt(kLast),
                              ControlValue::fromInt(0));
    Deck deck;
    deck.setManager(&m);
    MappedControlValue* gain = deck.connect(66, [](MappedControlValue&) {}, 0);
    c->registerSink(&sink, 1, -1);
    gain->registerSink(&sink, 1, nullptr);
    m.prepareUpdateLists();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t v = 1; v <= kLast; ++v) {
            c->setValue(0, ControlValue::fromInt(v), true);
            gain->setValue(ControlValue::fromFloat(float(v) / float(kLast)), true, false);
        }
        done.store(true, std::memory_order_release);
    });
    int passes = 0;
    while (!done.load(std::memory_order_acquire)) {
        m.notifySinks(1, 0x1000);
        ++passes;
    }
    writer.join();
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.control.load(), kLast) << passes << " passes";
    EXPECT_FLOAT_EQ(sink.mapped.load(), 1.0f) << passes << " passes";
    // Nothing changed since: a further pass delivers nothing.
    sink.control.store(-1);
    sink.mapped.store(-1.0f);
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.control.load(), -1);
    EXPECT_FLOAT_EQ(sink.mapped.load(), -1.0f);
    c->unregisterSink(&sink);
    gain->unregisterSink(&sink);
}

// A change made while no sink listened stays pending for a sink registered
// later, though passes ran (and skipped) in between.
TEST(ControlConcurrency, ASinkRegisteredAfterSkippedPassesHearsTheChangeMadeBefore)
{
    struct Sink : ControlSink, MappedValueSink {
        int controlCalls = 0, mappedCalls = 0;
        void onControlChanged(Control&, int32_t, const ControlValue&) override { ++controlCalls; }
        void onMappedValueChanged(void*, MappedControlValue&) override { ++mappedCalls; }
    } sink;
    ControlManager m;
    Control* c = m.addControl(0, u"Shown", 8, 1, 3, ControlValue::fromInt(0), ControlValue::fromInt(10),
                              ControlValue::fromInt(0));
    Deck deck;
    deck.setManager(&m);
    MappedControlValue* gain = deck.connect(66, [](MappedControlValue&) {}, 0);
    m.prepareUpdateLists();
    for (int i = 0; i < 3; ++i) m.notifySinks(1, 0x1000);
    c->setValue(0, ControlValue::fromInt(5), true);
    gain->setValue(ControlValue::fromFloat(0.5f), true, false);
    for (int i = 0; i < 3; ++i) m.notifySinks(1, 0x1000);
    c->registerSink(&sink, 1, -1);
    gain->registerSink(&sink, 1, nullptr);
    m.notifySinks(1, 0x1000);
    EXPECT_EQ(sink.controlCalls, 1);
    EXPECT_EQ(sink.mappedCalls, 1);
    c->unregisterSink(&sink);
    gain->unregisterSink(&sink);
}

// A sink pass reads the words of its flag's groups (64 objects each) and
// visits only the objects they name: a table of several groups, written
// from another thread across group borders while the two passes of each
// tick run, still delivers every last value on both flags, and a pass at
// rest calls no sink.
TEST(ControlConcurrency, GroupedSinkPassesDeliverEveryLastValueAndNothingAtRest)
{
    constexpr int32_t kControls = 300, kRounds = 2000;
    struct Sink : ControlSink {
        std::vector<std::atomic<int32_t>> heard;
        std::atomic<int32_t> calls{0};
        explicit Sink(size_t n) : heard(n) { for (auto& h : heard) h.store(-1); }
        void onControlChanged(Control& c, int32_t, const ControlValue& v) override
        {
            heard[size_t(c.id() - 100)].store(v.toInt());
            calls.fetch_add(1);
        }
    } audioSinks(kControls), guiSinks(kControls);
    ControlManager m;
    std::vector<Control*> controls;
    for (int32_t i = 0; i < kControls; ++i) {
        controls.push_back(m.addControl(0, u"Meter", 100 + i, 1, 3, ControlValue::fromInt(0),
                                        ControlValue::fromInt(1 << 20), ControlValue::fromInt(0)));
        controls.back()->registerSink(&audioSinks, 1, -1);
        controls.back()->registerSink(&guiSinks, 2, -1);
    }
    m.prepareUpdateLists();
    // Each round writes a stride of controls (first, last and group
    // borders among them); the last round writes all.
    auto written = [&](int32_t round, int32_t i) { return round == kRounds || (i * 7 + round) % 11 == 0; };
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t round = 1; round <= kRounds; ++round)
            for (int32_t i = 0; i < kControls; ++i)
                if (written(round, i)) controls[size_t(i)]->setValue(0, ControlValue::fromInt(round), true);
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) {
        m.notifySinks(1, ControlChange::SinkFlag1);
        m.notifySinks(2, ControlChange::SinkFlag2);
    }
    writer.join();
    m.notifySinks(1, ControlChange::SinkFlag1);
    m.notifySinks(2, ControlChange::SinkFlag2);
    for (int32_t i = 0; i < kControls; ++i) {
        EXPECT_EQ(audioSinks.heard[size_t(i)].load(), kRounds) << "flag 1, control " << i;
        EXPECT_EQ(guiSinks.heard[size_t(i)].load(), kRounds) << "flag 2, control " << i;
    }
    // At rest: no sink is called.
    audioSinks.calls.store(0);
    guiSinks.calls.store(0);
    for (int i = 0; i < 3; ++i) {
        m.notifySinks(1, ControlChange::SinkFlag1);
        m.notifySinks(2, ControlChange::SinkFlag2);
    }
    EXPECT_EQ(audioSinks.calls.load(), 0);
    EXPECT_EQ(guiSinks.calls.load(), 0);
    // One change in the third group reaches its own sinks once per flag, and
    // a flag's pass leaves the other flag's change pending.
    for (int32_t i : {0, 63, 64, 130, kControls - 1}) {
        audioSinks.calls.store(0);
        guiSinks.calls.store(0);
        controls[size_t(i)]->setValue(0, ControlValue::fromInt(7 + i), true);
        m.notifySinks(1, ControlChange::SinkFlag1);
        EXPECT_EQ(audioSinks.calls.load(), 1) << i;
        EXPECT_EQ(audioSinks.heard[size_t(i)].load(), 7 + i);
        EXPECT_EQ(guiSinks.calls.load(), 0) << i;
        m.notifySinks(2, ControlChange::SinkFlag2);
        EXPECT_EQ(guiSinks.calls.load(), 1) << i;
        EXPECT_EQ(guiSinks.heard[size_t(i)].load(), 7 + i);
        m.notifySinks(1, ControlChange::SinkFlag1);
        EXPECT_EQ(audioSinks.calls.load(), 1) << i << ": nothing new";
    }
    for (Control* c : controls) {
        c->unregisterSink(&audioSinks);
        c->unregisterSink(&guiSinks);
    }
}
