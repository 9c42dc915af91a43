/*
 * Shows a window onto content that may be larger than the form, with scroll bars handled by the
 * pane it derives from. Two coordinate systems meet here: the container and the bars use visible
 * coordinates, while the controls and the Form base use content coordinates. contentShift is the
 * one link between them, and events, hit tests, repaint regions and painting are moved by it on
 * their way through. Events are offered to the pane first, and only what it leaves goes on to the
 * controls.
 */
#include "libs/tkl/ScrollableForm.h"

#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/PanelItem.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

// Every event that carries a point has it as its first two fields.
template <class T> UIA::Point pointOf(void* event)
{
    // The pointer is untyped, so T has to be the structure that belongs to the event type; the
    // switches below make that choice.
    const auto* e = static_cast<const T*>(event);
    return UIA::Point{e->x, e->y};
}

template <class T> void movePoint(void* event, int32_t dx, int32_t dy)
{
    auto* e = static_cast<T*>(event);
    e->x += dx;
    e->y += dy;
}

bool eventPoint(int32_t type, void* event, UIA::Point& point)
{
    if (!event) return false;
    switch (type) {
    case UIA::EventMouse: point = pointOf<UIA::MouseEvent>(event); return true;
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove:
    case 1004:
    case UIA::EventMouseLeave: point = pointOf<UIA::MouseMoveEvent>(event); return true;
    case UIA::EventMouseWheel: point = pointOf<UIA::WheelEvent>(event); return true;
    case UIA::EventDragOver: point = pointOf<UIA::DragDropEvent>(event); return true;
    case EventTooltipRequest: point = pointOf<TooltipRequest>(event); return true;
    default: return false;
    }
}

// Has to cover the same types as eventPoint. A type listed only there would be found inside the
// viewport and then reach the controls with visible coordinates.
bool shiftPoint(int32_t type, void* event, int32_t dx, int32_t dy)
{
    if (!event) return false;
    switch (type) {
    case UIA::EventMouse: movePoint<UIA::MouseEvent>(event, dx, dy); return true;
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove:
    case 1004:
    case UIA::EventMouseLeave: movePoint<UIA::MouseMoveEvent>(event, dx, dy); return true;
    case UIA::EventMouseWheel: movePoint<UIA::WheelEvent>(event, dx, dy); return true;
    case UIA::EventDragOver: movePoint<UIA::DragDropEvent>(event, dx, dy); return true;
    case EventTooltipRequest: movePoint<TooltipRequest>(event, dx, dy); return true;
    default: return false;
    }
}

// Other event types give 0, meaning no modifiers.
uint32_t modifiersOf(int32_t type, void* event)
{
    if (!event) return 0;
    if (type == UIA::EventMouse) return static_cast<const UIA::MouseEvent*>(event)->modifiers;
    if (type == UIA::EventMouseMove || type == UIA::EventMouseDrag)
        return static_cast<const UIA::MouseMoveEvent*>(event)->modifiers;
    return 0;
}

GP::RegionRect regionRect(const UIA::Rect& r) { return GP::RegionRect{r.left, r.top, r.right, r.bottom}; }

} // namespace

ScrollableForm::ScrollableForm() : ScrollablePane(&m_visible)
{
    copyLookFrom();
    setPart2Colour(kBarColour);
    setPart4Colour(kBarColour);
    setPart9Colour(kBarColour);
    setPartType(2, TextPanelColour);
    setPartType(4, TextPanelColour);
    setPartType(9, TextPanelColour);
    recompute();
}

ScrollableForm::~ScrollableForm() = default;

// ---- sizes ---------------------------------------------------------------------------

void ScrollableForm::recompute()
{
    layout();
    invalidateAll();
}

void ScrollableForm::setSize(Size size)
{
    // The minimum counts only for a resizable form. The 0 in the lists below keeps a negative size
    // from turning the rectangle inside out.
    const Size minimum = isResizable() ? getMinimumSize() : Size{0, 0};
    size.width = std::max({size.width, minimum.width, 0});
    size.height = std::max({size.height, minimum.height, 0});
    m_visible = UIA::Rect{0, 0, size.width, size.height};
    recompute();
}

// Reports the content, not the visible size that setSize was given, so passing this result back to
// setSize can change the form.
Size ScrollableForm::getSize() const { return Size{m_content.width(), m_content.height()}; }

void ScrollableForm::setContentSize(int32_t width, int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // An unchanged size returns early and so causes no layout or repaint.
    if (width == m_content.width() && height == m_content.height()) return;
    m_content.right = m_content.left + width;
    m_content.bottom = m_content.top + height;
    if (isResizable()) {
        // A resizable form shows no more than its content, down to its
        // minimum size, in each direction where the content is smaller.
        const Size visible = getVisibleSize();
        // Content of 300 x 200 in a visible 400 x 150 gives 300 x 150. setSize recomputes by
        // itself, hence the return.
        setSize(Size{std::min(visible.width, width), std::min(visible.height, height)});
        return;
    }
    recompute();
}

