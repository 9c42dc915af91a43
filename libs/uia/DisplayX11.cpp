#include "libs/uia/DisplayX11.h"

#include <X11/Xlib.h>

#include <atomic>
#include <memory>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/String.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/KeyboardX11.h"
#include "libs/uia/MonitorsX11.h"

namespace Hcy::UIA {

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

} // namespace

bool connectDisplayX11(const char* name)
{
    Connection& c = connection();
    if (c.display) return true;
    Display* display = XOpenDisplay(name && *name ? name : nullptr);
    if (!display) return false;
    XSetIOErrorHandler(&onIoError);
    XSetIOErrorExitHandler(display, &onIoErrorExit, nullptr);
    g_lost.store(false, std::memory_order_release);
    c.display = display;
    c.keymap = std::make_unique<KeymapX11>(display);
    c.monitors = std::make_unique<MonitorsX11>(display);
    setKeymapSource(c.keymap.get());
    setMonitorSource(c.monitors.get());
    return true;
}

void disconnectDisplayX11()
{
    Connection& c = connection();
    if (!c.display) return;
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
