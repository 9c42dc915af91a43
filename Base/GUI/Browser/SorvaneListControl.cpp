/*
 * Shows a ContentList as rows and columns and translates between the rows on screen and the list's
 * entry indices, which differ once a row mapping is given. setList ties the parts together: it
 * stores the old list's view position, swaps the column setup between history and other lists,
 * builds the mapping and restores the new list's position. Selection lives in the collection
 * manager under the list's path, so changes are written there first and then mirrored with
 * selectionStoreChanged. Header clicks become sort keys that the sinks receive, and the indicator
 * is read back from the list's own sort order. Collection news starts a countdown, and
 * tickRepaintCountdown later refreshes the view.
 */
#include "Base/GUI/Browser/SorvaneListControl.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/tkl/EditValue.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>
#include <sstream>

using Hcy::GP::String;
using Hcy::TKL::EditValue;
using Hcy::TKL::DETAIL::ListNotification;
using Hcy::TKL::DETAIL::SortKey;

namespace {

// Indexed by column id, not by position on screen, so the order must follow the ids. Columns 0, 24
// and 32 to 34 have no header text; columnChooserName supplies its own words for the icon and
// prelisten columns.
const char16_t* const kTitles[SorvaneListControl::kColumnCount] = {
    u"",            u"#",           u"Title",        u"Artist",       u"Time",        u"BPM",
    u"Track",       u"Release",     u"Label",        u"Genre",        u"Key",         u"Comment",
    u"Key Lyrics",  u"Comment2",    u"File",         u"Analyzed",     u"Remixer",     u"Producer",
    u"Mix",         u"Catalog No.", u"Release Date", u"Bitrate",      u"Rating",      u"PlayCount",
    u"",            u"Cover Art",   u"Last Played",  u"Import Date",  u"Starttime",   u"Duration",
    u"Deck",        u"Progress",    u"",             u"",             u"",            u"unknown",
};

// The pictures the control takes from the skin, in m_pictures order.
constexpr uint32_t kPictureIds[4] = {SorvaneListControl::kCoverOverlayPicture, SorvaneListControl::kIconStripPicture,
                                     SorvaneListControl::kRatingStripPicture, SorvaneListControl::kSortArrowPicture};

// The scroll-bar and frame panels of the pane: (panel type, picture id)
// for its nine parts.
constexpr std::pair<uint32_t, uint32_t> kPaneParts[9] = {{3, 52}, {3, 14}, {2, 40}, {2, 32}, {3, 52},
                                                         {3, 14}, {2, 18}, {2, 13}, {2, 8}};

// One source shared by the controls of the process. While it is null, paintCell leaves the cover
// cells without a picture.
std::atomic<SorvaneListControl::CoverPictureSource> g_coverSource{nullptr};

} // namespace

void SorvaneListControl::setCoverPictureSource(CoverPictureSource source) { g_coverSource.store(source); }

// Packs the flags into the mask setList takes. Bit 2 is the one tested in this code: it turns off
// in-place editing. For example, readOnly with b8 gives 2 | 8 = 10.
uint32_t SorvaneListControl::makeListCapabilities(bool readOnly, bool b4, bool b8, bool b16, bool b32)
{
    return (readOnly ? 2u : 0u) | (b4 ? 4u : 0u) | (b8 ? 8u : 0u) | (b16 ? 16u : 0u) | (b32 ? 32u : 0u);
}

SorvaneListControl::SorvaneListControl() : ListControlCustomControls(registeredTypeName(), kColumnCount)
{
    // For each origin, the sort columns that successive clicks on the icon header step through.
    // The order matters, because onSortKeysChanged advances by position: from position 0 of {33,
    // 32, 34} the clicks give 32, then 34, then 33. A one-element cycle stays on its column.
    m_iconSortCycles = {{OriginMain, {33, 32, 34}}, {OriginOther, {33, 32}}, {OriginHistory, {35}},
                        {OriginSpecial, {33, 32}}};
    setSelectionMode(SelectMultiple);
    // Rows and cells edge to edge: the stripes are the grid.
    setRowSpacing(0);
    setColumnSpacing(0);
    // The initial arrangement: each move takes the column from where it
    // stands now to a lower position.
    for (const auto& [id, position] : {std::pair{28, 2}, {29, 3}, {30, 4}, {24, 1}, {25, 3}})
        moveColumn(positionOfKey(id), position);
    // Widths are addressed by id through positionOfKey, because the moves above have already
    // changed the positions.
    for (const auto& [id, width] : {std::pair{0, 35}, {1, 35}, {4, 50}, {24, 16}, {25, 75}, {6, 35}, {10, 35},
                                    {14, 200}, {20, 80}, {27, 80}, {26, 80}, {21, 80}, {22, 74}})
        setColumnWidth(positionOfKey(id), width);
    setColumnVisible(ColProgress, false);
    // Both stored setups start from this arrangement. It is taken before applyModeRules hides
    // columns 28 to 30, so the history setup still has them shown.
    m_normalSetup = getColumnSetup();
    m_historySetup = m_normalSetup;
    for (int32_t id : {32, 35, 33, 34}) setColumnVisible(id, false);
    applyModeRules(true);
}

SorvaneListControl::~SorvaneListControl()
{
    // Taking the list away first stores its view position and removes this control from the
    // collection's sinks, so no news reaches a control that is gone.
    setList(nullptr, nullptr, 0);
    releasePictures();
}

// ---- rows and entries -------------------------------------------------------------------------

int32_t SorvaneListControl::rowToEntryIndex(int32_t row) const
{
    // A negative row counts as row 0. With a mapping, a row past the end gives the last mapped
    // entry, and an empty mapping gives -1, which callers must check. With the mapping {4, 7, 9},
    // row 1 gives 7, row 5 gives 9 and row -3 gives 4. Without a mapping the row is returned with
    // no upper bound.
    if (!m_list) return 0;
    const int32_t r = std::max(row, 0);
    if (!m_mappingInUse) return r;
    if (m_rowMapping.empty()) return -1;
    return int32_t(m_rowMapping[size_t(std::min<int64_t>(r, int64_t(m_rowMapping.size()) - 1))]);
}

