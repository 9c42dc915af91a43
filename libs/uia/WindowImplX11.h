#pragma once
// Native windows on the X server of the display connection (DisplayX11.h).
//
// Class kinds and styles become what window managers read: the caption,
// window menu, boxes and sizing frame the Motif hints; a fixed size equal
// minimum and maximum sizes; topmost the "above" state; no-activate an
// input hint of false; a tool window the utility type; an owner the
// transient-for window; a child an X child window. Positions are those of
// the client area with static gravity, so a window manager's frame goes
// around it; the frame comes from _NET_FRAME_EXTENTS (none without a window
// manager). Without a window manager, maximising, minimising and restoring
// are done here (work area, unmap); with one they are requests to it.
//
// Events: the display's descriptor is watched by the GUI thread's loop; each
// pass takes every queued X event, hands it to its window under the busy
// count, and ends with one paint per window whose exposed or invalidated
// area (collected as one bounding rectangle) is pending, and with the
// application's activation (10000/10001) when the focus came to or left all
// of the program's windows. The loop does not sleep while Xlib holds events
// it read or a paint is due. When the server goes away the loop ends with a
// logged error.
//
// Input (WindowInputX11.cpp): key presses become key-down events, the text
// they type (through the connection's input method: dead keys and compose
// sequences) character events, and shortcuts commands (WindowImpl::keyDown);
// keys go to the window that has the keyboard focus, also when the pointer
// is over one of its children. Mouse buttons 1, 3 and 2 are the left, right
// and middle button; two presses of one button within 500 ms and 4 pixels
// are a double click; the wheel (buttons 4 and 5, Shift turning it
// sideways) and the sideways wheel (6 and 7) give 120 per notch. The
// capture is a pointer grab; one the server breaks (the window is unmapped,
// another window of ours takes it) is reported to the window
// (EventWindowCaptureLost). The modifier and button state is that of the
// last input event (InputX11.h).
//
// Painting: the device context's pictures are written into a shared-memory
// image (MIT-SHM, the segment removed once attached, so nothing is left
// behind after a crash) and put with XShmPutImage; without shared memory
// (a remote display, or forced for tests) with XPutImage. 32-bit pixels
// 0xAARRGGBB go as they are to a TrueColor visual with masks 0xFF0000,
// 0xFF00, 0xFF; other TrueColor visuals are converted.
//
// GUI thread only.

#include <memory>
#include <string>

#include "libs/uia/WindowImpl.h"

union _XEvent;
struct _XIC;

namespace Hcy::UIA {

class DeviceContext;

namespace DETAIL {

class WindowSurfaceX11;

// The part every native X window shares, dialogs included: the handle,
// cursor, menu bar, capture and title.
class WindowImplBaseX11 : public WindowImpl {
public:
    explicit WindowImplBaseX11(WindowBase* owner);
    ~WindowImplBaseX11() override;

    DeviceContext* getDC() override { return nullptr; }
    void releaseDC() override {}
    void setTitle(const Hcy::GP::String& title) override;
    void setMenuBar(MenuHandle menu) override;
    MenuHandle getMenuBar() const override { return m_menu; }
    bool setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id) override;
    void setCursor(CursorHandle cursor) override;
    void resetCursor() override;
    void captureMouse() override;
    bool releaseMouse() override;
    bool setFocus() override;
    void setTitleModified(bool modified) override;
    void attachHandle(NativeWindowHandle handle) override;
    NativeWindowHandle getNativeHandle() const override { return m_handle; }

    // An X event of this window, under the busy count (the pump holds it).
    virtual void handleEvent(const _XEvent& event) = 0;
    // The native window was destroyed behind our back (its parent went, or
    // the connection): the destruction events, then detached.
    virtual void nativeWindowGone() = 0;
    // A pass of the pump ends: a pending paint is delivered.
    virtual void paintPending() {}

    bool isTitleModified() const { return m_titleModified; }
    const Hcy::GP::String& storedTitle() const { return m_title; }
    bool hasCapture() const { return m_captured; }
    // The server let the capture go, or another window took it: captured
    // becomes false and the owner hears EventWindowCaptureLost.
    void captureLost();

protected:
    // Child windows have no menu bar.
    virtual bool isChildStyle() const { return false; }
    // The title with the modification mark, as the window shows it.
    void showTitle();
    // The native window's current title (_NET_WM_NAME, else WM_NAME).
    Hcy::GP::String readShownTitle() const;

