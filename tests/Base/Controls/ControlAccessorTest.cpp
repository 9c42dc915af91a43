/*
 * Checks how a mapping entry turns device input into control changes and control values back into
 * device output. Tests build a Table of controls, bind a ControlAccessor to one of them and feed
 * it through Element, which arms the entry and then processes the value; the result is read back
 * from the Table, or from computeOutput for the output direction. Settings are tested through
 * setters that may refuse or replace what they are given. The focused deck source, the takeover
 * switch and the auto-repeat list live outside the Table, so tests that change them also put them
 * back.
 */
#include "Base/Controls/ControlAccessor.h"

#include "Base/Controls/FocusedDeck.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace AccessorTest;
using Hcy::GP::String;
using Hcy::GP::toUtf8;

namespace {

// The type is compared first because the expected type decides how the payload is read: floats
// within 1e-6, anything else through toInt(). A failing ASSERT leaves this helper but not its
// caller, so the test goes on to its next check.
void expectValue(const ControlValue& actual, const ControlValue& expected, const std::string& what)
{
    ASSERT_EQ(actual.type, expected.type) << what;
    if (expected.type == ControlValue::Float)
        EXPECT_NEAR(actual.payload.f, expected.payload.f, 1e-6) << what;
    else
        EXPECT_EQ(actual.toInt(), expected.toInt()) << what;
}

// Builds an input entry (direction 0) with the wanted type and mode. The checks are EXPECT, not
// ASSERT, because ASSERT returns without a value and does not compile in a function that returns
// one.
std::unique_ptr<ControlAccessor> inputAccessor(Table& t, int32_t id, int32_t type, int32_t mode)
{
    auto a = std::make_unique<ControlAccessor>(0, t.control(id), 1);
    // With true, setType also switches to the type's default mode, so the wanted mode has to be
    // set after the type; in the other order it would be overwritten.
    EXPECT_TRUE(a->setType(type, true));
    EXPECT_TRUE(a->trySetInteractionMode(mode)) << "mode " << mode << " on type " << type;
    // trySetInteractionMode also returns true when it replaces an unsuitable mode by the default,
    // so its result alone does not prove that the case runs in the mode it names.
    EXPECT_EQ(a->mode(), mode);
    return a;
}

// One step of a case: an element value, or the control set from elsewhere.
struct Step {
    // Selects which of the two fields below counts: input for a device value, value for a write
    // that goes past the entry.
    bool isInput;
    float input;
    ControlValue value;
};
Step in(float v) { return {true, v, {}}; }
Step setTo(const ControlValue& v) { return {false, 0.0f, v}; }

// One row of the mode table. The trailing fields have defaults, so a row stops at the last one it
// needs, but the initialisers are positional: a row that sets invert must also spell out low, high
// and valueMode.
struct ModeCase {
    const char* name;
    int32_t id;
    int32_t type;
    int32_t mode;
    std::vector<Step> steps;
    ControlValue expected;
    float low = 0.0f;
    float high = 127.0f;
    // How the element encodes its value. In the encoder rows below, 1 reads 127 as one step down,
    // and 0 counts from 64, so 65 is one up and 63 one down.
    int32_t valueMode = 3;
    bool invert = false;
    bool hasTarget = false;
    ControlValue target{};
    // -1 stands for no exclusion, since 0 is itself a value that could be excluded.
    int32_t excluded = -1; // a value excluded on channel 0
    float sensitivity = 5.0f;
};

} // namespace

// Every interaction mode, each case on a fresh table: the steps run through
// the device's input path (arm, then process) on deck A.
TEST(ControlAccessorModes, InputsChangeTheControlByMode)
{
    // Rows whose result equals the control's starting value set another value first, where a
    // control left untouched would otherwise pass. Worked example for the wrapping fader: the
    // entry's last position starts at 0, so 126 counts as 126 - 127 = -1 and the following 2 as 2
    // - 126 + 127 = +3; from the default 50 that gives 50 - 1 + 3 = 52. In the hold rows, a
    // release restores the old value only while the control still holds the target, so a 4 written
    // in between stays.
    const ModeCase cases[] = {
        {"direct fader top", kFader, AccessorFader, InteractionDirect, {in(127)}, F(1.0f)},
        {"direct fader bottom", kFader, AccessorFader, InteractionDirect, {setTo(F(0.5f)), in(0)}, F(0.0f)},
        {"direct fader inverted top", kFader, AccessorFader, InteractionDirect, {setTo(F(0.5f)), in(127)}, F(0.0f),
         0, 127, 3, true},
        {"direct int at 0.55 rounds to 6", kLevel, AccessorFader, InteractionDirect, {in(0.55f)}, I(6), 0, 1},
        {"direct on a one-shot sets the middle", kOneShot, AccessorFader, InteractionDirect, {in(3)}, F(0.5f)},
        {"direct with target value", kLevel, AccessorButton, InteractionDirect, {in(127)}, I(7), 0, 127, 3, false,
         true, I(7)},
        {"direct speed writes the raw value", kBend, AccessorSpeed, InteractionDirect, {in(0.75f)}, F(0.75f), -4, 4},
        {"direct symmetric range: dead zone in the middle", kBend, AccessorFader, InteractionDirect,
         {setTo(F(0.5f)), in(64.5f)}, F(0.0f), 0, 129},
        {"trigger ignores zero", kTrigger, AccessorButton, InteractionTrigger, {in(0)}, I(0)},
        {"trigger writes the maximum", kTrigger, AccessorButton, InteractionTrigger, {in(5)}, I(1)},
        {"toggle from minimum", kSwitch, AccessorButton, InteractionToggle, {in(127)}, I(1)},
        {"toggle back", kSwitch, AccessorButton, InteractionToggle, {in(127), in(0), in(127)}, I(0)},
        {"toggle release writes nothing", kSwitch, AccessorButton, InteractionToggle, {in(127), in(0)}, I(1)},
        {"hold target press", kHold, AccessorButton, InteractionHold, {in(127)}, I(3), 0, 127, 3, false, true, I(3)},
        {"hold target release", kHold, AccessorButton, InteractionHold, {in(127), in(0)}, I(0), 0, 127, 3, false,
         true, I(3)},
        {"hold target release after a change", kHold, AccessorButton, InteractionHold,
         {in(127), setTo(I(4)), in(0)}, I(4), 0, 127, 3, false, true, I(3)},
        {"hold without target press", kSwitch, AccessorButton, InteractionHold, {in(127)}, I(1)},
        {"hold without target release", kSwitch, AccessorButton, InteractionHold, {in(127), in(0)}, I(0)},
        {"inc ring wraps", kRing, AccessorButton, InteractionInc, {setTo(I(3)), in(127)}, I(0)},
        {"inc list stops", kList, AccessorButton, InteractionInc, {setTo(I(3)), in(127)}, I(3)},
        {"inc skips an excluded value", kRing, AccessorButton, InteractionInc, {in(127)}, I(2), 0, 127, 3, false,
         false, {}, 1},
        {"inc list skips an excluded value", kList, AccessorButton, InteractionInc, {in(127)}, I(2), 0, 127, 3,
         false, false, {}, 1},
        {"dec ring wraps", kRing, AccessorButton, InteractionDec, {in(127)}, I(3)},
        {"dec list stops", kList, AccessorButton, InteractionDec, {in(127)}, I(0)},
        {"inc float by the default step", kFader, AccessorButton, InteractionInc, {in(127)}, F(1.0f / 16.0f)},
        {"dec float clamps", kFader, AccessorButton, InteractionDec, {in(127)}, F(0.0f)},
        {"inc release resets a one-shot", kOneShot, AccessorButton, InteractionInc, {setTo(F(0.5f)), in(0)},
         F(0.25f)},
        {"reset", kWide, AccessorButton, InteractionReset, {setTo(I(70)), in(127)}, I(50)},
        {"reset ignores zero", kWide, AccessorButton, InteractionReset, {setTo(I(70)), in(0)}, I(70)},
        {"relative encoder two's complement up", kFader, AccessorEncoder, InteractionRelative,
         {setTo(F(0.5f)), in(1)}, F(0.5f + 1.0f / 127.0f), 0, 127, 1},
        {"relative encoder two's complement down", kFader, AccessorEncoder, InteractionRelative,
         {setTo(F(0.5f)), in(127)}, F(0.5f - 1.0f / 127.0f), 0, 127, 1},
        {"relative encoder offset binary", kFader, AccessorEncoder, InteractionRelative,
         {setTo(F(0.5f)), in(65), in(65), in(63)}, F(0.5f + 1.0f / 127.0f), 0, 127, 0},
        {"relative encoder inverted", kFader, AccessorEncoder, InteractionRelative, {setTo(F(0.5f)), in(1)},
         F(0.5f - 1.0f / 127.0f), 0, 127, 1, true},
        // 0 -> 126 is a step of -1 across the end, 126 -> 2 one of +3.
        {"relative fader wraps across the end", kWide, AccessorFader, InteractionRelative, {in(126), in(2)}, I(52)},
        {"relative ring wraps", kRing, AccessorEncoder, InteractionRelative, {setTo(I(3)), in(1)}, I(0), 0, 127, 1},
        {"relative list clamps", kList, AccessorEncoder, InteractionRelative, {setTo(I(3)), in(1)}, I(3), 0, 127, 1},
        {"relative low sensitivity", kFader, AccessorEncoder, InteractionRelative, {setTo(F(0.5f)), in(1)},
         F(0.5f + 0.00025f / 127.0f), 0, 127, 1, false, false, {}, -1, 0.0f},
        {"output mode ignores input", kFader, AccessorLED, InteractionOutput, {in(127)}, F(0.0f)},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each row keeps values, exclusions and the entry's last position from
        // leaking into the next one.
        Table t;
        // The exclusion sits on the control, not on the entry, and on channel 0, the one that deck
        // A resolves to.
        if (c.excluded >= 0) t.control(c.id)->excludeValue(c.excluded, 0);
        auto a = inputAccessor(t, c.id, c.type, c.mode);
        a->setInvert(c.invert);
        a->setSensitivity(c.sensitivity);
        // Set only on request, because setTargetValue also turns hasTargetValue on, and the
        // buttons would then write the target instead of stepping or using the control's ends.
        if (c.hasTarget) a->setTargetValue(c.target);
        // The last argument is the deck setting, where 1 means deck A, that is channel 0. The
        // entry keeps its default assignment 0, so the row works on channel 0 either way.
        Element element{c.low, c.high, c.valueMode, 1};
        for (const Step& s : c.steps) {
            if (s.isInput)
                element.send(*a, s.input, t.modifiers.data());
            else
                t.set(c.id, s.value);
        }
        // Compared once after the last step, so a row with several steps checks their combined
        // effect and not the values in between.
        expectValue(t.value(c.id), c.expected, c.name);
    }
}

