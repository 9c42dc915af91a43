#pragma once
// The browser's view of music outside the collection: the user's iTunes
// library and each connected iPod. Each is an ITunesImportSource with a
// collection manager of its own, holding one list of every imported track
// ("$ALL") and one list per imported playlist ("$ITUNESIMPORT0",
// "$ITUNESIMPORT1", ...). An ITunesImportThread reads the library file or the
// iPod database into them in the background and fills the playlist lists a
// slice at a time, the list the user is looking at first.
//
// Threads. The browser (GUI thread) creates, starts, stops and deletes; it
// reads entries, states and counts under `lock`, and sets the selection
// under it. The import thread borrows the source's manager as its owner for
// its whole run and hands it back before it says it has finished; it changes
// entries, states and counts under `lock` and fills the lists outside it.
// The flags read across threads are atomic; selectedIndex is read together
// with priorityRequest under `lock`. When the thread has finished it posts
// its completion to the browser's tree and queues the favourites refresh on
// the GUI thread: it never calls into the browser directly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/gp/Thread.h"

class ContentCollectionMgr;
class ContentList;
class IAppBase;
class ITunesImportThread;

// One imported playlist's list as the browser shows it. Copying takes a
// further reference to the list.
struct ITunesImportListEntry {
    enum State : int32_t { Waiting = 0, Filling = 1, Complete = 2 };

    // The entry of the enclosing folder playlist, as an index into the same
    // sequence; -1 at the top. An index stays right when the sequence grows
    // or the entry is copied, where an address would not.
    int32_t parent = -1;
    bool hasChildren = false;
    // The playlist's name, or "Library" for the one list of a library
    // without playlists.
    Hcy::GP::String name;
    SmartPtr<ContentList> list;
    // The browser's tree node showing the list: an opaque handle that only
    // the browser sets and reads; none when the thread makes the entry.
    void* treeNode = nullptr;
    int32_t state = Waiting;
    // Playlist items (or tracks) handled so far: where the next fill resumes.
    int32_t count = 0;
};

class ITunesImportSource {
public:
    // The iTunes library source. Its manager belongs to the calling (GUI)
    // thread, takes commits from other threads, runs no track upkeep (no
    // update, tag or file check jobs) and queues new tracks' jobs at
    // priority 51. The library file is set by the browser before each start.
    explicit ITunesImportSource(IAppBase* app);
    // A portable player's source: as above, but with track upkeep and file
    // checks, reading the player's database and, failing that, its music
    // folder.
    ITunesImportSource(IAppBase* app, bool isIPod, const Hcy::GP::FileName& databaseFile,
                       const Hcy::GP::FileName& musicFolder);
    // Stops the thread (as stopAndDeleteThread), then releaseLists.
    ~ITunesImportSource();
    ITunesImportSource(const ITunesImportSource&) = delete;
    ITunesImportSource& operator=(const ITunesImportSource&) = delete;

    // Releases "$ALL" and the entries with their lists, then empties the
    // manager (rebuilding its collection list) and releases it. Only once
    // no thread runs.
    void releaseLists();
    // The browser's periodic tick: once finished, the manager's commit pump
    // (on its owner, the GUI thread, again by then).
    void processCommitsIfFinished();

    // The browser's start, with both locks held: nothing while a thread is
    // held (a finished import is not run again) or after an aborted import.
    // The iTunes source needs its library file: without one (unset, or no
    // such file) "IDS_COULD_NOT_FIND_ITUNES_LIB" is logged as an error and
    // nothing starts. Otherwise the entries are cleared and a new thread for
    // (app, this) is started at threadPriorityClass (idle) and held. True when it
    // started.
    bool startImport(IAppBase* app);
    // The same with a thread already made for this source.
    bool startImport(std::unique_ptr<ITunesImportThread> newThread);
    // The user selected the entry at the index: under `lock` it becomes the
    // selected index and the priority request is set, so that a fill in
    // progress stops after its current item and that entry is filled next.
    // An index that names no entry is ignored by the thread.
    void selectList(int32_t index);
    // The browser's stop before it deletes the source: releases "$ALL",
    // removes the entries, clears finished; with a thread, sets the priority
    // request (a fill in progress stops at once), stops the thread with
    // stopAndDeleteThread and releases what it made meanwhile. It clears
    // aborted as well: the abort was the owner's own, and a source that kept
    // it would refuse every later start (a refresh during a load would leave
    // the library empty until the program ends).
    void stopImport();

