#pragma once
// The browser's tree ("Sorvane.BrowserStdTree"): the form in the browser's
// left column through which the user chooses what the track list shows.
// It hosts one control, the tree control (SorvaneTreeControl, control 2),
// and keeps for every node a TreeNodeInfo {type, tree path}.
//
// Tree paths. Everything outside the tree names a node by its tree path,
// never by the control's node objects (those are rebuilt freely): the
// prefix of the node's type, then, for a node below its type's anchor
// node, U+0007 and the names from the anchor's child down to the node,
// joined with U+0007. Display texts ("Artists (12)") never take part. A
// playlist "Set" in the folder "Friday" is "$PLAYLIST"␇"Friday"␇"Set"; the
// artist "Nova" is "$COLLECTIONSET"␇"Artists"␇"Nova". A path names at
// most one node: a second node with a registered path is refused.
//
// Branches are built lazily: the category groups (Artists, Releases,
// Labels, Genres) when Track Collection is expanded or a
// "$COLLECTIONSET" path is asked for, the playlists when Playlists is
// expanded or a "$PLAYLIST…" path is asked for. A collapsed category
// branch costs no node per value. After collection changes the groups are
// refreshed at most once per kRefreshTicks ticks, and only while Track
// Collection is expanded.
//
// Selection (selectPath) tells every listener (path, type) once per call;
// an unknown path leaves no node selected and is told with type 0.
//
// Events: the tree control's own numbers (Hcy::TKL::TreeControl::Event...):
// 100101 mouse, 100102 drag start, 100103 drag over, 100104 drop, 100106
// and 100107 (de)selected by a click, 100108 and 100109 expanded and
// collapsed. The track list of the list page numbers its drag over and
// drop 100104 and 100105 (its own control's events): the same numbers mean
// different things on the two controls, so each side names them by its
// control's constants, never by a bare number.
//
// Dragging: a tree node carries a TreeNodeDragDropData (its path); the
// tree accepts file lists, tree nodes and decks on Track Collection,
// Playlists, playlist folders and playlists. Hovering a drag over one
// node for kHoverTicks ticks selects and expands it.
//
// Locks: the structure lock guards the registry and every change of nodes,
// the paint lock is held while painting; when both are held the structure
// lock comes first. GUI thread only: other threads never change nodes.

#include "Base/Database/ContentList.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/ClipBoardFormat.h"

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BrowserExplorerReader;
class ContentCollectionMgr;
class IAppBase;
class ITunesImportSource;
class SettingsStore;
class SorvaneTreeControl;
struct BrowserTreeLibraries;
namespace Hcy::GP {
class FileName;
}
namespace Hcy::UIA {
struct DragDropEvent;
}

// The node types of the browser tree (the numbers are the ones the rest of
// the program stores and compares).
namespace BrowserNodeType {
enum : int32_t {
    NoNode = 0,
    Collection = 1,
    Artists = 2,
    Artist = 3,
    Releases = 4,
    Release = 5,
    Labels = 6,
    Label = 7,
    Genres = 8,
    Genre = 9,
    AllTracks = 10,
    AllSamples = 11,
    Playlists = 12,
    PlaylistFolder = 13,
    Playlist = 14,
    ExplorerFolder = 15,
    ExplorerPlaylist = 16,
    ExplorerMix = 17,
    Explorer = 18,
    LoopPool = 19,
    Recorder = 20,
    Radio = 21,
    History = 22,
    AudioCd0 = 23,
    AudioCd1 = 24,
    IPod = 25,
    IPodPlaylist = 26,
    ITunes = 27,
    ITunesPlaylist = 28,
    // The search form's results ("$SEARCH_RESULTS"): no tree node is made
    // of it, the browser shows the list like any other.
    SearchResults = 29,
};
// The path prefix of a type; empty for a type outside 1..29.
const char16_t* prefixOf(int32_t type);
// Category value nodes (3, 5, 7, 9) and their roots (2, 4, 6, 8).
inline bool isCategoryValue(int32_t type) { return type == Artist || type == Release || type == Label || type == Genre; }
inline bool isCategoryRoot(int32_t type) { return type == Artists || type == Releases || type == Labels || type == Genres; }
} // namespace BrowserNodeType

// The tree's listeners: told of every selection (path, type).
class BrowserStdTreeCallbackSink {
public:
    virtual ~BrowserStdTreeCallbackSink() = default;
    virtual void onTreeNodeSelected(const Hcy::GP::String& path, int32_t type) = 0;
};