// The fraction of an integer step is carried from input to input.
TEST(ControlAccessorModes, RelativeIntegerStepsCarryTheirFraction)
{
    Table t;
    auto a = inputAccessor(t, kWide, AccessorEncoder, InteractionRelative);
    // Half the default sensitivity of 5 gives about a quarter of the movement, not half: one
    // encoder step is worth 0.2501875 here instead of 1.
    a->setSensitivity(2.5f);
    Element encoder{0, 127, 1, 1};
    // The second input brings the sum to 0.500375, which rounds to a whole step: the control goes
    // to 51 and 0.500375 - 1 = -0.499625 is carried. Two more inputs bring the rest to -0.2494375
    // and 0.00075, too small to move the control again. Dropping the fraction would leave it at 50
    // for good.
    const int32_t expected[] = {50, 51, 51, 51};
    const float residuals[] = {0.2501875f, -0.499625f, -0.2494375f, 0.00075f};
    for (int i = 0; i < 4; ++i) {
        encoder.send(*a, 1, t.modifiers.data());
        EXPECT_EQ(t.value(kWide).toInt(), expected[i]) << "step " << i;
        // The tolerance is wider than in expectValue because the rest is built up by repeated
        // float additions.
        EXPECT_NEAR(a->residual(), residuals[i], 1e-5) << "step " << i;
    }
}

// A fader in Relative mode: a jump of more than three quarters of the range
// is a step across its end, 126 -> 2 is +3.
TEST(ControlAccessorModes, RelativeFaderStepsAcrossTheEnd)
{
    Table t;
    auto a = inputAccessor(t, kWide, AccessorFader, InteractionRelative);
    Element fader;
    // An inactive entry still records the element's position. Were it active, the jump from 0 to
    // 126 would count as -1 and the next check would see 52 instead of 53.
    a->setActive(false);
    fader.send(*a, 126, t.modifiers.data()); // the position is known, nothing applied
    a->setActive(true);
    fader.send(*a, 2, t.modifiers.data());
    EXPECT_EQ(t.value(kWide).toInt(), 53);
    // The raw move is +118, above three quarters of 127 (95.25), so it counts as 118 - 127 = -9
    // and takes the control from 53 to 44.
    fader.send(*a, 120, t.modifiers.data()); // 2 -> 120: -9 across the other end
    EXPECT_EQ(t.value(kWide).toInt(), 44);
    // 120 to 100 is a move of 20, well under 95.25, so it is taken as it stands: 44 - 20 = 24.
    fader.send(*a, 100, t.modifiers.data()); // an ordinary move
    EXPECT_EQ(t.value(kWide).toInt(), 24);
    EXPECT_EQ(a->boundValue(), I(24));
}

