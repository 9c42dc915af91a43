// The form's hit tests through its grid of control rectangles against a
// plain walk over the controls from the top down, on random layouts with
// overlaps, empty rectangles, controls outside the form, every layer,
// hidden and disabled controls, while controls move, change layer, are
// shown, hidden, added and removed.
#include "libs/tkl/Form.h"

#include "libs/uia/MouseEvent.h"
#include "tests/libs/tkl/FormRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace FormRig;
using Hcy::TKL::Size;

namespace {

// The top-most visible (and, when asked, enabled) control holding the point.
const Control* walkedHit(const Form& form, Point p, bool enabledOnly)
{
    const auto& controls = form.controls();
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        const Control& c = **it;
        if (!c.isVisible() || (enabledOnly && !c.isEnabled())) continue;
        if (c.getRect().contains(p)) return &c;
    }
    return nullptr;
}

struct Random {
    uint32_t seed;
    int32_t operator()(int32_t n)
    {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(n));
    }
};

class FormHitTestingTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        form = std::make_unique<TestForm>("form", &log);
        form->logOwnEvents = false;
        form->setSize(Size{200, 150});
        // Attached, every control holds the form and reports its changes:
        // the grid answers. Not attached: the plain walk does.
        if (GetParam()) form->updateBackground();
        host.addForm(form.get(), 0, 0, 200, 150, true);
    }
    void TearDown() override { host.removeAllForms(); }

    Rect randomRect()
    {
        switch (random(8)) {
        case 0: return Rect{}; // empty
        case 1: { // large, reaching outside the form
            const int32_t x = random(300) - 60, y = random(200) - 40;
            return Rect{x, y, x + 40 + random(200), y + 30 + random(150)};
        }
        case 2: { // a line
            const int32_t x = random(200), y = random(150);
            return Rect{x, y, x + 1, y + 1 + random(40)};
        }
        default: {
            const int32_t x = random(220) - 10, y = random(170) - 10;
            return Rect{x, y, x + 1 + random(50), y + 1 + random(40)};
        }
        }
    }
    TestControl* addRandom()
    {
        TestControl* c = form->add("c", randomRect(), uint32_t(random(8)), random(2) == 0);
        if (random(5) == 0) c->setVisible(false);
        if (random(5) == 0) c->setEnabled(false);
        return c;
    }
    // Every third point over the form and a margin around it.
    void expectSameHits(int round)
    {
        for (int32_t y = -30; y < 180; y += 3)
            for (int32_t x = -30; x < 230; x += 3) {
                const Point p{x, y};
                ASSERT_EQ(form->findControlAt(p, false), walkedHit(*form, p, false))
                    << "round " << round << " at " << x << "," << y;
                ASSERT_EQ(form->findControlAt(p, true), walkedHit(*form, p, true))
                    << "round " << round << " at " << x << "," << y;
                // Pointer routing: the upper enabled control under the
                // pointer becomes the hover control.
                Hcy::UIA::MouseMoveEvent move{x, y, 0};
                form->handleEvent(Hcy::UIA::EventMouseMove, &move);
                ASSERT_EQ(form->hoverControl(), walkedHit(*form, p, true))
                    << "round " << round << " at " << x << "," << y;
            }
    }

    // The button events of the log (without the crossings).
    Log presses() const
    {
        Log out;
        for (const Seen& s : log)
            if (s.type == Hcy::UIA::EventMouse) out.push_back(s);
        return out;
    }

    RegionPool pool;
    Log log;
    TestHost host;
    std::unique_ptr<TestForm> form;
    Random random{2026};
};

INSTANTIATE_TEST_SUITE_P(AttachedOrNot, FormHitTestingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Attached" : "Detached";
                         });

