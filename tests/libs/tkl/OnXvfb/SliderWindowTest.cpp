// A fader and a knob in a native window on an X server of the test's own,
// played through XTest: a drag moves the fader by the distance the pointer
// went up while the pointer stays hidden at the anchor and comes back where
// the drag began; a right click on the knob's step button opens the
// resolution menu; the screen, read back, equals the same form painted in
// the test's process.

#include "libs/tkl/SliderControl.h"

#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>


#include <vector>

namespace SliderWindowTests {

using Hcy::TKL::SliderControl;
using Hcy::TKL::SliderValue;
using Hcy::UIA::Rect;

constexpr uint32_t kFormColour = 0xFF203040;
constexpr uint32_t kStepPicture = 71;
constexpr int32_t kLeft = 30, kTop = 40;

class PaintCountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

// A strip of four 10 x 8 frames for the step buttons.
ToolkitResources::Bytes stepStrip()
{
    std::vector<uint32_t> pixels(10 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF806040 + uint32_t(i / 80) * 0x101010;
    return PictureFiles::writePngRgba(10, 32, pixels);
}

class SliderOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    void addResources()
    {
        ToolkitResources::PictureRecord four;
        four.frames = 4;
        resources.add("PICTURE", kStepPicture, stepStrip());
        resources.add("PM", 1, ToolkitResources::pmIndex({{kStepPicture, four}}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    struct Sliders {
        SliderControl* fader = nullptr;
        SliderControl* knob = nullptr;
    };
    // A 200 x 150 form: a flat-bar fader at 20, 20 .. 40, 121 (0..255 in
    // 255 steps, default 255), a horizontal slider with step buttons at
    // 80, 40 .. 180, 60.
    static Sliders fill(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
    {
        form.setResourceManager(&manager);
        form.setSize(Hcy::TKL::Size{200, 150});
        form.setBackgroundColour(kFormColour);
        form.updateBackground();
        Sliders s;
        auto fader = std::make_unique<SliderControl>("Slider", 1);
        fader->setRect(Rect{20, 20, 40, 121});
        fader->setSteps(255);
        fader->setMaximum(SliderValue::fromFloat(255.0f));
        fader->setDefaultValue(SliderValue::fromFloat(255.0f));
        fader->setSensitivity(1.0f);
        fader->setStepIndex(51);
        s.fader = static_cast<SliderControl*>(form.addControl(std::move(fader)));
        auto knob = std::make_unique<SliderControl>("Slider", 2);
        knob->setRect(Rect{80, 40, 180, 60});
        knob->setVertical(false);
        knob->setSteps(129);
        knob->setIncrementButtonPicture(int32_t(kStepPicture));
        knob->setIncrementButtonRect(Rect{90, 6, 100, 14});
        s.knob = static_cast<SliderControl*>(form.addControl(std::move(knob)));
        return s;
    }
    static bool pointerAt(int32_t x, int32_t y)
    {
        int32_t px = 0, py = 0;
        return Hcy::UIA::getCursorPosition(px, py) && px == x && py == y;
    }
};

TEST_F(SliderOnXvfb, ADragMovesTheFaderAndThePointerComesBackWhereItBegan)
{
    addResources();
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));
    Hcy::TKL::Form form;
    const Sliders s = fill(form, toolkitResources);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, 200, 150, true);
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, 200, 150);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    TestSupport::XTestHand hand(display());
    const int32_t anchorX = kLeft + 30, anchorY = kTop + 90;
    hand.moveTo(anchorX - 2, anchorY);
    hand.moveTo(anchorX, anchorY);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateHover; }));
    const int32_t before = s.fader->getStepIndex();
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateDragging; }));
    EXPECT_EQ(form.cursorControl(), s.fader) << "the pointer is hidden";

    // 40 pixels up at sensitivity 1: 40 x 0.02 = 0.8 of the range.
    hand.moveTo(anchorX, anchorY - 40);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->getStepIndex() != before; }));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pointerAt(anchorX, anchorY); })) << "held at the anchor";
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateHover; }));
    EXPECT_EQ(s.fader->getStepIndex(), before + 204);
    EXPECT_TRUE(pointerAt(anchorX, anchorY)) << "back where the drag began";
    EXPECT_EQ(form.cursorControl(), nullptr) << "and shown again";

    // A right click on the knob's step button: the resolution menu.
    hand.moveTo(kLeft + 170, kTop + 50);
    hand.moveTo(kLeft + 175, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->state() == SliderControl::StateOverIncrement; }));
    hand.click(3);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->isResolutionMenuOpen(); }));
    Hcy::TKL::PopupMenu& menu = s.knob->resolutionMenu();
    menu.choose(&menu, 4);
    EXPECT_EQ(s.knob->resolution(), 4);
    EXPECT_FALSE(s.knob->isResolutionMenuOpen());

    // The screen equals the same form painted here with the fader where the
    // drag left it, the knob hovered over its step button.
    hand.moveTo(kLeft + 190, kTop + 140);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->state() == SliderControl::StateIdle; }));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !s.fader->labelShowsValue(); }, std::chrono::seconds(10)));

    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(1, 1));
    Hcy::TKL::Form expectedForm;
    const Sliders e = fill(expectedForm, ownResources);
    e.fader->setStepIndex(s.fader->getStepIndex());
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, 200, 150, true);
    Hcy::UIA::Picture expected;
    expected.resize(200, 150, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    // The window's tick collects what changed and paints it.
    const auto screenMatches = [&] {
        settle();
        TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 200, 150);
        return shot.valid() && shot.differences(expected.pixels(), 200).empty();
    };
    WindowTests::pumpUntil(screenMatches);
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 200, 150);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), 200), (std::vector<std::pair<int, int>>{}));

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace SliderWindowTests
