/*
 * Builds the browser from its form resource, fits its areas to the given height and keeps them in
 * step with engine, collection and settings. build loads the form, setupAfterLoad finds the
 * controls and makes the components, and initControls binds them; layout holds back until
 * readSettings has run. onCollectionLoaded then fills the tree once and selects the starting node.
 * Log records and collection changes may come from other threads, so their callbacks leave a flag
 * and tick does the work under the form's lock. The destructor undoes the registrations and takes
 * the list off its page before the controls go.
 */
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/Settings/SettingsKeyRegistry.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserSearch.h"
#include "Base/GUI/Browser/BrowserFormParts.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/TickerControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/uia/Events.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Holds the form's lock for a scope.
class FormLock {
public:
    explicit FormLock(BrowserFormBase& form) : m_form(form) { m_form.lockForm(); }
    ~FormLock() { m_form.unlockForm(); }
    // A copy would unlock a second time for one lock.
    FormLock(const FormLock&) = delete;
    FormLock& operator=(const FormLock&) = delete;

private:
    BrowserFormBase& m_form;
};

// Null in gives null out, so lookups through nested forms can be chained without a test at each
// step.
Hcy::TKL::Form* hosted(Hcy::TKL::SubFormControl* control) { return control ? control->hostedForm() : nullptr; }

// Null when the form is missing, has no such control, or has one of another type under that key.
// The members set from it may therefore be null and are tested where they are used.
template <class T>
T* controlOf(Hcy::TKL::Form* form, int32_t key)
{
    return form ? dynamic_cast<T*>(form->findControl(key)) : nullptr;
}

// A missing control counts as height 0 and top 0, which lets layout calculate without asking which
// controls the resource has.
int32_t heightOf(const Hcy::TKL::Control* control) { return control ? control->getRect().height() : 0; }
int32_t topOf(const Hcy::TKL::Control* control) { return control ? control->getRect().top : 0; }

void setTop(Hcy::TKL::Control* control, int32_t top)
{
    if (!control || control->getRect().top == top) return;
    Hcy::UIA::Rect rect = control->getRect();
    // Read before the top changes, since the height follows from top and bottom. A control from 10
    // to 30 moved to 50 ends at 70.
    const int32_t height = rect.height();
    rect.top = top;
    rect.bottom = top + height;
    control->setRect(rect);
}

// Keeps the top and moves the bottom. Like setTop it does nothing when the value already fits,
// which spares a needless setRect.
void setHeight(Hcy::TKL::Control* control, int32_t height)
{
    if (!control || control->getRect().height() == height) return;
    Hcy::UIA::Rect rect = control->getRect();
    rect.bottom = rect.top + height;
    control->setRect(rect);
}

void setShown(Hcy::TKL::Control* control, bool shown)
{
    if (!control) return;
    control->setEnabled(shown);
    control->setVisible(shown);
}

// Every form made registers them again: the toolkit forgets its classes
// when it stops, and a later start needs them anew.
void registerFormClasses()
{
    Hcy::TKL::registerFormClass(BrowserStdTree::kClassName, []() -> Hcy::TKL::Form* { return new BrowserStdTree; });
    Hcy::TKL::registerFormClass(BrowserShortCutsForm::kClassName,
                                []() -> Hcy::TKL::Form* { return new BrowserShortCutsForm; });
    registerPartClasses();
}

// The layout properties that switch the browser's areas, in the order they
// are read, with their bits.
constexpr std::pair<int32_t, uint32_t> kAreaProperties[] = {{LP_ID_BROWSER_PREVIEW_PLAYER, BrowserForm::PreviewPlayer},
                                                            {LP_ID_SHOW_BROWSER_STATUS_BAR, BrowserForm::StatusBar},
                                                            {LP_ID_SHOW_BROWSER_SHORTCUTS, BrowserForm::Favourites},
                                                            {LP_ID_SHOW_BROWSER_INFO, BrowserForm::InfoBar},
                                                            {LP_ID_SHOW_BROWSER_COVER_ART, BrowserForm::Cover}};

} // namespace

// ---- the list page --------------------------------------------------------------------------

bool BrowserPageList::loadResource(int32_t id)
{
    // The list comes from the resource when that has a control under kListKey; otherwise one is
    // made here over the whole page.
    if (!BrowserComponentBase::loadResource(id)) return false;
    if (Hcy::TKL::Control* made = findControl(kListKey)) {
        // Its rows drag: the gestures start the page's drags.
        if (auto* list = dynamic_cast<SorvaneListControl*>(made)) list->setDragEnabled(true);
        // Removing first keeps the page joined once, however often the resource is loaded.
        made->removeListener(this);
        made->addListener(this);
        return true;
    }
    auto list = std::make_unique<SorvaneListControl>();
    list->setId(kListKey);
    const Hcy::TKL::Size size = getSize();
    list->setRect(Hcy::UIA::Rect{0, 0, size.width, size.height});
    list->setHeaderFont(kTextFont);
    list->setCellFont(kTextFont);
    // The form takes the list over and may refuse it, so the rest is set on the returned control
    // and not through the moved pointer.
    if (Hcy::TKL::Control* added = addControl(std::move(list))) {
        added->setVisible(true);
        added->setEnabled(true);
        static_cast<SorvaneListControl*>(added)->setDragEnabled(true);
        added->addListener(this);
    }
    return true;
}

void BrowserPageList::setSize(Hcy::TKL::Size size)
{
    BrowserComponentBase::setSize(size);
    if (SorvaneListControl* list = listControl()) list->setRect(Hcy::UIA::Rect{0, 0, size.width, size.height});
}

// Null before the resource is loaded, or when the control under the key is not a track list.
SorvaneListControl* BrowserPageList::listControl() const
{
    return dynamic_cast<SorvaneListControl*>(findControl(kListKey));
}

// ---- the form -------------------------------------------------------------------------------

BrowserForm::BrowserForm(BrowserEngine* engine)
    : BrowserFormBase(engine ? engine->browserAppBase() : nullptr), m_browserEngine(engine)
{
    registerFormClasses();
    // The favourites bar is switched on by its layout property only.
    m_areaFlags &= ~uint32_t(Favourites);
    // Kept in a member so that the destructor leaves the very list joined here.
    m_engineSinks = engine ? engine->browserEngineSinks() : nullptr;
    if (m_engineSinks) m_engineSinks->addSink(static_cast<IAppBaseSink*>(this));
    addLogSink(this);
    m_logJoined = true;
    m_layouts = engine ? engine->browserLayouts() : nullptr;
    if (m_layouts) m_layouts->addSink(this);
    watchLayoutProperties(true);
    // Has no effect while m_settingsApplied is false; readSettings lays the form out once the
    // settings are there.
    layout(getSize().height);
}

