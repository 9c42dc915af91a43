// Accessors under real load from several threads at once: input threads
// queue jog values while the audio thread drains them block by block, the
// GUI moves the focus, and the GUI tick repeats a held key while MIDI input
// arrives. These run under ThreadSanitizer too.
#include "Base/Controls/ControlAccessorScratch.h"

#include "Base/Controls/Controllable.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Controls/FocusedDeck.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace AccessorTest;

namespace {

constexpr int kProducers = 3;
constexpr int kPerProducer = 20000;

// Records what the audio thread applies, into storage reserved up front.
class RecordingScratch : public ControlAccessorScratch {
public:
    RecordingScratch(Control* control) : ControlAccessorScratch(0, control, 1) { applied.reserve(kProducers * kPerProducer); }
    bool interceptValue(const ControlValue& value) override
    {
        if (applied.size() < applied.capacity()) applied.push_back(value.payload.f);
        return ControlAccessorScratch::interceptValue(value);
    }
    std::vector<float> applied; // audio thread only
};

std::atomic<int32_t> g_focus{0};
int32_t focused() { return g_focus.load(std::memory_order_relaxed); }

struct DeckChannel : Controllable {
    DeckChannel() : Controllable(u"Deck", u"Mixer", nullptr) {}
};
std::array<DeckChannel, 4> g_decks;
Controllable* deckChannel(int32_t deck) { return deck >= 0 && deck < 4 ? &g_decks[size_t(deck)] : nullptr; }

} // namespace

// Every value a producer got accepted is applied exactly once, in the
// producer's order, on the audio thread, which neither allocates, frees nor
// waits for a lock.
TEST(ControlAccessorScratchConcurrency, QueuedValuesReachTheAudioThreadInOrder)
{
    ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
    Table t;
    RecordingScratch accessor(t.control(kScratchA));
    ASSERT_TRUE(accessor.setType(AccessorSpeed, true));
    std::atomic<int> accepted{0};
    std::atomic<int> running{kProducers};
    TestSupport::AllocationCounts audioCounts; // read after the join

    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter::markThisThread();
        while (running.load(std::memory_order_acquire) > 0) accessor.processScratch(t.modifiers.data());
        accessor.processScratch(t.modifiers.data()); // what came after the last block
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
        Hcy::GP::unmarkAudioThread();
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            int mine = 0;
            for (int i = 0; i < kPerProducer; ++i) {
                // The value names its producer and its place.
                const float value = float(p * 100000 + i);
                if (accessor.applyDeviceValue(t.modifiers.data(), value, 0.0f, 1.0f, 1, 3, true)) ++mine;
                if (i % 64 == 0) std::this_thread::yield();
            }
            accepted += mine;
            running.fetch_sub(1, std::memory_order_release);
        });
    }
    for (std::thread& p : producers) p.join();
    audio.join();

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_GT(accepted.load(), 0);
    ASSERT_EQ(int(accessor.applied.size()), accepted.load());
    int last[kProducers] = {-1, -1, -1};
    for (float v : accessor.applied) {
        const int producer = int(v) / 100000;
        const int place = int(v) % 100000;
        ASSERT_LT(producer, kProducers);
        EXPECT_GT(place, last[producer]);
        last[producer] = place;
    }
}

// The GUI moves the focus while the audio thread runs blocks: the tracker is
// re-bound only on the audio thread, and ends on the focused deck.
TEST(ControlAccessorScratchConcurrency, FocusChangesRebindOnTheAudioThread)
{
    ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
    setFocusedDeckSource(&focused);
    setDeckChannelSource(&deckChannel);
    Table t;
    ControlAccessorScratch accessor(0, t.control(kScratchA), 1);
    ASSERT_TRUE(accessor.setAssignment(-1));
    accessor.setType(AccessorEncoder, true);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        while (!stop.load(std::memory_order_acquire)) {
            accessor.applyDeviceValue(t.modifiers.data(), 1.0f, 0.0f, 127.0f, 0, 1, true);
            accessor.processScratch(t.modifiers.data());
        }
        Hcy::GP::unmarkAudioThread();
    });
    for (int i = 0; i < 2000; ++i) { // ends on deck D
        g_focus = i % 4;
        t.set(kFocus, I(i % 4));
        t.manager.notifySinks(1, ControlChange::SinkFlag1);
        if (i % 100 == 0) std::this_thread::yield();
    }
    g_focus = 2;
    t.set(kFocus, I(2)); // the loop ended on 3: a change
    t.manager.notifySinks(1, ControlChange::SinkFlag1);
    // Wait until the audio thread has taken the last change.
    while (accessor.rebindPending()) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(accessor.tracker().controllable(), &g_decks[2]);
    setFocusedDeckSource(nullptr);
    setDeckChannelSource(nullptr);
}

// MIDI input on the audio thread and the GUI tick's auto-repeat drive the
// same Inc entry at once: every value written stays inside the control.
TEST(ControlAccessorScratchConcurrency, AutoRepeatAndInputAtOnce)
{
    ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
    initAutoRepeat();
    Table t;
    ControlAccessor a(0, t.control(kRing), 1);
    a.setType(AccessorButton, true);
    ASSERT_TRUE(a.trySetInteractionMode(InteractionInc));
    a.setAutoRepeat(true);
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        Hcy::GP::markAudioThread();
        Element key{0, 127, 3, 1};
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i)
            key.send(a, i % 3 == 0 ? 0.0f : 127.0f, t.modifiers.data());
        Hcy::GP::unmarkAudioThread();
    });
    for (int i = 0; i < 20000; ++i) {
        tickAutoRepeat(101.0f);
        const int32_t v = t.value(kRing).toInt();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 3);
    }
    stop = true;
    midi.join();
    a.setAutoRepeat(false);
    exitAutoRepeat();
}