int32_t SorvaneListControl::entryIndexToRow(int32_t entryIndex) const
{
    if (!m_list) return 0;
    if (!m_mappingInUse) return entryIndex;
    // An entry the mapping leaves out gives 0, the same answer as for the first row. Callers that
    // must tell the two apart, such as moveSelection and scrollToEntry, look into m_rowOfEntry
    // themselves.
    if (entryIndex < 0 || size_t(entryIndex) >= m_rowOfEntry.size()) return 0;
    const int32_t row = m_rowOfEntry[size_t(entryIndex)];
    return row < 0 ? 0 : row;
}

SmartPtr<ContentEntry> SorvaneListControl::entryAtRow(int32_t row) const
{
    if (!m_list) return nullptr;
    // While paintRow draws a row, its cells share the entry fetched once at the start, so they
    // agree with each other even if the list changes meanwhile.
    if (row == m_paintRow) return m_paintEntry;
    const int32_t index = rowToEntryIndex(row);
    return index < 0 ? nullptr : m_list->getEntry(index);
}

SmartPtr<ContentEntryTrack> SorvaneListControl::trackAtRow(int32_t row) const
{
    SmartPtr<ContentEntry> entry = entryAtRow(row);
    SmartPtr<ContentEntryTrack> track;
    // An entry that is not a track gives null; the reset drops whatever a failed conversion may
    // have left in the pointer.
    if (entry && !entry->toTrack(track)) track.reset();
    return track;
}

int32_t SorvaneListControl::getRowCount()
{
    if (!m_list) return 0;
    return m_mappingInUse ? int32_t(m_rowMapping.size()) : m_list->rowCount();
}

// ---- setList ------------------------------------------------------------------------------------

SmartPtr<ContentList> SorvaneListControl::setList(const SmartPtr<ContentList>& list,
                                                  const std::vector<uint32_t>* mapping, uint32_t capabilities)
{
    // The edit belongs to a cell of the old list, so it ends before m_list changes.
    if (isEditing()) cancelEdit(false);
    setSortKeys({});
    m_sortColumn = -1;
    // 2 means no sort, for which paintHeaderCell draws no arrow; 0 is ascending and 1 descending.
    m_sortDirection = 2;
    // Keeps the old list alive for the rest of the method, even if m_list held the last reference
    // to it, and is handed to the caller at the end.
    SmartPtr<ContentList> previous = m_list;
    if (m_list && m_collection) {
        // Must come before m_listName is replaced, as the position is stored under the old path.
        // Offsets are stored negated and negated again on return: an offsetY of -120 is kept as
        // 120 and restored with scrollTo(..., -120).
        m_collection->setListViewPosition(m_listName, {-offsetX(), -offsetY()});
        m_collection->removeSink(this);
    }
    m_list = list;
    m_capabilities = capabilities;
    m_listName = m_list ? m_list->getPath() : String();
    m_collection = m_list ? m_list->getManager() : nullptr;

    const bool history = m_list && m_list->getKind() == ContentListTypeHistory;
    const bool modeChanged = history != m_historyMode;
    // The columns on screen still belong to the mode being left, so they are saved into that
    // mode's setup before the flag flips.
    if (modeChanged) (m_historyMode ? m_historySetup : m_normalSetup) = columnSetup();
    m_historyMode = history;

    if (m_list) {
        m_editable = m_inPlaceEditAllowed && !(capabilities & 2);
        if (m_collection) m_collection->addSink(this);
        int32_t origin = OriginMain;
        // A list whose manager is not the engine's main collection counts as coming from
        // elsewhere. Without an engine there is nothing to compare with, and the origin stays
        // OriginMain.
        if (m_historyMode) origin = OriginHistory;
        else if (m_collection && m_collection != engineCollectionMgr(m_engine) && m_engine) origin = OriginOther;
        // A position in one origin's icon sort cycle means nothing in another's, since the cycles
        // differ in length and content.
        if (origin != m_originKind) {
            m_iconSortPosition = 0;
            m_iconSortColumn = -1;
        }
        m_originKind = origin;
    }
    // Runs after m_historyMode has its new value: the two setters apply a setup only when it
    // belongs to the current mode and merely store it otherwise.
    if (modeChanged) {
        if (m_historyMode) setSecondColumnSetup(m_historySetup);
        else setNormalColumnSetup(m_normalSetup);
    }

    // The selected cover: the last selected row that has one.
    String key = u"changed";
    // These are entry indices, as the list's selection knows nothing of the mapping. The loop has
    // no early exit, so a later cover replaces an earlier one; without any, the key stays
    // "changed".
    if (m_list) {
        for (int32_t row = m_list->firstSelected(); row >= 0; row = m_list->nextSelected(row)) {
            SmartPtr<ContentEntry> entry = m_list->getEntry(row);
            SmartPtr<ContentEntryTrack> track;
            if (entry && entry->toTrack(track) && track && !track->getCoverArtId().empty()) key = track->getCoverArtId();
        }
    }
    setSelectedCoverKey(key);

    m_rowMapping.clear();
    m_rowOfEntry.clear();
    m_mappingInUse = false;
    // A null mapping shows the whole list, while a pointer to an empty one shows no rows at all.
    if (m_list && mapping) {
        m_rowMapping = *mapping;
        m_mappingInUse = true;
        m_rowOfEntry.assign(size_t(m_list->rowCount()), -1);
        // Builds the reverse lookup, with -1 for entries that have no row. Going backwards lets
        // the first row win when an entry is mapped twice: {3, 0, 3} over four entries gives {1,
        // -1, -1, 0}. Mapped indices beyond the list are skipped here.
        for (size_t r = m_rowMapping.size(); r-- > 0;)
            if (m_rowMapping[r] < m_rowOfEntry.size()) m_rowOfEntry[m_rowMapping[r]] = int32_t(r);
    }
    // Follows the mapping, because isRowSelected and getRowCount translate through it. The stored
    // view position is restored after layout, when the new list's rows are known.
    selectionStoreChanged();
    invalidatePreferredWidths();
    layout();
    if (m_list) {
        const ListViewState& view = m_list->getViewState();
        scrollTo(-view.viewPositionA, -view.viewPositionB);
    } else {
        scrollTo(0, 0);
    }
    // The anchor is a row number of the previous list and would start the next extended selection
    // at an unrelated row.
    m_extendAnchor = -1;
    syncSortIndicator();
    // The extra reference gives each sink the same list and keeps it alive, even if a sink calls
    // setList during the notification.
    SmartPtr<ContentList> shown = m_list;
    notifySinks([&](SorvaneListControlSink& sink) { sink.onListChanged(this, shown); });
    invalidate();
    return previous;
}

