// The pane control in a form: the form's ticks reach both the pane and the
// control part, the capture and the ticks go through the form, a new
// rectangle lays the bars out at once, joining the form acquires the
// pane's pictures and leaving it releases them.

#include "libs/tkl/ScrollablePaneControl.h"

#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ScrollablePaneControlTests {

using Hcy::TKL::DETAIL::ScrollablePane;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

class TestPaneControl : public Hcy::TKL::ScrollablePaneControl {
public:
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = contentWidth;
        height = contentHeight;
    }
    void layout() override
    {
        ++layouts;
        ScrollablePaneControl::layout();
    }
    int32_t count(int32_t type) const { return int32_t(std::count(controlPart.begin(), controlPart.end(), type)); }

    int32_t contentWidth = 50;
    int32_t contentHeight = 1000;
    int layouts = 0;
    std::vector<int32_t> controlPart;

protected:
    bool handleControlEvent(int32_t type, void* event) override
    {
        controlPart.push_back(type);
        return ScrollablePaneControl::handleControlEvent(type, event);
    }
};

class PaneControl : public ToolkitResources::ModuleFixture {
protected:
    static constexpr uint32_t kThumbPicture = 40;

    void SetUp() override
    {
        ToolkitResources::PictureRecord framed;
        framed.marginFlags = Hcy::UIA::PictureProperties::kVerticalMargins;
        framed.top = 6, framed.bottom = 7;
        resources.add("PM", 1, ToolkitResources::pmIndex({{kThumbPicture, framed}}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        resources.add("PICTURE", kThumbPicture, ToolkitResources::solidPng(8, 20, 0xFF00FF00));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setFormContainer(&host);
        form->setSize({400, 300});
        form->updateBackground();
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    TestPaneControl* add(Rect rect, int32_t id = 1)
    {
        auto made = std::make_unique<TestPaneControl>();
        made->setId(id);
        made->setRect(rect);
        made->setArrowStyle(1);
        return static_cast<TestPaneControl*>(form->addControl(std::move(made)));
    }
    bool mouse(Point p, int32_t action)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.action = action;
        return form->handleEvent(Hcy::UIA::EventMouse, &e);
    }

    Hcy::TKL::ResourceManager manager;
    FormRig::TestHost host;
    std::unique_ptr<Hcy::TKL::Form> form;
};

TEST_F(PaneControl, TicksReachThePaneAndTheControlPart)
{
    TestPaneControl* c = add(Rect{0, 0, 100, 300});
    // A press on the down arrow: one line at once, the capture and a tick
    // subscription through the form.
    EXPECT_TRUE(mouse(Point{94, 290}, Hcy::UIA::MouseDown));
    EXPECT_EQ(c->offsetY(), -10);
    EXPECT_EQ(form->captureControl(), c);
    EXPECT_EQ(form->tickCount(), 1u);
    EXPECT_EQ(c->count(Hcy::UIA::EventMouse), 0); // the pane took it

    int32_t ticks = 0;
    while (c->offsetY() > -50) {
        ASSERT_LT(++ticks, 200) << "the held arrow never repeated";
        form->dispatchTick(nullptr);
    }
    // Each tick the pane acted on reached the control part as well.
    const int32_t heard = c->count(Hcy::UIA::EventTimer);
    EXPECT_EQ(c->offsetY(), -10 - 10 * (heard - 9));

    EXPECT_TRUE(mouse(Point{0, 0}, Hcy::UIA::MouseUp));
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->tickCount(), 0u);

    // What the pane does not take goes to the control part.
    EXPECT_FALSE(mouse(Point{40, 40}, Hcy::UIA::MouseDown));
    EXPECT_EQ(c->count(Hcy::UIA::EventMouse), 1);

    // The form ends the capture: the repeat ends with it.
    EXPECT_TRUE(mouse(Point{94, 290}, Hcy::UIA::MouseDown));
    EXPECT_EQ(form->tickCount(), 1u);
    form->handleEvent(Hcy::TKL::EventCaptureEnded, nullptr);
    EXPECT_EQ(c->scrollPart(), Hcy::TKL::DETAIL::ScrollNone);
    EXPECT_EQ(form->tickCount(), 0u);
    EXPECT_EQ(form->captureControl(), nullptr);
}

TEST_F(PaneControl, ANewRectangleLaysOutAtOnce)
{
    TestPaneControl* c = add(Rect{0, 0, 100, 300});
    EXPECT_EQ(c->viewport(), (Rect{0, 0, 88, 300}));
    const int layouts = c->layouts;
    c->setRect(Rect{0, 0, 100, 300});
    EXPECT_EQ(c->layouts, layouts);
    c->setRect(Rect{10, 20, 210, 220});
    EXPECT_EQ(c->layouts, layouts + 1);
    EXPECT_EQ(c->viewport(), (Rect{10, 20, 198, 220}));
    EXPECT_EQ(c->rectOf(ScrollablePane::VerticalTrack).right, 210);
}

TEST_F(PaneControl, PicturesBelongToTheFormWhileTheControlIsInIt)
{
    auto made = std::make_unique<TestPaneControl>();
    made->setId(7);
    made->setRect(Rect{0, 0, 100, 300});
    made->setPart3Type(Hcy::TKL::TextPanelPictureFitted);
    made->setPart3Picture(kThumbPicture);
    made->setMargins(5);
    EXPECT_EQ(made->panel(ScrollablePane::VerticalThumb).picture(), nullptr);
    TestPaneControl* c = static_cast<TestPaneControl*>(form->addControl(std::move(made)));
    ASSERT_NE(c->panel(ScrollablePane::VerticalThumb).picture(), nullptr);
    // The thumb picture's fixed ends are the least thumb.
    EXPECT_EQ(c->minThumbLengthY(), 13);
    EXPECT_EQ(c->outerMargins(), (std::array<int32_t, 4>{5, 5, 5, 5}));

    // Painted: the thumb picture stretched into the thumb, nothing outside
    // the control.
    auto picture = FormRig::picture(400, 300, 0xFF000000);
    c->paint(*picture);
    const Rect thumb = c->rectOf(ScrollablePane::VerticalThumb);
    EXPECT_EQ(picture->pixel(thumb.left + 2, thumb.top + thumb.height() / 2), 0xFF00FF00u);
    EXPECT_EQ(picture->pixel(150, 50), 0xFF000000u);

    std::unique_ptr<Hcy::TKL::Control> removed = form->removeControl(7);
    ASSERT_EQ(removed.get(), c);
    EXPECT_EQ(c->form(), nullptr);
    EXPECT_EQ(c->panel(ScrollablePane::VerticalThumb).picture(), nullptr);
    EXPECT_EQ(c->panel(ScrollablePane::VerticalThumb).pictureId(), kThumbPicture);
    EXPECT_EQ(c->outerMargins(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

} // namespace ScrollablePaneControlTests
