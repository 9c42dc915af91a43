/*
 * Exercises how a control limits, stores, marks and reports its per-channel values. A set is
 * checked against the range and, for some kinds, excluded values; a real change keeps the old
 * value as previous and, if asked, sets change bits. Those bits drive two separate outlets:
 * dispatchChanges runs the control's callback, and notifySinks delivers to registered sinks.
 * Controls other than kind 1 start with their bits set, so many tests clear or flush them before
 * looking for new marks. The sink tests also share a global focused deck, which their fixture
 * resets.
 */
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/FocusedDeck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kind is fixed at 3 and there is no callback. Two channels by default let a test check that
// the neighbour of the channel it sets stays as it was.
std::unique_ptr<Control> makeControl(int32_t id, ControlValue min, ControlValue max, ControlValue def,
                                     uint32_t channels = 2)
{
    return std::make_unique<Control>(nullptr, u"Test", id, channels, 3, min, max, def);
}

} // namespace

TEST(ControlNormalised, IntegerRangeRoundsHalvesToEven)
{
    auto c = makeControl(1, ControlValue::fromInt(0), ControlValue::fromInt(127), ControlValue::fromInt(0));
    // The result is min + x * (max - min), rounded to the nearest integer with ties going to the
    // even one, then limited to the range.
    const struct { float x; int32_t expected; } cases[] = {
        {0.5f, 64},   // 63.5 -> even 64
        {0.25f, 32},  // 31.75
        {0.0f, 0}, {1.0f, 127},
        {2.0f, 127},  // outside 0..1: clamped by the control, not here
        {-1.0f, 0},
        {1e12f, 127}, // far outside: no overflow on the way to the control
        {-1e12f, 0},
        {INFINITY, 127},
    };
    for (const auto& cs : cases) {
        c->setValueNormalised(0, cs.x);
        EXPECT_TRUE(c->currentValue(0).equalsInt(cs.expected)) << cs.x << " gave " << c->currentValue(0).toInt();
    }
    // A value two units apart from an odd half: 0..1 at 0.5 is 0.5 -> even 0.
    auto small = makeControl(2, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(1));
    // The control starts at 1, so reading 0 proves that the call stored a value and that 0.5 was
    // not rounded up.
    small->setValueNormalised(0, 0.5f);
    EXPECT_TRUE(small->currentValue(0).equalsInt(0));

    // Not a number: the channel keeps its value.
    c->setValueNormalised(0, 0.5f);
    c->setValueNormalised(0, NAN);
    EXPECT_TRUE(c->currentValue(0).equalsInt(64));
}

TEST(ControlNormalised, FloatRangeAndBoolUntouched)
{
    auto f = makeControl(1, ControlValue::fromFloat(-1.0f), ControlValue::fromFloat(1.0f), ControlValue::fromFloat(0.0f));
    // -1 + 0.75 * 2 = 0.5.
    f->setValueNormalised(1, 0.75f);
    EXPECT_EQ(f->currentValue(1).type, ControlValue::Float);
    EXPECT_FLOAT_EQ(f->currentValue(1).payload.f, 0.5f);
    EXPECT_FLOAT_EQ(f->currentValue(0).payload.f, 0.0f); // other channel untouched

    auto b = makeControl(2, ControlValue::fromBool(false), ControlValue::fromBool(true), ControlValue::fromBool(true));
    // This both checks and clears the mark left by construction; otherwise the last check could
    // not tell whether the normalised set had marked the channel.
    ASSERT_TRUE(b->testAndClearChanged(0, Control::kAllChangeBits));
    b->setValueNormalised(0, 0.0f);
    EXPECT_TRUE(b->currentValue(0).toBool());
    EXPECT_FALSE(b->testChanged(0, Control::kAllChangeBits));
}

