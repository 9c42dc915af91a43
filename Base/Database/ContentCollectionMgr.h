#pragma once
// The owner of one collection: its entries and attribute tables
// (ContentCollection), the tree of playlist folders and lists with the
// registry that finds them by path, the queue through which other threads
// hand in changes, and the listeners told what changed. Every other part of
// the program reaches entries and lists only through a manager, always held
// through counted references (SmartPtr).
//
// One owner thread: on it callers work on the live entries and lists and
// every change applies at once; on any other thread callers receive copies,
// and their changes travel to the owner as commits, which the owner applies
// when it runs the commit pump (processCommits).
//
// Locks: tableLock serialises foreign reads of the entries against the
// owner's writes; listLock guards the tree, the registry and the lists'
// commits; queryControlLock guards the list of control blocks of the list
// queries that may run on other threads. tableLock is taken before listLock;
// queryControlLock is only ever held alone. Listeners are called under the
// listener list's own lock, never under tableLock or listLock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/gp/Thread.h"

class IAppBase;
class ContentEntry;
class LockedCountMap;
class ContentList;
class SearchExpression;
struct ListSortKey;

// What a manager tells its listeners. Every operation does nothing unless a
// listener overrides it. The last three run on the owner thread, onProgress
// on the thread of a collection file operation.
class ContentCollectionMgrSink {
public:
    // phase 0 while reading, 1 while writing; percent 0..100.
    virtual void onProgress(int32_t phase, float percent) { (void)phase, (void)percent; }
    // Entries with these ids were added or changed.
    virtual void onEntriesChanged(const std::set<uint32_t>& ids) { (void)ids; }
    // The lists at these paths changed.
    virtual void onListsChanged(const std::set<Hcy::GP::String>& paths) { (void)paths; }
    // The selection of one list changed; index -1 means the whole selection.
    virtual void onListSelectionChanged(const Hcy::GP::String& path, int32_t index, bool selected)
    {
        (void)path, (void)index, (void)selected;
    }

protected:
    ~ContentCollectionMgrSink() = default;
};

class ContentCollectionMgr : public RefCount {
public:
    // What a caller hands its commits in under: the commits not yet applied,
    // and those that never will be (refused, or discarded by clear). Lives
    // with the caller and must outlive the matching endCommit. Both counters
    // change only through atomic operations.
    struct CommitHandle {
        std::atomic<int32_t> pending{0};
        std::atomic<int32_t> lost{0};
    };
    // Flag bits of an entry commit.
    enum CommitFlags : uint8_t {
        // No tag upkeep for an entry that exists already.
        CommitNoUpkeep = 1,
        // Dropped when the collection no longer holds the entry's committed
        // location id.
        CommitOnlyIfPresent = 2,
        // The entry's modification date and time become now.
        CommitTouch = 4,
        // The entry was made for this commit and nothing else holds it: a
        // new track is stored itself rather than copied
        // (ContentCollection::storeEntry's adopt).
        CommitAdopt = 8,
    };
    struct ContentEntryCommit {
        CommitHandle* handle = nullptr;
        SmartPtr<ContentEntry> entry;
        uint8_t flags = 0;
    };
    struct ContentListCommit {
        CommitHandle* handle = nullptr;
        Hcy::GP::String path; // the list's own path when it was handed in
        SmartPtr<ContentList> list;
    };

    // A new manager. A null owner handle makes the calling thread the
    // owner. Both commit queues start with 16 nodes and grow by their size.
    static SmartPtr<ContentCollectionMgr> create(IAppBase* context, bool acceptForeignCommits,
                                                 Hcy::GP::ThreadId owner = Hcy::GP::ThreadId());
    ~ContentCollectionMgr() override;

    IAppBase* getContext() const { return m_context; }
    const SmartPtr<ContentCollection>& getCollection() const { return m_collection; }

