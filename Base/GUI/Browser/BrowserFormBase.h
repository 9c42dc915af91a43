#pragma once
// The browser form's row mapping of the shown list: when the list carries
// a search filter or a sort order, the track list shows only the rows that
// pass the filter, in the list's sort order, through a mapping of rows to
// entry indexes. The mapping is computed by the list's collection manager
// (buildListView), on a thread of idle priority while a filter or sort is
// active, so that filtering a large collection never blocks the GUI; while
// it runs the browser shows kFilteringMessage. Without a filter the
// mapping is made at once on the GUI thread.
//
// The computation fills a private vector; a finished run publishes it by
// swapping it in under a lock and then raising the ready flag, both read by
// the GUI tick (applyMapping), which hands it to the list page. A new start
// aborts the running computation and waits for it; an aborted run publishes
// nothing, so no partial or stale mapping is ever shown. A run the
// collection aborts (its rows changed under it) maps the list again, and
// a mapping stopped before its end is started again at the next tick
// (resumeMapping): every mapping asked for reaches the list page.
//
// The browser's commands (BrowserCommands.h): the form that has a list page
// attached while a command host is registered owns them: it listens to
// every command marked so and acts on a value other than 0
// (onControlChanged). The last form attached owns them; a form gives them
// up when it is destroyed.
//
// GUI thread, except the thread's body.

#include "Base/Controls/Control.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class BrowserCommandHost;
class ContentCollectionMgr;
class ContentEntry;
class ContentListAccessorBase;
class IAppBase;
class ListLoaderThread;
class SearchExpression;
class SettingsStore;
class SorvaneListControl;
namespace Hcy::GP {
class FileName;
}
namespace Hcy::TKL {
class Form;
class PopupMenu;
}

class BrowserFormBase : public ControlSink {
public:
    static constexpr const char16_t* kFilteringMessage = u"Please wait while filtering...";

    class UpdateContentListMappingThread : public Hcy::GP::AbortReadyThread {
    public:
        explicit UpdateContentListMappingThread(BrowserFormBase& form) : m_form(form) {}
        void run() override;
        QueryFlag* abortByte() { return &m_abortRequested; }
        // The form's stop, asked before the abort flag is raised: a run
        // aborted by anyone else maps the list again.
        void askToStop() { m_stopAsked.store(true, std::memory_order_release); }

    private:
        BrowserFormBase& m_form;
        std::atomic<bool> m_stopAsked{false};
    };

    explicit BrowserFormBase(IAppBase* engine = nullptr);
    virtual ~BrowserFormBase();
    BrowserFormBase(const BrowserFormBase&) = delete;
    BrowserFormBase& operator=(const BrowserFormBase&) = delete;

    // The form's lock: the browser tick holds it while it runs; a thread
    // other than the GUI's takes it around whatever it shares with the
    // form. Recursive: the tick's own steps may take it again.
    void lockForm() { m_formLock.lock(); }
    void unlockForm() { m_formLock.unlock(); }
    bool tryLockForm() { return m_formLock.try_lock(); }

    // The tree node whose list is shown: its key and kind (the tree's node
    // kinds: 1 the collection, 12-14 playlists, 20 the recordings, ...; 0
    // before any node was shown).
    void setShownNode(const Hcy::GP::String& key, int32_t kind)
    {
        m_nodeKey = key;
        setCurrentNodeKind(kind);
    }
    void setCurrentNodeKind(int32_t kind) { m_nodeKind.store(kind, std::memory_order_release); }
    int32_t currentNodeKind() const { return m_nodeKind.load(std::memory_order_acquire); }
    const Hcy::GP::String& nodeKey() const { return m_nodeKey; }
    IAppBase* engine() const { return m_engine; }

    // The list page's track list (not owned) that gets the mapped list. A
    // page attached while a command host is registered makes this form the
    // owner of the browser's commands; null gives them up.
    void setListPage(SorvaneListControl* page);
    SorvaneListControl* listPage() const { return m_listPage; }
    // The list the browser shows, and its capability word for the page.
    void setCurrentList(const SmartPtr<ContentList>& list, uint32_t capabilities);
    const SmartPtr<ContentList>& currentList() const { return m_currentList; }
    uint32_t currentCapabilities() const { return m_capabilities; }

