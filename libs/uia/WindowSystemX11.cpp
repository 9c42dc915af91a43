#include "libs/uia/WindowSystemX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

#include "libs/gp/LibraryLog.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/DragDropX11.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/KeyboardX11.h"
#include "libs/uia/SelectionsX11.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowImplX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

WindowSystemX11* g_system = nullptr;
bool g_sharedMemoryAllowed = true;

constexpr const char* kAtomNames[int(AtomX11::Count)] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_STATE",
    "WM_NAME",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_ICON",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_MODAL",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_FRAME_EXTENTS",
    "_MOTIF_WM_HINTS",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_ACTIVE_WINDOW",
};

} // namespace

WindowSystemX11::WindowSystemX11(_XDisplay* display) : m_display(display)
{
    m_root = DefaultRootWindow(display);
    Atom atoms[int(AtomX11::Count)] = {};
    XInternAtoms(display, const_cast<char**>(kAtomNames), int(AtomX11::Count), False, atoms);
    for (int i = 0; i < int(AtomX11::Count); ++i) m_atoms[i] = atoms[i];
    // The window manager's stacking list tells which window came to the top.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, m_root, &attributes);
    XSelectInput(display, m_root, attributes.your_event_mask | PropertyChangeMask);
}

WindowSystemX11::~WindowSystemX11()
{
    if (m_watch) removeLoopWatch(m_watch);
    m_dragDrop.reset();
    m_selections.reset();
}

DragDropX11& WindowSystemX11::dragDrop()
{
    if (!m_dragDrop) m_dragDrop = std::make_unique<DragDropX11>(*this);
    return *m_dragDrop;
}

SelectionsX11& WindowSystemX11::selections()
{
    if (!m_selections) m_selections = std::make_unique<SelectionsX11>(*this);
    return *m_selections;
}


WindowSystemX11* WindowSystemX11::existing() { return g_system; }

WindowSystemX11* WindowSystemX11::get()
{
    Display* display = displayX11();
    if (!display || isDisplayLostX11()) return nullptr;
    if (g_system && g_system->m_display != display) {
        // A connection closed without closeAllWindowsX11 left its system.
        delete g_system;
        g_system = nullptr;
    }
    if (!g_system) g_system = new WindowSystemX11(display);
    g_system->ensureWatch();
    return g_system;
}

void WindowSystemX11::ensureWatch()
{
    // The GUI thread's queue may have been made again since (it drops its
    // watches when destroyed).
    if (m_watch && hasLoopWatch(m_watch)) return;
    // Xlib reads whatever arrived whenever it talks to the server, also
    // outside our pump: events in its queue leave nothing on the socket for
    // the poll to see, so the loop asks for them before it sleeps. The
    // queue's length is read as it stands (what XEventsQueued answers for
    // QueuedAlready, without the display's lock, which Xlib takes on every
    // call since it initialises its threads itself): the display is the GUI
    // thread's alone, and this runs before every sleep of the loop.
    m_watch = addLoopWatch(
        ConnectionNumber(m_display), POLLIN,
        [](short) {
            if (WindowSystemX11* system = existing()) system->process();
        },
        [] {
            WindowSystemX11* system = existing();
            return system && !system->m_lost && !isDisplayLostX11() &&
                   (XQLength(system->m_display) > 0 || !system->m_paints.empty());
        });
    // News for a resting window is what the server sent (process counts
    // each event it hands on), not the pass that paints what a window asked
    // to repaint: that paint changes nothing a tick reads, and a resting
    // window that painted a tick's repaint would otherwise walk the next
    // tick for its own paint.
    setLoopWatchQuiet(m_watch);
}

bool WindowSystemX11::hasWindowManager() const
{
    const std::vector<unsigned long> check = readCardinals(m_root, AtomX11::NetSupportingWmCheck, XA_WINDOW, 1);
    return !check.empty() && check[0] != 0;
}

bool WindowSystemX11::sharedMemoryAllowed() const { return g_sharedMemoryAllowed; }

void WindowSystemX11::add(uint64_t window, WindowImplBaseX11* impl) { m_windows.emplace_back(window, impl); }

void WindowSystemX11::remove(uint64_t window, WindowImplBaseX11* impl)
{
    std::erase_if(m_windows, [&](const auto& entry) { return entry.first == window && entry.second == impl; });
    std::erase(m_paints, static_cast<WindowImplX11*>(nullptr));
    std::erase_if(m_paints, [&](WindowImplX11* p) { return static_cast<WindowImplBaseX11*>(p) == impl; });
}

WindowImplBaseX11* WindowSystemX11::find(uint64_t window) const
{
    for (const auto& [id, impl] : m_windows)
        if (id == window) return impl;
    return nullptr;
}

std::vector<WindowImplBaseX11*> WindowSystemX11::windows() const
{
    std::vector<WindowImplBaseX11*> result;
    for (const auto& entry : m_windows) result.push_back(entry.second);
    return result;
}