    // ---- owner thread ----
    bool isOwnerThread() const;
    // How many entry changes the commits have made so far (any thread):
    // a list's totals taken at one count are stale at another.
    uint64_t entryChangeCount() const { return m_entryChanges.load(std::memory_order_acquire); }
    // A file operation makes its thread the owner for its duration, so the
    // owner is read and changed atomically.
    Hcy::GP::ThreadId getOwnerThread() const;
    // A worker that builds a private manager (a library import) makes its
    // thread the owner for its work and returns the previous owner, which it
    // gives back with handBackOwnership. Once it returns, no read of the
    // previous owner is under way: from then on those reads take tableLock.
    Hcy::GP::ThreadId borrowOwnership();
    void handBackOwnership(const Hcy::GP::ThreadId& previousOwner);

    // ---- listeners (any thread) ----
    void addSink(ContentCollectionMgrSink* sink);
    // Returns once the sink is not being called and never will be.
    void removeSink(ContentCollectionMgrSink* sink);

    // ---- options: plain stores and reads ----
    // Track upkeep: added and committed tracks get their update and tag jobs.
    void setOptionA(bool on) { m_optionA = on; }
    bool getOptionA() const { return m_optionA; }
    // A new entry gets today's import date (unless a file operation runs).
    void setOptionB(bool on) { m_optionB = on; }
    bool getOptionB() const { return m_optionB; }
    // A new track gets a file check job while option A is off.
    void setOptionC(bool on) { m_optionC = on; }
    bool getOptionC() const { return m_optionC; }
    void setNewTrackJobPriority(int32_t priority) { m_newTrackJobPriority = priority; }
    int32_t getNewTrackJobPriority() const { return m_newTrackJobPriority; }
    // A commit of an entry that exists already copies only its cover-art id.
    void setCoverArtOnlyUpdates(bool on) { m_coverArtOnlyUpdates = on; }
    bool isCoverArtOnlyUpdates() const { return m_coverArtOnlyUpdates; }
    void setAutoAnalyze(bool on) { m_autoAnalyze = on; }
    bool getAutoAnalyze() const { return m_autoAnalyze; }
    bool acceptsForeignCommits() const { return m_acceptForeignCommits; }
    // Set while a collection or playlist file is read or written.
    void setFileOperationActive(bool active) { m_fileOperationActive.store(active, std::memory_order_release); }
    bool isFileOperationActive() const { return m_fileOperationActive.load(std::memory_order_acquire); }

    // ---- entry lookup ----
    // On the owner thread the live entry; elsewhere a copy taken under
    // tableLock, whose edits reach nothing until committed. Either way its
    // change tracking is reset (committed id = id, nothing marked). Null
    // for an unknown id.
    SmartPtr<ContentEntry> lookupEntry(uint32_t id);
    // Always a copy, reset the same way.
    SmartPtr<ContentEntry> lookupEntryCopy(uint32_t id);
    // lookupEntry on the owner thread; null elsewhere.
    SmartPtr<ContentEntry> lookupEntryOwnerOnly(uint32_t id);
    // Many lookups at once, for readers of a whole list: visit(i, entry) for
    // each ids[i] in turn, with the stored entry (null for an unknown id or
    // one being deleted), all under one read of the entries (the owner's
    // own, or tableLock on another thread). The entries are the stored ones
    // themselves, neither copied nor reset: visit only reads them and keeps
    // no pointer (ContentCollection::readEntries).
    void readEntries(const std::vector<uint32_t>& ids,
                     const std::function<void(size_t, const ContentEntry*)>& visit);
    // Whether `uses` counts the stored entry with the id (players, decks and
    // the recorder count the entry objects they hold, by address; a copy is
    // never what they hold). Any thread; false for an unknown id.
    bool isStoredEntryCounted(uint32_t id, const LockedCountMap& uses);
    bool containsEntry(uint32_t id);
    // The number of entries on the owner thread; 0 elsewhere.
    int32_t countEntries();

