#include "Base/GUI/Dialogs/StringTableMessage.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/StringTables.h"

void showStringTableMessage(const char* id)
{
    showMessageDialogDefault(StringTable::lookup(id));
}
