#include "libs/uia/DisplayX11.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/String.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DragDropX11.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/SelectionsX11.h"
#include "libs/uia/KeyboardX11.h"
#include "libs/uia/MonitorsX11.h"
#include "libs/uia/WindowImplX11.h"

#include <string>

namespace Hcy::UIA {

int recordErrorX11(int code);

namespace {

struct Connection {
    Display* display = nullptr;
    std::unique_ptr<KeymapX11> keymap;
    std::unique_ptr<MonitorsX11> monitors;
};

Connection& connection()
{
    static Connection c;
    return c;
}

std::atomic<bool> g_lost{false};

// Xlib calls this when the connection breaks and ends the process after it
// unless the exit handler below returns.
int onIoError(Display*)
{
    g_lost.store(true, std::memory_order_release);
    return 0;
}

// Returning keeps the process; Xlib has marked the connection, so every
// later request on it fails at once instead of waiting on a dead socket.
void onIoErrorExit(Display*, void*)
{
    g_lost.store(true, std::memory_order_release);
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, Hcy::GP::W("The connection to the X server was lost"));
}

XErrorTrapX11* g_trap = nullptr;

// Xlib's default handler prints and ends the process; ours logs (or counts
// into the innermost trap) and carries on: a refused request is the
// server's answer to one call, not a reason to stop the program.
int onXError(Display* display, XErrorEvent* error)
{
    if (recordErrorX11(error->error_code)) return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    char detail[128];
    std::snprintf(detail, sizeof detail, " (request %u.%u, resource 0x%lx)", unsigned(error->request_code),
                  unsigned(error->minor_code), error->resourceid);
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                             Hcy::GP::W(std::string("The X server refused a request: ") + text + detail));
    return 0;
}

} // namespace

int recordErrorX11(int code)
{
    if (!g_trap) return 0;
    if (!g_trap->m_code) g_trap->m_code = code;
    return 1;
}

XErrorTrapX11::XErrorTrapX11() : m_outer(g_trap) { g_trap = this; }

XErrorTrapX11::~XErrorTrapX11()
{
    // Answers still on their way belong to this trap's requests.
    if (Display* display = connection().display; display && !g_lost.load(std::memory_order_acquire))
        XSync(display, False);
    g_trap = m_outer;
}

int XErrorTrapX11::sync()
{
    Display* display = connection().display;
    if (!display || g_lost.load(std::memory_order_acquire)) return m_code ? m_code : BadImplementation;
    XSync(display, False);
    if (g_lost.load(std::memory_order_acquire) && !m_code) m_code = BadImplementation;
    return m_code;
}

bool connectDisplayX11(const char* name)
{
    Connection& c = connection();
    if (c.display) return true;
    Display* display = XOpenDisplay(name && *name ? name : nullptr);
    if (!display) return false;
    XSetIOErrorHandler(&onIoError);
    XSetErrorHandler(&onXError);
    XSetIOErrorExitHandler(display, &onIoErrorExit, nullptr);
    g_lost.store(false, std::memory_order_release);
    c.display = display;
    c.keymap = std::make_unique<KeymapX11>(display);
    c.monitors = std::make_unique<MonitorsX11>(display);
    setKeymapSource(c.keymap.get());
    setMonitorSource(c.monitors.get());
    DETAIL::startInputX11(display);
    DETAIL::registerClipboardBackendX11(true);
    DETAIL::registerDragLoopX11(true);
    return true;
}

void disconnectDisplayX11()
{
    Connection& c = connection();
    if (!c.display) return;
    DETAIL::registerDragLoopX11(false);
    DETAIL::registerClipboardBackendX11(false);
    DETAIL::closeAllWindowsX11();
    DETAIL::stopInputX11();
    if (keymapSource() == c.keymap.get()) setKeymapSource(nullptr);
    if (monitorSource() == c.monitors.get()) setMonitorSource(nullptr);
    forgetStandardCursors();
    c.keymap.reset();
    c.monitors.reset();
    XCloseDisplay(c.display);
    c.display = nullptr;
    g_lost.store(false, std::memory_order_release);
}

_XDisplay* displayX11() { return connection().display; }

bool isDisplayLostX11() { return connection().display && g_lost.load(std::memory_order_acquire); }

KeymapX11* keymapX11() { return connection().keymap.get(); }

} // namespace Hcy::UIA