    // Stops a running computation, then maps the current list: on the
    // thread when it has a filter or a sort order (filtering until done),
    // else at once. Returns whether the mapping is active.
    bool startListMapping();
    // Computes the mapping of the current list, polling `abort` (null: not
    // abortable). False without a list, when aborted, or when the manager
    // failed; an aborted run publishes nothing.
    bool computeMapping(QueryFlag* abort);
    // The search field's text as the current list's filter (parsed; an
    // empty text clears it), then startListMapping. The running
    // computation is stopped before the filter changes. Returns whether
    // the mapping is active.
    bool applySearch(const Hcy::GP::String& text);
    // The same with an expression the search field parsed already and the
    // attribute it was searched in.
    bool applySearch(const Hcy::GP::String& text, int32_t field, const SearchExpression& expression);
    // The current list sorted by the keys (a header click's, newest first;
    // none: the list's own order), then startListMapping. The running
    // computation is stopped before the order changes. Returns whether the
    // mapping is active.
    bool sortList(const std::vector<ListSortKey>& keys);
    // Shows the whole collection's list (the tree's collection node); false
    // for a form without a tree.
    virtual bool selectCollectionNode() { return false; }
    // Aborts the running computation and waits until its thread ended.
    void stopMappingThread();
    // The GUI tick: a finished mapping goes to the list page. True when one
    // was applied.
    bool applyMapping();
    // The application is about to quit.
    void onQuit();

    bool isMappingActive() const { return m_mappingActive; }
    // A mapping was asked for the current list and has not reached the
    // list page yet (running, ready, or stopped before its end).
    bool isMappingPending() const { return m_mappingPending; }
    // A pending mapping whose run was stopped before it published (the
    // list was set again, the run was aborted) is started again; true when
    // one was started. Nothing happens while one runs or waits to be applied.
    bool resumeMapping();
    // Test hook: called on the GUI thread right after a mapping thread was
    // started (lets a test order the run against what the GUI does next).
    static void (*s_mappingStartedHook)(BrowserFormBase& form, UpdateContentListMappingThread& thread);
    bool isFiltering() const { return m_filtering.load(std::memory_order_acquire); }
    bool isMappingReady() const { return m_mappingReady.load(std::memory_order_acquire); }
    // A copy of the published mapping.
    std::vector<uint32_t> mapping() const;
    bool hasMappingThread() const { return m_mappingThread != nullptr; }

    // ---- the browser's commands ----
    // The application's side of the commands (registered at start-up,
    // before any form; null removes it and every form gives them up).
    static void setCommandHost(BrowserCommandHost* host);
    static BrowserCommandHost* commandHost();
    // The form that owns the commands now; null when none does.
    static BrowserFormBase* commandOwner();
    bool ownsCommands() const { return commandOwner() == this; }
    // Whether the list page is attached and shows a list.
    bool showsList() const;
    // A command's value (the control's sink, GUI tick).
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // "Load Selected" on the deck (0..3): the shown list's first selected
    // entry, through the list accessor for the collection and its
    // playlists, else alone. False when nothing was handed to the engine;
    // without a selected row shown the refusal is a warning in the log
    // ("<reason>: the load into deck X is refused."), as the engine's own
    // refusals are.
    bool loadSelected(int32_t deck);
    // "Preview Load Selected": the same entry into the preview player.
    bool loadSelectedIntoPreview();
    // What the preview does with the entry: the form's preview player when
    // it has one (a second load of the previewed track unloads it), else the
    // engine's load.
    virtual bool previewSelectedEntry(const SmartPtr<ContentEntry>& entry);
    // "Load Last Recording": the recordings list's last entry into the deck.
    bool loadLastRecording(int32_t deck);
    // "Edit Last Recorded Track": the track editor on the recordings list's
    // last entry alone. False without a recording or an editor.
    bool editLastRecording();
    // "Delete Last Recorded Track": the last recording deleted as the
    // recordings node's Delete deletes (asked first; a recording a deck
    // holds, or whose file cannot be removed, stays).
    bool deleteLastRecording();
    // Opens the track editor on the list's tracks (the form with an editor
    // overrides it); false when there is none to edit.
    virtual bool editTracksOf(const SmartPtr<ContentList>& list)
    {
        (void)list;
        return false;
    }
    // The warning of a "Load Selected" refused by the form.
    static void sayLoadSelectedRefused(int32_t deck, const Hcy::GP::String& reason);
    // The first selected entry of the shown list and its row as shown (the
    // filter's row, -1 when the filter hides it); -1 and -1 without one.
    void firstSelection(int32_t& entryIndex, int32_t& row) const;
    // An application command number the browser commands posted, run by
    // the application's event handler on the GUI thread. True when the form
    // carried it out.
    virtual bool runApplicationCommand(int32_t number);

