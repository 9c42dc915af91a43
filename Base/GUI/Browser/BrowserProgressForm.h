#pragma once
// The browser's status area ("Sorvane.Browser.Progress"): a status text
// (control 6) and a level bar (control 3) showing what the collection's
// background work is doing. Any thread reports through the progress
// interface; the three values are kept under one lock and only the GUI
// tick copies them into the controls. A right click on the area (control
// 5) opens a menu whose one item, "Remove analysis jobs..." (5555), takes
// the queued analysis jobs (kinds 6, 7, 10 and 8) off the scheduler.

#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/String.h"
#include "libs/tkl/Control.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class BrowserFormBase;
class IAppBase;
class Scheduler;

namespace Hcy::TKL {
class LabelControl;
class LevelMeterClipControl;
class PopupMenu;
} // namespace Hcy::TKL

class BrowserProgressForm : public TooltipFormBase, public Hcy::TKL::ControlListener, public ProgressIndicator {
public:
    static constexpr const char* kClassName = "Sorvane.Browser.Progress";
    static constexpr int32_t kStatusLabel = 6;
    static constexpr int32_t kLevelBar = 3;
    static constexpr int32_t kMenuArea = 5;
    static constexpr int32_t kRemoveAnalysisJobs = 5555;
    static constexpr int32_t kMenuKey = 200;
    static constexpr int32_t kBarWidth = 150;
    static constexpr uint32_t kBarColour = 0xFF6F9F5D;
    static constexpr const char16_t* kReadyText = u"Ready...";
    static constexpr const char16_t* kRemoveAnalysisText = u"Remove analysis jobs...";

    BrowserProgressForm();
    ~BrowserProgressForm() override;

    void attach(IAppBase* engine, BrowserFormBase* browser);
    // Takes the controls, clears the status and builds the menu.
    void initControls() override;

    // ---- the reports, any thread ----
    void setStatusText(const Hcy::GP::String& text);
    void setMaximum(int32_t maximum);
    void setPosition(int32_t position) override;
    void setText(const Hcy::GP::String& text) override { setStatusText(text); }
    void setRange(int32_t steps) override { setMaximum(steps); }

    // The reported text, when there is one.
    bool getStatusText(Hcy::GP::String& out) const;
    // The three values as one consistent reading.
    struct Snapshot {
        Hcy::GP::String text;
        int32_t maximum = 0;
        int32_t position = 0;
    };
    Snapshot snapshot() const;

    // The GUI tick: the values into the label and the bar. A tick after no
    // report (and with the same controls) touches neither.
    void onTick();
    // What the menu item does: every queued job of the analysis kinds goes.
    static void removeAnalysisJobs(Scheduler& scheduler);
    void chooseMenuItem(int32_t id);

    Hcy::TKL::PopupMenu* menu() const { return m_menu; }
    Hcy::TKL::LabelControl* statusLabel() const { return m_label; }
    Hcy::TKL::LevelMeterClipControl* levelBar() const { return m_bar; }

    // The bar stays at the right end.
    void setSize(Hcy::TKL::Size size) override;
    // A right press over the menu area opens the menu.
    bool handleEvent(int32_t type, void* event) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    void placeBar();

    IAppBase* m_engine = nullptr;
    BrowserFormBase* m_browser = nullptr;
    Hcy::TKL::LabelControl* m_label = nullptr;
    Hcy::TKL::LevelMeterClipControl* m_bar = nullptr;
    Hcy::TKL::PopupMenu* m_menu = nullptr;
    mutable std::mutex m_lock;
    Hcy::GP::String m_text;
    int32_t m_maximum = 0;
    int32_t m_position = 0;
    // Bumped by every report (under the lock); the tick copies the values
    // only when it moved since the values it last showed, or when the
    // controls it showed them in were replaced.
    std::atomic<uint32_t> m_revision{0};
    uint32_t m_shownRevision = 0;
    const Hcy::TKL::LabelControl* m_shownLabel = nullptr;
    const Hcy::TKL::LevelMeterClipControl* m_shownBar = nullptr;
    bool m_shown = false;
};
