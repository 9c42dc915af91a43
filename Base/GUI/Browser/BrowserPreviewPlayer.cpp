/*
 * Connects the engine's preview deck with a few widgets of the browser. Requests come from the
 * track list, from drops and from callers of previewEntry, and go through the command host to the
 * deck. What the deck really holds comes back through onDeckTrackChanged, which only stores the
 * entry and raises a flag; onTick later picks up the flag and writes the title. m_entryLock guards
 * the stored entry, the one piece of state shared between threads besides the atomic flags. attach
 * must come before activate, since activate takes the track list from the attached browser.
 */
#include "Base/GUI/Browser/BrowserPreviewPlayer.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PreviewPlayerStripeForm.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/ClipBoardFormat.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"

namespace {

Hcy::GP::String locationText(const SmartPtr<ContentEntry>& entry)
{
    return entry ? entry->getLocation().fullPath() : Hcy::GP::String();
}

} // namespace

BrowserPreviewPlayer::~BrowserPreviewPlayer()
{
    // Leaving the lists comes first, so no callback is directed at an object whose stripe and
    // accessors are being taken down.
    detach();
    dropStripe();
    m_accessors.clear(false);
}

void BrowserPreviewPlayer::detach()
{
    // The casts matter because the class has several bases: the lists must be given the same base
    // pointer for removal that was registered. Each pointer is cleared after use, so a second
    // call, such as the destructor's, does nothing.
    if (m_listened) m_listened->removeListener(static_cast<SorvaneListControlSink*>(this));
    m_listened = nullptr;
    if (m_engineSinks) m_engineSinks->removeSink(static_cast<IAppBaseSink*>(this));
    m_engineSinks = nullptr;
    if (m_collection) m_collection->removeSink(static_cast<ContentCollectionMgrSink*>(this));
    m_collection.reset();
    m_host = nullptr;
    m_browser = nullptr;
}

void BrowserPreviewPlayer::attach(IAppBase* engine, BrowserFormBase* browser, BrowserCommandHost* host,
                                  CallbackSink* engineSinks, const SmartPtr<ContentCollectionMgr>& collection)
{
    m_engine = engine;
    m_browser = browser;
    m_host = host;
    // Joins the sink list only once, however often attach is called; another list passed later is
    // ignored until detach has cleared the old one. The collection below follows the same rule.
    if (engineSinks && !m_engineSinks) {
        m_engineSinks = engineSinks;
        m_engineSinks->addSink(static_cast<IAppBaseSink*>(this));
    }
    if (collection && !m_collection) {
        m_collection = collection;
        m_collection->addSink(static_cast<ContentCollectionMgrSink*>(this));
    }
}

PanelEngine* BrowserPreviewPlayer::panelEngine() const { return dynamic_cast<PanelEngine*>(context()); }

// Does nothing until the widget, the engine and the deck's track player all exist. Both activate
// and onTick call it, so a player that appears late is picked up on a later tick.
void BrowserPreviewPlayer::makeStripe()
{
    if (m_stripe) return;
    auto* host = dynamic_cast<Hcy::TKL::SubFormControl*>(findControl(KeyStripe));
    PanelEngine* engine = panelEngine();
    if (!host || !engine) return;
    std::shared_ptr<TrackPlayer> player = engine->panelTrackPlayer(kPreviewDeck);
    if (!player) return;
    m_stripe = std::make_unique<PreviewPlayerStripeForm>(engine, std::move(player), 0);
    m_stripe->setVisible(true);
    host->removeAllForms();
    host->appendForm(m_stripe.get(), true);
    host->hostForm(m_stripe.get());
    // The form takes the widget's size at this moment: a rectangle from 10 to 210 across gives a
    // width of 200.
    const Hcy::UIA::Rect r = host->getRect();
    m_stripe->setSize({r.right - r.left, r.bottom - r.top});
    host->setVisible(true);
}

void BrowserPreviewPlayer::dropStripe()
{
    if (!m_stripe) return;
    // The widget holds a raw pointer to the form, so it has to let go before m_stripe destroys it.
    if (auto* host = dynamic_cast<Hcy::TKL::SubFormControl*>(findControl(KeyStripe))) {
        host->removeAllForms();
        host->hostForm(nullptr);
    }
    m_stripe.reset();
}