    // ---- operations on the shown list's entries (BrowserOperations.cpp) ----
    // The run of the application commands those operations carry out; true
    // when the number is one of theirs and it was carried out.
    bool runOperationCommand(int32_t number);
    // A browser command the operations carry out at once (sample type,
    // tempo lock, the preparation list); true when it is one of theirs.
    bool runListCommand(int32_t id);
    void deleteSelected(bool fromCollection);
    void deleteFromCollection(const SmartPtr<ContentList>& list);
    bool removeSelectedFromList(const SmartPtr<ContentList>& list);
    void deleteRecordings(const SmartPtr<ContentList>& list);
    // The recordings at the rows (entry indices of the list) deleted so.
    void deleteRecordingRows(const SmartPtr<ContentList>& list, const std::set<int32_t>& rows);
    void analyzeEntries(bool selectedOnly);
    void restoreGain(bool selectedOnly);
    void setSampleType(const SmartPtr<ContentList>& list, int32_t type);
    void setBpmLock(bool locked);
    void showInExplorer();
    bool consolidate();
    bool insertEntries(const SmartPtr<ContentList>& target, const SmartPtr<ContentList>& source, int32_t position,
                       bool optionA, bool selectedOnly, bool optionC, int32_t entryType);
    bool moveSelectedEntries(const SmartPtr<ContentList>& list, int32_t row);
    // "Import to Collection": the shown list's selected rows, or the tree's
    // current node's content (an Explorer folder with its sub-folders), added
    // to the collection's main list as tracks (-1), loops (0) or one-shot
    // samples (1); the log says how many came. The tracks added.
    int32_t importToCollection(bool selectedRows, int32_t entryType);
    void onRecordingWritten(const SmartPtr<ContentEntry>& entry);
    void refreshDynamicList(const SmartPtr<ContentList>& list);
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    // The main collection (the engine's; null without one).
    SmartPtr<ContentCollectionMgr> mainCollection() const;
    // The list the list page shows; null without one.
    SmartPtr<ContentList> shownList() const;

    // ---- context menus (BrowserContextMenus.cpp) ----
    bool buildContextMenu(int32_t nodeKind, bool tree, Hcy::TKL::PopupMenu& menu);
    bool runMenuCommand(bool fromTree, int32_t command);
    void addImportSubMenu(Hcy::TKL::PopupMenu& menu);
    // A menu's event (tree menus have the control id 1, list menus 2): a
    // chosen entry runs its command. False for any other id.
    bool onMenuEvent(int32_t controlId, int32_t event, Hcy::TKL::PopupMenu* menu, int32_t index);
    // Opens the menu of the shown node's kind (tree or list) at the point
    // of the host form (the form the right press was in); false when the
    // kind has no such menu or another menu is open. The menu sits in the
    // host, above its controls, until the next one opens or the form goes.
    bool openContextMenu(bool tree, Hcy::TKL::Form& host, int32_t x, int32_t y);
    void closeContextMenus();
    // The menu open (or last opened) from the tree or the list; null when
    // none is.
    Hcy::TKL::PopupMenu* contextMenu(bool tree) const;
    // Decks the menus offer (the mixer's deck count when they are built).
    void setMenuDeckCount(int32_t decks) { m_menuDecks = decks; }