TEST(Control, SetValueClampsKeepsPreviousAndMarks)
{
    auto c = makeControl(7, ControlValue::fromInt(0), ControlValue::fromInt(10), ControlValue::fromInt(5));
    // Drops the mark from construction, so that the mark seen below comes from the set.
    c->testAndClearChanged(0, Control::kAllChangeBits);
    // Clamping 20 to 10 still counts as success: true means the request was accepted, not that the
    // value was stored unaltered.
    EXPECT_TRUE(c->setValue(0, ControlValue::fromInt(20), true));
    EXPECT_TRUE(c->currentValue(0).equalsInt(10));
    EXPECT_TRUE(c->previousValue(0).equalsInt(5));
    EXPECT_TRUE(c->testChanged(0, 0x7007));
    // Reading with clear leaves the channel quiet, which the equal-value check below depends on.
    EXPECT_TRUE(c->testAndClearChanged(0, 0x7007));

    // Equal value: no store, no mark.
    c->setValue(0, ControlValue::fromInt(10), true);
    EXPECT_FALSE(c->testChanged(0, 0x7007));
    // The previous value must remain 5. Had the equal set been stored, it would have become 10.
    EXPECT_TRUE(c->previousValue(0).equalsInt(5));

    c->setValueClamped(0, ControlValue::fromInt(-3));
    EXPECT_TRUE(c->currentValue(0).equalsInt(0));
    c->resetToDefault(0);
    EXPECT_TRUE(c->currentValue(0).equalsInt(5));
    EXPECT_FALSE(c->setValue(5, ControlValue::fromInt(1), true)); // no such channel
}

// The store count lets a reader on another thread skip a look at values
// that stood: it must move with every store that changes what a reader
// sees, marked or not, on any channel, and with the enabled state, and
// stand for stores that change nothing.
TEST(Control, TheStoreCountMovesWithEveryChangeOfAValueOrEnabledStateOnly)
{
    auto c = makeControl(7, ControlValue::fromInt(0), ControlValue::fromInt(10), ControlValue::fromInt(5));
    // The rows run in order on one control, and each expectation depends on the rows before it.
    // Channel 0 goes 5, 6, 6, then back to 5, and the forced store repeats 5. Channel 1 goes 5, 7,
    // 7, then 99 is clamped to 10 and 50 is clamped to the same 10, so that store changes nothing.
    // Moving or inserting a row can alter what the later ones should do.
    const struct {
        const char* store;
        std::function<void(Control&)> make;
        bool moves;
    } cases[] = {
        {"a new value, marked", [](Control& k) { k.setValue(0, ControlValue::fromInt(6), true); }, true},
        {"a new value, unmarked", [](Control& k) { k.setValue(1, ControlValue::fromInt(7), false); }, true},
        {"the same value", [](Control& k) { k.setValue(0, ControlValue::fromInt(6), true); }, false},
        {"a value clamped to the held one", [](Control& k) { k.setValue(1, ControlValue::fromInt(7), true); }, false},
        {"clamped to the maximum", [](Control& k) { k.setValue(1, ControlValue::fromInt(99), true); }, true},
        {"the maximum again, beyond it", [](Control& k) { k.setValue(1, ControlValue::fromInt(50), true); }, false},
        {"a reset to the default", [](Control& k) { k.resetToDefault(0); }, true},
        {"no such channel", [](Control& k) { k.setValue(5, ControlValue::fromInt(1), true); }, false},
        {"a channel disabled", [](Control& k) { k.setChannelEnabled(1, false); }, true},
        {"disabled again", [](Control& k) { k.setChannelEnabled(1, false); }, false},
        {"enabled", [](Control& k) { k.setChannelEnabled(1, true); }, true},
        {"an equal value forced", [](Control& k) {
             k.setForce(true);
             k.setValue(0, ControlValue::fromInt(5), true);
             k.setForce(false);
         }, true},
    };
    for (const auto& store : cases) {
        SCOPED_TRACE(store.store);
        const uint32_t before = c->storeCount();
        store.make(*c);
        // Only a difference is required, not a step of exactly one, so a single store may advance
        // the count by more.
        EXPECT_EQ(c->storeCount() != before, store.moves);
    }
    EXPECT_TRUE(c->channelEnabled(1));
    EXPECT_TRUE(c->currentValue(1).equalsInt(10));
}

TEST(ControlManager, FindsControlsById)
{
    ControlManager m;
    ASSERT_TRUE(m.add(makeControl(75, ControlValue::fromBool(false), ControlValue::fromBool(true), ControlValue::fromBool(true))));
    // A second control with a taken id is refused and the first stays in place; the true read back
    // from id 75 below could not come from this int control.
    EXPECT_FALSE(m.add(makeControl(75, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0))));
    EXPECT_FALSE(m.add(makeControl(0x3000, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0))));
    ASSERT_NE(m.control(75), nullptr);
    EXPECT_TRUE(m.control(75)->currentValue(0).toBool());
    // An unused id, a negative one and one too large to be added all give null, so callers must
    // check the result before using it.
    EXPECT_EQ(m.control(76), nullptr);
    EXPECT_EQ(m.control(-1), nullptr);
    EXPECT_EQ(m.control(0x3000), nullptr);
}

