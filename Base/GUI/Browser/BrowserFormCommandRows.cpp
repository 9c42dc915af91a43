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
#include "Base/Utils/StringTables.h"

using Hcy::GP::String;

namespace {


} // namespace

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
    const std::vector<int32_t> found(rows->begin(), rows->end());
    showCollectionNode();
    main->clearListSelection(all->getPath());
    main->setListFilter(all->getPath(), String(), 0, SearchExpression());
    for (int32_t row : found) main->setListSelection(all->getPath(), row, true);
    if (m_listPage && m_listPage->list() && m_listPage->list()->getPath() == all->getPath())
        m_listPage->scrollToEntry(all->getEntry(found.front()));
    return true;
}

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
        for (int32_t row = id == kTreeResetPlayedState ? 0 : list->firstSelected();
             row >= 0 && row < list->rowCount();
             row = id == kTreeResetPlayedState ? row + 1 : list->nextSelected(row))
            if (SmartPtr<ContentEntry> entry = list->getEntry(row))
                main->updatePlayStateFlags(entry->getLocationId(), ContentEntryTrack::kPlayStatePlayed, false);
        if (m_listPage) m_listPage->invalidate();
        return true;
    }
    case kRefreshExplorerFolder:
        // A folder being read is read anew once the tree selects it again.
        if (m_listLoader && m_listLoader->isBusy()) m_listLoader->abortAndWait();
        return false;
    default: return false;
    }
}
