// A scrollable form of 40 switches, read from a form the resource compiler
// makes from a source of the test, in a native window on an X server of
// the test's own: the user drags the form's thumb and clicks a switch that
// was out of sight; the switch hears one click and the screen, read back,
// equals the same form painted by the test at that offset.

#include "libs/tkl/ScrollableForm.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ScrollableFormWindowTests {

using Hcy::TKL::ScrollableForm;
using Hcy::UIA::Rect;

// Must equal the ID written out in formSource(), because load() asks for the form by this number.
constexpr int32_t kForm = 100;
constexpr int32_t kLeft = 30, kTop = 40, kWidth = 200, kHeight = 150;
// The last switch starts at 4 + 39 * 20 = 784 and ends at 800, which leaves 4 pixels below it in
// the 804 of the form. A change here needs the literal heights in formSource() and load() changed
// too.
constexpr int32_t kSwitches = 40, kPitch = 20;

// 40 switches of 160 x 16, 20 pixels apart, each in a colour of its own,
// on a content of 200 x 804.
std::string formSource()
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FORM ID=\"100\" INDEX=\"1\" WIDTH=\"200\" "
                    "HEIGHT=\"804\">\n  <BACKGROUND TYPE=\"1\" COLOUR=\"0xFF202326\"/>\n";
    for (int32_t i = 0; i < kSwitches; ++i) {
        char colour[16];
        // 37 is odd, so i * 37 modulo 256 differs for each of the 40 switches, and a picture
        // scrolled by a whole pitch cannot pass for the right one. Switch 1 gives 0xFF255B40, ten
        // characters that fit the buffer with their terminator.
        std::snprintf(colour, sizeof colour, "0xFF%02X%02X40", (i * 37) % 256, (i * 91) % 256);
        const int32_t top = 4 + i * kPitch;
        s += "  <CONTROL KEY=\"" + std::to_string(i + 1) + "\" TYPE=\"Switch\" RECT=\"10 " + std::to_string(top) +
             " 170 " + std::to_string(top + 16) + "\" TRANSPARENT=\"0\" TOGGLE=\"0\" MODE=\"0\">\n";
        s += "    <PANEL TYPE=\"1\" COLOUR=\"" + std::string(colour) + "\"/>\n  </CONTROL>\n";
    }
    return s + "</FORM>\n";
}

// Lets a test wait for painting. The count goes up before the base class handles the event, so a
// changed count does not yet mean a finished picture, and the test calls settle() before it reads
// the screen.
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

// Counts value changes per control key. A key gets an entry only when it is heard or looked up, so
// an empty map means that no switch told anything.
struct Clicks : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t key, int32_t type, void*) override
    {
        if (type == Hcy::TKL::EventValueChanged) ++count[key];
        return false;
    }
    std::map<int32_t, int> count;
};

class ScrollableFormOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    void addForms()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", "<PICTURES/>\n");
        dir.write("source/fonts.xml", "<FONTS/>\n");
        dir.write("source/forms/switches.xml", formSource());
        ResourceCompiler::Options options;
        // The sources hold no pictures and no fonts, so a folder without font files will do. The
        // two empty indexes added below carry the number 1 that the form's INDEX and both init(1,
        // 1) calls use.
        options.sources = dir.path() / "source";
        options.fonts = dir.path();
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        for (const ResourceCompiler::Output& out : compiled.outputs) resources.add(out.type.c_str(), out.id, out.bytes);
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    // Sets up the window's form and the one painted for comparison alike. It returns false when
    // the form is missing or does not hold all 40 switches.
    static bool load(ScrollableForm& form, Hcy::TKL::ResourceManager& manager)
    {
        form.setResourceManager(&manager);
        if (!form.loadResource(kForm)) return false;
        form.setContentSize(200, 804);
        return form.controlCount() == size_t(kSwitches);
    }
};

TEST_F(ScrollableFormOnXvfb, DraggingTheThumbAndClickingASwitchShowOnTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(addForms());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));

    ScrollableForm form;
    ASSERT_TRUE(load(form, toolkitResources));
    Clicks clicks;
    for (const auto& c : form.controls()) c->addListener(&clicks);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    form.setSize(Hcy::TKL::Size{kWidth, kHeight});
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();
    ASSERT_TRUE(form.verticalBarShown());

    // Drag the thumb down by 60 pixels.
    const Rect thumb = form.rectOf(ScrollableForm::VerticalThumb);
    TestSupport::XTestHand hand(display());
    const int32_t tx = (thumb.left + thumb.right) / 2, ty = (thumb.top + thumb.bottom) / 2;
    hand.moveTo(kLeft + tx, kTop + ty);
    hand.button(1, true);
    // The drag must have begun before the pointer moves on.
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return form.scrolling(); }));
    for (int32_t step = 1; step <= 6; ++step) {
        hand.moveTo(kLeft + tx, kTop + ty + 10 * step);
        const int32_t before = form.offsetY();
        // The result is left unchecked: a step that does not move the form only uses up the wait,
        // and the offset is judged after the release.
        WindowTests::pumpUntil([&] { return form.offsetY() != before; });
    }
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !form.scrolling(); }));
    const int32_t offset = form.offsetY();
    ASSERT_LT(offset, -200);
    // The drag must not reach a switch. This has to stand before the lookup by key further down,
    // which itself adds an entry to the map.
    EXPECT_TRUE(clicks.count.empty());

    // Click the switch now 60 pixels below the window's top.
    const int32_t contentY = 60 - offset;
    // Offsets are negative when scrolled down. At -310 the content row is 370, and 366 / 20 + 1
    // gives key 19, whose switch covers 364 to 380; the remainder 6 is inside its 16 pixels. An
    // offset below -200 puts the row past 260, out of the first view of 150.
    const int32_t key = (contentY - 4) / kPitch + 1;
    ASSERT_LT((contentY - 4) % kPitch, 16) << "between two switches";
    hand.moveTo(kLeft + 50, kTop + 60);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return clicks.count[key] >= 1; }));
    const int paints = window.paints;
    // Also unchecked, since the paint that follows the click may already have been counted.
    WindowTests::pumpUntil([&] { return window.paints > paints; });
    settle();
    // Comparing the whole map catches a second click on this switch as well as one on a neighbour.
    EXPECT_EQ(clicks.count, (std::map<int32_t, int>{{key, 1}}));

    // The same form painted here at that offset.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(1, 1));
    ScrollableForm expectedForm;
    ASSERT_TRUE(load(expectedForm, ownResources));
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, kWidth, kHeight, true);
    expectedForm.setSize(Hcy::TKL::Size{kWidth, kHeight});
    // This form gets no mouse input, so the screens match only if the clicked switch and the
    // released thumb look the same as untouched ones.
    expectedForm.scrollTo(0, offset);
    Hcy::UIA::Picture expected;
    expected.resize(kWidth, kHeight, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), kWidth), (std::vector<std::pair<int, int>>{}));

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ScrollableFormWindowTests
