#pragma once
// The browser's preview player ("Sorvane.BrowserPreviewPlayer"): a small
// player on the engine's preview deck (the deck after the four playing
// ones) for listening to a track before loading it into a deck. It shows
// "artist - title" of the previewed track (label 1, "Loading..." between a
// load request and the engine's report) and a play button bound to the
// preview deck (control 12) and the preview deck's waveform stripe
// (PreviewPlayerStripeForm in widget 9, made once the preview deck has a
// track player; a click on it seeks). "Preview Load Selected" and the track list's
// prelisten load the selected track, or unload the preview when it is that
// track already. A file list dropped on it loads its first file; a deck
// dropped on it is copied into the preview ("Duplicate Deck" of the
// preview deck's cell); its own deck is refused.
//
// The engine reports deck changes from any thread: the report only stores
// the entry under a lock and raises a flag; the GUI tick shows it.
//
// GUI thread, except onDeckTrackChanged.

#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PreviewPlayerStripeForm.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/tkl/Control.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class BrowserCommandHost;
class BrowserFormBase;
class PanelEngine;
class ContentEntry;
class IAppBase;

namespace Hcy::UIA {
struct DragDropEvent;
}

class BrowserPreviewPlayer : public BrowserComponentBase,
                             public Hcy::TKL::ControlListener,
                             public SorvaneListControlSink,
                             public IAppBaseSink,
                             public ContentCollectionMgrSink {
public:
    static constexpr const char* kClassName = "Sorvane.BrowserPreviewPlayer";
    enum Keys : int32_t { KeyTitle = 1, KeyStripe = 9, KeyPlay = 12 };
    static constexpr int32_t kPreviewDeck = 4;
    static constexpr int32_t kPlayControl = 210;
    static constexpr int32_t kDuplicateDeckControl = 2400;
    static constexpr const char16_t* kLoadingText = u"Loading...";

    BrowserPreviewPlayer() = default;
    ~BrowserPreviewPlayer() override;
    BrowserPreviewPlayer(const BrowserPreviewPlayer&) = delete;
    BrowserPreviewPlayer& operator=(const BrowserPreviewPlayer&) = delete;

    // The engine, the browser form whose list supplies the selection, the
    // command host that loads and unloads the preview deck, and the engine's
    // observer list and the main collection the player joins.
    void attach(IAppBase* engine, BrowserFormBase* browser, BrowserCommandHost* host, CallbackSink* engineSinks,
                const SmartPtr<ContentCollectionMgr>& collection);
    // Leaves the engine's and the collection's lists and the track list.
    void detach();
    // Binds the play button and listens to the browser's track list.
    void activate();
    void initControls() override { activate(); }
    // The GUI tick: a reported change of the preview deck shows.
    void onTick();

    // Loads the entry, or unloads the preview when it holds that entry.
    bool previewEntry(const SmartPtr<ContentEntry>& entry);
    // Commits an entry the collection lacks, then loads it.
    bool loadIntoPreview(const SmartPtr<ContentEntry>& entry);
    void updateTitle(const SmartPtr<ContentEntry>& entry);

    // ---- drag and drop ----
    // Accepts a file list (copy) and another deck (link); refuses the rest.
    bool dragOver(Hcy::UIA::DragDropEvent& event);
    bool drop(Hcy::UIA::DragDropEvent& event);
    bool handleEvent(int32_t type, void* event) override;

    bool isLoading() const { return m_loading; }
    // The stripe display (null until the preview deck has a player).
    PreviewPlayerStripeForm* stripe() const { return m_stripe.get(); }
    SmartPtr<ContentEntry> currentEntry() const;
    Hcy::GP::String titleText() const;

    // ---- the engine's and the collection's news ----
    void onDeckTrackChanged(int32_t deck, ContentEntry* entry) override;
    void onEntriesChanged(const std::set<uint32_t>& ids) override;
    void onPrelisten(const SmartPtr<ContentEntry>& entry) override { previewEntry(entry); }
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    // The engine as the panel forms reach it: the browser's context where
    // the application gives both faces in one object.
    PanelEngine* panelEngine() const;
    // Makes the stripe display and hosts it in widget 9 (once).
    void makeStripe();
    void dropStripe();

    IAppBase* m_engine = nullptr;
    BrowserFormBase* m_browser = nullptr;
    BrowserCommandHost* m_host = nullptr;
    CallbackSink* m_engineSinks = nullptr;
    SmartPtr<ContentCollectionMgr> m_collection;
    SorvaneListControl* m_listened = nullptr;
    ControlAccessorManagerGUI m_accessors;
    bool m_activated = false;
    bool m_loading = false;
    bool m_pressed = false;
    mutable std::mutex m_entryLock;
    SmartPtr<ContentEntry> m_current;
    std::atomic<bool> m_reported{false};
    std::atomic<bool> m_collectionChanged{false};
    std::unique_ptr<PreviewPlayerDragDropData> m_dragPayload;
    std::unique_ptr<PreviewPlayerStripeForm> m_stripe;
};