    // ---- commits ----
    // Sets the handle's counters to 0. Any thread.
    void beginCommit(CommitHandle& handle);
    // Hands a changed entry in. On the owner thread it is applied at once;
    // elsewhere it is queued for the pump. False, counted as lost on the
    // handle, when it is refused: a manager that accepts no foreign commits
    // (logged), or one that is being destroyed. False for no entry.
    bool applyChange(CommitHandle& handle, const SmartPtr<ContentEntry>& entry, uint8_t flags);
    // The same for a list whose rows and view state replace those of the
    // registered list at its path. False at once for a list without a path.
    bool applyListChange(CommitHandle& handle, const SmartPtr<ContentList>& list);
    // On the owner thread: tells the listeners what changed. Elsewhere:
    // returns once the owner has applied (or discarded) every commit of the
    // handle, looking every 20 ms. False when a commit of the handle was
    // refused or discarded unapplied.
    bool endCommit(CommitHandle& handle);
    // beginCommit, applyChange, endCommit on a handle of its own: true only
    // when the change was applied.
    bool commitChange(const SmartPtr<ContentEntry>& entry, uint8_t flags);
    // On the owner thread: stores entries made for the call that nothing
    // else holds, as applyChange(entry, CommitNoUpkeep | CommitAdopt) and
    // then lookupEntry of each in turn would, under one hold of tableLock
    // and one pause of a running query. stored[i] is the live entry of
    // entries[i] (the entry itself when it was adopted), its change
    // tracking reset, or null for a null entry. The listeners hear of the
    // changes at the next endCommit or pump. False, nothing stored, on
    // another thread.
    bool adoptEntries(const std::vector<SmartPtr<ContentEntry>>& entries, std::vector<SmartPtr<ContentEntry>>& stored);
    bool commitListChange(const SmartPtr<ContentList>& list);
    // The commit pump, for the owner thread (nothing elsewhere): applies the
    // queued entry commits, then the list commits, oldest first, then tells
    // the listeners. A lock another thread holds makes it return without
    // waiting; the next tick tries again.
    void processCommits();
    // Calls onEntriesChanged with the ids changed since the last call, if
    // any, and forgets them.
    void notifyEntryChanges();
    // The same with the changed list paths and onListsChanged.
    void notifyListChanges();
    // Calls onProgress (phase 0 reading, 1 writing a collection file;
    // percent 0..100) on the calling thread.
    void notifyProgress(int32_t phase, float percent);

    // Owner thread only (false elsewhere): sets (or clears) the mask's bits
    // in the track's play-state flags and tells the listeners at once. False
    // when the id names no track.
    bool updatePlayStateFlags(uint32_t id, uint32_t mask, bool set);

    // ---- list selection and view, owner thread only (false elsewhere) ----
    // Each finds the live list by its registered path; false when there is
    // none.
    // Clears the selection; listeners hear (path, -1, false).
    bool clearListSelection(const Hcy::GP::String& path);
    // Selects exactly the given rows; listeners hear (path, -1, false).
    bool selectListItems(const Hcy::GP::String& path, const std::vector<int32_t>& rows);
    // One row; listeners hear (path, row, selected).
    bool setListSelection(const Hcy::GP::String& path, int32_t row, bool selected);
    // Keeps each entry's first row only; listeners hear of that path.
    bool removeListDuplicates(const Hcy::GP::String& path);
    // Gathers the selected rows into one block before `row` (at the end for
    // a row outside the list); listeners hear of the list paths changed so
    // far, which stay recorded.
    bool moveSelectedListItems(const Hcy::GP::String& path, int32_t row);
    bool setListSortOrder(const Hcy::GP::String& path, const std::vector<ListSortKey>& order);
    bool setListFilter(const Hcy::GP::String& path, const Hcy::GP::String& text, int32_t field,
                       const SearchExpression& expression);
    bool setListViewPosition(const Hcy::GP::String& path, std::pair<int32_t, int32_t> positions);
    bool setListCursor(const Hcy::GP::String& path, int32_t row);

