#include "Base/GUI/Browser/BrowserFormBase.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/ListLoaderThread.h"
#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/Log.h"

#include <cstdio>
#include <string>

void BrowserFormBase::UpdateContentListMappingThread::run()
{
    for (;;) {
        m_form.computeMapping(abortByte());
        if (!isAbortRequested()) {
            char line[64];
            std::snprintf(line, sizeof line, "  - %d entries found", int(m_form.mapping().size()));
            writeLog(2, std::string_view(line));
            break;
        }
        // The form's own stop ends the run. Any other abort came from the
        // collection, whose rows changed under the run: the list is mapped
        // again, or the form would wait for rows that never come. The stop
        // is looked at again after the flag is cleared: a stop asked in
        // between raises the flag once more, so the next run ends at once.
        if (m_stopAsked.load(std::memory_order_acquire)) break;
        clearAbort();
        if (m_stopAsked.load(std::memory_order_acquire)) break;
    }
    setFinished();
}

void (*BrowserFormBase::s_mappingStartedHook)(BrowserFormBase&, UpdateContentListMappingThread&) = nullptr;

BrowserFormBase::BrowserFormBase(IAppBase* engine) : m_engine(engine) {}

BrowserFormBase::~BrowserFormBase()
{
    // A load that runs ends before anything it reads into goes.
    m_listLoader.reset();
    releaseCommands();
    stopMappingThread();
}

void BrowserFormBase::setListPage(SorvaneListControl* page)
{
    m_listPage = page;
    if (page)
        becomeCommandOwner();
    else
        releaseCommands();
}

void BrowserFormBase::setCurrentList(const SmartPtr<ContentList>& list, uint32_t capabilities)
{
    stopMappingThread();
    // A select-all waiting for another list's rows is not this list's.
    if (list != m_currentList) m_selectAllPending = false;
    // Without a list nothing is to be mapped; a list set again keeps its
    // wish for rows, which the caller (or resumeMapping) starts.
    if (!list) m_mappingPending = false;
    m_currentList = list;
    m_capabilities = capabilities;
}

bool BrowserFormBase::startListMapping()
{
    stopMappingThread();
    // Nothing of an earlier run may be applied once a new one is asked for.
    m_mappingReady.store(false, std::memory_order_release);
    m_mappingActive = m_currentList && m_currentList->hasViewConditions();
    m_mappingPending = m_currentList && m_currentList->getManager();
    if (m_mappingActive) {
        m_filtering.store(true, std::memory_order_release);
        m_mappingThread = std::make_unique<UpdateContentListMappingThread>(*this);
        // The idle class; a system that refuses it runs the thread at the
        // priority it allows.
        if (!m_mappingThread->startThread(Hcy::GP::ThreadDefinitions::ClassIdle)) {
            m_mappingThread.reset();
            computeMapping(nullptr);
        } else if (s_mappingStartedHook) {
            s_mappingStartedHook(*this, *m_mappingThread);
        }
    } else {
        computeMapping(nullptr);
    }
    return m_mappingActive;
}

bool BrowserFormBase::computeMapping(QueryFlag* abort)
{
    if (!m_currentList || !m_currentList->getManager()) {
        m_filtering.store(false, std::memory_order_release);
        return false;
    }
    std::vector<uint32_t> rows;
    bool result = true;
    if (m_mappingActive) {
        result = m_currentList->getManager()->buildListView(m_currentList->getPath(), rows, abort);
    } else {
        rows.resize(size_t(m_currentList->rowCount()));
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i);
    }
    if (abort && abort->load(std::memory_order_acquire)) return false;
    {
        std::lock_guard<std::mutex> guard(m_mappingLock);
        m_mapping.swap(rows);
    }
    m_filtering.store(false, std::memory_order_release);
    m_mappingReady.store(true, std::memory_order_release);
    return result;
}

bool BrowserFormBase::applySearch(const Hcy::GP::String& text)
{
    stopMappingThread();
    if (m_currentList && m_currentList->getManager()) {
        SearchExpression expression;
        if (!text.empty()) parseSearchExpression(text, expression);
        m_currentList->getManager()->setListFilter(m_currentList->getPath(), text, 0, expression);
    }
    return startListMapping();
}

