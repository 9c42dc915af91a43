// A fader and a horizontal slider in a native window on an X server of the
// test's own, their form compiled by the resource compiler from a source of
// the test, played through XTest: a drag moves the fader by the distance the pointer
// went up while the pointer stays hidden at the anchor and comes back where
// the drag began; a right click on the knob's step button opens the
// resolution menu; the screen, read back, equals the same form painted in
// the test's process.

#include "libs/tkl/SliderControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>


#include <vector>

namespace SliderWindowTests {

using Hcy::TKL::SliderControl;
using Hcy::TKL::SliderValue;
using Hcy::UIA::Rect;

constexpr uint32_t kStepPicture = 71;
constexpr uint32_t kForm = 7100;

// The form as the program's form sources describe forms: a flat-bar fader
// at 20, 20 .. 40, 121 (0..255 in 255 steps, default 255, sensitivity 1)
// and a horizontal slider at 80, 40 .. 180, 60 (0..1 in 129 steps).
constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7100" INDEX="1" WIDTH="200" HEIGHT="150">
  <BACKGROUND TYPE="1" COLOUR="0xFF203040"/>
  <CONTROL KEY="1" TYPE="Selector" SUBTYPE="Slider" RECT="20 20 40 121" MAXIMUM="255" DEFAULT="255" STEPS="255"
           SENSITIVITY="1"/>
  <CONTROL KEY="2" TYPE="Selector" SUBTYPE="Slider" RECT="80 40 180 60" VERTICAL="0" STEPS="129"/>
</FORM>
)";
constexpr const char* kPictures = R"(<?xml version="1.0" encoding="UTF-8"?>
<PICTURES>
  <PICTURE ID="71" INDEX="1" FILE="step.png" FRAMES="4"/>
</PICTURES>
)";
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
    // The compiled form and pictures join the test's resources.
    void addResources()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", kPictures);
        dir.write("source/fonts.xml", "<FONTS/>\n");
        dir.write("source/forms/sliders.xml", kFormSource);
        const ToolkitResources::Bytes step = stepStrip();
        dir.write("source/step.png", std::string(step.begin(), step.end()));
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = dir.path();
        ResourceCompiler::Compilation compiled;
        try {
            compiled = ResourceCompiler::compile(options);
        } catch (const ResourceCompiler::SourceError& e) {
            FAIL() << e.what();
        }
        for (const ResourceCompiler::Output& out : compiled.outputs) resources.add(out.type.c_str(), out.id, out.bytes);
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    struct Sliders {
        SliderControl* fader = nullptr;
        SliderControl* knob = nullptr;
    };
    // A 200 x 150 form: a flat-bar fader at 20, 20 .. 40, 121 (0..255 in
    // 255 steps, default 255), a horizontal slider with step buttons at
    // 80, 40 .. 180, 60.
    // The compiled form, its fader set to step 51 and the slider given its
    // step button, as a panel would after loading it.
    static Sliders fill(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
    {
        form.setResourceManager(&manager);
        EXPECT_TRUE(form.loadResource(kForm));
        form.updateBackground();
        Sliders s;
        s.fader = dynamic_cast<SliderControl*>(form.findControl(1));
        s.knob = dynamic_cast<SliderControl*>(form.findControl(2));
        if (!s.fader || !s.knob) return s;
        s.fader->setStepIndex(51);
        s.knob->setIncrementButtonPicture(int32_t(kStepPicture));
        s.knob->setIncrementButtonRect(Rect{90, 6, 100, 14});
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
    // The application's registration of the slider type.
    Hcy::TKL::registerControlTypeByFunction(&SliderControl::registeredTypeName, &SliderControl::create);
    ASSERT_TRUE(toolkitResources.init(1, 1));
    Hcy::TKL::Form form;
    const Sliders s = fill(form, toolkitResources);
    ASSERT_NE(s.fader, nullptr);
    ASSERT_NE(s.knob, nullptr);
    EXPECT_FLOAT_EQ(s.fader->sensitivity(), 1.0f);
    EXPECT_FALSE(s.knob->vertical());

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
