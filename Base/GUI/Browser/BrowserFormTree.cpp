// The browser form's side of its tree: which list and page a selected node
// shows, the category lists with their saved views, and the status text.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Browser/BrowserCategories.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserSearch.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserStatusText.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PanelSubFormControl.h"

using Hcy::GP::String;

namespace {

// What a node type shows: its list (found by the form) on the list page, or
// the message of the empty page.
enum class Page { Empty, List };

Page pageOfType(int32_t type)
{
    using namespace BrowserNodeType;
    switch (type) {
    case Playlists:
    case PlaylistFolder:
    case Explorer:
    case LoopPool:
    case Radio: return Page::Empty;
    default: return type >= Collection && type <= SearchResults ? Page::List : Page::Empty;
    }
}

// The name behind the last U+0007 of a tree path.
String lastName(const String& path)
{
    const size_t at = path.rfind(BrowserStdTree::kSeparator);
    return at == String::npos ? String() : path.substr(at + 1);
}

} // namespace

void BrowserForm::onTreeNodeSelected(const String& path, int32_t type)
{
    selectNode(path, type, path != nodeKey() || type != currentNodeKind());
    if (m_favourites) m_favourites->selectFavouriteForKey(path, false);
}

void BrowserForm::selectNode(const String& path, int32_t type, bool changed)
{
    using namespace BrowserNodeType;
    (void)changed;
    const int32_t previousType = currentNodeKind();
    setShownNode(path, type);
    const SmartPtr<ContentList> old = currentList();
    SorvaneListControl* control = m_pageList ? m_pageList->listControl() : nullptr;

    // The category being left keeps its view under its path.
    if (control && isCategoryValue(previousType) && old && !m_categoryPath.empty() && m_categoryPath != path) {
        auto& saved = m_savedViews[m_categoryPath];
        if (!saved) saved = std::make_unique<ListViewState>();
        saved->capture(-control->offsetX(), -control->offsetY(), *old);
    }

    SmartPtr<ContentList> list;
    bool readOnly = false;
    const Page page = pageOfType(type);
    if (m_collection) {
        if (type == Collection || isCategoryRoot(type)) {
            list = m_collection->getSharedMember();
        } else if (isCategoryValue(type)) {
            if (path != m_categoryPath || !m_categoryList) {
                m_categoryPath = path;
                SmartPtr<ContentList> all = m_collection->getSharedMember();
                m_categoryList = all ? BrowserCategories::buildCategoryList(engine(), *all,
                                                                            BrowserCategories::fieldOfValueType(type),
                                                                            lastName(path))
                                     : nullptr;
                auto saved = m_savedViews.find(path);
                if (m_categoryList && saved != m_savedViews.end() && saved->second)
                    saved->second->restore(*m_categoryList);
            }
            list = m_categoryList;
        } else if (type == AllTracks || type == AllSamples) {
            list = m_collection->getListByName(type == AllTracks ? u"$DYNAMICTRACKS" : u"$DYNAMICLOOPS");
            // The query list browses what the collection holds now. A
            // mapping of it may be reading its rows: it ends before they
            // are filled again.
            if (list && list->getKind() == ContentListTypeDynamic) {
                stopMappingThread();
                static_cast<ContentListDynamic*>(list.get())->refresh();
            }
        } else if (type == Playlist) {
            list = m_collection->getListByName(BrowserStdTree::collectionPathOf(path));
        } else if (type == Recorder) {
            list = m_collection->getListByName(BrowserStdTree::kRecordingsList);
            readOnly = true;
        } else if (type == SearchResults) {
            list = m_collection->getListByName(u"$SEARCH_RESULTS");
        }
    }
    if (type == History && m_browserEngine)
        if (ContentListAccessorBase* accessor = m_browserEngine->browserListAccessor())
            list = accessor->getHistoryList();
    // The portable player's and the imported library's lists are shown as
    // they are: never edited from here.
    const auto showLoadingPage = [&] {
        setCurrentList(nullptr, 0);
        if (control) control->setList(nullptr, nullptr, 0);
        updateStatusText(nullptr);
        showMainComponent(messageComponent(BrowserComponentBase::kLoadingForm));
        showSideComponent(nullptr);
    };
    if (type >= IPod && type <= ITunesPlaylist) {
        // While its import runs the node shows the loading page.
        const bool loading = m_tree && (type >= ITunes ? m_tree->isITunesLoading() : m_tree->isAnyIPodLoading());
        if (loading) {
            showLoadingPage();
            return;
        }
        list = m_importList;
        readOnly = true;
    }
    // A folder or playlist file of the Explorer branch: what the list loader
    // read, the loading page while it reads.
    if (type == ExplorerFolder || type == ExplorerPlaylist || type == ExplorerMix) {
        if (m_explorerLoading) {
            showLoadingPage();
            return;
        }
        list = m_explorerList;
    }
    if (type == AudioCd0 || type == AudioCd1) list = audioCdList(type - AudioCd0);
    // The search field shows the search the new list is filtered by.
    if (BrowserSearch* search = searchForm())
        search->setSearchText(list ? list->getFilterText() : String(), search->currentAttribute());

    if (page == Page::Empty || !list) {
        setCurrentList(nullptr, 0);
        if (control) control->setList(nullptr, nullptr, 0);
        updateStatusText(nullptr);
        if (page == Page::Empty) {
            showMainComponent(nullptr);
            showSideComponent(nullptr);
            return;
        }
        // A node whose list cannot be found: the list page without a list.
        showMainComponent(m_pageList.get());
        showSideComponent(m_controlsList.get());
        showSidePane();
        return;
    }
    const bool audioCd = type == AudioCd0 || type == AudioCd1;
    setCurrentList(list, SorvaneListControl::makeListCapabilities(readOnly, true, false, audioCd, false));
    startListMapping();
    showMappedList();
    showSideComponent(m_controlsList.get());
    showSidePane();
}

