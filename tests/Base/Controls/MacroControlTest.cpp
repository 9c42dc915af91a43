#include "Base/Controls/MacroControl.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
using Step = MacroControlStep;

class Macros : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = manager.addControl(0, u"A", 100, 4, 3, I(0), I(9), I(0));
        b = manager.addControl(0, u"B", 101, 4, 3, I(0), I(9), I(0));
        macro = manager.addMacroControl(0, u"Macro", 200, 4, 1, I(0), I(1), I(0));
        ASSERT_NE(macro, nullptr);
        manager.prepareUpdateLists();
        tick();
    }
    // What the GUI tick does: macros first, then the UI list's pass.
    void tick()
    {
        manager.runMacros();
        manager.updateControls(0);
    }
    ControlManager manager;
    Control* a = nullptr;
    Control* b = nullptr;
    MacroControl* macro = nullptr;
};

} // namespace

TEST_F(Macros, SetYieldSetEndOverTwoTicks)
{
    macro->addStep(Step::set(100, -1, I(1)));
    macro->addStep(Step::yield());
    macro->addStep(Step::set(100, -1, I(0)));
    macro->addStep(Step::end());
    macro->addStep(Step::set(100, -1, I(7))); // after End: never runs

    // Setting the macro's control starts it for that channel; the start is
    // dispatched by this tick's pass, so the program runs from the next.
    manager.control(200)->setValue(2, I(1), true);
    tick();
    EXPECT_TRUE(macro->isRunning(2));
    EXPECT_TRUE(a->currentValue(2).equalsInt(0));
    tick();
    EXPECT_TRUE(a->currentValue(2).equalsInt(1));
    EXPECT_TRUE(a->currentValue(0).equalsInt(0));
    EXPECT_TRUE(macro->isRunning(2));
    tick();
    EXPECT_TRUE(a->currentValue(2).equalsInt(0));
    EXPECT_FALSE(macro->isRunning(2));
    tick();
    EXPECT_TRUE(a->currentValue(2).equalsInt(0));
}

TEST_F(Macros, RestartBeginsAtStepZero)
{
    macro->addStep(Step::set(101, 1, I(3)));
    macro->addStep(Step::yield());
    macro->addStep(Step::set(101, 1, I(4)));
    macro->start(1);
    manager.runMacros();
    EXPECT_EQ(macro->programCounter(1), 2u);
    b->setValue(1, I(0), true);
    macro->start(1); // while waiting after the Yield
    EXPECT_EQ(macro->programCounter(1), 0u);
    manager.runMacros();
    EXPECT_TRUE(b->currentValue(1).equalsInt(3));
    manager.runMacros();
    EXPECT_TRUE(b->currentValue(1).equalsInt(4)); // no End: stops after the last step
    EXPECT_FALSE(macro->isRunning(1));
}

TEST_F(Macros, CopyJumpsAndUnknownOpcodes)
{
    a->setValue(0, I(6), true);
    macro->addStep(Step::copy(101, -1, 100, 0));                // 0: B[ch] = A[0]
    macro->addStep(Step::jumpIfEqual(100, 0, 101, -1, 4));      // 1: equal -> 4
    macro->addStep(Step::set(100, 3, I(9)));                    // 2: skipped
    macro->addStep(Step::end());                                // 3
    macro->addStep(Step::set(100, 1, I(1)));                    // 4
    MacroControlStep odd;
    odd.opcode = 42;                                            // 5: unknown: next step
    macro->addStep(odd);
    macro->addStep(Step::jumpIfValue(101, -1, I(5), 0));        // 6: B != 5: no jump
    macro->addStep(Step::jump(9));                              // 7: -> 9
    macro->addStep(Step::set(100, 3, I(8)));                    // 8: skipped
    macro->addStep(Step::set(100, 2, I(7)));                    // 9
    macro->start(1);
    manager.runMacros();
    EXPECT_TRUE(b->currentValue(1).equalsInt(6));
    EXPECT_TRUE(a->currentValue(3).equalsInt(0));
    EXPECT_TRUE(a->currentValue(2).equalsInt(7));
    EXPECT_TRUE(a->currentValue(1).equalsInt(1));
    EXPECT_FALSE(macro->isRunning(1));
}

