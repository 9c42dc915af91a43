// The toolkit switch: which frame each state shows, the click logic of its
// modes (toggling, momentary, release inside, repeats, raw reports), the
// buttons it answers, the disabled caption font, and its record in the
// current and an older layout.

#include "libs/tkl/SwitchControl.h"

#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::SwitchControl;

namespace {

// Splits what the switch tells by event type. A value change leaves its value and its cause at the
// same index of two lists, while other events leave just their type, so a test can compare the run
// of values without touch events mixed in. The cast to SwitchClickEvent sits behind the type check
// because other event types may carry other data.
struct Clicks : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void* event) override
    {
        if (eventType == Hcy::TKL::EventValueChanged) {
            const auto* click = static_cast<const Hcy::TKL::SwitchClickEvent*>(event);
            values.push_back(click->value);
            causes.push_back(click->causeType);
        } else {
            others.push_back(eventType);
        }
        return false;
    }
    std::vector<int32_t> values;
    std::vector<int32_t> causes;
    std::vector<int32_t> others;
};

// Holds one switch, id 2, at (10, 10) - (30, 20) on a form, with a listener attached. Tests drive
// it by handing events straight to its handler and then read the switch, the form's tick count and
// the listener's lists.
class Switch : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<Hcy::TKL::Form>();
        form->setFormContainer(&container);
        form->updateBackground();
        auto made = std::make_unique<SwitchControl>();
        made->setId(2);
        made->setRect(Hcy::UIA::Rect{10, 10, 30, 20});
        // The move gives the switch to the form; the pointer kept here is borrowed and good only
        // while the form holds the control.
        button = static_cast<SwitchControl*>(form->addControl(std::move(made)));
        button->addListener(&clicks);
    }
    // Bypasses the form's own dispatch, so the event reaches the switch wherever the point lies.
    // That is what lets a test release at (50, 50), outside the rectangle. The default point (15,
    // 15) is inside it.
    bool mouse(int32_t action, int32_t x = 15, int32_t y = 15, int32_t which = Hcy::UIA::MouseLeft)
    {
        Hcy::UIA::MouseEvent m{x, y, 0, which, action};
        return button->handleEvent(Hcy::UIA::EventMouse, &m);
    }
    // Hands the timer event to the switch itself, whether or not it is subscribed at the form. A
    // test that cares about the subscription has to look at the form's tickCount as well.
    void tick()
    {
        int32_t tickEvent = 0;
        button->handleEvent(Hcy::UIA::EventTimer, &tickEvent);
    }

    // First: every region of the test is gone before the pool ends.
    struct RegionPool {
        // Members are built in the order they are declared, so the pool is open before the
        // container and the form exist.
        RegionPool() { Hcy::GP::startRegionPool(); }
        ~RegionPool() { Hcy::GP::endRegionPool(); }
    } pool;
    // Declared before the form, which keeps a pointer to it, so it is destroyed after the form.
    RecordingContainer container;
    std::unique_ptr<Hcy::TKL::Form> form;
    SwitchControl* button = nullptr;
    Clicks clicks;
};

} // namespace

// Three blocks of two frames (plain, pressed, hover) and one disabled frame make seven: (7 - 1) /
// 3 = 2 per state. The value picks the frame inside its block, so value 1 shows 0 + 1 = 1 plain, 2
// + 1 = 3 pressed and 4 + 1 = 5 under the mouse.
TEST(SwitchFrames, SevenFramesWithEveryBlockGiveTwoPerState)
{
    // The switch is given this picture's address, so the picture is declared first and outlives
    // it.
    Hcy::UIA::Picture strip;
    ASSERT_TRUE(strip.resize(70, 10, true));
    strip.setFrameCount(7);
    SwitchControl button;
    button.textPanel().setPictureObject(&strip);
    button.setPressedFrames(true);
    button.setStateFrames(true);
    button.setDisabledFrame(true);
    EXPECT_EQ(button.framesPerState(), 2);
    button.setValue(1);
    EXPECT_EQ(button.currentFrame(), 1);
    button.setPressed(true);
    EXPECT_EQ(button.currentFrame(), 3);
    // The press is taken back before the mouse enters, so the next frame comes from the hover
    // block alone.
    button.setPressed(false);
    Hcy::UIA::MouseMoveEvent enter{};
    button.handleEvent(Hcy::UIA::EventMouseEnter, &enter);
    EXPECT_EQ(button.currentFrame(), 5);
    // The value is still 1, yet the frame is 6 and not 7: the disabled block has a single frame,
    // whatever the value.
    button.setEnabled(false);
    EXPECT_EQ(button.currentFrame(), 6);

    // One frame: frame 0 whatever the state.
    Hcy::UIA::Picture single;
    ASSERT_TRUE(single.resize(10, 10, true));
    SwitchControl plain;
    plain.textPanel().setPictureObject(&single);
    plain.setPressedFrames(true);
    plain.setValue(1);
    plain.setPressed(true);
    EXPECT_EQ(plain.currentFrame(), 0);
}

