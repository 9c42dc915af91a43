/*
 * Holds one registered maker function and calls it to build a dialog's key form.
 */
#include "Base/GUI/Dialogs/DialogKeys.h"

namespace {

DialogKeyFormMaker g_maker = nullptr;

} // namespace

void setDialogKeyFormMaker(DialogKeyFormMaker maker) { g_maker = maker; }

std::unique_ptr<Hcy::TKL::Form> makeDialogKeyForm(DialogKeyCallback* callback)
{
    return g_maker ? g_maker(callback) : nullptr;
}
