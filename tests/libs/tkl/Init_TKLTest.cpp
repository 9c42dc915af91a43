#include "libs/tkl/Init_TKL.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/LabelControl.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;

namespace InitToolkitTests {

// Two rectangles apart take list nodes: only possible while the pool runs.
bool regionPoolRuns()
{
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
    ASSERT_FALSE(regionPoolRuns());
    ASSERT_TRUE(initToolkit(0x4010000, 0x70001));
    EXPECT_TRUE(isToolkitInitialised());
    EXPECT_TRUE(regionPoolRuns());
    EXPECT_EQ(controlTypeCount(), 2u);
    auto generic = createControl("Generic");
    auto label = createControl("Label");
    ASSERT_TRUE(generic && label);
    EXPECT_EQ(typeid(*generic), typeid(GenericControl));
    EXPECT_EQ(typeid(*label), typeid(LabelControl));
    registerControlType("Sorvane.Custom", [] { return new Control; });
    registerFormClass("Sorvane.Form", [] { return static_cast<Form*>(nullptr); });
    exitToolkit();
    EXPECT_FALSE(isToolkitInitialised());
    EXPECT_FALSE(regionPoolRuns());
    for (const char* name : {"Generic", "Label", "Sorvane.Custom"}) EXPECT_EQ(createControl(name), nullptr) << name;
    EXPECT_EQ(formClassCount(), 0u);
    ASSERT_TRUE(initToolkit(0x4010000, 0x70001));
    exitToolkit();
    EXPECT_EQ(getResourceWritingVersion(), 0x7FFFF000u);
}

// An exit without a start gives back no use of the pool that another user
// holds.
TEST(TklInit, AnExitWithoutAStartLeavesOthersPoolUse)
{
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    exitToolkit();
    EXPECT_TRUE(regionPoolRuns());
    Hcy::GP::endRegionPool();
}

TEST(TklInitDeathTest, WrongVersionsAndASecondStartEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            initToolkit(0x4010000, 0x70001);
            initToolkit(0x4010000, 0x70001);
        },
        ::testing::ExitedWithCode(1), "Error Init_TKL:61");
    EXPECT_EXIT(initToolkit(0x4010000, 0x70002), ::testing::ExitedWithCode(1), "Error Init_TKL:145");
    EXPECT_EXIT(initToolkit(0x4010000, 0x80001), ::testing::ExitedWithCode(1), "Error Init_TKL:148");
    EXPECT_EXIT(initToolkit(0x4000000, 0x70001), ::testing::ExitedWithCode(1), "Error Init_TKL:142");
    EXPECT_EXIT(initToolkit(0x4010001, 0x70001), ::testing::ExitedWithCode(1), "Error Init_TKL:142");
}

} // namespace InitToolkitTests