BrowserForm::~BrowserForm()
{
    // Told first, while the parts of the form are still in place.
    if (m_onDestroyed) m_onDestroyed();
    dropParts();
    // The default main component, then the areas emptied.
    showMainComponent(nullptr);
    removeAllComponentsA();
    removeAllComponentsB();
    // The properties are left before the manager itself, and both steps are skipped when the
    // current manager is no longer the one joined: the stored pointer could then lead nowhere.
    watchLayoutProperties(false);
    if (m_layouts && LayoutManager::instance() == m_layouts) m_layouts->removeSink(this);
    if (m_logJoined) removeLogSink(this);
    if (m_engineSinks) m_engineSinks->removeSink(static_cast<IAppBaseSink*>(this));
    leaveCollection();
    if (m_controlsList) m_controlsList->setListControl(nullptr);
    // The tree calls back into this form as listener and owner, so both ties are cut before the
    // form's members go.
    if (m_tree) {
        m_tree->removeListener(this);
        m_tree->setTreeOwner(nullptr);
    }
    closeContextMenus();
    // The components shown as pages belong to this form's members, so the containers drop them
    // before those members are destroyed.
    if (m_areaAContainer) m_areaAContainer->setPage(nullptr);
    if (m_areaBContainer) m_areaBContainer->setPage(nullptr);
    // The pages go before the track list they show is torn down with the
    // form's controls.
    if (SorvaneListControl* list = m_pageList ? m_pageList->listControl() : nullptr) {
        // Unhooked before its list is taken away, so that the form hears nothing of that last
        // change.
        list->removeListener(static_cast<SorvaneListControlSink*>(this));
        list->setList(nullptr, nullptr, 0);
    }
    setListPage(nullptr);
    onQuit();
    for (int32_t slot = 0; slot < 2; ++slot) {
        m_audioCdLists[slot].reset();
        if (m_audioCdManagers[slot]) m_audioCdManagers[slot]->clear(true);
        m_audioCdManagers[slot].reset();
    }
}

// Joins and leaves over the same table, so the two match. A property the manager does not have is
// skipped.
void BrowserForm::watchLayoutProperties(bool on)
{
    if (!m_layouts || LayoutManager::instance() != m_layouts) return;
    for (const auto& [id, bit] : kAreaProperties) {
        (void)bit;
        LayoutProperty* property = m_layouts->property(id);
        if (!property) continue;
        if (on) property->addListener(this);
        else property->removeListener(this);
    }
}

// Needs to succeed before the form is of use: without resources, or when the form does not load,
// it returns false and neither the ticker nor the components are made.
bool BrowserForm::build(Hcy::TKL::ResourceManager* resources)
{
    m_resources = resources;
    setResourceManager(resources);
    if (!resources || !loadResource(kForm)) return false;
    // The ticker calls back with a plain this; it is a control of this form and so goes with it.
    addControl(std::make_unique<Hcy::TKL::TickerControl>("BrowserTicker", BrowserForm::KeyTicker, [this] { tick(); }));
    setupAfterLoad();
    initControls();
    return true;
}

// The resource manager has to be set before loading. The result has the base type, so a caller who
// needs the made type casts it back.
std::unique_ptr<BrowserComponentBase> BrowserForm::makeComponent(std::unique_ptr<BrowserComponentBase> component,
                                                                 int32_t form)
{
    component->setResourceManager(m_resources);
    component->setFormId(form);
    // A missing form leaves the component empty: its pane shows nothing.
    if (m_resources) component->loadResource(form);
    return component;
}

void BrowserForm::setupAfterLoad()
{
    // Works from the outside in: a hosted form can be searched only once its holder is found. The
    // pointers kept here are plain ones to controls the forms own.
    m_leftColumn = controlOf<Hcy::TKL::SubFormControl>(this, KeyLeftColumn);
    Hcy::TKL::Form* left = hosted(m_leftColumn);
    m_treeHolder = controlOf<Hcy::TKL::SubFormControl>(left, KeyTreeHolder);
    Hcy::TKL::Form* holder = hosted(m_treeHolder);
    m_treeControl = controlOf<Hcy::TKL::SubFormControl>(holder, KeyTree);
    m_tree = dynamic_cast<BrowserStdTree*>(hosted(m_treeControl));
    if (m_tree) {
        m_tree->setContext(m_browserEngine, this);
        m_tree->setTreeOwner(this);
        m_tree->addListener(this);
    }
    m_secondProgress = controlOf<Hcy::TKL::SubFormControl>(this, KeySecondProgress);
    m_listStatusLabel = controlOf<Hcy::TKL::LabelControl>(hosted(m_secondProgress), 1);
    m_search = controlOf<Hcy::TKL::SubFormControl>(left, KeySearch);
    m_previewPlayer = controlOf<Hcy::TKL::SubFormControl>(left, KeyPreviewPlayer);
    m_areaAContainer = controlOf<Hcy::TKL::TabSubFormControl>(this, KeyAreaA);
    // This area sits in the tree's holder, not beside the main pane, so showing it takes width
    // from the tree and the cover; see fitWidths.
    m_areaBContainer = controlOf<Hcy::TKL::TabSubFormControl>(holder, KeyAreaB);

    // The components: the messages, the pages, then the button columns.
    static constexpr int32_t kMessageForms[] = {BrowserComponentBase::kSelectCategoryForm,
                                                BrowserComponentBase::kLoadingForm,
                                                BrowserComponentBase::kFilteringForm};
    // The index runs through both arrays, so m_messages must not have more places than
    // kMessageForms has forms. messageComponent finds them later by form id.
    for (size_t i = 0; i < m_messages.size(); ++i) {
        m_messages[i] = makeComponent(std::make_unique<BrowserComponentBase>(), kMessageForms[i]);
        addComponentA(m_messages[i].get());
    }
    // release hands the ownership from the base pointer to the typed one. The cast holds because
    // makeComponent returns the object it was given.
    m_pageList.reset(static_cast<BrowserPageList*>(
        makeComponent(std::make_unique<BrowserPageList>(), BrowserPageList::kForm).release()));
    addComponentA(m_pageList.get());
    // The page reads and sets the tree's selection through these two hooks and needs no knowledge
    // of the tree. A path that is empty or already selected is ignored, so setting back what was
    // read does not run the node's action again.
    m_pageList->setTreePathHooks([this] { return m_tree ? m_tree->selectedPath() : Hcy::GP::String(); },
                                 [this](const Hcy::GP::String& path) {
                                     if (m_tree && !path.empty() && m_tree->selectedPath() != path)
                                         m_tree->selectPath(path, true, false, false);
                                 });
    m_pageDownloads.reset(static_cast<BrowserPageList*>(
        makeComponent(std::make_unique<BrowserPageList>(), BrowserPageList::kForm).release()));
    m_pageDownloads->setDownloadsPage(true);
    addComponentA(m_pageDownloads.get());
    // The track-edit page (3) is the editor's form.
    m_pageTrackEdit = makeComponent(std::make_unique<BrowserTrackEdit>(), BrowserTrackEdit::kForm);
    // Set after makeComponent, which has already loaded the resource under kForm and entered that
    // as the id.
    m_pageTrackEdit->setFormId(3);
    addComponentA(m_pageTrackEdit.get());
    m_emptyColumn = makeComponent(std::make_unique<BrowserComponentBase>(), BrowserComponentBase::kEmptyColumnForm);
    m_controlsList.reset(static_cast<BrowserControlsList*>(
        makeComponent(std::make_unique<BrowserControlsList>(), BrowserControlsList::kForm).release()));
    m_controlsTrackEdit.reset(static_cast<BrowserControlsTrackEdit*>(
        makeComponent(std::make_unique<BrowserControlsTrackEdit>(), BrowserControlsTrackEdit::kForm).release()));
    // The three columns share a background and one area. Adding them here is what lets
    // showSideComponent accept them later.
    for (BrowserComponentBase* column :
         {m_emptyColumn.get(), static_cast<BrowserComponentBase*>(m_controlsList.get()),
          static_cast<BrowserComponentBase*>(m_controlsTrackEdit.get())}) {
        column->setBackgroundColour(kSideBackground);
        addComponentB(column);
    }
    SorvaneListControl* list = m_pageList->listControl();
    // The base form works on the list of this page; the downloads page has its own and is not
    // wired here.
    if (list) {
        list->setEngine(engine());
        setListPage(list);
        list->addListener(static_cast<SorvaneListControlSink*>(this));
    }
    // Null when the page has no list, so the column is told in either case.
    m_controlsList->setListControl(list);

    m_progress = controlOf<Hcy::TKL::SubFormControl>(this, KeyProgress);
    m_infoBar = controlOf<Hcy::TKL::SubFormControl>(this, KeyInfoBar);
    m_infoLabel = controlOf<Hcy::TKL::LabelControl>(hosted(m_infoBar), 1);
    m_coverHolder = controlOf<Hcy::TKL::SubFormControl>(holder, KeyCoverHolder);
    m_favouritesBar = controlOf<Hcy::TKL::SubFormControl>(this, KeyFavourites);
    m_favourites = dynamic_cast<BrowserShortCutsForm*>(hosted(m_favouritesBar));
    if (m_favourites) {
        m_favourites->setContext(m_browserEngine, this);
        m_favourites->attach(m_browserEngine, this);
        m_favourites->initControls();
    }
    m_statusLabel = controlOf<Hcy::TKL::LabelControl>(this, KeyStatus);
    if (m_statusLabel) m_statusLabel->setVisible(false);

    // Null asks for the defaults: the select-category message in the main pane and the empty
    // column at the side. Both must have been added above, or the calls do nothing.
    showMainComponent(nullptr);
    showSideComponent(nullptr);

    m_splitter = controlOf<SplitterControl>(this, KeySplitter);
    if (m_splitter) {
        m_splitter->setHostForm(this);
        m_splitter->setPanes(m_leftColumn, m_areaAContainer, true);
        m_splitter->addSink(this);
    }
    // May find no collection yet; onCollectionLoaded then tries again.
    joinCollection();
    setupParts();
}