// Soft takeover: the element moves without effect until it passes the
// control's value.
TEST(ControlAccessorModes, SoftTakeoverWaitsUntilTheElementPassesTheValue)
{
    // Element positions run from 0 to 1 here, so for the float control they can be compared with
    // its value directly. The control changes only where previous and next lie on both sides of
    // start: 0.45 to 0.55 passes 0.5, while 0.2 to 0.3 stays below it and changes nothing.
    struct Case {
        const char* name;
        int32_t id;
        ControlValue start;
        float previous, next;
        ControlValue expected;
    } cases[] = {
        {"float far below", kFader, F(0.5f), 0.2f, 0.3f, F(0.5f)},
        {"float across", kFader, F(0.5f), 0.45f, 0.55f, F(0.55f)},
        {"float across downwards", kFader, F(0.5f), 0.6f, 0.48f, F(0.48f)},
        {"float far above", kFader, F(0.5f), 0.9f, 0.8f, F(0.5f)},
        // Q = int(10 * 0.55 + 0.5 / 10) = 5, not the 6 of a plain write.
        {"int uses its own rounding", kLevel, I(4), 0.4f, 0.55f, I(5)},
        {"int far away", kLevel, I(9), 0.4f, 0.55f, I(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        // Written before the entry sees any input, so the element has a value to catch up with.
        t.set(c.id, c.start);
        auto a = inputAccessor(t, c.id, AccessorFader, InteractionDirect);
        a->setTakeover(true);
        Element element{0, 1, 3, 1};
        // The previous position is known without being applied.
        a->setActive(false);
        // Takeover compares two positions, so the first one has to be known. Sent while the entry
        // is inactive, it is recorded without a write that would spoil the start value.
        element.send(*a, c.previous, t.modifiers.data());
        a->setActive(true);
        element.send(*a, c.next, t.modifiers.data());
        expectValue(t.value(c.id), c.expected, c.name);
    }

    // While the application has takeover off, Direct writes at once.
    Table t;
    t.set(kFader, F(0.5f));
    auto a = inputAccessor(t, kFader, AccessorFader, InteractionDirect);
    a->setTakeover(true);
    // The switch is a free function and holds for the whole process, not just this entry, whose
    // own takeover setting stays on.
    setTakeoverEnabled(false);
    // The element moves from 0 to 0.3 and does not pass 0.5. With takeover on, the control would
    // stay at 0.5, so reading 0.3 proves that the switch wins over the entry's setting.
    Element{0, 1, 3, 1}.send(*a, 0.3f, t.modifiers.data());
    // Turned back on before the check, so that later tests find takeover working whatever this one
    // reports.
    setTakeoverEnabled(true);
    expectValue(t.value(kFader), F(0.3f), "takeover off");
}

// A one-value element range is invalid: nothing is applied, no division by
// zero, no NaN reaches an integer control.
TEST(ControlAccessorModes, ElementWithoutSpanAppliesNothing)
{
    Table t;
    t.set(kLevel, I(3));
    auto a = inputAccessor(t, kLevel, AccessorFader, InteractionDirect);
    // The arguments after the modifiers are value, low, high, deck setting and value mode. The
    // last two stand in the opposite order to Element's fields, and both are plain numbers, so a
    // swap compiles without complaint.
    EXPECT_FALSE(a->applyDeviceValue(t.modifiers.data(), 5.0f, 5.0f, 5.0f, 1, 3, true));
    EXPECT_FALSE(a->applyDeviceValue(t.modifiers.data(), NAN, 0.0f, 127.0f, 1, 3, true));
    EXPECT_FALSE(a->applyDeviceValue(t.modifiers.data(), 5.0f, 0.0f, INFINITY, 1, 3, true));
    EXPECT_EQ(t.value(kLevel).toInt(), 3);
    // A rejected input is not recorded either: had NaN or 5 been kept as the last position, later
    // relative or takeover steps would be measured from it.
    EXPECT_EQ(a->lastValue(), 0.0f);
    // A valid call on the same entry shows that the refusals came from the ranges and not from the
    // entry's setup: 1 on a range of 0 to 1 is the top, 10.
    EXPECT_TRUE(a->applyDeviceValue(t.modifiers.data(), 1.0f, 0.0f, 1.0f, 1, 3, true));
    EXPECT_EQ(t.value(kLevel).toInt(), 10);
}

// False means that nothing was written, but the position is still taken over as the last value.
// This differs from an element range without span, where the last value stays as it was.
TEST(ControlAccessorModes, DisabledChannelOnlyRecordsTheValue)
{
    Table t;
    auto a = inputAccessor(t, kFader, AccessorFader, InteractionDirect);
    // Channel 0 is what deck A and the entry's default assignment both lead to, so the input below
    // is aimed at the disabled channel.
    t.control(kFader)->setChannelEnabled(0, false);
    EXPECT_FALSE(a->applyDeviceValue(t.modifiers.data(), 100.0f, 0.0f, 127.0f, 1, 3, true));
    EXPECT_EQ(t.value(kFader).payload.f, 0.0f);
    EXPECT_EQ(a->lastValue(), 100.0f);
}

// The deck setting picks the channel of an entry on the device target.
TEST(ControlAccessorModes, DeviceTargetFollowsTheDeckSetting)
{
    // The source returns a channel counted from 0, so 2 is deck C. It is global to the process,
    // which is why the test hands it back at the end.
    setFocusedDeckSource([] { return int32_t(2); });
    // A fixed assignment wins over the deck setting: {0, 3} gives 0. With -1 the setting decides:
    // 0 asks the focus source and gets 2, 1 to 4 become channels 0 to 3, and 5 or -1 lie outside
    // and give -1, no channel.
    const struct {
        int32_t assignment, deckSetting, expected;
    } cases[] = {{0, 3, 0}, {3, 0, 3}, {-1, 0, 2}, {-1, 1, 0}, {-1, 2, 1}, {-1, 3, 2}, {-1, 4, 3}, {-1, 5, -1},
                 {-1, -1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(resolveAssignment(c.assignment, c.deckSetting), c.expected) << c.assignment << "/" << c.deckSetting;

    Table t;
    auto a = inputAccessor(t, kFader, AccessorFader, InteractionDirect);
    // -1 puts the entry on the device target. With a fixed assignment the deck settings sent below
    // would have no effect.
    ASSERT_TRUE(a->setAssignment(-1));
    EXPECT_TRUE(a->followsFocus());
    Element{0, 127, 3, 0}.send(*a, 127, t.modifiers.data()); // the focused deck C
    EXPECT_EQ(t.value(kFader, 2).payload.f, 1.0f);
    Element{0, 127, 3, 4}.send(*a, 127, t.modifiers.data()); // deck D
    EXPECT_EQ(t.value(kFader, 3).payload.f, 1.0f);
    // The entry remembers the deck setting of its last input, so the channel can be asked for
    // without passing the setting again: 4 is deck D, channel 3.
    EXPECT_EQ(a->resolvedChannel(), 3);
    // An unresolved deck setting writes the first channel on input...
    Element{0, 127, 3, 9}.send(*a, 127, t.modifiers.data());
    // Channel 0 has not been written before in this test, so 1.0 there can only come from the
    // input with deck setting 9.
    EXPECT_EQ(t.value(kFader, 0).payload.f, 1.0f);
    // ... and stands for the last channel where a single one is needed.
    EXPECT_EQ(a->resolvedChannel(), 3);
    // Left in place, the source would make later tests on the device target resolve to deck C.
    setFocusedDeckSource(nullptr);
}

// The fader control has four channels, so assignments run from -1, the device target, to 3. A
// refused value leaves the previous one standing, as the 3 after the attempts with 4 and -2 shows.
TEST(ControlAccessorSettings, AssignmentsOutsideTheControlAreRefused)
{
    Table t;
    ControlAccessor a(0, t.control(kFader), 1);
    EXPECT_EQ(a.assignment(), 0);
    EXPECT_TRUE(a.setAssignment(3));
    EXPECT_FALSE(a.setAssignment(4));
    EXPECT_FALSE(a.setAssignment(-2));
    EXPECT_EQ(a.assignment(), 3);
    EXPECT_TRUE(a.setAssignment(-1));
    // The same string is used twice: assignmentText replaces its content, so "Deck B" is not
    // appended to "Device Target".
    String text;
    a.assignmentText(text);
    EXPECT_EQ(toUtf8(text), "Device Target");
    a.setAssignment(1);
    a.assignmentText(text);
    EXPECT_EQ(toUtf8(text), "Deck B");
}

// The defaults of a new accessor by the control's kind and the direction.
TEST(ControlAccessorSettings, NewAccessorsTakeTheDefaultsOfTheirKind)
{
    Table t;
    const float def = 1.0f / 16.0f;
    // The control's kind decides before the direction does: the meter becomes an LED entry even
    // with isOutput 0, while other kinds turn into LEDs only for output. The button-like kinds
    // start without blend, since they have nothing between off and on. Integer controls step by 1,
    // float controls by 1/16.
    const struct {
        int32_t id, isOutput, type, mode;
        ControlValue step;
        bool blend;
    } cases[] = {
        {kMeter, 0, AccessorLED, InteractionOutput, F(def), true},
        {kMeter, 1, AccessorLED, InteractionOutput, F(def), true},
        {kTrigger, 0, AccessorButton, InteractionTrigger, I(1), false},
        {kTrigger, 1, AccessorLED, InteractionOutput, I(1), false},
        {kSwitch, 0, AccessorButton, InteractionHold, I(1), false},
        {kLamp, 0, AccessorButton, InteractionHold, I(1), false},
        {kLevel, 0, AccessorFader, InteractionDirect, I(1), true},
        {kRing, 0, AccessorFader, InteractionDirect, I(1), true},
        {kFader, 0, AccessorFader, InteractionDirect, F(def), true},
        {kOneShot, 0, AccessorFader, InteractionDirect, F(def), true},
        {kFader, 1, AccessorLED, InteractionOutput, F(def), true},
    };
    for (const auto& c : cases) {
        // Serial 7 is handed in by the caller and read back below; the entry does not number
        // itself.
        ControlAccessor a(c.isOutput, t.control(c.id), 7);
        SCOPED_TRACE(toUtf8(t.control(c.id)->name()) + " output " + std::to_string(c.isOutput));
        EXPECT_EQ(a.type(), c.type);
        EXPECT_EQ(a.mode(), c.mode);
        expectValue(a.stepSize(), c.step, "step");
        EXPECT_EQ(a.outputBlend(), c.blend);
        EXPECT_EQ(a.serial(), 7);
        EXPECT_TRUE(a.active());
        EXPECT_FALSE(a.autoRepeat());
        EXPECT_EQ(a.sensitivity(), 5.0f);
        EXPECT_EQ(a.acceleration(), 0.0f);
        EXPECT_EQ(a.repeatDelay(), 3);
        EXPECT_EQ(a.repeatInterval(), 1);
        EXPECT_EQ(a.outputLow(), 0);
        EXPECT_EQ(a.outputHigh(), 127);
        EXPECT_EQ(a.sourceRangeLow(), t.control(c.id)->minValue());
        EXPECT_EQ(a.sourceRangeHigh(), t.control(c.id)->maxValue());
        // The target value is filled from the control's default even though hasTargetValue is
        // false, so the flag and not the value tells whether a target is in use.
        EXPECT_EQ(a.targetValue(), t.control(c.id)->defaultValue());
        EXPECT_FALSE(a.hasTargetValue());
    }
}

// The allowed interactions are flags on the control, and the test removes them one by one to lay
// bare the order of choice. The changes add up on the same control, so the blocks can't be
// reordered.
TEST(ControlAccessorSettings, DefaultModesFollowTheAllowedInteractions)
{
    Table t;
    Control* list = t.control(kList);
    int32_t mode = -1;
    ASSERT_TRUE(defaultInteractionMode(*list, 0, AccessorButton, mode));
    EXPECT_EQ(mode, InteractionInc);
    ASSERT_TRUE(defaultInteractionMode(*list, 0, AccessorLED, mode));
    EXPECT_EQ(mode, InteractionDirect);
    ASSERT_TRUE(defaultInteractionMode(*list, 0, AccessorEncoder, mode));
    EXPECT_EQ(mode, InteractionRelative);
    // Three refusals with different causes: this control has no default for a speed element, 2 is
    // not a direction, and an output entry can't be a button.
    EXPECT_FALSE(defaultInteractionMode(*list, 0, AccessorSpeed, mode));
    EXPECT_FALSE(defaultInteractionMode(*list, 2, AccessorLED, mode));
    EXPECT_FALSE(defaultInteractionMode(*list, 1, AccessorButton, mode));
    // With Inc gone the button falls back to Direct, then to Hold and at last to Reset as further
    // flags are cleared below.
    list->setFlag(InteractionInc, false);
    defaultInteractionMode(*list, 0, AccessorButton, mode);
    EXPECT_EQ(mode, InteractionDirect);
    list->setFlag(InteractionDirect, false);
    defaultInteractionMode(*list, 0, AccessorButton, mode);
    EXPECT_EQ(mode, InteractionHold);
    // Direct is already off at this point, so a fader moves on to Relative, a choice that the
    // button did not get.
    defaultInteractionMode(*list, 0, AccessorFader, mode);
    EXPECT_EQ(mode, InteractionRelative);
    list->setFlag(InteractionHold, false);
    defaultInteractionMode(*list, 0, AccessorButton, mode);
    EXPECT_EQ(mode, InteractionReset);

    // A two-state control prefers Hold for a button, so Toggle only shows once Hold is cleared.
    // For a fader it has no default at all and the call returns false.
    Control* toggle = t.control(kSwitch);
    toggle->setFlag(InteractionHold, false);
    defaultInteractionMode(*toggle, 0, AccessorButton, mode);
    EXPECT_EQ(mode, InteractionToggle);
    EXPECT_FALSE(defaultInteractionMode(*toggle, 0, AccessorFader, mode));

    int32_t type = 0;
    // This control is built by hand, outside the table's manager. No default type or mode exists
    // for it, and both functions must report that through their result.
    Control odd(nullptr, u"Odd", 1, 1, 9, I(0), I(1), I(0));
    EXPECT_FALSE(defaultAccessorType(odd, 0, type));
    EXPECT_FALSE(defaultInteractionMode(odd, 0, AccessorButton, mode));
}

// Which modes each type keeps, and what setType and trySetInteractionMode do.
TEST(ControlAccessorSettings, ModesValidForEachType)
{
    Table t;
    // In a row with valid false, setType itself refuses and after is not looked at. Otherwise
    // after is the mode the entry ends up with: Relative on a button is answered with true but
    // stored as Direct, the default. Mode 12 is kept on a fader as it is.
    const struct {
        int32_t type, mode;
        bool valid;
        int32_t after;
    } cases[] = {
        {AccessorButton, InteractionTrigger, true, InteractionTrigger},
        {AccessorButton, InteractionReset, true, InteractionReset},
        {AccessorButton, InteractionRelative, true, InteractionDirect}, // replaced by the default
        {AccessorButton, InteractionOutput, true, InteractionDirect},
        {AccessorFader, InteractionDirect, true, InteractionDirect},
        {AccessorFader, InteractionRelative, true, InteractionRelative},
        {AccessorFader, 12, true, 12},
        {AccessorFader, InteractionToggle, true, InteractionDirect},
        {AccessorEncoder, InteractionInc, true, InteractionRelative},
        {AccessorSpeed, InteractionInc, true, InteractionDirect},
        {AccessorLED, InteractionOutput, true, InteractionOutput},
        {AccessorLED, InteractionToggle, true, InteractionDirect},
        {7, InteractionToggle, true, InteractionToggle}, // a widget type
        {3, InteractionDirect, false, InteractionDirect},
        {17, InteractionDirect, false, InteractionDirect},
    };
    for (const auto& c : cases) {
        ControlAccessor a(0, t.control(kFader), 1);
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        // False keeps the current mode instead of choosing the default. The entry starts in
        // Direct, which the types in the valid rows all accept, so a refusal here is due to the
        // type number.
        const bool typed = a.setType(c.type, false);
        if (!c.valid) {
            EXPECT_FALSE(typed);
            EXPECT_EQ(a.type(), AccessorFader);
            continue;
        }
        EXPECT_TRUE(typed);
        // True even for the rows where the mode is replaced, so only the next check tells the two
        // outcomes apart.
        EXPECT_TRUE(a.trySetInteractionMode(c.mode));
        EXPECT_EQ(a.mode(), c.after);
    }

    // A mode the type cannot have and no default to replace it: refused.
    ControlAccessor led(0, t.control(kMeter), 1);
    ASSERT_EQ(led.type(), AccessorLED);
    // The meter offers no default mode for a button. The type changes all the same and the entry
    // stays in Output, a pairing that trySetInteractionMode then can't replace by a default and so
    // refuses.
    EXPECT_TRUE(led.setType(AccessorButton, true)); // no default mode: mode kept
    EXPECT_EQ(led.mode(), InteractionOutput);
    EXPECT_FALSE(led.trySetInteractionMode(InteractionRelative));
    EXPECT_EQ(led.mode(), InteractionOutput);
    // Without choosing a default, a type the mode does not suit is refused.
    EXPECT_FALSE(led.setType(AccessorEncoder, false));
    // A refused setType changes nothing: the entry is still the button from above, not half
    // switched to an encoder.
    EXPECT_EQ(led.type(), AccessorButton);

    ControlAccessor fader(0, t.control(kFader), 1);
    EXPECT_TRUE(fader.setType(AccessorEncoder, true));
    EXPECT_EQ(fader.mode(), InteractionRelative);
    EXPECT_TRUE(fader.setType(AccessorButton, true));
    EXPECT_EQ(fader.mode(), InteractionDirect);
    // Inc suits a button and is kept, which gives applyDefaultMode something to undo: it returns
    // to Direct, the button default for this control.
    fader.trySetInteractionMode(InteractionInc);
    fader.applyDefaultMode();
    EXPECT_EQ(fader.mode(), InteractionDirect);
}

// A preset is passed as an integer with a negative id and is turned into a step that fits the
// control; resolutionPreset then names the preset for the step in use.
TEST(ControlAccessorSettings, StepSizePresetsResolveAndAreRecognised)
{
    Table t;
    // The control can carry its own step for a preset. Set here for Fine, it must show up both
    // when the preset is applied and when it is recognised again; the other presets keep their
    // general steps.
    t.control(kFader)->setResolutionStep(ResolutionFine, F(0.01f));
    ControlAccessor a(0, t.control(kFader), 1);
    EXPECT_EQ(a.resolutionPreset(), ResolutionDefault);
    // Preset ids run from -1 to -5, so the positive I(2) is no preset: it is stored unchanged and
    // reported as Custom, as is 0.3, which equals none of the control's preset steps.
    const struct {
        ControlValue set;
        ControlValue stored;
        int32_t preset;
        const char* label;
    } cases[] = {
        {I(ResolutionMin), F(1.0f / 256.0f), ResolutionMin, "Min"},
        {I(ResolutionFine), F(0.01f), ResolutionFine, "Fine"},
        {I(ResolutionCoarse), F(0.125f), ResolutionCoarse, "Coarse"},
        {I(ResolutionSwitch), F(0.5f), ResolutionSwitch, "Switch"},
        {F(0.3f), F(0.3f), ResolutionCustom, "Custom"},
        {I(2), I(2), ResolutionCustom, "Custom"},
    };
    for (const auto& c : cases) {
        a.setStepSize(c.set);
        EXPECT_EQ(a.stepSize(), c.stored) << c.label;
        EXPECT_EQ(a.resolutionPreset(), c.preset) << c.label;
        // The old text must disappear: resolutionText replaces the string, while the free function
        // resolutionLabel appends to it.
        String text = u"old";
        a.resolutionText(text);
        EXPECT_EQ(toUtf8(text), c.label);
    }
}

// The free label functions append to the string they are given, and the member functions at the
// end replace it. Callers that build up a line of text rely on the first, those that reuse a
// string on the second.
TEST(ControlAccessorSettings, LabelTables)
{
    auto label = [](void (*f)(int32_t, String&), int32_t key) {
        // The leading ">" shows that the label is added behind existing text; it would be lost if
        // the function assigned instead.
        String text = u">";
        f(key, text);
        return toUtf8(text);
    };
    const std::pair<int32_t, const char*> types[] = {{0, ">Button"}, {1, ">Fader / Knob"}, {2, ">Encoder"},
                                                     {4, ">Speed"},  {65535, ">LED"},      {3, ">???"},
                                                     {5, ">???"},    {16, ">???"},         {-1, ">???"}};
    for (const auto& [key, text] : types) EXPECT_EQ(label(typeLabel, key), text);
    const char* modes[] = {">Trigger", ">Toggle", ">Hold", ">Direct", ">Relative", ">Inc", ">Dec", ">Reset", ">Output"};
    for (int32_t m = 0; m <= 8; ++m) EXPECT_EQ(label(interactionModeLabel, m), modes[m]);
    EXPECT_EQ(label(interactionModeLabel, 9), ">???");
    EXPECT_EQ(label(interactionModeLabel, -1), ">???");
    // The keys are deck settings, not assignments: 0 is the focus and deck A is 1. Assignment 1 is
    // shown as "Deck B", which has key 2 here.
    const char* decks[] = {">Focus", ">Deck A", ">Deck B", ">Deck C", ">Deck D"};
    for (int32_t d = 0; d <= 4; ++d) EXPECT_EQ(label(assignmentLabel, d), decks[d]);
    EXPECT_EQ(label(assignmentLabel, 5), ">???");
    const char* resolutions[] = {">Custom", ">Min", ">Fine", ">Default", ">Coarse", ">Switch"};
    // The keys are negated because the presets count downwards: Min is -1 and Switch is -5. A
    // positive key is unknown.
    for (int32_t r = 0; r <= 5; ++r) EXPECT_EQ(label(resolutionLabel, -r), resolutions[r]);
    EXPECT_EQ(label(resolutionLabel, 1), ">???");
    String target = u">";
    deviceTargetLabel(target);
    EXPECT_EQ(toUtf8(target), ">Device Target");

    Table t;
    ControlAccessor a(0, t.control(kLevel), 1);
    String text = u"old";
    a.typeText(text);
    EXPECT_EQ(toUtf8(text), "Fader / Knob");
    a.interactionModeText(text);
    EXPECT_EQ(toUtf8(text), "Direct");
}

// A copy is a new entry with the same settings. Serial, active state and auto-repeat belong to the
// single entry: the copy takes the serial it is given, starts active although its source is not,
// and is not registered for repeating.
TEST(ControlAccessorSettings, CopiesTakeTheSettingsButNotTheRegistration)
{
    Table t;
    // The repeat list has to be open before setAutoRepeat, which registers nothing otherwise; the
    // source would then not be a repeating entry and the check on the copy would prove nothing.
    initAutoRepeat();
    ControlAccessor a(0, t.control(kFader), 3);
    // The type comes first because choosing it also resets the mode to the default, which would
    // wipe out the Inc set next.
    a.setType(AccessorButton, true);
    a.trySetInteractionMode(InteractionInc);
    a.setAutoRepeat(true);
    a.setActive(false);
    a.setInvert(true);
    a.setTakeover(true);
    a.setSensitivity(2.0f);
    a.setAcceleration(0.5f);
    a.setStepSize(I(ResolutionCoarse));
    a.setTargetValue(F(0.75f));
    a.setComment(u"shift + play");
    a.setSourceRangeLow(F(0.1f));
    a.setSourceRangeHigh(F(0.9f));
    a.setOutputLow(5);
    a.setOutputHigh(100);
    a.setOutputInvert(true);
    a.setOutputBlend(false);
    a.setAssignment(2);
    a.setCondition(0, {ControlAccessorBase::kFirstModifierId + 1, 0, 3, 0, 0});

    ControlAccessor copy(a, 9);
    EXPECT_EQ(copy.serial(), 9);
    EXPECT_TRUE(copy.active());
    EXPECT_FALSE(copy.autoRepeat());
    EXPECT_EQ(copy.type(), AccessorButton);
    EXPECT_EQ(copy.mode(), InteractionInc);
    EXPECT_TRUE(copy.invert());
    EXPECT_TRUE(copy.takeover());
    EXPECT_EQ(copy.sensitivity(), 2.0f);
    EXPECT_EQ(copy.acceleration(), 0.5f);
    // The coarse preset was already resolved on the source, so the copy holds the step 0.125 and
    // not the preset's id.
    EXPECT_EQ(copy.stepSize(), F(0.125f));
    EXPECT_TRUE(copy.hasTargetValue());
    EXPECT_EQ(copy.targetValue(), F(0.75f));
    EXPECT_EQ(toUtf8(copy.comment()), "shift + play");
    EXPECT_EQ(copy.sourceRangeLow(), F(0.1f));
    EXPECT_EQ(copy.sourceRangeHigh(), F(0.9f));
    EXPECT_EQ(copy.outputLow(), 5);
    EXPECT_EQ(copy.outputHigh(), 100);
    EXPECT_TRUE(copy.outputInvert());
    EXPECT_FALSE(copy.outputBlend());
    EXPECT_EQ(copy.assignment(), 2);
    EXPECT_EQ(copy.conditionControl(0), ControlAccessorBase::kFirstModifierId + 1);
    EXPECT_EQ(copy.conditionValue(0), 3);
    // Closes the list opened above, which would otherwise stay open for the tests that follow.
    exitAutoRepeat();
}

// ---- conditions ---------------------------------------------------------------------------

TEST(ControlAccessorConditions, ValidationKeepsConditionsInsideTheirControl)
{
    Table t;
    const int32_t m1 = ControlAccessorBase::kFirstModifierId;
    // The fields are control, channel, value, suspended and keepSuspended. Values outside the
    // control fall back to 0 instead of the nearest end: 9 on a modifier with range 0 to 7 becomes
    // 0, not 7. Channels do likewise, except that a control with several channels turns -3 into
    // -1, the device target.
    const struct {
        AccessorCondition set;
        AccessorCondition expected;
    } cases[] = {
        {{m1, 0, 2, 0, 0}, {m1, 0, 2, 0, 0}},
        {{m1, 5, 2, 0, 0}, {m1, 0, 2, 0, 0}},       // channel beyond the control
        {{m1, -1, 9, 0, 0}, {m1, 0, 0, 0, 0}},      // one channel: no device target; value beyond 7
        {{kFader, -1, 1, 0, 0}, {kFader, -1, 1, 0, 0}},
        {{kFader, -3, 0, 0, 0}, {kFader, -1, 0, 0, 0}},
        {{kLevel, 0, -1, 0, 0}, {kLevel, 0, 0, 0, 0}},
        {{4242, 1, 1, 0, 0}, {0, 0, 0, 0, 0}},      // no such control
        {{0, 3, 3, 0, 0}, {0, 0, 0, 0, 0}},
        // A suspended condition is kept as it is...
        {{4242, 1, 1, 1, 1}, {4242, 1, 1, 1, 1}},
        // ... unless it is not kept suspended: then only its flags clear.
        {{4242, 1, 1, 1, 0}, {4242, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        ControlAccessor a(0, t.control(kFader), 1);
        // Slot 1 is used so that the second condition is covered too; the single setters below
        // work on slot 0.
        a.setCondition(1, c.set);
        const AccessorCondition& got = a.condition(1);
        SCOPED_TRACE(std::to_string(c.set.controlId) + "/" + std::to_string(c.set.channel));
        EXPECT_EQ(got.controlId, c.expected.controlId);
        EXPECT_EQ(got.channel, c.expected.channel);
        EXPECT_EQ(got.value, c.expected.value);
        EXPECT_EQ(got.suspended, c.expected.suspended);
        EXPECT_EQ(got.keepSuspended, c.expected.keepSuspended);
    }
    ControlAccessor a(0, t.control(kFader), 1);
    // The control is set first because channel and value are checked against it. This one has a
    // single channel and ends at 10, so channel 7 and value 11 both become 0.
    a.setConditionControl(0, kLevel);
    a.setConditionChannel(0, 7);
    a.setConditionValue(0, 11);
    EXPECT_EQ(a.conditionControl(0), kLevel);
    EXPECT_EQ(a.conditionChannel(0), 0);
    EXPECT_EQ(a.conditionValue(0), 0);
}

// A shift button: the entry reacts only while modifier 1 holds 2.
TEST(ControlAccessorConditions, ModifierConditionsGateInput)
{
    Table t;
    auto a = inputAccessor(t, kFader, AccessorFader, InteractionDirect);
    a->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 2, 0, 0});
    Element element;
    // The modifier does not hold 2 yet, so the entry is not armed and the full-scale value leaves
    // the control at 0.
    element.send(*a, 127, t.modifiers.data());
    EXPECT_EQ(t.value(kFader).payload.f, 0.0f);
    t.modifiers[0].store(I(2));
    element.send(*a, 127, t.modifiers.data());
    EXPECT_EQ(t.value(kFader).payload.f, 1.0f);
    // Without modifiers from the device there is nothing to test.
    t.modifiers[0].store(I(0));
    // The cell was just set back to 0, so the condition would fail if it were tested. The write
    // goes through because no modifier cells were passed in.
    element.send(*a, 0, nullptr);
    EXPECT_EQ(t.value(kFader).payload.f, 0.0f);
    // A suspended condition counts as met.
    a->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 2, 1, 1});
    element.send(*a, 127, t.modifiers.data());
    EXPECT_EQ(t.value(kFader).payload.f, 1.0f);
    // Without arming (conditions not met now) an input is only recorded.
    a->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 2, 0, 0});
    // Called directly instead of through Element, so nothing arms the entry for this input. The
    // control keeps 1.0 while the last value moves to 0, which keeps the recorded position in line
    // with the element.
    a->processInput(t.modifiers.data(), 0.0f, 0, 127, 1, 3, true, true);
    EXPECT_EQ(t.value(kFader).payload.f, 1.0f);
    EXPECT_EQ(a->lastValue(), 0.0f);
}

