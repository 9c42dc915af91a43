// The main form and the panel form manager on the headless panel rig: form
// 117 from the program's resources, panels hosted hidden until a layout
// walk places them, a walk's visibility applied in one batch, panels
// replaced by id, host ids, the panel area's size, and refused input.

#include "Base/GUI/Frame/SorvaneMainForm.h"

#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/PanelLayout.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PanelHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using PanelRig::PanelHarness;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kMainBackground = 0xFF323436; // form 117's
constexpr uint32_t kRed = 0xFFC02020;
constexpr uint32_t kGreen = 0xFF20C020;

// A panel that says when it is deleted.
class WatchedPanel : public PanelHarness::ColourPanel {
public:
    WatchedPanel(int32_t id, int32_t w, int32_t h, uint32_t colour, bool* deleted)
        : ColourPanel(id, w, h, colour), m_deleted(deleted)
    {
    }
    ~WatchedPanel() override
    {
        if (m_deleted) *m_deleted = true;
    }

private:
    bool* m_deleted;
};

// A layout as the panel form manager drives it, with its walk given by
// the test.
class ScriptedLayout : public PanelLayout {
public:
    void arrange(const Rect& area) override { arranged.push_back(area); }
    void applyToForms(PanelFormManager& forms) override
    {
        ++walks;
        if (walk) walk(forms);
        forms.finishPlacement();
    }
    Hcy::UIA::Size arrangedSize() const override { return {1018, 500}; }

    std::vector<Rect> arranged;
    int walks = 0;
    std::function<void(PanelFormManager&)> walk;
};

class MainFormRig : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.why; }

    PanelHarness::ColourPanel* addPanel(int32_t id, int32_t w, int32_t h, uint32_t colour)
    {
        auto* panel = new PanelHarness::ColourPanel(id, w, h, colour);
        EXPECT_TRUE(rig.forms.addPanelForm(panel));
        return panel;
    }
    uint32_t at(int32_t x, int32_t y) const { return rig.picture().pixel(x, y); }

    PanelHarness rig;
};

} // namespace

TEST_F(MainFormRig, TheMainFormIsForm117WithItsTemplateOutOfTheWay)
{
    SorvaneMainForm& main = *rig.mainForm;
    EXPECT_EQ(rig.forms.mainForm(), &main);
    Hcy::TKL::Control* templateControl = main.templateControl();
    ASSERT_NE(templateControl, nullptr);
    EXPECT_EQ(templateControl->typeName(), "SubForm");
    EXPECT_EQ(templateControl->getRect(), (Rect{0, 0, 0, 0}));
    EXPECT_FALSE(templateControl->isVisible());
    EXPECT_FALSE(templateControl->isEnabled());
    EXPECT_EQ(main.findControl(SorvaneMainForm::kTemplateKey), nullptr);
    EXPECT_LT(templateControl->getId(), SorvaneMainForm::kFirstHostControlId);
    // The layouts are active: the main form fills the panel area.
    EXPECT_EQ(rig.forms.formRect(&main), (Rect{0, 0, 1024, 590}));
    rig.paint();
    EXPECT_EQ(at(0, 0), kMainBackground);
    EXPECT_EQ(at(1023, 589), kMainBackground);
}

// Hosts count from 100000, one id per panel; the template's id is none of
// theirs however many panels come (it took the first host id once, and
// the first panel's host shared it).
TEST_F(MainFormRig, EveryControlOfTheMainFormHasItsOwnIdAfter490Panels)
{
    for (int32_t i = 0; i < 490; ++i) addPanel(1000 + i, 10, 10, kRed);
    SorvaneMainForm& main = *rig.mainForm;
    EXPECT_EQ(main.hostOf(1000)->getId(), SorvaneMainForm::kFirstHostControlId);
    EXPECT_EQ(main.hostOf(1489)->getId(), SorvaneMainForm::kFirstHostControlId + 489);
    std::set<int32_t> ids;
    for (const auto& control : main.controls()) ids.insert(control->getId());
    EXPECT_EQ(main.controlCount(), 491u);
    EXPECT_EQ(ids.size(), main.controlCount());
    EXPECT_EQ(main.findControl(SorvaneMainForm::kFirstHostControlId), main.hostOf(1000));
}