void BrowserPreviewPlayer::activate()
{
    makeStripe();
    // The stripe is tried on each call, but the binding and listening below happen once; a repeat
    // would register the player twice with the list.
    if (m_activated) return;
    m_activated = true;
    if (Hcy::TKL::Control* play = findControl(KeyPlay)) {
        ::Control* control = controls() ? controls()->control(kPlayControl) : nullptr;
        // Channels count from 0, so preview deck 4 needs a control with at least five channels.
        if (control && uint32_t(kPreviewDeck) < control->channelCount())
            m_accessors.addAccessor(control, 5, 0, kPreviewDeck, play);
    }
    SorvaneListControl* list = m_browser ? m_browser->listPage() : nullptr;
    if (list) {
        list->addListener(static_cast<SorvaneListControlSink*>(this));
        m_listened = list;
    }
    updateTitle(nullptr);
}

SmartPtr<ContentEntry> BrowserPreviewPlayer::currentEntry() const
{
    // The smart pointer is copied under the lock, so the caller keeps a valid entry even if
    // another thread replaces m_current right afterwards.
    std::lock_guard<std::mutex> guard(m_entryLock);
    return m_current;
}

Hcy::GP::String BrowserPreviewPlayer::titleText() const
{
    const auto* label = dynamic_cast<const Hcy::TKL::LabelControl*>(findControl(KeyTitle));
    return label ? label->textPanel().text() : Hcy::GP::String();
}

bool BrowserPreviewPlayer::previewEntry(const SmartPtr<ContentEntry>& entry)
{
    if (!entry || !m_host) return false;
    const SmartPtr<ContentEntry> previewed = m_host->previewEntry();
    // Compares locations and not pointers, because loadIntoPreview may have loaded the
    // collection's own object in place of the one passed in. A second request for the same track
    // therefore unloads it.
    if (previewed && locationText(previewed) == locationText(entry)) {
        const bool unloaded = m_host->unloadPreview();
        m_loading = false;
        updateTitle(nullptr);
        return unloaded;
    }
    return loadIntoPreview(entry);
}

bool BrowserPreviewPlayer::loadIntoPreview(const SmartPtr<ContentEntry>& entry)
{
    if (!entry || !m_host) return false;
    SmartPtr<ContentEntry> load = entry;
    if (m_collection) {
        // A track from outside the collection joins it first, so the deck
        // plays the collection's entry.
        if (!m_collection->containsEntry(entry->getLocationId())) m_collection->commitChange(entry, 0);
        if (SmartPtr<ContentEntry> stored = m_collection->lookupEntry(entry->getLocationId())) load = stored;
    }
    // Set before the request goes out, so the title shows the loading text until onTick handles
    // the engine's report.
    m_loading = true;
    updateTitle(nullptr);
    return m_host->loadEntryIntoPreview(load);
}

void BrowserPreviewPlayer::updateTitle(const SmartPtr<ContentEntry>& entry)
{
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(findControl(KeyTitle));
    Hcy::GP::String text;
    SmartPtr<ContentEntryTrack> track;
    // An entry that is a track wins over the loading text, which appears only when there is none
    // to show; with neither, the title becomes empty.
    if (entry && SmartPtr<ContentEntry>(entry)->toTrack(track) && track) {
        text = track->getArtist();
        text += u" - ";
        text += track->getTitle();
    } else if (m_loading) {
        text = kLoadingText;
    }
    // Writes the label only when the text differs, which spares needless updates.
    if (label && label->textPanel().text() != text) label->setTextString(text);
}

void BrowserPreviewPlayer::onDeckTrackChanged(int32_t deck, ContentEntry* entry)
{
    if (deck != kPreviewDeck) return;
    {
        std::lock_guard<std::mutex> guard(m_entryLock);
        // A null entry is stored as well and means that the deck is empty. The entry is written
        // before the flag is raised, so a tick that sees the flag also finds this entry or a newer
        // one.
        m_current = SmartPtr<ContentEntry>(entry);
    }
    m_reported.store(true, std::memory_order_release);
}

void BrowserPreviewPlayer::onEntriesChanged(const std::set<uint32_t>& ids)
{
    const SmartPtr<ContentEntry> current = currentEntry();
    if (current && ids.count(current->getLocationId())) m_collectionChanged.store(true, std::memory_order_release);
}

