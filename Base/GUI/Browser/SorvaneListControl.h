#pragma once
// The browser's track list ("Sorvane.ListControl"): the rows of one
// collection list (ContentList) in 36 columns whose ids are fixed (the id is
// the column's identity in setup texts, sort keys and cell requests; the
// toolkit keeps display order, widths and visibility).
//
// The control holds no selection of its own: a row is selected when its
// entry's flag in the list is set, and selecting goes through the list's
// collection manager, whose listeners hear of it. It never sorts either: a
// header click becomes sort keys for its listeners (onSortRequested), and
// the header shows the list's actual first sort key.
//
// Rows map to entries through an optional row mapping (the rows that pass
// the list's search filter, in the list's sort order): row r shows entry
// rowMapping[r]. A reverse index from entry to row is built with the
// mapping, so entryIndexToRow costs a lookup, not a walk.
//
// Column setup text: "N id width id width ... " (every number followed by
// one blank), records in display order; a width of 0 or less hides the
// column and remembers -width. Reading is lenient: a record that cannot be
// read (not a number, an id outside 0..35 or named twice, a width outside
// the 32-bit range) is skipped and the rest is kept; positions the text
// does not fill get the remaining ids in ascending order, visible.
//
// Cells are edited in place (text editor of the toolkit) where the column
// allows it and the list is not read-only; the edit is written into the
// track and committed in the list's collection (and the main collection or
// the file's tags when the list belongs to another manager). The per-row
// buttons search for related tracks ($ARTIST = "...", $BPM ~ 128, ...),
// start a prelisten, or set the rating.
//
// Threads: GUI thread, except the collection-sink slots, which may come
// from the thread that flushes commits: they only arm the repaint
// countdown, note the selected cover and ask for a repaint (serialised by a
// lock).

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/tkl/ListControlCustomControls.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class IAppBase;
class ContentEntry;
class ContentEntryTrack;
class SorvaneListControl;

// What the track list tells its listeners. Slot 1 is never raised, and
// onSearchText is the list page's to raise; both stay for the listeners'
// shared shape.
class SorvaneListControlSink {
public:
    virtual void onListChanged(SorvaneListControl* control, const SmartPtr<ContentList>& list)
    {
        (void)control, (void)list;
    }
    virtual void onReserved() {}
    // display: the value searched for; attribute: the search field of the
    // parsed query; expression: the parsed query (the control's: copy it to
    // keep it).
    virtual void onFindRelated(const Hcy::GP::String& display, int32_t attribute, const SearchExpression& expression)
    {
        (void)display, (void)attribute, (void)expression;
    }
    virtual void onSortRequested(const std::vector<ListSortKey>& keys) { (void)keys; }
    virtual void onPrelisten(const SmartPtr<ContentEntry>& entry) { (void)entry; }
    virtual void onSearchText(const Hcy::GP::String& text) { (void)text; }
    virtual void onEntryDoubleClicked(const SmartPtr<ContentEntry>& entry, int32_t entryIndex)
    {
        (void)entry, (void)entryIndex;
    }
    // A right press at the point (the form's coordinates), after the list
    // handled it: where a context menu opens.
    virtual void onContextMenuRequested(SorvaneListControl* control, int32_t x, int32_t y)
    {
        (void)control, (void)x, (void)y;
    }

protected:
    ~SorvaneListControlSink() = default;
};

