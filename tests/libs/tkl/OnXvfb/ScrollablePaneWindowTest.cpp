// A pane control in a native window on an X server of the test's own, its
// bars drawn from pictures the resource compiler makes from a small source
// of the test: the user holds the down arrow and turns the wheel once, and
// the screen, read back, equals the same form painted by the test at the
// offset those ticks and that notch give.

#include "libs/tkl/ScrollablePaneControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/Window.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ScrollablePaneWindowTests {

using Hcy::TKL::DETAIL::ScrollablePane;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr uint32_t kPictureIndex = 77;
constexpr uint32_t kThumb = 9001, kTrack = 9002, kUp = 9003, kDown = 9004;
constexpr uint32_t kFormColour = 0xFF304050;

// The bars' pictures, as the program's skin sources describe pictures.
constexpr const char* kPictures = R"(<?xml version="1.0" encoding="UTF-8"?>
<PICTURES>
  <PICTURE ID="9001" INDEX="77" MARGINFLAGS="1" TOP="4" BOTTOM="4">
    <PANEL WIDTH="8" HEIGHT="16" RADIUS="2" FILL="0xFFF08A24" FILLBOTTOM="0xFFD0701A" BORDER="0xFF111213"/>
  </PICTURE>
  <PICTURE ID="9002" INDEX="77" MARGINFLAGS="1" TOP="3" BOTTOM="3">
    <PANEL WIDTH="12" HEIGHT="12" FILL="0xFF1E2022" BORDER="0xFF55595D"/>
  </PICTURE>
  <PICTURE ID="9003" INDEX="77">
    <PANEL WIDTH="12" HEIGHT="12" FILL="0xFF4A78B0" BORDER="0xFF111213"/>
  </PICTURE>
  <PICTURE ID="9004" INDEX="77">
    <PANEL WIDTH="12" HEIGHT="12" FILL="0xFF2F5586" BORDER="0xFF111213"/>
  </PICTURE>
</PICTURES>
)";

// Content of 10-pixel bands of changing colour, drawn into the viewport at
// the pane's offset; counts the ticks that reach it while the down arrow is
// held.
class BandsControl : public Hcy::TKL::ScrollablePaneControl {
public:
    BandsControl()
    {
        setArrowStyle(1);
        setPart3Type(Hcy::TKL::TextPanelPictureFitted);
        setPart3Picture(kThumb);
        setPart4Type(Hcy::TKL::TextPanelPictureFitted);
        setPart4Picture(kTrack);
        setPart7Type(Hcy::TKL::TextPanelPicture);
        setPart7Picture(kUp);
        setPart8Type(Hcy::TKL::TextPanelPicture);
        setPart8Picture(kDown);
    }
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = 100;
        height = 2000;
    }
    void paint(Hcy::UIA::Picture& picture) override
    {
        layout();
        const Rect& view = viewport();
        {
            Hcy::UIA::PictureClipScope clip(picture, view);
            const int32_t first = std::max(0, -offsetY() / 10);
            for (int32_t band = first; band < 200; ++band) {
                const int32_t top = view.top + offsetY() + band * 10;
                if (top >= view.bottom) break;
                const uint32_t colour =
                    0xFF000000 | uint32_t(band * 37 % 256) << 16 | uint32_t(band * 91 % 256) << 8 | 0x40;
                picture.fillRect(view.left + offsetX(), top, 100, 10, colour);
            }
        }
        ScrollablePaneControl::paint(picture);
    }

    int32_t heldTicks = 0;

protected:
    bool handleControlEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventTimer && scrollPart() == Hcy::TKL::DETAIL::ScrollDownArrow) ++heldTicks;
        return ScrollablePaneControl::handleControlEvent(type, event);
    }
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

class PaneOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The compiled pictures and their index join the test's resources.
    void addCompiledPictures()
    {
        TestSupport::TempDir dir;
        dir.write("source/pictures.xml", kPictures);
        dir.write("source/fonts.xml", "<FONTS/>\n");
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = dir.path();
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        for (const ResourceCompiler::Output& out : compiled.outputs) resources.add(out.type.c_str(), out.id, out.bytes);
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
    }
    // A form of 200 x 150 with the pane control at 10, 10 .. 190, 140.
    static BandsControl* fill(Hcy::TKL::Form& form, Hcy::TKL::ResourceManager& manager)
    {
        form.setResourceManager(&manager);
        form.setSize(Hcy::TKL::Size{200, 150});
        form.setBackgroundColour(kFormColour);
        form.updateBackground();
        auto made = std::make_unique<BandsControl>();
        made->setId(1);
        made->setRect(Rect{10, 10, 190, 140});
        return static_cast<BandsControl*>(form.addControl(std::move(made)));
    }
};

TEST_F(PaneOnXvfb, HoldingTheArrowAndTurningTheWheelScrollTheScreen)
{
    addCompiledPictures();
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(kPictureIndex, 1));

    Hcy::TKL::Form form;
    BandsControl* pane = fill(form, toolkitResources);
    ASSERT_NE(pane->panel(ScrollablePane::VerticalThumb).picture(), nullptr);
    ASSERT_NE(pane->panel(ScrollablePane::DownArrow).picture(), nullptr);
    const Rect down = pane->rectOf(ScrollablePane::DownArrow);
    ASSERT_EQ(down, (Rect{178, 125, 190, 137}));

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&form, 0, 0, 200, 150, true);
    Hcy::UIA::WindowParams params;
    params.setRect(30, 40, 200, 150);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    // Hold the down arrow for 15 of the pane's ticks, then let go.
    TestSupport::XTestHand hand(display());
    hand.moveTo(30 + 184, 40 + 131);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pane->scrollPart() == Hcy::TKL::DETAIL::ScrollDownArrow; }));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pane->heldTicks >= 15; }, std::chrono::seconds(30)));
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pane->scrollPart() == Hcy::TKL::DETAIL::ScrollNone; }));
    // One line at once, then one a tick from the tenth tick on.
    const int32_t held = -10 - 10 * std::max(0, pane->heldTicks - 9);
    EXPECT_EQ(pane->offsetY(), held);
    EXPECT_LE(held, -70);

    // One notch of the wheel down: one more line.
    hand.click(5);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return pane->offsetY() == held - 10; }));
    const int paints = window.paints;
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > paints; }));
    settle();

    // The same form painted here at that offset.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(kPictureIndex, 1));
    Hcy::TKL::Form expectedForm;
    BandsControl* expectedPane = fill(expectedForm, ownResources);
    expectedPane->scrollTo(0, held - 10);
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedForm, 0, 0, 200, 150, true);
    Hcy::UIA::Picture expected;
    expected.resize(200, 150, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 200, 150);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), 200), (std::vector<std::pair<int, int>>{}));
    // The thumb has left the top of its track.
    EXPECT_GT(expectedPane->rectOf(ScrollablePane::VerticalThumb).top,
              expectedPane->rectOf(ScrollablePane::VerticalTrack).top + 2);

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ScrollablePaneWindowTests
