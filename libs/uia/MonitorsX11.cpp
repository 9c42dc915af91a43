/*
 * Reads monitors, work area, window frame and screen modes from the X server. RandR supplies the
 * monitor rectangles, and the window manager's root window properties supply the current desktop's
 * work area, which is then cut to each monitor. The frame is learned by asking the window manager
 * about a temporary window, and a full answer is kept for later calls. Each query first checks
 * that the display is still usable and falls back to an empty or simpler answer when something is
 * not available.
 */
#include "libs/uia/MonitorsX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "libs/uia/DisplayX11.h"

namespace Hcy::UIA {

namespace {

// Up to `count` 32-bit items of a CARDINAL or WINDOW property (Xlib hands
// format-32 items over as longs); how many were read.
int readLongs(Display* display, Window window, const char* name, Atom type, long* out, int count)
{
    // True means the atom is not created: if the server does not know the name, no window can have
    // the property.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return 0;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, count, False, type, &actualType, &format, &items, &after, &data) !=
            Success ||
        !data)
        return 0;
    int read = 0;
    // When the property has another type, the call still succeeds but hands over no items, so the
    // type and format are checked before copying. The buffer is freed either way.
    if (actualType == type && format == 32) {
        read = int(std::min<unsigned long>(items, static_cast<unsigned long>(count)));
        std::copy_n(reinterpret_cast<const long*>(data), read, out);
    }
    XFree(data);
    return read;
}

Rect intersection(const Rect& a, const Rect& b)
{
    // Rectangles that do not meet give left >= right or top >= bottom; the caller has to test for
    // that.
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

} // namespace

// The lost state is known only for the shared display; another connection counts as live as long
// as it is not null.
bool MonitorsX11::live() const { return m_display && !(m_display == displayX11() && isDisplayLostX11()); }

std::vector<MonitorInfo> MonitorsX11::readMonitors(int* primary) const
{
    std::vector<MonitorInfo> result;
    if (primary) *primary = -1;
    if (!live()) return result;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Monitors came with RandR 1.5.
    if (!XRRQueryExtension(m_display, &eventBase, &errorBase) || !XRRQueryVersion(m_display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5))
        return result;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(m_display, DefaultRootWindow(m_display), True, &count);
    if (!monitors) return result;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        MonitorInfo info;
        info.monitor = {m.x, m.y, m.x + m.width, m.y + m.height};
        info.work = info.monitor;
        info.valid = 1;
        // The index counts the entries kept in result, not i: if monitor 0 has no size and monitor
        // 1 is primary, the index is 0. The first primary one wins.
        if (m.primary && primary && *primary < 0) *primary = int(result.size());
        result.push_back(info);
    }
    XRRFreeMonitors(monitors);
    return result;
}

bool MonitorsX11::readWorkArea(Rect& out) const
{
    if (!live()) return false;
    const Window root = DefaultRootWindow(m_display);
    long desktop = 0;
    // The limit of 255 keeps the index inside areas: the last desktop uses items 1020 to 1023 of
    // 1024.
    if (readLongs(m_display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, &desktop, 1) != 1 || desktop < 0 ||
        desktop > 255)
        desktop = 0;
    // Four numbers per desktop: x, y, width, height.
    long areas[4 * 256] = {};
    const int read = readLongs(m_display, root, "_NET_WORKAREA", XA_CARDINAL, areas, int(std::size(areas)));
    if (read < 4) return false;
    // A window manager may publish fewer areas than desktops: with desktop 2 current, 12 numbers
    // are needed, and if only 4 came the first area is used.
    if (read < 4 * (desktop + 1)) desktop = 0;
    const long* a = areas + 4 * desktop;
    if (a[2] <= 0 || a[3] <= 0) return false;
    // From x, y, width, height to edges: 0, 27, 1920, 1053 becomes 0, 27, 1920, 1080.
    out = {int32_t(a[0]), int32_t(a[1]), int32_t(a[0] + a[2]), int32_t(a[1] + a[3])};
    return true;
}