    NativeWindowHandle m_handle = 0;
    CursorHandle m_cursor = 0;
    MenuHandle m_menu = 0;
    bool m_captured = false;
    bool m_titleModified = false;
    Hcy::GP::String m_title;
};

// Child and popup windows.
class WindowImplX11 : public WindowImplBaseX11 {
public:
    explicit WindowImplX11(WindowBase* owner);
    ~WindowImplX11() override;

    bool isVisible() const override;
    DeviceContext* getDC() override;
    void releaseDC() override;
    bool setVisible(bool visible) override;
    void bringToTop() override;
    bool close() override;
    void maximize() override;
    void minimize() override;
    void restore() override;
    bool isMaximized() const override { return m_state == PlacementMaximised; }
    bool isMinimized() const override { return m_state == PlacementMinimised; }
    void invalidate() override;
    void invalidateRect(const Rect& rect) override;
    void update() override;
    bool paintOnceOnScreen(int32_t waitMs) override;
    void getRect(Rect& out, bool client) override;
    void setRect(const Rect& rect, bool client) override;
    void setPosition(Point point, bool client) override;
    void setSize(Size size, bool client) override;
    void getRestoredRect(Rect& out, bool client) override;
    void setRestoredRect(const Rect& rect, bool client) override;
    void getPlacement(WindowPlacement& out) override;
    void setPlacement(const WindowPlacement& placement) override;
    bool setFrame(bool framed, bool topmost) override;
    void setFullscreenState(bool on) override;
    bool isFullscreenState() const override { return m_fullscreen; }
    void clientToScreenRect(Rect& rect) override;
    void clientToScreen(Point& point) override;
    void attachHandle(NativeWindowHandle handle) override;
    bool createNative(const WindowParams& params, WindowClassKind kind, uint32_t style, uint32_t exStyle,
                      bool resizable) override;

    void handleEvent(const _XEvent& event) override;
    void nativeWindowGone() override;
    void paintPending() override;
    // The user (the window manager's close box) asks to close: the owner is
    // asked (EventQueryClose) and, when it allows it, the window destroyed.
    virtual void requestClose();

    // The platform's default handling of a size change; a main window lets
    // its content follow first.
    virtual void defaultSized(int32_t sizeState);

    bool isTopLevel() const { return !(m_style & WindowStyle::Child); }
    uint32_t style() const { return m_style; }
    uint32_t exStyle() const { return m_exStyle; }
    WindowClassKind classKind() const { return m_kind; }
    // The frame the window manager put around the client (zeros without).
    const FrameExtents& frame() const { return m_frame; }
    // Whether painting goes through shared memory (after the first paint).
    bool presentsThroughSharedMemory() const;
    int32_t fixedWidth() const { return m_fixedWidth; }
    int32_t fixedHeight() const { return m_fixedHeight; }

protected:
    bool isChildStyle() const override { return !isTopLevel(); }
    // The top-level window a new top-level window belongs to (transient
    // for): the top-level window its parent lies in; 0 without.
    virtual uint64_t transientOwner(WindowBase* parent);
    // The native window exists with its style's hints; it is not shown yet
    // and has told nobody of its creation.
    virtual void prepareNativeWindow() {}
    bool isMapped() const { return m_mapped; }
    // ---- input (WindowInputX11.cpp) ----------------------------------------
    // A key press or release of this window (the keyboard focus).
    virtual void keyEvent(_XEvent& event);
    void buttonEvent(const _XEvent& event);
    // A button went down (MouseDown, MouseDoubleClick) or up: a right press
    // raises the window first, the capture follows the button when
    // captureOnButton is set, then EventMouse.
    void mouseButton(int32_t button, int32_t action, int32_t x, int32_t y, uint32_t modifiers);
    void motionEvent(const _XEvent& event);
    void crossingEvent(const _XEvent& event);
    void keyboardFocusChanged(bool focused);
    // Whether the keyboard passing from this window into a window inside it
    // stays with this window's user: a dialog's inner window shows the
    // dialog's own forms, so the move is no loss of the focus. A plain
    // window's inner windows may belong to others, so it is one there.
    virtual bool innerWindowsShareFocus() const { return false; }
    void dropInputContext();
    void ensureInputContext();
    // The text of a key press, through the window's input context.
    std::u16string typedText(_XEvent& event);
    void mouseEntered(int32_t x, int32_t y, uint32_t modifiers);

