#include "Base/GUI/Browser/ListLoaderThread.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/Scheduler.h"
#include "libs/gp/String.h"

namespace {

bool isM3uFile(const Hcy::GP::FileName& file)
{
    Hcy::GP::String extension = file.extensionWithDot(false);
    return ContentCollectionMgr::fileKindOfName(extension.toUpper()) == 1;
}

} // namespace

ListLoaderThread::ListLoaderThread(Scheduler* scheduler, const Hcy::GP::FileTypeGroup* audioTypes)
    : m_scheduler(scheduler), m_audioTypes(audioTypes)
{
    start(kThreadName, toOsPriority(ClassIdle));
}

ListLoaderThread::~ListLoaderThread()
{
    // Whatever runs is told to end before the thread is; nothing it uses
    // goes before it has ended.
    m_abort.store(1, std::memory_order_release);
    m_stop.store(true, std::memory_order_release);
    join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_location.clear();
    m_loadedList.reset();
    m_manager.reset();
    m_collection.reset();
}

void ListLoaderThread::setManager(const SmartPtr<ContentCollectionMgr>& manager)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_manager = manager;
}

void ListLoaderThread::setCollection(const SmartPtr<ContentCollectionMgr>& collection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_collection = collection;
}

void ListLoaderThread::takeKnownFacts(ContentCollectionMgr& manager, ContentList& list)
{
    SmartPtr<ContentCollectionMgr> collection;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        collection = m_collection;
    }
    // A fresh entry of a folder's file knows only its location: the list
    // showed "---" for the length and a BPM of 0 of tracks the collection
    // has analysed, and a size of 0 kB for all of them.
    ContentCollectionMgr::CommitHandle commit;
    manager.beginCommit(commit);
    for (int32_t row = 0; row < list.rowCount(); ++row) {
        if (m_abort.load(std::memory_order_acquire) != 0) break;
        SmartPtr<ContentEntry> entry = list.getEntry(row);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track) continue;
        SmartPtr<ContentEntry> known = collection ? collection->lookupEntryCopy(track->getLocationId()) : nullptr;
        if (known && known->asTrack()) {
            // Into the row's entry, as a commit: the private manager keeps
            // its own entry and takes the values.
            manager.applyChange(commit, known, ContentCollectionMgr::CommitNoUpkeep);
            continue;
        }
        track->refreshFileSize();
        track->readTags(false);
    }
    manager.endCommit(commit);
}

void ListLoaderThread::releasePrevious()
{
    if (m_loadedList && m_manager) m_manager->removeNode(m_loadedList->getPath(), PlaylistTreeNode::List);
    m_loadedList.reset();
    // A file's lists go as well: getLoadedList hands out the manager's first
    // list, which would otherwise stay an earlier file's.
    if (m_manager)
        for (Hcy::GP::String path = m_manager->firstListPath();
             !path.empty() && m_manager->removeNode(path, PlaylistTreeNode::List); path = m_manager->firstListPath()) {
        }
    if (m_manager) m_manager->processCommits();
}

bool ListLoaderThread::loadFolder(const Hcy::GP::FileName& folder)
{
    abortAndWait();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_manager) return false;
    releasePrevious();
    m_loadedList = m_manager->createList(ContentListTypePlain, kFolderList, false, Hcy::GP::String());
    if (!m_loadedList) return false;
    m_abort.store(0, std::memory_order_release);
    m_busy.store(true, std::memory_order_release);
    m_location = folder;
    return true;
}

bool ListLoaderThread::loadFile(const Hcy::GP::FileName& file)
{
    abortAndWait();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_manager) return false;
    releasePrevious();
    m_abort.store(0, std::memory_order_release);
    m_busy.store(true, std::memory_order_release);
    m_location = file;
    return true;
}

bool ListLoaderThread::abortAndWait()
{
    if (!isBusy()) return false;
    m_abort.store(1, std::memory_order_release);
    while (isBusy()) Hcy::GP::sleepMs(kPollMs);
    return true;
}

SmartPtr<ContentList> ListLoaderThread::getLoadedList()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_manager) return SmartPtr<ContentList>();
    const Hcy::GP::String path = m_manager->firstListPath();
    if (path.empty()) return SmartPtr<ContentList>();
    return m_manager->getListByName(path);
}

SmartPtr<ContentList> ListLoaderThread::folderList()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loadedList;
}

void ListLoaderThread::loadNow(const Hcy::GP::FileName& location)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> list;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        manager = m_manager;
        list = m_loadedList;
    }
    if (!manager) return;
    // The scheduler's jobs would compete with the load for the disk; a
    // scheduler that was stopped before stays stopped.
    const bool schedulerRan = m_scheduler && m_scheduler->isRunning();
    if (schedulerRan) m_scheduler->setRunning(false);
    const Hcy::GP::ThreadId previousOwner = manager->borrowOwnership();
    if (location.kind() == Hcy::GP::FileName::Folder) {
        // In name order, as the folder is shown in the tree: the list's own
        // order until the user sorts it by a column.
        if (list) {
            list->importFolder(location, -1, false, m_audioTypes, false, &m_abort, nullptr, true);
            takeKnownFacts(*manager, *list);
        }
    } else if (location.kind() == Hcy::GP::FileName::File) {
        if (isM3uFile(location)) {
            Hcy::GP::String name;
            location.getFileName(name, false);
            if (SmartPtr<ContentList> playlist =
                    manager->createList(ContentListTypePlain, name.empty() ? Hcy::GP::String(u"M3U") : name, false,
                                        Hcy::GP::String()))
                playlist->importM3u(location, nullptr);
        } else {
            manager->loadOrStoreFileLocked(location, false, false, false,
                                           reinterpret_cast<const volatile uint8_t*>(&m_abort));
        }
        if (m_abort.load(std::memory_order_acquire) == 0) manager->recheckAllTracks();
    }
    manager->processCommits();
    manager->handBackOwnership(previousOwner);
    if (schedulerRan) m_scheduler->setRunning(true);
}

void ListLoaderThread::run()
{
    while (!m_stop.load(std::memory_order_acquire)) {
        Hcy::GP::FileName location;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            location = m_location;
        }
        if (location.isEmpty()) {
            Hcy::GP::sleepMs(kPollMs);
            continue;
        }
        loadNow(location);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_location.clear();
            m_loadsEnded.fetch_add(1, std::memory_order_acq_rel);
            m_busy.store(false, std::memory_order_release);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_loadedList.reset();
    if (m_manager) m_manager->processCommits();
    m_manager.reset();
}
