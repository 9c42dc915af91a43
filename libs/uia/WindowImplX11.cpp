/*
 * Puts the toolkit's windows on an X server: it creates them, describes them to the window
 * manager, turns X events into the toolkit's own events and paints through a device context bound
 * to a surface. Requests go out asynchronously, so the object keeps its own record of geometry and
 * state, which handleEvent corrects as the server and the window manager answer; noteGeometry then
 * reports a changed size or state to the owner once. A handler may close the window in the middle
 * of a call, so code that dispatches events often checks m_handle again and holds a BusyScope,
 * with deleteWhenDone after it. Closing by program, user or server ends in destroyTree.
 */
#include "libs/uia/WindowImplX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "libs/gp/BinaryStream.h"
#include "libs/gp/LibraryLog.h"
#include "libs/uia/Application.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/DragDropX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/Menu.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowParams.h"
#include "libs/uia/WindowSurfaceX11.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

// The Motif window-manager hints: which functions and decorations the
// window manager offers (the protocol's own numbers).
struct MotifHints {
    // The fields are long because Xlib takes property data of format 32 as an array of C longs,
    // even where a long has 64 bits. Their order and number are the layout of the property, and
    // writeMotifHints passes the number 5 by hand.
    long flags;
    long functions;
    long decorations;
    long inputMode;
    long status;
};
// These two go into the flags field and say which of the other fields the window manager is to
// read.
constexpr long kMotifFunctions = 1, kMotifDecorations = 2;
constexpr long kMotifFuncResize = 2, kMotifFuncMove = 4, kMotifFuncMinimize = 8, kMotifFuncMaximize = 16,
               kMotifFuncClose = 32;
constexpr long kMotifDecorBorder = 2, kMotifDecorResizeH = 4, kMotifDecorTitle = 8, kMotifDecorMenu = 16,
               kMotifDecorMinimize = 32, kMotifDecorMaximize = 64;

// The icon sizes: the window list's and the title bar's.
constexpr int32_t kLargeIcon = 32, kSmallIcon = 16;

// Null both when no display was opened and when the connection has been lost. The teardown code
// asks this to decide whether requests may still be sent or just the object's own records are to
// be cleared.
Display* liveDisplay()
{
    Display* display = displayX11();
    return display && !isDisplayLostX11() ? display : nullptr;
}

// 0x00BBGGRR as 0xAARRGGBB.
uint32_t argbOfColourRef(uint32_t colour)
{
    // Red and blue change places and the alpha is set to opaque: 0x00112233 holds red 0x33, green
    // 0x22 and blue 0x11, and becomes 0xFF332211.
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Each pixel of a size x size icon: the average of the block of the
// picture it covers (at least one pixel), so large pictures shrink smoothly.
void appendIcon(const Picture& picture, int32_t size, std::vector<unsigned long>& out)
{
    // The icon property is a run of images, with width and height first and then the pixels row by
    // row. Calling this twice with the same vector therefore puts two sizes into one property.
    out.push_back(unsigned(size));
    out.push_back(unsigned(size));
    const int32_t w = picture.width(), h = picture.height();
    for (int32_t y = 0; y < size; ++y) {
        // A picture 48 pixels high shrunk to 32 gives row 0 the source row 0 and row 1 the source
        // rows 1 and 2. A picture 8 high enlarged to 16 would give empty blocks, so the maximum
        // with y0 + 1 keeps one source row, and the division by n below stays away from zero.
        const int32_t y0 = y * h / size, y1 = std::max(y0 + 1, (y + 1) * h / size);
        for (int32_t x = 0; x < size; ++x) {
            const int32_t x0 = x * w / size, x1 = std::max(x0 + 1, (x + 1) * w / size);
            uint64_t sum[4] = {};
            for (int32_t j = y0; j < y1; ++j)
                for (int32_t i = x0; i < x1; ++i) {
                    uint32_t p = picture.pixel(i, j);
                    // The top byte of a picture without alpha is not to be relied on, so the pixel
                    // is made opaque before it is averaged.
                    if (!picture.hasAlpha()) p |= 0xFF000000u;
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                }
            const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            uint32_t pixel = 0;
            // Adding half the count rounds to the nearest value instead of down: a sum of 7 over 4
            // pixels gives (7 + 2) / 4 = 2, not 1.
            for (int c = 0; c < 4; ++c) pixel |= uint32_t((sum[c] + n / 2) / n) << (8 * c);
            out.push_back(pixel);
        }
    }
}

} // namespace

// ---- WindowImplBaseX11 -------------------------------------------------------

WindowImplBaseX11::WindowImplBaseX11(WindowBase* owner_) : WindowImpl(owner_) {}

// The native window is not destroyed here; that is the work of destroyTree, which leaves m_handle
// at 0, so that nothing remains to be unregistered.
WindowImplBaseX11::~WindowImplBaseX11()
{
    // The capture holder is a plain pointer shared by the windows of the process, so it must not
    // go on pointing at a deleted object.
    if (captureHolderX11() == this) setCaptureHolderX11(nullptr);
    // A native window that outlives its implementation gets no more events.
    if (m_handle)
        if (WindowSystemX11* system = WindowSystemX11::existing()) system->remove(m_handle, this);
}

// Moves the entry that leads from a native handle to this object. The old handle is taken out
// before the new one goes in, and a handle of 0 just unregisters. Giving the same handle again
// does nothing.
void WindowImplBaseX11::attachHandle(NativeWindowHandle handle)
{
    if (handle == m_handle) return;
    WindowSystemX11* system = WindowSystemX11::existing();
    if (m_handle && system) system->remove(m_handle, this);
    m_handle = handle;
    if (m_handle && system) system->add(m_handle, this);
}

void WindowImplBaseX11::setTitle(const Hcy::GP::String& title)
{
    // The title is stored without the star that marks a modified document. The star is added each
    // time the title is shown, so it cannot pile up.
    m_title = title;
    showTitle();
}

void WindowImplBaseX11::showTitle()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return;
    Display* display = system->display();
    const std::string utf8 = Hcy::GP::toUtf8(m_titleModified ? m_title + u"*" : m_title);
    // The length is in bytes, not characters, because the property has format 8.
    XChangeProperty(display, m_handle, system->atom(AtomX11::NetWmName), system->atom(AtomX11::Utf8String), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    // WM_NAME for the window managers that read only that: Latin-1 when the
    // title fits, else UTF-8 text.
    std::string latin1;
    // A title with u-umlaut (0xFC) still fits into Latin-1, while one unit such as 0x141 sends the
    // whole title as UTF-8. The part of latin1 gathered before the break is then left unused.
    bool fits = true;
    for (char16_t unit : m_titleModified ? m_title + u"*" : m_title) {
        if (unit > 0xFF) {
            fits = false;
            break;
        }
        latin1.push_back(char(unit));
    }
    const std::string& text = fits ? latin1 : utf8;
    XChangeProperty(display, m_handle, XA_WM_NAME, fits ? XA_STRING : system->atom(AtomX11::Utf8String), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    system->flush();
}

Hcy::GP::String WindowImplBaseX11::readShownTitle() const
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return {};
    std::string text = system->readUtf8(m_handle, AtomX11::NetWmName);
    if (text.empty()) text = system->readUtf8(m_handle, AtomX11::WmName);
    return Hcy::GP::W(text);
}

void WindowImplBaseX11::setTitleModified(bool modified)
{
    if (modified == m_titleModified) return;
    if (m_title.empty()) m_title = readShownTitle();
    m_titleModified = modified;
    showTitle();
}

void WindowImplBaseX11::setMenuBar(MenuHandle menu)
{
    if (isChildStyle()) return;
    Size client;
    // The client size is taken before the menu changes, so that a first bar which alters it can be
    // made up for below.
    getSize(client, true);
    const MenuHandle old = m_menu;
    m_menu = menu;
    // The toolkit draws the bar inside the client area.
    invalidate();
    if (old) {
        // The old bar is destroyed after m_menu already names the new one. Setting the same handle
        // again must not destroy it, since it is still in use.
        if (old != menu) HMenu(old).destroy();
    } else {
        Size now;
        getSize(now, true);
        if (now != client) setSize(client, true);
    }
}