void SorvaneListControl::notifySinks(const std::function<void(SorvaneListControlSink&)>& call)
{
    // The listener list holds untyped pointers, so what is registered must be a
    // SorvaneListControlSink pointer; a pointer to another base of the same object would be
    // misread here.
    m_listeners.notify([&](void* sink) { call(*static_cast<SorvaneListControlSink*>(sink)); });
}

int32_t SorvaneListControl::buttonWidth(Hcy::TKL::Control& button)
{
    auto* made = dynamic_cast<Hcy::TKL::SwitchControl*>(&button);
    const uint32_t id = made ? made->getPictureId() : 0;
    // The picture is acquired just to measure its frame and is released again, so the width is
    // read first. A control that is no switch, a picture id of 0 or a picture that cannot be had
    // falls back to kButtonWidth.
    Hcy::UIA::Picture* picture = id ? acquirePicture(id) : nullptr;
    const int32_t width = picture ? picture->getFrameWidth() : kButtonWidth;
    if (picture) releasePicture(id);
    return width;
}

void SorvaneListControl::showButtons(const std::vector<Hcy::TKL::Control*>& kept, bool on)
{
    // Every kept button gets the width of the first one's picture frame,
    // or none: a hidden button takes no room in its cell.
    const int32_t width = on && !kept.empty() ? buttonWidth(*kept.front()) : 0;
    Hcy::TKL::Form* content = hostedForm();
    for (Hcy::TKL::Control* c : kept) {
        // A live button stays parked until the pointer comes over its cell:
        // an enabled one would be the list's active control and take the
        // next press wherever it lands (a row's drag would never start).
        const bool live = content && c->form() == content;
        c->setEnabled(on && !live);
        c->setVisible(on && !live);
        // Position stays as it is; the width becomes the common one, and the height is raised to
        // kButtonWidth if it was smaller.
        const Hcy::UIA::Rect r = c->getRect();
        c->setRect(Hcy::UIA::Rect{r.left, r.top, r.left + width, r.top + std::max(r.height(), kButtonWidth)});
    }
}

void SorvaneListControl::setFindRelatedButtons(bool on)
{
    // The extra buttons show when both flags are on. Each of the two setters stores its own flag
    // and then tests the pair, so the order in which they are called does not matter.
    m_findRelatedButtons = on;
    showButtons(m_extraControls, on && m_extraButtons);
    showButtons(m_findRelatedControls, on);
    invalidate();
}

void SorvaneListControl::setExtraButtons(bool on)
{
    m_extraButtons = on;
    showButtons(m_extraControls, on && m_findRelatedButtons);
    invalidate();
}

void SorvaneListControl::setInPlaceEditAllowed(bool on)
{
    m_inPlaceEditAllowed = on;
    // The read-only bit of the list's capabilities outweighs the permission given here.
    m_editable = on && !(m_capabilities & 2) && m_list;
}

void SorvaneListControl::setDownloadsMode(bool on)
{
    m_downloadsMode = on;
    setColumnVisible(ColProgress, on);
}

// ---- column setup -------------------------------------------------------------------------------

Hcy::GP::String SorvaneListControl::columnTitle(int32_t id)
{
    if (id < 0 || id > 34) return u"unknown";
    return kTitles[id];
}

Hcy::GP::String SorvaneListControl::columnChooserName(int32_t id) const
{
    // An empty answer means the chooser does not offer the column. Ids below 28 are always
    // offered, 28 to 30 in history or downloads mode, and 31 in downloads mode alone: id 29 is
    // "Duration" for a history list and empty for an ordinary one.
    const bool offered = m_downloadsMode || id < 28 || (id <= 30 && m_historyMode);
    if (!offered || id < 0) return String();
    if (id == ColIcons) return u"Icons";
    if (id == ColPrelisten) return u"Prelisten";
    return columnTitle(id);
}

