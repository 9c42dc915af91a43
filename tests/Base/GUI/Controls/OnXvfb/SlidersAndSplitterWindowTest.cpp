// One native window on an X server of the test's own, its form compiled by
// the resource compiler from a source of the test: a flat-bar fader, a knob
// with a step button, and two panes (sub-forms of their own) with the
// splitter between them, played through XTest as a user would:
// - a drag moves the fader by the distance the pointer went up while the
//   pointer stays hidden at the anchor, and the pointer comes back where the
//   drag began;
// - a right click on the knob's step button opens the resolution menu;
// - a drag of the splitter's bar moves the boundary by the pointer's
//   movement, the listeners hear the ratio, and the pointer takes the size
//   shape over the bar only;
// - the screen, read back, equals the same form painted in the test's
//   process with the fader, the knob's resolution and the boundary where
//   the gestures left them.

#include "Base/GUI/Controls/SplitterControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace SlidersAndSplitterWindowTests {

using Hcy::TKL::SliderControl;
using Hcy::TKL::SubFormControl;
using Hcy::UIA::Rect;

constexpr uint32_t kForm = 7100;
constexpr int32_t kWidth = 420, kHeight = 150;

// The form as the program's form sources describe forms, 420 x 150:
// - a flat-bar fader at 20, 20 .. 40, 121 (0..255 in 255 steps, default
//   255, sensitivity 1);
// - a knob at 60, 40 .. 100, 80 (0..1 in 129 steps, dragged sideways);
// - a left pane at 140 .. 240 and a right pane at 244 .. 400, each showing
//   a form of its own colour that may shrink to 40 pixels; the splitter's
//   bar, which the owning panel adds, goes between them.
constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7100" INDEX="1" WIDTH="420" HEIGHT="150">
  <BACKGROUND TYPE="1" COLOUR="0xFF203040"/>
  <CONTROL KEY="1" TYPE="Selector" SUBTYPE="Slider" RECT="20 20 40 121" MAXIMUM="255" DEFAULT="255" STEPS="255"
           SENSITIVITY="1"/>
  <CONTROL KEY="2" TYPE="Selector" SUBTYPE="Slider" RECT="60 40 100 80" KNOB="1" PICTURE="72" VERTICAL="0"
           STEPS="129" SENSITIVITY="0.18"/>
  <CONTROL KEY="3" TYPE="SubForm" RECT="140 0 240 150" FORM="7101"/>
  <CONTROL KEY="4" TYPE="SubForm" RECT="244 0 400 150" FORM="7102"/>
</FORM>
)";
constexpr const char* kLeftPaneSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7101" INDEX="1" WIDTH="100" HEIGHT="150" MINWIDTH="40" MINHEIGHT="10">
  <BACKGROUND TYPE="1" COLOUR="0xFF3060A0"/>
</FORM>
)";
constexpr const char* kRightPaneSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7102" INDEX="1" WIDTH="156" HEIGHT="150" MINWIDTH="40" MINHEIGHT="10">
  <BACKGROUND TYPE="1" COLOUR="0xFFA06030"/>
</FORM>
)";
constexpr uint32_t kStepPicture = 71;
constexpr uint32_t kKnobPicture = 72;
constexpr const char* kPictures = R"(<?xml version="1.0" encoding="UTF-8"?>
<PICTURES>
  <PICTURE ID="71" INDEX="1" FILE="step.png" FRAMES="4"/>
  <PICTURE ID="72" INDEX="1" FILE="knob.png" FRAMES="5"/>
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

struct Ratios : SplitterControlSink {
    void onSplitterMoved(float ratio) override { seen.push_back(ratio); }
    std::vector<float> seen;
};

// A vertical strip of `frames` frames of w x h, each of a colour of its own
// with a lighter diagonal, so that a wrong frame or a shifted one shows.
ToolkitResources::Bytes strip(int32_t w, int32_t h, int32_t frames, uint32_t base)
{
    std::vector<uint32_t> pixels(size_t(w) * size_t(h) * size_t(frames));
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                pixels[size_t((f * h + y) * w + x)] = base + uint32_t(f) * 0x101010 + (x == y ? 0x202020u : 0u);
    return PictureFiles::writePngRgba(w, h * frames, pixels);
}

// The compiled form as a panel holds it: the splitter added between the
// panes, the fader set to step 51 and the knob given its step button.
struct Panel {
    SliderControl* fader = nullptr;
    SliderControl* knob = nullptr;
    SubFormControl* left = nullptr;
    SubFormControl* right = nullptr;
    SplitterControl* bar = nullptr;

    bool fill(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
    {
        form.setResourceManager(&manager);
        if (!form.loadResource(kForm)) return false;
        form.updateBackground();
        fader = dynamic_cast<SliderControl*>(form.findControl(1));
        knob = dynamic_cast<SliderControl*>(form.findControl(2));
        left = dynamic_cast<SubFormControl*>(form.findControl(3));
        right = dynamic_cast<SubFormControl*>(form.findControl(4));
        if (!fader || !knob || !left || !right) return false;
        auto b = std::make_unique<SplitterControl>();
        b->setId(5);
        b->setRect(Rect{240, 0, 244, kHeight});
        bar = static_cast<SplitterControl*>(form.addControl(std::move(b)));
        bar->setHostForm(&form);
        bar->setPanes(left, right, true);
        fader->setStepIndex(51);
        knob->setIncrementButtonPicture(int32_t(kStepPicture));
        knob->setIncrementButtonRect(Rect{30, 0, 40, 8});
        return true;
    }
};

class SlidersAndSplitterOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The compiled forms and pictures join the test's resources.
    void addResources()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", kPictures);
        dir.write("source/fonts.xml", "<FONTS/>\n");
        dir.write("source/forms/panel.xml", kFormSource);
        dir.write("source/forms/left.xml", kLeftPaneSource);
        dir.write("source/forms/right.xml", kRightPaneSource);
        const ToolkitResources::Bytes step = strip(10, 8, 4, 0xFF806040);
        dir.write("source/step.png", std::string(step.begin(), step.end()));
        const ToolkitResources::Bytes knob = strip(40, 40, 5, 0xFF304050);
        dir.write("source/knob.png", std::string(knob.begin(), knob.end()));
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
    static bool pointerAt(int32_t x, int32_t y)
    {
        int32_t px = 0, py = 0;
        return Hcy::UIA::getCursorPosition(px, py) && px == x && py == y;
    }
};

