// Real-time accessors: values from the audio thread apply at once, values
// from other threads wait on the accessor's queue for the next engine block,
// and the speed tracker turns jog steps into the speed written per block.
#include "Base/Controls/ControlAccessorScratch.h"

#include "Base/Controls/Controllable.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Controls/FocusedDeck.h"
#include "Base/Controls/MappedControl.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace AccessorTest;

namespace {

// The engine as the hooks show it: an audio format and four deck channels.
struct FakeEngine {
    static inline bool hasAudio = true;
    static inline EngineAudioFormat format{44100, 128};
    static inline std::array<Controllable*, 4> decks{};
    static inline int32_t focus = 0;

    static bool audio(EngineAudioFormat& out)
    {
        if (!hasAudio) return false;
        out = format;
        return true;
    }
    static Controllable* deck(int32_t index) { return index >= 0 && index < 4 ? decks[size_t(index)] : nullptr; }
    static int32_t focused() { return focus; }
};

struct AudioThread {
    AudioThread() { Hcy::GP::markAudioThread(); }
    ~AudioThread() { Hcy::GP::unmarkAudioThread(); }
};

struct DeckChannel : Controllable {
    DeckChannel(ControlManager& manager, const char16_t* name) : Controllable(name, u"Mixer", nullptr)
    {
        setManager(&manager);
        for (int32_t id : {13, 14, 16, 17}) connect(id, 1);
    }
};

class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::GP::initThreadFlagSlot());
        FakeEngine::hasAudio = true;
        FakeEngine::format = {44100, 128};
        FakeEngine::focus = 0;
        for (size_t i = 0; i < 4; ++i) FakeEngine::decks[i] = &decks[i];
        setEngineAudioFormatSource(&FakeEngine::audio);
        setDeckChannelSource(&FakeEngine::deck);
        setFocusedDeckSource(&FakeEngine::focused);
    }
    void TearDown() override
    {
        setEngineAudioFormatSource(nullptr);
        setDeckChannelSource(nullptr);
        setFocusedDeckSource(nullptr);
    }

    std::unique_ptr<ControlAccessorScratch> accessor(int32_t type, int32_t mode)
    {
        auto a = std::make_unique<ControlAccessorScratch>(0, t.control(kScratchA), 1);
        EXPECT_TRUE(a->setType(type, true));
        EXPECT_TRUE(a->trySetInteractionMode(mode));
        return a;
    }
    // One engine block.
    void block(ControlAccessorScratch& a)
    {
        AudioThread audio;
        a.processScratch(t.modifiers.data());
    }
    float scratch(int32_t channel = 0) const { return t.value(kScratchA, channel).payload.f; }

    Table t;
    std::array<DeckChannel, 4> decks{DeckChannel{t.manager, u"A"}, DeckChannel{t.manager, u"B"},
                                     DeckChannel{t.manager, u"C"}, DeckChannel{t.manager, u"D"}};
    Element jog{-16, 16, 3, 1};
};

} // namespace

TEST_F(Scratch, AudioThreadValuesApplyAtOnceOthersAtTheNextBlock)
{
    auto a = accessor(AccessorFader, InteractionDirect);
    jog.send(*a, 16, t.modifiers.data()); // from a HID thread, say
    EXPECT_EQ(scratch(), 0.0f);
    EXPECT_EQ(a->queuedCount(), 1);
    block(*a);
    EXPECT_EQ(scratch(), 16.0f);
    EXPECT_EQ(a->queuedCount(), 0);
    {
        AudioThread audio;
        jog.send(*a, -16, t.modifiers.data());
        EXPECT_EQ(scratch(), -16.0f);
    }
    EXPECT_EQ(a->queuedCount(), 0);

    // A speed element feeds the tracker: at once on the audio thread...
    auto speed = accessor(AccessorSpeed, InteractionDirect);
    {
        AudioThread audio;
        jog.send(*speed, 2.0f, t.modifiers.data());
        EXPECT_EQ(speed->tracker().value(), 2.0f);
    }
    block(*speed);
    EXPECT_EQ(scratch(), 2.0f);
    // ... and after the next block from elsewhere.
    jog.send(*speed, 3.0f, t.modifiers.data());
    EXPECT_EQ(speed->tracker().value(), 2.0f);
    block(*speed);
    EXPECT_EQ(scratch(), 3.0f);
}

