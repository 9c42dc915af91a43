// The slider at work in a form, driven as a user drives it: values and
// steps, the drag's direction weighting with the pointer held at the
// anchor, the step buttons' repeat and frames, the resolution menu, the
// double click and the ask-first gestures, the wheel and the keys, the value
// label's timing, the flat bar's lines, and a slider whose value range is
// empty.

#include "libs/tkl/SliderControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using Hcy::TKL::SliderControl;
using Hcy::TKL::SliderValue;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace SliderInputTests {

// Resource ids that SetUp registers twice: once as PICTURE data, once in the PM index, which holds
// the frame count. The picture itself is just a tall strip, so a picture added here needs both
// entries, with the count matching what strip() was given.
constexpr int32_t kIncrement = 60;
constexpr int32_t kDecrement = 61;
constexpr int32_t kKnob = 62;
constexpr int32_t kNoFrames = 63; // its index entry says 0 frames
constexpr int32_t kBackdrop = 64;  // 300 x 200, every pixel its own colour
// Each base leaves room for the frame number in its low digits, so one pixel read back tells both
// which picture was drawn and which frame. 0xFF000012 is frame 2 of the increment button. The
// bases must stay further apart than the longest strip has frames, which is five here.
constexpr uint32_t kIncrementColour = 0xFF000010; // + frame
constexpr uint32_t kDecrementColour = 0xFF000020;
constexpr uint32_t kKnobColour = 0xFF003000;
// A picture font whose every drawn character is of colour kGlyphs + its code.
constexpr uint32_t kFont = 54;
constexpr uint32_t kGlyphPicture = 40;
// The character code is or-ed into the low bits, so text can be found by colour alone: '4' is 0x34
// and is drawn in 0xFF400034.
constexpr uint32_t kGlyphs = 0xFF400000;

// A vertical strip of `frames` frames of w x h, frame i of colour base + i.
ToolkitResources::Bytes strip(int32_t w, int32_t h, int32_t frames, uint32_t base)
{
    // Frames follow one another in memory because the picture is stored row by row and the frames
    // are stacked from top to bottom. Frame f starts at f x w x h; for strip(10, 8, 4, ...) frame
    // 2 starts at pixel 160 of a 10 x 32 picture.
    std::vector<uint32_t> pixels(size_t(w) * size_t(h) * size_t(frames));
    for (int32_t f = 0; f < frames; ++f)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) pixels[size_t(f) * size_t(w) * size_t(h) + i] = base + uint32_t(f);
    return PictureFiles::writePngRgba(w, h * frames, pixels);
}

// A flat copy of one event, so that a test can look at it after the slider's call has returned.
// For a value change the direction stays 0, which lets a test tell it from a step event by sign.
struct Heard {
    int32_t type = 0;
    float direction = 0.0f;
    int32_t causeType = 0;
};

class Listener : public Hcy::TKL::ControlListener {
public:
    // The type decides how the untyped payload is read: a value change carries a ValueEvent, and a
    // payload of another type is taken for a SliderStepEvent. An event without a payload is
    // recorded with zeros.
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        Heard h{type, 0.0f, 0};
        if (type == Hcy::TKL::EventValueChanged && event)
            h.causeType = static_cast<const Hcy::TKL::ValueEvent*>(event)->causeType;
        else if (event) {
            const auto* e = static_cast<const Hcy::TKL::SliderStepEvent*>(event);
            h.direction = e->direction;
            h.causeType = e->causeType;
        }
        heard.push_back(h);
        // True tells the slider that the listener has dealt with the gesture itself. The event is
        // recorded before the answer, so gestures that are taken over are counted too. The tests
        // leave takeOver at 0 to take nothing over.
        return type == takeOver;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const Heard& h : heard) n += h.type == type;
        return n;
    }
    std::vector<Heard> heard;
    int32_t takeOver = 0;
};

// Records where it put the pointer.
class TestSlider : public SliderControl {
public:
    // The id 7 must differ from those of the other controls that the tests add to the same form,
    // which are 8 and 100 to 249.
    TestSlider() : SliderControl("Slider", 7) {}
    std::vector<Point> warps;

protected:
    // Replaces the real movement of the pointer, so a drag under test leaves the machine's pointer
    // alone. The point is in form coordinates and can be compared with kMiddle directly.
    void warpPointer(Point formPoint) override { warps.push_back(formPoint); }
};

// Builds a 300 x 200 form holding one slider whose positions are easy to reckon with. Input goes
// in through the form, as mouse, move and wheel events, so hit testing, hovering and capture take
// part; time passes only when a test calls ms().
class Slider : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        Hcy::UIA::clearTimers();
        // One round of dispatchTimers() stands for 20 ms from here on. ms() counts in the same 20,
        // so the two numbers have to change together.
        ASSERT_TRUE(Hcy::UIA::setBaseTick(20));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ToolkitResources::PictureRecord four;
        four.frames = 4;
        ToolkitResources::PictureRecord five;
        five.frames = 5;
        resources.add("PICTURE", kIncrement, strip(10, 8, 4, kIncrementColour));
        resources.add("PICTURE", kDecrement, strip(10, 8, 4, kDecrementColour));
        resources.add("PICTURE", kKnob, strip(30, 30, 5, kKnobColour));
        // The strip really holds one frame of 30 x 30 while its index entry claims none, so the
        // drawing code has to cope with a count it can't divide by.
        resources.add("PICTURE", kNoFrames, strip(30, 30, 1, kKnobColour));
        std::vector<uint32_t> backdrop(300 * 200);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) backdrop[size_t(y * 300 + x)] = backdropAt(x, y);
        resources.add("PICTURE", kBackdrop, PictureFiles::writePngRgba(300, 200, backdrop));
        resources.add("PM", 1,
                      ToolkitResources::pmIndex({{kIncrement, four},
                                                 {kDecrement, four},
                                                 {kKnob, five},
                                                 {kNoFrames, ToolkitResources::PictureRecord{}},
                                                 {kBackdrop, ToolkitResources::PictureRecord{}}}));
        resources.add("PICTURE", kGlyphPicture, ToolkitResources::fixedPitchStripPng(6, 12, kGlyphs));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphPicture;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{300, 200});
        form->updateBackground();
        auto made = std::make_unique<TestSlider>();
        // Rectangles are left, top, right, bottom, so this one is 30 wide and 101 high. With 101
        // rows the flat bar has 100 intervals, and a position of 0.01 is one row.
        made->setRect(Rect{10, 10, 40, 111});
        // 255 steps over a range of 0 to 255 make the step index and the value the same number,
        // which is why the tests can speak of either.
        made->setup(255);
        made->setMinimum(SliderValue::fromFloat(0.0f));
        made->setMaximum(SliderValue::fromFloat(255.0f));
        made->setDefaultValue(SliderValue::fromFloat(128.0f));
        // Together with the drag's factor of 0.02 this gives 0.0036 of the range for each pixel at
        // the full rate, or 0.918 of a step. The expected numbers of the drag tests rest on it.
        made->setSensitivity(0.18f);
        // The form owns the slider from here on. The member is a plain pointer for the tests' use
        // and dangles once the form is reset, so a test that deletes the form must not touch it
        // afterwards.
        slider = static_cast<TestSlider*>(form->addControl(std::move(made)));
        slider->addListener(&listener);
    }
    void TearDown() override
    {
        // The form goes first because its controls draw with pictures from the manager and its
        // slider holds a pointer to the listener. The toolkit is shut down last, when no control
        // or timer is left to use it.
        form.reset();
        manager.release();
        Hcy::UIA::clearTimers();
        Hcy::TKL::exitToolkit();
    }
    void withStepButtons()
    {
        slider->setIncrementButtonPicture(kIncrement);
        slider->setDecrementButtonPicture(kDecrement);
        // Button rectangles count from the slider's own corner, the pointer constants from the
        // form's. The increment button therefore covers x 30 to 40 and y 10 to 18 of the form, and
        // kOnIncrement at (35, 14) lies inside it.
        slider->setIncrementButtonRect(Rect{20, 0, 30, 8});
        slider->setDecrementButtonRect(Rect{0, 0, 10, 8});
    }
    bool mouse(int32_t action, Point p, int32_t which = Hcy::UIA::MouseLeft, uint32_t modifiers = 0)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.button = which, e.action = action, e.modifiers = modifiers;
        return form->handleEvent(Hcy::UIA::EventMouse, &e);
    }
    bool move(Point p, uint32_t modifiers = 0)
    {
        Hcy::UIA::MouseMoveEvent e{p.x, p.y, modifiers};
        return form->handleEvent(Hcy::UIA::EventMouseMove, &e);
    }
    // The pointer arrives over the point (the form tells the slider it
    // entered after the first move).
    void hover(Point p)
    {
        move(p);
        move(p);
    }
    bool wheel(int32_t delta)
    {
        // The point (20, 50) lies on the slider's body, clear of both step buttons, so the form
        // finds the slider under the wheel. A delta of 120 is one notch.
        Hcy::UIA::WheelEvent e{20, 50, 0, delta, 1};
        return form->handleEvent(Hcy::UIA::EventMouseWheel, &e);
    }
    void ms(int32_t milliseconds)
    {
        // Runs the timers by hand instead of waiting, so the timing tests are exact and quick. The
        // time is rounded up to whole ticks: ms(50) would run three of them, 60 ms.
        for (int32_t t = 0; t < milliseconds; t += 20) Hcy::UIA::dispatchTimers();
    }
    // Since y stays below 1024, it fits under the shifted x and no two pixels share a colour. (5,
    // 3) gives 0xFF001403. A piece of the picture drawn at the wrong offset is therefore noticed
    // as surely as one that is missing.
    static uint32_t backdropAt(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 10 | uint32_t(y); }
    static constexpr Point kMiddle{20, 60};
    static constexpr Point kOnIncrement{35, 14};
    static constexpr Point kOnDecrement{15, 14};

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    TestSlider* slider = nullptr;
    Listener listener;
};