// What the tree asks of the browser form that owns it. Every operation has
// a safe default, so a tree without an owner (tests, the rendering of the
// expected pictures) still works.
class BrowserTreeOwner {
public:
    virtual ~BrowserTreeOwner() = default;
    // The collection the branches are built from; null: none.
    virtual SmartPtr<ContentCollectionMgr> treeCollection() = 0;
    // Whether the values of a grouping field (0 artist, 2 release, 3 label,
    // 4 genre) may have changed since the last call (test and clear).
    virtual bool testAndClearGroupingChanged(int32_t field) { (void)field; return true; }
    // While the owner is about to switch pages the refresh waits.
    virtual bool isPageSwitchPending() const { return false; }
    // The collection path of the preparation list (its playlist node shows
    // its own icon); empty: none.
    virtual Hcy::GP::String preparationListPath() const { return {}; }
    // The list the owner shows now (after the tree selected a node).
    virtual SmartPtr<ContentList> treeCurrentList() const { return nullptr; }
    // Sets an engine control (a double click selects the whole list).
    virtual void setTreeEngineControl(int32_t id, int32_t value) { (void)id, (void)value; }
    // A right click: the owner's tree context menu at the window position.
    virtual bool showTreeContextMenu(int32_t x, int32_t y) { (void)x, (void)y; return false; }
    // A new playlist in the folder (collection path, empty for the top
    // level); an empty name asks the user for one. The new list's
    // collection path, or empty when none was made (the owner reports).
    virtual Hcy::GP::String createPlaylist(const Hcy::GP::String& folder, const Hcy::GP::String& name)
    {
        (void)folder, (void)name;
        return {};
    }
    // Moves the playlist or folder at `from` (collection path) into the
    // folder `toFolder` (collection path, empty: the top level).
    virtual bool movePlaylist(const Hcy::GP::String& from, const Hcy::GP::String& toFolder)
    {
        (void)from, (void)toFolder;
        return false;
    }
    // Adds dropped material to the list: the entries when draggedPath is
    // empty, else the content of the dragged node. Position -1 appends.
    virtual bool addToList(const SmartPtr<ContentList>& target, const Hcy::GP::String& draggedPath,
                           const SmartPtr<ContentList>& entries, int32_t position);
    // The dragged material of a drop as a list (files, a deck's track);
    // null when it carries none.
    virtual SmartPtr<ContentList> listOfDrop(const Hcy::UIA::DragDropEvent& drag)
    {
        (void)drag;
        return nullptr;
    }
    virtual bool importMusicFolders() { return false; }
    // Shows a folder's tracks, or the playlist or mix file, in the list
    // (a folder name ends with "/"); force reads it again.
    virtual bool loadExplorerFolder(const Hcy::GP::FileName& file, bool force)
    {
        (void)file, (void)force;
        return false;
    }
    virtual bool importITunesLibrary(bool intoPlaylists) { (void)intoPlaylists; return false; }
    // The application the imported libraries are read for (their own
    // collections and jobs) and its settings ("Browser.Dir.ITunesMusic");
    // null: none.
    virtual IAppBase* treeAppBase() { return nullptr; }
    virtual SettingsStore* treeSettings() { return nullptr; }
    // An imported library's or portable player's list is to be shown (read
    // only); null: none.
    virtual void setImportList(const SmartPtr<ContentList>& list) { (void)list; }
};

// The payload of a dragged tree node.
class TreeNodeDragDropData : public Hcy::UIA::DragDropData {
public:
    static constexpr const char* kFormatName = "Hcy::SORVANE::SourcePathFormat";
    static uint32_t formatId();
    explicit TreeNodeDragDropData(const Hcy::GP::String& treePath) : DragDropData(formatId()), path(treePath) {}
    Hcy::GP::String path;
};

class BrowserStdTree : public BrowserComponentBase, public Hcy::TKL::ControlListener {
public:
    static constexpr const char* kClassName = "Sorvane.BrowserStdTree";
    static constexpr int32_t kTreeKey = 2;
    static constexpr char16_t kSeparator = 7;
    static constexpr uint32_t kRowColour = 0xff1e2022;
    static constexpr uint32_t kSelectionColour = 0xfff08a24;
    static constexpr uint32_t kRowFont = 59;
    static constexpr int32_t kRowHeight = 18;
    // The strip of node icons, one frame per icon number (the favourites
    // bar draws the same icons).
    static constexpr uint32_t kIconPicture = 14740;
    static constexpr int32_t kHoverTicks = 17;
    // Where the mouse sits in a dragged node's image.
    static constexpr int32_t kDragImageX = 20;
    static constexpr int32_t kDragImageY = 13;
    static constexpr int32_t kRefreshTicks = 50;
    // "List Select All": a double click on a node selects every entry.
    static constexpr int32_t kListSelectAll = 3206;

