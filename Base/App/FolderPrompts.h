#pragma once
// Asking the user before the program makes a folder it needs.
//
// GUI thread (the question is a modal message dialog).

#include <functional>

#include "libs/gp/FileName.h"

// The question asked; "%1%" is the folder's path.
inline constexpr char16_t kCreateFolderQuestion[] =
    u"The directory \"%1%\" does not exist. Do you want to create it ?";

// True when `folder` exists, or when the user agreed (Yes) to create it and
// it was created with its missing parents. A name with a file part is taken
// whole as a folder (and `folder` becomes that folder name). The empty name,
// No, a dialog that cannot be shown and a folder that cannot be created give
// false. When `shuttingDown` (may be empty) answers true once the user has
// answered, the answer is dropped: a program that is quitting makes no
// folder.
bool confirmCreateFolder(Hcy::GP::FileName& folder, const std::function<bool()>& shuttingDown);
