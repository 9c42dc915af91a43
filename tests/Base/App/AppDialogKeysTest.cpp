// The program's dialogs take their keys through the dialog keyboard form
// the application registers: Return, Escape, Tab (Shift: true) and typed
// characters reach the dialog, a key it does not use is left to the
// toolkit, nothing reaches it while the dialog keys are off, and without
// the registration the dialogs get no key form.

#include "Base/App/AppDialogKeys.h"

#include "Base/GUI/Dialogs/DialogKeys.h"
#include "Base/GUI/Panels/SmallForms.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Dialog : public DialogKeyCallback {
public:
    bool onReturn() override { return heard("return"); }
    bool onEscape() override { return heard("escape"); }
    bool onTab(bool shift) override { return heard(shift ? "shift-tab" : "tab"); }
    bool onCharacter(const char16_t* character) override
    {
        return heard(std::string("char ") + char(character ? character[0] : u'?'));
    }
    bool heard(const std::string& what)
    {
        calls += what + " ";
        return answer;
    }
    std::string calls;
    bool answer = true;
};

bool press(Hcy::TKL::Form& form, uint32_t keyCode)
{
    Hcy::UIA::KeyEvent event;
    event.keyCode = keyCode;
    return form.handleEvent(Hcy::UIA::EventKeyDown, &event);
}

TEST(AppDialogKeys, TheDialogsKeysGoThroughTheDialogKeyboardFormWhileTheDialogKeysAreOn)
{
    Dialog dialog;
    EXPECT_EQ(makeDialogKeyForm(&dialog), nullptr) << "nothing registered: the dialogs decide themselves";
    {
        AppDialogKeys keys;
        std::unique_ptr<Hcy::TKL::Form> form = makeDialogKeyForm(&dialog);
        ASSERT_NE(form, nullptr);
        EXPECT_NE(dynamic_cast<FormKeyboard*>(form.get()), nullptr);
        const struct {
            uint32_t code;
            const char* heard;
        } keysTable[] = {{Hcy::UIA::KeyEnter, "return "},
                         {Hcy::UIA::KeyEscape, "escape "},
                         {Hcy::UIA::KeyTab, "tab "},
                         {Hcy::UIA::KeyTab | FormKeyboard::kShiftBit, "shift-tab "}};
        for (const auto& key : keysTable) {
            dialog.calls.clear();
            EXPECT_TRUE(press(*form, key.code)) << key.heard;
            EXPECT_EQ(dialog.calls, key.heard);
        }
        char16_t typed[2] = {u'a', 0};
        dialog.calls.clear();
        EXPECT_TRUE(form->handleEvent(Hcy::UIA::EventChar, typed));
        EXPECT_EQ(dialog.calls, "char a ");

        // A key the dialog does not use goes on to the toolkit.
        dialog.answer = false;
        EXPECT_FALSE(press(*form, Hcy::UIA::KeyEnter));
        dialog.answer = true;

        // While a mapping learns a key the dialog hears nothing.
        FormKeyboard::setDialogKeysEnabled(false);
        dialog.calls.clear();
        EXPECT_FALSE(press(*form, Hcy::UIA::KeyEnter));
        EXPECT_FALSE(press(*form, Hcy::UIA::KeyEscape));
        EXPECT_FALSE(form->handleEvent(Hcy::UIA::EventChar, typed));
        EXPECT_EQ(dialog.calls, "");
        FormKeyboard::setDialogKeysEnabled(true);
        EXPECT_TRUE(press(*form, Hcy::UIA::KeyEscape));
    }
    EXPECT_EQ(makeDialogKeyForm(&dialog), nullptr) << "the registration goes with its holder";
}

} // namespace