    bool m_mouseInside = false;
    _XIC* m_inputContext = nullptr;
    bool m_inputContextTried = false;
    // The last key press told as a key-down: an input method that handled
    // a key sends it back with the same time, and it must not count twice.
    unsigned int m_lastKeycode = 0;
    unsigned long m_lastKeyTime = 0;

private:
    Rect windowRect() const;
    void addPaint(const Rect& rect);
    void configured(const _XEvent& event);
    void focusChanged(const _XEvent& event);
    Rect clientFromWindow(const Rect& window) const;
    Rect windowFromClient(const Rect& client) const;
    // Moves and sizes the native window to a window rectangle.
    void placeNative(const Rect& window);
    void mapNative();
    void unmapNative();
    // The window-manager hints of the window's style and size.
    void writeSizeHints();
    void writeStyleHints(NativeWindowHandle ownerWindow);
    // The decorations and functions the style asks the window manager for.
    void writeMotifHints();
    void askSizeLimits();
    // State from the window manager's properties.
    void readWindowManagerState();
    void readFrameExtents();
    void noteGeometry();
    void destroyTree(bool nativeAlive);
    void checkRaised();
    int32_t layer() const;
    int32_t layerIndex() const;
    void changeNetState(bool add, const char* first, const char* second);

    WindowClassKind m_kind = WindowClassKind::Normal;
    uint32_t m_style = 0;
    uint32_t m_exStyle = 0;
    bool m_fullscreen = false;
    bool m_resizable = true;
    int32_t m_fixedWidth = -1;
    int32_t m_fixedHeight = -1;
    // The client area in screen coordinates (top-level) or in the parent's
    // client coordinates (child).
    Rect m_client;
    FrameExtents m_frame;
    // The normal window rectangle while maximised or minimised.
    Rect m_restored;
    // The client area when last seen in the normal state.
    Rect m_normalClient;
    Point m_minPosition{-1, -1};
    int32_t m_state = PlacementNormal;
    // A state change asked of the window manager, not yet confirmed.
    bool m_stateRequested = false;
    bool m_shown = false;
    bool m_mapped = false;
    bool m_active = false;
    uint64_t m_nativeParent = 0;
    uint64_t m_frameWindow = 0;
    uint64_t m_above = 0;
    // The request number of our last move or resize.
    unsigned long m_configureSerial = 0;
    bool m_hasBackground = false;
    uint32_t m_backgroundColour = 0;
    int32_t m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
    uint32_t m_limitFlags = 0;
    Size m_reportedSize{-1, -1};
    int32_t m_reportedState = PlacementNormal;
    bool m_paintPending = false;
    Rect m_paintRect;
    std::unique_ptr<WindowSurfaceX11> m_surface;
    std::unique_ptr<DeviceContext> m_dc;

    friend class WindowSystemX11;
};

// A main window: a size change first lets the content window follow
// (resizeContent).
class MainWindowImplX11 : public WindowImplX11 {
public:
    using WindowImplX11::WindowImplX11;
    void defaultSized(int32_t sizeState) override;
    // Sizes the content window to the new client width and raises
    // EventWindowSized; false without a content window.
    virtual bool resizeContent(int32_t width, int32_t height) = 0;

    WindowBase* contentWindow = nullptr;
};

class StandaloneWindowImpl final : public MainWindowImplX11 {
public:
    using MainWindowImplX11::MainWindowImplX11;
    bool resizeContent(int32_t width, int32_t height) override;
};

// ---- the connection's window system ---------------------------------------

// Takes every queued X event of the display and delivers it, then the
// pending paints and the application's activation. The loop watch runs it;
// tests waiting for the server call it too.
void processDisplayEventsX11();
// Destroys every window (the display is closing) and forgets the pump.
void closeAllWindowsX11();
// Shared memory for painting (on by default, when the server offers it):
// a window keeps the way it started with.
void setSharedMemoryPresentationX11(bool allowed);

} // namespace DETAIL
} // namespace Hcy::UIA
