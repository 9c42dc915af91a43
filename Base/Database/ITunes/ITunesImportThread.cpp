#include "Base/Database/ITunes/ITunesImportThread.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "libs/uia/AsyncEvent.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::ThreadId;

namespace {

// The name and lines the run-time checks of the import report under.
constexpr const char* kCheckSource = "..\\Base\\Database\\ITunes\\ITunesImportThread";
constexpr int32_t kListNotCreatedLine = 108;
constexpr int32_t kFolderBeforeParentLine = 141;

// The completion commands the browser's tree answers: rebuild the player
// nodes, or refresh the iTunes node.
constexpr int32_t kIPodImportFinished = 1000001;
constexpr int32_t kITunesImportFinished = 1000002;

// New tracks of an import source queue their jobs below the user's own.
constexpr int32_t kImportTrackJobPriority = 51;

// Whether linking `child` under `parent` would make `child` its own
// ancestor. The links made so far form no cycle, so the walk up from the
// parent ends at the top within as many steps as there are entries.
bool closesCycle(const std::vector<ITunesImportListEntry>& entries, int32_t child, int32_t parent)
{
    for (int32_t at = parent, steps = 0; at >= 0 && size_t(steps) <= entries.size(); at = entries[size_t(at)].parent) {
        if (at == child) return true;
        ++steps;
    }
    return false;
}

} // namespace

// ---- the source ---------------------------------------------------------------------

ITunesImportSource::ITunesImportSource(IAppBase* app)
{
    createCollection(app, false);
}

ITunesImportSource::ITunesImportSource(IAppBase* app, bool isIPodSource, const FileName& database,
                                       const FileName& folder)
    : isIPod(isIPodSource), databaseFile(database), musicFolder(folder)
{
    createCollection(app, true);
}

void ITunesImportSource::createCollection(IAppBase* app, bool trackUpkeep)
{
    collection = ContentCollectionMgr::create(app, true);
    collection->setOptionC(trackUpkeep);
    collection->setOptionA(trackUpkeep);
    collection->setNewTrackJobPriority(kImportTrackJobPriority);
}

ITunesImportSource::~ITunesImportSource()
{
    {
        CriticalSectionGuard holdThread(threadLock);
        // A fill in progress stops after its current item.
        if (thread) priorityRequest.store(1, std::memory_order_release);
        stopAndDeleteThread(thread);
    }
    releaseLists();
}

void ITunesImportSource::releaseLists()
{
    SmartPtr<ContentCollectionMgr> manager;
    {
        CriticalSectionGuard hold(lock);
        allTracksList.reset();
        entries.clear();
        manager = std::move(collection);
    }
    if (manager) manager->clear(true);
}

void ITunesImportSource::processCommitsIfFinished()
{
    if (!finished.load(std::memory_order_acquire)) return;
    if (collection) collection->processCommits();
}

bool ITunesImportSource::startImport(IAppBase* app)
{
    {
        CriticalSectionGuard holdThread(threadLock);
        if (thread || aborted.load(std::memory_order_acquire)) return false;
    }
    if (!isIPod && (databaseFile.kind() == FileName::Empty || !Hcy::GP::fileExists(databaseFile))) {
        writeLog(kLogError, StringTable::lookup("IDS_COULD_NOT_FIND_ITUNES_LIB"));
        return false;
    }
    return startImport(std::make_unique<ITunesImportThread>(app, *this));
}

bool ITunesImportSource::startImport(std::unique_ptr<ITunesImportThread> newThread)
{
    CriticalSectionGuard holdThread(threadLock);
    CriticalSectionGuard hold(lock);
    if (!newThread || thread || aborted.load(std::memory_order_acquire)) return false;
    entries.clear();
    if (!newThread->startThread(threadPriorityClass)) return false;
    thread = std::move(newThread);
    return true;
}

void ITunesImportSource::selectList(int32_t index)
{
    CriticalSectionGuard hold(lock);
    selectedIndex.store(index, std::memory_order_relaxed);
    priorityRequest.store(1, std::memory_order_release);
}