// ---- values ----------------------------------------------------------------------------------

TEST(SliderValues, StepIndexAndValueFollowThePosition)
{
    struct Case {
        float minimum, maximum;
        uint32_t steps;
        float position;
        int32_t stepIndex;
        float value;
    };
    // The position is first rounded to a step and the value is worked out from that step. For the
    // fifth row, 0.74 x 2 = 1.48 rounds to step 1 of 2, and -1 + 1/2 x 2 = 0.
    const Case cases[] = {
        {0.0f, 255.0f, 255, 0.5f, 128, 128.0f}, // 127.5 rounds up
        {0.0f, 255.0f, 255, 1.0f, 255, 255.0f},
        {0.0f, 255.0f, 255, 0.0f, 0, 0.0f},
        {0.0f, 1.0f, 129, 0.5f, 65, 65.0f / 129.0f},
        {-1.0f, 1.0f, 2, 0.74f, 1, 0.0f},
        {0.0f, 0.3f, 3, 1.0f, 3, 0.3f}, // at most the maximum
        {5.0f, 5.0f, 10, 0.6f, 0, 5.0f}, // an empty range has one place: 0
    };
    for (const Case& c : cases) {
        SliderControl s;
        s.setMinimum(SliderValue::fromFloat(c.minimum));
        s.setMaximum(SliderValue::fromFloat(c.maximum));
        s.setSteps(c.steps);
        s.setNormalizedPosition(c.position);
        EXPECT_EQ(s.getStepIndex(), c.stepIndex) << c.position;
        EXPECT_FLOAT_EQ(s.getValue(), c.value) << c.position;
        // Needed beside the comparison above, which allows a few units in the last place either
        // way. With a maximum of 0.3 a result a hair above it would pass there but not here.
        EXPECT_LE(s.getValue(), c.maximum);
    }
}

TEST(SliderValues, TheResolutionTableSetsTheStepOfButtonsAndWheel)
{
    struct Case {
        int32_t index;
        uint32_t steps;
        float step;
    };
    // One step is 1 / (steps - 0.5), a little more than 1 / steps, so 129 steps give 1 / 128.5. A
    // coarser entry of the table counts only where it exceeds that: with 8 steps, 1/64 loses to
    // 1/7.5.
    const Case cases[] = {
        {0, 129, 1.0f / 128.5f}, // "Min": one step
        {1, 255, 1.0f / 64},     {2, 255, 1.0f / 16}, {3, 255, 1.0f / 8}, {4, 255, 0.5f},
        {1, 8, 1.0f / 7.5f}, // "Fine" smaller than one step is one step
        {9, 255, 1.0f / 254.5f},  // outside the table: one step
        {-3, 255, 1.0f / 254.5f},
    };
    for (const Case& c : cases) {
        SliderControl s;
        s.setSteps(c.steps);
        s.setResolution(c.index);
        // stepPosition() gives the position that a step would lead to, not the step's size. The
        // two are equal here only because a new slider stands at 0; for the same reason the step
        // down ends at 0.
        EXPECT_FLOAT_EQ(s.stepPosition(true), c.step) << c.index;
        EXPECT_FLOAT_EQ(s.stepPosition(false), 0.0f) << "clamped at 0";
    }
    EXPECT_STREQ(SliderControl::kResolutionNames[0], "Min");
    EXPECT_STREQ(SliderControl::kResolutionNames[4], "Switch");
}

TEST(SliderValues, MinimumAndMaximumCarryTheDefaultAlong)
{
    SliderControl s;
    s.setMaximum(SliderValue::fromFloat(255.0f));
    s.setDefaultValue(SliderValue::fromFloat(300.0f));
    EXPECT_EQ(s.defaultValue(), SliderValue::fromFloat(255.0f)) << "clamped to the range";
    s.setMaximum(SliderValue::fromFloat(100.0f));
    EXPECT_EQ(s.defaultValue(), SliderValue::fromFloat(100.0f));
    // The new minimum of 150 lies above the maximum of 100 set just before. The default then
    // follows the minimum, the limit that was set last.
    s.setMinimum(SliderValue::fromInt(150));
    EXPECT_EQ(s.defaultValue(), SliderValue::fromInt(150));
}

TEST(SliderValues, SmallMovesOfStepAndValueSettersAreIgnored)
{
    SliderControl s;
    s.setSteps(255);
    s.setMaximum(SliderValue::fromFloat(255.0f));
    s.setStepIndex(51);
    EXPECT_FLOAT_EQ(s.normalizedPosition(), 0.2f);
    // Reading the count also clears it. Without this call the requests from setStepIndex(51) would
    // still be there and the check for 0 below would fail.
    s.takeRepaintRequests();
    // The nudge is about 4e-8 of the range: large enough to be a different float from 51, but far
    // too small to be seen. The setter drops it instead of asking for a repaint.
    s.setPositionFromValue(51.00001f);
    EXPECT_EQ(s.takeRepaintRequests(), 0u);
    // An index beyond the last step is clamped to the end of the range, so 1000 of 255 gives
    // exactly 1.
    s.setStepIndex(1000);
    EXPECT_EQ(s.normalizedPosition(), 1.0f);
}