TEST_F(Scratch, QueueHoldsTwoHundredValuesInOrder)
{
    auto a = accessor(AccessorSpeed, InteractionDirect);
    std::vector<float> fed;
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(a->applyDeviceValue(t.modifiers.data(), float(i) * 0.05f, -16, 16, 1, 3, true)) << i;
    EXPECT_FALSE(a->applyDeviceValue(t.modifiers.data(), 15.0f, -16, 16, 1, 3, true)); // the 201st
    EXPECT_EQ(a->queuedCount(), 200);
    block(*a);
    EXPECT_EQ(a->queuedCount(), 0);
    // Applied oldest first: the last one queued is the speed.
    EXPECT_NEAR(scratch(), 199 * 0.05f, 1e-5);
    EXPECT_TRUE(a->applyDeviceValue(t.modifiers.data(), 1.0f, -16, 16, 1, 3, true));
}

// A jog that stops: the speed decays through the model, and once it falls
// to |speed| <= 0.005 exactly one 0 is written.
TEST_F(Scratch, SpeedDecaysAfterTheJogStopsAndOneZeroIsWritten)
{
    auto a = accessor(AccessorEncoder, InteractionRelative);
    Control* target = t.control(kScratchA);
    target->setForce(true); // every write marks the channel, equal or not
    std::vector<float> writes;
    auto runBlock = [&] {
        target->clearChangedBits(0, ControlChange::Output);
        block(*a);
        if (target->testChanged(0, ControlChange::Output)) writes.push_back(scratch());
    };
    Element encoder{0, 127, 1, 1};
    // A jog turned steadily, one step every eighth block: about normal
    // speed, and it stays there (the speed written back to the target is
    // never taken for a jog step, which would make it run away).
    for (int i = 0; i < 400; ++i) {
        AudioThread audio;
        if (i % 8 == 0) encoder.send(*a, 1, t.modifiers.data());
        a->processScratch(t.modifiers.data());
    }
    EXPECT_GT(scratch(), 0.7f);
    EXPECT_LT(scratch(), 1.5f);
    EXPECT_EQ(a->tracker().mode(), ScratchSpeedTracker::FollowPositions);
    writes.clear();
    for (int i = 0; i < 2000; ++i) runBlock();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.back(), 0.0f);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0.0f), 1);
    for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_GT(std::fabs(writes[i]), 0.005f) << i;
    EXPECT_TRUE(a->wroteZero());
    // The step never feeds back the speed written to the target: a jog at
    // rest stays at rest.
    EXPECT_EQ(scratch(), 0.0f);
}

// Above about three times normal speed the model swung back through 0 after
// the stop, and a second 0 was written after the swing. At every speed a
// stopped jog writes its decay, one 0, and nothing after it.
TEST_F(Scratch, AStoppedJogWritesOneZeroAtEverySpeed)
{
    Element encoder{0, 127, 1, 1};
    for (int steps : {1, 2, 3, 4, 6, 8, 12, 16, 32}) {
        SCOPED_TRACE(std::to_string(steps) + " steps per eight blocks");
        auto a = accessor(AccessorEncoder, InteractionRelative);
        Control* target = t.control(kScratchA);
        target->setForce(true);
        for (int i = 0; i < 400; ++i) {
            AudioThread audio;
            // The steps of eight blocks spread over them.
            for (int k = i * steps / 8; k < (i + 1) * steps / 8; ++k) encoder.send(*a, 1, t.modifiers.data());
            a->processScratch(t.modifiers.data());
        }
        const float moving = scratch();
        EXPECT_GT(moving, std::min(0.5f * float(steps), 15.0f));
        std::vector<float> writes;
        for (int i = 0; i < 2000; ++i) {
            target->clearChangedBits(0, ControlChange::Output);
            block(*a);
            if (target->testChanged(0, ControlChange::Output)) writes.push_back(scratch());
        }
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(std::count(writes.begin(), writes.end(), 0.0f), 1);
        EXPECT_EQ(writes.back(), 0.0f);
        for (size_t i = 0; i + 1 < writes.size(); ++i)
            EXPECT_GT(std::fabs(writes[i]), 0.005f) << i << " of " << writes.size();
    }
}