class SorvaneListControl : public Hcy::TKL::DETAIL::ListControlCustomControls, public ContentCollectionMgrSink {
public:
    static constexpr int32_t kColumnCount = 36;
    // Column ids.
    enum Column : int32_t {
        ColIcons = 0,
        ColNumber = 1,
        ColTitle = 2,
        ColArtist = 3,
        ColTime = 4,
        ColBpm = 5,
        ColTrack = 6,
        ColRelease = 7,
        ColLabel = 8,
        ColGenre = 9,
        ColKey = 10,
        ColComment = 11,
        ColKeyLyrics = 12,
        ColComment2 = 13,
        ColFile = 14,
        ColAnalyzed = 15,
        ColRemixer = 16,
        ColProducer = 17,
        ColMix = 18,
        ColCatalogNo = 19,
        ColReleaseDate = 20,
        ColBitrate = 21,
        ColRating = 22,
        ColPlayCount = 23,
        ColPrelisten = 24,
        ColCoverArt = 25,
        ColLastPlayed = 26,
        ColImportDate = 27,
        ColStartTime = 28,
        ColDuration = 29,
        ColDeck = 30,
        ColProgress = 31,
        ColSort32 = 32,
        ColSort33 = 33,
        ColSort34 = 34,
        ColSort35 = 35,
    };
    // The look.
    static constexpr uint32_t kRowColour = 0xff262828;
    static constexpr uint32_t kOddRowColour = 0xff1c1e1e;
    static constexpr uint32_t kMarkedRowColour = 0xff253d40;
    static constexpr uint32_t kSelectedRowColour = 0xff46858c;
    static constexpr uint32_t kHeaderColour = 0xff323436;
    static constexpr uint32_t kSortHeaderColour = 0xff9c9f9f;
    // Pixels of header colour kept between a title and the next column.
    static constexpr int32_t kHeaderTextGap = 4;
    static constexpr uint32_t kDropMarkerColour = 0xffb65200;
    // Below the last row and between the cells.
    static constexpr uint32_t kBackgroundColour = 0xff101212;
    // Skin pictures.
    static constexpr uint32_t kCoverOverlayPicture = 20;
    static constexpr uint32_t kIconStripPicture = 158;
    static constexpr uint32_t kRatingStripPicture = 11;
    static constexpr uint32_t kSortArrowPicture = 240;
    // Play-state bits (attribute 37) that mark a row.
    static constexpr uint32_t kMarkingStateBits = 4 | 16 | 32 | 64 | 128;
    // Ticks between a collection change and its repaint.
    static constexpr int32_t kRepaintDelayTicks = 15;
    // Cell buttons.
    static constexpr int32_t kFirstButton = 125;
    static constexpr int32_t kLastButton = 141;
    static constexpr int32_t kRatingSelector = 133;
    static constexpr int32_t kPrelistenButton = 134;
    static constexpr int32_t kEditorFont = 67;
    // A button's width where its picture does not give one.
    static constexpr int32_t kButtonWidth = 12;
    // originKind.
    enum Origin : int32_t { OriginMain = 0, OriginOther = 1, OriginHistory = 2, OriginSpecial = 3 };

    SorvaneListControl();
    ~SorvaneListControl() override;
    static const char* registeredTypeName() { return "Sorvane.ListControl"; }
    // As the form factory makes it: neither shown nor enabled until a form
    // adds it; the form stores and deletes it through its toolkit base.
    static Hcy::TKL::Control* create()
    {
        auto* made = new SorvaneListControl;
        made->setVisible(false);
        made->setEnabled(false);
        return made;
    }

    // Where the Cover Art cells get their pictures: the cover-art cache,
    // which lives above this library, registers it at start-up (null: no
    // covers drawn). The list-size picture of a cover-art id, or null.
    using CoverPictureSource = std::shared_ptr<const Hcy::UIA::Picture> (*)(const Hcy::GP::String& coverArtId);
    static void setCoverPictureSource(CoverPictureSource source);

    // The capability word: 2 read-only, 4 entries may open in the track
    // editor, 8/16/32 carried for further buttons.
    static uint32_t makeListCapabilities(bool readOnly, bool b4, bool b8, bool b16, bool b32);

    // ---- what the page calls ------------------------------------------------------------
    // Shows the list (null: nothing) through the mapping (null: every row in
    // list order); the list shown before.
    SmartPtr<ContentList> setList(const SmartPtr<ContentList>& list, const std::vector<uint32_t>* mapping,
                                  uint32_t capabilities);
    void setEngine(IAppBase* engine) { m_engine = engine; }
    IAppBase* engine() const { return m_engine; }
    void setFindRelatedButtons(bool on);
    void setExtraButtons(bool on);
    void setInPlaceEditAllowed(bool on);
    void setDownloadsMode(bool on);
    void addListener(SorvaneListControlSink* sink) { m_listeners.addSink(sink); }
    void removeListener(SorvaneListControlSink* sink) { m_listeners.removeSink(sink); }
    using ListControlCustomControls::addListener;
    using ListControlCustomControls::removeListener;

    // Setup texts. The normal one hides 32..35 and shows 28..30 only in
    // history mode; both show 31 only in downloads mode.
    void setNormalColumnSetup(const std::string& text);
    void setSecondColumnSetup(const std::string& text);
    // The live arrangement as a setup text.
    std::string columnSetup();
    // The text kept for the mode that is not showing (the showing mode's is
    // columnSetup()).
    std::string normalSetup();
    std::string historySetup();

    // Keyboard and controller moves of the selection.
    void moveSelection(int32_t delta, bool byPage, bool toEnd, bool extend);
    // Every row selected in one call to the collection (one notification).
    void selectAll();
    void scrollToEntry(const SmartPtr<ContentEntry>& entry);
    // A GUI tick: counts the deferred repaint down.
    void tickRepaintCountdown();

    int32_t rowToEntryIndex(int32_t row) const;
    int32_t entryIndexToRow(int32_t entryIndex) const;
    // The row's entry; null when the row shows none.
    SmartPtr<ContentEntry> entryAtRow(int32_t row) const;