TEST(SliderValues, TheSectorFactorsWeighTheDragsDirection)
{
    // The slope of the two ramps, 0.9 divided by a quarter of pi: it takes the factor from 0.1 to
    // 1.0 within one eighth of a turn. At 1.2 that gives 0.4146 x 1.1459 + 0.1 = 0.575.
    constexpr float k = 1.1459155f;
    struct Case {
        float s, factor;
    };
    // Angles in radians, with 0 to the right and pi/2 upwards. Right counts a tenth and up counts
    // fully; left and down do the same with a minus sign. The sectors from 3/4 pi to pi and from
    // 7/4 pi to 2 pi give 0. Rows on a border, such as 2.3561945, show that the border belongs to
    // the sector that begins there.
    const Case cases[] = {
        {0.0f, 0.1f},
        {0.78f, 0.1f},
        {0.7853982f, 0.1f},
        {1.2f, (1.2f - 0.7853982f) * k + 0.1f},
        {1.5707964f, 1.0f},
        {2.3f, 1.0f},
        {2.3561945f, 0.0f},
        {3.0f, 0.0f},
        {3.1415927f, -0.1f},
        {3.9f, -0.1f},
        {4.3f, -0.1f - (4.3f - 3.9269907f) * k},
        {4.712389f, -1.0f},
        {5.4f, -1.0f},
        {5.497787f, 0.0f},
        {6.2f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(SliderControl::sectorFactor(c.s), c.factor, 1e-5f) << c.s;
}

// ---- drag ------------------------------------------------------------------------------------

TEST_F(Slider, ADragHidesAndHoldsThePointerAndWeighsTheDirection)
{
    slider->setStepIndex(128); // a press snaps the position to its step
    const float start = slider->normalizedPosition();
    hover(kMiddle);
    EXPECT_EQ(slider->state(), SliderControl::StateHover);
    mouse(Hcy::UIA::MouseDown, kMiddle);
    ASSERT_EQ(slider->state(), SliderControl::StateDragging);
    EXPECT_EQ(form->captureControl(), slider);
    EXPECT_EQ(form->cursorControl(), slider) << "the hidden pointer";

    // Ten pixels up: the full rate, 10 x 0.02 x 0.18.
    move({kMiddle.x, kMiddle.y - 10});
    EXPECT_NEAR(slider->normalizedPosition(), start + 0.036f, 1e-5f);
    ASSERT_FALSE(slider->warps.empty());
    EXPECT_EQ(slider->warps.back(), kMiddle) << "the pointer goes back to the anchor";
    // One event for the one move. It also shows that setStepIndex() at the top said nothing to the
    // listener: a position set by the program isn't announced as a user's change.
    EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 1);

    // Down-right: nothing.
    const float before = slider->normalizedPosition();
    // Moves are measured from the anchor, not from the last point sent, because the slider has put
    // the pointer back. This is 10 right and 10 down, exactly the angle 7/4 pi where the factor is
    // 0, so the position may be compared without a tolerance.
    move({kMiddle.x + 10, kMiddle.y + 10});
    EXPECT_EQ(slider->normalizedPosition(), before);
    // Ten pixels left: a tenth of the rate, downwards.
    move({kMiddle.x - 10, kMiddle.y});
    EXPECT_NEAR(slider->normalizedPosition(), before - 0.0036f, 1e-5f);

    // Forgets the returns to the anchor made during the drag, so that the one warp counted below
    // can only come from the release.
    slider->warps.clear();
    mouse(Hcy::UIA::MouseUp, kMiddle);
    EXPECT_EQ(slider->state(), SliderControl::StateHover);
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->cursorControl(), nullptr) << "the pointer shows again";
    ASSERT_EQ(slider->warps.size(), 1u);
    EXPECT_EQ(slider->warps[0], kMiddle) << "where the drag began";
    // The release snaps the position to its step.
    EXPECT_FLOAT_EQ(slider->normalizedPosition(), float(slider->getStepIndex()) / 255.0f);
}

TEST_F(Slider, AMovementBelowHalfAStepAccumulatesUntilItMakesOne)
{
    slider->setStepIndex(128);
    const float start = slider->normalizedPosition();
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle);
    // One pixel to the right: a tenth of 1 x 0.02 x 0.18, 0.09 of a step.
    int32_t pixels = 0;
    // The position doesn't change at all while the movement is being saved up, so the exact
    // comparison is meant. The limit of 20 ends the loop if the position never moves; the count of
    // 6 then fails instead of the test hanging.
    while (slider->normalizedPosition() == start && pixels < 20) {
        move({kMiddle.x + 1, kMiddle.y});
        ++pixels;
        if (slider->normalizedPosition() == start) { EXPECT_LT(std::fabs(slider->accumulator()) * 255.0f, 0.5f); }
    }
    EXPECT_EQ(pixels, 6) << "0.0918 of a step per pixel reaches half a step with the sixth";
    // The whole saved amount is applied at once, not just the last pixel: 6 x 0.00036 = 0.00216.
    // The accumulator must then be empty, or the same movement would count again with the next
    // pixel.
    EXPECT_NEAR(slider->normalizedPosition(), start + 6 * 0.00036f, 1e-5f);
    EXPECT_EQ(slider->accumulator(), 0.0f);

    // Shift: one pixel up at a fifth of the sensitivity is 0.18 of a step.
    const float before = slider->normalizedPosition();
    // 0.0036 / 5 = 0.00072, which is 0.18 of a step and too little to show. It has to stay in the
    // accumulator; a slow drag with Shift held would otherwise never move the slider.
    move({kMiddle.x, kMiddle.y - 1}, Hcy::UIA::ModifierShift);
    EXPECT_EQ(slider->normalizedPosition(), before);
    EXPECT_NE(slider->accumulator(), 0.0f);
}

TEST_F(Slider, AHorizontalSliderTakesMovesToTheRightAsUpwards)
{
    slider->setVertical(false);
    slider->setStepIndex(128);
    const float start = slider->normalizedPosition();
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle);
    // The weighting is turned by a quarter for a horizontal slider: right now has the full rate
    // that up has on a vertical one, and down takes the place of left with a tenth of the rate,
    // downwards.
    move({kMiddle.x + 10, kMiddle.y});
    EXPECT_NEAR(slider->normalizedPosition(), start + 0.036f, 1e-5f);
    move({kMiddle.x, kMiddle.y + 10});
    EXPECT_NEAR(slider->normalizedPosition(), start + 0.036f - 0.0036f, 1e-5f);
}

TEST_F(Slider, TheRightButtonDragsTheGhostMarkerAndTheLeftReleaseSwapsIt)
{
    slider->setStepIndex(64);
    const float start = slider->normalizedPosition();
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle, Hcy::UIA::MouseRight);
    ASSERT_EQ(slider->state(), SliderControl::StateDraggingMarker);
    // The marker starts at the slider's own position, so the right drag moves away from the
    // current value and not from an earlier marker.
    EXPECT_FLOAT_EQ(slider->ghostMarker(), start);
    move({kMiddle.x, kMiddle.y - 100}); // 100 x 0.02 x 0.18 = 0.36
    EXPECT_NEAR(slider->ghostMarker(), start + 0.36f, 1e-5f);
    EXPECT_FLOAT_EQ(slider->normalizedPosition(), start) << "the marker moves alone";

    // Left press: the value takes the marker.
    mouse(Hcy::UIA::MouseDown, kMiddle);
    EXPECT_EQ(slider->state(), SliderControl::StateDragging);
    // The tolerance of one step allows for the snap on pressing: 64/255 + 0.36 = 0.611 is 155.8
    // steps and becomes 156. The same holds for the value after the swap back.
    EXPECT_NEAR(slider->normalizedPosition(), start + 0.36f, 1.0f / 255);
    // Left release with the right still held: swapped back, marker drag on.
    mouse(Hcy::UIA::MouseUp, kMiddle);
    EXPECT_EQ(slider->state(), SliderControl::StateDraggingMarker);
    EXPECT_NEAR(slider->normalizedPosition(), start, 1.0f / 255);
    mouse(Hcy::UIA::MouseUp, kMiddle, Hcy::UIA::MouseRight);
    EXPECT_EQ(slider->state(), SliderControl::StateHover);
    // -1 lies outside the range of positions and means that there is no marker.
    EXPECT_EQ(slider->ghostMarker(), -1.0f);
    EXPECT_EQ(form->captureControl(), nullptr);
}

