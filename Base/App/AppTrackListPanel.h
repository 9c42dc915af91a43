#pragma once
// The track list in the running program while the browser form is not
// built: for the end-to-end tests, SORVANE_TEST_TRACKLIST_PANEL=
// "x,y,width,height" makes the main window host this panel form (form id
// 5970) at that place of the panel area. It shows the main collection's
// "$COLLECTION" list in the track list (SorvaneListControl) under a search
// field: a header click sorts the list, a search typed and entered filters
// it through the browser's mapping, on its idle thread, while "Please wait
// while filtering..." shows; every tick applies a finished mapping and
// counts the list's deferred repaint down. Its browser has the list page,
// so it owns the browser's commands ("Load Selected" loads its selection).
//
// GUI thread.

#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Panels/PanelHost.h"
#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>

class IAppBase;
class TextEditControlEx;
namespace Hcy::TKL {
class LabelControl;
class ResourceManager;
}

class AppTrackListPanel : public Hcy::TKL::Form,
                          public PanelFormIdentity,
                          public SorvaneListControlSink,
                          public Hcy::TKL::ControlListener {
public:
    static constexpr int32_t kFormId = 5970;
    static constexpr const char* kVariable = "SORVANE_TEST_TRACKLIST_PANEL";
    static constexpr int32_t kSearchHeight = 22;
    static constexpr uint32_t kBackground = 0xff101212;
    static constexpr uint32_t kTextFont = 59;
    static constexpr uint32_t kSearchFont = 56;
    enum Keys : int32_t { KeyList = 1, KeySearch = 2, KeyMessage = 3, KeyTicker = 4 };

    struct Place {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    // "x,y,width,height", numbers only, the size positive; false for
    // anything else.
    static bool readPlace(const char* text, Place& place);

    AppTrackListPanel(IAppBase* engine, Hcy::TKL::ResourceManager* resources, const Place& place);
    ~AppTrackListPanel() override;
    int32_t panelFormId() const override { return kFormId; }

    // The collection's list in the track list, mapped as its view asks.
    void showCollection();
    void tick();

    SorvaneListControl* list() const { return m_list; }
    BrowserFormBase& browser() { return m_browser; }

    // ---- the track list's news ----
    void onSortRequested(const std::vector<ListSortKey>& keys) override;
    // ---- the search field's news ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    void showFiltering(bool on);

    IAppBase* m_engine;
    BrowserFormBase m_browser;
    SorvaneListControl* m_list = nullptr;
    TextEditControlEx* m_search = nullptr;
    Hcy::TKL::LabelControl* m_message = nullptr;
    bool m_messageShown = false;
};
