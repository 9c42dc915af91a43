/*
 * Keeps a window entirely in memory: its rectangle, state, title and menu are plain fields, and
 * painting goes to a surface held by the object. createNative has to come first, because it works
 * out the frame and rectangle and then attaches a made-up handle, which brings the drawing target
 * and device context into being. After that, moves, state changes and closing update the fields
 * and send events to the owner through dispatchEvent. Invalidation only collects a rectangle, and
 * update turns it into one paint event. A busy count is held while events are dispatched, so
 * deletion has to wait until the handler has returned.
 */
#include "libs/uia/WindowImplHeadless.h"

#include <algorithm>

#include "libs/gp/Resources.h"
#include "libs/uia/Events.h"
#include "libs/uia/Menu.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA::DETAIL {

namespace {
// Incremented before use, so the first window gets 1 and 0 stays free to mean no window.
NativeWindowHandle g_lastHandle = 0;
}

WindowImplHeadless::WindowImplHeadless(WindowBase* owner_, bool standalone)
    : WindowImpl(owner_), m_standalone(standalone)
{
}

WindowImplHeadless::~WindowImplHeadless()
{
    // A device context still attached from getDC lets go of the target here, before the members
    // are destroyed.
    if (m_dc) m_dc->detach();
}

// Exact inverse of windowOf. With a frame of 4 left, 24 top, 4 right and 4 bottom, the window 100,
// 100, 500, 400 has the client area 104, 124, 496, 396. The result can have a negative width or
// height when the window is smaller than its frame.
Rect WindowImplHeadless::clientOf(const Rect& w) const
{
    return Rect{w.left + m_frame.left, w.top + m_frame.top, w.right - m_frame.right, w.bottom - m_frame.bottom};
}

Rect WindowImplHeadless::windowOf(const Rect& c) const
{
    return Rect{c.left - m_frame.left, c.top - m_frame.top, c.right + m_frame.right, c.bottom + m_frame.bottom};
}

// The handler receives a pointer to a local, valid only during the dispatch. Callers update the
// fields first, so a handler that asks for the size or state sees the new values.
void WindowImplHeadless::sized(int32_t state)
{
    int32_t value = state == PlacementMaximised ? WindowMaximised : state == PlacementMinimised ? WindowMinimised
                                                                                                 : WindowRestored;
    {
        BusyScope scope(*this);
        dispatchEvent(EventWindowSized, &value, false);
    }
}

bool WindowImplHeadless::createNative(const WindowParams& params, WindowClassKind kind, uint32_t style,
                                      uint32_t exStyle, bool resizable)
{
    record("createNative");
    if (!beginConstruction()) return false;
    // Runs while the construction is already marked, so a creation attempted from this hook is
    // refused by beginConstruction.
    if (onCreating) onCreating(*this);
    if (!isWindowClassRegistered(kind)) {
        // Every exit after beginConstruction has to end the construction, or all later creations
        // would be refused.
        endConstruction();
        return false;
    }
    adoptCreationParams(params);
    m_kind = kind;
    m_style = style;
    m_exStyle = exStyle;
    m_resizable = resizable;
    m_frame = frameForStyle(style);
    Size parentClient;
    // Stays at the Size default without a parent; resolveDefaults uses it for a child that was
    // given no size.
    if (owner && owner->getParent()) owner->getParent()->getSize(parentClient, true);
    const bool child = (style & WindowStyle::Child) != 0;
    m_window = resolveDefaults(creationGeometry(params, style, m_frame), child, parentClient);
    m_restored = m_window;
    if (params.flags & WindowParamTitle) m_title = Hcy::GP::String(params.title);
    attachHandle(++g_lastHandle);
    // Ended before the created event goes out, so that a handler of that event can create further
    // windows itself.
    endConstruction();
    {
        BusyScope scope(*this);
        dispatchEvent(EventWindowCreated, nullptr, false);
    }
    // A handler may have closed the window again; the owner's create
    // deletes what is left.
    if (!m_handle) return false;
    if (style & WindowStyle::Visible) m_shown = true;
    return true;
}

// Handle 0 drops the context and target, after which getDC answers null and update does nothing.
// The context is detached and released before the target it may still be attached to. Attaching
// the current handle again changes nothing.
void WindowImplHeadless::attachHandle(NativeWindowHandle handle)
{
    record("attachHandle");
    if (handle == m_handle) return;
    if (m_dc) m_dc->detach();
    m_dc.reset();
    m_target.reset();
    if (handle) {
        m_target = std::make_unique<PictureTarget>(m_surface);
        m_dc = std::make_unique<DeviceContext>();
    }
    m_handle = handle;
}

