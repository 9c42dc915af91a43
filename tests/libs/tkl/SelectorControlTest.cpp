// The selector as a knob and as a fader in a form: its value and steps,
// the three ways a mouse moves it, its reset gestures, the wheel and its
// touch, the keys, what it repaints and draws, and its record in every
// version with the bounds it must refuse.

#include "libs/tkl/SelectorControl.h"

#include "libs/gp/UpdateRegion.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ValueControlsRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ValueControlsRig;
using Hcy::TKL::SelectorControl;
using Hcy::UIA::Rect;

namespace {

constexpr int32_t kTouchBegin = 100004, kValue = 100001, kTouchEnd = 100005;

struct SelectorRecorder : Recorder {
    void onValue(void* event) override
    {
        const auto* e = static_cast<Hcy::TKL::SelectorValueEvent*>(event);
        steps.push_back(e->stepIndex);
        values.push_back(e->value);
    }
    std::vector<uint32_t> steps;
    std::vector<float> values;
};

class Selector : public StripForm {
protected:
    SelectorControl* knob(float minimum = 0.0f, float maximum = 1.0f, int32_t steps = 10)
    {
        auto made = std::make_unique<SelectorControl>();
        made->setKnob(true);
        made->setPictureId(kKnob);
        made->setStepCount(steps);
        made->setMaximum(maximum);
        made->setMinimum(minimum);
        SelectorControl* s = add(std::move(made), Rect{0, 0, 32, 32});
        s->addListener(&heard);
        return s;
    }
    // A vertical fader 101 pixels high: 100 pixels of drag move it across
    // its range at sensitivity 1.
    SelectorControl* fader(uint32_t mode = SelectorControl::InputRelative, int32_t steps = 100)
    {
        auto made = std::make_unique<SelectorControl>();
        made->setPictureId(kHandle);
        made->setStepCount(steps);
        made->setInputMode(mode);
        SelectorControl* s = add(std::move(made), Rect{50, 0, 60, 101}, 2);
        s->addListener(&heard);
        return s;
    }
    template <class Event>
    bool send(SelectorControl& s, int32_t type, Event event)
    {
        return s.handleEvent(type, &event);
    }
    SelectorRecorder heard;
};

} // namespace

TEST_F(Selector, ValueAndStepFollowThePosition)
{
    SelectorControl* s = knob(-1.0f, 1.0f, 4);
    s->setNormalizedPosition(0.6f);
    EXPECT_EQ(s->step(), 2);
    EXPECT_FLOAT_EQ(s->getValue(), 0.0f);
    s->setValue(0.5f);
    EXPECT_FLOAT_EQ(s->position(), 0.75f);
    EXPECT_EQ(s->step(), 3);
    s->setStep(9); // beyond the steps: the end
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    // The position in steps, as the engine's accessors count it.
    s->setPosition(1.0f);
    EXPECT_FLOAT_EQ(s->position(), 0.25f);
    EXPECT_EQ(s->roundedPosition(), 1.0f);
    // The default stays in the range as the bounds move.
    s->setDefaultValue(0.8f);
    s->setMaximum(0.5f);
    EXPECT_FLOAT_EQ(s->defaultValue(), 0.5f);
    s->setMinimum(0.7f);
    EXPECT_FLOAT_EQ(s->defaultValue(), 0.7f);
}