void ITunesImportSource::stopImport()
{
    CriticalSectionGuard holdThread(threadLock);
    const auto release = [this] {
        CriticalSectionGuard hold(lock);
        allTracksList.reset();
        entries.clear();
        finished.store(false, std::memory_order_release);
    };
    release();
    if (thread) {
        priorityRequest.store(1, std::memory_order_release);
        stopAndDeleteThread(thread);
        // A thread stopped before its fills may have made "$ALL" or entries
        // after the release above, and it marks itself finished on its way
        // out: a stopped source holds no lists and is not finished.
        release();
    }
    aborted.store(false, std::memory_order_release);
}

// ---- the thread ---------------------------------------------------------------------

ITunesImportThread::ITunesImportThread(IAppBase* app, ITunesImportSource& source) : m_app(app), m_source(source) {}

ITunesImportThread::~ITunesImportThread() = default;

SmartPtr<ContentList> ITunesImportThread::createImportList(const String& path)
{
    return m_source.collection->createList(0, path, false, String());
}

void ITunesImportThread::run()
{
    CriticalSectionGuard running(m_runLock);
    ContentCollectionMgr& manager = *m_source.collection;
    // The lists are built on this thread directly, as their manager's owner.
    const ThreadId previousOwner = manager.borrowOwnership();
    manager.clear(true);
    // No import date is stamped on the new entries, and a commit of an entry
    // that exists already brings only its cover art.
    manager.setOptionB(false);
    manager.setCoverArtOnlyUpdates(true);
    manager.setOptionA(false);
    SmartPtr<ContentList> allTracks = createImportList(u"$ALL");
    {
        CriticalSectionGuard hold(m_source.lock);
        m_source.allTracksList = allTracks;
    }

    m_importSucceeded = false;
    bool noPlaylists = true;
    std::vector<size_t> entryPlaylists;
    if (!isAbortRequested()) {
        m_importSucceeded = m_source.isIPod ? m_data.importIPod(m_app, m_source.databaseFile, m_source.musicFolder,
                                                                abortFlag())
                                            : m_data.importITunesXml(m_source.databaseFile, m_app, abortFlag());
        if (!isAbortRequested() && m_importSucceeded) {
            if (allTracks) m_data.addAllTracksToList(allTracks, false, true, abortFlag(), 0);
            m_playlistsCopy = m_data.playlists;
            size_t lists = m_playlistsCopy.size();
            noPlaylists = lists == 0;
            // A library without playlists is shown as one list of every track.
            if (noPlaylists) lists = 1;
            createPlaylistLists(noPlaylists, lists, entryPlaylists);
        }
    }
    allTracks.reset();
    fillLists(noPlaylists, entryPlaylists);

    manager.handBackOwnership(previousOwner);
    m_source.aborted.store(isAbortRequested(), std::memory_order_release);
    m_source.finished.store(true, std::memory_order_release);
    Hcy::UIA::postAsyncCommand(engineBrowserTreeAsyncId(m_app),
                               m_source.isIPod ? kIPodImportFinished : kITunesImportFinished);
    IAppBase* app = m_app;
    invokeInGuiThread([app] { engineRefreshBrowserFavourites(app); });
    setFinished();
}