    // Guards entries, their states and counts, allTracksList and the pair
    // selectedIndex / priorityRequest.
    Hcy::GP::CriticalSection lock;
    // Held by the browser while it starts or stops the thread.
    Hcy::GP::CriticalSection threadLock;
    SmartPtr<ContentCollectionMgr> collection;
    // Set by the thread whenever entries or their states change; the browser
    // clears it after it refreshed its view. True after construction.
    std::atomic<bool> changed{true};
    // Set (under `lock`, with selectedIndex) when the user selects a list;
    // cleared by the thread. Also the interrupt flag of the list fills.
    QueryFlag priorityRequest{0};
    std::atomic<int32_t> selectedIndex{0};
    // The browser's tree node of this source: an opaque handle for the
    // browser.
    void* treeNode = nullptr;
    // The running or finished thread; held until stopAndDeleteThread.
    std::unique_ptr<ITunesImportThread> thread;
    bool isIPod = false;
    // The player's database, or the iTunes library file (set by the browser
    // before each start).
    Hcy::GP::FileName databaseFile;
    // The player's music folder; empty for the iTunes source.
    Hcy::GP::FileName musicFolder;
    SmartPtr<ContentList> allTracksList;
    std::vector<ITunesImportListEntry> entries;
    // Called on the thread, under `lock`, as each entry's list becomes
    // complete, with the entry's index: the order the lists were filled in,
    // seen where it happens rather than guessed from a poll of `entries`.
    // Set before the start; none by default.
    std::function<void(size_t entry)> listCompleted;
    // The priority class the thread starts at: idle, so that an import never
    // takes time from playing decks or the window. A test that checks the
    // order of the fills beside busy cores sets normal, as a thread of the
    // idle class gets no time at all while every core is busy.
    int32_t threadPriorityClass = Hcy::GP::ThreadDefinitions::ClassIdle;
    // Set, with aborted, when the thread has ended its work.
    std::atomic<bool> finished{false};
    std::atomic<bool> aborted{false};

private:
    void createCollection(IAppBase* app, bool trackUpkeep);
};

class ITunesImportThread : public Hcy::GP::AbortReadyThread {
public:
    // Not started: normal priority class, no name. The browser starts it.
    ITunesImportThread(IAppBase* app, ITunesImportSource& source);
    ~ITunesImportThread() override;

    // The import and the fills, then the completion (see the top).
    void run() override;

    // Whether the library or database was read; valid once joined.
    bool importSucceeded() const { return m_importSucceeded; }

protected:
    // A new plain list at the path in the source's manager; null when it
    // cannot be made or is being destroyed.
    virtual SmartPtr<ContentList> createImportList(const Hcy::GP::String& path);

private:
    // Makes one list per playlist (or one for the library) and links the
    // folders; fills entryPlaylists with each entry's playlist index.
    void createPlaylistLists(bool noPlaylists, size_t lists, std::vector<size_t>& entryPlaylists);
    // The round-robin fill of the entries made (the selected one first).
    void fillLists(bool noPlaylists, const std::vector<size_t>& entryPlaylists);

    IAppBase* m_app;
    ITunesImportSource& m_source;
    ITunesImportData m_data;
    std::vector<ITunesPlaylistRecord> m_playlistsCopy;
    bool m_importSucceeded = false;
    // Held for the whole of run.
    Hcy::GP::CriticalSection m_runLock;
};