    static constexpr const char16_t* kCollectionName = u"Track Collection";
    static constexpr const char16_t* kPlaylistsName = u"Playlists";
    static constexpr const char16_t* kExplorerName = u"Explorer";
    static constexpr const char16_t* kMusicFoldersName = u"Music Folders";
    static constexpr const char16_t* kRecordingsName = u"Audio Recordings";
    static constexpr const char16_t* kITunesName = u"iTunes";
    static constexpr const char16_t* kHistoryName = u"History";
    static constexpr const char16_t* kAllTracksName = u"All Tracks";
    static constexpr const char16_t* kAllSamplesName = u"All Samples";
    // The collection's list of the audio recordings.
    static constexpr const char16_t* kRecordingsList = u"_RECORDINGS";
    // Shown for an empty category value.
    static constexpr const char16_t* kUnknownName = u" <unknown>";

    class TreeNodeInfo {
    public:
        // A negative closed icon takes the open one.
        TreeNodeInfo(int32_t type, Hcy::GP::String name, int32_t openIcon, int32_t closedIcon = -1)
            : name(std::move(name)), openIcon(openIcon), closedIcon(closedIcon < 0 ? openIcon : closedIcon), type(type)
        {
        }
        Hcy::GP::String name;
        int32_t openIcon;
        int32_t closedIcon;
        int32_t type;
        Hcy::TKL::TreeNode* node = nullptr;
        Hcy::GP::String treePath;
    };

    BrowserStdTree();
    ~BrowserStdTree() override;

    // ---- life ----
    void setTreeOwner(BrowserTreeOwner* owner) { m_treeOwner = owner; }
    BrowserTreeOwner* treeOwner() const { return m_treeOwner; }
    // Takes the tree control (control 2, made when the form has none), sets
    // its look and builds the top level. Again: everything is rebuilt.
    void initControls() override;
    // Selects nothing and forgets every node.
    void teardown();
    bool isBuilt() const { return m_built; }
    SorvaneTreeControl* treeControl() const { return m_tree; }

    // ---- listeners ----
    void addListener(BrowserStdTreeCallbackSink* sink);
    void removeListener(BrowserStdTreeCallbackSink* sink);

    // ---- paths and nodes ----
    // The registered info of a path; with lookupOnly false a missing path
    // first makes the tree build the branch its prefix names.
    TreeNodeInfo* findInfo(const Hcy::GP::String& path, bool lookupOnly);
    TreeNodeInfo* lookupInfo(const Hcy::GP::String& path) const;
    Hcy::TKL::TreeNode* findNode(const Hcy::GP::String& path) const;
    Hcy::GP::String treePathOfNode(const Hcy::TKL::TreeNode* node) const;
    static TreeNodeInfo* infoOf(const Hcy::TKL::TreeNode* node);
    // A node under parent (after `after`, or appended for null); null when
    // its path is registered already.
    Hcy::TKL::TreeNode* addTreeNode(Hcy::TKL::TreeNode* parent, Hcy::TKL::TreeNode* after, const TreeNodeInfo& info);
    // Appends the items' nodes in one batch; the rvalue form takes the
    // items' names instead of copying them.
    void addChildNodes(Hcy::TKL::TreeNode* parent, const std::vector<TreeNodeInfo>& items);
    void addChildNodes(Hcy::TKL::TreeNode* parent, std::vector<TreeNodeInfo>&& items);
    bool fillNode(const Hcy::GP::String& path, const std::vector<TreeNodeInfo>& items, bool resetDisplayText);
    bool fillNode(const Hcy::GP::String& path, std::vector<TreeNodeInfo>&& items, bool resetDisplayText);
    void removeNode(Hcy::TKL::TreeNode* node);
    void removeChildren(Hcy::TKL::TreeNode* node, int32_t depth = 1);
    void forgetNode(Hcy::TKL::TreeNode* node);
    void clearAll();
    size_t registeredCount() const { return m_registry.size(); }
    // The collection path of a playlist or folder tree path (the part
    // behind the first U+0007, each U+0007 a "\"); empty for others.
    static Hcy::GP::String collectionPathOf(const Hcy::GP::String& treePath);
    // The tree path of a playlist (folder false) or folder at a collection
    // path; empty when a name cannot be part of a tree path.
    static Hcy::GP::String treePathOfPlaylist(const Hcy::GP::String& collectionPath, bool folder);