TEST_F(Slider, LeavingOrLosingTheCaptureEndsADrag)
{
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle);
    ASSERT_EQ(slider->state(), SliderControl::StateDragging);
    // Sent straight to the slider, without a button release, as when something else takes the
    // capture. The drag must end and the pointer show again; the state is hover, not idle, until
    // the slider hears that the pointer has left.
    slider->dispatchEvent(Hcy::TKL::EventCaptureEnded, nullptr);
    EXPECT_EQ(slider->state(), SliderControl::StateHover);
    EXPECT_EQ(form->cursorControl(), nullptr);
    Hcy::UIA::MouseMoveEvent left{0, 0, 0};
    slider->dispatchEvent(Hcy::UIA::EventMouseLeave, &left);
    EXPECT_EQ(slider->state(), SliderControl::StateIdle);
}

// ---- step buttons, menu ----------------------------------------------------------------------

TEST_F(Slider, AStepButtonStepsOnceWaitsThreeTicksThenRepeatsEvery60Ms)
{
    withStepButtons();
    hover(kOnIncrement);
    ASSERT_EQ(slider->state(), SliderControl::StateOverIncrement);
    const float step = slider->stepPosition(true); // "Default": 1/16
    mouse(Hcy::UIA::MouseDown, kOnIncrement);
    EXPECT_EQ(slider->state(), SliderControl::StateIncrementHeld);
    // 1/16 of 255 is 15.94, which rounds to step 16. The press itself makes this first step,
    // without waiting for a timer.
    EXPECT_EQ(slider->getStepIndex(), 16) << step;
    ms(180);
    EXPECT_EQ(slider->getStepIndex(), 16) << "three ticks of waiting";
    // The first 180 ms are three waits of 60 ms; the next 60 ms bring the first repeat. The 120 ms
    // after that bring two more, from 32 by way of 48 to 64.
    ms(60);
    EXPECT_EQ(slider->getStepIndex(), 32);
    ms(120);
    EXPECT_EQ(slider->getStepIndex(), 64);
    mouse(Hcy::UIA::MouseUp, kOnIncrement);
    EXPECT_EQ(slider->state(), SliderControl::StateOverIncrement);
    ms(240);
    EXPECT_EQ(slider->getStepIndex(), 64) << "the repeat stopped";
    // One event for the press and one for each of the three repeats. The release adds none.
    EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 4);

    hover(kOnDecrement);
    EXPECT_EQ(slider->state(), SliderControl::StateOverDecrement);
    mouse(Hcy::UIA::MouseDown, kOnDecrement);
    mouse(Hcy::UIA::MouseUp, kOnDecrement);
    EXPECT_EQ(slider->getStepIndex(), 48);
}

TEST_F(Slider, TheStepButtonsShowTheirFrameByState)
{
    withStepButtons();
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(300, 200, true));
    // Paints over a cleared picture and takes each button's base colour off the pixel at its
    // middle, which leaves the frame number. The frames are 0 while the slider is idle, 1 while
    // the pointer is elsewhere on the slider, 2 while the button is held and 3 while the pointer
    // is over it.
    const auto frames = [&] {
        target.fill(0);
        slider->paint(target);
        return std::pair{target.pixel(35, 14) - kIncrementColour, target.pixel(15, 14) - kDecrementColour};
    };
    EXPECT_EQ(frames(), (std::pair{0u, 0u})) << "idle";
    hover(kOnIncrement);
    EXPECT_EQ(frames(), (std::pair{3u, 1u})) << "over the increment button";
    mouse(Hcy::UIA::MouseDown, kOnIncrement);
    EXPECT_EQ(frames(), (std::pair{2u, 1u})) << "held";
    mouse(Hcy::UIA::MouseUp, kOnIncrement);
    hover(kOnDecrement);
    EXPECT_EQ(frames(), (std::pair{1u, 3u}));
    mouse(Hcy::UIA::MouseDown, kOnDecrement);
    EXPECT_EQ(frames(), (std::pair{1u, 2u}));
    mouse(Hcy::UIA::MouseUp, kOnDecrement);
    hover(kMiddle);
    EXPECT_EQ(frames(), (std::pair{1u, 1u}));
    slider->hideStepButtons();
    // A hidden button leaves the cleared pixel of 0, so taking off the base wraps around. The
    // expected number is that wrapped result, not a frame.
    EXPECT_EQ(frames().first, uint32_t(0u - kIncrementColour)) << "hidden";
    slider->showStepButtons();
    // Hiding doesn't forget the picture: it is still set when the buttons are shown again, without
    // another call to the setter.
    EXPECT_EQ(slider->rightMarkPicture(), kIncrement);
}

TEST_F(Slider, ARightClickOnAStepButtonOffersTheResolutions)
{
    withStepButtons();
    hover(kOnIncrement);
    mouse(Hcy::UIA::MouseDown, kOnIncrement, Hcy::UIA::MouseRight);
    ASSERT_TRUE(slider->isResolutionMenuOpen());
    Hcy::TKL::PopupMenu& menu = slider->resolutionMenu();
    ASSERT_EQ(menu.itemCount(), 5u);
    const char16_t* names[] = {u"Min", u"Fine", u"Default", u"Coarse", u"Switch"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(menu.item(i)->text, names[i]);
        // The items stand in the order of the resolution table, so an item's index is the
        // resolution it sets. Index 2, the default, carries the check mark, and choosing item 3
        // makes the resolution 3.
        EXPECT_EQ(menu.item(i)->checkState, i == 2 ? 1u : 0u) << i;
    }
    ASSERT_TRUE(menu.choose(&menu, 3));
    EXPECT_EQ(slider->resolution(), 3);
    EXPECT_EQ(listener.count(Hcy::TKL::EventResolutionChanged), 1);
    EXPECT_FALSE(slider->isResolutionMenuOpen());
    EXPECT_EQ(form->findControl(SliderControl::kOpenMenuId), nullptr) << "the menu left the form";

    // Turned off, the right click opens nothing.
    slider->setResolutionMenuEnabled(false);
    mouse(Hcy::UIA::MouseDown, kOnIncrement, Hcy::UIA::MouseRight);
    EXPECT_FALSE(slider->isResolutionMenuOpen());
}

// The open menu belongs to the form, which deletes its controls from the
// top layer down when it goes: the menu first, then the slider, which must
// not reach for it.
TEST_F(Slider, AFormDeletedWithTheMenuOpenDeletesBothOnce)
{
    withStepButtons();
    hover(kOnIncrement);
    mouse(Hcy::UIA::MouseDown, kOnIncrement, Hcy::UIA::MouseRight);
    ASSERT_TRUE(slider->isResolutionMenuOpen());
    ASSERT_NE(form->findControl(SliderControl::kOpenMenuId), nullptr);
    // Deleted alone, the menu is forgotten.
    std::unique_ptr<Hcy::TKL::Control> menu = form->removeControl(SliderControl::kOpenMenuId);
    menu.reset();
    EXPECT_EQ(slider->resolutionMenuIfAny(), nullptr);
    EXPECT_FALSE(slider->isResolutionMenuOpen());
    hover(kOnIncrement);
    mouse(Hcy::UIA::MouseDown, kOnIncrement, Hcy::UIA::MouseRight); // nothing to open
    form.reset();
}

