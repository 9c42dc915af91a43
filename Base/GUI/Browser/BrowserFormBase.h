#pragma once
// The browser form's row mapping of the shown list: when the list carries
// a search filter or a sort order, the track list shows only the rows that
// pass the filter, in the list's sort order, through a mapping of rows to
// entry indexes. The mapping is computed by the list's collection manager
// (buildListView), on a thread of idle priority while a filter or sort is
// active, so that filtering a large collection never blocks the GUI; while
// it runs the browser shows kFilteringMessage. Without a filter the
// mapping is made at once on the GUI thread.
//
// The computation fills a private vector; a finished run publishes it by
// swapping it in under a lock and then raising the ready flag, both read by
// the GUI tick (applyMapping), which hands it to the list page. A new start
// aborts the running computation and waits for it; an aborted run publishes
// nothing, so no partial or stale mapping is ever shown.
//
// The browser's commands (BrowserCommands.h): the form that has a list page
// attached while a command host is registered owns them: it listens to
// every command marked so and acts on a value other than 0
// (onControlChanged). The last form attached owns them; a form gives them
// up when it is destroyed.
//
// GUI thread, except the thread's body.

#include "Base/Controls/Control.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class BrowserCommandHost;
class IAppBase;
class SearchExpression;
class SorvaneListControl;

class BrowserFormBase : public ControlSink {
public:
    static constexpr const char16_t* kFilteringMessage = u"Please wait while filtering...";

    class UpdateContentListMappingThread : public Hcy::GP::AbortReadyThread {
    public:
        explicit UpdateContentListMappingThread(BrowserFormBase& form) : m_form(form) {}
        void run() override;
        QueryFlag* abortByte() { return &m_abortRequested; }

    private:
        BrowserFormBase& m_form;
    };

    explicit BrowserFormBase(IAppBase* engine = nullptr);
    virtual ~BrowserFormBase();
    BrowserFormBase(const BrowserFormBase&) = delete;
    BrowserFormBase& operator=(const BrowserFormBase&) = delete;

    // The form's lock: the browser tick holds it while it runs; a thread
    // other than the GUI's takes it around whatever it shares with the
    // form. Recursive: the tick's own steps may take it again.
    void lockForm() { m_formLock.lock(); }
    void unlockForm() { m_formLock.unlock(); }
    bool tryLockForm() { return m_formLock.try_lock(); }

    // The tree node whose list is shown: its key and kind (the tree's node
    // kinds: 1 the collection, 12-14 playlists, 20 the recordings, ...; 0
    // before any node was shown).
    void setShownNode(const Hcy::GP::String& key, int32_t kind)
    {
        m_nodeKey = key;
        setCurrentNodeKind(kind);
    }
    void setCurrentNodeKind(int32_t kind) { m_nodeKind.store(kind, std::memory_order_release); }
    int32_t currentNodeKind() const { return m_nodeKind.load(std::memory_order_acquire); }
    const Hcy::GP::String& nodeKey() const { return m_nodeKey; }
    IAppBase* engine() const { return m_engine; }

    // The list page's track list (not owned) that gets the mapped list. A
    // page attached while a command host is registered makes this form the
    // owner of the browser's commands; null gives them up.
    void setListPage(SorvaneListControl* page);
    SorvaneListControl* listPage() const { return m_listPage; }
    // The list the browser shows, and its capability word for the page.
    void setCurrentList(const SmartPtr<ContentList>& list, uint32_t capabilities);
    const SmartPtr<ContentList>& currentList() const { return m_currentList; }
    uint32_t currentCapabilities() const { return m_capabilities; }