bool WindowImplBaseX11::setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id)
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return false;
    // Without a module the icon is looked up in the application's own. A missing resource or an
    // unreadable picture returns false before the property is written, so the icon shown so far
    // stays.
    if (!module)
        if (AppModule* app = AppModule::instance()) module = app->getInstance();
    Hcy::GP::ResourceStream stream;
    if (!stream.load(module, id, "ICON")) return false;
    Picture picture;
    if (!picture.readPNG(stream, true) || picture.width() <= 0 || picture.height() <= 0) return false;
    std::vector<unsigned long> icons;
    appendIcon(picture, kLargeIcon, icons);
    appendIcon(picture, kSmallIcon, icons);
    // The count is in longs, not bytes. The two sizes make 2 + 32 * 32 + 2 + 16 * 16 = 1284
    // entries.
    XChangeProperty(system->display(), m_handle, system->atom(AtomX11::NetWmIcon), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icons.data()), int(icons.size()));
    system->flush();
    return true;
}

void WindowImplBaseX11::setCursor(CursorHandle cursor)
{
    // The handle is remembered even when there is no native window; resetCursor uses it to tell
    // whether there is anything to undo.
    m_cursor = cursor;
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return;
    XDefineCursor(system->display(), m_handle, cursor);
    system->flush();
}

void WindowImplBaseX11::resetCursor()
{
    // With no cursor set the arrow already shows, and no request is sent.
    if (!m_cursor) return;
    m_cursor = 0;
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return;
    loadStandardCursors();
    XDefineCursor(system->display(), m_handle, standardCursor(Cursor::Arrow));
    system->flush();
}

void WindowImplBaseX11::captureMouse()
{
    // The capture is the process's: another window of ours that held it
    // loses it to this one.
    WindowImplBaseX11* previous = captureHolderX11();
    if (previous && previous != this) {
        {
            // captureLost runs a handler of the other window, which may close that window. The
            // BusyScope covers the call, and deleteWhenDone follows once the scope has ended,
            // after which the pointer is not used again.
            BusyScope busy(*previous);
            previous->captureLost();
        }
        previous->deleteWhenDone();
    }
    // Both marks are set before the grab is tried. captureLost sends its event just when
    // m_captured is set, so a refused grab is still reported to the owner.
    m_captured = true;
    setCaptureHolderX11(this);
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return;
    // With owner_events False the pointer events go to this window, in its own coordinates, even
    // when the pointer is over another window of the program.
    const int result =
        XGrabPointer(system->display(), m_handle, False,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    system->flush();
    // Refused (an unmapped window, another program's grab): the capture
    // ends as soon as it began. So does the server's grab that a window of
    // ours still holds (the one that had the capture, or a press's own):
    // left in place, it would carry every click on this window, once shown,
    // to that one (a menu opened by a press under a window manager, which
    // shows the menu's window a little later).
    if (result != GrabSuccess) {
        XUngrabPointer(system->display(), CurrentTime);
        system->flush();
        captureLost();
    }
}

bool WindowImplBaseX11::releaseMouse()
{
    // Both flags are cleared without captureLost, so letting the capture go on purpose sends no
    // EventWindowCaptureLost.
    m_captured = false;
    // The capture is let go whichever window of ours held it.
    if (WindowImplBaseX11* holder = captureHolderX11()) {
        holder->m_captured = false;
        setCaptureHolderX11(nullptr);
    }
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system) return false;
    XUngrabPointer(system->display(), CurrentTime);
    system->flush();
    return true;
}

void WindowImplBaseX11::captureLost()
{
    if (captureHolderX11() == this) setCaptureHolderX11(nullptr);
    if (!m_captured) return;
    // Cleared before the event goes out: a handler that ends up here again finds no capture and
    // gets no second event.
    m_captured = false;
    char scratch = 0;
    dispatchEvent(EventWindowCaptureLost, &scratch, false);
}

bool WindowImplBaseX11::setFocus()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!m_handle || !system) return false;
    // XSetInputFocus has no return value that tells of failure; an error comes back later. The
    // trap catches it and sync waits for it, which makes the answer available before this returns.
    XErrorTrapX11 trap;
    XSetInputFocus(system->display(), m_handle, RevertToParent, CurrentTime);
    // An unmapped window cannot take the focus: the server says so.
    return trap.sync() == 0;
}

// ---- WindowImplX11 -----------------------------------------------------------

WindowImplX11::WindowImplX11(WindowBase* owner_) : WindowImplBaseX11(owner_) {}

// The device context is detached first because it was given a plain pointer to the surface. With
// the connection gone the surface is told through abandon before it is deleted, as it was made on
// that display.
WindowImplX11::~WindowImplX11()
{
    dropInputContext();
    if (m_dc) m_dc->detach();
    m_dc.reset();
    if (m_surface && !liveDisplay()) m_surface->abandon();
    m_surface.reset();
}

// Replaces everything that is tied to one native window: the device context and surface of the old
// handle go, and new ones are made for the new handle. m_client must already hold the size of the
// new window, as the surface takes its size from it here. The base class does the registering
// last.
void WindowImplX11::attachHandle(NativeWindowHandle handle)
{
    if (handle == m_handle) return;
    if (m_dc) m_dc->detach();
    m_dc.reset();
    if (m_surface && !liveDisplay()) m_surface->abandon();
    m_surface.reset();
    if (handle) {
        WindowSystemX11* system = WindowSystemX11::get();
        if (system) {
            m_surface = std::make_unique<WindowSurfaceX11>(system->display(), handle, system->sharedMemoryAllowed());
            m_surface->setClientSize(m_client.width(), m_client.height());
        }
        m_dc = std::make_unique<DeviceContext>();
    }
    WindowImplBaseX11::attachHandle(handle);
}

// Walks up from the parent and returns the handle of the first top-level window of this kind. It
// returns 0 when there is none, and writeStyleHints then leaves the transient hint out.
uint64_t WindowImplX11::transientOwner(WindowBase* parent)
{
    // The owner of a popup is the top-level window its parent lies in.
    for (WindowBase* w = parent; w; w = w->getParent()) {
        auto* impl = dynamic_cast<WindowImplX11*>(w->getImpl());
        if (impl && impl->isTopLevel()) return impl->getNativeHandle();
    }
    return 0;
}

// The client rectangle is the one that is stored; the outer one is worked out from it and m_frame.
// New frame extents therefore change this result although the client area did not move.
Rect WindowImplX11::windowRect() const { return windowFromClient(m_client); }

// A window smaller than its frame gives an empty or reversed rectangle here. The callers that hand
// the result to the server widen it to at least one pixel.
Rect WindowImplX11::clientFromWindow(const Rect& w) const
{
    return Rect{w.left + m_frame.left, w.top + m_frame.top, w.right - m_frame.right, w.bottom - m_frame.bottom};
}

// The reverse of clientFromWindow. A client area from (100, 120) to (500, 420) with a frame of 4
// at the left, right and bottom and 24 at the top gives a window from (96, 96) to (504, 424).
Rect WindowImplX11::windowFromClient(const Rect& c) const
{
    return Rect{c.left - m_frame.left, c.top - m_frame.top, c.right + m_frame.right, c.bottom + m_frame.bottom};
}

