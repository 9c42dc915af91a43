#pragma once
// The process's connection to the X server, which the platform parts that
// take no display of their own use: the keyboard map behind the key tables,
// the monitor list, the standard cursors and the pointer position.
//
// The connection survives the server going away: Xlib would end the
// process; here the connection is marked lost instead, every later request
// on it fails at once, and what was read from it (the key tables, the
// monitor list) stays as it was.
//
// GUI thread only.

struct _XDisplay;

namespace Hcy::UIA {

class KeymapX11;

// Opens the connection (null or empty name: $DISPLAY), reads the keyboard
// map and registers it as the keymap source (KeyTables.h) and the display's
// monitors as the monitor source (Monitors.h). False, with nothing
// registered, when no server answers; true at once when already connected.
bool connectDisplayX11(const char* name);
// Takes the sources away, forgets the standard cursors and closes the
// connection.
void disconnectDisplayX11();

// Null when not connected.
_XDisplay* displayX11();
// Whether the server went away under the connection.
bool isDisplayLostX11();
// The connection's keyboard map; null when not connected.
KeymapX11* keymapX11();

} // namespace Hcy::UIA
