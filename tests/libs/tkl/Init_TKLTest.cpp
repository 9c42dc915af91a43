/*
 * Checks that starting the toolkit registers its control and form types and starts the region
 * pool, and that ending it undoes both. The pool is observed from outside, by building a region
 * that needs its nodes. Every start must be paired with an exit before the next one, because a
 * second start ends the process. The failing starts therefore run in child processes, and the
 * tests in this process leave the pool stopped for each other.
 */
#include "libs/tkl/Init_TKL.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ButtonMenuControl2.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/ObjectBoxControl.h"
#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/StackedForm.h"
#include "libs/tkl/StackedSubFormControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/TreeControl.h"
#include "libs/tkl/ValueEditControl.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;

namespace InitToolkitTests {

// Two rectangles apart take list nodes: only possible while the pool runs.
bool regionPoolRuns()
{
    // The region lives inside the try block, so it is destroyed before the function returns and
    // the probe holds no nodes afterwards. Only std::bad_alloc counts as a stopped pool; another
    // exception would fail the test.
    try {
        Hcy::GP::UpdateRegion region;
        region.addRect({0, 0, 1, 1});
        region.addRect({5, 5, 6, 6});
        return region.rectCount() == 2;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The start registers the toolkit's types in their order; the application
// adds its own; the end forgets them all and a new start is allowed.
TEST(TklInit, StartRegistersTypesAndExitForgetsEveryType)
{
    // A pool left running by an earlier test would make the check after the start meaningless.
    ASSERT_FALSE(regionPoolRuns());
    ASSERT_TRUE(initToolkit(0x4010000, 0x70001));
    EXPECT_TRUE(isToolkitInitialised());
    EXPECT_TRUE(regionPoolRuns());
    // The types of the table whose classes the toolkit builds, the switch
    // also under its older name.
    EXPECT_EQ(controlTypeCount(), 22u);
    const struct {
        const char* name;
        // A reference, because std::type_info cannot be copied. The objects that typeid names last
        // until the program ends.
        const std::type_info& type;
    } types[] = {{"ButtonMenu", typeid(ButtonMenuControl)}, {"ButtonMenuControl2", typeid(ButtonMenuControl2)},
                 {"PopupMenu", typeid(PopupMenu)},
                 {"Generic", typeid(GenericControl)}, {"Label", typeid(LabelControl)},
                 {"ObjectBoxControl", typeid(ObjectBoxControl)},
                 {"LevelMonitor", typeid(LevelMonitorControl)}, {"levelMonitor.dll", typeid(LevelMonitorControl)},
                 {"Scope", typeid(ScopeControl)}, {"scope.dll", typeid(ScopeControl)},
                 {"Selector", typeid(SelectorControl)}, {"selector.dll", typeid(SelectorControl)},
                 {"ShadeArea", typeid(ShadeAreaControl)}, {"Shade Area", typeid(ShadeAreaControl)},
                 {"StackedSubForm", typeid(StackedSubFormControl)},
                 {"SubForm", typeid(SubFormControl)}, {"Switch", typeid(SwitchControl)},
                 {"switch.dll", typeid(SwitchControl)}, {"TextEdit", typeid(TextEditControl)},
                 {"Tree View", typeid(TreeControl)}, {"ValueEdit", typeid(ValueEditControl)}};
    for (const auto& t : types) {
        auto control = createControl(t.name);
        ASSERT_NE(control, nullptr) << t.name;
        // typeid on the object gives its exact class, so a class derived from the expected one
        // would fail here.
        EXPECT_EQ(typeid(*control), t.type) << t.name;
        // A control keeps the name it was asked for: one made as "scope.dll" reports that and not
        // "Scope".
        EXPECT_EQ(control->typeName(), t.name);
    }
    // The stacked form is made by its class name.
    {
        // The inner block destroys the form while the toolkit is still running.
        std::unique_ptr<Form> stacked = createForm("TKL.StackedForm");
        ASSERT_NE(stacked, nullptr);
        EXPECT_NE(dynamic_cast<StackedForm*>(stacked.get()), nullptr);
    }
    registerControlType("Sorvane.Custom", [] { return new Control; });
    // This factory returns null, which does no harm here because the class is only registered and
    // never created.
    registerFormClass("Sorvane.Form", [] { return static_cast<Form*>(nullptr); });
    exitToolkit();
    EXPECT_FALSE(isToolkitInitialised());
    EXPECT_FALSE(regionPoolRuns());
    for (const char* name : {"Generic", "Label", "SubForm", "switch.dll", "Sorvane.Custom"}) EXPECT_EQ(createControl(name), nullptr) << name;
    EXPECT_EQ(formClassCount(), 0u);
    ASSERT_TRUE(initToolkit(0x4010000, 0x70001));
    exitToolkit();
    EXPECT_EQ(getResourceWritingVersion(), 0x7FFFF000u);
}

// An exit without a start gives back no use of the pool that another user
// holds.
TEST(TklInit, AnExitWithoutAStartLeavesOthersPoolUse)
{
    // The test itself holds this use of the pool, so exitToolkit must not count it as its own. The
    // use is given back at the end, which the first test's opening check relies on.
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    exitToolkit();
    EXPECT_TRUE(regionPoolRuns());
    Hcy::GP::endRegionPool();
}

TEST(TklInitDeathTest, WrongVersionsAndASecondStartEndTheProcess)
{
    // In this style the child process runs the test binary anew instead of continuing from a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first start succeeds and the second, with the same versions, must exit with code 1. The
    // pattern is searched for in the child's error output.
    EXPECT_EXIT(
        {
            initToolkit(0x4010000, 0x70001);
            initToolkit(0x4010000, 0x70001);
        },
        ::testing::ExitedWithCode(1), "Error Init_TKL:61");
    // Each wrong value has its own error number: the low half of the second argument gives 145,
    // its high half 148, and either change to the first argument 142.
    EXPECT_EXIT(initToolkit(0x4010000, 0x70002), ::testing::ExitedWithCode(1), "Error Init_TKL:145");
    EXPECT_EXIT(initToolkit(0x4010000, 0x80001), ::testing::ExitedWithCode(1), "Error Init_TKL:148");
    EXPECT_EXIT(initToolkit(0x4000000, 0x70001), ::testing::ExitedWithCode(1), "Error Init_TKL:142");
    EXPECT_EXIT(initToolkit(0x4010001, 0x70001), ::testing::ExitedWithCode(1), "Error Init_TKL:142");
}

} // namespace InitToolkitTests
