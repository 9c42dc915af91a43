/*
 * Sends device input through a MappedControlAccessor and checks the value a deck then holds for
 * the command, with a real ControlManager behind both. Mapped builds that chain: the manager, a
 * deck connected to seven commands, and accessors assigned to the deck. Input runs from an Element
 * into the accessor and on to the deck's value; for output, computeOutput turns that value into a
 * device value. Accessor and deck keep state between inputs, so each test, and each row of a
 * table, starts from a new Mapped.
 */
#include "Base/Controls/MappedControlAccessor.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "libs/gp/BinaryStream.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace AccessorTest;

namespace {

// Mapped command ids used below.
enum : int32_t {
    // The kind decides what happens at the ends of a range and after a write: kind 1 falls back to
    // 0 once dispatched, kind 3 clamps, kind 5 resets to 0, and kind 6 wraps round.
    kLoadFromList = 3, // kind 1
    kPlay = 6,         // kind 2, int 0..1
    kPlaybackMode = 9, // kind 6, int 0..2, default 2
    kBendStepless = 11, // kind 4, float -1..1
    kJogTurn = 17,     // kind 4, float -16..16
    kLoopSize = 31,    // kind 3, int, default 7
    kLoopBeats = 32,   // kind 5, float 0..256
};

struct Deck : Controllable {
    Deck(ControlManager& manager, const char16_t* name) : Controllable(name, u"Decks", nullptr)
    {
        // The manager has to be set before the loop, because connect() gets only an id and the
        // command behind it belongs to the manager.
        setManager(&manager);
        for (int32_t id : {kLoadFromList, kPlay, kPlaybackMode, kBendStepless, kJogTurn, kLoopSize, kLoopBeats})
            connect(id, 1);
    }
};

struct Mapped {
    // Stays above deck: members are built in declaration order, and the deck's constructor already
    // connects to t.manager. Destruction runs the other way, so the deck goes first.
    Table t;
    Deck deck{t.manager, u"Deck A"};

    ControlValue value(int32_t command) const { return *deck.controlValue(command); }
    // Writes past the accessor, as a change from elsewhere in the program would.
    void set(int32_t command, const ControlValue& v) { deck.setControlValue(command, v); }

    std::unique_ptr<MappedControlAccessor> accessor(int32_t command, int32_t type, int32_t mode, int32_t isOutput = 0)
    {
        auto a = std::make_unique<MappedControlAccessor>(t.manager.findConnection(command), isOutput, 1);
        // EXPECT and not ASSERT, since gtest's fatal checks need a function that returns void.
        EXPECT_TRUE(a->setAssignment(&deck));
        // An output entry has its type and mode from construction (LED and Output), so callers
        // pass 0 for both and they are ignored.
        if (isOutput == 0) {
            EXPECT_TRUE(a->setType(type, true));
            EXPECT_TRUE(a->trySetInteractionMode(mode));
        }
        return a;
    }
};

void expectValue(const ControlValue& actual, const ControlValue& expected, const char* what)
{
    // The payload is read by type, so the types must agree first. A mismatch leaves only this
    // helper; the calling test runs on.
    ASSERT_EQ(actual.type, expected.type) << what;
    if (expected.type == ControlValue::Float)
        EXPECT_NEAR(actual.payload.f, expected.payload.f, 1e-5) << what;
    else
        EXPECT_EQ(actual.payload.i, expected.payload.i) << what;
}

} // namespace