bool WindowImplHeadless::isVisible() const
{
    if (!m_shown) return false;
    // A child counts as visible only when its parent does too, and the question climbs through all
    // parents that are children themselves.
    if ((m_style & WindowStyle::Child) && owner && owner->getParent()) return owner->getParent()->isVisible();
    return true;
}

DeviceContext* WindowImplHeadless::getDC()
{
    record("getDC");
    if (!m_dc) return nullptr;
    const Rect client = clientOf(m_window);
    // The surface follows the window size lazily, here and in update, not on each resize. The
    // clamp to 0 covers a window smaller than its frame.
    if (m_surface.width() != client.width() || m_surface.height() != client.height())
        m_surface.resize(std::max(client.width(), 0), std::max(client.height(), 0), true);
    m_dc->attach(m_target.get());
    return m_dc.get();
}

void WindowImplHeadless::releaseDC()
{
    record("releaseDC");
    if (m_dc) m_dc->detach();
}

void WindowImplHeadless::setTitle(const Hcy::GP::String& title)
{
    record("setTitle");
    m_title = title;
}

Hcy::GP::String WindowImplHeadless::shownTitle() const
{
    // The star is added on reading and is not stored, so marking the title modified repeatedly
    // cannot pile up stars.
    return m_titleModified ? Hcy::GP::String(m_title + u"*") : m_title;
}

void WindowImplHeadless::setTitleModified(bool modified)
{
    record("setTitleModified");
    m_titleModified = modified;
}

void WindowImplHeadless::setMenuBar(MenuHandle menu)
{
    record("setMenuBar");
    if (m_style & WindowStyle::Child) return;
    const MenuHandle old = m_menu;
    m_menu = menu;
    // Setting the menu already in place must not destroy it, hence the comparison.
    if (old && old != menu) HMenu(old).destroy();
}

bool WindowImplHeadless::setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id)
{
    record("setIcon");
    Hcy::GP::ResourceBytes bytes;
    // The answer depends on the lookup alone; the bytes found are dropped and no icon is kept.
    return Hcy::GP::findResource(module, "ICON", id, bytes);
}

void WindowImplHeadless::setCursor(CursorHandle cursor)
{
    record("setCursor");
    m_cursor = cursor;
}

void WindowImplHeadless::resetCursor()
{
    record("resetCursor");
    if (m_cursor) m_cursor = standardCursor(Cursor::Arrow);
}

// Answers whether the window was shown before, not whether the call succeeded. Only the change
// from hidden to shown requests a repaint.
bool WindowImplHeadless::setVisible(bool visible)
{
    record("setVisible");
    const bool was = m_shown;
    m_shown = visible;
    if (visible && !was) invalidate();
    return was;
}

void WindowImplHeadless::bringToTop()
{
    record("bringToTop");
    BusyScope scope(*this);
    dispatchEvent(EventWindowToTop, nullptr, false);
}

bool WindowImplHeadless::close()
{
    record("close");
    if (!m_handle) return false;
    {
        BusyScope scope(*this);
        // Sent while the handle and the owner link still exist, since detachFromOwner then sets
        // the owner's impl to null.
        dispatchEvent(EventWindowDestroyed, nullptr, false);
        attachHandle(0);
        detachFromOwner();
    }
    deleteWhenDone();
    return true;
}

// Asks the owner first: a handler refuses by setting the flag to false. The handle is tested again
// because the handler may have closed the window itself. The deleteWhenDone inside close cannot
// delete while this scope is held, so the call after the scope does it.
void WindowImplHeadless::requestClose()
{
    if (!m_handle) return;
    bool allowed = true;
    {
        BusyScope scope(*this);
        dispatchEvent(EventQueryClose, &allowed, false);
        if (allowed && m_handle) close();
    }
    deleteWhenDone();
}

void WindowImplHeadless::maximize()
{
    record("maximize");
    if (m_state == PlacementMaximised) return;
    // Saved only when leaving the normal state. Going from minimised to maximised keeps the
    // earlier normal rectangle, which restore needs.
    if (m_state == PlacementNormal) m_restored = m_window;
    m_state = PlacementMaximised;
    // The client area fills the work area and the frame lies outside it.
    m_window = windowOf(getWorkArea());
    sized(m_state);
}