bool WindowImplX11::createNative(const WindowParams& params, WindowClassKind kind, uint32_t style, uint32_t exStyle,
                                 bool resizable)
{
    if (!beginConstruction()) return false;
    // Ends the construction on the early returns too. On the normal path endConstruction is called
    // below and then once more from here, so calling it twice must do no harm.
    struct Construction {
        WindowImplX11& impl;
        ~Construction() { impl.endConstruction(); }
    } construction{*this};
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, Hcy::GP::W("A window cannot be made: there is no X display"));
        return false;
    }
    if (!isWindowClassRegistered(kind)) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W(std::string("A window cannot be made: its class is not registered (") +
                                            (windowClassName(kind) ? windowClassName(kind) : "?") + ")"));
        return false;
    }
    Display* display = system->display();
    adoptCreationParams(params);
    m_kind = kind;
    m_style = style;
    m_exStyle = exStyle;
    m_resizable = resizable;
    // A colour of exactly 0 gives white, so black has to be asked for with a bit set in the top
    // byte: 0x01000000 is not 0, is masked to 0 and becomes the opaque 0xFF000000.
    if (params.flags & WindowParamBackground) {
        m_hasBackground = true;
        // 0 stands for the system's window colour.
        m_backgroundColour = params.backgroundColour ? argbOfColourRef(params.backgroundColour & 0xFFFFFF)
                                                     : 0xFFFFFFFFu;
    }

    WindowBase* parent = owner ? owner->getParent() : nullptr;
    const bool child = (style & WindowStyle::Child) != 0;
    uint64_t nativeParent = system->root();
    uint64_t ownerWindow = 0;
    Size parentClient;
    // A child lies inside its parent's native window and has coordinates relative to it. Another
    // window with a parent is put on the root, and the tie to its owner is just a hint to the
    // window manager.
    if (child) {
        if (!parent || !parent->getNativeHandle()) {
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                     Hcy::GP::W("A child window cannot be made without a parent window"));
            return false;
        }
        nativeParent = parent->getNativeHandle();
        parent->getSize(parentClient, true);
    } else {
        ownerWindow = transientOwner(parent);
    }

    // The frame is an assumption made from the style. Under a window manager readFrameExtents
    // replaces it with the announced values, and a window that sits straight on the root loses it
    // on ReparentNotify.
    m_frame = frameForStyle(style);
    const Rect window = resolveDefaults(creationGeometry(params, style, m_frame), child, parentClient);
    m_client = clientFromWindow(window);
    // The server refuses a window of width or height 0, so at least one pixel is kept.
    if (m_client.width() < 1) m_client.right = m_client.left + 1;
    if (m_client.height() < 1) m_client.bottom = m_client.top + 1;
    m_normalClient = m_client;
    if (params.flags & WindowParamTitle) m_title = Hcy::GP::String(params.title);
    // The fixed size is the outer one, frame included. Once it is set, askSizeLimits no longer
    // asks the owner and writeSizeHints takes the frame off again.
    if (kind == WindowClassKind::MdiChild && !resizable) {
        m_fixedWidth = window.width();
        m_fixedHeight = window.height();
    }

    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask | CWBitGravity;
    // handleEvent receives just what is selected here. StructureNotifyMask brings the configure,
    // reparent, map, unmap and destroy events and PropertyChangeMask the window manager's state
    // changes; a ClientMessage needs no mask.
    attributes.event_mask = StructureNotifyMask | ExposureMask | FocusChangeMask | PropertyChangeMask | KeyPressMask |
                            KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask;
    // Keeps what is on screen when the window grows: only the new part is
    // exposed.
    attributes.bit_gravity = NorthWestGravity;
    // The mask has to name the one background field that is filled in, as the server ignores
    // attributes whose bit is missing.
    if (m_hasBackground) {
        attributes.background_pixel = visualPixelX11(display, m_backgroundColour);
        mask |= CWBackPixel;
    } else {
        // Nothing is erased: the next paint covers the exposed part.
        attributes.background_pixmap = None;
        mask |= CWBackPixmap;
    }
    // The native window is the client area alone, with no border. The event mask goes in with the
    // creation, so no early event of the window is missed.
    const ::Window id = XCreateWindow(display, nativeParent, m_client.left, m_client.top, unsigned(m_client.width()),
                                      unsigned(m_client.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      mask, &attributes);
    if (!id) return false;
    // Kept for checkRaised and layerIndex, which list the children of this parent to find the
    // stacking order.
    m_nativeParent = nativeParent;
    attachHandle(id);
    // The native window answers: later creations are allowed again (a
    // handler of the events below may make windows of its own).
    endConstruction();

    if (loadStandardCursors()) XDefineCursor(display, id, standardCursor(Cursor::Arrow));
    if (!child) {
        // The hints are written before the window is mapped, because a window manager reads them
        // when it first takes the window over.
        writeStyleHints(ownerWindow);
        announceDropTargetX11(display, id);
    }
    if (!m_title.empty()) showTitle();
    prepareNativeWindow();
    // The size at creation counts as reported, so the first ConfigureNotify sends no
    // EventWindowSized unless the size really differs.
    m_reportedSize = Size{m_client.width(), m_client.height()};
    m_reportedState = PlacementNormal;
    {
        BusyScope busy(*this);
        // The owner states its limits before it hears of the creation, and so before the window
        // can appear.
        askSizeLimits();
        dispatchEvent(EventWindowCreated, nullptr, false);
    }
    // A handler may have closed the window again; the owner's create deletes
    // what is left.
    if (!m_handle) return false;
    if (style & WindowStyle::Visible) {
        // m_shown records that the window was asked to be shown, while m_mapped follows the
        // server's MapNotify and UnmapNotify. Between the request and the answer the two differ.
        m_shown = true;
        mapNative();
    }
    system->flush();
    return true;
}

void WindowImplX11::writeStyleHints(NativeWindowHandle ownerWindow)
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    Display* display = system->display();

    XClassHint classHint{};
    // Writable arrays, because the fields of XClassHint are pointers to non-const characters.
    char name[] = "sorvane";
    char className[] = "Sorvane";
    classHint.res_name = name;
    classHint.res_class = className;
    XSetClassHint(display, m_handle, &classHint);

    // With this protocol announced, the close box arrives as a ClientMessage and goes through
    // requestClose. Without it a window manager would cut the program's connection instead of
    // asking.
    Atom protocols[] = {system->atom(AtomX11::WmDeleteWindow)};
    XSetWMProtocols(display, m_handle, protocols, 1);

    // A long and not a pid_t, since the data of a format 32 property is read as longs.
    const long pid = long(::getpid());
    XChangeProperty(display, m_handle, system->atom(AtomX11::NetWmPid), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    // A window that must not take the focus says so; the window manager
    // then never gives it.
    hints.input = (m_exStyle & WindowExStyle::NoActivate) ? False : True;
    hints.initial_state = NormalState;
    XSetWMHints(display, m_handle, &hints);

    writeMotifHints();

    if (ownerWindow) XSetTransientForHint(display, m_handle, ownerWindow);

    const Atom type = system->atom((m_exStyle & WindowExStyle::ToolWindow) ? AtomX11::NetWmWindowTypeUtility
                                                                           : AtomX11::NetWmWindowTypeNormal);
    XChangeProperty(display, m_handle, system->atom(AtomX11::NetWmWindowType), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);

    // Writing the state property directly works before the window is mapped. On a mapped window it
    // belongs to the window manager, and changeNetState has to ask for the change.
    if (m_exStyle & WindowExStyle::Topmost) {
        const Atom above = system->atom(AtomX11::NetWmStateAbove);
        XChangeProperty(display, m_handle, system->atom(AtomX11::NetWmState), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&above), 1);
    }
    writeSizeHints();
}

