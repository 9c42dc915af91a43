// The browser form's operations on the entries of the shown list: delete
// (from a list, a playlist file, the recordings with their files, or the
// collection), queue analysis or gain detection, set the sample type or the
// tempo lock, show a file in the file manager, reduce a playlist to its
// filtered rows, insert and move entries. Every change of a list is made on
// a working copy that is then committed on its collection manager, which
// replaces the list and tells the observers.

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/Scheduler.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

// A borrowed pointer: nothing here deletes it, so whoever registers a host keeps it alive until
// another one, or null, is set.
BrowserOperationsHost* g_operationsHost = nullptr;

// The selected rows of the list, lowest first.
std::set<int32_t> selectedRows(const ContentList& list)
{
    std::set<int32_t> rows;
    for (int32_t row = list.firstSelected(); row >= 0; row = list.nextSelected(row)) rows.insert(row);
    return rows;
}

} // namespace

BrowserOperationsHost* browserOperationsHost() { return g_operationsHost; }

void setBrowserOperationsHost(BrowserOperationsHost* host) { g_operationsHost = host; }

SmartPtr<ContentCollectionMgr> BrowserFormBase::mainCollection() const { return engineCollectionMgr(m_engine); }

// The page's list wins; m_currentList stands in when there is no page or the page has no list. The
// result can still be null, so callers test it.
SmartPtr<ContentList> BrowserFormBase::shownList() const
{
    if (m_listPage && m_listPage->list()) return m_listPage->list();
    return m_currentList;
}

// Reports that there is no file. Callers take false as the sign to neither delete nor store a
// playlist file.
bool BrowserFormBase::treeCurrentFile(Hcy::GP::FileName& file) const
{
    file.clear();
    return false;
}

void BrowserFormBase::updateListDisplay()
{
    if (m_listPage) m_listPage->invalidate();
}

// The result tells whether the number belongs to this group, not whether anything was done: a
// command that does not suit the current node is still answered with true.
bool BrowserFormBase::runOperationCommand(int32_t number)
{
    using namespace BrowserCommands;
    switch (number) {
    case kAppDeleteSelected: deleteSelected(false); return true;
    case kAppDeleteFromCollection: deleteSelected(true); return true;
    case kAppAnalyzeSelected: analyzeEntries(true); return true;
    case kAppAnalyzeAll: analyzeEntries(false); return true;
    case kAppRestoreAutoGainSelected: restoreGain(true); return true;
    case kAppRestoreAutoGainAll: restoreGain(false); return true;
    case kAppShowInExplorer: showInExplorer(); return true;
    case kAppConsolidate: consolidate(); return true;
    case kAppCreatePlaylist: {
        const int32_t kind = currentNodeKind();
        // The new playlist's parent is the path of the current node. A key without a separator,
        // such as "$PLAYLISTS", gives the empty path.
        if (kind == 12 || kind == 13) createPlaylist(BrowserNodeKeys::pathOfKey(treeCurrentKey()), {});
        return true;
    }
    case kAppCreateDynamicPlaylist:
        if (currentNodeKind() == 12) createDynamicPlaylist(BrowserNodeKeys::pathOfKey(treeCurrentKey()), {});
        return true;
    case kAppCreatePlaylistFolder: {
        const int32_t kind = currentNodeKind();
        if (kind == 12 || kind == 13) createFolder(BrowserNodeKeys::pathOfKey(treeCurrentKey()));
        return true;
    }
    case kAppRenamePlaylist: renameShownNode(); return true;
    case kAppDeletePlaylist: {
        const int32_t kind = currentNodeKind();
        if (kind == 14) {
            // The preparation key and its cached list go only once the
            // playlist is gone: answering No keeps them.
            const bool wasPreparation = !m_preparationKey.empty() && m_preparationKey == treeCurrentKey();
            // The deletion stands first in the condition, so it runs whether or not this was the
            // preparation playlist; wasPreparation only decides about the key.
            if (deletePlaylist(BrowserNodeKeys::pathOfKey(treeCurrentKey())) && wasPreparation)
                setPreparationKey({});
        } else if (kind == 16) {
            Hcy::GP::FileName file;
            // The tree node goes only after the file's deletion has reported success, so a refusal
            // leaves both in place.
            if (treeCurrentFile(file) && deletePlaylistFile(file)) removeTreeCurrentNode();
        }
        return true;
    }
    case kAppDeletePlaylistFolder:
        if (currentNodeKind() == 13) deleteFolder(BrowserNodeKeys::pathOfKey(treeCurrentKey()));
        return true;
    case kAppExportList: exportShownList(); return true;
    case kAppPrintList: printShownList(); return true;
    case kAppImportCover: importCover(); return true;
    case kAppDeleteCover: deleteCover(); return true;
    case kAppCheckCollection: checkConsistencyCommand(true); return true;
    case kAppCheckList: checkConsistencyCommand(false); return true;
    case kAppClearList: clearShownList(); return true;
    case kAppSearchInPlaylists: searchInPlaylists(); return true;
    // The second argument is the entry type that importToCollection passes on to the insertion: -1
    // for plain tracks, 1 for one-shots, 0 for loops.
    case kAppTreeAddAsTracks: importToCollection(false, -1); return true;
    case kAppTreeAddAsOneShots: importToCollection(false, 1); return true;
    case kAppTreeAddAsLoops: importToCollection(false, 0); return true;
    default: return false;
    }
}