bool BrowserFormBase::applySearch(const Hcy::GP::String& text, int32_t field, const SearchExpression& expression)
{
    stopMappingThread();
    if (m_currentList && m_currentList->getManager())
        m_currentList->getManager()->setListFilter(m_currentList->getPath(), text, field, expression);
    return startListMapping();
}

bool BrowserFormBase::sortList(const std::vector<ListSortKey>& keys)
{
    stopMappingThread();
    if (m_currentList && m_currentList->getManager())
        m_currentList->getManager()->setListSortOrder(m_currentList->getPath(), keys);
    return startListMapping();
}

void BrowserFormBase::stopMappingThread()
{
    if (!m_mappingThread) return;
    m_mappingThread->askToStop();
    Hcy::GP::stopAndDeleteThread(m_mappingThread);
    // No run goes on: one stopped before its end published nothing and
    // left the flag raised, which would hold the filtering page up with
    // nothing coming.
    m_filtering.store(false, std::memory_order_release);
}

bool BrowserFormBase::resumeMapping()
{
    const bool running = m_mappingThread && !m_mappingThread->isFinished();
    if (!m_mappingPending || running || isMappingReady()) return false;
    startListMapping();
    return true;
}

std::vector<uint32_t> BrowserFormBase::mapping() const
{
    std::lock_guard<std::mutex> guard(m_mappingLock);
    return m_mapping;
}

bool BrowserFormBase::applyMapping()
{
    if (isFiltering() || !isMappingReady()) return false;
    m_mappingReady.store(false, std::memory_order_release);
    m_mappingPending = false;
    if (!m_listPage) return true;
    std::vector<uint32_t> rows;
    {
        std::lock_guard<std::mutex> guard(m_mappingLock);
        rows = m_mapping;
    }
    m_listPage->setList(m_currentList, m_mappingActive ? &rows : nullptr, m_capabilities);
    if (m_selectAllPending) {
        m_selectAllPending = false;
        m_listPage->selectAll();
    }
    return true;
}

void BrowserFormBase::onQuit()
{
    stopMappingThread();
    m_currentList.reset();
}

// ---- the browser's commands ----------------------------------------------------------------