TEST_F(Slider, AFormDeletedWithTheMenuOpenLeavesNothingBehind)
{
    withStepButtons();
    hover(kOnIncrement);
    mouse(Hcy::UIA::MouseDown, kOnIncrement, Hcy::UIA::MouseRight);
    ASSERT_TRUE(slider->isResolutionMenuOpen());
    form.reset();
    // The open menu is also known outside the form, through a static function. That entry must go
    // with the form, or the next menu to open would meet a deleted one. TearDown resets the form
    // again, which does nothing to an empty pointer.
    EXPECT_EQ(Hcy::TKL::PopupMenu::openRoot(), nullptr);
}

// ---- double click, ask first, wheel, keys ----------------------------------------------------

TEST_F(Slider, ADoubleClickResetsToTheDefaultUnlessAListenerTakesItOver)
{
    struct Case {
        bool asks;
        bool takesOver;
        float after;
        SliderControl::State state;
    };
    // Without the flag the slider isn't asking, so the double click resets and goes on as a press.
    // Once it asks, no drag starts whatever the answer, and the slider is left idle although the
    // pointer is still over it.
    const Case cases[] = {
        {false, false, 128.0f, SliderControl::StateDragging}, // the double click also starts a drag
        {true, false, 128.0f, SliderControl::StateIdle},
        {true, true, 40.0f, SliderControl::StateIdle},
    };
    for (const Case& c : cases) {
        // The rows share one slider and one listener, so flags, answers and recorded events are
        // all set afresh. Otherwise the flag of the second row would remain for any row added
        // after it.
        slider->clearEventFlags(SliderControl::SendsPress);
        if (c.asks) slider->setEventFlags(SliderControl::SendsPress);
        listener.takeOver = c.takesOver ? Hcy::TKL::EventSliderPress : 0;
        listener.heard.clear();
        slider->setPositionFromValue(40.0f);
        hover(kMiddle);
        mouse(Hcy::UIA::MouseDoubleClick, kMiddle);
        EXPECT_FLOAT_EQ(slider->getValue(), c.after) << c.asks << c.takesOver;
        EXPECT_EQ(slider->state(), c.state);
        EXPECT_EQ(listener.count(Hcy::TKL::EventSliderPress), c.asks ? 1 : 0);
        EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), c.takesOver ? 0 : 1);
        // Ends the drag that the first row leaves behind, so that the next row's hover doesn't
        // arrive as a drag movement.
        mouse(Hcy::UIA::MouseUp, kMiddle);
    }
}

TEST_F(Slider, AListenerThatIsAskedFirstCanTakeEachGestureOver)
{
    withStepButtons();
    struct Case {
        uint32_t flag;
        int32_t code;
        std::function<void()> gesture;
    };
    // Each gesture is stored as a function because it is run twice, first with the listener taking
    // it over and then without. It has to leave the pointer's button released, or the second run
    // would start in the middle of the first.
    const Case cases[] = {
        {SliderControl::SendsStep, Hcy::TKL::EventSliderStep,
         [&] {
             hover(kMiddle);
             mouse(Hcy::UIA::MouseDown, kMiddle);
             move({kMiddle.x, kMiddle.y - 50});
             mouse(Hcy::UIA::MouseUp, kMiddle);
         }},
        {SliderControl::SendsForward, Hcy::TKL::EventSliderForward,
         [&] {
             hover(kOnIncrement);
             mouse(Hcy::UIA::MouseDown, kOnIncrement);
             ms(300);
             mouse(Hcy::UIA::MouseUp, kOnIncrement);
         }},
        {SliderControl::SendsBack, Hcy::TKL::EventSliderBack,
         [&] {
             hover(kOnDecrement);
             mouse(Hcy::UIA::MouseDown, kOnDecrement);
             mouse(Hcy::UIA::MouseUp, kOnDecrement);
         }},
        {SliderControl::SendsWheel, Hcy::TKL::EventSliderWheel, [&] { wheel(120); }},
    };
    for (const Case& c : cases) {
        slider->clearEventFlags(0xFF);
        slider->setEventFlags(c.flag);
        slider->setPositionFromValue(100.0f);
        listener.heard.clear();
        listener.takeOver = c.code;
        c.gesture();
        // At least one, since a gesture may ask more than once: a button held for 300 ms asks
        // again with its repeats. All of them are refused here, so the value must not have moved
        // at all.
        EXPECT_GE(listener.count(c.code), 1) << c.code;
        EXPECT_FLOAT_EQ(slider->getValue(), 100.0f) << c.code << ": taken over, the slider stays";
        EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 0) << c.code;
        // Not taken over: the slider moves and says so.
        listener.takeOver = 0;
        listener.heard.clear();
        // Starts from 100 again without setting it, because the first run left the value there.
        // That is why any difference from 100 can be put down to this run.
        c.gesture();
        EXPECT_NE(slider->getValue(), 100.0f) << c.code;
        EXPECT_GE(listener.count(Hcy::TKL::EventValueChanged), 1) << c.code;
    }
}

TEST_F(Slider, TheWheelStepsOncePerNotchInTheDisplayedDirection)
{
    slider->setSteps(129);
    slider->setResolution(0);
    slider->setNormalizedPosition(0.5f);
    slider->setEventFlags(SliderControl::SendsWheel);
    listener.heard.clear();
    wheel(120);
    EXPECT_NEAR(slider->normalizedPosition(), 0.5f + 1.0f / 128.5f, 1e-6f);
    // The front entry is the wheel event: the slider asks before it moves, and the value change
    // follows. A value change in front would have direction 0 and fail this check.
    EXPECT_GT(listener.heard.front().direction, 0.0f);

    // Inverted: an upward wheel moves the shown position up, the position
    // down, and the listeners hear a negated amount.
    listener.heard.clear();
    slider->setInverted(true);
    // An inverted slider shows 1 - position. The first notch left the position at 0.5078, so it is
    // shown at 0.4922 and the second notch raises that by one step.
    const float shown = slider->displayPosition();
    wheel(120);
    EXPECT_NEAR(slider->displayPosition(), shown + 1.0f / 128.5f, 1e-6f);
    EXPECT_LT(listener.heard.front().direction, 0.0f);
}

TEST_F(Slider, KeysWorkOnlyWhenEnabledAndFocused)
{
    const auto key = [&](uint32_t code) {
        Hcy::UIA::KeyEvent e;
        e.keyCode = code;
        return slider->dispatchEvent(Hcy::UIA::EventKeyDown, &e);
    };
    slider->setPositionFromValue(250.0f);
    key(Hcy::UIA::KeyPageUp);
    EXPECT_FLOAT_EQ(slider->getValue(), 250.0f) << "not enabled";
    slider->setKeyboardEnabled(true);
    key(Hcy::UIA::KeyPageUp);
    EXPECT_FLOAT_EQ(slider->getValue(), 250.0f) << "no focus";
    // The focus, as the form's container gives it.
    slider->dispatchEvent(Hcy::TKL::EventFocusMoved, slider);
    ASSERT_TRUE(slider->hasFocus());
    struct Case {
        uint32_t key;
        float after;
    };
    // The rows run on from one another and can't be reordered. 250 plus ten steps stops at 255,
    // End goes to 0, one step gives 1 and ten more give 11. The second KeyDown at 0 changes
    // nothing but must still report the key as handled.
    const Case cases[] = {{Hcy::UIA::KeyPageUp, 255.0f}, {Hcy::UIA::KeyEnd, 0.0f},      {Hcy::UIA::KeyUp, 1.0f},
                          {Hcy::UIA::KeyPageUp, 11.0f},  {Hcy::UIA::KeyPageDown, 1.0f}, {Hcy::UIA::KeyDown, 0.0f},
                          {Hcy::UIA::KeyDown, 0.0f},     {Hcy::UIA::KeyHome, 255.0f}};
    for (const Case& c : cases) {
        EXPECT_TRUE(key(c.key));
        EXPECT_FLOAT_EQ(slider->getValue(), c.after) << c.key;
    }
}

