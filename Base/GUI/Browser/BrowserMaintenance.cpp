/*
 * Imports collections, playlists, stripes and folders into the browser's collection, and points
 * missing tracks at files found elsewhere. An operation that needs long file work fills an
 * ImportJob and hands it to runJob; ImportTask then picks the worker function by mode, and the
 * outcome comes back through the job's own fields. Reads go either straight into the main
 * collection or into a separate manager whose content is merged afterwards. Playlist imports share
 * one secondary manager, which is cleared before each new read, so its lists must be taken over
 * before the next file is imported. Relocation needs each track's file checked first, because an
 * unchecked track does not count as missing.
 */
#include "Base/GUI/Browser/BrowserMaintenance.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/Scheduler.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/ListLoaderThread.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileType.h"
#include "libs/uia/FileDialog.h"

#include <algorithm>
#include <set>

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace BrowserMaintenance {

namespace {

// Decided by the extension alone, upper-cased before the lookup; the file itself is not opened.
// Kind 1 is M3U.
bool isM3u(const FileName& file)
{
    String extension = file.extensionWithDot(false);
    return ContentCollectionMgr::fileKindOfName(extension.toUpper()) == 1;
}

// The counterpart of isM3u for kind 0. A file can be neither, and callers have to handle that:
// importPlaylists leaves such a file out of a folder import, and importPlaylist returns false for
// it.
bool isCollectionFormat(const FileName& file)
{
    String extension = file.extensionWithDot(false);
    return ContentCollectionMgr::fileKindOfName(extension.toUpper()) == 0;
}

// What a progress dialog's cancel means to the stripe copy.
class CancelFlag {
public:
    explicit CancelFlag(ProgressDialog& dialog) : m_dialog(dialog) {}
    std::atomic<bool>& flag()
    {
        m_flag.store(m_dialog.isCancelled(), std::memory_order_release);
        return m_flag;
    }

private:
    ProgressDialog& m_dialog;
    std::atomic<bool> m_flag{false};
};

// Runs on the worker and reads the file into job.targetManager. An M3U file becomes one new list
// named after the file, built under borrowed ownership; a collection-format file goes through the
// locked loader instead, and ownership is borrowed just for the recheck that may follow.
bool readPlaylistFile(ImportJob& job)
{
    const SmartPtr<ContentCollectionMgr>& manager = job.targetManager;
    if (!manager) return false;
    if (isM3u(job.file)) {
        // The manager is the browser's own: nobody else uses it while the
        // GUI thread waits in the dialog, so the worker may own it.
        const Hcy::GP::ThreadId previous = manager->borrowOwnership();
        String name;
        job.file.getFileName(name, false);
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, name, false, String());
        // Dead lines are left out: an imported playlist holds files.
        const bool read = list && list->importM3u(job.file, nullptr, true);
        // Commits are applied while the worker still owns the manager, so this has to come before
        // ownership is handed back. The same order holds in the recheck below.
        manager->processCommits();
        manager->handBackOwnership(previous);
        return read;
    }
    const int32_t result = manager->loadOrStoreFileLocked(job.file, false, false, false, nullptr);
    // Files of the current and of an older format version both count as read; any other result is
    // a failure and also skips the recheck.
    const bool read = result == ContentCollectionMgr::FileReadCurrent || result == ContentCollectionMgr::FileReadOlder;
    // When the user preferred the files' tags, the data just loaded is not final and the tracks
    // are rechecked. This covers all tracks of the manager, so a read into the main collection is
    // not limited to the newly loaded ones.
    if (read && !job.useStoredTagData) {
        const Hcy::GP::ThreadId previous = manager->borrowOwnership();
        manager->recheckAllTracks();
        manager->processCommits();
        manager->handBackOwnership(previous);
    }
    return read;
}

// An M3U file's rows into a playlist of the collection: the tracks the
// collection holds keep their data, files new to it become its tracks.
bool readM3uIntoList(ImportJob& job, ProgressDialog& dialog)
{
    const SmartPtr<ContentCollectionMgr>& manager = job.target->getManager();
    if (!manager) return false;
    SmartPtr<ContentList> copy = manager->findByKeyLocked(job.target->getPath());
    if (!copy || !copy->importM3u(job.file, &dialog, true)) return false;
    // The GUI thread, the owner, commits it once the dialog has gone: no
    // wait for its next look at the worker's commits.
    job.readList = copy;
    return true;
}

// Fills the copy on the worker, records how many rows went in, and hands the change over as a
// single commit. False means no list or manager, no copy, or a refused commit.
bool importFolderInto(ImportJob& job, ProgressDialog& dialog)
{
    if (!job.target || !job.target->getManager()) return false;
    const SmartPtr<ContentCollectionMgr>& manager = job.target->getManager();
    // A copy the worker fills; the live list takes its rows in one commit
    // the GUI thread applies.
    SmartPtr<ContentList> copy = manager->findByKeyLocked(job.target->getPath());
    if (!copy) return false;
    std::atomic<uint8_t> abort{0};
    const int32_t inserted =
        copy->importFolder(job.file, job.position, job.recursive, nullptr, job.unique, &abort, &dialog);
    // Stored before the commit is tried, so the count can be positive although the job fails.
    job.inserted.store(inserted, std::memory_order_release);
    // Nothing inserted is no failure: an empty folder, or one whose files the list already holds,
    // ends as success without a commit.
    if (inserted <= 0) return true;
    return manager->commitListChange(copy);
}

// Looks for the wanted names below the folder and records the first place each one turns up. A
// found name leaves the set, so with "a.mp3" in two sub-folders the one visited first wins, and
// the walk stops early once the set is empty.
void searchFolder(ImportJob& job, ProgressDialog& dialog)
{
    std::set<String> wanted(job.wantedNames.begin(), job.wantedNames.end());
    Hcy::GP::DirectoryIterator items(nullptr, job.file, Hcy::GP::DirectoryIterator::Recursive);
    FileName item;
    while (!wanted.empty() && !dialog.isCancelled() && items.next(item)) {
        if (item.kind() != FileName::File) continue;
        String name;
        // Taken with the same flag as the names relocateTracks collects; both sides must keep the
        // same form or nothing would match.
        item.getFileName(name, true);
        auto it = wanted.find(name);
        if (it == wanted.end()) continue;
        job.found.emplace(name, item.fullPath());
        wanted.erase(it);
        // Progress counts names found, not files visited.
        dialog.stepProgress();
    }
}

} // namespace