namespace {

BrowserCommandHost* g_commandHost = nullptr;
BrowserFormBase* g_commandOwner = nullptr;

// The change bits a handled value clears: the callback's and the form's
// sink list; the widgets and the controller outputs still hear the reset.
constexpr uint32_t kHandledBits = 0x1001;

// The collection, its category nodes, the playlists' root, playlist folders
// and playlists: loads from them go through the engine's list accessor, so
// "Load Next" can walk on through the same list.
bool loadsThroughAccessor(int32_t kind)
{
    switch (kind) {
    case 1: case 3: case 5: case 7: case 9: case 12: case 13: case 14: return true;
    default: return false;
    }
}

// Commands that act without a shown list.
bool worksWithoutList(int32_t id)
{
    using namespace BrowserCommands;
    switch (id) {
    case kTreeSelectUpDown:
    case kTreeSelectExpandCollapse:
    case kTreeImportPlaylist:
    case kTreeImportPlaylistDirectory:
    case kTreeRename:
    case kTreeImportCollection:
    case kListSearchInPlaylists:
    case kListShowInExplorer:
    case kTreeCreatePlaylist:
    case kTreeDeletePlaylist:
    case kTreeCreatePlaylistFolder:
    case kTreeDeletePlaylistFolder:
    case kTreeCreateDynamicPlaylist:
    // A refresh while the library loads, or after it failed to.
    case kRefreshITunes: return true;
    case kEditLastRecorded:
    case kDeleteLastRecorded: return true;
    default: return false;
    }
}

// The number a command posts (when a list is shown, as the caller checked);
// 0 for a command that posts none.
int32_t postedNumber(int32_t id)
{
    using namespace BrowserCommands;
    switch (id) {
    case kCheckConsistencyAll: return kAppCheckCollection;
    case kCheckConsistencyList: return kAppCheckList;
    case kListConsolidate: return kAppConsolidate;
    case kListDelete: return kAppDeleteSelected;
    case kListDeleteFromCollection: return kAppDeleteFromCollection;
    case kListClear: return kAppClearList;
    case kListImportCover: return kAppImportCover;
    case kListDeleteCover: return kAppDeleteCover;
    case kTreeDelete: return kAppDeletePlaylist;
    case kListAnalyze: return kAppAnalyzeSelected;
    case kTreeAnalyze: return kAppAnalyzeAll;
    case kListRelocate: return kAppRelocateSelected;
    case kTreeRelocate: return kAppRelocateAll;
    case kTreeAddAsTrack: return kAppTreeAddAsTracks;
    case kTreeAddAsOneShot: return kAppTreeAddAsOneShots;
    case kTreeAddAsLoop: return kAppTreeAddAsLoops;
    case kTreeImportMusicFolders: return kAppImportMusicFolders;
    case kTreeExport: return kAppExportList;
    case kTreeExportPrintable: return kAppPrintList;
    case kTreeRestoreAutoGain: return kAppRestoreAutoGainAll;
    case kListRestoreAutoGain: return kAppRestoreAutoGainSelected;
    case kTreeImportPlaylist: return kAppImportPlaylist;
    case kTreeImportPlaylistDirectory: return kAppImportPlaylistDirectory;
    case kTreeRename: return kAppRenamePlaylist;
    case kTreeImportCollection: return kAppImportCollection;
    case kListSearchInPlaylists: return kAppSearchInPlaylists;
    case kListShowInExplorer: return kAppShowInExplorer;
    case kTreeCreatePlaylist: return kAppCreatePlaylist;
    case kTreeDeletePlaylist: return kAppDeletePlaylist;
    case kTreeCreatePlaylistFolder: return kAppCreatePlaylistFolder;
    case kTreeDeletePlaylistFolder: return kAppDeletePlaylistFolder;
    case kTreeCreateDynamicPlaylist: return kAppCreateDynamicPlaylist;
    default: return 0;
    }
}

// Commands that act only on the tree node's own list.
bool needsNodeList(int32_t id)
{
    using namespace BrowserCommands;
    switch (id) {
    case kCheckConsistencyAll:
    case kCheckConsistencyList:
    case kListConsolidate:
    case kListImportCover:
    case kListDeleteCover:
    case kTreeDelete:
    case kTreeResetPlayedState:
    case kTreeEdit:
    case kTreeRelocate:
    case kTreeAddAsTrack:
    case kTreeImportCurrentPlaylist:
    case kTreeImportMusicFolders:
    case kTreeExport:
    case kTreeExportPrintable:
    case kTreeAddAsLoop:
    case kTreeAddAsOneShot: return true;
    default: return false;
    }
}

// The list page's capability bit: its entries may open in the track editor.
constexpr uint32_t kEditableCapability = 4;

} // namespace

void BrowserFormBase::setCommandHost(BrowserCommandHost* host)
{
    if (host == g_commandHost) return;
    if (g_commandOwner) g_commandOwner->releaseCommands();
    g_commandHost = host;
}

BrowserCommandHost* BrowserFormBase::commandHost() { return g_commandHost; }

BrowserFormBase* BrowserFormBase::commandOwner() { return g_commandOwner; }

void BrowserFormBase::becomeCommandOwner()
{
    if (!g_commandHost || g_commandOwner == this) return;
    ControlManager* controls = g_commandHost->browserControls();
    if (!controls) return;
    if (g_commandOwner) g_commandOwner->releaseCommands();
    for (const BrowserCommands::Command& c : BrowserCommands::kCommands) {
        if (!c.listens) continue;
        if (Control* control = controls->control(c.id)) {
            control->registerSink(this, 1, Control::kAllChannels);
            m_listened.push_back(control);
        }
    }
    if (Control* preview = controls->control(BrowserCommands::kPreviewLoadSelected)) {
        preview->registerSink(this, 1, Control::kAllChannels);
        m_listened.push_back(preview);
    }
    g_commandOwner = this;
}

void BrowserFormBase::releaseCommands()
{
    for (Control* control : m_listened) control->unregisterSink(this);
    m_listened.clear();
    if (g_commandOwner == this) g_commandOwner = nullptr;
}

bool BrowserFormBase::showsList() const { return m_listPage && m_listPage->list(); }

bool BrowserFormBase::post(int32_t number)
{
    if (!g_commandHost || number == 0) return false;
    g_commandHost->postBrowserCommand(number);
    return true;
}