void WindowSystemX11::paintDue(WindowImplX11* impl)
{
    if (std::find(m_paints.begin(), m_paints.end(), impl) == m_paints.end()) m_paints.push_back(impl);
}

void WindowSystemX11::flush()
{
    if (!m_lost && !isDisplayLostX11()) XFlush(m_display);
}

void WindowSystemX11::process()
{
    if (isDisplayLostX11()) {
        noteLoopActivity();
        connectionLost();
        return;
    }
    // Each event leaves the queue before it is handled, so a handler that
    // runs a loop of its own (a modal dialog) takes the next ones itself.
    while (!isDisplayLostX11() && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        noteLoopActivity();
        dispatch(event);
        // A handler's loop may have ended the system (the connection broke).
        if (g_system != this) return;
    }
    if (isDisplayLostX11()) {
        noteLoopActivity();
        connectionLost();
        return;
    }
    // One paint per window and pass, after every expose of the pass.
    std::vector<WindowImplX11*> paints;
    paints.swap(m_paints);
    for (WindowImplX11* impl : paints) {
        // A paint handler of an earlier window may have destroyed this one.
        const auto known = std::find_if(m_windows.begin(), m_windows.end(),
                                        [&](const auto& e) { return e.second == impl; });
        if (known == m_windows.end()) continue;
        {
            WindowImpl::BusyScope busy(*impl);
            impl->paintPending();
        }
        impl->deleteWhenDone();
    }
    updateActivation();
    flush();
}

bool WindowSystemX11::dispatchWindowEvent(uint64_t window, int type)
{
    XEvent event;
    if (!XCheckTypedWindowEvent(m_display, window, type, &event)) return false;
    dispatch(event);
    return true;
}

void WindowSystemX11::dispatch(XEvent& event)
{
    // A new keyboard layout: the key tables follow it (keyboard events of
    // XKB name no window).
    if (KeymapX11* keymap = keymapX11(); keymap && keymap->handleEvent(event)) {
        refreshInputMasksX11();
        return;
    }
    // Selection traffic and the drag protocol go to their own parts, also
    // when they name a window of ours.
    if (m_selections && m_selections->handleEvent(event)) return;
    if ((m_dragDrop || event.type == ClientMessage) && dragDrop().handleEvent(event)) return;
    if (event.xany.window == m_root) {
        rootEvent(event);
        return;
    }
    uint64_t window = event.xany.window;
    if (event.type == DestroyNotify) window = event.xdestroywindow.window;
    WindowImplBaseX11* impl = find(window);
    if (event.type == FocusIn || event.type == FocusOut) trackFocus(event);
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
        impl = inputTarget(event, impl);
        break;
    default:
        // The input method's own windows talk to it through events too.
        if (!impl) filterEventX11(event);
        break;
    }
    if (!impl) return;
    {
        WindowImpl::BusyScope busy(*impl);
        impl->handleEvent(event);
    }
    impl->deleteWhenDone();
}

void WindowSystemX11::trackFocus(const XEvent& event)
{
    const XFocusChangeEvent& focus = event.xfocus;
    // A grab moves no focus; only the window itself holds it (not its
    // ancestors, which hear of it as virtual).
    if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab) return;
    if (focus.detail != NotifyAncestor && focus.detail != NotifyNonlinear && focus.detail != NotifyInferior) return;
    if (event.type == FocusIn) m_focus = focus.window;
    else if (m_focus == focus.window) m_focus = 0;
}

WindowImplBaseX11* WindowSystemX11::inputTarget(XEvent& event, WindowImplBaseX11* impl)
{
    noteInputEventX11(event);
    if (event.type == KeyPress || event.type == KeyRelease) {
        // The pointer over a child puts the child in the event; the keys
        // are the focused window's.
        if (WindowImplBaseX11* focused = m_focus ? find(m_focus) : nullptr) impl = focused;
    }
    if (!impl || m_disabled.empty()) return impl;
    // The top-level window the target lies in.
    WindowImplBaseX11* top = impl;
    for (;;) {
        auto* x11 = dynamic_cast<WindowImplX11*>(top);
        if (!x11 || x11->isTopLevel() || !top->owner || !top->owner->getParent()) break;
        auto* parent = dynamic_cast<WindowImplBaseX11*>(top->owner->getParent()->getImpl());
        if (!parent) break;
        top = parent;
    }
    return isInputDisabled(top->getNativeHandle()) ? nullptr : impl;
}

void WindowSystemX11::disableInput(uint64_t topLevel)
{
    if (!topLevel) return;
    for (auto& entry : m_disabled)
        if (entry.first == topLevel) {
            ++entry.second;
            return;
        }
    m_disabled.emplace_back(topLevel, 1);
}

void WindowSystemX11::enableInput(uint64_t topLevel)
{
    for (auto it = m_disabled.begin(); it != m_disabled.end(); ++it)
        if (it->first == topLevel) {
            if (--it->second <= 0) m_disabled.erase(it);
            return;
        }
}