// Runs on the worker thread and turns the dialog's task number into one of the functions above. An
// unknown mode leaves done false, so the job is reported as failed.
void ImportTask::onProgressTask(ProgressDialog& dialog)
{
    if (!m_job.title.empty()) dialog.setStatusText(m_job.title);
    bool done = false;
    switch (dialog.task()) {
    case ModeCollection: done = readPlaylistFile(m_job); break;
    // A target list means the rows go into a playlist of the collection and the GUI thread commits
    // them later; without one the file is read into job.targetManager as a list of its own.
    case ModeM3u: done = m_job.target ? readM3uIntoList(m_job, dialog) : readPlaylistFile(m_job); break;
    case ModeStripes: {
        CancelFlag cancel(dialog);
        done = StripeStore::importStripes(dialog, cancel.flag(), m_job.file);
        break;
    }
    case ModeFolder: done = importFolderInto(m_job, dialog); break;
    case ModeRelocateSearch:
        searchFolder(m_job, dialog);
        // One hit is enough for success, even if the search was cancelled or other names stayed
        // unfound.
        done = !m_job.found.empty();
        break;
    default: break;
    }
    // The release store pairs with the acquire load in runJob, so whatever the worker wrote into
    // the job before this point is visible to the GUI thread that reads the result.
    m_job.succeeded.store(done, std::memory_order_release);
}

// Applies the worker's commits while the GUI thread waits. Jobs started with a null manager skip
// this, and their caller has to process the commits itself where it needs them.
void ImportTask::onProgressWaiting(ProgressDialog&)
{
    if (m_apply) m_apply->processCommits();
}

bool runJob(int32_t mode, ImportJob& job, const SmartPtr<ContentCollectionMgr>& applyOnWait)
{
    ProgressDialog dialog(mode, job.file);
    dialog.setProgressRange(kProgressSteps);
    ImportTask task(job, applyOnWait);
    // The dialog gets the address of a local object, so the sink must be registered before the
    // worker starts and removed before this function returns. The task is declared after the
    // dialog and is therefore destroyed first.
    dialog.addSink(&task);
    dialog.startWorkerThread({job.title});
    dialog.removeSink(&task);
    // What the worker handed in last.
    if (applyOnWait) applyOnWait->processCommits();
    return job.succeeded.load(std::memory_order_acquire);
}