    // ---- state ------------------------------------------------------------------------------
    const SmartPtr<ContentList>& list() const { return m_list; }
    const Hcy::GP::String& listName() const { return m_listName; }
    const SmartPtr<ContentCollectionMgr>& collection() const { return m_collection; }
    uint32_t capabilities() const { return m_capabilities; }
    bool mappingInUse() const { return m_mappingInUse; }
    const std::vector<uint32_t>& rowMapping() const { return m_rowMapping; }
    // The find-related buttons (125..132, 141) and the extra ones (136..140)
    // made for the list, templates and live ones.
    const std::vector<Hcy::TKL::Control*>& findRelatedControls() const { return m_findRelatedControls; }
    const std::vector<Hcy::TKL::Control*>& extraControls() const { return m_extraControls; }
    int32_t originKind() const { return m_originKind; }
    bool historyMode() const { return m_historyMode; }
    bool downloadsMode() const { return m_downloadsMode; }
    int32_t sortColumn() const { return m_sortColumn; }
    int32_t sortDirection() const { return m_sortDirection; }
    int32_t iconSortColumn() const { return m_iconSortColumn; }
    const std::vector<ListSortKey>& requestedSortKeys() const { return m_sortKeys; }
    bool findRelatedButtons() const { return m_findRelatedButtons; }
    bool extraButtons() const { return m_extraButtons; }
    bool editable() const { return m_editable; }
    int32_t repaintCountdown() const { return m_repaintCountdown.load(); }
    // The key of the selected cover ("changed" when no selected row has one).
    Hcy::GP::String selectedCoverKey() const;
    int32_t extendAnchor() const { return m_extendAnchor; }

    // ---- naming and drawing rules -------------------------------------------------------
    static Hcy::GP::String columnTitle(int32_t id);
    // The column chooser's name; empty where the column is not offered.
    Hcy::GP::String columnChooserName(int32_t id) const;
    // ceiling(ranking / 51); 0 for negative rankings.
    static int32_t ratingFrame(int32_t ranking);
    // The background of a row: stripe, marked or selected.
    uint32_t rowColour(int32_t row);
    // The frames of the icon strip for the Icons cell of the row, in order.
    std::vector<int32_t> iconFrames(int32_t row);
    // The column id of a cell button, -1 where it is not placed.
    int32_t buttonColumn(int32_t id) const;
    // Whether the button is drawn in the row now.
    bool buttonShown(int32_t id, int32_t row);

    // ---- editing and find-related searches ----------------------------------------------
    // Whether the cell (column id) may be edited in place.
    bool isCellEditable(int32_t row, int32_t columnId);
    // Writes the text into the row's track as the column says and commits
    // it; false when the row has no live track, or (with an id) when the row
    // no longer shows the entry the edit began on.
    bool commitCellText(int32_t row, int32_t columnId, const Hcy::GP::String& text, uint32_t expectedId = 0);
    // The query a find-related button builds from the row's track; empty
    // for another id or a row without a track.
    Hcy::GP::String findRelatedQuery(int32_t id, int32_t row);
    // Runs the find-related button of the row: parses the query and tells
    // the listeners.
    void findRelated(int32_t id, int32_t row);
    // The rating selector of the row set to `stars` (0..5, rounded half up).
    void setRowRating(int32_t row, float stars);
    void prelisten(int32_t row);
    // The value as a query phrase: quoted, with the characters the search
    // language escapes escaped.
    static Hcy::GP::String quoteSearchValue(const Hcy::GP::String& value);
    // "%1%" of a float: the default stream form (six significant digits).
    static Hcy::GP::String formatNumber(float value);