// The shift button itself writes the device's modifier cell.
TEST(ControlAccessorConditions, AnEntryOnAModifierWritesTheDevicesCell)
{
    Table t;
    // Modifier ids are consecutive, so the first id plus 2 belongs to cell 2 of the array passed
    // with the input. The entry writes there, which lets two devices hold different shift states.
    auto shift = inputAccessor(t, ControlAccessorBase::kFirstModifierId + 2, AccessorButton, InteractionHold);
    // In Hold mode the press writes this target and the release brings back what the cell held
    // before, here 0.
    shift->setTargetValue(I(5));
    Element element;
    element.send(*shift, 127, t.modifiers.data());
    EXPECT_EQ(t.modifiers[2].load(), I(5));
    element.send(*shift, 0, t.modifiers.data());
    EXPECT_EQ(t.modifiers[2].load(), I(0));
    // Clamped writes keep the cell an int 0..7.
    auto knob = inputAccessor(t, ControlAccessorBase::kFirstModifierId + 3, AccessorEncoder, InteractionRelative);
    // Ten times the default sensitivity makes a single encoder step large enough to carry the cell
    // from the bottom to 7, its highest value.
    knob->setSensitivity(50.0f);
    Element encoder{0, 127, 1, 1};
    encoder.send(*knob, 1, t.modifiers.data());
    EXPECT_EQ(t.modifiers[3].load(), I(7));
}

