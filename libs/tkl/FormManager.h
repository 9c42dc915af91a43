#pragma once
// The form container at the top of a window: it connects the forms shown
// in one native window to that window.
//
// What only the window level can do lives here: composing the dirty parts
// of every visible form into one back-buffer picture and telling the window
// which rectangles to copy to the screen; the keyboard focus and the
// keyboard control of everything in the window; the mouse capture and the
// cursor of the native window; the tooltips; sizing the window to its
// forms and its one resizable form to the window; and a form of its own,
// the overlay form, drawn above every other form (the tooltip control lives
// there). The window is reached only through the Frame interface
// (Frame.h), so the logic runs the same on a native window and on a test's
// frame.
//
// Painting (paint): the forms are composed in table order. Incremental
// paints take each form's repaint region (its dirty state), plus whatever
// lies under a dirty part of the overlay; a region of more than
// repaintRectLimit() rectangles is replaced by its bounding rectangle so
// region arithmetic stays cheap. Each painted rectangle is invalidated on
// the frame, which copies it from the back buffer when the window paints.
// The overlay form is drawn last over everything that was painted. A paint
// while the layout suspension counter is raised (from inside formsChanged
// or another paint) does nothing: the dirty state stays for the next one.
//
// Ticks (onTimer): the window's timer subscription delivers one per base
// tick; the forms get it, the tooltip countdowns run, and an incremental
// paint ends it, so a change shows within one tick. A tick during a tick is
// ignored.
//
// Window events (handleEvent, handleWindowEvent): the overlay form sees
// pointer and keyboard events first while it is shown; then the keyboard
// control sees keyboard events; the window events (1000000 and up) are
// handled here; everything else goes to the forms. A button press that the
// forms do not take ends the keyboard control's editing.
//
// Ownership: forms are the container's (borrowed unless it owns them); the
// back buffer and the overlay form are the manager's; the frame is not.
//
// GUI thread only. The layout suspension counter, the busy flag and the
// tick depth guard against re-entry through nested event handling.

#include "libs/gp/String.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <memory>

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

class Control;
class Frame;
struct TooltipRequest;

class FormManager : public FormContainer {
public:
    // Process-wide tooltip settings; the application's panels change the
    // delay and the offset.
    struct TooltipSettings {
        int32_t showDelay = 12;     // ticks from the last move to the tooltip
        int32_t refreshPeriod = 12; // ticks between queries while shown
        UIA::Point offset{10, -10}; // from the pointer
        bool hideOnClick = true;
    };
    static TooltipSettings& tooltipSettings();

    static constexpr int32_t kDefaultRepaintRectLimit = 200;

    FormManager();
    // Deletes the back buffer, the overlay form, then the container part.
    ~FormManager() override;

    // ---- the frame ----
    // The native window adaptor (not owned; Frame sets it, and clears it
    // when it goes first).
    void setFrame(Frame* frame) { m_frame = frame; }
    Frame* getWindow() const override { return m_frame; }
    // The frame's, else the owner's.
    ResourceManager* getResourceManager() const override;

    // ---- painting ----
    // Composes the forms into the picture and invalidates what it painted
    // on the frame (when there is one). Not incremental: every visible form
    // is painted wholly.
    void paint(bool incremental, UIA::Picture& picture, Frame* frame);
    // paint with the given picture and the manager's frame.
    void paintInto(UIA::Picture& picture, bool incremental) { paint(incremental, picture, m_frame); }
    UIA::Picture& backBuffer() { return *m_backBuffer; }
    const UIA::Picture& backBuffer() const { return *m_backBuffer; }
    // The back buffer keeps its memory when it shrinks; with a size at
    // least the forms' extent both ways the buffer is made that size now
    // (full screen keeps one buffer of the screen's size).
    void setKeepBackBuffer(bool keep, UIA::Size size = UIA::Size{});
    bool keepsBackBuffer() const { return m_keepBackBuffer; }
    int32_t repaintRectLimit() const { return m_repaintRectLimit; }
    void setRepaintRectLimit(int32_t limit) { m_repaintRectLimit = limit; }

    // ---- events ----
    bool handleEvent(int32_t type, void* event) override;
    virtual bool handleWindowEvent(int32_t type, void* event);
    // One tick of the window's timer (the TimerEvent record).
    virtual void onTimer(void* tickEvent);
    // A tick at rest (TickRest.h), after the pollers: the paint of whatever
    // was asked for since the last; the forms are not walked and the
    // tooltip does not count down (a window rests only while
    // tooltipTicking is false).
    void restTick();
    // The tooltip's delay or its refresh is counting down, or it shows.
    bool tooltipTicking() const
    {
        return m_overlay.isVisible() || (m_tooltipsEnabled && (m_showCountdown >= 1 || m_refreshCountdown >= 0));
    }