    // ---- playlists and folders (BrowserPlaylists.cpp) ----
    static bool checkListName(const Hcy::GP::String& name, bool tell);
    SmartPtr<ContentList> createPlaylist(const Hcy::GP::String& parentPath, const Hcy::GP::String& name);
    SmartPtr<ContentList> createDynamicPlaylist(const Hcy::GP::String& parentPath, const Hcy::GP::String& name);
    bool createFolder(const Hcy::GP::String& parentPath);
    void renameShownNode();
    bool deletePlaylist(const Hcy::GP::String& nodePath);
    bool deleteFolder(const Hcy::GP::String& nodePath);
    bool deletePlaylistFile(const Hcy::GP::FileName& file);
    bool moveNodeInto(const Hcy::GP::String& nodePath, const Hcy::GP::String& targetFolderPath);
    bool addNodeContent(const SmartPtr<ContentList>& target, const Hcy::GP::String& nodeKey,
                        const SmartPtr<ContentList>& entries, int32_t entryType);
    SmartPtr<ContentList> preparationList();
    const Hcy::GP::String& preparationKey() const { return m_preparationKey; }
    void setPreparationKey(const Hcy::GP::String& key);
    void makeShownListPreparationList();
    bool addToPreparationList(bool asNext);
    bool showListInTree(const SmartPtr<ContentList>& list);
    // "Jump To Current Track": the tree shows the list the engine plays
    // through and the list selects and shows its current entry. False when
    // there is nothing to show.
    bool jumpToCurrentTrack();
    // The playlists holding every selected track of the shown list, shown
    // to the user; false without a selection.
    bool searchInPlaylists();
    SmartPtr<ContentList> listOfNodeKey(const Hcy::GP::String& key) const;

    // ---- import, export, print and cover art (BrowserImportExport.cpp) ----
    void exportShownList();
    bool exportList(const Hcy::GP::FileName& startFolder, const SmartPtr<ContentList>& list,
                    const SmartPtr<ContentCollectionMgr>& collection);
    int32_t importFolder(const Hcy::GP::String& title, const Hcy::GP::FileName& folder,
                         const SmartPtr<ContentList>& target, int32_t position, int32_t option, int32_t entryType);
    void printShownList();
    bool printList(const Hcy::GP::FileName& startFolder, const SmartPtr<ContentList>& list);
    const std::vector<int32_t>& printColumns() const { return m_printColumns; }
    // The list's name as the default name of its printed page.
    static Hcy::GP::String printFileNameOf(const Hcy::GP::String& listName);
    // The music library's playlists as the tree holds them: each with its
    // path (the names from the library's top joined by "\") and its list.
    struct LibraryPlaylist {
        Hcy::GP::String path;
        SmartPtr<ContentList> list;
    };
    // Reads the music library file (its XML form) into the form's library:
    // its tracks and, for every playlist that is no folder, a list of them.
    // False when the file held no tracks.
    bool readMusicLibrary(const Hcy::GP::FileName& file);
    const std::vector<LibraryPlaylist>& musicLibraryPlaylists() const { return m_libraryPlaylists; }
    // Every playlist of the library into the collection: as a new playlist
    // of its path each (one whose path exists is left) when recreate, else
    // its tracks into the collection's main list.
    void importITunesPlaylists(bool recreate);
    void importCover();
    void deleteCover();
    void setCoverOfSelected(const Hcy::GP::String& key);
    bool fillCategoryList(int32_t nodeKind, const Hcy::GP::String& nodeKey, const SmartPtr<ContentList>& list,
                          bool keepSelection);