// A Speed element's message is held for one second, then replaced by 0.
TEST_F(Scratch, SpeedMessageIsHeldForOneSecond)
{
    auto a = accessor(AccessorSpeed, InteractionDirect);
    Control* target = t.control(kScratchA);
    target->setForce(true);
    {
        AudioThread audio;
        jog.send(*a, 2.0f, t.modifiers.data());
    }
    int held = 0, zeros = 0;
    for (int i = 0; i < 1000; ++i) {
        target->clearChangedBits(0, ControlChange::Output);
        block(*a);
        if (!target->testChanged(0, ControlChange::Output)) continue;
        if (scratch() == 2.0f) {
            EXPECT_EQ(zeros, 0);
            ++held;
        } else {
            EXPECT_EQ(scratch(), 0.0f);
            ++zeros;
        }
    }
    const double seconds = 128.0 / 44100.0;
    EXPECT_GE(held * seconds, 1.0 - 1e-4);
    EXPECT_LE(held * seconds, 1.0 + seconds);
    EXPECT_EQ(zeros, 1);

    // At another engine format the hold is still a second.
    FakeEngine::format = {48000, 512};
    {
        AudioThread audio;
        jog.send(*a, -1.0f, t.modifiers.data());
    }
    held = 0;
    for (int i = 0; i < 200; ++i) {
        block(*a);
        if (scratch() == -1.0f) ++held;
    }
    EXPECT_EQ(held, 94); // ceil(48000 / 512)
}

// Re-binding runs only on the audio thread: the GUI raises a flag.
TEST_F(Scratch, TypeChangesSwitchTheTrackerAtTheNextBlock)
{
    auto a = accessor(AccessorSpeed, InteractionDirect);
    block(*a);
    EXPECT_EQ(a->tracker().mode(), ScratchSpeedTracker::FeedSpeed);
    EXPECT_TRUE(a->setType(AccessorEncoder, true));
    EXPECT_TRUE(a->rebindPending());
    EXPECT_EQ(a->tracker().mode(), ScratchSpeedTracker::FeedSpeed);
    block(*a);
    EXPECT_FALSE(a->rebindPending());
    EXPECT_EQ(a->tracker().mode(), ScratchSpeedTracker::FollowPositions);
    a->setType(AccessorSpeed, true);
    {
        AudioThread audio; // an input on the audio thread re-binds first
        jog.send(*a, 1.0f, t.modifiers.data());
    }
    EXPECT_EQ(a->tracker().mode(), ScratchSpeedTracker::FeedSpeed);
    EXPECT_EQ(a->tracker().value(), 1.0f);
}

TEST_F(Scratch, AnEntryOnTheDeviceTargetFollowsTheFocus)
{
    FakeEngine::focus = 1;
    auto follower = accessor(AccessorEncoder, InteractionRelative);
    auto fixed = accessor(AccessorEncoder, InteractionRelative);
    ASSERT_EQ(follower->focusControl(), t.control(kFocus));
    ASSERT_TRUE(follower->setAssignment(-1));
    ASSERT_TRUE(fixed->setAssignment(3));
    block(*follower);
    block(*fixed);
    EXPECT_EQ(follower->tracker().controllable(), &decks[1]); // deck setting 0: the focus
    EXPECT_EQ(fixed->tracker().controllable(), &decks[3]);

    FakeEngine::focus = 2;
    t.set(kFocus, I(2));
    t.manager.notifySinks(1, ControlChange::SinkFlag1);
    EXPECT_TRUE(follower->rebindPending());
    EXPECT_FALSE(fixed->rebindPending());
    EXPECT_EQ(follower->tracker().controllable(), &decks[1]);
    block(*follower);
    EXPECT_EQ(follower->tracker().controllable(), &decks[2]);
    // A deck without a channel keeps the tracker where it was.
    FakeEngine::decks[3] = nullptr;
    FakeEngine::focus = 3;
    t.set(kFocus, I(3));
    t.manager.notifySinks(1, ControlChange::SinkFlag1);
    block(*follower);
    EXPECT_EQ(follower->tracker().controllable(), &decks[2]);
}

