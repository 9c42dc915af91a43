#pragma once
// The process's connection to the X server, which the platform parts that
// take no display of their own use: the keyboard map behind the key tables,
// the monitor list, the standard cursors and the pointer position.
//
// The connection survives the server going away: Xlib would end the
// process; here the connection is marked lost instead, every later request
// on it fails at once, and what was read from it (the key tables, the
// monitor list) stays as it was. The windows' event pump then ends the
// event loop (WindowImplX11.h).
//
// A request the server refuses (an X error) is logged with its request and
// resource; Xlib's own handler, which would end the process, never runs.
// Code that expects a refusal counts it with an XErrorTrapX11 instead.
//
// GUI thread only.

struct _XDisplay;

namespace Hcy::UIA {

class KeymapX11;

// Opens the connection (null or empty name: $DISPLAY), reads the keyboard
// map and registers it as the keymap source (KeyTables.h), the display's
// monitors as the monitor source (Monitors.h) and the input events' state
// as the key state source (KeyState.h, InputX11.h). False, with nothing
// registered, when no server answers; true at once when already connected.
bool connectDisplayX11(const char* name);
// Destroys the windows still open, takes the sources away, forgets the
// standard cursors and closes the connection.
void disconnectDisplayX11();

// Null when not connected.
_XDisplay* displayX11();
// Whether the server went away under the connection.
bool isDisplayLostX11();
// The connection's keyboard map; null when not connected.
KeymapX11* keymapX11();

// While one exists, X errors are counted here instead of being logged.
// Traps nest; the innermost counts.
class XErrorTrapX11 {
public:
    XErrorTrapX11();
    ~XErrorTrapX11();
    XErrorTrapX11(const XErrorTrapX11&) = delete;
    XErrorTrapX11& operator=(const XErrorTrapX11&) = delete;

    // Waits until the server has answered every request made so far, then
    // the error code of the first refusal seen since the trap was set (0:
    // none). A lost connection counts as a refusal.
    int sync();

private:
    friend int recordErrorX11(int code);
    XErrorTrapX11* m_outer;
    int m_code = 0;
};

} // namespace Hcy::UIA