TEST_F(SlidersAndSplitterOnXvfb, TheGesturesOfOneWindowShowOnScreen)
{
    addResources();
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    // The application's registration of the slider type.
    Hcy::TKL::registerControlTypeByFunction(&SliderControl::registeredTypeName, &SliderControl::create);
    ASSERT_TRUE(toolkitResources.init(1, 1));
    Hcy::TKL::Form form;
    Panel s;
    ASSERT_TRUE(s.fill(form, toolkitResources));
    // The compiled records arrived.
    EXPECT_FLOAT_EQ(s.fader->sensitivity(), 1.0f);
    EXPECT_TRUE(s.knob->knobMode());
    EXPECT_FALSE(s.knob->vertical());
    EXPECT_EQ(s.knob->steps(), 129u);
    EXPECT_EQ(s.left->getRect(), (Rect{140, 0, 240, kHeight}));
    EXPECT_EQ(s.right->getRect(), (Rect{244, 0, 400, kHeight}));
    Ratios ratios;
    s.bar->addSink(&ratios);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();
    TestSupport::XTestHand hand(display());

    // The fader: 40 pixels up at sensitivity 1 is 40 x 0.02 = 0.8 of the
    // range, the pointer hidden and held at the anchor meanwhile.
    const int32_t anchorX = kLeft + 30, anchorY = kTop + 90;
    hand.moveTo(anchorX - 2, anchorY);
    hand.moveTo(anchorX, anchorY);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateHover; }));
    const int32_t before = s.fader->getStepIndex();
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateDragging; }));
    EXPECT_EQ(form.cursorControl(), s.fader) << "the pointer is hidden";
    hand.moveTo(anchorX, anchorY - 40);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->getStepIndex() != before; }));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pointerAt(anchorX, anchorY); })) << "held at the anchor";
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.fader->state() == SliderControl::StateHover; }));
    EXPECT_EQ(s.fader->getStepIndex(), before + 204);
    EXPECT_TRUE(pointerAt(anchorX, anchorY)) << "back where the drag began";
    EXPECT_EQ(form.cursorControl(), nullptr) << "and shown again";

    // A right click on the knob's step button: the resolution menu.
    hand.moveTo(kLeft + 93, kTop + 44);
    hand.moveTo(kLeft + 95, kTop + 44);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->state() == SliderControl::StateOverIncrement; }));
    hand.click(3);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->isResolutionMenuOpen(); }));
    Hcy::TKL::PopupMenu& menu = s.knob->resolutionMenu();
    menu.choose(&menu, 4);
    EXPECT_EQ(s.knob->resolution(), 4);
    EXPECT_FALSE(s.knob->isResolutionMenuOpen());

    // Off the knob onto the form's background: the knob is idle again.
    hand.moveTo(kLeft + 120, kTop + 130);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->state() == SliderControl::StateIdle; }));

    // The splitter: the size pointer over the bar, a drag 30 pixels right.
    hand.moveTo(kLeft + 241, kTop + 50);
    hand.moveTo(kLeft + 242, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return form.cursorControl() == s.bar; }))
        << "the size pointer over the bar; hover " << form.hoverControl() << " capture " << form.captureControl()
        << " cursor " << form.cursorControl() << " bar " << s.bar << " knob " << s.knob << " left pane " << s.left;
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.bar->dragging(); }));
    hand.moveTo(kLeft + 272, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.left->getRect().width() == 130; }));
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !s.bar->dragging(); }));
    EXPECT_EQ(s.right->getRect(), (Rect{274, 0, 400, kHeight}));
    ASSERT_FALSE(ratios.seen.empty());
    EXPECT_FLOAT_EQ(ratios.seen.back(), 130.0f / 256.0f);
    hand.moveTo(kLeft + 200, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return form.cursorControl() == nullptr; }))
        << "the pointer's own shape over the pane";

    // Out of the window: every control idle, the fader's value label gone.
    hand.moveTo(kLeft + kWidth + 10, kTop + kHeight + 10);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return s.knob->state() == SliderControl::StateIdle; }));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !s.fader->labelShowsValue(); }, std::chrono::seconds(10)));

    // The same form painted here with the fader where the drag left it and
    // the boundary moved as far.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(1, 1));
    Hcy::TKL::Form expectedForm;
    Panel e;
    ASSERT_TRUE(e.fill(expectedForm, ownResources));
    e.fader->setStepIndex(s.fader->getStepIndex());
    e.bar->applyPosition(30);
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, kWidth, kHeight, true);
    Hcy::UIA::Picture expected;
    expected.resize(kWidth, kHeight, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();
    EXPECT_EQ(expected.pixel(260, 50), 0xFF3060A0u) << "the left pane reaches past its old edge";

    // The window's tick collects what changed and paints it.
    const auto screenMatches = [&] {
        settle();
        TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
        return shot.valid() && shot.differences(expected.pixels(), kWidth).empty();
    };
    WindowTests::pumpUntil(screenMatches);
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), kWidth), (std::vector<std::pair<int, int>>{}));

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace SlidersAndSplitterWindowTests