    // ---- consistency check and clearing (BrowserConsistency.cpp) ----
    bool checkConsistency(const SmartPtr<ContentList>& list, bool showReport, bool partial);
    void checkConsistencyCommand(bool whole);
    void clearShownList();
    bool consistencyRunning() const { return m_consistencyRunning.load() > 0; }
    // The longest stretch the last check kept the GUI thread from its
    // ticks (before the dialog's loop, after it, the report aside), in ms.
    double lastCheckGuiMs() const { return m_checkGuiMs; }

protected:
    // The tree as the operations reach it (the full form has one): the key
    // of its current node, selecting a key, rebuilding it and the
    // favourites after a change of the playlists, the file of a playlist
    // file node, and the favourite slots.
    virtual Hcy::GP::String treeCurrentKey() const { return m_nodeKey; }
    virtual bool selectTreeKey(const Hcy::GP::String& key) { (void)key; return false; }
    virtual void refreshTreeAndFavourites() {}
    virtual bool treeCurrentFile(Hcy::GP::FileName& file) const;
    virtual void removeTreeCurrentNode() {}
    // The tree's node kind of a key (0 for none) and the folder of an
    // explorer folder node.
    virtual int32_t treeKindOfKey(const Hcy::GP::String& key) const;
    // The engine's cursor through a list (null: none).
    virtual ContentListAccessorBase* listAccessor() const { return nullptr; }
    virtual bool treeFolderOfKey(const Hcy::GP::String& key, Hcy::GP::FileName& folder) const;
    virtual int32_t favouriteCount() const { return 0; }
    virtual Hcy::GP::String favouriteKey(int32_t slot) const { (void)slot; return {}; }
    virtual void setFavouriteKey(int32_t slot, const Hcy::GP::String& key) { (void)slot, (void)key; }
    // The list page's repaint after covers or lists changed.
    virtual void updateListDisplay();

public:
    // ---- collection maintenance (BrowserMaintenance.cpp) ----
    // Each runs on the GUI thread; the long ones in the progress dialog
    // (its worker thread does the reading while the GUI thread waits in
    // the dialog). False when a dialog or question was cancelled, or the
    // file is of no type the operation reads; nothing is changed then.
    //
    // A collection-format file into the target list (null: the main
    // collection), after asking which tags to keep.
    bool importCollection(const Hcy::GP::FileName& file, const SmartPtr<ContentList>& target);
    // One playlist file (M3U: no question; collection format: the tag
    // question, whose "Playlist" or "File" answer may be remembered) into
    // the manager (the form's secondary collection when null), which is
    // emptied first.
    bool importPlaylist(const Hcy::GP::FileName& file, const SmartPtr<ContentCollectionMgr>& target = nullptr);
    // The stripe files of a folder into the program's stripe folder.
    bool importStripes(const Hcy::GP::FileName& folder, const Hcy::GP::String& title);
    // The audio files of a folder (and its sub-folders when recursive)
    // into the list (null: the main collection's list), under the title.
    bool importFolder(const Hcy::GP::String& title, const Hcy::GP::FileName& folder, const SmartPtr<ContentList>& list,
                      bool recursive = true);
    // Every folder of "Browser.Dir.Music" into the main collection.
    bool importMusicFolders();
    // Another installation's collection file, its "Stripes" folder first;
    // then the favourites are reset.
    bool importCollectionWithStripes();
    // One playlist file (folder false) or every playlist file below a
    // folder, each copied into a playlist of its name below the parent
    // path, sub-folders mirrored, names made unique.
    bool importPlaylists(const Hcy::GP::String& parentPath, bool folder);
    // Copies the source's rows into a new playlist `name` below the parent
    // path ("" the root); with allowRename a taken name gets "_2", "_3",
    // ... True when the new playlist was committed.
    bool createUniquePlaylist(const SmartPtr<ContentList>& source, const Hcy::GP::String& parentPath,
                              const Hcy::GP::String& name, bool allowRename);
    // The new playlist of createUniquePlaylist, empty; null when none.
    SmartPtr<ContentList> makeUniquePlaylist(const Hcy::GP::String& parentPath, const Hcy::GP::String& name,
                                             bool allowRename);
    enum RelocateResult : int32_t {
        RelocateNoList = 0,
        RelocateNothingMissing = 1,
        RelocateFolderCancelled = 2,
        RelocateNothingDone = 3,
        RelocateDone = 4
    };
    // Finds the list's missing tracks and, when asked, offers to skip
    // (they become the list's selection), relocate or cancel.
    int32_t relocateTracks(const SmartPtr<ContentList>& list, bool ask);
    // relocateTracks asking; nothing missing shows IDS_NOTHING_TO_RELOCATE.
    bool relocate(const SmartPtr<ContentList>& list);
    // relocate on a fresh list of the current list's selected (or all)
    // entries.
    bool relocateSelection(bool selectedOnly);
    // The favourites: only "$COLLECTION", in slot 0. Applied only when the
    // settings took the value.
    bool resetFavourites();
    // The browser's own collection for lists outside the main collection
    // (imported playlist files), made on first use.
    const SmartPtr<ContentCollectionMgr>& secondaryCollection();
    // The loader of the file-system branch, started on first use.
    ListLoaderThread& listLoader();
    bool hasListLoader() const { return m_listLoader != nullptr; }
    // A folder (or playlist file) of the file system to show: read by the
    // loader; the tick shows its list once it is idle (pollListLoader).
    bool showLocation(const Hcy::GP::FileName& location, int32_t nodeKind);
    // The tick: a finished load becomes the shown list. True when one did.
    bool pollListLoader();
    // The playlist folder imported playlists go below: the shown node's
    // path when it is a playlist folder, else the root ("").
    Hcy::GP::String playlistParentPath() const;
    // The remembered answer to the playlist tag question (0 none, 1
    // "Playlist", 2 "File").
    int32_t rememberedPlaylistTagAnswer() const { return m_playlistTagAnswer; }