bool runFolderImport(const String& title, const FileName& folder, const SmartPtr<ContentList>& target,
                     int32_t position, bool recursive, bool unique, int32_t& inserted)
{
    // Cleared before the checks, so the caller reads 0 and not an old value when the import is
    // refused.
    inserted = 0;
    if (!target || !target->getManager() || folder.isEmpty()) return false;
    ImportJob job;
    job.file = folder;
    job.target = target;
    job.recursive = recursive;
    job.position = position;
    job.unique = unique;
    job.title = title;
    const bool done = runJob(ModeFolder, job, target->getManager());
    inserted = job.inserted.load(std::memory_order_acquire);
    return done;
}

// For example, "Mix" and 2 give "Mix_2".
String uniqueName(const String& name, int32_t number) { return formatText(kUniqueNameFormat, name, number); }

std::vector<String> resetFavouriteList()
{
    std::vector<String> list(kFavouriteSlots);
    list[0] = BrowserNodeKeys::kCollection;
    return list;
}

} // namespace BrowserMaintenance

using namespace BrowserMaintenance;

namespace {

// The file the user chose (mode 0 a file, 2 a folder), with the filters of
// the types; false when cancelled or no dialog can be shown.
bool askForPath(int32_t mode, const String& title, const FileName& start,
                const std::vector<Hcy::UIA::FileDialogRequest::Filter>& filters, FileName& chosen)
{
    Hcy::UIA::FileDialogPresenter* presenter = Hcy::UIA::fileDialogPresenter();
    if (!presenter) return false;
    Hcy::UIA::FileDialogRequest request;
    request.mode = mode;
    request.title = title;
    String folder;
    // The start path only seeds the dialog: its folder is where the dialog opens, and its file
    // name is offered when a file is asked for. An empty path seeds nothing useful but is allowed.
    start.getFolderPath(folder, true);
    request.initialFolder = folder;
    if (mode == Hcy::UIA::FileDialog::ModeOpen) {
        String name;
        start.getFileName(name, true);
        request.initialName = name;
        request.fileMustExist = true;
    }
    request.filters = filters;
    if (!filters.empty()) request.preselectedFilter = 0;
    Hcy::UIA::FileDialogAnswer answer;
    if (!presenter->present(request, answer) || answer.path.empty()) return false;
    String path = answer.path;
    // A chosen folder gets a closing slash before it becomes a FileName, the form in which this
    // code builds its other folder paths too.
    if (mode == Hcy::UIA::FileDialog::ModeFolder && path.back() != u'/') path += u"/";
    chosen = FileName(path);
    return true;
}

// The combined filter stands first because askForPath preselects index 0, so both playlist types
// show at once. The list is built on first use and lives on, which makes returning a reference
// valid.
const std::vector<Hcy::UIA::FileDialogRequest::Filter>& playlistFilters()
{
    static const std::vector<Hcy::UIA::FileDialogRequest::Filter> filters = {
        {u"Playlist Files (*.m3u;*.kxl)", u"*.m3u;*.kxl"},
        {u"M3U Playlist (*.m3u)", u"*.m3u"},
        {u"Sorvane Collection (*.kxl)", u"*.kxl"},
    };
    return filters;
}

const std::vector<Hcy::UIA::FileDialogRequest::Filter>& collectionFilters()
{
    static const std::vector<Hcy::UIA::FileDialogRequest::Filter> filters = {
        {u"Sorvane Collection (*.kxl)", u"*.kxl"},
    };
    return filters;
}

// The tag question: 1 the stored data, 2 the file's tags, 0 cancelled.
int32_t askTagSource(const char* textId, const String& storedLabel, bool offerRemember, const String& title,
                     bool& remember)
{
    MessageDialog dialog(StringTable::lookup(textId), MessageDialog::TypeCustom);
    // The first caption stands at the right and answers Return and Escape.
    dialog.setCustomButtons(u"Cancel", storedLabel, u"File");
    if (offerRemember) dialog.setDontShowAgain(&remember, u"Remember my choice");
    // A dialog that ends without an answer counts as Cancel, as does the first button through the
    // default case. Callers treat 0 as a reason to stop before anything is changed.
    if (!dialog.run(title)) return 0;
    switch (dialog.result()) {
    case MessageDialog::ResultSecond: return 1;
    case MessageDialog::ResultThird: return 2;
    default: return 0;
    }
}

// The text for one line of the missing-tracks message: the track's title, or its file name when
// the title is empty. A null entry or one that is not a track gives an empty text.
String listTitle(const SmartPtr<ContentEntry>& entry)
{
    if (!entry) return String();
    if (SmartPtr<ContentEntryTrack> track = entry->asTrack()) {
        if (!track->getTitle().empty()) return track->getTitle();
        String name;
        track->getLocation().getFileName(name, true);
        return name;
    }
    return String();
}

// An unverified track is not reported as missing, whatever the state of its file. Code that needs
// a firm answer must have the file checked first, as relocateTracks does.
bool isMissing(const SmartPtr<ContentEntry>& entry)
{
    SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
    return track && track->isVerified() && !track->isPresent();
}

} // namespace