TEST_F(MainFormRig, APanelStaysHiddenUntilAWalkPlacesIt)
{
    PanelHarness::ColourPanel* panel = addPanel(500, 100, 50, kRed);
    LesserRestrictedSubFormControl* host = rig.mainForm->hostOf(500);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->panel(), panel);
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(host->isEnabled());
    EXPECT_FALSE(panel->isVisible());
    rig.paint();
    EXPECT_EQ(at(30, 40), kMainBackground);

    // Placed: moved at once, shown only when the walk ends.
    rig.forms.placeForm(500, 20, 30, 100, 50, true);
    EXPECT_EQ(host->getRect(), (Rect{20, 30, 120, 80}));
    rig.paint();
    EXPECT_EQ(at(30, 40), kMainBackground) << "nothing shows before the walk ends";
    rig.forms.finishPlacement();
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(host->isEnabled());
    rig.paint();
    EXPECT_EQ(at(20, 30), kRed);
    EXPECT_EQ(at(119, 79), kRed);
    EXPECT_EQ(at(120, 79), kMainBackground);
    EXPECT_EQ(at(19, 30), kMainBackground);
}

// The visibility of one walk is the OR of its placements; a hidden
// placement does not move the host.
TEST_F(MainFormRig, AWalksPlacementsOfOnePanelAreAppliedOnceInABatch)
{
    struct Case {
        const char* name;
        std::vector<bool> placements;
        bool shown;
    };
    const Case cases[] = {
        {"hidden then shown", {false, true}, true},
        {"shown then hidden", {true, false}, true},
        {"hidden only", {false, false}, false},
        {"shown twice", {true, true}, true},
    };
    int32_t id = 600;
    for (const Case& c : cases) {
        PanelHarness::ColourPanel* panel = addPanel(id, 40, 20, kGreen);
        rig.paint();
        const int paintsBefore = panel->paintCount;
        int32_t x = 300;
        for (bool visible : c.placements) rig.forms.placeForm(id, x += 10, 100, 40, 20, visible);
        rig.forms.finishPlacement();
        EXPECT_EQ(rig.mainForm->pendingCount(), 0u) << c.name;
        LesserRestrictedSubFormControl* host = rig.mainForm->hostOf(id);
        EXPECT_EQ(host->isVisible(), c.shown) << c.name;
        EXPECT_EQ(panel->isVisible(), c.shown) << c.name;
        rig.paint();
        EXPECT_EQ(panel->paintCount - paintsBefore, c.shown ? 1 : 0) << c.name;
        // Only visible placements moved it: to the last visible one's place.
        int32_t lastVisibleX = -1, px = 300;
        for (bool visible : c.placements) {
            px += 10;
            if (visible) lastVisibleX = px;
        }
        if (lastVisibleX >= 0) {
            EXPECT_EQ(host->getRect().left, lastVisibleX) << c.name;
        } else {
            EXPECT_EQ(host->getRect(), (Rect{0, 0, 0, 0})) << c.name;
        }
        if (c.shown) {
            EXPECT_EQ(at(lastVisibleX + 1, 101), kGreen) << c.name;
        }
        // Hidden again for the next case.
        rig.forms.placeForm(id, 0, 0, 40, 20, false);
        rig.forms.finishPlacement();
        rig.paint();
        ++id;
    }
}

TEST_F(MainFormRig, AddingAFormIdAgainReplacesThePanelAndItsHost)
{
    bool firstDeleted = false;
    ASSERT_TRUE(rig.forms.addPanelForm(new WatchedPanel(700, 30, 30, kRed, &firstDeleted)));
    rig.forms.placeForm(700, 0, 0, 30, 30, true);
    rig.forms.finishPlacement();
    const int32_t firstHostId = rig.mainForm->hostOf(700)->getId();

    bool secondDeleted = false;
    auto* second = new WatchedPanel(700, 30, 30, kGreen, &secondDeleted);
    ASSERT_TRUE(rig.forms.addPanelForm(second));
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(secondDeleted);
    EXPECT_EQ(rig.mainForm->findControl(firstHostId), nullptr);
    EXPECT_EQ(rig.mainForm->hostCount(), 1u);
    LesserRestrictedSubFormControl* host = rig.mainForm->hostOf(700);
    EXPECT_EQ(host->getId(), firstHostId + 1);
    EXPECT_EQ(host->panel(), second);
    EXPECT_FALSE(host->isVisible()) << "the new panel waits for a walk";
    rig.paint();
    EXPECT_EQ(at(5, 5), kMainBackground);

    // The main form deletes its hosts, and they their panels.
    rig.stop();
    EXPECT_TRUE(secondDeleted);
}