void WindowImplX11::writeMotifHints()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    Display* display = system->display();
    // Moving is granted in any case. A style with none of the bits below gives functions 4 and
    // decorations 0, a bare window that can still be moved.
    MotifHints motif{kMotifFunctions | kMotifDecorations, kMotifFuncMove, 0, 0, 0};
    // Caption is compared as a whole mask, so a style with just some of its bits gets no title bar
    // and is left to the test for a plain border.
    if ((m_style & WindowStyle::Caption) == WindowStyle::Caption) motif.decorations |= kMotifDecorBorder | kMotifDecorTitle;
    else if (m_style & (WindowStyle::Border | WindowStyle::DialogFrame)) motif.decorations |= kMotifDecorBorder;
    if (m_style & WindowStyle::SystemMenu) {
        motif.decorations |= kMotifDecorMenu;
        motif.functions |= kMotifFuncClose;
    }
    if (m_style & WindowStyle::MinimiseBox) {
        motif.decorations |= kMotifDecorMinimize;
        motif.functions |= kMotifFuncMinimize;
    }
    if (m_style & WindowStyle::MaximiseBox) {
        motif.decorations |= kMotifDecorMaximize;
        motif.functions |= kMotifFuncMaximize;
    }
    if (m_style & WindowStyle::SizingFrame) {
        // This test must come after the other decorations are collected: resize handles are added
        // to a frame that exists but do not give a frame to a window without one. Resizing itself
        // is allowed in both cases.
        if (motif.decorations) motif.decorations |= kMotifDecorResizeH;
        motif.functions |= kMotifFuncResize;
    }
    XChangeProperty(display, m_handle, system->atom(AtomX11::MotifWmHints), system->atom(AtomX11::MotifWmHints), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&motif), 5);
}

// Adds or takes away the caption, system menu and sizing bits and returns whether the style
// changed; with an unchanged style nothing is written. m_frame is not touched here, because the
// new extents come from the window manager through readFrameExtents.
bool WindowImplX11::setFrame(bool framed, bool topmost)
{
    constexpr uint32_t kFrame = WindowStyle::Caption | WindowStyle::SystemMenu | WindowStyle::SizingFrame;
    const uint32_t style = framed ? (m_style | kFrame) : (m_style & ~kFrame);
    if (style == m_style) return false;
    m_style = style;
    if (topmost)
        m_exStyle |= WindowExStyle::Topmost;
    else
        m_exStyle &= ~WindowExStyle::Topmost;
    writeMotifHints();
    writeSizeHints();
    changeNetState(topmost, "_NET_WM_STATE_ABOVE", nullptr);
    return true;
}

void WindowImplX11::setFullscreenState(bool on)
{
    if (on == m_fullscreen) return;
    m_fullscreen = on;
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    // A window manager is just asked here. The new geometry comes back as a ConfigureNotify and is
    // taken over in configured.
    if (system->hasWindowManager()) {
        changeNetState(on, "_NET_WM_STATE_FULLSCREEN", nullptr);
        return;
    }
    // Without a window manager the window itself covers the screen.
    if (on) {
        m_restored = windowRect();
        placeNative(Rect{0, 0, DisplayWidth(system->display(), DefaultScreen(system->display())),
                         DisplayHeight(system->display(), DefaultScreen(system->display()))});
    } else {
        placeNative(m_restored);
    }
    system->flush();
}

void WindowImplX11::writeSizeHints()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle || !isTopLevel()) return;
    XSizeHints hints{};
    // Positions are those of the client area: the frame goes around it.
    hints.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
    hints.x = m_client.left;
    hints.y = m_client.top;
    hints.width = m_client.width();
    hints.height = m_client.height();
    // Static gravity says that x and y are the position of the client area itself. With the
    // default gravity they would be taken for the corner of the frame, and the window would shift
    // by the frame's size.
    hints.win_gravity = StaticGravity;
    // An equal minimum and maximum stop the user from resizing. The hints speak of the client
    // area, so a fixed outer width of 300 with 4 pixels of frame on both sides gives 292.
    if (m_fixedWidth > 0 && m_fixedHeight > 0) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = std::max(1, m_fixedWidth - m_frame.left - m_frame.right);
        hints.min_height = hints.max_height = std::max(1, m_fixedHeight - m_frame.top - m_frame.bottom);
    } else if (!m_resizable) {
        // The limits are the current size, so they have to be written again before a resize by the
        // program; placeNative does so.
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = m_client.width();
        hints.min_height = hints.max_height = m_client.height();
    } else {
        // The owner's limits go in as they are, without the frame being taken off, so they are
        // read as client sizes.
        if (m_limitFlags & SizeLimits::MinimumGiven) {
            hints.flags |= PMinSize;
            hints.min_width = std::max(1, m_minWidth);
            hints.min_height = std::max(1, m_minHeight);
        }
        if (m_limitFlags & SizeLimits::MaximumGiven) {
            hints.flags |= PMaxSize;
            hints.max_width = std::max(1, m_maxWidth);
            hints.max_height = std::max(1, m_maxHeight);
        }
    }
    XSetWMNormalHints(system->display(), m_handle, &hints);
}

// Asks the owner for its limits and hands them to the window manager. It runs a handler that may
// close the window, so the callers hold a BusyScope, and setVisible checks m_handle afterwards.
void WindowImplX11::askSizeLimits()
{
    if (m_fixedWidth > 0 && m_fixedHeight > 0) {
        writeSizeHints();
        return;
    }
    SizeLimits limits;
    // Limits from an earlier answer are dropped first, so an owner that no longer answers has
    // none.
    m_limitFlags = 0;
    if (dispatchEvent(EventQuerySizeLimits, &limits, false)) {
        m_limitFlags = limits.flags;
        m_minWidth = limits.minimumWidth;
        m_minHeight = limits.minimumHeight;
        m_maxWidth = limits.maximumWidth;
        m_maxHeight = limits.maximumHeight;
    }
    writeSizeHints();
}

// Tells whether the window was asked to be shown, not whether it can be seen: a minimised window
// still counts as visible. A child is visible just when its chain of parents is, while a top-level
// window does not depend on its parent.
bool WindowImplX11::isVisible() const
{
    if (!m_shown || !m_handle) return false;
    if (!isTopLevel() && owner && owner->getParent()) return owner->getParent()->isVisible();
    return true;
}

DeviceContext* WindowImplX11::getDC()
{
    // There is one device context for the window, and it stays owned by it. The caller gets null
    // when no native window or surface exists, and gives the context back with releaseDC.
    if (!m_dc || !m_surface) return nullptr;
    m_dc->attach(m_surface.get());
    return m_dc.get();
}

void WindowImplX11::releaseDC()
{
    if (m_dc) m_dc->detach();
    // The flush sends what was drawn to the server, where it would otherwise wait in Xlib's
    // buffer.
    if (WindowSystemX11* system = WindowSystemX11::existing()) system->flush();
}

bool WindowImplX11::presentsThroughSharedMemory() const { return m_surface && m_surface->usesSharedMemory(); }

void WindowImplX11::mapNative()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    // This is a request; m_mapped stays false until the MapNotify arrives, and paintPending draws
    // nothing before that.
    XMapWindow(system->display(), m_handle);
    system->flush();
}

// XWithdrawWindow also sends an unmap notice to the root. A minimised window is already unmapped,
// so a plain XUnmapWindow would cause no event by which the window manager could let it go.
void WindowImplX11::unmapNative()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    // A top-level window is withdrawn, so a window manager lets it go too.
    if (isTopLevel()) XWithdrawWindow(system->display(), m_handle, DefaultScreen(system->display()));
    else XUnmapWindow(system->display(), m_handle);
    system->flush();
}

// Returns whether the window was shown before, not whether the call succeeded. The limits are
// asked again on each showing.
bool WindowImplX11::setVisible(bool visible)
{
    const bool was = m_shown;
    if (!m_handle) return was;
    if (visible) {
        m_shown = true;
        {
            BusyScope busy(*this);
            askSizeLimits();
        }
        // The handle is checked again because the limits handler may have closed the window. A
        // minimised window is just marked as shown; restore maps it.
        if (m_handle && m_state != PlacementMinimised) mapNative();
    } else {
        m_shown = false;
        unmapNative();
    }
    deleteWhenDone();
    return was;
}

