// One window on an X server of the test's own holding a momentary switch,
// a sub-form whose form holds a switch, a half-transparent shade area over
// that sub-form and a stacked sub-form of two pages, all read from forms
// the resource compiler makes from a small source of the test. The user
// presses and releases each switch; the switch in the sub-form turns the
// stacked sub-form to its second page.
// After each step the screen, read back, equals the same forms painted by
// the test.

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/StackedForm.h"
#include "libs/tkl/StackedSubFormControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace StackedAndShadedWindowTests {

using Hcy::UIA::Rect;

constexpr int32_t kMainForm = 100, kHostedForm = 101, kFirstPage = 102, kSecondPage = 103;
constexpr int32_t kSwitchKey = 1, kSubFormKey = 2, kShadeKey = 3, kStackedKey = 4, kInnerSwitchKey = 5;
constexpr int32_t kWidth = 240, kHeight = 100;

// The window's forms, as the program's form sources describe forms: the main
// form with a momentary switch, the sub-form, the half-transparent shade area
// over it and the stacked sub-form; the sub-form's form with its switch; the
// two pages.
constexpr const char* kMainFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="100" INDEX="1" WIDTH="240" HEIGHT="100">
  <BACKGROUND TYPE="1" COLOUR="0xFF203040"/>
  <CONTROL KEY="1" TYPE="Switch" RECT="10 10 60 40" TRANSPARENT="0" MODE="1"/>
  <CONTROL KEY="2" TYPE="SubForm" RECT="70 10 0 0" TRANSPARENT="0" FORM="101"/>
  <CONTROL KEY="3" TYPE="ShadeArea" RECT="70 10 150 40" TRANSPARENT="0" COLOUR="0x80000000"/>
  <CONTROL KEY="4" TYPE="StackedSubForm" RECT="160 10 230 90" TRANSPARENT="0"/>
</FORM>
)";
constexpr const char* kHostedFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="101" INDEX="1" WIDTH="80" HEIGHT="60">
  <BACKGROUND TYPE="1" COLOUR="0xFF6A4A20"/>
  <CONTROL KEY="5" TYPE="Switch" RECT="10 10 50 30" TRANSPARENT="0"/>
</FORM>
)";
constexpr const char* kPageSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="%ID%" INDEX="1" WIDTH="60" HEIGHT="50">
  <BACKGROUND TYPE="1" COLOUR="%COLOUR%"/>
</FORM>
)";

std::string page(int32_t id, const char* colour)
{
    std::string text = kPageSource;
    text.replace(text.find("%ID%"), 4, std::to_string(id));
    text.replace(text.find("%COLOUR%"), 8, colour);
    return text;
}

// Turns the stacked sub-form of the main form to the second page.
struct PageTurner : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void*) override
    {
        if (eventType != Hcy::TKL::EventValueChanged || !stacked) return false;
        ++clicks;
        stacked->showPage(kSecondPage);
        return false;
    }
    Hcy::TKL::StackedForm* stacked = nullptr;
    int clicks = 0;
};

struct Counter : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void*) override
    {
        if (eventType == Hcy::TKL::EventValueChanged) ++clicks;
        return false;
    }
    int clicks = 0;
};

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

class StackedOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The compiled forms join the test's resources, with the empty picture
    // and font indexes of their index 1.
    void addForms()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", "<PICTURES/>\n");
        dir.write("source/fonts.xml", "<FONTS/>\n");
        dir.write("source/forms/main.xml", kMainFormSource);
        dir.write("source/forms/hosted.xml", kHostedFormSource);
        dir.write("source/forms/first.xml", page(kFirstPage, "0xFFB03030"));
        dir.write("source/forms/second.xml", page(kSecondPage, "0xFF30B050"));
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = dir.path();
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        std::vector<std::string> paths;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            paths.push_back(out.path());
            resources.add(out.type.c_str(), out.id, out.bytes);
        }
        ASSERT_EQ(paths, (std::vector<std::string>{"FRM/100.bin", "FRM/101.bin", "FRM/102.bin", "FRM/103.bin"}));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    // The pages go into the stacked sub-form of a loaded main form.
    static Hcy::TKL::StackedForm* addPages(Hcy::TKL::Form& main)
    {
        auto* control = dynamic_cast<Hcy::TKL::StackedSubFormControl*>(main.findControl(kStackedKey));
        if (!control || !control->stackedForm()) return nullptr;
        Hcy::TKL::StackedForm* stacked = control->stackedForm();
        stacked->setOwnsForms(true);
        stacked->loadAndAppendForm(new Hcy::TKL::Form, kFirstPage, true);
        stacked->loadAndAppendForm(new Hcy::TKL::Form, kSecondPage, false);
        return stacked;
    }
    void expectScreen(PaintCountingWindow& window, bool secondPage)
    {
        settle();
        const auto expected = compose({{kMainForm, Hcy::UIA::Point{0, 0}}}, [&](Hcy::TKL::Form& f, size_t) {
            Hcy::TKL::StackedForm* stacked = addPages(f);
            ASSERT_NE(stacked, nullptr);
            if (secondPage) stacked->showPage(kSecondPage);
        });
        ASSERT_EQ(expected->width(), kWidth);
        TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
        ASSERT_TRUE(shot.valid());
        EXPECT_EQ(shot.differences(expected->pixels(), kWidth), (std::vector<std::pair<int, int>>{}));
    }
};

TEST_F(StackedOnXvfb, SwitchesSubFormsShadeAndPagesOnScreen)
{
    ASSERT_NO_FATAL_FAILURE(addForms());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));

    Hcy::TKL::Form main;
    main.setResourceManager(&toolkitResources);
    ASSERT_TRUE(main.loadResource(kMainForm));
    ASSERT_EQ(main.controlCount(), 4u);
    auto* button = main.findSwitchControl(kSwitchKey);
    auto* sub = dynamic_cast<Hcy::TKL::SubFormControl*>(main.findControl(kSubFormKey));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(sub, nullptr);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&main, 0, 0, kWidth, kHeight, true);
    Hcy::TKL::StackedForm* stacked = addPages(main);
    ASSERT_NE(stacked, nullptr);
    auto* stackedControl = main.findControl(kStackedKey);
    // The control took the first page's size.
    EXPECT_EQ(stackedControl->getRect(), (Rect{160, 10, 220, 60}));
    ASSERT_NE(sub->hostedForm(), nullptr);
    auto* inner = sub->hostedForm()->findSwitchControl(kInnerSwitchKey);
    ASSERT_NE(inner, nullptr);
    Counter momentary;
    button->addListener(&momentary);
    PageTurner turner;
    turner.stacked = stacked;
    inner->addListener(&turner);

    Hcy::UIA::WindowParams params;
    params.setRect(30, 40, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    expectScreen(window, false);

    // The mode 1 switch: told on the press and on the release; without
    // pressed frames the press alone flips it.
    TestSupport::XTestHand hand(display());
    hand.moveTo(30 + 20, 40 + 20);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return momentary.clicks == 1; }));
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return momentary.clicks == 2; }));
    EXPECT_EQ(button->value(), 1);
    expectScreen(window, false);

    // The switch inside the sub-form, under the shade area: its press turns
    // the page.
    const int paints = window.paints;
    hand.moveTo(30 + 70 + 20, 40 + 10 + 15);
    hand.button(1, true);
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return turner.clicks >= 1 && !inner->armed(); }));
    EXPECT_EQ(inner->value(), 1);
    ASSERT_EQ(stacked->currentPage()->resourceId(), kSecondPage);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > paints; }));
    expectScreen(window, true);

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace StackedAndShadedWindowTests