TEST_F(Switch, AMomentaryButtonIsOnWhileHeldAndToldTwice)
{
    button->setMode(SwitchControl::ModePressAndRelease);
    button->setPressedFrames(true);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown));
    EXPECT_EQ(button->value(), 1);
    // The capture lasts from press to release, so the switch can learn of the release even when
    // the mouse has moved away.
    EXPECT_TRUE(button->hasMouseCapture());
    EXPECT_EQ(button->pressedCount(), 1);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseUp));
    EXPECT_EQ(button->value(), 0);
    EXPECT_FALSE(button->hasMouseCapture());
    EXPECT_EQ(clicks.values, (std::vector<int32_t>{1, 0}));
    // A touch began with the press and ended with the release.
    EXPECT_EQ(clicks.others, (std::vector<int32_t>{Hcy::TKL::EventTouchBegin, Hcy::TKL::EventTouchEnd}));
}

TEST_F(Switch, AReleaseInsideActsAndAReleaseOutsideDoesNothing)
{
    button->setMode(SwitchControl::ModeReleaseInside);
    button->setPressedFrames(true);
    mouse(Hcy::UIA::MouseDown);
    // The release at (50, 50) drops the press: the value stays 0 and no value change is told.
    mouse(Hcy::UIA::MouseUp, 50, 50);
    EXPECT_EQ(button->value(), 0);
    EXPECT_TRUE(clicks.values.empty());
    mouse(Hcy::UIA::MouseDown);
    // (29, 19) is the last pixel inside, next to the right and bottom edges at 30 and 20.
    mouse(Hcy::UIA::MouseUp, 29, 19);
    EXPECT_EQ(button->value(), 1);
    EXPECT_EQ(clicks.values, (std::vector<int32_t>{1}));

    // Without pressed frames the press itself flips the value.
    button->setPressedFrames(false);
    mouse(Hcy::UIA::MouseDown);
    // The value was 1 from the release before, so the flip gives 0 already here, with no release
    // sent.
    EXPECT_EQ(button->value(), 0);
}

TEST_F(Switch, ButtonsAndDoubleClicks)
{
    // Left button only: a right press is not handled.
    EXPECT_FALSE(mouse(Hcy::UIA::MouseDown, 15, 15, Hcy::UIA::MouseRight));
    EXPECT_EQ(button->value(), 0);
    button->setLeftButtonOnly(false);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown, 15, 15, Hcy::UIA::MouseRight));
    EXPECT_EQ(button->value(), 1);
    // Ends the right button's press, so that the double click below starts a new one.
    mouse(Hcy::UIA::MouseUp, 15, 15, Hcy::UIA::MouseRight);
    // A double click counts as a second press.
    mouse(Hcy::UIA::MouseDoubleClick);
    EXPECT_EQ(button->value(), 0);
    mouse(Hcy::UIA::MouseUp);
    // Two presses, two reports: 0 to 1 by the right button, 1 to 0 by the double click. In this
    // mode the releases report no value.
    EXPECT_EQ(clicks.values, (std::vector<int32_t>{1, 0}));
}