void WindowImplX11::bringToTop()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    XRaiseWindow(system->display(), m_handle);
    system->flush();
}

// Closes without asking the owner, unlike requestClose. The result is false when there was no
// native window left.
bool WindowImplX11::close()
{
    if (!m_handle) return false;
    {
        BusyScope busy(*this);
        // With the connection lost no request is sent, but the events still go out and the records
        // are cleared.
        destroyTree(liveDisplay() != nullptr);
    }
    deleteWhenDone();
    return true;
}

void WindowImplX11::requestClose()
{
    // The default is yes: an owner that does not handle the query lets the window close.
    bool allowed = true;
    dispatchEvent(EventQueryClose, &allowed, false);
    // The handler may have closed the window itself, and then nothing is left to destroy.
    if (allowed && m_handle) destroyTree(true);
}

void WindowImplX11::nativeWindowGone() { destroyTree(false); }

// The common end of a window. The owner hears of it first, then the children and owned windows go,
// then the native window, and the object is cut off from its owner last. nativeAlive is false when
// the server has already destroyed the window or cannot be reached.
void WindowImplX11::destroyTree(bool nativeAlive)
{
    if (!m_handle) return;
    // Sent while the handle is still attached, so a handler can still use the window.
    dispatchEvent(EventWindowDestroyed, nullptr, false);
    if (!m_handle) return; // a handler closed it meanwhile
    // The children and the owned windows go with it, after it heard of its
    // own destruction.
    if (WindowSystemX11* system = WindowSystemX11::existing(); system && owner) {
        for (WindowImplBaseX11* other : system->windows()) {
            // The list is a copy: a window an earlier one took along is
            // known no more, and may be gone, so nothing of it is read
            // before it is found among the live ones.
            const auto current = system->windows();
            if (std::find(current.begin(), current.end(), other) == current.end()) continue;
            auto* impl = dynamic_cast<WindowImplX11*>(other);
            // Child windows and owned top-level windows both have this window's owner as their
            // parent. The server would take the children along by itself, but an owned window lies
            // on the root and has to be destroyed separately.
            if (!impl || impl == this || !impl->owner || impl->owner->getParent() != owner) continue;
            {
                BusyScope busy(*impl);
                impl->destroyTree(nativeAlive);
            }
            impl->deleteWhenDone();
        }
    }
    const NativeWindowHandle id = m_handle;
    // Read after the handlers have run, since the connection may have been lost in the meantime.
    Display* display = liveDisplay();
    dropInputContext();
    if (nativeAlive && display) {
        if (m_captured) XUngrabPointer(display, CurrentTime);
        XDestroyWindow(display, id);
        XFlush(display);
    }
    m_captured = false;
    if (captureHolderX11() == this) setCaptureHolderX11(nullptr);
    m_mouseInside = false;
    m_paintPending = false;
    m_active = false;
    // Takes the window out of the event registry and drops the surface and device context. With
    // m_handle at 0 a later destroyTree returns at once, so the owner hears of the destruction one
    // time.
    attachHandle(0);
    detachFromOwner();
}

// ---- states ------------------------------------------------------------------

void WindowImplX11::changeNetState(bool add, const char* first, const char* second)
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    Display* display = system->display();
    // On a mapped window the state is changed by a message to the root, not by writing the
    // property. m_state stays as it is; the answer comes as a PropertyNotify and is read in
    // readWindowManagerState.
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = m_handle;
    message.xclient.message_type = system->atom(AtomX11::NetWmState);
    message.xclient.format = 32;
    // 1 adds and 0 removes. Two states fit into one message, so both halves of maximising change
    // together.
    message.xclient.data.l[0] = add ? 1 : 0;
    message.xclient.data.l[1] = long(XInternAtom(display, first, False));
    message.xclient.data.l[2] = second ? long(XInternAtom(display, second, False)) : 0;
    message.xclient.data.l[3] = 1; // a normal application asks
    // The window manager selects substructure redirection on the root, and the event reaches it
    // through this mask.
    XSendEvent(display, system->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    system->flush();
}

void WindowImplX11::maximize()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    // The outer rectangle is kept just when leaving the normal state. Going from minimised to
    // maximised must not overwrite it.
    if (m_state == PlacementNormal) m_restored = windowRect();
    m_shown = true;
    if (isTopLevel() && system->hasWindowManager()) {
        // Where it goes back to is known now; the window manager's answer
        // may move the window before it says the state changed.
        if (m_state == PlacementNormal) m_stateRequested = true;
        if (m_state == PlacementMinimised || !m_mapped) {
            // The window manager reads the state when the window is mapped.
            std::vector<Atom> states{system->atom(AtomX11::NetWmStateMaximizedVert),
                                     system->atom(AtomX11::NetWmStateMaximizedHorz)};
            if (m_exStyle & WindowExStyle::Topmost) states.push_back(system->atom(AtomX11::NetWmStateAbove));
            XChangeProperty(system->display(), m_handle, system->atom(AtomX11::NetWmState), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
            mapNative();
        }
        changeNetState(true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        return;
    }
    if (m_state == PlacementMaximised) {
        mapNative();
        return;
    }
    // Without a window manager the window fills its monitor's work area
    // (a child its parent's client area) itself.
    Rect area;
    if (isTopLevel()) {
        const Rect w = windowRect();
        // The middle of the window picks the monitor, so a window lying across two monitors fills
        // the one that holds its centre.
        area = nearestMonitor(w.left + w.width() / 2, w.top + w.height() / 2).work;
    } else if (owner && owner->getParent()) {
        Size parentClient;
        owner->getParent()->getSize(parentClient, true);
        area = Rect{0, 0, parentClient.width, parentClient.height};
    }
    // Set before placeNative, which would otherwise take the maximised area for the normal
    // geometry and store it in m_normalClient.
    m_state = PlacementMaximised;
    placeNative(area);
    mapNative();
    {
        BusyScope busy(*this);
        noteGeometry();
    }
    deleteWhenDone();
}

void WindowImplX11::minimize()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle || m_state == PlacementMinimised) return;
    if (m_state == PlacementNormal) m_restored = windowRect();
    m_shown = true;
    if (isTopLevel() && system->hasWindowManager()) {
        if (m_state == PlacementNormal) m_stateRequested = true;
        // A mapped window is iconified by request. One that is not mapped yet has its initial
        // state set to iconic instead, and is then mapped straight into it.
        if (m_mapped) {
            XIconifyWindow(system->display(), m_handle, DefaultScreen(system->display()));
        } else {
            // The hints written earlier are read back and changed, so the input hint for a window
            // that must not take the focus survives. Xlib allocates the result, hence the copy
            // before XFree.
            XWMHints* hints = XGetWMHints(system->display(), m_handle);
            XWMHints iconic = hints ? *hints : XWMHints{};
            if (hints) XFree(hints);
            iconic.flags |= StateHint;
            iconic.initial_state = IconicState;
            XSetWMHints(system->display(), m_handle, &iconic);
            mapNative();
        }
        system->flush();
        return;
    }
    // Without a window manager, minimised means unmapped. m_shown stays true, which keeps the
    // window visible in the sense of isVisible.
    m_state = PlacementMinimised;
    XUnmapWindow(system->display(), m_handle);
    system->flush();
    {
        BusyScope busy(*this);
        noteGeometry();
    }
    deleteWhenDone();
}

void WindowImplX11::restore()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    m_shown = true;
    if (isTopLevel() && system->hasWindowManager()) {
        // No pending request to leave the normal state is left, so configured may record the
        // normal geometry again.
        m_stateRequested = false;
        if (m_state == PlacementMinimised || !m_mapped) mapNative();
        if (m_state == PlacementMaximised)
            changeNetState(false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        return;
    }
    if (m_state != PlacementNormal) {
        // The state goes back to normal first, so that placeNative records the restored rectangle
        // as the normal one.
        m_state = PlacementNormal;
        placeNative(m_restored);
    }
    mapNative();
    {
        BusyScope busy(*this);
        noteGeometry();
    }
    deleteWhenDone();
}