void BrowserFormBase::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    // The resets below come back as 0: a value of 0 is no press.
    if (value.toInt() == 0 || channel < 0 || uint32_t(channel) >= control.channelCount()) return;
    const bool acted = handleCommand(control.id(), channel, value.toInt());
    // A step that could not act (no tree, no list) keeps its value.
    if (control.kind() == 3 && !acted) return;
    // The bits go before the reset, not after: a press from a controller
    // thread between the two would otherwise lose its bits while its value
    // stayed, and every later press (an equal value sets no bits) would go
    // unheard. The reset's own notification carries 0, which is ignored.
    control.clearChangedBits(channel, kHandledBits);
    if (control.kind() == 3)
        control.setValue(channel, ControlValue::fromInt(0), true);
    else
        control.resetToDefault(channel, true);
}

bool BrowserFormBase::handleCommand(int32_t id, int32_t channel, int32_t value)
{
    using namespace BrowserCommands;
    if (!worksWithoutList(id) && !showsList()) return false;
    if (needsNodeList(id) && !m_currentList) return false;
    // Without a node list the tree's analysis and gain restore are those of
    // the selection.
    if (id == kTreeAnalyze && !m_currentList) return post(kAppAnalyzeSelected);
    if (id == kTreeRestoreAutoGain && !m_currentList) return post(kAppRestoreAutoGainSelected);
    if (int32_t number = postedNumber(id)) return post(number);
    if (runMaintenanceCommand(id)) return true;
    switch (id) {
    case kLoadSelected: loadSelected(channel); return true;
    case kPreviewLoadSelected: loadSelectedIntoPreview(); return true;
    case kLoadLastRecording: loadLastRecording(channel); return true;
    case kListSelectUpDown: m_listPage->moveSelection(value, false, false, false); return true;
    case kListSelectPage: m_listPage->moveSelection(value, true, false, false); return true;
    case kListSelectTopBottom: m_listPage->moveSelection(value > 0 ? 1 : -1, false, true, false); return true;
    case kListSelectExtendUpDown: m_listPage->moveSelection(value, false, false, true); return true;
    case kListSelectExtendPage: m_listPage->moveSelection(value, true, false, true); return true;
    case kListSelectExtendTopBottom: m_listPage->moveSelection(value > 0 ? 1 : -1, false, true, true); return true;
    case kListSelectAll:
        // While the rows are being mapped (a node just chosen, a search
        // typed) the list shown is not yet the one the user sees coming:
        // the whole new list is selected once it is there.
        if (m_mappingPending) m_selectAllPending = true;
        else m_listPage->selectAll();
        return true;
    case kListEdit:
        if ((m_listPage->capabilities() & kEditableCapability) == 0) return true;
        return post(m_nodeKind >= 15 && m_nodeKind <= 17 ? kAppEditFolderEntries : kAppEditSelected);
    case kTreeEdit:
        if ((m_listPage->capabilities() & kEditableCapability) == 0) return true;
        return post(kAppEditAll);
    case kSearchClear: {
        runFormCommand(id, channel, value);
        applySearch(Hcy::GP::String());
        int32_t entry = -1, row = -1;
        firstSelection(entry, row);
        if (entry >= 0 && m_listPage->list()) m_listPage->scrollToEntry(m_listPage->list()->getEntry(entry));
        return true;
    }
    case kRemoveDuplicates: m_listPage->list()->removeDuplicates(); return true;
    case kTreeSelectUpDown:
    case kTreeSelectExpandCollapse:
        if (!hasTree()) return false;
        if (id == kTreeSelectExpandCollapse && value != -1 && value != 1 && value != 2) return true;
        runFormCommand(id, channel, value);
        return true;
    case kEditLastRecorded:
        if (value != 0) editLastRecording();
        return true;
    case kDeleteLastRecorded:
        if (value != 0) deleteLastRecording();
        return true;
    case kTreeLoadMix:
        // Listened to so that a press is taken back; nothing else is done.
        return true;
    default:
        if (runListCommand(id)) return true;
        runFormCommand(id, channel, value);
        return true;
    }
}

bool BrowserFormBase::runFormCommand(int32_t, int32_t, int32_t) { return false; }