// The press tells one click at once and subscribes the switch to the form's ticks. With a first
// repeat setting of 4, ticks one to four pass silently and the fifth tells the second click. The
// release ends the subscription.
TEST_F(Switch, ARepeatingButtonRepeatsOnTheTickAfterItsDelay)
{
    button->setMode(SwitchControl::ModeRepeat);
    button->setToggle(false);
    button->setRepeat(4, 0);
    mouse(Hcy::UIA::MouseDown);
    EXPECT_EQ(form->tickCount(), 1u);
    EXPECT_EQ(clicks.values.size(), 1u);
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(clicks.values.size(), 1u);
    tick();
    EXPECT_EQ(clicks.values.size(), 2u);
    // A repeat names the timer as its cause, so a listener can tell it from the click made by the
    // press itself.
    EXPECT_EQ(clicks.causes.back(), Hcy::UIA::EventTimer);
    mouse(Hcy::UIA::MouseUp);
    EXPECT_EQ(form->tickCount(), 0u);
}

TEST_F(Switch, ARawButtonReportsEveryButtonEventWithoutToggling)
{
    button->setMode(SwitchControl::ModeRaw);
    mouse(Hcy::UIA::MouseDown);
    mouse(Hcy::UIA::MouseUp);
    // Press and release are both told, each with the unchanged value 0.
    EXPECT_EQ(clicks.values, (std::vector<int32_t>{0, 0}));
    EXPECT_FALSE(button->hasMouseCapture());
    // With silent set, the same press comes back as not handled.
    button->setSilent(true);
    EXPECT_FALSE(mouse(Hcy::UIA::MouseDown));
}

// The disabled font only stands in while the switch is disabled. Font 3 is kept underneath and
// returns on enabling, without being set again.
TEST(SwitchFont, ADisabledSwitchShowsItsCaptionInTheDisabledFont)
{
    SwitchControl button;
    button.setFont(3);
    button.setDisabledFont(12);
    button.setEnabled(false);
    EXPECT_EQ(button.getFontId(), 12u);
    button.setEnabled(true);
    EXPECT_EQ(button.getFontId(), 3u);
}

TEST(SwitchRecord, TheCurrentRecordRoundTripsAndAnOldOneShowsItsPicture)
{
    Common c;
    c.right = 20, c.bottom = 10;
    Bytes record = common(c);
    const Bytes part = switchPart(4, 1);
    record.insert(record.end(), part.begin(), part.end());
    SwitchControl read;
    {
        PictureFiles::BytesStream in(record);
        ASSERT_TRUE(read.read(in.stream()));
    }
    EXPECT_EQ(read.mode(), 4u);
    EXPECT_EQ(read.value(), 1);
    // Compares the written bytes with the whole input, common part included, so a field dropped by
    // the read or moved by the write shows up here.
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return read.write(s); }), record);

    // Version 8: value, picture id, the flags, mode, repeat interval and
    // delay, double clicks.
    Bytes old = common(c);
    Writer w;
    w.u32(8).u32(1).u32(77).u8(0).u8(1).u8(1).u8(0).u8(1).u32(1).u32(0).u32(1).u8(1);
    old.insert(old.end(), w.bytes.begin(), w.bytes.end());
    SwitchControl legacy;
    {
        PictureFiles::BytesStream in(old);
        ASSERT_TRUE(legacy.read(in.stream()));
    }
    EXPECT_EQ(legacy.getPictureId(), 77u);
    // The old layout stores a bare picture id and no panel type, so the read itself has to choose
    // the picture panel.
    EXPECT_EQ(legacy.textPanel().type(), uint32_t(Hcy::TKL::TextPanelPicture));
    EXPECT_EQ(legacy.mode(), 1u);

    // Below version 5: the read fails.
    Bytes ancient = common(c);
    Writer v4;
    v4.u32(4).u32(0);
    ancient.insert(ancient.end(), v4.bytes.begin(), v4.bytes.end());
    SwitchControl failed;
    PictureFiles::BytesStream in(ancient);
    EXPECT_FALSE(failed.read(in.stream()));
}