// ---- value label -----------------------------------------------------------------------------

TEST_F(Slider, TheValueLabelShowsForASecondAfterAChangeAndWhileDragging)
{
    slider->setValueTextString(u"42");
    slider->setLabelText(u"Gain");
    EXPECT_FALSE(slider->labelShowsValue());
    slider->setNormalizedPosition(0.3f);
    EXPECT_TRUE(slider->labelShowsValue());
    ms(500);
    slider->setNormalizedPosition(0.4f); // the timer runs already
    // 980 ms have now passed since the first change and only 480 since the second. The label is
    // still up, and the 40 ms below take it past 1000 from the first change, so the second one
    // didn't start the second anew.
    ms(480);
    EXPECT_TRUE(slider->labelShowsValue());
    slider->takeRepaintRequests();
    ms(40);
    EXPECT_FALSE(slider->labelShowsValue()) << "a second after the change that started the timer";
    EXPECT_GT(slider->takeRepaintRequests(), 0u) << "the caption comes back";

    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle);
    // Twice as long as the label's normal second, so only the drag can be keeping the value on
    // show.
    ms(2000);
    EXPECT_TRUE(slider->labelShowsValue()) << "while dragging";
    mouse(Hcy::UIA::MouseUp, kMiddle);
    Hcy::UIA::MouseMoveEvent left{0, 0, 0};
    slider->dispatchEvent(Hcy::UIA::EventMouseLeave, &left);
    ms(2000);
    EXPECT_FALSE(slider->labelShowsValue());

    // These two settings are static and hold for every slider. The preference, when off, overrides
    // showing all labels, and so does the slider's own setting. Both are put back before the end,
    // since later tests in the same process would see them.
    SliderControl::setShowAllValueLabels(true);
    EXPECT_TRUE(slider->labelShowsValue()) << "\"Show Slider Values\"";
    SliderControl::setShowValuePreference(false);
    EXPECT_FALSE(slider->labelShowsValue()) << "the preference is off";
    SliderControl::setShowValuePreference(true);
    slider->setValueText(false);
    EXPECT_FALSE(slider->labelShowsValue()) << "this slider's label may not show values";
    SliderControl::setShowAllValueLabels(false);
}

TEST_F(Slider, TheLabelDrawsTheValueTextThenTheCaption)
{
    slider->setLabelFont(kFont);
    slider->setValueTextString(u"42");
    slider->setLabelText(u"G");
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    // Looks for a single pixel in the colour of the character's glyph, so the test doesn't depend
    // on where in the slider the label is placed.
    const auto shows = [&](char16_t character) {
        target.fill(0);
        slider->paint(target);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 100; ++x)
                if (target.pixel(x, y) == (kGlyphs | character)) return true;
        return false;
    };
    EXPECT_TRUE(shows(u'G'));
    EXPECT_FALSE(shows(u'4'));
    slider->setNormalizedPosition(0.5f);
    EXPECT_TRUE(shows(u'4'));
    EXPECT_FALSE(shows(u'G'));
    // 51 ticks of 20 ms, just past the label's second, so the caption has to be back.
    ms(1020);
    EXPECT_TRUE(shows(u'G'));
    EXPECT_FALSE(shows(u'4'));
}

// ---- drawing ---------------------------------------------------------------------------------

// A 10 x 101 vertical flat bar at (0, 0) over black.
struct FlatBar {
    FlatBar()
    {
        EXPECT_TRUE(target.resize(10, 101, true));
        slider.setRect(Rect{0, 0, 10, 101});
        // With 1000 steps, 0.3 and 0.5 fall exactly on a step and no rounding moves the expected
        // rows.
        slider.setSteps(1000);
    }
    const Hcy::UIA::Picture& paint()
    {
        target.fill(0xFF000000);
        slider.paint(target);
        return target;
    }
    // What a colour gives blended over `under`.
    static uint32_t over(uint32_t under, uint32_t colour)
    {
        Hcy::UIA::Picture one;
        EXPECT_TRUE(one.resize(1, 1, true));
        one.fill(under);
        // The colour is blended by the same picture code that the slider draws with, so an
        // expected pixel matches to the last bit without repeating the blending rule here.
        one.fillRect(0, 0, 1, 1, colour);
        return one.pixel(0, 0);
    }
    SliderControl slider;
    Hcy::UIA::Picture target;
};

TEST(SliderFlatBar, TheLinesRunFromThePositionToTheEndWithDefaultAndMarker)
{
    FlatBar bar;
    bar.slider.setDefaultValue(SliderValue::fromFloat(0.5f));
    bar.slider.setNormalizedPosition(0.3f); // P = 70, D = 50, E = 100
    const Hcy::UIA::Picture& shown = bar.paint();
    const uint32_t black = 0xFF000000;
    // A position p lies on row (1 - p) x 100, so 0.3 is row 70. The bar fills 71 to 99; the end
    // row 100 stays black. Columns 0 and 9 are both checked because the lines must reach across
    // the full width.
    for (int32_t y = 0; y < 101; ++y) {
        uint32_t expected = black;
        if (y == 70)
            expected = SliderControl::kPositionColour;
        else if (y > 70 && y < 100)
            expected = SliderControl::kBarColour;
        else if (y == 50)
            expected = FlatBar::over(black, SliderControl::kDefaultLineColour);
        EXPECT_EQ(shown.pixel(0, y), expected) << y;
        EXPECT_EQ(shown.pixel(9, y), expected) << y;
    }

    // At the default the bar is grey.
    bar.slider.setNormalizedPosition(0.5f);
    bar.paint();
    const uint32_t grey = FlatBar::over(black, SliderControl::kBarAtDefaultColour);
    EXPECT_EQ(bar.target.pixel(3, 60), grey);
    // The position line over the bar's first line, the default line over both.
    EXPECT_EQ(bar.target.pixel(3, 50),
              FlatBar::over(FlatBar::over(grey, SliderControl::kPositionAtDefaultColour),
                            SliderControl::kDefaultLineColour));

    // Filled from the default: P..D, the end line at D.
    bar.slider.setNormalizedPosition(0.3f);
    bar.slider.setFillFromDefault(true);
    bar.paint();
    EXPECT_EQ(bar.target.pixel(3, 70), SliderControl::kPositionColour);
    EXPECT_EQ(bar.target.pixel(3, 60), SliderControl::kBarColour);
    EXPECT_EQ(bar.target.pixel(3, 50), FlatBar::over(black, SliderControl::kFillEndColour));
    EXPECT_EQ(bar.target.pixel(3, 80), black);

    // Inverted: drawn at 1 - position.
    bar.slider.setFillFromDefault(false);
    bar.slider.setInverted(true);
    bar.paint();
    // 0.3 is shown at 0.7, which is row 30.
    EXPECT_EQ(bar.target.pixel(3, 30), SliderControl::kPositionColour);
}