    // ---- removal and track checks (ContentCollectionMgrRemoval.cpp) ----
    // What happens to each track's files before its entry leaves the tables.
    enum RemovalMode : int32_t {
        RemoveEntriesOnly = 0,
        // Analysis files deleted, the collection's values written into the
        // file's tags (when the file exists).
        RemoveWritingTags = 1,
        // Analysis files and the track's file deleted.
        RemoveDeletingFiles = 2,
    };
    // Owner thread only (false elsewhere, nothing changed). Every list drops
    // the ids' rows, a running list query is aborted, the mode's file
    // actions run (each failure logged, never stopping the removal), the
    // entries leave the collection and the listeners hear of the lists that
    // changed. True when every id was in the collection (an empty set: true).
    bool removeEntries(const std::set<uint32_t>& ids, int32_t mode);
    bool removeEntry(uint32_t id) { return removeEntries({id}, RemoveEntriesOnly); }
    // The same for every entry; every list is emptied. True when the
    // collection was cleared.
    bool removeAllEntries(int32_t mode);
    // The file actions of one entry (nothing for an entry that is not a
    // track): tags written into an existing file (else "could not be
    // located" logged), the file deleted, the analysis files deleted.
    static void writeTagsOrReportMissing(const SmartPtr<ContentEntry>& entry);
    static void deleteTrackFile(const SmartPtr<ContentEntry>& entry);
    static void deleteAnalysisFiles(const SmartPtr<ContentEntry>& entry);
    // Owner thread only (false elsewhere): the file check of the track with
    // the id, done at once; the result is committed, so that a file found
    // elsewhere moves the entry to its new id in the lists and tables. True
    // when the file was found; false when the id names no track.
    bool checkTrackFile(uint32_t id);
    // Owner thread only (false elsewhere): refreshes a copy of the track
    // (file facts and tags, at once) and commits it; `id` then holds the
    // entry's id, which a moved file changes. The refresh's answer; false
    // for an unknown id or an entry that is not a track.
    bool recheckTrack(uint32_t* id);
    // Checks a copy of every track's file and commits it. For the owner
    // thread (not checked: a loader thread makes itself the owner of its own
    // manager first).
    void recheckAllTracks();

    // ---- collection files (ContentCollectionMgrFile.cpp) ----
    // What loadOrStoreFileLocked answers.
    enum FileResult : int32_t {
        // Read whole, a file of the current version (14).
        FileReadCurrent = 0,
        // Read whole, a file of version 13 or older (converted on reading).
        FileReadOlder = 1,
        // Not readable (format error, no version, a failed write): the
        // manager is left cleared after a read.
        FileInvalid = 2,
        // A version above 14: the manager is left cleared.
        FileUnsupported = 3,
        // No such file: nothing read (clearFirst has cleared the manager).
        FileMissing = 4,
        // The read was stopped by the abort flag before its end: the manager
        // is left cleared, so that half a collection never replaces a whole
        // file.
        FileReadAborted = 5,
    };
    // Reads the KXL file into the manager (clearFirst empties it first), or
    // writes the manager into it, in one operation holding tableLock and
    // listLock, with the calling thread as the owner meanwhile (so every
    // commit the read makes applies at once) and the file-operation flag
    // set. A running list query is aborted first. With readContext every
    // track read gets BPM quality 1.0 and is committed as touched. The
    // byte at abortFlag (null: none) stops a read when set.
    // A write first removes every audio-CD track (never stored) and then
    // replaces the file through a temporary beside it, flushed and renamed
    // over it: 0 when the whole file was written, 2 (logged, the old file
    // untouched) when it could not be. A read answers a FileResult; its
    // failures are logged, never thrown.
    int32_t loadOrStoreFileLocked(const Hcy::GP::FileName& file, bool write, bool clearFirst, bool readContext,
                                  const volatile uint8_t* abortFlag);
    // Whether the file holds, byte for byte, what loadOrStoreFileLocked
    // would write now (under the same locks, the calling thread the owner
    // meanwhile): the writer's output is compared with the file as it is
    // made, nothing is written, and the first difference ends the
    // comparison. False for a missing or unreadable file, and while the
    // collection holds an audio-CD track (a store would drop it).
    bool fileHoldsCollection(const Hcy::GP::FileName& file);
    // Whether the file is known to hold what the manager holds, without
    // reading it: the manager last read it whole (a current version, into
    // an empty manager, without readContext) or wrote it, the file is the
    // same file since (device, inode, size and modification time; a rename
    // keeps them), and nothing a collection file holds has changed anywhere
    // since (collectionChangeCount). False answers nothing: the file may
    // still be current (fileHoldsCollection tells).
    bool fileKnownCurrent(const Hcy::GP::FileName& file);
    // The export formats: "KXL" 0, "M3U" 1, any other text 3 (exact
    // comparison).
    static int32_t fileKindOfName(const Hcy::GP::String& extension);
    // 0 "KXL", 1 "M3U", any other kind an empty text.
    static Hcy::GP::String fileKindText(int32_t kind);