void BrowserFormBase::deleteSelected(bool fromCollection)
{
    // Kind 1 sends the command down the collection branch whatever node is current, so a track
    // picked in a playlist can be deleted from the collection itself.
    const int32_t kind = fromCollection ? 1 : currentNodeKind();
    const SmartPtr<ContentList> list = shownList();
    // An empty selection ends here, before the read-only message, so that message appears only
    // when there was something to delete.
    if (!list || list->firstSelected() < 0) return;
    if (m_readOnly) {
        BrowserMessages::tell("IDS_NO_EDIT_READONLY_LIST");
        return;
    }
    if (kind >= 1 && kind <= 11) {
        deleteFromCollection(list);
    } else if (kind == 14 || kind == 22) {
        removeSelectedFromList(list);
    } else if (kind == 16) {
        // After a No or a failed commit the playlist file is left alone, so it does not get ahead
        // of the list.
        if (!removeSelectedFromList(list)) return;
        Hcy::GP::FileName file;
        if (treeCurrentFile(file) && list->getManager())
            list->getManager()->loadOrStoreFileLocked(file, true, false, false, nullptr);
    } else if (kind == 20) {
        deleteRecordings(list);
    }
}

void BrowserFormBase::deleteFromCollection(const SmartPtr<ContentList>& list)
{
    BrowserOperationsHost* host = browserOperationsHost();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!list || !host || !main) return;
    int32_t option = 0;
    if (!host->runDeleteTracksDialog(StringTable::lookup("IDS_REALLY_DELETE_TRACK_FROM_COLLECTION"),
                                     u"delete from collection", option))
        return;
    // An option outside 0 to 2 falls back to removing entries only: a 7 becomes 0, so an unknown
    // answer leaves the files and their tags untouched.
    if (option < 0 || option > 2) option = 0;
    // The removal goes by location id, not by row, because the rows belong to the shown list and
    // mean nothing in the collection. The set also folds duplicates: a track selected in two rows
    // of a playlist is removed once.
    std::set<uint32_t> ids;
    bool skipped = false;
    for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) {
        const SmartPtr<ContentEntry> entry = list->getEntry(row);
        if (!entry) continue;
        // A track the engine is using stays. The others are still deleted, and one message at the
        // end covers all that were skipped.
        if (engineEntryInUse(m_engine, entry->getLocationId()))
            skipped = true;
        else
            ids.insert(entry->getLocationId());
    }
    if (!ids.empty()) main->removeEntries(ids, option);
    if (skipped) BrowserMessages::tell("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED");
}

