#pragma once
// The browser panel of the main window (form 56): the folder and playlist
// tree in the left column, with the search field and the preview player
// above it and the cover below; the favourites bar, the main pane, the
// info bar and the status bar on the right of the splitter. The main pane
// shows one of the browser's components (a message, the track list page,
// the downloads page, the track-edit page), the side pane beside the tree
// one of its button columns (BrowserComponents.h).
//
// The tree offers the collection ("$COLLECTION", kind 1), the playlists
// root (kind 12) with its folders (13) and playlists (14), and the
// recordings (kind 20, the "_RECORDINGS" list). Selecting a node shows its
// list in the list page's track list (form 57, control 1) through the
// browser's row mapping; a node without a list shows the message
// "Please select a category in the tree...".
//
// Layout. Nothing is placed before the settings were applied once. The
// five layout properties 51-55 switch the cover, the info bar, the preview
// player, the status bar and the favourites bar (the bits 16, 8, 4, 1 and
// 2 of areaFlags); an area is shown only when it is switched on and the
// height leaves the tree at least 55 pixels (cover, preview player) or
// the main pane at least 65 pixels (info bar, favourites bar, status bar,
// decided in that order; a dropped area gives its height back). The tree's
// holder is hidden below 45 pixels of tree.
//
// Status line. Warnings and errors of the program's log are shown over the
// status bar for 250 ticks, the text alternating red (0xffff0000) and
// black (0xff000000) every 8 ticks; information and finer levels never.
// The log's sinks run on the writing thread: records are queued there and
// shown by the tick. With the status bar switched off a record makes the
// form lay itself out again instead.
//
// Settings: "Browser.SplitterRatio" (a ratio outside (0, 1), or none that
// is a number, is 0.5), "Browser.Shortcuts" (the twelve favourites, keys
// in their stored form per "Version"; further entries and entries that
// are no node key are skipped), "Browser.PreparationList" and
// "Browser.Tree.SelectedPath" (the tree path selected at quit, selected
// again once the collection is read at the next start; a path whose node
// no longer exists gives "$COLLECTION").
//
// Threads: the form lives on the GUI thread. The collection's change
// notifications may come from the thread that ends a commit: they only note
// the change (an atomic flag, the changed lists' names under a lock of
// their own) and leave the work (refreshing a shown query list, mapping a
// changed list again, rebuilding the tree) to the tick, which holds the
// form's lock while it runs. They never wait for the form's lock: the
// tick calls into the collection while holding it.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserShortCutsForm.h"
#include "Base/GUI/Browser/BrowserStatusText.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/TreeControl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class BrowserEngine;
class BrowserForm;
class CallbackSink;
class SettingsStore;
namespace Hcy::TKL {
class LabelControl;
class SubFormControl;
class TabSubFormControl;
}

// The track list page (form 57): the track list is its control 1, made by
// the page when its form is loaded and sized with the page.
//
// Rows drag out: a drag gesture on the track list (its event 100102)
// starts a drag of the selected tracks' files as a file list, copy or
// link, which decks, the favourites bar, the tree's playlists and other
// programs take (BrowserPageDrag.cpp). The tree node selected when the
// drag began is selected again after it (hovering may select others).
class BrowserPageList : public BrowserComponentBase, public Hcy::TKL::ControlListener {
public:
    static constexpr int32_t kForm = 57;
    static constexpr int32_t kListKey = 1;
    static constexpr uint32_t kTextFont = 59;
    bool loadResource(int32_t id) override;
    void setSize(Hcy::TKL::Size size) override;
    SorvaneListControl* listControl() const;

    // The list page's settings (BrowserPages.h); the downloads page reads
    // the row height, the in-place editing and its own column setup.
    void loadSettings(const SettingsStore& settings) override;
    void saveSettings(SettingsStore& settings) override;
    // The downloads page: a list page with its own columns, shown when it
    // becomes active.
    void setDownloadsPage(bool on) { m_downloads = on; }
    bool isDownloadsPage() const { return m_downloads; }
    void setActive(bool on) override;