TEST_F(MainFormRig, RefusedAndIgnoredInput)
{
    TestSupport::LogCapture log;
    EXPECT_FALSE(rig.forms.addPanelForm(nullptr));
    EXPECT_FALSE(rig.mainForm->addPanelForm(nullptr));

    // A placement of a form the main form does not hold: nothing queued,
    // logged once however often the layout names it.
    for (int i = 0; i < 3; ++i) rig.forms.placeForm(4242, 0, 0, 10, 10, true);
    rig.forms.finishPlacement();
    EXPECT_EQ(rig.mainForm->pendingCount(), 0u);
    EXPECT_EQ(log.count("4242"), 1u);

    // A second main form is refused and stays its caller's.
    SorvaneMainForm another;
    another.setResourceManager(&rig.resources);
    ASSERT_TRUE(another.loadResource(SorvaneMainForm::kFormId));
    EXPECT_FALSE(rig.forms.addPanelForm(&another));
    EXPECT_EQ(rig.forms.mainForm(), rig.mainForm.get());
}

TEST(PanelFormManagerWithoutMainForm, APanelBeforeTheMainFormIsRefused)
{
    PanelHarness rig;
    ASSERT_TRUE(rig.start(false)) << rig.why;
    bool deleted = false;
    {
        auto panel = std::make_unique<WatchedPanel>(800, 10, 10, kRed, &deleted);
        EXPECT_FALSE(rig.forms.addPanelForm(panel.get()));
        // Placements and walks without a main form do nothing.
        rig.forms.placeForm(800, 0, 0, 10, 10, true);
        rig.forms.placeForm(SorvaneMainForm::kFormId, 0, 0, 10, 10, true);
        rig.forms.finishPlacement();
        rig.forms.setLayoutsActive(true);
        rig.forms.requestLayout();
        EXPECT_FALSE(deleted) << "still the caller's";
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(rig.forms.formCount(), 0u);
}

// The panel area's size, evened toward zero: a change arranges the layout
// and lays the forms out again, walking the layout; the same size again
// does neither.
TEST_F(MainFormRig, TheClientSizeIsEvenedAndOnlyAChangeArrangesAndLaysOut)
{
    ScriptedLayout layout;
    EXPECT_EQ(rig.forms.clientSize(), (Hcy::UIA::Size{1024, 590}));
    rig.forms.setLayout(&layout);
    ASSERT_EQ(layout.arranged, (std::vector<Rect>{{0, 0, 1024, 590}}));
    EXPECT_EQ(rig.forms.getLayoutMinimumSize(), (Hcy::UIA::Size{1018, 500}));
    layout.walk = [](PanelFormManager& forms) {
        const Hcy::UIA::Size size = forms.clientSize();
        forms.placeForm(SorvaneMainForm::kFormId, 0, 0, size.width, size.height, true);
    };

    struct Step {
        int32_t width, height;
        Hcy::UIA::Size stored;
        bool arranges;
    };
    const Step steps[] = {
        {1025, 591, {1024, 590}, false}, // evened to what it holds already
        {1201, 801, {1200, 800}, true},
        {1025, 591, {1024, 590}, true},
        {1025, 591, {1024, 590}, false}, // the same again
        {1024, 590, {1024, 590}, false},
        {1201, 801, {1200, 800}, true},
        {1200, 801, {1200, 800}, false},
        {1201, 800, {1200, 800}, false},
        {-3, 7, {-2, 6}, false},         // stored, but nothing is arranged in it
        {1, 1, {0, 0}, false},
        {641, 480, {640, 480}, true},
    };
    for (const Step& s : steps) {
        const size_t arranged = layout.arranged.size();
        const int walks = layout.walks;
        const int relayouts = rig.forms.wholeRelayouts;
        rig.forms.setClientSize(s.width, s.height);
        EXPECT_EQ(rig.forms.clientSize(), s.stored) << s.width << "x" << s.height;
        EXPECT_EQ(layout.arranged.size() - arranged, s.arranges ? 1u : 0u) << s.width << "x" << s.height;
        EXPECT_EQ(layout.walks - walks, s.arranges ? 1 : 0) << s.width << "x" << s.height;
        EXPECT_EQ(rig.forms.wholeRelayouts - relayouts, s.arranges ? 1 : 0) << s.width << "x" << s.height;
        if (s.arranges) {
            EXPECT_EQ(layout.arranged.back(), (Rect{0, 0, s.stored.width, s.stored.height}));
            EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 0, s.stored.width, s.stored.height}));
        }
    }
}