// Created on first use and kept for later imports, so it may still hold the lists of the previous
// one; importPlaylist clears it before reading.
const SmartPtr<ContentCollectionMgr>& BrowserFormBase::secondaryCollection()
{
    if (!m_secondary) m_secondary = ContentCollectionMgr::create(m_engine, true);
    return m_secondary;
}

// Built on first use. The loader reads into a manager of its own and is given the main collection
// besides, so loading a location does not fill the main collection's manager.
ListLoaderThread& BrowserFormBase::listLoader()
{
    if (!m_listLoader) {
        m_listLoader = std::make_unique<ListLoaderThread>(engineScheduler(m_engine), engineFileTypes(m_engine));
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(m_engine, true);
        m_listLoader->setManager(manager);
        m_listLoader->setCollection(engineCollectionMgr(m_engine));
    }
    return *m_listLoader;
}

// Other node kinds give an empty path, which makeUniquePlaylist takes as no prefix, placing the
// list at the top level.
String BrowserFormBase::playlistParentPath() const
{
    return currentNodeKind() == 13 ? BrowserNodeKeys::pathOfKey(m_nodeKey) : String();
}

// Starts loading a location in the background and returns whether the load began. The list area
// stays empty until pollListLoader picks up the result.
bool BrowserFormBase::showLocation(const FileName& location, int32_t nodeKind)
{
    if (location.isEmpty()) return false;
    setCurrentNodeKind(nodeKind);
    // The list shown so far may be the one the loader is about to release.
    if (m_listPage) m_listPage->setList(nullptr, nullptr, 0);
    setCurrentList(nullptr, 0);
    m_loadPending = listLoader().load(location);
    return m_loadPending;
}

// Meant to be called repeatedly after showLocation. It returns false while the loader is busy and
// true once, on the call that shows the list. The pending mark is dropped before the result is
// looked at, so a load that gave no list is not polled again.
bool BrowserFormBase::pollListLoader()
{
    if (!m_loadPending || !m_listLoader || m_listLoader->isBusy()) return false;
    m_loadPending = false;
    SmartPtr<ContentList> loaded = m_listLoader->getLoadedList();
    if (!loaded) return false;
    setCurrentList(loaded, 0);
    startListMapping();
    return true;
}

// With no target the file is read straight into the main collection. With a target it goes into a
// temporary manager first, and only that manager's shared member is merged into the target list,
// so the playlists in the file are not carried over.
bool BrowserFormBase::importCollection(const FileName& file, const SmartPtr<ContentList>& target)
{
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    if (file.isEmpty() || (!main && !target)) return false;
    bool remember = false;
    const int32_t answer =
        askTagSource(kPreferTagDataCollection, u"Collection", false, kImportingCollectionTitle, remember);
    if (answer == 0) return false;
    ImportJob job;
    job.file = file;
    job.useStoredTagData = answer == 1;
    job.title = formatText(u"Importing %1%...", file.fullPath());
    if (!target) {
        // Into the collection itself: its playlists come along.
        job.targetManager = main;
        // The main manager is passed twice: the worker reads into it, and the waiting GUI thread
        // applies its commits.
        return runJob(ModeCollection, job, main);
    }
    job.targetManager = ContentCollectionMgr::create(m_engine, true);
    job.targetManager->setCollectionListEnabled(true);
    const bool read = runJob(ModeCollection, job, nullptr);
    bool merged = false;
    if (read) {
        if (SmartPtr<ContentList> all = job.targetManager->getSharedMember()) {
            // A list that belongs to a manager is changed through a copy and a commit; a list
            // without a manager is filled directly and needs no commit.
            SmartPtr<ContentList> copy =
                target->getManager() ? target->getManager()->getListByName(target->getPath()) : target;
            if (copy && copy->insertFromList(all, -1, true, false, false, false, -1) >= 0)
                merged = target->getManager() ? target->getManager()->commitListChange(copy) : true;
        }
    }
    // Done after the merge, since the rows come from this manager, and also when the read failed.
    job.targetManager->clear(false);
    return read && merged;
}

