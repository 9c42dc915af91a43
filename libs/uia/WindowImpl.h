#pragma once
// The platform half of every window: the interface the window objects
// (WindowBase.h, Window.h) forward their operations to, with the behaviour
// every platform shares (zoom, the window states, regions, position and size
// on top of the rectangle, event delivery to the owner and the
// application), the window class kinds and the window styles.
//
// A WindowImpl lives from the window object's create to the native window's
// destruction. Handling of platform events runs under the busy count; when
// the native window is gone the implementation detaches from its owner
// (the owner's impl becomes null) and is deleted, together with the owner
// when autoDelete is set, as soon as no handling on it is running. A handler
// may therefore close its own window: the objects go away after it returns.
//
// Backends: WindowImplX11.h (the X server) and WindowImplHeadless.h (in
// memory, for tests without a display); setWindowBackend chooses.
//
// GUI thread only. Creation is not re-entrant: a creation while another is
// under way is refused.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libs/gp/Resources.h"
#include "libs/gp/String.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/MenuSource.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowCommands.h"

namespace Hcy::UIA {

class DeviceContext;
class WindowBase;
class WindowParams;
struct KeyEvent;

// A native window: an X window id, 0 for none.
using NativeWindowHandle = uint64_t;

// ---- window class kinds ------------------------------------------------------
// X has no window classes; the kinds keep their names and the rule that a
// window is made only of a registered kind.
enum class WindowClassKind : int32_t {
    Normal = 0,
    Frameless = 1,
    Child = 2,
    MdiChild = 3,
    PluginChild = 4,
    VstChild = 5,
};
constexpr int32_t kWindowClassKindCount = 6;
// "HcyNormalWindow", "HcyFramelessWindow", ...; null for another value.
const char* windowClassName(WindowClassKind kind);
// Registers the six kinds in order, once; later calls answer true. When one
// fails the ones registered already are removed again (last first) and the
// answer is false.
bool registerWindowClasses();
// Removes all six when registered.
void unregisterWindowClasses();
bool isWindowClassRegistered(WindowClassKind kind);

// ---- styles ------------------------------------------------------------------
// The appearance a window is created with; the X backend turns them into
// window-manager hints.
namespace WindowStyle {
constexpr uint32_t Popup = 0x80000000;        // a top-level window without the standard frame
constexpr uint32_t Child = 0x40000000;        // inside its parent's client area
constexpr uint32_t Visible = 0x10000000;      // shown at creation
constexpr uint32_t ClipChildren = 0x02000000;
constexpr uint32_t Border = 0x00800000;
constexpr uint32_t DialogFrame = 0x00400000;
constexpr uint32_t Caption = 0x00C00000;      // title bar: Border | DialogFrame
constexpr uint32_t SystemMenu = 0x00080000;   // window menu and close box
constexpr uint32_t SizingFrame = 0x00040000;
constexpr uint32_t MinimiseBox = 0x00020000;
constexpr uint32_t MaximiseBox = 0x00010000;
constexpr uint32_t TabStop = 0x00010000;      // children only
// Caption, window menu, sizing frame, both boxes.
constexpr uint32_t OverlappedWindow = 0x00CF0000;
} // namespace WindowStyle

namespace WindowExStyle {
constexpr uint32_t Topmost = 0x00000008;
constexpr uint32_t ToolWindow = 0x00000080;
constexpr uint32_t WindowEdge = 0x00000100;
constexpr uint32_t ControlParent = 0x00010000;
constexpr uint32_t NoActivate = 0x08000000;
} // namespace WindowExStyle

// The frame the window manager gives a window of this style: none for a
// child and for a window without border or caption; the frame of a
// captioned window (MonitorSource::frameExtents) for one with a caption;
// its sides (the top as thick as the bottom) for a border alone.
FrameExtents frameForStyle(uint32_t style);

// ---- placement ---------------------------------------------------------------
enum PlacementState : int32_t { PlacementHidden = 0, PlacementNormal = 1, PlacementMinimised = 2, PlacementMaximised = 3 };
// A coordinate below this is "not given" in setPlacement.
constexpr int32_t kPlacementUnset = -9999;
enum WindowLayer : int32_t {
    WindowLayerOrdinary = 0,
    WindowLayerMdiChild = 3,
    WindowLayerTopmost = 4,
    WindowLayerToolWindow = 5,
    WindowLayerToolWindowNoActivate = 10,
};

struct WindowPlacement {
    int32_t state = PlacementHidden;
    int32_t x = 0, y = 0;          // the normal rectangle's position
    int32_t width = 0, height = 0; // the normal rectangle's client size
    int32_t minX = 0, minY = 0;    // the minimised position
    int32_t layer = WindowLayerOrdinary;
    int32_t layerIndex = 0;        // windows directly above it in the same layer
};

// The default-size and default-position marker of createNative's
// computation: the platform picks.
constexpr int32_t kDefaultCoordinate = int32_t(0x80000000u);


namespace DETAIL {

class WindowImpl {
public:
    explicit WindowImpl(WindowBase* owner);
    virtual ~WindowImpl();
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;

