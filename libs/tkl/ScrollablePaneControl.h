#pragma once
// A control with a scrollable pane (ScrollablePane.h): the base of controls
// that scroll their content, such as text fields, lists and trees.
//
// The control part gives the pane its rectangle, its form's services and
// its events; the pane gives the control its scroll bars. The class adds no
// fields and no record part: its record is the common control record.
// Derived classes supply the content size (getContentSize), draw their
// content inside the viewport shifted by the offset, and add their records.
//
// Every event goes to the pane first; what the pane takes is done, except
// ticks, which the control part (handleControlEvent) hears as well, so
// derived classes and the focus handling still see them. A new rectangle lays the bars out at
// once. Joining a form acquires the pane's pictures through the form's
// picture manager; leaving it releases them.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ScrollablePane.h"

namespace Hcy::TKL {

class ScrollablePaneControl : public Control, public DETAIL::ScrollablePane {
public:
    ScrollablePaneControl() : ScrollablePane(&getRect()) {}
    explicit ScrollablePaneControl(std::string typeName, int32_t key = 0)
        : Control(std::move(typeName), key), ScrollablePane(&getRect())
    {
    }
    ~ScrollablePaneControl() override = default;

    bool handleEvent(int32_t type, void* event) override;
    // Another rectangle lays the pane out again; the same one does nothing.
    void setRect(const UIA::Rect& rect) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    // Lays out, then the bars over the whole control, clipped to it.
    void paint(UIA::Picture& picture) override;

    // ---- the pane's host services, through the control ----
    bool captureMouse() override { return Control::captureMouse(); }
    bool hasMouseCapture() const override { return Control::hasMouseCapture(); }
    bool releaseMouseCapture() override { return Control::releaseMouseCapture(); }
    void startRepeatTick(int32_t id, int32_t period) override { addTick(id, period); }
    void stopRepeatTick(int32_t id) override { removeTick(id); }
    void repaint() override { invalidate(0); }
    bool setPanelPicture(DETAIL::PanelItem& panel, uint32_t id) override { return Control::setPanelPicture(panel, id); }

protected:
    // The control part's handling of what the pane did not take, and of
    // every tick: derived classes override it to keep their own ticks (a
    // caret's blink) and input beside the pane's. The base's handling here.
    virtual bool handleControlEvent(int32_t type, void* event) { return Control::handleEvent(type, event); }
};

} // namespace Hcy::TKL