void WindowImplX11::readWindowManagerState()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle || !isTopLevel() || !system->hasWindowManager()) return;
    bool vertical = false, horizontal = false, hidden = false;
    for (unsigned long atom : system->readCardinals(m_handle, AtomX11::NetWmState, XA_ATOM)) {
        if (atom == system->atom(AtomX11::NetWmStateMaximizedVert)) vertical = true;
        if (atom == system->atom(AtomX11::NetWmStateMaximizedHorz)) horizontal = true;
        if (atom == system->atom(AtomX11::NetWmStateHidden)) hidden = true;
    }
    const std::vector<unsigned long> wmState =
        system->readCardinals(m_handle, AtomX11::WmState, system->atom(AtomX11::WmState), 2);
    if (!wmState.empty() && wmState[0] == IconicState) hidden = true;
    // A withdrawn window keeps the state it had.
    if (!wmState.empty() && wmState[0] == WithdrawnState) return;
    // Hidden wins over maximised, and a window maximised in one direction counts as normal. With
    // just the vertical state set the result is PlacementNormal.
    const int32_t state = hidden ? PlacementMinimised : (vertical && horizontal) ? PlacementMaximised
                                                                                   : PlacementNormal;
    if (state == m_state) return;
    // Left the normal state on its own (the user's title bar): the last
    // normal geometry is where it goes back to.
    if (m_state == PlacementNormal && !m_stateRequested) m_restored = windowFromClient(m_normalClient);
    m_stateRequested = false;
    m_state = state;
    noteGeometry();
}

// Takes over the frame the window manager announces. A missing or short property means no frame.
void WindowImplX11::readFrameExtents()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle || !isTopLevel()) return;
    const std::vector<unsigned long> v = system->readCardinals(m_handle, AtomX11::NetFrameExtents, XA_CARDINAL, 4);
    // The property gives left, right, top and bottom in this order, which is not the order of a
    // Rect.
    if (v.size() == 4) m_frame = FrameExtents{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    else m_frame = FrameExtents{};
}

void WindowImplX11::noteGeometry()
{
    const Size size{m_client.width(), m_client.height()};
    // A move alone changes neither size nor state and sends nothing. For a minimised window a new
    // size is ignored, but leaving that state is reported even when the size is the same as
    // before.
    if (m_state == m_reportedState && (size == m_reportedSize || m_state == PlacementMinimised)) return;
    // Recorded before the event goes out, so a handler that resizes the window and comes back here
    // compares with the new values and does not repeat the report.
    m_reportedState = m_state;
    m_reportedSize = size;
    int32_t value = m_state == PlacementMaximised   ? WindowMaximised
                    : m_state == PlacementMinimised ? WindowMinimised
                                                    : WindowRestored;
    if (!dispatchEvent(EventWindowSized, &value, false)) defaultSized(value);
}

void WindowImplX11::defaultSized(int32_t) {}

// Runs when the owner did not handle the size event. Minimising leaves the content as it is.
void MainWindowImplX11::defaultSized(int32_t sizeState)
{
    if (sizeState == WindowMinimised) return;
    Size client;
    getSize(client, true);
    if (!resizeContent(client.width, client.height)) WindowImplX11::defaultSized(sizeState);
}

bool StandaloneWindowImpl::resizeContent(int32_t width, int32_t)
{
    if (!contentWindow) return false;
    if (contentWindow->isVisible()) {
        Size content;
        contentWindow->getSize(content, true);
        // The width follows the window and the height is the content's own: a content of 300 x 80
        // in a client area 500 wide becomes 500 x 80.
        contentWindow->setSize(Size{width, content.height}, true);
    }
    // The size event is sent for a hidden content too, and the true result then keeps
    // MainWindowImplX11 from its default.
    int32_t value = WindowRestored;
    dispatchEvent(EventWindowSized, &value, false);
    return true;
}

// ---- X events ------------------------------------------------------------------

void WindowImplX11::handleEvent(const XEvent& event)
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system) return;
    switch (event.type) {
    case Expose: {
        const XExposeEvent& e = event.xexpose;
        addPaint(Rect{e.x, e.y, e.x + e.width, e.y + e.height});
        break;
    }
    case ConfigureNotify:
        configured(event);
        break;
    case ReparentNotify:
        // A window manager puts the window inside a frame window of its own. A parent equal to the
        // root means there is no frame, and configured reads positions differently in the two
        // cases.
        m_frameWindow = event.xreparent.parent == system->root() ? 0 : event.xreparent.parent;
        if (!m_frameWindow) m_frame = FrameExtents{};
        break;
    case MapNotify:
        m_mapped = true;
        break;
    case UnmapNotify:
        m_mapped = false;
        // The server ends a grab whose window is no longer viewable.
        if (event.xunmap.window == m_handle && m_captured) captureLost();
        break;
    case KeyPress:
    case KeyRelease:
        keyEvent(const_cast<XEvent&>(event));
        break;
    case ButtonPress:
    case ButtonRelease:
        buttonEvent(event);
        break;
    case MotionNotify:
        motionEvent(event);
        break;
    case EnterNotify:
    case LeaveNotify:
        crossingEvent(event);
        break;
    case PropertyNotify:
        if (event.xproperty.atom == system->atom(AtomX11::NetWmState) ||
            event.xproperty.atom == system->atom(AtomX11::WmState))
            readWindowManagerState();
        else if (event.xproperty.atom == system->atom(AtomX11::NetFrameExtents))
            readFrameExtents();
        break;
    case ClientMessage:
        // Several protocols share this message type; the first data item says which one is meant.
        if (event.xclient.message_type == system->atom(AtomX11::WmProtocols) &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == system->atom(AtomX11::WmDeleteWindow))
            requestClose();
        break;
    case FocusIn:
    case FocusOut:
        focusChanged(event);
        break;
    case DestroyNotify:
        // The server has already destroyed the window, so no request may name it. After our own
        // close the handle is 0 and unregistered, and the late event changes nothing.
        if (event.xdestroywindow.window == m_handle) destroyTree(false);
        break;
    default:
        break;
    }
}

void WindowImplX11::configured(const XEvent& event)
{
    WindowSystemX11* system = WindowSystemX11::existing();
    const XConfigureEvent& e = event.xconfigure;
    if (e.window != m_handle || !system) return;
    // The server made this event before it saw our last move: the geometry
    // we asked for is newer than the one it reports.
    if (e.serial < m_configureSerial) return;
    Rect client = m_client;
    if (!isTopLevel() || e.send_event || !m_frameWindow) {
        // A child's position is in its parent; a top-level window's, when
        // it sits on the root or the window manager tells it, on the screen.
        client.left = e.x;
        client.top = e.y;
    } else {
        // A real event of a framed window is relative to the frame.
        int x = 0, y = 0;
        ::Window child = 0;
        if (XTranslateCoordinates(system->display(), m_handle, system->root(), 0, 0, &x, &y, &child)) {
            client.left = x;
            client.top = y;
        }
    }
    client.right = client.left + e.width;
    client.bottom = client.top + e.height;
    // The comparison needs the old m_client, so it comes before the assignment. A child that moves
    // inside its parent sends no move event.
    const bool moved = isTopLevel() && (client.left != m_client.left || client.top != m_client.top);
    m_client = client;
    // Left alone while a requested state change is on its way: the window manager may resize the
    // window before it announces the state, and that size is not the normal one.
    if (m_state == PlacementNormal && !m_stateRequested) m_normalClient = client;
    if (m_surface) m_surface->setClientSize(client.width(), client.height());
    // The field names the sibling just below, so a change means the window was restacked. The
    // order is asked for just then, as that costs a round trip. Under a frame the siblings are
    // those of the frame window, so the value tells nothing.
    if (!e.send_event && e.above != ::Window(m_above) && (!isTopLevel() || !m_frameWindow)) {
        m_above = e.above;
        checkRaised();
    }
    if (moved) dispatchEvent(EventWindowMoved, nullptr, false);
    noteGeometry();
}