    // ---- the toolkit's questions --------------------------------------------------------
    Hcy::GP::String getColumnTitle(int32_t key) override { return columnTitle(key); }
    void getCellValue(int32_t row, int32_t key, Hcy::TKL::EditValue& value) override;
    int32_t getEditorKind(int32_t key) override;
    int32_t getRowCount() override;
    bool canEditCell(int32_t row, int32_t column) override;
    void storeRowSelected(int32_t row, bool selected) override;
    bool isRowSelected(int32_t row) override;
    void onSortKeysChanged(const std::vector<Hcy::TKL::DETAIL::SortKey>& marks) override;
    Hcy::GP::String getColumnName(int32_t key) override { return columnChooserName(key); }
    void getCellItems(int32_t row, int32_t key, std::vector<CellItem>& items) override;
    void getControlRange(int32_t& first, int32_t& last) override;
    std::vector<int32_t> getControlKeys() override;
    std::unique_ptr<Hcy::TKL::Control> createCellControl(int32_t index, bool asTemplate) override;
    int32_t getControlAlignment(int32_t index) override { return index == kPrelistenButton ? 0 : 2; }
    bool acceptControl(Hcy::TKL::Control& control, int32_t row, int32_t key) override;
    void onControlChanged(int32_t index, void* record, int32_t row, int32_t key) override;
    void paintRow(Hcy::UIA::Picture& picture, int32_t row, int32_t firstColumn, int32_t lastColumn) override;
    void paintCell(Hcy::UIA::Picture& picture, int32_t row, int32_t column, const Hcy::UIA::Rect& rect) override;
    void paintHeaderCell(Hcy::UIA::Picture& picture, int32_t column, const Hcy::UIA::Rect& rect) override;
    bool beginEdit(int32_t row, int32_t column) override;
    using ListControlCustomControls::beginEdit;
    void endEdit(bool notify, int32_t sourceEvent = 0, const void* sourceData = nullptr) override;
    void cancelEdit(bool notify) override;
    bool notify(int32_t event, Hcy::TKL::DETAIL::ListNotification& record) override;
    bool handleEvent(int32_t type, void* event) override;
    void invalidate(uint32_t mask = 0) override;
    // The background only where no row lies: the rows, edge to edge, cover
    // the rest (a full list is filled once, not twice).
    bool paintRegion(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region) override;
    void setForm(Hcy::TKL::Form* form) override;
    void detachFromForm() override;

    // ---- the collection's news ----------------------------------------------------------
    void onEntriesChanged(const std::set<uint32_t>& ids) override;
    void onListsChanged(const std::set<Hcy::GP::String>& paths) override;
    void onListSelectionChanged(const Hcy::GP::String& path, int32_t index, bool selected) override;

private:
    struct SetupRecord {
        int32_t id;
        int32_t width;
    };
    // The readable records of a setup text, in order.
    static std::vector<SetupRecord> readSetup(const std::string& text);
    void applySetup(const std::string& text);
    void applyModeRules(bool normal);
    void syncSortIndicator();
    void notifySinks(const std::function<void(SorvaneListControlSink&)>& call);
    SmartPtr<ContentEntryTrack> trackAtRow(int32_t row) const;
    void setSelectedCoverKey(const Hcy::GP::String& key);
    void commitTrack(const SmartPtr<ContentEntryTrack>& track, bool alsoMain);
    int32_t visibleRowsPerPage();
    int32_t buttonWidth(Hcy::TKL::Control& button);
    void showButtons(const std::vector<Hcy::TKL::Control*>& kept, bool on);
    void releasePictures();

    IAppBase* m_engine = nullptr;
    SmartPtr<ContentList> m_list;
    Hcy::GP::String m_listName;
    SmartPtr<ContentCollectionMgr> m_collection;
    uint32_t m_capabilities = 0;
    std::vector<uint32_t> m_rowMapping;
    // Entry index -> its first row under the mapping, -1 for none; as long
    // as the list has rows.
    std::vector<int32_t> m_rowOfEntry;
    // The row being painted and its entry, looked up once for all its
    // cells.
    int32_t m_paintRow = -1;
    SmartPtr<ContentEntry> m_paintEntry;
    bool m_mappingInUse = false;
    int32_t m_originKind = OriginMain;
    bool m_historyMode = false;
    bool m_downloadsMode = false;
    int32_t m_sortColumn = -1;
    int32_t m_sortDirection = 2;
    int32_t m_iconSortColumn = -1;
    int32_t m_iconSortPosition = 0;
    std::map<int32_t, std::vector<int32_t>> m_iconSortCycles;
    std::vector<ListSortKey> m_sortKeys;
    int32_t m_extendAnchor = -1;
    bool m_findRelatedButtons = false;
    bool m_extraButtons = true;
    bool m_inPlaceEditAllowed = true;
    bool m_editable = false;
    std::string m_normalSetup;
    std::string m_historySetup;
    // Ids a setup text gave width 0: hidden, and written back as 0.
    std::set<int32_t> m_zeroWidthIds;
    std::atomic<int32_t> m_repaintCountdown{0};
    bool m_rowColourOverridden = false;
    bool m_suppressNextPress = false;
    bool m_applyingSetup = false;
    // The entry the open edit began on (0: none).
    uint32_t m_editEntryId = 0;
    CallbackSink m_listeners{true};
    Hcy::GP::CriticalSection m_invalidateLock;
    mutable Hcy::GP::CriticalSection m_coverLock;
    Hcy::GP::String m_selectedCoverKey;
    std::vector<Hcy::TKL::Control*> m_findRelatedControls;
    std::vector<Hcy::TKL::Control*> m_extraControls;
    std::array<Hcy::UIA::Picture*, 4> m_pictures{};
};
