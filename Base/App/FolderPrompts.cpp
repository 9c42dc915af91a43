/*
 * Settles the folders the program needs at start and writes the settled paths back to the settings
 * store, asking the user where a folder is missing. The root comes first because an empty music
 * entry takes its path. The root and music steps share one loop: offer to create the folder, else
 * let the user pick another, until one exists or the user gives up. Once shuttingDown answers
 * true, both questions count as refused, which ends these loops.
 */
#include "Base/App/FolderPrompts.h"

#include "Base/App/SorvaneAppLinux.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/String.h"

#include <vector>

using Hcy::GP::FileName;
using Hcy::GP::String;

bool confirmCreateFolder(FileName& folder, const std::function<bool()>& shuttingDown)
{
    // A path like /home/u/Music can be held as folder /home/u/ with the name Music; reading the
    // whole text again as a folder keeps Music as the last folder. The caller's value changes here
    // even when the result is false.
    if (!folder.namePart().empty() || !folder.extension().empty()) folder = folderNameFromText(folder.fullPath());
    if (folder.isEmpty() || folder.fullPath().empty()) return false;
    if (Hcy::GP::directoryExists(folder)) return true;
    MessageDialog dialog(formatText(kCreateFolderQuestion, folder.fullPath()), MessageDialog::TypeYesNo);
    if (!dialog.run(String()) || dialog.result() != MessageDialog::ResultYes) return false;
    // A signal to quit may have come while the question was open.
    if (shuttingDown && shuttingDown()) return false;
    return Hcy::GP::createDirectoryPath(folder, true) && Hcy::GP::directoryExists(folder);
}

bool selectFolder(const String& message, FileName& folder, bool confirm, const std::function<bool()>& shuttingDown)
{
    FileName current = folder;
    for (;;) {
        if (shuttingDown && shuttingDown()) return false;
        SelectDirectoryDlg dialog(message, current);
        if (!dialog.run(kSelectFolderTitle)) return false;
        if (shuttingDown && shuttingDown()) return false;
        current = folderNameFromText(dialog.folder().fullPath());
        // A refused or failed creation opens the prompt again at the folder just chosen. Without
        // confirm the choice is returned with no check that it exists.
        if (!confirm || confirmCreateFolder(current, shuttingDown)) {
            folder = current;
            return true;
        }
    }
}

namespace {

constexpr const char* kMusicKey = "Browser.Dir.Music";
constexpr const char* kITunesKey = "Browser.Dir.ITunesMusic";
constexpr char16_t kITunesLibraryName[] = u"iTunes Music Library.xml";

void setupMusicFolders(SorvanePaths& paths, SettingsStore& store, const std::function<bool()>& shuttingDown)
{
    SettingValue value(SettingValue::TypeNone);
    if (!store.getValue(kMusicKey, value)) return;
    std::vector<String> folders;
    value.getStringList(folders);
    for (String& entry : folders) {
        FileName folder = entry.empty() ? paths.path(SorvanePaths::Root) : folderNameFromText(entry);
        if (entry.empty()) entry = folder.fullPath();
        // selectFolder confirms here, so its success means an existing folder and ends the loop.
        // Cancelling leaves this entry's text as it was and moves on to the next.
        while (!Hcy::GP::directoryExists(folder)) {
            if (confirmCreateFolder(folder, shuttingDown)) break;
            if (!selectFolder(kSelectMusicMessage, folder, true, shuttingDown)) break;
        }
        // Compared as folders, so a text that already names this folder keeps its spelling.
        if (Hcy::GP::directoryExists(folder) && !folderNameFromText(entry).equals(folder)) entry = folder.fullPath();
    }
    SettingValue list(value);
    list.setStringList(folders);
    store.setValue(kMusicKey, list, true);
}

void setupITunesLibrary(SettingsStore& store)
{
    SettingValue value;
    if (!store.getValue(kITunesKey, value)) return;
    String text = value.text();
    if (text.empty()) {
        FileName music;
        String folder;
        if (Hcy::GP::getMyMusicFolder(music)) music.getFolderPath(folder, true);
        text = musicLibraryImportPath(folder);
    } else if (Hcy::GP::directoryExists(folderNameFromText(text))) {
        // The name is appended directly, so the folder's full path has to end in a separator. A
        // text that is neither empty nor an existing folder is stored back as it is.
        text = folderNameFromText(text).fullPath() + kITunesLibraryName;
    }
    store.setValue(kITunesKey, SettingValue(text), true);
}

} // namespace

bool setupFolders(SorvanePaths& paths, SettingsStore& store, bool recordings,
                  const std::function<bool()>& shuttingDown)
{
    if (!paths.exists(SorvanePaths::Root)) {
        FileName root = paths.path(SorvanePaths::Root);
        if (paths.exists(SorvanePaths::DefaultRoot)) {
            root = paths.path(SorvanePaths::DefaultRoot);
        } else {
            // An empty root cannot be offered for creation, so it goes straight to the prompt.
            while (!Hcy::GP::directoryExists(root)) {
                if (!root.isEmpty() && confirmCreateFolder(root, shuttingDown)) break;
                if (!selectFolder(kSelectRootMessage, root, true, shuttingDown)) return false;
            }
        }
        paths.setRoot(root);
    }
    SorvaneStartup::makeUserFolders(paths);
    if (recordings) SorvaneStartup::prepareBrowserFolder(store, "Browser.Dir.Recordings", u"Recordings");
    SorvaneStartup::prepareBrowserFolder(store, "Browser.Dir.Loops", u"Samples");
    setupMusicFolders(paths, store, shuttingDown);
    setupITunesLibrary(store);
    return true;
}
