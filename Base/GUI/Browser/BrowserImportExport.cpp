// The browser form moves track lists in and out: it exports a list (or the
// whole collection) as a collection file, prints a list as an HTML page it
// opens in the web browser, imports a folder of audio files into a list,
// fills the lists of the collection's category nodes and sets and deletes
// the cover art of the selected tracks.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMaintenance.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Browser/BrowserProgress.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/FileNameCheck.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/SystemInfo.h"

#include <cstdlib>
#include <map>
#include <set>

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;

// The default columns of a printed list, in order; a history list adds its
// play-record columns and the icons.
constexpr int32_t kPrintColumns[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22, 14, 15, 16, 17, 20, 21, 13, 23, 26, 27};
constexpr int32_t kHistoryPrintColumns[] = {28, 29, 30, 0};

// The part of a list's path behind its last backslash: "Sets\House" gives "House", and a path
// without one is the name itself. A null list gives an empty name, which callers replace with a
// default of their own.
String listName(const SmartPtr<ContentList>& list)
{
    if (!list) return {};
    const String& path = list->getPath();
    const size_t slash = path.rfind(u'\\');
    return slash == String::npos ? path : String(path.substr(slash + 1));
}

FileName fileIn(const FileName& folder, const String& name)
{
    String path = folder.fullPath();
    // The slash is added only when the folder lacks one. An empty folder adds none, so the result
    // is then the bare, relative name.
    if (!path.empty() && path.back() != u'/') path += u'/';
    return FileName(path + name);
}

// The user's documents folder ($HOME when the desktop names none).
FileName documentsFolder()
{
    FileName folder;
    // The folder must exist as well as be named, otherwise HOME is tried. With HOME unset or
    // empty, the folder is returned as the first call left it.
    if (Hcy::GP::getDocumentsFolder(folder, false) && Hcy::GP::directoryExists(folder)) return folder;
    const char* home = std::getenv("HOME");
    if (home && *home) folder = FileName(Hcy::GP::W(std::string(home) + "/"));
    return folder;
}

} // namespace

// Works character by character, so the length stays the same: "A/B: Mix?" becomes "A-B. Mix-".
String BrowserFormBase::printFileNameOf(const String& name)
{
    String out = name;
    for (char16_t& c : out) {
        if (c == u'*' || c == u'/' || c == u'?' || c == u'\\') c = u'-';
        else if (c == u':') c = u'.';
    }
    return out;
}

void BrowserFormBase::exportShownList()
{
    const SmartPtr<ContentList> list = m_listPage ? m_listPage->list() : SmartPtr<ContentList>();
    if (!list) return;
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    // Compares the list objects, not their names. Only the main collection's own shared list makes
    // the export store the whole collection; any other list is exported by itself.
    const bool whole = main && list == main->getSharedMember();
    exportList(documentsFolder(), list, whole ? main : SmartPtr<ContentCollectionMgr>());
}