// A condition may follow the device target, but conditionMatches takes no deck setting. It uses
// the one saved by the last processInput, so each change of deck needs an input before the
// condition is asked again.
TEST(ControlAccessorConditions, ControlConditionsUseTheSavedDeckSetting)
{
    Table t;
    ControlAccessor a(0, t.control(kLevel), 1);
    // Channel -1 makes the condition follow the deck setting. The entry's own control plays no
    // part in it.
    a.setCondition(0, {kSwitch, -1, 1, 0, 0});
    t.set(kSwitch, I(1), 1); // deck B on
    a.processInput(t.modifiers.data(), 0, 0, 127, 2, 3, true, false);
    EXPECT_TRUE(a.conditionMatches(0, t.modifiers.data()));
    // Same condition, other deck: the switch is on for deck B only, so deck setting 1 leads to
    // channel 0, where it is off.
    a.processInput(t.modifiers.data(), 0, 0, 127, 1, 3, true, false);
    EXPECT_FALSE(a.conditionMatches(0, t.modifiers.data()));
    // A deck setting that resolves to no channel fails the condition,
    // even when the value asked for is what an empty value reads as.
    a.setConditionValue(0, 0);
    a.processInput(t.modifiers.data(), 0, 0, 127, 9, 3, true, false);
    // All three questions must agree: the single condition, the test of the conditions together
    // and the arming of an input. If one still said yes, input could pass for a deck that does not
    // exist.
    EXPECT_FALSE(a.conditionMatches(0, t.modifiers.data()));
    EXPECT_FALSE(a.modifierConditionsMatch(t.modifiers.data()));
    EXPECT_FALSE(a.prepareInput(t.modifiers.data()));
    // No condition matches anything.
    EXPECT_TRUE(a.conditionMatches(1, t.modifiers.data()));
}