    virtual bool isVisible() const = 0;
    // The device context attached to the window's surface; null where the
    // window has none. Every getDC is followed by releaseDC.
    virtual DeviceContext* getDC() = 0;
    virtual void releaseDC() = 0;
    // Stores the title and shows it, followed by "*" while the title is
    // marked modified.
    virtual void setTitle(const Hcy::GP::String& title) = 0;
    // The menu bar of the window (drawn by the toolkit); a menu it had
    // before is destroyed. Nothing for a child window.
    virtual void setMenuBar(MenuHandle menu) = 0;
    virtual MenuHandle getMenuBar() const = 0;
    // The "ICON" resource `id` of the module (null: the program module's),
    // a PNG, at the large and the small icon size. False, nothing changed,
    // when it is missing or unreadable.
    virtual bool setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id) = 0;
    virtual void setCursor(CursorHandle cursor) = 0;
    virtual void resetCursor() = 0;
    virtual bool setVisible(bool visible) = 0;
    virtual void bringToTop() = 0;
    // Destroys the native window when there is one (no question asked).
    virtual bool close() = 0;
    virtual void maximize() {}
    virtual void minimize() {}
    virtual void restore() {}
    // When normal: asks the owner for its zoom size (EventQueryZoomSize);
    // when answered, that client size.
    virtual void zoom();
    virtual bool isMaximized() const { return false; }
    virtual bool isMinimized() const { return false; }
    virtual bool isNormal() const { return !isMinimized() && !isMaximized(); }
    // Normal, and the client size equals the zoom size the owner answers.
    virtual bool isAtZoomSize();
    // The whole client area or a part of it is painted again (without
    // erasing) on the next pass of the loop.
    virtual void invalidate() = 0;
    virtual void invalidateRect(const Rect& rect) = 0;
    // Each rectangle; the bounds alone when the list is empty.
    virtual void invalidateRegion(std::span<const Rect> rectangles, const Rect& bounds);
    // Paints what is pending now.
    virtual void update() = 0;
    // Waits, at most waitMs, until a shown window is on the screen, and
    // paints all of it there and then: for a window shown just before the
    // GUI thread is busy for a while (the splash during the start), which
    // the loop would paint only afterwards. False when it is not on the
    // screen by then (it is painted when the loop runs).
    virtual bool paintOnceOnScreen(int32_t waitMs);
    // client: the client area (true) or the whole window with its frame.
    virtual void getRect(Rect& out, bool client) = 0;
    virtual void setRect(const Rect& rect, bool client) = 0;
    virtual void getPosition(Point& out, bool client);
    virtual void setPosition(Point point, bool client);
    virtual void getSize(Size& out, bool client);
    virtual void setSize(Size size, bool client);
    // The rectangle the window has when neither minimised nor maximised.
    virtual void getRestoredRect(Rect& out, bool client);
    virtual void setRestoredRect(const Rect& rect, bool client);
    // The window frame: with `framed` the caption, system menu and sizing
    // border are added to the style, without it exactly those three are
    // removed; the window keeps its place and size and is put above other
    // windows (topmost) or not. True when the style changed.
    virtual bool setFrame(bool framed, bool topmost) = 0;
    // Full-screen state: the window covers its monitor without a frame, above
    // panels; off returns it to its normal state. The screen's mode is not
    // changed.
    virtual void setFullscreenState(bool on) = 0;
    virtual bool isFullscreenState() const = 0;
    virtual void getPlacement(WindowPlacement& out) = 0;
    virtual void setPlacement(const WindowPlacement& placement) = 0;
    virtual void clientToScreenRect(Rect& rect) = 0;
    virtual void clientToScreen(Point& point) = 0;
    virtual void captureMouse() = 0;
    virtual bool releaseMouse() = 0;
    virtual bool setFocus() = 0;
    virtual void setTitleModified(bool modified) = 0;
    // The owner's dispatchEvent; when that does not handle the event and
    // toApplication is set, the application's. An exception leaving a
    // handler is reported and propagates.
    virtual bool dispatchEvent(int32_t type, void* event, bool toApplication);
    virtual void attachHandle(NativeWindowHandle handle) = 0;
    virtual NativeWindowHandle getNativeHandle() const = 0;
    // A command of the window menu: CommandZoomWindow zooms when the window
    // is normal; CommandShowToolbar goes to the owner as EventCommand (not
    // on to the application). True for those two, false for any other.
    virtual bool systemCommand(int32_t commandId);
    // The window menu's commands the window was created with (toolbar
    // first, then zoom); none without the options.
    std::vector<WindowMenuCommand> windowMenuCommands() const;
    // Before the toolkit opens a menu of this window: EventMenuUpdate (-1)
    // to the owner and on to the application; when nobody handles it,
    // EventMenuItemUpdate for each ordinary item in position order, an
    // unanswered CommandZoomWindow item being enabled exactly when the
    // window is normal. True when the update is done: the first event was
    // handled, or the last item's (none counts as handled).
    bool updateMenu(MenuHandle menu);
    // A command posted to the window object from any thread, now on the
    // GUI thread: EventCommand goes to the owner and on to the
    // application; dialogs also take the close request (EventQueryClose).
    virtual void postedCommand(int32_t type, int32_t value);
    // Shows the dialog the implementation belongs to and runs it modally
    // (Dialog.h); false when it could not be shown. The base: no dialogs.
    virtual bool runModal(const WindowParams& params);
    // Makes the native window (see the backends). False, with no native
    // window, when it cannot be made or another creation is under way.
    virtual bool createNative(const WindowParams& params, WindowClassKind kind, uint32_t style, uint32_t exStyle,
                              bool resizable) = 0;