    // ---- playlist tree and registry ----
    // The tree is at most this deep: a node's path has at most this many
    // names (each level keeps its full path, so depth costs quadratically).
    static constexpr int32_t kMaxTreeDepth = 256;
    // The names of the lists the manager makes itself at the top level
    // ("$COLLECTION", "$DYNAMICTRACKS", "$DYNAMICLOOPS", "$RELOCATE",
    // "$SEARCH_RESULTS", "$OLD_PLAYLIST"): never stored in a file.
    static bool isSpecialListName(const Hcy::GP::String& name);
    // Paths are normalised first (one leading and one trailing backslash go).
    PlaylistTreeNode& getRootNode() { return m_rootNode; }
    // The registered node at the path, or null.
    PlaylistTreeNode* findByKey(const Hcy::GP::String& path);
    // The live list of the node at the path; null without node or list, or
    // while the list is being destroyed.
    SmartPtr<ContentList> getListByPath(const Hcy::GP::String& path);
    // The live list on the owner thread, a copy of all its rows elsewhere;
    // null when absent.
    SmartPtr<ContentList> getListByName(const Hcy::GP::String& path);
    // Always such a copy, on any thread.
    SmartPtr<ContentList> findByKeyLocked(const Hcy::GP::String& path);
    // The path of the first list node in path order; empty when none.
    Hcy::GP::String firstListPath();
    // Walks the path from the root, creating what is missing (the last
    // component of the kind given, the others as folders) and registering
    // each new node; existing nodes keep their kind. The last node; null for
    // an empty path, one deeper than kMaxTreeDepth, one with an empty name
    // between two separators, or one that leads through a list (nothing is
    // made then).
    PlaylistTreeNode* getOrCreateNode(int32_t kind, const Hcy::GP::String& path);
    // A new list of the kind (createContentList) in a new list node at the
    // path; the list's path is the normalised path. Null for a kind the
    // factory does not make, a path already registered, or a path whose
    // last node exists as a folder or holds a list, or a path deeper than
    // kMaxTreeDepth; an empty path is also logged.
    SmartPtr<ContentList> createList(int32_t kind, const Hcy::GP::String& path, bool creationFlag,
                                     const Hcy::GP::String& text);
    // Owner thread only (logged elsewhere): the folders of the path. False
    // for an empty path, one registered already or one deeper than
    // kMaxTreeDepth.
    bool createFolder(const Hcy::GP::String& path);
    // Removes the registered node at the path when it has the kind (1
    // folder, 2 list) and rebuilds the registry. False otherwise.
    bool removeNode(const Hcy::GP::String& path, int32_t kind);
    bool listOperationMode2(const Hcy::GP::String& path) { return removeNode(path, PlaylistTreeNode::List); }
    bool removeFolder(const Hcy::GP::String& path) { return removeNode(path, PlaylistTreeNode::Folder); }
    // Moves the node at `from` to `to`: under the folder registered at the
    // parent path of `to` (the root for none), named by its last component.
    // True at once when they are equal. False, nothing changed, when `from`
    // is not registered, `to` is, the target folder is not registered (or is
    // a list), it lies at or below the node, or holds a child of that name.
    bool moveNode(const Hcy::GP::String& from, const Hcy::GP::String& to);
    // Owner thread only (false elsewhere): removes every list whose path
    // begins with neither "$" nor "_"; folders stay. True.
    bool removeUserLists();
    // Owner thread only (false elsewhere): the paths of the registered lists
    // that hold every entry of `list`. An entry of `list` that no longer
    // resolves is logged, and no list counts as holding it.
    bool findListsContainingAll(const SmartPtr<ContentList>& list, std::set<Hcy::GP::String>& paths);
    // The registry from the tree again; every list's path follows its node.
    void rebuildRegistry();
    // Calls fn(path, list) for every registered list node with a live list,
    // in path order, under listLock.
    void forEachRegisteredList(const std::function<void(const Hcy::GP::String&, ContentList&)>& fn);

