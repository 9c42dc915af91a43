#pragma once
// Start and shut-down of the windowing library.
//
// The program's module starts it once, after the base library, and shuts it
// down once at the end. The start checks the versions the caller was built
// against, then brings up, in this order: the connection to the X display
// (its descriptor joins the GUI thread's loop), the key translation tables,
// the drawing resources, the window classes, the standard cursors and the
// GUI thread's event queue. The queue is adopted when it exists already
// (the program makes it before the base library, whose device and volume
// notifications travel through it) and made here only otherwise; the
// shut-down destroys it only when the start made it, and closes the display
// last. On the headless window backend no display is opened and no cursor
// loaded.
//
// GUI thread only.

#include <cstdint>

namespace Hcy::UIA {

constexpr uint32_t kUIAInterfaceVersion = 0x4000000;
constexpr uint32_t kUIALibraryVersion = 0x70001;

// The start: startUIALibrary; when a step fails (or throws) everything is
// undone (shutdownUIALibrary) and the answer is false. A display that
// cannot be opened ($DISPLAY unset, or no server answering there) fails the
// start, naming the display in the log. A second start while started is
// refused (false) and changes nothing. A wrong version ends the process
// (checkUIAVersion).
bool initUIALibrary(uint32_t interfaceVersion = kUIAInterfaceVersion, uint32_t version = kUIALibraryVersion);
// The program's end: shutdownUIALibrary when started.
void exitUIALibrary();
bool isUIALibraryStarted();

// Returns when the versions are this library's: interface 0x4000000,
// revision 1, major version 7. Otherwise a fatal error at "Init_UIA" line
// 188 (interface), 191 (revision) or 194 (major version).
void checkUIAVersion(uint32_t interfaceVersion, uint32_t version);

// The steps of the start in order; false at the first that fails (the
// steps before it stay done).
bool startUIALibrary(uint32_t interfaceVersion, uint32_t version);
// Undoes the steps in reverse order (what a start did not do is left
// alone) and marks the library not started.
void shutdownUIALibrary();

} // namespace Hcy::UIA