// A step count of 0 would divide by zero: the setter keeps the old one; and
// a range of no width gives its one value, never NaN.
TEST_F(Selector, StepCountZeroAndAnEmptyRangeNeverGiveNaN)
{
    SelectorControl* s = knob(0.0f, 1.0f, 4);
    s->setStepCount(0);
    EXPECT_EQ(s->stepCount(), 4);
    s->setStepCount(-3);
    EXPECT_EQ(s->stepCount(), 4);
    s->setNormalizedPosition(0.5f);
    s->setMaximum(0.0f); // minimum = maximum
    EXPECT_FLOAT_EQ(s->getValue(), 0.0f);
    s->setValue(0.3f);
    EXPECT_FLOAT_EQ(s->position(), 0.5f);
    s->setNormalizedPosition(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(s->position(), 0.5f);
}

// A bipolar knob returns to 0 on a double click and tells its middle step
// inside a touch; a unipolar one ignores the double click.
TEST_F(Selector, BipolarDoubleClickResetsToZero)
{
    SelectorControl* s = knob(-1.0f, 1.0f, 8);
    s->setValue(0.75f);
    EXPECT_TRUE(send(*s, Hcy::UIA::EventMouse, mouse(10, 10, Hcy::UIA::MouseDoubleClick)));
    EXPECT_FLOAT_EQ(s->getValue(), 0.0f);
    EXPECT_EQ(heard.heard, (std::vector<Heard>{{kTouchBegin, 1000}, {kValue, 1000}, {kTouchEnd, 1000}}));
    EXPECT_EQ(heard.steps, (std::vector<uint32_t>{4}));

    heard.heard.clear();
    s->setMinimum(0.0f);
    s->setValue(0.75f);
    send(*s, Hcy::UIA::EventMouse, mouse(10, 10, Hcy::UIA::MouseDoubleClick));
    EXPECT_FLOAT_EQ(s->getValue(), 0.75f);
    EXPECT_TRUE(heard.heard.empty());
}

TEST_F(Selector, ResetGesturesRestoreTheDefault)
{
    SelectorControl* s = knob(0.0f, 1.0f, 10);
    s->setDefaultValue(0.3f);
    const struct {
        uint32_t gesture;
        Hcy::UIA::MouseEvent event;
        bool resets;
    } cases[] = {
        {SelectorControl::ResetDoubleClick, mouse(5, 5, Hcy::UIA::MouseDoubleClick), true},
        {SelectorControl::ResetDoubleClick, mouse(5, 5, Hcy::UIA::MouseDoubleClick, Hcy::UIA::MouseRight), false},
        {SelectorControl::ResetCtrlClick, mouse(5, 5, Hcy::UIA::MouseDown, Hcy::UIA::MouseRight, Hcy::UIA::ModifierCtrl), true},
        {SelectorControl::ResetRightClick, mouse(5, 5, Hcy::UIA::MouseDown, Hcy::UIA::MouseRight), true},
        {SelectorControl::ResetRightClick, mouse(5, 5, Hcy::UIA::MouseUp, Hcy::UIA::MouseRight), false},
        {SelectorControl::ResetNone, mouse(5, 5, Hcy::UIA::MouseDoubleClick), false},
    };
    for (const auto& c : cases) {
        s->setResetGesture(c.gesture);
        s->setValue(0.9f);
        send(*s, Hcy::UIA::EventMouse, c.event);
        EXPECT_FLOAT_EQ(s->getValue(), c.resets ? 0.3f : 0.9f) << c.gesture;
    }
}

// Past the top the fader stays at its maximum until the pointer comes back
// below where the maximum was reached; a release snaps onto the step.
TEST_F(Selector, RelativeDragPastTheTopWaitsForThePointer)
{
    SelectorControl* s = fader();
    EXPECT_EQ(s->getRect(), (Rect{50, 0, 60, 101})); // the handle's width
    s->setValue(0.5f);
    EXPECT_TRUE(send(*s, Hcy::UIA::EventMouse, mouse(55, 50)));
    EXPECT_FLOAT_EQ(s->position(), 0.5f); // a relative press only grabs
    EXPECT_TRUE(s->hasMouseCapture());
    send(*s, Hcy::UIA::EventMouseDrag, move(55, -20));
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    send(*s, Hcy::UIA::EventMouseDrag, move(55, -10));
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    send(*s, Hcy::UIA::EventMouseDrag, move(55, 10));
    EXPECT_NEAR(s->position(), 0.9f, 1e-5);
    // Shift: a fifth as far.
    send(*s, Hcy::UIA::EventMouseDrag, move(55, 20, Hcy::UIA::ModifierShift));
    EXPECT_NEAR(s->position(), 0.88f, 1e-5);
    send(*s, Hcy::UIA::EventMouse, mouse(55, 20, Hcy::UIA::MouseUp));
    EXPECT_FALSE(s->hasMouseCapture());
    EXPECT_FLOAT_EQ(s->position(), 0.88f);
    EXPECT_EQ(heard.heard.front(), (Heard{kTouchBegin, 1000}));
    EXPECT_EQ(heard.heard.back(), (Heard{kTouchEnd, 1000}));
    // Press, three moves that changed it (the one at the top did not), release.
    EXPECT_EQ(std::count(heard.heard.begin(), heard.heard.end(), Heard{kValue, 1002}), 3);
    // Moves without the capture are not the fader's.
    EXPECT_FALSE(send(*s, Hcy::UIA::EventMouseMove, move(55, 90)));
}

// stepCount 4: a press at 0.6 reports step 2 and half the range; the
// release snaps the position to 0.5. Absolute mode leaves 8 pixels free at
// both ends.
TEST_F(Selector, AbsolutePressReportsTheStepAndTheReleaseSnaps)
{
    SelectorControl* s = fader(SelectorControl::InputAbsolute, 4);
    send(*s, Hcy::UIA::EventMouse, mouse(55, 42));
    EXPECT_NEAR(s->position(), 1.0f - 34.0f / 84.0f, 1e-6);
    EXPECT_EQ(heard.steps.back(), 2u);
    EXPECT_FLOAT_EQ(heard.values.back(), 0.5f);
    send(*s, Hcy::UIA::EventMouse, mouse(55, 42, Hcy::UIA::MouseUp));
    EXPECT_FLOAT_EQ(s->position(), 0.5f);
    const struct {
        int32_t y;
        float position;
    } cases[] = {{8, 1.0f}, {0, 1.0f}, {92, 0.0f}, {100, 0.0f}, {50, 0.5f}};
    for (const auto& c : cases) {
        send(*s, Hcy::UIA::EventMouse, mouse(55, c.y));
        EXPECT_FLOAT_EQ(s->position(), c.position) << c.y;
        send(*s, Hcy::UIA::EventMouseDrag, move(55, c.y));
        send(*s, Hcy::UIA::EventMouse, mouse(55, c.y, Hcy::UIA::MouseUp));
    }
}

// Clockwise from the bottom: left 0.25, top 0.5, right 0.75. Without
// endless the knob does not jump across the bottom gap.
TEST_F(Selector, RotaryKnobAndTheBottomGap)
{
    SelectorControl* s = knob(0.0f, 1.0f, 1000);
    s->setInputMode(SelectorControl::InputRotary);
    s->setRotaryOffsets(0, 0);
    const struct {
        int32_t x, y;
        float angle;
    } around[] = {{16, 32, 0.0f}, {0, 16, 0.25f}, {16, 0, 0.5f}, {32, 16, 0.75f}};
    for (const auto& c : around) {
        s->setNormalizedPosition(0.5f);
        send(*s, Hcy::UIA::EventMouse, mouse(c.x, c.y));
        EXPECT_NEAR(s->position(), c.angle, 1e-5) << c.x << "," << c.y;
        send(*s, Hcy::UIA::EventMouse, mouse(c.x, c.y, Hcy::UIA::MouseUp));
    }
    for (bool endless : {false, true}) {
        s->setEndless(endless);
        s->setNormalizedPosition(0.9f);
        send(*s, Hcy::UIA::EventMouse, mouse(26, 30)); // lower right
        const float lowerRight = s->position();
        EXPECT_NEAR(lowerRight, 0.9f, 0.01f);
        send(*s, Hcy::UIA::EventMouseDrag, move(6, 30)); // lower left
        if (endless)
            EXPECT_NEAR(s->position(), 0.1f, 0.01f);
        else
            EXPECT_FLOAT_EQ(s->position(), lowerRight);
        send(*s, Hcy::UIA::EventMouse, mouse(6, 30, Hcy::UIA::MouseUp));
    }
}

// One notch moves a tenth of the sensitivity, with Shift all of it; the
// wheel's touch closes 25 ticks after the last notch.
TEST_F(Selector, WheelShiftAndItsTouch)
{
    SelectorControl* s = fader(SelectorControl::InputRelative, 1000);
    s->setDragSensitivity(0.5f);
    Hcy::UIA::WheelEvent notch;
    notch.delta = 120;
    send(*s, Hcy::UIA::EventMouseWheel, notch);
    EXPECT_FLOAT_EQ(s->position(), 0.05f);
    notch.modifiers = Hcy::UIA::ModifierShift;
    send(*s, Hcy::UIA::EventMouseWheel, notch);
    EXPECT_FLOAT_EQ(s->position(), 0.55f);
    EXPECT_TRUE(s->wheelTickActive());
    EXPECT_EQ(form->tickCount(), 1u);
    int tick = 0;
    for (; tick < 25; ++tick) form->dispatchTick(nullptr);
    EXPECT_EQ(std::count(heard.heard.begin(), heard.heard.end(), Heard{kTouchEnd, 2}), 0);
    form->dispatchTick(nullptr);
    EXPECT_EQ(heard.heard, (std::vector<Heard>{{kTouchBegin, 1003}, {kValue, 1003}, {kValue, 1003}, {kTouchEnd, 2}}));
    // A notch at the end still tells its value; the subscription is kept.
    notch.delta = 2400;
    send(*s, Hcy::UIA::EventMouseWheel, notch);
    EXPECT_FLOAT_EQ(s->position(), 1.0f);
    EXPECT_EQ(form->tickCount(), 1u);
    form.reset(); // detaching cancels it
}

TEST_F(Selector, KeysMoveTheValueWhileFocused)
{
    SelectorControl* s = fader(SelectorControl::InputRelative, 100);
    s->setKeyboard(true);
    s->setValue(0.5f);
    EXPECT_FALSE(send(*s, Hcy::UIA::EventKeyDown, key(12))); // no focus
    s->handleEvent(Hcy::TKL::EventFocusMoved, s);
    ASSERT_TRUE(s->hasFocus());
    const struct {
        uint32_t code;
        float value;
    } cases[] = {{12, 0.6f}, {13, 0.5f}, {14, 0.51f}, {15, 0.5f}, {10, 1.0f}, {11, 0.0f}};
    for (const auto& c : cases) {
        heard.heard.clear();
        EXPECT_TRUE(send(*s, Hcy::UIA::EventKeyDown, key(c.code))) << c.code;
        EXPECT_NEAR(s->getValue(), c.value, 1e-5) << c.code;
        EXPECT_EQ(heard.heard, (std::vector<Heard>{{kTouchBegin, 1100}, {kValue, 1100}, {kTouchEnd, 1100}}));
    }
    // Already at the minimum: End changes nothing and is not handled.
    EXPECT_FALSE(send(*s, Hcy::UIA::EventKeyDown, key(11)));
    s->setKeyboard(false);
    EXPECT_FALSE(send(*s, Hcy::UIA::EventKeyDown, key(10)));
}

// A fader repaints the old and the new handle rectangles only, and nothing
// when its handle does not move.
TEST_F(Selector, AFaderRepaintsOnlyItsHandle)
{
    SelectorControl* s = fader(SelectorControl::InputRelative, 1000);
    s->setValue(0.5f);
    paint(*s);
    form->validate();
    const Rect before = s->handleRect();
    s->setValue(0.7f);
    const Rect after = s->handleRect();
    ASSERT_NE(before, after);
    Hcy::GP::UpdateRegion region;
    ASSERT_TRUE(form->getRepaintRegion(region));
    const Hcy::GP::RegionRect bounds = region.bounds();
    EXPECT_EQ(bounds.left, 50);
    EXPECT_EQ(bounds.right, 60);
    EXPECT_EQ(bounds.top, after.top);
    EXPECT_EQ(bounds.bottom, before.bottom);
    // The handle at y = (101 - 6) - trunc(94 x p).
    EXPECT_EQ(after.top, 95 - int32_t(94.0f * 0.7f));
    paint(*s);
    s->setValue(0.7001f); // the same pixel
    s->setNormalizedPosition(0.7003f);
    EXPECT_FALSE(form->getRepaintRegion(region));
}

TEST_F(Selector, KnobFramesFaderFramesAndTheDisabledLook)
{
    SelectorControl* s = knob(0.0f, 1.0f, 100);
    EXPECT_EQ(s->getRect(), (Rect{0, 0, 32, 32})); // the frame's size
    s->setNormalizedPosition(0.55f);
    paint(*s);
    EXPECT_EQ(frameAt(16, 16, kKnobBase), 6); // round(10 x 0.55)
    s->setDisabledFrame(true);
    paint(*s);
    EXPECT_EQ(frameAt(16, 16, kKnobBase), 5); // round(9 x 0.55)
    s->setEnabled(false);
    for (float p : {0.0f, 0.5f}) {
        s->setNormalizedPosition(p);
        paint(*s);
        EXPECT_EQ(frameAt(16, 16, kKnobBase), 10);
    }
    SelectorControl* f = fader();
    f->setValue(1.0f);
    paint(*f);
    EXPECT_EQ(frameAt(55, 1, kHandleBase), 0); // one pixel below the top
    EXPECT_EQ(frameAt(55, 0, kHandleBase), -1);
    f->setDisabledFrame(true);
    f->setEnabled(false);
    paint(*f);
    EXPECT_EQ(frameAt(55, 1, kHandleBase), 1);
    // A picture without alpha makes a knob opaque over a transparent panel.
    EXPECT_FALSE(s->isTransparent());
    EXPECT_TRUE(f->isTransparent());
}

// ---- records ---------------------------------------------------------------------------

namespace {

using FormRecords::Writer;
using ToolkitResources::Bytes;

Bytes withCommon(const Bytes& part)
{
    FormRecords::Common c;
    c.right = 40, c.bottom = 120;
    Bytes out = FormRecords::common(c);
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

Bytes blockA(float lo, float hi, uint32_t steps, uint32_t mode)
{
    return Writer()
        .u32(bits(lo)).u32(bits(hi)).u32(steps).u8(0).u8(1).u8(1).u8(1).u32(mode).u32(bits(0.5f)).u32(5).u32(3).u32(4).u8(1)
        .bytes;
}

Bytes version12(float lo = -2.0f, float hi = 2.0f, uint32_t steps = 8)
{
    return Writer()
        .u32(12).u32(1).u32(kHandle).append(FormRecords::panel(1, 0xFF224466)).append(blockA(lo, hi, steps, 1))
        .u32(bits(0.1f)).u32(bits(1.5f)).u32(3)
        .bytes;
}

bool readInto(SelectorControl& s, const Bytes& record)
{
    PictureFiles::BytesStream in(record);
    return s.read(in.stream());
}

} // namespace

TEST(SelectorRecord, TheOldLayouts)
{
    // Version 7: a rotary knob, then a fader whose relative flag is 0.
    Writer v7knob;
    v7knob.u32(7);
    for (uint32_t w : {1u, 0u, 33u, 0u, 16u, 0u, 0u, 0u, 6u, 7u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 44u, 0u, 0u, 1u, 9u, 0u, 0u, 1u})
        v7knob.u32(w);
    SelectorControl s;
    ASSERT_TRUE(readInto(s, withCommon(v7knob.bytes)));
    EXPECT_TRUE(s.knob());
    EXPECT_EQ(s.pictureId(), 33u);
    EXPECT_EQ(s.stepCount(), 16);
    EXPECT_TRUE(s.vertical());
    EXPECT_EQ(s.inputMode(), SelectorControl::InputRotary);
    EXPECT_EQ(s.rotaryOffsetX(), 6u);
    EXPECT_EQ(s.rotaryOffsetY(), 7u);
    EXPECT_TRUE(s.endless());
    EXPECT_TRUE(s.disabledFrame());
    Writer v7fader;
    v7fader.u32(7);
    for (uint32_t w : {0u, 0u, 33u, 0u, 16u, 0u, 0u, 0u, 6u, 7u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 44u, 0u, 0u, 0u, 9u, 12u, 0u, 0u})
        v7fader.u32(w);
    ASSERT_TRUE(readInto(s, withCommon(v7fader.bytes)));
    EXPECT_FALSE(s.knob());
    EXPECT_EQ(s.pictureId(), 44u);
    EXPECT_EQ(s.stepCount(), 9);
    EXPECT_FALSE(s.vertical());
    EXPECT_EQ(s.handleMargin(), 12u);
    EXPECT_EQ(s.inputMode(), SelectorControl::InputAbsolute);

    // Version 8: a relative horizontal fader.
    Writer v8;
    v8.u32(8).u32(bits(-1.0f)).u32(bits(3.0f)).u32(20).u32(45).u8(0).u32(0).u32(1).u32(2).u8(0).u8(0).u8(0).u8(1);
    v8.u32(0).u32(6).u8(1);
    ASSERT_TRUE(readInto(s, withCommon(v8.bytes)));
    EXPECT_FLOAT_EQ(s.minimum(), -1.0f);
    EXPECT_FLOAT_EQ(s.maximum(), 3.0f);
    EXPECT_EQ(s.stepCount(), 20);
    EXPECT_EQ(s.inputMode(), SelectorControl::InputRelative);
    EXPECT_FALSE(s.vertical());
    EXPECT_FLOAT_EQ(s.defaultValue(), 0.0f);

    // Version 9: the mode code decides input and direction; 5 is unknown.
    const struct {
        uint32_t code;
        bool ok;
        uint32_t mode;
        bool vertical;
    } codes[] = {{0, true, 1, true}, {1, true, 1, false}, {2, true, 0, true}, {3, true, 0, false},
                 {4, true, 2, false}, {5, false, 0, false}};
    for (const auto& c : codes) {
        Writer v9;
        v9.u32(9).u32(bits(0.0f)).u32(bits(1.0f)).u32(4).u32(45).u8(1).u32(0).u32(2).u32(2).u32(c.code);
        v9.u8(0).u8(0).u8(0).u32(0).u32(8).u32(bits(0.25f));
        SelectorControl r;
        EXPECT_EQ(readInto(r, withCommon(v9.bytes)), c.ok) << c.code;
        if (!c.ok) continue;
        EXPECT_EQ(r.inputMode(), c.mode) << c.code;
        EXPECT_EQ(r.vertical(), c.vertical) << c.code;
        EXPECT_FLOAT_EQ(r.dragSensitivity(), 0.25f);
    }
}

TEST(SelectorRecord, VersionsTenAndElevenAndTwelveRoundTrip)
{
    Writer v10;
    v10.u32(10).u32(1).u32(kKnob).append(blockA(0.0f, 10.0f, 10, 2));
    SelectorControl s;
    ASSERT_TRUE(readInto(s, withCommon(v10.bytes)));
    EXPECT_EQ(s.pictureId(), kKnob);
    EXPECT_EQ(s.inputMode(), SelectorControl::InputRotary);
    EXPECT_FLOAT_EQ(s.dragSensitivity(), 0.5f);
    EXPECT_EQ(s.handleMargin(), 5u);
    EXPECT_TRUE(s.keyboard());
    Writer v11;
    v11.u32(11).u32(1).u32(kKnob).append(FormRecords::panel(1, 0xFF010203)).append(blockA(0.0f, 10.0f, 10, 0));
    ASSERT_TRUE(readInto(s, withCommon(v11.bytes)));
    EXPECT_EQ(s.panel().colour(), 0xFF010203u);

    // Version 12 is written back byte for byte, whatever was read.
    const Bytes record = withCommon(version12());
    ASSERT_TRUE(readInto(s, record));
    EXPECT_FLOAT_EQ(s.fineFactor(), 0.1f);
    EXPECT_FLOAT_EQ(s.defaultValue(), 1.5f);
    EXPECT_EQ(s.resetGesture(), 3u);
    EXPECT_EQ(s.rotaryOffsetX(), 3u);
    EXPECT_EQ(s.rotaryOffsetY(), 4u);
    EXPECT_TRUE(s.endless());
    EXPECT_TRUE(s.disabledFrame());
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& out) { return s.write(out); }), record);
    SelectorControl fromOld;
    ASSERT_TRUE(readInto(fromOld, withCommon(v10.bytes)));
    const Bytes again = ToolkitResources::written([&](Hcy::GP::Stream& out) { return fromOld.write(out); });
    SelectorControl reread;
    ASSERT_TRUE(readInto(reread, again));
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& out) { return reread.write(out); }), again);
}