void BrowserForm::initControls()
{
    // Runs after setupAfterLoad, which fills the two areas gone through here.
    if (m_tree) m_tree->initControls();
    for (BrowserComponentBase* component : m_areaA) component->bindControls();
    for (BrowserComponentBase* component : m_areaB) component->bindControls();
    // The side pane is switched on by the pages that use a button column.
    setShown(m_areaBContainer, false);
    // The holder takes the column's width now, since layout may still be holding back when the
    // form first shows.
    if (m_treeHolder && m_leftColumn && m_treeHolder->getRect().width() != m_leftColumn->getRect().width()) {
        Hcy::UIA::Rect rect = m_treeHolder->getRect();
        rect.right = rect.left + m_leftColumn->getRect().width();
        m_treeHolder->setRect(rect);
    }
    if (m_tree) m_tree->selectPath({}, false, false, false);
    applyLayoutProperties();
}

void BrowserForm::joinCollection()
{
    // Called at set-up and again when the collection is loaded. The test of m_collection keeps the
    // form from joining the same manager twice.
    if (m_collection || !m_browserEngine) return;
    m_collection = m_browserEngine->browserCollection();
    if (m_collection) m_collection->addSink(static_cast<ContentCollectionMgrSink*>(this));
}

void BrowserForm::leaveCollection()
{
    // The sink is removed while the pointer still holds the manager; afterwards joinCollection
    // could join anew.
    if (!m_collection) return;
    m_collection->removeSink(static_cast<ContentCollectionMgrSink*>(this));
    m_collection = nullptr;
}

// ---- the panes ------------------------------------------------------------------------------

bool BrowserForm::addComponentA(BrowserComponentBase* component)
{
    if (!component || std::find(m_areaA.begin(), m_areaA.end(), component) != m_areaA.end()) return false;
    // The areas hold plain pointers. The components are owned by the members filled in
    // setupAfterLoad and must be removed here before they are destroyed.
    m_areaA.push_back(component);
    component->setContext(m_browserEngine, this);
    if (m_areaAContainer) m_areaAContainer->appendForm(component, false);
    return true;
}

bool BrowserForm::removeComponentA(BrowserComponentBase* component)
{
    auto found = std::find(m_areaA.begin(), m_areaA.end(), component);
    if (found == m_areaA.end()) return false;
    if (m_areaAContainer) {
        // The container lets go of the shown page before the form is taken out of it.
        if (m_areaAContainer->currentPage() == component) m_areaAContainer->setPage(nullptr);
        m_areaAContainer->removeForm(component);
    }
    // Otherwise the next showMainComponent would deactivate a component that may be gone.
    if (m_mainComponent == component) m_mainComponent = nullptr;
    component->setContext(m_browserEngine, nullptr);
    m_areaA.erase(found);
    return true;
}

// Ends because the last component is in the list by definition, so each call erases one entry.
void BrowserForm::removeAllComponentsA()
{
    while (!m_areaA.empty()) removeComponentA(m_areaA.back());
}

bool BrowserForm::addComponentB(BrowserComponentBase* component)
{
    if (!component || std::find(m_areaB.begin(), m_areaB.end(), component) != m_areaB.end()) return false;
    m_areaB.push_back(component);
    component->setContext(m_browserEngine, this);
    if (m_areaBContainer) m_areaBContainer->appendForm(component, false);
    return true;
}

// The side pane's counterpart of removeComponentA, with the same order: page, form, remembered
// component, context, entry.
bool BrowserForm::removeComponentB(BrowserComponentBase* component)
{
    auto found = std::find(m_areaB.begin(), m_areaB.end(), component);
    if (found == m_areaB.end()) return false;
    if (m_areaBContainer) {
        if (m_areaBContainer->currentPage() == component) m_areaBContainer->setPage(nullptr);
        m_areaBContainer->removeForm(component);
    }
    if (m_sideComponent == component) m_sideComponent = nullptr;
    component->setContext(m_browserEngine, nullptr);
    m_areaB.erase(found);
    return true;
}

void BrowserForm::removeAllComponentsB()
{
    while (!m_areaB.empty()) removeComponentB(m_areaB.back());
}

// Null when no message has that form id. Both uses allow for it: showMainComponent then does
// nothing, and tick compares it with the component shown.
BrowserComponentBase* BrowserForm::messageComponent(int32_t form) const
{
    for (const auto& message : m_messages)
        if (message && message->panelFormId() == form) return message.get();
    return nullptr;
}

