/*
 * Supplies the factory through which dialogs get their keyboard form; each form made passes its
 * keys on to the one dialog callback it was created with.
 */
#include "Base/App/AppDialogKeys.h"

#include "Base/GUI/Dialogs/DialogKeys.h"
#include "Base/GUI/Panels/SmallForms.h"

#include <memory>

namespace {

// A dialog keyboard form whose callback is the dialog's.
class DialogKeyboard final : public FormKeyboard, private FormKeyboard::Callback {
public:
    explicit DialogKeyboard(DialogKeyCallback* dialog) : FormKeyboard(nullptr), m_dialog(dialog)
    {
        // Set in the body, when both bases exist; the private base converts to Callback only
        // inside this class.
        setCallback(this);
    }

private:
    // Without a dialog the key is reported as not handled.
    bool onReturn() override { return m_dialog && m_dialog->onReturn(); }
    bool onEscape() override { return m_dialog && m_dialog->onEscape(); }
    bool onTab(bool shift) override { return m_dialog && m_dialog->onTab(shift); }
    bool onCharacter(const char16_t* character) override { return m_dialog && m_dialog->onCharacter(character); }

    // Borrowed, so the dialog has to outlive the form.
    DialogKeyCallback* m_dialog;
};

std::unique_ptr<Hcy::TKL::Form> makeDialogKeyboard(DialogKeyCallback* dialog)
{
    return std::make_unique<DialogKeyboard>(dialog);
}

} // namespace

AppDialogKeys::AppDialogKeys() { setDialogKeyFormMaker(&makeDialogKeyboard); }

AppDialogKeys::~AppDialogKeys() { setDialogKeyFormMaker(nullptr); }