    // ---- forms ----
    void removeAllForms() override;
    void formsChanged(Form* form) override;
    // Visible forms from `form` on (all with null) stacked from y 0 in
    // table order, each below the visible ones before it.
    virtual void stackForms(Form* form);
    // With exactly one hosted, resizable form of another size: that form
    // takes the size.
    virtual void onWindowSized(UIA::Size size);
    bool isResizeHandling() const { return m_resizeHandling; }
    void setResizeHandling(bool on) { m_resizeHandling = on; }

    // ---- focus and keyboard ----
    void onControlDisabled(Control* control) override { controlUnusable(control); }
    void onControlHidden(Control* control) override { controlUnusable(control); }
    void setFocusControl(Control* control, Form* form, bool on) override;
    void setKeyboardControl(Control* control, bool on) override;
    void setKeyboardControlDroppingFocus(Control* control, bool on) override;
    // Nothing: the back buffer is composed afresh.
    void onTransparentFormChanged() override {}
    void clearKeyboardControl() override;
    Control* getKeyboardControl() const override { return m_keyboardControl; }
    Control* focusControl() const { return m_focusControl; }
    Form* focusForm() const { return m_focusForm; }

    // ---- capture and cursor (then the frame's) ----
    bool setCaptureForm(Form* form) override;
    bool releaseCaptureForm() override;
    void setCursor(Form* form, uint32_t cursorKind) override;
    void resetCursor() override;

    // ---- coordinates ----
    // The overlay form is in no slot: the container's conversions leave its
    // coordinates as they are, the window's. Screen coordinates.
    UIA::Rect toWindowRect(const Form* form, const UIA::Rect& rect) const override;
    // Window client coordinates.
    UIA::Rect fromWindowRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Point toWindowPoint(const Form* form, UIA::Point point) const override;
    UIA::Point fromWindowPoint(const Form* form, UIA::Point point) const override;

    // ---- tooltips and the overlay form ----
    // Shows the control alone in the overlay form (the control stays the
    // caller's: the overlay hands it back when it hides).
    virtual bool showTooltipControl(Control* control);
    // When the overlay form is shown: its tooltip control leaves it (not
    // deleted) and it hides. True.
    virtual bool hideTooltipControl();
    // Off also hides the tooltip.
    virtual void setTooltipsEnabled(bool enabled);
    bool tooltipsEnabled() const { return m_tooltipsEnabled; }
    // The text shown for a request marked for resolving; subclasses
    // translate marked texts.
    virtual GP::String resolveTooltipText(const GP::String& text);
    // Subclasses show and hide their tooltip control; the base does
    // nothing.
    virtual void showTooltip(UIA::Point position, const GP::String& text, bool firstTime);
    virtual void hideTooltip();
    // Tooltip requests go to the shown overlay form (default true).
    void setOverlayAnswersTooltips(bool on) { m_overlayAnswersTooltips = on; }
    Form& overlayForm() { return m_overlay; }
    int32_t tooltipControlId() const { return m_tooltipControlId; }
    int32_t showCountdown() const { return m_showCountdown; }
    int32_t refreshCountdown() const { return m_refreshCountdown; }
    UIA::Point tooltipPosition() const { return m_tooltipPosition; }

protected:
    // Drops the focus when the focus control became hidden or disabled.
    void controlUnusable(Control* control);
    // 100004 with no control to every control: the focus control clears
    // its flag.
    void loseFocus();
    // Every pointer move while tooltips are enabled: the tooltip under the
    // pointer restarts its delay, or the tooltip goes.
    void trackTooltip(int32_t type, void* event);
    void cancelTooltip();

private:
    // Asks the forms for the tooltip at the pointer position; false when
    // nobody answered.
    bool queryTooltip(TooltipRequest& request);
    // The back buffer at the size of the forms' extent.
    void resizeBackBuffer(UIA::Size extent);

    bool m_resizeHandling = true;
    bool m_keepBackBuffer = false;
    int32_t m_repaintRectLimit = kDefaultRepaintRectLimit;
    Frame* m_frame = nullptr;
    std::unique_ptr<UIA::Picture> m_backBuffer;
    bool m_busy = false;
    Form* m_focusForm = nullptr;
    Control* m_focusControl = nullptr;
    Control* m_keyboardControl = nullptr;
    Form m_overlay;
    int32_t m_tooltipControlId = 0;
    bool m_tooltipsEnabled = false;
    bool m_overlayAnswersTooltips = true;
    UIA::Point m_pointer;
    UIA::Point m_tooltipPosition;
    int32_t m_showCountdown = -1;
    int32_t m_refreshCountdown = -1;
    // Ticks being handled (onTimer is not re-entrant).
    int32_t m_tickDepth = 0;
    // The repaint requests counted when the last paint began.
    uint64_t m_paintedNotes = ~uint64_t(0);
};

} // namespace Hcy::TKL