std::vector<MonitorInfo> MonitorsX11::enumerateMonitors() const
{
    std::vector<MonitorInfo> monitors = readMonitors(nullptr);
    Rect work;
    if (!monitors.empty() && readWorkArea(work)) {
        for (MonitorInfo& m : monitors) {
            const Rect part = intersection(m.monitor, work);
            // A monitor that the work area does not touch keeps its whole rectangle as work, set
            // by readMonitors.
            if (part.left < part.right && part.top < part.bottom) m.work = part;
        }
    }
    return monitors;
}

Rect MonitorsX11::screen() const
{
    if (!live()) return {};
    const int number = DefaultScreen(m_display);
    return {0, 0, DisplayWidth(m_display, number), DisplayHeight(m_display, number)};
}

Rect MonitorsX11::workArea() const
{
    Rect work;
    if (readWorkArea(work)) return work;
    // Without a published work area the primary monitor is taken whole, or the first one when none
    // is marked primary, and the screen when there are no monitors.
    int primary = -1;
    const std::vector<MonitorInfo> monitors = readMonitors(&primary);
    if (!monitors.empty()) return monitors[size_t(std::max(primary, 0))].monitor;
    return screen();
}

FrameExtents MonitorsX11::frameExtents() const
{
    // Only a complete answer sets m_frameKnown; after a failure m_frame is returned as it stands
    // and the next call asks again.
    if (m_frameKnown || !live()) return m_frame;
    const Window root = DefaultRootWindow(m_display);
    // Without a window manager no one frames a window.
    long check = 0;
    if (readLongs(m_display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1) != 1 || check == 0)
        return m_frame;
    const Atom request = XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
    XSetWindowAttributes attributes{};
    // Selected at creation, before the request goes out, so the property change that carries the
    // answer cannot be missed.
    attributes.event_mask = PropertyChangeMask;
    // The window is never mapped, so it does not show on screen; it exists only to receive the
    // property.
    const Window window = XCreateWindow(m_display, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWEventMask, &attributes);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    // Window managers expect such requests at the root window with these two masks;
    // message.xclient.window says which window is meant.
    XSendEvent(m_display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &message);
    XFlush(m_display);

    // Only the temporary window's events are taken from the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool answered = false;
    while (!answered && live()) {
        XEvent event;
        while (XCheckTypedWindowEvent(m_display, window, PropertyNotify, &event))
            if (event.xproperty.atom == extents) answered = true;
        if (answered) break;
        // Worked out anew in each round, so other events that wake the poll cannot stretch the
        // wait: after 120 ms at most 380 ms remain.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()));
        // Moves what has arrived from the connection into Xlib's queue, where the next round looks
        // for the notification.
        XEventsQueued(m_display, QueuedAfterReading);
    }
    long values[4] = {};
    if (answered && readLongs(m_display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, values, 4) == 4) {
        // The property lists left, right, top, bottom, the same order as the fields of
        // FrameExtents.
        m_frame = {int32_t(values[0]), int32_t(values[1]), int32_t(values[2]), int32_t(values[3])};
        m_frameKnown = true;
    }
    // The connection may have been lost during the wait; then the window is not touched any more.
    if (live()) {
        XDestroyWindow(m_display, window);
        XFlush(m_display);
    }
    return m_frame;
}

std::vector<Size> listScreenModes()
{
    std::vector<Size> sizes;
    Display* display = displayX11();
    if (!display || isDisplayLostX11()) return sizes;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return sizes;
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    if (!resources) return sizes;
    for (int i = 0; i < resources->nmode; ++i) {
        const Size size{int32_t(resources->modes[i].width), int32_t(resources->modes[i].height)};
        // RandR lists a size once per refresh rate, so 1920 x 1080 at 60 and at 75 Hz gives one
        // entry, at the place of the first.
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    }
    XRRFreeScreenResources(resources);
    return sizes;
}

} // namespace Hcy::UIA