// Modifiers get a short form numbered from 1, so the first id plus 2 reads M3. Other controls show
// name, channel and value; a value with a label shows the label, as "on" for 1, and a control with
// one channel shows "Global" instead of a deck.
TEST(ControlAccessorConditions, DescribeCondition)
{
    Table t;
    t.control(kSwitch)->setLabel(1, u"on");
    // The conditions are marked suspended and kept so because validation would otherwise clear the
    // unknown control 4242 before its description could be asked for.
    const struct {
        AccessorCondition condition;
        const char* text;
    } cases[] = {
        {{ControlAccessorBase::kFirstModifierId + 2, 0, 1, 1, 1}, "M3=1"},
        {{ControlAccessorBase::kLastModifierId, 0, 7, 1, 1}, "M8=7"},
        {{kSwitch, -1, 1, 1, 1}, "Switch.Device Target=on"},
        {{kSwitch, 1, 1, 1, 1}, "Switch.Deck B=on"},
        {{kLevel, 0, 4, 1, 1}, "Level.Global=4"},
        {{4242, 0, 4, 1, 1}, ""},
        {{0, 0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        ControlAccessor a(0, t.control(kFader), 1);
        a.setCondition(0, c.condition);
        // An empty result has to overwrite the old text too, or a removed condition would go on
        // showing its last description.
        String text = u"stale";
        a.describeCondition(0, text);
        EXPECT_EQ(toUtf8(text), c.text);
    }
}

// ---- output -------------------------------------------------------------------------------

TEST(ControlAccessorOutput, OutputValuesByKind)
{
    // The output runs over the default range 0 to 127. With blend the value's place in the source
    // range is scaled: 0.25 inverted gives 127 * (1 - 0.25) = 95.25, and 2 on the list of 0 to 3
    // gives 127 * 2 / 3 = 84.67. Without blend the output is either end, depending on whether the
    // value lies in the source range.
    struct Case {
        const char* name;
        int32_t id;
        ControlValue value;
        float expected;
        bool blend = true;
        bool invert = false;
        ControlValue sourceLow{}, sourceHigh{};
    } cases[] = {
        {"blend", kFader, F(0.5f), 63.5f},
        {"blend inverted", kFader, F(0.25f), 95.25f, true, true},
        {"in range without blend", kFader, F(0.25f), 127.0f, false},
        {"out of range without blend", kFader, F(0.75f), 0.0f, false, false, F(0.0f), F(0.5f)},
        {"below the source range", kFader, F(0.1f), 0.0f, true, false, F(0.2f), F(0.8f)},
        {"above the source range", kFader, F(0.9f), 127.0f, true, false, F(0.2f), F(0.8f)},
        // A one-value source range (from a mapping file) shows on or off.
        {"one-value source range on", kFader, F(0.5f), 127.0f, true, false, F(0.5f), F(0.5f)},
        {"one-value source range off", kFader, F(0.7f), 0.0f, true, false, F(0.5f), F(0.5f)},
        {"int list", kList, I(2), 84.666664f},
        {"switch on", kSwitch, I(1), 127.0f},
        {"switch off", kSwitch, I(0), 0.0f},
        {"switch inverted", kSwitch, I(1), 0.0f, true, true},
        {"lamp", kLamp, I(1), 127.0f},
        {"meter", kMeter, F(1.0f), 127.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        t.set(c.id, c.value);
        ControlAccessor a(1, t.control(c.id), 1);
        EXPECT_EQ(a.type(), AccessorLED);
        a.setOutputBlend(c.blend);
        a.setOutputInvert(c.invert);
        // A value of type None means that the row does not name a limit, so the entry keeps the
        // one it took from its control.
        if (c.sourceLow.type != ControlValue::None) a.setSourceRangeLow(c.sourceLow);
        if (c.sourceHigh.type != ControlValue::None) a.setSourceRangeHigh(c.sourceHigh);
        ControlValue out;
        ASSERT_TRUE(a.computeOutput(t.modifiers.data(), 1, false, out));
        ASSERT_EQ(out.type, ControlValue::Float);
        // A source range with one value has zero width, and scaling by it would divide zero by
        // zero. NaN is checked on its own so that such a failure is reported plainly.
        EXPECT_FALSE(std::isnan(out.payload.f));
        EXPECT_NEAR(out.payload.f, c.expected, 1e-4);
    }
}

// A value goes out when the control's output bit is set or the caller forces it, but force does
// not override an inactive entry or an unmet condition.
TEST(ControlAccessorOutput, OnlyChangedValuesAreSentUnlessForced)
{
    Table t;
    ControlAccessor a(1, t.control(kFader), 1);
    Control* fader = t.control(kFader);
    // Clears the bit first so that the next call meets an unchanged control, whatever state a new
    // one starts in.
    fader->clearChangedBits(0, ControlChange::Output);
    ControlValue out;
    EXPECT_FALSE(a.computeOutput(t.modifiers.data(), 1, false, out));
    EXPECT_TRUE(a.computeOutput(t.modifiers.data(), 1, true, out));
    fader->setValue(0, F(1.0f), true);
    EXPECT_TRUE(a.computeOutput(t.modifiers.data(), 1, false, out));
    EXPECT_EQ(out, F(127.0f));
    // The output bit is left for the caller to clear.
    EXPECT_TRUE(fader->testChanged(0, ControlChange::Output));
    a.setActive(false);
    EXPECT_FALSE(a.computeOutput(t.modifiers.data(), 1, true, out));
    a.setActive(true);
    a.setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 1, 0, 0});
    EXPECT_FALSE(a.computeOutput(t.modifiers.data(), 1, true, out));
    t.modifiers[0].store(I(1));
    EXPECT_TRUE(a.computeOutput(t.modifiers.data(), 1, true, out));
}

// An entry on the device target whose deck setting resolves to no channel
// shows nothing, even when forced.
TEST(ControlAccessorOutput, UnresolvedChannelProducesNoOutput)
{
    Table t;
    ControlAccessor a(1, t.control(kFader), 1);
    ASSERT_TRUE(a.setAssignment(-1));
    ControlValue out;
    EXPECT_FALSE(a.computeOutput(t.modifiers.data(), 7, true, out));
    EXPECT_FALSE(a.computeOutput(t.modifiers.data(), -3, true, out));
    // The caller's value must be left untouched on failure; it still has the type it was created
    // with.
    EXPECT_EQ(out.type, ControlValue::None);
    // Channel 3 belongs to deck setting 4. The same entry produces output again as soon as its
    // setting resolves, without being set up anew.
    t.set(kFader, F(1.0f), 3);
    EXPECT_TRUE(a.computeOutput(t.modifiers.data(), 4, false, out));
    EXPECT_EQ(out, F(127.0f));
}

// A trigger's LED flashes: high from the trigger until the device's timer
// has counted five GUI ticks down.
TEST(ControlAccessorOutput, TriggerOutputFlashesForFiveTicks)
{
    Table t;
    Control* trigger = t.control(kTrigger);
    ControlAccessor led(1, trigger, 1);
    ControlValue out;
    EXPECT_FALSE(led.computeOutput(nullptr, 1, false, out)); // triggers start quiet
    trigger->setValue(0, I(1), true);
    std::vector<float> shown;
    // The trigger's change sets the countdown to 5 in the first pass, which already shows 127. The
    // next four passes lower it to 4, 3, 2 and 1 and stay high; the sixth reaches 0 and shows 0.
    // That makes five high values out of eight.
    for (int tick = 0; tick < 8; ++tick) {
        // The device's timer runs before the output step.
        if (led.countdown() > 0) led.setCountdown(led.countdown() - 1);
        // Forced, because the change bit is cleared after each pass and the return to 0 would
        // otherwise not be produced.
        ASSERT_TRUE(led.computeOutput(nullptr, 1, true, out));
        shown.push_back(out.payload.f);
        // Clearing the bit is the caller's task. If it stayed set, the next pass would take it for
        // a new trigger and start the flash again.
        trigger->clearChangedBits(0, ControlChange::Output);
    }
    EXPECT_EQ(shown, (std::vector<float>{127, 127, 127, 127, 127, 0, 0, 0}));
}

// ---- auto-repeat and release ----------------------------------------------------------------

TEST(ControlAccessorAutoRepeat, HeldIncStepsAfterTheDelayUntilReleased)
{
    initAutoRepeat();
    Table t;
    auto a = inputAccessor(t, kWide, AccessorButton, InteractionInc);
    a->setAutoRepeat(true);
    // A key with range 0 to 1, so 1 is the press and 0 the release; the deck setting is deck A.
    Element key{0, 1, 3, 1};
    key.send(*a, 1, t.modifiers.data());
    std::vector<int32_t> seen{t.value(kWide).toInt()};
    // Each call carries a little over 100 units: one repeat step each. The
    // tick only tries the list's lock: it never waits.
    for (int step = 0; step < 6; ++step) {
        // The counter is made anew for each tick and read before push_back, which may allocate and
        // would spoil the result.
        TestSupport::AllocationCounter tick;
        tickAutoRepeat(101.0f);
        EXPECT_TRUE(tick.realTimeSafe());
        seen.push_back(t.value(kWide).toInt());
    }
    key.send(*a, 0, t.modifiers.data());
    // Three more steps after the release would have moved a key that is still held; the value has
    // to stay at 54.
    for (int step = 0; step < 3; ++step) tickAutoRepeat(101.0f);
    seen.push_back(t.value(kWide).toInt());
    // The press itself steps from 50 to 51. The default delay of 3 lets three ticks pass without
    // effect, then the interval of 1 gives one step per tick: 52, 53, 54. The last entry is the
    // value after the release.
    EXPECT_EQ(seen, (std::vector<int32_t>{51, 51, 51, 51, 52, 53, 54, 54}));

    // Time below the threshold accumulates: 20 ticks of 20 units (and the
    // 9 left over from above) are four repeat steps, the fourth repeats.
    key.send(*a, 1, t.modifiers.data());
    EXPECT_EQ(t.value(kWide).toInt(), 55);
    // 19 ticks bring 380 units and with the 9 left over 389, which is three full repeat steps and
    // so still within the delay. The next tick makes it 409, the fourth step, and the control
    // moves.
    for (int tick = 0; tick < 19; ++tick) tickAutoRepeat(20.0f);
    EXPECT_EQ(t.value(kWide).toInt(), 55);
    tickAutoRepeat(20.0f);
    EXPECT_EQ(t.value(kWide).toInt(), 56);

    // Unregistered accessors and a closed list do nothing.
    a->setAutoRepeat(false);
    tickAutoRepeat(101.0f);
    EXPECT_EQ(t.value(kWide).toInt(), 56);
    exitAutoRepeat();
    a->setAutoRepeat(true); // before init: nothing is registered
    // Enough time for ten repeat steps, so an entry that had been registered after the list was
    // closed would show clearly.
    tickAutoRepeat(1000.0f);
    EXPECT_EQ(t.value(kWide).toInt(), 56);
}

// The release flag belongs to the control, but only relative input starts the countdown: the
// encoder and the fader in Relative mode get 2, the same fader in Direct mode stays at 0.
TEST(ControlAccessorAutoRepeat, ReleaseFlagArmsTheCountdown)
{
    Table t;
    t.control(kFader)->setReleaseFlag(true);
    auto encoder = inputAccessor(t, kFader, AccessorEncoder, InteractionRelative);
    Element{0, 127, 1, 1}.send(*encoder, 1, t.modifiers.data());
    EXPECT_EQ(encoder->countdown(), 2);
    auto fader = inputAccessor(t, kFader, AccessorFader, InteractionDirect);
    Element{}.send(*fader, 64, t.modifiers.data());
    EXPECT_EQ(fader->countdown(), 0);
    // The same entry changes its mode, with the position 64 still on record, so that the following
    // 70 is a real move.
    fader->trySetInteractionMode(InteractionRelative);
    Element{}.send(*fader, 70, t.modifiers.data());
    EXPECT_EQ(fader->countdown(), 2);
    // When the device's timer ends the countdown it releases the value.
    fader->setAssignment(-1);
    t.set(kFader, F(0.7f), 2);
    // The argument is a deck setting, not a channel: 3 is deck C, and with the entry on the device
    // target it releases channel 2, where 0.7 was just stored.
    fader->releaseValue(3);
    EXPECT_EQ(t.value(kFader, 2), F(0.0f));
}

// The input path allocates nothing and takes no lock: every mode, through
// the device's arm-and-process path, under a counting allocator.
TEST(ControlAccessorAutoRepeat, InputPathAllocatesNothing)
{
    Table t;
    std::vector<std::unique_ptr<ControlAccessor>> accessors;
    accessors.push_back(inputAccessor(t, kFader, AccessorFader, InteractionDirect));
    accessors.back()->setTakeover(true);
    accessors.push_back(inputAccessor(t, kFader, AccessorEncoder, InteractionRelative));
    accessors.push_back(inputAccessor(t, kWide, AccessorEncoder, InteractionRelative));
    accessors.push_back(inputAccessor(t, kRing, AccessorButton, InteractionInc));
    accessors.push_back(inputAccessor(t, kSwitch, AccessorButton, InteractionToggle));
    accessors.push_back(inputAccessor(t, kHold, AccessorButton, InteractionHold));
    accessors.push_back(inputAccessor(t, kTrigger, AccessorButton, InteractionTrigger));
    accessors.push_back(inputAccessor(t, kFader, AccessorButton, InteractionInc));
    accessors.push_back(inputAccessor(t, kWide, AccessorButton, InteractionReset));
    // A condition on each entry makes the modifier test part of the measured path; without one it
    // would have nothing to compare.
    for (auto& a : accessors) a->setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 0, 0, 0});
    ControlAccessor led(1, t.control(kFader), 1);
    // Created after the entries and the vector, so that their allocations are not counted against
    // the input path.
    TestSupport::AllocationCounter counter;
    ControlValue out;
    for (int i = 0; i < 1000; ++i) {
        // The values run through 0 to 127 nearly eight times, so buttons see presses and releases
        // and encoders see steps both up and down.
        for (auto& a : accessors) Element{0, 127, 1, 1}.send(*a, float(i % 128), t.modifiers.data());
        // Output is measured along with input and forced, so that the value is computed on each
        // pass even when the control has not changed.
        led.computeOutput(t.modifiers.data(), 1, true, out);
    }
    EXPECT_TRUE(counter.realTimeSafe());
}