// Old versions, every cut, and bounds that would make the value NaN.
TEST(SelectorRecord, WhatFailsTheRead)
{
    for (uint32_t version : {0u, 1u, 6u}) {
        SelectorControl s;
        EXPECT_FALSE(readInto(s, withCommon(Writer().u32(version).bytes))) << version;
    }
    const Bytes whole = withCommon(version12());
    for (size_t cut = FormRecords::common({}).size(); cut < whole.size(); ++cut) {
        SelectorControl s;
        EXPECT_FALSE(readInto(s, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)))) << cut;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float lo, hi;
        uint32_t steps;
    } bad[] = {{nan, 1.0f, 4}, {0.0f, inf, 4}, {-inf, 0.0f, 4}, {1.0f, 1.0f, 4}, {0.0f, 1.0f, 0}};
    for (const auto& b : bad) {
        SelectorControl s;
        EXPECT_FALSE(readInto(s, withCommon(version12(b.lo, b.hi, b.steps)))) << b.lo << " " << b.hi << " " << b.steps;
    }
}

TEST(SelectorRecordDeathTest, AVersionAboveTwelveEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SelectorControl s;
    EXPECT_EXIT(readInto(s, withCommon(Writer().u32(13).bytes)), ::testing::ExitedWithCode(1),
                "Invalid Selector control resource version!");
}