void WindowImplHeadless::minimize()
{
    record("minimize");
    if (m_state == PlacementMinimised) return;
    if (m_state == PlacementNormal) m_restored = m_window;
    m_state = PlacementMinimised;
    // m_window is left as it was; getRect moves it to the minimised position when asked.
    sized(m_state);
}

void WindowImplHeadless::restore()
{
    record("restore");
    if (m_state == PlacementNormal) return;
    m_state = PlacementNormal;
    m_window = m_restored;
    sized(m_state);
}

void WindowImplHeadless::invalidate()
{
    record("invalidate");
    invalidateRect(Rect{0, 0, m_window.width() - m_frame.left - m_frame.right,
                        m_window.height() - m_frame.top - m_frame.bottom});
}

void WindowImplHeadless::invalidateRect(const Rect& rect)
{
    record("invalidateRect");
    if (rect.isEmpty()) return;
    // update leaves the old rectangle behind, so the first request after a paint has to replace
    // it. Later ones grow it to the bounding box: 0, 0, 10, 10 followed by 50, 50, 60, 60 gives 0,
    // 0, 60, 60.
    if (!m_paintPending) m_paintRect = rect;
    m_paintRect = Rect{std::min(m_paintRect.left, rect.left), std::min(m_paintRect.top, rect.top),
                       std::max(m_paintRect.right, rect.right), std::max(m_paintRect.bottom, rect.bottom)};
    m_paintPending = true;
}

void WindowImplHeadless::update()
{
    record("update");
    // The request stays pending while the window is hidden or minimised and is painted by a later
    // update.
    if (!m_paintPending || !m_dc || !isVisible() || m_state == PlacementMinimised) return;
    const Rect client = clientOf(m_window);
    Rect paint = m_paintRect;
    // Cleared before the dispatch, so an invalidation made by the paint handler counts as a new
    // request.
    m_paintPending = false;
    if (!paint.intersect(Rect{0, 0, client.width(), client.height()})) return;
    if (m_surface.width() != client.width() || m_surface.height() != client.height())
        m_surface.resize(client.width(), client.height(), true);
    {
        BusyScope scope(*this);
        DeviceContext* dc = m_dc.get();
        dc->attach(m_target.get());
        dc->setPaintRect(&paint);
        dispatchEvent(EventWindowPaint, dc, false);
        dc->setPaintRect(nullptr);
        dc->detach();
    }
    deleteWhenDone();
}

void WindowImplHeadless::getRect(Rect& out, bool client)
{
    record("getRect");
    Rect w = m_window;
    if (m_state == PlacementMinimised) w = Rect{m_minPosition.x, m_minPosition.y, m_minPosition.x + w.width(),
                                              m_minPosition.y + w.height()};
    out = client ? clientOf(w) : w;
}

void WindowImplHeadless::setRect(const Rect& rect, bool client)
{
    record("setRect");
    const Rect w = client ? windowOf(rect) : rect;
    if (isNormal()) {
        // A pure move sends no size event.
        const bool resized = w.width() != m_window.width() || w.height() != m_window.height();
        m_window = w;
        m_restored = w;
        if (resized) sized(PlacementNormal);
        return;
    }
    // While minimised or maximised only the normal rectangle changes; it takes effect on restore.
    m_restored = w;
    sized(PlacementNormal);
}

void WindowImplHeadless::getSize(Size& out, bool client)
{
    record("getSize");
    const Rect w = client ? clientOf(m_window) : m_window;
    out = Size{w.width(), w.height()};
}

// The top left corner stays fixed. With the frame 4, 24, 4, 4 a client size of 300 by 200 becomes
// a window of 308 by 228.
void WindowImplHeadless::setSize(Size size, bool client)
{
    record("setSize");
    if (client) {
        size.width += m_frame.left + m_frame.right;
        size.height += m_frame.top + m_frame.bottom;
    }
    if (isNormal()) {
        m_window.right = m_window.left + size.width;
        m_window.bottom = m_window.top + size.height;
        m_restored = m_window;
        sized(PlacementNormal);
        return;
    }
    m_restored.right = m_restored.left + size.width;
    m_restored.bottom = m_restored.top + size.height;
    sized(PlacementNormal);
}

void WindowImplHeadless::getRestoredRect(Rect& out, bool client)
{
    record("getRestoredRect");
    const Rect r = isNormal() ? m_window : m_restored;
    out = client ? clientOf(r) : r;
}