    // Stops a running computation, then maps the current list: on the
    // thread when it has a filter or a sort order (filtering until done),
    // else at once. Returns whether the mapping is active.
    bool startListMapping();
    // Computes the mapping of the current list, polling `abort` (null: not
    // abortable). False without a list, when aborted, or when the manager
    // failed; an aborted run publishes nothing.
    bool computeMapping(QueryFlag* abort);
    // The search field's text as the current list's filter (parsed; an
    // empty text clears it), then startListMapping. The running
    // computation is stopped before the filter changes. Returns whether
    // the mapping is active.
    bool applySearch(const Hcy::GP::String& text);
    // The same with an expression the search field parsed already and the
    // attribute it was searched in.
    bool applySearch(const Hcy::GP::String& text, int32_t field, const SearchExpression& expression);
    // Shows the whole collection's list (the tree's collection node); false
    // for a form without a tree.
    virtual bool selectCollectionNode() { return false; }
    // Aborts the running computation and waits until its thread ended.
    void stopMappingThread();
    // The GUI tick: a finished mapping goes to the list page. True when one
    // was applied.
    bool applyMapping();
    // The application is about to quit.
    void onQuit();

    bool isMappingActive() const { return m_mappingActive; }
    bool isFiltering() const { return m_filtering.load(std::memory_order_acquire); }
    bool isMappingReady() const { return m_mappingReady.load(std::memory_order_acquire); }
    // A copy of the published mapping.
    std::vector<uint32_t> mapping() const;
    bool hasMappingThread() const { return m_mappingThread != nullptr; }

    // ---- the browser's commands ----
    // The application's side of the commands (registered at start-up,
    // before any form; null removes it and every form gives them up).
    static void setCommandHost(BrowserCommandHost* host);
    static BrowserCommandHost* commandHost();
    // The form that owns the commands now; null when none does.
    static BrowserFormBase* commandOwner();
    bool ownsCommands() const { return commandOwner() == this; }
    // Whether the list page is attached and shows a list.
    bool showsList() const;
    // A command's value (the control's sink, GUI tick).
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // "Load Selected" on the deck (0..3): the shown list's first selected
    // entry, through the list accessor for the collection and its
    // playlists, else alone. False when nothing was handed to the engine.
    bool loadSelected(int32_t deck);
    // "Preview Load Selected": the same entry into the preview player.
    bool loadSelectedIntoPreview();
    // What the preview does with the entry: the form's preview player when
    // it has one (a second load of the previewed track unloads it), else the
    // engine's load.
    virtual bool previewSelectedEntry(const SmartPtr<ContentEntry>& entry);
    // "Load Last Recording": the recordings list's last entry into the deck.
    bool loadLastRecording(int32_t deck);
    // The first selected entry of the shown list and its row as shown (the
    // filter's row, -1 when the filter hides it); -1 and -1 without one.
    void firstSelection(int32_t& entryIndex, int32_t& row) const;
    // An application command number the browser commands posted, run by
    // the application's event handler on the GUI thread. True when the form
    // carried it out.
    virtual bool runApplicationCommand(int32_t number);

protected:
    // What the full form (its tree, search field and editing operations)
    // adds to the commands: a command this base does not carry out itself
    // reaches it with its value; true when it acted. The base has no tree.
    virtual bool hasTree() const { return false; }
    virtual bool runFormCommand(int32_t id, int32_t channel, int32_t value);

private:
    // Whether the command acted (a step that did not keeps its value).
    bool handleCommand(int32_t id, int32_t channel, int32_t value);
    bool post(int32_t number);
    void becomeCommandOwner();
    void releaseCommands();

    std::vector<Control*> m_listened;
    IAppBase* m_engine;
    std::recursive_mutex m_formLock;
    Hcy::GP::String m_nodeKey;
    std::atomic<int32_t> m_nodeKind{0};
    SorvaneListControl* m_listPage = nullptr;
    SmartPtr<ContentList> m_currentList;
    uint32_t m_capabilities = 0;
    bool m_mappingActive = false;
    std::atomic<bool> m_filtering{false};
    std::atomic<bool> m_mappingReady{false};
    mutable std::mutex m_mappingLock;
    std::vector<uint32_t> m_mapping;
    std::unique_ptr<UpdateContentListMappingThread> m_mappingThread;
};
