#pragma once
// A form larger than its window: its controls lie on a content area that
// may exceed the form's visible size, and a scroll pane (ScrollablePane.h)
// shows the visible part with scroll bars. Every point and region passing
// between the container and the controls is moved by the scroll offset.
//
// getSize reports the content size to the owner; setSize sets the visible
// size. The pane sees every event first: a press or move it takes (on a
// bar) tells the controls only that the pointer left (1005). Pointer events
// inside the view, or any while a control holds the capture, reach the
// controls in content coordinates; presses and moves outside the view
// become 1005. Drag-over and tooltip requests are delivered inside the view
// only; drops never (the drag-and-drop layer sends them to the control that
// accepted the drag over, so a control scrolled out of sight never gets
// one through the form).
//
// The bars' pictures are held while the form is in a container.
//
// While the pane drags a thumb the form's container holds the mouse for the
// form (no control does).
//
// GUI thread only.

#include "libs/tkl/Form.h"
#include "libs/tkl/ScrollablePane.h"

namespace Hcy::TKL {

class ScrollableForm : public Form, public DETAIL::ScrollablePane {
public:
    static constexpr uint32_t kBarColour = 0xFFB0B0B0;

    ScrollableForm();
    ~ScrollableForm() override;

    // ---- sizes ----
    // The visible size (a resizable form's at least its minimum).
    void setSize(Size size) override;
    // The content size.
    Size getSize() const override;
    Size getVisibleSize() const { return Size{m_visible.right, m_visible.bottom}; }
    // The content keeps its origin. A resizable form's visible size shrinks
    // to the content where the content is smaller, never below the minimum.
    virtual void setContentSize(int32_t width, int32_t height);
    virtual void setViewSize(int32_t width, int32_t height);
    const UIA::Rect& contentRect() const { return m_content; }
    bool scrolling() const { return m_scrolling; }
    void setCancelFlag(bool on) { m_cancel = on; }

    // ---- coordinates ----
    // How far content coordinates lie from the form's visible ones.
    UIA::Point contentShift() const;
    UIA::Point toContent(UIA::Point visible) const;
    UIA::Rect toContent(const UIA::Rect& visible) const;
    UIA::Point toVisible(UIA::Point content) const;
    UIA::Point formToScreen(UIA::Point point) const override;
    UIA::Point formToClient(UIA::Point point) const override;
    UIA::Rect formRectToScreen(const UIA::Rect& rect) const override;
    UIA::Rect formRectToClient(const UIA::Rect& rect) const override;
    // The control under a point in visible coordinates.
    Control* controlAtVisible(UIA::Point point, bool enabledOnly) const;
    // Asked in visible coordinates, answered from the content: nothing
    // outside the view.
    Control* findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const override;

    // ---- Form ----
    bool handleEvent(int32_t type, void* event) override;
    bool getRepaintRegion(GP::UpdateRegion& region) override;
    bool getOpaqueRegion(GP::UpdateRegion& region) override;
    bool paintTo(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    // Joining a container acquires the pane's pictures through the form's
    // picture manager; leaving it releases them.
    void setFormContainer(FormContainer* container) override;

    // ---- the pane's host ----
    bool captureMouse() override;
    bool hasMouseCapture() const override { return m_scrolling; }
    bool releaseMouseCapture() override;
    void startRepeatTick(int32_t, int32_t) override {}
    void stopRepeatTick(int32_t) override {}
    void getContentSize(int32_t& width, int32_t& height) override;
    void repaint() override { invalidateAll(); }
    bool setPanelPicture(DETAIL::PanelItem& panel, uint32_t id) override;
    void onScrollActionEnd() override;

private:
    bool dispatchShifted(int32_t type, void* event, bool mouse);
    void pointerLeft(int32_t type, void* event);
    void recompute();

    UIA::Rect m_content{0, 0, 200, 150};
    // The pane's host rectangle: the visible size at (0, 0).
    UIA::Rect m_visible{0, 0, kDefaultWidth, kDefaultHeight};
    bool m_scrolling = false;
    int32_t m_dragMarkers[2] = {-1, -1};
    bool m_cancel = false;
};

} // namespace Hcy::TKL