void BrowserPreviewPlayer::onTick()
{
    if (!m_stripe) makeStripe();
    if (m_stripe && m_stripe->isVisible()) m_stripe->updateOnTick();
    // Reads and clears each flag in one step before the entry is read, so a report arriving
    // afterwards raises it again and is handled on the next tick.
    const bool reported = m_reported.exchange(false, std::memory_order_acq_rel);
    const bool changed = m_collectionChanged.exchange(false, std::memory_order_acq_rel);
    if (!reported && !changed) return;
    SmartPtr<ContentEntry> current = currentEntry();
    if (changed && current && m_collection) {
        // The collection may now hold a different object for the same id, so the stored entry is
        // replaced to show the edited artist and title.
        if (SmartPtr<ContentEntry> fresh = m_collection->lookupEntry(current->getLocationId())) {
            std::lock_guard<std::mutex> guard(m_entryLock);
            m_current = fresh;
            current = fresh;
        }
    }
    // A report of an empty deck does not end the loading state: if the old track is unloaded
    // first, the title stays at the loading text until the new entry is reported.
    if (reported && current) m_loading = false;
    updateTitle(current);
}

bool BrowserPreviewPlayer::dragOver(Hcy::UIA::DragDropEvent& event)
{
    if (event.hasFormat(Hcy::UIA::ClipboardFormatFileList)) return event.setResult(this, Hcy::UIA::DropEffectCopy) != 0;
    const auto* deck = static_cast<const DuplicateDeckDragDropData*>(
        event.getInternalObject(DuplicateDeckDragDropData::formatId()));
    if (deck && deck->sourceDeck != kPreviewDeck) return event.setResult(this, Hcy::UIA::DropEffectLink) != 0;
    event.chosenEffect = Hcy::UIA::DropEffectNone;
    return false;
}

bool BrowserPreviewPlayer::drop(Hcy::UIA::DragDropEvent& event)
{
    Hcy::UIA::FileListClipBoardFormat files;
    // An empty file list does not end the drop here; it falls through to the test for a dragged
    // deck.
    if (event.hasFormat(Hcy::UIA::ClipboardFormatFileList) && event.getData(files) && !files.files().empty()) {
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, m_engine, ContentEntryTypeTrack,
                                 m_collection ? m_collection->getCollection() : SmartPtr<ContentCollection>(),
                                 files.files().front());
        if (entry) {
            SmartPtr<ContentEntryTrack> track;
            if (entry->toTrack(track) && track) track->setLocation(files.files().front(), Hcy::GP::String());
            // The collection's own entry when it holds the file already.
            if (m_collection)
                if (SmartPtr<ContentEntry> stored = m_collection->lookupEntry(entry->getLocationId())) entry = stored;
            return loadIntoPreview(entry);
        }
        return false;
    }
    const auto* deck = static_cast<const DuplicateDeckDragDropData*>(
        event.getInternalObject(DuplicateDeckDragDropData::formatId()));
    if (!deck || deck->sourceDeck == kPreviewDeck || deck->sourceDeck < 0) return false;
    ::Control* duplicate = controls() ? controls()->control(kDuplicateDeckControl) : nullptr;
    if (!duplicate || uint32_t(kPreviewDeck) >= duplicate->channelCount()) return false;
    // Written to the preview deck's channel with the source deck as value: dropping deck 1 sets
    // channel 4 to 1.
    duplicate->setValue(kPreviewDeck, ControlValue::fromInt(deck->sourceDeck), true);
    event.chosenEffect = Hcy::UIA::DropEffectLink;
    return true;
}

bool BrowserPreviewPlayer::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventDragOver:
        if (event && dragOver(*static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        break;
    case Hcy::UIA::EventDrop:
        if (event && drop(*static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        break;
    case Hcy::UIA::EventMouse:
        // The base class sees the mouse event first, and only one it leaves unused can arm a drag.
        // An action other than a press disarms it. The event counts as handled either way, so the
        // base is not called a second time below.
        if (!BrowserComponentBase::handleEvent(type, event) && event) {
            const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
            m_pressed = mouse->action == Hcy::UIA::MouseDown;
        }
        return true;
    case Hcy::UIA::EventMouseMove:
        if (m_pressed && currentEntry()) {
            // Cleared before the drag starts, so one press starts one drag however many moves
            // follow. The payload is a member because the drag is given only a raw pointer to it.
            m_pressed = false;
            // The preview dragged onto a deck: the deck takes its track.
            if (!m_dragPayload) m_dragPayload = std::make_unique<PreviewPlayerDragDropData>(kPreviewDeck);
            Hcy::UIA::startInternalDragDrop(m_dragPayload.get(), Hcy::UIA::DropEffectLink, nullptr, nullptr);
            return true;
        }
        break;
    default: break;
    }
    return BrowserComponentBase::handleEvent(type, event);
}

bool BrowserPreviewPlayer::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    return m_accessors.onControlEvent(widgetKey, eventType, event);
}