// Swaps the component of the main pane. Null means the select-category message, and a component
// that was not added with addComponentA is ignored.
void BrowserForm::showMainComponent(BrowserComponentBase* component)
{
    if (!component) component = messageComponent(BrowserComponentBase::kSelectCategoryForm);
    if (!component || std::find(m_areaA.begin(), m_areaA.end(), component) == m_areaA.end()) return;
    if (m_mainComponent && m_mainComponent != component) {
        m_mainComponent->setActive(false);
        m_mainComponent->setVisible(false);
    }
    // Compared before the member is overwritten. Showing the same component again repeats
    // setVisible and onShown but not setActive.
    const bool changed = m_mainComponent != component;
    m_mainComponent = component;
    component->setVisible(true);
    if (changed) component->setActive(true);
    if (m_areaAContainer) m_areaAContainer->setPage(component);
    component->onShown(true);
    // Lets the splitter fit the page that has just come into the pane.
    if (m_splitter) m_splitter->applyPosition(0);
}

// As showMainComponent, with the empty column as the default. It does not make the pane itself
// visible, which initControls has switched off.
void BrowserForm::showSideComponent(BrowserComponentBase* component)
{
    if (!component) component = m_emptyColumn.get();
    if (!component || std::find(m_areaB.begin(), m_areaB.end(), component) == m_areaB.end()) return;
    if (m_sideComponent && m_sideComponent != component) {
        m_sideComponent->setActive(false);
        m_sideComponent->setVisible(false);
    }
    const bool changed = m_sideComponent != component;
    m_sideComponent = component;
    component->setVisible(true);
    if (changed) component->setActive(true);
    if (m_areaBContainer) m_areaBContainer->setPage(component);
    component->onShown(true);
}

// ---- layout ---------------------------------------------------------------------------------

void BrowserForm::setSize(Hcy::TKL::Size size)
{
    // The base takes the size first, since parts of the layout ask the form for it.
    TooltipFormBase::setSize(size);
    layout(size.height);
}

void BrowserForm::setTreeShown(bool shown)
{
    m_treeShown = shown;
    setShown(m_treeHolder, shown);
}

// Shares the height a out among the areas. Optional parts are first counted in, then dropped one
// after another while the room is short, and what a dropped part frees goes to the part that
// stays. The calculation starts from the present tops of the preview player and the favourites
// bar, which it does not move.
void BrowserForm::layout(int32_t a)
{
    // Until the settings are read the controls stay where the resource put them.
    if (!m_settingsApplied) return;
    // Comes first because the widths it gives the panes are read by fitWidths at the end.
    if (m_splitter) m_splitter->applyPosition(0);
    if (!m_leftColumn) return;

    // The left column: preview player, search field, tree, cover.
    setHeight(m_coverHolder, 150);
    // The column takes its new height first: the tree's room is what the
    // column will have, not what it had before this size.
    setHeight(m_leftColumn, a - topOf(m_leftColumn) - 5);
    // With a = 600, the column at top 5 becomes 590 high. A preview player at top 0 and 60 high
    // gives p = 63 and searchTop = 64; a search field 20 high gives treeTop = 87. That leaves m =
    // 590 - 87 - 155 = 348 for the tree with the cover shown.
    const int32_t p = heightOf(m_previewPlayer) + 3;
    int32_t searchTop = topOf(m_previewPlayer) + p + 1;
    int32_t treeTop = searchTop + heightOf(m_search) + 3;
    int32_t m = heightOf(m_leftColumn) - treeTop - 155;
    // The 155 is the cover's 150 and a gap of 5. The cover is the first to go: with m = 40 it is
    // dropped, m grows to 195, and the preview player passes the same test and stays.
    m_coverShown = (m_areaFlags & Cover) != 0 && m >= 55;
    if (!m_coverShown) m += 155;
    m_previewShown = (m_areaFlags & PreviewPlayer) != 0 && m >= 55;
    if (!m_previewShown) {
        // Search field and tree move up into the freed place, and the tree gains the same height.
        searchTop -= p;
        treeTop -= p;
        m += p;
    }
    // Below 45 the holder is hidden, yet the tree control keeps a height of 45, so it is not set
    // to zero or less in a very small window.
    setTreeShown(m >= 45);
    const int32_t treeHeight = std::max(m, 45);
    setTop(m_search, searchTop);
    setTop(m_treeHolder, treeTop);
    // Reads the top just set, so this has to follow setTop. The holder then reaches down to the
    // end of the column.
    setHeight(m_treeHolder, heightOf(m_leftColumn) - topOf(m_treeHolder));
    setHeight(m_treeControl, treeHeight);
    setShown(m_previewPlayer, m_previewShown);
    // Measured from the bottom of the holder, whose height must be final by now.
    setTop(m_coverHolder, heightOf(m_treeHolder) - 150);
    setShown(m_coverHolder, m_coverShown);

    // The right side: favourites bar, main pane, info bar, status bar.
    const int32_t ts = topOf(m_favouritesBar);
    // Each sum is a bar with its gap. For example, with bars of 28, 18 and 18 high, s = 40, i = 20
    // and r = 20.
    const int32_t s = heightOf(m_favouritesBar) + 12;
    const int32_t i = heightOf(m_infoBar) + 2;
    const int32_t r = heightOf(m_progress) + 2;
    int32_t mainTop = ts + s;
    // The height of the main pane with the three bars shown. With a = 600, ts = 5 and the sums 40,
    // 20 and 20, n = 600 - 5 - 5 - 80 = 510: the pane runs from 45 to 555 and the info bar starts
    // at 557.
    int32_t n = a - ts - 5 - (r + s + i);
    int32_t infoTop = a - 5 - heightOf(m_infoBar) - r;
    // The bars are tested in the order info, favourites, status, and a dropped bar's height counts
    // for the next test. With n = 60 the info bar goes, n becomes 80, and the other two may stay.
    m_infoShown = (m_areaFlags & InfoBar) != 0 && n >= 65;
    if (!m_infoShown) n += i;
    m_favouritesShown = (m_areaFlags & Favourites) != 0 && n >= 65;
    if (!m_favouritesShown) {
        // The main pane moves up to the place of the favourites bar.
        mainTop = ts;
        n += s;
    }
    m_statusShown = (m_areaFlags & StatusBar) != 0 && n >= 65;
    if (!m_statusShown) {
        n += r;
        // Without the status bar the info bar slides down into its place at the bottom edge.
        infoTop += r;
    }
    setTop(m_areaAContainer, mainTop);
    setHeight(m_areaAContainer, n);
    setTop(m_infoBar, infoTop);
    setShown(m_favouritesBar, m_favouritesShown);
    setShown(m_infoBar, m_infoShown);
    if (m_progress) {
        // Both progress areas and the status label share one line, 5 above the bottom.
        const int32_t top = a - 5 - heightOf(m_progress);
        setTop(m_progress, top);
        setShown(m_progress, m_statusShown);
        setTop(m_secondProgress, top);
        if (m_secondProgress) m_secondProgress->setVisible(m_statusShown);
        setTop(m_statusLabel, top);
    }
    // The label is hidden here but not shown again: that is left to showStatusRecord, which has a
    // text for it.
    if (m_statusLabel && !m_statusShown) m_statusLabel->setVisible(false);
    // Last, because the width of the tree depends on whether the side pane is visible.
    fitWidths();
}