    // The window object, null once it let go of this implementation.
    WindowBase* owner;
    bool autoDelete = false;
    bool captureOnButton = false;
    // Handlings running on this object.
    int32_t busy = 0;
    // The key code whose characters may still be delivered (0: none).
    uint32_t pendingKeyCode = 0;

    // ---- lifetime ---------------------------------------------------------
    // The native window is gone: the owner's impl becomes null. The
    // implementation is deleted (with the owner when autoDelete is set) by
    // deleteWhenDone once nothing runs on it.
    void detachFromOwner();
    // The owner is being destroyed and lets go: the implementation stays
    // only while a handling runs on it.
    void releaseByOwner();
    // Deletes this object (and with autoDelete the owner) when it is
    // finished and not busy; true when it did. Nothing of this object may
    // be touched after true.
    bool deleteWhenDone();
    bool isDestroyed() const { return m_destroyed; }

    // Raises the busy count for its lifetime.
    class BusyScope {
    public:
        explicit BusyScope(WindowImpl& impl) : m_impl(impl) { ++m_impl.busy; }
        ~BusyScope() { --m_impl.busy; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        WindowImpl& m_impl;
    };

    // ---- creation -----------------------------------------------------------
    // The implementation whose native window is being made, or null.
    static WindowImpl* underConstruction();

protected:
    // Marks the start of a creation; false (refused) while another runs.
    bool beginConstruction();
    // The native window answers: the creation is over.
    void endConstruction();
    // Steps shared by the backends: autoDelete and captureOnButton from the
    // owner, the owner's parent from the parameters.
    void adoptCreationParams(const WindowParams& params);
    // The window's position and size (frame included) of a creation: from
    // the parameters (client ones grown by `frame`), kDefaultCoordinate
    // where not given; a given top-level position is kept inside the work
    // area.
    struct CreationGeometry {
        int32_t x = kDefaultCoordinate, y = kDefaultCoordinate;
        int32_t width = kDefaultCoordinate, height = kDefaultCoordinate;
    };
    static CreationGeometry creationGeometry(const WindowParams& params, uint32_t style, const FrameExtents& frame);
    // The platform's choice for what was not given: a child fills its
    // parent's client area from 0, 0; a top-level window takes two thirds of
    // the work area, centred in it.
    static Rect resolveDefaults(const CreationGeometry& geometry, bool child, Size parentClient);

    // ---- keys, shared by the backends ----------------------------------
    // A key went down. EventKeyDown to the owner and on to the application.
    // With an application of kind 1, a first press that nobody handled may
    // be a shortcut (Application::lookupAccelerator): CommandZoomWindow
    // zooms when normal, another command goes as EventCommand to the owner
    // and the application; otherwise the key's characters may follow
    // (pendingKeyCode). fromSystem: a key with Alt (and F10), which types
    // no characters. A key press's characters belong to it alone: what an
    // earlier key left pending is dropped first.
    void keyDown(const KeyEvent& key, bool fromSystem);
    // The characters a key press typed, one EventChar per UTF-16 unit to
    // the owner and on to the application. With kind 1 only those of the
    // pending key go through; when the first is not handled, the pending
    // key's shortcut is tried once more.
    void characters(std::u16string_view units);
    // Characters that came without a key press (an input method's
    // commit): always delivered.
    void committedCharacters(std::u16string_view units);
    // A key went up: EventKeyUp to the owner and on to the application.
    void keyUp(const KeyEvent& key);

    bool m_destroyed = false;
    bool m_released = false;
    // WindowOptionZoomCommand | WindowOptionToolbarCommand of the creation.
    uint32_t m_windowMenuOptions = 0;

private:
    // A shortcut's command: true when it was taken (zoomed or handled).
    bool runShortcut(int32_t command);
};

// Tests: registering this kind fails (-1: none does).
void failWindowClassRegistrationForTest(int32_t kind);

// ---- backends ----------------------------------------------------------------
enum class WindowBackend { X11, Headless };
// X11 until set otherwise. Windows made before a change keep theirs.
void setWindowBackend(WindowBackend backend);
WindowBackend windowBackend();
// A new implementation of the current backend: a plain window's or a
// standalone window's.
WindowImpl* createWindowImpl(WindowBase* owner, bool standalone);
// A dialog's implementation on the current backend; null where there is
// none (the headless backend shows no dialogs).
WindowImpl* createDialogImpl(WindowBase* owner);

} // namespace DETAIL

} // namespace Hcy::UIA