// What the evened main form leaves of an odd area is covered, so that the
// forms reach the window's edges and nothing stale shows there.
TEST_F(MainFormRig, TheRestOfAnOddAreaIsCoveredBesideAndBelowTheMainForm)
{
    struct Case {
        int32_t width, height;
        Rect right, bottom; // empty: not shown
    };
    const Case cases[] = {
        {1025, 591, {1024, 0, 1025, 591}, {0, 590, 1024, 591}},
        {1024, 591, {}, {0, 590, 1024, 591}},
        {801, 600, {800, 0, 801, 600}, {}},
        {800, 600, {}, {}},
    };
    for (const Case& c : cases) {
        rig.forms.setClientSize(c.width, c.height);
        EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 0, c.width & ~1, c.height & ~1}));
        const Hcy::TKL::Form& right = rig.forms.rightRest();
        const Hcy::TKL::Form& bottom = rig.forms.bottomRest();
        EXPECT_EQ(right.isVisible() && rig.forms.formCount() > 1, !c.right.isEmpty()) << c.width << "x" << c.height;
        EXPECT_EQ(bottom.isVisible() && rig.forms.formCount() > 1, !c.bottom.isEmpty()) << c.width << "x" << c.height;
        if (!c.right.isEmpty()) {
            EXPECT_EQ(rig.forms.formRect(&right), c.right) << c.width << "x" << c.height;
        }
        if (!c.bottom.isEmpty()) {
            EXPECT_EQ(rig.forms.formRect(&bottom), c.bottom) << c.width << "x" << c.height;
        }
        EXPECT_EQ(rig.forms.getExtent(), (Hcy::UIA::Size{c.width, c.height}));
        rig.paint(true);
        EXPECT_EQ(at(c.width - 1, c.height - 1), (c.width % 2 || c.height % 2) ? 0xFF000000u : kMainBackground);
    }
}

TEST_F(MainFormRig, TheMainFormsOwnCellMovesItOnlyWhenVisibleButAlwaysRefreshes)
{
    const Rect before = rig.forms.formRect(rig.mainForm.get());
    const int32_t refreshes = rig.mainForm->refreshCount();
    rig.forms.placeForm(SorvaneMainForm::kFormId, 5, 6, 400, 300, false);
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), before);
    EXPECT_EQ(rig.mainForm->refreshCount(), refreshes + 1);
    rig.forms.placeForm(SorvaneMainForm::kFormId, 5, 6, 400, 300, true);
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{5, 6, 405, 306}));
    EXPECT_EQ(rig.mainForm->refreshCount(), refreshes + 2);

    // Below something else the window shows: placed from the panel origin.
    rig.forms.setPanelOrigin(Hcy::UIA::Point{0, 22});
    rig.forms.placeForm(SorvaneMainForm::kFormId, 0, 0, 400, 300, true);
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 22, 400, 322}));
}

TEST_F(MainFormRig, LayoutRequestsWalkOnlyOnceTheLayoutsAreActive)
{
    ScriptedLayout layout;
    rig.forms.setLayout(&layout);
    rig.forms.setLayoutsActive(false);
    rig.forms.requestLayout();
    EXPECT_EQ(layout.walks, 0);
    rig.forms.setLayoutsActive(true);
    rig.forms.requestLayout();
    EXPECT_EQ(layout.walks, 1);
    // A walk that lays the container out again does not walk again inside.
    layout.walk = [](PanelFormManager& forms) { forms.formsChanged(nullptr); };
    rig.forms.requestLayout();
    EXPECT_EQ(layout.walks, 2);
}

TEST_F(MainFormRig, TooltipsFollowThePointerTheDeactivationAndTheSuppression)
{
    const auto& settings = Hcy::TKL::FormManager::tooltipSettings();
    EXPECT_EQ(settings.showDelay, 24);
    EXPECT_EQ(settings.offset, (Hcy::UIA::Point{10, 20}));
    EXPECT_EQ(settings.refreshPeriod, 12);

    Hcy::UIA::MouseMoveEvent move{100, 100, 0};
    int32_t deactivated = 0;
    rig.forms.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_TRUE(rig.forms.tooltipsEnabled());
    rig.forms.handleEvent(Hcy::UIA::EventAppDeactivated, &deactivated);
    EXPECT_FALSE(rig.forms.tooltipsEnabled());
    rig.forms.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_TRUE(rig.forms.tooltipsEnabled()) << "the pointer moved inside again";
    rig.forms.setTooltipsSuppressed(true);
    rig.forms.handleEvent(Hcy::UIA::EventMouseLeave, &move);
    EXPECT_FALSE(rig.forms.tooltipsEnabled());
    rig.forms.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_FALSE(rig.forms.tooltipsEnabled()) << "suppressed: the pointer does not switch them on";
    rig.forms.setTooltipsSuppressed(false);
    rig.forms.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_TRUE(rig.forms.tooltipsEnabled());
}

// The rig's fake engine is the real control table: a panel binds to what
// it registers.
TEST_F(MainFormRig, TheEngineHoldsRealControls)
{
    ::Control* play = rig.engine.add(100, u"Deck Play", 4);
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(rig.engine.control(100), play);
    EXPECT_TRUE(play->setValue(2, ControlValue::fromFloat(1.0f), true));
    EXPECT_EQ(play->currentValue(2).payload.f, 1.0f);
}