TEST_P(FormHitTestingTest, HitsEqualTheWalkOverTheControls)
{
    for (int i = 0; i < 80; ++i) addRandom();
    expectSameHits(-1);
    for (int round = 0; round < 40; ++round) {
        for (int change = 0; change < 6; ++change) {
            ASSERT_GT(form->controlCount(), 0u);
            auto* c = static_cast<TestControl*>(form->controls()[size_t(random(int32_t(form->controlCount())))].get());
            switch (random(8)) {
            case 0: c->setRect(randomRect()); break;
            case 1: c->setRect(c->getRect().translated(Point{random(41) - 20, random(41) - 20})); break;
            case 2: c->setVisible(!c->isVisible()); break;
            case 3: c->setEnabled(!c->isEnabled()); break;
            case 4: c->setLayer(uint32_t(random(8))); break;
            case 5: c->bringToFront(); break;
            case 6: form->deleteControl(c->getId()); break;
            case 7: addRandom(); break;
            }
        }
        log.clear();
        expectSameHits(round);
    }
}

// Moving the form's controls together, resizing an anchored layout and
// deleting every control keep the hits right.
TEST_P(FormHitTestingTest, MovingAllControlsAndDeletingThem)
{
    for (int i = 0; i < 30; ++i) addRandom();
    form->moveAllControls(Point{17, -9});
    expectSameHits(0);
    form->deleteAllControls();
    expectSameHits(1);
    EXPECT_EQ(form->findControlAt(Point{10, 10}, false), nullptr);
    for (int i = 0; i < 30; ++i) addRandom();
    expectSameHits(2);
}

// More controls over one point than a pointer walk copies from the grid:
// the walk over the list answers, top first, and a press reaches each of
// them from the top down while none takes it.
TEST_P(FormHitTestingTest, ManyControlsOverOnePoint)
{
    std::vector<TestControl*> stack;
    for (int i = 0; i < 50; ++i) stack.push_back(form->add("s" + std::to_string(i), Rect{i, i, 100, 100}, 3, true));
    stack[49]->setEnabled(false);
    EXPECT_EQ(form->findControlAt(Point{60, 60}, false), stack[49]);
    EXPECT_EQ(form->findControlAt(Point{60, 60}, true), stack[48]);
    log.clear();
    Hcy::UIA::MouseEvent press{60, 60, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    form->handleEvent(Hcy::UIA::EventMouse, &press);
    const Log presses = this->presses();
    ASSERT_EQ(presses.size(), 49u);
    EXPECT_EQ(presses.front().who, "s48");
    EXPECT_EQ(presses.back().who, "s0");
    EXPECT_EQ(form->hoverControl(), stack[48]);
    expectSameHits(0);
}

// A handler that changes the list in the middle of a pointer walk: deleting
// the next control under the pointer ends the walk; adding a control lets
// it go on at the control that came next.
TEST_P(FormHitTestingTest, PointerWalksSurviveHandlersThatChangeTheList)
{
    TestControl* bottom = form->add("bottom", Rect{0, 0, 50, 50}, 1, true);
    TestControl* middle = form->add("middle", Rect{10, 10, 60, 60}, 2, true);
    TestControl* top = form->add("top", Rect{20, 20, 70, 70}, 3, true);
    top->onEvent = [&](int32_t type) {
        if (type == Hcy::UIA::EventMouse) form->deleteControl(middle->getId());
    };
    Hcy::UIA::MouseEvent press{30, 30, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    log.clear();
    form->handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_EQ(presses(), (Log{seen("top", Hcy::UIA::EventMouse, Point{30, 30})}));
    EXPECT_EQ(form->findControlAt(Point{15, 15}, true), bottom);

    top->onEvent = [&](int32_t type) {
        if (type != Hcy::UIA::EventMouse) return;
        top->onEvent = nullptr;
        form->add("added", Rect{0, 0, 100, 100}, 7, true);
    };
    log.clear();
    form->handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_EQ(presses(), (Log{seen("top", Hcy::UIA::EventMouse, Point{30, 30}),
                        seen("bottom", Hcy::UIA::EventMouse, Point{30, 30})}));
    EXPECT_EQ(form->findControlAt(Point{30, 30}, true)->getId(), 4);
}

} // namespace