// The interaction modes on one owner's value of a command.
TEST(MappedControlAccessor, ModesDriveTheOwnersValue)
{
    // Either a device input, which uses value, or a direct write to the deck, which uses set.
    struct Step {
        bool isInput;
        float value;
        ControlValue set;
    };
    auto in = [](float v) { return Step{true, v, {}}; };
    auto setTo = [](ControlValue v) { return Step{false, 0, v}; };
    const struct {
        const char* name;
        int32_t command, type, mode;
        std::vector<Step> steps;
        ControlValue expected;
        float low = 0, high = 127;
        // Value mode 1 makes an encoder's input a step: 1 goes up and 127 goes down. The ring at
        // its default 2 therefore wraps to 0 on 1, and the list set to 0 stays at 0 on 127.
        int32_t valueMode = 3;
    } cases[] = {
        {"trigger ignores zero", kLoadFromList, AccessorButton, InteractionTrigger, {in(0)}, I(0)},
        {"trigger sets the maximum", kLoadFromList, AccessorButton, InteractionTrigger, {in(1)}, I(1)},
        {"toggle from minimum", kPlay, AccessorButton, InteractionToggle, {in(127)}, I(1)},
        {"toggle back", kPlay, AccessorButton, InteractionToggle, {in(127), in(0), in(127)}, I(0)},
        {"toggle release writes nothing", kPlay, AccessorButton, InteractionToggle, {in(127), in(0)}, I(1)},
        {"speed writes the raw value only", kJogTurn, AccessorSpeed, InteractionDirect, {in(3.5f)}, F(3.5f), -16,
         16},
        {"direct normalised", kBendStepless, AccessorFader, InteractionDirect, {in(127)}, F(1.0f)},
        {"direct one-shot takes the middle", kLoopBeats, AccessorFader, InteractionDirect, {in(10)}, F(128.0f)},
        {"relative ring wraps", kPlaybackMode, AccessorEncoder, InteractionRelative, {in(1)}, I(0), 0, 127, 1},
        {"relative list clamps", kLoopSize, AccessorEncoder, InteractionRelative, {setTo(I(0)), in(127)}, I(0), 0,
         127, 1},
        {"inc ring wraps", kPlaybackMode, AccessorButton, InteractionInc, {in(127)}, I(0)},
        {"dec list", kLoopSize, AccessorButton, InteractionDec, {in(127)}, I(6)},
        {"inc release resets a one-shot", kLoopBeats, AccessorButton, InteractionInc, {setTo(F(8)), in(0)},
         F(0.0f)},
        {"reset", kLoopSize, AccessorButton, InteractionReset, {setTo(I(2)), in(1)}, I(7)},
        {"hold", kPlay, AccessorButton, InteractionHold, {in(127)}, I(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mapped m;
        auto a = m.accessor(c.command, c.type, c.mode);
        Element element{c.low, c.high, c.valueMode, 1};
        for (const Step& s : c.steps) {
            if (s.isInput)
                element.send(*a, s.value, m.t.modifiers.data());
            else
                m.set(c.command, s.set);
        }
        expectValue(m.value(c.command), c.expected, c.name);
    }
}

// With a target value a Speed element writes the target, not the raw value:
// for a command the target value comes first.
TEST(MappedControlAccessor, TargetValueComesBeforeSpeed)
{
    Mapped m;
    auto a = m.accessor(kJogTurn, AccessorSpeed, InteractionDirect);
    // Differs from the input 5 and lies within -16..16, so the result shows which of the two was
    // written.
    a->setTargetValue(F(-2.0f));
    Element{-16, 16, 3, 1}.send(*a, 5.0f, m.t.modifiers.data());
    expectValue(m.value(kJogTurn), F(-2.0f), "target");
}

TEST(MappedControlAccessor, ExcludedValuesOfTheOwnerAreSkipped)
{
    Mapped m;
    // Exclusions work only on kinds 3 and 6; this command is kind 6.
    m.deck.findValue(kPlaybackMode)->excludeValue(0);
    auto a = m.accessor(kPlaybackMode, AccessorButton, InteractionInc);
    Element{}.send(*a, 127, m.t.modifiers.data());
    expectValue(m.value(kPlaybackMode), I(1), "2 -> (0 excluded) -> 1");
}

TEST(MappedControlAccessor, RelativeIntegerCarriesItsFraction)
{
    Mapped m;
    auto a = m.accessor(kLoopSize, AccessorEncoder, InteractionRelative);
    a->setSensitivity(2.5f);
    std::vector<int32_t> seen;
    for (int i = 0; i < 4; ++i) {
        // The element is new on each turn, so it can't hold the fraction. The first step leaves
        // the deck at 7 and an identical second one gives 8, so what the first step added is kept
        // outside the integer value.
        Element{0, 127, 1, 1}.send(*a, 1, m.t.modifiers.data());
        seen.push_back(m.value(kLoopSize).payload.i);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{7, 8, 8, 8}));
}

// Soft takeover on "Tempo Bend (stepless)" at 0.4 (0.7 of the range).
TEST(MappedControlAccessor, SoftTakeoverOnTheOwnersValue)
{
    // The deck's 0.4 sits at (0.4 + 1) / 2 = 0.7 of its range. Moving from 0.2 to 0.3 stays below
    // that, so the value is kept; 0.6 to 0.75 passes it, and the fader takes over with 0.75 * 2 -
    // 1 = 0.5.
    const struct {
        float previous, next;
        float expected;
    } cases[] = {{0.2f, 0.3f, 0.4f}, {0.6f, 0.75f, 0.5f}};
    for (const auto& c : cases) {
        Mapped m;
        m.set(kBendStepless, F(0.4f));
        auto a = m.accessor(kBendStepless, AccessorFader, InteractionDirect);
        a->setTakeover(true);
        Element element{0, 1, 3, 1};
        // The first position arrives while the entry is inactive, as when a fader is moved with
        // its mapping switched off.
        a->setActive(false);
        element.send(*a, c.previous, m.t.modifiers.data());
        a->setActive(true);
        element.send(*a, c.next, m.t.modifiers.data());
        expectValue(m.value(kBendStepless), F(c.expected), "takeover");
    }
}

// An owner that is not connected to the command, or has gone, makes the
// entry silent: no input applied, no output.
TEST(MappedControlAccessor, UnconnectedOrDetachedOwnersAreSilent)
{
    Mapped m;
    Controllable stranger(u"Sampler", u"Samplers", nullptr);
    // Built by hand, because Mapped::accessor expects the assignment to succeed.
    auto a = std::make_unique<MappedControlAccessor>(m.t.manager.findConnection(kPlay), 0, 1);
    EXPECT_FALSE(a->setAssignment(&stranger));
    // A refused owner is still remembered; only the value stays null.
    EXPECT_EQ(a->owner(), &stranger);
    EXPECT_EQ(a->value(), nullptr);
    EXPECT_FALSE(a->applyDeviceValue(m.t.modifiers.data(), 127, 0, 127, 1, 3, true));
    EXPECT_EQ(a->lastValue(), 0.0f);
    EXPECT_EQ(a->boundValue().type, ControlValue::None);
    ControlValue out;
    EXPECT_FALSE(a->computeOutput(m.t.modifiers.data(), 1, true, out));
    EXPECT_FALSE(a->deliverValue(I(1), AccessorWrite::Set));

    EXPECT_TRUE(a->setAssignment(&m.deck));
    EXPECT_TRUE(a->applyDeviceValue(m.t.modifiers.data(), 127, 0, 127, 1, 3, true));
    EXPECT_EQ(m.value(kPlay), I(1));
    m.t.manager.findConnection(kPlay)->detachOwner(&m.deck);
    // Detaching leaves the value reachable but inactive, so a null check alone doesn't tell
    // whether the owner is still connected.
    ASSERT_NE(a->value(), nullptr);
    EXPECT_FALSE(a->value()->isActive());
    EXPECT_FALSE(a->applyDeviceValue(m.t.modifiers.data(), 127, 0, 127, 1, 3, true));
}

TEST(MappedControlAccessor, OutputFollowsTheOwnersValue)
{
    Mapped m;
    auto play = m.accessor(kPlay, 0, 0, 1);
    EXPECT_EQ(play->type(), AccessorLED);
    EXPECT_EQ(play->mode(), InteractionOutput);
    EXPECT_FALSE(play->followsFocus());
    ControlValue out;
    ASSERT_TRUE(play->computeOutput(m.t.modifiers.data(), 1, false, out)); // a new value is pending
    EXPECT_EQ(out, F(0.0f));
    m.deck.findValue(kPlay)->clearChangedBits(ControlChange::Output);
    // With no change pending, only a true third argument brings output, as in the calls further
    // down.
    EXPECT_FALSE(play->computeOutput(m.t.modifiers.data(), 1, false, out));
    m.set(kPlay, I(1));
    ASSERT_TRUE(play->computeOutput(m.t.modifiers.data(), 1, false, out));
    EXPECT_EQ(out, F(127.0f));
    play->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 1, 0, 0});
    // An unmet condition holds back even forced output.
    EXPECT_FALSE(play->computeOutput(m.t.modifiers.data(), 1, true, out));

    auto bend = m.accessor(kBendStepless, 0, 0, 1);
    m.set(kBendStepless, F(0.5f));
    ASSERT_TRUE(bend->computeOutput(m.t.modifiers.data(), 1, true, out));
    // 0.5 lies at 0.75 of -1..1, and 0.75 * 127 = 95.25.
    EXPECT_NEAR(out.payload.f, 95.25f, 1e-4);
    bend->releaseValue(1); // nothing to release
    EXPECT_EQ(m.value(kBendStepless), F(0.5f));
}

