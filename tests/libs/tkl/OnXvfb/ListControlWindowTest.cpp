// The simple list in a native window on an X server of the test's own, its
// form compiled by the resource compiler beside the program's own sources
// (their dialog font draws the texts): three columns of 50 rows. Through
// XTest the user clicks a header, clicks a row and Shift-clicks another,
// drags a column separator and turns the wheel; after each step the screen,
// read back, equals the same form painted by the test in the state that
// step gives.

#include "libs/tkl/ListControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ListControlWindowTests {

using Hcy::TKL::ListControl;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr int32_t kForm = 5990;
constexpr int32_t kIndex = 5000; // the dialogs' pictures and fonts
constexpr int32_t kWidth = 300, kHeight = 200;
constexpr int32_t kWindowX = 30, kWindowY = 40;

// The test's form, in the program's form source language.
constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="5990" INDEX="5000" WIDTH="300" HEIGHT="200">
  <BACKGROUND TYPE="1" COLOUR="0xFF304050"/>
  <CONTROL KEY="1" TYPE="List" RECT="10 10 290 190" LAYER="2" SELECTION="2" TRACKCOLOUR="0xFF1C1F22"
           THUMBCOLOUR="0xFF8A9098" SELECTEDCOLOUR="0x80F08A24" MARKEDCOLOUR="0x80204080" GRID="1"
           GRIDCOLOUR="0xFF2A2E33">
    <HEADER>
      <PANEL TYPE="1" COLOUR="0xFF3A4048"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </HEADER>
    <CELLS>
      <PANEL TYPE="0"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </CELLS>
  </CONTROL>
</FORM>
)";

// The list's columns and rows, as the form's owner fills them.
void fill(ListControl& list)
{
    list.setColumn(0, 90, u"Title");
    list.setColumn(1, 110, u"Artist");
    list.setColumn(2, 50, u"BPM");
    list.setRowCount(50);
    for (int32_t r = 0; r < 50; ++r) {
        const int32_t n = (r * 17) % 50;
        const std::string title = "Track " + std::to_string(n / 10) + std::to_string(n % 10);
        list.setCellText(r, 0, Hcy::GP::toWideString(title).c_str());
        list.setCellText(r, 1, Hcy::GP::toWideString("Artist " + std::string(1, char('a' + r % 7))).c_str());
        list.setCellText(r, 2, Hcy::GP::toWideString(std::to_string(100 + r)).c_str());
        list.setRowData(r, r);
        if (r % 9 == 0) list.setRowMarked(r, true);
    }
}

class CountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

class ListOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The program's sources and the test's form, compiled into the test's
    // resources.
    bool compileForm()
    {
        TestSupport::TempDir dir;
        std::error_code error;
        std::filesystem::copy(std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source", dir.path() / "source",
                              std::filesystem::copy_options::recursive, error);
        if (error) return false;
        dir.write("source/forms/listtest.xml", kFormSource);
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = SORVANE_FONT_FOLDER;
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool found = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            found = found || (out.type == "FRM" && out.id == uint32_t(kForm));
        }
        return found;
    }

    // The form painted here, the list filled and `state` applied to it.
    std::unique_ptr<Hcy::UIA::Picture> expected(const std::function<void(ListControl&)>& state)
    {
        return compose({{kForm, Point{0, 0}}}, [&](Hcy::TKL::Form& form, size_t) {
            auto* list = dynamic_cast<ListControl*>(form.findControl(1));
            ASSERT_NE(list, nullptr);
            fill(*list);
            state(*list);
        });
    }

    // Waits (with a bound) for the window to show the picture; the
    // differences of the last look.
    std::vector<std::pair<int, int>> screenShows(CountingWindow& window, const Hcy::UIA::Picture& picture)
    {
        std::vector<std::pair<int, int>> last;
        WindowTests::pumpUntil(
            [&] {
                settle();
                TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
                if (!shot.valid()) return false;
                last = shot.differences(picture.pixels(), kWidth);
                return last.empty();
            },
            std::chrono::seconds(20));
        return last;
    }
};

TEST_F(ListOnXvfb, HeaderClickShiftClickSeparatorDragAndWheelOnScreen)
{
    ASSERT_TRUE(compileForm());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Hcy::TKL::registerControlType("List", &ListControl::create);
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    CountingWindow window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    auto* list = dynamic_cast<ListControl*>(form.findControl(1));
    ASSERT_NE(list, nullptr);
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    fill(*list);
    ASSERT_NE(list->cellPanel().currentFont().get(), nullptr) << "the dialog font draws the cells";
    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();
    EXPECT_EQ(screenShows(window, *expected([](ListControl&) {})), (std::vector<std::pair<int, int>>{}));

    TestSupport::XTestHand hand(display());
    auto screen = [&](Point p) { hand.moveTo(kWindowX + p.x, kWindowY + p.y); };
    const int32_t step = list->rowHeight();
    const Rect view = list->viewport();

    // 1. A click on the first column's title sorts the rows by it.
    screen(Point{view.left + 40, view.top + step / 2});
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->getCellText(0, 0) == u"Track 00"; }));
    auto sorted = [](ListControl& l) { l.sortByColumn(0); };
    EXPECT_EQ(screenShows(window, *expected(sorted)), (std::vector<std::pair<int, int>>{}));

    // 2. A click on row 2, Shift and a click on row 5.
    auto centre = [&](int32_t row) {
        const Rect r = list->getCellRect(row, 1);
        return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    screen(centre(2));
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->getSelectedRows() == std::vector<int32_t>{2}; }));
    hand.down(XK_Shift_L);
    screen(centre(5));
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->getSelectedRows() == std::vector<int32_t>{2, 3, 4, 5}; }));
    hand.up(XK_Shift_L);
    auto selected = [&](ListControl& l) {
        sorted(l);
        for (int32_t r = 2; r <= 5; ++r) l.selectRow(r);
    };
    EXPECT_EQ(screenShows(window, *expected(selected)), (std::vector<std::pair<int, int>>{}));

    // 3. The separator after the second column dragged 30 pixels left.
    const Rect second = list->getCellRect(0, 1);
    screen(Point{second.right + 1, view.top + step / 2});
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->resizingColumn() == 1; }));
    screen(Point{second.right + 1 - 30, view.top + step / 2});
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->column(1).width == 80; }));
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->resizingColumn() == -1; }));
    auto narrower = [&](ListControl& l) {
        selected(l);
        l.setColumnWidth(1, 80);
    };
    EXPECT_EQ(screenShows(window, *expected(narrower)), (std::vector<std::pair<int, int>>{}));

    // 4. Two notches of the wheel over the rows: two rows down.
    screen(centre(6));
    hand.click(5);
    hand.click(5);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->offsetY() == -2 * step; }));
    auto scrolled = [&](ListControl& l) {
        narrower(l);
        l.scrollTo(0, -2 * step);
    };
    EXPECT_EQ(screenShows(window, *expected(scrolled)), (std::vector<std::pair<int, int>>{}));
    // The header stayed; the row under the pointer is two further on.
    int32_t column = -1;
    bool onIcon = false, inHeader = false;
    const Point at = centre(8);
    EXPECT_EQ(list->listHitTest(at, column, onIcon, inHeader), 8);

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ListControlWindowTests