void BrowserForm::fitWidths()
{
    // The left column's parts take its width; in the tree's holder the
    // side pane keeps its width at the right edge while it is shown, and
    // the tree and the cover take the rest.
    if (!m_leftColumn) return;
    const int32_t width = m_leftColumn->getRect().width();
    // Sets left and width together and skips a control already in place. The width is kept at 1 or
    // more, so a very narrow column gives no reversed rectangle.
    auto setWidth = [](Hcy::TKL::Control* control, int32_t left, int32_t w) {
        if (!control) return;
        Hcy::UIA::Rect rect = control->getRect();
        if (rect.left == left && rect.width() == w) return;
        rect.left = left;
        rect.right = left + std::max(w, 1);
        control->setRect(rect);
    };
    setWidth(m_previewPlayer, 0, width);
    setWidth(m_search, 0, width);
    setWidth(m_treeHolder, 0, width);
    // A hidden side pane takes no room. With a column of 240 and a visible pane of 60, the tree
    // and the cover get 180 and the pane starts at 180.
    const int32_t side = m_areaBContainer && m_areaBContainer->isVisible() ? m_areaBContainer->getRect().width() : 0;
    // Moved to the right edge even while hidden, so it is in place when it is next shown.
    if (m_areaBContainer) setWidth(m_areaBContainer, width - m_areaBContainer->getRect().width(),
                                   m_areaBContainer->getRect().width());
    setWidth(m_treeControl, 0, width - side);
    setWidth(m_coverHolder, 0, width - side);

    // The bars of the right side end where the main pane ends (the
    // splitter fits it to the form's width): the favourites bar and the
    // info bar span it, the second progress area keeps its width at its
    // right end and the first one, with the status line over it, takes
    // the rest.
    if (!m_areaAContainer) return;
    const int32_t right = m_areaAContainer->getRect().right;
    // Keeps the left edge, which onSplitterMoved sets, and changes the width alone.
    auto setRight = [&setWidth](Hcy::TKL::Control* control, int32_t r) {
        if (control) setWidth(control, control->getRect().left, r - control->getRect().left);
    };
    setRight(m_favouritesBar, right);
    setRight(m_infoBar, right);
    int32_t progressRight = right;
    if (m_secondProgress) {
        // With right = 1000 and w = 200 the second area runs from 800 to 1000, and the first one
        // and the status line end at 797, a gap of 3.
        const int32_t w = m_secondProgress->getRect().width();
        setWidth(m_secondProgress, right - w, w);
        progressRight = right - w - 3;
    }
    setRight(m_progress, progressRight);
    setRight(m_statusLabel, progressRight);
}

// Reads the whole table again whichever property changed, so the flags agree with the manager
// afterwards. The flags say what is wanted; layout decides what there is room for.
void BrowserForm::applyLayoutProperties()
{
    for (const auto& [id, bit] : kAreaProperties) {
        // Without a current manager the areas in the table count as switched off.
        const bool on = m_layouts && LayoutManager::instance() == m_layouts && m_layouts->getPropertyValue(id) != 0;
        if (on) m_areaFlags |= bit;
        else m_areaFlags &= ~bit;
    }
    layout(getSize().height);
}

void BrowserForm::onLayoutPropertyChanged(LayoutProperty& property)
{
    (void)property;
    applyLayoutProperties();
}

// ---- settings and start-up ------------------------------------------------------------------

namespace {

// A tree path as the tree makes them: a prefix ("$..."), names joined by
// U+0007, no other control character.
bool isStoredTreePath(const Hcy::GP::String& path)
{
    // Guards against a damaged setting. A lone "$" is too short, a tab (0x09) is refused, and the
    // separator 0x07 passes. A refused path is stored as empty, and the start then falls back to
    // the collection.
    if (path.size() < 2 || path[0] != u'$') return false;
    for (char16_t c : path)
        if (c < 0x20 && c != BrowserStdTree::kSeparator) return false;
    return true;
}

} // namespace

void BrowserForm::registerSettingsKeys()
{
    SettingsKeyRegistry::instance().registerKey(kTreePathKey, 0, SettingValue(Hcy::GP::String()), 9);
}

// The limits themselves are refused: 0, 1, negative and non-finite values give 0.5. Used when
// reading and when writing, so a bad ratio is neither applied nor stored.
float BrowserForm::sanitisedRatio(float ratio) { return std::isfinite(ratio) && ratio > 0.0f && ratio < 1.0f ? ratio : 0.5f; }

// May run before and after the collection is loaded. The shortcuts and the saved tree path depend
// on which it is; the rest is applied each time.
void BrowserForm::readSettings(SettingsStore& store)
{
    SettingValue value;
    // A missing version, or one of another type, counts as 0. decodeStored needs it to tell the
    // stored forms apart.
    const int32_t version =
        store.getValue(kVersionKey, value) && value.type() == SettingValue::TypeInt ? value.intValue() : 0;
    if (m_tree) m_tree->loadSettings(store);
    // Before the start the shortcuts are left to onCollectionLoaded, which reads them once the
    // tree has its playlists and then sets m_settingsRead.
    if (m_settingsRead) readShortcuts(store, false);
    if (store.getValue(kPreparationListKey, value) && value.isTextType())
        setPreparationKey(BrowserNodeKeys::decodeStored(value.text(), version));
    // After the start the tree has a live selection, and a later read must not prepare another
    // one.
    if (!m_started && store.getValue(kTreePathKey, value) && value.isTextType()) {
        // Written in the current stored form only (the key is newer than
        // the older form).
        const Hcy::GP::String path = BrowserNodeKeys::decodeStored(value.text(), 1);
        m_savedTreePath = isStoredTreePath(path) ? path : Hcy::GP::String();
    }
    for (BrowserComponentBase* component : m_areaA) component->loadSettings(store);
    for (BrowserComponentBase* component : m_areaB) component->loadSettings(store);
    if (m_splitter && store.getValue(kSplitterRatioKey, value)) {
        // 0 is the value of a store that never held the splitter's place:
        // the splitter stays where the form puts it.
        const float ratio = value.type() == SettingValue::TypeFloat ? value.floatValue() : NAN;
        if (ratio != 0.0f) m_splitter->setRatio(sanitisedRatio(ratio));
    }
    // From here on layout works, so this has to stand before the call.
    m_settingsApplied = true;
    layout(getSize().height);
}

void BrowserForm::writeSettings(SettingsStore& store)
{
    if (m_tree) m_tree->saveSettings(store);
    for (BrowserComponentBase* component : m_areaA) component->saveSettings(store);
    for (BrowserComponentBase* component : m_areaB) component->saveSettings(store);
    if (m_splitter) store.setValue(kSplitterRatioKey, SettingValue(sanitisedRatio(m_splitter->getRatio())), true);
    if (m_favourites) {
        std::vector<Hcy::GP::String> keys;
        // Empty slots are written too, so a key returns to the same slot when readShortcuts fills
        // them in order.
        for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot)
            keys.push_back(BrowserNodeKeys::encodeStored(m_favourites->getFavouriteKey(slot)));
        store.setValue(kShortcutsKey, SettingValue(keys), true);
    }
    store.setValue(kPreparationListKey, SettingValue(BrowserNodeKeys::encodeStored(preparationKey())), true);
    // Before the start the selection is just the one from set-up; writing it would replace the
    // path remembered from the last run.
    if (m_tree && m_started)
        store.setValue(kTreePathKey, SettingValue(BrowserNodeKeys::encodeStored(m_tree->selectedPath())), true);
}