// A trigger command's LED stays high for five GUI ticks after each trigger.
TEST(MappedControlAccessor, TriggerOutputStaysHighForFiveTicks)
{
    Mapped m;
    auto led = m.accessor(kLoadFromList, 0, 0, 1);
    auto button = m.accessor(kLoadFromList, AccessorButton, InteractionTrigger);
    MappedControlValue* value = m.deck.findValue(kLoadFromList);
    ControlValue out;
    // Unlike Play above, a trigger has no output pending when new.
    EXPECT_FALSE(led->computeOutput(nullptr, 1, false, out));
    std::vector<float> shown;
    for (int tick = 0; tick < 14; ++tick) {
        if (tick == 0 || tick == 7) Element{}.send(*button, 127, m.t.modifiers.data());
        // The accessor doesn't count down by itself. Counting before computeOutput makes the tick
        // of the press the first of the five.
        if (led->countdown() > 0) led->setCountdown(led->countdown() - 1); // the device's timer
        ASSERT_TRUE(led->computeOutput(nullptr, 1, true, out));
        shown.push_back(out.payload.f);
        value->clearChangedBits(ControlChange::Output);
        // From here the value is 0 again, so the 127 shown in the next four ticks comes from the
        // countdown and not from the value.
        m.t.manager.findConnection(kLoadFromList)->dispatchChanges(); // the trigger returns to 0
    }
    EXPECT_EQ(shown, (std::vector<float>{127, 127, 127, 127, 127, 0, 0, 127, 127, 127, 127, 127, 0, 0}));
}