void ScrollableForm::setViewSize(int32_t width, int32_t height)
{
    // setSize builds m_visible from 0, 0, so right and bottom are its width and height.
    if (width == m_visible.right && height == m_visible.bottom) return;
    setSize(Size{width, height});
}

void ScrollableForm::getContentSize(int32_t& width, int32_t& height)
{
    width = m_content.width();
    height = m_content.height();
}

// ---- coordinates ---------------------------------------------------------------------

UIA::Point ScrollableForm::contentShift() const
{
    // What is added to a content point to get the visible one. With a viewport top of 20 and an
    // offset of -100 the shift is -80, so visible y 30 is content y 110.
    return UIA::Point{viewport().left + offsetX(), viewport().top + offsetY()};
}

UIA::Point ScrollableForm::toContent(UIA::Point visible) const
{
    const UIA::Point d = contentShift();
    return UIA::Point{visible.x - d.x, visible.y - d.y};
}

UIA::Rect ScrollableForm::toContent(const UIA::Rect& visible) const
{
    const UIA::Point d = contentShift();
    return UIA::Rect{visible.left - d.x, visible.top - d.y, visible.right - d.x, visible.bottom - d.y};
}

UIA::Point ScrollableForm::toVisible(UIA::Point content) const
{
    const UIA::Point d = contentShift();
    return UIA::Point{content.x + d.x, content.y + d.y};
}

// Controls speak content coordinates; the container the visible ones.
UIA::Point ScrollableForm::formToScreen(UIA::Point point) const { return Form::formToScreen(toVisible(point)); }

UIA::Point ScrollableForm::formToClient(UIA::Point point) const { return Form::formToClient(toVisible(point)); }

// Both corners move by the same shift, so the size stays as it was.
UIA::Rect ScrollableForm::formRectToScreen(const UIA::Rect& rect) const
{
    const UIA::Point d = contentShift();
    return Form::formRectToScreen(UIA::Rect{rect.left + d.x, rect.top + d.y, rect.right + d.x, rect.bottom + d.y});
}

UIA::Rect ScrollableForm::formRectToClient(const UIA::Rect& rect) const
{
    const UIA::Point d = contentShift();
    return Form::formRectToClient(UIA::Rect{rect.left + d.x, rect.top + d.y, rect.right + d.x, rect.bottom + d.y});
}

Control* ScrollableForm::controlAtVisible(UIA::Point point, bool enabledOnly) const
{
    // Content scrolled out of sight still has coordinates beyond the viewport, so without this
    // test a point on a scroll bar could hit a hidden control.
    if (!viewport().contains(point)) return nullptr;
    return findControlAt(toContent(point), enabledOnly);
}

Control* ScrollableForm::findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const
{
    // Takes visible coordinates, whereas the base method called below is given content ones.
    if (!viewport().contains(UIA::Point{x, y})) return nullptr;
    const UIA::Point p = toContent(UIA::Point{x, y});
    return Form::findTaggedControlAt(p.x, p.y, tag);
}

// ---- events --------------------------------------------------------------------------

void ScrollableForm::pointerLeft(int32_t type, void* event)
{
    // Makes up a leave event for the controls when the pointer goes to the bars or out of the
    // viewport, because they get no further moves that would tell them.
    UIA::MouseMoveEvent leave;
    UIA::Point p;
    if (eventPoint(type, event, p)) leave.x = p.x, leave.y = p.y;
    leave.modifiers = modifiersOf(type, event);
    Form::dispatchMouseEvent(UIA::EventMouseLeave, &leave);
}

bool ScrollableForm::dispatchShifted(int32_t type, void* event, bool mouse)
{
    // The shift is read once and kept: a handler may scroll the form, and undoing with a newly
    // read shift would then leave the event's point displaced.
    const UIA::Point d = contentShift();
    // The caller's event is changed in place, so it has to be put back on both ways out, including
    // when a handler throws.
    shiftPoint(type, event, -d.x, -d.y);
    bool taken = false;
    try {
        taken = mouse ? Form::dispatchMouseEvent(type, event) : Form::handleEvent(type, event);
    } catch (...) {
        shiftPoint(type, event, d.x, d.y);
        throw;
    }
    shiftPoint(type, event, d.x, d.y);
    return taken;
}

bool ScrollableForm::handleEvent(int32_t type, void* event)
{
    if (type == EventCaptureEnded && m_cancel) handlePaneEvent(type, event);
    // Ticks go to both the pane and the form, whatever the pane answers, so that neither one's
    // timing stops.
    if (type == UIA::EventTimer) {
        handlePaneEvent(type, event);
        return Form::handleEvent(type, event);
    }
    // The pane comes before the controls. When it takes a mouse event, the controls are told that
    // the pointer has left them.
    if (handlePaneEvent(type, event)) {
        if (type == UIA::EventMouse || type == UIA::EventMouseMove || type == UIA::EventMouseDrag)
            pointerLeft(type, event);
        return true;
    }
    if (type >= UIA::EventMouse && type <= 1099) {
        UIA::Point p;
        const bool located = eventPoint(type, event, p);
        // Passed on without a viewport test, as the pointer may already be outside when it leaves.
        if (type == UIA::EventMouseLeave) return Form::dispatchMouseEvent(type, event);
        // A control holding the capture keeps getting events from outside the viewport, so a drag
        // begun in it can go on past the edge. Without a capture the point must lie inside.
        if (captureControl() || (located && viewport().contains(p))) return dispatchShifted(type, event, true);
        if (type == UIA::EventMouse || type == UIA::EventMouseMove || type == UIA::EventMouseDrag)
            pointerLeft(type, event);
        return false;
    }
    switch (type) {
    case UIA::EventDragOver:
    case EventTooltipRequest: {
        UIA::Point p;
        // Over the bars or beyond the edge there is no control to answer for, so these are
        // declined.
        if (!eventPoint(type, event, p) || !viewport().contains(p)) return false;
        return dispatchShifted(type, event, false);
    }
    // A drop that the pane did not take is refused here and does not reach the controls.
    case UIA::EventDrop: return false;
    default: return Form::handleEvent(type, event);
    }
}