void BrowserForm::showMappedList()
{
    // A quick run may have ended already: its rows go to the page now, and
    // the filtering page shows only while they are still coming (the tick
    // shows the list page once they came).
    applyMapping();
    updateStatusText(currentList().get());
    showMainComponent(isMappingPending() ? messageComponent(BrowserComponentBase::kFilteringForm) : m_pageList.get());
}

void BrowserForm::onSortRequested(const std::vector<ListSortKey>& keys)
{
    if (!currentList() || m_mainComponent != m_pageList.get()) return;
    sortList(keys);
    showMappedList();
}

void BrowserForm::onFindRelated(const String& display, int32_t attribute, const SearchExpression& expression)
{
    // The imported library searches itself; everything else searches the
    // whole collection.
    const bool library = BrowserStdTree::isITunesPath(nodeKey());
    if (!library) selectCollectionNode();
    if (!currentList()) return;
    applySearch(display, attribute, expression);
    if (BrowserSearch* search = searchForm()) search->setSearchText(display, attribute);
    showMappedList();
}

void BrowserForm::showSidePane()
{
    if (m_areaBContainer) {
        m_areaBContainer->setEnabled(true);
        m_areaBContainer->setVisible(true);
    }
    fitWidths();
}

void BrowserForm::updateStatusText(ContentList* list)
{
    if (!m_listStatusLabel) return;
    // The tick asks about twice a second: the text is formatted only when
    // the totals it shows moved or another hand changed the label, so a
    // look at a list that stands neither formats nor allocates.
    const BrowserStatusTotals now = browserStatusTotalsOf(list);
    if (m_statusTotals && *m_statusTotals == now && m_listStatusLabel->textPanel().text() == m_statusLine) return;
    m_statusLine = browserStatusText(now);
    m_listStatusLabel->setTextString(m_statusLine);
    m_statusTotals = now;
}

bool BrowserForm::testAndClearGroupingChanged(int32_t field)
{
    if (field < 0 || field > 31) return false;
    const uint32_t bit = 1u << uint32_t(field);
    return (m_groupingChanged.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
}

SmartPtr<ContentList> BrowserForm::audioCdList(int32_t slot)
{
    if (slot < 0 || slot > 1) return nullptr;
    if (!m_audioCdManagers[slot]) {
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(engine(), true);
        manager->setOptionA(true);
        // The disc's tracks queue their jobs below the user's own.
        manager->setNewTrackJobPriority(51);
        m_audioCdLists[slot] = manager->createList(0, slot == 0 ? u"$AUDIOCD0" : u"$AUDIOCD1", true, {});
        m_audioCdManagers[slot] = manager;
    }
    // The disc may have changed since: its tracks are listed again from the
    // reader's table (the disc is not read again).
    if (m_audioCdLists[slot]) fillAudioCdTrackList(slot, m_audioCdLists[slot]);
    return m_audioCdLists[slot];
}

SettingsStore* BrowserForm::treeSettings() { return m_browserEngine ? m_browserEngine->browserSettings() : nullptr; }

String BrowserForm::preparationListPath() const { return BrowserNodeKeys::pathOfKey(preparationKey()); }

SmartPtr<ContentList> BrowserForm::listOfDrop(const Hcy::UIA::DragDropEvent& drag)
{
    return m_dropListSource ? m_dropListSource(drag) : nullptr;
}