bool BrowserFormBase::removeSelectedFromList(const SmartPtr<ContentList>& list)
{
    if (!list || !list->getManager()) return false;
    if (!BrowserMessages::ask("IDS_REALLY_DELETE_TRACK")) return false;
    const SmartPtr<ContentList> copy = list->snapshot();
    if (!copy) return false;
    // The selection is read from the live list after the user has answered, and its row numbers
    // are applied to the snapshot just taken from that same list.
    const bool removed = copy->removeEntriesAt(selectedRows(*list));
    const bool committed = list->getManager()->commitListChange(copy);
    // True needs both the removal and the commit, and the playlist-file branch of deleteSelected
    // relies on this before it touches the file.
    return removed && committed;
}

void BrowserFormBase::deleteRecordings(const SmartPtr<ContentList>& list)
{
    if (!list) return;
    std::set<int32_t> rows;
    for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) rows.insert(row);
    // The shared part takes explicit row numbers, so it does not depend on the list's selection.
    deleteRecordingRows(list, rows);
}

void BrowserFormBase::deleteRecordingRows(const SmartPtr<ContentList>& list, const std::set<int32_t>& rows)
{
    if (!list || !list->getManager() || rows.empty()) return;
    if (!BrowserMessages::ask("IDS_REALLY_DELETE_TRACK_FROM_RECORDINGS")) return;
    // A recording a deck holds stays, and so does one whose file is still
    // there after the deletion failed: its entry is the user's only way
    // back to the file.
    std::set<int32_t> removable;
    bool skippedLoaded = false, keptFile = false;
    for (int32_t row : rows) {
        const SmartPtr<ContentEntry> entry = list->getEntry(row);
        // A row without an entry has no file to lose and nothing a deck could hold, so it is
        // simply dropped.
        if (!entry) {
            removable.insert(row);
            continue;
        }
        if (engineEntryInUse(m_engine, entry->getLocationId())) {
            skippedLoaded = true;
            continue;
        }
        if (entry->getType() == ContentEntryTypeTrack) {
            const Hcy::GP::FileName file = entry->getLocation();
            // The row is kept only if the deletion failed and the file still exists. A file that
            // had already vanished also fails to delete, but its row goes, since it leads nowhere.
            // An entry with an empty file name skips the deletion and loses just its row.
            if (!file.isEmpty() && !Hcy::GP::deleteFile(file) && Hcy::GP::fileExists(file)) {
                keptFile = true;
                continue;
            }
        }
        removable.insert(row);
    }
    if (!removable.empty()) {
        const SmartPtr<ContentList> copy = list->snapshot();
        // All rows go in one call because they are numbered against the unchanged list: taking out
        // row 2 first would turn row 5 into row 4. By now the files are already deleted, so this
        // step only brings the list into line with the disk.
        if (copy && copy->removeEntriesAt(removable)) list->getManager()->commitListChange(copy);
    }
    if (skippedLoaded) BrowserMessages::tell("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED");
    if (keptFile) BrowserMessages::tell("IDS_MSG_RECORDINGS_COULD_NOT_BE_DELETED");
}

void BrowserFormBase::analyzeEntries(bool selectedOnly) { queueJobs(selectedOnly, int32_t(JobKind::Analyze)); }

void BrowserFormBase::restoreGain(bool selectedOnly) { queueJobs(selectedOnly, int32_t(JobKind::DetectGain)); }

// The kind is a JobKind carried as int32_t and cast back when the job is added. Both callers share
// the read-only check and the walk over the rows.
void BrowserFormBase::queueJobs(bool selectedOnly, int32_t kind)
{
    const SmartPtr<ContentList> list = shownList();
    if (!list) return;
    if (m_readOnly) {
        BrowserMessages::tell("IDS_NO_EDIT_READONLY_LIST");
        return;
    }
    Scheduler* scheduler = engineScheduler(m_engine);
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!scheduler || !main) return;
    const int32_t count = list->rowCount();
    int32_t index = selectedOnly ? list->firstSelected() : 0;
    // With rows 2 and 5 selected the index runs 2, 5 and then negative, which ends the loop;
    // without selectedOnly it runs from 0 to count - 1. An empty list ends at once either way.
    while (index >= 0 && index < count) {
        const SmartPtr<ContentEntry> entry = list->getEntry(index);
        if (entry) {
            // A track of a list outside the collection joins it first: the
            // job works on the collection's entry.
            if (!main->containsEntry(entry->getLocationId())) main->commitChange(entry, 0);
            scheduler->addJob(main, entry->getLocationId(), JobKind(kind), 200, true);
        }
        index = selectedOnly ? list->nextSelected(index) : index + 1;
    }
}