std::vector<SorvaneListControl::SetupRecord> SorvaneListControl::readSetup(const std::string& text)
{
    // Reads "<count> <id> <width> <id> <width> …" and keeps what is usable instead of refusing the
    // whole text. Of "3 4 50 4 60 5 70" the records {4, 50} and {5, 70} remain, since the first
    // mention of an id wins.
    std::vector<SetupRecord> records;
    std::istringstream in(text);
    std::string token;
    auto readNumber = [&](int64_t& out) {
        if (!(in >> token)) return false;
        // Decimal digits with an optional minus sign, nothing else.
        size_t start = token[0] == '-' ? 1 : 0;
        // Refuses a lone minus sign and limits the number to 11 digits, which always fit 64 bits,
        // so std::stoll below cannot throw.
        if (start == token.size() || token.size() - start > 11) return false;
        for (size_t i = start; i < token.size(); ++i)
            if (token[i] < '0' || token[i] > '9') return false;
        out = std::stoll(token);
        return true;
    };
    int64_t count = 0;
    std::streampos after;
    if (!readNumber(count) || count < 0) return records;
    // Bounds the loop whatever count the text claims. Skipped pairs use up the count as well.
    count = std::min<int64_t>(count, kColumnCount);
    std::vector<bool> used(kColumnCount, false);
    for (int64_t i = 0; i < count; ++i) {
        int64_t id = 0, width = 0;
        const bool idRead = readNumber(id);
        if (!idRead && in.eof()) break;
        // The width is read even when the id was bad, so that the pairs stay in step: in "2 x 10 5
        // 70" the pair "x 10" is skipped and {5, 70} is still found.
        const bool widthRead = readNumber(width);
        if (!idRead || !widthRead) {
            if (in.eof()) break;
            continue;
        }
        if (id < 0 || id >= kColumnCount || used[size_t(id)]) continue;
        // INT32_MIN is refused too, because its negation does not fit 32 bits and a negative width
        // stands for a hidden column of that width.
        if (width <= INT32_MIN || width > INT32_MAX) continue;
        used[size_t(id)] = true;
        records.push_back(SetupRecord{int32_t(id), int32_t(width)});
    }
    return records;
}

void SorvaneListControl::applySetup(const std::string& text)
{
    const std::vector<SetupRecord> records = readSetup(text);
    std::string clean = std::to_string(records.size()) + " ";
    std::set<int32_t> zero;
    for (const SetupRecord& r : records) {
        // The toolkit reads a width of 0 as visible; here it hides.
        int32_t width = r.width;
        // A column of width 0 is passed on as hidden with width 1, and its id is remembered so
        // that columnSetup can write the 0 back: "1 7 0" is applied as "1 7 -1 ".
        if (width == 0) {
            width = -1;
            zero.insert(r.id);
        }
        clean += std::to_string(r.id) + " " + std::to_string(width) + " ";
    }
    // While set, onSortKeysChanged returns at once, so a change of marks caused by the new columns
    // does not reach the sinks as a sort request.
    m_applyingSetup = true;
    // The remembered ids change only if the toolkit accepts the text; after a refusal the columns
    // are still those of the earlier setup.
    if (setColumnSetup(clean)) m_zeroWidthIds = std::move(zero);
    m_applyingSetup = false;
}

std::string SorvaneListControl::columnSetup()
{
    std::string text = std::to_string(columnRecords().size()) + " ";
    for (const ColumnRecord& r : columnRecords()) {
        // A hidden column is written with its remembered width negated, so that showing it again
        // can bring the width back. The widening to 64 bits keeps the negation from overflowing.
        int64_t width = r.hiddenWidth != 0 ? -int64_t(r.hiddenWidth) : getColumnWidth(positionOfKey(int32_t(r.key)));
        // Both conditions are needed: a column hidden later at another width is no longer the 0
        // that was read and keeps its real width.
        if (r.hiddenWidth == 1 && m_zeroWidthIds.count(int32_t(r.key))) width = 0;
        text += std::to_string(r.key) + " " + std::to_string(width) + " ";
    }
    return text;
}

// The current mode's setup is read from the live columns, since its stored text goes stale as soon
// as the user moves or resizes one. The other mode's text is still exact.
std::string SorvaneListControl::normalSetup() { return m_historyMode ? m_normalSetup : columnSetup(); }
std::string SorvaneListControl::historySetup() { return m_historyMode ? columnSetup() : m_historySetup; }

void SorvaneListControl::applyModeRules(bool normal)
{
    // Runs after applySetup, because the applied text may show columns the mode does not allow. A
    // history setup keeps its own choice for these ids; the progress column follows the downloads
    // mode in either case.
    if (normal) {
        for (int32_t id : {32, 35, 33, 34}) setColumnVisible(id, false);
        for (int32_t id : {28, 29, 30}) setColumnVisible(id, m_historyMode);
    }
    setColumnVisible(ColProgress, m_downloadsMode);
}

void SorvaneListControl::setNormalColumnSetup(const std::string& text)
{
    if (!m_historyMode) {
        applySetup(text);
        applyModeRules(true);
    } else {
        // In history mode the text just waits here until setList switches back to an ordinary list
        // and applies it.
        m_normalSetup = text;
    }
}

void SorvaneListControl::setSecondColumnSetup(const std::string& text)
{
    if (m_historyMode) {
        applySetup(text);
        applyModeRules(false);
    } else {
        m_historySetup = text;
    }
}

// ---- selection ----------------------------------------------------------------------------------

void SorvaneListControl::storeRowSelected(int32_t row, bool selected)
{
    if (!m_list || !m_collection) return;
    const int32_t index = rowToEntryIndex(row);
    // A row that maps to no entry is dropped; the others go into the collection's store, not into
    // a state of this control.
    if (index >= 0) m_collection->setListSelection(m_listName, index, selected);
}

bool SorvaneListControl::isRowSelected(int32_t row)
{
    if (!m_list) return false;
    const int32_t index = rowToEntryIndex(row);
    return index >= 0 && m_list->isSelected(index);
}

int32_t SorvaneListControl::visibleRowsPerPage()
{
    // The lower bound of 1 prevents a division by zero. One row is taken off so that a page step
    // keeps a row of the previous page in view: 400 pixels below the header at a pitch of 20 give
    // 19.
    const int32_t pitch = std::max(defaultRowHeight() + getRowSpacing(), 1);
    return (viewport().height() - (hasHeader() ? getHeaderHeight() : 0)) / pitch - 1;
}