void WindowImplHeadless::setRestoredRect(const Rect& rect, bool client)
{
    record("setRestoredRect");
    m_restored = client ? windowOf(rect) : rect;
    if (isNormal()) m_window = m_restored;
}

void WindowImplHeadless::getPlacement(WindowPlacement& out)
{
    record("getPlacement");
    const Rect r = isNormal() ? m_window : m_restored;
    out.state = !m_shown ? PlacementHidden : m_state;
    out.x = r.left;
    out.y = r.top;
    // The position is that of the outer frame but the size is the client's; setPlacement adds the
    // frame back, so the two agree.
    out.width = r.width() - m_frame.left - m_frame.right;
    out.height = r.height() - m_frame.top - m_frame.bottom;
    // When both coordinates are negative, the caller's minX and minY are left untouched.
    if (m_minPosition.x >= 0 || m_minPosition.y >= 0) {
        out.minX = m_minPosition.x;
        out.minY = m_minPosition.y;
    }
    out.layer = (m_exStyle & WindowExStyle::Topmost) ? WindowLayerTopmost : WindowLayerOrdinary;
    out.layerIndex = 0;
}

bool WindowImplHeadless::setFrame(bool framed, bool topmost)
{
    constexpr uint32_t kFrame = WindowStyle::Caption | WindowStyle::SystemMenu | WindowStyle::SizingFrame;
    // Taking the frame from OverlappedWindow, 0x00CF0000, clears 0x00CC0000 and leaves 0x00030000,
    // the two box styles.
    const uint32_t style = framed ? (m_style | kFrame) : (m_style & ~kFrame);
    if (style == m_style) return false;
    m_style = style;
    m_exStyle = topmost ? (m_exStyle | WindowExStyle::Topmost) : (m_exStyle & ~WindowExStyle::Topmost);
    return true;
}

void WindowImplHeadless::setPlacement(const WindowPlacement& p)
{
    record("setPlacement");
    Rect r = isNormal() ? m_window : m_restored;
    // Both coordinates must reach the marker: -9999 is still taken as a position, while -10000 in
    // either one keeps the old position.
    if (p.x >= kPlacementUnset && p.y >= kPlacementUnset) r = Rect{p.x, p.y, p.x + r.width(), p.y + r.height()};
    if (p.width > 0 || p.height > 0) {
        r.right = r.left + p.width + m_frame.left + m_frame.right;
        r.bottom = r.top + p.height + m_frame.top + m_frame.bottom;
    }
    if (p.minX >= kPlacementUnset && p.minY >= kPlacementUnset) m_minPosition = Point{p.minX, p.minY};
    m_restored = r;
    // Must precede the switch, because maximize and minimize copy m_window into m_restored when
    // leaving the normal state and would otherwise bring back the old rectangle.
    if (isNormal()) m_window = r;
    switch (p.state) {
    case PlacementHidden: m_shown = false; break;
    case PlacementNormal:
        m_shown = true;
        restore();
        break;
    case PlacementMinimised:
        m_shown = true;
        minimize();
        break;
    case PlacementMaximised:
        m_shown = true;
        maximize();
        break;
    default: break;
    }
}

void WindowImplHeadless::clientToScreenRect(Rect& rect)
{
    // Converting both corners lets the parent offsets apply to the whole rectangle, whose size is
    // unchanged.
    Point a{rect.left, rect.top}, b{rect.right, rect.bottom};
    clientToScreen(a);
    clientToScreen(b);
    rect = Rect{a.x, a.y, b.x, b.y};
}

void WindowImplHeadless::clientToScreen(Point& point)
{
    record("clientToScreen");
    const Rect client = clientOf(m_window);
    point.x += client.left;
    point.y += client.top;
    // A child's rectangle is relative to its parent's client area, so each parent adds its own
    // offset on the way up.
    if ((m_style & WindowStyle::Child) && owner && owner->getParent()) owner->getParent()->clientToScreen(point);
}

void WindowImplHeadless::captureMouse()
{
    record("captureMouse");
    m_captured = true;
}

bool WindowImplHeadless::releaseMouse()
{
    record("releaseMouse");
    m_captured = false;
    return true;
}

bool WindowImplHeadless::setFocus()
{
    record("setFocus");
    // Succeeds whenever a handle is attached; no focus is stored and no event is sent.
    return m_handle != 0;
}

} // namespace Hcy::UIA::DETAIL
