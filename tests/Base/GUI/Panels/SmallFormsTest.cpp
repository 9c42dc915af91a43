// The dialog's keyboard form: Return, Escape and Tab (with Shift) and typed
// characters reach the dialog's callback; a key the callback refuses, any
// other key, and every key while the dialog keys are off (the controller
// manager's learn switch) go on to the toolkit. The scope panel loads its
// form and binds nothing.

#include "Base/GUI/Panels/SmallForms.h"

#include "libs/uia/Events.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingCallback : public FormKeyboard::Callback {
public:
    bool onReturn() override { return note("return"); }
    bool onEscape() override { return note("escape"); }
    bool onTab(bool shift) override { return note(shift ? "shift+tab" : "tab"); }
    bool onCharacter(const char16_t* c) override { return note(std::string("char ") + char(c[0])); }
    bool note(const std::string& what)
    {
        seen.push_back(what);
        return takes;
    }
    std::vector<std::string> seen;
    bool takes = true;
};

bool key(FormKeyboard& form, uint32_t code)
{
    Hcy::UIA::KeyEvent e;
    e.keyCode = code;
    e.firstPress = true;
    return form.handleEvent(Hcy::UIA::EventKeyDown, &e);
}

TEST(DialogKeyboard, ReturnEscapeTabAndCharactersReachTheDialogWhileTheDialogKeysAreOn)
{
    RecordingCallback dialog;
    FormKeyboard form(&dialog);
    EXPECT_TRUE(key(form, FormKeyboard::kReturn));
    EXPECT_TRUE(key(form, FormKeyboard::kEscape));
    EXPECT_TRUE(key(form, FormKeyboard::kTab));
    EXPECT_TRUE(key(form, FormKeyboard::kTab | FormKeyboard::kShiftBit));
    // Control or Alt held still make a Return a Return.
    EXPECT_TRUE(key(form, FormKeyboard::kReturn | (1u << 29)));
    char16_t typed[2] = {u'q', 0};
    EXPECT_TRUE(form.handleEvent(Hcy::UIA::EventChar, typed));
    EXPECT_EQ(dialog.seen, (std::vector<std::string>{"return", "escape", "tab", "shift+tab", "return", "char q"}));

    // Backspace and a letter key are the toolkit's.
    dialog.seen.clear();
    key(form, 2);
    key(form, 'A');
    EXPECT_TRUE(dialog.seen.empty());

    // A refusing callback: the key goes on (to a form with nothing that takes it).
    dialog.takes = false;
    EXPECT_FALSE(key(form, FormKeyboard::kReturn));
    EXPECT_EQ(dialog.seen.size(), 1u);

    // The learn switch on: no dialog key acts.
    dialog.takes = true;
    dialog.seen.clear();
    FormKeyboard::setDialogKeysEnabled(false);
    EXPECT_FALSE(key(form, FormKeyboard::kEscape));
    EXPECT_FALSE(form.handleEvent(Hcy::UIA::EventChar, typed));
    FormKeyboard::setDialogKeysEnabled(true);
    EXPECT_TRUE(dialog.seen.empty());
    EXPECT_TRUE(key(form, FormKeyboard::kEscape));
}

TEST(ScopePanel, LoadsItsFormWithTheLabelAndTheScopeAndBindsNothing)
{
    PanelRig::PanelHarness rig;
    ASSERT_TRUE(rig.start()) << rig.why;
    PanelEngineFake engine(rig);
    ScopeDisplayForm scope(&engine);
    EXPECT_EQ(scope.panelFormId(), 690);
    EXPECT_EQ(scope.getSize(), (Hcy::TKL::Size{70, 220}));
    ASSERT_NE(scope.findControl(2), nullptr);
    EXPECT_EQ(scope.findControl(2)->typeName(), "Scope");
    EXPECT_EQ(scope.skippedBindings(), 0);
}

} // namespace
