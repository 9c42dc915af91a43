// A list view of 100,000 rows in a native window on an X server of the
// test's own, in a form the resource compiler makes from a small source of
// the test: the user clicks a row, turns the wheel, clicks another row and
// Shift-clicks a third. The list's selection and scroll follow, and the
// screen, read back, equals the same form painted by the test in its own
// process with that selection at that offset.

#include "libs/tkl/ListControlBase.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/Window.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

namespace ListViewWindowTests {

using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr int32_t kListForm = 7300;
constexpr int32_t kListKey = 7;
constexpr int32_t kRows = 100000;
constexpr uint32_t kSelectedColour = 0xFFF08A24;
constexpr int32_t kWindowWidth = 360, kWindowHeight = 260;

// The form: a dark surface with the list inside, its control a generic
// record made as the test's list by its sub-type.
constexpr const char* kForms = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7300" INDEX="77" WIDTH="360" HEIGHT="260">
  <BACKGROUND TYPE="1" COLOUR="0xFF202428"/>
  <CONTROL KEY="7" TYPE="Generic" SUBTYPE="TestListView" RECT="10 10 350 250" LAYER="3"/>
</FORM>
)";

// Rows of four columns in colours of their own, selected rows in one
// highlight; a header of one colour; solid scroll bars.
class TestListView : public Hcy::TKL::DETAIL::ListControlBase {
public:
    TestListView() : ListControlBase("TestListView")
    {
        setDefaultColumnWidth(90);
        setBarThickness(12);
        for (int32_t part = 1; part <= 4; ++part) setPartType(part, Hcy::TKL::TextPanelColour);
        setTracksColour(0xFF3A3D40);
    }
    static Hcy::TKL::Control* create() { return new TestListView; }
    // The record is the common one alone.
    bool read(Hcy::GP::Stream& stream) override { return Control::read(stream); }

    int32_t getRowCount() override { return kRows; }
    int32_t getColumnCount() override { return 4; }
    void storeRowSelected(int32_t row, bool on) override { selected[size_t(row)] = on; }
    bool isRowSelected(int32_t row) override { return row >= 0 && row < kRows && selected[size_t(row)]; }
    void paintCell(Hcy::UIA::Picture& picture, int32_t row, int32_t column, const Rect& rect) override
    {
        const uint32_t colour = selected[size_t(row)]
                                    ? kSelectedColour
                                    : 0xFF000000u | (uint32_t(row * 37 + column * 91) & 0x3F3F3F) | 0x202020;
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), colour);
        picture.drawHLine(rect.left, rect.bottom - 1, rect.width(), 0xFF101010);
    }
    void paintHeaderCell(Hcy::UIA::Picture& picture, int32_t, const Rect& rect) override
    {
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), 0xFF4A78B0);
    }
    std::vector<int32_t> selectedRows() const
    {
        std::vector<int32_t> out;
        for (int32_t row = 0; row < kRows; ++row)
            if (selected[size_t(row)]) out.push_back(row);
        return out;
    }

    std::vector<uint8_t> selected = std::vector<uint8_t>(size_t(kRows), 0);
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

class ListViewOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    void addCompiledForm()
    {
        TestSupport::TempDir dir;
        dir.write("source/forms/list.xml", kForms);
        dir.write("source/pictures.xml", "<PICTURES/>\n");
        dir.write("source/fonts.xml", "<FONTS/>\n");
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = dir.path();
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool form = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            form = form || (out.type == "FRM" && int32_t(out.id) == kListForm);
        }
        EXPECT_TRUE(form);
        resources.add("PM", 77, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    static TestListView* listOf(Hcy::TKL::Form& form)
    {
        return dynamic_cast<TestListView*>(form.findControl(kListKey));
    }
};

TEST_F(ListViewOnXvfb, ClicksTheWheelAndAShiftClickSelectAndScrollWhatTheScreenShows)
{
    addCompiledForm();
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Hcy::TKL::registerControlType("TestListView", &TestListView::create);
    ASSERT_TRUE(toolkitResources.init(77, 1));

    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kListForm));
    TestListView* list = listOf(form);
    ASSERT_NE(list, nullptr);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, kWindowWidth, kWindowHeight, true);
    ASSERT_TRUE(list->verticalBarShown());
    const Rect view = list->viewport();
    Hcy::UIA::WindowParams params;
    params.setRect(30, 40, kWindowWidth, kWindowHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    TestSupport::XTestHand hand(display());
    // The screen point of a row's first cell, at the list's offset now.
    auto rowPoint = [&](int32_t row) {
        return Point{30 + view.left + 20, 40 + view.top + list->offsetY() + list->rowTop(row) + 8};
    };
    auto clickRow = [&](int32_t row) {
        const Point p = rowPoint(row);
        hand.moveTo(p.x, p.y);
        hand.click(1);
    };

    clickRow(2);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->selectedRows() == std::vector<int32_t>{2}; }));
    // Three notches of the wheel down.
    for (int notch = 0; notch < 3; ++notch) {
        const int32_t before = list->offsetY();
        hand.click(5);
        ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->offsetY() < before; })) << notch;
    }
    const int32_t offset = list->offsetY();
    const int32_t top = list->rowAt(-offset);
    clickRow(top + 1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->selectedRows() == std::vector<int32_t>{top + 1}; }));
    hand.down(XK_Shift_L);
    clickRow(top + 5);
    hand.up(XK_Shift_L);
    const std::vector<int32_t> range{top + 1, top + 2, top + 3, top + 4, top + 5};
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return list->selectedRows() == range; }));
    EXPECT_EQ(list->anchorRow(), top + 1);
    EXPECT_EQ(list->currentRow(), top + 5);
    EXPECT_EQ(list->offsetY(), offset);
    const int paints = window.paints;
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > paints && !list->dirtyMask(); }));
    settle();

    // The same form painted here, with that selection at that offset.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(77, 1));
    Hcy::TKL::Form expectedForm;
    expectedForm.setResourceManager(&ownResources);
    ASSERT_TRUE(expectedForm.loadResource(kListForm));
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, kWindowWidth, kWindowHeight, true);
    TestListView* expectedList = listOf(expectedForm);
    ASSERT_NE(expectedList, nullptr);
    for (int32_t row : range) expectedList->selected[size_t(row)] = 1;
    expectedList->selectionStoreChanged();
    expectedList->scrollTo(0, offset);
    Hcy::UIA::Picture expected;
    expected.resize(kWindowWidth, kWindowHeight, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWindowWidth, kWindowHeight);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), kWindowWidth), (std::vector<std::pair<int, int>>{}));
    // The picture shows the highlight where the selected rows lie.
    const int32_t y = view.top + offset + list->rowTop(top + 3) + 5;
    EXPECT_EQ(expected.pixel(view.left + 20, y), kSelectedColour);

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ListViewWindowTests
