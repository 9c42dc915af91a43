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

class SettingsStore;
class SorvanePaths;

// The title of the folder prompt and what it says when a folder is missing.
inline constexpr char16_t kSelectFolderTitle[] = u"Select Directory...";
inline constexpr char16_t kSelectRootMessage[] =
    u"Sorvane is not properly installed. Please select database-directory (collection).";
inline constexpr char16_t kSelectMusicMessage[] = u"Sorvane is not properly installed. Please select music-directory.";

// The folder prompt with `message` and `folder` filled in, again until the
// user cancels or, with `confirm`, the folder chosen passes
// confirmCreateFolder. True with the chosen folder in `folder`; false when
// the user cancelled, the prompt could not be shown or the program is
// quitting (`folder` is then unchanged).
bool selectFolder(const Hcy::GP::String& message, Hcy::GP::FileName& folder, bool confirm,
                  const std::function<bool()>& shuttingDown);

// The folders the program needs, checked at start after the settings were
// read, with the user asked where one is missing:
//   the root: kept when it exists, else the default root when that exists,
//     else the root offered for creation and then the prompt
//     (kSelectRootMessage) until a folder exists, which becomes the root;
//   the user settings and history folders made when missing (warnings in
//     the log only);
//   with `recordings` "Browser.Dir.Recordings", then "Browser.Dir.Loops":
//     empty ones take their defaults, the folders are made, the texts stored;
//   every "Browser.Dir.Music" folder: an empty entry is the root; a missing
//     one is offered for creation, then the prompt (kSelectMusicMessage),
//     until it exists or the user cancels; the list is stored back;
//   "Browser.Dir.ITunesMusic": a file stays, a folder gets the library's
//     file name in it, empty gives the music folder's library file.
// False only when no root could be had: the user cancelled the prompt, it
// could not be shown, or the program is quitting; starting is then given up
// (asking again forever would leave no way out).
bool setupFolders(SorvanePaths& paths, SettingsStore& store, bool recordings,
                  const std::function<bool()>& shuttingDown);