TEST_F(Slider, TheGhostMarkerDrawsShortLinesFromItToTheEnd)
{
    // The fixture's slider is 30 x 101 at (10, 10); 255 steps.
    slider->setNormalizedPosition(0.3f);
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDown, kMiddle, Hcy::UIA::MouseRight);
    // This ends at y = -79, above the slider and the form. The move still arrives because the
    // press has captured the pointer.
    move({kMiddle.x, kMiddle.y - 139}); // 0.3 + 139 x 0.0036 = 0.8004
    ASSERT_NEAR(slider->ghostMarker(), 0.8f, 0.001f);
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    target.fill(0xFF000000);
    slider->paint(target);
    const uint32_t black = 0xFF000000;
    const uint32_t once = FlatBar::over(black, SliderControl::kMarkerColour);
    // M = 20: twice there; 21..99 once; 8 pixels long; no bar while the
    // marker is dragged, but the position line.
    EXPECT_EQ(target.pixel(10, 10 + 20), FlatBar::over(once, SliderControl::kMarkerColour));
    EXPECT_EQ(target.pixel(17, 10 + 40), once);
    EXPECT_EQ(target.pixel(18, 10 + 40), black) << "8 pixels long";
    EXPECT_EQ(target.pixel(25, 10 + 90), black) << "no bar while the marker is dragged";
    EXPECT_EQ(target.pixel(25, 10 + 70), SliderControl::kPositionColour);
}

TEST_F(Slider, AKnobShowsTheFrameOfItsPosition)
{
    slider->setKnobMode(true);
    slider->setKnobPicture(kKnob);
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    struct Case {
        float position;
        uint32_t frame;
    };
    // 1.0 must give frame 4, the last of the five, and not one past the end of the strip.
    for (const Case& c : {Case{0.0f, 0}, Case{0.3f, 1}, Case{0.4f, 2}, Case{1.0f, 4}}) {
        slider->setNormalizedPosition(c.position);
        target.fill(0);
        slider->paint(target);
        EXPECT_EQ(target.pixel(20, 20), kKnobColour + c.frame) << c.position;
    }
    slider->setEnabled(false);
    target.fill(0);
    slider->paint(target);
    EXPECT_EQ(target.pixel(20, 20), 0u) << "disabled, without a disabled picture";
}

// ---- an empty value range --------------------------------------------------------------------

TEST_F(Slider, AnEmptyValueRangeSitsAtZeroThroughEveryGesture)
{
    withStepButtons();
    slider->setKeyboardEnabled(true);
    slider->setMinimum(SliderValue::fromFloat(7.0f));
    // With both limits at 7, turning a value into a position would divide 0 by 0. The slider has
    // to settle on position 0 instead, and each gesture below takes another way to that division.
    slider->setMaximum(SliderValue::fromFloat(7.0f));
    slider->setPositionFromValue(7.0f);
    EXPECT_EQ(slider->normalizedPosition(), 0.0f);
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    // NaN has to be asked for by name, since it equals nothing, itself included. Painting after
    // every gesture also takes the position through the drawing code, where it is turned into rows
    // and frames.
    const auto check = [&](const char* what) {
        EXPECT_FALSE(std::isnan(slider->normalizedPosition())) << what;
        EXPECT_FALSE(std::isnan(slider->getValue())) << what;
        EXPECT_FALSE(std::isnan(slider->defaultPosition())) << what;
        target.fill(0);
        slider->paint(target);
    };
    hover(kMiddle);
    mouse(Hcy::UIA::MouseDoubleClick, kMiddle);
    check("double click");
    move({kMiddle.x, kMiddle.y - 30});
    check("drag");
    mouse(Hcy::UIA::MouseUp, kMiddle);
    check("release");
    EXPECT_EQ(slider->normalizedPosition(), 0.0f);
    wheel(120);
    check("wheel");
    Hcy::UIA::KeyEvent up;
    up.keyCode = Hcy::UIA::KeyUp;
    slider->dispatchEvent(Hcy::UIA::EventKeyDown, &up);
    check("key");
    hover(kOnIncrement);
    mouse(Hcy::UIA::MouseDown, kOnIncrement);
    // Long enough for the repeat to fire, after 240 and again after 300 ms, so the timer's step is
    // tried as well as the press.
    ms(300);
    mouse(Hcy::UIA::MouseUp, kOnIncrement);
    check("step button");
    EXPECT_EQ(slider->normalizedPosition(), 0.0f);
    // A NaN from outside is turned into 0 as well, and doesn't stay in the slider to spoil later
    // sums.
    slider->setNormalizedPosition(std::nanf(""));
    check("NaN");
    EXPECT_EQ(slider->normalizedPosition(), 0.0f);
}

// ---- repainting ------------------------------------------------------------------------------

TEST_F(Slider, OnlyTheSlidersThatChangedAskToBeRepainted)
{
    std::vector<SliderControl*> sliders;
    for (int32_t i = 0; i < 150; ++i) {
        auto made = std::make_unique<SliderControl>("Slider", 100 + i);
        // 30 columns by 5 rows of 10 x 40 fill the form without overlapping, so no slider covers
        // another.
        made->setRect(Rect{(i % 30) * 10, (i / 30) * 40, (i % 30) * 10 + 10, (i / 30) * 40 + 40});
        made->setSteps(255);
        sliders.push_back(static_cast<SliderControl*>(form->addControl(std::move(made))));
    }
    for (SliderControl* s : sliders) s->setNormalizedPosition(0.5f);
    // Taking the mask also clears it. This empties what adding and the first change left behind,
    // so that the count below is of the second round alone.
    for (SliderControl* s : sliders) s->takeDirtyMask();
    // Every fifteenth slider really moves, from 0 to 135, which makes ten. The other 140 are set
    // to the position they already have, and that must not ask for a repaint.
    for (int32_t i = 0; i < 150; ++i) sliders[size_t(i)]->setNormalizedPosition(i % 15 == 0 ? 0.7f : 0.5f);
    int32_t dirty = 0;
    for (SliderControl* s : sliders) dirty += s->takeDirtyMask() != 0;
    EXPECT_EQ(dirty, 10);
}

} // namespace SliderInputTests

namespace SliderInputTests {

TEST_F(Slider, AFaderMovesItsHandleAlongTheTrackAndFillsTheRangeBar)
{
    // The 30 x 30 strip as the handle (frame 0 while enabled), the step
    // button picture as the range bar over a 4-pixel track at x 13..17.
    slider->setKnobPicture(kKnob);
    slider->setRangeBarPicture(kDecrement);
    slider->setRangeBarRect(Rect{13, 0, 17, 101});
    slider->setDefaultValue(SliderValue::fromFloat(0.0f));
    slider->setStepIndex(255);
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    // Finds the first row in the handle's colour along x = 11. That column is inside the handle
    // but outside the range bar at 23 to 26, so the bar can't be mistaken for it. -1 means no
    // handle was drawn.
    const auto handleTop = [&] {
        target.fill(0);
        slider->paint(target);
        for (int32_t y = 0; y < 200; ++y)
            if (target.pixel(11, y) == kKnobColour) return y;
        return -1;
    };
    // y = top + round((1 - p) x (height - handle height)) = 10 + (1 - p) x 71.
    EXPECT_EQ(handleTop(), 10);
    slider->setStepIndex(0);
    EXPECT_EQ(handleTop(), 81);
    slider->setStepIndex(51); // p = 0.2: 10 + round(56.8)
    EXPECT_EQ(handleTop(), 67);
    // The range bar runs from the default (the bottom) to the position:
    // rows 10 + round(0.8 x 101) = 91 .. 111 at x 23..26, under the handle
    // where they meet.
    EXPECT_EQ(target.pixel(24, 100), kDecrementColour);
    EXPECT_EQ(target.pixel(24, 60), 0u) << "above the position";
    EXPECT_EQ(target.pixel(22, 100), 0u) << "beside the track";

    // Disabled: the handle's second frame.
    slider->setEnabled(false);
    target.fill(0);
    slider->paint(target);
    EXPECT_EQ(target.pixel(11, 70), kKnobColour + 1);
}

TEST_F(Slider, APictureWithoutFramesOrWithoutAnIdIsDrawnSafely)
{
    // A knob whose picture id names nothing: drawn without it.
    slider->setKnobMode(true);
    // No picture was registered under 999. The lookup comes to nothing and the pixel must stay as
    // it was cleared.
    slider->setKnobPicture(999);
    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(100, 200, true));
    target.fill(0);
    slider->setNormalizedPosition(0.5f);
    slider->paint(target);
    EXPECT_EQ(target.pixel(20, 20), 0u);
    // A strip that says it has no frames is one frame, at every position.
    slider->setKnobPicture(kNoFrames);
    for (float p : {0.0f, 0.5f, 1.0f}) {
        slider->setNormalizedPosition(p);
        target.fill(0);
        slider->paint(target);
        EXPECT_EQ(target.pixel(20, 20), kKnobColour) << p;
    }
}

} // namespace SliderInputTests