    // ---- selection ----
    // Selects the node of the path, runs its type's action and tells the
    // listeners; the empty path clears the selection. The same path again
    // without force only selects and tells again.
    void selectPath(const Hcy::GP::String& path, bool scroll = true, bool expand = false, bool force = false);
    const Hcy::GP::String& selectedPath() const { return m_selectedPath; }
    int32_t selectedType() const { return m_selectedType; }
    // The type of the node of the selected path (building it), or 0.
    int32_t getSelectedType();
    const TreeNodeInfo* selectedInfo() { return findInfo(m_selectedPath, false); }
    void selectPreviousNode();
    void selectNextNode();
    // 0 toggle, 1 expand, 2 collapse.
    void expandOrCollapseSelected(int32_t mode);

    // ---- branches ----
    bool rebuildPlaylists();
    void rebuildCategories();
    void refreshCategoriesIfExpanded();
    // The owner's collection changed (its "$COLLECTION" list).
    void setCollectionChanged() { m_collectionChanged = true; }
    bool collectionChanged() const { return m_collectionChanged; }
    const std::set<Hcy::GP::String>& expandedPaths() const { return m_expanded; }
    // How often the category groups were built (for tests: refreshes that
    // must not happen).
    int32_t categoryBuilds() const { return m_categoryBuilds; }
    // The tick: the drag hover count, the throttled category refresh.
    void onTick(bool repaint);

    // ---- mouse, keys, drag and drop ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    bool handleTreeEvent(int32_t eventType, Hcy::TKL::TreeEventRecord* record);
    bool startDrag();
    bool canDropOn(const Hcy::GP::String& targetPath, Hcy::UIA::DragDropEvent& drag);
    bool dropOnPath(const Hcy::GP::String& targetPath, Hcy::UIA::DragDropEvent& drag);
    bool performDrop(const Hcy::GP::String& targetPath, const Hcy::GP::String& draggedPath,
                     const SmartPtr<ContentList>& entries);
    static bool isITunesPath(const Hcy::GP::String& path);
    static bool isMusicFoldersPath(const Hcy::GP::String& path);
    const Hcy::GP::String& dragHoverPath() const { return m_dragHoverPath; }
    int32_t hoverCountdown() const { return m_hoverCountdown; }

    // ---- the Explorer branch (BrowserTreeExplorer.cpp) ----
    // Demo Content, Music Folders (one node per distinct "Browser.Dir.Music"
    // entry), Desktop, Archive, then one node per listed volume; GUI thread.
    void rebuildExplorer();
    // The drives' nodes follow the volume list: a drive gone loses its node
    // (and what was read below it), a new one gets a node after the others;
    // the other nodes, and what is open below them, stay as they are.
    void updateExplorerDrives();
    // Rebuilds the branch when the store holds "Browser.Dir.Music".
    void applySettings(const SettingsStore& settings);
    void loadSettings(const SettingsStore& settings) override { applySettings(settings); }
    // Every built tree applies the settings (the preferences changed the
    // music folders); GUI thread.
    static void applySettingsToBuiltTrees(const SettingsStore& settings);
    // The file a node stands for: a folder ends with "/", a playlist file
    // with ".kxl", a mix file with ".kxm". False for a node without one.
    bool filePathOfNode(const Hcy::TKL::TreeNode* node, Hcy::GP::String& out) const;
    bool musicFolderPathOf(const Hcy::TKL::TreeNode* node, Hcy::GP::String& out) const;
    // The folder of a path's node (building it); with showLoadingMark the
    // node shows " (loading SubDir)" until its content arrives. Its
    // children go: they are read again.
    bool folderPathOf(const Hcy::GP::String& path, Hcy::GP::String& out, bool showLoadingMark);
    bool getFolderOfPath(const Hcy::GP::String& path, Hcy::GP::FileName& out);
    // The selection action of folder, playlist-file and mix-file nodes.
    void openExplorerPath(const Hcy::GP::String& path, bool force);
    // Queues the reading of the node's folder on the folder thread.
    void requestFolderLoad(const Hcy::GP::String& path);
    // Reads the node's folder on this thread.
    bool loadFolderNow(const Hcy::GP::String& path);
    // Makes the nodes along a path below Explorer (U+0007-separated, from
    // the start node's level): the missing folders are read at once, the
    // last one's content in the background.
    bool revealExplorerPath(const Hcy::GP::String& relativePath, Hcy::TKL::TreeNode* start);
    // Sub-folders (icons 10/9 when they hold a sub-folder or a playlist
    // file, else 2/3), then playlist and mix files, each group sorted by
    // name without regard to case; any thread.
    static void enumerateFolder(const Hcy::GP::String& folder, std::vector<TreeNodeInfo>& out, bool showMixFiles);
    // The folder thread's result; GUI thread.
    void onFolderParsed(const Hcy::GP::String& path, const std::vector<TreeNodeInfo>& items);
    void onFolderParsed(const Hcy::GP::String& path, std::vector<TreeNodeInfo>&& items);
    static constexpr const char16_t* kDemoContentName = u"Demo Content";
    static constexpr const char16_t* kDesktopName = u"Desktop";
    static constexpr const char16_t* kArchiveName = u"Archive";
    static constexpr const char16_t* kLoadingMark = u" (loading SubDir)";
    // The folders of Desktop, Archive and Demo Content (empty: taken from
    // the user's desktop and the program's folders when the tree is built).
    void setExplorerFolders(const Hcy::GP::String& desktop, const Hcy::GP::String& archive,
                            const Hcy::GP::String& demoContent);
    void setShowMixFiles(bool on);
    bool showMixFiles() const { return m_showMixFiles; }
    // The folder reading's queue (tests: pending requests, the thread).
    BrowserExplorerReader* explorerReader() const { return m_explorerReader.get(); }
    size_t musicFolderNodeCount() const { return m_musicFolderNodes.size(); }