TEST(MappedControlAccessor, StoresNothingAndNamesItsCommand)
{
    Mapped m;
    auto a = m.accessor(kPlay, AccessorButton, InteractionToggle);
    a->setComment(u"not stored");
    Hcy::GP::MemoryStream out;
    out.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    ASSERT_TRUE(out.memory().allocate(Hcy::GP::StorageModeReadWrite, 64, 64));
    // Succeeds although it writes nothing, so the bytes checked below come from writeControlId
    // alone.
    EXPECT_TRUE(a->writeChunk(out));
    EXPECT_EQ(out.memory().position(), 0u);
    a->writeControlId(out);
    const std::vector<uint8_t> bytes(out.memory().data(), out.memory().data() + out.memory().position());
    // A 32-bit length of 9, then nine 16-bit characters, high byte first: 4 + 18 = 22 bytes. The
    // text is the command's name, "Deck Play", not the owner's, "Deck A".
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 9, 0, 'D', 0, 'e', 0, 'c', 0, 'k', 0, ' ', 0, 'P', 0, 'l', 0,
                                           'a', 0, 'y'}));
    // A copy drives the same owner.
    MappedControlAccessor copy(*a, 4);
    EXPECT_EQ(copy.owner(), &m.deck);
    EXPECT_EQ(copy.value(), a->value());
    EXPECT_EQ(copy.mode(), InteractionToggle);
    EXPECT_FALSE(copy.setAssignment(int32_t(0))); // no channels to assign
}

TEST(MappedControlAccessor, InputPathAllocatesNothing)
{
    Mapped m;
    // Declared after m, so the accessors are destroyed before the deck and manager they point to.
    std::vector<std::unique_ptr<MappedControlAccessor>> accessors;
    accessors.push_back(m.accessor(kBendStepless, AccessorFader, InteractionDirect));
    accessors.back()->setTakeover(true);
    accessors.push_back(m.accessor(kJogTurn, AccessorEncoder, InteractionRelative));
    accessors.push_back(m.accessor(kLoopSize, AccessorEncoder, InteractionRelative));
    accessors.push_back(m.accessor(kPlaybackMode, AccessorButton, InteractionInc));
    accessors.push_back(m.accessor(kPlay, AccessorButton, InteractionToggle));
    // Starts only now, because building the accessors and filling the vector allocate.
    TestSupport::AllocationCounter counter;
    // Sweeps 0 to 127 over and over, so buttons see releases as well as presses and encoders turn
    // both ways.
    for (int i = 0; i < 1000; ++i)
        for (auto& a : accessors) Element{0, 127, 1, 1}.send(*a, float(i % 128), m.t.modifiers.data());
    EXPECT_TRUE(counter.realTimeSafe());
}
