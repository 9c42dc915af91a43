// The browser commands that act on the shown list in place (no dialog):
// the preparation list, copying the shown list into a playlist, finding
// the selected track in the collection, resetting played states and
// reloading a file-system folder.

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMaintenance.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/ListLoaderThread.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/StringTables.h"

#include <filesystem>
#include <system_error>

using Hcy::GP::String;

namespace {

// A folder's path without its closing "/": stored music folders come with
// and without one.
String folderText(const String& path)
{
    // The length test keeps the root "/" whole, while "/Music//" becomes "/Music" and an empty
    // path stays empty.
    String text = path;
    while (text.size() > 1 && text.back() == u'/') text.pop_back();
    return text;
}

} // namespace

// Returns true only when the folder was really added; a wrong node kind, a missing folder, an
// already listed one or a refused value all give false and leave the settings as they were.
bool BrowserFormBase::addFolderToMusicFolders()
{
    if (currentNodeKind() != 15) return false;
    Hcy::GP::FileName folder;
    if (!treeFolderOfKey(m_nodeKey, folder) || folder.isEmpty()) return false;
    // Only a folder that is there: the music-folder import would read nothing.
    std::error_code error;
    if (!std::filesystem::is_directory(Hcy::GP::pathToNative(folder.fullPath()), error)) return false;
    SettingsStore* settings = engineSettings(m_engine);
    if (!settings) return false;
    SettingsStore copy(*settings);
    SettingValue value;
    std::vector<String> folders;
    // With no stored value the list stays empty, so this folder becomes its first entry.
    if (copy.getValue(BrowserMaintenance::kMusicFoldersKey, value)) value.getStringList(folders);
    // Both sides are compared without the closing "/", so a stored "/Music/" matches a selected
    // "/Music". The comparison is otherwise exact, including upper and lower case.
    const String wanted = folderText(folder.fullPath());
    for (const String& known : folders)
        if (folderText(known) == wanted) return false;
    String stored = folder.fullPath();
    // Entries added here end in exactly one "/"; the root already does and is not doubled.
    if (stored.empty() || stored.back() != u'/') stored += u'/';
    folders.push_back(stored);
    // The settings take the copy only once it holds the new list.
    if (!copy.setValue(BrowserMaintenance::kMusicFoldersKey, SettingValue(folders), true)) return false;
    BrowserCommandHost* host = commandHost();
    // The host gets the first chance to apply the copy. The engine's settings are assigned
    // directly only when there is no host or it declines.
    if (!host || !host->applyBrowserSettings(copy)) *settings = copy;
    selectTreeKey(m_nodeKey);
    return true;
}

// Takes the last part of the node's path and strips leading "$" signs: "Lists\$$Party" gives
// "Party". The result is empty when the path ends in a backslash or its last part holds nothing
// but "$".
String BrowserFormBase::shownNodeName() const
{
    String path = BrowserNodeKeys::pathOfKey(m_nodeKey);
    if (path.empty()) path = m_nodeKey;
    const size_t cut = path.find_last_of(u'\\');
    if (cut != String::npos) path = String(path.substr(cut + 1));
    while (!path.empty() && path.front() == u'$') path.erase(0, 1);
    return path;
}

bool BrowserFormBase::importCurrentPlaylist()
{
    if (!showsList()) return false;
    return createUniquePlaylist(m_listPage->list(), String(), shownNodeName(), true);
}

// Looks up the first selected track by its location id in the shared collection list, then selects
// all rows it has there. The view changes only after a match, so a failed search leaves the shown
// node alone.
bool BrowserFormBase::showInCollection()
{
    if (!showsList()) return false;
    const SmartPtr<ContentList> shown = m_listPage->list();
    const int32_t first = shown->firstSelected();
    if (first < 0) return false;
    const SmartPtr<ContentEntry> entry = shown->getEntry(first);
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    SmartPtr<ContentList> all = main ? main->getSharedMember() : nullptr;
    const ListRowSet* rows = entry && all ? all->findRowsOfEntry(entry->getLocationId()) : nullptr;
    if (!rows) {
        showMessageDialogDefault(StringTable::lookup(BrowserMaintenance::kTrackNotFoundInCollection));
        return false;
    }
    // The row numbers are copied because the set belongs to the collection list, and the calls
    // below switch the node and change that list's selection and filter.
    const std::vector<int32_t> found(rows->begin(), rows->end());
    showCollectionNode();
    main->clearListSelection(all->getPath());
    // An empty search text and expression lift the filter, which could otherwise hide the found
    // rows.
    main->setListFilter(all->getPath(), String(), 0, SearchExpression());
    for (int32_t row : found) main->setListSelection(all->getPath(), row, true);
    // Scrolls only if the page now shows the collection list; rows of another list would not
    // correspond.
    if (m_listPage && m_listPage->list() && m_listPage->list()->getPath() == all->getPath())
        m_listPage->scrollToEntry(all->getEntry(found.front()));
    return true;
}

// True means the command was handled here, even if it found nothing to do; the helpers' own
// results are dropped.
bool BrowserFormBase::runMaintenanceCommand(int32_t id)
{
    using namespace BrowserCommands;
    switch (id) {
    case kTreeImportCurrentPlaylist: importCurrentPlaylist(); return true;
    case kListShowInCollection: showInCollection(); return true;
    case kListResetPlayedState:
    case kTreeResetPlayedState: {
        const SmartPtr<ContentList> list = id == kTreeResetPlayedState ? m_currentList : m_listPage->list();
        SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
        if (!list || !main) return true;
        // The tree command visits each row from 0 up to the row count; the list command jumps
        // between selected rows, say 2 then 5, and ends when the next row falls outside the list.
        for (int32_t row = id == kTreeResetPlayedState ? 0 : list->firstSelected();
             row >= 0 && row < list->rowCount();
             row = id == kTreeResetPlayedState ? row + 1 : list->nextSelected(row))
            if (SmartPtr<ContentEntry> entry = list->getEntry(row))
                main->updatePlayStateFlags(entry->getLocationId(), ContentEntryTrack::kPlayStatePlayed, false);
        if (m_listPage) m_listPage->invalidate();
        return true;
    }
    case kAddFolderToMusicFolders: addFolderToMusicFolders(); return true;
    case kRefreshExplorerFolder:
        // A folder being read is read anew once the tree selects it again.
        if (m_listLoader && m_listLoader->isBusy()) m_listLoader->abortAndWait();
        // False although the loader was stopped, so the caller sees the command as not yet
        // handled.
        return false;
    default: return false;
    }
}