// A given collection takes precedence over the list, and at least one of the two must be there.
// False means no host, nothing to export, a cancelled dialog or a failed write; only the failed
// write shows a message.
bool BrowserFormBase::exportList(const FileName& startFolder, const SmartPtr<ContentList>& list,
                                 const SmartPtr<ContentCollectionMgr>& collection)
{
    BrowserOperationsHost* host = browserOperationsHost();
    if (!host || (!list && !collection)) return false;
    BrowserOperationsHost::ExportChoice choice;
    choice.folder = startFolder;
    // A whole collection gets no suggested name, and neither does a list without one.
    if (!collection && !listName(list).empty()) choice.fileName = listName(list);
    if (!host->runExportDialog(u"Exporting Tracks", choice)) return false;
    String name = choice.fileName;
    if (!isValidFileName(name.data(), uint32_t(name.size()), 1)) {
        // The extension's dot is the one character of set 1 a name keeps.
        const size_t dot = name.rfind(u'.');
        // Only the part before the last dot is cleaned: "My.List.kxl" is split into "My.List" and
        // ".kxl", and the ending is put back afterwards.
        String stem = dot == String::npos ? name : String(name.substr(0, dot));
        sanitizeFileName(stem, 1);
        name = dot == String::npos ? stem : String(stem + name.substr(dot));
    }
    // Checked after the cleaning, which may have changed the name. The two dot names would point
    // at directories, not at a file.
    if (name.empty() || name == u"." || name == u"..") name = u"Playlist.kxl";
    // "House" becomes "House.kxl"; a name that already contains a dot keeps its ending.
    if (name.find(u'.') == String::npos) name += u".kxl";
    Hcy::GP::createDirectoryPath(choice.folder, true);
    const FileName target = fileIn(choice.folder, name);

    bool written = false;
    if (collection) {
        // The call returns zero on success, hence the compare.
        written = collection->loadOrStoreFileLocked(target, true, false, false, nullptr) == 0;
    } else {
        // A playlist goes out as a collection of its own: its tracks and
        // the one list of them under its name.
        const SmartPtr<ContentCollectionMgr> scratch = ContentCollectionMgr::create(m_engine, true);
        const String inner = listName(list).empty() ? String(u"Playlist") : listName(list);
        const SmartPtr<ContentList> out = scratch->createList(ContentListTypePlain, inner, false, String());
        if (out) {
            for (int32_t row = 0; row < list->rowCount(); ++row) {
                const SmartPtr<ContentEntry> entry = list->getEntry(row);
                if (!entry) continue;
                // The scratch collection gets clones, so the entries of the list being exported
                // are not themselves put into a second collection. Rows without an entry are left
                // out.
                const SmartPtr<ContentEntry> copy = entry->clone();
                if (copy) out->insertEntry(copy, -1, true, false, nullptr, 0);
            }
            written = scratch->loadOrStoreFileLocked(target, true, false, false, nullptr) == 0;
        }
        // Emptied only after the file has been stored. If the inner list could not be made,
        // nothing was written and the failure message below follows.
        scratch->clear(false);
    }
    if (!written) BrowserMessages::tell("IDS_ERR_EXPORT_FAILED");
    return written;
}

// Returns the number of rows the job inserted, or 0 without a target or main collection. An
// entryType of -1 leaves the new tracks as imported; another value is then set on each of them
// that the main collection knows as a track.
int32_t BrowserFormBase::importFolder(const String& title, const FileName& folder, const SmartPtr<ContentList>& target,
                                      int32_t position, int32_t option, int32_t entryType)
{
    // The maintenance's folder import job does the reading; the collection
    // list keeps one row per file, a playlist may hold a file twice.
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!target || !main) return 0;
    // Taken before the import, because it is needed afterwards to work out where the new rows
    // begin.
    const int32_t before = target->rowCount();
    int32_t inserted = 0;
    BrowserMaintenance::runFolderImport(title.empty() ? String(u"Importing Folder") : title, folder, target, position,
                                        option != 0, target == main->getSharedMember(), inserted);
    if (inserted > 0 && entryType != -1 && target->getManager()) {
        // The rows as committed: a copy of the list now.
        const SmartPtr<ContentList> now = target->getManager()->findByKeyLocked(target->getPath());
        // A position below zero or past the old end means the rows were appended. With 10 rows
        // before and 3 inserted, -1 gives rows 10 to 12, while position 4 gives rows 4 to 6.
        const int32_t first = position < 0 || position > before ? before : position;
        // The row count is tested too, since the list fetched again may be shorter than expected.
        for (int32_t row = first; now && row < first + inserted && row < now->rowCount(); ++row) {
            const SmartPtr<ContentEntry> entry = now->getEntry(row);
            // The change is made on the main collection's copy, found by location id, and takes
            // effect through commitChange(). Entries it does not hold or that are not tracks are
            // passed over.
            SmartPtr<ContentEntry> stored = entry ? main->lookupEntryCopy(entry->getLocationId()) : nullptr;
            SmartPtr<ContentEntryTrack> track;
            if (!stored || !stored->toTrack(track) || !track) continue;
            track->setAttr53State(entryType);
            main->commitChange(track, 0);
        }
    }
    return inserted;
}

void BrowserFormBase::printShownList()
{
    const SmartPtr<ContentList> list = m_listPage ? m_listPage->list() : SmartPtr<ContentList>();
    if (list) printList(FileName(), list);
}

