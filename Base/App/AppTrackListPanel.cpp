/*
 * Builds a form with a search field, a track list, a hidden message and a ticker, and drives them
 * through a browser object that does the mapping. Sorting, searching and showing the collection
 * each start a mapping and pass the browser's answer to showFiltering, which swaps the list for
 * the message. The ticker's calls to tick put the list back once the mapping has been applied. The
 * raw control pointers come from addControl, which takes over the controls, so they are checked
 * for null before use.
 */
#include "Base/App/AppTrackListPanel.h"

#include "Base/App/SorvaneApp.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Controls/TextEditControlEx.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/TickerControl.h"
#include "libs/uia/Events.h"

#include <cstdio>
#include <cstdlib>


// Fills `place` only on success. %n stores the count of characters read and does not add to the
// result of 4, so text[used] exposes trailing text: "0,0,400,300x" stops at index 11, finds 'x'
// and is refused. The height must exceed the search field's 22, or the list below it would have no
// room.
bool AppTrackListPanel::readPlace(const char* text, Place& place)
{
    if (!text || !*text) return false;
    int x = 0, y = 0, width = 0, height = 0, used = 0;
    if (std::sscanf(text, "%d,%d,%d,%d%n", &x, &y, &width, &height, &used) != 4 || text[used] != '\0') return false;
    if (width <= 0 || height <= kSearchHeight || width > 16384 || height > 16384) return false;
    place = Place{x, y, width, height};
    return true;
}

AppTrackListPanel::AppTrackListPanel(IAppBase* engine, Hcy::TKL::ResourceManager* resources, const Place& place)
    : m_engine(engine), m_browser(engine)
{
    setResourceManager(resources);
    setSize(Hcy::TKL::Size{place.width, place.height});
    setBackgroundColour(kBackground);

    auto search = std::make_unique<TextEditControlEx>();
    search->setId(KeySearch);
    search->setRect(Hcy::UIA::Rect{0, 0, place.width, kSearchHeight});
    search->setFont(kSearchFont);
    m_search = static_cast<TextEditControlEx*>(addControl(std::move(search)));
    if (m_search) {
        m_search->setVisible(true);
        m_search->setEnabled(true);
        m_search->addListener(this);
    }

    auto list = std::make_unique<SorvaneListControl>();
    list->setId(KeyList);
    list->setRect(Hcy::UIA::Rect{0, kSearchHeight, place.width, place.height});
    list->setEngine(engine);
    list->setHeaderFont(kTextFont);
    list->setCellFont(kTextFont);
    m_list = static_cast<SorvaneListControl*>(addControl(std::move(list)));
    if (m_list) {
        m_list->setVisible(true);
        m_list->setEnabled(true);
        // The cast picks one of the panel's two listener bases; the destructor removes the same
        // one.
        m_list->addListener(static_cast<SorvaneListControlSink*>(this));
        m_browser.setListPage(m_list);
    }

    auto message = std::make_unique<Hcy::TKL::LabelControl>();
    message->setId(KeyMessage);
    message->setRect(Hcy::UIA::Rect{0, kSearchHeight, place.width, kSearchHeight * 3});
    message->setFont(kTextFont);
    message->setPanelType(Hcy::TKL::TextPanelColour);
    message->setColour(kBackground);
    message->setText(BrowserFormBase::kFilteringMessage);
    m_message = static_cast<Hcy::TKL::LabelControl*>(addControl(std::move(message)));
    if (m_message) m_message->setVisible(false);

    addControl(std::make_unique<Hcy::TKL::TickerControl>("PanelTicker", AppTrackListPanel::KeyTicker, [this] { tick(); }));
    // Comes last because it uses the list and message pointers and the browser's list page set
    // above.
    showCollection();
}

AppTrackListPanel::~AppTrackListPanel()
{
    // The browser quits while the list control still exists. The list is then detached from this
    // sink and its content, since the controls belong to the Form base, which is destroyed after
    // this class's members.
    m_browser.onQuit();
    if (m_list) {
        m_list->removeListener(static_cast<SorvaneListControlSink*>(this));
        m_list->setList(nullptr, nullptr, 0);
    }
}

void AppTrackListPanel::showCollection()
{
    SmartPtr<ContentCollectionMgr> manager = engineCollectionMgr(m_engine);
    SmartPtr<ContentList> list = manager ? manager->getSharedMember() : nullptr;
    if (list != m_browser.currentList()) m_browser.setCurrentList(list, 0);
    // The collection's node: its loads go through the engine's list accessor.
    m_browser.setCurrentNodeKind(1);
    showFiltering(m_browser.startListMapping());
    // Applies a mapping that is already finished without waiting for the ticker. tick can call
    // showCollection in turn, but only while the browser has no list, so the two do not keep
    // calling each other.
    tick();
}

void AppTrackListPanel::showFiltering(bool on)
{
    // Starts out matching the constructor: message hidden, list visible.
    if (on == m_messageShown) return;
    m_messageShown = on;
    if (m_message) m_message->setVisible(on);
    if (m_list) m_list->setVisible(!on);
}

void AppTrackListPanel::tick()
{
    // The collection list appears once the collection is read.
    if (!m_browser.currentList()) {
        SmartPtr<ContentCollectionMgr> manager = engineCollectionMgr(m_engine);
        if (manager && manager->getSharedMember()) showCollection();
    }
    if (m_browser.applyMapping()) showFiltering(false);
    if (m_list) m_list->tickRepaintCountdown();
}

void AppTrackListPanel::onSortRequested(const std::vector<ListSortKey>& keys)
{
    const SmartPtr<ContentList>& list = m_browser.currentList();
    if (!list || !list->getManager()) return;
    showFiltering(m_browser.sortList(keys));
}

bool AppTrackListPanel::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // False leaves other controls' events unhandled here.
    if (widgetKey != KeySearch || eventType != Hcy::TKL::EventValueChanged || !m_search) return false;
    (void)event;
    showFiltering(m_browser.applySearch(m_search->getText()));
    return true;
}

FrameWindowHost::TestPanel SorvaneApp::frameTestPanel(Hcy::TKL::ResourceManager* resources)
{
    TestPanel made;
    AppTrackListPanel::Place place;
    // Without the variable getenv gives null, readPlace refuses it and the result goes back
    // without a form.
    if (!AppTrackListPanel::readPlace(std::getenv(AppTrackListPanel::kVariable), place)) return made;
    made.form = std::make_unique<AppTrackListPanel>(this, resources, place);
    made.formId = AppTrackListPanel::kFormId;
    made.x = place.x;
    made.y = place.y;
    made.width = place.width;
    made.height = place.height;
    return made;
}