    // ---- form ----
    void setSize(Hcy::TKL::Size size) override;
    bool paintTo(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region) override;

    // ---- the imported library, portable players and audio CDs ----
    // (BrowserTreeLibraries.cpp; the threads and locks are described there)
    static constexpr const char16_t* kAudioCdName = u"Audio CD";
    static constexpr int32_t kIPodImportFinished = 1000001;
    static constexpr int32_t kITunesImportFinished = 1000002;
    void loadITunesLibrary();
    void showITunesPlaylist(const Hcy::GP::String& path);
    void showIPodPlaylist(const Hcy::GP::String& path);
    void loadIPodForPath(const Hcy::GP::String& path);
    bool startImport(ITunesImportSource& import);
    void stopImport(ITunesImportSource& import);
    void updateImportNodes(ITunesImportSource& import);
    void refreshIPods();
    void removeIPodImport(ITunesImportSource& import);
    void releaseImports();
    bool isITunesLoading() const;
    bool isAnyIPodLoading() const;
    void refreshAudioCds();
    void removeAudioCdNode(int32_t slot);
    // Volumes arrived (0), left (1) or changed otherwise.
    void onVolumesChanged(int32_t code, int32_t detail);
    // The import threads' completions (kIPodImportFinished,
    // kITunesImportFinished) posted to importEventId().
    bool handleEvent(int32_t type, void* event) override;
    ITunesImportSource* iTunesImport() const;
    // The player's import by its mount point; null when none.
    ITunesImportSource* iPodImport(const Hcy::GP::String& mountPoint) const;
    // The id the import threads post their completions to.
    uint32_t importEventId() const;
    // The id of the tree that holds the program's imports; 0 while none.
    static uint32_t currentImportEventId();

private:
    // The state of the library nodes, which builds their nodes itself.
    friend struct BrowserTreeLibraries;
    void attachLibraries();
    void detachLibraries();
    void runLibraryAction(int32_t type, const Hcy::GP::String& path);
    bool libraryTreePath(Hcy::TKL::TreeNode* node, int32_t type, Hcy::GP::String& out) const;
    void tickLibraries();

    struct Prefix {
        const char16_t* text;
        Hcy::TKL::TreeNode* anchor;
    };
    Prefix pathPrefix(int32_t type) const;
    Hcy::GP::String computeTreePath(Hcy::TKL::TreeNode* node, int32_t type) const;
    Hcy::TKL::TreeNode* createTopLevelNode(int32_t type, const Hcy::GP::String& name, int32_t open, int32_t closed);
    void addPlaylistNodes(const class PlaylistTreeNode& hierarchy, Hcy::TKL::TreeNode* parent,
                          const Hcy::GP::String& preparation);
    void onExpanded(Hcy::TKL::TreeNode* node);
    void rebuildExplorerFrom(const SettingsStore* settings);
    const SettingsStore* explorerSettings() const;
    // The names from below `anchor` down to `node`; false when node is not
    // anchor or below it.
    static bool namesBelow(const Hcy::TKL::TreeNode* anchor, const Hcy::TKL::TreeNode* node,
                           std::vector<Hcy::GP::String>& names);
    bool folderTextOf(const Hcy::TKL::TreeNode* node, Hcy::GP::String& out) const;
    // The list of built trees the preferences reach; GUI thread.
    static void trackBuiltTree(BrowserStdTree* tree, bool built);
    void onCollapsed(Hcy::TKL::TreeNode* node);
    void notifyListeners(const Hcy::GP::String& path, int32_t type);
    void repaintTree();
    Hcy::TKL::TreeNode* controlSelection() const;