// ---- kinds, ranges and the update rules ---------------------------------------

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Holds its own copy of the value, so a test can still see what was delivered after the control
// has moved on, as when a trigger returns to its default.
struct Call {
    int32_t channel;
    ControlValue value;
};

// A control whose callback records every call.
struct Recorded {
    // Declared before the control, so it is destroyed after it and is still there for as long as
    // the callback can run.
    std::vector<Call> calls;
    std::unique_ptr<Control> control;
    Recorded(int32_t kind, ControlValue min, ControlValue max, ControlValue def, uint32_t channels = 4)
    {
        // The callback captures this, so a Recorded has to stay where it was built: after a move,
        // the callback would still write to the old object.
        control = std::make_unique<Control>(nullptr, u"Rec", 9, channels, kind, min, max, def,
                                            [this](int32_t ch, const ControlValue& v) { calls.push_back({ch, v}); });
    }
};

} // namespace

TEST(ControlKinds, ConstructionSetsInteractionsLabelsAndPendingBits)
{
    // Indexed by kind, 0 to 8; a new kind needs an entry here and a higher loop limit.
    const uint32_t expected[9] = {0x000, 0x001, 0x00E, 0x0FC, 0x0F8, 0x068, 0x0FC, 0x004, 0x0F8};
    for (int32_t kind = 0; kind <= 8; ++kind) {
        Control c(nullptr, u"K", 1, 2, kind, I(0), I(1), I(0));
        EXPECT_EQ(c.allowedInteractions(), expected[kind]) << kind;
        EXPECT_EQ(c.testChanged(1, 0x7007), kind != 1) << kind; // triggers start quiet
        // Kind 2 comes with a text for the value 1; the other kinds fall back to the number
        // itself.
        EXPECT_EQ(c.labelText(1), kind == 2 ? u"on" : u"1");
        EXPECT_TRUE(c.isMultiChannel());
    }
    Control c(nullptr, u"K", 1, 1, 0, I(0), I(1), I(0));
    EXPECT_FALSE(c.isMultiChannel());
    // The argument is a bit position, not a mask: bit 8 shows up as 0x100.
    c.setFlag(8, true);
    EXPECT_TRUE(c.testFlag(8));
    EXPECT_EQ(c.allowedInteractions(), 0x100u);
    c.setFlag(8, false);
    EXPECT_EQ(c.allowedInteractions(), 0u);
    EXPECT_EQ(c.labelFormat(), u"%5.1f");
    EXPECT_FLOAT_EQ(c.displayResolution(), 0.01f);
    EXPECT_TRUE(c.channelEnabled(0));
    // The control has one channel, so asking about channel 1 gives false instead of reading beyond
    // the end.
    EXPECT_FALSE(c.channelEnabled(1));
    c.setChannelEnabled(0, false);
    EXPECT_FALSE(c.channelEnabled(0));
    EXPECT_FALSE(c.releaseFlag());
    c.setReleaseFlag(true);
    EXPECT_TRUE(c.releaseFlag());

    // The dead-zone step only for symmetric kind-4 and kind-8 ranges.
    EXPECT_FLOAT_EQ(Control(nullptr, u"S", 1, 1, 4, F(-1), F(1), F(0)).displayStep(), 0.04f);
    EXPECT_FLOAT_EQ(Control(nullptr, u"S", 1, 1, 8, F(-2), F(2), F(0)).displayStep(), 0.04f);
    // The two zero cases each break one condition: here the kind fits but 0 to 1 is not symmetric
    // around zero, and in the next the range fits but the kind is 0.
    EXPECT_FLOAT_EQ(Control(nullptr, u"S", 1, 1, 4, F(0), F(1), F(0)).displayStep(), 0.0f);
    EXPECT_FLOAT_EQ(Control(nullptr, u"S", 1, 1, 0, F(-1), F(1), F(0)).displayStep(), 0.0f);
}