// A link switch opens only web addresses; anything else is refused with the
// browser message, and the switch stays usable.
TEST_F(Switch, ALinkSwitchOpensOnlyWebAddresses)
{
    std::vector<std::string> opened;
    // The opener is set on the class, not on one switch, and it refers to a local of this test. It
    // has to be replaced before the test ends.
    SwitchControl::setLinkOpener([&](const std::string& link) {
        opened.push_back(link);
        return true;
    });
    int boxes = 0;
    // Answers Ok in place of a real message box and counts the calls, so a refusal can be checked
    // without anyone pressing a button.
    Hcy::GP::setMessageBoxHook([&](const Hcy::GP::MessageBoxRequest& request) {
        EXPECT_EQ(request.message, Hcy::GP::String(u"Problems while starting the Internet browser!"));
        ++boxes;
        return int32_t(Hcy::GP::MB_Ok);
    });
    const struct {
        std::string link;
        bool opens;
    } cases[] = {
        {"http://example.org/", true},
        {"https://example.org/shop?id=1", true},
        {"HTTPS://Example.org", true},
        {"", false},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"~/.local/share/applications/evil.desktop", false},
        {"evil.desktop", false},
        {"-x http://example.org", false},
        {"javascript:alert(1)", false},
        {"http://example.org/a b", false},
        {"http://example.org/\nfile:///x", false},
        {"ftp://example.org/", false},
    };
    button->setMode(SwitchControl::ModeLink);
    for (const auto& c : cases) {
        // Both records start afresh for each link, so what is counted belongs to this case alone.
        opened.clear();
        boxes = 0;
        button->setLink(c.link);
        mouse(Hcy::UIA::MouseDown);
        mouse(Hcy::UIA::MouseUp);
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.link} : std::vector<std::string>{}) << c.link;
        EXPECT_EQ(boxes, c.opens ? 0 : 1) << c.link;
        EXPECT_FALSE(button->armed()) << c.link;
    }
    // An opener that fails shows the message as well.
    SwitchControl::setLinkOpener([](const std::string&) { return false; });
    boxes = 0;
    button->setLink("https://example.org/");
    mouse(Hcy::UIA::MouseDown);
    mouse(Hcy::UIA::MouseUp);
    EXPECT_EQ(boxes, 1);
    SwitchControl::setLinkOpener({});
    // The hook refers to the local counter above, so it must not stay installed once the test
    // returns.
    Hcy::GP::setMessageBoxHook({});
}

TEST_F(Switch, CountsNeverGoBelowZeroAndHidingOrALostCaptureEndThePress)
{
    button->setStateFrames(true);
    button->setPressedFrames(true);
    button->setMode(SwitchControl::ModePressAndRelease);
    Hcy::UIA::MouseMoveEvent at{15, 15, 0};
    // A leave without an enter, and below it a release without a press, must leave both counts at
    // 0. At -1, the next enter or press would only bring the count back to 0 and the switch would
    // not show it.
    button->handleEvent(Hcy::UIA::EventMouseLeave, &at);
    button->setPressed(false);
    EXPECT_EQ(button->hoverCount(), 0);
    EXPECT_EQ(button->pressedCount(), 0);
    clicks.others.clear();
    button->handleEvent(Hcy::UIA::EventMouseEnter, &at);
    mouse(Hcy::UIA::MouseDown);
    EXPECT_EQ(button->hoverCount(), 1);
    EXPECT_EQ(button->pressedCount(), 1);
    // Hidden in the middle of the press: the press ends, capture and touch
    // with it.
    button->setVisible(false);
    EXPECT_EQ(button->hoverCount(), 0);
    EXPECT_EQ(button->pressedCount(), 0);
    EXPECT_FALSE(button->armed());
    EXPECT_FALSE(button->hasMouseCapture());
    EXPECT_EQ(clicks.others, (std::vector<int32_t>{Hcy::TKL::EventTouchBegin, Hcy::TKL::EventTouchEnd}));
    button->setVisible(true);

    // The capture lost in the middle of a press ends the touch once.
    clicks.others.clear();
    mouse(Hcy::UIA::MouseDown);
    ASSERT_TRUE(button->armed());
    int32_t scratch = 0;
    button->handleEvent(Hcy::TKL::EventCaptureEnded, &scratch);
    button->handleEvent(Hcy::TKL::EventCaptureEnded, &scratch);
    mouse(Hcy::UIA::MouseUp);
    // Two capture endings and a late release follow one press, and still a single touch end is
    // told: the first ending closes the press, and the rest find nothing to end.
    EXPECT_EQ(clicks.others, (std::vector<int32_t>{Hcy::TKL::EventTouchBegin, Hcy::TKL::EventTouchEnd}));
    EXPECT_FALSE(button->armed());
    EXPECT_EQ(button->pressedCount(), 0);
}

