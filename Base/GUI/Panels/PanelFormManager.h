#pragma once
// The main window's form container: the toolkit's form manager with the
// main form and the layout of the panels.
//
// - It holds the main form (form id 117, a PanelHostForm) at the panel
//   area's origin and hands every other panel form to it.
// - It keeps the panel area's size (client size), evened toward zero, and
//   has the layout arrange itself in it when it changes.
// - A layout walk (PanelLayout::applyToForms) gives it one placement per
//   cell and one end of walk; it places the main form itself and queues
//   the others' placements in the main form, which applies their
//   visibility in one batch at the end: one repaint of what changed, not
//   one per cell.
// - It decides when the toolkit's tooltips are active, and sets the
//   toolkit's tooltip timing (24 ticks' delay, 10 right and 20 below the
//   pointer).
// - It shows the toolkit's tooltips in a popup of its own (TooltipControl)
//   in the overlay form, sized to the text within min(W, 50) x min(H, 12)
//   and min(W, 220) x min(H, 440) of the forms' extent W x H, moved back
//   inside the extent where it would leave it, never shrinking while a
//   refresh shows it. Nothing shows while the user switched tooltips off
//   ("Tool Tips Toggle") or a popup menu is open.
//
// The panel area may begin below something else the window shows (the
// drawn menu bar): its origin is the window's client point the layout's
// (0, 0) stands for.
//
// The panel area as the window gives it may be a pixel wider or higher than
// the evened size the main form is placed at; what the main form leaves of
// the area is covered by two plain black forms of the manager's own (to its
// right and below it), so nothing stale shows there and the forms still
// reach the window's edges (the toolkit sizes a window to its forms).
//
// Until the frame window has its main form and layout the layouts are not
// active: a layout request re-lays the forms out as the toolkit does. Once
// active, a request (and every re-layout of the container as a whole)
// walks the layout; without a layout the main form takes the whole area.
//
// GUI thread.

#include "Base/GUI/Panels/PanelHost.h"
#include "libs/tkl/FormManager.h"

#include <cstdint>
#include <memory>

class PanelLayout;
class TooltipControl;

class PanelFormManager : public Hcy::TKL::FormManager {
public:
    static constexpr int32_t kDefaultClientWidth = 1024;
    static constexpr int32_t kDefaultClientHeight = 590;
    static constexpr int32_t kTooltipDelayTicks = 24;
    static constexpr Hcy::UIA::Point kTooltipOffset{10, 20};

    PanelFormManager();
    ~PanelFormManager() override;

    // The layout to arrange and walk (not owned; null: none). It is
    // arranged in the current area at once.
    void setLayout(PanelLayout* layout);
    PanelLayout* layout() const { return m_layout; }
    void setLayoutsActive(bool active) { m_layoutsActive = active; }
    bool layoutsActive() const { return m_layoutsActive; }
    void setTooltipsSuppressed(bool suppressed) { m_tooltipsSuppressed = suppressed; }
    bool tooltipsSuppressed() const { return m_tooltipsSuppressed; }

    // Each dimension evened toward zero (1025 -> 1024, -3 -> -2). A size
    // already held changes nothing; otherwise it is stored, the layout is
    // arranged in it (not for an empty area: nothing can be placed there)
    // and the forms are laid out again.
    void setClientSize(int32_t width, int32_t height);
    Hcy::UIA::Size clientSize() const { return {m_clientWidth, m_clientHeight}; }
    // Where the panel area begins in the window; a change lays out again.
    void setPanelOrigin(Hcy::UIA::Point origin);
    Hcy::UIA::Point panelOrigin() const { return m_origin; }
    // What the layout needs at least; 0 by 0 without a layout.
    Hcy::UIA::Size getLayoutMinimumSize() const;

    // The main form (id 117, a PanelHostForm) is remembered and added at
    // the panel origin at its own size, visible; it stays its caller's.
    // There is one: a second is refused. Any other form goes to the main
    // form, which owns it from a true answer on; on false (a null form, no
    // main form yet) the caller still has it.
    bool addPanelForm(Hcy::TKL::Form* form);
    PanelHostForm* mainForm() const { return m_mainForm; }

    // One cell of a walk. The main form's own cell: a visible placement
    // moves and sizes the main form (x, y from the panel origin); either
    // way it refreshes. Any other form's placement is queued in the main
    // form until finishPlacement.
    void placeForm(int32_t formId, int32_t x, int32_t y, int32_t width, int32_t height, bool visible);
    // The end of a walk: the queued visibilities are applied.
    void finishPlacement();
    // Layouts not active: the toolkit's re-layout. Active: a layout walk
    // (with no layout, the main form alone in the whole area).
    virtual void requestLayout();

    // A re-layout of the container as a whole is a layout request while
    // the layouts are active.
    void formsChanged(Hcy::TKL::Form* form) override;
    // The main form leaving the table is forgotten.
    void removeForm(Hcy::TKL::Form* form) override;
    void removeAllForms() override;
    // Pointer moves switch tooltips on (off while suppressed); the
    // application's deactivation, or any event while suppressed, switches
    // them off. Then the toolkit's handling.
    bool handleEvent(int32_t type, void* event) override;

    // ---- tooltips ----
    // The toolkit asks: show the text at the position (first time: a new
    // rest of the pointer; else a refresh), hide it.
    void showTooltip(Hcy::UIA::Point position, const Hcy::GP::String& text, bool firstTime) override;
    void hideTooltip() override;
    bool isTooltipShown() const;
    // Sizes and places the popup (see the head of this file).
    void layoutTooltip(bool firstShow);
    // The popup while one exists; null otherwise.
    TooltipControl* tooltipControl() const { return m_tooltip.get(); }
    // The engine control "Tool Tips Toggle" that the switch below follows.
    static constexpr int32_t kToolTipsToggleControl = 4211;
    // Process-wide, any thread: the user's "Tool Tips Toggle" (on until
    // set), and whether a popup menu is open.
    static void setTooltipsSwitchedOn(bool on);
    static bool tooltipsSwitchedOn();
    static void setPopupMenuOpen(bool open);
    static bool popupMenuOpen();

    // Arrangements and walks done (tests and benchmarks count them).
    int32_t arrangeCount() const { return m_arrangeCount; }
    int32_t walkCount() const { return m_walkCount; }
    // The forms covering what the main form leaves of the panel area.
    const Hcy::TKL::Form& rightRest() const { return *m_rightRest; }
    const Hcy::TKL::Form& bottomRest() const { return *m_bottomRest; }

private:
    void tooltipState(int32_t type);
    void walk();
    void coverRest();
    void placeRest(Hcy::TKL::Form& rest, const Hcy::UIA::Rect& rect);

    int32_t m_clientWidth = kDefaultClientWidth;
    int32_t m_clientHeight = kDefaultClientHeight;
    Hcy::UIA::Point m_origin;
    // The panel area as given, before evening.
    Hcy::UIA::Size m_area{kDefaultClientWidth, kDefaultClientHeight};
    std::unique_ptr<Hcy::TKL::Form> m_rightRest;
    std::unique_ptr<Hcy::TKL::Form> m_bottomRest;
    bool m_layoutsActive = false;
    bool m_tooltipsSuppressed = false;
    bool m_walking = false;
    PanelLayout* m_layout = nullptr;
    PanelHostForm* m_mainForm = nullptr;
    std::unique_ptr<TooltipControl> m_tooltip;
    int32_t m_arrangeCount = 0;
    int32_t m_walkCount = 0;
};