    BrowserTreeOwner* m_treeOwner = nullptr;
    SorvaneTreeControl* m_tree = nullptr;
    bool m_built = false;
    bool m_initialising = false;
    bool m_categoriesRebuilding = false;
    // Set while the tree changes the control's selection itself: its
    // events are not the user's.
    int32_t m_selecting = 0;
    mutable std::recursive_mutex m_structureLock;
    std::recursive_mutex m_paintLock;
    std::mutex m_listenerLock;
    std::vector<BrowserStdTreeCallbackSink*> m_listeners;

    // Anchors: null while the node does not exist.
    Hcy::TKL::TreeNode* m_history = nullptr;
    Hcy::TKL::TreeNode* m_explorer = nullptr;
    Hcy::TKL::TreeNode* m_musicFolders = nullptr;
    Hcy::TKL::TreeNode* m_collection = nullptr;
    Hcy::TKL::TreeNode* m_allTracks = nullptr;
    Hcy::TKL::TreeNode* m_allSamples = nullptr;
    Hcy::TKL::TreeNode* m_recordings = nullptr;
    Hcy::TKL::TreeNode* m_playlists = nullptr;
    Hcy::TKL::TreeNode* m_itunes = nullptr;
    Hcy::TKL::TreeNode* m_demoContent = nullptr;
    Hcy::TKL::TreeNode* m_desktop = nullptr;
    Hcy::TKL::TreeNode* m_archive = nullptr;
    // Each music-folder node with the folder it stands for: kept with the
    // node, so a repeated or dropped entry of the setting cannot shift the
    // folders of the others.
    std::vector<std::pair<Hcy::TKL::TreeNode*, Hcy::GP::String>> m_musicFolderNodes;
    Hcy::GP::String m_desktopFolder;
    Hcy::GP::String m_archiveFolder;
    Hcy::GP::String m_demoFolder;
    bool m_showMixFiles = true;
    // Alive while the tree is built: the folder thread's queued results
    // hold it weakly and are dropped once it is gone.
    std::shared_ptr<const void> m_lifeline;
    std::unique_ptr<BrowserExplorerReader> m_explorerReader;

    Hcy::GP::String m_selectedPath;
    Hcy::GP::String m_dragHoverPath;
    int32_t m_selectedType = 0;
    // Hashed: a large folder's thousands of paths share a long prefix, which
    // an ordered map compares again at every step of every lookup.
    struct PathViewHash {
        size_t operator()(std::u16string_view path) const { return std::hash<std::u16string_view>{}(path); }
    };
    // A node's info and its registry entry come from one pool: a folder of
    // thousands of entries costs no malloc/free pair per info or per entry,
    // and what a collapsed folder gave back serves the next one.
    std::pmr::unsynchronized_pool_resource m_nodePool;
    // Keyed by a view of the info's own tree path (which never changes once
    // the node is registered): the path is stored once, not twice.
    using Registry = std::pmr::unordered_map<std::u16string_view, TreeNodeInfo*, PathViewHash>;
    Registry m_registry{&m_nodePool};
    // checkExpanded false: the caller knows no remembered open path is
    // among the new node's.
    template <class Info> Hcy::TKL::TreeNode* addRegisteredNode(Hcy::TKL::TreeNode* parent, Hcy::TKL::TreeNode* after,
                                                                Info&& info, bool checkExpanded);
    template <class Items> void addChildBatch(Hcy::TKL::TreeNode* parent, Items&& items);
    void releaseInfo(TreeNodeInfo* info);
    std::set<Hcy::GP::String> m_expanded;
    int32_t m_hoverCountdown = kHoverTicks;
    int32_t m_refreshCountdown = 0;
    bool m_collectionChanged = false;
    int32_t m_categoryBuilds = 0;
    std::unique_ptr<BrowserTreeLibraries> m_libraries;
};