void SorvaneListControl::moveSelection(int32_t delta, bool byPage, bool toEnd, bool extend)
{
    if (!m_list || m_list->rowCount() == 0 || !m_collection) return;
    const int32_t n = getRowCount();
    if (n == 0) return;
    const int32_t anchor = m_list->getViewState().anchor;
    int32_t row = anchor < 0 ? -1 : entryIndexToRow(anchor);
    // entryIndexToRow would give 0 for a current entry that the mapping hides, so this case is
    // turned into "no current row".
    if (m_mappingInUse && anchor >= 0 &&
        (size_t(anchor) >= m_rowOfEntry.size() || m_rowOfEntry[size_t(anchor)] < 0))
        row = -1;
    // Without a current row, moving down starts from -1 and moving up from n: among 10 rows a step
    // of 1 lands on row 0 and a step of -1 on row 9.
    if (row < 0 && delta < 0) row = n;
    if (toEnd) row = delta <= 0 ? 0 : n - 1;
    else if (byPage) row += delta * visibleRowsPerPage();
    else row += delta;
    row = std::clamp(row, 0, n - 1);
    if (!extend) {
        m_collection->clearListSelection(m_listName);
        m_collection->setListSelection(m_listName, rowToEntryIndex(row), true);
        m_extendAnchor = -1;
    } else {
        // The fixed end is taken at the first extending step and kept until a plain move or a new
        // list, because the list's own anchor follows the moving end. Starting at row 5, two steps
        // down select 5 to 7 and a step back up leaves 5 to 6.
        if (m_extendAnchor < 0) {
            const int32_t current = m_list->getViewState().anchor;
            m_extendAnchor = current < 0 ? -1 : entryIndexToRow(current);
        }
        m_collection->clearListSelection(m_listName);
        if (m_extendAnchor < 0) {
            m_collection->setListSelection(m_listName, rowToEntryIndex(row), true);
        } else {
            std::vector<int32_t> rows;
            const int32_t low = std::min(m_extendAnchor, row), high = std::max(m_extendAnchor, row);
            // The range is contiguous on screen but need not be in the list, so each row is
            // translated: with the mapping {4, 7, 9}, rows 0 and 1 select entries 4 and 7.
            for (int32_t r = low; r <= high; ++r) rows.push_back(rowToEntryIndex(r));
            m_collection->selectListItems(m_listName, rows);
            // The moving end stays the list's current entry.
            m_collection->setListSelection(m_listName, rowToEntryIndex(row), true);
        }
    }
    selectionStoreChanged();
    scrollRowIntoView(row);
    invalidate();
}

void SorvaneListControl::selectAll()
{
    if (!m_list || !m_collection) return;
    std::vector<int32_t> rows;
    const int32_t n = getRowCount();
    rows.reserve(size_t(n));
    // Goes by the shown rows, so entries the mapping hides are not handed over.
    for (int32_t r = 0; r < n; ++r) rows.push_back(m_mappingInUse ? int32_t(m_rowMapping[size_t(r)]) : r);
    m_collection->selectListItems(m_listName, rows);
    selectionStoreChanged();
    invalidate();
}

void SorvaneListControl::scrollToEntry(const SmartPtr<ContentEntry>& entry)
{
    if (!m_list || !entry) return;
    const int32_t index = m_list->firstPositionOf(entry);
    if (index < 0) return;
    // An entry hidden by the mapping causes no scrolling; entryIndexToRow would answer row 0 for
    // it.
    if (m_mappingInUse && (size_t(index) >= m_rowOfEntry.size() || m_rowOfEntry[size_t(index)] < 0)) return;
    const int32_t row = entryIndexToRow(index);
    const int32_t top = rowTop(row);
    const int32_t height = getRowHeight(row);
    const int32_t header = hasHeader() ? getHeaderHeight() : 0;
    const int32_t visibleTop = -offsetY();
    const int32_t visibleHeight = viewport().height() - header;
    // A row that is already wholly in view leaves the view where it is.
    if (top >= visibleTop && top + height <= visibleTop + visibleHeight) return;
    // Puts the row's top at the middle of the area below the header: with 400 visible pixels and a
    // top of 1000, the offset becomes -800.
    scrollTo(offsetX(), -(top - visibleHeight / 2));
}

// ---- sorting --------------------------------------------------------------------------------------

void SorvaneListControl::onSortKeysChanged(const std::vector<SortKey>& marks)
{
    if (m_applyingSetup) return;
    if (marks.empty() || !m_list) {
        m_sortColumn = -1;
        m_sortDirection = 2;
        return;
    }
    const int32_t first = keyAtPosition(marks.front().position);
    // The number column stands for no key at all: the sinks receive an empty key list.
    if (first == ColNumber) {
        m_sortKeys.clear();
        m_iconSortPosition = 0;
        m_iconSortColumn = -1;
    } else if (first == ColIcons) {
        // An icon sort replaces the other keys, and each click moves one step on in the origin's
        // cycle, wrapping at its end.
        m_sortKeys.clear();
        const std::vector<int32_t>& cycle = m_iconSortCycles[m_originKind];
        m_iconSortPosition = (m_iconSortPosition + 1) % int32_t(cycle.size());
        m_iconSortColumn = cycle[size_t(m_iconSortPosition)];
        m_sortKeys.push_back(ListSortKey{m_iconSortColumn, 0});
    } else {
        // Oldest mark first, so that the newest click leads the keys.
        for (size_t i = marks.size(); i-- > 0;) {
            const int32_t id = keyAtPosition(marks[i].position);
            if (id < 0 || id == ColIcons || id == ColNumber) continue;
            int32_t direction = marks[i].direction == SortKey::Descending ? 1 : 0;
            // A new click on the column that already leads in ascending order turns it to
            // descending, even when the toolkit's mark still says ascending.
            if (i == 0 && id == m_sortColumn && m_sortDirection == 0) direction = 1;
            // The column's earlier key goes before the new one is put in front, so a column is
            // never listed twice. With Artist leading, a click on BPM gives BPM, then Artist.
            std::erase_if(m_sortKeys, [&](const ListSortKey& k) { return k.column == id; });
            m_sortKeys.insert(m_sortKeys.begin(), ListSortKey{id, direction});
        }
        if (m_sortKeys.size() > 2) m_sortKeys.resize(2);
    }
    // The sinks get a copy, so nothing they cause in this control can change the keys halfway
    // through the notification.
    const std::vector<ListSortKey> keys = m_sortKeys;
    notifySinks([&](SorvaneListControlSink& sink) { sink.onSortRequested(keys); });
    // The indicator is taken from the order the list holds after the sinks have acted, not from
    // what was asked for, so a request nobody carried out is not shown as done.
    syncSortIndicator();
}

