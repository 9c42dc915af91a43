/*
 * Brings the windowing library up step by step and takes it down again. initUIALibrary refuses a
 * second start and turns an exception into a failed start, while startUIALibrary does the steps
 * themselves. g_started records which steps succeeded, and shutdownUIALibrary reads it both at the
 * program's end and to roll back a start that stopped halfway. What existed before the start, such
 * as an open display or an event window, gets no mark and is left alone.
 */
#include "libs/uia/Init_UIA.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "libs/gp/Init_GP.h"
#include "libs/gp/LibraryLog.h"
#include "libs/gp/String.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/DrawingResources.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA {

namespace {

constexpr const char* kInitUnitName = "Init_UIA";
// The base library's versions this library was built against.
constexpr uint32_t kBuiltWithGPInterface = 0x2020000;
constexpr uint32_t kBuiltWithGPVersion = 0x70001;

// What the start did, so that the shut-down undoes exactly that.
struct Started {
    // Set last, by initUIALibrary, once the steps have all succeeded; the other flags are set one
    // by one as their steps pass.
    bool library = false;
    bool display = false;
    bool drawing = false;
    bool classes = false;
    bool cursors = false;
    bool queue = false;
};

Started g_started;

void logNoDisplay()
{
    // An unset and an empty DISPLAY get the same message.
    const char* name = std::getenv("DISPLAY");
    const std::string text = name && *name
                                 ? std::string("The X display \"") + name + "\" could not be opened: no X server answers there"
                                 : std::string("The X display could not be opened: DISPLAY is not set");
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, Hcy::GP::W(text));
}

} // namespace

void checkUIAVersion(uint32_t interfaceVersion, uint32_t version)
{
    if (interfaceVersion != kUIAInterfaceVersion) Hcy::GP::reportFatalError(kInitUnitName, 188);
    // The revision is the low 16 bits and the major version the high 16: 0x70001 splits into 1 and
    // 7. The revision is compared first, so 0x80002 is reported at 191, not at 194.
    if ((version & 0xFFFF) != (kUIALibraryVersion & 0xFFFF)) Hcy::GP::reportFatalError(kInitUnitName, 191);
    if ((version >> 16) != (kUIALibraryVersion >> 16)) Hcy::GP::reportFatalError(kInitUnitName, 194);
}

bool startUIALibrary(uint32_t interfaceVersion, uint32_t version)
{
    Hcy::GP::checkGPVersion(kBuiltWithGPInterface, kBuiltWithGPVersion);
    checkUIAVersion(interfaceVersion, version);
    const bool x11 = DETAIL::windowBackend() == DETAIL::WindowBackend::X11;
    if (x11) {
        // Asked before connecting: afterwards a connection that was open already would look like
        // one made here, and the shut-down would close it under its owner.
        const bool connected = displayX11() != nullptr;
        if (!connectDisplayX11(nullptr)) {
            logNoDisplay();
            return false;
        }
        g_started.display = !connected;
    }
    if (!initKeyTables()) return false;
    // The tables follow the display's layout (a start after a shut-down
    // may meet another keyboard).
    refreshKeyLayout();
    if (!startDrawingResources()) return false;
    // Each mark follows its step's success, so the shut-down does not undo a step that returned
    // false or threw.
    g_started.drawing = true;
    if (!registerWindowClasses()) return false;
    g_started.classes = true;
    if (x11) {
        if (!loadStandardCursors()) return false;
        g_started.cursors = true;
    }
    // The program made the queue before the base library, whose
    // notifications travel through it: it stays the program's.
    if (!hasAsyncEventWindow()) {
        if (!createAsyncEventWindow()) return false;
        g_started.queue = true;
    }
    // The display's events join the GUI thread's loop.
    if (x11 && !DETAIL::WindowSystemX11::get()) return false;
    return true;
}

void shutdownUIALibrary()
{
    if (g_started.queue) destroyAsyncEventWindow();
    // The display's shared cursors need no release; a later start loads
    // them again.
    if (g_started.cursors) forgetStandardCursors();
    if (g_started.classes) unregisterWindowClasses();
    if (g_started.drawing) stopDrawingResources();
    if (g_started.display) disconnectDisplayX11();
    // Clears the library flag too, so a second exitUIALibrary does nothing and a new start is
    // accepted.
    g_started = Started{};
}

bool initUIALibrary(uint32_t interfaceVersion, uint32_t version)
{
    if (g_started.library) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W("The windowing library was started a second time; the first start stays"));
        return false;
    }
    bool ok = false;
    try {
        ok = startUIALibrary(interfaceVersion, version);
    } catch (const std::exception& error) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W(std::string("The windowing library's start failed: ") + error.what()));
    } catch (...) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, Hcy::GP::W("The windowing library's start failed"));
    }
    if (!ok) {
        // The library flag is still false here, so exitUIALibrary would skip the roll-back; the
        // shut-down is called directly.
        shutdownUIALibrary();
        return false;
    }
    g_started.library = true;
    return true;
}

void exitUIALibrary()
{
    if (g_started.library) shutdownUIALibrary();
}

bool isUIALibraryStarted() { return g_started.library; }

} // namespace Hcy::UIA