bool BrowserFormBase::printList(const FileName& startFolder, const SmartPtr<ContentList>& list)
{
    BrowserOperationsHost* host = browserOperationsHost();
    if (!host || !list) return false;
    // The defaults are filled in only while no columns are remembered. Later prints start from the
    // columns last confirmed in the dialog.
    if (m_printColumns.empty()) {
        m_printColumns.assign(std::begin(kPrintColumns), std::end(kPrintColumns));
        if (list->getKind() == ContentListTypeHistory)
            m_printColumns.insert(m_printColumns.end(), std::begin(kHistoryPrintColumns), std::end(kHistoryPrintColumns));
    }
    BrowserOperationsHost::PrintChoice choice;
    choice.folder = startFolder;
    choice.fileName = printFileNameOf(listName(list));
    choice.columns = m_printColumns;
    if (!host->runPrintDialog(u"Print Track List", choice)) return false;
    m_printColumns = choice.columns;
    // A page is never written relative to wherever the program runs.
    if (choice.folder.isEmpty()) choice.folder = documentsFolder();
    String name = choice.fileName.empty() ? String(u"Track List") : choice.fileName;
    // Applied again because the dialog may return a name the user typed, with characters the first
    // pass never saw.
    name = printFileNameOf(name);
    const FileName file = fileIn(choice.folder, name + u".html");
    if (!list->exportHtmlTrackList(file, m_printColumns, choice.secondOption)) {
        BrowserMessages::tell("IDS_ERR_EXPORT_FAILED");
        return false;
    }
    // The page is already written here, so a browser that fails to open brings a message but the
    // result stays true.
    if (choice.openAfterPrinting && !host->openDocument(Hcy::GP::pathToNative(file.fullPath())))
        BrowserMessages::tell("IDS_ERR_SPAWN_INTERNET_BROWSER");
    return true;
}

// An empty key takes the cover away, which is how deleteCover() uses this. The current list is
// preferred, and the shown list serves when there is none.
void BrowserFormBase::setCoverOfSelected(const String& key)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    const SmartPtr<ContentList> list = m_currentList ? m_currentList : shownList();
    if (!list || !main) return;
    for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) {
        const SmartPtr<ContentEntry> entry = list->getEntry(row);
        if (!entry) continue;
        // The stored copy is changed rather than the list's row, so the main collection's data for
        // the track is the starting point.
        SmartPtr<ContentEntry> stored = main->lookupEntryCopy(entry->getLocationId());
        SmartPtr<ContentEntryTrack> track;
        if (!stored || !stored->toTrack(track) || !track) {
            // A track of a list outside the collection is set where it is.
            if (!entry->toTrack(track) || !track) continue;
        }
        track->setCoverArtId(key);
        main->commitChange(track, 0);
    }
}

void BrowserFormBase::deleteCover()
{
    const SmartPtr<ContentList> list = shownList();
    // Checked before the question, so the user is not asked when no track is selected.
    if (!list || list->firstSelected() < 0) return;
    if (!BrowserMessages::askRemembered("IDS_MSG_DELETE_COVERART")) return;
    setCoverOfSelected(String());
    updateListDisplay();
}

void BrowserFormBase::importCover()
{
    BrowserOperationsHost* host = browserOperationsHost();
    const SmartPtr<ContentList> list = shownList();
    if (!host || !list || list->firstSelected() < 0) return;
    FileName file;
    if (!host->chooseCoverFile(file) || file.isEmpty()) return;
    String extension = file.extensionWithDot(false);
    // Lowers ASCII letters only, which is enough for the endings compared below: "JPG" matches
    // "jpg".
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    bool png = false;
    // The format is chosen by the file's ending alone; its content is not looked at until
    // storeCover().
    if (extension == u"png") {
        png = true;
    } else if (extension != u"jpeg" && extension != u"jpg" && extension != u"jpe" && extension != u"jfif" &&
               extension != u"jif") {
        BrowserMessages::tellRemembered("IDS_ERR_UNKNOWN_FORMAT");
        return;
    }
    String key;
    // An empty key counts as a failure as well. Passed on, it would remove the covers of the
    // selected tracks instead of setting them.
    if (!host->storeCover(file, png, key) || key.empty()) {
        BrowserMessages::tellRemembered("IDS_ERR_FILE_CORRUPT");
        return;
    }
    setCoverOfSelected(key);
    updateListDisplay();
}