namespace SliderInputTests {

// A fader's step buttons that sit across its handle's path at the track's
// ends shorten the travel: the handle at an end stands beside the button
// (the crossfader's "-" and "+" at its two ends, a pitch fader's pair
// below it), never under it; buttons beside the path change nothing.
TEST_F(Slider, AFadersHandleStaysClearOfStepButtonsAtTheEndsOfItsPath)
{
    slider->setKnobPicture(kKnob); // a 30 x 30 handle
    slider->setIncrementButtonPicture(kIncrement);
    slider->setDecrementButtonPicture(kDecrement);
    struct Case {
        const char* what;
        bool vertical;
        Rect control, increment, decrement;
        Rect atMinimum, atMaximum;
    };
    // Button rectangles count from the slider's corner, the expected handles from the form's. In
    // the first row the buttons take 10 pixels at each end, so the handle runs from 10 + 10 = 20
    // to 110 - 10 - 30 = 70. In the third both lie at the bottom, so only the minimum moves up,
    // from 81 to 71.
    const Case cases[] = {
        {"horizontal, a button at each end", false, {10, 10, 110, 40}, {90, 0, 100, 30}, {0, 0, 10, 30},
         {20, 10, 50, 40}, {70, 10, 100, 40}},
        {"horizontal, the buttons below the handle's path", false, {10, 10, 110, 40}, {90, 32, 100, 40},
         {0, 32, 10, 40}, {10, 10, 40, 40}, {80, 10, 110, 40}},
        {"vertical, both buttons below the track", true, {10, 10, 40, 111}, {15, 91, 30, 101}, {0, 91, 15, 101},
         {10, 71, 40, 101}, {10, 10, 40, 40}},
    };
    for (const Case& c : cases) {
        slider->setVertical(c.vertical);
        slider->setRect(c.control);
        slider->setIncrementButtonRect(c.increment);
        slider->setDecrementButtonRect(c.decrement);
        slider->setNormalizedPosition(0.0f);
        EXPECT_EQ(slider->handleRect(), c.atMinimum) << c.what;
        slider->setNormalizedPosition(1.0f);
        EXPECT_EQ(slider->handleRect(), c.atMaximum) << c.what;
    }
}

// Faders over the form's picture: the form skips painting below what its
// controls call opaque, so a fader may claim only what it draws opaque. A
// fader without a background hides the picture under its handle only, and
// the form learns where the handle went; a background panel is drawn only
// while the slider is enabled, so a disabled one hides only its handle.
TEST_F(Slider, AFaderOverABackgroundPictureHidesOnlyWhatItDrawsOpaque)
{
    form->setBackgroundType(Hcy::TKL::TextPanelPicture);
    form->setBackgroundPicture(kBackdrop);
    form->updateBackground();
    constexpr uint32_t kPanel = 0xFF203040;
    auto made = std::make_unique<SliderControl>("Slider", 8);
    made->backgroundPanel().setType(Hcy::TKL::TextPanelColour);
    made->backgroundPanel().setColour(kPanel);
    made->setRect(Rect{60, 10, 90, 111});
    made->setSteps(255);
    SliderControl* panelled = static_cast<SliderControl*>(form->addControl(std::move(made)));
    for (SliderControl* s : {static_cast<SliderControl*>(slider), panelled}) {
        s->setKnobPicture(kKnob);
        s->setStepIndex(51);
    }
    // The handle at 10 + round(0.8 x 71) = 67, 30 x 30.
    EXPECT_EQ(slider->handleRect(), (Rect{10, 67, 40, 97}));
    EXPECT_EQ(slider->opaqueArea(), slider->handleRect());
    // An enabled panel in a solid colour covers the whole slider, so all of it may be claimed, not
    // only the handle.
    EXPECT_EQ(panelled->opaqueArea(), panelled->getRect());

    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(300, 200, true));
    target.fill(0);
    // Paints only what the form reports as changed, and the target keeps its pixels from one call
    // to the next. An area that the form fails to report therefore keeps its old pixels, and
    // shows() counts them as wrong.
    const auto repaint = [&] {
        Hcy::GP::UpdateRegion dirty;
        if (form->getRepaintRegion(dirty)) form->paintTo(target, dirty);
    };
    // Every pixel: a handle, the enabled panel, or the form's picture.
    const auto shows = [&](const char* when) {
        int32_t wrong = 0;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                // Built up in the order of drawing, the later layer replacing the earlier:
                // picture, panel, handle. The handle's place is asked of the slider itself, so its
                // fixed coordinates are checked separately outside.
                uint32_t expected = backdropAt(x, y);
                if (panelled->isEnabled() && panelled->getRect().contains(Point{x, y})) expected = kPanel;
                for (SliderControl* s : {static_cast<SliderControl*>(slider), panelled})
                    if (s->handleRect().contains(Point{x, y})) expected = kKnobColour + (s->isEnabled() ? 0 : 1);
                // Counted and checked once at the end, so a misplaced picture gives one failure
                // and not up to 60000.
                wrong += target.pixel(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << when;
    };
    // What the form's occlusion holds: the opaque areas of the sliders.
    const auto occluded = [&](const char* when) {
        const Hcy::GP::UpdateRegion& region = form->layerRegion(0);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                const bool expected =
                    slider->opaqueArea().contains(Point{x, y}) || panelled->opaqueArea().contains(Point{x, y});
                // Asks about one pixel at a time, which compares the region exactly whatever
                // rectangles it is made of. Claiming too much would leave holes in the picture
                // below; claiming too little only costs painting.
                const bool covered = region.classify(Hcy::GP::RegionRect{x, y, x + 1, y + 1}) ==
                                     Hcy::GP::UpdateRegion::Covered;
                ASSERT_EQ(covered, expected) << when << " at " << x << "," << y;
            }
    };
    form->invalidateAll();
    repaint();
    shows("painted whole");
    occluded("painted whole");

    // The handle moves up: its old place shows the picture again.
    slider->setStepIndex(204); // 10 + round(0.2 x 71) = 24
    EXPECT_EQ(slider->opaqueArea(), (Rect{10, 24, 40, 54}));
    // The stale mark has to be there before the repaint. If the form went on using the old region,
    // it would skip the picture where the handle used to be.
    EXPECT_TRUE(form->layerRegionsStale());
    repaint();
    shows("after the move");
    occluded("after the move");

    // Disabled, the panelled slider draws its handle (second frame) and no
    // panel: the picture shows around the handle.
    panelled->setEnabled(false);
    EXPECT_EQ(panelled->opaqueArea(), panelled->handleRect());
    EXPECT_TRUE(form->layerRegionsStale());
    repaint();
    shows("disabled");
    occluded("disabled");
    panelled->setEnabled(true);
    repaint();
    shows("enabled again");

    // A knob over a transparent background hides nothing.
    slider->setKnobMode(true);
    // A knob has no handle that travels, so the rectangle is empty too, and the form must paint
    // everything below it.
    EXPECT_TRUE(slider->opaqueArea().isEmpty());
    EXPECT_TRUE(slider->handleRect().isEmpty());
}

} // namespace SliderInputTests