    // The "$COLLECTION" list: on creates it (kind 0, creation flag set) and
    // fills it with every entry in id order; while on, every entry a commit
    // adds is appended to it. Off removes its node; the manager's reference
    // stays until clear.
    void setCollectionListEnabled(bool on);
    bool isCollectionListEnabled() const { return m_collectionListEnabled.load(std::memory_order_acquire); }
    // Clears the "$COLLECTION" list and appends every entry of the
    // collection in id order.
    void fillCollectionList();
    // The "$COLLECTION" list; null before it was first enabled and after
    // clear.
    SmartPtr<ContentList> getSharedMember();

    // Empties the manager: a running query is aborted, queued commits are
    // discarded (their callers released, their handles told the commits are
    // lost, the count logged), the change sets forgotten, the entries, the
    // "$COLLECTION" reference and the tree removed. With
    // rebuildCollectionList the "$COLLECTION" list is made anew when it was
    // enabled. No listener is called. True.
    bool clear(bool rebuildCollectionList);

    // ---- list queries that may run on other threads (ContentCollectionMgrQuery.cpp) ----
    // Each running query registers a control block of its own, so any
    // number may run at once. The owner pauses them all before it writes
    // the tables; list commits, removals, clear and file operations abort
    // them all. Either request returns only once every query of another
    // thread has parked (it reads nothing shared until it has looked at its
    // flags again) or ended. A query reads the tables only under tableLock.
    struct QueryControl {
        // The caller's flag, or ownAbort.
        QueryFlag* abortFlag = nullptr;
        QueryFlag ownAbort{0};
        QueryFlag pause{0};
        // 1 while the query reads nothing shared: parked at a pause, waiting
        // for a lock, or past its last read.
        QueryFlag parked{0};
        uint32_t thread = 0;
    };
    // Registers a query of the calling thread: its abort flag (or one of its
    // own when null), a pause flag (set when a pause is in force), not
    // parked. The block stays valid until deregistered.
    QueryControl* registerQuery(QueryFlag* abortFlag);
    // The query ended: its block goes. Null: the calling thread's latest.
    void deregisterQuery(QueryControl* control = nullptr);
    // The query's side of a pause, between two steps: while its pause flag
    // is set it reports itself parked and waits in 10 ms steps. Null: the
    // calling thread's latest query; nothing when it has none.
    void parkWhilePaused(QueryControl* control = nullptr);
    // The owner's side: asks every registered query of another thread to
    // pause and waits until each has parked or ended. Pauses nest, each
    // ended by resumeRunningQuery; queries that register meanwhile start
    // paused.
    void pauseRunningQuery();
    // Ends a pause; the outermost lets the paused queries go on.
    void resumeRunningQuery();
    // Sets the abort flag of every registered query (the caller's own flag
    // where a caller gave one), then waits until each query of another
    // thread has parked or ended.
    void abortRunningQuery();
    // Whether every registered query is parked (true when none runs).
    bool isQueryParked() const;
    int32_t runningQueryCount() const { return m_queryCount.load(); }

    // ---- list views ----
    // The rows the viewer shows for the list at `path`: positions of the
    // rows that pass the list's filter, in the list's sort order. For the
    // play history ("HISTORY") the rows are taken item by item (a track may
    // stand there once per play), sorted by EntryAttributeOrder, as a
    // registered query that pauses and aborts; an aborted build leaves
    // `rows` empty. Any other list goes through the collection's tables
    // (ContentCollection::filterAndSort); `rows` is untouched when there is
    // no list. Selected rows that fail the filter are deselected on the
    // owner thread (at once there, else by the next commit pump). True.
    bool buildListView(const Hcy::GP::String& path, std::vector<uint32_t>& rows, QueryFlag* abort);
    // Empties `result` and appends every entry that matches the expression
    // (every entry for the match-all expression), as a registered query.
    // The result's row count.
    int32_t runQuery(const SearchExpression& expression, const SmartPtr<ContentList>& result, QueryFlag* abort);
    // Owner thread only (false elsewhere): empties the list and appends
    // every entry whose value in text table `table` equals the text. With
    // keepSelection the view positions and the selected row positions are
    // kept (by position, whatever entries stand there afterwards). True
    // when anything was appended.
    bool searchFieldIntoList(int32_t table, const Hcy::GP::String& text, const SmartPtr<ContentList>& list,
                             bool keepSelection);

private:
    // Rows a query found failing its list's filter while they were
    // selected, for the owner to deselect: (list path, row, the row's
    // location id when it was read).
    struct Deselection {
        Hcy::GP::String path;
        int32_t row;
        uint32_t locationId;
    };