void BrowserForm::readShortcuts(const SettingsStore& store, bool force)
{
    SettingValue value;
    const int32_t version =
        store.getValue(kVersionKey, value) && value.type() == SettingValue::TypeInt ? value.intValue() : 0;
    // A forced read skips this test but still needs a stored string list, as the next line checks.
    if (!force && !store.isValid(kShortcutsKey)) return;
    if (!store.getValue(kShortcutsKey, value) || value.type() != SettingValue::TypeStringList || !m_favourites) return;
    std::vector<Hcy::GP::String> stored;
    value.getStringList(stored);
    // The first twelve keys the tree can hold fill the slots in order; an
    // entry that is no node key is skipped, the slots left over are empty.
    int32_t slot = 0;
    for (const Hcy::GP::String& text : stored) {
        // Counts filled slots, not entries read. A stored list of A, an invalid key, an empty text
        // and B gives A in slot 0, nothing in slot 1 and B in slot 2.
        if (slot == kMaxFavourites) break;
        const Hcy::GP::String key = BrowserNodeKeys::decodeStored(text, version);
        if (!key.empty() && !BrowserNodeKeys::isNodeKey(key)) continue;
        m_favourites->setFavourite(slot++, key);
    }
    for (; slot < kMaxFavourites; ++slot) m_favourites->setFavourite(slot, {});
}

// Sets the control on channel 0, the way a menu entry does, so start-up actions take the same path
// as the user's. Without a control table or the control nothing happens.
void BrowserForm::setCommand(int32_t id, int32_t value)
{
    ControlManager* controls = m_browserEngine ? m_browserEngine->browserControls() : nullptr;
    if (::Control* control = controls ? controls->control(id) : nullptr)
        control->setValue(0, ControlValue::fromInt(value), true);
}

void BrowserForm::onCollectionLoaded()
{
    // The start-up runs once; a second call returns here. m_started also tells the settings code
    // that the tree's selection is now the real one.
    if (m_started) return;
    m_started = true;
    // Catches the case that no collection manager was there at set-up.
    joinCollection();
    if (m_collection) {
        // Looked up first, so a list that exists already is used and not made a second time.
        m_hashList = m_collection->getListByName(kHashList);
        if (!m_hashList) m_hashList = m_collection->createList(0, kHashList, true, {});
        // The engine is used without a test because joinCollection obtains the collection through
        // it.
        if (ContentListAccessorBase* accessor = m_browserEngine->browserListAccessor())
            accessor->setList(m_collection->getSharedMember(), nullptr, true);
    }
    SettingsStore* settings = m_browserEngine ? m_browserEngine->browserSettings() : nullptr;
    SettingValue value;
    if (settings && settings->getValue(kImportAtStartupKey, value) && value.type() == SettingValue::TypeBool &&
        value.boolValue())
        setCommand(kImportMusicFoldersCommand, 1);
    if (m_tree) {
        // Must come before findInfo: a saved playlist path can be found only when the playlists
        // are in the tree.
        m_tree->rebuildPlaylists();
        // The node selected at the last quit, when it still exists (a list
        // deleted meanwhile, a folder gone: the collection). Forced: a node
        // selected before the collection was read showed no list; its
        // action runs again now.
        Hcy::GP::String start = BrowserNodeType::prefixOf(BrowserNodeType::Collection);
        if (!m_savedTreePath.empty() && m_tree->findInfo(m_savedTreePath, false)) start = m_savedTreePath;
        // Used up: from now on the tree's own selection is what writeSettings stores.
        m_savedTreePath.clear();
        m_tree->selectPath(start, true, false, true);
        // The players and discs attached before the start get their nodes.
        m_tree->refreshIPods();
        m_tree->refreshAudioCds();
    }
    if (settings && settings->getValue(kConsistencyAtStartupKey, value) && value.type() == SettingValue::TypeBool &&
        value.boolValue())
        setCommand(kCheckConsistencyCommand, 1);
    // Later calls of readSettings now read the shortcuts themselves. This first read is forced, so
    // it does not depend on isValid.
    m_settingsRead = true;
    if (settings) readShortcuts(*settings, true);
}

void BrowserForm::onAppQuit()
{
    // The mapping thread stops first, so it is not at work while the tree lets the imports go.
    stopMappingThread();
    if (m_tree) m_tree->releaseImports();
}

// ---- the tree and the shown list ------------------------------------------------------------

SmartPtr<ContentEntry> BrowserForm::selectedEntry() const
{
    const SmartPtr<ContentList>& list = currentList();
    if (!list) return nullptr;
    // The first selected row wins. With no selection the first track of the list stands in, and a
    // list without tracks gives null.
    const int32_t row = list->firstSelected();
    if (row >= 0) return list->getEntry(row);
    const int32_t track = list->findFirstOfKind(ContentEntryTypeTrack);
    return track >= 0 ? list->getEntry(track) : nullptr;
}

void BrowserForm::renameFavourites(const Hcy::GP::String& oldKey, const Hcy::GP::String& newKey)
{
    if (!m_favourites) return;
    m_favourites->renameFavouriteKey(oldKey, newKey);
}

void BrowserForm::refreshFavourite(const Hcy::GP::String& key)
{
    if (!m_favourites) return;
    // Sets the key a slot already has, which makes the slot take its node's data anew. The search
    // goes on after a hit, since several slots may hold the same key.
    for (int32_t slot = 0; slot < BrowserShortCutsForm::kSlots; ++slot)
        if (m_favourites->getFavouriteKey(slot) == key) m_favourites->setFavourite(slot, key);
}

// ---- audio-CD drives ------------------------------------------------------------------------

void BrowserForm::buildCdDriveMap(const std::vector<Hcy::GP::String>& driveNames)
{
    m_cdDrives.clear();
    // A drive's index is its position in the list. Should a name come twice, the later position
    // stays.
    for (size_t i = 0; i < driveNames.size(); ++i) m_cdDrives[driveNames[i]] = int32_t(i);
}

void BrowserForm::onCdVolume(bool arrived, const Hcy::GP::String& driveName, int32_t driveIndex)
{
    if (m_favourites) m_favourites->refreshAll();
    if (!arrived) {
        m_cdDrives.erase(driveName);
    } else if (driveIndex >= 0) {
        // emplace leaves a known drive as it is, so the index from buildCdDriveMap is kept. A
        // drive that arrives with a negative index is not entered.
        m_cdDrives.emplace(driveName, driveIndex);
    }
    // Counts arrivals and removals alike, including those that changed nothing in the map.
    ++m_cdEvents;
}

// ---- the status line ------------------------------------------------------------------------