// Reads one playlist file into the given manager, or into the secondary one when none is given.
// Afterwards the manager holds the lists of this file, for the caller to copy out.
bool BrowserFormBase::importPlaylist(const FileName& file, const SmartPtr<ContentCollectionMgr>& target)
{
    const SmartPtr<ContentCollectionMgr> manager = target ? target : secondaryCollection();
    if (file.isEmpty() || !manager) return false;
    ImportJob job;
    job.file = file;
    job.targetManager = manager;
    job.title = formatText(u"Importing %1%...", file.fullPath());
    int32_t mode = ModeM3u;
    if (isM3u(file)) {
        // An M3U file holds paths and no stored track data to prefer, so the tag question is not
        // asked.
        job.useStoredTagData = false;
    } else {
        // An answer remembered earlier on this form skips the question; 0 means none is stored
        // yet.
        int32_t answer = m_playlistTagAnswer;
        if (answer == 0) {
            bool remember = false;
            answer = askTagSource(kPreferTagDataPlaylist, u"Playlist", true, kImportingPlaylistTitle, remember);
            // The mask 6 is binary 110: shifted by 1 or by 2 its lowest bit is 1, so those answers
            // are kept, while 0 gives 0 and is not. A ticked box together with Cancel therefore
            // does not silence the question for later files.
            if (remember && ((kPlaylistRememberMask >> answer) & 1u)) m_playlistTagAnswer = answer;
        }
        // Returns before the manager is cleared, so after a cancel or an unknown format its
        // earlier lists are still there.
        if (answer == 0 || !isCollectionFormat(file)) return false;
        job.useStoredTagData = answer == 1;
        mode = ModeCollection;
    }
    // The manager holds the one file's lists only.
    manager->clear(false);
    return runJob(mode, job, nullptr);
}

// True means the copy was run, not that it succeeded: the result of runJob is not passed on. False
// is returned just for an empty folder path.
bool BrowserFormBase::importStripes(const FileName& folder, const String& title)
{
    if (folder.isEmpty()) return false;
    ImportJob job;
    job.file = folder;
    job.title = title.empty() ? formatText(u"Importing Stripes from %1%...", folder.fullPath()) : title;
    runJob(ModeStripes, job, nullptr);
    return true;
}

bool BrowserFormBase::importFolder(const String& title, const FileName& folder, const SmartPtr<ContentList>& list,
                                   bool recursive)
{
    SmartPtr<ContentList> target = list;
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    // Without a list the files go into the collection's shared member. If there is no main
    // collection either, the target stays null and runFolderImport returns false.
    if (!target && main) target = main->getSharedMember();
    int32_t inserted = 0;
    return runFolderImport(title, folder, target, -1, recursive, true, inserted);
}

bool BrowserFormBase::importMusicFolders()
{
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    SettingsStore* settings = engineSettings(m_engine);
    if (!main || !main->getSharedMember() || !settings) return false;
    SettingValue value;
    std::vector<String> folders;
    // A setting that is absent leaves the list empty, and the function then returns true with
    // nothing imported.
    if (settings->getValue(kMusicFoldersKey, value)) value.getStringList(folders);
    bool all = true;
    for (const String& text : folders) {
        if (text.empty()) continue;
        String path = text;
        if (path.back() != u'/') path += u"/";
        const FileName folder(path);
        // The import stands left of the && so that it runs even after an earlier folder failed.
        // Results of true, false, true still import all three folders and return false.
        all = importFolder(formatText(u"Importing Music-Folder %1%", folder.fullPath()), folder,
                           main->getSharedMember()) && all;
    }
    return all;
}

bool BrowserFormBase::resetFavourites()
{
    SettingsStore* settings = engineSettings(m_engine);
    if (!settings) return false;
    // The change is made on a copy of the settings. The host gets the first chance to apply it; if
    // there is no host or it declines, the copy replaces the live settings here.
    SettingsStore copy(*settings);
    // Applied only once the copy took the value.
    if (!copy.setValue(kShortcutsKey, SettingValue(resetFavouriteList()), true)) return false;
    BrowserCommandHost* host = commandHost();
    if (host && host->applyBrowserSettings(copy)) return true;
    *settings = copy;
    return true;
}