namespace {

// Each selected row's track as the collection stores it, changed by `change`
// and committed.
template <typename Change>
void changeSelectedTracks(ContentCollectionMgr& main, const ContentList& list, Change change)
{
    for (int32_t row = list.firstSelected(); row >= 0; row = list.nextSelected(row)) {
        const SmartPtr<ContentEntry> entry = list.getEntry(row);
        if (!entry) continue;
        // The change is made on a copy looked up in the collection, not on the list's own entry,
        // which may differ from what the collection stores. Rows the collection does not know, and
        // entries that are not tracks, are passed over.
        SmartPtr<ContentEntry> stored = main.lookupEntryCopy(entry->getLocationId());
        SmartPtr<ContentEntryTrack> track;
        if (!stored || !stored->toTrack(track) || !track) continue;
        change(*track);
        // Until this commit the change exists only in the local copy. Each track is committed by
        // itself, so a skipped row does not hold back the others.
        main.commitChange(track, 0);
    }
}

} // namespace

void BrowserFormBase::setSampleType(const SmartPtr<ContentList>& list, int32_t type)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!list || !main) return;
    // The list comes from the caller here, while setBpmLock works on the shown list; the walk over
    // the selection is the same.
    changeSelectedTracks(*main, *list, [type](ContentEntryTrack& track) { track.setAttr53State(type); });
}

void BrowserFormBase::setBpmLock(bool locked)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    const SmartPtr<ContentList> list = shownList();
    if (!list || !main) return;
    changeSelectedTracks(*main, *list, [locked](ContentEntryTrack& track) { track.setBpmLocked(locked); });
}

void BrowserFormBase::showInExplorer()
{
    BrowserOperationsHost* host = browserOperationsHost();
    const SmartPtr<ContentList> list = shownList();
    if (!host || !list) return;
    // Only the first selected row counts, however many are selected.
    const int32_t row = list->firstSelected();
    if (row < 0) return;
    const SmartPtr<ContentEntry> entry = list->getEntry(row);
    if (!entry || entry->getType() != ContentEntryTypeTrack) return;
    const Hcy::GP::FileName& file = entry->getLocation();
    if (!file.isEmpty()) host->exploreFile(file);
}

bool BrowserFormBase::consolidate()
{
    // The result tells whether a filter was active, not whether the list was reduced. It is read
    // up front, so the commit below cannot alter the answer.
    const bool result = m_mappingActive;
    if (!result || currentNodeKind() != 14 || !m_listPage) return result;
    const SmartPtr<ContentList> list = m_listPage->list();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    // The commit below goes to the main collection's manager, so a list that belongs to another
    // manager is left as it is.
    if (!list || !main || list->getManager() != main) return result;
    const std::vector<uint32_t> rows = mapping();
    // The mapping holds the row numbers that passed the filter: with {0, 4, 7} the clone is asked
    // for those three rows, and committing it drops the rest from the playlist. The numbers are
    // unsigned in the mapping and are converted for cloneEntries.
    const SmartPtr<ContentList> copy = list->cloneEntries(std::vector<int32_t>(rows.begin(), rows.end()));
    if (copy) main->commitListChange(copy);
    return result;
}

bool BrowserFormBase::insertEntries(const SmartPtr<ContentList>& target, const SmartPtr<ContentList>& source,
                                    int32_t position, bool optionA, bool selectedOnly, bool optionC,
                                    int32_t entryType)
{
    // Comes before everything else, even the null checks, so the mapping thread is stopped before
    // any list is read or replaced.
    stopMappingThread();
    if (!target || !source) return false;
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!main) return false;
    // Has to be compared on the live list: the snapshot below is a different object and would not
    // match the collection's main list.
    const bool targetIsMain = target == main->getSharedMember();
    const SmartPtr<ContentList> copy = target->snapshot();
    if (!copy) return false;
    // Option A keeps each entry once in the target (always so in the
    // collection's main list); option C hands every entry to the
    // collection, also those it holds already. Folder entries bring their
    // folder's audio files.
    copy->insertFromList(source, position, optionC, selectedOnly, true, optionA || targetIsMain, entryType);
    return main->commitListChange(copy);
}