// A step that names a control that does not exist ends the program there,
// whichever operand names it, with a warning; the steps before it have run.
TEST(MacroMissingControl, EndsTheProgramWithAWarning)
{
    struct Case {
        const char* what;
        MacroControlStep step;
    };
    const Case cases[] = {
        {"set", Step::set(999, -1, I(1))},
        {"copy target", Step::copy(999, -1, 100, -1)},
        {"copy source", Step::copy(101, -1, 999, -1)},
        {"compare first", Step::jumpIfEqual(999, -1, 100, -1, 0)},
        {"compare second", Step::jumpIfEqual(100, -1, 999, -1, 0)},
        {"compare with a value", Step::jumpIfValue(999, -1, I(0), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LogCapture log;
        ControlManager manager;
        Control* a = manager.addControl(0, u"A", 100, 4, 3, I(0), I(9), I(0));
        manager.addControl(0, u"B", 101, 4, 3, I(0), I(9), I(0));
        MacroControl* macro = manager.addMacroControl(0, u"Macro", 200, 4, 1, I(0), I(1), I(0));
        macro->addStep(Step::set(100, -1, I(3)));
        macro->addStep(c.step);
        macro->addStep(Step::set(100, -1, I(5)));
        macro->start(2);
        manager.runMacros();
        EXPECT_TRUE(a->currentValue(2).equalsInt(3));
        EXPECT_FALSE(macro->isRunning(2));
        EXPECT_EQ(macro->programCounter(2), 3u);
        EXPECT_EQ(log.count("WARNING: Controls: step 1 of the macro of control 200 names control 999, which does "
                            "not exist; the macro ends for channel 2"),
                  1u);
        // Ended, not paused: the next tick runs nothing.
        a->setValue(2, I(0), true);
        manager.runMacros();
        EXPECT_TRUE(a->currentValue(2).equalsInt(0));
    }
}

// A jump of any kind to the step count (or past it) ends the program; a
// jump to step 0 starts it over in the same tick.
TEST_F(Macros, JumpsToTheEndEndTheProgram)
{
    struct Case {
        const char* what;
        MacroControlStep jump;
    };
    a->setValue(0, I(4), true);
    b->setValue(0, I(4), true);
    const Case cases[] = {
        {"equal controls", Step::jumpIfEqual(100, 0, 101, 0, 3)},
        {"value", Step::jumpIfValue(100, 0, I(4), 3)},
        {"plain", Step::jump(3)},
        {"past the end", Step::jump(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MacroControl* m = manager.addMacroControl(0, u"Jump", 300 + int32_t(&c - cases), 1, 1, I(0), I(1), I(0));
        ASSERT_NE(m, nullptr);
        m->addStep(Step::set(101, 1, I(1)));
        m->addStep(c.jump);
        m->addStep(Step::set(101, 1, I(2))); // jumped over
        m->start(0);
        manager.runMacros();
        EXPECT_FALSE(m->isRunning(0));
        EXPECT_TRUE(b->currentValue(1).equalsInt(1));
        b->setValue(1, I(0), true);
    }
}

TEST_F(Macros, PollingLoopAndStepBudget)
{
    // Yield, then poll A[0] once per tick until it leaves 1.
    macro->addStep(Step::yield());
    macro->addStep(Step::jumpIfValue(100, 0, I(1), 0));
    macro->addStep(Step::set(101, 0, I(2)));
    a->setValue(0, I(1), true);
    macro->start(0);
    for (int i = 0; i < 3; ++i) manager.runMacros();
    EXPECT_TRUE(macro->isRunning(0));
    EXPECT_TRUE(b->currentValue(0).equalsInt(0));
    a->setValue(0, I(0), true);
    manager.runMacros();
    manager.runMacros();
    EXPECT_TRUE(b->currentValue(0).equalsInt(2));
    EXPECT_FALSE(macro->isRunning(0));

    // A jump loop without Yield runs at most the budget per tick and goes on
    // on the next one.
    MacroControl* spin = manager.addMacroControl(0, u"Spin", 201, 1, 1, I(0), I(1), I(0));
    spin->addStep(Step::jump(0));
    spin->start(0);
    manager.runMacros();
    EXPECT_TRUE(spin->isRunning(0));
    manager.runMacros();
    EXPECT_TRUE(spin->isRunning(0));
    spin->start(3); // beyond its one channel: ignored
    EXPECT_FALSE(spin->isRunning(3));
    EXPECT_EQ(manager.addMacroControl(0, u"Taken", 201, 1, 1, I(0), I(1), I(0)), nullptr);
}