// Imports a chosen collection file together with the stripes beside it. For
// "/Music/collection.kxl" the stripes are taken from "/Music/Stripes/".
bool BrowserFormBase::importCollectionWithStripes()
{
    FileName start;
    if (SorvanePaths* paths = SorvanePaths::instance()) {
        String root = paths->path(SorvanePaths::Root).fullPath();
        if (!root.empty() && root.back() != u'/') root += u"/";
        start = FileName(root + u"collection.kxl");
    }
    FileName chosen;
    if (!askForPath(Hcy::UIA::FileDialog::ModeOpen, kImportingCollectionTitle, start, collectionFilters(), chosen))
        return false;
    String folder;
    chosen.getFolderPath(folder, true);
    if (!folder.empty() && folder.back() != u'/') folder += u"/";
    // The stripes go first and their result does not stop the rest. They are already copied when
    // the tag question of importCollection appears, so cancelling there does not undo them. The
    // favourites are reset only after the collection was read.
    importStripes(FileName(folder + u"Stripes/"), kImportingStripesTitle);
    if (!importCollection(chosen, nullptr)) return false;
    resetFavourites();
    return true;
}

SmartPtr<ContentList> BrowserFormBase::makeUniquePlaylist(const String& parentPath, const String& name,
                                                         bool allowRename)
{
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    if (name.empty() || !main) return nullptr;
    const String prefix = parentPath.empty() ? String() : parentPath + u"\\";
    String candidate = name;
    // Tries the plain name, then numbers from 2 on. With "Set" and "Set_2" taken the result is
    // "Set_3"; each candidate is built from the original name, so suffixes do not pile up. Names
    // are compared with the parent path in front, so the same name under another parent is no
    // clash.
    for (int32_t n = 2; main->findByKey(prefix + candidate); ++n) {
        if (!allowRename) return nullptr;
        candidate = uniqueName(name, n);
    }
    return main->createList(ContentListTypePlain, prefix + candidate, true, String());
}

// Creates the empty playlist first, then fills a copy of it from the source and commits that. The
// source may belong to another manager, which is how importPlaylists moves lists out of the
// secondary one.
bool BrowserFormBase::createUniquePlaylist(const SmartPtr<ContentList>& source, const String& parentPath,
                                           const String& name, bool allowRename)
{
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    if (!source || name.empty() || !main) return false;
    SmartPtr<ContentList> made = makeUniquePlaylist(parentPath, name, allowRename);
    if (!made) return false;
    SmartPtr<ContentList> copy = main->getListByName(made->getPath());
    if (!copy) return false;
    // A track the collection holds already keeps the collection's data;
    // only tracks new to it are copied in.
    ContentCollectionMgr::CommitHandle commit;
    // One commit handle spans all inserts, so the new tracks are handed over together. It is ended
    // before the list itself is committed, because the rows refer to those tracks.
    main->beginCommit(commit);
    for (int32_t row = 0; row < source->rowCount(); ++row) {
        SmartPtr<ContentEntry> entry = source->getEntry(row);
        if (!entry) continue;
        if (SmartPtr<ContentEntry> own = main->lookupEntry(entry->getLocationId()))
            copy->insertEntry(own, -1, false, false, &commit, 0);
        else
            copy->insertEntry(entry, -1, true, false, &commit, 0);
    }
    main->endCommit(commit);
    return main->commitListChange(copy);
}