    // ---- dragging rows out ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    // The files of the selected tracks of the shown list (entries without a
    // file are left out).
    std::vector<Hcy::GP::FileName> selectedFiles() const;
    // Starts the drag of the selected tracks; false when none has a file.
    // Returns when the drag has ended.
    bool startListDrag();
    // The tree's selected path (read when a drag begins) and the selection
    // of a path again (after it); the form sets them.
    void setTreePathHooks(std::function<Hcy::GP::String()> current, std::function<void(const Hcy::GP::String&)> select)
    {
        m_currentTreePath = std::move(current);
        m_selectTreePath = std::move(select);
    }
    int32_t dragsStarted() const { return m_dragsStarted; }

private:
    std::function<Hcy::GP::String()> m_currentTreePath;
    std::function<void(const Hcy::GP::String&)> m_selectTreePath;
    int32_t m_dragsStarted = 0;
    bool m_downloads = false;
    SettingsStore* m_downloadSettings = nullptr;
};

class BrowserPreviewPlayer;
class BrowserProgressForm;
class BrowserSearch;
class BrowserTrackEdit;
class BrowserTrackEditSink;

class BrowserForm : public TooltipFormBase,
                    public BrowserFormBase,
                    public ContentCollectionMgrSink,
                    public IAppBaseSink,
                    public LogSink,
                    public SplitterControlSink,
                    public LayoutMgrSink,
                    public LayoutPropertyChangeListener,
                    public SorvaneListControlSink,
                    public BrowserTreeOwner,
                    public BrowserStdTreeCallbackSink {
public:
    static constexpr int32_t kForm = 56;
    static constexpr int32_t kLeftColumnForm = 17;
    // The areas the layout properties switch (bits of areaFlags).
    enum AreaBits : uint32_t { StatusBar = 1, Favourites = 2, PreviewPlayer = 4, InfoBar = 8, Cover = 16 };
    // The cover under the tree: the skin picture shown while the selected
    // track has none, and where covers come from (the cover-art cache,
    // above this library, registers it at start-up; null: no covers, the
    // empty-cover picture only). The source gives the cover of an id fitted
    // to width x height, or null.
    static constexpr uint32_t kEmptyCoverPicture = 30;
    using CoverSource = std::shared_ptr<const Hcy::UIA::Picture> (*)(const Hcy::GP::String& coverArtId,
                                                                      int32_t width, int32_t height);
    static void setCoverSource(CoverSource source);
    // The picture the cover label shows now (null before the set-up).
    const Hcy::UIA::Picture* coverPicture() const { return m_coverPicture.get(); }
    // Controls of the browser form.
    enum Keys : int32_t {
        KeyAreaA = 2,
        KeySplitter = 3,
        KeyLeftColumn = 4,
        KeyFavourites = 5,
        KeyProgress = 6,
        KeyStatus = 8,
        KeySecondProgress = 9,
        KeyInfoBar = 11,
        KeyTicker = 99
    };
    // Controls of the left column's form, then of the tree holder's form.
    enum LeftKeys : int32_t { KeyTreeHolder = 1, KeySearch = 4, KeyPreviewPlayer = 5 };
    enum HolderKeys : int32_t { KeyTree = 1, KeyAreaB = 9, KeyCoverHolder = 11 };
    static constexpr int32_t kStatusTicks = 250;
    static constexpr uint32_t kStatusRed = 0xffff0000;
    static constexpr uint32_t kStatusBlack = 0xff000000;
    static constexpr uint32_t kSideBackground = 0xff6f6b5d;
    static constexpr int32_t kMaxFavourites = 12;
    // Records waiting for the tick beyond this many: the oldest go.
    static constexpr size_t kMaxQueuedRecords = 64;
    static constexpr const char* kSplitterRatioKey = "Browser.SplitterRatio";
    static constexpr const char* kShortcutsKey = "Browser.Shortcuts";
    static constexpr const char* kPreparationListKey = "Browser.PreparationList";
    static constexpr const char* kTreePathKey = "Browser.Tree.SelectedPath";
    // Registers the form's own keys beside the program's ("Browser.Tree.
    // SelectedPath"); before the settings file is read.
    static void registerSettingsKeys();
    static constexpr const char* kImportAtStartupKey = "Browser.ImportMusicFolderAtStartup";
    static constexpr const char* kConsistencyAtStartupKey = "Consistency.Check.Startup";
    static constexpr const char* kVersionKey = "Version";
    static constexpr const char16_t* kHashList = u"$HASH";
    static constexpr int32_t kImportMusicFoldersCommand = 3345;
    static constexpr int32_t kCheckConsistencyCommand = 3077;

    // The engine's services; the form joins its observer lists, the log
    // and the layout manager's properties while it lives.
    explicit BrowserForm(BrowserEngine* engine);
    ~BrowserForm() override;

    // Loads form 56 (and the forms it hosts) from the resource manager,
    // then the set-up and the controls' initialisation. False when form 56
    // is missing; a missing hosted form leaves its pane empty.
    bool build(Hcy::TKL::ResourceManager* resources);
    void setupAfterLoad();
    void initControls() override;

    // ---- the panes ----
    bool addComponentA(BrowserComponentBase* component);
    bool removeComponentA(BrowserComponentBase* component);
    void removeAllComponentsA();
    bool addComponentB(BrowserComponentBase* component);
    bool removeComponentB(BrowserComponentBase* component);
    void removeAllComponentsB();
    // Null: the message "Please select a category in the tree...", and the
    // empty column.
    void showMainComponent(BrowserComponentBase* component);
    void showSideComponent(BrowserComponentBase* component);
    BrowserComponentBase* mainComponent() const { return m_mainComponent; }
    BrowserComponentBase* sideComponent() const { return m_sideComponent; }
    const std::vector<BrowserComponentBase*>& componentsA() const { return m_areaA; }
    const std::vector<BrowserComponentBase*>& componentsB() const { return m_areaB; }
    BrowserComponentBase* messageComponent(int32_t form) const;
    BrowserComponentBase* emptyColumn() const { return m_emptyColumn.get(); }
    BrowserPageList* pageList() const { return m_pageList.get(); }
    BrowserControlsList* controlsList() const { return m_controlsList.get(); }
    BrowserControlsTrackEdit* controlsTrackEdit() const { return m_controlsTrackEdit.get(); }

    // ---- layout ----
    void layout(int32_t height);
    void setSize(Hcy::TKL::Size size) override;
    void applyLayoutProperties();
    void setAreaFlags(uint32_t flags) { m_areaFlags = flags; }
    uint32_t areaFlags() const { return m_areaFlags; }
    void setTreeShown(bool shown);
    bool treeShown() const { return m_treeShown; }
    bool settingsApplied() const { return m_settingsApplied; }
    bool coverShown() const { return m_coverShown; }
    bool previewShown() const { return m_previewShown; }
    bool infoBarShown() const { return m_infoShown; }
    bool favouritesShown() const { return m_favouritesShown; }
    bool statusBarShown() const { return m_statusShown; }

    // ---- settings and start-up ----
    void readSettings(SettingsStore& store) override;
    void writeSettings(SettingsStore& store) override;
    void readShortcuts(const SettingsStore& store, bool force);
    // A stored ratio as the splitter takes it: 0.5 for one outside (0, 1).
    static float sanitisedRatio(float ratio);
    // The start-up: "$HASH", the list accessor on the collection, the
    // start-up commands, "$COLLECTION" selected, the favourites.
    void onCollectionLoaded() override;
    void onAppQuit() override;
    bool started() const { return m_started; }
    const SmartPtr<ContentList>& hashList() const { return m_hashList; }

    // ---- the tree and the shown list ----
    BrowserStdTree* tree() const { return m_tree; }
    BrowserShortCutsForm* favourites() const { return m_favourites; }
    // The page and list of a tree node (BrowserFormTree.cpp): the tree's
    // selection reaches it through onTreeNodeSelected.
    void selectNode(const Hcy::GP::String& path, int32_t type, bool changed);
    void onTreeNodeSelected(const Hcy::GP::String& path, int32_t type) override;
    // The shown list's songs, length and size in the status bar.
    void updateStatusText(ContentList* list);
    Hcy::TKL::LabelControl* listStatusLabel() const { return m_listStatusLabel; }
    // The category list shown for an artist, release, label or genre, and
    // the tree path it was built for.
    const SmartPtr<ContentList>& categoryList() const { return m_categoryList; }
    const Hcy::GP::String& categoryPath() const { return m_categoryPath; }
    // The views saved per tree path when a category list is left.
    const std::map<Hcy::GP::String, std::unique_ptr<ListViewState>>& savedViews() const { return m_savedViews; }

    // ---- BrowserTreeOwner ----
    SmartPtr<ContentCollectionMgr> treeCollection() override { return m_collection; }
    bool testAndClearGroupingChanged(int32_t field) override;
    Hcy::GP::String preparationListPath() const override;
    SmartPtr<ContentList> treeCurrentList() const override { return currentList(); }
    void setTreeEngineControl(int32_t id, int32_t value) override { setCommand(id, value); }
    SmartPtr<ContentList> listOfDrop(const Hcy::UIA::DragDropEvent& drag) override;
    bool showTreeContextMenu(int32_t x, int32_t y) override;
    Hcy::GP::String createPlaylist(const Hcy::GP::String& folder, const Hcy::GP::String& name) override;
    bool movePlaylist(const Hcy::GP::String& from, const Hcy::GP::String& toFolder) override;
    IAppBase* treeAppBase() override { return engine(); }
    SettingsStore* treeSettings() override;
    // The imported library's or player's list the tree chose; shown when
    // one of their nodes is selected.
    void setImportList(const SmartPtr<ContentList>& list) override { m_importList = list; }
    // An Explorer folder, playlist file or mix file to show: read by the
    // list loader in the background (the loading page shows meanwhile);
    // the tick takes the loaded list and shows it when the loader is idle
    // (BrowserFormExplorer.cpp). The same location again without force
    // keeps what was read.
    bool loadExplorerFolder(const Hcy::GP::FileName& file, bool force) override;
    // The list read for the Explorer node (null while loading or before).
    const SmartPtr<ContentList>& explorerList() const { return m_explorerList; }
    bool isExplorerLoading() const { return m_explorerLoading; }
    // The tracks of the disc in CD drive slot 0 or 1, read from what the CD
    // reader holds; null for another slot.
    SmartPtr<ContentList> audioCdList(int32_t slot);
    // Turns dropped files or a dragged deck into a list (the application's
    // drop support, a layer above); none: drops carry no entries.
    using DropListSource = std::function<SmartPtr<ContentList>(const Hcy::UIA::DragDropEvent&)>;
    void setDropListSource(DropListSource source) { m_dropListSource = std::move(source); }
    // The entry at the shown list's first selected row; without one the
    // list's first track; null without a list or a track.
    SmartPtr<ContentEntry> selectedEntry() const;
    // The favourites that point at the old key exactly follow it to the
    // new one (a removed node: the empty key); refreshLabel: the slots of
    // the key show it again.
    void renameFavourites(const Hcy::GP::String& oldKey, const Hcy::GP::String& newKey);
    void refreshFavourite(const Hcy::GP::String& key);

    // ---- audio-CD drives ----
    // The drives the program knows, by name, and their indexes.
    void buildCdDriveMap(const std::vector<Hcy::GP::String>& driveNames);
    // A CD volume arrived (true) or was removed (false) at the drive of
    // the name with its index; the tree hears of it.
    void onCdVolume(bool arrived, const Hcy::GP::String& driveName, int32_t driveIndex);
    const std::map<Hcy::GP::String, int32_t>& cdDrives() const { return m_cdDrives; }
    // What the tree heard last of the drives (the count of events).
    int32_t cdEventsForwarded() const { return m_cdEvents; }

    // ---- the status line ----
    Hcy::TKL::LabelControl* statusLabel() const { return m_statusLabel; }
    int32_t statusCountdown() const { return m_statusCountdown; }
    uint32_t statusColour() const { return m_statusColour; }
    // A record as the log hands it over (any thread).
    void onLogEntry(const LogEntry& entry) override;
    // The tick: under the form's lock, the queued records, the status
    // countdown, the collection's changes, the tree, a finished mapping,
    // the track list's repaint countdown.
    void tick();
    int32_t ticks() const { return m_ticks; }

    // ---- notifications ----
    void onEntriesChanged(const std::set<uint32_t>& ids) override;
    void onListsChanged(const std::set<Hcy::GP::String>& paths) override;
    void onListSelectionChanged(const Hcy::GP::String& path, int32_t index, bool selected) override;
    void onSplitterMoved(float ratio) override;
    void layoutsReloaded() override { applyLayoutProperties(); }
    void onLayoutPropertyChanged(LayoutProperty& property) override;

protected:
    // The tree and the favourites as the list operations reach them
    // (BrowserFormOperations.cpp).
    Hcy::GP::String treeCurrentKey() const override;
    bool selectTreeKey(const Hcy::GP::String& key) override;
    void refreshTreeAndFavourites() override;
    int32_t favouriteCount() const override;
    Hcy::GP::String favouriteKey(int32_t slot) const override;
    void setFavouriteKey(int32_t slot, const Hcy::GP::String& key) override;
    int32_t treeKindOfKey(const Hcy::GP::String& key) const override;
    // The folder or file an Explorer node stands for (the tree maps it).
    bool treeFolderOfKey(const Hcy::GP::String& key, Hcy::GP::FileName& folder) const override;
    bool treeCurrentFile(Hcy::GP::FileName& file) const override;
    ContentListAccessorBase* listAccessor() const override;
    // A right press in the track list opens the list menu of the shown node.
    void onContextMenuRequested(SorvaneListControl* control, int32_t x, int32_t y) override;
    // A click on a column header of the track list: the shown list sorted
    // by the keys (none: its own order), the filtering page while its rows
    // are mapped again (BrowserFormTree.cpp).
    void onSortRequested(const std::vector<ListSortKey>& keys) override;
    // A find-related button of a row: the tree shows the whole collection
    // (the imported library when one of its nodes is shown), filtered by
    // the button's search, which the search field then shows.
    void onFindRelated(const Hcy::GP::String& display, int32_t attribute, const SearchExpression& expression) override;
    // The tree's own commands: "Tree Select Up/Down" steps the selected
    // node by the value (clamped to the first and last node); the other
    // operations of the full tree are not built.
    bool hasTree() const override { return m_tree != nullptr; }
    bool runFormCommand(int32_t id, int32_t channel, int32_t value) override;
    // "Refresh ITunes": the imports are released and the remembered node
    // selected again, which reads its library again.
    void refreshImports();
    // "Refresh Explorer Folder Content": the shown folder or file is read
    // again (BrowserFormExplorer.cpp).
    void refreshExplorerFolder();
    // The preparation list's marker on the tree; the collection node
    // selected; the shown node's name as the tree shows it.
    void showCollectionNode() override;

public:
    Hcy::GP::String shownNodeName() const override;

protected:

public:
    Hcy::TKL::SubFormControl* leftColumn() const { return m_leftColumn; }
    Hcy::TKL::SubFormControl* treeHolder() const { return m_treeHolder; }
    Hcy::TKL::SubFormControl* treeControlHolder() const { return m_treeControl; }
    Hcy::TKL::SubFormControl* coverHolder() const { return m_coverHolder; }
    Hcy::TKL::SubFormControl* previewPlayer() const { return m_previewPlayer; }
    Hcy::TKL::SubFormControl* search() const { return m_search; }
    Hcy::TKL::SubFormControl* favouritesBar() const { return m_favouritesBar; }
    Hcy::TKL::SubFormControl* infoBar() const { return m_infoBar; }
    Hcy::TKL::SubFormControl* progressForm() const { return m_progress; }
    Hcy::TKL::SubFormControl* secondProgress() const { return m_secondProgress; }
    Hcy::TKL::TabSubFormControl* areaAContainer() const { return m_areaAContainer; }
    Hcy::TKL::TabSubFormControl* areaBContainer() const { return m_areaBContainer; }
    SplitterControl* splitter() const { return m_splitter; }

    // ---- the search field, the progress area and the track editor
    // (BrowserFormParts.cpp) ----
    BrowserSearch* searchForm() const;
    BrowserProgressForm* progressArea() const;
    BrowserTrackEdit* trackEditor() const;
    BrowserPreviewPlayer* previewPlayerForm() const;
    bool previewSelectedEntry(const SmartPtr<ContentEntry>& entry) override;
    // Opens the editor on the shown list's selected tracks (all of them
    // without selectedOnly); false when there is none to edit.
    bool openTrackEditor(bool selectedOnly);
    bool editTracksOf(const SmartPtr<ContentList>& list) override;
    // The editor ended: the list page again.
    void closeTrackEditor();
    bool selectCollectionNode() override;
    bool runApplicationCommand(int32_t number) override;

    // Called as the form goes (the application unregisters what it
    // registered for it).
    void setOnDestroyed(std::function<void()> onDestroyed) { m_onDestroyed = std::move(onDestroyed); }

private:
    std::unique_ptr<BrowserComponentBase> makeComponent(std::unique_ptr<BrowserComponentBase> component,
                                                        int32_t form);
    void showStatusRecord(const Hcy::GP::String& text);
    void applyContentChange();
    void fitWidths();
    void applyListsChange();
    void joinCollection();
    void leaveCollection();
    void watchLayoutProperties(bool on);
    void setCommand(int32_t id, int32_t value);
    void showSidePane();
    // The current list's mapping applied when it is done, and the list page
    // or, while its rows are coming, the filtering page.
    void showMappedList();

    BrowserEngine* m_browserEngine;
    Hcy::TKL::ResourceManager* m_resources = nullptr;
    SmartPtr<ContentCollectionMgr> m_collection;
    CallbackSink* m_engineSinks = nullptr;
    LayoutManager* m_layouts = nullptr;
    bool m_logJoined = false;

    // The form's controls and the forms they host.
    Hcy::TKL::SubFormControl* m_leftColumn = nullptr;
    Hcy::TKL::SubFormControl* m_treeHolder = nullptr;
    Hcy::TKL::SubFormControl* m_treeControl = nullptr;
    Hcy::TKL::SubFormControl* m_coverHolder = nullptr;
    Hcy::TKL::SubFormControl* m_previewPlayer = nullptr;
    Hcy::TKL::SubFormControl* m_search = nullptr;
    Hcy::TKL::SubFormControl* m_favouritesBar = nullptr;
    Hcy::TKL::SubFormControl* m_infoBar = nullptr;
    Hcy::TKL::SubFormControl* m_progress = nullptr;
    Hcy::TKL::SubFormControl* m_secondProgress = nullptr;
    Hcy::TKL::TabSubFormControl* m_areaAContainer = nullptr;
    Hcy::TKL::TabSubFormControl* m_areaBContainer = nullptr;
    Hcy::TKL::LabelControl* m_statusLabel = nullptr;
    Hcy::TKL::LabelControl* m_infoLabel = nullptr;
    SplitterControl* m_splitter = nullptr;
    BrowserStdTree* m_tree = nullptr;
    BrowserShortCutsForm* m_favourites = nullptr;
    Hcy::TKL::LabelControl* m_listStatusLabel = nullptr;
    // What the status line shows, and the totals it was made of (none
    // before the first).
    std::optional<BrowserStatusTotals> m_statusTotals;
    Hcy::GP::String m_statusLine;
    int32_t m_listStatusCountdown = 0;
    // The grouping fields whose values may have changed (0, 2, 3, 4 as
    // bits); every content change sets them all.
    std::atomic<uint32_t> m_groupingChanged{~0u};
    SmartPtr<ContentList> m_categoryList;
    SmartPtr<ContentList> m_importList;
    // The Explorer node's list, the location it was read from, whether the
    // loader still reads it.
    SmartPtr<ContentList> m_explorerList;
    Hcy::GP::FileName m_explorerLocation;
    bool m_explorerLoading = false;
    // The tick: a finished Explorer load becomes the shown list.
    void pollExplorerLoad();
    // The audio CDs of drive slots 0 and 1: a manager each, made at first
    // need, holding the list "$AUDIOCD0" or "$AUDIOCD1".
    SmartPtr<ContentCollectionMgr> m_audioCdManagers[2];
    SmartPtr<ContentList> m_audioCdLists[2];
    Hcy::GP::String m_categoryPath;
    std::map<Hcy::GP::String, std::unique_ptr<ListViewState>> m_savedViews;
    DropListSource m_dropListSource;

    // The components, owned, and the two areas' lists.
    std::array<std::unique_ptr<BrowserComponentBase>, 3> m_messages;
    std::unique_ptr<BrowserPageList> m_pageList;
    std::unique_ptr<BrowserPageList> m_pageDownloads;
    std::unique_ptr<BrowserComponentBase> m_pageTrackEdit;
    std::unique_ptr<BrowserComponentBase> m_emptyColumn;
    std::unique_ptr<BrowserControlsList> m_controlsList;
    std::unique_ptr<BrowserControlsTrackEdit> m_controlsTrackEdit;
    std::vector<BrowserComponentBase*> m_areaA;
    std::vector<BrowserComponentBase*> m_areaB;
    BrowserComponentBase* m_mainComponent = nullptr;
    BrowserComponentBase* m_sideComponent = nullptr;

    uint32_t m_areaFlags = 0;
    bool m_settingsApplied = false;
    bool m_settingsRead = false;
    // The tree path read from "Browser.Tree.SelectedPath", selected when the
    // collection has been read.
    Hcy::GP::String m_savedTreePath;
    bool m_started = false;
    bool m_treeShown = true;
    bool m_coverShown = false;
    bool m_previewShown = false;
    bool m_infoShown = false;
    bool m_favouritesShown = false;
    bool m_statusShown = false;
    int32_t m_statusCountdown = 0;
    uint32_t m_statusColour = kStatusBlack;
    int32_t m_ticks = 0;
    int32_t m_infoCounter = 0;

    // Records from the log's writing threads, for the tick.
    std::mutex m_recordLock;
    std::deque<Hcy::GP::String> m_records;
    std::atomic<bool> m_recordsWaiting{false};
    // The collection's content changed (any thread); the tick acts.
    std::atomic<bool> m_contentChanged{false};
    // The lists that changed (any thread, under their own lock, which is
    // never held while calling out).
    std::mutex m_changeLock;
    std::set<Hcy::GP::String> m_changedLists;
    std::atomic<bool> m_listsChanged{false};

    SmartPtr<ContentList> m_hashList;
    std::map<Hcy::GP::String, int32_t> m_cdDrives;
    int32_t m_cdEvents = 0;
    std::function<void()> m_onDestroyed;
    void setupParts();
    void tickParts();
    void dropParts();
    // The cover under the tree (BrowserFormCover.cpp): the selected track's
    // cover, or the skin's empty-cover picture.
    void setupCover();
    void tickCover();
    Hcy::TKL::LabelControl* m_coverLabel = nullptr;
    std::unique_ptr<Hcy::UIA::Picture> m_coverPicture;
    Hcy::GP::String m_coverKeyShown;
    bool m_coverDrawn = false;
    std::unique_ptr<BrowserTrackEditSink> m_trackEditSink;
};