void BrowserForm::onLogEntry(const LogEntry& entry)
{
    // The writing thread: only warnings and errors are kept, for the tick.
    if (entry.level > 1) return;
    std::lock_guard<std::mutex> guard(m_recordLock);
    // A full queue loses its oldest record, so a flood of messages cannot grow it without end. As
    // tick shows the newest one, the loss is not seen.
    if (m_records.size() >= kMaxQueuedRecords) m_records.pop_front();
    m_records.push_back(entry.text);
    // Set under the lock that tick holds while it empties the queue and clears the flag, so a
    // record cannot be left waiting with the flag off.
    m_recordsWaiting.store(true, std::memory_order_release);
}

void BrowserForm::showStatusRecord(const Hcy::GP::String& text)
{
    if (!m_statusLabel) return;
    // With the bar switched off or no room for it the text is dropped, and the form is laid out
    // again from its current flags.
    if ((m_areaFlags & StatusBar) == 0 || !m_statusShown) {
        layout(getSize().height);
        return;
    }
    // Restarted with each record, so a new message gets its full time even while an older one
    // still shows.
    m_statusCountdown = kStatusTicks;
    m_statusLabel->setTextString(text);
    m_statusLabel->setVisible(true);
    // At trace level, for whoever asks what the user was shown (the sink
    // keeps warnings and errors only: this line is not shown again).
    writeLog(kLogTrace, u"Status line shows: " + text);
}

// The form's heartbeat: shows log records, applies changes noted by other threads, then moves
// loading and mapping on. The flags come before the mapping so that a mapping started by a change
// is looked after in the same tick.
void BrowserForm::tick()
{
    FormLock guard(*this);
    ++m_ticks;
    if (m_recordsWaiting.load(std::memory_order_acquire)) {
        // Swapped out under the lock and used after it, so the threads that write to the log wait
        // no longer than the swap takes.
        std::deque<Hcy::GP::String> records;
        {
            std::lock_guard<std::mutex> recordGuard(m_recordLock);
            records.swap(m_records);
            m_recordsWaiting.store(false, std::memory_order_release);
        }
        // The newest record is the one shown.
        if (!records.empty()) showStatusRecord(records.back());
    }
    if (m_statusCountdown > 0) {
        --m_statusCountdown;
        // Bit 3 of the countdown makes the label blink in steps of eight ticks: 15 to 8 is red, 7
        // to 0 black. It therefore ends black. setHighlighted is called at a change of colour, not
        // at each tick.
        const uint32_t colour = (m_statusCountdown & 8) != 0 ? kStatusRed : kStatusBlack;
        if (colour != m_statusColour && m_statusLabel) m_statusLabel->setHighlighted(colour == kStatusRed);
        m_statusColour = colour;
        if (m_statusCountdown == 0) {
            if (m_statusLabel) m_statusLabel->setVisible(false);
            if ((m_areaFlags & StatusBar) == 0) layout(getSize().height);
        }
    }
    // exchange clears the flag before the work starts. A change that arrives during the work sets
    // it again and is handled by the next tick.
    if (m_contentChanged.exchange(false, std::memory_order_acq_rel)) applyContentChange();
    if (m_listsChanged.exchange(false, std::memory_order_acq_rel)) applyListsChange();
    if (m_tree) m_tree->onTick(false);
    if (m_favourites) m_favourites->tickHoverCountdown();
    // The managers of the two disc drives get their commits applied here; a drive without a
    // manager is passed over.
    for (const SmartPtr<ContentCollectionMgr>& manager : m_audioCdManagers)
        if (manager) manager->processCommits();
    // The status text follows the shown list's changes twice a second or so.
    if (--m_listStatusCountdown < 1) {
        // Also the way to hurry an update: with the countdown at 1 or less, the next tick
        // refreshes the text.
        m_listStatusCountdown = 50;
        updateStatusText(currentList().get());
    }
    pollListLoader();
    pollExplorerLoad();
    // A mapping stopped before its end (the list set again, an edit that
    // stopped it) starts again: the page never waits for rows nobody makes.
    resumeMapping();
    // Follows resumeMapping, so a mapping that was just restarted can already hand over what it
    // has.
    applyMapping();
    // The filtering page stays only while rows are coming: once the list's
    // mapping reached the page, here or at once where the node was chosen,
    // the list shows.
    // (The search of the message pages waits for a mapping that ended.)
    if (!isMappingPending() && m_mainComponent == messageComponent(BrowserComponentBase::kFilteringForm))
        showMainComponent(m_pageList.get());
    if (SorvaneListControl* list = listPage()) list->tickRepaintCountdown();
    tickParts();
    // The info line follows the selection every eighth tick.
    if (++m_infoCounter % 8 == 0 && m_infoLabel) {
        Hcy::GP::String text;
        const SmartPtr<ContentList>& list = currentList();
        const int32_t row = list ? list->firstSelected() : -1;
        SmartPtr<ContentEntry> entry = row >= 0 ? list->getEntry(row) : nullptr;
        // No list, no selection or an entry that is not a track leaves the text empty, which
        // clears the line. The dash is added when both title and artist are there.
        if (auto* track = dynamic_cast<ContentEntryTrack*>(entry.get())) {
            const Hcy::GP::String& title = track->getTitle();
            const Hcy::GP::String& artist = track->getArtist();
            text = title;
            if (!title.empty() && !artist.empty()) text += u" - ";
            text += artist;
        }
        m_infoLabel->setTextString(text);
    }
}

// ---- notifications --------------------------------------------------------------------------

void BrowserForm::onEntriesChanged(const std::set<uint32_t>& ids)
{
    // Possibly the thread that ended a commit: the GUI may be reading the
    // shown list now, so the work waits for the tick. Nothing of the form is
    // touched here, and no lock the tick holds while it calls into the
    // collection is taken (the collection may be holding its own listener
    // lock meanwhile).
    (void)ids;
    // Several commits between two ticks fold into this one flag and cost one update.
    m_contentChanged.store(true, std::memory_order_release);
}

void BrowserForm::applyContentChange()
{
    // A copy, not a reference: it keeps the list alive when setCurrentList empties the form's own
    // pointer below.
    SmartPtr<ContentList> shown = currentList();
    if (shown && shown->getKind() == ContentListTypeDynamic) {
        // The query list is filled again from the collection; the page
        // shows its new rows through a new mapping.
        const uint32_t capabilities = currentCapabilities();
        // The list is taken off the page while refresh rewrites its rows, then put back. The
        // capabilities are read beforehand because this call sets them to 0.
        setCurrentList(nullptr, 0);
        static_cast<ContentListDynamic*>(shown.get())->refresh();
        setCurrentList(shown, capabilities);
        startListMapping();
    }
    // Sets every bit, since the ids of the changed entries are not kept and so nothing can be
    // ruled out.
    m_groupingChanged.store(~0u, std::memory_order_release);
    if (m_tree) m_tree->setCollectionChanged();
}

void BrowserForm::onListsChanged(const std::set<Hcy::GP::String>& paths)
{
    // As the content change: noted for the tick.
    std::lock_guard<std::mutex> guard(m_changeLock);
    // The paths of several notifications gather in one set until the tick, so a list changed twice
    // is handled once. The flag is set under the same lock.
    m_changedLists.insert(paths.begin(), paths.end());
    m_listsChanged.store(true, std::memory_order_release);
}