void WindowImplX11::checkRaised()
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system || !m_handle || !m_nativeParent) return;
    ::Window rootReturn = 0, parentReturn = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(system->display(), m_nativeParent, &rootReturn, &parentReturn, &children, &count)) return;
    // XQueryTree lists the children from bottom to top, so the last one is the topmost.
    const bool top = count > 0 && children[count - 1] == m_handle;
    if (children) XFree(children);
    if (top) dispatchEvent(EventWindowToTop, nullptr, false);
}

void WindowImplX11::focusChanged(const XEvent& event)
{
    const XFocusChangeEvent& e = event.xfocus;
    // Keyboard grabs (menus of other programs, the window manager's
    // switcher) and the pointer's passing focus are no change of the window
    // that holds it.
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
    if (e.detail == NotifyPointer || e.detail == NotifyPointerRoot || e.detail == NotifyDetailNone) return;
    // Inferior: the focus moved between this window and one inside it; the
    // window stays active.
    const bool crossesWindow = e.detail != NotifyInferior;
    // These details mean that the focus entered or left this window itself. When it passes from
    // another program to a window inside this one, the detail is a virtual one: the window becomes
    // active but does not get the keyboard focus.
    const bool self = e.detail == NotifyAncestor || e.detail == NotifyNonlinear || e.detail == NotifyInferior;
    if (self) keyboardFocusChanged(event.type == FocusIn);
    if (event.type == FocusIn) {
        // m_active keeps the event from being sent twice, as several focus events can arrive for
        // one change.
        if (isTopLevel() && crossesWindow && !m_active) {
            m_active = true;
            dispatchEvent(EventWindowActivated, nullptr, false);
        }
        return;
    }
    if (isTopLevel() && crossesWindow && m_active) {
        m_active = false;
        dispatchEvent(EventWindowDeactivated, nullptr, false);
    }
    // The keyboard moving on into a window inside this one is a loss only
    // where that window is not this one's own.
    if (e.detail == NotifyInferior && innerWindowsShareFocus()) return;
    // The deactivation handler above may have closed the window, hence the check of the handle.
    if (self && m_handle) dispatchEvent(EventWindowFocusLost, nullptr, false);
}

// ---- painting ------------------------------------------------------------------

void WindowImplX11::addPaint(const Rect& rect)
{
    if (rect.isEmpty() || !m_handle) return;
    // The old rectangle is stale when nothing is pending, so the new one replaces it. After that
    // one enclosing box is kept: (0, 0, 10, 10) and (90, 90, 100, 100) become (0, 0, 100, 100).
    if (!m_paintPending) m_paintRect = rect;
    m_paintRect = Rect{std::min(m_paintRect.left, rect.left), std::min(m_paintRect.top, rect.top),
                       std::max(m_paintRect.right, rect.right), std::max(m_paintRect.bottom, rect.bottom)};
    m_paintPending = true;
    if (WindowSystemX11* system = WindowSystemX11::existing()) system->paintDue(this);
}

void WindowImplX11::invalidate() { invalidateRect(Rect{0, 0, m_client.width(), m_client.height()}); }

void WindowImplX11::invalidateRect(const Rect& rect) { addPaint(rect); }

void WindowImplX11::paintPending()
{
    // A hidden window keeps its pending area: it is exposed when shown.
    if (!m_paintPending || !m_handle || !m_dc || !m_surface || !m_mapped || m_state == PlacementMinimised) return;
    Rect paint = m_paintRect;
    // Cleared before the handler runs, so an invalidate during painting queues another paint and
    // is not lost.
    m_paintPending = false;
    // The window may have shrunk since the area was recorded. What lies outside is cut off, and an
    // area wholly outside needs no paint.
    if (!paint.intersect(Rect{0, 0, m_client.width(), m_client.height()})) return;
    DeviceContext* dc = m_dc.get();
    dc->attach(m_surface.get());
    dc->setPaintRect(&paint);
    struct Detach {
        DeviceContext* dc;
        ~Detach()
        {
            dc->setPaintRect(nullptr);
            dc->detach();
        }
    } detach{dc};
    dispatchEvent(EventWindowPaint, dc, false);
}

// Paints now instead of waiting for the loop. The turn queued through paintDue then finds nothing
// pending and does nothing.
void WindowImplX11::update()
{
    if (!m_paintPending) return;
    {
        BusyScope busy(*this);
        paintPending();
    }
    if (WindowSystemX11* system = WindowSystemX11::existing()) system->flush();
    deleteWhenDone();
}

bool WindowImplX11::paintOnceOnScreen(int32_t waitMs)
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system || !m_handle || !m_shown) return false;
    Display* display = system->display();
    // A negative wait counts as 0; a map event that is already queued is still taken before the
    // deadline is looked at.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    system->flush();
    bool painted = false;
    {
        BusyScope busy(*this);
        // Only this window's map is taken from the queue: every other event
        // waits for the loop, as it would have without this wait.
        while (m_handle && !m_mapped && m_shown) {
            if (system->dispatchWindowEvent(m_handle, MapNotify)) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            // poll watches the socket and cannot see events that Xlib has already read, so the
            // wait is cut into pieces of at most 50 ms with a look at the queue in between. With
            // 120 ms left and nothing arriving it waits 50, 50 and the remaining 20.
            pollfd watch{ConnectionNumber(display), POLLIN, 0};
            ::poll(&watch, 1, int(std::min<long long>(left, 50)));
            XEventsQueued(display, QueuedAfterReading);
        }
        if (m_handle && m_mapped) {
            // The whole window is painted now: its exposures are done with.
            while (system->dispatchWindowEvent(m_handle, Expose)) {
            }
            // Needed even after exposures were taken, as they may cover just a part of the window
            // or may not have come yet.
            invalidate();
            paintPending();
            system->flush();
            painted = true;
        }
    }
    // Nothing of this window is touched past here: a handler may have
    // closed it meanwhile.
    deleteWhenDone();
    return painted;
}

// ---- geometry ------------------------------------------------------------------

void WindowImplX11::placeNative(const Rect& window)
{
    Rect client = clientFromWindow(window);
    if (client.width() < 1) client.right = client.left + 1;
    if (client.height() < 1) client.bottom = client.top + 1;
    // The requested geometry is taken over at once, without waiting for the server, so a getRect
    // right after the call gives the new values.
    m_client = client;
    if (m_state == PlacementNormal) m_normalClient = client;
    if (m_surface) m_surface->setClientSize(client.width(), client.height());
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !m_handle) return;
    // A window of fixed size says its new size first, or the window manager
    // would hold it to the old one.
    if (!m_resizable && isTopLevel()) writeSizeHints();
    // The number the next request will get. It must be read directly before the move, after the
    // hints are written: if the move is request 500, configured drops the events made before the
    // server reached 500.
    m_configureSerial = NextRequest(system->display());
    XMoveResizeWindow(system->display(), m_handle, client.left, client.top, unsigned(client.width()),
                      unsigned(client.height()));
    system->flush();
}

void WindowImplX11::getRect(Rect& out, bool client)
{
    const Rect current = windowRect();
    Point origin{current.left, current.top};
    // A maximised window may lie partly off the screen by its frame. Its corner is reported as at
    // least 0 with the size unchanged, so (-4, -4) is given as (0, 0).
    if (m_state == PlacementMaximised) origin = Point{std::max(0, current.left), std::max(0, current.top)};
    else if (m_state == PlacementMinimised) origin = m_minPosition;
    const Rect window{origin.x, origin.y, origin.x + current.width(), origin.y + current.height()};
    if (!client) {
        out = window;
        return;
    }
    out = Rect{window.left + m_frame.left, window.top + m_frame.top, window.left + m_frame.left + m_client.width(),
               window.top + m_frame.top + m_client.height()};
}

