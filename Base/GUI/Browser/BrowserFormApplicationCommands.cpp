// The application command numbers the browser's commands posted, run by
// the application's event handler on the GUI thread once the control
// notification has returned: the operations that ask the user or run in
// the progress dialog.

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"

bool BrowserFormBase::runApplicationCommand(int32_t number)
{
    using namespace BrowserCommands;
    switch (number) {
    case kAppImportMusicFolders: return importMusicFolders();
    case kAppRelocateSelected: return relocateSelection(true);
    case kAppRelocateAll: return relocateSelection(false);
    case kAppImportCollection: return importCollectionWithStripes();
    // The playlists go below the selected playlist folder; the tree's
    // node path is the form's shown key's path.
    case kAppImportPlaylist: return importPlaylists(playlistParentPath(), false);
    case kAppImportPlaylistDirectory: return importPlaylists(playlistParentPath(), true);
    default: return runOperationCommand(number);
    }
}