void SorvaneListControl::syncSortIndicator()
{
    const ListSortOrder* order = m_list ? &m_list->getViewState().sortOrder : nullptr;
    if (!order || order->empty()) {
        m_sortColumn = -1;
        m_sortDirection = 2;
        return;
    }
    const ListSortKey& key = order->front();
    m_sortColumn = key.column;
    m_sortDirection = key.direction == 0 ? 0 : 1;
    // Ids 32 to 35 are sort columns behind the icon header, so the mark goes to ColIcons. Finding
    // the place in the cycle again lets the next click continue from the order the list really
    // has.
    if (key.column >= 32 && key.column <= 35) {
        m_iconSortColumn = key.column;
        m_sortColumn = ColIcons;
        const std::vector<int32_t>& cycle = m_iconSortCycles[m_originKind];
        auto found = std::find(cycle.begin(), cycle.end(), key.column);
        m_iconSortPosition = found == cycle.end() ? 0 : int32_t(found - cycle.begin());
    }
}

// ---- drawing ------------------------------------------------------------------------------------

int32_t SorvaneListControl::ratingFrame(int32_t ranking)
{
    if (ranking <= 0) return 0;
    // Rounds up in steps of 51, so any ranking above 0 shows at least frame 1: 51 gives 1, 52
    // gives 2 and 255 gives 5.
    return (std::min(ranking, 255) + 50) / 51;
}

uint32_t SorvaneListControl::rowColour(int32_t row)
{
    // Selection outranks the play-state marking, and both outrank the stripes.
    if (isRowSelected(row)) return kSelectedRowColour;
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    if (track && (track->getPlayStateFlags() & kMarkingStateBits)) return kMarkedRowColour;
    return (row & 1) ? kOddRowColour : kRowColour;
}

void SorvaneListControl::paintRow(Hcy::UIA::Picture& picture, int32_t row, int32_t firstColumn, int32_t lastColumn)
{
    // Cleared first so that entryAtRow does a real lookup instead of returning an entry kept for
    // painting; the row number is set once the entry is there.
    m_paintRow = -1;
    m_paintEntry = entryAtRow(row);
    m_paintRow = row;
    const uint32_t colour = rowColour(row);
    // Makes invalidate do nothing, so the colour changes for this row cannot request another
    // repaint from within the painting. It is cleared only after the usual colours are back.
    m_rowColourOverridden = true;
    setCellColour(colour == kSelectedRowColour ? kRowColour : colour);
    setSelectionColour(kSelectedRowColour);
    ListControlCustomControls::paintRow(picture, row, firstColumn, lastColumn);
    setCellColour(kRowColour);
    setSelectionColour(kSelectedRowColour);
    m_rowColourOverridden = false;
    m_paintRow = -1;
    m_paintEntry.reset();
}

void SorvaneListControl::paintCell(Hcy::UIA::Picture& picture, int32_t row, int32_t column, const Hcy::UIA::Rect& rect)
{
    ListControlCustomControls::paintCell(picture, row, column, rect);
    if (keyAtPosition(column) != ColCoverArt) return;
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    // Loaded once into a local, so a source replaced or removed meanwhile cannot turn null between
    // the test and the call.
    const CoverPictureSource source = g_coverSource.load();
    if (!track || !source || track->getCoverArtId().empty()) return;
    const std::shared_ptr<const Hcy::UIA::Picture> cover = source(track->getCoverArtId());
    if (!cover) return;
    picture.drawFrame(rect.left, rect.top, *cover, 0);
    // The overlay sits on the cover's lower left corner: a cover 60 pixels high and an overlay of
    // 20 put it 40 pixels below the cell's top.
    if (Hcy::UIA::Picture* overlay = m_pictures[0])
        picture.drawFrame(rect.left, rect.top + cover->getFrameHeight() - overlay->getFrameHeight(), *overlay, 0);
}

void SorvaneListControl::paintHeaderCell(Hcy::UIA::Picture& picture, int32_t column, const Hcy::UIA::Rect& rect)
{
    const int32_t id = keyAtPosition(column);
    const bool sortHeader = id == m_sortColumn && id != ColNumber && id != ColPrelisten;
    if (sortHeader) headerItem().setColour(kSortHeaderColour);
    // A title wider than its column ends a few pixels before the next
    // one begins: clipped at the border itself it would run into the next
    // title as one word.
    headerItem().draw(picture, rect, 0, rect);
    {
        // The lower bound keeps the rectangle from turning inside out when a column is narrower
        // than the gap.
        const Hcy::UIA::Rect text{rect.left, rect.top, std::max(rect.left, rect.right - kHeaderTextGap), rect.bottom};
        Hcy::UIA::PictureClipScope clip(picture, text);
        ListControlCustomControls::paintHeaderCell(picture, column, rect);
    }
    if (sortHeader) headerItem().setColour(kHeaderColour);
    Hcy::UIA::Picture* arrows = m_pictures[3];
    if (!arrows || id != m_sortColumn || m_sortDirection == 2) return;
    // Frame 1 marks ascending and frame 0 descending. Under the icon header the frame tells which
    // of the sort columns 32 to 35 is in use, not the direction.
    int32_t frame = m_sortDirection == 0 ? 1 : 0;
    if (id == ColIcons) {
        switch (m_iconSortColumn) {
        case 35: frame = 2; break;
        case 33: frame = 3; break;
        case 34: frame = 4; break;
        case 32: frame = 5; break;
        default: return;
        }
    }
    picture.drawFrame(rect.right - 4 - arrows->getFrameWidth(), rect.bottom - arrows->getFrameHeight(), *arrows, frame);
}

