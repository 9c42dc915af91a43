#include "libs/tkl/ControlFactory.h"

#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;

namespace ControlFactoryTests {

Control* makeSwitch() { return new SwitchControl; }
Control* makePlain() { return new Control; }

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearControlTypes();
        clearFormClasses();
    }
    void TearDown() override
    {
        clearControlTypes();
        clearFormClasses();
    }
};

// Names compare byte for byte: another case or a prefix finds nothing.
TEST_F(Registry, NamesMatchExactly)
{
    LabelControl::registerType();
    auto label = createControl("Label");
    ASSERT_NE(label, nullptr);
    EXPECT_NE(dynamic_cast<LabelControl*>(label.get()), nullptr);
    EXPECT_EQ(label->typeName(), "Label");
    for (const char* name : {"label", "Lab", "Labels", "", "Label "}) EXPECT_EQ(createControl(name), nullptr) << name;
}

// A type and its older name share a factory; each object carries the name
// it was made under. A name registered twice keeps its first factory.
TEST_F(Registry, NamesShareFactoriesAndTheFirstRegistrationWins)
{
    registerControlType("Switch", &makeSwitch);
    registerControlType("switch.dll", &makeSwitch);
    registerControlType("Switch", &makePlain);
    auto modern = createControl("Switch");
    auto legacy = createControl("switch.dll");
    ASSERT_TRUE(modern && legacy);
    EXPECT_EQ(typeid(*modern), typeid(SwitchControl));
    EXPECT_EQ(typeid(*legacy), typeid(SwitchControl));
    EXPECT_EQ(modern->typeName(), "Switch");
    EXPECT_EQ(legacy->typeName(), "switch.dll");
    EXPECT_EQ(controlTypeCount(), 3u);
}

// Clearing drops every name; forms are made by class name without carrying
// it.
TEST_F(Registry, ClearingAndFormClasses)
{
    LabelControl::registerType();
    clearControlTypes();
    EXPECT_EQ(createControl("Label"), nullptr);
    EXPECT_EQ(createForm("Sorvane.PanelForm"), nullptr);
    registerFormClass("Sorvane.PanelForm", [] { return new Form; });
    auto form = createForm("Sorvane.PanelForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->getSize(), (Size{300, 200}));
    clearFormClasses();
    EXPECT_EQ(createForm("Sorvane.PanelForm"), nullptr);
    EXPECT_EQ(formClassCount(), 0u);
}

} // namespace ControlFactoryTests