    // The shown list's first selected track in the collection: its rows
    // become the collection's selection; a track outside it shows
    // IDS_MSG_TRACK_NOT_FOUND_IN_COLLECTION. False when nothing was shown.
    bool showInCollection();
    // The shown list copied into a new top-level playlist named after the
    // node ("_2", "_3", ... when taken).
    bool importCurrentPlaylist();
    // The name of the shown node: the last part of its path.
    virtual Hcy::GP::String shownNodeName() const;

protected:
    // After the shown track was found in the collection: the full form
    // shows the collection node.
    virtual void showCollectionNode() {}
    // What the full form (its tree, search field and editing operations)
    // adds to the commands: a command this base does not carry out itself
    // reaches it with its value; true when it acted. The base has no tree.
    virtual bool hasTree() const { return false; }
    virtual bool runFormCommand(int32_t id, int32_t channel, int32_t value);

private:
    // Moves the missing track onto the file (asking first when the file is
    // a track of the collection already); true when committed.
    bool relocateEntry(const SmartPtr<ContentEntry>& entry, const Hcy::GP::FileName& file);
    // Whether the command acted (a step that did not keeps its value).
    bool handleCommand(int32_t id, int32_t channel, int32_t value);
    // The rows of BrowserFormCommandRows.cpp; false for an id they do not
    // carry out.
    bool runMaintenanceCommand(int32_t id);
    // "Add Folder To Music Folders" on an explorer folder node: its folder
    // joins "Browser.Dir.Music" unless it is there; true when it was added.
    bool addFolderToMusicFolders();
    bool post(int32_t number);
    void becomeCommandOwner();
    void releaseCommands();

    std::vector<Control*> m_listened;
    IAppBase* m_engine;
    std::recursive_mutex m_formLock;
    Hcy::GP::String m_nodeKey;
    std::atomic<int32_t> m_nodeKind{0};
    SorvaneListControl* m_listPage = nullptr;
    SmartPtr<ContentList> m_currentList;
    uint32_t m_capabilities = 0;
    bool m_mappingActive = false;
    bool m_mappingPending = false;
    // "List Select All" that came while the shown list's rows were being
    // mapped: it selects the rows of the new mapping once it is applied.
    bool m_selectAllPending = false;
    std::atomic<bool> m_filtering{false};
    std::atomic<bool> m_mappingReady{false};
    mutable std::mutex m_mappingLock;
    std::vector<uint32_t> m_mapping;
    std::unique_ptr<UpdateContentListMappingThread> m_mappingThread;
    // The operations' state.
    bool m_readOnly = false;
    int32_t m_menuDecks = 4;
    std::vector<std::shared_ptr<Hcy::TKL::PopupMenu>> m_subMenus;
    struct MenuPlace {
        Hcy::TKL::Form* host = nullptr;
        Hcy::TKL::PopupMenu* menu = nullptr;
        std::vector<std::shared_ptr<Hcy::TKL::PopupMenu>> subMenus;
    };
    MenuPlace m_menuPlaces[2];
    std::shared_ptr<void> m_menuListener;
    Hcy::GP::String m_preparationKey;
    SmartPtr<ContentList> m_preparationList;
    std::vector<int32_t> m_printColumns;
    SmartPtr<ContentCollectionMgr> m_libraryCollection;
    std::vector<LibraryPlaylist> m_libraryPlaylists;
    std::atomic<int32_t> m_consistencyRunning{0};
    double m_checkGuiMs = 0.0;
    void queueJobs(bool selectedOnly, int32_t kind);
    void replaceKeyPrefix(const Hcy::GP::String& oldKey, const Hcy::GP::String& newKey);
    SmartPtr<ContentCollectionMgr> m_secondary;
    int32_t m_playlistTagAnswer = 0;
    bool m_loadPending = false;
    // Last: it goes first, waiting for a running load.
    std::unique_ptr<ListLoaderThread> m_listLoader;
};