std::vector<int32_t> SorvaneListControl::iconFrames(int32_t row)
{
    std::vector<int32_t> frames;
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    if (!track) return frames;
    if (track->getAttr53State() == 0) frames.push_back(17);
    else if (track->getAttr53State() == 1) frames.push_back(18);
    if ((track->getEntryFlags() & 16) && !(track->getEntryFlags() & 1)) frames.push_back(5);
    SmartPtr<ContentEntryTrack> tested = track;
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    // For a list of another collection, the remaining icons describe the main collection's entry
    // with the same location. If the main collection has no such track, frame 16 says so and ends
    // the row of icons.
    if (main && m_collection && main != m_collection) {
        SmartPtr<ContentEntry> inMain = main->lookupEntry(track->getLocationId());
        SmartPtr<ContentEntryTrack> mainTrack;
        if (!inMain || !inMain->toTrack(mainTrack) || !mainTrack) {
            frames.push_back(16);
            return frames;
        }
        tested = mainTrack;
    }
    if (tested->getFlags() & 16) frames.push_back(15);
    const uint32_t state = tested->getPlayStateFlags();
    // The order of this table is the order of the icons, not that of the bits: a state of 33 (32 |
    // 1) gives frames 1 and 10.
    const std::pair<uint32_t, int32_t> stateFrames[] = {{16, 0}, {32, 1}, {64, 2}, {128, 3}, {1, 10}, {2, 7}};
    for (const auto& [bit, frame] : stateFrames)
        if (state & bit) frames.push_back(frame);
    return frames;
}

void SorvaneListControl::getCellItems(int32_t row, int32_t key, std::vector<CellItem>& items)
{
    if (row < 0) return;
    // The key is a column id, so the icons follow their column wherever it is moved. A strip that
    // could not be acquired leaves the cell without items.
    if (key == ColIcons && m_pictures[1]) {
        for (int32_t frame : iconFrames(row)) items.push_back(CellItem{ItemFromLeft, m_pictures[1], frame});
    } else if (key == ColRating && m_pictures[2]) {
        SmartPtr<ContentEntryTrack> track = trackAtRow(row);
        if (track) items.push_back(CellItem{ItemFromRight, m_pictures[2], ratingFrame(track->getRanking())});
    }
}

void SorvaneListControl::invalidate(uint32_t mask)
{
    // Set by paintRow while it switches colours for a single row.
    if (m_rowColourOverridden) return;
    Hcy::GP::CriticalSectionGuard guard(&m_invalidateLock);
    ListControlCustomControls::invalidate(mask);
}

bool SorvaneListControl::paintRegion(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region)
{
    const Hcy::UIA::Rect& rect = getRect();
    const Hcy::UIA::Rect& view = viewport();
    // Computed in 64 bits, as an offset and a long list's height may not fit 32 bits together.
    // Without rows the content counts as 0 high, so the view's background is filled.
    const int64_t rowsBottom = int64_t(view.top) + offsetY() + (getRowCount() > 0 ? contentHeight() : 0);
    const int64_t rowsRight = int64_t(view.left) + offsetX() + contentWidth();
    auto fill = [&](int64_t left, int64_t top, int64_t right, int64_t bottom, const Hcy::UIA::Rect& area) {
        const int64_t l = std::max<int64_t>(left, area.left), t = std::max<int64_t>(top, area.top);
        const int64_t r = std::min<int64_t>(right, area.right), b = std::min<int64_t>(bottom, area.bottom);
        if (l < r && t < b) picture.fillRect(int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t), kBackgroundColour);
    };
    for (const Hcy::GP::RegionRect& r : region) {
        Hcy::UIA::Rect area{r.left, r.top, r.right, r.bottom};
        if (!area.intersect(rect)) continue;
        Hcy::UIA::PictureClipScope scope(picture, area);
        // The margins (header band, bars), then the view below and right of the rows.
        fill(rect.left, rect.top, rect.right, view.top, area);
        fill(rect.left, view.bottom, rect.right, rect.bottom, area);
        fill(rect.left, view.top, view.left, view.bottom, area);
        fill(view.right, view.top, rect.right, view.bottom, area);
        // With a view from 100 to 500, an offset of -50 and 200 pixels of rows, the rows end at
        // 250 and the strip from 250 to 500 is filled. The next fill stops at the same edge, so
        // the two do not overlap.
        fill(view.left, std::max<int64_t>(rowsBottom, view.top), view.right, view.bottom, area);
        fill(std::max<int64_t>(rowsRight, view.left), view.top, view.right, std::min<int64_t>(rowsBottom, view.bottom),
             area);
    }
    return ListControlCustomControls::paintRegion(picture, region);
}

void SorvaneListControl::releasePictures()
{
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        // Each filled slot matches one acquirePicture call in setForm. Emptying the slot lets this
        // method run repeatedly, as it does on detaching and again on destruction, without
        // releasing a picture twice.
        if (m_pictures[i]) releasePicture(kPictureIds[i]);
        m_pictures[i] = nullptr;
    }
}

