#pragma once
// A window implementation without a display, for tests of the window
// objects and of code that makes windows: it keeps the window's rectangle,
// state, title and menu in memory, paints into a picture of the client
// size, delivers the same events as a native window for the operations
// that cause them, and records the name of every operation called on it.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "libs/uia/DeviceContext.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowImpl.h"

namespace Hcy::UIA::DETAIL {

class WindowImplHeadless final : public WindowImpl {
public:
    WindowImplHeadless(WindowBase* owner, bool standalone);
    ~WindowImplHeadless() override;

    bool isVisible() const override;
    DeviceContext* getDC() override;
    void releaseDC() override;
    void setTitle(const Hcy::GP::String& title) override;
    void setMenuBar(MenuHandle menu) override;
    MenuHandle getMenuBar() const override { return m_menu; }
    bool setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id) override;
    void setCursor(CursorHandle cursor) override;
    void resetCursor() override;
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
    void getRect(Rect& out, bool client) override;
    void setRect(const Rect& rect, bool client) override;
    void getSize(Size& out, bool client) override;
    void setSize(Size size, bool client) override;
    void getRestoredRect(Rect& out, bool client) override;
    void setRestoredRect(const Rect& rect, bool client) override;
    void getPlacement(WindowPlacement& out) override;
    void setPlacement(const WindowPlacement& placement) override;
    bool setFrame(bool framed, bool topmost) override;
    void setFullscreenState(bool on) override { m_fullscreen = on; }
    bool isFullscreenState() const override { return m_fullscreen; }
    void clientToScreenRect(Rect& rect) override;
    void clientToScreen(Point& point) override;
    void captureMouse() override;
    bool releaseMouse() override;
    bool setFocus() override;
    void setTitleModified(bool modified) override;
    void attachHandle(NativeWindowHandle handle) override;
    NativeWindowHandle getNativeHandle() const override { return m_handle; }
    bool createNative(const WindowParams& params, WindowClassKind kind, uint32_t style, uint32_t exStyle,
                      bool resizable) override;

    // The user asks to close the window (the close box): the owner is asked
    // (EventQueryClose) and, when it allows it, the window is destroyed.
    void requestClose();
    // Called before the native window is "made"; a test tries a second
    // creation from it.
    void (*onCreating)(WindowImplHeadless& impl) = nullptr;

    bool isStandalone() const { return m_standalone; }
    WindowClassKind classKind() const { return m_kind; }
    uint32_t style() const { return m_style; }
    uint32_t exStyle() const { return m_exStyle; }
    bool isResizable() const { return m_resizable; }
    // The title as shown.
    Hcy::GP::String shownTitle() const;
    CursorHandle cursor() const { return m_cursor; }
    bool hasPendingPaint() const { return m_paintPending; }
    // The picture the window paints onto (client size).
    const Picture& surface() const { return m_surface; }
    // The names of the operations called, in order ("setSize", ...).
    const std::vector<std::string>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    void record(const char* name) { m_calls.emplace_back(name); }
    Rect clientOf(const Rect& window) const;
    Rect windowOf(const Rect& client) const;
    void sized(int32_t state);

    bool m_standalone;
    NativeWindowHandle m_handle = 0;
    WindowClassKind m_kind = WindowClassKind::Normal;
    uint32_t m_style = 0;
    uint32_t m_exStyle = 0;
    bool m_fullscreen = false;
    bool m_resizable = false;
    FrameExtents m_frame;
    Rect m_window;   // the current window rectangle
    Rect m_restored; // the normal rectangle
    Point m_minPosition{-1, -1};
    int32_t m_state = PlacementNormal;
    bool m_shown = false;
    Hcy::GP::String m_title;
    bool m_titleModified = false;
    MenuHandle m_menu = 0;
    CursorHandle m_cursor = 0;
    bool m_captured = false;
    bool m_paintPending = false;
    Rect m_paintRect;
    Picture m_surface;
    std::unique_ptr<PictureTarget> m_target;
    std::unique_ptr<DeviceContext> m_dc;
    std::vector<std::string> m_calls;
};

} // namespace Hcy::UIA::DETAIL