// Asks for one file or a folder, gathers the playlist files with their place in the tree, and
// imports them one by one. A file that fails is passed over and the rest go on.
bool BrowserFormBase::importPlaylists(const String& parentPath, bool folder)
{
    FileName chosen;
    if (!askForPath(folder ? Hcy::UIA::FileDialog::ModeFolder : Hcy::UIA::FileDialog::ModeOpen,
                    kImportingPlaylistTitle, FileName(), playlistFilters(), chosen))
        return false;
    std::vector<std::pair<FileName, String>> files;
    if (!folder) {
        files.emplace_back(chosen, String());
    } else {
        String root;
        chosen.getFolderPath(root, true);
        // The part of a file's folder beyond this length is its path below the chosen folder. With
        // a root of "/Lists/" (7 characters), "/Lists/House/Deep/" leaves "House/Deep/", which
        // becomes "House\Deep"; a file directly in the root gets an empty path.
        const size_t length = root.size();
        Hcy::GP::DirectoryIterator items(nullptr, chosen, Hcy::GP::DirectoryIterator::Recursive);
        FileName item;
        while (items.next(item)) {
            if (item.kind() != FileName::File || !(isM3u(item) || isCollectionFormat(item))) continue;
            String directory;
            item.getFolderPath(directory, true);
            // The folders below the chosen one, as the tree's path below the
            // parent ("\" between the levels).
            String relative = directory.size() > length ? String(directory.substr(length)) : String();
            while (!relative.empty() && relative.back() == u'/') relative.pop_back();
            for (char16_t& c : relative)
                if (c == u'/') c = u'\\';
            files.emplace_back(item, relative);
        }
        // Sorted by path so that the order of import, and with it which of two equal names gets
        // the "_2", does not depend on the order the directory was walked in.
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.first.fullPath() < b.first.fullPath(); });
    }
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    const SmartPtr<ContentCollectionMgr>& secondary = secondaryCollection();
    bool any = false;
    for (const auto& [file, relative] : files) {
        String parent = parentPath;
        if (!relative.empty()) parent = parent.empty() ? relative : String(parent + u"\\" + relative);
        // The folder is created before any list is put under it; files that share a folder find it
        // there after the first one.
        if (!parent.empty() && main && !main->findByKey(parent)) main->createFolder(parent);
        String name;
        file.getFileName(name, false);
        if (isM3u(file) && main) {
            // An M3U file names files only: its rows go straight into the
            // new playlist, matched against the collection's tracks.
            SmartPtr<ContentList> made = makeUniquePlaylist(parent, name, true);
            if (!made) continue;
            ImportJob job;
            job.file = file;
            job.target = made;
            job.title = formatText(u"Importing %1%...", file.fullPath());
            // The worker only reads; the commit happens here on the GUI thread. If either step
            // fails, the playlist made a moment ago is removed again, so no empty list stays in
            // the tree.
            if (runJob(ModeM3u, job, main) && job.readList && main->commitListChange(job.readList)) any = true;
            else main->removeNode(made->getPath(), PlaylistTreeNode::List);
            continue;
        }
        // Cancelling the tag question skips this file alone. No answer was stored, so the next
        // collection-format file asks again.
        if (!importPlaylist(file, secondary)) continue;
        // importPlaylist runs its job without a manager to apply, so the commits still waiting are
        // processed here before the list is looked up. Only the first list of the file is taken
        // over.
        secondary->processCommits();
        const String path = secondary->firstListPath();
        SmartPtr<ContentList> list = path.empty() ? nullptr : secondary->getListByName(path);
        // The call stands left of the || so that it runs even when an earlier file already
        // succeeded.
        if (list) any = createUniquePlaylist(list, parent, name, true) || any;
        // Jobs the import queued for the imported tracks go on in the
        // collection.
        if (Scheduler* scheduler = engineScheduler(m_engine)) scheduler->replaceManager(secondary, main);
        secondary->processCommits();
    }
    // A folder import reports true once it has run, even if no playlist was found or read; a
    // single file reports whether it was imported.
    return folder ? true : any;
}