// Versions 5 to 8, each laid out field by field: a picture panel at its own
// size with the stored picture id, and the flags and modes where each
// version keeps them.
TEST(SwitchRecord, VersionsFiveToEightReadTheirOwnLayouts)
{
    Common c;
    c.right = 20, c.bottom = 10;
    struct Case {
        uint32_t version;
        Bytes part;
    };
    // The 9s fill fields that no check below looks at. They differ from the expected values, so a
    // read that is off by one field is likely to pick one up and fail.
    Writer v8, v7, v6, v5;
    // value 3, picture 41; toggle off, hover on, pressed on, disabled on,
    // left only off; mode 4, interval 6, delay 2; double clicks off.
    v8.u32(8).u32(3).u32(41).u8(0).u8(1).u8(1).u8(1).u8(0).u32(4).u32(6).u32(2).u8(0);
    // Version 7 puts three u32 and one byte between the picture and the flags, and one more byte
    // before the left-only flag.
    v7.u32(7).u32(3).u32(41).u32(9).u32(9).u32(9).u8(9).u8(0).u8(1).u8(1).u8(1).u8(9).u8(0).u32(4).u32(6).u32(2).u8(0);
    // Version 6 stores its flags as u32 and ends after the delay. The pressed flag is 5 here, so a
    // flag counts as on when it is not zero, not only when it is 1.
    v6.u32(6).u32(3).u32(41).u32(9).u32(9).u32(9).u32(9).u32(0).u32(1).u32(5).u32(1).u32(9).u32(0).u32(4).u32(6).u32(2);
    // Version 5 is laid out like version 6 but with one more u32 between the version and the
    // value.
    v5.u32(5).u32(9).u32(3).u32(41).u32(9).u32(9).u32(9).u32(9).u32(0).u32(1).u32(5).u32(1).u32(9).u32(0).u32(4).u32(6)
        .u32(2);
    for (const Case& k : {Case{8, v8.bytes}, Case{7, v7.bytes}, Case{6, v6.bytes}, Case{5, v5.bytes}}) {
        Bytes record = common(c);
        record.insert(record.end(), k.part.begin(), k.part.end());
        SwitchControl read;
        {
            PictureFiles::BytesStream in(record);
            ASSERT_TRUE(read.read(in.stream())) << k.version;
        }
        EXPECT_EQ(read.getPictureId(), 41u) << k.version;
        EXPECT_EQ(read.textPanel().type(), uint32_t(Hcy::TKL::TextPanelPicture)) << k.version;
        EXPECT_EQ(read.value(), 3) << k.version;
        EXPECT_EQ(read.mode(), 4u) << k.version;
        EXPECT_FALSE(read.toggle()) << k.version;
        EXPECT_FALSE(read.leftButtonOnly()) << k.version;
        EXPECT_TRUE(read.hoverFrames() && read.pressedFrames() && read.disabledFrame()) << k.version;
        // Versions 5 and 6 carry no double-click flag: the default stays.
        EXPECT_EQ(read.doubleClickPresses(), k.version <= 6) << k.version;
        // Every cut of the part fails.
        for (size_t cut = record.size() - k.part.size(); cut < record.size(); ++cut) {
            SwitchControl cutShort;
            PictureFiles::BytesStream in(Bytes(record.begin(), record.begin() + long(cut)));
            EXPECT_FALSE(cutShort.read(in.stream())) << k.version << " cut " << cut;
        }
    }
}