TEST(ControlKinds, ClampingWrongTypesAndEqualValues)
{
    Control c(nullptr, u"Toggle", 1, 1, 2, I(0), I(1), I(0));
    c.clearChangeBits(0x7007);
    EXPECT_TRUE(c.setValue(0, I(5), true));
    EXPECT_TRUE(c.currentValue(0).equalsInt(1));
    // Goes back to 0 first, so that the jump to the maximum caused by the wrong type is visible as
    // a change.
    c.setValue(0, I(0), true);
    EXPECT_TRUE(c.setValue(0, F(0.5f), true)); // wrong type: the maximum
    EXPECT_TRUE(c.currentValue(0).equalsInt(1));
    EXPECT_TRUE(c.previousValue(0).equalsInt(0));

    c.clearChangeBits(0x7007);
    // An equal value is accepted, so the result is true even though nothing is stored or marked.
    EXPECT_TRUE(c.setValue(0, I(1), true)); // equal: nothing
    EXPECT_FALSE(c.testChanged(0, 0x7007));
    EXPECT_TRUE(c.previousValue(0).equalsInt(0));
    // Force skips the equality check. The store then runs in full, so the previous value is
    // overwritten too and becomes 1, the same as the current one.
    c.setForce(true);
    EXPECT_TRUE(c.setValue(0, I(1), true)); // forced: stored and marked
    EXPECT_TRUE(c.testChanged(0, 0x7007));
    EXPECT_TRUE(c.previousValue(0).equalsInt(1));
    // The summary gathers the bits of all channels, so it shows that something changed without a
    // look at each one.
    EXPECT_EQ(c.summaryMask() & 0x7007u, 0x7007u);

    // Unmarked sets store without flagging.
    c.setForce(false);
    c.clearChangeBits(0x7007);
    c.setValue(0, I(0), false);
    EXPECT_TRUE(c.currentValue(0).equalsInt(0));
    EXPECT_FALSE(c.testChanged(0, 0x7007));
}

TEST(ControlKinds, TriggerCallsOnceAndReturnsToDefault)
{
    Recorded r(1, I(0), I(1), I(0));
    // The first dispatch calls back with 1, then puts channel 2 back to 0 and marks it. The second
    // finds that mark, sees the default and makes no call. No flush is needed beforehand, since
    // kind 1 starts without marks.
    r.control->setValue(2, I(1), true);
    r.control->dispatchChanges();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].channel, 2);
    EXPECT_TRUE(r.calls[0].value.equalsInt(1));
    EXPECT_TRUE(r.control->currentValue(2).equalsInt(0));
    EXPECT_TRUE(r.control->testChanged(2, 0x0001)); // the reset is marked
    r.control->dispatchChanges();
    EXPECT_EQ(r.calls.size(), 1u); // the default calls nothing
    r.control->dispatchChanges();
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(ControlKinds, OneShotCallsWithValueThenWithDefault)
{
    Recorded r(5, I(0), I(9), I(0));
    r.control->dispatchChanges(); // construction marked every channel
    // Four channels marked at construction give four calls, all removed here so that the counts
    // below concern channel 1 only.
    ASSERT_EQ(r.calls.size(), 4u);
    r.calls.clear();
    r.control->setValue(1, I(3), true);
    r.control->dispatchChanges();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].value.equalsInt(3));
    // The first dispatch reported 3 and returned the channel to its default. Unlike kind 1, kind 5
    // reports that return as well, so this dispatch calls with 0 and the next has nothing left.
    r.control->dispatchChanges();
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1].channel, 1);
    EXPECT_TRUE(r.calls[1].value.equalsInt(0));
    r.control->dispatchChanges();
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(ControlKinds, PlainKindsCallOnEveryChangeWithoutReset)
{
    Recorded r(2, I(0), I(1), I(0), 1);
    r.control->dispatchChanges();
    ASSERT_EQ(r.calls.size(), 1u); // the default, from construction
    // This set leaves the mark and the unmarked one after it replaces the value, so a single call
    // reports 0 and the 1 is never seen. A callback gets the latest state, not a history of the
    // changes.
    r.control->setValue(0, I(1), true);
    r.control->setValue(0, I(0), false); // unmarked: no call of its own
    r.control->dispatchChanges();
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_TRUE(r.calls[1].value.equalsInt(0)); // the current value at dispatch
    r.control->dispatchChanges();
    EXPECT_EQ(r.calls.size(), 2u);
    // Without a callback a kind-1 control keeps its value.
    Control plain(nullptr, u"T", 1, 1, 1, I(0), I(1), I(0));
    // The return to the default belongs to the callback run: with nobody to call, dispatching
    // leaves the 1 in place.
    plain.setValue(0, I(1), true);
    plain.dispatchChanges();
    EXPECT_TRUE(plain.currentValue(0).equalsInt(1));
}