// Fills the list with the tracks whose field matches the name at the end of the node key. Node
// kinds other than the four in the switch return false and leave the list untouched.
bool BrowserFormBase::fillCategoryList(int32_t nodeKind, const String& nodeKey, const SmartPtr<ContentList>& list,
                                       bool keepSelection)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!list || !main) return false;
    int32_t table = -1;
    switch (nodeKind) {
    case 3: table = 0; break;
    case 5: table = 2; break;
    case 7: table = 3; break;
    case 9: table = 4; break;
    default: return false;
    }
    // The name is what follows the last separator; a key without one is taken whole.
    const size_t separator = nodeKey.rfind(BrowserNodeKeys::kSeparator);
    const String name = separator == String::npos ? nodeKey : String(nodeKey.substr(separator + 1));
    return main->searchFieldIntoList(table, name, list, keepSelection);
}

// Replaces the library read before. The old playlists are dropped first, so a file that cannot be
// read leaves no playlists behind and returns false.
bool BrowserFormBase::readMusicLibrary(const FileName& file)
{
    m_libraryPlaylists.clear();
    if (m_libraryCollection) m_libraryCollection->clear(false);
    ITunesImportData data;
    if (!data.importITunesXml(file, m_engine, nullptr)) return false;
    m_libraryCollection = ContentCollectionMgr::create(m_engine, true);
    // A playlist's path: its own name under those of its folders, followed
    // up by persistent id (a loop in the parents ends the walk).
    std::map<String, size_t> byId;
    // Records without an id cannot be anyone's parent and are left out. Should an id occur twice,
    // emplace keeps the first.
    for (size_t i = 0; i < data.playlists.size(); ++i)
        if (!data.playlists[i].persistentId.empty()) byId.emplace(data.playlists[i].persistentId, i);
    std::set<String> parents;
    for (const ITunesPlaylistRecord& record : data.playlists)
        if (!record.parentPersistentId.empty()) parents.insert(record.parentPersistentId);
    for (size_t i = 0; i < data.playlists.size(); ++i) {
        const ITunesPlaylistRecord& record = data.playlists[i];
        // A record that others name as their parent is a folder: it gives its name to their paths
        // but gets no list of its own.
        if (!record.persistentId.empty() && parents.count(record.persistentId)) continue;
        String path = record.name;
        std::set<String> seen;
        // Walks from the playlist up to its outermost folder, putting each name in front: "Warmup"
        // in "House" in "Sets" becomes "House\Warmup", then "Sets\House\Warmup". An id seen before
        // ends the walk, and so does a parent that is not in the file, keeping the path built so
        // far.
        for (String parent = record.parentPersistentId; !parent.empty() && seen.insert(parent).second;) {
            const auto found = byId.find(parent);
            if (found == byId.end()) break;
            path = data.playlists[found->second].name + u"\\" + path;
            parent = data.playlists[found->second].parentPersistentId;
        }
        // The list is named by its record number, so two playlists with the same path do not
        // clash. The readable path is kept beside it in m_libraryPlaylists.
        SmartPtr<ContentList> list =
            m_libraryCollection->createList(ContentListTypePlain, u"$LIBRARY\\" + String(Hcy::GP::W(std::to_string(i))),
                                            false, String());
        if (!list) continue;
        data.addPlaylistToList(list, i, true, true, nullptr, 0);
        m_libraryPlaylists.push_back({path, list});
    }
    return true;
}

// Works on what readMusicLibrary() left in m_libraryPlaylists. With recreate set, each playlist
// becomes a list of the main collection under its path; otherwise the tracks go into the
// collection's shared list and no playlists are made.
void BrowserFormBase::importITunesPlaylists(bool recreate)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!main) return;
    for (const LibraryPlaylist& playlist : m_libraryPlaylists) {
        if (!playlist.list) continue;
        SmartPtr<ContentList> target;
        if (recreate) {
            // A path for which no list could be created leaves the target null, and that playlist
            // is skipped while the rest go on.
            if (main->createList(ContentListTypePlain, playlist.path, false, String()))
                target = main->getListByName(playlist.path);
        } else {
            target = main->getSharedMember();
        }
        if (target) insertEntries(target, playlist.list, -1, false, false, true, -1);
    }
    // Done once after the loop, so the tree is rebuilt a single time for all new playlists.
    refreshTreeAndFavourites();
}