// Read from a form and attached, the fader takes its picture's width.
TEST_F(Selector, AFormRecordGivesAFittedFader)
{
    const Bytes entry = FormRecords::entry(7, "selector.dll", "", withCommon(version12()));
    const Bytes frm = FormRecords::form(FormRecords::Header{}, {entry});
    resources.add("FRM", 90, frm);
    install();
    Hcy::TKL::Form loaded;
    loaded.setResourceManager(&manager);
    ASSERT_TRUE(loaded.loadResource(90));
    auto* s = dynamic_cast<SelectorControl*>(loaded.findControl(7));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->typeName(), "selector.dll");
    EXPECT_EQ(s->getRect(), (Rect{0, 0, 10, 120}));
    EXPECT_EQ(s->inputMode(), SelectorControl::InputAbsolute);
}

// What a knob turned by the wheel asks the form to repaint is painted anew.
TEST_F(Selector, AKnobTurnedIsRepaintedThroughTheForm)
{
    SelectorControl* s = knob(0.0f, 1.0f, 100);
    Hcy::GP::UpdateRegion region;
    form->invalidateAll();
    ASSERT_TRUE(form->getRepaintRegion(region));
    form->paintTo(canvas, region);
    EXPECT_EQ(frameAt(16, 16, kKnobBase), 0);
    Hcy::UIA::WheelEvent notch;
    notch.delta = 240;
    send(*s, Hcy::UIA::EventMouseWheel, notch);
    ASSERT_TRUE(form->getRepaintRegion(region));
    EXPECT_EQ(region.bounds(), (Hcy::GP::RegionRect{0, 0, 32, 32}));
    form->paintTo(canvas, region);
    EXPECT_EQ(frameAt(16, 16, kKnobBase), 2);
}