TEST(ControlRanges, WrappingTable)
{
    // An integer range counts both ends, so 0 to 7 wraps by 8: 9 gives 1, -1 gives 7 and -9 needs
    // two turns to give 7. A range of -2 to 2 wraps by 5, taking 3 to -2. A float range wraps by
    // max - min: 1.5 in -1 to 1 drops by 2 to -0.5. The last row spans 2^32 values, a count that
    // does not fit in 32 bits, and 3 must still come out as 3.
    struct Case {
        ControlValue min, max, in, out;
    } cases[] = {
        {I(0), I(7), I(9), I(1)},       {I(0), I(7), I(-1), I(7)},     {I(0), I(7), I(16), I(0)},
        {I(0), I(7), I(5), I(5)},       {I(-2), I(2), I(3), I(-2)},    {I(0), I(7), I(-9), I(7)},
        {F(0), F(1), F(1.25f), F(0.25f)}, {F(0), F(1), F(-0.25f), F(0.75f)}, {F(-1), F(1), F(1.5f), F(-0.5f)},
        {I(INT32_MIN), I(INT32_MAX), I(3), I(3)},
    };
    for (const Case& c : cases) {
        Control control(nullptr, u"W", 1, 1, 3, c.min, c.max, c.min);
        control.setValueWrapped(0, c.in);
        const ControlValue got = control.currentValue(0);
        // Wrapped floats go through arithmetic that may round, so they are compared with a
        // tolerance; integers must match exactly.
        if (c.out.type == ControlValue::Float)
            EXPECT_NEAR(got.payload.f, c.out.payload.f, 1e-6) << c.in.payload.f;
        else
            EXPECT_TRUE(got == c.out) << c.in.payload.i << " -> " << got.payload.i;
        EXPECT_TRUE(control.testChanged(0, 0x0001));
    }
    // An empty span sets nothing.
    Control empty(nullptr, u"E", 1, 1, 0, F(0.5f), F(0.5f), F(0.5f));
    // Minimum and maximum are equal, so there is no distance to wrap by. The construction marks
    // are cleared first, otherwise they would look like a store.
    empty.clearChangeBits(0x7007);
    empty.setValueWrapped(0, F(2.0f));
    EXPECT_FALSE(empty.testChanged(0, 0x7007));
}

TEST(ControlRanges, ExcludedValuesAreRefused)
{
    Control c(nullptr, u"Hotcue", 1, 2, 3, I(-1), I(7), I(-1));
    // The value comes first and the channel second, the reverse of setValue.
    c.excludeValue(3, 1);
    c.clearChangeBits(0x7007);
    // An excluded value is turned down outright: the result is false, the old value stays and no
    // mark is set. A value outside the range, in contrast, is clamped and accepted.
    EXPECT_FALSE(c.setValue(1, I(3), true));
    EXPECT_TRUE(c.currentValue(1).equalsInt(-1));
    EXPECT_FALSE(c.testChanged(1, 0x7007));
    EXPECT_TRUE(c.setValue(0, I(3), true)); // only channel 1 excludes it
    EXPECT_FALSE(c.isValueAllowed(I(3), -1)); // -1: any channel excluding it refuses
    EXPECT_TRUE(c.isValueAllowed(I(4), -1));
    c.includeValue(3, 1);
    EXPECT_TRUE(c.setValue(1, I(3), true));
    // Afterwards both channels are checked, since an exclusion is held per channel.
    c.excludeValueAllChannels(5);
    EXPECT_FALSE(c.isValueAllowed(I(5), 0));
    EXPECT_FALSE(c.isValueAllowed(I(5), 1));

    // Kinds other than 3 and 6 do not consult excluded values.
    Control other(nullptr, u"O", 1, 1, 4, I(0), I(7), I(0));
    other.excludeValue(3, 0);
    // The exclusion has been recorded, but a kind 4 set does not look at it, so 3 is stored.
    EXPECT_TRUE(other.setValue(0, I(3), true));
    EXPECT_TRUE(other.currentValue(0).equalsInt(3));
    Control six(nullptr, u"S", 1, 1, 6, I(0), I(7), I(0));
    six.excludeValue(2, 0);
    EXPECT_FALSE(six.setValue(0, I(2), true));
}