// A hover change on one switch of many repaints that switch's rectangle
// and nothing else.
TEST_F(Switch, AHoverChangeRepaintsOnlyThatSwitch)
{
    std::vector<SwitchControl*> grid;
    for (int i = 0; i < 9; ++i) {
        auto made = std::make_unique<SwitchControl>();
        made->setId(10 + i);
        // Switches of 25 x 15 on steps of 30 x 20 leave gaps of 5, so no two touch. Number 4 is in
        // column 1, row 1, at (70, 60) - (95, 75).
        made->setRect(Hcy::UIA::Rect{40 + i % 3 * 30, 40 + i / 3 * 20, 40 + i % 3 * 30 + 25, 40 + i / 3 * 20 + 15});
        made->setStateFrames(true);
        grid.push_back(static_cast<SwitchControl*>(form->addControl(std::move(made))));
    }
    Hcy::GP::UpdateRegion region;
    form->getRepaintRegion(region);
    // Adding the controls has left areas to repaint. They are cleared first, so that what is found
    // later comes from the hover alone.
    form->validate();
    ASSERT_FALSE(form->getRepaintRegion(region));

    Hcy::UIA::MouseMoveEvent at{75, 65, 0};
    grid[4]->handleEvent(Hcy::UIA::EventMouseEnter, &at);
    ASSERT_TRUE(form->getRepaintRegion(region));
    int64_t area = 0;
    // The area and the bounds are checked together: 25 x 15 = 375 within bounds equal to the
    // switch's rectangle leaves no room for a gap or for a neighbour.
    for (const Hcy::GP::RegionRect& r : region) area += int64_t(r.right - r.left) * (r.bottom - r.top);
    EXPECT_EQ(area, 25 * 15);
    EXPECT_EQ(Hcy::TKL::DETAIL::uiaRect(region.bounds()), grid[4]->getRect());
}

// Disabled while held, a repeating switch stops repeating: its tick
// subscription goes with the press.
TEST_F(Switch, ARepeatingButtonDisabledWhileHeldStopsRepeating)
{
    button->setMode(SwitchControl::ModeRepeat);
    button->setToggle(false);
    button->setRepeat(0, 0);
    mouse(Hcy::UIA::MouseDown);
    ASSERT_EQ(form->tickCount(), 1u);
    button->setEnabled(false);
    EXPECT_EQ(form->tickCount(), 0u);
    EXPECT_FALSE(button->hasMouseCapture());
    // Counted after the disabling, so only clicks told by the tick that follows would make a
    // difference.
    const size_t told = clicks.values.size();
    // Goes through the form, unlike the fixture's tick, and so reaches only controls that are
    // still subscribed.
    form->dispatchTick(nullptr);
    EXPECT_EQ(clicks.values.size(), told);
    EXPECT_EQ(clicks.others.back(), Hcy::TKL::EventTouchEnd);
}

// Forms set their switches' captions on every tick: the caption they have
// already repaints nothing, a new one (either setter) repaints the switch.
TEST_F(Switch, OnlyANewCaptionRepaints)
{
    Hcy::GP::UpdateRegion region;
    button->setTextString(u"Echo");
    form->getRepaintRegion(region);
    // Clears the repaint caused by the setup and the first caption; otherwise setting the same
    // text again could not be seen to add nothing.
    form->validate();
    ASSERT_FALSE(form->getRepaintRegion(region));
    button->setTextString(u"Echo");
    button->setText(u"Echo");
    EXPECT_FALSE(form->getRepaintRegion(region));
    button->setTextString(u"Flanger");
    ASSERT_TRUE(form->getRepaintRegion(region));
    EXPECT_EQ(Hcy::TKL::DETAIL::uiaRect(region.bounds()), button->getRect());
    EXPECT_EQ(button->getText(), u"Flanger");
    form->validate();
    // An empty caption is a change too: it repaints and leaves the text empty.
    button->setText(u"");
    EXPECT_TRUE(form->getRepaintRegion(region));
    EXPECT_TRUE(button->getText().empty());
}