// ---- the pane's drags ----------------------------------------------------------------

bool ScrollableForm::captureMouse()
{
    // The qualified call matters: this class's own override returns at once unless the pane is
    // scrolling, and would leave a control's capture standing.
    Form::releaseMouseCapture();
    m_scrolling = true;
    if (FormContainer* container = formContainer()) container->setCaptureForm(this);
    return true;
}

bool ScrollableForm::releaseMouseCapture()
{
    if (!m_scrolling) return false;
    // Cleared before the container is called, so that a call coming back in during the release
    // returns at once.
    m_scrolling = false;
    m_dragMarkers[0] = m_dragMarkers[1] = -1;
    if (FormContainer* container = formContainer()) container->releaseCaptureForm();
    return true;
}

void ScrollableForm::onScrollActionEnd()
{
    if (m_scrolling) releaseMouseCapture();
}

void ScrollableForm::setFormContainer(FormContainer* container)
{
    // Setting the same container again must not detach and attach the pictures or break off a
    // running scroll.
    if (container == formContainer()) {
        Form::setFormContainer(container);
        return;
    }
    if (formContainer()) {
        // The capture has to be given back and the resources detached before the base switches,
        // while formContainer() still returns the old container. The picture manager is asked for
        // again after the switch.
        if (m_scrolling) releaseMouseCapture();
        detachResources(getPictureManager());
    }
    Form::setFormContainer(container);
    if (container) attachResources(getPictureManager());
    recompute();
}

bool ScrollableForm::setPanelPicture(DETAIL::PanelItem& panel, uint32_t id)
{
    return panel.setPictureId(id, getPictureManager());
}

// ---- painting ------------------------------------------------------------------------

bool ScrollableForm::getRepaintRegion(GP::UpdateRegion& region)
{
    // Read before the base call, so that gathering the region cannot alter the answer.
    const bool whole = wholeFormDirty();
    const bool any = Form::getRepaintRegion(region);
    if (whole) {
        // The whole visible area, bars included, and already in visible coordinates, so it needs
        // no shift.
        region.set(regionRect(m_visible));
        return !m_visible.isEmpty();
    }
    if (!any) return false;
    const UIA::Point d = contentShift();
    // The base gives content coordinates. With a shift of -80, a dirty strip from 100 to 120
    // becomes 20 to 40, and is then cut to the viewport because the rest is out of sight.
    region.offset(d.x, d.y);
    region.intersectRect(regionRect(viewport()));
    return !region.isEmpty();
}

bool ScrollableForm::getOpaqueRegion(GP::UpdateRegion& region)
{
    if (!isTransparent()) {
        region.set(GP::RegionRect{0, 0, m_content.width(), m_content.height()});
        return !region.isEmpty();
    }
    if (!Form::getOpaqueRegion(region)) return false;
    const UIA::Point d = contentShift();
    region.offset(d.x, d.y);
    region.intersectRect(regionRect(viewport()));
    return !region.isEmpty();
}

bool ScrollableForm::paintTo(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // Brings the viewport and offsets up to date before the shift is read from them.
    layout();
    const UIA::Point d = contentShift();
    // Works on a copy, because paintBars needs the caller's region as it came.
    GP::UpdateRegion inView(region);
    inView.intersectRect(regionRect(viewport()));
    bool painted = false;
    if (!inView.isEmpty()) {
        // Set before the origin moves, since the viewport is in visible coordinates. The clip ends
        // with this block, so it does not cut off the bars.
        UIA::PictureClipScope clip(picture, viewport());
        const int32_t ox = picture.originX(), oy = picture.originY();
        inView.offset(-d.x, -d.y);
        // With an old origin of 5 and a shift of -80 the origin is -75, so content y 110 lands on
        // 35, which is visible y 30. The old origin is put back on both ways out, as the picture
        // belongs to the caller.
        picture.setOrigin(ox + d.x, oy + d.y);
        try {
            painted = Form::paintTo(picture, inView);
        } catch (...) {
            picture.setOrigin(ox, oy);
            throw;
        }
        picture.setOrigin(ox, oy);
    }
    // Painted after the content, with the origin restored and the full region. The result returned
    // below speaks only for the content.
    paintBars(picture, region);
    return painted;
}

} // namespace Hcy::TKL