TEST(ControlRanges, ClampedAndNormalised)
{
    Control c(nullptr, u"N", 1, 1, 4, F(-100.0f), F(100.0f), F(0.0f));
    c.setValueClamped(0, F(250.0f));
    EXPECT_FLOAT_EQ(c.currentValue(0).payload.f, 100.0f);
    EXPECT_FLOAT_EQ(c.normalizedValue(0), 1.0f);
    // The normalised value is (value - min) / (max - min): (-50 + 100) / 200 = 0.25. For the int
    // control below it is 1 / 4, so the division must not be done in integers.
    c.setValue(0, F(-50.0f), true);
    EXPECT_FLOAT_EQ(c.normalizedValue(0), 0.25f);
    Control i(nullptr, u"I", 1, 1, 3, I(0), I(4), I(1));
    EXPECT_FLOAT_EQ(i.normalizedValue(0), 0.25f);
    Control b(nullptr, u"B", 1, 1, 0, ControlValue::fromBool(false), ControlValue::fromBool(true),
              ControlValue::fromBool(true));
    // The control holds true, yet the result is 0: bool controls have no normalised position,
    // matching the set, which ignores them.
    EXPECT_FLOAT_EQ(b.normalizedValue(0), 0.0f);
    Control flat(nullptr, u"F", 1, 1, 3, I(2), I(2), I(2));
    EXPECT_FLOAT_EQ(flat.normalizedValue(0), 0.0f); // no division by an empty span

    // The new limit applies to the sets that follow, so 80 is stored as 50 where the old maximum
    // would have let it through.
    c.setMaxValue(F(50.0f));
    c.setValue(0, F(80.0f), true);
    EXPECT_FLOAT_EQ(c.currentValue(0).payload.f, 50.0f);
    c.setDefaultValue(F(7.0f));
    // Changing the definition can mark channels, so the bits are cleared before checking that a
    // reset with false stores 7 without marking.
    c.clearChangeBits(0x7007);
    c.resetToDefault(0, false);
    EXPECT_FLOAT_EQ(c.currentValue(0).payload.f, 7.0f);
    EXPECT_FALSE(c.testChanged(0, 0x7007));
    c.setValue(0, F(1.0f), true);
    c.resetChannel(0);
    EXPECT_FLOAT_EQ(c.currentValue(0).payload.f, 7.0f);
}

TEST(ControlBits, SetTestClear)
{
    // Kind 1 starts with no bits set, so each bit seen below was set by this test.
    Control c(nullptr, u"B", 1, 3, 1, I(0), I(1), I(0));
    EXPECT_FALSE(c.testChanged(0, 0xFFFF));
    c.setChangedBits(1, 0x0002);
    EXPECT_TRUE(c.testChanged(1, 0x0002));
    EXPECT_FALSE(c.testChanged(0, 0x0002));
    EXPECT_EQ(c.summaryMask(), 0x0002u);
    c.markChannelChanged(2);
    // The first call reports the bit and removes it, so the same question asked again gives false.
    EXPECT_TRUE(c.testAndClearChanged(2, 0x0004));
    EXPECT_FALSE(c.testAndClearChanged(2, 0x0004));
    c.clearChangedBits(2, 0x7003);
    EXPECT_FALSE(c.testChanged(2, 0x7007));
    c.markChannelChanged(0);
    // Takes only a mask and clears it on every channel, while clearChangedBits above takes a
    // channel first; the names differ by one letter. Bit 0x0001 of channel 0 is not in the mask
    // and survives.
    c.clearChangeBits(0x0002);
    EXPECT_FALSE(c.testChanged(0, 0x0002));
    EXPECT_FALSE(c.testChanged(1, 0x0002));
    EXPECT_TRUE(c.testChanged(0, 0x0001));
}

// ---- sinks, focus and dependents ------------------------------------------------------

namespace {

// A plain function pointer cannot carry state, so the deck it reports lives in a global that the
// fixture sets back to 0 for each test.
int32_t g_focus = 0;
int32_t focusForTest() { return g_focus; }

struct RecordingSink : ControlSink {
    std::vector<Call> calls;
    void onControlChanged(Control&, int32_t channel, const ControlValue& value) override
    {
        calls.push_back({channel, value});
    }
};

class ControlSinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_focus = 0;
        setFocusedDeckSource(&focusForTest);
    }
    // Takes the test's function out again, so that later tests do not read the focus from here.
    void TearDown() override { setFocusedDeckSource(nullptr); }
};

} // namespace

