#pragma once
// The browser's background loader of the file-system branch: a folder's
// audio files (in name order, as the tree shows names), or a collection or M3U playlist file, are read into the
// browser's private collection manager on a thread of idle priority, so
// that opening a large folder never blocks the GUI. The browser form owns
// one loader for its whole life, hands it a location (loadFolder,
// loadFile), watches isBusy on its tick and takes the result with
// getLoadedList once the loader is idle again.
//
// The loader polls for a request every 50 ms. While it loads, the
// background job scheduler is paused and the loader thread is the
// manager's owner thread, so the manager's owner-only operations (the
// list's fill, the import's commits) run on it; the previous owner (the
// GUI thread) gets the manager back when the load has ended.
//
// The stop, abort and busy flags are atomics: each is written by one side
// and polled by the other without the lock. The lock guards the requested
// location, the loaded list and its hand-over.
//
// GUI thread, except the thread's body.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class Scheduler;
namespace Hcy::GP {
class FileTypeGroup;
}

class ListLoaderThread : public Hcy::GP::Thread {
public:
    static constexpr const char* kThreadName = "ListLoaderThread";
    static constexpr const char16_t* kFolderList = u"$DIR";
    static constexpr uint32_t kPollMs = 50;

    // The scheduler paused during a load (null: none) and the audio file
    // types a folder load takes (null: the engine's importable types).
    // Starts the thread at once, at idle priority.
    explicit ListLoaderThread(Scheduler* scheduler = nullptr, const Hcy::GP::FileTypeGroup* audioTypes = nullptr);
    // Ends a running load (abort), stops the thread and waits for it before
    // anything is released.
    ~ListLoaderThread() override;
    ListLoaderThread(const ListLoaderThread&) = delete;
    ListLoaderThread& operator=(const ListLoaderThread&) = delete;

    // The private manager the loader reads into (set once, before the
    // first request; the caller's thread stays its owner between loads).
    void setManager(const SmartPtr<ContentCollectionMgr>& manager);
    const SmartPtr<ContentCollectionMgr>& manager() const { return m_manager; }
    // The collection whose entries a folder's rows take (set once, before
    // the first request; null: none). A folder's file the collection knows
    // shows the collection's values (length, BPM, size, analysis, texts),
    // taken as a copy under the collection's lock; any other file shows
    // what the file itself says: its size and its tags (the length among
    // them, as every tag reader takes it from the audio's properties).
    void setCollection(const SmartPtr<ContentCollectionMgr>& collection);

    // A folder: ends a running load, then empties the manager's previous
    // "$DIR" and makes a fresh one the folder's files go into. False when
    // no list could be made (no manager); nothing is requested then.
    bool loadFolder(const Hcy::GP::FileName& folder);
    // A collection or playlist file, imported by the manager. False without
    // a manager.
    bool loadFile(const Hcy::GP::FileName& file);
    // The form's choice between the two by the location's kind.
    bool load(const Hcy::GP::FileName& location)
    {
        return location.kind() == Hcy::GP::FileName::Folder ? loadFolder(location) : loadFile(location);
    }
    // When a load is requested or running: asks it to end, waits (50 ms
    // steps) until the loader is idle and answers true; false at once when
    // idle.
    bool abortAndWait();
    // The first list the manager holds (the folder's "$DIR", or the list of
    // the imported file); null when none.
    SmartPtr<ContentList> getLoadedList();

    bool isBusy() const { return m_busy.load(std::memory_order_acquire); }
    // The list a folder load fills (null before any folder request).
    SmartPtr<ContentList> folderList();
    // The number of loads that ran to their end or were aborted.
    uint32_t loadsEnded() const { return m_loadsEnded.load(std::memory_order_acquire); }

    void run() override;

private:
    // Under the lock: the previous list goes and the manager's pending
    // commits are applied.
    void releasePrevious();
    void loadNow(const Hcy::GP::FileName& location);
    // Loader thread, the private manager's owner: each row of the folder's
    // list takes the collection's entry or its file's facts (see
    // setCollection); stops when the load is aborted.
    void takeKnownFacts(ContentCollectionMgr& manager, ContentList& list);

    std::atomic<bool> m_stop{false};
    QueryFlag m_abort{0};
    std::atomic<bool> m_busy{false};
    std::atomic<uint32_t> m_loadsEnded{0};
    Scheduler* m_scheduler;
    const Hcy::GP::FileTypeGroup* m_audioTypes;
    SmartPtr<ContentCollectionMgr> m_manager;
    SmartPtr<ContentCollectionMgr> m_collection;
    SmartPtr<ContentList> m_loadedList;
    std::mutex m_lock;
    Hcy::GP::FileName m_location;
};