void BrowserForm::applyListsChange()
{
    std::set<Hcy::GP::String> paths;
    {
        // Held for the swap alone: the work below calls into the tree and must not keep a
        // notifying thread waiting.
        std::lock_guard<std::mutex> guard(m_changeLock);
        paths.swap(m_changedLists);
    }
    bool treeChanged = false;
    // Paths starting with $ or _ leave the tree as it is, except the collection's own key; a
    // change of $CONSISTENCY_MISSING rebuilds nothing. The empty test stands first because path[0]
    // is read after it.
    for (const Hcy::GP::String& path : paths)
        if (path.empty() || (path[0] != u'$' && path[0] != u'_') || path == BrowserNodeKeys::kCollection)
            treeChanged = true;
    if (treeChanged && m_tree) {
        m_tree->rebuildPlaylists();
        // A shown playlist that went (deleted, renamed meanwhile) leaves no
        // list behind: selecting its path again tells the form so.
        const Hcy::GP::String selected = m_tree->selectedPath();
        if (!selected.empty() && !m_tree->lookupInfo(selected)) m_tree->selectPath(selected, false, false, true);
    }
    const SmartPtr<ContentList>& shown = currentList();
    // A change to the shown list itself needs its rows mapped again, whether or not the tree was
    // rebuilt.
    if (shown && paths.count(shown->getPath()) != 0) startListMapping();
}

void BrowserForm::onListSelectionChanged(const Hcy::GP::String& path, int32_t index, bool selected)
{
    (void)index, (void)selected;
    if (m_controlsList) m_controlsList->onListSelectionChanged(path);
}

// The ratio is not needed: the new place is read from the splitter's own rectangle. The right
// side's left edges are set here, and fitWidths then settles the right edges.
void BrowserForm::onSplitterMoved(float ratio)
{
    (void)ratio;
    if (!m_splitter) return;
    const int32_t left = m_splitter->getRect().right + 3;
    auto moveLeft = [left](Hcy::TKL::Control* control) {
        if (!control) return;
        Hcy::UIA::Rect rect = control->getRect();
        rect.left = left;
        control->setRect(rect);
    };
    if (m_progress) {
        Hcy::UIA::Rect rect = m_progress->getRect();
        rect.left = left;
        // The first progress area ends 3 before the second one, the same gap fitWidths leaves.
        if (m_secondProgress) rect.right = m_secondProgress->getRect().left - 3;
        m_progress->setRect(rect);
        if (m_statusLabel) {
            Hcy::UIA::Rect label = m_statusLabel->getRect();
            const int32_t width = label.width();
            label.left = left;
            // Keeps the label's width unless it would run past the progress area, and leaves it at
            // least 1 wide. With left = 260, a width of 500 and a right edge of 700, 760 is cut to
            // 700.
            label.right = std::max(left + 1, std::min(left + width, rect.right));
            m_statusLabel->setRect(label);
        }
    }
    if (m_coverHolder && m_treeHolder && m_coverHolder->getRect().width() != m_treeControl->getRect().width()) {
        Hcy::UIA::Rect rect = m_coverHolder->getRect();
        rect.right = rect.left + m_treeControl->getRect().width();
        m_coverHolder->setRect(rect);
    }
    moveLeft(m_favouritesBar);
    moveLeft(m_infoBar);
    // Must follow the moves above, because setRight works out the widths from the new left edges.
    fitWidths();
    if (SorvaneListControl* list = listPage()) list->invalidate();
}

// Returns true for a command handled here and false for one it leaves alone. The channel is
// ignored.
bool BrowserForm::runFormCommand(int32_t id, int32_t, int32_t value)
{
    // Stands before the test below because it needs no tree and works for the value 0 as well.
    if (id == BrowserCommands::kSearchClear) {
        // The search form clears its text, attribute and indicator with the
        // filter: the field never shows a search the list no longer has.
        if (BrowserSearch* search = searchForm()) search->clearSearch();
        return true;
    }
    // The commands from here on work on the tree, and 0, a control going back to rest, must not
    // trigger them a second time.
    if (!m_tree || value == 0) return false;
    if (id == BrowserCommands::kTreeSelectUpDown) {
        // The sign alone counts: a value of 3 still moves by one node.
        if (value > 0) m_tree->selectNextNode();
        else m_tree->selectPreviousNode();
        return true;
    }
    if (id == BrowserCommands::kTreeSelectExpandCollapse) {
        // 2 toggles, 1 expands, -1 collapses.
        const int32_t mode = value == 2 ? 0 : value == 1 ? 1 : value == -1 ? 2 : -1;
        if (mode < 0) return false;
        m_tree->expandOrCollapseSelected(mode);
        return true;
    }
    if (id == BrowserCommands::kRefreshITunes) {
        refreshImports();
        return true;
    }
    if (id == BrowserCommands::kRefreshExplorerFolder) {
        refreshExplorerFolder();
        return true;
    }
    return false;
}

void BrowserForm::refreshImports()
{
    using namespace BrowserNodeType;
    if (!m_tree) return;
    // A playlist of an import is gone with the release: its import's root
    // is selected again, which reads the import again.
    const Hcy::GP::String remembered = m_tree->selectedPath();
    // Read before releaseImports, after which the selected node may no longer exist.
    const int32_t type = m_tree->selectedType();
    Hcy::GP::String path = remembered;
    if (type == ITunes || type == ITunesPlaylist) {
        path = prefixOf(ITunes);
    } else if (type == IPod || type == IPodPlaylist) {
        // Cuts the path at its first separator, which leaves the prefix with the player's part; a
        // path without a separator stays whole.
        path = remembered.substr(0, remembered.find(BrowserStdTree::kSeparator));
        const Hcy::GP::String playlist = u"PLAYLIST";
        // A playlist's prefix carries PLAYLIST at its end, and without it the prefix is that of
        // the player: "$XPLAYLIST" becomes "$X". The size test is strict, so something is left
        // after the cut.
        if (path.size() > playlist.size() && path.compare(path.size() - playlist.size(), playlist.size(), playlist) == 0)
            path.resize(path.size() - playlist.size());
    }
    m_tree->releaseImports();
    // The players still attached come back.
    m_tree->refreshIPods();
    // Forced, because the path can be the one already selected and its action has to run again to
    // read the import.
    m_tree->selectPath(path, true, false, true);
}

void BrowserForm::showCollectionNode() { selectTreeKey(BrowserNodeKeys::kCollection); }

Hcy::GP::String BrowserForm::shownNodeName() const
{
    // The node is looked up by the form's key, not by the tree's selection. Without a tree, or for
    // a node the tree does not know, the base class gives the name.
    if (m_tree)
        if (const BrowserStdTree::TreeNodeInfo* info = m_tree->lookupInfo(nodeKey())) {
            // A playlist's own name; the other nodes by their label.
            if (info->type == BrowserNodeType::PlaylistFolder || info->type == BrowserNodeType::Playlist)
                return BrowserFormBase::shownNodeName();
            return info->name;
        }
    return BrowserFormBase::shownNodeName();
}