TEST_F(ControlSinks, NewSinkGetsTheCurrentValueAtTheNextDelivery)
{
    Control c(nullptr, u"S", 1, 4, 3, I(0), I(9), I(0));
    c.setValue(1, I(6), true);
    // The first argument picks sinks by event flag, the second names the change bit to look at and
    // consume. Flags 1 and 2 go with 0x1000 and 0x2000, so each group of listeners works through
    // its own marks and does not use up the other's.
    c.notifySinks(1, 0x1000);
    c.notifySinks(2, 0x2000); // nobody listens yet: nothing is consumed
    EXPECT_TRUE(c.testChanged(1, 0x2000));
    RecordingSink other;
    // Registered for flag 4, so it never matches flag 2. Its presence alone makes the difference:
    // once any sink is registered, a notify consumes the bits even if nobody receives them.
    c.registerSink(&other, 4, 3);
    c.notifySinks(2, 0x2000); // delivered to nobody: channel 1's bit is consumed
    EXPECT_FALSE(c.testChanged(1, 0x2000));
    EXPECT_TRUE(other.calls.empty());
    c.unregisterSink(&other);

    RecordingSink sink;
    c.registerSink(&sink, 2, 1);
    c.notifySinks(1, 0x1000); // another event flag
    EXPECT_TRUE(sink.calls.empty());
    // Channel 1's 0x2000 bit is already used up, yet the sink receives 6: registering for one
    // channel leaves a first delivery pending, which does not depend on a change mark.
    c.notifySinks(2, 0x2000);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].channel, 1);
    EXPECT_TRUE(sink.calls[0].value.equalsInt(6));
    c.notifySinks(2, 0x2000); // delivered once
    EXPECT_EQ(sink.calls.size(), 1u);

    // Changes on other channels do not reach a channel-1 sink.
    c.setValue(2, I(4), true);
    c.notifySinks(2, 0x2000);
    EXPECT_EQ(sink.calls.size(), 1u);
    c.setValue(1, I(5), true);
    c.notifySinks(2, 0x2000);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_TRUE(sink.calls[1].value.equalsInt(5));

    // An all-channel sink gets every changed channel; unregistered, nothing.
    RecordingSink all;
    // Flags 1 and 2 together, and -1 for all channels. Only channels 0 and 3 arrive, in rising
    // order: unlike a single-channel sink, this one gets no first delivery of the channels that
    // did not change.
    c.registerSink(&all, 1 | 2, -1);
    c.setValue(0, I(1), true);
    c.setValue(3, I(2), true);
    c.notifySinks(2, 0x2000);
    ASSERT_EQ(all.calls.size(), 2u);
    EXPECT_EQ(all.calls[0].channel, 0);
    EXPECT_EQ(all.calls[1].channel, 3);
    c.unregisterSink(&all);
    c.unregisterSink(&sink);
    c.setValue(0, I(2), true);
    c.notifySinks(2, 0x2000);
    EXPECT_EQ(all.calls.size(), 2u);
}

TEST_F(ControlSinks, FocusSinkFollowsTheFocusedDeck)
{
    Control c(nullptr, u"F", 1, 4, 3, I(0), I(9), I(0));
    // Uses up the 0x1000 marks from construction, and the values that follow are stored unmarked,
    // so the delivery below can only come from the registration.
    c.notifySinks(1, 0x1000);
    for (int32_t ch = 0; ch < 4; ++ch) c.setValue(ch, I(ch + 1), false);
    g_focus = 2;
    RecordingSink sink;
    // Channel -2 stands for whichever deck is focused. With the focus on 2 and values 1, 2, 3, 4,
    // the first delivery is 3.
    c.registerSink(&sink, 1, -2);
    c.notifySinks(1, 0x1000);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].channel, 2);
    EXPECT_TRUE(sink.calls[0].value.equalsInt(3));

    // Changes of other decks are not delivered; the focused one's are.
    c.setValue(0, I(7), true);
    c.setValue(2, I(8), true);
    c.notifySinks(1, 0x1000);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].channel, 2);

    g_focus = 3;
    // No value has changed, so a normal notify would have no mark to go by. This call sends the
    // current value of the newly focused deck: 4 from channel 3.
    c.notifyFocusSinks();
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[2].channel, 3);
    EXPECT_TRUE(sink.calls[2].value.equalsInt(4));

    // A focus outside the control's channels delivers nothing.
    g_focus = 9;
    c.notifyFocusSinks();
    EXPECT_EQ(sink.calls.size(), 3u);
}