    ContentCollectionMgr(IAppBase* context, bool acceptForeignCommits, Hcy::GP::ThreadId owner);

    // A read of the entries on the owner thread without tableLock, held
    // for its duration. A file operation on another thread makes that
    // thread the owner and then waits until no such read is under way; a
    // read that begins after the change no longer counts as the owner's
    // and takes tableLock like any other thread's.
    class OwnerRead {
    public:
        explicit OwnerRead(const ContentCollectionMgr& manager);
        ~OwnerRead();
        OwnerRead(const OwnerRead&) = delete;
        OwnerRead& operator=(const OwnerRead&) = delete;
        // Whether the calling thread owns the manager for the read.
        bool isOwner() const { return m_owner; }

    private:
        const ContentCollectionMgr& m_manager;
        bool m_owner;
    };
    // The file operation's side: returns once no owner read is under way.
    void waitForOwnerReads() const;

    // Runs `work` as this thread's file operation: the running query
    // stopped, both locks held, this thread the owner once the owner's reads
    // are done, the file-operation flag set; the flag and the owner restored
    // afterwards, also when `work` throws (the answer is then `failed`).
    template <class Result, class Work>
    Result asFileOperation(Result failed, Work&& work);
    // The file a read or a write left current (fileKnownCurrent).
    struct FileStamp {
        bool valid = false;
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        uint64_t changes = 0;
    };
    // The stamp of the file as it is now; invalid when it cannot be read.
    static FileStamp stampOf(const std::string& path, uint64_t changes);
    // The body of loadOrStoreFileLocked, under its locks.
    int32_t loadOrStoreFile(const Hcy::GP::FileName& file, bool write, bool clearFirst, bool readContext,
                            const volatile uint8_t* abortFlag);
    void setOwnerThread(const Hcy::GP::ThreadId& owner);

    // Whether a foreign commit may be queued: counts a push in progress, which
    // the destructor waits for. Refusals are counted on the handle.
    bool beginForeignPush(CommitHandle& handle);
    void endForeignPush() { m_foreignPushes.fetch_sub(1, std::memory_order_seq_cst); }
    // Queues a commit handed in by a thread other than the owner. Refused,
    // and counted lost on the handle, when the manager takes no foreign
    // commits (a failed check naming `refusal`), is going, or the queue could
    // not take it.
    template <class Commit>
    bool queueForeignCommit(CommitHandle& handle, Hcy::GP::PreAllocatedAtomicStack<Commit>& queue, Commit&& commit,
                            const char* refusal, int32_t refusalLine);
    // Whether tableLock and listLock could both be taken just now (neither
    // is kept).
    bool locksLookFree();
    // Applies one entry commit; owner thread.
    void applyEntryCommit(ContentEntryCommit& commit);
    // The upkeep of a track the commit added (tableLock held): its file
    // check, or its pending tag read and first update, as the options say.
    void queueNewTrackJobs(uint32_t id, uint8_t flags);
    // Applies one list commit; owner thread, tableLock held.
    void applyListCommit(ContentListCommit& commit);
    // The live list at the path on the owner thread; null elsewhere or when
    // there is none.
    SmartPtr<ContentList> ownerList(const Hcy::GP::String& path);
    // A copy of the list at the path, tableLock and listLock held.
    SmartPtr<ContentList> cloneRegisteredList(const Hcy::GP::String& path);
    void recordEntryChange(uint32_t id);
    void notifyEntriesChanged(std::vector<uint32_t> changed);
    void notifySelectionChanged(const Hcy::GP::String& path, int32_t row, bool selected);
    void notifyListsChanged(const std::set<Hcy::GP::String>& paths);
    // Points the lists' rows and the collection's entry from oldId to newId.
    void rekeyEntry(uint32_t oldId, uint32_t newId);
    void registerSubtree(const Hcy::GP::String& path, PlaylistTreeNode& node);
    // Pops every queued commit and releases its caller without applying it;
    // the number discarded.
    int32_t discardQueuedCommits();
    // Waits until every registered query of another thread for which
    // `pending` answers true has parked or ended.
    template <class Pending>
    void waitForQueriesToPark(Pending pending);
    // A query takes tableLock (and listLock with lists) through these: while
    // it waits for them it counts as parked, and once it holds them it goes
    // on only when neither pause nor abort is asked (a pause it waits out
    // first). False, nothing held, when the query is aborted.
    bool enterQueryLocks(QueryControl& control, bool lists);
    void leaveQueryLocks(bool lists);
    // Queues deselections for the owner; on the owner thread they apply at once.
    void postDeselections(std::vector<Deselection> rows);
    // buildListView for a list with a filter (false, nothing done, for a
    // list without one or no list): the filter's ids, then the passing rows
    // picked in one walk of the list's rows.
    bool buildFilteredListView(const Hcy::GP::String& path, std::vector<uint32_t>& rows, QueryFlag* abort);
    // The owner's side: deselects each posted row still holding its entry.
    void applyDeselections();