// Finds the list's missing tracks, optionally asks what to do, and then relocates them: a single
// track by a file the user picks, several by searching a folder for their file names.
int32_t BrowserFormBase::relocateTracks(const SmartPtr<ContentList>& list, bool ask)
{
    if (!list) return RelocateNoList;
    const SmartPtr<ContentCollectionMgr> manager = list->getManager();
    std::vector<int32_t> missingRows;
    SmartPtr<ContentEntry> firstMissing;
    String message = kMissingTracksText;
    for (int32_t row = 0; row < list->rowCount(); ++row) {
        SmartPtr<ContentEntry> entry = list->getEntry(row);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) continue;
        // Tracks not yet verified are checked now, and the row is read again so that isMissing
        // judges the state after the check. If the row no longer gives an entry, it is looked up
        // by its id. Without a manager no check is possible and such tracks are not counted as
        // missing.
        if (!track->isVerified() && manager) {
            const uint32_t id = track->getLocationId();
            manager->checkTrackFile(id);
            entry = list->getEntry(row);
            if (!entry) entry = manager->lookupEntry(id);
            if (!entry) {
                writeLog(4, formatText(u"RTCheck failed: %1% (%2%) !", u"..\\Base\\GUI\\Browser\\BrowserFormBase.cpp",
                                       int32_t(__LINE__)));
                continue;
            }
        }
        if (!isMissing(entry)) continue;
        missingRows.push_back(row);
        if (!firstMissing) firstMissing = entry;
        if (ask) message += listTitle(entry) + u"\n";
    }
    if (missingRows.empty()) return RelocateNothingMissing;
    if (ask) {
        // Left to right "Skip", "Relocate", "Cancel"; closing is Cancel.
        const int32_t answer = showMessageDialogText(message, u"Cancel", u"Relocate", u"Skip");
        // Answer 2 is "Skip": no file is moved, but the missing rows are left selected for the
        // user, and the result is RelocateDone all the same.
        if (answer == 2) {
            // The manager's live list through the manager (its listeners
            // hear of it); a copy, such as a fresh list of the browser's
            // selection, by itself, which leaves the live list alone.
            if (manager && manager->getListByPath(list->getPath()).get() == list.get()) {
                manager->selectListItems(list->getPath(), missingRows);
            } else {
                for (int32_t row = 0; row < list->rowCount(); ++row) list->setSelected(row, false);
                for (int32_t row : missingRows) list->setSelected(row, true);
            }
            return RelocateDone;
        }
        if (answer != 1) return RelocateNothingDone;
    }
    // Not null here, because the first row put into missingRows also set it.
    const FileName start = firstMissing->getLocation();
    bool relocated = false;
    // With one track the user points at the file itself, so its name may differ from the old one.
    // With several, only files of the same name can be matched.
    if (missingRows.size() == 1) {
        FileName chosen;
        static const std::vector<Hcy::UIA::FileDialogRequest::Filter> audio = {{u"Audio Files", u"*.*"}};
        if (!askForPath(Hcy::UIA::FileDialog::ModeOpen, kRelocateTitle, start, audio, chosen))
            return RelocateNothingDone;
        relocated = relocateEntry(firstMissing, chosen);
    } else {
        String startFolder;
        start.getFolderPath(startFolder, true);
        SelectDirectoryDlg prompt(kRelocateTitle, FileName(startFolder));
        if (!prompt.run(kRelocateTitle)) return RelocateFolderCancelled;
        ImportJob job;
        job.file = prompt.folder();
        job.title = kRelocateTitle;
        std::map<String, SmartPtr<ContentEntry>> byName;
        for (int32_t row : missingRows) {
            SmartPtr<ContentEntry> entry = list->getEntry(row);
            if (!entry) continue;
            String name;
            entry->getLocation().getFileName(name, true);
            // One entry per file name: if two missing tracks are both called "Intro.mp3", the
            // first row is the one relocated and the second keeps its old location.
            if (byName.emplace(name, entry).second) job.wantedNames.push_back(name);
        }
        runJob(ModeRelocateSearch, job, nullptr);
        // The result of runJob is not needed, as an empty map simply relocates nothing. The names
        // found are a subset of those collected above, so byName holds an entry for each; the call
        // stands left of the || so that it runs for all of them.
        for (const auto& [name, path] : job.found) relocated = relocateEntry(byName[name], FileName(path)) || relocated;
    }
    return relocated ? RelocateDone : RelocateNothingDone;
}

bool BrowserFormBase::relocateEntry(const SmartPtr<ContentEntry>& entry, const FileName& file)
{
    SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    if (!track || !main || file.isEmpty()) return false;
    // The new location is set on a clone, so the live track is unchanged until the commit and a
    // "No" below leaves it as it was.
    SmartPtr<ContentEntry> copy = track->clone();
    SmartPtr<ContentEntryTrack> moved = copy ? copy->asTrack() : nullptr;
    if (!moved) return false;
    moved->setLocation(file, String());
    // The question comes up only when a different track already has the new location. Choosing the
    // file the track already points to gives the same id and passes without asking.
    if (main->containsEntry(moved->getLocationId()) && moved->getLocationId() != track->getLocationId()) {
        const String text = StringTable::lookup(kRelocatedTrackExists);
        if (showMessageDialogDefault(text, MessageDialog::TypeYesNo) != MessageDialog::ResultYes) return false;
    }
    // Checked before the commit, so the entry handed over has had its new file looked at.
    moved->checkFile(false);
    return main->commitChange(copy, 0);
}

bool BrowserFormBase::relocate(const SmartPtr<ContentList>& list)
{
    const int32_t result = relocateTracks(list, true);
    if (result == RelocateNothingMissing) showMessageDialogDefault(StringTable::lookup(kNothingToRelocate));
    // Also true after "Skip", where the missing rows were just selected, so true does not prove
    // that a track was moved.
    return result == RelocateDone;
}

bool BrowserFormBase::relocateSelection(bool selectedOnly)
{
    // The current list comes first, then the one the page shows. With neither, relocate gets null
    // and returns false without a message.
    const SmartPtr<ContentList> current = m_currentList ? m_currentList : (m_listPage ? m_listPage->list() : nullptr);
    if (!current) return relocate(nullptr);
    // A fresh list: the browser's own selection stays as it was.
    return relocate(current->clone(selectedOnly));
}