TEST_F(ControlSinks, DependentsHearOfDefinitionChanges)
{
    struct Dependent : ControlDefinitionSink {
        int calls = 0;
        void onControlDefinitionChanged(ControlInterface&) override { ++calls; }
    } dependent;
    Control c(nullptr, u"D", 1, 2, 3, I(0), I(9), I(0));
    c.addDependent(&dependent);
    c.clearChangeBits(0x7007);
    // A new maximum changes what the control means as a whole, so the dependent is told once and
    // both channels are marked, though no value was set.
    c.setMaxValue(I(20));
    EXPECT_EQ(dependent.calls, 1);
    EXPECT_TRUE(c.testChanged(0, 0x7007));
    EXPECT_TRUE(c.testChanged(1, 0x7007));
    c.removeDependent(&dependent);
    // Asks for a notification outright; the count staying at 1 shows that the removed dependent is
    // no longer reached.
    c.refreshDependents();
    EXPECT_EQ(dependent.calls, 1);
}

// ---- text -----------------------------------------------------------------------------------

TEST(ControlText, ChannelNamesLabelsAndValueText)
{
    // The default names depend on the number of channels: four give decks A to D, a fifth is the
    // preview deck, and a single channel is called "Global".
    Control four(nullptr, u"Four", 1, 4, 0, F(0), F(1), F(0));
    EXPECT_EQ(four.channelName(0), u"Deck A");
    EXPECT_EQ(four.channelName(3), u"Deck D");
    Control five(nullptr, u"Five", 1, 5, 0, F(0), F(1), F(0));
    EXPECT_EQ(five.channelName(4), u"Preview Deck");
    Control one(nullptr, u"One", 1, 1, 0, F(0), F(1), F(0));
    EXPECT_EQ(one.channelName(0), u"Global");
    four.setChannelNames({u"FX 1", u"FX 2"});
    EXPECT_EQ(four.channelName(1), u"FX 2");

    four.setLabel(7, u"seven");
    EXPECT_EQ(four.labelText(7), u"seven");
    // A value without a label falls back to its decimal text, negative ones included.
    EXPECT_EQ(four.labelText(-12), u"-12");

    Control tempo(nullptr, u"Tempo", 1, 1, 4, F(-1), F(1), F(0));
    tempo.setValue(0, F(0.5f), true);
    // The default format is %5.1f, so 0.5 is padded with two spaces to a width of five.
    EXPECT_EQ(tempo.valueText(0), u"  0.5");
    // The value is mapped from its own range to the display range first: 0.5 in -1 to 1 lies at
    // 0.75, and -8 + 0.75 * 16 = 4. The sign comes from the + flag, %% prints one percent sign,
    // and the blanks around the empty %s and %d remain.
    tempo.setDisplayRange(-8.0f, 8.0f, 0.1f, u"%+.2f%% of %s %d");
    EXPECT_EQ(tempo.valueText(0), u"+4.00% of  "); // missing arguments give nothing
    // The same 0.75 now gives 75. The integer format has to convert the float before printing, and
    // the unknown %q is copied as it stands.
    tempo.setDisplayRange(0.0f, 100.0f, 1.0f, u"%3d dB %q");
    EXPECT_EQ(tempo.valueText(0), u" 75 dB %q");
    // A text function takes precedence over the format and receives the stored 0.5, not the
    // display value 75: 0.5 * 10 gives "5".
    tempo.setValueTextFunction([](float v) { return Hcy::GP::W(std::to_string(int(v * 10))); });
    EXPECT_EQ(tempo.valueText(0), u"5");
    // Only float controls have a value text.
    Control ints(nullptr, u"Int", 1, 1, 3, I(0), I(9), I(3));
    EXPECT_EQ(ints.valueText(0), u"");
}

TEST(ControlText, ResolutionSteps)
{
    Control c(nullptr, u"R", 1, 1, 4, F(0), F(1), F(0));
    // Keys -1 to -5 have their own steps; the other keys tried, 0 and 7, fall back to 1.
    const struct { int32_t key; float step; } table[] = {
        {-1, 0.00390625f}, {-2, 0.015625f}, {-3, 0.0625f}, {-4, 0.125f}, {-5, 0.5f}, {0, 1.0f}, {7, 1.0f},
    };
    for (const auto& row : table) EXPECT_FLOAT_EQ(c.resolutionStep(row.key).payload.f, row.step) << row.key;
    // Replaces the step for this key, and the value keeps its own type: an int step comes back as
    // an int although the control is a float one.
    c.setResolutionStep(-3, I(2));
    EXPECT_TRUE(c.resolutionStep(-3).equalsInt(2));
    EXPECT_EQ(c.describe(), u"R(Control)");
}