    CallbackSink m_sinks{true};
    IAppBase* m_context;
    std::atomic<Hcy::GP::OsHandle> m_ownerHandle{nullptr};
    std::atomic<uint32_t> m_ownerId{0};
    // Owner reads under way (OwnerRead).
    mutable std::atomic<int32_t> m_ownerReads{0};
    Hcy::GP::CriticalSection m_tableLock;
    Hcy::GP::CriticalSection m_listLock;
    mutable Hcy::GP::CriticalSection m_queryControlLock;
    // The registered queries' blocks, in registration order; the list
    // changes only under queryControlLock. The flags inside are read and
    // written without it.
    std::vector<std::unique_ptr<QueryControl>> m_queries;
    // The number of registered queries, for the pump's look without the lock.
    std::atomic<int32_t> m_queryCount{0};
    // Pauses in force (owner thread only), and whether one is (read by
    // registrations on other threads).
    int32_t m_pauseDepth = 0;
    std::atomic<bool> m_pauseInForce{false};
    Hcy::GP::CriticalSection m_deselectionLock;
    std::vector<Deselection> m_deselections;
    std::atomic<bool> m_deselectionsPending{false};
    const bool m_acceptForeignCommits;
    // Set by the destructor before it discards the queues; foreign pushes in
    // progress are counted so that none lands after the discard.
    std::atomic<bool> m_closing{false};
    std::atomic<uint64_t> m_entryChanges{0};
    std::atomic<int32_t> m_foreignPushes{0};
    std::atomic<bool> m_fileOperationActive{false};
    // Written and read only inside file operations (both locks held).
    FileStamp m_currentFile;
    bool m_optionA = false;
    int32_t m_newTrackJobPriority = -1;
    bool m_optionB = true;
    bool m_coverArtOnlyUpdates = false;
    bool m_optionC = false;
    bool m_autoAnalyze = false;
    std::atomic<bool> m_collectionListEnabled{false};
    SmartPtr<ContentCollection> m_collection;
    // Paths compare as plain text here (case-sensitive), unlike the tree's
    // children.
    std::map<Hcy::GP::String, PlaylistTreeNode*> m_listRegistry;
    PlaylistTreeNode m_rootNode;
    SmartPtr<ContentList> m_collectionList;
    Hcy::GP::PreAllocatedAtomicStack<ContentEntryCommit> m_entryCommits;
    Hcy::GP::PreAllocatedAtomicStack<ContentListCommit> m_listCommits;
    // The ids changed since the last entry notification, in the order they
    // changed (an id may stand more than once); the listeners get them as an
    // ordered set.
    std::vector<uint32_t> m_changedEntryIds;
    std::set<Hcy::GP::String> m_changedListPaths;
};