bool WindowSystemX11::isInputDisabled(uint64_t topLevel) const
{
    for (const auto& entry : m_disabled)
        if (entry.first == topLevel) return true;
    return false;
}

void WindowSystemX11::rootEvent(const XEvent& event)
{
    if (event.type != PropertyNotify || event.xproperty.atom != atom(AtomX11::NetClientListStacking)) return;
    const std::vector<uint64_t> order = stackingOrder();
    const uint64_t top = order.empty() ? 0 : order.back();
    if (top == m_top) return;
    m_top = top;
    if (WindowImplBaseX11* impl = find(top)) {
        {
            WindowImpl::BusyScope busy(*impl);
            impl->dispatchEvent(EventWindowToTop, nullptr, false);
        }
        impl->deleteWhenDone();
    }
}

std::vector<uint64_t> WindowSystemX11::stackingOrder() const
{
    std::vector<uint64_t> order;
    if (hasWindowManager()) {
        for (unsigned long id : readCardinals(m_root, AtomX11::NetClientListStacking, XA_WINDOW, 4096))
            order.push_back(id);
        return order;
    }
    ::Window rootReturn = 0, parentReturn = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, m_root, &rootReturn, &parentReturn, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) order.push_back(children[i]);
        if (children) XFree(children);
    }
    return order;
}

void WindowSystemX11::updateActivation()
{
    bool active = false;
    for (const auto& entry : m_windows) {
        auto* impl = dynamic_cast<WindowImplX11*>(entry.second);
        if (impl && impl->m_active) active = true;
    }
    if (active == m_appActive) return;
    m_appActive = active;
    if (Application* app = getApplication()) {
        char scratch = 0;
        app->dispatchEvent(active ? EventAppActivated : EventAppDeactivated, &scratch);
    }
}

std::vector<unsigned long> WindowSystemX11::readCardinals(uint64_t window, AtomX11 property, unsigned long type,
                                                          long maxItems) const
{
    std::vector<unsigned long> result;
    if (isDisplayLostX11()) return result;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorTrapX11 trap; // the window may be gone already
    if (XGetWindowProperty(m_display, window, atom(property), 0, maxItems, False, type, &actualType, &format, &items,
                           &after, &data) == Success &&
        data) {
        if (actualType == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            result.assign(values, values + items);
        }
        XFree(data);
    }
    return result;
}

std::string WindowSystemX11::readUtf8(uint64_t window, AtomX11 property) const
{
    std::string result;
    if (isDisplayLostX11()) return result;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorTrapX11 trap;
    if (XGetWindowProperty(m_display, window, atom(property), 0, 65536, False, AnyPropertyType, &actualType, &format,
                           &items, &after, &data) == Success &&
        data) {
        if (format == 8) result.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
    }
    return result;
}

void WindowSystemX11::connectionLost()
{
    if (m_lost) return;
    m_lost = true;
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                             Hcy::GP::W("The X server went away: the program's windows are gone and the event loop "
                                        "ends"));
    shutDown(true);
    quitEventLoop(1);
}

void WindowSystemX11::shutDown(bool connectionLost_)
{
    if (m_watch) {
        removeLoopWatch(m_watch);
        m_watch = 0;
    }
    // Top-level windows first: closing them takes their children and owned
    // windows along.
    for (;;) {
        WindowImplBaseX11* next = nullptr;
        for (const auto& entry : m_windows) {
            auto* impl = dynamic_cast<WindowImplX11*>(entry.second);
            if (!next || (impl && impl->isTopLevel())) next = entry.second;
            if (impl && impl->isTopLevel()) break;
        }
        if (!next) break;
        uint64_t id = 0;
        for (const auto& entry : m_windows)
            if (entry.second == next) id = entry.first;
        if (connectionLost_) {
            {
                WindowImpl::BusyScope busy(*next);
                next->nativeWindowGone();
            }
            next->deleteWhenDone();
        } else {
            next->close();
        }
        // A window that would not go is dropped from the table (only the
        // pointer is compared: the object may be gone).
        remove(id, next);
    }
    m_paints.clear();
    // The server forgets what we owned.
    if (m_selections) clipboardOwnershipLost();
    m_dragDrop.reset();
    m_selections.reset();
}

void processDisplayEventsX11()
{
    if (WindowSystemX11* system = WindowSystemX11::get()) system->process();
    else if (WindowSystemX11* lost = WindowSystemX11::existing(); lost && isDisplayLostX11()) lost->process();
}

void closeAllWindowsX11()
{
    WindowSystemX11* system = g_system;
    if (!system) return;
    system->shutDown(isDisplayLostX11());
    g_system = nullptr;
    delete system;
}

void setSharedMemoryPresentationX11(bool allowed) { g_sharedMemoryAllowed = allowed; }

} // namespace Hcy::UIA::DETAIL