void ITunesImportThread::createPlaylistLists(bool noPlaylists, size_t lists, std::vector<size_t>& entryPlaylists)
{
    for (size_t i = 0; i < lists; ++i) {
        ITunesImportListEntry entry;
        entry.name = noPlaylists ? String(u"Library") : m_playlistsCopy[i].name;
        entry.list = createImportList(formatText(u"$ITUNESIMPORT%1%", int64_t(i)));
        if (!entry.list) {
            RTCheck("list created", kCheckSource, kListNotCreatedLine);
            continue;
        }
        CriticalSectionGuard hold(m_source.lock);
        m_source.entries.push_back(entry);
        entryPlaylists.push_back(i);
        m_source.changed.store(true, std::memory_order_release);
    }
    if (noPlaylists) return;

    // Folders: each playlist's entry points at the entry of the first
    // playlist whose persistent id is its parent id. A parent listed after
    // its child (the one reordering pass of the import leaves a folder
    // nested two deep before its grandparent) is reported and linked all the
    // same. A link that would make a playlist its own ancestor (itself, or a
    // cycle of two or more folders in a damaged library) is dropped and
    // counted: the tree built from the entries must end at the top.
    std::vector<int32_t> entryOfPlaylist(lists, -1);
    for (size_t e = 0; e < entryPlaylists.size(); ++e) entryOfPlaylist[entryPlaylists[e]] = int32_t(e);
    CriticalSectionGuard hold(m_source.lock);
    if (m_source.entries.size() != entryPlaylists.size()) return;
    for (size_t e = 0; e < entryPlaylists.size(); ++e) {
        const size_t i = entryPlaylists[e];
        const String& parentId = m_playlistsCopy[i].parentPersistentId;
        if (parentId.empty()) continue;
        size_t j = 0;
        while (j < lists && m_playlistsCopy[j].persistentId != parentId) ++j;
        if (j == lists) continue;
        if (j >= i) RTCheck("parent before child", kCheckSource, kFolderBeforeParentLine);
        const int32_t parentEntry = entryOfPlaylist[j];
        if (parentEntry < 0) continue;
        if (closesCycle(m_source.entries, int32_t(e), parentEntry)) {
            ++m_data.report.folderLinksDropped;
            continue;
        }
        m_source.entries[e].parent = parentEntry;
        m_source.entries[size_t(parentEntry)].hasChildren = true;
    }
    m_source.changed.store(true, std::memory_order_release);
    if (m_data.report.folderLinksDropped != 0) {
        ITunesImportReport links;
        links.folderLinksDropped = m_data.report.folderLinksDropped;
        links.log();
    }
}

void ITunesImportThread::fillLists(bool noPlaylists, const std::vector<size_t>& entryPlaylists)
{
    // Only the entries made are filled: a list that could not be created has
    // none, so the loop runs over the entries, each knowing its playlist.
    const size_t total = entryPlaylists.size();
    size_t done = 0;
    size_t next = 0;
    while (!isAbortRequested() && done < total) {
        SmartPtr<ContentList> list;
        int32_t resume = 0;
        const size_t filling = [&] {
            CriticalSectionGuard hold(m_source.lock);
            // The browser took the entries away to stop the import.
            if (m_source.entries.size() != total) return total;
            while (m_source.entries[next].state == ITunesImportListEntry::Complete) next = (next + 1) % total;
            ITunesImportListEntry& entry = m_source.entries[next];
            entry.state = ITunesImportListEntry::Filling;
            list = entry.list;
            resume = entry.count;
            m_source.changed.store(true, std::memory_order_release);
            return next;
        }();
        if (filling == total) break;

        const size_t playlist = entryPlaylists[filling];
        int32_t added = 0;
        int32_t wanted = 0;
        if (noPlaylists) {
            added = m_data.addAllTracksToList(list, false, true, &m_source.priorityRequest, resume);
            wanted = int32_t(m_data.tracks.size());
        } else {
            added = m_data.addPlaylistToList(list, playlist, false, true, &m_source.priorityRequest, resume);
            wanted = int32_t(m_playlistsCopy[playlist].trackIds.size());
        }

        CriticalSectionGuard hold(m_source.lock);
        if (m_source.entries.size() != total) break;
        ITunesImportListEntry& entry = m_source.entries[filling];
        entry.count += added;
        // The selection is read with its request: the pair is set together.
        bool selected = false;
        if (m_source.priorityRequest.load(std::memory_order_acquire)) {
            const int32_t index = m_source.selectedIndex.load(std::memory_order_relaxed);
            m_source.priorityRequest.store(0, std::memory_order_release);
            // An index that names no entry (the browser's view may be stale)
            // is no selection.
            if (index >= 0 && size_t(index) < total) {
                next = size_t(index);
                selected = true;
            }
        }
        const bool complete = entry.count >= wanted;
        entry.state = complete ? ITunesImportListEntry::Complete : ITunesImportListEntry::Waiting;
        m_source.changed.store(true, std::memory_order_release);
        if (isAbortRequested()) break;
        if (!complete) continue;
        if (m_source.listCompleted) m_source.listCompleted(filling);
        ++done;
        // The selected list comes next even when the interrupted one
        // happened to be complete.
        if (!selected) next = (filling + 1) % total;
    }
}
