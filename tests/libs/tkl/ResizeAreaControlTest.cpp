// The resize area: the left button holds the mouse for a drag whose moves
// reach the listeners; other buttons are told but hold nothing.

#include "libs/tkl/ResizeAreaControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/MouseEvent.h"
#include "tests/libs/tkl/FormRecords.h"

#include <gtest/gtest.h>

using Hcy::TKL::ResizeAreaControl;

namespace {

// Its false answer means that a true result from handleEvent below comes from the control itself
// and not from this listener.
struct Heard : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t eventType, void*) override
    {
        events.push_back(eventType);
        return false;
    }
    std::vector<int32_t> events;
};

class ResizeArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The region pool has to run before the form is built, and TearDown takes the two down in
        // the opposite order.
        ASSERT_TRUE(Hcy::GP::startRegionPool());
        form = std::make_unique<Hcy::TKL::Form>();
        form->setFormContainer(&container);
        form->updateBackground();
        auto made = std::make_unique<ResizeAreaControl>();
        made->setId(4);
        made->setRect(Hcy::UIA::Rect{0, 0, 10, 10});
        // The form takes ownership here, so the raw pointer in area is good only until
        // form.reset().
        area = static_cast<ResizeAreaControl*>(form->addControl(std::move(made)));
        area->addListener(&heard);
        area->setCursorKind(7);
    }
    void TearDown() override
    {
        // Dropped by hand while the pool still runs and while container and heard, which the form
        // and its area were given, are still alive.
        form.reset();
        Hcy::GP::endRegionPool();
    }
    bool button(int32_t button, int32_t action)
    {
        Hcy::UIA::MouseEvent m{5, 5, 0, button, action};
        return area->handleEvent(Hcy::UIA::EventMouse, &m);
    }
    bool move()
    {
        Hcy::UIA::MouseMoveEvent m{6, 6, 0};
        return area->handleEvent(Hcy::UIA::EventMouseMove, &m);
    }

    FormRecords::RecordingContainer container;
    std::unique_ptr<Hcy::TKL::Form> form;
    ResizeAreaControl* area = nullptr;
    Heard heard;
};

} // namespace

TEST_F(ResizeArea, ALeftDragHoldsTheMouseAndPassesItsMovesOn)
{
    EXPECT_TRUE(button(Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown));
    EXPECT_TRUE(area->hasMouseCapture());
    EXPECT_FALSE(move());
    EXPECT_TRUE(button(Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp));
    EXPECT_FALSE(area->hasMouseCapture());
    // A move answers false during the drag as well, so the result can't tell the two apart. The
    // list does: it holds three events, not four, because this second move isn't passed on.
    EXPECT_FALSE(move());
    EXPECT_EQ(heard.events, (std::vector<int32_t>{Hcy::UIA::EventMouse, Hcy::UIA::EventMouseMove,
                                                  Hcy::UIA::EventMouse}));
}

TEST_F(ResizeArea, ARightPressIsToldButHoldsNothing)
{
    EXPECT_TRUE(button(Hcy::UIA::MouseRight, Hcy::UIA::MouseDown));
    EXPECT_FALSE(area->hasMouseCapture());
    // The result is left unread; what counts is that the list below still holds the press alone.
    move();
    EXPECT_EQ(heard.events, (std::vector<int32_t>{Hcy::UIA::EventMouse}));
}

TEST_F(ResizeArea, ThePointerTakesTheAreasShapeWhileOverIt)
{
    Hcy::UIA::MouseMoveEvent m{};
    EXPECT_TRUE(area->handleEvent(Hcy::UIA::EventMouseEnter, &m));
    // The 7 that SetUp gave to setCursorKind arrives at the form's container.
    EXPECT_EQ(container.cursorKind, 7u);
    EXPECT_EQ(form->cursorControl(), area);
    EXPECT_TRUE(area->handleEvent(Hcy::UIA::EventMouseLeave, &m));
    EXPECT_EQ(container.named("resetCursor").size(), 1u);
    EXPECT_FALSE(area->handleEvent(Hcy::UIA::EventMouseWheel, &m));
    EXPECT_TRUE(heard.events.empty());
}