void BrowserFormBase::firstSelection(int32_t& entryIndex, int32_t& row) const
{
    entryIndex = -1;
    row = -1;
    const SmartPtr<ContentList> list = m_listPage ? m_listPage->list() : SmartPtr<ContentList>();
    if (!list) return;
    const int32_t first = list->firstSelected();
    if (first < 0) return;
    entryIndex = first;
    if (!m_listPage->mappingInUse()) {
        row = first;
        return;
    }
    // The page answers row 0 for an entry its mapping does not show; only
    // a row that shows the entry is its row.
    const int32_t shown = m_listPage->entryIndexToRow(first);
    row = m_listPage->rowToEntryIndex(shown) == first ? shown : -1;
}

bool BrowserFormBase::loadSelected(int32_t deck)
{
    if (!g_commandHost || !showsList()) return false;
    const SmartPtr<ContentList> list = m_listPage->list();
    int32_t entryIndex = -1, row = -1;
    firstSelection(entryIndex, row);
    // Nothing selected, or the selection is hidden by the filter: nothing
    // the user sees is chosen, so nothing loads, and the user is told why
    // (a warning, which the status line shows).
    if (entryIndex < 0 || row < 0) {
        sayLoadSelectedRefused(deck, entryIndex < 0 ? u"No track is selected in the browser's list"
                                                    : u"The selected track is hidden by the list's search");
        return false;
    }
    bool handed = false;
    if (loadsThroughAccessor(m_nodeKind)) {
        std::vector<int32_t> order;
        const bool mapped = m_listPage->mappingInUse();
        if (mapped) order.assign(m_listPage->rowMapping().begin(), m_listPage->rowMapping().end());
        handed = g_commandHost->loadFromListAccessor(deck, list, mapped ? &order : nullptr, row);
    } else if (SmartPtr<ContentEntry> entry = list->getEntry(entryIndex)) {
        handed = g_commandHost->loadEntryIntoDeck(deck, entry);
    }
    m_listPage->invalidate();
    return handed;
}

void BrowserFormBase::sayLoadSelectedRefused(int32_t deck, const Hcy::GP::String& reason)
{
    Hcy::GP::String text = reason + u": the load into deck ";
    if (deck >= 0 && deck < 26)
        text += char16_t(u'A' + deck);
    else
        text.appendUtf8(std::to_string(deck).c_str());
    writeLog(kLogWarning, text + u" is refused.");
}

bool BrowserFormBase::loadSelectedIntoPreview()
{
    if (!g_commandHost || !showsList()) return false;
    int32_t entryIndex = -1, row = -1;
    firstSelection(entryIndex, row);
    if (entryIndex < 0 || row < 0) return false;
    const SmartPtr<ContentEntry> entry = m_listPage->list()->getEntry(entryIndex);
    return entry && previewSelectedEntry(entry);
}

bool BrowserFormBase::previewSelectedEntry(const SmartPtr<ContentEntry>& entry)
{
    return g_commandHost && g_commandHost->loadEntryIntoPreview(entry);
}

bool BrowserFormBase::loadLastRecording(int32_t deck)
{
    if (!g_commandHost) return false;
    const SmartPtr<ContentList> recordings = g_commandHost->recordingsList();
    if (!recordings || recordings->rowCount() == 0) return false;
    const SmartPtr<ContentEntry> last = recordings->getEntry(recordings->rowCount() - 1);
    return last && g_commandHost->loadEntryIntoDeck(deck, last);
}

bool BrowserFormBase::editLastRecording()
{
    if (!g_commandHost) return false;
    const SmartPtr<ContentList> recordings = g_commandHost->recordingsList();
    if (!recordings || recordings->rowCount() == 0) return false;
    // A copy holding the last recording alone: the editor never shows the
    // others, and the recordings list's own selection stays the user's.
    const SmartPtr<ContentList> last = recordings->cloneEntries({recordings->rowCount() - 1});
    return last && last->rowCount() == 1 && editTracksOf(last);
}

bool BrowserFormBase::deleteLastRecording()
{
    if (!g_commandHost) return false;
    const SmartPtr<ContentList> recordings = g_commandHost->recordingsList();
    if (!recordings || recordings->rowCount() == 0) return false;
    if (m_readOnly) {
        BrowserMessages::tell("IDS_NO_EDIT_READONLY_LIST");
        return false;
    }
    deleteRecordingRows(recordings, {recordings->rowCount() - 1});
    return true;
}
