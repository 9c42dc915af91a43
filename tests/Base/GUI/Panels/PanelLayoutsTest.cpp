// The layout manager's current layout driving the main window's panel area:
// the built-in layout places the main form over the whole area and the
// crossfader's panel at its cell, a property hides it, a list read anew is
// arranged and walked again, and a manager gone first is left alone.

#include "Base/GUI/Panels/PanelLayouts.h"

#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/PanelHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Hcy::UIA::Rect;
using PanelRig::PanelHarness;

constexpr int32_t kCrossfaderForm = 620;

class PanelLayoutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureXMLPlatform();
        initSettingsRegistry();
        ASSERT_TRUE(rig.start()) << rig.why;
        panel = new PanelHarness::ColourPanel(kCrossfaderForm, 100, 44, 0xFF10A0F0);
        ASSERT_TRUE(rig.forms.addPanelForm(panel));
        layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
    }
    void TearDown() override { LayoutManager::destroyInstance(); }

    PanelHarness rig;
    PanelHarness::ColourPanel* panel = nullptr;
    LayoutManager* layouts = nullptr;
};

} // namespace

TEST_F(PanelLayoutsTest, TheCurrentLayoutPlacesTheMainFormAndThePanelsAndFollowsItsChanges)
{
    PanelLayouts bound(*layouts, rig.forms);
    EXPECT_EQ(rig.forms.layout(), &bound);
    EXPECT_EQ(layouts->panelFormManager(), &bound);
    const int32_t walks = rig.forms.walkCount();
    SettingsStore store;
    layouts->loadFromSettings(store); // the start's load: arranged and walked again
    EXPECT_GT(rig.forms.walkCount(), walks);

    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 0, 1024, 590}));
    const LayoutSlot* cell = layouts->getCurrentLayout()->root.findByName(u"Crossfader");
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->placed);
    LesserRestrictedSubFormControl* host = rig.mainForm->hostOf(kCrossfaderForm);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->getRect(), (Rect{cell->x, cell->y, cell->x + cell->width, cell->y + cell->height}));
    EXPECT_EQ(cell->height, 44);
    EXPECT_EQ(rig.forms.getLayoutMinimumSize().width, 1024);

    // The usual sequence after a change of the view.
    layouts->setPropertyValue(LP_ID_CROSSFADER, 0);
    layouts->rearrange();
    layouts->applyToForms();
    EXPECT_FALSE(host->isVisible());

    // A larger area: the main form follows the layout's root.
    rig.forms.setClientSize(1600, 900);
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 0, 1600, 900}));
    // Smaller than the layout's minimum: the root keeps its minimum width.
    rig.forms.setClientSize(800, 600);
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()).width(), 1024);
}

TEST_F(PanelLayoutsTest, AManagerGoneFirstIsLeftAloneAndTheMainFormStillTakesTheArea)
{
    auto bound = std::make_unique<PanelLayouts>(*layouts, rig.forms);
    LayoutManager::destroyInstance();
    layouts = nullptr;
    rig.forms.setClientSize(1200, 700);
    rig.forms.requestLayout();
    EXPECT_EQ(rig.forms.formRect(rig.mainForm.get()), (Rect{0, 0, 1200, 700}));
    EXPECT_EQ(rig.forms.getLayoutMinimumSize(), (Hcy::UIA::Size{0, 0}));
    bound.reset();
    EXPECT_EQ(rig.forms.layout(), nullptr);
}