void SorvaneListControl::setForm(Hcy::TKL::Form* form)
{
    ListControlCustomControls::setForm(form);
    setCellColour(kRowColour);
    setSelectionColour(kSelectedRowColour);
    setHeaderColour(kHeaderColour);
    setBackgroundType(Hcy::TKL::TextPanelNone);
    setGridColour(kBackgroundColour);
    setCellType(Hcy::TKL::TextPanelColour);
    setHeaderType(Hcy::TKL::TextPanelColour);
    for (int32_t part = 0; part < 9; ++part) {
        // The toolkit's parts are numbered from 1, the table from 0.
        setPartType(part + 1, kPaneParts[part].first);
        setPartPicture(part + 1, kPaneParts[part].second);
    }
    // Pictures held from an earlier form are given back before the slots are filled anew.
    releasePictures();
    for (size_t i = 0; i < m_pictures.size(); ++i) m_pictures[i] = acquirePicture(kPictureIds[i]);
}

void SorvaneListControl::detachFromForm()
{
    // Done while the control still has its form, before the base class detaches.
    releasePictures();
    // The toolkit deletes the buttons.
    m_findRelatedControls.clear();
    // A pointer kept here would let a later showButtons touch a deleted button.
    m_extraControls.clear();
    ListControlCustomControls::detachFromForm();
}

void SorvaneListControl::tickRepaintCountdown()
{
    int32_t now = m_repaintCountdown.load();
    // Another thread may start the countdown at the same moment, so the decrement is retried with
    // the value just seen. It stops at 0 and never goes below.
    while (now > 0 && !m_repaintCountdown.compare_exchange_weak(now, now - 1)) {
    }
    // On success `now` holds the value before the decrement, so 1 means that this tick has just
    // ended the countdown.
    if (now != 1) return;
    // Rows may have come or gone: the bars and the selection mirror follow.
    selectionStoreChanged();
    invalidatePreferredWidths();
    layout();
    invalidate();
}

// ---- the collection's news ------------------------------------------------------------------------

void SorvaneListControl::onEntriesChanged(const std::set<uint32_t>&)
{
    int32_t idle = 0;
    // Starts the countdown only when it is idle. Changes that arrive while it runs do not push it
    // back, so a steady stream of them still leads to regular repaints, and nothing but the atomic
    // is touched here.
    m_repaintCountdown.compare_exchange_strong(idle, kRepaintDelayTicks);
}

void SorvaneListControl::onListsChanged(const std::set<Hcy::GP::String>& paths)
{
    // Unlike changed entries, changes to other lists cannot affect the rows shown.
    if (!paths.count(m_listName)) return;
    int32_t idle = 0;
    m_repaintCountdown.compare_exchange_strong(idle, kRepaintDelayTicks);
}

void SorvaneListControl::onListSelectionChanged(const Hcy::GP::String& path, int32_t index, bool selected)
{
    if (path != m_listName) return;
    String key;
    // The index is an entry index and needs no translation. Deselecting, or selecting something
    // that is not a track, leaves the key empty.
    if (selected && index >= 0 && m_list) {
        SmartPtr<ContentEntry> entry = m_list->getEntry(index);
        SmartPtr<ContentEntryTrack> track;
        if (entry && entry->toTrack(track) && track) key = track->getCoverArtId();
    }
    setSelectedCoverKey(key);
    invalidate();
}

void SorvaneListControl::setSelectedCoverKey(const Hcy::GP::String& key)
{
    Hcy::GP::CriticalSectionGuard guard(&m_coverLock);
    m_selectedCoverKey = key;
}

Hcy::GP::String SorvaneListControl::selectedCoverKey() const
{
    // The key is copied while the lock is held, so a caller never sees it half replaced by
    // setSelectedCoverKey.
    Hcy::GP::CriticalSectionGuard guard(&m_coverLock);
    return m_selectedCoverKey;
}

// ---- mouse and keys -----------------------------------------------------------------------------

bool SorvaneListControl::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        auto& mouse = *static_cast<Hcy::UIA::MouseEvent*>(event);
        if (mouse.isDoubleClick()) {
            const Hcy::TKL::DETAIL::ListCell cell = hitTest(Hcy::UIA::Point{mouse.x, mouse.y});
            if (cell.row >= 0 && cell.row < getRowCount()) {
                // The next left press is swallowed once, below, and does not reach the toolkit.
                // The double click itself still goes on to the base class.
                m_suppressNextPress = true;
                SmartPtr<ContentEntry> entry = entryAtRow(cell.row);
                const int32_t index = rowToEntryIndex(cell.row);
                if (entry)
                    notifySinks([&](SorvaneListControlSink& sink) { sink.onEntryDoubleClicked(entry, index); });
            }
        } else if (mouse.action == Hcy::UIA::MouseDown && mouse.button == Hcy::UIA::MouseLeft &&
                   m_suppressNextPress) {
            m_suppressNextPress = false;
            return true;
        }
    }
    // Outside an edit, keys are reported as not handled, so that whoever owns the control can use
    // them.
    if ((type == Hcy::UIA::EventKeyDown || type == Hcy::UIA::EventKeyUp) && !isEditing()) return false;
    const bool handled = ListControlCustomControls::handleEvent(type, event);
    if (type == Hcy::UIA::EventMouse && event) {
        const auto& mouse = *static_cast<Hcy::UIA::MouseEvent*>(event);
        if (mouse.button == Hcy::UIA::MouseRight && mouse.action == Hcy::UIA::MouseDown) {
            // The menu acts on the selection: a right press on a row that
            // is not selected selects it alone first (as a left click
            // would), so that "Load Track in Deck A" loads the row the user
            // pointed at; on a selected row the selection stays.
            const Hcy::TKL::DETAIL::ListCell cell = hitTest(Hcy::UIA::Point{mouse.x, mouse.y});
            if (cell.row >= 0 && cell.row < getRowCount() && !isRowSelected(cell.row))
                selectCell(cell.row, std::max(cell.column, 0), false, false, true);
            // Sent after the selection has been settled, so the sinks find the pressed row
            // selected. The press counts as handled whatever the base class answered.
            notifySinks([&](SorvaneListControlSink& sink) { sink.onContextMenuRequested(this, mouse.x, mouse.y); });
            return true;
        }
    }
    return handled;
}
