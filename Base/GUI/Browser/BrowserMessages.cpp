/*
 * Shows messages and questions by string-table id and keeps a process-wide set of the ids the user
 * has silenced. The two remembered functions look in that set before a dialog is built, and the
 * shared helper adds to it afterwards.
 */
#include "Base/GUI/Browser/BrowserMessages.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/StringTables.h"

#include <set>
#include <string>

namespace BrowserMessages {

namespace {

std::set<std::string>& remembered()
{
    static std::set<std::string> ids;
    return ids;
}

int32_t runOnce(const char* id, int32_t type, bool offerRemember)
{
    MessageDialog dialog(StringTable::lookup(id), type);
    bool dontAskAgain = false;
    if (offerRemember) dialog.setDontShowAgain(&dontAskAgain, Hcy::GP::String());
    if (!dialog.run(Hcy::GP::String())) return MessageDialog::ResultNone;
    const int32_t result = dialog.result();
    // For a question the tick counts only together with Yes: ticking the box and answering No
    // stores nothing, so the question appears again next time.
    if (offerRemember && dontAskAgain && (type != MessageDialog::TypeYesNo || result == MessageDialog::ResultYes))
        remembered().insert(id);
    return result;
}

} // namespace

void tell(const char* id) { showMessageDialogDefault(StringTable::lookup(id)); }

bool ask(const char* id) { return runOnce(id, MessageDialog::TypeYesNo, false) == MessageDialog::ResultYes; }

bool askRemembered(const char* id)
{
    if (remembered().count(id)) return true;
    return runOnce(id, MessageDialog::TypeYesNo, true) == MessageDialog::ResultYes;
}

void tellRemembered(const char* id)
{
    if (remembered().count(id)) return;
    runOnce(id, MessageDialog::TypeMessage, true);
}

void forgetRemembered() { remembered().clear(); }

} // namespace BrowserMessages