TEST_F(Scratch, ClosedTargetsWriteNothingButTheQueueDrains)
{
    auto a = accessor(AccessorSpeed, InteractionDirect);
    {
        AudioThread audio;
        jog.send(*a, 4.0f, t.modifiers.data());
    }
    t.control(kScratchA)->setChannelEnabled(0, false);
    a->applyDeviceValue(t.modifiers.data(), 6.0f, -16, 16, 1, 3, true);
    block(*a);
    EXPECT_EQ(a->queuedCount(), 0);
    EXPECT_EQ(a->tracker().value(), 4.0f); // a value for a disabled channel is not applied
    EXPECT_EQ(scratch(), 0.0f);
    t.control(kScratchA)->setChannelEnabled(0, true);
    a->setActive(false);
    block(*a);
    EXPECT_EQ(scratch(), 0.0f);
    a->setActive(true);
    a->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 1, 0, 0});
    block(*a);
    EXPECT_EQ(scratch(), 0.0f);
    t.modifiers[0].store(I(1));
    block(*a);
    EXPECT_EQ(scratch(), 4.0f);
}

TEST_F(Scratch, CopiesAreRealTimeAccessorsOfTheirOwn)
{
    auto a = accessor(AccessorSpeed, InteractionDirect);
    a->setAssignment(2);
    ControlAccessorScratch copy(*a, 5);
    EXPECT_EQ(copy.serial(), 5);
    EXPECT_EQ(copy.assignment(), 2);
    EXPECT_EQ(copy.tracker().mode(), ScratchSpeedTracker::FeedSpeed);
    EXPECT_EQ(copy.tracker().controllable(), &decks[2]);
    copy.applyDeviceValue(t.modifiers.data(), 5.0f, -16, 16, 1, 3, true);
    EXPECT_EQ(copy.queuedCount(), 1);
    EXPECT_EQ(a->queuedCount(), 0);
}

TEST_F(Scratch, MappedScratchWritesTheOwnersCommand)
{
    MappedControl* jogTurn = t.manager.findConnection(17);
    MappedControlAccessorScratch a(jogTurn, 0, 1);
    ASSERT_TRUE(a.setAssignment(&decks[1]));
    ASSERT_TRUE(a.setType(AccessorSpeed, true));
    a.applyDeviceValue(t.modifiers.data(), 1.5f, -16, 16, 1, 3, true);
    EXPECT_EQ(decks[1].controlValue(17)->payload.f, 0.0f);
    {
        AudioThread audio;
        a.processScratch(t.modifiers.data());
    }
    EXPECT_EQ(a.tracker().controllable(), &decks[1]);
    EXPECT_EQ(a.tracker().mode(), ScratchSpeedTracker::FeedSpeed);
    EXPECT_EQ(decks[1].controlValue(17)->payload.f, 1.5f);
    EXPECT_EQ(decks[0].controlValue(17)->payload.f, 0.0f);

    // An owner that went away: nothing written, the queue still drains.
    jogTurn->detachOwner(&decks[1]);
    a.applyDeviceValue(t.modifiers.data(), 2.5f, -16, 16, 1, 3, true);
    {
        AudioThread audio;
        a.processScratch(t.modifiers.data());
    }
    EXPECT_EQ(a.queuedCount(), 0);
    EXPECT_EQ(a.value()->currentValue().payload.f, 1.5f);
}

