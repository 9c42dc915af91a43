#include "Base/App/FolderPrompts.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/String.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

bool confirmCreateFolder(FileName& folder, const std::function<bool()>& shuttingDown)
{
    if (!folder.namePart().empty() || !folder.extension().empty()) folder = folderNameFromText(folder.fullPath());
    if (folder.isEmpty() || folder.fullPath().empty()) return false;
    if (Hcy::GP::directoryExists(folder)) return true;
    MessageDialog dialog(formatText(kCreateFolderQuestion, folder.fullPath()), MessageDialog::TypeYesNo);
    if (!dialog.run(String()) || dialog.result() != MessageDialog::ResultYes) return false;
    // A signal to quit may have come while the question was open.
    if (shuttingDown && shuttingDown()) return false;
    return Hcy::GP::createDirectoryPath(folder, true) && Hcy::GP::directoryExists(folder);
}