void WindowImplX11::setRect(const Rect& rect, bool client)
{
    const Rect window = client ? windowFromClient(rect) : rect;
    {
        BusyScope busy(*this);
        if (isNormal()) {
            placeNative(window);
            noteGeometry();
        } else {
            // A maximised or minimised window stays as it is and just the rectangle to go back to
            // changes. The owner still gets a size event.
            setRestoredRect(window, false);
            int32_t value = WindowRestored;
            dispatchEvent(EventWindowSized, &value, false);
        }
    }
    deleteWhenDone();
}

void WindowImplX11::setPosition(Point point, bool client)
{
    if (client) {
        point.x -= m_frame.left;
        point.y -= m_frame.top;
    }
    // A top-level window stays reachable: its corner at least 4 pixels
    // inside its monitor's work area. (A child's point is in its parent.)
    if (isTopLevel()) {
        const Rect work = nearestMonitor(point.x, point.y).work;
        // With a work area ending at 1920 an x of 2000 becomes 1916. Just the right and bottom
        // edges are limited; a position to the left or above passes unchanged.
        point.x = std::min(point.x, work.right - 4);
        point.y = std::min(point.y, work.bottom - 4);
    }
    if (isNormal()) {
        const Rect current = windowRect();
        placeNative(Rect{point.x, point.y, point.x + current.width(), point.y + current.height()});
        return;
    }
    // Not in the normal state, so the restored rectangle is moved and keeps its size.
    Rect restored;
    getRestoredRect(restored, false);
    setRestoredRect(Rect{point.x, point.y, point.x + restored.width(), point.y + restored.height()}, false);
}

void WindowImplX11::setSize(Size size, bool client)
{
    if (client) {
        // From here on the size is the outer one: a client area of 400 x 300 with 4 pixels of
        // frame at the left, right and bottom and 24 at the top makes 408 x 328.
        size.width += m_frame.left + m_frame.right;
        size.height += m_frame.top + m_frame.bottom;
    }
    {
        BusyScope busy(*this);
        if (isNormal()) {
            const Rect current = windowRect();
            placeNative(Rect{current.left, current.top, current.left + size.width, current.top + size.height});
            noteGeometry();
        } else {
            Rect restored;
            getRestoredRect(restored, false);
            restored.right = restored.left + size.width;
            restored.bottom = restored.top + size.height;
            setRestoredRect(restored, false);
            int32_t value = WindowRestored;
            dispatchEvent(EventWindowSized, &value, false);
        }
    }
    deleteWhenDone();
}

// m_restored means something just outside the normal state. In the normal state the current
// rectangle is the answer.
void WindowImplX11::getRestoredRect(Rect& out, bool client)
{
    const Rect restored = isNormal() ? windowRect() : m_restored;
    out = client ? clientFromWindow(restored) : restored;
}

void WindowImplX11::setRestoredRect(const Rect& rect, bool client)
{
    const Rect restored = client ? windowFromClient(rect) : rect;
    if (isNormal()) placeNative(restored);
    else m_restored = restored;
}

// The order of the tests decides: an MDI child comes first, and a topmost tool window counts as
// topmost. NoActivate makes a difference for tool windows alone.
int32_t WindowImplX11::layer() const
{
    if (m_kind == WindowClassKind::MdiChild) return WindowLayerMdiChild;
    if (!isTopLevel()) return WindowLayerOrdinary;
    if (m_exStyle & WindowExStyle::Topmost) return WindowLayerTopmost;
    if (m_exStyle & WindowExStyle::ToolWindow)
        return (m_exStyle & WindowExStyle::NoActivate) ? WindowLayerToolWindowNoActivate : WindowLayerToolWindow;
    return WindowLayerOrdinary;
}

int32_t WindowImplX11::layerIndex() const
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system || !m_handle) return 0;
    std::vector<uint64_t> order;
    if (isTopLevel()) {
        order = system->stackingOrder();
    } else {
        ::Window rootReturn = 0, parentReturn = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(system->display(), m_nativeParent, &rootReturn, &parentReturn, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) order.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    const auto at = std::find(order.begin(), order.end(), m_handle);
    if (at == order.end()) return 0;
    int32_t index = 0;
    const int32_t mine = layer();
    // Counts our windows of the same layer lying directly above this one. A foreign window or one
    // of another layer ends the count: with this window, two of ours in its layer and then a
    // foreign one, from bottom to top, the result is 2.
    for (auto above = at + 1; above != order.end(); ++above) {
        auto* other = dynamic_cast<WindowImplX11*>(system->find(*above));
        if (!other || other->layer() != mine) break;
        ++index;
    }
    return index;
}

void WindowImplX11::getPlacement(WindowPlacement& out)
{
    out.state = !isVisible() ? PlacementHidden : m_state;
    Rect normal;
    getRestoredRect(normal, false);
    out.x = normal.left;
    out.y = normal.top;
    // The position is that of the outer window but the size is that of the client area.
    // setPlacement adds the frame again, so a placement read here can be given back unchanged.
    out.width = normal.width() - m_frame.left - m_frame.right;
    out.height = normal.height() - m_frame.top - m_frame.bottom;
    // With no minimised position known, the caller's values stay in place.
    if (m_minPosition.x >= 0 || m_minPosition.y >= 0) {
        out.minX = m_minPosition.x;
        out.minY = m_minPosition.y;
    }
    out.layer = layer();
    out.layerIndex = layerIndex();
}

void WindowImplX11::setPlacement(const WindowPlacement& placement)
{
    if (!m_handle) return;
    Rect normal;
    getRestoredRect(normal, false);
    if (placement.x >= kPlacementUnset && placement.y >= kPlacementUnset)
        normal = Rect{placement.x, placement.y, placement.x + normal.width(), placement.y + normal.height()};
    if (placement.width > 0 || placement.height > 0) {
        // The size in a placement is the client size, so the frame is added: a width of 400 with 4
        // pixels on both sides makes 408.
        normal.right = normal.left + placement.width + m_frame.left + m_frame.right;
        normal.bottom = normal.top + placement.height + m_frame.top + m_frame.bottom;
    }
    if (placement.minX >= kPlacementUnset && placement.minY >= kPlacementUnset)
        m_minPosition = Point{placement.minX, placement.minY};
    {
        BusyScope busy(*this);
        // The geometry comes before the state, so that maximising or minimising below remembers
        // the new normal rectangle and not the old one.
        if (isNormal()) {
            placeNative(normal);
            noteGeometry();
        } else {
            m_restored = normal;
        }
        // These calls hold a BusyScope and call deleteWhenDone themselves. The outer scope covers
        // them, and the last deleteWhenDone comes after it.
        switch (placement.state) {
        case PlacementHidden: setVisible(false); break;
        case PlacementNormal: restore(); break;
        case PlacementMinimised: minimize(); break;
        case PlacementMaximised: maximize(); break;
        default: break;
        }
    }
    deleteWhenDone();
}

void WindowImplX11::clientToScreenRect(Rect& rect)
{
    Point topLeft{rect.left, rect.top}, bottomRight{rect.right, rect.bottom};
    clientToScreen(topLeft);
    clientToScreen(bottomRight);
    rect = Rect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void WindowImplX11::clientToScreen(Point& point)
{
    // m_client of a child is relative to its parent, so the sum goes on up to the top-level
    // window, whose position is on the screen. The point (5, 5) in a child at (10, 20) of a window
    // at (100, 200) becomes (115, 225).
    point.x += m_client.left;
    point.y += m_client.top;
    if (!isTopLevel() && owner && owner->getParent()) owner->getParent()->clientToScreen(point);
}

} // namespace Hcy::UIA::DETAIL