// The per-block step allocates nothing, whatever the queue held.
TEST_F(Scratch, BlockStepAllocatesNothing)
{
    auto speed = accessor(AccessorSpeed, InteractionDirect);
    auto jogWheel = accessor(AccessorEncoder, InteractionRelative);
    MappedControlAccessorScratch mapped(t.manager.findConnection(14), 0, 1);
    mapped.setAssignment(&decks[0]);
    mapped.setType(AccessorEncoder, true);
    block(*speed);
    block(*jogWheel);
    {
        AudioThread audio;
        mapped.processScratch(t.modifiers.data());
    }
    AudioThread audio;
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 500; ++i) {
        // Inputs queued from "another thread" (the flag off), then a block.
        Hcy::GP::unmarkAudioThread();
        for (int k = 0; k < 10; ++k) {
            speed->applyDeviceValue(t.modifiers.data(), float(k), -16, 16, 1, 3, true);
            jogWheel->applyDeviceValue(t.modifiers.data(), 1.0f, 0, 127, 1, 1, true);
            mapped.applyDeviceValue(t.modifiers.data(), 127.0f, 0, 127, 1, 1, true);
        }
        Hcy::GP::markAudioThread();
        jog.send(*speed, 1.0f, t.modifiers.data());
        speed->processScratch(t.modifiers.data());
        jogWheel->processScratch(t.modifiers.data());
        mapped.processScratch(t.modifiers.data());
    }
    EXPECT_TRUE(counter.realTimeSafe());
}

// ---- the tracker on its own ------------------------------------------------------------------

TEST_F(Scratch, TrackerTakesTheEngineFormatWhenThereIsOne)
{
    FakeEngine::hasAudio = false;
    ScratchSpeedTracker none(0);
    EXPECT_EQ(none.rate(), 44100u);
    EXPECT_EQ(none.blockSize(), 128);
    EXPECT_EQ(none.controllable(), &decks[0]);
    FakeEngine::hasAudio = true;
    FakeEngine::format = {0, 0}; // an audio object without a format yet
    none.updateFormat();
    EXPECT_EQ(none.rate(), 44100u);
    FakeEngine::format = {48000, 256};
    none.updateFormat();
    EXPECT_EQ(none.rate(), 48000u);
    EXPECT_EQ(none.blockSize(), 256);
    EXPECT_FLOAT_EQ(none.blockSeconds(), 256.0f / 48000.0f);
    EXPECT_FLOAT_EQ(none.model().blockTime(), 256.0f / 48000.0f);
    none.setDeck(7); // no channel: kept
    EXPECT_EQ(none.controllable(), &decks[0]);
    none.setControllable(nullptr);
    EXPECT_EQ(none.controllable(), &decks[0]);
}

// Mode 2 (the waveform display's): follows only while the deck is engaged
// for scratching and the jog is touched.
TEST_F(Scratch, TrackerFollowsWhileEngagedAndHeld)
{
    ScratchSpeedTracker tracker(&decks[0]);
    tracker.setMode(ScratchSpeedTracker::FollowWhileHeld);
    tracker.feed(0.01f);
    EXPECT_EQ(tracker.blockValue(), 0.0f); // not engaged
    EXPECT_TRUE(tracker.model().mode() == ValueSmoother::Slew);
    decks[0].setControlValue(13, I(1));
    tracker.blockValue();
    EXPECT_TRUE(tracker.model().mode() == ValueSmoother::Slew); // engaged, not touched
    decks[0].setControlValue(16, I(1));
    tracker.blockValue(); // starts following from rest
    EXPECT_TRUE(tracker.model().mode() == ValueSmoother::Follow);
    tracker.feed(0.01f);
    float peak = 0.0f;
    for (int i = 0; i < 20; ++i) peak = std::max(peak, tracker.blockValue());
    EXPECT_TRUE(tracker.model().mode() == ValueSmoother::Follow);
    EXPECT_GT(peak, 0.5f);
    decks[0].setControlValue(16, I(0));
    tracker.blockValue();
    EXPECT_TRUE(tracker.model().mode() == ValueSmoother::Slew);
}