int32_t BrowserFormBase::importToCollection(bool selectedRows, int32_t entryType)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    const SmartPtr<ContentList> collection = main ? main->getSharedMember() : SmartPtr<ContentList>();
    if (!collection) return 0;
    // The count is taken before the insertion, because the result is worked out as the difference
    // in rows.
    const int32_t before = collection->rowCount();
    Hcy::GP::String from;
    if (selectedRows) {
        // The rows chosen, copied into the collection when they come from
        // outside it (an Explorer folder's list, a playlist file's).
        const SmartPtr<ContentList> source = shownList();
        if (!source || source->firstSelected() < 0) return 0;
        // Passing false for option A does no harm: the target is the main list, for which
        // insertEntries keeps entries single anyway.
        insertEntries(collection, source, -1, false, true, false, entryType);
        from = u"the selected rows";
    } else {
        // The node's content: an Explorer folder with everything below it,
        // in the import progress dialog.
        const Hcy::GP::String key = treeCurrentKey();
        Hcy::GP::FileName folder;
        // The log names the folder's full path when the key stands for a folder, and otherwise the
        // key itself.
        from = u"\"" + (treeFolderOfKey(key, folder) ? folder.fullPath() : key) + u"\"";
        if (!addNodeContent(collection, key, {}, entryType)) {
            writeLog(kLogInfo, u"Import to Collection from " + from + u": nothing imported.");
            return 0;
        }
    }
    // The list as it is now (a commit replaces the live list).
    const SmartPtr<ContentList> now = main->getSharedMember();
    // Counts rows gained, not rows offered: 100 before and 103 after gives 3, even if five were
    // chosen and two were already there. A list that is shorter afterwards, or gone, gives 0
    // instead of a negative number.
    const int32_t added = std::max(0, (now ? now->rowCount() : before) - before);
    writeLog(kLogInfo, u"Import to Collection from " + from + u": " + Hcy::GP::toWideString(std::to_string(added)) +
                           u" track(s) imported to the collection.");
    updateListDisplay();
    return added;
}

bool BrowserFormBase::moveSelectedEntries(const SmartPtr<ContentList>& list, int32_t row)
{
    if (!list || !list->getManager()) return false;
    // No working copy is made here: the manager gets the list's path and the target row and
    // carries out the move itself.
    return list->getManager()->moveSelectedListItems(list->getPath(), row);
}

void BrowserFormBase::onRecordingWritten(const SmartPtr<ContentEntry>& entry)
{
    BrowserCommandHost* host = commandHost();
    if (!host || !entry) return;
    const SmartPtr<ContentList> recordings = host->recordingsList();
    if (!recordings || !recordings->getManager()) return;
    const SmartPtr<ContentList> copy = recordings->snapshot();
    if (!copy) return;
    copy->insertEntry(entry, -1, false, false, nullptr, 0);
    // The commit goes to the recordings list's own manager, not to the main collection's.
    recordings->getManager()->commitListChange(copy);
}

void BrowserFormBase::refreshDynamicList(const SmartPtr<ContentList>& list)
{
    // The list held in m_currentList is left out, and so is every list that is not dynamic.
    if (!list || list == m_currentList || list->getKind() != ContentListTypeDynamic) return;
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!main) return;
    const SmartPtr<ContentList> copy = list->clone(false);
    auto* dynamic = dynamic_cast<ContentListDynamic*>(copy.get());
    // One test covers a failed clone and a clone of another class, since dynamic_cast gives null
    // for both. The raw pointer stays valid because copy owns the object until the function ends.
    if (!dynamic) return;
    dynamic->refresh();
    main->commitListChange(copy);
}
